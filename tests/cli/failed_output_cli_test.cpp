// Commands that write many files fail whole: an export of documents that cannot write one of
// them (a folder where its file goes, a full disk) and an unpack that cannot write a member
// exit 1 with one line naming the file and the system's reason, and leave the place they
// wrote to as it was: no new file or folder, no temporary file, the files they would have
// replaced untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using tolva_test::Has;
using tolva_test::Lines;
using tolva_test::TreeNames;

class FailedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
    for (const char* text : {"First", "Second", "Third", "Fourth", "Fifth"})
      ASSERT_EQ(Tolva(std::string("new d.nsf '") + text + " document'").code, 0);
  }
  tolva_test::HostOutcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  // The files an export in `format` writes, by a run into a folder of their own.
  std::vector<std::string> Written(const std::string& format, const std::string& options) {
    const tolva_test::HostOutcome r = Tolva(Export(format, "probe/x" + Extension(format), options));
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names = TreeNames(folder.Path("probe"));
    fs::remove_all(folder.Path("probe"));
    return names;
  }
  static std::string Extension(const std::string& format) {
    return format == "eml" ? ".eml" : format == "mht" ? ".mht" : ".html";
  }
  static std::string Export(const std::string& format, const std::string& out, const std::string& options) {
    return "export d.nsf --formula 'SELECT @All' --format " + format + " --out " + out +
           (options.empty() ? "" : " --options '" + options + "'");
  }
  // The one line a failed write gives: the file and the reason.
  static void ExpectLine(const tolva_test::HostOutcome& r, const std::string& path, const std::string& reason) {
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("tolva: cannot write " + path + ": " + reason, 0), 0u) << r.err;
  }
  tolva_test::TempDataFolder folder;
};

struct DocumentFormat {
  const char* format;
  const char* options;
};
const DocumentFormat kFormats[] = {
    {"html-files", ""},
    {"eml", ""},
    {"mht", "Capsule=No"},
};

// A folder where a document's file goes: the export fails naming it, the files of the other
// documents go again, and a page of an earlier run that it replaced comes back.
TEST_F(FailedOutput, ADocumentThatCannotBeWrittenFailsTheExport) {
  for (const DocumentFormat& f : kFormats) {
    SCOPED_TRACE(f.format);
    const std::vector<std::string> files = Written(f.format, f.options);
    ASSERT_GE(files.size(), 5u);
    const std::string ext = Extension(f.format);
    std::vector<std::string> pages;
    for (const std::string& name : files)
      if (name != "x" + ext && name.size() > ext.size() &&
          name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        pages.push_back(name);  // the documents' files (not the contents page)
    ASSERT_EQ(pages.size(), 5u) << ::testing::PrintToString(files);
    fs::create_directories(folder.Path("out/" + pages[2]));
    tolva_test::WriteFile(folder.Path("out/" + pages[0]), "a page of an earlier run");
    const std::vector<std::string> before = TreeNames(folder.Path("out"));
    ExpectLine(Tolva(Export(f.format, "out/x" + ext, f.options)), "out/" + pages[2], "Is a directory");
    EXPECT_EQ(TreeNames(folder.Path("out")), before);
    EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/" + pages[0])), "a page of an earlier run");
    fs::remove_all(folder.Path("out"));
  }
}

// A disk that fills after the first pages: the export fails on the page that did not fit and
// leaves the disk as it found it.
TEST_F(FailedOutput, AnExportThatFillsTheDiskLeavesNothing) {
  tolva_test::FullFolder full(folder.Path("full"), 8 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.why();
  for (const DocumentFormat& f : kFormats) {
    SCOPED_TRACE(f.format);
    const tolva_test::HostOutcome r = Tolva(Export(f.format, "full/x" + Extension(f.format), f.options));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "tolva: cannot write full/x_") && Has(r.err, ": No space left on device")) << r.err;
    EXPECT_EQ(full.Names(), std::vector<std::string>{});
  }
}

// An unpack that fills the disk, into a folder holding a file of a member's name: the folder
// stays as it was, the line names the member that did not fit.
TEST_F(FailedOutput, AnUnpackThatFailsLeavesTheFolderAsItWas) {
  fs::create_directories(folder.Path("src/sub"));
  tolva_test::WriteFile(folder.Path("src/a.txt"), "a");
  tolva_test::WriteFile(folder.Path("src/docs.json"), "{\"new\": true}");
  tolva_test::WriteFile(folder.Path("src/sub/big.bin"), tolva_test::RandomBytes(12 * 1024, 3));
  tolva_test::WriteFile(folder.Path("src/z.txt"), "z");
  ASSERT_EQ(Tolva("zip pack y.zip src").code, 0);

  // Room for a.txt and docs.json, not for big.bin after them.
  tolva_test::FullFolder full(folder.Path("full"), 16 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.why();
  for (const std::string target : {"full/u", "full"}) {
    SCOPED_TRACE(target);
    tolva_test::WriteFile(full.Path("docs.json"), "{\"old\": true}");
    ExpectLine(Tolva("zip unpack y.zip " + target), target + "/sub/big.bin", "No space left on device");
    EXPECT_EQ(full.Names(), std::vector<std::string>{"docs.json"});
    EXPECT_EQ(tolva_test::ReadFile(full.Path("docs.json")), "{\"old\": true}");
  }
  // Where it fits, it is all there.
  ASSERT_EQ(Tolva("zip unpack y.zip out").code, 0);
  EXPECT_EQ(TreeNames(folder.Path("out")),
            (std::vector<std::string>{"a.txt", "docs.json", "sub/", "sub/big.bin", "z.txt"}));
}

// An archive with members at fault among good ones: the good ones are extracted and stay, each
// member passed over is named with why, and the command exits 1. A refused archive writes
// nothing and says why.
TEST_F(FailedOutput, AnUnpackKeepsTheGoodMembersAndNamesEachSkippedOne) {
  // good.txt, ../evil.txt, bad.txt whose stored bytes no longer match their check, sub/ok.txt;
  // members that cannot be written where their names put them: a name longer than the file
  // system takes, a member below the file x, a second good.txt, one below the link lnk that
  // the target holds.
  const std::string script = R"(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile('mixed.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('good.txt', 'good')
    z.writestr('../evil.txt', 'evil')
    z.writestr('bad.txt', 'BADBADBAD')
    z.writestr('sub/ok.txt', 'ok')
    z.writestr('n' * 300, 'long')
    z.writestr('x', 'file x')
    z.writestr('x/y.txt', 'y')
    z.writestr('good.txt', 'second')
    z.writestr('lnk/e.txt', 'e')
data = bytearray(open('mixed.zip', 'rb').read())
at = data.index(b'BADBADBAD')
data[at] = ord('X')
open('mixed.zip', 'wb').write(data)
)";
  tolva_test::WriteFile(folder.Path("make.py"), script);
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/python3 make.py"), 0);
  fs::create_directories(folder.Path("out"));
  fs::create_directories(folder.Path("elsewhere"));
  tolva_test::WriteFile(folder.Path("out/mine.txt"), "mine");
  fs::create_directory_symlink(folder.Path("elsewhere"), folder.Path("out/lnk"));

  const tolva_test::HostOutcome r = Tolva("zip unpack mixed.zip out");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err), 6u) << r.err;
  for (const std::string& line :
       {std::string("../evil.txt from mixed.zip: its name leads outside the folder"),
        std::string("bad.txt from mixed.zip: its data is damaged"),
        std::string(300, 'n') + " from mixed.zip: its name is too long for the file system",
        std::string("x/y.txt from mixed.zip: an earlier member is a file where its folder goes"),
        std::string("good.txt from mixed.zip: an earlier member has the same name"),
        std::string("lnk/e.txt from mixed.zip: out/lnk is a link, not a folder")})
    EXPECT_TRUE(Has(r.err, "tolva: zip unpack: skipped " + line + "\n")) << r.err;
  EXPECT_TRUE(fs::is_empty(folder.Path("elsewhere")));
  fs::remove(folder.Path("out/lnk"));
  EXPECT_EQ(TreeNames(folder.Path("out")),
            (std::vector<std::string>{"good.txt", "mine.txt", "sub/", "sub/ok.txt", "x"}));
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/good.txt")), "good");
  EXPECT_FALSE(fs::exists(folder.Path("evil.txt")));

  // Two names laid over one member's bytes: the archive is refused whole, and no folder is made.
  const std::string bomb = R"(
import struct, zipfile, zlib
data = b'x' * 100
crc = zlib.crc32(data)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, crc, 100, 100, 1, 0) + b'a' + data
central = b''
for name in (b'a', b'b'):
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, crc, 100, 100,
                           1, 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(central), len(local), 0)
open('bomb.zip', 'wb').write(local + central + end)
)";
  tolva_test::WriteFile(folder.Path("bomb.py"), bomb);
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/python3 bomb.py"), 0);
  const tolva_test::HostOutcome refused = Tolva("zip unpack bomb.zip refused");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "tolva: zip unpack: nothing extracted from bomb.zip: members share their stored data (b)\n");
  EXPECT_FALSE(fs::exists(folder.Path("refused")));
}

}  // namespace
