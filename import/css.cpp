#include "import/css.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "import/context.h"
#include "import/paths.h"
#include "import/queries.h"
#include "platform/status.h"
#include "render/css.h"
#include "zip/package.h"
#include "zip/reader.h"
#include "zip/zipstorage.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }
bool IsSelectorBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether one member of a selector group is of the accepted kind.
bool AcceptedMember(const std::string& m) {
  bool any = false;
  for (size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    if (IsAsciiAlnum(c) || c == '.' || c == '#') {
      any = true;
      continue;
    }
    if (IsSelectorBlank(c)) continue;
    if (c == ':' && m.size() - i >= 7 && strncasecmp(m.c_str() + i, ":before", 7) == 0) {
      i += 6;
      continue;
    }
    return false;
  }
  return any;
}

// The compounds of an accepted member, as a selector chain (null when none).
css_selector* ReadChain(const std::string& m) {
  css_selector* head = nullptr;
  size_t i = 0;
  WORD joint = kCssRelationDescendant;  // how the next compound joins the one before
  while (i < m.size()) {
    while (i < m.size() && IsSelectorBlank(m[i])) {
      ++i;
      joint = kCssRelationDescendant;
    }
    if (i >= m.size()) break;
    std::string element, id, cls, pseudo;
    auto name = [&](std::string& out) {
      while (i < m.size() && IsAsciiAlnum(m[i])) out += m[i++];
    };
    name(element);
    bool directNext = false;
    if (i < m.size() && m[i] == '#') {
      ++i;
      name(id);
    } else if (i < m.size() && m[i] == '.') {
      ++i;
      name(cls);
    }
    if (i < m.size() && m[i] == ':') {
      ++i;
      name(pseudo);
    }
    // A "#" or "." right after an id or class begins the next compound.
    if (i < m.size() && (m[i] == '#' || m[i] == '.') && (!id.empty() || !cls.empty()))
      directNext = true;
    else if (i < m.size() && !IsSelectorBlank(m[i]) && element.empty() && id.empty() && cls.empty())
      ++i;  // a stray character: passed over
    if (!element.empty() || !id.empty() || !cls.empty()) {
      auto* s = new css_selector(element.c_str(), head ? joint : kCssRelationChild);
      if (!id.empty())
        s->AddCondition("id", id.c_str(), kCssEquals);
      else if (!cls.empty())
        s->AddCondition("class", cls.c_str(), kCssWord);
      if (strcasecmp(pseudo.c_str(), "before") == 0)
        s->AddCondition("before", nullptr, kCssBefore);
      else if (strcasecmp(pseudo.c_str(), "after") == 0)
        s->AddCondition("after", nullptr, kCssAfter);
      s->parent = head;
      if (!head) s->relation = kCssRelationChild;
      head = s;
    }
    joint = directNext ? kCssRelationChild : kCssRelationDescendant;
  }
  return head;
}

// Reads the selector group at `at`; answers where reading goes on.
size_t ReadGroup(css_stylesheet* sheet, const char* t, size_t n, size_t at) {
  size_t brace = at;
  while (brace < n && t[brace] != '{') ++brace;
  if (brace >= n) return n;
  size_t close = brace + 1;
  while (close < n && t[close] != '}') ++close;
  // The members, split at commas.
  std::vector<std::string> members;
  std::string current;
  for (size_t i = at; i < brace; ++i) {
    if (t[i] == ',') {
      members.push_back(current);
      current.clear();
    } else {
      current += t[i];
    }
  }
  members.push_back(current);
  if (close >= n) return n;  // no closing brace: the whole group is dropped
  const char* text = t + brace + 1;
  const size_t length = close - brace - 1;
  for (const std::string& m : members) {
    if (!AcceptedMember(m)) continue;
    css_selector* chain = ReadChain(m);
    if (!chain) continue;
    if (css_rule* same = sheet->FindEqualRule(chain, 0)) {
      same->AppendDeclarations(text, length);
      delete chain;
      continue;
    }
    auto* rule = new css_rule;
    rule->selector = chain;
    rule->SetDeclarations(text, length);
    sheet->AddRule(rule);
  }
  return close + 1;
}

// The text of a linked sheet as the reader takes it: comments dropped, runs of blanks, tabs
// and line ends one blank.
std::string Collected(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  bool blank = false;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      const size_t end = in.find("*/", i + 2);
      i = end == std::string::npos ? in.size() : end + 1;
      continue;
    }
    const char c = in[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!blank) out += ' ';
      blank = true;
      continue;
    }
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

void ParseStyleSheetInto(css_stylesheet* sheet, const char* t, size_t n) {
  if (!sheet || !t) return;
  size_t i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == ',' || c == '}') {
      ++i;
    } else if (c == '/') {
      if (i + 1 < n && t[i + 1] == '*') {
        size_t j = i + 2;
        while (j + 1 < n && !(t[j] == '*' && t[j + 1] == '/')) ++j;
        i = j + 1 < n ? j + 2 : n;
      } else {
        ++i;
      }
    } else if (c == '<') {
      ++i;
      if (i < n && t[i] == '!') {
        size_t j = i;
        while (j < n && !(t[j] == '>' && j > 0 && t[j - 1] == '-')) ++j;
        i = j;  // reading goes on at the ">", which is then passed over
      }
    } else if (c == '@') {
      size_t j = i + 1;
      if (j < n && IsAsciiLetter(t[j]))
        while (j < n && IsAsciiAlnum(t[j])) ++j;
      while (j < n && t[j] != ';' && t[j] != '{') ++j;
      if (j < n && t[j] == '{')
        while (j < n && t[j] != '}') ++j;
      i = j < n ? j + 1 : n;
    } else if (c == '{') {
      size_t j = i + 1;
      while (j < n && t[j] != '}' && t[j] != '>') ++j;
      i = j < n && t[j] == '>' ? j + 1 : j;
    } else if (IsAsciiLetter(c) || c == '#' || c == '.' || c == ':' || c == '[' || c == ']') {
      i = ReadGroup(sheet, t, n, i);
    } else {
      ++i;
    }
  }
}

STATUS ParseStyleSheet(ImportContext* im, RenderContext* render, const char* text, size_t length) {
  css_stylesheet* sheet = nullptr;
  if (im) {
    if (!im->stylesheet) im->stylesheet = new css_stylesheet;
    sheet = im->stylesheet;
  } else if (render) {
    sheet = RenderStyleSheet(render);
  }
  if (sheet && text) ParseStyleSheetInto(sheet, text, length);
  return NOERROR;
}

void RenderParseStyleSheet(RenderContext* context, const char* css, size_t length) {
  ParseStyleSheet(nullptr, context, css, length);
}

namespace {

// Whether a media list takes in a screen: no list, "all", "screen" (a query may start with
// "only" or be a feature alone, "(min-width: 40em)"), or a query that rules out another medium.
bool ForScreen(const char* media) {
  if (!media) return true;
  std::string list = media;
  for (char& c : list) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = 0;
  bool any = false;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string query = list.substr(at, end - at);
    at = end + 1;
    query.erase(0, query.find_first_not_of(" \t\r\n"));
    if (query.empty()) continue;
    any = true;
    if (query.compare(0, 5, "only ") == 0) query.erase(0, query.find_first_not_of(' ', 5));
    const bool negated = query.compare(0, 4, "not ") == 0;
    if (negated) query.erase(0, query.find_first_not_of(' ', 4));
    const std::string type = query.substr(0, query.find_first_of(" \t("));
    const bool screen = type.empty() || type == "all" || type == "screen";
    if (screen != negated) return true;
  }
  return !any;
}

}  // namespace

STATUS LoadLinkedStyleSheet(ProcessingContext*, ImportContext* im, const html::html_node* link, int) {
  const char* rel = GetAttributeValue(link, "rel");
  if (rel && strcasecmp(rel, "stylesheet") != 0) return NOERROR;
  // A sheet a browser does not apply to the page on a screen: one disabled (another theme), or
  // one for other media (print).
  if (GetAttribute(link, "disabled") || !ForScreen(GetAttributeValue(link, "media"))) return NOERROR;
  const char* href = GetAttributeValue(link, "href");
  if (!href || !*href) return ERR_NO_INPUT;
  std::string reference = href;
  if (im->option_flags & kImportEditorCk) {
    if (reference.compare(0, 6, "../../") == 0)
      reference.erase(0, 5);
    else if (reference.compare(0, 3, "../") == 0)
      reference.erase(0, 3);
  }
  std::string css;
  if (im->from_package) {
    std::string relative;
    if (!PackageReference(reference, &relative)) return ERR_NO_INPUT;
    zipstorage* package = SessionPackage(im->session);
    if (!package) return ERR_NO_INPUT;
    zipentry* entry = FindPackageMember(package, JoinRelative(im->package_folder, relative));
    if (!entry || LocateAndExtractZipEntry(package, entry, 1, 1) != 0 || !entry->data)
      return NOERROR;  // a member the package lacks reads as empty
    css.assign(reinterpret_cast<const char*>(entry->data), entry->size);
    entry->ReleaseData();
  } else {
    std::vector<BYTE> bytes;
    if (ReadPageFileOf(im, reference, "style sheet", &bytes) != PageFileRead::kRead) return ERR_NO_INPUT;
    css.assign(bytes.begin(), bytes.end());
  }
  const std::string text = Collected(css);
  return ParseStyleSheet(im, nullptr, text.data(), text.size());
}
