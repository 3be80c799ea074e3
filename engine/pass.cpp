// The engine pass: set-up, the record loop with DispatchRecord, and the end of the pass.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/elements.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "engine/links.h"
#include "engine/paragraph_actions.h"
#include "engine/removal.h"
#include "item/deferred_files.h"
#include "item/fonts.h"
#include "item/paragraph.h"
#include "item/rtitem.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/stream_check.h"
#include "records/writer.h"
#include "session/colour.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// The warning that an item's records did not load whole, naming its note and item (once).
void WarnItemCutShort(LSXLsiSession* session, TolvaRTItem* item) {
  NOTEID id = 0;
  ORIGINATORID oid{};
  if (item->hNote) {
    NSFNoteGetInfo(item->hNote, _NOTE_ID, &id);
    NSFNoteGetInfo(item->hNote, _NOTE_OID, &oid);
  }
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  ShowWarningOnce(session, "Document " + std::string(unid) + " (note " + std::to_string(id) +
                               "): item " + (item->itemName ? item->itemName : "") +
                               " did not load whole (its stored value is cut short): only "
                               "what loaded is read");
}

}  // namespace

namespace {

// The images of the paragraph definitions a pass met, by id.
using DefinitionsById = std::unordered_map<WORD, std::array<BYTE, kPabImageSize>>;


constexpr int32_t kBeginDepthMax = 100;
constexpr DWORD kLongestRecord = 65536;
constexpr WORD kLowestSignature = 82;

// The default paragraph definition a pass starts from (82 bytes: one-inch margins, tab
// interval half an inch, offsets as the margins, right margin at 100 percent).
void SetDefaultPabdef(BYTE* d) {
  std::memset(d, 0, kPabImageSize);
  WritePlainPabdef(d, 82, 1, 0x0100);
  WriteWordLE(d, 68, 0x0494);
  WriteWordLE(d, 70, 1440);
  WriteWordLE(d, 74, 1440);
  WriteWordLE(d, 80, 100);
}

// Frees the paragraph definitions saved by a pass (the session's queue).
void ClearSavedPabdefs(LSXLsiSession* session) {
  sessionglobals_info* g = session->globals;
  DWORD count = std::min<DWORD>(g->queuedCount, kSessionQueuedRecordsMax);
  for (DWORD i = 0; i < count; ++i) {
    if (g->queuedRecords[i]) TOLVA_FREE(session, g->queuedRecords[i]);
    g->queuedRecords[i] = nullptr;
  }
  g->queuedCount = 0;
}

// Links the chain (and the extra chain after it) for matching and clears its match state.
void BuildActiveChain(chunkdef_info* chain, chunkdef_info* extra) {
  chunkdef_info* previous = nullptr;
  for (chunkdef_info* list : {chain, extra})
    for (chunkdef_info* e = list; e; e = e->next) {
      e->occurrence = 0;
      e->finished = 0;
      e->insideEntered = 0;
      e->beginAtRecord = 0;
      e->afterTableNesting = 0;
      e->activePrev = previous;
      e->activeNext = nullptr;
      if (previous) previous->activeNext = e;
      previous = e;
    }
}

// Parses the font texts of Font and NotFont elements.
void PrepareFontElements(chunkdef_info* chain, TolvaRTItem* item) {
  ItemFaceLookup faces(item);
  for (chunkdef_info* e = chain; e; e = e->activeNext) {
    if ((e->matchMode != kMatchFont && e->matchMode != kMatchNotFont) || !e->matchText ||
        !*e->matchText)
      continue;
    e->fontSpec = FontSpec{};
    e->fontMask = FontSpecMask{};
    ParseFontSpec(e->matchText, nullptr, &faces, &e->fontSpec, nullptr, &e->fontMask, nullptr);
  }
}

// The font scratch for the text actions: the font text given, else the item's permanent pen.
void PrepareTextFont(ProcessingContext* c, TolvaRTItem* item) {
  const char* font = nullptr;
  if ((c->action == action::kAppendText || c->action == action::kAppendParagraph) &&
      c->actionText2 && *c->actionText2)
    font = c->actionText2;
  else if (c->action != action::kAppendParagraph && item->PermanentPen)
    font = item->PermanentPenFont;
  if (!font || !*font) return;
  ItemFaceLookup faces(item);
  if (ParseFontSpec(font, nullptr, &faces, &c->font->spec, nullptr, &c->font->mask, nullptr) == 0)
    c->font->given = 1;
}

void LogInvalidRecord(ProcessingContext* c, const RecordNode* node) {
  if (node->signature < kLowestSignature)
    AddInLogMessageText("Invalid RT record type of %ld", NOERROR,
                        static_cast<long>(node->signature));
  else
    AddInLogMessageText("Invalid RT record length of %ld", NOERROR,
                        static_cast<long>(node->length));
  ORIGINATORID oid{};
  if (c->note) NSFNoteGetInfo(c->note, _NOTE_OID, &oid);
  char* area = c->session->messageArea;
  std::snprintf(area, sizeof c->session->messageArea, "Error in note %08lX%08lX%08lX%08lX!",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  AddInLogMessageText("%s", NOERROR, area);
}

void ClearDropMarks(RecordList* list) {
  if (!list) return;
  for (RecordNode* n = list->first; n; n = n->next)
    n->flags &= ~(kNodePassDropped | kNodeDropOnArrival);
}

// Whether the hotspot a BEGIN brackets is a section: the first hotspot begin inside the
// bracket tells.
bool BracketHoldsSection(const RecordNode* begin) {
  int steps = 0;
  for (const RecordNode* n = begin ? NextLiveNode(begin) : nullptr; n && steps < 16;
       n = NextLiveNode(n), ++steps) {
    if (n->signature == SIG_CD_V4HOTSPOTBEGIN || n->signature == SIG_CD_HOTSPOTBEGIN)
      return IsSectionHotspotBegin(n->bytes, n->signature, n->length);
    if (n->signature == SIG_CD_END) break;
  }
  return false;
}

// Whether two lists hold the same records, byte for byte.
bool SameRecords(const RecordList* a, const RecordList* b) {
  const RecordNode* x = a ? a->first : nullptr;
  const RecordNode* y = b ? b->first : nullptr;
  for (; x && y; x = x->next, y = y->next)
    if (x->signature != y->signature || x->length != y->length ||
        (x->bytes != y->bytes && std::memcmp(x->bytes, y->bytes, x->length) != 0))
      return false;
  return !x && !y;
}

bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

}  // namespace

// --- Services -------------------------------------------------------------------------------

RecordList* SourceList(const ProcessingContext* c) {
  TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  return item && item->state ? item->state->loadedList : nullptr;
}

RecordNode* FirstLiveNode(const RecordList* list) {
  RecordNode* n = list ? list->first : nullptr;
  while (n && (n->flags & kNodePassDropped)) n = n->next;
  return n;
}

RecordNode* NextLiveNode(const RecordNode* node) {
  RecordNode* n = node ? node->next : nullptr;
  while (n && (n->flags & kNodePassDropped)) n = n->next;
  return n;
}

RecordNode* PreviousLiveNode(const RecordNode* node) {
  RecordNode* n = node ? node->previous : nullptr;
  while (n && (n->flags & kNodePassDropped)) n = n->previous;
  return n;
}

STATUS EmitSourceRecord(ProcessingContext* c, const BYTE* record, WORD signature, DWORD length) {
  if (STATUS st = WriteSavedPabdefBefore(c, record, signature, length)) return st;
  DWORD saved = c->writer.verbatim;
  c->writer.verbatim = 1;
  STATUS st = EmitRecord(record, signature, static_cast<WORD>(length), &c->writer);
  c->writer.verbatim = saved;
  return st;
}

STATUS EmitSourceNode(ProcessingContext* c, RecordNode* node) {
  RecordNode* const saved = c->writer.sourceNode;
  c->writer.sourceNode = node;
  const STATUS st = EmitSourceRecord(c, node->bytes, node->signature, node->length);
  c->writer.sourceNode = saved;
  return st;
}

void MarkModified(ProcessingContext* c) {
  if (c->chunk && c->chunk->item) c->chunk->item->Modified = 1;
}

// --- The pass -------------------------------------------------------------------------------

STATUS ApplyChunkAction(TolvaRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code,
                        DWORD arg1, DWORD arg2, DWORD arg3, DWORD arg4, const char* text1,
                        const char* text2, chunkdef_info* extra, TolvaRTChunk* other) {
  if (!chunk || !chunk->state) return ERR_BAD_ARG;
  chunk->ExtendedCode = 0;
  if (IsRefusedActionCode(code)) {
    chunk->ExtendedCode = kExtendedBadArgument;
    return ERR_BAD_ARG;
  }
  TolvaRTItem* item = chunk->item;
  LSXLsiSession* session = chunk->session ? chunk->session : item ? item->session : nullptr;
  if (!item || !item->state || !session || !session->globals) return ERR_BAD_ARG;
  RTItemState* state = item->state;
  bool modifies = ActionModifies(code, arg1);
  const WORD modifiedBefore = item->Modified;
  // Records of a MIME container are not rewritten through a pass.
  if (modifies && state->containerType == kContainerMime) return ERR_BAD_ARG;
  // What AppendHotspot and SetImageHotspot leave in the session serves their own pass: the
  // pass takes it (before a conversion, whose own passes clear the slots), and every pass
  // clears the slots, so none reads a kind an earlier call left.
  const bool hotspot = code == element_action::kAppendHotspot || code == kActionSetImageHotspot;
  const WORD hotspotKind = hotspot ? HotspotKindSlot(session) : 0;
  const DWORD hotspotCodeKind = hotspot ? HotspotCodeKindSlot(session) : 0;
  HotspotKindSlot(session) = 0;
  HotspotCodeKindSlot(session) = 0;
  // An item stored as MIME parts becomes rich text with everything the message holds before
  // it is edited, or the edit is refused and nothing changes. The preparing pass of an
  // insertion counts already: the ids it finds number what the insertion adds.
  if ((modifies || code == action::kPrepareAppend) && (!note || note == item->hNote) &&
      (!itemName || (item->itemName && std::strcmp(itemName, item->itemName) == 0))) {
    if (STATUS st = ConvertMimeBeforeEdit(item, chunk)) {
      chunk->ExtendedCode = kExtendedNotRichText;
      return st;
    }
  }

  // A chunk without a chain covers the whole item.
  chunkdef_info whole{};
  whole.relation = kRelationEverything;
  chunkdef_info* chain = chunk->state->DefinitionChain ? chunk->state->DefinitionChain : &whole;
  BuildActiveChain(chain, extra);
  // A merge's rectangle is given in rows and columns of a table: on a chunk of a table's rows
  // or cells it works on that table.
  if (code == action::kMergeCells || code == action::kMergeCellsPrepass)
    for (chunkdef_info* e = chain; e && e->activeNext; e = e->activeNext)
      if (e->kind == kKindTable &&
          (e->activeNext->kind == kKindRow || e->activeNext->kind == kKindColumn)) {
        e->activeNext = nullptr;
        break;
      }
  TextColorValue(session) = 0;
  TextColorFlags(session) = 0;

  ProcessingContextPtr context = NewProcessingContext();
  if (!context) return ERR_MEMORY;
  ProcessingContext* c = context.get();
  DefinitionsById definitionsById;
  c->definitionsById = &definitionsById;
  // Whatever way the pass ends, files it noted and did not carry are forgotten with it.
  struct DropFiles {
    const ProcessingContext* pass;
    ~DropFiles() { DropDeferredAttachments(pass); }
  } dropFiles{c};
  c->hotspotKind = hotspotKind;
  c->hotspotCodeKind = hotspotCodeKind;
  FontScratch font{};
  c->font = &font;
  c->session = session;
  c->writer.session = session;
  c->writer.item = item;
  c->writer.note = note ? note : item->hNote;
  c->writer.itemName = itemName ? itemName : item->itemName;
  c->writer.pabCounter = 1;
  c->note = c->writer.note;
  c->itemName = c->writer.itemName;
  c->chunk = chunk;
  c->otherChunk = other;
  c->textWildcards = chunk->TextWildcards;
  c->setImpliedProperties = chunk->SetImpliedProperties;
  c->definitionChain = chain;
  c->pendingElement = chain;
  c->singleTarget = chunk->state->DefinitionChain ? chunk->state->SingleTarget : 0;
  c->action = code;
  c->actionArg1 = arg1;
  c->actionArg2 = arg2;
  c->actionArg3 = arg3;
  c->actionArg4 = arg4;
  c->actionText1 = text1;
  c->actionText2 = text2;
  c->paragraphRecord[0] = static_cast<BYTE>(SIG_CD_PARAGRAPH);
  c->paragraphRecord[1] = 2;
  c->modifies = modifies;
  PrepareFontElements(chain, item);

  // Text-run header face 1, plain, colour 0, 10 points; the item's colour vocabulary.
  const BYTE header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  std::memcpy(state->currentTextStyle, header, sizeof header);
  UseNotesColorNames = state->ClientPreference ? 1 : 0;

  char delimiters[kSessionTextSlotSize];
  std::strcpy(c->wikiOpen, "((");
  std::strcpy(c->wikiClose, "))");
  if (GetPropertyValue(session->globals->currentProperties, "WikiDelimiters=", delimiters) &&
      std::strlen(delimiters) == 4) {
    std::memcpy(c->wikiOpen, delimiters, 2);
    std::memcpy(c->wikiClose, delimiters + 2, 2);
  }

  SetDefaultPabdef(c->writer.currentPabDefinition);
  c->writer.currentPabReference[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
  c->writer.currentPabReference[1] = 4;
  WriteWordLE(c->writer.currentPabReference, 2, 1);
  c->currentPabId = 1;
  c->pabdefChanged = 1;
  c->pabrefChanged = 1;
  // Paragraph definitions this pass writes in table cells keep their own margins (unless a
  // level forces the cell's); another chunk's or item's records are held to the cells.
  c->writer.selectiveClamp = code != action::kAppendRtChunk && code != action::kAppendRtItem;
  // ComplexText's reference: face 1, plain, colour 0, no size yet.
  c->complexReference[0] = 1;

  auto load = [&]() {
    // Records whose paragraph ids a rendering rewrote serve that rendering only: a pass that
    // writes reads the item's own records again.
    if (modifies && RecordListRewrittenForRendering(state->loadedList)) {
      FreeRecordList(session, state->loadedList);
      state->loadedList = nullptr;
    }
    if (!state->loadedList && state->containerType != kContainerMime)
      state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  };

  if (code == action::kPrepareAppend) {
    load();
    c->currentNode = state->loadedList ? state->loadedList->first : nullptr;
    SelectParagraphDefinition(kAnyPabId, 2, c);
    WORD id = ReadWordLE(c->selectedPabdef, 4);
    AnswerPabId(session) = id ? id : 50;
    return 0;
  }

  // Family set-up.
  switch (code) {
    case action::kAppendText:
    case action::kAppendNewLines:
    case action::kAppendTabs:
      PrepareTextFont(c, item);
      break;
    case action::kAppendParagraph:
      PrepareTextFont(c, item);
      PrepareParagraphChange(c, item, text1);
      break;
    default:
      break;
  }
  ClearSavedPabdefs(session);

  load();
  RecordList* list = state->loadedList;
  STATUS status = 0;
  if (modifies && RecordListIncomplete(list)) return ERR_RECORD_SHORT;
  // A read of an item that did not load whole (its value cut short in the database) reads what
  // loaded, but never in silence: the page, the text or the row it gives lacks the rest.
  if (RecordListIncomplete(list)) WarnItemCutShort(session, item);
  // A family in its own file: its set-up, and its release on every way out.
  c->family = FindActionFamily(code);
  struct FamilyRelease {
    ProcessingContext* c;
    ~FamilyRelease() {
      if (c->family && c->family->release) c->family->release(c);
    }
  } familyRelease{c};
  if (c->family && c->family->setUp && (status = c->family->setUp(c)) != 0) return status;
  if (modifies) {
    if (state->outputList) {  // left behind by an earlier failure
      FreeRecordList(session, state->outputList);
      state->outputList = nullptr;
    }
    status = BeginOutputSegment(&c->writer);
    if (status) {
      FreeOutputBuffers(&c->writer, 0);
      FreeRecordList(session, state->outputList);
      state->outputList = nullptr;
      return status;
    }
  }
  if (code == action::kPassthruTidy) TidyPassthruHtml(c);
  // New paragraph definitions take ids after the item's highest (page breaks too: an id the
  // item already uses would restyle its paragraphs).
  if (code == action::kChangeParagraph || code == action::kAppendParagraph || code == action::kSetHideFormula ||
      code == action::kAppendPageBreak) {
    c->currentNode = FirstLiveNode(list);
    SelectParagraphDefinition(kAnyPabId, 2, c);
    c->highestPabId = ReadWordLE(c->selectedPabdef, 4);
  }

  // The record loop.
  c->recordNumber = 0;
  c->previousSignature = 0;
  c->beginDepth = 0;
  c->v4HotspotDepth = c->sectionDepth = 0;
  c->v4HotspotSections = 0;
  c->hotspotLevels = c->linksOpen = c->linksOpenBefore = 0;
  c->hotspotLevelSections = 0;
  for (RecordNode* node = FirstLiveNode(list); node && node->length; node = NextLiveNode(node)) {
    c->currentNode = node;
    if (modifies && (node->length > kLongestRecord || node->signature < kLowestSignature)) {
      LogInvalidRecord(c, node);
      status = ERR_FAILURE;
      break;
    }
    if (!modifies && IsTableBegin(node->signature) && c->writer.tableDepth < kWriterMaxTableDepth)
      ++c->writer.tableDepth;
    c->writer.sourceNode = node;
    status = DispatchRecord(node->bytes, node->signature, node->length, c);
    c->writer.sourceNode = nullptr;
    if (status) break;
    if (!modifies && IsTableEnd(node->signature) && c->writer.tableDepth > 0)
      --c->writer.tableDepth;
    c->previousSignature = node->signature;
  }
  // An item without records (a stored value of its type word alone) reads as one empty text
  // run: the whole-item chunk exists there, and what is appended to it is written.
  if (status == 0 && list && c->recordNumber == 0 && IsWholeItemDefinition(c->definitionChain)) {
    BYTE empty[8];
    std::memcpy(empty, state->currentTextStyle, sizeof empty);
    WriteWordLE(empty, 0, SIG_CD_TEXT);
    WriteWordLE(empty, 2, 8);
    status = DispatchRecord(empty, SIG_CD_TEXT, sizeof empty, c);
    c->previousSignature = SIG_CD_TEXT;
  }
  c->currentNode = nullptr;

  // Records after the last chunk.
  if (modifies && (status == 0 || status == ERR_ITEM_NOT_FOUND) && c->deferredFrom &&
      c->deferredFrom <= c->recordNumber) {
    int32_t number = 1;
    for (RecordNode* node = FirstLiveNode(list); node && !status;
         node = NextLiveNode(node), ++number)
      if (number >= c->deferredFrom) status = EmitSourceNode(c, node);
    if (!status) c->deferredFrom = 0;
  }
  if (status == ERR_ITEM_NOT_FOUND && !c->lookupFailed) status = 0;
  if (status == 0 && c->inChunk) {
    BYTE synthetic[8];
    std::memcpy(synthetic, state->currentTextStyle, sizeof synthetic);
    WriteWordLE(synthetic, 0, SIG_CD_TEXT);
    WriteWordLE(synthetic, 2, 8);
    status = HandleChunkEnd(synthetic, SIG_CD_TEXT, 8, c);
    if (status == ERR_ITEM_NOT_FOUND) status = 0;
  }

  if (c->family && c->family->finish) status = c->family->finish(c, status);
  if (modifies) {
    if (status == 0 && c->writer.textState == 0)
      status = EmitTextRecord("", 0, state->currentTextStyle, &c->writer);
    if (status == 0) status = EndOutputSegment(&c->writer);
    // Whatever the action did, the item it leaves must be sound (or no worse than it was).
    if (status == 0)
      status = RefuseUnsoundRecords(state->outputList, state->loadedList, item->itemName,
                                    &c->writer.extendedStatus);
    // Records written again as they were are no change: the item keeps its list and note,
    // and its Modified flag what it was before the pass.
    const bool unchanged = status == 0 && SameRecords(state->loadedList, state->outputList);
    if (unchanged) item->Modified = modifiedBefore;
    // The files the records show come into the note only now that the records passed the
    // check: a refused edit leaves the database as it was.
    if (status == 0 && !unchanged)
      status = CarryDeferredAttachments(c);
    else
      DropDeferredAttachments(c);
    FreeOutputBuffers(&c->writer, 0);
    SettleSharedRecordBytes(state->loadedList, state->outputList, status == 0 && !unchanged);
    if (status == 0 && !unchanged) {
      FreeRecordList(session, state->loadedList);
      state->loadedList = state->outputList;
      state->outputList = nullptr;
      list = nullptr;
      if (item->CacheRecords != 1) {
        STATUS committed = CommitLoadedRecords(item);
        if (committed) {
          item->status = committed;
          status = committed;
        }
      }
    } else {
      FreeRecordList(session, state->outputList);
      state->outputList = nullptr;
    }
  } else if (status == 0 || chunk->Status == 0) {
    chunk->Status = ERR_UNCHANGED;
  }
  ClearDropMarks(list);
  if (c->writer.extendedStatus) chunk->ExtendedCode = c->writer.extendedStatus;
  ClearSavedPabdefs(session);
  if (status == 0 && !modifies) status = ERR_UNCHANGED;
  return status;
}

// --- One record -----------------------------------------------------------------------------

namespace {

// A table of the walk begins: the paragraph settings in force now are kept for its end. The
// cells' own definitions and references are current inside it (what is appended or restyled
// in a cell takes the cell's), but they are the cells': where the table ends, the settings
// from before it are in force again.
void EnterTable(ProcessingContext* c) {
  ++c->tableNesting;
  if (c->tableNesting < 1 || c->tableNesting >= static_cast<int32_t>(kWriterTableLevels)) return;
  ProcessingContext::TableParagraphs& t = c->tableParagraphs[c->tableNesting];
  std::memcpy(t.definition, c->writer.currentPabDefinition, kPabImageSize);
  std::memcpy(t.reference, c->writer.currentPabReference, kPabReferenceSize);
  t.id = c->currentPabId;
  t.definitionChanged = c->pabdefChanged;
  t.referenceChanged = c->pabrefChanged;
}

// A layout region's elements hold paragraphs of their own: where the region ends, the settings
// from before it are in force again (as at a table's end).
void EnterLayout(ProcessingContext* c) {
  ProcessingContext::TableParagraphs& t = c->layoutParagraphs;
  std::memcpy(t.definition, c->writer.currentPabDefinition, kPabImageSize);
  std::memcpy(t.reference, c->writer.currentPabReference, kPabReferenceSize);
  t.id = c->currentPabId;
  t.definitionChanged = c->pabdefChanged;
  t.referenceChanged = c->pabrefChanged;
  c->layoutOpen = 1;
}

void LeaveLayout(ProcessingContext* c) {
  if (!c->layoutOpen) return;
  const ProcessingContext::TableParagraphs& t = c->layoutParagraphs;
  std::memcpy(c->writer.currentPabDefinition, t.definition, kPabImageSize);
  std::memcpy(c->writer.currentPabReference, t.reference, kPabReferenceSize);
  c->currentPabId = t.id;
  c->pabdefChanged = t.definitionChanged;
  c->pabrefChanged = t.referenceChanged;
  c->layoutOpen = 0;
}

void LeaveTable(ProcessingContext* c) {
  if (c->tableNesting >= 1 && c->tableNesting < static_cast<int32_t>(kWriterTableLevels)) {
    const ProcessingContext::TableParagraphs& t = c->tableParagraphs[c->tableNesting];
    std::memcpy(c->writer.currentPabDefinition, t.definition, kPabImageSize);
    std::memcpy(c->writer.currentPabReference, t.reference, kPabReferenceSize);
    c->currentPabId = t.id;
    c->pabdefChanged = t.definitionChanged;
    c->pabrefChanged = t.referenceChanged;
  }
  --c->tableNesting;
}

}  // namespace

STATUS DispatchRecord(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  c->recordConsumed = 0;
  c->recordNumber += 1;
  c->dispatchedRecordNumber = c->recordNumber;
  WORD bracketed = (s == SIG_CD_BEGIN || s == SIG_CD_END) && length >= 6 ? ReadWordLE(r, 4) : 0;

  // Table nesting.
  if (s == SIG_CD_BEGIN && bracketed == SIG_CD_PRETABLEBEGIN) {
    c->pretablePending = 1;
    EnterTable(c);
  } else if (s == SIG_CD_PRETABLEBEGIN && !c->pretablePending) {
    c->pretablePending = 1;
    EnterTable(c);
  } else if (IsTableBegin(s) && !c->pretablePending) {
    EnterTable(c);
  } else if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) {
    c->pretablePending = 0;
  } else if (IsTableEnd(s)) {
    c->tableEndUnbalanced = 0;
    if (c->tableNesting >= 1)
      LeaveTable(c);
    else
      c->tableEndUnbalanced = 1;
  } else if (s == SIG_CD_LAYOUT && !WriterInCell(c->writer)) {
    EnterLayout(c);
  } else if (s == SIG_CD_LAYOUTEND && !WriterInCell(c->writer)) {
    LeaveLayout(c);
  }

  // BEGIN nesting.
  if (s == SIG_CD_BEGIN) {
    if (c->beginDepth < kBeginDepthMax) c->beginTypes[++c->beginDepth] = bracketed;
  } else if (s == SIG_CD_END && c->beginDepth >= 1) {
    --c->beginDepth;
  }

  // Collapsible sections: a 0xFFAD begin opens a level that the next 174 at it closes.
  c->sectionEdge = c->v4HotspotEdge = 0;
  if (s == SIG_CD_V4HOTSPOTBEGIN) {
    ++c->v4HotspotDepth;
    c->v4HotspotEdge = 1;
    if (c->v4HotspotDepth >= 1 && c->v4HotspotDepth <= 64) {
      const uint64_t bit = uint64_t{1} << (c->v4HotspotDepth - 1);
      if (IsSectionHotspotBegin(r, s, length)) {
        c->v4HotspotSections |= bit;
        ++c->sectionDepth;
        c->sectionEdge = 1;
      } else {
        c->v4HotspotSections &= ~bit;
      }
    }
  } else if (s == SIG_CD_V4HOTSPOTEND && c->v4HotspotDepth >= 1) {
    if (c->v4HotspotDepth <= 64 && (c->v4HotspotSections >> (c->v4HotspotDepth - 1) & 1)) {
      --c->sectionDepth;
      c->sectionEdge = -1;
    }
    --c->v4HotspotDepth;
    c->v4HotspotEdge = -1;
  }

  // Hotspots that are not sections, each counted once by its bracket or, without one, by its
  // own begin and end records (a 0xFFA9 right after a 0xFFAD is the same hotspot).
  c->linksOpenBefore = c->linksOpen;
  {
    const WORD inner = c->beginDepth > 0 ? c->beginTypes[c->beginDepth] : 0;
    const bool inBracket = inner == SIG_CD_V4HOTSPOTBEGIN || inner == SIG_CD_HOTSPOTBEGIN;
    auto open = [c](bool section) {
      ++c->hotspotLevels;
      if (c->hotspotLevels <= 64) {
        const uint64_t bit = uint64_t{1} << (c->hotspotLevels - 1);
        c->hotspotLevelSections =
            section ? c->hotspotLevelSections | bit : c->hotspotLevelSections & ~bit;
      }
      if (!section) ++c->linksOpen;
    };
    auto close = [c]() {
      if (c->hotspotLevels < 1) return;
      const bool section =
          c->hotspotLevels <= 64 && (c->hotspotLevelSections >> (c->hotspotLevels - 1) & 1);
      if (!section && c->linksOpen > 0) --c->linksOpen;
      --c->hotspotLevels;
    };
    if (s == SIG_CD_BEGIN && (bracketed == SIG_CD_V4HOTSPOTBEGIN ||
                              bracketed == SIG_CD_HOTSPOTBEGIN ||
                              bracketed == SIG_CD_V5HOTSPOTBEGIN)) {
      open(BracketHoldsSection(c->currentNode));
    } else if (s == SIG_CD_END && (bracketed == SIG_CD_V4HOTSPOTBEGIN ||
                                   bracketed == SIG_CD_HOTSPOTBEGIN ||
                                   bracketed == SIG_CD_V5HOTSPOTBEGIN ||
                                   bracketed == SIG_CD_V4HOTSPOTEND ||
                                   bracketed == SIG_CD_HOTSPOTEND ||
                                   bracketed == SIG_CD_V5HOTSPOTEND)) {
      close();
    } else if (!inBracket && (s == SIG_CD_V4HOTSPOTBEGIN ||
                              (s == SIG_CD_HOTSPOTBEGIN &&
                               c->previousSignature != SIG_CD_V4HOTSPOTBEGIN))) {
      open(IsSectionHotspotBegin(r, s, length));
    } else if (!inBracket && (s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND)) {
      close();
    }
  }

  // Hotspots, layers, styles.
  WORD innermost = c->beginDepth > 0 ? c->beginTypes[c->beginDepth] : 0;
  if (s == SIG_CD_V4HOTSPOTBEGIN ||
      (s == SIG_CD_HOTSPOTBEGIN && c->previousSignature != SIG_CD_V4HOTSPOTBEGIN)) {
    if (innermost != SIG_CD_V4HOTSPOTBEGIN) ++c->hotspotDepth;
  } else if (s == SIG_CD_BEGIN && (bracketed == SIG_CD_V4HOTSPOTBEGIN ||
                                   bracketed == SIG_CD_HOTSPOTBEGIN ||
                                   bracketed == SIG_CD_V5HOTSPOTBEGIN)) {
    ++c->hotspotDepth;
  } else if (s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND) {
    if (innermost != SIG_CD_V4HOTSPOTBEGIN) --c->hotspotDepth;
  } else if (s == SIG_CD_END && (bracketed == SIG_CD_V4HOTSPOTEND ||
                                 bracketed == SIG_CD_HOTSPOTEND ||
                                 bracketed == SIG_CD_V5HOTSPOTEND ||
                                 // an end that names the hotspot's begin closes it as well
                                 bracketed == SIG_CD_V4HOTSPOTBEGIN ||
                                 bracketed == SIG_CD_HOTSPOTBEGIN ||
                                 bracketed == SIG_CD_V5HOTSPOTBEGIN)) {
    --c->hotspotDepth;
  } else if (s == SIG_CD_BEGIN && bracketed == SIG_CD_LAYER) {
    ++c->layerDepth;
  } else if (s == SIG_CD_END && bracketed == SIG_CD_LAYER) {
    --c->layerDepth;
  } else if (s == SIG_CD_TEXT && length >= 8) {
    RTItemState* state = c->chunk->item->state;
    std::memcpy(state->currentTextStyle, r, 8);
    // Inside a table the writer itself has opened, a definition or reference is the cell's.
  } else if (s == SIG_CD_PABDEFINITION && !WriterInCell(c->writer)) {
    BYTE* d = c->writer.currentPabDefinition;
    std::memset(d + 70, 0, 12);
    std::memcpy(d, r, std::min<DWORD>(length, kPabImageSize));
    WriteWordLE(d, 2, static_cast<WORD>(std::min<DWORD>(length, kPabImageSize)));
    c->pabdefChanged = 1;
    if (c->definitionsById && length >= 6)
      std::memcpy((*static_cast<DefinitionsById*>(c->definitionsById))[ReadWordLE(d, 4)].data(), d, kPabImageSize);
  } else if (s == SIG_CD_PABREFERENCE && length >= 4 && !WriterInCell(c->writer)) {
    c->currentPabId = ReadWordLE(r, 2);
    WriteWordLE(c->writer.currentPabReference, 2, c->currentPabId);
    c->pabrefChanged = 1;
    // The definition in force is the one the reference names, not the last one met: a body
    // may define its paragraphs together and name them later (a form's layout region does).
    // What the pass writes in that paragraph takes its settings, hide flags included.
    BYTE* d = c->writer.currentPabDefinition;
    if (c->definitionsById && ReadWordLE(d, 4) != c->currentPabId) {
      const DefinitionsById& seen = *static_cast<DefinitionsById*>(c->definitionsById);
      if (const auto it = seen.find(c->currentPabId); it != seen.end()) std::memcpy(d, it->second.data(), kPabImageSize);
    }
  } else if (s == SIG_CD_LARGE_PARAGRAPH && length >= kLargeParagraphFlagsAt + 2) {
    const WORD flags = ReadWordLE(r, kLargeParagraphFlagsAt);
    if ((flags & kLargeParagraphBegin) && !c->inChunk) c->inLargeParagraph = 1;
    if (flags & kLargeParagraphBegin) c->largeParagraphOpen = 1;
    if (flags & kLargeParagraphEnd) c->inLargeParagraph = c->largeParagraphOpen = 0;
  }

  STATUS status = 0;
  if (!c->matchingDone) status = MatchChunkDefinition(r, s, length, c);
  if (IsTableBegin(s)) c->pretablePending = 0;
  c->previousSignature = s;
  if (status) return status;
  if (c->recordConsumed) return 0;
  if (c->inChunk) return ApplyActionToRecord(r, s, length, c);
  // A record a handler already wrote (the skip mark covers it) is not copied again.
  if (c->modifies && length && c->deferredFrom == 0 &&
      static_cast<DWORD>(c->recordNumber) > c->skipThroughRecord)
    c->deferredFrom = c->recordNumber;
  return 0;
}
