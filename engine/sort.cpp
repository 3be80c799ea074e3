// The sort family: key passes (2 for Sort, 11 for SortByRow), the sort pass (2396) and its
// removing variant (2397), which drops the chunk's records and writes no rows back.
//
// A key pass builds one SortRow per target (code 2: each target of the chunk; code 11: each
// row of the chunk's table) with the records it occupies and its key, and hands the rows to
// the chunk's state when it ends cleanly. The sort pass takes them, orders them, and at the
// n-th target writes the records of the n-th sorted row (through the record inserter, from the
// item as it stands) in place of the target's own; what lies between targets stays where it
// is. Targets past the rows the key pass found are copied unchanged.
#include "engine/sort.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/actions.h"
#include "engine/families.h"
#include "engine/table_actions.h"
#include "item/inserter.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

char kNoSortKey[1] = {0};

namespace {

constexpr size_t kLongestKey = 1023;
constexpr WORD kMostRows = 0xFFFF;
// A cell's flag: covered by a merged cell whose last row lies below.
constexpr BYTE kCoveredAbove = 0x08;

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

enum class KeyKind { Text, Section, OleFileName, Button, TabLabel, None };

KeyKind KeyKindOf(const char* text, bool rows) {
  if (!text) return KeyKind::None;
  if (strcasecmp(text, "TEXT") == 0) return KeyKind::Text;
  if (strncasecmp(text, "SECTION", 7) == 0) return KeyKind::Section;
  if (!rows && strncasecmp(text, "OLEFileName", 11) == 0) return KeyKind::OleFileName;
  if (!rows && strncasecmp(text, "BUTTON", 6) == 0) return KeyKind::Button;
  if (rows && (strncasecmp(text, "TABLABEL", 8) == 0 || strncasecmp(text, "ROWLABEL", 8) == 0))
    return KeyKind::TabLabel;
  return KeyKind::None;
}

bool IsCellNode(const RecordNode* n) {
  return n && (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL);
}

struct SortState {
  // Key passes: the rows found so far.
  std::vector<SortRow> rows;
  KeyKind kind = KeyKind::None;
  int32_t chunkTableNesting = 0;
  WORD column = 0;   // the current cell's column and row (code 11)
  WORD row = 0;
  // Code 11: the current table row holds a cell covered by a cell merged down from it, so
  // the next row is that cell's too: the rows a merged cell spans sort as one.
  bool mergedDown = false;
  // The sort pass: the ordered rows (owned), the next to write, whether the current target's
  // own records are dropped.
  SortRow* sorted = nullptr;
  WORD sortedCount = 0;
  WORD next = 0;
  bool dropping = false;
  WORD dropTargets = 0;  // targets whose records came with a row written before them
  bool insertAfterFirst = false;  // the target's paragraph record stays, its row follows it
  RecordNode* firstOutput = nullptr;  // the first node written by the sort (table renumbering)
};

SortState* State(ProcessingContext* c) { return static_cast<SortState*>(c->familyState); }

// The sorted targets were table rows (their first written record is a cell).
bool RowsWereSorted(ProcessingContext* c) { return IsCellNode(State(c)->firstOutput); }

bool Serves(WORD code) {
  return code == action::kSortKeys || code == action::kRowSortKeys || code == action::kSort ||
         code == action::kSortRemove;
}

void FreeKeys(std::vector<SortRow>& rows) {
  for (SortRow& r : rows)
    if (r.keyText != kNoSortKey) delete[] r.keyText;
  rows.clear();
}

// The key comparison of two rows: 0 when their keys are equal.
int CompareKeys(const SortRow& a, const SortRow& b, bool numeric, WORD flags) {
  if (numeric) {
    const double x = std::atof(a.keyText), y = std::atof(b.keyText);
    return x > y ? 1 : x < y ? -1 : 0;
  }
  const int r = OSCompareText(a.keyText, a.keyLength, b.keyText, b.keyLength, flags);
  return r > 0 ? 1 : r < 0 ? -1 : 0;
}

int CompareRows(const SortRow& a, const SortRow& b, bool numeric, bool reverse, WORD flags) {
  if (a.pinned && !b.pinned) return -1;
  if (b.pinned && !a.pinned) return 1;
  if (!a.pinned) {
    const int r = CompareKeys(a, b, numeric, flags);
    if (r) return reverse ? -r : r;
  }
  return a.firstRecord > b.firstRecord ? 1 : a.firstRecord < b.firstRecord ? -1 : 0;
}

STATUS SetUp(ProcessingContext* c) {
  auto* st = new (std::nothrow) SortState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  if (c->action == action::kSortRemove) {
    // The removing variant of the sort pass: no rows are written back, and the rows of the
    // last key pass are spent as after a sort.
    ChunkState* chunk = c->chunk->state;
    FreeSortRows(chunk->SortRows, chunk->SortRowCount);
    chunk->SortRows = nullptr;
    chunk->SortRowCount = 0;
    return 0;
  }
  if (c->action != action::kSort) {
    st->kind = KeyKindOf(c->actionText2, c->action == action::kRowSortKeys);
    return 0;
  }
  // The sort pass takes the rows of the last key pass.
  ChunkState* chunk = c->chunk->state;
  st->sorted = chunk->SortRows;
  st->sortedCount = chunk->SortRowCount;
  chunk->SortRows = nullptr;
  chunk->SortRowCount = 0;
  SortRow* begin = st->sorted;
  SortRow* end = st->sorted + st->sortedCount;
  if (st->sortedCount < 2 ||
      std::none_of(begin, end, [](const SortRow& r) { return r.keyText[0] != 0; }))
    return kNothingToSort;
  std::string order = c->actionText1 ? c->actionText1 : "";
  for (char& ch : order) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool numeric = order.find("NUMERIC") != std::string::npos;
  const bool reverse = order.find("REVERSE") != std::string::npos;
  const WORD flags = static_cast<WORD>((c->chunk->AccentSensitive ? COMPARE_ACCENT_SENSITIVE : 0) |
                                      (c->chunk->CaseSensitive ? COMPARE_CASE_SENSITIVE : 0));
  int (*compare)(const SortRow&, const SortRow&, WORD) =
      numeric ? (reverse ? CompareSortRowsNumericReverse : CompareSortRowsNumeric)
              : (reverse ? CompareSortRowsTextReverse : CompareSortRowsText);
  std::sort(begin, end, [&](const SortRow& a, const SortRow& b) { return compare(a, b, flags) < 0; });
  return 0;
}

void Release(ProcessingContext* c) {
  SortState* st = State(c);
  if (!st) return;
  FreeKeys(st->rows);
  FreeSortRows(st->sorted, st->sortedCount);
  delete st;
  c->familyState = nullptr;
}

// A key taken from `length` bytes at `text`: the current row's, once.
STATUS TakeKey(const BYTE* text, size_t length, ProcessingContext* c) {
  SortState* st = State(c);
  if (st->rows.empty() || length == 0) return 0;
  length = std::min(length, kLongestKey);
  char* key = new (std::nothrow) char[length + 1];
  if (!key) return ERR_MEMORY;
  std::memcpy(key, text, length);
  key[length] = 0;
  SortRow& row = st->rows.back();
  if (row.keyText != kNoSortKey) delete[] row.keyText;
  row.keyText = key;
  row.keyLength = static_cast<WORD>(length);
  c->actionDone = 1;
  return 0;
}

// The key of a section's title bar, an OLE object's file name or a button's label.
STATUS RecordKey(const BYTE* r, WORD s, DWORD n, ProcessingContext* c) {
  switch (State(c)->kind) {
    case KeyKind::Section:
      if (s == SIG_CD_BAR && n >= 12) {
        const DWORD skip = (ReadDwordLE(r, 4) & (1u << 26)) ? 2 : 0;
        if (n >= 12 + skip) return TakeKey(r + 12 + skip, n - 12 - skip, c);
      }
      return 0;
    case KeyKind::OleFileName:
      if (s == SIG_CD_OLEBEGIN && n >= 18) {
        const DWORD length = ReadWordLE(r, 12);
        if (18 + length <= n) return TakeKey(r + 18, length, c);
      }
      return 0;
    case KeyKind::Button:
      if (s == SIG_CD_BUTTON && n > 16) return TakeKey(r + 16, n - 16, c);
      return 0;
    default:
      return 0;
  }
}

// A paragraph target's own paragraph record separates it from the one before: it stays where
// it is, and the target's records to sort begin after it.
bool OpensWithParagraphRecord(const ProcessingContext* c) {
  return c->action != action::kRowSortKeys && c->currentNode &&
         c->currentNode->signature == SIG_CD_PARAGRAPH;
}

STATUS NewRow(ProcessingContext* c) {
  SortState* st = State(c);
  if (st->rows.size() >= kMostRows) return ERR_MEMORY;
  const DWORD first = static_cast<DWORD>(c->recordNumber) + (OpensWithParagraphRecord(c) ? 1 : 0);
  st->rows.push_back(SortRow{first, first - 1, kNoSortKey, 0, 0, 0});
  c->actionDone = 0;
  return 0;
}

// Code 2: one row per target, its last record the last one the applier saw.
STATUS TargetKey(RecordWork& w, WORD s, ProcessingContext* c) {
  SortState* st = State(c);
  if (st->rows.empty()) return 0;
  if (static_cast<DWORD>(c->recordNumber) >= st->rows.back().firstRecord)
    st->rows.back().lastRecord = static_cast<DWORD>(c->recordNumber);
  if (c->actionDone) return 0;
  if (st->kind == KeyKind::Text)
    return s == SIG_CD_TEXT && w.length > 8 ? TakeKey(w.record + 8, w.length - 8, c) : 0;
  return RecordKey(w.record, s, w.length, c);
}

// Code 11: one row per row of the chunk's table (a cell in column 0 opens it), keyed by the
// text of column actionArg1 (0: the row's first text), the rows before actionArg3 pinned when
// actionArg2 is set. Rows a merged cell spans are one row to sort (the first one's key): apart,
// the cells the merged cell covers would no longer lie above it.
STATUS RowKey(RecordWork& w, WORD s, ProcessingContext* c) {
  SortState* st = State(c);
  if (IsCell(s) && w.length > 3) {
    if (st->chunkTableNesting == 0) st->chunkTableNesting = c->tableNesting;
    if (c->tableNesting != st->chunkTableNesting) return 0;
    st->row = w.record[2];
    st->column = w.record[3];
    if (st->column == 0) {
      const bool continues = st->mergedDown && !st->rows.empty();
      st->mergedDown = false;
      if (continues) {
        ++st->rows.back().moreTargets;
      } else {
        if (!st->rows.empty()) st->rows.back().lastRecord = static_cast<DWORD>(c->recordNumber - 1);
        if (STATUS e = NewRow(c)) return e;
      }
    }
    if (w.length > 11 && (w.record[11] & kCoveredAbove)) st->mergedDown = true;
    if (!st->rows.empty() && c->actionArg2 && (st->row == 0 || st->row < c->actionArg3))
      st->rows.back().pinned = 1;
    return 0;
  }
  if (IsTableEnd(s) && st->chunkTableNesting && c->tableNesting + 1 == st->chunkTableNesting) {
    if (!st->rows.empty()) st->rows.back().lastRecord = static_cast<DWORD>(c->recordNumber - 1);
    st->chunkTableNesting = -1;  // the table is done: nothing after it counts
    return 0;
  }
  if (st->rows.empty() || c->actionDone || st->chunkTableNesting < 0) return 0;
  const bool column = c->actionArg1 == 0 || c->actionArg1 == st->column;
  if (st->kind == KeyKind::Text && s == SIG_CD_TEXT && w.length > 8 && column) {
    if (st->row == 0 && c->actionArg2) {  // a title row has no key
      c->actionDone = 1;
      return 0;
    }
    return TakeKey(w.record + 8, w.length - 8, c);
  }
  if (st->kind == KeyKind::TabLabel && s == SIG_CD_TABLELABEL && w.length > 4 && column) {
    const char* text = reinterpret_cast<const char*>(w.record) + 4;
    return TakeKey(w.record + 4, strnlen(text, w.length - 4), c);
  }
  return RecordKey(w.record, s, w.length, c);
}

// Writes the records of the next sorted row at the writer's position: rows of a table through
// the table's row copy (the writer learns it is inside the table), other targets as they are.
STATUS InsertNextRow(ProcessingContext* c) {
  SortState* st = State(c);
  const SortRow& row = st->sorted[st->next++];
  // The targets of a row of several: the first holds the row's records, the others' go.
  st->dropTargets = row.moreTargets;
  if (row.firstRecord > row.lastRecord) return 0;  // an empty paragraph: its record stays
  InsertRequest request;
  request.attachAfterCheck = true;  // the pass carries the files in after its check
  request.action = kActionSort;
  request.chunk = c->otherChunk ? c->otherChunk : c->chunk;
  request.firstRecord = row.firstRecord;
  request.lastRecord = row.lastRecord;
  RecordList* out = c->chunk->item->state ? c->chunk->item->state->outputList : nullptr;
  RecordNode* before = out ? out->tail : nullptr;
  STATUS status;
  if (c->writer.tableDepth > 0) {
    status = InsertTableRows(c, request);
  } else {
    const int32_t number = c->recordNumber;
    RecordNode* node = c->currentNode;
    status = InsertRecordsFromSource(c, 0, request);
    c->recordNumber = number;
    c->currentNode = node;
    MarkModified(c);
  }
  if (out && !st->firstOutput) st->firstOutput = before ? before->next : out->first;
  return status;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case action::kSortKeys: return TargetKey(w, s, c);
    case action::kRowSortKeys: return RowKey(w, s, c);
    case action::kSortRemove:
      w.length = 0;  // every record of the chunk goes
      return 0;
    default: {
      SortState* st = State(c);
      if (st->insertAfterFirst) {
        st->insertAfterFirst = false;
        if (STATUS e = EmitSourceRecord(c, w.record, s, w.length)) return e;
        w.length = 0;
        return InsertNextRow(c);
      }
      if (st->dropping) w.length = 0;  // written in its sorted place
      return 0;
    }
  }
}

// A key pass that ended cleanly hands its rows to the chunk; a failed one frees them.
STATUS Finish(ProcessingContext* c, STATUS status) {
  SortState* st = State(c);
  if (!st || c->action == action::kSortRemove) return status;
  // Sorted table rows take the row numbers of their new places.
  if (c->action == action::kSort)
    return status == 0 && RowsWereSorted(c)
               ? RenumberTableRows(st->firstOutput, c, true)
               : status;
  if (status != 0 && status != ERR_UNCHANGED) return status;
  ChunkState* chunk = c->chunk->state;
  SortRow* rows = st->rows.empty() ? nullptr : new (std::nothrow) SortRow[st->rows.size()];
  if (!st->rows.empty() && !rows) return ERR_MEMORY;
  FreeSortRows(chunk->SortRows, chunk->SortRowCount);
  std::copy(st->rows.begin(), st->rows.end(), rows);
  chunk->SortRows = rows;
  chunk->SortRowCount = static_cast<WORD>(st->rows.size());
  st->rows.clear();  // the keys went with the rows
  return status;
}

}  // namespace

int CompareSortRowsText(const SortRow& a, const SortRow& b, WORD flags) {
  return CompareRows(a, b, false, false, flags);
}
int CompareSortRowsTextReverse(const SortRow& a, const SortRow& b, WORD flags) {
  return CompareRows(a, b, false, true, flags);
}
int CompareSortRowsNumeric(const SortRow& a, const SortRow& b, WORD flags) {
  return CompareRows(a, b, true, false, flags);
}
int CompareSortRowsNumericReverse(const SortRow& a, const SortRow& b, WORD flags) {
  return CompareRows(a, b, true, true, flags);
}

void FreeSortRows(SortRow* rows, WORD count) {
  if (!rows) return;
  for (WORD i = 0; i < count; ++i)
    if (rows[i].keyText != kNoSortKey) delete[] rows[i].keyText;
  delete[] rows;
}

STATUS SortChunkStart(ProcessingContext* c) {
  SortState* st = State(c);
  if (!st) return 0;
  if (c->action == action::kSortKeys) return NewRow(c);
  if (c->action != action::kSort) return 0;
  // A target whose records a row of several targets written before it brought along.
  if (st->dropTargets) {
    --st->dropTargets;
    st->dropping = true;
    return 0;
  }
  st->dropping = st->next < st->sortedCount;
  if (!st->dropping) return 0;  // a target the key pass did not see stays as it is
  if (OpensWithParagraphRecord(c)) {
    st->insertAfterFirst = true;
    return 0;
  }
  return InsertNextRow(c);
}

extern const ActionFamily kSortFamily;
const ActionFamily kSortFamily = {Serves, SetUp, Record, Finish, Release};
