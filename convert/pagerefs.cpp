// References a page makes to what is not there, taken out of it. See pagerefs.h.
#include "convert/pagerefs.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

// The end of the tag that opens at `lt` ('>' outside quoted values), or npos.
size_t TagEnd(const std::string& page, size_t lt) {
  char quote = 0;
  for (size_t i = lt + 1; i < page.size(); ++i) {
    const char c = page[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (IsQuote(c)) {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string::npos;
}

// The value of attribute `name` in the tag text, as it stands (escaped); "" without one.
std::string AttributeValue(std::string_view tag, const char* name) {
  const size_t n = std::strlen(name);
  for (size_t at = 0; at + n < tag.size(); ++at) {
    if (!IsSpace(tag[at]) || strncasecmp(tag.data() + at + 1, name, n) != 0) continue;
    size_t i = at + 1 + n;
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i < tag.size() && IsQuote(tag[i])) {
      const size_t close = tag.find(tag[i], i + 1);
      return std::string(tag.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
    }
    size_t end = i;
    while (end < tag.size() && !IsSpace(tag[end]) && tag[end] != '>' && tag[end] != '/') ++end;
    return std::string(tag.substr(i, end - i));
  }
  return {};
}

// One attribute of a tag: where it stands (the blanks before it included) and its parts.
struct AttributeSpan {
  size_t from = 0, end = 0;  // [from, end): blanks, name, "=", value with its quotes
  std::string_view name, value;
};

// The attributes of the tag that opens at `lt` and ends at `gt` ('>').
std::vector<AttributeSpan> TagAttributes(std::string_view page, size_t lt, size_t gt) {
  std::vector<AttributeSpan> spans;
  size_t i = lt + 1;
  while (i < gt && IsNameChar(page[i])) ++i;
  while (i < gt) {
    const size_t from = i;
    while (i < gt && (IsSpace(page[i]) || page[i] == '/')) ++i;
    const size_t nameStart = i;
    while (i < gt && !IsSpace(page[i]) && page[i] != '=' && page[i] != '>' && page[i] != '/') ++i;
    if (i == nameStart) break;
    AttributeSpan a;
    a.from = from;
    a.name = page.substr(nameStart, i - nameStart);
    size_t k = i;
    while (k < gt && IsSpace(page[k])) ++k;
    if (k < gt && page[k] == '=') {
      ++k;
      while (k < gt && IsSpace(page[k])) ++k;
      if (k < gt && IsQuote(page[k])) {
        size_t close = page.find(page[k], k + 1);
        if (close == std::string_view::npos || close > gt) close = gt;
        a.value = page.substr(k + 1, close - k - 1);
        i = std::min(close + 1, gt);
      } else {
        i = k;
        while (i < gt && !IsSpace(page[i]) && page[i] != '>') ++i;
        a.value = page.substr(k, i - k);
      }
    }
    a.end = i;
    spans.push_back(a);
  }
  return spans;
}

// The attributes a link may carry only with a target: an a or area without an href may not
// hold them (an EPUB 3 page with them is refused), and they name nothing without one.
bool LinkOnlyAttribute(std::string_view name) {
  for (const char* n : {"target", "download", "ping", "rel", "hreflang", "type", "referrerpolicy", "media"})
    if (name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0) return true;
  return false;
}

bool TagIs(std::string_view page, size_t lt, const char* name) {
  const size_t n = std::strlen(name);
  return lt + 1 + n <= page.size() && strncasecmp(page.data() + lt + 1, name, n) == 0 &&
         (lt + 1 + n == page.size() || !IsNameChar(page[lt + 1 + n]));
}

// Takes the href of the link whose tag opens at `lt` (and ends at `gt`) out, with the
// attributes that only a link with a target carries. Answers the tag's new end.
size_t DropLinkTarget(std::string* page, size_t lt, size_t gt) {
  const std::vector<AttributeSpan> spans = TagAttributes(*page, lt, gt);
  // Last first, so the earlier spans stay where they are.
  for (auto a = spans.rbegin(); a != spans.rend(); ++a) {
    const bool href = a->name.size() == 4 && strncasecmp(a->name.data(), "href", 4) == 0;
    if (!href && !LinkOnlyAttribute(a->name)) continue;
    page->erase(a->from, a->end - a->from);
    gt -= a->end - a->from;
  }
  return gt;
}

size_t FindTextNoCase(const std::string& page, const char* word, size_t from) {
  const size_t n = std::strlen(word);
  for (size_t at = from; at + n <= page.size(); ++at)
    if (strncasecmp(page.data() + at, word, n) == 0) return at;
  return std::string::npos;
}

// Whether `at` lies inside a style element's text (its CSS).
bool InStyleElement(const std::string& page, size_t at) {
  for (size_t lt = page.rfind('<', at); lt != std::string::npos; lt = lt ? page.rfind('<', lt - 1) : std::string::npos) {
    if (TagIs(page, lt, "style")) {
      const size_t gt = TagEnd(page, lt);
      return gt != std::string::npos && gt < at;
    }
    if (lt + 1 < page.size() && page[lt + 1] == '/' && TagIs(page, lt + 1, "style")) return false;
  }
  return false;
}

}  // namespace

size_t RemovePictureReferences(std::string* page, std::string_view url) {
  if (!page || url.empty()) return 0;
  size_t removed = 0;
  size_t at = 0;
  while ((at = page->find(url.data(), at, url.size())) != std::string::npos) {
    const size_t end = at + url.size();
    // The whole URL only, not the start of a longer one; a fragment after it ("#part") is
    // part of the same reference.
    if ((end < page->size() && !std::strchr("\"' \t\r\n)>#", (*page)[end])) ||
        (at > 0 && !std::strchr("\"'(= \t\r\n", (*page)[at - 1]))) {
      at = end;
      continue;
    }
    size_t stop = end;  // past the fragment
    if (stop < page->size() && (*page)[stop] == '#')
      while (stop < page->size() && !std::strchr("\"' \t\r\n)>", (*page)[stop])) ++stop;
    const bool quoted = at > 0 && IsQuote((*page)[at - 1]);
    const size_t valueStart = quoted ? at - 1 : at;
    const size_t lt = page->rfind('<', at);
    const size_t gt = lt == std::string::npos ? std::string::npos : TagEnd(*page, lt);
    const bool inTag = lt != std::string::npos && gt != std::string::npos && gt >= stop;
    // A CSS url() of the page's markup (a style attribute or element): the picture becomes none.
    if (valueStart >= 4 && strncasecmp(page->data() + valueStart - 4, "url(", 4) == 0 &&
        (inTag || InStyleElement(*page, at))) {
      size_t close = stop;
      if (quoted && close < page->size() && (*page)[close] == (*page)[at - 1]) ++close;
      if (close < page->size() && (*page)[close] == ')') {
        page->replace(valueStart - 4, close + 1 - (valueStart - 4), "none");
        ++removed;
        at = valueStart;
        continue;
      }
    }
    if (!inTag) {
      at = end;  // a mention in the text
      continue;
    }
    // The attribute that holds it: name, "=", the value.
    size_t eq = valueStart;
    while (eq > lt && IsSpace((*page)[eq - 1])) --eq;
    if (eq <= lt || (*page)[eq - 1] != '=') {
      at = end;
      continue;
    }
    size_t nameEnd = eq - 1;
    while (nameEnd > lt && IsSpace((*page)[nameEnd - 1])) --nameEnd;
    size_t nameStart = nameEnd;
    while (nameStart > lt && IsNameChar((*page)[nameStart - 1])) --nameStart;
    const std::string attribute = page->substr(nameStart, nameEnd - nameStart);
    size_t tagNameEnd = lt + 1;
    while (tagNameEnd < gt && IsNameChar((*page)[tagNameEnd])) ++tagNameEnd;
    const std::string tag = page->substr(lt + 1, tagNameEnd - lt - 1);
    if (strcasecmp(tag.c_str(), "img") == 0 && strcasecmp(attribute.c_str(), "src") == 0) {
      const std::string alt = AttributeValue(std::string_view(*page).substr(lt, gt - lt), "alt");
      page->replace(lt, gt + 1 - lt, alt);
      ++removed;
      at = lt + alt.size();
      continue;
    }
    if (strcasecmp(attribute.c_str(), "href") == 0 && (strcasecmp(tag.c_str(), "a") == 0 || strcasecmp(tag.c_str(), "area") == 0)) {
      DropLinkTarget(page, lt, gt);
      ++removed;
      at = lt + 1;
      continue;
    }
    size_t valueEnd = stop;  // one past the value, its closing quote included
    if (quoted && valueEnd < page->size() && (*page)[valueEnd] == (*page)[at - 1]) ++valueEnd;
    size_t from = nameStart;
    while (from > lt + 1 && IsSpace((*page)[from - 1])) --from;
    page->erase(from, valueEnd - from);
    ++removed;
    at = from;
  }
  return removed;
}

std::vector<std::string> CssUrls(const std::string& page) {
  std::vector<std::string> urls;
  for (size_t at = FindTextNoCase(page, "url(", 0); at != std::string::npos; at = FindTextNoCase(page, "url(", at + 4)) {
    size_t i = at + 4;
    while (i < page.size() && IsSpace(page[i])) ++i;
    const char quote = i < page.size() && IsQuote(page[i]) ? page[i++] : 0;
    const size_t close = quote ? page.find(quote, i) : page.find(')', i);
    if (close == std::string::npos) break;
    std::string value = page.substr(i, close - i);
    while (!quote && !value.empty() && IsSpace(value.back())) value.pop_back();
    const size_t lt = page.rfind('<', at);
    const size_t gt = lt == std::string::npos ? std::string::npos : TagEnd(page, lt);
    const bool inTag = lt != std::string::npos && gt != std::string::npos && gt > close;
    if (!value.empty() && (inTag || InStyleElement(page, at))) urls.push_back(value);
  }
  return urls;
}

size_t RemoveDanglingFragments(std::string* page, std::string_view self) {
  if (!page) return 0;
  // The ids of the page, as written and as a fragment names them (markup characters read back).
  std::set<std::string> ids;
  for (size_t lt = page->find('<'); lt != std::string::npos; lt = page->find('<', lt + 1)) {
    if (lt + 1 >= page->size() || !std::isalpha(static_cast<unsigned char>((*page)[lt + 1]))) continue;
    const size_t gt = TagEnd(*page, lt);
    if (gt == std::string::npos) break;
    for (const AttributeSpan& a : TagAttributes(*page, lt, gt))
      if (a.name.size() == 2 && strncasecmp(a.name.data(), "id", 2) == 0) ids.insert(MarkupUnescaped(a.value));
    lt = gt;
  }
  size_t removed = 0;
  for (size_t lt = page->find('<'); lt != std::string::npos; lt = page->find('<', lt + 1)) {
    if (!TagIs(*page, lt, "a") && !TagIs(*page, lt, "area")) continue;
    size_t gt = TagEnd(*page, lt);
    if (gt == std::string::npos) break;
    for (const AttributeSpan& a : TagAttributes(*page, lt, gt)) {
      if (a.name.size() != 4 || strncasecmp(a.name.data(), "href", 4) != 0) continue;
      std::string_view href = a.value;
      if (!self.empty() && href.substr(0, self.size()) == self && href.size() > self.size() && href[self.size()] == '#')
        href.remove_prefix(self.size());
      if (href.size() < 2 || href[0] != '#') break;
      const std::string fragment = MarkupUnescaped(href.substr(1));
      if (!ids.count(fragment) && !ids.count(PercentDecoded(fragment))) {
        gt = DropLinkTarget(page, lt, gt);
        ++removed;
      }
      break;
    }
    lt = gt;
  }
  return removed;
}

std::string MarkupUnescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      static const std::pair<const char*, char> kNames[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                                            {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (const auto& [name, ch] : kNames)
        if (text.compare(i, std::strlen(name), name) == 0) {
          out += ch;
          i += std::strlen(name) - 1;
          done = true;
          break;
        }
      if (done) continue;
      if (i + 2 < text.size() && text[i + 1] == '#') {
        const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
        const std::string digits(text.substr(i + (hex ? 3 : 2), 8));
        char* end = nullptr;
        const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (end && *end == ';' && cp > 0 && cp < 0x110000) {
          if (cp < 0x80) out += static_cast<char>(cp);
          else if (cp < 0x800) out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
          else if (cp < 0x10000)
            out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
          else
            out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
          i += (hex ? 3 : 2) + static_cast<size_t>(end - digits.c_str());
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}
