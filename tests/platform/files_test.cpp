// Paths, safe names, the working folder and temporary files; stored-structure sizes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/notes.h"
#include "support/test_env.h"

using tolva_test::PlatformTest;

namespace {

TEST(Files, JoinPathUsesOneSeparator) {
  struct Case {
    const char *dir, *name, *want;
  } cases[] = {
      {"/a/b", "c.txt", "/a/b/c.txt"},      {"/a/b/", "c.txt", "/a/b/c.txt"},
      {"/a/b//", "/c.txt", "/a/b/c.txt"},   {"C:\\x\\y", "z\\w.nsf", "C:/x/y/z/w.nsf"},
      {"", "rel/name", "rel/name"},         {"/a", "", "/a"},
      {"/", "etc", "/etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
  char out[8];
  EXPECT_EQ(JoinPath(out, sizeof out, "/abc", "defgh"), ERR_NOT_FIT);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(JoinPath(out, sizeof out, "/ab", "cd"), NOERROR);
  EXPECT_STREQ(out, "/ab/cd");
}

TEST(Files, SafeBaseNameNeverEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"C:evil.exe", "evil.exe"},
      {"/abs/path/x.gif", "x.gif"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"ab:c*d?e\"f<g>h|i", "ab_c_d_e_f_g_h_i"},
      {std::string("ctl\x01\x1f\x7fname", 11), "ctlname"},
      {"trailing. . ", "trailing"},
      {"Grüße.txt", "Grüße.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeBaseName(c.in), c.want) << c.in;
  EXPECT_EQ(SafeBaseName("..", "attachment"), "attachment");
  // Long names are cut at a character boundary.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "é";
  std::string cut = SafeBaseName(longName);
  EXPECT_LE(cut.size(), 240u);
  EXPECT_EQ(cut.size() % 2, 0u) << "never half a two-byte character";
}

class WorkingFolderTest : public PlatformTest {
 protected:
  void SetUp() override {
    for (const char* v : {"TEMP", "TMP"}) {
      const char* old = getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WorkingFolderTest, OrderAndNormalisation) {
  EXPECT_EQ(WorkingFolder(), "/tmp/");
  setenv("TMP", "/from/tmp", 1);
  EXPECT_EQ(WorkingFolder(), "/from/tmp/");
  setenv("TEMP", "/from/temp///", 1);
  EXPECT_EQ(WorkingFolder(), "/from/temp/");
  folder_.SetIni("$QuarnTempDirectory=C:\\work\\\n");
  EXPECT_EQ(WorkingFolder(), "C:/work/");
}

TEST_F(WorkingFolderTest, TempFilesAreExclusiveAndPrivate) {
  folder_.SetIni("$QuarnTempDirectory=" + folder_.root() + "\n");
  std::string a, b;
  ASSERT_EQ(CreateUniqueTempFile("", "CX", ".tmp", &a), NOERROR);
  ASSERT_EQ(CreateUniqueTempFile("", "CX", ".tmp", &b), NOERROR);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(folder_.root() + "/CX", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  struct stat st {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // A prefix from data cannot climb out of the folder.
  std::string c;
  ASSERT_EQ(CreateUniqueTempFile(folder_.root(), "../../x", "", &c), NOERROR);
  EXPECT_EQ(c.rfind(folder_.root() + "/x", 0), 0u);
  EXPECT_EQ(CreateUniqueTempFile(folder_.root(), "x", "/../y", &c), ERR_BAD_ARG);
  EXPECT_EQ(CreateUniqueTempFile(folder_.root() + "/missing", "x", "", &c), ERR_FILE);
  char path[MAXPATH];
  ASSERT_EQ(OSCreateTempFile("CX", path, sizeof path), NOERROR);
  EXPECT_EQ(access(path, F_OK), 0);
  char small[8];
  EXPECT_EQ(OSCreateTempFile("CX", small, sizeof small), ERR_NOT_FIT);
  for (const auto& p : {a, b, c, std::string(path)}) unlink(p.c_str());
}

TEST(Ods, SizesAndCopies) {
  struct Case {
    WORD type, size;
  } cases[] = {{_WORD, 2},   {_DWORD, 4},  {_DBREPLICAID, 8}, {_NOTELINK, 40}, {_FILEOBJECT, 36},
               {110, 70},    {113, 8},     {117, 43},         {631, 26},       {645, 8},
               {705, 28},    {835, 24},    {836, 18},         {428, 24},       {707, 44},
               {59, 6},      {60, 7},      {639, 20},         {675, 14},       {912, 32},
               {_ORIGINATORID, 28},        {_TIMEDATE, 8}};
  for (const auto& c : cases) EXPECT_EQ(ODSLength(c.type), c.size) << c.type;
  for (WORD unknown : {WORD(115), WORD(116), WORD(999), WORD(60000)}) EXPECT_EQ(ODSLength(unknown), 0) << unknown;

  // Three WORDs read and written advance the pointer by their stored size.
  const unsigned char stored[6] = {1, 0, 2, 0, 0xFF, 0xFF};
  const void* src = stored;
  WORD host[3] = {};
  ASSERT_EQ(ODSReadMemory(&src, _WORD, host, 3), NOERROR);
  EXPECT_EQ(src, static_cast<const void*>(stored + 6));
  EXPECT_EQ(host[0], 1);
  EXPECT_EQ(host[2], 0xFFFF);
  unsigned char out[6] = {};
  void* dst = out;
  ASSERT_EQ(ODSWriteMemory(&dst, _WORD, host, 3), NOERROR);
  EXPECT_EQ(dst, static_cast<void*>(out + 6));
  EXPECT_EQ(std::memcmp(out, stored, 6), 0);
  src = stored;
  EXPECT_EQ(ODSReadMemory(&src, 115, host, 1), ERR_INVALID_DATA);
  EXPECT_EQ(src, static_cast<const void*>(stored)) << "no advance on failure";
}

}  // namespace
