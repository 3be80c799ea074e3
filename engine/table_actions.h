// The table family's content at a chunk's start and end (engine/table_family.cpp):
// AppendTable, AppendViewAsTable and AppendRow in their insert and append forms.
#pragma once

#include "platform/types.h"
#include "records/context.h"

struct InsertRequest;

STATUS TableContentAtStart(ProcessingContext* context);
STATUS TableContentAtEnd(WORD signature, ProcessingContext* context);

// Copies the request's records (rows of a table of the chunk's item) at the writer's position
// through the record inserter. The records before them were copied as they stood, which keeps
// no table state: the writer learns that it is inside a table with a cell written, which a row
// needs. Outside a table nothing is written. The pass's record number and node are kept.
STATUS InsertTableRows(ProcessingContext* context, const InsertRequest& request);
// Numbers the cells of the output table that holds `node` again, rows and columns as they
// stand (a cell whose row differs from the cell before it, or whose column does not come after
// its, opens a row), and sets its pre-table record's row and column counts. More than 255 rows: 1028, with the
// chunk's ExtendedCode 20017; with `wrap` (a table that had them already) the row numbers
// wrap past 255 as its own did and the count is left alone.
STATUS RenumberTableRows(RecordNode* node, ProcessingContext* context, bool wrap);
