// Links made of a chunk (MakeLink, MakeLinkByData), links around each occurrence of a text
// (LinkByData) and image hotspots (SetImageHotspot): engine/links.h.
#include <cstring>
#include <new>
#include <string_view>

#include "engine/engine.h"
#include "engine/families.h"
#include "engine/links.h"
#include "engine/textmatch.h"
#include "platform/status.h"
#include "item/wildcard.h"
#include "records/build_imagemap.h"
#include "records/build_link.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

bool IsCellRecord(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// What MakeLink keeps between its chunk's start and end: for a chunk that begins in a table's
// cell (at its cell record or inside it), that table's nesting and the chunk's first record.
struct MakeLinkPass {
  int32_t cellTable = 0;  // 0: the chunk does not begin in a cell
  int32_t firstRecord = 0;
  int32_t startNesting = -1;  // the table nesting at the chunk's first record
};

MakeLinkPass* PassOf(ProcessingContext* c) {
  return c->action == kActionMakeLink || c->action == kActionMakeLinkByData
             ? static_cast<MakeLinkPass*>(c->familyState)
             : nullptr;
}

WORD Bracketed(const BYTE* r, WORD s, DWORD length) {
  return (s == SIG_CD_BEGIN || s == SIG_CD_END) && length >= 6 ? ReadWordLE(r, 4) : 0;
}
bool BracketNode(const RecordNode* n, WORD s, WORD named) {
  return n && n->signature == s && n->length >= 6 && ReadWordLE(n->bytes, 4) == named;
}

// The chunk becomes the link's content: text brackets go, and colour records after the first.
// A link made in a table cell stays in it: a chunk that goes on into another cell of that
// table, or past its end, or that holds a table, is refused.
STATUS MakeLinkRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN)
    return RefuseStructure(c, "a link cannot hold a link, hotspot or section, and the chunk "
                              "holds one");
  // A link holds text and pictures, never a table: a chunk that holds a table's opening records
  // (a paragraph that opens a table, the table with its pre-table bracket, a table inside the
  // cell) is refused. A chunk that begins inside the table (past its pre-table record) holds
  // its begin record too: the cells it holds say whether a link fits there.
  MakeLinkPass* opening = PassOf(c);
  if (opening && opening->startNesting < 0) opening->startNesting = c->tableNesting;
  if (s == SIG_CD_PRETABLEBEGIN ||
      (s == SIG_CD_BEGIN && Bracketed(w.record, s, w.length) == SIG_CD_PRETABLEBEGIN) ||
      ((s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) && opening &&
       c->tableNesting > opening->startNesting))
    return RefuseStructure(c, "a link cannot hold a table, and the chunk holds one");
  if (const MakeLinkPass* pass = PassOf(c); pass && pass->cellTable > 0 &&
      (c->tableNesting < pass->cellTable ||
       (IsCellRecord(s) && c->tableNesting == pass->cellTable &&
        c->recordNumber > pass->firstRecord)))
    return RefuseStructure(c, "a link cannot hold more than one table cell");
  if (Bracketed(w.record, s, w.length) == SIG_CD_TEXT) {
    if (s == SIG_CD_BEGIN) c->actionDone = 1;
    w.length = 0;
  } else if (s == SIG_CD_COLOR && c->actionDone) {
    w.length = 0;
  }
  return 0;
}

// The area of SetImageHotspot: its shape and coordinates from the second text, the property
// string the first, the code from the session (the chunk method prepared it).
STATUS WriteArea(ProcessingContext* c) {
  return BuildImageMap(c->actionText2, nullptr, nullptr, nullptr, nullptr, 1, 1, c->actionText1,
                       static_cast<WORD>(c->actionArg3), c);
}

STATUS ImageHotspotRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || s != SIG_CD_END) return 0;
  const WORD named = Bracketed(w.record, s, w.length);
  STATUS st = 0;
  if (named == SIG_CD_GRAPHIC) {
    // A map after the graphic takes the area at its end.
    if (BracketNode(NextLiveNode(c->currentNode), SIG_CD_BEGIN, SIG_CD_MAPELEMENT)) return 0;
    if ((st = EmitSourceRecord(c, w.record, s, w.length))) return st;
    st = WriteArea(c);
  } else if (named == SIG_CD_MAPELEMENT) {
    if ((st = WriteArea(c))) return st;
    st = EmitSourceRecord(c, w.record, s, w.length);
  } else {
    return 0;
  }
  w.length = 0;
  c->actionDone = 1;
  MarkModified(c);
  return st;
}

// LinkByData: every occurrence of the second text in a text run becomes a link to the chunk's
// target; the pieces between keep the run's font (and its bracket).
STATUS LinkByDataRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  const char* search = c->actionText2;
  const WORD searchLength = static_cast<WORD>(c->actionArg2);
  if (s != SIG_CD_TEXT || w.length <= 8 || !search || searchLength < 1 ||
      OutputInsideLink(c) || IsMarkedRecord(c))
    return PassUnmatchedRecord(w, s, c);
  const BYTE* record = w.record;
  std::string_view text(reinterpret_cast<const char*>(record + 8), w.length - 8);
  const TolvaRTChunk* chunk = c->chunk;
  auto find = [&](size_t from, WORD* matched) {
    int at = FindTextWildcard(text.data() + from, static_cast<WORD>(text.size() - from), search,
                              searchLength, static_cast<int>(c->textWildcards),
                              chunk->CaseSensitive, chunk->AccentSensitive,
                              chunk->SearchWordBoundaries, matched, nullptr);
    return at < 0 ? std::string_view::npos : from + static_cast<size_t>(at);
  };
  WORD matched = 0;
  size_t at = find(0, &matched);
  if (at == std::string_view::npos || matched == 0) return PassUnchangedText(w, s, c);
  MarkModified(c);
  size_t start = 0;
  STATUS st = 0;
  while (at != std::string_view::npos && matched > 0) {
    if ((st = EmitPiece(c, record, text.substr(start, at - start)))) return st;
    std::string visible(text.substr(at, matched));
    if ((st = BuildDoclinkHotspot(visible.c_str(), static_cast<WORD>(visible.size()), c, 0)))
      return st;
    start = at + matched;
    if (start >= text.size()) break;
    at = find(start, &matched);
  }
  if (start < text.size()) st = EmitPiece(c, record, text.substr(start));
  w.length = 0;
  if (c->queuedRun && c->queuedRun->signature == SIG_CD_TEXTEFFECT) c->queuedRun = nullptr;
  return st;
}

bool Serves(WORD code) {
  return code == kActionLinkByData || code == kActionMakeLink || code == kActionMakeLinkByData ||
         code == kActionSetImageHotspot;
}

STATUS SetUp(ProcessingContext* c) {
  c->actionDone = 0;
  if (c->action == kActionMakeLink || c->action == kActionMakeLinkByData) {
    c->familyState = new (std::nothrow) MakeLinkPass();
    if (!c->familyState) return ERR_MEMORY;
  }
  return 0;
}

void Release(ProcessingContext* c) {
  delete PassOf(c);
  c->familyState = nullptr;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case kActionLinkByData:
      return LinkByDataRecord(w, s, c);
    case kActionSetImageHotspot:
      return ImageHotspotRecord(w, s, c);
    default:
      return MakeLinkRecord(w, s, c);
  }
}

}  // namespace

bool IsLinkEdgeAction(WORD code) {
  return code == kActionMakeLink || code == kActionMakeLinkByData ||
         code == kActionSetImageHotspot;
}

STATUS LinkActionAtChunkStart(ProcessingContext* c) {
  if (c->action == kActionSetImageHotspot) return 0;
  if (WritesInsideHotspot(c, true))
    return RefuseStructure(c, "a link cannot go inside another link or hotspot, and the chunk "
                              "lies inside one");
  // A chunk that begins at a table cell (a cell, a row, a column): the link goes inside the
  // cell, after its cell record, as a table holds nothing before or between its cells.
  RecordNode* const first = c->currentNode;
  if (MakeLinkPass* pass = PassOf(c)) {
    pass->firstRecord = c->recordNumber;
    if (first && IsCellRecord(first->signature)) {
      if (STATUS st = EmitSourceNode(c, first)) return st;
      c->skipThroughRecord = static_cast<DWORD>(c->recordNumber);
      pass->cellTable = c->tableNesting;
    } else if (first) {
      pass->cellTable = CellTableNesting(first, c);
    }
  }
  const char* text = c->action == kActionMakeLinkByData ? c->actionText1 : nullptr;
  const WORD length = text ? static_cast<WORD>(c->actionArg1) : 0;
  STATUS st = BuildDoclink(text, length, c, 0, 1);
  if (st == 0) MarkModified(c);
  return st;
}

STATUS LinkActionAtChunkEnd(ProcessingContext* c) {
  if (c->action != kActionSetImageHotspot) {
    // The areas of a picture's image map are its links already.
    if (ImageMapAtChunkEnd(c))
      return RefuseStructure(c, "a picture with an image map cannot be made a link: the areas "
                                "of its map are its links");
    return EmitHotspotEnd(c, SIG_CD_V4HOTSPOTEND, 1);
  }
  if (c->actionDone) return 0;
  c->actionDone = 1;
  MarkModified(c);
  // At the item's end the pass stands on no record: the area follows the last one.
  RecordNode* const saved = c->currentNode;
  if (!c->currentNode)
    for (RecordNode* n = FirstLiveNode(SourceList(c)); n; n = NextLiveNode(n)) c->currentNode = n;
  STATUS st = WriteArea(c);
  c->currentNode = saved;
  return st;
}

extern const ActionFamily kMakeLinkFamily;
const ActionFamily kMakeLinkFamily = {Serves, SetUp, Record, nullptr, Release};
