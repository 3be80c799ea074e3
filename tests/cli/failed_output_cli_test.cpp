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

}  // namespace
