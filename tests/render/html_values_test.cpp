// GetHTMLValue and SetHTMLValue: the HTML attributes kept in ID and name records.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_fixture.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

using tolva_test::CdRecord;

// An ID and name record with the six texts in their stored order (ID, class, style, title,
// other, name).
CdRecord IdName(const std::string& id, const std::string& cls, const std::string& style,
                const std::string& title, const std::string& other, const std::string& name) {
  CdRecord r(0xFF7A);
  r.AddWord(static_cast<WORD>(id.size())).AddWord(static_cast<WORD>(cls.size()));
  r.AddWord(static_cast<WORD>(style.size())).AddWord(static_cast<WORD>(title.size()));
  r.AddWord(static_cast<WORD>(other.size())).AddWord(static_cast<WORD>(name.size()));
  r.AddZeros(10).AddText(id + cls + style + title + other + name);
  return r;
}

class HtmlValues : public engine_test::EngineTest {};

TEST_F(HtmlValues, ReadChangeAndKeepTheOtherTexts) {
  using namespace tolva_test;
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1), CdPabReference(1),
                                       IdName("t1", "cls", "color:red", "", "data=1", "nm"),
                                       CdText("text")}));
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  EXPECT_STREQ(chunk->GetHTMLValue("id", ""), "t1");
  EXPECT_STREQ(chunk->GetHTMLValue("STYLE", "Table"), "color:red");
  EXPECT_STREQ(chunk->GetHTMLValue("TITLE", ""), "");
  EXPECT_STREQ(chunk->GetHTMLValue("Name", ""), "nm");
  EXPECT_EQ(chunk->Status, 0);
  chunk->GetHTMLValue("COLOUR", "");
  EXPECT_EQ(chunk->Status, 1028);

  // Same length: rewritten in place; longer: the record grows, the other texts stay.
  EXPECT_TRUE(chunk->SetHTMLValue("CLASS", "abc", ""));
  EXPECT_STREQ(chunk->GetHTMLValue("CLASS", ""), "abc");
  EXPECT_TRUE(chunk->SetHTMLValue("TITLE", "A longer title", ""));
  EXPECT_STREQ(chunk->GetHTMLValue("TITLE", ""), "A longer title");
  EXPECT_STREQ(chunk->GetHTMLValue("OTHER", ""), "data=1");
  EXPECT_STREQ(chunk->GetHTMLValue("NAME", ""), "nm");
  EXPECT_STREQ(chunk->GetHTMLValue("STYLE", ""), "color:red");
  ExpectSound(item);
  // A cell scope leaves an element record alone.
  EXPECT_TRUE(chunk->SetHTMLValue("ID", "other", "Cell"));
  EXPECT_STREQ(chunk->GetHTMLValue("ID", ""), "t1");
}

}  // namespace
}  // namespace render_test
