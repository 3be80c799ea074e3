// Running out of memory ends the conversion with 263, frees what it held, and the next
// conversion runs normally.
#include <gtest/gtest.h>

#include <cstdlib>

#include "html_test_util.h"
#include "platform/log.h"
#include "platform/status.h"

using namespace html;

namespace {

long g_left = -1;  // allocations allowed before the hook fails; -1 = unlimited

void* FailingAlloc(size_t n) {
  if (g_left == 0) return nullptr;
  if (g_left > 0) --g_left;
  return std::malloc(n);
}
void* FailingRealloc(void* p, size_t n) {
  if (g_left == 0) return nullptr;
  if (g_left > 0) --g_left;
  return std::realloc(p, n);
}

const char* kDocument =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><title>t</title>"
    "<b><p>one <i>two</p><p>three</b> <font color=red size=5>four</font>"
    "<table><tr><td rowspan=4>a<td>b<tr><td><ul><li>c<li>d</ul></table>"
    "<pre>x\n<p>y</pre><center>z</center><!-- c --><dl><dt>e<dd>f</dl>";

TEST(FatalPath, EveryAllocationFailureEndsTheConversionCleanly) {
  // (clean=yes would number generated classes from a process-wide counter)
  const OptionList opts = {{"output-xhtml", "yes"},
                           {"passes", "trim-breaks,fix-rowspans,list-to-blockquote,clean-tree"}};
  std::string expected = html_test::Clean(kDocument, opts);
  ParserAllocHooks hooks{FailingAlloc, FailingRealloc, std::free};
  SetParserAllocHooks(&hooks);
  int failures = 0;
  for (long n = 0; n < 400; ++n) {
    g_left = n;
    ConversionResult r;
    std::string out = html_test::Clean(kDocument, opts, &r);
    g_left = -1;
    if (r.status == ERR_MEMORY) {
      ++failures;
      EXPECT_EQ(ParserBytesInUse(), 0u) << "after failing at allocation " << n;
    } else {
      EXPECT_EQ(r.status, 0) << n;
    }
  }
  SetParserAllocHooks(nullptr);
  EXPECT_GT(failures, 100);
  EXPECT_EQ(html_test::Clean(kDocument, opts), expected) << "the next conversion is unaffected";
  bool logged = false;
  for (const std::string& line : nrt_test::LogLines()) logged = logged || line.find("Fatal error: Out of memory!") == 0;
  EXPECT_TRUE(logged);
}

TEST(FatalPath, MemoryLimitFailsLikeAnExhaustedHeap) {
  std::string big(200000, 'x');
  SetParserMemoryLimit(64 * 1024);
  ConversionResult r;
  html_test::Clean("<p>" + big, {}, &r);
  SetParserMemoryLimit(0);
  EXPECT_EQ(r.status, ERR_MEMORY);
  EXPECT_EQ(r.ExitCode(), 2);
  EXPECT_EQ(ParserBytesInUse(), 0u);
  html_test::Clean("<p>" + big, {}, &r);
  EXPECT_EQ(r.status, 0);
}

TEST(FatalPath, StepsAfterAFailureDoNothing) {
  InitHtmlParser(1);
  InitHtmlParser(0);
  options = ParserOptions{};
  const char* text = "<p>abc";
  html_stream* s = OpenMemoryInput(text, 0);
  html_lexer* lexer = NewLexer(s);
  ASSERT_NE(lexer, nullptr);
  SetParserMemoryLimit(1);
  EXPECT_EQ(ParseHtmlDocument(lexer), nullptr);
  SetParserMemoryLimit(0);
  EXPECT_TRUE(ConversionFailed());
  EXPECT_EQ(ConversionStatus(), ERR_MEMORY);
  EXPECT_FALSE(ParserInitialized()) << "the fatal path released the dictionaries";
  EXPECT_EQ(ParseXmlDocument(lexer), nullptr);
  EXPECT_FALSE(RunCleanupPass(lexer, nullptr, "trim-breaks"));
  FreeLexer(lexer);
  FreeInputStream(s);
  FreeHtmlParser();
  EXPECT_FALSE(ConversionFailed());
  EXPECT_EQ(ParserBytesInUse(), 0u);
}

}  // namespace
