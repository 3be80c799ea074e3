// The session's package: loaded by "Package=", kept for the same path in any case, replaced
// for another path or after a failed load, unloaded without the option and by the session's
// teardown; members are taken from it and released again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "zip/package.h"
#include "zip/reader.h"
#include "zip/writer.h"
#include "zip_support.h"

namespace {

using zip_test::EntryData;
using zip_test::EntryNames;

class ZipPackage : public zip_test::ZipTest {
 protected:
  // An archive file of name, content pairs built by the writer.
  std::string Archive(const std::string& file, const std::vector<std::string>& pairs) {
    zipstorage z(s.get());
    EXPECT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
      EXPECT_EQ(AddZipData(&z, pairs[i].c_str(), pairs[i + 1].data(), DWORD(pairs[i + 1].size()),
                           1, 1, 0),
                0);
    EXPECT_EQ(CloseZipWriter(&z), 0);
    EXPECT_EQ(WriteZipToFile(&z, Path(file).c_str()), NOERROR);
    return Path(file);
  }
  void Request(const std::string& properties) { LoadSessionPackage(s.get(), properties.c_str()); }
};

TEST_F(ZipPackage, RequestsLoadKeepReplaceAndUnload) {
  const std::string a = Archive("a.zip", {"Styles/a.css", "body{}", "one.txt", "1"});
  const std::string b = Archive("b.zip", {"b.txt", "bee"});
  EXPECT_EQ(SessionPackage(s.get()), nullptr);

  Request("Format=HTML Package=" + a + " Other=1");
  zipstorage* first = SessionPackage(s.get());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetPackagePath(), a.c_str());
  EXPECT_NE(first->reader, nullptr);
  EXPECT_EQ(EntryNames(*first), (std::vector<std::string>{"Styles/a.css", "one.txt"}));

  std::string upper = a;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  Request("Package=" + upper);
  EXPECT_EQ(SessionPackage(s.get()), first);  // the same package, not loaded again

  Request("Package=" + b);
  ASSERT_NE(SessionPackage(s.get()), nullptr);
  EXPECT_STREQ(SessionPackage(s.get())->GetPackagePath(), b.c_str());
  EXPECT_EQ(EntryNames(*SessionPackage(s.get())), std::vector<std::string>{"b.txt"});

  Request("Format=HTML");
  EXPECT_EQ(SessionPackage(s.get()), nullptr);
  Request("Package=" + b);
  LoadSessionPackage(s.get(), nullptr);
  EXPECT_EQ(SessionPackage(s.get()), nullptr);
}

TEST_F(ZipPackage, AFailedLoadIsReplacedEvenForTheSamePath) {
  const std::string late = Path("late.zip");
  Request("Package=" + late);
  zipstorage* failed = SessionPackage(s.get());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->GetPackagePath(), nullptr);
  EXPECT_EQ(failed->reader, nullptr);
  EXPECT_EQ(failed->firstEntry, nullptr);

  Archive("late.zip", {"now.txt", "here"});
  Request("Package=" + late);
  ASSERT_NE(SessionPackage(s.get()), nullptr);
  EXPECT_STREQ(SessionPackage(s.get())->GetPackagePath(), late.c_str());
  EXPECT_EQ(EntryNames(*SessionPackage(s.get())), std::vector<std::string>{"now.txt"});

  // A file that is no archive loads by its path and lists nothing; it is kept as it is.
  tolva_test::WriteFile(Path("plain.zip"), "plain text");
  Request("Package=" + Path("plain.zip"));
  zipstorage* plain = SessionPackage(s.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->GetPackagePath(), Path("plain.zip").c_str());
  EXPECT_EQ(plain->reader, nullptr);
  EXPECT_EQ(plain->firstEntry, nullptr);
  Request("Package=" + Path("plain.zip"));
  EXPECT_EQ(SessionPackage(s.get()), plain);
}

TEST_F(ZipPackage, MembersAreTakenAndReleased) {
  std::string folder = Path("with space");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string a =
      Archive("with space/p.zip", {"OEBPS/Images/logo.gif", "GIF89a...", "OEBPS/page.html", "<p>"});
  Request("Package=\"" + a + "\"");
  zipstorage* package = SessionPackage(s.get());
  ASSERT_NE(package, nullptr);
  ASSERT_NE(package->reader, nullptr);
  char reference[] = "..\\Images\\LOGO.gif";
  EXPECT_EQ(FindZipEntry(package, reference, 1), nullptr);  // one folder short
  char full[] = "../OEBPS/Images/logo.GIF";
  zipentry* logo = FindZipEntry(package, full, 1);
  ASSERT_NE(logo, nullptr);
  ASSERT_EQ(LocateAndExtractZipEntry(package, logo, 1, 1), 0);
  EXPECT_EQ(EntryData(logo), "GIF89a...");
  logo->ReleaseData();
  EXPECT_EQ(zipentry::GetData(logo), nullptr);
  ASSERT_EQ(LocateAndExtractZipEntry(package, logo, 1, 1), 0);
  EXPECT_EQ(EntryData(logo), "GIF89a...");
}

TEST_F(ZipPackage, TheSessionTearsDownItsPackage) {
  const std::string a = Archive("a.zip", {"x.txt", "x"});
  Request("Package=" + a);
  ASSERT_NE(SessionPackage(s.get()), nullptr);
  zipentry* e = SessionPackage(s.get())->firstEntry;
  ASSERT_EQ(LocateAndExtractZipEntry(SessionPackage(s.get()), e, 1, 0), 0);
  // The reader, the image and the entries go with the session (the leak checker watches).
  s.reset();
  s = std::make_unique<LSXLsiSession>();
  EXPECT_EQ(SessionPackage(s.get()), nullptr);
}

}  // namespace
