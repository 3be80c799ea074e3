/*
 * Builds CSS selectors, matches them against HTML nodes, and files rules in a sheet's id, class
 * and element lists. A selector is the rightmost part of a chain whose `parent` links run
 * leftwards, so matching starts at the node itself and climbs towards the root. Ownership follows
 * the same links: a sheet deletes its rules, a rule its selector, a selector its parent and
 * conditions. Conditions are pushed at the head of their list, and that head alone decides which
 * list a rule is filed in and its id or class key. Selectors should therefore be complete before
 * their rule is added.
 */
#include "render/css.h"

#include <strings.h>

#include <cstring>

#include "html/nodes.h"
#include "html/types.h"

RenderCssHooks gRenderCssHooks;

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Folds ASCII letters only, so the sort key made from it doesn't depend on the locale.
std::string LowerCopy(const std::string& s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

void FreeConditions(css_condition* c) {
  while (c) {
    css_condition* next = c->next;
    delete c;
    c = next;
  }
}

size_t CountConditions(const css_condition* c) {
  size_t n = 0;
  for (; c; c = c->next) ++n;
  return n;
}

bool SameCondition(const css_condition* a, const css_condition* b) {
  return a->kind == b->kind && a->name == b->name && a->hasValue == b->hasValue &&
         (!a->hasValue || a->value == b->value);
}

// Every condition of `a` has its like in `b`, and the lists are as long.
bool SameConditionLists(const css_condition* a, const css_condition* b) {
  if (CountConditions(a) != CountConditions(b)) return false;
  for (const css_condition* x = a; x; x = x->next) {
    bool found = false;
    for (const css_condition* y = b; y && !found; y = y->next) found = SameCondition(x, y);
    if (!found) return false;
  }
  return true;
}

// Lets the accessors below return a reference even when there is no value to refer to.
const std::string kEmpty;

// Whether `word` is one of the blank-separated words of `text` (with case).
bool HasWord(const char* text, const std::string& word) {
  // Without this test an empty word would equal the zero-length piece left after trailing blanks.
  if (word.empty()) return false;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f') ++p;
    // Lengths are compared first, so in "notes note" the word "note" skips the five-letter piece
    // and matches the second.
    if (static_cast<size_t>(p - start) == word.size() &&
        std::memcmp(start, word.data(), word.size()) == 0)
      return true;
  }
  return false;
}

// An absent attribute fails every kind of condition, while one without a value counts as an empty
// string and still satisfies kCssPresent. Equality and dash prefix ignore case; word matching does
// not.
bool ConditionMet(const css_condition* c, const html::html_node* node) {
  const html::html_attval* a = html::FindNodeAttribute(node, c->name.c_str());
  if (!a) return false;
  const char* v = a->value ? a->value : "";
  switch (c->kind) {
    case kCssPresent: return true;
    case kCssEquals: return strcasecmp(v, c->value.c_str()) == 0;
    case kCssWord: return HasWord(v, c->value);
    case kCssDashPrefix: {
      const size_t n = c->value.size();
      // For the value "en", n is 2: "en-US" passes because v[2] is '-', "english" fails on 'g'.
      // Reading v[n] stays within the string, since the first n characters have already matched.
      return strcasecmp(v, c->value.c_str()) == 0 ||
             (strncasecmp(v, c->value.data(), n) == 0 && v[n] == '-');
    }
    default: return false;
  }
}

// Accepts null so that callers can pass a missing parent, and requires an element name because
// MatchSelector compares it without a further check.
bool IsElementNode(const html::html_node* node) {
  return node && (node->type == html::node_start || node->type == html::node_start_end) &&
         node->element;
}

// Inserts `rule` into `list` sorted by `key`: right after the first rule when the keys are
// equal, elsewhere before the first rule whose key is equal or greater.
template <class KeyOf>
void InsertSorted(std::vector<css_rule*>& list, css_rule* rule, KeyOf keyOf) {
  // With keys a, c in the list, a new b goes before c, a second c before the old c, but a second a
  // after the first.
  const std::string key = keyOf(rule);
  if (!list.empty() && keyOf(list.front()) == key) {
    list.insert(list.begin() + 1, rule);
    return;
  }
  auto at = list.begin();
  while (at != list.end() && keyOf(*at) < key) ++at;
  list.insert(at, rule);
}

// Looks at the head of the list only, which is the condition added last. A class followed by a
// later title condition is thus not found here.
const css_condition* FirstConditionOfKind(const css_selector* s, const char* name, WORD kind) {
  if (!s || !s->conditions) return nullptr;
  const css_condition* c = s->conditions;
  return c->kind == kind && c->name == name && !c->value.empty() ? c : nullptr;
}

}  // namespace

// --- Selectors ------------------------------------------------------------------------------

css_selector::css_selector(const char* name, WORD rel) : element(name ? name : ""), relation(rel) {}

css_selector::~css_selector() {
  FreeConditions(conditions);
  FreeConditions(pseudo);
  delete parent;
}

// Returns 1 when the condition was stored and 0 when it was refused. Every refusal comes before
// the allocation, so the selector is then unchanged.
int css_selector::AddCondition(const char* name, const char* value, WORD kind) {
  if (!name || !*name) return 0;
  if ((kind == kCssWord || kind == kCssDashPrefix) && (!value || !*value)) return 0;
  if (kind < kCssPresent || kind > kCssAfter) return 0;
  auto* c = new css_condition;
  c->name = name;
  c->kind = kind;
  if (kind != kCssPresent && kind != kCssBefore && kind != kCssAfter) {
    c->value = value ? value : "";
    c->hasValue = true;
  }
  // Relies on the order of the kind constants: from kCssBefore up to kCssAfter they belong to
  // `pseudo`, the lower ones to `conditions`.
  css_condition*& list = kind >= kCssBefore ? pseudo : conditions;
  c->next = list;
  list = c;
  return 1;
}

// Compares the whole parent chain link by link. The order in which conditions were added doesn't
// matter, and element names are compared without case.
int css_selector::Equals(const css_selector* other, int ignorePseudo) const {
  if (!other || relation != other->relation || !EqualNoCase(element, other->element)) return 0;
  if ((parent == nullptr) != (other->parent == nullptr)) return 0;
  if (!SameConditionLists(conditions, other->conditions)) return 0;
  if (!ignorePseudo && !SameConditionLists(pseudo, other->pseudo)) return 0;
  return parent ? parent->Equals(other->parent, ignorePseudo) : 1;
}

int MatchSelector(const css_selector* s, const html::html_node* node, int ignoreId,
                  int ignoreClass, int pseudoFlag) {
  if (!s || !IsElementNode(node)) return 0;
  // A nonzero flag accepts only selectors with a pseudo condition, zero only those without, so one
  // call never reports both sorts.
  if (pseudoFlag ? s->pseudo == nullptr : s->pseudo != nullptr) return 0;
  if (!s->element.empty() && strcasecmp(s->element.c_str(), node->element) != 0) return 0;
  for (const css_condition* c = s->conditions; c; c = c->next) {
    // The ignore flags make a selector with such a condition fail outright; they don't merely skip
    // the condition.
    if (ignoreClass && strcasecmp(c->name.c_str(), "class") == 0) return 0;
    if (ignoreId && strcasecmp(c->name.c_str(), "id") == 0) return 0;
    if (!ConditionMet(c, node)) return 0;
  }
  if (!s->parent) return 1;
  // The parents of a rule carry no pseudo condition of their own.
  if (s->relation & kCssRelationChild)
    return MatchSelector(s->parent, node->parent, ignoreId, ignoreClass, 0);
  if (s->relation & kCssRelationDescendant) {
    // Tries each ancestor in turn, since the nearest fit may fail further up. For "ul > li em"
    // with em in li in ol in li in ul, the inner li fails because its parent is ol, and the outer
    // one matches.
    for (const html::html_node* a = node->parent; a; a = a->parent)
      if (MatchSelector(s->parent, a, ignoreId, ignoreClass, 0)) return 1;
    return 0;
  }
  return 1;
}

// --- Rules ----------------------------------------------------------------------------------

css_rule::~css_rule() { delete selector; }

// Call it from left to right: the new part becomes the rule's selector and the previous one its
// parent. Adding "div" and then class "note" leaves the note part in front, and `rel` tells how it
// relates to div.
void css_rule::AddSimpleSelector(const char* elementName, const char* className, WORD rel) {
  const bool noElement = !elementName || !*elementName;
  const bool noClass = !className || !*className;
  if (noElement && noClass) return;
  auto* s = new css_selector(elementName, rel);
  if (!noClass && !s->AddCondition("class", className, kCssWord) && noElement) {
    delete s;
    return;
  }
  s->parent = selector;
  selector = s;
}

int css_rule::SetDeclarations(const char* text, size_t length) {
  if (!text || length == 0 || length > 4096) return 0;
  declarations.assign(text, length);
  hasDeclarations = true;
  // The parsed form belongs to the old text, so it is dropped whenever the text changes.
  parsed.clear();
  parsedReady = false;
  return 1;
}

// The 4096 limit applies to each piece, not to the total, which can grow beyond it. The space
// keeps the last token of the old text apart from the first of the new.
int css_rule::AppendDeclarations(const char* text, size_t length) {
  if (!text || length == 0 || length > 4096) return 0;
  if (hasDeclarations) declarations += ' ';
  declarations.append(text, length);
  hasDeclarations = true;
  parsed.clear();
  parsedReady = false;
  return 1;
}

// A rule without a selector matches any element node, whatever the flags say.
int css_rule::Matches(const html::html_node* node, int ignoreId, int ignoreClass,
                      int pseudoFlag) const {
  if (!IsElementNode(node)) return 0;
  if (!selector) return 1;
  return MatchSelector(selector, node, ignoreId, ignoreClass, pseudoFlag);
}

const std::string& css_rule::Element() const { return selector ? selector->element : kEmpty; }

// Searches all the conditions, unlike RuleClassKey, so a rule can have a class name here and still
// have an empty class key.
const std::string& css_rule::ClassName() const {
  if (!selector) return kEmpty;
  for (const css_condition* c = selector->conditions; c; c = c->next)
    if (c->kind == kCssWord && c->name == "class") return c->value;
  return kEmpty;
}

const std::string& RuleIdKey(const css_rule* rule) {
  const css_condition* c = rule ? FirstConditionOfKind(rule->selector, "id", kCssEquals) : nullptr;
  return c ? c->value : kEmpty;
}

const std::string& RuleClassKey(const css_rule* rule) {
  const css_condition* c = rule ? FirstConditionOfKind(rule->selector, "class", kCssWord) : nullptr;
  return c ? c->value : kEmpty;
}

// --- Style sheets ---------------------------------------------------------------------------

css_stylesheet::~css_stylesheet() { Clear(); }

// Deletes the rules, so pointers obtained from FindEqualRule are invalid afterwards. A rule must
// be in one list only, or it would be deleted twice.
void css_stylesheet::Clear() {
  applying.clear();
  for (auto* list : {&idRules, &classRules, &elementRules}) {
    for (css_rule* r : *list) delete r;
    list->clear();
  }
}

// Takes ownership: a rule without a selector is deleted at once, so the caller must not use the
// pointer afterwards. Id is tried before class, and whatever has neither at its head goes to the
// element list.
void css_stylesheet::AddRule(css_rule* rule) {
  if (!rule) return;
  if (!rule->selector) {
    delete rule;
    return;
  }
  if (FirstConditionOfKind(rule->selector, "id", kCssEquals))
    InsertIdRule(rule);
  else if (FirstConditionOfKind(rule->selector, "class", kCssWord))
    InsertClassRule(rule);
  else
    InsertElementRule(rule);
}

void css_stylesheet::InsertIdRule(css_rule* rule) {
  applying.clear();
  if (rule) InsertSorted(idRules, rule, [](const css_rule* r) { return RuleIdKey(r); });
}

void css_stylesheet::InsertClassRule(css_rule* rule) {
  applying.clear();
  if (rule) InsertSorted(classRules, rule, [](const css_rule* r) { return RuleClassKey(r); });
}

void css_stylesheet::InsertElementRule(css_rule* rule) {
  applying.clear();
  // The lowered key puts "P" and "p" side by side, in line with the caseless comparison in Equals.
  if (rule) InsertSorted(elementRules, rule, [](const css_rule* r) { return LowerCopy(r->Element()); });
}

// Picks the list by the same head test as AddRule and returns a rule the sheet still owns, or
// null.
css_rule* css_stylesheet::FindEqualRule(const css_selector* s, int ignorePseudo) const {
  if (!s) return nullptr;
  if (const css_condition* id = FirstConditionOfKind(s, "id", kCssEquals)) {
    for (css_rule* r : idRules) {
      // The list is sorted, so a greater key ends the search: looking for "b" among a, c stops at
      // c.
      if (RuleIdKey(r) > id->value) break;
      if (r->selector && r->selector->Equals(s, ignorePseudo)) return r;
    }
    return nullptr;
  }
  if (const css_condition* cls = FirstConditionOfKind(s, "class", kCssWord)) {
    for (css_rule* r : classRules) {
      if (RuleClassKey(r) > cls->value) break;
      if (r->selector && r->selector->Equals(s, ignorePseudo)) return r;
    }
    return nullptr;
  }
  if (s->element.empty()) return nullptr;
  for (css_rule* r : elementRules)
    if (r->selector && r->selector->Equals(s, ignorePseudo)) return r;
  return nullptr;
}
