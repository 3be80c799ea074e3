// Attachments that removed rich text leaves behind. File hotspots and OLE objects show
// attachments ("$FILE" items, and for an OLE object the "$OLEOBJINFO" items describing it) by
// name; when a chunk's records go, the attachments only they showed go too. The names are
// noted before the records change and the attachments removed after the change was committed,
// so a failed removal never costs an attachment (the engine's Remove pass does this, whoever
// starts it):
//
//   ChunkAttachments shown;
//   NoteChunkAttachments(chunk, &shown);
//   ... the pass that removes the chunk's records ...
//   if (committed) RemoveChunkAttachments(chunk, shown);
//   else if (held back) HoldChunkAttachments(chunk, shown);
//
// An item that caches its records (CacheRecords=1) commits them later (Save, Commit): what the
// pass took away is held with the item until then. The commit removes what is held
// (RemoveHeldAttachments); records that are dropped unwritten drop the hold with them
// (DropHeldAttachments).
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class TolvaRTChunk;
class TolvaRTItem;
struct RTItemState;

struct ChunkAttachments {
  std::vector<std::string> names;  // shown by the chunk's item before the change
};

// The attachment names a held-back removal took away from the item's records
// (RTItemState::heldRemovals).
struct HeldAttachmentRemovals {
  std::vector<std::string> names;
};

// Notes the attachments the chunk's item shows now (its loaded records, else its stored
// values). 0; 257 for a chunk without an item or note.
STATUS NoteChunkAttachments(TolvaRTChunk* chunk, ChunkAttachments* shown);

// Deletes each noted attachment that no rich text of the note shows any more (the chunk's
// item as it stands now, and every other composite item): its "$FILE" and the "$OLEOBJINFO"
// items of that name. Saves the note when the item saves itself. A name no attachment carries
// is passed over. 0, or the first failing deletion's status (the others are still tried).
STATUS RemoveChunkAttachments(TolvaRTChunk* chunk, const ChunkAttachments& shown);

// After a removal whose records the item holds uncommitted: keeps with the item the noted
// names its held records no longer show. 0; 257 for a chunk without an item; 263 out of memory.
STATUS HoldChunkAttachments(TolvaRTChunk* chunk, const ChunkAttachments& shown);

// After the item's records were written into its note: deletes what the hold names and no rich
// text of the note shows, as RemoveChunkAttachments does but without saving the note (the
// records are not saved either), and drops the hold. 0 without a hold.
STATUS RemoveHeldAttachments(TolvaRTItem* item);

// Forgets the hold (the records it belonged to were dropped unwritten).
void DropHeldAttachments(RTItemState* state);
