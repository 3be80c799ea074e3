/*
 * Answers questions about a parsed page by walking the parent, sibling and content links of its
 * nodes and comparing names, attributes and text. The element searches test a whole sibling list
 * before going below it, except FindElementByTag when asked to go depth first. The text searches
 * share one walk, SearchText, and differ in the TextTest they hand it. A text node holds offsets
 * into the lexer's buffer, not characters, so reading text takes the lexer as well as the node.
 * The tree is left unchanged, and the nodes returned are its own, so they are good no longer than
 * it is.
 */
#include "import/queries.h"

#include <strings.h>

#include <cstring>

#include "html/nodes.h"
#include "import/context.h"
#include "import/text.h"

using html::html_attval;
using html::html_lexer;
using html::html_node;

namespace {

// False for a null node, a nameless node and a null or empty name, so the searches can test what
// they meet without checks of their own.
bool NameIs(const html_node* n, const char* name) {
  return n && n->element && name && *name && strcasecmp(n->element, name) == 0;
}

bool NamedLike(const html_node* n, const char* name, const char* name2) {
  return NameIs(n, name) || (name2 && NameIs(n, name2));
}

// A tab is not in the set: a run of tabs counts as non-blank text, and trimming stops at one.
bool IsBlankByte(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// The offsets are unsigned, so their order is tested before subtracting: start 10 and end 8 give 0
// here, where the bare difference would wrap to 4294967294.
uint32_t TextLength(const html_node* n) { return n->end > n->start ? n->end - n->start : 0; }

bool IsCountedText(const html_node* n) { return n->type == html::node_text && TextLength(n) > 0; }

// kAccept returns the node, kContinue goes on to the next one, and kEnd gives up the sibling list
// being scanned. A kEnd from a nested list reaches the list above as null, like a search that
// found nothing, so that list goes on with its next member.
enum class Verdict { kAccept, kEnd, kContinue };

// The test of one counted text node.
struct TextTest {
  enum Kind { kAny, kNonBlank, kMatch } kind;
  const char* text = nullptr;
  bool prefix = false;

  Verdict Judge(const html_lexer* lexer, const html_node* n) const {
    // Without a buffer the text counts as empty: kNonBlank then accepts nothing, and kMatch
    // accepts only an empty `text`.
    const char* bytes = lexer && lexer->buffer ? lexer->buffer + n->start : "";
    const uint32_t length = lexer && lexer->buffer ? TextLength(n) : 0;
    switch (kind) {
      case kAny: return Verdict::kAccept;
      case kNonBlank:
        for (uint32_t i = 0; i < length; ++i)
          if (!IsBlankByte(bytes[i])) return Verdict::kAccept;
        return Verdict::kContinue;
      case kMatch: {
        // Bytes are compared exactly, case included. For a `text` of "To:" without `prefix`, "To:"
        // is accepted, "From" ends the search (wrong length and not blank), and a single line feed
        // is passed over. With `prefix`, "To: Ann" is accepted on its first three bytes.
        const size_t want = std::strlen(text);
        const bool fits = prefix ? length >= want : length == want;
        if (fits) return std::memcmp(bytes, text, want) == 0 ? Verdict::kAccept : Verdict::kEnd;
        for (uint32_t i = 0; i < length; ++i)
          if (!IsBlankByte(bytes[i])) return Verdict::kEnd;
        return Verdict::kContinue;
      }
    }
    return Verdict::kContinue;
  }
};

// `skip` is a reference, so once its node is met, at whatever depth, it is cleared for the whole
// search. `position` is a copy: raising it affects the rest of this list and what lies below it,
// not the caller's list.
const html_node* SearchText(const html_lexer* lexer, const html_node* node, const html_node*& skip,
                            uint32_t position, const TextTest& test) {
  if (!node) return nullptr;
  if (IsCountedText(node)) {
    if (node == skip) {
      skip = nullptr;
    } else {
      Verdict v = test.Judge(lexer, node);
      if (v == Verdict::kAccept) return node;
      if (v == Verdict::kEnd) return nullptr;
    }
  }
  for (const html_node* child = node->content; child; child = child->next) {
    if (IsCountedText(child)) {
      // A text ending at or before `position` is left out: with position 20, a text at 12 to 20 is
      // passed over and one at 12 to 21 is counted.
      if (position && child->end <= position) continue;
      if (child == skip) {
        skip = nullptr;
        position = child->end;
        continue;
      }
      Verdict v = test.Judge(lexer, child);
      if (v == Verdict::kAccept) return child;
      if (v == Verdict::kEnd) return nullptr;
    } else if (child->content) {
      const html_node* found = SearchText(lexer, child, skip, position, test);
      if (found && found->end > position) return found;
    }
  }
  return nullptr;
}

// For siblings A and B the order is A, B, everything below A, everything below B. `*passed` is
// shared by the whole recursion, so an element met in one list opens the search in the lists
// visited later. The node that sets the flag is not returned itself, but a match below it can be.
// A flag already true on entry switches the filter off, and `after` is then tested like the
// others.
html_node* FindByNameLevel(const html_node* first, const char* name, const char* name2,
                           const html_node* after, bool* passed) {
  for (const html_node* n = first; n; n = n->next) {
    if (after && n == after && !*passed) {
      *passed = true;
      continue;
    }
    if (IsStartTag(n) && NamedLike(n, name, name2) && (!after || *passed))
      return const_cast<html_node*>(n);
  }
  for (const html_node* n = first; n; n = n->next)
    if (n->content)
      if (html_node* found = FindByNameLevel(n->content, name, name2, after, passed)) return found;
  return nullptr;
}

// An absent attribute never fits, not even an empty `value`; one written without a value reads as
// "" and does fit it.
bool AttributeFits(const html_node* n, const char* attribute, const char* value, bool contains) {
  const char* v = GetAttributeValue(n, attribute);
  if (!v || !value) return false;
  if (!contains) return strcasecmp(v, value) == 0;
  // Decided here because the loop below does not run for an empty attribute value.
  if (!*value) return true;
  const size_t want = std::strlen(value);
  for (const char* p = v; *p; ++p)
    if (strncasecmp(p, value, want) == 0) return true;
  return false;
}

// "charset=" of a content-type text.
std::string CharsetOfContent(const char* content) {
  if (!content) return {};
  const size_t n = std::strlen(content);
  // In "text/html; charset=utf-8" the word is found at 11, the name starts at 19 and ends at 24,
  // the end of the text, giving "utf-8". Adding 8 to i, instead of taking 8 from n, keeps the
  // unsigned bound right for texts shorter than 8.
  for (size_t i = 0; i + 8 <= n; ++i) {
    if (strncasecmp(content + i, "charset=", 8) != 0) continue;
    size_t at = i + 8;
    while (at < n && (content[at] == ' ' || content[at] == '"' || content[at] == '\'')) ++at;
    size_t end = at;
    while (end < n && content[end] != ';' && content[end] != ' ' && content[end] != '"' &&
           content[end] != '\'')
      ++end;
    // The first "charset=" decides, even with nothing after it: "charset=;" gives "".
    return std::string(content + at, end - at);
  }
  return {};
}

}  // namespace

bool IsElementNamed(const html_node* node, const char* name) { return NameIs(node, name); }

const char* ClassOf(const html_node* node) {
  const char* c = GetAttributeValue(node, "class");
  return c ? c : "";
}

// `text` need not end in a NUL; the bound on i + n keeps each comparison inside it. An empty
// `word` is found in any text.
bool ContainsNoCase(std::string_view text, const char* word) {
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word, n) == 0) return true;
  return false;
}

bool IsStartTag(const html_node* node) {
  return node && node->element && (node->type == html::node_start || node->type == html::node_start_end);
}

html_attval* GetAttribute(const html_node* element, const char* name) {
  if (!element || !name) return nullptr;
  for (html_attval* a = element->attributes; a; a = a->next)
    if (a->attribute && strcasecmp(a->attribute, name) == 0) return a;
  return nullptr;
}

const char* GetAttributeValue(const html_node* element, const char* name) {
  const html_attval* a = GetAttribute(element, name);
  if (!a) return nullptr;
  return a->value ? a->value : "";
}

int AttributesMatch(const html_node* element, const char* name1, const char* value1,
                    const char* name2, const char* value2, const char* name3, const char* value3,
                    bool anyCount) {
  if (!element || !name1 || !name2 || !name3) return 0;
  if (!element->attributes) return anyCount ? 1 : 0;
  const char* names[3] = {name1, name2, name3};
  const char* values[3] = {value1, value2, value3};
  int count = 0;
  for (const html_attval* a = element->attributes; a; a = a->next) {
    ++count;
    bool fits = false;
    // The pairs are tried until one fits, so giving the same name twice with different values
    // allows either. A null expected value fits nothing.
    for (int k = 0; k < 3 && !fits; ++k) {
      if (!a->attribute || strcasecmp(a->attribute, names[k]) != 0) continue;
      if (!a->value) return 0;
      fits = values[k] && strcasecmp(a->value, values[k]) == 0;
    }
    if (!fits) return 0;
  }
  // Attributes are counted, not pairs. With the pairs border=0, width=1 and height=1, an element
  // carrying border=0 and width=1 answers 1, while border=0 alone needs `anyCount`.
  return anyCount || count == 2 ? 1 : 0;
}

int CountAncestors(const html_node* element, const char* name, const char* name2) {
  if (!element || !name || !*name) return 0;
  int n = 0;
  for (const html_node* a = element->parent; a; a = a->parent)
    if (a->type == html::node_start && NamedLike(a, name, name2)) ++n;
  return n;
}

html_node* FindAncestor(const html_node* element, const char* name, const char* name2) {
  if (!element || !name || !*name) return nullptr;
  for (html_node* a = element->parent; a; a = a->parent)
    if (a->type == html::node_start && NamedLike(a, name, name2)) return a;
  return nullptr;
}

html_node* FindAncestorByName(const html_node* element, const char* name) {
  if (!element || !name) return nullptr;
  for (html_node* a = element->parent; a; a = a->parent)
    if (a->element && strcasecmp(a->element, name) == 0) return a;
  return nullptr;
}

// `depth` falls by one per level: 1 reaches the children, 2 the grandchildren. Tags are compared
// as pointers, so `tag` has to be the very definition the nodes refer to, not an equal copy.
html_node* FindElementByTag(const html_node* element, const html::tag_def* tag, int16_t depth,
                            bool depthFirst) {
  if (!element || !tag) return nullptr;
  if (element->tag == tag) return const_cast<html_node*>(element);
  if (depth <= 0) return nullptr;
  if (depthFirst) {
    for (const html_node* c = element->content; c; c = c->next) {
      if (c->type == html::node_text) continue;
      if (c->tag == tag) return const_cast<html_node*>(c);
      if (html_node* f = FindElementByTag(c, tag, static_cast<int16_t>(depth - 1), true)) return f;
    }
    return nullptr;
  }
  for (const html_node* c = element->content; c; c = c->next)
    if (c->type != html::node_text && c->tag == tag) return const_cast<html_node*>(c);
  // The children are searched one after another, so a deep match below the first comes before a
  // shallow one below the second.
  for (const html_node* c = element->content; c; c = c->next)
    if (c->content)
      if (html_node* f = FindElementByTag(c, tag, static_cast<int16_t>(depth - 1), false)) return f;
  return nullptr;
}

html_node* FindElementByName(const html_node* first, const char* name, const char* name2,
                             const html_node* after, bool* passed) {
  bool local = false;
  // The recursion needs one flag to share; a caller that gives none gets one that lasts for this
  // call.
  if (!passed) passed = &local;
  if (!first || !name || !*name) return nullptr;
  return FindByNameLevel(first, name, name2, after, passed);
}

html_node* FindElementByAttribute(const html_node* first, const char* element,
                                  const char* attribute, const char* value, bool contains) {
  // A null `element` admits start tags of any name.
  for (const html_node* n = first; n; n = n->next)
    if (IsStartTag(n) && (!element || NameIs(n, element)) &&
        AttributeFits(n, attribute, value, contains))
      return const_cast<html_node*>(n);
  for (const html_node* n = first; n; n = n->next)
    if (n->content)
      if (html_node* f = FindElementByAttribute(n->content, element, attribute, value, contains))
        return f;
  return nullptr;
}

// SearchText clears this function's own copy of `skip`; the caller's pointer is untouched and can
// be handed in again.
html_node* FindTextNode(const html_lexer* lexer, const html_node* node, const html_node* skip,
                        uint32_t position) {
  return const_cast<html_node*>(SearchText(lexer, node, skip, position, TextTest{TextTest::kAny}));
}

html_node* FindNonBlankTextNode(const html_lexer* lexer, const html_node* node,
                                const html_node* skip, uint32_t position) {
  return const_cast<html_node*>(
      SearchText(lexer, node, skip, position, TextTest{TextTest::kNonBlank}));
}

html_node* MatchTextNode(const html_lexer* lexer, const html_node* node, const html_node* skip,
                         const char* text, bool prefix) {
  // TextTest measures `text` with strlen, so null has to be turned away first.
  if (!text) return nullptr;
  return const_cast<html_node*>(
      SearchText(lexer, node, skip, 0, TextTest{TextTest::kMatch, text, prefix}));
}

std::string NodeBytes(const html_lexer* lexer, const html_node* node) {
  // `end` is checked against the lexer's size too, so a node reaching beyond the text gives "" and
  // not a shortened piece.
  if (!lexer || !lexer->buffer || !node || node->type != html::node_text || node->end <= node->start ||
      node->end > lexer->size)
    return {};
  return std::string(lexer->buffer + node->start, node->end - node->start);
}

// Bytes are skipped before blanks are trimmed, and both come before the conversion. "- one " with
// `skipChars` 1 and `trim` leaves "one"; with 6, its whole length, nothing is skipped and "- one"
// is left. A null `im` yields no bytes, so it ends at the fallback and never reaches
// ImportTextToLmbcs.
std::string TextNodeToLmbcs(const ImportContext* im, const html_node* node, const char* fallback,
                            bool trim, uint32_t skipChars) {
  const std::string dflt = fallback ? fallback : "";
  std::string bytes = NodeBytes(im ? im->lexer : nullptr, node);
  if (skipChars > 0 && skipChars < bytes.size()) bytes.erase(0, skipChars);
  if (trim) {
    size_t a = 0, b = bytes.size();
    while (a < b && IsBlankByte(bytes[a])) ++a;
    while (b > a && IsBlankByte(bytes[b - 1])) --b;
    bytes = bytes.substr(a, b - a);
  }
  if (bytes.empty()) return dflt;
  std::string out = ImportTextToLmbcs(im, bytes);
  return out.empty() ? dflt : out;
}

std::string GetMetaCharset(const html_node* root) {
  const html_node* head = html::FindDocumentHead(root);
  if (!head) return {};
  // Only direct children of the head are looked at. The first meta that yields a non-empty name
  // wins, and within one meta `charset` goes before `content`.
  for (const html_node* n = head->content; n; n = n->next) {
    if (!IsStartTag(n) || !NameIs(n, "meta")) continue;
    if (const char* cs = GetAttributeValue(n, "charset"); cs && *cs) return cs;
    const char* kind = GetAttributeValue(n, "http-equiv");
    // An http-equiv written without a value reads as "", not null, and so keeps "name" from being
    // asked.
    if (!kind) kind = GetAttributeValue(n, "name");
    if (!kind || strcasecmp(kind, "content-type") != 0) continue;
    std::string cs = CharsetOfContent(GetAttributeValue(n, "content"));
    if (!cs.empty()) return cs;
  }
  return {};
}
