/*
 * Collects CSS while the document is surveyed and writes it out in one go at the end.
 * ParagraphRuleStep builds the rule text of a paragraph definition and CellBorderStep the class of
 * a cell's border widths; both store their results on the render context, and WriteParagraphRules
 * later emits them and closes the style element. The steps depend on document order, because a
 * definition's margins look at the previous list definition, the last cell's edges and the table
 * depth, and the direction and list-image flags carry over to later rules. Lengths are handled in
 * units of 1440 to the inch.
 */
#include <algorithm>
#include "render/stylesheet.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/paramap.h"
#include "session/memory.h"

namespace {

constexpr const char* kStyleOpen = "<style type=\"text/css\">";

// Data images of the two check-box bullets (7 x 7 GIFs): an empty box and a ticked box.
constexpr const char* kEmptyBox =
    "data:image/gif;base64,R0lGODlhBwAHAIAAAP///wAAACwAAAAABwAHAAACHUyYMGFCgAARBgQIMCFAgAgDAgSYECBA"
    "hAkTJkwBADs=";
constexpr const char* kTickedBox =
    "data:image/gif;base64,R0lGODlhBwAHAIAAAP///wAAACwAAAAABwAHAAACHUyYMGFCgAATBgQYMGHAgAgDBgSYECBA"
    "hAkTJkwBADs=";

// The format must hold exactly one floating-point conversion, and the value is already in inches:
// 720 / 1440.0 with "%4.2fin" gives 0.50in. Results beyond 95 characters would be cut.
std::string Inches(const char* format, double value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The format needs one %ld; a literal percent sign for CSS has to be doubled.
std::string Number(const char* format, long value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Decides how far the skip over a hidden paragraph reaches: the run ends at the first record that
// answers false here.
bool TextRecordOfParagraph(const RecordNode* n) {
  switch (n->signature) {
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT: case SIG_CD_BIDI_TEXTEFFECT: case SIG_CD_TEXTEFFECT:
    case SIG_CD_SPAN_END: case SIG_CD_SPAN_BEGIN: case SIG_CD_COLOR: case SIG_CD_PARAGRAPH:
    case SIG_CD_LARGE_PARAGRAPH:
      return true;
    case SIG_CD_BEGIN: case SIG_CD_END: {
      // Begin and end records belong to the run just when the record type they wrap, stored at
      // offset 4, is a text type. A record under 6 bytes reads as 0 rather than past its end.
      const WORD begun = n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
      return begun == SIG_CD_TEXT || begun == SIG_CD_BIDI_TEXT;
    }
    default:
      return false;
  }
}

// Keeps the list of hidden ids free of duplicates. Capacity is tested first, so a full list
// answers false even for an id it already holds.
bool AddHidden(RenderContext* c, WORD id) {
  if (c->hiddenCount >= kIdLists) return false;
  for (WORD i = 0; i < c->hiddenCount; ++i)
    if (c->hiddenIds[i] == id) return true;
  c->hiddenIds[c->hiddenCount++] = id;
  return true;
}

// The lookup has to come first in the condition, since index means something only once a paragraph
// was found.
bool HideFormulaTrue(const RenderContext* c, WORD id) {
  WORD index = 0;
  return FindHideFormulaParagraph(c, id, &index) && c->hideFormulaTrue[index];
}

// A URL that can stand inside url('...') within a style attribute.
bool SafeUrl(const char* url) {
  // Quotes, brackets, ampersands and backslashes could end or alter the url or the attribute
  // around it. The cast keeps bytes from 0x80 up from comparing as negative and being refused as
  // control characters.
  for (const char* p = url; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || std::strchr("'\"<>&\\()", *p)) return false;
  return true;
}

// A value of 2 means double spacing and any other nonzero value the one-and-a-half or half-line
// form. With kUsePTags a zero margin is spelled out, because browsers give p elements margins by
// default. The caller passes the line-height texts, as lists and other paragraphs word them
// differently.
void SpacingRules(RenderContext* c, const PabView& d, std::string& t, const char* lineTwo,
                  const char* lineOther) {
  if (d.LineSpacing() || d.SpaceBefore() || d.SpaceAfter() || HasFlag(c, rflag::kUsePTags)) {
    if (d.LineSpacing() == 2) t += lineTwo;
    else if (d.LineSpacing()) t += lineOther;
    if (d.SpaceBefore() == 2) t += "margin-top: 1em; ";
    else if (d.SpaceBefore()) t += "margin-top: 0.5em; ";
    else if (HasFlag(c, rflag::kUsePTags)) t += "margin-top: 0em; ";
    if (d.SpaceAfter() == 2) t += "margin-bottom: 1em; ";
    else if (d.SpaceAfter()) t += "margin-bottom: 0.5em; ";
    else if (HasFlag(c, rflag::kUsePTags)) t += "margin-bottom: 0em; ";
  }
}

// Tries three sources in turn: an absolute offset in Word(70), the plain left margin when no
// percentage applies, and last the percentage in Word(72).
void LeftMargin(RenderContext* c, const PabView& d, std::string& t) {
  const WORD f2 = d.Flags2();
  const bool list = d.IsList();
  const bool inside = c->tableDepth > 0 || c->layerDepth > 0;
  const bool defaults = f2 & 0x0300;
  const PabView* p = nullptr;
  // Read the previous definition through p alone, which stays null when no list definition came
  // directly before.
  PabView previous(c->previousListNode);
  if (c->previousListNode) p = &previous;
  if (d.Extended() && (f2 & 0x0004) && !list && !defaults) {
    // Inside a table or layer the offset is written as it stands, so 720 gives 0.50in. On the page
    // the first 1440 units are the page margin and are deducted: 2160 also gives 0.50in, and 1440
    // or less writes nothing.
    const WORD offset = d.Word(70);
    if (inside && offset) t += Inches("margin-left: %4.2fin; ", offset / 1440.0);
    else if (!inside && offset >= 1441) t += Inches("margin-left: %4.2fin; ", (offset - 1440) / 1440.0);
    return;
  }
  if (!d.Extended() || !(f2 & 0x0008)) {
    const long L = d.LeftMargin();
    if (inside) {
      // A depth beyond the table falls back to slot 0, so the index stays in range.
      TableDepthState& depth = c->tables[c->tableDepth < kTableDepths ? c->tableDepth : 0];
      if (!depth.cell) {
        // Looks back for the enclosing cell and caches it for this depth. The walk ends at a
        // table's begin record, so that a cell from before that table is not taken for this one.
        for (RecordNode* n = c->currentNode ? c->currentNode->previous : nullptr; n; n = n->previous) {
          if (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN) break;
          if (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL) {
            depth.cell = n;
            break;
          }
        }
      }
      const RecordNode* cell = depth.cell;
      // The cell's left edge is signed, hence the cast to short; a cell record too short to hold
      // it counts as 0.
      const long cellLeft = cell && cell->length >= 6 ? static_cast<short>(ReadWordLE(cell->bytes, 4)) : 0;
      if (list) {
        // The indent is measured from the previous list, with 360 units (0.25in) set aside as
        // padding for the marker. L 2160 after a list at 1440 gives 0.25in padding and (720 - 360)
        // / 1440 = 0.25in margin; L equal to the previous margin gives 0.25in padding alone.
        if (p && L - p->LeftMargin() >= 360)
          t += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (L - p->LeftMargin() - 360) / 1440.0);
        else if (p)
          t += Inches("margin-left: 0.0in; padding-left: %4.2fin; ", (p->LeftMargin() - L + 360) / 1440.0);
        else if (cell && L - cellLeft >= 360)
          t += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (L - cellLeft - 360) / 1440.0);
        else if (cell)
          t += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (L - 360) / 1440.0);
      } else if (!defaults) {
        if (cell && cellLeft < L) t += Inches("margin-left: %4.2fin; ", (L - cellLeft) / 1440.0);
        else if (!cell) t += Inches("margin-left: %4.2fin; ", (L - 1440) / 1440.0);
      }
    } else if (list && L / 1440.0 - 1 < 0.2) {
      // Reached by lists on the page with L below 1728, which is less than 0.2 inch past the page
      // margin of 1440. Lists further in are treated like other paragraphs below.
      if (p && L - p->LeftMargin() >= 360)
        t += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (L - p->LeftMargin() - 360) / 1440.0);
      else if (p)
        t += Inches("padding-left: %4.2fin; ", (p->LeftMargin() - L + 360) / 1440.0);
      else
        t += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (L - 360) / 1440.0);
    } else if (!defaults && L >= 1441) {
      t += Inches("margin-left: %4.2fin; ", (L - 1440) / 1440.0);
    }
    return;
  }
  const long Q = d.Word(72);
  if (Q <= 0) return;
  const long F = d.Word(76);
  // When the first line starts left of the body and indents are not relative, the margin follows
  // the first line's smaller percentage.
  const bool firstApplies = HasFlag(c, rflag::kRelativeIndentsNo) && (f2 & 0x0020) && F < Q;
  if (list) {
    const long V = firstApplies ? F : Q;
    // Up to 7% of a list's indent becomes padding so the marker has room: V 10 splits into 3%
    // margin and 7% padding, V 5 into 0% and 5%.
    if (Q < 3) t += "margin-left:2%; ";
    else if (V < 7) t += Number("margin-left:0%%; padding-left:%ld%%; ", V);
    else t += Number("margin-left:%ld%%; padding-left:7%%; ", V - 7);
  } else {
    t += Number("margin-left:%ld%%; ", firstApplies ? F : Q);
  }
}

// Writes at most one declaration. The absolute position in Word(78) goes before the percentage in
// Word(80), and the plain right margin comes last; flag 0x0400 suppresses them all.
void RightMargin(RenderContext* c, const PabView& d, std::string& t) {
  const WORD f2 = d.Flags2();
  if (f2 & 0x0400) return;
  // These edges come from CellBorderStep; a right edge of 0 is treated as no cell.
  const long Cr = c->cellRight, Cl = c->cellLeft;
  const bool defaults = f2 & 0x0300;
  if (d.Extended() && (f2 & 0x0040) && d.Word(78) > 0) {
    const long R = d.Word(78);
    // With cell edges 1440 and 5760 and R 2880, the test needs 5760 >= 4320 and the margin is
    // (5760 - 1440 - 2880) / 1440 = 1.00in.
    if (Cr && Cr >= R + 1440) t += Inches("margin-right: %4.2fin; ", (Cr - Cl - R) / 1440.0);
    else if (defaults && R >= 1441) t += Inches("width: %4.2fin; ", (R - 1440) / 1440.0);
    else if ((f2 & 0x0004) && d.Word(70) < R) t += Inches("width: %4.2fin; ", (R - d.Word(70)) / 1440.0);
    return;
  }
  if (d.Extended() && (f2 & 0x0080) && d.Word(80) >= 1 && d.Word(80) <= 99) {
    const long V = d.Word(80);
    // Values from 10 up are subtracted from 100, so 85 becomes a 15% margin; 1 to 9 are written
    // unchanged.
    t += Number("margin-right:%ld%%; ", V >= 10 ? 100 - V : V);
    return;
  }
  const long R = d.RightMargin();
  if (R <= 0) return;
  // The item keeps no page width of its own: the default page (0) plus 1.5 inches.
  const long W = 0;
  // In a cell ending at 5760, R 4320 leaves 1.00in. Without a cell, R 1440 leaves (2160 - 1440) /
  // 1440 = 0.50in, and R above 2160 writes nothing unless the defaults bits ask for a width.
  if (Cr && Cr >= R) t += Inches("margin-right: %4.2fin; ", (Cr - R) / 1440.0);
  else if (defaults && R >= 1441) t += Inches("width: %4.2fin; ", (R - 1440) / 1440.0);
  else if (W + 2160 >= R) t += Inches("margin-right: %4.2fin; ", (W + 2160 - R) / 1440.0);
}

// Follows the same order as the left margin: absolute value, percentage, plain margin. Text-indent
// is relative to the left margin unless kRelativeIndentsNo is set. A first line level with the
// body writes nothing.
void FirstLine(RenderContext* c, const PabView& d, std::string& t) {
  const WORD f2 = d.Flags2();
  const bool relNo = HasFlag(c, rflag::kRelativeIndentsNo);
  if (d.Extended() && (f2 & 0x0010)) {
    const long X = d.Word(74), O = d.Word(70);
    if ((f2 & 0x0100) && (X == O || X == 1440)) return;
    // The relative form comes down to X - O: X 1800 with O 1440 gives 0.25in. An X of 0 is written
    // just for kRelativeIndentsNo, where it becomes -1.00in.
    if (X != O && (X != 0 || relNo))
      t += Inches("text-indent: %4.2fin; ", relNo ? X / 1440.0 - 1 : (X - O + 1440) / 1440.0 - 1);
    return;
  }
  if (d.Extended() && (f2 & 0x0020) && d.Word(76) != d.Word(72)) {
    // The relative difference may be negative for a hanging first line: 5 against 10 gives -5%.
    t += Number("text-indent:%ld%%; ", relNo ? d.Word(76) : static_cast<long>(d.Word(76)) - d.Word(72));
    return;
  }
  // A first line at 1080 with a left margin of 1440 gives -0.25in in the relative form.
  if (d.FirstLineMargin() != d.LeftMargin())
    t += Inches("text-indent: %4.2fin; ", relNo ? d.FirstLineMargin() / 1440.0
                                                : (static_cast<long>(d.FirstLineMargin()) - d.LeftMargin()) / 1440.0);
}

void ListStyle(RenderContext* c, const PabView& d, std::string& t) {
  const WORD f2 = d.Flags2();
  if (d.IsBulleted()) {
    const char* type = "disc";
    const char* image = c->bulletGraphic[0];
    int box = 0;  // 1 empty box, 2 ticked box
    // Several of these bits can be set together, so the order of the tests decides: 0x0800 wins
    // over 0x2000, then 0x1000, then 0x0002.
    if (f2 & 0x0800) type = "circle", image = c->bulletGraphic[1];
    else if (f2 & 0x2000) type = "circle", image = c->bulletGraphic[3], box = 1;
    else if (f2 & 0x1000) type = "square", image = c->bulletGraphic[2];
    else if (f2 & 0x0002) type = "disc", image = c->bulletGraphic[3], box = 2;
    if (box) {
      // Check boxes prefer a picture that suits the output: icon files, then the inline data
      // images, then the icon list. If none applies, the configured graphic chosen above stays.
      if (HasFlag(c, rflag::kBrisalMode) && HasFlag(c, rflag::kXPage))
        image = box == 1 ? "/icons/vwicn200.gif" : "/icons/vwicn201.gif";
      else if (!HasFlag(c, rflag::kSupportOutlook) && KreoOrBrisal(c))
        image = box == 1 ? kEmptyBox : kTickedBox;
      else if (c->iconList)
        image = IconListSource(c, box == 1 ? "_a_unchecked" : "_a_checked");
    }
    // The type is written beside the image, as CSS falls back to it when the image cannot be
    // shown.
    if (image && *image && SafeUrl(image)) {
      t += std::string("list-style-type: ") + type + "; list-style-image: url('" + image + "'); ";
      // List-style-image is inherited by nested lists, so from now on rules without an image of
      // their own state the property too.
      c->imageWritten = 1;
    } else if (c->imageWritten) {
      t += std::string("list-style-type: ") + type + "; list-style-image: url(''); ";
    } else {
      t += std::string("list-style-type: ") + type + "; ";
    }
    return;
  }
  const char* type = "decimal";
  // The test for all three bits has to come first, because the pair tests below it would match as
  // well. Bits 0x1000 and 0x0800 alone give upper-alpha; adding 0x0002 gives lower-alpha.
  if ((f2 & 0x1000) && (f2 & 0x0800) && (f2 & 0x0002)) type = "lower-alpha";
  else if ((f2 & 0x0002) && (f2 & 0x0800)) type = "upper-roman";
  else if ((f2 & 0x0002) && (f2 & 0x1000)) type = "lower-roman";
  else if ((f2 & 0x1000) && (f2 & 0x0800)) type = "upper-alpha";
  t += std::string("list-style-type: ") + type + ";" + (c->imageWritten ? " list-style-image: url(''); " : " ");
}

// The form references of the chain are indexed once per rendering: looking back from every
// definition through the whole chain made a long item quadratic.
const RecordNode* NearestFormRef(RenderContext* c, const RecordNode* node, WORD id, DWORD upTo) {
  RenderHeap* heap = Heap(c);
  // One chain per rendering (the heap goes with the render state).
  if (!heap->formRefChain) {
    // The walk goes back to the head because the first caller may stand anywhere in the chain. The
    // index is keyed by mapped ids, so callers must map theirs too, and it keeps pointers to the
    // nodes without owning them.
    const RecordNode* head = node;
    while (head->previous) head = head->previous;
    heap->formRefs.clear();
    for (const RecordNode* n = head; n; n = n->next)
      if (n->signature == SIG_CD_PABFORMREF && n->length >= 6)
        heap->formRefs[MapParagraphID(c, ReadWordLE(n->bytes, 4))].push_back(n);
    heap->formRefChain = head;
  }
  auto it = heap->formRefs.find(id);
  if (it == heap->formRefs.end()) return nullptr;
  const auto& refs = it->second;
  // The binary search relies on record numbers rising along the chain. With references 3, 8 and 12
  // and upTo 8 it lands on 12 and the entry before, 8, is the answer; with upTo 2 there is none.
  auto after = std::upper_bound(refs.begin(), refs.end(), upTo,
                                [](DWORD number, const RecordNode* n) { return number < n->number; });
  return after == refs.begin() ? nullptr : *(after - 1);
}

}  // namespace

// Separate bits hide a paragraph for separate outputs: 0x0010 outside preview, 0x0040 in preview,
// 0x8000 off the web, and 0x0001 of the second flags on the web. A paragraph with just 0x0010
// therefore still shows in preview.
bool HiddenByFlags(const RenderContext* c, WORD flags, WORD f2) {
  const bool preview = HasFlag(c, rflag::kPreviewMode), web = HasFlag(c, rflag::kWebMode);
  return (!preview && (flags & 0x0010)) || (preview && (flags & 0x0040)) || (!web && (flags & 0x8000)) ||
         (web && (f2 & 0x0001));
}

RecordNode* ParagraphRuleStep(RenderContext* c, RecordNode* node) {
  const PabView d(node);
  const WORD id = MapParagraphID(c, d.Id());
  const WORD flags = d.Flags(), f2 = d.Flags2();
  // 1. Paragraphs hidden for this output.
  if (HasFlag(c, rflag::kRespectHiddenFormulas)) {
    if (HiddenByFlags(c, flags, f2)) {
      // Finds the first record after the hidden paragraph's text. Returning the one before it
      // makes the survey go on exactly at stop; when the run reaches the end of the chain, the
      // definition itself is returned.
      RecordNode* stop = node->next;
      while (stop && TextRecordOfParagraph(stop)) stop = stop->next;
      if (c->hiddenCount < kIdLists && !IsHiddenParagraphID(c, id)) {
        AddHidden(c, id);
        return stop ? stop->previous : node;
      }
    } else if (IsHiddenParagraphID(c, id)) {
      // A paragraph already listed as hidden gets no rule.
      return node;
    } else {
      // Reaches up to three records past the definition, so a form reference that closely follows
      // it is still found.
      const RecordNode* from = node->next ? node->next : node->previous;
      for (int k = 0; k < 2 && from && from->next; ++k) from = from->next;
      // The nearest form reference to this id at or before `from`.
      if (const RecordNode* n = from ? NearestFormRef(c, node, id, from->number) : nullptr) {
        // The reference names two paragraphs: offset 4 holds the one it applies to, by which it
        // was indexed, and offset 2 the one whose formula decides.
        const WORD source = MapParagraphID(c, ReadWordLE(n->bytes, 2));
        if (IsHiddenParagraphID(c, id) ||
            (IsHideIfFormulaParagraphID(c, id) && HideFormulaTrue(c, source))) {
          AddHidden(c, id);
          return node;
        }
      }
      // Here the paragraph's own formula decides, with no reference involved.
      if ((flags & 0x0800) && HideFormulaTrue(c, id)) {
        AddHidden(c, id);
        return node;
      }
    }
  }
  // 2.
  std::string t;
  if (d.IsList()) RegisterListDefinition(c, node);
  LeftMargin(c, d, t);
  RightMargin(c, d, t);
  FirstLine(c, d, t);
  if (HasFlag(c, rflag::kEpub)) {
    if (d.Justification() == 1) t += "text-align: right;";
    else if (d.Justification() == 3) t += "text-align: center;";
    else if (d.Justification() == 2) t += "text-align: justify;";
  }
  // A book's page gives the paragraph's element a dir attribute instead.
  if (f2 & 0x4000) {
    t += DirectionStyle(c, true);
    c->directionFlag = 1;
  } else if (c->directionFlag) {
    t += DirectionStyle(c, false);
  }
  if (d.IsList()) {
    // The zero margins must precede the spacing rules, since the later of two equal CSS properties
    // wins.
    if (!HasFlag(c, rflag::kSupportOutlook)) t += "margin-top: 0; margin-bottom: 0; ";
    SpacingRules(c, d, t, "line-height: 200%; ", "line-height: 1.5em; ");
  }
  if (!HasFlag(c, rflag::kStandardFontTags) && (flags & 0x0001)) t += "page-break-before:always; ";
  if (!HasFlag(c, rflag::kStandardFontTags) && !d.IsList())
    SpacingRules(c, d, t, "line-height: 2em; ", "line-height: 1.5em; ");
  if (d.IsList()) ListStyle(c, d, t);
  if (d.Tabs() && HasFlag(c, rflag::kSupportRoundtrip)) {
    t += "--notestabs:";
    // Tab types are packed two bits each from the low end: 0x9 makes the first tab R and the
    // second D. A position of 2160 follows its letter as 1.500.
    const DWORD types = d.Dword(64);
    for (WORD i = 0; i < d.Tabs() && i < 20; ++i) {
      static const char kTypes[] = "LRDC";
      t += kTypes[(types >> (2 * (i % 16))) & 3];
      t += Inches("%5.3f ", d.Signed(22 + 2 * i) / 1440.0);
    }
    t += ";";
  }
  // Updated after LeftMargin has used the old value. A definition that is no list clears it, so
  // the next list is not measured against one further back.
  c->previousListNode = d.IsList() ? node : nullptr;
  if (HasFlag(c, rflag::kMoveStylesInline) && t.size() >= 2 && t.back() == ' ') t.pop_back();
  // Once the arrays are full, further rules are dropped. An empty text still takes a slot, which
  // keeps texts and ids parallel.
  if (c->ruleCount < kParagraphRules) {
    c->ruleTexts[c->ruleCount] = InternString(c, t.c_str());
    c->ruleIds[c->ruleCount++] = id;
  }
  return node;
}

void CellBorderStep(RenderContext* c, RecordNode* cell) {
  // Recorded before the length check, so LeftMargin finds this cell even when it carries no border
  // data.
  if (c->tableDepth < kTableDepths) c->tables[c->tableDepth].cell = cell;
  if (cell->length < 14) return;
  const BYTE* b = cell->bytes;
  WORD left, right, top, bottom;
  // Widths come either as four-bit fields in the word at offset 12 or as two-bit fields in byte
  // 10. A word of 0x2101 means left 1, right 0, top 1, bottom 2.
  if (b[11] & 0x02) {
    const WORD w = ReadWordLE(b, 12);
    left = w & 0xF, right = (w >> 4) & 0xF, top = (w >> 8) & 0xF, bottom = (w >> 12) & 0xF;
  } else {
    left = b[10] & 3, right = (b[10] >> 2) & 3, top = (b[10] >> 4) & 3, bottom = (b[10] >> 6) & 3;
  }
  WORD other = 0;
  // Where the lookup of an adjoining cell returns 0, the shared edge takes the width it reported.
  // The masks pick the left and bottom fields of the four-bit layout.
  if (FindNeighbourCellBorder(c, cell, 0x000F, left, &other, true) == 0) left = other;
  if (cell->length > 15 && b[15] == 1 &&
      FindNeighbourCellBorder(c, cell, 0xF000, bottom, &other, true) == 0)
    bottom = other;
  // Stored ahead of the early return, because RightMargin needs the edges even when no classes are
  // made.
  c->cellLeft = static_cast<short>(ReadWordLE(b, 4));
  c->cellRight = static_cast<short>(ReadWordLE(b, 6));
  if (HasFlag(c, rflag::kStandardFontTags)) return;
  char key[24];
  // Digits are joined directly while all widths have one digit, as in 1010. From 10 on,
  // underscores keep 11,1 and 1,11 from producing the same key.
  if (top < 10 && right < 10 && bottom < 10 && left < 10)
    std::snprintf(key, sizeof key, "%d%d%d%d", top, right, bottom, left);
  else
    std::snprintf(key, sizeof key, "%d_%d_%d_%d", top, right, bottom, left);
  for (WORD i = 0; i < c->borderClassCount; ++i)
    if (std::strcmp(c->borderClassKeys[i], key) == 0) return;
  if (c->borderClassCount >= kBorderClasses) return;
  // The closing brace is left off here; WriteParagraphRules adds it.
  std::string t = std::string("td.brdr") + key + " {";
  char text[64];
  if (top == left && left == bottom && bottom == right) {
    if (top) {
      std::snprintf(text, sizeof text, "border:%dpx solid black", top);
      t += text;
    } else {
      t += "border:none";
    }
  } else {
    auto side = [&](const char* name, const char* format, WORD w) {
      if (w) std::snprintf(text, sizeof text, format, w);
      else std::snprintf(text, sizeof text, "%s:none; ", name);
      t += text;
    };
    side("border-top", "border-top:%dpx solid black; ", top);
    side("border-left", "border-left:%dpx solid black; ", left);
    side("border-right", "border-right: %dpx solid black; ", right);
    side("border-bottom", "border-bottom: %dpx solid black; ", bottom);
    // Drops the "; " after the last side.
    t.resize(t.size() - 2);
  }
  // If the copy fails the class is left out; the count moves on after both key and text are in
  // place.
  char* copy = TOLVA_STRDUP(c->session, t.c_str(), 0);
  if (!copy) return;
  std::strcpy(c->borderClassKeys[c->borderClassCount], key);
  c->borderClassTexts[c->borderClassCount++] = copy;
}

void WriteParagraphRules(RenderContext* c) {
  const size_t open = std::strlen(kStyleOpen);
  const bool standard = HasFlag(c, rflag::kStandardFontTags);
  bool rules = false;
  // Rules whose text is empty do not count as something to write.
  for (WORD i = 0; i < c->ruleCount; ++i) rules = rules || (c->ruleTexts[i] && *c->ruleTexts[i]);
  const bool borders = c->borderClassCount > 0 && !standard;
  if ((standard && !HasFlag(c, rflag::kHybridFontTags)) || ((standard || !rules) && !borders)) {
    // The open tag can be taken back just while it is still the last thing in the output.
    // Otherwise the element stays and is closed below.
    if (OutEndsWith(c, kStyleOpen)) {
      OutTruncate(c, c->outUsed - open);
      return;
    }
  }
  if (HasFlag(c, rflag::kMoveStylesInline)) return;
  const bool newlines = !HasFlag(c, rflag::kQuotedPrintable) && !HasFlag(c, rflag::kFragment);
  if (newlines) OutWrite(c, "\n", 1);
  if (!(standard && !HasFlag(c, rflag::kHybridFontTags))) {
    for (WORD i = 0; i < c->ruleCount; ++i) {
      const char* text = c->ruleTexts[i];
      if (text && *text) {
        const WORD id = c->ruleIds[i];
        // The selector names the element: a numbered list is looked up before a bullet list, and
        // other paragraphs are p or div depending on kUsePTags. A bullet list with id 5 becomes
        // ul.pabid5.
        const char* element = FindNumberedListDefinition(c, id) ? "ol"
                              : FindBulletListDefinition(c, id) ? "ul"
                              : HasFlag(c, rflag::kUsePTags)    ? "p"
                                                                : "div";
        OutFormat(c, "%s.pabid%d {%s}", element, id, text);
        if (newlines) OutWrite(c, "\n", 1);
      }
      // At every hundredth rule, output is delivered once it passes about three quarters of the
      // flush size: for 1000 the limit is 1004 / 4 * 3 = 753.
      if (i % 100 == 0 && c->flushSize && OutHasTarget(c) &&
          c->outUsed > static_cast<size_t>((c->flushSize + 4) / 4) * 3)
        OutDeliver(c);
    }
  }
  if (borders) {
    for (WORD i = 0; i < c->borderClassCount; ++i) {
      OutFormat(c, "%s}", c->borderClassTexts[i]);
      if (newlines) OutWrite(c, "\n", 1);
    }
  }
  OutWrite(c, "</style>");
}
