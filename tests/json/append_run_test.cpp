// A script's run of AppendText requests is written in one pass: the item must come out record
// for record as the same appends made one call each leave it, and every request of the run is
// answered as it would be alone, up to the first request the run cannot take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/script_fixture.h"

namespace json_test {
namespace {

using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdParagraph;
using tolva_test::CdRecord;
using tolva_test::CdTableBegin;
using tolva_test::CdTableCell;
using tolva_test::CdTableEnd;
using tolva_test::CdText;

class AppendRun : public ScriptTest {
 protected:
  // The records of a fresh note of `body` after `texts` appended to its chunk `definition` one
  // call each (a font where one is given).
  std::vector<engine_test::Rec> OneCallEach(const std::vector<CdRecord>& body,
                                            const char* definition,
                                            const std::vector<std::pair<std::string, const char*>>& texts) {
    TolvaRTItem* other = Connect(AddBody(body));
    std::unique_ptr<TolvaRTChunk> c(other->DefineChunk(definition));
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    for (const auto& [text, font] : texts)
      EXPECT_EQ(c->AppendText(text.c_str(), static_cast<WORD>(text.size()), font), 0) << text;
    return NoteRecords(other);
  }
};

std::string Append(const std::string& text, int id) {
  return R"({"jsonrpc":"2.0","method":"AppendText","params":[")" + text + R"("],"id":)" +
         std::to_string(id) + "}";
}
std::string Null(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":null})";
}

void ExpectSameRecords(const std::vector<engine_test::Rec>& got,
                       const std::vector<engine_test::Rec>& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].signature, want[i].signature) << label << " record " << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << label << " record " << i;
  }
}

TEST_F(AppendRun, RecordsAsOneCallEach) {
  const std::vector<CdRecord> paragraphs = {CdPabDefinition(1, 82), CdPabReference(1),
                                            CdParagraph(), CdText("one"),
                                            CdParagraph(), CdText("two")};
  const std::vector<CdRecord> table = {CdPabDefinition(1, 82), CdPabReference(1),
                                       CdParagraph(), CdText("before"),
                                       CdTableBegin(), CdTableCell(0, 0), CdText("cell"),
                                       CdTableEnd(), CdParagraph(), CdText("after")};
  struct Case {
    const char* label;
    const std::vector<CdRecord>* body;
    const char* definition;
  };
  const Case cases[] = {
      {"first of two paragraphs", &paragraphs, "Paragraph 1"},
      {"last paragraph", &paragraphs, "Paragraph 2"},
      {"whole item", &paragraphs, "Everything"},
      {"paragraph before a table", &table, "Paragraph 1"},
      {"paragraph after a table", &table, "Paragraph 3"},
      {"whole item ending in a table's paragraph", &table, "Everything"},
  };
  // Ids, a notification in the run, and the short form, which names the method alike.
  const std::string script = "[" + Append(" a", 1) + "," +
                             R"({"jsonrpc":"2.0","method":"AppendText","params":[" b"]})" + "," +
                             R"({"AppendText":[" c"],"id":3})" + "," + Append(" d", 4) + "]";
  std::vector<std::string> answers;
  for (const Case& c : cases) {
    Body(*c.body, c.definition);
    answers.push_back(Run(script));
    ExpectSameRecords(NoteRecords(item),
                      OneCallEach(*c.body, c.definition,
                                  {{" a", nullptr}, {" b", nullptr}, {" c", nullptr}, {" d", nullptr}}),
                      c.label);
  }
  const std::vector<std::string> canonical = PyJson(answers, folder_.root());
  for (size_t i = 0; i < canonical.size(); ++i)
    EXPECT_EQ(canonical[i], "[" + Null(1) + "," + Null(3) + "," + Null(4) + "]") << cases[i].label;
}

TEST_F(AppendRun, EndsAtARequestItCannotTake) {
  const std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                                      CdText("one"), CdParagraph(), CdText("two")};
  Body(body, "Paragraph 1");
  // A font and an empty text break the run; an invalid request ends it and the script.
  const std::string script =
      "[" + Append("a", 1) + "," + Append("b", 2) + "," +
      R"({"jsonrpc":"2.0","method":"AppendText","params":["c","Bold"],"id":3})" + "," +
      Append("d", 4) + "," + Append("", 5) + "," + Append("e", 6) + "," + Append("f", 7) + "," +
      R"({"jsonrpc":"2.0","method":"AppendText","params":["g"],"id":[8]})" + "," +
      Append("h", 9) + "]";
  const std::string answers = PyJson({Run(script)}, folder_.root())[0];
  EXPECT_EQ(answers,
            "[" + Null(1) + "," + Null(2) + "," + Null(3) + "," + Null(4) + "," + Null(5) + "," +
                Null(6) + "," + Null(7) +
                R"(,{"error":{"code":-32600,"message":"Invalid JSON request object: the id must)"
                R"( be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"
                R"(,{"error":{"code":-32021,"message":"Earlier error prevents fulfillment of)"
                R"( JSON request: AppendText"},"id":9,"jsonrpc":"2.0"}])");
  ExpectSameRecords(NoteRecords(item),
                    OneCallEach(body, "Paragraph 1",
                                {{"a", nullptr}, {"b", nullptr}, {"c", "Bold"}, {"d", nullptr},
                                 {"e", nullptr}, {"f", nullptr}}),
                    "broken run");
  EXPECT_EQ(AllText(), "abcdefonetwo");
}

}  // namespace
}  // namespace json_test
