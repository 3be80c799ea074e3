// Attachments and database objects.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "support/store_support.h"
#include "support/test_env.h"

namespace {

class StoreAttach : public tolva_test::PlatformTest {
 protected:
  void SetUp() override { db_ = tolva_test::CreateDb("files.nsf"); }
  DWORD ObjectOf(NOTEHANDLE note, BLOCKID* item = nullptr) {
    BLOCKID it, value;
    if (NSFItemInfo(note, "$FILE", 5, &it, nullptr, &value, nullptr)) return 0;
    if (item) *item = it;
    FILEOBJECT fo;
    std::memcpy(&fo, OSLockBlock(BYTE, value) + 2, sizeof fo);
    OSUnlockBlock(value);
    return fo.Header.RRV;
  }
  bool ObjectExists(DWORD id) {
    DWORD size;
    return NSFDbGetObjectSize(db_, id, OBJECT_FILE, &size, nullptr, nullptr) == NOERROR;
  }
  tolva_test::Db db_;
};

struct Collected {
  std::string bytes;
  size_t calls = 0;
  size_t largest = 0;
};

STATUS Collect(const BYTE* p, DWORD n, void* ctx) {
  auto* c = static_cast<Collected*>(ctx);
  c->bytes.append(reinterpret_cast<const char*>(p), n);
  ++c->calls;
  c->largest = std::max<size_t>(c->largest, n);
  return NOERROR;
}

TEST_F(StoreAttach, TwentyMegabytesAttachExtractAndDetach) {
  std::string data(20 * 1024 * 1024 + 123, '\0');
  std::mt19937 rng(7);
  for (auto& c : data) c = char(rng());
  const std::string src = folder_.Path("big.bin");
  tolva_test::WriteFile(src, data);
  NOTEID id = 0;
  {
    auto n = tolva_test::NewNote(db_);
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "Big Report.bin", HOST_STREAM), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteGetInfo(n, _NOTE_ID, &id);
  }
  auto n = tolva_test::OpenNote(db_, id);
  EXPECT_TRUE(NSFNoteHasObjects(n, nullptr));
  BLOCKID item, value;
  DWORD len = 0;
  ASSERT_EQ(NSFItemInfo(n, "$FILE", 5, &item, nullptr, &value, &len), NOERROR);
  ASSERT_EQ(len, 2 + sizeof(FILEOBJECT) + 14);
  FILEOBJECT fo;
  const BYTE* v = OSLockBlock(BYTE, value);
  std::memcpy(&fo, v + 2, sizeof fo);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + 2 + sizeof fo, 14), "Big Report.bin");
  OSUnlockBlock(value);
  EXPECT_EQ(fo.FileSize, data.size());
  EXPECT_EQ(fo.HostType, HOST_STREAM);
  EXPECT_EQ(fo.CompressionType, COMPRESS_NONE);
  EXPECT_EQ(fo.FileNameLength, 14);
  WORD flags = 0;
  NSFItemQuery(n, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
  EXPECT_EQ(flags, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY);

  const std::string out = folder_.Path("out.bin");
  ASSERT_EQ(NSFNoteExtractFile(n, item, out.c_str(), nullptr), NOERROR);
  EXPECT_TRUE(tolva_test::ReadFile(out) == data);
  Collected c;
  ASSERT_EQ(NSFNoteExtractWithCallback(n, item, nullptr, 0, Collect, &c), NOERROR);
  EXPECT_TRUE(c.bytes == data);
  EXPECT_LE(c.largest, EXTRACT_BLOCK);
  EXPECT_EQ(c.calls, (data.size() + EXTRACT_BLOCK - 1) / EXTRACT_BLOCK);
  DWORD size = 0;
  ASSERT_EQ(NSFDbGetObjectSize(db_, fo.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
  EXPECT_EQ(size, data.size());

  // A callback's non-zero answer stops the walk and comes back.
  struct Stop {
    static STATUS Cb(const BYTE*, DWORD, void*) { return 20032; }
  };
  EXPECT_EQ(NSFNoteExtractWithCallback(n, item, nullptr, 0, Stop::Cb, nullptr), 20032);

  // Detaching keeps the object until the update; then it is gone.
  ASSERT_EQ(NSFNoteDetachFile(n, item), NOERROR);
  EXPECT_FALSE(NSFNoteHasObjects(n, nullptr));
  EXPECT_TRUE(ObjectExists(fo.Header.RRV));
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  EXPECT_FALSE(ObjectExists(fo.Header.RRV));
}

TEST_F(StoreAttach, ObjectsOfUnsavedOrDeletedNotesAreFreed) {
  const std::string src = folder_.Path("small.txt");
  tolva_test::WriteFile(src, "hello");
  // Attached, then the note is closed without an update.
  DWORD pending = 0;
  {
    auto n = tolva_test::NewNote(db_);
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), nullptr, 0), NOERROR);
    pending = ObjectOf(n);
    EXPECT_TRUE(ObjectExists(pending));
    char name[32];
    BLOCKID item, value;
    NSFItemInfo(n, "$FILE", 5, &item, nullptr, &value, nullptr);
    std::memcpy(name, OSLockBlock(char, value) + 2 + sizeof(FILEOBJECT), 9);
    name[9] = '\0';
    EXPECT_STREQ(name, "small.txt") << "the base name of the path by default";
  }
  EXPECT_FALSE(ObjectExists(pending));
  // A saved note's object goes with the note.
  NOTEID id = 0;
  DWORD saved = 0;
  {
    auto n = tolva_test::NewNote(db_);
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "a.txt", 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    saved = ObjectOf(n);
  }
  EXPECT_TRUE(ObjectExists(saved));
  // An item deleted in memory but not saved keeps the object (the stored note still has it).
  {
    auto n = tolva_test::OpenNote(db_, id);
    ASSERT_EQ(NSFItemDelete(n, "$FILE", 5), NOERROR);
  }
  EXPECT_TRUE(ObjectExists(saved));
  ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
  EXPECT_FALSE(ObjectExists(saved));
}

int64_t CountRows(const std::string& path, const char* table) {
  sqlite3* raw = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(raw);
  return n;
}

// An attachment's object is written by the note's update, in its transaction: an update that
// fails (another writer holds the file, or any other fault) leaves no object behind.
TEST_F(StoreAttach, AFailedUpdateLeavesNoObjectBehind) {
  const std::string dbPath = folder_.data() + "/files.nsf";
  const std::string src = folder_.Path("report.txt");
  tolva_test::WriteFile(src, std::string(100000, 'r'));
  nrt_test::SetStoreBusyTimeout(0);
  tolva_test::Db db = tolva_test::OpenDb("files.nsf");
  nrt_test::SetStoreBusyTimeout(-1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &other), SQLITE_OK);
  {
    auto n = tolva_test::NewNote(db);
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "report.txt", 0), NOERROR);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_BUSY);
  }  // closed while the other writer still holds the file
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_EQ(CountRows(dbPath, "objects"), 0);

  // A fault inside the update: nothing stored; the retry stores the object once.
  auto n = tolva_test::NewNote(db);
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "report.txt", 0), NOERROR);
  ::unlink(src.c_str());  // the bytes were taken at attach time
  nrt_test::FailUpdateAfterItems(0);
  EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_FAILURE);
  EXPECT_EQ(CountRows(dbPath, "objects"), 0);
  // Before the update the attachment reads from what attach took.
  BLOCKID item;
  const DWORD id = ObjectOf(n, &item);
  Collected c;
  ASSERT_EQ(NSFNoteExtractWithCallback(n, item, nullptr, 0, Collect, &c), NOERROR);
  EXPECT_EQ(c.bytes, std::string(100000, 'r'));
  DWORD size = 0;
  ASSERT_EQ(NSFDbGetObjectSize(db, id, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
  EXPECT_EQ(size, 100000u);
  DHANDLE h = 0;
  ASSERT_EQ(NSFDbReadObject(db, id, 99990, MAXDWORD, &h), NOERROR);
  EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(h)), 10), std::string(10, 'r'));
  OSUnlockObject(h);
  OSMemFree(h);
  // A copy made before the update shares the object: one row, kept while either refers to it.
  tolva_test::Note copy;
  ASSERT_EQ(NSFNoteCopy(n, copy.out()), NOERROR);
  NOTEID none = 0;
  NSFNoteSetInfo(copy, _NOTE_ID, &none);
  ORIGINATORID oid;
  NSFDbGenerateOID(db, &oid);
  NSFNoteSetInfo(copy, _NOTE_OID, &oid);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
  EXPECT_EQ(CountRows(dbPath, "objects"), 1);
  EXPECT_EQ(ObjectOf(copy), ObjectOf(n));
  NOTEID first = 0, second = 0;
  NSFNoteGetInfo(n, _NOTE_ID, &first);
  NSFNoteGetInfo(copy, _NOTE_ID, &second);
  n.Close();
  copy.Close();
  ASSERT_EQ(NSFNoteDelete(db, first, 0), NOERROR);
  EXPECT_EQ(CountRows(dbPath, "objects"), 1);
  ASSERT_EQ(NSFNoteDelete(db, second, 0), NOERROR);
  EXPECT_EQ(CountRows(dbPath, "objects"), 0);

  // An object allocated by the caller, never stored by a failed update and not freed at close
  // (the file was held): the next write on the database frees it.
  DWORD alloc = 0;
  ASSERT_EQ(NSFDbAllocObject(db, 8, NOTE_CLASS_DOCUMENT_OBJECT, 0, &alloc), NOERROR);
  {
    auto m = tolva_test::NewNote(db);
    tolva_test::Bytes v;
    tolva_test::AddWord(v, TYPE_OBJECT);
    FILEOBJECT fo{};
    fo.Header.RRV = alloc;
    fo.FileNameLength = 1;
    fo.FileSize = 8;
    v.insert(v.end(), reinterpret_cast<BYTE*>(&fo), reinterpret_cast<BYTE*>(&fo) + sizeof fo);
    v.push_back('a');
    ASSERT_EQ(tolva_test::AppendRaw(m, "$FILE", 0, v), NOERROR);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(NSFNoteUpdate(m, 0), ERR_BUSY);
  }
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_EQ(CountRows(dbPath, "objects"), 1);
  auto later = tolva_test::NewNote(db);
  ASSERT_EQ(NSFNoteUpdate(later, 0), NOERROR);
  EXPECT_EQ(CountRows(dbPath, "objects"), 0);
  sqlite3_close(other);
}

// A note given another database takes its unsaved attachments along.
TEST_F(StoreAttach, AnUnsavedAttachmentMovesWithItsNote) {
  const std::string src = folder_.Path("m.txt");
  tolva_test::WriteFile(src, "moving bytes");
  auto other = tolva_test::CreateDb("other.nsf");
  DWORD taken = 0;  // an object id used in the other database already
  ASSERT_EQ(NSFDbAllocObject(other, 4, NOTE_CLASS_DOCUMENT_OBJECT, 0, &taken), NOERROR);
  auto n = tolva_test::NewNote(db_);
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "m.txt", 0), NOERROR);
  DBHANDLE to = other;
  ASSERT_EQ(NSFNoteSetInfo(n, _NOTE_DB, &to), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  BLOCKID item;
  EXPECT_NE(ObjectOf(n, &item), taken);
  const std::string out = folder_.Path("m.out");
  ASSERT_EQ(NSFNoteExtractFile(n, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(out), "moving bytes");
  EXPECT_EQ(CountRows(folder_.data() + "/files.nsf", "objects"), 0);
  EXPECT_EQ(CountRows(folder_.data() + "/other.nsf", "objects"), 2);
}

// Attaching to a note that is never updated (a file, or bytes through NoteAllocObject), reading
// the attachments back and closing leave the file byte for byte as it was, also when it may
// not be written; the update stores the objects under ids of the database.
TEST_F(StoreAttach, ANoteThatIsOnlyReadNeverWritesTheFile) {
  const std::string src = folder_.Path("r.txt");
  tolva_test::WriteFile(src, "read bytes");
  NOTEID id = 0;
  {
    auto n = tolva_test::NewNote(db_);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteGetInfo(n, _NOTE_ID, &id);
  }
  db_.Close();
  const std::string dbPath = folder_.data() + "/files.nsf";
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    if (readOnly) {
      ASSERT_EQ(::chmod(dbPath.c_str(), 0444), 0);
    }
    const std::string before = tolva_test::ReadFile(dbPath);
    {
      tolva_test::Db db = tolva_test::OpenDb("files.nsf");
      auto n = tolva_test::OpenNote(db, id);
      ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "r.txt", 0), NOERROR);
      DWORD object = 0;
      ASSERT_EQ(NoteAllocObject(n, 5, NOTE_CLASS_DOCUMENT_OBJECT, 0, &object), NOERROR);
      DHANDLE h = 0;
      ASSERT_EQ(OSMemAlloc(MEM_SHARE, 5, &h), NOERROR);
      std::memcpy(OSLockObject(h), "bytes", 5);
      OSUnlockObject(h);
      EXPECT_EQ(NSFDbWriteObject(db, object, h, 0, 5), NOERROR);
      OSMemFree(h);
      ASSERT_EQ(NSFDbReadObject(db, object, 0, MAXDWORD, &h), NOERROR);
      EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(h)), 5), "bytes");
      OSUnlockObject(h);
      OSMemFree(h);
      BLOCKID item;
      ObjectOf(n, &item);
      Collected c;
      ASSERT_EQ(NSFNoteExtractWithCallback(n, item, nullptr, 0, Collect, &c), NOERROR);
      EXPECT_EQ(c.bytes, "read bytes");
      if (readOnly) {
        EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_READONLY);
      }
    }
    EXPECT_TRUE(tolva_test::ReadFile(dbPath) == before) << "the file changed";
  }
  ASSERT_EQ(::chmod(dbPath.c_str(), 0644), 0);
  tolva_test::Db db = tolva_test::OpenDb("files.nsf");
  auto n = tolva_test::OpenNote(db, id);
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "r.txt", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  BLOCKID item;
  EXPECT_EQ(ObjectOf(n, &item), 1u) << "the database's first object";
  Collected c;
  ASSERT_EQ(NSFNoteExtractWithCallback(n, item, nullptr, 0, Collect, &c), NOERROR);
  EXPECT_EQ(c.bytes, "read bytes");
}

TEST_F(StoreAttach, FileErrors) {
  auto n = tolva_test::NewNote(db_);
  EXPECT_EQ(NSFNoteAttachFile(n, "$FILE", 5, folder_.Path("missing").c_str(), nullptr, 0), ERR_FILE);
  EXPECT_EQ(NSFNoteAttachFile(n, "$FILE", 5, folder_.root().c_str(), nullptr, 0), ERR_FILE);
  EXPECT_FALSE(NSFNoteHasObjects(n, nullptr));
  const std::string src = folder_.Path("x.txt");
  tolva_test::WriteFile(src, "x");
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, src.c_str(), "x.txt", 0), NOERROR);
  BLOCKID item;
  ObjectOf(n, &item);
  EXPECT_EQ(NSFNoteExtractFile(n, item, folder_.Path("no/such/dir/x").c_str(), nullptr), ERR_FILE);
  // A block that is no attachment.
  NSFItemSetText(n, "Subject", "s", MAXWORD);
  BLOCKID subject;
  NSFItemInfo(n, "Subject", 7, &subject, nullptr, nullptr, nullptr);
  const std::string out = folder_.Path("y");
  EXPECT_EQ(NSFNoteExtractFile(n, subject, out.c_str(), nullptr), ERR_INVALID_DATA);
  EXPECT_FALSE(std::ifstream(out).good()) << "no partial file stays";
  EXPECT_EQ(NSFNoteDetachFile(n, subject), ERR_BAD_ARG);
}

TEST_F(StoreAttach, DatabaseObjectCalls) {
  DWORD id = 0;
  ASSERT_EQ(NSFDbAllocObject(db_, 10, NOTE_CLASS_DOCUMENT_OBJECT, 0, &id), NOERROR);
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 4, &h), NOERROR);
  std::memcpy(OSLockObject(h), "ABCD", 4);
  OSUnlockObject(h);
  ASSERT_EQ(NSFDbWriteObject(db_, id, h, 6, 4), NOERROR);
  EXPECT_EQ(NSFDbWriteObject(db_, id, h, 8, 4), ERR_BAD_ARG) << "past the allocated size";
  OSMemFree(h);
  DHANDLE r = 0;
  ASSERT_EQ(NSFDbReadObject(db_, id, 4, MAXDWORD, &r), NOERROR);
  DWORD size = 0;
  OSMemGetSize(r, &size);
  ASSERT_EQ(size, 6u);
  EXPECT_EQ(std::memcmp(OSLockObject(r), "\0\0ABCD", 6), 0);
  OSUnlockObject(r);
  OSMemFree(r);
  ASSERT_EQ(NSFDbReallocObject(db_, id, 3), NOERROR);
  WORD cls = 0;
  ASSERT_EQ(NSFDbGetObjectSize(db_, id, OBJECT_FILE, &size, &cls, nullptr), NOERROR);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT_OBJECT);
  EXPECT_EQ(NSFDbReadObject(db_, id, 2, 5, &r), ERR_BAD_ARG);
  ASSERT_EQ(NSFDbFreeObject(db_, id), NOERROR);
  EXPECT_EQ(NSFDbFreeObject(db_, id), ERR_NOT_FOUND);
  EXPECT_EQ(NSFDbReadObject(db_, id, 0, MAXDWORD, &r), ERR_NOT_FOUND);
}

// Objects nothing references that a process left behind (it ended before its next write) go
// when the database is opened or closed by a connection alone on the file; one another
// connection allocated and has yet to attach stays while that connection is open.
TEST_F(StoreAttach, LooseObjectsGoWhenTheFileIsOpenedOrClosedAlone) {
  const std::string dbPath = folder_.data() + "/files.nsf";
  DWORD waiting = 0;
  ASSERT_EQ(NSFDbAllocObject(db_, 8, NOTE_CLASS_DOCUMENT_OBJECT, 0, &waiting), NOERROR);
  {
    tolva_test::Db second = tolva_test::OpenDb("files.nsf");
    EXPECT_TRUE(ObjectExists(waiting));
  }  // the second connection closes beside db_: nothing swept
  EXPECT_TRUE(ObjectExists(waiting));
  db_.Close();  // alone: the object never attached goes
  EXPECT_EQ(CountRows(dbPath, "objects"), 0);

  // What a killed process leaves: an object row no item names.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO objects(type, class, privileges, bytes) VALUES (0, 1, 0, x'00')",
                         nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  ASSERT_EQ(CountRows(dbPath, "objects"), 1);
  db_ = tolva_test::OpenDb("files.nsf");
  EXPECT_EQ(CountRows(dbPath, "objects"), 0);
}

}  // namespace
