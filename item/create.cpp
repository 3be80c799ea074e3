// Create and copy: attaching an item that is made fresh when missing or overwritten, and
// moving a whole rich-text body between this item and a named item of a note through the
// item copier.
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "item/copier.h"
#include "item/rtitem.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// A connected item that was to be overwritten becomes blank.
WORD FinishCreate(TolvaRTItem* item, WORD answer, int overwrite) {
  if (answer || !item->IsConnected || !overwrite) return answer;
  if (STATUS st = item->CreateBlankRichTextItem()) return item->status = st;
  item->status = item->InitialFontTable();
  return ItemConnectAnswer(item);
}

bool SameNote(const TolvaRTItem* a, const TolvaRTItem* b) {
  return a->hNote == b->hNote && a->hDb == b->hDb;
}

// The other side of a copy: an item of its own on the session. Making it leaves the
// process-wide message switch as the caller had it.
struct TempItem {
  std::unique_ptr<TolvaRTItem> item;
  explicit TempItem(LSXLsiSession* session) {
    WORD suppress = gSuppressMessages;
    item.reset(new (std::nothrow) TolvaRTItem(session));
    gSuppressMessages = suppress;
  }
  bool ok() const { return item && item->state; }
};

// Same database file and note id.
bool IsItemNote(const TolvaRTItem* item, DBHANDLE db, NOTEID id) {
  if (!item->hNote || item->noteId != id) return false;
  char mine[MAXPATH] = "", theirs[MAXPATH] = "";
  return NSFDbPathGet(item->hDb, mine, nullptr) == NOERROR &&
         NSFDbPathGet(db, theirs, nullptr) == NOERROR && std::strcmp(mine, theirs) == 0;
}

// CopyBackend into the note the caller opened, saved and closed afterwards. This item's own
// note is copied into through the handle the item holds, which is saved in its place.
WORD CopyIntoOpenedNote(TolvaRTItem* item, DBHANDLE db, NOTEHANDLE note, const char* fieldName,
                        int overwrite) {
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NOTEHANDLE target = IsItemNote(item, db, id) ? item->hNote : note;
  WORD st = item->CopyBackend(target, fieldName, overwrite);
  if (!st) st = NSFNoteUpdate(target, UPDATE_FORCE);
  CloseNoteAndDatabase(db, note);
  return st;
}

// The checks every CopyItem form makes before it opens anything.
WORD CopyItemArguments(TolvaRTItem* item, const char* filePath, const char* fieldName) {
  if (!filePath || !*filePath || !fieldName || !*fieldName) {
    item->extendedStatus = kExtendedBadText;
    return ERR_FAILURE;
  }
  return 0;
}

}  // namespace

// --- Create --------------------------------------------------------------------------------

WORD TolvaRTItem::Create(const char* server, const char* path, const char* idStr,
                         const char* fieldName, int overwrite) {
  return FinishCreate(this, Connect(server, path, idStr, fieldName, 1, nullptr), overwrite);
}

WORD TolvaRTItem::Create(const char* server, const char* path, NOTEID id, const char* fieldName,
                         int overwrite, const char* properties) {
  return FinishCreate(this, Connect(server, path, id, fieldName, 1, properties), overwrite);
}

WORD TolvaRTItem::Create(const char* server, const char* path, const UNIVERSALNOTEID* unid,
                         const char* fieldName, int overwrite, const char* properties) {
  return FinishCreate(this, Connect(server, path, unid, fieldName, 1, properties), overwrite);
}

WORD TolvaRTItem::CreateBackend(NOTEHANDLE note, const char* fieldName, int overwrite) {
  WORD answer = FinishCreate(this, ConnectBackend(note, fieldName, 1), overwrite);
  if (!answer && IsConnected && !chunk) chunk = DefineChunk(kWholeItemDefinition);
  return answer;
}

// --- Copy ----------------------------------------------------------------------------------

WORD TolvaRTItem::CopyBackend(NOTEHANDLE note, const char* fieldName, int overwrite) {
  if (!note || !fieldName || !*fieldName) return ERR_BAD_ARG;
  bool existed = NSFItemIsPresent(note, fieldName, MAXWORD);
  // An item that stays as it is needs no copy.
  if (existed && !overwrite) return 0;
  TempItem target(session);
  if (!target.ok()) return ERR_FAILURE;
  // The target is made blank only when it is missing: an existing one is replaced by the copy
  // itself, once the copied records are in.
  WORD st = target.item->ConnectBackend(note, fieldName, 1);
  if (!st && !target.item->IsConnected) st = ERR_FAILURE;
  if (!st) st = CopyRichTextItem(this, target.item.get(), SameNote(this, target.item.get()));
  if (st == ERR_UNCHANGED) st = 0;
  if (st) {
    // A target made for the copy does not outlive its failure.
    if (!existed) NSFItemDelete(note, fieldName, MAXWORD);
    return st;
  }
  target.item->Modified = 1;
  if (note == hNote && AutoSave) st = NSFNoteUpdate(note, UPDATE_FORCE);
  return st;
}

WORD TolvaRTItem::CopyFromBackend(NOTEHANDLE note, const char* fieldName) {
  if (!note || !fieldName || !*fieldName) return ERR_BAD_ARG;
  TempItem source(session);
  if (!source.ok()) return ERR_FAILURE;
  source.item->ConnectBackend(note, fieldName, 0);
  if (!source.item->IsConnected) return ERR_FAILURE;
  // This item's old text is replaced by the copy once the copied records are in.
  WORD st = CopyRichTextItem(source.item.get(), this, SameNote(this, source.item.get()));
  return st == ERR_UNCHANGED ? 0 : st;
}

WORD TolvaRTItem::CopyItem(const char* server, const char* path, const char* idStr,
                           const char* fieldName, int overwrite) {
  bool isUnid = false;
  NOTEID id = 0;
  UNIVERSALNOTEID unid{};
  if (!ParseItemIdText(idStr, &isUnid, &id, &unid)) return ERR_ITEM_NOT_FOUND;
  if (isUnid) return CopyItem(server, path, &unid, fieldName, overwrite);
  return CopyItem(server, path, id, fieldName, overwrite);
}

WORD TolvaRTItem::CopyItem(const char* server, const char* path, NOTEID id,
                           const char* fieldName, int overwrite) {
  if (WORD st = CopyItemArguments(this, path, fieldName)) return st;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  WORD st = OpenDatabaseAndDesignNote(session, server, path, id, nullptr, nullptr, nullptr, &db,
                                      &note, 0, AutoDecrypt, decryptKey);
  if (st) return st;
  return CopyIntoOpenedNote(this, db, note, fieldName, overwrite);
}

WORD TolvaRTItem::CopyItem(const char* server, const char* path, const UNIVERSALNOTEID* unid,
                           const char* fieldName, int overwrite) {
  if (!unid) return ERR_BAD_ARG;
  if (WORD st = CopyItemArguments(this, path, fieldName)) return st;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  WORD st = OpenDatabaseAndNoteByUnid(session, server, path, unid, &db, &note, 0, AutoDecrypt,
                                      decryptKey);
  if (st) return st;
  return CopyIntoOpenedNote(this, db, note, fieldName, overwrite);
}
