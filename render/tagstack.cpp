/*
 * Tracks which elements are open in the output by stacking their closing tags, so that they can be
 * closed in reverse order. Code that opens an element pushes its closing tag with an optional
 * number; the queries search from the top down, and CloseOpenTagsInto pops and writes. There are
 * two stacks, chosen by a selector of 0 or 1, and any other selector behaves like an empty stack.
 * Stack 0 is also tied to bookParagraph, a stack level that is reset as soon as the stack shrinks
 * below it.
 */
#include "render/tagstack.h"

#include <cstring>
#include <strings.h>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/context.h"
#include "render/output.h"
#include "render/paramap.h"

namespace {

OpenTagStack* StackOf(RenderContext* c, WORD selector) {
  return selector <= 1 ? &c->stacks[selector] : nullptr;
}
const OpenTagStack* StackOf(const RenderContext* c, WORD selector) {
  return selector <= 1 ? &c->stacks[selector] : nullptr;
}

// Compares as many characters as an entry can store, so a tag that was cut when pushed still
// matches its full text. Case matters here, unlike in Any.
bool Same(const OpenTagEntry& e, const char* tag) {
  return std::strncmp(e.tag, tag, kOpenTagText - 1) == 0;
}

// The entry a closing stops at: `tag`, with `value` when that is not 0.
bool Matches(const OpenTagEntry& e, const char* tag, WORD value) {
  return Same(e, tag) && (!value || e.value == value);
}

bool Any(const char* tag, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (strcasecmp(tag, t) == 0) return true;
  return false;
}

bool AnyOpen(const RenderContext* c, WORD selector, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (IsTagOpen(c, selector, t, false)) return true;
  return false;
}

}  // namespace

// Answers false without pushing for an unknown selector, a null tag or a full stack, so the
// caller's element is then not tracked.
bool PushOpenTagValue(RenderContext* c, WORD selector, const char* tag, WORD value) {
  OpenTagStack* s = StackOf(c, selector);
  if (!s || !tag) return false;
  if (s->count >= kOpenTagCapacity) {
    // Sets the failure status unless one is already there, so the first error is the one reported.
    if (!c->failStatus) c->failStatus = ERR_NOT_FIT;
    return false;
  }
  OpenTagEntry& e = s->entries[s->count++];
  std::strncpy(e.tag, tag, kOpenTagText - 1);
  // strncpy leaves no terminator when the tag fills the buffer.
  e.tag[kOpenTagText - 1] = 0;
  e.value = value;
  return true;
}

bool PushOpenTag(RenderContext* c, WORD selector, const char* tag) {
  return PushOpenTagValue(c, selector, tag, 0);
}

WORD OpenTagCount(const RenderContext* c, WORD selector) {
  const OpenTagStack* s = StackOf(c, selector);
  return s ? s->count : 0;
}

// Gives an empty text rather than null for an empty stack, so callers can compare it directly.
// Otherwise the pointer leads into the stack entry, which a later push may overwrite.
const char* TopOpenTag(const RenderContext* c, WORD selector) {
  const OpenTagStack* s = StackOf(c, selector);
  return s && s->count ? s->entries[s->count - 1].tag : "";
}

void CloseAllOpenTags(RenderContext* c) {
  while (c->stacks[0].count) CloseOpenTags(c, 0, nullptr, CloseOptions());
}

// Forgets the open tags without writing them. bookParagraph goes too, as the level it refers to no
// longer exists.
void DiscardOpenTags(RenderContext* c, WORD selector) {
  if (OpenTagStack* s = StackOf(c, selector)) s->count = 0;
  if (selector == 0) c->bookParagraph = 0;
}

bool IsTagOpen(const RenderContext* c, WORD selector, const char* tag, bool topOnly) {
  const OpenTagStack* s = StackOf(c, selector);
  if (!s || !tag || s->count == 0) return false;
  if (topOnly) return Same(s->entries[s->count - 1], tag);
  for (int i = s->count - 1; i >= 0; --i)
    if (Same(s->entries[i], tag)) return true;
  return false;
}

// Skips matching entries whose value is 0 and looks further down, whereas NearestOpenTagValue
// stops at the first match. With </span> 7 below </span> 0 this answers 7 and the other 0. With
// topOnly just the top entry counts.
WORD GetOpenTagValue(const RenderContext* c, WORD selector, const char* tag, bool topOnly) {
  const OpenTagStack* s = StackOf(c, selector);
  if (!s || !tag || s->count == 0) return 0;
  if (topOnly) {
    const OpenTagEntry& e = s->entries[s->count - 1];
    return Same(e, tag) ? e.value : 0;
  }
  for (int i = s->count - 1; i >= 0; --i)
    if (Same(s->entries[i], tag) && s->entries[i].value) return s->entries[i].value;
  return 0;
}

WORD NearestOpenTagValue(const RenderContext* c, WORD selector, const char* tag) {
  const OpenTagStack* s = StackOf(c, selector);
  if (!s || !tag) return 0;
  for (int i = s->count - 1; i >= 0; --i)
    if (Same(s->entries[i], tag)) return s->entries[i].value;
  return 0;
}

// The tag is tested before the stops, so a tag that is also a stop still counts as open. With
// </li> below </td>, asking for </li> with stop </td> gives false.
bool IsTagOpenAboveAny(const RenderContext* c, WORD selector, const char* tag, const char* stop1,
                       const char* stop2, const char* stop3) {
  const OpenTagStack* s = StackOf(c, selector);
  if (!s || !tag) return false;
  for (int i = s->count - 1; i >= 0; --i) {
    const OpenTagEntry& e = s->entries[i];
    if (Same(e, tag)) return true;
    if ((stop1 && Same(e, stop1)) || (stop2 && Same(e, stop2)) || (stop3 && Same(e, stop3)))
      return false;
  }
  return false;
}

bool IsTagOpenInScope(const RenderContext* c, WORD selector, const char* tag, const char* stop1,
                      const char* stop2) {
  return IsTagOpenAboveAny(c, selector, tag, stop1, stop2, nullptr);
}

// Pops entries from the top down to and including the wanted tag, which keeps the elements
// properly nested; a null tag pops exactly one. Answers 1 when anything was popped, not how many.
// The checks before the loop return 0 with the stack untouched.
int CloseOpenTagsInto(RenderContext* c, WORD selector, const char* tag, CloseOptions o,
                      std::string* dest) {
  OpenTagStack* s = StackOf(c, selector);
  if (!s || s->count == 0) return 0;
  // Without this option, a tag that is not on the stack makes the loop below empty the whole
  // stack.
  if (o.onlyIfOpen && tag) {
    int i = s->count - 1;
    while (i >= 0 && !Matches(s->entries[i], tag, o.value)) --i;
    if (i < 0) return 0;
  }
  // Refuses to close cells, rows or blocks unless a table element that could enclose them is open
  // somewhere on the stack.
  if (o.insideTableOnly && tag) {
    if (Any(tag, {"</td>", "</th>"}) && !AnyOpen(c, selector, {"</tr>", "</table>"})) return 0;
    if (Any(tag, {"</tr>"}) && !AnyOpen(c, selector, {"</table>"})) return 0;
    if (Any(tag, {"</li>", "</div>", "</p>"}) &&
        !AnyOpen(c, selector, {"</td>", "</th>", "</tr>", "</table>"}))
      return 0;
  }
  // Keeps the end of a block from closing the cell it surrounds. With </div>, </td>, </b> from
  // bottom to top, closing </div> meets </td> first and nothing is popped.
  if (o.notAcrossTable && tag && Any(tag, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) {
    for (int i = s->count - 1; i >= 0; --i) {
      if (Matches(s->entries[i], tag, o.value)) break;
      if (Any(s->entries[i].tag, {"</td>", "</th>", "</tr>", "</table>"})) return 0;
    }
  }
  int popped = 0;
  while (s->count > 0) {
    // Leaves the wanted tag itself open and closes just what lies above it.
    if (o.stopBefore && tag && Matches(s->entries[s->count - 1], tag, o.value)) break;
    OpenTagEntry e = s->entries[--s->count];
    // A bookParagraph of 3 is reset when the stack drops to 2 entries.
    if (selector == 0 && c->bookParagraph > s->count) c->bookParagraph = 0;  // closed, by whoever
    if (o.write) {
      if (dest) {
        *dest += e.tag;
      } else {
        OutWrite(c, e.tag, std::strlen(e.tag));
        // Line breaks follow block-level closings, and just in the output; text collected in dest
        // gets none.
        if ((HasFlag(c, rflag::kAddNewlinesCRLF) || HasFlag(c, rflag::kAddNewlinesNL)) &&
            Any(e.tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"}))
          OutWrite(c, "\r\n", 2);
      }
    }
    popped = 1;
    if (!tag || Matches(e, tag, o.value)) break;
  }
  return popped;
}

int CloseOpenTags(RenderContext* c, WORD selector, const char* tag, CloseOptions o) {
  return CloseOpenTagsInto(c, selector, tag, o, nullptr);
}

// Leaves mark + 1 entries: with mark 2 and 5 open tags, two are popped. Without dest they are
// dropped unwritten.
void CloseOpenTagsToMark(RenderContext* c, WORD selector, WORD mark, std::string* dest) {
  OpenTagStack* s = StackOf(c, selector);
  if (!s) return;
  while (s->count > mark + 1) {
    const OpenTagEntry& e = s->entries[--s->count];
    if (selector == 0 && c->bookParagraph > s->count) c->bookParagraph = 0;
    if (dest) *dest += e.tag;
  }
}

// Looks for the first paragraph definition after the cell, or the first reference, which is
// resolved back to the nearest earlier definition with its id. Finding none counts as plain.
bool IsPlainCellStart(RenderContext* c, const RecordNode* cell) {
  if (!cell || (cell->signature != SIG_CD_TABLECELL && cell->signature != SIG_CD_NESTEDTABLECELL))
    return false;
  const RecordNode* def = nullptr;
  for (const RecordNode* n = cell->next; n; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      def = n;
      break;
    }
    if (n->signature == SIG_CD_PABREFERENCE && n->length >= 4) {
      const WORD id = MapParagraphID(c, ReadWordLE(n->bytes, 2));
      for (const RecordNode* b = n->previous; b; b = b->previous)
        if (b->signature == SIG_CD_PABDEFINITION && b->length >= 6 && ReadWordLE(b->bytes, 4) == id) {
          def = b;
          break;
        }
      break;
    }
  }
  if (!def) return true;
  const PabView d(def);
  if (d.Justification() != 0) return false;
  if (d.Flags() & 0x1400) return false;
  const WORD f2 = d.Flags2();
  // This is the bit on which the style sheet writes no right margin; without it the paragraph is
  // not plain.
  if (!(f2 & 0x0400)) return false;
  // An absolute offset below 21 units, about 0.015 inch, passes as no indent, and so does a
  // percentage of 0. Bit 0x0100 makes either acceptable whatever its size.
  if ((f2 & 0x0004) && (d.Word(70) < 21 || (f2 & 0x0100))) return true;
  if ((f2 & 0x0008) && (d.Word(72) == 0 || (f2 & 0x0100))) return true;
  return false;
}

namespace {

// Paragraphs, headings and pre are listed with the inline tags because HTML does not allow blocks
// inside them either. The comparison is exact, including case.
bool IsInlineClosing(const char* tag) {
  static const char* kInline[] = {"</span>",  "</b>",  "</strong>", "</i>",  "</em>",
                                  "</u>",     "</s>",  "</strike>", "</sup>", "</sub>",
                                  "</font>",  "</a>",  "</abbr>",   "</button>", "</label>",
                                  "</p>",     "</h1>", "</h2>",     "</h3>", "</h4>",
                                  "</h5>",    "</h6>", "</pre>",    "</address>"};
  for (const char* t : kInline)
    if (std::strcmp(tag, t) == 0) return true;
  return false;
}

}  // namespace

bool InInlineContext(const RenderContext* c) {
  const OpenTagStack& s = c->stacks[0];
  return s.count && IsInlineClosing(s.entries[s.count - 1].tag);
}

// Closes inline elements one at a time until the top is a tag that may hold a block, or the stack
// is empty.
void BeginBlock(RenderContext* c) {
  OpenTagStack& s = c->stacks[0];
  while (s.count && IsInlineClosing(s.entries[s.count - 1].tag)) {
    CloseOptions o;
    CloseOpenTags(c, 0, nullptr, o);
  }
}

void EnsureFlowContent(RenderContext* c) {
  const char* top = TopOpenTag(c, 0);
  // HTML allows list items as the content of ul and ol, so other content directly in a list needs
  // an item around it. It has no marker, and pushing its closing tag lets the usual closing end
  // it.
  if (std::strcmp(top, "</ul>") == 0 || std::strcmp(top, "</ol>") == 0) {
    OutWrite(c, "<li style=\"list-style-type: none;\">");
    PushOpenTag(c, 0, "</li>");
  }
}
