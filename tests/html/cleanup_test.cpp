// Structural clean-up passes, style declarations and the presentation clean-up.
#include <gtest/gtest.h>

#include "html/presentation.h"
#include "html/styles.h"
#include "html_test_util.h"

using namespace html;
using html_test::Parsed;

namespace {

// One row of the tables below: Check() parses input under options, runs passes on the tree and
// compares the result with body. The notation in body is that of Parsed::Body(), with attributes
// in round brackets, children in square ones and text in quotes. The default for options lets a
// row stop after three values.
struct PassCase {
  const char* input;
  const char* passes;  // comma-separated
  const char* body;
  OptionList options = {};
};

// Parses once and runs the named passes in order on that same tree, so a later pass sees what an
// earlier one left. That is how list-to-blockquote can feed blockquote-to-div in one row.
void Check(const PassCase& c) {
  Parsed p(c.input, c.options);
  std::string list = c.passes;
  size_t from = 0;
  while (from < list.size()) {
    size_t comma = list.find(',', from);
    // For "list-to-blockquote,blockquote-to-div" the first comma is at 18, so the first name is
    // characters 0 to 17 and from becomes 19. The next search finds no comma, takes the rest as
    // the last name and leaves the loop.
    std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    EXPECT_TRUE(RunCleanupPass(p.lexer(), p.doc(), name.c_str())) << name;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  EXPECT_EQ(p.Body(), c.body) << c.input;
  // The tree is checked for itself as well as by its text, since the passes rearrange its nodes in
  // place.
  EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1) << c.input;
}

TEST(CleanupPasses, Structure) {
  // Rowspans are cut to the rows that remain: 5 in the first of three rows becomes 3, while 3 in
  // the last row leaves room for one and the attribute goes, as do 1 and the non-number x. Three
  // nested lists add up to one margin of 6em, at 2em a level. For conditionals, the supportLists
  // section goes with all nested in it, the vml section keeps its opening marker, and an unclosed
  // one loses only its marker.
  const PassCase cases[] = {
      {"<b><b>x</b></b><i><i><i>y</i></i></i>", "collapse-emphasis", "b[\"x\"],i[\"y\"]"},
      {"<div><p>x</p></div><div id=a><p>y</p></div><div>z</div>", "unwrap-divs",
       "p[\"x\"],div(id=a)[p[\"y\"]],div[\"z\"]"},
      {"<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>x</td></tr></tbody></table>",
       "unwrap-rowgroups", "table[tr[td[\"h\"]],tr[td[\"x\"]]]"},
      {"<b>x</b><p><i>y</i></p>", "strong-em", "strong[\"x\"],p[em[\"y\"]]"},
      {"<ul><ul><ul>x</ul></ul></ul>", "list-to-blockquote,blockquote-to-div",
       "div(style=margin-left: 6em)[\"x\"]"},
      {"<ul><li>a</ul><blockquote>q</blockquote>", "list-to-blockquote,blockquote-to-div",
       "ul[li[\"a\"]],blockquote[\"q\"]"},
      {"<table><tr><td rowspan=5>a</td></tr><tr><td>b</td></tr><tr><td rowspan=3>c</td>"
       "<td rowspan=1>d</td><td rowspan=x>e</td></tr></table>",
       "fix-rowspans", "table[tr[td(rowspan=3)[\"a\"]],tr[td[\"b\"]],tr[td[\"c\"],td[\"d\"],td[\"e\"]]]"},
      {"<table><tr><td rowspan=5>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr></table>", "fix-rowspans",
       "table[tr[td(rowspan=3)[\"a\"]],tr[td[\"b\"]],tr[td[\"c\"]]]"},
      {"<table><tr><td>x<br></td><td><br></td><td><p><br></p></td></tr></table><ul><li>a<br></ul><p><br></p>",
       "trim-breaks", "table[tr[td[\"x\"],td,td]],ul[li[\"a\"]]"},
      {"<p>a<br> <h1>h</h1>", "trim-breaks", "p[\"a\",br],h1[\"h\"]"},
      {"<table><tr><td><form>in<input name=a></form></td></tr></table><input>x", "drop-form-controls",
       "table[tr[td[\"in\"]]],\"x\""},
      {"<p>s</p><![if !supportLists]><p>gone</p><![if x]>nested<![endif]><![endif]><p>kept</p>"
       "<![if !vml]><p>v</p><![endif]><![if unmatched]><p>stays</p>",
       "drop-conditional", "p[\"s\"],p[\"kept\"],<![if !vml]>,p[\"v\"],p[\"stays\"]"},
  };
  for (const PassCase& c : cases) Check(c);
}

TEST(CleanupPasses, WordHtml) {
  const char* word =
      "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" lang=en><head><meta name=x>"
      "<style>p {}</style><link rel=File-List href=x></head><body lang=EN-US>"
      "<p class=MsoListBullet>one</p><p class=MsoListBullet>two</p><p>plain <span lang=EN>span</span></p>"
      "<p class=Code>a&#160;&#160;b</p><p class=Code>c</p>"
      "<table><tr><td width=3 x:num=1 class=k>t</td></tr></table><p></p></body></html>";
  Parsed p(word);
  ASSERT_TRUE(IsWordHtml(p.doc()));
  EXPECT_TRUE(RunCleanupPass(p.lexer(), p.doc(), "word-2000"));
  // The two neighbouring bullet paragraphs share one ul, and the two Code paragraphs one pre with
  // a line end after each. The span is dissolved, the empty paragraph is gone, and the cell keeps
  // its class but loses width and x:num.
  EXPECT_EQ(p.Body(),
            "ul[li(class=MsoListBullet)[\"one\"],li(class=MsoListBullet)[\"two\"]],p[\"plain \",\"span\"],"
            "pre[\"a  b\",\"\n\",\"c\",\"\n\"],table[tr[td(class=k)[\"t\"]]]");
  EXPECT_EQ(FindHtmlElement(p.doc())->attributes, nullptr);
  EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1);

  Parsed plain("<p class=MsoListBullet>x</p>");
  EXPECT_FALSE(IsWordHtml(plain.doc()));
  // A page that is not taken for Word output keeps its tree as it was, yet the pass still answers
  // true. False is the answer to a pass name that is not known, as the last check shows.
  EXPECT_TRUE(RunCleanupPass(plain.lexer(), plain.doc(), "word-2000"));
  EXPECT_EQ(plain.Body(), "p(class=MsoListBullet)[\"x\"]");
  EXPECT_FALSE(RunCleanupPass(plain.lexer(), plain.doc(), "no-such-pass"));
}

TEST(StyleDeclarations, ParseMergeFormat) {
  InitHtmlParser(0);
  // The property list and the formatted text are released separately, so the text is copied into a
  // std::string before either goes.
  auto formatted = [](const char* text) {
    style_prop* l = ParseStyleDeclarations(nullptr, text);
    char* f = FormatStyleDeclarations(l);
    std::string r = f;
    MemFree(f);
    FreeStyleProps(l);
    return r;
  };
  // These rows fix the rules of the list: properties come out sorted by name, the first of two
  // equal names wins, a semicolon inside quotes does not end a value, and text without a colon is
  // dropped.
  EXPECT_EQ(formatted("color: red; font-size: 2em"), "color: red; font-size: 2em");
  EXPECT_EQ(formatted("font-size: 2em; color: red"), "color: red; font-size: 2em");
  EXPECT_EQ(formatted("color: red; color: blue"), "color: red");
  EXPECT_EQ(formatted("font-family: 'a;b', serif; x : y"), "font-family: 'a;b', serif; x: y");
  EXPECT_EQ(formatted("no colon here"), "");
  EXPECT_EQ(formatted("a:b"), "a: b");
  EXPECT_EQ(formatted(""), "");
  // The first argument has precedence: its red beats the blue of the second, which adds only
  // border. The result is sorted over both inputs.
  char* merged = MergeStyleDeclarations("color: red; margin: 0", "color: blue; border: 1px");
  EXPECT_STREQ(merged, "border: 1px; color: red; margin: 0");
  MemFree(merged);

  Parsed p("<p class=a>x</p>");
  html_node* para = FindBodyNode(p.doc())->content;
  AddClassName(para, "b");
  AddStyleProperty(para, "color: red");
  // What the element already has wins here too, so color stays red and only margin is added to the
  // style set one line earlier.
  AddStyleProperty(para, "color: blue; margin: 0");
  EXPECT_EQ(p.Body(), "p(class=a b,style=color: red; margin: 0)[\"x\"]");
  para->style_list = ParseStyleDeclarations(nullptr, "a: b");  // freed with the node
}

TEST(Presentation, StyleInPlaceOfPresentationalMarkup) {
  // A font size of -2 gives 64%, which is 0.8 times 0.8, and size 6 around a whole paragraph makes
  // it an h1. The -moz- declarations are cut out of the style text without tidying the rest, hence
  // the leading space in one result and the trailing "; " in the other. With drop-font-tags a
  // center leaves its content and a br, so an empty one leaves just the br.
  const PassCase cases[] = {
      {"<center>c</center>", "clean-tree", "div(style=text-align: center)[\"c\"]"},
      {"<center>c</center><p>d", "clean-tree", "\"c\",br,p[\"d\"]", {{"drop-font-tags", "yes"}}},
      {"<center id=x></center>", "clean-tree", "br", {{"drop-font-tags", "yes"}}},
      {"<p><font size=6>big</font></p>", "clean-tree", "h1[\"big\"]"},
      {"<p><font size=-2 color=red face=serif>s</font></p>", "clean-tree",
       "p(style=color: red; font-family: serif; font-size: 64%)[\"s\"]"},
      {"<p>x <font color=red>red</font> y</p>", "clean-tree", "p[\"x \",span(style=color: red)[\"red\"],\" y\"]"},
      {"<p>x <font color=red>red</font> y</p>", "clean-tree", "p[\"x \",\"red\",\" y\"]", {{"drop-font-tags", "yes"}}},
      {"<div><div style=\"color: red\">x</div></div>", "clean-tree", "div(style=color: red)[\"x\"]"},
      {"<p style=\"-moz-x: 1; color: blue\">x</p><p style=\"color: red; -moz-y: 2\">z</p>", "clean-tree",
       "p(style= color: blue)[\"x\"],p(style=color: red; )[\"z\"]"},
      {"<p align=CENTER><b>x</b></p>", "clean-tree", "p(style=font-weight: bold; text-align: center)[\"x\"]"},
      {"<ul><li>a</li><li>b<br></li></ul>", "clean-tree", "ul[li[\"a\"],li[\"b\"]]"},
      {"<ul>x</ul>", "clean-tree", "div(style=margin-left: 2em)[\"x\"]"},
      {"<p><span>a</span><span>b</span></p>", "clean-tree", "p[span[\"ab\"]]"},
  };
  for (const PassCase& c : cases) Check(c);
}

TEST(Presentation, GeneratedClassRules) {
  // Two paragraphs with the same style must end up sharing one class and one rule, and the third
  // shows what happens to a class that is already there.
  Parsed p("<body bgcolor=white link=blue><p style=\"color:red\">a</p><p style=\"color:red\">b</p>"
           "<p class=k style=\"margin: 0\">c</p>",
           {{"clean", "yes"}});
  CleanNodeTree(p.lexer(), p.doc());
  std::string body = p.Body();
  // Class names continue across documents, so compare their pattern rather than the number.
  size_t c1 = body.find("class=c");
  ASSERT_NE(c1, std::string::npos) << body;
  // Takes the name between "class=" and the closing bracket. In "p(class=c1)" the match is at 2
  // and the bracket at 10, so the name starts at 8 and is 10 - 2 - 6 = 2 characters long.
  std::string first = body.substr(c1 + 6, body.find(')', c1) - c1 - 6);
  EXPECT_NE(body.find("p(class=" + first + ")[\"a\"],p(class=" + first + ")[\"b\"]"), std::string::npos) << body;
  // A generated name is added after the element's own class and does not replace it.
  EXPECT_NE(body.find("p(class=k c"), std::string::npos) << body;
  // Both attributes of body have moved into the style sheet, so none may remain on the element.
  EXPECT_EQ(FindBodyNode(p.doc())->attributes, nullptr);
  // The generated style element is expected as the last child of head.
  const html_node* style = FindHeadNode(p.doc())->last;
  ASSERT_EQ(style->tag, tag_style);
  // A text node holds offsets into the lexer's buffer and no string of its own, so the text is cut
  // out by start and length.
  std::string css(p.lexer()->buffer + style->content->start, NodeTextLength(style->content));
  EXPECT_NE(css.find(" body {\n  background-color: white;\n }\n :link { color: blue }\n"), std::string::npos) << css;
  EXPECT_NE(css.find(" p." + first + " {color:red}\n"), std::string::npos) << css;
  // The second search starts one character past the first hit, so finding nothing means the shared
  // rule was written once.
  EXPECT_EQ(css.find(" p." + first, css.find(" p." + first) + 1), std::string::npos) << "each rule once";

  // A second document with the very same style still has to get another name, so the numbering
  // must not start again with each document.
  Parsed next("<p style=\"color:red\">z</p>", {{"clean", "yes"}});
  CleanNodeTree(next.lexer(), next.doc());
  EXPECT_EQ(next.Body().find("class=" + first + ")"), std::string::npos) << "names stay unique";
}

// Values moved from attributes into the generated style element were markup-escaped where
// they stood; as style text they must not be able to close the element.
TEST(Presentation, MovedValuesCannotEndTheStyleElement) {
  // Both attribute values and the paragraph's style carry an end tag for the style element, one of
  // them in capitals with a space before the bracket.
  std::string out = html_test::Clean(
      "<body link='red}</style><script>alert(1)</script>' text=\"x</STYLE ><b>\">"
      "<p style='color: red</style><i>'>a</p></body>",
      {{"clean", "yes"}, {"passes", "clean-tree"}});
  size_t open = out.find("<style");
  ASSERT_NE(open, std::string::npos) << out;
  size_t close = out.find("</style>", open);
  ASSERT_NE(close, std::string::npos) << out;
  // Runs from the start tag up to the first "</style>", wherever that came from.
  std::string css = out.substr(open, close - open);
  EXPECT_EQ(css.find("</"), std::string::npos) << css;
  // Needed beside the check above: had a moved value closed the element early, css would stop just
  // before that end tag and hold no "</" at all. Finding the whole value, with "<\/" in place of
  // "</", shows that the text ran on past it.
  EXPECT_NE(css.find(":link { color: red}<\\/style><script>alert(1)<\\/script> }"), std::string::npos) << css;
  size_t script = out.find("<script");
  // The word "<script" may stay as long as it lies inside the style element, where a browser reads
  // it as style text and not as a tag.
  EXPECT_TRUE(script > open && script < close) << "the only script text is CSS text: " << out;
  EXPECT_EQ(out.find("<script", script + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("</style>", close + 1), std::string::npos) << out;
}

}  // namespace
