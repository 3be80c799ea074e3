// TolvaRTItem::LinkMatching: keyword link matching over the whole item, through its
// whole-item chunk (chunk/linkmatching.cpp holds the key lists, the options and the passes).
#include "platform/status.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {
constexpr WORD kLinkMatching = 2386;
}  // namespace

WORD TolvaRTItem::LinkMatching(const char* server, const char* filePath, const char* viewName,
                               const char* fieldName, const char* fieldName2,
                               const char* properties) {
  return LinkMatching(server, filePath, viewName, fieldName, fieldName2, properties,
                      kLinkMatching);
}

WORD TolvaRTItem::LinkMatching(const char* server, const char* filePath, const char* viewName,
                               const char* fieldName, const char* fieldName2,
                               const char* properties, WORD variant) {
  if (!chunk && IsConnected) chunk = DefineChunk("Everything");
  if (!chunk) return status = ERR_FAILURE;
  const WORD answer =
      chunk->LinkMatching(server, filePath, viewName, fieldName, fieldName2, properties, variant);
  status = chunk->Status;
  return answer;
}
