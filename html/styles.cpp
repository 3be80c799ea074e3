/*
 * Reads CSS declaration text into a linked list of name and value pairs kept in strcmp order of
 * name, and writes such a list back as text. Merging parses the existing text first and the added
 * text into the same list, so the existing value of a shared name wins. The functions that work on
 * nodes apply this to the style attribute and swap in the newly built string.
 */
#include "html/styles.h"

#include <cstring>
#include <map>
#include <string>

#include "html/attributes.h"
#include "html/memory.h"
#include "html/nodes.h"

namespace html {

namespace {

bool IsStyleWhite(char c) { return c == ' ' || c == '\n' || c == '\t'; }

style_prop* NewProp(const char* name, const char* value) {
  style_prop* p = static_cast<style_prop*>(ParserAlloc(sizeof(style_prop)));
  p->name = p->value = nullptr;
  p->next = nullptr;
  p->name = DuplicateString(name);
  p->value = DuplicateString(value);
  return p;
}

// The dictionary lookup is handed the attribute itself, so it comes after the name and value are
// filled in.
void PutAttributeFirst(html_node* node, const char* name, const char* value) {
  html_attval* a = NewAttribute();
  a->next = node->attributes;
  node->attributes = a;
  a->delim = '"';
  a->attribute = DuplicateString(name);
  a->value = DuplicateString(value);
  a->dict = LookupAttributeDef(a);
}

}  // namespace

// The list must already be in name order. `at` points at the link to rewrite, so insertion at the
// head needs no special case, but the head may change and callers must keep the returned pointer.
style_prop* InsertStyleProperty(style_prop* list, const char* name, const char* value) {
  style_prop** at = &list;
  while (*at) {
    int cmp = std::strcmp((*at)->name, name);
    if (cmp == 0) return list;  // the first declaration of a name stays
    if (cmp > 0) break;
    at = &(*at)->next;
  }
  style_prop* p = NewProp(name, value);
  p->next = *at;
  *at = p;
  return list;
}

// For "color: red; top:1px" the colon is at 5, the value runs from 7 up to the ';' at 10, and the
// next declaration starts at 11. Trailing text without a colon is dropped.
style_prop* ParseStyleDeclarations(style_prop* list, const char* text) {
  if (!text) return list;
  std::string s(text);  // the text itself is not changed
  // Declarations of the list and of the text, by name, the first of each name kept; the list
  // is rebuilt in order, so long texts cost n log n rather than n squared.
  std::map<std::string, std::string> byName;
  for (const style_prop* p = list; p; p = p->next) byName.emplace(p->name, p->value ? p->value : "");
  const size_t before = byName.size();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsStyleWhite(s[i])) ++i;
    size_t colon = s.find(':', i);
    if (colon == std::string::npos) break;
    size_t nameEnd = colon;
    while (nameEnd > i + 1 && IsStyleWhite(s[nameEnd - 1])) --nameEnd;
    std::string name = s.substr(i, nameEnd - i);
    size_t v = colon + 1;
    while (v < s.size() && IsStyleWhite(s[v])) ++v;
    size_t e = v;
    char quote = 0;
    // A ';' inside quotes belongs to the value; the quote is closed by the same character that
    // opened it.
    for (; e < s.size(); ++e) {
      char c = s[e];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ';') {
        break;
      }
    }
    if (!name.empty()) byName.emplace(name, s.substr(v, e - v));
    if (e >= s.size()) break;
    i = e + 1;
  }
  // emplace leaves existing names alone, so an unchanged size means the text added nothing and the
  // old list can be returned as it is.
  if (byName.size() == before) return list;
  // The old list is freed only once the new one is complete.
  style_prop* head = nullptr;
  style_prop** tail = &head;
  for (const auto& [name, value] : byName) {
    *tail = NewProp(name.c_str(), value.c_str());
    tail = &(*tail)->next;
  }
  FreeStyleProps(list);
  return head;
}

char* FormatStyleDeclarations(const style_prop* list) {
  std::string out;
  for (const style_prop* p = list; p; p = p->next) {
    if (!out.empty()) out += "; ";
    out += p->name;
    out += ": ";
    out += p->value ? p->value : "";
  }
  return DuplicateString(out.c_str());
}

// "color: red" merged with "color: blue; top: 1px" gives "color: red; top: 1px". Either text may
// be null.
char* MergeStyleDeclarations(const char* existing, const char* added) {
  style_prop* list = ParseStyleDeclarations(nullptr, existing);
  // Declarations of the existing text win: they are inserted first.
  struct Guard {
    // Points at the variable rather than the list, because the second parse may free the first
    // list and return another.
    style_prop** l;
    ~Guard() { FreeStyleProps(*l); }
  } guard{&list};
  list = ParseStyleDeclarations(list, added);
  return FormatStyleDeclarations(list);
}

void FreeStyleProps(style_prop* list) {
  while (list) {
    style_prop* next = list->next;
    MemFree(list->name);
    MemFree(list->value);
    MemFree(list);
    list = next;
  }
}

void AddStyleProperty(html_node* node, const char* declaration) {
  if (html_attval* style = FindNodeAttribute(node, "style")) {
    char* merged = MergeStyleDeclarations(style->value, declaration);
    // Freed after the merge, which still reads the old value.
    MemFree(style->value);
    style->value = merged;
  } else {
    PutAttributeFirst(node, "style", declaration);
  }
}

// The node's own declarations win over the child's, and the child keeps its attribute.
void MergeStyles(html_node* node, const html_node* child) {
  html_attval* childStyle = FindNodeAttribute(child, "style");
  if (!childStyle) return;
  if (html_attval* style = FindNodeAttribute(node, "style")) {
    char* merged = MergeStyleDeclarations(style->value, childStyle->value);
    MemFree(style->value);
    style->value = merged;
  } else {
    PutAttributeFirst(node, "style", childStyle->value);
  }
}

void AddClassName(html_node* node, const char* name) {
  if (html_attval* cls = FindNodeAttribute(node, "class")) {
    std::string v = cls->value ? cls->value : "";
    v += ' ';
    v += name;
    char* nv = DuplicateString(v.c_str());
    MemFree(cls->value);
    cls->value = nv;
  } else {
    AddNodeAttribute(node, "class", name);
  }
}

}  // namespace html
