// The target property family: GetTargetProperties (2436) describes the element a chunk selects
// (tables, sections, graphics, fields, horizontal rules, layers, URL links, image maps and
// their areas) as property text; SetTargetProperties (2437) applies a property string to
// graphics, paragraphs, horizontal rules, layers and URL links.
#include "engine/target_props.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "engine/table_props.h"
#include "item/fonts.h"
#include "platform/status.h"
#include "records/build_table.h"
#include "records/describe.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

bool Serves(WORD c) {
  return c == action::kGetTargetProperties || c == action::kSetTargetProperties;
}

// Where each element's HTML attributes sit in its kind's property list.
struct HtmlRange {
  const char* prefix;
  WORD first;
  WORD all;
};
constexpr HtmlRange kSectionHtml{"Section", 11, 17};
constexpr HtmlRange kGraphicHtml{"Graphic", 2, 17};
constexpr HtmlRange kRuleHtml{"HR", 1, 12};
constexpr HtmlRange kLayerHtml{"Layer", 2, 17};
constexpr WORD kHtmlTexts = 6;

// Per-pass state: the describers' once-flags (each writes a property once), the answer, and
// SetTargetProperties' once-flags and work block.
struct TargetState {
  TableDescribeState table;
  DWORD graphicDone[32] = {}, ruleDone[32] = {}, layerDone[32] = {}, mapDone[32] = {},
        areaDone[32] = {};
  BYTE sectionHtml[6] = {}, graphicHtml[6] = {}, ruleHtml[6] = {}, layerHtml[6] = {};
  std::string answer;
  bool replaced = false;  // URL link target: the answer is replaced, not appended
  // SetTargetProperties.
  bool altSeen = false, captionSeen = false, htmlSeen = false, borderSeen = false,
       bracketOpened = false, targetWritten = false, linkHtmlWritten = false;
  std::vector<BYTE> work;
};

TargetState* State(ProcessingContext* c) { return static_cast<TargetState*>(c->familyState); }

STATUS SetUp(ProcessingContext* c) {
  auto* st = new (std::nothrow) TargetState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  return 0;
}

void Release(ProcessingContext* c) {
  delete State(c);
  c->familyState = nullptr;
}

WORD InnermostBegin(const ProcessingContext* c) {
  return c->beginDepth >= 1 ? c->beginTypes[c->beginDepth] : 0;
}

// The HTML attributes of an element, for property `index` of its list (or all of them).
void DescribeHtml(const BYTE* r, DWORD length, const HtmlRange& range, WORD index,
                  BYTE done[6], std::string* out) {
  if (length < 26) return;
  if (index != range.all && (index < range.first || index >= range.first + kHtmlTexts)) return;
  char text[kSessionTextSlotSize] = "";
  if (FormatHTMLAttributes(r, text, sizeof text, range.prefix, index, range.first, range.all,
                           done, false) == 0)
    out->append(text);
}

// --- GetTargetProperties ------------------------------------------------------------------------

STATUS Describe(RecordWork& w, WORD s, ProcessingContext* c) {
  TargetState* st = State(c);
  const WORD index = static_cast<WORD>(c->actionArg1);
  const BYTE* r = w.record;
  const DWORD n = w.length;
  std::string* out = &st->answer;
  switch (c->actionArg2) {
    case kKindTable:
      return DescribeTableRecord(r, s, n, index, 0, &st->table, out, c);
    case kKindSection:
      if (s == SIG_CD_IDNAME && InnermostBegin(c) == SIG_CD_V4HOTSPOTBEGIN)
        DescribeHtml(r, n, kSectionHtml, index, st->sectionHtml, out);
      return 0;
    case kKindGraphic:
      if (s == SIG_CD_ALTTEXT) return DescribeAltText(r, n, out, index, st->graphicDone);
      if (s == SIG_CD_CAPTION) return DescribeCaption(r, n, out, index, st->graphicDone);
      if (s == SIG_CD_IDNAME) DescribeHtml(r, n, kGraphicHtml, index, st->graphicHtml, out);
      return 0;
    case kKindField:
      // The name of the first field: its length at 30, after three texts whose lengths are at
      // 22, 24 and 28, from offset 36.
      if (s == SIG_CD_FIELD && !c->actionDone && n >= 36) {
        c->actionDone = 1;
        const DWORD at = 36u + ReadWordLE(r, 22) + ReadWordLE(r, 24) + ReadWordLE(r, 28);
        const DWORD length = ReadWordLE(r, 30);
        if (at + length > n) return 0;  // a short record answers nothing
        out->append("Fieldname=");
        out->append(reinterpret_cast<const char*>(r) + at, length);
      }
      return 0;
    case kKindHr:
      if (s == SIG_CD_HORIZONTALRULE) return DescribeHRProperties(c->currentNode, out, index, st->ruleDone);
      if (s == SIG_CD_IDNAME) DescribeHtml(r, n, kRuleHtml, index, st->ruleHtml, out);
      return 0;
    case kKindLayer:
      if (s == SIG_CD_POSITIONING) return DescribeLayerPosition(r, n, out, index, st->layerDone);
      if (s == SIG_CD_IDNAME) DescribeHtml(r, n, kLayerHtml, index, st->layerHtml, out);
      return 0;
    case kKindUrlLink:
      if (s == SIG_CD_TARGET && n >= 12) {
        const DWORD length = std::min<DWORD>(ReadWordLE(r, 4), n - 12);
        const char* text = reinterpret_cast<const char*>(r) + 12;
        *out = "Target=" + std::string(text, strnlen(text, length));
        st->replaced = true;
      }
      return 0;
    case kKindImageMap:
      return DescribeImageMap(c->currentNode, out, index, st->mapDone);
    case kKindGraphicHotspot:
      return DescribeMapArea(c->currentNode, out, index, st->areaDone);
    default:
      return 0;
  }
}

STATUS SetTargetRecord(RecordWork&, WORD, ProcessingContext*) { return 0; }

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->action == action::kGetTargetProperties) return Describe(w, s, c);
  return SetTargetRecord(w, s, c);
}

// GetTargetProperties appends its answer to the session's return text (a URL link's target
// replaces it).
STATUS Finish(ProcessingContext* c, STATUS status) {
  TargetState* st = State(c);
  if (c->action != action::kGetTargetProperties || !st) return status;
  LSXLsiSession* s = c->session;
  size_t have = st->replaced ? 0
                : s->returnLength ? s->returnLength
                                  : strnlen(s->returnBuffer, kSessionReturnBufferSize);
  const size_t n = std::min(st->answer.size(), kSessionReturnBufferSize - 1 - have);
  std::memcpy(s->returnBuffer + have, st->answer.data(), n);
  s->returnBuffer[have + n] = 0;
  s->returnLength = static_cast<WORD>(have + n);
  return status;
}

}  // namespace

STATUS TargetPropsChunkEnd(ProcessingContext*) { return 0; }

extern const ActionFamily kTargetPropsFamily;
const ActionFamily kTargetPropsFamily = {Serves, SetUp, Record, Finish, Release};
