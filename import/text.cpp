#include "import/text.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "html/nodes.h"
#include "import/context.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/units.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/numbers.h"

using html::html_node;

namespace {



bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the text written last in the paragraph at the insertion point ends with a blank:
// white space on both sides of an element that shows nothing (an empty span) is one blank, as
// a browser shows it. Looks back over records that neither show nor bound (an empty run, a
// colour, a link's start) to the last text; a picture, a control or the paragraph's start
// answer no.
//
// The last character of that text: its byte when it is a one-byte one, 0x100 for any other, -1
// when no text comes before in the paragraph.
int LastCharacterBefore(const ImportContext* im) {
  // Without an explicit insertion record the walk starts at the tail, which is where the next
  // record would go.
  for (const RecordNode* n = im->insert_after ? im->insert_after : im->record_tail; n; n = n->previous) {
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) {
      // The first 8 bytes are the header, so a record no longer than that holds no characters and
      // the search goes on to the record before it.
      if (n->length <= 8) continue;
      const BYTE* text = n->bytes + 8;
      const size_t size = n->length - 8;
      // The last whole character (a blank byte may be the end of a multi-byte one).
      size_t at = 0, last = 0;
      // LMBCS characters vary in length and can't be recognised backwards from the last byte, so
      // the text is measured from its start. For a one-byte character followed by a two-byte one,
      // `last` ends at 1 and `at` at 3; the difference of 2 answers 0x100.
      while (at < size) {
        const size_t k = LmbcsCharBytes(text + at, size - at);
        if (k == 0) return 0x100;
        last = at;
        at += k;
      }
      return at - last == 1 ? text[last] : 0x100;
    }
    // Reached only for records that aren't text: one that shows or bounds something ends the
    // search, so blanks are not collapsed across a picture or a paragraph start.
    if (RecordAround(n, false) != Around::kNeither) return -1;
  }
  return -1;
}

// Only a space counts here, not a tab or the zero byte of a preformatted line end.
bool TextBeforeEndsWithBlank(const ImportContext* im) { return LastCharacterBefore(im) == ' '; }

// Whether the insertion point follows a picture's stand-in words, with nothing shown between
// (the end of the link they stood in may be).
bool FollowsStandIn(const ImportContext* im) {
  // The mark is compared with the records on the way back: meeting it first means nothing visible
  // was written since, while text or a bounding record met first answers no.
  if (!im->stand_in_end) return false;
  for (const RecordNode* n = im->insert_after ? im->insert_after : im->record_tail; n; n = n->previous) {
    if (n == im->stand_in_end) return true;
    if ((n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length > 8) return false;
    if (RecordAround(n, false) != Around::kNeither) return false;
  }
  return false;
}

// An `a` element that links somewhere: a named anchor's text is no link text.
bool IsLinkElement(const html_node* n) { return IsElementNamed(n, "a") && GetAttribute(n, "href"); }

// Answers 1 to 6 for h1 to h6 in either case and 0 for anything else, including a null node. The
// length test keeps names such as "hr" and longer ones beginning with h out, and callers index
// arrays with level - 1.
int HeadingLevel(const html_node* n) {
  if (!n || !n->element || std::strlen(n->element) != 2) return 0;
  if ((n->element[0] != 'h' && n->element[0] != 'H') || n->element[1] < '1' || n->element[1] > '6')
    return 0;
  return n->element[1] - '0';
}

// The extended colour of the text: flags and RGB; written when `present`.
struct Colour {
  // Kept apart from `value` because a highlight without a text colour is present with value 0.
  bool present = false;
  WORD flags = 0;
  DWORD value = 0;
};

// Parses a colour text; true with index, flags and value when ParseColor accepts it.
bool ReadColour(const char* text, WORD* index, WORD* flags, DWORD* value) {
  *index = 0;
  *flags = 0;
  *value = 0;
  if (!text || !*text) return false;
  if (ParseColor(text, index, value, flags) != NOERROR) return false;
  if (*flags & kColorFlagNone) return false;  // "transparent": no colour
  // Black has value 0 and gets no RGB flag, so callers fall back on the palette index for it.
  if (*value) *flags |= kColorFlagRgb;
  return true;
}

// Compares the whole value, ignoring case but not spacing: "rgb(255, 255, 194)" matches and the
// same colour with other spacing or alpha does not. Several plain names share a highlight, for
// example "green" gives the yellow one. 0 means the background is no highlight.
WORD HighlightOf(const char* v) {
  static const char* const kYellow[] = {"#ffffc2", "rgb(255,255,194)", "rgba(255,255,194,0.7)",
                                        "rgb(255, 255, 194)", "yellow", "green"};
  static const char* const kPink[] = {"#ffe0e6", "rgb(255,224,230)", "rgba(255,224,230,0.7)",
                                      "rgb(255, 224, 230)", "pink", "red"};
  static const char* const kBlue[] = {"#e0ffff", "rgb(224,255,255)", "rgba(224,255,255,0.7)",
                                      "rgb(224, 255, 255)", "blue", "aqua"};
  for (const char* y : kYellow)
    if (strcasecmp(v, y) == 0) return kColorFlagHighlightYellow;
  for (const char* p : kPink)
    if (strcasecmp(v, p) == 0) return kColorFlagHighlightPink;
  for (const char* b : kBlue)
    if (strcasecmp(v, b) == 0) return kColorFlagHighlightBlue;
  return 0;
}

// Blanks out the first whole word `word` of `text`; true when it was there.
bool TakeWord(std::string& text, const char* word) {
  // The word is overwritten with blanks rather than removed, so the text keeps its length. It must
  // start after a blank or at the start, and end at a blank, a comma or the end; "bold" is
  // therefore not found inside "bolder" or "semibold".
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, word, n) != 0) continue;
    const bool startOk = i == 0 || IsBlankByte(text[i - 1]);
    const bool endOk = i + n == text.size() || IsBlankByte(text[i + n]) || text[i + n] == ',';
    if (!startOk || !endOk) continue;
    for (size_t k = 0; k < n; ++k) text[i + k] = ' ';
    return true;
  }
  return false;
}

// The "font" shorthand applied to the font id.
void ApplyFontShorthand(ImportContext* im, std::string text, BYTE font[4]) {
  // Each recognised keyword is blanked out so that what is left at the end is the family name. The
  // clearing words come before the setting ones: "normal italic" ends up italic.
  if (TakeWord(text, "none")) font[1] &= static_cast<BYTE>(~(kFontUnderline | kFontStrike));
  if (TakeWord(text, "normal") || TakeWord(text, "lighter"))
    font[1] &= static_cast<BYTE>(~(kFontBold | kFontItalic));
  if (TakeWord(text, "italic")) font[1] |= kFontItalic;
  if (TakeWord(text, "bolder") || TakeWord(text, "bold")) font[1] |= kFontBold;
  // Units are tried in this order and the first one found directly after a digit or point settles
  // the size. The second letter of the unit picks the conversion below.
  for (const char* unit : {"pt", "px", "pc", "em"}) {
    size_t at = std::string::npos;
    for (size_t i = 1; i + 2 <= text.size(); ++i)
      if (strncasecmp(text.c_str() + i, unit, 2) == 0 &&
          (std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.')) {
        at = i;
        break;
      }
    if (at == std::string::npos) continue;
    size_t start = at;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
      --start;
    const double n = PageNumber(text.c_str() + start);
    double points = 0;
    // Worked values: "12px" gives floor(9.24 + 0.5) = 9 points, "1pc" gives 12, and "1.5em" on a
    // base of 10 gives 15. An em size never goes below 2.
    if (unit[1] == 't') points = std::trunc(n);
    else if (unit[1] == 'x') points = std::floor(n * 0.77 + 0.5);
    else if (unit[1] == 'c') points = std::trunc(n * 12);
    else points = std::max(2.0, std::floor(n * im->base_point_size + 0.5));
    // A size outside 1 to 255 leaves the inherited one, since the font id holds points in one
    // byte.
    if (points >= 1 && points <= 255) font[3] = ClampedInteger<BYTE>(points, 1, 255);
    size_t end = at + 2;
    if (end < text.size() && text[end] == '/')  // a line height after the size
      while (end < text.size() && !IsBlankByte(text[end])) ++end;
    // Size and line height are blanked together, so "12px/1.5 Arial" leaves only "Arial" for the
    // family step.
    for (size_t k = start; k < end; ++k) text[k] = ' ';
    break;
  }
  size_t a = 0;
  while (a < text.size() && IsBlankByte(text[a])) ++a;
  std::string family;
  // A quoted family runs to its matching quote, or to the end when the quote is never closed, so
  // it may contain commas; an unquoted one stops at the first comma. Only the first family of a
  // list is used.
  if (a < text.size() && (text[a] == '\'' || text[a] == '"')) {
    const size_t close = text.find(text[a], a + 1);
    family = text.substr(a + 1, close == std::string::npos ? std::string::npos : close - a - 1);
  } else {
    family = text.substr(a, text.find(',', a) == std::string::npos ? std::string::npos
                                                                    : text.find(',', a) - a);
  }
  while (!family.empty() && IsBlankByte(family.back())) family.pop_back();
  // With no family left, the face chosen earlier stays.
  if (!family.empty()) font[0] = FaceForFamily(im, family.c_str(), true);
}

}  // namespace

// False when no text precedes (-1) and for a zero byte, which is a preformatted line end. A
// multi-byte character (0x100) becomes 0 in the cast, which is not blank, so it counts as a word.
bool TextBeforeEndsWithWord(const ImportContext* im) {
  const int c = LastCharacterBefore(im);
  return c > 0 && !IsBlankByte(static_cast<char>(c));
}

STATUS BeginStandIn(ImportContext* im, const BYTE* header) {
  im->stand_in_end = nullptr;
  return TextBeforeEndsWithWord(im) ? AppendTextRecord(" ", 1, header, im) : NOERROR;
}

void EndStandIn(ImportContext* im) { im->stand_in_end = im->insert_after ? im->insert_after : im->record_tail; }

std::string ImportTextToLmbcs(const ImportContext* im, std::string_view text) {
  // No context or no charset id means UTF-8.
  const WORD charset = im && im->charset_id ? im->charset_id : NLS_CS_UTF8;
  if (text.empty()) return {};
  if (charset == NLS_CS_UTF8) return LmbcsFromUtf8(text);
  if (charset >= NLS_CS_LMBCS && charset <= NLS_CS_LMBCS + 2) return std::string(text);
  NLS_PINFO info = nullptr;
  // A charset that can't be loaded lets the bytes through unconverted rather than losing the text.
  if (NLS_load_charset(charset, &info) != NOERROR || !info) return std::string(text);
  DWORD need = 0;
  const auto* in = reinterpret_cast<const BYTE*>(text.data());
  // The first call has no output buffer and only fetches the size needed; the second writes into a
  // buffer of that size plus 8 spare bytes.
  NLS_translate(in, static_cast<DWORD>(text.size()), nullptr, &need, NLS_TARGETISLMBCS, info);
  std::string out(need + 8, '\0');
  DWORD got = static_cast<DWORD>(out.size());
  const STATUS st = NLS_translate(in, static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(out.data()),
                                  &got, NLS_TARGETISLMBCS, info);
  NLS_unload_charset(info);
  // Output produced before an error is kept; the raw bytes are returned only when nothing at all
  // was converted.
  if (st != NOERROR && got == 0) return std::string(text);
  out.resize(std::min<size_t>(got, out.size()));
  return out;
}

// The font id is built in four bytes: face, attribute bits, palette colour and points. The
// numbered steps run in order and later ones override earlier ones, so moving a step changes which
// source wins. `found` records whether any step applied, which decides if the font shorthand is
// consulted. Nodes that aren't text are ignored with NOERROR.
STATUS ConvertTextNode(ProcessingContext* pass, ImportContext* im, html_node* node) {
  if (!node || node->type != html::node_text) return NOERROR;
  const std::string raw = NodeBytes(im->lexer, node);
  const html_node* prev = node->prev;
  // A single blank after a span or font element that ends with text is written with that
  // text (below); preformatted text keeps each blank where it stands.
  if (raw == " " && !im->in_preformatted && prev && (IsElementNamed(prev, "span") || IsElementNamed(prev, "font"))) {
    const html_node* last = prev->last;
    // This must mirror the test near the end that appends the blank to the span's last text. If
    // only one of the two changes, the blank is written twice or lost.
    if (last && last->type == html::node_text && last->end > last->start) return NOERROR;
  }

  BYTE font[4] = {1, 0, 0, im->base_point_size};
  Colour colour;
  const WORD savedDepth = im->font_depth;
  const css_stylesheet* sheet = im->stylesheet;
  const css_stylesheet* extra = im->extra_stylesheet;

  // 3. The element whose style the text takes: a run of blanks after a styled run takes that
  // run's style.
  const html_node* origin = node;
  {
    bool allBlank = !raw.empty();
    for (char c : raw) allBlank = allBlank && IsBlankByte(c);
    // Only the source of the style moves: `parent` becomes the preceding span or font element,
    // while the words still come from `node`.
    if (allBlank && prev && prev->content && (IsElementNamed(prev, "font") || IsElementNamed(prev, "span")))
      origin = prev->content;
  }
  const html_node* parent = origin->parent;
  bool found = false;

  // 4. Headings.
  for (const html_node* a = parent; a; a = a->parent) {
    const int level = HeadingLevel(a);
    if (!level) continue;
    font[1] |= kFontBold;
    const BYTE* h = im->heading_fonts[level - 1];
    static const BYTE kSizes[6] = {20, 16, 12, 10, 9, 7};
    // A configured heading font counts only with a size of 1 to 64. Its attribute byte replaces
    // the bold bit set above, so a configured heading need not be bold, while a zero face or
    // colour keeps the default. Otherwise the heading is bold at the built-in size, 16 points for
    // h2.
    if (h[3] >= 1 && h[3] <= 64) {
      font[3] = h[3];
      font[1] = h[1];
      if (h[0]) font[0] = h[0];
      if (h[2]) font[2] = h[2];
    } else {
      font[3] = kSizes[level - 1];
    }
    found = true;
    break;
  }

  // 5. The nearest font element.
  im->font_depth = 0;
  if (const html_node* f = FindAncestor(origin, "font", nullptr)) {
    // The first face or size attribute discards a heading's size, so relative sizes count from the
    // base. It happens once: a face attribute after a size attribute must not undo that size.
    bool sizeReset = false;
    for (html::html_attval* a = f->attributes; a; a = a->next) {
      // The cursor is shared context state, valid only during this loop and cleared after it.
      im->attr_cursor = a;
      if (!a->attribute || !a->value) continue;
      const bool isFace = strcasecmp(a->attribute, "face") == 0;
      const bool isSize = strcasecmp(a->attribute, "size") == 0;
      if ((isFace || isSize) && !sizeReset) {
        font[3] = im->base_point_size;
        sizeReset = true;
      }
      if (isFace) {
        // A font-family on the element itself wins over its face attribute; no stylesheet is
        // passed here, as sheets are consulted in step 14.
        StyleValue own = GetStyleValue(f, "font-family", nullptr, nullptr);
        font[0] = FaceForFamily(im, own ? own.c_str() : a->value);
      } else if (isSize) {
        const char* v = a->value;
        while (*v == ' ') ++v;
        // The sign is passed separately from the digits: "+2" becomes 2 with '+', applied to the
        // current points. An unsigned value is passed with '='.
        if (*v == '+' || *v == '-')
          font[3] = HtmlFontSizeToPoints(im, std::strtol(v + 1, nullptr, 10), *v, font[3]);
        else
          font[3] = HtmlFontSizeToPoints(im, std::strtol(v, nullptr, 10), '=', font[3]);
      } else if (strcasecmp(a->attribute, "color") == 0) {
        // Kept in the context, cut to 63 characters, as the colour that step 12 falls back on.
        im->font_color_name.assign(a->value, std::min<size_t>(std::strlen(a->value), 63));
      }
    }
    im->attr_cursor = nullptr;
    // The depth was set to 0 above, so from here on a nonzero depth tells that a font element
    // encloses the text; the writing part relies on this.
    if (im->font_depth < kImportFontStack - 1) ++im->font_depth;
    std::memcpy(im->font_stack[im->font_depth], font, 4);
    found = true;
  }

  // 6. Decoration.
  {
    bool decorationSeen = false;
    StyleValue decoration;
    // The walk goes all the way up because underline and strike from different ancestors add up,
    // while only the nearest CSS decoration is kept.
    for (const html_node* a = parent; a; a = a->parent) {
      if (IsElementNamed(a, "u") || IsLinkElement(a)) {
        font[1] |= kFontUnderline;
        found = true;
      } else if (IsElementNamed(a, "s") || IsElementNamed(a, "strike")) {
        font[1] |= kFontStrike;
        found = true;
      } else if (!decorationSeen && IsStartTag(a)) {
        if ((decoration = GetStyleValue(a, "text-decoration", sheet, extra))) decorationSeen = true;
      }
    }
    if (decorationSeen) {
      found = true;
      // Applied after the walk, so "none" also clears what elements set: a span with "none" inside
      // a link shows no underline.
      if (ContainsNoCase(decoration.view(), "none")) {
        font[1] &= static_cast<BYTE>(~(kFontUnderline | kFontStrike));
      } else {
        if (ContainsNoCase(decoration.view(), "underline")) font[1] |= kFontUnderline;
        if (ContainsNoCase(decoration.view(), "line-through")) font[1] |= kFontStrike;
      }
    }
  }

  // 7. Text shadow, for round trips.
  if (im->option_flags & kImportSupportRoundtrip) {
    for (const html_node* a = parent; a; a = a->parent) {
      StyleValue v = GetStyleValue(a, "text-shadow", sheet, extra);
      // The nearest shadow value settles the matter, even one starting with 0, which sets no
      // effect.
      if (!v) continue;
      const double n = PageNumber(v.c_str());
      BYTE effect = 0;
      if (std::strstr(v.c_str(), ",-1px") && n >= 1) effect = kFontEmboss;
      else if (n < 0) effect = kFontExtrude;
      else if (n > 0) effect = kFontShadow;
      if (effect) {
        // The effects exclude each other, so bits 0x10, 0x20 and 0x80 are cleared first; the low
        // four bits and 0x40 stay.
        font[1] = static_cast<BYTE>((font[1] & 0x7F & ~0x30) | effect | (font[1] & 0x0F));
        found = true;
      }
      break;
    }
  }

  // 8. Weight.
  if (StyleValue w = StyleAttrElem(parent, "font-weight", nullptr, "b", "strong", nullptr, nullptr,
                                   true, sheet, extra)) {
    found = true;
    // A source of 3 or more means a matching element was found rather than a style; the element
    // names count up from 3 in argument order.
    if (w.source() >= 3) {
      font[1] |= kFontBold;
    } else {
      const long number = std::strtol(w.c_str(), nullptr, 10);
      // Words parse as number 0, so only real numbers reach the range test: 700 sets bold, 400
      // clears it, and a word such as "inherit" changes nothing.
      if (ContainsNoCase(w.view(), "bold") || number >= 600)
        font[1] |= kFontBold;
      else if (ContainsNoCase(w.view(), "lighter") || ContainsNoCase(w.view(), "normal") ||
               (number > 0 && number < 600))
        font[1] &= static_cast<BYTE>(~kFontBold);
    }
  }

  // 9. Style.
  if (StyleValue s = StyleAttrElem(parent, "font-style", nullptr, "i", "em", "var", "dfn", true,
                                   sheet, extra)) {
    found = true;
    if (s.source() >= 3) {
      font[1] |= kFontItalic;
      // var and dfn (sources 5 and 6) also switch the face, but only when it is still the default
      // 1.
      if (s.source() >= 5 && font[0] == 1) font[0] = 0;
    } else if (ContainsNoCase(s.view(), "italic") || ContainsNoCase(s.view(), "oblique")) {
      font[1] |= kFontItalic;
    } else if (ContainsNoCase(s.view(), "normal")) {
      font[1] &= static_cast<BYTE>(~kFontItalic);
    }
  }

  // 10. Position.
  if (StyleValue p = StyleAttrElem(parent, nullptr, nullptr, "sub", "sup", nullptr, nullptr, true,
                                   sheet, extra)) {
    found = true;
    // Source 3 is sub, the first element named in the call; the other possible match is sup.
    font[1] |= p.source() == 3 ? kFontSub : kFontSuper;
  }

  // 11. Size.
  if (im->current_point_size) {
    // A size forced by the context beats any CSS size. It is capped because the points take one
    // byte.
    font[3] = static_cast<BYTE>(std::min<WORD>(im->current_point_size, 255));
    found = true;
  } else {
    for (const html_node* a = parent; a; a = a->parent) {
      // Step 5 already applied this element's size attribute, and a font-size further out must not
      // override it.
      if (IsElementNamed(a, "font") && GetAttribute(a, "size")) break;
      StyleValue v = GetStyleValue(a, "font-size", sheet, extra);
      if (!v) continue;
      const bool superSub = (im->option_flags & kImportSupportRoundtrip) &&
                            (font[1] & (kFontSuper | kFontSub));
      // A result of 0 means no usable size and leaves the points as they are.
      if (BYTE points = CssFontSizeValueToPoints(im, v.c_str(), font[3], superSub)) font[3] = points;
      found = true;
      break;
    }
  }

  // 12. Colour.
  {
    // Only the direct parent counts: text right inside a link with no colour found gets palette
    // colour 4 below.
    const bool inLink = IsLinkElement(parent);
    StyleValue c = StyleAttrElem(parent, "color", "color", nullptr, nullptr, nullptr, nullptr,
                                 !inLink, sheet, extra);
    WORD index = 0, flags = 0;
    DWORD value = 0;
    if (c && ReadColour(c.c_str(), &index, &flags, &value)) {
      found = true;
      // Plain black gives way to a font element's named colour, when there is one.
      if (index == 0 && value == 0 && !im->font_color_name.empty())
        ReadColour(im->font_color_name.c_str(), &index, &flags, &value);
      font[2] = static_cast<BYTE>(index < 240 ? index : 0);
      // Only a nonzero RGB value needs the extra colour record; otherwise the palette index in the
      // font id is enough.
      if (value) colour = {true, flags, value};
    } else if (!c && inLink) {
      font[2] = 4;
      found = true;
    } else if (!c && !im->font_color_name.empty() &&
               ReadColour(im->font_color_name.c_str(), &index, &flags, &value)) {
      font[2] = static_cast<BYTE>(index < 240 ? index : 0);
      if (value) colour = {true, flags, value};
      found = true;
    }
  }

  // 13. Direction.
  im->right_to_left = false;
  if (StyleValue d = StyleAttrElem(parent, "direction", "dir", nullptr, nullptr, nullptr, nullptr,
                                   true, sheet, extra)) {
    found = true;
    if (strcasecmp(d.c_str(), "rtl") == 0) im->right_to_left = true;
  }

  // 14. Face from CSS.
  {
    bool monospace = false;
    StyleValue family;
    for (const html_node* a = parent; a; a = a->parent) {
      // The face attribute was applied in step 5, so families further out are not looked at. A tt
      // or code met on the way still makes the text monospace.
      if (IsElementNamed(a, "font") && GetAttribute(a, "face")) break;
      if (IsElementNamed(a, "tt") || IsElementNamed(a, "samp") || IsElementNamed(a, "code") || IsElementNamed(a, "kbd")) monospace = true;
      if ((family = GetStyleValue(a, "font-family", sheet, extra))) break;
    }
    if (family) {
      found = true;
      std::string f = family.str();
      const size_t comma = f.find(',');
      if (comma != std::string::npos) f.erase(comma);
      // A first family beginning with "monotype" gets face 4, the same one used for monospace
      // elements and preformatted text.
      if (strncasecmp(f.c_str(), "monotype", 8) == 0) font[0] = 4;
      else font[0] = FaceForFamily(im, f.c_str(), true);
    } else if (monospace || im->in_preformatted) {
      font[0] = 4;
      found = true;
    }
  }

  // 15. Highlight: the nearest background below the enclosing cell.
  bool highlightMade = false;
  for (const html_node* a = parent; a; a = a->parent) {
    // A cell's background belongs to the cell, so the search stops before it.
    if (IsElementNamed(a, "td") || IsElementNamed(a, "th")) break;
    StyleValue b = GetStyleValue(a, "background-color", sheet, extra);
    if (!b) continue;
    if (const WORD h = HighlightOf(b.c_str())) {
      // An existing text colour just gains the highlight flag. Otherwise a colour with value 0 is
      // made to carry it, and `highlightMade` still lets the font shorthand apply.
      if (!colour.present) {
        colour = {true, 0, 0};
        highlightMade = true;
      }
      colour.flags |= h;
      found = true;
    }
    break;
  }

  // 16. The font shorthand, when nothing else spoke.
  if (!found || highlightMade) {
    if (StyleValue f = StyleAttrElem(parent, "font", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     true, sheet, extra))
      ApplyFontShorthand(im, f.str(), font);
    else if (const char* size = GetAttributeValue(origin, "size"))
      font[3] = HtmlFontSizeToPoints(im, std::strtol(size, nullptr, 10), '=', font[3]);
  }
  if (im->current_point_size) font[1] |= kFontBold;

  // Writing the records.
  BYTE* header = CurrentTextHeader(im);
  // The header is a buffer shared through the context: signature at 0, length at 2, font id at 4.
  WriteWordLE(header, 0, SIG_CD_TEXT);
  WriteWordLE(header, 2, 8);
  std::memcpy(header + 4, font, 4);
  im->current_color_flags = colour.present ? colour.flags : 0;
  im->current_color_value = colour.present ? colour.value : 0;

  std::string text;
  if (im->in_preformatted) {
    text = ImportTextToLmbcs(im, raw);
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // Every line end becomes one zero byte: in "a\r\nb" the CR is skipped and the LF gives
      // "a\0b", and a lone CR counts as well.
      if (text[i] == '\r') {
        if (i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += '\0';
      } else if (text[i] == '\n') {
        lines += '\0';
      } else {
        lines += text[i];
      }
    }
    text.swap(lines);
  } else {
    text = ImportTextToLmbcs(im, raw);
    // Removes one leading blank only, and leaves the run empty if that was all it held; such a run
    // is then not written.
    if (!text.empty() && text[0] == ' ' && TextBeforeEndsWithBlank(im)) text.erase(0, 1);
    // Words right after a picture's stand-in words stand apart from them.
    if (!text.empty() && text[0] != ' ' && FollowsStandIn(im)) text.insert(0, 1, ' ');
    // Cleared only after the test above has read it, and even when this text is blank, so the mark
    // affects one text node at most.
    im->stand_in_end = nullptr;
    // A blank between this run and the next element's text.
    if (!node->next && node->parent && (IsElementNamed(node->parent, "span") || IsElementNamed(node->parent, "font"))) {
      const html_node* after = node->parent->next;
      if (after && after->type == html::node_text && NodeBytes(im->lexer, after) == " ") text += ' ';
    }
  }

  const WORD textSignature = im->right_to_left ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  STATUS st = NOERROR;
  // A run that was only a blank after another writes nothing.
  const bool writes = !text.empty() || raw.empty();
  // An empty run shows no colour, and its record may merge into an empty run before it: a
  // colour bracket around it would be left holding no text, which no text edit can rewrite.
  const bool coloured = writes && colour.present && !text.empty();
  // The order is begin record, text, colour record, end record. Each write depends on the status
  // of the one before, but there is no early return, so the cleanup below runs after a failure
  // too.
  if (coloured) st = AppendBeginRecord(textSignature, 0, im);
  if (!st && writes) st = AppendTextRecord(text.data(), text.size(), header, im);
  if (!st && coloured) {
    BYTE record[8] = {210, 8, 0, 0, 0, 0, 0, 0};
    // Flags take bytes 2 and 3, then the colour follows lowest byte first: 0x112233 is stored as
    // 33 22 11, with the last byte zero.
    WriteWordLE(record, 2, colour.flags);
    record[4] = static_cast<BYTE>(colour.value & 0xFF);
    record[5] = static_cast<BYTE>((colour.value >> 8) & 0xFF);
    record[6] = static_cast<BYTE>((colour.value >> 16) & 0xFF);
    st = AppendCdRecord(record, 210, 8, im);
    if (!st) st = AppendEndRecord(textSignature, 0, im);
  }
  // The stack entry of the enclosing font element receives the final colour and font, now that
  // every step has applied; without such an element the depth is 0 and nothing is stored.
  if (!st && writes && colour.present && im->font_depth) im->font_stack_colors[im->font_depth] = colour.value;
  if (im->font_depth > kImportFontStack - 1) im->font_depth = kImportFontStack - 1;
  if (im->font_depth) std::memcpy(im->font_stack[im->font_depth], font, 4);
  // The depth in force before this node comes back, since it was zeroed only for the font step.
  im->font_depth = savedDepth;

  // The item's current font ends plain.
  const BYTE plain[4] = {1, 0, 0, im->base_point_size};
  // Text written later through the shared header would otherwise take on this run's font and
  // colour.
  std::memcpy(header + 4, plain, 4);
  im->current_color_flags = 0;
  im->current_color_value = 0;
  (void)pass;
  return st;
}
