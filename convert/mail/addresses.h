// Mail addresses and names: the address or the display name taken out of a mail address text,
// the quoted-name form `"Name" <address>`, hierarchical Notes names abbreviated, a text
// escaped for HTML, and a name reduced to characters that may stand in an address's local
// part. Texts are LMBCS (ASCII for every character these routines look at).
#pragma once

#include <cstddef>

#include "platform/types.h"

// Texts the mail routines work on hold fewer than this many characters (terminator included
// in the buffers: 256 bytes).
constexpr size_t kMailTextSize = 256;

// Address mode (`nameMode` 0): `text` (shorter than 256 characters, in a buffer of at least
// 256 bytes) becomes the address between "<" and ">", or, with a non-empty `displayName`, an
// address holding "@" with a "." after it and room for both, `"displayName" <address>` (a
// double quote or backslash in the name is escaped with a backslash). Quoted text may hold
// "<", ">" and commas. Answers 0 and leaves the text as it was when it holds no "<" (a bare
// address), and for a null, empty or too long text.
// Name mode (`nameMode` nonzero): the text becomes the display name: the part before "<"
// (the whole text when "<" comes first), its quoted part when it has one (escapes undone),
// semicolons turned into blanks when that part holds a comma, outer blanks trimmed; an empty
// name answers 0. A text without "<" is an address whose part before "@" becomes the name
// (the whole text when "@" comes first).
int FormatMailAddress(char* text, const char* displayName, int nameMode);

// The abbreviated form of a hierarchical name ("CN=Ann Lee/O=Acme" -> "Ann Lee/Acme"; flat
// names stay), cut at a whole character to `outSize` - 1 bytes and written, terminated, to
// `out`, or back over `name` when `out` is null (`outSize` is then the room of `name`).
// Answers the length; 0 for a null name, a size of 0 or a failed conversion (nothing written).
WORD AbbreviateName(char* name, char* out, WORD outSize);
// The same cut at the first "/": the common name alone.
WORD AbbreviateToCommonName(char* name, char* out, WORD outSize);

// Escapes "<", ">" and the double quote as "&lt;", "&gt;" and "&quot;" in place, in a buffer
// of `size` bytes; ampersands stay. When the escaped text would not fit, it ends before the
// first character whose escape does not fit (never inside an entity). Answers `text`.
char* EscapeHTMLBasic(char* text, size_t size);

// Keeps ASCII letters and digits, "_" and "-" of the first 256 characters, turns blanks into
// "_" and drops everything else, in place ("Sales Team (EU)!" -> "Sales_Team_EU"). Answers
// `text`.
char* SanitizeMailName(char* text);
