// The style lookup: the value of a CSS property for an element, from its inline "style"
// attribute (shorthands for border, margin, padding and background expanded), the rules of
// the import's style sheet, an HTML attribute and element names, walking up the tree within
// limits. Every answer is text; import/units.h turns it into numbers, fonts and colours.
//
// Inline declarations are parsed once per element (kept on the node) and a rule's once per
// rule (kept on the rule).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html/types.h"
#include "platform/types.h"
#include "render/css.h"

// A looked-up value: borrowed from the tree or a rule (valid while they live), or made here.
class StyleValue {
 public:
  StyleValue() = default;
  static StyleValue Borrowed(const char* text, int source = 1) {
    StyleValue v;
    v.found_ = true;
    v.borrowed_ = text ? text : "";
    v.source_ = source;
    return v;
  }
  static StyleValue Made(std::string text, int source = 1) {
    StyleValue v;
    v.found_ = true;
    v.made_ = true;
    v.text_ = std::move(text);
    v.source_ = source;
    return v;
  }
  explicit operator bool() const { return found_; }
  bool found() const { return found_; }
  bool made() const { return made_; }
  // 0 nothing found, 1 a CSS value, 2 the HTML attribute, 3-6 the first to fourth element name.
  int source() const { return found_ ? source_ : 0; }
  const char* c_str() const { return !found_ ? "" : made_ ? text_.c_str() : borrowed_; }
  std::string_view view() const { return c_str(); }
  std::string str() const { return c_str(); }
  bool empty() const { return !*c_str(); }

 private:
  bool found_ = false;
  bool made_ = false;
  int source_ = 0;
  const char* borrowed_ = "";
  std::string text_;
};

// A declaration list: an element's parsed inline style, or a rule's parsed declarations.
class DeclarationList {
 public:
  explicit DeclarationList(const html::style_prop* props) : props_(props) {}
  explicit DeclarationList(const std::vector<css_declaration>* decls) : decls_(decls) {}
  // Calls f(name, value) for each declaration in order until it answers true; answers that.
  template <class F>
  bool Any(F f) const;

 private:
  const html::style_prop* props_ = nullptr;
  const std::vector<css_declaration>* decls_ = nullptr;
};

template <class F>
bool DeclarationList::Any(F f) const {
  if (decls_) {
    for (const css_declaration& d : *decls_)
      if (f(d.name.c_str(), d.value.c_str())) return true;
    return false;
  }
  for (const html::style_prop* p = props_; p; p = p->next)
    if (p->name && f(p->name, p->value ? p->value : "")) return true;
  return false;
}

// The value of `name` in one declaration list; shorthands are expanded only with `expand`.
StyleValue ExpandStyleProperty(const DeclarationList& list, const char* name, bool expand);
// The element's inline style, parsed on first use and kept on the node (null when none).
const html::style_prop* InlineStyle(html::html_node* node);
// The element's value of `name`: its inline style, else the rules of the sheets. Nothing for
// a section-style div (class beginning "sctnc"), whose style only GetSectionStyleValue reads.
StyleValue GetStyleValue(const html::html_node* node, const char* name, const css_stylesheet* sheet,
                         const css_stylesheet* extra);
// The rules' part: id rules, then class rules, then element rules of the sheet, then the same
// of the extra sheet.
StyleValue GetRuleStyleValue(const html::html_node* node, const char* name,
                             const css_stylesheet* sheet, const css_stylesheet* extra);
// The value read as a decimal integer from its leading digits, else `dflt`.
long GetStyleNumber(const html::html_node* node, const char* name, const css_stylesheet* sheet,
                    const css_stylesheet* extra, long dflt);
// The node, then (with `inherit`) its ancestors within the node's group (a block element
// climbs only through div, p, blockquote and center; a table element only through td, th, tr
// and table): first every visited node's inline style; then, node by node from the nearest,
// the style sheets, the HTML attribute `attribute` (source 2, unchanged) and the element names
// (a copy of the name, sources 3 to 6). Null names are not asked.
StyleValue StyleAttrElem(const html::html_node* node, const char* property, const char* attribute,
                         const char* name1, const char* name2, const char* name3,
                         const char* name4, bool inherit, const css_stylesheet* sheet,
                         const css_stylesheet* extra);
// 1 for a div whose class begins "sctnc".
int IsSectionStyleDiv(const html::html_node* node);
// The inline value of a section div (or of the "sctnc" div a "RTSection" div holds), else
// nothing; style sheets are not read.
StyleValue GetSectionStyleValue(const html::html_node* node, const char* name);
