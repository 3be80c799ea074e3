// Inline pictures of a message's HTML written into a folder, their "cid:" references rewritten
// to the files; names from the message never leave the folder, and what the folder holds
// already (a file, a link that points nowhere) is neither overwritten nor taken for a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "import/cidrewrite.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class CidRewrite : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    tolva_test::PlatformTest::SetUp();
    folder = folder_.Path("mail/pics");
    fs::create_directories(folder);
  }
  std::string Rewrite(const std::string& html, bool* changed = nullptr) {
    std::string out;
    bool rewrote = false;
    EXPECT_LE(RewriteAttachmentLinks(html.data(), static_cast<DWORD>(html.size()), folder, parts, &out, &rewrote), 1);
    if (changed) *changed = rewrote;
    return out;
  }
  ImportMimePart& Part(const std::string& id, const std::string& file, WORD type, const std::string& data) {
    parts.emplace_back();
    parts.back().content_id = id;
    parts.back().file_name = file;
    parts.back().type = type;
    parts.back().data = data;
    return parts.back();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder_.Path("mail"))) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder;
  ImportMimeParts parts;
};

TEST_F(CidRewrite, ReferencesAndFiles) {
  Part("pic@x", "pic.png", 3, "PNGDATA");
  Part("chart@x", "chart", 4, "CHART");
  Part("noname@x", "", 2, "JPEG");
  struct Case {
    const char* html;
    const char* expect;  // in the printed page
  };
  const Case cases[] = {
      {"<img src=\"cid:_a_logo\">", "src=\"pics/logo.gif\""},
      {"<img src=\"cid:pic@x\">", "src=\"pics/pic.png\""},
      {"<img src=\"cid:chart@x\">", "src=\"pics/chart.PNG\""},
      {"<img src=\"cid:noname@x\">", "src=\"pics/noname@x\""},
      {"<img src=\"cid:PIC@x\">", "src=\"pics/PIC@x\""},  // content ids compare with case
      {"<table><tr><td background=\"cid:pic@x\"><img src=\"cid:chart@x\"></td></tr></table>",
       "background=\"pics/pic.png\"><img src=\"cid:chart@x\">"},
      {"<div style=\"background:url(cid:pic@x); list-style:url(cid:chart@x)\">x</div>",
       "url(pics/pic.png); list-style:url(cid:chart@x)"},
  };
  for (const Case& c : cases) {
    // Each page into an empty folder: a second page's picture would take a name of its own.
    fs::remove_all(folder);
    fs::create_directories(folder);
    bool changed = false;
    const std::string out = Rewrite(std::string("<html><body>") + c.html + "</body></html>", &changed);
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.html << "\n" << out;
    EXPECT_TRUE(changed);
  }
  // A page showing each picture twice: one file each, both references to it.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string out =
      Rewrite("<p><img src=\"cid:pic@x\"><img src=\"cid:chart@x\"><img src=\"cid:noname@x\">"
              "<img src=\"cid:pic@x\"><img src=\"cid:chart@x\"><img src=\"cid:noname@x\"></p>");
  for (const char* ref : {"pics/pic.png", "pics/chart.PNG", "pics/noname@x"}) {
    const size_t first = out.find(std::string("\"") + ref + "\"");
    EXPECT_NE(first, std::string::npos) << ref << "\n" << out;
    EXPECT_NE(out.find(std::string("\"") + ref + "\"", first + 1), std::string::npos) << ref << "\n" << out;
  }
  EXPECT_EQ(tolva_test::ReadFile(folder + "/pic.png"), "PNGDATA");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/chart.PNG"), "CHART");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/noname@x"), "JPEG");
  EXPECT_EQ(Files().size(), 4u);  // the folder and the three pictures
  EXPECT_FALSE(fs::exists(folder + "/logo.gif"));
  bool changed = true;
  Rewrite("<p><img src=\"x.gif\"></p>", &changed);
  EXPECT_FALSE(changed);
}

// What the folder holds already stays as it is and is never taken for a picture: the picture
// gets a name of its own ("stem-2.ext"), which the page names. A symbolic link counts as taken
// even when it points nowhere (writing through it would make a file elsewhere).
TEST_F(CidRewrite, ExistingFilesAndHostileNamesStayPut) {
  tolva_test::WriteFile(folder + "/pic.png", "OLD");
  tolva_test::WriteFile(folder_.Path("mail/x.gif"), "OUTSIDE");
  fs::create_symlink(folder_.Path("nowhere/target.gif"), folder + "/gone.gif");
  Part("pic@x", "pic.png", 3, "NEW");
  Part("gone@x", "gone.gif", 1, "GONE");
  Part("up@x", "../../x.gif", 1, "UP");
  Part("sub@x", "a/b.gif", 1, "SUB");
  Part("ctl@x", std::string("c\x01\x1f.gif"), 1, "CTL");
  const std::string out = Rewrite(
      "<p><img src=\"cid:pic@x\"><img src=\"cid:gone@x\"><img src=\"cid:up@x\"><img src=\"cid:sub@x\">"
      "<img src=\"cid:ctl@x\"></p>");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/pic.png"), "OLD");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/pic-2.png"), "NEW");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/gone-2.gif"), "GONE");
  EXPECT_TRUE(fs::is_symlink(folder + "/gone.gif"));
  EXPECT_FALSE(fs::exists(folder_.Path("nowhere")));
  EXPECT_EQ(tolva_test::ReadFile(folder_.Path("mail/x.gif")), "OUTSIDE");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/x.gif"), "UP");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/b.gif"), "SUB");
  for (const char* ref : {"\"pics/pic-2.png\"", "\"pics/gone-2.gif\"", "\"pics/x.gif\"", "\"pics/b.gif\""})
    EXPECT_NE(out.find(ref), std::string::npos) << ref << "\n" << out;
  // Nothing but the folder's own files was written.
  const std::vector<std::string> files = Files();
  for (const std::string& f : files)
    EXPECT_TRUE(f.rfind(folder, 0) == 0 || f == folder_.Path("mail/x.gif") || f == folder) << f;
  // The folder, x.gif outside, and pic (old and new), the link, gone-2, x, b, the control-free name.
  EXPECT_EQ(files.size(), 9u);
}

}  // namespace
