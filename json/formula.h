// Formula values of script parameters and the small conversions between JSON and property
// strings.
//
// A parameter given as {"@evaluate": "formula"} stands for the formula's result on the script's
// note (the note of the chunk's item); the parameter getters (json/params.h) use
// EvaluateFormulaForJSON for it. Results are written as text by their type: text as it is, text
// lists joined by ";", a number with "%g", a number list by its first number, date-times in the
// ISO form of the item conversions (the session's formatIsoDate hook; the platform's date text
// when it declines), date-time lists and ranges joined by ";".
#pragma once

#include <string>

#include "platform/types.h"
#include "tolva/session.h"

struct cJSON;

// Evaluates `formula` (`length` bytes of LMBCS) on `note` and writes the result text (LMBCS,
// terminated) into buffer[size); *dataType (optional) gets the result's type word, *status
// (optional) 0 or why nothing was written: 1028 for a missing note, formula or buffer, the
// compiler's or the evaluation's status, 1033 when the result is not shorter than `size`.
// `dateFormat` is the format code of the date-times. With `valueFlag` the answer is also a new
// JSON value the caller owns: a number for a number result, else the text as a UTF-8 string;
// without it (and on failure) the answer is null.
cJSON* EvaluateFormulaForJSON(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                              WORD length, WORD* dataType, char* buffer, WORD size,
                              WORD dateFormat, int valueFlag, STATUS* status = nullptr);

// The formula's raw result (the value after its type word) in the session's returnBuffer,
// returnLength set. Answers 0; 257 without a session, note or formula; the compiler's or the
// evaluation's status; 1150 when the value is longer than 65,341 bytes (returnLength 0).
constexpr STATUS kErrFormulaResultTooLong = 1150;
STATUS EvaluateFormulaToReturnBuffer(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                                     WORD length, WORD* dataType);

// A JSON object (or an array whose first element is an object) as a property string (LMBCS):
// for each member with a name, "Name='value' ": false 'No', true 'Yes', null '', a number as
// NumberText, a string in LMBCS, quoted by the first of ' | " ~ that it does not hold. Members
// of other kinds are passed over. *complete (optional) is false when a member could not be
// written: it holds all four quote characters, or the string would pass `limit` bytes.
std::string PropertiesFromJSONValue(const cJSON* object, size_t limit, bool* complete);
// The same from a JSON text into buffer[size); null for a missing text or buffer, a size below
// 3, a text that does not parse or holds no object with a member.
char* PropertiesFromJSON(LSXLsiSession* session, const char* json, char* buffer, size_t size);

// A property string (LMBCS) as a JSON object text (UTF-8) in buffer[size): each Name=value pair
// a member, the value a string, or true / false for a value that reads yes or no (any case).
// Pairs that do not fit (5 bytes are kept free) are left out whole; "{}" without any. Answers
// the buffer.
char* PropertiesToJSON(const char* properties, char* buffer, size_t size);
