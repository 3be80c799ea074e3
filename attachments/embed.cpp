#include "attachments/embed.h"

#include <cstdlib>
#include <cstring>

#include "attachments/images.h"
#include "attachments/scanner.h"
#include "platform/assist/assist.h"
#include "platform/status.h"
#include "records/context.h"
#include "tolva/session.h"

STATUS EmbedAttachedImage(DBHANDLE, NOTEHANDLE note, const char* name, WORD type,
                          ProcessingContext* context, WORD width, WORD height,
                          const char* altText, const char* alignment, const char* hspace,
                          const char* vspace, const char* border) {
  if (!context || !name) return ERR_BAD_ARG;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  STATUS s = ReadAttachmentToMemory(note, name, &bytes, &size, 0);
  if (s) return s == ERR_ITEM_NOT_FOUND ? ERR_BAD_ARG : s;
  s = EmitEmbeddedPicture(bytes, size, type, &context->writer, width, height, altText, alignment,
                          hspace, vspace, border);
  std::free(bytes);
  return s;
}

STATUS FetchRemoteImage(LSXLsiSession* session, const char* url) {
  RemoteImageContext context{};
  context.session = session;
  std::memcpy(context.cacheName, kRemoteImageCache, sizeof kRemoteImageCache);
  context.mode = 2;
  GetDataFromURL(url, RemoteImageWriteCallback, &context);
  return NOERROR;
}

size_t RemoteImageWriteCallback(const void* bytes, size_t size, size_t count, void* context) {
  auto* c = static_cast<RemoteImageContext*>(context);
  if (!c || !c->session || !bytes) return 0;
  size_t n = size * count;
  if (n == 0 || n > 0xFFFFFFFEu) return 0;
  DWORD taken = c->session->CopyToCachedStuff(DWORD(n), c->cacheName,
                                              static_cast<const char*>(bytes), c->mode);
  c->received += taken;
  return taken;
}

STATUS RemoteImageNoOp() { return NOERROR; }
