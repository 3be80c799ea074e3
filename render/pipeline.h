// The output pipeline of a rendering: whenever the output buffer is emptied, the text goes
// through up to three steps in this order.
//
//   TranslateOutputBuffer  LMBCS into the output character set, once, for every piece (the
//                          buffer always holds LMBCS; nothing is translated twice). C0
//                          controls other than tab, CR and LF are dropped on the way.
//   EncodeOutputBuffer     a transfer or quoting encoding (flag word 8, bits 0x123F):
//                          base64, quoted-printable, formula string, CSV field, JSON string,
//                          iCalendar text.
//   FlushOutputBuffer      wraps into lines (line length L > 0) and hands the text to one
//                          target: a zip member, the caller's file, a temporary file, the
//                          ActOnText callback or rich text again as pass-through HTML. Without
//                          a target the text stays in the buffer for the caller.
//
// Each step works on the whole buffer and copies its result back; a result that would not fit
// the buffer's capacity leaves the buffer as it was and answers 263.
#pragma once

#include "platform/types.h"

struct RenderContext;

STATUS TranslateOutputBuffer(RenderContext* context);
STATUS EncodeOutputBuffer(RenderContext* context);
STATUS FlushOutputBuffer(RenderContext* context, int final);

// The three steps, each when it applies: translate, encode when the encoding word asks for
// it, flush.
STATUS RunOutputPipeline(RenderContext* context, int final);
