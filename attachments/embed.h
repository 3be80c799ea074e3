// Pictures held in attachments of a note written into rich text (the HTML import attaches the
// pictures a page refers to, then needs them inline), and the fetch of the bytes at a URL into
// the session cache "RemoteImage" (local paths, "file:" and "data:" URLs only: no network).
#pragma once

#include <cstddef>

#include "platform/types.h"

class LSXLsiSession;
struct ProcessingContext;

constexpr char kRemoteImageCache[] = "RemoteImage";

// Writes the GIF (type 1) or JPEG (type 2) attachment `name` of `note` as a picture run through
// the pass's writer: the display size given (0 for none), the image header with the picture's
// own size (else the given, else 100). Texts may be null. 0 or the first emitter status; 1028
// when the note has no such attachment; the read status (logged) when it cannot be read.
STATUS EmbedAttachedImage(DBHANDLE db, NOTEHANDLE note, const char* name, WORD type,
                          ProcessingContext* context, WORD width, WORD height,
                          const char* altText, const char* alignment, const char* hspace,
                          const char* vspace, const char* border);

// Context of a fetch: the session, the cache name, the cache mode and the bytes received.
struct RemoteImageContext {
  LSXLsiSession* session;
  char cacheName[32];
  WORD mode;
  DWORD received;
};

// Fetches the bytes at `url` into the cache "RemoteImage" (each block a closed segment of
// mode 2). Always 0: a failed fetch leaves the cache as it was.
STATUS FetchRemoteImage(LSXLsiSession* session, const char* url);
// The write callback of the fetch: appends size x count bytes; answers the bytes taken, 0
// without a context or session.
size_t RemoteImageWriteCallback(const void* bytes, size_t size, size_t count, void* context);
// Does nothing; 0.
STATUS RemoteImageNoOp();
