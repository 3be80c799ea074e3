// HTML and MIME the note already holds, converted into the rich text of an item: the workers
// behind TolvaRTItem::ConvertFromMIMEBackend, ConvertFromHTMLBackend and ConvertCIDToDisk
// (installed into gItemHooks by InstallItemImportHooks, called from InstallImportHooks).
//
// Every conversion builds its result aside (the new rich text in a scratch item of the note,
// the files to attach in memory) and changes the note only once everything succeeded: then
// the item is replaced, the message's inline attachments are attached, and the attachments it
// no longer needs are removed. A failure leaves the note's items as they were.
#pragma once

#include <cstdio>

#include "platform/types.h"

class TolvaRTItem;

// The item's MIME parts of `name` (its own name when null) become its rich text: the HTML
// part (else the plain part) imported with its pictures, the inline attachments lifted into
// the note; "mime.htm" and the attachments the new rich text does not name are removed,
// except those the note's "$AFSynchAtt" lists. Options: AllowRemoteImages=No (a text with
// remote pictures falls back to the plain part), CSID= / charset= (the character set of a
// text part that names none), and import options. Answers 0, or the failing status (546 or
// 1028 no text part; 257 a character set that cannot be loaded; 263; 3605 a damaged body;
// 14409 refused content; the import's status). Without `changeFiles` only the item is
// replaced: no attachment is added or removed (an export's private copy of the note, whose
// attachments must not reach the database); with a `filesFolder` besides, the message's files
// are written there (an existing file is kept) and each "cid:" link to one leads to
// `filesReference` + "/" + its name (the name alone for an empty reference), percent-encoded;
// under a "cid:" reference (a web archive's parts) as a content id's word (ContentIdName).
STATUS ConvertFromMimeWorker(TolvaRTItem* item, const char* name, const char* options,
                             bool changeFiles = true, const char* filesFolder = nullptr,
                             const char* filesReference = nullptr);

// The HTML of the note's item `fieldName` (text, or rich text holding HTML as text) imported
// as the item's rich text; see TolvaRTItem::ConvertFromHTMLBackend.
STATUS ConvertFromHtmlWorker(TolvaRTItem* item, const char* fieldName, const char* options,
                             WORD optionsLength, const char* prefix, WORD prefixLength);

// The item's MIME message: inline attachments and pictures written into `folder` (made when
// missing; names reduced to safe base names, existing files kept), the HTML part's "cid:"
// references rewritten to the files and stored back as the HTML part (UTF-8,
// quoted-printable); links to the message's files point at them, their icons take the
// item's AddFileImageToMime source; *converted 1 then. Answers 0, or the reader's status (no
// HTML part), or the failing write's.
STATUS ConvertCidToDiskWorker(TolvaRTItem* item, const char* folder, int* converted);

// The same page written to `out` (UTF-8) and the note left as it is: for an export of the
// item to a file (the pictures and files beside it, attachment icons kept as the message
// draws them). Nothing is written to `out` unless the whole page is ready.
STATUS WriteCidPageWorker(TolvaRTItem* item, const char* folder, FILE* out);

void InstallItemImportHooks();
