// Paths, safe names, the working folder and temporary files; stored-structure sizes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "platform/hex.h"
#include "platform/notes.h"
#include "platform/transfer.h"
#include "support/test_env.h"

using tolva_test::PlatformTest;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The bytes the process has allocated now (as its program asked for them under ASan).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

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

TEST(Files, PercentDecodedAndUnusedNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"my%20doc.pdf", "my doc.pdf"}, {"%e2%82%AC", "\xe2\x82\xac"}, {"100%", "100%"},
      {"%4", "%4"},                   {"%zz%41", "%zzA"},             {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecoded(c.in), c.want) << c.in;
  // A relative path as a URL in an attribute: what a URL or markup reads otherwise is escaped,
  // "/" stays, and decoding gives the path back.
  const std::string path = "p_T#1/a b%&'\"?<x>.html", utf8 = "Gr\xC3\xBC\xC3\x9F" "e.html";
  EXPECT_EQ(PercentEncodedPath(path), "p_T%231/a%20b%25%26%27%22%3F%3Cx%3E.html");
  EXPECT_EQ(PercentEncodedPath(utf8), "Gr%C3%BC%C3%9Fe.html");
  for (const std::string& p : {path, utf8}) EXPECT_EQ(PercentDecoded(PercentEncodedPath(p)), p);
  std::set<std::string> taken;
  for (const char* want : {"a.pdf", "a-2.pdf", "a-3.pdf"}) EXPECT_EQ(UnusedName("a.pdf", &taken), want);
  EXPECT_EQ(UnusedName("a-2.pdf", &taken), "a-2-2.pdf");  // never another file's name
  EXPECT_EQ(UnusedName(".profile", &taken), ".profile");
  EXPECT_EQ(UnusedName(".profile", &taken), ".profile-2");
  EXPECT_EQ(UnusedName("README", &taken), "README");
  EXPECT_EQ(UnusedName("README", &taken), "README-2");
}

// The hex readers behind percent and quoted-printable escapes, colours and ids.
TEST(Files, HexDigitsPairsAndGroups) {
  struct Pair {
    char high, low;
    int want;
  } pairs[] = {{'0', '0', 0}, {'4', '1', 0x41}, {'f', 'F', 0xFF}, {'A', 'b', 0xAB},
               {'g', '0', -1}, {'0', 'G', -1}, {'%', '4', -1}, {'4', '\0', -1}};
  for (const Pair& p : pairs)
    EXPECT_EQ(HexPairValue(p.high, p.low), p.want) << p.high << p.low;

  DWORD value = 7;
  EXPECT_TRUE(HexGroupValue("85255e01", &value));
  EXPECT_EQ(value, 0x85255E01u);
  EXPECT_TRUE(HexGroupValue("FFFFFFFF0", &value));  // only eight digits are read
  EXPECT_EQ(value, 0xFFFFFFFFu);
  value = 7;
  for (const char* bad : {"8525x01a", "8525", "0000000:"}) {
    EXPECT_FALSE(HexGroupValue(bad, &value)) << bad;
    EXPECT_EQ(value, 7u) << "untouched on failure";
  }
}

// The lenient transfer decodings every reader of mail text and data: URLs shares.
TEST(Files, TransferEncodingsReadWhatTheyCan) {
  struct Case {
    const char* in;
    std::string want;
  } base64[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8=\r\n", "hello"},     // line ends skipped
      {"aGk=aGk=", "hihi"},                 // two pieces joined: each from its own first bit
      {"aGVsbG", "hell"},                   // cut short: the whole bytes it holds
      {"a G*V!s", "hel"},                   // strangers skipped
      {"", ""},
  };
  for (const Case& c : base64) EXPECT_EQ(DecodeBase64Lenient(c.in), c.want) << c.in;
  EXPECT_EQ(DecodeBase64Lenient("iVBORw=="), std::string("\x89PNG", 4));
  const Case qp[] = {
      {"a=3Db", "a=b"},
      {"soft=\nbreak", "softbreak"},
      {"soft=\r\nbreak", "softbreak"},
      {"Gr=C3=BC=C3=9Fe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"2 =+ 2 = 4", "2 =+ 2 = 4"},          // an "=" that starts nothing stays
      {"ends =4", "ends =4"},
  };
  for (const Case& c : qp) EXPECT_EQ(DecodeQuotedPrintable(c.in), c.want) << c.in;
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
    for (const char* v : {"TEMP", "TMP", "TMPDIR"}) {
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
  // The system's setting, then the ones made for this program, then notes.ini's.
  setenv("TMPDIR", "/from/tmpdir/", 1);
  EXPECT_EQ(WorkingFolder(), "/from/tmpdir/");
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

// The names in a folder, hidden ones included.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PlatformTest, ReplacingFileTouchesTheTargetOnlyWhenWhole) {
  const std::string dir = folder_.Path("out");
  std::filesystem::create_directories(dir);
  const std::string target = dir + "/page.html";
  {  // A new file: the umask's mode, the bytes written.
    ReplacingFile f;
    ASSERT_EQ(f.Open(target), NOERROR);
    EXPECT_EQ(access(target.c_str(), F_OK), -1) << "nothing at the target before Commit";
    ASSERT_EQ(f.Write("new", 3), NOERROR);
    ASSERT_EQ(f.Commit(), NOERROR);
    EXPECT_EQ(f.Commit(), ERR_FILE) << "once";
  }
  EXPECT_EQ(tolva_test::ReadFile(target), "new");
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  // Replacing keeps the old bytes until the end and the old permission bits after it; a stream
  // may do the writing.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(target), NOERROR);
    std::fputs("replaced", f.Stream());
    EXPECT_EQ(tolva_test::ReadFile(target), "new");
    ASSERT_EQ(f.Commit(), NOERROR);
  }
  EXPECT_EQ(tolva_test::ReadFile(target), "replaced");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Discarded or dropped: the target as it was and no temporary file left; a folder is no
  // target.
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(target), NOERROR);
    ASSERT_EQ(f.Write("half", 4), NOERROR);
    f.Discard();
  }
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(target), NOERROR);
    ASSERT_EQ(f.Write("half", 4), NOERROR);
  }
  std::filesystem::create_directories(dir + "/sub");
  {
    ReplacingFile f;
    EXPECT_EQ(f.Open(dir + "/sub"), ERR_FILE);
    EXPECT_EQ(f.Error(), EISDIR);
  }
  EXPECT_EQ(tolva_test::ReadFile(target), "replaced");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"page.html", "sub"}));

  // A device is written where it stands, never replaced by a plain file (a full one fails).
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open("/dev/null"), NOERROR);
    ASSERT_EQ(f.Write("gone", 4), NOERROR);
    EXPECT_EQ(f.Commit(), NOERROR);
  }
  ClearFileFault();
  EXPECT_EQ(WriteFileReplacing("/dev/full", "x", 1), ERR_FILE);
  EXPECT_EQ(LastFileFault().path, "/dev/full") << "a caller that gets only the status learns why";
  EXPECT_EQ(LastFileFault().error, ENOSPC);
  for (const char* device : {"/dev/null", "/dev/full"}) {
    ASSERT_EQ(stat(device, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
  }

  // Closed first, renamed later (a writer of several files renames them together): nothing
  // at the target in between, and a failed write still fails the rename.
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(dir + "/later.txt"), NOERROR);
    ASSERT_EQ(f.Write("later", 5), NOERROR);
    ASSERT_EQ(f.Close(), NOERROR);
    EXPECT_EQ(f.Close(), NOERROR) << "once closed, closing again changes nothing";
    EXPECT_EQ(access((dir + "/later.txt").c_str(), F_OK), -1);
    ASSERT_EQ(f.Commit(), NOERROR);
    EXPECT_EQ(f.Commit(), ERR_FILE) << "once";
  }
  EXPECT_EQ(tolva_test::ReadFile(dir + "/later.txt"), "later");
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open("/dev/full"), NOERROR);
    std::fputs("x", f.Stream());
    EXPECT_EQ(f.Close(), ERR_FILE) << "the buffered byte meets the full device";
    EXPECT_EQ(f.Commit(), ERR_FILE);
  }
  std::filesystem::remove(dir + "/later.txt");

  ReplacingFile bad;
  EXPECT_EQ(bad.Open(dir + "/missing/x.html"), ERR_FILE);
  EXPECT_EQ(bad.Error(), ENOENT);
  EXPECT_EQ(LastFileFault().path, dir + "/missing/x.html");
  EXPECT_EQ(LastFileFault().error, ENOENT);
  ClearFileFault();
  EXPECT_EQ(LastFileFault().error, 0);
  EXPECT_EQ(bad.Open(""), ERR_BAD_ARG);
  EXPECT_EQ(bad.Open(dir + "/"), ERR_BAD_ARG);
}

// OpenAt (a writer inside a folder it opened, an extraction): the file lands in that folder, a
// link at the name is replaced, never followed, and a file closed to wait for its Commit is
// renamed through the folder opened again (Rebind) after the first descriptor was closed.
TEST_F(PlatformTest, OpenAtWritesInsideItsFolderAndCommitsThroughItOpenedAgain) {
  const std::string dir = folder_.Path("many");
  std::filesystem::create_directories(dir);
  int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  {  // dropped half written: gone
    ReplacingFile f;
    ASSERT_EQ(f.OpenAt(folder, "half.txt"), NOERROR);
    ASSERT_EQ(f.Write("half", 4), NOERROR);
  }
  const std::string outside = folder_.Path("outside.txt");
  tolva_test::WriteFile(outside, "outside");
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link.txt").c_str()), 0);
  ReplacingFile waiting, link;
  ASSERT_EQ(waiting.OpenAt(folder, "new.txt"), NOERROR);
  ASSERT_EQ(waiting.Write("new", 3), NOERROR);
  ASSERT_EQ(waiting.Close(), NOERROR);
  ASSERT_EQ(link.OpenAt(folder, "link.txt"), NOERROR);
  ASSERT_EQ(link.Write("inside", 6), NOERROR);
  ASSERT_EQ(link.Close(), NOERROR);
  close(folder);
  EXPECT_FALSE(std::filesystem::exists(dir + "/new.txt"));
  const int other = open("/", O_RDONLY | O_DIRECTORY);  // takes the closed descriptor's number
  folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  waiting.Rebind(folder);
  link.Rebind(folder);
  ASSERT_EQ(waiting.Commit(), NOERROR);
  ASSERT_EQ(link.Commit(), NOERROR);
  close(other);
  close(folder);
  EXPECT_EQ(tolva_test::ReadFile(dir + "/new.txt"), "new");
  EXPECT_EQ(tolva_test::ReadFile(outside), "outside");
  EXPECT_EQ(tolva_test::ReadFile(dir + "/link.txt"), "inside");
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"link.txt", "new.txt"}));
}

TEST_F(PlatformTest, ReplacingFileLeavesTheTargetWhenAWriteFails) {
  // A file-size limit makes writes fail the way a full disk does.
  const std::string target = folder_.Path("keep.html");
  tolva_test::WriteFile(target, "old");
  const std::string big(1 << 20, 'x');
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  STATUS whole = WriteFileReplacing(target, big.data(), big.size());
  STATUS streamed;
  {
    ReplacingFile f;
    streamed = f.Open(target);
    if (!streamed) {
      std::fwrite(big.data(), 1, big.size(), f.Stream());
      streamed = f.Commit();
    }
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(whole, ERR_FILE);
  EXPECT_EQ(streamed, ERR_FILE);
  EXPECT_EQ(tolva_test::ReadFile(target), "old");
  for (const std::string& name : Names(folder_.root()))
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A FileRun takes away what its failed operation made (new files, new folders), puts back the
// files it replaced, and touches nothing else; a kept inner run hands its files to the run
// around it.
TEST_F(PlatformTest, FileRunRemovesWhatAFailedOperationMade) {
  const std::string dir = folder_.Path("run");
  std::filesystem::create_directories(dir + "/old");
  tolva_test::WriteFile(dir + "/kept.html", "old page");
  tolva_test::WriteFile(dir + "/old/a.gif", "old picture");
  const auto write = [](const std::string& path, const char* text) {
    ASSERT_EQ(WriteFileReplacing(path, text, std::strlen(text)), NOERROR) << path;
  };
  {
    FileRun run;
    ASSERT_EQ(MakeFolders(dir + "/new/deeper"), 0);
    ASSERT_EQ(MakeFolders(dir + "/old"), 0) << "a folder that exists is fine";
    write(dir + "/new/deeper/p.gif", "picture");
    write(dir + "/old/b.gif", "picture");
    write(dir + "/kept.html", "new page");  // replaced: the old one comes back
    write(dir + "/kept.html", "newer page");
    write(dir + "/old/a.gif", "new picture");
    write(dir + "/new/deeper/p.gif", "picture again");  // a new file replaced is still new
    EXPECT_FALSE(run.Empty());
    EXPECT_EQ(tolva_test::ReadFile(dir + "/kept.html"), "newer page");
  }  // not kept
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"kept.html", "old"}));
  EXPECT_EQ(Names(dir + "/old"), (std::vector<std::string>{"a.gif"}));
  EXPECT_EQ(tolva_test::ReadFile(dir + "/kept.html"), "old page");
  EXPECT_EQ(tolva_test::ReadFile(dir + "/old/a.gif"), "old picture");
  EXPECT_EQ(nrt_test::LeftoverCount(), 0);

  {  // Kept: the new bytes stay and no copy of the old ones is left beside them.
    FileRun run;
    write(dir + "/kept.html", "kept page");
    run.Keep();
  }
  EXPECT_EQ(tolva_test::ReadFile(dir + "/kept.html"), "kept page");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"kept.html", "old"}));
  EXPECT_EQ(nrt_test::LeftoverCount(), 0);

  {  // A folder noted by the run stays when something else went into it meanwhile.
    FileRun run;
    ASSERT_EQ(MakeFolders(dir + "/shared"), 0);
    tolva_test::WriteFile(dir + "/shared/theirs.txt", "theirs");
  }
  EXPECT_EQ(Names(dir + "/shared"), (std::vector<std::string>{"theirs.txt"}));

  {  // Kept inner runs join the outer one; the outer one's failure takes them away too.
    FileRun outer;
    {
      FileRun inner;
      ASSERT_EQ(MakeFolders(dir + "/inner"), 0);
      write(dir + "/inner/x.gif", "x");
      inner.Keep();
    }
    {
      FileRun failed;
      write(dir + "/inner/y.gif", "y");
    }
    EXPECT_EQ(Names(dir + "/inner"), (std::vector<std::string>{"x.gif"}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/inner"));

  {  // Kept at the outermost run: everything stays. Outside any run nothing is noted.
    FileRun run;
    ASSERT_EQ(MakeFolders(dir + "\\made\\here"), 0);
    write(dir + "/made/here/z.gif", "z");
    run.Keep();
  }
  write(dir + "/made/loose.txt", "loose");
  EXPECT_EQ(Names(dir + "/made"), (std::vector<std::string>{"here", "loose.txt"}));
  EXPECT_EQ(Names(dir + "/made/here"), (std::vector<std::string>{"z.gif"}));

  // KeepWhenClear reads the status at the run's end, not when it is set.
  for (const WORD last : {WORD(0), WORD(ERR_FILE)}) {
    WORD status = ERR_FILE;
    {
      FileRun run;
      run.KeepWhenClear(&status);
      write(dir + "/made/status.txt", "s");
      status = last;
    }
    EXPECT_EQ(std::filesystem::exists(dir + "/made/status.txt"), last == 0) << last;
    std::filesystem::remove(dir + "/made/status.txt");
  }

  // Files written inside an open folder (OpenAt) are noted by their paths as well.
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  {
    FileRun run;
    for (const char* name : {"extracted.bin", "kept.html"}) {
      ReplacingFile f;
      ASSERT_EQ(f.OpenAt(folder, name), NOERROR);
      ASSERT_EQ(f.Write("x", 1), NOERROR);
      ASSERT_EQ(f.Commit(), NOERROR);
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/extracted.bin"));
  }
  close(folder);
  EXPECT_FALSE(std::filesystem::exists(dir + "/extracted.bin"));
  EXPECT_EQ(tolva_test::ReadFile(dir + "/kept.html"), "kept page");
}

// An export notes every page it writes, each in a run of its own handed to the runs around it:
// what the runs and the table of leftovers hold for a noted file must stay near one copy of its
// path, or the memory of an export grows with its documents several times over. A path noted
// again by an inner run that fails stays held by the outer run that noted it first.
TEST_F(PlatformTest, ARunHoldsAboutOneCopyOfEachPathItNotes) {
  constexpr int kFiles = 20000;
  const std::string dir = folder_.Path("many-pages-of-one-export");
  const auto path = [&](int i) {
    char name[64];
    std::snprintf(name, sizeof name, "/export_%032d.html", i);
    return dir + name;
  };
  const size_t before = HeapInUse();
  size_t held = 0;
  {
    FileRun outer;
    {
      FileRun middle;
      for (int i = 0; i < kFiles; ++i) {
        FileRun page;
        FileRun::NoteFile(path(i));
        page.Keep();
      }
      middle.Keep();
    }
    held = HeapInUse() - before;
    {
      FileRun failed;
      FileRun::NoteFile(path(0));
    }
    EXPECT_TRUE(FileRun::Holds(path(0)));
    EXPECT_TRUE(FileRun::Holds(path(kFiles - 1)));
    EXPECT_EQ(nrt_test::LeftoverCount(), kFiles);
  }  // not kept: nothing of the files was made, so there is nothing to remove
  EXPECT_FALSE(FileRun::Holds(path(0)));
  EXPECT_EQ(nrt_test::LeftoverCount(), 0);
  const double perFile = double(held) / kFiles;
  EXPECT_LT(perFile, double(path(0).size() + 160)) << "bytes held for each noted file of "
                                                  << path(0).size() << " bytes";
}

// A process ended by a signal leaves what a failed run leaves: no temporary file, no new file
// or folder of a run that was not kept, the files the run replaced as they were; and it still
// ends by that signal. A signal the process inherited as ignored stays ignored. Where a write
// to a closed pipe only fails the write, the kernel's SIGPIPE for it ends nothing, and a
// SIGPIPE raised on purpose still ends the process.
TEST_F(PlatformTest, ASignalTakesAwayWhatTheUnfinishedRunMade) {
  const std::string dir = folder_.Path("signalled");
  std::filesystem::create_directories(dir + "/old");
  tolva_test::WriteFile(dir + "/page.html", "old page");
  tolva_test::WriteFile(dir + "/old/a.gif", "old picture");
  const std::vector<std::string> before = tolva_test::TreeNames(dir);
  struct Case {
    int signal;
    bool ignored;     // inherited as ignored: the process goes on and exits by itself
    bool closedPipe;  // ClosedPipe::kFailsTheWrite, and a write to a closed pipe first
  } cases[] = {{SIGINT, false, false},  {SIGTERM, false, false}, {SIGHUP, false, false},
               {SIGPIPE, false, false}, {SIGHUP, true, false},   {SIGPIPE, false, true}};
  const std::string passedThePipe = folder_.Path("passed-the-pipe");  // the write failed, no more
  const std::string outside = folder_.Path("outside.txt");  // a link in a scratch folder names it
  tolva_test::WriteFile(outside, "stays");
  const std::string work = WorkingFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? " (ignored)" : "") +
                 (c.closedPipe ? " (after a closed pipe)" : ""));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.ignored) std::signal(c.signal, SIG_IGN);
      RemoveLeftoversOnSignals(c.closedPipe ? ClosedPipe::kFailsTheWrite : ClosedPipe::kEnds);
      {
        FileRun outer;
        {
          FileRun kept;  // kept, but inside a run that is not
          if (MakeFolders(dir + "/new/deeper") != 0) _exit(10);
          if (WriteFileReplacing(dir + "/new/deeper/p.gif", "p", 1)) _exit(11);
          kept.Keep();
        }
        if (WriteFileReplacing(dir + "/page.html", "new page", 8)) _exit(12);
        if (WriteFileReplacing(dir + "/old/a.gif", "new picture", 11)) _exit(13);
        ReplacingFile half;
        if (half.Open(dir + "/old/b.gif") || half.Write("half", 4)) _exit(14);
        LeftoverGuard scratch(dir + "/scratch.tmp");
        tolva_test::WriteFile(dir + "/scratch.tmp", "scratch");
        // A scratch folder goes whole, with what it holds, every level down; a link in it goes,
        // the file it names stays.
        std::string tree;
        LeftoverGuard treeGuard;
        if (CreateScratchFolder("tolva-sig-", &tree, &treeGuard) != NOERROR) _exit(17);
        if (MakeFolders(tree + "/a/b/c") != 0) _exit(18);
        for (int i = 0; i < 300; ++i) tolva_test::WriteFile(tree + "/a/f" + std::to_string(i), "x");
        tolva_test::WriteFile(tree + "/a/b/c/deep.txt", "deep");
        if (symlink(outside.c_str(), (tree + "/a/link").c_str()) != 0) _exit(19);
        if (c.closedPipe) {
          int ends[2];
          if (pipe(ends) != 0) _exit(15);
          close(ends[0]);
          if (write(ends[1], "x", 1) != -1 || errno != EPIPE) _exit(16);
          tolva_test::WriteFile(passedThePipe, "");
        }
        std::raise(c.signal);
        // Only an ignored signal comes here: the run ends as it would.
        outer.Keep();
        ::unlink((dir + "/scratch.tmp").c_str());
        RemoveScratchFolder(tree, &treeGuard);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ignored) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(tolva_test::ReadFile(dir + "/page.html"), "new page");
      std::filesystem::remove_all(dir + "/new");
      tolva_test::WriteFile(dir + "/page.html", "old page");
      tolva_test::WriteFile(dir + "/old/a.gif", "old picture");
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_EQ(std::filesystem::exists(passedThePipe), c.closedPipe);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"old", "page.html"}));
    EXPECT_EQ(tolva_test::TreeNames(dir), before);
    EXPECT_EQ(tolva_test::ReadFile(dir + "/page.html"), "old page");
    EXPECT_EQ(tolva_test::ReadFile(dir + "/old/a.gif"), "old picture");
    for (const std::string& name : Names(work)) EXPECT_NE(name.rfind("tolva-sig-", 0), 0u) << name << " stayed";
    EXPECT_EQ(tolva_test::ReadFile(outside), "stays");
  }
}

// A file written beside a page keeps clear of files its run did not write: a free name, or
// one with the same bytes already, is taken instead; the run's own file is replaced. The link
// made for the first name follows the one taken.
TEST_F(PlatformTest, CommitKeepingOthersLeavesOtherFilesAlone) {
  const std::string dir = folder_.Path("side");
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes, std::string* placed) {
    return WriteFileKeepingOthers(dir + "/" + name, bytes.data(), bytes.size(), placed);
  };
  tolva_test::WriteFile(dir + "/a.gif", "the user's");
  tolva_test::WriteFile(dir + "/a-2.gif", "another page's");
  tolva_test::WriteFile(dir + "/same.gif", "these bytes");
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/link.gif");
  std::string placed;
  {
    FileRun run;
    struct Case {
      const char* name;
      const char* bytes;
      const char* placed;
    } cases[] = {
        {"new.gif", "new", "new.gif"},           // nothing there
        {"a.gif", "mine", "a-3.gif"},            // two names taken by others
        {"a.gif", "another page's", "a-2.gif"},  // those bytes are there already
        {"same.gif", "these bytes", "same.gif"},
        {"link.gif", "linked", "link-2.gif"},    // a link is never followed or replaced
        {"new.gif", "new again", "new.gif"},     // this run's own file
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(write(c.name, c.bytes, &placed), NOERROR);
      EXPECT_EQ(placed, dir + "/" + c.placed);
      EXPECT_EQ(tolva_test::ReadFile(placed), c.bytes);
    }
    EXPECT_EQ(tolva_test::ReadFile(dir + "/a.gif"), "the user's");
    run.Keep();
  }
  EXPECT_EQ(tolva_test::TreeNames(dir), (std::vector<std::string>{"a-2.gif", "a-3.gif", "a.gif", "link-2.gif",
                                                                   "link.gif", "new.gif", "same.gif"}));
  // Outside a run nothing is this run's own: a name taken is kept clear of.
  ASSERT_EQ(write("new.gif", "newer", &placed), NOERROR);
  EXPECT_EQ(placed, dir + "/new-2.gif");

  struct Link {
    const char *link, *from, *to, *want;
  } links[] = {
      {"p_files/Body_0_9c.gif", "Body_0_9c.gif", "Body_0_9c-2.gif", "p_files/Body_0_9c-2.gif"},
      {"my%20page/a%20b.gif", "a b.gif", "a b-2.gif", "my%20page/a%20b-2.gif"},
      {"./notes.txt", "notes.txt", "notes-2.txt", "./notes-2.txt"},
      {"x/other", "notes.txt", "notes-2.txt", "x/notes-2.txt"},
  };
  for (const Link& l : links) EXPECT_EQ(LinkWithName(l.link, l.from, l.to), l.want) << l.link;
}

// A run that succeeded without filling a folder made for it drops that folder, and only it.
TEST_F(PlatformTest, RemoveEmptyFoldersKeepsTheFilledOnes) {
  const std::string dir = folder_.Path("made");
  {
    FileRun run;
    ASSERT_EQ(MakeFolders(dir + "/empty/deeper"), 0);
    ASSERT_EQ(MakeFolders(dir + "/filled"), 0);
    ASSERT_EQ(WriteFileReplacing(dir + "/filled/f.txt", "f", 1), NOERROR);
    run.RemoveEmptyFolders();
    run.Keep();
  }
  EXPECT_EQ(tolva_test::TreeNames(dir), (std::vector<std::string>{"filled/", "filled/f.txt"}));
}

TEST_F(PlatformTest, MakeFoldersRecordsTheLevelThatFailed) {
  const std::string dir = folder_.Path("mk");
  std::filesystem::create_directories(dir);
  tolva_test::WriteFile(dir + "/file", "x");
  ClearFileFault();
  EXPECT_EQ(MakeFolders(dir + "/file/sub"), ENOTDIR);
  EXPECT_EQ(LastFileFault().path, dir + "/file");
  EXPECT_EQ(LastFileFault().error, ENOTDIR);
  EXPECT_EQ(MakeFolders(dir + "/file"), ENOTDIR);
  ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
  // No write bit: no new folder, for root as for anyone.
  EXPECT_EQ(MakeFolders(dir + "/locked/sub"), EACCES);
  EXPECT_EQ(LastFileFault().path, dir + "/locked");
  EXPECT_FALSE(std::filesystem::exists(dir + "/locked"));
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(MakeFolders(dir + "/a/b/"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/a/b"));
}

// On a full disk a replaced file stays as it was, a new one never appears, no temporary file
// is left, and the fault names the target with ENOSPC.
TEST_F(PlatformTest, ReplacingFileOnAFullDisk) {
  tolva_test::FullFolder full(folder_.Path("full"));
  if (!full.mounted()) GTEST_SKIP() << full.why();
  const std::string big(64 * 1024, 'x');
  ClearFileFault();
  {
    FileRun run;
    EXPECT_EQ(WriteFileReplacing(full.Path("new.html"), big.data(), big.size()), ERR_FILE);
  }
  EXPECT_EQ(LastFileFault().path, full.Path("new.html"));
  EXPECT_EQ(LastFileFault().error, ENOSPC);
  // Through the stream: the reason is the failed write's, whatever failed after it.
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(full.Path("streamed.html")), NOERROR);
    std::fwrite(big.data(), 1, big.size(), f.Stream());
    EXPECT_EQ(access(full.Path("no-such-file").c_str(), F_OK), -1);  // errno: ENOENT
    EXPECT_EQ(f.Commit(), ERR_FILE);
    EXPECT_EQ(f.Error(), ENOSPC);
  }
  EXPECT_EQ(LastFileFault().path, full.Path("streamed.html"));
  EXPECT_EQ(LastFileFault().error, ENOSPC);
  EXPECT_EQ(full.Names(), std::vector<std::string>{});
}

// Where an output goes: a link is written through (its file replaced, the link left a link),
// a descriptor or a pipe is written where it is (never a file renamed over /dev/stdout), a
// database's side file is refused, and so is a folder without any write bit, even for root.
TEST_F(PlatformTest, ReplacingFileWritesWhereThePathPoints) {
  namespace fs = std::filesystem;
  const std::string dir = folder_.Path("where");
  fs::create_directories(dir + "/away");
  tolva_test::WriteFile(dir + "/away/real.html", "old");
  fs::create_symlink("away/real.html", dir + "/link.html");
  fs::create_symlink("link.html", dir + "/chain.html");
  fs::create_symlink(dir + "/away/fresh.html", dir + "/dangling.html");
  fs::create_symlink("loop.html", dir + "/loop.html");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), dir + "/descriptor");
  struct Case {
    std::string open, bytes, lands;  // "" lands nowhere on disk
  } cases[] = {
      {dir + "/link.html", "through a link", dir + "/away/real.html"},
      {dir + "/chain.html", "through two", dir + "/away/real.html"},
      {dir + "/dangling.html", "made where it points", dir + "/away/fresh.html"},
      {dir + "/descriptor", "into the pipe", ""},
      {"/dev/fd/" + std::to_string(ends[1]), "into the pipe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    ReplacingFile f;
    ASSERT_EQ(f.Open(c.open), NOERROR);
    EXPECT_EQ(f.TemporaryPath().empty(), c.lands.empty());
    ASSERT_EQ(f.Write(c.bytes.data(), c.bytes.size()), NOERROR);
    ASSERT_EQ(f.Commit(), NOERROR);
    if (!c.lands.empty()) {
      EXPECT_EQ(tolva_test::ReadFile(c.lands), c.bytes);
    }
    EXPECT_TRUE(fs::is_symlink(c.open) || c.open.rfind("/dev/fd/", 0) == 0) << "the link stays";
  }
  close(ends[1]);
  std::string piped(64, '\0');
  piped.resize(size_t(std::max<ssize_t>(read(ends[0], piped.data(), piped.size()), 0)));
  close(ends[0]);
  EXPECT_EQ(piped, "into the pipeinto the pipe");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"away", "chain.html", "dangling.html", "descriptor", "link.html",
                                                  "loop.html"}));

  // Refused before anything is written, with the reason recorded under the name given.
  tolva_test::WriteFile(dir + "/d.nsf", std::string("SQLite format 3\0", 16) + "pages");
  tolva_test::WriteFile(dir + "/empty.nsf", "");
  fs::create_directories(dir + "/locked");
  ASSERT_EQ(chmod((dir + "/locked").c_str(), 0555), 0);
  struct Refusal {
    std::string open;
    int error;
  } refusals[] = {
      {dir + "/d.nsf-wal", EBUSY},       {dir + "/d.nsf-shm", EBUSY},   {dir + "/d.nsf-journal", EBUSY},
      {dir + "/empty.nsf-wal", EBUSY},   {dir + "/loop.html", ELOOP},   {dir + "/locked/x.html", EACCES},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.open);
    ClearFileFault();
    ReplacingFile f;
    EXPECT_EQ(f.Open(r.open) ? ERR_FILE : f.Commit(), ERR_FILE);
    EXPECT_EQ(f.Error(), r.error);
    EXPECT_EQ(LastFileFault().path, r.open);
  }
  // Names that only look like one: beside no database, or beside a file that is none.
  tolva_test::WriteFile(dir + "/notes.txt", "text");
  for (const char* name : {"/notes.txt-wal", "/gone.nsf-wal", "/d.nsf-wal.html"})
    EXPECT_EQ(WriteFileReplacing(dir + name, "x", 1), NOERROR) << name;
  std::string placed;
  ASSERT_EQ(WriteFileKeepingOthers(dir + "/d.nsf-wal", "x", 1, &placed), NOERROR);
  EXPECT_EQ(placed, dir + "/d-2.nsf-wal") << "a side file's name counts as taken";
  EXPECT_EQ(MakeFolders(dir + "/locked/new"), EACCES);
  EXPECT_EQ(LastFileFault().path, dir + "/locked/new");
  chmod((dir + "/locked").c_str(), 0755);
  EXPECT_EQ(Names(dir + "/locked"), std::vector<std::string>{});
}

// Free names come from one listing: thousands of files of a name cost one pass, the numbers
// run on past any count, and a name too long for a folder gives way in its stem.
TEST_F(PlatformTest, FreeNamesComeFromOneListing) {
  const std::string dir = folder_.Path("many");
  std::filesystem::create_directories(dir);
  tolva_test::WriteFile(dir + "/p.gif", "the user's");
  for (int n = 2; n <= 10000; ++n) {
    const int fd = open((dir + "/p-" + std::to_string(n) + ".gif").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(fd >= 0 && write(fd, "taken", 5) == 5);
    close(fd);
  }
  std::string placed;
  ASSERT_EQ(WriteFileKeepingOthers(dir + "/p.gif", "mine", 4, &placed), NOERROR);
  EXPECT_EQ(placed, dir + "/p-10001.gif");
  ASSERT_EQ(WriteFileKeepingOthers(dir + "/p.gif", "taken", 5, &placed), NOERROR);
  EXPECT_EQ(placed, dir + "/p-2.gif") << "a file holding the bytes serves";

  const std::string stem(250, 's');
  for (const std::string& name : {stem + ".gif", stem, std::string(300, 'e') + "." + std::string(300, 'x')}) {
    std::set<std::string> seen;
    for (unsigned long n : {2ul, 99ul, 123456789ul}) {
      const std::string numbered = NumberedName(name, n);
      EXPECT_LE(numbered.size(), 255u);
      EXPECT_NE(numbered.find("-" + std::to_string(n)), std::string::npos) << numbered;
      EXPECT_TRUE(seen.insert(numbered).second) << numbered;
    }
  }
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";  // é: two bytes each
  const std::string cut = NumberedName(wide + ".txt", 7);
  EXPECT_EQ(cut.substr(cut.size() - 6), "-7.txt");
  EXPECT_EQ((cut.size() - 6) % 2, 0u) << "never half a character";
  EXPECT_EQ(NumberedName("a.pdf", 1), "a.pdf");
  EXPECT_EQ(NumberedName(".profile", 3), ".profile-3");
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
