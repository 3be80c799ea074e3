// The attachment and graphic commands run as processes: a picture imported, exported and
// encoded through the chunk commands, an attachment listed and extracted.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

// A 1 x 1 GIF.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                       "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
                       "D\x01\x00;",
                       43);

class AttachmentsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  int Tolva(const std::string& args, std::string* out) {
    const char* bin = std::getenv("TOLVA_BIN");
    std::string cmd = "(NOTES_INI='" + folder.ini() + "' '" + (bin ? bin : "tolva") + "' " + args +
                      " 2>/dev/null)";
    out->clear();
    int st = tolva_test::RunCommand(cmd, out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  tolva_test::TempDataFolder folder;
};

TEST_F(AttachmentsCli, PictureInAndOut) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Hello'", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  const std::string gif = folder.Path("in.gif");
  tolva_test::WriteFile(gif, kGif);
  const std::string chunk = "chunk t.nsf " + note + " Body Everything ";
  ASSERT_EQ(Tolva(chunk + "import-file '" + gif + "'", &out), 0) << out;
  const std::string base = folder.Path("out");
  ASSERT_EQ(Tolva(chunk + "export-graphic '" + base + "'", &out), 0) << out;
  EXPECT_EQ(out, base + ".gif\n");
  EXPECT_EQ(tolva_test::ReadFile(base + ".gif"), kGif);
  ASSERT_EQ(Tolva(chunk + "encoded-value 0 0 2", &out), 0) << out;
  EXPECT_EQ(out, kGif);
  ASSERT_EQ(Tolva(chunk + "encoded-value 0 0 0", &out), 0) << out;
  std::string decoded;
  tolva_test::RunCommand("printf %s '" + out.substr(0, out.size() - 1) + "' | base64 -d | od -An -tx1",
                         &decoded);
  std::string expected;
  tolva_test::RunCommand("od -An -tx1 '" + gif + "'", &expected);
  EXPECT_EQ(decoded, expected);
  // A note that does not exist, and a UNID of no note.
  EXPECT_EQ(Tolva("attachments t.nsf 99999", &out), 1);
  EXPECT_EQ(Tolva("attachments t.nsf 0123456789ABCDEF0123456789ABCDEF", &out), 1);
  EXPECT_EQ(Tolva("attachments t.nsf 12x", &out), 2);
}

// A file whose name is not ASCII reaches the note under its own name from every chunk command
// that takes a path, as `tolva attach` takes it: listed, and extracted by that name.
TEST_F(AttachmentsCli, FileNamesPastAsciiKeepTheirName) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Hello'", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body Everything ";
  tolva_test::WriteFile(folder.Path("r\xC3\xA9sum\xC3\xA9.txt"), "cv\n");
  tolva_test::WriteFile(folder.Path("bild-\xC3\xA4.gif"), kGif);
  tolva_test::WriteFile(folder.Path("foto-\xC3\xB6.gif"), kGif);
  ASSERT_EQ(Tolva(chunk + "append-file-attachment '" + folder.Path("r\xC3\xA9sum\xC3\xA9.txt") + "'", &out), 0);
  ASSERT_EQ(Tolva(chunk + "append-graphic FILE '" + folder.Path("bild-\xC3\xA4.gif") + "'", &out), 0);
  ASSERT_EQ(Tolva(chunk + "append-graphic FILE '" + folder.Path("foto-\xC3\xB6.gif") + "' Attach=Yes", &out), 0);
  // The two pictures, and the file's icon.
  ASSERT_EQ(Tolva(chunk + "count Graphic", &out), 0);
  EXPECT_EQ(out, "3\n");
  ASSERT_EQ(Tolva("attachments t.nsf " + note, &out), 0);
  EXPECT_EQ(out, "r\xC3\xA9sum\xC3\xA9.txt\t3\nfoto-\xC3\xB6.gif\t43\n");
  ASSERT_EQ(Tolva("extract t.nsf " + note + " 'r\xC3\xA9sum\xC3\xA9.txt' '" + folder.Path("out") + "'", &out), 0);
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/r\xC3\xA9sum\xC3\xA9.txt")), "cv\n");
}

}  // namespace
