// Font specs, CSS lengths, border widths and HTML attributes: parse tables and
// parse -> print round trips.
#include "session/fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace {

// A face table like an item's: the built-in entries, then the note's faces.
class Faces : public FontFaceLookup {
 public:
  // The entries are chosen to trip a lookup. Ids 0, 1 and 4 occur twice, so going from id to name
  // depends on the order; "Arial" comes before "Arial Black", so the first prefix that fits is not
  // good enough; and the leading space of " Times New Roman" must matter neither in reading nor in
  // printing.
  Faces() {
    entries_ = {{0, "Default Serif"},
                {1, "Default Sans Serif"},
                {2, "Default MultiLingual"},
                {4, "Default Monospace"},
                {3, "Default User Interface"},
                {4, "COURIER"},
                {0, "Roman"},
                {1, "Swiss"},
                {5, "Arial"},
                {6, "Arial Black"},
                {7, " Times New Roman"}};
  }
  size_t FaceCount() const override { return entries_.size(); }
  BYTE FaceId(size_t i) const override { return entries_[i].first; }
  // The pointer belongs to the stored string. It stays good while this object lives, because the
  // entries are not changed after the constructor.
  const char* FaceName(size_t i) const override { return entries_[i].second.c_str(); }

 private:
  // Position and face id are different things: the entry at position 3 has id 4, and the one at
  // position 4 has id 3.
  std::vector<std::pair<BYTE, std::string>> entries_;
};

struct Parsed {
  FontSpec spec;
  FontSpecMask mask;
};

// Without a face table the text can still give size, colour and attributes, which is enough for
// the checks that pass no faces.
Parsed Parse(const char* text, const FontFaceLookup* faces = nullptr) {
  Parsed p;
  EXPECT_EQ(ParseFontSpec(text, nullptr, faces, &p.spec, nullptr, &p.mask, nullptr), NOERROR);
  return p;
}

// Rows worth knowing: a size after a "#" colour is not read, while one before it is. "Plain" beats
// a later "Bold". "+Superscript" also asks for the effect bit to go, since with that bit left on,
// the two would read as Emboss. "Boldly" is not taken for "Bold", though forms such as "Embossed"
// and "Italics" are accepted.
TEST(Fonts, ParseFontSpecTable) {
  Faces faces;
  struct Case {
    const char* text;
    int face;   // -1: face mask clear
    int size;   // -1: size mask clear
    int color;  // -1: colour mask clear
    BYTE set, add, remove;
  } cases[] = {
      {"Arial 12pt Bold +Italic -Underline Blue", 5, 12, 4, kFontBold, kFontItalic, kFontUnderline},
      {"Arial Black 9pt", 6, 9, -1, 0, 0, 0},
      {"'Times New Roman', serif 10pt", 7, 10, -1, 0, 0, 0},
      {"sans-serif 8pt", 1, 8, -1, 0, 0, 0},
      {"monospace", 4, -1, -1, 0, 0, 0},
      {"#ff0000 12pt", -1, -1, 2, 0, 0, 0},
      {"12pt #ff0000", -1, 12, 2, 0, 0, 0},
      {"Times 300", -1, -1, -1, 0, 0, 0},
      {"PLAIN BOLD", -1, -1, -1, 0, 0, 0},
      {"RGB(255,0,0)", -1, -1, -1, 0, 0, 0},
      {"RGB255,0,0", -1, -1, 2, 0, 0, 0},
      {"10pt COLOR17", -1, 10, 17, 0, 0, 0},
      {"Italics Underlined Strikethrough", -1, -1, -1, kFontItalic | kFontUnderline | kFontStrike,
       0, 0},
      {"Embossed", -1, -1, -1, kFontEmboss, 0, 0},
      {"-Shadow +Extrude", -1, -1, -1, 0, kFontExtrude, kFontShadow},
      {"+Superscript", -1, -1, -1, 0, kFontSuper, kFontEffect},
      {"-Subscript", -1, -1, -1, 0, 0, kFontSub},
      {"Boldly", -1, -1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text, &faces);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.mask.face != 0, c.face >= 0);
    // Values are compared only where the mask bit is set. A refused value may still leave
    // something in the spec, as the "Times 300" check after the loop shows with 300 - 256 = 44.
    if (c.face >= 0) {
      EXPECT_EQ(p.spec.face, c.face);
    }
    EXPECT_EQ(p.mask.size != 0, c.size >= 0);
    if (c.size >= 0) {
      EXPECT_EQ(p.spec.pointSize, c.size);
    }
    EXPECT_EQ(p.mask.color != 0, c.color >= 0);
    if (c.color >= 0) {
      EXPECT_EQ(p.spec.colorIndex, c.color);
    }
    EXPECT_EQ(p.spec.attributes, c.set);
    EXPECT_EQ(p.spec.attributesAdd, c.add);
    EXPECT_EQ(p.spec.attributesRemove, c.remove);
  }
  EXPECT_EQ(Parse("Times 300").spec.pointSize, 44);  // low 8 bits, mask clear
  // The mask bit is what tells "clear all attributes" from "attributes not mentioned", as the
  // attribute byte is 0 in both cases.
  EXPECT_EQ(Parse("PLAIN BOLD").mask.attributesSet, 1u);
  EXPECT_EQ(Parse("#ff0000 12pt").spec.colorValue, 0xFFu);

  // Highlights and the system colour go to the colour flags.
  Parsed h = Parse("HighlightYellow -HighlightBlue +SystemColor");
  // The unsigned yellow and the "+" word end up in the same flag words; only the mask keeps set
  // and added apart.
  EXPECT_EQ(h.spec.color.flags, kColorFlagHighlightYellow | 9);
  EXPECT_EQ(h.spec.colorFlagsSet, kColorFlagHighlightYellow | 9);
  EXPECT_EQ(h.spec.colorFlagsClear, kColorFlagHighlightBlue);
  EXPECT_TRUE(h.mask.colorFlagsSet && h.mask.colorFlagsAdded && h.mask.colorFlagsRemoved);
  // Plain comes after the highlight and wipes it from the spec, then also asks for highlights to
  // be cleared from whatever the spec is applied to.
  Parsed plain = Parse("HighlightPink Plain");
  EXPECT_EQ(plain.spec.color.flags, 0);
  EXPECT_EQ(plain.spec.colorFlagsClear, 0xE000);

  // The second text fills the second pair; a missing first text is refused.
  FontSpec s1, s2;
  FontSpecMask m1, m2;
  EXPECT_EQ(ParseFontSpec("Bold", "10pt", nullptr, &s1, &s2, &m1, &m2), NOERROR);
  EXPECT_EQ(s1.attributes, kFontBold);
  EXPECT_EQ(s2.pointSize, 10);
  EXPECT_EQ(m2.size, 1u);
  // Bold belongs to the first text, so it must not show in the second mask.
  EXPECT_EQ(m2.attributesSet, 0u);
  EXPECT_EQ(ParseFontSpec(nullptr, nullptr, nullptr, &s1, &s2, &m1, &m2), ERR_BAD_ARG);
}

TEST(Fonts, FormatFontSpec) {
  Faces faces;
  char out[128];
  struct Case {
    FontId font;
    // Raw bytes of a colour record, or null, in which case the colour is printed from the font's
    // palette index.
    const BYTE* record;
    // Picks the part to print; kFontPropFont prints attributes, colour, size and face in that
    // order.
    WORD property;
    const char* text;
  };
  const BYTE yellow[8] = {0xD2, 8, 0x01, 0x80, 0, 0, 0, 0};
  // An effect is printed by its own name, so Emboss does not come out as Superscript although it
  // contains that bit. "Plain" appears only when there is no highlight to print either. Id 4
  // yields the first entry that carries it, not "COURIER", and an id missing from the table gives
  // empty text with NOERROR.
  Case cases[] = {
      {{5, kFontBold | kFontItalic, 2, 10},
       nullptr,
       kFontPropFont,
       "Bold Italic #ff0000 10pt Arial"},
      {{0, kFontEmboss, 0, 8}, nullptr, kFontPropTextAttributes, "Embossed"},
      {{0, kFontExtrude, 0, 8}, nullptr, kFontPropTextAttributes, "Extruded"},
      {{0, kFontShadow, 0, 8}, nullptr, kFontPropTextAttributes, "Shadowed"},
      {{0, kFontSuper | kFontStrike, 0, 8},
       nullptr,
       kFontPropTextAttributes,
       "Strikethrough Superscript"},
      {{0, 0, 0, 8}, nullptr, kFontPropTextAttributes, "Plain"},
      {{0, 0, 0, 8}, yellow, kFontPropTextAttributes, "HighlightYellow"},
      {{4, 0, 17, 8}, nullptr, kFontPropFontColor, "#ceefff"},
      {{4, 0, 17, 14}, nullptr, kFontPropPointSize, "14pt"},
      {{4, 0, 17, 14}, nullptr, kFontPropFontFace, "Default Monospace"},
      {{7, 0, 0, 14}, nullptr, kFontPropFontFace, "Times New Roman"},
      {{99, 0, 0, 14}, nullptr, kFontPropFontFace, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFontSpec(c.font, c.record, &faces, out, sizeof out, c.property), NOERROR);
    EXPECT_STREQ(out, c.text);
  }
  FontId f{5, kFontBold | kFontItalic, 2, 10};
  // "Bold Italic" takes 11 characters and the terminator; adding " #ff0000" would need 20 bytes in
  // all. The text stops at the last whole part that fits in 14.
  EXPECT_EQ(FormatFontSpec(f, nullptr, &faces, out, 14, kFontPropFont), ERR_NOT_FIT);
  EXPECT_STREQ(out, "Bold Italic");
  // With no face table the face is left out, and that is not an error.
  EXPECT_EQ(FormatFontSpec(f, nullptr, nullptr, out, sizeof out, kFontPropFont), NOERROR);
  EXPECT_STREQ(out, "Bold Italic #ff0000 10pt");
}

TEST(Fonts, FontTextRoundTrips) {
  Faces faces;
  const BYTE attributeSets[] = {0,
                                kFontBold,
                                kFontItalic | kFontUnderline,
                                kFontStrike | kFontBold,
                                kFontEmboss,
                                kFontExtrude | kFontBold,
                                kFontShadow,
                                kFontSuper,
                                kFontSub | kFontItalic};
  const BYTE colors[] = {0, 2, 4, 11, 17, 100};
  for (BYTE attributes : attributeSets) {
    for (BYTE color : colors) {
      // The BYTE casts give the list one element type, without which the loop over a braced list
      // would not yield bytes.
      for (BYTE face : {BYTE(0), BYTE(1), BYTE(5), BYTE(6), BYTE(7)}) {
        FontId f{face, attributes, color, 11};
        // Attributes, size, colour and face, each printed alone: a size after a "#" colour
        // would not be read.
        std::string text;
        for (WORD part :
             {kFontPropTextAttributes, kFontPropPointSize, kFontPropFontColor, kFontPropFontFace}) {
          char piece[64];
          ASSERT_EQ(FormatFontSpec(f, nullptr, &faces, piece, sizeof piece, part), NOERROR);
          // The space keeps the pieces apart when they are read back as one text.
          text += std::string(piece) + " ";
        }
        Parsed p = Parse(text.c_str(), &faces);
        SCOPED_TRACE(text);
        // A set of 0 is printed as "Plain" and so comes back as 0.
        EXPECT_EQ(p.spec.attributes, attributes);
        EXPECT_EQ(p.spec.pointSize, 11);
        EXPECT_EQ(p.mask.size, 1u);
        EXPECT_EQ(p.spec.face, face);
        EXPECT_EQ(p.spec.colorValue, ColorPalette[color]);
        // The text carries the colour value and not the index, so the index read back is the one
        // PaletteIndexOf finds for that value, which need not be the index printed if two palette
        // entries are equal.
        EXPECT_EQ(p.spec.colorIndex, PaletteIndexOf(ColorPalette[color]));
      }
    }
  }
}

// Inches are stored in 1440ths, so 2.5in becomes 3600 and 2E-1in becomes 288; the other units keep
// the number as written. A bare number is px unless keepUnit is true, when 7 on a percent length
// stays 7%. A keyword sets a flag, and the unit left beside it decides whether a number is printed
// too: "auto" over a percent length prints "auto 0%".
TEST(Fonts, CssLengthsRoundTrip) {
  struct Case {
    const char* text;
    bool keepUnit;
    BYTE initialUnit;
    WORD flags;
    double value;
    BYTE unit;
    const char* printed;
  } cases[] = {
      {"2in", false, kCssUnitNone, 0, 2880, kCssUnitInch, "2.000000in"},
      {"2.5in", false, kCssUnitNone, 0, 3600, kCssUnitInch, "2.500000in"},
      {"1.5em", false, kCssUnitNone, 0, 1.5, kCssUnitEm, "1em"},
      {"12px", false, kCssUnitNone, 0, 12, kCssUnitPx, "12px"},
      {"50%", false, kCssUnitNone, 0, 50, kCssUnitPercent, "50%"},
      {"3ex", false, kCssUnitNone, 0, 3, kCssUnitEx, "3ex"},
      {"4ch", false, kCssUnitNone, 0, 4, kCssUnitCh, "4ch"},
      {"7", false, kCssUnitPercent, 0, 7, kCssUnitPx, "7px"},
      {"7", true, kCssUnitPercent, 0, 7, kCssUnitPercent, "7%"},  // keeps the unit it had
      {"auto", false, kCssUnitNone, kCssLengthAuto, 0, kCssUnitNone, "auto"},
      {"auto", false, kCssUnitPercent, kCssLengthAuto, 0, kCssUnitPercent, "auto 0%"},
      {"AUTO", true, kCssUnitPercent, kCssLengthAuto, 0, kCssUnitNone, "auto"},
      {"inherit", false, kCssUnitNone, kCssLengthInherit, 0, kCssUnitNone, "inherit"},
      {"10px auto", false, kCssUnitNone, kCssLengthAuto, 10, kCssUnitNone, "auto"},
      // Numbers with an exponent, as CSS writes them; one past an integer's range is kept at
      // the nearer bound.
      {"1.5e2px", false, kCssUnitNone, 0, 150, kCssUnitPx, "150px"},
      {"2E-1in", false, kCssUnitNone, 0, 288, kCssUnitInch, "0.200000in"},
      {"-3e9px", false, kCssUnitNone, 0, -2147483648.0, kCssUnitPx, "-2147483648px"},
      {"0e999%", false, kCssUnitNone, 0, 0, kCssUnitPercent, "0%"},
  };
  for (const Case& c : cases) {
    CSSLength len{0, 0, c.initialUnit};
    ParseCSSLength(&len, c.text, c.keepUnit);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(len.flags, c.flags);
    EXPECT_DOUBLE_EQ(len.value, c.value);
    EXPECT_EQ(len.unit, c.unit);
    // Text is already in the buffer because the printer appends to it; the size passed is that of
    // the whole buffer, not of the room left.
    char out[32] = "w=";
    EXPECT_EQ(FormatCSSLength(&len, out, sizeof out), NOERROR);
    EXPECT_EQ(std::string(out), std::string("w=") + c.printed);
    // A printed length without keywords reads back as the same length (em prints whole).
    if (c.flags == 0 && c.unit != kCssUnitEm) {
      CSSLength again{0, 0, kCssUnitNone};
      // keepUnit is false and the length starts without a unit, so the unit can only come from the
      // printed text.
      ParseCSSLength(&again, c.printed, false);
      EXPECT_EQ(again.unit, c.unit);
      EXPECT_DOUBLE_EQ(again.value, c.value);
    }
  }
  CSSLength big{0, 1e300, kCssUnitPx};
  char out[8] = "";
  EXPECT_EQ(FormatCSSLength(&big, out, sizeof out), NOERROR);  // out of range: no number
  CSSLength inch{0, 2880, kCssUnitInch};
  char tiny[6] = "";
  EXPECT_EQ(FormatCSSLength(&inch, tiny, sizeof tiny), ERR_NOT_FIT);
  // "2.000000in" needs 11 bytes with its terminator. Nothing is written in part: a cut number
  // would read as a different length.
  EXPECT_STREQ(tiny, "");
}

// Widths are whole pixels at 96 to the inch, with fractions cut off: 12pt is 12 * 96 / 72 = 16,
// and 1cm is 37.8 and gives 37. One em or ex counts as 14. Zero, an unknown unit, empty text and a
// width too large all give the caller's default.
TEST(Fonts, BorderWidths) {
  struct Case {
    const char* text;
    WORD width;
  } cases[] = {{"thin", 2},    {"MEDIUM", 4}, {"thick", 6}, {"1in", 96},
               {"2.54cm", 95}, {"1cm", 37},   {"10mm", 37}, {"12pt", 16},
               {"3px", 3},     {"1em", 14},   {"2ex", 28},  {"7", 7},
               {"0", 9},       {"7x", 9},     {"", 9},      {"99999999999in", 9}};
  // The default 9 equals none of the real widths in the table, so a fallback cannot be mistaken
  // for a parsed width.
  for (const Case& c : cases) EXPECT_EQ(ParseBorderWidth(c.text, 9), c.width) << c.text;
}

TEST(Fonts, HtmlAttributesRoundTrip) {
  BYTE record[512];
  // The filler makes bytes that the parser leaves alone recognisable.
  memset(record, 0xEE, sizeof record);
  EXPECT_EQ(
      ParseHTMLAttributes(nullptr, record, sizeof record, "Table",
                          "TableHTMLClass=x TableName=y TableHTMLStyle='color: red'", "data-a=1"),
      1);
  EXPECT_EQ(record[0], 0xEE);  // the signature is the caller's
  // Six little-endian words from offset 4, one for each attribute slot, 0 where nothing was given.
  // The 9 is "data-a=1" with a space put before it.
  const WORD lengths[6] = {0, 1, 10, 0, 9, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(record[4 + 2 * i] | (record[5 + 2 * i] << 8), lengths[i]);
  // The total is the 26-byte header plus the texts: 0 + 1 + 10 + 0 + 9 + 1 = 21.
  EXPECT_EQ(record[2] | (record[3] << 8), 26 + 21);

  char out[256] = "";
  BYTE done[6] = {};
  // The property less the first code picks the slot: 100 - 100 = 0, the id. A slot asked for by
  // itself is printed even when empty.
  EXPECT_EQ(FormatHTMLAttributes(record, out, sizeof out, "Table", 100, 100, 106, done, false),
            NOERROR);
  EXPECT_STREQ(out, "TableHTMLId='' ");
  // Marks and text are both reset, so that nothing from the first call reaches the next one.
  memset(done, 0, sizeof done);
  out[0] = 0;
  // The last code, 106, asks for all slots; empty ones are passed over, so the id is neither
  // printed nor marked in done.
  EXPECT_EQ(FormatHTMLAttributes(record, out, sizeof out, "Table", 106, 100, 106, done, false),
            NOERROR);
  EXPECT_STREQ(out,
               "TableHTMLClass='x' TableHTMLStyle='color: red' TableHTMLOther=' data-a=1' "
               "TableHTMLName='y' ");
  EXPECT_EQ(done[0], 0);
  EXPECT_EQ(done[1], 1);
  // Anything done already: nothing more is written.
  size_t before = strlen(out);
  EXPECT_EQ(FormatHTMLAttributes(record, out, sizeof out, "Table", 102, 100, 106, done, true),
            NOERROR);
  EXPECT_EQ(strlen(out), before);

  // The printed properties read back into the same record.
  BYTE again[512];
  // No extra text is passed this time: the TableHTMLOther attribute in the printed text has to
  // bring it back.
  EXPECT_EQ(ParseHTMLAttributes(nullptr, again, sizeof again, "Table", out, nullptr), 1);
  // The comparison starts at byte 2 because the parser does not write the signature; 24 bytes
  // reach the end of the header, and the 21 bytes of text follow.
  EXPECT_EQ(memcmp(again + 2, record + 2, 24), 0);
  EXPECT_EQ(memcmp(again + 26, record + 26, 21), 0);

  char raw[64] = "";
  memset(done, 0, sizeof done);
  // The last argument true prints the bare value, without name or quotes.
  EXPECT_EQ(FormatHTMLAttributes(record, raw, sizeof raw, "", 2, 0, 9, done, true), NOERROR);
  EXPECT_STREQ(raw, "color: red");

  // Neither name belongs to the "Cell" prefix, so nothing is found and the result is 0.
  EXPECT_EQ(ParseHTMLAttributes(nullptr, record, sizeof record, "Cell", "A=1 TableName=x", nullptr),
            0);
  EXPECT_EQ(ParseHTMLAttributes(nullptr, record, sizeof record, "", "Name=n", nullptr), 1);
  STATUS s = NOERROR;
  // After the 26-byte header there is room for 4 characters, so the class is cut to 4 and its
  // length word says so. The call still returns 1; only the status tells of the cut.
  BYTE small[30];
  EXPECT_EQ(
      ParseHTMLAttributes(nullptr, small, sizeof small, "", "HTMLClass=abcdefgh", nullptr, &s), 1);
  EXPECT_EQ(s, ERR_NOT_FIT);
  EXPECT_EQ(small[6] | (small[7] << 8), 4);
  char tiny[10] = "";
  memset(done, 0, sizeof done);
  // The record now holds just the name from the "Name=n" parse, and "CellHTMLName='n' " is longer
  // than the 10 bytes given.
  EXPECT_EQ(FormatHTMLAttributes(record, tiny, sizeof tiny, "Cell", 9, 0, 9, done, false),
            ERR_NOT_FIT);
  EXPECT_EQ(done[1], 0);
}

}  // namespace
