#include "session/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/status.h"
#include "session/numbers.h"
#include "session/propstring.h"

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(static_cast<unsigned char>(*a)) != Lower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

// The leading number of a text as CSS writes numbers: blanks, a sign, digits, a point and
// digits, and an exponent ("-3e9", "1.5E+2"); an "e" without digits after it is a unit's
// ("1em", "2ex"). No "inf" or "nan".
double LeadingDecimal(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  double v = 0;
  while (IsDigit(*s)) v = v * 10 + (*s++ - '0');
  if (*s == '.') {
    double scale = 0.1;
    for (++s; IsDigit(*s); ++s, scale /= 10) v += (*s - '0') * scale;
  }
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    const bool down = *e == '-';
    if (*e == '-' || *e == '+') ++e;
    if (IsDigit(*e)) {
      int exponent = 0;
      for (; IsDigit(*e); ++e) exponent = std::min(exponent * 10 + (*e - '0'), 9999);
      // Zero stays zero whatever the exponent; a huge one gives infinity, which the callers
      // keep at their bounds.
      if (v != 0) v *= std::pow(10.0, down ? -exponent : exponent);
    }
  }
  return negative ? -v : v;
}

// atoi's rules, modulo 2^32.
int32_t LeadingInt(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  uint32_t v = 0;
  while (IsDigit(*s)) v = v * 10 + static_cast<uint32_t>(*s++ - '0');
  return static_cast<int32_t>(negative ? 0u - v : v);
}

// Truncates toward zero; values outside the 32-bit range give `fallback`.
bool TruncToInt(double d, int32_t* out) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  *out = static_cast<int32_t>(d);
  return true;
}

// One attribute word of a font spec.
enum class AttrKind { Attribute, Script, ColorFlag };
struct AttrWord {
  const char* word;
  WORD bits;
  bool delimited;  // whole word; else a word start (ITALICS, EMBOSSED, ... count)
  AttrKind kind;
};

const AttrWord kAttrWords[] = {
    {"BOLD", kFontBold, true, AttrKind::Attribute},
    {"ITALIC", kFontItalic, false, AttrKind::Attribute},
    {"UNDERLINE", kFontUnderline, false, AttrKind::Attribute},
    {"STRIKE", kFontStrike, false, AttrKind::Attribute},
    {"EMBOSS", kFontEmboss, false, AttrKind::Attribute},
    {"EXTRUDE", kFontExtrude, false, AttrKind::Attribute},
    {"SHADOW", kFontShadow, false, AttrKind::Attribute},
    {"SUPERSCRIPT", kFontSuper, true, AttrKind::Script},
    {"SUBSCRIPT", kFontSub, true, AttrKind::Script},
    {"HIGHLIGHTYELLOW", kColorFlagHighlightYellow, false, AttrKind::ColorFlag},
    {"HIGHLIGHTPINK", kColorFlagHighlightPink, false, AttrKind::ColorFlag},
    {"HIGHLIGHTBLUE", kColorFlagHighlightBlue, false, AttrKind::ColorFlag},
    {"SYSTEMCOLOR", kColorFlagRgb | kColorFlagSystem, false, AttrKind::ColorFlag},
};

constexpr WORD kHighlights =
    kColorFlagHighlightYellow | kColorFlagHighlightPink | kColorFlagHighlightBlue;

void ParseOne(const char* text, const FontFaceLookup* faces, FontSpec& spec, FontSpecMask& mask) {
  char copy[100];
  size_t n = strnlen(text, sizeof copy - 1);
  memcpy(copy, text, n);
  copy[n] = '\0';

  // Generic families, with regard to case.
  if (strstr(copy, "sans-serif")) {
    spec.face = kFaceSans;
    mask.face = 1;
  } else if (strstr(copy, "serif") || strstr(copy, "cursive") || strstr(copy, "fantasy")) {
    spec.face = kFaceSerif;
    mask.face = 1;
  } else if (strstr(copy, "monospace")) {
    spec.face = kFaceMonospace;
    mask.face = 1;
  }
  for (size_t i = 0; i < n; ++i) copy[i] = Upper(copy[i]);

  // A face of the item's table: the longest name found wins.
  if (faces) {
    size_t best = 0;
    for (size_t i = 0; i < faces->FaceCount(); ++i) {
      const char* name = faces->FaceName(i);
      if (!name) continue;
      while (*name == ' ') ++name;
      size_t len = strlen(name);
      if (len > best && FindNoCase(copy, name)) {
        best = len;
        spec.face = faces->FaceId(i);
        mask.face = 1;
      }
    }
  }

  // Numbers: sizes, COLOR numbers, and where a "#" or RGB colour starts.
  const char* start = copy;
  const char* p = copy;
  const char* colorText = nullptr;
  const char* afterLast = nullptr;
  bool colorByNumber = false;
  for (;;) {
    const char* q = p;
    while (*q && !IsDigit(*q) && *q != '#') ++q;
    if (!*q) break;
    if (*q == '#') {
      colorText = q;
      break;
    }
    if (q - start >= 3 && strncmp(q - 3, "RGB", 3) == 0) {
      colorText = q - 3;
      break;
    }
    const char* e = q;
    uint32_t number = 0;
    while (IsDigit(*e)) number = number * 10 + static_cast<uint32_t>(*e++ - '0');
    if (q > start && q[-1] == ',') {
      // part of a list: not a size
    } else if (q - start >= 5 && strncmp(q - 5, "COLOR", 5) == 0) {
      spec.colorIndex = static_cast<BYTE>(number);
      mask.color = 1;
      colorByNumber = true;
    } else {
      spec.pointSize = static_cast<BYTE>(number);
      if (number >= 1 && number <= 200) mask.size = 1;
    }
    p = e;
    afterLast = e;
  }
  const char* rest = colorText ? colorText : afterLast ? afterLast : start;
  if (!colorByNumber && *rest) {
    WORD index = 0;
    DWORD value = 0;
    if (ParseColor(rest, &index, &value, nullptr) == NOERROR) {
      spec.colorIndex = static_cast<BYTE>(index);
      spec.colorValue = value;
      mask.color = 1;
    }
  }

  // Attribute words; only the first occurrence of each is examined.
  spec.attributes = 0;
  for (const AttrWord& w : kAttrWords) {
    const char* at = w.delimited ? FindDelimitedWord(copy, w.word) : FindWordStart(copy, w.word);
    if (!at) continue;
    char sign = at > copy ? at[-1] : 0;
    if (w.kind == AttrKind::ColorFlag) {
      if (sign == '-') {
        spec.colorFlagsClear = static_cast<WORD>(spec.colorFlagsClear | w.bits);
        WORD leave = w.bits == (kColorFlagRgb | kColorFlagSystem) ? kColorFlagSystem : w.bits;
        spec.color.flags = static_cast<WORD>(spec.color.flags & ~leave);
        mask.colorFlagsRemoved = 1;
      } else {
        spec.colorFlagsSet = static_cast<WORD>(spec.colorFlagsSet | w.bits);
        spec.color.flags = static_cast<WORD>(spec.color.flags | w.bits);
        if (sign == '+') {
          mask.colorFlagsAdded = 1;
        } else {
          mask.colorFlagsSet = 1;
        }
      }
      continue;
    }
    BYTE bits = static_cast<BYTE>(w.bits);
    if (sign == '+') {
      spec.attributesAdd |= bits;
      mask.attributesAdded = 1;
      if (w.kind == AttrKind::Script) {
        spec.attributesRemove |= kFontEffect;
        mask.attributesRemoved = 1;
      }
    } else if (sign == '-') {
      spec.attributesRemove |= bits;
      mask.attributesRemoved = 1;
    } else {
      spec.attributes |= bits;
      mask.attributesSet = 1;
    }
  }
  if (FindDelimitedWord(copy, "PLAIN")) {
    spec.attributes = 0;
    mask.attributesSet = 1;
    spec.color.flags = static_cast<WORD>(spec.color.flags & ~kHighlights);
    mask.colorFlagsSet = 1;
    spec.colorFlagsClear = static_cast<WORD>(spec.colorFlagsClear | kHighlights);
    mask.colorFlagsRemoved = 1;
  }
}

// Copies `text` into dest; when it does not fit, keeps the whole words that do.
STATUS PutWords(const std::string& text, char* dest, size_t size) {
  if (!dest || size == 0) return ERR_NOT_FIT;
  if (text.size() < size) {
    memcpy(dest, text.c_str(), text.size() + 1);
    return NOERROR;
  }
  size_t n = size - 1;
  while (n > 0 && text[n] != ' ') --n;
  memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return ERR_NOT_FIT;
}

}  // namespace

const char* FindFaceName(const FontFaceLookup* faces, BYTE faceId) {
  if (!faces) return nullptr;
  for (size_t i = 0; i < faces->FaceCount(); ++i) {
    if (faces->FaceId(i) != faceId) continue;
    const char* name = faces->FaceName(i);
    if (!name) return nullptr;
    while (*name == ' ') ++name;
    return name;
  }
  return nullptr;
}

STATUS ParseFontSpec(const char* first, const char* second, const FontFaceLookup* faces,
                     FontSpec* spec1, FontSpec* spec2, FontSpecMask* mask1, FontSpecMask* mask2) {
  if (spec1) *spec1 = FontSpec{};
  if (spec2) *spec2 = FontSpec{};
  if (mask1) *mask1 = FontSpecMask{};
  if (mask2) *mask2 = FontSpecMask{};
  if (!first) return ERR_BAD_ARG;
  if (spec1 && mask1) ParseOne(first, faces, *spec1, *mask1);
  if (second && *second && spec2 && mask2) ParseOne(second, faces, *spec2, *mask2);
  return NOERROR;
}

STATUS FormatFontSpec(FontId font, const BYTE* colorRecord, const FontFaceLookup* faces, char* dest,
                      size_t size, WORD propertyId) {
  const bool all = propertyId == kFontPropFont;
  if (colorRecord && colorRecord[1] < kColorRecordSize) colorRecord = nullptr;
  const WORD recordFlags =
      colorRecord ? static_cast<WORD>(colorRecord[2] | (colorRecord[3] << 8)) : 0;
  const BYTE a = font.attributes;
  std::string out;
  if (all || propertyId == kFontPropTextAttributes) {
    if (a == 0 && (!colorRecord || recordFlags <= 4095)) {
      out += "Plain ";
    } else {
      if (a & kFontBold) out += "Bold ";
      if (a & kFontItalic) out += "Italic ";
      if (a & kFontUnderline) out += "Underline ";
      if (a & kFontStrike) out += "Strikethrough ";
      if ((a & kFontSuper) && !(a & kFontEffect)) out += "Superscript ";
      if ((a & kFontSub) && !(a & kFontEffect)) out += "Subscript ";
      if (recordFlags & kColorFlagHighlightYellow) out += "HighlightYellow ";
      if (recordFlags & kColorFlagHighlightPink) out += "HighlightPink ";
      if (recordFlags & kColorFlagHighlightBlue) out += "HighlightBlue ";
      if ((a & (kFontEffect | kFontSuper | kFontSub)) == kFontShadow) out += "Shadowed ";
      if ((a & kFontEmboss) == kFontEmboss) out += "Embossed ";
      if ((a & kFontExtrude) == kFontExtrude) out += "Extruded ";
    }
  }
  if (all || propertyId == kFontPropFontColor) {
    char color[kColorTextSize];
    ColorRecordToText(font.color, colorRecord, color, sizeof color, kColorTextHex);
    out += color;
    out += ' ';
  }
  if (all || propertyId == kFontPropPointSize) {
    char size_[16];
    snprintf(size_, sizeof size_, "%dpt ", font.pointSize);
    out += size_;
  }
  if (all || propertyId == kFontPropFontFace) {
    if (const char* name = FindFaceName(faces, font.face)) out += name;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return PutWords(out, dest, size);
}

void ParseCSSLength(CSSLength* length, const char* text, bool keepUnit) {
  if (!length || !text) return;
  if (FindNoCase(text, "auto")) {
    length->flags |= kCssLengthAuto;
    if (EqualNoCase(text, "auto") && !keepUnit) return;
  }
  if (FindNoCase(text, "inherit")) {
    length->flags |= kCssLengthInherit;
    if (EqualNoCase(text, "inherit") && !keepUnit) return;
  }
  length->value = LeadingDecimal(text);
  if (!keepUnit) length->unit = kCssUnitPx;
  if (length->flags) {
    length->unit = kCssUnitNone;
    return;
  }
  if (FindNoCase(text, "px")) {
    length->unit = kCssUnitPx;
  } else if (strchr(text, '%')) {
    length->unit = kCssUnitPercent;
  } else if (FindNoCase(text, "in")) {
    length->unit = kCssUnitInch;
    length->value *= 1440;
  } else if (FindNoCase(text, "ch")) {
    length->unit = kCssUnitCh;
  } else if (FindNoCase(text, "em")) {
    length->unit = kCssUnitEm;
  } else if (FindNoCase(text, "ex")) {
    length->unit = kCssUnitEx;
  }
  // Every reader of a stored length takes it as an integer (pixels, percent, twips): one past
  // that range (a page may place a box three billion pixels off, or write 400 digits) is kept
  // at the nearer bound, so what is stored is what every reader can hold.
  if (!(std::fabs(length->value) <= INT32_MAX))
    length->value = ClampedInteger<int32_t>(length->value, INT32_MIN, INT32_MAX, 0);
}

STATUS FormatCSSLength(const CSSLength* length, char* dest, size_t size) {
  if (!length || !dest || size == 0) return ERR_BAD_ARG;
  std::string text = strnlen(dest, size) < size ? dest : "";
  if (length->flags & kCssLengthAuto) text += "auto ";
  if (length->flags & kCssLengthInherit) text += "inherit ";
  char number[64] = "";
  int32_t whole = 0;
  bool inRange = TruncToInt(length->value, &whole);
  switch (length->unit) {
    case kCssUnitInch:
      snprintf(number, sizeof number, "%fin",
               static_cast<double>(static_cast<float>(length->value / 1440)));
      break;
    case kCssUnitPx:
      if (inRange) snprintf(number, sizeof number, "%dpx", whole);
      break;
    case kCssUnitPercent:
      if (inRange) snprintf(number, sizeof number, "%d%%", whole);
      break;
    case kCssUnitEm:
      if (inRange) snprintf(number, sizeof number, "%dem", whole);
      break;
    case kCssUnitEx:
      if (inRange) snprintf(number, sizeof number, "%dex", whole);
      break;
    case kCssUnitCh:
      if (inRange) snprintf(number, sizeof number, "%dch", whole);
      break;
    default:
      break;
  }
  text += number;
  if (length->flags && !text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() >= size) return ERR_NOT_FIT;
  memcpy(dest, text.c_str(), text.size() + 1);
  return NOERROR;
}

WORD ParseBorderWidth(const char* text, WORD dflt) {
  if (!text || !*text) return dflt;
  if (EqualNoCase(text, "thin")) return 2;
  if (EqualNoCase(text, "medium")) return 4;
  if (EqualNoCase(text, "thick")) return 6;
  const double v = LeadingDecimal(text);
  // Units in twips per inch over 15 twips per pixel; the factors are single precision.
  auto scaled = [&](float factor) -> WORD {
    int32_t px = 0;
    if (!TruncToInt(v * static_cast<double>(factor) * 1440 / 15, &px)) return dflt;
    return static_cast<WORD>(px);
  };
  if (strstr(text, "in")) return scaled(1.0f);
  if (strstr(text, "cm")) return scaled(0.39370078f);
  if (strstr(text, "mm")) return scaled(0.039370079f);
  if (strstr(text, "pt")) return scaled(0.013888889f);
  if (strstr(text, "px")) return static_cast<WORD>(LeadingInt(text));
  if (strstr(text, "em") || strstr(text, "ex")) return scaled(0.15f);
  size_t len = strlen(text);
  if (IsDigit(text[0]) && IsDigit(text[len - 1])) {
    int32_t whole = LeadingInt(text);
    if (whole >= 1) return static_cast<WORD>(whole);
  }
  return dflt;
}

int ParseHTMLAttributes(LSXLsiSession* session, BYTE* record, size_t size, const char* prefix,
                        const char* properties, const char* extra, STATUS* status) {
  (void)session;
  if (status) *status = NOERROR;
  if (!prefix) prefix = "";
  static const char* const kKeys[5] = {
      "HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther="};
  std::string texts[kHtmlAttrTexts];
  bool given = false;
  char value[kPropertyValueSize];
  auto read = [&](const char* key, std::string* out) {
    std::string name = std::string(prefix) + key;
    value[0] = '\0';
    if (!GetPropertyValue(properties, name.c_str(), value)) return false;
    *out = value;
    if (value[0]) given = true;
    return true;
  };
  for (int i = 0; i < 5; ++i) read(kKeys[i], &texts[i]);
  if (extra && *extra) {
    texts[4] += ' ';
    texts[4] += extra;
    given = true;
  }
  if (!read("HTMLName=", &texts[5])) read("Name=", &texts[5]);

  if (!record || size < kHtmlAttrFixedSize) {
    if (status) *status = record ? ERR_NOT_FIT : ERR_BAD_ARG;
    return 0;
  }
  size_t room = size - kHtmlAttrFixedSize;
  if (room > 0xFFFF - kHtmlAttrFixedSize) room = 0xFFFF - kHtmlAttrFixedSize;
  size_t pos = kHtmlAttrFixedSize;
  size_t total = 0;
  for (int i = 0; i < kHtmlAttrTexts; ++i) {
    size_t n = texts[i].size();
    if (n > room - total) {
      n = room - total;
      if (status) *status = ERR_NOT_FIT;
    }
    memcpy(record + pos, texts[i].data(), n);
    record[4 + 2 * i] = static_cast<BYTE>(n);
    record[5 + 2 * i] = static_cast<BYTE>(n >> 8);
    pos += n;
    total += n;
  }
  memset(record + 16, 0, 10);
  WORD length = static_cast<WORD>(kHtmlAttrFixedSize + total);
  record[2] = static_cast<BYTE>(length);
  record[3] = static_cast<BYTE>(length >> 8);
  return given ? 1 : 0;
}

STATUS FormatHTMLAttributes(const BYTE* record, char* dest, size_t size, const char* prefix,
                            WORD wantedId, WORD firstId, WORD allId, BYTE done[6], bool raw) {
  if (!record || !dest || size == 0) return ERR_BAD_ARG;
  if (done) {
    for (int i = 0; i < kHtmlAttrTexts; ++i) {
      if (done[i]) return NOERROR;
    }
  }
  if (!prefix) prefix = "";
  static const char* const kLabels[kHtmlAttrTexts] = {"HTMLId",    "HTMLClass", "HTMLStyle",
                                                      "HTMLTitle", "HTMLOther", "HTMLName"};
  const size_t recordLength = static_cast<size_t>(record[2] | (record[3] << 8));
  WORD lengths[kHtmlAttrTexts];
  size_t sum = 0;
  for (int i = 0; i < kHtmlAttrTexts; ++i) {
    lengths[i] = static_cast<WORD>(record[4 + 2 * i] | (record[5 + 2 * i] << 8));
    sum += lengths[i];
  }
  if (kHtmlAttrFixedSize + sum > recordLength) return ERR_BAD_ARG;
  std::string add;
  bool written[kHtmlAttrTexts] = {};
  size_t offset = kHtmlAttrFixedSize;
  for (int i = 0; i < kHtmlAttrTexts; ++i) {
    const char* text = reinterpret_cast<const char*>(record + offset);
    offset += lengths[i];
    bool want = (wantedId == allId && lengths[i] > 0) || wantedId == firstId + i;
    if (!want) continue;
    if (raw) {
      add.append(text, lengths[i]);
    } else {
      add += prefix;
      add += kLabels[i];
      add += "='";
      add.append(text, lengths[i]);
      add += "' ";
    }
    written[i] = true;
  }
  size_t have = strnlen(dest, size);
  if (have >= size || add.size() >= size - have) return ERR_NOT_FIT;
  memcpy(dest + have, add.c_str(), add.size() + 1);
  if (done) {
    for (int i = 0; i < kHtmlAttrTexts; ++i) {
      if (written[i]) done[i] = 1;
    }
  }
  return NOERROR;
}
