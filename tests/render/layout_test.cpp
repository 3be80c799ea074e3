// Layout regions: the positioned divisions of a region and its elements, their content through
// the element renderers, hidden elements and regions without an end record.
#include <gtest/gtest.h>

#include "element_support.h"

namespace element_test {
namespace {

using tolva_test::CdRecord;

TEST_F(ElementTest, LayoutRegionPositionsItsElements) {
  const std::string x = Render(Fixture("layout"), "RespectHiddenFormulas=Yes");
  for (const char* part : {
           // 2,880 twips from the left: one inch off, 96px; 7,200 x 1,440: 480 x 96; grey.
           "<div class=\"RTLayout\" style=\"position:relative;top:0px;left:96px;z-index:1; "
           "background-color:rgb(240,240,240);width:480px;height:96px; \">",
           // A text element below an inch keeps its own left (66px), its colour and border; its
           // line break is markup and its text escaped.
           "<div class=\"RTLayoutTxt\" style=\"position:absolute;top:13px;left:66px;z-index:2; "
           "width:96px;height:20px; ",
           "background-color:rgb(10,20,30); text-align:center; border:1px solid black;\">Name &amp;<br />line &lt;two&gt;</div>",
           // Beyond an inch the region's left is added: 3,000 + 2,880 - 1,440 twips.
           "left:296px;z-index:2; ",
           "vertical-align:middle; \">From the record</div>",
           // Field and graphic elements below an inch stand at 0px; the field's colour is
           // transparent, the graphic's its own.
           "<div class=\"RTLayoutFld\" style=\"position:absolute;top:40px;left:0px;z-index:2; width:96px;height:20px; ",
           "background-color:transparent; text-align:right; \"><select name=\"Colour\"",
           "<div class=\"RTLayoutImg\" style=\"position:absolute;top:40px;left:192px;z-index:2; ",
           "background-color:rgb(10,20,30); \"><img src=\""})
    EXPECT_NE(x.find(part), std::string::npos) << part << "\n" << x;
  // The hidden element leaves no trace; the text after the region renders once.
  EXPECT_EQ(x.find("Secret"), std::string::npos) << x;
  EXPECT_EQ(Count(x, "From the record"), 1u) << x;
  EXPECT_EQ(Count(x, "<div class=\"RTLayout"), 5u) << x;
  EXPECT_NE(x.find("After"), std::string::npos);
  // Hidden paragraphs shown: so is the element.
  EXPECT_NE(Render(Fixture("layout"), "RespectHiddenFormulas=No").find("Secret"), std::string::npos);
}

TEST_F(ElementTest, LayoutRegionForMailClientsAndWithoutEnd) {
  const std::string outlook = Render(Fixture("layout"), "SupportOutlook=Yes");
  EXPECT_NE(outlook.find("<div class=\"RTLayoutFld\" style=\"position:absolute;top:auto;left:0px;z-index:2;width:96px;"),
            std::string::npos) << outlook;
  EXPECT_EQ(outlook.find("RTLayoutFld\" style=\"position:absolute;top:40px"), std::string::npos);

  // Two regions, the second inside the first, and no end record: both divisions closed, the
  // page stays well formed.
  const std::vector<CdRecord> records = {
      tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("x"),
      CdRecord(183).SizeTo(12).SetWord(4, 1440).SetWord(6, 1440),
      CdRecord(183).SizeTo(12).SetWord(2, 1440).SetWord(4, 720).SetWord(6, 720),
      CdRecord(184).SizeTo(42).SetWord(6, 720).SetWord(8, 300).AddText("inner")};
  const fs::path file = Out("open-regions.xhtml");
  const std::string x = RenderFile(Item(records), "XHTML", "Charset=UTF-8", file);
  EXPECT_NE(x.find("inner</div></div></div>"), std::string::npos) << x;
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(file), "");
  }
}

// A text element's text of several runs (each font a run of its own) shows every run; an
// element with a text of its own still shows that alone.
TEST_F(ElementTest, LayoutTextShowsEveryRun) {
  const std::vector<CdRecord> records = {
      tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("x"),
      CdRecord(183).SizeTo(12).SetWord(4, 7200).SetWord(6, 1440),
      CdRecord(184).SizeTo(42).SetWord(6, 2880).SetWord(8, 300),
      tolva_test::CdText("Bold ", tolva_test::FontId(1, 1)), tolva_test::CdText("and plain"),
      tolva_test::CdText(" & more", tolva_test::FontId(1, 2)),
      CdRecord(184).SizeTo(42).SetWord(2, 3000).SetWord(6, 720).SetWord(8, 300).AddText("own"),
      tolva_test::CdText("not shown"), CdRecord(185).SizeTo(4)};
  const fs::path file = Out("runs.xhtml");
  const std::string x = RenderFile(Item(records), "XHTML", "Charset=UTF-8", file);
  EXPECT_NE(x.find(">Bold&nbsp;and plain &amp; more</div>"), std::string::npos) << x;
  EXPECT_NE(x.find(">own</div>"), std::string::npos) << x;
  EXPECT_EQ(x.find("not shown"), std::string::npos) << x;
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(file), "");
  }
}

// What an edit puts into a region beside an element's own content shows on the page as in
// the plain text: a text box's later paragraphs, words after a field, a link after words.
TEST_F(ElementTest, LayoutShowsWhatAnEditPutBesideTheContent) {
  using tolva_test::CdPabReference;
  using tolva_test::CdParagraph;
  using tolva_test::CdText;
  const std::vector<CdRecord> records = {
      tolva_test::CdPabDefinition(1), CdPabReference(1), CdText("Opening"), CdParagraph(),
      CdRecord(183).SizeTo(12).SetWord(4, 7200).SetWord(6, 2880),
      CdRecord(184).SizeTo(42).SetWord(6, 2880).SetWord(8, 300), CdPabReference(1), CdText("Boxed words"),
      CdParagraph(), CdPabReference(1), CdText("Second paragraph words"),
      tolva_test::CdHotspotBegin(11, 0x1000, "http://example.com/", 0xFFAD), CdText("Linked words"),
      tolva_test::CdHotspotEnd(174), CdParagraph(),
      CdRecord(186).SizeTo(42).SetWord(4, 900).SetWord(6, 2880).SetWord(8, 300), CdPabReference(1),
      CdRecord(221).SizeTo(8).SetWord(4, 0xFF8A), CdRecord(0xFF8A).SizeTo(36).SetWord(6, 1280).SetWord(30, 4).AddText("Name"),
      CdRecord(222).SizeTo(8).SetWord(4, 0xFF8A), CdText("Beside the field"), CdParagraph(),
      CdRecord(185).SizeTo(4), CdParagraph(), CdPabReference(1), CdText("Closing")};
  TolvaRTItem* item = Item(records);
  for (const char* format : {"XHTML", "HTML", "Plain Text"}) {
    const fs::path file = Out(std::string("beside.") + format);
    const std::string page = RenderFile(item, format, "Charset=UTF-8", file);
    for (const char* shown : {"Opening", "Boxed words", "Second paragraph words", "Linked words", "Beside the field", "Closing"})
      EXPECT_EQ(Count(page, shown), 1u) << format << ": " << shown << "\n" << page;
    if (std::string(format) == "XHTML" && HaveXmllint()) {
      EXPECT_EQ(XhtmlProblems(file), "");
    }
  }
}

// The plain text leaves out what the page leaves out, no more: a hidden paragraph ends at its
// paragraph record (the paragraph after it without a reference of its own shows), and a
// region's elements' paragraphs are the region's (the text after its end shows, whatever its
// last element's paragraph is).
TEST_F(ElementTest, PlainTextHidesWhatThePageHides) {
  using tolva_test::CdPabReference;
  using tolva_test::CdParagraph;
  using tolva_test::CdText;
  const std::vector<CdRecord> records = {
      tolva_test::CdPabDefinition(1), tolva_test::CdPabDefinition(2).SetWord(62, 0x0010), CdPabReference(1),
      CdText("Shown first"), CdParagraph(), CdPabReference(2), CdText("Hidden words"), CdParagraph(),
      CdText("Shown after"), CdParagraph(), CdPabReference(1),
      CdRecord(183).SizeTo(12).SetWord(4, 7200).SetWord(6, 1440), CdRecord(184).SizeTo(42).SetWord(6, 2880),
      CdPabReference(1), CdText("Boxed words"), CdParagraph(), CdRecord(184).SizeTo(42).SetWord(6, 2880),
      CdPabReference(2), CdText("Hidden box"), CdRecord(185).SizeTo(4), CdText("Beside the region")};
  TolvaRTItem* item = Item(records);
  for (const char* format : {"XHTML", "Plain Text"}) {
    const std::string page = RenderFile(item, format, "Charset=UTF-8", Out(std::string("hidden.") + format));
    for (const char* shown : {"Shown first", "Shown after", "Boxed words", "Beside the region"})
      EXPECT_NE(page.find(shown), std::string::npos) << format << ": " << shown << "\n" << page;
    for (const char* hidden : {"Hidden words", "Hidden box"})
      EXPECT_EQ(page.find(hidden), std::string::npos) << format << ": " << hidden << "\n" << page;
  }
}

// A list a layer or a layout region's element opens inside it ends with it: the list items
// after it open a list of their own, none stands outside one.
TEST_F(ElementTest, ListsEndWithTheBoxTheyOpenIn) {
  using tolva_test::CdPabDefinition;
  using tolva_test::CdPabReference;
  using tolva_test::CdParagraph;
  using tolva_test::CdText;
  const CdRecord bullets = CdPabDefinition(2).SetWord(62, 0x0400);
  const std::vector<CdRecord> layer = {
      CdRecord(221).SizeTo(8).SetWord(4, 108), CdRecord(108).SizeTo(8), CdRecord(107).SizeTo(32),
      CdRecord(106).SizeTo(26), CdParagraph(), CdPabReference(2), CdText("Item in the box"),
      CdRecord(222).SizeTo(8).SetWord(4, 108)};
  const std::vector<CdRecord> layout = {
      CdRecord(183).SizeTo(12).SetWord(4, 7200).SetWord(6, 1440), CdRecord(184).SizeTo(42).SetWord(6, 2880),
      CdPabReference(1), CdText("Boxed words"), CdParagraph(), CdPabReference(1), CdText("More words"),
      CdParagraph(), CdPabReference(2), CdText("Item in the box"), CdRecord(185).SizeTo(4)};
  for (const auto& [name, box] : {std::pair{"layer", layer}, std::pair{"layout", layout}}) {
    std::vector<CdRecord> records = {CdPabDefinition(1), bullets, CdPabReference(2), CdText("Item before"),
                                     CdParagraph()};
    records.insert(records.end(), box.begin(), box.end());
    for (const CdRecord& r : {CdParagraph(), CdPabReference(2), CdText("Item after"), CdParagraph(),
                              CdPabReference(1), CdText("The end")})
      records.push_back(r);
    EXPECT_EQ(ValidityProblems(Item(records), "", std::string("list-in-") + name), "") << name;
  }
}

}  // namespace
}  // namespace element_test
