// The chunk's sorting methods: Sort and SortByRow, each a key pass (2 or 11) and a sort pass
// (2396) per key.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/actions.h"
#include "engine/kinds.h"
#include "engine/sort.h"
#include "platform/status.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

// Set in both Status and ExtendedCode when the chunk's last target is not a table; no pass has run
// by then.
constexpr WORD kExtendedNotATable = 20020;

// With neither flag set the result is null, so the sort pass gets no order text at all.
const char* OrderText(bool numeric, bool reverse) {
  return numeric && reverse ? "Reverse Numeric" : numeric ? "Numeric" : reverse ? "Reverse" : nullptr;
}

// The name carries its trailing equals sign, as in "SecondaryNumeric2=". A missing property counts
// as no, and case is ignored.
bool IsYes(const char* options, const char* name) {
  char value[kSessionTextSlotSize] = "";
  return GetPropertyValue(options, name, value) && strcasecmp(value, "Yes") == 0;
}

}  // namespace

WORD TolvaRTChunk::Sort(const char* sortBy, int numericSort, int reverseSort) {
  const char* kind = sortBy;
  // TEXT must match whole, while the others match by prefix, so "SECTIONS" passes. A null or
  // unknown word falls back to the kind of the last target.
  if (!kind || !(strcasecmp(kind, "TEXT") == 0 || strncasecmp(kind, "SECTION", 7) == 0 ||
                 strncasecmp(kind, "OLEFileName", 11) == 0 || strncasecmp(kind, "BUTTON", 6) == 0))
    kind = LastTargetKind == kKindSection     ? "SECTION"
           : LastTargetKind == kKindOleObject ? "OLEFILENAME"
           : LastTargetKind == kKindButton    ? "BUTTON"
                                              : "TEXT";
  Status = 0;
  AlterRichText(action::kSortKeys, 0, 0, 0, 0, nullptr, kind, nullptr, nullptr);
  // The sort pass works on the keys of the pass before it, so a failed key pass ends the call with
  // its status.
  if (Status == 0)
    AlterRichText(action::kSort, 0, 0, 0, 0, OrderText(numericSort, reverseSort), nullptr,
                  nullptr, this);
  return Status;
}

WORD TolvaRTChunk::SortByRow(WORD column, int skipTitle, int numericSort, int reverseSort,
                             const char* options) {
  Status = 0;
  if (LastTargetKind != kKindTable) {
    return Status = ExtendedCode = kExtendedNotATable;
  }
  const char* props = options ? options : "";
  char value[kSessionTextSlotSize] = "";
  // RowLabel and TabLabel both sort by "TabLabel"; a missing or different value sorts by the cell
  // text.
  const char* kind = GetPropertyValue(props, "SortBy=", value) &&
                             (strcasecmp(value, "TabLabel") == 0 || strcasecmp(value, "RowLabel") == 0)
                         ? "TabLabel"
                         : "TEXT";
  DWORD titleRows = 1;
  if (GetPropertyValue(props, "TitleRows=", value)) titleRows = std::strtoul(value, nullptr, 10);
  // TitleRows=0, or a value that reads as no number, leaves no title to skip and so overrides
  // skipTitle.
  if (titleRows == 0) skipTitle = 0;
  // One key pass and one sort pass per key: the secondary keys from the fifth to the first,
  // then the primary; equal keys keep their order, so the last sort decides first.
  auto sortBy = [&](DWORD keyColumn, const char* order) {
    // Columns count from 1 for the caller and from 0 in the pass: column 3 is sent as 2, and both
    // 0 and 1 are sent as 0.
    AlterRichText(action::kRowSortKeys, keyColumn > 0 ? keyColumn - 1 : 0, skipTitle ? 1 : 0,
                  titleRows, 0, nullptr, kind, nullptr, nullptr);
    if (Status == 0) AlterRichText(action::kSort, 0, 0, 0, 0, order, props, "Row *", this);
  };
  // With SecondaryCol1=2, SecondaryCol2=4 and column 1, the table is sorted by column 4, then 2,
  // then 1. A key with nothing to sort lets the loop go on, but another error ends it and also
  // keeps the primary sort from running.
  for (int n = 5; n >= 1 && (Status == 0 || Status == kNothingToSort); --n) {
    Status = 0;
    char name[32];
    std::snprintf(name, sizeof name, "SecondaryCol%d=", n);
    // SecondaryCol wins over SecondaryRow of the same number; a number with neither is skipped.
    if (!GetPropertyValue(props, name, value)) {
      std::snprintf(name, sizeof name, "SecondaryRow%d=", n);
      if (!GetPropertyValue(props, name, value)) continue;
    }
    const DWORD secondary = std::strtoul(value, nullptr, 10);
    char numeric[32], reverse[32];
    std::snprintf(numeric, sizeof numeric, "SecondaryNumeric%d=", n);
    std::snprintf(reverse, sizeof reverse, "SecondaryReverse%d=", n);
    sortBy(secondary, OrderText(IsYes(props, numeric), IsYes(props, reverse)));
  }
  // Nothing to sort counts as success, here so that the primary key still runs and below so that
  // the caller sees 0.
  if (Status == kNothingToSort) Status = 0;
  if (Status == 0) sortBy(column, OrderText(numericSort, reverseSort));
  if (Status == kNothingToSort) Status = 0;
  return Status;
}
