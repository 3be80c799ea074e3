// The answer slots through which query passes answer, and the other session-state fields the
// engine hands values through. They live in the session and its state block
// (include/tolva/session.h); these accessors give them the names the engine and the chunk use,
// so every reader and writer agrees on which field is which.
//
//   slot            field                       filled by
//   answer value    globals->queryResult1       first record of a chunk, counts
//   answer value 2  globals->queryResult2       last record of a chunk
//   answer hits     globals->chunkWord1         content-test counters ("short answer")
//   answer sig.     globals->chunkWord2         a record signature ("type answer")
//   answer pab id   globals->queryWord          a paragraph-definition id ("word answer")
//   cell colour     globals->colorValue / colorIndex
//   text colour     globals->parsedColorValue / parsedColorIndex (flags): what applying a
//                   font spec left; 0 means no colour bracket
//   answer time     queryResult1 / queryResult2  a time's two words (attachment times)
//   texts           session->returnBuffer (+ returnLength), messageArea, textSlot2, textSlot3
// The chunk interface clears the slot it reads before a pass and reads it afterwards.
#pragma once

#include "tolva/session.h"

inline DWORD& AnswerValue(LSXLsiSession* s) { return s->globals->queryResult1; }
inline DWORD& AnswerValue2(LSXLsiSession* s) { return s->globals->queryResult2; }
inline WORD& AnswerHits(LSXLsiSession* s) { return s->globals->chunkWord1; }
inline WORD& AnswerSignature(LSXLsiSession* s) { return s->globals->chunkWord2; }
inline WORD& AnswerPabId(LSXLsiSession* s) { return s->globals->queryWord; }
inline DWORD& TextColorValue(LSXLsiSession* s) { return s->globals->parsedColorValue; }
inline WORD& TextColorFlags(LSXLsiSession* s) { return s->globals->parsedColorIndex; }
inline DWORD& CellColorValue(LSXLsiSession* s) { return s->globals->colorValue; }
inline WORD& CellColorIndex(LSXLsiSession* s) { return s->globals->colorIndex; }
// A time answered by a query pass (attachment times): its two words in the answer values.
inline void SetAnswerTime(LSXLsiSession* s, const TIMEDATE& t) {
  s->globals->queryResult1 = t.Innards[0];
  s->globals->queryResult2 = t.Innards[1];
}
inline TIMEDATE AnswerTime(LSXLsiSession* s) {
  return TIMEDATE{{s->globals->queryResult1, s->globals->queryResult2}};
}

// The four text answers: 0 the large buffer, 1 to 3 the small ones.
inline char* AnswerText(LSXLsiSession* s, int slot) {
  switch (slot) {
    case 0: return s->returnBuffer;
    case 1: return s->messageArea;
    case 2: return s->textSlot2;
    default: return s->textSlot3;
  }
}
