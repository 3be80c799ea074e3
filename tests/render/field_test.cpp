// Fields and controls of forms: keyword lists, radio buttons in columns, check boxes, text
// fields, choice controls and embedded controls, all disabled and escaped.
#include <gtest/gtest.h>

#include "element_support.h"
#include "platform/item.h"
#include "records/loader.h"
#include "render/context.h"
#include "render/elements.h"
#include "support/view_support.h"

namespace element_test {
namespace {

TEST_F(ElementTest, FieldsAndControls) {
  const std::string x = Render(Fixture("fields"), "");
  for (const char* part :
       {"<select name=\"Colour\" style=\"display:inline-block;\" disabled=\"disabled\"><option>Red</option>"
        "<option value=\"G\">Green</option><option value=\"B&amp;\">&lt;Blue&gt; &amp; &quot;sky&quot;</option></select>",
        "<fieldset style=\"display:inline-block;\"><legend></legend><table border=\"0\"><tr><td><label><input disabled=\"disabled\" "
        "type=\"radio\" name=\"Size\" value=\"S\" />Small</label></td><td>",
        "</td></tr><tr><td><label><input disabled=\"disabled\" type=\"radio\" name=\"Size\" value=\"H\" />Huge</label>"
        "</td></tr></table></fieldset>",
        "type=\"checkbox\" name=\"Tags\" value=\"a\" />a</label><br />",
        "value=\"2\" checked=\"checked\" />Two</label>",
        "<select style=\"display:inline-block;width:96px;\" size=\"1\" disabled=\"disabled\" multiple=\"multiple\">"
        "<option selected=\"selected\" value=\"Alpha\">Alpha</option>",
        "<input type=\"text\" disabled=\"disabled\" value=\"#ff8000\""})
    EXPECT_NE(x.find(part), std::string::npos) << part << "\n" << x;
  // A text field without a form document shows no value; the text after the fields renders.
  EXPECT_NE(x.find(" end"), std::string::npos);
  const std::string open = Render(Fixture("fields"), "OpenFormElement=Yes");
  EXPECT_NE(open.find("<input name=\"%Surrogate_Colour\" type=\"hidden\" value=\"1\" />"), std::string::npos) << open;
  EXPECT_NE(open.find("<input name=\"Subject\" value=\"\" disabled=\"disabled\" class=\"vuzode-field notes-style\" />"),
            std::string::npos) << open;
  const std::string html5 = Render(Fixture("fields"), "HTML5=Yes");
  EXPECT_NE(html5.find("<input type=\"color\""), std::string::npos) << html5;
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

// A form rendered for a document: the document's items select keywords and give text values.
TEST_F(ElementTest, FormRenderedForADocument) {
  TolvaRTItem* form = Fixture("fields");
  tolva_test::Note doc = tolva_test::NewNote(db);
  ASSERT_EQ(NSFItemSetText(doc, "Colour", "g", 1), NOERROR);
  ASSERT_EQ(NSFItemSetText(doc, "Subject", "Hi & <you>", 10), NOERROR);
  form->renderNote = doc;
  const std::string x = Render(form, "OpenFormElement=Yes");
  form->renderNote = 0;
  EXPECT_NE(x.find("<option value=\"G\" selected=\"selected\">Green</option>"), std::string::npos) << x;
  EXPECT_NE(x.find("<input name=\"Subject\" value=\"Hi &amp; &lt;you&gt;\""), std::string::npos) << x;
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

// An embedded view whose view the database lacks: its sized division holds the exporter's
// table of no documents, and the page goes on.
TEST_F(ElementTest, EmbeddedViewDivision) {
  const std::string x = Render(Fixture("embedded-view"), "");
  EXPECT_NE(x.find("<div style=\"width:99%;height:2.00in;overflow-y:scroll;\"><table"), std::string::npos) << x;
  EXPECT_NE(x.find("<tr><td></td></tr></table></div>"), std::string::npos) << x;
  EXPECT_NE(x.find("After"), std::string::npos);
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

// A computed field whose item the document lacks shows its formula's value, with the render
// states FormulaTrue= sets.
TEST_F(ElementTest, FormulaTrueReachesAComputedFieldsFormula) {
  const tolva_test::Bytes formula =
      tolva_test::CompileFormula("@If(@IsDocBeingEdited; \"editing\"; \"reading\")");
  tolva_test::CdRecord field(0xFF8A);
  field.SizeTo(36).SetWord(4, 0x0100).SetWord(6, 1280).SetWord(22, WORD(formula.size()));
  field.SetWord(30, 5).AddBytes(formula).AddText("State");
  TolvaRTItem* form = Item({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                            tolva_test::CdText("State: "), field, tolva_test::CdText(" end")});
  tolva_test::Note doc = tolva_test::NewNote(db);
  form->renderNote = doc;
  const std::string edited = Render(form, "FormulaTrue=edit");
  const std::string plain = Render(form, "");
  form->renderNote = 0;
  EXPECT_NE(edited.find("</span>editing<span"), std::string::npos) << edited;
  EXPECT_NE(plain.find("</span>reading<span"), std::string::npos) << plain;
  EXPECT_FALSE(NSFItemIsPresent(doc, "State", 5));  // a rendering stores nothing
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

using tolva_test::CdRecord;

// An embedded control of `type` (flags of its control record) in a line of text: its text
// records, and a size record of 1 inch by 420 twips when `sized`.
std::vector<CdRecord> EmbeddedControl(WORD type, DWORD flags, const std::vector<std::string>& texts, bool sized,
                                      bool choice = false) {
  std::vector<CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("C: "),
                             tolva_test::CdHotspotBegin(28, 0, "", 0xFFAD)};
  if (choice) r.push_back(CdRecord(0xFF8F).SizeTo(12).SetWord(8, 1).AddText("1").AddWord(0).AddWord(1).AddText("A"));
  for (const std::string& t : texts) r.push_back(tolva_test::CdText(t));
  if (sized) r.push_back(CdRecord(0xFFEA).SizeTo(48).SetWord(10, 1440).SetWord(12, 420));
  r.push_back(CdRecord(0xFFF7).SizeTo(24).SetDword(4, flags).SetWord(16, type));
  r.push_back(tolva_test::CdHotspotEnd(174));
  r.push_back(tolva_test::CdText(" end"));
  return r;
}

// A time-zone control shows its offset from GMT (its "Z=" value counts hours west, so the sign
// turns round; a value of four digits is minutes and hours); a colour control takes its size
// record's height; a text area holds the text of every text record of its control.
TEST_F(ElementTest, EmbeddedTimeZoneColourAndTextAreaControls) {
  struct Case {
    WORD type;
    DWORD flags;
    std::vector<std::string> texts;
    bool sized;
    std::string part;
  } cases[] = {
      {6, 0, {"Z=-5$DO=1$DL=3 -1 1 10 -1 1$ZX=8$ZN=Eastern"}, false,
       "<input type=\"text\" disabled=\"disabled\" value=\"GMT+05:00\" style=\"width:96px;\" />"},
      {6, 0, {"Z=5$DO=0"}, true,
       "<input type=\"text\" disabled=\"disabled\" value=\"GMT-05:00\" style=\"width:96px;height:24px;\" />"},
      {6, 0, {"Z=-0530$DO=0"}, false, "value=\"GMT+30:05\""},
      {6, 0, {"Z=-10$DO=0"}, false, "value=\"GMT+10:00\""},
      {6, 0, {"Z=+3$DO=0"}, false, "value=\"GMT-03:00\""},
      {6, 0, {"Eastern & more"}, false, "value=\"Eastern &amp; more\""},
      {7, 0, {"..ff8000"}, true,
       "<input type=\"text\" disabled=\"disabled\" value=\"#ff8000\" style=\"width:96px;height:24px;padding:0;\" />"},
      {7, 0, {"..ff8000"}, false, "value=\"#ff8000\" style=\"width:96px;padding:0;\" />"},
      {0, 1, {"First <one>", std::string("Second\0line", 11)}, false,
       "</span><textarea readonly=\"readonly\" rows=\"1\" cols=\"60\">First &lt;one&gt;Second\nline</textarea><span"},
      {0, 0, {"One", " two"}, false, "<input type=\"text\" disabled=\"disabled\" value=\"One two\" />"},
  };
  for (const Case& k : cases) {
    const std::string x = Render(Item(EmbeddedControl(k.type, k.flags, k.texts, k.sized)), "");
    EXPECT_NE(x.find(k.part), std::string::npos) << k.type << ": " << k.part << "\n" << x;
    EXPECT_EQ(Count(x, " value=\""), k.type == 0 && k.flags ? 0u : 1u) << x;
  }
  // The pages are valid in both document types.
  EXPECT_EQ(ValidityProblems(Item(EmbeddedControl(0, 1, {"a", "b"}, true)), "Charset=UTF-8", "area"), "");
  EXPECT_EQ(ValidityProblems(Item(EmbeddedControl(6, 0, {"Z=-5$DO=0"}, true)), "Charset=UTF-8", "zone"), "");
}

// A control type the renderer cannot show answers 257 and writes nothing; the page goes on.
TEST_F(ElementTest, EmbeddedControlsThatCannotBeShown) {
  struct Case {
    WORD type;
    bool choice;
  } cases[] = {{4, false}, {1, false}, {2, false}, {3, true}, {12, false}};
  for (const Case& k : cases) {
    TolvaRTItem* item = Item(EmbeddedControl(k.type, 0, {"text"}, false, k.choice));
    const std::string x = Render(item, "");
    EXPECT_EQ(x.find("<input"), std::string::npos) << k.type << "\n" << x;
    EXPECT_NE(x.find("C:"), std::string::npos);
    EXPECT_NE(x.find(" end"), std::string::npos) << x;
    RecordList* list = LoadRichTextRecords(item, nullptr, item->hNote, "Body", 0);
    ASSERT_NE(list, nullptr);
    RecordNode* begin = list->first;
    while (begin && begin->signature != 0xFFAD) begin = begin->next;
    RenderContext* c = NewRenderContext(session.get());
    ASSERT_NE(c, nullptr);
    std::vector<char> buffer(4096, '\0');
    c->out = buffer.data();
    c->capacity = static_cast<DWORD>(buffer.size());
    c->emptyEnd = " /";
    EXPECT_EQ(RenderEmbeddedControl(c, begin), 257) << k.type;
    EXPECT_EQ(c->outUsed, 0u) << k.type;
    c->out = nullptr;
    FreeRenderContext(session.get(), c);
    FreeRecordList(session.get(), list);
  }
}

}  // namespace
}  // namespace element_test
