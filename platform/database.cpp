/*
 * Creates, opens and queries databases stored as SQLite files, behind database handles. A path is
 * turned into an absolute file name, and the handles opened on it point to a DbFile that counts
 * them, so that the last close can let go of what belongs to the file. Database-wide facts live in
 * the single dbinfo row with id 1, notes in the notes table, and SQLite errors become STATUS codes
 * on the way out. The calls that take a database handle hold the store mutex, which must be
 * recursive: DbReadScope holds it while calling NSFDbReadSnapshot, which locks it again. Batches
 * begun with NSFDbTransactionBegin must be ended in reverse order.
 */
#include "platform/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/idtable.h"
#include "platform/ini.h"
#include "platform/interrupt.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/timedate.h"

namespace fs = std::filesystem;
namespace store = platform::store;
using store::DbFile;
using store::Stmt;

// An empty name or one that begins with a space means this machine. Without a configured
// ServerName no other name is local.
bool platform::store::IsLocalServer(const std::string& server) {
  if (server.empty() || server[0] == ' ') return true;
  std::string self = platform::IniValue("ServerName");
  if (self.empty()) return false;
  if (store::TextEqualsNoCase(server, self)) return true;
  // "Srv/Acme" names the same server as "CN=Srv/O=Acme".
  char a[MAXUSERNAME], b[MAXUSERNAME];
  // Both names are brought to the abbreviated form before comparing; if either cannot be, the
  // server counts as remote.
  WORD la = 0, lb = 0;
  if (DNAbbreviate(0, nullptr, server.c_str(), a, sizeof a, &la) ||
      DNAbbreviate(0, nullptr, self.c_str(), b, sizeof b, &lb))
    return false;
  return store::TextEqualsNoCase(std::string_view(a, la), std::string_view(b, lb));
}

namespace {

// "server!!path" or "path" -> the absolute file-system path.
STATUS ResolvePath(const char* path, std::string* file) {
  // With data folder /data and a local Srv, "Srv!!mail\a.nsf" becomes "/data/mail/a.nsf". A remote
  // server gives ERR_SERVER.
  if (!path || !*path) return ERR_BAD_ARG;
  std::string p(path);
  size_t bang = p.find("!!");
  if (bang != std::string::npos) {
    if (!store::IsLocalServer(p.substr(0, bang))) return ERR_SERVER;
    p.erase(0, bang + 2);
  }
  // Done before the test for an absolute path, so "\x.nsf" is absolute too.
  std::replace(p.begin(), p.end(), '\\', '/');
  // "Srv!!" alone leaves nothing to open.
  if (p.empty()) return ERR_BAD_ARG;
  if (p[0] != '/') p = JoinPath(platform::DataDirectory(), p);
  // Works on the text alone: "a/../b" becomes "b" without looking at the disk, and symbolic links
  // are not followed. The file need not exist, which creation depends on.
  std::string norm = fs::path(p).lexically_normal().string();
  while (norm.size() > 1 && norm.back() == '/') norm.pop_back();
  *file = norm;
  return NOERROR;
}

// Turns an SQLite result into a STATUS. Damage is also logged with the database's path; other
// errors are left to the caller.
STATUS Fail(DbFile& f, int rc) {
  STATUS s = store::StatusFromSqlite(rc);
  if (s == ERR_INVALID_DATA)
    AddInLogMessageText("Database %s is damaged", s, f.path.c_str());
  return s;
}

// Reads one row of dbinfo columns through `sql` (one row, columns per the caller).
template <class F>
STATUS ReadInfoRow(DbFile& f, const char* sql, F read) {
  int rc;
  Stmt s = f.Prepare(sql, &rc);
  if (!s) return Fail(f, rc);
  rc = s.Step();
  // The row with id 1 belongs to every database, so its absence is reported as invalid data, not
  // as an empty answer.
  if (rc == SQLITE_DONE) return ERR_INVALID_DATA;
  if (rc != SQLITE_ROW) return Fail(f, rc);
  return read(s);
}

// A value of the wrong size gives a zero time. Callers that must tell damage from a real zero run
// CheckTimes first.
TIMEDATE TimeBlob(std::string_view b) {
  TIMEDATE t{};
  if (b.size() == sizeof t) std::memcpy(&t, b.data(), sizeof t);
  return t;
}

// Stored times and replica ids are 8 bytes; any other length is damage, not zero.
STATUS CheckTimes(DbFile& f, Stmt& s, std::initializer_list<int> columns, const char* table) {
  // Columns are numbered from 0, in the order of the caller's SELECT. The first bad one is logged
  // with the table name and ends the check.
  for (int c : columns) {
    if (s.Blob(c).size() == sizeof(TIMEDATE)) continue;
    AddInLogMessageText("Database %s is damaged (%s)", ERR_INVALID_DATA, f.path.c_str(), table);
    return ERR_INVALID_DATA;
  }
  return NOERROR;
}

// Splits at newlines and keeps empty lines: "Title\n\nX" gives "Title", "" and "X". Null or empty
// info gives one empty field, so the result has at least one element.
std::vector<std::string> SplitInfo(const char* info) {
  std::vector<std::string> fields;
  std::string cur;
  for (const char* p = info; p && *p; ++p) {
    if (*p == '\n') {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  fields.push_back(cur);
  return fields;
}

// Replica id of the database at `path`, read without opening it for writing.
bool ReadReplicaId(const std::string& path, TIMEDATE* rid) {
  // Files that are not our databases are turned away before SQLite opens them; the search by
  // replica id passes in whatever files a folder holds.
  if (!store::IsOurDatabase(path)) return false;
  sqlite3* db = nullptr;
  bool ok = false;
  if (store::OpenReadOnly(path, &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, store::kBusyTimeoutMs);
    sqlite3_stmt* s = nullptr;
    // Each test depends on the one before: the column may be read only after a step that gave a
    // row, and is copied only at exactly the size of a TIMEDATE.
    if (sqlite3_prepare_v2(db, "SELECT replica_id FROM dbinfo WHERE id = 1", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) == int(sizeof *rid)) {
      std::memcpy(rid, sqlite3_column_blob(s, 0), sizeof *rid);
      ok = true;
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no path of its own.
    sqlite3_finalize(s);
  }
  // Also needed when opening failed, as SQLite usually hands back a connection even then.
  sqlite3_close_v2(db);
  return ok;
}

}  // namespace

STATUS platform::DatabaseFile(const char* path, std::string* file) { return ResolvePath(path, file); }

// Refusals come first and the disk is changed last: folders are made only after the checks on the
// target file, and the database itself only once its folder is known to be writable.
STATUS NSFDbCreate(const char* path, WORD dbClass, BOOL force) {
  std::lock_guard lock(store::Mutex());
  std::string file;
  if (STATUS s = ResolvePath(path, &file)) return s;
  std::error_code ec;
  if (fs::is_directory(file, ec)) return ERR_BAD_ARG;
  // Looks at the name itself and does not follow a link, so a dangling symbolic link counts as an
  // existing file.
  const bool exists = fs::exists(fs::symlink_status(file, ec));
  // Only one of our own databases, or a file with nothing in it, is ever replaced.
  if (exists && (!force || !store::CanReplace(file))) return ERR_FAILURE;
  // The journal, log or index of another database is that database's, whatever its name says.
  if (!DatabaseOfSideFile(file).empty()) {
    RecordFileFault(file, EBUSY);
    return ERR_FILE;
  }
  // The folders made here, and the new file, are noted in the caller's FileRun: a failed
  // operation takes them away again.
  const std::string parent = fs::path(file).parent_path().string();
  if (!parent.empty())
    if (const int error = MakeFolders(parent)) {
      RecordFileFault(file, error);
      return ERR_FILE;
    }
  // A folder the platform would open the database in for reading only gets no database: it
  // could never be written.
  if (const int error = MayWrite(parent.empty() ? "." : parent)) {
    RecordFileFault(file, error);
    return ERR_FILE;
  }
  const STATUS st = store::CreateFile(file, dbClass, exists);
  if (!st) platform::LogDatabaseUsed();
  return st;
}

namespace {

// Why the last NSFDbOpen on this thread failed, when the data folder was to blame; empty
// otherwise. Kept per thread so that one thread's failure does not show up in another.
thread_local std::string tMissingDataFolder;

// The data folder's fault, in words, when it cannot hold a database; empty when it is a folder.
std::string DataFolderFault() {
  const std::string folder = platform::DataDirectory();
  struct stat st;
  // stat follows links, so a link to a folder is accepted as a folder.
  if (::stat(folder.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? std::string() : "data folder " + folder + " is not a folder";
  switch (errno) {
    case ENOENT:
      return "data folder " + folder + " does not exist";
    case ENOTDIR:
      return "data folder " + folder + " does not exist (a level above it is a file)";
    case ELOOP:
      return "data folder " + folder + " is a loop of symbolic links";
    default:
      return "data folder " + folder + " cannot be read: " + std::strerror(errno);
  }
}

// Whether a database path is read in the data folder (not absolute, past a "server!!" part).
bool InDataFolder(const char* path) {
  // Must agree with ResolvePath on what is absolute: "Srv!!a.nsf" is read in the data folder,
  // "/a.nsf" and "\a.nsf" are not. A null or empty path gives false.
  std::string_view p(path ? path : "");
  if (const size_t bang = p.find("!!"); bang != std::string_view::npos) p.remove_prefix(bang + 2);
  return !p.empty() && p[0] != '/' && p[0] != '\\';
}

}  // namespace

std::string platform::MissingDataFolder() { return tMissingDataFolder; }

STATUS NSFDbOpen(const char* path, DBHANDLE* db) {
  std::lock_guard lock(store::Mutex());
  // Cleared before any check, so an earlier failure's text does not outlive this call.
  tMissingDataFolder.clear();
  if (!db) return ERR_BAD_ARG;
  *db = 0;
  std::string file;
  if (STATUS s = ResolvePath(path, &file)) return s;
  store::DbHandle h;
  h.opened = path;
  h.expanded = file;
  struct stat st;
  // A folder gets a handle without a file. Code that accepts such handles must test `file` before
  // using it.
  if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *db = store::NewDbHandle(std::move(h));  // a directory handle
    return *db ? NOERROR : ERR_MEMORY;
  }
  if (STATUS s = store::OpenFile(file, &h.file)) {
    // The data folder is examined only for a path that is read in it; for an absolute path its
    // state explains nothing.
    if ((s == ERR_DB_NOT_FOUND || s == ERR_FILE) && InDataFolder(path)) tMissingDataFolder = DataFolderFault();
    return s;
  }
  platform::LogDatabaseUsed();
  // Counts the handles on this DbFile; NSFDbClose takes them off again.
  ++h.file->handles;
  *db = store::NewDbHandle(std::move(h));
  return *db ? NOERROR : ERR_MEMORY;
}

STATUS NSFDbClose(DBHANDLE db) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDbAny(db);
  if (!h) return ERR_HANDLE;
  // Directory handles have no file and skip this. With the last handle on a file go its profile
  // note and the objects nothing refers to; while other handles remain, both are kept for them.
  if (h->file && --h->file->handles == 0) {
    if (h->file->profileNote) {
      store::ReleaseNote(h->file->profileNote);
      h->file->profileNote = 0;
    }
    store::FreeLooseObjects(*h->file);
  }
  // Released last, as the steps above still read through `h`.
  store::ReleaseDb(db);
  return NOERROR;
}

STATUS NSFDbReopen(DBHANDLE db, DBHANDLE* db2) {
  std::lock_guard lock(store::Mutex());
  if (!db2) return ERR_BAD_ARG;
  *db2 = 0;
  store::DbHandle* h = store::ResolveDbAny(db);
  if (!h) return ERR_HANDLE;
  // The copy shares the DbFile and its connection, so both handles see the same transaction. It is
  // counted separately and must be closed separately.
  store::DbHandle copy = *h;
  if (copy.file) ++copy.file->handles;
  *db2 = store::NewDbHandle(std::move(copy));
  return *db2 ? NOERROR : ERR_MEMORY;
}

STATUS NSFDbReadSnapshot(DBHANDLE db, BOOL begin) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h || !h->file) return ERR_HANDLE;
  // SQLite turns autocommit off while a transaction is open, so this also sees one begun by other
  // calls on the same connection.
  const bool open = !sqlite3_get_autocommit(h->file->db);
  if (begin) {
    // Snapshots do not nest: after two begins the first end closes the transaction, and a second
    // end finds nothing open and answers NOERROR.
    if (open) return NOERROR;
    // A deferred transaction holds its read lock from its first read to its end.
    return h->file->Exec("BEGIN DEFERRED") == SQLITE_OK ? NOERROR : ERR_FAILURE;
  }
  if (!open) return NOERROR;
  return h->file->Exec("COMMIT") == SQLITE_OK ? NOERROR : ERR_FAILURE;
}

STATUS NSFDbTransactionBegin(DBHANDLE db) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h || !h->file) return ERR_HANDLE;
  store::DbFile& f = *h->file;
  // SQLite has no nested BEGIN, so a batch inside an open transaction becomes a savepoint. The
  // outermost one takes the write lock at once, and a busy database is reported here rather than
  // at a later write.
  const bool nested = !sqlite3_get_autocommit(f.db);
  const int rc = f.Exec(nested ? "SAVEPOINT tolva_batch" : "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return store::StatusFromSqlite(rc);
  // Pushed only after the statement succeeded, so that the stack matches what SQLite has open. Two
  // begins with nothing open before push false, then true.
  f.batches.push_back(nested);
  return NOERROR;
}

// Ends the innermost batch. After two begins, ending with FALSE undoes only the inner writes, and
// ending with TRUE then commits the outer ones.
STATUS NSFDbTransactionEnd(DBHANDLE db, BOOL commit) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h || !h->file) return ERR_HANDLE;
  store::DbFile& f = *h->file;
  if (f.batches.empty()) return ERR_FAILURE;
  const bool nested = f.batches.back();
  // Popped before the outcome is known: a commit that fails is rolled back below, so the batch is
  // over either way.
  f.batches.pop_back();
  if (commit) {
    std::optional<SignalsHeld> held;
    // Only the outermost COMMIT makes changes permanent; releasing a savepoint merges them into
    // the enclosing transaction, so no hold on signals is taken for it.
    if (!nested && ChangeCommitArmed()) held.emplace();
    const int rc = f.Exec(nested ? "RELEASE tolva_batch" : "COMMIT");
    if (rc == SQLITE_OK) {
      // Runs while the hold is still in place and only after the commit succeeded; `held` goes out
      // of scope after it.
      if (held) KeepRunningOnSignals();
      return NOERROR;
    }
    // A commit that failed leaves nothing half written.
    f.Exec(nested ? "ROLLBACK TO tolva_batch" : "ROLLBACK");
    // ROLLBACK TO undoes the writes but leaves the savepoint open; without the release the next
    // end would act on this one instead of its own.
    if (nested) f.Exec("RELEASE tolva_batch");
    return store::StatusFromSqlite(rc);
  }
  if (nested) {
    f.Exec("ROLLBACK TO tolva_batch");
    f.Exec("RELEASE tolva_batch");
  } else {
    f.Exec("ROLLBACK");
  }
  // Objects the rolled-back writes found unreferenced are referenced again.
  f.looseObjects.clear();
  return NOERROR;
}

// Gives the path as it was passed to NSFDbOpen and the absolute path it led to. Either may be
// null; otherwise the buffer must hold MAXPATH bytes.
STATUS NSFDbPathGet(DBHANDLE db, char* canonical, char* expanded) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDbAny(db);
  if (!h) return ERR_HANDLE;
  STATUS st = NOERROR;
  if (canonical) st = CopyLmbcsText(h->opened, canonical, MAXPATH);
  if (expanded) {
    // The second path is copied even when the first failed, and the first error is the one
    // returned.
    STATUS s2 = CopyLmbcsText(h->expanded, expanded, MAXPATH);
    if (!st) st = s2;
  }
  return st;
}

// "Srv" and "mail/a.nsf" give "Srv!!mail/a.nsf"; without a server the file stands alone. `out`
// must hold MAXPATH_NET bytes.
STATUS OSPathNetConstruct(const char* port, const char* server, const char* file, char* out) {
  (void)port;
  if (!out) return ERR_BAD_ARG;
  out[0] = '\0';
  if (!file) return ERR_BAD_ARG;
  std::string r = server && *server ? std::string(server) + "!!" + file : std::string(file);
  // The added 1 is the closing NUL. A path that does not fit is refused whole, and `out` stays
  // empty.
  if (r.size() + 1 > MAXPATH_NET) return ERR_NOT_FIT;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return NOERROR;
}

// The reverse of OSPathNetConstruct, splitting at the first "!!". The port comes back empty, as
// the path form has no place for it. `server` needs MAXPATH_NET bytes, `file` MAXPATH.
STATUS OSPathNetParse(const char* path, char* port, char* server, char* file) {
  if (port) port[0] = '\0';
  if (server) server[0] = '\0';
  if (file) file[0] = '\0';
  if (!path) return ERR_BAD_ARG;
  std::string p(path), srv, fil = p;
  size_t bang = p.find("!!");
  if (bang != std::string::npos) {
    srv = p.substr(0, bang);
    fil = p.substr(bang + 2);
  }
  STATUS st = NOERROR;
  if (server && (st = CopyLmbcsText(srv, server, MAXPATH_NET))) return st;
  if (file && (st = CopyLmbcsText(fil, file, MAXPATH))) return st;
  return NOERROR;
}

STATUS NSFDbLocateByReplicaID(DBHANDLE dir, const TIMEDATE* rid, char* path, WORD size) {
  std::lock_guard lock(store::Mutex());
  if (!rid || !path || size == 0) return ERR_BAD_ARG;
  path[0] = '\0';
  // The search starts in the data folder for handle 0, in the folder itself for a directory
  // handle, and in the folder holding the file for a database handle.
  std::string folder = platform::DataDirectory();
  if (dir) {
    store::DbHandle* h = store::ResolveDbAny(dir);
    if (!h) return ERR_HANDLE;
    folder = h->file ? fs::path(h->expanded).parent_path().string() : h->expanded;
  }
  std::vector<std::string> files;
  std::error_code ec;
  // Subfolders that may not be read are skipped; another error while advancing ends the walk, and
  // the files found so far are still searched.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !store::IsCreationTemporary(it->path().filename().string()))
      files.push_back(it->path().string());
  }
  // Sorted so that, among several replicas with this id, the same one is found whatever order the
  // file system lists them in.
  std::sort(files.begin(), files.end());
  const std::string data = platform::DataDirectory() + "/";
  for (const std::string& f : files) {
    TIMEDATE found;
    if (!ReadReplicaId(f, &found) || std::memcmp(&found, rid, sizeof found) != 0) continue;
    // Files in the data folder are given relative to it, a form NSFDbOpen resolves back to the
    // same file. The slash at the end of `data` keeps "/data2/x.nsf" from matching "/data".
    std::string shown = f.compare(0, data.size(), data) == 0 ? f.substr(data.size()) : f;
    return CopyLmbcsText(shown, path, size);
  }
  return ERR_NOT_FOUND;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO* info) {
  std::lock_guard lock(store::Mutex());
  if (!info) return ERR_BAD_ARG;
  // Cleared first, so the caller reads zeros and not leftovers when the call fails.
  std::memset(info, 0, sizeof *info);
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  return ReadInfoRow(*h->file,
                     "SELECT replica_id, replica_flags, cutoff_interval, cutoff FROM dbinfo WHERE id = 1",
                     [&](Stmt& s) {
                       // Columns 0 and 3 are the times; they are checked before any field is
                       // filled.
                       if (STATUS st = CheckTimes(*h->file, s, {0, 3}, "dbinfo")) return st;
                       info->ID = TimeBlob(s.Blob(0));
                       info->Flags = WORD(s.Int(1));
                       info->CutoffInterval = WORD(s.Int(2));
                       info->Cutoff = TimeBlob(s.Blob(3));
                       return NOERROR;
                     });
}

// Replaces the four stored values together. To change one, read them with NSFDbReplicaInfoGet
// first and pass the rest back.
STATUS NSFDbReplicaInfoSet(DBHANDLE db, const DBREPLICAINFO* info) {
  std::lock_guard lock(store::Mutex());
  if (!info) return ERR_BAD_ARG;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  int rc;
  Stmt s = h->file->Prepare("UPDATE dbinfo SET replica_id = ?1, replica_flags = ?2, "
                            "cutoff_interval = ?3, cutoff = ?4 WHERE id = 1",
                            &rc);
  if (!s) return Fail(*h->file, rc);
  s.BindBlob(1, &info->ID, sizeof info->ID);
  s.BindInt(2, info->Flags);
  s.BindInt(3, info->CutoffInterval);
  s.BindBlob(4, &info->Cutoff, sizeof info->Cutoff);
  rc = s.Step();
  return rc == SQLITE_DONE ? NOERROR : Fail(*h->file, rc);
}

// The id is the creation time stored in dbinfo, separate from the replica id that
// NSFDbReplicaInfoSet can change.
STATUS NSFDbIDGet(DBHANDLE db, TIMEDATE* id) {
  std::lock_guard lock(store::Mutex());
  if (!id) return ERR_BAD_ARG;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  return ReadInfoRow(*h->file, "SELECT created FROM dbinfo WHERE id = 1", [&](Stmt& s) {
    if (STATUS st = CheckTimes(*h->file, s, {0}, "dbinfo")) return st;
    *id = TimeBlob(s.Blob(0));
    return NOERROR;
  });
}

STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* dataModified, TIMEDATE* nonDataModified) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  return ReadInfoRow(*h->file, "SELECT data_modified, nondata_modified FROM dbinfo WHERE id = 1",
                     [&](Stmt& s) {
                       // Both times are checked even if the caller wants one, so damage to either
                       // fails the call.
                       if (STATUS st = CheckTimes(*h->file, s, {0, 1}, "dbinfo")) return st;
                       if (dataModified) *dataModified = TimeBlob(s.Blob(0));
                       if (nonDataModified) *nonDataModified = TimeBlob(s.Blob(1));
                       return NOERROR;
                     });
}

STATUS NSFDbInfoGet(DBHANDLE db, char* buf) {
  std::lock_guard lock(store::Mutex());
  if (!buf) return ERR_BAD_ARG;
  buf[0] = '\0';
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  return ReadInfoRow(*h->file, "SELECT info FROM dbinfo WHERE id = 1", [&](Stmt& s) {
    std::string_view v = s.Blob(0);
    STATUS st = CopyLmbcsText(v, buf, NSF_INFO_SIZE);
    // Info too long for the buffer is not treated as an error. `buf` must hold NSF_INFO_SIZE
    // bytes.
    return st == ERR_NOT_FIT ? NOERROR : st;
  });
}

STATUS NSFDbInfoSet(DBHANDLE db, const char* buf) {
  std::lock_guard lock(store::Mutex());
  if (!buf) return ERR_BAD_ARG;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  // Reads at most NSF_INFO_SIZE bytes; a text without a NUL among them is refused. What is stored
  // leaves out the NUL.
  size_t n = strnlen(buf, NSF_INFO_SIZE);
  if (n >= NSF_INFO_SIZE) return ERR_NOT_FIT;
  int rc;
  Stmt s = h->file->Prepare("UPDATE dbinfo SET info = ?1 WHERE id = 1", &rc);
  if (!s) return Fail(*h->file, rc);
  s.BindBlob(1, buf, n);
  rc = s.Step();
  return rc == SQLITE_DONE ? NOERROR : Fail(*h->file, rc);
}

// `what` is the line of the info text, counted from 0. A line that does not exist leaves `out`
// empty.
void NSFDbInfoParse(const char* info, WORD what, char* out, WORD size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!info) return;
  std::vector<std::string> fields = SplitInfo(info);
  if (what < fields.size()) CopyLmbcsText(fields[what], out, size);
}

// Edits the text in place, so `info` must be a buffer of NSF_INFO_SIZE bytes.
void NSFDbInfoModify(char* info, WORD what, const char* value) {
  if (!info) return;
  std::vector<std::string> fields = SplitInfo(std::string(info, strnlen(info, NSF_INFO_SIZE)).c_str());
  if (fields.size() <= what) fields.resize(size_t(what) + 1);
  std::string v = value ? value : "";
  // A newline inside the value would push the later fields down by a line.
  v.erase(std::remove(v.begin(), v.end(), '\n'), v.end());
  fields[what] = v;
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += '\n';
    joined += fields[i];
  }
  while (!joined.empty() && joined.back() == '\n') joined.pop_back();
  CopyLmbcsText(joined, info, NSF_INFO_SIZE);
}

// Makes up an id from random bytes and the current time. The database is only checked to be open;
// nothing is written or reserved in it. The sequence number stays 0 from the clearing, for the
// caller to set.
STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID* oid) {
  std::lock_guard lock(store::Mutex());
  if (!oid) return ERR_BAD_ARG;
  std::memset(oid, 0, sizeof *oid);
  if (!store::ResolveDb(db)) return ERR_HANDLE;
  store::RandomBytes(&oid->File, sizeof oid->File);
  OSCurrentTIMEDATE(&oid->Note);
  oid->SequenceTime = oid->Note;
  return NOERROR;
}

STATUS NSFDbGetSpecialNoteID(DBHANDLE db, WORD index, NOTEID* id) {
  std::lock_guard lock(store::Mutex());
  if (!id) return ERR_BAD_ARG;
  *id = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  // Drops the default bit if the caller passed it, as the query adds it back itself. Class 1
  // searches for 1 and 32769; the note with the default bit wins, then the lowest note id.
  WORD cls = index & NOTE_CLASS_ALL;
  if (cls == 0) return ERR_BAD_ARG;
  int rc;
  // The class, with or without the default bit, as two values the class index finds: a test of
  // (class & 32767) would read every note of the database.
  Stmt s = h->file->Prepare("SELECT note_id FROM notes WHERE class IN (?1, ?1 + 32768) AND deleted = 0 "
                            "ORDER BY (class & 32768) DESC, note_id LIMIT 1",
                            &rc);
  if (!s) return Fail(*h->file, rc);
  s.BindInt(1, cls);
  rc = s.Step();
  if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail(*h->file, rc);
  *id = NOTEID(s.Int(0));
  return NOERROR;
}

namespace {

// Shared by the lookups by note id and by UNID. It reads columns by position, so both SELECTs must
// keep the order note_id, unid, sequence, sequence_time, modified, class. Output pointers may be
// null, and nothing is written before the row has passed its checks.
STATUS NoteInfoRow(Stmt& s, DbFile& f, NOTEID* id, ORIGINATORID* oid, TIMEDATE* modified,
                   WORD* noteClass) {
  int rc = s.Step();
  // The queries leave out deleted notes, so a deleted note is reported as not found.
  if (rc == SQLITE_DONE) return ERR_NOTE_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail(f, rc);
  if (s.Blob(1).size() != sizeof(UNID)) return ERR_INVALID_DATA;
  if (STATUS st = CheckTimes(f, s, {3, 4}, "notes")) return st;
  if (id) *id = NOTEID(s.Int(0));
  if (oid) {
    UNID u;
    std::memcpy(&u, s.Blob(1).data(), sizeof u);
    oid->File = u.File;
    oid->Note = u.Note;
    oid->Sequence = DWORD(s.Int(2));
    oid->SequenceTime = TimeBlob(s.Blob(3));
  }
  if (modified) *modified = TimeBlob(s.Blob(4));
  if (noteClass) *noteClass = WORD(s.Int(5));
  return NOERROR;
}

}  // namespace

STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID id, ORIGINATORID* oid, TIMEDATE* modified,
                        WORD* noteClass) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  int rc;
  Stmt s = h->file->Prepare("SELECT note_id, unid, sequence, sequence_time, modified, class FROM notes "
                            "WHERE note_id = ?1 AND deleted = 0",
                            &rc);
  if (!s) return Fail(*h->file, rc);
  s.BindInt(1, id);
  // The caller already has the note id, so none is asked for.
  return NoteInfoRow(s, *h->file, nullptr, oid, modified, noteClass);
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE db, const UNID* unid, NOTEID* id, ORIGINATORID* oid,
                              TIMEDATE* modified, WORD* noteClass) {
  std::lock_guard lock(store::Mutex());
  if (!unid) return ERR_BAD_ARG;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  int rc;
  Stmt s = h->file->Prepare("SELECT note_id, unid, sequence, sequence_time, modified, class FROM notes "
                            "WHERE unid = ?1 AND deleted = 0",
                            &rc);
  if (!s) return Fail(*h->file, rc);
  // The UNID is matched as its raw bytes in memory, the same form NoteInfoRow copies out.
  s.BindBlob(1, unid, sizeof *unid);
  return NoteInfoRow(s, *h->file, id, oid, modified, noteClass);
}

STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD classMask, const TIMEDATE* since,
                                 TIMEDATE* until, DHANDLE* table) {
  std::lock_guard lock(store::Mutex());
  if (!table) return ERR_BAD_ARG;
  *table = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  // Taken before the scan, so that it can serve as `since` of the next call; a time taken
  // afterwards could pass over changes made while the scan ran.
  if (until) OSCurrentTIMEDATE(until);
  // A null or zero `since` asks for every note of the classes, whatever its time.
  const bool all = !since || (since->Innards[0] == 0 && since->Innards[1] == 0);
  int rc;
  Stmt s = h->file->Prepare("SELECT note_id, modified FROM notes WHERE deleted = 0 AND (class & ?1) != 0 "
                            "ORDER BY note_id",
                            &rc);
  if (!s) return Fail(*h->file, rc);
  // One shared class bit is enough to match. The default bit is masked out, so it does not select
  // notes by itself.
  s.BindInt(1, classMask & NOTE_CLASS_ALL);
  DHANDLE t = 0;
  if (STATUS st = IDCreateTable(4, &t)) return st;
  while ((rc = s.Step()) == SQLITE_ROW) {
    TIMEDATE modified = TimeBlob(s.Blob(1));
    // A note modified exactly at `since` is left out.
    if (!all && TimeDateCompare(&modified, since) <= 0) continue;
    if (STATUS st = IDInsert(t, NOTEID(s.Int(0)), nullptr)) {
      IDDestroyTable(t);
      return st;
    }
  }
  // The loop also ends on an error; the partial table is then destroyed and the caller's handle
  // stays 0. On success the caller owns the table.
  if (rc != SQLITE_DONE) {
    IDDestroyTable(t);
    return Fail(*h->file, rc);
  }
  *table = t;
  return NOERROR;
}

STATUS NSFDbCopyNote(DBHANDLE src, const TIMEDATE*, NOTEID id, DBHANDLE dst, const TIMEDATE*,
                     const TIMEDATE*, WORD, NOTEID* newId) {
  std::lock_guard lock(store::Mutex());
  if (newId) *newId = 0;
  store::DbHandle* hs = store::ResolveDb(src);
  store::DbHandle* hd = store::ResolveDb(dst);
  if (!hs || !hd) return ERR_HANDLE;
  // The note is loaded into memory and turned into the destination's note there; the source
  // database is only read.
  std::unique_ptr<store::Note> n;
  if (STATUS s = store::LoadNote(hs->file, src, id, &n)) return s;
  DbFile& to = *hd->file;
  // Objects and note are written in one transaction, so that the note and the objects it refers to
  // are committed together.
  store::Transaction tx(to);
  if (STATUS s = tx.Begin()) return s;
  // The copy gets objects of its own in the destination.
  for (auto& it : n->items) {
    DWORD obj = store::ObjectIdOf(it->value);
    if (!obj) continue;
    DWORD copy = 0;
    if (STATUS s = store::CopyObject(*hs->file, obj, to, &copy)) return s;
    // The object's id sits at byte 4 of the item value; it is replaced so that the item refers to
    // the copy, since an id from the source means nothing in the destination.
    std::memcpy(it->value.MutableData() + 4, &copy, sizeof copy);
  }
  // From here on the note belongs to the destination. Its id is looked up there by UNID, because
  // note ids are local to a database while the UNID is carried along.
  n->file = hd->file;
  n->db = dst;
  n->objectCandidates.clear();
  n->id = store::NoteIdByUnid(to, UNID{n->oid.File, n->oid.Note}, true);
  if (STATUS s = store::WriteNote(*n, true)) return s;
  if (STATUS s = tx.Commit()) return s;
  // Set after the commit, so a failed copy leaves 0 here.
  if (newId) *newId = n->id;
  return NOERROR;
}

// Opens a read snapshot for the life of the object if the connection has no transaction yet. Of
// two nested scopes the inner one finds the transaction open and leaves it alone, so the outer one
// ends it.
DbReadScope::DbReadScope(DBHANDLE db) : db_(db) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  // A snapshot somebody else opened is theirs to end.
  if (h && h->file && sqlite3_get_autocommit(h->file->db))
    open_ = NSFDbReadSnapshot(db, TRUE) == NOERROR;
}

DbReadScope::~DbReadScope() {
  // Ends the snapshot only if this scope opened it. The handle must stay open as long as the
  // scope, as it is resolved again here.
  if (open_) NSFDbReadSnapshot(db_, FALSE);
}
