// Item calls, value layouts, item and value blocks, and text lists in memory.
//
// An item is a name, flags and a value; the value is stored with its data-type word first.
// Names compare without regard to ASCII case; several items may share a name and item order
// is kept. Lengths of names given as 0 or MAXWORD mean "up to the NUL" where a name is a C
// string. Buffer sizes count the terminator: at most size - 1 bytes, then a NUL.
//
// Blocks. An item block and a value block are BLOCKIDs whose pool is the note handle.
// OSLockBlock turns a block into an address: for a value block the address of the type word
// followed by the value; for an item block the address of the item's name (NUL-terminated).
// The address stays valid until the note changes that item (replace, delete) or closes: the
// old value is freed at once, and a BLOCKID of a replaced or deleted item no longer locks
// (ERR_ITEM_NOT_FOUND from the item calls). OSLockBlock also accepts {memory handle, offset}
// blocks (kind 1 or 2 handles), as handed to NSFItemAppendByBLOCKID.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Data types (the value's first WORD).
constexpr WORD TYPE_COMPOSITE = 1;        // CD records, each padded to even
constexpr WORD TYPE_COLLATION = 2;
constexpr WORD TYPE_OBJECT = 3;           // FILEOBJECT + name
constexpr WORD TYPE_NOTEREF_LIST = 4;     // WORD count, UNIDs
constexpr WORD TYPE_VIEW_FORMAT = 5;
constexpr WORD TYPE_MIME_PART = 25;
constexpr WORD TYPE_ERROR = 0x0100;       // WORD status
constexpr WORD TYPE_UNAVAILABLE = 0x0200;
constexpr WORD TYPE_NUMBER = 0x0300;      // IEEE double
constexpr WORD TYPE_NUMBER_RANGE = 0x0301;// WORD list count, WORD range count, doubles, pairs
constexpr WORD TYPE_TIME = 0x0400;        // TIMEDATE
constexpr WORD TYPE_TIME_RANGE = 0x0401;  // WORD list count, WORD range count, TIMEDATEs, pairs
constexpr WORD TYPE_TEXT = 0x0500;        // LMBCS
constexpr WORD TYPE_TEXT_LIST = 0x0501;   // WORD count, count x WORD lengths, texts
constexpr WORD TYPE_RFC822_TEXT = 0x0502;
constexpr WORD TYPE_FORMULA = 0x0600;
constexpr WORD TYPE_USERID = 0x0700;
constexpr WORD TYPE_INVALID_OR_UNKNOWN = 0x0000;

// Item flags. Sign and seal are kept, without effect.
constexpr WORD ITEM_SIGN = 0x0001;
constexpr WORD ITEM_SEAL = 0x0002;
constexpr WORD ITEM_SUMMARY = 0x0004;
constexpr WORD ITEM_READWRITERS = 0x0020;
constexpr WORD ITEM_NAMES = 0x0040;
constexpr WORD ITEM_PLACEHOLDER = 0x0100;
constexpr WORD ITEM_PROTECTED = 0x0200;
constexpr WORD ITEM_READERS = 0x0400;

// Block types for OSLockBlock (documentation only: every block locks alike).
#define OSLockBlock(type, bid) (static_cast<type*>(OSLockBlockAddress(bid)))
void* OSLockBlockAddress(BLOCKID bid);  // null for a bad block
void OSUnlockBlock(BLOCKID bid);
constexpr BLOCKID NULLBLOCKID = {0, 0};

// A share of a stored value's bytes. While a share is held the bytes stay where they are,
// unchanged, even after their item was replaced or deleted or its note closed: a reader may
// keep pointers into them instead of copying (the blocks themselves answer "not found" from
// the change on, as always; a share resurrects no item). OSShareValueBlock answers null for
// a bad or stale block and for memory-handle blocks; *bytes (type word first) and *length
// are set only with a share.
namespace platform::store {
struct SharedBytes;
}
class ValueShare {
 public:
  ValueShare() noexcept = default;
  ValueShare(std::nullptr_t) noexcept {}  // NOLINT: null converts, as for a pointer
  // Takes over one reference already counted for the caller.
  explicit ValueShare(platform::store::SharedBytes* adopted) noexcept : bytes_(adopted) {}
  ValueShare(const ValueShare& other) noexcept;
  ValueShare(ValueShare&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
  ValueShare& operator=(const ValueShare& other) noexcept;
  ValueShare& operator=(ValueShare&& other) noexcept;
  ~ValueShare() { reset(); }
  void reset() noexcept;
  explicit operator bool() const noexcept { return bytes_ != nullptr; }
  bool operator==(std::nullptr_t) const noexcept { return bytes_ == nullptr; }
  platform::store::SharedBytes* get() const noexcept { return bytes_; }

 private:
  platform::store::SharedBytes* bytes_ = nullptr;  // one pointer: a record node carries one
};
ValueShare OSShareValueBlock(BLOCKID value, const BYTE** bytes, DWORD* length);
inline bool ISNULLBLOCKID(BLOCKID b) { return b.pool == 0; }

// First item of the name. Every output may be null. *valueLen includes the type word.
// ERR_ITEM_NOT_FOUND when absent.
STATUS NSFItemInfo(NOTEHANDLE note, const char* name, WORD nameLen, BLOCKID* item, WORD* type,
                   BLOCKID* value, DWORD* valueLen);
// The next item after `prevItem` with the same name (any item when `name` is null), in item
// order; ERR_ITEM_NOT_FOUND at the end.
STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID prevItem, const char* name, WORD nameLen,
                       BLOCKID* item, WORD* type, BLOCKID* value, DWORD* valueLen);
// By item block. The name is copied into nameBuf (size counts the terminator; a name that
// does not fit is cut and the call answers ERR_NOT_FIT); *nameLen gets the full length.
STATUS NSFItemQuery(NOTEHANDLE note, BLOCKID item, char* nameBuf, WORD size, WORD* nameLen,
                    WORD* flags, WORD* type, BLOCKID* value, DWORD* valueLen);
BOOL NSFItemIsPresent(NOTEHANDLE note, const char* name, WORD nameLen);

// Called for every item in order with the value (type word first); a non-zero answer stops
// the scan and is returned.
using ITEMSCANPROC = STATUS (*)(WORD spare, WORD flags, char* name, WORD nameLen, void* value,
                                DWORD valueLen, void* ctx);
STATUS NSFItemScan(NOTEHANDLE note, ITEMSCANPROC callback, void* ctx);

// Appends an item; `value` is WITHOUT its type word (`type` gives it). Names may repeat.
STATUS NSFItemAppend(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen, WORD type,
                     const void* value, DWORD valueLen);
// Appends an item whose value of `valueLen` bytes (type word first, at least 2) `fill`
// writes straight into the note's storage, so a value put together from pieces is never
// held twice. `fill` gets the zeroed buffer, its length and `context`; a status it answers
// is returned and nothing is appended. The value is checked as NSFItemAppend checks it.
using ItemValueFill = STATUS (*)(BYTE* value, DWORD valueLen, void* context);
STATUS NSFItemAppendFilled(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen,
                           DWORD valueLen, ItemValueFill fill, void* context);
// Appends an item whose value (type word first, `valueLen` bytes) lies in memory block
// `value` ({memory handle, offset}); the note takes the handle over and frees it.
// *item (may be null) gets the new item block.
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen,
                              BLOCKID value, DWORD valueLen, BLOCKID* item);
// The same for a value the caller may keep: with `dealloc` the handle is freed, else not.
STATUS NSFItemAppendObject(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen,
                           BLOCKID value, DWORD valueLen, BOOL dealloc);

// Deletes every item of the name; ERR_ITEM_NOT_FOUND when there is none.
STATUS NSFItemDelete(NOTEHANDLE note, const char* name, WORD nameLen);
// Deletes one item; a $FILE item is detached (its object goes at the next update).
STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE note, BLOCKID item);
// Appends a copy of `item` (an item block of any open note) to `note`.
STATUS NSFItemCopy(NOTEHANDLE note, BLOCKID item);

// Replace every item of the name with one value. `len` MAXWORD = up to the NUL.
// NSFItemSetText sets the summary flag; NSFItemSetTextSummary sets it when `summary`.
STATUS NSFItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD len);
STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char* name, const char* text, WORD len,
                             BOOL summary);
STATUS NSFItemSetNumber(NOTEHANDLE note, const char* name, const double* value);
STATUS NSFItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* td);

// Text of the first item of the name: a text's bytes, a text list's entries joined by NUL,
// numbers and times converted as NSFItemConvertToText does (";" between entries). Answers
// the bytes written (at most size - 1, cut at a character boundary, then a NUL); 0 when the
// item is absent.
WORD NSFItemGetText(NOTEHANDLE note, const char* name, char* buf, WORD size);
// First number of a number or number list item (a text holding a number also counts).
BOOL NSFItemGetNumber(NOTEHANDLE note, const char* name, double* value);
long NSFItemGetLong(NOTEHANDLE note, const char* name, long defaultValue);
// First time of a time or time list item.
BOOL NSFItemGetTime(NOTEHANDLE note, const char* name, TIMEDATE* td);
// Entries of a text list (a text counts as a list of one); 0 when absent or not text.
WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char* name);
// Entry `index` (from 0) into buf; answers its length (0 when absent).
WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char* name, WORD index, char* buf,
                             WORD size);
// Appends one entry to the text list of the name (created, with the summary flag, when
// absent; a text becomes a list). Without `allowDuplicates` an entry already present
// (exact bytes) leaves the item unchanged. `len` MAXWORD = up to the NUL.
STATUS NSFItemAppendTextList(NOTEHANDLE note, const char* name, const char* text, WORD len,
                             BOOL allowDuplicates);
// Every value of the first item of the name as text, entries joined by `separator`:
// numbers in the shortest "%g"-like form, times and pairs as ConvertTIMEDATEToText does,
// note-reference lists as UNID texts. Answers the length written (cut at a whole
// character; at most size - 1 bytes, then a NUL); 0 when absent.
WORD NSFItemConvertToText(NOTEHANDLE note, const char* name, char* buf, WORD size,
                          char separator);

// The same conversion of one value (type word first) for callers holding a value block,
// e.g. formula results: ERR_INVALID_DATA when the value is cut short, ERR_NOT_FIT when cut.
STATUS ItemValueConvertToText(const void* value, DWORD valueLen, char separator, char* buf,
                              WORD size, WORD* len);
// Checks that a value (type word first) is complete for its type: the list and range
// counts, text-list lengths, FILEOBJECT and name, note references. Unknown types pass.
STATUS ItemValueCheck(const void* value, DWORD valueLen);

// Text lists in memory: [type word TYPE_TEXT_LIST when prefixType] WORD count,
// count x WORD lengths, texts. The block is a kind-1 memory handle.
constexpr DWORD MAXONESEGSIZE = 65406;
// An empty list (count and textSize must be 0); answers the handle locked (*list) and its
// size.
STATUS ListAllocate(WORD count, WORD textSize, BOOL prefixType, DHANDLE* handle, void** list,
                    WORD* size);
// Adds entry `index` (= the current count) to an UNLOCKED list; *size in = current size,
// out = new size. ERR_NOT_FIT when the list would pass MAXONESEGSIZE bytes; ERR_LOCKED while
// locked. The block may move: lock it again.
STATUS ListAddEntry(DHANDLE handle, BOOL prefixType, WORD* size, WORD index, const char* text,
                    WORD len);
WORD ListGetNumEntries(const void* list, BOOL prefixType);
// Pointer into the list for entry `index`; ERR_BAD_ARG past the end.
STATUS ListGetText(const void* list, BOOL prefixType, WORD index, char** text, WORD* len);
