// The open-element stacks of a rendering. Every writer pushes the closing tag of what it opens,
// and every closing goes through the stack, so closing down to "</td>" writes, in order, every
// closing tag opened after the cell and still open, then the cell's own. An entry may carry a
// 16-bit value (a section depth, a list counter).
//
// Selector 0 is the document's stack; selector 1 is a second stack the renderer never pushes.
// Tags are compared exactly (case counts) when a given tag is looked for, and without regard
// to case in the table-scope rules of closing. A closing tag is kept to its first 19
// characters. A stack holds kOpenTagCapacity entries; a push beyond that is refused and fails
// the rendering (1033), so no element is ever written without its closing tag.
#pragma once

#include <string>

#include "platform/types.h"

struct RenderContext;
struct RecordNode;

struct CloseOptions {
  bool write = true;            // write each popped closing tag
  bool onlyIfOpen = false;      // do nothing when the tag is not on the stack
  bool stopBefore = false;      // leave the tag itself on the stack
  bool insideTableOnly = false; // cells, rows, items, divs and paragraphs only inside tables
  bool notAcrossTable = false;  // list, div and paragraph elements not from inside a cell
  WORD value = 0;               // when not 0, only an entry of `tag` pushed with this value
};

bool PushOpenTagValue(RenderContext* context, WORD selector, const char* tag, WORD value);
bool PushOpenTag(RenderContext* context, WORD selector, const char* tag);
// Pops entries down to `tag` (one entry when tag is null); the closing tags go to `dest` when
// given, else to the output. Answers 1 when anything was popped.
int CloseOpenTagsInto(RenderContext* context, WORD selector, const char* tag, CloseOptions options,
                      std::string* dest);
int CloseOpenTags(RenderContext* context, WORD selector, const char* tag, CloseOptions options);
// Pops every entry above entry number `mark` (counted from the bottom, 0-based), appending the
// closing tags to dest. A mark that is no longer on the stack pops nothing.
void CloseOpenTagsToMark(RenderContext* context, WORD selector, WORD mark, std::string* dest);
// The number of entries of a stack (a mark for CloseOpenTagsToMark).
WORD OpenTagCount(const RenderContext* context, WORD selector);
bool IsTagOpen(const RenderContext* context, WORD selector, const char* tag, bool topOnly);
WORD GetOpenTagValue(const RenderContext* context, WORD selector, const char* tag, bool topOnly);
// The value of the nearest entry of `tag` (0 when it has none or `tag` is not open).
WORD NearestOpenTagValue(const RenderContext* context, WORD selector, const char* tag);
// Walking down from the top: true when `tag` comes before any of the stop tags (each may be
// null).
bool IsTagOpenAboveAny(const RenderContext* context, WORD selector, const char* tag,
                       const char* stop1, const char* stop2, const char* stop3);
bool IsTagOpenInScope(const RenderContext* context, WORD selector, const char* tag,
                      const char* stop1, const char* stop2);
// Closes every element still open on stack 0, writing the closing tags.
void CloseAllOpenTags(RenderContext* context);
// The closing tag on top of the stack ("" when empty).
const char* TopOpenTag(const RenderContext* context, WORD selector);
// Empties a stack without writing anything.
void DiscardOpenTags(RenderContext* context, WORD selector);

// Closes down to `tag` when it is open, writing the closing tags (the common form).
inline int CloseDownTo(RenderContext* context, const char* tag, bool notAcrossCell = false) {
  CloseOptions o;
  o.onlyIfOpen = true;
  o.notAcrossTable = notAcrossCell;
  return CloseOpenTags(context, 0, tag, o);
}

// True when the first paragraph of the cell at `cell` needs no paragraph element of its own:
// its definition is left-justified, not a list, and indented by no more than the default.
bool IsPlainCellStart(RenderContext* context, const RecordNode* cell);

// Structure guards that keep the output within the document type:
//   BeginBlock closes the inline elements and the paragraph ("</p>") open on top of stack 0,
//     so that a block element written next lands in a block container;
//   EnsureFlowContent opens a list item (without a marker) when the top of stack 0 is a list
//     whose item was closed, so that text and breaks never stand directly inside ul or ol.
void BeginBlock(RenderContext* context);
void EnsureFlowContent(RenderContext* context);
// True when the top of stack 0 is an inline element or a paragraph (text may be written, a
// block element may not).
bool InInlineContext(const RenderContext* context);
