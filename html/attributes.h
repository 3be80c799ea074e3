// The attribute dictionary and the attribute checks the lexer runs on every start tag of HTML
// input. Entries are static records (like the tag dictionary's), so attributes of a kept tree
// keep valid definitions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "html/types.h"

namespace html {

constexpr uint32_t kAttributeBuckets = 398;

void InitAttributeTable();
void FreeAttributeTable();
uint32_t HashAttributeName(const char* name);
const attr_def* LookupAttribute(const char* name);
attr_def* InstallAttribute(const char* name, uint32_t versions, AttrKind kind);
const attr_def* LookupAttributeDef(const html_attval* attribute);
bool IsUrlAttribute(const char* name);
bool IsScriptAttribute(const char* name);
bool IsBooleanAttribute(const html_attval* attribute);
// Whether one of HTML 4.01's DTDs (strict, transitional or frameset) knows an attribute of
// this name (lower case); read from the dictionary's rows, so it needs no parser set up.
bool IsHtml401AttributeName(const char* name);
// Whether HTML 4.01 Transitional lets `element` carry the attribute `name` (both lower case);
// an element it does not know answers IsHtml401AttributeName. Needs no parser set up.
bool IsHtml401ElementAttribute(const char* element, const char* name);
// The values HTML 4.01 Transitional lets `name` take on `element` (both lower case), blank-
// separated in lower case, when its DTD gives a list of them; else null (any text goes).
const char* Html401AttributeValues(const char* element, const char* name);
// Whether `value` is one HTML 4.01 Transitional lets `name` take on `element` (both lower case):
// true for an attribute whose DTD gives no list of values (any text goes), else whether the
// value, without its surrounding blanks and compared without regard to case, is one of the
// list's. *token (may be null) gets the value as XHTML 1.0 spells it: trimmed, in lower case.
bool IsHtml401AttributeValue(const char* element, const char* name, std::string_view value, std::string* token);

void CheckNodeAttributes(html_lexer* lexer, html_node* node);
void CheckUniqueAttributes(html_lexer* lexer, html_node* node);
void ReportRepeatedAttribute(html_lexer* lexer, html_node* node, html_attval* attribute);
const attr_def* CheckAttribute(html_lexer* lexer, html_node* node, html_attval* attribute);
// Forgets the repeated-attribute cache of a lexer (FreeLexer).
void FreeAttributeCache(html_lexer* lexer);

// Tag checks.
void CheckHtmlAttributes(html_lexer* lexer, html_node* node);
void CheckLinkAttributes(html_lexer* lexer, html_node* node);
void CheckStyleAttributes(html_lexer* lexer, html_node* node);
void CheckScriptAttributes(html_lexer* lexer, html_node* node);
void CheckTableAttributes(html_lexer* lexer, html_node* node);
void CheckCellAttributes(html_lexer* lexer, html_node* node);
void CheckCaptionAttributes(html_lexer* lexer, html_node* node);
void CheckImageAttributes(html_lexer* lexer, html_node* node);
void CheckAreaAttributes(html_lexer* lexer, html_node* node);
void CheckAnchorAttributes(html_lexer* lexer, html_node* node);
void CheckMapAttributes(html_lexer* lexer, html_node* node);
void CheckRuleAttributes(html_lexer* lexer, html_node* node);

// Entries kept for identity tests.
extern const attr_def* const attr_href;
extern const attr_def* const attr_src;
extern const attr_def* const attr_id;
extern const attr_def* const attr_name;
extern const attr_def* const attr_summary;
extern const attr_def* const attr_alt;
extern const attr_def* const attr_longdesc;
extern const attr_def* const attr_usemap;
extern const attr_def* const attr_ismap;
extern const attr_def* const attr_language;
extern const attr_def* const attr_type;
extern const attr_def* const attr_title;
extern const attr_def* const attr_xmlns;
extern const attr_def* const attr_datafld;
extern const attr_def* const attr_value;
extern const attr_def* const attr_content;
extern const attr_def* const attr_width;
extern const attr_def* const attr_height;

}  // namespace html
