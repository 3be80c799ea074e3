// Shared set-up of the engine and chunk tests: a session, a database in the test's own data
// folder, documents whose Body is built from CD records, a connected item, and the item's
// stored records read back one by one.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/answers.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "session/memory.h"
#include "session/messages.h"
#include "support/cd_builder.h"
#include "support/cd_checker.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace engine_test {

using tolva_test::Bytes;
using tolva_test::CdRecord;

// One stored record: signature (normalised) and its bytes, header included, no pad.
struct Rec {
  WORD signature;
  Bytes bytes;
};

// The records of composite values (type word first), in order.
inline std::vector<Rec> SplitRecords(const std::vector<Bytes>& values) {
  std::vector<Rec> out;
  for (const Bytes& v : values) {
    size_t at = 2;
    while (at + 2 <= v.size()) {
      DWORD length = 0;
      WORD signature = 0;
      if (ReadRecordHeader(v.data() + at, static_cast<DWORD>(v.size() - at), &length,
                           &signature) != 0 ||
          at + length > v.size())
        break;
      out.push_back({signature, Bytes(v.begin() + at, v.begin() + at + length)});
      at += length + (length & 1);
    }
  }
  return out;
}

inline std::vector<WORD> Signatures(const std::vector<Rec>& records) {
  std::vector<WORD> out;
  for (const Rec& r : records) out.push_back(r.signature);
  return out;
}

class EngineTest : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    nrt_test::CaptureMessages();
    nrt_test::ClearLog();
    db = tolva_test::CreateDb("engine.nsf");
  }
  void TearDown() override {
    items.clear();
    session.reset();
    db.Close();
    gSuppressMessages = 0;
    OSSetMessageRoutine(nullptr);
  }

  // A saved document whose Body holds the given values (each without its type word).
  NOTEID AddBodyValues(const std::vector<Bytes>& values) {
    tolva_test::Note note = tolva_test::NewNote(db);
    for (const Bytes& v : values) {
      Bytes typed;
      tolva_test::AddWord(typed, TYPE_COMPOSITE);
      typed.insert(typed.end(), v.begin(), v.end());
      EXPECT_EQ(tolva_test::AppendRaw(note, "Body", 0, typed), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  // A document whose Body values are stored as given, sound or not (written past the
  // platform's checks, straight into the database file).
  NOTEID AddDamagedBody(const std::vector<Bytes>& values) {
    std::vector<Bytes> placeholders(values.size(), tolva_test::StoredRecords({tolva_test::CdParagraph()}));
    NOTEID id = AddBodyValues(placeholders);
    sqlite3* file = nullptr;
    EXPECT_EQ(sqlite3_open((folder_.data() + "/engine.nsf").c_str(), &file), SQLITE_OK);
    sqlite3_busy_timeout(file, 5000);
    std::vector<sqlite3_int64> seqs;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(file, "SELECT seq FROM items WHERE note_id = ?1 AND name = 'Body' ORDER BY seq",
                       -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, id);
    while (sqlite3_step(q) == SQLITE_ROW) seqs.push_back(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    EXPECT_EQ(seqs.size(), values.size());
    for (size_t i = 0; i < values.size() && i < seqs.size(); ++i) {
      Bytes typed;
      tolva_test::AddWord(typed, TYPE_COMPOSITE);
      typed.insert(typed.end(), values[i].begin(), values[i].end());
      sqlite3_stmt* u = nullptr;
      sqlite3_prepare_v2(file, "UPDATE items SET value = ?1 WHERE note_id = ?2 AND seq = ?3", -1,
                         &u, nullptr);
      sqlite3_bind_blob(u, 1, typed.data(), static_cast<int>(typed.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(u, 2, id);
      sqlite3_bind_int64(u, 3, seqs[i]);
      EXPECT_EQ(sqlite3_step(u), SQLITE_DONE) << sqlite3_errmsg(file);
      sqlite3_finalize(u);
    }
    sqlite3_close(file);
    return id;
  }
  NOTEID AddBody(const std::vector<CdRecord>& records) {
    Bytes v = tolva_test::StoredRecords(records);
    return AddBodyValues({v});
  }
  // An item connected to the document's Body.
  TolvaRTItem* Connect(NOTEID id, const char* name = "Body") {
    items.push_back(std::make_unique<TolvaRTItem>(session.get()));
    TolvaRTItem* item = items.back().get();
    EXPECT_EQ(item->Connect("", "engine.nsf", id, name, 0, nullptr), 0);
    return item;
  }
  // A chunk of the item (null reported).
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // The values of the item as the item's note holds them now (in memory).
  static std::vector<Bytes> NoteValues(TolvaRTItem* item, const char* name = "Body") {
    return tolva_test::ItemValues(item->hNote, name);
  }
  static std::vector<Rec> NoteRecords(TolvaRTItem* item) { return SplitRecords(NoteValues(item)); }
  static void ExpectSound(TolvaRTItem* item) {
    auto problems = tolva_test::CheckCompositeValues(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << tolva_test::JoinProblems(problems);
  }

  std::unique_ptr<LSXLsiSession> session;
  tolva_test::Db db;
  std::vector<std::unique_ptr<TolvaRTItem>> items;
};

}  // namespace engine_test
