// Character references as the cleaner reads them: numeric references of 128 to 159 as
// Windows-1252, every name of HTML's list by the longest name the letters begin with, the
// legacy names without their ";" (not before "=" or a letter or digit in an attribute's value),
// and the names of HTML 4 as they always read; then written back by the printer.
#include <gtest/gtest.h>

#include <string>

#include "html/entities.h"
#include "html_test_util.h"
#include "support/process.h"

using namespace html;
using html_test::Parsed;

namespace {

struct ReferenceCase {
  const char* input;
  const char* body;  // the body's dump
};

void ExpectBodies(const ReferenceCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(Parsed(cases[i].input).Body(), cases[i].body) << cases[i].input;
}

TEST(References, NumericOnesOf128To159AreWindows1252) {
  const ReferenceCase cases[] = {
      {"<p>wait&#133; price &#128;5 &#150; &#147;q&#148;</p>",
       "p[\"wait\u2026 price \u20ac5 \u2013 \u201cq\u201d\"]"},
      {"<p>&#x85;&#X80;&#x9F;&#0153;&#127;&#160;x</p>", "p[\"\u2026\u20ac\u0178\u2122\x7f\u00a0x\"]"},
      // The five bytes Windows-1252 leaves empty name no character.
      {"<p>&#129;&#x8d;&#143;&#x90;&#157;</p>", "p[\"\ufffd\ufffd\ufffd\ufffd\ufffd\"]"},
      {"<p title=\"&#147;q&#148;&#x96;\">x</p>", "p(title=\u201cq\u201d\u2013)[\"x\"]"},
  };
  ExpectBodies(cases, std::size(cases));
  InitHtmlParser(1);
  EXPECT_EQ(GetEntityCode("&#128"), 0x20ACu);
  EXPECT_EQ(GetEntityCode("&#x9d"), 0xFFFDu);
  EXPECT_EQ(GetEntityCode("&#127"), 127u);
  EXPECT_EQ(GetEntityCode("&#160"), 160u);
  FreeHtmlParser();
}

// The numeric forms a browser reads as U+FFFD (zero, a surrogate, a number past U+10FFFF,
// however many digits), and those it reads as a character without a ";" or with leading
// zeros, in the text and in an attribute's value. A "#" without digits names nothing.
TEST(References, NumericEdgesAsBrowsersReadThem) {
  const ReferenceCase cases[] = {
      {"<p>a &#0; b &#x0;&#X00;c&#0000;</p>", "p[\"a \ufffd b \ufffd\ufffdc\ufffd\"]"},
      {"<p>&#0 &#xD800;&#57343;&#x110000;&#1114112;&#99999999999999999999;&#x0000000041;</p>",
       "p[\"\ufffd \ufffd\ufffd\ufffd\ufffd\ufffdA\"]"},
      {"<p>&#65&#x42 &#00000000000000067;</p>", "p[\"AB C\"]"},
      {"<p title=\"&#0;&#x0&#65\">x</p>", "p(title=\ufffd\ufffdA)[\"x\"]"},
      {"<p>&#; &#x; &#X;</p>", "p[\"&#; &#x; &#X;\"]"},
  };
  ExpectBodies(cases, std::size(cases));
  InitHtmlParser(1);
  EXPECT_EQ(GetEntityCode("&#0"), 0xFFFDu);
  EXPECT_EQ(GetEntityCode("&#x000"), 0xFFFDu);
  EXPECT_EQ(GetEntityCode("&#x"), 0u);
  EXPECT_EQ(GetEntityCode("&#"), 0u);
  FreeHtmlParser();
}

TEST(References, NamesAsBrowsersReadThem) {
  const ReferenceCase cases[] = {
      {"<p>&RightArrow; &NotEqual; &Sum; &check; &lbrace; &Tab;&star;</p>",
       "p[\"\u2192 \u2260 \u2211 \u2713 { \t\u2606\"]"},
      // Two code points; names that differ by case only.
      {"<p>&NotEqualTilde;&fjlig; &AMP;&amp; &COPY;&copy;</p>", "p[\"\u2242\u0338fj && \u00a9\u00a9\"]"},
      // The longest legacy name the letters begin with, the rest stays text.
      {"<p>&copy2024 &notit; &amp-x &ltx &nbspx</p>", "p[\"\u00a92024 \u00acit; &-x <x \u00a0x\"]"},
      // Names of HTML 4 read as they always did: lang and rang are its angle brackets, and in
      // the text a name without its ";" is still read whole.
      {"<p>&lang;x&rang; &hellip &notin &apos</p>", "p[\"\u2329x\u232a \u2026 \u2209 '\"]"},
      // Not names: left as written.
      {"<p>&nosuch; &RightArrow &rightArrow; & x &; &#x; &#</p>",
       "p[\"&nosuch; &RightArrow &rightArrow; & x &; &#x; &#\"]"},
      {"<p>&#65abc; &#x41g;</p>", "p[\"Aabc; Ag;\"]"},
      // In an attribute's value a legacy name without ";" before "=" or a letter or digit is
      // text (a URL's parameters), and a name of HTML 4 without ";" is read only where a
      // browser reads it.
      {"<a href=\"?a=1&copy=2&notx&lt;3&para\">x</a>", "a(href=?a=1&copy=2&notx<3\u00b6)[\"x\"]"},
      {"<p title=\"&RightArrow;&copy;&copy=&copyx&copy &hellip &hellip;\">x</p>",
       "p(title=\u2192\u00a9&copy=&copyx\u00a9 &hellip \u2026)[\"x\"]"},
      {"<p title=&copy;&amp=x>x</p>", "p(title=\u00a9&amp=x)[\"x\"]"},
  };
  ExpectBodies(cases, std::size(cases));
}

// Every name of the list Python keeps (the one browsers read) gives the characters Python's
// html.unescape gives, read in the text with its ";" and, for a legacy name, without.
TEST(References, EveryNameOfTheList) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 missing";
  // The page and the text Python reads in it, each as hexadecimal bytes on a line of its own.
  // lang and rang stay the angle brackets HTML 4 gave them.
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand(
                "/usr/bin/python3 -c 'import html, html.entities as e; "
                "keys = [k for k in sorted(e.html5) if k not in (\"lang;\", \"rang;\")]; "
                "text = \"\".join(\"&\" + k + \"|\" for k in keys); "
                "print(text.encode().hex()); print(html.unescape(text).encode().hex())'",
                &out),
            0)
      << out;
  auto bytes = [](const std::string& hex) {
    std::string r;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) r += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
  };
  const size_t line = out.find('\n');
  ASSERT_NE(line, std::string::npos) << out;
  const std::string text = bytes(out.substr(0, line));
  const std::string expected = bytes(out.substr(line + 1, out.find('\n', line + 1) - line - 1));
  ASSERT_GT(expected.size(), 2000u);
  Parsed p("<pre>" + text + "</pre>");
  EXPECT_EQ(p.Body(), "pre[\"" + expected + "\"]");
}

// The printer writes the characters read back as the output encoding allows: as they are in
// UTF-8, as names of HTML 4 or numeric references in ASCII.
TEST(References, PrintedBack) {
  const std::string page = "<p>wait&#133; &RightArrow; &NotEqualTilde; &amp;&AMP; &lt;&LT</p>";
  const std::string utf8 = html_test::Clean(page, {{"char-encoding", "utf8"}});
  EXPECT_NE(utf8.find("wait\u2026 \u2192 \u2242\u0338 &amp;&amp; &lt;&lt;"), std::string::npos) << utf8;
  const std::string ascii = html_test::Clean(page, {{"char-encoding", "ascii"}});
  EXPECT_NE(ascii.find("wait&hellip; &rarr; &#8770;&#824; &amp;&amp; &lt;&lt;"), std::string::npos) << ascii;
  const std::string xhtml = html_test::Clean(page, {{"output-xhtml", "yes"}, {"char-encoding", "ascii"}});
  EXPECT_NE(xhtml.find("wait&#8230; &#8594; &#8770;&#824;"), std::string::npos) << xhtml;
}

}  // namespace
