/*
 * Passes a renderer's question to the host and brings back its reply through fields of the
 * rendered object itself. Each raiser clears the reply fields it will read, calls the installed
 * hook, then gathers those fields into a LinkAnswer.
 */
#include "render/el_events.h"

#include "render/context.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"

RenderEventHooks gRenderEventHooks;

LinkAnswer RaiseQueryLinkData(RenderContext* c, WORD linkType, const char* replica,
                              const char* view, const char* note, const char* comment,
                              const char* server, const char* anchor) {
  LinkAnswer a;
  if (c->collection) {
    // A collection without a hook ends here with raised false; the chunk is not tried instead.
    if (!gRenderEventHooks.collectionQueryLinkData) return a;
    // Cleared first, so a handler that sets nothing cannot leave the previous event's reply to be
    // read as its own.
    c->collection->LinkAnswerMode = 0;
    c->collection->LinkAnswerText1 = c->collection->LinkAnswerText2 = c->collection->LinkAnswerText3 = nullptr;
    gRenderEventHooks.collectionQueryLinkData(c->collection, "", 0, linkType, replica, view, note,
                                              comment, server, anchor);
    // The texts are the object's own pointers, not copies, so use them before another event is
    // raised on it.
    a = {true, c->collection->LinkAnswerMode, c->collection->LinkAnswerText1,
         c->collection->LinkAnswerText2, c->collection->LinkAnswerText3};
  } else if (c->chunk) {
    if (!gRenderEventHooks.chunkQueryLinkData) return a;
    c->chunk->LinkAnswerMode = 0;
    c->chunk->LinkAnswerText1 = c->chunk->LinkAnswerText2 = c->chunk->LinkAnswerText3 = nullptr;
    gRenderEventHooks.chunkQueryLinkData(c->chunk, "", 0, linkType, replica, view, note, comment,
                                         server, anchor);
    a = {true, c->chunk->LinkAnswerMode, c->chunk->LinkAnswerText1, c->chunk->LinkAnswerText2,
         c->chunk->LinkAnswerText3};
  }
  return a;
}

LinkAnswer RaiseQueryExportNames(RenderContext* c, const char* kind, const char* path,
                                 const char* url) {
  LinkAnswer a;
  if (c->collection) {
    if (!gRenderEventHooks.collectionQueryExportNames) return a;
    c->collection->LinkAnswerText1 = c->collection->LinkAnswerText2 = nullptr;
    gRenderEventHooks.collectionQueryExportNames(c->collection, kind, path, url);
    // Mode and third text are fixed because this event neither clears nor reads those fields,
    // which may still hold a link reply.
    a = {true, 0, c->collection->LinkAnswerText1, c->collection->LinkAnswerText2, nullptr};
  } else if (c->chunk) {
    if (!gRenderEventHooks.chunkQueryExportNames) return a;
    c->chunk->LinkAnswerText1 = c->chunk->LinkAnswerText2 = nullptr;
    gRenderEventHooks.chunkQueryExportNames(c->chunk, kind, path, url);
    a = {true, 0, c->chunk->LinkAnswerText1, c->chunk->LinkAnswerText2, nullptr};
  }
  return a;
}
