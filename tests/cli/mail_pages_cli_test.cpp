// The page of a mail on the roads that take a mail's HTML part as its page (export-html in HTML,
// the memo page, mime-parts --html, the web archive): the HTML part alone only when it is all
// the mail shows; beside a plain text in a mixed message (a mailing list's footer) the page is
// the converted mail, every part in order. A web archive leaves out a part whose base64 does
// not decode, and links each file of the mail. An edit of a mail keeps links to the files
// attached to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

const std::string kHead = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";
const std::string kMixed = "Content-Type: multipart/mixed; boundary=\"pm\"\r\n\r\n";
const std::string kText = "--pm\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
// An attached text file.
const std::string kReport = "--pm\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                            "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file lines.\r\n";

class MailPagesCli : public mime_cli::MimeCli {
 protected:
  // The words a browser shows of a page, or of the page of a web archive (its first HTML part).
  std::string Shown(const std::string& file) {
    const std::string script = R"PY(
import email, email.policy, html.parser, sys
data = open(sys.argv[1], 'rb').read()
if sys.argv[1].endswith('.mht'):
    m = email.message_from_bytes(data, policy=email.policy.default)
    data = next(p for p in m.walk() if p.get_content_type() == 'text/html').get_content().encode()
class P(html.parser.HTMLParser):
    words, skip = [], 0
    def handle_starttag(self, tag, attrs):
        self.skip += tag in ('style', 'script', 'title')
    def handle_endtag(self, tag):
        self.skip -= tag in ('style', 'script', 'title')
    def handle_data(self, d):
        if not self.skip: self.words += d.split()
p = P()
p.feed(data.decode('utf-8', 'replace'))
print(' '.join(p.words))
)PY";
    tolva_test::WriteFile(folder.Path("shown.py"), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", "shown.py " + file + " 2>&1", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // `mail` written as NAME.eml, imported, and its web archive written to o/m.mht: what the
  // command printed.
  std::string ArchiveOf(const std::string& name, const std::string& mail) {
    tolva_test::WriteFile(folder.Path(name + ".eml"), mail);
    const std::string note = Imported(name + ".eml");
    std::string out;
    EXPECT_EQ(Tolva("item export-mime i.nsf " + note + " Body o/m.mht 2>&1", &out), 0) << out;
    return out;
  }
};

// Each mail on each road that reads its HTML part: what the page shows holds the mail's words
// in order, and no alternative's words twice.
TEST_F(MailPagesCli, TheHtmlRoadsShowEveryPartOfAMixedMail) {
  const struct {
    const char* name;
    std::string mail, words;
  } mails[] = {
      // Plain and HTML side by side in a mixed message: both, in order.
      {"side", kHead + "Subject: Side\r\n" + kMixed + kText + "Plain side words.\r\n"
                   "--pm\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Html side words.</p>\r\n--pm--\r\n",
       "Plain side words. Html side words."},
      // A mailing list's footer after an alternative: the HTML alternative, then the footer.
      {"footer", kHead + "Subject: Footer\r\n" + kMixed +
                     "--pm\r\nContent-Type: multipart/alternative; boundary=\"al\"\r\n\r\n--al\r\n"
                     "Content-Type: text/plain\r\n\r\nPlain alternative words.\r\n--al\r\nContent-Type: text/html\r\n\r\n"
                     "<p>Html alternative words.</p>\r\n--al--\r\n" + kText + "List footer words.\r\n--pm--\r\n",
       "Html alternative words. List footer words."},
      // An alternative alone: its HTML part is the whole page.
      {"alternative", kHead + "Subject: Alternative\r\nContent-Type: multipart/alternative; boundary=\"pm\"\r\n\r\n" +
                          kText + "Plain alternative words.\r\n--pm\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                          "<p>Html only words.</p>\r\n--pm--\r\n",
       "Html only words."},
  };
  for (const auto& m : mails) {
    SCOPED_TRACE(m.name);
    tolva_test::WriteFile(folder.Path(std::string(m.name) + ".eml"), m.mail);
    const std::string note = Imported(std::string(m.name) + ".eml");
    const std::vector<std::string> roads = {
        "item export-html i.nsf " + note + " Body o/page.html --format HTML",
        "item export-html i.nsf " + note + " Body o/page.html --format HTML --memo",
        "item mime-parts i.nsf " + note + " Body --html --out o/page.html",
        "item export-mime i.nsf " + note + " Body o/page.mht",
    };
    for (const std::string& road : roads) {
      std::string out;
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << road << "\n" << out;
      EXPECT_EQ(out, "") << road;
      const std::string shown = Shown(road.find(".mht") != std::string::npos ? "o/page.mht" : "o/page.html");
      // The memo page's header and a converted page's subject line come first.
      EXPECT_TRUE(shown.size() >= m.words.size() && shown.compare(shown.size() - m.words.size(), m.words.size(),
                                                                  m.words) == 0)
          << road << "\nshows: " << shown;
    }
  }
}

// A spam mail's HTML whose tags hold a "<" before their ">" ("<a href=http://x/ this</a>",
// "<x <y", a "<" left at the end) converts on every road that reads it, as a page too, with
// the words a browser shows: the broken tags are tags, the words around them stay.
TEST_F(MailPagesCli, BrokenTagsInAMailsHtmlConvertWithTheirWords) {
  const std::string html =
      "<p>Cheap offer <a href=http://x.example/ this</a> click today</p>\r\n"
      "<p>Second <x <y> line words</p>\r\n<p>Last words</p><t <\r\n";
  tolva_test::WriteFile(folder.Path("spam.eml"), kHead + "Subject: Spam\r\nContent-Type: text/html\r\n\r\n" + html);
  const std::string note = Imported("spam.eml");
  const std::string words = "Cheap offer click today Second line words Last words";
  const std::vector<std::string> roads = {
      "render i.nsf " + note + " --format HTML --out o/page.html",
      "item export-html i.nsf " + note + " Body o/page.html --format HTML",
      "item mime-parts i.nsf " + note + " Body --html --out o/page.html",
  };
  for (const std::string& road : roads) {
    std::string out;
    ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << road << "\n" << out;
    const std::string shown = Shown("o/page.html");
    EXPECT_NE(shown.find(words), std::string::npos) << road << "\nshows: " << shown;
  }
  tolva_test::WriteFile(folder.Path("spam.html"), html);
  std::string out;
  ASSERT_EQ(Tolva("import-html i.nsf spam.html 2>&1", &out), 0) << out;
}

// A picture part whose base64 does not decode stays out of a web archive (a browser opens none
// of an archive that holds one): beside the converted page, whose conversion names the part,
// and beside the mail's own page, where the archive names it. The texts are all there.
TEST_F(MailPagesCli, AWebArchiveLeavesOutAPictureThatDoesNotDecode) {
  const std::string broken = "--pm\r\nContent-Type: image/png; name=\"broken.png\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n*not base64*\r\n";
  const struct {
    const char* name;
    std::string mail, words;
  } mails[] = {
      {"plain", kHead + "Subject: Broken\r\n" + kMixed + kText + "Text before the picture.\r\n" + broken + kText +
                    "Text after the picture.\r\n--pm--\r\n",
       "Text before the picture. [broken.png] Text after the picture."},
      {"page", kHead + "Subject: Broken\r\nContent-Type: multipart/related; boundary=\"pm\"\r\n\r\n"
                   "--pm\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Page words of the mail.</p>\r\n" + broken +
                   "--pm--\r\n",
       "Page words of the mail."},
  };
  const std::string parts = R"PY(
import base64, binascii, email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for p in m.walk():
    if p.is_multipart(): continue
    body = p.get_payload()
    if p['Content-Transfer-Encoding'] == 'base64':
        try: base64.b64decode(''.join(body.split()), validate=True)
        except binascii.Error: print('undecodable', p.get_content_type())
    print(p.get_content_type())
)PY";
  tolva_test::WriteFile(folder.Path("parts.py"), parts);
  for (const auto& m : mails) {
    SCOPED_TRACE(m.name);
    std::string out = ArchiveOf(m.name, m.mail);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(tolva_test::Has(out, "image/png") && tolva_test::Has(out, "invalid base64")) << out;
    EXPECT_TRUE(tolva_test::Has(Shown("o/m.mht"), m.words)) << Shown("o/m.mht");
    ASSERT_EQ(Run("/usr/bin/python3", "parts.py o/m.mht 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "text/html\n");
  }
}

// A browser opens a web archive as its page alone: each file the mail carries is a part the
// page links by its content id, under the name the mail gives it; a picture the mail's own page
// shows is not linked again.
TEST_F(MailPagesCli, AWebArchiveLinksEveryFileOfTheMail) {
  const std::string resume = "--pm\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n\r\n"
                             "JVBERi0xLjQK\r\n";
  const std::string html = "--pm\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::string picture = "--pm\r\nContent-Type: image/gif\r\nContent-ID: <dot@x>\r\nContent-Transfer-Encoding: "
                              "base64\r\n\r\nR0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n";
  const struct {
    const char* name;
    std::string mail, links;
  } mails[] = {
      // The converted page of a text and its file.
      {"text", kHead + "Subject: Text\r\n" + kMixed + kText + "Mail text words.\r\n" + kReport + "--pm--\r\n",
       "report.txt -> report.txt\n"},
      // The mail's own page (base64), a file named in RFC 2231's form, a picture the page shows.
      {"page", kHead + "Subject: Page\r\nContent-Type: multipart/related; boundary=\"pm\"\r\n\r\n" + html +
                   "PHA+UGFnZSB3b3JkcyA8aW1nIHNyYz0iY2lkOmRvdEB4Ij48L3A+\r\n" + picture + resume + "--pm--\r\n",
       "r\xC3\xA9sum\xC3\xA9.pdf -> r\xC3\xA9sum\xC3\xA9.pdf\n"},
  };
  const std::string links = R"PY(
import email, email.policy, html, re, sys, urllib.parse
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
parts = [p for p in m.walk() if not p.is_multipart()]
page = parts[0].get_content()
for href, text in re.findall(r'<a href="cid:([^"]*)">([^<]*)</a>', page):
    cid = '<' + urllib.parse.unquote(href) + '>'
    named = [p.get_filename() for p in parts if p['Content-ID'] == cid]
    print(html.unescape(text), "->", named[0] if len(named) == 1 else named)
)PY";
  tolva_test::WriteFile(folder.Path("links.py"), links);
  for (const auto& m : mails) {
    SCOPED_TRACE(m.name);
    std::string out = ArchiveOf(m.name, m.mail);
    EXPECT_EQ(out, "");
    ASSERT_EQ(Run("/usr/bin/python3", "links.py o/m.mht 2>&1", &out), 0) << out;
    EXPECT_EQ(out, m.links);
  }
}

// An edit of a mail converts it into rich text: each file attached to the mail is then an
// attachment of the note that a file hotspot at the end of the body shows, by its name, as the
// mail's pages link it, and the edit keeps it there.
TEST_F(MailPagesCli, AnEditedMailKeepsItsFilesLinked) {
  const std::string pdf = "--pm\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                          "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
  const struct {
    const char* name;
    std::string mail, plain, file, bytes;
  } mails[] = {
      {"beside", kHead + "Subject: Report\r\n" + kMixed + kText + "Mail text words.\r\n" + kReport + "--pm--\r\n",
       "Mail text words. Added. report.txt", "report.txt", "Report file lines."},
      {"only", kHead + "Subject: Only\r\n" + kMixed + pdf + "--pm--\r\n", "report.pdf Added.", "report.pdf",
       "%PDF-1.4\n"},
  };
  for (const auto& m : mails) {
    SCOPED_TRACE(m.name);
    tolva_test::WriteFile(folder.Path(std::string(m.name) + ".eml"), m.mail);
    const std::string note = Imported(std::string(m.name) + ".eml");
    std::string out;
    ASSERT_EQ(Tolva("chunk i.nsf " + note + " Body 'Paragraph 1' append-text ' Added.' 2>&1", &out), 0) << out;
    EXPECT_EQ(Plain(note), m.plain);
    ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
    EXPECT_EQ(out, m.file + "\t" + std::to_string(m.bytes.size()) + "\n");
    ASSERT_EQ(Tolva("render i.nsf " + note + " --format XHTML --out x/p.xhtml 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(File("x/p.xhtml"), "href=\"./" + m.file + "\"")) << File("x/p.xhtml");
    EXPECT_EQ(File("x/" + m.file), m.bytes);
  }
}

}  // namespace
