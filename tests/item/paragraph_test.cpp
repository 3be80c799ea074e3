// Paragraph-definition strings: what each key and word writes into the definitions, the masks,
// the list values, the shift values and the given flags, and nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "item/paragraph.h"
#include "item_fixture.h"
#include "platform/status.h"
#include "tolva/rtitem.h"

namespace {

struct Result {
  _CDPABDEFEXT pab[2];
  WORD masks[6] = {};  // flags set/clear, flags2 set/clear, flags3 set/clear
  DWORD listSet[2] = {}, listClear[2] = {};
  int32_t shifts[4] = {};  // left offset, right offset, left percent, right percent
  int given[2][21] = {};
  WORD status = 0;
};

Result Parse(const char* first, const char* second = nullptr) {
  Result r;
  std::memset(r.pab, 0, sizeof r.pab);
  TolvaRTItem item(nullptr);  // the parser reads no item state
  r.status = item.ParseParagraphString(
      first, second, &r.pab[0], &r.pab[1], &r.masks[0], &r.masks[1], &r.masks[2], &r.masks[3],
      &r.masks[4], &r.masks[5], &r.listSet[0], &r.listSet[1], &r.listClear[0], &r.listClear[1],
      &r.shifts[0], &r.shifts[1], &r.shifts[2], &r.shifts[3], r.given[0], r.given[1]);
  return r;
}

std::set<int> Given(const Result& r, int string = 0) {
  std::set<int> g;
  for (int i = 0; i < 21; ++i)
    if (r.given[string][i]) g.insert(i);
  return g;
}

bool Untouched(const _CDPABDEFEXT& pab, std::initializer_list<size_t> changedOffsets,
               std::initializer_list<size_t> widths) {
  _CDPABDEFEXT zero;
  std::memset(&zero, 0, sizeof zero);
  BYTE a[90], b[90];
  std::memcpy(a, &pab, 90);
  std::memcpy(b, &zero, 90);
  auto w = widths.begin();
  for (size_t off : changedOffsets) {
    for (size_t i = 0; i < *w; ++i) a[off + i] = b[off + i];
    ++w;
  }
  return std::memcmp(a, b, 90) == 0;
}

TEST(ParagraphString, MarginsAndJustificationWriteOnlyWhatIsNamed) {
  Result r = Parse("LeftMargin=1.5 Justify=center");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(+r.pab[0].leftMargin, 2160);
  EXPECT_EQ(+r.pab[0].justification, 3);
  EXPECT_EQ(Given(r), (std::set<int>{0, 8}));
  EXPECT_TRUE(Untouched(r.pab[0], {offsetof(_CDPABDEFEXT, leftMargin),
                                   offsetof(_CDPABDEFEXT, justification)},
                        {2, 2}));
  for (WORD m : r.masks) EXPECT_EQ(m, 0);
}

TEST(ParagraphString, SignedFlagWordsGoToTheMasks) {
  Result r = Parse("+KEEP_TOGETHER -HIDE_PRINT");
  EXPECT_EQ(r.masks[0], 0x0004);
  EXPECT_EQ(r.masks[1], 0x0040);
  EXPECT_EQ(+r.pab[0].flags, 0);
  EXPECT_EQ(Given(r), (std::set<int>{10, 11}));
}

TEST(ParagraphString, PlainFlagWordsSetTheRecordsWords) {
  struct Case {
    const char* text;
    WORD flags, flags2;
    DWORD flags3;
  };
  const Case cases[] = {
      {"HIDE_READ", 0x0010, 0, 0},
      {"HIDE_PREVIEW_READ", 0x2000, 0, 0},  // not also HIDE_READ
      {"HIDE_WEB RTL", 0, 0x4001, 0},
      {"HIDE_MOBILE HIDE_EMBEDDED LAYER_USES_RM", 0, 0, 0x0007},
      {"TABLE_FLAGS", 0x0006, 0, 0},
      {"PAGINATE_BEFORE HIDE_NOTES HIDE_COPY HIDE_IF DISPLAY_RIGHT", 0x8A81, 0, 0},
      {"NO_FLAGS HIDE_READ HIDE_WEB", 0, 0x0001, 0},
      {"XHIDE_READ HIDE_READS", 0, 0, 0},  // only whole words count
  };
  for (const Case& c : cases) {
    Result r = Parse(c.text);
    EXPECT_EQ(+r.pab[0].flags, c.flags) << c.text;
    EXPECT_EQ(+r.pab[0].flags2, c.flags2) << c.text;
    EXPECT_EQ(+r.pab[0].flags3, c.flags3) << c.text;
  }
}

TEST(ParagraphString, MarginTypeWordsChooseOneOfTwoBits) {
  Result plain = Parse("LM_PERCENT");
  EXPECT_EQ(+plain.pab[0].flags2, 0x0008);
  EXPECT_EQ(plain.masks[3], 0x0004);  // the opposite bit is cleared
  EXPECT_EQ(Given(plain), (std::set<int>{9, 11}));

  Result plus = Parse("+RM_OFFSET");
  EXPECT_EQ(plus.masks[2], 0x0040);
  EXPECT_EQ(plus.masks[3], 0x0080);
  EXPECT_EQ(Given(plus), (std::set<int>{10, 11}));

  Result minus = Parse("-LMF_OFFSET");
  EXPECT_EQ(minus.masks[3], 0x0010);
  EXPECT_EQ(minus.masks[2], 0);
  EXPECT_EQ(Given(minus), (std::set<int>{11}));
}

TEST(ParagraphString, OffsetAndPercentKeys) {
  Result r = Parse("LeftMarginOffset=0.5 FirstLineLeftMarginPercent=20 RightMarginPercent=0");
  EXPECT_EQ(+r.pab[0].leftMarginOffset, 720);
  EXPECT_EQ(+r.pab[0].firstLineLeftMarginPercent, 20);
  EXPECT_EQ(+r.pab[0].rightMarginPercent, 100);  // 0 reads as 100
  EXPECT_EQ(+r.pab[0].flags2, 0x0004 | 0x0020 | 0x0080);
  EXPECT_EQ(r.masks[2], 0x0004 | 0x0020 | 0x0080);
  EXPECT_EQ(r.masks[3], 0x0008 | 0x0010 | 0x0040 | 0x0400);
  EXPECT_EQ(Given(r), (std::set<int>{10, 11, 12, 13, 14}));

  // An offset key wins over the percent key of the first line.
  Result both = Parse("FirstLeftMarginOffset=1 FirstLeftMarginPercent=30");
  EXPECT_EQ(+both.pab[0].firstLineLeftMarginOffset, 1440);
  EXPECT_EQ(+both.pab[0].firstLineLeftMarginPercent, 0);

  Result right = Parse("RightMarginOffset=1");
  EXPECT_EQ(+right.pab[0].rightMarginOffset, 1440);
  EXPECT_EQ(right.masks[3], 0x0480);
}

// Lengths and percents that no number holds: NaN reads as nothing (0), the infinities and
// huge values stop at the bounds, and nothing is converted out of range.
TEST(ParagraphString, HostileNumbersStayInRange) {
  for (const char* v : {"nan", "-nan", "NAN(0x1)"}) {
    const std::string text = std::string("LeftMargin=") + v + " RightMargin=" + v +
                             " FirstLineLeftMargin=" + v + " LeftMarginOffset=" + v +
                             " LeftMarginPercent=" + v + " Tabs=" + v;
    Result r = Parse(text.c_str());
    EXPECT_EQ(r.status, 0) << v;
    EXPECT_EQ(+r.pab[0].leftMargin, 0) << v;
    EXPECT_EQ(+r.pab[0].rightMargin, 0) << v;
    EXPECT_EQ(+r.pab[0].firstLineLeftMargin, 0) << v;
    EXPECT_EQ(+r.pab[0].leftMarginOffset, 0) << v;
    EXPECT_EQ(+r.pab[0].leftMarginPercent, 0) << v;
  }
  for (const char* v : {"inf", "-inf", "1e300", "-1e300", "3e6"}) {
    const std::string text = std::string("LeftMargin=") + v + " LeftMarginPercent=" + v +
                             " RightMarginOffset=" + v + " Tabs=" + v;
    EXPECT_EQ(Parse(text.c_str()).status, 0) << v;
  }
  // Shifts are 32-bit: they stop at the bounds; NaN shifts nothing.
  Result shift = Parse("ShiftLeftOffset=inf ShiftRightOffset=-1e300 ShiftLeftPercent=nan "
                       "ShiftRightPercent=1e20");
  EXPECT_EQ(shift.shifts[0], INT32_MAX);
  EXPECT_EQ(shift.shifts[1], INT32_MIN);
  EXPECT_EQ(shift.shifts[2], 0);
  EXPECT_EQ(shift.shifts[3], INT32_MAX);
}

// The same through a script: a margin of "nan" restyles the paragraph with no margin.
class ParagraphScript : public item_test::ItemTest {};

TEST_F(ParagraphScript, AMarginOfNanThroughAScript) {
  NOTEID id = AddBodyDocument("text");
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.Connect("", "items.nsf", item_test::IdText(id).c_str(), "Body", 0, nullptr), 0);
  char* answers = item.JSONScript(
      R"({"jsonrpc":"2.0","method":"setParagraphStyle","params":["LeftMargin=nan"],"id":1})", 0,
      "");
  ASSERT_NE(answers, nullptr);
  const std::string text = answers;
  session->TolvaDeallocPtr(answers);
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  std::unique_ptr<TolvaRTChunk> whole(item.DefineChunk("Everything"));
  ASSERT_NE(whole, nullptr);
  char style[4096] = "";
  whole->GetPropertyText("ParagraphStyle", style, sizeof style);
  EXPECT_NE(std::string(style).find("LeftMargin=\"0.00\""), std::string::npos) << style;
}

TEST(ParagraphString, ListWords) {
  EXPECT_EQ(+Parse("BULLET NUMBERED_LIST").listSet[0], 0x004u);
  EXPECT_EQ(+Parse("+BULLET +NUMBERED_LIST").listSet[0], 0x006u);
  EXPECT_EQ(+Parse("UNCHECKED_LIST").listSet[0], 0x040u);  // not CHECKED_LIST
  EXPECT_EQ(+Parse("LIST_TYPE").listSet[0], 0x001u);
  Result minus = Parse("-LIST_TYPE -SQUARE_LIST");
  EXPECT_EQ(minus.listClear[0], 0x021u);
  EXPECT_EQ(Given(minus), (std::set<int>{20}));
  EXPECT_EQ(Given(Parse("+CIRCLE_LIST")), (std::set<int>{19}));
}

TEST(ParagraphString, SpacingAndTabs) {
  struct Case {
    const char* text;
    WORD lineSpacing;
  };
  for (const Case& c : {Case{"InterLine=1.5", 1}, Case{"InterLine=double", 2},
                        Case{"InterLine=Single", 0}})
    EXPECT_EQ(+Parse(c.text).pab[0].lineSpacing, c.lineSpacing) << c.text;
  Result above = Parse("Above=DOUBLE Below=x");
  EXPECT_EQ(+above.pab[0].spacingAbove, 2);
  EXPECT_EQ(+above.pab[0].spacingBelow, 1);

  Result tabs = Parse("Tabs=L1,R2.5,C3");
  EXPECT_EQ(+tabs.pab[0].tabCount, 3);
  EXPECT_EQ(+tabs.pab[0].tabs[0], 1440);
  EXPECT_EQ(+tabs.pab[0].tabs[1], 3600);
  EXPECT_EQ(+tabs.pab[0].tabs[2], 4320);
  EXPECT_EQ(+tabs.pab[0].tabTypes, 0x34u);

  std::string many = "Tabs=";
  for (int i = 1; i <= 25; ++i) many += std::to_string(i) + (i < 25 ? "," : "");
  Result twenty = Parse(many.c_str());
  EXPECT_EQ(+twenty.pab[0].tabCount, 20);
  EXPECT_EQ(+twenty.pab[0].tabs[19], 20 * 1440);

  // Tab types have two bits per tab in 32 bits: a type past the sixteenth tab has no place.
  std::string typed = "Tabs=";
  for (int i = 1; i <= 20; ++i)
    typed += std::string(i == 1 || i >= 16 ? "R" : "L") + std::to_string(i) + ",";
  Result typedTwenty = Parse(typed.c_str());
  EXPECT_EQ(+typedTwenty.pab[0].tabCount, 20);
  EXPECT_EQ(+typedTwenty.pab[0].tabTypes, 0x40000001u);  // tabs 1 and 16 right

  EXPECT_EQ(+Parse("Tabs=L1,X2").pab[0].tabCount, 1);
  Result decimal = Parse("Tabs='D.5;d1'");
  EXPECT_EQ(+decimal.pab[0].tabCount, 2);
  EXPECT_EQ(+decimal.pab[0].tabs[0], 720);
  EXPECT_EQ(+decimal.pab[0].tabTypes, 0x0Au);
  Result interval = Parse("TabInterval=0.25");
  EXPECT_EQ(+interval.pab[0].tabs[0], 360);
  EXPECT_EQ(Given(interval), (std::set<int>{7}));
}

TEST(ParagraphString, TwoStringsAndShifts) {
  Result r = Parse("ShiftLeftOffset=-0.5 ShiftRightPercent=12.9 LeftMargin=1",
                   "ShiftLeftOffset=2 RightMargin=2 +HIDE_EDIT");
  EXPECT_EQ(r.shifts[0], -720);
  EXPECT_EQ(r.shifts[3], 12);
  EXPECT_EQ(+r.pab[0].leftMargin, 1440);
  EXPECT_EQ(+r.pab[1].rightMargin, 2880);
  EXPECT_EQ(+r.pab[1].leftMargin, 0);
  EXPECT_EQ(r.masks[0], 0x0020);  // masks gather over both strings
  EXPECT_EQ(Given(r, 0), (std::set<int>{0, 15, 18}));
  EXPECT_EQ(Given(r, 1), (std::set<int>{1, 10}));  // shift keys of the second are ignored

  Result second = Parse("", "Justify=Right");
  EXPECT_EQ(+second.pab[1].justification, 1);
  EXPECT_TRUE(Given(second, 0).empty());
  EXPECT_EQ(Given(second, 1), (std::set<int>{8}));
}

TEST(ParagraphString, MasksAccumulateAndNullFirstStringFails) {
  Result r;
  std::memset(r.pab, 0, sizeof r.pab);
  WORD masks[6] = {0x1000, 0, 0, 0, 0, 0};
  TolvaRTItem item(nullptr);
  TolvaRTItem* none = &item;
  EXPECT_EQ(none->ParseParagraphString("+HIDE_READ", nullptr, &r.pab[0], &r.pab[1], &masks[0],
                                       &masks[1], &masks[2], &masks[3], &masks[4], &masks[5],
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(masks[0], 0x1010);
  EXPECT_EQ(none->ParseParagraphString(nullptr, "x", &r.pab[0], &r.pab[1], &masks[0], &masks[1],
                                       &masks[2], &masks[3], &masks[4], &masks[5], nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr),
            ERR_BAD_ARG);
  // Flags and Flags2 start from zero for each string; Flags3 keeps what the caller put there.
  _CDPABDEFEXT pab;
  std::memset(&pab, 0, sizeof pab);
  pab.flags = 0xFFFF;
  pab.flags3 = 0x10;
  none->ParseParagraphString("HIDE_MOBILE", nullptr, &pab, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(+pab.flags, 0);
  EXPECT_EQ(+pab.flags3, 0x12u);
}

}  // namespace
