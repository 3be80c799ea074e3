// The cell family: borders set and read, cells merged and split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kCell = 164;

class Cells : public EngineTest {
 protected:
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  static std::vector<Rec> CellRecords(const std::vector<Rec>& records) {
    std::vector<Rec> out;
    for (const Rec& r : records)
      if (r.signature == kCell) out.push_back(r);
    return out;
  }
  // A 2 x 2 table (cells a, b, c, d) inside a nested-free body, with a paragraph after it.
  TolvaRTItem* TwoByTwo() {
    TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("x")}));
    const char* columns[] = {"Text='a'", "Text='b'"};
    EXPECT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, 0, nullptr, columns, 2), 0);
    return item;
  }
};

TEST_F(Cells, BordersSetAndRead) {
  TolvaRTItem* item = TwoByTwo();
  auto cell = Chunk(item, "Table 1; Row 1; Column 1");
  const WORD old = ReadWordLE(CellRecords(NoteRecords(item))[0].bytes.data(), 12);
  cell->SetCellBorders("Double", nullptr, "None", nullptr);  // "2N0N"
  ASSERT_EQ(cell->Status, 0);
  auto cells = CellRecords(NoteRecords(item));
  ASSERT_EQ(cells.size(), 4u);
  const WORD widths = ReadWordLE(cells[0].bytes.data(), 12);
  EXPECT_EQ((widths >> 8) & 0xF, 2);  // top
  EXPECT_EQ((widths >> 12) & 0xF, (old >> 12) & 0xF);  // bottom left out: kept
  EXPECT_EQ(widths & 0xF, 0);                            // left none
  EXPECT_EQ((widths >> 4) & 0xF, (old >> 4) & 0xF);     // right left out: kept
  const BYTE styles = cells[0].bytes[10];
  EXPECT_EQ((styles >> 4) & 3, 2);  // top double
  EXPECT_EQ(styles & 3, 0);         // left none
  ExpectSound(item);
  // Read by style bits, or by widths when the cell says they are in use.
  EXPECT_EQ(std::string(cell->GetCellBorder("top")), "2");
  EXPECT_EQ(std::string(cell->GetCellBorder("x")), cell->GetCellBorder(nullptr));
}

TEST_F(Cells, MergeTwoByTwoThenSplit) {
  TolvaRTItem* item = TwoByTwo();
  auto table = Chunk(item, "Table 1");
  ASSERT_TRUE(table->MergeCells(1, 1, 2, 2));
  auto records = NoteRecords(item);
  auto cells = CellRecords(records);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].bytes[11] & 0x0C, 0x08);
  EXPECT_EQ(cells[1].bytes[11] & 0x0C, 0x08);
  EXPECT_EQ(cells[2].bytes[11] & 0x0C, 0x04);
  EXPECT_EQ(cells[3].bytes[11] & 0x0C, 0x00);
  EXPECT_EQ(cells[3].bytes[14], 2);
  EXPECT_EQ(cells[3].bytes[15], 2);
  ExpectSound(item);
  // A rectangle holding a merged cell, or whose last cell the chunk or the table lacks, is
  // refused with its reason, and the item stays as it is.
  const struct {
    const char* definition;
    WORD top, left, bottom, right;
    const char* reason;
  } refused[] = {
      {"Table 1", 2, 1, 2, 2, "the cell at row 2, column 1 is part of a merged cell already"},
      {"Table 1; Row 1", 1, 1, 2, 2, "the cell at row 1, column 1 is part of a merged cell already"},
      {"Table 1", 1, 1, 1, 3, "the cell at row 1, column 1 is part of a merged cell already"},
  };
  for (const auto& r : refused) {
    const auto before = NoteValues(item);
    nrt_test::CaptureMessages();
    auto chunk = Chunk(item, r.definition);
    EXPECT_FALSE(chunk->MergeCells(r.top, r.left, r.bottom, r.right)) << r.definition;
    EXPECT_EQ(chunk->Status, 257) << r.definition;
    EXPECT_EQ(NoteValues(item), before) << r.definition;
    const auto messages = nrt_test::Messages();
    ASSERT_FALSE(messages.empty()) << r.definition;
    EXPECT_NE(messages.back().find(r.reason), std::string::npos) << messages.back();
  }
  ASSERT_EQ(table->SplitCells(), 0);
  for (const Rec& r : CellRecords(NoteRecords(item))) {
    EXPECT_EQ(r.bytes[11] & 0x0C, 0);
    EXPECT_EQ(r.bytes[14], 1);
    EXPECT_EQ(r.bytes[15], 1);
  }
  ExpectSound(item);
}

// A merge the table cannot hold, in a table without merged cells, is refused with its reason:
// a rectangle past the table's last column or row.
TEST_F(Cells, AMergeRefusedSaysWhy) {
  const struct {
    const char* definition;
    WORD top, left, bottom, right;
    const char* reason;
  } cases[] = {
      {"Table 1", 1, 1, 1, 3, "the table holds no cell at row 1, column 3"},
      {"Table 1; Row 1; Column 1", 1, 1, 3, 2, "the table holds no cell at row 3, column 2"},
  };
  for (const auto& c : cases) {
    TolvaRTItem* item = TwoByTwo();
    const auto before = NoteValues(item);
    nrt_test::CaptureMessages();
    auto chunk = Chunk(item, c.definition);
    EXPECT_FALSE(chunk->MergeCells(c.top, c.left, c.bottom, c.right)) << c.definition;
    EXPECT_EQ(NoteValues(item), before) << c.definition;
    const auto messages = nrt_test::Messages();
    ASSERT_FALSE(messages.empty()) << c.definition;
    EXPECT_NE(messages.back().find(c.reason), std::string::npos) << messages.back();
  }
}

// A cell that a merge covers answers TargetRow and TargetColumn with the position of the cell
// whose span covers it, found after it in the table; a covered cell that no span reaches
// answers 0.
TEST_F(Cells, ACoveredCellAnswersTheSpanningCellsPosition) {
  auto answer = [&](TolvaRTItem* item, const char* definition, const char* property) {
    char buffer[64] = "";
    Chunk(item, definition)->GetPropertyText(property, buffer, sizeof buffer);
    return std::string(buffer);
  };
  TolvaRTItem* item = TwoByTwo();
  ASSERT_TRUE(Chunk(item, "Table 1")->MergeCells(1, 1, 2, 2));
  struct Case {
    const char* cell;
    const char* row;
    const char* column;
  } cases[] = {
      {"Table 1; Row 1; Column 1", "2", "2"},  // covered downwards: the span's own position
      {"Table 1; Row 1; Column 2", "2", "2"},
      {"Table 1; Row 2; Column 1", "2", "2"},  // covered across: its own row
      {"Table 1; Row 2; Column 2", "2", "2"},  // the spanning cell itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(item, c.cell, "TargetRow"), c.row) << c.cell;
    EXPECT_EQ(answer(item, c.cell, "TargetColumn"), c.column) << c.cell;
  }

  // The first cell is marked covered, but the only span after it has a row span of 0: its row
  // range is empty, so nothing covers the cell.
  CdRecord covered = CdTableCell(0, 0);
  covered.SetByte(11, 0x08);
  TolvaRTItem* lone = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("x"),
                                       CdParagraph(), CdTableBegin(), covered, CdText("a"),
                                       CdTableCell(0, 1, 0, 2), CdText("b"), CdTableEnd()}));
  EXPECT_EQ(answer(lone, "Table 1; Row 1; Column 1", "TargetRow"), "0");
  EXPECT_EQ(answer(lone, "Table 1; Row 1; Column 1", "TargetColumn"), "0");
  EXPECT_EQ(answer(lone, "Table 1; Row 1; Column 2", "TargetColumn"), "2");
}

}  // namespace
}  // namespace engine_test
