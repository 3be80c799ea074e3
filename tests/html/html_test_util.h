// Helpers of the cleaner's tests: one parse held for the length of a test, and a compact
// dump of a tree for structural assertions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "html/cleanup.h"
#include "html/convert.h"
#include "html/doctype.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/printer.h"
#include "html/streams.h"
#include "html/tags.h"

namespace html_test {

// Dumps a subtree: elements as name[children] with attributes in document order as
// name(attr=value,...), texts in double quotes, comments as <!--text-->, other nodes by kind.
inline std::string Dump(const html::html_lexer* lexer, const html::html_node* node);

inline std::string DumpChildren(const html::html_lexer* lexer, const html::html_node* node) {
  std::string r;
  for (const html::html_node* c = node->content; c; c = c->next) {
    if (!r.empty()) r += ",";
    r += Dump(lexer, c);
  }
  return r;
}

inline std::string Dump(const html::html_lexer* lexer, const html::html_node* node) {
  using namespace html;
  std::string text(lexer->buffer + node->start, NodeTextLength(node));
  switch (node->type) {
    case node_root: return DumpChildren(lexer, node);
    case node_text: return "\"" + text + "\"";
    case node_comment: return "<!--" + text + ">";
    case node_doctype: return "<!DOCTYPE " + text + ">";
    case node_procins: return "<?" + text + ">";
    case node_cdata: return "<![CDATA[" + text + "]]>";
    case node_section: return "<![" + text + "]>";
    case node_asp: return "<%" + text + "%>";
    case node_jste: return "<#" + text + "#>";
    case node_php: return "<?" + text + "?>";
    default: break;
  }
  std::string r = node->element ? node->element : "?";
  std::vector<const html_attval*> attrs;
  for (const html_attval* a = node->attributes; a; a = a->next) attrs.push_back(a);
  if (!attrs.empty()) {
    r += "(";
    for (size_t i = attrs.size(); i-- > 0;) {
      const html_attval* a = attrs[i];
      if (i + 1 != attrs.size()) r += ",";
      r += a->attribute ? a->attribute : "%";
      if (a->value) r += std::string("=") + a->value;
    }
    r += ")";
  }
  if (node->content) r += "[" + DumpChildren(lexer, node) + "]";
  return r;
}

// The body's content of a document, or the whole document when it has no body.
inline const html::html_node* BodyOf(const html::html_node* doc) {
  const html::html_node* body = html::FindBodyNode(doc);
  return body ? body : doc;
}

// A parse of one text, with the dictionaries built and freed around it. Options are set as
// Name=value pairs after a reset to the defaults.
class Parsed {
 public:
  explicit Parsed(std::string_view input, const html::OptionList& opts = {}, bool xml = false)
      : text_(input) {
    html::InitHtmlParser(1);
    html::InitHtmlParser(0);
    html::options = html::ParserOptions{};
    for (const auto& [n, v] : opts) EXPECT_EQ(html::SetParserOption(n, v), 0) << n;
    if (xml) html::options.input_xml = true;
    html::AdjustParserOptions();
    stream_ = html::OpenMemoryInput(text_.c_str(), static_cast<uint32_t>(text_.size()));
    lexer_ = html::NewLexer(stream_);
    doc_ = xml ? html::ParseXmlDocument(lexer_) : html::ParseHtmlDocument(lexer_);
  }
  ~Parsed() {
    html::FreeNode(doc_);
    html::FreeLexer(lexer_);
    html::FreeInputStream(stream_);
    html::FreeHtmlParser();
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  html::html_lexer* lexer() const { return lexer_; }
  html::html_node* doc() const { return doc_; }
  std::string Body() const { return DumpChildren(lexer_, BodyOf(doc_)); }
  std::string All() const { return Dump(lexer_, doc_); }
  uint32_t warnings() const { return lexer_->warnings; }
  uint32_t errors() const { return lexer_->errors; }
  // The document printed with the current options.
  std::string Print(html::html_node* node = nullptr) const {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    html::html_output_stream out;
    html::InitFileOutput(&out, f);
    html::PrintNodeTree(&out, 0, 0, lexer_, node ? node : doc_);
    html::FlushLineIfAny(&out, 0);
    std::fclose(f);
    std::string r(data, size);
    std::free(data);
    return r;
  }

 private:
  std::string text_;
  html::html_stream* stream_ = nullptr;
  html::html_lexer* lexer_ = nullptr;
  html::html_node* doc_ = nullptr;
};

// Cleans a text the way the htmlclean driver does and answers the printed output.
inline std::string Clean(std::string_view input, const html::OptionList& opts = {},
                         html::ConversionResult* result = nullptr) {
  std::string out;
  html::ConversionResult r = html::ConvertHtmlToString(input, opts, &out);
  if (result) *result = r;
  return out;
}

}  // namespace html_test
