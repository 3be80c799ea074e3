#include "item/copier.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "item/links.h"
#include "item/recordfont.h"
#include "item/rtitem.h"
#include "platform/item.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "records/stream_check.h"
#include "records/writer.h"
#include "session/memory.h"
#include "session/messages.h"

namespace {

// SIG_CD_LINK2: header, WORD link index, then the display comment.
constexpr DWORD kLink2Fixed = 6;
constexpr DWORD kLink2IndexAt = 4;
// SIG_CD_LINKEXPORT2: header, NOTELINK, then the comment.
constexpr DWORD kLinkExport2Fixed = 4 + kNoteLinkSize;
// CDRESOURCE: flags, type, class, anchor length, server-hint and file-hint lengths.
constexpr DWORD kResourceFixed = 26;
constexpr DWORD kResourceFlagsAt = 4;
constexpr DWORD kResourceTypeAt = 8;
constexpr DWORD kResourceAnchorLengthAt = 12;
constexpr DWORD kResourceServerHintAt = 14;
constexpr DWORD kResourceFileHintAt = 16;
constexpr DWORD kResourceInlineLink = 0x2;
constexpr WORD kResourceNoteLink = 2;

bool IsResourceReference(WORD signature) {
  return signature == SIG_CD_TABLECELL_HREF2 || signature == SIG_CD_HREF2 ||
         signature == SIG_CD_TABLECELL_HREF || signature == SIG_CD_HREF;
}

// A zero-filled block for a rebuilt record; on failure the message and secondary code.
BYTE* RebuildBlock(WriterContext* writer, DWORD length) {
  auto* b = static_cast<BYTE*>(TOLVA_ALLOC(writer->session, length + (length & 1u), 1));
  if (!b) {
    ShowUserMessage("QUARN: Memory allocation error");
    writer->extendedStatus = kExtendedMemory;
  }
  return b;
}

STATUS EmitRebuilt(BYTE* b, WORD signature, DWORD length, WriterContext* writer) {
  STATUS st = length > kMaxStoredRecord
                  ? ERR_NOT_FIT
                  : EmitRecord(b, signature, static_cast<WORD>(length), writer);
  TOLVA_FREE(writer->session, b);
  return st;
}

STATUS CopyRecordCallback(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<CopyContext*>(ctx);
  c->recordsSeen += 1;
  bool handled = false;
  STATUS lookup = 0;
  STATUS st = EmitSelfContainedLink(record, signature, length, c->source->hNote, true, true,
                                    &c->writer, &handled, &lookup);
  if (handled) return st;  // a link whose entry cannot be found is left out
  // What the record shows travels first: under another name in the target, the record names
  // that one.
  std::vector<BYTE> renamed;
  if (!c->sameNote && (st = c->attachments->Carry(c->source->hNote, record, signature, length, &renamed)))
    return st;
  if (!renamed.empty()) {
    record = renamed.data();
    length = static_cast<DWORD>(renamed.size());
  }
  if ((st = EmitWithMergedFace(record, signature, length, &c->writer))) return st;
  c->attachments->NoteShown(record, signature, length);
  return NOERROR;
}

// Hands each record to the context's callback and keeps its answer, so that the walk can tell
// a callback's failure from a broken record.
STATUS Trampoline(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<CopyContext*>(ctx);
  c->callbackStatus = c->callback(record, signature, length, ctx);
  return c->callbackStatus;
}

// Every value of the source name, in item order.
STATUS WalkSourceValues(CopyContext* c) {
  NOTEHANDLE note = c->source->hNote;
  const char* name = c->source->itemName;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name, MAXWORD, &item, &type, &value, &length);
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      c->source->extendedStatus = kExtendedNotComposite;
      return ERR_FAILURE;
    }
    const BYTE* bytes = OSLockBlock(const BYTE, value);
    if (!bytes) return ERR_HANDLE;
    c->callbackStatus = NOERROR;
    st = EnumCompositeValue(bytes, length, Trampoline, c);
    OSUnlockBlock(value);
    if (st) return (st == ERR_INVALID_DATA && c->callbackStatus != st) ? ERR_RECORD_SHORT : st;
    st = NSFItemInfoNext(note, item, name, MAXWORD, &item, &type, &value, &length);
  }
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

}  // namespace

// --- Element references -------------------------------------------------------------------

void FreeElementRefs(ElementRef* head) {
  while (head) {
    ElementRef* next = head->next;
    delete head;
    head = next;
  }
}

bool AppendElementRef(ElementRef** head, DWORD recordIndex, DWORD named, std::string text,
                      WORD kind) {
  if (!head) return false;
  auto* e = new (std::nothrow) ElementRef;
  if (!e) return false;
  e->recordIndex = recordIndex;
  e->named = named;
  e->text = std::move(text);
  e->kind = kind;
  ElementRef** link = head;
  while (*link) link = &(*link)->next;
  *link = e;
  return true;
}

// --- Record rewriting ---------------------------------------------------------------------

STATUS EmitWithMergedFace(const BYTE* record, WORD signature, DWORD length,
                          WriterContext* writer) {
  if (length > kMaxStoredRecord) return ERR_NOT_FIT;
  DWORD fontId = 0;
  if (!RemappedFontId(writer->session, signature, record, length, &fontId))
    return EmitRecord(record, signature, static_cast<WORD>(length), writer);
  auto* copy = static_cast<BYTE*>(TOLVA_ALLOC(writer->session, length, 0));
  if (!copy) return ERR_MEMORY;
  std::memcpy(copy, record, length);
  SetRecordFontId(signature, copy, length, fontId);
  STATUS st = EmitRecord(copy, signature, static_cast<WORD>(length), writer);
  TOLVA_FREE(writer->session, copy);
  return st;
}

STATUS EmitSelfContainedLink(const BYTE* record, WORD signature, DWORD length,
                             NOTEHANDLE sourceNote, bool searchLinks, bool searchFormLinks,
                             WriterContext* writer, bool* handled, STATUS* lookup) {
  *handled = false;
  if (lookup) *lookup = NOERROR;
  BYTE link[kNoteLinkSize];
  auto find = [&](WORD index) {
    *handled = true;
    STATUS st = FindLinkEntry(sourceNote, link, index, searchLinks, searchFormLinks);
    if (lookup) *lookup = st;
    return st == NOERROR;
  };

  if (signature == SIG_CD_LINK2) {
    if (length < kLink2Fixed) return NOERROR;
    if (!find(ReadWordLE(record, kLink2IndexAt))) return NOERROR;
    DWORD newLength = length - kLink2Fixed + kLinkExport2Fixed;
    BYTE* b = RebuildBlock(writer, newLength);
    if (!b) return ERR_MEMORY;
    WriteWordLE(b, 0, SIG_CD_LINKEXPORT2);
    WriteWordLE(b, 2, static_cast<WORD>(newLength));
    std::memcpy(b + 4, link, kNoteLinkSize);
    std::memcpy(b + kLinkExport2Fixed, record + kLink2Fixed, length - kLink2Fixed);
    return EmitRebuilt(b, SIG_CD_LINKEXPORT2, newLength, writer);
  }

  if (!IsResourceReference(signature) || length < kResourceFixed) return NOERROR;
  if (ReadWordLE(record, kResourceTypeAt) != kResourceNoteLink) return NOERROR;
  DWORD flags = ReadDwordLE(record, kResourceFlagsAt);
  if (flags & kResourceInlineLink) return NOERROR;
  DWORD hints = DWORD(ReadWordLE(record, kResourceServerHintAt)) +
                ReadWordLE(record, kResourceFileHintAt);
  DWORD anchor = ReadWordLE(record, kResourceAnchorLengthAt);
  DWORD indexAt = kResourceFixed + hints;
  // A reference that does not hold what its lengths claim is copied as it stands.
  if (indexAt + 2 + anchor > length) return NOERROR;
  if (!find(ReadWordLE(record, indexAt))) return NOERROR;
  DWORD newLength = indexAt + kNoteLinkSize + anchor;
  BYTE* b = RebuildBlock(writer, newLength);
  if (!b) return ERR_MEMORY;
  std::memcpy(b, record, indexAt);
  WriteWordLE(b, 2, static_cast<WORD>(newLength));
  WriteDwordLE(b, kResourceFlagsAt, flags | kResourceInlineLink);
  std::memcpy(b + indexAt, link, kNoteLinkSize);
  std::memcpy(b + indexAt + kNoteLinkSize, record + indexAt + 2, anchor);
  return EmitRebuilt(b, signature, newLength, writer);
}

// --- The copy pass ------------------------------------------------------------------------

STATUS RunCopyPass(TolvaRTItem* source, TolvaRTItem* target, int sameNote,
                   CdRecordCallback callback, void (*prepare)(CopyContext*, void*),
                   void* prepareArgument) {
  if (!source || !target || !target->state) return ERR_FAILURE;
  if (!source->hNote || !target->hNote || !source->itemName || !target->itemName)
    return ERR_NO_INPUT;
  LSXLsiSession* session = target->session;
  if (!session || !session->globals) return ERR_FAILURE;
  // A source stored as MIME parts is copied as its conversion (made in a copy of its note,
  // whose pictures and files travel as a note's do): the copy holds what the message holds.
  MimeSourceCopy mime;
  if (STATUS st = mime.Open(session, source->hNote, source->itemName)) {
    source->extendedStatus = kExtendedNotRichText;
    return st;
  }
  if (mime.item()) source = mime.item();
  // One note can hand no attachment to itself, whatever the caller says.
  if (source->hNote == target->hNote) sameNote = 1;

  // The target's font table takes the source's faces; the remap table tells the records.
  if (!sameNote)
    target->MergeFontTables(source->hNote);
  else
    session->globals->faceRemapCount = 0;

  auto* c = new (std::nothrow) CopyContext;
  if (!c) return ERR_MEMORY;
  std::unique_ptr<CopyContext> owner(c);
  c->session = session;
  c->writer.session = session;
  c->writer.item = target;
  c->writer.note = target->hNote;
  c->writer.itemName = target->itemName;
  c->writer.verbatim = 1;
  c->source = source;
  c->target = target;
  c->sameNote = sameNote ? 1 : 0;
  c->attachments.reset(new (std::nothrow) AttachmentTransfer(session, target->hNote));
  if (!c->attachments) return ERR_MEMORY;
  c->attachments->NoteOldText(target->itemName);
  c->callback = callback ? callback : CopyRecordCallback;
  if (prepare) prepare(c, prepareArgument);

  RecordList*& output = target->state->outputList;
  STATUS st = BeginOutputSegment(&c->writer);
  if (!st) {
    st = WalkSourceValues(c);
    EndOutputSegment(&c->writer);
  }
  // A converted message's files travel too, though its rich text does not show them.
  if (!st && mime.item()) st = c->attachments->CarryFilesOf(mime.note(), source->itemName);
  // A copy may carry what was wrong with its source, never more.
  if (!st && output && target->state->containerType != kContainerMime) {
    st = RefuseUnsoundRecords(
        CheckRecordList(output),
        [](const void* item) {
          auto* i = static_cast<const TolvaRTItem*>(item);
          return CheckStoredItem(i->hNote, i->itemName);
        },
        source, target->itemName, nullptr);
  }
  if (!st && output) st = WriteRecordsToItem(output, target);
  if (output) {
    FreeRecordList(session, output);
    output = nullptr;
  }
  FreeOutputBuffers(&c->writer, 0);
  if (st) {
    c->attachments->Rollback();
  } else {
    c->attachments->Commit();
    // Records the target held loaded no longer describe its item.
    if (target->state->loadedList) {
      FreeRecordList(session, target->state->loadedList);
      target->state->loadedList = nullptr;
    }
  }
  session->globals->faceRemapCount = 0;
  return st;
}

STATUS CopyRichTextItem(TolvaRTItem* source, TolvaRTItem* target, int sameNote) {
  return RunCopyPass(source, target, sameNote, nullptr, nullptr, nullptr);
}
