// Fields and controls of forms: keyword lists, radio buttons in columns, check boxes, text
// fields, choice controls and embedded controls, all disabled and escaped.
#include <gtest/gtest.h>

#include "element_support.h"
#include "platform/item.h"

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
