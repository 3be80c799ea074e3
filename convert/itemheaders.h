// A note's items as mail header lines, so that a reader of an exported message can rebuild
// them: an item named "X_..." becomes the header "X-..."; any other item of a simple type an
// "X-Notes-Item" header that carries its name, except the items the message headers carry
// already (From, SendTo, CopyTo, BlindCopyTo, Subject, ReceivedDate, Received,
// Received_SPF).
//
// Lines end with LF; a continuation line starts with one blank:
//   X-Mailer: Agent 1                      X-Notes-Item: Memo;
//   X-Mailer: Agent 1;                      name=Form
//    flags=4                               (flags= before name= when the flags are not 0)
// Values are the platform's text of the value (at most 200 bytes, list entries joined by
// ","), in UTF-8, non-ASCII text as RFC 2047 words; CR, LF and NUL become blanks, so an item
// always gives one header. Header names keep only characters a header name may hold.
#pragma once

#include <cstdio>

#include "platform/types.h"

constexpr WORD kItemHeaderValueMax = 200;

// Writes a header line for every item of the note of type number (list), time (list), text
// (list) or RFC 822 text, in item order. Answers 0, or 3610 when a write failed.
STATUS ExportItemsAsHeaders(NOTEHANDLE note, FILE* stream);

// One item's line: `value` is the item's value with its type word (`valueLength` bytes);
// `flags` the item flags (the summary flag is left out). Answers 0; items of other types and
// the excluded names write nothing.
STATUS WriteItemHeader(const char* name, WORD type, WORD flags, const void* value,
                       DWORD valueLength, FILE* stream);
