// A fixture for the matching families' tests: a document's Body built from records, the
// chunk "Everything" on it, and its text read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"

namespace engine_test {

class WholeChunkTest : public EngineTest {
 protected:
  void TearDown() override {
    chunk.reset();
    EngineTest::TearDown();
  }
  void Body(const std::vector<tolva_test::CdRecord>& records) {
    item = Connect(AddBody(records));
    chunk.reset(item->DefineChunk("Everything"));
  }
  // One paragraph of one text run.
  void Text(const std::string& text) {
    Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1),
          tolva_test::CdParagraph(), tolva_test::CdText(text)});
  }
  // The text of every text run, in order.
  std::string AllText() {
    std::string out;
    for (const std::string& run : Runs()) out += run;
    return out;
  }
  std::vector<std::string> Runs() {
    std::vector<std::string> out;
    for (const Rec& r : NoteRecords(item))
      if (r.signature == tolva_test::sig::kText && r.bytes.size() > 8)
        out.emplace_back(r.bytes.begin() + 8, r.bytes.end());
    return out;
  }
  // How many records of the signature the item holds.
  int Count(WORD signature) {
    int n = 0;
    for (const Rec& r : NoteRecords(item)) n += r.signature == signature;
    return n;
  }
  // Every record's bytes, one after the other.
  std::string AllBytes() {
    std::string out;
    for (const Rec& r : NoteRecords(item)) out.append(r.bytes.begin(), r.bytes.end());
    return out;
  }

  TolvaRTItem* item = nullptr;
  std::unique_ptr<TolvaRTChunk> chunk;
};

}  // namespace engine_test
