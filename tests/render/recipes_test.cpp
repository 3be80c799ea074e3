// Renderings found wrong by running the host as a user would and by rendering real rich text
// written by Notes: each builds the item of its recipe and checks the page a user expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_support.h"
#include "platform/nls.h"

namespace element_test {
namespace {

using namespace tolva_test;

// A paragraph definition hidden while reading (flag 0x0010), and a plain one.
CdRecord Hidden(WORD id) { return CdPabDefinition(id).SetWord(62, 0x0010); }

class RenderRecipes : public ElementTest {};

// With hidden paragraphs respected (the default), a table is left out only when it has
// paragraph references and every one is hidden; the walk stops at the table's end.
TEST_F(RenderRecipes, HiddenTablesAreThoseWhoseParagraphsAreAllHidden) {
  auto cell = [](const std::vector<CdRecord>& content) {
    std::vector<CdRecord> r = {CdTableBegin(), CdTableCell(0, 0)};
    r.insert(r.end(), content.begin(), content.end());
    return r;
  };
  struct Case {
    const char* name;
    std::vector<CdRecord> records;
    bool table;     // the table element is written
    bool cellText;  // the cell's text is
  } cases[] = {
      {"no references", cell({CdText("in cell")}), true, true},
      {"a visible reference", cell({CdPabReference(1), CdText("in cell")}), true, true},
      {"all hidden", cell({CdPabReference(2), CdText("in cell")}), false, false},
      // Its end is not known: shown, its hidden paragraph not, and the rest of the item is.
      {"no end record", cell({CdPabReference(2), CdText("in cell")}), true, false},
  };
  for (Case& k : cases) {
    if (std::string(k.name) != "no end record") k.records.push_back(CdTableEnd());
    std::vector<CdRecord> records = {CdParagraph(), CdPabDefinition(1), Hidden(2),
                                     CdPabReference(1), CdText("before")};
    records.insert(records.end(), k.records.begin(), k.records.end());
    for (const CdRecord& r : {CdParagraph(), CdPabReference(1), CdText("after")}) records.push_back(r);
    const std::string page = Render(Item(records), "Charset=UTF-8");
    EXPECT_EQ(page.find("<table") != std::string::npos, k.table) << k.name << "\n" << page;
    EXPECT_EQ(page.find("in cell") != std::string::npos, k.cellText) << k.name << "\n" << page;
    EXPECT_NE(page.find("before"), std::string::npos) << k.name;
    EXPECT_NE(page.find("after"), std::string::npos) << k.name << "\n" << page;
  }
}

// Plain text leaves out what a page leaves out: paragraphs hidden from readers (by default) or
// from the preview (with PreviewMode=), all shown with RespectHiddenFormulas=No; the text around
// them keeps its order and no blank line stands where they were.
TEST_F(RenderRecipes, PlainTextLeavesOutTheParagraphsAPageHides) {
  TolvaRTItem* item =
      Item({CdParagraph(), CdPabDefinition(1), Hidden(2), CdPabDefinition(3).SetWord(62, 0x0040), CdPabReference(1),
            CdText("seen"), CdParagraph(), CdPabReference(2), CdText("secret"), CdParagraph(), CdPabReference(3),
            CdText("preview"), CdParagraph(), CdPabReference(1), CdText("after")});
  const struct {
    const char* options;
    const char* text;
  } cases[] = {
      {"", "seen\r\npreview\r\nafter"},
      {"PreviewMode=Yes", "seen\r\nsecret\r\nafter"},
      {"RespectHiddenFormulas=No", "seen\r\nsecret\r\npreview\r\nafter"},
  };
  for (const auto& k : cases) {
    std::string text = Render(item, k.options, "Plain Text");
    text.erase(0, text.find_first_not_of("\r\n"));
    EXPECT_EQ(text, k.text) << k.options;
  }
}

// A rendering leaves nothing behind in the item: a page with hidden text shown first, then
// the default page, which hides it again.
TEST_F(RenderRecipes, ARenderingLeavesNoStateInTheItem) {
  TolvaRTItem* item = Item({CdParagraph(), CdPabDefinition(1), Hidden(2), CdPabReference(1),
                            CdText("seen"), CdParagraph(), CdPabReference(2), CdText("secret")});
  const auto before = NoteValues(item);
  EXPECT_NE(Render(item, "Charset=UTF-8 RespectHiddenFormulas=No").find("secret"), std::string::npos);
  EXPECT_EQ(Render(item, "Charset=UTF-8").find("secret"), std::string::npos);
  EXPECT_NE(Render(item, "Charset=UTF-8").find("seen"), std::string::npos);
  // Editing after the renderings writes the item's own ids.
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  EXPECT_EQ(chunk->AppendText("!", 1, nullptr), 0);
  EXPECT_EQ(Render(item, "Charset=UTF-8").find("secret"), std::string::npos);
  EXPECT_NE(NoteValues(item), before);
}

// An unknown Charset= falls back to the default set, and the page declares the set it holds.
TEST_F(RenderRecipes, AnUnknownCharsetDeclaresTheSetUsed) {
  TolvaRTItem* item = Item({CdParagraph(), CdPabDefinition(1), CdPabReference(1),
                            CdText(LmbcsFromUtf8("caf\xc3\xa9"))});
  const std::string page = RenderFile(item, "XHTML", "Charset=NoSuchSet", Out("charset.xhtml"));
  EXPECT_EQ(page.find("NoSuchSet"), std::string::npos) << page;
  EXPECT_NE(page.find("encoding=\"ISO-8859-1\""), std::string::npos) << page;
  EXPECT_NE(page.find("charset=ISO-8859-1"), std::string::npos) << page;
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(Out("charset.xhtml")), "");
  }
}

// DEL and the C1 controls are no SGML characters of HTML 4.01: they are dropped.
TEST_F(RenderRecipes, DelAndC1ControlsAreDropped) {
  const std::string text = LmbcsFromUtf8("a\x7f" "b\xc2\x85" "c\xc2\x90" "d\xc2\x9f" "e");
  TolvaRTItem* item = Item({CdParagraph(), CdPabDefinition(1), CdPabReference(1), CdText(text)});
  for (const char* options : {"Charset=UTF-8", "Charset=ISO-8859-1", "Charset=windows-1252"}) {
    for (const char* format : {"HTML", "XHTML"}) {
      const fs::path file = Out(std::string("controls.") + (format[0] == 'X' ? "xhtml" : "html"));
      const std::string page = RenderFile(item, format, options, file);
      EXPECT_NE(page.find(">abcde<"), std::string::npos) << options << " " << format << "\n" << page;
      if (format[0] == 'H' && HaveOnsgmls()) {
        EXPECT_EQ(Html4Problems(file, WriteHtml4Catalog(folder_.root())), "") << options;
      }
      if (format[0] == 'X' && HaveXmllint()) {
        EXPECT_EQ(XhtmlProblems(file), "") << options;
      }
    }
  }
}

// Parts of elements the stand-in cannot compute or find leave only themselves out: a popup
// keeps its text, an image resource the database lacks its URL form, a cell its background.
// Each is logged; the page is whole, valid and UTF-8, and the rendering answers 0.
TEST_F(RenderRecipes, AnElementThatCannotBeComputedLeavesOnlyItselfOut) {
  TolvaRTItem* item = Fixture("uncomputable");
  const std::string hello = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  const std::string popup = "\xd0\xbf\xd0\xbe\xd0\xb4\xd1\x81\xd0\xba\xd0\xb0\xd0\xb7\xd0\xba\xd0\xb0";
  const std::string cell = "\xd1\x8f\xd1\x87\xd0\xb5\xd0\xb9\xd0\xba\xd0\xb0";
  for (const char* options : {"Charset=UTF-8", "Charset=UTF-8 ImageHandling=DISK ImageResourceToDisk=Yes"}) {
    for (const char* format : {"XHTML", "HTML"}) {
      nrt_test::ClearLog();
      WORD status = 1;
      const fs::path file = Out(std::string("uncomputable.") + (format[0] == 'X' ? "xhtml" : "html"));
      const std::string page = RenderFile(item, format, options, file, &status);
      EXPECT_EQ(status, 0) << options << " " << format;
      EXPECT_TRUE(IsValidUtf8(page)) << options;
      for (const std::string& text : {hello, popup, cell, std::string("</html>")})
        EXPECT_NE(page.find(text), std::string::npos) << options << " " << format << ": " << text << "\n" << page;
      EXPECT_EQ(page.find("<abbr"), std::string::npos) << page;
      EXPECT_EQ(page.find("background-image"), std::string::npos) << page;
      EXPECT_NE(page.find("no-such-image.gif?OpenImageResource\""), std::string::npos) << page;
      if (format[0] == 'X' && HaveXmllint()) {
        EXPECT_EQ(XhtmlProblems(file), "") << options;
      }
      if (format[0] == 'H' && HaveOnsgmls()) {
        EXPECT_EQ(Html4Problems(file, WriteHtml4Catalog(folder_.root())), "") << options;
      }
      std::string log;
      for (const std::string& line : nrt_test::LogLines()) log += line + "\n";
      EXPECT_NE(log.find("popup text left out"), std::string::npos) << log;
      EXPECT_NE(log.find("cell background image left out"), std::string::npos) << log;
      if (std::string(options).find("ToDisk") != std::string::npos) {
        EXPECT_NE(log.find("image resource 'no-such-image.gif' not saved"), std::string::npos) << log;
      }
    }
  }
}

// A rendering that stops early (its returned text outgrew the buffer) hands back what it wrote
// translated into the page's set: no LMBCS reaches a page declared UTF-8.
TEST_F(RenderRecipes, AFailedRenderingsTextIsTranslated) {
  const std::string line = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80!";
  std::vector<CdRecord> records = {CdParagraph(), CdPabDefinition(1), CdPabReference(1)};
  for (int i = 0; i < 1200; ++i) {
    records.push_back(CdParagraph());
    records.push_back(CdPabReference(1));
    records.push_back(CdText(LmbcsFromUtf8(line)));
  }
  std::unique_ptr<TolvaRTChunk> chunk(Item(records)->DefineChunk("Everything"));
  const std::string options = "Charset=UTF-8";
  char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()));
  EXPECT_EQ(chunk->Status, 263);
  ASSERT_NE(text, nullptr);
  const std::string page(text);
  EXPECT_GT(page.size(), 60000u);
  EXPECT_TRUE(IsValidUtf8(page));
  EXPECT_NE(page.find(line), std::string::npos);
  EXPECT_EQ(page.find('\x05'), std::string::npos);  // no LMBCS group byte
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

// Keyword choices split into shown text and value at a "|" that is a character of its own,
// not the second byte of a double-byte character.
TEST_F(RenderRecipes, KeywordChoicesSplitAtCharacterBoundaries) {
  const std::string four = "\xe5\x9b\x9b";  // U+56DB, Big5 0xA5 0x7C
  const std::string page = Render(Fixture("keywords-big5"), "Charset=UTF-8");
  for (const std::string& expected :
       {"<option value=\"v4\">" + four + "</option>", "<option>" + four + "</option>",
        "<option value=\"" + four + "\">x</option>", std::string("value=\"c4\""),
        ">" + four + "</label>"})
    EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
}

}  // namespace
}  // namespace element_test
