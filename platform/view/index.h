// The view index: what each document contributes to a view (selection, column values, sort
// keys), computed once per stored version of the document, and the rows built from them
// (categories, documents, responses in flat view order). An index is kept per view and
// database pair and caught up with the databases' change counters: documents whose stored
// note did not change keep their computed part; the rows are rebuilt from those parts.
// Callers hold the store's mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/view/design_reader.h"

namespace platform::view {

// One entry of a document's value for one collation key.
struct KeyEntry {
  std::string sortKey;  // EntryKey bytes
  std::string item;     // the entry as an item value (type word first), for category rows
  std::u16string text;  // first collation key only: the entry as text, for finding
  bool isNumber = false;
  double number = 0;
};

// What one stored version of a document contributes to a view.
struct DocPart {
  NOTEID id = 0;
  UNID unid{};
  WORD noteClass = 0;
  int64_t change = 0;
  bool hasParent = false;
  UNID parent{};
  bool selected = false;
  std::string summary;  // summary buffer of the view's columns
  // Per collation key: a category key's distinct entries, or a sort key's first entry.
  std::vector<std::vector<KeyEntry>> keys;
};

constexpr uint32_t kNoRow = 0xFFFFFFFF;

struct Row {
  NOTEID noteId = 0;      // NOTEID_CATEGORY | n for a category row
  uint32_t doc = kNoRow;  // index into Snapshot::docs; kNoRow for a category row
  uint32_t parent = kNoRow;
  uint32_t end = 0;       // one past the last row under this one
  uint32_t ordinal = 0;   // 1-based place among its siblings
  uint32_t summary = 0;   // category rows: index into Snapshot::categorySummaries
  uint32_t keyEntry = 0;  // main document rows: the entry of the first key it stands under
  BYTE level = 0;
  WORD indent = 0;
  bool main = false;      // a document row that is no response
};

// The rows of a view at one moment. Never changed once built: open collections share it.
struct Snapshot {
  std::vector<std::shared_ptr<const DocPart>> docs;
  std::vector<Row> rows;
  std::vector<std::string> categorySummaries;
  // Children of each row (CSR): the children of row r are childList[childStart[r] ..
  // childStart[r + 1]); index rows.size() is the top level.
  std::vector<uint32_t> childStart, childList;
  bool sorted = false;           // the view has a collation
  bool firstKeyCategory = false;
  WORD firstKeyFlags = 0;        // compare flags of the first collation key

  uint32_t ChildCount(uint32_t parent) const {
    return childStart[parent + 1] - childStart[parent];
  }
  uint32_t Child(uint32_t parent, uint32_t i) const { return childList[childStart[parent] + i]; }
  uint32_t Top() const { return uint32_t(rows.size()); }
};

// Counters for tests: indexes (re)built and documents evaluated since the process started.
extern size_t gIndexBuilds;
extern size_t gDocumentsEvaluated;

// The current snapshot of view `viewId` of `viewDb` over `dataDb`, computed or caught up as
// needed; `rebuild` discards what is kept first.
STATUS CurrentSnapshot(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, bool rebuild,
                       std::shared_ptr<const Snapshot>* out);

}  // namespace platform::view
