// A received mail written out again as its readers take it: the JSON form of its tree is UTF-8
// with each member once, whatever character set its parts came in; every mail written holds
// its lines within 998 octets; a page of a mail whose HTML is a whole XHTML document of its own
// is one HTML page; a mail's attached files go with it on every road that writes its page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

class MailReadersCli : public mime_cli::MimeCli {
 protected:
  // Runs a Python script (written to `name`) with `args`; its output.
  std::string Python(const std::string& name, const std::string& script, const std::string& args) {
    tolva_test::WriteFile(folder.Path(name), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", name + " " + args + " 2>&1", &out), 0) << out;
    return out;
  }
  // What epubcheck says against the book, "" when it finds nothing.
  std::string EpubProblems(const std::string& book) {
    std::string out;
    const int rc = Run("java", "-jar /usr/share/java/epubcheck.jar '" + book + "' 2>&1", &out);
    return rc == 0 && out.find("No errors or warnings detected") != std::string::npos ? "" : out;
  }
};

// The JSON form of a mail whose parts are 8bit windows-1252 (one alone, a plain and an HTML
// alternative, and a part that names its transfer encoding twice): json.load reads it, each
// object holds each member once, and a part's data is its words as its charset reads them, the
// part then declaring UTF-8. A UTF-8 part stays as it came.
TEST_F(MailReadersCli, JsonFormIsUtf8WithEachMemberOnce) {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: cp\r\nMIME-Version: 1.0\r\n";
  const struct {
    const char* file;
    std::string mail;
  } mails[] = {
      {"one.eml", head + "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                         "Caf\xe9 cr\xe8me \x93quoted\x94 words.\r\n"},
      {"alt.eml", head + "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                         "--b1\r\nContent-Type: text/plain; charset=\"windows-1252\"\r\nContent-Transfer-Encoding: 8bit\r\n"
                         "\r\nCaf\xe9 cr\xe8me \x93quoted\x94 words.\r\n"
                         "--b1\r\nContent-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n\r\n<p>Caf\xe9 cr\xe8me \x93quoted\x94 words.</p>\r\n"
                         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                         "Caf\xc3\xa9 cr\xc3\xa8me \xe2\x80\x9cquoted\xe2\x80\x9d words.\r\n--b1--\r\n"},
  };
  const std::string script = R"PY(
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    for k in set(keys):
        if keys.count(k) > 1: print('member twice:', k)
    return dict(items)
tree = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=pairs)
for part in tree['content']:
    if 'data' not in part: continue
    words = ' '.join(part['data'].replace('<p>', '').replace('</p>', '').split())
    print(part['contentType'].split(';')[1].strip(), part.get('contentTransferEncoding'), words)
)PY";
  const std::string words = "Caf\xc3\xa9 cr\xc3\xa8me \xe2\x80\x9cquoted\xe2\x80\x9d words.";
  const std::string expected[] = {
      "charset=\"UTF-8\" 8bit " + words + "\n",
      "charset=\"UTF-8\" 8bit " + words + "\ncharset=\"UTF-8\" 8bit " + words + "\ncharset=utf-8 8bit " + words + "\n",
  };
  for (size_t i = 0; i < std::size(mails); ++i) {
    SCOPED_TRACE(mails[i].file);
    tolva_test::WriteFile(folder.Path(mails[i].file), mails[i].mail);
    const std::string note = Imported(mails[i].file);
    std::string out;
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body m.json --options JSON=Yes 2>&1", &out), 0) << out;
    EXPECT_EQ(Python("tree.py", script, "m.json"), expected[i]);
  }
}

// A mail received with lines of 5,000 octets (an 8bit text, a 7bit JSON file, a page on one
// line, a text kept in a note attachment for its size) written out on every road that writes a
// mail: no line passes 998 octets (CR LF aside), Python's email reads each part without a defect
// and decodes it to the very text it came with.
TEST_F(MailReadersCli, EveryWrittenMailKeepsItsLinesShort) {
  std::string line;
  while (line.size() < 5000) line += "Longline " + std::to_string(line.size()) + " caf\xc3\xa9 ";
  std::string big;
  while (big.size() < 90000) big += line + "\r\n";
  const std::string mail =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: long\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nStart words.\r\n" +
      line + "\r\nEnd words.\r\n"
      "--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + line + "</p>\r\n"
      "--m\r\nContent-Type: application/json; name=\"data.json\"\r\nContent-Transfer-Encoding: 7bit\r\n"
      "Content-Disposition: attachment; filename=\"data.json\"\r\n\r\n[\"" + std::string(3000, 'j') + "\"]\r\n"
      "--m\r\nContent-Type: text/plain; charset=utf-8; name=\"big.txt\"\r\nContent-Transfer-Encoding: 8bit\r\n"
      "Content-Disposition: attachment; filename=\"big.txt\"\r\n\r\n" + big +
      "--m--\r\n";
  tolva_test::WriteFile(folder.Path("long.eml"), mail);
  tolva_test::WriteFile(folder.Path("line.txt"), line);
  const std::string note = Imported("long.eml");
  std::string out;
  std::vector<std::string> written;
  // Each road and the file it writes ("" for standard output).
  const std::pair<std::string, std::string> roads[] = {
      {"item export-mime i.nsf " + note + " Body x.eml", "x.eml"},
      {"item export-mime i.nsf " + note + " Body fields.eml --options UseMailFields=Yes", "fields.eml"},
      {"item export-mime i.nsf " + note + " Body x.mbox", "x.mbox"},
      {"item mime-parts i.nsf " + note + " Body --out parts.eml", "parts.eml"},
      {"item generate-mime i.nsf " + note + " Body", ""},
      {"item generate-mime i.nsf " + note + " Body --options UseMailFields=Yes", ""},
  };
  for (const auto& [road, file] : roads) {
    ASSERT_EQ(Tolva(road, &out), 0) << road << "\n" << out.substr(0, 300);
    written.push_back(file.empty() ? "generated" + std::to_string(written.size()) + ".eml" : file);
    if (file.empty()) tolva_test::WriteFile(folder.Path(written.back()), out);
  }
  const std::string script = R"PY(
import email, email.policy, mailbox, sys
line = open('line.txt', encoding='utf-8').read()
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    if name.endswith('.mbox'):
        data = mailbox.mbox(name)[0].as_bytes()
    longest = max(len(l) for l in data.replace(b'\r\n', b'\n').split(b'\n'))
    if longest > 998: print(name, 'has a line of', longest, 'octets')
    m = email.message_from_bytes(data, policy=email.policy.default)
    for part in m.walk():
        for defect in part.defects: print(name, type(defect).__name__, 'in a', part.get_content_type(), 'part')
        if part.is_multipart(): continue
        text = part.get_payload(decode=True).decode('utf-8').replace('\r\n', '\n')
        kind = part.get_content_type()
        whole = {'text/plain': line in text.split('\n'), 'text/html': '<p>' + line + '</p>' in text,
                 'application/json': text.strip() == '["' + 'j' * 3000 + '"]'}.get(kind)
        if part.get_filename() == 'big.txt': whole = text.split('\n')[:-1] == [line] * (len(text.split('\n')) - 1)
        if not whole: print(name, 'a', kind, 'part lost its text:', repr(text[:60]))
)PY";
  std::string args;
  for (const std::string& w : written) args += " " + w;
  EXPECT_EQ(Python("lines.py", script, args), "");
}

// A mail whose HTML is a whole XHTML document (its XML declaration, its XHTML document type,
// the XML namespace, xml:lang, empty elements closed with "/>"): its page, with the memo header
// and without, opens with one HTML 4.01 declaration, holds no XML declaration, and onsgmls
// accepts it; the mail's words stand in its body in order.
TEST_F(MailReadersCli, AMailThatIsAWholeXhtmlDocumentIsOneHtmlPage) {
  tolva_test::WriteFile(
      folder.Path("doc.eml"),
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: Whole document\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n"
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\"><head>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /><title>Inner title</title>"
      "<style type=\"text/css\">p {color: red}</style></head>"
      "<body><p>First document words.<br />Second line words.</p><hr /><p>Last words.</p></body></html>\r\n");
  const std::string note = Imported("doc.eml");
  const std::string script = R"PY(
import html.parser, sys
class P(html.parser.HTMLParser):
    decls, pis, text, skip = [], [], [], 0
    def handle_decl(self, d): self.decls.append(d)
    def handle_pi(self, d): self.pis.append(d)
    def handle_starttag(self, tag, attrs): self.skip += tag in ('title', 'style')
    def handle_endtag(self, tag): self.skip -= tag in ('title', 'style')
    def handle_data(self, d):
        if not self.skip: self.text.append(d)
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()
words = ' '.join(''.join(p.text).replace('\xa0', ' ').split())
print(len(p.decls), p.decls[0] if p.decls else '', len(p.pis))
print('First document words. Second line words. Last words.' in words)
)PY";
  for (const char* memo : {"", " --memo"}) {
    SCOPED_TRACE(memo);
    std::string out;
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body page.html --format HTML" + memo + " 2>&1", &out), 0) << out;
    EXPECT_EQ(Python("page.py", script, "page.html"),
              "1 DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" 0\nTrue\n");
    EXPECT_EQ(tolva_test::Html4Problems(folder.Path("page.html")), "");
  }
}

// A mail with an attached report.txt (one with a plain text, one with an HTML page, one of
// nothing but the file: its body is empty, the file no text of it) goes with
// its file on every road that writes its page: a page of it alone (`render --out`,
// `item export-html`, beside the page or into BasePathname's folder) and the collection's pages
// (`html-files`, the file in the page's folder of files) have the file on disk and link it; the
// book holds it as a member its chapter links (epubcheck accepts the book); the web archive holds
// it as a part its page links by cid:; the mail file keeps it. None of them says a word.
TEST_F(MailReadersCli, AMailsAttachedFileGoesWithIt) {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n";
  const std::string file = "--mx\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                           "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file contents.\r\n--mx--\r\n";
  tolva_test::WriteFile(folder.Path("plain.eml"),
                        head + "--mx\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n" + file);
  tolva_test::WriteFile(folder.Path("page.eml"), head + "--mx\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                                        "<html><body><p>The report is attached.</p></body></html>\r\n" +
                                                        file);
  tolva_test::WriteFile(folder.Path("only.eml"),
                        "From: a@example.com\r\nTo: b@example.com\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; name=\"report.txt\"\r\n"
                        "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file contents.\r\n");
  // Each page's links to the report, and whether each leads to its bytes: on disk beside the
  // page, a member of the book beside its chapter, a part of the archive by its content id.
  const std::string links = R"PY(
import email, email.policy, glob, html.parser, os, posixpath, sys, urllib.parse, zipfile
WANT = b'Report file contents.'
def hrefs(text):
    found = []
    class P(html.parser.HTMLParser):
        def handle_starttag(self, tag, attrs):
            found.extend(v for k, v in attrs if (tag, k) == ('a', 'href') and v and 'report' in v)
    P().feed(text)
    return found
target = sys.argv[1]
if target.endswith('.epub'):
    book = zipfile.ZipFile(target)
    for name in book.namelist():
        if name.startswith('EPUB/xhtml/') and name.endswith('.xhtml') and not name.endswith('nav.xhtml'):
            for v in hrefs(book.read(name).decode('utf-8')):
                member = posixpath.normpath(posixpath.join(posixpath.dirname(name), urllib.parse.unquote(v)))
                print('book', v.count('report'), member in book.namelist() and book.read(member).rstrip(b'\r\n') == WANT)
elif target.endswith('.mht'):
    m = email.message_from_bytes(open(target, 'rb').read(), policy=email.policy.default)
    ids = {p['Content-ID'].strip('<>'): p for p in m.walk() if p['Content-ID']}
    page = next(p for p in m.walk() if p.get_content_type() == 'text/html')
    for v in hrefs(page.get_content()):
        part = ids.get(v[4:]) if v.startswith('cid:') else None
        print('archive', part is not None and part.get_filename() == 'report.txt' and
              part.get_payload(decode=True).rstrip(b'\r\n') == WANT)
else:
    for page in sorted(glob.glob(target)):
        for v in hrefs(open(page, encoding='utf-8').read()):
            f = os.path.join(os.path.dirname(page), urllib.parse.unquote(v))
            print(v, os.path.isfile(f) and open(f, 'rb').read().rstrip(b'\r\n') == WANT)
)PY";
  for (const char* mail : {"plain.eml", "page.eml", "only.eml"}) {
    SCOPED_TRACE(mail);
    const std::string note = Imported(mail);
    std::string out;
    // The page shows the text and the link to the file, never the file's words as its text
    // (the file the rendering of the mail before wrote beside it goes first).
    std::filesystem::remove(folder.Path("report.txt"));
    EXPECT_EQ(Plain(note), std::string(mail) == "only.eml" ? "report.txt" : "The report is attached. report.txt");
    const std::pair<std::string, std::string> roads[] = {
        {"render i.nsf " + note + " --out r/p.html", "r/p.html report.txt True\n"},
        {"item export-html i.nsf " + note + " Body e/p.html --format HTML", "e/p.html report.txt True\n"},
        {"item export-html i.nsf " + note + " Body f/p.html --format HTML --options BasePathname=f/files",
         "f/p.html files/report.txt True\n"},
        // The collection's page, named by the document's UNID; its files in the folder of its name.
        {"export i.nsf --ids " + note + " --format html-files --out x/out.html", "x/out_*.html out_*/report.txt True\n"},
        {"export i.nsf --ids " + note + " --format epub --out b/out.epub", "b/out.epub book 1 True\n"},
        {"export i.nsf --ids " + note + " --format mht --out m/out.mht", "m/out.mht archive True\n"},
        {"export i.nsf --ids " + note + " --format mht --out n/out.mht --options Capsule=No", "n/*.mht archive True\n"},
    };
    for (const auto& [road, want] : roads) {
      SCOPED_TRACE(road);
      std::filesystem::remove_all(folder.Path(want.substr(0, 1)));
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << out;
      EXPECT_EQ(out, "");
      std::string target = want.substr(0, want.find(' '));
      if (target == "n/*.mht") {
        const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("n"));
        ASSERT_EQ(written.size(), 1u);
        target = "n/" + written[0];
      }
      std::string got = Python("links.py", links, "'" + target + "'");
      // The collection's page and folder are named by the document's UNID.
      if (target.find('*') != std::string::npos)
        for (size_t at = got.find("out_"); at != std::string::npos && at + 36 <= got.size(); at = got.find("out_", at + 5))
          got.replace(at + 4, 32, "*");
      EXPECT_EQ(got, want.substr(want.find(' ') + 1));
    }
    EXPECT_EQ(EpubProblems("b/out.epub"), "");
    std::filesystem::remove_all(folder.Path("x"));
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out x/m.eml 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("x"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(tolva_test::Has(File("x/" + written[0]), "filename=\"report.txt\"")) << File("x/" + written[0]);
  }
}

// A collection export that fails for one document (a mail with an SVG file cannot be
// converted: the kind is refused) names that document and why in its failure line, though a later
// document showed a message of its own (a mail's picture that does not decode is named, the
// mail written without it): the book as the pages and the archive.
TEST_F(MailReadersCli, AFailedExportNamesItsCause) {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"mx\"\r\n";
  tolva_test::WriteFile(folder.Path("broken.eml"),
                        head + "Subject: Refused file\r\n\r\n--mx\r\nContent-Type: text/plain\r\n\r\nA text.\r\n"
                               "--mx\r\nContent-Type: image/svg+xml; name=\"d.svg\"\r\n"
                               "Content-Disposition: attachment; filename=\"d.svg\"\r\n\r\n"
                               "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\r\n--mx--\r\n");
  tolva_test::WriteFile(folder.Path("picture.eml"),
                        head + "Subject: Broken picture\r\n\r\n--mx\r\nContent-Type: text/plain\r\n\r\nBelow.\r\n"
                               "--mx\r\nContent-Type: image/png; name=\"pic.png\"\r\nContent-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: inline; filename=\"pic.png\"\r\n\r\niVBO*Rw0K\r\n--mx--\r\n");
  const std::string broken = Imported("broken.eml"), picture = Imported("picture.eml");
  std::string out;
  ASSERT_EQ(Tolva("collection i.nsf --formula 'SELECT Subject = \"Refused file\"' 2>&1", &out), 0) << out;
  const std::string unid = out.substr(out.find('\t') + 1, 32);
  for (const char* format : {"epub", "html-files", "mht"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove_all(folder.Path("x"));
    EXPECT_EQ(Tolva("export i.nsf --ids " + broken + "," + picture + " --format " + format + " --out x/out." + format +
                        " 2>&1",
                    &out),
              1);
    EXPECT_TRUE(tolva_test::Has(out, "failed (x/out." + std::string(format) + " left as it was): Document " + unid +
                                         " could not be written: its body cannot be read as rich text (status 14409)"))
        << out;
    EXPECT_FALSE(std::filesystem::exists(folder.Path("x/out." + std::string(format))));
  }
}

}  // namespace
