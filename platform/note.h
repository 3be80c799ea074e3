// Note calls. An open note is held in memory (its header and its items, in order) and written
// back whole by NSFNoteUpdate in one transaction; closing a note drops unsaved changes.
//
// Note ids are multiples of 4 from 4; a new note has id 0 until its first update. The note
// part of its UNID is its creation TIMEDATE. NOTEHANDLE values carry a generation count: a
// closed handle answers ERR_HANDLE.
#pragma once

#include "platform/types.h"

// Note classes; NOTE_CLASS_DEFAULT marks the default note of its class.
constexpr WORD NOTE_CLASS_DOCUMENT = 0x0001;
constexpr WORD NOTE_CLASS_INFO = 0x0002;
constexpr WORD NOTE_CLASS_FORM = 0x0004;
constexpr WORD NOTE_CLASS_VIEW = 0x0008;
constexpr WORD NOTE_CLASS_ICON = 0x0010;
constexpr WORD NOTE_CLASS_DESIGN = 0x0020;
constexpr WORD NOTE_CLASS_ACL = 0x0040;
constexpr WORD NOTE_CLASS_HELP_INDEX = 0x0080;
constexpr WORD NOTE_CLASS_HELP = 0x0100;
constexpr WORD NOTE_CLASS_FILTER = 0x0200;
constexpr WORD NOTE_CLASS_FIELD = 0x0400;
constexpr WORD NOTE_CLASS_REPLFORMULA = 0x0800;
constexpr WORD NOTE_CLASS_PRIVATE = 0x1000;
constexpr WORD NOTE_CLASS_DEFAULT = 0x8000;
constexpr WORD NOTE_CLASS_ALL = 0x7FFF;
// Every class except documents.
constexpr WORD NOTE_CLASS_ALLNONDATA = 0x7FFE;

// Special note ids: NOTE_ID_SPECIAL | class opens the default note of that class.
constexpr NOTEID NOTE_ID_SPECIAL = 0xFFFF0000;
constexpr NOTEID NOTE_ID_DESIGN_COLLECTION = 0xFFFF0020;
// Marks category rows in view entries; never a stored note.
constexpr NOTEID NOTEID_CATEGORY = 0x80000000;

// Open flags. Unknown flags are ignored.
constexpr WORD OPEN_EXPAND = 0x0004;
constexpr WORD OPEN_NOVERIFYDEFAULT = 0x0100;     // given by design opens; ignored
constexpr WORD OPEN_RESPONSE_ID_TABLE = 0x1000;   // responses table into _NOTE_RESPONSES
constexpr DWORD OPEN_RAW_MIME = 0x02000000;       // MIME parts stay stored: always so here

// Update flags.
constexpr WORD UPDATE_FORCE = 0x0001;
// Delete flags: without UPDATE_NOSTUB a deletion stub stays (hidden from opens and look-ups).
constexpr WORD UPDATE_NOSTUB = 0x0200;

// Fields of NSFNoteGetInfo/NSFNoteSetInfo and the type each one reads or writes.
constexpr WORD _NOTE_DB = 0;              // DBHANDLE
constexpr WORD _NOTE_ID = 1;              // NOTEID
constexpr WORD _NOTE_OID = 2;             // ORIGINATORID
constexpr WORD _NOTE_CLASS = 3;           // WORD
constexpr WORD _NOTE_MODIFIED = 4;        // TIMEDATE (last update)
constexpr WORD _NOTE_FLAGS = 7;           // WORD (note flags, kept as set)
constexpr WORD _NOTE_ACCESSED = 8;        // TIMEDATE (last open)
constexpr WORD _NOTE_PARENT_NOTEID = 10;  // NOTEID of the parent ($REF), 0 for none; get only
constexpr WORD _NOTE_RESPONSE_COUNT = 11; // DWORD; get only
constexpr WORD _NOTE_RESPONSES = 12;      // DHANDLE ID table (owned by the note); get only
constexpr WORD _NOTE_ADDED_TO_FILE = 13;  // TIMEDATE (first update)

STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* note);
// ERR_NOTE_NOT_FOUND when the note is absent or deleted.
STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, WORD flags, NOTEHANDLE* note);
STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* note);
STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD flags, NOTEHANDLE* note);
// Opens the note with only the items of the `count` names (every value of each, in item order;
// names without regard to ASCII case), reading no other item's value: for a reader that needs
// a few items of many notes. Such a note (and a copy of it) is never saved: NSFNoteUpdate
// answers ERR_PARTIAL_NOTE. Items it lacks answer as missing.
STATUS NSFNoteOpenItems(DBHANDLE db, NOTEID id, DWORD flags, const char* const* names, WORD count,
                        NOTEHANDLE* note);
// Unsaved changes are dropped.
STATUS NSFNoteClose(NOTEHANDLE note);
// Writes the whole note in one transaction: assigns the note id on the first update, bumps
// the sequence and the modified time, and frees the attachment objects that the note's
// previous version or its detached attachments referenced and no note references any more.
// On failure the stored note is unchanged. `flags`: 0 or UPDATE_FORCE. Without
// UPDATE_FORCE an update of a note that somebody else updated since this handle opened it
// (or last wrote it) answers ERR_CONFLICT and writes nothing; forced, the whole note
// overwrites what is stored (the last writer wins). A database opened read-only answers
// ERR_READONLY.
STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags);
// Deletes a stored note (and the objects only it references). `flags`: UPDATE_FORCE,
// UPDATE_NOSTUB.
STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags);
// An in-memory copy of an open note (same id and OID; it shares the database handle).
STATUS NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE* copy);

// Header fields; see the _NOTE_* list for the type behind `out`/`in`. An unknown field
// answers ERR_BAD_ARG.
STATUS NSFNoteGetInfo(NOTEHANDLE note, WORD field, void* out);
STATUS NSFNoteSetInfo(NOTEHANDLE note, WORD field, const void* in);

// Notes are never encrypted here: answers 0 and ignores the key.
STATUS NSFNoteDecrypt(NOTEHANDLE note, WORD flags, const void* key);
// TRUE when the note has a $FILE item; *firstItem (may be null) gets the first one.
BOOL NSFNoteHasObjects(NOTEHANDLE note, BLOCKID* firstItem);

// Copies every item of `src` into `dst`. With `replace`, items of `dst` with a name that
// `src` has are deleted first. The reserved arguments are ignored.
STATUS NSFNoteCopyItems(NOTEHANDLE src, NOTEHANDLE dst, BOOL replace, DWORD reserved1,
                        DWORD reserved2);

// Profiles: a profile is a stored note whose $ProfileName equals `profile` and whose
// $ProfileUser equals `user` (both without regard to case; an empty or null user matches a
// profile without $ProfileUser or with an empty one). Lengths of 0 or MAXWORD mean "up to
// the NUL".
//
// The value of the profile's first item `field`: *type gets its data type, *value the block
// of type word + value, *valueLen its length including the type word. The block stays valid
// until the database is closed or the next NSFProfile* call on it. ERR_ITEM_NOT_FOUND when
// the profile lacks the item, ERR_NOTE_NOT_FOUND when there is no such profile.
STATUS NSFProfileGetField(DBHANDLE db, const char* profile, WORD profileLen, const char* user,
                          WORD userLen, const char* field, WORD fieldLen, WORD* type,
                          BLOCKID* value, DWORD* valueLen);
// Deletes the profile; ERR_NOTE_NOT_FOUND when there is none.
STATUS NSFProfileDelete(DBHANDLE db, const char* profile, WORD profileLen, const char* user,
                        WORD userLen);

namespace nrt_test {
// Makes the next NSFNoteUpdate fail (with ERR_FAILURE) after it has written `items` items of
// the note inside its transaction; -1 turns it off. The fault fires once.
void FailUpdateAfterItems(int items);
// Lets the next `updates` NSFNoteUpdate calls through and makes the one after them fail
// (ERR_FAILURE, nothing written); -1 turns it off. The fault fires once.
void FailUpdateAfterNotes(int updates);
// A second writer for tests of lost updates: the next `updates` NSFNoteUpdate calls of a
// stored note (outside a batch) are each preceded by another writer's change of that note,
// which sets its item "SecondWriter" to the number of such changes so far (1, 2, ...) and
// saves it forced; the update then meets a note changed since it was read. The environment
// variable TOLVA_TEST_SECOND_WRITER gives the starting count to a process (a host run by a
// test); 0 turns it off.
void SecondWriterBeforeUpdates(int updates);
// How long connections opened from now on wait for another writer's lock before a write
// answers ERR_BUSY; a negative value restores the default (5 seconds).
void SetStoreBusyTimeout(int ms);
}  // namespace nrt_test
