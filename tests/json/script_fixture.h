// Shared set-up of the scripting tests: a document whose Body is built from records, its item
// and "Everything" chunk, scripts run on the chunk, and answers read back by Python's json
// module (every answer must parse as strict JSON) in a canonical form: keys sorted, no blanks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "support/process.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace json_test {

// Each text parsed by Python's json and written back canonically; "INVALID" for a text that
// does not parse, "" for an empty text.
inline std::vector<std::string> PyJson(const std::vector<std::string>& texts,
                                       const std::string& folder) {
  const std::string path = folder + "/answers.jsonl";
  std::string lines;
  for (const std::string& t : texts) {
    for (char c : t) EXPECT_NE(c, '\n') << "an answer holds a raw line feed";
    lines += t + "\n";
  }
  tolva_test::WriteFile(path, lines);
  std::string out;
  tolva_test::RunCommand(
      "/usr/bin/python3 -c '\n"
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\"):\n"
      "    line = line.rstrip(\"\\n\")\n"
      "    if not line:\n"
      "        print(\"\"); continue\n"
      "    try:\n"
      "        print(json.dumps(json.loads(line), sort_keys=True, ensure_ascii=False,"
      " separators=(\",\", \":\")))\n"
      "    except Exception:\n"
      "        print(\"INVALID\")\n"
      "' " + path,
      &out);
  std::vector<std::string> result;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    result.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return result;
}

class ScriptTest : public engine_test::EngineTest {
 protected:
  void TearDown() override {
    chunk.reset();
    engine_test::EngineTest::TearDown();
  }
  // A document whose Body holds these records, its item and the chunk `definition`.
  void Body(const std::vector<tolva_test::CdRecord>& records,
            const char* definition = "Everything") {
    noteId = AddBody(records);
    item = Connect(noteId);
    chunk.reset(item->DefineChunk(definition));
    ASSERT_NE(chunk, nullptr);
  }
  // One paragraph of one text run.
  void Text(const std::string& text) {
    Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1),
          tolva_test::CdParagraph(), tolva_test::CdText(text)});
  }
  // The chunk's script answers ("" when there are none).
  std::string Run(const std::string& script, const char* options = "") {
    char* answers = chunk->JSONScript(script.c_str(), 0, options);
    std::string out = answers ? answers : "";
    if (answers) session->TolvaDeallocPtr(answers);
    return out;
  }
  // The answers of a script in Python's canonical form.
  std::string Canonical(const std::string& script, const char* options = "") {
    const std::string answers = Run(script, options);
    if (answers.empty()) return "";
    return PyJson({answers}, folder_.root())[0];
  }
  // The text of every text run of the item, in order.
  std::string AllText() {
    std::string out;
    for (const engine_test::Rec& r : NoteRecords(item))
      if (r.signature == tolva_test::sig::kText && r.bytes.size() > 8)
        out.append(r.bytes.begin() + 8, r.bytes.end());
    return out;
  }
  int Count(WORD signature) {
    int n = 0;
    for (const engine_test::Rec& r : NoteRecords(item)) n += r.signature == signature;
    return n;
  }

  NOTEID noteId = 0;
  TolvaRTItem* item = nullptr;
  std::unique_ptr<TolvaRTChunk> chunk;
};

}  // namespace json_test
