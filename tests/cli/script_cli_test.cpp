// `tolva script`, each run a process of its own: the JSON-RPC answers read by Python's json,
// the exit codes, what a new process finds stored, a failing batch with and without --save
// compared byte for byte in the database file (sqlite3), GenerateHTML beside `tolva render`,
// hostile inputs (the host runs under the sanitizers in the test build), and the structural
// checker on the item the scripts changed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

class ScriptCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
    std::string out;
    ASSERT_EQ(Tolva("new j.nsf Start", &out, false), 0) << out;
    note = out.substr(0, out.find('\n'));
  }
  int Shell(const std::string& command, std::string* out) {
    out->clear();
    const int st = tolva_test::RunCommand("cd '" + folder.root() + "' && export NOTES_INI='" +
                                              folder.ini() + "' && " + command,
                                          out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Bin() {
    const char* bin = std::getenv("TOLVA_BIN");
    return std::string("'") + (bin ? bin : "tolva") + "'";
  }
  int Tolva(const std::string& args, std::string* out, bool withStderr = true) {
    if (const auto r = tolva_test::RunPlainLineHere(folder.root(), folder.ini(), args,
                                                    withStderr ? "" : folder.Path("stderr.txt"))) {
      *out = r->out;
      return r->code;
    }
    return Shell(withStderr ? Bin() + " " + args : "(" + Bin() + " " + args + " 2>/dev/null)", out);
  }
  // Runs a script (its text written to a file) as the issue's users do: piped in.
  int Script(const std::string& script, std::string* out, const std::string& flags =
                                                              "--item Body --chunk Everything --save") {
    tolva_test::WriteFile(folder.Path("script.json"), script);
    return Shell("(" + Bin() + " script j.nsf - --note " + note + " " + flags +
                     " < script.json 2>/dev/null)",
                 out);
  }
  // The answer printed, as Python's json reads it (keys sorted, no blanks); "" for no output.
  std::string Py(const std::string& printed) {
    if (printed.empty()) return "";
    tolva_test::WriteFile(folder.Path("answer.json"), printed);
    std::string out;
    tolva_test::RunCommand("/usr/bin/python3 -c 'import json,sys; print(json.dumps(json.load("
                           "open(sys.argv[1], encoding=\"utf-8\")), sort_keys=True, "
                           "ensure_ascii=False, separators=(\",\", \":\")))' '" +
                               folder.Path("answer.json") + "' 2>&1",
                           &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The note's stored items, byte for byte, as sqlite3 reads the database file.
  std::string StoredItems() {
    std::string out;
    Shell("sqlite3 data/j.nsf \"SELECT seq, name, flags, type, hex(value) FROM items WHERE "
          "note_id = " + note + " ORDER BY seq\"",
          &out);
    return out;
  }
  std::string Text() {
    std::string out;
    Tolva("chunk j.nsf " + note + " Body Everything get-text", &out, false);
    return out;
  }
  tolva_test::TempDataFolder folder;
  std::string note;
};

std::string Error(long code, const std::string& message, const std::string& id) {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message +
         "\"},\"id\":" + id + ",\"jsonrpc\":\"2.0\"}";
}

TEST_F(ScriptCli, ProtocolCasesAndExitCodes) {
  const std::string invalid = "Invalid JSON request object: a request must be an object";
  struct Case {
    const char* script;
    std::string answer;
    int exit;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"foobar","id":"1"})",
       Error(-32601, "Request method does not exist or is not available: foobar", "\"1\""), 1},
      {R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])",
       Error(-32700, "Error parsing JSON request", "null"), 1},
      {R"({"jsonrpc":"2.0","method":1,"params":"bar"})",
       Error(-32600, "Invalid JSON request object: the request names no method", "null"), 1},
      {"[]", Error(-32600, "Invalid JSON request object: the batch is empty", "null"), 1},
      {"[1,2,3]", "[" + Error(-32600, invalid, "null") + "," + Error(-32600, invalid, "null") + "," +
                      Error(-32600, invalid, "null") + "]",
       1},
      {R"({"jsonrpc":"2.0","method":"AppendText","params":["x"]})", "", 0},
      {R"({"jsonrpc":"2.0","method":"AppendText","params":[" appended by script"],"id":7.5})",
       "{\"id\":7.5,\"jsonrpc\":\"2.0\",\"result\":null}", 0},
      {R"([{"jsonrpc":"2.0","method":"sum","params":[1,2,4],"id":"1"},{"jsonrpc":"2.0","method"])",
       Error(-32700, "Error parsing JSON request", "null"), 1},
      {"[1]", "[" + Error(-32600, invalid, "null") + "]", 1},
      {R"([{"jsonrpc":"2.0","method":"AppendTabs","params":[0]},{"jsonrpc":"2.0","method":"AppendTabs","params":[0]}])",
       "", 0},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Script(c.script, &out), c.exit) << c.script << out;
    EXPECT_EQ(Py(out), c.answer) << c.script;
  }
  const std::string text = Text();
  EXPECT_NE(text.find(" appended by script"), std::string::npos) << text;
  std::string out;
  EXPECT_EQ(Shell(std::string(CDCHECK_BIN) + " j.nsf " + note + " Body", &out), 0) << out;
  // Usage and set-up failures.
  EXPECT_EQ(Tolva("script j.nsf", &out), 2);
  EXPECT_EQ(Tolva("script j.nsf - --chunk 'Table 1'", &out), 2);
  EXPECT_EQ(Tolva("script j.nsf missing.json --note " + note, &out), 1);
  tolva_test::WriteFile(folder.Path("s.json"), R"({"method":"AppendText","params":["x"],"id":1})");
  EXPECT_EQ(Tolva("script j.nsf s.json --note 999 --item Body", &out), 1);
  EXPECT_EQ(Tolva("script j.nsf s.json --note " + note + " --item Body --chunk 'Widget 2'", &out), 1);
  EXPECT_NE(out.find("not a chunk definition: Widget 2"), std::string::npos) << out;
  EXPECT_EQ(Tolva("script nosuch.nsf s.json --note 4", &out), 1);
  EXPECT_EQ(Tolva("--help", &out), 0);
  EXPECT_NE(out.find("script DB FILE|- [--note NOTE]"), std::string::npos);
  EXPECT_EQ(Tolva("script --methods", &out), 0);
  EXPECT_NE(out.find("  AppendText (Text, FontSpecs?)"), std::string::npos) << out;
}

TEST_F(ScriptCli, FailingBatchWithAndWithoutSave) {
  const std::string batch = R"([
      {"jsonrpc":"2.0","method":"AppendText","params":[" first"],"id":1},
      {"jsonrpc":"2.0","method":"AppendTable","params":[0,1],"id":2},
      {"jsonrpc":"2.0","method":"AppendText","params":[" third"],"id":3},
      {"jsonrpc":"2.0","method":"AppendText","params":[" fourth"]}])";
  const std::string before = StoredItems();
  ASSERT_NE(before, "");
  std::string out;
  EXPECT_EQ(Script(batch, &out, "--item Body --chunk Everything"), 1);
  const std::string answer = Py(out);
  EXPECT_NE(answer.find("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}"), std::string::npos);
  EXPECT_NE(answer.find("\"code\":-32602"), std::string::npos) << answer;
  EXPECT_NE(answer.find(Error(-32021, "Earlier error prevents fulfillment of JSON request: AppendText",
                              "3")),
            std::string::npos)
      << answer;
  EXPECT_EQ(StoredItems(), before) << "without --save the note is byte for byte as it was";
  EXPECT_EQ(Script(batch, &out), 1);
  EXPECT_NE(StoredItems(), before);
  EXPECT_EQ(Text(), "Start first\n");
  // The same through the session's entry (no --item): its item is made on Body.
  EXPECT_EQ(Script(R"({"method":"rtc.AppendText","params":[" more"],"id":1})", &out, "--save"), 0);
  EXPECT_EQ(Text(), "Start first more\n");
  EXPECT_EQ(Shell(std::string(CDCHECK_BIN) + " j.nsf " + note + " Body", &out), 0) << out;
}

// A saved script that fails part-way: 300 rows asked of a table that takes 254 more. The
// failure line names the limit and says what was saved, and so does the chunk command's.
TEST_F(ScriptCli, ATableFilledPartWaySaysWhatWasSavedAndWhy) {
  std::string out;
  ASSERT_EQ(Tolva("chunk j.nsf " + note + " Body Everything append-table 1 1", &out), 0) << out;
  std::string batch = "[";
  for (int i = 0; i < 300; ++i)
    batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"AppendRow","params":[1],"id":)" +
             std::to_string(i) + "}";
  tolva_test::WriteFile(folder.Path("rows.json"), batch + "]");
  EXPECT_EQ(Tolva("script j.nsf rows.json --note " + note + " --item Body --chunk 'Table 1' --save "
                  "2>/dev/stdout",
                  &out),
            1);
  // The failure line beside the answers.
  const std::string line = "tolva: script rows.json on note " + note + " in j.nsf: request 254: Invalid "
                 "parameters for request method: AppendRow (a table holds at most 255 rows) (code "
                 "-32602); 45 more failed; saved note " + note + " in j.nsf with what the other "
                 "requests did\n";
  EXPECT_NE(out.find(line), std::string::npos) << line;
  // What was saved: 255 rows, which the next row is refused for, in words.
  EXPECT_EQ(Tolva("chunk j.nsf " + note + " Body 'Table 1' count Row 2>&1", &out), 0);
  EXPECT_EQ(out, "255\n");
  EXPECT_EQ(Tolva("chunk j.nsf " + note + " Body 'Table 1' append-row 1 2>&1", &out), 1);
  EXPECT_NE(out.find("; a table holds at most 255 rows"), std::string::npos) << out;
}

TEST_F(ScriptCli, GenerateHtmlEqualsRender) {
  std::string out;
  ASSERT_EQ(Script(R"([{"method":"AppendText","params":[" é ünïcode"]},
                       {"method":"AppendTable","params":[2,2,"","x","y"]}])",
                   &out),
            0)
      << out;
  for (const char* format : {"HTML", "XHTML"}) {
    ASSERT_EQ(Script(std::string(R"({"method":"GenerateHTML","params":["",")") + format +
                         R"("],"id":1})",
                     &out, "--item Body --chunk Everything"),
              0);
    tolva_test::WriteFile(folder.Path("answer.json"), out);
    ASSERT_EQ(Tolva(std::string("render j.nsf ") + note + " --format " + format + " --out page.html",
                    &out, false),
              0);
    std::string same;
    tolva_test::RunCommand("cd '" + folder.root() +
                               "' && /usr/bin/python3 -c 'import json; a = json.load(open(\"answer.json\", "
                               "encoding=\"utf-8\"))[\"result\"].encode(\"utf-8\"); b = "
                               "open(\"page.html\", \"rb\").read(); print(a == b, len(b))'",
                           &same);
    EXPECT_EQ(same.substr(0, 5), "True ") << format << ": " << same;
  }
}

TEST_F(ScriptCli, HostileInputsAreAnswered) {
  std::string out;
  // 100,000 nested arrays: the parser stops at its nesting limit.
  ASSERT_EQ(Script(std::string(100000, '[') + std::string(100000, ']'), &out), 1);
  EXPECT_EQ(Py(out), Error(-32700, "Error parsing JSON request", "null"));
  ASSERT_EQ(Script(R"({"jsonrpc":"2.0","method":"AppendTabs","params":[1],"id":1e400})", &out), 1);
  EXPECT_EQ(Py(out), Error(-32600,
                           "Invalid JSON request object: the id must be a string, a number or null",
                           "null"));
  ASSERT_EQ(Script(R"({"jsonrpc":"2.0","method":"AppendTabs","params":[1e300],"id":2})", &out), 1);
  EXPECT_NE(Py(out).find("Count: 1e+300 is not a whole number from 0 to 65535"), std::string::npos)
      << out;
  const std::string mb(1 << 20, 'm');
  ASSERT_EQ(Script(R"({"jsonrpc":"2.0","method":"AppendText","params":[")" + mb + R"("],"id":3})", &out), 1);
  EXPECT_NE(Py(out).find("Text: the text is longer than 65340 bytes"), std::string::npos) << out;
  // A script that holds a NUL byte is not JSON text.
  EXPECT_EQ(Script(std::string("{\"method\":\"AppendText\",\"params\":[\"a\0b\"]}", 38), &out), 1);
  EXPECT_EQ(Text(), "Start\n");
}

// Text after the script's value is no part of a script: nothing runs (with --save nothing is
// saved), and the answer is the parse error. A failing request's id is named as the answer
// writes it.
TEST_F(ScriptCli, TextAfterTheScriptIsRefusedAndIdsAreNamedAsAnswered) {
  const std::string before = StoredItems();
  std::string out;
  EXPECT_EQ(Script(R"({"jsonrpc":"2.0","method":"AppendText","params":[" more"],"id":1} garbage ]]])", &out), 1);
  EXPECT_EQ(Py(out), Error(-32700, "Error parsing JSON request", "null"));
  EXPECT_EQ(StoredItems(), before);
  EXPECT_EQ(Text(), "Start\n");
  for (const char* id : {"1e300", "7.9", "-3"}) {
    SCOPED_TRACE(id);
    tolva_test::WriteFile(folder.Path("s.json"), std::string(R"({"jsonrpc":"2.0","method":"foobar","id":)") + id + "}");
    std::string err;
    EXPECT_EQ(Shell("(" + Bin() + " script j.nsf s.json --note " + note + " --item Body 2>&1 >answers.json)", &err), 1);
    const std::string shown = Py(tolva_test::ReadFile(folder.Path("answers.json")));
    const size_t at = shown.find("\"id\":");
    ASSERT_NE(at, std::string::npos) << shown << " / " << err;
    const std::string answered = shown.substr(at + 5, shown.find(',', at) - at - 5);
    EXPECT_NE(err.find("request " + answered + ": "), std::string::npos) << err << " / " << shown;
  }
}

// After --save the failure line says what became of the note: saved with what the requests
// that worked did, or nothing saved when none changed anything (the file byte for byte as it
// was). A saved change whose answers could not be written says it was saved, so that it is
// not made twice.
TEST_F(ScriptCli, TheLineSaysWhetherTheNoteWasSaved) {
  const std::string saved = "saved note " + note + " in j.nsf with what the other requests did\n";
  const struct {
    const char* script;
    std::string ends;
    bool changes;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"foobar","id":1})", "; nothing was saved\n", false},
      {R"({"jsonrpc":"2.0","method":"AppendText","params":[" x"],"id":1)", "; nothing was saved\n", false},
      {R"([{"jsonrpc":"2.0","method":"foobar","id":1},)"
       R"({"jsonrpc":"2.0","method":"AppendTabs","params":[1e300],"id":2}])",
       "; 1 more failed; nothing was saved\n", false},
      {R"([{"jsonrpc":"2.0","method":"AppendText","params":[" kept"],"id":1},)"
       R"({"jsonrpc":"2.0","method":"foobar","id":2}])",
       "; " + saved, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string database = tolva_test::ReadFile(folder.Path("data/j.nsf"));
    tolva_test::WriteFile(folder.Path("s.json"), c.script);
    std::string err;
    EXPECT_EQ(Shell("(" + Bin() + " script j.nsf s.json --note " + note + " --item Body --save 2>&1 >/dev/null)", &err),
              1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.size() >= c.ends.size() && err.compare(err.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << err;
    EXPECT_EQ(tolva_test::ReadFile(folder.Path("data/j.nsf")) != database, c.changes);
  }
  tolva_test::WriteFile(folder.Path("s.json"), R"({"jsonrpc":"2.0","method":"AppendText","params":[" once"],"id":1})");
  std::string err;
  EXPECT_EQ(Shell("(" + Bin() + " script j.nsf s.json --note " + note + " --item Body --save 2>&1 >/dev/full)", &err),
            1);
  EXPECT_EQ(err, "tolva: saved note " + note + " in j.nsf; only its output failed: cannot write standard output: No "
                 "space left on device\n");
  EXPECT_EQ(Text(), "Start kept once\n");
}

}  // namespace
