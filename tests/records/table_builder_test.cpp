// The table builder and its two parsers: the record sequence, cell borders, labels, widths,
// border images, new paragraph ids, nesting, and tables stored in a real item.
#include "builders_fixture.h"

#include <algorithm>
#include <cstring>

#include "engine/paragraph_actions.h"
#include "records/build_table.h"
#include "records/emitter.h"
#include "records/builder_support.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

// Captures what BuildTable emits under fixed settings: 64 columns of 1440 each, so the cell edges
// and paragraph margins expected below can be worked out by hand.
class TableBuilder : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    SetTableColumns(session.get(), 64, 1440);
    // These settings are globals that a test may change, so they are set before each test instead
    // of relying on the one before.
    TableFitToWindow = 0;
    TableHideWhen = 0;
  }
  void TearDown() override {
    // Undone before the base class tears down, while `session` is still there.
    SetTableColumns(session.get(), 0, 0);
    BuilderTest::TearDown();
  }
  STATUS Table(WORD columns, WORD rows, const char* props) {
    return Capture([=](ProcessingContext* c) { return BuildTable(columns, rows, c); }, props);
  }
  // The pointers lead into `captured` and are good only until the next capture replaces it. Call
  // this again after each Table().
  std::vector<const Rec*> All(WORD signature) const {
    std::vector<const Rec*> out;
    for (const Rec& r : captured)
      if (r.signature == signature) out.push_back(&r);
    return out;
  }
};

TEST_F(TableBuilder, ThreeByTwoWithoutPropertiesGivesTheBareSequence) {
  // An empty property string is no property string.
  ASSERT_EQ(Table(3, 2, ""), NOERROR);
  size_t emptyCount = captured.size();
  ASSERT_EQ(Table(3, 2, nullptr), NOERROR);
  EXPECT_EQ(captured.size(), emptyCount);
  // Comes to 33 records: 2 before the cells, 3 cells of 5 in the first row, 3 cells of 4 in the
  // second, and 4 after them. Only the first row defines paragraphs (0xFF82); the second row
  // refers to the same definitions through 131.
  Sigs expected = {129, 163};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      expected.push_back(164);
      expected.push_back(129);
      if (r == 0) expected.push_back(0xFF82);
      expected.push_back(131);
      expected.push_back(0xFF85);
    }
  for (WORD s : {165, 129, 131, 0xFF85}) expected.push_back(s);
  EXPECT_EQ(SignaturesOf(captured), expected);
  EXPECT_EQ(All(163)[0]->Word(12), 2);
  // Cells in order, edges from the column widths, first-row definitions inside the cells.
  auto cells = All(164);
  // With three columns, index 4 is row 1, column 1, both counted from 0.
  EXPECT_EQ(cells[4]->bytes[2], 1);
  EXPECT_EQ(cells[4]->bytes[3], 1);
  // The table starts at 1440 and each column is 1440 wide, so column 1 runs from 2880 to 4320. The
  // paragraph margins checked below lie 40 inside these edges, at 2920 and 4280.
  EXPECT_EQ(cells[4]->Word(4), 1440 + 1440);
  EXPECT_EQ(cells[4]->Word(6), 1440 + 2880);
  auto defs = All(0xFF82);
  EXPECT_EQ(defs[1]->Word(14), 1440 + 1440 + 40);
  EXPECT_EQ(defs[1]->Word(16), 1440 + 2880 - 40);
  // New ids pass the item's own (1) and follow one another.
  EXPECT_EQ(defs[0]->Word(4), 2);
  EXPECT_EQ(defs[2]->Word(4), 4);
  EXPECT_EQ(CapturedProblems(), "");
}

TEST_F(TableBuilder, CellBordersLabelsWidthsAndReplicaIds) {
  // Each side has two bits in `byte` and four in `widths`: S and 1 give 1, D gives 2, N gives 0,
  // and a single letter goes for all four sides. SDN1 puts D in the highest place and N in the
  // lowest, so the byte is 10 01 01 00, or 0x94, and the widths are 0x2110.
  struct Border {
    const char* value;
    BYTE byte;
    WORD widths;
  } borders[] = {{"SDN1", 0x94, 0x2110}, {"S", 0x55, 0x1111}, {"N", 0x00, 0x0000},
                 {"D", 0xAA, 0x2222}};
  for (const Border& b : borders) {
    std::string props = std::string("CellBorder=") + b.value;
    ASSERT_EQ(Table(1, 1, props.c_str()), NOERROR);
    EXPECT_EQ(All(164)[0]->bytes[10], b.byte) << b.value;
    EXPECT_EQ(All(164)[0]->Word(12), b.widths) << b.value;
  }

  std::string label(200, 'L');
  std::string cell = "TabLabel='" + label + "' RowHeight=0.5 Text=hello";
  // Only a raw pointer is stored, so `cell` has to live through the build. The entry is cleared
  // afterwards so that the tables built later in this test don't pick it up.
  session->globals->tableTexts[0] = cell.data();
  ASSERT_EQ(Table(1, 1, "RowDisplay=TABBED"), NOERROR);
  session->globals->tableTexts[0] = nullptr;
  const Rec* tab = All(0xFFE3)[0];
  // The field holds 128 bytes: the 200-character label is cut to 127 and the last byte is the
  // terminator.
  EXPECT_EQ(tab->Text(4, 128), label.substr(0, 127) + std::string(1, '\0'));
  EXPECT_EQ(tab->Word(138), 2);
  // Half an inch at 1440 units to the inch.
  EXPECT_EQ(All(226)[0]->Word(2), 720);
  EXPECT_EQ(All(0xFFFB)[0]->bytes[18], 4);
  EXPECT_EQ(CapturedProblems(), "");

  ASSERT_EQ(Table(2, 1, "TableWidth=FIT_TO_WINDOW"), NOERROR);
  // FIT_TO_WINDOW sets both bits of the mask 0x41, while FIT, checked further down, sets only the
  // lower one.
  EXPECT_EQ(All(0xFFFB)[0]->Dword(4) & 0x41u, 0x41u);
  EXPECT_EQ(All(163)[0]->Word(2), 1080);
  EXPECT_EQ(All(163)[0]->Word(12) & 1, 1);
  ASSERT_EQ(Table(2, 1, "TableWidth=FIT"), NOERROR);
  EXPECT_EQ(All(0xFFFB)[0]->Dword(4) & 0x41u, 0x01u);
  EXPECT_EQ(All(163)[0]->Word(2), 1440);

  // The replica id is one digit short of the 16 it needs, so both of its halves must be stored as
  // 0 and the table is still built.
  ASSERT_EQ(Table(1, 1, "BorderStyle=IMAGE BorderImage=edge.gif BorderReplica=0123456789ABCDE"),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured)[1], 221);
  const Rec* href = All(0xFF5B)[0];
  EXPECT_EQ(href->Dword(26), 0u);
  EXPECT_EQ(href->Dword(30), 0u);
  EXPECT_EQ(href->Text(34, 8), "edge.gif");
  EXPECT_EQ(CapturedProblems(), "");
}

TEST_F(TableBuilder, MarginsHideWhenAndIdsPastTheLimit) {
  // Four bytes are left in the session's return buffer to stand as the hide-when formula; they
  // must turn up at offset 14 of the 0xFFBB record.
  session->returnLength = 4;
  std::memcpy(session->returnBuffer, "abcd", 4);
  TableHideWhen = 1;
  captured.clear();
  ASSERT_EQ(Capture([](ProcessingContext* c) { return BuildTable(1, 1, c); }, "TableMarginLeft=0.5"),
            NOERROR);
  TableHideWhen = 0;
  session->returnLength = 0;
  Sigs all = SignaturesOf(captured);
  Sigs head(all.begin(), all.begin() + 6);
  EXPECT_EQ(head, (Sigs{129, 0xFF82, 0xFFBB, 131, 0xFFFB, 163}));
  const Rec* def = All(0xFF82)[0];
  EXPECT_EQ(def->Length(), 90u);
  EXPECT_EQ(def->Word(14), 720);
  EXPECT_EQ(def->Word(68), 0x8494);
  EXPECT_EQ(def->Word(62) & 0x800, 0x800);
  EXPECT_EQ(All(0xFFBB)[0]->Text(14, 4), "abcd");
  EXPECT_EQ(All(0xFFBB).size(), 2u);

  // A writer whose counter is at the top: the new ids would pass 65,535.
  captured.clear();
  EXPECT_EQ(Capture([](ProcessingContext* c) {
              // Only 65535 is still free, but three columns need three new ids.
              c->writer.pabCounter = 65534;
              return BuildTable(3, 1, c);
            }),
            ERR_NOT_FIT);
}

TEST_F(TableBuilder, ThePassParagraphChangeStylesItsParagraphs) {
  // Without a change: the definitions as the builder makes them.
  ASSERT_EQ(Table(2, 1, "TableMarginLeft=0.5"), NOERROR);
  // The ids are copied out as numbers because the second capture replaces the records they come
  // from.
  std::vector<WORD> ids;
  for (const Rec* def : All(0xFF82)) ids.push_back(def->Word(4));
  ASSERT_EQ(ids.size(), 3u);  // the table's own paragraph and one per column
  captured.clear();
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              // Prepared inside the capture because the change belongs to the context that
              // BuildTable then runs with.
              PrepareParagraphChange(c, item, "Justify=Center");
              return BuildTable(2, 1, c);
            },
                    "TableMarginLeft=0.5"),
            NOERROR);
  std::vector<WORD> changedIds;
  for (const Rec* def : All(0xFF82)) {
    changedIds.push_back(def->Word(4));
    EXPECT_EQ(def->Word(6), 3);  // centred
  }
  EXPECT_EQ(changedIds, ids);  // the ids stay the builder's
  EXPECT_EQ(All(0xFF82)[0]->Word(14), 720);  // the margin the table asked for
  EXPECT_EQ(CapturedProblems(), "");
}

TEST_F(TableBuilder, NestedTableEndsWithItsOwnSignatures) {
  // A table built inside the cell of another.
  ASSERT_EQ(Run([](ProcessingContext* c) {
              for (const tolva_test::CdRecord& r :
                   {tolva_test::CdParagraph(), tolva_test::CdTableBegin(), tolva_test::CdTableCell(0, 0)}) {
                Bytes b = r.Stored();
                if (STATUS st = EmitRecord(b.data(), r.signature(), WORD(r.length()), &c->writer)) return st;
              }
              if (STATUS st = BuildTable(1, 1, c)) return st;
              Bytes end = tolva_test::CdTableEnd().Stored();
              return EmitRecord(end.data(), 165, WORD(end.size()), &c->writer);
            }),
            NOERROR);
  Sigs added = AddedSignatures();
  for (WORD s : {207, 208, 209, 163, 164, 165})
    EXPECT_EQ(std::count(added.begin(), added.end(), s), 1) << s;
  ExpectSoundAndReloads();
}

TEST_F(TableBuilder, StoredTablesReadBackWhole) {
  std::string c0 = "Text='Cell A' CellColor=Red TextFont='Bold 12pt' VertAlign=Center CellHTML=1 CellHTMLID=c0";
  std::string c1 = "BackgroundImage=bg.gif Repeat=TILE RowName=row";
  session->globals->tableTexts[0] = c0.data();
  session->globals->tableTexts[1] = c1.data();
  STATUS st = Run([](ProcessingContext* c) { return BuildTable(2, 2, c); },
                  "BorderStyle=SOLID BorderThickness=2 TableName=T1 TabFont='Arial 9pt' "
                  "TabIndent=0.25 TabsEqual=Yes RowDisplay=ANIMATED Transition=ONCE "
                  "RowCycleMilliseconds=500 CellBorderStyle=Groove TableColorStyle=Alternating_Rows");
  // Cleared before the status is asserted: a failed ASSERT leaves the test at once, and the
  // globals would keep pointers into the two local strings.
  session->globals->tableTexts[0] = session->globals->tableTexts[1] = nullptr;
  ASSERT_EQ(st, NOERROR);
  ExpectSoundAndReloads();
  std::vector<WORD> added = AddedSignatures();
  EXPECT_EQ(added.front(), 129);
  // Checks only that each kind of record is present; that their order and nesting hold is left to
  // ExpectSoundAndReloads().
  for (WORD s : {0xFFFB, 0xFF5C, 0xFFFC, 0xFF7A, 0xFF5A, 0xFFEE, 0xFF7B, 211, 225})
    EXPECT_NE(std::find(added.begin(), added.end(), s), added.end()) << s;
}

}  // namespace
}  // namespace records_test
