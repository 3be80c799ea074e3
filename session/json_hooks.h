// The JSON scripting layer's entry points as the exported classes reach them. The layer lives
// on the top library floor (json/) and fills this table from its InstallJsonHooks at start-up;
// the session, the item and the chunk only forward to it.
//
// While an entry is unset the method it backs answers null and leaves 3603 (not supported on
// this platform) in its object's status word.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

struct JsonHooks {
  // LSXLsiSession::JSONScript: a script run against a database and one of its notes.
  char* (*sessionScript)(LSXLsiSession* session, const char* server, const char* filePath,
                         const char* note, const char* script, int saveOnFinish,
                         const char* properties) = nullptr;
  // TolvaRTItem::JSONScript (both forms; a null definition means the item's own chunk).
  char* (*itemScript)(TolvaRTItem* item, const char* script, int saveOnFinish,
                      const char* properties, const char* definition) = nullptr;
  // TolvaRTChunk::JSONScript: a script whose requests without a prefix address the chunk.
  char* (*chunkScript)(TolvaRTChunk* chunk, const char* script, int saveOnFinish,
                       const char* properties) = nullptr;
};
extern JsonHooks gJsonHooks;
