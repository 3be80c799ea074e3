// Inline pictures of a message's HTML written into a folder, their "cid:" references rewritten
// to the files; names from the message never leave the folder, existing files are kept.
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
    bool changed = false;
    const std::string out = Rewrite(std::string("<html><body>") + c.html + "</body></html>", &changed);
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.html << "\n" << out;
    EXPECT_TRUE(changed);
  }
  EXPECT_EQ(tolva_test::ReadFile(folder + "/pic.png"), "PNGDATA");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/chart.PNG"), "CHART");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/noname@x"), "JPEG");
  EXPECT_FALSE(fs::exists(folder + "/logo.gif"));
  bool changed = true;
  Rewrite("<p><img src=\"x.gif\"></p>", &changed);
  EXPECT_FALSE(changed);
}

TEST_F(CidRewrite, ExistingFilesAndHostileNamesStayPut) {
  tolva_test::WriteFile(folder + "/pic.png", "OLD");
  tolva_test::WriteFile(folder_.Path("mail/x.gif"), "OUTSIDE");
  Part("pic@x", "pic.png", 3, "NEW");
  Part("up@x", "../../x.gif", 1, "UP");
  Part("sub@x", "a/b.gif", 1, "SUB");
  Part("ctl@x", std::string("c\x01\x1f.gif"), 1, "CTL");
  const std::string out =
      Rewrite("<p><img src=\"cid:pic@x\"><img src=\"cid:up@x\"><img src=\"cid:sub@x\"><img src=\"cid:ctl@x\"></p>");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/pic.png"), "OLD");
  EXPECT_EQ(tolva_test::ReadFile(folder_.Path("mail/x.gif")), "OUTSIDE");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/x.gif"), "UP");
  EXPECT_EQ(tolva_test::ReadFile(folder + "/b.gif"), "SUB");
  EXPECT_NE(out.find("\"pics/x.gif\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"pics/b.gif\""), std::string::npos) << out;
  // Nothing but the folder's own files was written.
  const std::vector<std::string> files = Files();
  for (const std::string& f : files)
    EXPECT_TRUE(f.rfind(folder, 0) == 0 || f == folder_.Path("mail/x.gif") || f == folder) << f;
  EXPECT_EQ(files.size(), 6u);  // the folder, x.gif outside, and pic, x, b, the control-free name
}

}  // namespace
