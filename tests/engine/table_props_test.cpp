// The table property family: fit to window, cell colours, row labels, ChangeTable and
// GetTableProperties, each read back by a new item after Save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// Started as a child of the round-trip tests (RunSelf): a new session answers one target
// property of the note named by the environment into a file, and the process ends before any
// test runs.
int TargetChildMain() {
  // An ordinary test run lacks this variable, so the function returns 0 and start-up goes on to
  // the tests. With it set, the function does not return: each later path ends in _exit.
  const char* ini = std::getenv("TOLVA_TARGET_CHILD_INI");
  if (!ini) return 0;
  const char* note = std::getenv("TOLVA_TARGET_CHILD_NOTE");
  const char* definition = std::getenv("TOLVA_TARGET_CHILD_DEF");
  const char* kind = std::getenv("TOLVA_TARGET_CHILD_KIND");
  const char* name = std::getenv("TOLVA_TARGET_CHILD_NAME");
  const char* out = std::getenv("TOLVA_TARGET_CHILD_OUT");
  // Each failure has its own exit code: 2 a missing variable, 3 the note did not open, 4 the
  // definition gave no chunk. An empty value still counts as set, because getenv then returns ""
  // and not null.
  if (!note || !definition || !kind || !name || !out) _exit(2);
  NotesInit(ini);
  std::string answer;
  {
    // The inner scope makes chunk, item and session go away, in that order, before NotesTerm
    // below. The answer is declared outside it so that the text outlives them.
    LSXLsiSession session;
    TolvaRTItem item(&session);
    if (item.Connect("", "engine.nsf", NOTEID(std::atol(note)), "Body", 0, nullptr) != 0) _exit(3);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk(definition));
    if (!chunk) _exit(4);
    answer = chunk->GetTargetProperties(kind, name);
  }
  NotesTerm();
  // The temporary stream is closed at the end of this statement, which writes the text out. That
  // has to happen here, since _exit flushes no streams.
  std::ofstream(out, std::ios::binary) << answer;
  // Leaves without running static destructors or exit handlers, and without reaching main, so the
  // child reports no test results of its own.
  _exit(0);
}
// The initialiser exists for its side effect: it calls the child routine during static
// initialisation, before gtest gets to run a test. Turned into a plain constant, a child process
// would start the whole test suite.
const int kTargetChild = TargetChildMain();

// Record signatures as Rec reports them. Layout turns cells, colours, labels and table ends into
// letters; the tests reach the others through Only.
constexpr WORD kCell = 164, kTableBegin = 163, kTableEnd = 165, kPreTable = 0xFFFB,
               kColor = 211, kLabel = 0xFFE3, kTimer = 225;

// Fixture for the property tests. Table saves a document and returns its id, so that a test can
// connect twice: once to change the table, and again after Save to see what was really stored. The
// target property fixtures further down derive from it for these helpers.
class TableProps : public EngineTest {
 protected:
  // The caller owns the chunk. Used as a temporary it lives until the end of the full expression,
  // so an answer has to be copied, for example into std::string, within that same expression.
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // Defines a new chunk for each read, so the answer comes from the item's present records and not
  // from a chunk defined before a change. The buffer starts empty, so a property that writes
  // nothing reads as "".
  std::string Get(TolvaRTItem* item, const char* definition, const char* property) {
    char buffer[kSessionTextSlotSize] = "";
    Chunk(item, definition)->GetPropertyText(property, buffer, sizeof buffer);
    return buffer;
  }
  // A saved document: a paragraph and a table of `rows` x `columns` (cells a, b, ...).
  NOTEID Table(int rows, int columns, const char* properties = "RowDisplay=BASIC") {
    NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("x")});
    TolvaRTItem* item = Connect(id);
    // One entry per column, and the column count is also passed as the length of this array, so
    // callers may ask for at most three columns.
    const char* texts[] = {"Text='a'", "Text='b'", "Text='c'"};
    EXPECT_EQ(Chunk(item, "Everything")->AppendTable(rows, columns, 0, properties, texts, columns), 0);
    // Without the save, a later Connect with the returned id would not find the table in the note.
    EXPECT_EQ(item->Save(), 0);
    return id;
  }
  // Returns copies, so the result stays valid when the input is a temporary, as in
  // Only(NoteRecords(item), kCell).
  static std::vector<Rec> Only(const std::vector<Rec>& records, WORD signature) {
    std::vector<Rec> out;
    for (const Rec& r : records)
      if (r.signature == signature) out.push_back(r);
    return out;
  }
  // The signatures of cells, colour records, labels and the table end, in order.
  static std::string Layout(const std::vector<Rec>& records) {
    // Other records leave no letter, so text and paragraph records inside the cells do not disturb
    // the result: a plain table of two by two reads CCCCE.
    std::string out;
    for (const Rec& r : records) {
      if (r.signature == kCell) out += "C";
      if (r.signature == kColor) out += "k";
      if (r.signature == kLabel) out += "L";
      if (r.signature == kTableEnd) out += "E";
    }
    return out;
  }
};

TEST_F(TableProps, FitToWindowSetLaysOutTheCellsAgain) {
  NOTEID id = Table(2, 2);
  TolvaRTItem* item = Connect(id);
  EXPECT_EQ(Get(item, "Table 1", "TableFitToWindow"), "FALSE");
  // Both settings must be in place before the property is set, because the cells are laid out
  // during that call. The width checks below count on the 8640.
  item->state->ForceToWindow = 1;
  item->DefaultTableWidth = 8640;
  auto table = Chunk(item, "Table 1");
  ASSERT_TRUE(table->SetPropertyNumber("TableFitToWindow", 1));
  auto records = NoteRecords(item);
  ASSERT_EQ(Only(records, kPreTable).size(), 1u) << ::testing::PrintToString(Signatures(records));
  // Both bits of the mask have to be set, hence the comparison with 0x41 and not just with
  // nonzero. Switching the property off must clear both again.
  EXPECT_EQ(ReadDwordLE(Only(records, kPreTable)[0].bytes.data(), 4) & 0x41, 0x41u);
  EXPECT_EQ(Only(records, kTableBegin)[0].bytes[12] & 1, 1);
  // Carries the right edge from one cell to the next. It is not compared for column 0, where a new
  // row starts over at its own left edge.
  WORD right = 0;
  for (const Rec& cell : Only(records, kCell)) {
    const BYTE* r = cell.bytes.data();
    const WORD left = ReadWordLE(r, 4);
    if (r[3] != 0) {  // right after the previous cell of its row
      EXPECT_EQ(left, right);
    }
    right = ReadWordLE(r, 6);
    // The word at offset 8 is the cell's share of the width, in parts of 28800. A share of 14400
    // must give 14400 * 8640 / 28800 = 4320.
    EXPECT_EQ(right - left, ReadWordLE(r, 8) * 8640 / 28800);
  }
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  // A second item on the same note reads what Save stored, not the state of the first item.
  TolvaRTItem* again = Connect(id);
  EXPECT_EQ(Get(again, "Table 1", "TableFitToWindow"), "TRUE");
  ASSERT_TRUE(Chunk(again, "Table 1")->SetPropertyNumber("TableFitToWindow", 0));
  EXPECT_EQ(ReadDwordLE(Only(NoteRecords(again), kPreTable)[0].bytes.data(), 4) & 0x41, 0u);
  EXPECT_EQ(Get(again, "Table 1", "TableFitToWindow"), "FALSE");
}

TEST_F(TableProps, CellColorPaletteAndRgb) {
  NOTEID id = Table(2, 2);
  TolvaRTItem* item = Connect(id);
  // No background: the palette's entry 1.
  EXPECT_EQ(Get(item, "Table 1; Row 1; Column 1", "CellColor"), "#ffffff");
  // RGB over the whole table: one colour record closing each cell, applied twice.
  for (int i = 0; i < 2; ++i) {
    // The second round must replace the colour records of the first. If it added to them, the
    // layout would show two k after a cell.
    ASSERT_TRUE(Chunk(item, "Table 1")->SetCellColor("#123456"));
    EXPECT_EQ(Layout(NoteRecords(item)), "CkCkCkCkE");
  }
  // Checks the cell records themselves: the colour record alone is not enough, each cell also
  // needs its flag bit set and its word at offset 16 at zero.
  for (const Rec& cell : Only(NoteRecords(item), kCell)) {
    EXPECT_EQ(cell.bytes[11] & 1, 1);
    EXPECT_EQ(ReadWordLE(cell.bytes.data(), 16), 0);
  }
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  EXPECT_EQ(Get(again, "Table 1; Row 2; Column 2", "CellColor"), "#123456");
  // A palette colour (set as the property) drops the colour records.
  ASSERT_TRUE(Chunk(again, "Table 1")->SetPropertyText("CellColor", "Red", 0));
  // The k letters are gone while the four cells stay, so the palette colour must be held without a
  // colour record.
  EXPECT_EQ(Layout(NoteRecords(again)), "CCCCE");
  EXPECT_EQ(Get(again, "Table 1; Row 2; Column 1", "CellColor"), "#ff0000");
  // One cell: one colour record at its end; its neighbours keep theirs.
  ASSERT_TRUE(Chunk(again, "Table 1; Row 1; Column 2")->SetCellColor("RGB(1,2,3)"));
  // The only k follows the second C, which is row 1, column 2. The three other cells stay without
  // a record and still answer the palette colour.
  EXPECT_EQ(Layout(NoteRecords(again)), "CCkCCE");
  // Each decimal part becomes two hex digits, so 1, 2, 3 reads as 010203 with its leading zeros.
  EXPECT_EQ(Get(again, "Table 1; Row 1; Column 2", "CellColor"), "#010203");
  EXPECT_EQ(Get(again, "Table 1; Row 2; Column 1", "CellColor"), "#ff0000");
  ExpectSound(again);
  // A colour that does not parse does nothing.
  const auto before = NoteValues(again);
  EXPECT_FALSE(Chunk(again, "Table 1")->SetCellColor("no such colour"));
  // Compares the stored values whole, so a change outside the colour records would show as well.
  EXPECT_EQ(NoteValues(again), before);
}

TEST_F(TableProps, RowLabelsOnEveryRow) {
  NOTEID id = Table(2, 2);
  TolvaRTItem* item = Connect(id);
  // A table without labels answers an empty text.
  EXPECT_EQ(Get(item, "Table 1", "RowLabel"), "");
  ASSERT_TRUE(Chunk(item, "Table 1")->SetPropertyText("RowLabel", "Tab", 0));
  EXPECT_EQ(Layout(NoteRecords(item)), "CLCCLCE");  // after each row's first cell
  // One row relabelled in place; a label cut at 127 characters.
  const std::string longLabel(200, 'z');
  ASSERT_TRUE(Chunk(item, "Table 1; Row 2")->SetPropertyText("RowLabel", longLabel.c_str(), 0));
  auto labels = Only(NoteRecords(item), kLabel);
  // Still one label per row: the second call rewrote the label of row 2. A third record here would
  // mean it had been added beside the old one.
  ASSERT_EQ(labels.size(), 2u);
  // This is the label of row 1, which holds just "Tab", so the record's size does not follow the
  // length of its text.
  EXPECT_EQ(labels[0].bytes.size(), 140u);
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  EXPECT_EQ(Get(again, "Table 1; Row 1", "RowLabel"), "Tab");
  // Of the 200 letters given, 127 come back, and row 1 keeps its own label.
  EXPECT_EQ(Get(again, "Table 1; Row 2", "RowLabel"), std::string(127, 'z'));

  // A one-column table: each row's label before the next row and before the table end.
  TolvaRTItem* single = Connect(Table(2, 1));
  ASSERT_TRUE(Chunk(single, "Table 1")->SetPropertyText("RowLabel", "R", 0));
  EXPECT_EQ(Layout(NoteRecords(single)), "CLCLE");
  ExpectSound(single);
  // A chunk that is no table gets no label.
  const auto before = NoteValues(single);
  // The call answers true even though it writes nothing, so the proof lies in the unchanged layout
  // and values below.
  ASSERT_TRUE(Chunk(single, "Paragraph 1")->SetPropertyText("RowLabel", "R", 0));
  EXPECT_EQ(Layout(NoteRecords(single)), "CLCLE");
  EXPECT_EQ(NoteValues(single), before);
}

TEST_F(TableProps, ChangeTableAndItsDescription) {
  NOTEID id = Table(2, 2);
  TolvaRTItem* item = Connect(id);
  auto table = Chunk(item, "Table 1");
  // A row timer is added before the table end, then changed in place.
  ASSERT_EQ(table->ChangeTable("RowDisplay=Animated RowCycleMilliseconds=1500", 100), 0);
  // The length 100 passed above is longer than the text, so it acts as an upper limit and the text
  // ends at its terminator.
  auto timers = Only(NoteRecords(item), kTimer);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(ReadDwordLE(timers[0].bytes.data(), 2), 1500u);
  // Names the timer alone. The display kind set by the first call must survive, which the
  // description read after Save confirms with RowDisplay=ANIMATED.
  ASSERT_EQ(table->ChangeTable("RowCycleMilliseconds=700", 100), 0);
  timers = Only(NoteRecords(item), kTimer);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(ReadDwordLE(timers[0].bytes.data(), 2), 700u);
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);

  TolvaRTItem* again = Connect(id);
  auto chunk = Chunk(again, "Table 1");
  const std::string all = chunk->GetTableProperties(29, 0, nullptr);
  EXPECT_NE(all.find("RowDisplay=ANIMATED"), std::string::npos) << all;
  // The blank after the number is part of the search, so a value such as 7000 would not match.
  EXPECT_NE(all.find("RowCycleMilliseconds=700 "), std::string::npos) << all;
  EXPECT_NE(all.find("TableWidth=FIXED "), std::string::npos) << all;
  // Asked by name, this form still answers Name=value with a trailing blank, while Get answers the
  // bare value.
  EXPECT_EQ(std::string(chunk->GetTableProperties("TableWidth")), "TableWidth=FIXED ");
  EXPECT_EQ(Get(again, "Table 1", "RowCycleMilliseconds"), "700");
  EXPECT_EQ(Get(again, "Table 1", "TableFit"), "FIXED");
  // Only the given length of the text is applied.
  ASSERT_EQ(chunk->ChangeTable("TableWidth=FIT_TO_WINDOW", 14), 0);
  // Fourteen characters of the text above are "TableWidth=FIT", and that shorter value selects the
  // fit with margins. Had the whole text been read, the answer would be another one.
  EXPECT_EQ(Get(again, "Table 1", "TableFit"), "FIT_WITH_MARGINS");
  // A null text with a nonzero length is accepted and answers 0.
  EXPECT_EQ(chunk->ChangeTable(nullptr, 5), 0);
}

TEST_F(TableProps, ChangeTableChangesEveryTableAndDescribesTheFirst) {
  NOTEID id = Table(1, 1);
  TolvaRTItem* item = Connect(id);
  const char* texts[] = {"Text='z'"};
  ASSERT_EQ(Chunk(item, "Everything")->AppendTable(1, 1, 0, nullptr, texts, 1), 0);
  // Defined after the second table was appended, so that the chunk spans both tables.
  auto everything = Chunk(item, "Everything");
  ASSERT_EQ(everything->ChangeTable("TableColorStyle=Alternating_Rows", 100), 0);
  for (const Rec& begin : Only(NoteRecords(item), kTableBegin))
    EXPECT_TRUE(ReadWordLE(begin.bytes.data(), 12) & 0x800);
  // Makes the two tables differ. While both had the same style, the next answer could not tell
  // which table had been described.
  ASSERT_EQ(Chunk(item, "Table 2")->ChangeTable("TableColorStyle=Solid", 100), 0);
  EXPECT_EQ(std::string(everything->GetTableProperties(6, 1, nullptr)), "Alternating_Rows");
  EXPECT_EQ(std::string(Chunk(item, "Table 2")->GetTableProperties(6, 1, nullptr)), "Solid");
  ExpectSound(item);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

class TargetProps : public TableProps {};

TEST_F(TargetProps, TableAndUrlLinkDescribed) {
  // The colour style is given at creation so that the description has a value to show that the
  // default table does not ask for.
  TolvaRTItem* item = Connect(Table(2, 2, "RowDisplay=BASIC TableColorStyle=Alternating_Rows"));
  auto table = Chunk(item, "Table 1");
  const std::string all = table->GetTargetProperties("Table", "");
  EXPECT_NE(all.find("TableWidth=FIXED "), std::string::npos) << all;
  EXPECT_NE(all.find("TableColorStyle=Alternating_Rows "), std::string::npos) << all;
  // Property names match without regard to case, and a single property comes back as its bare
  // value without name or blank.
  EXPECT_EQ(std::string(table->GetTargetProperties("Table", "tablecolorstyle")), "Alternating_Rows");
  // The kind is accepted although it only begins with "Table"; a kind that is not known, as in the
  // next line, answers an empty text.
  EXPECT_EQ(std::string(table->GetTargetProperties("Tablexyz", "TableWidth")), "FIXED");
  EXPECT_EQ(std::string(table->GetTargetProperties("Nothing", "")), "");

  // A URL link with a target frame answers it; one without answers nothing.
  CdRecord target(0xFFF2);
  // The word at offset 4 is the length of the text that follows: 6 for "_blank", just as the link
  // test below stores 4 for "_top".
  target.SizeTo(12).SetWord(4, 6).AddText("_blank", true);
  TolvaRTItem* links = Connect(AddBody(
      {CdPabDefinition(1, 82), CdPabReference(1), CdHotspotBegin(11, 0x1000, "http://a/", 0xFFAD),
       target, CdText("one"), CdHotspotEnd(174), CdText(" "),
       CdHotspotBegin(11, 0x1000, "http://b/", 0xFFAD), CdText("two"), CdHotspotEnd(174)}));
  const auto before = NoteValues(links);
  EXPECT_EQ(std::string(Chunk(links, "URLLink 1")->GetTargetProperties("URLLink", "")),
            "Target=_blank");
  EXPECT_EQ(std::string(Chunk(links, "URLLink 1")->GetTargetProperties("URLLink", "Target")),
            "_blank");
  EXPECT_EQ(std::string(Chunk(links, "URLLink 2")->GetTargetProperties("URLLink", "")), "");
  // Describing a target is a pure read and must leave the note's values as they were.
  EXPECT_EQ(NoteValues(links), before);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// Fixture for writing target properties. Sigs shows where records were put or that none was added,
// and ReadInNewProcess shows that the saved note carries the value without help from this
// process's session.
class SetTargets : public TableProps {
 protected:
  // Reads a target property of the saved note in a new process.
  std::string ReadInNewProcess(NOTEID id, const std::string& definition, const std::string& kind,
                               const std::string& name) {
    // The note must be saved before this call, since the child opens it from the database. The
    // file is reused: each child truncates it and writes its own answer.
    const std::string out = folder_.data() + "/target.txt";
    // These names must match the ones TargetChildMain reads, and all six are needed. An empty name
    // is still passed as a set variable, and asks for the whole description.
    EXPECT_EQ(RunSelf({"TOLVA_TARGET_CHILD_INI=" + folder_.ini(),
                       "TOLVA_TARGET_CHILD_NOTE=" + std::to_string(id),
                       "TOLVA_TARGET_CHILD_DEF=" + definition, "TOLVA_TARGET_CHILD_KIND=" + kind,
                       "TOLVA_TARGET_CHILD_NAME=" + name, "TOLVA_TARGET_CHILD_OUT=" + out}),
              0);
    return ReadFile(out);
  }
  static std::string Sigs(TolvaRTItem* item) {
    std::string out;
    char text[16];
    for (const Rec& r : NoteRecords(item)) {
      // Signatures are printed as upper-case hex without a prefix, so 129 reads as 81 and 0xFF85
      // as FF85. The longest piece, a blank, four digits and the terminator, takes 6 of the 16
      // bytes.
      std::snprintf(text, sizeof text, "%s%X", out.empty() ? "" : " ", r.signature);
      out += text;
    }
    return out;
  }
  // Signature 221 shows as DD in Sigs and its closing partner 222 as DE. Both carry the bracketed
  // record's signature at offset 4, so a pair must be built with the same argument.
  static CdRecord Begin(WORD bracketed) { return CdFixedRecord(221).SetWord(4, bracketed); }
  static CdRecord End(WORD bracketed) { return CdFixedRecord(222).SetWord(4, bracketed); }
};

TEST_F(SetTargets, GraphicAttributesAddedOrChanged) {
  // A graphic without a bracket gets one, with the new alternate text inside it.
  NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                       CdFixedRecord(153), CdText("b")});
  TolvaRTItem* item = Connect(id);
  ASSERT_EQ(Chunk(item, "Graphic 1")->SetTargetProperties("Graphic", "AltText='A'"), 0);
  // The graphic is 99. The new bracket DD and DE closes around it, and the alternate text FFCA
  // sits after the graphic but before DE; the text on either side stays outside.
  EXPECT_EQ(Sigs(item), "FF82 83 FF85 DD 99 FFCA DE FF85");
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  EXPECT_EQ(std::string(Chunk(again, "Graphic 1")->GetTargetProperties("Graphic", "AltText")), "A");
  EXPECT_EQ(ReadInNewProcess(id, "Graphic 1", "Graphic", "AltText"), "A");
  // The record kept its place and took the new text; a caption added, then changed in place.
  auto graphic = Chunk(again, "Graphic 1");
  ASSERT_EQ(graphic->SetTargetProperties("Graphic", "AltText='Longer' Caption='one' CaptionPosition=Center"), 0);
  // One FFCA remains, so the longer text replaced the old one, and the caption FF76 went in behind
  // it, still inside the bracket.
  EXPECT_EQ(Sigs(again), "FF82 83 FF85 DD 99 FFCA FF76 DE FF85");
  const std::string all = graphic->GetTargetProperties("Graphic", "");
  EXPECT_NE(all.find("Longer"), std::string::npos) << all;
  EXPECT_NE(all.find("one"), std::string::npos) << all;
  ASSERT_EQ(graphic->SetTargetProperties("Graphic", "Caption='two' GraphicHTMLClass=pic"), 0);
  auto captions = Only(NoteRecords(again), 0xFF76);
  ASSERT_EQ(captions.size(), 1u);
  // The second call gave a caption without a position, so changing the text must not reset this
  // byte.
  EXPECT_EQ(captions[0].bytes[6], 1);  // the position set before stays
  EXPECT_EQ(std::string(graphic->GetTargetProperties("Graphic", "GraphicHTMLClass")), "pic");
  ExpectSound(again);
}

// A section lacks the attribute records asked for: they go in before the hotspot end that
// closes it (not before the end of a link inside it); applied again, none is added.
TEST_F(SetTargets, SectionAttributesWrittenBeforeItsEnd) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                       CdParagraph(), CdText("b ("),
                                       CdHotspotBegin(11, 0x1000, "http://a/", 0xFFAD), CdText("link"),
                                       CdHotspotEnd(174), CdText(")"), CdParagraph(), CdText("c")}));
  ASSERT_EQ(Chunk(item, "Paragraph 2")->MakeSection("Title", nullptr, nullptr), 0);
  const char* props = "AltText='About b' Caption='b, in short' BorderStyle=Solid";
  ASSERT_EQ(Chunk(item, "Section 1")->SetTargetProperties("Section", props), 0);
  const std::string sigs = Sigs(item);
  // The first AE ends the link, and the FF85 after it is the closing parenthesis. The three new
  // records follow, then the section's own AE and the end of its bracket.
  EXPECT_NE(sigs.find("FFAD FF85 AE FF85 FFCA FF76 FFFC AE DE"), std::string::npos) << sigs;
  const auto alt = Only(NoteRecords(item), 0xFFCA);
  ASSERT_EQ(alt.size(), 1u);
  EXPECT_EQ(std::string(alt[0].bytes.begin() + 12, alt[0].bytes.end()), "About b");
  ExpectSound(item);
  ASSERT_EQ(Chunk(item, "Section 1")->SetTargetProperties("Section", props), 0);
  EXPECT_EQ(Sigs(item), sigs);
}

TEST_F(SetTargets, ParagraphBordersAndRules) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                       CdParagraph(), CdPabReference(1), CdText("b")}));
  ASSERT_EQ(Chunk(item, "Paragraph *")->SetTargetProperties("Paragraph", "BorderStyle=Single"), 0);
  // Both paragraphs refer to the same definition, yet each gets a border record of its own.
  EXPECT_EQ(Only(NoteRecords(item), 0xFFFC).size(), 2u);
  // Applied again: the borders are changed, none added.
  ASSERT_EQ(Chunk(item, "Paragraph *")->SetTargetProperties("Paragraph", "BorderStyle=Double"), 0);
  EXPECT_EQ(Only(NoteRecords(item), 0xFFFC).size(), 2u);
  ExpectSound(item);

  CdRecord rule = CdFixedRecord(0xFFC9);
  NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"), rule, CdText("b")});
  TolvaRTItem* rules = Connect(id);
  ASSERT_EQ(Chunk(rules, "HR 1")->SetTargetProperties("HR", "FitToWindow=Yes No3DShadow=Yes"), 0);
  ExpectSound(rules);
  ASSERT_EQ(rules->Save(), 0);
  const std::string described = Connect(id)->DefineChunk("HR 1")->GetTargetProperties("HR", "");
  // The values were given bare but are described in quotes.
  EXPECT_NE(described.find("FitToWindow='Yes'"), std::string::npos) << described;
  EXPECT_NE(described.find("No3DShadow='Yes'"), std::string::npos) << described;
  // The empty name asks for the full description, so the two processes must agree on the whole
  // text and not just on one attribute.
  EXPECT_EQ(ReadInNewProcess(id, "HR 1", "HR", ""), described);
}

TEST_F(SetTargets, UrlLinkTargetsAndAttributes) {
  CdRecord target(0xFFF2);
  target.SizeTo(12).SetWord(4, 4).AddText("_top", true);
  NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1),
                       CdHotspotBegin(11, 0x1000, "http://a/", 0xFFAD), CdText("one"),
                       CdHotspotEnd(174), CdText(" "),
                       CdHotspotBegin(11, 0x1000, "http://b/", 0xFFAD), target, CdText("two"),
                       CdHotspotEnd(174)});
  TolvaRTItem* item = Connect(id);
  ASSERT_EQ(Chunk(item, "URLLink *")->SetTargetProperties("URLLink", "Target=_blank Class=x"), 0);
  // One link began without a target record and the other with one, yet both end up alike: the
  // target FFF2 right after the link's begin, the attributes FF7A right before its end AE.
  EXPECT_EQ(Sigs(item), "FF82 83 FFAD FFF2 FF85 FF7A AE FF85 FFAD FFF2 FF85 FF7A AE FF85");
  ExpectSound(item);
  // Applied again: rewritten, none added.
  ASSERT_EQ(Chunk(item, "URLLink *")->SetTargetProperties("URLLink", "Target=frame2 Class=y"), 0);
  EXPECT_EQ(Sigs(item), "FF82 83 FFAD FFF2 FF85 FF7A AE FF85 FFAD FFF2 FF85 FF7A AE FF85");
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  // The second link first held "_top" and then "_blank"; reading "frame2" shows that the record's
  // text was really replaced both times.
  EXPECT_EQ(std::string(Chunk(again, "URLLink 2")->GetTargetProperties("URLLink", "Target")), "frame2");
  EXPECT_EQ(std::string(Chunk(again, "URLLink 1")->GetTargetProperties("URLLink", "Target")), "frame2");
}

TEST_F(SetTargets, LayerPositionAndScheme) {
  NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"), Begin(108),
                       CdFixedRecord(108), CdFixedRecord(107).SetByte(2, 1), CdFixedRecord(106),
                       CdParagraph(), CdText("in"), End(108), CdText("b")});
  TolvaRTItem* item = Connect(id);
  auto layer = Chunk(item, "Layer 1");
  ASSERT_EQ(layer->SetTargetProperties("Layer", "ZIndex=7 Scheme=FIXED Top=2in LayerHTMLTitle=t"), 0);
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  auto reread = Chunk(again, "Layer 1");
  EXPECT_EQ(std::string(reread->GetTargetProperties("Layer", "ZIndex")), "7");
  // The scheme was given in upper case and is answered in lower case, so the stored form is a
  // recognised scheme and not the text as typed.
  EXPECT_EQ(std::string(reread->GetTargetProperties("Layer", "Scheme")), "fixed");
  EXPECT_EQ(std::string(reread->GetTargetProperties("Layer", "LayerHTMLTitle")), "t");
  EXPECT_EQ(ReadInNewProcess(id, "Layer 1", "Layer", "ZIndex"), "7");
  EXPECT_EQ(ReadInNewProcess(id, "Layer 1", "Layer", "Scheme"), "fixed");
  // An unknown scheme leaves the byte alone.
  ASSERT_EQ(reread->SetTargetProperties("Layer", "Scheme=other"), 0);
  // The call above still answers 0 for the unknown name, so only reading the scheme back shows
  // that it was ignored.
  EXPECT_EQ(std::string(reread->GetTargetProperties("Layer", "Scheme")), "fixed");
}

}  // namespace
}  // namespace engine_test
