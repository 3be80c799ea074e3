/*
 * Finds design notes by title, class and flags, and keeps the member lists of folders. Both halves
 * rest on WalkDesign, which turns joined note and item rows into one DesignRow per note and hands
 * it to a visitor: the look-ups test titles and flags there, and FolderFile uses it to prove that
 * an id is a folder. Membership changes then go through ChangeMembers, which wraps the row changes
 * and the folder note's new change number in one transaction. The public functions take the store
 * mutex before resolving a handle and hold it to the end, because the helpers work on bare DbFile
 * pointers taken from those handles.
 */
#include "platform/design.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"

namespace store = platform::store;
using store::DbFile;
using store::Stmt;

namespace {

// Strips blanks only; tabs and other white space count as part of the name.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits at "|" and drops empty pieces: "Main | (All)||x" gives "Main", "(All)" and "x". The views
// point into the text behind `s`, which must outlive the result.
std::vector<std::string_view> Aliases(std::string_view s) {
  std::vector<std::string_view> r;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    // The last piece has no bar after it, so npos takes the rest of the text.
    std::string_view a = Trim(s.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!a.empty()) r.push_back(a);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return r;
}

// What one note contributes to a match, gathered from several result rows. An id of 0 means that
// no note has been read yet.
struct DesignRow {
  NOTEID id = 0;
  // Set at the first item of each name, even when it yields no text, so a later item of the same
  // name cannot replace it.
  bool haveTitle = false, haveFlags = false;
  std::vector<std::string> titles;
  std::string flags;
};

// Walks the undeleted notes of the classes with their $TITLE and $Flags, in note-id order;
// `visit` answers true to stop.
template <class F>
STATUS WalkDesign(DbFile& f, WORD noteClass, F visit) {
  int rc;
  // A class matching the mask is at least the mask's lowest bit: that bound lets the class
  // index skip the documents, so a look-up costs the design notes, not the whole database.
  Stmt s = f.Prepare("SELECT n.note_id, i.name, i.value FROM notes n LEFT JOIN items i "
                     "ON i.note_id = n.note_id AND (i.name = ?2 COLLATE NOCASE OR i.name = ?3 COLLATE NOCASE) "
                     "WHERE n.note_id IN (SELECT note_id FROM notes WHERE class >= ?4 AND (class & ?1) != 0 "
                     "AND deleted = 0) ORDER BY n.note_id, i.seq",
                     &rc);
  if (!s) return store::StatusFromSqlite(rc);
  // Bits outside NOTE_CLASS_ALL play no part in the search.
  const int mask = noteClass & NOTE_CLASS_ALL;
  s.BindInt(1, mask);
  // x & -x keeps the lowest set bit: a mask of 12 (8 + 4) gives 4, and classes 4 and 8 both pass
  // the bound.
  s.BindInt(4, mask & -mask);
  s.BindText(2, "$TITLE");
  s.BindText(3, "$Flags");
  DesignRow row;
  // Hands over the finished note and starts an empty one, so no title or flag carries over to the
  // next. The id test keeps the very first row, when nothing is gathered yet, from reaching
  // `visit`.
  auto flush = [&]() -> bool {
    bool stop = row.id && visit(row);
    row = DesignRow();
    return stop;
  };
  while ((rc = s.Step()) == SQLITE_ROW) {
    NOTEID id = NOTEID(s.Int(0));
    // A changed id means the previous note is complete; this works only because the rows are
    // ordered by note id.
    if (id != row.id && flush()) return NOERROR;
    row.id = id;
    // The LEFT JOIN gives a note with neither item a single row with a null name. It still counts
    // as a note, with no titles and empty flags.
    if (sqlite3_column_type(s.get(), 1) == SQLITE_NULL) continue;
    std::string_view name = s.Blob(1);
    if (store::NameEquals(name, "$TITLE") && !row.haveTitle) {
      row.haveTitle = true;
      row.titles = store::TextEntries(s.Blob(2));
    } else if (store::NameEquals(name, "$Flags") && !row.haveFlags) {
      row.haveFlags = true;
      std::vector<std::string> e = store::TextEntries(s.Blob(2));
      // Only the first entry of a $Flags list is used.
      if (!e.empty()) row.flags = e[0];
    }
  }
  if (rc != SQLITE_DONE) return store::StatusFromSqlite(rc);
  // No row follows the last note to trigger its hand-over, so it happens here.
  flush();
  return NOERROR;
}

// Both sides may hold several names, and one common name is enough: "A|B" matches "b | C". A name
// of blanks or bars alone has no pieces and matches nothing.
bool TitleMatches(const std::vector<std::string>& titles, std::string_view name) {
  std::vector<std::string_view> wanted = Aliases(name);
  for (const std::string& t : titles)
    for (std::string_view alias : Aliases(t))
      for (std::string_view w : wanted)
        if (store::TextEqualsNoCase(alias, w)) return true;
  return false;
}

}  // namespace

// Sorts the pattern's letters into three groups, then tests each group that has letters. With
// "(+AB-C*D" the flags "AD" match, "ACD" fails on C and "A" fails for want of D. Letters are
// compared with regard to case, and null flags count as empty.
BOOL DesignFlagsMatch(const char* flags, const char* pattern) {
  if (!pattern) return TRUE;
  const char* p = pattern;
  if (*p == '(') ++p;
  if (!*p || std::strcmp(p, "*") == 0) return TRUE;
  std::string have = flags ? flags : "";
  std::string any, none, all;
  std::string* group = nullptr;
  // A mark may come back later in the pattern; its letters join the same group, so "+A-B+C" wants
  // A or C.
  for (; *p; ++p) {
    switch (*p) {
      case '+': group = &any; break;
      case '-': group = &none; break;
      case '*': group = &all; break;
      default:
        if (group) *group += *p;  // letters before any group mark say nothing
    }
  }
  auto present = [&](char c) { return have.find(c) != std::string::npos; };
  if (!any.empty()) {
    bool one = false;
    for (char c : any) one = one || present(c);
    if (!one) return FALSE;
  }
  for (char c : none)
    if (present(c)) return FALSE;
  for (char c : all)
    if (!present(c)) return FALSE;
  return TRUE;
}

BOOL DesignTitleMatch(const char* title, WORD titleLen, const char* name) {
  if (!title || !name) return FALSE;
  // Lengths 0 and MAXWORD both mean a terminated title; any other length is taken as a byte count.
  std::string t(title, titleLen == MAXWORD || titleLen == 0 ? std::strlen(title) : titleLen);
  return TitleMatches({t}, name) ? TRUE : FALSE;
}

STATUS NIFFindDesignNoteExt(DBHANDLE db, const char* name, WORD noteClass, const char* pattern,
                            NOTEID* id, DWORD) {
  std::lock_guard lock(store::Mutex());
  if (!id) return ERR_BAD_ARG;
  *id = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  // Tested after the handle, so a bad handle is reported even when the name is empty.
  if (!name || !*name || (noteClass & NOTE_CLASS_ALL) == 0) return ERR_NOT_FOUND;
  NOTEID found = 0;
  STATUS s = WalkDesign(*h->file, noteClass, [&](const DesignRow& row) {
    // A note with the right title but the wrong flags does not end the walk: a higher note id with
    // the same title may still fit the pattern.
    if (!TitleMatches(row.titles, name)) return false;
    if (!DesignFlagsMatch(row.flags.c_str(), pattern)) return false;
    found = row.id;
    return true;
  });
  if (s) return s;
  if (!found) return ERR_NOT_FOUND;
  *id = found;
  return NOERROR;
}

STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* id) {
  return NIFFindDesignNoteExt(db, name, noteClass, nullptr, id, 0);
}

STATUS DesignPrepareNote(NOTEHANDLE note) {
  std::lock_guard lock(store::Mutex());
  // Only the handle is checked; the note is left as it is.
  return store::ResolveNote(note) ? NOERROR : ERR_HANDLE;
}

STATUS DesignPrepareUpdate(DBHANDLE db, NOTEHANDLE note, DWORD) {
  std::lock_guard lock(store::Mutex());
  if (!store::ResolveDb(db) || !store::ResolveNote(note)) return ERR_HANDLE;
  return NOERROR;
}

// ---- Folders ----

namespace {

// The database holding the folder, checked to be a folder.
STATUS FolderFile(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DbFile** folder, DbFile** data) {
  store::DbHandle* hd = store::ResolveDb(db);
  if (!hd) return ERR_HANDLE;
  store::DbHandle* hf = folderDb ? store::ResolveDb(folderDb) : hd;
  if (!hf) return ERR_HANDLE;
  DbFile& f = *hf->file;
  bool isFolder = false;
  STATUS s = WalkDesign(f, NOTE_CLASS_VIEW, [&](const DesignRow& row) {
    // Ids are unique, so the walk ends at the wanted note whether or not it turns out to be a
    // folder.
    if (row.id != folderId) return false;
    isFolder = row.flags.find('F') != std::string::npos;
    return true;
  });
  if (s) return s;
  if (!isFolder) return ERR_NOT_FOUND;
  *folder = &f;
  *data = hd->file.get();
  return NOERROR;
}

bool IsDocument(DbFile& f, NOTEID id) {
  Stmt s = f.Prepare("SELECT class FROM notes WHERE note_id = ?1 AND deleted = 0");
  if (!s) return false;
  s.BindInt(1, id);
  return s.Step() == SQLITE_ROW && (s.Int(0) & NOTE_CLASS_DOCUMENT);
}

// Runs `change(id)` for every id of the table.
template <class F>
STATUS ForEachId(DHANDLE table, F change) {
  // IDEnumerate takes a plain function and a context pointer, so the callable, which may capture,
  // travels through this struct. It lives on the stack and serves only during the call.
  struct Ctx {
    F* change;
  } ctx{&change};
  return IDEnumerate(table, [](void* c, NOTEID id) -> STATUS {
    return (*static_cast<Ctx*>(c)->change)(id);
  }, &ctx);
}

// Runs `work()` inside one transaction on the folder's database and marks the folder note
// changed in the same transaction, so a failure anywhere leaves the members as they were.
template <class F>
STATUS ChangeMembers(DbFile& folder, NOTEID folderId, F work) {
  store::Transaction tx(folder);
  if (STATUS s = tx.Begin()) return s;
  // An early return here or below skips the Commit, which is what undoes the work done so far.
  if (STATUS s = work()) return s;
  int64_t counter = 0;
  // The number is drawn even when no member row changed, for example for an empty table, so the
  // folder counts as changed after any successful call.
  if (STATUS s = store::BumpChangeCounter(folder, &counter)) return s;
  int rc;
  Stmt u = folder.Prepare("UPDATE notes SET change = ?2 WHERE note_id = ?1", &rc);
  if (!u) return store::StatusFromSqlite(rc);
  u.BindInt(1, folderId);
  u.BindInt(2, counter);
  if ((rc = u.Step()) != SQLITE_DONE) return store::StatusFromSqlite(rc);
  // Runs before the commit so that a failing hook also takes back the member rows and the new
  // change number.
  if (STATUS s = store::RunChangeHooks(folder, folderId, false, counter)) return s;
  return tx.Commit();
}

// One statement on (folder id, note id); `id` 0 binds the folder id alone.
STATUS RunMemberStatement(DbFile& folder, const char* sql, NOTEID folderId, NOTEID id) {
  int rc;
  Stmt s = folder.Prepare(sql, &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, folderId);
  // Leaving ?2 unbound makes it null in SQLite, so a DELETE comparing note_id with it matches no
  // row.
  if (id) s.BindInt(2, id);
  rc = s.Step();
  return rc == SQLITE_DONE ? NOERROR : store::StatusFromSqlite(rc);
}

}  // namespace

STATUS FolderDocAdd(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DHANDLE table, DWORD) {
  std::lock_guard lock(store::Mutex());
  DbFile *folder = nullptr, *data = nullptr;
  if (STATUS s = FolderFile(db, folderDb, folderId, &folder, &data)) return s;
  if (!table) return ERR_BAD_ARG;
  return ChangeMembers(*folder, folderId, [&] {
    return ForEachId(table, [&](NOTEID id) -> STATUS {
      // Ids are looked up in the data database, while the rows go to the folder's, which may be
      // another file.
      if (!IsDocument(*data, id)) return NOERROR;
      return RunMemberStatement(
          *folder, "INSERT OR IGNORE INTO folder_members(folder_id, note_id) VALUES (?1, ?2)",
          folderId, id);
    });
  });
}

STATUS FolderDocRemove(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DHANDLE table, DWORD) {
  std::lock_guard lock(store::Mutex());
  DbFile *folder = nullptr, *data = nullptr;
  if (STATUS s = FolderFile(db, folderDb, folderId, &folder, &data)) return s;
  if (!table) return ERR_BAD_ARG;
  return ChangeMembers(*folder, folderId, [&] {
    // Unlike adding, this does not ask whether the id is a stored document, so a member whose note
    // has since been deleted can still be taken out.
    return ForEachId(table, [&](NOTEID id) -> STATUS {
      return RunMemberStatement(
          *folder, "DELETE FROM folder_members WHERE folder_id = ?1 AND note_id = ?2", folderId,
          id);
    });
  });
}

STATUS FolderDocRemoveAll(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DWORD) {
  std::lock_guard lock(store::Mutex());
  DbFile *folder = nullptr, *data = nullptr;
  if (STATUS s = FolderFile(db, folderDb, folderId, &folder, &data)) return s;
  return ChangeMembers(*folder, folderId, [&] {
    return RunMemberStatement(*folder, "DELETE FROM folder_members WHERE folder_id = ?1",
                              folderId, 0);
  });
}

STATUS FolderDocCount(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DWORD, DWORD* count) {
  std::lock_guard lock(store::Mutex());
  if (!count) return ERR_BAD_ARG;
  *count = 0;
  DbFile *folder = nullptr, *data = nullptr;
  if (STATUS s = FolderFile(db, folderDb, folderId, &folder, &data)) return s;
  int rc;
  Stmt s = folder->Prepare("SELECT count(*) FROM folder_members WHERE folder_id = ?1", &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, folderId);
  rc = s.Step();
  // count(*) gives one row even for an empty folder, so anything else is an error.
  if (rc != SQLITE_ROW) return store::StatusFromSqlite(rc);
  *count = DWORD(s.Int(0));
  return NOERROR;
}

STATUS FolderDocGetIDTable(DBHANDLE db, DBHANDLE folderDb, NOTEID folderId, DHANDLE* table) {
  std::lock_guard lock(store::Mutex());
  if (!table) return ERR_BAD_ARG;
  *table = 0;
  DbFile *folder = nullptr, *data = nullptr;
  if (STATUS s = FolderFile(db, folderDb, folderId, &folder, &data)) return s;
  int rc;
  Stmt s = folder->Prepare("SELECT note_id FROM folder_members WHERE folder_id = ?1 ORDER BY note_id", &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, folderId);
  // Kept local until it is complete: a failure below destroys it and the caller's output stays 0,
  // so there is never a partial table to free.
  DHANDLE t = 0;
  if (STATUS st = IDCreateTable(4, &t)) return st;
  while ((rc = s.Step()) == SQLITE_ROW) {
    if (STATUS st = IDInsert(t, NOTEID(s.Int(0)), nullptr)) {
      IDDestroyTable(t);
      return st;
    }
  }
  if (rc != SQLITE_DONE) {
    IDDestroyTable(t);
    return store::StatusFromSqlite(rc);
  }
  *table = t;
  return NOERROR;
}
