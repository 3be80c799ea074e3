// A received mail written out again as its readers take it: the JSON form of its tree is UTF-8
// with each member once, whatever character set its parts came in; every mail written holds
// its lines within 998 octets; a page of a mail whose HTML is a whole XHTML document of its own
// is one HTML page; a mail's attached files go with it on every road that writes its page. A
// page written from an HTML part is UTF-8 and says so; a text whose label does not describe
// its bytes is read as UTF-8 or windows-1252 and written out in UTF-8 labelled so; a forward
// sent binary stays binary; Message-IDs and parameters are written as readers take them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// An HTML part in a character set other than UTF-8 (sent 8bit, quoted-printable or base64; a
// mail of one HTML part whose header alone names its set; a page whose own meta names the
// old set): the page written from it (mime-parts --html, export-html) is UTF-8 and says so,
// and a reader that decodes it by what it declares gets every word.
TEST_F(MailReadersCli, AnHtmlPartIsWrittenInUtf8SayingSo) {
  const struct {
    const char* charset;
    const char* encoding;
    const char* words;
    const char* meta;  // the page's own declaration, if any
  } cases[] = {
      {"euc-kr", "8bit", "다람쥐 헌 쳇바퀴에 타고파", ""},
      {"big5", "8bit", "我能吞下玻璃 而不傷身體", ""},
      {"shift_jis", "8bit", "いろはにほへと 日本語の文章", ""},
      {"gb2312", "quoted-printable", "我能吞下玻璃 而不伤身体", ""},
      {"iso-8859-1", "quoted-printable", "Test Müller Grüße", ""},
      {"iso-8859-15", "base64", "Œuvre coûte cinq €, Ÿvonne", ""},
      {"windows-1251", "8bit", "Съешь же ещё этих мягких",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"},
      {"euc-kr", "8bit", "다람쥐 헌 쳇바퀴에", "<meta charset='euc-kr'>"},
  };
  // The mail of a case (case.txt: its set, encoding, words and meta, a line each), in its set
  // and encoding.
  const std::string maker = R"PY(
import base64, quopri
charset, encoding, words, meta = open('case.txt', encoding='utf-8').read().split('\n')[:4]
page = '<html><head>%s<title>t</title></head><body><p>%s</p></body></html>\n' % (meta, words)
data = page.encode(charset)
data = quopri.encodestring(data) if encoding == 'quoted-printable' else base64.encodebytes(data) if encoding == 'base64' else data
open('m.eml', 'wb').write(b'From: a@example.com\r\nTo: b@example.com\r\nSubject: cs\r\nMIME-Version: 1.0\r\n'
                          b'Content-Type: text/html;charset="' + charset.encode() + b'"\r\nContent-Transfer-Encoding: ' +
                          encoding.encode() + b'\r\n\r\n' + data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n'))
)PY";
  // The words a reader shows, the page decoded by the charset its meta declares.
  const std::string reader = R"PY(
import html.parser, re, sys
data = open(sys.argv[1], 'rb').read()
m = re.search(rb'<meta[^>]*charset\s*=\s*["\']?([-\w]+)', data[:4096], re.I)
if not m: print('no charset declared'); sys.exit()
class P(html.parser.HTMLParser):
    words, skip = [], 0
    def handle_starttag(self, tag, attrs): self.skip += tag == 'title'
    def handle_endtag(self, tag): self.skip -= tag == 'title'
    def handle_data(self, d):
        if not self.skip: self.words += d.split()
p = P()
p.feed(data.decode(m.group(1).decode(), 'replace'))
print(m.group(1).decode().lower(), ' '.join(p.words))
)PY";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.encoding + " " + c.meta);
    tolva_test::WriteFile(folder.Path("case.txt"),
                          std::string(c.charset) + "\n" + c.encoding + "\n" + c.words + "\n" + c.meta + "\n");
    Python("make.py", maker, "");
    const std::string note = Imported("m.eml");
    std::string out;
    ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html --out p.html 2>&1", &out), 0) << out;
    EXPECT_EQ(Python("reader.py", reader, "p.html"), std::string("utf-8 ") + c.words + "\n");
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body e.html --format HTML 2>&1", &out), 0) << out;
    EXPECT_EQ(Python("reader.py", reader, "e.html"), std::string("utf-8 ") + c.words + "\n");
  }
}

// A text labelled with a set nobody knows, with US-ASCII over 8-bit bytes, or with a set its
// UTF-8 bytes are not in: the conversion reads valid UTF-8 as UTF-8 and other bytes as
// windows-1252, with one warning a part; the mail written out again (export-mime, the
// document's eml and mht) carries that text in UTF-8 labelled so, which Python's email reads
// without a defect, and the JSON form holds the same text.
TEST_F(MailReadersCli, ATextItsLabelDoesNotDescribeIsReadAsUtf8OrWindows1252) {
  const std::string mail =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: labels\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=x-unknown-charset\r\n\r\nUnknown tendr\xe1s F\xfc\xdf"
      "e \x93q\x94.\r\n"
      "--b\r\nContent-Type: text/plain; charset=\"us-askey\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Askey Gr=C3=BC=C3=9Fe.\r\n"
      "--b\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Ascii \xe2\x88\xae E\xe2\x8b\x85"
      "da = Q.\r\n"
      "--b\r\nContent-Type: text/plain; charset=iso-8859-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Hebrew label caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac\xe2\x84\xa2.\r\n"
      "--b--\r\n";
  tolva_test::WriteFile(folder.Path("labels.eml"), mail);
  const std::string note = Imported("labels.eml");
  const std::string words[] = {"Unknown tendrás Füße “q”.", "Askey Grüße.", "Ascii ∮ E⋅da = Q.",
                               "Hebrew label café — €™."};
  std::string out;
  ASSERT_EQ(Tolva("render i.nsf " + note + " --format 'Plain Text' --out p.txt 2>&1", &out), 0) << out;
  const std::string plain = File("p.txt");
  for (const std::string& w : words) EXPECT_TRUE(tolva_test::Has(plain, w)) << w << "\n" << plain;
  EXPECT_TRUE(tolva_test::Has(out, "MIME part 2 (text/plain) of item Body: its text is not in 'x-unknown-charset'; "
                                   "it is read as windows-1252"))
      << out;
  EXPECT_TRUE(tolva_test::Has(out, "MIME part 4 (text/plain) of item Body: its text is not in 'us-ascii'; it is read "
                                   "as UTF-8"))
      << out;
  EXPECT_EQ(out.find("MIME part 2"), out.rfind("MIME part 2")) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.mbox 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body m.json --options JSON=Yes 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out e/d.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format mht --out h/d.mht 2>&1", &out), 0) << out;
  const std::string script = R"PY(
import email, email.policy, glob, html, json, mailbox, re
for name in ['x.eml', 'x.mbox'] + glob.glob('e/*.eml') + glob.glob('h/*.mht'):
    data = mailbox.mbox(name)[0].as_bytes() if name.endswith('.mbox') else open(name, 'rb').read()
    m = email.message_from_bytes(data, policy=email.policy.default)
    texts = []
    for part in m.walk():
        for defect in part.defects: print(name, type(defect).__name__)
        if part.get_content_type() == 'text/plain':
            texts.append((part.get_content_charset(), ' '.join(part.get_content().split())))
        elif part.get_content_type() == 'text/html':
            texts.append(' '.join(html.unescape(re.sub('<[^>]*>', ' ', part.get_content())).split()))
    print(name.split('/')[0], texts)
for part in json.load(open('m.json', encoding='utf-8'))['content']:
    if 'data' in part: print('json', part['contentType'].split(';')[1].strip(), ' '.join(part['data'].split()))
)PY";
  const std::string texts = "[('utf-8', '" + words[0] + "'), ('utf-8', '" + words[1] + "'), ('utf-8', '" + words[2] +
                            "'), ('utf-8', '" + words[3] + "')]";
  const std::string shown = Python("parts.py", script, "");
  for (const std::string file : {"x.eml", "x.mbox"}) EXPECT_TRUE(tolva_test::Has(shown, file + " " + texts)) << shown;
  EXPECT_FALSE(tolva_test::Has(shown, "Defect")) << shown;
  const size_t e = shown.find("\ne ["), h = shown.find("\nh [");
  ASSERT_NE(e, std::string::npos) << shown;
  ASSERT_NE(h, std::string::npos) << shown;
  for (const std::string& w : words) {
    EXPECT_TRUE(tolva_test::Has(shown, "json charset=\"UTF-8\" " + w)) << shown;
    EXPECT_TRUE(tolva_test::Has(shown.substr(e, shown.find('\n', e + 1) - e), w)) << shown;
    EXPECT_TRUE(tolva_test::Has(shown.substr(h, shown.find('\n', h + 1) - h), w)) << shown;
  }
}

// A forwarded message sent with Content-Transfer-Encoding binary is written back as it came
// (a message part may carry no other encoding than 7bit, 8bit or binary): Python's email
// reads the forwarded mail, not base64 text.
TEST_F(MailReadersCli, ACarriedMessageSentBinaryKeepsItsEncoding) {
  tolva_test::WriteFile(folder.Path("fwd.eml"),
                        "From: a@example.com\r\nTo: b@example.com\r\nSubject: fwd\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
                        "--b\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                        "From: c@example.com\r\nSubject: inner\r\n\r\nInner words here.\r\n--b--\r\n");
  const std::string note = Imported("fwd.eml");
  std::string out;
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out parts.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.eml 2>&1", &out), 0) << out;
  const std::string script = R"PY(
import email, email.policy, sys
for name in sys.argv[1:]:
    m = email.message_from_bytes(open(name, 'rb').read(), policy=email.policy.default)
    for part in m.walk():
        for defect in part.defects: print(name, type(defect).__name__)
        if part.get_content_type() == 'message/rfc822':
            inner = part.get_payload()[0]
            print(name, part['Content-Transfer-Encoding'], inner['Subject'], inner.get_content().strip())
)PY";
  EXPECT_EQ(Python("fwd.py", script, "parts.eml x.eml"),
            "parts.eml binary inner Inner words here.\nx.eml binary inner Inner words here.\n");
}

// A Message-ID received in an obsolete form (a quoted local part, characters a dot-atom may
// not hold) is written as one Python's email reads without a defect, on the roads that write
// the mail's own headers and those that write the document's; a valid one stays as it came.
TEST_F(MailReadersCli, AMessageIdIsWrittenValid) {
  const struct {
    const char* received;
    const char* written;
  } ids[] = {
      {"<\"cata.hud.a:1:2\"@hud.ac.uk>", "<cata.hud.a=3A1=3A2@hud.ac.uk>"},
      {"<\"plain.part\"@example.org>", "<plain.part@example.org>"},
      {"<a..b.@[10.0.0.1]>", "<a=2E=2Eb=2E@[10.0.0.1]>"},
      {"<gen.7.12345@example.org>", "<gen.7.12345@example.org>"},
  };
  const std::string script = R"PY(
import email, email.policy, glob, mailbox
for name in ['x.mbox'] + glob.glob('e/*.eml'):
    data = mailbox.mbox(name)[0].as_bytes() if name.endswith('.mbox') else open(name, 'rb').read()
    m = email.message_from_bytes(data, policy=email.policy.default)
    print(name.split('/')[0], m['Message-ID'], [type(d).__name__ for d in m['Message-ID'].defects])
)PY";
  for (const auto& id : ids) {
    SCOPED_TRACE(id.received);
    tolva_test::WriteFile(folder.Path("id.eml"),
                          std::string("From: a@example.com\r\nTo: b@example.com\r\nSubject: id\r\nMessage-ID: ") +
                              id.received +
                              "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\n\r\nWords.\r\n--b--\r\n");
    const std::string note = Imported("id.eml");
    std::string out;
    std::filesystem::remove_all(folder.Path("e"));
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.mbox 2>&1", &out), 0) << out;
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out e/d.eml 2>&1", &out), 0) << out;
    EXPECT_EQ(Python("id.py", script, ""), std::string("x.mbox ") + id.written + " []\ne " + id.written + " []\n");
  }
}

// A part's parameters as some senders write them (a name given twice, a file name in raw
// 8-bit bytes of UTF-8 or windows-1252, a name with specials unquoted): the mail written out
// again (mime-parts, export-mime) holds each parameter once, quoted where it must be, an
// 8-bit name as RFC 2231 UTF-8; Python's email reads it without a defect and with the same
// file names. A multipart of headers alone goes out as one empty text part.
TEST_F(MailReadersCli, AMailsParametersAreWrittenAsReadersTakeThem) {
  const std::string part = "--b\r\nContent-Transfer-Encoding: base64\r\n";
  tolva_test::WriteFile(
      folder.Path("params.eml"),
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: params\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nFiles.\r\n" +
          part + "Content-Type: application/pdf; name=\"test.pdf\"; name=\"test.pdf\"\r\n"
          "Content-Disposition: attachment; filename=\"test.pdf\"; filename=\"test.pdf\"\r\n\r\nJVBERg==\r\n" +
          part + "Content-Type: application/msword;\r\n\tname=\xe7\xae\xa1\xe7\x90\x86.doc\r\n"
          "Content-Disposition: attachment;\r\n\tfilename=\xe7\xae\xa1\xe7\x90\x86.doc\r\n\r\nAAAA\r\n" +
          part + "Content-Type: text/plain; name=a(b)c.txt\r\n"
          "Content-Disposition: attachment; filename=a(b)c.txt;\r\n\r\nQUJD\r\n" +
          part + "Content-Type: application/octet-stream; name=\"Caf\xe9.bin\"\r\n"
          "Content-Disposition: attachment; filename=\"Caf\xe9.bin\"\r\n\r\nAAAA\r\n--b--\r\n");
  const std::string note = Imported("params.eml");
  std::string out;
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out parts.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.eml 2>&1", &out), 0) << out;
  const std::string script = R"PY(
import email, email.policy, sys
for name in sys.argv[1:]:
    m = email.message_from_bytes(open(name, 'rb').read(), policy=email.policy.default)
    files = []
    for part in m.walk():
        for defect in part.defects: print(name, type(defect).__name__)
        for h in ('Content-Type', 'Content-Disposition'):
            if part[h] is not None:
                for defect in part[h].defects: print(name, h, type(defect).__name__, defect)
        if part.get_filename(): files.append((part.get_filename(), part.get_param('name')))
    print(name, files)
)PY";
  const std::string files =
      " [('test.pdf', 'test.pdf'), ('管理.doc', '管理.doc'), ('a(b)c.txt', 'a(b)c.txt'), ('Café.bin', 'Café.bin')]\n";
  EXPECT_EQ(Python("params.py", script, "parts.eml x.eml"), "parts.eml" + files + "x.eml" + files);
  // A multipart of headers alone, no delimiter after them: one empty text part.
  tolva_test::WriteFile(folder.Path("bare.eml"), "From: a@example.com\r\nTo: b@example.com\r\nSubject: bare\r\n"
                                                 "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                                                 "boundary=\"Bare-100\"\r\n");
  const std::string bare = Imported("bare.eml");
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + bare + " Body --out parts.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + bare + " Body x.eml 2>&1", &out), 0) << out;
  const std::string leaves = R"PY(
import email, email.policy, sys
for name in sys.argv[1:]:
    m = email.message_from_bytes(open(name, 'rb').read(), policy=email.policy.default)
    for part in m.walk():
        for defect in part.defects: print(name, type(defect).__name__)
    print(name, [(p.get_content_type(), p.get_content().strip()) for p in m.walk() if not p.is_multipart()])
)PY";
  EXPECT_EQ(Python("leaves.py", leaves, "parts.eml x.eml"),
            "parts.eml [('text/plain', '')]\nx.eml [('text/plain', '')]\n");
}

// An HTML part that shows nothing is an HTML part all the same: `mime-parts --html` writes a
// page (exit 0), empty for a mail whose only part it is, showing the plain alternative's words
// for a mail that has one. A mail without any HTML part still has none to give.
TEST_F(MailReadersCli, AnEmptyHtmlPartGivesAnEmptyPage) {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: empty\r\nMIME-Version: 1.0\r\n";
  const std::string alternative = "Content-Type: multipart/alternative; boundary=\"e1\"\r\n\r\n"
                                  "--e1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain words.\r\n"
                                  "--e1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  const struct {
    const char* what;
    std::string mail;
    int code;
    std::string words;
  } mails[] = {
      {"an empty HTML part alone", head + "Content-Type: text/html; charset=utf-8\r\n\r\n", 0, ""},
      {"an HTML part of blanks alone", head + "Content-Type: text/html\r\n\r\n  \r\n", 0, ""},
      {"an empty HTML alternative", head + alternative + "\r\n--e1--\r\n", 0, "Plain words."},
      {"an HTML alternative of markup", head + alternative + "<html><body><p></p></body></html>\r\n--e1--\r\n", 0,
       "Plain words."},
      {"no HTML part", head + "Content-Type: text/plain\r\n\r\nPlain words.\r\n", 1, ""},
  };
  const std::string words = R"PY(
import html.parser, sys
class P(html.parser.HTMLParser):
    words, skip = [], 0
    def handle_starttag(self, tag, attrs): self.skip += tag in ('style', 'script', 'title')
    def handle_endtag(self, tag): self.skip -= tag in ('style', 'script', 'title')
    def handle_data(self, d):
        if not self.skip: self.words += d.split()
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); print(' '.join(p.words))
)PY";
  for (const auto& m : mails) {
    SCOPED_TRACE(m.what);
    tolva_test::WriteFile(folder.Path("e.eml"), m.mail);
    const std::string note = Imported("e.eml");
    std::filesystem::remove(folder.Path("e.html"));
    std::string out;
    EXPECT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html --out e.html 2>&1", &out), m.code) << out;
    if (m.code != 0) {
      EXPECT_TRUE(tolva_test::Has(out, "the mail has no HTML part")) << out;
      EXPECT_FALSE(std::filesystem::exists(folder.Path("e.html")));
      continue;
    }
    EXPECT_EQ(out, "");
    ASSERT_TRUE(std::filesystem::exists(folder.Path("e.html")));
    EXPECT_EQ(Python("words.py", words, "e.html"), m.words + "\n");
  }
}

// A picture no reader can open (a JPEG cut before its first scan, a GIF cut before its first
// image) goes into a book as a file, which the page links where the picture stood, whether the
// mail shows it in its text or attaches it: the book of the item and the collection's book pass
// epubcheck, and the file holds the picture's bytes. A picture cut inside its image data still
// shows, and stays a picture.
TEST_F(MailReadersCli, APictureNoReaderOpensGoesIntoABookAsAFile) {
  const std::string make = R"PY(
import base64, email.message, email.policy
GIF = base64.b64decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////"
    "////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=")
jpeg = JPEG[:JPEG.index(b'\xff\xda')]
gif = GIF[:20]
open('cut.jpg', 'wb').write(jpeg)
open('cut.gif', 'wb').write(gif)
msg = email.message.EmailMessage()
msg['From'] = 'a@example.com'
msg['To'] = 'b@example.com'
msg['Subject'] = 'pictures'
msg.set_content('<p>Before <img src="cid:j@x" alt="the photo"> between <img src="cid:g@x"> and '
                '<img src="cid:w@x" alt="whole"> after</p>', subtype='html')
msg.add_related(jpeg, 'image', 'jpeg', cid='<j@x>', filename='inline.jpg')
msg.add_related(gif, 'image', 'gif', cid='<g@x>')
msg.add_related(JPEG[:-2], 'image', 'jpeg', cid='<w@x>')
msg.add_attachment(jpeg, 'image', 'jpeg', filename='attached.jpg')
open('pics.eml', 'wb').write(msg.as_bytes(policy=email.policy.SMTP))
)PY";
  EXPECT_EQ(Python("make.py", make, ""), "");
  const std::string note = Imported("pics.eml");
  std::string out;
  ASSERT_EQ(Tolva("item export-epub i.nsf " + note + " Body b.epub 2>&1", &out), 0) << out;
  EXPECT_EQ(EpubProblems("b.epub"), "");
  ASSERT_EQ(Tolva("export i.nsf --formula 'SELECT Subject = \"pictures\"' --format epub --out all.epub 2>&1", &out), 0)
      << out;
  EXPECT_EQ(EpubProblems("all.epub"), "");
  // In each book: the cut pictures' bytes are files, which the page links; the whole one and
  // the one cut in its data are pictures.
  const std::string members = R"PY(
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
cut = {open('cut.jpg', 'rb').read(): 'jpg', open('cut.gif', 'rb').read(): 'gif'}
opf = z.read([n for n in z.namelist() if n.endswith('.opf')][0]).decode()
page = ''.join(z.read(n).decode() for n in z.namelist() if n.endswith('.html') or '/xhtml/' in n and len(n) > 40)
files = sorted(cut[z.read(n)] for n in z.namelist() if '/files/' in '/' + n and z.read(n) in cut)
linked = all(re.search(r'href="[^"]*' + re.escape(n.split('/')[-1]) + '"', page)
             for n in z.namelist() if '/files/' in '/' + n and '-Body' in n)
types = sorted(t for h, t in re.findall(r'href="([^"]*)"[^>]*media-type="(image/[^"]*)"', opf) if 'images/' in h)
print(files, linked, types)
)PY";
  for (const char* book : {"b.epub", "all.epub"}) {
    SCOPED_TRACE(book);
    EXPECT_EQ(Python("members.py", members, book), "['gif', 'jpg', 'jpg'] True ['image/jpeg']\n");
  }
}

// A mail box of more messages than a note handle table holds (70,000) imports whole, one
// document a message, in the memory of a few: its peak stays within that of a box of a tenth
// of its messages and a margin. The release tree runs it (label "large"), with
// TOLVA_TEST_LARGE=1.
TEST_F(MailReadersCli, ABoxOfSeventyThousandMessagesImportsInBoundedMemory) {
  if (!std::getenv("TOLVA_TEST_LARGE")) GTEST_SKIP() << "TOLVA_TEST_LARGE=1 runs it";
  if (!tolva_test::HaveTool("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is missing";
  const auto box = [](int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      text += "From m" + n + "@example.com Tue Mar  5 14:07:09 2024\nFrom: m" + n + "@example.com\nSubject: Message " +
              n + "\n\nThe body of message " + n + ".\nfrom a line that starts in lower case\n\n";
    }
    return text;
  };
  // Peak memory (KiB) of the import, and its note ids.
  const auto import = [&](const std::string& file, int count, std::vector<std::string>* ids) {
    tolva_test::WriteFile(folder.Path(file), box(count));
    std::string out;
    EXPECT_EQ(Run("/usr/bin/time", "-f 'peak %M' -o time.txt '" + Bin() + "' item import-mail i.nsf new " + file +
                                        " 2>err.txt", &out), 0) << File("err.txt");
    ids->clear();
    for (size_t at = 0; at < out.size();) {
      const size_t end = std::min(out.find('\n', at), out.size());
      ids->push_back(out.substr(at, end - at));
      at = end + 1;
    }
    const std::string time = File("time.txt");
    return std::stol(time.substr(time.find("peak ") + 5));
  };
  std::vector<std::string> ids;
  const long tenth = import("small.mbox", 7000, &ids);
  ASSERT_EQ(ids.size(), 7000u);
  const long whole = import("large.mbox", 70000, &ids);
  ASSERT_EQ(ids.size(), 70000u);
  EXPECT_LT(whole, tenth + 64 * 1024) << "peak " << whole << " KiB against " << tenth << " KiB";
  std::string out;
  ASSERT_EQ(Tolva("item mime-text i.nsf " + ids.back() + " Subject", &out), 0) << out;
  EXPECT_EQ(out, "Message 70000\n");
  ASSERT_EQ(Tolva("render i.nsf " + ids[65536] + " --format 'Plain Text' --out p.txt", &out), 0) << out;
  EXPECT_TRUE(tolva_test::Has(File("p.txt"), "The body of message 65537.")) << File("p.txt");
}

}  // namespace
