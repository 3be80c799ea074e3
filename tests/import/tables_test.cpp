// Tables through AppendHTML: the skeleton of a whole table (grid, spans, widths, begin and
// cell records), each cell's content in its cell, cell formatting from HTML and CSS, the
// limits of a rich-text table, and our renderer's tabbed, caption and click tables read back.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "import/context.h"
#include "import/tables.h"
#include "import_fixture.h"
#include "page.h"

namespace import_test {
namespace {

struct CellRec {
  int row, column;
  WORD left, right, fraction;
  BYTE borderByte, flags;
  WORD widths;
  BYTE rowSpan, columnSpan;
  WORD colour;
  std::string text;  // the runs of the cell, "|" between them
  std::vector<WORD> extras;  // signatures between the cell record and its paragraph
};

struct TableRec {
  BYTE rows = 0, columns = 0, viewer = 0;
  DWORD preFlags = 0;
  WORD minHeight = 0;
  WORD left = 0, spacing = 0, padding = 0, flags = 0;
  std::vector<CellRec> cells;
};

// The tables of a record list at the outermost level, their cells with the text they hold
// (nested tables' text included).
std::vector<TableRec> Tables(const std::vector<Rec>& records) {
  std::vector<TableRec> out;
  int depth = 0;
  bool extrasOpen = false;
  for (const Rec& r : records) {
    const BYTE* b = r.bytes.data();
    switch (r.signature) {
      case SIG_CD_PRETABLEBEGIN:
        if (depth == 0) {
          out.emplace_back();
          out.back().rows = b[8];
          out.back().columns = b[9];
          out.back().viewer = b[18];
          out.back().preFlags = ReadDwordLE(b, 4);
          out.back().minHeight = ReadWordLE(b, 20);
        }
        break;
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_NESTEDTABLEBEGIN:
        if (depth++ == 0 && !out.empty()) {
          out.back().left = ReadWordLE(b, 2);
          out.back().spacing = ReadWordLE(b, 8);
          out.back().padding = ReadWordLE(b, 10);
          out.back().flags = ReadWordLE(b, 12);
        }
        break;
      case SIG_CD_TABLEEND:
      case SIG_CD_NESTEDTABLEEND:
        --depth;
        break;
      case SIG_CD_TABLECELL:
      case SIG_CD_NESTEDTABLECELL:
        if (depth == 1 && !out.empty()) {
          out.back().cells.push_back(CellRec{b[2], b[3], ReadWordLE(b, 4), ReadWordLE(b, 6), ReadWordLE(b, 8), b[10],
                                             b[11], ReadWordLE(b, 12), b[14], b[15], ReadWordLE(b, 16), "", {}});
          extrasOpen = true;
        }
        break;
      case SIG_CD_TEXT:
        if (depth >= 1 && !out.empty() && !out.back().cells.empty() && r.bytes.size() > 8) {
          std::string& t = out.back().cells.back().text;
          t += (t.empty() ? "" : "|") + std::string(r.bytes.begin() + 8, r.bytes.end());
        }
        break;
      default:
        break;
    }
    if (r.signature == SIG_CD_PARAGRAPH) extrasOpen = false;
    else if (extrasOpen && depth == 1 && r.signature != SIG_CD_TABLECELL)
      out.back().cells.back().extras.push_back(r.signature);
  }
  return out;
}

const CellRec* At(const TableRec& t, int row, int column) {
  for (const CellRec& c : t.cells)
    if (c.row == row && c.column == column) return &c;
  return nullptr;
}

class Tables_ : public ImportTest {
 protected:
  std::vector<TableRec> Import(const std::string& html, const std::string& options = "") {
    TolvaRTItem* item = EmptyBody();
    EXPECT_EQ(ImportHtml(item, html, options), 0) << html;
    ExpectStreamSound(item);
    last = NoteRecords(item);
    lastItem = item;
    return Tables(last);
  }
  std::vector<Rec> last;
  TolvaRTItem* lastItem = nullptr;
};

TEST_F(Tables_, PlainTableCellsHoldTheirText) {
  auto t = Import("<table border=\"1\"><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr></table><p>after</p>");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].rows, 2);
  EXPECT_EQ(t[0].columns, 2);
  ASSERT_EQ(t[0].cells.size(), 4u);
  const char* texts[] = {"a1", "b1", "a2", "b2"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[0].cells[i].text, texts[i]);
    EXPECT_EQ(t[0].cells[i].row, i / 2);
    EXPECT_EQ(t[0].cells[i].column, i % 2);
    // border="1": every side one pixel, the old border byte single.
    EXPECT_EQ(t[0].cells[i].widths, 0x1111);
    EXPECT_EQ(t[0].cells[i].borderByte, 0x55);
  }
  // Three columns of an unsized table share 12 inches; cells start at one inch.
  EXPECT_EQ(t[0].cells[0].left, 1440);
  EXPECT_EQ(t[0].cells[0].right, 1440 + 8640);
  EXPECT_EQ(Plain(lastItem), "a1 b1 a2 b2 after");
}

}  // namespace
}  // namespace import_test
