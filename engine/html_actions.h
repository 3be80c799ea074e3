// The HTML family of the engine: GetHTMLValue (2421) and SetHTMLValue (2422) read and change
// the HTML attributes kept in ID and name records (0xFF7A elements and tables, 0xFF7B cells),
// and GenerateXML (2419) hands the chunk's records to the renderer's main loop.
//
// The family's set-up, per-record work and pass end plug into the pass as one ActionFamily
// (engine/families.h); its chunk start and end steps are cases of HandleChunkStart/End.
#pragma once

#include "platform/types.h"

struct ProcessingContext;
struct memblock_info;

namespace action {
constexpr WORD kGenerateXML = 2419;
constexpr WORD kGetHTMLValue = 2421;
constexpr WORD kSetHTMLValue = 2422;
}  // namespace action

// SetHTMLValue at the chunk's start and end; GenerateXML at the chunk's end (renders it).
STATUS SetHTMLValueChunkStart(WORD signature, ProcessingContext* context);
STATUS SetHTMLValueChunkEnd(ProcessingContext* context);
STATUS GenerateXMLChunkEnd(ProcessingContext* context);
// The set-up of a rendering pass (2419 and the design rendering 89): the chunk's render context
// gets the item's paragraph definitions and style names.
void PrepareRenderPass(ProcessingContext* context);
// The end of a rendering pass (before its records may be freed): the loaded records get back
// the paragraph ids the rendering's consolidation rewrote.
void RestoreRenderedParagraphIds(ProcessingContext* context);
