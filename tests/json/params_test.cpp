// The parameter getters: each JSON value read as each type, strictly; the cursor by position
// and by name; formula values on a note; the tests that look without reading.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "json/params.h"
#include "json/script_fixture.h"
#include "json/tables.h"
#include "json/text.h"
#include "platform/nls.h"

namespace json_test {
namespace {

// Feeds small JSON texts to the parameter getters and checks the value, the failure flag and where
// the cursor stands afterwards. P parses a text under "params" and returns that member as the
// cursor; a getter takes the cursor's address, enters the array or object on the first read and
// moves on by position, or stays put when given a name. Failures are reported through the ArgState
// passed along, not through the return value alone. The fixture's note carries the text and the
// Subject field that the formula cases run against.
class Params : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Text("Hello");
    // The 6 is the length of "Weekly" without its terminating zero, so it has to change with the
    // value. The formula case that expects "Weekly!" reads this field.
    NSFItemSetText(item->hNote, "Subject", "Weekly", 6);
  }
  void TearDown() override {
    // The trees live until here because the cursors point into them; deleting one earlier would
    // leave its cursor dangling. A null entry from a failed parse does no harm, as cJSON_Delete
    // ignores null.
    for (cJSON* j : parsed_) cJSON_Delete(j);
    ScriptTest::TearDown();
  }
  // The request's "params" member of `params` (JSON text).
  const cJSON* P(const std::string& params) {
    cJSON* request = cJSON_Parse(("{\"params\":" + params + "}").c_str());
    // An ASSERT cannot be used in a function that returns a value, so a bad text is reported and
    // the code goes on: null is stored, and looking up "params" in null gives null.
    EXPECT_NE(request, nullptr) << params;
    parsed_.push_back(request);
    // The result is borrowed from the parsed tree. It is the array or object itself, not its first
    // element.
    return cJSON_GetObjectItem(request, "params");
  }
  NOTEHANDLE Note() { return item->hNote; }
  std::vector<cJSON*> parsed_;
};

// One value read by each scalar getter: "fail" or its value as text.
struct ScalarCase {
  // JSON text put between brackets as it stands, so a string case has to bring its own quotes.
  const char* value;
  const char* word;
  const char* shortValue;
  const char* longValue;
  const char* ulongValue;
  const char* doubleValue;
  // Read with default 1 where the numeric getters use 7, which is why the null row expects "1"
  // here and "7" elsewhere.
  const char* flag;
};

TEST_F(Params, ScalarGettersReadStrictly) {
  // The rows sit on the edges of the C types: 65535 fits a WORD but not a short, and 2147483648 is
  // one more than an int32_t holds. 1e400 overflows to infinity while being parsed and fails even
  // as a double or a flag, but 1e300 is finite and passes. The string "0" is a true flag while the
  // number 0 is a false one. "@Evaluate" with a capital is not taken for a formula, so that object
  // fails like any other.
  const ScalarCase cases[] = {
      {"5", "5", "5", "5", "5", "5", "1"},
      {"0", "0", "0", "0", "0", "0", "0"},
      {"-1", "fail", "-1", "-1", "fail", "-1", "1"},
      {"65535", "65535", "fail", "65535", "65535", "65535", "1"},
      {"65536", "fail", "fail", "65536", "65536", "65536", "1"},
      {"-32768", "fail", "-32768", "-32768", "fail", "-32768", "1"},
      {"2147483648", "fail", "fail", "fail", "2147483648", "2147483648", "1"},
      {"4294967296", "fail", "fail", "fail", "fail", "4294967296", "1"},
      {"2.5", "fail", "fail", "fail", "fail", "2.5", "1"},
      {"1e300", "fail", "fail", "fail", "fail", "1e+300", "1"},
      {"1e400", "fail", "fail", "fail", "fail", "fail", "fail"},
      {"true", "1", "1", "1", "1", "1", "1"},
      {"false", "0", "0", "0", "0", "0", "0"},
      {"null", "7", "7", "7", "7", "7", "1"},
      {"\"12\"", "12", "12", "12", "12", "12", "1"},
      {"\" 3.5 \"", "fail", "fail", "fail", "fail", "3.5", "1"},
      {"\"12abc\"", "fail", "fail", "fail", "fail", "fail", "1"},
      {"\"no\"", "fail", "fail", "fail", "fail", "fail", "0"},
      {"\"False\"", "fail", "fail", "fail", "fail", "fail", "0"},
      {"\"\"", "fail", "fail", "fail", "fail", "fail", "0"},
      {"\"0\"", "0", "0", "0", "0", "0", "1"},
      {"[1]", "fail", "fail", "fail", "fail", "fail", "fail"},
      {"{\"a\":1}", "fail", "fail", "fail", "fail", "fail", "fail"},
      {"{\"@evaluate\":\"1+1\"}", "2", "2", "2", "2", "2", "1"},
      {"{\"@evaluate\":\"0\"}", "0", "0", "0", "0", "0", "0"},
      {"{\"@evaluate\":\"\\\"\\\"\"}", "7", "7", "7", "7", "7", "1"},
      {"{\"@evaluate\":\"1/4\"}", "fail", "fail", "fail", "fail", "0.25", "1"},
      {"{\"@evaluate\":\"@Repeat(\\\"9\\\";30)\"}", "fail", "fail", "fail", "fail", "fail",
       "fail"},
      {"{\"@evaluate\":\"1 +\"}", "fail", "fail", "fail", "fail", "fail", "fail"},
      {"{\"@Evaluate\":\"1+1\"}", "fail", "fail", "fail", "fail", "fail", "fail"},
  };
  // One text form lets a single table serve six C types. The flag is tested first, so whatever a
  // failed getter returned is ignored.
  auto text = [](bool failed, double v) { return failed ? std::string("fail") : NumberText(v); };
  for (const ScalarCase& c : cases) {
    const std::string params = std::string("[") + c.value + "]";
    // A state and a cursor for each getter, so that one getter's failure or movement cannot show
    // up in another's result.
    ArgState s[6];
    const cJSON* cursor[6];
    for (auto& k : cursor) k = P(params);
    // No row spells the value 7, so a 7 in the results can only be the default.
    const WORD w = GetArgWord(session.get(), Note(), &cursor[0], nullptr, 7, &s[0]);
    const int16_t sh = GetArgShort(session.get(), Note(), &cursor[1], nullptr, 7, &s[1]);
    const int32_t l = GetArgLong(session.get(), Note(), &cursor[2], nullptr, 7, &s[2]);
    const DWORD ul = GetArgULong(session.get(), Note(), &cursor[3], nullptr, 7, &s[3]);
    const double d = GetArgDouble(session.get(), Note(), &cursor[4], nullptr, 7, &s[4]);
    const int f = GetArgBool(session.get(), Note(), &cursor[5], nullptr, 1, &s[5]);
    EXPECT_EQ(text(s[0].failed, w), c.word) << c.value;
    EXPECT_EQ(text(s[1].failed, sh), c.shortValue) << c.value;
    EXPECT_EQ(text(s[2].failed, l), c.longValue) << c.value;
    EXPECT_EQ(text(s[3].failed, ul), c.ulongValue) << c.value;
    EXPECT_EQ(text(s[4].failed, d), c.doubleValue) << c.value;
    EXPECT_EQ(text(s[5].failed, f), c.flag) << c.value;
    // Every read moved past the one value: nothing is left.
    for (const cJSON* k : cursor) EXPECT_EQ(k, nullptr) << c.value;
  }
}

TEST_F(Params, TextGetterReadsOnceIntoLmbcs) {
  struct Case {
    const char* value;
    const char* text;  // UTF-8, or "fail", or "(none)" for no text
  };
  // The array row is an array inside the params array: the getter enters the outer one and then
  // meets ["a"], which is not a text. A formula that yields a list is joined with semicolons, so
  // "a":"b" reads as "a;b".
  const Case cases[] = {
      {"\"a\"", "a"},
      {"\"café\"", "café"},
      {"2.5", "2.5"},
      {"5", "5"},
      {"-0.1", "-0.1"},
      {"1e300", "1e+300"},
      {"true", "true"},
      {"false", "false"},
      {"null", "(none)"},
      {"[\"a\"]", "fail"},
      {"{\"a\":1}", "fail"},
      {"{\"@evaluate\":\"Subject + \\\"!\\\"\"}", "Weekly!"},
      {"{\"@evaluate\":\"\\\"a\\\":\\\"b\\\"\"}", "a;b"},
      {"{\"@evaluate\":\"@Date(2024;5;17)\"}", "date"},
      {"{\"@evaluate\":\"@Nothing(\"}", "fail"},
  };
  for (const Case& c : cases) {
    const cJSON* cursor = P(std::string("[") + c.value + "]");
    ArgState state;
    WORD length = 0;
    char* text = GetArgString(session.get(), Note(), &cursor, nullptr, nullptr, &length,
                              session->returnBuffer, 65341, &state);
    if (std::strcmp(c.text, "fail") == 0) {
      EXPECT_TRUE(state.failed) << c.value;
      EXPECT_EQ(text, nullptr) << c.value;
    } else if (std::strcmp(c.text, "(none)") == 0) {
      EXPECT_FALSE(state.failed) << c.value;
      EXPECT_EQ(text, nullptr) << c.value;
    } else if (std::strcmp(c.text, "date") == 0) {
      ASSERT_NE(text, nullptr) << c.value << state.why;
      // Looking for the year alone keeps the check independent of the order in which the date is
      // written.
      EXPECT_NE(std::string(text).find("2024"), std::string::npos) << text;
    } else {
      ASSERT_NE(text, nullptr) << c.value << state.why;
      EXPECT_EQ(Utf8FromLmbcs(text), c.text) << c.value;
      // The length counts LMBCS bytes, not UTF-8 bytes: "café" takes 5 bytes in the JSON and 4 in
      // the result.
      EXPECT_EQ(length, std::strlen(text));
    }
    // Called on the failed and the empty results too, so it has to accept a null text; it leaves
    // the pointer null.
    FreeArgString(&text);
    EXPECT_EQ(text, nullptr);
  }
  // A default stands in for a missing value; without one there is no text.
  const cJSON* none = P("[]");
  ArgState state;
  char* text = GetArgString(session.get(), Note(), &none, nullptr, "dflt", nullptr,
                            session->returnBuffer, 65341, &state);
  EXPECT_STREQ(text, "dflt");
  FreeArgString(&text);
  // A formula needs a document.
  const cJSON* formula = P(R"([{"@evaluate":"1+1"}])");
  // Note handle 0 means no document. The default "d" does not rescue the read: a default covers a
  // missing value, not a failing one.
  text = GetArgString(session.get(), 0, &formula, nullptr, "d", nullptr, session->returnBuffer,
                      65341, &state);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(state.why, "parameter: a formula needs a document to run on");
}

TEST_F(Params, TextLimitsAreNeverCut) {
  // 65,340 bytes of LMBCS fit; one more fails, counted after translation (é is one LMBCS byte).
  const std::string fits(65340, 'x');
  // 65,341 bytes of UTF-8 but 65,340 of LMBCS, so this value would fail if the length were checked
  // before translation.
  const std::string accented = std::string(65339, 'x') + "é";
  const std::string over(65341, 'x');
  for (const auto& [value, ok] : std::vector<std::pair<std::string, bool>>{
           {fits, true}, {accented, true}, {over, false}}) {
    const cJSON* cursor = P("[\"" + value + "\"]");
    ArgState state;
    WORD length = 0;
    // The size 65341 is the 65,340 bytes of text plus the terminating zero.
    char* text = GetArgString(session.get(), Note(), &cursor, nullptr, "", &length,
                              session->returnBuffer, 65341, &state);
    EXPECT_EQ(text != nullptr, ok);
    if (ok) {
      EXPECT_EQ(length, 65340);
    }
    FreeArgString(&text);
  }
  // The buffer form fails the same way, and never writes past its size.
  char small[8];
  const cJSON* cursor = P(R"(["12345678"])");
  ArgState state;
  // Eight characters need nine bytes with the zero, one more than the buffer has. The return value
  // 0 alone could also mean an empty text, so the failed flag is what tells them apart.
  EXPECT_EQ(GetArgStringBuf(session.get(), Note(), &cursor, nullptr, "", small, sizeof small,
                            &state),
            0);
  EXPECT_TRUE(state.failed);
  cursor = P(R"(["1234567"])");
  state = ArgState{};
  EXPECT_EQ(GetArgStringBuf(session.get(), Note(), &cursor, nullptr, "", small, sizeof small,
                            &state),
            7);
  EXPECT_STREQ(small, "1234567");
}

TEST_F(Params, CursorByPositionAndByName) {
  // 5, "a", true read in order; a fourth read gets its default.
  const cJSON* cursor = P(R"([5,"a",true])");
  ArgState state;
  EXPECT_EQ(GetArgWord(session.get(), Note(), &cursor, nullptr, 0, &state), 5);
  char* text = GetArgString(session.get(), Note(), &cursor, nullptr, nullptr, nullptr,
                            session->returnBuffer, 65341, &state);
  EXPECT_STREQ(text, "a");
  FreeArgString(&text);
  EXPECT_EQ(GetArgBool(session.get(), Note(), &cursor, nullptr, 0, &state), 1);
  // The three reads above used up the array and left the cursor null. Reading on is no failure;
  // the default 9 is returned.
  EXPECT_EQ(GetArgWord(session.get(), Note(), &cursor, nullptr, 9, &state), 9);
  EXPECT_FALSE(state.failed);

  // By name, without regard to case; the cursor stays on the object.
  const cJSON* object = P(R"({"Text":"a","Count":3,"Properties":"x=1"})");
  // Kept to show that reads by name do not move the cursor, which is what lets members be read in
  // any order.
  const cJSON* start = object;
  text = GetArgString(session.get(), Note(), &object, "text", nullptr, nullptr,
                      session->returnBuffer, 65341, &state);
  EXPECT_STREQ(text, "a");
  FreeArgString(&text);
  EXPECT_EQ(GetArgWord(session.get(), Note(), &object, "COUNT", 0, &state), 3);
  EXPECT_EQ(object, start);
  // "properties" read by name leaves 132 zero bytes after the text.
  WORD length = 0;
  text = GetArgString(session.get(), Note(), &object, "properties", nullptr, &length,
                      session->returnBuffer, 65341, &state);
  ASSERT_STREQ(text, "x=1");
  // Starts at the terminator: with "x=1" the length is 3, so bytes 3 to 135 are checked, the
  // terminating zero and the 132 after it.
  for (int i = 0; i <= 132; ++i) EXPECT_EQ(text[length + i], 0);
  FreeArgString(&text);

  // The short form's member (named after the method) is entered like "params".
  cJSON* request = cJSON_Parse(R"({"AppendText":["t",2]})");
  // The cursor starts on the "AppendText" member itself. This tree did not come from P, so the
  // test deletes it once the last read is done.
  const cJSON* shortForm = request->child;
  text = GetArgString(session.get(), Note(), &shortForm, nullptr, nullptr, nullptr,
                      session->returnBuffer, 65341, &state);
  EXPECT_STREQ(text, "t");
  FreeArgString(&text);
  EXPECT_EQ(GetArgWord(session.get(), Note(), &shortForm, nullptr, 0, &state), 2);
  cJSON_Delete(request);
}

TEST_F(Params, TestsAndCounts) {
  const cJSON* p = P(R"([1,"a",[true],["x"],{"n":2,"s":"t"},null])");
  std::vector<const cJSON*> v;
  for (const cJSON* e = p->child; e; e = e->next) v.push_back(e);
  EXPECT_TRUE(IsArgNumeric(v[0], nullptr));
  EXPECT_FALSE(IsArgNumeric(v[1], nullptr));
  // An array is judged by its first element, and a boolean counts as a number; [true] is therefore
  // numeric and ["x"] is not.
  EXPECT_TRUE(IsArgNumeric(v[2], nullptr));
  EXPECT_FALSE(IsArgNumeric(v[3], nullptr));
  EXPECT_TRUE(IsArgNumeric(v[4], "N"));
  EXPECT_FALSE(IsArgNumeric(v[4], "s"));
  EXPECT_FALSE(IsArgNumeric(nullptr, nullptr));
  EXPECT_TRUE(IsArgString(v[1], nullptr));
  EXPECT_TRUE(IsArgString(v[3], nullptr));
  EXPECT_TRUE(IsArgString(v[4], "S"));
  // A JSON null is not a string, just as a null pointer is not numeric above.
  EXPECT_FALSE(IsArgString(v[5], nullptr));
  EXPECT_EQ(CountArgItems(nullptr), 0);
  // A single value counts as one item, an object by its members and an array by its elements; a
  // null pointer and an empty array both give 0.
  EXPECT_EQ(CountArgItems(v[0]), 1);
  EXPECT_EQ(CountArgItems(v[4]), 2);
  EXPECT_EQ(CountArgItems(p), 6);
  EXPECT_EQ(CountArgItems(P("[]")), 0);
}

TEST_F(Params, ReaderByArgumentNames) {
  const ClassMethodDef* table = FindChunkMethod(2359);  // AppendTable
  ASSERT_NE(table, nullptr);
  // Members in any order and case; an object for a property parameter becomes its string.
  const cJSON* params = P(R"({"columncount":2,"RowCount":3,
                              "TableProperties":{"TableWidth":"FIT","Border":true,"Gap":0.5}})");
  // The method's argument table sets the order of the reads, not the JSON. The first Word()
  // therefore gives RowCount, 3, although "columncount" comes first in the text.
  ArgReader reader(session.get(), Note(), params, table->args(), table->argCount);
  EXPECT_EQ(reader.Word(), 3);
  EXPECT_EQ(reader.Word(), 2);
  ArgText properties = reader.Text();
  // Each member becomes name='value' and a space, the last one included; true turns into 'Yes'.
  EXPECT_STREQ(properties.get(), "TableWidth='FIT' Border='Yes' Gap='0.5' ");
  EXPECT_FALSE(reader.HasNext());
  EXPECT_FALSE(reader.failed()) << reader.why();
  // An object where a plain text is due fails.
  const ClassMethodDef* text = FindChunkMethod(2361);  // AppendText
  // The same reader takes an array by position. The table still supplies the argument's name,
  // which is how "Text" gets into the message.
  ArgReader other(session.get(), Note(), P(R"([{"a":1}])"), text->args(), text->argCount);
  EXPECT_EQ(other.Text().get(), nullptr);
  EXPECT_EQ(other.why(), "Text: an object is not a text here");
}

}  // namespace
}  // namespace json_test
