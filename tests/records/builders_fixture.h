// Shared set-up of the element-builder tests: a session, a database with one document whose
// Body holds a paragraph, a connected rich-text item, builders run at the end of the Body (the
// pass is committed and saved), and builders run into a capture list (the writer's redirect)
// when only their records matter.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "records/context.h"
#include "support/cd_builder.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace records_test {

using tolva_test::Bytes;

// One record as the builders passed it (or as read back from a value).
struct Rec {
  WORD signature;
  Bytes bytes;  // as passed: header included, odd records with their pad byte
  WORD Word(size_t at) const { return static_cast<WORD>(bytes[at] | (bytes[at + 1] << 8)); }
  DWORD Dword(size_t at) const { return Word(at) | (static_cast<DWORD>(Word(at + 2)) << 16); }
  // The length the header says.
  DWORD Length() const;
  std::string Text(size_t at, size_t n) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), n);
  }
};

// The records of composite values (type words first), in order.
std::vector<Rec> RecordsOf(const std::vector<Bytes>& values);
std::vector<WORD> SignaturesOf(const std::vector<Rec>& records);
// One composite value made of passed records (for the structural checker).
Bytes ValueOf(const std::vector<Rec>& records);
// The chunk's event strings (heap copies, freed as the chunk frees them) and their count.
void SetEventStrings(TolvaRTChunk* chunk, WORD count, const std::vector<const char*>& texts);

class BuilderTest : public tolva_test::PlatformTest {
 public:
  using Builder = std::function<STATUS(ProcessingContext*)>;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the builder at the end of the Body of the test's document in one pass, commits and
  // saves. Answers the pass's status.
  STATUS Run(const Builder& build, const char* properties = nullptr);
  // Runs the builder with its records captured (the writer's redirect list), the item still
  // the target for its styles and paragraph ids.
  STATUS Capture(const Builder& build, const char* properties = nullptr);
  // Runs the builder into the item's output list (no redirect, nothing committed) and
  // captures what it emitted; the loaded records stay as they were.
  STATUS CaptureDirect(const Builder& build, const char* properties = nullptr);
  // The records Run added after the Body's own, or the captured ones.
  std::vector<Rec> Added() const;
  std::vector<WORD> AddedSignatures() const { return SignaturesOf(Added()); }
  const std::vector<Rec>& Captured() const { return captured; }
  // The first captured record of the signature (a failure, and a zero record, when none).
  const Rec& Find(WORD signature) const;
  // The Body's values as stored now.
  std::vector<Bytes> Values() const;
  // The stored Body passes the stream checker, reads back in a new session byte for byte and
  // whole, and no "Corrupt" line was logged.
  void ExpectSoundAndReloads();
  // Problems of the captured records as one value.
  std::string CapturedProblems() const;
  // A fresh context for a direct call, on the heap (the caller's to keep); the item's records
  // are loaded, as an engine pass has them.
  std::unique_ptr<ProcessingContext> NewContext(const char* properties = nullptr);

  std::unique_ptr<LSXLsiSession> session;
  tolva_test::Db db;
  NOTEID noteId = 0;
  TolvaRTItem* item = nullptr;
  size_t bodyRecords = 0;   // records of the Body before the builder ran
  std::vector<Rec> captured;
  static constexpr const char* kDbName = "build.nsf";
};

}  // namespace records_test
