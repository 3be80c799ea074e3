// Colour values and names: the parsers of colour texts ("Red", #ff8000, #f80, ff8000,
// RGB(10,20,30), RGBA(...), COLOR17, CSS names, "transparent"), the printers of colour indexes
// and colour records, the 240-entry palette of Notes colour indexes, the two vocabularies of
// the sixteen standard colours, and the readers of a note's page colour.
//
// Colour value: 32 bits, red in the low byte (red + 256 * green + 65,536 * blue).
// Colour index: 16 bits; 0 to 239 name entries of ColorPalette, 240 and above no colour.
// Colour flags (the flags word of a Notes colour value): 1 RGB colour, 4 no colour, 5 an RGBA
// colour below 10 per cent alpha, 9 the system-colour marker (every component 240), 0x10 a
// gradient colour follows, 0x2000 / 0x4000 / 0x8000 the blue, pink and yellow highlights.
//
// Colour record (stored form): signature byte, length byte (8, or 14 with a gradient), flags
// WORD, red, green, blue, a fourth byte; for a gradient a second flags WORD and red, green,
// blue, fourth byte.
//
// UseNotesColorNames is process-wide (no lock; one call at a time): 1 selects the Notes
// vocabulary (Green = index 3, DarkGreen = 9), 0 the web vocabulary (Lime = 3, Green = 9). The
// rich-text item most recently constructed, given a ClientPreference or processed by the
// alteration engine decides it for every later parse and print.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr WORD kColorFlagRgb = 0x0001;
constexpr WORD kColorFlagNone = 0x0004;
constexpr WORD kColorFlagSystem = 0x0008;
constexpr WORD kColorFlagGradient = 0x0010;
constexpr WORD kColorFlagHighlightBlue = 0x2000;
constexpr WORD kColorFlagHighlightPink = 0x4000;
constexpr WORD kColorFlagHighlightYellow = 0x8000;

constexpr WORD kColorPaletteSize = 240;
constexpr size_t kColorRecordSize = 8;
constexpr size_t kColorRecordGradientSize = 14;

#pragma pack(push, 1)
// A Notes colour value: flags, red, green, blue and a fourth component byte.
struct NotesColorValue {
  WORD flags;
  BYTE red;
  BYTE green;
  BYTE blue;
  BYTE component4;
};
#pragma pack(pop)
static_assert(sizeof(NotesColorValue) == 6);

extern const DWORD ColorPalette[kColorPaletteSize];
extern int UseNotesColorNames;

// Parses a colour text. `index` (in: the index that WINDOWTEXT keeps; out) and `value` (out)
// are required; `flags` (out) is optional. Answers 0 (a missing or empty text is black, index
// 0), or ERR_BAD_ARG for an unknown colour with index and value 0.
STATUS ParseColor(const char* text, WORD* index, DWORD* value, WORD* flags);
// The colour value of RGB(...), RGBA(...), #rrggbb, #rgb or rrggbb, else of ParseColor; 0 for
// an unknown colour. Sets the flags (optional) to 1, 5 or 9 as described above.
DWORD ParseColorSpec(const char* text, WORD* flags);

// True when the first n characters (n 0: all) are hexadecimal digits; the empty text is true.
bool IsHexString(const char* text, size_t n);
// The first occurrence of `word` (no case), only when no ASCII letter stands right before or
// right after it; else null.
const char* FindDelimitedWord(const char* text, const char* word);
// The first occurrence of `word` (no case), only when no ASCII letter stands right before it.
const char* FindWordStart(const char* text, const char* word);

// The first palette index whose colour equals `value`, or 0.
WORD PaletteIndexOf(DWORD value);

// Printing modes.
constexpr WORD kColorTextName = 0;
constexpr WORD kColorTextHex = 2;
constexpr WORD kColorTextRgb = 1;  // any mode other than 0 and 2

// Longest text the printers write, terminator included.
constexpr size_t kColorTextSize = 48;

// The text of a colour index: mode 0 the name of indexes 0-15 in the current vocabulary,
// mode 2 "#rrggbb", other modes "rgb(r,g,b)"; 16-239 as hex (modes 0 and 2) or rgb(); 240 and
// above "#000000" or "rgb(0,0,0)". ERR_NOT_FIT (and an empty text) when `size` is too small.
STATUS ColorIndexToText(WORD index, char* dest, size_t size, WORD mode);
// The text of a colour index with its colour record (or null; a record whose length byte is
// below 8 counts as none). Mode 2 as ColorIndexToText;
// other non-zero modes rgb() of an RGB record, else of the index; mode 0 the vocabulary name
// or "COLOR%d", or rgb() of an RGB record whose colour is not that of the index (with
// " GRADIENT%d,%d,%d" for a gradient record).
STATUS ColorRecordToText(WORD index, const BYTE* record, char* dest, size_t size, WORD mode);

// The page colour of the note's $Info record as "#rrggbb" ("#ffffff" when it has none).
// Answers 0, or ERR_NOT_FIT when `size` is below 8.
STATUS GetBackgroundColorText(NOTEHANDLE note, char* dest, size_t size);
// The page colour index (starts as 1, white) and Notes colour value (starts as zeros with flags
// 4) of the note's $Info record; both outputs optional. Answers the status of the look-up
// (ERR_ITEM_NOT_FOUND without a note or without $Info).
STATUS GetInfoColors(NOTEHANDLE note, WORD* index, NotesColorValue* color);
