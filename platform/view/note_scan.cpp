/*
 * Reads notes straight from the database's SQL tables. ScanNotes fills one ScannedNote at a time
 * from two ordered queries and passes it to the callback, while ListNoteChanges and
 * ReadChangeCounter give the stamps that tell a caller what has moved. A ReadSnapshot held around
 * several of these calls makes them see one state. SQLite failures come back as a STATUS.
 */
#include "platform/view/note_scan.h"

#include <cstring>
#include <optional>

#include "platform/status.h"

namespace platform::view {

namespace {

// A blob of any other size, NULL included, leaves `out` as it was, so callers pass a zeroed
// target.
template <class T>
void CopyBlob(std::string_view b, T* out) {
  if (b.size() == sizeof(T)) std::memcpy(out, b.data(), sizeof(T));
}

}  // namespace

ReadSnapshot::ReadSnapshot(store::DbFile& f) : f_(f) {
  // SQLite refuses BEGIN inside a transaction. When one is already open, or BEGIN fails, `open_`
  // stays false and the destructor leaves the connection alone.
  if (sqlite3_get_autocommit(f_.db)) open_ = f_.Exec("BEGIN") == SQLITE_OK;
}

ReadSnapshot::~ReadSnapshot() {
  if (open_) f_.Exec("COMMIT");
}

STATUS ReadChangeCounter(store::DbFile& file, int64_t* counter) {
  int rc;
  store::Stmt s = file.Prepare("SELECT change_counter FROM dbinfo WHERE id = 1", &rc);
  if (!s) return store::StatusFromSqlite(rc);
  rc = s.Step();
  // Finishing without a row means dbinfo has no row with id 1, which counts as bad data, not as a
  // counter of 0.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_INVALID_DATA : store::StatusFromSqlite(rc);
  *counter = s.Int(0);
  return NOERROR;
}

STATUS ListNoteChanges(store::DbFile& file, WORD classMask,
                       std::vector<std::pair<NOTEID, int64_t>>* out) {
  out->clear();
  int rc;
  store::Stmt s = file.Prepare(
      "SELECT note_id, change FROM notes WHERE deleted = 0 AND (class & ?1) != 0 ORDER BY note_id",
      &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, classMask);
  while ((rc = s.Step()) == SQLITE_ROW) out->emplace_back(NOTEID(s.Int(0)), s.Int(1));
  return rc == SQLITE_DONE ? NOERROR : store::StatusFromSqlite(rc);
}

STATUS ScanNotes(store::DbFile& file, WORD classMask, int64_t sinceChange, bool withItems,
                 const std::function<STATUS(ScannedNote&)>& fn) {
  // Notes and items come from two walks in step (both in note-id order) rather than a join,
  // so that a note's header is read once however many items it has.
  int rc;
  store::Stmt notes = file.Prepare(
      "SELECT note_id, unid, sequence, sequence_time, class, modified, parent_unid, change "
      "FROM notes WHERE deleted = 0 AND (class & ?1) != 0 AND change > ?2 ORDER BY note_id",
      &rc);
  if (!notes) return store::StatusFromSqlite(rc);
  notes.BindInt(1, classMask);
  notes.BindInt(2, sinceChange);
  std::optional<store::Stmt> items;
  if (withItems) {
    // The filter on notes must stay the same as in the query above, and note_id must lead the
    // order, or the two walks fall out of step.
    items.emplace(file.Prepare(
        "SELECT i.note_id, i.name, i.flags, i.type, i.value FROM items i "
        "JOIN notes n ON n.note_id = i.note_id "
        "WHERE n.deleted = 0 AND (n.class & ?1) != 0 AND n.change > ?2 "
        "ORDER BY i.note_id, i.seq",
        &rc));
    if (!*items) return store::StatusFromSqlite(rc);
    items->BindInt(1, classMask);
    items->BindInt(2, sinceChange);
  }
  // The item walk runs one row ahead of its note. Without items SQLITE_DONE keeps both inner loops
  // from touching the empty optional.
  int itemRc = items ? items->Step() : SQLITE_DONE;
  ScannedNote n;
  while ((rc = notes.Step()) == SQLITE_ROW) {
    n = ScannedNote();
    n.id = NOTEID(notes.Int(0));
    UNID unid{};
    CopyBlob(notes.Blob(1), &unid);
    n.oid.File = unid.File;
    n.oid.Note = unid.Note;
    n.oid.Sequence = DWORD(notes.Int(2));
    CopyBlob(notes.Blob(3), &n.oid.SequenceTime);
    n.noteClass = WORD(notes.Int(4));
    CopyBlob(notes.Blob(5), &n.modified);
    std::string_view parent = notes.Blob(6);
    // A parent of any other size leaves the note a main document.
    if (parent.size() == sizeof(UNID)) {
      n.hasParent = true;
      std::memcpy(&n.parent, parent.data(), sizeof(UNID));
    }
    n.change = notes.Int(7);
    while (itemRc == SQLITE_ROW && NOTEID(items->Int(0)) < n.id) itemRc = items->Step();
    // With items of notes 4, 4 and 9, note 4 takes two rows and stops on the third, which stays
    // current until note 9 comes up.
    while (itemRc == SQLITE_ROW && NOTEID(items->Int(0)) == n.id) {
      ScannedItem it;
      it.name.assign(items->Blob(1));
      it.flags = WORD(items->Int(2));
      std::string_view v = items->Blob(4);
      if (v.size() >= 2) {
        // The type word is stored low byte first: bytes 34 12 give 0x1234. A value too short to
        // hold it falls back on the type column and stays empty.
        it.type = WORD(BYTE(v[0]) | (BYTE(v[1]) << 8));
        it.value.assign(v.substr(2));
      } else {
        it.type = WORD(items->Int(3));
      }
      n.items.push_back(std::move(it));
      itemRc = items->Step();
    }
    // Checked before the callback, so a note whose items were cut short by an error is not handed
    // on.
    if (itemRc != SQLITE_ROW && itemRc != SQLITE_DONE) return store::StatusFromSqlite(itemRc);
    if (STATUS s = fn(n)) return s;
  }
  return rc == SQLITE_DONE ? NOERROR : store::StatusFromSqlite(rc);
}

}  // namespace platform::view
