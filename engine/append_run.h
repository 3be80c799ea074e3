// A run of appended texts written in one AppendText pass: the texts after the first go on
// after it, each its own run, as one pass for each would write them where every such pass finds
// the run just written at the chunk's end.
#pragma once

#include <cstddef>

#include "platform/types.h"

class TolvaRTChunk;
struct chunkdef_info;

// Whether text appended at the chunk's end becomes the chunk's own end, so that the next
// append goes on right after it: the whole item, or one numbered paragraph.
bool AppendedTextExtendsChunk(const chunkdef_info* chain);

// The texts after the first, for the AppendText passes of `chunk` on this thread while the
// object lives (borrowed).
class MoreAppendedTexts {
 public:
  MoreAppendedTexts(const TolvaRTChunk* chunk, const char* const* texts, const WORD* lengths,
                    size_t count);
  ~MoreAppendedTexts();
  MoreAppendedTexts(const MoreAppendedTexts&) = delete;
  MoreAppendedTexts& operator=(const MoreAppendedTexts&) = delete;

  // Those in force for `chunk`, or null.
  static const MoreAppendedTexts* For(const TolvaRTChunk* chunk);

  const char* const* texts;
  const WORD* lengths;
  size_t count;

 private:
  const TolvaRTChunk* chunk_;
  const MoreAppendedTexts* previous_;
};
