/*
 * Turns an element's CSS and HTML attributes into strings of keyword pairs for paragraphs, borders
 * and table cells. The public builders look properties up through the stylesheets held in the
 * ImportContext, convert lengths to inches or pixels with the small helpers at the top, and append
 * each result as a pair that begins with a space, so pairs can simply be strung together. A
 * property that is absent is either left out or replaced by a default, depending on the keyword.
 * The element tree is only read; the cell-border builder extends a string its caller passes in and
 * keeps the pairs it finds there.
 */
#include "import/paraformat.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import/context.h"
#include "import/queries.h"
#include "import/style.h"
#include "import/units.h"
#include "session/messages.h"
#include "session/numbers.h"

using html::html_node;

namespace {



// Differs from WithAncestors only in the flag before the stylesheets. It serves properties where a
// parent's value must not count again for the child, such as the spacing above and below.
StyleValue Own(ImportContext* im, const html_node* node, const char* property) {
  return StyleAttrElem(node, property, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                       im->stylesheet, im->extra_stylesheet);
}

// Used for text-indent, margin-right and the border sides of anything but an image, where a value
// set higher up the tree applies too.
StyleValue WithAncestors(ImportContext* im, const html_node* node, const char* property) {
  return StyleAttrElem(node, property, nullptr, nullptr, nullptr, nullptr, nullptr, true,
                       im->stylesheet, im->extra_stylesheet);
}

// LeftMargin with 1.256 becomes LeftMargin='1.26in' after a space. Without the clamp a huge double
// could print some 300 digits, and snprintf would cut the pair off before its closing apostrophe.
std::string Inches(const char* keyword, double inches) {
  // Sums of lengths a page gave: held like the lengths themselves, so the text stays whole.
  inches = inches < -kPageNumberLimit ? -kPageNumberLimit : inches > kPageNumberLimit ? kPageNumberLimit : inches;
  char text[96];
  std::snprintf(text, sizeof text, " %s='%3.2fin'", keyword, inches);
  return text;
}

// The spacing keyword of a margin or line height: "DOUBLE", "'1.5'" or "" for none.
const char* Spacing(ImportContext* im, const StyleValue& v, double twoAt, double oneAndHalfAt,
                    bool strictlyAbove) {
  // The two em texts are matched as written, before any conversion, so the thresholds have no say
  // in them. Otherwise the inches decide: with the margin limits 0.25 and 0.1, 0.3in gives DOUBLE,
  // 0.2in gives '1.5' and exactly 0.1in gives nothing, because strictlyAbove is set. The '1.5'
  // carries its own apostrophes since callers append the result without quoting it.
  if (strcasecmp(v.c_str(), "1.5em") == 0) return "DOUBLE";
  if (strcasecmp(v.c_str(), "0.5em") == 0) return "'1.5'";
  const double inches = CssLengthToInches(im, v.c_str(), 0);
  if (inches >= twoAt) return "DOUBLE";
  if (strictlyAbove ? inches > oneAndHalfAt : inches >= oneAndHalfAt) return "'1.5'";
  return "";
}

bool IsCell(const html_node* n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }

// Pixels of a margin or padding value: an empty text 0, a percentage its number (as inches),
// else the length.
int Pixels(ImportContext* im, const char* value) {
  // With a pixel_factor of 15, half an inch gives 0.5 * 1440 / 15 = 48 pixels. A negative length
  // ends as 0, which the callers leave out.
  double inches = 0;
  if (!value || !*value) inches = 0;
  else if (std::strchr(value, '%')) inches = PageNumber(value);
  else inches = CssLengthToInches(im, value, 0);
  // The callers write positive values only; a rich-text length holds 16 bits.
  return ClampedInteger<int>(inches * 1440.0 / im->pixel_factor, 0, 65535);
}

std::string PixelPair(const char* name, int pixels) {
  char text[64];
  std::snprintf(text, sizeof text, " %s='%d'", name, pixels);
  return text;
}

// The border keywords get "none" for CSS "hidden", in any letter case; other words pass unchanged.
std::string StyleWord(const char* value) {
  return strcasecmp(value, "hidden") == 0 ? "none" : value;
}

}  // namespace

// An empty value still comes back as two apostrophes, so an empty result can only mean that no
// delimiter was free. PropertyPair relies on this to tell the two apart. Nothing inside the value
// is escaped.
std::string QuotedValue(std::string_view v) {
  const bool apostrophe = v.find('\'') != std::string_view::npos;
  const bool quote = v.find('"') != std::string_view::npos;
  const bool bar = v.find('|') != std::string_view::npos;
  if (!apostrophe) return "'" + std::string(v) + "'";
  if (!quote) return "\"" + std::string(v) + "\"";
  if (!bar) return "|" + std::string(v) + "|";
  return {};
}

std::string PropertyPair(const char* name, std::string_view value) {
  const std::string q = QuotedValue(value);
  if (q.empty()) return {};
  return std::string(" ") + name + "=" + q;
}

// A null node answers 0. An attribute without a value is compared as an empty text, so a bare dir
// passes while dir="LTR" does not.
int HasOnlyDefaultDirection(const html_node* node) {
  if (!node) return 0;
  for (const html::html_attval* a = node->attributes; a; a = a->next) {
    const char* name = a->attribute ? a->attribute : "";
    const char* value = a->value ? a->value : "";
    if (std::strcmp(name, "dir") == 0 && (!*value || std::strcmp(value, "ltr") == 0)) continue;
    if (std::strcmp(name, "align") == 0 && (!*value || std::strcmp(value, "left") == 0)) continue;
    return 0;
  }
  return 1;
}

// Two left margins are worked out side by side: l always starts from a base of 1 inch, while o
// gets that inch only outside tables. The first-line and right-margin keywords further down build
// on the same sums, so a change to l or o moves them too.
std::string BuildParagraphFormat(ImportContext* im, const html_node* node) {
  std::string s = "-LIST_TYPE";
  const bool topLevel = im->table_depth == 0;
  if (StyleValue below = Own(im, node, "margin-bottom")) {
    const char* k = Spacing(im, below, 0.25, 0.1, true);
    if (*k) s += std::string(" Below=") + k;
  }
  if (StyleValue above = Own(im, node, "margin-top")) {
    const char* k = Spacing(im, above, 0.25, 0.1, true);
    if (*k) s += std::string(" Above=") + k;
  } else if (IsElementNamed(node, "p") && !IsCell(node->parent)) {
    // A p without a margin-top of its own gets space above, unless its parent is a cell or its
    // class is exactly MsoNormal in any letter case. A class list that merely contains that word
    // still gets the space.
    const char* cls = GetAttributeValue(node, "class");
    if (!cls || !*cls || strcasecmp(cls, "MsoNormal") != 0) s += " Above='double'";
  }
  // Here the limits are inclusive, unlike those of the margins: 0.25in gives '1.5' and 0.5in gives
  // DOUBLE.
  if (StyleValue lh = Own(im, node, "line-height"); lh && strcasecmp(lh.c_str(), "normal") != 0) {
    const char* k = Spacing(im, lh, 0.5, 0.25, false);
    if (*k) s += std::string(" InterLine=") + k;
  }
  const char* align = GetAttributeValue(node, "align");
  StyleValue textAlign;
  // The align attribute wins: text-align is looked up only without it. The page's own word is
  // written, so one that cannot be quoted leaves Justify out instead of falling back to left.
  if (!align) textAlign = GetStyleValue(node, "text-align", im->stylesheet, im->extra_stylesheet);
  if (align)
    s += PropertyPair("Justify", align);
  else if (textAlign)
    s += PropertyPair("Justify", textAlign.view());
  else
    s += IsElementNamed(node, "center") ? " Justify='center'" : " Justify='left'";
  s += im->right_to_left ? " +RTL" : " -RTL";

  StyleValue width = Own(im, node, "width");
  const double w = width ? CssLengthToInches(im, width.c_str(), 0) : 0;
  double o = GetInheritedLength(im, node, "margin-left", 0, false);
  // With 0.5in summed from the tree for both modes, a paragraph outside tables gets l = 1.5 and o
  // = 1.5; inside a table o stays 0.5.
  double l = GetInheritedLength(im, node, "margin-left", 2, false) + 1;
  const double po = GetInheritedLength(im, node, "padding-left", 0, false);
  const double pl = GetInheritedLength(im, node, "padding-left", 2, false);
  if (topLevel) o += 1;
  // A blockquote for which no left margin was found is indented by a quarter inch, giving
  // LeftMargin='1.25in' when there is no padding. The comparison allows a tiny difference because
  // l is a sum of doubles.
  if (IsElementNamed(node, "blockquote") && std::fabs(l - 1) < 1e-9) {
    l += 0.25;
    o += 0.25;
  }
  s += Inches("LeftMargin", l + pl) + Inches("LeftMarginOffset", o + po);

  StyleValue indent = WithAncestors(im, node, "text-indent");
  if (indent && std::strchr(indent.c_str(), '%')) {
    // A percentage indent has a keyword of its own, and the two first-line lengths of the other
    // branch are then not written.
    char text[64];
    std::snprintf(text, sizeof text, " FirstLeftMarginPercent='%ld%%'",
                  ClampedInteger<long>(l + PageNumber(indent.c_str()), -65535, 65535));
    s += text;
  } else {
    double t = indent ? CssLengthToInches(im, indent.c_str(), 0) : 0;
    // Outside tables an indent of an inch or more loses one inch: 1.5in counts as 0.5in, while
    // 0.8in stays. A negative indent is kept and gives a hanging first line: l = 1 and t = -0.25
    // write LeftMarginFirst='0.75in'.
    if (topLevel && t >= 1) t -= 1;
    s += Inches("LeftMarginFirst", l + pl + t) + Inches("FirstLeftMarginOffset", o + po + t);
  }

  if (StyleValue right = WithAncestors(im, node, "margin-right")) {
    if (!std::strchr(right.c_str(), '%')) {
      const double m = CssLengthToInches(im, right.c_str(), 0);
      // A right margin given as a length is written only when it exceeds the left one by more than
      // 0.01 inch; otherwise no right-margin keyword appears at all, not even the default.
      if (m > l + 0.01) s += Inches("RightMarginOffset", m + 1);
    } else {
      const long percent = std::strtol(right.c_str(), nullptr, 10);
      if (percent > 0) {
        char text[64];
        // The margin's share is turned into the position of the right edge: margin-right of 20%
        // writes 80. Zero or less writes nothing.
        std::snprintf(text, sizeof text, " RightMarginPercent='%ld'", 100 - percent);
        s += text;
      }
    }
  } else if (w > 0) {
    // Without a right margin, the element's own width fixes the right edge, measured from the left
    // margin: l = 1 and a width of 3in give 4.00in.
    s += Inches("RightMarginOffset", l + w);
  } else {
    s += " RightMarginPercent='100%'";
  }
  return s;
}

// Works in stages, each appending to s: outer margins of an image, shadow, the four sides, colour,
// style and last the paddings. Later stages search s for what earlier ones wrote, so their order
// matters. Mode 1 drops sides whose thickness begins with "0".
std::string CalcBorderSetFromHTML(ImportContext* im, const html_node* node, int mode) {
  TraceLine(3, "CalcBorderSetFromHTML: Step 1");
  std::string s;
  const bool image = IsElementNamed(node, "img");
  // An image takes border values from itself alone; other elements may take them from the elements
  // around them.
  auto side = [&](const char* property) {
    return image ? Own(im, node, property) : WithAncestors(im, node, property);
  };
  // The thickness for sides without a CSS width: 0 without a border attribute, 1 for an empty one,
  // else the attribute's first 15 characters.
  std::string dflt = "0";
  if (const char* border = GetAttributeValue(node, "border"))
    dflt = *border ? std::string(border).substr(0, 15) : "1";

  if (image) {
    struct Outer {
      const char* property;
      const char* attribute;
      const char* keyword;
      const char* pairedKeyword;
      const char* pairedProperty;
    };
    static const Outer kOuter[] = {{"margin-left", "hspace", "OuterLeft", "OuterRight", "margin-right"},
                                   {"margin-right", nullptr, "OuterRight", nullptr, nullptr},
                                   {"margin-top", "vspace", "OuterTop", "OuterBottom", "margin-bottom"},
                                   {"margin-bottom", nullptr, "OuterBottom", nullptr, nullptr}};
    bool skipRight = false, skipBottom = false;
    for (const Outer& o : kOuter) {
      if ((skipRight && std::strcmp(o.property, "margin-right") == 0) ||
          (skipBottom && std::strcmp(o.property, "margin-bottom") == 0))
        continue;
      StyleValue v = StyleAttrElem(node, o.property, o.attribute, nullptr, nullptr, nullptr,
                                   nullptr, false, im->stylesheet, im->extra_stylesheet);
      if (!v) continue;
      const int px = Pixels(im, v.c_str());
      // Skipping a zero before the pairing below leaves the opposite side free to be read from its
      // own margin.
      if (px <= 0) continue;
      s += PixelPair(o.keyword, px);
      // A value whose source is 2 serves both sides, and the flag then keeps the opposite side's
      // row from writing its keyword a second time. Only rows with a paired keyword get here, and
      // those have an attribute name, so reading its first letter is valid.
      if (o.pairedKeyword && v.source() == 2) {
        s += PixelPair(o.pairedKeyword, px);
        if (o.attribute[0] == 'h') skipRight = true;
        else skipBottom = true;
      }
    }
  }
  if (GetStyleValue(node, "box-shadow", im->stylesheet, im->extra_stylesheet))
    s += " BorderEffects='DROP_SHADOW'";

  bool styleWritten = false;
  bool shadow = false;
  struct SideDef {
    const char* width;
    const char* style;
    const char* keyword;
  };
  static const SideDef kSides[] = {{"border-bottom-width", "border-bottom-style", "BorderThicknessBottom"},
                                   {"border-top-width", "border-top-style", "BorderThicknessTop"},
                                   {"border-left-width", "border-left-style", "BorderThicknessLeft"},
                                   {"border-right-width", "border-right-style", "BorderThicknessRight"}};
  for (size_t k = 0; k < 4; ++k) {
    const SideDef& d = kSides[k];
    StyleValue v = side(d.width);
    if (!v) {
      if (!(mode == 1 && dflt[0] == '0')) s += PropertyPair(d.keyword, dflt);
      continue;
    }
    // A bottom and a right width of 12 together stand for a drop shadow. The bottom side must stay
    // first in kSides: the test then runs before any thickness is written, and the break leaves
    // all four out.
    if (k == 0 && std::strtol(v.c_str(), nullptr, 10) == 12 &&
        std::strtol(side("border-right-width").c_str(), nullptr, 10) == 12) {
      s += " BorderEffects='DROP_SHADOW'";
      shadow = true;
      break;
    }
    if (mode == 1 && v.c_str()[0] == '0') continue;
    s += PropertyPair(d.keyword, v.empty() ? std::string_view("1") : v.view());
    // One style serves the whole border: that of the first side with a CSS width that is written.
    // Sides filled from the default leave styleWritten false, so the style is settled after the
    // loop.
    if (!styleWritten) {
      StyleValue st = side(d.style);
      s += st ? PropertyPair("BorderStyle", StyleWord(st.c_str())) : std::string(" BorderStyle='SOLID'");
      styleWritten = true;
    }
  }
  if (!shadow) {
    StyleValue colour = side("border-color");
    if (!colour) colour = side("border-top-color");
    if (!colour) colour = side("border-left-color");
    if (colour) s += PropertyPair("BorderColor", colour.view());
  }
  TraceLine(3, "CalcBorderSetFromHTML: Step 6");
  // Paddings are added only when the style is settled below this point; a style taken from a side,
  // or a shadow, ends the string here.
  if (styleWritten) return s;
  if (shadow) return s + " BorderStyle='none'";
  StyleValue style = side("border-style");
  if (!style) style = side("border-top-style");
  if (!style) style = side("border-left-style");
  if (style)
    s += PropertyPair("BorderStyle", StyleWord(style.c_str()));
  else if (s.find("BorderThickness") != std::string::npos)
    s += " BorderStyle='SOLID'";
  if (s.find("BorderStyle") == std::string::npos || ContainsNoCase(s, "NONE")) return s;
  struct Pad {
    const char* padding;
    const char* margin;
    const char* keyword;
  };
  static const Pad kPads[] = {{"padding-left", "margin-left", "PaddingLeft"},
                              {"padding-right", "margin-right", "PaddingRight"},
                              {"padding-top", "margin-top", "PaddingTop"},
                              {"padding-bottom", "margin-bottom", "PaddingBottom"}};
  for (const Pad& p : kPads) {
    StyleValue v = Own(im, node, p.padding);
    // Without a padding of its own, the element takes the nearest one from the unbroken run of
    // div, p, center and blockquote elements around it. The climb ends at any other element, or at
    // one that sets the margin of that side but no padding.
    for (const html_node* a = node->parent; !v && a; a = a->parent) {
      if (!IsElementNamed(a, "div") && !IsElementNamed(a, "p") && !IsElementNamed(a, "center") && !IsElementNamed(a, "blockquote"))
        break;
      v = Own(im, a, p.padding);
      if (!v && GetStyleValue(a, p.margin, im->stylesheet, im->extra_stylesheet)) break;
    }
    if (!v) continue;
    const int px = Pixels(im, v.c_str());
    if (px > 0) s += PixelPair(p.keyword, px);
  }
  TraceLine(3, "CalcBorderSetFromHTML: Step 7");
  return s;
}

int CalcCellBorderFromHTML(ImportContext* im, const html_node* node, std::string* props) {
  if (!node) return 0;
  const bool tableElement = IsElementNamed(node, "table") || IsElementNamed(node, "tr") || IsCell(node);
  // Other elements only pass the search on to their children. Pairs gather in props as it goes, so
  // the colour may come from one table element and the style from a later one.
  if (!tableElement) {
    for (const html_node* c = node->content; c; c = c->next)
      if (CalcCellBorderFromHTML(im, c, props)) return 1;
    return 0;
  }
  auto own = [&](const char* p) { return GetStyleValue(node, p, im->stylesheet, im->extra_stylesheet); };
  // A colour already in props stays. Otherwise the first usable property is cut down to a single
  // colour: "#ccc #000" gives #ccc, and "1px solid rgb(1,2,3)" gives rgb(1,2,3).
  if (props->find("CellBorderColor=") == std::string::npos) {
    for (const char* p : {"border-color", "border-top-color", "border-left-color",
                          "border-bottom-color", "border-right-color"}) {
      StyleValue v = own(p);
      if (!v || v.empty() || strcasecmp(v.c_str(), "none") == 0) continue;
      std::string text = v.str(), narrowed;
      if (text[0] == '#') {
        narrowed = text.substr(0, text.find_first_of(" \t"));
      } else if (strncasecmp(text.c_str(), "rgb", 3) == 0) {
        const size_t close = text.find(')');
        narrowed = text.substr(0, close == std::string::npos ? std::string::npos : close + 1);
      } else {
        // Lowering the letters keeps the length, so a position found in the copy also holds in the
        // original text.
        std::string lower = text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t rgb = lower.find("rgb");
        const size_t hash = text.find('#');
        if (rgb != std::string::npos) {
          const size_t close = text.find(')', rgb);
          narrowed = text.substr(rgb, close == std::string::npos ? std::string::npos : close - rgb + 1);
        } else if (hash != std::string::npos) {
          narrowed = text.substr(hash, text.find_first_of(" \t", hash) - hash);
        }
      }
      if (!narrowed.empty() && !ContainsNoCase(narrowed, "none")) *props += PropertyPair("CellBorderColor", narrowed);
      // The first non-empty colour other than "none" ends the search even when nothing was
      // written, as with a named colour such as red.
      break;
    }
  }
  if (props->find("CellBorderStyle=") == std::string::npos) {
    StyleValue style;
    for (const char* p : {"border-style", "border-top-style", "border-left-style"})
      if ((style = own(p)) && !style.empty()) break;
    if (style && !style.empty()) {
      struct Map {
        const char* word;
        const char* written;
      };
      static const Map kMap[] = {{"solid", "solid"},   {"dashed", "solid"},  {"dotted", "solid"},
                                 {"groove", "emboss"}, {"emboss", "emboss"}, {"inset", "emboss"},
                                 {"ridge", "extrude"}, {"extrude", "extrude"}, {"outset", "extrude"},
                                 {"none", "none"},     {"hidden", "none"}};
      const char* written = nullptr;
      // The order of kMap decides, not that of the words in the CSS: "none solid" gives solid.
      for (const Map& m : kMap)
        if (ContainsNoCase(style.view(), m.word)) {
          written = m.written;
          break;
        }
      if (!written) {
        StyleValue width;
        for (const char* p : {"border-width", "border-top-width", "border-left-width"})
          if ((width = own(p))) break;
        // For a style outside the table, such as double, the width decides: 0px gives none, 2px or
        // no width at all gives solid.
        written = width && std::strtol(width.c_str(), nullptr, 10) < 1 ? "none" : "solid";
      }
      *props += PropertyPair("CellBorderStyle", written);
    }
  }
  if (props->find("CellBorderColor=") != std::string::npos &&
      props->find("CellBorderStyle=") != std::string::npos)
    return 1;
  // A row hands on to its cells for whatever is still missing, while a table or a cell is judged
  // by its own CSS.
  if (IsElementNamed(node, "tr"))
    for (const html_node* c = node->content; c; c = c->next)
      if (CalcCellBorderFromHTML(im, c, props)) return 1;
  return 0;
}
