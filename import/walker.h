// The body walker: the recursive visit of the parse tree's body that hands every element to
// its converter, and the dispatch table those converters sit in.
//
// The visit, for a node and each following sibling: comments and processing instructions are
// passed over; a text node is written (text styling) unless it lies in the head, is style
// sheet text (read into the rules) or was written by a link already; an element the cleaner
// knows gets its row's before-children action, then its children are walked one level deeper
// (unless the action set `skip_children`), then its row's after-children action. An action
// may consume the node (no children, no after action) or end the whole level.
//
// Rows the import does not fill yet keep null actions: their elements are walked like any
// unnamed element (children only). import/README.md names the rows and who fills them.
#pragma once

#include <string>

#include "html/types.h"
#include "item/paragraph.h"
#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;

enum class WalkFlow {
  kWalkChildren,  // walk the children (unless skip_children), then the after action
  kSkipNode,      // go straight on to the next sibling
  kEndLevel,      // the remaining siblings of this level are not visited
};

using WalkAction = WalkFlow (*)(ProcessingContext* pass, ImportContext* import,
                                html::html_node* node, WORD level);
using WalkAfterAction = void (*)(ProcessingContext* pass, ImportContext* import,
                                 html::html_node* node, WORD level);

struct WalkerEntry {
  const char* name;               // element name (the cleaner's dictionary decides identity)
  const html::tag_def* tag;       // its dictionary entry, filled when the table is first used
  WalkAction before;
  WalkAfterAction after;
};

// Walks `node` and its following siblings with their descendants.
void ConvertHtmlBody(ProcessingContext* pass, ImportContext* import, html::html_node* node, WORD level);
// The row of an element, or null (elements without a row get no action).
const WalkerEntry* FindWalkerEntry(const html::html_node* node);

// --- What the element actions share (import/blocks.cpp) -------------------------------------

// A block element: one whose dictionary entry carries the paragraph bit (p, h1-h6, ul, ol, pre,
// blockquote, div, align, center).
bool IsBlockElement(const html::html_node* node);
bool IsHeadingName(const html::html_node* node);
// The paragraph record (129), the reference in force (131), both.
STATUS EmitParagraphRecord(ImportContext* import);
STATUS EmitPabReference(ImportContext* import);
STATUS EmitParagraphBreak(ImportContext* import);
// An empty text record in the current text font; a line break (one character 0).
STATUS EmitEmptyText(ImportContext* import);
STATUS EmitLineBreak(ImportContext* import);
// The id of the paragraph reference in force, and setting it.
WORD CurrentPabId(const ImportContext* import);
void SetPabId(ImportContext* import, WORD id);
// The next free paragraph-definition id (above the item's own).
WORD NextPabId(ImportContext* import);
// The definition in force, copied, with `id` and the flags bits 1 to 10 cleared.
_CDPABDEFEXT CopyCurrentDefinition(ImportContext* import, WORD id);
// Reads a paragraph string into the change request (the result is not kept).
void ParseChangeRequest(ImportContext* import, const std::string& text);
void ResetChangeRequest(ImportContext* import);
void ApplyChangeRequest(ImportContext* import, _CDPABDEFEXT* definition);
// Writes the definition with its own length.
STATUS EmitDefinition(ImportContext* import, const _CDPABDEFEXT& definition);
// The id of an equal definition written before the insertion point, or 0.
WORD FindEqualDefinition(ImportContext* import, const _CDPABDEFEXT& definition);
// The definition in force from here: an equal one written before, else this one written; then
// the reference to it.
void UseDefinition(ImportContext* import, const _CDPABDEFEXT& definition);
// Inside a table: the two offsets above 1,439 twips lose 1,440.
void CorrectTableOffsets(ImportContext* import, _CDPABDEFEXT* definition);
// A 58-byte border record from a border string (nothing for an empty one).
STATUS EmitBorderRecord(ImportContext* import, const std::string& border);
// The first child of a td or th inside a table: the cell's own paragraph definition before the
// insertion point is dropped (the block writes its own).
void DropCellDefinition(ImportContext* import, const html::html_node* node);
// Whether the paragraph the walk writes into shows something already (text, a picture, a
// rule, a control, a table that ended in it), the item's own paragraph at the insertion point
// included.
bool WalkParagraphShows(const ImportContext* import);
// Whether a block is the page's first and the paragraph in force shows nothing yet (the item's
// own paragraph at the insertion point included): the block takes that paragraph over instead
// of starting one.
bool OpensPageParagraph(const ImportContext* import, const html::html_node* node);
// The paragraph start of a block element (steps 1 to 14).
void StartBlockParagraph(ImportContext* import, html::html_node* node);

// --- Actions (the dispatch table's rows) -----------------------------------------------------

WalkFlow BrBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow BlockBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void ParagraphAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void PreAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void DivAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void CenterAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow OptionBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void SelectAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void BlockquoteAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow CellBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow FontBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void FontAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow HeadingBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void HeadingAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow KbdBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow SpanBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void SpanAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow PopupBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void PopupAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow DlBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void DlAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow DefinitionBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow ListBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void ListAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow ListItemBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow RuleBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
