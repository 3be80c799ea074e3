// Edits that keep the document whole: what an Insert form writes lands at the start of the
// chunk's own target (inside the cell it names, inside the paragraph it names), rows and
// columns removed leave a table numbered as it stands, a removal never cuts an element in
// two, and an edit that changes nothing leaves the item as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kBegin = 221, kEnd = 222;

CdRecord Begin(WORD type, WORD version = 0) {
  return CdRecord(kBegin).AddWord(version).AddWord(type);
}
CdRecord End(WORD type, WORD version = 0) { return CdRecord(kEnd).AddWord(version).AddWord(type); }

// The item's structure in one line: "/" a paragraph record, "[" a cell, "]" a table's end,
// "{" "(" "}" a nested table's begin, cell and end, "<" ">" a hotspot's begin and end, texts
// as they stand.
std::string Shape(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records) {
    switch (r.signature) {
      case 129: out += "/"; break;
      case 164: out += "["; break;
      case 165: out += "]"; break;
      case 207: out += "{"; break;
      case 208: out += "("; break;
      case 209: out += "}"; break;
      case 0xFFAD: case 0xFFA9: out += "<"; break;
      case 174: case 170: out += ">"; break;
      case 0xFF85: out.append(r.bytes.begin() + 8, r.bytes.end()); break;
      default: break;
    }
  }
  return out;
}

// Every top-level cell's row and column (from 1) as "r.c", and the pre-table record's counts.
std::string CellPlaces(const std::vector<Rec>& records) {
  std::string out;
  int depth = 0;
  for (const Rec& r : records) {
    if (r.signature == 0xFFFB && r.bytes.size() > 9)
      out += "pre " + std::to_string(r.bytes[8]) + "x" + std::to_string(r.bytes[9]) + ":";
    if (r.signature == 207) ++depth;
    if (r.signature == 209) --depth;
    if (r.signature == 164 && depth == 0)
      out += " " + std::to_string(r.bytes[2] + 1) + "." + std::to_string(r.bytes[3] + 1);
  }
  return out;
}

class Edits : public EngineTest {
 protected:
  // Two paragraphs, a table of two rows and two columns whose cells begin with a paragraph
  // (its pre-table record counts them), and a paragraph after it.
  TolvaRTItem* WithTable(int rows = 2) {
    std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1), CdText("A1"),
                                  CdParagraph(), CdText("B2"), CdParagraph(),
                                  Begin(0xFFFB, 1),
                                  CdFixedRecord(0xFFFB).SetByte(8, static_cast<BYTE>(rows)).SetByte(9, 2),
                                  End(0xFFFB, 1), CdTableBegin()};
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 2; ++c) {
        const std::string text = "T" + std::to_string(r * 2 + c + 1);
        for (const CdRecord& record :
             {CdTableCell(static_cast<BYTE>(r), static_cast<BYTE>(c)), CdParagraph(),
              CdPabReference(1), CdText(text.c_str())})
          body.push_back(record);
      }
    for (const CdRecord& record : {CdTableEnd(), CdParagraph(), CdText("C3")})
      body.push_back(record);
    return Connect(AddBody(body));
  }
  void ExpectWhole(TolvaRTItem* item, const std::string& what) {
    auto problems = CheckRecordStream(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << what << ": " << JoinProblems(problems);
  }
};

// What an Insert form writes goes inside the cell a cell chunk names (not at the end of the
// cell before it, nor before the table's first cell), and into the paragraph a paragraph
// chunk names (not at the end of the one before it); a table inserted at a cell is nested in
// it, and a paragraph inserted at a paragraph comes before it.
TEST_F(Edits, InsertedContentLandsAtTheStartOfTheChunksOwnTarget) {
  using Insert = WORD (*)(TolvaRTChunk*, TolvaRTItem*);
  const Insert text = [](TolvaRTChunk* c, TolvaRTItem*) { return c->InsertText("Qw", 2, nullptr); };
  const Insert copy = [](TolvaRTChunk* c, TolvaRTItem* item) {
    std::unique_ptr<TolvaRTChunk> other(item->DefineChunk("Text 1"));
    return c->InsertRTChunk(other.get(), 0);
  };
  const Insert table = [](TolvaRTChunk* c, TolvaRTItem*) {
    return c->InsertTable(1, 1, 0, "", nullptr, 0);
  };
  const Insert link = [](TolvaRTChunk* c, TolvaRTItem*) {
    return c->InsertLink("L", 0, "https://example.com/", nullptr, nullptr, nullptr, 0, nullptr,
                         0, nullptr, 0);
  };
  const Insert paragraph = [](TolvaRTChunk* c, TolvaRTItem*) {
    c->InsertParagraph("", nullptr, nullptr, 0);  // answers whether it wrote
    return c->Status;
  };
  struct Case {
    const char* definition;
    Insert insert;
    const char* shape;
  } cases[] = {
      {"Table 1; Row 1; Column 2", text, "A1/B2/[/T1[/QwT2[/T3[/T4]/C3"},
      {"Table 1; Row 1; Column 1", text, "A1/B2/[/QwT1[/T2[/T3[/T4]/C3"},
      {"Table 1; Row 2; Column 1", link, "A1/B2/[/T1[/T2[/<L>T3[/T4]/C3"},
      {"Table 1; Row 1; Column 1", copy, "A1/B2/[A1/T1[/T2[/T3[/T4]/C3"},
      {"Table 1; Row 1; Column 2", table, "A1/B2/[/T1[/{(/}//T2[/T3[/T4]/C3"},
      {"Table 1; Row 1; Column 1", paragraph, "A1/B2/[//T1[/T2[/T3[/T4]/C3"},
      {"Paragraph 2", text, "A1/QwB2/[/T1[/T2[/T3[/T4]/C3"},
      {"Paragraph 1", text, "QwA1/B2/[/T1[/T2[/T3[/T4]/C3"},
      {"Paragraph 2", paragraph, "A1//B2/[/T1[/T2[/T3[/T4]/C3"},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = WithTable();
    auto chunk = Chunk(item, c.definition);
    ASSERT_EQ(c.insert(chunk.get(), item), 0) << c.definition;
    EXPECT_EQ(Shape(NoteRecords(item)), c.shape) << c.definition;
    ExpectWhole(item, c.definition);
  }
}

// Removal keeps the document whole: whole rows go and the table is numbered again (its
// pre-table record counts what is left; the only row's removal takes the table), a cell keeps
// its cell record and loses its content, what began before the chunk keeps its end, and a
// chunk that begins a table must end with it.
TEST_F(Edits, RemovalLeavesTheTableNumberedAsItStands) {
  struct Case {
    const char* definition;
    int rows;
    const char* shape;   // null: refused
    const char* places;
  } cases[] = {
      {"Table 1; Row 1", 2, "A1/B2/[/T3[/T4]/C3", "pre 1x2: 1.1 1.2"},
      {"Table 1; Row 2", 2, "A1/B2/[/T1[/T2]/C3", "pre 1x2: 1.1 1.2"},
      {"Table 1; Row 1", 1, "A1/B2//C3", ""},
      {"Table 1; Row 1; Column 1", 2, "A1/B2/[[/T2[/T3[/T4]/C3", "pre 2x2: 1.1 1.2 2.1 2.2"},
      {"Table 1; Column 1", 2, "A1/B2/[[/T2[/T3[/T4]/C3", "pre 2x2: 1.1 1.2 2.1 2.2"},
      {"After Paragraph 4", 2, "A1/B2/[/T1[[[]", "pre 2x2: 1.1 1.2 2.1 2.2"},
      {"Before Paragraph 5", 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = WithTable(c.rows);
    const auto before = NoteValues(item);
    auto chunk = Chunk(item, c.definition);
    nrt_test::CaptureMessages();
    const WORD st = chunk->Remove();
    if (!c.shape) {
      EXPECT_EQ(st, ERR_STRUCTURE) << c.definition;
      EXPECT_EQ(NoteValues(item), before) << c.definition;
      const auto messages = nrt_test::Messages();
      ASSERT_FALSE(messages.empty()) << c.definition;
      EXPECT_NE(messages.back().find("the chunk begins a table and ends inside it"),
                std::string::npos)
          << messages.back();
      continue;
    }
    ASSERT_EQ(st, 0) << c.definition;
    const auto records = NoteRecords(item);
    EXPECT_EQ(Shape(records), c.shape) << c.definition;
    EXPECT_EQ(CellPlaces(records), c.places) << c.definition;
    ExpectWhole(item, c.definition);
  }
  // The rows left answer by their new numbers, and a row appended copies one of them.
  TolvaRTItem* item = WithTable();
  ASSERT_EQ(Chunk(item, "Table 1; Row 1")->Remove(), 0);
  char text[64] = "";
  Chunk(item, "Table 1; Row 1")->GetTextValue(nullptr, text, sizeof text, 1, nullptr);
  EXPECT_STREQ(text, "T3T4");
  EXPECT_EQ(Chunk(item, "Table 1")->GetCount("Row"), 1);
  const char* cells[] = {"X", "Y"};
  ASSERT_EQ(Chunk(item, "Table 1")->AppendRow(0, 0, cells, 2), 0);
  EXPECT_EQ(CellPlaces(NoteRecords(item)), "pre 2x2: 1.1 1.2 2.1 2.2");
  ExpectWhole(item, "a row appended");
}

// A table of three rows and two columns whose first column's cells of rows 2 and 3 are merged
// (as the HTML import writes rowspan: the upper cell covered, flag 0x08, the lower one holding
// the text "M" and spanning two rows); the other cells hold "T<row><column>".
std::vector<CdRecord> MergedDownTable() {
  std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1), CdText("A1"), CdParagraph(),
                                Begin(0xFFFB, 1), CdFixedRecord(0xFFFB).SetByte(8, 3).SetByte(9, 2),
                                End(0xFFFB, 1), CdTableBegin()};
  for (BYTE r = 0; r < 3; ++r)
    for (BYTE c = 0; c < 2; ++c) {
      CdRecord cell = CdTableCell(r, c, r == 2 && c == 0 ? 2 : 1);
      if (r == 1 && c == 0) cell.SetByte(11, 0x08);
      const std::string text = r == 1 && c == 0 ? "" : r == 2 && c == 0 ? "M" : "T" + std::to_string(r + 1) + std::to_string(c + 1);
      for (const CdRecord& record : {cell, CdParagraph(), CdPabReference(1), CdText(text)}) body.push_back(record);
    }
  for (const CdRecord& record : {CdTableEnd(), CdParagraph(), CdText("C3")}) body.push_back(record);
  return body;
}

// Each top-level cell's row span (from its record), in order.
std::string RowSpans(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records)
    if (r.signature == 164 && r.bytes.size() > 14) out += std::to_string(r.bytes[14]);
  return out;
}

// A row removed beside a cell merged down keeps the merged cell's words: removing the covered
// cell's row shrinks the merged cell's span, removing all its rows takes it whole, and removing
// the row that holds it while a row it covers stays is refused with a reason, nothing changed.
TEST_F(Edits, RowsRemovedBesideACellMergedDown) {
  struct Case {
    const char* definition;
    const char* shape;  // null: refused
    const char* spans;
  } cases[] = {
      {"Table 1; Row 1", "A1/[/[/T22[/M[/T32]/C3", "1121"},
      {"Table 1; Row 2", "A1/[/T11[/T12[/M[/T32]/C3", "1111"},
      {"Table 1; Row 2-3", "A1/[/T11[/T12]/C3", "11"},
      {"Table 1; Row 3", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody(MergedDownTable()));
    const auto before = NoteValues(item);
    nrt_test::CaptureMessages();
    const WORD st = Chunk(item, c.definition)->Remove();
    if (!c.shape) {
      EXPECT_EQ(st, ERR_STRUCTURE) << c.definition;
      EXPECT_EQ(NoteValues(item), before) << c.definition;
      const auto messages = nrt_test::Messages();
      ASSERT_FALSE(messages.empty()) << c.definition;
      EXPECT_NE(messages.back().find("merged cell"), std::string::npos) << messages.back();
      continue;
    }
    ASSERT_EQ(st, 0) << c.definition;
    const auto records = NoteRecords(item);
    EXPECT_EQ(Shape(records), c.shape) << c.definition;
    EXPECT_EQ(RowSpans(records), c.spans) << c.definition;
    ExpectWhole(item, c.definition);
  }
}

// Rows a cell merged down spans sort as one row, keyed by the first: they move together, and
// the table keeps as many rows as it had.
TEST_F(Edits, RowsACellMergedDownSpansSortTogether) {
  TolvaRTItem* item = Connect(AddBody(MergedDownTable()));
  ASSERT_EQ(Chunk(item, "Table 1")->SortByRow(2, 0, 0, 1, nullptr), 0);
  const auto records = NoteRecords(item);
  EXPECT_EQ(Shape(records), "A1/[/[/T22[/M[/T32[/T11[/T12]/C3");
  EXPECT_EQ(RowSpans(records), "112111");
  EXPECT_EQ(CellPlaces(records), "pre 3x2: 1.1 1.2 2.1 2.2 3.1 3.2");
  ExpectWhole(item, "sorted");
}

// A row holding part of a cell merged over more rows is no template for a row copy: refused,
// with its reason, nothing changed; a row beside it copies.
TEST_F(Edits, ARowCopyOfPartOfACellMergedDownSaysWhy) {
  const char* cells[] = {"X", "Y"};
  for (const char* definition : {"Table 1; Row 2", "Table 1; Row 3"}) {
    TolvaRTItem* item = Connect(AddBody(MergedDownTable()));
    const auto before = NoteValues(item);
    nrt_test::CaptureMessages();
    EXPECT_NE(Chunk(item, definition)->AppendRow(0, 0, cells, 2), 0) << definition;
    EXPECT_EQ(NoteValues(item), before) << definition;
    const auto messages = nrt_test::Messages();
    ASSERT_FALSE(messages.empty()) << definition;
    EXPECT_NE(messages.back().find("holds part of a cell merged over more than one row"), std::string::npos)
        << messages.back();
  }
  TolvaRTItem* item = Connect(AddBody(MergedDownTable()));
  ASSERT_EQ(Chunk(item, "Table 1; Row 1")->AppendRow(0, 0, cells, 2), 0);
  EXPECT_EQ(CellPlaces(NoteRecords(item)), "pre 4x2: 1.1 1.2 2.1 2.2 3.1 3.2 4.1 4.2");
}

// A merge's rectangle is in rows and columns of the table: on a chunk of one of its cells it
// works on that table.
TEST_F(Edits, CellsMergeFromACellChunk) {
  TolvaRTItem* item = WithTable();
  auto cell = Chunk(item, "Table 1; Row 1; Column 1");
  ASSERT_TRUE(cell->MergeCells(1, 1, 1, 2)) << cell->Status;
  char merged[16] = "";
  cell->GetPropertyText("CellIsMerged", merged, sizeof merged);
  EXPECT_STREQ(merged, "TRUE");
  ExpectWhole(item, "merged");
}

// A section made over list items: its title bar is no list item (the list's bits are off in the
// title's definition), so the list ends before the section and begins again in it.
TEST_F(Edits, ASectionTitleOverListItemsIsNoListItem) {
  TolvaRTItem* item = Connect(AddBody(
      {CdPabDefinition(1, 82), CdPabReference(1), CdText("Intro"), CdParagraph(),
       CdPabDefinition(2, 82).SetWord(62, 0x0400), CdPabReference(2), CdText("One"),
       CdParagraph(), CdPabReference(2), CdText("Two"), CdParagraph(), CdPabReference(1),
       CdText("After")}));
  ASSERT_EQ(Chunk(item, "Paragraph 3")->MakeSection("S", nullptr, nullptr), 0);
  const auto records = NoteRecords(item);
  const Rec* title = nullptr;
  for (const Rec& r : records) {
    if (r.signature == 0xFFAD) break;
    if (r.signature == 0xFF82) title = &r;
  }
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(ReadWordLE(title->bytes.data(), 4), 3);  // a new definition
  EXPECT_EQ(ReadWordLE(title->bytes.data(), 62) & 0x1400, 0);
  EXPECT_EQ(ReadWordLE(title->bytes.data(), 68) & 0x3802, 0);
  EXPECT_EQ(Shape(records), "Intro/One/</Two>/After");
  ExpectWhole(item, "a section over a list item");
}

}  // namespace
}  // namespace engine_test
