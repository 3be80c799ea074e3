// Collapsible sections: the opening records a section writes (ParseSectionProperties, also for
// the HTML import's sections) and MakeSection 2404, which wraps a chunk in one.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/elements.h"
#include "engine/engine.h"
#include "engine/paragraph_actions.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kSectionHotspotType = 12;
constexpr DWORD kSectionHotspotFlags = 8;
constexpr DWORD kSectionAlways = 0x04000000;  // bit 26: the border colour index follows
constexpr int kStyleShift = 28;
constexpr BYTE kSectionStyleSignature = 98;
constexpr WORD kSectionStyleLength = 14;
constexpr size_t kSectionFixed = 14;
constexpr size_t kTitleMax = 65000;
// The list bits of a paragraph definition: in its flag word (offset 62) and its second one (68).
constexpr size_t kPabFlags = 62, kPabFlags2 = 68;
constexpr WORD kPabListFlags = 0x1400, kPabListFlags2 = 0x3802;
constexpr char kTitleParagraph[] = "Justify='Left' ShiftLeftOffset='-0.25in' ";

bool Is(const char* options, const char* key, const char* value) {
  char found[kSessionTextSlotSize];
  return GetPropertyValue(options, key, found) && strcasecmp(found, value) == 0;
}

// The option bits of the section record's flags.
DWORD OptionBits(const char* options) {
  DWORD bits = 0;
  if (Is(options, "Expanded=", "Yes")) bits |= 0x0002;
  if (Is(options, "EditorsOnly=", "Yes")) bits |= 0x0001;
  if (Is(options, "PreviewOnly=", "Yes")) bits |= 0x0004;
  struct Expand {
    const char* key;
    DWORD expand;
    DWORD collapse;
  };
  for (const Expand& e :
       {Expand{"ExpandReading=", 0x0010, 0x0100}, Expand{"ExpandPreview=", 0x0020, 0x0200},
        Expand{"ExpandEditing=", 0x0040, 0x0400}, Expand{"ExpandPrinting=", 0x0080, 0x0800}}) {
    if (Is(options, e.key, "Auto-Expand")) bits |= e.expand;
    if (Is(options, e.key, "Auto-Collapse")) bits |= e.collapse;
  }
  if (Is(options, "BorderInvisible=", "Yes")) bits |= 0x1000;
  if (Is(options, "TitleHiddenExpanded=", "Yes")) bits |= 0x4000;
  return bits;
}

struct BorderStyle {
  DWORD style = 1;
  int variant = -1;  // the style record's variant; -1: no style record
  DWORD bits = 0;
};

BorderStyle ReadBorderStyle(const char* options) {
  BorderStyle b;
  char v[kSessionTextSlotSize];
  if (!options || !GetPropertyValue(options, "BorderStyle=", v)) return b;
  auto is = [&](const char* word) { return strcasecmp(v, word) == 0; };
  if (is("None")) {
    b.bits = 0x8000;
  } else if (is("PostReply")) {
    b.style = 7;
    b.variant = 3;
    b.bits = 0x8000 | 0x0010;
  } else if (is("Single")) {
    b.style = 2;
    b.bits = 0x8000;
  } else if (is("Double")) {
    b.style = 3;
  } else if (is("Triple")) {
    b.style = 4;
  } else if (strncasecmp(v, "TWO", 3) == 0) {
    b.style = 5;
  } else if (is("Shadow") || is("Box")) {
    b.style = 0;
  } else if (is("Caption") || is("WindowCaption")) {
    b.style = 6;
  } else if (is("Gradient")) {
    b.style = 7;
    b.variant = 0;
  } else if (is("TAB")) {
    b.style = 7;
    b.variant = 1;
  } else if (is("DIAGTAB")) {
    b.style = 7;
    b.variant = 2;
  } else if (v[0] == '#' && v[1] >= '0' && v[1] <= '9') {
    const long n = std::strtol(v + 1, nullptr, 10);
    b.bits = 0x0002;
    if (n <= 2) b.bits |= 0x8000;
    if (n >= 7) {
      b.style = 7;
      b.variant = static_cast<int>(std::min<long>(n - 7, 0x7FFF));
    } else {
      b.style = static_cast<DWORD>(n);
    }
  }
  return b;
}

STATUS EmitEmptyRun(ProcessingContext* c) {
  return EmitTextRecord("", 0, c->chunk->item->state->defaultTextStyle, &c->writer);
}

STATUS EmitParagraphRecord(ProcessingContext* c) {
  return EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
}

STATUS EmitReference(ProcessingContext* c, WORD id) {
  BYTE ref[kPabReferenceSize] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 0, 0};
  WriteWordLE(ref, 2, id);
  return EmitRecord(ref, SIG_CD_PABREFERENCE, sizeof ref, &c->writer);
}

// The opening records. The content's paragraph then takes the reference in force, unless
// `ownReference` says its own records bring one right after its paragraph record; `following`
// is the record the content goes on with (an empty run is written before it unless it is a
// text run or the content's own reference comes).
STATUS WriteSectionOpening(ProcessingContext* c, const BYTE* fontId, DWORD colour,
                           const RecordNode* following, bool ownReference);

}  // namespace

STATUS ParseSectionProperties(ProcessingContext* c, const BYTE* fontId, DWORD colour) {
  return WriteSectionOpening(c, fontId, colour, c->currentNode, false);
}

namespace {

STATUS WriteSectionOpening(ProcessingContext* c, const BYTE* fontId, DWORD colour,
                           const RecordNode* following, bool ownReference) {
  TolvaRTItem* item = c->chunk->item;
  RTItemState* state = item->state;
  LSXLsiSession* s = c->session;
  const char* options = s->globals->currentProperties;

  // The title paragraph: the definition in force, left-justified, a quarter inch further left.
  BYTE title[kPabImageSize];
  std::memcpy(title, c->writer.currentPabDefinition, kPabImageSize);
  PrepareParagraphChange(c, item, kTitleParagraph);
  const DWORD implied = c->setImpliedProperties;
  c->setImpliedProperties = 1;
  ApplyPassParagraphChangesToImage(title, c);
  c->setImpliedProperties = implied;
  // A title bar is no list item, whatever list the paragraph in force belongs to.
  WriteWordLE(title, kPabFlags, static_cast<WORD>(ReadWordLE(title, kPabFlags) & ~kPabListFlags));
  WriteWordLE(title, kPabFlags2,
              static_cast<WORD>(ReadWordLE(title, kPabFlags2) & ~kPabListFlags2));
  RecordNode* current = c->currentNode;
  SelectParagraphDefinition(kAnyPabId, 2, c);
  c->currentNode = current;
  c->highestPabId = std::max(c->highestPabId, ReadWordLE(c->selectedPabdef, 4));
  if (c->highestPabId >= 0xFFFF) return ERR_NOT_FIT;
  const WORD titleId = ++c->highestPabId;
  WriteWordLE(title, 4, titleId);
  // The content keeps the reference in force where the section begins.
  const WORD contentId = ReadWordLE(c->writer.currentPabReference, 2);

  // Writer failures before the section record's end do not stop the rest; the end decides.
  EmitParagraphRecord(c);
  EmitRecord(title, SIG_CD_PABDEFINITION,
             std::min<WORD>(ReadWordLE(title, 2), static_cast<WORD>(kPabImageSize)), &c->writer);
  EmitReference(c, titleId);
  EmitEmptyRun(c);
  EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &c->writer);
  BYTE hotspot[12] = {};
  WriteWordLE(hotspot, 0, SIG_CD_V4HOTSPOTBEGIN);
  WriteWordLE(hotspot, 2, sizeof hotspot);
  WriteWordLE(hotspot, 4, kSectionHotspotType);
  WriteDwordLE(hotspot, 6, kSectionHotspotFlags);
  EmitRecord(hotspot, SIG_CD_V4HOTSPOTBEGIN, sizeof hotspot, &c->writer);
  EmitBeginRecord(SIG_CD_BAR, 0, &c->writer);

  // The section record.
  const BorderStyle border = options ? ReadBorderStyle(options) : BorderStyle{};
  DWORD flags = kSectionAlways | (border.style << kStyleShift) | border.bits;
  if (options) flags |= OptionBits(options);
  const BYTE savedFont[4] = {state->defaultTextStyle[4], state->defaultTextStyle[5],
                             state->defaultTextStyle[6], state->defaultTextStyle[7]};
  if (fontId) std::memcpy(state->defaultTextStyle + 4, fontId, 4);
  FontId font = FontIdFromBytes(state->defaultTextStyle + 4);
  WORD colourFlags = 1;
  WORD colourIndex = 0;
  DWORD rgb = 0;
  char value[kSessionTextSlotSize];
  const bool borderColour = options && GetPropertyValue(options, "BorderColor=", value) && value[0];
  if (borderColour)
    ParseColor(value, &colourIndex, &rgb, &colourFlags);
  else if (fontId)
    rgb = colour;
  ApplyFontChange(&font, &rgb, &colourFlags, c->fontSpecs[0], c->fontMasks[0]);
  const char* text = c->actionText1 ? c->actionText1 : "";
  const size_t n = strnlen(text, kTitleMax);
  std::vector<BYTE> bar(kSectionFixed + n + 1, 0);
  WriteWordLE(bar.data(), 0, SIG_CD_BAR);
  WriteWordLE(bar.data(), 2, static_cast<WORD>(bar.size()));
  WriteDwordLE(bar.data(), 4, flags);
  FontIdToBytes(font, bar.data() + 8);
  WriteWordLE(bar.data(), 12, colourIndex);
  std::memcpy(bar.data() + kSectionFixed, text, n);
  EmitRecord(bar.data(), SIG_CD_BAR, static_cast<WORD>(bar.size()), &c->writer);

  // The border colour record: the colour parsed again; one that does not parse takes the
  // caller's colour.
  if (borderColour && ParseColor(value, &colourIndex, &rgb, &colourFlags) != 0) rgb = colour;
  EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), rgb, colourFlags, &c->writer);
  if (border.variant >= 0 && border.variant < 5) {
    BYTE style[kSectionStyleLength] = {kSectionStyleSignature, kSectionStyleLength};
    WriteWordLE(style, 2, 1);
    WriteWordLE(style, 4, 128);
    WriteDwordLE(style, 10, static_cast<DWORD>(border.variant) + (border.variant == 3 ? 0x10 : 0));
    EmitRecord(style, kSectionStyleSignature, sizeof style, &c->writer);
  }
  STATUS st = EmitEndRecord(SIG_CD_BAR, 0, &c->writer);
  // The item's default run font is the caller's only for the section record.
  std::memcpy(state->defaultTextStyle + 4, savedFont, 4);
  if (st) return st;

  if ((st = EmitEmptyRun(c))) return st;
  WriteWordLE(c->writer.currentPabReference, 2, contentId);
  c->currentPabId = contentId;
  if (ownReference) return EmitParagraphRecord(c);
  EmitParagraphRecord(c);
  if ((st = EmitReference(c, contentId))) return st;
  if (following && following->signature != SIG_CD_TEXT) return EmitEmptyRun(c);
  return 0;
}

// Whether the records from `n` on open with a paragraph's own reference (after its definitions
// and hide formula, as paragraphs are stored).
bool OpensWithReference(const RecordNode* n) {
  while (n && (n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_PABHIDE))
    n = NextLiveNode(n);
  return n && n->signature == SIG_CD_PABREFERENCE;
}

// What MakeSection keeps between its chunk's start and end: the level of 0xFFAD hotspots
// (sections among them) the chunk begins at, whether one of its records closed a hotspot
// open before it, the last record it took, and, for a chunk that begins at a table cell, the
// table level of that cell and whether another cell of that table came.
struct SectionPass {
  int32_t level = 0;
  bool crossed = false;
  int32_t lastRecord = 0;
  int32_t cellTable = -1;  // table nesting of the chunk's first cell; -1: none
  bool cells = false;
};

bool IsCellSignature(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEndSignature(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

SectionPass* PassOf(ProcessingContext* c) { return static_cast<SectionPass*>(c->familyState); }

}  // namespace

STATUS SectionPassSetUp(ProcessingContext* c) {
  c->familyState = new (std::nothrow) SectionPass();
  return c->familyState ? 0 : ERR_MEMORY;
}

void SectionPassRelease(ProcessingContext* c) {
  delete PassOf(c);
  c->familyState = nullptr;
}

STATUS SectionRecord(ProcessingContext* c) {
  SectionPass* pass = PassOf(c);
  if (!pass) return 0;
  if (c->v4HotspotDepth < pass->level) pass->crossed = true;
  // A cell of the table the section began in, after the one it began at: the section would
  // hold rows or cells, which a table keeps only in its cells.
  const RecordNode* n = c->currentNode;
  if (n && IsCellSignature(n->signature) && c->tableNesting == pass->cellTable &&
      c->recordNumber > pass->lastRecord)
    pass->cells = true;
  // Past the end of the table whose cell the chunk began in.
  if (pass->cellTable > 0 && c->tableNesting < pass->cellTable) pass->cells = true;
  pass->lastRecord = std::max(pass->lastRecord, c->recordNumber);
  return 0;
}

STATUS SectionAtChunkStart(ProcessingContext* c) {
  SectionPass* pass = PassOf(c);
  RecordNode* first = c->currentNode;
  // A section is a hotspot: it goes around a link, never inside one (a picture or document
  // link inside a link has its chunk there).
  if (WritesInsideHotspot(c, true))
    return RefuseStructure(c, "a section cannot go inside a link or hotspot, and the chunk lies "
                              "inside one");
  if (pass) *pass = SectionPass{first ? c->v4HotspotDepth - c->v4HotspotEdge : c->v4HotspotDepth};
  // A chunk that begins at a table cell (a cell, or a row of one cell): the section goes
  // inside the cell, after its cell record, and holds the cell's content.
  const bool atCell = first && IsCellSignature(first->signature);
  RecordNode* lead = first;
  if (atCell) {
    if (STATUS st = EmitSourceNode(c, first)) return st;
    c->skipThroughRecord = static_cast<DWORD>(c->recordNumber);
    if (pass) {
      pass->cellTable = c->tableNesting;
      pass->lastRecord = c->recordNumber;
    }
    lead = NextLiveNode(first);
  } else {
    // A chunk that begins inside a cell stays in it too.
    if (pass && first && CellTableNesting(first, c) > 0) {
      pass->cellTable = CellTableNesting(first, c);
      pass->lastRecord = c->recordNumber;
    }
    // What stands before the chunk ends with a text run (a cell's content starts afresh).
    const RecordNode* before = first ? PreviousLiveNode(first) : nullptr;
    if (before && before->signature != SIG_CD_TEXT && !IsCellSignature(before->signature))
      if (STATUS st = EmitEmptyRun(c)) return st;
  }
  // A chunk that opens with its own paragraph record (a paragraph chunk): the paragraph that
  // starts the section's content takes its place, so the section does not open with an empty
  // paragraph (the records are alike, a bare paragraph record). The paragraph's own definition
  // and reference, when the chunk opens with them (the item's first paragraph has no paragraph
  // record), follow that record at once: a reference of the section's before them would split
  // the paragraph.
  const bool ownParagraph = lead && lead->signature == SIG_CD_PARAGRAPH;
  const RecordNode* following = ownParagraph ? NextLiveNode(lead) : lead;
  STATUS st = WriteSectionOpening(c, nullptr, 0, following, OpensWithReference(following));
  if (st) return st;
  if (ownParagraph) {
    c->skipThroughRecord = static_cast<DWORD>(c->recordNumber) + (atCell ? 1 : 0);
    if (pass) pass->lastRecord = static_cast<int32_t>(c->skipThroughRecord);
  }
  MarkModified(c);
  return 0;
}

STATUS SectionAtChunkEnd(ProcessingContext* c) {
  // The chunk must end at the hotspot level it began at, or the section's end would close a
  // hotspot or section open around its start (the two would cross). Nothing is written then.
  SectionPass* pass = PassOf(c);
  // A picture's chunk that ends inside the image map after it: the section holds the whole
  // map, which belongs to the picture.
  RecordNode* const mapEnd = ImageMapAtChunkEnd(c);
  if (mapEnd)
    if (STATUS st = CopyThrough(c, mapEnd)) return st;
  const RecordNode* at = c->currentNode;
  const bool taken = !at || (pass && pass->lastRecord == c->recordNumber);
  if (pass) {
    const int32_t after = taken ? c->v4HotspotDepth : c->v4HotspotDepth - c->v4HotspotEdge;
    const char* reason = pass->cells ? "a section cannot hold more than one table cell"
                         : pass->crossed || after != pass->level
                             ? "a section cannot cross the section or hotspot around its chunk"
                             : nullptr;
    if (reason) {
      ShowUserMessageF(c->session, "Rich text item '%s': %s; nothing was changed",
                       c->chunk->item->itemName ? c->chunk->item->itemName : "", reason);
      c->writer.extendedStatus = kExtendedStructure;
      return ERR_STRUCTURE;
    }
  }
  if (STATUS st = EmitHotspotEnd(c, 174, 0)) return st;
  // What follows the section starts a paragraph of its own: unless its own paragraph record
  // comes next, a paragraph record and the reference in force do. At the end of a cell or a
  // layer what closes it (the next cell, the table's end, the layer's END) follows directly.
  const RecordNode* next =
      mapEnd ? NextLiveNode(mapEnd) : taken ? (at ? NextLiveNode(at) : nullptr) : at;
  if (next && (next->signature == SIG_CD_PARAGRAPH || next->signature == SIG_CD_END ||
               IsCellSignature(next->signature) || IsTableEndSignature(next->signature)))
    return 0;
  if (STATUS st = EmitParagraphRecord(c)) return st;
  return EmitRecord(c->writer.currentPabReference, SIG_CD_PABREFERENCE, kPabReferenceSize,
                    &c->writer);
}
