// Attachments and database objects.
//
// An object is a run of bytes stored in the database (never compressed). An attachment is a
// $FILE item (type TYPE_OBJECT, flags ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY) whose value is a
// FILEOBJECT followed by the file name; the FILEOBJECT names the object holding the bytes.
// Objects that no stored $FILE item references any more are freed by NSFNoteUpdate and
// NSFNoteDelete. The objects a note gets (NSFNoteAttachFile, NoteAllocObject) are written by
// its update: until then they carry a provisional id, and reading never writes the file.
#pragma once

#include "platform/types.h"

// Object types and classes.
constexpr WORD OBJECT_FILE = 0;
constexpr WORD NOTE_CLASS_DOCUMENT_OBJECT = 1;  // object class of NSFDbAllocObject

// Host types (FILEOBJECT HostType) and the encoding argument of NSFNoteAttachFile, whose
// bits 0x0F00 give the host type.
constexpr WORD HOST_MASK = 0x0F00;
constexpr WORD HOST_LOCAL = 0x0000;
constexpr WORD HOST_CDSTORAGE = 0x0800;
constexpr WORD HOST_STREAM = 0x0900;
constexpr WORD COMPRESS_NONE = 0;

// Size of the blocks handed to NSFNoteExtractWithCallback's callback (at most).
constexpr DWORD EXTRACT_BLOCK = 16384;

#pragma pack(push, 1)
struct OBJECT_DESCRIPTOR {
  WORD ObjectType;  // OBJECT_FILE
  DWORD RRV;        // object id
};
// Stored at the start of a $FILE value (after the type word), then the name.
struct FILEOBJECT {
  OBJECT_DESCRIPTOR Header;
  WORD FileNameLength;
  WORD HostType;
  WORD CompressionType;
  WORD FileAttributes;
  WORD Flags;
  DWORD FileSize;
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
};
#pragma pack(pop)
static_assert(sizeof(FILEOBJECT) == 36);

// Attaches the file at `path` under `name` (the base name of `path` when null or empty) as
// an item `itemName` (normally "$FILE"; `itemNameLen` 0 or MAXWORD = up to the NUL): a new
// object with the file's bytes; host type = encoding & HOST_MASK; compression 0; created =
// modified = the file's modification time. ERR_FILE when the file cannot be read.
STATUS NSFNoteAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLen,
                         const char* path, const char* name, WORD encoding);
// Writes the attachment of $FILE item `item` to `path` (created or truncated). `key` is
// ignored. ERR_FILE when the file cannot be written (a partial file is removed).
STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* path, const void* key);
// Hands the attachment's bytes in order to `callback` in blocks of at most EXTRACT_BLOCK
// bytes; a non-zero answer stops and is returned. `key` and `flags` are ignored.
using NOTEEXTRACTCALLBACK = STATUS (*)(const BYTE* bytes, DWORD length, void* ctx);
STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, const void* key, WORD flags,
                                  NOTEEXTRACTCALLBACK callback, void* ctx);
// Writes the attachment into the caller's own scratch file `path` (one it made, such as a
// CreateUniqueTempFile): truncated and written in place, never through a ReplacingFile, so no
// FileRun takes it for an output it replaced. ERR_FILE when it cannot be written.
STATUS ExtractFileToScratch(NOTEHANDLE note, BLOCKID item, const char* path);
// Removes the $FILE item; its object goes at the next update of the note.
STATUS NSFNoteDetachFile(NOTEHANDLE note, BLOCKID item);

// Database objects. `objectClass` and `privileges` are recorded, not enforced.
STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD objectClass, WORD privileges,
                        DWORD* objectId);
// An object for an attachment of `note` (a $FILE item the caller appends, naming it): as
// NSFDbAllocObject, zero bytes of `size` that the NSFDb*Object calls write and read through
// the note's database, but kept aside until the note's update writes it in its own
// transaction (under an id of the database, the note's values changed to name it); a note
// that is closed without an update leaves the file as it was. NSFDbFreeObject lets it go.
STATUS NoteAllocObject(NOTEHANDLE note, DWORD size, WORD objectClass, WORD privileges, DWORD* objectId);
// Writes `length` bytes of memory handle `buffer` (kind 1 or 2) at `offset` of the object;
// writing past the allocated size answers ERR_BAD_ARG.
STATUS NSFDbWriteObject(DBHANDLE db, DWORD objectId, DHANDLE buffer, DWORD offset,
                        DWORD length);
// Reads `length` bytes (MAXDWORD = to the end) from `offset` into a new kind-1 memory
// handle that the caller frees.
STATUS NSFDbReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length,
                       DHANDLE* buffer);
// Outputs may be null. ERR_NOT_FOUND when there is no such object.
STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD objectId, WORD objectType, DWORD* size,
                          WORD* objectClass, WORD* privileges);
STATUS NSFDbFreeObject(DBHANDLE db, DWORD objectId);
// Grows or shrinks an object, keeping its first bytes.
STATUS NSFDbReallocObject(DBHANDLE db, DWORD objectId, DWORD newSize);
