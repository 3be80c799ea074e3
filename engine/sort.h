// The sort family (engine/sort.cpp): the key passes of Sort (2) and SortByRow (11) collect one
// SortRow per target into the chunk's state; the sort pass (2396) orders them and writes each
// target's records in the new order.
#pragma once

#include "engine/engine.h"
#include "platform/types.h"

// One target of a sort: the records it occupies (numbered from 1 as the pass counts them), its
// key and whether it keeps its place ahead of the others (a title row).
struct SortRow {
  DWORD firstRecord;
  DWORD lastRecord;
  char* keyText;      // NUL-terminated; kNoSortKey (not owned) for a row without a key
  WORD keyLength;
  DWORD pinned;
  // The targets the row's records came from, less one (table rows a merged cell spans sort as
  // one row; the sort pass writes them at the first of their targets and drops the others).
  WORD moreTargets = 0;
};
extern char kNoSortKey[1];

// A sort pass without two rows to order, or without a key among them: nothing changes.
constexpr STATUS kNothingToSort = 1026;

// The four orders (negative, zero, positive). Pinned rows come first; equal keys, and two
// pinned rows, keep the order of their first records. `flags` are the collation's
// (COMPARE_ACCENT_SENSITIVE, COMPARE_CASE_SENSITIVE).
int CompareSortRowsText(const SortRow& a, const SortRow& b, WORD flags);
int CompareSortRowsTextReverse(const SortRow& a, const SortRow& b, WORD flags);
int CompareSortRowsNumeric(const SortRow& a, const SortRow& b, WORD flags);
int CompareSortRowsNumericReverse(const SortRow& a, const SortRow& b, WORD flags);

// Frees the rows (and their keys) of a key pass.
void FreeSortRows(SortRow* rows, WORD count);

// The sort pass's piece at each target's first record (handlers.cpp calls it for 2 and 2396).
STATUS SortChunkStart(ProcessingContext* context);
