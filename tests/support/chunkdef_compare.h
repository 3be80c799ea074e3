// Compares two parsed chunk definitions element by element over the definitional fields
// (relation, kind, occurrence numbers and the range ends that name a range, match mode and
// text). Header only:
// the engine tests and the chunk definition fuzz target both use it.
#pragma once

#include <cstring>
#include <string>

#include "engine/definition.h"

namespace tolva_test {

// The first difference as text ("element 2: kind 9 / 1"), or empty when the chains are equal.
inline std::string ChunkChainDifference(const chunkdef_info* a, const chunkdef_info* b) {
  int index = 1;
  for (; a && b; a = a->next, b = b->next, ++index) {
    std::string at = "element " + std::to_string(index) + ": ";
    auto differ = [&](const char* field, long long x, long long y) {
      return at + field + " " + std::to_string(x) + " / " + std::to_string(y);
    };
    if (a->relation != b->relation) return differ("relation", a->relation, b->relation);
    if (a->kind != b->kind) return differ("kind", a->kind, b->kind);
    if (a->numberCount != b->numberCount)
      return differ("number count", a->numberCount, b->numberCount);
    for (int i = 0; i < a->numberCount && i < kChunkNumbers; ++i) {
      if (a->numbers[i] != b->numbers[i]) return differ("number", a->numbers[i], b->numbers[i]);
      // A range end not above its number names no range.
      const uint32_t aEnd = a->rangeEnds[i] > a->numbers[i] ? a->rangeEnds[i] : 0;
      const uint32_t bEnd = b->rangeEnds[i] > b->numbers[i] ? b->rangeEnds[i] : 0;
      if (aEnd != bEnd) return differ("range end", aEnd, bEnd);
    }
    if (a->matchMode != b->matchMode) return differ("match mode", a->matchMode, b->matchMode);
    if (a->hasMatchText != b->hasMatchText)
      return differ("has match text", a->hasMatchText, b->hasMatchText);
    if (!a->matchText != !b->matchText ||
        (a->matchText && std::strcmp(a->matchText, b->matchText) != 0))
      return at + "match text [" + (a->matchText ? a->matchText : "(none)") + "] / [" +
             (b->matchText ? b->matchText : "(none)") + "]";
  }
  if (a || b) return "element " + std::to_string(index) + ": one chain ends before the other";
  return "";
}

}  // namespace tolva_test
