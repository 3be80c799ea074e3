// Small services over the platform store that many parts share: opening databases, design
// notes and notes by UNID with the library's messages, the default form's title, adding a
// number to a number-list item, creating directory paths, writing a buffer to a file, the
// MIME type of a file extension and the script reserved-word test.
#pragma once

#include "tolva/session.h"
#include "platform/types.h"

// Opens the database at `path` (on `server` when one is given, not empty and not starting
// with a blank). Shows "QUARN: Invalid database name" (1028) for a missing path.
STATUS OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path,
                          DBHANDLE* database);

// Finds a design note by name and flag pattern (class 0x0400 for the pattern "*", else the
// form class) or takes `noteId`, and opens it; with `newName` the result is an unsaved copy
// under a free title with a new originator id.
STATUS FindAndOpenDesignNote(LSXLsiSession* session, DBHANDLE database, NOTEID noteId,
                             const char* designName, const char* flagPattern,
                             const char* newName, NOTEHANDLE* note, DWORD openFlags,
                             int decrypt, const void* key);
STATUS OpenDatabaseAndDesignNote(LSXLsiSession* session, const char* server, const char* path,
                                 NOTEID noteId, const char* designName,
                                 const char* flagPattern, const char* newName,
                                 DBHANDLE* database, NOTEHANDLE* note, DWORD openFlags,
                                 int decrypt, const void* key);

STATUS OpenNoteByUnid(LSXLsiSession* session, DBHANDLE database, const UNID* unid,
                      NOTEHANDLE* note, WORD openFlags, int decrypt, const void* key);
STATUS OpenDatabaseAndNoteByUnid(LSXLsiSession* session, const char* server, const char* path,
                                 const UNID* unid, DBHANDLE* database, NOTEHANDLE* note,
                                 WORD openFlags, int decrypt, const void* key);

// Closes the note, then the database (either may be 0). Answers 0.
STATUS CloseNoteAndDatabase(DBHANDLE database, NOTEHANDLE note);

// Title of the database's default form (up to its first comma, at most 63 characters) into
// `destination` (at least 64 bytes).
STATUS GetDefaultFormTitle(DBHANDLE database, char* destination);
STATUS GetDefaultFormTitleByPath(LSXLsiSession* session, const char* server, const char* path,
                                 char* destination);

// Appends `number` to the number-list item (a single number counts as a list of one; an item
// of another type is replaced). Without `allowDuplicate` an equal entry leaves it unchanged.
// 1095 when the list already holds 8,167 entries.
STATUS AppendNumberToItem(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                          double number, int allowDuplicate);
constexpr STATUS ERR_NUMBER_LIST_FULL = 1095;
constexpr STATUS ERR_NULL_NOTE = 5051;

// 1 when the directory exists or was created (with every missing level; "\" and "/" both
// separate levels), 0 otherwise (reported in the log).
int CreateDirectoryPath(const char* path);

// Creates or truncates the file and writes the bytes: 0, or 0xFFFF when it cannot be opened
// or the bytes cannot all be written.
WORD WriteBufferToFile(const char* path, const void* data, WORD length);

// MIME type of a file name's extension; "application/octet-stream" when unknown.
const char* GetMimeContentType(const char* fileName);

// 0 when `word` is a script reserved word (case counts) or null, else 1.
int IsNotScriptReservedWord(const char* word);
