// The author's markup held to a book's vocabulary: what stays, what becomes CSS or another
// element, what is left out and named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/bookmarkup.h"

namespace {

struct Case {
  const char* what;
  const char* in;
  const char* out;
  std::vector<std::string> leftOut;
};

TEST(BookMarkup, VocabularyOfBothBookVersions) {
  const Case cases[] = {
      {"kept as it stands", "<p id=\"a\" class=\"c\" title=\"t\"><b>x</b> <a href=\"y.html\">y</a></p>",
       "<p id=\"a\" class=\"c\" title=\"t\"><b>x</b> <a href=\"y.html\">y</a></p>", {}},
      {"presentational attributes become CSS after the element's own style",
       "<table bordercolor=\"red\" width=\"50%\" style=\"color:blue\" border=\"3\" cellspacing=\"2\" cellpadding=\"4\">"
       "<tr><td bgcolor=\"#fff\" valign=\"top\" nowrap=\"nowrap\" width=\"20\">x</td></tr></table>",
       "<table border=\"1\" style=\"color:blue;border-color:red;width:50%;border-spacing:2px;\"><tr>"
       "<td style=\"background-color:#fff;vertical-align:top;white-space:nowrap;width:20px;\">x</td></tr></table>",
       {"cellpadding of <table>"}},
      {"a border of none goes", "<table border=\"0\"><tr><td>x</td></tr></table>", "<table><tr><td>x</td></tr></table>", {}},
      {"presentational elements become the element that does their work",
       "<center>c</center><font color=\"red\" face=\"Arial\" size=\"5\">f</font><u>u</u><strike>s</strike>"
       "<tt>t</tt><acronym title=\"x\">a</acronym><dir><li>d</li></dir>",
       "<div style=\"text-align:center;\">c</div><span style=\"color:red;font-family:Arial;font-size:x-large;\">f</span>"
       "<span style=\"text-decoration:underline;\">u</span><span style=\"text-decoration:line-through;\">s</span>"
       "<span style=\"font-family:monospace;\">t</span><abbr title=\"x\">a</abbr><ul><li>d</li></ul>",
       {}},
      {"pictures: their own attributes stay, alignment and spacing become CSS",
       "<img src=\"p.gif\" alt=\"p\" width=\"10\" height=\"5\" align=\"left\" border=\"0\" hspace=\"3\" longdesc=\"l\" />",
       "<img src=\"p.gif\" alt=\"p\" width=\"10\" height=\"5\" style=\"float:left;border:none;margin-left:3px;margin-right:3px;\" />",
       {"longdesc of <img>"}},
      {"lang becomes xml:lang, a named anchor its id, events stay",
       "<p lang=\"de\"><a name=\"n\" target=\"_blank\" onclick=\"go()\">n</a></p>",
       "<p xml:lang=\"de\"><a id=\"n\" onclick=\"go()\">n</a></p>", {"target of <a>"}},
      {"lists take their type as a list style", "<ol type=\"a\" start=\"3\"><li value=\"4\">x</li></ol>",
       "<ol style=\"list-style-type:lower-alpha;\"><li>x</li></ol>", {"start of <ol>", "value of <li>"}},
      {"a form's blocks and texts stay, its controls go",
       "<form action=\"s\"><label>Name</label><input name=\"q\" /><button>Go</button></form>",
       "<div><span>Name</span><span>Go</span></div>", {"<input>", "action of <form>"}},
      {"what a page cannot show goes with its content; unknown elements give way to theirs",
       "<p>a<iframe src=\"f\">no frames</iframe><blink>b</blink><marquee>m</marquee><x-y>c</x-y></p><style>p{}</style>",
       "<p>a<span>b</span><span>m</span>c</p>", {"<iframe>", "<style>", "<x-y>"}},
      {"script text, comments and CDATA pass unchanged",
       "<script type=\"text/javascript\">if (a &lt; b) x();</script><!-- <b> --><p>t</p>",
       "<script type=\"text/javascript\">if (a &lt; b) x();</script><!-- <b> --><p>t</p>", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> leftOut;
    EXPECT_EQ(BookMarkup(c.in, &leftOut), c.out) << c.what;
    EXPECT_EQ(leftOut, c.leftOut) << c.what;
  }
}

}  // namespace
