// The graphic and attachment family of actions: the per-record work the applier hands over
// for its codes (bitmaps converted to GIF, graphic verification and repair), and the content the family writes at a
// chunk's start or end (imported files).
#pragma once

#include "engine/context.h"
#include "platform/types.h"

namespace action {
constexpr WORD kAppendImportFile = 2352;
constexpr WORD kConvertBitmaps = 2807;
constexpr WORD kFixupGraphics = 2822;
constexpr WORD kVerifyGraphics = 2823;
}  // namespace action

// True for the codes whose records go through GraphicRecordAction.
bool IsGraphicFamilyCode(WORD code);

// Per-record work of the family. `*length` is the length the record will be copied with; the
// handler sets it to 0 to leave the record out. A status ends the pass.
STATUS GraphicRecordAction(const BYTE* record, WORD signature, DWORD* length,
                           ProcessingContext* context);

// Content of the pass's action at the chunk's start (`atStart`, the insert form) or end: the
// file import of AppendImportFile. Codes of other families answer 0 and write nothing.
STATUS WriteGraphicContent(ProcessingContext* context, bool atStart);

// Writes the text file at `path` as paragraphs of at most `lineLength` - 1 characters: each
// line a text run in the item's default style, a paragraph record and the paragraph reference
// in force between them. 0; 259 when the file cannot be opened (the chunk's secondary code
// becomes 20029); an emitter status.
STATUS ImportTextFileLines(const char* path, WORD lineLength, ProcessingContext* context);
