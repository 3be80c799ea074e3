// Paragraph definitions described as paragraph strings, list words and element kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "item/paragraph.h"
#include "item/paragraph_describe.h"

namespace {

_CDPABDEFEXT Plain() {
  _CDPABDEFEXT d{};
  d.signature = 0xFF82;
  d.length = 70;
  d.leftMargin = 1440;
  d.firstLineLeftMargin = 1440;
  return d;
}

std::string Describe(const _CDPABDEFEXT& d, bool simple = false, WORD property = 2327) {
  char out[4096];
  DescribeParagraphDefinition(reinterpret_cast<const BYTE*>(&d), sizeof d, out, sizeof out,
                              simple, property);
  return out;
}

TEST(DescribeParagraph, ThePlainDefinitionInFullAndSimpleForms) {
  EXPECT_EQ(Describe(Plain()),
            "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" "
            "Below=\"SINGLE\" InterLine=\"SINGLE\" TabInterval=\"0.5\" Justify=\"LEFT\" NO_FLAGS");
  EXPECT_EQ(Describe(Plain(), true), "NO_FLAGS");
}

TEST(DescribeParagraph, ItemsAndFlagWords) {
  struct Case {
    const char* what;
    void (*set)(_CDPABDEFEXT&);
    bool simple;
    const char* expected;
  } cases[] = {
      {"tab interval from the first position", [](_CDPABDEFEXT& d) { d.tabs[0] = 1440; }, true,
       "TabInterval=\"1.00\" NO_FLAGS"},
      {"tab stops with their kinds",
       [](_CDPABDEFEXT& d) {
         d.tabCount = 2;
         d.tabs[0] = 720;
         d.tabs[1] = 2880;
         d.tabTypes = 3u << 2;
       },
       true, "Tabs=\"L0.50;C2.00\" NO_FLAGS"},
      {"offsets and percents",
       [](_CDPABDEFEXT& d) {
         d.flags2 = 0x0004 | 0x0080;
         d.leftMarginOffset = 720;
         d.rightMarginPercent = 10;
       },
       true, "LeftMarginOffset=\"0.50\" RightMarginPercent=\"10%\" NO_FLAGS"},
      {"spacing and justification",
       [](_CDPABDEFEXT& d) {
         d.spacingAbove = 2;
         d.lineSpacing = 1;
         d.justification = 3;
       },
       true, "Above=\"DOUBLE\" InterLine=\"1.5\" Justify=\"CENTER\" NO_FLAGS"},
      {"upper-roman list", [](_CDPABDEFEXT& d) { d.flags = 0x1000, d.flags2 = 0x0802; }, true,
       "Upper_Roman_List"},
      {"unchecked list", [](_CDPABDEFEXT& d) { d.flags = 0x0400, d.flags2 = 0x2000; }, true,
       "Unchecked_List"},
      {"hidden from the web only", [](_CDPABDEFEXT& d) { d.flags2 = 0x0001; }, true, "HIDE_WEB"},
      {"right-to-left without other flags", [](_CDPABDEFEXT& d) { d.flags2 = 0x4000; }, true,
       "RTL"},
      {"a right-margin percent flag alone", [](_CDPABDEFEXT& d) { d.flags2 = 0x0080; }, true,
       "NO_FLAGS"},
      {"flag words in order",
       [](_CDPABDEFEXT& d) { d.flags = 0x0001 | 0x0004 | 0x0040 | 0x8000; }, true,
       "PAGINATE_BEFORE KEEP_TOGETHER HIDE_PRINT HIDE_NOTES"},
  };
  for (const Case& c : cases) {
    _CDPABDEFEXT d = Plain();
    c.set(d);
    EXPECT_EQ(Describe(d, c.simple), c.expected) << c.what;
  }
}

TEST(DescribeParagraph, ListTypeAndParagraphType) {
  _CDPABDEFEXT d = Plain();
  EXPECT_EQ(Describe(d, false, kDescribeParagraphType), "p");
  EXPECT_EQ(Describe(d, false, kDescribeListType), "");
  d.flags = 0x1000;
  d.flags2 = 0x0802;
  EXPECT_EQ(Describe(d, false, kDescribeListType), "upper-roman");
  EXPECT_EQ(Describe(d, false, kDescribeParagraphType), "ol");
  d.flags = 0x0400 | 0x1000;
  d.flags2 = 0x2000;
  EXPECT_EQ(Describe(d, false, kDescribeParagraphType), "ul");
  EXPECT_EQ(Describe(d, false, kDescribeListType), "unchecked");
}

}  // namespace
