// A Notes formula evaluated on a note, its result written as text: texts (translated into the
// session's output character set), text lists, numbers, number lists, dates and times and
// their lists and ranges. Optionally the result is also stored in an item of the note.
#pragma once

#include <string>

#include "platform/formula/formula.h"
#include "platform/types.h"
#include "tolva/session.h"

// `formula` is formula text of `formulaLength` bytes, or with `compiled` a compiled formula
// (0: its own header gives the length); with `compute` nonzero the caller's started
// computation is used (not ended here) and the formula is not read. The text goes to dest at
// its start, or after the text already there with `append`, and is always terminated within
// `destSize`. *dataType (optional) gets the result's type word. `dateFormat` is handed to the
// item conversions' date formatting; `translationMode` is the NUL mode of the translation
// (session/texts.h); `rangeSeparator` joins list entries and ranges with "];[" instead of ";".
// With `itemName` the result is also set as that item of the note (text, number or number
// list); failures of that write do not change the answer.
//
// Answers 0; 1028 for a missing note, destination or formula; the compiler's status for a
// formula that does not compile; the evaluation's status (an error value's own) when it fails,
// with nothing written; 1033 when the result does not fit, in which case the destination holds
// the whole entries of a list that fit, or nothing of a single value.
STATUS EvaluateFormulaToText(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                             WORD formulaLength, HCOMPUTE compute, WORD* dataType, char* dest,
                             WORD destSize, int append, WORD dateFormat, int compiled,
                             WORD translationMode, int rangeSeparator, const char* itemName);
// The same with translation mode 0, no range separator and no item.
STATUS EvaluateFormulaAsText(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                             WORD formulaLength, HCOMPUTE compute, WORD* dataType, char* dest,
                             WORD destSize, int append, WORD dateFormat, int compiled);

// Writes a formula's result value (type word first, `length` bytes) as text at dest[size), the
// way EvaluateFormulaToText does (and stores it as `itemName` of the note when one is given).
// Answers 0, or 1033 when the text does not fit.
STATUS WriteFormulaResult(LSXLsiSession* session, NOTEHANDLE note, const BYTE* value,
                          DWORD length, char* dest, size_t size, WORD dateFormat,
                          WORD translationMode, int rangeSeparator, const char* itemName);
// Compiles `formula` (text of `formulaLength` bytes), evaluates it on `note` and hands back the
// result value, type word first. Answers 0; 1028 for a missing note, formula or output; the
// compiler's status; the evaluation's (an error value's own), with *value empty.
STATUS EvaluateFormulaValue(NOTEHANDLE note, const char* formula, WORD formulaLength,
                            std::string* value);
