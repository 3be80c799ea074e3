// A received mail written out again as its readers take it: the JSON form of its tree is UTF-8
// with each member once, whatever character set its parts came in; every mail written holds
// its lines within 998 octets; a page of a mail whose HTML is a whole XHTML document of its own
// is one HTML page; a mail's attached files go with it on every document road.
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

// A mail with an attached report.txt (one with a plain text, one with an HTML page): a page
// written of it (`render --out`, `item export-html`, beside the page or into BasePathname's
// folder) has the file beside it and links it; the document roads that leave it out (html-files,
// epub, mht) say so in one warning naming the file, and the mail file keeps it.
TEST_F(MailReadersCli, AMailsAttachedFileGoesWithItOrIsNamed) {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n";
  const std::string file = "--mx\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                           "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file contents.\r\n--mx--\r\n";
  tolva_test::WriteFile(folder.Path("plain.eml"),
                        head + "--mx\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n" + file);
  tolva_test::WriteFile(folder.Path("page.eml"), head + "--mx\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                                        "<html><body><p>The report is attached.</p></body></html>\r\n" +
                                                        file);
  const std::string links = R"PY(
import html.parser, os, sys, urllib.parse
class P(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if (tag, k) == ('a', 'href') and 'report' in v:
                f = os.path.join(os.path.dirname(sys.argv[1]), urllib.parse.unquote(v))
                print(v, os.path.isfile(f) and open(f, 'rb').read().rstrip(b'\r\n') == b'Report file contents.')
P().feed(open(sys.argv[1], encoding='utf-8').read())
)PY";
  for (const char* mail : {"plain.eml", "page.eml"}) {
    SCOPED_TRACE(mail);
    const std::string note = Imported(mail);
    std::string out;
    const std::pair<std::string, std::string> pages[] = {
        {"render i.nsf " + note + " --out r/p.html", "r/p.html report.txt True\n"},
        {"item export-html i.nsf " + note + " Body e/p.html --format HTML", "e/p.html report.txt True\n"},
        {"item export-html i.nsf " + note + " Body f/p.html --format HTML --options BasePathname=f/files",
         "f/p.html files/report.txt True\n"},
    };
    for (const auto& [road, want] : pages) {
      std::filesystem::remove_all(folder.Path(want.substr(0, 1)));
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << road << "\n" << out;
      EXPECT_EQ(out, "") << road;
      const std::string page = want.substr(0, want.find(' '));
      EXPECT_EQ(Python("links.py", links, page), want.substr(want.find(' ') + 1)) << road;
    }
    for (const char* format : {"html-files", "epub", "mht"}) {
      std::filesystem::remove_all(folder.Path("x"));
      ASSERT_EQ(Tolva(std::string("export i.nsf --ids ") + note + " --format " + format + " --out x/out." + format +
                          " 2>&1",
                      &out),
                0)
          << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << format << ": " << out;
      EXPECT_TRUE(tolva_test::Has(out, "'report.txt'")) << format << ": " << out;
    }
    std::filesystem::remove_all(folder.Path("x"));
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out x/m.eml 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("x"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(tolva_test::Has(File("x/" + written[0]), "filename=\"report.txt\"")) << File("x/" + written[0]);
  }
}

}  // namespace
