// Writing into the output buffer of a rendering. Every write checks its room first: when the
// text would not fit, the buffer is handed on through the output pipeline if the rendering
// has a target that takes pieces (a file, a zip member, a temporary file, the ActOnText
// callback or a write-back into rich text); otherwise the write fails, nothing of it is
// written and the context's failStatus becomes 263, which ends the record loop.
//
// The buffer holds `outUsed` bytes of text and a terminating NUL. Positions into it stay valid
// until the next delivery: code that remembers a position across writes compares
// `flushCount` before it uses the position again.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/types.h"

struct RenderContext;

// Room for n more bytes; may deliver the buffer first. False (failStatus 263) when it cannot.
bool OutReserve(RenderContext* context, size_t n);
bool OutWrite(RenderContext* context, const char* text, size_t n);
inline bool OutWrite(RenderContext* context, std::string_view text) {
  return OutWrite(context, text.data(), text.size());
}
bool OutFormat(RenderContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Cuts the text back to `length` bytes (nothing when it is not shorter).
void OutTruncate(RenderContext* context, size_t length);
// The text of the buffer.
std::string_view OutText(const RenderContext* context);
bool OutEndsWith(const RenderContext* context, std::string_view tail);
bool OutEndsWithNoCase(const RenderContext* context, std::string_view tail);

// Whether the rendering has a target that takes pieces while it runs.
bool OutHasTarget(const RenderContext* context);
// Hands the buffer on: closes an open automatic link, translates, encodes and delivers with
// the final-piece argument 0. Wrapped lines are settled only with the text after them, so
// their last few may stay in the buffer for the next delivery; `whole` hands on every byte
// (before the rendering writes to its target itself). Answers the pipeline's status.
STATUS OutDeliver(RenderContext* context, bool whole = false);
// The check of the main loop after a record: with a flush size S, text over three quarters of
// it is delivered; without a target, text within 500 bytes of the capacity stops the
// rendering with 263. Answers failStatus (0 when the rendering goes on).
STATUS OutCheckBuffer(RenderContext* context);
// The same check made before a write of `planned` more bytes (the text writers' form).
void OutCheckBefore(RenderContext* context, size_t planned);
