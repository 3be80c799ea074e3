// tolva item create-design: design elements made through the session's Create methods, and an
// image resource whose picture cannot be read, which leaves the database as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

using Outcome = tolva_test::HostOutcome;

class CreateDesignCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  Outcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  std::string Dump() {
    std::string out;
    EXPECT_EQ(tolva_test::RunCommand("sqlite3 '" + folder.Path("data/d.nsf") + "' .dump", &out), 0);
    return out;
  }
  tolva_test::TempDataFolder folder;
};

// A GIF of 5 x 3 pixels.
std::string SmallGif() {
  static const unsigned char kGif[] = {
      0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x05, 0x00, 0x03, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
      0x03, 0x00, 0x00, 0x08, 0x08, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0, 0x60, 0x40, 0x00, 0x3B};
  return std::string(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

TEST_F(CreateDesignCli, EachKindAndAnImageFromAFile) {
  ASSERT_EQ(Tolva("new d.nsf 'A document'").code, 0);
  tolva_test::WriteFile(folder.Path("pic.gif"), SmallGif());
  tolva_test::WriteFile(folder.Path("site.css"), "p { color: red }");
  std::string form;
  for (const char* args : {"form Memo", "subform Footer", "page Home", "field Amount",
                           "image logo.gif pic.gif", "file site.css SourceFile=site.css"}) {
    const Outcome r = Tolva(std::string("item create-design d.nsf ") + args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.err;
    EXPECT_GT(std::atol(r.out.c_str()), 0) << args << "\n" << r.out;
    if (form.empty()) form = r.out;
  }
  // The picture is in the resource: its records hold a graphic with the GIF's bytes.
  const Outcome image = Tolva("item create-design d.nsf image logo.gif 'SourceFile=pic.gif Overwrite=Yes'");
  ASSERT_EQ(image.code, 0) << image.err;
  const std::string id = image.out.substr(0, image.out.find('\n'));
  const Outcome records = Tolva("records d.nsf " + id + " '$ImageData'");
  for (const char* signature : {" 99 ", " 7D ", " 7C "})  // header, segment, data
    EXPECT_NE(records.out.find(signature), std::string::npos) << signature << records.out;
  // An existing element without Overwrite=Yes is the one answered.
  const Outcome kept = Tolva("item create-design d.nsf form Memo Overwrite=No");
  EXPECT_EQ(kept.code, 0);
  EXPECT_EQ(kept.out, form);
  EXPECT_EQ(Tolva("item create-design d.nsf agent A").code, 2);
  EXPECT_EQ(Tolva("item create-design d.nsf form").code, 2);
}

// A picture that cannot be read: the command fails in one line and the database, its notes,
// items and the resource's picture, is as it was.
TEST_F(CreateDesignCli, APictureThatCannotBeReadChangesNothing) {
  ASSERT_EQ(Tolva("new d.nsf 'A document'").code, 0);
  tolva_test::WriteFile(folder.Path("pic.gif"), SmallGif());
  ASSERT_EQ(Tolva("item create-design d.nsf image logo.gif pic.gif").code, 0);
  tolva_test::WriteFile(folder.Path("noise.png"), tolva_test::RandomBytes(3000, 7));
  tolva_test::WriteFile(folder.Path("cut.png"), "\x89PNG\r\n\x1a\n");  // the signature, no image
  std::filesystem::create_directories(folder.Path("folder.gif"));
  const std::string before = Dump();
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      // Read by the library, which cannot make a picture of them.
      {"logo.gif noise.png", "could not be read"},
      {"logo.gif 'SourceFile=cut.png Overwrite=Yes'", "could not be read"},
      {"logo.gif SourceFile=noise.png", "could not be read"},
      {"new.gif SourceFile=cut.png", "could not be read"},
      {"new.gif noise.png", "could not be read"},
      // Not read at all: the command names the file and why.
      {"logo.gif missing.gif", "No such file or directory"},
      {"new.gif SourceFile=folder.gif", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva("item create-design d.nsf image " + c.args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Dump(), before) << "the database changed";
  }
}

}  // namespace
