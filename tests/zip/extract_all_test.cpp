// Extracting whole archives that were made to hurt: links planted in the target folder, members
// sharing their data, headers that claim far more than they hold, large members, and damaged
// directories. Nothing may land outside the target, no claim may be allocated before its data
// arrives, and every refusal is answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "zip/reader.h"
#include "zip_support.h"

namespace fs = std::filesystem;

namespace {

using zip_test::BuildZip;
using zip_test::Crc;
using zip_test::Deflate;
using zip_test::RawMember;
using zip_test::StoredMember;
using zip_test::Tree;

RawMember DeflatedMember(const std::string& name, const std::string& bytes) {
  RawMember m;
  m.name = name;
  m.method = 8;
  m.data = Deflate(bytes);
  m.crc = Crc(bytes);
  m.size = static_cast<unsigned long>(bytes.size());
  return m;
}

class ZipExtractAll : public zip_test::ZipTest {
 protected:
  // Takes the bytes as the archive's image, opens the reader and lists the members.
  void Open(zipstorage& z, const std::string& bytes) {
    ASSERT_EQ(SetZipBuffer(&z, bytes.data(), DWORD(bytes.size())), NOERROR);
    ASSERT_EQ(OpenZipReader(&z), 0);
    z.firstEntry = ListZipEntries(&z, 0);
  }

  int ExtractInto(const std::string& bytes, const std::string& folder) {
    zipstorage z(s.get());
    Open(z, bytes);
    const int r = ExtractAllZipEntries(&z, 1, folder.c_str());
    CloseZipReader(&z);
    return r;
  }
};

TEST_F(ZipExtractAll, LinksInsideTheTargetAreNeverFollowed) {
  const std::string outside = Path("outside");
  const std::string target = Path("target");
  fs::create_directories(outside);
  fs::create_directories(target + "/real");
  tolva_test::WriteFile(outside + "/victim.txt", "victim");
  fs::create_directory_symlink(outside, target + "/up");
  fs::create_directory_symlink(outside, target + "/real/deep");
  fs::create_symlink(outside + "/victim.txt", target + "/victim.txt");
  const std::vector<std::string> outsideBefore = Tree(outside);

  struct Case {
    const char* member;
    int result;
  } cases[] = {
      {"up/evil.txt", 1},
      {"real/deep/evil.txt", 1},
      {"up/", 1},
      {"up/new/evil.txt", 1},
      {"real/deep/", 1},
      // A link standing where the file goes is replaced, never written through.
      {"victim.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string archive = BuildZip({StoredMember(c.member, "evil")});
    EXPECT_EQ(ExtractInto(archive, target), c.result);
    EXPECT_EQ(Tree(outside), outsideBefore);
    EXPECT_EQ(tolva_test::ReadFile(outside + "/victim.txt"), "victim");
  }
  struct stat st;
  ASSERT_EQ(::lstat((target + "/victim.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(tolva_test::ReadFile(target + "/victim.txt"), "evil");
}

TEST_F(ZipExtractAll, MembersSharingTheirDataAreRefusedWhole) {
  // Thirty names on one member's bytes: a few kilobytes that would write thirty times a
  // megabyte.
  const std::string zeros(1 << 20, '\0');
  std::vector<RawMember> members = {DeflatedMember("bomb0", zeros)};
  for (int i = 1; i < 30; ++i) {
    RawMember alias = members[0];
    alias.name = "bomb" + std::to_string(i);
    alias.localOf = 0;
    members.push_back(alias);
  }
  const std::string out = Path("bomb");
  EXPECT_EQ(ExtractInto(BuildZip(members), out), 1);
  EXPECT_TRUE(Tree(out).empty());

  // The same member alone is fine.
  members.resize(1);
  EXPECT_EQ(ExtractInto(BuildZip(members), out), 0);
  EXPECT_EQ(Tree(out), std::vector<std::string>{"bomb0"});
  EXPECT_EQ(fs::file_size(out + "/bomb0"), zeros.size());
}

TEST_F(ZipExtractAll, LargeMembersGoToDiskInPiecesAndAreNotKept) {
  if (!zip_test::ResetPeakMemory()) GTEST_SKIP() << "no peak-memory reset on this system";
  const size_t big = size_t(32) << 20;
  std::string archive;
  {
    const std::string zeros(big, '\0');
    archive = BuildZip({DeflatedMember("a/zeros1.bin", zeros), StoredMember("a/small.txt", "s"),
                        DeflatedMember("zeros2.bin", zeros)});
  }
  zipstorage z(s.get());
  Open(z, archive);
  ASSERT_TRUE(zip_test::ResetPeakMemory());
  const long before = zip_test::PeakMemoryKiB();
  const std::string out = Path("large");
  ASSERT_EQ(ExtractAllZipEntries(&z, 1, out.c_str()), 0);
  const long grown = zip_test::PeakMemoryKiB() - before;
  EXPECT_LT(grown, 16 * 1024) << "peak grew by " << grown << " KiB";
  EXPECT_EQ(fs::file_size(out + "/a/zeros1.bin"), big);
  EXPECT_EQ(fs::file_size(out + "/zeros2.bin"), big);
  EXPECT_EQ(tolva_test::ReadFile(out + "/a/small.txt"), "s");
  for (const zipentry* e = z.firstEntry; e; e = e->next) {
    EXPECT_EQ(e->data, nullptr) << e->name;
    EXPECT_EQ(e->flags, kZipEntryListed) << e->name;
  }
  CloseZipReader(&z);
}

TEST_F(ZipExtractAll, AClaimIsNotAllocatedBeforeItsDataArrives) {
  if (!zip_test::ResetPeakMemory()) GTEST_SKIP() << "no peak-memory reset on this system";
  // A real stream of a kilobyte, padded with junk so that the claim of 256 MB stays within
  // what deflate could make of the stored bytes.
  const std::string text(1024, 't');
  RawMember liar = DeflatedMember("liar.bin", text);
  liar.data += tolva_test::RandomBytes(300000, 9);
  liar.size = 256ul << 20;
  const std::string archive = BuildZip({liar});

  zipstorage z(s.get());
  Open(z, archive);
  ASSERT_NE(z.firstEntry, nullptr);
  ASSERT_TRUE(zip_test::ResetPeakMemory());
  const long before = zip_test::PeakMemoryKiB();
  EXPECT_EQ(LocateAndExtractZipEntry(&z, z.firstEntry, 1, 1), 1);
  EXPECT_EQ(z.firstEntry->data, nullptr);
  EXPECT_EQ(z.firstEntry->flags & kZipEntryHasData, 0);
  const std::string out = Path("liar");
  EXPECT_EQ(ExtractAllZipEntries(&z, 1, out.c_str()), 1);
  EXPECT_TRUE(Tree(out).empty());
  const long grown = zip_test::PeakMemoryKiB() - before;
  EXPECT_LT(grown, 16 * 1024) << "peak grew by " << grown << " KiB";
  CloseZipReader(&z);
}

TEST_F(ZipExtractAll, ADamagedDirectoryAnswersTheReadersError) {
  std::vector<RawMember> members;
  for (int i = 0; i < 50; ++i)
    members.push_back(StoredMember("m" + std::to_string(i) + ".txt", "member " + std::to_string(i)));
  const std::string good = BuildZip(members);
  const size_t central = good.find(std::string("PK\x01\x02", 4));
  const size_t end = good.find(std::string("PK\x05\x06", 4));
  ASSERT_NE(central, std::string::npos);
  ASSERT_NE(end, std::string::npos);

  std::string zeroed = good;
  std::fill(zeroed.begin() + long(central), zeroed.begin() + long(end), '\0');
  std::string longName = good;  // the tenth record's name claims 65,535 bytes
  size_t record = central;
  for (int i = 0; i < 10; ++i) record = longName.find(std::string("PK\x01\x02", 4), record + 1);
  longName[record + 28] = '\xFF';
  longName[record + 29] = '\xFF';

  for (const std::string* bytes : {&zeroed, &longName}) {
    SCOPED_TRACE(bytes == &zeroed ? "zeroed" : "long name");
    const std::string out = Path("damaged");
    const int r = ExtractInto(*bytes, out);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(Tree(out).empty());
  }
  EXPECT_EQ(ExtractInto(good, Path("whole")), 0);
  EXPECT_EQ(Tree(Path("whole")).size(), 50u);
}

// An extraction that stops (a full disk) leaves the target as it was: no member, not even
// those written before the failure, no folder it made, no temporary file, a file of a member's
// name untouched; the fault names the member's path.
TEST_F(ZipExtractAll, AnExtractionThatStopsLeavesTheFolderAsItWas) {
  // Room for the old docs.json, the new one and a.txt (a page each), not for b.bin.
  tolva_test::FullFolder full(Path("full"), 16 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.why();
  tolva_test::WriteFile(full.Path("docs.json"), "old docs");
  const std::string big(8 * 1024, 'b');
  ClearFileFault();
  ZipExtractReport report;
  zipstorage z(s.get());
  Open(z, BuildZip({StoredMember("docs.json", "new docs"), StoredMember("a.txt", "a"),
                    StoredMember("sub/b.bin", big), StoredMember("c.txt", "c")}));
  EXPECT_EQ(ExtractAllZipEntries(&z, 1, full.path().c_str(), &report), 1);
  CloseZipReader(&z);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(full.Names(), std::vector<std::string>{"docs.json"});
  EXPECT_EQ(tolva_test::ReadFile(full.Path("docs.json")), "old docs");
  EXPECT_EQ(LastFileFault().path, full.Path("sub/b.bin"));
  EXPECT_EQ(LastFileFault().error, ENOSPC);
}

// A member that cannot be written where its name puts it (a name the file system refuses, a
// path another member of the archive or something in the target holds, a second member of one
// name) is one member passed over and named with why; the members around it are written, and
// no fault is left for a caller to take for a stop.
TEST_F(ZipExtractAll, AMemberThatCannotBeWrittenIsSkippedAndTheRestKept) {
  const std::string outside = Path("outside");
  fs::create_directories(outside);
  const std::string longName(300, 'n');
  RawMember secret = StoredMember("secret.txt", "secret");
  secret.flag = 1;  // encrypted
  struct Case {
    const char* label;
    std::vector<RawMember> members;
    std::vector<std::string> tree;  // the target afterwards
    std::string skipped, why;       // `why` is below the target when it starts with "/"
  } cases[] = {
      {"a name too long for the file system",
       {StoredMember("a.txt", "a"), StoredMember(longName + ".txt", "long"), StoredMember("z.txt", "z")},
       {"a.txt", "z.txt"}, longName + ".txt", "its name is too long for the file system"},
      {"a file, then a member below it",
       {StoredMember("x", "file x"), StoredMember("x/y.txt", "y"), StoredMember("z.txt", "z")},
       {"x", "z.txt"}, "x/y.txt", "an earlier member is a file where its folder goes"},
      {"a member below a folder, then a file of the folder's name",
       {StoredMember("x/y.txt", "y"), StoredMember("x", "file x"), StoredMember("z.txt", "z")},
       {"x/", "x/y.txt", "z.txt"}, "x", "an earlier member makes a folder of its name"},
      {"two members of one name",
       {StoredMember("d.txt", "first"), StoredMember("z.txt", "z"), StoredMember("./d.txt", "second")},
       {"d.txt", "z.txt"}, "./d.txt", "an earlier member has the same name"},
      {"a link in the target where a folder goes",
       {StoredMember("link/evil.txt", "evil"), StoredMember("z.txt", "z")},
       {"link@", "z.txt"}, "link/evil.txt", "/link is a link, not a folder"},
      {"a file in the target where a folder goes",
       {StoredMember("blocked/x.txt", "x"), StoredMember("z.txt", "z")},
       {"blocked", "z.txt"}, "blocked/x.txt", "/blocked is not a folder"},
      {"a folder in the target where a file goes",
       {StoredMember("held", "file"), StoredMember("z.txt", "z")},
       {"held/", "z.txt"}, "held", "/held is a folder"},
      {"an encrypted member", {secret, StoredMember("z.txt", "z")}, {"z.txt"}, "secret.txt", "it is encrypted"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = Path("skip" + std::to_string(++n));
    fs::create_directories(target);
    fs::create_directory_symlink(outside, target + "/link");
    tolva_test::WriteFile(target + "/blocked", "a file where a folder goes");
    fs::create_directory(target + "/held");
    zipstorage z(s.get());
    Open(z, BuildZip(c.members));
    ZipExtractReport report;
    EXPECT_EQ(ExtractAllZipEntries(&z, 1, target.c_str(), &report), 1);
    CloseZipReader(&z);
    EXPECT_FALSE(report.stopped);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].path, c.skipped);
    EXPECT_EQ(report.skipped[0].reason, c.why[0] == '/' ? target + c.why : c.why);
    EXPECT_EQ(LastFileFault().error, 0) << LastFileFault().path;
    std::vector<std::string> tree = c.tree;
    for (const char* planted : {"blocked", "held/", "link@"})
      if (std::find(tree.begin(), tree.end(), planted) == tree.end()) tree.push_back(planted);
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(Tree(target), tree);
    EXPECT_EQ(tolva_test::ReadFile(target + "/z.txt"), "z");
    EXPECT_TRUE(Tree(outside).empty());
  }
  // The first of two members of one name is the one written.
  EXPECT_EQ(tolva_test::ReadFile(Path("skip4/d.txt")), "first");
  EXPECT_EQ(tolva_test::ReadFile(Path("skip2/x")), "file x");
}

TEST_F(ZipExtractAll, AMissingTargetFolderIsCreated) {
  const std::string out = Path("not/yet/there");
  ASSERT_EQ(ExtractInto(BuildZip({StoredMember("x/y.txt", "y")}), out), 0);
  EXPECT_EQ(tolva_test::ReadFile(out + "/x/y.txt"), "y");
  // An archive of folders only.
  ASSERT_EQ(ExtractInto(BuildZip({StoredMember("d/", "")}), Path("only/folders")), 0);
  EXPECT_EQ(Tree(Path("only/folders")), std::vector<std::string>{"d/"});
}

}  // namespace
