// Formulas and text macros of a collection export: the numeric test of a formula on a note
// (chunk selections, a view's selection formula), the chunk macros "@ChunkStr(Prop)" and
// "@ChunkNum(Prop)" replaced by the current chunk's properties, the "$$Name" item references
// of a text template replaced by the document's item texts, and the default ActOnText sink.
//
// Values inserted for "@ChunkStr(" and for items that are not text items are escaped for a
// JSON string (unless the format word carries the HTML bit 8 or the plain-text bit 4): the
// bytes 1-8, 12 and 13 dropped, a tab as \\t, a NUL or line feed as "<br>" (with `plain` as
// \\n), and a backslash before each double quote, "/" and backslash. Texts are changed in
// place and never reach `capacity` bytes (terminator included).
#pragma once

#include "platform/formula/formula.h"
#include "platform/types.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"
#include "tolva/session.h"

namespace exporter {

// 1 when the formula (at most 255 characters, chunk macros expanded) gives a nonzero number
// (or a number list whose first number is nonzero) on the note; an empty formula gives 1; no
// chunk or note, and every failure, give 0.
int EvaluateNumericFormula(LSXLsiSession* session, TolvaRTChunk* chunk, NOTEHANDLE note,
                           const char* formula, WORD format, int plain, WORD spare);

// The same test with a computation the caller started and keeps; 0 without note or
// computation.
int EvaluateCompiledFormula(void* spare, NOTEHANDLE note, HCOMPUTE compute);

// Replaces each @ChunkStr(Prop) (a quoted, escaped text) and @ChunkNum(Prop) (a number) in
// `text` by the chunk's property. Answers the text's new length.
WORD ExpandChunkMacros(LSXLsiSession* session, TolvaRTChunk* chunk, NOTEHANDLE note, char* text,
                       WORD capacity, WORD format, int plain, WORD spare);

// Replaces each "$$Name" (at most 63 characters in all) by the note's text item "$$Name", else
// by item "Name" converted to text (";" between entries, escaped); a reference to nothing is
// removed. Answers the text's new length.
WORD SubstituteItemReferences(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity,
                              WORD format, int plain);

// The default ActOnText sink: appends the text to the session cache "ActOnText". Answers 0.
WORD StoreActOnText(TolvaCollection* collection, const char* text, WORD length);

}  // namespace exporter
