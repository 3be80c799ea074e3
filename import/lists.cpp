// Lists: a list's start writes the paragraph of its first item, whose definition carries the
// list type (the list's class, a check-box image, its type value, else its kind and nesting; the
// first item's own type when it names one), the list's spacing (margin-top, margin-bottom,
// line-height) and left margin (CSS margins and paddings, else a quarter inch a level). Each
// further item writes a paragraph of its own in the list's format with the item's type,
// reusing an equal definition. A list opening a table cell formats the cell's own paragraph.
// After a nested list the enclosing list goes on: the next item's paragraph in the enclosing
// list's type and format (unless the item names its own type), text at the item's margin
// without a bullet. After the outermost list the definition in force before it returns.
// Lists nest 49 deep.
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
    if (paddingPercent && marginPercent) pad = PageNumber(padding.c_str());
    else if (!paddingPercent && !marginPercent) pad = CssLengthToInches(im, padding.c_str(), 0.25);
  }
  char text[300];
  const bool inTable = im->table_depth > 0;
  if (margin && marginPercent) {
    const double percent = PageNumber(margin.c_str()) + pad;
    std::snprintf(text, sizeof text, " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", percent,
                  percent);
  } else if (margin) {
    double indent = GetInheritedLength(im, list, "margin-left", 2, false) +
                    GetInheritedLength(im, list, "padding-left", 2, false);
    if (border && PageNumber(border.c_str()) != 0) indent = std::max(indent, 0.5);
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

// The definition in force before the list of level `level` + 1 began, in force again.
void RestoreDefinition(ImportContext* im, WORD level) {
  if (level < im->list_prior_definitions.size())
    std::memcpy(im->pass->writer.currentPabDefinition, &im->list_prior_definitions[level],
                std::min<size_t>(sizeof(_CDPABDEFEXT), kPabImageSize));
  SetPabId(im, im->list_prior_ids[level]);
}

// The next sibling that is more than blanks or a comment, or null.
const html_node* NextNode(const ImportContext* im, const html_node* n) {
  for (; n; n = n->next) {
    if (n->type == html::node_comment || n->type == html::node_procins) continue;
    if (n->type != html::node_text) return n;
    if (n->end <= n->start) continue;
    if (!im->lexer || n->end > im->lexer->size) return n;
    for (uint32_t i = n->start; i < n->end; ++i) {
      const char c = im->lexer->buffer[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return n;
    }
  }
  return nullptr;
}

// The definition in force from here: its image and its id.
void MakeCurrent(ImportContext* im, const _CDPABDEFEXT& def) {
  std::memset(im->pass->writer.currentPabDefinition, 0, kPabImageSize);
  std::memcpy(im->pass->writer.currentPabDefinition, &def, std::min<size_t>(sizeof def, kPabImageSize));
  SetPabId(im, def.id);
}

// Whether an item names its own type: its class, a check-box image, a type value.
bool HasOwnType(ImportContext* im, const html_node* li) {
  const char* cls = ClassOf(li);
  if (std::strcmp(cls, "checked") == 0 || std::strcmp(cls, "unchecked") == 0) return true;
  if (CheckBoxImage(GetStyleValue(li, "list-style-image", im->stylesheet, im->extra_stylesheet))) return true;
  return static_cast<bool>(TypeValue(im, li));
}

// The type an enclosing list goes on with after a list nested in it ends: its class or
// check-box image as at its start, else its type value (with the marks our renderer writes),
// else its kind and nesting.
std::string EnclosingType(ImportContext* im, const html_node* list, WORD depth) {
  const bool unordered = IsElementNamed(list, "ul");
  if (unordered) {
    const std::string start = ListType(im, list);
    if (start == "+CHECKED_LIST" || start == "+UNCHECKED_LIST") return start;
  }
  const StyleValue v = TypeValue(im, list);
  if (v) {
    const std::string t = v.str();
    if (ContainsNoCase(t, "_a_unchecked")) return "+UNCHECKED_LIST";
    if (ContainsNoCase(t, "_a_checked")) return "+CHECKED_LIST";
    if (!t.empty() && t[0] == '1') return "+NUMBERED_LIST";
    if (!unordered) return OrderedType(v);
    if (t == "square" || t == "circle" || ContainsNoCase(t, "disc") || ContainsNoCase(t, "circle") ||
        ContainsNoCase(t, "square"))
      return UnorderedType(v, depth);
  }
  return unordered ? BulletByNesting(depth) : "+NUMBERED_LIST";
}

}  // namespace

WalkFlow ListBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (IsElementNamed(node, "ul") && strcasecmp(ClassOf(node), "RTTabUL") == 0) {
    im->skip_children = true;
    return WalkFlow::kWalkChildren;
  }
  // Lists nest 49 deep; deeper ones continue in the 49th level's format.
  if (im->list_depth >= kImportListLevels - 1) {
    ++im->list_overflow;
    im->list_item_pending = false;
    return WalkFlow::kWalkChildren;
  }
  im->list_prior_ids[im->list_depth] = CurrentPabId(im);
  if (im->list_prior_definitions.size() <= im->list_depth) im->list_prior_definitions.resize(im->list_depth + 1);
  std::memcpy(&im->list_prior_definitions[im->list_depth], im->pass->writer.currentPabDefinition,
              std::min<size_t>(sizeof(_CDPABDEFEXT), kPabImageSize));
  const WORD depth = ++im->list_depth;
  if (im->list_formats.size() <= depth) im->list_formats.resize(depth + 1);
  if (im->list_types_at_start.size() <= depth) im->list_types_at_start.resize(depth + 1);
  if (im->list_definitions.size() <= depth) im->list_definitions.resize(depth + 1);
  im->list_formats[depth] = ListFormat(im, node);
  im->list_types_at_start[depth] = ListType(im, node);
  // The first item's paragraph: the list's type, or the type the item names itself.
  const html_node* first = node->content;
  while (first && !IsStartTag(first)) first = first->next;
  std::string type = im->list_types_at_start[depth];
  if (IsElementNamed(first, "li") && HasOwnType(im, first)) type = ItemType(im, first);
  ResetChangeRequest(im);
  ParseChangeRequest(im, (type.empty() ? std::string("-LIST_TYPE") : type) + im->list_formats[depth]);

  // The list's start writes the paragraph of its first item; a list opening a table cell
  // formats the cell's own empty paragraph instead.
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
    im->list_definitions[depth] = def;
  } else {
    _CDPABDEFEXT def = CopyCurrentDefinition(im, NextPabId(im));
    ApplyChangeRequest(im, &def);
    if (!im->insert_after || im->insert_after->signature != SIG_CD_PARAGRAPH) EmitParagraphRecord(im);
    CorrectTableOffsets(im, &def);
    UseDefinition(im, def);
    def.id = CurrentPabId(im);
    MakeCurrent(im, def);
    im->list_definitions[depth] = def;
    EmitEmptyText(im);
  }
  im->text_run_length = 0;
  im->list_item_pending = true;
  return WalkFlow::kWalkChildren;
}

void ListAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (IsElementNamed(node, "ul") && strcasecmp(ClassOf(node), "RTTabUL") == 0) return;
  if (im->list_overflow) {
    --im->list_overflow;
    return;
  }
  if (im->list_depth == 0) return;
  const WORD depth = im->list_depth;
  const bool pending = im->list_item_pending;
  im->list_item_pending = false;
  --im->list_depth;
  const html_node* next = NextNode(im, node->next);
  if (depth < 2) {
    // The outermost list: the format in force before it, and what follows inline in a
    // paragraph of its own.
    RestoreDefinition(im, 0);
    if (!next || IsBlockElement(next) || IsElementNamed(next, "li") || IsElementNamed(next, "table")) return;
    EmitParagraphBreak(im);
    EmitEmptyText(im);
    im->text_run_length = 0;
    return;
  }
  RestoreDefinition(im, depth - 1);
  if (pending) return;
  // Where the enclosing list goes on: up from the list past the lists and items that end
  // their parents, to the first element that has something after it.
  const html_node* point = node;
  while (point && (IsElementNamed(point, "li") || IsElementNamed(point, "ol") || IsElementNamed(point, "ul")) &&
         !NextNode(im, point->next))
    point = point->parent;
  if (!point) return;
  const html_node* sibling = NextNode(im, point->next);
  if (!sibling || IsElementNamed(sibling, "div") || IsElementNamed(sibling, "table")) return;
  if (sibling->type == html::node_start && sibling->tag && IsBlockElement(sibling) &&
      !IsElementNamed(sibling, "ol") && !IsElementNamed(sibling, "ul"))
    return;
  const bool item = IsElementNamed(sibling, "li");
  // An item that says its own type writes its own paragraph.
  if (item && HasOwnType(im, sibling)) return;
  // The list that goes on, and its level.
  const html_node* enclosing = FindAncestor(point, "ol", "ul");
  const WORD outer = static_cast<WORD>(
      std::clamp(enclosing ? CountAncestors(enclosing, "ol", "ul") + 1 : 1, 1, static_cast<int>(depth) - 1));
  std::string format = enclosing ? EnclosingType(im, enclosing, outer) : std::string("-LIST_TYPE");
  if (outer < im->list_formats.size()) format += im->list_formats[outer];
  ResetChangeRequest(im);
  ParseChangeRequest(im, format);
  _CDPABDEFEXT def = CopyCurrentDefinition(im, NextPabId(im));
  ApplyChangeRequest(im, &def);
  EmitParagraphRecord(im);
  CorrectTableOffsets(im, &def);
  if (!item) {
    // Text that goes on in the item after its nested list: the item's margin, no bullet.
    def.flags &= static_cast<WORD>(~0x07FE);
    def.flags2 &= static_cast<WORD>(~0x3802);
  }
  UseDefinition(im, def);
  def.id = CurrentPabId(im);
  MakeCurrent(im, def);
  EmitEmptyText(im);
  im->text_run_length = 0;
  im->list_item_pending = item;
}

WalkFlow ListItemBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  // The first item (or the item after a nested list) writes into the paragraph waiting for it,
  // while nothing has been written there yet.
  const bool waiting = im->list_item_pending && im->insert_after && im->insert_after->signature == SIG_CD_TEXT &&
                       im->insert_after->length == 8;
  im->list_item_pending = false;
  if (waiting) return WalkFlow::kWalkChildren;
  const std::string type = ItemType(im, node);
  _CDPABDEFEXT def{};
  if (im->list_depth > 0 && im->list_depth < im->list_definitions.size()) {
    // An item of the list: the list's format with the item's type.
    def = im->list_definitions[im->list_depth];
    def.id = NextPabId(im);
    ResetChangeRequest(im);
    ParseChangeRequest(im, type.empty() ? std::string("-LIST_TYPE") : type);
  } else {
    // An item outside a list: the margin by nesting.
    const int outer = std::max(CountAncestors(node, "ol", "ul") - 1, 0);
    char margins[200];
    std::snprintf(margins, sizeof margins,
                  " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'",
                  outer * 0.25 + 1.25, outer * 0.25 + 1.25, outer * 0.25 + (im->table_depth ? 0.25 : 1.25),
                  outer * 0.25 + (im->table_depth ? 0.25 : 1.25));
    ResetChangeRequest(im);
    ParseChangeRequest(im, (type.empty() ? std::string("-LIST_TYPE") : type) + margins);
    def = CopyCurrentDefinition(im, NextPabId(im));
  }
  ApplyChangeRequest(im, &def);
  if (!im->insert_after || im->insert_after->signature != SIG_CD_PARAGRAPH) EmitParagraphRecord(im);
  if (im->list_depth == 0) CorrectTableOffsets(im, &def);
  UseDefinition(im, def);
  def.id = CurrentPabId(im);
  MakeCurrent(im, def);
  EmitEmptyText(im);
  im->text_run_length = 0;
  return WalkFlow::kWalkChildren;
}
