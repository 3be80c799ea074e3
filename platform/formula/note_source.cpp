#include "platform/formula/note_source.h"

#include "platform/database.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"

namespace formula {

namespace {

// The value of a value block: type and the bytes after the type word.
bool ReadValue(BLOCKID value, DWORD len, ItemData* out) {
  const BYTE* p = static_cast<const BYTE*>(OSLockBlockAddress(value));
  if (!p || len < 2) return false;
  out->type = WORD(p[0] | (p[1] << 8));
  out->value.assign(reinterpret_cast<const char*>(p + 2), len - 2);
  OSUnlockBlock(value);
  return true;
}

WORD NameLength(std::string_view name) { return WORD(std::min<size_t>(name.size(), 0xFFFE)); }

}  // namespace

void NoteFieldSource::Reset(NOTEHANDLE note) {
  note_ = note;
  DBHANDLE db = 0;
  if (NSFNoteGetInfo(note, _NOTE_DB, &db) != NOERROR || db != db_) haveDb_ = false;
}

bool NoteFieldSource::GetItem(std::string_view name, ItemData* out) {
  if (name.empty()) return false;
  WORD type = 0;
  BLOCKID value{};
  DWORD len = 0;
  std::string n(name);
  if (NSFItemInfo(note_, n.c_str(), NameLength(name), nullptr, &type, &value, &len) != NOERROR)
    return false;
  return ReadValue(value, len, out);
}

void NoteFieldSource::GetItems(std::string_view name, std::vector<ItemData>* out) {
  out->clear();
  if (name.empty()) return;
  std::string n(name);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD len = 0;
  STATUS s = NSFItemInfo(note_, n.c_str(), NameLength(name), &item, &type, &value, &len);
  while (s == NOERROR) {
    ItemData d;
    if (ReadValue(value, len, &d)) out->push_back(std::move(d));
    BLOCKID prev = item;
    s = NSFItemInfoNext(note_, prev, n.c_str(), NameLength(name), &item, &type, &value, &len);
  }
}

STATUS NoteFieldSource::SetItem(std::string_view name, WORD type, std::string_view value) {
  if (name.empty() || name.size() > 0xFFFE) return ERR_BAD_ARG;
  std::string n(name);
  STATUS s = NSFItemDelete(note_, n.c_str(), NameLength(name));
  if (s != NOERROR && s != ERR_ITEM_NOT_FOUND) return s;
  return NSFItemAppend(note_, ITEM_SUMMARY, n.c_str(), NameLength(name), type, value.data(),
                       DWORD(value.size()));
}

NoteProperties NoteFieldSource::Properties() {
  NoteProperties p;
  NSFNoteGetInfo(note_, _NOTE_ID, &p.noteId);
  NSFNoteGetInfo(note_, _NOTE_OID, &p.oid);
  NSFNoteGetInfo(note_, _NOTE_CLASS, &p.noteClass);
  NSFNoteGetInfo(note_, _NOTE_MODIFIED, &p.modified);
  p.isNew = p.noteId == 0;
  DBHANDLE db = 0;
  if (!haveDb_ && NSFNoteGetInfo(note_, _NOTE_DB, &db) == NOERROR && db) {
    char canonical[MAXPATH] = {};
    server_.clear();
    path_.clear();
    title_.clear();
    if (NSFDbPathGet(db, canonical, nullptr) == NOERROR) {
      char server[MAXPATH_NET] = {}, file[MAXPATH] = {};
      if (OSPathNetParse(canonical, nullptr, server, file) == NOERROR) {
        server_ = server;
        path_ = file;
      } else {
        path_ = canonical;
      }
    }
    char info[NSF_INFO_SIZE] = {}, title[NSF_INFO_SIZE] = {};
    if (NSFDbInfoGet(db, info) == NOERROR) {
      NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
      title_ = title;
    }
    db_ = db;
    haveDb_ = true;
  }
  p.dbServer = server_;
  p.dbPath = path_;
  p.dbTitle = title_;
  return p;
}

DBHANDLE NoteFieldSource::Database() {
  DBHANDLE db = 0;
  if (NSFNoteGetInfo(note_, _NOTE_DB, &db) != NOERROR) return 0;
  return db;
}

STATUS OpenNoteFieldSource(NOTEHANDLE note, std::unique_ptr<FieldSource>* out) {
  NOTEID id = 0;
  if (NSFNoteGetInfo(note, _NOTE_ID, &id) != NOERROR) return ERR_HANDLE;
  *out = std::make_unique<NoteFieldSource>(note);
  return NOERROR;
}

}  // namespace formula
