// HTML tables as rich-text tables: the span grid of a table (positions, origins, covered
// flags, spans kept at a block's last position), its row and column counts, the column
// widths, the record skeleton the conversion writes, and the walker's actions that point the
// insertion point into a cell and fill the cell record from the cell's HTML and CSS.
//
// Limits. A rich-text table holds at most 64 columns and 255 rows: a cell that starts past the
// 64th column adds its content to the row's last cell, and rows past each 255 continue in one
// more table written right after (a row span is cut where its table ends). A table without
// rows is left out with its content.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "html/types.h"
#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;
struct RecordNode;

constexpr int kTableColumns = 64;
constexpr int kTableSegmentRows = 255;

// Grid flags of a position.
constexpr WORD kGridOrigin = 0x0002;        // the top-left position of a span
constexpr WORD kGridCoveredRight = 0x0004;  // a span's column other than its last
constexpr WORD kGridCoveredBelow = 0x0008;  // a span's row other than its last

// One open table: its grid, widths and kind, and where its records are.
struct ImportTableLevel {
  html::html_node* table = nullptr;
  int rows = 0;      // grid rows (every kept tr)
  int columns = 1;   // 1 .. 64
  std::vector<BYTE> colSpan, rowSpan;  // at a block's last position
  std::vector<WORD> flags;
  // The visible position (row * 64 + column) each position belongs to, -1 when none.
  std::vector<int> owner;
  // The rows of the grid, in order.
  std::vector<html::html_node*> rowNodes;
  // Grid position of each converted cell element.
  std::unordered_map<const html::html_node*, int> cellPositions;
  // The cell record of each visible position (null until written).
  std::vector<RecordNode*> cellRecords;
  WORD columnWidths[kTableColumns] = {};
  DWORD tableWidth = 17280;  // twips
  bool widthSet = false;
  bool fitToWindow = false;
  bool tabbed = false, caption = false, click = false;
  // Where the walk goes on after the table: the last record the conversion wrote.
  RecordNode* after = nullptr;
  // The paragraph definition in force before the table, in force again after it.
  BYTE definitionBefore[90] = {};

  int Index(int row, int column) const { return row * kTableColumns + column; }
  void Reset(int rowCount);
};

// --- Grid (import/grid.cpp) -------------------------------------------------------------------

// The table's rows in order (tbody, thead and tfoot entered), without the tab-strip rows of a
// tabbed table and the caption rows of a caption table.
std::vector<html::html_node*> TableRows(ImportContext* import, const html::html_node* table, bool tabbed,
                                        bool caption);
// Counts and marks the level's grid from its rows: origins, covered flags, spans, owners and
// the position of every cell element.
void FillTableSpanGrid(ImportContext* import, ImportTableLevel* level, const std::vector<html::html_node*>& rows);
// The column widths of the level (twips), from col/colgroup widths and the first row whose
// cells settle every column, rescaled to an absolute table width.
void ComputeColumnWidths(ImportContext* import, ImportTableLevel* level, const std::vector<html::html_node*>& rows);
// The visible grid position a cell's content goes to (content past the last column joins the
// row's last cell); -1 when the cell is not in the grid.
int CellPosition(const ImportTableLevel* level, const html::html_node* cell);
// The last record of the skeleton of the cell at that visible position, or null.
RecordNode* CellSkeletonEnd(const ImportTableLevel* level, int position);
// Neighbours of the cell that holds `node` in its row (a td beside it, else the cell itself;
// null when that is `node`) and in the rows above and below (same index among the cells).
html::html_node* FindNextCell(const html::html_node* node);
html::html_node* FindPreviousCell(const html::html_node* node);
html::html_node* FindCellAbove(const html::html_node* node);
html::html_node* FindCellBelow(const html::html_node* node);
// The attribute of the element, else of its nearest `first` ancestor, else of that one's
// nearest `second` ancestor; null when none has it.
const char* GetCellAttribute(const html::html_node* element, const char* name, const char* first,
                             const char* second);

// --- Recognisers of our own table and section forms (import/tabbed.cpp) ---------------------

int IsTabStripRow(ImportContext* import, html::html_node* node, std::string* title, html::html_node** span);
int IsTitledTabRow(ImportContext* import, html::html_node* node, std::string* title);
int IsTabStripTable(ImportContext* import, html::html_node* table, std::string* title);
int IsCaptionTableRow(ImportContext* import, html::html_node* node, std::string* caption, html::html_node** span);
int IsClickTable(const html::html_node* table);
// A collapsible section: `first`, `title` and `third` texts (LMBCS), the flag word and the
// heading colour (red low). Any out may be null. For the form whose heading is a section image
// followed by its title, `imageHeading` receives the element that holds both (or the image)
// and `imageTitle` the title's text node.
int ReadSectionHeading(ImportContext* import, html::html_node* element, std::string* first,
                       std::string* title, std::string* third, DWORD* flagWord, DWORD* colour,
                       html::html_node** imageHeading = nullptr, html::html_node** imageTitle = nullptr);

// --- Conversion (import/tables.cpp) ----------------------------------------------------------

// The open level of depth `depth` (1 ..), or null.
ImportTableLevel* TableLevel(ImportContext* import, int depth);
// The skeleton of the level's table at the insertion point. Answers the last write's status.
STATUS ConvertHtmlTable(ImportContext* import, ImportTableLevel* level, html::html_node* table);

// A table our renderer drew for a collapsible section (the section's div converts it).
bool IsSectionTable(ImportContext* import, html::html_node* table);
// Whether the div is the heading div (class sctnh-) of the section being converted: its words
// are that section's title, not words of its own.
bool IsOpenSectionTitleBar(const ImportContext* import, const html::html_node* div);

// The two colours and the direction of a CSS linear-gradient value: `first` empty when the
// value names none; `second` starts as `secondDefault`; kind 2 top to bottom, 1 left to right.
struct GradientColours {
  std::string first, second;
  int kind = 1;
};
GradientColours ParseGradient(const std::string& value, const char* secondDefault);

// --- The walker's rows (import/cells.cpp) ------------------------------------------------------

enum class WalkFlow;
WalkFlow TableBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow CaptionBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void TableAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow RowBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow TableCellBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);

// --- Rules, sections and the page colour (import/sections.cpp) --------------------------------

// A div our renderer wrote for a collapsible section becomes one; other divs are blocks.
WalkFlow SectionBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void SectionAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
// The body's bgcolor becomes the note's page colour.
WalkFlow PageBodyBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
