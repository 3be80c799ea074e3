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
  // A paragraph style in force already, over some of the paragraphs (which would take a copy of
  // their definition) and over all of them.
  const std::string styled = New("u.nsf", "'One' 'Two' 'Three'");
  for (const char* chunk : {"Paragraph 2", "Everything"}) {
    ASSERT_EQ(Chunk("u.nsf", styled, chunk, "change-paragraph 'LeftMargin=1 Justify=Center'").code, 0) << chunk;
    const std::string set = tolva_test::ReadFile(db);
    const auto same = Chunk("u.nsf", styled, chunk, "change-paragraph 'LeftMargin=1 Justify=Center'");
    EXPECT_EQ(same.code, 1) << chunk;
    EXPECT_NE(same.err.find("changed nothing: the chunk's paragraphs have that style already"), std::string::npos)
        << chunk << ": " << same.err;
    EXPECT_EQ(tolva_test::ReadFile(db), set) << chunk;
  }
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

// Edits at the demo memo's links, its picture inside a link, its picture with an image map and
// its table: each is done whole, or refused by the method with its own reason before anything
// is written (the database byte for byte as it was, no file of another note carried in).
TEST_F(EditsCli, LinksSectionsAndPicturesKeepTheDocumentWhole) {
  const struct {
    const char* definition;
    const char* command;
    const char* refusal;  // null: saved
  } cases[] = {
      {"Graphic 1", "append-rt-item d.nsf 8 Body",
       "rich text holding a link, hotspot or section cannot go inside a link or hotspot"},
      {"Graphic 1", "make-section Folded", "a section cannot go inside a link or hotspot"},
      {"Doclink 1", "make-section Folded", "a section cannot go inside a link or hotspot"},
      {"Graphic 2", "make-link https://example.com/x", "a picture with an image map cannot be made a link"},
      {"Graphic 2", "make-section Folded", nullptr},
      {"Graphic 2", "append-link Folded https://example.com/y", nullptr},
      {"Table 1; Row 1; Column 1", "make-link https://example.com/x", nullptr},
      {"Table 1; Row 1", "make-link https://example.com/x", "a link cannot hold more than one table cell"},
      {"Inside Table 1", "make-link https://example.com/x", "a link cannot hold more than one table cell"},
      {"Inside Table 1", "make-section Folded", "a section cannot hold more than one table cell"},
      // The demo memo's third paragraph opens its table: a link around it would hold the table.
      {"Inside Paragraph 3", "make-link https://example.com/x", "a link cannot hold a table"},
      {"Table 1", "make-link https://example.com/x", "a link cannot hold a table"},
      {"URLLink 1", "regex-replace Project Folded", nullptr},
  };
  const std::string db = folder.data() + "/d.nsf";
  for (const auto& c : cases) {
    CopyDemo("d.nsf");
    const std::string before = tolva_test::ReadFile(db);
    const std::string was = Page("d.nsf", "8");
    const auto run = Chunk("d.nsf", "8", c.definition, c.command);
    if (c.refusal) {
      EXPECT_EQ(run.code, 1) << c.definition << " " << c.command;
      EXPECT_NE(run.err.find(c.refusal), std::string::npos) << c.definition << " " << c.command << ": " << run.err;
      EXPECT_EQ(run.err.find("would be unsound"), std::string::npos) << run.err;
      EXPECT_EQ(tolva_test::ReadFile(db), before) << c.definition << " " << c.command;
      continue;
    }
    ASSERT_EQ(run.code, 0) << c.definition << " " << c.command << ": " << run.err;
    const std::string page = Page("d.nsf", "8");
    EXPECT_EQ(page.find("not well formed"), std::string::npos) << page;
    EXPECT_EQ(Occurrences(page, "<map "), Occurrences(was, "<map ")) << c.definition << " " << c.command;
    EXPECT_EQ(Occurrences(page, "<img "), Occurrences(was, "<img ")) << c.definition << " " << c.command;
    const std::string shown = Chunk("d.nsf", "8", c.definition, "get-text ' '").out;
    if (std::string(c.command).rfind("regex", 0) == 0) {
      EXPECT_NE(shown.find("Folded"), std::string::npos) << shown;
    }
    if (std::string(c.command).rfind("make-section", 0) == 0) {
      const std::string text = folder.Path("d.txt");
      ASSERT_EQ(Tolva("render d.nsf 8 --format 'Plain Text' --out '" + text + "'").code, 0);
      EXPECT_NE(tolva_test::ReadFile(text).find("Folded"), std::string::npos);
      EXPECT_EQ(Chunk("d.nsf", "8", "Section 1", "count Graphic").out, "1\n");
    }
  }
}

// Content inserted at a section (or its hotspot) stands just before the section, and content
// inserted at a layer's first paragraph inside the layer before its words: the page shows it
// there, before the section's division and inside the layer's.
TEST_F(EditsCli, InsertedContentShowsWhereTheChunkBegins) {
  const std::string sections = New("s.nsf", "'Opening words' 'Folded words' 'Closing words'");
  ASSERT_EQ(Chunk("s.nsf", sections, "Paragraph 2", "make-section 'Folded title'").code, 0);
  const std::string layers = New("l.nsf", "'Opening words' 'Closing words'");
  ASSERT_EQ(Chunk("l.nsf", layers, "Paragraph 1", "append-layer 1in 1in 1in 2in 1 \"Text='Layer words'\"").code, 0);
  const struct {
    const char* db;
    const char* definition;
    const char* command;
    const char* shown;  // what the page shows of it
  } cases[] = {
      {"s.nsf", "Section 1", "insert-text 'Qmark '", "Qmark"},
      {"s.nsf", "Section 1", "insert-html INLINE '<p>Qmark</p>'", "Qmark"},
      {"s.nsf", "Section 1", "insert-hotspot Button 'x := 1' Qmark", "Qmark"},
      {"s.nsf", "Hotspot 1", "insert-text 'Qmark '", "Qmark"},
      {"l.nsf", "Paragraph 2", "insert-html INLINE '<p>Qmark</p>'", "Qmark"},
      {"l.nsf", "Paragraph 2", "insert-rt-chunk 'Text 2'", "Opening words"},
  };
  for (const auto& c : cases) {
    const bool layer = std::string(c.db) == "l.nsf";
    const std::string note = layer ? layers : sections;
    const std::string db = folder.data() + "/" + c.db, kept = db + ".kept";
    if (!fs::exists(kept)) fs::copy_file(db, kept);
    fs::copy_file(kept, db, fs::copy_options::overwrite_existing);
    const std::string what = std::string(c.definition) + " " + c.command;
    ASSERT_EQ(Chunk(c.db, note, c.definition, c.command).code, 0) << what;
    const std::string page = Page(c.db, note);
    ASSERT_EQ(page.find("not well formed"), std::string::npos) << what << "\n" << page;
    // The last showing (the first is the page's own opening words when they were copied).
    const size_t at = page.rfind(c.shown);
    ASSERT_NE(at, std::string::npos) << what << "\n" << page;
    if (layer) {
      EXPECT_LT(page.find("position: absolute"), at) << what << "\n" << page;
      EXPECT_LT(at, page.find("Layer words")) << what << "\n" << page;
    } else {
      EXPECT_LT(at, page.find("RTSection")) << what << "\n" << page;
    }
  }
}

// A table goes whole with its last row, its pre-table record too, whether that stands in a
// bracket (a table with a name) or alone (a table built with a width only).
TEST_F(EditsCli, ATableGoesWithItsPreTableRecord) {
  for (const char* props : {"TableWidth=FIT_TO_WINDOW", "TableName=prices"}) {
    for (const char* chunk : {"Table 1; Row 1", "Table 1"}) {
      SCOPED_TRACE(std::string(props) + " / " + chunk);
      const std::string note = New("p.nsf", "'Opening words' 'Closing words'");
      ASSERT_EQ(Chunk("p.nsf", note, "Paragraph 1", std::string("append-table 1 2 ") + props).code, 0);
      ASSERT_NE(Records("p.nsf", note).find(" FFFB "), std::string::npos);
      const auto removed = Chunk("p.nsf", note, chunk, "remove");
      ASSERT_EQ(removed.code, 0) << removed.err;
      EXPECT_EQ(Chunk("p.nsf", note, "Everything", "count Table").out, "0\n");
      const std::string records = Records("p.nsf", note);
      EXPECT_EQ(records.find(" FFFB "), std::string::npos) << records;
      EXPECT_EQ(Chunk("p.nsf", note, "Everything", "get-text ' '").out, "Opening words Closing words\n");
    }
  }
}

// An edit refused after its records were written (here at a rich-text field's paragraph in a
// table cell inside a section, which the soundness check refuses) leaves the database byte for
// byte as it was: the file it would attach, or carry in from another note, comes in only after
// the check. Where the edit stands, the file is there.
TEST_F(EditsCli, ARefusedEditCarriesNoFileIn) {
  tolva_test::WriteFile(folder.Path("att.txt"), "attached words");
  const std::string source = New("r.nsf", "'Source words'");
  ASSERT_EQ(Chunk("r.nsf", source, "Paragraph 1", "append-file-attachment att.txt").code, 0);
  const std::string note = New("r.nsf", "'Opening words' 'Folded words' 'Closing words'");
  ASSERT_EQ(Chunk("r.nsf", note, "Paragraph 2", "make-section 'Folded title'").code, 0);
  ASSERT_EQ(Chunk("r.nsf", note, "Inside Section 1", "append-table 2 2").code, 0);
  ASSERT_EQ(Chunk("r.nsf", note, "Table 1; Row 1; Column 1", "append-field Notes RichText Editable").code, 0);
  const std::string db = folder.data() + "/r.nsf";
  const std::string shaped = tolva_test::ReadFile(db);
  for (const std::string& edit :
       {std::string("append-file-attachment att.txt"), "append-rt-item r.nsf " + source + " Body"}) {
    SCOPED_TRACE(edit);
    tolva_test::WriteFile(db, shaped);
    const auto refused = Chunk("r.nsf", note, "Inside PreRTFieldParagraph 1", edit);
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_TRUE(tolva_test::ReadFile(db) == shaped) << "the refused edit changed the database: " << refused.err;
    const auto saved = Chunk("r.nsf", note, "Paragraph 3", edit);
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(Tolva("attachments r.nsf " + note).out.rfind("att.txt\t", 0), 0u);
  }
}

}  // namespace
