// Status words. Every call of the layer answers a 16-bit status; 0 is success. The values the
// library relies on are fixed here; the layer's own (36xx) stay clear of every number the
// library uses itself. Bits 0x4000 and 0x8000 are flags that callers mask off; the layer
// never sets them.
#pragma once

#include "platform/types.h"

constexpr STATUS NOERROR = 0;
constexpr STATUS ERR_FAILURE = 257;          // general failure
constexpr STATUS ERR_NO_INPUT = 259;         // no input, no note (library)
constexpr STATUS ERR_MEMORY = 263;           // out of memory
constexpr STATUS ERR_RECORD_SHORT = 265;     // record cut short (library)
constexpr STATUS ERR_LOCK_TIMEOUT = 527;     // lock time-out (library)
constexpr STATUS ERR_ITEM_NOT_FOUND = 546;   // item not found; no further item of the name
constexpr STATUS ERR_STRUCTURE = 1027;       // rich-text structure rule broken (library)
constexpr STATUS ERR_BAD_ARG = 1028;         // bad argument, or key/design note/name not found
constexpr STATUS ERR_NOT_FOUND = 1028;       // same number: look-ups that find nothing
constexpr STATUS ERR_NOT_FIT = 1033;         // result does not fit the caller's buffer
constexpr STATUS ERR_GRAPHIC_REJECTED = 1173;// graphic record rejected by the bitmap converter
constexpr STATUS ERR_UNCHANGED = 1298;       // done without change (library)
constexpr STATUS ERR_END_OF_ENUM = 1540;     // end of an enumeration; never produced here

constexpr STATUS ERR_DB_NOT_FOUND = 3601;    // database not found
constexpr STATUS ERR_NOTE_NOT_FOUND = 3602;  // note not found or deleted
constexpr STATUS ERR_NOT_SUPPORTED = 3603;   // not supported on this platform
constexpr STATUS ERR_SERVER = 3604;          // server not reachable
constexpr STATUS ERR_INVALID_DATA = 3605;    // invalid stored data or unknown structure type
constexpr STATUS ERR_FORMULA_SYNTAX = 3606;  // formula syntax error
constexpr STATUS ERR_FORMULA_UNKNOWN = 3607; // unknown @function or keyword
constexpr STATUS ERR_HANDLE = 3608;          // invalid or stale handle
constexpr STATUS ERR_NO_CHARSET = 3609;      // character set not available
constexpr STATUS ERR_FILE = 3610;            // file-system error
constexpr STATUS ERR_BUSY = 3611;            // database busy (lock time-out)
constexpr STATUS ERR_LOCKED = 3612;          // memory block locked: it cannot move now
constexpr STATUS ERR_CONFLICT = 3613;        // an unforced update of a note changed meanwhile
constexpr STATUS ERR_READONLY = 3614;        // a write to a database opened read-only
constexpr STATUS ERR_PARTIAL_NOTE = 3615;    // a note opened with some of its items only: never saved

// Strips the flag bits a caller may find on a status word.
constexpr STATUS ERR(STATUS s) { return static_cast<STATUS>(s & 0x3FFF); }

// Copies the English text of `status` (flag bits ignored) into `buf` of `size` bytes,
// terminator included, and answers its length. Unknown statuses give "Unknown error %u".
// `module` names a loaded module and is ignored: every text comes from this table.
WORD OSLoadString(DHANDLE module, STATUS status, char* buf, WORD size);

// The same text as a C string with static lifetime (never null).
const char* StatusText(STATUS status);
