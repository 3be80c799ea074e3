// GetHTMLValue and SetHTMLValue: the HTML attributes kept in ID and name records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "session/memory.h"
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

namespace render_test {
namespace {

using tolva_test::CdRecord;

CdRecord Bracket(WORD signature, WORD type) {
  return CdRecord(signature).AddWord(1).AddWord(type);
}

// A table's ID and class set one after the other at table scope land in one attributes record
// inside the table's pre-table bracket, whatever pre-table records the table had.
TEST_F(HtmlValues, TableScopeKeepsOneAttributesRecordInThePreTableBracket) {
  using namespace tolva_test;
  const CdRecord pre = CdRecord(0xFFFB).SizeTo(44).SetByte(8, 1).SetByte(9, 1);
  const std::vector<CdRecord> table = {CdTableBegin(), CdTableCell(0, 0), CdPabReference(1),
                                       CdText("cell"), CdTableEnd()};
  struct Case {
    const char* name;
    std::vector<CdRecord> before;  // the records before the table begin
  } cases[] = {
      {"bracketed", {Bracket(221, 0xFFFB), pre, CdRecord(0xFF5C).SizeTo(62), Bracket(222, 0xFFFB)}},
      {"bare pre-table", {pre}},
      {"no pre-table", {}},
      {"with attributes",
       {Bracket(221, 0xFFFB), pre, IdName("old", "", "", "", "", ""), Bracket(222, 0xFFFB)}},
  };
  for (const Case& k : cases) {
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1), CdText("before"),
                                     CdParagraph()};
    records.insert(records.end(), k.before.begin(), k.before.end());
    records.insert(records.end(), table.begin(), table.end());
    TolvaRTItem* item = Connect(AddBody(records));
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Table 1"));
      EXPECT_TRUE(chunk->SetHTMLValue("ID", "t1", "Table")) << k.name;
      EXPECT_TRUE(chunk->SetHTMLValue("CLASS", "wide", "Table")) << k.name;
    }
    // BEGIN, pre-table, [data extension], attributes, END, then the table.
    std::vector<WORD> s = engine_test::Signatures(NoteRecords(item));
    const auto begin = std::find(s.begin(), s.end(), WORD(sig::kTableBegin));
    ASSERT_NE(begin, s.end()) << k.name;
    std::vector<WORD> head(s.begin(), begin);
    while (!head.empty() && head.front() != 221) head.erase(head.begin());
    std::vector<WORD> expected = {221, 0xFFFB};
    if (std::string(k.name) == "bracketed") expected.push_back(0xFF5C);
    expected.insert(expected.end(), {0xFF7A, 222});
    EXPECT_EQ(head, expected) << k.name;
    EXPECT_EQ(std::count(s.begin(), s.end(), WORD(0xFF7A)), 1) << k.name;
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Table 1"));
    EXPECT_STREQ(chunk->GetHTMLValue("ID", "Table"), "t1") << k.name;
    EXPECT_STREQ(chunk->GetHTMLValue("CLASS", "Table"), "wide") << k.name;
    ExpectSound(item);
    std::unique_ptr<TolvaRTChunk> all(item->DefineChunk("Everything"));
    char* page = all->GenerateHTML(nullptr, "XHTML", "", 0);
    ASSERT_NE(page, nullptr) << k.name;
    EXPECT_NE(std::string(page).find("<table id=\"t1\""), std::string::npos) << k.name << page;
    EXPECT_NE(std::string(page).find("class=\"wide\""), std::string::npos) << k.name << page;
    TOLVA_FREE(session.get(), page);
  }
}

}  // namespace
}  // namespace render_test
