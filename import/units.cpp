/*
 * Turns the text of page lengths, font sizes and font families into inches, point sizes and face
 * numbers, and merges an element's CSS font into a four-byte font id. Numbers in the text go
 * through PageNumber first, so later arithmetic works on bounded values. CssFontToNotesFont sits
 * on top: it fetches the style values and hands them to FaceForFamily and
 * CssFontSizeValueToPoints, which passes words on to CssFontSizeToPoints. The factors, the base
 * size and the size table come from the import context, which FaceForFamily also changes, as it
 * remembers faces it has met.
 */
#include "import/units.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "import/context.h"
#include "import/queries.h"
#include "import/style.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/numbers.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {


bool IsCell(const html_node* n) {
  return n && n->element && (strcasecmp(n->element, "td") == 0 || strcasecmp(n->element, "th") == 0);
}

// The node's own value of a length property (inline style and rules), in inches.
bool OwnLength(const ImportContext* im, const html_node* node, const char* property, double* inches) {
  // True means the property was given, even when its text is no length: "auto" counts as an own
  // value of 0 and ends a nearest-value search in GetInheritedLength.
  StyleValue v = StyleAttrElem(node, property, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                               im->stylesheet, im->extra_stylesheet);
  if (!v) return false;
  // Percentages are handled here because CssLengthToInches has no unit for them; 40% gives 40 *
  // 0.075 = 3 inches.
  if (std::strchr(v.c_str(), '%'))
    *inches = PageNumber(v.c_str()) * 0.075;
  else
    *inches = CssLengthToInches(im, v.c_str(), 0);
  return true;
}

// Size 0 stands for the base size. Other sizes index the table unchecked, so callers keep them
// within 1 to 7.
BYTE Points(const ImportContext* im, int size) {
  if (size == 0) return im->base_point_size;
  return im->font_sizes[size - 1];
}

// The HTML size (1 .. 7) the points fall in.
int SizeOfPoints(const ImportContext* im, WORD current) {
  if (current < Points(im, 1)) return 1;
  int best = 1;
  // Keeps the last size not above the current points, which relies on a rising table: with 8, 10
  // and 12 as the first entries, 11 points fall in size 2.
  for (int s = 1; s <= 7; ++s)
    if (Points(im, s) <= current) best = s;
  return best;
}

// The lower bound of 1 keeps a computed size apart from the 0 that CssFontSizeValueToPoints
// returns for no value.
BYTE ClampPoints(double points) { return ClampedInteger<BYTE>(points, 1, 255); }

// The first family of a list, cut at "," and stripped of blanks and quotes at both ends.
std::string FirstFamily(const char* families) {
  std::string f = families ? families : "";
  const size_t comma = f.find(',');
  if (comma != std::string::npos) f.erase(comma);
  size_t a = 0, b = f.size();
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; };
  while (a < b && strip(f[a])) ++a;
  while (b > a && strip(f[b - 1])) --b;
  return f.substr(a, b - a);
}

}  // namespace

double PageNumber(const char* text) {
  if (!text) return 0;
  const double v = std::strtod(text, nullptr);
  // NaN fails both comparisons of the next line and would pass through unchanged; infinities are
  // caught by the bounds there.
  if (std::isnan(v)) return 0;
  return v < -kPageNumberLimit ? -kPageNumberLimit : v > kPageNumberLimit ? kPageNumberLimit : v;
}

double CssLengthToInches(const ImportContext* im, const char* text, double dflt) {
  if (!text) return dflt;
  while (*text == ' ' || *text == '\t') ++text;
  size_t wordLength = 0;
  while (text[wordLength] && text[wordLength] != ' ' && text[wordLength] != '\t') ++wordLength;
  // A unit must touch its number: for "12 pt" the word is "12", which is then read as a bare count
  // of pixels.
  const std::string_view word(text, wordLength);
  const double number = PageNumber(text);
  if (ContainsNoCase(word, "in")) return number;
  if (ContainsNoCase(word, "cm")) return number * im->cm_factor;
  if (ContainsNoCase(word, "mm")) return number * im->mm_factor;
  if (ContainsNoCase(word, "pt")) return number * im->pt_factor;
  if (ContainsNoCase(word, "pc")) return number * im->pt_factor * 12;
  // Part pixels are dropped before the product, and 1,440 twips make an inch: with a pixel_factor
  // of 15, "10.9px" gives 10 * 15 / 1440, about 0.104.
  if (ContainsNoCase(word, "px")) return std::trunc(number) * im->pixel_factor / 1440.0;
  if (ContainsNoCase(word, "em")) return number * im->em_factor;
  if (ContainsNoCase(word, "ex")) return number * im->em_factor * 0.5;
  // A bare number must begin and end with a digit, so "-5", ".5" and "5." all give dflt.
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word.front())) &&
      std::isdigit(static_cast<unsigned char>(word.back()))) {
    if (number < 1 && !im->allow_zero_size) return dflt;
    return std::trunc(number) * im->pixel_factor / 1440.0;
  }
  return dflt;
}

double GetInheritedLength(const ImportContext* im, const html_node* node, const char* property,
                          int mode, bool stopAtCell) {
  double sum = 0;
  for (const html_node* n = node; n; n = n->parent) {
    double inches = 0;
    const bool own = OwnLength(im, n, property, &inches);
    // The own value is tested before the cell, so a length set on the cell itself still counts.
    if (mode < 2) {
      if (own) return inches;
      if (IsCell(n)) return 0;
      continue;
    }
    // 0.5 on the node and 0.25 on its parent give 0.75. A cell with its own value is added and the
    // climb goes on, even with stopAtCell.
    if (own) {
      sum += inches;
    } else if (IsCell(n) && stopAtCell) {
      return sum;
    }
  }
  return sum;
}

BYTE HtmlFontSizeToPoints(const ImportContext* im, long number, char sign, WORD current) {
  // Beyond a hundred every number gives what a hundred gives, and the sums below cannot overflow.
  number = std::clamp(number, -100L, 100L);
  long size = number;
  // When the current points fall in size 3, "+2" gives size 5, "+9" is held at 7 and "-3" at 1.
  if (sign == '+' || sign == '-') {
    const int base = SizeOfPoints(im, current);
    if (sign == '+')
      size = base + number > 7 ? 7 : base + number;
    else
      size = number < base ? base - number : 1;
  }
  if (size >= 1 && size <= 7) return Points(im, static_cast<int>(size));
  return im->base_point_size;
}

BYTE CssFontSizeToPoints(const ImportContext* im, const char* keyword, WORD current) {
  if (!keyword || !*keyword) return ClampPoints(current);
  auto is = [&](const char* k) { return strcasecmp(keyword, k) == 0; };
  if (is("xx-small")) return Points(im, 1);
  // This keyword lies between two table sizes: 8 and 10 points give 9, while a gap below 2 leaves
  // no whole point between and gives size 1.
  if (is("x-small")) {
    const int diff = Points(im, 2) - Points(im, 1);
    return diff >= 2 ? static_cast<BYTE>(Points(im, 1) + diff / 2) : Points(im, 1);
  }
  if (is("small")) return Points(im, 2);
  if (is("medium")) return Points(im, 3);
  if (is("large")) return Points(im, 4);
  if (is("x-large")) return Points(im, 5);
  if (is("xx-large")) return Points(im, 6);
  if (is("smaller")) {
    const int s = SizeOfPoints(im, current);
    return Points(im, s > 1 ? s - 1 : 1);
  }
  if (is("larger")) {
    const int s = SizeOfPoints(im, current) + 1;
    return Points(im, s < 6 ? s : 7);
  }
  return ClampPoints(current);
}

BYTE CssFontSizeValueToPoints(const ImportContext* im, const char* value, WORD current,
                              bool roundtripSuperSub) {
  if (!value || !*value) return 0;
  const double n = PageNumber(value);
  const std::string_view v = value;
  // Units are tested before words and bare numbers. 16px gives 12.32, rounded to 12 points.
  if (ContainsNoCase(v, "px")) return ClampPoints(std::floor(n * 0.77 + 0.5));
  // The super/subscript form enlarges the whole points by a quarter, so 8pt becomes 10.
  if (ContainsNoCase(v, "pt")) return ClampPoints(roundtripSuperSub ? std::trunc(n) * 1.25 : std::trunc(n));
  if (ContainsNoCase(v, "pc")) return ClampPoints(std::trunc(n * 12));
  if (ContainsNoCase(v, "em")) {
    const double p = std::floor(n * im->base_point_size + 0.5);
    return ClampPoints(p < 2 ? 2 : p);
  }
  if (std::isalpha(static_cast<unsigned char>(value[0]))) return CssFontSizeToPoints(im, value, current);
  if (std::strchr(value, '%')) return ClampPoints(std::trunc(n / 100.0 * current));
  return ClampPoints(std::trunc(n));
}

BYTE FaceForFamily(ImportContext* im, const char* families, bool monospaceWords) {
  const std::string family = FirstFamily(families);
  auto is = [&](const char* k) { return strcasecmp(family.c_str(), k) == 0; };
  if (is("sans-serif") || is("Default Sans Serif") || is("Swiss")) return 1;
  if (is("serif") || is("Default Serif") || is("Roman")) return 0;
  if (is("Default MultiLingual")) return 2;
  if (is("Courier") || is("Default Monospace")) return 4;
  if (is("Default User Interface")) return 3;
  // Without monospaceWords these names are looked up below like other families.
  if (monospaceWords && (is("monospace") || strncasecmp(family.c_str(), "monotype", 8) == 0)) return 4;
  if (family.empty()) return 1;
  // font_names and font_families run in parallel, so an entry must be added to both. font_index
  // follows a table hit or an addition; the fixed names above leave it as it was.
  for (size_t i = 0; i < im->font_names.size(); ++i) {
    if (strcasecmp(im->font_names[i].c_str(), family.c_str()) == 0) {
      im->font_index = static_cast<int32_t>(i);
      return im->font_families[i];
    }
  }
  TolvaRTItem* item = ImportItem(im);
  const std::string lmbcs = LmbcsFromUtf8(family);
  const BYTE face = item ? item->DefineFont(lmbcs.c_str()) : 1;
  if (im->font_names.size() < kImportFaceTable) {
    im->font_names.push_back(family);
    im->font_families.push_back(face);
    im->font_index = static_cast<int32_t>(im->font_names.size() - 1);
  }
  return face;
}

void CssFontToNotesFont(ProcessingContext*, ImportContext* im, const html_node* node, BYTE font[4],
                        WORD* colourFlags, DWORD* colourValue, bool reset) {
  // The reset comes before the null test, so a null node with reset still yields the default font.
  if (reset) {
    font[0] = 1;
    font[1] = 0;
    font[2] = 0;
    font[3] = 10;
    if (colourFlags) *colourFlags = 0;
    if (colourValue) *colourValue = 0;
  }
  if (!node) return;
  if (StyleValue f = GetStyleValue(node, "font-family", nullptr, nullptr))
    font[0] = FaceForFamily(im, f.c_str());
  if (StyleValue s = GetStyleValue(node, "font-size", nullptr, nullptr)) {
    // A percentage is measured against the current text header, other values against the size
    // already in font[3]. A result of 0 keeps that size.
    const BYTE* header = CurrentTextHeader(im);
    if (BYTE p = CssFontSizeValueToPoints(im, s.c_str(), std::strchr(s.c_str(), '%') ? header[7] : font[3]))
      font[3] = p;
  }
  if (StyleValue c = GetStyleValue(node, "color", nullptr, nullptr)) {
    WORD index = 0, flags = 0;
    DWORD value = 0;
    if (ParseColor(c.c_str(), &index, &value, &flags) == NOERROR) {
      font[2] = static_cast<BYTE>(index < kColorPaletteSize ? index : 0);
      if (colourFlags) *colourFlags = static_cast<WORD>(flags | (value ? 1 : 0));
      if (colourValue) *colourValue = value;
    }
  }
  // Text nodes without characters are stepped over, so that they don't hide a leading u, s, strike
  // or em.
  const html_node* first = node->content;
  while (first && first->type == html::node_text && first->end <= first->start) first = first->next;
  auto firstIs = [&](const char* name) {
    return first && first->element && strcasecmp(first->element, name) == 0;
  };
  if (firstIs("u")) font[1] |= kFontUnderline;
  if (firstIs("s") || firstIs("strike")) font[1] |= kFontStrike;
  // Read after the child elements, so "none" also clears an underline or strike they set or the
  // caller passed in; other values only add bits.
  if (StyleValue d = GetStyleValue(node, "text-decoration", nullptr, nullptr)) {
    if (ContainsNoCase(d.view(), "none")) {
      font[1] &= static_cast<BYTE>(~(kFontUnderline | kFontStrike));
    } else {
      if (ContainsNoCase(d.view(), "underline")) font[1] |= kFontUnderline;
      if (ContainsNoCase(d.view(), "line-through")) font[1] |= kFontStrike;
    }
  }
  // A first child em makes the text italic.
  if (firstIs("em")) font[1] |= kFontItalic;
}
