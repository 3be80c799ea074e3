// FindNamedChunk and FindTextChunk: the occurrence number of the element a name or a text
// belongs to, so that a host can define a chunk on it directly.
#include <strings.h>

#include <cstring>

#include "chunk/chunk.h"
#include "chunk/chunksearch.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/kinds.h"
#include "item/fonts.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kExtendedBadDefinition = 20017;
constexpr WORD kRangeQuery = 2427;

WORD ModeFromWord(const char* word) {
  static const struct {
    const char* word;
    size_t compared;
    WORD mode;
  } kModes[] = {{"EXACT", 5, 1},  {"ENTIRE", 5, 1}, {"STARTS", 6, 2}, {"ENDS", 4, 3},
                {"SUBSTR", 6, 4}, {"EVENT", 5, 5},  {"FONT", 4, 8},   {"NOTFONT", 7, 9}};
  if (!word) return 0;
  for (const auto& m : kModes)
    if (strncasecmp(word, m.word, m.compared) == 0) return m.mode;
  return 0;
}

// Definitions that name one place: Everything, or elements of one occurrence number each
// (an Inside element only with an element after it).
bool NamesOnePlace(const chunkdef_info* chain) {
  for (const chunkdef_info* e = chain; e; e = e->next) {
    if (e->relation == kRelationEverything) continue;
    bool one = e->numberCount == 1 && e->rangeEnds[0] == 0;
    if ((e->relation == kRelationContains || e->relation == kRelationAfter) && one) continue;
    if (e->relation == kRelationInside && one && e->next) continue;
    return false;
  }
  return true;
}

}  // namespace

bool TolvaRTChunk::PrepareChunkSearch(DWORD* first, DWORD* last) {
  Status = 0;
  if (!session || !session->globals || !state) return false;
  if (!NamesOnePlace(state->DefinitionChain)) {
    ExtendedCode = kExtendedBadDefinition;
    return false;
  }
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  AlterRichText(1, kRangeQuery, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  *first = AnswerValue(session);
  *last = AnswerValue2(session);
  return *first != 0;
}

DWORD TolvaRTChunk::FindNamedChunk(int insideChunk, const char* targetType, const char* name,
                                   WORD nameLength, const char* matchRules, const char*) {
  WORD mode = ModeFromWord(matchRules);
  // The range pass and the search read one conversion of an item stored as MIME parts.
  MimeReadingScope reading(this);
  if (reading.failed()) return 0;
  DWORD first = 0, last = 0;
  if (!PrepareChunkSearch(&first, &last)) return 0;
  WORD kind = targetType ? FindTargetKindPrefix(targetType) : 0;
  return FindNamedChunkRecords(this, insideChunk, first, last, name, nameLength, mode, kind);
}

DWORD TolvaRTChunk::FindTextChunk(int insideChunk, const char* text, WORD textLength,
                                  const char* matchRules, const char* matchFont) {
  WORD mode = ModeFromWord(matchRules);
  // The faces, the range pass and the search read one conversion of an item stored as MIME
  // parts.
  MimeReadingScope reading(this);
  if (reading.failed()) return 0;
  FontSpec spec{};
  FontSpecMask mask{};
  // No font text: every font matches.
  if (matchFont && *matchFont) {
    ItemFaceLookup faces(item);
    if (ParseFontSpec(matchFont, nullptr, &faces, &spec, nullptr, &mask, nullptr)) return 0;
  }
  DWORD first = 0, last = 0;
  if (!PrepareChunkSearch(&first, &last)) return 0;
  return FindTextChunkRecords(this, insideChunk, first, last, text, textLength, mode, mask, spec);
}

DWORD TolvaRTChunk::GetRichTextStat(WORD statistic) {
  if (!session || !session->globals) return 0;
  AnswerValue(session) = 0;
  AlterRichText(77, statistic, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return AnswerValue(session);
}

WORD TolvaRTChunk::GetRichTextMD5(const char*) {
  AlterRichText(81, 2651, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::GetTextMD5(const char*) {
  AlterRichText(80, 2650, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}
