// The lexer: tokens, white space by reading mode, comments, declarations, sections,
// attributes, character references and raw content.
#include <gtest/gtest.h>

#include "html/attributes.h"
#include "html_test_util.h"

using namespace html;
using html_test::Dump;

namespace {

// All tokens of a text read in one mode, dumped; the lexer's counts are kept.
struct Lexed {
  Lexed(std::string input, int mode, const OptionList& opts = {}) : text(std::move(input)) {
    InitHtmlParser(1);
    InitHtmlParser(0);
    options = ParserOptions{};
    for (const auto& [n, v] : opts) EXPECT_EQ(SetParserOption(n, v), 0) << n;
    AdjustParserOptions();
    stream = OpenMemoryInput(text.data(), static_cast<uint32_t>(text.size()));
    lexer = NewLexer(stream);
    while (html_node* t = NextToken(lexer, mode)) {
      tokens.push_back(Dump(lexer, t) + (t->type == node_start_end ? "/" : "") +
                       (t->type == node_end ? "(end)" : ""));
      if (t->type == node_start && !attrs) attrs = t;
      else nodes.push_back(t);
    }
  }
  ~Lexed() {
    for (html_node* n : nodes) FreeNode(n);
    FreeNode(attrs);
    FreeLexer(lexer);
    FreeInputStream(stream);
    FreeHtmlParser();
  }
  std::string text;
  html_stream* stream;
  html_lexer* lexer;
  html_node* attrs = nullptr;  // the first start tag, kept for attribute checks
  std::vector<html_node*> nodes;
  std::vector<std::string> tokens;
};

using T = std::vector<std::string>;

TEST(Lexer, WhiteSpaceByMode) {
  EXPECT_EQ(Lexed("a   b", mode_mixed).tokens, (T{"\"a b\""}));
  EXPECT_EQ(Lexed("a   b", mode_preformatted).tokens, (T{"\"a   b\""}));
  EXPECT_EQ(Lexed("a\nb", mode_mixed).tokens, (T{"\"a b\""}));
  EXPECT_EQ(Lexed("a\nb", mode_preformatted).tokens, (T{"\"a\nb\""}));
  EXPECT_EQ(Lexed("  a", mode_ignore_white).tokens, (T{"\"a\""}));
  EXPECT_EQ(Lexed("  a", mode_mixed).tokens, (T{"\" a\""}));
  EXPECT_EQ(Lexed("text at end ", mode_mixed).tokens, (T{"\"text at end\""}));
  EXPECT_EQ(Lexed("\n\n", mode_ignore_white).tokens, T{});
}

TEST(Lexer, MarkupThatIsText) {
  EXPECT_EQ(Lexed("x<y", mode_mixed).tokens, (T{"\"x\"", "\"<y\""})) << "a cut-off tag is text";
  EXPECT_EQ(Lexed("x </ y", mode_mixed).tokens, (T{"\"x </ y\""}));
  EXPECT_EQ(Lexed("a<<b>c", mode_mixed).tokens, (T{"\"a<\"", "b", "\"c\""}));
  EXPECT_EQ(Lexed("1 < 2", mode_mixed).tokens, (T{"\"1 < 2\""}));
}

TEST(Lexer, TagsAndLineEnds) {
  Lexed l("<P>\ntext</P><br/><FOO a=1>", mode_mixed);
  EXPECT_EQ(l.tokens, (T{"p", "\"text\"", "p(end)", "br/", "foo(a=1)"}));
  EXPECT_EQ(l.lexer->warnings, 1u) << "foo is not recognised";
  EXPECT_EQ(Lexed("<Foo>", mode_mixed, {{"input-xml", "yes"}}).tokens, (T{"Foo"}));
}

TEST(Lexer, Comments) {
  Lexed good("<!-- a -->", mode_ignore_white);
  EXPECT_EQ(good.tokens, (T{"<!-- a -->"}));
  EXPECT_EQ(good.lexer->warnings, 0u);
  Lexed bad("<!-- a -- b -->", mode_ignore_white);
  EXPECT_EQ(bad.tokens, (T{"<!-- a == b -->"}));
  EXPECT_EQ(bad.lexer->warnings, 1u);
  Lexed keep("<!-- a -- b -->", mode_ignore_white, {{"fix-bad-comments", "no"}});
  EXPECT_EQ(keep.tokens, (T{"<!-- a -= b -->"}));
  EXPECT_EQ(Lexed("<!-- x --->", mode_ignore_white).tokens, (T{"<!-- x =-->"}));
  EXPECT_EQ(Lexed("<!---->", mode_ignore_white).tokens, (T{"<!---->"}));
  Lexed open("<!-- never closed", mode_ignore_white);
  EXPECT_EQ(open.tokens, (T{"<!-- never closed>"}));
  EXPECT_EQ(open.lexer->warnings, 1u);
  EXPECT_EQ(Lexed("a<!-x>b", mode_mixed).tokens, (T{"\"ab\""}));
  // A comment shows nothing: a line end after it is the text's, and white space on both sides
  // of it is one run.
  EXPECT_EQ(Lexed("one<!-- c -->\ntwo", mode_mixed).tokens, (T{"\"one\"", "<!-- c -->", "\" two\""}));
  EXPECT_EQ(Lexed("one<!-- c -->\r\ntwo", mode_preformatted).tokens, (T{"\"one\"", "<!-- c -->", "\"\ntwo\""}));
  EXPECT_EQ(Lexed("one <!-- c -->\n<!-- d --> two", mode_mixed).tokens,
            (T{"\"one \"", "<!-- c -->", "<!-- d -->", "\"two\""}));
  EXPECT_EQ(Lexed("one <!-- c --> two", mode_preformatted).tokens, (T{"\"one \"", "<!-- c -->", "\" two\""}));
  const std::string pre = html_test::Clean("<pre>one<!-- c -->\ntwo</pre>");
  EXPECT_NE(pre.find("one<!-- c -->\ntwo"), std::string::npos) << pre;
}

TEST(Lexer, DeclarationsSectionsAndServerScript) {
  Lexed d("<!DOCTYPE  html   PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", mode_ignore_white);
  EXPECT_EQ(d.tokens, (T{"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">"}));
  EXPECT_EQ(d.lexer->doctype, 0x04u);
  EXPECT_EQ(Lexed("<?xml version=\"1.0\"?>", mode_ignore_white).tokens, (T{"<?xml version=\"1.0\"?>"}));
  EXPECT_EQ(Lexed("<![CDATA[a<b]]>", mode_ignore_white).tokens, (T{"<![CDATA[a<b]]>"}));
  EXPECT_EQ(Lexed("<![CDATA[x]]]>", mode_ignore_white).tokens, (T{"<![CDATA[x]]]>"}));
  EXPECT_EQ(Lexed("<![if !vml]>", mode_ignore_white).tokens, (T{"<![if !vml]>"}));
  EXPECT_EQ(Lexed("<% code %><# j #><?php echo 1 ?>", mode_ignore_white).tokens,
            (T{"<% code %>", "<# j #>", "<?php echo 1 ?>"}));
  Lexed xmlPi("<?a > b?>", mode_ignore_white, {{"assume-xml-procins", "yes"}});
  EXPECT_EQ(xmlPi.tokens, (T{"<?a > b?>"}));
}

TEST(Lexer, AttributeListsAndValues) {
  Lexed l("<p a=1 b='two' c=\"x\ny\" d e=<%= v %> f=\"a  b\">", mode_mixed);
  ASSERT_NE(l.attrs, nullptr);
  EXPECT_EQ(Dump(l.lexer, l.attrs), "p(a=1,b=two,c=xy,d,e=<%= v %>,f=a b)");
  EXPECT_STREQ(l.attrs->attributes->attribute, "f") << "the list is in reverse order";
  EXPECT_EQ(FindNodeAttribute(l.attrs, "b")->delim, static_cast<uint32_t>('\''));
  EXPECT_EQ(FindNodeAttribute(l.attrs, "a")->delim, static_cast<uint32_t>('"'));
  EXPECT_EQ(Dump(l.lexer, l.attrs).size(), Dump(l.lexer, l.attrs).size());

  EXPECT_EQ(Lexed("<img alt=x/>", mode_mixed).tokens, (T{"img(alt=x)/"}));
  EXPECT_EQ(Lexed("<a href=x/>", mode_mixed).tokens, (T{"a(href=x/)"}));
  EXPECT_EQ(Lexed("<input disabled/>", mode_mixed).tokens, (T{"input(disabled)/"}));
  EXPECT_EQ(Lexed("<p a=\"x&amp;y\" b=&lt;>", mode_mixed).tokens, (T{"p(a=x&y,b=<)"}));
  Lexed literal("<p a=\"x   y\">", mode_mixed, {{"literal-attributes", "yes"}});
  EXPECT_EQ(literal.tokens, (T{"p(a=x   y)"}));
}

TEST(Lexer, MalformedAttributesAreCounted) {
  Lexed lt("<p a=1 <b>", mode_mixed);
  EXPECT_EQ(lt.lexer->errors, 0u);
  EXPECT_GE(lt.lexer->warnings, 1u) << "'<' inside the tag";
  EXPECT_EQ(lt.tokens, (T{"p(a=1)"})) << "\"<b\" is an attribute's name, as browsers read it, and no name HTML knows";
  Lexed quote("<p \"a=1>", mode_mixed);
  EXPECT_EQ(quote.tokens, (T{"p(a=1)"}));
  EXPECT_EQ(quote.lexer->warnings, 2u) << "the quote mark, and a is unknown on p";
  Lexed invalid("<p 1x=2 ok=3>", mode_mixed);
  EXPECT_EQ(invalid.tokens, (T{"p(ok=3)"}));
  Lexed many("<p title=\"<<<<<<>>>>>>\">", mode_mixed);
  EXPECT_EQ(many.lexer->errors, 1u) << "looks like a missing quote mark";
  Lexed eof("<p a=\"x", mode_mixed);
  EXPECT_EQ(eof.tokens, (T{"p(a=x)"}));
}

TEST(Lexer, AttributeChecks) {
  Lexed img("<img src=\"a\\b.gif\">", mode_mixed, {{"alt-text", "picture"}});
  EXPECT_EQ(img.tokens, (T{"img(alt=picture,src=a/b.gif)"})) << "added attributes come first";
  EXPECT_EQ(img.lexer->warnings, 1u) << "missing alt";
  Lexed rep("<a href=x HREF=y>", mode_mixed);
  EXPECT_EQ(rep.tokens, (T{"a(href=x,href=y)"}));
  EXPECT_GE(rep.lexer->warnings, 1u);
  Lexed td("<td width=3>", mode_mixed);
  EXPECT_EQ(td.lexer->versions & 0x4u, 0u);
  Lexed align("<img src=x alt=y align=left>", mode_mixed);
  EXPECT_EQ(align.lexer->warnings, 0u);
  Lexed top("<p align=top>", mode_mixed);
  EXPECT_EQ(top.lexer->warnings, 1u);
  EXPECT_EQ(Lexed("<script language=VBScript>", mode_mixed).tokens, (T{"script(language=VBScript)"}));
  EXPECT_EQ(Lexed("<script language=JavaScript1.2>", mode_mixed).tokens,
            (T{"script(type=text/javascript,language=JavaScript1.2)"}));
  EXPECT_EQ(Lexed("<style>", mode_mixed).tokens, (T{"style(type=text/css)"}));
  Lexed pair("<a name=x id=y>", mode_mixed);
  EXPECT_EQ(pair.lexer->warnings, 1u);
  EXPECT_EQ(Lexed("<a name=x>", mode_mixed, {{"output-xml", "yes"}}).tokens, (T{"a(id=x,name=x)"}));
}

TEST(Lexer, CharacterReferences) {
  Lexed amp("a &amp b", mode_mixed);
  EXPECT_EQ(amp.tokens, (T{"\"a & b\""}));
  EXPECT_EQ(amp.lexer->warnings, 1u);
  Lexed unknown("&foo; & x", mode_mixed);
  EXPECT_EQ(unknown.tokens, (T{"\"&foo; & x\""}));
  EXPECT_EQ(unknown.lexer->warnings, 2u);
  EXPECT_EQ(Lexed("a&nbsp; b", mode_mixed).tokens, (T{"\"a\xc2\xa0 b\""})) << "a hard space stays a character";
  EXPECT_EQ(Lexed("&#160;", mode_mixed).tokens, (T{"\"\xc2\xa0\""}));
  EXPECT_EQ(Lexed("x&#160;y", mode_mixed, {{"char-encoding", "latin1"}}).tokens, (T{"\"x\xc2\xa0y\""}));
  EXPECT_EQ(Lexed("&#32;&#X41;", mode_mixed).tokens, (T{"\" A\""})) << "a numeric space is a plain space";
  EXPECT_EQ(Lexed("&#xD800;&#1;&#x110000;&#65", mode_mixed).tokens,
            (T{"\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "A\""}));
  EXPECT_EQ(Lexed("&amp;", mode_mixed, {{"quote-ampersand", "no"}}).tokens, (T{"\"&amp;\""}));
  EXPECT_EQ(Lexed("a&lt;b", mode_ignore_markup).tokens, (T{"\"a&lt;b\""}));
}

TEST(Lexer, RawContentOfScripts) {
  // The parser reads raw content; here a script element is parsed for it.
  html_test::Parsed p("<script>if (a < b) x = '</b>';</SCRIPT><p>after");
  EXPECT_EQ(p.Body(), "p[\"after\"]");
  const html_node* script = FindDocumentHead(p.doc())->content;
  ASSERT_EQ(script->tag, tag_script);
  EXPECT_EQ(Dump(p.lexer(), script->content), "\"if (a < b) x = '</b>';\"");
  EXPECT_EQ(p.warnings(), 2u) << "the end-tag look-alike, and the missing title";

  html_test::Parsed vb("<script language=vbscript>a</b>c</script >");
  EXPECT_EQ(Dump(vb.lexer(), FindDocumentHead(vb.doc())->content->content), "\"a</b>c\"");
  html_test::Parsed comment("<style><!--p {}--></style>");
  EXPECT_EQ(Dump(comment.lexer(), FindDocumentHead(comment.doc())->content->content), "\"<!--p {}-->\"")
      << "comment markers are content";
  html_test::Parsed open("<script>never closed");
  EXPECT_EQ(Dump(open.lexer(), FindDocumentHead(open.doc())->content->content), "\"never closed\"");
}

}  // namespace
