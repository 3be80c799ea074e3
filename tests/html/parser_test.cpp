// The HTML parser: document skeleton, body, frames, block, inline, preformatted and
// text-only content, lists, tables and selection fields, with the repairs and their warnings.
#include <gtest/gtest.h>

#include "html_test_util.h"

using namespace html;
using html_test::Parsed;

namespace {

struct Case {
  const char* input;
  const char* tree;  // the whole document, or with body set, the body's content
  int warnings;      // -1: not checked
  OptionList options = {};
};

void Check(const Case& c, bool body) {
  Parsed p(c.input, c.options);
  ASSERT_NE(p.doc(), nullptr) << c.input;
  EXPECT_EQ(body ? p.Body() : p.All(), c.tree) << c.input;
  if (c.warnings >= 0) {
    EXPECT_EQ(p.warnings(), static_cast<uint32_t>(c.warnings)) << c.input;
  }
  EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1) << c.input;
}

TEST(Parser, DocumentSkeleton) {
  const Case cases[] = {
      {"word", "html[head[title],body[\"word\"]]", 1},
      {"<title>t</title>", "html[head[title[\"t\"]]]", 0},
      {"", "", 0},
      {"<!-- only -->", "<!-- only -->", 0},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><head><title>t</title></head>"
       "<body><p>x</p></body></html>",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">,html[head[title[\"t\"]],body[p[\"x\"]]]", 0},
      {"<html><head><title>a</title><title>b</title><base><base></head><body>x",
       "html[head[title[\"a\",\"\n\",\"b\"],base,base],body[\"x\"]]", 2},
      {"<p>x<title>late</title>y", "html[head[title[\"late\"]],body[p[\"x\",\"y\"]]]", 2},
      {"x<!DOCTYPE html>y", "<!DOCTYPE html>,html[head[title],body[\"x\",\"y\"]]", 2},
      {"<p>x<!DOCTYPE html>y", "html[head[title],body[p[\"x\",\"y\"]]]", 2},
  };
  for (const Case& c : cases) Check(c, false);
}

TEST(Parser, Body) {
  const Case cases[] = {
      {"<p>x</p></body>after<p>more", "p[\"x\"],\"after\",p[\"more\"]", 2},  // one warning 22
      {"x<body bgcolor=red>y", "\"x\",\"y\"", 2},
      {"<body></p>", "br,br", 2},
      {"word", "p[\"word\"]", 1, {{"enclose-text", "yes"}}},
      {"<li>a<li>b", "ul(class=noindent)[li[\"a\"],li[\"b\"]]", 4},
      {"<td>cell", "table[tr[td[\"cell\"]]]", 5},
      {"<foo>text</foo>", "\"text\"", 4},
      {"x<frame src=a>y", "\"x\",\"y\"", 2},
  };
  for (const Case& c : cases) Check(c, true);
  Parsed moved("x<body bgcolor=red>y");
  EXPECT_STREQ(FindNodeAttribute(FindBodyNode(moved.doc()), "bgcolor")->value, "red");
}

TEST(Parser, Frames) {
  const Case cases[] = {
      {"<frameset><frame src=a></frameset>text",
       "html[head[title],frameset[frame(src=a),noframes[body[\"text\"]]]]", 2},
      {"<frameset><frame><noframes><p>x</p></noframes></frameset>",
       "html[head[title],frameset[frame,noframes[body[p[\"x\"]]]]]", 1},
      {"<frameset></frameset><frameset></frameset>", "html[head[title],frameset,frameset]", 2},
      {"<frameset></frameset><frame src=late>", "html[head[title],frameset[frame(src=late)]]", 1},
  };
  for (const Case& c : cases) Check(c, false);
  Parsed dup("<frameset></frameset><frameset></frameset>");
  EXPECT_EQ(dup.errors(), 1u);
}

TEST(Parser, SharedRepairs) {
  const Case cases[] = {
      {"<p></p>x", "\"x\"", 2},
      {"<p></p>x", "br,br,\"x\"", 2, {{"drop-empty-paras", "no"}}},
      {"<p>a<span> x </span>b</p>", "p[\"a \",span[\"x\"],\" b\"]", 1},
      {"<p>a<span style=\"font-family: monospace\"> x </span>b</p>",
       "p[\"a\",span(style=font-family: monospace)[\" x \"],\"b\"]", 1},
      {"<table><tr><td>&#160;</td></tr></table>", "table[tr[td[\"\xc2\xa0\"]]]", 2},
      {"<a name=x></a><b></b>", "a(name=x)", 2},
      {"<a name=x id=y>z</a>", "a(name=x,id=y)[\"z\"]", 2},
  };
  for (const Case& c : cases) Check(c, true);
}

TEST(Parser, BlockAndInlineContent) {
  const Case cases[] = {
      {"<p>a<a>b</a>c", "p[\"a\",\"b\",\"c\"]", 3},
      {"<b>x<b>y</b>z", "b[\"x\"],\"y\",\"z\"", 3},
      {"<b>x<b class=c>y</b></b>", "b[\"x\",b(class=c)[\"y\"]]", 2},
      {"<h1>t<div>rest</div></h1>", "h1[\"t\"],div[h1[\"rest\"]]", 3},
      {"<h1><div>x</div></h1>", "div[h1[\"x\"]]", 3},
      {"<h1>a<hr>b</h1>", "h1[\"a\"],hr,h1[\"b\"]", 2},
      {"<pre>a<ul><li>x</ul>b</pre>", "pre[\"a\"],ul[li[\"x\"]],pre[\"b\"]", 2},
      {"<pre>a<p>b</pre>", "pre[\"a\",br,\"b\"]", 3},
      {"<span>a</p>b</span>", "span[\"a\",br,\"b\"]", 2},
      {"<blockquote>text</blockquote>", "blockquote[p[\"text\"]]", 1, {{"enclose-block-text", "yes"}}},
      {"<b><p>x</p><p>y</p></b>", "p[b[\"x\"]],p[b[\"y\"]]", 6},
      {"<p>a<b>b<i>c</b>d</i>e", "p[\"a\",b[\"b\",i[\"c\"],\"d\"],\"e\"]", 3},
      {"<div>a<li>b</div>", "div[\"a\",ul(class=noindent)[li[\"b\"]]]", 4},
      {"<div><table><tr><td>x</td></tr></table></div>", "div[table[tr[td[\"x\"]]]]", 2},
      {"<p>a<form>b</form>", "p[\"a\"],form[\"b\"]", 1},
      {"<textarea>  a\n b</textarea>x", "textarea[\"  a\n b\"],\"x\"", 1},
      {"<dt>a<p>b", "dl[dt[\"a\",br,\"b\"]]", 4},
  };
  for (const Case& c : cases) Check(c, true);
}

// A link or anchor around blocks (valid in later HTML) goes on inside each block up to its end
// tag, as browsers show it: an empty one hands its id or name to the first copy that holds
// words (one id, where the words are); one that held words keeps them, the copies link the
// rest. Another link ends it; a stray end tag of a link ends nothing else.
TEST(Parser, LinksAroundBlocks) {
  const Case cases[] = {
      {"<a id=s1><h2>Map Type</h2></a><p>x</p>", "h2[a(id=s1)[\"Map Type\"]],p[\"x\"]", -1},
      {"<a name=n href=u><h1>T</h1></a>", "h1[a(name=n,href=u)[\"T\"]]", -1},
      {"<a href=u><ul><li>one<li>two</ul></a><p>after</p>",
       "ul[li[a(href=u)[\"one\"]],li[a(href=u)[\"two\"]]],p[\"after\"]", -1},
      {"<a id=t href=u><table><tr><td>c</td></tr></table></a><p>after</p>",
       "a(id=t,href=u),table[tr[td[\"c\"]]],p[\"after\"]", -1},
      {"<a href=u><div><p>1</p><p>2 <a href=v>in</a> 3</p></div><p>out</p></a>",
       "div[p[a(href=u)[\"1\"]],p[a(href=u)[\"2\"],\" \",a(href=v)[\"in\"],\" 3\"]],p[\"out\"]", -1},
      {"<p>a <a href=u id=k>x<div>y</div>z</a> b</p>",
       "p[\"a \",a(href=u,id=k)[\"x\"]],div[a(href=u)[\"y\"]],a(href=u)[\"z\"],\" b\",br,br", -1},
      {"<b><p>x</p></a><p>y</p></b>", "p[b[\"x\"]],p[b[\"y\"]]", -1},
  };
  for (const Case& c : cases) Check(c, true);
}

// The words of a tree as a browser shows them: its texts, white space runs made one blank.
std::string Words(const html_lexer* lexer, const html_node* node) {
  std::string r;
  if (node->type == node_text) r.assign(lexer->buffer + node->start, NodeTextLength(node));
  for (const html_node* c = node->content; c; c = c->next) r += " " + Words(lexer, c);
  return r;
}

std::string Squeezed(const std::string& text) {
  std::string r;
  for (char ch : text) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
    if (blank && (r.empty() || r.back() == ' ')) continue;
    r += blank ? ' ' : ch;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

// A "<" inside a tag not yet closed is part of an attribute's name or of an unquoted value, as
// browsers read it: the tag ends at its ">", the page is no failure, and the words around the
// tag stay.
TEST(Parser, LessThanInsideATag) {
  struct Broken {
    const char* input;
    const char* words;
    const char* tree;  // the body's content; null: not checked
  };
  const Broken cases[] = {
      {"<p>before <x <y> after</p>", "before after", nullptr},
      {"<p>spam <a href=http://x.example/ this</a> deal today</p>", "spam deal today",
       "p[\"spam \",a(href=http://x.example/)[\"deal today\"]]"},
      {"<p>words</p><x <y", "words", nullptr},
      {"<p>words</p><t <", "words", nullptr},
      {"<p>a <b <i>bold</b> c</p>", "a bold c", "p[\"a \",b[\"bold\"],\" c\"]"},
      {"<p>x <img src=a.gif alt=a <br> y</p>", "x y", "p[\"x \",img(src=a.gif,alt=a),\" y\"]"},
      {"<p>q <a href=<x>link</a> r</p>", "q link r", "p[\"q \",a(href=<x)[\"link\"],\" r\"]"},
      {"<p>m <a href=u<v>w</a> n</p>", "m w n", "p[\"m \",a(href=u<v)[\"w\"],\" n\"]"},
      {"<div>k <span <<>> l</span></div>", "k > l", nullptr},
  };
  for (const Broken& c : cases) {
    Parsed p(c.input);
    ASSERT_NE(p.doc(), nullptr) << c.input;
    EXPECT_EQ(p.errors(), 0u) << c.input;
    EXPECT_GE(p.warnings(), 1u) << c.input;
    EXPECT_EQ(Squeezed(Words(p.lexer(), html_test::BodyOf(p.doc()))), c.words) << c.input;
    if (c.tree) {
      EXPECT_EQ(p.Body(), c.tree) << c.input;
    }
    EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1) << c.input;
  }
}

TEST(Parser, ListsTablesAndFields) {
  const Case cases[] = {
      {"<ul>text</ul>", "ul[li(style=list-style: none)[\"text\"]]", 2},
      {"<ul><li>a<ul><li>b</ul></ul>", "ul[li[\"a\",ul[li[\"b\"]]]]", 1},
      {"<ul><ul><li>b</ul></ul>", "ul[li(style=list-style: none)[ul[li[\"b\"]]]]", 2},
      {"<dir><li>a</dir>", "ul[li[\"a\"]]", 2},
      {"<table>text<tr><td>x</table>", "\"text\",table[tr[td[\"x\"]]]", 3},
      {"<table><td>x</table>", "table[tr[td[\"x\"]]]", 3},
      {"<table><tr></tr></table>", "table[tr[td]]", 3},
      {"<table><tbody><tr><td>a<td>b</tbody><tr><td>c</table>",
       "table[tbody[tr[td[\"a\"],td[\"b\"]]],tr[td[\"c\"]]]", 2},
      {"<table><caption>c</caption><colgroup><col><col></colgroup><tr><td>x</td></tr></table>",
       "table[caption[\"c\"],colgroup[col,col],tr[td[\"x\"]]]", 2},
      {"<table><tr><td>x</td></b></p></tr></table>", "table[tr[td[\"x\"]]]", 4},
      // A row's list items stand as items before the table, each on its own line.
      {"<table><tr><dt>a=<var>x</var></dt><dd>number</dd></tr><tr><td>q</td></tr></table>",
       "dl[dt[\"a=\",var[\"x\"]],dd[\"number\"]],table[tr[td],tr[td[\"q\"]]]", 5},
      {"<dl><dt>a<center>c</center><dd>b</dl>", "dl[dt[\"a\"]],center[\"c\"],dl[dd[\"b\"]]", 1},
      {"<dl>term<dd>d</dl>", "dl[dt[\"term\"],dd[\"d\"]]", 2},
      {"<select><option>a</option>text</select>after", "select[option[\"a\"]],\"after\"", 2},
      {"<div><select><option>a</div>after", "div[select[option[\"a\"]]],\"after\"", 2},
      {"<select><optgroup><optgroup><option>x</select>", "select[optgroup[optgroup[option[\"x\"]]]]", 2},
  };
  for (const Case& c : cases) Check(c, true);
  Parsed nested("<table><tr><table></table><td>x</table>");
  EXPECT_EQ(nested.Body(), "table[tr[td[\"x\"]]]");
}

TEST(Parser, InlineStack) {
  InitHtmlParser(1);
  InitHtmlParser(0);
  options = ParserOptions{};
  const char* text = "x";
  html_stream* s = OpenMemoryInput(text, 1);
  html_lexer* lexer = NewLexer(s);
  auto element = [&](const char* name) {
    html_node* n = NewImpliedElement(lexer, name);
    n->implicit = false;
    return n;
  };
  html_node* b = element("b");
  html_node* font = element("font");
  html_node* a = element("a");
  html_node* i = element("i");
  PushInlineElement(lexer, b);
  PushInlineElement(lexer, b);
  EXPECT_EQ(lexer->istack_size, 1u);
  PushInlineElement(lexer, font);
  PushInlineElement(lexer, font);
  EXPECT_EQ(lexer->istack_size, 3u);
  PopInlineElement(lexer, nullptr);
  PopInlineElement(lexer, nullptr);
  PushInlineElement(lexer, a);
  PushInlineElement(lexer, i);
  PopInlineElement(lexer, a);
  EXPECT_EQ(lexer->istack_size, 1u) << "i and a popped, b left";
  html_node* implicit = NewImpliedElement(lexer, "em");
  PushInlineElement(lexer, implicit);
  EXPECT_EQ(lexer->istack_size, 1u);

  PushInlineElement(lexer, i);
  html_node* kept = NewTextNodeFromSpan(lexer);
  EXPECT_EQ(StartInlineReplay(lexer, kept), 2u);
  html_node* r1 = NextToken(lexer, mode_mixed);
  html_node* r2 = NextToken(lexer, mode_mixed);
  html_node* r3 = NextToken(lexer, mode_mixed);
  EXPECT_EQ(r1->tag, tag_b);
  EXPECT_TRUE(r1->implicit);
  EXPECT_EQ(r2->tag, tag_i);
  EXPECT_EQ(r3, kept);
  for (html_node* n : {b, font, a, i, implicit, r1, r2, r3}) FreeNode(n);
  FreeLexer(lexer);
  FreeInputStream(s);
  FreeHtmlParser();
}

TEST(Parser, XmlDocuments) {
  struct XmlCase {
    const char* input;
    const char* tree;
    int errors;
    OptionList options = {};
  } cases[] = {
      {"<a><b>x</c></b></a>", "a[b[\"x\"]]", 1},
      {"<Item>x</item></Item>", "Item[\"x\"]", 1},
      {"<r><p xml:space=\"preserve\"> a <q> b </q></p></r>", "r[p(xml:space=preserve)[\" a \",q[\" b \"]]]", 0},
      {"<r><pre xml:space=\"default\"> a </pre></r>", "r[pre(xml:space=default)[\" a \"]]", 0},
      {"<r><pre> a </pre></r>", "r[pre[\" a \"]]", 0},
      {"text<r/>more", "r", 0},
      {"<r/>", "<?xml version=\"1.0\">,r", 0, {{"add-xml-pi", "yes"}}},
      {"<r><xsl:text>t</xsl:text></r>", "r[xsl:text,\"t\"]", 1},
      {"<r>a</r><s>b</s>", "r[\"a\",s[\"b\"]]", 0},
      {"<?xml version=\"1.0\"?><!DOCTYPE r><r><![CDATA[<x>]]></r>",
       "<?xml version=\"1.0\"?>,<!DOCTYPE r>,r[<![CDATA[<x>]]>]", 0},
  };
  for (const XmlCase& c : cases) {
    Parsed p(c.input, c.options, true);
    EXPECT_EQ(p.All(), c.tree) << c.input;
    EXPECT_EQ(p.errors(), static_cast<uint32_t>(c.errors)) << c.input;
    EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1);
  }
}

TEST(Parser, DeepNestingStaysBounded) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += "x";
  Parsed p(deep);
  EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1);
  int depth = 0;
  for (const html_node* n = FindBodyNode(p.doc()); n && n->content; n = n->content) ++depth;
  EXPECT_LE(depth, static_cast<int>(kMaxNestingDepth) + 2);

  std::string fonts;
  for (int i = 0; i < 3000; ++i) fonts += "<font>";
  for (int i = 0; i < 300; ++i) fonts += "<p>x";
  Parsed f(fonts);
  EXPECT_EQ(CheckTreeIntegrity(f.doc()), 1);
}

}  // namespace

namespace {

// Inputs built to make work or memory grow faster than the input: each stays within the
// memory bound and yields a consistent tree.
TEST(Parser, PathologicalInputsStayInProportion) {
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  const std::string inputs[] = {
      repeat("<font>", 3000) + repeat("<p>x", 3000),
      repeat("<b>", 3000),
      repeat("<table><tr><td>x", 1000),
      "<p" + repeat(" a=1", 5000) + ">x",
      "<table>" + repeat("<tr><td rowspan=999999>x", 2000),
      "<h1>t" + repeat("<div>x", 2000),
      "<select>" + repeat("<optgroup>", 2000),
      repeat("<div>", 500) + repeat("</div>", 3000),
  };
  for (const std::string& input : inputs) {
    html::ResetParserPeak();
    ConversionResult r;
    html_test::Clean(input, {{"output-xhtml", "yes"}, {"passes", "fix-rowspans,clean-tree"}}, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.tree_ok);
    EXPECT_LE(ParserPeakBytes(), ParserMemoryBound(input.size())) << input.substr(0, 40);
  }
}

}  // namespace
