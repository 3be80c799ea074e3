/*
 * Turns the text of a document type declaration into a version bit, compares that bit with the
 * versions the content still allows, and rewrites, adds or drops the node to suit the output.
 * FixDoctype does this for HTML and SetXhtmlDoctype for XHTML, both using lexer->versions and
 * options.doctype_mode. New text goes to the end of the lexer's buffer, and nodes refer to it by
 * offset. New nodes go in front of all others, so EnsureXmlDeclaration has to run after
 * SetXhtmlDoctype for the XML declaration to come first.
 */
#include "html/doctype.h"

#include <cstring>
#include <string>

#include "html/attributes.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/reports.h"
#include "html/tags.h"

namespace html {

// The extern declaration in the header gives this constant external linkage; a plain const at
// namespace scope would be private to this file.
const char* const kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

namespace {

constexpr const char* kStrictDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd";
constexpr const char* kTransitionalDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd";
constexpr const char* kFramesetDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd";

struct VersionRow {
  const char* html;
  const char* xhtml;
  const char* system;
  // A single bit, so that it can be tested against the mask in lexer->versions.
  uint32_t version;
};

// Order matters: RowForVersion takes the first row with a given bit, so 0x04 yields HTML 4.01, and
// the HTML 4.0 rows serve only to recognise names in GivenDoctypeVersion.
constexpr VersionRow kVersions[] = {
    {"HTML 4.01", "XHTML 1.0 Strict", kStrictDtd, 0x04},
    {"HTML 4.01 Transitional", "XHTML 1.0 Transitional", kTransitionalDtd, 0x08},
    {"HTML 4.01 Frameset", "XHTML 1.0 Frameset", kFramesetDtd, 0x10},
    {"HTML 4.0", "XHTML 1.0 Strict", kStrictDtd, 0x04},
    {"HTML 4.0 Transitional", "XHTML 1.0 Transitional", kTransitionalDtd, 0x08},
    {"HTML 4.0 Frameset", "XHTML 1.0 Frameset", kFramesetDtd, 0x10},
    {"HTML 3.2", "XHTML 1.0 Transitional", kTransitionalDtd, 0x02},
    {"HTML 2.0", "XHTML 1.0 Strict", kStrictDtd, 0x01},
};

const VersionRow* RowForVersion(uint32_t version) {
  for (const VersionRow& r : kVersions)
    if (r.version == version) return &r;
  return nullptr;
}

std::string NodeString(const html_lexer* lexer, const html_node* node) {
  return std::string(lexer->buffer + node->start, NodeTextLength(node));
}

// Replaces the declaration's text with a new text at the end of the lexer's buffer.
void SetNodeText(html_lexer* lexer, html_node* node, const std::string& text) {
  // Start must be read before the append moves size on. The old text stays in the buffer, but this
  // node no longer points to it.
  node->start = lexer->size;
  AppendStringToLexer(lexer, text.c_str());
  node->end = lexer->size;
}

// Links the node ahead of the present children; in an empty document it becomes the last child
// too.
html_node* NewFirstChild(html_node* document, html_node_type type) {
  html_node* n = NewNode();
  n->type = type;
  n->parent = document;
  n->next = document->content;
  if (document->content)
    document->content->prev = n;
  else
    document->last = n;
  document->content = n;
  return n;
}

void DiscardDoctype(html_node* document) {
  if (html_node* d = FindDoctypeNode(document)) DiscardNode(d);
}

bool StartsNoCase(const char* text, const char* word) {
  return CompareStringsNNoCase(text, word, static_cast<long>(std::strlen(word))) == 0;
}

}  // namespace

// A word that does not occur is no failure; one whose first occurrence differs in case is, as in
// "html public".
bool CheckDoctypeCase(html_lexer* lexer, const html_node* doctype) {
  static const char* const kWords[] = {"SYSTEM", "PUBLIC", "//DTD", "//W3C", "//EN"};
  std::string text = NodeString(lexer, doctype);
  for (const char* w : kWords) {
    size_t n = std::strlen(w);
    for (size_t i = 0; i + n <= text.size(); ++i) {
      if (CompareStringsNNoCase(text.c_str() + i, w, static_cast<long>(n)) != 0) continue;
      if (text.compare(i, n, w) != 0) return false;
      break;  // the first occurrence decides for the word
    }
  }
  return true;
}

// Returns the bit of the version named in the public identifier, or 0 if none is recognised. It
// also puts the keyword in upper case in the buffer and sets bad_doctype when neither keyword
// follows "html ".
uint32_t GivenDoctypeVersion(html_lexer* lexer, html_node* doctype) {
  std::string text = NodeString(lexer, doctype);
  if (!StartsNoCase(text.c_str(), "html ")) return 0;
  // This check must precede the rewriting below, which would hide a lower-case keyword from it.
  if (!CheckDoctypeCase(lexer, doctype)) ReportWarning(lexer, nullptr, doctype, warn_dtype_not_upper_case);
  char* p = lexer->buffer + doctype->start + 5;
  uint32_t left = NodeTextLength(doctype) - 5;
  if (left >= 7 && StartsNoCase(p, "SYSTEM ")) {
    std::memcpy(p, "SYSTEM", 6);
    return 0;
  }
  if (left >= 7 && StartsNoCase(p, "PUBLIC ")) {
    std::memcpy(p, "PUBLIC", 6);
  } else {
    lexer->bad_doctype = true;
  }
  text = NodeString(lexer, doctype);
  size_t q = text.find('"');
  if (q == std::string::npos) return 0;
  const char* id = text.c_str() + q + 1;
  const char* w3c = "-//W3C//DTD ";
  const char* ietf = "-//IETF//DTD ";
  if (std::strncmp(id, w3c, std::strlen(w3c)) == 0) {
    const char* name = id + std::strlen(w3c);
    const char* slash = std::strchr(name, '/');
    // The name ends at the next slash: "HTML 4.01 Transitional//EN" gives 22 characters and
    // matches the row with 0x08.
    size_t n = slash ? static_cast<size_t>(slash - name) : std::strlen(name);
    for (const VersionRow& r : kVersions) {
      // HTML 2.0 is accepted only with the IETF prefix, further down.
      if (r.version == 0x01) continue;
      if (std::strlen(r.html) == n && std::strncmp(r.html, name, n) == 0) return r.version;
    }
    return 0;
  }
  if (std::strncmp(id, ietf, std::strlen(ietf)) == 0) {
    const char* name = id + std::strlen(ietf);
    const char* slash = std::strchr(name, '/');
    size_t n = slash ? static_cast<size_t>(slash - name) : std::strlen(name);
    if (n == 8 && std::strncmp(name, "HTML 2.0", 8) == 0) return 0x01;
  }
  return 0;
}

// The declared version wins if the content allows it; otherwise a declared version draws a warning
// and the content decides.
uint32_t ApparentHtmlVersion(html_lexer* lexer) {
  if (lexer->doctype && (lexer->versions & lexer->doctype)) return lexer->doctype;
  if (lexer->doctype) ReportWarning(lexer, nullptr, nullptr, warn_inconsistent_version);
  return LowestHtmlVersion(lexer);
}

// May report a warning through ApparentHtmlVersion; returns null when no row has the version.
const char* HtmlVersionName(html_lexer* lexer) {
  const VersionRow* r = RowForVersion(ApparentHtmlVersion(lexer));
  if (!r) return nullptr;
  return lexer->xhtml_namespace ? r->xhtml : r->html;
}

// Returns false when the declaration is left alone because no version could be settled, true
// otherwise.
bool FixDoctype(html_lexer* lexer, html_node* document) {
  if (lexer->bad_doctype) ReportWarning(lexer, nullptr, nullptr, warn_malformed_doctype);
  if (options.output_xml) return true;
  html_node* doctype = FindDoctypeNode(document);
  int mode = options.doctype_mode;
  if (mode == doctype_omit) {
    DiscardDoctype(document);
    return true;
  }
  uint32_t version = 0;
  if (mode == doctype_strict || mode == doctype_loose) {
    DiscardDoctype(document);
    // The node has just been discarded, so the pointer is cleared to make the code below create a
    // new one.
    doctype = nullptr;
    version = mode == doctype_strict ? 0x04 : 0x08;
  } else if (mode == doctype_user) {
    // Any nonzero version passes the test below; this one also picks the text if the user gave
    // none.
    version = 0x04;
  } else {
    if (doctype) {
      if (lexer->doctype && (lexer->versions & lexer->doctype)) return true;
      // A declaration of unknown version is kept as it stands.
      if (!lexer->doctype) return false;
    }
    version = ApparentHtmlVersion(lexer);
  }
  if (version == 0) return false;
  if (lexer->xhtml_namespace) {
    DiscardDoctype(document);
    SetHtmlNamespace(lexer, document, kXhtmlNamespace);
    return true;
  }
  if (!doctype) doctype = NewFirstChild(document, node_doctype);
  std::string text = "html PUBLIC ";
  if (mode == doctype_user && !options.doctype_text.empty()) {
    text += options.doctype_text;
  } else if (version == 0x01) {
    text += "\"-//IETF//DTD HTML 2.0//EN\"";
  } else {
    text += "\"-//W3C//DTD ";
    text += RowForVersion(version)->html;
    text += "//EN\"";
  }
  SetNodeText(lexer, doctype, text);
  return true;
}

// Returns 1 when the declaration is omitted and 0 when one is written.
int SetXhtmlDoctype(html_lexer* lexer, html_node* document) {
  int mode = options.doctype_mode;
  if (mode == doctype_omit) {
    DiscardDoctype(document);
    return 1;
  }
  std::string fpi, system;
  bool strict = mode == doctype_strict || (mode == doctype_auto && (lexer->versions & 0x04));
  // A document that only the frameset type allows gets the frameset declaration.
  bool frameset = mode == doctype_auto && !(lexer->versions & 0x0c) && (lexer->versions & 0x10);
  if (mode == doctype_user) {
    fpi = options.doctype_text;
  } else if (strict) {
    fpi = "-//W3C//DTD XHTML 1.0 Strict//EN";
    system = kStrictDtd;
  } else if (frameset) {
    fpi = "-//W3C//DTD XHTML 1.0 Frameset//EN";
    system = kFramesetDtd;
  } else {
    fpi = "-//W3C//DTD XHTML 1.0 Transitional//EN";
    system = kTransitionalDtd;
  }
  SetHtmlNamespace(lexer, document, kXhtmlNamespace);
  html_node* doctype = FindDoctypeNode(document);
  if (!doctype) doctype = NewFirstChild(document, node_doctype);
  std::string text = "html PUBLIC ";
  if (!fpi.empty() && fpi[0] == '"')
    text += fpi;
  else
    text += "\"" + fpi + "\"";
  text += "\n";
  // The 6 stands for four spaces and two quotes. The strict address has 49 characters, so the
  // indent needs a wrap above 55.
  if (static_cast<long>(system.size()) + 6 < static_cast<long>(options.wrap)) text += "    ";
  text += "\"" + system + "\"";
  SetNodeText(lexer, doctype, text);
  return 0;
}

int EnsureXmlDeclaration(html_lexer* lexer, html_node* document) {
  html_node* first = document->content;
  if (first && first->type == node_procins && NodeTextLength(first) >= 3 &&
      std::strncmp(lexer->buffer + first->start, "xml", 3) == 0)
    return 1;
  html_node* pi = NewFirstChild(document, node_procins);
  SetNodeText(lexer, pi, "xml version=\"1.0\"");
  return 0;
}

// Does nothing without an html element. A missing xmlns is added silently; a different value is
// replaced with a warning.
void SetHtmlNamespace(html_lexer* lexer, html_node* document, const char* ns) {
  html_node* html = FindHtmlElement(document);
  if (!html) return;
  html_attval* xmlns = FindNodeAttribute(html, "xmlns");
  if (!xmlns) {
    html_attval* a = NewAttribute();
    a->next = html->attributes;
    html->attributes = a;
    a->delim = '"';
    a->attribute = DuplicateString("xmlns");
    a->value = DuplicateString(ns);
    // The lookup takes the attribute itself, so its name must be set first.
    a->dict = LookupAttributeDef(a);
    return;
  }
  if (!xmlns->value || std::strcmp(xmlns->value, ns) != 0) {
    ReportWarning(lexer, nullptr, nullptr, warn_inconsistent_namespace);
    MemFree(xmlns->value);
    xmlns->value = nullptr;
    xmlns->value = DuplicateString(ns);
  }
}

}  // namespace html
