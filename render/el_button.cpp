// Buttons: a button record as a disabled button element (or, with TextButtons=, a bracketed
// box) holding the label in its font and colours. The start tag comes from the font writer,
// which knows a button record when it is the current record.
#include <cstring>
#include <string>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/context.h"
#include "render/el_hotspot.h"
#include "render/fonts.h"
#include "render/markup.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/fontid.h"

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
  const WORD mark = OpenTagCount(c, 0);
  FontMarkupOptions o;
  o.color = colour;
  o.background = background;
  FontToHTML(c, FontIdFromBytes(b->bytes + 12), o);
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
