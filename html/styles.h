// Style declarations: a style attribute parsed into a list sorted by name (the first of equal
// names kept), written back, merged, and class names added.
#pragma once

#include "html/types.h"

namespace html {

style_prop* ParseStyleDeclarations(style_prop* list, const char* text);
style_prop* InsertStyleProperty(style_prop* list, const char* name, const char* value);
char* FormatStyleDeclarations(const style_prop* list);
char* MergeStyleDeclarations(const char* existing, const char* added);
void FreeStyleProps(style_prop* list);
void AddStyleProperty(html_node* node, const char* declaration);
void MergeStyles(html_node* node, const html_node* child);
void AddClassName(html_node* node, const char* name);

}  // namespace html
