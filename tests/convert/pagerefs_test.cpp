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
      {"<p><img src=\"gone.png\" alt=\"Gone &amp; lost\"/> after</p>", "gone.png", "<p>Gone &amp; lost after</p>"},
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
