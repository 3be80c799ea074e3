// Structural clean-up passes over a repaired tree (collapse nesting, lists used for
// indentation, row groups, trailing breaks, row spans, form controls, word-processor HTML,
// conditional sections), and the small UTF-8 helpers they and the printer share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "html/types.h"

namespace html {

void CollapseNestedEmphasis(html_node* node);
void UnwrapPlainDivs(html_node* node);
void UnwrapRowGroups(html_node* node);
void ConvertBoldItalicToStrongEm(html_node* node);
void ListToBlockquote(html_node* node);
void BlockquoteToIndentedDiv(html_node* node);
void TrimTrailingBreaks(html_lexer* lexer, html_node* node);
void FixRowSpans(html_lexer* lexer, html_node* node);
void DropFormControls(html_lexer* lexer, html_node* node);
bool IsWordHtml(const html_node* document);
void CleanWordHtml(html_lexer* lexer, html_node* node);
void DropConditionalSections(html_lexer* lexer, html_node* node);
void HardSpacesToSpaces(html_lexer* lexer, html_node* node);

// One UTF-8 sequence: answers the number of bytes after the first; code receives the value.
// The first byte decides the length (up to six); continuation bytes are not tested. The
// bounded form never reads past avail bytes (a cut sequence reads as its first byte).
int DecodeUtf8Sequence(const uint8_t* bytes, uint32_t* code);
int DecodeUtf8Sequence(const uint8_t* bytes, size_t avail, uint32_t* code);
// Writes code as UTF-8 (up to five bytes) and answers the position after it.
uint8_t* EncodeUtf8Sequence(uint8_t* out, uint32_t code);

void ReplaceByChildren(html_node* element, html_node** next);
void AbsorbOnlyChild(html_node* element);

// Guarded entry: runs one pass by name over the document ("collapse-emphasis",
// "unwrap-divs", "unwrap-rowgroups", "strong-em", "list-to-blockquote",
// "blockquote-to-div", "trim-breaks", "fix-rowspans", "drop-form-controls",
// "word-2000", "drop-conditional", "clean-tree"); false for an unknown name or a failed
// conversion.
bool RunCleanupPass(html_lexer* lexer, html_node* document, const char* name);

}  // namespace html
