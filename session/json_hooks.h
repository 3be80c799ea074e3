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

  // The JSON builders: documents, views, field tables and placeholders from JSON.
  DWORD (*sessionAddDocs)(LSXLsiSession* session, const char* server, const char* filePath,
                          const char* sourceType, const char* source,
                          const char* properties) = nullptr;
  WORD (*sessionUpdate)(LSXLsiSession* session, const char* server, const char* filePath,
                        const char* sourceType, const char* source,
                        const char* properties) = nullptr;
  int (*sessionAddView)(LSXLsiSession* session, const char* server, const char* filePath,
                        const char* viewName, const char* sourceType, const char* source,
                        const char* properties) = nullptr;
  DWORD (*sessionCalculate)(LSXLsiSession* session, const char* sourceType, const char* source,
                            const char* item, double* sum, double* average, double* maximum,
                            double* minimum, const char* properties) = nullptr;
  char* (*itemGetJSON)(TolvaRTItem* item, const char* itemList,
                       const char* properties) = nullptr;
  WORD (*itemUpdate)(TolvaRTItem* item, const char* sourceType, const char* source,
                     const char* properties) = nullptr;
  char* (*itemAppendFields)(TolvaRTItem* item, const char* json, const char* properties,
                            const char* col1Properties, const char* col2Properties) = nullptr;
  char* (*chunkAppendFields)(TolvaRTChunk* chunk, const char* json, const char* properties,
                             const char* col1Properties, const char* col2Properties) = nullptr;
  WORD (*chunkReplaceText)(TolvaRTChunk* chunk, const char* json, const char* properties,
                           const char* includeFilter) = nullptr;
};
extern JsonHooks gJsonHooks;
