// The MIME export of one rich-text item with its document (the worker behind TolvaRTItem's
// MIME doors, installed into gItemHooks by InstallConvertHooks).
#pragma once

#include <cstdio>
#include <string>

#include "platform/types.h"

class TolvaRTItem;
class TolvaCollection;

// Encoded pictures of this many bytes or more (base64 in CR LF lines, the last line end
// counted) go into an attachment of the note when the message is stored in place.
constexpr size_t kMimeSpillAt = 32704;

// Converts the item into a MIME message: a mail (.eml, .mbox), a web archive (.mht or any
// other file), the caller's `file`, standard output ("<stdout>." paths), the caller's buffer
// (`target` then holds the part number: 0 the whole message, N one part; text handed on to
// `actOnText`, else 1033 when it does not fit), MIME part items of the note (no file, no
// buffer: `target`, default the item's name), or the JSON form of the tree (JSON=Yes).
// Arguments in the order of TolvaRTItem::SaveAsMimeInternal. Failures go to the item's
// status word with secondary code 20014 (the first one is kept): 546 no target or the file
// cannot be made, 263 no records, 260 the target item exists without Overwrite=Yes, 1033 the
// buffer is too small, or the failing call's status.
void SaveAsMimeInternalWorker(TolvaRTItem* item, const char* target, const char* htmlHeaders,
                              const char* textHeaders, const char* format, const char* options,
                              WORD optionsLength, const char* htmlOptions,
                              WORD htmlOptionsLength, char* buffer, DWORD* bufferLength,
                              int htmlPart, int toFile, TolvaCollection* collection,
                              void* actOnText, void* queryLinkData,
                              const ORIGINATORID* originatorId, WORD documentIndex,
                              WORD forceMixed, FILE* file, WORD* attachmentCount,
                              WORD* imageCount);

// The default header of the plain-text part the host's commands pass.
constexpr const char kDefaultTextPartHeader[] = "Content-Type: text/plain; charset=\"UTF-8\"";
