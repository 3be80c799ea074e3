// Reading a view's design from its note: the stored view format ($ViewFormat: the table
// format, one column format per column with its item name, title, compiled formula and
// constant, the second table format, one more record per column, optionally a third table
// format), the collation ($Collation: a header and one descriptor per sorted column naming the
// column's item) and the selection formula with its columns merged in ($Formula). Every
// length is checked against the value before it is used.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::view {

struct ColumnDesign {
  std::string itemName;  // LMBCS
  std::string title;
  std::string formula;   // compiled bytes; empty when the column has none
  std::string constant;
  WORD flags = 0;        // first flag word: VCF_SORTED, VCF_CATEGORIZED, VCF_DESCENDING, ...
  WORD flags2 = 0;
};

struct CollateKey {
  std::string itemName;   // the column's item name
  bool descending = false;
  bool category = false;
  WORD compareFlags = 0;  // COMPARE_ACCENT_SENSITIVE | COMPARE_CASE_SENSITIVE
};

struct ViewDesign {
  WORD classMask = 0x0001;       // notes the view shows (documents; design notes for the design collection)
  bool folder = false;           // members from the folder table instead of a selection
  bool hierarchy = true;         // responses under their parents
  std::string selection;         // compiled $Formula; empty selects every note of the classes
  std::vector<ColumnDesign> columns;
  std::vector<CollateKey> collation;  // sort order, first key first
  WORD tableFlags = 0;
};

// Parses a $ViewFormat value (the bytes after the type word). ERR_INVALID_DATA when the
// version is not 1, a flag bit that must be clear is set, or a length runs past the value.
STATUS ParseViewFormat(const BYTE* data, size_t len, ViewDesign* out);
// Parses a $Collation value (after the type word) into `out->collation`. ERR_INVALID_DATA for
// a wrong signature or a name outside the name area.
STATUS ParseCollation(const BYTE* data, size_t len, ViewDesign* out);

// Reads the design of view note `viewId` (class NOTE_CLASS_VIEW) of `db`. ERR_NOTE_NOT_FOUND
// when there is no such note, ERR_BAD_ARG when it is not a view, ERR_INVALID_DATA when a
// stored design item is damaged. A view without $Collation sorts by the column flags; one
// without $ViewFormat has no columns; one without $Formula shows every document. A folder
// ($Flags holding "F") shows its members.
STATUS ReadViewDesign(DBHANDLE db, NOTEID viewId, ViewDesign* out);

// The design collection: every design note, with the columns $TITLE and $Flags, sorted by
// title.
ViewDesign DesignCollectionDesign();

}  // namespace platform::view
