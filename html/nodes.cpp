#include "html/nodes.h"

#include <cstring>

#include "html/attributes.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/styles.h"
#include "html/tags.h"

namespace html {

html_node* NewNode() {
  html_node* n = static_cast<html_node*>(ParserAlloc(sizeof(html_node)));
  std::memset(n, 0, sizeof *n);
  n->type = node_text;
  return n;
}

html_attval* NewAttribute() {
  html_attval* a = static_cast<html_attval*>(ParserAlloc(sizeof(html_attval)));
  std::memset(a, 0, sizeof *a);
  return a;
}

html_node* NewTextNodeFromSpan(html_lexer* lexer) {
  html_node* n = NewNode();
  n->start = lexer->txtstart;
  n->end = lexer->txtend;
  return n;
}

html_node* NewImpliedElement(html_lexer* lexer, const char* name) {
  html_node* n = NewNode();
  n->type = node_start;
  n->implicit = true;
  n->element = DuplicateString(name);
  n->start = lexer->txtstart;
  n->end = lexer->txtend;
  n->tag = LookupTag(name);
  return n;
}

html_node* NewLineBreakText(html_lexer* lexer) {
  html_node* n = NewNode();
  n->start = lexer->size;
  AppendCharToLexer(lexer, '\n');
  n->end = lexer->size;
  return n;
}

namespace {
// Placeholder sections are owned by the attribute that holds them, so copies get copies.
html_node* CopyPlaceholder(const html_node* p) {
  if (!p) return nullptr;
  html_node* n = NewNode();
  n->type = p->type;
  n->start = p->start;
  n->end = p->end;
  return n;
}
}  // namespace

html_node* CloneElementNode(html_lexer* lexer, const html_node* element) {
  html_node* n = NewNode();
  n->parent = element->parent;
  n->type = element->type;
  n->closed = element->closed;
  n->implicit = element->implicit;
  n->tag = element->tag;
  n->element = DuplicateString(element->element);
  n->attributes = CopyAttributeList(element->attributes);
  n->start = n->end = lexer->size;
  return n;
}

html_attval* CopyAttributeList(const html_attval* list) {
  html_attval* head = nullptr;
  html_attval** tail = &head;
  for (const html_attval* a = list; a; a = a->next) {
    html_attval* c = NewAttribute();
    *tail = c;  // linked first, so a failure below leaves nothing unowned
    tail = &c->next;
    c->asp = CopyPlaceholder(a->asp);
    c->php = CopyPlaceholder(a->php);
    c->delim = a->delim;
    c->attribute = DuplicateString(a->attribute);
    c->value = DuplicateString(a->value);
    c->dict = LookupAttributeDef(c);
  }
  return head;
}

html_attval* FindNodeAttribute(const html_node* node, const char* name) {
  if (!node || !name) return nullptr;
  for (html_attval* a = node->attributes; a; a = a->next)
    if (a->attribute && std::strcmp(a->attribute, name) == 0) return a;
  return nullptr;
}

void AddNodeAttribute(html_node* node, const char* name, const char* value) {
  html_attval* a = NewAttribute();
  html_attval** tail = &node->attributes;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
  a->delim = '"';
  a->attribute = DuplicateString(name);
  a->value = DuplicateString(value);
  a->dict = LookupAttributeDef(a);
}

void RemoveAttribute(html_node* node, html_attval* attribute) {
  for (html_attval** p = &node->attributes; *p; p = &(*p)->next)
    if (*p == attribute) {
      *p = attribute->next;
      FreeAttributeRecord(attribute);
      return;
    }
}

void FreeAttributeRecord(html_attval* attribute) {
  if (!attribute) return;
  MemFree(attribute->attribute);
  MemFree(attribute->value);
  MemFree(attribute->asp);
  MemFree(attribute->php);
  MemFree(attribute);
}

void FreeAttributeList(html_attval* list) {
  while (list) {
    html_attval* next = list->next;
    FreeAttributeRecord(list);
    list = next;
  }
}

html_node* FreeNodeAttributes(html_node* node) {
  FreeAttributeList(node->attributes);
  node->attributes = nullptr;
  return node;
}

void FreeNode(html_node* node) {
  while (node) {
    html_node* next = node->next;
    FreeAttributeList(node->attributes);
    MemFree(node->element);
    FreeNode(node->content);
    FreeStyleProps(node->style_list);
    MemFree(node);
    node = next;
  }
}

bool IsContainerStartTag(const html_node* node) {
  return node && node->type == node_start && (!node->tag || !(node->tag->model & model_empty));
}

html_node* FindDoctypeNode(const html_node* root) {
  if (!root) return nullptr;
  for (html_node* n = root->content; n; n = n->next)
    if (n->type == node_doctype) return n;
  return nullptr;
}

html_node* FindHtmlElement(const html_node* root) {
  if (!root) return nullptr;
  for (html_node* n = root->content; n; n = n->next)
    if (n->tag == tag_html) return n;
  return nullptr;
}

html_node* FindDocumentHead(const html_node* root) {
  html_node* html = FindHtmlElement(root);
  if (!html) return nullptr;
  for (html_node* n = html->content; n; n = n->next)
    if (n->tag == tag_head) return n;
  return nullptr;
}

void InsertNodeAtEnd(html_node* element, html_node* node) {
  node->parent = element;
  node->prev = element->last;
  if (element->last)
    element->last->next = node;
  else
    element->content = node;
  element->last = node;
}

void InsertNodeBefore(html_node* element, html_node* node) {
  html_node* parent = element->parent;
  node->parent = parent;
  node->next = element;
  node->prev = element->prev;
  element->prev = node;
  if (node->prev) node->prev->next = node;
  if (parent && parent->content == element) parent->content = node;
}

html_node* InsertNodeAfter(html_node* element, html_node* node) {
  html_node* parent = element->parent;
  node->parent = parent;
  if (parent && parent->last == element) {
    parent->last = node;
    node->next = nullptr;
  } else {
    node->next = element->next;
    if (node->next) node->next->prev = node;
  }
  element->next = node;
  node->prev = element;
  return node;
}

void WrapNodeIn(html_node* element, html_node* node) {
  html_node* parent = element->parent;
  node->parent = parent;
  node->prev = element->prev;
  node->next = element->next;
  if (node->prev) node->prev->next = node;
  if (node->next) node->next->prev = node;
  if (parent) {
    if (parent->content == element) parent->content = node;
    if (parent->last == element) parent->last = node;
  }
  element->parent = node;
  element->prev = element->next = nullptr;
  node->content = node->last = element;
}

html_node* UnlinkNode(html_node* node) {
  if (!node) return nullptr;
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  if (html_node* parent = node->parent) {
    if (parent->content == node) parent->content = node->next;
    if (parent->last == node) parent->last = node->prev;
  }
  node->parent = node->prev = node->next = nullptr;
  return node;
}

html_node* DiscardNode(html_node* node) {
  if (!node) return nullptr;
  html_node* next = node->next;
  UnlinkNode(node);
  FreeNode(node);
  return next;
}

html_node* UnwrapElement(html_node* element) {
  html_node* parent = element->parent;
  html_node* first = element->content;
  html_node* last = element->last;
  html_node* prev = element->prev;
  html_node* next = element->next;
  if (!first) {
    DiscardNode(element);
    return next;
  }
  for (html_node* c = first; c; c = c->next) c->parent = parent;
  first->prev = prev;
  last->next = next;
  if (prev) prev->next = first;
  else if (parent) parent->content = first;
  if (next) next->prev = last;
  else if (parent) parent->last = last;
  element->content = element->last = nullptr;
  element->next = element->prev = element->parent = nullptr;
  FreeNode(element);
  return first;
}

void RemoveAllChildren(html_node* element) {
  if (!element) return;
  while (element->content) DiscardNode(element->content);
  element->content = element->last = nullptr;
}

namespace {

bool ChildrenConsistent(const html_node* node) {
  const html_node* prev = nullptr;
  for (const html_node* c = node->content; c; c = c->next) {
    if (c->parent != node || c->prev != prev) return false;
    prev = c;
  }
  if (node->last != prev) return false;
  for (const html_node* c = node->content; c; c = c->next)
    if (!ChildrenConsistent(c)) return false;
  return true;
}

}  // namespace

int CheckTreeIntegrity(const html_node* node) {
  if (!node) return 1;
  if (node->prev && node->prev->next != node) return 0;
  if (node->next && node->next->prev != node) return 0;
  if (const html_node* parent = node->parent) {
    if (!node->prev && parent->content != node) return 0;
    if (!node->next && parent->last != node) return 0;
    bool reachable = false;
    for (const html_node* c = parent->content; c && !reachable; c = c->next) reachable = c == node;
    if (!reachable) return 0;
  }
  return ChildrenConsistent(node) ? 1 : 0;
}

html_node* FindHeadNode(const html_node* document) { return FindDocumentHead(document); }

html_node* FindBodyNode(const html_node* document) {
  html_node* html = FindHtmlElement(document);
  if (!html) return nullptr;
  for (html_node* n = html->content; n; n = n->next)
    if (n->tag == tag_body) return n;
  return nullptr;
}

}  // namespace html
