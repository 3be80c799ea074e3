#include "session/fontid.h"

#include "platform/status.h"

namespace {

constexpr WORD kHighlightMask = 0xF000;

DWORD RecordRgb(const NotesColorValue& c) {
  return static_cast<DWORD>(c.red) | (static_cast<DWORD>(c.green) << 8) |
         (static_cast<DWORD>(c.blue) << 16);
}

void ApplyFaceAndSize(FontId* font, const FontSpec& spec, const FontSpecMask& mask) {
  if (mask.face) font->face = spec.face;
  if (mask.size) font->pointSize = spec.pointSize;
}

// The bits of `remove` that stay because the font holds them as part of another effect; the
// first row that applies decides.
BYTE KeptOnRemoval(BYTE font, BYTE remove) {
  auto has = [](BYTE v, BYTE bits) { return (v & bits) == bits; };
  const bool fSub = (font & kFontSub) && !(font & kFontEffect);
  const bool fSuper = (font & kFontSuper) && !(font & kFontEffect);
  const bool fShadow = (font & kFontEffect) && !(font & (kFontSuper | kFontSub));
  const bool fEmboss = has(font, kFontEmboss);
  const bool fExtrude = has(font, kFontExtrude);
  const bool rExtrude = has(remove, kFontExtrude);
  const bool rEmboss = has(remove, kFontEmboss);
  const bool rSuper = (remove & kFontSuper) && !(remove & kFontEffect);
  const bool rSub = (remove & kFontSub) && !(remove & kFontEffect);
  const bool rShadow = (remove & kFontEffect) && !(remove & (kFontSuper | kFontSub));
  if (fSub && rExtrude) return kFontEffect | kFontSub;
  if (fSuper && rEmboss) return kFontEffect | kFontSuper;
  if (fShadow && rEmboss) return kFontEffect | kFontSuper;
  if (fShadow && rExtrude && !rEmboss) return kFontEffect | kFontSub;
  if (fEmboss && rSuper) return kFontSuper;
  if (fEmboss && rShadow) return kFontEffect;
  if (fEmboss && rExtrude) return kFontEffect | kFontSub;
  if (fExtrude && rSub) return kFontSub;
  if (fExtrude && rShadow) return kFontEffect;
  if (fExtrude && rEmboss) return kFontEffect | kFontSuper;
  return 0;
}

bool ColorAgrees(const NotesColorValue* record, const FontSpec& spec) {
  if (!record) return false;
  if ((record->flags & kColorFlagRgb) && RecordRgb(*record) == spec.colorValue) return true;
  const DWORD rgb = RecordRgb(*record);
  for (WORD k = 0; k < 16; ++k) {
    if (ColorPalette[k] == rgb) return k == spec.colorIndex;
  }
  return false;
}

}  // namespace

STATUS ApplyFontChange(FontId* font, DWORD* colorValue, WORD* colorFlags, const FontSpec& spec,
                       const FontSpecMask& mask) {
  if (!font) return ERR_BAD_ARG;
  ApplyFaceAndSize(font, spec, mask);
  if (mask.color) {
    font->color = spec.colorIndex;
    if (colorValue) *colorValue = spec.colorValue;
  }
  if (mask.colorFlagsSet && colorFlags) {
    *colorFlags = static_cast<WORD>(spec.color.flags & kHighlightMask);
  }
  if (mask.attributesSet) font->attributes = spec.attributes;
  if (mask.attributesAdded) font->attributes |= spec.attributesAdd;
  if (mask.attributesRemoved) font->attributes &= static_cast<BYTE>(~spec.attributesRemove);
  return NOERROR;
}

STATUS ApplyFontChangeWithColor(FontId* font, NotesColorValue* record, int* colorGiven, int* effect,
                                FontSpec& spec, const FontSpecMask& mask) {
  if (colorGiven) *colorGiven = 0;
  if (effect) *effect = 0;
  if (!font) return ERR_BAD_ARG;
  ApplyFaceAndSize(font, spec, mask);
  if (record) {
    if (mask.colorFlagsSet) {
      // Set outright: the highlights become exactly those the font text asked for.
      record->flags = static_cast<WORD>((record->flags & ~kHighlightMask) |
                                        (spec.color.flags & kHighlightMask));
      if (spec.color.flags & kColorFlagSystem) record->flags |= kColorFlagRgb | kColorFlagSystem;
    }
    if (mask.colorFlagsAdded) {
      record->flags |= static_cast<WORD>(spec.colorFlagsSet & kHighlightMask);
      if (spec.colorFlagsSet & kColorFlagSystem) record->flags |= kColorFlagRgb | kColorFlagSystem;
    }
    if (mask.colorFlagsRemoved) {
      record->flags &= static_cast<WORD>(~(spec.colorFlagsClear & kHighlightMask));
      if (spec.colorFlagsClear & kColorFlagSystem) {
        record->flags &= static_cast<WORD>(~kColorFlagSystem);
      }
    }
  }
  if (mask.color) {
    font->color = spec.colorIndex;
    if (record && (spec.colorIndex == 0 || spec.colorValue != 0)) {
      if (spec.colorIndex != 0 || spec.colorValue != 0 || (record->flags & kColorFlagSystem)) {
        const bool system = ((spec.colorFlagsSet | spec.color.flags) & kColorFlagSystem) != 0;
        if (spec.colorValue != 0 || system) {
          record->flags &= static_cast<WORD>(~(kColorFlagNone | kColorFlagRgb));
          record->flags |= kColorFlagRgb;
        }
        if (!system) record->flags &= static_cast<WORD>(~kColorFlagSystem);
        record->red = static_cast<BYTE>(spec.colorValue);
        record->green = static_cast<BYTE>(spec.colorValue >> 8);
        record->blue = static_cast<BYTE>(spec.colorValue >> 16);
        record->component4 = 0;
      } else {
        record->flags &= static_cast<WORD>(~kColorFlagRgb);
      }
    }
  }
  if (record) {
    if (colorGiven) *colorGiven = record->flags != 0;
  } else {
    const WORD flags =
        static_cast<WORD>((spec.color.flags | spec.colorFlagsSet) & ~spec.colorFlagsClear);
    if (colorGiven) *colorGiven = flags != 0;
    if (spec.colorValue != 0) {
      if (colorGiven) *colorGiven = 1;
      spec.color.flags = kColorFlagRgb;
      spec.color.red = static_cast<BYTE>(spec.colorValue);
      spec.color.green = static_cast<BYTE>(spec.colorValue >> 8);
      spec.color.blue = static_cast<BYTE>(spec.colorValue >> 16);
      spec.color.component4 = 0;
    }
  }
  if (mask.attributesSet) font->attributes = spec.attributes;
  if (mask.attributesAdded) font->attributes |= spec.attributesAdd;
  if (mask.attributesRemoved) {
    const BYTE remove = spec.attributesRemove;
    const BYTE kept = KeptOnRemoval(font->attributes, remove);
    font->attributes &= static_cast<BYTE>(~(remove & ~kept));
  }
  if (effect) *effect = (font->attributes & kFontEffect) ? 1 : 0;
  return NOERROR;
}

int FontMatchesMask(FontId font, const FontSpec& spec, const FontSpecMask& mask) {
  if (mask.face && font.face != spec.face) return 0;
  if (mask.size && font.pointSize != spec.pointSize) return 0;
  if (mask.color && font.color != spec.colorIndex) return 0;
  if (mask.attributesSet && font.attributes != spec.attributes) return 0;
  if (mask.attributesAdded && !(font.attributes & spec.attributesAdd)) return 0;
  if (mask.attributesRemoved && (font.attributes & spec.attributesRemove)) return 0;
  return 1;
}

int FontMatchesSpec(FontId font, const NotesColorValue* record, const FontSpec& spec,
                    const FontSpecMask& mask) {
  if (mask.face && font.face != spec.face) return 0;
  if (mask.size && font.pointSize != spec.pointSize) return 0;
  if (mask.color) {
    if (font.color != spec.colorIndex) return 0;
    const bool mustAgree = (!record && spec.colorValue != 0) ||
                           (record && ((record->flags ^ spec.color.flags) & kColorFlagRgb) != 0);
    if (mustAgree && !ColorAgrees(record, spec)) return 0;
  }
  if (mask.attributesSet && font.attributes != spec.attributes) return 0;
  if (mask.attributesAdded && !(font.attributes & spec.attributesAdd)) return 0;
  if (mask.attributesRemoved && (font.attributes & spec.attributesRemove)) return 0;
  if (mask.colorFlagsSet) {
    if (record) {
      if ((record->flags & kHighlightMask) != (spec.color.flags & kHighlightMask)) return 0;
    } else if (spec.color.flags > 4095) {
      return 0;
    }
  }
  if (mask.colorFlagsAdded) {
    if (record ? !(record->flags & spec.colorFlagsSet) : spec.colorFlagsSet != 0) return 0;
  }
  if (mask.colorFlagsRemoved) {
    if (record ? (record->flags & spec.colorFlagsClear) != 0 : spec.colorFlagsClear != 0) return 0;
  }
  return 1;
}
