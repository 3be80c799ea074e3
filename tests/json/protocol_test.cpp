// The JSON-RPC 2.0 protocol as a script on a chunk meets it: parse errors, invalid requests,
// batches, notifications, ids, the short form, the chain of -32021 after a failure, and the
// objects the router makes. Every answer is read by Python's json module.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/answers.h"
#include "json/router.h"
#include "json/script_fixture.h"
#include "platform/log.h"

namespace json_test {
namespace {

// Sends JSON-RPC requests through the script entry point and compares whole answers, byte for
// byte, with texts built by Error and Result. Answers pass through a JSON parser first, so key
// order and spacing are fixed and a malformed answer cannot match. Many tests also read the item's
// text afterwards, since an answer alone does not show which requests of a batch took effect.
// Where the chunk or the connection is taken away, the item's JSONScript is called directly, and
// its answer must be handed back to the session.
constexpr char kNotFound[] = "Request method does not exist or is not available";
// As with the text above, a detail may follow after a colon and a space; the tests append it
// themselves.
constexpr char kInvalid[] = "Invalid JSON request object";

class Protocol : public ScriptTest {
 protected:
  void SetUp() override {
    // The base class has to set up the item before Text can add to it. "Hello" is the text that
    // later checks of AllText start from.
    ScriptTest::SetUp();
    Text("Hello");
  }
};

// The id goes in as raw JSON, so a string id brings its own quotes: "\"1\"" for a string, "4" for
// a number. The message is not escaped either, so a caller escapes quotes inside it. The keys
// stand in alphabetical order because the parsed answers come back that way. Errors that carry a
// "data" member are spelled out in the tests instead.
std::string Error(long code, const std::string& message, const std::string& id) {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message +
         "\"},\"id\":" + id + ",\"jsonrpc\":\"2.0\"}";
}
// The value is raw JSON as well: "null" for a method that returns nothing, a quoted and escaped
// text for a string.
std::string Result(const std::string& value, const std::string& id) {
  return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":" + value + "}";
}

TEST_F(Protocol, JsonRpcExamplesAsAnswered) {
  const std::string parseError = Error(-32700, "Error parsing JSON request", "null");
  // The cases share one item and run in this order, so the appended texts add up to the string
  // checked at the end. An empty expectation means no answer at all; a batch of notifications
  // gives that too, not an empty array. In the mixed batch {"foo":"boo"} still gets -32600 after
  // the first failure, because a request without a method is refused as invalid rather than
  // chained, while notify_hello has no id and stays silent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"jsonrpc":"2.0","method":"foobar","id":"1"})",
       Error(-32601, std::string(kNotFound) + ": foobar", "\"1\"")},
      {R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])", parseError},
      {R"({"jsonrpc":"2.0","method":1,"params":"bar"})",
       Error(-32600, std::string(kInvalid) + ": the request names no method", "null")},
      {"[]", Error(-32600, std::string(kInvalid) + ": the batch is empty", "null")},
      {"[1,2,3]", "[" + Error(-32600, std::string(kInvalid) + ": a request must be an object", "null") +
                      "," + Error(-32600, std::string(kInvalid) + ": a request must be an object", "null") +
                      "," + Error(-32600, std::string(kInvalid) + ": a request must be an object", "null") +
                      "]"},
      {"[1]", "[" + Error(-32600, std::string(kInvalid) + ": a request must be an object", "null") + "]"},
      {R"([{"jsonrpc":"2.0","method":"sum","params":[1,2,4],"id":"1"},{"jsonrpc":"2.0","method"])",
       parseError},
      {R"([{"jsonrpc":"2.0","method":"AppendText","params":["a"]},{"jsonrpc":"2.0","method":"AppendText","params":["b"]}])",
       ""},
      {R"({"jsonrpc":"2.0","method":"AppendText","params":["x"]})", ""},
      {R"({"jsonrpc":"2.0","method":"AppendText","params":[" appended by script"],"id":7.5})",
       Result("null", "7.5")},
      // The specification's mixed batch: the first failure stops the rest.
      {R"([{"jsonrpc":"2.0","method":"sum","params":[1,2,4],"id":"1"},
           {"jsonrpc":"2.0","method":"notify_hello","params":[7]},
           {"jsonrpc":"2.0","method":"subtract","params":[42,23],"id":"2"},
           {"foo":"boo"},
           {"jsonrpc":"2.0","method":"foo.get","params":{"name":"myself"},"id":"5"},
           {"jsonrpc":"2.0","method":"get_data","id":"9"}])",
       "[" + Error(-32601, std::string(kNotFound) + ": sum", "\"1\"") + "," +
           Error(-32021, "Earlier error prevents fulfillment of JSON request: subtract", "\"2\"") +
           "," + Error(-32600, std::string(kInvalid) + ": the request names no method", "null") +
           "," +
           Error(-32021, "Earlier error prevents fulfillment of JSON request: foo.get", "\"5\"") +
           "," +
           Error(-32021, "Earlier error prevents fulfillment of JSON request: get_data", "\"9\"") +
           "]"},
  };
  std::vector<std::string> answers;
  for (const auto& c : cases) answers.push_back(Run(c.first));
  // Parsing comes after the last request, in one call for the whole list, so parsed[i] belongs to
  // cases[i].
  const std::vector<std::string> parsed = PyJson(answers, folder_.root());
  // Stops the test on a mismatch, since the loop below indexes both lists by the same i.
  ASSERT_EQ(parsed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(parsed[i], cases[i].second) << cases[i].first;
  EXPECT_EQ(AllText(), "Helloabx appended by script");
  // The notifications and the id 7.5 request ran; nothing else changed the item.
  ExpectSound(item);
}

TEST_F(Protocol, IdsEchoAsGiven) {
  // Left is the id as sent, right as it comes back from the parser, which writes 1e300 as 1e+300.
  // An explicit null id is still an id: that request is answered, not treated as a notification.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7.9", "7.9"},
      {"-3", "-3"},
      {"1e300", "1e+300"},
      {"true", "true"},
      {"null", "null"},
      {R"("a \"quoted\" \\ id\n")", R"("a \"quoted\" \\ id\n")"},
      {R"("é")", R"("é")"},
  };
  std::vector<std::string> answers;
  for (const auto& c : cases)
    answers.push_back(Run(R"({"method":"AppendTabs","params":[0],"id":)" + c.first + "}"));
  const auto parsed = PyJson(answers, folder_.root());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(parsed[i], Result("null", cases[i].second)) << cases[i].first;
  // Ids that cannot be echoed make the request invalid.
  for (const char* id : {"[1]", "{\"a\":1}", "1e400", "-1e999"})
    EXPECT_EQ(Canonical(std::string(R"({"method":"AppendTabs","params":[1],"id":)") + id + "}"),
              Error(-32600, std::string(kInvalid) + ": the id must be a string, a number or null",
                    "null"))
        << id;
  EXPECT_EQ(Count(tolva_test::sig::kText), 1);
}

// A number answer JSON has no form for (NaN, an infinity) is null, never "inf" or "nan"; with
// StoreResults nothing is stored for it.
TEST_F(Protocol, NumbersJsonCannotHoldAnswerNull) {
  // Serves as the request id and also gives the name of the note item in which the number is
  // stored.
  cJSON* id = cJSON_CreateString("Answer");
  std::vector<std::string> answers;
  // 2.5 has to come last. It does store an "Answer" item, and the checks that the item is absent
  // for the other three values would fail if it were already there.
  for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), 2.5}) {
    EXPECT_EQ(WriteJSONDoubleResult(session.get(), id, value, 1, item->hNote), NOERROR);
    const DWORD n = session->LengthOfCachedStuff(kScriptResultCache);
    std::string text(n, '\0');
    session->CopyFromCachedStuff(n, kScriptResultCache, text.data());
    // Empties the cache before the next round; otherwise the following read would return this
    // answer together with the new one.
    session->CleanUpCachedStuff(kScriptResultCache);
    ASSERT_FALSE(text.empty());
    // An answer in the cache can end with the comma that separates it from the next one in a
    // batch. Alone it would not parse with it.
    if (text.back() == ',') text.pop_back();
    answers.push_back(text);
    if (value != 2.5) {
      EXPECT_FALSE(NSFItemIsPresent(item->hNote, "Answer", 6)) << value;
    }
  }
  cJSON_Delete(id);
  const std::vector<std::string> parsed = PyJson(answers, folder_.root());
  ASSERT_EQ(parsed.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(parsed[i], Result("null", "\"Answer\"")) << answers[i];
  EXPECT_EQ(parsed[3], Result("2.5", "\"Answer\""));
  EXPECT_TRUE(NSFItemIsPresent(item->hNote, "Answer", 6));
}

TEST_F(Protocol, RequestsThatAreInvalid) {
  // The error's id is null even where the request has an id of 1, and a request without an id,
  // such as {}, is answered rather than passed over as a notification. "params" given as null is
  // refused, although leaving it out is allowed. The last detail is escaped twice because Error
  // inserts it into JSON text unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"foo":"boo","id":1})", "the request names no method"},
      {R"({"params":[],"id":1})", "the request names no method"},
      {R"({"id":1})", "the request names no method"},
      {R"({})", "the request names no method"},
      {R"("AppendText")", "a request must be an object"},
      {R"({"method":"AppendText","params":"x","id":1})",
       "the parameters must be an array or an object"},
      {R"({"method":"AppendText","params":null,"id":1})",
       "the parameters must be an array or an object"},
      {R"({"jsonrpc":"1.0","method":"AppendText","params":["x"],"id":1})",
       "\\\"jsonrpc\\\" must be \\\"2.0\\\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Canonical(c.first), Error(-32600, std::string(kInvalid) + ": " + c.second, "null"))
        << c.first;
  // The refused requests name AppendText with a text; none of it may reach the item.
  EXPECT_EQ(AllText(), "Hello");
}

TEST_F(Protocol, ShortFormAndParameterShapes) {
  // The short form: the first member names the method; its array is read as "params".
  EXPECT_EQ(Canonical(R"({"jsonrpc":"2.0","rtc.AppendText":[" one"],"id":1})"),
            Result("null", "1"));
  // Here "id" comes before the method's member, so "id" and "jsonrpc" are passed over in the
  // search for the name. The argument names match in any case, as "FONTSPECS" shows.
  EXPECT_EQ(Canonical(R"({"id":2,"AppendText":{"text":" two","FONTSPECS":"Bold"}})"),
            Result("null", "2"));
  // A params object is read by the method's argument names, without regard to case.
  EXPECT_EQ(Canonical(R"({"method":"RTC.appendtext","params":{"Text":" three"},"id":3})"),
            Result("null", "3"));
  // A misspelled member is an error, not silently ignored. Otherwise "Txt" would leave the text
  // out and the caller would not learn why.
  EXPECT_EQ(Canonical(R"({"method":"AppendText","params":{"Txt":"x"},"id":4})"),
            "{\"error\":{\"code\":-32602,\"data\":{\"secondary\":20017,\"status\":1028},"
            "\"message\":\"Invalid parameters for request method: AppendText (no parameter is "
            "named 'Txt')\"},\"id\":4,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(AllText(), "Hello one two three");
  // Without "params" a method runs as with an empty array: Remove takes the whole chunk.
  EXPECT_EQ(Canonical(R"({"method":"Remove","id":5})"), Result("null", "5"));
  EXPECT_EQ(AllText(), "");
}

TEST_F(Protocol, BatchStopsAtItsFirstFailure) {
  // The count 70000 is above 65535, the most a WORD holds, so the second request fails. The third
  // is answered with -32021 without being run, and the fourth, having no id, gets neither an
  // answer nor an effect.
  const std::string answer = Canonical(R"([
      {"jsonrpc":"2.0","method":"AppendText","params":[" first"],"id":1},
      {"jsonrpc":"2.0","method":"AppendNewLines","params":[70000],"id":2},
      {"jsonrpc":"2.0","method":"AppendText","params":[" third"],"id":3},
      {"jsonrpc":"2.0","method":"AppendText","params":[" fourth"]}])");
  EXPECT_EQ(answer,
            "[" + Result("null", "1") +
                ",{\"error\":{\"code\":-32602,\"data\":{\"secondary\":20017,\"status\":1028},"
                "\"message\":\"Invalid parameters for request method: AppendNewLines (Count: "
                "70000 is not a whole number from 0 to 65535)\"},\"id\":2,\"jsonrpc\":\"2.0\"}," +
                Error(-32021, "Earlier error prevents fulfillment of JSON request: AppendText",
                      "3") +
                "]");
  // Nothing is rolled back: the text appended before the failure stays.
  EXPECT_EQ(AllText(), "Hello first");
  // The host sees the chunk's status fields of the failed call.
  EXPECT_EQ(chunk->Status, 1028);
  EXPECT_EQ(chunk->ExtendedCode, 20017);
  // A failing notification starts the chain too, unanswered.
  EXPECT_EQ(Canonical(R"([{"method":"Nothing"},{"method":"AppendText","params":["x"],"id":9}])"),
            "[" +
                Error(-32021, "Earlier error prevents fulfillment of JSON request: AppendText",
                      "9") +
                "]");
}

TEST_F(Protocol, ErrorCodesOfTheRouter) {
  // -32603 with the chunk's status fields: 257 from a page the cleaner refuses (and from the
  // import's hook while it is unset).
  const std::string html = Canonical(
      R"({"method":"AppendHTML","params":["INLINE","<frameset></frameset><frameset></frameset>"],"id":1})");
  // Searches for pieces of the answer instead of comparing it whole. The patterns have no space
  // after the colon, which works because Canonical returns compact text.
  EXPECT_NE(html.find("\"code\":-32603"), std::string::npos) << html;
  EXPECT_NE(html.find("\"status\":257"), std::string::npos) << html;
  // Kinds whose objects are missing.
  EXPECT_EQ(Canonical(R"({"method":"coll.AddDoc","params":[],"id":2})"),
            Error(-32601, std::string(kNotFound) + ": AddDoc", "2"));
  EXPECT_EQ(Canonical(R"({"method":"db.AddDocsWithJSON","id":3})"),
            Error(-32601, std::string(kNotFound) + ": AddDocsWithJSON", "3"));
  EXPECT_EQ(Canonical(R"({"method":"doc.RunAgent","id":4})"),
            Error(-32601, std::string(kNotFound) + ": RunAgent", "4"));
  // The item's own chunk gone: chunk requests through the item find no chunk.
  delete item->chunk;
  // Cleared so that the item does not keep a pointer to the deleted chunk; the call below then
  // finds no chunk and answers -32006.
  item->chunk = nullptr;
  char* answers = item->JSONScript(R"({"method":"rtc.AppendText","params":["x"],"id":5})", 0, "");
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(PyJson({answers}, folder_.root())[0],
            Error(-32006, "Dovrane RTChunk object not available: AppendText", "5"));
  // The answer belongs to the session's allocator and is freed only after PyJson has taken its
  // text.
  session->TolvaDeallocPtr(answers);
  // An item request defines the whole-item chunk again.
  answers = item->JSONScript(R"({"method":"rti.AppendText","params":["x"],"id":6})", 0, "");
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(PyJson({answers}, folder_.root())[0],
            Error(-32601, std::string(kNotFound) + ": AppendText", "6"));
  session->TolvaDeallocPtr(answers);
  EXPECT_NE(item->chunk, nullptr);
}

TEST_F(Protocol, UnconnectedItemAnswersEveryRequest) {
  // release() gives up the pointer without deleting it. CleanupTraces disposes of the item's
  // chunks, so a fixture that still owned this one would delete it a second time at teardown.
  chunk.release();  // the item's chunks go with its connection
  item->CleanupTraces();
  char* answers = item->JSONScript(R"([{"method":"AppendText","params":["x"],"id":1},
                          {"method":"AppendText","params":["y"]},
                          {"method":"GetCount","params":["Text"],"id":2}])",
                                   0, "");
  ASSERT_NE(answers, nullptr);
  // Both requests with an id get -32005; the second is not turned into -32021 by the first one's
  // failure. The notification between them stays unanswered.
  EXPECT_EQ(PyJson({answers}, folder_.root())[0],
            "[" + Error(-32005, "Dovrane RTItem object not available: AppendText (the rich-text "
                                "item is not connected)", "1") +
                "," + Error(-32005, "Dovrane RTItem object not available: GetCount (the "
                                   "rich-text item is not connected)", "2") +
                "]");
  session->TolvaDeallocPtr(answers);
}

TEST_F(Protocol, ResultCacheIsTheScriptsOwn) {
  // Puts foreign data in the cache the script collects its answers in. Without a cleanup at the
  // start, "leftover," would stand in front of the answer and break its JSON.
  session->CopyToCachedStuff(9, kScriptResultCache, "leftover,", 0);
  EXPECT_EQ(Canonical(R"({"method":"GetCount","params":["Text"],"id":1})"), Result("1", "1"));
  // The script empties the cache when it is done as well, so the next user finds nothing of this
  // answer.
  EXPECT_EQ(session->LengthOfCachedStuff(kScriptResultCache), 0u);
  bool traced = false;
  for (const std::string& line : nrt_test::LogLines())
    traced |= line.find("DBG JSONScriptMethod Step 7 retcode=0") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(Protocol, AnswersOfAnyLength) {
  // A text of 60,000 characters, with escapes, comes back whole.
  std::string text;
  // Six characters a round give 60,000, below the 65,340 bytes a text parameter may hold. Three of
  // the six need an escape, so the JSON form is 90,000 characters long, more than a 16-bit length
  // can count.
  for (int i = 0; i < 10000; ++i) text += "a\"b\\c\t";
  // Clears "Hello" and then appends a single "x", so that there is one text, "Text 1", for
  // SetTextValue to replace.
  Run(R"({"method":"Remove"})");
  Run(R"({"method":"AppendText","params":[")" + std::string("x") + R"("]})");
  std::string escaped;
  // Uses the same short escapes that the parser writes, so one string serves both as the request's
  // parameter and as the expected result.
  for (char c : text) escaped += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\t' ? "\\t" : std::string(1, c);
  EXPECT_EQ(Canonical(R"({"method":"SetTextValue","params":["Text 1",")" + escaped + R"("],"id":1})"),
            Result("null", "1"));
  const std::string answer = Canonical(R"({"method":"GetTextValue","params":[""],"id":2})");
  EXPECT_EQ(answer, Result("\"" + escaped + "\"", "2"));
}

}  // namespace
}  // namespace json_test
