// The rendered note (code 88: a form's fields in an item become what a document holds for
// them) and the design rendering (code 89: the chunk rendered and written back into the rich
// text as pass-through HTML). Both are one action family (engine/rendered_note.cpp).
#pragma once

#include "platform/types.h"

struct ProcessingContext;
struct RenderContext;

namespace action {
constexpr WORD kRenderedNote = 88;
constexpr WORD kDesignRendering = 89;
constexpr DWORD kRenderedNoteVariant = 2829;  // the first number of code 88
// Code 88's other variant: the form's rich-text fields take the document's rich text of their
// name (the first step of rendering a document through its form).
constexpr DWORD kPourRichTextFields = 2357;
}  // namespace action

// Code 89 at the chunk's end: renders the chunk's records with the output going back into the
// rich text, and writes what the rendering left in the output as well.
STATUS DesignRenderChunkEnd(ProcessingContext* context);

// The renderer's write-back target (gRenderWriteBack): the text as one pass-through stretch of
// its own paragraph (a paragraph definition above the rendered range's highest id when the
// pass's current one is not), in the item's default text style.
STATUS WriteBackRenderedText(RenderContext* context, const char* text, size_t length);
