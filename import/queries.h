// Read-only questions the walker and the element converters ask of the parse tree: attributes,
// ancestors, elements by tag, name or attribute, text nodes, and a text node's text in LMBCS.
// Element and attribute names compare without regard to case unless noted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "html/types.h"
#include "platform/types.h"

struct ImportContext;

// The element's first attribute of that name, or null (also for a null element).
html::html_attval* GetAttribute(const html::html_node* element, const char* name);
// The value of that attribute: "" when written without a value, null when absent.
const char* GetAttributeValue(const html::html_node* element, const char* name);
// 1 when every attribute of the element is one of the three name/value pairs (values without
// regard to case) and the element has exactly two attributes or `anyCount` is set; an element
// without attributes answers `anyCount`; 0 for a null element or name.
int AttributesMatch(const html::html_node* element, const char* name1, const char* value1,
                    const char* name2, const char* value2, const char* name3, const char* value3,
                    bool anyCount);
// Start-tag ancestors named like either name (the element itself not counted).
int CountAncestors(const html::html_node* element, const char* name, const char* name2);
// The nearest start-tag ancestor named like either name, or null.
html::html_node* FindAncestor(const html::html_node* element, const char* name, const char* name2);
// The nearest ancestor of any kind with that element name, or null.
html::html_node* FindAncestorByName(const html::html_node* element, const char* name);
// The element itself when it has the tag, else a descendant with it within `depth` levels
// (0: the element only). Depth first: each child is searched right after its test; else all
// children are tested before any is searched.
html::html_node* FindElementByTag(const html::html_node* element, const html::tag_def* tag,
                                  int16_t depth, bool depthFirst);
// An element of the sibling list starting at `first`, or below it, named like either name; the
// members of a list are tested before anything below them. With `after`, the first match met
// after that element (`*passed` carries whether it was met, across the recursion).
html::html_node* FindElementByName(const html::html_node* first, const char* name,
                                   const char* name2, const html::html_node* after, bool* passed);
// The first element so named whose attribute equals the value (or contains it, with
// `contains`), without regard to case, in the same order.
html::html_node* FindElementByAttribute(const html::html_node* first, const char* element,
                                        const char* attribute, const char* value, bool contains);

// Text nodes with at least one character, in document order from `node` (its own text first);
// `skip` is passed over once, and text before `position` is not counted.
html::html_node* FindTextNode(const html::html_lexer* lexer, const html::html_node* node,
                              const html::html_node* skip, uint32_t position);
// The same for a text holding a character other than blank, line feed and carriage return.
html::html_node* FindNonBlankTextNode(const html::html_lexer* lexer, const html::html_node* node,
                                      const html::html_node* skip, uint32_t position);
// The first counted text node whose text equals `text` (or begins with it, with `prefix`).
html::html_node* MatchTextNode(const html::html_lexer* lexer, const html::html_node* node,
                               const html::html_node* skip, const char* text, bool prefix);

// The node's text in LMBCS (from the lexer's text in the context's character set), with
// `skipChars` bytes left out at its start when fewer than its length and, with `trim`, blanks
// cut at both ends; `fallback` (null: "") for anything else or an empty result.
std::string TextNodeToLmbcs(const ImportContext* import, const html::html_node* node,
                            const char* fallback, bool trim, uint32_t skipChars);
// The raw bytes of a text node in the lexer's buffer ("" for other nodes).
std::string NodeBytes(const html::html_lexer* lexer, const html::html_node* node);

// The character set a meta element of the document's head names: <meta charset>, or the
// "charset=" of the content of a meta whose "name" or "http-equiv" is Content-Type. "" when
// none.
std::string GetMetaCharset(const html::html_node* root);

// Case-insensitive comparisons of element names.
bool IsElementNamed(const html::html_node* node, const char* name);
bool IsStartTag(const html::html_node* node);  // kinds 5 and 7 with a name
// The element's class attribute ("" when it has none).
const char* ClassOf(const html::html_node* node);
// Whether `text` holds `word`, without regard to ASCII case.
bool ContainsNoCase(std::string_view text, const char* word);
