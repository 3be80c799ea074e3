// The files an item export writes for its caller are whole or absent: a failed export leaves a
// file already at its target as it was and takes away the side files and folders it made (the
// page's pictures, its saved attachments); a write that fails is a file failure, its path and
// errno recorded for the caller.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/mime/export.h"
#include "export_fixture.h"
#include "platform/files.h"
#include "platform/status.h"
#include "render/elements.h"
#include "support/test_env.h"

namespace convert_test {
namespace {

namespace fs = std::filesystem;

class WholeFiles : public ExportTest {
 protected:
  // A saved note whose Body holds text, a picture and an attached file: a page of it has a
  // picture and a saved attachment beside it.
  TolvaRTItem* PageWithSideFiles() {
    TolvaRTItem* item = NewItem({"Before the picture"});
    const std::vector<BYTE> gif = LinkIconGifBytes("dblink.gif");
    tolva_test::WriteFile(Path("pic.gif"), std::string(gif.begin(), gif.end()));
    tolva_test::WriteFile(Path("notes.txt"), "attached notes\n");
    {
      std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
      EXPECT_EQ(chunk->AppendGraphic("FILE", Path("pic.gif").c_str(), nullptr), 0);
      EXPECT_EQ(chunk->AppendFileAttachment(Path("notes.txt").c_str(), "notes.txt", nullptr), 0);
    }
    Save(item);
    return item;
  }
  // Every name below `dir` ("sub/" for a folder), sorted.
  static std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
      names.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The page export whose picture folder cannot be made (a plain file has its name): the export
// fails, the old page stays as it was and nothing new lies beside it (neither the saved
// attachment nor a temporary file). The same export into a clean folder writes all three.
TEST_F(WholeFiles, AFailedPageLeavesTheOldPageAndNoSideFiles) {
  TolvaRTItem* item = PageWithSideFiles();
  for (const char* format : {"HTML", "XHTML"}) {
    const std::string dir = Path(std::string("out-") + format);
    fs::create_directories(dir);
    tolva_test::WriteFile(dir + "/p.html", "precious\n");
    tolva_test::WriteFile(dir + "/p", "");
    item->ExportToHTML((dir + "/p.html").c_str(), format, nullptr, 0, nullptr);
    EXPECT_EQ(item->status, ERR_FILE) << format;
    EXPECT_EQ(tolva_test::ReadFile(dir + "/p.html"), "precious\n") << format;
    EXPECT_EQ(Tree(dir), (std::vector<std::string>{"p", "p.html"})) << format;

    fs::remove(dir + "/p");
    item->ExportToHTML((dir + "/p.html").c_str(), format, nullptr, 0, nullptr);
    ASSERT_EQ(item->status, 0) << format;
    EXPECT_NE(tolva_test::ReadFile(dir + "/p.html").find("Before the picture"), std::string::npos);
    // The page, the saved attachment, the picture folder with the picture and the file's icon.
    const std::vector<std::string> made = Tree(dir);
    EXPECT_EQ(made.size(), 5u) << format;
    EXPECT_EQ(std::vector<std::string>(made.begin(), made.begin() + 3),
              (std::vector<std::string>{"notes.txt", "p.html", "p/"}))
        << format;
  }
}

// On a full disk every item export fails as a file failure and leaves nothing: no target, no
// temporary file, no side folder; the recorded fault names a file there with ENOSPC.
TEST_F(WholeFiles, ItemExportsOnAFullDisk) {
  tolva_test::FullFolder full(Path("full"));
  if (!full.mounted()) GTEST_SKIP() << full.why();
  TolvaRTItem* item = PageWithSideFiles();
  const struct {
    const char* file;
    std::function<void(const std::string&)> run;
  } cases[] = {
      {"p.html", [&](const std::string& p) { item->ExportToHTML(p.c_str(), "HTML", nullptr, 0, nullptr); }},
      {"p.xhtml", [&](const std::string& p) { item->ExportToHTML(p.c_str(), "XHTML", nullptr, 0, nullptr); }},
      {"m.eml",
       [&](const std::string& p) {
         item->ExportToMIME(p.c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
       }},
      {"m.mht",
       [&](const std::string& p) {
         item->ExportToMIME(p.c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
       }},
      {"b.epub", [&](const std::string& p) { item->ExportToEPub(p.c_str(), nullptr, nullptr, 0, nullptr); }},
  };
  for (const auto& c : cases) {
    ClearFileFault();
    c.run(full.Path(c.file));
    EXPECT_EQ(item->status, ERR_FILE) << c.file;
    EXPECT_EQ(full.Names(), std::vector<std::string>{}) << c.file;
    const FileFault fault = LastFileFault();
    EXPECT_EQ(fault.path.rfind(full.path() + "/", 0), 0u) << c.file << ": " << fault.path;
    EXPECT_EQ(fault.error, ENOSPC) << c.file << ": " << fault.path;
  }
}

}  // namespace
}  // namespace convert_test
