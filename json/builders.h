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
