#include "platform/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>

#include "platform/files.h"
#include "platform/idtable.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace platform::store {

int gFailAfterItems = -1;
int gFailAfterUpdates = -1;
int gBusyTimeoutMs = kBusyTimeoutMs;

std::recursive_mutex& Mutex() {
  static auto* mu = new std::recursive_mutex;  // never destroyed: handles may outlive statics
  return *mu;
}

namespace {

// tolva_name_in(name, names): 1 when the item name is one of `names` (a
// std::vector<std::string_view> bound with sqlite3_bind_pointer as kNameListType), without
// regard to ASCII case. A read of a few items of a note filters on it before any value is
// read.
void NameIn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* names = static_cast<const std::vector<std::string_view>*>(sqlite3_value_pointer(argv[1], kNameListType));
  const void* p = sqlite3_value_blob(argv[0]);
  const std::string_view name(static_cast<const char*>(p), p ? size_t(sqlite3_value_bytes(argv[0])) : 0);
  bool found = false;
  if (names)
    for (std::string_view n : *names) found = found || NameEquals(name, n);
  sqlite3_result_int(ctx, found);
}

}  // namespace

int OpenConnection(const char* name, sqlite3** db, int flags) {
  // The page cache takes pages one at a time as they are read, rather than a first bulk of
  // twenty written through at once: a short command reads a handful of pages.
  static const int configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  (void)configured;
  int rc = sqlite3_open_v2(name, db, flags, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(*db, "tolva_name_in", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, NameIn,
                                    nullptr, nullptr, nullptr);
  return rc;
}

namespace {

bool IsFileFailure(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

}  // namespace

int NoteFileFailure(sqlite3* db, int rc) {
  if (!db || !IsFileFailure(rc)) return rc;
  // SQLite answers a full disk with its own code and keeps no errno for it.
  const int error = (rc & 0xFF) == SQLITE_FULL ? ENOSPC : sqlite3_system_errno(db);
  const char* file = sqlite3_db_filename(db, "main");
  if (file && *file) RecordFileFault(file, error);
  return rc;
}

STATUS StatusFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_BUSY;
    case SQLITE_NOMEM:
      return ERR_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return ERR_INVALID_DATA;
    case SQLITE_READONLY:
      return ERR_READONLY;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERR_FILE;
    case SQLITE_TOOBIG:
      return ERR_NOT_FIT;
    default:
      return ERR_FAILURE;
  }
}

// ---- Stmt ----

Stmt::~Stmt() {
  if (!s_) return;
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

void Stmt::BindInt(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
void Stmt::BindBlob(int i, const void* p, size_t n) {
  static const char kEmpty = 0;
  sqlite3_bind_blob64(s_, i, n ? p : &kEmpty, n, SQLITE_TRANSIENT);
}
void Stmt::BindText(int i, std::string_view t) {
  sqlite3_bind_text64(s_, i, t.data() ? t.data() : "", t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Stmt::BindNull(int i) { sqlite3_bind_null(s_, i); }
int Stmt::Step() {
  const int rc = sqlite3_step(s_);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? rc : NoteFileFailure(sqlite3_db_handle(s_), rc);
}
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }
std::string_view Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), size_t(n)};
}

// ---- DbFile ----

DbFile::~DbFile() {
  for (auto& [sql, s] : cache) sqlite3_finalize(s);
  cache.clear();
  if (db) sqlite3_close_v2(db);
  if (presence >= 0) ::close(presence);
}

Stmt DbFile::Prepare(const char* sql, int* rcOut) {
  for (auto& [text, s] : cache) {
    if (text == sql && !sqlite3_stmt_busy(s)) {
      if (rcOut) *rcOut = SQLITE_OK;
      return Stmt(s);
    }
  }
  sqlite3_stmt* s = nullptr;
  int rc = NoteFileFailure(db, sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
  if (rcOut) *rcOut = rc;
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return Stmt();
  }
  // A statement whose cached twin is busy (a nested walk) joins the cache as another entry;
  // the cache stays small because nesting is shallow.
  cache.emplace_back(sql, s);
  return Stmt(s);
}

int DbFile::Exec(const char* sql) { return NoteFileFailure(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

// ---- Files ----

namespace {

const char* const kSchema =
    "CREATE TABLE dbinfo("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " info BLOB NOT NULL DEFAULT x'',"
    " replica_id BLOB NOT NULL,"
    " replica_flags INTEGER NOT NULL DEFAULT 0,"
    " cutoff_interval INTEGER NOT NULL DEFAULT 0,"
    " cutoff BLOB NOT NULL,"
    " created BLOB NOT NULL,"
    " data_modified BLOB NOT NULL,"
    " nondata_modified BLOB NOT NULL,"
    " db_class INTEGER NOT NULL,"
    " next_note_id INTEGER NOT NULL DEFAULT 4,"
    " change_counter INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE notes("
    " note_id INTEGER PRIMARY KEY,"
    " unid BLOB NOT NULL UNIQUE,"
    " sequence INTEGER NOT NULL,"
    " sequence_time BLOB NOT NULL,"
    " class INTEGER NOT NULL,"
    " flags INTEGER NOT NULL,"
    " created BLOB NOT NULL,"
    " modified BLOB NOT NULL,"
    " added BLOB NOT NULL,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " parent_unid BLOB,"
    " change INTEGER NOT NULL);"
    "CREATE INDEX notes_class ON notes(class);"
    "CREATE INDEX notes_parent ON notes(parent_unid) WHERE parent_unid IS NOT NULL;"
    "CREATE INDEX notes_change ON notes(change);"
    "CREATE TABLE items("
    " note_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " flags INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " value BLOB NOT NULL,"
    " object_id INTEGER,"
    " PRIMARY KEY (note_id, seq));"
    "CREATE INDEX items_name ON items(name COLLATE NOCASE);"
    "CREATE INDEX items_object ON items(object_id) WHERE object_id IS NOT NULL;"
    "CREATE TABLE objects("
    " object_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " type INTEGER NOT NULL,"
    " class INTEGER NOT NULL,"
    " privileges INTEGER NOT NULL,"
    " bytes BLOB NOT NULL);"
    "CREATE TABLE folder_members("
    " folder_id INTEGER NOT NULL,"
    " note_id INTEGER NOT NULL,"
    " PRIMARY KEY (folder_id, note_id)) WITHOUT ROWID;"
    "CREATE INDEX folder_members_note ON folder_members(note_id);";

const char* const kTables[] = {"dbinfo", "notes", "items", "objects", "folder_members"};

bool HasSqliteHeader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[16] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

int PragmaInt(sqlite3* db, const char* sql, int64_t* out) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      *out = sqlite3_column_int64(s, 0);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_CORRUPT;
    }
  }
  sqlite3_finalize(s);
  return rc;
}

// Reads our marks without writing anything: application id, schema version, tables, the
// information row. One statement, so one read of the file's state: a file that is not ours
// fails it (no information table) or shows other marks. A file-system failure on the way (a
// journal beside the file that cannot be made: a full disk, a name too long) is ERR_FILE, and
// *fileFailure gets SQLite's code for it: the file may well be ours.
STATUS CheckSchema(sqlite3* db, int* fileFailure = nullptr) {
  static const std::string sql = [] {
    std::string names;
    for (const char* t : kTables) names += std::string(names.empty() ? "'" : ", '") + t + "'";
    return "SELECT (SELECT application_id FROM pragma_application_id()), "
           "(SELECT user_version FROM pragma_user_version()), "
           "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN (" + names +
           ")), (SELECT count(*) FROM dbinfo WHERE id = 1)";
  }();
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  STATUS st = NOERROR;
  if (rc != SQLITE_ROW) {
    st = StatusFromSqlite(rc) == ERR_BUSY ? ERR_BUSY : IsFileFailure(rc) ? ERR_FILE : ERR_INVALID_DATA;
    if (st == ERR_FILE && fileFailure) *fileFailure = rc;
  } else {
    const int64_t version = sqlite3_column_int64(s, 1);
    if (sqlite3_column_int64(s, 0) != kTolvaAppId || version < 1 || version > kSchemaVersion ||
        sqlite3_column_int64(s, 2) != int64_t(std::size(kTables)) || sqlite3_column_int64(s, 3) != 1)
      st = ERR_INVALID_DATA;
  }
  sqlite3_finalize(s);
  return st;
}

void Configure(sqlite3* db) {
  sqlite3_busy_timeout(db, gBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
}

}  // namespace

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A file: URI for sqlite3_open_v2 (the characters a URI gives meaning escaped).
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?" + query;
}

constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

// The side files of a database this process is opening: those missing before the open are
// the open's own, and go again when it fails (an open that fails on a full disk has made an
// empty journal and a journal index of a few bytes by then). Those that were there belong to
// whoever has the database open, and stay. So does one another process made meanwhile: a
// connection that has the database open holds an index of at least SQLite's first 32 KiB
// region, and a journal beside a live index, or one with anything in it, may hold its writes.
class OpeningSideFiles {
 public:
  explicit OpeningSideFiles(const std::string& path) : path_(path) {
    struct stat st;
    for (size_t i = 0; i < std::size(kSideFiles); ++i)
      there_[i] = ::lstat((path + kSideFiles[i]).c_str(), &st) == 0 || errno != ENOENT;
  }
  // After the failed open's connection is closed.
  void RemoveMine() const {
    constexpr off_t kLiveIndex = 32 * 1024;
    struct stat st;
    const std::string index = path_ + "-shm";
    const bool indexLive = ::lstat(index.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size >= kLiveIndex);
    for (size_t i = 0; i < std::size(kSideFiles); ++i) {
      const std::string side = path_ + kSideFiles[i];
      if (there_[i] || ::lstat(side.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const bool isIndex = side == index;
      if (isIndex ? st.st_size < kLiveIndex : st.st_size == 0 && !indexLive) ::unlink(side.c_str());
    }
  }

 private:
  std::string path_;
  bool there_[std::size(kSideFiles)] = {};
};

// A journal another writer left beside `path` (changes not yet in the file) whose index (the
// "-shm" file) can neither be read nor made: the folder may not be written, and the writer's
// index is gone or closed to this user. SQLite's shared index cannot be had; its journal is
// read into the connection's own memory instead (no locks, no checkpoint on close).
bool JournalWithoutIndex(const std::string& path) {
  return ::access((path + "-wal").c_str(), F_OK) == 0 && ::access((path + "-shm").c_str(), R_OK) != 0 &&
         MayWrite(FolderOf(path)) != 0;
}

}  // namespace

int OpenReadOnly(const std::string& path, sqlite3** db) {
  if (!JournalWithoutIndex(path)) return OpenConnection(path.c_str(), db, SQLITE_OPEN_READONLY);
  int rc = OpenConnection(FileUri(path, "vfs=unix-none").c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Before the first read: the journal's index is then built in memory, never in a file.
  if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  return rc;
}

bool IsOurDatabase(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!HasSqliteHeader(path)) return false;
  sqlite3* db = nullptr;
  int rc = OpenReadOnly(path, &db);
  bool ok = rc == SQLITE_OK;
  if (ok) {
    Configure(db);
    ok = CheckSchema(db) == NOERROR;
  }
  sqlite3_close_v2(db);
  return ok;
}

STATUS OpenFile(const std::string& path, std::shared_ptr<DbFile>* out) {
  out->reset();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ERR_DB_NOT_FOUND : ERR_FILE;
  if (!S_ISREG(st.st_mode)) return ERR_INVALID_DATA;
  if (::access(path.c_str(), R_OK) != 0) return ERR_FILE;
  if (!HasSqliteHeader(path)) {
    AddInLogMessageText("Cannot open %s: not a database", ERR_INVALID_DATA, path.c_str());
    return ERR_INVALID_DATA;
  }
  auto f = std::make_shared<DbFile>();
  f->path = path;
  // A file, or a folder, this process may not write is opened for reading. Without a journal
  // beside it (the last writer closed cleanly) and with nobody able to write it as things
  // stand (no write bit on the file, or a folder where no journal can be made), the file is
  // read as it stands, and nothing is made beside it; else SQLite's read-only connection reads
  // it with the journal (OpenReadOnly: in memory where its index cannot be had).
  const std::string folder = FolderOf(path);
  // The platform's rule (platform/files.h): no write bit at all is read-only even for root.
  f->readOnly = MayWrite(path) != 0 || MayWrite(folder) != 0;
  const bool settled = (!(st.st_mode & 0222) || MayWrite(folder) != 0) &&
                       ::access((path + "-wal").c_str(), F_OK) != 0;
  const OpeningSideFiles sideFiles(path);
  // A failure closes the connection before it takes away the side files it made.
  auto failed = [&](STATUS s) {
    f.reset();
    sideFiles.RemoveMine();
    return s;
  };
  int rc;
  if (!f->readOnly) {
    rc = OpenConnection(path.c_str(), &f->db, SQLITE_OPEN_READWRITE);
  } else if (settled) {
    rc = OpenConnection(FileUri(path, "immutable=1").c_str(), &f->db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  } else {
    rc = OpenReadOnly(path, &f->db);
  }
  if (rc != SQLITE_OK) {
    NoteFileFailure(f->db, rc);
    STATUS s = StatusFromSqlite(rc);
    return failed(s == ERR_INVALID_DATA ? ERR_INVALID_DATA : ERR_FILE);
  }
  Configure(f->db);
  int fileFailure = SQLITE_OK;
  STATUS s = CheckSchema(f->db, &fileFailure);
  if (s == ERR_FILE) NoteFileFailure(f->db, fileFailure);
  if (s) {
    if (s == ERR_INVALID_DATA)
      AddInLogMessageText("Cannot open %s: not a database of this library or damaged",
                          ERR_INVALID_DATA, path.c_str());
    return failed(s);
  }
  // Only now, with the file known to be ours, may it be written to (the journal mode is kept
  // in the file header).
  if (!f->readOnly) {
    rc = f->Exec("PRAGMA journal_mode=WAL");
    if (rc == SQLITE_OK) rc = f->Exec("PRAGMA synchronous=NORMAL");
    if (rc != SQLITE_OK) return failed(StatusFromSqlite(rc));
  }
  f->presence = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FreeLooseObjects(*f);
  *out = std::move(f);
  return NOERROR;
}

namespace {

constexpr const char* kCreatingMark = ".creating-";

void RemoveWithSideFiles(const std::string& path) {
  ::unlink(path.c_str());
  for (const char* suffix : kSideFiles) ::unlink((path + suffix).c_str());
}

}  // namespace

bool IsCreationTemporary(std::string_view fileName) {
  return !fileName.empty() && fileName[0] == '.' && fileName.find(kCreatingMark) != std::string_view::npos;
}

namespace {

// Removes what creations of `base` in `dir` that were killed left behind: their temporary
// files are named "." + base + ".creating-<pid>-<random>". One is stale when nobody holds
// its lock and its process is gone (or is this one: creations here are serialised).
void RemoveStaleCreations(const std::string& dir, const std::string& base) {
  const std::string prefix = "." + base + kCreatingMark;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest = name.substr(prefix.size());
    bool side = false;
    for (const char* suffix : kSideFiles) {
      std::string_view sv = suffix;
      if (rest.size() > sv.size() && rest.substr(rest.size() - sv.size()) == sv) side = true;
    }
    if (side) continue;  // goes with its main file
    const long pid = std::strtol(std::string(rest).c_str(), nullptr, 10);
    if (pid <= 0) continue;
    if (pid != ::getpid() && !(::kill(pid_t(pid), 0) != 0 && errno == ESRCH)) continue;
    const std::string full = dir + "/" + std::string(name);
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(full);
    ::close(fd);
  }
  ::closedir(d);
  for (const std::string& f : stale) RemoveWithSideFiles(f);
}

// Writes our schema and information row into the new, empty file at `path`. Nothing can
// reach the file yet and a failure discards it, so it is written without a journal and
// made durable once at the end by the caller.
int BuildSchema(const std::string& path, WORD dbClass) {
  sqlite3* db = nullptr;
  int rc = OpenConnection(path.c_str(), &db, SQLITE_OPEN_READWRITE);
  if (rc == SQLITE_OK) {
    Configure(db);
    char pragmas[200];
    std::snprintf(pragmas, sizeof pragmas,
                  "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA application_id=%d;"
                  " PRAGMA user_version=%d;",
                  int(kTolvaAppId), int(kSchemaVersion));
    rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    TIMEDATE now, rid;
    OSCurrentTIMEDATE(&now);
    rid = now;
    RandomBytes(&rid.Innards[0], sizeof rid.Innards[0]);
    TIMEDATE zero{};
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db,
                            "INSERT INTO dbinfo(id, replica_id, cutoff, created, data_modified,"
                            " nondata_modified, db_class) VALUES (1, ?1, ?2, ?3, ?3, ?3, ?4)",
                            -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_blob(s, 1, &rid, sizeof rid, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, &zero, sizeof zero, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 3, &now, sizeof now, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 4, dbClass);
      rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(s);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  const int closed = sqlite3_close(db);  // checkpoints and removes the -wal and -shm files
  return rc != SQLITE_OK ? rc : closed;
}

int SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  ::close(fd);
  return r;
}

// `from` becomes `to`; without `replace` an existing `to` is left alone (EEXIST).
int MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

bool SchemaIsEmpty(const std::string& path) {
  sqlite3* db = nullptr;
  bool empty = false;
  if (OpenConnection(path.c_str(), &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
    Configure(db);
    int64_t appId = -1, objects = -1;
    empty = PragmaInt(db, "PRAGMA application_id", &appId) == SQLITE_OK &&
            (appId == 0 || appId == kTolvaAppId) &&
            PragmaInt(db, "SELECT count(*) FROM sqlite_master", &objects) == SQLITE_OK &&
            objects == 0;
  }
  sqlite3_close_v2(db);
  return empty;
}

}  // namespace

bool CanReplace(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  if (!HasSqliteHeader(path)) return false;
  return IsOurDatabase(path) || SchemaIsEmpty(path);
}

STATUS CreateFile(const std::string& path, WORD dbClass, bool replace) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return ERR_BAD_ARG;
  RemoveStaleCreations(dir, base);

  // The database is built under a temporary name and renamed into place when complete, so
  // a creation that is killed never leaves a half-made file under the database's name.
  // A signal that ends the process takes the file being built with it, and its side files.
  std::string temp;
  LeftoverGuard leftover;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    uint32_t r = 0;
    RandomBytes(&r, sizeof r);
    char tail[48];
    std::snprintf(tail, sizeof tail, "%ld-%08x", long(::getpid()), unsigned(r));
    temp = dir + "/." + base + kCreatingMark + tail;
    leftover.Set(temp);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) {
      // The caller gets only the status: the record says which file and why.
      RecordFileFault(path, errno);
      return ERR_FILE;
    }
  }
  if (fd < 0) return ERR_FILE;
  const LeftoverGuard sideFiles[] = {LeftoverGuard(temp + kSideFiles[0]),
                                     LeftoverGuard(temp + kSideFiles[1]),
                                     LeftoverGuard(temp + kSideFiles[2])};
  ::flock(fd, LOCK_EX);  // marks the creation as alive for RemoveStaleCreations elsewhere
  STATUS st = NOERROR;
  int rc = BuildSchema(temp, dbClass);
  if (rc != SQLITE_OK) {
    st = StatusFromSqlite(rc);
    if ((rc & 0xFF) == SQLITE_FULL) RecordFileFault(path, ENOSPC);
  }
  if (!st && ::fsync(fd) != 0) {
    RecordFileFault(path, errno);
    st = ERR_FILE;
  }
  if (!st) {
    // Side files of an earlier database of this name would be read as this one's.
    if (replace || ::access(path.c_str(), F_OK) != 0)
      for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
    // A new database is in the table of leftovers before it has its name, and noted in the
    // caller's FileRun once it has: an operation that fails, or a signal, takes it away.
    LeftoverGuard arriving;
    if (!replace && FileRun::Open()) arriving.Set(path);
    if (MoveIntoPlace(temp, path, replace) != 0) {
      st = errno == EEXIST ? ERR_FAILURE : ERR_FILE;
      if (st == ERR_FILE) RecordFileFault(path, errno);
    } else if (!replace) {
      FileRun::NoteFile(path);
      for (const char* suffix : kSideFiles) FileRun::NoteFile(path + suffix);
    }
  }
  if (st) RemoveWithSideFiles(temp);
  ::close(fd);
  if (!st) SyncPath(dir, O_RDONLY | O_DIRECTORY);
  return st;
}

// ---- Transactions ----

Transaction::~Transaction() {
  if (!open_) return;
  if (savepoint_) {
    f_.Exec("ROLLBACK TO tolva_sp");
    f_.Exec("RELEASE tolva_sp");
  } else {
    f_.Exec("ROLLBACK");
  }
}

STATUS Transaction::Begin() {
  if (f_.readOnly) return ERR_READONLY;
  savepoint_ = !sqlite3_get_autocommit(f_.db);
  int rc = f_.Exec(savepoint_ ? "SAVEPOINT tolva_sp" : "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return StatusFromSqlite(rc);
  open_ = true;
  return NOERROR;
}

STATUS Transaction::Commit() {
  if (!open_) return ERR_FAILURE;
  // The command's change: no signal may fall between its commit and the note that it is made.
  std::optional<SignalsHeld> held;
  if (!savepoint_ && ChangeCommitArmed()) held.emplace();
  int rc = f_.Exec(savepoint_ ? "RELEASE tolva_sp" : "COMMIT");
  if (rc != SQLITE_OK) return StatusFromSqlite(rc);  // the destructor rolls back
  open_ = false;
  if (held) KeepRunningOnSignals();
  return NOERROR;
}

STATUS BumpChangeCounter(DbFile& f, int64_t* counter) {
  // Read, then write: an UPDATE .. RETURNING would build a temporary table on every call.
  int rc;
  int64_t value = 0;
  {
    Stmt s = f.Prepare("SELECT change_counter FROM dbinfo WHERE id = 1", &rc);
    if (!s) return StatusFromSqlite(rc);
    rc = s.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_INVALID_DATA : StatusFromSqlite(rc);
    value = s.Int(0) + 1;
  }
  Stmt u = f.Prepare("UPDATE dbinfo SET change_counter = ?1 WHERE id = 1", &rc);
  if (!u) return StatusFromSqlite(rc);
  u.BindInt(1, value);
  if ((rc = u.Step()) != SQLITE_DONE) return StatusFromSqlite(rc);
  *counter = value;
  return NOERROR;
}

// ---- Handle tables ----

namespace {

Handles<DbHandle>& DbTable() {
  static auto* t = new Handles<DbHandle>(1);
  return *t;
}
Handles<Note>& NoteTable() {
  static auto* t = new Handles<Note>(2);
  return *t;
}

std::vector<NoteChangeHook>& Hooks() {
  static auto* h = new std::vector<NoteChangeHook>;
  return *h;
}

}  // namespace

DBHANDLE NewDbHandle(DbHandle h) { return DbTable().Add(std::make_unique<DbHandle>(std::move(h))); }
DbHandle* ResolveDbAny(DBHANDLE db) { return DbTable().Get(db); }
DbHandle* ResolveDb(DBHANDLE db) {
  DbHandle* h = DbTable().Get(db);
  return h && h->file ? h : nullptr;
}
void ReleaseDb(DBHANDLE db) { DbTable().Remove(db); }

NOTEHANDLE NewNoteHandle(std::unique_ptr<Note> n) { return NoteTable().Add(std::move(n)); }
Note* ResolveNote(NOTEHANDLE note) { return NoteTable().Get(note); }
void ReleaseNote(NOTEHANDLE note) {
  std::unique_ptr<Note> n = NoteTable().Remove(note);
  if (n && n->responses) IDDestroyTable(n->responses);
}

std::vector<Note*> OpenNotesOf(const DbFile* file) {
  std::vector<Note*> r;
  NoteTable().ForEach([&](Note* n) {
    if (n->file && (n->file.get() == file || n->file->path == file->path)) r.push_back(n);
  });
  return r;
}

BLOCKID ItemBlock(NOTEHANDLE h, const Item& it) { return {h, kBlockTag | (it.id << 1)}; }
BLOCKID ValueBlock(NOTEHANDLE h, const Item& it) { return {h, kBlockTag | (it.id << 1) | 1}; }

Item* ResolveItem(BLOCKID b, Note** noteOut) {
  if (!(b.block & kBlockTag)) return nullptr;
  Note* n = ResolveNote(b.pool);
  if (!n) return nullptr;
  DWORD id = (b.block & ~kBlockTag) >> 1;
  const size_t at = n->places.Find(n->items, id);
  if (at == ItemPlaces::kNone) return nullptr;
  if (noteOut) *noteOut = n;
  return n->items[at].get();
}

void AddNoteChangeHook(NoteChangeHook hook) {
  std::lock_guard lock(Mutex());
  for (NoteChangeHook h : Hooks())
    if (h == hook) return;
  Hooks().push_back(hook);
}

STATUS RunChangeHooks(DbFile& f, NOTEID id, bool deleted, int64_t change) {
  for (NoteChangeHook h : Hooks())
    if (STATUS s = h(f, id, deleted, change)) return s;
  return NOERROR;
}

sqlite3* Connection(DBHANDLE db) {
  std::lock_guard lock(Mutex());
  DbHandle* h = ResolveDb(db);
  return h ? h->file->db : nullptr;
}

STATUS ChangeCounter(DBHANDLE db, int64_t* counter) {
  std::lock_guard lock(Mutex());
  if (!counter) return ERR_BAD_ARG;
  DbHandle* h = ResolveDb(db);
  if (!h) return ERR_HANDLE;
  int rc;
  Stmt s = h->file->Prepare("SELECT change_counter FROM dbinfo WHERE id = 1", &rc);
  if (!s) return StatusFromSqlite(rc);
  rc = s.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_INVALID_DATA : StatusFromSqlite(rc);
  *counter = s.Int(0);
  return NOERROR;
}

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<BYTE*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got <= 0) break;
    p += got;
    n -= size_t(got);
  }
  if (n > 0) {
    static std::mt19937_64 rng{std::random_device{}()};
    while (n-- > 0) *p++ = BYTE(rng());
  }
}

}  // namespace platform::store

namespace nrt_test {
void FailUpdateAfterItems(int items) {
  std::lock_guard lock(platform::store::Mutex());
  platform::store::gFailAfterItems = items;
}
void FailUpdateAfterNotes(int updates) {
  std::lock_guard lock(platform::store::Mutex());
  platform::store::gFailAfterUpdates = updates;
}
void SetStoreBusyTimeout(int ms) {
  std::lock_guard lock(platform::store::Mutex());
  platform::store::gBusyTimeoutMs = ms < 0 ? platform::store::kBusyTimeoutMs : ms;
}
}  // namespace nrt_test
