#include "chunk/chunksearch.h"

#include <algorithm>
#include <cstring>

#include "engine/kinds.h"
#include "item/wildcard.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr size_t kIdNameTextAt = 26;
constexpr size_t kButtonLabelAt = 16;

RecordList* ItemRecords(TolvaRTChunk* chunk) {
  TolvaRTItem* item = chunk ? chunk->item : nullptr;
  return item && item->state ? item->state->loadedList : nullptr;
}

RecordNode* FirstRecord(TolvaRTChunk* chunk) {
  RecordList* list = ItemRecords(chunk);
  return list ? list->first : nullptr;
}

bool InPlace(DWORD number, int inside, DWORD first, DWORD last) {
  if (inside) return (first == 0 || number >= first) && (last == 0 || number <= last);
  return number > last;
}

WORD BracketType(const RecordNode* n) {
  return n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
}

// The name a name record gives: the ID text of an ID/name record, a button's label.
std::string_view NameOf(const RecordNode* n) {
  if (n->signature == SIG_CD_IDNAME) {
    if (n->length < kIdNameTextAt) return {};
    size_t length = std::min<size_t>(ReadWordLE(n->bytes, 4), n->length - kIdNameTextAt);
    return {reinterpret_cast<const char*>(n->bytes + kIdNameTextAt), length};
  }
  if (n->length < kButtonLabelAt) return {};
  return {reinterpret_cast<const char*>(n->bytes + kButtonLabelAt), n->length - kButtonLabelAt};
}

}  // namespace

TextSearchOptions ChunkSearchOptions(const TolvaRTChunk* chunk) {
  TextSearchOptions o;
  if (!chunk) return o;
  o.wildcards = chunk->TextWildcards;
  o.caseSensitive = chunk->CaseSensitive;
  o.accentSensitive = chunk->AccentSensitive;
  o.wordBoundaries = chunk->SearchWordBoundaries;
  o.regularExpression = chunk->RegularExpression;
  return o;
}

bool MatchTextByMode(const char* text, WORD textLength, const char* pattern, WORD patternLength,
                     WORD mode, const TextSearchOptions& o, WORD* matchLength, NLS_INFO* info) {
  if (mode == kTextModeAny || mode > kTextModeContains) return true;
  int position = 0;
  WORD length = 0;
  if (pattern && patternLength) {
    position = FindTextWildcard(text, textLength, pattern, patternLength, o.wildcards,
                                o.caseSensitive, o.accentSensitive, o.wordBoundaries, &length,
                                info);
  }
  if (matchLength) *matchLength = length;
  switch (mode) {
    case kTextModeWhole: return position == 0 && length >= textLength;
    case kTextModeStarts: return position == 0;
    case kTextModeEnds:
      return position >= 0 && static_cast<WORD>(position + length) == textLength;
    default: return position >= 0;
  }
}

WORD FindNamedChunkRecords(TolvaRTChunk* chunk, int inside, DWORD first, DWORD last,
                           const char* name, WORD nameLength, WORD mode, WORD kind) {
  if (first == 0 || last == 0) return 0;
  WORD type;
  switch (kind) {
    case kKindTable: type = SIG_CD_PRETABLEBEGIN; break;
    case kKindButton: type = SIG_CD_BUTTON; break;
    case kKindLayer: type = SIG_CD_LAYER; break;
    default: return 0;
  }
  const WORD nameSignature = kind == kKindButton ? SIG_CD_BUTTON : SIG_CD_IDNAME;
  TextSearchOptions options = ChunkSearchOptions(chunk);
  WORD count = 0;
  int depth = 0;  // brackets of the type open
  const RecordNode* nameRecord = nullptr;
  for (RecordNode* n = FirstRecord(chunk); n; n = n->next) {
    WORD s = n->signature;
    if (s == SIG_CD_BEGIN && BracketType(n) == type) {
      ++count;
      ++depth;
      nameRecord = nullptr;
      int nested = 0;
      for (RecordNode* m = n->next; m; m = m->next) {
        if (m->signature == SIG_CD_BEGIN && BracketType(m) == type) ++nested;
        if (m->signature == SIG_CD_END && BracketType(m) == type && nested-- == 0) break;
        if (m->signature == nameSignature && nested == 0) {
          nameRecord = m;
          break;
        }
      }
    } else if (s == SIG_CD_END && BracketType(n) == type) {
      if (depth > 0) --depth;
      nameRecord = nullptr;
    } else if (s == type && depth == 0) {
      ++count;
    }
    if (nameRecord && InPlace(n->number, inside, first, last)) {
      std::string_view shown = NameOf(nameRecord);
      if (MatchTextByMode(shown.data(), static_cast<WORD>(std::min<size_t>(shown.size(), 0xFFFF)),
                          name, nameLength, mode, options, nullptr, nullptr))
        return count;
      nameRecord = nullptr;  // each element is tested once
    }
  }
  return 0;
}

WORD FindTextChunkRecords(TolvaRTChunk* chunk, int inside, DWORD first, DWORD last,
                          const char* text, WORD textLength, WORD mode,
                          const FontSpecMask& mask, const FontSpec& spec) {
  if (first == 0 || last == 0) return 0;
  TextSearchOptions options = ChunkSearchOptions(chunk);
  WORD count = 0;
  bool inBracket = false;
  const RecordNode* colour = nullptr;
  const BYTE* effectFont = nullptr;
  // Record numbers compare as 16-bit values, as the chunk's range does.
  WORD first16 = static_cast<WORD>(first), last16 = static_cast<WORD>(last);
  for (RecordNode* n = FirstRecord(chunk); n; n = n->next) {
    WORD s = n->signature;
    bool textBracket = (s == SIG_CD_BEGIN || s == SIG_CD_END) && BracketType(n) == SIG_CD_TEXT;
    if (s == SIG_CD_BEGIN && textBracket) {
      ++count;
      inBracket = true;
      colour = nullptr;
      for (RecordNode* m = n->next; m; m = m->next) {
        if (m->signature == SIG_CD_END) break;
        if (m->signature == SIG_CD_COLOR) {
          colour = m;
          break;
        }
      }
    } else if (s == SIG_CD_TEXT && !inBracket) {
      ++count;
    } else if (s == SIG_CD_END && textBracket) {
      inBracket = false;
      colour = nullptr;
    }
    if (!InPlace(static_cast<WORD>(n->number), inside, first16, last16)) continue;
    if (s == SIG_CD_TEXTEFFECT) {
      effectFont = n->length >= 8 ? n->bytes + 4 : nullptr;
      continue;
    }
    if (s == SIG_CD_BEGIN) continue;
    if (s != SIG_CD_TEXT) {
      effectFont = nullptr;
      continue;
    }
    if (n->length < 8) continue;
    FontId font = FontIdFromBytes(effectFont ? effectFont : n->bytes + 4);
    NotesColorValue colourValue{};
    const NotesColorValue* record = nullptr;
    if (inBracket && colour && colour->length >= 2 + sizeof(NotesColorValue)) {
      std::memcpy(&colourValue, colour->bytes + 2, sizeof colourValue);
      record = &colourValue;
    }
    if (!FontMatchesSpec(font, record, spec, mask)) continue;
    const char* runText = reinterpret_cast<const char*>(n->bytes + 8);
    WORD runLength = static_cast<WORD>(std::min<DWORD>(n->length - 8, 0xFFFF));
    if (MatchTextByMode(runText, runLength, text, textLength, mode, options, nullptr, nullptr))
      return count;
  }
  return 0;
}
