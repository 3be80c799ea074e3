// The inserted-rich-text family: AppendRTChunk 2356, AppendRTItem 2357, AppendSubformBody
// 2358, AppendFormBody 2808 and AppendPageBody 2809 copy their source's records through the
// record inserter (item/inserter.h), numbering the paragraph definitions above the base id the
// method found (actionArg1); AppendHTML 2448 converts HTML through the import's hooks. Both
// write at the chunk's start for the Insert forms and at its end for the Append forms; the
// chunk's own records are copied as they are.
#include "engine/inserted.h"

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/families.h"
#include "item/inserter.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "zip/package.h"
#include "zip/reader.h"
#include "zip/zipstorage.h"

HtmlImportHooks gHtmlImportHooks;

namespace {

constexpr WORD kAppendHtml = 2448;
constexpr DWORD kHtmlFromFile = 1;
constexpr DWORD kHtmlFromText = 3;
constexpr DWORD kHtmlFromBodyContext = 4;

bool Serves(WORD code) { return IsInsertedContentCode(code); }

STATUS Record(RecordWork&, WORD, ProcessingContext*) { return 0; }

WORD Bracketed(const RecordNode* n) { return n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0; }

// Whether the Insert form writes before a paragraph record that opens a layer's content: the
// records before it are the layer's own description (its BEGIN, the layer, name, position,
// size and background records), which the page does not show and no paragraph holds. Content
// written there must open a paragraph of its own, the layer's first.
bool BeforeLayerContent(const ProcessingContext* c) {
  const RecordNode* paragraph = c->currentNode;
  if (c->chunk->AppendMode != 0 || !paragraph || paragraph->signature != SIG_CD_PARAGRAPH)
    return false;
  for (const RecordNode* n = PreviousLiveNode(paragraph); n; n = PreviousLiveNode(n)) {
    switch (n->signature) {
      case SIG_CD_LAYER: case SIG_CD_IDNAME: case SIG_CD_POSITIONING: case SIG_CD_BOXSIZE:
      case SIG_CD_BACKGROUNDCOLOR: case SIG_CD_BACKGROUNDPROPERTIES: case SIG_CD_HREF:
        continue;
      case SIG_CD_BEGIN:
      case SIG_CD_END:
        if (Bracketed(n) == SIG_CD_BACKGROUNDPROPERTIES) continue;
        return n->signature == SIG_CD_BEGIN && Bracketed(n) == SIG_CD_LAYER;
      default:
        return false;
    }
  }
  return false;
}

STATUS InsertBody(ProcessingContext* c, bool atStart) {
  const int32_t number = c->recordNumber;
  RecordNode* node = c->currentNode;
  InsertRequest request;
  request.attachAfterCheck = true;  // the pass carries the files in after its check
  request.action = c->action;
  request.chunk = c->chunk;
  request.otherChunk = c->action == kActionAppendRTChunk ? c->otherChunk : c->chunk;
  request.text = c->actionText1;
  request.refuseHotspots = WritesInsideHotspot(c, atStart);
  request.openParagraph = atStart && BeforeLayerContent(c);
  // An item's text continues with the paragraph definition in force where it goes.
  if (c->action == kActionAppendRTItem && c->actionArg2) {
    std::memcpy(c->writer.savedPabDefinition, c->writer.currentPabDefinition, kPabImageSize);
    request.useSavedDefinition = true;
  }
  STATUS st = InsertRecordsFromSource(c, static_cast<WORD>(c->actionArg1), request);
  c->session->globals->faceRemapCount = 0;
  if (st == ERR_STRUCTURE && request.refuseHotspots) {
    c->recordNumber = number;
    c->currentNode = node;
    return RefuseStructure(c, "rich text holding a link, hotspot or section cannot go inside a "
                              "link or hotspot, and the chunk lies inside one");
  }
  c->recordNumber = number;
  c->currentNode = node;
  if (st == 0) MarkModified(c);
  return st;
}

STATUS ImportText(const char* text, DWORD length, ProcessingContext* c) {
  if (!gHtmlImportHooks.importText) return ERR_FAILURE;
  return gHtmlImportHooks.importText(text, length, c->actionText2, c);
}

// A member of the session's package, converted; 1028 when it is missing or cannot be read.
STATUS ImportPackageMember(zipstorage* package, ProcessingContext* c) {
  zipentry* entry = FindPackageMember(package, c->actionText1 ? c->actionText1 : "");
  if (!entry || LocateAndExtractZipEntry(package, entry, 1, 1) == 2 || !entry->data)
    return ERR_BAD_ARG;
  STATUS st = ImportText(reinterpret_cast<const char*>(entry->data), entry->size, c);
  entry->ReleaseData();
  return st;
}

STATUS InsertHtml(ProcessingContext* c, bool atStart) {
  TolvaRTChunk* chunk = c->chunk;
  STATUS st = 0;
  // The conversion's first block continues the paragraph in force: in a layer's description
  // there is none, so it gets one.
  if (atStart && BeforeLayerContent(c) &&
      ((st = EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer)) ||
       (st = EmitRecord(c->writer.currentPabReference, SIG_CD_PABREFERENCE, 4, &c->writer))))
    return st;
  switch (c->actionArg1) {
    case kHtmlFromFile:
      if (zipstorage* package = SessionPackage(c->session))
        st = ImportPackageMember(package, c);
      else
        st = gHtmlImportHooks.importFile
                 ? gHtmlImportHooks.importFile(c->actionText1 ? c->actionText1 : "", c->actionText2,
                                               c)
                 : ERR_FAILURE;
      break;
    case kHtmlFromText: {
      const char* text = c->actionText1 ? c->actionText1 : "";
      st = ImportText(text, static_cast<DWORD>(std::strlen(text)), c);
      if (st == kHtmlTablesTooDeep) chunk->ExtendedCode = kHtmlTablesTooDeep;
      break;
    }
    case kHtmlFromBodyContext:
      st = gHtmlImportHooks.importField ? gHtmlImportHooks.importField(c->actionText2, c)
                                        : ERR_FAILURE;
      break;
    default: break;
  }
  if (st == 0)
    MarkModified(c);
  else if (chunk->ExtendedCode == 0)
    chunk->ExtendedCode = kExtendedImportFailed;
  return st;
}

STATUS WriteContent(ProcessingContext* c, bool atStart) {
  return c->action == kAppendHtml ? InsertHtml(c, atStart) : InsertBody(c, atStart);
}

}  // namespace

bool IsInsertedContentCode(WORD code) {
  switch (code) {
    case kActionAppendRTChunk:
    case kActionAppendRTItem:
    case kActionAppendSubformBody:
    case kActionAppendFormBody:
    case kActionAppendPageBody:
    case kAppendHtml: return true;
    default: return false;
  }
}

STATUS InsertedContentAtStart(ProcessingContext* c) {
  return c->chunk->AppendMode == 0 ? WriteContent(c, true) : 0;
}

STATUS InsertedContentAtEnd(ProcessingContext* c) {
  return c->chunk->AppendMode != 0 ? WriteContent(c, false) : 0;
}

extern const ActionFamily kInsertedFamily = {Serves, nullptr, Record, nullptr, nullptr};
