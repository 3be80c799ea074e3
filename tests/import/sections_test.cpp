// Rules, collapsible sections and the page colour through AppendHTML.
#include <gtest/gtest.h>

#include "import_fixture.h"
#include "platform/item.h"

namespace import_test {
namespace {

class Sections : public ImportTest {};

// The rule record and its colour record: sizes, percent and no-shade flags, one colour or two.
TEST_F(Sections, RulesTakeSizesShadeAndColours) {
  struct Case {
    const char* html;
    DWORD flags;
    WORD width, height, colour, gradient;
    int colourRecord;  // bytes of the 210 record after the rule (0 none)
  };
  for (const Case& c : {
           Case{"<hr>", 5, 100, 25, 0, 0xFFFF, 0},
           Case{"<hr style=\"width:200px;height:2px\">", 1, 3000, 30, 0, 0xFFFF, 0},
           Case{"<hr style=\"width:50%\" noshade=\"noshade\">", 0xD, 50, 25, 0, 0xFFFF, 0},
           Case{"<hr noshade>", 5, 100, 25, 0, 0xFFFF, 0},
           Case{"<hr style=\"background-color:#ff0000\">", 5, 100, 25, 2, 0xFFFF, 14},
           Case{"<hr style=\"background:linear-gradient(to right, #ff0000, #0000ff 100%)\">", 7, 100, 25, 2, 4, 14},
       }) {
    const auto records = Imported(std::string("<p>a</p>") + c.html + "<p>b</p>");
    bool seen = false;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].signature != SIG_CD_HORIZONTALRULE) continue;
      seen = true;
      const BYTE* r = records[i].bytes.data();
      EXPECT_EQ(ReadDwordLE(r, 4), c.flags) << c.html;
      EXPECT_EQ(ReadWordLE(r, 8), c.width) << c.html;
      EXPECT_EQ(ReadWordLE(r, 10), c.height) << c.html;
      EXPECT_EQ(ReadWordLE(r, 12), c.colour) << c.html;
      EXPECT_EQ(ReadWordLE(r, 14), c.gradient) << c.html;
      const bool coloured = i + 1 < records.size() && records[i + 1].signature == SIG_CD_COLOR;
      EXPECT_EQ(coloured ? int(records[i + 1].bytes.size()) : 0, c.colourRecord) << c.html;
      // A coloured rule sits in a begin and end bracket.
      EXPECT_EQ(records[i - 1].signature == SIG_CD_BEGIN, c.colourRecord > 0) << c.html;
    }
    EXPECT_TRUE(seen) << c.html;
  }
}

// Section headings: the post-reply row, the heading div's colour and flag word, and the
// teal border a section gets without any colour.
TEST_F(Sections, SectionTitlesStylesAndColours) {
  auto bar = [](const std::vector<Rec>& records, std::string* title, WORD* colour) {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].signature == SIG_CD_BAR) {
        *title = reinterpret_cast<const char*>(records[i].bytes.data() + 14);
        for (size_t k = i; k < records.size(); ++k)
          if (records[k].signature == SIG_CD_COLOR) {
            const BYTE* c = records[k].bytes.data();
            *colour = static_cast<WORD>(c[4] << 8 | c[6]);  // red high, blue low
            return true;
          }
      }
    return false;
  };
  std::string title;
  WORD colour = 0;
  auto r = Imported(
      "<div class=\"s\"><table><tr><td><img src=\"/icons/_a_collapse.gif\"/></td><td>Ann</td><td>Budget</td><td>3 May</td></tr>"
      "</table><p>inside</p></div><p>after</p>");
  ASSERT_TRUE(bar(r, &title, &colour));
  EXPECT_EQ(title, "Ann---3 May---Budget");
  EXPECT_EQ(colour, 0x0080);  // #008080
  EXPECT_NE(Plain(lastItem).find("inside"), std::string::npos);

  r = Imported("<div class=\"s\"><div class=\"sctnh-ff000017\">\xE2\x96\xBC Minutes</div><p>body</p></div>");
  ASSERT_TRUE(bar(r, &title, &colour));
  EXPECT_EQ(title, "Minutes");
  EXPECT_EQ(colour, 0xFF00);  // the heading's red

  r = Imported("<div class=\"s\"><p><img alt=\"Inactive - section collapsed\"/>Notes of the day</p><p>body</p></div>");
  ASSERT_TRUE(bar(r, &title, &colour));
  EXPECT_EQ(title, "Notes of the day");
  // The title is the bar's, not a run of the content.
  EXPECT_EQ(Runs(r).find("Notes of the day"), std::string::npos) << Runs(r);
  EXPECT_NE(Runs(r).find("body"), std::string::npos) << Runs(r);
}

// The body's bgcolor: $PaperColor and $PaperColorEx when it reads, nothing for transparent;
// the renderer paints the page with it again.
TEST_F(Sections, BodyColourIsThePageColour) {
  Imported("<body bgcolor=\"transparent\"><p>x</p></body>");
  EXPECT_FALSE(NSFItemIsPresent(lastItem->hNote, "$PaperColor", 11));
  Imported("<body bgcolor=\"#ff0000\"><p>x</p></body>");
  ASSERT_TRUE(NSFItemIsPresent(lastItem->hNote, "$PaperColorEx", 13));
  double index = 0;
  ASSERT_TRUE(NSFItemGetNumber(lastItem->hNote, "$PaperColor", &index));
  EXPECT_EQ(index, 2);
  EXPECT_NE(Render(lastItem, "XHTML").find("background-color: #ff0000"), std::string::npos);
}

// SuppressBlackBackground=Yes: a black page or cell background is left out; other colours, a
// gradient that starts in black, and black without the option stay.
TEST_F(Sections, SuppressBlackBackground) {
  const std::string cells =
      "<table><tr><td bgcolor=\"black\">a</td><td style=\"background-color:#000000\">b</td>"
      "<td bgcolor=\"#ff0000\">c</td><td style=\"background:linear-gradient(to right, #000000, #0000ff 100%)\">d</td>"
      "</tr><tr bgcolor=\"#000\"><td>e</td><td>f</td></tr></table>";
  // The background colour index of each cell record, and how many cell colour records follow.
  auto backgrounds = [](const std::vector<Rec>& records, size_t* colourRecords) {
    std::vector<WORD> out;
    *colourRecords = 0;
    for (const Rec& r : records) {
      if (r.signature == SIG_CD_TABLECELL) out.push_back(ReadWordLE(r.bytes.data(), 16));
      if (r.signature == SIG_CD_TABLECELL_COLOR) ++*colourRecords;
    }
    return out;
  };
  struct Case {
    const char* bgcolor;
    const char* options;
    bool page;         // $PaperColor written
    size_t cellColours;  // cell colour records
  };
  for (const Case& c : {Case{"black", "", true, 6}, Case{"black", "SuppressBlackBackground=Yes", false, 2},
                        Case{"#000000", "SuppressBlackBackground=yes", false, 2},
                        Case{"#ff0000", "SuppressBlackBackground=Yes", true, 2},
                        Case{"#000000", "SuppressBlackBackground=No", true, 6}}) {
    const auto records = Imported(std::string("<body bgcolor=\"") + c.bgcolor + "\">" + cells + "</body>", c.options);
    EXPECT_EQ(NSFItemIsPresent(lastItem->hNote, "$PaperColor", 11) != 0, c.page) << c.bgcolor << " " << c.options;
    EXPECT_EQ(NSFItemIsPresent(lastItem->hNote, "$PaperColorEx", 13) != 0, c.page) << c.bgcolor << " " << c.options;
    size_t colourRecords = 0;
    const std::vector<WORD> indexes = backgrounds(records, &colourRecords);
    ASSERT_EQ(indexes.size(), 8u) << c.options;  // two rows of four positions
    EXPECT_EQ(colourRecords, c.cellColours) << c.bgcolor << " " << c.options;
    EXPECT_EQ(indexes[2], 2) << c.options;  // the red cell, with or without the option
    EXPECT_NE(Render(lastItem, "XHTML").find("#ff0000"), std::string::npos);
  }
}

// A section inside a table cell: the table is not taken for a section's heading table.
TEST_F(Sections, SectionInsideACellKeepsTheTable) {
  auto r = Imported("<p>a</p><div><table><tr><td><div class='RTSection1'><div class='sctnh-800000134742021'><span>"
                    "<span>\xE2\x96\xBC</span>About</span></div><div class='sctnc1'><span></span></div></div>"
                    "<div style=\"margin-left: 0.25in;\">The comments</div></td></tr></table></div><p>after</p>");
  EXPECT_EQ(Only(r, SIG_CD_TABLEBEGIN).size(), 1u);
  EXPECT_EQ(Only(r, SIG_CD_BAR).size(), 1u);
  // The plain text carries the section's title ("About") as the page shows it.
  EXPECT_EQ(Plain(lastItem), "a About The comments after");
}

// A table, paragraph or div that only looks like a section's title bar (an arrow first in a
// cell, the section picture with words beside the ones a bar would take) is the page's own:
// no section, no made-up title, every word of it where the page shows it.
TEST_F(Sections, BlocksThatOnlyLookLikeTitleBarsKeepTheirWords) {
  struct Case {
    const char* html;
    const char* plain;
  };
  for (const Case& c : {
           Case{"<div><table><tr><td style=\"width: 1em;\">&#9660;</td><td>Languages</td></tr></table></div>"
                "<p>Second paragraph here.</p>",
                "\xE2\x96\xBC Languages Second paragraph here."},
           Case{"<div><table><tr><td>&#9654; Contents</td></tr><tr><td>Chapter one</td></tr></table></div><p>After.</p>",
                "\xE2\x96\xB6 Contents Chapter one After."},
           Case{"<div><table><tr><td><img src=\"/icons/_a_collapse.gif\" alt=\"Twisty\"></td><td>Ann</td><td>Budget</td>"
                "<td>3 May</td></tr><tr><td>More words</td></tr></table><p>inside</p></div>",
                "[Twisty] Ann Budget 3 May More words inside"},
           Case{"<div><p>See <img alt=\"Inactive - section collapsed\">Notes of the day</p><p>body</p></div>",
                "See Notes of the day body"},
       }) {
    const auto records = Imported(c.html);
    EXPECT_TRUE(Only(records, SIG_CD_BAR).empty()) << c.html;
    EXPECT_EQ(Plain(lastItem), c.plain) << c.html;
  }
}

}  // namespace
}  // namespace import_test
