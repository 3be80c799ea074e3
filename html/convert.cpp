/*
 * Runs a conversion from input to printed text. The public functions differ only in how they open
 * the input and where the output goes; Convert does the work for all of them. It relies on global
 * state, namely the parser's tables, options and the running totals, so conversions must not
 * overlap. The order is fixed: options before the stream, parsing before the passes, doctype after
 * them, printing last. Failures inside guarded steps are noticed through ConversionFailed, which
 * skips the later doctype and printing stages, while the clean-up at the end still runs.
 */
#include "html/convert.h"

#include <cstdlib>
#include <cstring>

#include "html/cleanup.h"
#include "html/doctype.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/printer.h"
#include "html/streams.h"
#include "html/tags.h"
#include "platform/status.h"

namespace html {

namespace {

// Empty pieces are skipped, so "a,,b," gives a and b, and an empty list gives no passes.
std::vector<std::string> SplitPasses(const std::string& list) {
  std::vector<std::string> r;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    std::string p = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!p.empty()) r.push_back(p);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return r;
}

// XHTML output needs a document element: an input without one gets an html skeleton.
void EnsureHtmlElement(html_lexer* lexer, html_node* document) {
  // Content already in the document is not moved; the skeleton is added after it.
  if (FindHtmlElement(document)) return;
  html_node* html = NewImpliedElement(lexer, "html");
  InsertNodeAtEnd(document, html);
  html_node* head = NewImpliedElement(lexer, "head");
  InsertNodeAtEnd(html, head);
  InsertNodeAtEnd(head, NewImpliedElement(lexer, "title"));
  InsertNodeAtEnd(html, NewImpliedElement(lexer, "body"));
}

}  // namespace

bool ParseOptionArguments(const std::vector<std::string>& args, OptionList* list) {
  for (const std::string& a : args) {
    // Splits at the first "=", so a value may contain more of them and may be empty. A missing
    // name, as in "=x", is refused; pairs read before the bad one stay in the list.
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    list->emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  return true;
}

namespace {

// The whole conversion; `open` makes the input stream once the options (its encoding) are set.
template <class Open>
ConversionResult Convert(Open open, const OptionList& list, FILE* out, FILE* diagnostics = nullptr) {
  ConversionResult result;
  InitHtmlParser(1);
  InitHtmlParser(0);
  // Options are global, so without this reset the settings of an earlier conversion would carry
  // over.
  options = ParserOptions{};
  std::vector<std::string> passes;
  for (const auto& [name, value] : list) {
    if (name == "passes") {
      // Handled here and not passed to SetParserOption; a second "passes" pair replaces the first.
      passes = SplitPasses(value);
      continue;
    }
    if (SetParserOption(name, value) != NOERROR) {
      result.status = ERR_BAD_ARG;
      // Neither stream nor lexer exists yet, so only the parser's tables have to be released.
      FreeHtmlParser();
      return result;
    }
  }
  AdjustParserOptions();

  html_stream* stream = open();
  html_lexer* lexer = NewLexer(stream);
  if (lexer) lexer->diagnostics = diagnostics;
  html_node* document = nullptr;
  const bool xmlInput = options.input_xml;
  if (lexer) {
    document = xmlInput ? ParseXmlDocument(lexer) : ParseHtmlDocument(lexer);
    for (const std::string& p : passes)
      if (document && !RunCleanupPass(lexer, document, p.c_str()) && !ConversionFailed())
        result.status = ERR_BAD_ARG;
    if (document && !ConversionFailed()) {
      RunGuarded([&] {
        // XHTML gets its own doctype, HTML a fitted one, and plain XML output keeps what it has.
        if (options.output_xhtml) {
          if (!xmlInput) EnsureHtmlElement(lexer, document);
          SetXhtmlDoctype(lexer, document);
        } else if (!options.output_xml) {
          FixDoctype(lexer, document);
        }
        if (options.add_xml_pi && options.output_xml) EnsureXmlDeclaration(lexer, document);
      });
    }
    if (document && !ConversionFailed()) {
      // Checked even when nothing is printed, so a caller passing no output still learns whether
      // the tree is sound.
      result.tree_ok = CheckTreeIntegrity(document) == 1;
      if (out && !options.no_markup) {
        html_output_stream stream_out;
        InitFileOutput(&stream_out, out);
        STATUS printed = PrintNodeTree(&stream_out, 0, 0, lexer, document);
        FlushLineIfAny(&stream_out, 0);
        // The FILE buffers what it was given: a refused write shows only once it is flushed.
        if (printed != NOERROR || stream_out.failed || std::fflush(out) != 0 || std::ferror(out))
          result.status = ERR_FILE;
      }
    }
    // The counts live in the lexer and must be copied before it is freed.
    result.warnings = lexer->warnings;
    result.errors = lexer->errors;
    total_warnings += lexer->warnings;
    total_errors += lexer->errors;
  }
  // Set last, so a failed conversion outranks a bad pass name or a write error noted above.
  if (ConversionFailed()) result.status = ConversionStatus();
  // Released in reverse order of creation. Without a lexer, document is still null when it gets
  // here.
  FreeNode(document);
  FreeLexer(lexer);
  FreeInputStream(stream);
  FreeHtmlParser();
  return result;
}

}  // namespace

ConversionResult ConvertHtml(std::string_view input, const OptionList& list, FILE* out) {
  // Read in place: an empty view may have no readable byte at all, and a memory stream of
  // length 0 reads up to a terminator.
  return Convert(
      [input] {
        return input.empty() ? OpenMemoryInput("", 0)
                             : OpenMemoryInput(input.data(), static_cast<uint32_t>(input.size()));
      },
      list, out);
}

ConversionResult ConvertHtmlFile(FILE* input, const OptionList& list, FILE* out, FILE* diagnostics) {
  return Convert([input] { return OpenFileInput(input); }, list, out, diagnostics);
}

ConversionResult ConvertHtmlToString(std::string_view input, const OptionList& list, std::string* output) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  ConversionResult r = ConvertHtml(input, list, f);
  // Closing the stream is what makes data and size final, so the text is copied only afterwards.
  // The buffer belongs to the caller of open_memstream and is freed here.
  if (f) std::fclose(f);
  if (output) output->assign(data ? data : "", size);
  std::free(data);
  return r;
}

}  // namespace html
