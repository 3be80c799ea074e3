// Paragraph definitions in host form and the paragraph-definition strings that describe
// changes to them ("LeftMargin=1 Justify=Center +KEEP_TOGETHER -HIDE_PRINT BULLET").
//
// TolvaRTItem::ParseParagraphString reads one or two such strings into _CDPABDEFEXT records,
// together with set and clear masks for the three flag words, list set and clear values, the
// four shift values and, per string, 21 "given" flags that tell which parts the string named,
// so that a caller changes only what was asked for.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr size_t kTabStops = 20;
constexpr size_t kGivenFlags = 21;

#pragma pack(push, 1)
// A paragraph definition with its extension, in host form: the 70-byte fixed structure, the
// six margin words (82), four bytes (86) and the third flag word (90).
struct _CDPABDEFEXT {
  WORD signature;
  WORD length;
  WORD id;
  WORD justification;        // 0 left, 1 right, 2 full, 3 center, 4 none
  WORD lineSpacing;          // 0 single, 1 one and a half, 2 double
  WORD spacingAbove;
  WORD spacingBelow;
  WORD leftMargin;           // twips
  WORD rightMargin;
  WORD firstLineLeftMargin;
  WORD tabCount;
  WORD tabs[kTabStops];      // twips
  WORD flags;
  DWORD tabTypes;            // two bits per tab: 0 left, 1 right, 2 decimal, 3 center
  WORD flags2;
  WORD leftMarginOffset;     // twips
  WORD leftMarginPercent;
  WORD firstLineLeftMarginOffset;
  WORD firstLineLeftMarginPercent;
  WORD rightMarginOffset;
  WORD rightMarginPercent;
  BYTE reserved[4];
  DWORD flags3;
};
#pragma pack(pop)
static_assert(sizeof(_CDPABDEFEXT) == 90);
static_assert(offsetof(_CDPABDEFEXT, leftMargin) == 14);
static_assert(offsetof(_CDPABDEFEXT, flags2) == 68);

// Bits of the flag words that the strings name.
constexpr WORD kPabPaginateBefore = 0x0001;
constexpr WORD kPabKeepWithNext = 0x0002;
constexpr WORD kPabKeepTogether = 0x0004;
constexpr WORD kPabPropagate = 0x0008;
constexpr WORD kPabHideRead = 0x0010;
constexpr WORD kPabHideEdit = 0x0020;
constexpr WORD kPabHidePrint = 0x0040;
constexpr WORD kPabDisplayRight = 0x0080;
constexpr WORD kPabHideCopy = 0x0200;
constexpr WORD kPabHideIf = 0x0800;
constexpr WORD kPabHidePreviewRead = 0x2000;
constexpr WORD kPabHidePreviewEdit = 0x4000;
constexpr WORD kPabHideNotes = 0x8000;
constexpr WORD kPab2HideWeb = 0x0001;
constexpr WORD kPab2LmOffset = 0x0004;
constexpr WORD kPab2LmPercent = 0x0008;
constexpr WORD kPab2LmfOffset = 0x0010;
constexpr WORD kPab2LmfPercent = 0x0020;
constexpr WORD kPab2RmOffset = 0x0040;
constexpr WORD kPab2RmPercent = 0x0080;
constexpr WORD kPab2RmDefault = 0x0400;
constexpr WORD kPab2Rtl = 0x4000;
constexpr DWORD kPab3HideEmbedded = 0x0001;
constexpr DWORD kPab3HideMobile = 0x0002;
constexpr DWORD kPab3LayerUsesRm = 0x0004;

// Indexes of the given flags.
enum ParagraphGiven {
  kGivenLeftMargin = 0,
  kGivenRightMargin = 1,
  kGivenFirstLineMargin = 2,
  kGivenAbove = 3,
  kGivenBelow = 4,
  kGivenInterLine = 5,
  kGivenTabs = 6,
  kGivenTabInterval = 7,
  kGivenJustify = 8,
  kGivenFlagPlain = 9,
  kGivenFlagPlus = 10,
  kGivenFlagMinus = 11,
  kGivenLeftOffsetPercent = 12,
  kGivenRightOffsetPercent = 13,
  kGivenFirstOffsetPercent = 14,
  kGivenShiftLeftOffset = 15,
  kGivenShiftRightOffset = 16,
  kGivenShiftLeftPercent = 17,
  kGivenShiftRightPercent = 18,
  kGivenListPlain = 19,
  kGivenListMinus = 20,
};
