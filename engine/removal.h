// Removal: Remove (2366) deletes a chunk, keeping the paragraph definitions it held for the
// text after it and closing what follows soundly; RemoveSections (2391) dissolves the
// collapsible sections inside a chunk (title bars and hotspot records go, content stays).
#pragma once

#include "engine/engine.h"
#include "platform/types.h"
#include "records/context.h"

namespace action {
constexpr WORD kRemove = 2366;
constexpr WORD kRemoveSections = 2391;
}  // namespace action

STATUS HandleRemovalRecord(RecordWork& work, WORD signature, ProcessingContext* context);
// Remove at the chunk's first record: notes the chunks of whole rows.
STATUS RemoveAtChunkStart(ProcessingContext* context);
// Remove at the record that ends the chunk (0xFF85 when the item ends inside it).
STATUS RemoveAtChunkEnd(WORD signature, ProcessingContext* context);

// The paragraph definitions a pass set aside (the session's queue): saved when a pass drops
// a definition, written again before the first later reference to its id that is copied.
void SavePassPabdef(ProcessingContext* context, const BYTE* record, DWORD length);
// Called for every source record copied: a definition of a saved id takes it off the queue;
// a reference to a saved id has the saved definition written first.
STATUS WriteSavedPabdefBefore(ProcessingContext* context, const BYTE* record, WORD signature,
                              DWORD length);
