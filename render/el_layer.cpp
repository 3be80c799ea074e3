// Layers: a positioned box of rich text as a division whose style carries the position, the
// stacking order, the size and the background colour; the content renders inside it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/elements.h"
#include "render/handlers.h"
#include "render/output.h"
#include "render/render.h"
#include "render/tagstack.h"
#include "session/numbers.h"

namespace {

WORD Begun(const RecordNode* n) { return n && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0; }
bool IsLayerStart(const RecordNode* n) {
  return n && (n->signature == SIG_CD_LAYER || (n->signature == SIG_CD_BEGIN && Begun(n) == SIG_CD_LAYER));
}
bool StopsDescription(const RecordNode* n) {
  return n->signature == SIG_CD_END || n->signature == SIG_CD_PARAGRAPH;
}

// "name: length; ", or nothing for a length without a unit (a side the layer leaves open).
std::string Declaration(const char* name, const BYTE* value) {
  const std::string length = FormatCSSLength(value);
  return length.empty() ? std::string() : std::string(name) + ": " + length + "; ";
}

}  // namespace

std::string FormatCSSLength(const BYTE* value) {
  const WORD flags = ReadWordLE(value, 0);
  double v = 0;
  std::memcpy(&v, value + 2, sizeof v);
  const BYTE unit = value[10];
  // The stored length is any double the record holds (a page may name a layer three billion
  // pixels off): it is written within an integer's range, at the nearer bound, NaN as 0.
  const int32_t whole = ClampedInteger<int32_t>(v, INT32_MIN, INT32_MAX, 0);
  const double held = std::fabs(v) <= INT32_MAX ? v : whole;
  std::string out;
  if (flags & 0x1) out += "auto ";
  if (flags & 0x2) out += "inherit ";
  char text[64] = "";
  switch (unit) {
    case 1: std::snprintf(text, sizeof text, "%fin", held / 1440.0); break;
    case 2: std::snprintf(text, sizeof text, "%dpx", static_cast<int>(whole)); break;
    case 3: std::snprintf(text, sizeof text, "%d%%", static_cast<int>(whole)); break;
    case 4: std::snprintf(text, sizeof text, "%ldem", static_cast<long>(whole)); break;
    case 5: std::snprintf(text, sizeof text, "%ldex", static_cast<long>(whole)); break;
    case 6: std::snprintf(text, sizeof text, "%ldch", static_cast<long>(whole)); break;
    default: break;
  }
  out += text;
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

STATUS RenderLayerElement(RenderContext* c, WORD, WORD level) {
  RecordNode* start = c ? c->currentNode : nullptr;
  // The loop hands over the first record inside the layer's BEGIN; step back to it.
  if (start && !IsLayerStart(start) && start->previous && IsLayerStart(start->previous)) start = start->previous;
  if (!IsLayerStart(start)) return NOERROR;
  BeginBlock(c);
  EnsureFlowContent(c);
  OutWrite(c, "<div");
  for (RecordNode* n = start->next; n && !StopsDescription(n); n = n->next)
    if (n->signature == SIG_CD_IDNAME) {
      AppendHTMLAttributes(n, c, nullptr, nullptr);
      break;
    }
  std::string style;
  RecordNode* n = start->next;
  for (; n && !StopsDescription(n); n = n->next) {
    const BYTE* b = n->bytes;
    if (n->signature == SIG_CD_POSITIONING && n->length >= 32) {
      static const char* kSchemes[] = {"static; ", "absolute; ", "relative; ", "fixed; "};
      style += "position: ";
      style += b[2] < 4 ? kSchemes[b[2]] : "absolute; ";
      style += Declaration("top", b + 8) + Declaration("left", b + 20);
      char text[48];
      std::snprintf(text, sizeof text, "z-index: %ld; ", static_cast<long>(static_cast<int32_t>(ReadDwordLE(b, 4))));
      style += text;
    } else if (n->signature == SIG_CD_BOXSIZE && n->length >= 26) {
      style += Declaration("width", b + 2) + Declaration("height", b + 14);
    } else if (n->signature == SIG_CD_BACKGROUNDCOLOR && n->length >= 7 && (ReadWordLE(b, 2) & 1)) {
      char text[48];
      std::snprintf(text, sizeof text, "background-color: rgb(%d,%d,%d); ", b[4], b[5], b[6]);
      style += text;
    }
  }
  OutWrite(c, std::string(" style=\"") + c->braceOpen + EscapeMarkup(style) + c->braceClose + "\">");
  const WORD mark = OpenTagCount(c, 0);
  const WORD lists = c->listDepth;
  PushOpenTag(c, 0, "</div>");
  RecordNode* content = n && n->signature == SIG_CD_END ? n->next : n;
  // An empty layer: nothing but paragraph definitions, colours and empty text brackets.
  bool empty = true;
  RecordNode* end = nullptr;
  for (RecordNode* m = content ? content->next : nullptr; m; m = m->next) {
    const WORD s = m->signature;
    if (s == SIG_CD_END && Begun(m) == SIG_CD_LAYER) {
      end = m;
      break;
    }
    if (s == SIG_CD_PABREFERENCE || s == SIG_CD_PABDEFINITION || s == SIG_CD_TEXTEFFECT || s == SIG_CD_COLOR ||
        ((s == SIG_CD_BEGIN || s == SIG_CD_END) && (Begun(m) == SIG_CD_TEXT || Begun(m) == SIG_CD_BIDI_TEXT)))
      continue;
    empty = false;
  }
  STATUS status = NOERROR;
  c->currentNode = content;
  if (!empty && content) status = ProcessXMLStream(c, SIG_CD_LAYER, level, 0);
  while (OpenTagCount(c, 0) > mark) CloseOpenTags(c, 0, nullptr, CloseOptions());
  // The lists the content opened ended with it: list items after the layer open their own.
  while (c->listDepth > lists) PopListLevel(c);
  if (empty) {
    c->currentNode = end ? end->next : nullptr;
    if (c->layerDepth > 0) --c->layerDepth;  // the END record that counts it down is passed
  }
  c->firstParagraph = 0;
  return status;
}
