// Applying a parsed font spec (FontSpec with its FontSpecMask, see fonts.h) to a font
// id, and testing a font id against one. Pure functions on caller-owned data.
//
// Colour record here means the 6-byte Notes colour value that newer text records carry beside
// the font id (NotesColorValue): flag bits 1 (red, green and blue are valid), 8 (system
// colour) and the highlights 0xF000.
#pragma once

#include "platform/types.h"
#include "session/fonts.h"

// Applies each part the mask selects: face, size, colour index (and *colorValue), resulting
// colour flags masked to 0xF000 (into *colorFlags), attributes set, added and removed. Outputs
// whose mask flag is clear are not written; either output may be null. Answers 0.
STATUS ApplyFontChange(FontId* font, DWORD* colorValue, WORD* colorFlags, const FontSpec& spec,
                       const FontSpecMask& mask);

// As ApplyFontChange, with the colour record (or null) beside the font id: colour flags and
// the colour itself go into the record; without a record the font spec's resulting colour
// is filled in when it gives a colour value. Removing an effect never strips the bits that the
// font holds as part of another effect (superscript under emboss, and the like). *colorGiven
// (optional) tells that a colour record applies; *effect (optional) that the font now has the
// effect bit. Answers 0.
STATUS ApplyFontChangeWithColor(FontId* font, NotesColorValue* record, int* colorGiven, int* effect,
                                FontSpec& spec, const FontSpecMask& mask);

// 1 when the font id agrees with the font spec on every part the mask selects: face,
// size, colour index, attributes equal (set), at least one of the added attributes, none of
// the removed ones.
int FontMatchesMask(FontId font, const FontSpec& spec, const FontSpecMask& mask);
// The same with colours: the colour record (or null) must agree with the font spec's
// colour and colour flags where the mask selects them.
int FontMatchesSpec(FontId font, const NotesColorValue* record, const FontSpec& spec,
                    const FontSpecMask& mask);
