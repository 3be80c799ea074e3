// The in-memory form of one rich-text item: a RecordList holding a doubly linked chain of
// RecordNodes (one per CD record, kept in stored form) and a chain of RecordSegments (one per
// item value read from the note, or per output segment being filled).
//
// Ownership.
// - The RecordList object, its segments and the segments' buffers are tracked memory of the
//   session (session/memory.h). The list owns its segments; a segment owns its buffer.
// - Nodes, record bytes, side data and side-data texts come from the general heap. The list
//   owns its nodes. A node owns its side data always, its record bytes only with
//   kNodeOwnsBytes, and the text of its text side data only with kNodeOwnsSideText.
// - FreeRichTextRecords releases what the list holds but not the list object: the caller
//   frees that through the tracked manager (FreeRecordList does both).
//
// Invariants callers rely on.
// - The chain is consistent both ways: first->previous and tail->next are null, and for every
//   node N with a next node M, M->previous == N.
// - `first` is the only entry into the chain; `tail` is kept by the record emitter while it
//   appends. The link and unlink operations never update either field: a caller that inserts
//   before the first node, or deletes the first node or the tail, sets them itself.
// - A node's bytes hold at least `length` bytes. The loader and AppendRecordCopy follow a
//   record of odd length with a 0 byte in the same buffer; writers pad odd records themselves.
// - Record numbers ascend by one along a loaded chain; segment record ranges refer to them.
//
// The item side. The record layer reads and writes a few fields of the rich-text item that
// it works for (note, item name, container type, output list, ...). It reaches them through
// RecordItemView, filled on demand by the function that the item class installs in
// gRecordItemView: the records library never links against the item class.
#pragma once

#include <cstddef>

#include "platform/item.h"
#include "platform/types.h"
#include "records/signatures.h"
#include "tolva/session.h"

// Node flag bits.
constexpr WORD kNodeMarked = 0x0001;        // mark set by the record emitter
constexpr WORD kNodeOwnsBytes = 0x0002;     // the node owns `bytes`
constexpr WORD kNodeEngineFlag = 0x0004;    // emitted while the session's engineFlag was set
constexpr WORD kNodeOwnsSideText = 0x0008;  // the node owns the text of its text side data
// While a pass builds a new list, a text record it copies unchanged from the list it reads
// shares that node's bytes instead of a copy: the reading node is marked lent, the new one
// borrowed (it does not own them). SettleSharedRecordBytes ends the sharing with the pass.
constexpr WORD kNodeLent = 0x0010;
constexpr WORD kNodeBorrowed = 0x0020;

// Side data, by signature. Always owned by its node.
struct RecordTextSide {        // SIG_CD_TEXT (released also for SIG_CD_BIDI_TEXT)
  char* text;                  // NUL-terminated; owned when the node has kNodeOwnsSideText
  WORD length;                 // bytes, terminator not counted
};
struct RecordGraphicPosition { // SIG_CD_GRAPHIC, SIG_CD_BITMAPHEADER
  DWORD offset;                // byte offset inside the stored value (type word included)
  WORD valueNumber;            // 0 for the first value
};
struct RecordTableSize {       // SIG_CD_TABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN
  WORD rows;
  WORD columns;
};
struct RecordNode;
struct RecordCellContext {     // SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL
  RecordNode* preTable;        // the SIG_CD_PRETABLEBEGIN before the cell's table, or null
  RecordNode* table;           // the cell's table-begin node
};

// One CD record. The constructor zero-fills; the destructor releases only the share of a
// stored value (DeleteRecordNode and ClearRichTextRecords release what a node owns).
struct RecordNode {
  WORD signature = 0;          // normalised
  DWORD length = 0;            // header included, as stored (never rounded up)
  DWORD number = 0;            // 1 for the first node of a loaded chain, then +1 per node
  WORD flags = 0;              // kNode* bits
  BYTE* bytes = nullptr;       // the whole record in stored form, header included
  void* side = nullptr;        // Record*Side / RecordGraphicPosition / ... by signature
  RecordNode* next = nullptr;
  RecordNode* previous = nullptr;
  // Set when `bytes` point into a stored value of the note instead of a copy (text records
  // of a load, and the nodes that share them): the share keeps those bytes alive and
  // unchanged for as long as the node lives, whatever happens to the item or the note. Such
  // bytes are never written through, and the node does not own them.
  ValueShare share;

  RecordNode() = default;
  // A node may carry a small record in its own block (NewRecordNodeWithRoom): deleting the
  // node frees the block whole, whatever its size.
  static void operator delete(void* block) noexcept { ::operator delete(block); }
  ~RecordNode() = default;
  RecordNode(const RecordNode&) = delete;
  RecordNode& operator=(const RecordNode&) = delete;

  RecordTextSide* textSide() const { return static_cast<RecordTextSide*>(side); }
  RecordGraphicPosition* graphicSide() const { return static_cast<RecordGraphicPosition*>(side); }
  RecordTableSize* tableSide() const { return static_cast<RecordTableSize*>(side); }
  RecordCellContext* cellSide() const { return static_cast<RecordCellContext*>(side); }
};

// One stored item value, or one output segment.
struct RecordSegment {
  BYTE* start;                 // value copy (type word first) / output buffer; null for the
                               // segment of a synthetic text record and of a composite value
                               // once loaded (its records hold the bytes)
  BYTE* buffer;                // the block that is freed; equal to start when made
  DWORD size;                  // value length (type word included); an output segment's
                               // capacity while open, the bytes used once closed
  WORD number;                 // 0 for the first segment of a list
  DWORD firstRecord;           // 0 while a loaded segment holds no record yet
  DWORD lastRecord;
  RecordSegment* next;
};

// The parsed form of one rich-text item.
struct RecordList {
  NOTEHANDLE note;
  const char* itemName;        // borrowed from the item or the caller; never freed here
  BLOCKID valueBlock;
  BLOCKID itemBlock;
  BLOCKID previousItemBlock;
  DWORD valueLength;           // of the value being read (type word included); 64,382 for a
                               // list under construction
  WORD dataType;               // of the first value: 1 composite, 25 MIME part
  BYTE* readPointer;
  BYTE* valueCopy;
  DWORD recordLength;          // of the record at the read pointer
  WORD recordSignature;        // normalised, of the record at the read pointer
  DWORD remaining;             // bytes of the current value not yet taken into records
  DWORD underConstruction;     // 1 when made by BeginOutputSegment
  RecordNode* tail;            // kept by the record emitter
  void* mimeBodyState;         // parse state of a MIME item's HTML body (HTML cleaner), or null
  void* mimeBodyNodes;         // first parse-tree node of that body, or null
  RecordSegment* firstSegment;
  RecordSegment* currentSegment;
  RecordNode* first;
  // A load that stopped early (record cut at 65,406 bytes, corrupt or invalid length, out of
  // memory) sets `incomplete` and keeps the status that stopped it. Reading what was loaded is
  // fine; writing the list back or altering it is refused with ERR_RECORD_SHORT (265), since
  // that would drop the records that were never read.
  DWORD incomplete;
  STATUS loadStatus;
  // Set when a rendering's paragraph consolidation rewrote paragraph ids in the list's
  // records (records/consolidate.h). Such a list serves that rendering only: it is never
  // written back, and a pass that changes the item loads its records again first.
  DWORD rewrittenForRendering;
};

// --- The item side ------------------------------------------------------------------------

class TolvaRTItem;

// Pointers into one item's state, valid for as long as the item is neither reconnected nor
// destroyed. Pointer fields may be null where the item has no such field; the record layer
// then skips what it would have read or written there.
struct RecordItemView {
  LSXLsiSession* session;
  NOTEHANDLE note;             // 0 when not connected
  NOTEID noteId;               // for messages
  const char* itemName;        // null when not connected
  WORD containerType;          // 0 composite values, 3 MIME container
  WORD imageData;              // 1 for an image resource's $ImageData item
  DWORD loaderOption;          // set: the emitter drops SIG_CD_LARGE_PARAGRAPH records
  const BYTE* defaultTextStyle;// 8-byte text header (signature, length, font id), or null
  RecordList** loadedList;     // the item's loaded list slot
  RecordList** outputList;     // the item's output list slot
  DWORD* textAppend;           // set by the emitter after an empty run inside a text bracket
  WORD* autoMergeText;         // cleared by the emitter: text runs are never merged
};

// Fills *view for `item`; answers false when the item is null or has no state block. Installed
// by the item class before it makes its first item; while it is null every item counts as one
// without a state block.
using RecordItemViewFn = bool (*)(TolvaRTItem* item, RecordItemView* view);
extern RecordItemViewFn gRecordItemView;
// The view of `item` through gRecordItemView (false when none is installed).
bool GetRecordItemView(TolvaRTItem* item, RecordItemView* view);

// --- Node operations -----------------------------------------------------------------------

// Zeroes every field; answers the node.
RecordNode* ClearRecordNode(RecordNode* node);
// Adds 1 to the node's number, sets signature and length, clears the flags and points the
// bytes at the memory directly behind the node, zero-filling `bufferSize` bytes there. Next
// and previous are left alone. For scratch nodes allocated with room behind them (see
// NewInlineRecordNode); such a node never owns its bytes.
RecordNode* InitRecordNodeInline(RecordNode* node, WORD signature, DWORD length, WORD bufferSize);
// A zero-filled heap node with `bufferSize` bytes of room behind it (released with
// DeleteInlineRecordNode), or null.
RecordNode* NewInlineRecordNode(WORD bufferSize);
void DeleteInlineRecordNode(RecordNode* node);
// Link `added` directly after / before `node`; answer `node`. First and tail fields of a list
// are not touched.
RecordNode* InsertRecordNodeAfter(RecordNode* node, RecordNode* added);
RecordNode* InsertRecordNodeBefore(RecordNode* node, RecordNode* added);
// Unlinks the node, releases what it owns and the node; answers the node that followed it.
// The list's first and tail fields are the caller's to fix. The session is not used.
RecordNode* DeleteRecordNode(LSXLsiSession* session, RecordNode* node);
// Null list: null. Null node: the list's first node. Else node->next.
RecordNode* NextRecordNode(const RecordList* list, const RecordNode* node);
// node->previous when both are given, else null.
RecordNode* PreviousRecordNode(const RecordList* list, const RecordNode* node);

// --- List operations -----------------------------------------------------------------------

// A new zero-filled list from the session's tracked memory, or null.
RecordList* NewRecordList(LSXLsiSession* session);
// Releases every node, every segment and its buffer; first, tail, first and current segment
// become null. A null list answers 0.
STATUS ClearRichTextRecords(LSXLsiSession* session, RecordList* list);
// ClearRichTextRecords, then the value copy and read pointer blocks still held by the list
// alone (each once); both become null. The list object stays.
STATUS FreeRichTextRecords(LSXLsiSession* session, RecordList* list);
// FreeRichTextRecords and the list object itself. Null does nothing.
void FreeRecordList(LSXLsiSession* session, RecordList* list);
// Nodes in the chain.
DWORD CountRecordNodes(const RecordList* list);
// Ends the sharing of record bytes between a pass's source list and the list it built. With
// `built` kept, every borrowing node of `built` takes its bytes over and the lenders give
// them up (a lender whose borrower was dropped keeps its bytes); otherwise the lenders keep
// theirs and `built` must be freed before the source is. Either list may be null.
void SettleSharedRecordBytes(RecordList* source, RecordList* built, bool keepBuilt);
// True when the list's load stopped early (see RecordList::incomplete).
inline bool RecordListIncomplete(const RecordList* list) {
  return list != nullptr && list->incomplete != 0;
}
// True when consolidation rewrote the list's paragraph ids (see rewrittenForRendering).
inline bool RecordListRewrittenForRendering(const RecordList* list) {
  return list != nullptr && list->rewrittenForRendering != 0;
}

// --- Record utilities ----------------------------------------------------------------------

// Records of at most this many bytes (pad byte included) may live in their node's own block.
constexpr size_t kInlineRecordBytes = 16;
// A new unlinked node with `room` zero bytes right behind it as its `bytes` (not owned:
// they go with the node); null when out of memory.
RecordNode* NewRecordNodeWithRoom(size_t room);
// NewRecordNodeCopy for a record that may sit in its node's block when it is small enough
// (flags 0 then); one allocation instead of two for the many small records of an item.
RecordNode* NewCompactRecordNodeCopy(const BYTE* record, WORD signature, DWORD length);
// A new unlinked node owning a zero-filled copy of the record (flags kNodeOwnsBytes), its
// buffer the record's length rounded up to even (at least 2); null when memory fails. Its
// number, links and side data are the caller's.
RecordNode* NewRecordNodeCopy(const BYTE* record, WORD signature, DWORD length);
// Copies the record into a new zero-filled node (buffer rounded up to even, flags
// kNodeOwnsBytes) and appends it after *tail (or makes it the tail alone when *tail is null);
// *tail becomes the new node. ERR_MEMORY (263) with the chain unchanged when memory fails.
STATUS AppendRecordCopy(const BYTE* record, WORD signature, DWORD length, RecordNode** tail);

bool IsHotspotBegin(WORD signature);  // 0xFFA9, 0xFFAD, 0xFF7E, 0xFF74
bool IsHotspotEnd(WORD signature);    // 170, 174, 127
bool IsHotspotRecord(WORD signature);

// Offset, inside the stored value of `segment`, of the first byte after `node`: 2 for the
// type word plus the even-rounded lengths of the node and the nodes before it back to the
// segment's first record. 16 bits wide (wraps). A null node yields 2. `item` is not used.
WORD SumRecordSizesBefore(TolvaRTItem* item, const RecordSegment* segment, const RecordNode* node);

// Data type word of the named item's first value; 0 when absent or the look-up fails.
WORD GetItemDataType(NOTEHANDLE note, const char* itemName);
