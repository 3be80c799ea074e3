// The document object.
#include <cstring>
#include <new>
#include <strings.h>

#include "collections/collection.h"
#include "collections/database.h"
#include "collections/document.h"
#include "platform/design.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/unsupported.h"
#include "session/properties.h"
#include "session/propstring.h"
#include "tolva/database.h"
#include "tolva/document.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kIdAuthors = 2951;
constexpr WORD kIdReaders = 2952;
constexpr const char* kWholeItem = "Everything";
// Agent output copied into the session's return buffer: bytes taken at most.
constexpr DWORD kAgentOutputMax = 65210;

const PropertyAccessDef kDocumentProperties[] = {
    {"Authors", 0x0500, 0, kIdAuthors, 0, 0, 1, 0, 1},
    {"Readers", 0x0500, 0, kIdReaders, 0, 0, 1, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

bool DatabaseOpen(const TolvaDatabase* db) { return db && db->database; }

}  // namespace

void CopyAgentOutput(LSXLsiSession* s, const char* out, DWORD length) {
  const size_t room = sizeof s->returnBuffer - 1;
  size_t n = 0;
  for (DWORD i = 0; i < length && i < kAgentOutputMax; ++i) {
    const char c = out[i];
    const bool brk = c == '\n' || c == 0;
    const size_t need = brk ? 4 : 1;
    if (n + need > room) break;
    if (brk) std::memcpy(s->returnBuffer + n, "<br>", 4);
    else s->returnBuffer[n] = c;
    n += need;
  }
  s->returnBuffer[n] = 0;
  s->returnLength = static_cast<WORD>(n);
}

TolvaDocument::TolvaDocument(LSXLsiSession* s, TolvaDatabase* db, const UNIVERSALNOTEID* u)
    : status(0), error(0), session(s), item(nullptr), chunk(nullptr), database(db), spare(0),
      unid{}, note(0) {
  if (!DatabaseOpen(db) || !u) status = ERR_FAILURE;
  if (u && db) {
    OpenNote(u);
    unid = *u;
  }
}

TolvaDocument::TolvaDocument(LSXLsiSession* s, TolvaDatabase* db, NOTEHANDLE n)
    : status(0), error(0), session(s), item(nullptr), chunk(nullptr), database(db), spare(0),
      unid{}, note(n) {
  if (DatabaseOpen(db) && n && collections::NoteUnid(n, &unid)) return;
  status = ERR_FAILURE;
}

namespace {

// Deletes the current chunk (unless it is the item's own) and the item.
void DropItem(TolvaDocument* d) {
  if (d->chunk && !(d->item && d->item->chunk == d->chunk)) delete d->chunk;
  d->chunk = nullptr;
  delete d->item;
  d->item = nullptr;
}

}  // namespace

TolvaDocument::~TolvaDocument() {
  DropItem(this);
  if (note) NSFNoteClose(note);
  note = 0;
}

WORD TolvaDocument::OpenNote(const UNIVERSALNOTEID* u) {
  // The connected item and its chunks read and write the note being closed: they go with it,
  // as in CloseNote, rather than stay on a handle that no longer is (or is another note's).
  DropItem(this);
  if (note) NSFNoteClose(note);
  note = 0;
  if (!DatabaseOpen(database) || !u) return status = ERR_FAILURE;
  status = NSFNoteOpenByUNID(database->database, u, 0, &note);
  if (status) note = 0;
  return status;
}

WORD TolvaDocument::OpenNote() {
  if (note) return status = 0;
  if (!DatabaseOpen(database)) return status = ERR_FAILURE;
  status = NSFNoteOpenByUNID(database->database, &unid, 0, &note);
  if (status) note = 0;
  return status;
}

void TolvaDocument::CloseNote() {
  status = 0;
  DropItem(this);
  if (note) status = NSFNoteClose(note);
  note = 0;
}

WORD TolvaDocument::GetPropertyText(const char* name, char* buffer, WORD size) {
  if (buffer && size) buffer[0] = 0;
  if (!FindPropertyRow(kDocumentProperties, name) || !session) return 0;
  session->returnBuffer[0] = 0;
  return AnswerPropertyText(session, 0, buffer, size);
}

double TolvaDocument::GetPropertyNumber(const char* name) {
  (void)name;
  return 0;
}

int TolvaDocument::SetPropertyText(const char* name, const char* value, WORD length) {
  (void)length;
  return RefuseReadOnlyText(session, kDocumentProperties, name, value);
}

WORD TolvaDocument::SetPropertyNumber(const char* name, double value) {
  (void)name;
  (void)value;
  return 0;
}

namespace {

WORD ChangeFolder(TolvaDocument* d, const char* folder, bool add) {
  if (!folder || !*folder || !d->note || !DatabaseOpen(d->database)) return ERR_BAD_ARG;
  const DBHANDLE db = d->database->database;
  NOTEID folderId = 0;
  if (NIFFindDesignNote(db, folder, NOTE_CLASS_VIEW, &folderId) != NOERROR) return ERR_BAD_ARG;
  DHANDLE table = 0;
  if (STATUS s = IDCreateTable(4, &table)) return s;
  NOTEID id = 0;
  NSFNoteGetInfo(d->note, _NOTE_ID, &id);
  STATUS s = NOERROR;
  if (IDInsert(table, id, nullptr) == NOERROR)
    s = add ? FolderDocAdd(db, 0, folderId, table, 0) : FolderDocRemove(db, 0, folderId, table, 0);
  IDDestroyTable(table);
  return s;
}

}  // namespace

WORD TolvaDocument::AddToFolder(const char* folder) { return ChangeFolder(this, folder, true); }
WORD TolvaDocument::RemoveFromFolder(const char* folder) { return ChangeFolder(this, folder, false); }

WORD TolvaDocument::ConnectRTItem(const char* fieldName, int createFlag) {
  if (!fieldName || !*fieldName) {
    DropItem(this);
    return 0;
  }
  if (item && item->hNote == note && item->itemName && strcasecmp(item->itemName, fieldName) == 0)
    return 0;
  DropItem(this);
  item = new (std::nothrow) TolvaRTItem(session);
  if (!item) return ERR_MEMORY;
  STATUS s = item->ConnectBackend(note, fieldName, createFlag);
  if (!s && !item->IsConnected) s = item->status ? item->status : ERR_ITEM_NOT_FOUND;
  if (s) {
    delete item;
    item = nullptr;
    return s;
  }
  chunk = item->DefineChunk(kWholeItem);
  return 0;
}

WORD TolvaDocument::DefineRTChunk(const char* definition) {
  if (!definition || !*definition) definition = kWholeItem;
  if (!item) {
    if (WORD s = ConnectRTItem("Body", 1)) return s;
    if (!item) return ERR_MEMORY;
  }
  if (chunk && chunk != item->chunk) delete chunk;
  chunk = nullptr;
  if (strcasecmp(definition, kWholeItem) == 0) {
    if (!item->chunk) item->chunk = item->DefineChunk(kWholeItem);
    chunk = item->chunk;
  } else {
    chunk = item->DefineChunk(definition);
  }
  if (chunk) return 0;
  // A definition that does not parse leaves the item's status as it was (often 0): a chunk
  // that was not defined must not look like success.
  return item->status ? item->status : ERR_BAD_ARG;
}

WORD TolvaDocument::RunAgent(const char* agent, const char* properties) {
  if (!agent || !*agent) return ERR_BAD_ARG;
  if (!note || !DatabaseOpen(database)) return 0;
  const DBHANDLE db = database->database;
  NOTEID agentId = 0;
  if (STATUS s = NIFFindDesignNote(db, agent, NOTE_CLASS_FILTER, &agentId)) return s;
  char value[kPropertyValueSize];
  if (GetPropertyValue(properties, "QuerySave=", value) && strcasecmp(value, "yes") == 0) {
    char saveOptions[3] = {};
    if (NSFItemGetText(note, "SaveOptions", saveOptions, sizeof saveOptions) == 1 &&
        saveOptions[0] == '0')
      NSFItemDelete(note, "SaveOptions", MAXWORD);
  }
  DHANDLE hAgent = 0;
  if (STATUS s = AgentOpen(db, agentId, &hAgent)) return s;
  DHANDLE context = 0;
  if (STATUS s = AgentCreateRunContext(hAgent, nullptr, 1, &context)) {
    AgentClose(hAgent);
    return s;
  }
  AgentRedirectStdout(context, 2);
  STATUS s = AgentSetDocumentContext(context, note);
  if (!s) {
    s = AgentRun(hAgent, context, 0, 0);
    DHANDLE output = 0;
    DWORD length = 0;
    if (AgentQueryStdoutBuffer(context, &output, &length) == NOERROR && output) {
      if (const char* p = static_cast<const char*>(OSLockObject(output))) {
        CopyAgentOutput(session, p, length);
        OSUnlockObject(output);
      }
    }
  }
  AgentDestroyRunContext(context);
  AgentClose(hAgent);
  return s;
}
