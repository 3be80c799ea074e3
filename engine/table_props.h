// The table property family (engine/table_props.cpp): fit to window read and set (33, 34), the
// cell colour read (38) and set (SetCellColor 2394), the row tab labels read and set (41, 42),
// ChangeTable (2413) and GetTableProperties (2414); and the table describing that
// GetTargetProperties shares.
#pragma once

#include <string>

#include "engine/engine.h"

// Pieces at the chunk's first record and after its last (handlers.cpp calls them for 42 and
// 2394).
STATUS TablePropsChunkStart(ProcessingContext* context);
STATUS TablePropsChunkEnd(ProcessingContext* context);

// Appends `text` to the session's return text (in place of it with `replace`), cut to the
// buffer.
void AppendReturnText(LSXLsiSession* session, const std::string& text, bool replace);

// The table-describing step of GetTableProperties and GetTargetProperties: one record of a
// table (pre-table record, table begin, row-cycle record, the table's HTML attributes, its tab
// record) described into `out` for property `index` (29: all). `done` holds the table
// describers' flags (30 entries) and `htmlDone` the HTML attribute flags, both owned by the
// caller for one query; `styleDone` is set after the first table begin, whose settings alone
// are described.
struct TableDescribeState {
  DWORD done[32] = {};
  BYTE htmlDone[6] = {};
  bool styleDone = false;
};
STATUS DescribeTableRecord(const BYTE* record, WORD signature, DWORD length, WORD index,
                           int valueOnly, TableDescribeState* state, std::string* out,
                           ProcessingContext* context);
