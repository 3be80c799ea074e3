// The lexer: cuts the characters of an input stream into tokens (text, tags with their
// attributes, comments, the doctype, processing instructions, CDATA and marked sections,
// server-script sections). Every token's text is a span of the lexer's one growing buffer.
#pragma once

#include <cstdint>

#include "html/types.h"

namespace html {

// Lexer states.
enum : int {
  lex_content = 0,
  lex_gt = 1,
  lex_endtag = 2,
  lex_starttag = 3,
  lex_comment = 4,
  lex_doctype = 5,
  lex_procinstr = 6,
  lex_cdata = 8,
  lex_section = 9,
  lex_asp = 10,
  lex_jste = 11,
  lex_php = 12,
};

html_lexer* NewLexer(html_stream* stream);
void FreeLexer(html_lexer* lexer);
html_node* NextToken(html_lexer* lexer, int mode);
void PushBackToken(html_lexer* lexer);
void AppendCharToLexer(html_lexer* lexer, uint32_t c);
void AppendStringToLexer(html_lexer* lexer, const char* text);
void ReplaceLastLexerChar(html_lexer* lexer, char byte);

// Readers for the inside of tags and for raw content.
int ReadTagName(html_lexer* lexer);
html_attval* ReadAttributes(html_lexer* lexer, bool* emptyElement);
bool IsValidAttributeName(const char* name);
char* ReadAttributeName(html_lexer* lexer, bool* emptyElement, html_node** asp, html_node** php);
char* ReadAttributeValue(html_lexer* lexer, const char* name, bool foldCase, bool* emptyElement,
                         uint32_t* delimiter);
uint32_t ReadServerValue(html_lexer* lexer);
html_node* ReadAspSection(html_lexer* lexer);
html_node* ReadPhpSection(html_lexer* lexer);
// Decodes the character reference whose "&" was just appended, as browsers read it; in an
// attribute's value a legacy name without ";" followed by "=" or a letter or digit is text.
void ReadEntity(html_lexer* lexer, int mode, bool inAttribute);
html_node* ReadRawContent(html_lexer* lexer, html_node* container);
// A textarea's text: up to its own end tag (consumed; `ended` says whether there was one), with
// character references read.
html_node* ReadEscapedRawContent(html_lexer* lexer, html_node* container, bool* ended);

// The inline stack.
void PushInlineElement(html_lexer* lexer, const html_node* node);
void PopInlineElement(html_lexer* lexer, const html_node* node);
bool IsInlineElementPushed(const html_lexer* lexer, const html_node* node);
uint32_t StartInlineReplay(html_lexer* lexer, html_node* node);
html_node* NextReplayedInline(html_lexer* lexer);
void StopInlineReplay(html_lexer* lexer);
// A link (`a` with attributes) that a block meets is carried into the blocks that follow, up
// to its end tag, as browsers show a link or anchor around blocks: the copy in each block links
// its words. A link that held words keeps its id and name; an empty one hands them to the first
// copy that holds words and goes then (it stays, with them, while none does). Answers whether
// `link` stays in the tree (an empty link without id or name goes at once).
bool CarryLinkOverBlocks(html_lexer* lexer, html_node* link);
// Whether a carried link is on the stack.
bool IsLinkCarried(const html_lexer* lexer);
// The end of a replayed copy of a carried link: one that holds words keeps the id and name it
// took (the author's empty link goes); an empty one goes, its id and name back to the carried
// link for the next copy.
void EndCarriedLinkCopy(html_lexer* lexer, html_node* copy);
// The carried link ends (its end tag, or another link begins).
void PopCarriedLink(html_lexer* lexer);
// Entries above this many are not kept: it bounds the copies a replay makes.
constexpr uint32_t kMaxInlineStack = 48;

// The generated style rules of the presentation clean-up.
void FreeStyleRules(html_lexer* lexer);

}  // namespace html
