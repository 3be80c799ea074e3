// The document type declaration: what the input declared, what the content allows, and
// making the declaration fit HTML or XHTML output; the XML declaration of XML output.
#pragma once

#include <cstdint>

#include "html/types.h"

namespace html {

extern const char* const kXhtmlNamespace;

uint32_t GivenDoctypeVersion(html_lexer* lexer, html_node* doctype);
bool CheckDoctypeCase(html_lexer* lexer, const html_node* doctype);
uint32_t ApparentHtmlVersion(html_lexer* lexer);
const char* HtmlVersionName(html_lexer* lexer);
bool FixDoctype(html_lexer* lexer, html_node* document);
int SetXhtmlDoctype(html_lexer* lexer, html_node* document);
int EnsureXmlDeclaration(html_lexer* lexer, html_node* document);
void SetHtmlNamespace(html_lexer* lexer, html_node* document, const char* ns);

}  // namespace html
