// Layout regions: a fixed-size area of a form whose fields, graphics and static texts stand at
// absolute positions. The region becomes a relatively positioned "RTLayout" division holding
// one absolutely positioned division per element ("RTLayoutFld", "RTLayoutImg",
// "RTLayoutTxt"); positions and sizes go from twips to pixels, and each element's content is
// rendered by the field, choice-control, graphic and hotspot renderers.
//
// A failing element does not stop the walk: the status of the last element rendered is
// answered, and every division opened is closed (also when the region has no end record).
// An element whose paragraph definition is hidden for this output leaves no trace.
#include <string>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/elements.h"
#include "render/fonts.h"
#include "render/handlers.h"
#include "render/output.h"
#include "render/paramap.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/propstring.h"

namespace {

bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && (!c->lastNode || n->number <= c->lastNode->number);
}

bool IsElement(WORD s) {
  return s == SIG_CD_LAYOUTTEXT || s == SIG_CD_LAYOUTFIELD || s == SIG_CD_LAYOUTGRAPHIC;
}
bool IsText(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
WORD Begun(const RecordNode* n) { return RecordWord(n, 4); }

// Twips to pixels at 96 to the inch, truncated.
unsigned Pixels(unsigned twips) { return twips * 96u / 1440u; }
// A horizontal position of an inch or more loses that inch (the form's left margin).
unsigned LeftPixels(unsigned left) { return left < 1440 ? 0 : Pixels(left - 1440); }

constexpr DWORD kCentred = 0x20000000, kRight = 0x40000000, kMiddle = 0x80000000;
constexpr DWORD kLeftToRight = 0x01000000, kRightToLeft = 0x02000000;
constexpr DWORD kBorder = 0x1, kNoBorder = 0x10000000;

struct Element {
  RecordNode* record;
  unsigned left, top, width, height;
  FontId font;
  WORD colourFlags;
  BYTE red, green, blue;
  DWORD flags;
};

Element ReadElement(RecordNode* n) {
  Element e{};
  e.record = n;
  e.left = RecordWord(n, 2);
  e.top = RecordWord(n, 4);
  e.width = RecordWord(n, 6);
  e.height = RecordWord(n, 8);
  if (n->length >= 14) e.font = FontIdFromBytes(n->bytes + 10);
  e.colourFlags = RecordWord(n, 16);
  if (n->length >= 21) {
    e.red = n->bytes[18];
    e.green = n->bytes[19];
    e.blue = n->bytes[20];
  }
  e.flags = RecordDword(n, 22);
  return e;
}

// The element is hidden when a paragraph definition or reference among its records (up to the
// next paragraph, element or region end) carries an id hidden for this output.
bool Hidden(RenderContext* c, const RecordNode* element) {
  for (const RecordNode* n = element->next; n && InRange(c, n); n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_PARAGRAPH || IsElement(s) || s == SIG_CD_LAYOUTEND) break;
    if (s == SIG_CD_PABREFERENCE && IsHiddenParagraphID(c, MapParagraphID(c, RecordWord(n, 2)))) return true;
    if (s == SIG_CD_PABDEFINITION && IsHiddenParagraphID(c, MapParagraphID(c, RecordWord(n, 4)))) return true;
  }
  return false;
}

// Pops the open elements above the first `count`, their closing tags into `dest`.
void PopTo(RenderContext* c, WORD count, std::string* dest) {
  OpenTagStack& s = c->stacks[0];
  while (s.count > count) *dest += s.entries[--s.count].tag;
}

// The style value of the element's font markup, composed without writing it and without
// leaving anything on the open-element stack.
std::string FontStyle(RenderContext* c, FontId font) {
  const WORD mark = OpenTagCount(c, 0);
  const FontId last = c->lastFont;
  std::string markup;
  FontMarkupOptions o;
  o.composeOnly = true;
  FontToHTML(c, font, o, &markup);
  std::string discarded;
  PopTo(c, mark, &discarded);
  c->lastFont = last;
  char value[kPropertyValueSize] = "";
  if (markup.empty() || !GetPropertyValueN(markup.c_str(), "style=", value, sizeof value - 1)) return "";
  return std::string(" ") + value + " ";
}

// The element's alignment in `style`; its direction there too, or in `attributes` on a book's page.
void Alignment(const RenderContext* c, const Element& e, std::string* style, std::string* attributes) {
  if (e.flags & kCentred) *style += "text-align:center; ";
  else if (e.flags & kRight) *style += "text-align:right; ";
  if (e.flags & kMiddle) *style += "vertical-align:middle; ";
  if (e.flags & (kLeftToRight | kRightToLeft)) {
    const bool rtl = !(e.flags & kLeftToRight);
    *style += DirectionStyle(c, rtl);
    *attributes += DirectionAttribute(c, rtl);
  }
}

// Field and graphic elements: position (the top left open for mail clients), size and font.
std::string FieldPosition(RenderContext* c, const Element& e) {
  std::string s;
  if (HasFlag(c, rflag::kSupportOutlook)) {
    s = FormatText("position:absolute;top:auto;left:%upx;z-index:2;", LeftPixels(e.left));
    s += FormatText("width:%upx;", Pixels(e.width));
  } else {
    s = FormatText("position:absolute;top:%upx;left:%upx;z-index:2; ", Pixels(e.top), LeftPixels(e.left));
    s += FormatText("width:%upx;height:%upx; ", Pixels(e.width), Pixels(e.height));
  }
  return s + FontStyle(c, e.font);
}

struct Walk {
  RenderContext* c;
  WORD level;
  RecordNode* end;     // the region's end record, or null
  STATUS status = NOERROR;
  bool called = false;

  // Runs a content renderer on `content` with the walk's records as the limit, inside the
  // element's division; whatever it leaves open is closed with the division.
  template <typename F>
  void Render(RecordNode* content, F&& call) {
    RecordNode* keepLast = c->lastNode;
    if (end && end->previous && (!c->lastNode || end->previous->number < c->lastNode->number))
      c->lastNode = end->previous;
    c->currentNode = content;
    status = call();
    called = true;
    c->lastNode = keepLast;
  }

  void Open(const char* cls, const std::string& style, const std::string& attributes = "") {
    OutWrite(c, std::string("<div class=\"") + cls + "\"" + attributes + " style=\"" + c->braceOpen + style +
                    c->braceClose + "\">");
    PushOpenTag(c, 0, "</div>");
  }
  void Close() { CloseDownTo(c, "</div>"); }

  // The records after an element up to a stop signature; the first for which `pick` answers.
  template <typename Stop, typename Pick>
  RecordNode* Find(RecordNode* element, Stop&& stop, Pick&& pick) {
    for (RecordNode* n = element->next; n && InRange(c, n); n = n->next) {
      if (stop(n->signature)) return nullptr;
      if (pick(n)) return n;
    }
    return nullptr;
  }

  void Field(const Element& e) {
    std::string style = FieldPosition(c, e);
    if (e.colourFlags & (0x4 | 0x8 | 0x1)) style += "background-color:transparent; ";
    std::string attributes;
    Alignment(c, e, &style, &attributes);
    Open("RTLayoutFld", style, attributes);
    RecordNode* content = Find(
        e.record,
        [](WORD s) {
          return s == SIG_CD_PARAGRAPH || s == SIG_CD_LAYOUTTEXT || s == SIG_CD_LAYOUTFIELD ||
                 s == SIG_CD_LAYOUTEND;
        },
        [](RecordNode* n) {
          const WORD s = n->signature;
          return IsText(s) || s == SIG_CD_KEYWORD || s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD ||
                 s == SIG_CD_EXT2_FIELD || (s == SIG_CD_BEGIN && Begun(n) == SIG_CD_FIELD);
        });
    if (content) {
      const WORD s = content->signature;
      if (IsText(s)) Render(content, [&] { return ProcessXMLText(c, SIG_CD_LAYOUT, true); });
      else if (s == SIG_CD_KEYWORD) Render(content, [&] { return ProcessXMLChoiceControl(c); });
      else Render(content, [&] { return ProcessXMLField(c, SIG_CD_LAYOUTFIELD); });
    }
    Close();
  }

  void Graphic(const Element& e) {
    std::string style = FieldPosition(c, e);
    if (e.colourFlags & (0x4 | 0x8)) style += "background-color:transparent; ";
    else if (e.colourFlags & 0x1) style += FormatText("background-color:rgb(%d,%d,%d); ", e.red, e.green, e.blue);
    Open("RTLayoutImg", style);
    RecordNode* content = Find(
        e.record,
        [](WORD s) { return s == SIG_CD_PARAGRAPH || IsElement(s) || s == SIG_CD_LAYOUTEND; },
        [](RecordNode* n) {
          const WORD s = n->signature;
          const WORD b = s == SIG_CD_BEGIN ? Begun(n) : 0;
          return IsText(s) || s == SIG_CD_GRAPHIC || s == SIG_CD_V4HOTSPOTBEGIN || b == SIG_CD_GRAPHIC ||
                 b == SIG_CD_V4HOTSPOTBEGIN;
        });
    if (content) {
      const WORD s = content->signature;
      const WORD b = s == SIG_CD_BEGIN ? Begun(content) : 0;
      const WORD nextLevel = static_cast<WORD>(level + 1);
      if (IsText(s)) {
        Render(content, [&] { return ProcessXMLText(c, SIG_CD_LAYOUT, true); });
      } else if (s == SIG_CD_GRAPHIC || b == SIG_CD_GRAPHIC) {
        RecordNode* graphic = s == SIG_CD_GRAPHIC ? content : content->next;
        if (graphic && graphic->signature == SIG_CD_GRAPHIC)
          Render(graphic, [&] { return ProcessXMLGraphic(c, SIG_CD_LAYOUTGRAPHIC, nextLevel); });
      } else {
        Render(content, [&] { return ProcessXMLHotspot(c, SIG_CD_LAYOUTGRAPHIC, nextLevel); });
      }
    }
    Close();
  }

  void Text(const Element& e, unsigned regionLeft) {
    const unsigned left = e.left < 1440 ? Pixels(e.left) : Pixels(e.left + regionLeft - 1440);
    std::string style = FormatText("position:absolute;top:%upx;left:%upx;z-index:2; ", Pixels(e.top), left);
    style += FormatText("width:%upx;height:%upx; ", Pixels(e.width), Pixels(e.height));
    style += FontStyle(c, e.font);
    if ((e.colourFlags & 0x1) && !(e.colourFlags & (0x4 | 0x8)))
      style += FormatText("background-color:rgb(%d,%d,%d); ", e.red, e.green, e.blue);
    std::string attributes;
    Alignment(c, e, &style, &attributes);
    if ((e.flags & kBorder) && !(e.flags & kNoBorder)) style += "border:1px solid black;";
    Open("RTLayoutTxt", style, attributes);
    HTMLTextOptions o;
    o.lineEndsAsMarkup = true;
    const bool own = e.record->length > 42;
    if (own) AppendTranslatedText(c, reinterpret_cast<const char*>(e.record->bytes) + 42, e.record->length - 42, o);
    // Without a text of its own the element shows its text records, every run of them (a
    // text of several fonts is several runs).
    auto stop = [](WORD s) {
      return s == SIG_CD_PARAGRAPH || s == SIG_CD_LAYOUTTEXT || s == SIG_CD_LAYOUTFIELD || s == SIG_CD_LAYOUTEND;
    };
    auto isText = [](RecordNode* n) { return IsText(n->signature); };
    RecordNode* text = Find(e.record, stop, isText);
    if (text) c->currentNode = text;
    for (; text && !own; text = Find(text, stop, isText))
      if (text->length > 8)
        AppendTranslatedText(c, reinterpret_cast<const char*>(text->bytes) + 8, text->length - 8, o);
    Close();
  }
};

}  // namespace

STATUS RenderLayoutElement(RenderContext* c, WORD level) {
  RecordNode* region = c ? c->currentNode : nullptr;
  if (!region || region->signature != SIG_CD_LAYOUT) return NOERROR;
  Walk w{c, level, nullptr};
  RecordNode* n = region;
  while (n && InRange(c, n) && n->signature != SIG_CD_LAYOUTEND) n = n->next;
  w.end = n && InRange(c, n) ? n : nullptr;
  BeginBlock(c);
  EnsureFlowContent(c);
  const WORD mark = OpenTagCount(c, 0);
  unsigned regionLeft = 0;
  for (n = region; n && InRange(c, n) && n != w.end && !c->failStatus; n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_LAYOUT) {
      regionLeft = RecordWord(n, 2);
      std::string style = regionLeft < 1440
                              ? std::string("position:relative;top:0px;left:0px;z-index:1; ")
                              : FormatText("position:relative;top:0px;left:%upx;z-index:1; ", Pixels(regionLeft - 1440));
      style += (RecordDword(n, 8) & 0x8) ? "background-color:rgb(240,240,240);" : "background-color:rgb(255,255,255);";
      style += FormatText("width:%upx;height:%upx; ", Pixels(RecordWord(n, 4)), Pixels(RecordWord(n, 6)));
      w.Open("RTLayout", style);
    } else if (IsElement(s) && !Hidden(c, n)) {
      const Element e = ReadElement(n);
      if (s == SIG_CD_LAYOUTFIELD) w.Field(e);
      else if (s == SIG_CD_LAYOUTGRAPHIC) w.Graphic(e);
      else w.Text(e, regionLeft);
    }
  }
  // Every region division opened in the walk, whatever its content left open.
  std::string closing;
  PopTo(c, mark, &closing);
  OutWrite(c, closing);
  c->currentNode = w.end ? w.end->next : nullptr;
  c->firstParagraph = 0;
  return w.called ? w.status : NOERROR;
}
