// The database object's internal side: the property answers and refusals it shares with the
// document object, and the source kinds of its JSON methods.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

// Source kinds of the JSON methods; kSourceRefused for a type outside the table.
constexpr int kSourceRefused = -1;
int SourceKind(const char* sourceType);
// True for the kinds whose source is the JSON text itself (1, 3 and 4).
bool IsKindWithSource(int kind);

// The numbers found in a JSON text: with `item`, the member of that name (any case) of each
// object of a root array (whose first element is an object) or of a root object; without, each
// element of a root array or the root object itself. A number counts as itself, a string as
// the decimal number it begins with (12.5kg: 12.5), anything else as 0; with "SkipInvalid=Yes"
// only JSON numbers count. Outputs (each may be null) are set to 0 first; the average, maximum
// and minimum are those of the values taken. Answers how many were taken; a refused source
// type answers 1028 and leaves the outputs alone. The session's CalculateFromJSON; the
// database object's differs only in taking values from a root array only when its first
// element is an object (so a root array of numbers gives none there).
DWORD CalculateJSONValues(const char* sourceType, const char* source, const char* item,
                          double* sum, double* average, double* maximum, double* minimum,
                          const char* properties);

// Answers a text property: the LMBCS answer (in the session's large return buffer, `length`
// bytes) translated to UTF-8, at most size - 1 bytes of whole characters and a NUL in
// `buffer` (left alone when it is the return buffer itself). Answers the length.
WORD AnswerPropertyText(LSXLsiSession* session, WORD length, char* buffer, WORD size);

// SetPropertyText of a class whose properties are all read-only: a property string (null
// value) answers 1 when it holds "=", else 0; a known name shows the read-only message; 0.
int RefuseReadOnlyText(LSXLsiSession* session, const PropertyAccessDef* table, const char* name,
                       const char* value);
