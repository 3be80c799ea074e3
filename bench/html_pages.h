// The pages the HTML benches share: a large page built like a real-world one (head with styles
// and scripts, navigation lists, nested tables, paragraphs with inline markup and references,
// forms, comments, and the usual faults: unclosed paragraphs and cells, misnested inline
// elements, bare ampersands) of about 1.2 MB, and a page of about 9 MB that repeats its body
// seven times, each followed by a block of highlighted source code in pre (400 functions of
// span-marked tokens). TOLVA_HTML_BENCH_PAGE=<path> and TOLVA_HTML_BENCH_LARGE_PAGE=<path> also
// write the pages to files, for whole-process comparisons with other programs on the same input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_pages {

inline std::string Section(int i) {
  std::string n = std::to_string(i);
  std::string s;
  s += "<div class=\"section\" id=\"s" + n + "\">\n<h2>Section " + n + " &mdash; Overview</h2>\n";
  s += "<p>This is <b>paragraph " + n + "</b> with <a href=\"/page/" + n + "?a=1&b=2\">a link</a>, "
       "<i>italic <b>and bold</i> text</b>, &copy; 2024 &amp; more &nbsp; words that go on for a "
       "while to make the line long enough to wrap when printed.\n";
  s += "<p>Second paragraph without its end tag, a <span style=\"color: #333\">span</span> and an "
       "image <img src=\"/img/" + n + ".png\" width=32 height=32> in the text & an ampersand.\n";
  s += "<ul class=nav><li><a href=\"#a\">First</a><li><a href=\"#b\">Second</a>\n"
       "<li>Third<ul><li>Nested one<li>Nested two</ul></ul>\n";
  s += "<table class=\"data\" cellpadding=2><tr><th>Name<th>Value<th>Note\n";
  for (int r = 0; r < 6; ++r) {
    std::string rn = std::to_string(r);
    s += "<tr><td>Row " + rn + "<td align=right>" + std::to_string(i * 100 + r) +
         "<td><font color=red>note</font> " + rn + "\n";
  }
  s += "</table>\n<!-- end of table " + n + " -->\n";
  s += "<form action=\"/search\"><input type=text name=q><select name=s><option>One<option>Two"
       "</select><input type=submit value=Go></form>\n";
  s += "<blockquote><p>A quotation with <em>emphasis</em> and a<br>line break.</blockquote>\n";
  s += "</div>\n";
  return s;
}

inline std::string SourceBlock() {
  std::string s = "<pre class=\"code\">";
  for (int i = 0; i < 400; ++i) {
    std::string n = std::to_string(i);
    s += "<span class=\"kw\">fn</span> <span class=\"id\">f" + n + "</span>(<span class=\"id\">x</span>: "
         "<span class=\"ty\">u32</span>) -&gt; bool {\n    if x &lt; " + n + " &amp;&amp; x != 0 { return "
         "true; }  <span class=\"cm\">// line " + n + "</span>\n}\n\n";
  }
  return s + "</pre>\n";
}

inline void WriteIfAsked(const char* variable, const std::string& page) {
  if (const char* path = std::getenv(variable)) {
    if (FILE* f = std::fopen(path, "wb")) {
      std::fwrite(page.data(), 1, page.size(), f);
      std::fclose(f);
    }
  }
}

inline const char kHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "<title>Benchmark page</title>\n<style type=\"text/css\">body { font: 13px sans-serif }\n"
    ".section { margin: 1em }</style>\n<script type=\"text/javascript\">function f(a, b) { "
    "return a < b && b > 0; }</script>\n</head><body>\n";

// The sections of the 1.2 MB page's body.
inline const std::string& Body() {
  static const std::string body = [] {
    std::string b;
    for (int i = 0; sizeof kHead - 1 + b.size() < 1200 * 1024; ++i) b += Section(i);
    return b;
  }();
  return body;
}

inline const std::string& Page() {
  static const std::string page = [] {
    std::string p = kHead + Body() + "</body></html>\n";
    WriteIfAsked("TOLVA_HTML_BENCH_PAGE", p);
    return p;
  }();
  return page;
}

inline const std::string& LargePage() {
  static const std::string page = [] {
    std::string p = kHead;
    const std::string source = SourceBlock();
    for (int k = 0; k < 7; ++k) p += Body() + source;
    p += "</body></html>\n";
    WriteIfAsked("TOLVA_HTML_BENCH_LARGE_PAGE", p);
    return p;
  }();
  return page;
}

}  // namespace bench_pages
