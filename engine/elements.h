// Built elements at a chunk (engine/elements.cpp, engine/sections.cpp): a link, a hotspot or
// button, a field, an image-resource reference, a graphic, a layer or a file attachment with
// its icon, written by the record layer's builders at the chunk's start (the Insert forms) or
// end (the Append forms); MakeSection wraps the chunk itself in a collapsible section.
#pragma once

#include <string>

#include "platform/types.h"
#include "records/context.h"
#include "tolva/session.h"

// The family's action codes.
namespace element_action {
constexpr WORD kAppendLink = 2353;
constexpr WORD kMakeSection = 2404;
constexpr WORD kAppendField = 2411;
constexpr WORD kAppendHotspot = 2423;
constexpr WORD kAppendResource = 2424;
constexpr WORD kAppendGraphic = 2438;
constexpr WORD kAppendLayer = 2442;
constexpr WORD kAppendFileAttachment = 2812;
}  // namespace element_action

// The session slots AppendHotspot leaves for its pass: the hotspot's kind word (1 popup or
// computed text, 2 action, 3 button, 14 subform, 22 mouse-over popup, 24 file upload) and its
// code kind (the builder's run flags: 0x40010 computed text, 16 formula, 256 LotusScript,
// 0x200000 JavaScript, 0 none). The code itself is in the session's returnBuffer. SetImageHotspot
// leaves its area's code kind in the second slot. A pass takes both into its context
// (hotspotKind, hotspotCodeKind) and clears them at its start.
inline WORD& HotspotKindSlot(LSXLsiSession* s) { return s->globals->chunkWord3; }
inline DWORD& HotspotCodeKindSlot(LSXLsiSession* s) { return s->globals->chunkLong1; }

// `*name` when the note holds no attachment of that name, else the first free
// "Att<n><extension>" (n from 0 to 999); 1028 when every one is taken.
STATUS FreeAttachmentName(NOTEHANDLE note, const char* extension, std::string* name);

bool IsElementCode(WORD code);
STATUS ElementContentAtStart(ProcessingContext* context);
STATUS ElementContentAtEnd(ProcessingContext* context);

// Writes a section's opening records at the output position: the title paragraph (a copy of
// the definition in force, left-justified and a quarter inch further left, under a new id),
// the section hotspot and section record with the title (`actionText1`) in the pass's font
// change (`fontSpecs[0]`), the options of the session's current option string (Expanded=,
// BorderStyle=, BorderColor=, ...), then the paragraph that starts the section's content. The
// caller closes the section (hotspot end 174). `fontId` (4 bytes, or null) and `colour` are
// the title font and border colour a caller without options gives. Answers 0 or the first
// failing status.
STATUS ParseSectionProperties(ProcessingContext* context, const BYTE* fontId, DWORD colour);
// MakeSection: its pass state (set up and released with the pass), each record inside the
// chunk, and the chunk's start and end. A chunk that does not end at the level of 0xFFAD
// hotspots (sections among them) it began at is refused at its end with 1027 (secondary
// 20022): its section would cross them.
STATUS SectionPassSetUp(ProcessingContext* context);
void SectionPassRelease(ProcessingContext* context);
STATUS SectionRecord(ProcessingContext* context);
STATUS SectionAtChunkStart(ProcessingContext* context);
STATUS SectionAtChunkEnd(ProcessingContext* context);
