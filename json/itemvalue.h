// Stored item values split into their entries and written back.
//
// A parsed value is always in its list or range form (text list, number range, time range,
// note-reference list), so a single value and a one-entry list look alike to code that works
// on entries; writing turns a one-entry list back into a single value. Entries point into the
// caller's value buffer; the parsed record owns only its entries array (tracked memory).
//
// Counts are checked against the value's length: a value whose counts or lengths reach past
// its end is refused with 3605 and nothing is allocated. Number ranges and time ranges keep
// their range pairs (16-byte entries after the 8-byte list entries).
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

constexpr STATUS kErrItemValueType = 12552;    // a type this codec does not split
constexpr STATUS kErrItemValueMemory = 12583;  // the entries array could not be had

struct ItemValueEntry {
  const BYTE* data;
  WORD length;
};

struct ItemValue {
  WORD type;               // 0x0501, 0x0301, 0x0401 or 0x0004 once parsed; 0x0500 as made
  DWORD size;              // stored length, grown by 2 (text) or 4 (number, time) when promoted
  WORD count;              // entries
  const BYTE* value;       // the parsed stored value (type word first), the caller's
  ItemValueEntry* entries;  // count entries, tracked memory
};

// Splits `length` bytes of a stored value (type word first). 0, 3605 for a value shorter than
// its counts say, 12552 for another type, 12583 when memory runs out.
STATUS ParseItemValue(LSXLsiSession* session, const BYTE* value, DWORD length, ItemValue* out);
// Bytes SerializeItemValue writes for the value.
DWORD SerializedItemValueSize(const ItemValue* value);
// Writes the stored form (type word first) to dest, which holds SerializedItemValueSize
// bytes; *written is set to the bytes written. Lists of one entry become single values (a
// text list of none a bare text type word).
STATUS SerializeItemValue(const ItemValue* value, BYTE* dest, DWORD* written);
// A one-entry text value (type 0x0500) over `text`.
STATUS MakeTextItemValue(LSXLsiSession* session, const char* text, WORD length, ItemValue* out);
// A one-entry number range over the 8 bytes at `number` (written back as a single number).
STATUS MakeNumberItemValue(LSXLsiSession* session, const double* number, ItemValue* out);
// Releases the entries array; with `releaseValue` also the value buffer (tracked memory); with
// `clear` every field is zeroed.
void FreeItemValue(LSXLsiSession* session, ItemValue* value, int releaseValue, int clear);
