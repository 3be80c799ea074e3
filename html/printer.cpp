#include "html/printer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "html/attributes.h"
#include "html/cleanup.h"
#include "html/entities.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/streams.h"
#include "html/tags.h"
#include "platform/status.h"

namespace html {

namespace {

// The line being built (one printer at a time per process): character codes, the position
// where it may be broken (0 = none), and whether a quoted string inside an attribute value
// is open.
struct LineState {
  std::vector<uint32_t> line;
  size_t wrap_point = 0;
  bool in_string = false;
  int wrap_override = 0;  // a column that replaces the option while wrapping is off
  // The line starts inside preformatted content: no indent may go in front of it.
  bool verbatim_start = false;
};
LineState& State() {
  static LineState s;
  return s;
}

long WrapColumn() {
  const LineState& s = State();
  if (s.wrap_override) return s.wrap_override;
  return options.wrap > 0 ? options.wrap : 0x7fffffff;
}

bool XmlOutput() { return options.output_xml || options.input_xml; }

bool Full(int indent) {
  return static_cast<long>(indent) + static_cast<long>(State().line.size()) >= WrapColumn();
}

void AddChar(uint32_t c) { State().line.push_back(c); }

void AddString(const char* s) {
  for (; *s; ++s) AddChar(static_cast<unsigned char>(*s));
}

void AddReference(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%u;", code);
  AddString(buf);
}

void AddNamedOrNumeric(uint32_t code) {
  const char* name = GetEntityName(code);
  if (name && !options.numeric_entities && !XmlOutput()) {
    AddChar('&');
    AddString(name);
    AddChar(';');
  } else {
    AddReference(code);
  }
}

void WriteIndent(html_output_stream* out, int indent) {
  for (int i = 0; i < indent; ++i) WriteEncodedChar(' ', out);
}

bool IsXmlChar(uint32_t c) {
  return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool RawInput(const html_lexer* lexer) {
  return lexer && lexer->input ? lexer->input->encoding == enc_raw : options.char_encoding == enc_raw;
}

void WriteMarkupChar(const html_lexer* lexer, uint32_t c, int mode) {
  const bool xml = XmlOutput();
  if (xml && options.char_encoding != enc_raw && options.char_encoding != enc_iso2022 && !IsXmlChar(c))
    c = 0xFFFD;
  if (c == ' ' && !(mode & (print_preformatted | print_comment | print_attribute))) {
    if (mode & print_nowrap) {
      AddString(options.numeric_entities || options.input_xml || xml ? "&#160;" : "&nbsp;");
      return;
    }
    State().wrap_point = State().line.size();
    AddChar(' ');
    return;
  }
  if (mode & (print_comment | print_cdata)) {
    // Comments and sections have no references: what the output encoding cannot hold is "?".
    int enc = options.char_encoding;
    if ((enc == enc_ascii && c > 127) || ((enc == enc_latin1 || enc == enc_mac) && c > 255)) c = '?';
  }
  if (mode & print_comment) {
    AddChar(c);
    return;
  }
  if (!(mode & print_cdata)) {
    if (c == '<') return AddString("&lt;");
    if (c == '>') return AddString("&gt;");
    if (c == '&' && options.quote_ampersand) return AddString("&amp;");
    if (c == '"' && options.quote_marks) return AddString("&quot;");
    if (c == '\'' && options.quote_marks) return AddString("&#39;");
    if (c == 160 && options.char_encoding != enc_raw) {
      if (options.quote_nbsp)
        AddString(options.numeric_entities || xml ? "&#160;" : "&nbsp;");
      else
        AddChar(c);
      return;
    }
  }
  if (options.char_encoding == enc_raw || options.char_encoding == enc_iso2022) return AddChar(c);
  if (c == 160 && lexer && lexer->input &&
      (lexer->input->encoding == enc_raw || lexer->input->encoding == enc_ascii ||
       lexer->input->encoding == enc_latin1))
    return AddChar(' ');
  if (options.clean) {
    // Typographic dashes and quotes become plain ones; inside an attribute value a plain quote
    // is written as a reference so that it cannot end the value.
    if (c == 0x2013 || c == 0x2014) return AddChar('-');
    if (c >= 0x2018 && c <= 0x201A) return (mode & print_attribute) ? AddString("&#39;") : AddChar('\'');
    if (c >= 0x201C && c <= 0x201E) return (mode & print_attribute) ? AddString("&quot;") : AddChar('"');
  }
  if (options.char_encoding == enc_latin1) {
    if (c > 255) return AddNamedOrNumeric(c);
    if (c >= 127 && c <= 159) return AddReference(c);
    return AddChar(c);
  }
  if (options.char_encoding == enc_utf8) return AddChar(c);
  if (options.input_xml) {
    if (c > 127 && options.char_encoding == enc_ascii) return AddReference(c);
    return AddChar(c);
  }
  if (c == '\t' || (c >= 32 && c <= 126)) return AddChar(c);
  AddNamedOrNumeric(c);
}

// The code at position i of a text (UTF-8 unless the input was native bytes); i advances.
uint32_t NextCode(const html_lexer* lexer, const uint8_t* b, uint32_t& i, uint32_t end) {
  uint32_t c = b[i];
  if (c > 127 && !RawInput(lexer)) {
    int extra = DecodeUtf8Sequence(b + i, end - i, &c);
    i += static_cast<uint32_t>(extra) + 1;
  } else {
    ++i;
  }
  return c;
}

void PrintText(html_output_stream* out, int mode, int indent, const html_lexer* lexer,
               const uint8_t* b, uint32_t start, uint32_t end) {
  for (uint32_t i = start; i < end;) {
    if (Full(indent)) BreakLineAtWrapPoint(out, indent);
    uint32_t c = NextCode(lexer, b, i, end);
    if (c == '\n') {
      FlushLine(out, indent);
      if (mode & print_preformatted) State().verbatim_start = true;
      continue;
    }
    WriteMarkupChar(lexer, c, mode);
  }
}

void PrintTextSpan(html_output_stream* out, int mode, int indent, const html_lexer* lexer,
                   uint32_t start, uint32_t end) {
  PrintText(out, mode, indent, lexer, reinterpret_cast<const uint8_t*>(lexer->buffer), start, end);
}

// Comment text that XML accepts: no "--" and no "-" before the closing "-->".
std::string XmlCommentBody(const char* text, size_t n) {
  std::string s(text, n);
  std::string r;
  for (char c : s) {
    if (c == '-' && !r.empty() && r.back() == '-') c = '=';
    r += c;
  }
  if (!r.empty() && r.back() == '-') r += ' ';
  return r;
}

void PrintAsComment(html_output_stream* out, int indent, const html_lexer* lexer, const char* open,
                    const html_node* node, const char* close) {
  std::string body = std::string(open) + std::string(lexer->buffer + node->start, NodeTextLength(node)) + close;
  std::string safe = XmlCommentBody(body.data(), body.size());
  FlushLineIfAny(out, indent);
  AddString("<!--");
  PrintText(out, print_comment, 0, lexer, reinterpret_cast<const uint8_t*>(safe.data()), 0,
            static_cast<uint32_t>(safe.size()));
  AddString("-->");
  FlushLineIfAny(out, 0);
}

bool IsAsciiNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool IsAsciiNameChar(char c) {
  return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The target of a processing instruction, or "" when it has none XML accepts.
std::string PiTarget(const std::string& text) {
  if (text.empty() || !IsAsciiNameStart(text[0])) return "";
  size_t i = 1;
  while (i < text.size() && IsAsciiNameChar(text[i])) ++i;
  if (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                           (text[i] == '?' && i + 1 == text.size())))
    return "";
  return text.substr(0, i);
}

// The xml declaration as this output has it: the version and standalone values the input gave
// when they are well-formed, and the encoding actually written.
std::string XmlDeclaration(const std::string& text) {
  auto value = [&](const char* name) -> std::string {
    size_t at = text.find(name);
    if (at == std::string::npos) return "";
    size_t q = text.find_first_of("\"'", at);
    if (q == std::string::npos) return "";
    size_t close = text.find(text[q], q + 1);
    return close == std::string::npos ? "" : text.substr(q + 1, close - q - 1);
  };
  std::string version = value("version");
  std::string r = "xml version=\"";
  r += (version == "1.0" || version == "1.1") ? version : "1.0";
  r += "\"";
  if (text.find("encoding") != std::string::npos) {
    switch (options.char_encoding) {
      case enc_utf8: r += " encoding=\"utf-8\""; break;
      case enc_ascii: r += " encoding=\"us-ascii\""; break;
      case enc_latin1: r += " encoding=\"iso-8859-1\""; break;
      case enc_mac: r += " encoding=\"macintosh\""; break;
      default: break;  // native and ISO 2022 output name no XML encoding
    }
  }
  std::string standalone = value("standalone");
  if (standalone == "yes" || standalone == "no") r += " standalone=\"" + standalone + "\"";
  return r;
}

bool IsPubidChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(" \r\n-'()+,./:=?;!*#@$_%", c) != nullptr;
}

// A doctype text XML accepts without an internal subset: a name and an optional external id.
bool IsXmlDoctype(const std::string& t) {
  size_t i = 0;
  auto skipSpace = [&] {
    size_t from = i;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
    return i > from;
  };
  auto quoted = [&](bool pubid) {
    if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return false;
    char q = t[i++];
    size_t close = t.find(q, i);
    if (close == std::string::npos) return false;
    for (size_t k = i; k < close; ++k)
      if (pubid && !IsPubidChar(t[k])) return false;
    i = close + 1;
    return true;
  };
  if (i >= t.size() || !IsAsciiNameStart(t[i])) return false;
  while (i < t.size() && IsAsciiNameChar(t[i])) ++i;
  bool space = skipSpace();
  if (i == t.size()) return true;
  if (!space) return false;
  if (t.compare(i, 6, "PUBLIC") == 0) {
    i += 6;
    if (!skipSpace() || !quoted(true)) return false;
    if (!skipSpace() || !quoted(false)) return false;
  } else if (t.compare(i, 6, "SYSTEM") == 0) {
    i += 6;
    if (!skipSpace() || !quoted(false)) return false;
  } else {
    return false;
  }
  skipSpace();
  return i == t.size();
}

void PrintAttributeValue(html_output_stream* out, int indent, const html_lexer* lexer,
                         const char* value, uint32_t delim, bool wrappable) {
  int mode = print_attribute | (wrappable ? 0 : print_preformatted);
  if (!XmlOutput() && (std::strncmp(value, "<%", 2) == 0 || std::strncmp(value, "<?php", 5) == 0 ||
                       std::strncmp(value, "<@", 2) == 0))
    mode |= print_cdata;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(value);
  const uint32_t end = static_cast<uint32_t>(std::strlen(value));
  LineState& s = State();
  for (uint32_t i = 0; i < end;) {
    if (wrappable && Full(indent)) BreakAttributeLine(out, indent, s.in_string);
    uint32_t c = NextCode(lexer, b, i, end);
    if (c == delim) {
      AddString(delim == '"' ? "&quot;" : "&#39;");
      continue;
    }
    if (c == '"' || c == '\'') {
      if (options.quote_marks) {
        AddString(c == '"' ? "&quot;" : "&#39;");
      } else {
        s.in_string = !s.in_string;
        AddChar(c);
      }
      continue;
    }
    if (c == '\n') {
      FlushLine(out, indent);
      continue;
    }
    if (c == ' ' && wrappable) {
      s.wrap_point = s.line.size();
      AddChar(' ');
      continue;
    }
    WriteMarkupChar(lexer, c, mode);
  }
  s.in_string = false;
}

bool NameIsUl(const html_node* node) { return node->element && std::strcmp(node->element, "ul") == 0; }

// Attributes whose values XHTML enumerates in lower case (HTML reads them in any case). The
// type of ol and li is not among them: there "A" and "a" differ.
bool EnumeratedInXhtml(const html_node* node, const char* name) {
  static const char* const kNames[] = {"align", "checked", "clear", "compact", "declare", "defer", "dir",
                                       "disabled", "frame", "ismap", "method", "multiple", "nohref",
                                       "noresize", "noshade", "nowrap", "readonly", "rules", "scope",
                                       "scrolling", "selected", "shape", "valign", "valuetype"};
  if (std::strcmp(name, "type") == 0)
    return node->tag == tag_input || node->tag == tag_button || NameIsUl(node);
  for (const char* n : kNames)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

void PrintAttributes(html_output_stream* out, int indent, const html_lexer* lexer, const html_node* node) {
  std::vector<const html_attval*> list;
  for (const html_attval* a = node->attributes; a; a = a->next) list.push_back(a);
  const bool xml = XmlOutput();
  std::unordered_set<std::string> written;
  LineState& s = State();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const html_attval* a = *it;
    if (a->asp || a->php) {
      if (xml) continue;  // XML has no syntax for a server section inside a tag
      const html_node* p = a->asp ? a->asp : a->php;
      AddChar(' ');
      AddString(a->asp ? "<%" : "<?");
      PrintTextSpan(out, print_cdata | print_preformatted, indent, lexer, p->start, p->end);
      AddString(a->asp ? "%>" : "?>");
      continue;
    }
    if (!a->attribute || !*a->attribute) continue;
    if (xml) {
      if (!IsValidAttributeName(a->attribute) || !written.insert(a->attribute).second) continue;
    }
    int aindent = indent;
    if (options.indent_attributes) {
      FlushLine(out, indent);
      aindent = indent + options.indent_spaces;
    }
    const attr_def* d = a->dict ? a->dict : LookupAttributeDef(a);
    bool wrappable = !(options.input_xml || options.output_xml) && d;
    if (wrappable)
      wrappable = d->kind == AttrKind::script ? options.wrap_script_literals
                                              : (options.wrap_attributes && !d->nowrap);
    if (Full(aindent))
      FlushLine(out, aindent);
    else
      s.wrap_point = s.line.size();
    AddChar(' ');
    for (const char* p = a->attribute; *p; ++p)
      AddChar(static_cast<unsigned char>(options.uppercase_attributes ? ToUpperChar(static_cast<unsigned char>(*p)) : *p));
    const char* value = a->value;
    std::string lowered;
    if (value && options.output_xhtml && !options.input_xml && EnumeratedInXhtml(node, a->attribute)) {
      for (const char* p = value; *p; ++p) lowered += static_cast<char>(ToLowerChar(static_cast<unsigned char>(*p)));
      value = lowered.c_str();
    }
    if (!value) {
      if (xml) {
        value = a->attribute;
      } else if (IsBooleanAttribute(a) || IsDeclaredTag(node)) {
        continue;
      } else {
        value = "";
      }
    }
    AddChar('=');
    if (!options.output_xml) s.wrap_point = s.line.size();
    uint32_t delim = a->delim == '\'' ? '\'' : '"';
    AddChar(delim);
    PrintAttributeValue(out, aindent, lexer, value, delim, wrappable);
    AddChar(delim);
  }
  if (xml && options.add_xml_space && PreservesWhiteSpace(node) && !FindNodeAttribute(node, "xml:space"))
    AddString(" xml:space=\"preserve\"");
}

void PrintName(const char* name) {
  for (const char* p = name ? name : ""; *p; ++p)
    AddChar(static_cast<unsigned char>(options.uppercase_tags ? ToUpperChar(static_cast<unsigned char>(*p)) : *p));
}

// An element written as an empty tag: empty by its model, or written "<x/>" and given no
// content since (content that repairs put into it is printed).
bool PrintsEmpty(const html_node* node) {
  return HasModel(node, model_empty) || (node->type == node_start_end && !node->content);
}

// inlineTag: the element flows with the text around it, so no line may end right after it.
void PrintStartTag(html_output_stream* out, int mode, int indent, const html_lexer* lexer,
                   const html_node* node, bool inlineTag) {
  LineState& s = State();
  AddChar('<');
  PrintName(node->element);
  PrintAttributes(out, indent, lexer, node);
  if ((XmlOutput() || lexer->xhtml_namespace) &&
      (PrintsEmpty(node)))
    AddString(" /");
  AddChar('>');
  if ((node->type == node_start_end && !node->content) || (mode & print_preformatted)) return;
  if (Full(indent)) {
    BreakLineAtWrapPoint(out, indent);
    // A line end after an inline start tag would put a space before its first word.
    if (Full(indent) && (!inlineTag || node->tag == tag_br)) FlushLine(out, indent);
  } else if (FollowsWhiteSpace(lexer, node) && !(mode & print_nowrap)) {
    bool emptyInlineLastInAnchor = HasModel(node, model_empty) && HasModel(node, model_inline) &&
                                   node->parent && node->parent->tag == tag_a && node->parent->last == node;
    if ((!inlineTag && node->tag && !HasModel(node, model_inline)) || node->tag == tag_br || emptyInlineLastInAnchor)
      s.wrap_point = s.line.size();
  }
}

void PrintEndTag(const html_node* node) {
  AddString("</");
  PrintName(node->element);
  AddChar('>');
}

void PrintBodyPrefix(html_output_stream* out, const html_lexer* lexer) {
  char* prefix = out->body_prefix;
  if (!prefix || !*prefix) return;
  PrintText(out, print_cdata | print_preformatted, 0, lexer, reinterpret_cast<const uint8_t*>(prefix), 0,
            static_cast<uint32_t>(std::strlen(prefix)));
  prefix[0] = '\0';
  out->body_prefix = nullptr;
}

// A section printed with its own wrapping rule.
void PrintSection(html_output_stream* out, int indent, const html_lexer* lexer, const html_node* node,
                  const char* open, const char* close, bool cdata, bool wrapOff) {
  LineState& s = State();
  int saved = s.wrap_override;
  if (wrapOff) s.wrap_override = 0xFFFFFF;
  AddString(open);
  PrintTextSpan(out, cdata ? print_cdata : print_comment, indent, lexer, node->start, node->end);
  AddString(close);
  s.wrap_override = saved;
}

void PrintNode(html_output_stream* out, int mode, int indent, html_lexer* lexer, html_node* node, bool flowing);

// Content written exactly as it stands: preformatted elements, script and style, and the
// text of a textarea, which is its value.
bool KeepsWhiteSpace(const html_node* node) {
  return PreservesWhiteSpace(node) || (node->tag == tag_textarea && !options.input_xml);
}

// Text-level content: an element that lays out on the line of the words around it, so that the
// printer may not put a line break (which a browser reads as a space) before or after it.
// Elements the dictionary does not know are inline in a browser too.
bool FlowsInline(const html_node* node) {
  if (node->type == node_text) return true;
  if (!IsElement(node)) return false;
  if (!node->tag) return true;
  // Script and the other elements that may stand in text or among blocks flow with the text.
  return HasModel(node, model_inline) && (!HasModel(node, model_block) || HasModel(node, model_mixed));
}

// An element whose children flow as text: it holds text or text-level elements (XML: text).
// Its children are printed without line breaks between them, except around blocks.
bool HoldsFlow(const html_node* node, bool xml) {
  if (node->tag == tag_head && !xml) return false;
  for (const html_node* c = node->content; c; c = c->next)
    if (c->type == node_text || (!xml && FlowsInline(c))) return true;
  return false;
}

void PrintRootChildren(html_output_stream* out, int mode, int indent, html_lexer* lexer, html_node* root) {
  const bool xml = XmlOutput();
  bool seenElement = false, seenDoctype = false, first = true;
  for (html_node* c = root->content; c; c = c->next) {
    if (xml) {
      // Text has no place outside the document element, in a CDATA section neither.
      if (c->type == node_text || c->type == node_cdata) continue;
      if (c->type == node_doctype) {
        std::string t(lexer->buffer + c->start, NodeTextLength(c));
        if (seenDoctype || seenElement || !IsXmlDoctype(t)) continue;
        seenDoctype = true;
      }
      if (c->type == node_procins) {
        std::string t(lexer->buffer + c->start, NodeTextLength(c));
        std::string target = PiTarget(t);
        if (CompareStringsNoCase(target.c_str(), "xml") == 0 && !first) continue;
      }
      if (IsElement(c)) seenElement = true;
    }
    PrintNode(out, mode, indent, lexer, c, false);
    first = false;
  }
}

void PrintNode(html_output_stream* out, int mode, int indent, html_lexer* lexer, html_node* node,
               bool flowing) {
  const bool xml = XmlOutput();
  LineState& s = State();
  switch (node->type) {
    case node_root:
      PrintRootChildren(out, mode, indent, lexer, node);
      return;
    case node_text:
      PrintTextSpan(out, mode, indent, lexer, node->start, node->end);
      return;
    case node_comment: {
      // Between words, and in preformatted content, a comment stays on their line: a line
      // break there would add a space.
      const bool inFlow = flowing || (mode & print_preformatted);
      if (!inFlow) FlushLineIfAny(out, indent);
      uint32_t n = NodeTextLength(node);
      const char* t = lexer->buffer + node->start;
      bool closed = n >= 2 && t[n - 1] == '-' && t[n - 2] == '-';
      if (xml) {
        std::string body = XmlCommentBody(t, closed ? n - 2 : n);
        s.wrap_point = s.line.size();
        AddString("<!--");
        PrintText(out, print_comment, 0, lexer, reinterpret_cast<const uint8_t*>(body.data()), 0,
                  static_cast<uint32_t>(body.size()));
        AddString("-->");
      } else {
        s.wrap_point = s.line.size();
        AddString("<!--");
        PrintTextSpan(out, mode | print_comment, 0, lexer, node->start, node->end);
        if (!closed) AddString("--");  // a comment cut off by the end of the input is closed
        AddChar('>');
      }
      // A line end that followed the comment is the text's own.
      if (inFlow) return;
      FlushLineIfAny(out, 0);
      return;
    }
    case node_doctype: {
      // XML allows a document type declaration only before the document element.
      if (xml && !(node->parent && node->parent->type == node_root))
        return PrintAsComment(out, indent, lexer, "DOCTYPE ", node, "");
      s.wrap_point = s.line.size();
      FlushLineIfAny(out, indent);
      AddString("<!DOCTYPE ");
      bool savedQuotes = options.quote_marks;
      options.quote_marks = false;
      // An internal subset holds markup declarations, written as they stand.
      PrintTextSpan(out, print_cdata, indent, lexer, node->start, node->end);
      options.quote_marks = savedQuotes;
      AddChar('>');
      FlushLineIfAny(out, indent);
      return;
    }
    case node_procins: {
      std::string t(lexer->buffer + node->start, NodeTextLength(node));
      // XML allows the xml declaration only at the start of the document.
      std::string target = PiTarget(t);
      const bool declaration = CompareStringsNoCase(target.c_str(), "xml") == 0;
      const bool atStart = node->parent && node->parent->type == node_root && node->parent->content == node;
      if (xml && (target.empty() || (declaration && (!atStart || target != "xml")))) {
        PrintAsComment(out, indent, lexer, "?", node, "");
        return;
      }
      if (xml && declaration) {
        AddString("<?");
        AddString(XmlDeclaration(t).c_str());
        AddString("?>");
        FlushLineIfAny(out, indent);
        return;
      }
      AddString("<?");
      PrintTextSpan(out, print_cdata, indent, lexer, node->start, node->end);
      if (t.empty() || t.back() != '?') AddChar('?');
      AddChar('>');
      FlushLineIfAny(out, indent);
      return;
    }
    case node_cdata: {
      FlushLineIfAny(out, indent);
      PrintSection(out, indent, lexer, node, "<![CDATA[", "]]>", false, true);
      FlushLineIfAny(out, indent);
      return;
    }
    case node_section:
      if (xml) return PrintAsComment(out, indent, lexer, "[", node, "]");
      PrintSection(out, indent, lexer, node, "<![", "]>", options.wrap_sections, !options.wrap_sections);
      return;
    case node_asp:
      if (xml) return PrintAsComment(out, indent, lexer, "%", node, "%");
      PrintSection(out, indent, lexer, node, "<%", "%>", options.wrap_asp,
                   !(options.wrap_asp && options.wrap_jste));
      return;
    case node_jste:
      if (xml) return PrintAsComment(out, indent, lexer, "#", node, "#");
      PrintSection(out, indent, lexer, node, "<#", "#>", options.wrap_jste, !options.wrap_jste);
      return;
    case node_php: {
      if (xml && PiTarget(std::string(lexer->buffer + node->start, NodeTextLength(node))).empty())
        return PrintAsComment(out, indent, lexer, "?", node, "?");
      PrintSection(out, indent, lexer, node, "<?", "?>", options.wrap_php, !options.wrap_php);
      return;
    }
    case node_end:
      return;  // end tags never stand in a tree
    case node_start:
    case node_start_end:
      break;
  }

  if (mode & print_preformatted) {
    // Inside preformatted content line breaks are content: elements get no layout.
    PrintStartTag(out, mode, indent, lexer, node, true);
    if (PrintsEmpty(node)) return;
    for (html_node* c = node->content; c; c = c->next) PrintNode(out, mode, indent, lexer, c, true);
    PrintEndTag(node);
    return;
  }
  // Layout follows the input's kind: in XML every element among text flows with it.
  const bool xmlIn = options.input_xml;
  const bool inlineHere = flowing && (xmlIn || FlowsInline(node));
  if (PrintsEmpty(node)) {
    if (inlineHere) {
      // A line break after br is where the break already is; other empty elements (images,
      // fields) sit between words.
      PrintStartTag(out, mode, indent, lexer, node, true);
      if (node->tag == tag_br && !xmlIn) FlushLine(out, indent);
      return;
    }
    FlushLineIfAny(out, indent);
    PrintStartTag(out, mode, indent, lexer, node, false);
    FlushLine(out, indent);
    if (node->next && !flowing) FlushLine(out, indent);
    return;
  }
  const bool preserve = KeepsWhiteSpace(node);
  if (!preserve && inlineHere) {
    // Text-level content: tags and words follow each other on the line, which breaks only at
    // the spaces of the text.
    PrintStartTag(out, mode, indent, lexer, node, true);
    for (html_node* c = node->content; c; c = c->next) PrintNode(out, mode, indent, lexer, c, true);
    if (!(options.hide_endtags && !xml && HasModel(node, model_opt))) PrintEndTag(node);
    return;
  }
  bool mixed = HoldsFlow(node, xmlIn);
  int childIndent = indent;
  int childMode = mode;
  if (preserve) {
    if (!flowing) indent = 0;
    childIndent = 0;
    mixed = false;
    childMode |= print_preformatted;
    // Script and style content is not markup in HTML: it is written as it stands.
    if (!xml && (node->tag == tag_script || node->tag == tag_style)) childMode |= print_cdata;
  } else if (!mixed) {
    childIndent = indent + options.indent_spaces;
  }
  if (!(preserve && flowing && FlowsInline(node))) FlushLineIfAny(out, indent);
  PrintStartTag(out, mode, indent, lexer, node, preserve && flowing && FlowsInline(node));
  // The content of an element that keeps its white space is written exactly: only a line end
  // after a pre start tag, which HTML parsers drop again.
  if (!mixed && (!preserve || (!xml && ContentParserOf(node) == ParsePreElement))) {
    FlushLine(out, indent);
    if (preserve) State().verbatim_start = true;
  }
  // A textarea's text that starts with a line end keeps it behind the one an HTML parser drops.
  if (!xml && node->tag == tag_textarea && IsText(node->content) && node->content->end > node->content->start &&
      lexer->buffer[node->content->start] == '\n') {
    FlushLine(out, indent);
    State().verbatim_start = true;
  }
  if (node->tag == tag_body) PrintBodyPrefix(out, lexer);
  for (html_node* c = node->content; c; c = c->next) PrintNode(out, childMode, childIndent, lexer, c, mixed);
  if (!mixed && !preserve) FlushLineIfAny(out, childIndent);
  if (!(options.hide_endtags && !xml && HasModel(node, model_opt))) PrintEndTag(node);
  if (preserve && flowing && FlowsInline(node)) return;  // a textarea or script between words
  FlushLineIfAny(out, indent);
  if (node->next && !flowing) FlushLine(out, indent);
}

}  // namespace

void FlushLine(html_output_stream* out, int indent) {
  LineState& s = State();
  if (s.verbatim_start) indent = 0;
  s.verbatim_start = false;
  if (!s.line.empty()) {
    if (Full(indent)) BreakLineAtWrapPoint(out, indent);
    WriteIndent(out, indent);
    for (uint32_t c : s.line) WriteEncodedChar(c, out);
  }
  WriteEncodedChar('\n', out);
  s.line.clear();
  s.wrap_point = 0;
}

void FlushLineIfAny(html_output_stream* out, int indent) {
  if (!State().line.empty()) FlushLine(out, indent);
}

namespace {

// Writes the line up to its wrap point, then mark (may be empty) and a line end; the rest,
// less the space it was broken at, stays as the new line.
void BreakAtWrapPoint(html_output_stream* out, int indent, const char* mark) {
  LineState& s = State();
  if (!s.wrap_point || s.wrap_point > s.line.size()) return;
  if (s.verbatim_start) indent = 0;
  s.verbatim_start = false;
  WriteIndent(out, indent);
  for (size_t i = 0; i < s.wrap_point; ++i) WriteEncodedChar(s.line[i], out);
  for (; *mark; ++mark) WriteEncodedChar(static_cast<unsigned char>(*mark), out);
  WriteEncodedChar('\n', out);
  size_t from = s.wrap_point;
  if (from < s.line.size() && s.line[from] == ' ') ++from;
  s.line.erase(s.line.begin(), s.line.begin() + static_cast<std::ptrdiff_t>(from));
  s.wrap_point = 0;
}

}  // namespace

void BreakLineAtWrapPoint(html_output_stream* out, int indent) {
  // The continuation mark of a wrapped script string; never in XML, where it would be markup.
  const LineState& s = State();
  BreakAtWrapPoint(out, indent, s.in_string && options.wrap_script_literals && !XmlOutput() ? " \\" : "");
}

void BreakAttributeLine(html_output_stream* out, int indent, bool inString) {
  BreakAtWrapPoint(out, indent, inString && !XmlOutput() ? " \\" : " ");
}

bool FollowsWhiteSpace(const html_lexer* lexer, const html_node* node) {
  for (;;) {
    if (!node || !node->tag || !HasModel(node, model_inline)) return true;
    if (!node->prev) {
      node = node->parent;
      continue;
    }
    const html_node* prev = node->prev;
    if (!IsText(prev) || prev->end <= prev->start) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(lexer->buffer);
    unsigned char last = b[prev->end - 1];
    return last == '\n' || last == ' ' ||
           (last == 0xA0 && prev->end - prev->start >= 2 && b[prev->end - 2] == 0xC2);
  }
}

STATUS PrintNodeTree(html_output_stream* out, int mode, int indent, html_lexer* lexer, html_node* node) {
  if (!out || !lexer) return ERR_BAD_ARG;
  if (node) PrintNode(out, mode, indent, lexer, node, false);
  return out->failed ? ERR_FILE : NOERROR;
}

}  // namespace html
