// Presentation clean-up: center, font, b, i and align folded into style attributes, lists
// used for indentation turned into indented divisions, nested divisions and adjacent spans
// merged, "-moz" declarations stripped, and (with the clean option) every style attribute
// moved into a generated class rule in a new style element of the head.
#pragma once

#include "html/types.h"

namespace html {

void CleanNodeTree(html_lexer* lexer, html_node* document);
html_node* CleanTree(html_lexer* lexer, html_node* node);
html_node* CleanNodes(html_lexer* lexer, html_node* node);
void DefineStyleRules(html_lexer* lexer, html_node* node);
void CreateStyleElement(html_lexer* lexer, html_node* document);
// The font's face, size and color as declarations on node (a p given size 4 to 6 becomes a
// heading instead).
void AddFontStyles(html_node* node, const html_node* font);

}  // namespace html
