// Text lists joined into one text, and LMBCS text translated into the session's output
// character set: the small text services that formula results, exporters and the renderer
// share.
//
// The session's output character set is `sessionglobals_info::outputCharsetTable`: a Notes
// character-set id (171 UTF-8, ...), 0 when output stays LMBCS. Its table is loaded for each
// call and released again.
//
// Text lists are item values of type 0x0501 without their type word: a WORD count, the WORD
// lengths, then the texts. Every reader here is bounded by the value's length: a list whose
// counts claim more than it holds is read as far as it goes.
//
// NUL modes, for texts that hold NUL bytes (multi-value results): kNulWhole translates the
// text as it is; the others write each NUL as LF, CR LF or a blank; any other mode drops NULs.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "tolva/session.h"

struct NLS_INFO;

constexpr WORD kNulWhole = 0;
constexpr WORD kNulAsLF = 1;
constexpr WORD kNulAsCRLF = 2;
constexpr WORD kNulAsBlank = 4;

// One LMBCS character (`length` bytes at `ch`) translated with `table` into out[room).
// Answers the bytes written, or 0 when the character does not translate: the table fails,
// gives nothing, more than `room` or 9 bytes, or a lone "?" for anything but "?" itself.
// Callers decide what stands in for a character that does not translate.
size_t TranslateLmbcsChar(const BYTE* ch, size_t length, NLS_INFO* table, char* out,
                          size_t room);

// The entries of a text-list value (bounded by `length`), as views into it.
std::vector<std::string_view> TextListEntries(const void* list, DWORD length);

// Joins the entries with `separator` (null: ";"; an empty one takes the room of one byte) into
// dest[size]: an entry that would not fit with its separator ends the join; the last separator
// is dropped and the text terminated. An empty list, or a result no longer than one separator,
// gives "" and 0. Answers the length; *complete (optional) tells whether every entry went in.
WORD TextListToString(const void* list, DWORD length, char* dest, const char* separator,
                      WORD size, bool* complete = nullptr);

// Translates `length` bytes of LMBCS into the session's output character set, into dest, of
// which *size bytes may be written (65,342 when size is null). A text that does not fit is
// cut at a whole character; the result is always terminated within the room. Characters that
// do not translate (or translate to "?") keep their own bytes in the NUL modes other than 0.
// *size receives the length written. Answers 0, 1033 when the text did not fit whole, or 1028
// for missing arguments.
STATUS TranslateTextForOutput(LSXLsiSession* session, const char* text, WORD length,
                              char* dest, WORD* size, WORD nulMode);

// Joins the entries of a text-list value as TextListToString does, each translated with
// `table` (entries that do not translate, or come out empty, stay as they are); `measure`
// measures LMBCS characters. Without either table the plain join is used. An entry whose
// translation does not fit ends the join. Answers the length; *complete (optional) tells
// whether every entry went in.
WORD TextListToTranslatedString(const void* list, DWORD length, char* dest,
                                const char* separator, WORD size, NLS_INFO* table,
                                NLS_INFO* measure, WORD nulMode, bool* complete = nullptr);
