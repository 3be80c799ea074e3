// Inline pictures of a message's HTML written beside it, their "cid:" references rewritten.
#include "import/cidrewrite.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <cctype>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "html/attributes.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/printer.h"
#include "html/streams.h"
#include "html/options.h"
#include "html/types.h"
#include "import/context.h"
#include "import/newfile.h"
#include "import/parse.h"
#include "import/queries.h"
#include "platform/files.h"
#include "platform/status.h"
#include "render/attributes.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {

struct Rewrite {
  std::string folder;     // where the files go
  std::string reference;  // what references begin with ("" when files are beside the page)
  const ImportMimeParts* parts = nullptr;
  const ImportMimeParts* files = nullptr;  // the message's files already in the folder
  TolvaRTItem* item = nullptr;             // gives the icons of attachment links
  bool changed = false;
  bool writeFailed = false;  // a picture's file could not be written: the page is no good
  std::map<const ImportMimePart*, std::string> written;  // each picture's file in the folder
  std::unique_ptr<NewFileFolder> disk;  // the folder, listed once for all the pictures
};

bool StartsNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string Reference(const Rewrite& r, const std::string& file) {
  return r.reference.empty() ? file : r.reference + "/" + file;
}

// The file a content id names (the part written when there is one with bytes); answers the
// reference to it.
std::string FileFor(Rewrite& r, const std::string& id) {
  std::string name = id, ext;
  if (StartsNoCase(id.c_str(), "_a_") && id.find('.', 3) == std::string::npos) {
    name = id.substr(3);
    ext = ".gif";
  }
  const ImportMimePart* part = nullptr;
  if (r.parts)
    for (const ImportMimePart& p : *r.parts)
      if (!p.content_id.empty() && p.content_id == name) {
        part = &p;
        break;
      }
  if (part && !part->file_name.empty()) {
    name = part->file_name;
    ext = name.find('.') != std::string::npos ? ""
          : part->type == 2                   ? ".jpg"
          : part->type == 3                   ? ".png"
          : part->type == 4                   ? ".PNG"
                                              : ".gif";
  }
  std::string file = SafeBaseName(name + ext, "picture" + ext);
  if (part && !part->data.empty()) {
    // Each picture is written once, into a file of its own: a name already in the folder (a
    // picture of another message, anything at all) is never taken for it.
    auto done = r.written.find(part);
    if (done == r.written.end()) {
      std::string chosen;
      if (!r.disk) r.disk = std::make_unique<NewFileFolder>(r.folder);
      if (!r.disk->Write(file, part->data, &chosen)) {
        r.writeFailed = true;
        chosen = file;
      }
      done = r.written.emplace(part, chosen).first;
    }
    file = done->second;
  }
  r.changed = true;
  return Reference(r, file);
}

// The file of the message a "cid:" link names: the part whose content id equals the id.
const ImportMimePart* LinkedFile(const Rewrite& r, const char* id) {
  if (!r.files || !id || !*id) return nullptr;
  for (const ImportMimePart& p : *r.files)
    if (!p.content_id.empty() && p.content_id == id) return &p;
  return nullptr;
}

void SetValue(html::html_attval* a, const std::string& value) {
  char* copy = html::DuplicateString(value.c_str());
  if (!copy) return;
  html::MemFree(a->value);
  a->value = copy;
}

bool IsContainer(const html_node* n) {
  for (const char* name : {"table", "th", "tr", "td", "div", "p"})
    if (IsElementNamed(n, name)) return true;
  return false;
}

html::html_attval* Attribute(html_node* n, const char* name) {
  for (html::html_attval* a = n->attributes; a; a = a->next)
    if (a->attribute && a->value && strcasecmp(a->attribute, name) == 0) return a;
  return nullptr;
}

// The pictures inside an attachment link are its icon: each takes the source the item gives
// a file-attachment icon, and the item is told of the source it loses.
void ReplaceIcons(Rewrite& r, html_node* node, const std::string& file) {
  for (html_node* n = node; n; n = n->next) {
    if (IsStartTag(n) && IsElementNamed(n, "img")) {
      if (html::html_attval* src = Attribute(n, "src")) {
        r.item->RemoveFileImageFromMime(src->value);
        const char* icon = r.item->AddFileImageToMime(file.c_str());
        SetValue(src, icon ? icon : "");
        r.changed = true;
      }
    }
    if (n->content && n->type != html::node_comment && n->type != html::node_procins)
      ReplaceIcons(r, n->content, file);
  }
}

void RecurseAlter(Rewrite& r, html_node* node) {
  for (html_node* n = node; n; n = n->next) {
    bool skip = n->type == html::node_comment || n->type == html::node_procins;
    bool rewrote = false;
    html::html_attval* href = IsStartTag(n) && IsElementNamed(n, "a") ? Attribute(n, "href") : nullptr;
    const ImportMimePart* linked = href && StartsNoCase(href->value, "cid:") ? LinkedFile(r, href->value + 4) : nullptr;
    if (linked) {
      // An attachment link: it points at the file in the folder.
      const std::string file = Reference(r, linked->file_name);
      SetValue(href, file);
      r.changed = true;
      if (r.item) {
        ReplaceIcons(r, n->content, file);
        rewrote = true;
      }
    } else if (IsStartTag(n) && IsElementNamed(n, "img")) {
      for (html::html_attval* a = n->attributes; a; a = a->next)
        if (a->attribute && strcasecmp(a->attribute, "src") == 0 && StartsNoCase(a->value, "cid:")) {
          SetValue(a, FileFor(r, a->value + 4));
          rewrote = true;
          break;
        }
    } else if (IsStartTag(n) && IsContainer(n)) {
      for (html::html_attval* a = n->attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (strcasecmp(a->attribute, "background") == 0 && StartsNoCase(a->value, "cid:")) {
          SetValue(a, FileFor(r, a->value + 4));
          rewrote = true;
          continue;
        }
        if (strcasecmp(a->attribute, "style") != 0) continue;
        const std::string style = a->value;
        size_t at = std::string::npos;
        for (size_t i = 0; i + 5 <= style.size(); ++i)
          if (strncasecmp(style.c_str() + i, "(cid:", 5) == 0) {
            at = i;
            break;
          }
        if (at == std::string::npos) continue;
        size_t from = at + 5, end = from;
        while (end < style.size() && style[end] != ')' && style[end] != '\'' && style[end] != '"' && style[end] != ' ')
          ++end;
        SetValue(a, style.substr(0, at) + "(" + FileFor(r, style.substr(from, end - from)) + style.substr(end));
        rewrote = true;
        break;
      }
    }
    if (!rewrote && !skip && n->content) RecurseAlter(r, n->content);
  }
}

// The document as an HTML page: processing instructions before the root element (the XML
// declaration) go, the root element loses the XML namespace attributes (xml:lang becomes the
// lang HTML reads, unless it has one), and empty elements print without the XML "/".
void AsHtmlPage(html::html_lexer* lexer, html::html_node* document) {
  if (!lexer || !document) return;
  lexer->xhtml_namespace = false;
  for (html::html_node* n = document->content; n;) {
    html::html_node* next = n->next;
    if (n->type == html::node_procins) html::DiscardNode(n);
    n = next;
  }
  html::html_node* root = html::FindHtmlElement(document);
  if (!root) return;
  const bool hasLang = html::FindNodeAttribute(root, "lang") != nullptr;
  for (html::html_attval* a = root->attributes; a;) {
    html::html_attval* next = a->next;
    const std::string name = a->attribute ? a->attribute : "";
    if (name == "xml:lang" && !hasLang && a->value) {
      html::AddNodeAttribute(root, "lang", a->value);
      html::RemoveAttribute(root, a);
    } else if (name == "xmlns" || name.rfind("xmlns:", 0) == 0 || name.rfind("xml:", 0) == 0) {
      html::RemoveAttribute(root, a);
    }
    a = next;
  }
}

// The start tags of the tree below `node`, in document order.
void StartTagsOf(html::html_node* node, std::vector<html::html_node*>* tags) {
  for (; node; node = node->next) {
    if (IsStartTag(node)) tags->push_back(node);
    if (node->content) StartTagsOf(node->content, tags);
  }
}

// Whether the page will declare one of HTML 4.01's document types: its own, or the one a page
// gets that has none or whose own is XHTML's (`WriteCidPageWorker` prints it as HTML). Judged
// by the part's own declaration: the one the cleaner puts in a tree without one names the
// lowest HTML the markup fits (often 2.0), which the page does not declare.
bool IsHtml401Page(const std::string& ownDoctype) {
  return ownDoctype.empty() || ownDoctype.find("DTD HTML 4.01") != std::string::npos ||
         strcasestr(ownDoctype.c_str(), "XHTML") != nullptr;
}

std::string Folded(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// An HTML 4.01 page holds only what its DTD reads (a picture's alternative text is required
// there, a textarea's rows and cols, a fieldset's legend): the attributes HTML 4.01 does not
// know on their element (a mail program's "apple-width", a later HTML's "data-x", a body's
// "marginwidth", which only frames take) are left out, and so are the values outside the list
// an attribute's DTD gives (a picture's align="baseline"); each id is a name
// of its own: one that is no name ("4579...", "a b") is written as the renderer writes such a
// name, and one the DTD cannot tell from an earlier id (it compares them without regard to
// case) takes the next free "-2" form. The page's links to them ("#id"), its labels' "for" and
// its cells' "headers" follow, each to the first element that held the id.
void HoldToHtml401(html::html_lexer* lexer, html::html_node* document) {
  std::map<std::string, std::string> renamed;  // an id as the mail wrote it: as the page writes it
  std::set<std::string> taken;                 // folded ids the page holds
  std::vector<html::html_node*> elements;
  StartTagsOf(document, &elements);
  for (html::html_node* n : elements) {
    for (html::html_attval* a = n->attributes; a;) {
      html::html_attval* next = a->next;
      const std::string name = Folded(a->attribute ? a->attribute : "");
      const std::string element = Folded(n->element ? n->element : "");
      if (!html::IsHtml401ElementAttribute(element.c_str(), name.c_str()) ||
          !html::IsHtml401AttributeValue(element.c_str(), name.c_str(), a->value ? a->value : "", nullptr)) {
        html::RemoveAttribute(n, a);
      } else if (name == "id" && a->value) {
        const std::string id = a->value;
        std::string valid = AnchorIdFromName(id);
        std::string unique = valid;
        for (int k = 2; taken.count(Folded(unique)); ++k) unique = valid + "-" + std::to_string(k);
        taken.insert(Folded(unique));
        renamed.emplace(id, unique);
        if (unique != id) SetValue(a, unique);
      }
      a = next;
    }
  }
  // A meta element HTML 4.01 reads needs its content: one that held only a later HTML's
  // charset says nothing the page does not say itself (its own meta names the set it is
  // written in), and goes.
  for (html::html_node*& n : elements)
    if (IsElementNamed(n, "meta") && !html::FindNodeAttribute(n, "content")) {
      html::DiscardNode(n);
      n = nullptr;
    }
  std::erase(elements, nullptr);
  // A picture and an image map's area say what stands in their place: one the mail gave no
  // alternative text has the empty one.
  for (html::html_node* n : elements)
    if ((IsElementNamed(n, "img") || IsElementNamed(n, "area")) && !html::FindNodeAttribute(n, "alt"))
      html::AddNodeAttribute(n, "alt", "");
  // The rest of what the DTD requires, as browsers take an element without it: a textarea of
  // 2 rows of 20 columns, a form sent to the page's own address, a group of options without a
  // label of its own, a fieldset whose legend (its first element) says nothing.
  const struct {
    const char *element, *attribute, *value;
  } kRequired[] = {{"textarea", "rows", "2"}, {"textarea", "cols", "20"}, {"form", "action", ""}, {"optgroup", "label", ""}};
  for (html::html_node* n : elements) {
    for (const auto& r : kRequired)
      if (IsElementNamed(n, r.element) && !html::FindNodeAttribute(n, r.attribute))
        html::AddNodeAttribute(n, r.attribute, r.value);
    if (!IsElementNamed(n, "fieldset")) continue;
    html::html_node* first = n->content;
    while (first && !IsStartTag(first)) first = first->next;
    if (IsElementNamed(first, "legend")) continue;
    html::html_node* legend = html::NewImpliedElement(lexer, "legend");
    if (n->content) html::InsertNodeBefore(n->content, legend);
    else html::InsertNodeAtEnd(n, legend);
  }
  auto follow = [&renamed](const std::string& id) {
    const auto found = renamed.find(id);
    return found == renamed.end() ? id : found->second;
  };
  for (html::html_node* n : elements)
    for (html::html_attval* a = n->attributes; a; a = a->next) {
      if (!a->attribute || !a->value) continue;
      const std::string name = Folded(a->attribute);
      const std::string value = a->value;
      if (name == "href" && value.size() > 1 && value[0] == '#') {
        // A browser looks for the fragment as written, then for what its escapes stand for.
        auto found = renamed.find(value.substr(1));
        if (found == renamed.end()) found = renamed.find(PercentDecoded(value.substr(1)));
        if (found != renamed.end() && "#" + found->second != value) SetValue(a, "#" + found->second);
      } else if (name == "for") {
        if (follow(value) != value) SetValue(a, follow(value));
      } else if (name == "headers") {
        std::string out, word;
        for (size_t i = 0; i <= value.size(); ++i) {
          if (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i]))) {
            word += value[i];
          } else if (!word.empty()) {
            out += (out.empty() ? "" : " ") + follow(word);
            word.clear();
          }
        }
        if (out != value) SetValue(a, out);
      }
    }
}

}  // namespace

// The document type declaration a page opens with ("<!DOCTYPE ...>", after white space,
// comments and an XML declaration), or "".
std::string DoctypeDeclaration(const std::string& page) {
  size_t at = 0;
  if (page.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  for (;;) {
    while (at < page.size() && std::isspace(static_cast<unsigned char>(page[at]))) ++at;
    const bool comment = page.compare(at, 4, "<!--") == 0;
    if (!comment && page.compare(at, 2, "<?") != 0) break;
    const size_t end = page.find(comment ? "-->" : "?>", at + 2);
    if (end == std::string::npos) return {};
    at = end + (comment ? 3 : 2);
  }
  if (page.size() - at < 9 || strncasecmp(page.c_str() + at, "<!doctype", 9) != 0) return {};
  const size_t close = page.find('>', at);
  return close == std::string::npos ? std::string() : page.substr(at, close - at + 1);
}

STATUS RewriteAttachmentLinks(const char* htmlText, DWORD length, const std::string& folder,
                              const ImportMimeParts& parts, std::string* out, bool* changed,
                              const ImportMimeParts* files, TolvaRTItem* item, bool htmlPage) {
  if (changed) *changed = false;
  if (!htmlText || !out) return ERR_BAD_ARG;
  Rewrite r;
  r.folder = folder;
  r.parts = &parts;
  r.files = files;
  r.item = item;
  // A folder named with a closing separator is the page's own: references are bare names.
  const bool pageFolder = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  std::string trimmed = folder;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  const size_t slash = trimmed.find_last_of("/\\");
  r.reference = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (pageFolder || r.reference == "/" || r.reference == ".") r.reference.clear();

  ImportContext im;
  STATUS st = ParseHtmlText(htmlText, length, "raw CharEncoding='UTF-8'", false, &im, nullptr);
  if (st == NOERROR && im.lexer && im.document) {
    const DWORD errors = im.lexer->errors, warnings = im.lexer->warnings;
    if (errors == 0) RecurseAlter(r, im.document);
    if (htmlPage) AsHtmlPage(im.lexer, im.document);
    if (htmlPage && IsHtml401Page(DoctypeDeclaration(std::string(htmlText, length))))
      HoldToHtml401(im.lexer, im.document);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (memory) {
      html::html_output_stream stream;
      html::InitFileOutput(&stream, memory);
      const STATUS printed = html::PrintNodeTree(&stream, 0, 0, im.lexer, im.document);
      html::FlushLineIfAny(&stream, 0);
      std::fclose(memory);
      if (printed == NOERROR) out->assign(buffer ? buffer : "", size);
      std::free(buffer);
      if (printed) st = printed;
    } else {
      st = ERR_MEMORY;
    }
    if (!st) st = errors ? 2 : warnings ? 1 : NOERROR;
    // A page whose pictures are not all on disk would point at files that are not there.
    if (r.writeFailed && st <= 2) st = ERR_FILE;
  }
  ReleaseImportParse(&im);
  html::FreeHtmlParser();
  if (changed) *changed = r.changed;
  return st;
}
