// A failure names what is wrong with what, in words a user can act on: a file that is no mail
// or no zip archive, a data folder that cannot hold a database, an encrypted zip member; never
// only a status number ("Invalid argument or entry not found", "Database not found").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using tolva_test::Has;
using tolva_test::Lines;

class Reasons : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
    ASSERT_EQ(Tolva("new d.nsf 'Some words'").code, 0);
  }
  tolva_test::HostOutcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  tolva_test::TempDataFolder folder;
};

TEST_F(Reasons, AFailureSaysWhatIsWrongWithWhat) {
  tolva_test::WriteFile(folder.Path("plain.txt"), "just some text\nwithout a header line\n");
  tolva_test::WriteFile(folder.Path("page.html"), "<p>A page</p>");
  // secret.txt has its encrypted flag (general-purpose bit 0) in both headers.
  const std::string script = R"(
import zipfile
with zipfile.ZipFile('enc.zip', 'w') as z:
    z.writestr('ok.txt', 'ok')
    z.writestr('secret.txt', 'secret')
data = bytearray(open('enc.zip', 'rb').read())
for signature, at in ((b'PK\x03\x04', 6), (b'PK\x01\x02', 8)):
    data[data.index(signature, data.index(signature) + 1) + at] |= 1
open('enc.zip', 'wb').write(data)
)";
  tolva_test::WriteFile(folder.Path("enc.py"), script);
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/python3 enc.py"), 0);
  struct Case {
    const char* command;
    const char* says;
  } cases[] = {
      {"item import-mail d.nsf new plain.txt",
       "tolva: importing plain.txt into d.nsf: plain.txt has no mail headers"},
      {"import-html d.nsf page.html --options Package=plain.txt", "the package plain.txt is not a zip archive"},
      {"zip unpack enc.zip out", "tolva: zip unpack: skipped secret.txt from enc.zip: it is encrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const tolva_test::HostOutcome r = Tolva(c.command);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
  }
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/ok.txt")), "ok");
  EXPECT_FALSE(fs::exists(folder.Path("out/secret.txt")));
}

// A database named relative to a data folder that cannot hold one: the line names the folder
// and what it is, not a database that was never looked for.
TEST_F(Reasons, ADataFolderThatCannotHoldADatabaseIsNamed) {
  tolva_test::WriteFile(folder.Path("afile"), "a file, not a folder");
  fs::create_symlink(folder.Path("loop2"), folder.Path("loop1"));
  fs::create_symlink(folder.Path("loop1"), folder.Path("loop2"));
  struct Case {
    std::string directory, says;
  } cases[] = {
      // Below /proc nothing can be made, so the folder stays missing.
      {"/proc/tolva-no-such-folder/data", "data folder /proc/tolva-no-such-folder/data does not exist"},
      {folder.Path("afile"), "data folder " + folder.Path("afile") + " is not a folder"},
      {folder.Path("afile/data"),
       "data folder " + folder.Path("afile/data") + " does not exist (a level above it is a file)"},
      {folder.Path("loop1"), "data folder " + folder.Path("loop1") + " is a loop of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    tolva_test::WriteFile(folder.ini(), "Directory=" + c.directory + "\n");
    for (const char* command : {"records d.nsf 4 Body", "collection d.nsf --formula 'SELECT @All'"}) {
      const tolva_test::HostOutcome r = Tolva(command);
      EXPECT_EQ(r.code, 1) << command;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_TRUE(Has(r.err, c.says)) << command << ": " << r.err;
    }
  }
  // A path of its own is looked for where it points, whatever the data folder is.
  const tolva_test::HostOutcome r = Tolva("records " + folder.Path("data/none.nsf") + " 4 Body");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "none.nsf: Database not found (status 3601)")) << r.err;
}

}  // namespace
