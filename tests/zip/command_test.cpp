// The tolva host's zip commands, run as separate processes: a folder packed and unpacked with
// every kind of member, archives crossed with the zip and unzip programs and python's zipfile,
// and the answers to wrong usage, missing archives and hostile ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// The names a pack of a folder on Linux writes, as other readers take them: each member's
// stored bytes (hexadecimal) and whether it carries the UTF-8 flag, then "TEST ok" when every
// member's data passes its check.
constexpr char kRawNamesScript[] = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
    print(raw.hex(), i.flag_bits & 0x800 != 0, i.create_system)
print("TEST", "ok" if z.testzip() is None else "bad")
)";

// Every name a Linux file system takes goes into the archive as its bytes and comes back out
// of it as they were, through the host, through unzip and through python's zipfile; what is
// no file or folder is named as skipped.
TEST_F(ZipCommands, EveryNameALinuxFolderHoldsRoundTrips) {
  const std::string src = Path("names");
  fs::create_directories(src);
  const std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20";
  struct Case {
    std::string name;   // below the folder; "/" ending a folder
    std::string bytes;  // a file's
  } cases[] = {
      {"caf\xe9.txt", "latin-1 e acute"},  // the same name in text, two files on disk
      {"caf\xe8.txt", "latin-1 e grave"},
      {"bad \xc3\x28 utf-8", "a lead byte without its follower"},
      {"a\\b.txt", "a backslash is a character here"},
      {"-leading dash", "dash"},
      {"new\nline", "a line break in the name"},
      {std::string(255, 'n'), "the longest name a level takes"},
      {deep + "/deep.txt", "twenty folders down"},
      {"empty folder/", ""},
      {"empty file", ""},
      {"Grüße/漢字.bin", "utf-8"},
  };
  for (const Case& c : cases) {
    const std::string path = src + "/" + c.name;
    if (c.name.back() == '/') fs::create_directories(path);
    else {
      fs::create_directories(fs::path(path).parent_path());
      tolva_test::WriteFile(path, c.bytes);
    }
  }
  // What is not packed, and said so: a link to a folder, a link to nothing, a named pipe.
  fs::create_directory_symlink("d1", src + "/folder link");
  fs::create_symlink("nowhere", src + "/dangling");
  ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0644), 0);

  const std::string archive = Path("names.zip");
  zip_test::Run pack = Tolva("pack " + Quote(archive) + " " + Quote(src));
  ASSERT_EQ(pack.status, 0) << pack.out;
  for (const char* skipped : {"folder link: a link to a folder", "dangling: a link to nothing", "fifo: a named pipe"})
    EXPECT_NE(pack.out.find("skipped " + src + "/" + skipped), std::string::npos) << skipped << "\n" << pack.out;
  EXPECT_EQ(tolva_test::Lines(pack.out), 3u) << pack.out;

  // What the pack stores: every name's bytes; UTF-8 flagged only where the bytes are UTF-8.
  zip_test::Run python = zip_test::Python(Path("raw.py"), kRawNamesScript, {archive});
  ASSERT_EQ(python.status, 0) << python.out;
  EXPECT_NE(python.out.find("TEST ok"), std::string::npos) << python.out;
  auto hex = [](const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
      std::snprintf(two, sizeof two, "%02x", c);
      out += two;
    }
    return out;
  };
  EXPECT_NE(python.out.find(hex("caf\xe9.txt") + " False 3"), std::string::npos) << python.out;
  EXPECT_NE(python.out.find(hex("caf\xe8.txt") + " False 3"), std::string::npos) << python.out;
  EXPECT_NE(python.out.find(hex("Grüße/漢字.bin") + " True 3"), std::string::npos) << python.out;

  // The source as packed: without what was skipped (a pipe would hold its reader up).
  for (const char* skipped : {"folder link", "dangling", "fifo"}) fs::remove(src + "/" + skipped);
  const std::vector<std::pair<std::string, std::string>> packed = Contents(src);
  const std::string out = Path("out");
  zip_test::Run unpack = Tolva("unpack " + Quote(archive) + " " + Quote(out));
  ASSERT_EQ(unpack.status, 0) << unpack.out;
  EXPECT_EQ(unpack.out, "");
  EXPECT_EQ(Contents(out), packed);

  // unzip gives back the same tree, but that it drops the line break of a name on its own.
  const std::string unzipped = Path("by-unzip");
  zip_test::Run u = zip_test::Shell("unzip -q " + Quote(archive) + " -d " + Quote(unzipped) + " 2>&1");
  ASSERT_EQ(u.status, 0) << u.out;
  std::vector<std::pair<std::string, std::string>> byUnzip = packed;
  for (auto& [name, bytes] : byUnzip)
    if (name == "new\nline") name = "newline";
  std::sort(byUnzip.begin(), byUnzip.end());
  EXPECT_EQ(Contents(unzipped), byUnzip);

  // The listing: one line a member, a name holding a line break quoted.
  zip_test::Run list = Tolva("list " + Quote(archive));
  ASSERT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("  $'new\\nline'\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  a\\b.txt\n"), std::string::npos) << list.out;
  EXPECT_EQ(tolva_test::Lines(list.out), packed.size()) << list.out;
}

// An empty folder packs into an archive that lists nothing and unpacks into an empty folder.
TEST_F(ZipCommands, AnEmptyFolderRoundTrips) {
  fs::create_directories(Path("empty"));
  const std::string archive = Path("empty.zip");
  zip_test::Run pack = Tolva("pack " + Quote(archive) + " " + Quote(Path("empty")));
  ASSERT_EQ(pack.status, 0) << pack.out;
  zip_test::Listing l = zip_test::PythonList(Root(), archive);
  EXPECT_TRUE(l.ok) << l.report;
  EXPECT_TRUE(l.members.empty()) << l.report;
  zip_test::Run list = Tolva("list " + Quote(archive));
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_EQ(list.out, "");
  zip_test::Run unpack = Tolva("unpack " + Quote(archive) + " " + Quote(Path("out")));
  EXPECT_EQ(unpack.status, 0) << unpack.out;
  EXPECT_TRUE(fs::is_directory(Path("out")));
  EXPECT_TRUE(fs::is_empty(Path("out")));
  // One that unzip wrote (python's zipfile) reads the same way.
  zip_test::Run made = zip_test::Shell("/usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('" + Path("py.zip") +
                                       "', 'w').close()\" 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(Tolva("list " + Quote(Path("py.zip"))).status, 0);
}

// A name holding a line break keeps the failure to one line, the path quoted so that a shell
// reads it back.
TEST_F(ZipCommands, AFailureNamingALineBreakIsOneLine) {
  const std::string odd = Path("no\nsuch");
  const std::string shown = "$'" + Root() + "/no\\nsuch'";
  struct Case {
    std::string args, says;
  } cases[] = {
      {"pack " + Quote(Path("x.zip")) + " " + Quote(odd), "zip pack: cannot read " + shown + ": No such file"},
      {"unpack " + Quote(odd) + " " + Quote(Path("out")), "cannot read " + shown + ": No such file"},
      {"list " + Quote(odd), "cannot read " + shown + ": No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    zip_test::Run r = Tolva(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tolva_test::Lines(r.out), 1u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
