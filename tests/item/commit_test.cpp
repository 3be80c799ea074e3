// Commit and save: when records are written back, that a failed or refused write never loses
// the item, CacheRecords, the design collection refresh, the NoteID after saving, FixupMode.
#include <cstring>
#include <string>
#include <vector>

#include "item/append.h"
#include "item_fixture.h"
#include "records/emitter.h"
#include "records/loader.h"
#include "records/records.h"

namespace {

using item_test::ItemTest;
using tolva_test::Bytes;

class ItemCommit : public ItemTest {
 protected:
  // The texts of the text runs of the item's values in `note`, joined by "|".
  static std::string Texts(NOTEHANDLE note, const char* name) {
    std::string out;
    for (const Bytes& v : tolva_test::ItemValues(note, name)) {
      size_t at = 2;
      while (at + 4 <= v.size()) {
        WORD sig = tolva_test::WordAt(v.data(), at);
        DWORD length;
        if ((sig >> 8) == 0xFF)
          length = tolva_test::WordAt(v.data(), at + 2);
        else if ((sig >> 8) == 0)
          length = tolva_test::DwordAt(v.data(), at + 2);
        else
          length = sig >> 8;
        if (length < 2) break;
        if (sig == 0xFF85 && length > 8) {
          if (!out.empty()) out += "|";
          out.append(reinterpret_cast<const char*>(v.data() + at + 8), length - 8);
        }
        at += length + (length & 1);
      }
    }
    return out;
  }
  WORD Append(TolvaRTItem& item, const std::string& text) {
    return item.chunk->AppendText(text.c_str(), WORD(text.size()), nullptr);
  }
  // Adds a record that no value can hold at the end of the list (so writing it fails);
  // answers its node, or null.
  static RecordNode* AppendUnstorableRecord(RecordList* list) {
    std::vector<BYTE> giant(65405, 0);
    giant[0] = 0x85;
    giant[1] = 0xFF;
    RecordNode* tail = list->first;
    while (tail->next) tail = tail->next;
    if (AppendRecordCopy(giant.data(), 0xFF85, DWORD(giant.size()), &tail) != 0) return nullptr;
    return tail;
  }
};

TEST_F(ItemCommit, CommitWithoutRecordsChangesNothing) {
  NOTEID id = AddBodyDocument("kept");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  std::string before = tolva_test::DumpItems(note);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.Commit();
  EXPECT_EQ(item.status, 0);
  EXPECT_EQ(tolva_test::DumpItems(note), before);
}

TEST_F(ItemCommit, ChangesAreWrittenAtOnceAndSavedBySave) {
  NOTEID id = AddBodyDocument("one");
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.Connect("", "items.nsf", item_test::IdText(id).c_str(), "Body", 0, nullptr), 0);
  ASSERT_NE(item.chunk, nullptr);  // the whole-item chunk, as every Connect form gives
  ASSERT_EQ(Append(item, "two"), 0);
  // Written into the note in memory at once; the database still has the old body.
  EXPECT_EQ(Texts(item.hNote, "Body"), "one|two");
  EXPECT_EQ(item.state->loadedList, nullptr);
  {
    tolva_test::Note stored = tolva_test::OpenNote(db, id);
    EXPECT_EQ(Texts(stored, "Body"), "one");
  }
  ASSERT_EQ(item.Save(), 0);
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  EXPECT_EQ(Texts(stored, "Body"), "one|two");
  for (const Bytes& v : tolva_test::ItemValues(stored, "Body"))
    EXPECT_TRUE(tolva_test::CheckCompositeValue(v).empty())
        << tolva_test::JoinProblems(tolva_test::CheckCompositeValue(v));
}

TEST_F(ItemCommit, CachedRecordsAreWrittenOnceBySave) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.SetPropertyNumber("CacheRecords", 1);
  ASSERT_EQ(Append(item, "two"), 0);
  ASSERT_EQ(Append(item, "three"), 0);
  EXPECT_EQ(Texts(note, "Body"), "one");  // nothing written yet
  ASSERT_NE(item.state->loadedList, nullptr);
  ASSERT_EQ(item.Save(), 0);
  EXPECT_EQ(item.state->loadedList, nullptr);
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  EXPECT_EQ(Texts(stored, "Body"), "one|two|three");
}

// Cached records point into the values they were loaded from: they stay readable after the
// item was replaced behind them and after the note closed (under ASan a freed value would
// show), and what they hold is what a save writes.
TEST_F(ItemCommit, CachedRecordsOutliveTheValuesTheyWereLoadedFrom) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.SetPropertyNumber("CacheRecords", 1);
  ASSERT_EQ(Append(item, "two"), 0);
  ASSERT_EQ(NSFItemDelete(note, "Body", 4), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Body", "replaced", MAXWORD), NOERROR);
  ASSERT_EQ(Append(item, "three"), 0);
  ASSERT_EQ(item.Save(), 0);
  EXPECT_EQ(Texts(note, "Body"), "one|two|three");

  ASSERT_EQ(Append(item, "four"), 0);
  note.Close();
  ASSERT_EQ(Append(item, "five"), 0);
  std::string held;
  for (RecordNode* n = item.state->loadedList->first; n; n = n->next)
    if (n->signature == 0xFF85 && n->length > 8)
      held.append(reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8).append("|");
  EXPECT_EQ(held, "one|two|three|four|five|");
  EXPECT_NE(item.Save(), 0);  // the note is gone: nothing to write into
}

TEST_F(ItemCommit, UnsavedCachedChangesAreLostWithTheItem) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  {
    TolvaRTItem item(session.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    item.CacheRecords = 1;
    ASSERT_EQ(Append(item, "two"), 0);
  }
  EXPECT_EQ(Texts(note, "Body"), "one");
}

TEST_F(ItemCommit, SaveWithoutCacheDoesNotCommitHeldRecords) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.state->loadedList = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  ASSERT_NE(item.state->loadedList, nullptr);
  // A change held in the list: the last text run loses its text.
  RecordNode* last = item.state->loadedList->first;
  while (last->next) last = last->next;
  last->length = 8;
  ASSERT_EQ(item.Save(), 0);
  EXPECT_NE(item.state->loadedList, nullptr);
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  EXPECT_EQ(Texts(stored, "Body"), "one");
}

TEST_F(ItemCommit, AnIncompleteListIsNeverWrittenBack) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  std::string before = tolva_test::DumpItems(note);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.state->loadedList = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  ASSERT_NE(item.state->loadedList, nullptr);
  item.state->loadedList->incomplete = 1;
  EXPECT_EQ(Append(item, "two"), ERR_RECORD_SHORT);
  EXPECT_EQ(tolva_test::DumpItems(note), before);
  item.Commit();
  EXPECT_EQ(item.status, ERR_RECORD_SHORT);
  EXPECT_EQ(item.state->loadedList, nullptr);
  EXPECT_EQ(tolva_test::DumpItems(note), before);
}

TEST_F(ItemCommit, AFailedWriteKeepsTheOldValues) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  std::string before = tolva_test::DumpItems(note);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(AppendUnstorableRecord(list), nullptr);
  item.state->loadedList = list;
  item.Commit();
  EXPECT_NE(item.status, 0);
  EXPECT_EQ(tolva_test::DumpItems(note), before);
}

TEST_F(ItemCommit, SaveAnswersAFailedCommitAndKeepsTheCachedRecords) {
  NOTEID id = AddBodyDocument("one");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  std::string before = tolva_test::DumpItems(note);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.CacheRecords = 1;
  ASSERT_EQ(Append(item, "two"), 0);
  RecordNode* unstorable = AppendUnstorableRecord(item.state->loadedList);
  ASSERT_NE(unstorable, nullptr);

  EXPECT_EQ(item.Save(), ERR_NOT_FIT);
  EXPECT_EQ(item.status, ERR_NOT_FIT);
  ASSERT_NE(item.state->loadedList, nullptr) << "the changes stay for a retry";
  EXPECT_EQ(tolva_test::DumpItems(note), before);
  {
    tolva_test::Note stored = tolva_test::OpenNote(db, id);
    EXPECT_EQ(Texts(stored, "Body"), "one") << "nothing was saved";
  }

  // The caller drops the record that does not fit and tries again.
  DeleteRecordNode(session.get(), unstorable);
  ASSERT_EQ(item.Save(), 0);
  EXPECT_EQ(item.state->loadedList, nullptr);
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  EXPECT_EQ(Texts(stored, "Body"), "one|two");
}

TEST_F(ItemCommit, SavingADesignBodyRefreshesTheDesignCollection) {
  static std::vector<DBHANDLE> refreshed;
  refreshed.clear();
  ItemHooks saved = gItemHooks;
  gItemHooks.refreshDesignCollection = [](DBHANDLE d) -> STATUS {
    refreshed.push_back(d);
    return 0;
  };
  AddDesign(NOTE_CLASS_FORM, "Main", "", "form body");
  TolvaRTItem form(session.get());
  ASSERT_EQ(form.ConnectForm("", "items.nsf", "Main", ""), 0);
  ASSERT_EQ(form.Save(), 0);
  EXPECT_EQ(refreshed, std::vector<DBHANDLE>{form.hDb});

  NOTEID id = AddBodyDocument("doc");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem doc(session.get());
  ASSERT_EQ(doc.ConnectBackend(note, "Body", 0), 0);
  ASSERT_EQ(doc.Save(), 0);
  EXPECT_EQ(refreshed.size(), 1u);
  gItemHooks = saved;
}

TEST_F(ItemCommit, SaveGivesANewNoteItsId) {
  tolva_test::Note note = tolva_test::NewNote(db);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 1), 0);
  EXPECT_EQ(item.noteId, 0u);
  ASSERT_EQ(item.Save(), 0);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(item.noteId, id);
  EXPECT_EQ(SavedValues(id, "Body").size(), 1u);
  EXPECT_EQ(SavedValues(id, "Body")[0].size(), 96u);

  TolvaRTItem unconnected(session.get());
  EXPECT_EQ(unconnected.Save(), ERR_NO_INPUT);
}

// Save(mode) holds the fix-up mode for its own save: a later change in the same process meets
// the structure rules as if no mode had ever been set.
TEST_F(ItemCommit, SaveWithAModeLeavesTheRulesOnForLaterChanges) {
  NOTEID id = AddBodyDocument("x");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  ASSERT_EQ(item.Save(1), 0);
  EXPECT_EQ(FixupMode, 0u);
  // A table cell outside any table breaks a rule: refused, the item as it was.
  const std::string before = Texts(note, "Body");
  const tolva_test::CdRecord cellRecord = tolva_test::CdTableCell(0, 0);
  Bytes cell = cellRecord.Stored();
  cell.resize(cellRecord.length());
  auto emit = [](WriterContext* writer, void* context) -> STATUS {
    const Bytes& record = *static_cast<const Bytes*>(context);
    return EmitRecord(record.data(), tolva_test::WordAt(record.data(), 0) & 0xFF, WORD(record.size()), writer);
  };
  EXPECT_EQ(AppendRecordsToItem(&item, emit, &cell), ERR_STRUCTURE);
  EXPECT_EQ(Texts(note, "Body"), before);
  ASSERT_EQ(item.Save(), 0);
  EXPECT_EQ(FixupMode, 0u);
}

}  // namespace
