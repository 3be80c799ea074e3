// References to a missing picture taken out of a page. See pagerefs.h.
#include "convert/pagerefs.h"

#include <strings.h>

#include <cctype>
#include <cstring>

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
    // A CSS url(): the picture becomes none.
    if (valueStart >= 4 && strncasecmp(page->data() + valueStart - 4, "url(", 4) == 0) {
      size_t close = stop;
      if (quoted && close < page->size() && (*page)[close] == (*page)[at - 1]) ++close;
      if (close < page->size() && (*page)[close] == ')') {
        page->replace(valueStart - 4, close + 1 - (valueStart - 4), "none");
        ++removed;
        at = valueStart;
        continue;
      }
    }
    const size_t lt = page->rfind('<', at);
    const size_t gt = lt == std::string::npos ? std::string::npos : TagEnd(*page, lt);
    if (lt == std::string::npos || gt == std::string::npos || gt < stop) {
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
