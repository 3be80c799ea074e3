// Input and output streams of the cleaner.
//
// An input stream delivers characters (never bytes) from a file, a text in memory or the
// text records of a rich-text item, decoded in the option char-encoding: tabs expanded,
// control characters dropped, the bytes 128 to 159 read as Windows-1252, lines and columns
// counted. Invalid UTF-8 (bad sequences, overlong forms, surrogates, code points above
// U+10FFFF) reads as U+FFFD.
//
// An output stream writes into a file or into the caller's memory buffer; a buffer that
// fills spills into a new file in the working folder ("$MIME_PART", "$MIME_PART_1", ...),
// created exclusively with mode 0600. When no name is free the stream fails and drops
// further output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "html/types.h"

namespace html {

// A file read from where it stands; with `limit`, no further than that many bytes: the stream
// ends there and sets past_limit when the file has more.
html_stream* OpenFileInput(FILE* file, uint64_t limit = 0);
html_stream* OpenMemoryInput(const char* text, uint32_t length);
html_stream* OpenRichTextInput(RichTextCursor* records, void* argument);
void FreeInputStream(html_stream* stream);
// The bytes the stream has still to read when that is known cheaply (a text in memory, a
// regular file), else 0. A hint only: decoding may make the text longer or shorter.
uint64_t InputSizeHint(const html_stream* stream);

int ReadRawChar(html_stream* stream);
int ReadHtmlChar(html_stream* stream);
void UngetHtmlChar(int character, html_stream* stream);
// `character` as a line end is one '\n': a CR takes the LF after it along, and a lone CR is one.
int FoldLineEnd(int character, html_stream* stream);
bool AtEndOfInput(const html_stream* stream);

html_output_stream* InitMemoryOutput(html_output_stream* stream, char* buffer, uint32_t capacity);
// A zeroed stream over a file, in the option char-encoding.
void InitFileOutput(html_output_stream* stream, FILE* file);
void WriteEncodedChar(uint32_t character, html_output_stream* stream);
void WriteOutputChar(uint8_t byte, html_output_stream* stream);

// Windows-1252 code point of a byte 0x80-0x9F (0 when undefined) and the Mac OS Roman code
// point of a byte 0x80-0xFF.
uint32_t Windows1252Char(int byte);
uint32_t MacRomanChar(int byte);

}  // namespace html
