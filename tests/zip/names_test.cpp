// Member names outside ASCII: written as UTF-8 with the UTF-8 flag, so other zip programs read
// them back unchanged; read by what the archive says of them (the flag, the Unicode path field,
// or the system that made it) into the library's text, and extracted under their UTF-8 form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/nls.h"
#include "zip/reader.h"
#include "zip/writer.h"
#include "zip_support.h"

namespace {

using zip_test::BuildZip;
using zip_test::Crc;
using zip_test::Quote;
using zip_test::RawMember;
using zip_test::StoredMember;

class ZipNames : public zip_test::ZipTest {
 protected:
  void SetUp() override {
    ZipTest::SetUp();
    if (!zip_test::HaveTool("/usr/bin/python3") || !zip_test::HaveTool("zip") ||
        !zip_test::HaveTool("unzip"))
      GTEST_SKIP() << "python3, zip and unzip are needed (scripts/setup installs them)";
  }

  // The archive's member names as the library lists them, in UTF-8.
  std::vector<std::string> ListedUtf8(zipstorage& z, const std::string& bytes) {
    EXPECT_EQ(SetZipBuffer(&z, bytes.data(), DWORD(bytes.size())), NOERROR);
    EXPECT_EQ(OpenZipReader(&z), 0);
    z.firstEntry = ListZipEntries(&z, 0);
    std::vector<std::string> names;
    for (const zipentry* e = z.firstEntry; e; e = e->next) names.push_back(Utf8FromLmbcs(e->name));
    return names;
  }
};

TEST_F(ZipNames, WrittenNamesReadBackUnchangedElsewhere) {
  const std::string name = "Grüße/漢字.txt";
  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  ASSERT_EQ(AddZipData(&z, LmbcsFromUtf8(name).c_str(), "kanji", 5, 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&z, "plain.txt", "plain", 5, 1, 1, 0), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  const std::string path = Path("names.zip");
  ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);

  zip_test::Listing l = zip_test::PythonList(Root(), path);
  ASSERT_TRUE(l.ok) << l.report;
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[0].name, name);
  EXPECT_EQ(l.members[0].flagBits & 0x800, 0x800u);
  EXPECT_EQ(l.members[1].name, "plain.txt");
  EXPECT_EQ(l.members[1].flagBits & 0x800, 0u);  // ASCII needs no flag
  // unzip writes the file under the same name.
  const std::string out = Path("unzipped");
  zip_test::Run r = zip_test::Shell("unzip -q " + Quote(path) + " -d " + Quote(out) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tolva_test::ReadFile(out + "/" + name), "kanji");

  // And the library reads its own archive back into the same text.
  zipstorage back(s.get());
  EXPECT_EQ(ListedUtf8(back, tolva_test::ReadFile(path)),
            (std::vector<std::string>{name, "plain.txt"}));
  CloseZipReader(&back);
}

TEST_F(ZipNames, NamesAreReadByWhatTheArchiveSaysOfThem) {
  // The Unicode path field: version 1, the CRC of the stored name, the UTF-8 name.
  const std::string stored = "\x81" "ber.txt";  // "über.txt" in code page 437
  std::string unicodePath;
  zip_test::Put16(unicodePath, 0x7075);
  const std::string utf8 = "Ünicode.txt";
  zip_test::Put16(unicodePath, unsigned(5 + utf8.size()));
  unicodePath += '\x01';
  zip_test::Put32(unicodePath, Crc(stored));
  unicodePath += utf8;
  RawMember withField = StoredMember(stored, "field");
  withField.centralExtra = unicodePath;
  RawMember staleField = StoredMember(stored, "stale");  // the field's CRC is not the name's
  staleField.centralExtra = unicodePath;
  staleField.centralExtra[5] ^= 1;
  RawMember flagged = StoredMember("Grüße.txt", "flag");
  flagged.flag = 0x800;
  RawMember unix = StoredMember("Köln.txt", "unix");  // raw UTF-8 from a Unix host
  unix.madeBy = 0x031E;

  struct Case {
    RawMember member;
    const char* listed;
  } cases[] = {
      {StoredMember(stored, "dos"), "über.txt"},
      {withField, "Ünicode.txt"},
      {staleField, "über.txt"},
      {flagged, "Grüße.txt"},
      {unix, "Köln.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    zipstorage z(s.get());
    ASSERT_EQ(ListedUtf8(z, BuildZip({c.member})), std::vector<std::string>{c.listed});
    ASSERT_EQ(LocateAndExtractZipEntry(&z, z.firstEntry, 1, 0), 0);
    EXPECT_EQ(zip_test::EntryData(z.firstEntry), c.member.data);
    const std::string out = Path("out");
    ASSERT_EQ(ExtractAllZipEntries(&z, 1, out.c_str()), 0);
    EXPECT_EQ(tolva_test::ReadFile(out + "/" + c.listed), c.member.data);
    CloseZipReader(&z);
  }

  // The zip command on this system: UTF-8 names without the flag, from a Unix host.
  const std::string src = Path("src");
  std::filesystem::create_directories(src);
  tolva_test::WriteFile(src + "/Grüße.txt", "zip");
  const std::string archive = Path("cmd.zip");
  zip_test::Run r = zip_test::Shell("cd " + Quote(src) + " && zip -q " + Quote(archive) +
                                    " Grüße.txt 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  zipstorage z(s.get());
  EXPECT_EQ(ListedUtf8(z, tolva_test::ReadFile(archive)), std::vector<std::string>{"Grüße.txt"});
  CloseZipReader(&z);
}

}  // namespace
