// Bulleted and numbered lists: paragraphs whose definitions carry a list flag become ul and ol
// elements with li items, nested by the definitions' first-line margins. The list levels are
// kept beside open-element stack 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/fonts.h"
#include "render/output.h"
#include "render/paramap.h"
#include "render/render.h"
#include "render/tagstack.h"
#include "session/colour.h"
#include "tolva/rtitem.h"

namespace {

// Turns list paragraphs into nested list markup by keeping two records in step: the open end tags
// of stack 0, and listStack with listDepth, which hold the paragraph definition behind an open
// list. CloseListsAtNewParagraph ends or keeps lists when a paragraph reference arrives, or skips
// the reference. OpenListItem compares the paragraph's definition with the open levels, closes
// those it has left, opens a level through OpenLevel if none fits, and writes the item. A level is
// popped only after its end tag was closed, since the margins on the stack decide later nesting.
// ItemFont also reads and sets directionWritten, so the order of items affects their styles.
RecordNode* TopLevel(const RenderContext* c) {
  return c->listDepth > 0 ? c->listStack[c->listDepth - 1] : nullptr;
}

// A text record of 8 bytes or less has room for its header and font id only, so it carries no
// characters.
bool IsEmptyRunThenParagraph(const RecordNode* ref) {
  const RecordNode* run = ref->next;
  return run && (run->signature == SIG_CD_TEXT || run->signature == SIG_CD_BIDI_TEXT) &&
         run->length <= 8 && run->next && run->next->signature == SIG_CD_PARAGRAPH;
}

bool TableOrGraphicFollows(const RecordNode* ref) {
  const RecordNode* n = ref->next;
  if (!n) return false;
  const WORD s = n->signature;
  // A begin record holds the signature of what it begins in the word at offset 4, so it must be at
  // least 6 bytes long before that word may be read; a shorter one counts as 0.
  const WORD begun = s == SIG_CD_BEGIN && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
  auto member = [](WORD x) {
    return x == SIG_CD_PRETABLEBEGIN || x == SIG_CD_TABLEBEGIN || x == SIG_CD_NESTEDTABLEBEGIN ||
           x == SIG_CD_GRAPHIC;
  };
  return member(s) || member(begun);
}

// After the paragraph bookkeeping before the reference, a table end?
bool AfterTableEnd(const RecordNode* ref) {
  const RecordNode* n = ref->previous;
  while (n && (n->signature == SIG_CD_LARGE_PARAGRAPH || n->signature == SIG_CD_PARAGRAPH ||
               n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_STYLENAME ||
               n->signature == SIG_CD_PABFORMREF))
    n = n->previous;
  return n && (n->signature == SIG_CD_TABLEEND || n->signature == SIG_CD_NESTEDTABLEEND);
}

// Closes list levels while the innermost list is nearer than a cell boundary.
void CloseLists(RenderContext* c, const RecordNode* s) {
  // With `s` null the margin test never stops the loop, and lists close up to the nearest cell.
  // With `s`, levels more indented than it close: for open margins 100, 200 and 300 and `s` at
  // 200, the level at 300 closes and the one at 200 stays.
  while (c->listDepth > 0) {
    if (s && TopLevel(c) && PabView(s).FirstLineMargin() >= PabView(TopLevel(c)).FirstLineMargin())
      break;
    int closed = 0;
    if (IsTagOpenAboveAny(c, 0, "</ul>", "</ol>", "</td>", "</th>")) closed = CloseDownTo(c, "</ul>", true);
    else if (IsTagOpenAboveAny(c, 0, "</ol>", "</ul>", "</td>", "</th>")) closed = CloseDownTo(c, "</ol>", true);
    else break;
    // Nothing was closed, so the level must not be popped, and going on would repeat the same test
    // forever.
    if (!closed) break;
    PopListLevel(c);
  }
}

bool SameKind(const PabView& a, const PabView& b, bool numbered) {
  return numbered ? (a.IsNumbered() && b.IsNumbered()) : (a.IsBulleted() && b.IsBulleted());
}

// Closes one list level of the stack: its list element, and the item that held it.
bool CloseLevel(RenderContext* c, RecordNode* level) {
  const int closed = CloseDownTo(c, PabView(level).IsBulleted() ? "</ul>" : "</ol>", true);
  // The item of the outer list that held this list ends too; otherwise the next item of the outer
  // list would be written inside it.
  if (closed && IsTagOpen(c, 0, "</li>", true)) CloseDownTo(c, "</li>", true);
  if (closed) PopListLevel(c);
  return closed;
}

// True when the list element of `level` is open above any division or cell: closing it closes
// nothing a section, a box or a table opened inside one of its items.
bool OpenAboveDivision(const RenderContext* c, const RecordNode* level) {
  return IsTagOpenAboveAny(c, 0, PabView(level).IsBulleted() ? "</ul>" : "</ol>", "</div>", "</td>", "</th>");
}

// The word after "list-style-type: " in a rule text ("" when none).
std::string ListStyleWord(const std::string& rule) {
  const size_t at = rule.find("list-style-type: ");
  if (at == std::string::npos) return "";
  // 17 is the length of "list-style-type: ", so "list-style-type: square; " yields "square".
  size_t from = at + 17, to = from;
  while (to < rule.size() && rule[to] != ';' && rule[to] != ' ') ++to;
  return rule.substr(from, to - from);
}

// Gives the HTML type attribute for a rule's list style, or "" when the mode doesn't use it or the
// rule names no style. `allWords` lets a bulleted list's item take number styles as well. A word
// that isn't recognised becomes disc for a bulleted list but gives no attribute for a numbered
// one.
std::string TypeAttribute(RenderContext* c, const std::string& rule, bool ul, bool allWords) {
  if (!(HasFlag(c, rflag::kStandardFontTags) || KreoOrBrisal(c))) return "";
  if (rule.find("list-style-type: ") == std::string::npos) return "";
  const std::string w = ListStyleWord(rule);
  const bool image = rule.find("list-style-image:") != std::string::npos;
  const bool brisal = HasFlag(c, rflag::kBrisalMode);
  if (!ul || allWords) {
    if (w == "decimal") return " type=\"1\"";
    if (w == "upper-alpha") return " type=\"A\"";
    if (w == "lower-alpha") return " type=\"a\"";
    if (w == "upper-roman") return " type=\"I\"";
    if (w == "lower-roman") return " type=\"i\"";
    if (!ul) return "";
  }
  if (w == "square") return " type=\"square\"";
  if (w == "circle") return std::string(" type=\"circle\"") + (brisal && image ? " class=\"unchecked\"" : "");
  return std::string(" type=\"disc\"") + (brisal && image ? " class=\"checked\"" : "");
}

// The font CSS of an item, from the first text run of its paragraph; its direction, on a
// book's page, in `attributes`.
std::string ItemFont(RenderContext* c, const RecordNode* ref, std::string* attributes) {
  const RecordNode* run = nullptr;
  DWORD effect = 0;
  bool hasEffect = false;
  for (const RecordNode* n = ref->next; n; n = n->next) {
    // A text effect record met before the run replaces the run's own font id, so the last one
    // before the text wins.
    if (n->signature == SIG_CD_TEXTEFFECT && n->length >= 8) {
      effect = ReadDwordLE(n->bytes, 4);
      hasEffect = true;
    }
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) {
      run = n;
      break;
    }
  }
  // The font id occupies bytes 4 to 7 of the run, so a shorter record has none to read.
  if (!run || run->length < 8) return "";
  const DWORD id = hasEffect ? effect : ReadDwordLE(run->bytes, 4);
  const FontId f{static_cast<BYTE>(id), static_cast<BYTE>(id >> 8), static_cast<BYTE>(id >> 16),
                 static_cast<BYTE>(id >> 24)};
  const RecordNode* colorRecord =
      run->next && run->next->signature == SIG_CD_COLOR && run->next->length >= 8 ? run->next : nullptr;
  // Two comparisons decide whether CSS is needed: against the base font of the rendering, and
  // against the font of the span that is open. If either finds no difference, the item gets no
  // font style.
  const FontId& d = c->baseFont;
  const bool relative = HasFlag(c, rflag::kRelativePtSize);
  const bool force = c->forceFontSize || c->forceFontFace || c->forceFontColor;
  const bool differs = f.pointSize != d.pointSize || colorRecord || force || f.face != d.face ||
                       f.attributes != d.attributes || f.color != d.color;
  const FontId& span = c->lastFont;
  const bool spanDiffers = !IsTagOpen(c, 0, "</span>", true) || f.pointSize != span.pointSize ||
                           f.face != span.face || f.attributes != span.attributes ||
                           f.color != span.color || colorRecord ||
                           run->signature == SIG_CD_BIDI_TEXT || c->directionWritten;
  if (!differs || !spanDiffers) return "";
  std::string t;
  char text[128];
  // Point size 12 gives "120%" in relative percent mode, "1.2em" in relative mode and "12pt"
  // otherwise. In the relative modes the size is written even when it equals the base size.
  if (c->forceFontSize || f.pointSize != d.pointSize || relative) {
    if (relative && HasFlag(c, rflag::kRelativePercent))
      std::snprintf(text, sizeof text, "font-size: %ld%%; ", 10L * f.pointSize);
    else if (relative)
      std::snprintf(text, sizeof text, "font-size: %3.1fem; ", f.pointSize / 10.0);
    else
      std::snprintf(text, sizeof text, "font-size: %dpt; ", f.pointSize);
    t += text;
  }
  const WORD colorFlags = colorRecord ? ReadWordLE(colorRecord->bytes, 2) : 0;
  // The three highest flag bits select a background. A value of at least 0x2000 means one of them
  // is set; 0x8000 is tested first, then 0x4000, and what remains is 0x2000.
  if (colorRecord && colorFlags >= 0x2000) {
    const bool rgba = CSS3Features(c) & kCSS3Rgba;
    t += "background: ";
    if (colorFlags & 0x8000) t += rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;";
    else if (colorFlags & 0x4000) t += rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;";
    else t += rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;";
  }
  if (c->forceFontColor || f.color != d.color) {
    t += "color: ";
    const BYTE* v = colorRecord ? colorRecord->bytes + 2 : nullptr;
    // `v` starts at the flags word, so v[2] to v[4] are the red, green and blue bytes after it. An
    // all-zero colour is believed only when the font's colour index is 0 too; with index 2 and
    // 0,0,0 stored, the index is used.
    if (v && (colorFlags & 0x0001) && (f.color == 0 || v[2] || v[3] || v[4])) {
      std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", v[2], v[3], v[4]);
    } else if (ColorIndexToText(f.color, text, sizeof text, kColorTextHex) != NOERROR) {
      std::strcpy(text, "#000000");
    }
    t += text;
    t += "; ";
  }
  if (f.attributes != d.attributes) {
    const bool u = f.attributes & kFontUnderline, s = f.attributes & kFontStrike;
    if (u && s) t += "text-decoration: underline line-through; ";
    else if (u) t += "text-decoration: underline; ";
    else if (s) t += "text-decoration: line-through; ";
  }
  if ((c->forceFontFace || f.face != d.face) && !HasFlag(c, rflag::kSuppressFace)) {
    const std::string name = RunFaceName(c, f.face, true);
    if (!name.empty()) t += "font-family: " + name + "; ";
  }
  if (run->signature == SIG_CD_BIDI_TEXT || c->rtlParagraph) {
    t += DirectionStyle(c, true);
    *attributes += DirectionAttribute(c, true);
    // Remembered beyond this item: a later left-to-right item must then state its direction
    // explicitly, which the branch below does.
    c->directionWritten = 1;
  } else if (c->directionWritten) {
    t += DirectionStyle(c, false);
    *attributes += DirectionAttribute(c, false);
  }
  return t;
}

// Opens a list level: "<ul" or "<ol" with its type, class and indent.
void OpenLevel(RenderContext* c, WORD id, RecordNode* s, bool numbered) {
  // Writes the start tag at the current node and then records the level, with `s` as its
  // definition. `id` is the mapped paragraph id that selects the rule text and the pabid class,
  // whereas `s` supplies the margins and kind that later paragraphs are compared with.
  const RecordNode* ref = c->currentNode;
  BeginBlock(c);
  EnsureFlowContent(c);
  const std::string rule = ParagraphRuleText(c, id);
  const bool brisalXPage = HasFlag(c, rflag::kBrisalMode) && HasFlag(c, rflag::kXPage);
  std::string tag = numbered ? "<ol" : "<ul";
  tag += TypeAttribute(c, rule, !numbered, false);
  if (HasFlag(c, rflag::kStandardFontTags) || (!numbered && brisalXPage)) {
    tag += ">";
  } else if (HasFlag(c, rflag::kMoveStylesInline)) {
    if (numbered && brisalXPage) tag += " class=\"vuzode-par-list\" ";
    tag += std::string(" style=\"") + c->braceOpen;
    WriteListIndentCSS(c, ref, &tag, rule.c_str());
    tag += LineHeightText(c, ref, true) + rule + c->braceClose + "\">";
  } else {
    tag += " class=\"pabid" + std::to_string(id) + "\" style=\"";
    const size_t before = tag.size();
    // When no indent can be worked out, a fixed one is written together with the rule text; inside
    // a table or layer the margin is reset as well.
    if (WriteListIndentCSS(c, ref, &tag, rule.c_str()) != NOERROR) {
      const bool inside = c->tableDepth > 0 || c->layerDepth > 0;
      tag += (inside ? "margin-left: 0.0in; padding-left: 0.25in; " : "padding-left: 0.25in; ") + rule;
    }
    tag += LineHeightText(c, ref, true);
    // Nothing was added after the opening quote, so the 8 characters of the empty style
    // attribute's start, its leading space included, are cut off again.
    if (tag.size() == before) tag.resize(before - 8), tag += ">";
    else tag += "\">";
  }
  OutWrite(c, tag);
  c->listStack[c->listDepth] = s;
  if (c->listDepth < kMaxListDepth) ++c->listDepth;
  PushOpenTag(c, 0, numbered ? "</ol>" : "</ul>");
}

}  // namespace

// Forgets the innermost level without writing anything; the caller closes the list's end tag
// first. With no level open it does nothing.
void PopListLevel(RenderContext* c) {
  if (c->listDepth == 0) return;
  --c->listDepth;
  c->listStack[c->listDepth] = nullptr;
}

// Closes the innermost lists until `depth` levels remain, choosing the end tag by which kind of
// list is open innermost. It stops early when nothing could be closed, so that the level count
// still matches the tags.
void CloseListsDownTo(RenderContext* c, WORD depth) {
  while (c->listDepth > depth) {
    const bool ordered = IsTagOpenAboveAny(c, 0, "</ol>", "</ul>", nullptr, nullptr);
    if (!CloseDownTo(c, ordered ? "</ol>" : "</ul>", true)) break;
    PopListLevel(c);
  }
}

// Ends the lists opened inside the current cell, bulleted ones first. A list that lies below the
// cell's own end tag on the stack, such as one the table stands in, stays open.
void CloseListsAtCellEnd(RenderContext* c) {
  while (c->listDepth > 0 && IsTagOpenAboveAny(c, 0, "</ul>", "</td>", nullptr, nullptr)) {
    if (!CloseDownTo(c, "</ul>", true)) break;
    PopListLevel(c);
  }
  while (c->listDepth > 0 && IsTagOpenAboveAny(c, 0, "</ol>", "</td>", nullptr, nullptr)) {
    if (!CloseDownTo(c, "</ol>", true)) break;
    PopListLevel(c);
  }
}

// Returns true when the paragraph reference is to be handled as usual. False means it was skipped:
// currentNode then points at the empty run after it, `advanced` is set, and the open lists are
// untouched.
bool CloseListsAtNewParagraph(RenderContext* c, WORD id, bool* advanced) {
  RecordNode* ref = c->currentNode;
  *advanced = false;
  // A table inside an open item belongs to that item, so nothing closes. TableOrGraphicFollows has
  // to come before the look at ref->next, because it is false when there is no next record.
  if (IsTagOpen(c, 0, "</li>", true) && TableOrGraphicFollows(ref) &&
      ref->next->signature != SIG_CD_GRAPHIC && c->currentDef && PabView(c->currentDef).IsList())
    return true;
  const bool ol = IsTagOpen(c, 0, "</ol>", false) && IsTagOpenAboveAny(c, 0, "</ol>", "</ul>", nullptr, nullptr);
  const bool ul = !ol && IsTagOpen(c, 0, "</ul>", false) &&
                  IsTagOpenAboveAny(c, 0, "</ul>", "</ol>", nullptr, nullptr);
  if (!ol && !ul) return true;
  // An empty paragraph straight after a table's end would otherwise break up the list around the
  // table.
  if (AfterTableEnd(ref) && IsEmptyRunThenParagraph(ref)) {
    c->currentNode = ref->next;
    *advanced = true;
    return false;
  }
  RecordNode* s = FindListDefinition(c, id);
  if (ol) {
    // Without a list definition the paragraph is no list item, so the innermost numbered list ends
    // here; the remaining levels go further down if the paragraph id has changed.
    if (!s) {
      if (CloseDownTo(c, "</ol>", true) && c->listDepth > 0) PopListLevel(c);
    } else if (IsEmptyRunThenParagraph(ref)) {
      c->currentNode = ref->next;
      *advanced = true;
      return false;
    }
    if (c->lastParagraphId != id) {
      RecordNode* top = TopLevel(c);
      // Same indent, so the list goes on and only its last item ends. A list paragraph at another
      // margin closes nothing here; OpenListItem sorts out the levels.
      if (c->listDepth > 0 && s && top && PabView(s).FirstLineMargin() == PabView(top).FirstLineMargin() &&
          PabView(s).IsList() && PabView(top).IsList())
        CloseDownTo(c, "</li>", true);
      else if (!s)
        CloseLists(c, nullptr);
    }
  } else if (c->lastParagraphId != id) {
    CloseLists(c, s);
  }
  return true;
}

// Writes the start of an item for the current paragraph, first bringing the open levels into line
// with `s`. `keep` means that the item joins a list already open; if it ends up false, or no level
// is open, OpenLevel starts a new list.
void OpenListItem(RenderContext* c, WORD id, RecordNode* s, bool numbered) {
  const RecordNode* ref = c->currentNode;
  const PabView sv(s);
  bool keep = false;
  RecordNode* top = TopLevel(c);
  // The same paragraph style as the innermost list: its previous item ends and the list continues.
  // With a table or picture next the item stays open to receive it.
  if (c->listDepth > 0 && top && MapParagraphID(c, PabView(top).Id()) == id) {
    if (!TableOrGraphicFollows(ref)) CloseDownTo(c, "</li>", true);
    keep = true;
  } else {
    if (c->listDepth > 0 && top) {
      const PabView tv(top);
      keep = sv.FirstLineMargin() < tv.FirstLineMargin() ||
             (sv.FirstLineMargin() == tv.FirstLineMargin() && SameKind(sv, tv, numbered));
      if (tv.FirstLineMargin() == sv.FirstLineMargin() && SameKind(sv, tv, numbered)) {
        CloseDownTo(c, "</li>", true);
      } else {
        int found = -1;
        // Looks outward for the nearest level that has this style or is indented no more than the
        // item. For a deeper item this is the innermost level itself, so nothing closes and the
        // new list nests in it.
        for (int i = c->listDepth - 1; i >= 0; --i) {
          const PabView lv(c->listStack[i]);
          if (MapParagraphID(c, lv.Id()) == id || lv.FirstLineMargin() <= sv.FirstLineMargin()) {
            found = i;
            break;
          }
        }
        if (found < 0) {
          // Less indented than every open list: the item belongs to none of them. They end
          // here (not across a cell, nor out of a section or box opened inside one of their
          // items) and the item opens a list of its own, never an item inside an item.
          while (c->listDepth > 0 && OpenAboveDivision(c, TopLevel(c)) && CloseLevel(c, TopLevel(c))) {
          }
          keep = false;
        } else {
          while (c->listDepth - 1 > found) {
            if (!CloseLevel(c, TopLevel(c))) break;
          }
          const PabView lv(c->listStack[found]);
          // Decides whether the level found may go on. With margins 100 and 300 open, a numbered
          // item at 100 closes 300 and joins the list at 100 if that is numbered. An item of
          // another style at 200 also closes 300, but fits neither margin, so the list at 100 ends
          // too and a new one opens.
          const bool stays = MapParagraphID(c, lv.Id()) == id ||
                             (lv.FirstLineMargin() == sv.FirstLineMargin() && lv.IsNumbered() &&
                              sv.IsNumbered()) ||
                             !keep;
          // The level found is closed only if it is now innermost; when a deeper one could not be
          // closed, both remain.
          if (!stays && c->listDepth - 1 == found) {
            keep = false;
            CloseLevel(c, TopLevel(c));
          }
        }
      }
    }
    if (c->listDepth == 0 || !keep) OpenLevel(c, id, s, numbered);
  }
  // The item.
  if (TableOrGraphicFollows(ref)) {
    // The table or picture goes into the open item, or into an item of its own.
    if (!IsTagOpen(c, 0, "</li>", true)) {
      EnsureFlowContent(c);
      // Asked again after EnsureFlowContent, so that an item open by then is used and none is
      // nested in it.
      if (!IsTagOpen(c, 0, "</li>", true)) {
        OutWrite(c, "<li style=\"list-style-type: none;\">");
        PushOpenTag(c, 0, "</li>");
      }
    }
    return;
  }
  BeginBlock(c);
  std::string tag = "<li";
  // An empty bulleted paragraph keeps its line but shows no bullet.
  if (sv.IsBulleted() && IsEmptyParagraph(ref)) {
    tag += " style=\"list-style-type: none;\"";
  } else if (c->listDepth > 0 && TopLevel(c) &&
             sv.FirstLineMargin() == PabView(TopLevel(c)).FirstLineMargin() && sv.IsList() &&
             PabView(TopLevel(c)).IsList()) {
    const std::string rule = ParagraphRuleText(c, id);
    tag += TypeAttribute(c, rule, !numbered, true);
    if (!(HasFlag(c, rflag::kBrisalMode) && HasFlag(c, rflag::kXPage) && c->mimeMode) &&
        !HasFlag(c, rflag::kStandardFontTags)) {
      std::string style = c->braceOpen;
      const size_t at = rule.find("list-style-type: ");
      // Takes the rule from its list style to its end, so declarations standing before the list
      // style are not repeated on the item.
      if (at != std::string::npos) style += rule.substr(at);
      // For line spacing, 2 means double and any other nonzero value one and a half. The space
      // before and after works alike with 1em and 0.5em; zero is written out only when paragraphs
      // use p tags.
      if (sv.LineSpacing() == 2) style += "line-height: 200%; ";
      else if (sv.LineSpacing()) style += "line-height: 150%; ";
      if (sv.SpaceBefore() == 2) style += "margin-top: 1em; ";
      else if (sv.SpaceBefore()) style += "margin-top: 0.5em; ";
      else if (HasFlag(c, rflag::kUsePTags)) style += "margin-top: 0em; ";
      if (sv.SpaceAfter() == 2) style += "margin-bottom: 1em; ";
      else if (sv.SpaceAfter()) style += "margin-bottom: 0.5em; ";
      else if (HasFlag(c, rflag::kUsePTags)) style += "margin-bottom: 0em; ";
      std::string attributes;
      style += ItemFont(c, ref, &attributes);
      tag += attributes;
      // A style that holds nothing beyond the opening brace text is left out.
      if (style != c->braceOpen) tag += " style=\"" + style + c->braceClose + "\"";
    }
  }
  OutWrite(c, tag + ">");
  // The item stays open for the paragraph's content; a later paragraph or the closing of its list
  // ends it.
  PushOpenTag(c, 0, "</li>");
}
