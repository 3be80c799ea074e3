#include <cstdio>
#include <cstring>
#include <new>

#include "attachments/removal.h"
#include "item/rtitem.h"
#include "platform/design.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/records.h"
#include "records/writer.h"
#include "session/messages.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Shows the text of a platform status in the session's message area.
void ShowStatusText(TolvaRTItem* item, STATUS st) {
  char local[1025];
  char* area = local;
  size_t size = sizeof local;
  if (item->session) {
    area = item->session->messageArea;
    size = sizeof item->session->messageArea < 1025 ? sizeof item->session->messageArea : 1025;
  }
  OSLoadString(0, ERR(st), area, static_cast<WORD>(size));
  ShowUserMessage(area);
}

}  // namespace

STATUS CommitLoadedRecords(TolvaRTItem* item, bool keepOnFailure) {
  RTItemState* s = item->state;
  if (!s || !s->loadedList) return 0;
  RecordList* list = s->loadedList;
  STATUS st = 0;
  const char* name = item->itemName ? item->itemName : "";
  // Records written over an item the note holds as MIME parts would drop the message: the
  // parts as loaded (their text standing in for them, no edit's records) are not written back,
  // and records an edit built without converting the parts first are refused.
  const bool overMime = s->containerType != kContainerMime && item->hNote && item->itemName &&
                        GetItemDataType(item->hNote, item->itemName) == TYPE_MIME_PART;
  if (overMime && list->dataType == TYPE_MIME_PART) {
    s->loadedList = nullptr;
    FreeRecordList(item->session, list);
    return 0;
  }
  if (overMime) {
    st = ERR_STRUCTURE;
    item->extendedStatus = kExtendedNotRichText;
    AddInLogMessageText("Rich text item '%s' is stored as MIME parts: records not written over them", st, name);
  } else if (RecordListIncomplete(list)) {
    // What the load could not read would be lost by writing the list back.
    st = ERR_RECORD_SHORT;
    AddInLogMessageText("Rich text item '%s' was not loaded whole: not written back", st, name);
  } else {
    // The writer replaces the item's values as one change of the note in memory: a failed
    // write leaves the old values in place.
    st = WriteRecordsToItem(list, item);
    if (st) AddInLogMessageText("Rich text item '%s' could not be written back", st, name);
  }
  if (st && keepOnFailure) return st;
  s->loadedList = nullptr;
  FreeRecordList(item->session, list);
  // What a held-back removal took out of the records goes with them now; records dropped
  // unwritten keep their attachments. A deletion that fails leaves an attachment nothing shows,
  // not a failed commit: the records are written.
  if (st) {
    DropHeldAttachments(s);
  } else if (STATUS removed = RemoveHeldAttachments(item)) {
    AddInLogMessageText("Attachments the rich text item '%s' no longer shows were not all removed",
                        removed, name);
  }
  return st;
}

void TolvaRTItem::Commit() {
  if (STATUS st = CommitLoadedRecords(this)) status = st;
}

STATUS SaveItem(TolvaRTItem* item, WORD updateFlags) {
  if (item->state && item->state->loadedList && item->CacheRecords == 1) {
    // A failed write is answered before anything is saved, and the cached changes stay with
    // the item: the caller may retry, or drop them (Commit, CleanupTraces) knowingly.
    if (STATUS st = CommitLoadedRecords(item, true)) return item->status = st;
  }
  if (!item->hNote) return ERR_NO_INPUT;
  bool design = item->state && item->state->designBody;
  if (design) {
    DesignPrepareNote(item->hNote);
    STATUS st = DesignPrepareUpdate(item->hDb, item->hNote, 0);
    if (st) ShowStatusText(item, st);
  }
  STATUS st = NSFNoteUpdate(item->hNote, updateFlags);
  if (st) {
    // A conflict is the unforced caller's to resolve (reload, apply again): no message.
    if (st != ERR_CONFLICT) ShowStatusText(item, st);
    return st;
  }
  NOTEID id = 0;
  if (NSFNoteGetInfo(item->hNote, _NOTE_ID, &id) == NOERROR) item->noteId = id;
  if (design && gItemHooks.refreshDesignCollection) gItemHooks.refreshDesignCollection(item->hDb);
  return 0;
}

WORD TolvaRTItem::Save() { return SaveItem(this, UPDATE_FORCE); }

WORD TolvaRTItem::Save(int fixupMode) {
  // The mode is process-wide: it holds for this save only, and every later change of any
  // item meets the structure rules as before.
  const DWORD saved = FixupMode;
  FixupMode = static_cast<DWORD>(fixupMode);
  const WORD st = Save();
  FixupMode = saved;
  return st;
}

// --- Stored and host record layouts ----------------------------------------------------------

unsigned short TolvaRTItem::NonCanonicalLength(unsigned short signature, unsigned short length) {
  return RecordHostLength(signature, length);
}

unsigned short TolvaRTItem::CanonicalLength(unsigned short signature, unsigned short length) {
  return RecordStoredLength(signature, length);
}

namespace {

using Converter = BYTE* (*)(LSXLsiSession*, LayoutScratch*, const BYTE*, WORD, DWORD*);

char* ConvertThroughScratch(TolvaRTItem* item, Converter convert, char* record,
                            unsigned short signature, unsigned long* length) {
  if (!length || !item->state) return nullptr;
  LayoutScratch scratch = ItemLayoutScratch(item->state);
  DWORD n = static_cast<DWORD>(*length & 0xFFFF);
  BYTE* out =
      convert(item->session, &scratch, reinterpret_cast<const BYTE*>(record), signature, &n);
  KeepItemLayoutScratch(item->state, scratch);
  if (!out) return nullptr;
  *length = n;
  return reinterpret_cast<char*>(out);
}

}  // namespace

char* TolvaRTItem::ConvertToCanonicalData(char* record, unsigned short signature,
                                          unsigned long* length) {
  return ConvertThroughScratch(this, ConvertRecordToStored, record, signature, length);
}

char* TolvaRTItem::ConvertFromCanonicalData(char* record, unsigned short signature,
                                            unsigned long* length) {
  return ConvertThroughScratch(this, ConvertRecordToHost, record, signature, length);
}

// --- MIME ------------------------------------------------------------------------------------

bool IsMimeItem(NOTEHANDLE note, const char* name) {
  return note && name && GetItemDataType(note, name) == TYPE_MIME_PART;
}

STATUS ConvertMimeBeforeEdit(TolvaRTItem* item, TolvaRTChunk* inUse) {
  if (!item || !item->state || item->state->containerType == kContainerMime) return 0;
  if (!IsMimeItem(item->hNote, item->itemName)) return 0;
  // The conversion makes the item's whole-item chunk anew; the one in use stays.
  TolvaRTChunk* whole = item->chunk;
  const bool keep = whole && whole == inUse;
  if (keep) item->chunk = nullptr;
  STATUS st = item->ConvertFromMIMEBackend(item->hNote, item->itemName, "", 0, "", 0);
  if (keep) {
    delete item->chunk;
    item->chunk = whole;
  }
  if (!st && GetItemDataType(item->hNote, item->itemName) != TYPE_COMPOSITE) st = ERR_FAILURE;
  if (st) {
    item->extendedStatus = kExtendedNotRichText;
    AddInLogMessageText("MIME item '%s' did not convert into rich text: the edit was not made", st,
                        item->itemName);
  }
  return st;
}

STATUS TolvaRTItem::ConvertFromMIMEBackend(NOTEHANDLE note, const char* name, const char* text1,
                                           WORD number1, const char* text2, WORD number2) {
  if (!gItemHooks.convertFromMime) return ERR_NOT_SUPPORTED;
  return gItemHooks.convertFromMime(this, note, name, text1, number1, text2, number2);
}

STATUS TolvaRTItem::ConvertFromHTMLBackend(NOTEHANDLE note, const char* fieldName,
                                           const char* options, WORD optionsLength,
                                           const char* prefix, WORD prefixLength) {
  (void)note;  // the item's own note is the one converted
  if (!gItemHooks.convertFromHtml) return ERR_NOT_SUPPORTED;
  return gItemHooks.convertFromHtml(this, fieldName, options, optionsLength, prefix, prefixLength);
}

STATUS TolvaRTItem::ConvertCIDToDisk(const char* basePath, int* converted) {
  if (converted) *converted = 0;
  if (!gItemHooks.convertCidToDisk) return ERR_NOT_SUPPORTED;
  return gItemHooks.convertCidToDisk(this, basePath, converted);
}

STATUS TolvaRTItem::ConvertFromHTML(const char*, const char*, DWORD, const char*, const char*, WORD) {
  return 0;
}

const char* TolvaRTItem::AddFileImageToMime(const char*) { return "/icons/fileatt.gif"; }

STATUS TolvaRTItem::RemoveFileImageFromMime(const char*) { return 0; }

MimeSourceCopy::~MimeSourceCopy() {
  delete item_;
  if (copy_) NSFNoteClose(copy_);
}

STATUS MimeSourceCopy::Open(LSXLsiSession* session, NOTEHANDLE note, const char* name) {
  if (!IsMimeItem(note, name)) return 0;
  NOTEHANDLE copy = 0;
  if (STATUS st = NSFNoteCopy(note, &copy)) return st;
  // Making an item resets the caller's message switch: the caller's stays.
  const WORD suppress = gSuppressMessages;
  auto* item = new (std::nothrow) TolvaRTItem(session);
  gSuppressMessages = suppress;
  STATUS st = item && item->state ? item->ConnectMimeBackend(copy, name, 0, nullptr) : ERR_MEMORY;
  if (!st) st = item->ConvertFromMIMEBackend(copy, name, "", 0, "", 0);
  if (!st && (!item->IsConnected || GetItemDataType(copy, name) != TYPE_COMPOSITE)) st = ERR_FAILURE;
  if (st) {
    delete item;
    NSFNoteClose(copy);
    return st;
  }
  copy_ = copy;
  item_ = item;
  return 0;
}
