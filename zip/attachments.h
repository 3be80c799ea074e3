// Zip archives and the file attachments of notes: an attachment added as a member, an archive
// attached to a note, and an archive loaded from an attachment.
//
// Attachments are found by walking the note's "$FILE" items in order; a name matches when it
// has the same length and is equal without regard to case. A failed read of the attachment's
// object is written to the log as "<program>: Error reading attached file <name> in <UNID>"
// with its status.
#pragma once

#include "platform/types.h"
#include "zip/zipstorage.h"

// Adds the attachment as one member named `memberName` (empty or null: the attachment's name),
// stored when the member name contains ".zip" or ".gz" (any case), else deflated. With
// `remove` the "$FILE" item is deleted from the note after a successful addition. 0; 546 when
// no attachment of the name exists; the read's status; 257 when the member cannot be written
// (the attachment is then kept). An empty attachment name answers 0 and adds nothing.
STATUS AddAttachmentToZip(NOTEHANDLE note, const char* attachmentName, const char* memberName,
                          zipstorage* archive, int remove);

// Attaches the memory image to the note as a file attachment named `name` (a new object of the
// note's database and a "$FILE" item). An archive written to disk answers 0. 257 for a null
// archive, image, size or name; else the store's status.
STATUS AttachZipToNote(zipstorage* archive, DBHANDLE database, NOTEHANDLE note, const char* name);

// Replaces the memory image by the attachment's bytes (an open reader is closed first) and
// takes created and modified from the attachment. The package path is not set. 0; 257 for a
// null archive or name; 263 when the image cannot be had; the lookup's or the read's status.
STATUS LoadZipFromAttachment(zipstorage* archive, NOTEHANDLE note, const char* attachmentName);
