#include "platform/search.h"

#include <mutex>
#include <vector>

#include "platform/database.h"
#include "platform/formula/note_source.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/timedate.h"

namespace {

struct Candidate {
  NOTEID id;
  WORD noteClass;
};

// Undeleted notes of the classes, in note-id order.
STATUS ListNotes(DBHANDLE db, WORD classMask, std::vector<Candidate>* out) {
  namespace store = platform::store;
  std::lock_guard<std::recursive_mutex> lock(store::Mutex());
  sqlite3* conn = store::Connection(db);
  if (!conn) return ERR_HANDLE;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(conn,
                              "SELECT note_id, class FROM notes WHERE deleted = 0 "
                              "AND (class & ?1) != 0 ORDER BY note_id",
                              -1, &raw, nullptr);
  if (rc != SQLITE_OK) return store::StatusFromSqlite(rc);
  sqlite3_bind_int(raw, 1, classMask & NOTE_CLASS_ALL);
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
    out->push_back({NOTEID(sqlite3_column_int64(raw, 0)), WORD(sqlite3_column_int(raw, 1))});
  sqlite3_finalize(raw);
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

  formula::NoteFieldSource fields(0);
  std::string summary;
  for (const Candidate& c : notes) {
    NoteGuard note;
    s = NSFNoteOpen(db, c.id, 0, &note.h);
    if (s == ERR_NOTE_NOT_FOUND) continue;  // deleted since the list was read
    if (s != NOERROR) return s;
    SEARCH_MATCH match{};
    if (since) {
      TIMEDATE modified{};
      NSFNoteGetInfo(note.h, _NOTE_MODIFIED, &modified);
      if (TimeDateCompare(&modified, since) <= 0) continue;
    }
    summary.clear();
    if (compute.h) {
      fields.Reset(note.h);
      formula::EvalResult r;
      s = formula::ComputeRun(compute.h, &fields, &r);
      if (s != NOERROR) return s;
      if (!r.matches) continue;
      s = formula::ComputeSummaryBuffer(compute.h, &fields, &summary);
      if (s != NOERROR) return s;
    } else {
      formula::PutWord(&summary, 4);
      formula::PutWord(&summary, 0);
    }
    NSFNoteGetInfo(note.h, _NOTE_OID, &match.OriginatorID);
    NSFNoteGetInfo(note.h, _NOTE_CLASS, &match.NoteClass);
    match.ID = c.id;
    match.SERetFlags = SE_FMATCH;
    match.SummaryLength = WORD(summary.size());
    note.Close();  // the callback may open, change or delete the note itself
    STATUS answer = callback(ctx, &match, summary.data());
    if (answer != NOERROR) return answer;
  }
  if (until) *until = started;
  return NOERROR;
}
