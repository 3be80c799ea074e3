// The CSS rule store shared by the HTML import and the renderer: a style sheet of three rule
// lists (id rules, class rules, element rules), each rule a selector chain with its
// declarations, and the matcher that tests a rule against a parse-tree element.
//
// The HTML import's style-sheet reader (import/css.h) fills a store from style elements,
// linked sheets and UseStyleSheet= resources; a rendering fills its own store through
// `gRenderCssHooks.parseStyleSheet` and through the named-style builder, which makes one rule
// per named paragraph style (AddSimpleSelector, InsertElementRule) and looks the rules up by
// paragraph id.
//
// Selectors. One compound selector is an optional element name with conditions: an id is the
// condition ("id", value, 2), a class ("class", value, 3); the pseudo elements ":before" and
// ":after" are kinds 5 and 6. The compound to the left is the parent, joined by relation 1
// (parent element) or 2 (some ancestor); with neither bit the parent is not tested.
//
// Order. Each list stays sorted by its key (the id or class value with case, the element name
// without): a rule whose key equals the first rule's goes right after it; elsewhere a new rule
// goes before the first rule whose key is equal or greater. Rules with equal selectors are
// merged by the reader (their declarations joined), not added twice.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace html {
struct html_node;
}

struct RenderContext;

enum css_condition_kind : WORD {
  kCssPresent = 1,     // the attribute is present
  kCssEquals = 2,      // equals the value, without regard to case
  kCssWord = 3,        // the value is one of the blank-separated words of the attribute
  kCssDashPrefix = 4,  // equals the value or begins with it and "-", without regard to case
  kCssBefore = 5,      // pseudo element :before
  kCssAfter = 6,       // pseudo element :after
};

constexpr WORD kCssRelationChild = 1;
constexpr WORD kCssRelationDescendant = 2;

struct css_condition {
  std::string name;
  std::string value;
  bool hasValue = false;
  WORD kind = 0;
  css_condition* next = nullptr;
};

// One compound selector. Owns its conditions and its parent chain.
struct css_selector {
  std::string element;
  WORD relation = 0;
  css_condition* conditions = nullptr;  // kinds 1-4, newest first
  css_condition* pseudo = nullptr;      // kinds 5-6, newest first
  css_selector* parent = nullptr;

  css_selector(const char* element, WORD relation);
  ~css_selector();
  css_selector(const css_selector&) = delete;
  css_selector& operator=(const css_selector&) = delete;

  // 1 when taken, 0 when refused (empty name; an empty value for kinds 3 and 4; an unknown
  // kind). Kind 2 keeps an empty value; kind 1 keeps none.
  int AddCondition(const char* name, const char* value, WORD kind);
  // Same relation, element (no case), parent presence, conditions (kind, name and value with
  // case, in any order), pseudo conditions unless ignored, then the parents alike.
  int Equals(const css_selector* other, int ignorePseudo) const;
};

// One declaration of a rule, as the style lookup reads it.
struct css_declaration {
  std::string name;
  std::string value;
};

struct css_rule {
  css_selector* selector = nullptr;       // head of the chain (owned)
  // The declarations parsed on first use by the style lookup (sorted by name, the first of
  // equal names kept); `parsedReady` tells whether they were made.
  std::vector<css_declaration> parsed;
  bool parsedReady = false;
  std::string declarations;               // the text between the braces (pieces joined)
  bool hasDeclarations = false;
  // Named paragraph styles (renderer only).
  WORD paragraphId = 0;
  DWORD fontId = 0;                       // 4 bytes: face, attributes, colour, size
  bool hasFont = false;
  DWORD colorValue = 0;                   // RGB of the font's colour index (red low)
  bool hasColor = false;

  css_rule() = default;
  ~css_rule();
  css_rule(const css_rule&) = delete;
  css_rule& operator=(const css_rule&) = delete;

  // A selector of that element with the class condition when `className` is not empty; it
  // becomes the head, the previous head its parent. Nothing when both names are empty.
  void AddSimpleSelector(const char* element, const char* className, WORD relation = 0);
  // Refused (0) for a null text or a length of 0 or above 4,096; else the text is replaced
  // (SetDeclarations) or joined after the old one with one blank (AppendDeclarations).
  int SetDeclarations(const char* text, size_t length);
  int AppendDeclarations(const char* text, size_t length);
  // 0 unless the node is an element (start or empty-element tag) with a name; 1 for a rule
  // without selector; else the head selector matched with the three flags.
  int Matches(const html::html_node* node, int ignoreId, int ignoreClass, int pseudo) const;

  // The element of the head selector ("" when none) and its class condition ("" when none).
  const std::string& Element() const;
  const std::string& ClassName() const;
};

struct css_stylesheet {
  std::vector<css_rule*> idRules;       // sorted by id, with case
  std::vector<css_rule*> classRules;    // sorted by class, with case
  std::vector<css_rule*> elementRules;  // sorted by element name without regard to case

  css_stylesheet() = default;
  ~css_stylesheet();
  css_stylesheet(const css_stylesheet&) = delete;
  css_stylesheet& operator=(const css_stylesheet&) = delete;

  // Ignores a null rule or one without selector; a first condition ("id", value, 2) sends the
  // rule to the id list, ("class", value, 3) to the class list, anything else to the element
  // list. The store owns the rule afterwards.
  void AddRule(css_rule* rule);
  void InsertIdRule(css_rule* rule);
  void InsertClassRule(css_rule* rule);
  void InsertElementRule(css_rule* rule);
  // The first rule of the list the selector designates whose selector equals it, or null.
  css_rule* FindEqualRule(const css_selector* selector, int ignorePseudo) const;
  size_t RuleCount() const { return idRules.size() + classRules.size() + elementRules.size(); }
  void Clear();

  // The rules the style lookup found to apply to an element, in the order it asks them, kept
  // while the sheet does not change (every rule added clears them).
  mutable std::unordered_map<const html::html_node*, std::vector<css_rule*>> applying;
};

// The key a rule is filed under in the id and class lists ("" when none).
const std::string& RuleIdKey(const css_rule* rule);
const std::string& RuleClassKey(const css_rule* rule);

// Matches one selector (and its parents) against an element node.
int MatchSelector(const css_selector* selector, const html::html_node* node, int ignoreId,
                  int ignoreClass, int pseudo);

// Services of the HTML import that a rendering uses when it is linked in.
struct RenderCssHooks {
  // Parses CSS text into the context's style sheet (RenderStyleSheet). Null: UseStyleSheet=
  // texts are not read.
  void (*parseStyleSheet)(RenderContext* context, const char* css, size_t length) = nullptr;
};
extern RenderCssHooks gRenderCssHooks;

// The context's style sheet, made on first use.
css_stylesheet* RenderStyleSheet(RenderContext* context);
