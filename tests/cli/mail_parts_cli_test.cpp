// The parts of a mail on the roads that convert it (render, export-html, chunk queries,
// from-mime): an inline text file shows its words where it stands and stays a file, an HTML
// part cut inside a tag converts up to the cut with one warning, a file named as the page being
// written takes a free name, and a forwarded message's every part reaches the page and the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

const std::string kPartsHead = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";
const std::string kPartsMixed = "Content-Type: multipart/mixed; boundary=\"pm\"\r\n\r\n";
const std::string kPartsText = "--pm\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";

class MailPartsCli : public mime_cli::MimeCli {
 protected:
  std::string ImportedMail(const std::string& name, const std::string& mail) {
    tolva_test::WriteFile(folder.Path(name), mail);
    return Imported(name);
  }
  // The words of a file (a page's text through Python's HTML parser), white space folded.
  std::string Words(const std::string& file) {
    const std::string script =
        "import html.parser, sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    words, skip = [], 0\n"
        "    def handle_starttag(self, tag, attrs): self.skip += tag in ('style', 'script', 'title')\n"
        "    def handle_endtag(self, tag): self.skip -= tag in ('style', 'script', 'title')\n"
        "    def handle_data(self, d):\n"
        "        if not self.skip: self.words += d.split()\n"
        "data = open(sys.argv[1], encoding='utf-8').read()\n"
        "if sys.argv[1].endswith('.txt'): print(' '.join(data.split()))\n"
        "else:\n"
        "    p = P(); p.feed(data); print(' '.join(p.words))\n";
    tolva_test::WriteFile(folder.Path("words.py"), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", "words.py '" + file + "' 2>&1", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // On the plain-text and HTML renders and the HTML export: the words in `order`, and on the
  // pages the file `name` (its bytes `bytes`) beside the page, linked.
  void ShownOnEveryRoad(const std::string& note, const std::vector<std::string>& order, const std::string& name,
                        const std::string& bytes) {
    for (const std::string& road : {"render i.nsf " + note + " --format 'Plain Text' --out o/p.txt",
                                    "render i.nsf " + note + " --format HTML --out o/p.html",
                                    "item export-html i.nsf " + note + " Body o/p.html --format HTML"}) {
      SCOPED_TRACE(road);
      std::filesystem::remove_all(folder.Path("o"));
      std::string out;
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << out;
      EXPECT_EQ(out, "");
      const std::string page = road.find(".txt") != std::string::npos ? "o/p.txt" : "o/p.html";
      EXPECT_TRUE(InOrder(Words(page), order)) << Words(page);
      if (page == "o/p.html") {
        EXPECT_EQ(File("o/" + name), bytes);
        EXPECT_TRUE(tolva_test::Has(References(page), "a " + name)) << References(page);
      }
    }
  }
  // Whether `words` stand in `text` in this order.
  static bool InOrder(const std::string& text, const std::vector<std::string>& words) {
    size_t at = 0;
    for (const std::string& w : words) {
      at = text.find(w, at);
      if (at == std::string::npos) return false;
      at += w.size();
    }
    return true;
  }
};

// A text file sent inline (a name, Content-Disposition inline) is shown where it stands, as mail
// readers show it, on every road that converts the mail; it stays one of the mail's files.
TEST_F(MailPartsCli, AnInlineTextFileShowsWhereItStandsAndStaysAFile) {
  const std::string note = ImportedMail(
      "four.eml", kPartsHead + "Subject: Four\r\n" + kPartsMixed + kPartsText + "Body words first.\r\n" +
                      "--pm\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
                      "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\nNotes file words.\r\n" +
                      kPartsText + "Closing words.\r\n--pm--\r\n");
  const std::vector<std::string> order = {"Body words first.", "Notes file words.", "Closing words."};
  const std::string stored = Dump();
  ShownOnEveryRoad(note, order, "notes.txt", "Notes file words.");
  EXPECT_EQ(Dump(), stored);  // the stored mail stays as it came
  std::string out;
  ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
  EXPECT_TRUE(InOrder(Plain(note), order)) << Plain(note);
  ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
  EXPECT_TRUE(tolva_test::Has(out, "notes.txt")) << out;
}

// An HTML part that ends inside a tag, after a text part: every road converts the text up to the
// cut and names what was cut in one warning; the same part alone converts as before.
TEST_F(MailPartsCli, AnHtmlPartCutInsideATagConvertsUpToTheCut) {
  const struct {
    const char* cut;
    std::string shown;
  } cuts[] = {
      {"<a ", "<a "},
      {"<img src=\"x>y.gif", "<img src=\"x>y.gif"},
      {"<!-- not closed", "<!-- not closed"},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.cut);
    const std::string note = ImportedMail(
        "five.eml", kPartsHead + "Subject: Five\r\n" + kPartsMixed + kPartsText + "Plain first words.\r\n" +
                        "--pm\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>kept words</p>" + c.cut +
                        "\r\n--pm--\r\n");
    const std::string stored = Dump();
    // The plain page (the warning on standard error), and the chunk query's text (the warning
    // after it).
    for (const std::string& road : {"render i.nsf " + note + " --format 'Plain Text' --out o/p.txt",
                                    "chunk i.nsf " + note + " Body Everything get-text"}) {
      SCOPED_TRACE(road);
      std::filesystem::remove_all(folder.Path("o"));
      std::filesystem::create_directories(folder.Path("o"));
      std::string out;
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << out;
      const bool page = road.find("--out") != std::string::npos;
      const std::string text = page ? Words("o/p.txt") : out;
      EXPECT_TRUE(InOrder(text, {"Plain first words.", "kept words"})) << text;
      // One warning names the part and what was cut.
      const size_t at = out.find("Document ");
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_EQ(out.find("Document ", at + 1), std::string::npos) << out;
      EXPECT_TRUE(tolva_test::Has(out, "MIME part 3 (text/html) of item Body")) << out;
      EXPECT_TRUE(tolva_test::Has(out, "'" + c.shown + "'")) << out;
    }
    EXPECT_EQ(Dump(), stored);
    std::string out;
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(out, "'" + c.shown + "'")) << out;
    EXPECT_EQ(Plain(note), "Plain first words. kept words");
  }
}

// A file of the mail whose name is the name of the page being written (the mail's own "e.html",
// or "partN.bin", the name an unnamed file takes) takes a free name beside it, and the page
// links that name: the file is kept, and the page never links to itself.
TEST_F(MailPartsCli, AFileNamedAsThePageTakesAFreeName) {
  const std::string note = ImportedMail(
      "seven.eml", kPartsHead + "Subject: Seven\r\n" + kPartsMixed + kPartsText + "Page words.\r\n" +
                       "--pm\r\nContent-Type: text/html; name=\"e.html\"\r\n"
                       "Content-Disposition: attachment; filename=\"e.html\"\r\n\r\n<p>Attached page.</p>\r\n" +
                       "--pm\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\n"
                       "unnamed bytes\r\n--pm--\r\n");
  std::string out;
  // The name the unnamed file takes.
  ASSERT_EQ(Tolva("render i.nsf " + note + " --format HTML --out n/p.html 2>&1", &out), 0) << out;
  std::string unnamed;
  for (const std::string& name : tolva_test::TreeNames(folder.Path("n")))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) unnamed = name;
  ASSERT_FALSE(unnamed.empty());
  const struct {
    std::string road, page, file, bytes;
  } roads[] = {
      {"item export-html i.nsf " + note + " Body o/e.html --format HTML", "e.html", "e.html", "<p>Attached page.</p>"},
      {"render i.nsf " + note + " --format HTML --out o/e.html", "e.html", "e.html", "<p>Attached page.</p>"},
      {"render i.nsf " + note + " --format HTML --out o/" + unnamed, unnamed, unnamed, "unnamed bytes"},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    std::filesystem::remove_all(folder.Path("o"));
    ASSERT_EQ(Tolva(r.road + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(tolva_test::Has(Words("o/" + r.page), "Page words.")) << File("o/" + r.page);
    // The file is there under another name, which the page links; no link leads to the page.
    std::string kept;
    for (const std::string& name : tolva_test::TreeNames(folder.Path("o")))
      if (name != r.page && File("o/" + name) == r.bytes) kept = name;
    ASSERT_FALSE(kept.empty()) << r.file << " lost";
    const std::string refs = References("o/" + r.page);
    EXPECT_TRUE(tolva_test::Has(refs, "a " + kept + "\n")) << refs;
    EXPECT_FALSE(tolva_test::Has(refs, "a " + r.page + "\n")) << refs;
  }
}

// A forwarded message whose body is a multipart: every part of it reaches the page as the outer
// mail's parts do (its texts in order, an inline text after the first among them) and its
// attached file is one of the mail's files, on every road.
TEST_F(MailPartsCli, EveryPartOfACarriedMessageReachesEveryRoad) {
  const std::string carried =
      "From: c@example.com\r\nTo: list@example.com\r\nSubject: Inner\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n"
      "--in\r\nContent-Type: text/plain\r\n\r\ninner first\r\n"
      "--in\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\ninner second\r\n"
      "--in\r\nContent-Type: application/pdf; name=\"inner.pdf\"\r\nContent-Disposition: attachment; "
      "filename=\"inner.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--in--\r\n";
  const std::string note = ImportedMail(
      "twelve.eml", kPartsHead + "Subject: Twelve\r\n" + kPartsMixed + kPartsText + "Outer words.\r\n" +
                        "--pm\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" + carried +
                        "--pm--\r\n");
  const std::vector<std::string> order = {"Outer words.", "inner first", "inner second", "inner.pdf"};
  const std::string stored = Dump();
  ShownOnEveryRoad(note, order, "inner.pdf", "%PDF-1.4\n");
  // The web archive: its page shows the texts, and the file is a part of it that the page links.
  std::string out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body o/m.mht 2>&1", &out), 0) << out;
  const std::string archive = R"PY(
import email, email.policy, re, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
parts = [p for p in m.walk() if not p.is_multipart()]
page = parts[0].get_content()
for href in re.findall(r'href="cid:([^"]*)"', page):
    print([(p.get_filename(), p.get_content()) for p in parts if p['Content-ID'] == '<' + href + '>'])
print('inner second' in page)
)PY";
  tolva_test::WriteFile(folder.Path("archive.py"), archive);
  ASSERT_EQ(Run("/usr/bin/python3", "archive.py o/m.mht 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "[('inner.pdf', b'%PDF-1.4\\n')]\nTrue\n");
  EXPECT_EQ(Dump(), stored);
  ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
  EXPECT_TRUE(InOrder(Plain(note), order)) << Plain(note);
  ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
  EXPECT_TRUE(tolva_test::Has(out, "inner.pdf")) << out;
}

// A file sent uuencoded (Content-Transfer-Encoding x-uuencode, as old mailers and scanners'
// test mails send it) is taken out decoded, as far as its lines go when the "end" line is cut.
TEST_F(MailPartsCli, AUuencodedFileIsTakenOutDecoded) {
  const std::string lines =
      "M2&5L;&\\L('5U96YC;V1E9\"!W;W)L9\"$*2&5L;&\\L('5U96YC;V1E9\"!W;W)L\r\n"
      ";9\"$*2&5L;&\\L('5U96YC;V1E9\"!W;W)L9\"$*\r\n`\r\n";
  for (const std::string& end : {std::string("end\r\n"), std::string("e\r\n")}) {
    const std::string note = ImportedMail("uu.eml", kPartsHead + kPartsMixed + kPartsText + "See the file.\r\n" +
                                                        "--pm\r\nContent-Type: application/octet-stream; "
                                                        "name=\"hello.bin\"\r\nContent-Transfer-Encoding: "
                                                        "x-uuencode\r\n\r\nbegin 644 hello.bin\r\n" +
                                                        lines + end + "--pm--\r\n");
    std::string out;
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
    EXPECT_EQ(out, "hello.bin\t72\n") << end;
    ASSERT_EQ(Tolva("encode i.nsf " + note + " hello.bin 1", &out), 0) << out;
    // "Hello, uuencoded world!\n" three times, in base64 lines of 76.
    EXPECT_EQ(out, "SGVsbG8sIHV1ZW5jb2RlZCB3b3JsZCEKSGVsbG8sIHV1ZW5jb2RlZCB3b3JsZCEKSGVsbG8sIHV1\n"
                   "ZW5jb2RlZCB3b3JsZCEK\n");
  }
}

}  // namespace
