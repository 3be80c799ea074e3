// Database calls: creating, opening and closing databases, their paths, replica and
// information fields, note look-ups by id and UNID, and copying notes between databases.
//
// A database is one SQLite file (see store.h). Paths are relative to the data folder unless
// absolute; "\" and "/" both separate levels. "server!!path" opens locally when the server
// part is empty, begins with a blank or equals notes.ini ServerName; any other server answers
// ERR_SERVER. A path naming a folder gives a directory handle that only
// NSFDbLocateByReplicaID, NSFDbPathGet and NSFDbClose accept.
//
// Handles are u32 values with a generation count: a closed or never-issued handle answers
// ERR_HANDLE. Buffer sizes count the terminator.
#pragma once

#include <string>

#include "platform/types.h"

// Database classes accepted by NSFDbCreate (the class is recorded, not enforced).
constexpr WORD DBCLASS_NOTEFILE = 0xFF00;
constexpr WORD DBCLASS_DESKTOP = 0xFF01;

// Longest "server!!path" text that OSPathNetConstruct builds, terminator included.
constexpr WORD MAXPATH_NET = 257;

// Size of the information buffer of NSFDbInfoGet/Set, terminator included.
constexpr WORD NSF_INFO_SIZE = 128;
// Fields of the information buffer (lines separated by "\n"; the title is field 0).
constexpr WORD INFOPARSE_TITLE = 0;
constexpr WORD INFOPARSE_CATEGORIES = 1;
constexpr WORD INFOPARSE_CLASS = 2;
constexpr WORD INFOPARSE_DESIGN_CLASS = 3;

#pragma pack(push, 1)
// Replica information: the replica id, flags, cut-off interval (days) and cut-off time.
struct DBREPLICAINFO {
  TIMEDATE ID;
  WORD Flags;
  WORD CutoffInterval;
  TIMEDATE Cutoff;
};
#pragma pack(pop)
static_assert(sizeof(DBREPLICAINFO) == 20);

// Creates an empty database. An existing file answers ERR_FAILURE unless `force` is set, in
// which case it is replaced (a file that is not one of our databases is never replaced).
STATUS NSFDbCreate(const char* path, WORD dbClass, BOOL force);
// Opens a database. ERR_DB_NOT_FOUND when the file is missing; ERR_INVALID_DATA when the file
// is not a database of ours or is damaged (the file is never modified); ERR_SERVER for a
// remote server.
STATUS NSFDbOpen(const char* path, DBHANDLE* db);
STATUS NSFDbClose(DBHANDLE db);
// A second handle on the same database.
STATUS NSFDbReopen(DBHANDLE db, DBHANDLE* db2);
// The path as opened (with "server!!" when one was given) and the absolute file path; each
// buffer (either may be null) holds MAXPATH bytes.
STATUS NSFDbPathGet(DBHANDLE db, char* canonical, char* expanded);

// Reads through the database's connection share one snapshot from `begin` TRUE to `begin`
// FALSE: a long walk of many notes then takes the file's read lock once instead of once per
// call. Writes in between still work (they join the transaction). Nesting is not counted: the
// first FALSE ends it. Answers 0, or ERR_HANDLE / ERR_FAILURE.
STATUS NSFDbReadSnapshot(DBHANDLE db, BOOL begin);
// A batch of writes that lands whole or not at all: every note update, delete and object
// write through any handle on the database's connection between NSFDbTransactionBegin and
// NSFDbTransactionEnd joins one transaction, which the end commits (`commit` TRUE) or rolls
// back. Batches nest (an inner one is a savepoint); each begin needs its end. Notes updated
// inside a rolled-back batch keep their in-memory state: close them. Answers 0, ERR_HANDLE,
// ERR_FAILURE (an end without a begin), or the store's status (ERR_BUSY for a lock time-out).
STATUS NSFDbTransactionBegin(DBHANDLE db);
STATUS NSFDbTransactionEnd(DBHANDLE db, BOOL commit);
// "server!!file", or the file alone when the server is null or empty; `out` holds
// MAXPATH_NET bytes. `port` is accepted and ignored.
STATUS OSPathNetConstruct(const char* port, const char* server, const char* file, char* out);
// Splits "server!!file" (a path without "!!" is a local file). Each output may be null;
// port and server hold MAXPATH_NET bytes, file MAXPATH bytes.
STATUS OSPathNetParse(const char* path, char* port, char* server, char* file);

// The first database (in path order) under the folder of directory handle `dir` (or the
// folder of database handle `dir`, or the data folder when `dir` is 0) whose replica id is
// *rid; its path relative to the data folder goes to `path`. ERR_NOT_FOUND when none.
STATUS NSFDbLocateByReplicaID(DBHANDLE dir, const TIMEDATE* rid, char* path, WORD size);

STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO* info);
STATUS NSFDbReplicaInfoSet(DBHANDLE db, const DBREPLICAINFO* info);
// The database's creation time (its id).
STATUS NSFDbIDGet(DBHANDLE db, TIMEDATE* id);
// Time of the last change to any note (data) and to any design note (non-data).
STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* dataModified, TIMEDATE* nonDataModified);

// The information buffer: `buf` holds NSF_INFO_SIZE bytes.
STATUS NSFDbInfoGet(DBHANDLE db, char* buf);
STATUS NSFDbInfoSet(DBHANDLE db, const char* buf);
// Field `what` of an information buffer into `out` of `size` bytes ("" when absent).
void NSFDbInfoParse(const char* info, WORD what, char* out, WORD size);
// Replaces field `what` of an information buffer (NSF_INFO_SIZE bytes) with `value`; the
// buffer is cut at a character boundary when the result would not fit.
void NSFDbInfoModify(char* info, WORD what, const char* value);

// A new originator id: random file part, note part = now, sequence 0.
STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID* oid);

// The note of class `index & 0x7FFF` carrying the default bit 0x8000, else the lowest note
// id of that class; ERR_NOT_FOUND when the database has none.
STATUS NSFDbGetSpecialNoteID(DBHANDLE db, WORD index, NOTEID* id);

// Header of a stored note. Outputs may be null. ERR_NOTE_NOT_FOUND when absent or deleted.
STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID id, ORIGINATORID* oid, TIMEDATE* modified,
                        WORD* noteClass);
STATUS NSFDbGetNoteInfoByUNID(DBHANDLE db, const UNID* unid, NOTEID* id, ORIGINATORID* oid,
                              TIMEDATE* modified, WORD* noteClass);

// Note ids of the undeleted notes of the classes in `classMask` whose last update lies after
// `since` (null or all-zero = every note), as a new ID table the caller destroys; *until
// (may be null) gets the time of the answer.
STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD classMask, const TIMEDATE* since,
                                 TIMEDATE* until, DHANDLE* table);

// Copies note `id` of `src` with its items and attachment objects into `dst`, keeping its
// UNID; a note of `dst` with that UNID is replaced. The replica and database ids are
// accepted and ignored (they may be null); `flags` is ignored. *newId (may be null) gets the
// note id in `dst`.
STATUS NSFDbCopyNote(DBHANDLE src, const TIMEDATE* srcReplicaId, NOTEID id, DBHANDLE dst,
                     const TIMEDATE* dstDbId, const TIMEDATE* dstReplicaId, WORD flags,
                     NOTEID* newId);

// NSFDbReadSnapshot for as long as it lives: the many reads of a bulk operation (a collection
// build: a search, then every document opened) see one state of the file and take its locks
// once instead of once per note. Nothing happens for a bad handle, or when the connection is
// inside a transaction already (that one is not ended here). The handle must outlive it.
class DbReadScope {
 public:
  explicit DbReadScope(DBHANDLE db);
  ~DbReadScope();
  DbReadScope(const DbReadScope&) = delete;
  DbReadScope& operator=(const DbReadScope&) = delete;

 private:
  DBHANDLE db_;
  bool open_ = false;
};

namespace platform {
// The file a database path names, as NSFDbOpen and NSFDbCreate read it: absolute, a relative
// path in the data folder, "\" as "/", a local "server!!" part dropped. ERR_BAD_ARG for an
// empty path, ERR_SERVER for another server's.
STATUS DatabaseFile(const char* path, std::string* file);
// Why the last NSFDbOpen of this thread answered ERR_DB_NOT_FOUND for a relative path whose
// data folder cannot hold it, in words ("data folder /srv/data does not exist", "... is not a
// folder", "... is a loop of symbolic links"); empty after any other answer, so that a caller
// telling its user names the folder rather than a database that was never looked for.
std::string MissingDataFolder();
}  // namespace platform
