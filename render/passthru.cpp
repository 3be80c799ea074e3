// Pass-through HTML: the text between a pass-through begin and end record, and the value of a
// computed pass-through hotspot, copied into the output as it stands (no entities).
#include <string>
#include <string_view>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/context.h"
#include "render/output.h"
#include "render/render.h"
#include "render/text.h"
#include "platform/nls.h"

namespace {

bool IsAlnum(BYTE b) { return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z'); }

void DeliverIfDue(RenderContext* c) {
  const DWORD s = c->flushSize;
  if (s && OutHasTarget(c) && c->outUsed > static_cast<size_t>((s + 4) / 4) * 3) OutDeliver(c);
}

void CopyPassthruText(RenderContext* c, std::string_view text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  const size_t n = text.size();
  std::string piece;
  size_t count = 0;
  for (size_t i = 0; i < n && !c->failStatus; ++count) {
    if (count % 50 == 0 && !piece.empty()) {
      OutWrite(c, piece);
      piece.clear();
      DeliverIfDue(c);
    }
    const BYTE b = p[i];
    const size_t len = (b >= 0x20 && b <= 0x7D) ? 1 : RenderCharBytes(p + i, n - i);
    if (len > 1) {
      piece.append(reinterpret_cast<const char*>(p + i), len);
    } else if (b != 0) {
      piece += static_cast<char>(b);
    } else if (i > 0 && i + 1 < n && IsAlnum(p[i - 1]) && IsAlnum(p[i + 1])) {
      piece += ' ';
    } else if (HasFlag(c, rflag::kAddNewlinesCRLF)) {
      piece += "\r\n";
    } else if (HasFlag(c, rflag::kAddNewlinesNL)) {
      piece += '\n';
    }
    i += len;
  }
  OutWrite(c, piece);
  DeliverIfDue(c);
}

bool IsComputedPassthru(const RecordNode* n) {
  if (n->signature != SIG_CD_HOTSPOTBEGIN || n->length < 12) return false;
  const WORD type = ReadWordLE(n->bytes, 4);
  const DWORD flags = ReadDwordLE(n->bytes, 6);
  return (type == 1 || type == 22) && (flags & 0x10) && (flags & 0x40000);
}

}  // namespace

STATUS ProcessXMLPassthru(RenderContext* c, WORD nested) {
  (void)nested;
  RecordNode* n = c->currentNode;
  while (n && n->signature != SIG_CD_HTMLEND && c->lastNode && n->number <= c->lastNode->number &&
         !c->failStatus) {
    const WORD s = n->signature;
    if ((s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) && n->length >= 9) {
      CopyPassthruText(c, std::string_view(reinterpret_cast<const char*>(n->bytes + 8), n->length - 8));
    } else if (IsComputedPassthru(n)) {
      const WORD length = ReadWordLE(n->bytes, 10);
      if (length > 0 && 12u + length <= n->length) {
        std::string value;
        FormulaValueToText(c, n->bytes + 12, length, &value);
        CopyPassthruText(c, value);
      }
    } else if (s == SIG_CD_PARAGRAPH && c->newlineOnParagraph) {
      OutWrite(c, "\r\n", 2);
    }
    n = n->next;  // past the chain's end: the block ran to its last record
  }
  c->currentNode = n;
  c->elementWritten = 0;
  return NOERROR;
}
