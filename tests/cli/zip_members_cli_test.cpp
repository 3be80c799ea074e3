// `tolva zip`: every member an unpack does not write is named with its reason (exit 1), a
// name that stays inside the folder once read ("./x/../y.txt") is written where it lands, an
// archive read from a pipe is read whole, and a file of 4 GiB or more is packed with zip64
// sizes that unzip and Python's zipfile read. The archives are made with Python's zipfile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using tolva_test::Has;

class ZipMembers : public ::testing::Test {
 protected:
  void SetUp() override { tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n"); }
  tolva_test::HostOutcome Tolva(const std::string& args, const std::string& after = " </dev/null") {
    return tolva_test::RunHost(folder, args, "", after);
  }
  // Runs Debian's Python in the test's folder; its output, or the failure with it.
  std::string Python(const std::string& script) {
    tolva_test::WriteFile(folder.Path("script.py"), script);
    std::string out;
    const int rc =
        tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/python3 script.py 2>&1", &out);
    return rc == 0 ? out : "FAILED (" + std::to_string(rc) + ")\n" + out;
  }
  tolva_test::TempDataFolder folder;
};

// The temporary copies of archives read from pipes, in the library's temporary folder (the
// test folder's work/, which TEMP names for the host) and the system's.
std::vector<std::string> PipeCopies(const std::string& work) {
  std::vector<std::string> names;
  for (const std::string& place : {work, fs::temp_directory_path().string()})
    for (const auto& entry : fs::directory_iterator(place))
      if (entry.path().filename().string().rfind(".tolva-zip-", 0) == 0) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST_F(ZipMembers, EveryMemberNotWrittenIsNamed) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  // Each archive holds ok.txt and one odd member; what the unpack writes of it, and the reason
  // on its line ("" for none: the exit is then 0).
  struct Case {
    std::string name, data, writes, reason;
  } cases[] = {
      {"", "data", "", "it has no file name"},
      {".", "data", "", "it has no file name"},
      {"a/.", "data", "", "it has no file name"},
      {"a/.", "", "", "it has no file name"},
      {"a/..", "data", "", "it has no file name"},
      {"./", "data", "", "its name is a folder's, so its data is not written"},
      {"d/", "data", "d/", "its name is a folder's, so its data is not written"},
      {"./", "", "", ""},
      {"d/", "", "d/", ""},
      {"./x/../y.txt", "data", "y.txt", ""},
      {"x/./../y.txt", "data", "y.txt", ""},
      {"x/../../y.txt", "data", "", "its name leads outside the folder"},
      {"../y.txt", "data", "", "its name leads outside the folder"},
      // Written as "a", the name would lose what follows its NUL.
      {"a\\x00b.txt", "data", "", "its name holds a NUL byte"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string zip = "odd" + std::to_string(++n) + ".zip", out = "out" + std::to_string(n);
    SCOPED_TRACE("member '" + c.name + "' with " + std::to_string(c.data.size()) + " bytes");
    ASSERT_EQ(Python("import zipfile\nwith zipfile.ZipFile('" + zip +
                     "', 'w') as z:\n"
                     "    z.writestr('ok.txt', 'ok')\n"
                     "    info = zipfile.ZipInfo('x')\n"
                     "    info.filename = '" + c.name + "'\n"
                     "    z.writestr(info, '" + c.data + "')\n"),
              "");
    const tolva_test::HostOutcome r = Tolva("zip unpack " + zip + " " + out);
    std::vector<std::string> expected = {"ok.txt"};
    if (!c.writes.empty()) expected.push_back(c.writes);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tolva_test::TreeNames(folder.Path(out)), expected);
    if (c.reason.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (c.writes == "y.txt") {
        EXPECT_EQ(tolva_test::ReadFile(folder.Path(out + "/y.txt")), "data");
      }
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(tolva_test::Lines(r.err), 1u) << r.err;
      EXPECT_TRUE(Has(r.err, "tolva: zip unpack: skipped ") && Has(r.err, " from " + zip + ": " + c.reason))
          << r.err;
    }
    if (c.name.find("\\x00") != std::string::npos) {
      // Named whole, the NUL shown as the shell writes it.
      EXPECT_TRUE(Has(r.err, "skipped $'a\\x00b.txt'")) << r.err;
      EXPECT_TRUE(Has(Tolva("zip list " + zip).out, "$'a\\x00b.txt'\n"));
    }
  }
}

// An archive that comes through a pipe (a process substitution, standard input) cannot seek:
// it is read through a temporary file, which goes again.
TEST_F(ZipMembers, AnArchiveFromAPipeIsReadWhole) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  ASSERT_EQ(Python("import zipfile\nwith zipfile.ZipFile('p.zip', 'w') as z:\n"
                   "    z.writestr('a.txt', 'alpha')\n    z.writestr('sub/b.txt', 'bravo')\n"),
            "");
  const std::vector<std::string> copies = PipeCopies(folder.Path("work"));
  const std::string listing = "           5  a.txt\n           5  sub/b.txt\n";
  const tolva_test::HostOutcome file = Tolva("zip list p.zip");
  ASSERT_EQ(file.code, 0) << file.err;
  EXPECT_EQ(file.out, listing);
  const tolva_test::HostOutcome fromStdin = Tolva("zip list -", " <p.zip");
  EXPECT_EQ(fromStdin.code, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, listing);
  // A named pipe the test feeds, as <(cat p.zip) gives one.
  ASSERT_EQ(::mkfifo(folder.Path("fifo").c_str(), 0600), 0);
  std::string out;
  const int rc = tolva_test::RunCommand("cd '" + folder.root() + "' && (cat p.zip > fifo &) && NOTES_INI='" +
                                            folder.ini() + "' \"${TOLVA_BIN:-tolva}\" zip unpack fifo got 2>&1",
                                        &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("got/sub/b.txt")), "bravo");
  const tolva_test::HostOutcome junk = Tolva("zip list -", " <script.py");
  EXPECT_EQ(junk.code, 1);
  EXPECT_TRUE(Has(junk.err, "- is not a zip archive that can be read")) << junk.err;
  EXPECT_EQ(PipeCopies(folder.Path("work")), copies);
}

// A pipe that never ends (/dev/zero through standard input) is copied no further than the
// limit of an archive read through a temporary file: the command says so, and the copy goes.
TEST_F(ZipMembers, AnEndlessPipeStopsAtTheCopysLimit) {
  const std::vector<std::string> copies = PipeCopies(folder.Path("work"));
  for (const char* command : {"zip list -", "zip unpack - out"}) {
    SCOPED_TRACE(command);
    // A copy without an end would fill the disk: the file size limit (some 2 GiB) stops it.
    const tolva_test::HostOutcome r = tolva_test::RunHost(folder, command, "ulimit -f 4000000 &&", " </dev/zero");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(tolva_test::Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "cannot read - ") && Has(r.err, "past 1 GiB")) << r.err;
  }
  EXPECT_FALSE(fs::exists(folder.Path("out")));
  EXPECT_EQ(PipeCopies(folder.Path("work")), copies);
}

// A folder of 65,536 empty files packs into an archive whose count is zip64's: unzip and
// Python's zipfile test it, and the list and the unpack show every member. Some seconds of
// 65,536 files made three times: run with TOLVA_TEST_LARGE=1 (the release tree's CTest entry
// cli.Zip64Members, label "large").
TEST_F(ZipMembers, SixtyFiveThousandFiveHundredThirtySixFilesPackWithZip64) {
  if (!std::getenv("TOLVA_TEST_LARGE")) GTEST_SKIP() << "TOLVA_TEST_LARGE=1 runs it";
  for (const char* tool : {"/usr/bin/python3", "/usr/bin/unzip"})
    if (!tolva_test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  constexpr int kFiles = 65536;
  fs::create_directories(folder.Path("in"));
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/f%05d", i);
    const int fd = ::open(folder.Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  const tolva_test::HostOutcome packed = Tolva("zip pack many.zip in");
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  std::string tested;
  EXPECT_EQ(tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/unzip -tq many.zip 2>&1", &tested), 0)
      << tested;
  EXPECT_TRUE(Has(tested, "No errors detected")) << tested;
  EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('many.zip')\n"
                   "assert z.testzip() is None\nprint(len(z.infolist()), z.infolist()[-1].filename)\n"),
            std::to_string(kFiles) + " f65535\n");
  const tolva_test::HostOutcome listed = Tolva("zip list many.zip");
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(tolva_test::Lines(listed.out), size_t(kFiles));
  EXPECT_TRUE(Has(listed.out, "           0  f65535\n"));
  const tolva_test::HostOutcome unpacked = Tolva("zip unpack many.zip out");
  EXPECT_EQ(unpacked.code, 0) << unpacked.err;
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.Path("out"), ec)) count += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(count, size_t(kFiles));
}

// A file of 4 GiB and more (sparse: nothing of it is on the disk) packs with zip64 sizes,
// streamed; unzip and Python's zipfile test the archive, and the list shows the size. Reading
// 4 GiB three times takes a minute or two: run with TOLVA_TEST_LARGE=1 (the release tree's
// CTest entry cli.Zip64Large, label "large"; the sanitizer tree leaves it out).
TEST_F(ZipMembers, AFileOfFourGibibytesPacksWithZip64) {
  if (!std::getenv("TOLVA_TEST_LARGE")) GTEST_SKIP() << "TOLVA_TEST_LARGE=1 runs it";
  for (const char* tool : {"/usr/bin/python3", "/usr/bin/unzip"})
    if (!tolva_test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  const uint64_t size = (uint64_t(4) << 30) + 5;
  fs::create_directories(folder.Path("in"));
  tolva_test::WriteFile(folder.Path("in/small.txt"), "small");
  {
    const int fd = ::open(folder.Path("in/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "tail.", 5, off_t(size - 5)), 5);
    ::close(fd);
  }
  const tolva_test::HostOutcome packed = Tolva("zip pack big.zip in");
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  EXPECT_LT(fs::file_size(folder.Path("big.zip")), uint64_t(64) << 20);
  std::string tested;
  EXPECT_EQ(tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/unzip -tq big.zip 2>&1", &tested), 0)
      << tested;
  EXPECT_TRUE(Has(tested, "No errors detected")) << tested;
  // testzip reads every member whole and checks its CRC.
  EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('big.zip')\n"
                   "assert z.testzip() is None\n"
                   "print(z.getinfo('big.bin').file_size, z.read('small.txt').decode())\n"),
            std::to_string(size) + " small\n");
  const tolva_test::HostOutcome listed = Tolva("zip list big.zip");
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(Has(listed.out, std::to_string(size) + "  big.bin\n")) << listed.out;
}

}  // namespace
