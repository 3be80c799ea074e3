#include "records/describe.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/status.h"
#include "records/builder_support.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fonts.h"
#include "session/numbers.h"
#include "session/propstring.h"

namespace {

// A double a record stores, as the whole number a description prints: the record is outside
// input, so NaN prints 0 and the infinities the nearer bound.
long StoredWhole(double value) { return ClampedInteger<long>(value, LONG_MIN, LONG_MAX, 0); }

// True when the property `own` is asked for (its index or "all") and not yet written; marks it.
bool Take(WORD own, WORD index, WORD all, DWORD* done) {
  if (index != own && index != all) return false;
  if (done && done[own]) return false;
  if (done) done[own] = 1;
  return true;
}

std::string Printf(const char* format, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

std::string ColourValueText(DWORD value) {
  WORD index = value ? PaletteIndexOf(value) : 0;
  if (index) {
    char text[kColorTextSize];
    ColorIndexToText(index, text, sizeof text, kColorTextHex);
    return text;
  }
  return Printf("rgb(%u,%u,%u)", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

std::string Quoted(const char* name, const BYTE* text, WORD n) {
  const char* t = reinterpret_cast<const char*>(text);
  char q = ChooseQuoteChar(t, n);
  return std::string(name) + q + std::string(t, n) + q + " ";
}

}  // namespace

char ChooseQuoteChar(const char* text, WORD length) {
  std::string t = text ? std::string(text, strnlen(text, length)) : "";
  for (char q : {'\'', '"', '|'})
    if (t.find(q) == std::string::npos) return q;
  return '~';
}

STATUS DescribeLayerPosition(const BYTE* r, DWORD length, std::string* out, WORD index,
                             DWORD* done) {
  if (!r || !out || length < 72 || r[0] != SIG_CD_POSITIONING) return NOERROR;
  const WORD all = kLayerPropertiesAll;
  if (Take(9, index, all, done))
    *out += Printf("ZIndex=%d ", static_cast<int>(static_cast<int32_t>(ReadDwordLE(r, 4))));
  if (Take(8, index, all, done)) {
    BYTE s = r[2];
    *out += std::string("Scheme=") +
            (s == 0 ? "static" : s == 2 ? "relative" : s == 3 ? "fixed" : "absolute") + " ";
  }
  if (Take(10, index, all, done))
    *out += Printf("BrowserLeftOffset=%ld ", StoredWhole(ReadDoubleLE(r + 56)));
  if (Take(11, index, all, done))
    *out += Printf("BrowserRightOffset=%ld ", StoredWhole(ReadDoubleLE(r + 64)));
  static const struct {
    WORD own;
    const char* name;
    size_t at;
  } kSides[] = {{0, "Top='", 8}, {1, "Left='", 20}};
  for (const auto& side : kSides)
    if (Take(side.own, index, all, done)) {
      char text[128] = "";
      CSSLength l = ReadCssLength(r + side.at);
      FormatCSSLength(&l, text, sizeof text);
      *out += std::string(side.name) + text + "' ";
    }
  return NOERROR;
}

STATUS DescribeHRProperties(const RecordNode* node, std::string* out, WORD index, DWORD* done) {
  if (!node || !node->bytes || !out || node->signature != SIG_CD_HORIZONTALRULE || node->length < 16)
    return NOERROR;
  const BYTE* r = node->bytes;
  const WORD all = kRulePropertiesAll;
  DWORD flags = ReadDwordLE(r, 4);
  WORD width = ReadWordLE(r, 8);
  WORD height = ReadWordLE(r, 10);
  WORD colour = ReadWordLE(r, 12);
  WORD gradient = ReadWordLE(r, 14);
  if ((flags & 4 || index == 0) && Take(0, index, all, done))
    *out += (flags & 4) ? "FitToWindow='Yes' " : "FitToWindow='No' ";
  if ((flags & 8 || index == 7) && Take(7, index, all, done))
    *out += (flags & 8) ? "No3DShadow='Yes' " : "No3DShadow='No' ";
  if ((flags & 1 || index == 8) && Take(8, index, all, done)) {
    if (!(flags & 1)) {
      *out += "Color='none' ";
    } else {
      const RecordNode* next = node->next;
      char text[kColorTextSize] = "";
      if (next && next->bytes && next->signature == SIG_CD_COLOR && next->length >= 8) {
        WORD f = ReadWordLE(next->bytes, 2);
        if (f & kColorFlagSystem) std::strcpy(text, "system");
        else if (f & kColorFlagNone) std::strcpy(text, "none");
        else ColorRecordToText(colour, next->bytes, text, sizeof text, kColorTextHex);
      } else {
        ColorIndexToText(colour, text, sizeof text, kColorTextHex);
      }
      *out += std::string("Color='") + text + "' ";
    }
  }
  if ((flags & 2 || index == 9) && Take(9, index, all, done)) {
    if (flags & 2) {
      char text[kColorTextSize] = "";
      ColorIndexToText(gradient, text, sizeof text, kColorTextHex);
      *out += std::string("GradientColor='") + text + "' ";
    } else {
      *out += "GradientColor='none' ";
    }
  }
  if (Take(10, index, all, done))
    *out += (flags & 4) ? Printf("Width='%d%%' ", width) : Printf("Width='%3.1f' ", width / 1440.0);
  if (Take(11, index, all, done)) *out += Printf("Height='%3.1f' ", height / 1440.0);
  return NOERROR;
}

STATUS DescribeImageMap(const RecordNode* node, std::string* out, WORD index, DWORD* done) {
  if (!node || !node->bytes || !out || node->signature != SIG_CD_MAPELEMENT || node->length < 34)
    return NOERROR;
  WORD n = ReadWordLE(node->bytes, 8);
  if (34u + n > node->length) return NOERROR;
  if ((index == 0 || index == 1) && (!done || !done[0])) {
    if (done) done[0] = 1;
    *out += Quoted("MapName=", node->bytes + 34, n);
  }
  return NOERROR;
}

STATUS DescribeMapArea(const RecordNode* node, std::string* out, WORD index, DWORD* done) {
  if (!node || !node->bytes || !out || node->signature != SIG_CD_AREAELEMENT || node->length < 12)
    return NOERROR;
  const BYTE* r = node->bytes;
  if ((index == 6 || index == 8) && (!done || !done[6])) {
    if (done) done[6] = 1;
    WORD shape = ReadWordLE(r, 8);
    *out += std::string("Shape=") + (shape == 2 ? "circle " : shape == 3 ? "polygon "
                                     : shape == 4 ? "default " : "rectangle ");
  }
  if ((index == 7 || index == 8) && (!done || !done[7])) {
    if (done) done[7] = 1;
    *out += Printf("TabIndex=%d ", ReadWordLE(r, 10));
  }
  return NOERROR;
}

STATUS DescribeTableDisplay(const BYTE* r, DWORD length, std::string* out, WORD index,
                            DWORD* done, int valueOnly) {
  if (!r || !out || length < 44 || ReadWordLE(r, 0) != SIG_CD_PRETABLEBEGIN) return NOERROR;
  const WORD all = kTablePropertiesAll;
  DWORD flags = ReadDwordLE(r, 4);
  auto pair = [&](const char* name, const std::string& value) {
    *out += valueOnly ? value : std::string(name) + "=" + value + " ";
  };
  if (Take(0, index, all, done))
    pair("TableWidth", (flags & 0x41) == 0x41 ? "FIT_TO_WINDOW"
                       : (flags & 1)         ? "FIT_WITH_MARGINS"
                                             : "FIXED");
  if (Take(1, index, all, done)) {
    BYTE viewer = r[18];
    std::string v;
    static const char* const kTransitions[] = {"", "ADVANCE_ON_CLICK", "CONTINUALLY", "ONCE", "",
                                               "", "ONCE_ON_CLICK"};
    if (viewer == 1 || viewer == 2 || viewer == 3 || viewer == 6) {
      if (done) done[3] = 1;
      v = valueOnly ? "ANIMATED" : std::string("ANIMATED Transition=") + kTransitions[viewer];
    } else if (viewer == 4) {
      v = "TABBED";
      if (!valueOnly) {
        if (flags & 0x100) v += " TabSide=LEFT";
        else if (flags & 0x200) v += " TabSide=BOTTOM";
        else if (flags & 0x400) v += " TabSide=RIGHT";
      }
    } else if (viewer == 5) {
      v = (flags & 0x80) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE";
      // Programmable tabs take a side as the tabbed display does.
      if (!valueOnly && (flags & 0x80)) {
        if (flags & 0x100) v += " TabSide=LEFT";
        else if (flags & 0x200) v += " TabSide=BOTTOM";
        else if (flags & 0x400) v += " TabSide=RIGHT";
      }
    } else if (viewer == 8) {
      v = "CAPTIONS";
    } else {
      v = "BASIC";
    }
    pair("RowDisplay", v);
  }
  if (Take(8, index, all, done)) pair("TableBodyColor", ColourValueText(ReadDwordLE(r, 24)));
  if (Take(7, index, all, done)) pair("TableColor", ColourValueText(ReadDwordLE(r, 28)));
  BYTE red = r[34], green = r[35], blue = r[36];
  if ((red || green || blue || index == 5) && Take(5, index, all, done))
    pair("CellBorderColor", Printf("RGB%d,%d,%d", red, green, blue));
  if ((index == 11 || (index == all && (flags & 4))) && Take(11, index, all, done))
    pair("BorderEffects", (flags & 4) ? "DROP_SHADOW" : "NONE");
  return NOERROR;
}

STATUS DescribeTableTabs(const BYTE* r, DWORD length, std::string* out, WORD index, DWORD* done,
                         int valueOnly, const FontFaceLookup* faces) {
  if (!r || !out || length < 62 || ReadWordLE(r, 0) != SIG_CD_TABLEDATAEXTENSION) return NOERROR;
  const WORD all = kTablePropertiesAll;
  WORD indent = ReadWordLE(r, 14);
  if ((indent || index == 27) && Take(27, index, all, done)) {
    std::string v = Printf("%4.2f", indent / 1440.0);
    *out += valueOnly ? v : "TabIndent=\"" + v + "\" ";
  }
  WORD equal = ReadWordLE(r, 12);
  if ((equal || index == 26) && Take(26, index, all, done)) {
    const char* v = equal ? "Yes" : "No";
    *out += valueOnly ? std::string(v) : std::string("TabsEqual=") + v + " ";
  }
  if (ReadWordLE(r, 40) > 13 && Take(28, index, all, done)) {
    BYTE colour[8] = {static_cast<BYTE>(SIG_CD_COLOR), 8};
    std::memcpy(colour + 2, r + 56, 6);
    // Attributes, size and face before the colour: a font text is read for sizes up to its
    // colour, so this order reads back as the font it tells.
    std::string font;
    STATUS st = NOERROR;
    for (WORD part : {kFontPropTextAttributes, kFontPropPointSize, kFontPropFontFace, kFontPropFontColor}) {
      char text[256] = "";
      STATUS s = FormatFontSpec(FontIdFromBytes(r + 48), colour, faces, text, sizeof text, part);
      if (s && !st) st = s;
      if (!*text) continue;
      if (!font.empty()) font += ' ';
      font += text;
    }
    *out += valueOnly ? font : "TabFont='" + font + "' ";
    return st;
  }
  return NOERROR;
}

STATUS DescribeTableStyle(const BYTE* r, DWORD length, std::string* out, WORD index, DWORD* done,
                          int valueOnly) {
  if (!r || !out || length < 14 || (r[0] != SIG_CD_TABLEBEGIN && r[0] != SIG_CD_NESTEDTABLEBEGIN))
    return NOERROR;
  const WORD all = kTablePropertiesAll;
  WORD flags = ReadWordLE(r, 12);
  auto pair = [&](const char* name, const std::string& value) {
    *out += valueOnly ? value : std::string(name) + "=" + value + " ";
  };
  if (Take(0, index, all, done)) pair("TableWidth", (flags & 1) ? "FIT_WITH_MARGINS" : "FIXED");
  if (Take(1, index, all, done)) pair("RowDisplay", "BASIC");
  if (Take(6, index, all, done)) {
    // SOLID sets every colour-style bit, the alternating ones among them: it is told first.
    const char* style = (flags & 0x6F80) == 0x6F80 ? "Solid"
                        : (flags & 0x800)    ? "Alternating_Rows"
                        : (flags & 0x400)  ? "Alternating_Columns"
                        : (flags & 0x80)   ? "Left_Top"
                        : (flags & 0x200)  ? "Left"
                        : (flags & 0x2000) ? "Right_Top"
                        : (flags & 0x4000) ? "Right"
                        : (flags & 0x100)  ? "Top"
                        : (flags & 0x6F80) ? "Solid"
                                           : "NONE";
    pair("TableColorStyle", style);
  }
  if ((flags & 0x0C || index == 4) && Take(4, index, all, done))
    pair("CellBorderStyle", (flags & 4) ? "GROOVE" : (flags & 8) ? "RIDGE" : "SOLID");
  if (Take(5, index, all, done)) pair("CellBorderColor", "RGB0,0,0");
  return NOERROR;
}

STATUS DescribeRowCycle(const BYTE* r, DWORD length, std::string* out, WORD index, DWORD* done,
                        int valueOnly) {
  if (!r || !out || length < 6 || r[0] != SIG_CD_TIMERINFO) return NOERROR;
  if (Take(2, index, kTablePropertiesAll, done)) {
    std::string v = Printf("%ld", static_cast<long>(static_cast<int32_t>(ReadDwordLE(r, 2))));
    *out += valueOnly ? v : "RowCycleMilliseconds=" + v + " ";
  }
  return NOERROR;
}

STATUS DescribeAltText(const BYTE* r, DWORD length, std::string* out, WORD index, DWORD* done) {
  if (!r || !out || length < 12 || ReadWordLE(r, 0) != SIG_CD_ALTTEXT) return NOERROR;
  WORD n = ReadWordLE(r, 4);
  if (12u + n > length) return NOERROR;
  if (Take(0, index, kGraphicPropertiesAll, done)) *out += Quoted("AltText=", r + 12, n);
  return NOERROR;
}

STATUS DescribeCaption(const BYTE* r, DWORD length, std::string* out, WORD index, DWORD* done) {
  if (!r || !out || length < 28 || ReadWordLE(r, 0) != SIG_CD_CAPTION) return NOERROR;
  WORD n = ReadWordLE(r, 4);
  if (28u + n > length) return NOERROR;
  if (Take(1, index, kGraphicPropertiesAll, done)) *out += Quoted("Caption=", r + 28, n);
  return NOERROR;
}

STATUS ParseHRProperties(LSXLsiSession* /*session*/, WORD signature, BYTE* r,
                         const char* properties, int initial) {
  if (!r) return NOERROR;
  PropertyReader p(properties);
  if (signature == SIG_CD_COLOR) {
    if (initial) {
      std::memset(r, 0, 8);
      r[0] = static_cast<BYTE>(SIG_CD_COLOR);
      r[1] = 8;
      WriteWordLE(r, 2, 1);
    }
    if (const char* v = p.Get("Color=")) {
      WORD index = 0;
      DWORD colour = 0;
      WORD flags = kColorFlagRgb;
      if (EqualsNoCase(v, "none")) {
        WriteWordLE(r, 2, static_cast<WORD>(ReadWordLE(r, 2) | 5));
        std::memset(r + 4, 0, 4);
      } else if (EqualsNoCase(v, "system")) {
        WriteWordLE(r, 2, static_cast<WORD>(ReadWordLE(r, 2) | 9));
        r[4] = r[5] = r[6] = 240;
        r[7] = 0;
      } else if (ParseColor(v, &index, &colour, &flags) == NOERROR) {
        WriteWordLE(r, 2, flags);
        r[4] = static_cast<BYTE>(colour & 0xFF);
        r[5] = static_cast<BYTE>((colour >> 8) & 0xFF);
        r[6] = static_cast<BYTE>((colour >> 16) & 0xFF);
        r[7] = 0;
      }
    }
    if (const char* v = p.Get("GradientColor=")) {
      WORD index = 0;
      DWORD colour = 0;
      WORD flags = kColorFlagRgb;
      if (EqualsNoCase(v, "none")) {
        r[1] = 8;
      } else if (ParseColor(v, &index, &colour, &flags) == NOERROR) {
        r[1] = 14;
        WriteWordLE(r, 8, flags);
        r[10] = static_cast<BYTE>(colour & 0xFF);
        r[11] = static_cast<BYTE>((colour >> 8) & 0xFF);
        r[12] = static_cast<BYTE>((colour >> 16) & 0xFF);
        r[13] = 0;
        WriteWordLE(r, 2, static_cast<WORD>(ReadWordLE(r, 2) | kColorFlagGradient));
      }
    }
    return NOERROR;
  }
  if (signature != SIG_CD_HORIZONTALRULE) return NOERROR;
  if (initial) {
    std::memset(r, 0, 16);
    WriteWordLE(r, 0, SIG_CD_HORIZONTALRULE);
    WriteWordLE(r, 2, 16);
    WriteDwordLE(r, 4, 4);
    WriteWordLE(r, 8, 100);
    WriteWordLE(r, 10, 7);
  }
  DWORD flags = ReadDwordLE(r, 4);
  if (const char* v = p.Get("FitToWindow=")) {
    if (EqualsNoCase(v, "Yes")) flags |= 4;
    else if (EqualsNoCase(v, "No")) flags &= ~4u;
  }
  if (const char* v = p.Get("No3DShadow=")) {
    if (EqualsNoCase(v, "Yes")) flags |= 8;
    else if (EqualsNoCase(v, "No")) flags &= ~8u;
  }
  static const struct {
    const char* name;
    size_t at;
    DWORD bit;
  } kColours[] = {{"Color=", 12, 1}, {"GradientColor=", 14, 2}};
  for (const auto& c : kColours) {
    const char* v = p.Get(c.name);
    if (!v) continue;
    WORD index = 0;
    DWORD colour = 0;
    if (EqualsNoCase(v, "none")) {
      WriteWordLE(r, c.at, 0xFFFF);
      flags &= ~c.bit;
    } else if (ParseColor(v, &index, &colour, nullptr) == NOERROR) {
      WriteWordLE(r, c.at, index);
      flags |= c.bit;
    }
  }
  WriteDwordLE(r, 4, flags);
  return NOERROR;
}
