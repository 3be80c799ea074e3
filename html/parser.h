// The parser: element parsers per content model, the dispatch from a start tag to its parser,
// and the shared repairs. ParseHtmlDocument and ParseXmlDocument are the entry points; they
// never fail short of the fatal path (then they answer null and ConversionFailed() is true).
#pragma once

#include "html/types.h"

namespace html {

// Entry points.
html_node* ParseHtmlDocument(html_lexer* lexer);
html_node* ParseXmlDocument(html_lexer* lexer);

// Content parsers (the tag dictionary names them).
void ParseHtmlElement(html_lexer* lexer, html_node* element, int mode);
void ParseHeadElement(html_lexer* lexer, html_node* element, int mode);
void ParseTitleElement(html_lexer* lexer, html_node* element, int mode);
void ParseRawTextElement(html_lexer* lexer, html_node* element, int mode);
void ParseBodyElement(html_lexer* lexer, html_node* element, int mode);
void ParseFramesetElement(html_lexer* lexer, html_node* element, int mode);
void ParseNoframesElement(html_lexer* lexer, html_node* element, int mode);
void ParseBlockElement(html_lexer* lexer, html_node* element, int mode);
void ParseInlineElement(html_lexer* lexer, html_node* element, int mode);
void ParsePreElement(html_lexer* lexer, html_node* element, int mode);
void ParseTextOnlyElement(html_lexer* lexer, html_node* element, int mode);
void ParseListElement(html_lexer* lexer, html_node* element, int mode);
void ParseDefinitionList(html_lexer* lexer, html_node* element, int mode);
void ParseTableElement(html_lexer* lexer, html_node* element, int mode);
void ParseColgroupElement(html_lexer* lexer, html_node* element, int mode);
void ParseRowGroupElement(html_lexer* lexer, html_node* element, int mode);
void ParseRowElement(html_lexer* lexer, html_node* element, int mode);
void ParseSelectElement(html_lexer* lexer, html_node* element, int mode);
void ParseOptgroupElement(html_lexer* lexer, html_node* element, int mode);
void ParseXmlElement(html_lexer* lexer, html_node* element, int mode);
bool PreservesWhiteSpace(const html_node* element);
void FillEmptyRow(html_lexer* lexer, html_node* row);

// Shared parser routines.
void ParseElementContent(html_lexer* lexer, html_node* node, int mode);
bool KeepMiscNode(html_node* element, html_node* node);
void RetagNode(html_lexer* lexer, html_node* node, const tag_def* tag);
void PruneIfEmpty(html_lexer* lexer, html_node* element);
bool IsPrunable(const html_node* element);
void TrimElementSpaces(html_lexer* lexer, html_node* element, bool endsWithBreak);
void TrimLeadingSpace(html_lexer* lexer, html_node* element, html_node* text);
void TrimEndSpace(html_lexer* lexer, html_node* element, html_node* last, bool endsWithBreak);
bool HasAncestorTag(const html_node* element, const tag_def* tag);
void MoveIntoHead(html_lexer* lexer, html_node* element, html_node* node);
void MoveDoctypeBeforeHtml(html_lexer* lexer, html_node* element, html_node* doctype);
bool MoveBeforeEnclosingTable(html_node* row, html_node* node);
bool HasJavaScriptType(const html_node* node);
bool IsDeclaredTag(const html_node* node);
void CheckNameIdPair(html_lexer* lexer, html_node* node);

// Deepest element nesting the parser builds; deeper content flows into the enclosing element.
constexpr uint32_t kMaxNestingDepth = 400;

}  // namespace html
