// Applying font specs to font ids and matching font ids against them.
#include "session/fontid.h"

#include <gtest/gtest.h>

#include "platform/status.h"

namespace {

// Turns font spec text into a spec and a mask, then applies the pair to font ids or compares font
// ids with it. Both halves matter: the spec holds values and the mask says which of them count.
// ApplyFontChange writes a separate colour value and flags word, while ApplyFontChangeWithColor
// works on a whole colour record and reports back through two ints. The tests share no state, but
// the steps of ApplyWithColorRecord run in order on one font id and one record.
struct Parsed {
  FontSpec spec;
  FontSpecMask mask;
};

// Only the first text and its outputs are passed, so the second pair is not asked for. A failed
// parse is reported by EXPECT and the caller still goes on with p, because an ASSERT cannot be
// used in a function that returns a value.
Parsed Parse(const char* text) {
  Parsed p;
  EXPECT_EQ(ParseFontSpec(text, nullptr, nullptr, &p.spec, nullptr, &p.mask, nullptr), NOERROR);
  return p;
}

TEST(FontId, EmptyMaskChangesNothingAndMatchesAll) {
  // The spec differs from the font id and from the two words below, so a field copied without its
  // mask bit would show up.
  FontSpec spec{};
  spec.face = 9;
  spec.colorValue = 0x123456;
  spec.color.flags = 0x8000;
  FontSpecMask none{};
  FontId f{1, kFontBold, 3, 12};
  DWORD value = 77;
  WORD flags = 88;
  EXPECT_EQ(ApplyFontChange(&f, &value, &flags, spec, none), NOERROR);
  EXPECT_EQ(f.face, 1);
  EXPECT_EQ(f.attributes, kFontBold);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(flags, 88);
  // Face, attributes, colour and size all disagree with the spec here, yet the answer is 1 because
  // the mask selects none of them.
  EXPECT_EQ(FontMatchesMask(FontId{7, 0xFF, 200, 1}, spec, none), 1);
}

TEST(FontId, ApplyFontChange) {
  Parsed p = Parse("12pt Bold +Italic -Underline Red HighlightPink");
  // Strike is set although the text never names it: the unsigned "Bold" replaces the whole
  // attribute byte, so Strike must vanish too.
  FontId f{0, kFontUnderline | kFontStrike, 0, 10};
  DWORD value = 0;
  WORD flags = 0;
  EXPECT_EQ(ApplyFontChange(&f, &value, &flags, p.spec, p.mask), NOERROR);
  EXPECT_EQ(f.pointSize, 12);
  EXPECT_EQ(f.color, 2);
  // The colour value keeps red in its low byte, so full red is 0xFF and not 0xFF0000.
  EXPECT_EQ(value, 0xFFu);
  EXPECT_EQ(flags, kColorFlagHighlightPink);
  EXPECT_EQ(f.attributes, kFontBold | kFontItalic);  // set outright, then +Italic, -Underline
}

// Effects share bits: Emboss is the effect bit plus the superscript bit, Extrude the effect bit
// plus the subscript bit. Clearing bits one by one therefore turns Emboss into Superscript when
// Shadow is removed. ApplyFontChange does just that, while ApplyFontChangeWithColor drops an
// effect only if the font has that very effect.
TEST(FontId, EffectRemovalKeepsBitsOfOtherEffects) {
  struct Case {
    BYTE font;
    const char* removal;
    BYTE withColor;  // ApplyFontChangeWithColor
    BYTE plain;      // ApplyFontChange
  } cases[] = {
      {kFontSuper, "-Emboss", kFontSuper, 0},
      {kFontSub, "-Extrude", kFontSub, 0},
      {kFontEmboss, "-Superscript", kFontEmboss, kFontEffect},
      {kFontEmboss, "-Shadow", kFontEmboss, kFontSuper},
      {kFontEmboss, "-Extrude", kFontEmboss, kFontSuper},
      {kFontExtrude, "-Subscript", kFontExtrude, kFontEffect},
      {kFontExtrude, "-Emboss", kFontExtrude, kFontSub},
      {kFontShadow, "-Emboss", kFontShadow, 0},
      {kFontShadow, "-Extrude", kFontShadow, 0},
      {kFontShadow | kFontBold, "-Shadow", kFontBold, kFontBold},
      {kFontEmboss | kFontBold, "-Emboss -Bold", 0, 0},
      {kFontSuper | kFontItalic, "-Superscript", kFontItalic, kFontItalic},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.removal);
    FontId a{0, c.font, 0, 10};
    // Copied before the first call changes a, so both functions start from the same font id.
    FontId b = a;
    int given = -1, effect = -1;
    EXPECT_EQ(ApplyFontChangeWithColor(&a, nullptr, &given, &effect, p.spec, p.mask), NOERROR);
    EXPECT_EQ(a.attributes, c.withColor) << int(c.font) << " " << c.removal;
    // The flag follows the resulting attributes, not the request: a font left with Superscript
    // alone reports 0, one left with Shadow reports 1.
    EXPECT_EQ(effect, (c.withColor & kFontEffect) ? 1 : 0);
    EXPECT_EQ(ApplyFontChange(&b, nullptr, nullptr, p.spec, p.mask), NOERROR);
    EXPECT_EQ(b.attributes, c.plain) << int(c.font) << " " << c.removal;
  }
}

TEST(FontId, ApplyWithColorRecord) {
  // An RGB colour goes into the record and marks it valid.
  Parsed red = Parse("#ff0000");
  FontId f{0, 0, 0, 10};
  // Each component starts with a number of its own, so a stale one cannot pass for the parsed 255,
  // 0, 0.
  NotesColorValue record{kColorFlagNone, 1, 2, 3, 4};
  int given = 0, effect = 0;
  EXPECT_EQ(ApplyFontChangeWithColor(&f, &record, &given, &effect, red.spec, red.mask), NOERROR);
  EXPECT_EQ(f.color, 2);
  EXPECT_EQ(record.flags, kColorFlagRgb);
  EXPECT_EQ(record.red, 255);
  EXPECT_EQ(record.green, 0);
  EXPECT_EQ(record.component4, 0);
  EXPECT_EQ(given, 1);

  // Black (index 0, value 0) drops the record's RGB flag so the index rules.
  Parsed black = Parse("Black");
  record = NotesColorValue{kColorFlagRgb | kColorFlagHighlightBlue, 9, 9, 9, 0};
  EXPECT_EQ(ApplyFontChangeWithColor(&f, &record, &given, &effect, black.spec, black.mask),
            NOERROR);
  EXPECT_EQ(f.color, 0);
  EXPECT_EQ(record.flags, kColorFlagHighlightBlue);
  EXPECT_EQ(given, 1);

  // Highlights: set outright, added, removed.
  Parsed yellow = Parse("HighlightYellow");
  // An unsigned highlight replaces the other highlights, so pink goes, but the RGB flag is no
  // highlight and has to survive.
  record = NotesColorValue{kColorFlagHighlightPink | kColorFlagRgb, 0, 0, 0, 0};
  ApplyFontChangeWithColor(&f, &record, &given, &effect, yellow.spec, yellow.mask);
  EXPECT_EQ(record.flags, kColorFlagHighlightYellow | kColorFlagRgb);
  Parsed addPink = Parse("+HighlightPink");
  // Works on the record as the yellow step left it: the plus sign adds pink beside yellow.
  ApplyFontChangeWithColor(&f, &record, &given, &effect, addPink.spec, addPink.mask);
  EXPECT_EQ(record.flags, kColorFlagHighlightYellow | kColorFlagHighlightPink | kColorFlagRgb);
  Parsed plain = Parse("Plain");
  ApplyFontChangeWithColor(&f, &record, &given, &effect, plain.spec, plain.mask);
  EXPECT_EQ(record.flags, kColorFlagRgb);
  Parsed system = Parse("SystemColor");
  record = NotesColorValue{0, 0, 0, 0, 0};
  ApplyFontChangeWithColor(&f, &record, &given, &effect, system.spec, system.mask);
  EXPECT_EQ(record.flags, kColorFlagRgb | kColorFlagSystem);

  // Without a record the font spec's own colour is filled in.
  Parsed blue = Parse("RGB0,0,255");  // "RGB(" would be read as a size
  // The spec is written to by this call, so a spec that is reused later would carry the colour
  // filled in here.
  EXPECT_EQ(ApplyFontChangeWithColor(&f, nullptr, &given, &effect, blue.spec, blue.mask), NOERROR);
  EXPECT_EQ(given, 1);
  EXPECT_EQ(blue.spec.color.flags, kColorFlagRgb);
  EXPECT_EQ(blue.spec.color.blue, 255);
  Parsed bold = Parse("Bold");
  EXPECT_EQ(ApplyFontChangeWithColor(&f, nullptr, &given, &effect, bold.spec, bold.mask), NOERROR);
  // The earlier call left 1 in given, so the 0 proves that it is written even when the text names
  // no colour.
  EXPECT_EQ(given, 0);
}

TEST(FontId, Matching) {
  Parsed addBoth = Parse("+Bold +Italic");
  // One of the added attributes is enough: Italic alone meets "+Bold +Italic".
  EXPECT_EQ(FontMatchesMask(FontId{0, kFontItalic, 0, 10}, addBoth.spec, addBoth.mask), 1);
  EXPECT_EQ(FontMatchesMask(FontId{0, kFontUnderline, 0, 10}, addBoth.spec, addBoth.mask), 0);
  Parsed noBold = Parse("-Bold 10pt");
  // A removed attribute must be absent and the size must agree as well; the next two lines break
  // one condition each.
  EXPECT_EQ(FontMatchesMask(FontId{0, kFontItalic, 0, 10}, noBold.spec, noBold.mask), 1);
  EXPECT_EQ(FontMatchesMask(FontId{0, kFontBold, 0, 10}, noBold.spec, noBold.mask), 0);
  EXPECT_EQ(FontMatchesMask(FontId{0, kFontItalic, 0, 11}, noBold.spec, noBold.mask), 0);

  // Colour index 2 without a colour value agrees with a record that holds red.
  FontSpec spec{};
  spec.colorIndex = 2;
  FontSpecMask colorOnly{};
  colorOnly.color = 1;
  NotesColorValue red{kColorFlagRgb, 255, 0, 0, 0};
  NotesColorValue nearRed{kColorFlagRgb, 250, 0, 0, 0};
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 2, 10}, &red, spec, colorOnly), 1);
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 2, 10}, &nearRed, spec, colorOnly), 0);
  // The index is compared as well, so a record that holds exact red does not rescue index 3.
  // Without a record, as on the next line, the index decides alone.
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 3, 10}, &red, spec, colorOnly), 0);
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 2, 10}, nullptr, spec, colorOnly), 1);
  // An RGB value in the font spec must be met by the record.
  Parsed exact = Parse("#fa0000");
  // 0xfa is 250, the red of nearRed. The font's own index 0 does not stand in the way, since the
  // record holds the colour; with no record there is nothing to meet the value.
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, &nearRed, exact.spec, exact.mask), 1);
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, nullptr, exact.spec, exact.mask), 0);

  // Colour flags.
  Parsed yellow = Parse("HighlightYellow");
  // A missing record counts as having no highlight, so a spec that wants yellow fails instead of
  // being skipped.
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, nullptr, yellow.spec, yellow.mask), 0);
  NotesColorValue hl{kColorFlagHighlightYellow, 0, 0, 0, 0};
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, &hl, yellow.spec, yellow.mask), 1);
  Parsed addPink = Parse("+HighlightPink");
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, &hl, addPink.spec, addPink.mask), 0);
  Parsed noYellow = Parse("-HighlightYellow");
  // A removed flag must be absent: the yellow record fails, the record without flags below
  // matches.
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, &hl, noYellow.spec, noYellow.mask), 0);
  NotesColorValue plainRecord{0, 0, 0, 0, 0};
  EXPECT_EQ(FontMatchesSpec(FontId{0, 0, 0, 10}, &plainRecord, noYellow.spec, noYellow.mask), 1);
}

}  // namespace
