/*
 * Makes, links, measures and releases the chain of CD records that stands for one rich-text item.
 * Nodes and record bytes come from the general heap, while the list, its segments and their
 * buffers go through the session's tracked memory, and each must go back the way it came. A node's
 * flags and signature tell the release step what it owns. Teardown runs from FreeRecordList
 * through FreeRichTextRecords to ClearRichTextRecords, which nulls list fields as it goes so that
 * no block is freed twice. When a pass keeps a list that borrowed bytes, SettleSharedRecordBytes
 * must run before the source list is freed.
 */
#include "records/records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/item.h"
#include "platform/log.h"
#include "platform/status.h"
#include "records/context.h"
#include "session/memory.h"

RecordItemViewFn gRecordItemView = nullptr;

// A refusal on the first test leaves *view as it was. Otherwise the view is zeroed before the
// installed function runs, so a field that function does not set reads as null or 0.
bool GetRecordItemView(TolvaRTItem* item, RecordItemView* view) {
  if (!item || !view || !gRecordItemView) return false;
  *view = RecordItemView{};
  return gRecordItemView(item, view);
}

// --- Nodes ---------------------------------------------------------------------------------

RecordNode* ClearRecordNode(RecordNode* node) {
  // Side data and owned bytes are forgotten here, not freed; only the share is let go. Whoever
  // holds a node that owns something must release it or hand it on first.
  if (!node) return node;
  node->signature = 0;
  node->length = 0;
  node->number = 0;
  node->flags = 0;
  node->bytes = nullptr;
  node->side = nullptr;
  node->next = nullptr;
  node->previous = nullptr;
  node->share.reset();
  return node;
}

// The block comes from calloc, so it must go back through DeleteInlineRecordNode; such a node must
// not enter a list, whose release uses delete. The bytes stay null until InitRecordNodeInline sets
// them.
RecordNode* NewInlineRecordNode(WORD bufferSize) {
  // The node and its room behind it in one block, so the inline bytes live exactly as long
  // as the node.
  void* block = std::calloc(1, sizeof(RecordNode) + bufferSize);
  if (!block) return nullptr;
  return new (block) RecordNode();
}

void DeleteInlineRecordNode(RecordNode* node) {
  if (!node) return;
  node->~RecordNode();
  std::free(node);
}

// Because the number is raised, not set, one scratch node used again and again numbers its records
// 1, 2, 3. `bufferSize` must not exceed the room the node was made with, and `length` is not
// checked against it.
RecordNode* InitRecordNodeInline(RecordNode* node, WORD signature, DWORD length, WORD bufferSize) {
  if (!node) return node;
  node->number += 1;
  node->signature = signature;
  node->length = length;
  node->flags = 0;
  node->bytes = reinterpret_cast<BYTE*>(node + 1);
  std::memset(node->bytes, 0, bufferSize);
  return node;
}

RecordNode* InsertRecordNodeAfter(RecordNode* node, RecordNode* added) {
  if (!node || !added) return node;
  added->next = node->next;
  added->previous = node;
  // The old follower is reached through node->next, so its back link has to be set before the next
  // line overwrites that field.
  if (node->next) node->next->previous = added;
  node->next = added;
  return node;
}

RecordNode* InsertRecordNodeBefore(RecordNode* node, RecordNode* added) {
  if (!node || !added) return node;
  added->next = node;
  added->previous = node->previous;
  if (node->previous) node->previous->next = added;
  node->previous = added;
  return node;
}

namespace {

// Releases what a node owns and the node itself (its neighbours are the caller's).
void ReleaseNode(RecordNode* node) {
  if (node->side) {
    // The signature decides how the side data is read, so it must still be the one the data was
    // attached under. Only text side data has a second block to free.
    switch (node->signature) {
      case SIG_CD_TEXT:
      case SIG_CD_BIDI_TEXT: {
        auto* t = node->textSide();
        if (node->flags & kNodeOwnsSideText) std::free(t->text);
        std::free(t);
        break;
      }
      default:
        // Table sizes, cell context and graphic positions hold no pointer the node owns.
        std::free(node->side);
        break;
    }
    node->side = nullptr;
  }
  // Bytes without this flag are left alone: inline ones go with the node's block, those in a
  // stored value with the share, and borrowed ones belong to the lender.
  if (node->flags & kNodeOwnsBytes) {
    std::free(node->bytes);
    node->bytes = nullptr;
    node->flags = static_cast<WORD>(node->flags & ~kNodeOwnsBytes);
  }
  delete node;
}

void FreeSegmentBuffer(LSXLsiSession* session, RecordList* list, RecordSegment* s) {
  // Both fields are cleared even if just one matches. A read pointer left inside the freed copy
  // could no longer be recognised as such by FreeRichTextRecords, which would then free it as a
  // block of its own.
  if ((s->buffer && s->buffer == list->valueCopy) || (s->start && s->start == list->readPointer) ||
      (s->start && s->start == list->valueCopy)) {
    list->valueCopy = nullptr;
    list->readPointer = nullptr;
  }
  BYTE* block = s->buffer ? s->buffer : s->start;
  if (block) TOLVA_FREE(session, block);
  s->buffer = nullptr;
  s->start = nullptr;
}

}  // namespace

RecordNode* DeleteRecordNode(LSXLsiSession* /*session*/, RecordNode* node) {
  if (!node) return nullptr;
  RecordNode* result = node->next;
  if (node->previous) node->previous->next = node->next;
  if (node->next) node->next->previous = node->previous;
  ReleaseNode(node);
  return result;
}

// The null that ends a walk also starts one: a loop must stop on it, since passing it back begins
// again at the first node.
RecordNode* NextRecordNode(const RecordList* list, const RecordNode* node) {
  if (!list) return nullptr;
  if (!node) return list->first;
  return node->next;
}

RecordNode* PreviousRecordNode(const RecordList* list, const RecordNode* node) {
  if (!list || !node) return nullptr;
  return node->previous;
}

// --- Lists ---------------------------------------------------------------------------------

RecordList* NewRecordList(LSXLsiSession* session) {
  return static_cast<RecordList*>(TOLVA_ALLOC(session, sizeof(RecordList), 1));
}

// The incomplete, loadStatus and rewrittenForRendering fields keep their values, so a list filled
// again still carries them unless the caller resets them.
STATUS ClearRichTextRecords(LSXLsiSession* session, RecordList* list) {
  if (!list) return NOERROR;
  while (RecordNode* node = list->first) {
    list->first = node->next;
    ReleaseNode(node);
  }
  while (RecordSegment* s = list->firstSegment) {
    list->firstSegment = s->next;
    FreeSegmentBuffer(session, list, s);
    // Without this the loop below would free the same segment a second time.
    if (s == list->currentSegment) list->currentSegment = nullptr;
    TOLVA_FREE(session, s);
  }
  // Segments that were reachable only from the current-segment field.
  while (RecordSegment* s = list->currentSegment) {
    list->currentSegment = s->next;
    FreeSegmentBuffer(session, list, s);
    TOLVA_FREE(session, s);
  }
  list->tail = nullptr;
  return NOERROR;
}

STATUS FreeRichTextRecords(LSXLsiSession* session, RecordList* list) {
  if (!list) return NOERROR;
  ClearRichTextRecords(session, list);
  // Read only after the clear, which nulls both fields when a segment held the block; pointers
  // taken earlier would be freed twice.
  BYTE* copy = list->valueCopy;
  BYTE* read = list->readPointer;
  // The read pointer may point inside the value copy; only a distinct block start is freed.
  if (copy) TOLVA_FREE(session, copy);
  // With the copy at 1000 and a valueLength of 200, a read pointer of 1050 is left alone and one
  // of 5000 is freed. valueLength must therefore still describe the copy.
  if (read && read != copy && !(copy && read > copy && read < copy + list->valueLength))
    TOLVA_FREE(session, read);
  list->valueCopy = nullptr;
  list->readPointer = nullptr;
  return NOERROR;
}

void FreeRecordList(LSXLsiSession* session, RecordList* list) {
  if (!list) return;
  FreeRichTextRecords(session, list);
  TOLVA_FREE(session, list);
}

void SettleSharedRecordBytes(RecordList* source, RecordList* built, bool keepBuilt) {
  std::vector<const BYTE*> taken;
  if (keepBuilt && built)
    for (RecordNode* n = built->first; n; n = n->next)
      if (n->flags & kNodeBorrowed) {
        // From here until the source loop strips the lender, both nodes count as owner of the same
        // bytes.
        n->flags = static_cast<WORD>((n->flags & ~kNodeBorrowed) | kNodeOwnsBytes);
        taken.push_back(n->bytes);
      }
  std::sort(taken.begin(), taken.end());
  if (source)
    for (RecordNode* n = source->first; n; n = n->next)
      if (n->flags & kNodeLent) {
        n->flags = static_cast<WORD>(n->flags & ~kNodeLent);
        // Lender and borrower are matched by the address of their bytes, so nodes dropped or
        // renumbered in the built list do no harm. When the built list is not kept, nothing was
        // collected and each lender stays owner.
        if (std::binary_search(taken.begin(), taken.end(), n->bytes))
          n->flags = static_cast<WORD>(n->flags & ~kNodeOwnsBytes);
      }
}

DWORD CountRecordNodes(const RecordList* list) {
  DWORD n = 0;
  for (const RecordNode* node = list ? list->first : nullptr; node; node = node->next) ++n;
  return n;
}

// --- Record utilities ----------------------------------------------------------------------

RecordNode* NewRecordNodeWithRoom(size_t room) {
  // Taken with operator new because list nodes are released with delete, and the node's own
  // operator delete then frees the block whole, record included.
  void* block = ::operator new(sizeof(RecordNode) + room, std::nothrow);
  if (!block) return nullptr;
  auto* node = new (block) RecordNode();
  node->bytes = reinterpret_cast<BYTE*>(node + 1);
  std::memset(node->bytes, 0, room);
  return node;
}

RecordNode* NewCompactRecordNodeCopy(const BYTE* record, WORD signature, DWORD length) {
  // Rounds up to even, at least 2: lengths 0, 7 and 15 give 2, 8 and 16, which fit in the node's
  // block, while 17 gives 18 and gets a separate buffer. A null record with a length also goes to
  // NewRecordNodeCopy, which answers null.
  const size_t size = std::max<size_t>((static_cast<size_t>(length) + 1) & ~size_t{1}, 2);
  if (size > kInlineRecordBytes || (!record && length)) return NewRecordNodeCopy(record, signature, length);
  RecordNode* node = NewRecordNodeWithRoom(size);
  if (!node) return nullptr;
  if (length) std::memcpy(node->bytes, record, length);
  node->signature = signature;
  node->length = length;
  return node;
}

RecordNode* NewRecordNodeCopy(const BYTE* record, WORD signature, DWORD length) {
  if (!record && length) return nullptr;
  size_t size = (static_cast<size_t>(length) + 1) & ~static_cast<size_t>(1);
  size = std::max<size_t>(size, 2);
  auto* node = new (std::nothrow) RecordNode();
  BYTE* bytes = static_cast<BYTE*>(std::calloc(1, size));
  // Either allocation may have failed alone, so both are released; delete and free accept null.
  if (!node || !bytes) {
    delete node;
    std::free(bytes);
    return nullptr;
  }
  if (length) std::memcpy(bytes, record, length);
  node->signature = signature;
  node->length = length;
  node->bytes = bytes;
  node->flags = kNodeOwnsBytes;
  return node;
}

// The node's number stays 0, and no list field is touched: when *tail was null, the caller must
// also set the list's first node.
STATUS AppendRecordCopy(const BYTE* record, WORD signature, DWORD length, RecordNode** tail) {
  if (!tail || (!record && length)) return ERR_BAD_ARG;
  RecordNode* node = NewRecordNodeCopy(record, signature, length);
  if (!node) {
    AddInLogMessageText("Out of memory copying a record of type %d and %lu bytes", NOERROR,
                        static_cast<int>(signature), static_cast<unsigned long>(length));
    return ERR_MEMORY;
  }
  if (*tail) InsertRecordNodeAfter(*tail, node);
  *tail = node;
  return NOERROR;
}

// The continuation signature counts as a begin but has no end of its own below, so begins and ends
// counted with these two tests need not balance.
bool IsHotspotBegin(WORD signature) {
  return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN ||
         signature == SIG_CD_V5HOTSPOTBEGIN || signature == SIG_CD_V6HOTSPOTBEGIN_CONTINUATION;
}

bool IsHotspotEnd(WORD signature) {
  return signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND ||
         signature == SIG_CD_V5HOTSPOTEND;
}

bool IsHotspotRecord(WORD signature) { return IsHotspotBegin(signature) || IsHotspotEnd(signature); }

// For a segment whose first record is 5, with record 5 of 7 bytes and record 6 of 10, asking for
// record 6 gives 2 + 10 + 8 = 20. A null segment counts back to the start of a loaded chain.
WORD SumRecordSizesBefore(TolvaRTItem* /*item*/, const RecordSegment* segment,
                          const RecordNode* node) {
  WORD count = 2;  // the value's type word
  DWORD first = segment ? segment->firstRecord : 0;
  for (const RecordNode* n = node; n; n = n->previous) {
    count = static_cast<WORD>(count + ((n->length + 1u) & ~1u));
    // Tested after adding, so the segment's first record is included. The walk relies on ascending
    // numbers; a node still numbered 0 ends it at once.
    if (n->number <= first) break;
  }
  return count;
}

WORD GetItemDataType(NOTEHANDLE note, const char* itemName) {
  if (!note || !itemName) return 0;
  WORD type = 0;
  if (NSFItemInfo(note, itemName, static_cast<WORD>(std::strlen(itemName)), nullptr, &type,
                  nullptr, nullptr) != NOERROR)
    return 0;
  return type;
}

ProcessingContextPtr NewProcessingContext() {
  // Plain data: zero-filled storage is a zero-initialised state.
  static_assert(std::is_trivial_v<ProcessingContext>, "the pass state is plain data");
  return ProcessingContextPtr(static_cast<ProcessingContext*>(std::calloc(1, sizeof(ProcessingContext))));
}

// Pairs with the calloc above; no destructor needs to run as long as the context stays trivial.
void FreeProcessingContext::operator()(ProcessingContext* context) const { std::free(context); }
