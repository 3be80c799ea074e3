// The files a collection export writes are whole or absent: the side folder ("<stem>_files")
// is made when the first file goes into it, a picture or page beside the output that cannot be
// written fails the export (its output would name it), and a failed export leaves the old
// output as it was and takes away what it made. On a full disk every export fails as a file
// failure, with the path and errno recorded.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/files.h"
#include "render/elements.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;
using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdText;

class WholeFiles : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    MakeDb("d.nsf", {{Text("Form", "Memo"), Text("Subject", "Plain one"),
                      RichText("Body", {CdPabDefinition(1), CdPabReference(1), CdText("Only text")})},
                     {Text("Form", "Memo"), Text("Subject", "With picture"),
                      RichText("Body", {CdPabDefinition(1), CdPabReference(1), CdText("Picture: ")})}});
    // The second document's Body gets a picture.
    const std::vector<BYTE> gif = LinkIconGifBytes("dblink.gif");
    tolva_test::WriteFile(Path("pic.gif"), std::string(gif.begin(), gif.end()));
    tolva_test::Db db = tolva_test::OpenDb("d.nsf");
    tolva_test::Note note = tolva_test::OpenNote(db, 8);
    {
      TolvaRTItem item(s.get());
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      ASSERT_EQ(chunk->AppendGraphic("FILE", Path("pic.gif").c_str(), nullptr), 0);
      item.Commit();
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  // A collection of the documents whose Subject is `subject` ("" for all).
  void Select(const std::string& subject) {
    c = std::make_unique<TolvaCollection>(s.get());
    c->AddByFormula("", "d.nsf", subject.empty() ? "SELECT @All" : ("SELECT Subject = \"" + subject + "\"").c_str(),
                    "");
    ASSERT_EQ(c->status, 0);
  }
  struct Format {
    const char* file;
    std::function<int(const std::string& path)> run;
  };
  std::vector<Format> Formats() {
    return {
        {"x.csv", [&](const std::string& p) { return c->ExportToCSV(p.c_str(), "XHTML", "Subject,Body", nullptr, "", 0, nullptr); }},
        {"x.json", [&](const std::string& p) { return c->ExportToJSON(p.c_str(), "XHTML", "Subject,Body", nullptr, "", 0, nullptr); }},
        {"x.xml", [&](const std::string& p) { return c->ExportToXML(p.c_str(), "XHTML", "Subject,Body", nullptr, "", 0, nullptr); }},
        {"x.rss",
         [&](const std::string& p) {
           return c->ExportToXML(p.c_str(), "XHTML", "Subject,Body", nullptr, "XMLFormat=RSS", 0, nullptr);
         }},
    };
  }
  // The HTML view's cells are plain text: it writes no pictures.
  Format View() {
    return {"x.html",
            [&](const std::string& p) { return c->ExportToHTMLView(p.c_str(), "HTML", 0, nullptr, "Subject,Body", "", 0); }};
  }
};

// Without a picture no side folder is made, also when the export fails; with one the folder
// holds it.
TEST_F(WholeFiles, TheSideFolderIsMadeForItsFirstFile) {
  Select("");
  EXPECT_EQ(View().run(Path("x.html")), 1);
  EXPECT_FALSE(fs::exists(Path("x_files"))) << "the view's cells are text";
  std::vector<Format> all = Formats();
  all.push_back(View());
  Select("Plain one");
  for (const Format& f : all) {
    SCOPED_TRACE(f.file);
    EXPECT_EQ(f.run(Path(f.file)), 1);
    EXPECT_TRUE(fs::is_regular_file(Path(f.file)));
    EXPECT_FALSE(fs::exists(Path("x_files")));
    // A target that is a folder fails before anything is written.
    fs::create_directories(Path("dir.out"));
    EXPECT_EQ(f.run(Path("dir.out")), 0);
    EXPECT_FALSE(fs::exists(Path("dir_files")));
    fs::remove_all(Path(f.file));
  }
  Select("With picture");
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.file);
    fs::remove_all(Path("x_files"));
    EXPECT_EQ(f.run(Path(f.file)), 1);
    ASSERT_TRUE(fs::is_directory(Path("x_files")));
    EXPECT_FALSE(fs::is_empty(Path("x_files")));
  }
}

// A picture of a value that cannot be written (the side folder's name is a plain file) fails
// the export: the old output stays, nothing is left beside it, the fault names the folder.
TEST_F(WholeFiles, APictureThatCannotBeWrittenFailsTheExport) {
  Select("");
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.file);
    tolva_test::WriteFile(Path(f.file), "old output\n");
    tolva_test::WriteFile(Path("x_files"), "");
    const std::vector<std::string> was = Made();
    ClearFileFault();
    EXPECT_EQ(f.run(Path(f.file)), 0);
    EXPECT_EQ(c->status, ERR_FILE);
    EXPECT_EQ(tolva_test::ReadFile(Path(f.file)), "old output\n");
    EXPECT_EQ(Made(), was);
    EXPECT_EQ(LastFileFault().path, Path("x_files"));
    EXPECT_EQ(LastFileFault().error, ENOTDIR);
    fs::remove(Path("x_files"));
  }
}

// On a full disk: no output, no temporary file, no side folder; status 3610 for the row
// exports, the document exporters' "nothing written" (257) for theirs; the fault names a file
// there with ENOSPC.
TEST_F(WholeFiles, CollectionExportsOnAFullDisk) {
  tolva_test::FullFolder full(Path("full"));
  if (!full.mounted()) GTEST_SKIP() << full.why();
  Select("");
  std::vector<Format> formats = Formats();
  formats.push_back(View());
  const std::vector<std::pair<Format, STATUS>> documents = {
      {{"b.epub", [&](const std::string& p) { return c->ExportToEPub(p.c_str(), "", 0); }}, ERR_FAILURE},
      {{"p.html", [&](const std::string& p) { return c->ExportToHTML(p.c_str(), "HTML", "", 0); }},
       ERR_FAILURE},
      {{"w.mht",
        [&](const std::string& p) {
          return c->ExportToWebArchive(p.c_str(), nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr);
        }},
       ERR_FAILURE},
      {{"m.eml",
        [&](const std::string& p) {
          return c->ExportToMailArchive(p.c_str(), nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr);
        }},
       ERR_FAILURE},
  };
  std::vector<std::pair<Format, STATUS>> all;
  for (const Format& f : formats) all.push_back({f, ERR_FILE});
  all.insert(all.end(), documents.begin(), documents.end());
  for (const auto& [f, status] : all) {
    SCOPED_TRACE(f.file);
    ClearFileFault();
    EXPECT_EQ(f.run(full.Path(f.file)), 0);
    EXPECT_EQ(c->status, status);
    EXPECT_EQ(full.Names(), std::vector<std::string>{});
    const FileFault fault = LastFileFault();
    EXPECT_EQ(fault.path.rfind(full.path() + "/", 0), 0u) << fault.path;
    EXPECT_EQ(fault.error, ENOSPC) << fault.path;
  }
}

}  // namespace
}  // namespace export_test
