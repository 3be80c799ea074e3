#include "item/append.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "item/builders.h"
#include "item/rtitem.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/stream_check.h"
#include "records/writer.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace {

// One emitter pass into the item's output list: the records of `source` (null: none) go
// through unchanged, then `build` adds its own with the pass's context. On failure the output
// list is freed again.
STATUS EmitIntoOutputList(TolvaRTItem* item, const RecordList* source, const char* properties,
                          AppendBuildFn build, void* argument) {
  RTItemState* s = item->state;
  ProcessingContextPtr pass = NewProcessingContext();
  if (!pass) return ERR_MEMORY;
  pass->session = item->session;
  pass->chunk = item->chunk;
  pass->note = item->hNote;
  pass->properties = properties;
  WriterContext* writer = &pass->writer;
  writer->session = item->session;
  writer->item = item;
  writer->note = item->hNote;
  writer->itemName = item->itemName;

  // A previous pass that failed may have left its output behind.
  if (s->outputList) {
    FreeRecordList(item->session, s->outputList);
    s->outputList = nullptr;
  }
  // New paragraph definitions are numbered after the highest id the item holds; the
  // definition and reference in force at the end are the ones new paragraphs start from.
  const RecordNode* lastReference = nullptr;
  for (const RecordNode* n = source ? source->first : nullptr; n; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6) {
      WORD id = ReadWordLE(n->bytes, 4);
      if (id > writer->pabCounter) writer->pabCounter = id;
    } else if (n->signature == SIG_CD_PABREFERENCE && n->length >= kPabReferenceSize) {
      lastReference = n;
    }
  }
  if (lastReference) {
    std::memcpy(writer->currentPabReference, lastReference->bytes, kPabReferenceSize);
    WORD id = ReadWordLE(lastReference->bytes, 2);
    for (const RecordNode* n = lastReference; n; n = n->previous)
      if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 && ReadWordLE(n->bytes, 4) == id) {
        size_t keep = n->length < kPabImageSize ? n->length : kPabImageSize;
        std::memcpy(writer->currentPabDefinition, n->bytes, keep);
        break;
      }
  }
  pass->highestPabId = writer->pabCounter;
  STATUS st = BeginOutputSegment(writer);
  // The item's own records go through unchanged: they were valid as loaded.
  writer->verbatim = 1;
  for (const RecordNode* n = source ? source->first : nullptr; n && !st; n = n->next)
    st = EmitRecord(n->bytes, n->signature, static_cast<WORD>(n->length), writer);
  writer->verbatim = 0;
  if (!st && build) st = build(pass.get(), argument);
  if (!st) st = EndOutputSegment(writer);
  FreeOutputBuffers(writer, 0);

  if (st) {
    FreeRecordList(item->session, s->outputList);
    s->outputList = nullptr;
  }
  return st;
}

struct WriterCall {
  AppendEmitFn emit;
  void* context;
};

STATUS CallWithWriter(ProcessingContext* pass, void* argument) {
  const WriterCall* call = static_cast<const WriterCall*>(argument);
  return call->emit ? call->emit(&pass->writer, call->context) : NOERROR;
}

}  // namespace

STATUS AppendRecordsToItem(TolvaRTItem* item, AppendEmitFn emit, void* context) {
  WriterCall call{emit, context};
  return AppendWithContext(item, nullptr, CallWithWriter, &call);
}

STATUS AppendWithContext(TolvaRTItem* item, const char* properties, AppendBuildFn build,
                         void* argument) {
  if (!item || !item->state || !item->IsConnected || !item->hNote) return ERR_FAILURE;
  RTItemState* s = item->state;
  // A MIME container holds MIME parts, not records to extend; an item stored as MIME parts
  // becomes rich text first, or nothing is appended.
  if (s->containerType == kContainerMime) return ERR_BAD_ARG;
  if (STATUS st = ConvertMimeBeforeEdit(item, nullptr)) return st;
  // Records whose paragraph ids a rendering rewrote are read again before they change.
  if (RecordListRewrittenForRendering(s->loadedList)) {
    FreeRecordList(item->session, s->loadedList);
    s->loadedList = nullptr;
  }
  if (!s->loadedList) {
    s->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
    if (!s->loadedList) return ERR_MEMORY;
  }
  if (RecordListIncomplete(s->loadedList)) return ERR_RECORD_SHORT;
  if (STATUS st = EmitIntoOutputList(item, s->loadedList, properties, build, argument)) return st;
  if (STATUS st = RefuseUnsoundRecords(s->outputList, s->loadedList, item->itemName, nullptr)) {
    FreeRecordList(item->session, s->outputList);
    s->outputList = nullptr;
    return st;
  }
  FreeRecordList(item->session, s->loadedList);
  s->loadedList = s->outputList;
  s->outputList = nullptr;
  if (item->CacheRecords != 1) return CommitLoadedRecords(item);
  return 0;
}

namespace {

struct TextRun {
  const char* text;
  DWORD length;
  const BYTE* header;
  bool newParagraph;
};

STATUS EmitTextRun(WriterContext* writer, void* context) {
  const TextRun* run = static_cast<const TextRun*>(context);
  if (run->newParagraph) {
    const BYTE paragraph[2] = {0x81, 2};
    if (STATUS st = EmitRecord(paragraph, SIG_CD_PARAGRAPH, 2, writer)) return st;
  }
  return EmitTextRecord(run->text, run->length, run->header, writer);
}

}  // namespace

STATUS AppendTextToItem(TolvaRTItem* item, const char* text, DWORD length, const BYTE* header,
                        bool newParagraph) {
  if (!item || !item->state) return ERR_FAILURE;
  TextRun run{text ? text : "", text ? length : 0,
              header ? header : item->state->currentTextStyle, newParagraph};
  return AppendRecordsToItem(item, EmitTextRun, &run);
}

namespace {

struct Paragraphs {
  const std::string* texts;
  size_t count;
  const BYTE* header;
};

STATUS EmitParagraphs(WriterContext* writer, void* context) {
  const Paragraphs* p = static_cast<const Paragraphs*>(context);
  for (size_t i = 0; i < p->count; ++i) {
    const std::string& text = p->texts[i];
    if (i > 0) {
      const BYTE paragraph[2] = {0x81, 2};
      if (STATUS st = EmitRecord(paragraph, SIG_CD_PARAGRAPH, 2, writer)) return st;
    }
    for (size_t at = 0; at < text.size() || (at == 0 && text.empty());) {
      size_t n = std::min<size_t>(text.size() - at, kEmitterMaxText);
      // A run never ends inside a character.
      if (at + n < text.size()) n = LmbcsFitBytes(std::string_view(text).substr(at), n);
      if (n == 0 && !text.empty()) return ERR_NOT_FIT;
      if (STATUS st = EmitTextRecord(text.data() + at, DWORD(n), p->header, writer)) return st;
      at += n;
      if (text.empty()) break;
    }
  }
  return NOERROR;
}

}  // namespace

STATUS AppendParagraphsToItem(TolvaRTItem* item, const std::string* texts, size_t count) {
  if (!item || !item->state) return ERR_FAILURE;
  Paragraphs p{texts, count, item->state->currentTextStyle};
  return AppendRecordsToItem(item, EmitParagraphs, &p);
}

namespace {

struct BlankAndText {
  const std::vector<BYTE>* blank;
  TextRun run;
};

// The blank item's records as they are, then the text run (none for an empty text).
STATUS EmitBlankAndText(WriterContext* writer, void* context) {
  BlankAndText* c = static_cast<BlankAndText*>(context);
  const BYTE* bytes = c->blank->data();
  const DWORD size = static_cast<DWORD>(c->blank->size());
  writer->verbatim = 1;
  STATUS st = 0;
  for (DWORD at = 0; at < size && !st;) {
    DWORD length = 0;
    WORD signature = 0;
    st = ReadRecordHeader(bytes + at, size - at, &length, &signature);
    if (st || length > size - at) return st ? st : ERR_FAILURE;
    if (signature == SIG_CD_PABDEFINITION && length >= 6) {
      WORD id = ReadWordLE(bytes + at, 4);
      if (id > writer->pabCounter) writer->pabCounter = id;
    }
    st = EmitRecord(bytes + at, signature, static_cast<WORD>(length), writer);
    at += length + (length & 1);
  }
  writer->verbatim = 0;
  if (st || c->run.length == 0) return st;
  return EmitTextRun(writer, &c->run);
}

}  // namespace

STATUS ReplaceItemWithTextRichText(TolvaRTItem* item, const char* text, DWORD length) {
  if (!item || !item->state || !item->hNote || !item->itemName) return ERR_NO_INPUT;
  RTItemState* s = item->state;
  // Records held for the item would no longer match the note.
  if (s->loadedList) return ERR_FAILURE;
  std::vector<BYTE> blank;
  if (STATUS st = BlankRichTextRecords(item, &blank)) return st;
  BlankAndText content{&blank, {text ? text : "", text ? length : 0, s->currentTextStyle, false}};
  WORD container = s->containerType;
  s->containerType = kContainerRichText;
  WriterCall call{EmitBlankAndText, &content};
  STATUS st = EmitIntoOutputList(item, nullptr, nullptr, CallWithWriter, &call);
  if (!st) {
    // One replacement of the note's values: a failed write leaves the old item in place.
    st = RefuseUnsoundRecords(s->outputList, nullptr, item->itemName, nullptr);
    if (!st) st = WriteRecordsToItem(s->outputList, item);
    FreeRecordList(item->session, s->outputList);
    s->outputList = nullptr;
  }
  s->containerType = container;
  return st;
}
