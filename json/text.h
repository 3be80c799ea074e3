// The character rule of the scripting layer, in one place.
//
// A script is UTF-8. Every string a request hands to the library becomes LMBCS once, where a
// parameter getter reads it (json/params.h); every text an answer carries becomes UTF-8 once,
// where the answer is written (json/answers.h). Nothing else in the layer translates, so no
// text is translated twice or not at all.
//
// Answers are strict JSON: strings escape every control character, and bytes that do not form
// UTF-8 become U+FFFD, so a consumer's parser never refuses an answer.
#pragma once

#include <string>
#include <string_view>

// True when the text is the same bytes in UTF-8 and LMBCS (printable ASCII, tab, line feed and
// carriage return only): it needs no translation either way.
bool SameInBoth(std::string_view text);

// A script's string (UTF-8) as LMBCS.
std::string LmbcsFromScript(std::string_view utf8);
// LMBCS text as UTF-8 for an answer.
std::string ScriptFromLmbcs(std::string_view lmbcs);

// `utf8` with every byte sequence that is not well-formed UTF-8 (overlong forms, surrogates,
// code points past U+10FFFF, cut sequences) replaced by U+FFFD.
std::string WellFormedUtf8(std::string_view utf8);

// Appends a JSON string, quotes included: the text as UTF-8 (well-formed), escaped.
void AppendJsonString(std::string& out, std::string_view utf8);
void AppendJsonLmbcsString(std::string& out, std::string_view lmbcs);
// Bytes that are no text (a raw picture): each byte as the code point of its value (U+0000 to
// U+00FF), so a consumer gets the bytes back by encoding the string as Latin-1.
void AppendJsonByteString(std::string& out, std::string_view bytes);

// A number written as text: its integer value ("%lld") when it is integral and fits 64 bits,
// else the shortest decimal form that reads back as the same double ("2.5", "1e+300").
std::string NumberText(double value);
// A number as a JSON value: NumberText, or null for NaN and the infinities, which JSON has no
// form for (a reader refuses "inf" and "nan").
std::string JsonNumberText(double value);
