#include "item/paragraph_change.h"

#include <cstring>

#include "item/paragraph_compare.h"

namespace {

constexpr WORD kLengthExtended = 82;
constexpr WORD kLengthThird = 90;
constexpr WORD kListFlags = 0x1400;
constexpr WORD kListFlags2 = 0x3802;
constexpr WORD kThirdPresent = 0x8000;
constexpr DWORD kThirdMarker = 0x0001;
constexpr WORD kPageWidthTwips = 12024;


}  // namespace

void ApplyParagraphChanges(_CDPABDEFEXT* t, const ParagraphChange& in) {
  if (!t || !in.change || !in.given) return;
  int g[kGivenFlags];
  std::memcpy(g, in.given, sizeof g);
  _CDPABDEFEXT ch = *in.change;
  WORD flagsAdd = in.flagsAdd, flagsRemove = in.flagsRemove;
  WORD flags2Add = in.flags2Add, flags2Remove = in.flags2Remove;
  WORD flags3Add = in.flags3Add, flags3Remove = in.flags3Remove;
  WORD shiftLeft = in.shiftLeftOffset, shiftLeftPercent = in.shiftLeftPercent;
  const WORD shiftRight = in.shiftRightOffset, shiftRightPercent = in.shiftRightPercent;
  const bool implied = in.implied;
  bool extensionUsed = false;
  bool thirdUsed = false;
  DWORD marker = 0;
  std::memcpy(&marker, t->reserved, sizeof marker);

  // 1.
  t->flags |= 0x0100;
  // 2. Entering or leaving a list moves the paragraph by half an inch.
  if (implied) {
    const bool anyMargin = g[kGivenLeftMargin] || g[kGivenFirstLineMargin] ||
                           g[kGivenLeftOffsetPercent] || g[kGivenFirstOffsetPercent];
    const WORD kinds = ParagraphListKinds(t->flags, t->flags2);
    if (g[kGivenListPlain] && (in.listSet & 0x07FE) && ParagraphInNoList(t->flags, t->flags2) &&
        !anyMargin) {
      if (!g[kGivenShiftLeftOffset]) {
        shiftLeft = 360;
        g[kGivenShiftLeftOffset] = 1;
      }
      if (!g[kGivenShiftLeftPercent]) {
        shiftLeftPercent = 3;
        g[kGivenShiftLeftPercent] = 1;
      }
    } else if (g[kGivenListMinus] && (kinds & in.listClear) && !anyMargin) {
      if (!g[kGivenShiftLeftOffset]) {
        g[kGivenShiftLeftOffset] = 1;
        shiftLeft = static_cast<WORD>(-360);
      }
      if (!g[kGivenShiftLeftPercent]) {
        g[kGivenShiftLeftPercent] = 1;
        shiftLeftPercent = static_cast<WORD>(-3);
      }
    }
  }
  auto setGiven = [&](int i) { g[i] = 1; };
  // An implied margin also gives the extension's offset or percent: the field takes `value`,
  // its flag is set in the change and added, its rival flags removed.
  auto implyExtension = [&](int given, WORD& field, WORD value, WORD flag, WORD rivals) {
    setGiven(given);
    setGiven(kGivenFlagPlus);
    setGiven(kGivenFlagMinus);
    field = value;
    ch.flags2 |= flag;
    flags2Add |= flag;
    flags2Remove |= rivals;
  };
  // 3. Left margin.
  if (g[kGivenLeftMargin]) {
    t->leftMargin = ch.leftMargin;
    if (implied) {
      if (!g[kGivenFirstLineMargin]) t->firstLineLeftMargin = ch.leftMargin;
      if (!g[kGivenLeftOffsetPercent]) {
        implyExtension(kGivenLeftOffsetPercent, ch.leftMarginOffset, ch.leftMargin, 0x0004, 0x0108);
      }
      if (!g[kGivenFirstOffsetPercent] && !g[kGivenFirstLineMargin]) {
        implyExtension(kGivenFirstOffsetPercent, ch.firstLineLeftMarginOffset, ch.leftMargin, 0x0010,
                       0x0220);
      }
    }
  } else if (g[kGivenShiftLeftOffset]) {
    t->leftMargin = static_cast<WORD>(t->leftMargin + shiftLeft);
    if (implied) {
      setGiven(kGivenFlagMinus);
      flags2Remove |= 0x0300;
    }
  }
  // 4. Right margin.
  if (g[kGivenRightMargin]) {
    t->rightMargin = ch.rightMargin;
    if (implied && !g[kGivenRightOffsetPercent]) {
      if (ch.rightMargin != 0)
        implyExtension(kGivenRightOffsetPercent, ch.rightMarginOffset, ch.rightMargin, 0x0040, 0x0080);
      else
        implyExtension(kGivenRightOffsetPercent, ch.rightMarginPercent, 100, 0x0080, 0x0040);
    }
  } else {
    if (g[kGivenShiftRightOffset]) t->rightMargin = static_cast<WORD>(t->rightMargin + shiftRight);
    if (implied && !g[kGivenRightOffsetPercent] && !(t->flags2 & 0x04C0)) {
      setGiven(kGivenFlagPlus);
      setGiven(kGivenFlagMinus);
      t->rightMarginPercent = 100;
      flags2Add |= 0x0480;
      flags2Remove |= 0x0040;
    }
  }
  // 5. First-line margin.
  if (g[kGivenFirstLineMargin]) {
    t->firstLineLeftMargin = ch.firstLineLeftMargin;
    if (implied) {
      if (!g[kGivenLeftMargin] && !g[kGivenFirstOffsetPercent])
        t->leftMargin = ch.firstLineLeftMargin;
      if (!g[kGivenFirstOffsetPercent]) {
        implyExtension(kGivenFirstOffsetPercent, ch.firstLineLeftMarginOffset, ch.firstLineLeftMargin,
                       0x0010, 0x0220);
      }
    }
  } else if (g[kGivenShiftLeftOffset]) {
    t->firstLineLeftMargin = static_cast<WORD>(t->firstLineLeftMargin + shiftLeft);
    if (implied) {
      setGiven(kGivenFlagMinus);
      flags2Remove |= 0x0200;
    }
  }
  // 6. Left-margin extension.
  if (g[kGivenLeftOffsetPercent]) {
    setGiven(kGivenFlagMinus);
    flags2Remove |= 0x0300;
    if (ch.flags2 & 0x0004) {
      t->leftMarginOffset = ch.leftMarginOffset;
      extensionUsed = true;
      if (implied) {
        if (!g[kGivenFirstOffsetPercent] && !g[kGivenFirstLineMargin]) {
          setGiven(kGivenFirstOffsetPercent);
          setGiven(kGivenFlagPlus);
          setGiven(kGivenFlagMinus);
          ch.firstLineLeftMarginOffset = ch.leftMarginOffset;
          ch.flags2 |= 0x0010;
          flags2Add |= 0x0010;
          flags2Remove |= 0x0020;
        }
        if (!g[kGivenLeftMargin]) t->leftMargin = ch.leftMarginOffset;
        if (!g[kGivenFirstLineMargin] && !g[kGivenLeftMargin])
          t->firstLineLeftMargin = ch.leftMarginOffset;
      }
    }
    if (ch.flags2 & 0x0008) {
      t->leftMarginPercent = ch.leftMarginPercent;
      extensionUsed = true;
      if (implied) {
        if (!g[kGivenFirstOffsetPercent] && !g[kGivenFirstLineMargin]) {
          setGiven(kGivenFirstOffsetPercent);
          setGiven(kGivenFlagPlus);
          setGiven(kGivenFlagMinus);
          t->firstLineLeftMarginPercent = ch.leftMarginPercent;
          ch.firstLineLeftMarginPercent = ch.leftMarginPercent;
          ch.flags2 |= 0x0020;
          flags2Add |= 0x0020;
          flags2Remove |= 0x0010;
        }
        WORD twips = static_cast<WORD>(static_cast<DWORD>(ch.leftMarginPercent) *
                                       kPageWidthTwips / 100);
        if (!g[kGivenLeftMargin]) t->leftMargin = twips;
        if (!g[kGivenFirstLineMargin] && !g[kGivenLeftMargin]) t->firstLineLeftMargin = twips;
      }
    }
  } else if (g[kGivenShiftLeftOffset]) {
    setGiven(kGivenFlagMinus);
    flags2Remove |= 0x0300;
    if ((t->flags2 | ch.flags2) & 0x0004) {
      if (t->leftMarginOffset) {
        t->leftMarginOffset = static_cast<WORD>(t->leftMarginOffset + shiftLeft);
      } else {
        t->leftMarginOffset = static_cast<WORD>(shiftLeft + 1440);
        t->flags2 &= static_cast<WORD>(~0x0100);
      }
    }
    if ((t->flags2 | ch.flags2) & 0x0008) {
      if (t->leftMarginPercent) {
        t->leftMarginPercent = static_cast<WORD>(t->leftMarginPercent + shiftLeftPercent);
      } else {
        t->leftMarginPercent = static_cast<WORD>(shiftLeftPercent + 12);
        t->flags2 &= static_cast<WORD>(~0x0100);
      }
    }
  }
  // 7. Right-margin extension.
  if (g[kGivenRightOffsetPercent]) {
    if (ch.flags2 & 0x0040) {
      t->rightMarginOffset = ch.rightMarginOffset;
      setGiven(kGivenFlagPlus);
      setGiven(kGivenFlagMinus);
      extensionUsed = true;
      flags2Add |= 0x0040;
      flags2Remove |= 0x0080;
    }
    if (ch.flags2 & 0x0080) {
      t->rightMarginPercent = ch.rightMarginPercent;
      if (t->rightMarginPercent == 0) {
        t->rightMarginPercent = 100;
        ch.rightMarginPercent = 100;
      }
      setGiven(kGivenFlagPlus);
      setGiven(kGivenFlagMinus);
      extensionUsed = true;
      flags2Add |= 0x0080;
      flags2Remove |= 0x0040;
    }
  } else if (g[kGivenShiftRightOffset]) {
    if ((t->flags2 | ch.flags2) & 0x0040)
      t->rightMarginOffset = static_cast<WORD>(t->rightMarginOffset + shiftRight);
    if ((t->flags2 | ch.flags2) & 0x0080)
      t->rightMarginPercent = static_cast<WORD>(t->rightMarginPercent + shiftRightPercent);
  }
  // 8. First-line extension.
  if (g[kGivenFirstOffsetPercent]) {
    setGiven(kGivenFlagMinus);
    flags2Remove |= 0x0200;
    if (ch.flags2 & 0x0010) {
      t->firstLineLeftMarginOffset = ch.firstLineLeftMarginOffset;
      setGiven(kGivenFlagPlus);
      extensionUsed = true;
      flags2Add |= 0x0010;
      flags2Remove |= 0x0020;
    }
    if (ch.flags2 & 0x0020) {
      t->firstLineLeftMarginPercent = ch.firstLineLeftMarginPercent;
      setGiven(kGivenFlagPlus);
      extensionUsed = true;
      flags2Add |= 0x0020;
      flags2Remove |= 0x0010;
    }
  } else if (g[kGivenShiftLeftOffset]) {
    setGiven(kGivenFlagMinus);
    flags2Remove |= 0x0200;
    if ((t->flags2 | ch.flags2) & 0x0010) {
      if (t->firstLineLeftMarginOffset) {
        t->firstLineLeftMarginOffset = static_cast<WORD>(t->firstLineLeftMarginOffset + shiftLeft);
      } else {
        t->firstLineLeftMarginOffset = static_cast<WORD>(shiftLeft + 1440);
        t->flags2 &= static_cast<WORD>(~0x0200);
      }
    }
    if ((t->flags2 | ch.flags2) & 0x0020) {
      if (t->firstLineLeftMarginPercent) {
        t->firstLineLeftMarginPercent =
            static_cast<WORD>(t->firstLineLeftMarginPercent + shiftLeftPercent);
      } else {
        t->firstLineLeftMarginPercent = static_cast<WORD>(shiftLeftPercent + 12);
        t->flags2 &= static_cast<WORD>(~0x0200);
      }
    }
  }
  // 9. Plain fields.
  if (g[kGivenAbove]) t->spacingAbove = ch.spacingAbove;
  if (g[kGivenBelow]) t->spacingBelow = ch.spacingBelow;
  if (g[kGivenInterLine]) t->lineSpacing = ch.lineSpacing;
  if (g[kGivenTabs]) {
    t->tabCount = ch.tabCount;
    for (WORD i = 0; i < ch.tabCount && i < kTabStops; ++i) t->tabs[i] = ch.tabs[i];
    t->tabTypes = ch.tabTypes;
  }
  if (g[kGivenTabInterval]) {
    t->tabs[0] = ch.tabs[0];
    t->tabCount = 0;
  }
  if (g[kGivenJustify]) t->justification = ch.justification;
  if (g[kGivenFlagPlain]) {
    t->flags = ch.flags;
    t->flags2 = ch.flags2;
  }
  // 10. List clear.
  if (g[kGivenListMinus] &&
      ((in.listClear & kListAny) || (ParagraphListKinds(t->flags, t->flags2) & in.listClear))) {
    t->flags &= static_cast<WORD>(~kListFlags);
    t->flags2 &= static_cast<WORD>(~kListFlags2);
  }
  // 11. Removal.
  if (g[kGivenFlagMinus]) {
    t->flags &= static_cast<WORD>(~flagsRemove);
    t->flags2 &= static_cast<WORD>(~flags2Remove);
    t->flags3 &= ~static_cast<DWORD>(flags3Remove);
  }
  // 12. List set.
  if (g[kGivenListPlain]) {
    if (in.listSet & 0x07FE) {
      t->flags &= static_cast<WORD>(~kListFlags);
      t->flags2 &= static_cast<WORD>(~kListFlags2);
    }
    struct Kind {
      WORD bit, flags, flags2;
    };
    constexpr Kind kKinds[] = {{0x0002, 0x0400, 0},      {0x0004, 0x1000, 0},
                               {0x0008, 0x0400, 0x0002}, {0x0010, 0x0400, 0x0800},
                               {0x0020, 0x0400, 0x1000}, {0x0040, 0x0400, 0x2000},
                               {0x0080, 0x1000, 0x1802}, {0x0100, 0x1000, 0x1002},
                               {0x0200, 0x1000, 0x1800}, {0x0400, 0x1000, 0x0802}};
    bool done = false;
    for (const Kind& k : kKinds)
      if (in.listSet & k.bit) {
        t->flags |= k.flags;
        t->flags2 |= k.flags2;
        done = true;
        break;
      }
    if (!done && (in.listSet & kListAny)) t->flags |= 0x0400;
  }
  // 13. Forced third word.
  if (in.forceThirdWord) {
    t->flags2 |= kThirdPresent;
    marker = kThirdMarker;
    if (t->length < kLengthThird) t->flags3 = 0x0004;
    thirdUsed = true;
  }
  // 14. Additions.
  if (g[kGivenFlagPlus]) {
    t->flags |= flagsAdd;
    t->flags2 |= flags2Add;
    if (flags3Add) {
      t->flags2 |= kThirdPresent;
      marker |= kThirdMarker;
      t->flags3 |= flags3Add;
      thirdUsed = true;
    }
  }
  // 15, 16. Length.
  if (thirdUsed && t->flags3 != 0 && t->length < kLengthThird) {
    t->length = kLengthThird;
    marker |= kThirdMarker;
    t->flags2 |= kThirdPresent;
  } else if (extensionUsed && t->length < kLengthExtended) {
    t->length = kLengthExtended;
  }
  if (t->length < kLengthThird) {
    marker &= ~kThirdMarker;
    t->flags2 &= static_cast<WORD>(~kThirdPresent);
  }
  std::memcpy(t->reserved, &marker, sizeof marker);
}
