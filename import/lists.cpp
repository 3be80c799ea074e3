// Lists and horizontal rules in their plain forms: each li is a paragraph whose definition
// carries the list type (from the item's class, its list-style image or type, the type
// attribute, else the list's nesting) and a left margin by its depth; after the outermost list
// the definition in force before it returns. An hr is a plain rule between empty text runs.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "import/context.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/walker.h"
#include "records/context.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"

using html::html_node;

namespace {

const char kCheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICAgMDAwP8AAAD/AP//AAAA//8A/"
    "wD//////wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAP///////////////////////////////////////////////////////////////////////////////////////////////yH5"
    "BAEAAD8ALAAAAAAHAAcAAAYSQJRwKPwZjcXhL8lcNo9OojAIADs=";
const char kUncheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";



// The check-box type a list-style image names, or null.
const char* CheckBoxImage(const StyleValue& image) {
  if (!image) return nullptr;
  if (ContainsNoCase(image.view(), "vwicn201") || std::strstr(image.c_str(), kCheckedImage))
    return "+CHECKED_LIST";
  if (ContainsNoCase(image.view(), "vwicn200") || std::strstr(image.c_str(), kUncheckedImage))
    return "+UNCHECKED_LIST";
  return nullptr;
}

// The type value of an element: its list-style-type, list-style or type attribute.
StyleValue TypeValue(ImportContext* im, const html_node* node) {
  StyleValue v = GetStyleValue(node, "list-style-type", im->stylesheet, im->extra_stylesheet);
  if (!v) v = GetStyleValue(node, "list-style", im->stylesheet, im->extra_stylesheet);
  if (!v) {
    if (const char* t = GetAttributeValue(node, "type")) v = StyleValue::Borrowed(t, 2);
  }
  return v;
}

const char* BulletByNesting(WORD depth) {
  switch (depth) {
    case 1: return "+BULLET";
    case 2: return "+CIRCLE_LIST";
    case 3: return "+SQUARE_LIST";
    default: return "+BULLET";
  }
}

const char* UnorderedType(const StyleValue& v, WORD depth) {
  if (v) {
    if (ContainsNoCase(v.view(), "unchecked")) return "+UNCHECKED_LIST";
    if (ContainsNoCase(v.view(), "checked")) return "+CHECKED_LIST";
    if (ContainsNoCase(v.view(), "disc")) return "+BULLET";
    if (ContainsNoCase(v.view(), "circle")) return "+CIRCLE_LIST";
    if (ContainsNoCase(v.view(), "square")) return "+SQUARE_LIST";
  }
  return BulletByNesting(depth);
}

const char* OrderedType(const StyleValue& v) {
  if (v) {
    if (ContainsNoCase(v.view(), "decimal")) return "+NUMBERED_LIST";
    if (ContainsNoCase(v.view(), "upper-roman")) return "+UPPER_ROMAN_LIST";
    if (ContainsNoCase(v.view(), "lower-roman")) return "+LOWER_ROMAN_LIST";
    if (ContainsNoCase(v.view(), "upper-latin") || ContainsNoCase(v.view(), "upper-alpha"))
      return "+UPPER_ALPHA_LIST";
    if (ContainsNoCase(v.view(), "lower-latin") || ContainsNoCase(v.view(), "lower-alpha"))
      return "+LOWER_ALPHA_LIST";
    const std::string t = v.str();
    if (t == "a") return "+LOWER_ALPHA_LIST";
    if (t == "A") return "+UPPER_ALPHA_LIST";
    if (t == "i") return "+LOWER_ROMAN_LIST";
    if (t == "I") return "+UPPER_ROMAN_LIST";
  }
  return "+NUMBERED_LIST";
}

// The list type of an item: its class or its list's ("checked", "unchecked"), a check-box
// image, its own type value or its list's, else the list's kind and nesting.
std::string ItemType(ImportContext* im, const html_node* li) {
  const html_node* list = li->parent;
  const bool unordered = IsElementNamed(list, "ul");
  if (!unordered && !IsElementNamed(list, "ol")) return {};
  if (unordered) {
    for (const html_node* n : {li, list}) {
      const char* cls = ClassOf(n);
      if (std::strcmp(cls, "checked") == 0) return "+CHECKED_LIST";
      if (std::strcmp(cls, "unchecked") == 0) return "+UNCHECKED_LIST";
      if (*cls) break;
    }
    StyleValue image = GetStyleValue(li, "list-style-image", im->stylesheet, im->extra_stylesheet);
    if (!image && im->editor_mode)
      image = GetStyleValue(list, "list-style-image", im->stylesheet, im->extra_stylesheet);
    if (const char* box = CheckBoxImage(image)) return box;
  }
  StyleValue type = TypeValue(im, li);
  if (!type) type = TypeValue(im, list);
  return unordered ? UnorderedType(type, im->list_depth) : OrderedType(type);
}

}  // namespace

WalkFlow ListBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (IsElementNamed(node, "ul") && strcasecmp(ClassOf(node), "RTTabUL") == 0) {
    im->skip_children = true;
    return WalkFlow::kWalkChildren;
  }
  if (im->list_depth < kImportListLevels - 1) {
    im->list_prior_ids[im->list_depth] = CurrentPabId(im);
    ++im->list_depth;
  }
  im->list_item_pending = false;
  return WalkFlow::kWalkChildren;
}

void ListAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (IsElementNamed(node, "ul") && strcasecmp(ClassOf(node), "RTTabUL") == 0) return;
  if (im->list_depth == 0) return;
  --im->list_depth;
  SetPabId(im, im->list_prior_ids[im->list_depth]);
  // What follows the list inline continues in the paragraph format in force before it.
  const html_node* next = node->next;
  if (next && !IsBlockElement(next) && !IsElementNamed(next, "li") && !IsElementNamed(next, "table")) {
    EmitParagraphBreak(im);
    EmitEmptyText(im);
    im->text_run_length = 0;
  }
}

WalkFlow ListItemBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  const std::string type = ItemType(im, node);
  // The margin by nesting: a quarter inch for every list around this item's own.
  const int outer = CountAncestors(node, "ol", "ul") - 1;
  const double indent = (outer > 0 ? outer : 0) * 0.25 + 1.25;
  const double offset = im->table_depth ? (outer > 0 ? outer : 0) * 0.25 + 0.25 : indent;
  char margins[200];
  std::snprintf(margins, sizeof margins,
                " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'",
                indent, indent, offset, offset);
  ResetChangeRequest(im);
  ParseChangeRequest(im, (type.empty() ? std::string("-LIST_TYPE") : type) + margins);
  _CDPABDEFEXT def = CopyCurrentDefinition(im, NextPabId(im));
  ApplyChangeRequest(im, &def);
  if (!im->insert_after || im->insert_after->signature != SIG_CD_PARAGRAPH) EmitParagraphRecord(im);
  UseDefinition(im, def);
  EmitEmptyText(im);
  im->text_run_length = 0;
  im->list_item_pending = false;
  return WalkFlow::kWalkChildren;
}
