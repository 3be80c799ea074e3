// Element describers: their formats and done flags, and the round trip from built records to
// described text and back to the same records.
#include "builders_fixture.h"

#include <climits>
#include <cstring>
#include <string>

#include "records/build_image.h"
#include "records/build_imagemap.h"
#include "records/build_layer.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/describe.h"
#include "records/le.h"
#include "records/records.h"

namespace records_test {
namespace {

// A loose node over a record's bytes (and the record after it).
struct Node {
  // The node points into this object's own copy of the bytes, so the record given may change or
  // go, but a copied Node would still point into the one it came from.
  Bytes bytes;
  RecordNode node;
  explicit Node(const Rec& r, RecordNode* next = nullptr) : bytes(r.bytes) {
    node.signature = r.signature;
    node.length = r.Length();
    node.bytes = bytes.data();
    node.next = next;
  }
};

// Every table property the describers can tell, for the records given.
std::string DescribeTable(const std::vector<Rec>& records, const FontFaceLookup* faces) {
  std::string text;
  // Shared by the four describers, so a property told by one record is not told again by the next.
  DWORD done[kTablePropertiesAll + 1] = {};
  for (WORD s : {0xFFFB, 0xFF5C, 163, 225})
    for (const Rec& r : records) {
      if (r.signature != s) continue;
      if (s == 0xFFFB) DescribeTableDisplay(r.bytes.data(), r.Length(), &text, kTablePropertiesAll, done, 0);
      if (s == 0xFF5C) DescribeTableTabs(r.bytes.data(), r.Length(), &text, kTablePropertiesAll, done, 0, faces);
      if (s == 163) DescribeTableStyle(r.bytes.data(), r.Length(), &text, kTablePropertiesAll, done, 0);
      if (s == 225) DescribeRowCycle(r.bytes.data(), r.Length(), &text, kTablePropertiesAll, done, 0);
      break;
    }
  return text;
}

std::vector<Bytes> Described(const std::vector<Rec>& records, std::initializer_list<WORD> signatures) {
  // Matches are kept in record order with repeats, so comparing two results also checks how many
  // records there are and how they follow each other.
  std::vector<Bytes> out;
  for (const Rec& r : records)
    for (WORD s : signatures)
      if (r.signature == s) out.push_back(r.bytes);
  return out;
}

class Describers : public BuilderTest {};

TEST_F(Describers, FormatsAndDoneFlags) {
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildLayer(4, c, "Scheme=fixed top=10px left=2in BrowserLeftOffset=3.7", nullptr);
            }),
            NOERROR);
  const Rec& pos = captured[2];
  std::string text;
  DWORD done[kLayerPropertiesAll + 1] = {};
  DescribeLayerPosition(pos.bytes.data(), pos.Length(), &text, kLayerPropertiesAll, done);
  // Properties come out in the describer's own order and form: 3.7 is cut to 3, the unset right
  // offset is told as 0, 2in gains six decimals, and lower-case top comes back as Top.
  EXPECT_EQ(text, "ZIndex=4 Scheme=fixed BrowserLeftOffset=3 BrowserRightOffset=0 Top='10px' "
                  "Left='2.000000in' ");
  size_t once = text.size();
  // The first call set the flags of what it told, so the same call again adds nothing.
  DescribeLayerPosition(pos.bytes.data(), pos.Length(), &text, kLayerPropertiesAll, done);
  EXPECT_EQ(text.size(), once);

  // Stored offsets that no whole number holds print 0 for NaN and the bound for the others.
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildLayer(4, c, "BrowserLeftOffset=nan BrowserRightOffset=-1e300", nullptr);
            }),
            NOERROR);
  text.clear();
  DescribeLayerPosition(captured[2].bytes.data(), captured[2].Length(), &text, 10, nullptr);
  DescribeLayerPosition(captured[2].bytes.data(), captured[2].Length(), &text, 11, nullptr);
  // -1e300 lies below what a long holds. LONG_MIN is used and not a literal because the width of
  // long differs between platforms.
  EXPECT_EQ(text, "BrowserLeftOffset=0 BrowserRightOffset=" + std::to_string(LONG_MIN) + " ");

  Rec rule{0xFFC9, Bytes(16, 0)};
  ParseHRProperties(nullptr, 0xFFC9, rule.bytes.data(), "FitToWindow=Yes", 1);
  // The width word at offset 8 is read by the FitToWindow setting: with it 50 is a percentage,
  // without it 1440 is twips, an inch, told as 1.0.
  WriteWordLE(rule.bytes.data(), 8, 50);
  Node ruleNode(rule);
  text.clear();
  DescribeHRProperties(&ruleNode.node, &text, 0, nullptr);
  DescribeHRProperties(&ruleNode.node, &text, 10, nullptr);
  EXPECT_EQ(text, "FitToWindow='Yes' Width='50%' ");
  ParseHRProperties(nullptr, 0xFFC9, rule.bytes.data(), "FitToWindow=No", 0);
  WriteWordLE(rule.bytes.data(), 8, 1440);
  // A new Node is needed, as ruleNode keeps the bytes it copied before the change.
  Node plain(rule);
  text.clear();
  DescribeHRProperties(&plain.node, &text, 10, nullptr);
  EXPECT_EQ(text, "Width='1.0' ");

  // A 12-byte head and the four bytes of the text, made whole at once.
  const std::string words = "it's";
  Rec alt{0xFFCA, Bytes(12 + words.size(), 0)};
  WriteWordLE(alt.bytes.data(), 0, 0xFFCA);
  WriteWordLE(alt.bytes.data(), 2, 16);
  WriteWordLE(alt.bytes.data(), 4, 4);
  std::memcpy(alt.bytes.data() + 12, words.data(), words.size());
  text.clear();
  DescribeAltText(alt.bytes.data(), alt.Length(), &text, kGraphicPropertiesAll, nullptr);
  EXPECT_EQ(text, "AltText=\"it's\" ");

  Bytes pre(44, 0);
  WriteWordLE(pre.data(), 0, 0xFFFB);
  WriteWordLE(pre.data(), 2, 44);
  // Byte 18 and the dword at 4 are the only fields set beyond signature and length; the row
  // display expected below rests on them.
  pre[18] = 5;
  WriteDwordLE(pre.data(), 4, 0x80);
  text.clear();
  DescribeTableDisplay(pre.data(), 44, &text, 1, nullptr, 0);
  EXPECT_EQ(text, "RowDisplay=PROGRAMMABLE_TABBED ");
  Bytes begin(14, 0);
  begin[0] = 163;
  begin[1] = 14;
  text.clear();
  DescribeTableStyle(begin.data(), 14, &text, 6, nullptr, 0);
  EXPECT_EQ(text, "TableColorStyle=NONE ");
  text.clear();
  // With 1 as the last argument the value comes bare, with neither name nor trailing space.
  DescribeTableStyle(begin.data(), 14, &text, 6, nullptr, 1);
  EXPECT_EQ(text, "NONE");
  // Records too short for their fields add nothing.
  text.clear();
  // Each is one byte short: 43 of 44, and 15 where the head and text need 16.
  DescribeTableDisplay(pre.data(), 43, &text, kTablePropertiesAll, nullptr, 0);
  DescribeAltText(alt.bytes.data(), 15, &text, kGraphicPropertiesAll, nullptr);
  EXPECT_EQ(text, "");
}

// The quote a described value takes: the first of ', " and | that its text (up to a NUL
// within the length) does not hold, else ~.
TEST(DescribeQuote, FirstQuoteTheTextLacks) {
  // The last three cases test the limits: with length 1 only the ' of the text counts, so " is
  // chosen; the NUL ends the text before its '; a null pointer counts as text without quotes.
  const struct {
    const char* text;
    WORD length;
    char quote;
  } kCases[] = {
      {"plain", 5, '\''},   {"it's", 4, '"'},      {"it's \"x\"", 8, '|'}, {"a'b\"c|", 6, '~'},
      {"'\"|", 1, '"'},      {"a\0'", 3, '\''},     {nullptr, 4, '\''},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ChooseQuoteChar(c.text, c.length), c.quote) << (c.text ? c.text : "(null)");
}

TEST_F(Describers, TablesRebuildFromTheirDescription) {
  // Two columns to match the BuildTable calls below; reset to none at the end.
  SetTableColumns(session.get(), 2, 1440);
  BuilderFaceLookup faces(item);
  // Every entry has another RowDisplay, so each of these modes makes the round trip.
  const char* tables[] = {
      "TableWidth=FIT_TO_WINDOW RowDisplay=TABBED TabSide=LEFT TableColor=Red TableBodyColor=rgb(1,2,3) "
      "CellBorderColor=Blue BorderEffects=DROP_SHADOW TabIndent=0.25 TabsEqual=Yes TabFont='Bold 9pt' "
      "TableColorStyle=Alternating_Rows CellBorderStyle=Groove",
      "TableWidth=FIT_WITH_MARGINS RowDisplay=ANIMATED Transition=ONCE RowCycleMilliseconds=750 "
      "TableColorStyle=Solid",
      "RowDisplay=PROGRAMMABLE_TABBED TabSide=RIGHT CellBorderStyle=Ridge",
      "RowDisplay=PROGRAMMABLE TableColorStyle=Left",
      "RowDisplay=CAPTIONS TableColorStyle=Right_Top",
      "TableWidth=FIXED RowDisplay=BASIC",
  };
  for (const char* props : tables) {
    SCOPED_TRACE(props);
    ASSERT_EQ(Capture([](ProcessingContext* c) { return BuildTable(2, 1, c); }, props), NOERROR);
    // Copied because the second Capture replaces captured.
    std::vector<Rec> built = captured;
    std::string text = DescribeTable(built, &faces);
    ASSERT_EQ(Capture([](ProcessingContext* c) { return BuildTable(2, 1, c); }, text.c_str()), NOERROR);
    // Here bytes are compared, which catches a stored field that the description fails to tell.
    EXPECT_EQ(Described(captured, {0xFFFB, 0xFF5C, 163, 225}), Described(built, {0xFFFB, 0xFF5C, 163, 225}))
        << text;
  }
  SetTableColumns(session.get(), 0, 0);
}

TEST_F(Describers, LayersRulesGraphicsAndAreasRebuild) {
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildLayer(7, c, "Scheme=relative top=10px left=2in BrowserRightOffset=-4", nullptr);
            }),
            NOERROR);
  Bytes position = captured[2].bytes;
  std::string text;
  DescribeLayerPosition(position.data(), 72, &text, kLayerPropertiesAll, nullptr);
  // The z index is passed as an argument and not taken from the text, so 7 must be given again for
  // the bytes to match.
  ASSERT_EQ(Capture([&](ProcessingContext* c) { return BuildLayer(7, c, text.c_str(), nullptr); }), NOERROR);
  EXPECT_EQ(captured[2].bytes, position) << text;

  Bytes rule(16, 0);
  ParseHRProperties(nullptr, 0xFFC9, rule.data(), "FitToWindow=Yes No3DShadow=Yes Color=Red GradientColor=Blue", 1);
  Node ruleNode(Rec{0xFFC9, rule});
  text.clear();
  DescribeHRProperties(&ruleNode.node, &text, kRulePropertiesAll, nullptr);
  Bytes again(16, 0);
  // The parser starts from zeroed bytes, so a set property the description left out would show as
  // a difference.
  ParseHRProperties(nullptr, 0xFFC9, again.data(), text.c_str(), 1);
  EXPECT_EQ(again, rule) << text;

  // AltText holds both ' and ", so its description is quoted with |; Caption holds | but no ', so
  // ' serves. Together they check that the builder reads back the quotes the describer picks.
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildImage(3, 19, "pic", "AltText='it''s \"odd\"' Caption='A|B'", 0, c, 0, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
            }),
            NOERROR);
  std::vector<Bytes> graphic = Described(captured, {0xFFCA, 0xFF76});
  text.clear();
  for (const Rec& r : captured) {
    DescribeAltText(r.bytes.data(), r.Length(), &text, kGraphicPropertiesAll, nullptr);
    DescribeCaption(r.bytes.data(), r.Length(), &text, kGraphicPropertiesAll, nullptr);
  }
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              return BuildImage(3, 19, "pic", text.c_str(), 0, c, 0, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
            }),
            NOERROR);
  EXPECT_EQ(Described(captured, {0xFFCA, 0xFF76}), graphic) << text;

  // The image map builder is given a current node to work from: this end record of 6 bytes, whose
  // buffer must last through both builds.
  Bytes end = tolva_test::CdRecord(222).AddWord(1).AddWord(153).Stored();
  RecordNode at;
  at.signature = 222;
  at.length = 6;
  at.bytes = end.data();
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &at;
              return BuildImageMap("poly", "1,2,3,4,5,6", "u", nullptr, nullptr, 1, 1, "TabIndex=9", 0, c);
            }),
            NOERROR);
  std::vector<Bytes> area = Described(captured, {0xFFF5});
  Node areaNode(captured[3]);
  text.clear();
  // Index 8 here tells both properties, the shape under its full name though poly was given.
  DescribeMapArea(&areaNode.node, &text, 8, nullptr);
  EXPECT_EQ(text, "Shape=polygon TabIndex=9 ");
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &at;
              // The description serves both as shape argument and as property list, so the bytes
              // match only if the builder finds in it the same shape as in plain poly.
              return BuildImageMap(text.c_str(), "1,2,3,4,5,6", "u", nullptr, nullptr, 1, 1, text.c_str(), 0, c);
            }),
            NOERROR);
  EXPECT_EQ(Described(captured, {0xFFF5}), area);
}

}  // namespace
}  // namespace records_test
