// Design notes by title, class and design-flag pattern; special design preparation; folders.
//
// Titles: a design note's $TITLE (a text or text list) holds names separated by "|"; a name
// matches any of them without regard to case. Patterns are tested against the note's $Flags:
// a leading "(" is ignored; the letters after "+" must include at least one present, those
// after "-" none present, those after "*" must ALL be present; an empty pattern or "*" alone
// matches every note of the class.
#pragma once

#include "platform/types.h"

// The design note of class `noteClass` (any of the bits) titled `name`; ERR_NOT_FOUND when
// there is none. With several, the lowest note id wins.
STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* id);
// The same, also matching `pattern` (null = every note). `options` is ignored.
STATUS NIFFindDesignNoteExt(DBHANDLE db, const char* name, WORD noteClass, const char* pattern,
                            NOTEID* id, DWORD options);
// TRUE when the design flags `flags` match `pattern` (rules above).
BOOL DesignFlagsMatch(const char* flags, const char* pattern);
// TRUE when `name` equals one of the "|"-separated names of `title` (no case).
BOOL DesignTitleMatch(const char* title, WORD titleLen, const char* name);

// Preparing a design note before its update needs nothing here: both answer 0.
STATUS DesignPrepareNote(NOTEHANDLE note);
STATUS DesignPrepareUpdate(DBHANDLE db, NOTEHANDLE note, DWORD flags);

// Folders: a folder is a view note (class NOTE_CLASS_VIEW) whose $Flags holds "F"; its
// members are kept in the database. `folderDb` 0 = the data database; `flags` is ignored.
// ERR_NOT_FOUND when `folderId` is no folder; adding a member twice is no error; ids that
// name no stored document are skipped.
STATUS FolderDocAdd(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DHANDLE table,
                    DWORD flags);
STATUS FolderDocRemove(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DHANDLE table,
                       DWORD flags);
STATUS FolderDocRemoveAll(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DWORD flags);
STATUS FolderDocCount(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DWORD flags,
                      DWORD* count);
// The members as a new ID table that the caller destroys.
STATUS FolderDocGetIDTable(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DHANDLE* table);
