// The table family's content actions: new tables at a chunk, rows copied into a table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kCell = 164, kTableBegin = 163, kTableEnd = 165, kPreTable = 0xFFFB;

class Tables : public EngineTest {
 protected:
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // Each top-level cell's (row, column) in order, and the texts after each cell, joined.
  static std::vector<std::pair<int, int>> Cells(const std::vector<Rec>& records) {
    std::vector<std::pair<int, int>> out;
    for (const Rec& r : records)
      if (r.signature == kCell) out.emplace_back(r.bytes[2], r.bytes[3]);
    return out;
  }
  static std::vector<std::string> CellTexts(const std::vector<Rec>& records) {
    std::vector<std::string> out;
    for (const Rec& r : records) {
      if (r.signature == kCell) out.emplace_back();
      if (r.signature == kTableEnd) out.emplace_back("|end");
      if (r.signature == 0xFF85 && r.bytes.size() > 8 && !out.empty())
        out.back().append(r.bytes.begin() + 8, r.bytes.end());
    }
    return out;
  }
  static int Count(const std::vector<Rec>& records, WORD signature) {
    int n = 0;
    for (const Rec& r : records) n += r.signature == signature;
    return n;
  }
  TolvaRTItem* TwoByThree() {
    TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("before")}));
    const char* columns[] = {"Text='a'", "Text='b' Width=2", "Text='c'"};
    EXPECT_EQ(Chunk(item, "Everything")->AppendTable(2, 3, 0, "BorderStyle=SOLID", columns, 3), 0);
    return item;
  }
};

TEST_F(Tables, AppendTableWritesEveryCell) {
  TolvaRTItem* item = TwoByThree();
  auto records = NoteRecords(item);
  EXPECT_EQ(Count(records, kTableBegin), 1);
  EXPECT_EQ(Count(records, kTableEnd), 1);
  EXPECT_EQ(Cells(records), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(CellTexts(records), (std::vector<std::string>{"a", "b", "c", "a", "b", "c", "|end"}));
  ExpectSound(item);
  EXPECT_EQ(Chunk(item, "Table 1")->GetCount("Row"), 2);
}

TEST_F(Tables, AppendTableLimitsAndTheInsertForm) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("text")}));
  auto before = NoteValues(item);
  auto whole = Chunk(item, "Everything");
  for (auto [rows, columns] : {std::pair<WORD, WORD>{0, 1}, {1, 0}, {256, 1}, {1, 65}}) {
    EXPECT_EQ(whole->AppendTable(rows, columns, 0, nullptr, nullptr, 0), 20017) << rows << "x" << columns;
    EXPECT_EQ(whole->ExtendedCode, 20017);
  }
  EXPECT_EQ(NoteValues(item), before);
  // A table inserted where the item begins follows an empty paragraph of its own.
  ASSERT_EQ(whole->InsertTable(1, 1, 0, nullptr, nullptr, 0), 0);
  auto records = NoteRecords(item);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].signature, 129);
  EXPECT_EQ(Count(records, kCell), 1);
  ExpectSound(item);
  // The largest table.
  ASSERT_EQ(whole->AppendTable(255, 64, 1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Count(NoteRecords(item), kCell), 1 + 255 * 64);
  ExpectSound(item);
}

// A column's Width= that reads as no number ("nan", an overflow) gives the column no width of
// its own: its cell keeps the width of a column without one and gets no width attribute.
TEST_F(Tables, ColumnWidthsThatReadAsNoNumberAreLeftOut) {
  struct Case {
    const char* column;
    const char* attribute;  // the width attribute the cell gets, "" none
    bool own;               // a width of its own
  } cases[] = {
      {"Text='x'", "", false},        {"Width=nan", "", false},       {"Width=nanpx", "", false},
      {"Width=nan%", "", false},      {"Width=-infpx", "", false},    {"Width=1e400px", "", false},
      {"Width=wide%", "", false},     {"Width=120px", "width='120'", true}, {"Width=1e2px", "width='100'", true},
      {"Width=50%", "width='50%'", true},
  };
  WORD plain = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("t")}));
    const char* columns[] = {k.column};
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(1, 1, 0, nullptr, columns, 1), 0);
    std::string all;
    WORD width = 0;
    for (const Rec& r : NoteRecords(item)) {
      all.append(r.bytes.begin(), r.bytes.end());
      if (r.signature == kCell) width = static_cast<WORD>(ReadWordLE(r.bytes.data(), 6) - ReadWordLE(r.bytes.data(), 4));
    }
    if (!plain) plain = width;
    EXPECT_EQ(width != plain, k.own) << width << " " << plain;
    if (*k.attribute) EXPECT_NE(all.find(k.attribute), std::string::npos);
    else EXPECT_EQ(all.find("width="), std::string::npos);
  }
}

// A cell's TextFont= becomes the item's text style: the cells after it, the table's closing
// run and text appended later are written in that font.
TEST_F(Tables, ACellsTextFontStaysInForceAfterTheTable) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("before")}));
  const char* columns[] = {"Text='a'", "Text='b' TextFont='Bold'", "Text='c'"};
  ASSERT_EQ(Chunk(item, "Everything")->AppendTable(1, 3, 0, nullptr, columns, 3), 0);
  ASSERT_EQ(Chunk(item, "Everything")->AppendText("later", 0, nullptr), 0);
  std::vector<std::pair<std::string, bool>> runs;
  for (const Rec& r : NoteRecords(item))
    if (r.signature == 0xFF85 && r.bytes.size() > 8)
      runs.emplace_back(std::string(r.bytes.begin() + 8, r.bytes.end()), (r.bytes[5] & 1) != 0);
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, bool>>{
                      {"before", false}, {"a", false}, {"b", true}, {"c", true}, {"later", true}}));
  ExpectSound(item);
}

// A paragraph appended after a table is a body paragraph: its definition starts from the one
// in force before the table, not from the last cell's (which sits at the cell's edge and
// carries the cell flags).
TEST_F(Tables, AParagraphAfterATableTakesTheBodysDefinition) {
  constexpr WORD kDef = 0xFF82, kCellFlags = 0x0084;  // the cell bits a body definition lacks
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82, 720, 0, 720), CdPabReference(1),
                                       CdText("Intro")}));
  ASSERT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, 0, nullptr, nullptr, 0), 0);
  ASSERT_EQ(Chunk(item, "Everything")->AppendParagraph("Justify=CENTER", nullptr, nullptr, 0), 1);
  ASSERT_EQ(Chunk(item, "Everything")->AppendText("After the table", 0, nullptr), 0);
  auto records = NoteRecords(item);
  ExpectSound(item);
  const Rec* last = nullptr;
  size_t lastAt = 0;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].signature == kDef) {
      last = &records[i];
      lastAt = i;
    }
  ASSERT_NE(last, nullptr);
  ASSERT_GT(lastAt, 0u);
  // The new definition is the last one, after the table.
  EXPECT_EQ(Count(std::vector<Rec>(records.begin() + lastAt, records.end()), kTableEnd), 0);
  const BYTE* d = last->bytes.data();
  EXPECT_EQ(ReadWordLE(d, 14), 720);  // left margin
  EXPECT_EQ(ReadWordLE(d, 16), 0);    // right margin
  EXPECT_EQ(ReadWordLE(d, 18), 720);  // first line
  EXPECT_EQ(ReadWordLE(d, 62) & kCellFlags, 0);
  EXPECT_EQ(ReadWordLE(d, 6), 3);     // centred
  std::string after;
  for (size_t i = lastAt; i < records.size(); ++i)
    if (records[i].signature == 0xFF85 && records[i].bytes.size() > 8)
      after.append(records[i].bytes.begin() + 8, records[i].bytes.end());
  EXPECT_EQ(after, "After the table");
}

// A pass that only copies a table on its way keeps the cells' paragraph definitions as they
// are stored; another item's table appended is held to its cells' edges.
TEST_F(Tables, CellDefinitionsPassUnchangedExceptWhenAnotherItemIsAppended) {
  auto body = [&] {
    return AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("before"), CdParagraph(),
                    CdTableBegin(), CdTableCell(0, 0, 1, 1, 2880, 5760), CdPabDefinition(2, 82, 0, 0, 0),
                    CdPabReference(2), CdText("cell"), CdTableEnd(), CdParagraph(), CdPabReference(1),
                    CdText("after")});
  };
  auto cellLeft = [](const std::vector<Rec>& records) {
    for (const Rec& r : records)
      if (r.signature == 0xFF82 && ReadWordLE(r.bytes.data(), 4) == 2) return int(ReadWordLE(r.bytes.data(), 14));
    return -1;
  };
  TolvaRTItem* item = Connect(body());
  ASSERT_EQ(Chunk(item, "Everything")->AppendText(" more", 0, nullptr), 0);
  EXPECT_EQ(cellLeft(NoteRecords(item)), 0);

  TolvaRTItem* target = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("x")}));
  TolvaRTItem* source = Connect(body());
  ASSERT_EQ(Chunk(target, "Everything")->AppendRTItem(source), 0);
  auto records = NoteRecords(target);
  bool clamped = false;
  for (const Rec& r : records)
    if (r.signature == 0xFF82 && ReadWordLE(r.bytes.data(), 14) >= 2880 &&
        (ReadWordLE(r.bytes.data(), 62) & 0x0184) == 0x0184)
      clamped = true;
  EXPECT_TRUE(clamped);
  ExpectSound(target);
}

TEST_F(Tables, AppendRowOnATableAndInsertRowOnARow) {
  TolvaRTItem* item = TwoByThree();
  const char* cells[] = {"x", "Text='y'", nullptr};
  ASSERT_EQ(Chunk(item, "Table 1")->AppendRow(0, 0, cells, 3), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Cells(records).size(), 9u);
  EXPECT_EQ(Cells(records)[6], std::make_pair(2, 0));
  EXPECT_EQ(CellTexts(records), (std::vector<std::string>{"a", "b", "c", "a", "b", "c", "x", "y", "", "|end"}));
  for (const Rec& r : records)
    if (r.signature == kPreTable) {
      EXPECT_EQ(r.bytes[8], 3);
    }
  ExpectSound(item);

  ASSERT_EQ(Chunk(item, "Table 1; Row 2")->InsertRow(0, 0, cells, 3), 0);
  records = NoteRecords(item);
  EXPECT_EQ(Cells(records).size(), 12u);
  for (size_t i = 0; i < Cells(records).size(); ++i)
    EXPECT_EQ(Cells(records)[i], std::make_pair(static_cast<int>(i / 3), static_cast<int>(i % 3))) << i;
  for (const Rec& r : records)
    if (r.signature == kPreTable) {
      EXPECT_EQ(r.bytes[8], 4);
    }
  EXPECT_EQ(CellTexts(records),
            (std::vector<std::string>{"a", "b", "c", "x", "y", "", "a", "b", "c", "x", "y", "", "|end"}));
  ExpectSound(item);
  // Neither a table nor a row: refused, nothing written.
  auto values = NoteValues(item);
  auto text = Chunk(item, "Text 1");
  EXPECT_EQ(text->AppendRow(0, 0, cells, 3), 20016);
  EXPECT_EQ(text->ExtendedCode, 20016);
  EXPECT_EQ(NoteValues(item), values);
  // A chunk that only names a table (found by the fuzzer: the row was copied outside it).
  auto before = Chunk(item, "Before Table 1");
  EXPECT_EQ(before->InsertRow(0, 1, cells, 3), 20016);
  EXPECT_EQ(before->ExtendedCode, 20016);
  EXPECT_EQ(NoteValues(item), values);
}

}  // namespace
}  // namespace engine_test
