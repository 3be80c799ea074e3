// Parse-tree nodes and attributes: creating, copying, searching and freeing them, and the
// tree-editing operations that keep the five links of every node consistent.
#pragma once

#include "html/types.h"

namespace html {

html_node* NewNode();
html_attval* NewAttribute();
html_node* NewTextNodeFromSpan(html_lexer* lexer);
html_node* NewImpliedElement(html_lexer* lexer, const char* name);
html_node* NewLineBreakText(html_lexer* lexer);
html_node* CloneElementNode(html_lexer* lexer, const html_node* element);
html_attval* CopyAttributeList(const html_attval* list);
html_attval* FindNodeAttribute(const html_node* node, const char* name);
void AddNodeAttribute(html_node* node, const char* name, const char* value);
void RemoveAttribute(html_node* node, html_attval* attribute);
void FreeAttributeRecord(html_attval* attribute);
void FreeAttributeList(html_attval* list);
html_node* FreeNodeAttributes(html_node* node);
void FreeNode(html_node* node);
bool IsContainerStartTag(const html_node* node);
html_node* FindDoctypeNode(const html_node* root);
html_node* FindHtmlElement(const html_node* root);
html_node* FindDocumentHead(const html_node* root);

// Tree editing.
void InsertNodeAtEnd(html_node* element, html_node* node);
void InsertNodeBefore(html_node* element, html_node* node);
html_node* InsertNodeAfter(html_node* element, html_node* node);
void WrapNodeIn(html_node* element, html_node* node);
html_node* UnlinkNode(html_node* node);
html_node* DiscardNode(html_node* node);
html_node* UnwrapElement(html_node* element);
void RemoveAllChildren(html_node* element);
int CheckTreeIntegrity(const html_node* node);
html_node* FindHeadNode(const html_node* document);
html_node* FindBodyNode(const html_node* document);

// The node's text span as a view into the lexer's buffer (empty for nodes without text).
inline const char* NodeText(const html_lexer* lexer, const html_node* node) {
  return lexer->buffer + node->start;
}
inline uint32_t NodeTextLength(const html_node* node) {
  return node->end > node->start ? node->end - node->start : 0;
}
inline bool IsElement(const html_node* node) {
  return node && (node->type == node_start || node->type == node_start_end);
}
inline bool IsText(const html_node* node) { return node && node->type == node_text; }

}  // namespace html
