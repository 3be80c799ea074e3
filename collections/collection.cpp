// The collection object: construction, destruction, the database pool and the hooks.
#include "collections/collection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "attachments/attach.h"
#include "collections/entries.h"
#include "collections/properties.h"
#include "collections/viewdesign.h"
#include "platform/database.h"
#include "platform/ini.h"
#include "platform/note.h"
#include "platform/status.h"
#include "render/el_events.h"
#include "session/notesaccess.h"
#include "session/session.h"
#include "tolva/rtitem.h"

// Keeps a collection's pool of databases and governs the lifetime of its entries, groups and
// index. A slot is one index into parallel arrays (replica id, server, path, handle, form cache),
// and slots are found by replica id. A successful look-up or a new registration leaves its answer
// in currentSlot, which callers read straight afterwards, so nothing that moves it may come
// between. Paths are worked out in the session's shared text buffers, which these calls overwrite.
// Handles open on demand and can be closed while the slot stays known, so a later call can open
// them again.
CollectionHooks gCollectionHooks;

namespace {

// A null text becomes an allocated empty string, so a null result means only that memory ran out.
// The caller owns the copy and frees it with delete[].
char* HeapCopy(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return nullptr;
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

bool SameReplica(const TIMEDATE& a, const TIMEDATE& b) { return std::memcmp(&a, &b, 8) == 0; }

// Frees one slot's form cache: each entry's name and open form note, then the entry.
void FreeFormCache(FormCacheEntry*& head) {
  // The head is passed by reference and ends up null, so a second call on the same slot does
  // nothing. The destructor relies on this, because CloseAllDatabases frees the same caches again.
  while (head) {
    FormCacheEntry* e = head;
    head = e->next;
    delete[] e->formName;
    if (e->formNote) NSFNoteClose(e->formNote);
    delete e;
  }
}

// The path of the database with this replica id in the local data directory, into the
// session's second text buffer. False when the directory cannot be opened (`dirFailed`) or
// the database is not found.
bool LocateLocally(LSXLsiSession* session, const TIMEDATE& replicaId, bool* dirFailed) {
  *dirFailed = false;
  OSGetDataDirectory(session->messageArea, sizeof session->messageArea);
  // The data directory is opened like a database only to search it, and is closed again whether or
  // not the search succeeds.
  DBHANDLE dir = 0;
  if (NSFDbOpen(session->messageArea, &dir) != NOERROR) {
    *dirFailed = true;
    return false;
  }
  STATUS s = NSFDbLocateByReplicaID(dir, &replicaId, session->textSlot2, 1024);
  NSFDbClose(dir);
  return s == NOERROR;
}

// The slot's path into the session's second text buffer: the network path of its server and
// file, or the database of its replica id in the local data directory. `dirFailed` tells a
// data directory that could not be opened.
bool SlotPath(TolvaCollection* c, int slot, bool* dirFailed) {
  *dirFailed = false;
  LSXLsiSession* session = c->session;
  // A slot without path text, null or empty, is known by its replica id alone, so the local search
  // is its only way to a path.
  if (!c->filePaths[slot] || !c->filePaths[slot][0])
    return LocateLocally(session, c->replicaIds[slot], dirFailed);
  char path[MAXPATH_NET];
  if (OSPathNetConstruct(nullptr, c->serverNames[slot], c->filePaths[slot], path) != NOERROR)
    return false;
  // Both routes leave the path in textSlot2, so callers need not know which one was taken.
  std::snprintf(session->textSlot2, sizeof session->textSlot2, "%s", path);
  return true;
}

}  // namespace

void InstallCollectionHooks() {
  SessionHooks& h = gSessionHooks;
  // The three session hooks are installed together, so testing the first stands for all of them.
  // Hooks already present here, in the item or for attachments are kept, while the renderer's
  // entries further down are replaced on each call.
  if (!h.collectionNext) {
    // Hands out the address of the link, not its value, so the session can rewrite the chain as
    // well as walk it.
    h.collectionNext = [](TolvaCollection* c) { return &c->nextCollection; };
    h.destroyCollection = [](TolvaCollection* c) { delete c; };
    h.raiseActOnText = [](TolvaCollection* c, const char* text, WORD length) {
      c->RaiseActOnText(text, length);
      return 0;
    };
  }
  if (!gItemHooks.refreshDesignCollection) gItemHooks.refreshDesignCollection = RefreshDesignCollection;
  // The attachment exports attach their output through the attachments layer.
  if (!gCollectionHooks.attachBufferAsFile) gCollectionHooks.attachBufferAsFile = AttachBufferAsFile;
  // The renderer's element handlers raise the collection's events and render embedded views.
  gRenderEventHooks.collectionQueryLinkData =
      [](TolvaCollection* collection, const char* text, WORD value, WORD linkType,
         const char* replica, const char* view, const char* note, const char* comment,
         const char* server, const char* anchor) {
        collection->RaiseQueryLinkData(text, value, linkType, replica, view, note, comment, server,
                                       anchor);
      };
  gRenderEventHooks.collectionQueryExportNames = [](TolvaCollection* collection, const char* kind,
                                                    const char* path, const char* url) {
    collection->RaiseQueryExportNames(kind, path, url);
  };
  gRenderEventHooks.embeddedView = [](LSXLsiSession* session, const char* server, const char* path,
                                      DBHANDLE database, const char* view, const char* key,
                                      const char* options, const char* format, char* output,
                                      DWORD size) -> STATUS {
    if (!output || size == 0) return NOERROR;
    output[0] = 0;
    // A temporary collection on the stack: its entries and pool handles go when the lambda
    // returns, after the status has been copied out.
    TolvaCollection collection(session);
    collection.AddByView(server, path, view, key, options);
    if (collection.status) return collection.status;
    collection.GenerateHTMLView(format, database, view, "", options,
                                static_cast<WORD>(std::strlen(options)), output, nullptr);
    output[size - 1] = 0;
    return collection.status;
  };
}

TolvaCollection::TolvaCollection(LSXLsiSession* s) {
  status = 0;
  error = 0;
  session = s;
  Count = 0;
  MaxToAdd = kNoLimit;
  SkipInitial = 0;
  MaxDocs = kNoLimit;
  EntriesProcessed = 0;
  currentSlot = 0;
  slotCount = 0;
  for (int i = 0; i < kPoolArraySlots; ++i) {
    serverNames[i] = nullptr;
    filePaths[i] = nullptr;
    handles[i] = 0;
    savedHandles[i] = 0;
    formCaches[i] = nullptr;
    std::memset(&replicaIds[i], 0, sizeof replicaIds[i]);
  }
  firstGroup = lastGroup = nullptr;
  renderFormText = nullptr;
  LinkAnswerMode = 0;
  LinkAnswerText1 = LinkAnswerText2 = LinkAnswerText3 = nullptr;
  firstEntry = lastEntry = nullptr;
  ActOnResult = nullptr;
  ActOnText = nullptr;
  QueryLinkData = nullptr;
  QueryExportNames = nullptr;
  exportFaultCode = 0;
  exportLogFile = nullptr;
  exportLogLevel = 0;
  nextCollection = nullptr;
  exportedDocumentRef = nullptr;
  exportedFile = nullptr;
  exportedPage = nullptr;
  exportRun = nullptr;
  // The allocation does not throw, so index can be null after construction.
  index = new (std::nothrow) CollectionIndex;
}

TolvaCollection::~TolvaCollection() {
  // The session must not destroy this collection a second time.
  if (session) session->RemoveFromCOLLList(this);
  for (int i = 0; i < slotCount && i < kPoolArraySlots; ++i) {
    delete[] filePaths[i];
    delete[] serverNames[i];
    filePaths[i] = serverNames[i] = nullptr;
    FreeFormCache(formCaches[i]);
  }
  // Groups go before the entries, so each entry's sort key still points at a freed group until the
  // loop below clears it.
  collections::FreeCategoryGroups(this);
  while (firstEntry) {
    tolva_collection* e = firstEntry;
    firstEntry = e->next;
    e->next = nullptr;
    if (EntrySortKey* k = e->SortKey()) k->group = nullptr;
    delete e;
  }
  lastEntry = nullptr;
  delete index;
  index = nullptr;
  CloseAllDatabases();
  delete[] renderFormText;
  renderFormText = nullptr;
}

// --- pool ------------------------------------------------------------------------------------

int TolvaCollection::MakeDatabaseAvailable(const TIMEDATE* replicaId) {
  if (!replicaId) return 0;
  // A replica id that already has a slot answers 1 without moving currentSlot. Callers that need
  // the slot must ask GetAvailableDatabase first, as RegisterDatabase does.
  for (int i = 0; i < slotCount; ++i)
    if (SameReplica(replicaIds[i], *replicaId)) return 1;
  if (slotCount >= kPoolMaxSlots) return 0;
  const int i = slotCount;
  replicaIds[i] = *replicaId;
  handles[i] = 0;
  delete[] serverNames[i];
  delete[] filePaths[i];
  serverNames[i] = filePaths[i] = nullptr;
  // The new slot's index is the old count: with two slots in use the third gets index 2, becomes
  // current, and slotCount grows to 3.
  currentSlot = static_cast<WORD>(i);
  ++slotCount;
  return 1;
}

// Answers whether the replica id has a slot, not whether its database is open. With `open` set a
// failed open still gives 1, so callers must test handles[currentSlot]. An unknown id gives 0 and
// sets currentSlot to 0, which then says nothing about that id.
int TolvaCollection::GetAvailableDatabase(const TIMEDATE* replicaId, int open) {
  int slot = -1;
  for (int i = 0; replicaId && i < slotCount; ++i)
    if (SameReplica(replicaIds[i], *replicaId)) {
      slot = i;
      break;
    }
  if (slot < 0) {
    currentSlot = 0;
    return 0;
  }
  if (!handles[slot] && open) {
    // Noted before the open, because only a slot that had no path text gets its names filled in.
    // Later opens then build the path from those names instead of searching the data directory.
    const bool noPathText = filePaths[slot] == nullptr;
    bool dirFailed = false;
    if (SlotPath(this, slot, &dirFailed)) {
      DBHANDLE db = 0;
      if (OpenDatabaseByName(session, "", session->textSlot2, &db) == NOERROR) {
        handles[slot] = db;
        if (noPathText) {
          // Split what was opened and remember both parts, whatever the splitter says.
          OSPathNetParse(session->textSlot2, nullptr, session->textSlot3, session->messageArea);
          serverNames[slot] = HeapCopy(session->textSlot3);
          filePaths[slot] = HeapCopy(session->messageArea);
        }
      }
    }
  }
  currentSlot = static_cast<WORD>(slot);
  return 1;
}

// Slots already open are left alone. A database that is located but will not open keeps handle 0
// and the loop goes on to the next slot.
void TolvaCollection::OpenAllDatabases() {
  for (int i = 0; i < slotCount && i < kPoolArraySlots; ++i) {
    if (handles[i]) continue;
    bool dirFailed = false;
    // A database that cannot be located stops the whole operation.
    if (!SlotPath(this, i, &dirFailed)) return;
    DBHANDLE db = 0;
    if (OpenDatabaseByName(session, "", session->textSlot2, &db) == NOERROR) handles[i] = db;
  }
}

void TolvaCollection::CloseAllDatabases() {
  for (int i = 0; i < slotCount && i < kPoolArraySlots; ++i) {
    // The cached form notes belong to this database, so they are closed before its handle.
    FreeFormCache(formCaches[i]);
    if (handles[i]) NSFDbClose(handles[i]);
    // Clearing the handle prevents a second close. Replica id and names stay, so the slot can be
    // opened again later.
    handles[i] = 0;
  }
  currentSlot = 0;
}

// Swaps in handles reopened for the calling thread and sets the originals aside. Each call must be
// matched by CloseAllDatabasesInThread before the next one, or the thread's handles would be saved
// over the originals and those lost.
void TolvaCollection::ReopenAllDatabasesInThread() {
  for (int i = 0; i < slotCount && i < kPoolArraySlots; ++i) {
    savedHandles[i] = handles[i];
    if (!handles[i]) continue;
    DBHANDLE db = 0;
    // A failed reopen leaves 0 rather than the original, so this thread never works with the other
    // thread's handle.
    handles[i] = NSFDbReopen(savedHandles[i], &db) == NOERROR ? db : 0;
  }
}

void TolvaCollection::CloseAllDatabasesInThread() {
  for (int i = 0; i < slotCount && i < kPoolArraySlots; ++i) {
    if (!savedHandles[i] && !handles[i]) continue;
    if (handles[i]) NSFDbClose(handles[i]);
    // Restores the original even where the reopen had failed. A slot opened only since the swap
    // has no saved handle: it is closed above and goes back to 0.
    handles[i] = savedHandles[i];
    savedHandles[i] = 0;
  }
}

int RegisterDatabase(TolvaCollection* c, DBHANDLE database) {
  DBREPLICAINFO info{};
  if (NSFDbReplicaInfoGet(database, &info) != NOERROR) return 0;
  // Asks without opening, since the caller already has the database open. The caller's handle is
  // not stored here; KeepOrCloseDatabase decides about that afterwards.
  if (c->GetAvailableDatabase(&info.ID, 0)) return 1;
  if (!c->MakeDatabaseAvailable(&info.ID)) return 0;
  LSXLsiSession* s = c->session;
  char canonical[MAXPATH];
  // Without a path the slot still counts as registered: its names stay null and SlotPath falls
  // back on the replica id.
  if (NSFDbPathGet(database, canonical, nullptr) != NOERROR) return 1;
  std::snprintf(s->messageArea, sizeof s->messageArea, "%s", canonical);
  if (OSPathNetParse(s->messageArea, nullptr, s->textSlot3, s->textSlot2) == NOERROR) {
    const WORD slot = c->currentSlot;
    c->serverNames[slot] = HeapCopy(s->textSlot3);
    c->filePaths[slot] = HeapCopy(s->textSlot2);
  }
  return 1;
}

// Settles who owns `database`. It passes to an empty current slot if Count changed, stays
// untouched if the slot already holds this very handle, and is closed in the other cases. After
// the call the caller must not close it.
void KeepOrCloseDatabase(TolvaCollection* c, DBHANDLE database, DWORD countBefore) {
  if (!database) return;
  const WORD slot = c->currentSlot;
  if (c->Count != countBefore && slot < kPoolArraySlots && !c->handles[slot])
    c->handles[slot] = database;
  else if (c->handles[slot] != database)
    NSFDbClose(database);
}

// --- UNIDs -----------------------------------------------------------------------------------

namespace collections {

void FreeCategoryGroups(TolvaCollection* collection) {
  while (CategoryGroup* g = collection->firstGroup) {
    collection->firstGroup = g->next;
    delete g;
  }
  // Reset with the head, or the next group appended would be linked to a freed one.
  collection->lastGroup = nullptr;
}

bool NoteUnid(NOTEHANDLE note, UNIVERSALNOTEID* unid) {
  // On failure `unid` is left as it was, so callers must test the result before using it.
  ORIGINATORID oid{};
  if (!note || NSFNoteGetInfo(note, _NOTE_OID, &oid) != NOERROR) return false;
  std::memcpy(unid, &oid, sizeof *unid);
  return true;
}

}  // namespace collections
