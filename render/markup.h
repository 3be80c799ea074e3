// Markup buffers: two scratch buffers of 4,096 bytes in which element writers assemble
// attribute and style texts, and the output buffer, each with its write pointer, and the
// writers of start and end tags at the output.
//
// Buffer numbers: 1 and 2 the scratch buffers, 3 the output buffer; any other number makes an
// operation do nothing. Writes never pass a buffer's end: a scratch text that does not fit is
// cut at its end; the output goes through render/output.h (room checked, delivered when
// full). On the output buffer the pointer is the end of its text: the forms that "leave the
// pointer" write the text after the end without making it part of the output.
#pragma once

#include <cstddef>

#include "platform/types.h"

struct RenderContext;

constexpr WORD kScratch1 = 1;
constexpr WORD kScratch2 = 2;
constexpr WORD kOutputBuffer = 3;

// The pointer returns to the buffer's start; the first `length` bytes are cleared when
// 0 < length <= the buffer's size, else the buffer holds an empty text. Answers the number.
WORD ResetMarkupBuffer(RenderContext* context, WORD buffer, size_t length);
// The current text of a buffer at its pointer ("" for an unknown number).
const char* MarkupText(RenderContext* context, WORD buffer);
char* AppendMarkupFormat(RenderContext* context, WORD buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void FormatMarkupInPlace(RenderContext* context, WORD buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
char* AppendMarkupText(RenderContext* context, WORD buffer, const char* text);
void ConcatMarkupText(RenderContext* context, WORD buffer, const char* text);
void CopyMarkupText(RenderContext* context, WORD buffer, const char* text);
void SetMarkupText(RenderContext* context, WORD buffer, const char* text);
void CopyMarkupTextN(RenderContext* context, WORD buffer, const char* text, WORD count);
void SetMarkupTextN(RenderContext* context, WORD buffer, const char* text, WORD count);

// "<tag attributes style="...">" at the output (" />" with the empty flag in XHTML: markup
// follows the declared document type); nothing for a null or empty tag.
void EmitMarkupStartTag(RenderContext* context, const char* tag, const char* attributes,
                        const char* style, bool empty);
// "</tag>" at the output.
void EmitMarkupEndTag(RenderContext* context, const char* tag);
// A start tag whose attributes are scratch buffer 1's text and whose style is scratch buffer
// 2's; kind 1 an empty element, kind 2 followed at once by its end tag.
void EmitStyledElement(RenderContext* context, const char* tag, WORD kind);
