#include "engine/text_actions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/paragraph_actions.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/writer.h"
#include "session/fontid.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr size_t kTextHeader = 8;
constexpr WORD kMaxNewLines = 32;
constexpr size_t kHideFormulaFixed = 14;
constexpr size_t kAnchorFixed = 10;
constexpr WORD kPabIdMax = 0xFFFF;

RTItemState* ItemState(ProcessingContext* c) { return c->chunk->item->state; }

// The header of a written run: the item's default text-run header, with the font scratch
// applied when the item's permanent pen is on or (where `fontText` allows) a font was given.
void BuildFont(ProcessingContext* c, bool fontText, BYTE header[kTextHeader]) {
  std::memcpy(header, ItemState(c)->defaultTextStyle, kTextHeader);
  WriteWordLE(header, 0, SIG_CD_TEXT);
  WriteWordLE(header, 2, kTextHeader);
  TolvaRTItem* item = c->chunk->item;
  if (!c->font->given || !(item->PermanentPen || fontText)) return;
  FontId font = FontIdFromBytes(header + 4);
  ApplyFontChange(&font, &TextColorValue(c->session), &TextColorFlags(c->session), c->font->spec,
                  c->font->mask);
  FontIdToBytes(font, header + 4);
}

STATUS EmitBytes(ProcessingContext* c, const BYTE* record, WORD signature, size_t length) {
  if (length > kMaxStoredRecord) return ERR_NOT_FIT;
  return EmitRecord(record, signature, static_cast<WORD>(length), &c->writer);
}

STATUS EmitParagraph(ProcessingContext* c) {
  return EmitBytes(c, c->paragraphRecord, SIG_CD_PARAGRAPH, 2);
}

STATUS EmitPabref(ProcessingContext* c) {
  return EmitBytes(c, c->writer.currentPabReference, SIG_CD_PABREFERENCE, 4);
}

STATUS EmitCurrentPabdef(ProcessingContext* c) {
  const BYTE* d = c->writer.currentPabDefinition;
  WORD length = std::min<WORD>(ReadWordLE(d, 2), kPabImageSize);
  c->pabdefChanged = 0;
  return EmitBytes(c, d, SIG_CD_PABDEFINITION, length);
}

STATUS EmitMarker(ProcessingContext* c, WORD signature) {
  BYTE marker[8] = {};
  WriteWordLE(marker, 0, signature);
  WriteWordLE(marker, 2, 8);
  return EmitBytes(c, marker, signature, sizeof marker);
}

// The text block of AppendText: run, colour bracket, pass-through markers. `run` receives the
// run's own status.
struct TextBlock {
  bool opened = false;
  STATUS run = 0;
};

STATUS TextBlockOpen(ProcessingContext* c, TextBlock& block) {
  const DWORD n = c->actionText1 ? c->actionArg2 : 0;
  BYTE header[kTextHeader];
  BuildFont(c, c->actionText2 && *c->actionText2, header);
  STATUS st = 0;
  // Pass-through HTML is marked only for the pass-through forms.
  if (n && c->actionArg3 == 1 && !c->inPassthruHtml) {
    st = EmitMarker(c, SIG_CD_HTMLBEGIN);
    c->inPassthruHtml = 1;
    block.opened = true;
  }
  if (TextColorValue(c->session)) st = EmitBeginRecord(SIG_CD_TEXT, 0, &c->writer);
  block.run = st = EmitTextRecord(c->actionText1 ? c->actionText1 : "", n, header, &c->writer);
  return st;
}

STATUS TextBlockColour(ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  if (!TextColorValue(s)) return 0;
  // As everywhere in these pieces, a failed emission does not stop the next one; the piece
  // answers the status of the last.
  EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), TextColorValue(s), TextColorFlags(s),
                  &c->writer);
  return EmitEndRecord(SIG_CD_TEXT, 0, &c->writer);
}

STATUS TextBlockClose(ProcessingContext* c, TextBlock& block, STATUS st) {
  if (block.opened && c->actionArg2) {
    st = EmitMarker(c, SIG_CD_HTMLEND);
    c->inPassthruHtml = 0;
  }
  MarkModified(c);
  return st;
}

bool ClosesRunOrHotspot(WORD bracketed, bool tableBeginToo, bool tableEndToo) {
  switch (bracketed) {
    case SIG_CD_TEXT: case SIG_CD_V4HOTSPOTBEGIN: case SIG_CD_HOTSPOTBEGIN:
      return true;
    case SIG_CD_PRETABLEBEGIN: case SIG_CD_TABLEBEGIN:
      return tableBeginToo;
    case SIG_CD_TABLEEND: case SIG_CD_V4HOTSPOTEND: case SIG_CD_HOTSPOTEND:
      return tableEndToo;
    default:
      return false;
  }
}

STATUS InsertText(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  TextBlock block;
  STATUS st = TextBlockOpen(c, block);
  if (block.run == 0) {
    st = TextBlockColour(c);
    const WORD bracketed = s == SIG_CD_END && length >= 6 ? ReadWordLE(r, 4) : 0;
    bool joins = s == SIG_CD_TEXT || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN ||
                 s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND ||
                 (s == SIG_CD_END && (bracketed == SIG_CD_PRETABLEBEGIN ||
                                      ClosesRunOrHotspot(bracketed, true, false)));
    if (!joins) {
      if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEBEGIN ||
          s == SIG_CD_NESTEDTABLEEND)
        st = EmitParagraph(c);
      if (c->pabdefChanged) st = EmitCurrentPabdef(c);
      st = EmitPabref(c);
    }
  }
  return TextBlockClose(c, block, st);
}

// Whether what the pass has written so far ends inside a paragraph's content: the paragraph
// then has its definition and reference already, and text written next continues it. Not
// when nothing is written yet, or the last record is a paragraph record (a paragraph begins
// there) or a definition or reference (its settings are being laid down).
bool WrittenEndsInParagraphContent(ProcessingContext* c) {
  const RecordList* out = ItemState(c)->outputList;
  const RecordNode* tail = out ? out->tail : nullptr;
  if (!tail) return false;
  const WORD s = tail->signature;
  return s != SIG_CD_PARAGRAPH && s != SIG_CD_PABDEFINITION && s != SIG_CD_PABREFERENCE;
}

STATUS AppendText(ProcessingContext* c) {
  // Inside, Outside and Before end one record after the chunk's last.
  const RecordNode* ref = c->currentNode;
  const chunkdef_info* pending = c->pendingElement;
  if (pending && c->inChunk && ref && PreviousLiveNode(ref) &&
      (pending->relation == kRelationInside || pending->relation == kRelationOutside ||
       pending->relation == kRelationBefore))
    ref = PreviousLiveNode(ref);
  STATUS st = 0;
  if (ref) {
    const WORD s = ref->signature;
    const WORD bracketed = s == SIG_CD_END && ref->length >= 6 ? ReadWordLE(ref->bytes, 4) : 0;
    bool joins = s == SIG_CD_TEXT || s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL ||
                 s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND ||
                 s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN ||
                 s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND ||
                 (s == SIG_CD_END && (bracketed == SIG_CD_TABLEBEGIN ||
                                      ClosesRunOrHotspot(bracketed, false, true)));
    const bool tableBegins = s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN;
    // Text that goes on where the paragraph written last goes on (before the paragraph record
    // that ends it, say) is that paragraph's: stating its definition and reference again would
    // only repeat them, once more with every append.
    if (!joins && !tableBegins && WrittenEndsInParagraphContent(c)) joins = true;
    if (!joins) {
      if (tableBegins) st = EmitParagraph(c);
      if (c->pabdefChanged) st = EmitCurrentPabdef(c);
      st = EmitPabref(c);
    }
  }
  TextBlock block;
  st = TextBlockOpen(c, block);
  if (block.run == 0) st = TextBlockColour(c);
  return TextBlockClose(c, block, st);
}

// AppendNewLines and AppendTabs.
STATUS NewLinesOrTabs(ProcessingContext* c) {
  const bool newLines = c->action == action::kAppendNewLines;
  char text[kMaxNewLines];
  const DWORD n = std::min<DWORD>(c->actionArg1, kMaxNewLines);
  std::memset(text, newLines ? 0 : '\t', sizeof text);
  BYTE header[kTextHeader];
  BuildFont(c, false, header);
  STATUS st = EmitTextRecord(text, n, header, &c->writer);
  if (newLines && c->actionArg2) {
    st = EmitParagraph(c);
    st = EmitPabref(c);
  }
  MarkModified(c);
  return st;
}

// The next paragraph-definition id; 1033 when the ids are used up.
STATUS NextPabId(ProcessingContext* c, WORD* id) {
  if (c->highestPabId >= kPabIdMax) return ERR_NOT_FIT;
  *id = ++c->highestPabId;
  return 0;
}

STATUS SetAndEmitPabref(ProcessingContext* c, WORD id) {
  WriteWordLE(c->writer.currentPabReference, 2, id);
  c->currentPabId = id;
  return EmitPabref(c);
}

// Steps 2 to 7 of AppendParagraph: the new definition, its hide-when formula, its reference.
STATUS WriteNewParagraphDefinition(ProcessingContext* c) {
  WORD id = 0;
  if (STATUS st = NextPabId(c, &id)) return st;
  _CDPABDEFEXT def{};
  std::memcpy(&def, c->writer.currentPabDefinition, kPabImageSize);
  def.id = id;
  ApplyPassParagraphChanges(&def, c);
  LSXLsiSession* s = c->session;
  const size_t formulaLength = s->returnLength;
  if (formulaLength) def.flags |= 0x0800;
  BYTE image[kPabImageSize];
  std::memcpy(image, &def, kPabImageSize);
  STATUS st = EmitBytes(c, image, SIG_CD_PABDEFINITION, std::min<WORD>(def.length, kPabImageSize));
  if (formulaLength) {
    const size_t padded = formulaLength + (formulaLength & 1);
    std::vector<BYTE> hide(kHideFormulaFixed + padded, 0);
    WriteWordLE(hide.data(), 0, SIG_CD_PABHIDE);
    WriteWordLE(hide.data(), 2, static_cast<WORD>(hide.size()));
    WriteWordLE(hide.data(), 4, id);
    std::memcpy(hide.data() + kHideFormulaFixed, s->returnBuffer, formulaLength);
    if (STATUS hideStatus = EmitBytes(c, hide.data(), SIG_CD_PABHIDE, hide.size()); !st)
      st = hideStatus;
  }
  // A failed definition or formula must not pass for success behind a good reference.
  STATUS reference = SetAndEmitPabref(c, id);
  return reference ? reference : st;
}

STATUS EmptyRunWithFont(ProcessingContext* c, bool fontText) {
  BYTE header[kTextHeader];
  BuildFont(c, fontText, header);
  return EmitTextRecord("", 0, header, &c->writer);
}

STATUS AppendParagraph(ProcessingContext* c, bool atStart) {
  const bool first = c->recordNumber <= 1;
  if (!atStart || !first)
    if (STATUS st = EmitParagraph(c)) return st;
  if (STATUS st = WriteNewParagraphDefinition(c)) return st;
  if (STATUS st = EmptyRunWithFont(c, c->actionText2 && *c->actionText2)) return st;
  if (atStart && first)
    if (STATUS st = EmitParagraph(c)) return st;
  MarkModified(c);
  return 0;
}

STATUS AppendPageBreak(ProcessingContext* c) {
  if (STATUS st = EmitParagraph(c)) return st;
  WORD id = 0;
  if (STATUS st = NextPabId(c, &id)) return st;
  // A new page before the paragraph (flag 0x0001; 0x0100 marks a definition written here).
  BYTE def[70] = {};
  WritePlainPabdef(def, sizeof def, id, 0x0101);
  STATUS st = EmitBytes(c, def, SIG_CD_PABDEFINITION, sizeof def);
  if ((st = SetAndEmitPabref(c, id))) return st;
  st = EmitTextRecord("", 0, ItemState(c)->defaultTextStyle, &c->writer);
  st = EmitParagraph(c);
  MarkModified(c);
  return st;
}

STATUS EmitAnchor(ProcessingContext* c) {
  const size_t n = c->actionText1 ? c->actionArg2 : 0;
  std::vector<BYTE> anchor(kAnchorFixed + n + (n & 1), 0);
  if (anchor.size() > kMaxStoredRecord) return ERR_NOT_FIT;
  WriteWordLE(anchor.data(), 0, SIG_CD_ANCHOR);
  WriteWordLE(anchor.data(), 2, static_cast<WORD>(anchor.size()));
  WriteWordLE(anchor.data(), 4, static_cast<WORD>(n));
  if (n) std::memcpy(anchor.data() + kAnchorFixed, c->actionText1, n);
  return EmitBytes(c, anchor.data(), SIG_CD_ANCHOR, anchor.size());
}

STATUS AppendAnchor(ProcessingContext* c, bool atStart) {
  STATUS st = 0;
  if (atStart) {
    st = EmitAnchor(c);
    st = EmitTextRecord("", 0, nullptr, &c->writer);
  } else {
    st = EmitTextRecord("", 0, nullptr, &c->writer);
    st = EmitAnchor(c);
  }
  MarkModified(c);
  return st;
}

}  // namespace

STATUS WriteTextContent(const BYTE* r, WORD s, DWORD length, ProcessingContext* c,
                        bool atStart) {
  switch (c->action) {
    case action::kAppendText:
      return atStart ? InsertText(r, s, length, c) : AppendText(c);
    case action::kAppendNewLines:
    case action::kAppendTabs:
      return NewLinesOrTabs(c);
    case action::kAppendParagraph:
      return AppendParagraph(c, atStart);
    case action::kAppendPageBreak:
      return AppendPageBreak(c);
    case action::kAppendAnchor:
      return AppendAnchor(c, atStart);
    default:
      return 0;
  }
}
