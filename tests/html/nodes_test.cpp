// Parse-tree nodes, attributes and the tree-editing operations.
#include <gtest/gtest.h>

#include "html_test_util.h"

using namespace html;
using html_test::Dump;
using html_test::DumpChildren;
using html_test::Parsed;

namespace {

// A lexer with its buffer, for building trees by hand.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHtmlParser(1);
    InitHtmlParser(0);
    options = ParserOptions{};
    lexer_ = NewLexer(nullptr);
  }
  void TearDown() override {
    FreeLexer(lexer_);
    FreeHtmlParser();
  }
  html_node* Element(const char* name) {
    html_node* n = NewImpliedElement(lexer_, name);
    n->implicit = false;
    return n;
  }
  html_node* Text(const char* s) {
    html_node* n = NewNode();
    n->start = lexer_->size;
    AppendStringToLexer(lexer_, s);
    n->end = lexer_->size;
    return n;
  }
  std::string D(const html_node* n) { return Dump(lexer_, n); }
  html_lexer* lexer_ = nullptr;
};

TEST_F(NodeTest, AttributesAreFoundByExactNameAndRemovedCleanly) {
  html_node* a = Element("a");
  AddNodeAttribute(a, "href", "x");
  AddNodeAttribute(a, "title", "t");
  EXPECT_NE(FindNodeAttribute(a, "href"), nullptr);
  EXPECT_EQ(FindNodeAttribute(a, "HREF"), nullptr) << "names compare with case";
  EXPECT_EQ(FindNodeAttribute(a, "href")->delim, static_cast<uint32_t>('"'));
  EXPECT_NE(FindNodeAttribute(a, "href")->dict, nullptr);

  // Removing the last attribute leaves the one before it as the end of the list.
  RemoveAttribute(a, FindNodeAttribute(a, "title"));
  ASSERT_NE(a->attributes, nullptr);
  EXPECT_EQ(a->attributes->next, nullptr);
  RemoveAttribute(a, a->attributes);
  EXPECT_EQ(a->attributes, nullptr);
  FreeNode(a);
}

TEST_F(NodeTest, FreeNodeOnFirstChildFreesAllSiblings) {
  html_node* p = Element("p");
  for (int i = 0; i < 3; ++i) InsertNodeAtEnd(p, Text("x"));
  html_node* first = p->content;
  p->content = p->last = nullptr;
  FreeNode(first);  // LeakSanitizer reports any sibling left behind
  FreeNode(p);
}

TEST_F(NodeTest, CloneKeepsParentButNoChildrenOrSiblings) {
  html_node* div = Element("div");
  html_node* h1 = Element("h1");
  AddNodeAttribute(h1, "class", "c");
  InsertNodeAtEnd(div, h1);
  InsertNodeAtEnd(h1, Text("t"));
  InsertNodeAtEnd(div, Text("after"));
  html_node* copy = CloneElementNode(lexer_, h1);
  EXPECT_EQ(copy->parent, div);
  EXPECT_EQ(copy->content, nullptr);
  EXPECT_EQ(copy->next, nullptr);
  EXPECT_EQ(copy->prev, nullptr);
  EXPECT_EQ(copy->tag, tag_h1);
  EXPECT_EQ(D(copy), "h1(class=c)");
  EXPECT_NE(copy->attributes, h1->attributes);
  FreeNode(copy);
  FreeNode(div);
}

TEST_F(NodeTest, ContainerStartTags) {
  html_node* foo = Element("foo");
  html_node* br = Element("br");
  html_node* text = Text("x");
  EXPECT_TRUE(IsContainerStartTag(foo)) << "an unknown element may hold content";
  EXPECT_FALSE(IsContainerStartTag(br));
  EXPECT_FALSE(IsContainerStartTag(text));
  foo->type = node_end;
  EXPECT_FALSE(IsContainerStartTag(foo));
  FreeNode(foo);
  FreeNode(br);
  FreeNode(text);
}

TEST_F(NodeTest, EditingKeepsLinksConsistent) {
  html_node* root = NewNode();
  root->type = node_root;
  html_node* a = Element("a1");
  html_node* b = Element("b1");
  html_node* c = Element("c1");
  InsertNodeAtEnd(root, a);
  InsertNodeAtEnd(root, b);
  InsertNodeAtEnd(root, c);
  InsertNodeAtEnd(b, Text("1"));
  InsertNodeAtEnd(b, Text("2"));
  EXPECT_EQ(D(root), "a1,b1[\"1\",\"2\"],c1");

  // Unwrapping the middle element puts its children between its siblings.
  html_node* next = UnwrapElement(b);
  EXPECT_EQ(D(next), "\"1\"");
  EXPECT_EQ(D(root), "a1,\"1\",\"2\",c1");
  EXPECT_EQ(CheckTreeIntegrity(root), 1);

  // An empty element unwraps to its former next sibling.
  html_node* empty = Element("e");
  InsertNodeBefore(c, empty);
  EXPECT_EQ(UnwrapElement(empty), c);

  // Discarding the last child answers null and leaves the previous one as the last child.
  html_node* last = root->last;
  html_node* before = last->prev;
  EXPECT_EQ(DiscardNode(last), nullptr);
  EXPECT_EQ(root->last, before);

  // Wrap, insert before and after.
  html_node* w = Element("w");
  WrapNodeIn(a, w);
  EXPECT_EQ(root->content, w);
  InsertNodeAfter(w, Element("x"));
  InsertNodeBefore(w, Element("y"));
  EXPECT_EQ(D(root), "y,w[a1],x,\"1\",\"2\"");
  EXPECT_EQ(CheckTreeIntegrity(root), 1);

  RemoveAllChildren(w);
  EXPECT_EQ(w->content, nullptr);
  EXPECT_EQ(w->last, nullptr);
  RemoveAllChildren(w);  // nothing to do
  EXPECT_EQ(CheckTreeIntegrity(root), 1);

  // A wrong previous link is found.
  html_node* second = root->content->next;
  html_node* saved = second->prev;
  second->prev = nullptr;
  EXPECT_EQ(CheckTreeIntegrity(root), 0);
  second->prev = saved;
  // So is a child whose parent link points elsewhere.
  html_node* child = root->last;
  child->parent = w;
  EXPECT_EQ(CheckTreeIntegrity(root), 0);
  child->parent = root;
  EXPECT_EQ(CheckTreeIntegrity(root), 1);
  FreeNode(root);
}

TEST(Nodes, LexerListsAttributesLastFirstSoTheLastWrittenIsFound) {
  Parsed p("<p class=a title=x class=b>t</p>");
  const html_node* para = FindBodyNode(p.doc())->content;
  ASSERT_EQ(para->tag, tag_p);
  EXPECT_STREQ(para->attributes->attribute, "class");
  EXPECT_STREQ(FindNodeAttribute(para, "class")->value, "b");
  EXPECT_EQ(p.Body(), "p(class=a,title=x,class=b)[\"t\"]");
}

TEST(Nodes, DocumentLookups) {
  Parsed p("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><title>t</title><p>x");
  ASSERT_NE(FindDoctypeNode(p.doc()), nullptr);
  ASSERT_NE(FindHtmlElement(p.doc()), nullptr);
  EXPECT_EQ(FindDocumentHead(p.doc())->tag, tag_head);
  EXPECT_EQ(FindHeadNode(p.doc()), FindDocumentHead(p.doc()));
  EXPECT_EQ(FindBodyNode(p.doc())->tag, tag_body);
  EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1);
}

}  // namespace
