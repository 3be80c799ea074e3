// Chunk target kinds: the 47 kind numbers and names, the descriptor of each kind that tells the
// matcher which records begin, make up and end a target of the kind, the per-kind lists of
// target property names, and the look-ups over them. All of it is constant data.
#pragma once

#include <cstddef>

#include "platform/types.h"

// ChunkTargetKind.
enum ChunkTargetKind : WORD {
  kKindEverything = 0,
  kKindTable = 1,
  kKindHotspot = 2,
  kKindButton = 3,
  kKindSection = 4,
  kKindRow = 5,
  kKindColumn = 6,
  kKindFile = 7,
  kKindDoclink = 8,
  kKindText = 9,
  kKindStylizedText = 10,
  kKindRawText = 11,
  kKindRecord = 12,
  kKindOleObject = 13,
  kKindAnchor = 14,
  kKindGraphic = 15,
  kKindHyperlink = 16,
  kKindActionHotspot = 17,
  kKindPopup = 18,
  kKindField = 19,
  kKindEvent = 20,
  kKindParagraph = 21,
  kKindXml = 22,
  kKindSubform = 23,
  kKindComputedText = 24,
  kKindHtml = 25,
  kKindXhtml = 26,
  kKindHr = 27,
  kKindPassthruHtml = 28,
  kKindLayer = 29,
  kKindLayoutRegion = 30,
  kKindUrlLink = 31,
  kKindImageMap = 32,
  kKindGraphicHotspot = 33,
  kKindIgnored = 34,
  kKindNonBlankText = 35,
  kKindParagraphList = 36,
  kKindDelimitedHtml = 37,
  kKindPageBreak = 38,
  kKindTaggedText = 39,
  kKindTextParagraph = 40,
  kKindBulletList = 41,
  kKindNumberList = 42,
  kKindPreSectionParagraph = 43,
  kKindPreTableParagraph = 44,
  kKindPreRtFieldParagraph = 45,
  kKindRtField = 46,
};
constexpr WORD kTargetKindCount = 47;

// What a target of one kind looks like in the record stream. Lists end at the first 0 entry.
struct ChunkTargetDef {
  WORD beginSignatures[4];   // a target can begin at a record with one of these
  WORD beginTypes[4];        // a BEGIN bracketing one of these announces a target
  WORD ordinalOffset;        // not 0: the occurrence is the byte at this offset + 1
  WORD typeOffset;           // the WORD there must be one of typeValues[0 .. typeCount)
  WORD typeCount;
  WORD typeValues[3];
  DWORD excludeOffset;       // the DWORD there shares no bit with any exclude mask
  DWORD excludeCount;
  DWORD excludeMasks[3];
  DWORD requireOffset;       // the DWORD there shares a bit with a require mask
  DWORD requireCount;
  DWORD requireMasks[3];
  const char* beginDelimiter;      // delimited kinds: the text record starts with it
  const char* endDelimiters[2];    // ... and the target ends at a text ending with one
  WORD endSignatures[7];
  WORD memberSignatures[8];  // the target's own structure records
  DWORD singleRecord;        // a target not opened by a BEGIN is its begin record alone
  DWORD endExclusive;        // the record at which the target ends is not part of it
};

// The descriptor of kinds 1 to 46; null for 0 (Everything) and unknown kinds.
const ChunkTargetDef* GetTargetDef(WORD kind);

bool IsParagraphKind(WORD kind);  // 21, 36, 40 to 45
bool IsTextKind(WORD kind);       // 9, 10, 35
bool IsHotspotKind(WORD kind);    // 2, 3, 4, 7, 16, 17, 18, 23, 24, 31
// True when the record opens a collapsible section: a 0xFFAD hotspot begin of type 12 or 13
// (the records a section's title bar and content are shown for).
bool IsSectionHotspotBegin(const BYTE* record, WORD signature, DWORD length);
// True when `signature` is one of the first entries of a 0-ended list of `count` entries.
bool IsSignatureInList(const WORD* list, size_t count, WORD signature);

// The first kind (by number) whose name is a prefix of the text, without regard to case; 0.
WORD FindTargetKindPrefix(const char* text);
// The kind whose name equals the text without regard to case; 0.
WORD FindTargetKind(const char* text);
// The kind's name for 0 to 46, else `fallback`.
const char* GetTargetKindName(WORD kind, const char* fallback);
// The index of `name` in the kind's target property list (without regard to case); the list's
// count when the list has no names, when the name is empty or null, or when it is absent.
WORD FindTargetProperty(WORD kind, const char* name);
// The name of entry `index` of the kind's target property list; null past its end and for a
// kind without names.
const char* GetTargetPropertyName(WORD kind, WORD index);
