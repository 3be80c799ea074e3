// Attachments that removed rich text leaves behind. File hotspots and OLE objects show
// attachments ("$FILE" items) by name; when a chunk's records go, the attachments only they
// showed go too. The names are noted before the records change and the attachments removed
// after the change was committed, so a failed removal never costs an attachment (the engine's
// Remove pass does this, whoever starts it):
//
//   ChunkAttachments shown;
//   NoteChunkAttachments(chunk, &shown);
//   ... the pass that removes the chunk's records ...
//   if (succeeded) RemoveChunkAttachments(chunk, shown);
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class TolvaRTChunk;

struct ChunkAttachments {
  std::vector<std::string> names;  // shown by the chunk's item before the change
};

// Notes the attachments the chunk's item shows now (its loaded records, else its stored
// values). 0; 257 for a chunk without an item or note.
STATUS NoteChunkAttachments(TolvaRTChunk* chunk, ChunkAttachments* shown);

// Deletes each noted attachment that no rich text of the note shows any more (the chunk's
// item as it stands now, and every other composite item), and saves the note when the item
// saves itself. A name no attachment carries is passed over. 0, or the first failing
// deletion's status (the others are still tried).
STATUS RemoveChunkAttachments(TolvaRTChunk* chunk, const ChunkAttachments& shown);
