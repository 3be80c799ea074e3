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

// A mail whose forwards nest inside one another (each forward a text, a file of its own and the
// message it forwards, inline): the files of every message the page composes are the mail's
// files on every road (render, export-html, the web archive, from-mime), ten deep as well as
// 64; past 64, where the page says the text of the deeper messages is left out, the roads leave
// their files out alike and a warning says so.
TEST_F(MailPartsCli, TheFilesOfDeepForwardsReachEveryRoad) {
  const auto forward = [](int depth) {
    std::string inner;
    for (int level = depth; level >= 1; --level) {
      const std::string n = std::to_string(level), b = "fw" + n;
      std::string m = "From: l" + n + "@example.com\r\nSubject: Level " + n + "\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n"
                      "--" + b + "\r\nContent-Type: text/plain\r\n\r\nwords" + n + "\r\n"
                      "--" + b + "\r\nContent-Type: text/plain; name=\"f" + n + ".txt\"\r\n"
                      "Content-Disposition: attachment; filename=\"f" + n + ".txt\"\r\n\r\nfile " + n + "\r\n";
      if (!inner.empty())
        m += "--" + b + "\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" + inner;
      inner = m + "--" + b + "--\r\n";
    }
    return kPartsHead + "Subject: Forwards\r\n" + kPartsMixed + kPartsText + "Outer words.\r\n" +
           "--pm\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" + inner + "--pm--\r\n";
  };
  const std::string archive = R"PY(
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
names = [p.get_filename() for p in m.walk() if p.get_filename()]
print(len(names), len(set(names)), max(int(n[1:-4]) for n in names))
)PY";
  tolva_test::WriteFile(folder.Path("archive.py"), archive);
  for (const int depth : {10, 64, 66}) {
    SCOPED_TRACE(depth);
    const int kept = std::min(depth, 64);
    const std::string note = ImportedMail("deep.eml", forward(depth));
    const auto files = [&](const std::string& dir) {
      int n = 0, deepest = 0;
      for (int level = 1; level <= depth; ++level)
        if (File(dir + "/f" + std::to_string(level) + ".txt") == "file " + std::to_string(level)) {
          ++n;
          deepest = level;
        }
      return std::to_string(n) + " " + std::to_string(deepest);
    };
    const std::string expected = std::to_string(kept) + " " + std::to_string(kept);
    for (const std::string& road : {"render i.nsf " + note + " --format HTML --out o/p.html",
                                    "item export-html i.nsf " + note + " Body o/p.html --format HTML"}) {
      SCOPED_TRACE(road);
      std::filesystem::remove_all(folder.Path("o"));
      std::string out;
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << out;
      EXPECT_EQ(files("o"), expected);
      EXPECT_EQ(tolva_test::Has(Words("o/p.html"), "left out"), depth > 64);
      EXPECT_EQ(tolva_test::Has(out, "left out"), depth > 64) << out;
    }
    std::string out;
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body o/m.mht 2>&1", &out), 0) << out;
    EXPECT_EQ(tolva_test::Has(out, "left out"), depth > 64) << out;
    ASSERT_EQ(Run("/usr/bin/python3", "archive.py o/m.mht 2>&1", &out), 0) << out;
    EXPECT_EQ(out, std::to_string(kept) + " " + expected + "\n");
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    EXPECT_EQ(tolva_test::Has(out, "left out"), depth > 64) << out;
    ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
    EXPECT_EQ(static_cast<int>(std::count(out.begin(), out.end(), '\n')), kept) << out;
  }
}

// A file that does not decode whole still is the mail's file, on every road that takes its
// files out (from-mime, render, export-html): a uuencoded file whose line says more bytes than
// it holds is read as mail readers read it (the missing characters are blanks, which mail
// transports strip from line ends), with one warning naming the file; an empty file (zero
// bytes) is a file, kept and linked like any other.
TEST_F(MailPartsCli, AFileThatIsShortOrEmptyIsKeptAndLinked) {
  const struct {
    const char* what;
    std::string part, name, bytes;
    bool warns;
  } files[] = {
      {"a uuencoded line shorter than its length",
       "--pm\r\nContent-Type: application/octet-stream; name=\"lie.bin\"\r\nContent-Transfer-Encoding: x-uuencode\r\n"
       "\r\nbegin 644 lie.bin\r\nM<VAO<G0 \r\n`\r\nend\r\n",
       "lie.bin", "short" + std::string(40, '\0'), true},
      {"a uuencoded line whose trailing blanks a transport took away",
       "--pm\r\nContent-Type: application/octet-stream; name=\"cut.bin\"\r\nContent-Transfer-Encoding: x-uuencode\r\n"
       "\r\nbegin 644 cut.bin\r\n$<W @(\r\n`\r\nend\r\n",
       "cut.bin", "sp  ", true},
      {"uuencoded data followed by words and no end line",
       "--pm\r\nContent-Type: application/octet-stream; name=\"words.bin\"\r\nContent-Transfer-Encoding: x-uuencode\r\n"
       "\r\nbegin 644 words.bin\r\n$<W @(\"\r\nThanks, Ann\r\n",
       "words.bin", "sp  ", false},
      {"an empty file", "--pm\r\nContent-Type: text/x-python; name=\"__init__.py\"\r\n"
       "Content-Disposition: attachment; filename=\"__init__.py\"\r\n\r\n",
       "__init__.py", "", false},
      {"an empty base64 file", "--pm\r\nContent-Type: application/octet-stream; name=\"zero.dat\"\r\n"
       "Content-Disposition: attachment; filename=\"zero.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
       "zero.dat", "", false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    const std::string note = ImportedMail("file.eml", kPartsHead + "Subject: File\r\n" + kPartsMixed + kPartsText +
                                                          "See the file.\r\n" + f.part + "--pm--\r\n");
    for (const std::string& road : {"render i.nsf " + note + " --format HTML --out o/p.html",
                                    "item export-html i.nsf " + note + " Body o/p.html --format HTML"}) {
      SCOPED_TRACE(road);
      std::filesystem::remove_all(folder.Path("o"));
      std::string out;
      ASSERT_EQ(Tolva(road + " 2>&1", &out), 0) << out;
      ASSERT_TRUE(std::filesystem::exists(folder.Path("o/" + f.name)));
      EXPECT_EQ(File("o/" + f.name), f.bytes);
      EXPECT_TRUE(tolva_test::Has(References("o/p.html"), "a " + f.name + "\n")) << References("o/p.html");
      EXPECT_EQ(tolva_test::Has(out, f.name + "' does not decode whole"), f.warns) << out;
    }
    std::string out;
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    EXPECT_EQ(tolva_test::Has(out, f.name + "' does not decode whole"), f.warns) << out;
    ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
    EXPECT_EQ(out, f.name + "\t" + std::to_string(f.bytes.size()) + "\n");
    EXPECT_TRUE(tolva_test::Has(Plain(note), f.name)) << Plain(note);
  }
}

// A file named only by Content-Type's RFC 2231 "name*" (in one piece or in continuations, as
// Python's get_filename() reads it) keeps its name on every road; so does a file whose 8-bit
// name the library itself writes in that form (mime-parts), imported again.
TEST_F(MailPartsCli, AFileNamedByRfc2231OnContentTypeKeepsItsName) {
  const struct {
    const char* what;
    std::string type;
  } names[] = {
      {"name*", "application/octet-stream; name*=UTF-8''caf%C3%A9.bin"},
      {"name*0* and name*1*", "application/octet-stream;\r\n name*0*=UTF-8''caf%C3;\r\n name*1*=%A9.bin"},
      {"name*0* and a plain name*1", "application/octet-stream;\r\n name*0*=utf-8''caf%C3%A9;\r\n name*1=\".bin\""},
      {"an 8-bit name", "application/octet-stream; name=\"caf\xc3\xa9.bin\""},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.what);
    const std::string first = ImportedMail("named.eml", kPartsHead + "Subject: Named\r\n" + kPartsMixed + kPartsText +
                                                            "See the file.\r\n--pm\r\nContent-Type: " + n.type +
                                                            "\r\nContent-Transfer-Encoding: base64\r\n\r\nYnl0ZXM=\r\n--pm--\r\n");
    // Written out by the library and read in again.
    std::string out;
    ASSERT_EQ(Tolva("item mime-parts i.nsf " + first + " Body --out again.eml 2>&1", &out), 0) << out;
    const std::string again = ImportedMail("again.eml", kPartsHead + "Subject: Again\r\n" + File("again.eml"));
    for (const std::string& note : {first, again}) {
      std::filesystem::remove_all(folder.Path("o"));
      ASSERT_EQ(Tolva("render i.nsf " + note + " --format HTML --out o/p.html 2>&1", &out), 0) << out;
      EXPECT_EQ(File("o/caf\xc3\xa9.bin"), "bytes");
      ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
      ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
      EXPECT_EQ(out, "caf\xc3\xa9.bin\t5\n");
    }
  }
}

}  // namespace
