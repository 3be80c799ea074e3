// A page's references to what it cannot deliver, taken out: the picture's alt text in its
// place, a link keeping its text (and attributes that need no target), a CSS url() of the
// markup made none; links to ids the page does not hold; the url()s of its CSS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/pagerefs.h"

namespace convert_test {
namespace {

TEST(PageRefs, MissingReferencesLeaveTheirText) {
  const struct {
    const char* page;
    const char* url;
    const char* want;
  } cases[] = {
      // The alt text stands as words of their own, not glued to a word beside the picture.
      {"<p>word<img src=\"gone.png\" alt=\"Gone &amp; lost\"/> after</p>", "gone.png",
       "<p>word Gone &amp; lost  after</p>"},
      {"<p>a<img src=\"gone.png\"/>b</p>", "gone.png", "<p>ab</p>"},
      // A link keeps its text, its id and title; what only a target means goes with it.
      {"<a id=\"k\" href=\"other.html#p\" target=\"_top\" rel=\"next\" title=\"t\">o</a>", "other.html",
       "<a id=\"k\" title=\"t\">o</a>"},
      {"<area shape=\"rect\" href=\"other.html\" target=\"_blank\" alt=\"x\"/>", "other.html",
       "<area shape=\"rect\" alt=\"x\"/>"},
      // A url() of a style attribute or element is none; a mention in the text stays.
      {"<td style=\"background-image:url(bg.png);color:red\">see url(bg.png)</td>", "bg.png",
       "<td style=\"background-image:none;color:red\">see url(bg.png)</td>"},
      {"<style>td { background: url('bg.png') }</style><p>url('bg.png')</p>", "bg.png",
       "<style>td { background: none }</style><p>url('bg.png')</p>"},
      // Only the whole URL: a longer one that starts with it is another.
      {"<img src=\"bg.png.old\" alt=\"a\"/>", "bg.png", "<img src=\"bg.png.old\" alt=\"a\"/>"},
  };
  for (const auto& c : cases) {
    std::string page = c.page;
    RemovePictureReferences(&page, c.url);
    EXPECT_EQ(page, c.want) << c.page;
  }
}

// Every reference of a page renamed or taken out in one pass: a fragment after a renamed one
// kept, the quotes of a CSS url() kept, an attribute value only when it is the whole URL; a
// comment, a script and the text are left alone.
TEST(PageRefs, ChangesInOnePass) {
  const std::string page =
      "<!-- <img src=\"a.png\"> --><p style=\"background:url('a.png')\">a.png <a href=\"b.html#top\" "
      "target=\"_top\">b</a> <img alt=\"A\" src=\"a.png\"/><img src=\"c.gif\" alt=\"C\"/>"
      "<a href=\"b.html.old\">old</a><td background=\"c.gif\">x</td></p>"
      "<script>var s = \"<img src='c.gif'>\";</script><style>p { list-style: url(c.gif) }</style>";
  std::string got = page;
  EXPECT_EQ(ChangeReferences(&got, {{"a.png", "images/a.png"}, {"b.html", ""}, {"c.gif", ""}}), 6u);
  EXPECT_EQ(got,
            "<!-- <img src=\"a.png\"> --><p style=\"background:url('images/a.png')\">a.png <a>b</a> "
            "<img alt=\"A\" src=\"images/a.png\"/> C <a href=\"b.html.old\">old</a><td>x</td></p>"
            "<script>var s = \"<img src='c.gif'>\";</script><style>p { list-style: none }</style>");
  got = "<a href=\"p.html#x\">p</a>";
  EXPECT_EQ(ChangeReferences(&got, {{"p.html", "q.xhtml"}}), 1u);
  EXPECT_EQ(got, "<a href=\"q.xhtml#x\">p</a>");
  got = page;
  EXPECT_EQ(ChangeReferences(&got, {{"none.png", ""}}), 0u);
  EXPECT_EQ(got, page);
}

// What a book's XHTML does not allow, made what it allows.
TEST(PageRefs, FitForBook) {
  const struct {
    const char* page;
    const char* want;
  } cases[] = {
      // An area without a link leaves its map; the map with a link stays.
      {"<map id=\"m\"><area shape=\"rect\" coords=\"1,2,3,4\" alt=\"\"/><area href=\"#x\" alt=\"x\"/></map>",
       "<map id=\"m\"><area href=\"#x\" alt=\"x\"/></map>"},
      // A map left empty goes, with the usemap that names it (before or after it).
      {"<img src=\"a.png\" usemap=\"#m\" alt=\"a\"/><map id=\"m\" name=\"m\">\n<area alt=\"\"></area>\n"
       "<area alt=\"\"/></map><img src=\"b.png\" usemap=\"#k\"/><map name=\"k\"><area href=\"x\"/></map>",
       "<img src=\"a.png\" alt=\"a\"/><img src=\"b.png\" usemap=\"#k\"/><map name=\"k\"><area href=\"x\"/></map>"},
      // Spacing becomes margins ahead of the element's own style, which still wins.
      {"<img src=\"a.jpg\" hspace=\"25\" vspace=\"0\" style=\"float:left\"/>",
       "<img src=\"a.jpg\" style=\"margin-left:25px;margin-right:25px;margin-top:0px;margin-bottom:0px;float:left\"/>"},
      {"<img vspace=\"4\" src=\"a.jpg\" alt=\"a\">", "<img style=\"margin-top:4px;margin-bottom:4px;\" src=\"a.jpg\" alt=\"a\">"},
      {"<img src=\"a.jpg\" hspace=\"wide\"/>", "<img src=\"a.jpg\"/>"},
      // Text and comments stay as they are.
      {"<p>hspace=\"1\" <!-- <area> --></p>", "<p>hspace=\"1\" <!-- <area> --></p>"},
  };
  for (const auto& c : cases) {
    std::string page = c.page;
    FitForBook(&page);
    EXPECT_EQ(page, c.want) << c.page;
  }
}

TEST(PageRefs, LinksToIdsThePageLacksLoseTheirTarget) {
  const std::string page =
      "<p id=\"here\">x</p><p id=\"a b\">y</p><p id=\"R&amp;D\">z</p>"
      "<a href=\"#here\">1</a> <a href=\"#a%20b\">2</a> <a href=\"#R&amp;D\">3</a> "
      "<a href=\"#nowhere\" target=\"_self\" class=\"c\">4</a> <a href=\"self.xhtml#here\">5</a> "
      "<a href=\"self.xhtml#gone\">6</a> <a href=\"other.xhtml#gone\">7</a> <a name=\"nowhere\">8</a>";
  std::string got = page;
  EXPECT_EQ(RemoveDanglingFragments(&got, "self.xhtml"), 2u);
  EXPECT_EQ(got,
            "<p id=\"here\">x</p><p id=\"a b\">y</p><p id=\"R&amp;D\">z</p>"
            "<a href=\"#here\">1</a> <a href=\"#a%20b\">2</a> <a href=\"#R&amp;D\">3</a> "
            "<a class=\"c\">4</a> <a href=\"self.xhtml#here\">5</a> "
            "<a>6</a> <a href=\"other.xhtml#gone\">7</a> <a name=\"nowhere\">8</a>");
}

TEST(PageRefs, CssUrlsOfTheMarkupOnly) {
  const std::string page =
      "<style>li { list-style-image: url( \"dot.gif\" ) }</style>"
      "<td style=\"background: url(bg.png) no-repeat\">text url(not.png)</td><div style=\"x: url('q.png')\">";
  EXPECT_EQ(CssUrls(page), (std::vector<std::string>{"dot.gif", "bg.png", "q.png"}));
}

}  // namespace
}  // namespace convert_test
