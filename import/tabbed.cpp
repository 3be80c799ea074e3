// Recognisers of the table and section forms our renderer writes for rich-text elements that
// plain HTML lacks: tabbed tables (a strip of tab titles, or rows titled by id and title),
// caption tables (a caption bar above each row), click tables, and collapsible sections (a
// heading div with a twisty arrow, a heading table, the post-reply row, the section image).
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "import/context.h"
#include "import/queries.h"
#include "import/tables.h"
#include "import/text.h"
#include "platform/nls.h"
#include "session/colour.h"

using html::html_node;

namespace {

constexpr size_t kTitleBytes = 127;
constexpr size_t kTextBytes = 63;
constexpr const char* kTabIcon =
    "data:image/gif;base64,R0lGODlhCgAJAMIAAMyZZv/MM//MZv/Mmf//mcyZZsyZZsyZZiH5BAEKAAcALAAAAAAKAAkAAAMbeAegrm09CBmDJOtoOwdDKDaMYJ4kEKzs5x0JADs=";
// The twisty arrows (U+25BC, U+25B6) as the page's UTF-8 bytes.
constexpr const char* kArrowDown = "\xE2\x96\xBC";
constexpr const char* kArrowRight = "\xE2\x96\xB6";

bool IsCell(const html_node* n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }

html_node* FirstElement(html_node* n) {
  while (n && !IsStartTag(n)) n = n->next;
  return n;
}

html_node* NextElement(html_node* n) { return n ? FirstElement(n->next) : nullptr; }

bool IsEmptyNode(const html_node* n) {
  if (!n) return true;
  for (const html_node* c = n->content; c; c = c->next) {
    if (c->type == html::node_text && c->end <= c->start) continue;
    return false;
  }
  return true;
}

// The row a recogniser looks at: a colgroup's following tr, a table's first row (past an
// empty leading row and a colgroup, and into a row group).
html_node* NormaliseRow(html_node* node) {
  if (!node) return nullptr;
  if (IsElementNamed(node, "colgroup")) {
    html_node* next = NextElement(node);
    return IsElementNamed(next, "tr") ? next : node;
  }
  if (!IsElementNamed(node, "table")) return node;
  html_node* first = FirstElement(node->content);
  if (IsElementNamed(first, "tbody") || IsElementNamed(first, "thead")) first = FirstElement(first->content);
  if (IsElementNamed(first, "tr") && !first->attributes) {
    html_node* cell = FirstElement(first->content);
    html_node* next = NextElement(first);
    if (IsCell(cell) && IsEmptyNode(cell) && next && next->content) return next;
  }
  if (IsElementNamed(first, "colgroup")) {
    html_node* next = NextElement(first);
    if (IsElementNamed(next, "tr")) return next;
  }
  return first;
}

// The cell of the row whose first content is the row's first table (directly, or as the
// first child of a div that is the cell's first child); it must have children.
html_node* HolderCell(html_node* row) {
  if (!row || !row->content) return nullptr;
  html_node* table = FindElementByName(row->content, "table", nullptr, nullptr, nullptr);
  if (!table || table->prev) return nullptr;
  html_node* parent = table->parent;
  html_node* holder = nullptr;
  if (IsCell(parent)) holder = parent;
  else if (IsElementNamed(parent, "div") && !parent->prev && IsCell(parent->parent)) holder = parent->parent;
  return holder && holder->content ? holder : nullptr;
}

bool IsTabIcon(const html_node* img) {
  if (!IsElementNamed(img, "img")) return false;
  const char* src = GetAttributeValue(img, "src");
  const char* alt = GetAttributeValue(img, "alt");
  return (src && (strcasecmp(src, kTabIcon) == 0 || ContainsNoCase(src, "_a_tabletab") ||
                  ContainsNoCase(src, "icons/folderp.gif"))) ||
         (alt && strcasecmp(alt, "TableTab") == 0);
}

// The first tab icon at or below the sibling list from `first`.
html_node* FindTabIcon(html_node* first) {
  for (html_node* n = first; n; n = n->next) {
    if (IsTabIcon(n)) return n;
    if (html_node* below = FindTabIcon(n->content)) return below;
  }
  return nullptr;
}

// A title text in LMBCS: blanks and hard spaces (our renderer pads tab titles with one) cut at
// both ends, at most `limit` bytes at a whole character.
std::string Title(const ImportContext* im, const html_node* text, size_t limit, const char* fallback = "") {
  std::string bytes = NodeBytes(im->lexer, text);
  auto blankAt = [&](size_t at, bool back) -> size_t {
    for (const char* b : {" ", "\t", "\r", "\n", "\xC2\xA0", "&nbsp;", "&#160;"}) {
      const size_t n = std::strlen(b);
      if (bytes.size() >= n && bytes.compare(back ? bytes.size() - n : at, n, b) == 0) return n;
    }
    return 0;
  };
  while (size_t n = blankAt(0, false)) bytes.erase(0, n);
  while (size_t n = blankAt(0, true)) bytes.resize(bytes.size() - n);
  std::string t = bytes.empty() ? std::string() : ImportTextToLmbcs(im, bytes);
  if (t.empty()) t = fallback;
  if (t.size() > limit) t.resize(LmbcsFitBytes(t, limit));
  return t;
}

// The span that holds a title text: its parent or grandparent.
html_node* TitleSpan(html_node* text) {
  if (!text || !text->parent) return nullptr;
  if (IsElementNamed(text->parent, "span")) return text->parent;
  if (text->parent->parent && IsElementNamed(text->parent->parent, "span")) return text->parent->parent;
  return nullptr;
}

bool StartsWithArrow(const std::string& bytes) {
  size_t p = bytes.find_first_not_of(" \t\r\n");
  if (p == std::string::npos) return false;
  return bytes.compare(p, 3, kArrowDown) == 0 || bytes.compare(p, 3, kArrowRight) == 0;
}

html_node* NearestAncestor(const html_node* node, const char* name) { return FindAncestorByName(node, name); }

// The title after an arrow text: the arrow's own text past the arrow, else the next text
// (`taken` receives the node read, when one is).
std::string TitleAfterArrow(ImportContext* im, html_node* arrow, html_node* within, const html_node** taken) {
  const std::string bytes = NodeBytes(im->lexer, arrow);
  const size_t p = bytes.find_first_not_of(" \t\r\n");
  const uint32_t skip = static_cast<uint32_t>(p == std::string::npos ? 0 : p + 3);
  if (bytes.size() > skip) {
    std::string t = TextNodeToLmbcs(im, arrow, "", true, skip);
    if (!t.empty()) return t.size() > 99 ? t.substr(0, 99) : t;
  }
  if (arrow->parent && (IsElementNamed(arrow->parent, "font") || IsElementNamed(arrow->parent, "span"))) {
    if (html_node* next = FindNonBlankTextNode(im->lexer, within, arrow, arrow->end)) {
      std::string t = TextNodeToLmbcs(im, next, "", true, 0);
      if (!t.empty()) {
        *taken = next;
        return t.size() > 99 ? t.substr(0, 99) : t;
      }
    }
  }
  return "No subject";
}

// Whether a text shows no word: blanks and hard spaces (as bytes or as references) alone.
bool IsBlankText(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (std::strchr(" \t\r\n\f", bytes[i])) continue;
    bool space = false;
    for (const char* hard : {"\xC2\xA0", "&nbsp;", "&#160;", "&#xa0;", "&#xA0;"}) {
      const size_t n = std::strlen(hard);
      if (bytes.compare(i, n, hard) == 0) {
        i += n - 1;
        space = true;
        break;
      }
    }
    if (!space) return false;
  }
  return true;
}

// Whether the nodes from `first` on (and below them) show a word no text of `taken` holds: a
// heading that shows more than its title bar takes is none of ours, and its words stay the
// page's.
bool ShowsOtherWords(const ImportContext* im, const html_node* first, std::initializer_list<const html_node*> taken) {
  for (const html_node* n = first; n; n = n->next) {
    if (n->type == html::node_text) {
      if (std::find(taken.begin(), taken.end(), n) == taken.end() && !IsBlankText(NodeBytes(im->lexer, n)))
        return true;
    } else if (n->content && ShowsOtherWords(im, n->content, taken)) {
      return true;
    }
  }
  return false;
}

// The cell that holds `node`, or null.
html_node* CellOf(const html_node* node) {
  for (html_node* n = node ? node->parent : nullptr; n; n = n->parent)
    if (IsCell(n)) return n;
  return nullptr;
}

// The first text with a word in a cell, or null.
html_node* CellText(const ImportContext* im, html_node* cell) {
  return cell ? FindNonBlankTextNode(im->lexer, cell, nullptr, 0) : nullptr;
}

html_node* IsSectionImage(html_node* n) {
  if (!IsElementNamed(n, "img")) return nullptr;
  const char* src = GetAttributeValue(n, "src");
  const char* alt = GetAttributeValue(n, "alt");
  if ((src && ContainsNoCase(src, "_a_collapse")) || (alt && strcasecmp(alt, "Inactive - section collapsed") == 0))
    return n;
  return nullptr;
}

html_node* FindSectionImage(html_node* first) {
  for (html_node* n = first; n; n = n->next) {
    if (IsSectionImage(n)) return n;
    if (html_node* below = FindSectionImage(n->content)) return below;
  }
  return nullptr;
}

// The house sign (U+2302) our renderer writes before each tab's title, as a reference or as
// the page's UTF-8 bytes.
bool IsHouseSign(std::string bytes) {
  while (!bytes.empty() && std::strchr(" \t\r\n", bytes.back())) bytes.pop_back();
  const size_t p = bytes.find_first_not_of(" \t\r\n");
  if (p == std::string::npos) return false;
  bytes.erase(0, p);
  return strcasecmp(bytes.c_str(), "&#x2302;") == 0 || bytes == "&#8962;" || bytes == "\xE2\x8C\x82";
}

// The tab mark below `first`: a size-4 font holding the house sign alone (its text node).
html_node* FindTabMark(const ImportContext* im, html_node* first) {
  for (html_node* n = first; n; n = n->next) {
    if (IsElementNamed(n, "font")) {
      const char* size = GetAttributeValue(n, "size");
      html_node* text = n->content;
      if (size && std::strcmp(size, "4") == 0 && text && !text->next && text->type == html::node_text &&
          IsHouseSign(NodeBytes(im->lexer, text)))
        return text;
    }
    if (html_node* below = FindTabMark(im, n->content)) return below;
  }
  return nullptr;
}

// A row of a tab's title as our renderer draws it above each row of a tabbed table: one cell
// holding (first, or first in a div) a table of the tab mark and the title, or of the tab icon
// and the title; the row shows no word but the title. `table` receives that inner table,
// `title` the title's text node (null when there is none).
bool ReadStripRow(ImportContext* im, html_node* row, html_node** table, html_node** title) {
  if (!IsElementNamed(row, "tr") || !row->content) return false;
  html_node* holder = HolderCell(row);
  if (!holder || FirstElement(row->content) != holder || NextElement(holder)) return false;
  html_node* inner = FindElementByName(holder->content, "table", nullptr, nullptr, nullptr);
  if (!inner || !inner->content) return false;
  html_node* titleNode = nullptr;
  const html_node* markText = FindTabMark(im, inner->content);
  if (markText) {
    titleNode = markText->parent->next;
  } else {
    if (!FindTabIcon(inner->content)) return false;
    titleNode = FindTextNode(im->lexer, inner, nullptr, 0);
  }
  if (titleNode && (titleNode->type != html::node_text || titleNode->end <= titleNode->start)) titleNode = nullptr;
  // A table that shows more than a title is the page's, words and all.
  if (ShowsOtherWords(im, row->content, {markText, titleNode})) return false;
  if (table) *table = inner;
  if (title) *title = titleNode;
  return true;
}

}  // namespace

int IsTabStripRow(ImportContext* im, html_node* node, std::string* title, html_node** span) {
  html_node* row = NormaliseRow(node);
  if (IsElementNamed(row, "tr") && !row->attributes) {
    html_node* cell = FirstElement(row->content);
    html_node* next = NextElement(row);
    if (IsCell(cell) && IsEmptyNode(cell) && !NextElement(cell) && next && next->content) row = next;
  }
  html_node* titleNode = nullptr;
  if (!ReadStripRow(im, row, nullptr, &titleNode)) return 0;
  if (titleNode) {
    if (span) *span = TitleSpan(titleNode);
    if (title) *title = Title(im, titleNode, kTitleBytes);
  }
  return 1;
}

int IsTitledTabRow(ImportContext* im, html_node* node, std::string* title) {
  html_node* row = node;
  if (IsElementNamed(node, "table")) {
    row = FirstElement(node->content);
    if (IsElementNamed(row, "tbody") || IsElementNamed(row, "thead")) row = FirstElement(row->content);
  }
  if (IsElementNamed(row, "colgroup")) row = NextElement(row);
  if (!IsElementNamed(row, "tr")) return 0;
  const char* id = GetAttributeValue(row, "id");
  const char* t = GetAttributeValue(row, "title");
  if (!id || !ContainsNoCase(id, "ttbl") || !ContainsNoCase(id, "row") || !t || !*t) return 0;
  if (title) {
    *title = ImportTextToLmbcs(im, t);
    if (title->size() > kTitleBytes) title->resize(LmbcsFitBytes(*title, kTitleBytes));
  }
  return 1;
}

int IsTabStripTable(ImportContext* im, html_node* table, std::string* title) {
  if (!IsElementNamed(table, "table") || !table->content) return 0;
  // Only the strip's table in a row of the tabbed table being converted.
  const ImportTableLevel* level = TableLevel(im, im->table_depth);
  html_node* row = FindAncestor(table, "tr", nullptr);
  if (!level || !level->tabbed || !row || FindAncestor(row, "table", nullptr) != level->table) return 0;
  html_node* inner = nullptr;
  html_node* titleNode = nullptr;
  if (!ReadStripRow(im, row, &inner, &titleNode) || inner != table) return 0;
  if (title && titleNode) *title = Title(im, titleNode, kTitleBytes);
  return 1;
}

int IsCaptionTableRow(ImportContext* im, html_node* node, std::string* caption, html_node** span) {
  html_node* row = NormaliseRow(node);
  if (!IsElementNamed(row, "tr") || !row->content) return 0;
  const char* cls = GetAttributeValue(row, "class");
  if (!cls || !std::strstr(cls, "RTCapTblH")) return 0;
  html_node* holder = HolderCell(row);
  if (!holder) return 0;
  if (span) *span = FindElementByName(holder->content, "span", nullptr, nullptr, nullptr);
  if (caption) {
    html_node* text = FindNonBlankTextNode(im->lexer, holder, nullptr, 0);
    *caption = text ? Title(im, text, kTitleBytes) : std::string();
  }
  return 1;
}

int IsClickTable(const html_node* table) {
  if (!IsElementNamed(table, "table")) return 0;
  const char* cls = GetAttributeValue(table, "class");
  return cls && std::strstr(cls, "RTClkTbl") ? 1 : 0;
}

int ReadSectionHeading(ImportContext* im, html_node* element, std::string* first, std::string* title,
                       std::string* third, DWORD* flagWord, DWORD* colour, html_node** imageHeading,
                       html_node** imageTitle) {
  if (!element || !element->content) return 0;
  html_node* s = element;
  if (IsElementNamed(element, "table")) {
    html_node* div = element->parent;
    if (!IsElementNamed(div, "div")) return 0;
    if (FindElementByTag(div, element->tag, 2, true) != element) return 0;
    s = div;
  } else if (!IsElementNamed(element, "div")) {
    return 0;
  } else {
    html_node* c = FirstElement(element->content);
    if (IsElementNamed(c, "span") && IsEmptyNode(c) && IsElementNamed(NextElement(c), "div")) s = NextElement(c);
  }
  html_node* h = FirstElement(s->content);
  if (!h) return 0;
  // The heading form: a div of class sctnh-rrggbbN whose first text starts with an arrow.
  if (IsElementNamed(h, "div") && std::strstr(ClassOf(h), "sctnh-")) {
    html_node* arrow = FindNonBlankTextNode(im->lexer, h, nullptr, 0);
    if (arrow && StartsWithArrow(NodeBytes(im->lexer, arrow)) && NearestAncestor(arrow, "div") == h) {
      const html_node* titleNode = nullptr;
      std::string heading = TitleAfterArrow(im, arrow, h, &titleNode);
      // The bar of three texts (the post-reply style) our renderer draws as a table of four
      // cells after the arrow's: the first text, the title and the third, as its own title
      // "first---third---title" was split for them.
      html_node* cell = CellOf(arrow);
      html_node* table = cell ? NearestAncestor(cell, "table") : nullptr;
      html_node* texts[3] = {};
      if (table && std::strstr(ClassOf(table), "sctnht")) {
        html_node* c = cell;
        for (html_node*& t : texts)
          if ((c = NextElement(c)) && IsCell(c)) t = CellText(im, c);
      }
      if (ShowsOtherWords(im, h->content, {arrow, titleNode, texts[0], texts[1], texts[2]})) return 0;
      const char* mark = std::strstr(ClassOf(h), "sctnh-");
      const std::string rest = mark;
      if (colour && rest.size() > 11 && rest.size() >= 12) {
        const std::string hex = "#" + rest.substr(6, 6);
        WORD flags = 0;
        *colour = ParseColorSpec(hex.c_str(), &flags);
      }
      if (flagWord && rest.size() > 13) *flagWord = static_cast<DWORD>(std::strtoul(rest.c_str() + 12, nullptr, 10));
      if (first) first->clear();
      if (third) third->clear();
      if (texts[0] && title) {
        // "a" alone, "a---b" (b in the last cell) or "a---b---c" (c in the middle one).
        const std::string a = Title(im, texts[0], 99), middle = texts[1] ? Title(im, texts[1], 99) : "",
                          last = texts[2] ? Title(im, texts[2], kTextBytes) : "";
        if (!middle.empty()) {
          if (first) *first = a.substr(0, LmbcsFitBytes(a, kTextBytes));
          if (third) *third = last;
          heading = middle;
        } else if (!last.empty()) {
          if (first) *first = a.substr(0, LmbcsFitBytes(a, kTextBytes));
          heading = last;
        } else {
          heading = a;
        }
      }
      if (title) *title = heading;
      return 1;
    }
  }
  if (IsElementNamed(h, "table")) {
    // The table-heading form: the table our renderer draws inside a section's heading div (its
    // first cell's text starts with an arrow); any other table stays a table, its words the
    // page's.
    html_node* cell = FindElementByName(h->content, "td", "th", nullptr, nullptr);
    html_node* arrow = cell ? FindNonBlankTextNode(im->lexer, cell, nullptr, 0) : nullptr;
    if (std::strstr(ClassOf(s), "sctnh-") && arrow && StartsWithArrow(NodeBytes(im->lexer, arrow)) &&
        NearestAncestor(arrow, "table") == h) {
      const html_node* titleNode = nullptr;
      const std::string heading = TitleAfterArrow(im, arrow, cell, &titleNode);
      html_node* texts[3] = {};
      if (std::strstr(ClassOf(h), "sctnht")) {
        html_node* c = CellOf(arrow);
        for (html_node*& t : texts)
          if ((c = NextElement(c)) && IsCell(c)) t = CellText(im, c);
      }
      if (ShowsOtherWords(im, h->content, {arrow, titleNode, texts[0], texts[1], texts[2]})) return 0;
      if (title) *title = heading;
      if (first) first->clear();
      if (third) third->clear();
      return 1;
    }
    // The post-reply form: the section image in the heading row, then the texts.
    if (html_node* image = FindSectionImage(h->content)) {
      html_node* current = IsCell(image->parent) ? image->parent
                           : image->parent && IsCell(image->parent->parent) ? image->parent->parent
                                                                              : nullptr;
      if (!current) return first ? 0 : 1;
      html_node* firstText = nullptr;
      html_node* next = NextElement(current);
      if (IsElementNamed(next, "td")) {
        current = next;
        firstText = FindNonBlankTextNode(im->lexer, current, nullptr, 0);
      }
      next = NextElement(current);
      if (IsElementNamed(next, "td")) current = next;
      html_node* titleText = FindNonBlankTextNode(im->lexer, current, nullptr, 0);
      next = NextElement(current);
      html_node* thirdText = IsElementNamed(next, "td") ? FindNonBlankTextNode(im->lexer, next, nullptr, 0) : nullptr;
      // A table that shows more than the bar's texts is the page's, words and all.
      if (ShowsOtherWords(im, h->content, {firstText, titleText, thirdText})) return 0;
      if (!first) return 1;
      *first = firstText ? Title(im, firstText, kTextBytes, "Unknown") : "Unknown";
      if (title) *title = titleText ? Title(im, titleText, 99, "No subject") : "No subject";
      if (third) *third = thirdText ? Title(im, thirdText, kTextBytes) : "";
      return 1;
    }
  }
  // The image form: the section image, its title the text after it.
  html_node* image = (IsElementNamed(h, "p") || IsElementNamed(h, "div")) ? FindSectionImage(h->content)
                                                                           : FindSectionImage(h);
  if (image && image->parent) {
    html_node* t = FindNonBlankTextNode(im->lexer, image->parent, nullptr, image->end);
    if (!t) return 0;
    // The heading paragraph goes with the bar: it may show no words but the title.
    if ((IsElementNamed(h, "p") || IsElementNamed(h, "div")) && ShowsOtherWords(im, h->content, {t})) return 0;
    if (title) *title = Title(im, t, 99, "No subject");
    if (first) first->clear();
    if (third) third->clear();
    if (imageHeading) *imageHeading = (IsElementNamed(h, "p") || IsElementNamed(h, "div")) ? h : image;
    if (imageTitle) *imageTitle = t;
    return 1;
  }
  return 0;
}
