// Three elements that become rich-text structures of their own: a horizontal rule (sizes, no
// shade, a colour or a two-colour gradient), a collapsible section as our renderer writes it
// (its title, border style and colour), and the body's page colour ($PaperColor and
// $PaperColorEx, written with the note's other items when the import succeeds).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/elements.h"
#include "html/nodes.h"
#include "html/tags.h"
#include "import/context.h"
#include "import/paraformat.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/tables.h"
#include "import/walker.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/numbers.h"
#include "tolva/session.h"

using html::html_node;

namespace {

// RuleBefore fills these bytes with the signature at 0, the length at 2, flags at 4, width at 8,
// height at 10, the colour index at 12 and a second colour's index at 14.
constexpr WORD kRuleSize = 16;
constexpr DWORD kRuleStartFlags = 5;
constexpr DWORD kRuleGradient = 0x2;
constexpr DWORD kRulePercent = 0x4;
constexpr DWORD kRuleNoShade = 0x8;
constexpr const char* kDefaultSectionColour = "#008080";
constexpr WORD kSectionEnd = 174;

StyleValue Css(ImportContext* im, const html_node* node, const char* name) {
  return GetStyleValue(node, name, im->stylesheet, im->extra_stylesheet);
}

// Stores the low byte first and writes three bytes only. The fourth byte of the slot stays as it
// was, so callers pass a zeroed buffer.
void ColourBytes(BYTE* at, DWORD value) {
  at[0] = static_cast<BYTE>(value & 0xFF);
  at[1] = static_cast<BYTE>((value >> 8) & 0xFF);
  at[2] = static_cast<BYTE>((value >> 16) & 0xFF);
}

// The first colour of a linear gradient in a section's table cell, else its background colour.
std::string SectionCellColour(ImportContext* im, html_node* cell) {
  StyleValue background = Css(im, cell, "background");
  if (background && ContainsNoCase(background.view(), "linear-gradient(")) {
    const std::string v = background.str();
    // Taking what follows the first comma steps over a direction argument: "linear-gradient(to
    // right, #112233 0%, #ffffff)" leaves the text from "#112233" on, which is then cut at its
    // first blank.
    const size_t comma = v.find(',');
    if (comma != std::string::npos) {
      size_t p = v.find_first_not_of(" \t", comma + 1);
      if (p != std::string::npos) {
        std::string c = v.substr(p, 29);
        if (c[0] == '#') c = c.substr(0, c.find_first_of("; \t,)"));
        else if (strncasecmp(c.c_str(), "rgba", 4) != 0 && c.find(')') != std::string::npos) c.resize(c.find(')') + 1);
        if (!c.empty()) return c;
      }
    }
  }
  StyleValue colour = Css(im, cell, "background-color");
  return colour ? colour.str() : std::string();
}

// The border colour of a section div: its drawing table's cell, its border-color, the colour
// of a rule in it.
std::string SectionBorderColour(ImportContext* im, html_node* div) {
  const char* cls = ClassOf(div);
  if (strncasecmp(cls, "RTSection", 9) == 0)
    if (html_node* table = FindElementByTag(div, html::LookupTag("table"), 2, true))
      if (html_node* cell = FindElementByTag(table, html::LookupTag("td"), 3, true)) {
        std::string c = SectionCellColour(im, cell);
        if (!c.empty()) return c;
      }
  // A value that is found but empty does not end the search, which goes on to the rule's color
  // attribute. An empty final result makes SectionBefore use the heading's colour or the default.
  if (StyleValue v = GetSectionStyleValue(div, "border-color"); v && !v.empty()) return v.str();
  if (html_node* hr = FindElementByTag(div, html::LookupTag("hr"), 2, false))
    if (const char* c = GetAttributeValue(hr, "color"); c && *c) return c;
  return {};
}

}  // namespace

bool IsSectionTable(ImportContext* im, html_node* table) {
  return IsElementNamed(table, "table") && ReadSectionHeading(im, table, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Only the innermost open section counts, and the div must be its child or grandchild.
bool IsOpenSectionTitleBar(const ImportContext* im, const html_node* div) {
  if (!std::strstr(ClassOf(div), "sctnh-") || im->open_sections.empty()) return false;
  const html_node* section = im->open_sections.back().first;
  return div->parent == section || (div->parent && div->parent->parent == section);
}

WalkFlow RuleBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (std::strncmp(ClassOf(node), "RTSection", 9) == 0) return WalkFlow::kWalkChildren;
  EmitEmptyText(im);
  std::string colour, second;
  bool gradient = false;
  StyleValue background = Css(im, node, "background");
  if (background && ContainsNoCase(background.view(), "linear-gradient(")) {
    const GradientColours g = ParseGradient(background.str(), "#000000");
    colour = g.first;
    second = g.second;
    // A gradient without a first colour leaves colour empty; background-color is not consulted
    // then, and the rule goes out without a colour record.
    gradient = !colour.empty();
  } else if (StyleValue c = Css(im, node, "background-color")) {
    colour = c.str();
  }
  BYTE rule[kRuleSize] = {};
  WriteWordLE(rule, 0, SIG_CD_HORIZONTALRULE);
  WriteWordLE(rule, 2, kRuleSize);
  DWORD flags = kRuleStartFlags;
  WORD width = 100, height = 25;
  if (StyleValue h = Css(im, node, "height")) {
    const long px = std::strtol(h.c_str(), nullptr, 10);
    if (px > 0) height = ClampedInteger<WORD>(px * static_cast<double>(im->pixel_factor), 0, 65535);
  }
  if (StyleValue w = Css(im, node, "width")) {
    const long n = std::strtol(w.c_str(), nullptr, 10);
    if (n > 0) {
      // "50%" gives 50 with the percent bit kept, and "150%" is held to 100. "200px" gives 200
      // times pixel_factor, limited to what a word holds, and must clear the bit that
      // kRuleStartFlags set.
      if (std::strchr(w.c_str(), '%')) {
        width = static_cast<WORD>(std::min(n, 100L));
      } else {
        width = ClampedInteger<WORD>(n * static_cast<double>(im->pixel_factor), 0, 65535);
        flags &= ~kRulePercent;
      }
    }
  }
  const char* noshade = GetAttributeValue(node, "noshade");
  if (noshade && strcasecmp(noshade, "noshade") == 0) flags |= kRuleNoShade;
  else flags &= ~kRuleNoShade;
  WriteWordLE(rule, 8, width);
  WriteWordLE(rule, 10, height);
  WriteWordLE(rule, 14, 0xFFFF);
  WORD index = 0, colourFlags = 0;
  DWORD value = 0;
  // Without a colour that parses, the rule is emitted alone, with no bracket and no colour record.
  // The flags are written just before each emit because their bits can change until then.
  if (colour.empty() || ParseColor(colour.c_str(), &index, &value, &colourFlags) != 0) {
    WriteDwordLE(rule, 4, flags);
    ImportEmit(im, rule, SIG_CD_HORIZONTALRULE, kRuleSize);
    EmitEmptyText(im);
    return WalkFlow::kWalkChildren;
  }
  WriteWordLE(rule, 12, index);
  // The length is a single byte here. The first colour takes bytes 2 to 7 (flags, then value) and
  // the second takes bytes 8 to 13, which stay zero without a gradient.
  BYTE record[14] = {static_cast<BYTE>(SIG_CD_COLOR), 14};
  WriteWordLE(record, 2, colourFlags);
  ColourBytes(record + 4, value);
  if (gradient) {
    WriteWordLE(record, 2, static_cast<WORD>(colourFlags | 0x10));
    flags |= kRuleGradient;
    WORD index2 = 0, flags2 = 1;
    DWORD value2 = 0;
    // An unreadable second colour becomes white. All three outputs are set again, so nothing a
    // failed parse left in them reaches the records.
    if (ParseColor(second.c_str(), &index2, &value2, &flags2) != 0) {
      index2 = 1;
      flags2 = 1;
      value2 = 0xFFFFFF;
    }
    WriteWordLE(rule, 14, index2);
    WriteWordLE(record, 8, flags2);
    ColourBytes(record + 10, value2);
  }
  WriteDwordLE(rule, 4, flags);
  AppendBeginRecord(SIG_CD_HORIZONTALRULE, 1, im);
  ImportEmit(im, rule, SIG_CD_HORIZONTALRULE, kRuleSize);
  ImportEmit(im, record, SIG_CD_COLOR, 14);
  AppendEndRecord(SIG_CD_HORIZONTALRULE, 1, im);
  EmitEmptyText(im);
  return WalkFlow::kWalkChildren;
}

// Turns a node with a section heading into a section and hands the others to BlockBefore. The
// title and a property string are lent to the section writer through shared state, and the entry
// left in open_sections is what SectionAfter closes.
WalkFlow SectionBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD level) {
  std::string first, title, third;
  DWORD flagWord = 0x0A000001;  // the title font: face 1, plain, colour 0, 10 points
  DWORD headingColour = 0;
  html_node* imageHeading = nullptr;
  html_node* imageTitle = nullptr;
  // The heading div of the section just opened is its title bar, no section of its own.
  if (IsOpenSectionTitleBar(im, node) ||
      !ReadSectionHeading(im, node, &first, &title, &third, &flagWord, &headingColour, &imageHeading, &imageTitle))
    return BlockBefore(pass, im, node, level);
  // The image and its title are the section's title bar, not its content.
  if (imageHeading) {
    if (imageTitle && imageTitle->parent == node) html::DiscardNode(imageTitle);
    html::DiscardNode(imageHeading);
  }
  std::string style;
  std::string sectionTitle;
  if (!third.empty()) {
    // With first "A", third "B" and title "T" the result is "A---B---T"; without a third part it
    // is "A---T", or just "T" when first is empty too.
    sectionTitle = first + "---" + third + "---" + title;
    style = "BorderStyle='PostReply' ";
  } else {
    sectionTitle = first.empty() ? title : first + "---" + title;
    style = "BorderStyle='None' ";
  }
  const char* cls = ClassOf(node);
  // Replaces the border style chosen above: the class "RTSection3" gives the value "#3".
  if (strncasecmp(cls, "RTSection", 9) == 0) style = std::string("BorderStyle=") + QuotedValue(std::string("#") + (cls + 9)) + " ";
  std::string colour = SectionBorderColour(im, node);
  if (!colour.empty()) {
    style += "BorderColor=" + QuotedValue(colour) + " ";
  } else if (headingColour) {
    // Red is in the low byte, as in ColourBytes, so 0x332211 prints as #112233. A heading colour
    // of 0 counts as none and leads to the default.
    char text[32];
    std::snprintf(text, sizeof text, "BorderColor='#%02x%02x%02x' ", unsigned(headingColour & 0xFF),
                  unsigned((headingColour >> 8) & 0xFF), unsigned((headingColour >> 16) & 0xFF));
    style += text;
  } else {
    style += std::string("BorderColor='") + kDefaultSectionColour + "' ";
  }
  // The section's records through the engine's section writer, at the insertion point.
  im->open_sections.push_back({node, CurrentPabId(im)});
  LSXLsiSession* s = im->session;
  // Both pointers are about to refer to strings local to this function. They must be put back
  // before it returns, whether or not the call succeeds, or they would dangle.
  char* savedProperties = s->globals->currentProperties;
  const char* savedTitle = pass->actionText1;
  s->globals->currentProperties = style.data();
  pass->actionText1 = sectionTitle.c_str();
  BYTE font[4];
  for (int i = 0; i < 4; ++i) font[i] = static_cast<BYTE>(flagWord >> (8 * i));
  im->status = ParseSectionProperties(pass, font, headingColour);
  s->globals->currentProperties = savedProperties;
  pass->actionText1 = savedTitle;
  if (im->status && !im->fatal) im->fatal = im->status;
  im->text_run_length = 0;
  return WalkFlow::kWalkChildren;
}

// Ordinary divs come here too, since SectionBefore passes them on without adding an entry.
// Comparing the node with the top of open_sections tells the two apart, and closes nested sections
// innermost first.
void SectionAfter(ProcessingContext* pass, ImportContext* im, html_node* node, WORD level) {
  if (im->open_sections.empty() || im->open_sections.back().first != node) {
    DivAfter(pass, im, node, level);
    return;
  }
  const WORD before = im->open_sections.back().second;
  im->open_sections.pop_back();
  const STATUS st = CloseHotspot(pass, kSectionEnd, 1);
  if (st && !im->fatal) im->fatal = st;
  // What follows the section is in the paragraph format in force before it.
  SetPabId(im, before ? before : 1);
  const html_node* next = node->next;
  // Only text or an inline element right after the section gets a paragraph break here. A block
  // element or a table does not, nor does a section that is the last sibling.
  if (next && !IsBlockElement(next) && !IsElementNamed(next, "table")) {
    EmitParagraphBreak(im);
    EmitEmptyText(im);
    im->text_run_length = 0;
  }
}

// Queues the page colour in note_edits and does not write to the note itself. A colour that is
// missing, empty, transparent or unparseable queues nothing.
WalkFlow PageBodyBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  im->in_head = false;
  const char* bgcolor = GetAttributeValue(node, "bgcolor");
  if (!bgcolor || !*bgcolor || strcasecmp(bgcolor, "transparent") == 0) return WalkFlow::kWalkChildren;
  WORD index = 0, flags = 0;
  DWORD value = 0;
  if (ParseColor(bgcolor, &index, &value, &flags) != 0) return WalkFlow::kWalkChildren;
  // SuppressBlackBackground=: a black page keeps the note's own paper colour.
  if (im->suppress_black_background && value == 0) return WalkFlow::kWalkChildren;
  // The colour record in its stored form, after the composite type word.
  NoteEdit ex;
  ex.kind = NoteEdit::kAppendRaw;
  ex.name = "$PaperColorEx";
  ex.type = 1;
  ex.flags = 4;
  // The eight bytes are the signature, the length, the flags word, three colour bytes and a zero.
  // Flags of 0 are stored as 1.
  ex.raw.assign(8, 0);
  ex.raw[0] = static_cast<BYTE>(SIG_CD_COLOR);
  ex.raw[1] = 8;
  WriteWordLE(ex.raw.data(), 2, flags ? flags : 1);
  ColourBytes(ex.raw.data() + 4, value);
  im->page_color_size = 8;
  im->page_color_length = 8;
  NoteEdit drop;
  drop.kind = NoteEdit::kDelete;
  drop.name = "$PaperColorEx";
  // The delete is queued ahead of the append so that an existing item is replaced. In the other
  // order the delete would come after the new value.
  im->note_edits.push_back(std::move(drop));
  im->note_edits.push_back(std::move(ex));
  im->paper_color = index;
  NoteEdit number;
  number.kind = NoteEdit::kSetNumber;
  number.name = "$PaperColor";
  number.number = index;
  im->note_edits.push_back(std::move(number));
  return WalkFlow::kWalkChildren;
}
