/*
 * Turns the font of a text run into HTML, as font tags or as styled spans, and translates faces,
 * point sizes and colours for both. FontToHTML is the way in: it chooses FontTagForm or StyleForm
 * by the render flags, writes the composed markup and notes the run's font in lastFont. StyleForm
 * compares the next run with lastFont to decide what to close or continue, so runs must come in
 * document order. Closing tags of elements left open go on the context's tag stack, which later
 * runs consult.
 */
#include "render/fonts.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/css.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "session/colour.h"
#include "tolva/rtitem.h"

namespace {

bool Suppressed(const RenderContext* c, RenderFlag f) { return HasFlag(c, f); }

// The mask includes bit 0x80 because with it the same low bits select a text shadow in StyleForm:
// 0x11 is superscript, 0x91 is not.
bool IsSuper(BYTE a) { return (a & 0x90) == 0x10; }
bool IsSub(BYTE a) { return (a & 0xA0) == 0x20; }

// Text that may stand inside a CSS declaration or a quoted attribute value.
bool SafeValue(const std::string& s) {
  // Control characters are tested first, which also keeps a NUL from matching the terminator that
  // strchr would find.
  for (unsigned char ch : s)
    if (ch < 0x20 || std::strchr("\"'<>&;{}\\", ch)) return false;
  return true;
}

// The colour of a run as "rgb(r,g,b)" (style form) or "#rrggbb" (font tags).
std::string ColorText(BYTE index, const BYTE* value, bool hex) {
  char text[kColorTextSize];
  // A stored RGB value wins over the index, except that black stored beside a nonzero index counts
  // as not set: index 2 with 0,0,0 gives the colour of index 2, while index 0 with 0,0,0 gives
  // black.
  if (value && (ReadWordLE(value, 0) & kColorFlagRgb) &&
      (index == 0 || value[2] || value[3] || value[4])) {
    std::snprintf(text, sizeof text, hex ? "#%02x%02x%02x" : "rgb(%d,%d,%d)", value[2], value[3],
                  value[4]);
    return text;
  }
  if (ColorIndexToText(index, text, sizeof text, hex ? kColorTextHex : kColorTextRgb) != NOERROR)
    return hex ? "#000000" : "rgb(0,0,0)";
  return text;
}

bool SameFont(const FontId& a, const FontId& b) {
  return a.face == b.face && a.attributes == b.attributes && a.color == b.color &&
         a.pointSize == b.pointSize;
}

bool IsButtonRecord(const RenderContext* c) {
  return c->currentNode && c->currentNode->signature == SIG_CD_BUTTON;
}

// Bold, italic, underline, strike-through, superscript and subscript elements, each only when
// its closing tag is not open.
void AttributeElements(RenderContext* c, BYTE a, bool withDecoration, std::string& out) {
  const bool strong = HasFlag(c, rflag::kWAICompliant) || HasFlag(c, rflag::kHybridFontTags);
  auto open = [&](const char* start, const char* end) {
    out += start;
    PushOpenTag(c, 0, end);
  };
  // Bold is left out when an effect bit is set, unlike italic.
  if ((a & kFontBold) && !(a & kFontEffect) && !IsTagOpen(c, 0, "</b>", false) &&
      !IsTagOpen(c, 0, "</strong>", false))
    strong ? open("<strong>", "</strong>") : open("<b>", "</b>");
  if ((a & kFontItalic) && !IsTagOpen(c, 0, "</i>", false) && !IsTagOpen(c, 0, "</em>", false))
    strong ? open("<em>", "</em>") : open("<i>", "</i>");
  if (withDecoration) {
    if ((a & kFontUnderline) && !IsTagOpen(c, 0, "</u>", false)) open("<u>", "</u>");
    if ((a & kFontStrike) && !IsTagOpen(c, 0, "</strike>", false) &&
        !IsTagOpen(c, 0, "</s>", false))
      open("<strike>", "</strike>");
  }
  if (IsSuper(a) && !IsTagOpen(c, 0, "</sup>", false)) open("<sup>", "</sup>");
  if (IsSub(a) && !IsTagOpen(c, 0, "</sub>", false)) open("<sub>", "</sub>");
}

void FontTagForm(RenderContext* c, FontId f, const FontMarkupOptions& m, std::string& out) {
  const FontId& base = c->baseFont;
  const bool colors = !Suppressed(c, rflag::kSuppressColor);
  const bool faces = !Suppressed(c, rflag::kSuppressFace);
  const bool sizes = !Suppressed(c, rflag::kSuppressSize);
  const bool colorDiffers = c->forceFontColor || f.color != base.color || m.color;
  const bool faceDiffers = c->forceFontFace || f.face != base.face;
  // Sizes are compared after conversion to the 1 to 7 scale: with the default steps, 9 and 10
  // points are both size 2, so that difference alone writes nothing.
  const bool sizeDiffers = c->forceFontSize || m.forceSize ||
                           PointSizeToFontSize(c, f.pointSize) != PointSizeToFontSize(c, base.pointSize);
  // A difference counts only if its kind is not suppressed; a changed colour with colours
  // suppressed still leaves the run unchanged.
  const bool unchanged = (!colorDiffers || !colors) && (!faceDiffers || !faces) &&
                         (!sizeDiffers || !sizes);
  if (!unchanged || m.rightToLeft || c->directionFlag) {
    const bool basefont = HasFlag(c, rflag::kStandardFontTags) && !HasFlag(c, rflag::kFragment) &&
                          c->baseFontFlag;
    std::string tag = basefont ? "<basefont" : "<font";
    if (colors && (c->forceFontColor || f.color != base.color || m.color))
      tag += " color='" + ColorText(f.color, m.color, true) + "'";
    if (sizes && sizeDiffers) {
      char size[32];
      std::snprintf(size, sizeof size, " size='%d'", PointSizeToFontSize(c, f.pointSize));
      tag += size;
    }
    if (faces && faceDiffers) {
      const std::string name = RunFaceName(c, f.face, false);
      if (!name.empty()) tag += " face='" + name + "'";
    } else {
      RunFaceName(c, f.face, false);  // the symbol selector still follows the run's face
    }
    if (m.rightToLeft) {
      tag += " dir='rtl'";
      // The flag is not cleared in this code: once a run was right-to-left, later left-to-right
      // runs state their direction explicitly, even when their font equals the base font.
      c->directionFlag = 1;
    } else if (c->directionFlag) {
      tag += " dir='ltr'";
    }
    // A basefont has no content and so no closing tag on the stack. A font tag that gained no
    // attribute, for instance because the face has no usable name, is dropped.
    if (basefont) {
      out += tag + (IsXHTML(c) ? " />" : ">");
    } else if (tag != "<font") {
      out += tag + ">";
      PushOpenTag(c, 0, "</font>");
    }
  } else {
    RunFaceName(c, f.face, false);
  }
  if (f.attributes != base.attributes && !Suppressed(c, rflag::kSuppressAttributes))
    AttributeElements(c, f.attributes, true, out);
}

// Composes in a fixed order: close the span and attribute elements that no longer fit, open a span
// with this run's declarations, then open attribute elements inside it. With noSpan, and no
// button, `out` receives the bare declarations for a style attribute the caller writes.
void StyleForm(RenderContext* c, FontId f, const FontMarkupOptions& m, std::string& out) {
  const FontId& base = c->baseFont;
  const FontId& last = c->lastFont;
  const bool colors = !Suppressed(c, rflag::kSuppressColor);
  const bool faces = !Suppressed(c, rflag::kSuppressFace);
  const bool sizes = !Suppressed(c, rflag::kSuppressSize);
  const bool button = m.background && IsButtonRecord(c);
  // 1. An open span that no longer fits this run is closed.
  if (!m.noSpan && IsTagOpen(c, 0, "</span>", false) &&
      ((faces && f.face != last.face) || (colors && (f.color != last.color || m.color)) ||
       (sizes && f.pointSize != last.pointSize))) {
    CloseOptions o;
    o.onlyIfOpen = true;
    CloseOpenTagsInto(c, 0, "</span>", o, m.composeOnly ? &out : nullptr);
  }
  // 2. A named paragraph style with a font of its own.
  if (c->currentRule && c->currentRule->hasFont) {
    // The rule already gives the font, so no span is written. Its id is unpacked from the low byte
    // up and noted as the last font; FontToHTML leaves lastFont alone in this case, so the next
    // run is compared with the rule's font.
    const DWORD id = c->currentRule->fontId;
    c->lastFont = FontId{static_cast<BYTE>(id), static_cast<BYTE>(id >> 8),
                         static_cast<BYTE>(id >> 16), static_cast<BYTE>(id >> 24)};
    return;
  }
  // Attribute elements the last run had and this one has not are closed before anything of
  // this run opens, so that closing them never takes this run's own span with them.
  if (!m.noSpan) {
    const BYTE had = last.attributes, has = f.attributes;
    CloseOptions o;
    o.onlyIfOpen = true;
    // Bold and italic may be open under either of two tags, depending on the flags when they were
    // opened, so the second is tried when the first is not open.
    auto close = [&](const char* a, const char* b) {
      if (IsTagOpen(c, 0, a, false)) CloseOpenTagsInto(c, 0, a, o, &out);
      else if (b) CloseOpenTagsInto(c, 0, b, o, &out);
    };
    if ((had & kFontBold) && !(has & kFontBold)) close("</b>", "</strong>");
    if ((had & kFontItalic) && !(has & kFontItalic)) close("</i>", "</em>");
    if (IsSuper(had) && !IsSuper(has)) close("</sup>", nullptr);
    if (IsSub(had) && !IsSub(has)) close("</sub>", nullptr);
  }
  // Called for its effect on symbolSelector, which must follow the run's face even when no span is
  // written below.
  RunFaceName(c, f.face, true);
  // A plain run needs no span because it looks like its surroundings; a continuing run stays in
  // the span already open. Highlight or direction rules out both, since each needs a declaration
  // of its own.
  const bool plain = SameFont(f, base) && !m.color && !c->forceFontFace && !c->forceFontSize &&
                     !c->forceFontColor && !m.forceSize && !m.rightToLeft && !c->directionFlag;
  const bool continues = IsTagOpen(c, 0, "</span>", true) && SameFont(f, last) && !m.color &&
                         !m.rightToLeft && !c->directionFlag;
  const bool all = Suppressed(c, rflag::kSuppressFace) && Suppressed(c, rflag::kSuppressSize) &&
                   Suppressed(c, rflag::kSuppressAttributes) && Suppressed(c, rflag::kSuppressColor);
  if (!(plain || continues) && !(all && !button)) {
    std::string s;
    size_t start = 0;
    std::string lang =
        c->language[0] ? std::string("lang=\"") + c->language + "\" " : std::string();
    // On a book's page the direction is an attribute of the element (step 12 writes no CSS).
    const std::string dir =
        m.rightToLeft || c->directionFlag ? DirectionAttribute(c, m.rightToLeft) : std::string();
    // The first character of the direction text is cut and a blank added at the end, to match the
    // form of the lang attribute before it.
    if (!dir.empty()) lang += dir.substr(1) + " ";
    if (button) {
      s = HasFlag(c, rflag::kTextButtons) ? "<div class='buttonbg'><span "
                                          : "<button disabled=\"disabled\" type=\"button\" "
                                            "title=\"Button disabled\" ";
      s += lang;
      s += std::string("style=\"") + c->braceOpen + "background-color:#e4e4e4;";
      // The flags occupy bytes 4 to 7, so a shorter button record counts as having none.
      const DWORD flags = c->currentNode->length >= 8 ? ReadDwordLE(c->currentNode->bytes, 4) : 0;
      if (flags & 0x1000) s += "border-radius: 6px;";
      else if (flags & 0x2000) s += "border-radius: 0px;";
      // Marks where the declarations begin; step 13 compares the final size with it to see whether
      // anything was added.
      start = s.size();
    } else if (!m.noSpan) {
      s = "<span " + lang + "style=\"" + c->braceOpen;
      start = s.size();
    }
    char text[160];
    // 6. Size.
    if (sizes && (c->forceFontSize || m.forceSize || f.pointSize != base.pointSize)) {
      // Relative forms take 10 points as the unit: 12 becomes 120% or 1.2em. They are tested
      // before the superscript case, so only absolute sizes shrink there, to 80% rounded down: 12
      // gives 9pt.
      if (HasFlag(c, rflag::kRelativePtSize) && HasFlag(c, rflag::kRelativePercent))
        std::snprintf(text, sizeof text, "font-size:%ld%%; ", static_cast<long>(f.pointSize) * 10);
      else if (HasFlag(c, rflag::kRelativePtSize))
        std::snprintf(text, sizeof text, "font-size:%3.1fem; ", f.pointSize / 10.0);
      else if (IsSuper(f.attributes) || IsSub(f.attributes))
        std::snprintf(text, sizeof text, "font-size:%dpt; ", static_cast<int>(f.pointSize * 0.8));
      else
        std::snprintf(text, sizeof text, "font-size:%dpt; ", f.pointSize);
      s += text;
    } else if (sizes && (IsSuper(f.attributes) || IsSub(f.attributes))) {
      std::snprintf(text, sizeof text, "font-size:%dpt; ", static_cast<int>(base.pointSize * 0.8));
      s += text;
    }
    // 7. Highlight.
    if (m.color) {
      const WORD flags = ReadWordLE(m.color, 0);
      const bool rgba = CSS3Features(c) & kCSS3Rgba;
      // The highest of the three highlight bits wins. The solid colours serve output without rgba
      // support.
      if (flags & 0x8000) s += rgba ? "background:rgba(255,255,194,0.7);" : "background:#ffffc2;";
      else if (flags & 0x4000) s += rgba ? "background:rgba(255,224,230,0.7);" : "background:#ffe0e6;";
      else if (flags & 0x2000) s += rgba ? "background:rgba(224,255,255,0.7);" : "background:#e0ffff;";
    }
    // 8. Colour.
    if (colors && (c->forceFontColor || f.color != base.color || m.color))
      s += "color:" + ColorText(f.color, m.color, false) + "; ";
    // 9. Background.
    if (m.background) {
      std::snprintf(text, sizeof text, "background-color: rgb(%d,%d,%d);", m.background[2],
                    m.background[3], m.background[4]);
      s += text;
    }
    // 10. Decoration.
    if (!HasFlag(c, rflag::kHybridFontTags) && !Suppressed(c, rflag::kSuppressAttributes)) {
      const BYTE a = f.attributes;
      if (a != base.attributes) {
        if (!m.noDecoration) {
          // An effect bit switches both decorations off. Inside a link, a run with neither states
          // none, so that the link's own underline does not show.
          const bool u = (a & kFontUnderline) && !(a & kFontEffect);
          const bool st = (a & kFontStrike) && !(a & kFontEffect);
          if (u && st) s += "text-decoration:underline line-through; ";
          else if (u) s += "text-decoration:underline; ";
          else if (st) s += "text-decoration:line-through; ";
          else if (c->insideLink) s += "text-decoration:none; ";
        }
        if ((CSS3Features(c) & kCSS3Text) && (a & kFontEffect)) {
          const bool rgba = CSS3Features(c) & kCSS3Rgba;
          const char* shade = rgba ? "rgba(0,0,0,.4)" : "#888888";
          // Bits 0x10 and 0x20 choose the shadow once the effect bit is set: 0x92 masks to 0x90
          // and takes the first form, 0xA0 the second; with neither or both bits the third
          // applies.
          if ((a & 0xB0) == 0x90) {
            std::snprintf(text, sizeof text, "text-shadow:2px 0px 2px %s,-1px 1px 1px %s;", shade, shade);
          } else if ((a & 0xB0) == 0xA0) {
            std::snprintf(text, sizeof text, "text-shadow: -2px -1px 1px %s;", shade);
          } else {
            std::snprintf(text, sizeof text, "text-shadow:2px 2px 1px %s;",
                          rgba ? "rgba(0,0,0,.3)" : "#888888");
          }
          s += text;
          if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
        }
      } else if (c->insideLink && !(a & kFontUnderline)) {
        s += "text-decoration:none;";
      }
    }
    // 11. Family.
    if (faces && (c->forceFontFace || f.face != base.face)) {
      const std::string name = RunFaceName(c, f.face, true);
      if (!name.empty()) s += "font-family: " + name + ";";
    }
    // 12. Direction.
    if (m.rightToLeft) {
      s += DirectionStyle(c, true, "direction:%s;");
      c->directionFlag = 1;
    } else if (c->directionFlag) {
      s += DirectionStyle(c, false, "direction:%s;");
    }
    // 13.
    if (s.size() > start || button || (!dir.empty() && !m.noSpan)) {
      if (m.noSpan && !button) {
        out += s;
      } else {
        s += std::string(c->braceClose) + "\"";
        if (button) {
          s += ">";
          if (HasFlag(c, rflag::kTextButtons)) {
            // The closing tags are pushed in the order the elements were opened, so the span
            // inside is closed before the division around it.
            PushOpenTag(c, 0, "</div>");
            PushOpenTag(c, 0, "</span>");
          } else {
            PushOpenTag(c, 0, "</button>");
          }
        } else if (c->currentNode && c->currentNode->signature == SIG_CD_EMBEDDEDCTL &&
                   m.background) {
          s += IsXHTML(c) ? " />" : ">";
        } else {
          s += ">";
          PushOpenTag(c, 0, "</span>");
        }
        out += s;
      }
    }
  }
  // Bare declarations end here; elements added after them would land inside the caller's attribute
  // value.
  if (m.noSpan) return;
  // 5. Attribute elements of the run.
  if (HasFlag(c, rflag::kAddFontColor) && colors && c->currentNode &&
      (c->currentNode->signature == SIG_CD_TEXT || c->currentNode->signature == SIG_CD_BIDI_TEXT) &&
      (f.color != base.color || c->forceFontColor)) {
    out += "<font color='" + ColorText(f.color, m.color, true) + "'>";
    PushOpenTag(c, 0, "</font>");
  }
  if (f.attributes != base.attributes && !Suppressed(c, rflag::kSuppressAttributes))
    AttributeElements(c, f.attributes, false, out);
}

}  // namespace

// The steps are inclusive upper limits tried in order, so configured sizes must ascend. With the
// defaults 11 gives 3, as it exceeds 10 but not 12, and anything above 24 gives 7. A step
// configured as 0 takes its default.
int PointSizeToFontSize(const RenderContext* c, BYTE size) {
  static const WORD kDefaults[6] = {8, 10, 12, 14, 18, 24};
  for (int n = 0; n < 6; ++n) {
    const WORD t = c->fontSizes[n] ? c->fontSizes[n] : kDefaults[n];
    if (size <= t) return n + 1;
  }
  return 7;
}

// Besides answering the name, this sets symbolSelector for the run, so callers invoke it even when
// they discard the name. An empty answer means that no face is to be written: the id is unknown,
// or the name holds characters that would break the markup.
std::string RunFaceName(RenderContext* c, BYTE face, bool styleForm) {
  c->symbolSelector = 0;
  char buffer[kFaceNameSize] = "";
  if (!c->item || !c->item->FindFaceByID(face, buffer)) return "";
  std::string name(buffer);
  if (HasFlag(c, rflag::kReplaceWingdings)) {
    BYTE selector = 0;
    // Only the first eight letters are compared, so numbered variants match too: "Wingdings 2"
    // selects 2, "Wingdings 3" selects 3 and plain "Wingdings" 1.
    if (strncasecmp(name.c_str(), "Wingding", 8) == 0)
      selector = name.find('2') != std::string::npos ? 2 : name.find('3') != std::string::npos ? 3 : 1;
    else if (strcasecmp(name.c_str(), "Webdings") == 0) selector = 4;
    else if (name == "Symbol") selector = 5;
    if (selector) {
      c->symbolSelector = selector;
      // The symbol font replaces the name before the substitution below, and may therefore be
      // substituted itself.
      name = c->symbolFont;
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (c->initialFonts[i][0] && strcasecmp(name.c_str(), c->initialFonts[i]) == 0) {
      name = c->substituteFonts[i];
      // The style form stops at the first match. The tag form goes on with the new name, so
      // substitutions can chain: with A to B followed by B to C, A becomes B in a style but C in a
      // tag.
      if (styleForm) break;
    }
  }
  return SafeValue(name) ? name : "";
}

// Writes the markup unless composeOnly is set, and hands it to `composed` in either case when
// given. Even with composeOnly the tag stack and lastFont change, so the caller must put the text
// into the page at this point. The answer is always NOERROR.
STATUS FontToHTML(RenderContext* c, FontId font, const FontMarkupOptions& m, std::string* composed) {
  std::string out;
  // A font id of size 0 names no size (a button built without a label font stores all zeros):
  // its text shows at the item's own size, never at a size of nothing that hides it.
  if (font.pointSize == 0) font.pointSize = c->baseFont.pointSize;
  c->symbolSelector = 0;
  // A button is still composed when all font output is suppressed, because its element and
  // background are needed whatever the font.
  const bool button = m.background && IsButtonRecord(c);
  const bool all = HasFlag(c, rflag::kSuppressFace) && HasFlag(c, rflag::kSuppressSize) &&
                   HasFlag(c, rflag::kSuppressAttributes) && HasFlag(c, rflag::kSuppressColor);
  if (!(all && !button)) {
    if (HasFlag(c, rflag::kStandardFontTags) || HasFlag(c, rflag::kHybridFontTags))
      FontTagForm(c, font, m, out);
    else
      StyleForm(c, font, m, out);
  }
  if (!m.composeOnly) OutWrite(c, out);
  if (composed) *composed = out;
  // When a paragraph rule supplied the font, StyleForm has already noted the rule's font; storing
  // the run's font here would overwrite it.
  if (!(c->currentRule && c->currentRule->hasFont && !HasFlag(c, rflag::kStandardFontTags) &&
        !HasFlag(c, rflag::kHybridFontTags)))
    c->lastFont = font;
  return NOERROR;
}

// Red is the low byte: 0x00FF8000 gives red 0, green 128 and blue 255. A null pointer skips that
// part.
void SplitRGB(DWORD color, BYTE* red, BYTE* green, BYTE* blue) {
  if (red) *red = static_cast<BYTE>(color & 0xFF);
  if (green) *green = static_cast<BYTE>((color >> 8) & 0xFF);
  if (blue) *blue = static_cast<BYTE>((color >> 16) & 0xFF);
}

// Red must reach the sum of the others, and each of them at most about half of red: 200,60,60
// passes, 200,110,20 fails because 220 exceeds 210. The sums are computed as int and cannot wrap.
// Black passes, here and in the blue test, so the two do not exclude each other.
bool IsReddishRGB(BYTE r, BYTE g, BYTE b) {
  return r >= g + b && g <= 150 && b <= 150 && 2 * g <= r + 10 && 2 * b <= r + 10;
}
bool IsBluishRGB(BYTE r, BYTE g, BYTE b) {
  return b >= r + g && r <= 150 && g <= 150 && 2 * r <= b + 10 && 2 * g <= b + 10;
}
bool IsReddishColor(DWORD color) {
  BYTE r, g, b;
  SplitRGB(color, &r, &g, &b);
  return IsReddishRGB(r, g, b);
}
// Expects the byte order of SplitRGB, red lowest; a value packed the other way round would be
// judged as reddish instead.
bool IsBluishColor(DWORD color) {
  BYTE r, g, b;
  SplitRGB(color, &r, &g, &b);
  return IsBluishRGB(r, g, b);
}
