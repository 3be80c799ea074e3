// The style lookup (shorthands, inheritance, sources), lengths and font sizes, and the
// parse-tree queries the converters share.
#include <gtest/gtest.h>

#include <cmath>

#include "html/tags.h"
#include "import/style.h"
#include "import/units.h"
#include "page.h"
#include "support/test_env.h"

namespace import_test {
namespace {

// Each test parses a short HTML string into a Page, picks nodes by id with page["x"], and checks
// what the lookup and measuring functions return for them. Most tests walk a table of cases, and
// each failure prints the case's own input. The import context belongs to its Page, so a setting
// changed on page.im lasts for the rest of that test.
class Lookup : public tolva_test::PlatformTest {};

TEST_F(Lookup, ShorthandsExpand) {
  struct Case {
    const char* style;
    const char* property;
    const char* value;  // null: nothing
  };
  // Sides follow CSS order (top, right, bottom, left): the left of four values is the fourth, 4px;
  // of "1pt 2pt", left is 2pt and bottom 1pt. The named color in "border:1px solid red" comes back
  // as empty text while #ff0000 is kept, yet border-color itself does pass names through.
  for (const Case& c : {
           Case{"border:1px solid #ff0000", "border-width", "1px"},
           Case{"border:1px solid #ff0000", "border-style", "solid"},
           Case{"border:1px solid #ff0000", "border-color", "#ff0000"},
           Case{"border:1px solid red", "border-color", ""},
           Case{"border:solid red", "border-width", "1px"},
           Case{"border-width:1px 2px 3px 4px", "border-left", "4px"},
           Case{"border-top:2px dotted #00ff00", "border-top-width", "2px"},
           Case{"border-top:2px dotted #00ff00", "border-top-style", "dotted"},
           Case{"border-top:2px dotted #00ff00", "border-top-color", "#00ff00"},
           Case{"border:3px groove", "border-left-width", "3px"},
           Case{"border-color:red blue", "border-left-color", "blue"},
           Case{"margin:1pt 2pt", "margin-left", "2pt"},
           Case{"margin:1pt 2pt", "margin-bottom", "1pt"},
           Case{"margin:1pt 2pt", "margin-middle", "0in"},
           Case{"padding:1px 2px 3px", "padding-bottom", "3px"},
           Case{"background:url(a.gif) no-repeat red", "background-image", "url(a.gif)"},
           Case{"background:url(a.gif) no-repeat red", "background-repeat", "no-repeat"},
           Case{"background:url(a.gif) no-repeat red", "background-color", ""},
           Case{"background:rgb(1, 2, 3)", "background-color", "rgb(1,2,3)"},
           Case{"background:#fff url(x.gif) no-repeat center", "background-position", "center"},
           Case{"color: red !important", "color", "red"},
           Case{"color:red", "background-color", nullptr},
           Case{"margin-left:1in", "margin", nullptr},
       }) {
    // The declaration is pasted between double quotes, so a case's style must not contain one.
    Page page(std::string("<p id=x style=\"") + c.style + "\">a</p>");
    StyleValue v = GetStyleValue(page["x"], c.property, nullptr, nullptr);
    // Null demands a value that tests false; an empty string only compares the text.
    if (c.value)
      EXPECT_STREQ(v.c_str(), c.value) << c.style << " / " << c.property;
    else
      EXPECT_FALSE(v) << c.style << " / " << c.property << " gave " << v.c_str();
  }
}

TEST_F(Lookup, InheritanceStaysInItsGroup) {
  Page page(
      "<div style=\"color:red\"><p id=p>a</p><table><tr><td id=td><span id=s>b</span></td></tr></table>"
      "</div><div class=sctnc1 style=\"color:blue\" id=sec>c</div>");
  // No attribute or element names are passed, so only style declarations can answer; the flag lets
  // the search climb to ancestors.
  auto color = [&](const char* id) {
    return StyleAttrElem(page[id], "color", nullptr, nullptr, nullptr, nullptr, nullptr, true, nullptr,
                         nullptr);
  };
  EXPECT_STREQ(color("p").c_str(), "red");
  EXPECT_STREQ(color("s").c_str(), "red");
  // Asked directly, the cell does not take the div's red, though the span inside that same cell
  // does.
  EXPECT_FALSE(color("td"));
  // A section's body div answers only through the section lookup.
  EXPECT_FALSE(GetStyleValue(page["sec"], "color", nullptr, nullptr));
  EXPECT_STREQ(GetSectionStyleValue(page["sec"], "color").c_str(), "blue");
  // Sources: the inline style, the attribute, the element names.
  Page sources("<p id=x align=center><b><i id=i>x</i></b></p>");
  StyleValue a = StyleAttrElem(sources["x"], "text-align", "align", nullptr, nullptr, nullptr, nullptr,
                               false, nullptr, nullptr);
  EXPECT_EQ(a.source(), 2);
  // The i element is neither b nor strong; the enclosing b answers, and the value is that
  // element's name.
  StyleValue b = StyleAttrElem(sources["i"], "font-weight", nullptr, "b", "strong", nullptr, nullptr,
                               true, nullptr, nullptr);
  EXPECT_EQ(b.source(), 3);
  EXPECT_STREQ(b.c_str(), "b");
}

TEST_F(Lookup, LengthsAndSizes) {
  Page page("<p>a</p>");
  ImportContext& im = page.im;
  struct Length {
    const char* text;
    double inches;
  };
  // The last argument, -1, is the fallback, returned for "0", a percentage or text that does not
  // start with a number. Pixels count 96 to the inch (12/96 = 0.125), a bare number is read as
  // pixels (30/96 = 0.3125), and an em is 0.15 inch here.
  for (const Length& l : {Length{"12px", 0.125}, Length{"2.5cm", 0.984252}, Length{"1in solid", 1},
                          Length{"solid 1in", -1}, Length{"0", -1}, Length{"50%", -1},
                          Length{"inherit", 0}, Length{"36pt", 0.5}, Length{"1pc", 1.0 / 6},
                          Length{"2em", 0.3}, Length{"2ex", 0.15}, Length{"30", 0.3125}}) {
    EXPECT_NEAR(CssLengthToInches(&im, l.text, -1), l.inches, 1e-5) << l.text;
  }
  // Set only after the loop, whose "0" case expects the fallback.
  im.allow_zero_size = true;
  EXPECT_EQ(CssLengthToInches(&im, "0", -1), 0);
  struct Size {
    long number;
    char sign;
    WORD current;
    BYTE points;
  };
  // '+' and '-' step from the current size and stop at the ends: nine up from 12 gives 32, three
  // down from 8 stays 8. With '=', the numbers 0 and 8 both give 10.
  for (const Size& s : {Size{1, '+', 12, 14}, Size{1, '-', 12, 10}, Size{9, '+', 12, 32},
                        Size{0, '=', 12, 10}, Size{8, '=', 12, 10}, Size{5, '=', 10, 18},
                        Size{3, '-', 8, 8}}) {
    EXPECT_EQ(HtmlFontSizeToPoints(&im, s.number, s.sign, s.current), s.points)
        << s.sign << s.number << " at " << s.current;
  }
  struct Keyword {
    const char* keyword;
    WORD current;
    BYTE points;
  };
  // "medium" ignores the current size, while an unknown keyword keeps it.
  for (const Keyword& k : {Keyword{"x-small", 10, 9}, Keyword{"smaller", 12, 10}, Keyword{"larger", 18, 32},
                           Keyword{"larger", 10, 12}, Keyword{"medium", 20, 12}, Keyword{"bogus", 11, 11}}) {
    EXPECT_EQ(CssFontSizeToPoints(&im, k.keyword, k.current), k.points) << k.keyword;
  }
  Page nested("<div style=\"margin-left:50%\"><p id=x style=\"margin-left:0.5in\">a</p></div>");
  // The outer 50% adds 3.75 (half of 7.5 inches) to the paragraph's own 0.5; with 0 in place of 2,
  // only the 0.5 counts.
  EXPECT_NEAR(GetInheritedLength(&nested.im, nested["x"], "margin-left", 2, false), 4.25, 1e-9);
  EXPECT_NEAR(GetInheritedLength(&nested.im, nested["x"], "margin-left", 0, false), 0.5, 1e-9);
  Page cell("<div style=\"margin-left:1in\"><table><tr><td><p id=x>a</p></td></tr></table></div>");
  // With the last flag true, the div's margin outside the table is not counted.
  EXPECT_EQ(GetInheritedLength(&cell.im, cell["x"], "margin-left", 2, true), 0);
  EXPECT_NEAR(GetInheritedLength(&cell.im, cell["x"], "margin-left", 2, false), 1, 1e-9);
}

TEST_F(Lookup, TreeQueries) {
  Page page(
      "<table id=t><tr><td id=td nowrap>x</td></tr></table>"
      "<div id=t2 class=k><div class=k><div class=k><span>y</span></div></div></div>"
      "<p id=p align=LEFT dir=ltr>z</p><ul><li>a<ol><li id=li>b</li></ol></li></ul>"
      "<div id=d><span>  </span><span>Hello there</span></div>");
  EXPECT_STREQ(GetAttributeValue(page["td"], "nowrap"), "");
  EXPECT_EQ(GetAttributeValue(page["td"], "width"), nullptr);
  // The id counts as an attribute of its own here: with the flag every attribute must fit.
  EXPECT_EQ(AttributesMatch(page["p"], "align", "left", "dir", "ltr", "id", "p", true), 1);
  // Fails because style is absent from the paragraph.
  EXPECT_EQ(AttributesMatch(page["p"], "align", "left", "dir", "ltr", "style", "x", true), 0);
  EXPECT_EQ(CountAncestors(page["li"], "ol", "ul"), 2);
  EXPECT_EQ(FindElementByTag(page["t"], html::tag_td, 2, true), page["td"]);
  // The span lies three levels below t2, out of reach of 2.
  EXPECT_EQ(FindElementByTag(page["t2"], html::tag_span, 2, true), nullptr);
  EXPECT_NE(FindElementByTag(page["t2"], html::tag_span, 3, false), nullptr);
  html::html_node* hello = MatchTextNode(page.im.lexer, page["d"], nullptr, "Hello", true);
  ASSERT_NE(hello, nullptr);
  // Offset 6 skips "Hello " with its blank.
  EXPECT_EQ(TextNodeToLmbcs(&page.im, hello, nullptr, true, 6), "there");
  EXPECT_EQ(MatchTextNode(page.im.lexer, page["d"], nullptr, "Hi", false), nullptr);
  EXPECT_EQ(FindNonBlankTextNode(page.im.lexer, page["d"], nullptr, 0), hello);
  // The first meta also contains "charset=", but only the Content-Type one may answer.
  Page metas(
      "<html><head><meta name=\"description\" content=\"charset=x\">"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\"></head><body>a</body></html>");
  EXPECT_EQ(GetMetaCharset(metas.im.document), "ISO-8859-2");
}

}  // namespace
}  // namespace import_test
