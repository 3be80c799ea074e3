// The graphic and attachment family of actions: the per-record work the applier hands over
// for its codes (graphic verification and repair so far).
#pragma once

#include "engine/context.h"
#include "platform/types.h"

namespace action {
constexpr WORD kFixupGraphics = 2822;
constexpr WORD kVerifyGraphics = 2823;
}  // namespace action

// True for the codes whose records go through GraphicRecordAction.
bool IsGraphicFamilyCode(WORD code);

// Per-record work of the family. `*length` is the length the record will be copied with; the
// handler sets it to 0 to leave the record out. A status ends the pass.
STATUS GraphicRecordAction(const BYTE* record, WORD signature, DWORD* length,
                           ProcessingContext* context);
