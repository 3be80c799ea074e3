// Removal actions (engine/removal.h).
#include "engine/removal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "attachments/removal.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "engine/table_actions.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "session/memory.h"
#include "session/messages.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr size_t kSavedPabdefSize = 90;

WORD Bracketed(const RecordNode* n) {
  return n && (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) && n->length >= 6
             ? ReadWordLE(n->bytes, 4)
             : 0;
}
bool IsSectionHotspot(const RecordNode* n) {
  if (!n || !IsHotspotBegin(n->signature) || n->length < 6) return false;
  const WORD type = ReadWordLE(n->bytes, 4);
  return type == 12 || type == 13;
}
void Mark(RecordNode* n) { n->flags |= kNodeDropOnArrival; }
bool Marked(const RecordNode* n) { return n && (n->flags & kNodeDropOnArrival); }

// Marks every node from `from` through the next END record.
RecordNode* MarkThroughEnd(RecordNode* from) {
  RecordNode* n = from;
  for (; n; n = NextLiveNode(n)) {
    Mark(n);
    if (n->signature == SIG_CD_END) break;
  }
  return n;
}

// The first hotspot begin from the node on (the node itself first).
RecordNode* FirstHotspotBegin(RecordNode* n) {
  for (; n; n = NextLiveNode(n))
    if (IsHotspotBegin(n->signature)) return n;
  return nullptr;
}

// The section that starts here: its hotspot records and title bars are marked, nested
// sections' too; other hotspots inside are left whole.
void MarkSection(RecordNode* current) {
  // The section's own hotspot begin counts when the walk starts after it (a walk from a BEGIN
  // record meets it and counts it itself): a nested section then closes before its parent.
  const bool startedAtBegin = current->signature == SIG_CD_BEGIN;
  int count = startedAtBegin ? 0 : 1;
  for (RecordNode* n = NextLiveNode(current); n; n = NextLiveNode(n)) {
    const WORD s = n->signature;
    if (IsHotspotEnd(s)) {
      --count;
      Mark(n);
      if (!startedAtBegin && count < 1) return;
    } else if (IsHotspotBegin(s)) {
      if (IsSectionHotspot(n)) {
        Mark(n);
        ++count;
      } else {
        // Another hotspot: on to its end, unmarked.
        while (n && !IsHotspotEnd(n->signature)) n = NextLiveNode(n);
        if (!n) return;
      }
    } else if (s == SIG_CD_BEGIN && IsHotspotBegin(Bracketed(n))) {
      RecordNode* next = NextLiveNode(n);
      if (IsSectionHotspot(next)) {
        Mark(n);
        Mark(next);
        ++count;
        n = next;
      } else {
        while (n && !IsHotspotEnd(n->signature)) n = NextLiveNode(n);
        if (!n) return;
        RecordNode* after = NextLiveNode(n);
        if (after && after->signature == SIG_CD_END &&
            (IsHotspotBegin(Bracketed(after)) || IsHotspotEnd(Bracketed(after))))
          n = after;
      }
    } else if (s == SIG_CD_END && (IsHotspotBegin(Bracketed(n)) || IsHotspotEnd(Bracketed(n)))) {
      Mark(n);
      if (count < 1) return;
    } else if (s == SIG_CD_BAR) {
      Mark(n);
    } else if (s == SIG_CD_BEGIN && Bracketed(n) == SIG_CD_BAR) {
      n = MarkThroughEnd(n);
      if (!n) return;
    }
  }
}

STATUS RemoveSectionsRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* current = c->currentNode;
  if (Marked(current)) {
    w.length = 0;
    return 0;
  }
  if (IsHotspotBegin(s) || (s == SIG_CD_BEGIN && IsHotspotBegin(Bracketed(current)))) {
    RecordNode* begin = FirstHotspotBegin(current);
    if (!IsSectionHotspot(begin)) return 0;
    w.length = 0;
    MarkSection(current);
    return 0;
  }
  if (s == SIG_CD_BAR) {
    w.length = 0;
    return 0;
  }
  if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && Bracketed(current) == SIG_CD_BAR) {
    MarkThroughEnd(current);
    w.length = 0;
  }
  return 0;
}

bool IsCellRecord(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableBeginRecord(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEndRecord(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

// Remove takes with it the attachments only the removed records showed: their names are noted
// before the pass, and they go once the new records are committed (a failed pass keeps every
// attachment; an item that caches its records holds them until it commits). It keeps the
// document whole: what the chunk begins it takes whole, what began before it keeps its end,
// and the cells of a table that began before it stay (emptied); whole rows go with their
// cells, and the table is numbered again (a table left without rows goes), a merged cell some
// of whose rows went spanning the rest.
struct RemovalState {
  ChunkAttachments shown;
  PassOutcome outcome;
  // Elements the chunk began and has not ended: BEGIN brackets, hotspots, tables.
  DWORD brackets = 0, hotspots = 0, tables = 0;
  // A chunk of whole rows: the nesting of its table (0: none).
  int32_t rowsTable = 0;
  // For each such chunk, the last record written before it: the table is found from there.
  std::vector<RecordNode*> anchors;
};

RemovalState* State(ProcessingContext* c) { return static_cast<RemovalState*>(c->familyState); }

bool PairedWithPrevious(const ProcessingContext* c, WORD s) {
  const RecordNode* previous = c->currentNode ? PreviousLiveNode(c->currentNode) : nullptr;
  return s == SIG_CD_HOTSPOTBEGIN && previous && previous->signature == SIG_CD_V4HOTSPOTBEGIN;
}

// Whether the record stays although it lies in the chunk: it ends an element begun before the
// chunk, or it is a cell of a table begun before it (rows removed whole aside).
bool KeepsTheDocumentWhole(WORD s, ProcessingContext* c) {
  RemovalState* st = State(c);
  if (!st) return false;
  switch (s) {
    case SIG_CD_BEGIN: ++st->brackets; return false;
    case SIG_CD_END:
      if (!st->brackets) return true;
      --st->brackets;
      return false;
    // A hotspot inside a bracket the chunk began is that bracket's (its END may close it).
    case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTBEGIN:
      if (!st->brackets && !PairedWithPrevious(c, s)) ++st->hotspots;
      return false;
    case SIG_CD_V4HOTSPOTEND:
    case SIG_CD_HOTSPOTEND:
      if (st->brackets) return false;
      if (!st->hotspots) return true;
      --st->hotspots;
      return false;
    default:
      break;
  }
  if (IsTableBeginRecord(s)) {
    ++st->tables;
    return false;
  }
  if (IsTableEndRecord(s)) {
    if (!st->tables) return true;
    --st->tables;
    return false;
  }
  if (IsCellRecord(s)) return st->tables == 0 && !(st->rowsTable && c->tableNesting == st->rowsTable);
  return false;
}

STATUS RemoveRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s == SIG_CD_PABDEFINITION) SavePassPabdef(c, w.record, w.length);
  const chunkdef_info* first = c->definitionChain;
  if (first && first->relation == kRelationInside) {
    if (const ChunkTargetDef* def = GetTargetDef(first->kind))
      for (WORD m : def->memberSignatures) {
        if (!m) break;
        if (m == s) return 0;  // the target's own structure stays
      }
  }
  if (KeepsTheDocumentWhole(s, c)) return 0;
  w.length = 0;
  return 0;
}

// Whether the paragraph the paragraph record `n` begins names its own definition: a reference
// follows the record, past its definitions and hide-when formula only.
bool ParagraphHasOwnReference(const RecordNode* n) {
  if (!n || n->signature != SIG_CD_PARAGRAPH) return false;
  for (n = NextLiveNode(n); n; n = NextLiveNode(n)) {
    if (n->signature == SIG_CD_PABREFERENCE) return true;
    if (n->signature != SIG_CD_PABDEFINITION && n->signature != SIG_CD_PABHIDE) return false;
  }
  return false;
}

// Whether the records written so far begin a paragraph (a paragraph record or reference).
bool OutputBeginsParagraph(const ProcessingContext* c) {
  const RTItemState* state = c->chunk && c->chunk->item ? c->chunk->item->state : nullptr;
  const RecordList* list = state ? state->outputList : nullptr;
  if (!list) return false;
  for (const RecordNode* n = list->first; n; n = n->next)
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABREFERENCE) return true;
  return false;
}

STATUS EmitCurrentReference(ProcessingContext* c) {
  if (STATUS st = WriteSavedPabdefBefore(c, c->writer.currentPabReference, SIG_CD_PABREFERENCE, 4))
    return st;
  return EmitRecord(c->writer.currentPabReference, SIG_CD_PABREFERENCE, 4, &c->writer);
}
STATUS EmitParagraph(ProcessingContext* c) {
  return EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
}

}  // namespace

void SavePassPabdef(ProcessingContext* c, const BYTE* record, DWORD length) {
  sessionglobals_info* g = c->session->globals;
  if (g->queuedCount >= kSessionQueuedRecordsMax) {
    ShowUserMessage("QUARN: Unable to save additional deleted PAB definitions.");
    return;
  }
  BYTE* copy = static_cast<BYTE*>(TOLVA_ALLOC(c->session, kSavedPabdefSize, 1));
  if (!copy) return;
  std::memcpy(copy, record, std::min<size_t>(length, kSavedPabdefSize));
  if (length > kSavedPabdefSize) WriteWordLE(copy, 2, kSavedPabdefSize);
  g->queuedRecords[g->queuedCount++] = copy;
}

STATUS WriteSavedPabdefBefore(ProcessingContext* c, const BYTE* r, WORD s, DWORD length) {
  sessionglobals_info* g = c->session->globals;
  if (g->queuedCount == 0 || !c->modifies) return 0;
  const bool reference = s == SIG_CD_PABREFERENCE && length >= 4;
  const bool definition = s == SIG_CD_PABDEFINITION && length >= 6;
  if (!reference && !definition) return 0;
  const WORD id = ReadWordLE(r, reference ? 2 : 4);
  for (DWORD i = 0; i < g->queuedCount && i < kSessionQueuedRecordsMax; ++i) {
    BYTE* saved = g->queuedRecords[i];
    if (!saved || ReadWordLE(saved, 4) != id) continue;
    STATUS st = 0;
    if (reference) {
      DWORD saved_length = ReadWordLE(saved, 2);
      DWORD savedFlag = c->writer.verbatim;
      c->writer.verbatim = 1;
      st = EmitRecord(saved, SIG_CD_PABDEFINITION,
                      static_cast<WORD>(std::min<DWORD>(saved_length, kSavedPabdefSize)),
                      &c->writer);
      c->writer.verbatim = savedFlag;
    }
    TOLVA_FREE(c->session, saved);
    g->queuedRecords[i] = nullptr;
    return st;
  }
  return 0;
}

STATUS HandleRemovalRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  return c->action == action::kRemove ? RemoveRecord(w, s, c) : RemoveSectionsRecord(w, s, c);
}

STATUS RemoveAtChunkStart(ProcessingContext* c) {
  RemovalState* st = State(c);
  if (!st) return 0;
  st->brackets = st->hotspots = st->tables = 0;
  st->rowsTable = 0;
  // Whole rows of a table ("Table 1; Row 2"): their cells go. A cell ("Table 1; Row 2;
  // Column 1", "Table 1; Column 1") keeps its cell record: the rest of its row needs it.
  const chunkdef_info* last = c->definitionChain;
  while (last && last->activeNext) last = last->activeNext;
  const chunkdef_info* table = last ? last->activePrev : nullptr;
  const RecordNode* first = c->currentNode;
  if (last && table && table->kind == kKindTable && last->relation == kRelationContains &&
      last->kind == kKindRow && first && IsCellRecord(first->signature)) {
    st->rowsTable = c->tableNesting;
    RTItemState* state = c->chunk->item->state;
    if (state && state->outputList && state->outputList->tail)
      st->anchors.push_back(state->outputList->tail);
  }
  return 0;
}

STATUS RemoveAtChunkEnd(WORD s, ProcessingContext* c) {
  STATUS st = 0;
  MarkModified(c);
  // No record ends the chunk: it reaches the item's end.
  bool atItemEnd = !c->currentNode;
  if (RemovalState* state = State(c)) {
    // A table the chunk began must end in it: its rows cannot be cut.
    if (state->tables)
      return RefuseStructure(c, "the chunk begins a table and ends inside it; remove the whole "
                                "table, or rows of it");
    // A bracket or hotspot the chunk began goes whole: its records after the chunk go too.
    if (state->brackets || state->hotspots) {
      const bool taken = !c->currentNode || c->appliedRecord == c->recordNumber;
      const RecordNode* n = c->currentNode ? (taken ? NextLiveNode(c->currentNode) : c->currentNode)
                                           : nullptr;
      int32_t number = taken ? c->recordNumber + 1 : c->recordNumber;
      DWORD brackets = state->brackets, hotspots = state->hotspots;
      for (; n && (brackets || hotspots); n = NextLiveNode(n), ++number) {
        const WORD t = n->signature;
        const RecordNode* previous = PreviousLiveNode(n);
        if (t == SIG_CD_BEGIN) {
          ++brackets;
        } else if (t == SIG_CD_END) {
          --brackets;
        } else if (!brackets && (t == SIG_CD_V4HOTSPOTBEGIN ||
                                 (t == SIG_CD_HOTSPOTBEGIN &&
                                  !(previous && previous->signature == SIG_CD_V4HOTSPOTBEGIN)))) {
          ++hotspots;
        } else if (!brackets && (t == SIG_CD_V4HOTSPOTEND || t == SIG_CD_HOTSPOTEND)) {
          --hotspots;
        }
        c->skipThroughRecord = static_cast<DWORD>(number);
      }
      state->brackets = state->hotspots = 0;
      s = n ? n->signature : SIG_CD_TEXT;
      atItemEnd = !n;
    }
    // Rows removed at a table's end: the table's end follows the last row left as it did.
    if (state->rowsTable && (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND)) return 0;
  }
  if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_HOTSPOTBEGIN) {
    if ((st = EmitCurrentReference(c))) return st;
    return EmitParagraph(c);
  }
  bool closesHotspot = false;
  bool closesSection = false;
  if (s == 170) {
    for (const RecordNode* n = c->currentNode; n; n = PreviousLiveNode(n)) {
      if (n->signature == SIG_CD_BAR) {
        closesSection = true;
        break;
      }
      if (IsHotspotBegin(n->signature) && n->signature != 0xFF74) {
        closesHotspot = true;
        break;
      }
    }
  }
  if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND || s == SIG_CD_NESTEDTABLEBEGIN ||
      closesSection)
    if ((st = EmitParagraph(c))) return st;
  // A paragraph that follows with a reference of its own needs none from here: written, that
  // reference would begin an empty paragraph where the removed one stood.
  if (s == SIG_CD_PARAGRAPH && ParagraphHasOwnReference(c->currentNode)) return st;
  // Nor does the item's end: a reference there would begin an empty paragraph where the
  // removed one stood, and the item ends with what came before the chunk. Only a chunk that
  // held every paragraph leaves one, empty, as an emptied item keeps.
  if (atItemEnd && OutputBeginsParagraph(c)) return st;
  if (s != SIG_CD_TABLECELL && s != SIG_CD_NESTEDTABLECELL && s != 153 && !closesHotspot)
    st = EmitCurrentReference(c);
  return st;
}

namespace {

STATUS SetUp(ProcessingContext* c) {
  if (c->action != action::kRemove) return 0;
  auto* st = new (std::nothrow) RemovalState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  NoteChunkAttachments(c->chunk, &st->shown);
  return 0;
}

// The output table that holds `node` (the table begin itself counts), or null.
RecordNode* EnclosingTableBegin(RecordNode* node) {
  int depth = 0;
  for (RecordNode* n = node; n; n = n->previous) {
    if (IsTableEndRecord(n->signature)) ++depth;
    if (IsTableBeginRecord(n->signature)) {
      if (depth == 0) return n;
      --depth;
    }
  }
  return nullptr;
}

// Unlinks and frees the output nodes from `from` through `to`.
void DeleteOutputNodes(RecordList* list, RecordNode* from, RecordNode* to) {
  for (RecordNode* n = from; n;) {
    const bool last = n == to;
    if (list->first == n) list->first = n->next;
    if (list->tail == n) list->tail = n->previous;
    n = DeleteRecordNode(nullptr, n);
    if (last) break;
  }
}

constexpr size_t kCellRow = 2, kCellColumn = 3, kCellFlags = 11, kCellRowSpan = 14, kCellColumnSpan = 15,
                 kCellMinimum = 16;
constexpr BYTE kCellCovered = 0x04 | 0x08;

// A cell of the output table, by the row and column it had before the pass.
struct KeptCell {
  RecordNode* node;
  int row, column;
};

// The cells of the output table that begins at `begin` (its own level only), and its end.
std::vector<KeptCell> TableCells(RecordNode* begin, RecordNode** end) {
  std::vector<KeptCell> cells;
  *end = nullptr;
  int depth = 0;
  for (RecordNode* n = begin->next; n; n = n->next) {
    if (IsTableBeginRecord(n->signature)) {
      ++depth;
    } else if (IsTableEndRecord(n->signature) && depth-- == 0) {
      *end = n;
      break;
    } else if (depth == 0 && IsCellRecord(n->signature) && n->length >= kCellMinimum) {
      cells.push_back({n, n->bytes[kCellRow], n->bytes[kCellColumn]});
    }
  }
  return cells;
}

// A merged cell (its record the last of its area, spanning up and left) some of whose rows
// went spans those that are left. A cell it covered that is left while the merged cell itself
// went would show nothing: refused (nothing is written), with the way out.
STATUS SettleMergedCells(ProcessingContext* c, const std::vector<KeptCell>& cells) {
  std::vector<bool> rowLeft(256, false), columnLeft(256, false);
  for (const KeptCell& k : cells) rowLeft[k.row] = columnLeft[k.column] = true;
  std::vector<std::pair<int, int>> claimed;
  for (const KeptCell& k : cells) {
    BYTE* b = k.node->bytes;
    const int rows = std::max<int>(1, b[kCellRowSpan]), spanned = std::max<int>(1, b[kCellColumnSpan]);
    if (rows == 1 && spanned == 1) continue;
    int rowsLeft = 0, columnsLeft = 0;
    for (int r = std::max(0, k.row - rows + 1); r <= k.row; ++r) rowsLeft += rowLeft[r];
    for (int col = std::max(0, k.column - spanned + 1); col <= k.column; ++col) columnsLeft += columnLeft[col];
    for (int r = std::max(0, k.row - rows + 1); r <= k.row; ++r)
      for (int col = std::max(0, k.column - spanned + 1); col <= k.column; ++col) claimed.push_back({r, col});
    b[kCellRowSpan] = static_cast<BYTE>(std::max(1, rowsLeft));
    b[kCellColumnSpan] = static_cast<BYTE>(std::max(1, columnsLeft));
  }
  for (const KeptCell& k : cells)
    if ((k.node->bytes[kCellFlags] & kCellCovered) &&
        std::find(claimed.begin(), claimed.end(), std::make_pair(k.row, k.column)) == claimed.end())
      return RefuseStructure(c, "the rows hold a merged cell that also covers a row left in the "
                                "table; split the cells first (split-cells), or remove every row "
                                "of the merged cell");
  return 0;
}

// The tables whole rows left: merged cells settled, numbered again as they stand, or gone with
// their pre-table bracket when no row is left.
STATUS SettleTables(ProcessingContext* c, RemovalState* st) {
  RTItemState* state = c->chunk->item->state;
  RecordList* list = state ? state->outputList : nullptr;
  if (!list) return 0;
  std::vector<RecordNode*> begins;
  for (RecordNode* anchor : st->anchors)
    if (RecordNode* begin = EnclosingTableBegin(anchor))
      if (std::find(begins.begin(), begins.end(), begin) == begins.end()) begins.push_back(begin);
  for (RecordNode* begin : begins) {
    RecordNode* end = nullptr;
    const std::vector<KeptCell> kept = TableCells(begin, &end);
    if (!end) continue;
    if (!kept.empty()) {
      if (STATUS e = SettleMergedCells(c, kept)) return e;
      if (STATUS st = RenumberTableRows(begin->next, c, false)) return st;
      continue;
    }
    RecordNode* from = begin;
    RecordNode* previous = begin->previous;
    if (previous && previous->signature == SIG_CD_END && Bracketed(previous) == SIG_CD_PRETABLEBEGIN) {
      for (RecordNode* n = previous; n; n = n->previous)
        if (n->signature == SIG_CD_BEGIN && Bracketed(n) == SIG_CD_PRETABLEBEGIN) {
          from = n;
          break;
        }
    } else if (previous && previous->signature == SIG_CD_PRETABLEBEGIN) {
      // A pre-table record that stands without a bracket is the table's all the same: left
      // behind it would count as a table of its own.
      from = previous;
    }
    DeleteOutputNodes(list, from, end);
  }
  return 0;
}

STATUS Finish(ProcessingContext* c, STATUS status) {
  if (RemovalState* st = State(c)) {
    if (status == 0 && !st->anchors.empty()) status = SettleTables(c, st);
    st->outcome = NotePassOutcome(c, status);
  }
  return status;
}

void Release(ProcessingContext* c) {
  RemovalState* st = State(c);
  if (!st) return;
  if (PassCommitted(c, st->outcome)) {
    RemoveChunkAttachments(c->chunk, st->shown);
  } else if (st->outcome.finished == NOERROR && c->chunk->item &&
             c->chunk->item->CacheRecords == 1) {
    HoldChunkAttachments(c->chunk, st->shown);
  }
  delete st;
  c->familyState = nullptr;
}

}  // namespace

extern const ActionFamily kRemovalFamily;
const ActionFamily kRemovalFamily = {
    [](WORD code) { return code == action::kRemove || code == action::kRemoveSections; },
    SetUp, HandleRemovalRecord, Finish, Release};
