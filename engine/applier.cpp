// The per-record half of the engine: every record inside the chunk passes through
// ApplyActionToRecord, whose handler for the action keeps, changes, drops or replaces it and
// answers queries; the common tail then copies the record as it stands.
#include <cstring>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using RecordHandler = STATUS (*)(RecordWork& work, WORD signature, ProcessingContext* c);

// Code 1: the first and last record numbers of the chunk.
STATUS Position(RecordWork&, WORD, ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  if (AnswerValue(s) == 0) {
    AnswerValue(s) = static_cast<DWORD>(c->recordNumber);
    if (c->actionArg1 == 2316 || c->actionArg1 == 2315) return ERR_ITEM_NOT_FOUND;
  }
  AnswerValue2(s) = static_cast<DWORD>(c->recordNumber);
  return 0;
}

// ContainsSomething: anything but paragraph structure and empty text.
STATUS ContainsSomething(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (s) {
    case SIG_CD_PARAGRAPH: case SIG_CD_BEGIN: case SIG_CD_END: case SIG_CD_COLOR:
    case SIG_CD_PABREFERENCE: case SIG_CD_PABDEFINITION: case SIG_CD_PABHIDE:
    case SIG_CD_PABFORMREF:
      return 0;
    case SIG_CD_TEXT:
      if (w.length == 8) return 0;
      break;
    default:
      break;
  }
  ++AnswerHits(c->session);
  return ERR_ITEM_NOT_FOUND;
}

// ComplexText: text in more than one plain font, list or indented paragraphs, other records.
STATUS ComplexText(RecordWork& w, WORD s, ProcessingContext* c) {
  const BYTE* r = w.record;
  BYTE* reference = c->complexReference;
  bool complex = false;
  if (s == SIG_CD_TEXT && w.length > 8) {
    if (reference[3] == 0 && r[7] >= 8 && r[7] <= 13) {
      reference[0] = r[4];
      reference[3] = r[7];
    }
    complex = std::memcmp(r + 4, reference, 4) != 0;
  } else if (s == SIG_CD_PABDEFINITION) {
    WORD flags = w.length >= 64 ? ReadWordLE(r, 62) : 0;
    WORD left = w.length >= 16 ? ReadWordLE(r, 14) : 1440;
    WORD first = w.length >= 20 ? ReadWordLE(r, 18) : 1440;
    complex = (flags & 0x1400) || left != 1440 || first != 1440;
  } else if (s != SIG_CD_TEXT && s != SIG_CD_PARAGRAPH && s != SIG_CD_PABREFERENCE) {
    complex = true;
  }
  if (!complex) return 0;
  ++AnswerHits(c->session);
  return ERR_ITEM_NOT_FOUND;
}

// Code 48 inside the chunk: markers give way to the new marking.
STATUS PassthruSet(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s != SIG_CD_HTMLBEGIN && s != SIG_CD_HTMLEND) return 0;
  if (c->actionArg1) {
    if (s == SIG_CD_HTMLBEGIN && c->recordNumber != 1) w.length = 0;
    if (s == SIG_CD_HTMLEND && NextLiveNode(c->currentNode)) w.length = 0;
  } else {
    c->passthruReopen = s == SIG_CD_HTMLBEGIN;
    w.length = 0;
  }
  return 0;
}

// The per-record handlers by action code. A family adds its row here.
struct HandlerRow {
  WORD code;
  RecordHandler handler;
};
constexpr HandlerRow kHandlers[] = {
    {action::kPosition, Position},
    {action::kPassthruSet, PassthruSet},
    {action::kContainsSomething, ContainsSomething},
    {action::kComplexText, ComplexText},
    {action::kOnlyAttachments, ContainsSomething},
};

// Actions that set Modified themselves when they drop text.
bool SetsModifiedItself(WORD code) {
  return code == 2363 || code == 2372 || code == 2373 || code == 2392 || code == 2399;
}

}  // namespace

STATUS ApplyActionToRecord(const BYTE* record, WORD signature, DWORD length,
                           ProcessingContext* c) {
  RecordWork work{record, length, nullptr};
  STATUS status = 0;
  if (static_cast<DWORD>(c->recordNumber) <= c->skipThroughRecord) {
    work.length = 0;
  } else {
    c->skipThroughRecord = 0;
    RecordHandler handler = nullptr;
    for (const HandlerRow& row : kHandlers)
      if (row.code == c->action) handler = row.handler;
    if (!handler && c->family) handler = c->family->record;
    if (handler) {
      status = handler(work, signature, c);
      // An early end leaves the record uncopied; a handler holds no block then.
      if (status) return status;
    }
  }

  // The common tail.
  c->atChunkStart = 0;
  c->appliedRecord = c->recordNumber;
  if (c->insertPending && work.length > 0)
    if (STATUS st = WritePendingInsert(record, signature, length, c)) {
      if (work.replacement) ReleaseBlock(c->session, work.replacement);
      return st;
    }
  if (c->modifies) {
    if (work.length > 0)
      status = work.record == record
                   ? EmitSourceRecord(c, work.record, signature, work.length)
                   : EmitRecord(work.record, signature, static_cast<WORD>(work.length),
                                &c->writer);
    else if (!SetsModifiedItself(c->action))
      MarkModified(c);
  }
  if (work.replacement) ReleaseBlock(c->session, work.replacement);
  return status;
}
