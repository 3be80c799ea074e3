// SQLite storage of databases, notes, items and objects, and the in-memory state behind the
// database and note handles. This header serves the platform's own files (database, note,
// item, attach, design, compound, names) and the later search and view layers; the library
// above the platform calls the NSF* functions instead.
//
// File layout (one SQLite file per database, WAL journal, application_id kTolvaAppId,
// user_version kSchemaVersion):
//   dbinfo(id = 1, info text, replica id, flags, cut-off, created, data/non-data modified,
//          db class, next note id, change counter)
//   notes(note id, UNID, sequence, sequence time, class, flags, created, modified, added,
//         deleted, parent UNID from $REF, change = the counter value of its last write)
//   items(note id, seq, name, flags, type, value = type word + value, object id of $FILE)
//   objects(object id, type, class, privileges, bytes)
//   folder_members(folder id, note id)
// Every write bumps dbinfo.change_counter inside its transaction and stamps the changed
// note's `change` column with it, so an index kept elsewhere (full text, views) can catch up
// with `change > last seen`; change hooks run inside the same transaction.
//
// Threading: the library makes one call at a time; every entry point still takes Mutex()
// (recursive: callbacks may call back into the layer).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/item.h"
#include "platform/types.h"

namespace platform::store {

constexpr int32_t kTolvaAppId = 0x546F6C76;  // "Tolv"
constexpr int32_t kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;  // default wait for another writer's lock
extern int gBusyTimeoutMs;            // the wait new connections get

std::recursive_mutex& Mutex();

// SQLite result code -> status word: busy/locked ERR_BUSY, no memory ERR_MEMORY, corrupt or
// not a database ERR_INVALID_DATA, a write to a read-only file ERR_READONLY, I/O and
// permission errors ERR_FILE, else ERR_FAILURE.
STATUS StatusFromSqlite(int rc);
// Records the file-system failure behind `rc` (a full disk, an I/O error, a file or journal
// that could not be opened) as the thread's last file fault (RecordFileFault): the database's
// path and the system's reason, which the status alone (ERR_FILE) does not carry. Answers rc.
int NoteFileFailure(sqlite3* db, int rc);

// sqlite3_open_v2 for every connection of the library. The first call also sets the engine's
// process-wide options, before the engine starts (an engine the embedding program started
// first keeps its own).
// Every connection knows the SQL function tolva_name_in(name, names), true when the item
// name is one of the names (a std::vector<std::string_view> bound by sqlite3_bind_pointer
// with the type kNameListType), without regard to ASCII case.
int OpenConnection(const char* name, sqlite3** db, int flags);
inline constexpr const char* kNameListType = "tolva-name-list";
// A connection that only reads the database at `path`, with the changes a writer left in its
// journal, even where the journal's index cannot be made (a folder this user may only read).
int OpenReadOnly(const std::string& path, sqlite3** db);

// A prepared statement from the connection's cache, reset and unbound when this goes.
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  void BindInt(int i, int64_t v);
  void BindBlob(int i, const void* p, size_t n);  // a null or empty blob binds b''
  void BindText(int i, std::string_view t);
  void BindNull(int i);
  int Step();  // SQLITE_ROW, SQLITE_DONE or an error code
  int64_t Int(int col) const;
  std::string_view Blob(int col) const;  // bytes of a blob or text column
 private:
  sqlite3_stmt* s_ = nullptr;
};

// One open database file (one connection), shared by the handles that NSFDbReopen gives and
// by the notes opened through them.
struct DbFile {
  std::string path;  // absolute file path
  sqlite3* db = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> cache;
  NOTEHANDLE profileNote = 0;  // the profile note NSFProfileGetField keeps open
  int handles = 0;             // database handles on this connection
  // Opened for reading only (the file or its folder may not be written): every write
  // answers ERR_READONLY.
  bool readOnly = false;
  // Objects a note close found unreferenced but could not free (another writer held the
  // file): freed by the next note write or delete on this connection.
  std::set<DWORD> looseObjects;
  // A descriptor of the file holding a shared flock while the connection lives: a connection
  // that gets the lock exclusively knows no other connection (in any process) has the file
  // open, so no object another one allocated may be waiting for its note.
  int presence = -1;
  // Batches opened by NSFDbTransactionBegin, innermost last: true for a savepoint (the batch
  // began inside a transaction that was already open).
  std::vector<bool> batches;
  ~DbFile();
  // Cached prepared statement; an empty Stmt when preparing failed (*rc gets the code).
  Stmt Prepare(const char* sql, int* rc = nullptr);
  int Exec(const char* sql);  // a statement without parameters or rows
};

// Opens an existing file that must be one of our databases. ERR_DB_NOT_FOUND when missing,
// ERR_INVALID_DATA when it is not a database or lacks our schema (the file is not modified).
// A file or folder this process may not write gives a read-only connection (DbFile::readOnly).
STATUS OpenFile(const std::string& path, std::shared_ptr<DbFile>* out);
// Creates a database file with our schema, built under a temporary name in the same folder
// and renamed into place when complete. With `replace` an existing file of that name is
// replaced (the caller checked it with CanReplace); without, an existing file answers
// ERR_FAILURE and is left alone.
STATUS CreateFile(const std::string& path, WORD dbClass, bool replace);
// TRUE when a forced creation may replace the file: one of our databases, an empty file, or
// an SQLite file with no schema at all (what a creation killed by older versions leaves).
bool CanReplace(const std::string& path);
// TRUE when the file is an SQLite database carrying our application id (read only).
bool IsOurDatabase(const std::string& path);
// TRUE when `fileName` (a base name) is the temporary file of a creation still running or
// killed: it is not a database anybody asked for, so searches pass it over.
bool IsCreationTemporary(std::string_view fileName);

// BEGIN IMMEDIATE .. COMMIT; the destructor rolls back what was not committed.
class Transaction {
 public:
  explicit Transaction(DbFile& f) : f_(f) {}
  ~Transaction();
  STATUS Begin();
  STATUS Commit();
 private:
  DbFile& f_;
  bool open_ = false;
  bool savepoint_ = false;  // nested in a transaction that is already open
};

// Raises the change counter inside the current transaction and answers the new value.
STATUS BumpChangeCounter(DbFile& f, int64_t* counter);

// ---- Handle tables ----
// Handle = tag << 28 | generation << 16 | (slot index + 1); the tag keeps database, note and
// compound-context handles apart, the generation makes a recycled slot a different handle.
// Freed slots are reused oldest first and only once kSlack of them wait, so a stale handle
// stays stale for a long time (a slot's generation wraps after 4,095 reuses).
template <class T>
class Handles {
 public:
  static constexpr size_t kSlack = 64;
  explicit Handles(DWORD tag) : tag_(tag) {}
  DWORD Add(std::unique_ptr<T> v) {
    DWORD index;
    if (free_.size() > kSlack || (slots_.size() >= 0xFFFF && !free_.empty())) {
      index = free_.front();
      free_.pop_front();
    } else {
      if (slots_.size() >= 0xFFFF) return 0;
      slots_.emplace_back();
      index = DWORD(slots_.size());
    }
    Slot& s = slots_[index - 1];
    s.gen = s.gen >= 0xFFF ? 1 : s.gen + 1;
    s.v = std::move(v);
    return (tag_ << 28) | (s.gen << 16) | index;
  }
  T* Get(DWORD h) const {
    if ((h >> 28) != tag_) return nullptr;
    DWORD index = h & 0xFFFF, gen = (h >> 16) & 0xFFF;
    if (index == 0 || index > slots_.size()) return nullptr;
    const Slot& s = slots_[index - 1];
    if (!s.v || s.gen != gen) return nullptr;
    return s.v.get();
  }
  std::unique_ptr<T> Remove(DWORD h) {
    if (!Get(h)) return nullptr;
    DWORD index = h & 0xFFFF;
    free_.push_back(index);
    return std::move(slots_[index - 1].v);
  }
  template <class F>
  void ForEach(F f) const {
    for (const Slot& s : slots_)
      if (s.v) f(s.v.get());
  }

 private:
  struct Slot {
    std::unique_ptr<T> v;
    DWORD gen = 0;
  };
  DWORD tag_;
  std::vector<Slot> slots_;
  std::deque<DWORD> free_;
};

// ---- Database handles ----
struct DbHandle {
  std::shared_ptr<DbFile> file;  // null for a directory handle
  std::string opened;            // the path as the caller gave it
  std::string expanded;          // absolute path of the file or folder
};
DBHANDLE NewDbHandle(DbHandle h);
DbHandle* ResolveDb(DBHANDLE db);     // null for a stale or bad handle or a directory handle
DbHandle* ResolveDbAny(DBHANDLE db);  // directory handles too
void ReleaseDb(DBHANDLE db);

// ---- Notes in memory ----
// The bytes of an attachment whose note has not been updated yet, in an unnamed temporary
// file. Shared by the notes that reference the object (NSFNoteCopy).
struct StagedBytes {
  int fd = -1;
  DWORD size = 0;
  // Where the first update that wrote them put them: the other notes sharing the bytes name
  // that object when they are updated (while it is still there).
  std::string storedFile;
  DWORD storedId = 0;
  StagedBytes() = default;
  StagedBytes(const StagedBytes&) = delete;
  StagedBytes& operator=(const StagedBytes&) = delete;
  ~StagedBytes();
};
// An object an open note made (NSFNoteAttachFile, NoteAllocObject): until the note's update
// it has a provisional id that this process gives without touching the file; the update
// writes its row and bytes inside its own transaction under an id of the database and
// changes the note's values to name it, so a note that is only read, or whose update fails
// or never comes, leaves the file as it was (and a read-only database serves).
struct PendingObject {
  std::string file;  // path of the database the note belongs to
  WORD type = 0, cls = 0, privileges = 0;
  std::shared_ptr<StagedBytes> bytes;
};

// An item's value (type word first). The bytes are reference-counted: items copied from one
// another (NSFNoteCopy, NSFItemCopy) share them, and OSShareValueBlock lets a reader keep
// them past the item's replacement, deletion or its note's close. Shared bytes never change:
// MutableData copies them first.
struct SharedBytes {
  std::atomic<uint32_t> refs{1};
  std::vector<BYTE> bytes;
};

class Value {
 public:
  Value() = default;
  Value(std::vector<BYTE> bytes);  // NOLINT: takes the vector over, bytes not copied
  const BYTE* data() const { return share_ ? share_.get()->bytes.data() : nullptr; }
  size_t size() const { return share_ ? share_.get()->bytes.size() : 0; }
  bool empty() const { return size() == 0; }
  BYTE operator[](size_t i) const { return share_.get()->bytes[i]; }
  // The bytes for writing in place: a copy of their own first when anybody shares them.
  BYTE* MutableData();
  // The bytes as a counted share (null for a value never set).
  const ValueShare& Share() const { return share_; }

 private:
  ValueShare share_;
};

struct Item {
  DWORD id = 0;
  std::string name;             // LMBCS, as given
  WORD flags = 0;
  Value value;                  // type word first
  WORD Type() const { return value.size() >= 2 ? WORD(value[0] | (value[1] << 8)) : 0; }
};

// Where a note's items stand in `Note::items`, so that the item of a block, or the item after
// another, is found without walking the note (a walk over the values of one name stays linear
// in the note's size). Each item gets a coordinate when it is appended (an item replaced in its
// place keeps it); its position is its coordinate less the coordinates of the items removed
// before it, counted in a Fenwick tree. Only a note of kPlacesFrom items or more keeps places.
// A place is checked against `items` before it is used; an item the places do not know is
// looked for along the note, and the places are made afresh when they were wrong, so changes
// made to `items` without telling them cost time, never a wrong answer.
class ItemPlaces {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kPlacesFrom = 32;
  // The position of the item `id` in `items`; kNone when the note has no such item.
  size_t Find(const std::vector<std::unique_ptr<Item>>& items, DWORD id);
  // After `items.push_back`, an item's erase, and an item replaced by another in its place.
  void Appended(const std::vector<std::unique_ptr<Item>>& items);
  void Removed(DWORD id);
  void Replaced(DWORD oldId, DWORD newId);
  // After any other change: the places are made afresh when next needed.
  void Reset();

 private:
  void Build(const std::vector<std::unique_ptr<Item>>& items);
  size_t RemovedBefore(size_t coordinate) const;
  size_t Position(DWORD id) const;  // by the places alone, kNone when unknown

  bool built_ = false;
  std::unordered_map<DWORD, size_t> coordinates_;  // item id -> coordinate
  std::vector<uint32_t> removed_;                   // Fenwick tree over coordinates, 1-based
  size_t next_ = 0;                                 // coordinates handed out
  size_t removedCount_ = 0;
};

struct Note {
  std::shared_ptr<DbFile> file;
  DBHANDLE db = 0;
  NOTEID id = 0;
  ORIGINATORID oid{};
  WORD noteClass = 0;
  WORD flags = 0;
  TIMEDATE modified{}, accessed{}, added{};
  // Changed through AppendItem, RetireItem and the platform's item calls, which keep `places`.
  std::vector<std::unique_ptr<Item>> items;
  ItemPlaces places;
  DWORD nextItemId = 1;
  // Objects this note created (attachments) or let go (detached): candidates for freeing at
  // the next update or at close.
  std::set<DWORD> objectCandidates;
  // Objects of this note not written to the database yet, by object id.
  std::map<DWORD, PendingObject> pending;
  DHANDLE responses = 0;
  // Opened with only some of its items (NSFNoteOpenItems): written back, it would lose the
  // others, so it never is.
  bool partial = false;
};

NOTEHANDLE NewNoteHandle(std::unique_ptr<Note> n);
Note* ResolveNote(NOTEHANDLE note);
void ReleaseNote(NOTEHANDLE note);
// Every open note on the database file of `file`, through any connection (for reference
// checks before freeing objects).
std::vector<Note*> OpenNotesOf(const DbFile* file);

// Item and value blocks of open notes: pool = note handle, block = kBlockTag | id << 1 |
// (1 for the value block).
constexpr DWORD kBlockTag = 0x80000000;
BLOCKID ItemBlock(NOTEHANDLE h, const Item& it);
BLOCKID ValueBlock(NOTEHANDLE h, const Item& it);
// The item behind an item or value block, and its note; null when stale.
Item* ResolveItem(BLOCKID b, Note** note = nullptr);

// ---- Helpers shared by the platform's files ----
// Names compare without regard to ASCII case; other bytes compare exactly.
bool NameEquals(std::string_view a, std::string_view b);
// Texts compare without regard to case (ASCII folding; texts with other characters through
// the collator, accents counting).
bool TextEqualsNoCase(std::string_view a, std::string_view b);
// Name from (pointer, length): length 0 or MAXWORD = up to the NUL.
std::string_view NameView(const char* name, WORD len);
Item* FindItem(Note& n, std::string_view name, const Item* after = nullptr);
Item* AppendItem(Note& n, WORD flags, std::string_view name, Value value);
void RetireItem(Note& n, Item* it);  // removes and frees the item (object candidates noted)
// The text entries of a stored value (type word first): a text gives one entry, a sound text
// list its entries; any other type or a damaged list gives none.
std::vector<std::string> TextEntries(std::string_view value);
// The object id of a $FILE-style value (type TYPE_OBJECT with a whole FILEOBJECT), or 0.
DWORD ObjectIdOf(const Value& value);
// Object ids referenced by the note's current items.
std::set<DWORD> ObjectRefs(const Note& n);

// Writes a note's header and items in one transaction. With `keepOid` the OID and times are
// written as they are (copying between databases); otherwise the sequence is raised and the
// modified time set to now. Without `force` a stored note of the same UNID whose sequence is
// no longer the one this copy holds (somebody updated it since it was opened) answers
// ERR_CONFLICT. Assigns the note id when the note has none. On failure nothing is stored and
// the in-memory note is unchanged.
STATUS WriteNote(Note& n, bool keepOid, bool force = true);
// Loads a stored note (not deleted) into `out`; ERR_NOTE_NOT_FOUND when absent,
// ERR_INVALID_DATA (with a log line) when a stored value is damaged.
// `names` (null: every item) keeps only the items of those names, without regard to ASCII case.
STATUS LoadNote(const std::shared_ptr<DbFile>& file, DBHANDLE db, NOTEID id,
                std::unique_ptr<Note>* out, const std::vector<std::string_view>* names = nullptr);
// Note id of a stored, undeleted note by UNID; 0 when none.
NOTEID NoteIdByUnid(DbFile& f, const UNID& unid, bool includeDeleted = false);
// Frees each candidate object that no stored item and no open note references.
STATUS FreeUnreferencedObjects(DbFile& f, const std::set<DWORD>& candidates);
// Frees the objects nothing references that an earlier close could not free (or that a
// process ending before its next write left): the connection's own loose objects, and, when
// no other connection has the file open, every unreferenced object of the file. Called when
// the file is opened and when its last database handle closes; what cannot be freed now (the
// file is held) stays for the next write, delete or close.
void FreeLooseObjects(DbFile& f);
// A provisional id for a new pending object of database `f`: unique in this process and
// held by no object of the file; nothing is written.
STATUS ProvisionalObjectId(DbFile& f, DWORD* id);
// Writes the rows and bytes of the note's pending objects that its items reference (inside
// the caller's transaction) under ids of the database and changes the note's values to name
// them; `stored` gets each provisional id with its stored one. RenumberObjects(n, stored,
// true) puts the provisional ids back when the transaction fails.
STATUS StorePendingObjects(Note& n, std::map<DWORD, DWORD>* stored);
void RenumberObjects(Note& n, const std::map<DWORD, DWORD>& ids, bool back);
// Moves the note's pending objects to database `to` (a note given another database with
// NSFNoteSetInfo): their provisional ids serve there as well.
void RehomePendingObjects(Note& n, DbFile& to);
// The pending object `id` of database `file` held by any open note, or null.
PendingObject* FindPendingObject(const DbFile& file, DWORD id);
// Copies object `id` of `src` into a new object of `dst` (inside the caller's transaction
// on `dst`).
STATUS CopyObject(DbFile& src, DWORD id, DbFile& dst, DWORD* newId);

// Hooks run inside the transaction of every note write or delete (after the rows are
// written), e.g. to keep a full-text or view index in step. A non-zero answer fails the
// write, which is rolled back.
using NoteChangeHook = STATUS (*)(DbFile& file, NOTEID id, bool deleted, int64_t change);
void AddNoteChangeHook(NoteChangeHook hook);
STATUS RunChangeHooks(DbFile& f, NOTEID id, bool deleted, int64_t change);

// For the search and view layers: the connection behind a database handle (null for a bad
// or directory handle) and the current change counter.
sqlite3* Connection(DBHANDLE db);
STATUS ChangeCounter(DBHANDLE db, int64_t* counter);

// TRUE when a server name means this machine: empty, beginning with a blank, or notes.ini
// ServerName (also in its other hierarchical form).
bool IsLocalServer(const std::string& server);

// Random bytes for replica ids and UNID file parts.
void RandomBytes(void* out, size_t n);

// Test hook: fail the next note write after this many items (-1 = off).
extern int gFailAfterItems;
extern int gFailAfterUpdates;

}  // namespace platform::store
