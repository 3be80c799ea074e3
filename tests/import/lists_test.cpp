// Lists through AppendHTML: spacing and margins from CSS, lists in table cells, text after a
// nested list, and the nesting limit.
#include <gtest/gtest.h>

#include <cstring>

#include "item/paragraph.h"
#include "import_fixture.h"

namespace import_test {
namespace {

class Lists : public ImportTest {
 protected:
  // The definition in force for the run holding `text`, and its record's length.
  static _CDPABDEFEXT For(const std::vector<Rec>& records, const std::string& text, size_t* length = nullptr) {
    WORD id = 0;
    for (const Rec& r : records) {
      if (r.signature == SIG_CD_PABREFERENCE) id = ReadWordLE(r.bytes.data(), 2);
      if (r.signature == SIG_CD_TEXT && std::string(r.bytes.begin() + 8, r.bytes.end()) == text) break;
    }
    _CDPABDEFEXT d{};
    for (const Rec& r : records)
      if (r.signature == SIG_CD_PABDEFINITION && ReadWordLE(r.bytes.data(), 4) == id) {
        std::memcpy(&d, r.bytes.data(), std::min(r.bytes.size(), sizeof d));
        if (length) *length = r.bytes.size();
      }
    return d;
  }
};

TEST_F(Lists, SpacingAndMarginsFromCss) {
  struct Case {
    const char* html;
    WORD below, above, leftMargin, leftPercent;
  };
  for (const Case& c : {
           Case{"<ul><li>x</li></ul>", 0, 0, 1800, 0},
           Case{"<ul style=\"margin-bottom:0.3in;margin-top:0.15in\"><li>x</li></ul>", 2, 1, 1800, 0},
           Case{"<div style=\"margin-bottom:1.5em\"><ul><li>x</li></ul></div>", 2, 0, 1800, 0},
           // A length: margin and padding summed, an eighth off beyond the nesting's own indent.
           Case{"<ul style=\"margin-left:1in;padding-left:0\"><li>x</li></ul>", 0, 0, 2692, 0},
           Case{"<ul style=\"margin-left:10%\"><li>x</li></ul>", 0, 0, 0, 0},
       }) {
    const auto records = Imported(std::string("<p>a</p>") + c.html);
    const _CDPABDEFEXT d = For(records, "x");
    EXPECT_EQ(d.flags & 0x0400, 0x0400) << c.html;
    EXPECT_EQ(d.spacingBelow, c.below) << c.html;
    EXPECT_EQ(d.spacingAbove, c.above) << c.html;
    if (c.leftMargin) EXPECT_EQ(d.leftMargin, c.leftMargin) << c.html;
    else EXPECT_EQ(d.leftMarginPercent, 10) << c.html;
  }
}

TEST_F(Lists, ListsInCellsAfterNestedListsAndDeepNesting) {
  // A list opening a cell formats the cell's own paragraph: no definition of its own.
  auto records = Imported("<table><tr><td><ul><li>x</li><li>y</li></ul></td><td>z</td></tr></table>");
  size_t length = 0;
  const _CDPABDEFEXT x = For(records, "x", &length);
  EXPECT_EQ(length, 90u);
  EXPECT_EQ(x.flags & 0x0400, 0x0400);
  EXPECT_EQ(For(records, "y").flags & 0x0400, 0x0400);
  EXPECT_EQ(For(records, "z").flags & 0x0400, 0);
  // Text after a nested list: the outer item's margin, no bullet; the next item bulleted again.
  records = Imported("<p>p</p><ul><li>a<ul><li>b</li></ul>tail</li><li>c</li></ul>");
  const _CDPABDEFEXT tail = For(records, "tail");
  EXPECT_EQ(tail.flags & 0x1400, 0);
  EXPECT_EQ(tail.leftMargin, For(records, "a").leftMargin);
  EXPECT_EQ(For(records, "c").flags & 0x0400, 0x0400);
  // Sixty lists deep: every item's text, a sound item.
  std::string deep = "x";
  for (int i = 0; i < 60; ++i) deep = "<ul><li>" + std::to_string(i) + deep + "</li></ul>";
  Imported(deep);
  EXPECT_NE(Plain(lastItem).find("0x"), std::string::npos);
}

// The list's start holds its first item (in the item's own type when it names one); after a
// nested list the enclosing list goes on in its own type and format, unless the next item
// names its own.
TEST_F(Lists, FirstItemsAndItemsAfterNestedLists) {
  struct Case {
    const char* html;
    const char* text;
    WORD flags, flags2;   // list bits (0x0400 bullets, 0x1000 numbers) and type bits (0x3802)
    const char* sameAs;  // a text whose definition this one shares, or null
  };
  for (const Case& c : {
           Case{"<ol type=\"A\"><li>a<ul><li>b</li></ul></li><li>c</li></ol>", "c", 0x1000, 0x1800, "a"},
           Case{"<ul><li>a<ul><li>b<ul><li>x</li></ul></li></ul></li><li>c</li></ul>", "c", 0x0400, 0, "a"},
           Case{"<ul><li>a<ul><li>b</li></ul></li><li class=\"checked\">c</li></ul>", "c", 0x0400, 0x0002, nullptr},
           Case{"<ul><li style=\"list-style-type:square\">x</li><li>y</li></ul>", "x", 0x0400, 0x1000, nullptr},
           Case{"<ul><li style=\"list-style-type:square\">x</li><li>y</li></ul>", "y", 0x0400, 0, nullptr},
           Case{"<ol><li>one</li><li>two</li></ol>", "two", 0x1000, 0, "one"},
       }) {
    const auto records = Imported(c.html);
    const _CDPABDEFEXT d = For(records, c.text);
    EXPECT_EQ(d.flags & 0x1400, c.flags) << c.html << " " << c.text;
    EXPECT_EQ(d.flags2 & 0x3802, c.flags2) << c.html << " " << c.text;
    if (c.sameAs) {
      EXPECT_EQ(d.id, For(records, c.sameAs).id) << c.html << " " << c.text;
    }
    // Every item is a paragraph of its own.
    size_t paragraphs = 0, texts = 0;
    for (const Rec& r : records) {
      if (r.signature == SIG_CD_PARAGRAPH) ++paragraphs;
      if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) ++texts;
    }
    EXPECT_GE(paragraphs, texts) << c.html;
  }
}

}  // namespace
}  // namespace import_test
