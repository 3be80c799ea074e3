// Font specs ("Arial 10pt Bold +Italic -Underline Blue") parsed into a FontSpec with
// the FontSpecMask that tells which parts were given, font ids printed back as font texts, CSS
// lengths ("2.5in", "50%", "auto"), border widths ("thin", "3px"), and the HTML attribute
// properties (HTMLID=, HTMLClass=, ...) of rich-text elements.
//
// Font id (4 bytes, the layout of a Notes font id): face id, attribute bits (1 bold, 2 italic,
// 4 underline, 8 strikethrough, 16 superscript, 32 subscript, 128 effect; with the effect bit:
// 128 alone shadow, 144 emboss, 160 extrude), colour index, point size.
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "session/colour.h"

class LSXLsiSession;

constexpr BYTE kFontBold = 0x01;
constexpr BYTE kFontItalic = 0x02;
constexpr BYTE kFontUnderline = 0x04;
constexpr BYTE kFontStrike = 0x08;
constexpr BYTE kFontSuper = 0x10;
constexpr BYTE kFontSub = 0x20;
constexpr BYTE kFontEffect = 0x80;
constexpr BYTE kFontShadow = 0x80;
constexpr BYTE kFontEmboss = 0x90;
constexpr BYTE kFontExtrude = 0xA0;

// Standard face ids.
constexpr BYTE kFaceSerif = 0;
constexpr BYTE kFaceSans = 1;
constexpr BYTE kFaceMonospace = 4;

#pragma pack(push, 1)
struct FontId {
  BYTE face;
  BYTE attributes;
  BYTE color;
  BYTE pointSize;
};
#pragma pack(pop)
static_assert(sizeof(FontId) == 4);

// A font id read from / written to its 4 stored bytes.
inline FontId FontIdFromBytes(const BYTE* p) { return FontId{p[0], p[1], p[2], p[3]}; }
inline void FontIdToBytes(const FontId& f, BYTE* p) {
  p[0] = f.face;
  p[1] = f.attributes;
  p[2] = f.color;
  p[3] = f.pointSize;
}

// One parsed font spec.
struct FontSpec {
  BYTE face;
  BYTE attributes;  // set outright
  BYTE colorIndex;
  BYTE pointSize;
  BYTE attributesAdd;
  BYTE attributesRemove;
  WORD colorFlagsSet;
  WORD colorFlagsClear;
  DWORD colorValue;       // red in the low byte
  NotesColorValue color;  // flags: the colour flags the font text asks for
  BYTE reserved[6];
};

// Which parts of a FontSpec were given (1) or not (0).
struct FontSpecMask {
  DWORD face;
  DWORD size;
  DWORD color;
  DWORD attributesSet;
  DWORD attributesAdded;
  DWORD attributesRemoved;
  DWORD colorFlagsSet;
  DWORD colorFlagsAdded;
  DWORD colorFlagsRemoved;
};

// The face table of a rich-text item, as the font routines read it: entries in table order,
// each a face id and its name. The item supplies it (built-in entries first).
class FontFaceLookup {
 public:
  virtual ~FontFaceLookup() = default;
  virtual size_t FaceCount() const = 0;
  virtual BYTE FaceId(size_t i) const = 0;
  virtual const char* FaceName(size_t i) const = 0;
};

// The name of the first entry with that face id, leading blanks skipped; null when none.
const char* FindFaceName(const FontFaceLookup* faces, BYTE faceId);

// Parses `first` into spec1/mask1 and, when given and not empty, `second` into spec2/mask2
// (either pair may be null; all are cleared first). Face names of `faces` (optional) found in
// the text set the face, the longest name winning. Answers 0, or ERR_BAD_ARG without a first
// text. Unknown words are ignored; an unreadable colour leaves the colour mask clear.
STATUS ParseFontSpec(const char* first, const char* second, const FontFaceLookup* faces,
                     FontSpec* spec1, FontSpec* spec2, FontSpecMask* mask1, FontSpecMask* mask2);

// Property ids that select what FormatFontSpec writes.
constexpr WORD kFontPropFont = 2317;  // everything
constexpr WORD kFontPropFontColor = 2318;
constexpr WORD kFontPropFontFace = 2319;
constexpr WORD kFontPropPointSize = 2328;
constexpr WORD kFontPropTextAttributes = 2333;

// Describes a font id (with its colour record, optional) into dest, for example
// "Bold Italic #ff0000 10pt Arial"; the trailing blank is removed. Without a face table no
// face name is written. Answers 0, or ERR_NOT_FIT (dest then holds what fitted, whole words).
STATUS FormatFontSpec(FontId font, const BYTE* colorRecord, const FontFaceLookup* faces, char* dest,
                      size_t size, WORD propertyId);

// --- CSS lengths ----------------------------------------------------------------------------

constexpr WORD kCssLengthAuto = 1;
constexpr WORD kCssLengthInherit = 2;

constexpr BYTE kCssUnitNone = 0;
constexpr BYTE kCssUnitInch = 1;  // value held in twips (1,440 per inch)
constexpr BYTE kCssUnitPx = 2;
constexpr BYTE kCssUnitPercent = 3;
constexpr BYTE kCssUnitEm = 4;
constexpr BYTE kCssUnitEx = 5;
constexpr BYTE kCssUnitCh = 6;

struct CSSLength {
  WORD flags;
  double value;
  BYTE unit;
};

// Reads a CSS length into a record the caller initialised: "auto" / "inherit" set their flags
// (and the unit none); else the leading number, with the unit px unless keepUnit, then the
// first unit found of px, %, in (value times 1,440), ch, em, ex. A value past a 32-bit
// integer's range is held at the nearer bound.
void ParseCSSLength(CSSLength* length, const char* text, bool keepUnit);
// Appends the length ("2.000000in", "12px", "50%", "1em"; "auto " / "inherit " first when
// flagged) to the text in dest. ERR_NOT_FIT when it does not fit (dest unchanged).
STATUS FormatCSSLength(const CSSLength* length, char* dest, size_t size);

// Border width in pixels: "thin" 2, "medium" 4, "thick" 6; in, cm, mm, pt, px, em/ex units;
// a plain whole number of at least 1; else the default.
WORD ParseBorderWidth(const char* text, WORD dflt);

// --- HTML attributes ------------------------------------------------------------------------

// HTML attribute record: signature WORD, record length WORD, six WORD text lengths (id, class,
// style, title, other attributes, name), ten reserved bytes, then the six texts.
constexpr size_t kHtmlAttrFixedSize = 26;
constexpr int kHtmlAttrTexts = 6;

// Reads <prefix>HTMLID=, HTMLClass=, HTMLStyle=, HTMLTitle=, HTMLOther= and HTMLName= (else
// <prefix>Name=) into the record (capacity `size` bytes; the signature is left to the caller);
// `extra` (optional) is appended to the other attributes after a blank. Answers 1 when any
// non-empty text was given, else 0. When the texts do not fit the capacity, *status (optional)
// gets ERR_NOT_FIT and the texts are cut to fit; otherwise 0.
int ParseHTMLAttributes(LSXLsiSession* session, BYTE* record, size_t size, const char* prefix,
                        const char* properties, const char* extra, STATUS* status = nullptr);

// Appends the record's texts to dest: all non-empty ones when wantedId equals allId, else the
// one at position wantedId - firstId (even empty). Raw: the text alone; else
// "<prefix>HTMLId='...' " and so on. `done` holds six flags (id, class, style, title, other,
// name): when any is set nothing is written; each text written sets its flag. ERR_NOT_FIT
// when dest (size bytes) cannot take the text (dest unchanged); ERR_BAD_ARG for a record whose
// lengths pass its record length.
STATUS FormatHTMLAttributes(const BYTE* record, char* dest, size_t size, const char* prefix,
                            WORD wantedId, WORD firstId, WORD allId, BYTE done[6], bool raw);
