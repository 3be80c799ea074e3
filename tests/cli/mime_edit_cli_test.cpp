// Edits that meet a mail and attachments that travel, through the commands a user runs on the
// demo database: an edit of a mail's MIME body (every road: a chunk method, an imported page, a
// removal after `item convert-mime`) keeps its words and picture, or is refused with the mail as
// it was; rich text carried from another note brings its own files (a clashing name renamed, the
// link following it) and a mail's content, or is refused leaving nothing behind.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tolva_test::Has;

struct HostRun {
  int code = -1;
  std::string out, err;
};

// An SVG picture the MIME conversion refuses.
constexpr char kSvgMail[] =
    "From: a@example.org\nSubject: drawing\nMIME-Version: 1.0\n"
    "Content-Type: multipart/related; boundary=r\n\n"
    "--r\nContent-Type: text/html; charset=utf-8\n\n<p>A drawing: <img src=\"cid:d@x\"></p>\n"
    "--r\nContent-Type: image/svg+xml\nContent-ID: <d@x>\n\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"
    "--r--\n";

// A plain text and an attached file.
constexpr char kAttachedMail[] =
    "From: a@example.org\nSubject: with a file\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=m\n\n"
    "--m\nContent-Type: text/plain\n\nThe words beside the file.\n"
    "--m\nContent-Type: text/plain; name=\"f.txt\"\nContent-Disposition: attachment; filename=\"f.txt\"\n\n"
    "The file's own words.\n--m--\n";

class MimeEdits : public ::testing::Test {
 protected:
  // The demo database with the mail, a second mail the conversion refuses, a page and two files
  // of one name, made once; each test works in a copy.
  static void SetUpTestSuite() {
    std::string made = (fs::temp_directory_path() / "tolva-mime-edits-XXXXXX").string();
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    fixture_ = made;
    const std::string& root = fixture_;
    tolva_test::WriteFile(root + "/notes.ini", "Directory=data\n");
    HostRun demo = Run(root, "demo");
    ASSERT_EQ(demo.code, 0) << demo.err;
    tolva_test::WriteFile(root + "/svg.eml", kSvgMail);
    HostRun svg = Run(root, "item import-mail demo.nsf new svg.eml");
    ASSERT_EQ(svg.code, 0) << svg.err;
    svg_ = svg.out.substr(0, svg.out.find('\n'));
    tolva_test::WriteFile(root + "/attached.eml", kAttachedMail);
    HostRun attached = Run(root, "item import-mail demo.nsf new attached.eml");
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_ = attached.out.substr(0, attached.out.find('\n'));
    tolva_test::WriteFile(root + "/page.html", "<html><body><p>Imported page words.</p></body></html>");
    fs::create_directories(root + "/x");
    fs::create_directories(root + "/y");
    tolva_test::WriteFile(root + "/x/notes.txt", "the first note's file");
    tolva_test::WriteFile(root + "/y/notes.txt", "the second note's file");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!fixture_.empty()) fs::remove_all(fixture_, ec);
    fixture_.clear();
  }
  void SetUp() override {
    ASSERT_FALSE(svg_.empty());
    dir_ = folder_.Path("run");
    fs::copy(fixture_, dir_, fs::copy_options::recursive);
  }

  static HostRun Run(const std::string& dir, const std::string& args) {
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string err = dir + "/stderr.txt";
    HostRun r;
    const int st = tolva_test::RunCommand("(cd '" + dir + "' && NOTES_INI='" + dir + "/notes.ini' '" +
                                              (bin ? bin : "tolva") + "' " + args + " 2>'" + err + "' </dev/null)",
                                          &r.out);
    r.code = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = tolva_test::ReadFile(err);
    return r;
  }
  HostRun Tolva(const std::string& args) { return Run(dir_, args); }
  // The note's Body as plain text, white space folded.
  std::string Words(const std::string& db, const std::string& note) {
    HostRun r = Tolva("render " + db + " " + note + " --format 'Plain Text' --out words.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    std::istringstream in(tolva_test::ReadFile(dir_ + "/words.txt"));
    std::string out, word;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
  }
  // The note's Body as a page: the pictures it shows that are GIF files beside it, and the
  // contents of the files its links open, in order (Python's HTML parser reads the page; an
// attachment's link holds its icon).
  std::string Page(const std::string& db, const std::string& note) {
    fs::remove_all(dir_ + "/page");
    HostRun r = Tolva("render " + db + " " + note + " --format XHTML --out page/page.html");
    EXPECT_EQ(r.code, 0) << r.err;
    tolva_test::WriteFile(dir_ + "/page.py",
                          "import html.parser, os\n"
                          "class P(html.parser.HTMLParser):\n"
                          "    def handle_starttag(self, tag, attrs):\n"
                          "        a = dict(attrs)\n"
                          "        if tag == 'img':\n"
                          "            with open(os.path.join('page', a['src']), 'rb') as f:\n"
                          "                print('picture', f.read(3).decode())\n"
                          "        if tag == 'a' and 'href' in a:\n"
                          "            with open(os.path.join('page', a['href']), encoding='utf-8') as f:\n"
                          "                print('link', f.read())\n"
                          "P().feed(open('page/page.html', encoding='utf-8').read())\n");
    std::string out;
    EXPECT_EQ(tolva_test::RunCommand("cd '" + dir_ + "' && /usr/bin/python3 page.py", &out), 0) << out;
    return out;
  }
  std::string Dump(const std::string& note) {
    HostRun r = Tolva("item dump demo.nsf " + note);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  static inline std::string fixture_;
  static inline std::string svg_;
  static inline std::string attached_;
  tolva_test::TempDataFolder folder_;
  std::string dir_;
};

constexpr char kMailWords[] = "Hello team, the picture of the week:";

// Every road that edits the mail's MIME body converts it first: its words and its picture stay
// with the edit's own. After `item convert-mime` a memo's body is MIME too: removing its first
// paragraph leaves the others.
TEST_F(MimeEdits, AnEditOfAMailKeepsItsWordsAndPicture) {
  HostRun r = Tolva("chunk demo.nsf 28 Body Everything append-text ' X'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Words("demo.nsf", "28"), std::string(kMailWords) + " [The week] X");
  EXPECT_EQ(Page("demo.nsf", "28"), "picture GIF\n");

  r = Tolva("import-html demo.nsf page.html --note 28");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Words("demo.nsf", "28"), std::string(kMailWords) + " [The week] X Imported page words.");
  EXPECT_EQ(Page("demo.nsf", "28"), "picture GIF\n");

  ASSERT_EQ(Tolva("item convert-mime demo.nsf 4 Body").code, 0);
  r = Tolva("chunk demo.nsf 4 Body 'Paragraph 1' remove");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Words("demo.nsf", "4"), "Costs stayed flat. Details follow in the appendix. Figures are in thousands.");
}

// A mail whose picture the conversion refuses is not edited: one line names the item and why,
// and the mail stays as it was.
TEST_F(MimeEdits, AMailThatDoesNotConvertWholeIsNotEdited) {
  const std::string before = Dump(svg_);
  for (const std::string& edit : {"chunk demo.nsf " + svg_ + " Body Everything append-text ' X'",
                                  "import-html demo.nsf page.html --note " + svg_}) {
    HostRun r = Tolva(edit);
    EXPECT_EQ(r.code, 1) << edit;
    EXPECT_EQ(tolva_test::Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "SVG")) << r.err;
    EXPECT_TRUE(Has(r.err, "note " + svg_)) << r.err;
    EXPECT_EQ(Dump(svg_), before) << edit;
  }
}

// A query of a mail's MIME body, and of a memo's after `item convert-mime`, reads the rich text
// an edit would work on (the stored parts read as records hold the MIME prolog), and the
// database stays byte for byte as it was: the mail's records are those of its body turned into
// rich text (`item from-mime`, in a copy). A mail that does not convert fails the query with the
// reason, as an edit does.
TEST_F(MimeEdits, AQueryOfAMailReadsItsConversion) {
  ASSERT_EQ(Tolva("item convert-mime demo.nsf 4 Body").code, 0);
  fs::copy_file(dir_ + "/data/demo.nsf", dir_ + "/data/rich.nsf");
  ASSERT_EQ(Tolva("item from-mime rich.nsf 28 Body").code, 0);
  const std::string stored = tolva_test::ReadFile(dir_ + "/data/demo.nsf");
  const struct {
    const char* query;
    std::string answer;
  } queries[] = {
      {"28 Body 'Paragraph 1' get-text", std::string(kMailWords) + "\n"},
      {"28 Body Everything count Paragraph", "2\n"},
      {"28 Body 'Graphic 1' get GraphicAltText", "The week\n"},
      {"28 Body Everything find-text-chunk SUBSTR picture", "2\n"},
      {"28 Body Everything get-rich-text-md5", Tolva("chunk rich.nsf 28 Body Everything get-rich-text-md5").out},
      {"4 Body 'Paragraph 3' get-text", "Details follow in the appendix.\n"},
      {"4 Body Everything count Paragraph", "4\n"},
  };
  for (const auto& q : queries) {
    const HostRun r = Tolva(std::string("chunk demo.nsf ") + q.query);
    EXPECT_EQ(r.code, 0) << q.query << ": " << r.err;
    EXPECT_EQ(r.out, q.answer) << q.query;
  }
  EXPECT_EQ(tolva_test::ReadFile(dir_ + "/data/demo.nsf"), stored);

  for (const char* query : {"'Paragraph 1' get-text", "Everything count Paragraph"}) {
    const HostRun r = Tolva("chunk demo.nsf " + svg_ + " Body " + query);
    EXPECT_EQ(r.code, 1) << query;
    EXPECT_EQ(tolva_test::Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "SVG")) << query << ": " << r.err;
  }
}

// A read of a mail with a file attached (its conversion attaches the file) writes nothing: the
// queries answer on the database and on a copy that may not be written, an edit refused as
// changing nothing is refused there too, and both files stay byte for byte as they were.
TEST_F(MimeEdits, AReadOfAMailWithAFileWritesNothing) {
  fs::copy_file(dir_ + "/data/demo.nsf", dir_ + "/data/ro.nsf");
  ASSERT_EQ(::chmod((dir_ + "/data/ro.nsf").c_str(), 0444), 0);
  const std::string stored = tolva_test::ReadFile(dir_ + "/data/demo.nsf");
  const std::string copy = tolva_test::ReadFile(dir_ + "/data/ro.nsf");
  for (const char* db : {"demo.nsf", "ro.nsf"}) {
    const struct {
      std::string query, answer;
    } queries[] = {
        {"'Paragraph 1' get-text", "The words beside the file.\n"},
        {"Everything count Paragraph", "2\n"},  // the text, then the link to its file
    };
    for (const auto& q : queries) {
      const HostRun r = Tolva("chunk " + std::string(db) + " " + attached_ + " Body " + q.query);
      EXPECT_EQ(r.code, 0) << db << " " << q.query << ": " << r.err;
      EXPECT_EQ(r.out, q.answer) << db << " " << q.query;
    }
    const HostRun r = Tolva("chunk " + std::string(db) + " " + attached_ + " Body Everything replace-text Absent x");
    EXPECT_EQ(r.code, 1) << db;
    EXPECT_TRUE(Has(r.err, "changed nothing")) << db << ": " << r.err;
  }
  EXPECT_TRUE(tolva_test::ReadFile(dir_ + "/data/demo.nsf") == stored) << "a read changed the database";
  EXPECT_TRUE(tolva_test::ReadFile(dir_ + "/data/ro.nsf") == copy) << "a read changed the read-only copy";
}

// Two notes each with a notes.txt of their own: the one carried into the other takes the name
// notes_2.txt, and each link opens its own file.
TEST_F(MimeEdits, ACarriedAttachmentKeepsItsOwnFile) {
  const HostRun x = Tolva("new g.nsf 'first note'"), y = Tolva("new g.nsf 'second note'");
  ASSERT_EQ(x.code + y.code, 0) << x.err << y.err;
  const std::string first = x.out.substr(0, x.out.find('\n')), second = y.out.substr(0, y.out.find('\n'));
  ASSERT_EQ(Tolva("chunk g.nsf " + first + " Body Everything append-file-attachment x/notes.txt").code, 0);
  ASSERT_EQ(Tolva("chunk g.nsf " + second + " Body Everything append-file-attachment y/notes.txt").code, 0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%lX", std::stoul(second));
  HostRun r = Tolva("chunk g.nsf " + first + " Body Everything append-rt-item g.nsf " + hex + " Body");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Tolva("attachments g.nsf " + first).out, "notes.txt\t21\nnotes_2.txt\t22\n");
  EXPECT_EQ(Page("g.nsf", first),
            "link the first note's file\npicture GIF\nlink the second note's file\npicture GIF\n");
}

// Rich text carried from a mail (inserted into a memo, or copied into a new database) is its
// conversion: the mail's words and picture arrive. A mail that does not convert whole is
// refused, and the copy leaves no database behind.
TEST_F(MimeEdits, AMailIsCarriedAsItsContentOrRefused) {
  HostRun r = Tolva("chunk demo.nsf 4 Body Everything append-rt-item demo.nsf 0x1C Body");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(Words("demo.nsf", "4"), std::string("Figures are in thousands. ") + kMailWords + " [The week]"))
      << Words("demo.nsf", "4");
  EXPECT_EQ(Page("demo.nsf", "4"), "picture GIF\n");

  r = Tolva("item copy demo.nsf 28 Body new.nsf");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string copy = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(Words("new.nsf", copy), std::string(kMailWords) + " [The week]");
  EXPECT_EQ(Page("new.nsf", copy), "picture GIF\n");

  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%lX", std::stoul(svg_));
  const std::string memo = Dump("4");
  r = Tolva(std::string("chunk demo.nsf 4 Body Everything append-rt-item demo.nsf ") + hex + " Body");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "SVG")) << r.err;
  EXPECT_EQ(Dump("4"), memo);
  r = Tolva("item copy demo.nsf " + svg_ + " Body refused.nsf");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "SVG")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ + "/data/refused.nsf"));
}

// An edit whose pass is handed a kind and code of its own (a button, an image-map area) works
// as the mail's first edit too: the conversion before it leaves them to the edit.
TEST_F(MimeEdits, AButtonOrAnAreaIsAMailsFirstEdit) {
  const struct {
    const char* edit;
    const char* kind;
  } cases[] = {
      {"Everything append-hotspot Button 'x := 1' Press", "Button"},
      {"'Graphic 1' set-image-hotspot Formula @True 'rect left=0 top=0 right=2 bottom=2'", "ImageHotspot"},
  };
  const std::string stored = Dump("28");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    fs::copy_file(fixture_ + "/data/demo.nsf", dir_ + "/data/demo.nsf", fs::copy_options::overwrite_existing);
    HostRun r = Tolva(std::string("chunk demo.nsf 28 Body ") + c.edit);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Tolva(std::string("chunk demo.nsf 28 Body Everything count ") + c.kind).out, "1\n");
    EXPECT_EQ(Words("demo.nsf", "28").rfind(std::string(kMailWords) + " [The week]", 0), 0u) << Words("demo.nsf", "28");
    EXPECT_NE(Dump("28"), stored);
  }
}

}  // namespace
