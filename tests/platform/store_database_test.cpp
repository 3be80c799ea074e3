// Databases: paths and servers, files that are not databases or are damaged, information and
// replica fields, special notes, copying notes between databases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/store.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class StoreDatabase : public tolva_test::PlatformTest {
 protected:
  std::string DataPath(const std::string& name) { return folder_.data() + "/" + name; }
  bool LogHas(const std::string& text) {
    for (const auto& l : nrt_test::LogLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(StoreDatabase, PathsAndServers) {
  ASSERT_EQ(NSFDbCreate("sub\\deep\\mail.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  ASSERT_TRUE(fs::exists(DataPath("sub/deep/mail.nsf")));
  EXPECT_EQ(NSFDbCreate("sub/deep/mail.nsf", DBCLASS_NOTEFILE, FALSE), ERR_FAILURE);
  folder_.SetIni("ServerName=CN=Hub/O=Acme\n");
  struct Case {
    const char* path;
    STATUS status;
  } cases[] = {
      {"sub/deep/mail.nsf", NOERROR},
      {"sub\\deep\\mail.nsf", NOERROR},
      {"!!sub/deep/mail.nsf", NOERROR},
      {" Anything!!sub/deep/mail.nsf", NOERROR},   // a server beginning with a blank is local
      {"Hub/Acme!!sub/deep/mail.nsf", NOERROR},    // this server, in either form
      {"cn=hub/o=acme!!sub/deep/mail.nsf", NOERROR},
      {"Other/Acme!!sub/deep/mail.nsf", ERR_SERVER},
      {"sub/deep/missing.nsf", ERR_DB_NOT_FOUND},
      {"nofolder/missing.nsf", ERR_DB_NOT_FOUND},
      {"", ERR_BAD_ARG},
  };
  for (const auto& c : cases) {
    tolva_test::Db db;
    EXPECT_EQ(NSFDbOpen(c.path, db.out()), c.status) << c.path;
  }
  const std::string abs = DataPath("sub/deep/mail.nsf");
  tolva_test::Db db;
  ASSERT_EQ(NSFDbOpen((" !!" + abs).c_str(), db.out()), NOERROR);
  char canonical[MAXPATH], expanded[MAXPATH];
  ASSERT_EQ(NSFDbPathGet(db, canonical, expanded), NOERROR);
  EXPECT_EQ(std::string(canonical), " !!" + abs);
  EXPECT_EQ(std::string(expanded), abs);

  char net[MAXPATH_NET], server[MAXPATH_NET], file[MAXPATH];
  ASSERT_EQ(OSPathNetConstruct(nullptr, "Hub", "a\\b.nsf", net), NOERROR);
  EXPECT_STREQ(net, "Hub!!a\\b.nsf");
  ASSERT_EQ(OSPathNetConstruct(nullptr, "", "a.nsf", net), NOERROR);
  EXPECT_STREQ(net, "a.nsf");
  EXPECT_EQ(OSPathNetConstruct(nullptr, "S", std::string(300, 'x').c_str(), net), ERR_NOT_FIT);
  ASSERT_EQ(OSPathNetParse("Hub!!a.nsf", nullptr, server, file), NOERROR);
  EXPECT_STREQ(server, "Hub");
  EXPECT_STREQ(file, "a.nsf");
  ASSERT_EQ(OSPathNetParse("a.nsf", nullptr, server, file), NOERROR);
  EXPECT_STREQ(server, "");
  EXPECT_STREQ(file, "a.nsf");
}

// A creation the file system refuses answers only a status: the record of the last file
// fault says which file and why. DatabaseFile names the file a path opens.
TEST_F(StoreDatabase, ARefusedCreationRecordsTheFileAndTheReason) {
  fs::create_directories(folder_.data());
  FILE* f = std::fopen(DataPath("plain").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  ClearFileFault();
  EXPECT_EQ(NSFDbCreate("plain/x.nsf", DBCLASS_NOTEFILE, FALSE), ERR_FILE);
  EXPECT_EQ(LastFileFault().path, DataPath("plain/x.nsf"));
  EXPECT_EQ(LastFileFault().error, ENOTDIR);
  ClearFileFault();
  ASSERT_EQ(NSFDbCreate("made.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  EXPECT_EQ(LastFileFault().error, 0) << "a creation that succeeds records nothing";
  std::string file;
  ASSERT_EQ(platform::DatabaseFile("sub\\a.nsf", &file), NOERROR);
  EXPECT_EQ(file, DataPath("sub/a.nsf"));
  ASSERT_EQ(platform::DatabaseFile(" !!/x/../y.nsf", &file), NOERROR);
  EXPECT_EQ(file, "/y.nsf");
  EXPECT_EQ(platform::DatabaseFile("", &file), ERR_BAD_ARG);
  EXPECT_EQ(platform::DatabaseFile("Other!!a.nsf", &file), ERR_SERVER);
}

TEST_F(StoreDatabase, FilesThatAreNotDatabasesAreRefusedAndLeftAlone) {
  fs::create_directories(folder_.data());
  const std::string text = DataPath("notes.txt");
  tolva_test::WriteFile(text, "This is not a database at all, just some words.\n");
  // SQLite databases of somebody else's: with a table, and without one but marked as theirs.
  const std::string foreign = DataPath("foreign.nsf");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  const std::string marked = DataPath("marked.nsf");
  ASSERT_EQ(sqlite3_open(marked.c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "PRAGMA application_id = 42;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  for (const std::string& f : {text, foreign, marked}) {
    const std::string before = tolva_test::ReadFile(f);
    tolva_test::Db db;
    EXPECT_EQ(NSFDbOpen(f.c_str(), db.out()), ERR_INVALID_DATA) << f;
    EXPECT_EQ(NSFDbCreate(f.c_str(), DBCLASS_NOTEFILE, TRUE), ERR_FAILURE) << f;
    EXPECT_EQ(tolva_test::ReadFile(f), before) << f;
    EXPECT_FALSE(fs::exists(f + "-wal")) << f;
  }
  EXPECT_TRUE(LogHas("not a database"));
  // Force replaces one of our own databases with an empty one.
  {
    auto db = tolva_test::CreateDb("mine.nsf");
    auto n = tolva_test::NewNote(db);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  ASSERT_EQ(NSFDbCreate("mine.nsf", DBCLASS_NOTEFILE, TRUE), NOERROR);
  auto db = tolva_test::OpenDb("mine.nsf");
  EXPECT_EQ(NSFDbGetNoteInfo(db, 4, nullptr, nullptr, nullptr), ERR_NOTE_NOT_FOUND);
}

// A folder without any write bit is read-only to the platform, for root as for anyone: no
// database is created there (it could never be written), and the failure names the file.
// Inside a FileRun, a database made goes again when the operation fails.
TEST_F(StoreDatabase, NoDatabaseIsCreatedWhereThePlatformMayNotWrite) {
  fs::create_directories(DataPath("ro"));
  ASSERT_EQ(chmod(DataPath("ro").c_str(), 0555), 0);
  ClearFileFault();
  EXPECT_EQ(NSFDbCreate("ro/new.nsf", DBCLASS_NOTEFILE, FALSE), ERR_FILE);
  EXPECT_EQ(LastFileFault().path, DataPath("ro/new.nsf"));
  EXPECT_EQ(LastFileFault().error, EACCES);
  chmod(DataPath("ro").c_str(), 0755);
  EXPECT_TRUE(fs::is_empty(DataPath("ro")));
  {
    FileRun failed;
    ASSERT_EQ(NSFDbCreate("made/new.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    EXPECT_TRUE(fs::exists(DataPath("made/new.nsf")));
  }
  EXPECT_FALSE(fs::exists(DataPath("made")));
}

// A database file, or a folder, without write permission opens for reading; every write
// answers the read-only status and the file stays as it was.
TEST_F(StoreDatabase, ReadOnlyFilesAndFoldersOpenForReading) {
  NOTEID id = 0;
  fs::create_directories(DataPath("ro"));
  {
    auto db = tolva_test::CreateDb("ro/kept.nsf");
    id = tolva_test::AddTextNote(db, NOTE_CLASS_DOCUMENT, {{"Subject", "kept"}});
  }
  const std::string file = DataPath("ro/kept.nsf");
  const std::string before = tolva_test::ReadFile(file);
  struct Case {
    mode_t fileMode, folderMode;
  } cases[] = {{0444, 0755}, {0644, 0555}, {0444, 0555}};
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(DataPath("ro").c_str(), c.folderMode), 0);
    {
      tolva_test::Db db;
      ASSERT_EQ(NSFDbOpen("ro/kept.nsf", db.out()), NOERROR) << c.fileMode << " " << c.folderMode;
      auto n = tolva_test::OpenNote(db, id);
      char text[16] = "";
      NSFItemGetText(n, "Subject", text, sizeof text);
      EXPECT_STREQ(text, "kept");
      NSFItemSetText(n, "Subject", "changed", MAXWORD);
      EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_READONLY);
      EXPECT_EQ(NSFNoteDelete(db, id, 0), ERR_READONLY);
      auto fresh = tolva_test::NewNote(db);
      EXPECT_EQ(NSFNoteUpdate(fresh, 0), ERR_READONLY);
    }
    chmod(DataPath("ro").c_str(), 0755);
    EXPECT_EQ(tolva_test::ReadFile(file), before);
    EXPECT_FALSE(fs::exists(file + "-wal"));
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  auto db = tolva_test::OpenDb("ro/kept.nsf");
  auto n = tolva_test::OpenNote(db, id);
  NSFItemSetText(n, "Subject", "changed", MAXWORD);
  EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR) << "writable again";
  EXPECT_STREQ(StatusText(ERR_READONLY), "The database is read-only");
}

// Another user's writer left its journal (changes not yet in the file, its index gone) in a
// folder this user may only read: the database opens for reading with those changes, and
// nothing is made beside it. Run as a user without rights there (nobody, when the tests run as
// root), so the system's checks apply and not only the platform's rule.
TEST_F(StoreDatabase, AJournalLeftInAReadOnlyFolderIsRead) {
  fs::create_directories(DataPath("ro"));
  const std::string file = DataPath("ro/journal.nsf");
  {
    auto db = tolva_test::CreateDb("ro/journal.nsf");
    tolva_test::AddTextNote(db, NOTE_CLASS_DOCUMENT, {{"Subject", "settled"}});
  }
  const std::string settled = tolva_test::ReadFile(file);
  NOTEID id = 0;
  {
    auto db = tolva_test::OpenDb("ro/journal.nsf");
    id = tolva_test::AddTextNote(db, NOTE_CLASS_DOCUMENT, {{"Subject", "journal"}});
    fs::copy_file(file + "-wal", file + ".keep");
  }
  tolva_test::WriteFile(file, settled);
  fs::rename(file + ".keep", file + "-wal");
  const std::string journal = tolva_test::ReadFile(file + "-wal");
  for (const std::string& path : {folder_.root(), folder_.data()}) chmod(path.c_str(), 0755);
  chmod(file.c_str(), 0444);
  chmod((file + "-wal").c_str(), 0444);
  chmod(DataPath("ro").c_str(), 0555);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    DBHANDLE db = 0;
    if (NSFDbOpen("ro/journal.nsf", &db) != NOERROR) _exit(11);
    NOTEHANDLE n = 0;
    char text[16] = "";
    if (NSFNoteOpen(db, id, 0, &n) != NOERROR) _exit(12);
    NSFItemGetText(n, "Subject", text, sizeof text);
    const bool seen = std::strcmp(text, "journal") == 0;
    NSFNoteClose(n);
    NSFDbClose(db);
    _exit(seen ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
      << "10: no user to run as; 11: not opened; 12: the journal's note not found; 13: its item not read";
  chmod(DataPath("ro").c_str(), 0755);
  EXPECT_FALSE(fs::exists(file + "-shm"));
  EXPECT_EQ(tolva_test::ReadFile(file), settled);
  EXPECT_EQ(tolva_test::ReadFile(file + "-wal"), journal);
}

// What a creation killed by an earlier version leaves under the database's name: the name is
// not a database (3605), a plain create refuses it, a forced create replaces it.
TEST_F(StoreDatabase, ForceReplacesWhatAKilledCreationLeft) {
  fs::create_directories(folder_.data());
  struct Case {
    const char* name;
    const char* pragmas;  // null: a 0-byte file
  } cases[] = {
      {"zero.nsf", nullptr},
      {"header-only.nsf", "PRAGMA journal_mode=WAL;"},
      {"marks-only.nsf", "PRAGMA journal_mode=WAL; PRAGMA application_id=1416588406; PRAGMA user_version=1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = DataPath(c.name);
    if (!c.pragmas) {
      tolva_test::WriteFile(path, "");
    } else {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(raw, c.pragmas, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    {
      tolva_test::Db db;
      EXPECT_EQ(NSFDbOpen(c.name, db.out()), ERR_INVALID_DATA);
    }
    EXPECT_EQ(NSFDbCreate(c.name, DBCLASS_NOTEFILE, FALSE), ERR_FAILURE);
    ASSERT_EQ(NSFDbCreate(c.name, DBCLASS_NOTEFILE, TRUE), NOERROR);
    auto db = tolva_test::OpenDb(c.name);
    auto n = tolva_test::NewNote(db);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
}

TEST_F(StoreDatabase, AStaleJournalOfADeletedDatabaseIsNotReadIntoANewOne) {
  const std::string path = DataPath("reused.nsf");
  {
    auto db = tolva_test::CreateDb("reused.nsf");
    auto n = tolva_test::NewNote(db);
    NSFItemSetText(n, "Subject", "old", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    // The write-ahead log as it is while the database is open: the note is only there.
    ASSERT_TRUE(fs::exists(path + "-wal"));
    fs::copy_file(path + "-wal", path + ".keep");
  }
  fs::remove(path);
  fs::rename(path + ".keep", path + "-wal");
  ASSERT_EQ(NSFDbCreate("reused.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  auto db = tolva_test::OpenDb("reused.nsf");
  EXPECT_EQ(NSFDbGetNoteInfo(db, 4, nullptr, nullptr, nullptr), ERR_NOTE_NOT_FOUND);
  auto n = tolva_test::NewNote(db);
  EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
}

// A creation killed at any moment leaves either no database or a whole one under the name
// (the earlier one when it was replacing), and the next creation clears what it left.
TEST_F(StoreDatabase, CreationKilledAtAnyMomentLeavesTheNameUsable) {
  fs::create_directories(folder_.data());
  const std::string path = DataPath("killed.nsf");
  // A child that creates and exits unhindered gives the span over which the kills spread.
  auto createInChild = [](bool force) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      NSFDbCreate("killed.nsf", DBCLASS_NOTEFILE, force ? TRUE : FALSE);
      _exit(0);
    }
    return child;
  };
  auto start = std::chrono::steady_clock::now();
  pid_t timed = createInChild(false);
  ASSERT_GT(timed, 0);
  ASSERT_EQ(waitpid(timed, nullptr, 0), timed);
  const long spanUs = long(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start).count()) + 1;
  ASSERT_TRUE(fs::exists(path));
  std::mt19937 rng(22);
  int outcomes[2] = {0, 0};  // killed before the database appeared / after
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const bool replacing = round % 2 == 1;
    if (replacing)
      ASSERT_EQ(NSFDbCreate("killed.nsf", DBCLASS_NOTEFILE, TRUE), NOERROR);
    else
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    pid_t child = createInChild(replacing);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % spanUs));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    tolva_test::Db db;
    STATUS opened = NSFDbOpen("killed.nsf", db.out());
    if (replacing) {
      EXPECT_EQ(opened, NOERROR);
    } else {
      ASSERT_TRUE(opened == NOERROR || opened == ERR_DB_NOT_FOUND) << opened;
      ++outcomes[opened == NOERROR];
      if (opened == ERR_DB_NOT_FOUND) {
        EXPECT_EQ(NSFDbCreate("killed.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        EXPECT_EQ(NSFDbOpen("killed.nsf", db.out()), NOERROR);
      }
    }
    DBREPLICAINFO info;
    EXPECT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
    tolva_test::Note n;
    ASSERT_EQ(NSFNoteCreate(db, n.out()), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  ASSERT_EQ(NSFDbCreate("killed.nsf", DBCLASS_NOTEFILE, TRUE), NOERROR);
  for (const auto& e : fs::directory_iterator(folder_.data()))
    EXPECT_EQ(e.path().filename().string().find(".creating-"), std::string::npos) << e.path();
  std::printf("kills before the database appeared: %d, after: %d\n", outcomes[0], outcomes[1]);
}

TEST_F(StoreDatabase, StoredTimesOfTheWrongLengthAreDamage) {
  struct Case {
    const char* sql;
    std::function<STATUS(DBHANDLE)> call;
  } cases[] = {
      {"UPDATE dbinfo SET replica_id = x'0102'",
       [](DBHANDLE db) { DBREPLICAINFO r; return NSFDbReplicaInfoGet(db, &r); }},
      {"UPDATE dbinfo SET cutoff = x'000000000000000000'",
       [](DBHANDLE db) { DBREPLICAINFO r; return NSFDbReplicaInfoGet(db, &r); }},
      {"UPDATE dbinfo SET created = x''", [](DBHANDLE db) { TIMEDATE t; return NSFDbIDGet(db, &t); }},
      {"UPDATE dbinfo SET data_modified = x'01'",
       [](DBHANDLE db) { return NSFDbModifiedTime(db, nullptr, nullptr); }},
      {"UPDATE dbinfo SET nondata_modified = 'later'",
       [](DBHANDLE db) { return NSFDbModifiedTime(db, nullptr, nullptr); }},
      {"UPDATE notes SET modified = x'0102030405'",
       [](DBHANDLE db) { return NSFDbGetNoteInfo(db, 4, nullptr, nullptr, nullptr); }},
      {"UPDATE notes SET sequence_time = x''",
       [](DBHANDLE db) { ORIGINATORID o; return NSFDbGetNoteInfo(db, 4, &o, nullptr, nullptr); }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string name = "times" + std::to_string(i++) + ".nsf";
    {
      auto db = tolva_test::CreateDb(name);
      auto n = tolva_test::NewNote(db);
      ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
      ASSERT_EQ(c.call(db), NOERROR);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(DataPath(name).c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    nrt_test::ClearLog();
    auto db = tolva_test::OpenDb(name);
    EXPECT_EQ(c.call(db), ERR_INVALID_DATA);
    EXPECT_TRUE(LogHas("is damaged"));
  }
}

TEST_F(StoreDatabase, DamagedFilesAndValuesAnswerAStatus) {
  NOTEID id = 0;
  {
    auto db = tolva_test::CreateDb("damaged.nsf");
    auto n = tolva_test::NewNote(db);
    for (const char* e : {"one", "two", "three"}) NSFItemAppendTextList(n, "List", e, MAXWORD, TRUE);
    NSFItemSetText(n, "Subject", "fine", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteGetInfo(n, _NOTE_ID, &id);
  }
  const std::string path = DataPath("damaged.nsf");
  // Cut the stored text list short behind the store's back.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE items SET value = substr(value, 1, 9) WHERE name = 'List'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  nrt_test::ClearLog();
  {
    auto db = tolva_test::OpenDb("damaged.nsf");
    tolva_test::Note n;
    EXPECT_EQ(NSFNoteOpen(db, id, 0, n.out()), ERR_INVALID_DATA);
    EXPECT_EQ(n.get(), 0u);
    EXPECT_TRUE(LogHas("'List' is damaged"));
  }
  // Damage the page of the items table (the schema survives): the note cannot be read.
  int itemsPage = 0, pageSize = 0;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(raw, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                     "WHERE name = 'items'", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  itemsPage = sqlite3_column_int(q, 0);
  pageSize = sqlite3_column_int(q, 1);
  sqlite3_finalize(q);
  sqlite3_close(raw);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(path + suffix);
  const std::string original = tolva_test::ReadFile(path);
  ASSERT_GE(original.size(), size_t(itemsPage) * pageSize);
  auto scramble = [&](size_t from, size_t to) {
    std::string bytes = original;
    for (size_t i = from; i < to; ++i) bytes[i] = char(0xA5 ^ (i * 7));
    tolva_test::WriteFile(path, bytes);
  };
  scramble(size_t(itemsPage - 1) * pageSize, size_t(itemsPage) * pageSize);
  nrt_test::ClearLog();
  {
    tolva_test::Db db;
    ASSERT_EQ(NSFDbOpen(path.c_str(), db.out()), NOERROR);
    tolva_test::Note n;
    EXPECT_EQ(NSFNoteOpen(db, id, 0, n.out()), ERR_INVALID_DATA);
    EXPECT_EQ(n.get(), 0u);
    ASSERT_EQ(NSFNoteCreate(db, n.out()), NOERROR);
    NSFItemSetText(n, "Subject", "new", MAXWORD);
    EXPECT_NE(NSFNoteUpdate(n, 0), NOERROR);
    EXPECT_TRUE(LogHas("is damaged"));
  }
  // Damage everything after the file header: the open itself answers.
  scramble(100, original.size());
  {
    tolva_test::Db db;
    EXPECT_EQ(NSFDbOpen(path.c_str(), db.out()), ERR_INVALID_DATA);
  }
  // A value handed in cut short never reaches a note.
  auto good = tolva_test::CreateDb("good.nsf");
  auto n = tolva_test::NewNote(good);
  const BYTE shortList[] = {3, 0, 2, 0, 2, 0, 'a', 'b'};  // three entries announced
  EXPECT_EQ(NSFItemAppend(n, 0, "L", 1, TYPE_TEXT_LIST, shortList, sizeof shortList), ERR_INVALID_DATA);
  const BYTE shortNumber[] = {1, 2, 3};
  EXPECT_EQ(NSFItemAppend(n, 0, "N", 1, TYPE_NUMBER, shortNumber, sizeof shortNumber), ERR_INVALID_DATA);
  const BYTE badRecord[] = {0x85, 0xFF, 0x40, 0x00, 1, 2};  // a text record longer than the value
  EXPECT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, badRecord, sizeof badRecord), ERR_INVALID_DATA);
  EXPECT_FALSE(NSFItemIsPresent(n, "L", 1));
  EXPECT_FALSE(NSFItemIsPresent(n, "Body", 4));
}

TEST_F(StoreDatabase, InformationAndReplicaFields) {
  auto db = tolva_test::CreateDb("info.nsf");
  char info[NSF_INFO_SIZE];
  ASSERT_EQ(NSFDbInfoGet(db, info), NOERROR);
  EXPECT_STREQ(info, "");
  NSFDbInfoModify(info, INFOPARSE_TITLE, "Quarterly Reports");
  NSFDbInfoModify(info, INFOPARSE_CATEGORIES, "Finance");
  ASSERT_EQ(NSFDbInfoSet(db, info), NOERROR);
  {
    auto again = tolva_test::OpenDb("info.nsf");
    char back[NSF_INFO_SIZE], title[NSF_INFO_SIZE], cat[NSF_INFO_SIZE], none[8];
    ASSERT_EQ(NSFDbInfoGet(again, back), NOERROR);
    NSFDbInfoParse(back, INFOPARSE_TITLE, title, sizeof title);
    NSFDbInfoParse(back, INFOPARSE_CATEGORIES, cat, sizeof cat);
    NSFDbInfoParse(back, INFOPARSE_CLASS, none, sizeof none);
    EXPECT_STREQ(title, "Quarterly Reports");
    EXPECT_STREQ(cat, "Finance");
    EXPECT_STREQ(none, "");
    NSFDbInfoParse(back, INFOPARSE_TITLE, title, 6);
    EXPECT_STREQ(title, "Quart");
  }
  // A title too long for the buffer is cut, never written past it.
  char big[NSF_INFO_SIZE + 8];
  std::memset(big, '#', sizeof big);
  std::strcpy(big, "");
  NSFDbInfoModify(big, INFOPARSE_TITLE, std::string(300, 'T').c_str());
  EXPECT_EQ(std::strlen(big), NSF_INFO_SIZE - 1u);
  EXPECT_EQ(big[NSF_INFO_SIZE], '#');

  DBREPLICAINFO r;
  ASSERT_EQ(NSFDbReplicaInfoGet(db, &r), NOERROR);
  EXPECT_NE(r.ID.Innards[0] | r.ID.Innards[1], 0u);
  auto other = tolva_test::CreateDb("other/second.nsf");
  DBREPLICAINFO r2;
  ASSERT_EQ(NSFDbReplicaInfoGet(other, &r2), NOERROR);
  EXPECT_NE(std::memcmp(&r.ID, &r2.ID, sizeof r.ID), 0) << "replica ids differ";
  r2.CutoffInterval = 90;
  r2.Flags = 0x0010;
  ASSERT_EQ(NSFDbReplicaInfoSet(other, &r2), NOERROR);
  DBREPLICAINFO r3;
  ASSERT_EQ(NSFDbReplicaInfoGet(other, &r3), NOERROR);
  EXPECT_EQ(std::memcmp(&r2, &r3, sizeof r2), 0);

  // Locate by replica id: from the data folder, from a folder handle, and not found.
  char path[MAXPATH];
  ASSERT_EQ(NSFDbLocateByReplicaID(0, &r3.ID, path, sizeof path), NOERROR);
  EXPECT_STREQ(path, "other/second.nsf");
  // The temporary file of a creation that was killed is no database to be found, even when
  // it carries the same replica id and sorts first.
  {
    const std::string folder = DataPath("other/");
    std::string bytes = tolva_test::ReadFile(folder + "second.nsf");
    tolva_test::WriteFile(folder + ".second.nsf.creating-1-x", bytes);
    ASSERT_EQ(NSFDbLocateByReplicaID(0, &r3.ID, path, sizeof path), NOERROR);
    EXPECT_STREQ(path, "other/second.nsf");
  }
  tolva_test::Db dir;
  ASSERT_EQ(NSFDbOpen("other", dir.out()), NOERROR);
  ASSERT_EQ(NSFDbLocateByReplicaID(dir, &r3.ID, path, sizeof path), NOERROR);
  EXPECT_EQ(NSFDbLocateByReplicaID(dir, &r.ID, path, sizeof path), ERR_NOT_FOUND);
  tolva_test::Note n;
  EXPECT_EQ(NSFNoteCreate(dir, n.out()), ERR_HANDLE) << "a folder handle opens no notes";
  TIMEDATE created;
  ASSERT_EQ(NSFDbIDGet(db, &created), NOERROR);
  EXPECT_NE(created.Innards[1], 0u);
}

TEST_F(StoreDatabase, SpecialNotesByClass) {
  auto db = tolva_test::CreateDb("design.nsf");
  auto make = [&](WORD cls, const char* title) {
    return tolva_test::AddTextNote(db, cls, {{"$TITLE", title}});
  };
  NOTEID formA = make(NOTE_CLASS_FORM, "A");
  NOTEID formB = make(NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT, "B");
  NOTEID view = make(NOTE_CLASS_VIEW, "V");
  NOTEID id = 0;
  ASSERT_EQ(NSFDbGetSpecialNoteID(db, NOTE_CLASS_DEFAULT | NOTE_CLASS_FORM, &id), NOERROR);
  EXPECT_EQ(id, formB) << "the default bit wins";
  ASSERT_EQ(NSFDbGetSpecialNoteID(db, NOTE_CLASS_DEFAULT | NOTE_CLASS_VIEW, &id), NOERROR);
  EXPECT_EQ(id, view) << "else the lowest id of the class";
  EXPECT_EQ(NSFDbGetSpecialNoteID(db, NOTE_CLASS_DEFAULT | NOTE_CLASS_ICON, &id), ERR_NOT_FOUND);
  tolva_test::Note n;
  ASSERT_EQ(NSFNoteOpen(db, NOTE_ID_SPECIAL | NOTE_CLASS_FORM, 0, n.out()), NOERROR);
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  EXPECT_EQ(id, formB);
  EXPECT_EQ(NSFNoteOpen(db, NOTE_ID_SPECIAL | NOTE_CLASS_ICON, 0, n.out()), ERR_NOTE_NOT_FOUND);
  (void)formA;
}

TEST_F(StoreDatabase, CopyNoteKeepsTheUnidAndReplaces) {
  auto src = tolva_test::CreateDb("src.nsf");
  auto dst = tolva_test::CreateDb("dst.nsf");
  const std::string file = folder_.Path("a.bin");
  tolva_test::WriteFile(file, std::string(70000, 'z'));
  NOTEID id = 0;
  ORIGINATORID oid;
  {
    auto n = tolva_test::NewNote(src);
    NSFItemSetText(n, "Subject", "v1", MAXWORD);
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), "a.bin", 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteGetInfo(n, _NOTE_OID, &oid);
  }
  NOTEID copied = 0;
  ASSERT_EQ(NSFDbCopyNote(src, nullptr, id, dst, nullptr, nullptr, 0, &copied), NOERROR);
  ORIGINATORID got;
  ASSERT_EQ(NSFDbGetNoteInfo(dst, copied, &got, nullptr, nullptr), NOERROR);
  EXPECT_EQ(std::memcmp(&got, &oid, sizeof(UNID)), 0);
  {
    auto n = tolva_test::OpenNote(src, id);
    NSFItemSetText(n, "Subject", "v2", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  NOTEID again = 0;
  ASSERT_EQ(NSFDbCopyNote(src, nullptr, id, dst, nullptr, nullptr, 0, &again), NOERROR);
  EXPECT_EQ(again, copied) << "the note with that UNID is replaced";
  auto n = tolva_test::OpenNote(dst, copied);
  char buf[8];
  NSFItemGetText(n, "Subject", buf, sizeof buf);
  EXPECT_STREQ(buf, "v2");
  // The attachment's bytes live in the destination now.
  BLOCKID item;
  ASSERT_EQ(NSFItemInfo(n, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  const std::string out = folder_.Path("a.out");
  ASSERT_EQ(NSFNoteExtractFile(n, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(out), tolva_test::ReadFile(file));
  EXPECT_EQ(NSFDbCopyNote(src, nullptr, 400, dst, nullptr, nullptr, 0, &again), ERR_NOTE_NOT_FOUND);
}

}  // namespace

namespace {

// The steps of full-table scans every statement of the database's connection made so far.
long FullScanSteps(DBHANDLE db) {
  sqlite3* connection = platform::store::ResolveDb(db)->file->db;
  long steps = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s; s = sqlite3_next_stmt(connection, s))
    steps += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  return steps;
}

// The default design note of a class is found through the class index: a database of many
// documents is not read note by note for it (an export asks once per document without a Form).
TEST_F(StoreDatabase, SpecialNoteIsFoundWithoutReadingEveryNote) {
  auto db = tolva_test::CreateDb("many.nsf");
  for (int i = 0; i < 300; ++i) tolva_test::AddTextNote(db, NOTE_CLASS_DOCUMENT, {{"Subject", "a document"}});
  const NOTEID form = tolva_test::AddTextNote(db, NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT, {{"$TITLE", "Memo"}});
  NOTEID id = 0;
  const long before = FullScanSteps(db);
  ASSERT_EQ(NSFDbGetSpecialNoteID(db, NOTE_CLASS_DEFAULT | NOTE_CLASS_FORM, &id), NOERROR);
  EXPECT_EQ(id, form);
  EXPECT_EQ(NSFDbGetSpecialNoteID(db, NOTE_CLASS_DEFAULT | NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);
  EXPECT_EQ(FullScanSteps(db) - before, 0);
}

}  // namespace
