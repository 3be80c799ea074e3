// The tolva host's zip commands, run as separate processes: a folder packed and unpacked with
// every kind of member, archives crossed with the zip and unzip programs and python's zipfile,
// and the answers to wrong usage, missing archives and hostile ones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zip_support.h"

namespace fs = std::filesystem;

namespace {

using zip_test::Quote;

// Every file and folder below `folder` with its bytes ("/" ending the folders).
std::vector<std::pair<std::string, std::string>> Contents(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).generic_string();
    if (e.is_directory()) out.emplace_back(name + "/", "");
    else out.emplace_back(name, tolva_test::ReadFile(e.path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ZipCommands : public zip_test::ZipTest {
 protected:
  void SetUp() override {
    ZipTest::SetUp();
    if (!std::getenv("TOLVA_BIN")) GTEST_SKIP() << "TOLVA_BIN names the host program";
    if (!zip_test::HaveTool("/usr/bin/python3") || !zip_test::HaveTool("zip") ||
        !zip_test::HaveTool("unzip"))
      GTEST_SKIP() << "python3, zip and unzip are needed (scripts/setup installs them)";
  }

  // The command's output and exit code.
  zip_test::Run Tolva(const std::string& args) {
    zip_test::Run r = zip_test::Shell("NOTES_INI=" + Quote(folder_.ini()) + " " +
                                      Quote(std::getenv("TOLVA_BIN")) + " zip " + args + " 2>&1");
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
  }

  // A folder with nested and empty folders, an empty file, a binary file of several pieces
  // and names outside ASCII.
  std::string MakeTree(const std::string& name) {
    const std::string src = Path(name);
    fs::create_directories(src + "/Text/deep/er");
    fs::create_directories(src + "/empty folder");
    fs::create_directories(src + "/Bilder/Grüße");
    tolva_test::WriteFile(src + "/Text/page.html", "<html><body>" + std::string(100000, 'p') + "</body></html>");
    tolva_test::WriteFile(src + "/Text/deep/er/note.txt", "deep");
    tolva_test::WriteFile(src + "/Bilder/Grüße/漢字.bin", tolva_test::RandomBytes(200000, 31));
    tolva_test::WriteFile(src + "/zero.txt", "");
    return src;
  }
};

TEST_F(ZipCommands, PackAndUnpackKeepEveryFileAndFolder) {
  const std::string src = MakeTree("src");
  const std::string archive = Path("tree.zip");
  zip_test::Run pack = Tolva("pack " + Quote(archive) + " " + Quote(src));
  ASSERT_EQ(pack.status, 0) << pack.out;
  EXPECT_EQ(pack.out, "");

  // Python reads every member back whole under its name; unzip agrees.
  zip_test::Listing l = zip_test::PythonList(Root(), archive);
  ASSERT_TRUE(l.ok) << l.report;
  std::vector<std::string> names;
  for (const zip_test::Member& m : l.members) names.push_back(m.name);
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : Contents(src)) expected.push_back(name);
  EXPECT_EQ(names, expected);
  const std::string unzipped = Path("by-unzip");
  zip_test::Run u = zip_test::Shell("unzip -q " + Quote(archive) + " -d " + Quote(unzipped) + " 2>&1");
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_EQ(Contents(unzipped), Contents(src));

  const std::string out = Path("out/made/here");
  zip_test::Run unpack = Tolva("unpack " + Quote(archive) + " " + Quote(out));
  ASSERT_EQ(unpack.status, 0) << unpack.out;
  EXPECT_EQ(Contents(out), Contents(src));

  zip_test::Run list = Tolva("list " + Quote(archive));
  ASSERT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("      200000  Bilder/Grüße/漢字.bin\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("           0  empty folder/\n"), std::string::npos) << list.out;
}

TEST_F(ZipCommands, UnpackReadsWhatTheZipCommandWrites) {
  const std::string src = MakeTree("src");
  const std::string archive = Path("by-zip.zip");
  zip_test::Run z = zip_test::Shell("cd " + Quote(src) + " && zip -q -r -6 " + Quote(archive) + " . 2>&1");
  ASSERT_EQ(z.status, 0) << z.out;
  const std::string out = Path("out");
  zip_test::Run unpack = Tolva("unpack " + Quote(archive) + " " + Quote(out));
  ASSERT_EQ(unpack.status, 0) << unpack.out;
  EXPECT_EQ(Contents(out), Contents(src));
}

TEST_F(ZipCommands, WrongUsageMissingAndHostileArchivesAreAnswered) {
  EXPECT_EQ(Tolva("pack").status, 2);
  EXPECT_EQ(Tolva("unpack only-one").status, 2);
  EXPECT_EQ(Tolva("list").status, 2);
  zip_test::Run missing = Tolva("unpack " + Quote(Path("none.zip")) + " " + Quote(Path("out")));
  EXPECT_EQ(missing.status, 1);
  // The host checks its input before the library runs: the line names the path and why.
  EXPECT_NE(missing.out.find("none.zip: No such file or directory"), std::string::npos) << missing.out;
  tolva_test::WriteFile(Path("plain.txt"), "not an archive");
  zip_test::Run notZip = Tolva("unpack " + Quote(Path("plain.txt")) + " " + Quote(Path("out")));
  EXPECT_EQ(notZip.status, 1);
  EXPECT_NE(notZip.out.find("is not a zip archive"), std::string::npos) << notZip.out;
  EXPECT_EQ(Tolva("pack " + Quote(Path("x.zip")) + " " + Quote(Path("no-folder"))).status, 1);
  EXPECT_FALSE(fs::exists(Path("x.zip")));

  const std::string slip = Path("slip.zip");
  tolva_test::WriteFile(slip, zip_test::BuildZip({zip_test::StoredMember("../evil.txt", "evil")}));
  zip_test::Run hostile = Tolva("unpack " + Quote(slip) + " " + Quote(Path("target")));
  EXPECT_EQ(hostile.status, 1);
  EXPECT_FALSE(fs::exists(Path("evil.txt")));
}

}  // namespace
