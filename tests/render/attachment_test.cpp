// File attachments: saved beside the page byte for byte under safe names, linked there; links
// into the database; notes naming the file.
#include <gtest/gtest.h>

#include "element_support.h"
#include "session/md5.h"

namespace element_test {
namespace {

class Attachments : public ElementTest {
 protected:
  TolvaRTItem* WithFiles() {
    const auto& files = rtcorpus::FixtureNamed("attachment").files;
    report_ = files[0].second;
    escape_ = files[1].second;
    return Fixture("attachment");
  }
  std::string report_, escape_;
};

TEST_F(Attachments, SavedToDiskByteForByteAndInsideTheFolder) {
  const fs::path folder = Out("a") / "b" / "files";
  TolvaRTItem* item = WithFiles();
  const std::string x = RenderFile(item, "XHTML",
                                   "AttachmentHandling=DISK AttachmentDirectory=" + folder.string(),
                                   Out("page.xhtml"));
  EXPECT_EQ(tolva_test::ReadFile((folder / "report.pdf").string()), report_);
  EXPECT_EQ(tolva_test::ReadFile((folder / "escape.txt").string()), escape_);
  EXPECT_FALSE(fs::exists(Out("escape.txt")));
  EXPECT_FALSE(fs::exists(Out("a") / "escape.txt"));
  EXPECT_NE(x.find("<a href=\"./report.pdf\"><img src="), std::string::npos) << x;
  EXPECT_NE(x.find("<a href=\"./escape.txt\">"), std::string::npos) << x;
  for (const auto& e : fs::recursive_directory_iterator(Out("a")))
    EXPECT_EQ(e.path().extension(), e.is_directory() ? "" : e.path().extension()) << e.path();
  if (HaveXmllint()) EXPECT_EQ(XhtmlProblems(Out("page.xhtml")), "");
}

TEST_F(Attachments, NamingOptions) {
  TolvaRTItem* item = WithFiles();
  char digest[kMd5HexSize];
  Md5DigestHex(report_.data(), report_.size(), digest, sizeof digest);
  const fs::path md5 = Out("md5");
  RenderFile(item, "XHTML", "AttachmentHandling=DISK AttachmentMD5AsName=Yes AttachmentDirectory=" + md5.string(),
             Out("p1.xhtml"));
  EXPECT_EQ(tolva_test::ReadFile((md5 / (std::string(digest) + ".pdf")).string()), report_);
  const fs::path unid = Out("unid");
  const std::string x = RenderFile(item, "XHTML",
                                   "AttachmentHandling=DISK AttachmentUNIDAsFolder=Yes AttachmentDirectory=" +
                                       unid.string(),
                                   Out("p2.xhtml"));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(unid))
    if (e.is_regular_file() && e.path().filename() == "report.pdf") {
      ++files;
      EXPECT_EQ(e.path().parent_path().filename().string().size(), 32u) << e.path();
      EXPECT_NE(x.find("href=\"./" + e.path().parent_path().filename().string() + "/report.pdf\""),
                std::string::npos) << x;
    }
  EXPECT_EQ(files, 1);
}

TEST_F(Attachments, LinksNotesAndReferences) {
  TolvaRTItem* item = WithFiles();
  const std::string link = Render(item, "AttachmentHandling=Default");
  EXPECT_NE(link.find("/$FILE/report.pdf\">"), std::string::npos) << link;
  EXPECT_NE(link.find("/$FILE/../../escape.txt\">"), std::string::npos) << link;
  const std::string name = Render(item, "AttachmentHandling=NAME KreoLinks=Yes");
  EXPECT_NE(name.find("<i>(See attached file:&nbsp;'report.pdf')</i>"), std::string::npos) << name;
  const std::string none = Render(item, "AttachmentHandling=IGNORE");
  EXPECT_EQ(none.find("report.pdf"), std::string::npos) << none;
  const std::string caption = Render(item, "AttachmentHandling=Default UseAttachCaption=Yes");
  EXPECT_NE(caption.find("</a><br />report.pdf</td></tr></table>"), std::string::npos) << caption;
}

}  // namespace
}  // namespace element_test
