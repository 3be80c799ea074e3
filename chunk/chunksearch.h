// Which element a name or a text belongs to: the occurrence number, counted from the start of
// the item, of the first table, button or layer whose name matches, or of the first text run
// whose font and text match, inside a record range or after it.
#pragma once

#include "platform/types.h"
#include "session/fonts.h"

class TolvaRTChunk;
struct NLS_INFO;

// Match modes.
constexpr WORD kTextModeAny = 0;
constexpr WORD kTextModeWhole = 1;
constexpr WORD kTextModeStarts = 2;
constexpr WORD kTextModeEnds = 3;
constexpr WORD kTextModeContains = 4;

// The search switches of a chunk (TextWildcards, CaseSensitive, AccentSensitive,
// SearchWordBoundaries, RegularExpression).
struct TextSearchOptions {
  int wildcards = 0;
  int caseSensitive = 0;
  int accentSensitive = 0;
  int wordBoundaries = 0;
  int regularExpression = 0;
};
TextSearchOptions ChunkSearchOptions(const TolvaRTChunk* chunk);

// Whether `text` matches `pattern` in `mode` (0 and 5 or more: always). *matchLength (may be
// null) gets the match's length.
bool MatchTextByMode(const char* text, WORD textLength, const char* pattern, WORD patternLength,
                     WORD mode, const TextSearchOptions& options, WORD* matchLength,
                     NLS_INFO* info);

// `inside` nonzero: elements whose record lies in first..last; zero: after `last`. Both
// answer 0 for a range bound of 0, a kind without names, or no match.
WORD FindNamedChunkRecords(TolvaRTChunk* chunk, int inside, DWORD first, DWORD last,
                           const char* name, WORD nameLength, WORD mode, WORD kind);
WORD FindTextChunkRecords(TolvaRTChunk* chunk, int inside, DWORD first, DWORD last,
                          const char* text, WORD textLength, WORD mode,
                          const FontSpecMask& mask, const FontSpec& spec);
