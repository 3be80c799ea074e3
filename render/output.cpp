/*
 * Appends rendered text to the fixed-size buffer in RenderContext and hands it to the output
 * pipeline when space runs short or a flush threshold is passed. Formatted text goes through
 * OutWrite, which asks OutReserve for room, and that may call OutDeliver. The first error stays in
 * failStatus and makes later writes fail.
 */
#include "render/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/status.h"
#include "render/context.h"
#include "render/pipeline.h"
#include "render/text.h"

bool OutHasTarget(const RenderContext* c) {
  if (!c) return false;
  if (c->zipArchive || c->outputFile || c->tempFile) return true;
  if (c->mimeMode && !HasFlag(c, rflag::kRenderBegin)) return true;
  if (HasFlag(c, rflag::kOutputToEvent) && c->raiseActOnText) return true;
  return c->writeBackMode && c->processing;
}

STATUS OutDeliver(RenderContext* c, bool whole) {
  // A nested call during delivery returns NOERROR without running the pipeline again.
  if (!c || c->delivering) return NOERROR;
  c->delivering = whole ? kDeliveringWhole : kDeliveringPiece;
  CloseAutoLink(c);
  STATUS s = RunOutputPipeline(c, 0);
  c->delivering = 0;
  if (s && !c->failStatus) c->failStatus = s;
  return s;
}

bool OutReserve(RenderContext* c, size_t n) {
  if (!c || !c->out || c->failStatus) return false;
  // The extra byte is for the terminating zero: with capacity 100 and 89 used, 10 bytes still fit
  // but 11 do not.
  if (c->outUsed + n + 1 <= c->capacity) return true;
  if (OutHasTarget(c) && !c->delivering) {
    OutDeliver(c);
    // A write too large for the room the held-back lines leave takes them along.
    if (!c->failStatus && c->outUsed + n + 1 > c->capacity) OutDeliver(c, true);
    if (!c->failStatus && c->outUsed + n + 1 <= c->capacity) return true;
  }
  // Also reached when text is added during a delivery and does not fit, since no second delivery
  // can start then.
  if (!c->failStatus) c->failStatus = ERR_MEMORY;
  return false;
}

bool OutWrite(RenderContext* c, const char* text, size_t n) {
  if (n == 0) return c && !c->failStatus;
  if (!OutReserve(c, n)) return false;
  std::memcpy(c->out + c->outUsed, text, n);
  c->outUsed += n;
  c->out[c->outUsed] = 0;
  return true;
}

bool OutFormat(RenderContext* c, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof small) return OutWrite(c, small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be restarted for the second pass.
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  return OutWrite(c, big.data(), static_cast<size_t>(n));
}

void OutTruncate(RenderContext* c, size_t length) {
  if (!c || !c->out || length >= c->outUsed) return;
  // Text before passStart cannot be cut by a shorter length.
  if (length < c->passStart) length = c->passStart;
  c->outUsed = length;
  c->out[length] = 0;
}

std::string_view OutText(const RenderContext* c) {
  if (!c || !c->out) return {};
  // The view points into the live buffer, so later writes, truncation or delivery can make it
  // stale.
  return std::string_view(c->out, c->outUsed);
}

bool OutEndsWith(const RenderContext* c, std::string_view tail) {
  std::string_view t = OutText(c);
  return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

bool OutEndsWithNoCase(const RenderContext* c, std::string_view tail) {
  std::string_view t = OutText(c);
  return t.size() >= tail.size() &&
         strncasecmp(t.data() + t.size() - tail.size(), tail.data(), tail.size()) == 0;
}

STATUS OutCheckBuffer(RenderContext* c) {
  if (!c || c->failStatus) return c ? c->failStatus : ERR_BAD_ARG;
  const DWORD s = c->flushSize;
  const bool target = OutHasTarget(c);
  // The threshold is about three quarters of flushSize: 4096 gives 1025 * 3 = 3075, so delivery
  // starts at 3076 bytes.
  if (s != 0 && target && c->outUsed > static_cast<size_t>((s + 4) / 4) * 3) OutDeliver(c);
  // With no way to flush, fewer than 500 free bytes already counts as out of memory.
  if ((s == 0 || !target) && c->outUsed + 500 > c->capacity) c->failStatus = ERR_MEMORY;
  return c->failStatus;
}

void OutCheckBefore(RenderContext* c, size_t planned) {
  if (!c || c->failStatus) return;
  const DWORD s = c->flushSize;
  // Counts the planned bytes in advance, so delivery happens before they are written; no space is
  // reserved.
  if (s != 0 && OutHasTarget(c) && c->outUsed + planned > static_cast<size_t>((s + 4) / 4) * 3)
    OutDeliver(c);
}
