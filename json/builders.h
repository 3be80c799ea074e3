// The JSON builders' entry points behind the json hook table and the collection hooks:
// documents and views from JSON (docs.h, view.h), labelled fields from JSON (fields.cpp) and
// placeholders filled from JSON (placeholders.cpp).
#pragma once

#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

// Fills the builders' entries of gJsonHooks and gCollectionHooks; called by InstallJsonHooks.
void InstallJsonBuilderHooks();

// TolvaRTChunk::AppendFieldsWithJSON and TolvaRTItem::AppendFieldsWithJSON.
char* ChunkAppendFieldsWithJSON(TolvaRTChunk* chunk, const char* json, const char* properties,
                                const char* col1Properties, const char* col2Properties);
char* ItemAppendFieldsWithJSON(TolvaRTItem* item, const char* json, const char* properties,
                               const char* col1Properties, const char* col2Properties);
// TolvaRTChunk::ReplaceTextWithJSON.
WORD ChunkReplaceTextWithJSON(TolvaRTChunk* chunk, const char* json, const char* properties,
                              const char* includeFilter);
// TolvaRTItem::UpdateWithJSON with `updateFlags` for its save: the method saves forced; a
// caller that must not overwrite another writer's change passes 0 (3613 in the item's status
// when the note changed since it was opened, nothing saved).
WORD ItemUpdateSaving(TolvaRTItem* item, const char* sourceType, const char* source,
                      const char* properties, WORD updateFlags);
