// The element-handler table of the main loop and its defaults: an element whose handler is not
// installed renders its content without element markup, so every text of the document reaches
// the output whatever handlers a build carries.
#include "render/handlers.h"

#include <cstring>
#include <string>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/context.h"
#include "render/page.h"
#include "render/render.h"
#include "render/text.h"

ElementHandlers gElementHandlers = ElementRenderers();

namespace {

// The end record that closes a hotspot begun by `begin`.
WORD HotspotEndFor(WORD begin) {
  switch (begin) {
    case SIG_CD_V5HOTSPOTBEGIN: return SIG_CD_V5HOTSPOTEND;
    case SIG_CD_HOTSPOTBEGIN: return SIG_CD_HOTSPOTEND;
    default: return SIG_CD_V4HOTSPOTEND;
  }
}
WORD BegunOf(const RecordNode* n) { return n && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0; }
bool IsCellOrTableEnd(WORD s) {
  return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_TABLEEND ||
         s == SIG_CD_NESTEDTABLEEND;
}
bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && c->lastNode && n->number <= c->lastNode->number;
}

// A hotspot whose formula yields the text it shows (type 1 or 22, flags 0x10 and 0x40000).
bool IsComputedTextHotspot(const RecordNode* n) {
  if (!n || n->signature != SIG_CD_HOTSPOTBEGIN || n->length < 12) return false;
  const WORD type = ReadWordLE(n->bytes, 4);
  const DWORD flags = ReadDwordLE(n->bytes, 6);
  return (type == 1 || type == 22) && (flags & 0x10) && (flags & 0x40000);
}

// Moves the current node past the hotspot end that closes `begin`, counting nested hotspots of
// the same kind; stops at the range's end.
void SkipPastHotspot(RenderContext* c, WORD begin) {
  const WORD end = HotspotEndFor(begin);
  int depth = 0;
  RecordNode* n = c->currentNode;
  while (n && InRange(c, n)) {
    if (n->signature == begin) {
      ++depth;
    } else if (n->signature == end && --depth <= 0) {
      c->currentNode = n->next;
      return;
    }
    n = n->next;
  }
  c->currentNode = n;
}

// Skips the records of an element up to its END record (or one record when it has none) and
// leaves the current node after it.
void SkipBracketed(RenderContext* c) {
  RecordNode* n = c->currentNode;
  if (!n) return;
  if (n->signature == SIG_CD_BEGIN) {
    const WORD begun = BegunOf(n);
    int depth = 0;
    for (RecordNode* m = n; m && InRange(c, m); m = m->next) {
      if (m->signature == SIG_CD_BEGIN && BegunOf(m) == begun) ++depth;
      if (m->signature == SIG_CD_END && BegunOf(m) == begun && --depth == 0) {
        c->currentNode = m->next;
        return;
      }
    }
  }
  c->currentNode = n->next;
}

}  // namespace

STATUS RenderComputedText(RenderContext* c, WORD level) {
  (void)level;
  RecordNode* hotspot = c->currentNode;
  const WORD begin = hotspot->signature;
  std::string value;
  const WORD length = ReadWordLE(hotspot->bytes, 10);
  if (length > 0 && 12u + length <= hotspot->length)
    FormulaValueToText(c, hotspot->bytes + 12, length, &value);
  if (value.size() > kSessionReturnBufferSize - 1) value.resize(kSessionReturnBufferSize - 1);
  // The value takes the font of the hotspot's first text run.
  RecordNode* run = hotspot->next;
  while (run && InRange(c, run) && !IsHotspotEnd(run->signature) &&
         run->signature != SIG_CD_TEXT && run->signature != SIG_CD_BIDI_TEXT)
    run = run->next;
  STATUS status = NOERROR;
  if (run && InRange(c, run) && !IsHotspotEnd(run->signature) && !value.empty()) {
    std::memcpy(c->session->returnBuffer, value.data(), value.size());
    c->session->returnBuffer[value.size()] = 0;
    c->session->returnLength = static_cast<WORD>(value.size());
    c->computedText = 1;
    RecordNode* last = c->lastNode;
    c->currentNode = run;
    // Only the run itself: the rest of the hotspot is the stored preview of the value.
    c->lastNode = run;
    status = ProcessXMLText(c, begin, false);
    c->lastNode = last;
    c->computedText = 0;
  }
  c->currentNode = hotspot;
  SkipPastHotspot(c, begin);
  return status;
}

STATUS ProcessXMLHotspot(RenderContext* c, WORD nested, WORD level) {
  if (gElementHandlers.hotspot) return gElementHandlers.hotspot(c, nested, level);
  RecordNode* hotspot = c->currentNode;
  if (!hotspot || !IsHotspotBegin(hotspot->signature)) {
    if (hotspot) c->currentNode = hotspot->next;
    return NOERROR;
  }
  if (IsComputedTextHotspot(hotspot)) return RenderComputedText(c, level);
  const WORD begin = hotspot->signature;
  // A collapsible section (0xFFAD of type 12 or 13) raises the section depth for its content:
  // the title bar's divs are pushed with it and its end record closes them.
  const WORD type = hotspot->length >= 6 ? ReadWordLE(hotspot->bytes, 4) : 0;
  const bool section = begin == SIG_CD_V4HOTSPOTBEGIN && (type == 12 || type == 13) && EnterSection(c, hotspot);
  c->currentNode = hotspot->next;
  STATUS status = ProcessXMLStream(c, begin, level, 0);
  if (section) LeaveSection(c);
  // The nested call stops on the hotspot's end record: pass it (and a second 170 of a pair).
  if (c->currentNode && IsHotspotEnd(c->currentNode->signature)) {
    const WORD s = c->currentNode->signature;
    c->currentNode = c->currentNode->next;
    if (s == SIG_CD_HOTSPOTEND && c->currentNode && c->currentNode->signature == s &&
        InRange(c, c->currentNode))
      c->currentNode = c->currentNode->next;
  }
  return status;
}

STATUS ProcessXMLDoclink(RenderContext* c, WORD nested, WORD level, int icon, int flags) {
  if (gElementHandlers.doclink) return gElementHandlers.doclink(c, nested, level, icon, flags);
  return NOERROR;
}

STATUS ProcessXMLField(RenderContext* c, WORD nested) {
  if (gElementHandlers.field) return gElementHandlers.field(c, nested);
  SkipBracketed(c);
  return NOERROR;
}

STATUS ProcessXMLChoiceControl(RenderContext* c) {
  if (gElementHandlers.choiceControl) return gElementHandlers.choiceControl(c);
  return NOERROR;
}

STATUS ProcessXMLTable(RenderContext* c, WORD nested, WORD level) {
  if (gElementHandlers.table) return gElementHandlers.table(c, nested, level);
  // Without a table renderer the cells' contents follow one another: each cell's content is
  // rendered by a nested call that the next cell record (or the table end) ends.
  RecordNode* n = c->currentNode;
  // A cell met outside its table (a chunk that starts inside one) belongs to an open table.
  int depth = n && IsCellOrTableEnd(n->signature) ? 1 : 0;
  STATUS status = NOERROR;
  while (n && InRange(c, n) && status == NOERROR && !c->failStatus) {
    const WORD s = n->signature;
    if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
      ++depth;
      n = n->next;
    } else if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
      n = n->next;
      if (--depth <= 0) break;
    } else if (depth <= 0) {
      n = n->next;  // the records before the table begin record
    } else {
      const bool cell = s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL;
      if (cell) {
        n = n->next;
        c->blockStart = 1;
        if (c->tableDepth < kTableDepths) c->tables[c->tableDepth].emptyCell = 1;
        if (!n || !InRange(c, n)) break;
      }
      // The nested call ends at the next cell record or the table end; a call that ends
      // early (after a bracketed text) goes on from where it stopped.
      c->currentNode = n;
      status = ProcessXMLStream(c, SIG_CD_TABLEBEGIN, level, 0);
      if (c->currentNode == n && !IsCellOrTableEnd(n->signature)) c->currentNode = n->next;
      n = c->currentNode;
    }
  }
  c->currentNode = n;
  return status;
}

STATUS ProcessXMLGraphic(RenderContext* c, WORD nested, WORD level) {
  if (gElementHandlers.graphic) return gElementHandlers.graphic(c, nested, level);
  return NOERROR;
}

STATUS ProcessXMLLayout(RenderContext* c, WORD level) {
  if (gElementHandlers.layout) return gElementHandlers.layout(c, level);
  // A layout region runs from its record to its END (or to the next paragraph).
  RecordNode* n = c->currentNode ? c->currentNode->next : nullptr;
  while (n && InRange(c, n) && n->signature != SIG_CD_LAYOUTEND &&
         n->signature != SIG_CD_PARAGRAPH)
    n = n->next;
  if (n && n->signature == SIG_CD_LAYOUTEND) n = n->next;
  c->currentNode = n;
  return NOERROR;
}

STATUS ProcessXMLLayer(RenderContext* c, WORD nested, WORD level) {
  if (gElementHandlers.layer) return gElementHandlers.layer(c, nested, level);
  // At the layer's BEGIN record: its content through a nested call, which ends at the END.
  c->currentNode = c->currentNode ? c->currentNode->next : nullptr;
  return ProcessXMLStream(c, SIG_CD_LAYER, level, 0);
}
