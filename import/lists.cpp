// Lists: each li is a paragraph whose definition carries the list type (the item's class, a
// check-box image, its type value or its list's, else the list's kind and nesting), the list's
// spacing (margin-top, margin-bottom, line-height) and left margin (CSS margins and paddings,
// else a quarter inch a level). A list opening a table cell formats the cell's own paragraph;
// text after a nested list continues at its item's margin without a bullet; after the
// outermost list the definition in force before it returns. Lists nest 49 deep.
#include <strings.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <string>

#include "import/context.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/units.h"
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

// The type a list starts with: its class or its first item's, a check-box image, its type
// value, else its kind and nesting.
std::string ListType(ImportContext* im, const html_node* list) {
  const bool unordered = IsElementNamed(list, "ul");
  const html_node* first = list->content;
  while (first && !IsStartTag(first)) first = first->next;
  if (unordered) {
    const char* cls = ClassOf(list);
    if (!*cls && first) cls = ClassOf(first);
    if (std::strcmp(cls, "checked") == 0) return "+CHECKED_LIST";
    if (std::strcmp(cls, "unchecked") == 0) return "+UNCHECKED_LIST";
    StyleValue image = GetStyleValue(list, "list-style-image", im->stylesheet, im->extra_stylesheet);
    if (!image && im->editor_mode && IsElementNamed(first, "li"))
      image = GetStyleValue(first, "list-style-image", im->stylesheet, im->extra_stylesheet);
    if (const char* box = CheckBoxImage(image)) return box;
    return UnorderedType(TypeValue(im, list), im->list_depth);
  }
  return OrderedType(TypeValue(im, list));
}

// One spacing value of a list (its own and, for a list that ends its div or p, the parent's).
double Spacing(ImportContext* im, const html_node* list, const char* property) {
  double sum = 0;
  auto add = [&](const html_node* n) {
    StyleValue v = StyleAttrElem(n, property, nullptr, nullptr, nullptr, nullptr, nullptr, false, im->stylesheet,
                                 im->extra_stylesheet);
    if (!v || strcasecmp(v.c_str(), "normal") == 0) return;
    if (std::strcmp(v.c_str(), "1.5em") == 0) sum += 0.25;
    else if (std::strcmp(v.c_str(), "0.5em") == 0) sum += 0.15;
    else sum += CssLengthToInches(im, v.c_str(), 0);
  };
  add(list);
  if (!list->next && (IsElementNamed(list->parent, "div") || IsElementNamed(list->parent, "p"))) add(list->parent);
  return sum;
}

// Spacing and left margins of a list, in the paragraph-string keywords.
std::string ListFormat(ImportContext* im, const html_node* list) {
  std::string out;
  static const struct {
    const char* property;
    const char* keyword;
  } kSpacing[] = {{"margin-bottom", "Below"}, {"margin-top", "Above"}, {"line-height", "InterLine"}};
  for (const auto& s : kSpacing) {
    const double v = Spacing(im, list, s.property);
    if (v >= 0.25) out += std::string(" ") + s.keyword + "=DOUBLE";
    else if (v >= 0.1) out += std::string(" ") + s.keyword + "='1.5'";
  }
  auto css = [&](const char* p) {
    return StyleAttrElem(list, p, nullptr, nullptr, nullptr, nullptr, nullptr, false, im->stylesheet,
                         im->extra_stylesheet);
  };
  const StyleValue margin = css("margin-left"), padding = css("padding-left"), border = css("border-left-width");
  const bool marginPercent = margin && std::strchr(margin.c_str(), '%');
  double pad = 0.25;
  if (padding) {
    const bool paddingPercent = std::strchr(padding.c_str(), '%') != nullptr;
    if (paddingPercent && marginPercent) pad = std::strtod(padding.c_str(), nullptr);
    else if (!paddingPercent && !marginPercent) pad = CssLengthToInches(im, padding.c_str(), 0.25);
  }
  char text[300];
  const bool inTable = im->table_depth > 0;
  if (margin && marginPercent) {
    const double percent = std::strtod(margin.c_str(), nullptr) + pad;
    std::snprintf(text, sizeof text, " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", percent,
                  percent);
  } else if (margin) {
    double indent = GetInheritedLength(im, list, "margin-left", 2, false) +
                    GetInheritedLength(im, list, "padding-left", 2, false);
    if (border && std::strtod(border.c_str(), nullptr) != 0) indent = std::max(indent, 0.5);
    const double n = (CountAncestors(list, "ol", "ul") + 1) * 0.25;
    if (indent > n) indent = std::max(indent - 0.13, n);
    const double outer = indent + 1, offset = inTable ? indent : indent + 1;
    std::snprintf(text, sizeof text,
                  " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                  "FirstLineLeftMarginOffset='%3.2fin'",
                  outer, outer, offset, offset);
  } else {
    const double n = CountAncestors(list, "ol", "ul") * 0.25;
    const double offset = inTable ? n + 0.25 : n + 1.25;
    std::snprintf(text, sizeof text,
                  " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'",
                  n + 1.25, n + 1.25, offset, offset);
  }
  return out + text;
}

// The empty skeleton paragraph of a table cell at the insertion point: its definition, or null.
RecordNode* CellSkeletonDefinition(ImportContext* im) {
  RecordNode* text = im->insert_after;
  if (im->table_depth < 1 || !text || text->signature != SIG_CD_TEXT || text->length != 8) return nullptr;
  RecordNode* ref = text->previous;
  if (!ref || ref->signature != SIG_CD_PABREFERENCE) return nullptr;
  RecordNode* def = ref->previous;
  if (!def || def->signature != SIG_CD_PABDEFINITION || def->length <= 89) return nullptr;
  return def;
}

}  // namespace

WalkFlow ListBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (IsElementNamed(node, "ul") && strcasecmp(ClassOf(node), "RTTabUL") == 0) {
    im->skip_children = true;
    return WalkFlow::kWalkChildren;
  }
  // Lists nest 49 deep; deeper ones continue in the 49th level's format.
  if (im->list_depth < kImportListLevels - 1) {
    im->list_prior_ids[im->list_depth] = CurrentPabId(im);
    ++im->list_depth;
    if (im->list_formats.size() <= im->list_depth) im->list_formats.resize(im->list_depth + 1);
    im->list_formats[im->list_depth] = ListFormat(im, node);
    im->list_types_at_start.resize(im->list_depth + 1);
    im->list_types_at_start[im->list_depth] = ListType(im, node);
  }
  im->list_item_pending = false;
  return WalkFlow::kWalkChildren;
}

void ListAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (IsElementNamed(node, "ul") && strcasecmp(ClassOf(node), "RTTabUL") == 0) return;
  if (im->list_depth == 0) return;
  --im->list_depth;
  SetPabId(im, im->list_prior_ids[im->list_depth]);
  const html_node* next = node->next;
  while (next && next->type == html::node_text && next->end <= next->start) next = next->next;
  if (!next || IsBlockElement(next) || IsElementNamed(next, "li") || IsElementNamed(next, "table")) return;
  // What follows inline continues in a paragraph of its own: inside an item, at the item's
  // margin without a bullet; after the outermost list, in the format in force before it.
  EmitParagraphRecord(im);
  if (im->list_depth > 0) {
    ResetChangeRequest(im);
    ParseChangeRequest(im, "-LIST_TYPE");
    _CDPABDEFEXT def = CopyCurrentDefinition(im, NextPabId(im));
    ApplyChangeRequest(im, &def);
    def.flags2 &= static_cast<WORD>(~0x3802);
    CorrectTableOffsets(im, &def);
    UseDefinition(im, def);
  } else {
    EmitPabReference(im);
  }
  EmitEmptyText(im);
  im->text_run_length = 0;
}

WalkFlow ListItemBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  std::string type = ItemType(im, node);
  const html_node* previous = node->prev;
  while (previous && !IsStartTag(previous)) previous = previous->prev;
  const bool firstItem = !previous;
  // The first item takes the list's own type when its class says nothing of its own.
  if (firstItem && im->list_depth > 0 && im->list_depth < im->list_types_at_start.size() && !*ClassOf(node) &&
      !GetStyleValue(node, "list-style-type", im->stylesheet, im->extra_stylesheet) &&
      !GetStyleValue(node, "list-style", im->stylesheet, im->extra_stylesheet) && !GetAttributeValue(node, "type"))
    type = im->list_types_at_start[im->list_depth];
  std::string format = type.empty() ? std::string("-LIST_TYPE") : type;
  if (im->list_depth > 0 && im->list_depth < im->list_formats.size()) {
    format += im->list_formats[im->list_depth];
  } else {
    // An item outside a list: the margin by nesting.
    const int outer = std::max(CountAncestors(node, "ol", "ul") - 1, 0);
    char margins[200];
    std::snprintf(margins, sizeof margins,
                  " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'",
                  outer * 0.25 + 1.25, outer * 0.25 + 1.25, outer * 0.25 + (im->table_depth ? 0.25 : 1.25),
                  outer * 0.25 + (im->table_depth ? 0.25 : 1.25));
    format += margins;
  }
  ResetChangeRequest(im);
  ParseChangeRequest(im, format);
  // A list that opens a table cell formats the cell's own empty paragraph.
  if (firstItem) {
    if (RecordNode* cellDefinition = CellSkeletonDefinition(im)) {
      _CDPABDEFEXT def{};
      std::memcpy(&def, cellDefinition->bytes, std::min<size_t>(cellDefinition->length, sizeof def));
      ApplyChangeRequest(im, &def);
      CorrectTableOffsets(im, &def);
      ForgetDefinition(im, cellDefinition);
      std::memcpy(cellDefinition->bytes, &def, std::min<size_t>(cellDefinition->length, sizeof def));
      WriteWordLE(cellDefinition->bytes, 0, SIG_CD_PABDEFINITION);
      WriteWordLE(cellDefinition->bytes, 2, static_cast<WORD>(cellDefinition->length));
      FileDefinition(im, cellDefinition);
      std::memcpy(im->pass->writer.currentPabDefinition, cellDefinition->bytes,
                  std::min<size_t>(cellDefinition->length, kPabImageSize));
      SetPabId(im, def.id);
      im->text_run_length = 0;
      im->list_item_pending = false;
      return WalkFlow::kWalkChildren;
    }
  }
  _CDPABDEFEXT def = CopyCurrentDefinition(im, NextPabId(im));
  ApplyChangeRequest(im, &def);
  if (!im->insert_after || im->insert_after->signature != SIG_CD_PARAGRAPH) EmitParagraphRecord(im);
  CorrectTableOffsets(im, &def);
  UseDefinition(im, def);
  EmitEmptyText(im);
  im->text_run_length = 0;
  im->list_item_pending = false;
  return WalkFlow::kWalkChildren;
}
