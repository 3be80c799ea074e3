// The span grid of an HTML table and its column widths. Cells are placed as browsers place
// them: each row's cells fill the first positions no span from an earlier row holds, a block
// covers its rows and columns, and a row span stops at the table's (or the 255-row part's)
// last row. The rich-text form then keeps a block's spans at its last position, the origin
// flag at its first, and covered flags on the rest.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "import/context.h"
#include "import/queries.h"
#include "import/style.h"
#include "import/tables.h"
#include "import/units.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/numbers.h"

using html::html_node;

namespace {

// Turns a table's element tree into cell positions and column widths held in one ImportTableLevel.
// TableRows gathers the row elements, FillTableSpanGrid resets the level for them and gives each
// cell its position, and ComputeColumnWidths then works from those positions. It therefore needs
// the filled grid, the same rows, and `table` and `tableWidth` already set in the level.
// CellPosition and CellSkeletonEnd look things up in the result. The neighbour finders and
// GetCellAttribute do not use the level and read the element tree alone.
bool IsCell(const html_node* n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }
bool IsRowGroup(const html_node* n) {
  return IsElementNamed(n, "tbody") || IsElementNamed(n, "thead") || IsElementNamed(n, "tfoot");
}

// A span attribute: its number, at least 1; at most `limit`.
int SpanValue(const html_node* cell, const char* name, int limit) {
  const char* v = GetAttributeValue(cell, name);
  if (!v || !*v) return 1;
  const long n = std::strtol(v, nullptr, 10);
  // Text that is no number, zero and negative values all count as 1, so callers can rely on a
  // block of at least one position.
  if (n < 1) return 1;
  return n > limit ? limit : static_cast<int>(n);
}

// Looks at the children of the table and, one level down, at those of its row groups. It does not
// go into cells, so the rows of a nested table are not mixed in. Rows keep their source order,
// whichever group holds them.
void CollectRows(ImportContext* im, const html_node* first, bool tabbed, bool caption, int groupLevel,
                 std::vector<html_node*>* rows) {
  for (const html_node* n = first; n; n = n->next) {
    if (!IsStartTag(n)) continue;
    if (groupLevel == 0 && IsRowGroup(n)) {
      CollectRows(im, n->content, tabbed, caption, 1, rows);
      continue;
    }
    if (!IsElementNamed(n, "tr")) continue;
    html_node* row = const_cast<html_node*>(n);
    // A row left out here gets no line in the grid, and its cells have no position later.
    if (tabbed && IsTabStripRow(im, row, nullptr, nullptr)) continue;
    if (caption && IsCaptionTableRow(im, row, nullptr, nullptr)) continue;
    rows->push_back(row);
  }
}

bool BeginsWithDigit(const char* text) { return text && std::isdigit(static_cast<unsigned char>(*text)); }

// The width text of a col, colgroup or cell: its CSS width, else its width attribute.
std::string WidthText(ImportContext* im, const html_node* node) {
  // An empty result means that no width is given; ColumnTwips refuses it because it does not begin
  // with a digit.
  StyleValue v = GetStyleValue(node, "width", im->stylesheet, im->extra_stylesheet);
  if (v) return v.str();
  const char* a = GetAttributeValue(node, "width");
  return a ? a : "";
}

// Twips of a column width text; false when the text does not set the column.
bool ColumnTwips(ImportContext* im, const std::string& text, DWORD tableWidth, int columns, WORD* twips) {
  // Words such as "auto" and an empty text end here, and `*twips` keeps the value the caller put
  // there.
  if (!BeginsWithDigit(text.c_str())) return false;
  double w;
  if (text.find('%') != std::string::npos) {
    // A percentage is a share of the table's width: "25%" of 9000 twips gives 2250.
    w = PageNumber(text.c_str()) / 100.0 * tableWidth;
  } else {
    // An inch has 1440 twips, so "2in" gives 2880.
    w = CssLengthToInches(im, text.c_str(), 6.0 / columns) * 1440.0;
  }
  *twips = ClampedInteger<WORD>(w, 0, 65535);
  return true;
}

// The nearest row, beginning with the node itself; inside a nested table this is the inner table's
// row.
html_node* RowOf(const html_node* node) {
  for (const html_node* n = node; n; n = n->parent) {
    if (IsElementNamed(n, "tr")) return const_cast<html_node*>(n);
  }
  return nullptr;
}

html_node* CellOf(const html_node* node) {
  for (const html_node* n = node; n; n = n->parent) {
    if (IsCell(n)) return const_cast<html_node*>(n);
    // Reaching a row before any cell means the node lies outside the cells of that row. Going on
    // would find the outer cell that holds a nested table.
    if (IsElementNamed(n, "tr")) return nullptr;
  }
  return nullptr;
}

// Tries one element sibling, the nearest. If that is not a td, the answer falls back to the node's
// own cell, or to null when the node is that cell. So from text inside the last cell "next" gives
// the enclosing cell, and from the cell itself it gives null.
html_node* SideCell(const html_node* node, bool next) {
  html_node* cell = CellOf(node);
  if (!cell) return nullptr;
  html_node* side = next ? cell->next : cell->prev;
  while (side && !IsStartTag(side)) side = next ? side->next : side->prev;
  html_node* result = side && IsElementNamed(side, "td") ? side : cell;
  return result == node ? nullptr : result;
}

// The cell of the row before or after at the same index among the cells.
html_node* VerticalCell(const html_node* node, bool below) {
  const html_node* row = RowOf(node);
  if (!row) return nullptr;
  // Only siblings of the row are tried, so the search does not cross from one row group into
  // another.
  const html_node* other = below ? row->next : row->prev;
  while (other && !IsStartTag(other)) other = below ? other->next : other->prev;
  if (!IsElementNamed(other, "tr")) return nullptr;
  // `p` becomes the 1-based number of the node's cell: two cells before it make `p` 3, and the
  // third cell of the other row is the answer. Cells are counted without regard to spans, so this
  // is not the grid column.
  int p = 1;
  for (const html_node* c = row->content; c; c = c->next) {
    bool holds = false;
    for (const html_node* a = node; a; a = a->parent)
      if (a == c) holds = true;
    if (holds) break;
    if (IsCell(c)) ++p;
  }
  for (html_node* c = other->content; c; c = c->next)
    if (IsCell(c) && --p == 0) return c;
  return nullptr;
}

}  // namespace

// Every position starts free, which an owner of -1 marks. `columns` starts at 1 and does not fall
// below it, so the widths can be divided by it.
void ImportTableLevel::Reset(int rowCount) {
  rows = rowCount;
  columns = 1;
  const size_t n = static_cast<size_t>(rowCount) * kTableColumns;
  colSpan.assign(n, 0);
  rowSpan.assign(n, 0);
  flags.assign(n, 0);
  owner.assign(n, -1);
  cellRecords.assign(n, nullptr);
  cellPositions.clear();
}

std::vector<html_node*> TableRows(ImportContext* im, const html_node* table, bool tabbed, bool caption) {
  std::vector<html_node*> rows;
  if (table) CollectRows(im, table->content, tabbed, caption, 0, &rows);
  return rows;
}

void FillTableSpanGrid(ImportContext*, ImportTableLevel* level, const std::vector<html_node*>& rows) {
  const int total = static_cast<int>(rows.size());
  level->Reset(total);
  int lastColumn = 0;
  for (int i = 0; i < total; ++i) {
    // The first row after this part. With parts of 255 rows, row 300 gives (300 / 255 + 1) * 255 =
    // 510, or the row count if that is smaller. Row 254 gives 255, so a span beginning there is
    // cut to one row.
    const int partEnd = std::min(total, (i / kTableSegmentRows + 1) * kTableSegmentRows);
    int c = 0;
    for (html_node* cell = rows[i]->content; cell; cell = cell->next) {
      if (!IsCell(cell)) continue;
      while (c < kTableColumns && level->owner[level->Index(i, c)] != -1) ++c;
      if (c >= kTableColumns) {
        // Past the last column: the content joins the row's last cell.
        level->cellPositions[cell] = level->owner[level->Index(i, kTableColumns - 1)];
        continue;
      }
      int cs = SpanValue(cell, "colspan", kTableColumns - c);
      int rs = SpanValue(cell, "rowspan", partEnd - i);
      // A span from above further right stops this block before it.
      for (int k = c; k < c + cs; ++k)
        if (level->owner[level->Index(i, k)] != -1) {
          // Position `c` itself is free, so `cs` stays at least 1. Testing row `i` is enough: a
          // block from above that reaches a lower row in this column also covers row `i`.
          cs = k - c;
          break;
        }
      const int lastR = i + rs - 1, lastC = c + cs - 1;
      // The block's last position stands for the whole cell. For a cell at row 1, column 2 with
      // colspan 2 and rowspan 3 it is row 3, column 3. Rows 1 and 2 are then marked covered below,
      // and row 3, column 2 covered right.
      const int visible = level->Index(lastR, lastC);
      for (int r = i; r <= lastR; ++r)
        for (int k = c; k <= lastC; ++k) {
          const int at = level->Index(r, k);
          if (level->owner[at] != -1) continue;
          level->owner[at] = visible;
          if (r < lastR) level->flags[at] |= kGridCoveredBelow;
          else if (k < lastC) level->flags[at] |= kGridCoveredRight;
        }
      if (cs > 1 || rs > 1) {
        // The flag is added to the covered flag the first position already has. Cells without a
        // span keep both span values at 0.
        level->flags[level->Index(i, c)] |= kGridOrigin;
        level->colSpan[visible] = static_cast<BYTE>(cs);
        level->rowSpan[visible] = static_cast<BYTE>(rs);
      }
      level->cellPositions[cell] = visible;
      lastColumn = std::max(lastColumn, lastC);
      c += cs;
    }
  }
  level->columns = lastColumn + 1;
}

// Answers -1 for a cell the grid does not know, such as one in a row TableRows left out.
int CellPosition(const ImportTableLevel* level, const html_node* cell) {
  if (!level) return -1;
  auto it = level->cellPositions.find(cell);
  return it == level->cellPositions.end() ? -1 : it->second;
}

// The last record that belongs to the cell at `position`, or its own cell record if nothing
// follows. Answers null when the position is out of range or has no record yet.
RecordNode* CellSkeletonEnd(const ImportTableLevel* level, int position) {
  if (!level || position < 0 || static_cast<size_t>(position) >= level->cellRecords.size()) return nullptr;
  RecordNode* last = level->cellRecords[position];
  if (!last) return nullptr;
  int depth = 0;
  for (RecordNode* n = last->next; n; n = n->next) {
    const WORD s = n->signature;
    // Depth counts the tables opened inside the cell, so their cell and end records are passed
    // over. At depth 0 the next cell record or table end closes this cell.
    if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) ++depth;
    if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
      if (depth == 0) break;
      --depth;
    }
    if (depth == 0 && (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL)) break;
    last = n;
  }
  return last;
}

void ComputeColumnWidths(ImportContext* im, ImportTableLevel* level, const std::vector<html_node*>& rows) {
  const int n = level->columns;
  const std::string tableText = WidthText(im, level->table);
  const bool absolute = !tableText.empty() && tableText.find('%') == std::string::npos;
  // Equal shares come first and stay wherever no usable width is found: 9000 twips over 4 columns
  // give 2250 each.
  for (int c = 0; c < kTableColumns; ++c) level->columnWidths[c] = static_cast<WORD>(level->tableWidth / n);
  bool explicitWidth[kTableColumns] = {};
  // Sources from the first colgroup: the colgroup itself (span, no cols) or its cols.
  const html_node* sources[kTableColumns] = {};
  int filled = 0;
  for (const html_node* g = level->table->content; g; g = g->next) {
    if (!IsElementNamed(g, "colgroup")) continue;
    const html_node* firstCol = g->content;
    while (firstCol && !IsStartTag(firstCol)) firstCol = firstCol->next;
    if (!IsElementNamed(firstCol, "col") && GetAttributeValue(g, "span")) {
      for (int k = SpanValue(g, "span", n); k > 0 && filled < n; --k) sources[filled++] = g;
    } else {
      for (const html_node* col = g->content; col && filled < n; col = col->next) {
        if (!IsElementNamed(col, "col")) continue;
        // A col with a span fills several columns from one source; `filled < n` keeps a large span
        // from running past the table's columns.
        for (int k = SpanValue(col, "span", n); k > 0 && filled < n; --k) sources[filled++] = col;
      }
    }
    break;
  }
  // Our renderer writes cols straight in the table (no colgroup): those count the same.
  if (!filled)
    for (const html_node* col = level->table->content; col && filled < n; col = col->next)
      if (IsElementNamed(col, "col"))
        for (int k = SpanValue(col, "span", n); k > 0 && filled < n; --k) sources[filled++] = col;
  for (int c = 0; c < filled; ++c)
    if (ColumnTwips(im, WidthText(im, sources[c]), level->tableWidth, n, &level->columnWidths[c])) explicitWidth[c] = true;
  auto allExplicit = [&] {
    for (int c = 0; c < n; ++c)
      if (!explicitWidth[c]) return false;
    return true;
  };
  // Columns all settled by their cols are final: neither the cells nor the scaling below change
  // them.
  if (allExplicit()) return;
  // The first row that settles every column.
  for (const html_node* row : rows) {
    bool unsettled = false;
    for (const html_node* cell = row->content; cell && !unsettled; cell = cell->next) {
      if (!IsStartTag(cell)) continue;
      if (!IsCell(cell)) break;
      const int at = CellPosition(level, cell);
      if (at < 0) break;
      // The stored position is the block's last one, so for a cell without colspan the remainder
      // is its column even if it spans rows.
      const int column = at % kTableColumns;
      if (SpanValue(cell, "colspan", kTableColumns) > 1) {
        // One width over several columns cannot be split among them, so the row is given up here.
        // Widths taken from its earlier cells stay.
        unsettled = true;
        break;
      }
      // The first width found for a column wins; later rows fill only those still open.
      if (!explicitWidth[column] &&
          ColumnTwips(im, WidthText(im, cell), level->tableWidth, n, &level->columnWidths[column]))
        explicitWidth[column] = true;
    }
    if (!unsettled && allExplicit()) break;
  }
  if (!absolute) return;
  double sum = 0;
  for (int c = 0; c < n; ++c) sum += level->columnWidths[c];
  if (sum <= 0) return;
  // Stretches or shrinks the columns to the table's width. Widths 1000 and 3000 in a table of 6000
  // give a factor of 1.5, and so 1500 and 4500. A difference of up to one percent is left alone.
  const double factor = level->tableWidth / sum;
  if (factor >= 0.99 && factor <= 1.01) return;
  for (int c = 0; c < n; ++c)
    level->columnWidths[c] = ClampedInteger<WORD>(level->columnWidths[c] * factor, 0, 65535);
}

html_node* FindNextCell(const html_node* node) { return SideCell(node, true); }
html_node* FindPreviousCell(const html_node* node) { return SideCell(node, false); }
html_node* FindCellAbove(const html_node* node) { return VerticalCell(node, false); }
html_node* FindCellBelow(const html_node* node) { return VerticalCell(node, true); }

// Looks on the element, then on its nearest `first` ancestor, then on the nearest `second`
// ancestor above that one. Without a `first` ancestor `second` is not tried.
const char* GetCellAttribute(const html_node* element, const char* name, const char* first, const char* second) {
  if (const char* v = GetAttributeValue(element, name)) return v;
  if (!first) return nullptr;
  const html_node* a = FindAncestorByName(element, first);
  if (!a) return nullptr;
  if (const char* v = GetAttributeValue(a, name)) return v;
  if (!second) return nullptr;
  const html_node* b = FindAncestorByName(a, second);
  return b ? GetAttributeValue(b, name) : nullptr;
}
