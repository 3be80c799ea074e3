// Cleaning keeps the text of a document: the words a browser shows in the cleaned output are
// the words of the input (white space aside, and apart from what an option asks for). Each
// case is a small fixture with the markup the cleaner must write for it.
#include <gtest/gtest.h>

#include "html_test_util.h"

using html_test::Clean;

namespace {

struct Case {
  const char* what;
  const char* input;
  const char* expected;  // a part of the output
  html::OptionList options{};
};

TEST(TextFidelity, CleanedMarkupKeepsTheWords) {
  const Case cases[] = {
      {"inline elements and the text they touch stay on one line", "<p><i>it</i>al<em>ic</em>s</p>",
       "<p><i>it</i>al<em>ic</em>s</p>"},
      {"a comment between words stays between them", "<p>x<!-- c -->y</p>", "<p>x<!-- c -->y</p>"},
      {"a line end after an inline start tag is a space", "<p>x<b>\ny</b></p>", "<p>x <b>y</b></p>"},
      {"a long start tag wraps inside the tag, never after it",
       "<p>xx<span title=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">yy</span></p>",
       "aaaa\">yy</span></p>"},
      {"preformatted spans keep their spaces", "<pre><span>use </span><span>crate</span>;\n  <b>fn</b> main() {}  </pre>",
       "<pre>\n<span>use </span><span>crate</span>;\n  <b>fn</b> main() {}  </pre>"},
      {"only the line end right after <pre> is markup", "<pre>\n\nx\n</pre>", "<pre>\n\nx\n</pre>"},
      {"a comment in preformatted text keeps its line end", "<pre>a<!-- c -->\nb</pre>", "<pre>\na<!-- c -->\nb</pre>"},
      {"a textarea keeps every white-space character", "<p><textarea>  two\n lines </textarea></p>",
       "<textarea>  two\n lines </textarea>"},
      {"a textarea's text runs to its own end tag: tags, comments and other end tags in it are its text",
       "<p><textarea><b>x</b> <!-- c --></p></textareax></textarea>y</p>",
       "<textarea>&lt;b&gt;x&lt;/b&gt; &lt;!-- c --&gt;&lt;/p&gt;&lt;/textareax&gt;</textarea>y"},
      {"references in a textarea are read, and one that reads as its end tag does not end it",
       "<p><textarea>a &amp; b &lt;/textarea> c</textarea></p>", "<textarea>a &amp; b &lt;/textarea&gt; c</textarea>"},
      {"the end tag of a textarea may hold blanks and attributes", "<p><textarea>a</TEXTAREA x=y >b</p>",
       "<textarea>a</textarea>b"},
      {"only the line end right after <textarea> is markup, and one the text starts with is written behind one",
       "<p><textarea>\n\nx</textarea></p>", "<textarea>\n\nx</textarea>"},
      {"<textarea/> opens a textarea in HTML, whose text runs to the end without an end tag",
       "<table><tr><td><textarea name=\"m\"/></td></tr><tr><td>Send</td></tr></table>",
       "\"m\">&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Send&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;</textarea>"},
      {"no space goes inside a word after a block", "<font size=2>a <hr>Example</font>",
       "<font size=\"2\">Example</font>"},
      {"script content is written byte for byte",
       "<script>if (a < b) { document.write(\"<!-- x --></b>\"); } // --></script>",
       ">if (a < b) { document.write(\"<!-- x --></b>\"); } // --></script>"},
      {"a stray \"<\" or quote in an unquoted value stays in the value", "<p class=<ArticleBody\">Inside a span.</p>",
       "<p class=\"&lt;ArticleBody&quot;\">Inside a span.</p>"},
      {"a \"<\" inside an unfinished attribute list starts an attribute's name, as browsers read it",
       "<p><font size=\"-2\"<b>end</b></font></p>", "<p><font size=\"-2\">end</font></p>"},
      {"title text stays text", "<title>A &lt;title&gt; -- x</title><p>t</p>",
       "<title>A &lt;title&gt; -- x</title>"},
      {"a doctype with an internal subset is read whole", "<!DOCTYPE html [ <!ENTITY x \"y\"> ]><title>T</title><p>body</p>",
       "<!DOCTYPE html [ <!ENTITY x \"y\"> ]> <html> <head> <title>T</title>", {{"doctype", "auto"}}},
      {"block elements of later HTML become divs, their words in blocks of their own",
       "<figure><figcaption>cap</figcaption></figure><details><summary>S</summary>D</details>",
       "<div> <div>cap</div> </div> <div> <div>S</div> D</div>"},
      {"such a block keeps its attributes: the id a link names, its class and style",
       "<p><a href=\"#t\">to t</a></p><section id=\"t\" class=\"c\" style=\"color:red\"><p>x</p></section>",
       "<div id=\"t\" class=\"c\" style=\"color:red\"> <p>x</p> </div>"},
      {"hard spaces are characters, not white space", "<p>a&nbsp;&nbsp;b &nbsp;</p>", "<p>a&nbsp;&nbsp;b &nbsp;</p>"},
      {"a lone CR ends a line", "<p>old\rmac</p>", "<p>old mac</p>"},
      {"a hexadecimal reference may be written with X", "<p>&#X41;</p>", "<p>A</p>"},
      {"an element written <x/> keeps what repairs put in it", "<frameset><noframes /></frameset>abc",
       "<noframes>\n      <body>abc</body>\n    </noframes>"},
      {"XML keeps the spaces of mixed content", "<a>no <b>space</b> after <c>x</c>.</a>",
       "<a>no <b>space</b> after <c>x</c>.</a>", {{"input-xml", "yes"}}},
      {"XML's predefined entities stay entities", "<a>&apos;&amp;&lt;</a>", "<a>'&amp;&lt;</a>", {{"input-xml", "yes"}}},
  };
  for (const Case& c : cases) {
    html::OptionList opts = {{"doctype", "omit"}};
    opts.insert(opts.end(), c.options.begin(), c.options.end());
    std::string out = Clean(c.input, opts);
    // Runs of white space outside preformatted content are layout: unless the case shows line
    // ends, the output is compared with each run read as one space.
    std::string expected = c.expected;
    if (expected.find('\n') == std::string::npos) {
      std::string flat;
      for (char ch : out) {
        bool white = ch == ' ' || ch == '\n';
        if (white && !flat.empty() && flat.back() == ' ') continue;
        flat += white ? ' ' : ch;
      }
      out = flat;
    }
    EXPECT_NE(out.find(expected), std::string::npos) << c.what << "\ninput: " << c.input << "\noutput:\n" << out;
  }
}

}  // namespace
