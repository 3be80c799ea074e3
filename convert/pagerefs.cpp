// References a page makes to what is not there, taken out of it. See pagerefs.h.
#include "convert/pagerefs.h"

#include <strings.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "convert/epub.h"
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

size_t FindTextNoCase(std::string_view page, const char* word, size_t from) {
  const size_t n = std::strlen(word);
  for (size_t at = from; at + n <= page.size(); ++at)
    if (strncasecmp(page.data() + at, word, n) == 0) return at;
  return std::string::npos;
}

// Whether an attribute's name is `name` (without regard to case).
bool NameIs(std::string_view attribute, const char* name) {
  return attribute.size() == std::strlen(name) && strncasecmp(attribute.data(), name, attribute.size()) == 0;
}

// The change of a reference's value (null for none), and the fragment after it ("#part").
const std::string* ChangeOf(const ReferenceChanges& changes, std::string_view value, std::string_view* fragment) {
  const size_t hash = value.find('#');
  *fragment = hash == std::string_view::npos ? std::string_view() : value.substr(hash);
  const auto c = changes.find(value.substr(0, hash));
  return c == changes.end() ? nullptr : &c->second;
}

// One url() of CSS text: where it starts ("url(") and ends (past its ")", or where its value
// ends when no ")" closes it), its value (without quotes or the blanks around it) and quote.
struct CssUrl {
  size_t start = 0, end = 0;
  std::string_view value;
  char quote = 0;
  bool closed = false;
};

// The next url() of `css` from `from`; false when there is none.
bool NextCssUrl(std::string_view css, size_t from, CssUrl* url) {
  const size_t u = FindTextNoCase(css, "url(", from);
  if (u == std::string_view::npos) return false;
  size_t i = u + 4;
  while (i < css.size() && IsSpace(css[i])) ++i;
  url->start = u;
  url->quote = i < css.size() && IsQuote(css[i]) ? css[i++] : 0;
  const size_t close = url->quote ? css.find(url->quote, i) : css.find(')', i);
  if (close == std::string_view::npos) return false;
  url->value = css.substr(i, close - i);
  while (!url->quote && !url->value.empty() && IsSpace(url->value.back())) url->value.remove_suffix(1);
  size_t end = url->quote ? close + 1 : close;
  while (end < css.size() && IsSpace(css[end])) ++end;
  url->closed = end < css.size() && css[end] == ')';
  url->end = url->closed ? end + 1 : close;
  return true;
}

// CSS text (a style attribute's value, a style element's text) with its url()s changed: a
// new name keeps the quotes it had, a reference taken out becomes "none". `*count` gets how
// many changed.
std::string ChangeCssUrls(std::string_view css, const ReferenceChanges& changes, size_t* count) {
  std::string out;
  size_t at = 0;
  CssUrl url;
  for (size_t from = 0; NextCssUrl(css, from, &url); from = url.end) {
    std::string_view fragment;
    const std::string* to = url.closed && !url.value.empty() ? ChangeOf(changes, url.value, &fragment) : nullptr;
    if (!to) continue;
    out.append(css.substr(at, url.start - at));
    const std::string quote = url.quote ? std::string(1, url.quote) : std::string();
    out += to->empty() ? std::string("none") : "url(" + quote + *to + std::string(fragment) + quote + ")";
    ++*count;
    at = url.end;
  }
  if (!*count) return std::string(css);
  out.append(css.substr(at));
  return out;
}

// The alt text of an img's attributes, as the page writes it.
std::string_view AltOf(const std::vector<AttributeSpan>& spans) {
  for (const AttributeSpan& a : spans)
    if (NameIs(a.name, "alt")) return a.value;
  return {};
}

}  // namespace

size_t ChangeReferences(std::string* page, const ReferenceChanges& changes) {
  if (!page || changes.empty()) return 0;
  const std::string& in = *page;
  std::string out;
  out.reserve(in.size());
  size_t changed = 0;
  size_t at = 0;
  while (at < in.size()) {
    const size_t lt = in.find('<', at);
    if (lt == std::string::npos) break;
    out.append(in, at, lt - at);
    if (in.compare(lt, 4, "<!--") == 0) {
      const size_t end = in.find("-->", lt + 4);
      const size_t stop = end == std::string::npos ? in.size() : end + 3;
      out.append(in, lt, stop - lt);
      at = stop;
      continue;
    }
    const size_t gt = lt + 1 < in.size() && std::isalpha(static_cast<unsigned char>(in[lt + 1])) ? TagEnd(in, lt)
                                                                                                  : std::string::npos;
    if (gt == std::string::npos) {
      out += '<';
      at = lt + 1;
      continue;
    }
    const bool img = TagIs(in, lt, "img");
    const bool link = TagIs(in, lt, "a") || TagIs(in, lt, "area");
    const std::vector<AttributeSpan> spans = TagAttributes(in, lt, gt);
    // Each attribute kept (kKeep), dropped (kDrop) or written with its new value.
    enum Fate { kKeep, kDrop, kNewValue };
    std::vector<Fate> fate(spans.size(), kKeep);
    std::vector<std::string> values(spans.size());
    bool edited = false, dropTarget = false, gone = false;
    for (size_t k = 0; k < spans.size() && !gone; ++k) {
      const AttributeSpan& a = spans[k];
      if (a.value.empty()) continue;
      std::string_view fragment;
      if (const std::string* to = ChangeOf(changes, a.value, &fragment)) {
        ++changed;
        edited = true;
        if (!to->empty()) {
          values[k] = *to + std::string(fragment);
          fate[k] = kNewValue;
        } else if (img && NameIs(a.name, "src")) {
          gone = true;
        } else if (link && NameIs(a.name, "href")) {
          dropTarget = true;
        } else {
          fate[k] = kDrop;
        }
      } else if (FindTextNoCase(a.value, "url(", 0) != std::string_view::npos) {
        size_t n = 0;
        std::string css = ChangeCssUrls(a.value, changes, &n);
        if (n) {
          changed += n;
          edited = true;
          values[k] = std::move(css);
          fate[k] = kNewValue;
        }
      }
    }
    at = gt + 1;
    if (gone) {
      // The picture gives way to its alt text, words of their own as a reader shows them
      // apart from the words beside the picture.
      const std::string_view alt = AltOf(spans);
      if (!alt.empty()) out.append(" ").append(alt).append(" ");
      continue;
    }
    if (dropTarget)
      for (size_t k = 0; k < spans.size(); ++k)
        if (NameIs(spans[k].name, "href") || LinkOnlyAttribute(spans[k].name)) fate[k] = kDrop;
    size_t from = lt;
    for (size_t k = 0; edited && k < spans.size(); ++k) {
      if (fate[k] == kKeep) continue;
      out.append(in, from, spans[k].from - from);
      if (fate[k] == kNewValue) {
        const size_t valueAt = static_cast<size_t>(spans[k].value.data() - in.data());
        const size_t valueEnd = valueAt + spans[k].value.size();
        out.append(in, spans[k].from, valueAt - spans[k].from).append(values[k]).append(in, valueEnd, spans[k].end - valueEnd);
      }
      from = spans[k].end;
    }
    out.append(in, from, at - from);
    // The CSS of a style element; the text of a script is no markup.
    const bool style = TagIs(in, lt, "style"), script = TagIs(in, lt, "script");
    if ((style || script) && in[gt - 1] != '/') {
      size_t close = FindTextNoCase(in, style ? "</style" : "</script", at);
      if (close == std::string::npos) close = in.size();
      const std::string_view text = std::string_view(in).substr(at, close - at);
      size_t n = 0;
      out += style ? ChangeCssUrls(text, changes, &n) : std::string(text);
      changed += n;
      at = close;
    }
  }
  if (!changed) return 0;
  out.append(in, at, std::string::npos);
  page->swap(out);
  return changed;
}

size_t RemovePictureReferences(std::string* page, std::string_view url) {
  if (url.empty()) return 0;
  return ChangeReferences(page, ReferenceChanges{{std::string(url), std::string()}});
}

std::vector<std::string> CssUrls(const std::string& page) {
  std::vector<std::string> urls;
  auto collect = [&](std::string_view css) {
    CssUrl url;
    for (size_t from = 0; NextCssUrl(css, from, &url); from = url.end)
      if (!url.value.empty()) urls.emplace_back(url.value);
  };
  for (size_t lt = page.find('<'); lt != std::string::npos; lt = page.find('<', lt + 1)) {
    if (page.compare(lt, 4, "<!--") == 0) {
      lt = page.find("-->", lt + 4);
      if (lt == std::string::npos) break;
      continue;
    }
    if (lt + 1 >= page.size() || !std::isalpha(static_cast<unsigned char>(page[lt + 1]))) continue;
    const size_t gt = TagEnd(page, lt);
    if (gt == std::string::npos) break;
    for (const AttributeSpan& a : TagAttributes(page, lt, gt)) collect(a.value);
    // The CSS of a style element; the text of a script is no markup.
    const bool style = TagIs(page, lt, "style"), script = TagIs(page, lt, "script");
    lt = gt;
    if ((style || script) && page[gt - 1] != '/') {
      size_t close = FindTextNoCase(page, style ? "</style" : "</script", gt + 1);
      if (close == std::string::npos) close = page.size();
      if (style) collect(std::string_view(page).substr(gt + 1, close - gt - 1));
      lt = close - 1;
    }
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
      if (NameIs(a.name, "id")) ids.insert(MarkupUnescaped(a.value));
    lt = gt;
  }
  // The links that lose their targets, written anew in one pass.
  const std::string& in = *page;
  std::string out;
  size_t removed = 0, at = 0;
  for (size_t lt = in.find('<'); lt != std::string::npos; lt = in.find('<', lt + 1)) {
    if (!TagIs(in, lt, "a") && !TagIs(in, lt, "area")) continue;
    const size_t gt = TagEnd(in, lt);
    if (gt == std::string::npos) break;
    const std::vector<AttributeSpan> spans = TagAttributes(in, lt, gt);
    bool dangling = false;
    for (const AttributeSpan& a : spans) {
      if (!NameIs(a.name, "href")) continue;
      std::string_view href = a.value;
      if (!self.empty() && href.substr(0, self.size()) == self && href.size() > self.size() && href[self.size()] == '#')
        href.remove_prefix(self.size());
      if (href.size() >= 2 && href[0] == '#') {
        const std::string fragment = MarkupUnescaped(href.substr(1));
        dangling = !ids.count(fragment) && !ids.count(PercentDecoded(fragment));
      }
      break;
    }
    if (dangling) {
      if (!removed) out.reserve(in.size());
      out.append(in, at, lt - at);
      size_t from = lt;
      for (const AttributeSpan& a : spans)
        if (NameIs(a.name, "href") || LinkOnlyAttribute(a.name)) {
          out.append(in, from, a.from - from);
          from = a.end;
        }
      out.append(in, from, gt + 1 - from);
      at = gt + 1;
      ++removed;
    }
    lt = gt;
  }
  if (!removed) return 0;
  out.append(in, at, std::string::npos);
  page->swap(out);
  return removed;
}

size_t FitForBook(std::string* page) {
  if (!page) return 0;
  const std::string& in = *page;
  std::string out;
  size_t changed = 0, at = 0;
  std::set<std::string> goneMaps;  // the ids and names of the maps that went
  size_t mapAt = std::string::npos;  // where the open map starts in `out`
  bool mapHolds = false;           // whether it holds anything (but blanks) so far
  std::vector<std::string> mapNames;
  auto text = [&](size_t to) {
    if (mapAt != std::string::npos && !mapHolds)
      for (size_t i = at; i < to; ++i) mapHolds = mapHolds || !IsSpace(in[i]);
    out.append(in, at, to - at);
    at = to;
  };
  for (size_t lt = in.find('<'); lt != std::string::npos; lt = in.find('<', lt + 1)) {
    if (in.compare(lt, 4, "<!--") == 0) {
      lt = in.find("-->", lt + 4);
      if (lt == std::string::npos) break;
      continue;
    }
    const bool closing = lt + 1 < in.size() && in[lt + 1] == '/';
    if (lt + 1 + closing >= in.size() || !std::isalpha(static_cast<unsigned char>(in[lt + 1 + closing]))) continue;
    const size_t gt = TagEnd(in, lt);
    if (gt == std::string::npos) break;
    if (closing) {
      if (TagIs(in, lt + 1, "map") && mapAt != std::string::npos) {
        text(lt);
        if (!mapHolds) {
          // Nothing left in it: the map goes whole.
          out.resize(mapAt);
          goneMaps.insert(mapNames.begin(), mapNames.end());
          at = gt + 1;
          ++changed;
        }
        mapAt = std::string::npos;
      }
      lt = gt;
      continue;
    }
    const std::vector<AttributeSpan> spans = TagAttributes(in, lt, gt);
    if (TagIs(in, lt, "area") &&
        std::none_of(spans.begin(), spans.end(), [](const AttributeSpan& a) { return NameIs(a.name, "href"); })) {
      // An area that leads nowhere: out of the map, with an end tag of its own.
      text(lt);
      at = gt + 1;
      if (in.compare(at, 7, "</area>") == 0) at += 7;
      ++changed;
      lt = at - 1;
      continue;
    }
    text(lt);
    mapHolds = true;
    if (TagIs(in, lt, "map") && in[gt - 1] != '/') {
      mapAt = out.size();
      mapHolds = false;
      mapNames.clear();
      for (const AttributeSpan& a : spans)
        if (NameIs(a.name, "id") || NameIs(a.name, "name")) mapNames.emplace_back(a.value);
      out.append(in, lt, gt + 1 - lt);
      at = gt + 1;
      lt = gt;
      continue;
    }
    // Spacing around the element: margins, before what its own style says.
    std::string margins;
    const AttributeSpan* style = nullptr;
    std::vector<const AttributeSpan*> spacing;
    for (const AttributeSpan& a : spans) {
      const bool h = NameIs(a.name, "hspace"), v = NameIs(a.name, "vspace");
      if (NameIs(a.name, "style")) style = &a;
      if (!h && !v) continue;
      spacing.push_back(&a);
      if (!a.value.empty() && std::all_of(a.value.begin(), a.value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string px = std::string(a.value) + "px";
        margins += h ? "margin-left:" + px + ";margin-right:" + px + ";" : "margin-top:" + px + ";margin-bottom:" + px + ";";
      }
    }
    if (spacing.empty()) continue;
    ++changed;
    size_t from = lt;
    for (const AttributeSpan& a : spans) {
      const bool spaced = std::find(spacing.begin(), spacing.end(), &a) != spacing.end();
      if (!spaced && &a != style) continue;
      out.append(in, from, a.from - from);
      from = a.end;
      if (&a == style) {
        const size_t valueAt = static_cast<size_t>(a.value.data() - in.data());
        out.append(in, a.from, valueAt - a.from).append(margins).append(in, valueAt, a.end - valueAt);
      } else if (!style && !margins.empty()) {
        out += " style=\"" + margins + "\"";
        margins.clear();
      }
    }
    out.append(in, from, gt + 1 - from);
    at = gt + 1;
    lt = gt;
  }
  if (!changed) return 0;
  text(in.size());
  if (!goneMaps.empty()) {
    // The pictures that named a map that went no longer name one.
    std::string kept;
    kept.reserve(out.size());
    size_t from = 0;
    for (size_t lt = out.find('<'); lt != std::string::npos; lt = out.find('<', lt + 1)) {
      if (lt + 1 >= out.size() || !std::isalpha(static_cast<unsigned char>(out[lt + 1]))) continue;
      const size_t gt = TagEnd(out, lt);
      if (gt == std::string::npos) break;
      for (const AttributeSpan& a : TagAttributes(out, lt, gt))
        if (NameIs(a.name, "usemap") && goneMaps.count(std::string(a.value.substr(a.value.empty() || a.value[0] != '#' ? 0 : 1)))) {
          kept.append(out, from, a.from - from);
          from = a.end;
        }
      lt = gt;
    }
    kept.append(out, from, std::string::npos);
    out.swap(kept);
  }
  page->swap(out);
  return changed;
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

size_t TakeOutReferencesToNothing(std::string* page, const std::string& folder,
                                  const std::function<bool(const std::string&)>& namesPage) {
  if (!page || page->find('\0') != std::string::npos) return 0;
  ReferenceChanges gone;
  struct stat st;
  for (const std::string& ref : epubparts::LocalReferences(*page)) {
    if (ref[0] == '/') continue;
    std::string name = PercentDecoded(MarkupUnescaped(ref));
    const size_t query = name.find('?');
    if (query != std::string::npos) name.resize(query);
    if (name.empty()) continue;
    const std::string path =
        std::filesystem::path(folder.empty() ? "./" + name : folder + name).lexically_normal().string();
    if (::stat(path.c_str(), &st) == 0 || (namesPage && namesPage(path))) continue;
    gone[ref] = "";
  }
  return gone.empty() ? 0 : ChangeReferences(page, gone);
}
