// Edits that keep the document whole, as a user runs them with `tolva chunk`: a link is never
// put inside a link, what is inserted at a cell or a paragraph lands at the start of that
// cell or paragraph, a section over list items keeps the list whole, rows removed leave a
// table whose rows are numbered as they stand, and an edit that changes nothing fails and
// says why. The pages are read with xmllint.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_cli_fixture.h"

namespace {

namespace fs = std::filesystem;

class EditsCli : public host_cli::HostCli {
 protected:
  // The demo database, made once for the suite and copied into each test's data folder as
  // DB (the demo's memo with the table and the elements is note 8).
  static void SetUpTestSuite() {
    demo_ = new tolva_test::TempDataFolder();
    tolva_test::WriteFile(demo_->ini(), "Directory=" + demo_->data() + "\n");
    const auto made = tolva_test::RunHost(*demo_, "demo");
    ASSERT_EQ(made.code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void CopyDemo(const std::string& db) {
    fs::create_directories(folder.data());
    fs::copy_file(demo_->data() + "/demo.nsf", folder.data() + "/" + db,
                  fs::copy_options::overwrite_existing);
  }
  // `tolva new DB TEXTS`: the new note's id.
  std::string New(const std::string& db, const std::string& texts) {
    const auto made = Tolva("new " + db + " " + texts);
    EXPECT_EQ(made.code, 0) << made.err;
    return made.out.substr(0, made.out.find('\n'));
  }
  host_cli::Outcome Chunk(const std::string& db, const std::string& note,
                          const std::string& definition, const std::string& command) {
    return Tolva("chunk " + db + " " + note + " Body '" + definition + "' " + command);
  }
  std::string Records(const std::string& db, const std::string& note) {
    return Tolva("records " + db + " " + note + " Body").out;
  }
  // The note rendered as XHTML, checked by xmllint: the page's body, or the parser's word.
  std::string Page(const std::string& db, const std::string& note) {
    const std::string page = folder.Path(db + "-" + note + ".xhtml");
    const auto rendered = Tolva("render " + db + " " + note + " --format XHTML --out '" + page + "'");
    if (rendered.code != 0) return "render failed: " + rendered.err;
    std::string out;
    if (tolva_test::RunCommand("xmllint --noout --nonet '" + page + "' 2>&1", &out) != 0)
      return "not well formed: " + out;
    const std::string text = tolva_test::ReadFile(page);
    const size_t body = text.find("<body");
    return body == std::string::npos ? text : text.substr(body);
  }
  static tolva_test::TempDataFolder* demo_;
};

tolva_test::TempDataFolder* EditsCli::demo_ = nullptr;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(EditsCli, NoLinkGoesInsideALink) {
  const std::string note = New("h.nsf", "'Alpha beta'");
  ASSERT_EQ(Chunk("h.nsf", note, "Everything", "append-link Outer https://example.com/x").code, 0);
  const std::string before = Records("h.nsf", note);
  const auto refused =
      Chunk("h.nsf", note, "Inside URLLink 1", "append-link Inner https://example.com/y");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("cannot go inside another link or hotspot"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Records("h.nsf", note), before);
  const std::string page = Page("h.nsf", note);
  EXPECT_EQ(Occurrences(page, "<a "), 1u) << page;
}

// Edits that match but change nothing fail, say why in the command's words, and leave the
// database as it was, byte for byte.
TEST_F(EditsCli, AnEditThatChangesNothingFailsAndSaysWhy) {
  const std::string note = New("u.nsf", "'Alpha beta'");
  const std::string db = folder.data() + "/u.nsf";
  const std::string before = tolva_test::ReadFile(db);
  const struct {
    const char* command;
    const char* reason;
  } cases[] = {
      {"replace-text zzz yyy", "no text of the chunk matches 'zzz'"},
      {"highlight-text zzz", "no text of the chunk matches 'zzz'"},
      {"remove-sections", "the chunk holds no section"},
      {"remove-hotspots", "the chunk holds no hotspot"},
      {"remove-links", "the chunk holds no document or URL link"},
      {"append-rt-chunk 'Section 1'", "the chunk 'Section 1' to copy matches nothing"},
      {"set Text 'Alpha beta'", "its Text is 'Alpha beta' already"},
      {"set CaseSensitive 1", "CaseSensitive is an option of the chunk's matching methods"},
  };
  for (const auto& c : cases) {
    const auto run = Chunk("u.nsf", note, "Everything", c.command);
    EXPECT_EQ(run.code, 1) << c.command;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.command << ": " << run.err;
    EXPECT_EQ(run.err.find("(546)"), std::string::npos) << c.command << ": " << run.err;
    EXPECT_EQ(tolva_test::ReadFile(db), before) << c.command;
  }
  // The font the text is in already: first set it, then ask for it again.
  ASSERT_EQ(Chunk("u.nsf", note, "Everything", "change-font 'Bold'").code, 0);
  const std::string bold = tolva_test::ReadFile(db);
  const auto again = Chunk("u.nsf", note, "Everything", "change-font 'Bold'");
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("changed nothing"), std::string::npos) << again.err;
  EXPECT_EQ(tolva_test::ReadFile(db), bold);
  // A document link shows no text of its own and a button's label is its ButtonText: Text
  // sets nothing there.
  CopyDemo("s.nsf");
  const std::string demo = tolva_test::ReadFile(folder.data() + "/s.nsf");
  for (const char* chunk : {"Doclink 1", "Button 1"}) {
    const auto run = Chunk("s.nsf", "8", chunk, "set Text Qword");
    EXPECT_EQ(run.code, 1) << chunk;
    EXPECT_NE(run.err.find("the chunk holds nothing that Text sets"), std::string::npos) << chunk << ": " << run.err;
    EXPECT_EQ(tolva_test::ReadFile(folder.data() + "/s.nsf"), demo) << chunk;
  }
}

// Text at a document link goes beside the link, never into its text.
TEST_F(EditsCli, TextAtADocumentLinkStaysOutOfTheLink) {
  CopyDemo("d.nsf");
  ASSERT_EQ(Chunk("d.nsf", "8", "Doclink 1", "append-text ' Qafter'").code, 0);
  ASSERT_EQ(Chunk("d.nsf", "8", "Doclink 1", "insert-text 'Qbefore '").code, 0);
  const std::string page = Page("d.nsf", "8");
  // Outside every link: as many links closed as opened before the text.
  for (const char* word : {"Qbefore", "Qafter"}) {
    const size_t at = page.find(word);
    ASSERT_NE(at, std::string::npos) << word << page;
    const std::string head = page.substr(0, at);
    EXPECT_EQ(Occurrences(head, "<a "), Occurrences(head, "</a>")) << word << page;
  }
  // Right before and right after the link the demo's document link shows.
  const size_t link = page.find("The demo document");
  ASSERT_NE(link, std::string::npos) << page;
  EXPECT_LT(page.find("Qbefore"), link);
  EXPECT_GT(page.find("Qafter"), link);
}

}  // namespace
