#include "item/append.h"

#include <memory>
#include <new>

#include "item/rtitem.h"
#include "engine/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"
#include "platform/status.h"

STATUS AppendRecordsToItem(TolvaRTItem* item, AppendEmitFn emit, void* context) {
  if (!item || !item->state || !item->IsConnected || !item->hNote) return ERR_FAILURE;
  RTItemState* s = item->state;
  // A MIME container holds MIME parts, not records to extend.
  if (s->containerType == kContainerMime) return ERR_BAD_ARG;
  if (!s->loadedList) {
    s->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
    if (!s->loadedList) return ERR_MEMORY;
  }
  if (RecordListIncomplete(s->loadedList)) return ERR_RECORD_SHORT;

  std::unique_ptr<WriterContext> writer(new (std::nothrow) WriterContext());
  if (!writer) return ERR_MEMORY;
  writer->session = item->session;
  writer->item = item;
  writer->note = item->hNote;
  writer->itemName = item->itemName;

  // A previous pass that failed may have left its output behind.
  if (s->outputList) {
    FreeRecordList(item->session, s->outputList);
    s->outputList = nullptr;
  }
  // New paragraph definitions are numbered after the highest id the item holds.
  for (RecordNode* n = s->loadedList->first; n; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6) {
      WORD id = ReadWordLE(n->bytes, 4);
      if (id > writer->pabCounter) writer->pabCounter = id;
    }
  STATUS st = BeginOutputSegment(writer.get());
  // The item's own records go through unchanged: they were valid as loaded.
  writer->verbatim = 1;
  for (RecordNode* n = s->loadedList->first; n && !st; n = n->next)
    st = EmitRecord(n->bytes, n->signature, static_cast<WORD>(n->length), writer.get());
  writer->verbatim = 0;
  if (!st && emit) st = emit(writer.get(), context);
  if (!st) st = EndOutputSegment(writer.get());
  FreeOutputBuffers(writer.get(), 0);

  if (st) {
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
