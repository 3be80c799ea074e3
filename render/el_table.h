// The table element: a rich-text table (pre-table block, table begin, cells, table end) as an
// HTML table with its rows, cells, merged areas, row groups, widths, borders, colours and the
// extra markup of tabbed, caption and click tables. Installed as the table entry of the
// element-handler table (render/handlers.h).
#pragma once

#include <string>

#include "platform/types.h"

struct RenderContext;
struct RecordNode;

// Renders the table at the current node (a pre-table record, its wrapper's BEGIN record, a
// table begin, or a cell of a table a chunk starts inside) and leaves the current node after
// the table's end record.
STATUS RenderTableElement(RenderContext* context, WORD nestedSignature, WORD level);

// At the start of a chunk (a level-0 call; `continuing`: a later chunk of the same pass): closes
// the tables an earlier chunk left open that this chunk does not begin inside; when the chunk's
// first record lies inside a table, writes the table(s), row and cell it begins in (or goes on
// inside the open ones), renders up to the end of the outermost table or of the chunk, and
// answers true with the status. False when the chunk does not begin inside a table (or
// EncapsulateTable= is off and no table is open), with nothing rendered.
bool RenderChunkStartInTable(RenderContext* context, bool continuing, STATUS* status);
// Closes the tables (cells, rows) an earlier chunk of the pass left open.
void CloseTablesLeftOpen(RenderContext* context);

// Cell navigation over the record chain; records of tables nested in the cells are passed
// over. The next cell or table end after a cell; the table end after a cell; the last cell of
// the merged area that starts at `cell` (the cell itself when it is not covered), or null.
RecordNode* NextCellRecord(RecordNode* cell);
RecordNode* FindTableEndRecord(RecordNode* record);
RecordNode* SpanCellOf(RecordNode* cell);
// Whether the record is a cell record (of a table or a nested table).
bool IsTableCellRecord(const RecordNode* record);
// The cell whose place shows `cell`'s text: the span cell of the merged area the cell belongs
// to, or the cell itself (one that stands alone, or one of an area an edit broke).
RecordNode* MergedAreaPlaceOf(RecordNode* cell);

// Colours: the contrast ratio of two colours ((299 R + 587 G + 114 B) / 1000 + 1, the larger
// luminance over the smaller), and the CSS text of a stored colour value (flags word, red,
// green, blue): "rgb(r,g,b)", "rgba(r,g,b,0)" for a fallback colour with `transparent`.
double ContrastRatio(int r1, int g1, int b1, int r2, int g2, int b2);
std::string FormatRGB(const BYTE* colorValue, bool transparent, DWORD fallback);
