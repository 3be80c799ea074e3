// The MIME attachment list of a rich-text item: one node per attachment of the note that MIME
// text may name (the item state keeps the list; MimeAttachmentNode is in tolva/rtitem.h).
// Attachments named "mime....htm" (8 or more characters) are generated bodies and are left
// out; empty attachments whose names do not end in a letter are leftovers and are removed.
#pragma once

#include "platform/types.h"

class LSXLsiSession;
struct MimeAttachmentNode;

// Builds the list in the order of the note's "$FILE" items into *head (null when there is no
// entry): the stored name (cut to 255 bytes) and the stored name in `charset` (a Notes
// character-set id), used 0. Leftover empty attachments are deleted from the note (not saved).
// 0; 257 for a null head; 263 when a node cannot be had (nothing is handed over then); a walk
// status.
STATUS BuildMimeAttachmentList(LSXLsiSession* session, NOTEHANDLE note, WORD charset,
                               MimeAttachmentNode** head);
// Deletes the leftover empty attachments when `remove` is set; 0.
STATUS RemoveEmptyAttachments(NOTEHANDLE note, int remove);
// 1 when the note has an attachment the list would keep, other than "unchecked.gif", else 0.
int HasListableAttachments(NOTEHANDLE note);
