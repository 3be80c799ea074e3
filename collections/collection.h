// The collection object's internal side: the hooks through which the exporters and the JSON
// builders are reached, the pool registration every builder performs, and the UNID of an
// open note.
//
// Hooks. The collection's export entry points hand their work to the collection exporter
// (CSV, JSON, XML, HTML view) and the document exporters (EPUB, HTML files, web and mail
// archives); the database object hands JSON sources to the JSON builders. Those parts install
// their functions in gCollectionHooks when they arrive; an empty entry answers 3603 (not
// supported) through the caller's status word.
#pragma once

#include "tolva/collection.h"
#include "platform/types.h"

struct cJSON;

struct CollectionHooks {
  // The collection exporter. `unid` is null for the whole collection.
  void (*saveAsIter)(TolvaCollection* collection, const char* path, const char* format,
                     const char* itemList, const char* linkedOrView, WORD exportFormat,
                     const char* options, WORD optionsLength, char* output, int toFile,
                     const UNIVERSALNOTEID* unid, QueryLinkDataCallback queryLinkData,
                     ActOnTextCallback actOnText) = nullptr;
  // The document exporters.
  void (*saveAsEPub)(TolvaCollection* collection, const char* path, const char* format,
                     const char* options, WORD optionsLength, QueryLinkDataCallback queryLinkData,
                     TolvaRTItem* frontPages, TolvaRTItem* endPages) = nullptr;
  void (*saveAsMIME)(TolvaCollection* collection, const char* path, WORD mode,
                     const char* headers, const char* format, const char* renderOptions,
                     WORD renderOptionsLength, const char* options, WORD optionsLength,
                     char* output, DWORD* outputLength, int toFile, ActOnTextCallback actOnText,
                     QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                     TolvaRTItem* endPages) = nullptr;
  // Stores bytes as a new attachment of the note (the attachments part). Without it the
  // attachment exports attach nothing (3603 in their trace line).
  STATUS (*attachBufferAsFile)(DBHANDLE database, NOTEHANDLE note, const char* fileName,
                               const void* bytes, DWORD length) = nullptr;
  // The JSON builders (kinds 1 to 4 of the database object's source types).
  STATUS (*addDocsFromJSON)(LSXLsiSession* session, DBHANDLE database, WORD kind,
                            const char* json, const char* key, const char* properties,
                            DWORD* count, int* parseFailed) = nullptr;
  STATUS (*updateDocsFromJSON)(LSXLsiSession* session, DBHANDLE database, WORD kind,
                               const char* json, const char* key, const char* properties,
                               int* parseFailed) = nullptr;
  STATUS (*createViewFromJSON)(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                               cJSON* tree, const char* properties) = nullptr;
};
extern CollectionHooks gCollectionHooks;

// Installs the hooks the collections fill for the floors below them: the session's hooks for
// collections (registry links, destroyer, ActOnText raiser), the item's design-collection
// refresh, and the renderer's collection events and embedded views (gRenderEventHooks).
// Called once by the library's start-up.
void InstallCollectionHooks();

// Registers the database of `database` in the pool: an existing slot for its replica id
// becomes current, else a new slot is made with the database's server and file path. 0 when
// the replica information cannot be read or the pool is full.
int RegisterDatabase(TolvaCollection* collection, DBHANDLE database);
// After a building step that opened `database`: the current slot keeps the handle when the
// collection's Count changed since `countBefore` and the slot has none; otherwise the handle
// is closed.
void KeepOrCloseDatabase(TolvaCollection* collection, DBHANDLE database, DWORD countBefore);

namespace collections {

// The UNID of an open note (the first 16 bytes of its originator id); false when the header
// cannot be read.
bool NoteUnid(NOTEHANDLE note, UNIVERSALNOTEID* unid);

// Deletes the collection's category groups (the entries stay; their group pointers are the
// caller's to clear).
void FreeCategoryGroups(TolvaCollection* collection);

}  // namespace collections
