/*
 * Answers what value a CSS property has for an HTML node, with a StyleValue that tests false when
 * nothing supplies one. A lookup tries the node's inline style, then the rules of the main sheet,
 * then those of the extra sheet. Each source is wrapped as a declaration list and put to
 * ExpandStyleProperty, which looks for the exact name and otherwise derives the value from a
 * shorthand. Parsed inline styles, parsed rules and the rules matching an element are kept after
 * first use, so a style, id or class changed later may go unseen. Section style divs are closed to
 * the general lookup and have their own.
 */
#include "import/style.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "html/memory.h"
#include "html/styles.h"
#include "html/tags.h"
#include "import/queries.h"

using html::html_node;

namespace {

bool NameIs(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The size is compared first because a view need not end in a zero byte; strncasecmp could
// otherwise read past its end.
bool StartsNoCase(std::string_view text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}


bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A value as the converters read it: blanks around it and a trailing "!important" left out.
StyleValue Normalised(const char* value, int source = 1) {
  std::string_view v = value ? value : "";
  size_t a = 0, b = v.size();
  while (a < b && IsBlank(v[a])) ++a;
  while (b > a && IsBlank(v[b - 1])) --b;
  std::string_view core = v.substr(a, b - a);
  // "red !important" becomes "red": the ten characters go first, then the blank that stood before
  // them.
  if (core.size() >= 10 && strncasecmp(core.data() + core.size() - 10, "!important", 10) == 0) {
    core.remove_suffix(10);
    while (!core.empty() && IsBlank(core.back())) core.remove_suffix(1);
  }
  // When nothing was cut, the caller's pointer is handed on. A trimmed view cannot be, since it
  // may not reach the terminating zero, so it becomes a string of its own.
  if (core.size() == v.size()) return StyleValue::Borrowed(value, source);
  return StyleValue::Made(std::string(core), source);
}

// Blanks inside parentheses split as well: "rgb(1, 2, 3)" gives "rgb(1,", "2," and "3)". Callers
// that need such a colour whole have to rejoin it or read the original text.
std::vector<std::string> SplitBlanks(std::string_view v) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsBlank(v[i])) ++i;
    const size_t start = i;
    while (i < v.size() && !IsBlank(v[i])) ++i;
    if (i > start) out.emplace_back(v.substr(start, i - start));
  }
  return out;
}

// The four-value rule: top, right, bottom, left.
struct Sides {
  std::string top, right, bottom, left;
};
// "1px 2px 3px" gives top 1px, right and left 2px, bottom 3px. No tokens leave all four sides
// empty, and tokens after the fourth are ignored.
Sides FourValues(std::string_view v) {
  std::vector<std::string> t = SplitBlanks(v);
  Sides s;
  switch (t.size()) {
    case 0: break;
    case 1: s.top = s.right = s.bottom = s.left = t[0]; break;
    case 2: s.top = s.bottom = t[0]; s.right = s.left = t[1]; break;
    case 3: s.top = t[0]; s.right = s.left = t[1]; s.bottom = t[2]; break;
    default: s.top = t[0]; s.right = t[1]; s.bottom = t[2]; s.left = t[3]; break;
  }
  return s;
}

// The side must be in lower case, although property names are otherwise compared without case.
// Null means that the word is not a side.
const std::string* Side(const Sides& s, std::string_view side) {
  if (side == "top") return &s.top;
  if (side == "right") return &s.right;
  if (side == "bottom") return &s.bottom;
  if (side == "left") return &s.left;
  return nullptr;
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// The first declaration named like `name` (no case), or null.
const char* Find(const DeclarationList& list, const char* name) {
  const char* found = nullptr;
  list.Any([&](const char* n, const char* v) {
    if (strcasecmp(n, name) != 0) return false;
    found = v;
    return true;
  });
  return found;
}

// The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can be.
bool BeginsDigit(std::string_view t) { return !t.empty() && std::isdigit(static_cast<unsigned char>(t[0])); }
bool EndsDigit(std::string_view t) { return !t.empty() && std::isdigit(static_cast<unsigned char>(t.back())); }

// "0", "2px" and "1.5em" pass. "thin" fails for want of a leading digit, and "50%" because it
// neither ends in a digit nor contains one of the units.
bool IsLengthToken(std::string_view t) {
  return BeginsDigit(t) && (EndsDigit(t) || ContainsNoCase(t, "px") || ContainsNoCase(t, "pt") ||
                            ContainsNoCase(t, "in") || ContainsNoCase(t, "em"));
}
// A leading digit counts too, so that the search for a style word in BorderPart passes over widths
// as well as colours.
bool IsColourLike(std::string_view t) {
  return BeginsDigit(t) || (!t.empty() && t[0] == '#') || StartsNoCase(t, "rgb");
}
bool IsHashOrRgb(std::string_view t) { return (!t.empty() && t[0] == '#') || StartsNoCase(t, "rgb"); }

// One part of a "border" shorthand value.
StyleValue BorderPart(std::string_view value, std::string_view part) {
  // For "1px solid #ccc" the first token is "1px", the second "solid" and the rest "#ccc", which
  // answer width, style and color in turn. The tests below also allow for other orders.
  std::vector<std::string> t = SplitBlanks(value);
  const std::string t1 = !t.empty() ? t[0] : "";
  const bool hasT2 = t.size() >= 2;
  const std::string t2 = hasT2 ? t[1] : "";
  // The rest: everything after the blank that follows the second token.
  std::string rest;
  bool hasRest = false;
  {
    // The original text is walked again, not the tokens, so that the rest of "1px solid rgb(1, 2,
    // 3)" keeps its inner blanks and stays one colour.
    size_t i = 0, tokens = 0;
    while (i < value.size() && tokens < 2) {
      while (i < value.size() && IsBlank(value[i])) ++i;
      while (i < value.size() && !IsBlank(value[i])) ++i;
      ++tokens;
    }
    while (i < value.size() && IsBlank(value[i])) ++i;
    if (tokens == 2 && i < value.size()) {
      rest = std::string(value.substr(i));
      while (!rest.empty() && IsBlank(rest.back())) rest.pop_back();
      hasRest = !rest.empty();
    }
  }
  std::string out;
  if (part == "width") {
    // The first token that looks like a length wins. "solid red" has none and no third part, so it
    // gets 1px; with a third part that is no length either, the answer is an empty text.
    if (BeginsDigit(t1)) out = t1;
    else if (strcasecmp(t1.c_str(), "none") == 0) out = "none";
    else if (IsLengthToken(t2)) out = t2;
    else if (hasRest && IsLengthToken(rest)) out = rest;
    else out = hasRest ? "" : "1px";
  } else if (part == "style") {
    if (!hasT2) return {};
    // "1px solid red" answers from the second token. In "solid 1px red" that token starts with a
    // digit, so the first is used; in "2px #f00 dashed" both are passed over and the rest gives
    // "dashed".
    if (!IsColourLike(t2)) out = t2;
    else if (strcasecmp(t1.c_str(), "none") == 0) out = "none";
    else if (!IsColourLike(t1)) out = t1;
    else if (hasRest && !IsColourLike(rest)) out = rest;
  } else if (part == "color") {
    if (!hasRest) return {};
    // A hash or rgb colour is looked for in the rest, then in the second token, then in the first.
    // If there is none and the rest ends in pt or px, as in "solid red 1px", the second token is
    // the colour.
    if (IsHashOrRgb(rest)) out = rest;
    else if (strcasecmp(t1.c_str(), "none") == 0) out = "";
    else if (IsHashOrRgb(t2)) out = t2;
    else if (IsHashOrRgb(t1)) out = t1;
    else if (rest.size() >= 3 && (rest.compare(rest.size() - 2, 2, "pt") == 0 ||
                                  rest.compare(rest.size() - 2, 2, "px") == 0))
      out = t2;
  } else {
    return {};
  }
  return StyleValue::Made(Cut(out, 31));
}

// The background shorthand's tokens t1 .. t4 by the four-value rule.
StyleValue BackgroundPart(std::string_view value, std::string_view part) {
  // With fewer than four tokens the rule repeats them: "url(a.png) center" becomes url, center,
  // url, center, so its position reads "center center". With four, "url(a.png) no-repeat left top"
  // gives "left top".
  const Sides s = FourValues(value);
  const std::string t[4] = {s.top, s.right, s.bottom, s.left};
  auto position = [](const std::string& x) {
    return StartsNoCase(x, "center") || StartsNoCase(x, "top") || StartsNoCase(x, "left") ||
           StartsNoCase(x, "right") || StartsNoCase(x, "bottom");
  };
  std::string out;
  if (part == "position") {
    for (int k = 1; k < 4; ++k)
      if (position(t[k])) out += (out.empty() ? "" : " ") + t[k];
  } else if (part == "repeat") {
    for (int k = 1; k < 4 && out.empty(); ++k)
      if (ContainsNoCase(t[k], "repeat")) out = t[k];
  } else if (part == "image") {
    for (int k = 0; k < 3 && out.empty(); ++k)
      if (StartsNoCase(t[k], "url")) out = t[k];
  } else if (part == "color") {
    // SplitBlanks breaks "rgb(1, 2, 3)" into three tokens, and a first token ending in a comma
    // shows it; joined again they give "rgb(1,2,3)". When the first token is a url, the second is
    // the colour unless it is a repeat or position word.
    if (StartsNoCase(t[0], "rgb(") && !t[0].empty() && t[0].back() == ',')
      out = t[0] + t[1] + t[2];
    else if (!StartsNoCase(t[0], "url"))
      out = t[0];
    else if (!ContainsNoCase(t[1], "repeat") && !position(t[1]))
      out = t[1];
  }
  return StyleValue::Made(Cut(out, 131));
}

// A border property with a side and a part ("border-top-width").
StyleValue BorderSidePart(const DeclarationList& list, const std::string& name,
                          std::string_view side, std::string_view part) {
  // For "border-top-width" this is "border-top". Pass 1 looks for a declaration of exactly that
  // name, and pass 2 for one whose name is its beginning up to a dash, which is "border".
  const std::string withoutPart = name.substr(0, name.rfind('-'));
  for (int pass = 1; pass <= 2; ++pass) {
    const char* value = nullptr;
    list.Any([&](const char* n, const char* v) {
      const size_t len = std::strlen(n);
      const bool hit = pass == 1 ? strcasecmp(n, withoutPart.c_str()) == 0
                                 : len < withoutPart.size() &&
                                       strncasecmp(n, withoutPart.c_str(), len) == 0 &&
                                       withoutPart[len] == '-';
      if (hit) value = v;
      return hit;
    });
    // Only a missing declaration leads to the next pass. Once a value is found, every branch below
    // returns, so a broader declaration is not consulted even if the answer is empty.
    if (!value) continue;
    std::string_view v = value;
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    // Counts blank characters, not gaps between tokens, so two blanks in a row count twice.
    const size_t blanks = [&] {
      size_t b = 0;
      for (char c : v) b += IsBlank(c);
      return b;
    }();
    auto sideOf = [&]() -> StyleValue {
      const Sides s = FourValues(v);
      const std::string* x = Side(s, side);
      return x ? StyleValue::Made(Cut(*x, 15)) : StyleValue{};
    };
    if (part == "width") {
      if (blanks == 0) return StyleValue::Made(std::string(v));
      for (size_t i = 0; i < v.size(); ++i) {
        // Colours are stepped over so that their digits are not taken for a width: in "solid
        // #123456 2px" the scan jumps past the hash word and answers "2px". An rgb without its
        // closing parenthesis ends the scan.
        if (v[i] == '#') {
          while (i < v.size() && !IsBlank(v[i])) ++i;
          continue;
        }
        if (StartsNoCase(v.substr(i), "rgb")) {
          const size_t close = v.find(')', i);
          if (close == std::string_view::npos) break;
          i = close;
          continue;
        }
        if (std::isdigit(static_cast<unsigned char>(v[i]))) {
          size_t end = i;
          while (end < v.size() && !IsBlank(v[end])) ++end;
          return StyleValue::Made(Cut(std::string(v.substr(i, end - i)), 31));
        }
      }
      if (pass == 1) {
        for (const char* w : {"thick", "thin", "medium"})
          if (ContainsNoCase(v, w)) return StyleValue::Made(w);
        return {};
      }
      return sideOf();
    }
    if (part == "color") {
      if (blanks < 2) return StyleValue::Made(std::string(v));
      // Finds the text after the second blank: in "1px solid #ccc" that starts at index 10 and is
      // "#ccc".
      size_t second = 0, seen = 0;
      for (size_t i = 0; i < v.size(); ++i)
        if (IsBlank(v[i]) && ++seen == 2) {
          second = i + 1;
          break;
        }
      const std::string_view tail = v.substr(second);
      for (size_t i = 0; i < tail.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(tail[i]))) {
          size_t end = i;
          while (end < tail.size() && !IsBlank(tail[end])) ++end;
          return StyleValue::Made(Cut(std::string(tail.substr(i, end - i)), 31));
        }
        if (tail[i] == '#') {
          // Seven characters are the hash and six digits; a shorter colour such as "#fff" is cut
          // at the blank after it.
          std::string c(tail.substr(i, 7));
          const size_t b = c.find_first_of(" \t\r\n");
          if (b != std::string::npos) c.resize(b);
          return StyleValue::Made(c);
        }
        if (StartsNoCase(tail.substr(i), "rgb")) {
          // Reads up to the closing parenthesis and not to a blank, since the components may be
          // separated by blanks.
          const size_t close = tail.find(')', i);
          return StyleValue::Made(std::string(
              tail.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i + 1)));
        }
      }
      if (pass == 1) return StyleValue::Made(std::string(v));
      return sideOf();
    }
    if (part == "style") {
      // The style is taken to be the second word, "solid" in "1px solid red". A single word gives
      // no value.
      const size_t b = v.find_first_of(" \t\r\n");
      if (b == std::string_view::npos) return {};
      std::string_view t = v.substr(b + 1);
      while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
      const size_t e = t.find_first_of(" \t\r\n");
      return StyleValue::Made(Cut(std::string(t.substr(0, e)), 31));
    }
    return {};
  }
  // Pass 3: border-width, border-style or border-color by side.
  const std::string family = "border-" + std::string(part);
  if (const char* value = Find(list, family.c_str())) {
    // For "border-left-width" with "border-width: 1px 2px" the left side is "2px".
    const Sides s = FourValues(value);
    if (const std::string* x = Side(s, side)) return StyleValue::Made(Cut(*x, 15));
  }
  return {};
}

html_node* NearestElement(const html_node* node) {
  for (const html_node* n = node; n; n = n->parent)
    if (IsStartTag(n)) return const_cast<html_node*>(n);
  return nullptr;
}

// The rule's declarations, parsed on first use.
const std::vector<css_declaration>* RuleDeclarations(css_rule* rule) {
  // The flag is set before parsing, so a parse that fails is not tried again; the rule then keeps
  // an empty list and answers nothing.
  if (!rule->parsedReady) {
    rule->parsedReady = true;
    html::style_prop* props = nullptr;
    if (html::RunGuarded([&] { props = html::ParseStyleDeclarations(nullptr, rule->declarations.c_str()); })) {
      for (const html::style_prop* p = props; p; p = p->next)
        if (p->name) rule->parsed.push_back({p->name, p->value ? p->value : ""});
      html::FreeStyleProps(props);
    }
  }
  return &rule->parsed;
}

StyleValue AskRule(css_rule* rule, const char* name) {
  if (!rule->hasDeclarations) return {};
  return ExpandStyleProperty(DeclarationList(RuleDeclarations(rule)), name, true);
}

bool SortsAfter(const std::string& key, const char* value) { return std::strcmp(key.c_str(), value) > 0; }

// The rules of the sheet that apply to the element, in the order they are asked: id rules,
// then class rules, then element rules (each list walked only as far as its keys allow).
const std::vector<css_rule*>& ApplyingRules(const css_stylesheet* sheet, const html_node* e) {
  // The list is worked out once for each element and sheet and then serves every property asked
  // for. An element that no rule matches keeps its empty list too.
  auto [it, fresh] = sheet->applying.try_emplace(e);
  std::vector<css_rule*>& rules = it->second;
  if (!fresh) return rules;
  if (const char* id = GetAttributeValue(e, "id"); id && *id) {
    for (css_rule* r : sheet->idRules) {
      const std::string& key = RuleIdKey(r);
      // Stopping here relies on idRules being sorted by key in byte order; a rule added out of
      // order could be missed.
      if (SortsAfter(key, id)) break;
      if (key == id && r->Matches(e, 0, 1, 0)) rules.push_back(r);
    }
  }
  if (const char* cls = GetAttributeValue(e, "class"); cls && *cls) {
    for (css_rule* r : sheet->classRules) {
      // A substring test only narrows the choice, since "tab" is also found in the class "table",
      // so Matches decides. It gives no order to stop by, and the whole list is walked.
      const std::string& key = RuleClassKey(r);
      if (!key.empty() && std::strstr(cls, key.c_str()) && r->Matches(e, 1, 0, 0)) rules.push_back(r);
    }
  }
  for (css_rule* r : sheet->elementRules) {
    const std::string& element = r->Element();
    if (!element.empty()) {
      // This list must be sorted by element name without regard to case, or the break would skip
      // rules. A rule with an empty element name bypasses the comparison and goes straight to
      // Matches.
      const int order = strcasecmp(element.c_str(), e->element);
      if (order > 0) break;
      if (order != 0) continue;
    }
    if (r->Matches(e, 0, 1, 0)) rules.push_back(r);
  }
  return rules;
}

// The first rule with an answer wins, so an id rule beats a class rule, and a class rule beats an
// element rule.
StyleValue RulesOf(const css_stylesheet* sheet, const html_node* e, const char* name) {
  if (!sheet || sheet->RuleCount() == 0) return {};
  for (css_rule* r : ApplyingRules(sheet, e))
    if (StyleValue v = AskRule(r, name)) return v;
  return {};
}

enum class Group { kBlock, kTable, kOther };
Group GroupOf(const html_node* n) {
  if (!n || !n->tag) return Group::kOther;
  const html::tag_def* t = n->tag;
  if (t == html::tag_div || t == html::tag_p || t == html::tag_blockquote || t == html::tag_center)
    return Group::kBlock;
  if (t == html::tag_td || t == html::tag_th || t == html::tag_tr || t == html::tag_table)
    return Group::kTable;
  return Group::kOther;
}

// The nodes StyleAttrElem visits: the node, then (with `inherit`) its ancestors while they
// are of the node's group.
class Visited {
 public:
  Visited(const html_node* node, bool inherit) : node_(node), inherit_(inherit), group_(GroupOf(node)) {}
  const html_node* First() const { return node_; }
  const html_node* Next(const html_node* n) const {
    if (!inherit_ || !n->parent) return nullptr;
    // From a td the walk goes on through tr and table and stops below a div. A node of neither
    // group climbs all the way to the root.
    if (group_ != Group::kOther && GroupOf(n->parent) != group_) return nullptr;
    return n->parent;
  }

 private:
  const html_node* node_;
  bool inherit_;
  Group group_;
};

}  // namespace

const html::style_prop* InlineStyle(html_node* node) {
  if (!node) return nullptr;
  if (node->style_list) return node->style_list;
  const char* text = GetAttributeValue(node, "style");
  if (!text || !*text) return nullptr;
  // The list is kept on the node, which is why callers holding a const node cast it away. If the
  // parse fails, the list stays null and the next call tries again.
  html::RunGuarded([&] { node->style_list = html::ParseStyleDeclarations(nullptr, text); });
  return node->style_list;
}

StyleValue ExpandStyleProperty(const DeclarationList& list, const char* rawName, bool expand) {
  if (!rawName || !*rawName) return {};
  const std::string name = Cut(rawName, 119);
  // An exact declaration wins over a shorthand wherever the two stand in the list. After this the
  // number of dashes decides which shorthands can answer.
  if (const char* v = Find(list, name.c_str())) return Normalised(v);
  if (!expand) return {};
  size_t dashes = 0;
  for (char c : name) dashes += c == '-';
  if (dashes == 0) return {};
  const size_t dash = name.find('-');
  const std::string family = name.substr(0, dash);
  if (dashes == 1) {
    const std::string part = name.substr(dash + 1);
    if (StartsNoCase(name, "border")) {
      const char* from = nullptr;
      bool shorthand = false;
      // Takes whichever of border and border-width is declared first. From border-width only a
      // side can be read: with "1px 2px", border-left gives "2px", while a part that is no side
      // gives an empty text.
      list.Any([&](const char* n, const char* v) {
        if (strcasecmp(n, "border") == 0) shorthand = true;
        else if (strcasecmp(n, "border-width") != 0) return false;
        from = v;
        return true;
      });
      if (from && shorthand) return BorderPart(from, part);
      if (from) {
        const Sides s = FourValues(from);
        const std::string* x = Side(s, part);
        return StyleValue::Made(x ? Cut(*x, 15) : "");
      }
    }
    if (NameIs(family.c_str(), "margin") || NameIs(family.c_str(), "padding")) {
      const char* v = Find(list, family.c_str());
      if (!v) return {};
      const Sides s = FourValues(v);
      const std::string* x = Side(s, part);
      // "margin: 1px 2px" gives "2px" for margin-left. A part that is not a side gives "0in".
      return StyleValue::Made(x ? Cut(*x, 15) : "0in");
    }
    if (NameIs(family.c_str(), "background")) {
      const char* v = Find(list, "background");
      if (!v) return {};
      return BackgroundPart(v, part);
    }
    if (NameIs(family.c_str(), "border")) {
      if (part == "width" || part == "style" || part == "color") return {};
      static const char* const kFirst[] = {"top", "right", "bottom", "left", ""};
      static const char* const kSecond[] = {"width", "style", "color"};
      for (const char* first : kFirst) {
        const std::string base = *first ? "border-" + std::string(first) : "border";
        for (const char* second : kSecond)
          if (const char* v = Find(list, (base + "-" + second).c_str())) return StyleValue::Borrowed(v);
        if (const char* v = Find(list, base.c_str())) return StyleValue::Borrowed(v);
      }
      return {};
    }
    return {};
  }
  if (dashes != 2 || !StartsNoCase(name, "border-")) return {};
  // In "border-top-width" the dashes are at 6 and 10, so the side is "top" and the part "width".
  const size_t second = name.find('-', dash + 1);
  return BorderSidePart(list, name, std::string_view(name).substr(dash + 1, second - dash - 1),
                        std::string_view(name).substr(second + 1));
}

int IsSectionStyleDiv(const html_node* node) {
  if (!node || !node->element || (node->tag ? node->tag != html::tag_div : !NameIs(node->element, "div")))
    return 0;
  const char* cls = GetAttributeValue(node, "class");
  return cls && std::strncmp(cls, "sctnc", 5) == 0 ? 1 : 0;
}

StyleValue GetSectionStyleValue(const html_node* node, const char* name) {
  if (!node) return {};
  const html_node* chosen = nullptr;
  const char* cls = GetAttributeValue(node, "class");
  if (cls && std::strncmp(cls, "sctnc", 5) == 0) {
    chosen = node;
  } else if (cls && std::strncmp(cls, "RTSection", 9) == 0) {
    // Goes backwards from the last child; the last div that has a class decides, and the search
    // ends there even if that class is a different one.
    for (const html_node* c = node->last; c; c = c->prev) {
      if (!NameIs(c->element, "div")) continue;
      const char* ccls = GetAttributeValue(c, "class");
      if (!ccls) continue;
      if (std::strncmp(ccls, "sctnc", 5) == 0) chosen = c;
      break;
    }
  }
  if (!chosen) return {};
  // Only the inline style is read here. GetStyleValue answers nothing for such a div, so its
  // values have to be asked for through this function.
  const html::style_prop* props = InlineStyle(const_cast<html_node*>(chosen));
  if (!props) return {};
  return ExpandStyleProperty(DeclarationList(props), name, true);
}

StyleValue GetRuleStyleValue(const html_node* node, const char* name, const css_stylesheet* sheet,
                             const css_stylesheet* extra) {
  const html_node* e = NearestElement(node);
  if (!e || !name || !*name) return {};
  // The main sheet is exhausted first, so even an element rule in it beats an id rule in the extra
  // sheet.
  if (StyleValue v = RulesOf(sheet, e, name)) return v;
  return RulesOf(extra, e, name);
}

StyleValue GetStyleValue(const html_node* node, const char* name, const css_stylesheet* sheet,
                         const css_stylesheet* extra) {
  if (!name || !*name || !node || IsSectionStyleDiv(node)) return {};
  // Shorthands are expanded before the sheets are asked, so an inline "border" beats a rule's own
  // "border-top-width".
  if (const html::style_prop* props = InlineStyle(const_cast<html_node*>(node)))
    if (StyleValue v = ExpandStyleProperty(DeclarationList(props), name, true)) return v;
  if (!sheet && !extra) return {};
  return GetRuleStyleValue(node, name, sheet, extra);
}

long GetStyleNumber(const html_node* node, const char* name, const css_stylesheet* sheet,
                    const css_stylesheet* extra, long dflt) {
  StyleValue v = GetStyleValue(node, name, sheet, extra);
  if (!v) return dflt;
  // The default stands only for a missing value: "12px" gives 12, but "auto" gives 0.
  return std::strtol(v.c_str(), nullptr, 10);
}

StyleValue StyleAttrElem(const html_node* node, const char* property, const char* attribute,
                         const char* name1, const char* name2, const char* name3,
                         const char* name4, bool inherit, const css_stylesheet* sheet,
                         const css_stylesheet* extra) {
  if (!node) return {};
  const Visited visited(node, inherit);
  // Inline styles are searched over all visited nodes before anything else, so an ancestor's
  // inline style beats the node's own attribute. The loop after it takes each node in turn: rules,
  // then attribute, then element name.
  if (property && *property)
    for (const html_node* n = visited.First(); n; n = visited.Next(n))
      if (StyleValue v = GetStyleValue(n, property, nullptr, nullptr)) return v;
  const char* names[4] = {name1, name2, name3, name4};
  for (const html_node* n = visited.First(); n; n = visited.Next(n)) {
    if (property && *property && (sheet || extra))
      if (StyleValue v = GetRuleStyleValue(n, property, sheet, extra))
        if (!IsSectionStyleDiv(n)) return v;
    // An attribute that is present but empty still answers. The source number tells the caller
    // where the value came from: 2 for the attribute, 3 to 6 for whichever of the four names
    // matched.
    if (attribute && *attribute)
      if (const char* a = GetAttributeValue(n, attribute)) return StyleValue::Borrowed(a, 2);
    for (int k = 0; k < 4; ++k)
      if (names[k] && n->element && strcasecmp(n->element, names[k]) == 0)
        return StyleValue::Made(names[k], 3 + k);
  }
  return {};
}
