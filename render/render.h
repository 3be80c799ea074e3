// The render main loop and the pieces of it that other files of this folder supply.
//
// ProcessXMLStream walks a range of record nodes inside one RenderContext, from the current
// node through the last node (by record number), and writes HTML, XHTML or plain text into the
// output buffer. The engine calls it once per rendered chunk at nesting level 0 (mode 0, or 1
// when a table stays open into the next chunk, then mode 2 to finish); element handlers call
// it one level deeper for an element's content.
//
// Modes: 0 renders the range and finishes the document; 1 renders and leaves the output
// unfinished; 2 only finishes (closes a table left open, writes the pending closing text and
// runs the output pipeline with its final piece).
//
// Answers 0, the status of a write that found no room (263) or of a handler that failed (the
// loop stops there and the status reaches the chunk), or in mode 2 the final flush's status.
#pragma once

#include <cstdio>
#include <string>

#include "platform/types.h"

class LSXLsiSession;
struct RenderContext;
struct RecordNode;

STATUS ProcessXMLStream(RenderContext* context, WORD nestedSignature, WORD level, int mode);

// The attachments layer's encoder as the renderer uses it for ImageAttachmentsAtBottom=: the
// named attachment of a note written base64-encoded (lines of 76 characters ended by LF) to an
// open file. Installed by the library's start-up (`InstallRenderHooks`); a null entry leaves
// the placeholder's data out.
struct RenderAttachmentHooks {
  STATUS (*writeEncodedToFile)(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                               const void* key, FILE* file) = nullptr;
};
extern RenderAttachmentHooks gRenderAttachmentHooks;

// Fills the renderer's hooks into the floors below it: the session's release of a cached
// render context (gSessionHooks), the attachment encoder above, and the engine's rendering
// passes (gRenderPassHooks). Called once by the library's start-up.
void InstallRenderHooks();

// The thread map of a rendering for a collection (Threadmap=, IncludeTOC=), written once per
// rendering: inside the body before its end tag when the page has one (the loop), else after
// the rendered text (the chunk's generation). Wanted: on and not yet written.
bool ThreadMapWanted(const RenderContext* context);
void WriteThreadMap(RenderContext* context);

// --- Pieces of the loop (render/*.cpp) -----------------------------------------------------------

// The set-up of a level-0 call: render note, character-set tables, unique id, named styles.
void RenderSetUp(RenderContext* context);
// The document head: survey, style sheet, base font, links and scripts, body tag.
void RenderDocumentHead(RenderContext* context);
// Paragraph records (129).
void HandleParagraph(RenderContext* context);
// A book's page takes inline content only inside a block: text and links that stand in no
// block share one paragraph element for each stored paragraph, so a font change or a link
// inside a word does not split it. OpenBookParagraph writes its "<p>"; EndBookParagraph closes
// it (with what is open inside it) unless the record at the current node goes on with
// inline content (text, or a link); BookParagraphOpen says whether it is still open.
void OpenBookParagraph(RenderContext* context);
void EndBookParagraph(RenderContext* context);
bool BookParagraphOpen(RenderContext* context);
// Whether `record` goes on with a paragraph's inline content: text (perhaps after a bracket
// or a text effect), or a link hotspot.
bool GoesOnInline(const RecordNode* record);
// Paragraph-definition references (131). False when the loop call must return at once.
bool HandleParagraphReference(RenderContext* context, WORD nestedSignature, WORD level);
// Lists: closing at a new paragraph (true when the reference handling goes on), opening an
// item, closing at a cell or table end.
bool CloseListsAtNewParagraph(RenderContext* context, WORD id, bool* advanced);
void OpenListItem(RenderContext* context, WORD id, RecordNode* definition, bool numbered);
void CloseListsAtCellEnd(RenderContext* context);
// Closes the lists open above the first `depth` (a section's end closes those its content
// opened).
void CloseListsDownTo(RenderContext* context, WORD depth);
// The start tag of a paragraph element.
void WriteParagraphStartTag(RenderContext* context, WORD id, const RecordNode* definition);
// Section title bars (0xFFAC).
void RenderSectionBar(RenderContext* context);
// Sections (hotspots 0xFFAD of type 12 or 13). Entering one at its begin record raises the
// section depth (false at the deepest depth, nothing raised) and notes its end record;
// IsSectionEnd tells whether `end` is that record of the innermost section;
// CloseSectionDivisions closes the innermost section's divisions and everything open inside
// them (never across a table cell); LeaveSection closes them and lowers the depth.
bool EnterSection(RenderContext* context, RecordNode* begin);
bool IsSectionEnd(const RenderContext* context, const RecordNode* end);
void CloseSectionDivisions(RenderContext* context);
void LeaveSection(RenderContext* context);
// Pass-through HTML from the current node up to its end record.
STATUS ProcessXMLPassthru(RenderContext* context, WORD nestedSignature);
// The plain-text form of the range.
void RenderPlainText(RenderContext* context);
// The line height of a paragraph whose first run is tiny (below 4 points), in its attribute
// form or bare (inside a style attribute); the "normal" form once after one; else "".
std::string LineHeightText(RenderContext* context, const RecordNode* reference, bool bare);
// Pops one list level.
void PopListLevel(RenderContext* context);
