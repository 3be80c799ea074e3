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
#include "render/render.h"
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

// Where one part of a region ends: an element (a button too, which the region does not show),
// a region inside it, or the region's end.
bool EndsPart(WORD s) {
  return IsElement(s) || s == SIG_CD_LAYOUTBUTTON || s == SIG_CD_LAYOUT || s == SIG_CD_LAYOUTEND;
}

// The element is hidden when a paragraph definition or reference among its records (up to the
// next paragraph, element or region end) carries an id hidden for this output.
bool Hidden(RenderContext* c, const RecordNode* element) {
  for (const RecordNode* n = element->next; n && InRange(c, n); n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_PARAGRAPH || EndsPart(s)) break;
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

// The divisions of the region and its elements carry this value on the open-element stack: a
// paragraph inside them closes its own division, never theirs.
constexpr WORD kLayoutDivision = 0xFFFF;


// Whether a record shows anything on the page: text, a field, a picture, a link, a table...
// Paragraph records and definitions, colours, brackets of text and image data do not.
bool Shows(const RecordNode* n) {
  switch (n->signature) {
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:
      return n->length > 8;
    case SIG_CD_BEGIN: {
      const WORD b = Begun(n);
      return !IsText(b) && b != SIG_CD_MAPELEMENT && b != SIG_CD_AREAELEMENT;
    }
    case SIG_CD_GRAPHIC: case SIG_CD_FIELD: case SIG_CD_KEYWORD: case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_V5HOTSPOTBEGIN: case SIG_CD_HOTSPOTBEGIN: case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN:
    case SIG_CD_PRETABLEBEGIN: case SIG_CD_HTMLBEGIN: case SIG_CD_HORIZONTALRULE: case SIG_CD_BUTTON:
    case SIG_CD_BAR: case SIG_CD_LINK2: case SIG_CD_LINKEXPORT2: case SIG_CD_ANCHOR: case SIG_CD_LAYER:
    case SIG_CD_EMBEDDEDCTL: case SIG_CD_EMBEDDEDVIEW: case SIG_CD_OLEBEGIN:
      return true;
    default:
      return false;
  }
}

struct Walk {
  RenderContext* c;
  WORD level;
  RecordNode* end;     // the region's end record, or null
  STATUS status = NOERROR;
  bool called = false;

  // The last record of the part that begins after `from`: the record before the next part,
  // less the paragraph records that open that part.
  RecordNode* PartEnd(RecordNode* from) const {
    RecordNode* last = from;
    for (RecordNode* n = from->next; n && InRange(c, n) && !EndsPart(n->signature); n = n->next) last = n;
    while (last != from && !Shows(last) && (last->signature == SIG_CD_PARAGRAPH || last->signature == SIG_CD_PABREFERENCE ||
                                            last->signature == SIG_CD_PABDEFINITION || last->signature == SIG_CD_PABHIDE))
      last = last->previous;
    return last;
  }

  // The first record in (from, last] that shows something, or null.
  RecordNode* FirstShown(RecordNode* from, RecordNode* last) const {
    if (from == last) return nullptr;
    for (RecordNode* n = from->next; n; n = n->next) {
      if (Shows(n)) return n;
      if (n == last) break;
    }
    return nullptr;
  }

  // The last record of what `first` begins: a bracket to its end, a hotspot to its end record,
  // a text to the last run before the paragraph ends or something else shows; else itself.
  RecordNode* ItemEnd(RecordNode* first, RecordNode* last) const {
    if (first == last) return first;
    if (first->signature == SIG_CD_BEGIN) {
      int depth = 0;
      for (RecordNode* n = first; n; n = n->next) {
        if (n->signature == SIG_CD_BEGIN) ++depth;
        else if (n->signature == SIG_CD_END && --depth == 0) return n;
        if (n == last) return last;
      }
      return last;
    }
    if (IsHotspotBegin(first->signature)) {
      for (RecordNode* n = first->next; n; n = n->next) {
        if (n->signature == SIG_CD_V4HOTSPOTEND || n->signature == SIG_CD_HOTSPOTEND || n == last) return n;
      }
      return last;
    }
    if (IsText(first->signature)) {
      RecordNode* item = first;
      for (RecordNode* n = first->next; n; n = n->next) {
        if (n->signature == SIG_CD_PARAGRAPH || (Shows(n) && !IsText(n->signature))) break;
        if (IsText(n->signature)) item = n;
        if (n == last) break;
      }
      return item;
    }
    return first;
  }

  // Runs a content renderer on `content`, its records limited to [content, last]; whatever it
  // leaves open is closed with the element's division.
  template <typename F>
  void Render(RecordNode* content, RecordNode* last, F&& call) {
    RecordNode* keepLast = c->lastNode;
    c->lastNode = last;
    c->currentNode = content;
    status = call();
    called = true;
    c->lastNode = keepLast;
  }

  // The records after `from` up to `last` through the main loop, when any of them shows
  // something: what an edit put into a region beside its elements' own content (text, a
  // table, a link, a section) is not lost. The paragraph records before the first of them
  // stay out: the division they stand in is the paragraph.
  void Rest(RecordNode* from, RecordNode* last) {
    RecordNode* first = from ? FirstShown(from, last) : nullptr;
    if (!first) return;
    RecordNode* keepLast = c->lastNode;
    c->lastNode = last;
    c->currentNode = first;
    while (c->currentNode && InRange(c, c->currentNode) && !c->failStatus) {
      RecordNode* at = c->currentNode;
      if (const STATUS s = ProcessXMLStream(c, 0, level, 0)) status = s;
      called = true;
      if (c->currentNode == at) c->currentNode = at->next;
    }
    c->lastNode = keepLast;
  }

  // Opens a division; its mark for Close.
  struct Mark {
    WORD tags, lists;
  };
  Mark Open(const char* cls, const std::string& style, const std::string& attributes = "") {
    const Mark mark{OpenTagCount(c, 0), c->listDepth};
    OutWrite(c, std::string("<div class=\"") + cls + "\"" + attributes + " style=\"" + c->braceOpen + style +
                    c->braceClose + "\">");
    PushOpenTagValue(c, 0, "</div>", kLayoutDivision);
    return mark;
  }
  // Closes the division with everything its content left open inside it; the lists it opened
  // end there (list items after it open their own).
  void Close(Mark mark) {
    std::string closing;
    PopTo(c, mark.tags, &closing);
    OutWrite(c, closing);
    while (c->listDepth > mark.lists) PopListLevel(c);
  }

  // An element's part: its content item (`pick` tells which records one begins with) through
  // `draw`, when it is the first thing the part shows, and the rest of the part after it.
  template <typename Pick, typename Draw>
  void Part(const Element& e, Pick&& pick, Draw&& draw) {
    RecordNode* last = PartEnd(e.record);
    RecordNode* first = FirstShown(e.record, last);
    RecordNode* after = e.record;
    if (first && pick(first)) {
      RecordNode* itemEnd = ItemEnd(first, last);
      Render(first, itemEnd, [&] { return draw(first, itemEnd); });
      after = itemEnd;
      // A text renderer that stopped inside the stretch (it joins the runs of one font) leaves
      // the runs after to the rest.
      RecordNode* next = c->currentNode;
      if (IsText(first->signature) && next && next->number > first->number && next->number <= itemEnd->number)
        after = next->previous;
    }
    if (after != last) Rest(after, last);
  }

  void Field(const Element& e) {
    std::string style = FieldPosition(c, e);
    if (e.colourFlags & (0x4 | 0x8 | 0x1)) style += "background-color:transparent; ";
    std::string attributes;
    Alignment(c, e, &style, &attributes);
    const Mark mark = Open("RTLayoutFld", style, attributes);
    Part(
        e,
        [](RecordNode* n) {
          const WORD s = n->signature;
          return IsText(s) || s == SIG_CD_KEYWORD || s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD ||
                 s == SIG_CD_EXT2_FIELD || (s == SIG_CD_BEGIN && Begun(n) == SIG_CD_FIELD);
        },
        [&](RecordNode* content, RecordNode*) {
          const WORD s = content->signature;
          if (IsText(s)) return ProcessXMLText(c, SIG_CD_LAYOUT, true);
          if (s == SIG_CD_KEYWORD) return ProcessXMLChoiceControl(c);
          return ProcessXMLField(c, SIG_CD_LAYOUTFIELD);
        });
    Close(mark);
  }

  void Graphic(const Element& e) {
    std::string style = FieldPosition(c, e);
    if (e.colourFlags & (0x4 | 0x8)) style += "background-color:transparent; ";
    else if (e.colourFlags & 0x1) style += FormatText("background-color:rgb(%d,%d,%d); ", e.red, e.green, e.blue);
    const Mark mark = Open("RTLayoutImg", style);
    const WORD nextLevel = static_cast<WORD>(level + 1);
    Part(
        e,
        [](RecordNode* n) {
          const WORD s = n->signature;
          const WORD b = s == SIG_CD_BEGIN ? Begun(n) : 0;
          return IsText(s) || s == SIG_CD_GRAPHIC || s == SIG_CD_V4HOTSPOTBEGIN || b == SIG_CD_GRAPHIC ||
                 b == SIG_CD_V4HOTSPOTBEGIN;
        },
        [&](RecordNode* content, RecordNode* itemEnd) {
          const WORD s = content->signature;
          const WORD b = s == SIG_CD_BEGIN ? Begun(content) : 0;
          if (IsText(s)) return ProcessXMLText(c, SIG_CD_LAYOUT, true);
          if (s == SIG_CD_GRAPHIC || b == SIG_CD_GRAPHIC) {
            RecordNode* graphic = s == SIG_CD_GRAPHIC ? content : content->next;
            if (!graphic || graphic->signature != SIG_CD_GRAPHIC) return STATUS(NOERROR);
            // The graphic's own records (its image, alternative text, map) are read by its
            // renderer: they stay within what the walk lets it read.
            if (itemEnd == graphic) c->lastNode = PartEnd(graphic);
            c->currentNode = graphic;
            return ProcessXMLGraphic(c, SIG_CD_LAYOUTGRAPHIC, nextLevel);
          }
          return ProcessXMLHotspot(c, SIG_CD_LAYOUTGRAPHIC, nextLevel);
        });
    Close(mark);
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
    const Mark mark = Open("RTLayoutTxt", style, attributes);
    HTMLTextOptions o;
    o.lineEndsAsMarkup = true;
    if (e.record->length > 42) {
      // An element with a text of its own shows that text alone.
      AppendTranslatedText(c, reinterpret_cast<const char*>(e.record->bytes) + 42, e.record->length - 42, o);
      RecordNode* last = PartEnd(e.record);
      for (RecordNode* n = e.record->next; n && n != last->next; n = n->next)
        if (IsText(n->signature)) {
          c->currentNode = n;
          break;
        }
    } else {
      // Without a text of its own the element shows its text records, every run of them (a
      // text of several fonts is several runs).
      Part(
          e, [](RecordNode* n) { return IsText(n->signature); },
          [&](RecordNode* content, RecordNode* itemEnd) {
            for (RecordNode* n = content; n && n != itemEnd->next; n = n->next)
              if (IsText(n->signature) && n->length > 8)
                AppendTranslatedText(c, reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8, o);
            c->currentNode = itemEnd->next;
            return STATUS(NOERROR);
          });
    }
    Close(mark);
  }

  // A button element: the region does not show its button, only what an edit put beside it.
  void Button(const Element& e) {
    Part(
        e, [](RecordNode* n) { return IsHotspotBegin(n->signature) || n->signature == SIG_CD_BEGIN; },
        [](RecordNode*, RecordNode*) { return STATUS(NOERROR); });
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
  const Walk::Mark mark{OpenTagCount(c, 0), c->listDepth};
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
      // What stands in the region before its first element flows at its top.
      w.Rest(n, w.PartEnd(n));
    } else if ((IsElement(s) || s == SIG_CD_LAYOUTBUTTON) && !Hidden(c, n)) {
      const Element e = ReadElement(n);
      if (s == SIG_CD_LAYOUTFIELD) w.Field(e);
      else if (s == SIG_CD_LAYOUTGRAPHIC) w.Graphic(e);
      else if (s == SIG_CD_LAYOUTBUTTON) w.Button(e);
      else w.Text(e, regionLeft);
    }
  }
  // Every region division opened in the walk, whatever its content left open.
  w.Close(mark);
  c->currentNode = w.end ? w.end->next : nullptr;
  c->firstParagraph = 0;
  return w.called ? w.status : NOERROR;
}
