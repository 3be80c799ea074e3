// The paragraph and border strings made from an element's CSS and attributes, and the quoting
// of values put into property strings.
#include <gtest/gtest.h>

#include "import/paraformat.h"
#include "page.h"
#include "support/test_env.h"

namespace import_test {
namespace {

// Checks the exact property strings that an element's attributes and inline CSS turn into, from
// paragraph format to borders and quoting. Apart from the quoting test, which needs no tree, each
// case parses its HTML into a fresh Page, finds the element whose id is x, and hands it to one
// builder along with the page's context or its child nodes. Most results are compared whole, so
// the order of properties and the leading blank count as much as the values. A Page lives for one
// loop step, and its destructor releases the parse before the next case begins.
class Strings : public tolva_test::PlatformTest {};

struct ParagraphCase {
  const char* html;
  const char* css;
  // Also selects the comparison: at 0 the common margin string is appended to the expected text,
  // otherwise the expected text is the entire result.
  int tableDepth;
  // Null when only a right Justify is looked for, since the common string's Justify='left' could
  // not match.
  const char* expected;
};

TEST_F(Strings, ParagraphFormatOfBlocks) {
  const std::string base =
      " Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in' "
      "FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'";
  // A plain paragraph gets Above='double', and margin-top:0 or the MsoNormal class removes it.
  // Bottom margins go in steps: 1.5em gives DOUBLE, 0.2in gives 1.5, and 0.1in gives nothing.
  const ParagraphCase cases[] = {
      {"<p id=x>a</p>", "", 0, "-LIST_TYPE Above='double'"},
      {"<table><tr><td><p id=x>a</p></td></tr></table>", "", 1,
       "-LIST_TYPE Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='0.00in' "
       "LeftMarginFirst='1.00in' FirstLeftMarginOffset='0.00in' RightMarginPercent='100%'"},
      {"<p id=x class=MsoNormal>a</p>", "", 0, "-LIST_TYPE"},
      {"<p id=x style=\"margin-bottom:1.5em;margin-top:0\">a</p>", "", 0, "-LIST_TYPE Below=DOUBLE"},
      {"<p id=x style=\"margin-bottom:0.2in;margin-top:0\">a</p>", "", 0, "-LIST_TYPE Below='1.5'"},
      {"<p id=x style=\"margin-bottom:0.1in;margin-top:0\">a</p>", "", 0, "-LIST_TYPE"},
      {"<p id=x style=\"line-height:normal;margin-top:0\">a</p>", "", 0, "-LIST_TYPE"},
      {"<p id=x style=\"line-height:0.3in;margin-top:0\">a</p>", "", 0, "-LIST_TYPE InterLine='1.5'"},
      {"<div id=x>a</div>", ".c {color:red}", 0, "-LIST_TYPE"},
      {"<div id=x align=right>a</div>", "", 0, nullptr},
  };
  for (const ParagraphCase& c : cases) {
    Page page(c.html, c.css);
    // Parsing alone runs no import pass, so the depth is set by hand. At depth 1 the two offsets
    // become 0.00in while LeftMargin stays 1.00in.
    page.im.table_depth = c.tableDepth;
    const std::string got = BuildParagraphFormat(&page.im, page["x"]);
    if (!c.expected) {
      EXPECT_NE(got.find(" Justify='right'"), std::string::npos) << got;
      continue;
    }
    const std::string want = std::string(c.expected) + (c.tableDepth ? "" : base);
    EXPECT_EQ(got, c.tableDepth ? std::string(c.expected) : want) << c.html;
  }
  // Margins, indents and widths.
  struct Part {
    const char* html;
    const char* part;
  };
  // Lengths build on the 1.00in page margin: a 3in width puts the right offset at 4.00in. Nested
  // left margins add up in LeftMargin (1 + 0.5 + 0.25 = 1.75) but its offset takes only the
  // element's own (1.25). A text-indent of 1.5in stands as 1.50in, without the page margin.
  for (const Part& p : {Part{"<blockquote id=x>a</blockquote>", "LeftMargin='1.25in' LeftMarginOffset='1.25in'"},
                        Part{"<p id=x style=\"text-indent:1.5in\">a</p>",
                             "LeftMarginFirst='1.50in' FirstLeftMarginOffset='1.50in'"},
                        Part{"<p id=x style=\"margin-right:20%\">a</p>", "RightMarginPercent='80'"},
                        Part{"<p id=x style=\"width:3in\">a</p>", "RightMarginOffset='4.00in'"},
                        Part{"<div style=\"margin-left:0.5in\"><p id=x style=\"margin-left:0.25in\">a</p></div>",
                             "LeftMargin='1.75in' LeftMarginOffset='1.25in'"},
                        Part{"<p id=x dir=rtl style=\"text-align:center\">a</p>", "Justify='center' +RTL"}}) {
    Page page(p.html);
    // The letters "rtl" anywhere in a case's HTML switch the flag on, so keep them out of
    // left-to-right cases.
    page.im.right_to_left = std::string(p.html).find("rtl") != std::string::npos;
    const std::string got = BuildParagraphFormat(&page.im, page["x"]);
    EXPECT_NE(got.find(p.part), std::string::npos) << p.html << " gave " << got;
  }
}

TEST_F(Strings, DefaultDirectionTest) {
  struct Case {
    const char* html;
    int expected;
  };
  for (const Case& c : {Case{"<p dir=ltr align=left>a</p>", 1}, Case{"<p>a</p>", 1},
                        Case{"<p align=LEFT>a</p>", 0}, Case{"<p class=c>a</p>", 0}}) {
    Page page(std::string("<div id=x>") + c.html + "</div>");
    // The div's content is passed, not the div, so the paragraph's attributes decide the answer.
    EXPECT_EQ(HasOnlyDefaultDirection(page["x"]->content), c.expected) << c.html;
  }
}

TEST_F(Strings, BorderSets) {
  struct Case {
    const char* html;
    // Matters when the table has no border: mode 0 writes explicit zero thicknesses, mode 1
    // returns an empty string.
    int mode;
    const char* expected;
  };
  const char* sides = " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' "
                      "BorderThicknessRight='1' BorderStyle='SOLID'";
  // Thick bottom and right edges alone are read as a drop shadow, with no thickness written. On
  // the image, hspace=4 wins over margin-right:9px.
  for (const Case& c : {Case{"<table id=x border=1><tr><td>a</td></tr></table>", 0, sides},
                        Case{"<table id=x border=1><tr><td>a</td></tr></table>", 1, sides},
                        Case{"<table id=x><tr><td>a</td></tr></table>", 0,
                             " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' "
                             "BorderThicknessRight='0' BorderStyle='SOLID'"},
                        Case{"<table id=x><tr><td>a</td></tr></table>", 1, ""},
                        Case{"<div id=x style=\"border-bottom-width:12px;border-right-width:12px\">a</div>", 1,
                             " BorderEffects='DROP_SHADOW' BorderStyle='none'"},
                        Case{"<p id=x style=\"border:2px dashed #ff0000;padding:4px\">a</p>", 1,
                             " BorderThicknessBottom='2px' BorderStyle='dashed' BorderThicknessTop='2px' "
                             "BorderThicknessLeft='2px' BorderThicknessRight='2px' BorderColor='#ff0000'"},
                        Case{"<img id=x hspace=4 style=\"margin-right:9px\">", 1, " OuterLeft='4' OuterRight='4'"}}) {
    Page page(c.html);
    EXPECT_EQ(CalcBorderSetFromHTML(&page.im, page["x"], c.mode), c.expected) << c.html << " mode " << c.mode;
  }
}

TEST_F(Strings, CellBorders) {
  struct Case {
    const char* style;
    // Properties already in the string, which must survive with the new ones appended after them.
    const char* before;
    const char* expected;
  };
  // Styles are mapped, not copied: dashed becomes solid, inset emboss, ridge extrude. A colour is
  // picked out from among other words in its value.
  for (const Case& c : {Case{"border-style:dashed;border-color:#00ff00", "", " CellBorderColor='#00ff00' CellBorderStyle='solid'"},
                        Case{"border-style:inset", "", " CellBorderStyle='emboss'"},
                        Case{"border-style:wavy;border-width:0", "", " CellBorderStyle='none'"},
                        Case{"border-color:1px solid #ff0000 dotted", "", " CellBorderColor='#ff0000'"},
                        Case{"border-style:ridge", " CellBorderColor='red'", " CellBorderColor='red' CellBorderStyle='extrude'"}}) {
    Page page(std::string("<table><tr><td id=x style=\"") + c.style + "\">a</td></tr></table>");
    std::string props = c.before;
    CalcCellBorderFromHTML(&page.im, page["x"], &props);
    EXPECT_EQ(props, c.expected) << c.style;
  }
}

TEST_F(Strings, QuotedValues) {
  EXPECT_EQ(PropertyPair("Justify", "left"), " Justify='left'");
  EXPECT_EQ(PropertyPair("Name", "it's"), " Name=\"it's\"");
  EXPECT_EQ(PropertyPair("Name", "it's \"x\""), " Name=|it's \"x\"|");
  // The quote is the first of ', \" and | that the value does not contain. With all three present
  // no quote is left, so the whole pair is dropped, name included.
  EXPECT_EQ(PropertyPair("Name", "'\"|"), "");
}

}  // namespace
}  // namespace import_test
