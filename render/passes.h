// The renderer's side of the engine passes that render a chunk: GenerateXML (2419) renders the
// chunk's records into the chunk's render context; the design rendering (89) renders them with
// the output written back into the rich text as pass-through HTML.
//
// The engine reaches these steps through gRenderPassHooks (engine/html_actions.h), which
// InstallRenderHooks fills. Each step works on the render context the chunk made for the pass
// (its state's ActiveRenderContext) and does nothing without one.
#pragma once

#include <cstddef>

#include "platform/types.h"

struct ProcessingContext;
struct RenderContext;

// The set-up of both passes: the render context gets the item's paragraph definitions and
// style names. (Whether the pass has an additional definition the chunk's GenerateXML has set
// already.)
void PrepareRenderPass(ProcessingContext* context);
// A record inside the chunk: the first one is remembered as the chunk's start, the last as the
// render context's last record; the design rendering also makes it the context's current one.
void NoteRenderedRecord(ProcessingContext* context, bool design);
// GenerateXML at the chunk's end: the item's paragraphs consolidated, the chunk rendered.
STATUS RenderChunkAtEnd(ProcessingContext* context);
// GenerateXML after the record loop: finishes a rendering whose tables stayed open across
// chunks, and writes an empty page for a definition that matched nothing.
STATUS RenderPassEnd(ProcessingContext* context);
// The design rendering at the chunk's end: renders the chunk's records with the output going
// back into the rich text, and writes what the rendering left in the output as well.
STATUS DesignRenderChunkAtEnd(ProcessingContext* context);

// The pipeline's write-back target: the text as one pass-through stretch of its own paragraph
// (a paragraph definition above the rendered range's highest id when the pass's current one is
// not), in the item's default text style.
STATUS WriteBackRenderedText(RenderContext* context, const char* text, size_t length);
