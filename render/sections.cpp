// Section title bars (0xFFAC): the opening markup of a collapsible section. The content that
// follows is rendered by the main loop into the section's content division. The section's
// divisions (outer and content) are pushed on the open-element stack with the section depth
// as their value: paragraphs inside the section never close them, and the section's own end
// record (the hotspot end that matches its begin) closes them, with everything still open
// inside them, so that the text after the section stands after it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/fonts.h"
#include "render/output.h"
#include "render/page.h"
#include "render/paramap.h"
#include "render/render.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/colour.h"

namespace {

// Bits of the flag dword at offset 4 of the bar record. Bits 28 to 30 of the same dword hold the
// border style and are read apart in RenderSectionBar. kBarColorFollows also moves the title text:
// two more bytes stand before it.
constexpr DWORD kBarExpanded = 0x2, kBarExpandWhenRead = 0x10, kBarCollapseWhenRead = 0x100,
                kBarFormulaTitle = 0x2000, kBarHideTitleExpanded = 0x4000,
                kBarColorFollows = 1u << 26;

// Results longer than 1023 characters are cut off without notice. Titles can be longer, so the
// callers join them with + instead of passing them through here. The attribute lets the compiler
// check the arguments against literal formats.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// True by the flag or by the option. In this mode the headers carry the section number in a class
// name, expandCollapseSection_N, in place of an onclick attribute.
bool Pseudo(const RenderContext* c) {
  char v[32] = "";
  return HasFlag(c, rflag::kPseudoJavaScript) ||
         (OptionValue(c, "UseJavaScript=", v, sizeof v) && strcasecmp(v, "Pseudo") == 0);
}

// An absent option and an empty one both give "", so callers test only for empty.
std::string OptionText(const RenderContext* c, const char* key) {
  char v[1024] = "";
  if (!OptionValue(c, key, v, sizeof v)) return {};
  return v;
}

// Colour text: "#%02x%02x%02x" from an RGB colour record after the bar, else the font's
// palette colour, else dark green. Values are built from numbers, so they stay in context.
std::string TitleColor(const RecordNode* bar, BYTE fontColor, bool* rgbRecord, BYTE rgb[3]) {
  *rgbRecord = false;
  // Only the record directly after the bar counts, and only with bit 0 of the word at offset 2
  // set. The length test covers the three colour bytes at offsets 4 to 6; the bytes 0x12, 0xAB,
  // 0x00 give "#12ab00". The caller also gets them singly, for the header's class name.
  const RecordNode* n = bar->next;
  if (n && n->signature == SIG_CD_COLOR && n->length >= 7 && (ReadWordLE(n->bytes, 2) & 1)) {
    *rgbRecord = true;
    rgb[0] = n->bytes[4];
    rgb[1] = n->bytes[5];
    rgb[2] = n->bytes[6];
    return Format("#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  }
  char text[kColorTextSize];
  // A palette answer is taken only in its "#" form, because the text goes into CSS and bgcolor
  // values; everything else falls through to the fixed green.
  if (ColorIndexToText(fontColor, text, sizeof text, kColorTextHex) == NOERROR && text[0] == '#')
    return text;
  return "#006400";
}

// A newer border style in a record 98 directly after the bar or one record later.
int NewerBorderStyle(const RecordNode* bar, int style) {
  // The bar's own style can only be 0 to 6; this record raises it to 7 to 10. Bit 2 of the dword
  // at offset 10 means 10 whatever the lower bits say, otherwise the low two bits choose: 0 gives
  // 7, 1 gives 8, 2 gives 9 and 3 gives 10.
  const RecordNode* n = bar->next;
  for (int i = 0; i < 2 && n; ++i, n = n->next) {
    if (n->signature == 98 && n->length >= 14 && ReadWordLE(n->bytes, 4) == 128) {
      const DWORD v = ReadDwordLE(n->bytes, 10);
      if (v & 0x4) return 10;
      static const int kStyles[] = {7, 8, 9, 10, 10, 10, 10, 10};
      return kStyles[v & 7];
    }
  }
  return style;
}

// The title's span (opened by the font markup) is closed when it is the nearest of the inline
// and cell elements on the stack.
void CloseTitleSpan(RenderContext* c) {
  if (IsTagOpenAboveAny(c, 0, "</span>", "</td>", "</th>", "</div>") &&
      IsTagOpenAboveAny(c, 0, "</span>", "</p>", "</a>", nullptr))
    CloseDownTo(c, "</span>");
}

// Indexed by style 0 to 6. Each entry takes exactly one argument, the colour, and ends with the
// ">" of the header's start tag. A caller that skips the table has to write that ">" itself.
const char* kHeaderStyle[] = {
    " style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">",
    " style=\"border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
    " style=\"border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
    " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;\">",
    " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
    " style=\"border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
    " style=\"background-color:%s;\">"};

// Gives bare declarations without quotes, since the caller places them inside a double-quoted
// style attribute. Suppressed lines change style 1 only. Style 7 leaves its 50 pixel margin on the
// side where the text ends: right for left-to-right text, left for right-to-left. The default
// branch serves style 10.
std::string ContentStyle(int style, const std::string& color, bool suppressLines, bool rtl) {
  const char* cs = color.c_str();
  switch (style) {
    case 0: return Format("border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px 0;margin-bottom:8px;", cs);
    case 1:
      if (suppressLines) return "border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;";
      return Format("border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;", cs);
    case 2: return Format("border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;", cs);
    case 3: return Format("border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;margin-bottom:8px;", cs);
    case 4: return Format("border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;", cs);
    case 5: return Format("border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;", cs);
    case 6: return Format("border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; border-width:1px 0 1px 0;", cs);
    case 7: return Format("border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px 0px;border-width:0px 0px 1px 0px;", cs, rtl ? 0 : 50, rtl ? 50 : 0);
    case 8: case 9: return Format("border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px 0;margin-bottom:8px;", cs);
    default: return Format("border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; border-width:0px 0 1px 0;", cs);
  }
}

// Whether markup between two tags shows anything (white space alone does not).
bool ShowsText(std::string_view between) {
  return between.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Replaces the paragraph just opened by the section's outer div, or writes the div. A
// paragraph that already shows something before the section (text or a button in front of
// the section's begin) keeps it: the paragraph ends there and the section's div follows it.
void OuterDiv(RenderContext* c, int style, int n) {
  // Two outcomes: the paragraph's division is turned into the section's by rewriting its start
  // tag, or a new division is written at the end. Either way one "</div>" with the section depth
  // as its value is on the stack afterwards, which is what CloseSectionDivisions looks for.
  const char* align = GetParagraphAlignAttribute(c, c->currentPabId, false);
  const std::string div = Format("<div class='RTSection%u' id='sctn%d'%s>", style, n, align);
  const bool pTags = HasFlag(c, rflag::kUsePTags);
  if (pTags) CloseDownTo(c, "</p>");
  // The start tag of the paragraph opened last, when nothing but empty spans follows it.
  const std::string_view text = OutText(c);
  // The backward search stops at the start of this pass, so earlier text is not rewritten.
  const size_t floor = c->passStart;
  size_t at = text.size();
  const char* wanted = pTags ? "<p " : "<div";
  const char* closing = pTags ? "</p>" : "</div>";
  bool shown = false;
  // Walks back one tag at a time. With "<div><span>" at the end, the first round skips the span by
  // moving `at` to its "<", and the second finds the division. For style 2 and section 1 the text
  // then becomes "<div class='RTSection2' id='sctn1'>", the empty span being cut away with the
  // rest.
  while (at > floor) {
    const size_t lt = text.rfind('<', at - 1);
    if (lt == std::string_view::npos || lt < floor) break;
    const size_t end = text.find('>', lt);
    // Visible text after this tag means the paragraph has content of its own, so it must not be
    // taken over.
    if (end != std::string_view::npos && end < at && ShowsText(text.substr(end + 1, at - end - 1))) {
      shown = true;
      break;
    }
    const std::string_view tag = text.substr(lt);
    if (tag.compare(0, 5, "<span") == 0 || tag.compare(0, 6, "</span") == 0 ||
        tag.compare(0, 3, "</p") == 0) {
      at = lt;
      continue;
    }
    if (tag.compare(0, std::strlen(wanted), wanted) == 0 && IsTagOpen(c, 0, closing, true)) {
      if (pTags) {
        CloseOptions o;
        // The start tag is cut from the output just below, so the matching end tag has to leave
        // the stack unwritten; writing it would leave an end tag without a start.
        o.write = false;
        CloseOpenTags(c, 0, "</p>", o);
        OutTruncate(c, lt);
        break;
      }
      const size_t gt = text.find('>', lt);
      if (gt == std::string_view::npos) break;
      // A division that already has a class is left alone, because a second class attribute on one
      // tag would be ignored by browsers.
      if (text.substr(lt, gt - lt).find("class=") != std::string_view::npos) break;
      // Cuts at the ">" itself, so the attributes already in the tag stay and the new ones are
      // appended behind them.
      OutTruncate(c, gt);
      OutWrite(c, Format(" class='RTSection%u' id='sctn%d'%s>", style, n, align));
      // The paragraph's division is the section's outer division now: it closes with the
      // section.
      CloseOptions o;
      o.write = false;
      CloseOpenTags(c, 0, "</div>", o);
      PushOpenTagValue(c, 0, "</div>", c->sectionDepth);
      return;
    }
    break;
  }
  BeginBlock(c);
  // The paragraph's own division (no section's) ends with what it shows.
  if (shown && !pTags && std::strcmp(TopOpenTag(c, 0), "</div>") == 0 && NearestOpenTagValue(c, 0, "</div>") == 0)
    CloseOpenTags(c, 0, nullptr, CloseOptions());
  EnsureFlowContent(c);
  OutWrite(c, div);
  PushOpenTagValue(c, 0, "</div>", c->sectionDepth);
}

// Works in a fixed order: title, colour and final style first, then the outer division, the header
// with the title, and last the content division. The header is closed again before returning; the
// outer and content divisions stay open for the main loop's output. The ids derive from n: for
// section 3 they are sctn3, sctn3h for the header and sctn3c for the content.
void NotesLikeBar(RenderContext* c, const RecordNode* bar, DWORD flags, int style, bool expanded,
                  const std::string& rawTitle, int n) {
  if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
  const bool css = HasFlag(c, rflag::kSectionsInCSS);
  const bool pseudo = Pseudo(c);
  const bool rtl = c->rtlParagraph;
  std::string title;
  // Without the CSS mode the section counts as expanded and no script can bring the title back, so
  // a space takes its place. In CSS mode the real title is kept and writeTitle hides it by its
  // display property.
  if (!css && expanded && (flags & kBarHideTitleExpanded)) {
    title = c->nbsp ? c->nbsp : "&nbsp;";
  } else if (!rawTitle.empty()) {
    HTMLTextOptions o;
    o.isFormula = flags & kBarFormulaTitle;
    AppendHTMLText(c, rawTitle.data(), rawTitle.size(), &title, o);
  }
  // The dword is used twice: split into the four bytes of the font id, and whole, in decimal, as
  // part of the header's class name. RenderSectionBar has checked that the record reaches offset
  // 12.
  const DWORD fontWord = ReadDwordLE(bar->bytes, 8);
  const FontId font{static_cast<BYTE>(fontWord), static_cast<BYTE>(fontWord >> 8),
                    static_cast<BYTE>(fontWord >> 16), static_cast<BYTE>(fontWord >> 24)};
  bool rgbRecord = false;
  BYTE rgb[3] = {0, 0, 0};
  const std::string color = TitleColor(bar, font.color, &rgbRecord, rgb);
  // Must come before OuterDiv, which writes the style into its class name; the header and content
  // divisions have to use the same number.
  style = NewerBorderStyle(bar, style);
  const bool suppress = HasFlag(c, rflag::kSuppressSectionLines);

  OuterDiv(c, style, n);
  std::string head = Format("<div id='sctn%dh' ", n);
  // In pseudo mode the class attribute is opened here and left open, so the sctnh name below joins
  // it as a second class: "class='expandCollapseSection_3 sctnh-...'". In the other cases the next
  // line opens the attribute.
  if (css) head += pseudo ? Format("class='expandCollapseSection_%d ", n)
                          : Format("onclick=\"expandCollapseSection(%d)\" ", n);
  if (!(css && pseudo)) head += "class='";
  head += rgbRecord ? Format("sctnh-%02x%02x%02x%lu'", rgb[0], rgb[1], rgb[2],
                             static_cast<unsigned long>(fontWord))
                    : Format("sctnh-000000%lu'", static_cast<unsigned long>(fontWord));
  const char* twistyOpen = "&#x25BC;";
  const char* twistyShut = "&#x25B6;";
  const char* twisty = expanded ? twistyOpen : twistyShut;
  const std::string nbsp = c->nbsp ? c->nbsp : "&nbsp;";
  // The arrow for styles 7 and 10, which disappears together with a title that is hidden while
  // expanded.
  const std::string twisty7 = expanded ? ((flags & kBarHideTitleExpanded) ? nbsp : twistyOpen)
                                       : std::string(twistyShut);
  // A title with the hide flag gets a span with its own id, so it can be shown and hidden
  // separately. It starts hidden only when the section is expanded and the mode is not pseudo.
  auto writeTitle = [&](const std::string& t) {
    if (flags & kBarHideTitleExpanded)
      OutWrite(c, Format("<span style=\"display:%s;\" id=\"sctnt%dc\">", (!expanded || pseudo) ? "inline" : "none", n) + t + "</span>");
    else
      OutWrite(c, t);
  };
  FontMarkupOptions fm;
  fm.rightToLeft = rtl;
  if (style <= 6) {
    if (style == 1 && suppress) head += ">";
    else head += Format(kHeaderStyle[style], color.c_str());
    OutWrite(c, head);
    // Each start tag is pushed right after it is written, so that CloseDownTo later writes the end
    // tags in the matching order.
    PushOpenTag(c, 0, "</div>");
    FontToHTML(c, font, fm);
    // Outside CSS mode the section is expanded in every case, so the fixed open arrow is enough
    // and needs no id.
    if (css)
      OutWrite(c, Format("<span style=\"color:%s;\" id=\"sctnc%dc\">%s</span>", color.c_str(), n, twisty));
    else
      OutWrite(c, Format("<span style=\"color:%s;\">&#x25BC;</span>", color.c_str()));
    writeTitle(title);
    CloseTitleSpan(c);
    CloseDownTo(c, "</div>");
    c->sectionNodes[c->sectionDepth] = const_cast<RecordNode*>(bar);
  } else if (style == 7) {
    OutWrite(c, head + ">");
    PushOpenTag(c, 0, "</div>");
    std::string t = Format("<table class='RTSection%u' cellspacing='0' cellpadding='0' style='width:95%%;border:none;padding:0;border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td", style);
    // The bar fades from its colour to white; a white bar would show no fade, so it runs to black
    // instead.
    const bool white = strcasestr(color.c_str(), "ffffff") != nullptr;
    t += Format(white ? " bgcolor='%s' style=\"background:linear-gradient(%s, %s, #000000); background-color:%s;\">"
                      : "  bgcolor='%s' style=\"background:linear-gradient(%s, %s, #ffffff); background-color:%s;\">",
                color.c_str(), rtl ? "to left" : "to right", color.c_str(), color.c_str());
    OutWrite(c, t);
    // Pushed from the outside in, so the one CloseDownTo for "</table>" below also ends the cell
    // and the row.
    PushOpenTag(c, 0, "</table>");
    PushOpenTag(c, 0, "</tr>");
    PushOpenTag(c, 0, "</td>");
    FontToHTML(c, font, fm);
    if (css) OutWrite(c, Format("<span id=\"sctnc%dc\">%s</span>", n, twisty7.c_str()));
    else OutWrite(c, twisty7);
    writeTitle(title);
    CloseTitleSpan(c);
    CloseDownTo(c, "</table>");
    CloseDownTo(c, "</div>");
  } else if (style == 8 || style == 9) {
    OutWrite(c, head + ">");
    PushOpenTag(c, 0, "</div>");
    // The font is composed into styleText here instead of being written as a span, because it goes
    // into the style attribute of the table cells.
    FontMarkupOptions compose;
    compose.composeOnly = true;
    compose.noSpan = true;
    compose.rightToLeft = rtl;
    std::string styleText;
    FontToHTML(c, font, compose, &styleText);
    // Keep the composed text inside its attribute.
    for (char& ch : styleText)
      if (ch == '\'' || ch == '"' || ch == '<' || ch == '>') ch = ' ';
    // Used by style 9 to size the slanted end of the tab. The integer division adds 1.5em for
    // every full 60 characters: the minimum of 16 gives 1.5em, and 130 gives (2 + 1) * 1.5 =
    // 4.5em.
    size_t length = (flags & kBarFormulaTitle) ? title.size() + 1 : rawTitle.size();
    if (length < 16) length = 16;
    std::string t = Format("<table class='RTSection%u'%s cellspacing='0' cellpadding='0' style=\"border:none;padding:0;border-spacing:0;width:40%%;%s\">",
                           style, rtl ? DirectionAttribute(c, true, '\'').c_str() : "",
                           rtl ? (DirectionStyle(c, true) + "text-align: right;").c_str() : "");
    t += Format("<tr><td bgcolor='%s' style='%sborder: none; background-color:%s;'>&#x25BC;", color.c_str(), styleText.c_str(), color.c_str());
    OutWrite(c, t);
    PushOpenTag(c, 0, "</table>");
    PushOpenTag(c, 0, "</tr>");
    PushOpenTag(c, 0, "</td>");
    writeTitle(title);
    CloseTitleSpan(c);
    // Closes only the cell; the row stays open so that style 9 can add its second cell, where a
    // solid bottom border against a transparent side border draws the slope.
    CloseDownTo(c, "</td>");
    if (style == 9)
      OutWrite(c, Format("<td style=\"%swidth:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;\"></td>",
                         styleText.c_str(), (static_cast<double>(length / 60) + 1) * 1.5, color.c_str(), rtl ? "left" : "right"));
    CloseDownTo(c, "</table>");
    CloseDownTo(c, "</div>");
    c->sectionNodes[c->sectionDepth] = const_cast<RecordNode*>(bar);
  } else {
    // Style 10: the title in up to three parts separated by "---".
    std::string parts[3];
    {
      // "A" fills only part 0. "A---B" fills parts 0 and 1. "A---B---C" gives A, B and C in order,
      // but the cells below show them as A, C, B, since part 2 stands in the wide middle cell.
      // With nothing before the separator, "---B" puts B into part 2.
      std::string rest = title;
      for (int i = 0; i < 2; ++i) {
        const char* at = strcasestr(rest.c_str(), "---");
        if (!at) break;
        parts[i] = rest.substr(0, at - rest.c_str());
        rest = rest.substr(at - rest.c_str() + 3);
      }
      if (parts[0].empty() && rest == title) parts[0] = rest;
      else if (parts[1].empty() && !parts[0].empty() && rest != title && parts[2].empty()) parts[1] = rest;
      else parts[2] = rest;
    }
    const std::string relative = OptionText(c, "RelativePtSize=");
    // A value starting with P or % gives 100%, "Yes" or one starting with E gives 1em, and the
    // rest, including an absent option, 10pt. This applies to the middle cell only.
    const char* size = (!relative.empty() && (relative[0] == 'P' || relative[0] == 'p' || relative[0] == '%')) ? "100%"
                       : (!relative.empty() && (strcasecmp(relative.c_str(), "Yes") == 0 || relative[0] == 'E' || relative[0] == 'e')) ? "1em"
                                                                                                                                         : "10pt";
    OutWrite(c, head + " style=\"margin-top:2px;\">");
    PushOpenTag(c, 0, "</div>");
    OutWrite(c, "<table class='sctnht' style='width:100%; border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:middle;'><td ");
    PushOpenTag(c, 0, "</table>");
    PushOpenTag(c, 0, "</tr>");
    OutWrite(c, Format("style='width:16px;padding:0.0000in 0.0403in; border-color:%s;border-style:solid none solid solid; border-width:1px 0 1px 1px;'>", color.c_str()));
    PushOpenTag(c, 0, "</td>");
    FontToHTML(c, font, fm);
    if (css) OutWrite(c, Format("<span style=\"color:%s;\" id=\"sctnc%dc\">%s</span>", color.c_str(), n, twisty7.c_str()));
    else OutWrite(c, Format("<span style=\"color:%s;\">%s</span>", color.c_str(), twisty7.c_str()));
    CloseTitleSpan(c);
    CloseDownTo(c, "</td>");
    OutWrite(c, Format("<td width='22%%' style='padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid solid none; border-width:1px 1px 1px 0;'>", color.c_str()));
    PushOpenTag(c, 0, "</td>");
    // The font markup is written again because the span of the first cell was closed with that
    // cell.
    FontToHTML(c, font, fm);
    writeTitle(parts[0]);
    CloseTitleSpan(c);
    CloseDownTo(c, "</td>");
    // This cell and the next are written with their own end tags and are not pushed, so
    // CloseDownTo for the table finds only the row and the table still open.
    OutWrite(c, Format("<td width='53%%' style='padding: 0.0000in 0.0403in; border: 1px solid %s; border-right: none;vertical-align:middle;' bgcolor='#e0f1ff'><span style='font-size: %s; color: rgb(66,66,130); font-family: sans-serif; '>", color.c_str(), size));
    OutWrite(c, parts[2]);
    OutWrite(c, Format("</span></td><td width='192' style='padding: 0.0000in 0.0403in; border:1px solid %s;border-left:none;vertical-align:middle;' bgcolor='#e0f1ff'><div align='right'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: sans-serif; '>", color.c_str()));
    OutWrite(c, parts[1]);
    OutWrite(c, "</span></div></td>");
    CloseDownTo(c, "</table>");
    CloseDownTo(c, "</div>");
    c->sectionNodes[c->sectionDepth] = const_cast<RecordNode*>(bar);
  }
  // The content div, closed at the section's end.
  std::string content = Format("<div class='sctnc%u' id='sctn%dc' style=\"", style, n);
  // Only the CSS mode can hide content, so without it no display property is written.
  if (css) content += Format("display:%s;", expanded ? "block" : "none");
  content += ContentStyle(style, color, suppress, rtl) + "\" >";
  OutWrite(c, content);
  PushOpenTagValue(c, 0, "</div>", c->sectionDepth);
}

// The plainer form, chosen when kKreoLinksSections is off. In CSS mode it writes two alternating
// blocks, sctnNx with the collapsed header and sctnNc with the expanded header and the content,
// exactly one of them visible at first. Without CSS it is a rule, with a heading if asked for. The
// SectionOpenTag= and SectionCloseTag= texts replace these parts and are written as they stand.
void SimpleBar(RenderContext* c, bool expanded, const std::string& rawTitle, DWORD flags, int n) {
  const bool css = HasFlag(c, rflag::kSectionsInCSS);
  const std::string openTag = OptionText(c, "SectionOpenTag=");
  const std::string closeTag = OptionText(c, "SectionCloseTag=");
  const bool includeTitleOption = strcasecmp(OptionText(c, "SectionIncludeTitle=").c_str(), "YES") == 0;
  const char* empty = c->emptyEnd ? c->emptyEnd : "";
  std::string title;
  HTMLTextOptions o;
  o.isFormula = flags & kBarFormulaTitle;
  if (!rawTitle.empty()) AppendHTMLText(c, rawTitle.data(), rawTitle.size(), &title, o);
  BeginBlock(c);
  EnsureFlowContent(c);
  auto link = [&]() {
    return Pseudo(c) ? Format("<a href=\"#\" class=\"expandCollapseSection_%d\">", n)
                     : Format("<a href=\"#\" onclick=\"expandCollapseSection(%d); return false;\">", n);
  };
  auto icon = [&](const char* option, const char* file) {
    std::string v = OptionText(c, option);
    // The path is written inside a single-quoted src attribute, so a value with quotes or markup
    // characters is dropped for the default, such as "/icons/expand.gif", or "icons/expand.gif"
    // with local symbols.
    if (v.empty() || v.find_first_of("'\"<>&") != std::string::npos)
      v = std::string(c->localSymbols ? "" : "/") + "icons/" + file;
    return v;
  };
  if (!openTag.empty()) {
    OutWrite(c, openTag);
  } else if (css) {
    // The paragraph's division ends before the section's; an enclosing section's division
    // (pushed with its depth) stays open, so a section that begins another keeps it inside.
    if (IsTagOpen(c, 0, "</div>", true) && GetOpenTagValue(c, 0, "</div>", true) == 0)
      CloseDownTo(c, "</div>");
    // The collapsed header: shown while the content is hidden.
    OutWrite(c, Format("\n<div id=\"sctn%dx\" style=\"display:%s;\">\n", n, expanded ? "none" : "block"));
    OutWrite(c, "<h3>" + link() + Format("<img src='%s' alt='expand section' border='0'%s>", icon("ExpandGraphic=", "expand.gif").c_str(), empty));
    OutWrite(c, title);
    OutWrite(c, "</a></h3></div>\n");
  } else {
    OutWrite(c, includeTitleOption ? (IsXHTML(c) ? "<hr /><h3>" : "<hr><h3>") : (IsXHTML(c) ? "<hr />" : "<hr>"));
    if (includeTitleOption) OutWrite(c, title);
  }
  if (!closeTag.empty()) {
    OutWrite(c, closeTag);
  } else if (css && openTag.empty()) {
    OutWrite(c, Format("<div id=\"sctn%dc\" style=\"display:%s;\">\n", n, expanded ? "block" : "none"));
    OutWrite(c, "<h3>" + link() + Format("<img src='%s' alt='collapse section' border='0'%s>", icon("CollapseGraphic=", "collapse.gif").c_str(), empty));
    OutWrite(c, title);
    OutWrite(c, "</a></h3>\n");
    // The only form here that leaves a division on the stack. After the others
    // CloseSectionDivisions finds none of this section's to close.
    PushOpenTagValue(c, 0, "</div>", c->sectionDepth);
  } else if (!css && includeTitleOption && openTag.empty()) {
    // Ends the heading begun above with the rule; a title without SectionIncludeTitle= opened
    // none.
    OutWrite(c, "</h3>");
  }
}

}  // namespace

namespace {

// The hotspot end record that closes the hotspot begun at `begin` (the hotspots begun inside
// it closed first), or null when the chain ends without one.
RecordNode* SectionEndRecord(RecordNode* begin) {
  int depth = 0;
  for (RecordNode* n = begin ? begin->next : nullptr; n; n = n->next) {
    // The depth counts hotspots begun after `begin`. For begin, end, end the inner begin makes it
    // 1, the first end finds 1 and lowers it to 0, and the second finds 0 and is the answer. The
    // decrement runs only for end records.
    if (n->signature == SIG_CD_V4HOTSPOTBEGIN) ++depth;
    else if (n->signature == SIG_CD_V4HOTSPOTEND && depth-- == 0) return n;
  }
  return nullptr;
}

}  // namespace

bool EnterSection(RenderContext* c, RecordNode* begin) {
  // The deepest usable index is kSectionDepths - 1. Index 0 stands for being outside any section,
  // so the per-depth arrays are filled from 1.
  if (c->sectionDepth >= kSectionDepths - 1) return false;
  ++c->sectionDepth;
  c->sectionNodes[c->sectionDepth] = nullptr;
  // Found once on entry, so that IsSectionEnd only has to compare pointers later.
  c->sectionEnds[c->sectionDepth] = SectionEndRecord(begin);
  // Remembers how many lists were open before the section, so that closing it ends only the lists
  // begun inside.
  c->sectionListDepths[c->sectionDepth] = c->listDepth;
  return true;
}

bool IsSectionEnd(const RenderContext* c, const RecordNode* end) {
  // A section whose end was not found has null here, and the test of `end` keeps a null record
  // from matching it.
  return c->sectionDepth && end && end == c->sectionEnds[c->sectionDepth];
}

void CloseSectionDivisions(RenderContext* c) {
  if (!c->sectionDepth) return;
  // The lists the section's content opened close with it: what follows the section opens its
  // own, and a list open around the section goes on.
  CloseListsDownTo(c, c->sectionListDepths[c->sectionDepth]);
  CloseOptions o;
  o.onlyIfOpen = true;
  o.notAcrossTable = true;
  // Restricts the loop to divisions pushed with this depth, so those of enclosing sections and of
  // paragraphs are not matched. The loop is needed because a section can have two, the outer and
  // the content division.
  o.value = c->sectionDepth;
  bool closed = false;
  while (CloseOpenTags(c, 0, "</div>", o)) closed = true;
  if (closed) {
    // Stored plus one, so a close at the very start of the buffer still differs from zero. The
    // flush count goes with it because a buffer position loses its meaning once the buffer has
    // been emptied.
    c->sectionClosedAt = c->outUsed + 1;
    c->sectionClosedFlush = c->flushCount;
  }
}

void LeaveSection(RenderContext* c) {
  if (!c->sectionDepth) return;
  // Has to run before the depth is lowered: it finds the divisions and the list depth by the
  // current depth.
  CloseSectionDivisions(c);
  c->sectionNodes[c->sectionDepth] = nullptr;
  c->sectionEnds[c->sectionDepth] = nullptr;
  --c->sectionDepth;
}

// Reads the bar, picks one of the two forms and moves on to the next record. The number n comes
// from a running counter, not from the nesting depth, so ids stay distinct for sections side by
// side. A record shorter than 12 bytes writes nothing but is still counted and passed over.
void RenderSectionBar(RenderContext* c) {
  const RecordNode* bar = c->currentNode;
  const int n = c->sectionCounter + 1;
  c->hasSections = 1;
  if (bar->length >= 12) {
    const DWORD flags = ReadDwordLE(bar->bytes, 4);
    // The three bits can hold 7, which the bar itself does not use; it is lowered to 6, the last
    // entry of kHeaderStyle. Flags of 0x20000000 give style 2.
    const int style = static_cast<int>((flags >> 28) & 7) > 6 ? 6 : static_cast<int>((flags >> 28) & 7);
    bool expanded;
    // Without the CSS mode nothing could open a collapsed section, so it is shown expanded.
    // Otherwise the collapse bit wins over both expand bits, and with none of the three set the
    // section starts collapsed.
    if (HasFlag(c, rflag::kExpandAll) || !HasFlag(c, rflag::kSectionsInCSS)) expanded = true;
    else if (flags & kBarCollapseWhenRead) expanded = false;
    else expanded = (flags & (kBarExpanded | kBarExpandWhenRead)) != 0;
    size_t start = (flags & kBarColorFollows) ? 14 : 12;
    std::string title;
    if (bar->length > start) {
      size_t len = bar->length - start;
      const char* p = reinterpret_cast<const char*>(bar->bytes + start);
      // A plain title ends at its first zero byte or at the record's end, whichever comes first. A
      // formula is taken at full length, as zero bytes may be part of it.
      if (!(flags & kBarFormulaTitle)) len = strnlen(p, len);
      title.assign(p, len);
    }
    if (HasFlag(c, rflag::kKreoLinksSections)) NotesLikeBar(c, bar, flags, style, expanded, title, n);
    else SimpleBar(c, expanded, title, flags, n);
  }
  ++c->sectionCounter;
  c->currentNode = c->currentNode->next;
}
