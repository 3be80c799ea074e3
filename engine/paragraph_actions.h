// The pass's paragraph change: the paragraph string of the action parsed once at set-up into
// the context, and applied to every paragraph definition the pass writes or restyles
// (AppendParagraph, the element builders' own paragraphs, ChangeParagraph).
#pragma once

#include "item/paragraph.h"
#include "platform/types.h"
#include "records/context.h"

class TolvaRTItem;

// Parses `text` (a paragraph string: changes, then criteria after "|" or as `second`) into
// the context's change and criteria fields.
void PrepareParagraphChange(ProcessingContext* context, TolvaRTItem* item, const char* text,
                            const char* second = nullptr);
// Rewrites `definition` by the context's change (flag 0x0100 is set as for every restyled
// definition). The id is kept.
void ApplyPassParagraphChanges(_CDPABDEFEXT* definition, const ProcessingContext* context);
// The same on a 90-byte definition image (the element builders' form).
void ApplyPassParagraphChangesToImage(BYTE* definition, ProcessingContext* context);
// The paragraph family at a chunk's end (engine/paragraph_family.cpp): over part of the item,
// the reference in force before the chunk is written again when the chunk left a restyled one.
STATUS ParagraphChunkEnd(ProcessingContext* context);
