// Formula results as text (and as JSON values), and the conversions between JSON objects and
// property strings.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "json/formula.h"
#include "json/script_fixture.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "session/session.h"

namespace json_test {
namespace {

class Formula : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Text("Hello");
  }
  // The result text (UTF-8) and type of a formula on the item's note; "null" when none.
  std::string Eval(const std::string& formula, WORD* type = nullptr, WORD size = 512,
                   STATUS* status = nullptr) {
    const std::string lmbcs = LmbcsFromUtf8(formula);
    char buffer[512];
    WORD t = 0;
    EvaluateFormulaForJSON(session.get(), item->hNote, lmbcs.c_str(),
                           static_cast<WORD>(lmbcs.size()), &t, buffer, size, 0, 0, status);
    if (type) *type = t;
    return Utf8FromLmbcs(buffer);
  }
};

TEST_F(Formula, ResultsAsText) {
  struct Case {
    const char* formula;
    WORD type;
    const char* text;
  };
  const Case cases[] = {
      {"\"text é\"", 1280, "text é"},
      {"1+1", 768, "2"},
      {"1/4", 768, "0.25"},
      {"\"a\":\"b\"", 1281, "a;b"},
      {"1:2:3", 769, "1"},
      {"@Date(2024;5;17) : @Date(2024;5;18)", 1025, "date;date"},
  };
  for (const Case& c : cases) {
    WORD type = 0;
    STATUS st = 99;
    const std::string text = Eval(c.formula, &type, 512, &st);
    EXPECT_EQ(st, 0) << c.formula;
    EXPECT_EQ(type, c.type) << c.formula;
    if (std::strcmp(c.text, "date;date") == 0) {
      const size_t semicolon = text.find(';');
      ASSERT_NE(semicolon, std::string::npos) << text;
      EXPECT_NE(text.find("2024"), std::string::npos) << text;
      EXPECT_NE(text.find("2024", semicolon), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.text) << c.formula;
    }
  }
  // A result that does not fit the buffer gives nothing, with 1033; a formula that does not
  // compile, or whose evaluation fails, its status.
  STATUS st = 0;
  EXPECT_EQ(Eval("\"0123456789\"", nullptr, 10, &st), "");
  EXPECT_EQ(st, 1033);
  EXPECT_EQ(Eval("\"012345678\"", nullptr, 10, &st), "012345678");
  EXPECT_EQ(st, 0);
  Eval("1 +", nullptr, 512, &st);
  EXPECT_NE(st, 0);
  Eval("@Error", nullptr, 512, &st);
  EXPECT_NE(st, 0);
  // Without a note nothing is evaluated.
  char buffer[16] = "x";
  EXPECT_EQ(EvaluateFormulaForJSON(session.get(), 0, "1", 1, nullptr, buffer, 16, 0, 1, &st),
            nullptr);
  EXPECT_EQ(st, 1028);
}

TEST_F(Formula, ResultsAsJsonValues) {
  char buffer[64];
  cJSON* number = EvaluateFormulaForJSON(session.get(), item->hNote, "1/3", 3, nullptr, buffer,
                                         sizeof buffer, 0, 1);
  ASSERT_TRUE(cJSON_IsNumber(number));
  EXPECT_DOUBLE_EQ(number->valuedouble, 1.0 / 3);
  cJSON_Delete(number);
  const std::string formula = LmbcsFromUtf8("\"é\"");
  cJSON* text = EvaluateFormulaForJSON(session.get(), item->hNote, formula.c_str(),
                                       static_cast<WORD>(formula.size()), nullptr, buffer,
                                       sizeof buffer, 0, 1);
  ASSERT_TRUE(cJSON_IsString(text));
  EXPECT_STREQ(text->valuestring, "é");
  cJSON_Delete(text);
}

TEST_F(Formula, RawResultIntoReturnBuffer) {
  WORD type = 0;
  EXPECT_EQ(EvaluateFormulaToReturnBuffer(session.get(), item->hNote, "\"abc\"", 5, &type), 0);
  EXPECT_EQ(type, 1280);
  EXPECT_EQ(session->returnLength, 3);
  EXPECT_STREQ(session->returnBuffer, "abc");
  EXPECT_EQ(EvaluateFormulaToReturnBuffer(session.get(), item->hNote, "2", 1, &type), 0);
  EXPECT_EQ(type, 768);
  EXPECT_EQ(session->returnLength, 8);
  double d = 0;
  std::memcpy(&d, session->returnBuffer, 8);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(EvaluateFormulaToReturnBuffer(session.get(), item->hNote,
                                          "@Repeat(\"x\"; 65342)", 19, &type),
            kErrFormulaResultTooLong);
  EXPECT_EQ(session->returnLength, 0);
  EXPECT_EQ(EvaluateFormulaToReturnBuffer(session.get(), 0, "1", 1, &type), 257);
}

TEST_F(Formula, PropertyStringsFromAndToJson) {
  char buffer[256];
  ASSERT_NE(PropertiesFromJSON(session.get(),
                               R"({"a":1,"b":true,"c":null,"d":[1],"e":"O'Brien","f":2.5,)"
                               R"("g":1234567,"h":"|'x","i":"é","":"none"})",
                               buffer, sizeof buffer),
            nullptr);
  EXPECT_EQ(Utf8FromLmbcs(buffer),
            "a='1' b='Yes' c='' e=|O'Brien| f='2.5' g='1234567' h=\"|'x\" i='é' ");
  // The first object of an array; none at all, or no JSON, gives nothing.
  ASSERT_NE(PropertiesFromJSON(session.get(), R"([{"x":false}])", buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "x='No' ");
  EXPECT_EQ(PropertiesFromJSON(session.get(), "{}", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(PropertiesFromJSON(session.get(), "[1]", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(PropertiesFromJSON(session.get(), "{", buffer, sizeof buffer), nullptr);
  // Members that do not fit are left out whole; so is a value holding every quote character.
  ASSERT_NE(PropertiesFromJSON(session.get(), R"({"long":"0123456789","s":"1","q":"'|\"~"})",
                               buffer, 12),
            nullptr);
  EXPECT_STREQ(buffer, "s='1' ");

  // And back: a JSON object whose yes and no values are true and false.
  EXPECT_STREQ(PropertiesToJSON("Name='x y' Flag=Yes Count=3 off=no", buffer, sizeof buffer),
               R"({"Name":"x y","Flag":true,"Count":"3","off":false})");
  EXPECT_STREQ(PropertiesToJSON("", buffer, sizeof buffer), "{}");
  EXPECT_STREQ(PropertiesToJSON("Quote='a\"b' Alone Slash=|a\\b|", buffer, sizeof buffer),
               R"({"Quote":"a\"b","Slash":"a\\b"})");
  // Pairs that do not fit are dropped whole: the text stays JSON.
  EXPECT_STREQ(PropertiesToJSON("A=1 Bbbbbbbbbb=2", buffer, 16), R"({"A":"1"})");
  const std::string back = json_test::PyJson(
      {PropertiesToJSON(LmbcsFromUtf8("T='é' U=\x01").c_str(), buffer, sizeof buffer)},
      folder_.root())[0];
  EXPECT_EQ(back, R"({"T":"é","U":"\u0001"})");
}

}  // namespace
}  // namespace json_test
