// The chunk-start and chunk-end handlers: the catch-up of deferred records, the dispatch by
// action code, and the answers made at a chunk's first record. Content pieces live with their
// family (engine/text_actions.cpp for text, paragraphs, page breaks and anchors).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/graphics.h"
#include "engine/elements.h"
#include "engine/html_actions.h"
#include "engine/inserted.h"
#include "engine/definition.h"
#include "engine/kinds.h"
#include "engine/links.h"
#include "engine/rendered_note.h"
#include "engine/text_actions.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "engine/paragraph_actions.h"
#include "engine/removal.h"
#include "engine/sort.h"
#include "engine/table_actions.h"
#include "engine/table_props.h"
#include "engine/target_props.h"
#include "records/records.h"
#include "session/messages.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// Copies the source records between the last copied one and the record numbered `stopAt`
// (by default the record that opens the chunk).
STATUS CatchUp(ProcessingContext* c, int32_t stopAt = 0) {
  if (stopAt == 0) stopAt = c->recordNumber;
  if (!c->modifies || c->deferredFrom == 0 || c->deferredFrom >= stopAt) return 0;
  const WORD previous = c->previousSignature;
  int32_t number = 1;
  for (RecordNode* node = FirstLiveNode(SourceList(c)); node && number < stopAt;
       node = NextLiveNode(node), ++number)
    if (number >= c->deferredFrom)
      if (STATUS st = EmitSourceNode(c, node)) return st;
  c->previousSignature = previous;
  c->deferredFrom = stopAt < c->recordNumber ? stopAt : 0;
  return 0;
}

bool IsHotspotBracket(const RecordNode* n, WORD signature) {
  if (!n || n->signature != signature || n->length < 6) return false;
  const WORD t = ReadWordLE(n->bytes, 4);
  return t == SIG_CD_V4HOTSPOTBEGIN || t == SIG_CD_HOTSPOTBEGIN || t == SIG_CD_V4HOTSPOTEND ||
         t == SIG_CD_HOTSPOTEND;
}

// A doclink record stands in the link hotspot that shows it: the hotspot's first record (its
// BEGIN, or its begin record when it has none) and how many records before `n` it lies.
const RecordNode* HotspotAround(const RecordNode* n, int32_t* back) {
  int depth = 0;
  *back = 0;
  for (const RecordNode* p = n ? PreviousLiveNode(n) : nullptr; p; p = PreviousLiveNode(p)) {
    ++*back;
    if (p->signature == SIG_CD_END) {
      ++depth;
    } else if (p->signature == SIG_CD_BEGIN) {
      if (depth == 0 && IsHotspotBracket(p, SIG_CD_BEGIN)) return p;
      if (depth > 0) --depth;
    } else if (depth == 0 &&
               (p->signature == SIG_CD_V4HOTSPOTBEGIN || p->signature == SIG_CD_HOTSPOTBEGIN)) {
      // Its BEGIN comes a few records before it (the records that name its target first).
      int32_t extra = 0;
      for (const RecordNode* b = PreviousLiveNode(p); b && extra < 8; b = PreviousLiveNode(b)) {
        ++extra;
        if (IsHotspotBracket(b, SIG_CD_BEGIN)) {
          *back += extra;
          return b;
        }
        if (b->signature == SIG_CD_BEGIN || b->signature == SIG_CD_END ||
            b->signature == SIG_CD_TEXT)
          break;
      }
      return p;
    }
  }
  return nullptr;
}

// The last record of the hotspot open at `n` (n itself first): its END, or its end record.
const RecordNode* HotspotEndFrom(const RecordNode* n, int32_t* ahead) {
  int depth = 0;
  *ahead = 0;
  for (const RecordNode* p = n; p; p = NextLiveNode(p), ++*ahead) {
    if (p->signature == SIG_CD_BEGIN) {
      ++depth;
    } else if (p->signature == SIG_CD_END) {
      if (depth == 0 && IsHotspotBracket(p, SIG_CD_END)) return p;
      if (depth > 0) --depth;
    } else if (depth == 0 &&
               (p->signature == SIG_CD_V4HOTSPOTEND || p->signature == SIG_CD_HOTSPOTEND)) {
      const RecordNode* after = NextLiveNode(p);
      if (IsHotspotBracket(after, SIG_CD_END)) {
        ++*ahead;
        return after;
      }
      return p;
    }
  }
  return nullptr;
}

bool IsDoclinkChunk(const ProcessingContext* c) {
  const chunkdef_info* e = c->definitionChain;
  while (e && e->activeNext) e = e->activeNext;
  return e && e->kind == kKindDoclink;
}

// The cell answers: flag byte 11 bits 2 and 3 mark a cell covered by a neighbour's span.
constexpr BYTE kCellCoveredAcross = 0x04;
constexpr BYTE kCellCoveredDown = 0x08;

STATUS CellAnswer(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  if (!IsCell(s) || length < 16) return 0;
  char* out = AnswerText(c->session, 3);
  const size_t size = kSessionTextSlotSize;
  const BYTE flags = r[11];
  if (c->action == action::kCellIsMerged) {
    bool merged = (flags & (kCellCoveredAcross | kCellCoveredDown)) || r[14] > 1 || r[15] > 1;
    std::snprintf(out, size, "%s", merged ? "TRUE" : "FALSE");
    return 0;
  }
  const bool column = c->action == action::kTargetColumn;
  const bool covered = column ? (flags & (kCellCoveredAcross | kCellCoveredDown)) != 0
                              : (flags & kCellCoveredDown) != 0;
  if (!covered) {
    std::snprintf(out, size, "%d", (column ? r[3] : r[2]) + 1);
    return 0;
  }
  const DWORD saved[4] = {c->actionArg1, c->actionArg2, c->actionArg3, c->actionArg4};
  STATUS st = LocateTableCell(static_cast<DWORD>(c->recordNumber), c);
  if (st == 0) std::snprintf(out, size, "%lu", static_cast<unsigned long>(column ? c->actionArg2 : c->actionArg1));
  c->actionArg1 = saved[0];
  c->actionArg2 = saved[1];
  c->actionArg3 = saved[2];
  c->actionArg4 = saved[3];
  return st;
}

// Code 47: is the chunk inside a marked pass-through stretch?
STATUS PassthruRead(ProcessingContext* c) {
  const RecordNode* n = c->currentNode;
  while (n && n->signature != SIG_CD_HTMLBEGIN && n->signature != SIG_CD_HTMLEND)
    n = PreviousLiveNode(n);
  std::snprintf(AnswerText(c->session, 1), kSessionTextSlotSize, "%s",
                n && n->signature == SIG_CD_HTMLBEGIN ? "TRUE" : "FALSE");
  return ERR_ITEM_NOT_FOUND;
}

STATUS EmitMarker(ProcessingContext* c, WORD signature) {
  BYTE marker[8] = {};
  WriteWordLE(marker, 0, signature);
  WriteWordLE(marker, 2, 8);
  return EmitRecord(marker, signature, 8, &c->writer);
}

bool Inserting(const ProcessingContext* c) { return c->chunk->AppendMode == 0; }

}  // namespace

bool WritesInsideHotspot(const ProcessingContext* c, bool atStart) {
  if (c->besideHotspot) return false;
  // At the end the record the pass stands on belongs to the chunk when the applier took it
  // (or when the item ended inside the chunk); else what is written goes before it.
  const bool taken = !atStart && (!c->currentNode || c->appliedRecord == c->recordNumber);
  return (taken ? c->linksOpen : c->linksOpenBefore) > 0;
}

int32_t CellTableNesting(const RecordNode* first, const ProcessingContext* c) {
  // The record that entered the table: the BEGIN bracketing its pre-table record, a pre-table
  // record without one, or a table begin without a pre-table record before it.
  const WORD s = first->signature;
  const RecordNode* before = PreviousLiveNode(first);
  const bool bracketed = before && before->signature == SIG_CD_BEGIN && before->length >= 6 &&
                         ReadWordLE(before->bytes, 4) == SIG_CD_PRETABLEBEGIN;
  const bool entering =
      (s == SIG_CD_BEGIN && first->length >= 6 && ReadWordLE(first->bytes, 4) == SIG_CD_PRETABLEBEGIN) ||
      (s == SIG_CD_PRETABLEBEGIN && !bracketed) ||
      ((s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) && !c->pretablePending);
  return entering ? c->tableNesting - 1 : c->tableNesting;
}

RecordNode* ImageMapAtChunkEnd(const ProcessingContext* c) {
  // The chunk of a picture may take the map that follows it only in part (its BEGIN, the map
  // record, an area's BEGIN and records): the BEGIN of the map still open where the chunk
  // ends, looked for back to the picture, and the END that closes it.
  const bool taken = !c->currentNode || c->appliedRecord == c->recordNumber;
  if (taken) return nullptr;
  RecordNode* const at = c->currentNode;
  const RecordNode* mapBegin = nullptr;
  int depth = 0;
  for (const RecordNode* n = PreviousLiveNode(at); n && n->signature != SIG_CD_GRAPHIC;
       n = PreviousLiveNode(n)) {
    if (n->signature == SIG_CD_END) {
      ++depth;
    } else if (n->signature == SIG_CD_BEGIN && depth > 0) {
      --depth;
    } else if (n->signature == SIG_CD_BEGIN && n->length >= 6 &&
               ReadWordLE(n->bytes, 4) == SIG_CD_MAPELEMENT) {
      mapBegin = n;
      break;
    }
  }
  if (!mapBegin) return nullptr;
  // Its END: counted from the map's BEGIN, which lies before the chunk's end.
  depth = 0;
  for (RecordNode* n = NextLiveNode(const_cast<RecordNode*>(mapBegin)); n; n = NextLiveNode(n)) {
    if (n->signature == SIG_CD_BEGIN) ++depth;
    if (n->signature == SIG_CD_END && depth-- == 0) return n;
  }
  return nullptr;
}

STATUS CopyThrough(ProcessingContext* c, RecordNode* last) {
  const bool taken = !c->currentNode || c->appliedRecord == c->recordNumber;
  RecordNode* n = c->currentNode ? (taken ? NextLiveNode(c->currentNode) : c->currentNode) : nullptr;
  int32_t number = taken ? c->recordNumber + 1 : c->recordNumber;
  for (; n; n = NextLiveNode(n), ++number) {
    if (STATUS st = EmitSourceNode(c, n)) return st;
    c->skipThroughRecord = static_cast<DWORD>(number);
    if (n == last) break;
  }
  return 0;
}

STATUS RefuseStructure(ProcessingContext* c, const char* why) {
  const TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  ShowUserMessageF(c->session, "Rich text item '%s': %s; nothing was changed",
                   item && item->itemName ? item->itemName : "", why);
  c->writer.extendedStatus = kExtendedStructure;
  return ERR_STRUCTURE;
}

namespace {

// The content an action writes at the chunk's start (its Insert form, or the pieces that act
// at the first record whatever the form).
STATUS WriteStartContent(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  switch (c->action) {
    case action::kAppendTable:
    case action::kAppendViewAsTable:
    case action::kAppendRow:
      return TableContentAtStart(c);
    default:
      if (IsElementCode(c->action)) return ElementContentAtStart(c);
      if (IsInsertedContentCode(c->action)) return InsertedContentAtStart(c);
      if (IsLinkEdgeAction(c->action)) return LinkActionAtChunkStart(c);
      if (IsGraphicFamilyCode(c->action)) return Inserting(c) ? WriteGraphicContent(c, true) : 0;
      return Inserting(c) ? WriteTextContent(r, s, length, c, /*atStart=*/true) : 0;
  }
}

bool IsParagraphHead(WORD s) {
  return s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE ||
         s == SIG_CD_PABHIDE;
}

// Whether the action writes content at the chunk (its Append or Insert form), and whether that
// content joins a paragraph (text, links, hotspots, fields, pictures) rather than making
// paragraphs of its own (a paragraph, a page break, a table, rich text from elsewhere).
bool WritesContent(const ProcessingContext* c, bool* joins) {
  *joins = false;
  switch (c->action) {
    case action::kAppendText:
    case action::kAppendNewLines:
    case action::kAppendTabs:
    case action::kAppendAnchor:
      *joins = true;
      return true;
    case action::kAppendParagraph:
    case action::kAppendPageBreak:
    case action::kAppendTable:
    case action::kAppendViewAsTable:
      return true;
    default:
      if (IsElementCode(c->action)) return *joins = c->action != element_action::kMakeSection;
      if (c->action == action::kAppendImportFile) return *joins = true;
      return IsInsertedContentCode(c->action);
  }
}

// How far an Insert form's content waits at a chunk that starts with `s`: 0 not at all, 1 past
// the cell record, 2 past the paragraph head too. Content that joins a paragraph (text, links,
// hotspots, fields, pictures) goes inside the paragraph the chunk starts; content that makes
// paragraphs of its own (a paragraph, a page break, a table, rich text from elsewhere) goes
// before it, and inside the cell a cell chunk names.
DWORD InsertWaits(WORD s, const ProcessingContext* c) {
  bool joins = false;
  if (!Inserting(c) || !WritesContent(c, &joins)) return 0;
  if (IsCell(s)) return joins ? 2 : 1;
  return joins && IsParagraphHead(s) ? 2 : 0;
}

// Content at a doclink goes beside the link hotspot that shows it, never inside it: an Insert
// form's before the hotspot, written here while the records before the chunk are caught up.
// True when it was written (or failed: *status).
bool InsertBesideDoclink(ProcessingContext* c, STATUS* status) {
  bool joins = false;
  *status = 0;
  if (!c->modifies || !Inserting(c) || !WritesContent(c, &joins) || !IsDoclinkChunk(c) ||
      !c->currentNode || !WritesInsideHotspot(c, true))
    return false;
  int32_t back = 0;
  if (!HotspotAround(c->currentNode, &back)) return false;
  const int32_t begin = c->recordNumber - back;
  if (c->deferredFrom == 0 || c->deferredFrom > begin) return false;
  if ((*status = CatchUp(c, begin))) return true;
  RecordNode* const node = c->currentNode;
  c->besideHotspot = 1;
  *status = WriteStartContent(nullptr, SIG_CD_TEXT, 0, c);
  c->besideHotspot = 0;
  c->currentNode = node;
  if (!*status) *status = CatchUp(c);
  return true;
}

// An Append form's content at a doclink: the rest of the link hotspot is copied first and
// skipped when the walk reaches it.
STATUS StepOutOfDoclinkHotspot(ProcessingContext* c) {
  bool joins = false;
  if (!c->modifies || Inserting(c) || !WritesContent(c, &joins) || !IsDoclinkChunk(c) ||
      !WritesInsideHotspot(c, false))
    return 0;
  const bool taken = !c->currentNode || c->appliedRecord == c->recordNumber;
  RecordNode* n = c->currentNode ? (taken ? NextLiveNode(c->currentNode) : c->currentNode) : nullptr;
  int32_t ahead = 0;
  if (!n || !HotspotEndFrom(n, &ahead)) return 0;
  int32_t number = taken ? c->recordNumber + 1 : c->recordNumber;
  for (; n && ahead >= 0; n = NextLiveNode(n), --ahead, ++number) {
    if (STATUS st = EmitSourceNode(c, n)) return st;
    c->skipThroughRecord = static_cast<DWORD>(number);
  }
  c->besideHotspot = 1;  // for this chunk's end: what follows is written after the link
  return 0;
}

// An Append form's content at a picture whose chunk ends inside the image map after it (the
// chunk took the map's BEGIN): the rest of the map is copied first, so the content follows the
// whole map instead of going into it.
STATUS StepPastImageMap(ProcessingContext* c) {
  bool joins = false;
  if (!c->modifies || Inserting(c) || !WritesContent(c, &joins)) return 0;
  RecordNode* const end = ImageMapAtChunkEnd(c);
  return end ? CopyThrough(c, end) : 0;
}

}  // namespace

STATUS WritePendingInsert(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  if (!c->insertPending) return 0;
  if (r) {
    // Still the head of the cell or paragraph the chunk starts?
    const bool first = c->firstChunkNode && c->currentNode == c->firstChunkNode;
    if (first) return 0;
    if (c->insertPending == 2) {
      if (s == SIG_CD_PARAGRAPH && c->insertParagraphRecord) {
        c->insertParagraphRecord = 0;
        return 0;
      }
      if (s != SIG_CD_PARAGRAPH && IsParagraphHead(s)) {
        c->insertParagraphRecord = 0;
        return 0;
      }
    }
  }
  c->insertPending = 0;
  // Past a paragraph's head the content joins its paragraph, whatever follows.
  const bool pastHead = c->insertParagraphRecord == 0;
  c->insertParagraphRecord = 0;
  if (!r || pastHead) return WriteStartContent(nullptr, SIG_CD_TEXT, 0, c);
  return WriteStartContent(r, s, length, c);
}

STATUS HandleChunkStart(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  c->atChunkStart = 1;
  STATUS beside = 0;
  if (InsertBesideDoclink(c, &beside)) {
    c->firstChunkNode = c->currentNode;
    return beside;
  }
  if (STATUS st = CatchUp(c)) return st;
  c->firstChunkNode = c->currentNode;
  switch (c->action) {
    case action::kRecordType:
      if (AnswerSignature(c->session) == 0) AnswerSignature(c->session) = s;
      return 0;
    case action::kInsideHotspot:
      if (c->hotspotDepth >= 1) ++AnswerHits(c->session);
      return 0;
    case action::kCellIsMerged:
    case action::kTargetColumn:
    case action::kTargetRow:
      return CellAnswer(r, s, length, c);
    case action::kPassthruRead:
      return PassthruRead(c);
    case action::kSetHTMLValue:
      return SetHTMLValueChunkStart(s, c);
    case action::kGenerateXML:
    case action::kGetHTMLValue:
      return 0;
    case action::kPassthruSet:
      if (c->actionArg1 && s != SIG_CD_HTMLBEGIN) {
        STATUS st = EmitMarker(c, SIG_CD_HTMLBEGIN);
        MarkModified(c);
        return st;
      }
      return 0;
    case action::kSetRowLabel:
    case action::kSetCellColor:
      return TablePropsChunkStart(c);
    case action::kSortKeys:
    case action::kSort:
      return SortChunkStart(c);
    case action::kRemove:
      return RemoveAtChunkStart(c);
    default:
      break;
  }
  if (c->modifies && c->currentNode) {
    if (const DWORD waits = InsertWaits(s, c)) {
      c->insertPending = waits;
      // A cell's head may hold its paragraph record; a paragraph chunk's own is its first.
      c->insertParagraphRecord = IsCell(s) ? 1 : 0;
      return 0;
    }
  }
  return WriteStartContent(r, s, length, c);
}

STATUS HandleChunkEnd(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  // An Insert form's content still held back: the chunk is all head.
  if (STATUS st = WritePendingInsert(nullptr, s, length, c)) return st;
  c->besideHotspot = 0;
  if (STATUS st = StepOutOfDoclinkHotspot(c)) return st;
  if (STATUS st = StepPastImageMap(c)) return st;
  switch (c->action) {
    case action::kGenerateXML:
      return GenerateXMLChunkEnd(c);
    case action::kDesignRendering:
      return DesignRenderChunkEnd(c);
    case action::kSetHTMLValue:
      return SetHTMLValueChunkEnd(c);
    case action::kGetHTMLValue:
      return 0;
    case action::kPassthruSet: {
      STATUS st = 0;
      if (c->actionArg1 && s != SIG_CD_HTMLEND) {
        st = EmitMarker(c, SIG_CD_HTMLEND);
        MarkModified(c);
      } else if (!c->actionArg1 && c->passthruReopen && s != SIG_CD_HTMLBEGIN) {
        st = EmitMarker(c, SIG_CD_HTMLBEGIN);
        MarkModified(c);
      }
      return st;
    }
    case action::kRemove:
      return RemoveAtChunkEnd(s, c);
    case action::kChangeParagraph:
    case action::kSetHideFormula:
      return ParagraphChunkEnd(c);
    case action::kAppendTable:
    case action::kAppendViewAsTable:
    case action::kAppendRow:
      return TableContentAtEnd(s, c);
    case action::kSetRowLabel:
    case action::kSetCellColor:
      return TablePropsChunkEnd(c);
    case action::kSetTargetProperties:
      return TargetPropsChunkEnd(c);
    default:
      if (IsElementCode(c->action)) return ElementContentAtEnd(c);
      if (IsInsertedContentCode(c->action)) return InsertedContentAtEnd(c);
      if (IsLinkEdgeAction(c->action)) return LinkActionAtChunkEnd(c);
      if (IsGraphicFamilyCode(c->action)) return Inserting(c) ? 0 : WriteGraphicContent(c, false);
      return Inserting(c) ? 0 : WriteTextContent(r, s, length, c, /*atStart=*/false);
  }
}

// --- Code 49: the tidy walk -------------------------------------------------------------------

namespace {

bool IsEmptyRun(const RecordNode* n) { return n && n->signature == SIG_CD_TEXT && n->length == 8; }
bool IsRun(const RecordNode* n) { return n && n->signature == SIG_CD_TEXT; }
bool IsTextBracket(const RecordNode* n, WORD signature) {
  return n && n->signature == signature && n->length >= 6 && ReadWordLE(n->bytes, 4) == SIG_CD_TEXT;
}
void Drop(RecordNode* n) { n->flags |= kNodePassDropped; }

}  // namespace

void TidyPassthruHtml(ProcessingContext* c) {
  RecordList* list = SourceList(c);
  TolvaRTItem* item = c->chunk->item;
  const bool autoMerge = item && item->AutoMergeText;
  DWORD open = 0;
  RecordNode* h = FirstLiveNode(list);
  while (h) {
    RecordNode* next = NextLiveNode(h);
    if (h->signature == SIG_CD_HTMLBEGIN) {
      if (open || !next) {
        Drop(h);
      } else if (next->signature == SIG_CD_HTMLEND) {
        Drop(h);
        Drop(next);
        next = NextLiveNode(next);
      } else if (IsEmptyRun(next)) {
        RecordNode* after = NextLiveNode(next);
        if (!after) {
          Drop(h);
        } else if (after->signature == SIG_CD_HTMLEND) {
          Drop(h);
          Drop(after);
        } else {
          open = 1;
        }
      } else {
        open = 1;
      }
    } else if (h->signature == SIG_CD_HTMLEND) {
      if (!open) Drop(h);
      open = 0;
    } else if (autoMerge && IsTextBracket(h, SIG_CD_BEGIN) && IsEmptyRun(next)) {
      RecordNode* third = NextLiveNode(next);
      RecordNode* before = PreviousLiveNode(h);
      RecordNode* end = next;
      while (end && end->signature != SIG_CD_END) end = NextLiveNode(end);
      RecordNode* afterBracket = end ? NextLiveNode(end) : nullptr;
      if (third && !IsRun(third) &&
          (IsRun(before) || IsTextBracket(before, SIG_CD_END) ||
           (afterBracket && (IsRun(afterBracket) || IsTextBracket(afterBracket, SIG_CD_BEGIN))))) {
        for (RecordNode* n = h; n; n = NextLiveNode(n)) {
          Drop(n);
          if (n == end) break;
        }
        next = afterBracket;
      }
    } else if (IsRun(h) && IsRun(next)) {
      if (h->length == 8) {
        Drop(h);
      } else if (next->length == 8) {
        Drop(next);
        next = h;  // the run may meet another empty run
      }
    }
    h = next;
  }
}

// --- Paragraph definitions and table cells of the source list ---------------------------------

STATUS SelectParagraphDefinition(WORD wanted, WORD flags, ProcessingContext* c) {
  c->wantedPabId = wanted;
  // The default; bytes past the basic definition keep what they held.
  BYTE* d = c->selectedPabdef;
  WritePlainPabdef(d, 70, 0, 0);
  const RecordList* list = SourceList(c);
  auto consider = [&](const RecordNode* n) {
    if (n->signature != SIG_CD_PABDEFINITION || n->length < 6) return false;
    WORD id = ReadWordLE(n->bytes, 4);
    if ((wanted != kAnyPabId && id != wanted) || id < ReadWordLE(d, 4)) return false;
    std::memset(d, 0, kPabImageSize);
    std::memcpy(d, n->bytes, n->length < kPabImageSize ? n->length : kPabImageSize);
    return true;
  };
  if (flags & 1) {
    const RecordNode* n = (flags & 4) ? c->currentNode : nullptr;
    if (!(flags & 4) && list)
      for (n = list->first; n && n->next;) n = n->next;
    for (; n; n = PreviousLiveNode(n))
      if (consider(n) && (flags & 8)) break;
  }
  if (!(flags & 2) || ((flags & 8) && ReadWordLE(d, 4) != 0)) return 0;
  for (const RecordNode* n = (flags & 4) ? c->currentNode : FirstLiveNode(list); n;
       n = NextLiveNode(n))
    if (consider(n) && (flags & 8)) break;
  return 0;
}

void WritePlainPabdef(BYTE* d, WORD length, WORD id, WORD flags) {
  std::memset(d, 0, length);
  WriteWordLE(d, 0, SIG_CD_PABDEFINITION);
  WriteWordLE(d, 2, length);
  WriteWordLE(d, 4, id);
  WriteWordLE(d, 14, 1440);
  WriteWordLE(d, 18, 1440);
  WriteWordLE(d, 22, 720);
  WriteWordLE(d, 62, flags);
}

STATUS LocateTableCell(DWORD target, ProcessingContext* c) {
  c->actionArg1 = c->actionArg2 = c->actionArg3 = c->actionArg4 = 0;
  DWORD number = 0;
  for (const RecordNode* n = FirstLiveNode(SourceList(c)); n; n = NextLiveNode(n)) {
    ++number;
    const WORD s = n->signature;
    if ((s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) && number > target) return 0;
    if (!IsCell(s) || number < target || n->length < 16) continue;
    const BYTE* r = n->bytes;
    const WORD row = r[2], column = r[3], rows = r[14], columns = r[15];
    if (number == target) {
      c->actionArg3 = row + 1u;
      c->actionArg4 = column + 1u;
    }
    if (rows > 1 || columns > 1) {
      const int firstRow = row + 2 - rows, lastRow = row + 1;
      const int firstColumn = column + 2 - columns, lastColumn = column + 1;
      const int targetRow = static_cast<int>(c->actionArg3);
      const int targetColumn = static_cast<int>(c->actionArg4);
      if (targetRow >= firstRow && targetRow <= lastRow && targetColumn >= firstColumn &&
          targetColumn <= lastColumn) {
        c->actionArg1 = row + 1u;
        c->actionArg2 = column + 1u;
        return 0;
      }
    }
  }
  return 0;
}
