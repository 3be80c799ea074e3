// The host events the element renderers raise on the object being rendered: QueryLinkData
// (a link's URL) and QueryExportNames (the names of files written beside the page). The chunk
// and collection libraries build on the renderer, so they install their raisers here (in the
// files that define them); a raiser left empty raises nothing and the answer stays unset.
#pragma once

#include <string>

#include "platform/types.h"

class TolvaCollection;
class TolvaRTChunk;
class TolvaRTItem;
class LSXLsiSession;

struct RenderEventHooks {
  void (*collectionQueryLinkData)(TolvaCollection* collection, const char* text, WORD value,
                                  WORD linkType, const char* replica, const char* view,
                                  const char* note, const char* comment, const char* server,
                                  const char* anchor) = nullptr;
  void (*chunkQueryLinkData)(TolvaRTChunk* chunk, const char* text, WORD value, WORD linkType,
                             const char* replica, const char* view, const char* note,
                             const char* comment, const char* server, const char* anchor) = nullptr;
  void (*collectionQueryExportNames)(TolvaCollection* collection, const char* kind,
                                     const char* path, const char* url) = nullptr;
  void (*chunkQueryExportNames)(TolvaRTChunk* chunk, const char* kind, const char* path,
                                const char* url) = nullptr;
  // An embedded view: a temporary collection of the view's documents (AddByView with the key
  // and options) written as an HTML view in `format` into `output` (`size` bytes, text ended by
  // a NUL). Answers the collection's status.
  STATUS (*embeddedView)(LSXLsiSession* session, const char* server, const char* path,
                         DBHANDLE database, const char* view, const char* key,
                         const char* options, const char* format, char* output,
                         DWORD size) = nullptr;
  // The first graphic of a connected rich-text item as the chunk interface answers it, once
  // the item's graphics kept as attachments are back inline and its bitmaps are GIF images:
  // its "GraphicFormat" ("JPEG", "GIF", "PNG", or a kind of image resource) into `format`,
  // its "GraphicOffset" (for an image resource, the resource's name) into `offset`, and its
  // encoded value (at most `maximum` characters; `encoding` 1 base64 in lines, 0 in one
  // piece) into `encoded`. False when the item has no graphic (the page's background).
  bool (*firstGraphic)(TolvaRTItem* item, WORD maximum, WORD encoding, std::string* format,
                       std::string* offset, std::string* encoded) = nullptr;
};
extern RenderEventHooks gRenderEventHooks;

// The answer of the host to the last event on the object: mode and three texts.
struct LinkAnswer {
  bool raised = false;
  WORD mode = 0;
  const char* text1 = nullptr;
  const char* text2 = nullptr;
  const char* text3 = nullptr;
};
struct RenderContext;
// QueryLinkData on the rendered collection when there is one, else on the chunk.
LinkAnswer RaiseQueryLinkData(RenderContext* context, WORD linkType, const char* replica,
                              const char* view, const char* note, const char* comment,
                              const char* server, const char* anchor);
// QueryExportNames likewise.
LinkAnswer RaiseQueryExportNames(RenderContext* context, const char* kind, const char* path,
                                 const char* url);
