// A MIME message a note already keeps as part items (a mail's body), read into the export's
// message tree, so that every target of the export writes the stored parts themselves.
#pragma once

#include "convert/mime/message.h"
#include "platform/types.h"

// Multipart levels kept as containers; a multipart nested deeper is kept whole, as the
// verbatim text of one leaf, so no writer walks an unbounded depth.
constexpr int kStoredMimeDepthMax = 32;

// Reads the part items named `itemName` of the note into *root: a container for every
// multipart opening (its boundary from its Content-Type; one of its own when it names none),
// a leaf for every body part, both with their header lines as stored (unfolded). A leaf's
// content is its body as MIME text with LF line ends; a body that is neither line-safe nor
// text (binary, raw bytes) goes base64, and its Content-Transfer-Encoding says so. With
// `keepAttachments` a body kept in an attachment of the note stays there (the leaf names it,
// as an in-place message does); otherwise the attachment's bytes are read. Roles follow the
// content types (pages, plain text, calendars, numbered pictures, files by their
// disposition). Multiparts that hold no part are left out. 0; 546 when the note has no such
// item; 3605 for a damaged value; an attachment's status.
STATUS ReadStoredMimeTree(NOTEHANDLE note, const char* itemName, bool keepAttachments, MimeEntity* root);
