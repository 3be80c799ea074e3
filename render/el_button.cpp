// Buttons: a button record as a disabled button element (or, with TextButtons=, a bracketed
// box) holding the label in its font and colours. The start tag comes from the font writer,
// which knows a button record when it is the current record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/context.h"
#include "render/el_hotspot.h"
#include "render/elements.h"
#include "render/fonts.h"
#include "render/heap.h"
#include "render/markup.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "tolva/rtitem.h"

namespace {

StyleMappingArea StyleOf(const _StyleMapping_Info* m) {
  StyleMappingArea area;
  std::memcpy(&area, m->rendererArea1, sizeof area);
  return area;
}
bool Applies(const _StyleMapping_Info* m, FontId font) {
  if (!(m->flags & 4) || (m->flags & 2)) return false;
  const StyleMappingArea area = StyleOf(m);
  return FontMatchesMask(font, area.spec, area.mask);
}

// The host's style mappings for the label's font: those open that no longer match are closed,
// those that match are opened (at most 10 at a time) and stay open for the text after.
void ApplyStyleMappings(RenderContext* c, FontId font) {
  if (!c->item || !c->item->state) return;
  std::vector<const _StyleMapping_Info*>& open = Heap(c)->styleStack;
  for (size_t i = open.size(); i-- > 0;) {
    if (Applies(open[i], font)) continue;
    const StyleMappingArea style = StyleOf(open[i]);
    CloseOptions o;
    o.onlyIfOpen = true;
    CloseOpenTags(c, 0, std::string(style.closing, strnlen(style.closing, sizeof style.closing)).c_str(), o);
    open.resize(i);
  }
  for (const _StyleMapping_Info* m = c->item->state->styleMappings[0]; m && open.size() < 10; m = m->next) {
    if (!Applies(m, font) || std::find(open.begin(), open.end(), m) != open.end()) continue;
    const StyleMappingArea style = StyleOf(m);
    OutWrite(c, std::string(style.opening, strnlen(style.opening, sizeof style.opening)));
    PushOpenTag(c, 0, std::string(style.closing, strnlen(style.closing, sizeof style.closing)).c_str());
    open.push_back(m);
  }
}

}  // namespace

STATUS RenderButton(RenderContext* c) {
  ResetMarkupBuffer(c, kScratch1, 0);
  ResetMarkupBuffer(c, kScratch2, 0);
  const RecordNode* b = c ? c->currentNode : nullptr;
  if (!b || b->signature != SIG_CD_BUTTON || b->length < 16) return NOERROR;
  // The label's colour (210) and background (114) records follow the button.
  const BYTE* colour = nullptr;
  const BYTE* background = nullptr;
  const RecordNode* n = b->next;
  for (int i = 0; i < 2 && n; ++i, n = n->next) {
    if (n->signature == SIG_CD_COLOR && n->length >= 8 && !colour) colour = n->bytes + 2;
    if (n->signature == SIG_CD_BACKGROUNDCOLOR && n->length >= 8 && !background) background = n->bytes + 2;
  }
  EnsureFlowContent(c);
  const FontId font = FontIdFromBytes(b->bytes + 12);
  ApplyStyleMappings(c, font);
  const WORD mark = OpenTagCount(c, 0);
  FontMarkupOptions o;
  o.color = colour;
  o.background = background;
  const size_t before = c->outUsed;
  const DWORD flushes = c->flushCount;
  FontToHTML(c, font, o);
  // Markup that repeats what stands just before it (two buttons in one font) is taken back.
  if (flushes == c->flushCount && c->outUsed > before) {
    const std::string_view out = OutText(c);
    const size_t n = c->outUsed - before;
    if (n <= before && out.substr(before, n) == out.substr(before - n, n)) {
      if (out.substr(before, n).find("<font") != std::string_view::npos) {
        CloseOptions quiet;
        quiet.write = false;
        quiet.onlyIfOpen = true;
        CloseOpenTags(c, 0, "</font>", quiet);
      }
      OutTruncate(c, before);
    }
  }
  const bool empty = b->length <= 16;
  std::snprintf(c->disabledNote, sizeof c->disabledNote, "%s", empty ? "(disabled button)" : " (disabled)");
  const bool text = HasFlag(c, rflag::kTextButtons);
  if (text) OutWrite(c, "[");
  if (!empty) {
    const char* label = reinterpret_cast<const char*>(b->bytes) + 16;
    AppendTranslatedText(c, label, strnlen(label, b->length - 16));
  }
  if ((HasFlag(c, rflag::kKreoLinks) || HasFlag(c, rflag::kBrisalMode)) && c->disabledNote[0]) {
    std::string note;
    AppendHTMLText(c, c->disabledNote, std::strlen(c->disabledNote), &note, HTMLTextOptions());
    OutWrite(c, IsTagOpen(c, 0, "</i>", false) ? note : "<i>" + note + "</i>");
  }
  c->disabledNote[0] = 0;
  if (text) OutWrite(c, "]");
  // Everything the label's font and the button opened.
  while (OpenTagCount(c, 0) > mark) CloseOpenTags(c, 0, nullptr, CloseOptions());
  c->firstParagraph = 0;
  return NOERROR;
}
