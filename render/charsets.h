// Character-set and entity services of the renderer, shared with the formula-to-text
// routines, the collection exporter, the sort keys of collections and the mail-header writer:
// LMBCS text escaped as HTML (named and numeric character references), one UTF-8 sequence
// decoded, UNID lists as text, local paths as file URLs, and the renderer's names for the
// translation into the output character set and the translated text-list join, whose work the
// session's text services do (session/texts.h: TranslateTextForOutput, TextListToString,
// TextListToTranslatedString). Character-set names are the session's table (session/charset.h).
//
// The session's output character set is `sessionglobals_info::outputCharsetTable`, a platform
// character-set id (0: output stays LMBCS), set when a rendering or an export starts.
//
// Bounds. Every routine here takes the size of its destination (terminator included) and
// never writes past it: a character, an entity reference or a list entry that does not fit is
// left out whole, and what was written stays terminated.
#pragma once

#include <cstddef>

#include "platform/nls.h"
#include "platform/types.h"
#include "session/charset.h"  // CharsetIdFromName: the character-set names table
#include "session/texts.h"  // the NUL modes (kNulWhole, kNulAsLF, kNulAsCRLF, kNulAsBlank)
#include "tolva/session.h"

// Translates `length` bytes of LMBCS text into the session's output character set, into
// `dest` (TranslateTextForOutput). `size` in: the capacity of `dest` (null: the session's large
// return buffer, 65,342 bytes); out: the bytes written, whole characters, a NUL after them.
// Answers the written length.
WORD TranslateToOutputCharset(LSXLsiSession* session, const char* text, WORD length, char* dest,
                              WORD* size, WORD nulMode);
// The same with NUL mode kNulWhole.
WORD TranslateTextToCharset(LSXLsiSession* session, const char* text, WORD length, char* dest,
                            WORD* size);
// The translated join (TextListToTranslatedString) with NUL mode kNulWhole.
WORD JoinTranslatedTextList(const void* list, size_t listLength, char* dest,
                            const char* separator, WORD destSize, NLS_PINFO table,
                            NLS_PINFO measure);

// A UNID list value (WORD count, count x 16-byte UNIDs; `listLength` bytes) as UNID texts
// (the session's UNIDText form) separated by `separator` (null: ","). UNIDs that do not fit are left out. Answers the
// length.
size_t FormatUNIDList(const void* list, size_t listLength, char* dest, size_t destSize,
                      const char* separator);

// The code point of the UTF-8 sequence at `bytes` (at most `available` bytes read), as the
// reference decoder sums it: the lead byte decides the number of trailing bytes (none below
// 0xC0, one to 0xDF, two to 0xEF, three to 0xF7); 0 when the sequence is longer than what is
// available, and for the lead bytes 0xF8 to 0xFF, which no UTF-8 text holds. Continuation
// bytes are not tested.
DWORD DecodeUTF8Char(const BYTE* bytes, size_t available);

// Appends "&#<code>;" for the UTF-8 sequence at `bytes` at `dest`, or "?" when its code point
// is 31 or below (an undecodable sequence included); nothing for DEL and the C1 controls
// (0x7F-0x9F), which a page may not hold. `end` is one past the last byte that may
// hold text; the terminator is written too when there is room. Nothing is written when the
// reference does not fit. Answers the end of what was written.
char* AppendNumericEntity(const BYTE* bytes, size_t length, char* dest, const char* end);

// Appends LMBCS text as HTML text at the end of the NUL-terminated `dest` (capacity
// `destSize`, terminator included), for output in character set `charsetId`:
//   - a double quote, "&", "<" and ">" become "&quot;", "&amp;", "&lt;", "&gt;"; a tab a blank;
//     a blank stays a blank, or "&#160;" when `blanksAsNbsp`; CR and LF are dropped with
//     `dropLineEnds`; with `raw` single ASCII bytes are copied unchanged;
//   - for UTF-8 output (171) every other character is written in UTF-8, but for the C1
//     controls (U+0080-U+009F), which a page may not hold: they are left out;
//   - for any other output a character outside ASCII becomes its entity name ("&eacute;")
//     when the entity table has one, else its numeric reference ("&#8364;"), else (a
//     character that has no Unicode form) its own bytes.
// A character whose output does not fit ends the text there. Answers the end of `dest`.
char* AppendHTMLEscapedText(LSXLsiSession* session, WORD charsetId, const char* text,
                            size_t length, char* dest, size_t destSize, bool dropLineEnds,
                            bool blanksAsNbsp, bool raw);

// Turns a local path into a file URL in place (`path` holds `pathSize` bytes): a path whose
// second character is ":" becomes "file:///" + path; one trailing "\" or "/" is removed; every
// "\" becomes "/". A result that would not fit leaves the path unchanged. Answers the length.
size_t PathToFileURL(char* path, size_t pathSize);

