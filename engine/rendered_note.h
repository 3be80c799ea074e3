// The rendered note (code 88: a form's fields in an item become what a document holds for
// them) and the design rendering (code 89: the chunk rendered and written back into the rich
// text as pass-through HTML). Both are one action family (engine/rendered_note.cpp).
#pragma once

#include "item/render_note.h"  // code 88 and its variants (action::kRenderedNote ...)
#include "platform/types.h"

struct ProcessingContext;

namespace action {
constexpr WORD kDesignRendering = 89;
}  // namespace action

// Code 89 at the chunk's end: renders the chunk's records with the output going back into the
// rich text, and writes what the rendering left in the output as well (the renderer's step,
// through gRenderPassHooks; unset: nothing, 0).
STATUS DesignRenderChunkEnd(ProcessingContext* context);
