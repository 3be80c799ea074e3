// The HTML cleaner on the pages of html_pages.h (about 1.2 MB and 9 MB). The "peak_MB" counter
// is the most the cleaner itself held during one conversion.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "html/convert.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/streams.h"
#include "html_pages.h"

namespace {

using bench_pages::LargePage;
using bench_pages::Page;

void Clean(benchmark::State& state, const html::OptionList& opts, const std::string& page = Page()) {
  FILE* sink = std::fopen("/dev/null", "wb");
  html::ResetParserPeak();
  for (auto _ : state) {
    html::ConversionResult r = html::ConvertHtml(page, opts, sink);
    benchmark::DoNotOptimize(r);
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["peak_MB"] = static_cast<double>(html::ParserPeakBytes()) / (1024 * 1024);
}

void BM_CleanToHtml(benchmark::State& state) { Clean(state, {}); }
void BM_CleanLargePage(benchmark::State& state) { Clean(state, {}, LargePage()); }
void BM_CleanToXhtml(benchmark::State& state) { Clean(state, {{"output-xhtml", "yes"}}); }
void BM_CleanWithPasses(benchmark::State& state) {
  Clean(state, {{"clean", "yes"},
                {"passes", "collapse-emphasis,unwrap-divs,list-to-blockquote,blockquote-to-div,trim-breaks,"
                           "fix-rowspans,clean-tree"}});
}

// A page of about 1 MB whose text is mostly character references: names of HTML 4 and of the
// later list, legacy names without their ";", names that are none, numeric references.
const std::string& ReferencePage() {
  static const std::string page = [] {
    std::string p = "<html><body>";
    while (p.size() < (1u << 20))
      p += "<p>a&amp;b &eacute;t&eacute; &RightArrow; &NotEqualTilde; &copy2024 &notit; &nosuch; "
           "&CounterClockwiseContourIntegral; &#133;&#x2026; <a href=\"?a=1&copy=2&lt;3\">x</a></p>\n";
    return p + "</body></html>";
  }();
  return page;
}

void BM_CleanReferences(benchmark::State& state) { Clean(state, {}, ReferencePage()); }

// Lexing and parsing only, without the printer.
void BM_ParseOnly(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    html::InitHtmlParser(1);
    html::InitHtmlParser(0);
    html::AdjustParserOptions();
    html::html_stream* s = html::OpenMemoryInput(page.c_str(), static_cast<uint32_t>(page.size()));
    html::html_lexer* lexer = html::NewLexer(s);
    html::html_node* doc = html::ParseHtmlDocument(lexer);
    benchmark::DoNotOptimize(doc);
    html::FreeNode(doc);
    html::FreeLexer(lexer);
    html::FreeInputStream(s);
    html::FreeHtmlParser();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_CleanToHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanLargePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanToXhtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanWithPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanReferences)->Unit(benchmark::kMillisecond);

}  // namespace
