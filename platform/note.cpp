/*
 * Stores notes as SQLite rows and hands them out as in-memory copies behind handles. An open reads
 * the header and items into a Note, the other calls work on that copy, and an update writes it
 * back in one transaction. The sequence number read with the note is what tells an update that
 * somebody else has saved in between. Attachment objects are freed only once no stored item
 * references them, so update, delete and close each gather candidate ids first and check them
 * afterwards. The public calls run under store::Mutex, which has to allow a second lock by the
 * same thread, because some of them call each other.
 */
#include "platform/note.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/database.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/timedate.h"

namespace store = platform::store;
using store::DbFile;
using store::Item;
using store::Note;
using store::Stmt;

namespace {

// Copies a blob into a fixed-size value. A blob of another size gives an all-zero T rather than an
// error, so a caller that must tell damage from zero checks the size first, as LoadNote does.
template <class T>
T FromBlob(std::string_view b) {
  T v{};
  if (b.size() == sizeof(T)) std::memcpy(&v, b.data(), sizeof(T));
  return v;
}

bool IsZero(const TIMEDATE& t) { return t.Innards[0] == 0 && t.Innards[1] == 0; }

UNID UnidOf(const ORIGINATORID& oid) { return UNID{oid.File, oid.Note}; }

// The parent UNID named by the first $REF item, if any.
bool ParentOf(const Note& n, UNID* parent) {
  for (const auto& it : n.items) {
    // Only the first $REF item of the note-reference type decides; one of another type is passed
    // over.
    if (!store::NameEquals(it->name, "$REF") || it->Type() != TYPE_NOTEREF_LIST) continue;
    const auto& v = it->value;
    // The value holds a two-byte type, a two-byte little-endian count and then the UNIDs. A count
    // of 0, or fewer than 4 + sizeof(UNID) bytes, means no parent, and later $REF items are not
    // tried.
    if (v.size() < 4 + sizeof(UNID) || (v[2] | (v[3] << 8)) == 0) return false;
    std::memcpy(parent, v.data() + 4, sizeof(UNID));
    return true;
  }
  return false;
}

// Turns an SQLite result code into a STATUS. Only results that map to ERR_INVALID_DATA are logged,
// with `what` naming the table or step; others, such as a busy file, go back to the caller without
// a message.
STATUS Fail(DbFile& f, int rc, const char* what) {
  STATUS s = store::StatusFromSqlite(rc);
  if (s == ERR_INVALID_DATA)
    AddInLogMessageText("Database %s is damaged (%s)", s, f.path.c_str(), what);
  return s;
}

// Object ids referenced by the stored items of a note.
STATUS StoredObjectRefs(DbFile& f, NOTEID id, std::set<DWORD>* out) {
  // Ids are added to `out`, which is not cleared: NSFNoteDelete passes a set that already holds
  // the file's loose objects.
  int rc;
  Stmt s = f.Prepare("SELECT object_id FROM items WHERE note_id = ?1 AND object_id IS NOT NULL", &rc);
  if (!s) return Fail(f, rc, "items");
  s.BindInt(1, id);
  while ((rc = s.Step()) == SQLITE_ROW) out->insert(DWORD(s.Int(0)));
  return rc == SQLITE_DONE ? NOERROR : Fail(f, rc, "items");
}

// The next note id and the change counter, read inside the write transaction.
STATUS ReadCounters(DbFile& f, int64_t* nextId, int64_t* change) {
  int rc;
  Stmt s = f.Prepare("SELECT next_note_id, change_counter FROM dbinfo WHERE id = 1", &rc);
  if (!s) return Fail(f, rc, "dbinfo");
  rc = s.Step();
  // The table has a single row with id 1, so finding none means the database is damaged, not
  // empty.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_INVALID_DATA : Fail(f, rc, "dbinfo");
  *nextId = s.Int(0);
  *change = s.Int(1);
  return NOERROR;
}

// Note ids are multiples of 4 from 4 up: 4 and 8 pass, 0 and 6 do not. The upper limit also ends
// the id search in WriteRows before the 32-bit id could wrap.
bool ValidNoteId(int64_t v) { return v >= 4 && v <= 0x7FFFFFF0 && (v & 3) == 0; }

// Answers true for deletion stubs as well, which still occupy their id. `deleted` may be null and
// is written only when a row is found.
bool RowExists(DbFile& f, NOTEID id, bool* deleted) {
  Stmt s = f.Prepare("SELECT deleted FROM notes WHERE note_id = ?1");
  if (!s) return false;
  s.BindInt(1, id);
  if (s.Step() != SQLITE_ROW) return false;
  if (deleted) *deleted = s.Int(0) != 0;
  return true;
}

// Whether the stored note `id` is the note `oid` names at a later sequence than `oid` holds:
// somebody updated it after this copy was opened (or last written).
bool ChangedSince(DbFile& f, NOTEID id, const ORIGINATORID& oid) {
  Stmt s = f.Prepare("SELECT unid, sequence FROM notes WHERE note_id = ?1");
  if (!s) return false;
  s.BindInt(1, id);
  if (s.Step() != SQLITE_ROW) return false;
  const UNID mine = UnidOf(oid);
  const std::string_view stored = s.Blob(0);
  if (stored.size() != sizeof mine || std::memcmp(stored.data(), &mine, sizeof mine) != 0)
    return false;  // another note under this id: a replacement, not a concurrent edit
  // Any difference counts, not just a higher number. A note read at sequence 3 and stored at 4 by
  // someone else has changed.
  return DWORD(s.Int(1)) != oid.Sequence;
}

// Writes the rows of one note; the transaction is the caller's.
STATUS WriteRows(Note& n, bool keepOid, bool force, NOTEID* idOut, ORIGINATORID* oidOut,
                 TIMEDATE* modifiedOut, TIMEDATE* addedOut, std::set<DWORD>* oldRefs) {
  // Works on local copies of the id, OID and times and reports them through the out parameters.
  // The Note itself stays as it was, so WriteNote can take the new values over only after the
  // commit.
  DbFile& f = *n.file;
  int rc;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  NOTEID id = n.id;
  ORIGINATORID oid = n.oid;
  TIMEDATE modified = n.modified, added = n.added;
  // A note without an id has never been stored in this file, so it gets a new row; otherwise its
  // existing row is updated.
  bool insert = id == 0;
  int64_t nextId = 0, change = 0;
  if (STATUS s = ReadCounters(f, &nextId, &change)) return s;
  ++change;
  if (!insert) {
    bool deleted = false;
    if (!RowExists(f, id, &deleted)) return ERR_NOTE_NOT_FOUND;
    // A stub can only be written over when the caller keeps the OID; the UPDATE below then sets
    // deleted back to 0. An ordinary update of a deleted note fails.
    if (deleted && !keepOid) return ERR_NOTE_NOT_FOUND;
    if (!force && !keepOid && ChangedSince(f, id, n.oid)) return ERR_CONFLICT;
    // Must come before the DELETE of the items below, after which the old references can no longer
    // be read.
    if (STATUS s = StoredObjectRefs(f, id, oldRefs)) return s;
  } else {
    // Stubs are included in the search, so a UNID stays taken after its note was deleted with a
    // stub.
    if (store::NoteIdByUnid(f, UnidOf(oid), true)) {
      AddInLogMessageText("A note with this UNID exists in %s already", ERR_FAILURE, f.path.c_str());
      return ERR_FAILURE;
    }
    // Ids go up by 4; one taken already (a copy that kept its id) is passed over.
    bool dummy;
    // With a stored counter of 40 and id 40 taken, the loop settles on 44 and the counter is saved
    // as 48. Stubs count as taken too.
    for (id = NOTEID(nextId);; id += 4) {
      if (!ValidNoteId(id)) return ERR_INVALID_DATA;
      if (!RowExists(f, id, &dummy)) break;
    }
    nextId = int64_t(id) + 4;
  }
  // An ordinary save raises the sequence by one and stamps the note with the current time. With
  // keepOid the OID and times are stored as given, and only missing times are filled in.
  if (!keepOid) {
    ++oid.Sequence;
    oid.SequenceTime = now;
    modified = now;
    if (insert || IsZero(added)) added = now;
  } else {
    if (IsZero(modified)) modified = now;
    if (IsZero(added)) added = now;
  }
  // The note half of the OID doubles as the creation time and is stored in the `created` column,
  // so it may not stay zero.
  if (IsZero(oid.Note)) oid.Note = now;

  // An update replaces the whole item list: old rows go, and the items in memory are inserted with
  // fresh sequence numbers from 0.
  if (!insert) {
    Stmt del = f.Prepare("DELETE FROM items WHERE note_id = ?1", &rc);
    if (!del) return Fail(f, rc, "items");
    del.BindInt(1, id);
    if ((rc = del.Step()) != SQLITE_DONE) return Fail(f, rc, "items");
  }

  Stmt ins = f.Prepare("INSERT INTO items(note_id, seq, name, flags, type, value, object_id) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       &rc);
  if (!ins) return Fail(f, rc, "items");
  int64_t seq = 0;
  for (const auto& it : n.items) {
    // A failure switch that fires once, then turns itself off with -1. Set to 2 on a note of three
    // items, it stops after two inserts, leaving the caller's transaction to undo them.
    if (store::gFailAfterItems >= 0 && seq == store::gFailAfterItems) {
      store::gFailAfterItems = -1;
      return ERR_FAILURE;
    }
    ins.BindInt(1, id);
    ins.BindInt(2, seq++);
    ins.BindText(3, it->name);
    ins.BindInt(4, it->flags);
    ins.BindInt(5, it->Type());
    ins.BindBlob(6, it->value.data(), it->value.size());
    // The object id is stored in its own column so that references can be found without reading
    // values. SQLite keeps bindings across a reset, so an item without an object must bind NULL or
    // it would inherit the id of the item before it.
    if (DWORD obj = store::ObjectIdOf(it->value))
      ins.BindInt(7, obj);
    else
      ins.BindNull(7);
    rc = ins.Step();
    // The statement is reused for the next item, and SQLite refuses new bindings until it is
    // reset. The result of the step is already in `rc`.
    sqlite3_reset(ins.get());
    if (rc != SQLITE_DONE) return Fail(f, rc, "items");
  }
  // Covers a limit equal to the number of items, which the check inside the loop never reaches:
  // all items are written, but the note's row is not.
  if (store::gFailAfterItems >= 0 && seq == store::gFailAfterItems) {
    store::gFailAfterItems = -1;
    return ERR_FAILURE;
  }

  UNID unid = UnidOf(oid), parent{};
  bool hasParent = ParentOf(n, &parent);
  // Both statements number their parameters alike, with the note id as ?11, so one set of binds
  // serves insert and update. A change to one list has to be made in the other.
  Stmt row = insert ? f.Prepare("INSERT INTO notes(unid, sequence, sequence_time, class, flags, "
                                "created, modified, added, deleted, parent_unid, change, note_id) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?10, ?11)",
                                &rc)
                    : f.Prepare("UPDATE notes SET unid = ?1, sequence = ?2, sequence_time = ?3, "
                                "class = ?4, flags = ?5, created = ?6, modified = ?7, added = ?8, "
                                "deleted = 0, parent_unid = ?9, change = ?10 WHERE note_id = ?11",
                                &rc);
  if (!row) return Fail(f, rc, "notes");
  row.BindBlob(1, &unid, sizeof unid);
  row.BindInt(2, oid.Sequence);
  row.BindBlob(3, &oid.SequenceTime, sizeof(TIMEDATE));
  row.BindInt(4, n.noteClass);
  row.BindInt(5, n.flags);
  row.BindBlob(6, &oid.Note, sizeof(TIMEDATE));
  row.BindBlob(7, &modified, sizeof modified);
  row.BindBlob(8, &added, sizeof added);
  if (hasParent)
    row.BindBlob(9, &parent, sizeof parent);
  else
    row.BindNull(9);
  row.BindInt(10, change);
  row.BindInt(11, id);
  rc = row.Step();
  if (rc != SQLITE_DONE) {
    // The low byte is SQLite's primary result code; masking makes each extended constraint code
    // match.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return ERR_FAILURE;  // a UNID held by another note
    return Fail(f, rc, "notes");
  }
  // One statement for the database's counters and stamp: each further write of the same
  // page in the transaction would cost a copy of it.
  Stmt info = f.Prepare((n.noteClass & NOTE_CLASS_DOCUMENT)
                            ? "UPDATE dbinfo SET next_note_id = ?1, change_counter = ?2, "
                              "data_modified = ?3 WHERE id = 1"
                            : "UPDATE dbinfo SET next_note_id = ?1, change_counter = ?2, "
                              "nondata_modified = ?3 WHERE id = 1",
                        &rc);
  if (!info) return Fail(f, rc, "dbinfo");
  info.BindInt(1, nextId);
  info.BindInt(2, change);
  info.BindBlob(3, &modified, sizeof modified);
  if ((rc = info.Step()) != SQLITE_DONE) return Fail(f, rc, "dbinfo");
  // Runs after the rows and counters are written and still inside the transaction, so a failing
  // hook makes the whole update fail.
  if (STATUS s = store::RunChangeHooks(f, id, false, change)) return s;

  *idOut = id;
  *oidOut = oid;
  *modifiedOut = modified;
  *addedOut = added;
  return NOERROR;
}

// Shared by the open calls, which hold the mutex. `names` limits the items that are read; null
// reads them all. *note is 0 on every failure after the null check.
STATUS OpenCommon(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* note,
                  const std::vector<std::string_view>* names = nullptr) {
  if (!note) return ERR_BAD_ARG;
  *note = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  // A special id carries a note class in its low 16 bits instead of a row id; it is resolved to
  // the real id of the default note of that class.
  if ((id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL) {
    NOTEID real = 0;
    if (NSFDbGetSpecialNoteID(db, WORD(id & 0xFFFF) | NOTE_CLASS_DEFAULT, &real))
      return ERR_NOTE_NOT_FOUND;
    id = real;
  }
  std::unique_ptr<Note> n;
  if (STATUS s = store::LoadNote(h->file, db, id, &n, names)) return s;
  // Collects the ids of the direct responses, meaning the undeleted notes whose parent_unid is
  // this note's UNID. The table lasts beyond the query as a snapshot and does not follow later
  // changes.
  if (flags & OPEN_RESPONSE_ID_TABLE) {
    if (STATUS s = IDCreateTable(4, &n->responses)) return s;
    Stmt q = h->file->Prepare("SELECT note_id FROM notes WHERE parent_unid = ?1 AND deleted = 0 "
                              "ORDER BY note_id");
    if (q) {
      UNID u = UnidOf(n->oid);
      q.BindBlob(1, &u, sizeof u);
      while (q.Step() == SQLITE_ROW) IDInsert(n->responses, NOTEID(q.Int(0)), nullptr);
    }
  }
  // Read before the move below, which leaves `n` empty; the handle is needed to destroy the table
  // if no note handle can be made.
  const DHANDLE responses = n->responses;
  *note = store::NewNoteHandle(std::move(n));
  if (*note) return NOERROR;
  if (responses) IDDestroyTable(responses);  // the note went with the refused handle
  return ERR_MEMORY;
}

// Objects a closing note made or referenced: once it is gone, those that nothing else
// references are freed.
std::set<DWORD> ObjectsToCheck(const Note& n) {
  // Joins the ids the note recorded while it was open with those its items reference now, since an
  // attachment added but never saved may have left an object behind.
  std::set<DWORD> c = n.objectCandidates;
  for (DWORD id : store::ObjectRefs(n)) c.insert(id);
  return c;
}

void CollectObjects(DbFile& f, const std::set<DWORD>& c) {
  // Most closes free nothing: look first without taking the write lock. Objects that cannot
  // be freed now (another writer holds the file) wait for the next note write or delete on
  // this connection.
  std::set<DWORD> loose;
  for (DWORD id : c) {
    // An id is loose when no stored item references it but its object row still exists. An id with
    // no row needs no work.
    Stmt q = f.Prepare("SELECT EXISTS(SELECT 1 FROM items WHERE object_id = ?1), "
                       "EXISTS(SELECT 1 FROM objects WHERE object_id = ?1)");
    if (!q) return;
    q.BindInt(1, id);
    if (q.Step() == SQLITE_ROW && q.Int(0) == 0 && q.Int(1) != 0) loose.insert(id);
  }
  if (loose.empty()) return;
  store::Transaction tx(f);
  // The steps run in order and stop at the first that fails. The ids then stay in looseObjects,
  // which the next WriteNote or NSFNoteDelete adds to its own candidates.
  if (tx.Begin() || store::FreeUnreferencedObjects(f, loose) || tx.Commit())
    f.looseObjects.insert(loose.begin(), loose.end());
}

}  // namespace

namespace platform::store {

// Returns 0 when there is no such note, when the query fails, or when only a stub is left and
// includeDeleted is false.
NOTEID NoteIdByUnid(DbFile& f, const UNID& unid, bool includeDeleted) {
  Stmt s = f.Prepare("SELECT note_id, deleted FROM notes WHERE unid = ?1");
  if (!s) return 0;
  s.BindBlob(1, &unid, sizeof unid);
  if (s.Step() != SQLITE_ROW) return 0;
  if (s.Int(1) && !includeDeleted) return 0;
  return NOTEID(s.Int(0));
}

STATUS LoadNote(const std::shared_ptr<DbFile>& file, DBHANDLE db, NOTEID id,
                std::unique_ptr<Note>* out, const std::vector<std::string_view>* names) {
  DbFile& f = *file;
  // Id 0 marks an unsaved note, and ids with the category bit do not name a stored one, so neither
  // is looked up.
  if (id == 0 || (id & NOTEID_CATEGORY)) return ERR_NOTE_NOT_FOUND;
  int rc;
  auto n = std::make_unique<Note>();
  {
    Stmt s = f.Prepare("SELECT unid, sequence, sequence_time, class, flags, modified, added "
                       "FROM notes WHERE note_id = ?1 AND deleted = 0",
                       &rc);
    if (!s) return Fail(f, rc, "notes");
    s.BindInt(1, id);
    rc = s.Step();
    if (rc == SQLITE_DONE) return ERR_NOTE_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fail(f, rc, "notes");
    // Sizes are checked before FromBlob, which would silently turn a wrong-sized UNID or time into
    // zeros.
    if (s.Blob(0).size() != sizeof(UNID) || s.Blob(2).size() != sizeof(TIMEDATE) ||
        s.Blob(5).size() != sizeof(TIMEDATE) || s.Blob(6).size() != sizeof(TIMEDATE)) {
      AddInLogMessageText("Note %u in %s has a damaged header", ERR_INVALID_DATA, unsigned(id),
                          f.path.c_str());
      return ERR_INVALID_DATA;
    }
    UNID u = FromBlob<UNID>(s.Blob(0));
    n->oid.File = u.File;
    n->oid.Note = u.Note;
    n->oid.Sequence = DWORD(s.Int(1));
    n->oid.SequenceTime = FromBlob<TIMEDATE>(s.Blob(2));
    n->noteClass = WORD(s.Int(3));
    n->flags = WORD(s.Int(4));
    n->modified = FromBlob<TIMEDATE>(s.Blob(5));
    n->added = FromBlob<TIMEDATE>(s.Blob(6));
  }
  {
    // Some items only: the name is looked at before the value, so the value of any other item
    // (a rich-text body of many pages) is never read.
    Stmt s = f.Prepare(names ? "SELECT name, flags, value FROM items WHERE note_id = ?1 AND "
                               "tolva_name_in(name, ?2) ORDER BY seq"
                             : "SELECT name, flags, value FROM items WHERE note_id = ?1 ORDER BY seq",
                       &rc);
    if (!s) return Fail(f, rc, "items");
    s.BindInt(1, id);
    if (names) {
      // Marks the copy as incomplete, which makes WriteNote refuse it.
      n->partial = true;
      // Hands the list to the SQL function as a typed pointer. SQLite neither copies nor frees it
      // here, so the vector and the strings it views must outlive the statement; they belong to
      // the caller and do.
      sqlite3_bind_pointer(s.get(), 2, const_cast<std::vector<std::string_view>*>(names), kNameListType, nullptr);
    }
    while ((rc = s.Step()) == SQLITE_ROW) {
      std::string_view name = s.Blob(0), value = s.Blob(2);
      // Composite values are checked record by record where they are enumerated; the
      // layouts this layer reads itself are checked here.
      bool damaged = name.empty() || value.size() < 2;
      // The first two bytes are the item type, low byte first: bytes 0x34 0x12 read as 0x1234. A
      // shorter value has no type and already counts as damaged.
      if (!damaged && WORD(BYTE(value[0]) | BYTE(value[1]) << 8) != TYPE_COMPOSITE)
        damaged = ItemValueCheck(value.data(), DWORD(value.size())) != NOERROR;
      if (damaged) {
        AddInLogMessageText("Note %u in %s: the value of item '%.*s' is damaged",
                            ERR_INVALID_DATA, unsigned(id), f.path.c_str(), int(name.size()),
                            name.data());
        // One damaged item fails the whole open; the note is not handed out without it, since
        // saving it would then delete the item for good.
        return ERR_INVALID_DATA;
      }
      // SQLite's view of the value ends with the next step, so the bytes are copied into the note.
      std::vector<BYTE> v(value.begin(), value.end());
      if (!AppendItem(*n, WORD(s.Int(1)), name, std::move(v))) return ERR_MEMORY;
    }
    if (rc != SQLITE_DONE) return Fail(f, rc, "items");
  }
  // The shared pointer keeps the database file object alive for as long as the note exists.
  n->file = file;
  n->db = db;
  n->id = id;
  OSCurrentTIMEDATE(&n->accessed);
  *out = std::move(n);
  return NOERROR;
}

// Saves a note in one transaction: pending objects, then rows, then the freeing of dropped
// objects. Each step runs only if those before it succeeded, and `n` takes its new id, OID and
// times only after the commit.
STATUS WriteNote(Note& n, bool keepOid, bool force) {
  // An update deletes the stored items and writes those in memory, so saving a note opened with
  // only some of its items would lose the rest.
  if (n.partial) return ERR_PARTIAL_NOTE;
  DbFile& f = *n.file;
  Transaction tx(f);
  if (STATUS s = tx.Begin()) return s;
  NOTEID id = 0;
  ORIGINATORID oid{};
  TIMEDATE modified{}, added{};
  // New attachments' objects go in with the note's rows (before the change hooks run), so
  // that a failed update rolls them back with everything else.
  std::map<DWORD, DWORD> stored;  // provisional id -> the id the object is stored under
  STATUS s = StorePendingObjects(n, &stored);
  std::set<DWORD> candidates;
  if (!s) s = WriteRows(n, keepOid, force, &id, &oid, &modified, &added, &candidates);
  if (!s) {
    // Candidates are the objects the stored items referenced, those the note recorded, and those
    // left over from earlier closes, less what the note still references. If the stored items used
    // objects 5 and 9 and the note now uses only 9, then 5 is a candidate.
    for (DWORD obj : n.objectCandidates) candidates.insert(obj);
    for (DWORD obj : f.looseObjects) candidates.insert(obj);
    for (DWORD obj : ObjectRefs(n)) candidates.erase(obj);
    s = FreeUnreferencedObjects(f, candidates);
  }
  if (!s) s = tx.Commit();
  if (s) {
    RenumberObjects(n, stored, true);  // the note as it was: its objects still pending
    return s;
  }
  // Cleared only after the commit: had the transaction failed, these objects would still be
  // waiting.
  f.looseObjects.clear();
  for (const auto& [provisional, real] : stored) {
    // The staged bytes may be shared with a copy of the note, so where they were stored is
    // recorded on them. `bytes` refers into the map entry and must not be used after the erase.
    const std::shared_ptr<StagedBytes>& bytes = n.pending[provisional].bytes;
    bytes->storedFile = f.path;
    bytes->storedId = real;
    n.pending.erase(provisional);
  }
  // With the new sequence in memory, the same handle can be updated again without seeing its own
  // save as a conflict.
  n.id = id;
  n.oid = oid;
  n.modified = modified;
  n.added = added;
  n.objectCandidates.clear();
  return NOERROR;
}

}  // namespace platform::store

// Makes a document in memory only; the row and its id come with the first update. The UNID is a
// random file part plus the current time, which also serves as the creation time.
STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* note) {
  std::lock_guard lock(store::Mutex());
  if (!note) return ERR_BAD_ARG;
  *note = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  auto n = std::make_unique<Note>();
  n->file = h->file;
  n->db = db;
  n->noteClass = NOTE_CLASS_DOCUMENT;
  store::RandomBytes(&n->oid.File, sizeof n->oid.File);
  OSCurrentTIMEDATE(&n->oid.Note);
  n->accessed = n->oid.Note;
  *note = store::NewNoteHandle(std::move(n));
  return *note ? NOERROR : ERR_MEMORY;
}

STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, WORD flags, NOTEHANDLE* note) {
  std::lock_guard lock(store::Mutex());
  return OpenCommon(db, id, flags, note);
}

STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* note) {
  std::lock_guard lock(store::Mutex());
  return OpenCommon(db, id, flags, note);
}

// Opens a note with just the named items; null entries in `names` are skipped. Even an empty list
// counts as a selection, so the note is partial and cannot be updated.
STATUS NSFNoteOpenItems(DBHANDLE db, NOTEID id, DWORD flags, const char* const* names, WORD count,
                        NOTEHANDLE* note) {
  std::lock_guard lock(store::Mutex());
  if (!names && count) return ERR_BAD_ARG;
  std::vector<std::string_view> wanted;
  for (WORD i = 0; i < count; ++i)
    if (names[i]) wanted.emplace_back(names[i]);
  return OpenCommon(db, id, flags, note, &wanted);
}

STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD flags, NOTEHANDLE* note) {
  std::lock_guard lock(store::Mutex());
  if (!note || !unid) return ERR_BAD_ARG;
  *note = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  NOTEID id = store::NoteIdByUnid(*h->file, *unid);
  if (!id) return ERR_NOTE_NOT_FOUND;
  return OpenCommon(db, id, flags, note);
}

STATUS NSFNoteClose(NOTEHANDLE note) {
  std::lock_guard lock(store::Mutex());
  Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  // Ids and file are taken while the note still exists. The shared pointer keeps the file alive
  // after the release, and the objects are looked at last, when the note no longer holds them.
  std::set<DWORD> objects = ObjectsToCheck(*n);
  std::shared_ptr<DbFile> file = n->file;
  store::ReleaseNote(note);
  if (file) CollectObjects(*file, objects);
  return NOERROR;
}

namespace {

// The second writer of the tests (nrt_test::SecondWriterBeforeUpdates): updates of stored
// notes still to be preceded by another writer's change, and the changes it made so far.
int& SecondWriterUpdates() {
  // The environment variable is read once, at the first call. The result is a reference, so later
  // code can count it down or set it anew.
  static int updates = [] {
    const char* v = std::getenv("TOLVA_TEST_SECOND_WRITER");
    return v && *v ? std::atoi(v) : 0;
  }();
  return updates;
}
int gSecondWriterChanges = 0;

// Another writer changes the stored note `n` was read from: it sets the item "SecondWriter"
// to the number of its changes and saves, as a second program would between this program's
// read and its update. Not inside a batch: a batch holds the file's write lock from before
// its notes were read, so no second writer can come between.
void SecondWriterChanges(const Note& n) {
  if (SecondWriterUpdates() <= 0 || n.id == 0 || !n.file || !n.file->batches.empty() ||
      !sqlite3_get_autocommit(n.file->db))
    return;
  // Counted before the attempt, so an open that fails uses up one change as well.
  --SecondWriterUpdates();
  NOTEHANDLE other = 0;
  if (OpenCommon(n.db, n.id, 0, &other)) return;
  const std::string mark = std::to_string(++gSecondWriterChanges);
  // Calls WriteNote directly, as NSFNoteUpdate would come back here. The forced save raises the
  // stored sequence, say from 3 to 4, so the caller's own unforced update then answers
  // ERR_CONFLICT.
  if (NSFItemSetText(other, "SecondWriter", mark.c_str(), MAXWORD) == NOERROR)
    if (Note* o = store::ResolveNote(other)) store::WriteNote(*o, false, true);
  NSFNoteClose(other);
}

}  // namespace

STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags) {
  std::lock_guard lock(store::Mutex());
  Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  // Counts down and fails once: set to 2, two updates go through, the third answers ERR_FAILURE
  // and the counter rests at -1.
  if (store::gFailAfterUpdates >= 0 && store::gFailAfterUpdates-- == 0) return ERR_FAILURE;
  SecondWriterChanges(*n);
  return store::WriteNote(*n, false, (flags & UPDATE_FORCE) != 0);
}

// Deletes a note with its items and folder entries. Normally the row stays as a stub that keeps
// the UNID and a raised sequence; UPDATE_NOSTUB removes it entirely. A note that is already a stub
// answers ERR_NOTE_NOT_FOUND.
STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  DbFile& f = *h->file;
  bool deleted = false;
  if (id == 0 || !RowExists(f, id, &deleted) || deleted) return ERR_NOTE_NOT_FOUND;
  store::Transaction tx(f);
  if (STATUS s = tx.Begin()) return s;
  // Starts with the objects left over from earlier closes and adds this note's references, which
  // have to be read before its items are deleted.
  std::set<DWORD> refs = f.looseObjects;
  if (STATUS s = StoredObjectRefs(f, id, &refs)) return s;
  int rc;
  int64_t change = 0;
  if (STATUS s = store::BumpChangeCounter(f, &change)) return s;
  // The second statement drops the note both as a member of folders and, if it is a folder itself,
  // along with its member list.
  const char* const sqls[] = {"DELETE FROM items WHERE note_id = ?1",
                              "DELETE FROM folder_members WHERE note_id = ?1 OR folder_id = ?1"};
  for (const char* sql : sqls) {
    Stmt s = f.Prepare(sql, &rc);
    if (!s) return Fail(f, rc, "delete");
    s.BindInt(1, id);
    if ((rc = s.Step()) != SQLITE_DONE) return Fail(f, rc, "delete");
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  // The class picks the stamp to update and has to be read before the row may be removed below.
  WORD cls = 0;
  {
    Stmt c = f.Prepare("SELECT class FROM notes WHERE note_id = ?1", &rc);
    if (!c) return Fail(f, rc, "notes");
    c.BindInt(1, id);
    if (c.Step() == SQLITE_ROW) cls = WORD(c.Int(0));
  }
  {
    Stmt m = f.Prepare((cls & NOTE_CLASS_DOCUMENT) ? "UPDATE dbinfo SET data_modified = ?1 WHERE id = 1"
                                                   : "UPDATE dbinfo SET nondata_modified = ?1 WHERE id = 1",
                       &rc);
    if (!m) return Fail(f, rc, "dbinfo");
    m.BindBlob(1, &now, sizeof now);
    if ((rc = m.Step()) != SQLITE_DONE) return Fail(f, rc, "dbinfo");
  }
  // The stub loses its parent_unid, so it no longer links to a parent note.
  Stmt s = (flags & UPDATE_NOSTUB)
               ? f.Prepare("DELETE FROM notes WHERE note_id = ?1", &rc)
               : f.Prepare("UPDATE notes SET deleted = 1, sequence = sequence + 1, modified = ?2, "
                           "sequence_time = ?2, change = ?3, parent_unid = NULL WHERE note_id = ?1",
                           &rc);
  if (!s) return Fail(f, rc, "notes");
  s.BindInt(1, id);
  // Parameters 2 and 3 exist only in the stub statement.
  if (!(flags & UPDATE_NOSTUB)) {
    s.BindBlob(2, &now, sizeof now);
    s.BindInt(3, change);
  }
  if ((rc = s.Step()) != SQLITE_DONE) return Fail(f, rc, "notes");
  if (STATUS st = store::RunChangeHooks(f, id, true, change)) return st;
  if (STATUS st = store::FreeUnreferencedObjects(f, refs)) return st;
  if (STATUS st = tx.Commit()) return st;
  f.looseObjects.clear();
  return NOERROR;
}

// The copy has the same id and OID, so both handles stand for one note. Once one is updated, an
// unforced update of the other answers ERR_CONFLICT; if the note was never saved, the second
// insert fails because the UNID is taken. The response table is not copied.
STATUS NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE* copy) {
  std::lock_guard lock(store::Mutex());
  if (!copy) return ERR_BAD_ARG;
  *copy = 0;
  Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  auto c = std::make_unique<Note>();
  c->file = n->file;
  c->db = n->db;
  c->id = n->id;
  c->oid = n->oid;
  c->noteClass = n->noteClass;
  c->flags = n->flags;
  c->modified = n->modified;
  c->accessed = n->accessed;
  c->added = n->added;
  c->pending = n->pending;  // the staged bytes are shared; whichever update comes first stores them
  c->partial = n->partial;
  for (const auto& it : n->items)
    if (!store::AppendItem(*c, it->flags, it->name, it->value)) return ERR_MEMORY;
  *copy = store::NewNoteHandle(std::move(c));
  return *copy ? NOERROR : ERR_MEMORY;
}

// Writes one header field to `out`, which must point to storage of that field's type, as no size
// is passed.
STATUS NSFNoteGetInfo(NOTEHANDLE note, WORD field, void* out) {
  std::lock_guard lock(store::Mutex());
  Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  if (!out) return ERR_BAD_ARG;
  switch (field) {
    case _NOTE_DB:
      *static_cast<DBHANDLE*>(out) = n->db;
      return NOERROR;
    case _NOTE_ID:
      *static_cast<NOTEID*>(out) = n->id;
      return NOERROR;
    case _NOTE_OID:
      std::memcpy(out, &n->oid, sizeof n->oid);
      return NOERROR;
    case _NOTE_CLASS:
      *static_cast<WORD*>(out) = n->noteClass;
      return NOERROR;
    case _NOTE_MODIFIED:
      std::memcpy(out, &n->modified, sizeof(TIMEDATE));
      return NOERROR;
    case _NOTE_FLAGS:
      *static_cast<WORD*>(out) = n->flags;
      return NOERROR;
    case _NOTE_ACCESSED:
      std::memcpy(out, &n->accessed, sizeof(TIMEDATE));
      return NOERROR;
    case _NOTE_ADDED_TO_FILE:
      std::memcpy(out, &n->added, sizeof(TIMEDATE));
      return NOERROR;
    // Gives 0 when the note has no usable $REF or its parent is not found in this database.
    case _NOTE_PARENT_NOTEID: {
      UNID parent;
      NOTEID id = 0;
      if (ParentOf(*n, &parent)) id = store::NoteIdByUnid(*n->file, parent);
      *static_cast<NOTEID*>(out) = id;
      return NOERROR;
    }
    // Counted afresh at each call, unlike the table made at open. A note without an id has a count
    // of 0 with no query.
    case _NOTE_RESPONSE_COUNT: {
      DWORD count = 0;
      if (n->id) {
        Stmt q = n->file->Prepare("SELECT count(*) FROM notes WHERE parent_unid = ?1 AND deleted = 0");
        if (q) {
          UNID u = UnidOf(n->oid);
          q.BindBlob(1, &u, sizeof u);
          if (q.Step() == SQLITE_ROW) count = DWORD(q.Int(0));
        }
      }
      *static_cast<DWORD*>(out) = count;
      return NOERROR;
    }
    case _NOTE_RESPONSES:
      *static_cast<DHANDLE*>(out) = n->responses;
      return NOERROR;
    default:
      return ERR_BAD_ARG;
  }
}

// Changes the copy in memory; nothing reaches the database until an update. An ordinary update
// then replaces the modified time and raises the sequence whatever was set here.
STATUS NSFNoteSetInfo(NOTEHANDLE note, WORD field, const void* in) {
  std::lock_guard lock(store::Mutex());
  Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  if (!in) return ERR_BAD_ARG;
  switch (field) {
    case _NOTE_DB: {
      DBHANDLE db = *static_cast<const DBHANDLE*>(in);
      store::DbHandle* h = store::ResolveDb(db);
      if (!h) return ERR_HANDLE;
      // Another handle on the same file object changes only the handle. With a different file the
      // id and old object candidates mean nothing, so they are dropped, and pending objects are
      // rehomed first if the path differs.
      if (h->file != n->file) {
        if (h->file->path != n->file->path)
          store::RehomePendingObjects(*n, *h->file);
        n->file = h->file;
        n->id = 0;  // a note moved to another database is new there
        n->objectCandidates.clear();
      }
      n->db = db;
      return NOERROR;
    }
    case _NOTE_ID: {
      NOTEID id = *static_cast<const NOTEID*>(in);
      // Stored ids are multiples of 4. An id of 0 is accepted and makes the next update insert a
      // new note.
      if (id & 3) return ERR_BAD_ARG;
      n->id = id;
      return NOERROR;
    }
    case _NOTE_OID:
      // The UNID and sequence set here are what the next update compares with the stored row. A
      // different UNID under an existing id replaces that note rather than conflicting.
      std::memcpy(&n->oid, in, sizeof n->oid);
      return NOERROR;
    case _NOTE_CLASS:
      n->noteClass = *static_cast<const WORD*>(in);
      return NOERROR;
    case _NOTE_MODIFIED:
      std::memcpy(&n->modified, in, sizeof(TIMEDATE));
      return NOERROR;
    case _NOTE_FLAGS:
      n->flags = *static_cast<const WORD*>(in);
      return NOERROR;
    case _NOTE_ACCESSED:
      std::memcpy(&n->accessed, in, sizeof(TIMEDATE));
      return NOERROR;
    case _NOTE_ADDED_TO_FILE:
      std::memcpy(&n->added, in, sizeof(TIMEDATE));
      return NOERROR;
    default:
      return ERR_BAD_ARG;
  }
}

// Only checks the handle; the items stay as they are and the other arguments are ignored.
STATUS NSFNoteDecrypt(NOTEHANDLE note, WORD, const void*) {
  std::lock_guard lock(store::Mutex());
  return store::ResolveNote(note) ? NOERROR : ERR_HANDLE;
}

BOOL NSFNoteHasObjects(NOTEHANDLE note, BLOCKID* firstItem) {
  std::lock_guard lock(store::Mutex());
  // Set before the handle is looked up, so each FALSE answer leaves the null block here.
  if (firstItem) *firstItem = NULLBLOCKID;
  Note* n = store::ResolveNote(note);
  if (!n) return FALSE;
  for (const auto& it : n->items) {
    if (store::NameEquals(it->name, "$FILE") && it->Type() == TYPE_OBJECT) {
      if (firstItem) *firstItem = store::ItemBlock(note, *it);
      return TRUE;
    }
  }
  return FALSE;
}

STATUS NSFNoteCopyItems(NOTEHANDLE src, NOTEHANDLE dst, BOOL replace, DWORD, DWORD) {
  std::lock_guard lock(store::Mutex());
  Note* s = store::ResolveNote(src);
  Note* d = store::ResolveNote(dst);
  if (!s || !d) return ERR_HANDLE;
  // The items are copied out first, so source and destination may be the same note: replacing
  // would otherwise retire items still to be read.
  std::vector<Item> copies;
  copies.reserve(s->items.size());
  for (const auto& it : s->items) copies.push_back(*it);
  // All old items of these names go before any new one is added. Done item by item, the second of
  // two source items with one name would remove the first.
  if (replace)
    for (const Item& c : copies)
      while (Item* old = store::FindItem(*d, c.name)) store::RetireItem(*d, old);
  for (Item& c : copies)
    if (!store::AppendItem(*d, c.flags, c.name, std::move(c.value))) return ERR_MEMORY;
  return NOERROR;
}

// ---- Profiles ----

namespace {

std::string FirstText(std::string_view value) {
  // A text or the first entry of a text list; other types as their text.
  const WORD type = value.size() >= 2 ? WORD(BYTE(value[0]) | BYTE(value[1]) << 8) : 0;
  if (value.size() >= 2 && type != TYPE_TEXT && type != TYPE_TEXT_LIST) {
    char buf[1024];
    WORD len = 0;
    STATUS st =
        ItemValueConvertToText(value.data(), DWORD(value.size()), ';', buf, sizeof buf, &len);
    // ERR_NOT_FIT is accepted: the part of the text that fitted the buffer is used.
    if (st != NOERROR && st != ERR_NOT_FIT) return "";
    return std::string(buf, len);
  }
  std::vector<std::string> entries = store::TextEntries(value);
  return entries.empty() ? std::string() : entries[0];
}

// A length of 0 or MAXWORD means the text runs to its NUL; a null pointer gives an empty string.
std::string Arg(const char* text, WORD len) {
  if (!text) return "";
  return std::string(text, (len == 0 || len == MAXWORD) ? std::strlen(text) : len);
}

// The profile note's id, or 0.
NOTEID FindProfile(DbFile& f, const std::string& profile, const std::string& user) {
  // Profile names are matched first and the ids kept, then each candidate's owner is compared.
  // Both comparisons ignore case, and the lowest matching id wins.
  std::vector<NOTEID> candidates;
  {
    Stmt s = f.Prepare("SELECT i.note_id, i.value FROM items i JOIN notes n ON n.note_id = i.note_id "
                       "WHERE n.deleted = 0 AND i.name = ?1 COLLATE NOCASE ORDER BY i.note_id, i.seq");
    if (!s) return 0;
    s.BindText(1, "$ProfileName");
    while (s.Step() == SQLITE_ROW)
      if (store::TextEqualsNoCase(FirstText(s.Blob(1)), profile)) candidates.push_back(NOTEID(s.Int(0)));
  }
  for (NOTEID id : candidates) {
    std::string owner;
    Stmt s = f.Prepare("SELECT value FROM items WHERE note_id = ?1 AND name = ?2 COLLATE NOCASE "
                       "ORDER BY seq LIMIT 1");
    if (!s) return 0;
    s.BindInt(1, id);
    s.BindText(2, "$ProfileUser");
    // A profile with no $ProfileUser item keeps an empty owner and so matches a call without a
    // user.
    if (s.Step() == SQLITE_ROW) owner = FirstText(s.Blob(0));
    if (store::TextEqualsNoCase(owner, user)) return id;
  }
  return 0;
}

// Releases the note that the last NSFProfileGetField left open; the block that call returned is no
// longer valid afterwards.
void DropProfileNote(DbFile& f) {
  if (f.profileNote) {
    store::ReleaseNote(f.profileNote);
    f.profileNote = 0;
  }
}

}  // namespace

// Finds a profile note and returns a block for one field's value. The block lasts until the next
// profile call on this database, so callers copy what they need. The outputs are cleared first and
// stay so on failure.
STATUS NSFProfileGetField(DBHANDLE db, const char* profile, WORD profileLen, const char* user,
                          WORD userLen, const char* field, WORD fieldLen, WORD* type,
                          BLOCKID* value, DWORD* valueLen) {
  std::lock_guard lock(store::Mutex());
  if (type) *type = 0;
  if (value) *value = NULLBLOCKID;
  if (valueLen) *valueLen = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  if (!profile || !field) return ERR_BAD_ARG;
  DbFile& f = *h->file;
  DropProfileNote(f);
  NOTEID id = FindProfile(f, Arg(profile, profileLen), Arg(user, userLen));
  if (!id) return ERR_NOTE_NOT_FOUND;
  std::unique_ptr<Note> n;
  if (STATUS s = store::LoadNote(h->file, db, id, &n)) return s;
  Item* it = store::FindItem(*n, store::NameView(field, fieldLen));
  if (!it) return ERR_ITEM_NOT_FOUND;
  // Moving the unique_ptr below does not move the Note, so this reference holds as long as the
  // handle does.
  const Item& found = *it;
  WORD t = found.Type();
  DWORD len = DWORD(found.value.size());
  // The note stays open (until the next profile call or the database's last close) so that
  // the block stays valid.
  f.profileNote = store::NewNoteHandle(std::move(n));
  // If no handle could be made the note is gone too, so `found` may be used only after this check.
  Note* kept = store::ResolveNote(f.profileNote);
  if (!kept) return ERR_MEMORY;
  if (type) *type = t;
  if (value) *value = store::ValueBlock(f.profileNote, found);
  if (valueLen) *valueLen = len;
  return NOERROR;
}

STATUS NSFProfileDelete(DBHANDLE db, const char* profile, WORD profileLen, const char* user,
                        WORD userLen) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  if (!profile) return ERR_BAD_ARG;
  // Done before the search, so the cached copy does not outlast the profile it shows.
  DropProfileNote(*h->file);
  NOTEID id = FindProfile(*h->file, Arg(profile, profileLen), Arg(user, userLen));
  if (!id) return ERR_NOTE_NOT_FOUND;
  // Locks the mutex a second time on this thread and removes the row without a stub, so the UNID
  // is free again.
  return NSFNoteDelete(db, id, UPDATE_NOSTUB);
}

namespace nrt_test {
// Replaces the count taken from the environment; 0 turns the second writer off.
void SecondWriterBeforeUpdates(int updates) {
  std::lock_guard lock(store::Mutex());
  SecondWriterUpdates() = updates;
}
}  // namespace nrt_test
