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
    last = Imported(html, options);
    return Tables(last);
  }
  // The definition in force for the run holding `text` in the last import.
  _CDPABDEFEXT DefinitionOf(const std::string& text) const {
    WORD id = 0;
    for (const Rec& r : last) {
      if (r.signature == SIG_CD_PABREFERENCE) id = ReadWordLE(r.bytes.data(), 2);
      if (r.signature == SIG_CD_TEXT && std::string(r.bytes.begin() + 8, r.bytes.end()) == text) break;
    }
    _CDPABDEFEXT d{};
    for (const Rec& r : last)
      if (r.signature == SIG_CD_PABDEFINITION && ReadWordLE(r.bytes.data(), 4) == id)
        std::memcpy(&d, r.bytes.data(), std::min(r.bytes.size(), sizeof d));
    return d;
  }
  std::vector<Rec> last;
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


namespace grid {

using html::html_node;

// The grid of the page's first table: flags, spans at the last position, cell positions.
struct Grid {
  explicit Grid(const std::string& html) : page(html) {
    html_node* table = FindElementByName(page.im.document, "table", nullptr, nullptr, nullptr);
    level.table = table;
    rows = TableRows(&page.im, table, false, false);
    FillTableSpanGrid(&page.im, &level, rows);
  }
  WORD Flags(int r, int c) const { return level.flags[level.Index(r, c)]; }
  std::pair<int, int> Spans(int r, int c) const {
    return {level.rowSpan[level.Index(r, c)], level.colSpan[level.Index(r, c)]};
  }
  std::pair<int, int> Position(const char* id) const {
    const int at = CellPosition(&level, page[id]);
    return {at / kTableColumns, at % kTableColumns};
  }
  Page page;
  ImportTableLevel level;
  std::vector<html_node*> rows;
};

TEST(TableGrid, SpansOriginsAndCoveredPositions) {
  Grid g("<table><tr><td>1</td><td>2</td><td>3</td></tr><tr><td colspan=\"3\" id=\"wide\">w</td></tr></table>");
  EXPECT_EQ(g.level.rows, 2);
  EXPECT_EQ(g.level.columns, 3);
  EXPECT_EQ(g.Flags(1, 0), kGridOrigin | kGridCoveredRight);
  EXPECT_EQ(g.Flags(1, 1), kGridCoveredRight);
  EXPECT_EQ(g.Spans(1, 2), std::make_pair(1, 3));
  EXPECT_EQ(g.Position("wide"), std::make_pair(1, 2));

  // A row span in the first column: the next row's first cell lands in column 1.
  Grid r("<table><tbody><tr><td rowspan=\"2\" id=\"tall\">t</td><td>b</td></tr></tbody>"
         "<tbody><tr><td id=\"moved\">m</td></tr></tbody></table>");
  EXPECT_EQ(r.Flags(0, 0), kGridOrigin | kGridCoveredBelow);
  EXPECT_EQ(r.Spans(1, 0), std::make_pair(2, 1));
  EXPECT_EQ(r.Position("tall"), std::make_pair(1, 0));
  EXPECT_EQ(r.Position("moved"), std::make_pair(1, 1));

  // A 2 x 2 block: the row below places its cell after the block, not over its last row.
  Grid b("<table><tr><td rowspan=\"2\" colspan=\"2\" id=\"block\">x</td><td>c</td></tr>"
         "<tr><td id=\"after\">a</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>");
  EXPECT_EQ(b.Position("block"), std::make_pair(1, 1));
  EXPECT_EQ(b.Position("after"), std::make_pair(1, 2));
  EXPECT_EQ(b.Flags(1, 0), kGridCoveredRight);
  EXPECT_EQ(b.Flags(0, 1), kGridCoveredBelow);

  // Spans past the table's rows and columns are cut; a row span stops at the last row.
  Grid c("<table><tr><td rowspan=\"9\" colspan=\"99\" id=\"huge\">h</td></tr><tr><td>x</td></tr></table>");
  EXPECT_EQ(c.Position("huge"), std::make_pair(1, kTableColumns - 1));
  EXPECT_EQ(c.level.columns, kTableColumns);
}

TEST(TableGrid, NeighboursAndInheritedAttributes) {
  Page p("<table valign=\"bottom\"><tr><td id=\"a\">a</td><th id=\"b\">b</th><td id=\"c\">c</td></tr>"
         "<tr valign=\"top\"><td id=\"d\">d</td><td id=\"e\">e</td></tr></table>");
  EXPECT_EQ(FindNextCell(p["a"]), nullptr);  // a th beside it does not count
  EXPECT_EQ(FindNextCell(p["b"]), p["c"]);
  EXPECT_EQ(FindCellAbove(p["e"]), p["b"]);
  EXPECT_EQ(FindCellBelow(p["c"]), nullptr);
  EXPECT_STREQ(GetCellAttribute(p["d"], "valign", "tr", "table"), "top");
  EXPECT_STREQ(GetCellAttribute(p["a"], "valign", "tr", "table"), "bottom");
  EXPECT_EQ(GetCellAttribute(p["a"], "nothing", "tr", "table"), nullptr);
}

}  // namespace grid

// Column widths: col percentages of an absolute table, cell pixels rescaled to its width, the
// first row with a span passing the reading on, nested percentages of the enclosing cell.
TEST_F(Tables_, ColumnWidths) {
  auto widths = [](const TableRec& t) {
    std::string out;
    for (const CellRec& c : t.cells)
      if (c.row == 0) out += std::to_string(c.right - c.left) + " ";
    return out;
  };
  EXPECT_EQ(widths(Import("<table width=\"5in\"><colgroup><col width=\"25%\"/><col width=\"75%\"/></colgroup>"
                          "<tr><td>a</td><td>b</td></tr></table>")[0]),
            "1800 5400 ");
  EXPECT_EQ(widths(Import("<table style=\"width:6in\"><tr><td style=\"width:100px\">a</td>"
                          "<td style=\"width:200px\">b</td></tr></table>")[0]),
            "2880 5760 ");
  EXPECT_EQ(widths(Import("<table width=\"4in\"><tr><td colspan=\"2\" width=\"50\">s</td></tr>"
                          "<tr><td width=\"1in\">a</td><td width=\"3in\">b</td></tr></table>")[0]),
            "1440 4320 ");
  // A nested table half as wide as its 2-inch cell.
  auto nested = Import("<table width=\"4in\"><tr><td width=\"2in\"><table width=\"50%\"><tr><td>n</td></tr></table>"
                       "</td><td width=\"2in\">b</td></tr></table>");
  ASSERT_EQ(nested.size(), 1u);
  bool seen = false;
  int depth = 0;
  for (const Rec& r : last) {
    if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN) ++depth;
    if (r.signature == SIG_CD_NESTEDTABLECELL) {
      EXPECT_EQ(ReadWordLE(r.bytes.data(), 6) - ReadWordLE(r.bytes.data(), 4), 1440);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(nested[0].cells[0].text, "n");
}

// The table's options and attributes in its records.
TEST_F(Tables_, TableOptionsAndLayout) {
  // 100 %: fit to window, fractional widths out of 28,800.
  auto fit = Import("<table width=\"100%\"><tr><td>a</td><td>b</td></tr></table>")[0];
  EXPECT_EQ(fit.preFlags & 1, 1u);
  EXPECT_EQ(fit.flags & 1, 1);
  EXPECT_EQ(fit.cells[0].fraction, 14400);
  // TableWidth=FIT_TO_WINDOW on a table without a width: from 0.75 in, 12 in wide.
  auto option = Import("<table><tr><td>a</td></tr></table>", "TableWidth=FIT_TO_WINDOW")[0];
  EXPECT_EQ(option.preFlags & 1, 1u);
  EXPECT_EQ(option.left, 1080);
  EXPECT_EQ(option.cells[0].fraction, 0);
  // CellBorder=: S single, D double, N none, another character repeats the side before or,
  // first, ends the borders.
  struct {
    const char* value;
    BYTE byte;
    WORD word;
  } borders[] = {{"SDNx", 0x10 | 0x80, 0x0100 | 0x2000}, {"x111", 0, 0}, {"1", 0x10 | 0x40 | 0x01 | 0x04, 0x1111}};
  for (const auto& b : borders) {
    auto t = Import("<table><tr><td>a</td></tr></table>", std::string("CellBorder='") + b.value + "'")[0];
    EXPECT_EQ(t.cells[0].borderByte, b.byte) << b.value;
    EXPECT_EQ(t.cells[0].widths, b.word) << b.value;
  }
  // A centred 5-inch table: the cells move, the table begin keeps its margin.
  auto centred = Import("<table align=\"center\" width=\"5in\"><tr><td>a</td></tr></table>")[0];
  EXPECT_EQ(centred.flags & 0x1000, 0x1000);
  EXPECT_EQ(centred.left, 1440);
  EXPECT_EQ(centred.cells[0].left, 1440 + (15840 - 7200) / 2);
  // The first row's minimum height; spacing and padding from the attributes.
  auto sized = Import("<table cellspacing=\"2\" cellpadding=\"3\"><tr style=\"height:30px\"><td>a</td></tr></table>")[0];
  EXPECT_EQ(sized.minHeight, 450);
  EXPECT_EQ(sized.spacing, 40);
  EXPECT_EQ(sized.padding, 60);
  // CellColor= colours every cell (black writes nothing); the border keywords add a border
  // record to the pre-table bracket.
  auto coloured = Import("<table style=\"border:2px solid red\"><tr><td>a</td><td>b</td></tr></table>",
                         "CellColor='#00ff00' BorderColor='blue'")[0];
  for (const CellRec& c : coloured.cells) EXPECT_EQ(c.extras, std::vector<WORD>{SIG_CD_TABLECELL_COLOR});
  EXPECT_EQ(Only(last, SIG_CD_BORDERINFO).size(), 1u);
  auto black = Import("<table><tr><td>a</td></tr></table>", "CellColor='black'")[0];
  EXPECT_TRUE(black.cells[0].extras.empty());
  // PABID=0 makes the table's paragraph reference 1.
  Import("<p>x</p><table><tr><td>a</td></tr></table>", "PABID=0");
  for (size_t i = 0; i + 1 < last.size(); ++i)
    if (last[i + 1].signature == 221) {
      ASSERT_EQ(last[i].signature, SIG_CD_PABREFERENCE);
      EXPECT_EQ(ReadWordLE(last[i].bytes.data(), 2), 1);
      break;
    }
}

// A rich-text table's limits: no rows, past 64 columns, past 255 rows, tables nine deep.
TEST_F(Tables_, LimitsOfARichTextTable) {
  EXPECT_TRUE(Import("<p>a</p><table><caption>none</caption></table><p>b</p>").empty());
  std::string wide = "<table><tr>";
  for (int c = 0; c < 70; ++c) wide += "<td>c" + std::to_string(c) + "</td>";
  auto w = Import(wide + "</tr></table>");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].columns, 64);
  EXPECT_EQ(At(w[0], 0, 63)->text, "c63|c64|c65|c66|c67|c68|c69");
  std::string tall = "<table>";
  for (int r = 0; r < 300; ++r) tall += "<tr><td>r" + std::to_string(r) + "</td></tr>";
  auto t = Import(tall + "</table>");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].rows, 255);
  EXPECT_EQ(t[1].rows, 45);
  EXPECT_EQ(At(t[1], 0, 0)->text, "r255");
  EXPECT_EQ(At(t[1], 44, 0)->text, "r299");
  std::string deep = "x";
  for (int d = 0; d < 9; ++d) deep = "<table><tr><td>" + deep + "</td><td>d" + std::to_string(d) + "</td></tr></table>";
  Import(deep);
  int depth = 0, deepest = 0;
  for (const Rec& r : last) {
    if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN) deepest = std::max(deepest, ++depth);
    if (r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) --depth;
  }
  EXPECT_EQ(deepest, 9);
  EXPECT_EQ(Plain(lastItem), "x d0 d1 d2 d3 d4 d5 d6 d7 d8");
}


// What each cell's HTML and CSS give its record: borders shared with neighbours, covered
// positions of a span, vertical alignment, paragraph alignment, backgrounds, header scope.
TEST_F(Tables_, CellFormatting) {
  auto t = Import(
      "<table><tr><td style=\"border-bottom-width:3px\">above</td><td colspan=\"2\" valign=\"middle\" "
      "style=\"border-width:2px;background-color:#ff0000\">wide</td></tr>"
      "<tr><td style=\"border-top:none\" align=\"right\">below</td>"
      "<td style=\"background:linear-gradient(to bottom, #ff0000 0%, #0000ff 100%); \">grad</td>"
      "<td style=\"background-image:url(cid:img1)\">pic</td></tr>"
      "<tr><th scope=\"row\">h1</th><th>h2</th><th scope=\"rowgroup col\">h3</th></tr></table>")[0];
  // The top side of "below" takes the bottom width of the cell above.
  EXPECT_EQ(At(t, 1, 0)->widths & 0x0F00, 0x0300);
  // The visible cell of the span and its covered position share borders, alignment, colour.
  const CellRec* wide = At(t, 0, 2);
  const CellRec* covered = At(t, 0, 1);
  EXPECT_EQ(wide->text, "wide");
  EXPECT_EQ(wide->columnSpan, 2);
  EXPECT_EQ(covered->flags & 0x04, 0x04);
  EXPECT_EQ(wide->widths, 0x2222);
  EXPECT_EQ(covered->widths, 0x2222);
  EXPECT_EQ(wide->flags & 0x20, 0x20);
  EXPECT_EQ(covered->flags & 0x20, 0x20);
  EXPECT_NE(wide->colour, 0);
  EXPECT_EQ(covered->colour, wide->colour);
  EXPECT_EQ(covered->extras, std::vector<WORD>{SIG_CD_TABLECELL_COLOR});
  // A right-aligned cell's paragraph.
  bool right = false;
  for (size_t i = 0; i < last.size(); ++i)
    if (last[i].signature == SIG_CD_TEXT && std::string(last[i].bytes.begin() + 8, last[i].bytes.end()) == "below")
      for (size_t k = i; k-- > 0;)
        if (last[k].signature == SIG_CD_PABDEFINITION) {
          right = ReadWordLE(last[k].bytes.data(), 6) == 1;
          break;
        }
  EXPECT_TRUE(right);
  // The gradient: top to bottom, red to blue, in a 14-byte colour record.
  for (size_t i = 0; i < last.size(); ++i) {
    if (last[i].signature != SIG_CD_TABLECELL || last[i].bytes[2] != 1 || last[i].bytes[3] != 1) continue;
    EXPECT_EQ(last[i].bytes[11] & 0x50, 0x10);
    ASSERT_EQ(last[i + 1].signature, SIG_CD_TABLECELL_COLOR);
    const auto& c = last[i + 1].bytes;
    ASSERT_EQ(c.size(), 14u);
    EXPECT_EQ(std::vector<int>({c[4], c[5], c[6], c[10], c[11], c[12]}), std::vector<int>({255, 0, 0, 0, 0, 255}));
  }
  // The cid background names its part.
  const CellRec* pic = At(t, 1, 2);
  ASSERT_EQ(pic->extras, std::vector<WORD>{SIG_CD_TABLECELL_HREF});
  // Header scopes: row 2, none 1, row and column 3.
  std::vector<DWORD> scopes;
  for (const Rec& r : last)
    if (r.signature == 87) scopes.push_back(ReadDwordLE(r.bytes.data(), 10));
  EXPECT_EQ(scopes, std::vector<DWORD>({2, 1, 3}));
}

// Right-aligned text in a cell without a right border gets a right margin of 99 % in place of
// the default margin; a background of "windowtext" is the colour the text is written in.
TEST_F(Tables_, RightAlignedCellsAndWindowText) {
  // The definition in force for the run holding `text`.
  struct Case {
    const char* html;
    WORD flags2;  // of 0x0480
    WORD rightPercent;
  };
  for (const Case& c : {
           Case{"<table><tr><td align=\"right\">x</td></tr></table>", 0x0080, 99},
           Case{"<table><tr><td style=\"text-align:right\">x</td><td>y</td></tr></table>", 0x0080, 99},
           Case{"<table border=\"1\"><tr><td align=\"right\">x</td></tr></table>", 0x0480, 100},
           Case{"<table><tr><td style=\"text-align:right;border-right-width:2px\">x</td></tr></table>", 0x0480, 100},
           Case{"<table><tr><td align=\"center\">x</td></tr></table>", 0x0480, 100},
       }) {
    Import(c.html);
    const _CDPABDEFEXT d = DefinitionOf("x");
    EXPECT_EQ(d.flags2 & 0x0480, c.flags2) << c.html;
    EXPECT_EQ(d.rightMarginPercent, c.rightPercent) << c.html;
  }
  // "windowtext" is read as a colour (the text font's, black here): a colour record of black
  // with the font's index; "transparent" writes nothing.
  auto t = Import("<table><tr><td style=\"background-color:WindowText\">x</td>"
                  "<td style=\"background-color:transparent\">y</td></tr></table>")[0];
  EXPECT_EQ(At(t, 0, 0)->colour, 0);
  ASSERT_EQ(At(t, 0, 0)->extras, std::vector<WORD>{SIG_CD_TABLECELL_COLOR});
  EXPECT_TRUE(At(t, 0, 1)->extras.empty());
  for (size_t i = 0; i + 1 < last.size(); ++i)
    if (last[i].signature == SIG_CD_TABLECELL && last[i].bytes[3] == 0) {
      ASSERT_EQ(last[i + 1].signature, SIG_CD_TABLECELL_COLOR);
      EXPECT_EQ(std::vector<int>(last[i + 1].bytes.begin() + 4, last[i + 1].bytes.begin() + 7),
                std::vector<int>({0, 0, 0}));
    }
}

// Inside a cell, text after a nested table goes on in the format before it, its margin offsets
// an inch lower where they still reach an inch (a copy of the definition, the original kept).
TEST_F(Tables_, OffsetsAfterANestedTable) {
  const std::string nested = "<table><tr><td>n</td></tr></table>after";
  struct Case {
    std::string html;
    bool lowered;
  };
  for (const Case& c : {
           Case{"<table><tr><td><ul style=\"margin-left:3in\"><li>x" + nested + "</li></ul></td></tr></table>", true},
           Case{"<table><tr><td><div style=\"margin-left:3in\">x" + nested + "</div></td></tr></table>", true},
           // Offsets below an inch stay, in the same definition.
           Case{"<table><tr><td><ul><li>x" + nested + "</li></ul></td></tr></table>", false},
           // An outermost table: the text after it is in the format before it.
           Case{"<ul style=\"margin-left:3in\"><li>x" + nested + "</li></ul>", false},
       }) {
    Import(c.html);
    const _CDPABDEFEXT x = DefinitionOf("x"), after = DefinitionOf("after");
    ASSERT_NE(x.length, 0) << c.html;
    const WORD drop = c.lowered ? 1440 : 0;
    EXPECT_EQ(after.leftMarginOffset, x.leftMarginOffset - drop) << c.html;
    EXPECT_EQ(after.firstLineLeftMarginOffset, x.firstLineLeftMarginOffset - drop) << c.html;
    EXPECT_EQ(after.leftMargin, x.leftMargin) << c.html;
    EXPECT_EQ(after.id != x.id, c.lowered) << c.html;
  }
  ExpectStreamSound(lastItem);
}

TEST(TableGradient, ColoursAndDirection) {
  struct {
    const char* value;
    const char* first;
    const char* second;
    int kind;
  } cases[] = {
      {"linear-gradient(to bottom, #ff0000 0%, #0000ff 100%);", "#ff0000", "#0000ff", 2},
      {"linear-gradient(to right, rgb(1,2,3), rgb(4,5,6))", "rgb(1,2,3)", "rgb(4,5,6)", 1},
      // The second colour as the value's last text keeps the default.
      {"linear-gradient(to bottom, #ff0000, #0000ff", "#ff0000", "#ffffff", 2},
      {"linear-gradient(to bottom)", "", "#ffffff", 2},
  };
  for (const auto& c : cases) {
    const GradientColours g = ParseGradient(c.value, "#ffffff");
    EXPECT_EQ(g.first, c.first) << c.value;
    EXPECT_EQ(g.second, c.second) << c.value;
    EXPECT_EQ(g.kind, c.kind) << c.value;
  }
}


// Spans at every edge and inside, imported and rendered again: an XML parser reads the same
// cells, spans and texts back from the XHTML.
TEST_F(Tables_, SpansSurviveTheRoundTrip) {
  const char* tables[] = {
      "<tr><td colspan=\"2\">a</td><td>b</td></tr><tr><td>c</td><td>d</td><td>e</td></tr>",
      "<tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td colspan=\"2\">e</td></tr>",
      "<tr><td>a</td><td rowspan=\"2\">b</td></tr><tr><td>c</td></tr>",
      "<tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td>c</td></tr>",
      "<tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td colspan=\"2\" rowspan=\"2\">e</td></tr>"
      "<tr><td>f</td></tr>",
      "<tr><td>a</td><td>b</td><td>c</td></tr><tr><td colspan=\"2\" rowspan=\"2\">d</td><td>e</td></tr>"
      "<tr><td>f</td></tr>",
  };
  const std::string script = folder_.Path("spans.py");
  tolva_test::WriteFile(script,
                        "import sys, re, xml.etree.ElementTree as E\n"
                        "def rows(t):\n"
                        "  return ['|'.join('%s:%s:%s' % (''.join(c.itertext()).strip(), c.get('colspan', '1'),"
                        " c.get('rowspan', '1')) for c in tr if c.tag.endswith(('td', 'th'))) for tr in t.iter()"
                        " if tr.tag.endswith('tr')]\n"
                        "n = '{http://www.w3.org/1999/xhtml}'\n"
                        "src = E.fromstring(open(sys.argv[1]).read())\n"
                        "out = E.fromstring(re.sub('&nbsp;', ' ', open(sys.argv[2]).read()))\n"
                        "print(rows(src) == rows(out.find('.//' + n + 'table')) or (rows(src), rows(out.find('.//' + n + 'table'))))\n");
  for (const char* rows : tables) {
    const std::string html = std::string("<table>") + rows + "</table>";
    Import(html);
    tolva_test::WriteFile(folder_.Path("src.xml"), html);
    tolva_test::WriteFile(folder_.Path("out.xhtml"), Render(lastItem, "XHTML"));
    std::string out;
    tolva_test::RunCommand("/usr/bin/python3 '" + script + "' '" + folder_.Path("src.xml") + "' '" +
                               folder_.Path("out.xhtml") + "' 2>&1",
                           &out);
    EXPECT_EQ(out, "True\n") << html;
  }
}


// A styled block opening a cell takes the place of the cell's own empty paragraph: one
// paragraph in the cell, its reference naming a definition of the item.
// Text that reaches the run after a table while the table is still open (a caption, stray text
// the parser leaves in the table) fills that run in place: it once freed the run while the table
// still pointed at it.
TEST_F(Tables_, TextInTheRunAfterAnOpenTable) {
  Import("<table border><caption>c</caption>text<td>a<td>b<tr><th>h<td><p>p</table>after\n"
         "<table><tr><td>x</td></b></tr><tr></tr></table>");
  const std::string plain = Plain(lastItem);
  size_t at = 0;
  for (const char* piece : {"text", "a", "b", "h", "p", "after", "x"}) {
    at = plain.find(piece, at);
    ASSERT_NE(at, std::string::npos) << piece << " in " << plain;
  }
  EXPECT_NE(plain.find('c'), std::string::npos) << plain;
}

// A block that opens a cell takes the place of the cell's empty paragraph, and every paragraph
// reference follows the definition it names, whatever records the cell keeps after its own
// (a colour, a header scope).
TEST_F(Tables_, BlockOpeningACellReplacesItsEmptyParagraph) {
  const struct {
    const char* html;
    const char* plain;
  } cases[] = {
      {"<table><tr><td><p style=\"margin-left:10px;color:red\">x</p></td><td>y</td></tr></table>", "x y"},
      {"<table><tr><td bgcolor=\"#808080\"><div style=\"margin-left: 0.03in;\">x</div></td>"
       "<td>y</td></tr></table>",
       "x y"},
      {"<table><tr><th scope=\"row\" style=\"background-color:#c0c0c0\"><div style=\"margin-left: "
       "0.03in;\" align=\"left\"><strong>x</strong><br /></div></th><td>y</td></tr></table>",
       "x y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    Import(c.html);
    int paragraphs = 0, depth = 0, cells = 0;
    std::vector<WORD> defined;
    for (const Rec& r : last) {
      if (r.signature == SIG_CD_TABLEBEGIN) ++depth;
      if (r.signature == SIG_CD_TABLEEND) --depth;
      if (r.signature == SIG_CD_TABLECELL) ++cells;
      if (depth == 1 && cells == 1 && r.signature == SIG_CD_PARAGRAPH) ++paragraphs;
      if (r.signature == SIG_CD_PABDEFINITION) defined.push_back(ReadWordLE(r.bytes.data(), 4));
      if (r.signature == SIG_CD_PABREFERENCE) {
        const WORD id = ReadWordLE(r.bytes.data(), 2);
        EXPECT_NE(std::find(defined.begin(), defined.end(), id), defined.end()) << "reference to " << id;
      }
    }
    EXPECT_EQ(paragraphs, 1);
    EXPECT_EQ(Plain(lastItem), c.plain);
  }
}

// Every block may open a cell, the first cell of the table or a later one, and text may follow
// it in the cell: the table imports sound, every word in its cell. A heading takes the cell's
// own empty paragraph (one paragraph in the cell, the heading's font), as a p does.
TEST_F(Tables_, EveryBlockMayOpenACell) {
  const struct {
    const char* block;
    const char* words;
  } blocks[] = {
      {"<h1>W</h1>", "W"},
      {"<h4 style=\"margin-left:10px\">W</h4>", "W"},
      {"<pre>W  w</pre>", "W w"},
      {"<ul><li>W</li><li>w</li></ul>", "W w"},
      {"<ol><li>W</li></ol>", "W"},
      {"<blockquote>W</blockquote>", "W"},
      {"<table><tr><td>W</td><td>w</td></tr></table>", "W w"},
      {"<dl><dt>W</dt><dd>w</dd></dl>", "W w"},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.block);
    const std::string x = b.block, w = b.words;
    Import("<table><tr><td>" + x + "</td><td>a</td></tr><tr><td>b</td><td>" + x + "tail</td></tr>"
           "<tr><th>" + x + "<h2>h</h2></th><td>" + x + x + "</td></tr></table><p>after</p>");
    EXPECT_EQ(Plain(lastItem),
              w + " a b " + w + " tail " + w + " h " + w + " " + w + " after");
  }
  Import("<table><tr><td><h1>Title</h1></td><td><h3>Sub</h3>text</td></tr></table>");
  int depth = 0, cells = 0, firstCellParagraphs = 0;
  for (const Rec& r : last) {
    if (r.signature == SIG_CD_TABLEBEGIN) ++depth;
    if (r.signature == SIG_CD_TABLEEND) --depth;
    if (r.signature == SIG_CD_TABLECELL) ++cells;
    if (depth == 1 && cells == 1 && r.signature == SIG_CD_PARAGRAPH) ++firstCellParagraphs;
  }
  EXPECT_EQ(firstCellParagraphs, 1);
  EXPECT_EQ(FontOf(last, "Title"), Font(1, 1, 0, 20));
  EXPECT_EQ(FontOf(last, "Sub"), Font(1, 1, 0, 12));
  EXPECT_EQ(FontOf(last, "text"), Font(1, 0, 0, 10));
}

// A cell names only paragraph definitions it holds itself, even where an equal one stands in a
// cell before it: sorting the rows (each cell moves with its records) leaves every paragraph's
// definition before it.
TEST_F(Tables_, CellsNameOnlyTheirOwnDefinitions) {
  Import("<table><tr><td><pre>b pre</pre></td><td><h3>b</h3></td></tr>"
         "<tr><td><pre>a pre</pre></td><td><h3>a</h3></td></tr></table><p>after</p>");
  std::unique_ptr<TolvaRTChunk> chunk(lastItem->DefineChunk("Table 1"));
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->SortByRow(1, 0, 0, 0, ""), 0);
  EXPECT_EQ(chunk->Status, 0);
  chunk.reset();
  ExpectStreamSound(lastItem);
  EXPECT_EQ(Plain(lastItem), "a pre a b pre b after");
}

}  // namespace
}  // namespace import_test
