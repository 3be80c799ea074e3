// Shared fixture of the record-layer tests: a session, a database with one note, and a
// stand-in item whose state the record layer reaches through gRecordItemView (the item class
// itself is not linked into these tests).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "records/context.h"
#include "records/records.h"
#include "session/session.h"
#include "support/cd_builder.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace records_test {

using tolva_test::Bytes;
using tolva_test::CdRecord;

// What a connected item holds for the record layer.
struct FakeItem {
  RecordItemView view{};
  RecordList* loaded = nullptr;
  RecordList* output = nullptr;
  DWORD textAppend = 0;
  WORD autoMergeText = 1;
  std::string name;

  TolvaRTItem* handle() { return reinterpret_cast<TolvaRTItem*>(this); }
};

bool FakeItemView(TolvaRTItem* item, RecordItemView* view);

// A MIME part value (type word first) with the boundary "--b\r\n", the headers and the body;
// `headersClaim` non-zero makes the part claim that many header bytes instead.
Bytes MimePartValue(const std::string& headers, const std::string& body, DWORD headersClaim = 0);

class RecordsTest : public tolva_test::PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Connects the fake item to `name` of the note.
  void Connect(const std::string& name, WORD containerType = 0);
  // Writes composite values (type word included) as the values of `name`.
  void PutValues(const std::string& name, const std::vector<Bytes>& values, WORD type = 1);
  // Stores values that the platform would refuse to write (broken records, oversize values):
  // the note is saved with stand-in values whose bytes are then replaced in the database file,
  // and opened again, as damage on disk would be met. Reconnects the fake item.
  void PutDamagedValues(const std::string& name, const std::vector<Bytes>& values);
  // Loads the item's records (the list is freed at teardown).
  RecordList* Load(int textReferences = 0);
  // A writer for the fake item on the heap.
  std::unique_ptr<WriterContext> NewWriter();

  // The signatures of a list's nodes, in order.
  static std::vector<WORD> Signatures(const RecordList* list);
  // Log lines that contain `text`.
  static std::vector<std::string> LogWith(const std::string& text);

  std::unique_ptr<LSXLsiSession> session;
  tolva_test::Db db;
  tolva_test::Note note;
  FakeItem item;
  std::vector<RecordList*> lists;
  RecordItemViewFn savedView = nullptr;  // put back at teardown (real items may follow)
};

}  // namespace records_test
