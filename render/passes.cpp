/*
 * Drives the rendering of a record chain from the stages of a processing pass. PrepareRenderPass
 * gathers the definitions and style names, NoteRenderedRecord marks the range to render,
 * RenderChunkAtEnd consolidates the paragraph ids and renders that range, and RenderPassEnd adds
 * the closing output or an empty page. DesignRenderChunkAtEnd wraps the chunk step and also runs
 * the output pipeline, while WriteBackRenderedText turns text into rich-text records. The stages
 * share their position through firstChunkNode, currentNode and lastNode, and do nothing when no
 * render context is active.
 */
#include "render/passes.h"

#include <cstring>
#include <new>

#include "engine/engine.h"
#include "platform/database.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/consolidate.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/context.h"
#include "render/paramap.h"
#include "render/pipeline.h"
#include "render/render.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Byte offset of the word that PabView reads as Flags2.
constexpr size_t kPabFlags2At = 68;

RenderContext* ActiveContext(const ProcessingContext* c) {
  return c->chunk && c->chunk->state
             ? static_cast<RenderContext*>(c->chunk->state->ActiveRenderContext)
             : nullptr;
}

STATUS Consolidate(ProcessingContext* c, RenderContext* rc) {
  // The map object is made once and reused by later chunks; only its contents are renewed.
  if (!rc->pabMap) {
    rc->pabMap = new (std::nothrow) ParagraphTables();
    if (!rc->pabMap) return ERR_MEMORY;
  }
  rc->pabMap->respectHiddenFormulas = HasFlag(rc, rflag::kRespectHiddenFormulas) ? 1 : 0;
  const STATUS status = ConsolidateParagraphs(c, rc->pabMap);
  InvalidateDefinitionIndex(rc);  // the id map was made afresh (perhaps at the same address)
  // Returned after the index is dropped, so a failed consolidation cannot leave the old index in
  // use.
  return status;
}

// Failure is not reported: without a database, or when the call fails, replicaInfo keeps what it
// held.
void ReadReplicaInfo(ProcessingContext* c, RenderContext* rc) {
  TolvaRTItem* item = c->chunk->item;
  DBREPLICAINFO info{};
  if (item && item->hDb && NSFDbReplicaInfoGet(item->hDb, &info) == NOERROR)
    std::memcpy(rc->replicaInfo, &info, sizeof rc->replicaInfo);
}

// Splits the text where an LMBCS character cannot continue: before an ASCII byte that follows
// another ASCII byte.
size_t PieceEnd(const char* text, size_t length, size_t limit) {
  // Past this test text[limit] lies inside the text, so the loop may start by reading it.
  if (length <= limit) return length;
  // Searches backwards for the longest piece. With a limit of 10, the cut is at 10 if bytes 9 and
  // 10 are both plain ASCII, otherwise at the nearest earlier such pair.
  for (size_t at = limit; at > 1; --at) {
    const auto b = static_cast<unsigned char>(text[at]);
    const auto p = static_cast<unsigned char>(text[at - 1]);
    if (b >= 0x20 && b < 0x80 && p >= 0x20 && p < 0x80) return at;
  }
  // With no such pair the piece is cut at the limit itself, which keeps the caller's loop moving
  // forward.
  return limit;
}

// A marker is a bare 8-byte record: signature, length, then four zero bytes.
STATUS EmitMarker(WriterContext* w, WORD signature) {
  BYTE marker[8] = {};
  WriteWordLE(marker, 0, signature);
  WriteWordLE(marker, 2, sizeof marker);
  return EmitRecord(marker, signature, sizeof marker, w);
}

}  // namespace

// --- GenerateXML ------------------------------------------------------------------------------

void PrepareRenderPass(ProcessingContext* c) {
  RenderContext* rc = ActiveContext(c);
  if (!rc) return;
  // Allocated once and refilled on later passes. If the allocation fails the loop below collects
  // style names only, and the definition look-ups answer null.
  if (!rc->pabDefs)
    rc->pabDefs = static_cast<RecordNode**>(
        TOLVA_ALLOC(c->session, kPabDefinitionSlots * sizeof(RecordNode*), 1));
  // Slot 0 stays null and entries count from 1, in this table as in the definition table.
  rc->styleNames[0] = nullptr;
  rc->styleNameCount = 1;
  rc->pabDefCount = 0;
  RecordList* list = SourceList(c);
  for (RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
    // Definitions beyond the last slot are not lost: the definition index follows the chain on
    // from the last one stored.
    if (n->signature == SIG_CD_PABDEFINITION && rc->pabDefs &&
        rc->pabDefCount < kPabDefinitionSlots - 1)
      rc->pabDefs[++rc->pabDefCount] = n;
    else if (n->signature == SIG_CD_STYLENAME && rc->styleNameCount < kStyleNameSlots)
      rc->styleNames[rc->styleNameCount++] = n;
  }
  // The table is refilled at the same address and may end with the same count and last node, so
  // the index could not notice the change by itself.
  InvalidateDefinitionIndex(rc);
}

void NoteRenderedRecord(ProcessingContext* c, bool design) {
  RenderContext* rc = ActiveContext(c);
  if (!rc) return;
  // Set by the first record only and cleared when the chunk ends, so each chunk gets its own
  // starting point.
  if (!c->firstChunkNode) c->firstChunkNode = c->currentNode;
  if (design) rc->currentNode = c->currentNode;
  rc->lastNode = c->currentNode;
}

STATUS RenderChunkAtEnd(ProcessingContext* c) {
  RenderContext* rc = ActiveContext(c);
  if (!rc) return 0;
  // No record was noted since the last chunk ended, so there is nothing to render.
  if (!c->firstChunkNode || !rc->lastNode) {
    c->firstChunkNode = nullptr;
    return 0;
  }
  // Rendering starts from the first noted record, wherever the design pass had moved currentNode.
  rc->currentNode = c->firstChunkNode;
  STATUS status = Consolidate(c, rc);
  if (status == NOERROR) {
    ReadReplicaInfo(c, rc);
    status = ProcessXMLStream(rc, 0, 0, rc->additionalDefinition ? 1 : 0);
  }
  // Cleared after a failure too, so that the next chunk does not start from this one's records.
  c->firstChunkNode = nullptr;
  return status;
}

STATUS RenderPassEnd(ProcessingContext* c) {
  RenderContext* rc = ActiveContext(c);
  if (!rc) return 0;
  // A definition that matched nothing still makes a whole page: an empty one.
  const bool empty = !rc->headWritten && !IsPlainText(rc);
  if (!rc->additionalDefinition && !empty) return 0;
  // A chunk rendered earlier has already built the map, which is then used again.
  if (!rc->pabMap || !rc->pabMap->mapKeys) {
    if (STATUS st = Consolidate(c, rc)) return st;
  }
  if (empty) {
    ReadReplicaInfo(c, rc);
    // Null nodes give the stream no records to go through, leaving just the empty page.
    rc->currentNode = rc->lastNode = nullptr;
    return ProcessXMLStream(rc, 0, 0, 0);
  }
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(NLS_CS_UTF8, &table) != NOERROR || !table) return 0;
  ReadReplicaInfo(c, rc);
  STATUS status = ProcessXMLStream(rc, 0, 0, 2);
  NLS_unload_charset(table);
  return status;
}

// --- The design rendering ---------------------------------------------------------------------

STATUS WriteBackRenderedText(RenderContext* rc, const char* text, size_t length) {
  // Needs rc->processing, which DesignRenderChunkAtEnd sets only while it runs; at other times the
  // call writes nothing and answers 0. A failing record ends the write, and those before it stay
  // written.
  ProcessingContext* c = rc ? rc->processing : nullptr;
  if (!c || !length) return 0;
  WriterContext* w = &c->writer;
  if (STATUS st = EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, w)) return st;
  const WORD highest = rc->highestPabId;
  // The text gets a paragraph id above every id in use. With highest 12 and current 5, definition
  // 13 is written and becomes current; the next call finds 13 and goes straight to the reference.
  if (c->currentPabId < highest + 1) {
    BYTE d[kPabImageSize] = {};
    WritePlainPabdef(d, kPabImageSize, static_cast<WORD>(highest + 1), 257);
    WriteWordLE(d, kPabFlags2At, ReadWordLE(d, kPabFlags2At) & ~WORD(0x800 | 0x10 | 0x20 | 1));
    if (STATUS st = EmitRecord(d, SIG_CD_PABDEFINITION, static_cast<WORD>(ReadWordLE(d, 2)), w))
      return st;
    // Changed only once the definition is written, so a failure does not leave a current id
    // without one.
    c->currentPabId = static_cast<WORD>(highest + 1);
  }
  // This short record has its signature in one byte and its length, 4, in the next, followed by
  // the id as a word.
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 0, 0};
  WriteWordLE(reference, 2, c->currentPabId);
  if (STATUS st = EmitRecord(reference, SIG_CD_PABREFERENCE, 4, w)) return st;
  if (STATUS st = EmitMarker(w, SIG_CD_HTMLBEGIN)) return st;
  const BYTE* header = nullptr;
  if (c->chunk && c->chunk->item && c->chunk->item->state)
    header = c->chunk->item->state->defaultTextStyle;
  // Long text goes out as several text records between one pair of markers, each at most
  // kEmitterMaxText bytes.
  for (size_t at = 0; at < length;) {
    const size_t n = PieceEnd(text + at, length - at, kEmitterMaxText);
    if (STATUS st = EmitTextRecord(text + at, static_cast<DWORD>(n), header, w)) return st;
    at += n;
  }
  return EmitMarker(w, SIG_CD_HTMLEND);
}

STATUS DesignRenderChunkAtEnd(ProcessingContext* c) {
  RenderContext* rc = ActiveContext(c);
  if (!rc) return 0;
  // Set before rendering starts, because text written back during it finds its writer through this
  // pointer.
  rc->processing = c;
  rc->writeBackMode = static_cast<WORD>(c->actionArg1);
  STATUS status = RenderChunkAtEnd(c);
  // What the rendering left in the output goes back into the rich text as well.
  if (status == NOERROR && !rc->failStatus) status = RunOutputPipeline(rc, 0);
  // An error already returned takes precedence over the one stored in the context.
  if (!status && rc->failStatus) status = rc->failStatus;
  // Reached on success and failure alike, so the context does not keep a pointer to this
  // processing run.
  rc->processing = nullptr;
  rc->writeBackMode = 0;
  c->firstChunkNode = nullptr;
  c->actionDone = 1;
  MarkModified(c);
  return status;
}
