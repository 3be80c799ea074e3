/*
 * Checks which records of a rich text item a chunk definition such as "Table 1; Row 2" covers, and
 * what the chunk then counts and reports. Expected positions are written as record labels and
 * turned into record numbers, so they follow the test data when records are added or moved. The
 * chunk's side comes from its FirstRecord and LastRecord properties. The last test checks that
 * defining a chunk and reading its properties writes nothing to the note.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/kinds.h"
#include "engine_fixture.h"
#include "fixture_item.h"

namespace engine_test {
namespace {

// GoogleTest builds a new Matcher for each TEST_F, so each test starts with its own item and a
// change made by one cannot reach another.
class Matcher : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The labelled list is kept as a member because N() must look labels up in the same records
    // the item was built from.
    fixture = FixtureRecords();
    item = Connect(AddBody(Records(fixture)));
  }
  // First and last record of a definition, through the chunk's properties.
  std::pair<DWORD, DWORD> Range(const char* definition) {
    TolvaRTChunk* chunk = item->DefineChunk(definition);
    EXPECT_NE(chunk, nullptr) << definition;
    // The failure is already recorded above; returning here only avoids using a null pointer. The
    // {0, 0} equals the answer for a definition that matches nothing, so the pair alone does not
    // tell the two apart.
    if (!chunk) return {0, 0};
    DWORD first = static_cast<DWORD>(chunk->GetPropertyNumber("FirstRecord"));
    DWORD last = static_cast<DWORD>(chunk->GetPropertyNumber("LastRecord"));
    // Status must be 0 even when nothing matches: "Table 4" is expected to give a chunk without an
    // error, with both record numbers 0.
    EXPECT_EQ(chunk->Status, 0) << definition;
    // The caller owns what DefineChunk returns, so both numbers are read before the chunk is
    // deleted.
    delete chunk;
    return {first, last};
  }
  // A null label stands for "no such record" and gives 0, the number a chunk without a match
  // reports.
  DWORD N(const char* label) { return label ? NumberOf(fixture, label) : 0; }

  std::vector<Labelled> fixture;
  TolvaRTItem* item = nullptr;
};

TEST_F(Matcher, FirstAndLastRecordOfEachDefinition) {
  struct Case {
    const char* definition;
    const char* first;
    const char* last;
  };
  // Nesting explains several rows: Table 2 lies in the cell at row 2, column 2 of Table 1, so both
  // that row and that cell end at "t2end". Hotspot numbers run across kinds, which is why "Hotspot
  // 3" is the range of "Button 1" and "Hotspot 4" that of "URLLink 1". The list "Table 1-3,5"
  // reports the range of Table 1.
  const Case cases[] = {
      {"Everything", "pd1", "end"},
      {"Table 1", "t1", "t1end"},
      {"Table 2", "t2", "t2end"},
      {"Table 3", "t3", "t3end"},
      {"Table 4", nullptr, nullptr},
      {"Table 1; Row 2", "c10", "t2end"},
      {"Table 1; Row 3", "c20", "f"},
      {"Table 1; Row 2; Column 2", "c11", "t2end"},
      {"Table 1; Row 1; Column 2", "c01", "b"},
      {"Inside Table 1", "a", "f"},
      {"Text 1", "intro", "intro"},
      {"Text 3", "boldrun", "boldrun"},
      {"Text 'b'", "b", "b"},
      {"Text Substr 'SECTION' 2", "s2text", "s2text"},
      {"Text Starts 'N1' 2", "n1b", "n1b"},
      {"Text Ends 'xyz' 1", nullptr, nullptr},
      {"Text Font 'Bold' 1", "boldrun", "boldrun"},
      {"Section 1", "s1", "s1end"},
      {"Section 2", "s2", "s2end"},
      // Sections written without BEGIN brackets: the inner end also ends Inside.
      {"Inside Section 1", "s1text", "s2text"},
      {"Button 1", "btn", "btnend"},
      {"URLLink 1", "url", "urlend"},
      {"Hyperlink 1", "url", "urlend"},
      {"Popup 1", "popup", "popupend"},
      {"ActionHotspot 1", "action", "actionend"},
      {"Hotspot 3", "btn", "btnend"},
      {"Hotspot 4", "url", "urlend"},
      {"Anchor 1", "anchor", "anchor"},
      {"HR 1", "hr", "hr"},
      {"Layer 1", "lbegin", "lend"},
      {"PassthruHTML 1", "htmlbegin", "htmlend"},
      {"BulletList 1", "p5", "pd3"},
      {"PageBreak 1", "p6", "p6"},
      {"Graphic 1", "graphic", "imageseg"},
      {"RTField 1", "field", "field"},
      {"Paragraph 1", "pd1", "intro"},
      {"Paragraph 2", "p2", "boldrun"},
      {"Before Table 1", "pd1", "p3"},
      {"Before Paragraph 1", nullptr, nullptr},
      {"After Layer 1", "htmlbegin", "end"},
      {"Table 1-3,5", "t1", "t1end"},
  };
  for (const Case& c : cases) {
    auto [first, last] = Range(c.definition);
    EXPECT_EQ(first, N(c.first)) << c.definition;
    EXPECT_EQ(last, N(c.last)) << c.definition;
  }
}

// Sections are blocks of paragraphs: a paragraph ends before a section begins at its level and
// before the end of the section it lies in, so none holds records on both sides of a section's
// edge. The items: a section stored as the editor writes it (BEGIN/END brackets, an empty run
// after its end, a link inside its content) followed by a layer holding a section of its own;
// and sections without brackets, nested, in an item that opens with one.
TEST_F(Matcher, ParagraphsEndAtTheEdgesOfSections) {
  using namespace tolva_test;
  // The two numbers fill offsets 4 to 11 of the 12-byte fixed part; the title and a zero byte
  // follow it.
  auto bar = [](const char* title) {
    return CdRecord(0xFFAC).SizeTo(12).SetDword(4, 0x04000000).SetDword(8, FontId()).AddText(title).AddByte(0);
  };
  auto section = [] { return CdHotspotBegin(12, 8, "", sig::kV4HotspotBegin); };
  auto sectionEnd = [] { return CdHotspotEnd(sig::kV4HotspotEnd); };
  // Records with an empty label are ones no case refers to. Paragraph 5 runs from "p5" to "lend"
  // and so encloses Paragraph 6, "lp" to "inlayer": the section inside the layer is at a deeper
  // level and does not end the paragraph around it.
  const std::vector<Labelled> stored = {
      {"pd1", CdPabDefinition(1)}, {"", CdPabReference(1)}, {"intro", CdText("Intro")},
      {"p2", CdParagraph()}, {"title", CdText("")},
      {"sbegin", Bracket(sig::kBegin, sig::kV4HotspotBegin)}, {"", section()},
      {"", Bracket(sig::kBegin, 0xFFAC)}, {"", bar("Notes")}, {"", Bracket(sig::kEnd, 0xFFAC)},
      {"", CdText("")},
      {"p3", CdParagraph()}, {"", CdText("One")},
      {"", CdHotspotBegin(11, 0x1000, "http://x.example/", sig::kV4HotspotBegin)}, {"", CdText("Linked")},
      {"", sectionEnd()}, {"tail", CdText(" tail")},
      {"p4", CdParagraph()}, {"two", CdText("Two")},
      {"send", sectionEnd()}, {"", Bracket(sig::kEnd, sig::kV4HotspotEnd)}, {"after", CdText("")},
      {"p5", CdParagraph()}, {"", CdText("Three")},
      {"", Bracket(sig::kBegin, 108)}, {"", CdRecord(108).SizeTo(20)}, {"", section()}, {"", bar("Inner")},
      {"lp", CdParagraph()}, {"inlayer", CdText("In the layer")}, {"", sectionEnd()},
      {"lend", Bracket(sig::kEnd, 108)},
      {"p7", CdParagraph()}, {"end", CdText("End")}};
  // Paragraph 1 starts at "p1", the third record, not at the section that opens the item.
  // Paragraph 3 is the single record "p3", because a section begins right after it.
  const std::vector<Labelled> bare = {
      {"", section()}, {"", bar("First")}, {"p1", CdParagraph()}, {"first", CdText("First")},
      {"", sectionEnd()},
      {"p2", CdParagraph()}, {"start", CdText("Start")},
      {"p3", CdParagraph()}, {"", section()}, {"", bar("Outer")}, {"", section()}, {"", bar("Inner")},
      {"p4", CdParagraph()}, {"nested", CdText("Nested")}, {"", sectionEnd()},
      {"p5", CdParagraph()}, {"later", CdText("Later")}, {"", sectionEnd()},
      {"p6", CdParagraph()}, {"end", CdText("End")}};
  struct Case {
    const char* definition;
    const char* first;
    const char* last;
  };
  struct Item {
    // A reference, not a copy, so the record lists must outlive the items array.
    const std::vector<Labelled>& records;
    // Paragraphs in the whole item, those inside sections included: seven in the first list are
    // "pd1", "p2", "p3", "p4", "p5", "lp" and "p7".
    long paragraphs;
    std::vector<Case> cases;
  } items[] = {
      {stored, 7,
       {{"Paragraph 1", "pd1", "intro"}, {"Paragraph 2", "p2", "title"}, {"Paragraph 3", "p3", "tail"},
        {"Paragraph 4", "p4", "two"}, {"Paragraph 5", "p5", "lend"}, {"Paragraph 6", "lp", "inlayer"},
        {"Paragraph 7", "p7", "end"}, {"Section 1; Paragraph 2", "p4", "two"},
        {"After Paragraph 2", "sbegin", "end"}, {"After Paragraph 4", "send", "end"}}},
      {bare, 6,
       {{"Paragraph 1", "p1", "first"}, {"Paragraph 2", "p2", "start"}, {"Paragraph 3", "p3", "p3"},
        {"Paragraph 4", "p4", "nested"}, {"Paragraph 5", "p5", "later"}, {"Paragraph 6", "p6", "end"}}},
  };
  for (const Item& it : items) {
    TolvaRTItem* sections = Connect(AddBody(Records(it.records)));
    std::unique_ptr<TolvaRTChunk> whole(sections->DefineChunk("Everything"));
    EXPECT_EQ(whole->GetCount("Paragraph"), it.paragraphs);
    for (const Case& c : it.cases) {
      std::unique_ptr<TolvaRTChunk> chunk(sections->DefineChunk(c.definition));
      // ASSERT rather than EXPECT, since the next lines use the chunk; a null here ends the whole
      // test.
      ASSERT_NE(chunk, nullptr) << c.definition;
      EXPECT_EQ(chunk->GetPropertyNumber("FirstRecord"), long(NumberOf(it.records, c.first))) << c.definition;
      EXPECT_EQ(chunk->GetPropertyNumber("LastRecord"), long(NumberOf(it.records, c.last))) << c.definition;
    }
  }
}

TEST_F(Matcher, CountsOfEveryKind) {
  std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
  TolvaRTChunk* chunk = whole.get();
  ASSERT_NE(chunk, nullptr);
  struct Case {
    const char* kind;
    long count;
  };
  // A known kind the item lacks counts 0, as "NumberList" does, while an unknown name gives -1.
  const Case cases[] = {{"Table", 3}, {"Section", 2}, {"Button", 1}, {"Text", 22},
                        {"Anchor", 1}, {"HR", 1}, {"Layer", 1}, {"PassthruHTML", 1},
                        {"BulletList", 1}, {"NumberList", 0}, {"PageBreak", 1},
                        {"Graphic", 1}, {"RTField", 1}, {"OleObject", 0}, {"Nonsense", -1}};
  for (const Case& c : cases) EXPECT_EQ(chunk->GetCount(c.kind), c.count) << c.kind;
  // Every kind answers without failing the chunk.
  for (WORD k = 1; k < kTargetKindCount; ++k) {
    // Rows and columns are left out here and counted below on a chunk that is a table.
    if (k == kKindRow || k == kKindColumn) continue;
    EXPECT_GE(chunk->GetCount(GetTargetKindName(k, "")), 0) << GetTargetKindName(k, "");
    // "Nonsense" was counted earlier on this same chunk, so its -1 must not leave an error that
    // later counts still show.
    EXPECT_EQ(chunk->Status, 0) << GetTargetKindName(k, "");
  }
  TolvaRTChunk* table = item->DefineChunk("Table 1");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetCount("Row"), 3);
  EXPECT_EQ(table->GetCount("Column"), 2);
  EXPECT_STREQ(table->Definition, "Table 1");
  delete table;
}

TEST_F(Matcher, ReadOnlyPassesLeaveTheNoteAsItWas) {
  // Values and modification time are taken before DefineChunk, so the comparison covers defining
  // the chunk as well as reading from it.
  auto before = NoteValues(item);
  TIMEDATE modified{};
  NSFNoteGetInfo(item->hNote, _NOTE_MODIFIED, &modified);
  TolvaRTChunk* chunk = item->DefineChunk("Table 1; Row 2");
  // The answers are ignored; what matters is that no property sets an error or writes to the note.
  for (const char* p : {"FirstRecord", "LastRecord", "ContainsSomething", "ComplexText",
                        "RecordType", "InsideHotspot", "TargetColumn", "CellIsMerged"})
    chunk->GetPropertyNumber(p);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(NoteValues(item), before);
  TIMEDATE after{};
  NSFNoteGetInfo(item->hNote, _NOTE_MODIFIED, &after);
  // TIMEDATE is a plain structure, so its bytes are compared. This also catches a note marked as
  // modified whose item values stayed equal.
  EXPECT_EQ(std::memcmp(&after, &modified, sizeof after), 0);
  EXPECT_EQ(item->Modified, 0);
  delete chunk;
}

}  // namespace
}  // namespace engine_test
