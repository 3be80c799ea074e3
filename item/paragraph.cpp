#include "item/paragraph.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/status.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"

namespace {

constexpr double kTwipsPerInch = 1440.0;

// Inches to twips, truncated toward zero and held to 32 bits; a malformed number, "nan"
// among them, reads as 0.
int32_t InchesToTwips(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return 0;
  return ClampedInteger<int32_t>(v * kTwipsPerInch, INT32_MIN, INT32_MAX, 0);
}

int32_t WholeNumber(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return 0;
  return ClampedInteger<int32_t>(v, INT32_MIN, INT32_MAX, 0);
}

WORD Spacing(const char* value) {
  if (strcasecmp(value, "SINGLE") == 0) return 0;
  if (strcasecmp(value, "DOUBLE") == 0) return 2;
  return 1;
}

WORD Justification(const char* value) {
  if (strcasecmp(value, "LEFT") == 0) return 0;
  if (strcasecmp(value, "RIGHT") == 0) return 1;
  if (strcasecmp(value, "FULL") == 0 || strcasecmp(value, "JUSTIFY") == 0) return 2;
  if (strcasecmp(value, "CENTER") == 0) return 3;
  if (strcasecmp(value, "NONE") == 0) return 4;
  return 0;
}

bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

// Reads a Tabs= value into the record: at most 20 entries of an optional type letter and a
// position in inches.
void ReadTabs(const char* value, _CDPABDEFEXT* pab) {
  if (!*value) {
    pab->tabs[0] = 0;
    pab->tabCount = 0;
    return;
  }
  const char* p = value;
  WORD count = 0;
  DWORD types = pab->tabTypes;
  while (count < kTabStops) {
    DWORD type = 0;
    char c = *p;
    if (c == 'L' || c == 'l') {
      ++p;
    } else if (c == 'R' || c == 'r') {
      type = 1;
      ++p;
    } else if (c == 'C' || c == 'c') {
      type = 3;
      ++p;
    } else if (c == 'D' || c == 'd') {
      type = 2;
      ++p;
    } else if (!((c >= '0' && c <= '9') || c == '.')) {
      break;
    }
    pab->tabs[count] = static_cast<WORD>(InchesToTwips(p));
    // Two bits per tab in 32 bits: the type of a tab past the sixteenth has no place.
    if (type && count < 16) types |= type << (2 * count);
    ++count;
    const char* q = p;
    while (*q && !IsTabSeparator(*q)) ++q;
    if (!*q) break;
    while (*q && IsTabSeparator(*q)) ++q;
    if (!*q) break;
    p = q;
  }
  pab->tabTypes = types;
  pab->tabCount = count;
}

// The sign of a word found at `at` in `text`: '+', '-' or 0 (none).
char SignOf(const char* text, const char* at) {
  if (at == text) return 0;
  char c = at[-1];
  return (c == '+' || c == '-') ? c : 0;
}

enum class FlagWord { Flags, Flags2, Flags3 };

struct FlagDef {
  const char* word;
  FlagWord target;
  WORD bit;
  WORD opposite;  // margin-type words only
};

// In the order the words are tested; the list words are tested between HIDE_COPY and
// HIDE_NOTES.
constexpr FlagDef kFlagsBeforeLists[] = {
    {"PAGINATE_BEFORE", FlagWord::Flags, kPabPaginateBefore, 0},
    {"KEEP_WITH_NEXT", FlagWord::Flags, kPabKeepWithNext, 0},
    {"KEEP_TOGETHER", FlagWord::Flags, kPabKeepTogether, 0},
    {"PROPAGATE", FlagWord::Flags, kPabPropagate, 0},
    {"LM_PERCENT", FlagWord::Flags2, kPab2LmPercent, kPab2LmOffset},
    {"LM_OFFSET", FlagWord::Flags2, kPab2LmOffset, kPab2LmPercent},
    {"LMF_PERCENT", FlagWord::Flags2, kPab2LmfPercent, kPab2LmfOffset},
    {"LMF_OFFSET", FlagWord::Flags2, kPab2LmfOffset, kPab2LmfPercent},
    {"RM_PERCENT", FlagWord::Flags2, kPab2RmPercent, kPab2RmOffset},
    {"RM_OFFSET", FlagWord::Flags2, kPab2RmOffset, kPab2RmPercent},
    {"HIDE_READ", FlagWord::Flags, kPabHideRead, 0},
    {"HIDE_PREVIEW_READ", FlagWord::Flags, kPabHidePreviewRead, 0},
    {"HIDE_EDIT", FlagWord::Flags, kPabHideEdit, 0},
    {"HIDE_PREVIEW_EDIT", FlagWord::Flags, kPabHidePreviewEdit, 0},
    {"HIDE_PRINT", FlagWord::Flags, kPabHidePrint, 0},
    {"HIDE_MOBILE", FlagWord::Flags3, static_cast<WORD>(kPab3HideMobile), 0},
    {"HIDE_EMBEDDED", FlagWord::Flags3, static_cast<WORD>(kPab3HideEmbedded), 0},
    {"HIDE_IF", FlagWord::Flags, kPabHideIf, 0},
    {"DISPLAY_RIGHT", FlagWord::Flags, kPabDisplayRight, 0},
    {"LAYER_USES_RM", FlagWord::Flags3, static_cast<WORD>(kPab3LayerUsesRm), 0},
    {"HIDE_COPY", FlagWord::Flags, kPabHideCopy, 0},
};
constexpr FlagDef kFlagsAfterLists[] = {
    {"HIDE_NOTES", FlagWord::Flags, kPabHideNotes, 0},
    {"TABLE_FLAGS", FlagWord::Flags, static_cast<WORD>(kPabKeepWithNext | kPabKeepTogether), 0},
    {"HIDE_WEB", FlagWord::Flags2, kPab2HideWeb, 0},
    {"RTL", FlagWord::Flags2, kPab2Rtl, 0},
};

struct ListDef {
  const char* word;
  DWORD bit;
};
constexpr ListDef kListWords[] = {
    {"LIST_TYPE", 0x001},        {"BULLET", 0x002},           {"NUMBERED_LIST", 0x004},
    {"CHECKED_LIST", 0x008},     {"CIRCLE_LIST", 0x010},      {"SQUARE_LIST", 0x020},
    {"UNCHECKED_LIST", 0x040},   {"LOWER_ALPHA_LIST", 0x080}, {"LOWER_ROMAN_LIST", 0x100},
    {"UPPER_ALPHA_LIST", 0x200}, {"UPPER_ROMAN_LIST", 0x400},
};

struct Masks {
  WORD flagsSet, flagsClear, flags2Set, flags2Clear, flags3Set, flags3Clear;
};

void ApplyFlagWord(const char* text, const FlagDef& def, _CDPABDEFEXT* pab, Masks& m,
                   int* given) {
  const char* at = FindWholeWord(text, def.word);
  if (!at) return;
  char sign = SignOf(text, at);
  if (def.opposite) {
    // Margin-type words: a word chooses one of two exclusive bits.
    if (sign == '-') {
      m.flags2Clear |= def.bit;
    } else {
      if (sign == '+') {
        m.flags2Set |= def.bit;
        given[kGivenFlagPlus] = 1;
      } else {
        pab->flags2 |= def.bit;
        given[kGivenFlagPlain] = 1;
      }
      m.flags2Clear |= def.opposite;
    }
    given[kGivenFlagMinus] = 1;
    return;
  }
  WORD* set = nullptr;
  WORD* clear = nullptr;
  switch (def.target) {
    case FlagWord::Flags: set = &m.flagsSet; clear = &m.flagsClear; break;
    case FlagWord::Flags2: set = &m.flags2Set; clear = &m.flags2Clear; break;
    case FlagWord::Flags3: set = &m.flags3Set; clear = &m.flags3Clear; break;
  }
  if (sign == '+') {
    *set |= def.bit;
    given[kGivenFlagPlus] = 1;
  } else if (sign == '-') {
    *clear |= def.bit;
    given[kGivenFlagMinus] = 1;
  } else {
    switch (def.target) {
      case FlagWord::Flags: pab->flags |= def.bit; break;
      case FlagWord::Flags2: pab->flags2 |= def.bit; break;
      case FlagWord::Flags3: pab->flags3 |= def.bit; break;
    }
    given[kGivenFlagPlain] = 1;
  }
}

void ApplyListWords(const char* text, DWORD* listSet, DWORD* listClear, int* given) {
  for (const ListDef& def : kListWords) {
    const char* at = FindWholeWord(text, def.word);
    if (!at) continue;
    char sign = SignOf(text, at);
    if (sign == '-') {
      if (def.bit == 0x001)
        *listClear = 1;
      else
        *listClear |= def.bit;
      given[kGivenListMinus] = 1;
    } else {
      if (def.bit == 0x001)
        *listSet = 1;
      else if (sign == '+')
        *listSet |= def.bit;
      else
        *listSet = def.bit;
      given[kGivenListPlain] = 1;
    }
  }
}

// A margin given as an offset or a percentage chooses `chosen` among the exclusive bits of its
// group in the second flag word: the definition gets it alone, the masks set it and clear the
// others, and the string counts as having named flags and that margin.
void ChooseMarginKind(_CDPABDEFEXT* pab, Masks& m, int* given, WORD chosen, WORD others,
                      ParagraphGiven margin) {
  pab->flags2 = static_cast<WORD>((pab->flags2 & ~(chosen | others)) | chosen);
  m.flags2Set |= chosen;
  m.flags2Clear |= others;
  given[kGivenFlagPlus] = given[kGivenFlagMinus] = given[margin] = 1;
}

void ParseOne(const char* text, bool first, _CDPABDEFEXT* pab, Masks& m, DWORD* listSetOut,
              DWORD* listClearOut, int32_t* shifts[4], int* given) {
  char value[kPropertyValueSize];
  pab->flags = 0;
  pab->flags2 = 0;

  if (first) {
    // Shift values: left offset, right offset, left percent, right percent.
    if (GetPropertyValue(text, "ShiftLeftOffset=", value)) {
      if (shifts[0]) *shifts[0] = InchesToTwips(value);
      given[kGivenShiftLeftOffset] = 1;
    }
    if (GetPropertyValue(text, "ShiftLeftPercent=", value)) {
      if (shifts[2]) *shifts[2] = WholeNumber(value);
      given[kGivenShiftLeftPercent] = 1;
    }
    if (GetPropertyValue(text, "ShiftRightOffset=", value)) {
      if (shifts[1]) *shifts[1] = InchesToTwips(value);
      given[kGivenShiftRightOffset] = 1;
    }
    if (GetPropertyValue(text, "ShiftRightPercent=", value)) {
      if (shifts[3]) *shifts[3] = WholeNumber(value);
      given[kGivenShiftRightPercent] = 1;
    }
  }

  if (GetPropertyValue(text, "LEFTMARGIN=", value)) {
    pab->leftMargin = static_cast<WORD>(InchesToTwips(value));
    given[kGivenLeftMargin] = 1;
  }
  if (GetPropertyValue(text, "RIGHTMARGIN=", value)) {
    pab->rightMargin = static_cast<WORD>(InchesToTwips(value));
    given[kGivenRightMargin] = 1;
  }
  if (GetPropertyValue(text, "LEFTMARGINFIRST=", value)) {
    pab->firstLineLeftMargin = static_cast<WORD>(InchesToTwips(value));
    given[kGivenFirstLineMargin] = 1;
  }

  if (GetPropertyValue(text, "LEFTMARGINOFFSET=", value)) {
    pab->leftMarginOffset = static_cast<WORD>(InchesToTwips(value));
    ChooseMarginKind(pab, m, given, kPab2LmOffset, kPab2LmPercent, kGivenLeftOffsetPercent);
  }
  if (GetPropertyValue(text, "LEFTMARGINPERCENT=", value)) {
    pab->leftMarginPercent = static_cast<WORD>(WholeNumber(value));
    ChooseMarginKind(pab, m, given, kPab2LmPercent, kPab2LmOffset, kGivenLeftOffsetPercent);
  }

  if (GetPropertyValue(text, "FirstLeftMarginOffset=", value) ||
      GetPropertyValue(text, "FirstLineLeftMarginOffset=", value)) {
    pab->firstLineLeftMarginOffset = static_cast<WORD>(InchesToTwips(value));
    ChooseMarginKind(pab, m, given, kPab2LmfOffset, kPab2LmfPercent, kGivenFirstOffsetPercent);
  } else if (GetPropertyValue(text, "FirstLeftMarginPercent=", value) ||
             GetPropertyValue(text, "FirstLineLeftMarginPercent=", value)) {
    pab->firstLineLeftMarginPercent = static_cast<WORD>(WholeNumber(value));
    ChooseMarginKind(pab, m, given, kPab2LmfPercent, kPab2LmfOffset, kGivenFirstOffsetPercent);
  }

  if (GetPropertyValue(text, "RightMarginOffset=", value)) {
    pab->rightMarginOffset = static_cast<WORD>(InchesToTwips(value));
    ChooseMarginKind(pab, m, given, kPab2RmOffset, kPab2RmPercent | kPab2RmDefault,
                     kGivenRightOffsetPercent);
  }
  if (GetPropertyValue(text, "RightMarginPercent=", value)) {
    int32_t percent = WholeNumber(value);
    pab->rightMarginPercent = static_cast<WORD>(percent == 0 ? 100 : percent);
    ChooseMarginKind(pab, m, given, kPab2RmPercent, kPab2RmOffset | kPab2RmDefault,
                     kGivenRightOffsetPercent);
  }

  if (GetPropertyValue(text, "Above=", value)) {
    pab->spacingAbove = Spacing(value);
    given[kGivenAbove] = 1;
  }
  if (GetPropertyValue(text, "Below=", value)) {
    pab->spacingBelow = Spacing(value);
    given[kGivenBelow] = 1;
  }
  if (GetPropertyValue(text, "InterLine=", value)) {
    pab->lineSpacing = Spacing(value);
    given[kGivenInterLine] = 1;
  }

  if (GetPropertyValue(text, "TabInterval=", value)) {
    pab->tabs[0] = static_cast<WORD>(InchesToTwips(value));
    pab->tabCount = 0;
    given[kGivenTabInterval] = 1;
  }
  if (GetPropertyValue(text, "Tabs=", value)) {
    ReadTabs(value, pab);
    given[kGivenTabs] = 1;
  }
  if (GetPropertyValue(text, "Justify=", value)) {
    pab->justification = Justification(value);
    given[kGivenJustify] = 1;
  }

  DWORD listSet = 0, listClear = 0;
  for (const FlagDef& def : kFlagsBeforeLists) ApplyFlagWord(text, def, pab, m, given);
  ApplyListWords(text, &listSet, &listClear, given);
  for (const FlagDef& def : kFlagsAfterLists) ApplyFlagWord(text, def, pab, m, given);

  if (FindNoCase(text, "NO_FLAGS")) {
    pab->flags = 0;
    given[kGivenFlagPlain] = 1;
  }
  if (listSetOut) *listSetOut = listSet;
  if (listClearOut) *listClearOut = listClear;
}

}  // namespace

WORD TolvaRTItem::ParseParagraphString(const char* first, const char* second, _CDPABDEFEXT* pab1,
                                       _CDPABDEFEXT* pab2, WORD* flagsSet, WORD* flagsClear,
                                       WORD* flags2Set, WORD* flags2Clear, WORD* flags3Set,
                                       WORD* flags3Clear, DWORD* listSet1, DWORD* listSet2,
                                       DWORD* listClear1, DWORD* listClear2,
                                       int32_t* shiftLeftOffset, int32_t* shiftRightOffset,
                                       int32_t* shiftLeftPercent, int32_t* shiftRightPercent,
                                       int given1[21], int given2[21]) {
  if (!first) return ERR_BAD_ARG;

  Masks m{flagsSet ? *flagsSet : WORD(0),   flagsClear ? *flagsClear : WORD(0),
          flags2Set ? *flags2Set : WORD(0), flags2Clear ? *flags2Clear : WORD(0),
          flags3Set ? *flags3Set : WORD(0), flags3Clear ? *flags3Clear : WORD(0)};
  int scratch1[kGivenFlags] = {};
  int scratch2[kGivenFlags] = {};
  int* g1 = given1 ? given1 : scratch1;
  int* g2 = given2 ? given2 : scratch2;
  std::memset(g1, 0, sizeof(int) * kGivenFlags);
  std::memset(g2, 0, sizeof(int) * kGivenFlags);

  int32_t* shifts[4] = {shiftLeftOffset, shiftRightOffset, shiftLeftPercent, shiftRightPercent};
  if (*first && pab1) ParseOne(first, true, pab1, m, listSet1, listClear1, shifts, g1);
  if (second && *second && pab2) ParseOne(second, false, pab2, m, listSet2, listClear2, shifts, g2);

  if (flagsSet) *flagsSet = m.flagsSet;
  if (flagsClear) *flagsClear = m.flagsClear;
  if (flags2Set) *flags2Set = m.flags2Set;
  if (flags2Clear) *flags2Clear = m.flags2Clear;
  if (flags3Set) *flags3Set = m.flags3Set;
  if (flags3Clear) *flags3Clear = m.flags3Clear;
  return 0;
}
