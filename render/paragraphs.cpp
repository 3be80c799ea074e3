// Paragraph records (129), paragraph-definition references (131) and the start tags of
// paragraph elements in the three output styles (tag mode, inline styles, classes).
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/css.h"
#include "render/output.h"
#include "render/page.h"
#include "render/paramap.h"
#include "render/render.h"
#include "render/tagstack.h"

namespace {

// Depths past the end of the array share its last entry, so the answer is a valid reference at any
// nesting.
TableDepthState& Depth(RenderContext* c) {
  return c->tables[c->tableDepth < kTableDepths ? c->tableDepth : kTableDepths - 1];
}

bool IsCell(const RecordNode* n) {
  return n && (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL);
}

// Tells records that put nothing on the page from content. A text record of 8 bytes or fewer is a
// header without text and counts as bookkeeping.
bool Bookkeeping(const RecordNode* n) {
  switch (n->signature) {
    case SIG_CD_LARGE_PARAGRAPH: case SIG_CD_PARAGRAPH: case SIG_CD_PABDEFINITION:
    case SIG_CD_STYLENAME: case SIG_CD_PABFORMREF:
      return true;
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:
      return n->length <= 8;
    default:
      return false;
  }
}

// Closes down to the nearest "</div>" (not across a cell), unless that is a section's
// division (pushed with its depth): the paragraph's inline elements above it are closed, the
// section stays open.
void CloseDownToParagraphDiv(RenderContext* c) {
  CloseOptions o;
  o.onlyIfOpen = true;
  o.notAcrossTable = true;
  o.stopBefore = NearestOpenTagValue(c, 0, "</div>") != 0;
  CloseOpenTags(c, 0, "</div>", o);
}

// Closes the element of the previous paragraph: a "</div>" nearest among div, p and lists, or
// with UsePTags= a "</p>" nearest likewise, never across a table cell.
bool ClosePreviousElement(RenderContext* c) {
  // Being open is not enough: the element must also lie above the other paragraph and list
  // elements, or closing it would close those as well.
  if (IsTagOpen(c, 0, "</div>", false) &&
      IsTagOpenAboveAny(c, 0, "</div>", "</p>", "</ol>", "</ul>")) {
    CloseDownToParagraphDiv(c);
    return true;
  }
  if (HasFlag(c, rflag::kUsePTags) && IsTagOpen(c, 0, "</p>", false) &&
      IsTagOpenAboveAny(c, 0, "</p>", "</div>", "</ol>", "</ul>")) {
    CloseDownTo(c, "</p>", true);
    return true;
  }
  return false;
}

// The definition in force for a reference: the last one of the definition table whose record
// number is not past the reference's and whose mapped id is the paragraph's. Without a table
// the chain before the reference is searched.
RecordNode* DefinitionFor(RenderContext* c, const RecordNode* reference, WORD id) {
  // The walk goes backwards, so the first match is the latest definition before the reference. Ids
  // are compared after mapping, since the caller passes a mapped id too.
  if (c->pabDefs && c->pabDefCount) return LatestDefinition(c, reference, id);
  for (RecordNode* n = reference->previous; n; n = n->previous)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 &&
        MapParagraphID(c, ReadWordLE(n->bytes, 4)) == id)
      return n;
  return nullptr;
}

// Tells whether the paragraph opens the text or a cell, in which case the caller writes no start
// tag for it. It steps back over at most one definition, one paragraph and one large-paragraph
// record, in that order.
bool IsFirstParagraph(RenderContext* c, const RecordNode* reference) {
  if (HasFlag(c, rflag::kForceParagraphs)) return false;
  const RecordNode* n = reference->previous;
  // A definition that begins the chain is not stepped over. It then stands as the preceding
  // record, is no cell, and the paragraph does not count as first.
  if (n && n->signature == SIG_CD_PABDEFINITION && n->previous) n = n->previous;
  if (n && n->signature == SIG_CD_PARAGRAPH) n = n->previous;
  if (n && n->signature == SIG_CD_LARGE_PARAGRAPH) n = n->previous;
  if (!n) return true;
  if (!IsCell(n)) return false;
  const BYTE flags = n->length > 11 ? n->bytes[11] : 0;
  // In a cell one of three things is enough: tag mode, a plain cell start, or one of the bits 0x0C
  // in byte 11. A cell record too short for that byte counts as having no flags.
  return HasFlag(c, rflag::kStandardFontTags) || IsPlainCellStart(c, n) || (flags & 0x0C);
}

// The named-style elements that may hold a paragraph's content; any other falls back to p or
// div.
std::string NamedElement(const RenderContext* c, const std::string& element) {
  // The answer is the lower-case spelling of the list, so "H2" gives "h2", while "span" gives "p"
  // or "div" by the option. Start tag and closing both take the name from here, which keeps the
  // two in step.
  static const char* kAllowed[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6",
                                   "blockquote", "pre", "address"};
  for (const char* e : kAllowed)
    if (strcasecmp(element.c_str(), e) == 0) return e;
  return HasFlag(c, rflag::kUsePTags) ? "p" : "div";
}

// The class goes into a double-quoted attribute without escaping, so a single other character
// refuses the whole name: "note-2" passes, "note 2" does not.
bool SafeClass(const std::string& v) {
  if (v.empty()) return false;
  for (unsigned char ch : v)
    if (!(std::isalnum(ch) || ch == '-' || ch == '_')) return false;
  return true;
}

// A start tag being built: element, class, style, align attribute.
struct StartTag {
  std::string element;
  std::string cls;
  std::string style;
  std::string align;
  std::string dir;
  // The class and style fields hold bare values, while dir and align hold whole attributes with
  // their leading space. Element "div", class "pabid3" and align " align='left'" give <div
  // class="pabid3" align='left'>.
  std::string Text() const {
    std::string t = "<" + element + dir;
    if (!cls.empty()) t += " class=\"" + cls + "\"";
    if (!style.empty()) t += " style=\"" + style + "\"";
    return t + align + ">";
  }
};

}  // namespace

bool GoesOnInline(const RecordNode* n) {
  // Brackets (their ends too: a link's text in two styles closes the bracket of the first),
  // colours, effects, spans and a link's own records come before what decides.
  for (int i = 0; n && i < 8; ++i, n = n->next) {
    // At most eight records are looked at. Reaching the limit or the end of the chain without a
    // decision means that the paragraph does not go on.
    const WORD s = n->signature;
    if (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) return true;
    // The end of the hotspot the text stands in: the paragraph is the hotspot's to end.
    if (s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND) return true;
    if (s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN) {
      // A record too short to hold its type gives 0, which is neither of the two inline types, so
      // it ends the paragraph.
      const WORD type = n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
      return type == 11 || type == 2;  // a link, an action hotspot
    }
    // An anchor between two runs stands inside the paragraph's running text.
    if (s != SIG_CD_BEGIN && s != SIG_CD_END && s != SIG_CD_COLOR && s != SIG_CD_SPAN_BEGIN &&
        s != SIG_CD_SPAN_END && s != SIG_CD_TEXTEFFECT && s != SIG_CD_V5HOTSPOTBEGIN && s != SIG_CD_HREF &&
        s != SIG_CD_ANCHOR)
      return false;
  }
  return false;
}

// The mark is the stack count just after the paragraph was pushed, so its entry has the index one
// lower: a mark of 3 means entries[2]. If that entry is gone or is another tag, the mark is
// dropped here, which makes this test change state.
bool BookParagraphOpen(RenderContext* c) {
  if (!c->bookParagraph) return false;
  // Still on the stack where it was opened (an inline element may be open inside it).
  const OpenTagStack& s = c->stacks[0];
  if (s.count >= c->bookParagraph && std::strcmp(s.entries[c->bookParagraph - 1].tag, "</p>") == 0) return true;
  c->bookParagraph = 0;  // a block closed it
  return false;
}

void OpenBookParagraph(RenderContext* c) {
  OutWrite(c, "<p>");
  PushOpenTag(c, 0, "</p>");
  // The count is taken after the push, because BookParagraphOpen expects it to include the
  // paragraph itself.
  c->bookParagraph = OpenTagCount(c, 0);
}

// currentNode must already be the record that comes next. If the running text goes on there, the
// paragraph stays open.
void EndBookParagraph(RenderContext* c) {
  if (!BookParagraphOpen(c) || GoesOnInline(c->currentNode)) return;
  CloseDownTo(c, "</p>");
  c->bookParagraph = 0;
}

// A paragraph's break is held back until it is known what follows. Of two paragraph records in a
// row, the first only sets pendingBreak; the second writes that break and sets the flag for
// itself. A paragraph reference in between takes the flag away, since its element starts a new
// line anyway.
void HandleParagraph(RenderContext* c) {
  // The stored paragraph ends: so does a book's paragraph around its loose content.
  if (BookParagraphOpen(c)) {
    CloseDownTo(c, "</p>");
    c->bookParagraph = 0;
  }
  if (c->pendingBreak) {
    c->pendingBreak = 0;
    // At the start of a block the line is still empty, so the held break is dropped and not
    // written.
    if (!c->blockStart) AppendLineBreak(c, false);
    Depth(c).trailingBreak = 0;
  }
  if (!c->suppressBreak) c->pendingBreak = 1;
  c->currentNode = c->currentNode->next;
}

// Ends the previous paragraph and starts the one the reference names, as a list item, an element,
// or nothing when it is the first. The order matters: the old rule and elements are closed with
// the old state before the new paragraph is opened. False is answered only when a nested level has
// run out of records or the list closing asks to stop.
bool HandleParagraphReference(RenderContext* c, WORD nested, WORD level) {
  RecordNode* ref = c->currentNode;
  // Outside tables, a reference in the middle of a line starts no new paragraph, so it is passed
  // over with the state unchanged.
  if (!c->pendingBreak && !c->blockStart && c->tableDepth == 0) {
    c->currentNode = ref->next;
    return true;
  }
  c->blockStart = 0;
  c->pendingBreak = 0;
  // The old definition is moved aside first. A return from the hidden-paragraph step therefore
  // leaves no current definition.
  c->previousDef = c->currentDef;
  c->currentDef = nullptr;
  WORD id = MapParagraphID(c, ref->length >= 4 ? ReadWordLE(ref->bytes, 2) : 0);
  // 3. Hidden paragraphs are skipped.
  if (HasFlag(c, rflag::kRespectHiddenFormulas) && c->hiddenCount) {
    while (IsHiddenParagraphID(c, id)) {
      // Skips the hidden paragraph's records up to the next reference, paragraph record, cell or
      // table boundary. If that is a reference, its id is tested in turn, so a run of hidden
      // paragraphs goes in one call.
      RecordNode* n = c->currentNode->next;
      for (; n; n = n->next) {
        const WORD s = n->signature;
        if (s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH || IsCell(n) ||
            s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND || s == SIG_CD_TABLEBEGIN ||
            s == SIG_CD_PRETABLEBEGIN ||
            (s == SIG_CD_BEGIN && n->length >= 6 && ReadWordLE(n->bytes, 4) == SIG_CD_PRETABLEBEGIN))
          break;
      }
      c->currentNode = n;
      if (n && n->signature == SIG_CD_PABREFERENCE && n->length >= 4) id = MapParagraphID(c, ReadWordLE(n->bytes, 2));
      else break;
    }
    // The return below does not reach the ordinary closing step, so the element of the paragraph
    // before the hidden ones is closed here.
    ClosePreviousElement(c);
    if (!c->currentNode || c->currentNode->signature != SIG_CD_PABREFERENCE)
      return c->currentNode || level == 0;
    // From here on the visible reference takes the place of the hidden one; id already belongs to
    // it.
    ref = c->currentNode;
  }
  // 4. The cell of the paragraph.
  if (c->tableDepth > 0 && !Depth(c).cell) {
    // Searches back for the cell around this reference and stops at the table's begin record, so
    // that a cell of a surrounding table is not taken. The find is kept for the later paragraphs
    // at this depth.
    for (RecordNode* n = ref->previous; n; n = n->previous) {
      if (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN) break;
      if (IsCell(n)) {
        Depth(c).cell = n;
        break;
      }
    }
  }
  // 5, 6.
  c->currentDef = DefinitionFor(c, ref, id);
  if (c->currentRule && !c->currentRule->Element().empty())
    CloseDownTo(c, ("</" + NamedElement(c, c->currentRule->Element()) + ">").c_str(), true);
  // The new rule is set only after the element of the old one has been closed, because that
  // closing takes its name from currentRule.
  c->currentRule = FindNamedStyleRule(c, id);
  // 7. Keep-open tests.
  bool keepOpen = false;
  if (HasFlag(c, rflag::kTabbedTablesInCSS) && Depth(c).tabbed &&
      GetOpenTagValue(c, 0, "</div>", true) && IsTagOpen(c, 0, "</td>", false)) {
    // A reference met before the cell record means that this is not the cell's first paragraph,
    // and the division is then not kept open on this ground.
    for (const RecordNode* n = ref->previous; n; n = n->previous) {
      if (n->signature == SIG_CD_PABREFERENCE) break;
      if (IsCell(n)) {
        keepOpen = n->length > 3 && n->bytes[3] == 0;
        break;
      }
    }
  }
  if (!keepOpen && c->layerMarker) {
    // The nearest of these records decides: a layer record lets the division be closed, the others
    // keep it open. If none is found, it is closed as usual.
    for (const RecordNode* n = ref->previous; n; n = n->previous) {
      const WORD s = n->signature;
      if (s == SIG_CD_PABREFERENCE || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND ||
          s == SIG_CD_BOXSIZE || s == SIG_CD_POSITIONING || s == SIG_CD_LAYER) {
        keepOpen = s != SIG_CD_LAYER;
        break;
      }
    }
  }
  // A section's content division just opened: the section's first paragraph goes inside it.
  if (!keepOpen && GetOpenTagValue(c, 0, "</div>", true)) keepOpen = true;
  // 8. Closing the previous paragraph.
  if (!keepOpen) {
    if (IsTagOpen(c, 0, "</div>", false) &&
        IsTagOpenAboveAny(c, 0, "</div>", "</p>", "</ol>", "</ul>")) {
      // Stays true when no paragraph record lies among the bookkeeping records before the
      // reference, so the division just closed got no paragraph of its own.
      bool empty = true;
      for (const RecordNode* n = ref->previous; n && Bookkeeping(n); n = n->previous)
        if (n->signature == SIG_CD_PARAGRAPH) empty = false;
      // A pending clear is used up by the closing itself. Only without one is an open link in a
      // nested hotspot closed, with a break after it.
      if (c->pendingClear) {
        c->pendingClear = 0;
      } else if (nested == SIG_CD_V4HOTSPOTBEGIN && IsTagOpen(c, 0, "</a>", false)) {
        CloseDownTo(c, "</a>");
        AppendLineBreak(c, false);
      }
      CloseDownToParagraphDiv(c);
      // The text of this pass must be exactly the empty pair for it to be taken back. With
      // anything else written since passStart the pair stays.
      if (empty && OutText(c).substr(c->passStart) == "<div></div>") OutTruncate(c, c->passStart);
    } else if (HasFlag(c, rflag::kUsePTags) && IsTagOpen(c, 0, "</p>", false) &&
               IsTagOpenAboveAny(c, 0, "</p>", "</div>", "</ol>", "</ul>")) {
      CloseDownTo(c, "</p>", true);
    } else {
      bool advanced = false;
      if (!CloseListsAtNewParagraph(c, id, &advanced)) return c->currentNode || level == 0;
    }
  }
  // 9, 10.
  c->rtlParagraph = c->currentDef && (PabView(c->currentDef).Flags2() & 0x4000);
  // kForceParagraphs wants a fresh paragraph each time, so an open p element is closed even where
  // the tests above kept things open.
  if (HasFlag(c, rflag::kForceParagraphs)) CloseDownTo(c, "</p>", true);
  // 11, 12.
  c->firstParagraph = IsFirstParagraph(c, ref);
  RecordNode* list = FindNumberedListDefinition(c, id);
  bool numbered = list != nullptr;
  // A numbered definition wins; the bullet lists are asked only when there is none.
  if (!list) list = FindBulletListDefinition(c, id);
  if (list) {
    OpenListItem(c, id, list, numbered);
  } else if (!c->firstParagraph) {
    // The start tag is left out for a first paragraph, whose text goes straight into the cell or
    // the beginning of the output.
    WriteParagraphStartTag(c, id, c->currentDef);
  }
  // 15.
  c->lastParagraphId = id;
  // This comes last because WriteParagraphStartTag takes the reference from currentNode and looks
  // at the records around it.
  c->currentNode = ref->next;
  return c->currentNode || level == 0;
}

namespace {

}  // namespace

// The line height a tiny first run asks for: the attribute form or the bare form (inside a
// style attribute), or "".
std::string LineHeightText(RenderContext* c, const RecordNode* reference, bool bare) {
  // Only the record right after the reference is examined. Byte 7 of a text run with a value from
  // 1 to 3 gives 3 times the value less 2, that is 1, 4 or 7 pixels.
  const RecordNode* run = reference->next;
  char text[64];
  if (run && (run->signature == SIG_CD_TEXT || run->signature == SIG_CD_BIDI_TEXT) &&
      run->length >= 8 && run->bytes[7] < 4 && run->bytes[7] > 0) {
    c->lineHeightWritten = 1;
    std::snprintf(text, sizeof text, bare ? "line-height:%upx;" : " style=\"line-height:%upx;\"",
                  3u * run->bytes[7] - 2);
    return text;
  }
  // The first paragraph after a tiny one sets the height back to normal, once. The call changes
  // this flag, so it must be made only when its text is really written.
  if (c->lineHeightWritten) {
    c->lineHeightWritten = 0;
    return bare ? "line-height:normal;" : " style=\"line-height:normal;\"";
  }
  return "";
}

namespace {

std::string LineHeight(RenderContext* c, const RecordNode* reference, bool bare) {
  return LineHeightText(c, reference, bare);
}

// Tag mode writes alignment as attributes. Without guard it does no more than close an open p
// element; a justification other than 0 to 3 gives a plain break and pushes no element.
void TagMode(RenderContext* c, const RecordNode* ref, const RecordNode* def, bool guard) {
  if (IsTagOpen(c, 0, "</p>", true)) CloseDownTo(c, "</p>");
  if (!guard) return;
  const PabView d(def);
  const bool rtl = c->rtlParagraph;
  const bool epub = HasFlag(c, rflag::kEpub);
  const WORD j = d.Justification();
  // Direction and line height are joined in one style attribute, since an element may not carry
  // two. The result lacks the closing bracket, so callers can add an align attribute.
  auto lhInStyle = [&](const char* open) {
    const std::string style = DirectionStyle(c, true) + LineHeight(c, ref, true);
    return std::string(open) + DirectionAttribute(c, true, '\'') + (style.empty() ? "" : " style='" + style + "'");
  };
  if (j == 0) {
    const bool p = HasFlag(c, rflag::kUsePTags);
    const char* e = p ? "p" : "div";
    std::string t;
    if (rtl) t = lhInStyle(p ? "<p" : "<div") + " align='right'>";
    else if (!HasFlag(c, rflag::kAllowEmptyDivs) || epub)
      t = std::string("<") + e + " align='left'" + LineHeight(c, ref, false) + ">";
    else
      t = std::string("<") + e + LineHeight(c, ref, false) + ">";
    OutWrite(c, t);
    PushOpenTag(c, 0, p ? "</p>" : "</div>");
    AppendLineBreak(c, false);
    Depth(c).trailingBreak = 0;
  } else if (j == 1) {
    OutWrite(c, rtl ? lhInStyle("<div align='right'") + ">"
                    : "<div align='right'" + LineHeight(c, ref, false) + ">");
    PushOpenTag(c, 0, "</div>");
  } else if (j == 3 || j == 2) {
    // No line height is asked for here, so lineHeightWritten keeps its value for a later
    // paragraph.
    OutWrite(c, std::string(j == 3 ? "<div align='center'" : "<div align='justify'") +
                    (rtl ? DirectionMarkup(c, true, '\'') + ">" : ">"));
    PushOpenTag(c, 0, "</div>");
  } else {
    AppendLineBreak(c, true);
    Depth(c).trailingBreak = 0;
  }
}

}  // namespace

// currentNode must still be the reference. After the common preparation one of three styles is
// built: tag mode, inline styles or classes. The last two fill a StartTag and meet at the end,
// where the tag is written and its closing tag pushed.
void WriteParagraphStartTag(RenderContext* c, WORD id, const RecordNode* def) {
  const RecordNode* ref = c->currentNode;
  BeginBlock(c);
  EnsureFlowContent(c);
  // False without a definition, at the start of the chain, or when only the definition record
  // precedes the reference. The paragraph then gets no alignment.
  const bool guard = def && ref->previous &&
                     !(ref->previous->signature == SIG_CD_PABDEFINITION && !ref->previous->previous);
  if (HasFlag(c, rflag::kStandardFontTags)) {
    TagMode(c, ref, def, guard);
    return;
  }
  const bool inlineMode = HasFlag(c, rflag::kMoveStylesInline);
  const bool usePTags = HasFlag(c, rflag::kUsePTags);
  const bool epub = HasFlag(c, rflag::kEpub);
  const PabView d(def);
  const std::string T = ParagraphRuleText(c, id);
  // The paragraph's border record.
  const RecordNode* border = nullptr;
  // The border must come before the paragraph's content; text, a nested begin, a table or the next
  // reference ends the search.
  for (const RecordNode* n = ref->next; n; n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_TEXT || s == SIG_CD_BEGIN || s == SIG_CD_PABREFERENCE ||
        s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN)
      break;
    if (s == SIG_CD_BORDERINFO) {
      border = n;
      break;
    }
  }
  std::string X;
  if (border) {
    X = " " + FormatCSSBorder(border, c);
    // The leading space counts, so fewer than 3 characters means that the border gave no usable
    // text. The clear is added afterwards and is enough by itself to make X count as filled.
    if (X.size() < 3) X.clear();
  }
  if (c->pendingClear) X += "clear:both;";
  std::string V;
  // A class name that SafeClass refuses is treated as if the style had none, and the direct styles
  // are used.
  if (c->currentRule && strcasecmp(c->currentRule->ClassName().c_str(), "") != 0 &&
      SafeClass(c->currentRule->ClassName()))
    V = c->currentRule->ClassName();
  const std::string E =
      c->currentRule && !c->currentRule->Element().empty() ? NamedElement(c, c->currentRule->Element()) : "";
  // Outer widths of the border become margins (the old vspace and hspace).
  std::string spacing;
  if (border && !epub && border->length >= 42) {
    // The four widths lie in bytes 34 to 41, hence the least length of 42. The larger of each pair
    // serves both sides: top 4 and bottom 6 give a margin of 6px above and below.
    const WORD top = ReadWordLE(border->bytes, 34), left = ReadWordLE(border->bytes, 36),
               bottom = ReadWordLE(border->bytes, 38), right = ReadWordLE(border->bytes, 40);
    char text[96];
    if (top || bottom) {
      const int v = top > bottom ? top : bottom;
      std::snprintf(text, sizeof text, "margin-top:%dpx; margin-bottom:%dpx; ", v, v);
      spacing += text;
    }
    if (left || right) {
      const int h = left > right ? left : right;
      std::snprintf(text, sizeof text, "margin-left:%dpx; margin-right:%dpx; ", h, h);
      spacing += text;
    }
  }
  std::string align;
  if (guard) {
    // For right-to-left paragraphs, 0 and 1 change sides, while centred and justified text is the
    // same in both directions.
    const bool rtl = c->rtlParagraph;
    switch (d.Justification()) {
      case 0: align = rtl ? " align='right'" : " align='left'"; break;
      case 1: align = rtl ? " align='left'" : " align='right'"; break;
      case 3: align = " align='center'"; break;
      case 2: align = " align='justify'"; break;
      default: break;
    }
  }
  StartTag tag;
  tag.align = align;
  if (c->rtlParagraph) tag.dir = DirectionAttribute(c, true);
  const char* closing = nullptr;
  // Hands out the clear once and resets the flag, so a second call gives nothing. It serves the
  // branches that write a class, as X already contains the clear where X is written.
  auto clearStyle = [&]() -> std::string {
    if (!c->pendingClear) return "";
    c->pendingClear = 0;
    return "clear:both;";
  };
  if (inlineMode) {
    // The default margin: the rule's "margin-left" of no indent.
    size_t D = std::string::npos;
    if (!T.empty()) {
      const char* at = FindNoCase(T.c_str(), "margin-left: ");
      // The wanted text has 20 characters, which is the 20 used in the comparison and the offsets
      // below. Inside a table the default margin is 1.00in, outside 0.00in.
      const char* want = c->tableDepth > 0 ? "margin-left: 1.00in;" : "margin-left: 0.00in;";
      if (at && strncasecmp(at, want, 20) == 0) D = static_cast<size_t>(at - T.c_str());
    }
    // A rule text that ends with the default margin takes the next branch. Otherwise the margin is
    // cut out with one space after it: "margin-left: 0.00in; color:red;" leaves "color:red;".
    if (!T.empty() && !(D != std::string::npos && D + 20 >= T.size())) {
      std::string text = T;
      if (D != std::string::npos) {
        size_t after = D + 20;
        if (after < T.size() && T[after] == ' ') ++after;
        text = T.substr(0, D) + T.substr(after);
      }
      // A named element or a class takes the place of the rule text; the text is written out only
      // when there is neither.
      if (!E.empty()) {
        tag.element = E;
        tag.cls = V;
        if (!V.empty()) tag.style = clearStyle();
      } else {
        tag.element = usePTags ? "p" : "div";
        if (!V.empty()) {
          tag.cls = V;
          tag.style = clearStyle();
        } else {
          tag.style = c->braceOpen + text + X + c->braceClose;
          c->pendingClear = 0;
        }
      }
      c->pendingClear = 0;
      closing = usePTags && E.empty() ? "</p>" : nullptr;
    } else if (HasFlag(c, rflag::kAllowEmptyDivs) || border) {
      if (!E.empty()) {
        tag.element = E;
        tag.cls = V;
      } else if (usePTags) {
        tag.element = "p";
        if (!V.empty()) {
          tag.cls = V;
          tag.style = clearStyle();
        } else if (X.size() >= 2) {
          tag.style = c->braceOpen + X + c->braceClose;
        }
      } else {
        tag.element = "div";
        if (!V.empty()) {
          tag.cls = V;
          tag.style = clearStyle() + LineHeight(c, ref, true);
        } else if (X.size() < 2) {
          // A tiny first run before a table or hotspot keeps the normal line height.
          bool blockFollows = false;
          int k = 0;
          // Starts at the second record after the reference, behind the first run, and looks at no
          // more than seven. Text before a table or hotspot ends the search without a find.
          for (const RecordNode* n = ref->next ? ref->next->next : nullptr; n && k < 7; n = n->next, ++k) {
            const WORD s = n->signature;
            if (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) break;
            const WORD begun = s == SIG_CD_BEGIN && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
            if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_PRETABLEBEGIN ||
                s == SIG_CD_V4HOTSPOTBEGIN || begun == SIG_CD_PRETABLEBEGIN ||
                begun == SIG_CD_V4HOTSPOTBEGIN) {
              blockFollows = true;
              break;
            }
          }
          if (blockFollows) {
            tag.style = "line-height:normal;";
            // LineHeight is not called on this path, so the flag is reset here; otherwise the next
            // paragraph would write the normal height again.
            c->lineHeightWritten = 0;
          } else {
            tag.style = LineHeight(c, ref, true);
          }
        } else {
          tag.style = c->braceOpen + X + LineHeight(c, ref, true) + c->braceClose;
        }
      }
      c->pendingClear = 0;
    }
    // No style, border or option called for an element, so nothing is written or pushed. A
    // paragraph record right behind the reference means an empty paragraph, and the flag makes
    // HandleParagraph write its line break.
    if (tag.element.empty()) {
      if (ref->next && ref->next->signature == SIG_CD_PARAGRAPH) c->pendingBreak = 1;
      return;
    }
  } else {
    // Class mode.
    std::string usable;
    if (HasFlag(c, rflag::kCheckParaIDs)) {
      for (const RecordNode* n = ref->next; n; n = n->next) {
        const WORD s = n->signature;
        if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_PABREFERENCE || s == SIG_CD_GRAPHIC ||
            s == SIG_CD_TABLEBEGIN || s == SIG_CD_TABLECELL || s == SIG_CD_TABLEEND ||
            s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_NESTEDTABLEEND ||
            (s == SIG_CD_BEGIN && !(n->length >= 6 && ReadWordLE(n->bytes, 4) == SIG_CD_TEXT)))
          break;
        if (s == SIG_CD_IDNAME && n->length >= 26) {
          const WORD idLength = ReadWordLE(n->bytes, 4), classLength = ReadWordLE(n->bytes, 6);
          // The class follows the 26-byte header and the id, and all of it must lie inside the
          // record: an id of 5 and a class of 4 characters put the class at byte 31 and need 35
          // bytes.
          if (classLength && 26u + idLength + classLength <= n->length) {
            std::string v(reinterpret_cast<const char*>(n->bytes + 26 + idLength), classLength);
            if (SafeClass(v)) usable = v;
          }
          // The first such record ends the search, whether or not its class could be used.
          break;
        }
      }
    }
    if (!E.empty()) {
      tag.element = E;
      tag.cls = V;
    } else {
      tag.element = usePTags ? "p" : "div";
      // The paragraph's own class comes before that of the named style, and the border text is
      // used only when there is neither.
      if (!usable.empty()) {
        tag.cls = usable;
        tag.style = clearStyle();
      } else if (!V.empty()) {
        tag.cls = V;
        tag.style = clearStyle();
      } else if (X.size() >= 2) {
        tag.style = c->braceOpen + X + c->braceClose;
      }
    }
    c->pendingClear = 0;
    if (epub) tag.align.clear();
    const bool classWritten = !tag.cls.empty();
    // The numbered class is left out when another class or a named rule applies, when the option
    // forbids it, or when there is no definition. It is also left out if rules exist but this id
    // has no rule text. Otherwise id 7 gives "pabid7".
    const bool plain = !def || HasFlag(c, rflag::kSuppressDivInfo) || classWritten ||
                       c->currentRule || (def && T.empty() && c->ruleCount);
    if (!plain) tag.cls = "pabid" + std::to_string(id);
  }
  tag.style += spacing;
  OutWrite(c, tag.Text());
  // The closing tag is built from the same element name as the start tag, so the later closing
  // calls find it on the stack.
  PushOpenTag(c, 0, ("</" + tag.element + ">").c_str());
  if (inlineMode && ref->next && ref->next->signature == SIG_CD_PARAGRAPH) c->pendingBreak = 1;
  (void)closing;
}
