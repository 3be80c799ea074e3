// notes.ini, the data folder, the log sink, the message routine and status texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/notes.h"
#include "support/test_env.h"

using tolva_test::PlatformTest;
using tolva_test::ReadFile;
using tolva_test::WriteFile;

namespace {

class IniTest : public PlatformTest {};

TEST_F(IniTest, ReadsVariablesSkipsMalformedLinesKeepsEquals) {
  folder_.SetIni(
      "QuarnDebug=3\n"
      "  Spaced Name  =  value with blanks  \r\n"
      "this line has no equals sign\n"
      "=no name\n"
      "; comment=ignored\n"
      "[Section]\n"
      "Url=http://x/?a=1&b=2\n"
      "Empty=\n"
      "KitType=two\n");
  char buf[64];
  EXPECT_TRUE(OSGetEnvironmentString("quarndebug", buf, sizeof buf)) << "case-insensitive";
  EXPECT_STREQ(buf, "3");
  EXPECT_EQ(OSGetEnvironmentLong("QUARNDEBUG"), 3);
  EXPECT_TRUE(OSGetEnvironmentString("Spaced Name", buf, sizeof buf));
  EXPECT_STREQ(buf, "value with blanks");
  EXPECT_TRUE(OSGetEnvironmentString("Url", buf, sizeof buf));
  EXPECT_STREQ(buf, "http://x/?a=1&b=2");
  EXPECT_FALSE(OSGetEnvironmentString("Empty", buf, sizeof buf));
  EXPECT_FALSE(OSGetEnvironmentString("; comment", buf, sizeof buf));
  EXPECT_FALSE(OSGetEnvironmentString("Missing", buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(OSGetEnvironmentLong("KitType"), 0) << "not a number reads 0";
  EXPECT_EQ(OSGetEnvironmentLong("Missing"), 0);
  // A value longer than the buffer is cut, never overrun.
  char small[5];
  EXPECT_TRUE(OSGetEnvironmentString("Url", small, sizeof small));
  EXPECT_STREQ(small, "http");
}

TEST_F(IniTest, MissingFileIsNoError) {
  std::string none = folder_.Path("absent.ini");
  EXPECT_EQ(NotesInit(none.c_str()), NOERROR);
  char buf[16];
  EXPECT_FALSE(OSGetEnvironmentString("Directory", buf, sizeof buf));
  // The data folder falls back to ./data relative to the current folder.
  EXPECT_EQ(platform::DataDirectory(), (std::filesystem::current_path() / "data").string());
}

TEST_F(IniTest, SetWritesBackAndKeepsOtherLines) {
  folder_.SetIni("First=1\nKeep=this=that\n");
  ASSERT_EQ(OSSetEnvironmentVariable("first", "2"), NOERROR);
  ASSERT_EQ(OSSetEnvironmentVariable("NewVar", "x"), NOERROR);
  EXPECT_EQ(OSGetEnvironmentLong("First"), 2);
  std::string text = ReadFile(folder_.ini());
  EXPECT_NE(text.find("first=2\n"), std::string::npos);
  EXPECT_EQ(text.find("First=1"), std::string::npos);
  EXPECT_NE(text.find("Keep=this=that\n"), std::string::npos);
  EXPECT_NE(text.find("NewVar=x\n"), std::string::npos);
  // The file read afresh gives the same values.
  NotesInit(folder_.ini().c_str());
  EXPECT_EQ(OSGetEnvironmentLong("FIRST"), 2);
  // A value that would inject a second line is refused.
  EXPECT_EQ(OSSetEnvironmentVariable("Evil", "a\nDirectory=/"), ERR_BAD_ARG);
  EXPECT_EQ(OSSetEnvironmentVariable("A=B", "c"), ERR_BAD_ARG);
}

// The data folder is absolute; reading the configuration makes none of its levels (a command
// that reads nothing leaves nothing), the first database made there makes them all.
TEST_F(IniTest, DataDirectoryIsAbsoluteAndMadeByItsFirstDatabase) {
  std::string dir = folder_.Path("nested/deeper");
  folder_.SetIni("Directory=" + dir + "/\n");
  char buf[MAXPATH];
  WORD n = OSGetDataDirectory(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), dir) << "absolute, no trailing separator";
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("nested")));
  ASSERT_EQ(NSFDbCreate("first.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/first.nsf"));
  char tiny[4];
  EXPECT_EQ(OSGetDataDirectory(tiny, sizeof tiny), 0);
}

TEST_F(IniTest, NotesIniEnvironmentVariableNamesTheFile) {
  std::string other = folder_.Path("other.ini");
  WriteFile(other, "FromEnv=yes\nDirectory=" + folder_.data() + "\n");
  setenv("NOTES_INI", other.c_str(), 1);
  NotesInit(nullptr);
  unsetenv("NOTES_INI");
  char buf[8];
  EXPECT_TRUE(OSGetEnvironmentString("FromEnv", buf, sizeof buf));
  EXPECT_EQ(platform::IniFilePath(), other);
}

// An editor's UTF-8 byte-order mark is no part of the first name; a write keeps it.
TEST_F(IniTest, AByteOrderMarkIsNoPartOfTheFirstName) {
  const std::string dir = folder_.Path("marked");
  WriteFile(folder_.ini(), "\xEF\xBB\xBF" "Directory=" + dir + "\nSecond=2\n");
  NotesInit(folder_.ini().c_str());
  EXPECT_EQ(platform::DataDirectory(), dir);
  ASSERT_EQ(OSSetEnvironmentVariable("directory", (dir + "2").c_str()), NOERROR);
  EXPECT_EQ(ReadFile(folder_.ini()), "\xEF\xBB\xBF" "directory=" + dir + "2\nSecond=2\n");
}

// The check a host makes before it runs on a file a user named: a folder opens, but is no file.
TEST_F(IniTest, AFileNamedThatCannotBeReadGivesTheReason) {
  EXPECT_EQ(platform::IniFileError(folder_.ini()), 0);
  EXPECT_EQ(platform::IniFileError(folder_.data()), EISDIR);
  EXPECT_EQ(platform::IniFileError(folder_.Path("absent.ini")), ENOENT);
}

class LogTest : public PlatformTest {};

TEST_F(LogTest, LinesGoToRingAndFileWithStatusText) {
  nrt_test::ClearLog();
  AddInLogMessageText("Quarn: Memory allocation error at %d in %s", ERR_MEMORY, 42, "file.cpp");
  AddInLogMessageText("progress %s", NOERROR, "50%");
  auto lines = nrt_test::LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Quarn: Memory allocation error at 42 in file.cpp: Insufficient memory");
  EXPECT_EQ(lines[1], "progress 50%");
  // The file comes with the first database used; the lines before it wait for it.
  EXPECT_FALSE(std::filesystem::exists(folder_.data() + "/tolva.log"));
  ASSERT_EQ(NSFDbCreate("log.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  std::string file = ReadFile(folder_.data() + "/tolva.log");
  EXPECT_NE(file.find("Memory allocation error at 42 in file.cpp: Insufficient memory\n"),
            std::string::npos);
  EXPECT_NE(file.find("progress 50%\n"), std::string::npos);
}

// The log never makes a folder, and never writes where the platform's rule forbids it: a
// log file or data folder without any write bit takes no line, for root as for anyone; a log
// made inside an operation that fails goes with it.
TEST_F(LogTest, TheFileIsWrittenOnlyWhereTheRulesLetIt) {
  namespace fs = std::filesystem;
  const std::string log = folder_.data() + "/tolva.log";
  folder_.SetIni("Directory=" + folder_.Path("nowhere/deep") + "\n");
  AddInLogMessageText("a line with no folder to go to", NOERROR);
  EXPECT_FALSE(fs::exists(folder_.Path("nowhere")));

  folder_.SetIni("");
  {
    FileRun failed;
    ASSERT_EQ(NSFDbCreate("failed.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    AddInLogMessageText("a line of an operation that fails", NOERROR);
    EXPECT_TRUE(fs::exists(log));
  }
  EXPECT_EQ(tolva_test::TreeNames(folder_.data()), std::vector<std::string>{});
  ASSERT_EQ(NSFDbCreate("kept.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  AddInLogMessageText("kept", NOERROR);
  ASSERT_NE(ReadFile(log).find("kept\n"), std::string::npos);

  ASSERT_EQ(chmod(log.c_str(), 0444), 0);
  folder_.SetIni("");
  AddInLogMessageText("not into a read-only log", NOERROR);
  DBHANDLE db = 0;
  ASSERT_EQ(NSFDbOpen("kept.nsf", &db), NOERROR);
  NSFDbClose(db);
  EXPECT_EQ(ReadFile(log).find("read-only log"), std::string::npos);
  ASSERT_EQ(fs::remove(log), true);
  ASSERT_EQ(chmod(folder_.data().c_str(), 0555), 0);
  folder_.SetIni("");
  ASSERT_EQ(NSFDbOpen("kept.nsf", &db), NOERROR);
  AddInLogMessageText("not into a read-only folder", NOERROR);
  NSFDbClose(db);
  chmod(folder_.data().c_str(), 0755);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(LogTest, MessageRoutineIsOptional) {
  OSSetMessageRoutine(nullptr);
  EXPECT_EQ(OSGetMessageRoutine(), nullptr);
  nrt_test::CaptureMessages();
  OSMESSAGEROUTINE r = OSGetMessageRoutine();
  ASSERT_NE(r, nullptr);
  r(3, "QUARN: hello", 6);
  EXPECT_EQ(nrt_test::Messages(), std::vector<std::string>{"QUARN: hello"});
  OSSetMessageRoutine(nullptr);
}

TEST(Status, TextsAndUnknownCodes) {
  char buf[64];
  EXPECT_GT(OSLoadString(0, ERR_ITEM_NOT_FOUND, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Note item not found");
  OSLoadString(0, ERR_ITEM_NOT_FOUND | 0x8000 | 0x4000, buf, sizeof buf);
  EXPECT_STREQ(buf, "Note item not found") << "flag bits are masked";
  OSLoadString(0, 4321, buf, sizeof buf);
  EXPECT_STREQ(buf, "Unknown error 4321");
  char tiny[5];
  EXPECT_EQ(OSLoadString(0, ERR_MEMORY, tiny, sizeof tiny), 4);
  EXPECT_STREQ(tiny, "Insu");
  // Every fixed status has its own text.
  for (STATUS s : {ERR_DB_NOT_FOUND, ERR_NOTE_NOT_FOUND, ERR_NOT_SUPPORTED, ERR_SERVER,
                   ERR_INVALID_DATA, ERR_FORMULA_SYNTAX, ERR_FORMULA_UNKNOWN, ERR_HANDLE,
                   ERR_NO_CHARSET, ERR_FILE, ERR_BUSY, ERR_NOT_FIT, ERR_BAD_ARG})
    EXPECT_EQ(std::string(StatusText(s)).rfind("Unknown error", 0), std::string::npos) << s;
}

}  // namespace
