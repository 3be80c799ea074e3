#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "item/append.h"
#include "item/rtitem.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr char kImageDataItem[] = "$ImageData";
constexpr WORD kMimeConversionFailed = 14409;
// Text of a non-rich-text item taken into the new rich-text item.
constexpr WORD kConvertedTextMax = 64830;

// Replaces an owned text field with a copy of `text` when it is 1 to 256 characters;
// otherwise leaves it null and answers false.
bool StoreText(char*& field, const char* text) {
  FreeItemText(field);
  if (!text) return false;
  size_t n = strnlen(text, kItemTextMax + 1);
  if (n < 1 || n > kItemTextMax) return false;
  field = CopyItemText(text, n);
  return field != nullptr;
}

// The server text: a copy when 1 to 256 characters, else an empty text.
void StoreServer(char*& field, const char* text) {
  if (!StoreText(field, text)) field = CopyItemText("");
}

// Database path of an open database into the item (when it has one).
void StoreDatabasePath(TolvaRTItem* item) {
  FreeItemText(item->filePath);
  char path[MAXPATH] = "";
  if (item->hDb && NSFDbPathGet(item->hDb, path, nullptr) == NOERROR && path[0])
    item->filePath = CopyItemText(path);
}

// Lets go of what the item's previous connection held: its record lists and parsed state,
// its texts, and the note and database it opened itself (items that borrowed that note are
// disconnected first). A note handle equal to `keepNote`, and with `keepDatabase` the
// database, stay as they are. Chunks stay with the item.
void ReleasePreviousConnection(TolvaRTItem* item, NOTEHANDLE keepNote, bool keepDatabase) {
  item->IsConnected = 0;
  item->status = 0;
  item->extendedStatus = 0;
  if (item->state) {
    ReleaseItemStateContents(item);
    item->state->containerType = kContainerRichText;
    item->state->designBody = 0;
    item->state->imageData = 0;
  }
  bool owns = item->state && !item->state->borrowed;
  if (item->hNote && item->hNote != keepNote) {
    if (owns) {
      DisconnectBorrowers(item);
      NSFNoteClose(item->hNote);
    }
    item->hNote = 0;
    item->noteId = 0;
  }
  if (item->hDb && !keepDatabase && !(keepNote && item->hNote == keepNote)) {
    if (owns) NSFDbClose(item->hDb);
    item->hDb = 0;
  }
  if (item->state && !item->hNote && !item->hDb) item->state->borrowed = 0;
}

// Connect set-up shared by the Connect forms: server, path and item name.
void ConnectSetup(TolvaRTItem* item, const char* server, const char* path, const char* name) {
  StoreServer(item->serverName, server);
  if (!StoreText(item->filePath, path)) item->extendedStatus = kExtendedBadText;
  if (!StoreText(item->itemName, name)) item->extendedStatus = kExtendedBadText;
  if (item->state) item->state->containerType = kContainerRichText;
  item->hNote = 0;
}

// Design body and image-data flags from the item name.
void ClassifyName(TolvaRTItem* item, const char* name) {
  if (!item->state) return;
  item->state->imageData = 0;
  item->state->designBody = (name && strncasecmp(name, "$Body", 5) == 0) ? 1 : 0;
  if (name && strcasecmp(name, kImageDataItem) == 0) {
    item->state->designBody = 1;
    item->state->imageData = 1;
  }
}

void ReportNotRichText(TolvaRTItem* item, const char* format, WORD type, bool withUnid) {
  char local[kSessionTextSlotSize];
  char* text = item->session ? item->session->messageArea : local;
  if (withUnid) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(item->hNote, _NOTE_OID, &oid);
    std::snprintf(text, kSessionTextSlotSize, format, long(type), unsigned(oid.File.Innards[1]),
                  unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                  unsigned(oid.Note.Innards[0]));
  } else {
    std::snprintf(text, kSessionTextSlotSize, format, long(type));
  }
  ShowUserMessage(text);
  AddInLogMessageText("%s", NOERROR, text);
}

WORD TypeOf(NOTEHANDLE note, const char* name, bool* present) {
  WORD type = 0;
  *present = NSFItemInfo(note, name, MAXWORD, nullptr, &type, nullptr, nullptr) == NOERROR;
  return type;
}

// The NoteID of the item's note, from the note's header.
void ReadNoteId(TolvaRTItem* item) {
  NOTEID id = 0;
  NSFNoteGetInfo(item->hNote, _NOTE_ID, &id);
  item->noteId = id;
}

// Gives the item its whole-item chunk, attached and holding "Everything".
void EnsureWholeItemChunk(TolvaRTItem* item) {
  if (!item->chunk) item->chunk = item->DefineChunk(kWholeItemDefinition);
  TolvaRTChunk* c = item->chunk;
  if (!c) return;
  c->item = item;
  if (!c->DefineChunk(nullptr, kWholeItemDefinition)) c->item = nullptr;
}

// Attaches the item to its named item of its note: when the note has it, or `create` is set
// and the blank rich-text item can be made, the item is connected and its status word is the
// face table's answer; a connected item gets its whole-item chunk (the element builders and
// the chunk methods on the item read its slots). A blank item that was asked for and could not
// be made is answered (the item stays unconnected); 0 otherwise.
STATUS AttachNamedItem(TolvaRTItem* item, bool create) {
  item->IsConnected = 0;
  if (!NSFItemIsPresent(item->hNote, item->itemName, MAXWORD)) {
    if (!create) return 0;
    if (STATUS st = item->CreateBlankRichTextItem()) return st;
  }
  item->IsConnected = 1;
  item->status = item->InitialFontTable();
  if (!item->status) EnsureWholeItemChunk(item);
  return 0;
}

// The design item name of a design-element connector and what follows from it: the design
// body flag (set whatever the name), the image-data flag and the container type. False, with
// the secondary code 20012, for an empty or over-long name.
bool SetDesignItem(TolvaRTItem* item, const char* designItem) {
  if (item->state) item->state->designBody = 1;
  if (!designItem || !*designItem || !StoreText(item->itemName, designItem)) {
    item->extendedStatus = kExtendedBadText;
    return false;
  }
  if (item->state) {
    item->state->imageData = strcasecmp(designItem, kImageDataItem) == 0 ? 1 : 0;
    item->state->containerType = kContainerRichText;
  }
  return true;
}

// Reads note id and database of a note the caller holds into the item.
void TakeNote(TolvaRTItem* item, NOTEHANDLE note) {
  item->hNote = note;
  DBHANDLE db = 0;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  item->hDb = db;
  ReadNoteId(item);
  FreeItemText(item->serverName);
  item->serverName = CopyItemText("");
  StoreDatabasePath(item);
}

// Parses an identifier text: a NoteID (up to 16 characters, or 18 beginning with "N"; a
// leading "N" skips two characters) or a 32-character UNID. False for any other length.
bool ParseIdString(const char* idStr, bool* isUnid, NOTEID* noteId, UNIVERSALNOTEID* unid) {
  size_t n = idStr ? std::strlen(idStr) : 0;
  auto hex = [](const char* p, size_t len) -> DWORD {
    char part[17] = {};
    std::memcpy(part, p, len < 16 ? len : 16);
    return static_cast<DWORD>(std::strtoul(part, nullptr, 16));
  };
  if (n <= 16 || (n == 18 && idStr[0] == 'N')) {
    const char* p = idStr ? idStr : "";
    size_t len = n;
    if (n >= 2 && p[0] == 'N') {
      p += 2;
      len -= 2;
    } else if (n == 1 && p[0] == 'N') {
      len = 0;
    }
    *isUnid = false;
    *noteId = hex(p, len);
    return true;
  }
  if (n == 32) {
    *isUnid = true;
    unid->File.Innards[1] = hex(idStr, 8);
    unid->File.Innards[0] = hex(idStr + 8, 8);
    unid->Note.Innards[1] = hex(idStr + 16, 8);
    unid->Note.Innards[0] = hex(idStr + 24, 8);
    return true;
  }
  return false;
}


}  // namespace

bool ParseItemIdText(const char* idStr, bool* isUnid, NOTEID* noteId, UNIVERSALNOTEID* unid) {
  return ParseIdString(idStr, isUnid, noteId, unid);
}

// --- By server, path and identifier ---------------------------------------------------------

WORD TolvaRTItem::Connect(const char* server, const char* path, const char* idStr,
                          const char* fieldName, int createFlag, const char* properties) {
  bool isUnid = false;
  NOTEID id = 0;
  UNIVERSALNOTEID unid{};
  if (!ParseIdString(idStr, &isUnid, &id, &unid)) return ERR_ITEM_NOT_FOUND;
  if (isUnid) return Connect(server, path, &unid, fieldName, createFlag, properties);
  return Connect(server, path, id, fieldName, createFlag, properties);
}

WORD TolvaRTItem::Connect(const char* server, const char* path, NOTEID id, const char* fieldName,
                          int createFlag, const char* properties) {
  (void)properties;
  ReleasePreviousConnection(this, 0, false);
  ConnectSetup(this, server, path, fieldName);
  noteId = id;
  if (state) state->borrowed = 0;
  status = OpenDatabaseAndDesignNote(session, serverName, filePath, id, nullptr, nullptr, nullptr,
                                     &hDb, &hNote, 0, AutoDecrypt, decryptKey);
  IsConnected = 0;
  if (!itemName) {
    if (hNote) NSFNoteClose(hNote);
    hNote = 0;
    return status ? status : ERR_FAILURE;
  }
  if (status == 0) {
    if (STATUS st = AttachNamedItem(this, createFlag != 0)) status = st;
  }
  return ItemConnectAnswer(this);
}

WORD TolvaRTItem::Connect(const char* server, const char* path, const UNIVERSALNOTEID* unid,
                          const char* fieldName, int createFlag, const char* properties) {
  (void)properties;
  if (!unid) {
    FreeItemText(serverName);
    FreeItemText(filePath);
    FreeItemText(itemName);
    return ERR_BAD_ARG;
  }
  ReleasePreviousConnection(this, 0, false);
  ConnectSetup(this, server, path, fieldName);
  if (state) state->borrowed = 0;
  status = OpenDatabaseAndNoteByUnid(session, serverName, filePath, unid, &hDb, &hNote, 0,
                                     AutoDecrypt, decryptKey);
  IsConnected = 0;
  if (status == 0) {
    ReadNoteId(this);
    if (itemName) {
      if (STATUS st = AttachNamedItem(this, createFlag != 0)) status = st;
    }
  }
  return ItemConnectAnswer(this);
}

// --- By a note the caller holds -------------------------------------------------------------

WORD TolvaRTItem::ConnectBackend(NOTEHANDLE note, const char* fieldName, int createFlag) {
  // Attaching again to the note the item already holds keeps whatever ownership it had.
  DWORD borrowed = (hNote == note && state) ? state->borrowed : 1;
  ReleasePreviousConnection(this, note, false);
  TakeNote(this, note);
  if (!StoreText(itemName, fieldName)) extendedStatus = kExtendedBadText;
  if (state) {
    state->containerType = kContainerRichText;
    state->borrowed = borrowed;
  }
  IsConnected = 0;
  if (itemName) {
    bool present = false;
    WORD type = TypeOf(hNote, itemName, &present);
    if (present) {
      if (type == TYPE_COMPOSITE) {
        IsConnected = 1;
      } else if (type == TYPE_MIME_PART) {
        STATUS st = ConvertFromMIMEBackend(hNote, itemName, "", 0, "", 0);
        if (st == kMimeConversionFailed) return status = kMimeConversionFailed;
        bool still = false;
        if (TypeOf(hNote, itemName, &still) == TYPE_COMPOSITE && still) IsConnected = 1;
      } else {
        std::string name = itemName;
        ConnectBackendInternal(this, name.c_str());
        return ItemConnectAnswer(this);
      }
      if (!IsConnected) {
        ReportNotRichText(this,
                          "Cannot connect to item of type %ld in note %08X%08X%08X%08X.  Not "
                          "rich text!",
                          type, true);
        extendedStatus = kExtendedNotRichText;
        return ItemConnectAnswer(this);
      }
    } else if (createFlag) {
      // A blank item that cannot be made is answered, not passed off as "no item".
      if (STATUS st = CreateBlankRichTextItem()) return status = st;
      IsConnected = 1;
    }
  }
  if (IsConnected) status = InitialFontTable();
  if (!status && !extendedStatus && IsConnected) EnsureWholeItemChunk(this);
  return ItemConnectAnswer(this);
}

void TolvaRTItem::ConnectBackendInternal(TolvaRTItem* other, const char* name) {
  ConnectBackendInternalExt(other, name, 0);
}

void TolvaRTItem::ConnectBackendInternalExt(TolvaRTItem* other, const char* name, int mode) {
  // The name may be this item's own text: keep a copy before anything is released.
  std::string wanted = name ? name : "";
  NOTEHANDLE note = other ? other->hNote : 0;
  bool self = other == this;
  DWORD wasBorrowed = state ? state->borrowed : 1;
  ReleasePreviousConnection(this, note, self);
  if (mode != 0 && mode != 3) {
    IsConnected = 0;
    status = ERR_FAILURE;
  }
  if (!note) {
    IsConnected = 0;
    status = ERR_NO_INPUT;
    return;
  }
  TakeNote(this, note);
  if (!itemName || wanted != itemName) {
    if (!StoreText(itemName, wanted.c_str())) extendedStatus = kExtendedBadText;
  }
  ClassifyName(this, itemName);
  if (state) {
    state->containerType = static_cast<WORD>(mode);
    // Reattaching an item to its own note keeps whatever ownership it had.
    state->borrowed = self ? wasBorrowed : 1;
  }
  IsConnected = 0;

  bool present = false;
  WORD type = itemName ? TypeOf(hNote, itemName, &present) : 0;
  if (present) {
    if (type == TYPE_COMPOSITE && mode == 0) {
      IsConnected = 1;
    } else if (type == TYPE_MIME_PART && mode == 3) {
      IsConnected = 1;
    } else if (type == TYPE_MIME_PART) {
      ConvertFromMIMEBackend(hNote, itemName, "", 0, "", 0);
      bool still = false;
      if (TypeOf(hNote, itemName, &still) == TYPE_COMPOSITE && still) IsConnected = 1;
    } else if (type != TYPE_COMPOSITE) {
      // Any other item becomes rich text holding its value as text (list entries joined by
      // ","). The new value is built whole before it replaces the old item: a failure leaves
      // the old item in place and is answered in the status word.
      char* buffer = session ? session->returnBuffer : nullptr;
      std::string local;
      if (!buffer) {
        local.resize(kConvertedTextMax + 1);
        buffer = local.data();
      }
      WORD n = NSFItemConvertToText(hNote, itemName, buffer, kConvertedTextMax + 1, ',');
      if (STATUS st = ReplaceItemWithTextRichText(this, buffer, n))
        status = st;
      else
        IsConnected = 1;
    }
    if (!IsConnected) {
      ReportNotRichText(this, "Cannot connect to item of type %ld.  Not rich text", type, false);
      if (!status) extendedStatus = kExtendedNotRichText;
    }
  }

  if (IsConnected && mode == 0) {
    if (STATUS st = InitialFontTable()) status = st;
    EnsureWholeItemChunk(this);
  }
}

WORD TolvaRTItem::ConnectMimeBackend(NOTEHANDLE note, const char* name, int unused1,
                                     const char* unused2) {
  (void)unused1;
  (void)unused2;
  DWORD borrowed = (hNote == note && state) ? state->borrowed : 1;
  ReleasePreviousConnection(this, note, false);
  TakeNote(this, note);
  if (!StoreText(itemName, name)) extendedStatus = kExtendedBadText;
  if (state) {
    state->containerType = kContainerMime;
    state->borrowed = borrowed;
  }
  IsConnected = 0;
  bool present = false;
  WORD type = itemName ? TypeOf(hNote, itemName, &present) : 0;
  if (present) {
    if (type == TYPE_MIME_PART) {
      IsConnected = 1;
    } else {
      ReportNotRichText(this, "Cannot connect to item of type %ld.  Not MIME!", type, false);
      extendedStatus = kExtendedNotRichText;
    }
  }
  if (IsConnected) status = InitialFontTable();
  if (status) return status;
  if (extendedStatus) return ERR_FAILURE;
  if (IsConnected) EnsureWholeItemChunk(this);
  return 0;
}

// --- Design elements ----------------------------------------------------------------------

WORD TolvaRTItem::ConnectFormBody(const char* server, const char* path, const char* name,
                                  const char* clonedName, const char* flagPattern,
                                  const char* designItem) {
  ReleasePreviousConnection(this, 0, false);
  FreeItemText(serverName);
  serverName = CopyItemText(server ? server : "");
  FreeItemText(filePath);
  filePath = CopyItemText(path ? path : "");
  if (!SetDesignItem(this, designItem)) return ERR_BAD_ARG;
  if (state) state->borrowed = 0;
  const char* cloned = clonedName && *clonedName ? clonedName : nullptr;
  status = OpenDatabaseAndDesignNote(session, serverName, filePath, noteId, name, flagPattern,
                                     cloned, &hDb, &hNote, 0, AutoDecrypt, decryptKey);
  if (status) return status;
  ReadNoteId(this);
  if (STATUS st = AttachNamedItem(this, true)) return status = st;
  return status;
}

WORD TolvaRTItem::ConnectFormBodyInDB(DBHANDLE database, const char* name, const char* clonedName,
                                      const char* flagPattern, const char* designItem) {
  (void)database;  // the item searches the database it holds
  ReleasePreviousConnection(this, 0, true);
  if (!SetDesignItem(this, designItem)) return ERR_BAD_ARG;
  const char* cloned = clonedName && *clonedName ? clonedName : nullptr;
  NOTEHANDLE note = 0;
  status = FindAndOpenDesignNote(session, hDb, noteId, name, flagPattern, cloned, &note, 0,
                                 AutoDecrypt, decryptKey);
  if (status) return status;
  hNote = note;
  ReadNoteId(this);
  // As for the other design connectors, a blank body that cannot be made is answered: the
  // item is then not connected.
  if (STATUS st = AttachNamedItem(this, true)) return status = st;
  return status;
}

namespace {
struct DesignKind {
  const char* pattern;
  const char* item;
};
constexpr DesignKind kForm{"-U-W", "$Body"};
constexpr DesignKind kSubform{"+U", "$Body"};
constexpr DesignKind kPage{"(+-*W", "$Body"};
constexpr DesignKind kSharedField{"*", "$Body"};
constexpr DesignKind kFrameSet{"(+-*#", "$FrameSet"};
constexpr DesignKind kImageResource{"+i", "$ImageData"};
constexpr DesignKind kFileResource{"(+g=-/*", "$FileData"};
constexpr DesignKind kXPage{"*gK", "$FileData"};
constexpr DesignKind kCustomControl{"*g;", "$FileData"};

// XPages and custom controls are named with ".xsp".
std::string XspName(const char* name) {
  std::string n = name ? name : "";
  if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".xsp") == 0) return n;
  return n + ".xsp";
}
}  // namespace

WORD TolvaRTItem::ConnectForm(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kForm.pattern, kForm.item);
}
WORD TolvaRTItem::ConnectFormBody(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kForm.pattern, kForm.item);
}
WORD TolvaRTItem::ConnectSubform(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kSubform.pattern, kSubform.item);
}
WORD TolvaRTItem::ConnectSubformBody(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kSubform.pattern, kSubform.item);
}
WORD TolvaRTItem::ConnectPage(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kPage.pattern, kPage.item);
}
WORD TolvaRTItem::ConnectPageBody(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kPage.pattern, kPage.item);
}
WORD TolvaRTItem::ConnectSharedField(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kSharedField.pattern, kSharedField.item);
}
WORD TolvaRTItem::ConnectFrameSet(const char* s, const char* p, const char* n, const char* c) {
  return ConnectFormBody(s, p, n, c, kFrameSet.pattern, kFrameSet.item);
}
WORD TolvaRTItem::ConnectImageResource(const char* s, const char* p, const char* n,
                                       const char* c) {
  return ConnectFormBody(s, p, n, c, kImageResource.pattern, kImageResource.item);
}
WORD TolvaRTItem::ConnectFileResource(const char* s, const char* p, const char* n,
                                      const char* c) {
  return ConnectFormBody(s, p, n, c, kFileResource.pattern, kFileResource.item);
}
WORD TolvaRTItem::ConnectXPage(const char* s, const char* p, const char* n, const char* c) {
  std::string name = XspName(n);
  return ConnectFormBody(s, p, name.c_str(), c, kXPage.pattern, kXPage.item);
}
WORD TolvaRTItem::ConnectCustomControl(const char* s, const char* p, const char* n,
                                       const char* c) {
  std::string name = XspName(n);
  return ConnectFormBody(s, p, name.c_str(), c, kCustomControl.pattern, kCustomControl.item);
}

// --- Reconnecting and chunks --------------------------------------------------------------

void TolvaRTItem::ReconnectBackendInternal() {
  if (chunk) {
    TolvaRTChunk* whole = chunk;
    chunk = nullptr;
    delete whole;
  }
  IsConnected = 0;
  if (!hNote || !itemName) return;
  if (AttachNamedItem(this, true) != 0) return;
  EnsureWholeItemChunk(this);
}

TolvaRTChunk* TolvaRTItem::DefineChunk(const char* definition) {
  if (!IsConnected) return nullptr;
  auto* c = new (std::nothrow) TolvaRTChunk(session, this);
  if (!c) return nullptr;
  if (!c->DefineChunk(nullptr, definition)) {
    delete c;
    return nullptr;
  }
  return c;
}
