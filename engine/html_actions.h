// The HTML family of the engine: GetHTMLValue (2421) and SetHTMLValue (2422) read and change
// the HTML attributes kept in ID and name records (0xFF7A elements and tables, 0xFF7B cells),
// and GenerateXML (2419) hands the chunk's records to the renderer's main loop (through the
// renderer's hooks, gRenderPassHooks).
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

// SetHTMLValue at the chunk's start and end; GenerateXML at the chunk's end (renders it through
// gRenderPassHooks).
STATUS SetHTMLValueChunkStart(WORD signature, ProcessingContext* context);
STATUS SetHTMLValueChunkEnd(ProcessingContext* context);
STATUS GenerateXMLChunkEnd(ProcessingContext* context);

// The renderer's steps in the passes that render a chunk, GenerateXML (2419) and the design
// rendering (89, engine/rendered_note.h); the renderer installs them (InstallRenderHooks). Each
// works on the render context the chunk made for the pass. Only the renderer makes render
// contexts, so a step left unset has nothing to render into: it does nothing and answers 0, and
// the pass goes on as over a chunk without a render context.
struct RenderPassHooks {
  // The set-up of both passes: the render context gets the item's paragraph definitions and
  // style names.
  void (*prepare)(ProcessingContext* context) = nullptr;
  // A record inside the chunk joins the rendered range (`design`: the design rendering's).
  void (*noteRecord)(ProcessingContext* context, bool design) = nullptr;
  // GenerateXML at the chunk's end: renders the chunk's records.
  STATUS (*renderChunkEnd)(ProcessingContext* context) = nullptr;
  // GenerateXML after the record loop: finishes a rendering left open across chunks.
  STATUS (*renderPassEnd)(ProcessingContext* context) = nullptr;
  // The design rendering at the chunk's end: renders the chunk with the output written back
  // into the rich text.
  STATUS (*designChunkEnd)(ProcessingContext* context) = nullptr;
};
extern RenderPassHooks gRenderPassHooks;
