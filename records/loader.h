// Loading one named item of a note into a RecordList.
//
// Every value of the item becomes a RecordSegment; every CD record of a composite value
// becomes a RecordNode and, for a few signatures, side data (graphic positions, table sizes,
// cell context, and optionally text with character references). A composite value is read
// where it is stored: a text record points into it and holds a share of the value
// (RecordNode::share; an odd-length text whose pad byte is missing or not 0 is copied
// instead), every other record gets a copy of its own (a small one in its node's block). The
// segment keeps the value's size and record numbers, start null. A value that cannot be
// shared is read through a copy that goes once its records are taken. A MIME item of a MIME
// container is kept value by value without splitting, each segment holding a copy of its
// value; an item of any other type becomes one synthetic SIG_CD_TEXT record.
//
// Limits. A record header is read only when the whole header lies inside the value. A length
// above 64,894 is traced at level 2; a length of 65,406 or more stops the load with
// ERR_RECORD_SHORT (265) after a log line (the records before it stay). A length past the end
// of the value ("Corrupt rich text record") or below the size of the record's own header
// ("Invalid rich text record") drops the rest of that value and the load goes on with the next
// one. Any early stop marks the list incomplete (records.h).
//
// Process-wide state: the character-set table that gives a multi-byte LMBCS character its
// 16-bit code is loaded by the first load that builds side text and kept for the process.
#pragma once

#include "platform/types.h"
#include "records/records.h"

// Longest record the loader takes whole; longer ones up to 65,405 bytes are traced only.
constexpr DWORD kRecordTraceAbove = 64894;
// A record of this length or more cannot lie in a value: the load stops there.
constexpr DWORD kRecordCutAt = 65406;
// Table nesting followed by the loader.
constexpr WORD kLoaderTableLevels = 10;

// Loads the item's records. With note 0 the item's note and item name are used (null when
// the item has neither, or no name results); an item name beginning with '0' is refused
// (null). With list null a new list is made (tracked, zero-filled; null when that fails).
// The list is returned whatever the load ended with: an item that does not exist gives an
// empty list; a load that stopped early gives the records read before the stop, with the list
// marked incomplete. `textReferences` set: text runs holding multi-byte characters get side
// text with "&#N;" references (for the HTML import).
RecordList* LoadRichTextRecords(TolvaRTItem* item, RecordList* list, NOTEHANDLE note,
                                const char* itemName, int textReferences);
// The same with the item's view given directly (tests, and callers without an item object).
RecordList* LoadRichTextRecordsForView(const RecordItemView& view, RecordList* list,
                                       int textReferences);

// Fills `list` (its note and item name set) from the note. 0 on success (also for an item
// that does not exist), 263 out of memory, 265 a record cut short, 546 a bad header in the
// first value, or the status of a failed look-up of a further value. Marks the list
// incomplete on every early stop.
STATUS LoadBodyRecords(const RecordItemView& view, int textReferences, RecordList* list);

// Reads the header of the stored record at `record`, of which `available` bytes are
// readable. 0 with *length and *signature set; 546 for a length or signature of 0;
// ERR_INVALID_DATA for a header that does not fit in `available` (nothing stored then); 265
// for a length of 65,406 or more (stored as 64,894, with a log line). The length is not
// compared with `available`: callers check that the record itself fits.
STATUS ReadRecordHeader(const BYTE* record, DWORD available, DWORD* length, WORD* signature);

// What the per-record step of a load carries from one record to the next.
struct RecordLoadContext {
  LSXLsiSession* session;
  const RecordItemView* view;
  DWORD recordCount;
  int textReferences;
  RecordList* list;
  RecordNode* tail;
  WORD tableLevel;                               // 0 .. kLoaderTableLevels
  RecordNode* tableBegin[kLoaderTableLevels + 1];   // by level 1 .. 10
  RecordNode* preTable[kLoaderTableLevels + 1];     // by level 1 .. 10
  RecordNode* unclaimedPreTable;
  DWORD recordOffset;                            // offset of the record in the value
  // The share of the stored value being read, or null when it is read from a copy: a text
  // record then points into the stored value instead of being copied. `valueEnd` is the end
  // of the value's bytes (the pad byte after a record of odd length must lie inside).
  const ValueShare* share;
  const BYTE* valueEnd;
};

// Takes one record into the list: numbers it, copies its bytes (padded as the node rules
// say) and attaches its side data. 0, or 263 out of memory (the record is not taken).
STATUS AppendLoadedRecord(const BYTE* record, WORD signature, DWORD length,
                          RecordLoadContext* context);
