// Notes: ids, OIDs, whole-note updates in one transaction, deletion, handles.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/store.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;

class StoreNote : public tolva_test::PlatformTest {
 protected:
  void SetUp() override { db_ = tolva_test::CreateDb("notes.nsf"); }
  // A saved note with the given Subject; answers its id.
  NOTEID Save(const char* subject) {
    auto n = tolva_test::NewNote(db_);
    EXPECT_EQ(NSFItemSetText(n, "Subject", subject, MAXWORD), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    return id;
  }
  std::string Subject(NOTEID id) {
    auto n = tolva_test::OpenNote(db_, id);
    char buf[64];
    NSFItemGetText(n, "Subject", buf, sizeof buf);
    return buf;
  }
  tolva_test::Db db_;
};

TEST_F(StoreNote, AnOpenRefusedForWantOfHandlesLeavesNoResponseTableBehind) {
  NOTEID id = Save("parent");
  std::vector<NOTEHANDLE> held;  // every note handle the table can give
  for (NOTEHANDLE h = 0; NSFNoteCreate(db_, &h) == NOERROR;) {
    held.push_back(h);
    ASSERT_LT(held.size(), 70000u);
  }
  const size_t live = nrt_test::LiveMemoryHandles();
  NOTEHANDLE refused = 0;
  EXPECT_EQ(NSFNoteOpen(db_, id, OPEN_RESPONSE_ID_TABLE, &refused), ERR_MEMORY);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), live);
  for (NOTEHANDLE h : held) NSFNoteClose(h);
}

TEST_F(StoreNote, IdsOidsAndSequences) {
  auto n = tolva_test::NewNote(db_);
  NOTEID id = 1;
  ORIGINATORID created;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  NSFNoteGetInfo(n, _NOTE_OID, &created);
  EXPECT_EQ(id, 0u) << "a new note has no id before its first update";
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  ORIGINATORID oid;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  NSFNoteGetInfo(n, _NOTE_OID, &oid);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(oid.Sequence, 1u);
  // The UNID is fixed at creation; its note part is the creation time.
  EXPECT_EQ(std::memcmp(&oid, &created, sizeof(UNID)), 0);
  TIMEDATE added;
  NSFNoteGetInfo(n, _NOTE_ADDED_TO_FILE, &added);
  EXPECT_LE(TimeDateCompare(&oid.Note, &added), 0);
  ASSERT_EQ(NSFNoteUpdate(n, UPDATE_FORCE), NOERROR);
  NSFNoteGetInfo(n, _NOTE_OID, &oid);
  EXPECT_EQ(oid.Sequence, 2u);
  EXPECT_EQ(Save("b"), 8u);
  EXPECT_EQ(Save("c"), 12u);

  // Look-ups by id and by UNID agree with the note.
  ORIGINATORID byId;
  WORD cls = 0;
  ASSERT_EQ(NSFDbGetNoteInfo(db_, 4, &byId, nullptr, &cls), NOERROR);
  EXPECT_EQ(std::memcmp(&byId, &oid, sizeof oid), 0);
  EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
  UNID unid{oid.File, oid.Note};
  NOTEID found = 0;
  ASSERT_EQ(NSFDbGetNoteInfoByUNID(db_, &unid, &found, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(found, 4u);
  tolva_test::Note again;
  ASSERT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, again.out()), NOERROR);
  EXPECT_EQ(NSFDbGetNoteInfo(db_, 16, nullptr, nullptr, nullptr), ERR_NOTE_NOT_FOUND);
  UNID none{};
  EXPECT_EQ(NSFNoteOpenByUNID(db_, &none, 0, again.out()), ERR_NOTE_NOT_FOUND);
}

TEST_F(StoreNote, AFailedUpdateLeavesThePreviousVersion) {
  NOTEID id = Save("first");
  auto n = tolva_test::OpenNote(db_, id);
  ASSERT_EQ(NSFItemSetText(n, "Subject", "second", MAXWORD), NOERROR);
  for (int i = 0; i < 5; ++i) {
    std::string name = "Extra" + std::to_string(i);
    ASSERT_EQ(NSFItemSetText(n, name.c_str(), "x", MAXWORD), NOERROR);
  }
  ORIGINATORID before;
  NSFNoteGetInfo(n, _NOTE_OID, &before);
  nrt_test::FailUpdateAfterItems(3);  // three items written, then the fault
  EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_FAILURE);
  {
    auto stored = tolva_test::OpenNote(db_, id);
    EXPECT_EQ(tolva_test::DumpItems(stored), "Subject 0004 0005" + std::string("6669727374") + "\n");
  }
  ORIGINATORID after;
  NSFNoteGetInfo(n, _NOTE_OID, &after);
  EXPECT_EQ(after.Sequence, before.Sequence) << "the open note is unchanged by the failure";
  // The note in memory keeps its changes and a second update writes them.
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  EXPECT_EQ(Subject(id), "second");

  // A new note whose first update fails is not stored at all and keeps id 0.
  auto fresh = tolva_test::NewNote(db_);
  NSFItemSetText(fresh, "A", "1", MAXWORD);
  NSFItemSetText(fresh, "B", "2", MAXWORD);
  nrt_test::FailUpdateAfterItems(1);
  EXPECT_EQ(NSFNoteUpdate(fresh, 0), ERR_FAILURE);
  NOTEID freshId = 1;
  NSFNoteGetInfo(fresh, _NOTE_ID, &freshId);
  EXPECT_EQ(freshId, 0u);
  EXPECT_EQ(NSFDbGetNoteInfo(db_, 8, nullptr, nullptr, nullptr), ERR_NOTE_NOT_FOUND);
  ASSERT_EQ(NSFNoteUpdate(fresh, 0), NOERROR);
  NSFNoteGetInfo(fresh, _NOTE_ID, &freshId);
  EXPECT_EQ(freshId, 8u) << "the failed attempt used no id";
}

TEST_F(StoreNote, AWriterHoldingTheLockGivesBusy) {
  NOTEID id = Save("kept");
  nrt_test::SetStoreBusyTimeout(50);
  tolva_test::Db db2 = tolva_test::OpenDb("notes.nsf");
  nrt_test::SetStoreBusyTimeout(-1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.data() + "/notes.nsf").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    auto n = tolva_test::OpenNote(db2, id);
    NSFItemSetText(n, "Subject", "lost", MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_BUSY);
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(Subject(id), "kept");
}

TEST_F(StoreNote, AnUnforcedUpdateOfANoteChangedSinceItWasOpenedConflicts) {
  NOTEID id = Save("first");
  auto mine = tolva_test::OpenNote(db_, id);
  auto theirs = tolva_test::OpenNote(db_, id);
  ASSERT_EQ(NSFItemSetText(theirs, "Subject", "theirs", MAXWORD), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(theirs, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(theirs, 0), NOERROR) << "a handle's own updates never conflict";
  ORIGINATORID before;
  NSFNoteGetInfo(mine, _NOTE_OID, &before);
  ASSERT_EQ(NSFItemSetText(mine, "Subject", "mine", MAXWORD), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(mine, 0), ERR_CONFLICT);
  EXPECT_EQ(Subject(id), "theirs") << "a conflict writes nothing";
  ORIGINATORID after;
  NSFNoteGetInfo(mine, _NOTE_OID, &after);
  EXPECT_EQ(after.Sequence, before.Sequence);
  // Forced, the update overwrites, and the handle may go on from there unforced.
  ASSERT_EQ(NSFNoteUpdate(mine, UPDATE_FORCE), NOERROR);
  EXPECT_EQ(Subject(id), "mine");
  ASSERT_EQ(NSFItemSetText(mine, "Subject", "mine again", MAXWORD), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(mine, 0), NOERROR);
  EXPECT_EQ(Subject(id), "mine again");
  // Another process's connection counts the same.
  tolva_test::Db other = tolva_test::OpenDb("notes.nsf");
  auto there = tolva_test::OpenNote(other, id);
  ASSERT_EQ(NSFNoteUpdate(mine, 0), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(there, 0), ERR_CONFLICT);
  // A reopened note holds the stored sequence: no conflict.
  auto fresh = tolva_test::OpenNote(db_, id);
  EXPECT_EQ(NSFNoteUpdate(fresh, 0), NOERROR);
}

TEST_F(StoreNote, DeletionWithAndWithoutStub) {
  NOTEID a = Save("a"), b = Save("b");
  ORIGINATORID oid;
  ASSERT_EQ(NSFDbGetNoteInfo(db_, a, &oid, nullptr, nullptr), NOERROR);
  ASSERT_EQ(NSFNoteDelete(db_, a, 0), NOERROR);
  ASSERT_EQ(NSFNoteDelete(db_, b, UPDATE_NOSTUB), NOERROR);
  tolva_test::Note n;
  EXPECT_EQ(NSFNoteOpen(db_, a, 0, n.out()), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NSFNoteOpen(db_, b, 0, n.out()), ERR_NOTE_NOT_FOUND);
  UNID unid{oid.File, oid.Note};
  EXPECT_EQ(NSFDbGetNoteInfoByUNID(db_, &unid, nullptr, nullptr, nullptr, nullptr), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NSFNoteDelete(db_, a, 0), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NSFNoteDelete(db_, 400, 0), ERR_NOTE_NOT_FOUND);
  // The stub keeps its row (so its id is never given again), the other is gone.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.data() + "/notes.nsf").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw, "SELECT note_id, deleted FROM notes ORDER BY note_id", -1, &s, nullptr);
  std::string rows;
  while (sqlite3_step(s) == SQLITE_ROW)
    rows += std::to_string(sqlite3_column_int(s, 0)) + ":" + std::to_string(sqlite3_column_int(s, 1)) + " ";
  sqlite3_finalize(s);
  sqlite3_close(raw);
  EXPECT_EQ(rows, "4:1 ");
  EXPECT_EQ(Save("c"), 12u);
  // A note deleted while open cannot be updated back to life.
  auto open = tolva_test::OpenNote(db_, 12);
  ASSERT_EQ(NSFNoteDelete(db_, 12, 0), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(open, 0), ERR_NOTE_NOT_FOUND);
}

TEST_F(StoreNote, ModifiedNoteTables) {
  int64_t c0 = 0, c1 = 0, c2 = 0;
  ASSERT_EQ(platform::store::ChangeCounter(db_, &c0), NOERROR);
  NOTEID a = Save("a");
  ASSERT_EQ(platform::store::ChangeCounter(db_, &c1), NOERROR);
  EXPECT_GT(c1, c0) << "every write raises the change counter";
  TIMEDATE between;
  {
    auto form = tolva_test::NewNote(db_);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NSFNoteGetInfo(form, _NOTE_MODIFIED, &between);
  }
  // Times count hundredths: let the clock move on (the change counter is the exact measure).
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  NOTEID b = Save("b"), c = Save("c");
  ASSERT_EQ(NSFNoteDelete(db_, c, 0), NOERROR);
  ASSERT_EQ(platform::store::ChangeCounter(db_, &c2), NOERROR);
  EXPECT_EQ(c2, c1 + 4) << "the form, two documents and a deletion";
  DHANDLE t = 0;
  TIMEDATE until;
  ASSERT_EQ(NSFDbGetModifiedNoteTable(db_, NOTE_CLASS_DOCUMENT, nullptr, &until, &t), NOERROR);
  EXPECT_EQ(IDEntries(t), 2u) << "documents only, the deleted one left out";
  EXPECT_TRUE(IDIsPresent(t, a));
  EXPECT_TRUE(IDIsPresent(t, b));
  IDDestroyTable(t);
  ASSERT_EQ(NSFDbGetModifiedNoteTable(db_, NOTE_CLASS_ALL, &between, nullptr, &t), NOERROR);
  NOTEID first = 0;
  EXPECT_TRUE(IDScan(t, TRUE, &first));
  EXPECT_EQ(first, b) << "only what changed after the form";
  EXPECT_EQ(IDEntries(t), 1u);
  IDDestroyTable(t);
}

TEST_F(StoreNote, StaleHandlesAnswerAStatus) {
  auto n = tolva_test::NewNote(db_);
  NOTEHANDLE h = n.get();
  n.Close();
  WORD cls;
  EXPECT_EQ(NSFNoteClose(h), ERR_HANDLE);
  EXPECT_EQ(NSFNoteUpdate(h, 0), ERR_HANDLE);
  EXPECT_EQ(NSFNoteGetInfo(h, _NOTE_CLASS, &cls), ERR_HANDLE);
  EXPECT_EQ(NSFItemSetText(h, "A", "b", MAXWORD), ERR_HANDLE);
  EXPECT_EQ(NSFItemGetText(h, "A", nullptr, 0), 0);
  // Handles given out later never bring the closed one back to life.
  for (int i = 0; i < 5000; ++i) {
    tolva_test::Note other = tolva_test::NewNote(db_);
    ASSERT_NE(other.get(), h);
  }
  EXPECT_EQ(NSFNoteGetInfo(h, _NOTE_CLASS, &cls), ERR_HANDLE);
  DBHANDLE d = db_.get();
  db_.Close();
  NOTEHANDLE nh = 0;
  EXPECT_EQ(NSFDbClose(d), ERR_HANDLE);
  EXPECT_EQ(NSFNoteCreate(d, &nh), ERR_HANDLE);
  EXPECT_EQ(NSFNoteOpen(d, 4, 0, &nh), ERR_HANDLE);
  EXPECT_EQ(NSFNoteOpen(0x12345678, 4, 0, &nh), ERR_HANDLE);
  // A database handle is no note handle and the reverse.
  db_ = tolva_test::OpenDb("notes.nsf");
  EXPECT_EQ(NSFNoteClose(db_.get()), ERR_HANDLE);
}

TEST_F(StoreNote, CopiesHeaderFieldsAndResponses) {
  NOTEID parent = Save("parent");
  ORIGINATORID poid;
  NSFDbGetNoteInfo(db_, parent, &poid, nullptr, nullptr);
  NOTEID child = 0;
  {
    auto r = tolva_test::NewNote(db_);
    Bytes ref;
    tolva_test::AddWord(ref, TYPE_NOTEREF_LIST);
    tolva_test::AddWord(ref, 1);
    const BYTE* u = reinterpret_cast<const BYTE*>(&poid);
    ref.insert(ref.end(), u, u + sizeof(UNID));
    ASSERT_EQ(tolva_test::AppendRaw(r, "$REF", ITEM_SUMMARY, ref), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(r, 0), NOERROR);
    NSFNoteGetInfo(r, _NOTE_ID, &child);
    NOTEID p = 0;
    NSFNoteGetInfo(r, _NOTE_PARENT_NOTEID, &p);
    EXPECT_EQ(p, parent);
  }
  tolva_test::Note pn;
  ASSERT_EQ(NSFNoteOpen(db_, parent, OPEN_RESPONSE_ID_TABLE, pn.out()), NOERROR);
  DHANDLE responses = 0;
  DWORD count = 0;
  NSFNoteGetInfo(pn, _NOTE_RESPONSES, &responses);
  NSFNoteGetInfo(pn, _NOTE_RESPONSE_COUNT, &count);
  EXPECT_EQ(count, 1u);
  ASSERT_NE(responses, 0u);
  EXPECT_TRUE(IDIsPresent(responses, child));

  // An in-memory copy given a new OID and id 0 becomes a new note when saved.
  tolva_test::Note copy;
  ASSERT_EQ(NSFNoteCopy(pn, copy.out()), NOERROR);
  ORIGINATORID fresh;
  ASSERT_EQ(NSFDbGenerateOID(db_, &fresh), NOERROR);
  NOTEID zero = 0;
  NSFNoteSetInfo(copy, _NOTE_OID, &fresh);
  NSFNoteSetInfo(copy, _NOTE_ID, &zero);
  NSFItemSetText(copy, "Subject", "copy", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
  NOTEID copyId = 0;
  NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
  EXPECT_NE(copyId, parent);
  EXPECT_EQ(Subject(parent), "parent");
  EXPECT_EQ(Subject(copyId), "copy");
  // Copying items replaces the names the source has.
  auto target = tolva_test::NewNote(db_);
  NSFItemSetText(target, "Subject", "old", MAXWORD);
  NSFItemSetText(target, "Own", "kept", MAXWORD);
  ASSERT_EQ(NSFNoteCopyItems(copy, target, TRUE, 0, 0), NOERROR);
  char buf[32];
  EXPECT_EQ(NSFItemGetTextListEntries(target, "Subject"), 1);
  NSFItemGetText(target, "Subject", buf, sizeof buf);
  EXPECT_STREQ(buf, "copy");
  EXPECT_TRUE(NSFItemIsPresent(target, "Own", 3));
}

// A read of some items (NSFNoteOpenItems) takes every value of the names asked for, in item
// order and without regard to case, reads no other item (a damaged one it does not ask for
// does not stop it), and its note is never saved; a search without a formula reads no item
// either. `Other` is stored damaged (a value of one byte) from outside.
TEST_F(StoreNote, SomeItemsOnlyAndNeverSaved) {
  NOTEID id = 0;
  {
    auto n = tolva_test::NewNote(db_);
    ASSERT_EQ(NSFItemSetText(n, "Form", "Memo", MAXWORD), NOERROR);
    const double number = 7;
    ASSERT_EQ(NSFItemSetNumber(n, "Number", &number), NOERROR);
    for (const char* v : {"first", "second"})
      ASSERT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "Subject", 7, TYPE_TEXT, v, DWORD(std::strlen(v))), NOERROR);
    ASSERT_EQ(NSFItemSetText(n, "Other", "to be damaged", MAXWORD), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteGetInfo(n, _NOTE_ID, &id);
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.data() + "/notes.nsf").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "UPDATE items SET value = x'00' WHERE name = 'Other'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);

  NOTEHANDLE whole = 0;
  EXPECT_EQ(NSFNoteOpen(db_, id, 0, &whole), ERR_INVALID_DATA);
  const char* names[] = {"subject", "NUMBER", "Missing"};
  NOTEHANDLE some = 0;
  ASSERT_EQ(NSFNoteOpenItems(db_, id, 0, names, 3, &some), NOERROR);
  std::vector<std::string> values;
  BLOCKID item{}, value{};
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(some, "Subject", 7, &item, nullptr, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(some, item, "Subject", 7, &item, nullptr, &value, &length)) {
    const char* p = OSLockBlock(const char, value);
    values.emplace_back(p + 2, length - 2);
    OSUnlockBlock(value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"first", "second"}));
  double number = 0;
  EXPECT_TRUE(NSFItemGetNumber(some, "Number", &number));
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(NSFItemIsPresent(some, "Form", 4));
  EXPECT_FALSE(NSFItemIsPresent(some, "Other", 5));
  ORIGINATORID oid{};
  NSFNoteGetInfo(some, _NOTE_OID, &oid);
  EXPECT_NE(oid.Sequence, 0u) << "the header is read whole";
  // Saved, it would lose what it lacks: refused, for a copy of it too.
  ASSERT_EQ(NSFItemSetText(some, "Subject", "changed", MAXWORD), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(some, UPDATE_FORCE), ERR_PARTIAL_NOTE);
  NOTEHANDLE copy = 0;
  ASSERT_EQ(NSFNoteCopy(some, &copy), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(copy, UPDATE_FORCE), ERR_PARTIAL_NOTE);
  NSFNoteClose(copy);
  NSFNoteClose(some);
  // The damaged item, asked for, is read and refused.
  const char* damaged[] = {"Other"};
  EXPECT_EQ(NSFNoteOpenItems(db_, id, 0, damaged, 1, &some), ERR_INVALID_DATA);

  // Every note matches a search without a formula, read or not.
  struct Hits {
    std::vector<NOTEID> ids;
    static STATUS Cb(void* ctx, const SEARCH_MATCH* m, const void*) {
      if (m->SERetFlags & SE_FMATCH) static_cast<Hits*>(ctx)->ids.push_back(m->ID);
      return NOERROR;
    }
  } hits;
  EXPECT_EQ(NSFSearch(db_, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Hits::Cb, &hits, nullptr), NOERROR);
  EXPECT_EQ(hits.ids, std::vector<NOTEID>{id});
}

}  // namespace
