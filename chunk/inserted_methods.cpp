// The methods that pour existing rich text into a chunk: another chunk's or item's records,
// the body of a form, page or subform, and HTML. A preparing pass (code 37) first finds the
// item's highest paragraph id, above which the copied definitions are numbered; then one pass
// of the family's code (engine/inserted.cpp) writes at the chunk's end (Insert: its start).
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "attachments/attachcopy.h"
#include "chunk/chunk.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/inserted.h"
#include "item/inserter.h"
#include "item/rtitem.h"
#include "platform/item.h"
#include "platform/status.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "zip/package.h"

namespace {

constexpr WORD kAppendHtml = 2448;
constexpr DWORD kPrepareBodies = 2;
constexpr DWORD kPrepareRichText = 3;
constexpr DWORD kPrepareOtherDocument = 5;

// Lends the source item's database, note and name to the pass through the session's slots,
// and gives back what they held.
class SourceScope {
 public:
  SourceScope(LSXLsiSession* s, DBHANDLE db, NOTEHANDLE note, const char* name)
      : g_(s->globals), db_(g_->designDatabase), note_(g_->lookupNote), name_(g_->enginePointer) {
    g_->designDatabase = db;
    g_->lookupNote = note;
    g_->enginePointer = const_cast<char*>(name);
  }
  ~SourceScope() {
    g_->designDatabase = db_;
    g_->lookupNote = note_;
    g_->enginePointer = name_;
  }
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

 private:
  sessionglobals_info* g_;
  DBHANDLE db_;
  NOTEHANDLE note_;
  void* name_;
};

// The preparing pass: the item's highest paragraph id (50 without any) in the word answer.
WORD Prepare(TolvaRTChunk* chunk, DWORD kind) {
  AnswerPabId(chunk->session) = 0;
  const DWORD mode = chunk->AppendMode;
  chunk->AlterRichText(action::kPrepareAppend, kind, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  chunk->AppendMode = mode;
  return AnswerPabId(chunk->session);
}

bool Usable(const TolvaRTChunk* chunk) { return chunk->session && chunk->session->globals; }

// A source item stored as MIME parts, converted in a copy of its note; a conversion that fails
// is the call's answer (Status, secondary 20026).
WORD OpenMimeSource(TolvaRTChunk* chunk, MimeSourceCopy* mime, NOTEHANDLE note, const char* name) {
  if (const STATUS st = mime->Open(chunk->session, note, name)) {
    chunk->ExtendedCode = kExtendedNotRichText;
    return chunk->Status = static_cast<WORD>(st);
  }
  return 0;
}

// After a whole message was inserted: its files, which its rich text does not show, join the
// chunk's note (under free names where the note holds theirs already). A failure is the call's
// answer and takes back what it attached.
void CarryMessageFiles(TolvaRTChunk* chunk, const MimeSourceCopy& mime, const char* name) {
  if (chunk->Status || !mime.note() || !chunk->item || !chunk->item->carryAttachments) return;
  AttachmentTransfer files(chunk->session, chunk->item->hNote);
  if (const STATUS st = files.CarryFilesOf(mime.note(), name)) {
    files.Rollback();
    chunk->Status = static_cast<WORD>(st);
    return;
  }
  files.Commit();
}

}  // namespace

// --- Another chunk --------------------------------------------------------------------------

WORD TolvaRTChunk::AppendRTChunkInternal(TolvaRTChunk* other, int flag, DWORD mode) {
  if (!Usable(this)) return ERR_BAD_ARG;
  EventRetshort1 = 0;
  AppendModeScope scope(this, mode);
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  WORD base = static_cast<WORD>(flag);
  if (flag == 0) {
    base = Prepare(this, kPrepareRichText);
    if (Status) return Status;
  }
  if (!other || !other->item) {
    Status = ERR_ITEM_NOT_FOUND;
    return Status;
  }
  // A chunk of another item stored as MIME parts holds no records to copy (its item's
  // conversion does: AppendRTChunk by note id reads that).
  if (other->item != item && other->item->state &&
      other->item->state->containerType != kContainerMime && IsMimeItem(other->item->hNote, other->item->itemName)) {
    ExtendedCode = kExtendedNotRichText;
    Status = ERR_FAILURE;
    return Status;
  }
  // The source chunk's first and last record numbers.
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  other->AlterRichText(action::kPosition, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  Status = 0;
  if (AnswerValue(session) == 0) {
    Status = ERR_ITEM_NOT_FOUND;
    return Status;
  }
  AlterRichText(kActionAppendRTChunk, base, static_cast<DWORD>(flag), 0, 0, nullptr, nullptr,
                nullptr, other);
  return Status;
}

WORD TolvaRTChunk::AppendRTChunk(TolvaRTChunk* other, int flag) {
  return AppendRTChunkInternal(other, flag, 1);
}

WORD TolvaRTChunk::InsertRTChunk(TolvaRTChunk* other, int flag) {
  return AppendRTChunkInternal(other, flag, 0);
}

WORD TolvaRTChunk::AppendRTChunk(const char* server, const char* database, NOTEID noteId,
                                 const char* itemName, const char* definition, int flag) {
  if (!Usable(this)) return ERR_BAD_ARG;
  std::unique_ptr<TolvaRTItem> source(new TolvaRTItem(session));
  if (WORD st = source->Connect(server, database, noteId, itemName, 0, nullptr)) return st;
  // A source stored as MIME parts: the chunk of its conversion.
  MimeSourceCopy mime;
  if (WORD st = OpenMimeSource(this, &mime, source->hNote, itemName)) return st;
  TolvaRTItem* from = mime.item() ? mime.item() : source.get();
  std::unique_ptr<TolvaRTChunk> chunk(from->DefineChunk(definition ? definition : ""));
  if (!chunk) return ERR_MEMORY;
  const DWORD mode = AppendMode;
  return AppendRTChunkInternal(chunk.get(), flag, mode);
}

// --- Another item ---------------------------------------------------------------------------

WORD TolvaRTChunk::AppendRTItemInternal(TolvaRTItem* source, DWORD mode, int flag) {
  if (!Usable(this)) return ERR_BAD_ARG;
  if (!source || !source->state || !source->hDb || !source->hNote) return kExtendedBadArgument;
  AppendModeScope scope(this, mode);
  WORD base = static_cast<WORD>(flag);
  if (flag == 0) {
    base = Prepare(this, kPrepareRichText);
    if (Status) return Status;
  }
  // A source stored as MIME parts is read as its conversion (after the target's own, when the
  // source is the target).
  MimeSourceCopy mime;
  if (WORD st = OpenMimeSource(this, &mime, source->hNote, source->itemName)) return st;
  SourceScope lent(session, source->hDb, mime.note() ? mime.note() : source->hNote, source->itemName);
  Status = 0;
  AlterRichText(kActionAppendRTItem, base, 1, 0, 0, source->itemName, nullptr, nullptr, nullptr);
  CarryMessageFiles(this, mime, source->itemName);
  return Status;
}

WORD TolvaRTChunk::AppendRTItem(TolvaRTItem* source) { return AppendRTItemInternal(source, 1, 0); }

WORD TolvaRTChunk::InsertRTItem(TolvaRTItem* source) { return AppendRTItemInternal(source, 0, 0); }

WORD TolvaRTChunk::AppendRTItem(const char* server, const char* database, NOTEID noteId,
                                const char* itemName) {
  if (!Usable(this)) return ERR_BAD_ARG;
  if (!database || !itemName) return kExtendedBadArgument;
  std::unique_ptr<TolvaRTItem> source(new TolvaRTItem(session));
  if (WORD st = source->Connect(server, database, noteId, itemName, 0, nullptr)) return st;
  if (!source->hNote ||
      !NSFItemIsPresent(source->hNote, itemName, static_cast<WORD>(std::strlen(itemName))))
    return ERR_BAD_ARG;
  const WORD base = Prepare(this, kPrepareOtherDocument);
  if (Status) return Status;
  // A source stored as MIME parts is read as its conversion.
  MimeSourceCopy mime;
  if (WORD st = OpenMimeSource(this, &mime, source->hNote, itemName)) return st;
  SourceScope lent(session, source->hDb, mime.note() ? mime.note() : source->hNote, source->itemName);
  Status = 0;
  AlterRichText(kActionAppendRTItem, base, 0, 0, 0, itemName, nullptr, nullptr, nullptr);
  CarryMessageFiles(this, mime, itemName);
  if (Status && ExtendedCode == 0) ExtendedCode = kExtendedImportFailed;
  return Status;
}

WORD TolvaRTChunk::AppendRTItem(const char* server, const char* database, const char* noteIdText,
                                const char* itemName) {
  std::string text = noteIdText ? noteIdText : "";
  // "NT0000211A" names the note 0x211A.
  const bool prefixed = !text.empty() && (text[0] == 'N' || text[0] == 'n');
  if (prefixed && (text.size() <= 16 || text.size() == 18))
    text.erase(0, std::min<size_t>(2, text.size()));
  else if (text.size() > 16)
    return ERR_ITEM_NOT_FOUND;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end) return ERR_ITEM_NOT_FOUND;
  return AppendRTItem(server, database, static_cast<NOTEID>(id), itemName);
}

// --- Form, page and subform bodies ----------------------------------------------------------

WORD TolvaRTChunk::AppendDesignBody(WORD code, const char* name, DWORD number, DWORD mode) {
  if (!name) return 0;
  if (!Usable(this)) return ERR_BAD_ARG;
  AppendModeScope scope(this, mode);
  const WORD base = Prepare(this, kPrepareBodies);
  if (Status) return Status;
  Status = 0;
  AlterRichText(code, base, 0, 0, number, name, nullptr, nullptr, this);
  return Status;
}

WORD TolvaRTChunk::AppendFormBody(const char* name) {
  return AppendDesignBody(kActionAppendFormBody, name, 0, 1);
}
WORD TolvaRTChunk::InsertFormBody(const char* name) {
  return AppendDesignBody(kActionAppendFormBody, name, 0, 0);
}
WORD TolvaRTChunk::AppendPageBody(const char* name) {
  return AppendDesignBody(kActionAppendPageBody, name, 0, 1);
}
WORD TolvaRTChunk::InsertPageBody(const char* name) {
  return AppendDesignBody(kActionAppendPageBody, name, 0, 0);
}
WORD TolvaRTChunk::AppendSubformBody(const char* name, WORD number) {
  return AppendDesignBody(kActionAppendSubformBody, name, number, 1);
}
WORD TolvaRTChunk::InsertSubformBody(const char* name, WORD number) {
  return AppendDesignBody(kActionAppendSubformBody, name, number, 0);
}

// --- HTML -----------------------------------------------------------------------------------

WORD TolvaRTChunk::AppendHTML(const char* sourceType, const char* source, const char* properties) {
  if (!Usable(this)) return ERR_BAD_ARG;
  DWORD kind = 0;
  if (!sourceType || !*sourceType || strcasecmp(sourceType, "FILE") == 0)
    kind = 1;
  else if (strcasecmp(sourceType, "BodyContext") == 0)
    kind = 4;
  else if (strncasecmp(sourceType, "IN", 2) == 0)
    kind = 3;
  else if (strcasecmp(sourceType, "NONE") != 0)
    return ERR_BAD_ARG;  // "URL" among them: nothing here fetches one
  Status = 0;
  LoadSessionPackage(session, properties);
  if (kind == 0) return 0;
  AnswerPabId(session) = 0;
  AlterRichText(kAppendHtml, kind, 0, 0, 0, source ? source : "", properties, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::InsertHTML(const char* sourceType, const char* source, const char* properties) {
  AppendModeScope scope(this, 0);
  return AppendHTML(sourceType, source, properties);
}
