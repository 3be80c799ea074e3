/*
 * Turns colour texts into palette indexes and colour values, prints them back as text, and reads
 * the page colour from a note's $Info item. ParseColor sorts out names and free text and hands RGB
 * and hexadecimal forms to ParseColorSpec, which turns back to ParseColor for what it cannot read
 * itself. The palette, the sixteen standard rows and the colour words share one index order, so an
 * index found in one fits the others. UseNotesColorNames steers both parsing and printing, so a
 * printed name reads back as the same index only while the setting is unchanged.
 */
#include "session/colour.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "session/propstring.h"
#include "platform/hex.h"
#include "platform/item.h"
#include "platform/status.h"

namespace {

// Palette entries written as 0xRRGGBB; stored with red in the low byte.
constexpr DWORD Swap(DWORD rgb) {
  // Exchanges the outer bytes and keeps green in place: 0xFF8000 becomes 0x0080FF. A second call
  // restores the original.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

// The position is the colour index, so entries must not be moved. Some colours repeat: white
// stands at 1, 16 and 31, and a search by value answers the lowest.
constexpr DWORD kPaletteRgb[kColorPaletteSize] = {
    0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xff00ff, 0xffff00, 0x00ffff,
    0x800000, 0x008000, 0x000080, 0x800080, 0x808000, 0x008080, 0x808080, 0xc0c0c0,
    0xffffff, 0xceefff, 0xc2ffff, 0xd0ffff, 0xbfffe0, 0xdfffe0, 0xffffe0, 0xffefc2,
    0xfff1e0, 0xffe0e0, 0xffe0e8, 0xffe0f1, 0xffe0ff, 0xf5e0ff, 0xe6e0ff, 0xffffff,
    0xdce1ff, 0xb0e1ff, 0x7fffff, 0xb4f1f1, 0x91ffc2, 0xd5ffc1, 0xffffa4, 0xffe2a1,
    0xffe1c0, 0xffbfbf, 0xffbfd2, 0xffbfe1, 0xfdc1ff, 0xe4c0ff, 0xcec0ff, 0xf7f7f7,
    0xb6c0ff, 0x81c2ff, 0x35ffff, 0x80f1f1, 0x7fff7f, 0xcaff82, 0xffff7f, 0xffe082,
    0xffc082, 0xff9f9f, 0xff9fc2, 0xff9fe2, 0xff9fff, 0xcf9fff, 0xa99fff, 0xefefef,
    0x9f9fff, 0x719fff, 0x00ffff, 0x74e0e0, 0x32ff41, 0xc7ff42, 0xffff42, 0xffbf00,
    0xef9152, 0xff8080, 0xff82c0, 0xff81e0, 0xff7fff, 0xc282ff, 0xa082ff, 0xe1e1e1,
    0x8080ff, 0x4181ff, 0x18e1ff, 0x40e1e1, 0x00ff00, 0xb2ff00, 0xffff00, 0xe0a100,
    0xff8121, 0xff8161, 0xff60a1, 0xff62c0, 0xff5fff, 0xaf60ff, 0x8860ff, 0xd2d2d2,
    0x4040ff, 0x1e42ff, 0x18bfff, 0x00e1e1, 0x00e100, 0xade100, 0xe0e000, 0xbf8200,
    0xff8000, 0xff8141, 0xff4282, 0xff40c1, 0xf942ff, 0xa040ff, 0x7040ff, 0xc0c0c0,
    0x351fff, 0x101fff, 0x0081ff, 0x00bfbf, 0x00c200, 0x96c100, 0xc2c100, 0xc08141,
    0xe16200, 0xff4141, 0xff0042, 0xff00c2, 0xff22ff, 0x972bf5, 0x5922ff, 0xb2b2b2,
    0x251fe0, 0x0020e1, 0x0062e2, 0x00a1a1, 0x00a000, 0x829f00, 0x80803f, 0xa06000,
    0xc24100, 0xbf2100, 0xc20041, 0xff0081, 0xff00ff, 0x8000ff, 0x4100ff, 0xa2a2a2,
    0x0000c2, 0x0000ff, 0x0041bf, 0x3f8080, 0x3f803f, 0x508200, 0x626000, 0x804000,
    0xe21f00, 0xc24040, 0xa20040, 0xa10060, 0xe000e0, 0x7f00df, 0x4100c2, 0x8f8f8f,
    0x0000a0, 0x0000e1, 0x003fa1, 0x006262, 0x006000, 0x3c6000, 0x414000, 0x802f00,
    0xff0000, 0xa02020, 0xa10022, 0x800040, 0x9f00a1, 0x7f00c0, 0x0f009f, 0x808080,
    0x000060, 0x1212c2, 0x004282, 0x004242, 0x004200, 0x234000, 0x3f3200, 0x602000,
    0xc22000, 0xc02222, 0x800000, 0x7f001f, 0x800080, 0x400082, 0x000080, 0x5f5f5f,
    0x000040, 0x121fa1, 0x004260, 0x002121, 0x002100, 0x1f2000, 0x412000, 0x4f2000,
    0xe00000, 0xa10000, 0x610000, 0x62001f, 0x5f0040, 0x420062, 0x120062, 0x4f4f4f,
    0xa1b1d0, 0x75a1e0, 0x6ab0d2, 0x7cc2c0, 0x68c182, 0x97c081, 0xbcc27f, 0xcfb271,
    0xd2b1b1, 0xe09f9f, 0xe0a1c0, 0xde9fe2, 0xeb91ef, 0xc89fe2, 0xbc8ff1, 0x2f2f2f,
    0x4f607f, 0x5262a1, 0x106280, 0x3f8282, 0x1f623f, 0x3e613c, 0x5e6037, 0x604110,
    0x824242, 0xa16062, 0x814162, 0x813160, 0x622160, 0x522162, 0x623f81, 0x000000,};

// The colour tables hold their texts in the rows, not as pointers: the loader then writes no
// relocation into them at start-up.
struct CssName {
  // Sized for the longest name, "LightGoldenRodYellow", 20 characters and the terminator.
  char name[21];
  // Red is in the high byte here, so the value must pass through Swap before it is handed out.
  DWORD rgb;
};

// CSS colour names with their CSS values (0xRRGGBB).
const CssName kCssNames[] = {
    {"AliceBlue", 0xF0F8FF}, {"Aqua", 0x00FFFF}, {"Azure", 0xF0FFFF}, {"Bisque", 0xFFE4C4},
    {"BlanchedAlmond", 0xFFEBCD}, {"BlueViolet", 0x8A2BE2}, {"BurlyWood", 0xDEB887},
    {"Chartreuse", 0x7FFF00}, {"Coral", 0xFF7F50}, {"Cornsilk", 0xFFF8DC}, {"Cyan", 0x00FFFF},
    {"DarkCyan", 0x008B8B}, {"DarkGray", 0xA9A9A9}, {"DarkKhaki", 0xBDB76B},
    {"DarkOliveGreen", 0x556B2F}, {"DarkOrchid", 0x9932CC}, {"DarkSalmon", 0xE9967A},
    {"DarkSlateBlue", 0x483D8B}, {"DarkTurquoise", 0x00CED1}, {"DeepPink", 0xFF1493},
    {"DimGray", 0x696969}, {"Feldspar", 0xD19275}, {"FloralWhite", 0xFFFAF0},
    {"Fuchsia", 0xFF00FF}, {"GhostWhite", 0xF8F8FF}, {"GoldenRod", 0xDAA520}, {"Green", 0x008000},
    {"HoneyDew", 0xF0FFF0}, {"IndianRed", 0xCD5C5C}, {"Ivory", 0xFFFFF0}, {"Lavender", 0xE6E6FA},
    {"LawnGreen", 0x7CFC00}, {"LightBlue", 0xADD8E6}, {"LightCyan", 0xE0FFFF},
    {"LightGrey", 0xD3D3D3}, {"LightPink", 0xFFB6C1}, {"LightSeaGreen", 0x20B2AA},
    {"LightSlateBlue", 0x8470FF}, {"LightSteelBlue", 0xB0C4DE}, {"Lime", 0x00FF00},
    {"Linen", 0xFAF0E6}, {"Maroon", 0x800000}, {"MediumBlue", 0x0000CD},
    {"MediumPurple", 0x9370DB}, {"MediumSlateBlue", 0x7B68EE}, {"MediumTurquoise", 0x48D1CC},
    {"MidnightBlue", 0x191970}, {"MistyRose", 0xFFE4E1}, {"NavajoWhite", 0xFFDEAD},
    {"OldLace", 0xFDF5E6}, {"OliveDrab", 0x6B8E23}, {"OrangeRed", 0xFF4500},
    {"PaleGoldenRod", 0xEEE8AA}, {"PaleTurquoise", 0xAFEEEE}, {"PapayaWhip", 0xFFEFD5},
    {"Peru", 0xCD853F}, {"Plum", 0xDDA0DD}, {"Purple", 0x800080}, {"RosyBrown", 0xBC8F8F},
    {"SaddleBrown", 0x8B4513}, {"SandyBrown", 0xF4A460}, {"SeaShell", 0xFFF5EE},
    {"Silver", 0xC0C0C0}, {"SlateBlue", 0x6A5ACD}, {"Snow", 0xFFFAFA}, {"SteelBlue", 0x4682B4},
    {"Teal", 0x008080}, {"Tomato", 0xFF6347}, {"Violet", 0xEE82EE}, {"Wheat", 0xF5DEB3},
    {"WhiteSmoke", 0xF5F5F5}, {"YellowGreen", 0x9ACD32}, {"AntiqueWhite", 0xFAEBD7},
    {"Aquamarine", 0x7FFFD4}, {"Beige", 0xF5F5DC}, {"Black", 0x000000}, {"Blue", 0x0000FF},
    {"Brown", 0xA52A2A}, {"CadetBlue", 0x5F9EA0}, {"Chocolate", 0xD2691E},
    {"CornflowerBlue", 0x6495ED}, {"Crimson", 0xDC143C}, {"DarkBlue", 0x00008B},
    {"DarkGoldenRod", 0xB8860B}, {"DarkGreen", 0x006400}, {"DarkMagenta", 0x8B008B},
    {"Darkorange", 0xFF8C00}, {"DarkRed", 0x8B0000}, {"DarkSeaGreen", 0x8FBC8F},
    {"DarkSlateGray", 0x2F4F4F}, {"DarkViolet", 0x9400D3}, {"DeepSkyBlue", 0x00BFFF},
    {"DodgerBlue", 0x1E90FF}, {"FireBrick", 0xB22222}, {"ForestGreen", 0x228B22},
    {"Gainsboro", 0xDCDCDC}, {"Gold", 0xFFD700}, {"Gray", 0x808080}, {"GreenYellow", 0xADFF2F},
    {"HotPink", 0xFF69B4}, {"Indigo", 0x4B0082}, {"Khaki", 0xF0E68C}, {"LavenderBlush", 0xFFF0F5},
    {"LemonChiffon", 0xFFFACD}, {"LightCoral", 0xF08080}, {"LightGoldenRodYellow", 0xFAFAD2},
    {"LightGreen", 0x90EE90}, {"LightSalmon", 0xFFA07A}, {"LightSkyBlue", 0x87CEFA},
    {"LightSlateGray", 0x778899}, {"LightYellow", 0xFFFFE0}, {"LimeGreen", 0x32CD32},
    {"Magenta", 0xFF00FF}, {"MediumAquaMarine", 0x66CDAA}, {"MediumOrchid", 0xBA55D3},
    {"MediumSeaGreen", 0x3CB371}, {"MediumSpringGreen", 0x00FA9A}, {"MediumVioletRed", 0xC71585},
    {"MintCream", 0xF5FFFA}, {"Moccasin", 0xFFE4B5}, {"Navy", 0x000080}, {"Olive", 0x808000},
    {"Orange", 0xFFA500}, {"Orchid", 0xDA70D6}, {"PaleGreen", 0x98FB98},
    {"PaleVioletRed", 0xDB7093}, {"PeachPuff", 0xFFDAB9}, {"Pink", 0xFFC0CB},
    {"PowderBlue", 0xB0E0E6}, {"Red", 0xFF0000}, {"RoyalBlue", 0x4169E1}, {"Salmon", 0xFA8072},
    {"SeaGreen", 0x2E8B57}, {"Sienna", 0xA0522D}, {"SkyBlue", 0x87CEEB}, {"SlateGray", 0x708090},
    {"SpringGreen", 0x00FF7F}, {"Tan", 0xD2B48C}, {"Thistle", 0xD8BFD8}, {"Turquoise", 0x40E0D0},
    {"VioletRed", 0xD02090}, {"White", 0xFFFFFF}, {"Yellow", 0xFFFF00},};

// Each array is just wide enough for its longest text and the terminator, such as "DarkMagenta" or
// "rgb(255,255,255)"; a longer entry needs a wider array.
struct StandardColor {
  char notesName[12];
  char webName[8];
  char hex[8];
  char rgb[17];
};

// The row number is the palette index, and the printers index this table directly. Its texts must
// therefore agree with the first sixteen palette entries.
const StandardColor kStandard[16] = {
    {"Black", "Black", "#000000", "rgb(0,0,0)"},
    {"White", "White", "#ffffff", "rgb(255,255,255)"},
    {"Red", "Red", "#ff0000", "rgb(255,0,0)"},
    {"Green", "Lime", "#00ff00", "rgb(0,255,0)"},
    {"Blue", "Blue", "#0000ff", "rgb(0,0,255)"},
    {"Magenta", "Fuchsia", "#ff00ff", "rgb(255,0,255)"},
    {"Yellow", "Yellow", "#ffff00", "rgb(255,255,0)"},
    {"Cyan", "Aqua", "#00ffff", "rgb(0,255,255)"},
    {"DarkRed", "Maroon", "#800000", "rgb(128,0,0)"},
    {"DarkGreen", "Green", "#008000", "rgb(0,128,0)"},
    {"DarkBlue", "Navy", "#000080", "rgb(0,0,128)"},
    {"DarkMagenta", "Purple", "#800080", "rgb(128,0,128)"},
    {"DarkYellow", "Olive", "#808000", "rgb(128,128,0)"},
    {"DarkCyan", "Teal", "#008080", "rgb(0,128,128)"},
    {"Gray", "Gray", "#808080", "rgb(128,128,128)"},
    {"LightGray", "Silver", "#C0C0C0", "rgb(192,192,192)"},
};

// Colour words in the order they are tried. vocabulary: 0 both, 1 Notes only, 2 web only.
struct ColorWord {
  char word[12];
  WORD index;
  int vocabulary;
};

// When a text holds several colour words, the order here decides, not the order in the text: "red
// on black" gives BLACK, index 0. GREEN has two rows because its index depends on the vocabulary.
const ColorWord kColorWords[] = {
    {"BLACK", 0, 0},      {"WHITE", 1, 0},      {"DARKBLUE", 10, 0},   {"NAVY", 10, 0},
    {"DARKCYAN", 13, 0},  {"TEAL", 13, 0},      {"DARKGREEN", 9, 0},   {"GREEN", 9, 2},
    {"DARKMAGENTA", 11, 0}, {"PURPLE", 11, 0},  {"DARKRED", 8, 0},     {"MAROON", 8, 0},
    {"DARKYELLOW", 12, 0}, {"OLIVE", 12, 0},    {"RED", 2, 0},         {"GREEN", 3, 1},
    {"LIME", 3, 0},       {"BLUE", 4, 0},       {"MAGENTA", 5, 0},     {"FUCHSIA", 5, 0},
    {"CYAN", 7, 0},       {"AQUA", 7, 0},       {"YELLOW", 6, 0},      {"LIGHTGRAY", 15, 0},
    {"LIGHTGREY", 15, 0}, {"SILVER", 15, 0},    {"GRAY", 14, 0},       {"GREY", 14, 0},
};

// Digits are not letters here, which lets COLOR count as a whole word in "COLOR17".
inline bool IsAsciiAlpha(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Folds ASCII capitals only, whatever the locale; bytes from 0x80 up stay as they are.
inline unsigned char Lower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // At least one text has ended here, so they are equal only when both have.
  return *a == *b;
}

bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (!*text || Lower(*text) != Lower(*prefix)) return false;
  }
  return true;
}

// 0 for a character that is not a digit, as the colour readers want.
int HexDigit(char c) { return std::max(HexDigitValue(c), 0); }

// Reads two characters without a length check, so the caller must have made sure they exist. A
// character that is no digit counts as 0: "G1" gives 1.
DWORD HexPair(const char* p) { return static_cast<DWORD>(HexDigit(p[0]) * 16 + HexDigit(p[1])); }

// atoi's rules without its overflow: white space, a sign, digits; modulo 2^32.
int32_t LeadingInt(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  // The sum is unsigned because signed overflow would be undefined; here it wraps, so "4294967297"
  // gives 1.
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<uint32_t>(*s++ - '0');
  // Negating while still unsigned keeps the lowest 32-bit number clear of signed overflow.
  return static_cast<int32_t>(negative ? 0u - v : v);
}

// The components are added, not masked, so a value above 255 carries into the next byte: red 256
// gives the same result as green 1. The unsigned arithmetic also defines the result for negative
// components.
DWORD Compose(int64_t r, int64_t g, int64_t b) {
  return static_cast<DWORD>(static_cast<uint64_t>(r) + 256 * static_cast<uint64_t>(g) +
                            65536 * static_cast<uint64_t>(b));
}

// The index of the first colour word found, or -1.
int FindColorWord(const char* text) {
  for (const ColorWord& w : kColorWords) {
    // These two tests leave one GREEN row in play: index 3 with the Notes names, index 9 with the
    // web names.
    if (w.vocabulary == 1 && !UseNotesColorNames) continue;
    if (w.vocabulary == 2 && UseNotesColorNames) continue;
    if (FindDelimitedWord(text, w.word)) return w.index;
  }
  return -1;
}

// Writes `text` into dest when it fits (terminator included).
STATUS Put(char* dest, size_t size, const char* text) {
  // With no room even for a terminator nothing is written; in the other failing case below the
  // destination becomes an empty text.
  if (!dest || size == 0) return ERR_NOT_FIT;
  size_t n = strlen(text);
  // Equality fails too, as the terminator needs a byte: "#ffffff" has 7 characters and needs a
  // size of 8.
  if (n >= size) {
    dest[0] = '\0';
    return ERR_NOT_FIT;
  }
  memcpy(dest, text, n + 1);
  return NOERROR;
}

// The index must be below 16; both printers test this before they call.
const char* StandardName(WORD index) {
  return UseNotesColorNames ? kStandard[index].notesName : kStandard[index].webName;
}

}  // namespace

// The macros apply Swap to every entry while compiling, eight per E8, so the table needs no set-up
// at run time. Thirty groups of eight make the 240 entries.
const DWORD ColorPalette[kColorPaletteSize] = {
#define E(i) Swap(kPaletteRgb[i])
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
    E8(0),   E8(8),   E8(16),  E8(24),  E8(32),  E8(40),  E8(48),  E8(56),
    E8(64),  E8(72),  E8(80),  E8(88),  E8(96),  E8(104), E8(112), E8(120),
    E8(128), E8(136), E8(144), E8(152), E8(160), E8(168), E8(176), E8(184),
    E8(192), E8(200), E8(208), E8(216), E8(224), E8(232),
#undef E8
#undef E
};

// Starts with the Notes vocabulary, so "Green" means index 3 until some code sets this to 0.
int UseNotesColorNames = 1;

bool IsHexString(const char* text, size_t n) {
  // Null passes whatever n is, whereas an empty text passes only with n 0. The parsers here
  // therefore test the length as well.
  if (!text) return true;
  size_t len = strlen(text);
  if (n == 0) n = len;
  if (n > len) return false;  // the terminator is no hexadecimal digit
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

const char* FindDelimitedWord(const char* text, const char* word) {
  // Only the first occurrence is examined. In "DARKRED RED" the search for RED stops inside
  // DARKRED, is refused because of the K before it, and does not go on to the second word.
  const char* p = FindNoCase(text, word);
  if (!p) return nullptr;
  // The test against text comes first so that p[-1] is not read before the start of the text.
  if (p > text && IsAsciiAlpha(static_cast<unsigned char>(p[-1]))) return nullptr;
  // When the word ends the text this reads the terminator, which is no letter, so the word is
  // accepted.
  if (IsAsciiAlpha(static_cast<unsigned char>(p[strlen(word)]))) return nullptr;
  return p;
}

const char* FindWordStart(const char* text, const char* word) {
  // What follows the word is left unchecked: RGB is found in "RGBA(1,2,3)", where
  // FindDelimitedWord refuses it because of the A.
  const char* p = FindNoCase(text, word);
  if (!p) return nullptr;
  if (p > text && IsAsciiAlpha(static_cast<unsigned char>(p[-1]))) return nullptr;
  return p;
}

WORD PaletteIndexOf(DWORD value) {
  for (WORD i = 0; i < kColorPaletteSize; ++i) {
    // Only an exact match counts; no nearest colour is sought. As 0 is also the index of black,
    // the caller cannot tell black from "not in the palette" by the answer alone.
    if (ColorPalette[i] == value) return i;
  }
  return 0;
}

DWORD ParseColorSpec(const char* text, WORD* flags) {
  // Set before anything is read, so a null text or an unknown colour also leaves the RGB flag
  // behind.
  if (flags) *flags = kColorFlagRgb;
  if (!text) return 0;
  size_t len = strlen(text);
  int64_t r = 0, g = 0, b = 0;
  // RGBA must be tested before RGB, which is a prefix of it and would match both.
  bool rgba = StartsNoCase(text, "RGBA");
  if (rgba || StartsNoCase(text, "RGB")) {
    const char* p = text + (rgba ? 4 : 3);
    while (*p == ' ') ++p;
    // The parenthesis is optional: "RGB 10,20,30" reads like "RGB(10,20,30)".
    if (*p == '(') ++p;
    // Components missing from the text stay 0, so "RGB(10)" is red 10 alone. A missing alpha keeps
    // 100, fully opaque.
    int64_t parts[3] = {0, 0, 0};
    double alpha = 100;
    int wanted = rgba ? 4 : 3;
    for (int i = 0; i < wanted; ++i) {
      while (*p == ' ') ++p;
      if (i < 3) {
        parts[i] = LeadingInt(p);
      } else {
        // Alpha is brought to per cent: "5%" gives 5, and a fraction such as "0.5" gives 50.
        alpha = strchr(p, '%') ? LeadingInt(p) : strtod(p, nullptr) * 100;
      }
      while (*p && *p != ',' && *p != ' ') ++p;
      // The list goes on only when a comma directly follows the number. Blanks are skipped after a
      // comma, not before it.
      if (*p != ',') break;
      ++p;
    }
    r = parts[0];
    g = parts[1];
    b = parts[2];
    // Nearly transparent counts as no colour: RGBA(1,2,3,0.05) has alpha 5, so the flags become 5
    // and the value 0. Without a flags output this could not be reported, and the plain colour is
    // answered.
    if (rgba && flags && alpha < 10) {
      *flags = kColorFlagRgb | kColorFlagNone;
      return 0;
    }
  } else if (text[0] == '#' && len >= 7) {
    // Six digits are read and anything after them is ignored.
    r = HexPair(text + 1);
    g = HexPair(text + 3);
    b = HexPair(text + 5);
  } else if (text[0] == '#' && len == 4) {
    // Multiplying by 17 doubles the digit: f gives 15 * 17 = 255, and 8 gives 136, which is 0x88.
    r = HexDigit(text[1]) * 17;
    g = HexDigit(text[2]) * 17;
    b = HexDigit(text[3]) * 17;
  } else if (len == 6 && IsHexString(text, 0)) {
    r = HexPair(text);
    g = HexPair(text + 2);
    b = HexPair(text + 4);
  } else {
    // This cannot recurse without end: ParseColor calls back only with "#" and at least six
    // characters, a text starting with RGB, or six bare digits, and all of these are handled
    // above. The index starts at 0, so WINDOWTEXT comes out black here.
    WORD index = 0;
    DWORD value = 0;
    return ParseColor(text, &index, &value, flags) == NOERROR ? value : 0;
  }
  // Applies to each notation read above, so #f0f0f0 is marked just like RGB(240,240,240). The
  // value itself is still answered as 0xF0F0F0.
  if (flags && *flags == kColorFlagRgb && r == 240 && g == 240 && b == 240) {
    *flags = kColorFlagRgb | kColorFlagSystem;
  }
  return Compose(r, g, b);
}

STATUS ParseColor(const char* text, WORD* index, DWORD* value, WORD* flags) {
  // Must be read before finish overwrites the caller's index; WINDOWTEXT needs it below.
  WORD remembered = index ? *index : 0;
  WORD idx = 0;
  DWORD val = 0;
  // Every return goes through here, so both outputs are written on failure too, as 0. The flags
  // are not: a colour found by name leaves them as the caller set them.
  auto finish = [&](STATUS s) {
    if (index) *index = idx;
    if (value) *value = val;
    return s;
  };
  if (!text || !*text) return finish(NOERROR);
  std::string t = text;
  // Doubling the digits lets the seven-character branch below read the short form: "#f80" becomes
  // "#ff8800".
  if (t.size() == 4 && t[0] == '#') t = {'#', t[1], t[1], t[2], t[2], t[3], t[3]};
  const char* s = t.c_str();
  // Index and value are 0, as for black, so only the flags tell the two apart.
  if (EqualNoCase(s, "transparent")) {
    if (flags) *flags = kColorFlagNone;
    return finish(NOERROR);
  }
  // These texts may hold more than the colour itself, so they are searched for a known word
  // instead of being compared whole.
  if (t.find(' ') != std::string::npos || StartsNoCase(s, "RGB") || s[0] == '#') {
    if (s[0] == '#' && t.size() >= 7) {
      val = ParseColorSpec(s, flags);
      idx = PaletteIndexOf(val);
      return finish(NOERROR);
    }
    // Colour words win over COLOR and RGB in the same text. A blank separates words, so "dark red"
    // finds RED, index 2, and not DARKRED.
    int word = FindColorWord(s);
    if (word >= 0) {
      idx = static_cast<WORD>(word);
    } else if (const char* c = FindDelimitedWord(s, "COLOR")) {
      // Skips the five letters of COLOR and reads the number: "COLOR17 GRADIENT1,2,3" gives index
      // 17.
      idx = static_cast<WORD>(LeadingInt(c + 5));
    } else {
      const char* rgb = FindDelimitedWord(s, "RGB");
      // The search for RGB refuses "RGBA(" because a letter follows, so that form needs its own
      // search.
      if (!rgb) rgb = FindDelimitedWord(s, "RGBA");
      if (!rgb) return finish(ERR_BAD_ARG);
      // Parsing starts at the keyword, so text before it does not matter. What ColorRecordToText
      // prints for a gradient, "rgb(10,20,30) GRADIENT1,2,3", yields its first colour.
      val = ParseColorSpec(rgb, flags);
      idx = PaletteIndexOf(val);
      return finish(NOERROR);
    }
  } else {
    if (t.size() == 3 && IsHexString(s, 0)) {
      t = {t[0], t[0], t[1], t[1], t[2], t[2]};
      // The assignment may have moved the string's buffer, so the old pointer must not be used any
      // more.
      s = t.c_str();
    }
    if (t.size() == 6 && IsHexString(s, 0)) {
      val = ParseColorSpec(s, flags);
      idx = PaletteIndexOf(val);
      return finish(NOERROR);
    }
    int word = FindColorWord(s);
    if (word >= 0) {
      idx = static_cast<WORD>(word);
    } else if (FindDelimitedWord(s, "WINDOWTEXT")) {
      // The caller's index is kept, and the value is then taken from the palette below.
      idx = remembered;
    } else {
      // Tried last, so a word of the current vocabulary wins over the CSS name: with the Notes
      // names "Green" is index 3, not the CSS 0x008000.
      for (const CssName& css : kCssNames) {
        if (EqualNoCase(s, css.name)) {
          val = Swap(css.rgb);
          // Returns at once because the palette look-up below would replace the value by that of
          // index 0. A CSS name thus answers index 0 with its own value: "Coral" gives 0x507FFF,
          // so the caller must use the value.
          return finish(NOERROR);
        }
      }
      return finish(ERR_BAD_ARG);
    }
  }
  // An index of 240 or above is kept but has no palette entry: "COLOR 300" succeeds with index 300
  // and value 0.
  if (idx < kColorPaletteSize) val = ColorPalette[idx];
  return finish(NOERROR);
}

STATUS ColorIndexToText(WORD index, char* dest, size_t size, WORD mode) {
  char text[kColorTextSize];
  if (index < 16) {
    // Any mode other than name and hex falls through to the rgb text.
    const char* t = mode == kColorTextName ? StandardName(index)
                    : mode == kColorTextHex ? kStandard[index].hex
                                            : kStandard[index].rgb;
    return Put(dest, size, t);
  }
  // Checking the range here keeps the palette read within bounds; an index beyond it prints as
  // black.
  DWORD c = index < kColorPaletteSize ? ColorPalette[index] : 0;
  unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  if (mode == kColorTextName || mode == kColorTextHex) {
    // Palette colours above 15 have no name, so name mode prints hex as well: index 17 gives
    // "#ceefff".
    snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
  } else {
    snprintf(text, sizeof text, "rgb(%u,%u,%u)", r, g, b);
  }
  return Put(dest, size, text);
}

STATUS ColorRecordToText(WORD index, const BYTE* record, char* dest, size_t size, WORD mode) {
  if (mode == kColorTextHex) return ColorIndexToText(index, dest, size, mode);
  // A record counts when its length byte covers one colour value.
  if (record && record[1] < kColorRecordSize) record = nullptr;
  // Put together byte by byte, low byte first, so the record may start at an odd address.
  WORD flags = record ? static_cast<WORD>(record[2] | (record[3] << 8)) : 0;
  char text[kColorTextSize];
  if (mode != kColorTextName) {
    if (record && (flags & kColorFlagRgb)) {
      snprintf(text, sizeof text, "rgb(%u,%u,%u)", record[4], record[5], record[6]);
      return Put(dest, size, text);
    }
    return Put(dest, size, index < 16 ? kStandard[index].rgb : "rgb(0,0,0)");
  }
  bool matches = false;
  // A gradient record is longer than this, so it never counts as matching and its colours are
  // always printed in full.
  if (record && record[1] == kColorRecordSize) {
    DWORD rgb = Compose(record[4], record[5], record[6]);
    for (WORD k = 0; k < 16; ++k) {
      if (ColorPalette[k] == rgb) {
        // The sixteen standard colours are all different, so the first hit settles it. Red 255
        // alone with index 2 matches and prints as the name; with index 5 it prints as
        // "rgb(255,0,0)".
        matches = k == index;
        break;
      }
    }
  }
  if (record && (flags & kColorFlagRgb) && !matches) {
    int n = snprintf(text, sizeof text, "rgb(%u,%u,%u)", record[4], record[5], record[6]);
    // The length byte must cover the second colour before bytes 10 to 12 are read. The longest
    // result has 36 characters, so it fits the buffer.
    if ((flags & kColorFlagGradient) && record[1] >= kColorRecordGradientSize) {
      snprintf(text + n, sizeof text - static_cast<size_t>(n), " GRADIENT%u,%u,%u", record[10],
               record[11], record[12]);
    }
    return Put(dest, size, text);
  }
  if (index < 16) return Put(dest, size, StandardName(index));
  // Name mode keeps the number here, so the index survives in the text, unlike the hex that
  // ColorIndexToText prints.
  snprintf(text, sizeof text, "COLOR%u", static_cast<unsigned>(index));
  return Put(dest, size, text);
}

namespace {

// The page-colour fields of a note's $Info record (a document record: paper colour index
// WORD at 2, extended paper colour index WORD at 12, paper colour value at 14).
struct InfoColors {
  WORD paper = 0;
  WORD paperExt = 0;
  NotesColorValue value = {0, 0, 0, 0, 0};
};

STATUS ReadInfoColors(NOTEHANDLE note, InfoColors* out) {
  BLOCKID item, valueBlock;
  WORD type = 0;
  DWORD valueLen = 0;
  STATUS s = NSFItemInfo(note, "$Info", 5, &item, &type, &valueBlock, &valueLen);
  if (s) return s;
  const BYTE* v = OSLockBlock(const BYTE, valueBlock);
  // The lock gave nothing, so there is nothing to unlock on this way out.
  if (!v) return ERR_ITEM_NOT_FOUND;
  // The value's first two bytes come before the record; skipping them makes the offsets below
  // count from the record's start.
  const BYTE* rec = v + 2;
  // The lengths are unsigned, so subtracting 2 from a shorter value would wrap to a huge length
  // and defeat the checks below.
  DWORD len = valueLen >= 2 ? valueLen - 2 : 0;
  auto word = [&](DWORD at) -> WORD {
    // A field past the end of a short record reads as 0.
    return at + 2 <= len ? static_cast<WORD>(rec[at] | (rec[at + 1] << 8)) : 0;
  };
  out->paper = word(2);
  out->paperExt = word(12);
  // The colour value takes bytes 14 to 19 and is read whole or not at all; a shorter record leaves
  // it zero.
  if (len >= 20) {
    out->value.flags = word(14);
    out->value.red = rec[16];
    out->value.green = rec[17];
    out->value.blue = rec[18];
    out->value.component4 = rec[19];
  }
  // The record pointer refers to the locked block, so the unlock must come after the last field is
  // copied.
  OSUnlockBlock(valueBlock);
  return NOERROR;
}

}  // namespace

STATUS GetBackgroundColorText(NOTEHANDLE note, char* dest, size_t size) {
  // White is written first, so the later returns without a colour already leave a valid answer.
  // This also tests the size once for all: the other results are equally long.
  STATUS s = Put(dest, size, "#ffffff");
  if (s) return s;
  InfoColors info;
  // A failed look-up is not an error for the caller; white stands.
  if (!note || ReadInfoColors(note, &info) != NOERROR) return NOERROR;
  char text[kColorTextSize];
  const NotesColorValue& c = info.value;
  // An all-zero value counts as not set, so the palette indexes decide. A black page is therefore
  // reported through its index.
  if (c.red == 0 && c.green == 0 && c.blue == 0) {
    // The extended index is preferred; 240 stands for neither being usable, and white then
    // remains.
    WORD index = info.paperExt < kColorPaletteSize ? info.paperExt
                 : info.paper < kColorPaletteSize  ? info.paper
                                                   : kColorPaletteSize;
    if (index >= kColorPaletteSize) return NOERROR;
    DWORD p = ColorPalette[index];
    snprintf(text, sizeof text, "#%02x%02x%02x", p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
  } else {
    snprintf(text, sizeof text, "#%.2x%.2x%.2x", c.red, c.green, c.blue);
  }
  return Put(dest, size, text);
}

STATUS GetInfoColors(NOTEHANDLE note, WORD* index, NotesColorValue* color) {
  // Comes before the defaults, so without a note the outputs stay untouched.
  if (!note) return ERR_ITEM_NOT_FOUND;
  // Set before the look-up, so a note without $Info still leaves white and "no colour" along with
  // the error status.
  if (index) *index = 1;
  if (color) *color = NotesColorValue{kColorFlagNone, 0, 0, 0, 0};
  InfoColors info;
  STATUS s = ReadInfoColors(note, &info);
  if (s) return s;
  // A stored value without the RGB flag is passed over and the default stays.
  if (color && (info.value.flags & kColorFlagRgb)) *color = info.value;
  if (index) {
    // The same preference as in GetBackgroundColorText; when both indexes are out of range the 1
    // set above stays.
    if (info.paperExt < kColorPaletteSize) {
      *index = info.paperExt;
    } else if (info.paper < kColorPaletteSize) {
      *index = info.paper;
    }
  }
  return NOERROR;
}
