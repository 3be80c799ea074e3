#include "platform/search.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/formula/note_source.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/timedate.h"

namespace {

namespace store = platform::store;

// An undeleted note of the searched classes, with the header a match reports.
struct Candidate {
  NOTEID id;
  WORD noteClass;
  ORIGINATORID oid;
  TIMEDATE modified;
  bool sound;  // the header's stamps have their sizes (else the note open reports the damage)
};

template <class T>
bool CopyBlob(std::string_view b, T* out) {
  if (b.size() != sizeof(T)) return false;
  std::memcpy(out, b.data(), sizeof(T));
  return true;
}

// Undeleted notes of the classes, in note-id order.
STATUS ListNotes(DBHANDLE db, WORD classMask, std::vector<Candidate>* out) {
  std::lock_guard<std::recursive_mutex> lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h || !h->file) return ERR_HANDLE;
  int rc;
  store::Stmt s = h->file->Prepare(
      "SELECT note_id, class, unid, sequence, sequence_time, modified FROM notes "
      "WHERE deleted = 0 AND (class & ?1) != 0 ORDER BY note_id",
      &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, classMask & NOTE_CLASS_ALL);
  while ((rc = s.Step()) == SQLITE_ROW) {
    Candidate c{};
    c.id = NOTEID(s.Int(0));
    c.noteClass = WORD(s.Int(1));
    UNID unid{};
    c.sound = CopyBlob(s.Blob(2), &unid) && CopyBlob(s.Blob(4), &c.oid.SequenceTime) &&
              CopyBlob(s.Blob(5), &c.modified);
    c.oid.File = unid.File;
    c.oid.Note = unid.Note;
    c.oid.Sequence = DWORD(s.Int(3));
    out->push_back(c);
  }
  return rc == SQLITE_DONE ? NOERROR : store::StatusFromSqlite(rc);
}

class ComputeGuard {
 public:
  ~ComputeGuard() {
    if (h) NSFComputeStop(h);
  }
  HCOMPUTE h = 0;
};

class NoteGuard {
 public:
  ~NoteGuard() { Close(); }
  void Close() {
    if (h) NSFNoteClose(h);
    h = 0;
  }
  NOTEHANDLE h = 0;
};

// The items a formula reads, for every note of a search, without loading each note whole:
// one walk per item name over the whole database, in note-id order, kept in step with the
// search. A formula reads a few items of each note; loading a note reads every item of it,
// one look-up each, which made a search cost many times the items it needed.
class ItemWalks {
 public:
  explicit ItemWalks(std::shared_ptr<store::DbFile> file) : file_(std::move(file)) {}

  // The items named `name` of note `id`, in item order, into `out`. False when they cannot
  // be had this way (a walk failed, or an item read is damaged): the caller loads the note.
  // Notes are asked in rising id order.
  bool Items(NOTEID id, std::string_view name, std::vector<formula::ItemData>* out) {
    out->clear();
    Walk* w = Find(name);
    if (!w) return false;
    sqlite3_stmt* q = w->stmt;
    while (w->rc == SQLITE_ROW && NOTEID(sqlite3_column_int64(q, 0)) < id) w->rc = sqlite3_step(q);
    for (; w->rc == SQLITE_ROW && NOTEID(sqlite3_column_int64(q, 0)) == id; w->rc = sqlite3_step(q)) {
      const void* bytes = sqlite3_column_blob(q, 2);
      const int length = sqlite3_column_bytes(q, 2);
      const std::string_view v(static_cast<const char*>(bytes), bytes && length > 0 ? size_t(length) : 0);
      // The checks of a note load, for the items read here.
      if (v.size() < 2) return false;
      const WORD type = WORD(BYTE(v[0]) | BYTE(v[1]) << 8);
      if (type != TYPE_COMPOSITE && ItemValueCheck(v.data(), DWORD(v.size())) != NOERROR)
        return false;
      formula::ItemData d;
      d.type = type;
      d.value.assign(v.substr(2));
      out->push_back(std::move(d));
    }
    return w->rc == SQLITE_ROW || w->rc == SQLITE_DONE;
  }

  // Ends every walk (the database changed under them).
  void Drop() {
    std::lock_guard<std::recursive_mutex> lock(store::Mutex());
    walks_.clear();
  }

 private:
  // A walk owns its statement: the connection's cache hands a statement that has run to its
  // end to the next caller, and two walks must never share one.
  struct Walk {
    Walk(std::string n, sqlite3_stmt* s) : name(std::move(n)), stmt(s) {}
    ~Walk() { sqlite3_finalize(stmt); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    std::string name;
    sqlite3_stmt* stmt;
    int rc = SQLITE_DONE;
  };

  Walk* Find(std::string_view name) {
    for (auto& w : walks_)
      if (formula::SameName(w->name, name)) return w.get();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(file_->db,
                           "SELECT note_id, seq, value FROM items WHERE name = ?1 COLLATE NOCASE "
                           "ORDER BY note_id, seq",
                           -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    auto w = std::make_unique<Walk>(std::string(name), stmt);
    sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    w->rc = sqlite3_step(stmt);
    walks_.push_back(std::move(w));
    return walks_.back().get();
  }

  std::shared_ptr<store::DbFile> file_;  // outlives the statements below
  std::vector<std::unique_ptr<Walk>> walks_;
};

// The field source of a search: items from the walks while the formula only reads items,
// the note loaded whole when it needs more (its properties, a write, a damaged item).
class SearchFields : public formula::FieldSource {
 public:
  SearchFields(DBHANDLE db, ItemWalks* walks) : db_(db), walks_(walks), full_(0) {}

  // A new note; `walks` false loads it whole at once.
  STATUS Reset(NOTEID id, bool walks) {
    note_.Close();
    read_.clear();
    id_ = id;
    failed_ = NOERROR;
    useWalks_ = walks;
    return walks ? NOERROR : Load();
  }
  // Why the note could not be loaded when the formula needed it, or NOERROR.
  STATUS Failure() const { return failed_; }
  NOTEHANDLE Note() const { return note_.h; }
  // Closes a loaded note (before the callback, which may change or delete it).
  void Close() { note_.Close(); }

  bool GetItem(std::string_view name, formula::ItemData* out) override {
    if (const std::vector<formula::ItemData>* items = Read(name)) {
      if (items->empty()) return false;
      *out = items->front();
      return true;
    }
    return Loaded() && full_.GetItem(name, out);
  }
  void GetItems(std::string_view name, std::vector<formula::ItemData>* out) override {
    out->clear();
    if (const std::vector<formula::ItemData>* items = Read(name)) *out = *items;
    else if (Loaded()) full_.GetItems(name, out);
  }
  STATUS SetItem(std::string_view name, WORD type, std::string_view value) override {
    if (!Loaded()) return failed_;
    return full_.SetItem(name, type, value);
  }
  formula::NoteProperties Properties() override {
    return Loaded() ? full_.Properties() : formula::NoteProperties{};
  }
  DBHANDLE Database() override { return db_; }

 private:
  // The items of the name from the walks (kept for the rest of this note), or null when the
  // note is loaded or has to be.
  const std::vector<formula::ItemData>* Read(std::string_view name) {
    if (!useWalks_ || name.empty()) return nullptr;
    for (const auto& [n, items] : read_)
      if (formula::SameName(n, name)) return &items;
    // Names the item calls would cut (a NUL, past the longest name) go the note's way.
    if (name.size() > 0xFFFE || name.find('\0') != std::string_view::npos) {
      useWalks_ = false;
      return nullptr;
    }
    std::vector<formula::ItemData> items;
    std::lock_guard<std::recursive_mutex> lock(store::Mutex());
    if (!walks_->Items(id_, name, &items)) {
      useWalks_ = false;
      return nullptr;
    }
    read_.emplace_back(std::string(name), std::move(items));
    return &read_.back().second;
  }
  bool Loaded() {
    useWalks_ = false;
    if (!note_.h && !failed_) Load();
    return note_.h != 0;
  }
  STATUS Load() {
    useWalks_ = false;
    failed_ = NSFNoteOpen(db_, id_, 0, &note_.h);
    if (failed_ == NOERROR) full_.Reset(note_.h);
    return failed_;
  }

  DBHANDLE db_;
  ItemWalks* walks_;
  formula::NoteFieldSource full_;
  NoteGuard note_;
  NOTEID id_ = 0;
  STATUS failed_ = NOERROR;
  bool useWalks_ = false;
  std::deque<std::pair<std::string, std::vector<formula::ItemData>>> read_;
};

}  // namespace

STATUS NSFSearch(DBHANDLE db, FORMULAHANDLE hFormula, const char*, WORD, WORD noteClassMask,
                 const TIMEDATE* since, NSFSEARCHPROC callback, void* ctx, TIMEDATE* until) {
  if (!callback) return ERR_BAD_ARG;
  TIMEDATE started;
  OSCurrentTIMEDATE(&started);

  ComputeGuard compute;
  if (hFormula) {
    DWORD size = 0;
    STATUS s = OSMemGetSize(hFormula, &size);
    if (s != NOERROR) return s;
    const void* p = OSLockObject(hFormula);
    if (!p) return ERR_HANDLE;
    s = NSFComputeStart(0, p, size, &compute.h);
    OSUnlockObject(hFormula);
    if (s != NOERROR) return s;
  }

  std::vector<Candidate> notes;
  STATUS s = ListNotes(db, noteClassMask, &notes);
  if (s != NOERROR) return s;

  std::shared_ptr<store::DbFile> file;
  {
    std::lock_guard<std::recursive_mutex> lock(store::Mutex());
    if (store::DbHandle* h = store::ResolveDb(db)) file = h->file;
  }
  if (!file) return ERR_HANDLE;
  // The walks read the state of the database they started in. A callback that writes through
  // this connection (changing or deleting notes ahead) ends them: the rest of the search
  // loads each note as it comes, and so sees what the callback did.
  ItemWalks walks(file);
  bool useWalks = true;
  auto changes = [&file] {
    std::lock_guard<std::recursive_mutex> lock(store::Mutex());
    return sqlite3_total_changes64(file->db);
  };
  const sqlite3_int64 changesBefore = changes();
  SearchFields fields(db, &walks);
  std::string summary;
  // A note that cannot be read ends the search: the caller learns which one first.
  auto unreadable = [&](const Candidate& c, STATUS why) {
    SEARCH_MATCH match{};
    match.OriginatorID = c.oid;
    match.NoteClass = c.noteClass;
    match.ID = c.id;
    match.SERetFlags = SE_FUNREADABLE;
    fields.Close();
    callback(ctx, &match, nullptr);
    return why;
  };
  for (const Candidate& c : notes) {
    // Without a formula every note matches and nothing of it is read but its header: the note
    // is loaded only when that header is damaged, so that the open names the fault (or once a
    // callback wrote, so that a note it deleted is passed over).
    s = fields.Reset(c.id, useWalks && c.sound);
    if (s == ERR_NOTE_NOT_FOUND) continue;  // deleted since the list was read
    if (s != NOERROR) return unreadable(c, s);
    SEARCH_MATCH match{};
    if (since) {
      TIMEDATE modified = c.modified;
      if (fields.Note()) NSFNoteGetInfo(fields.Note(), _NOTE_MODIFIED, &modified);
      if (TimeDateCompare(&modified, since) <= 0) continue;
    }
    summary.clear();
    if (compute.h) {
      formula::EvalResult r;
      s = formula::ComputeRun(compute.h, &fields, &r);
      if (s == NOERROR && r.matches) s = formula::ComputeSummaryBuffer(compute.h, &fields, &summary);
      if (fields.Failure() == ERR_NOTE_NOT_FOUND) continue;
      if (fields.Failure() != NOERROR) return unreadable(c, fields.Failure());
      if (s != NOERROR) return s;
      if (!r.matches) continue;
    } else {
      formula::PutWord(&summary, 4);
      formula::PutWord(&summary, 0);
    }
    match.OriginatorID = c.oid;
    match.NoteClass = c.noteClass;
    if (fields.Note()) {
      NSFNoteGetInfo(fields.Note(), _NOTE_OID, &match.OriginatorID);
      NSFNoteGetInfo(fields.Note(), _NOTE_CLASS, &match.NoteClass);
    }
    match.ID = c.id;
    match.SERetFlags = SE_FMATCH;
    match.SummaryLength = WORD(summary.size());
    fields.Close();  // the callback may open, change or delete the note itself
    STATUS answer = callback(ctx, &match, summary.data());
    if (answer != NOERROR) return answer;
    if (useWalks && changes() != changesBefore) {
      walks.Drop();
      useWalks = false;
    }
  }
  if (until) *until = started;
  return NOERROR;
}
