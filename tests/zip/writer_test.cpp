// The writer: archives built in memory and on disk, checked by unzip -t and python's zipfile
// (names, sizes, times, CRCs, methods, folder attributes, a stored first "mimetype"); members
// from files, base64 text and copied members; every failure answered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "session/memory.h"
#include "zip/directory.h"
#include "zip/reader.h"
#include "zip/writer.h"
#include "zip_support.h"

namespace {

using tolva_test::RandomBytes;
using zip_test::Crc;
using zip_test::EntryNames;
using zip_test::Listing;
using zip_test::Member;

// Seconds since the epoch of a member's local date and time.
std::time_t MemberTime(const Member& m) {
  std::tm t{};
  t.tm_year = m.year - 1900;
  t.tm_mon = m.month - 1;
  t.tm_mday = m.day;
  t.tm_hour = m.hour;
  t.tm_min = m.minute;
  t.tm_sec = m.second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class ZipWriter : public zip_test::ZipTest {
 protected:
  void SetUp() override {
    ZipTest::SetUp();
    if (!zip_test::HaveTool("/usr/bin/python3") || !zip_test::HaveTool("unzip"))
      GTEST_SKIP() << "/usr/bin/python3 and unzip are needed (scripts/setup installs them)";
  }

  // unzip -t and python's zipfile both accept the archive; python's reading of it.
  Listing Check(const std::string& path) {
    zip_test::Run t = zip_test::Shell("unzip -t " + zip_test::Quote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.out;
    Listing l = zip_test::PythonList(Root(), path);
    EXPECT_TRUE(l.ok) << l.report;
    return l;
  }
};

TEST_F(ZipWriter, MemoryArchivePassesBothCheckersWithMembersAsAdded) {
  const std::string html = "<html><body>" + std::string(20000, 'a') + "</body></html>";
  const std::string image = RandomBytes(70000, 1);
  const std::string piece1 = "first piece, ", piece2 = "second piece";
  const std::time_t before = std::time(nullptr);

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  EXPECT_EQ(z.capacity, kZipStartBuffer);
  ASSERT_EQ(AddZipData(&z, "mimetype", "application/epub+zip", 20, 1, 1, 1), 0);
  ASSERT_EQ(AddZipData(&z, "OEBPS/", "", 0, 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&z, "OEBPS/text.html", html.data(), DWORD(html.size()), 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&z, "OEBPS/cover.png", image.data(), DWORD(image.size()), 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&z, "empty.txt", "", 0, 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&z, "pieces.txt", piece1.data(), DWORD(piece1.size()), 1, 0, 0), 0);
  ASSERT_EQ(AddZipData(&z, "pieces.txt", piece2.data(), DWORD(piece2.size()), 0, 1, 0), 0);
  // Left open: the close finishes it.
  ASSERT_EQ(AddZipData(&z, "open.txt", "tail", 4, 1, 0, 0), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  EXPECT_EQ(z.writer, nullptr);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(z.onDisk, 0u);

  const std::string path = Path("memory.zip");
  ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(path),
            std::string(reinterpret_cast<char*>(z.buffer), z.size));

  struct Expect {
    std::string name, bytes;
    int method;
    unsigned long attributes;
  } expected[] = {
      {"mimetype", "application/epub+zip", 0, 0},
      {"OEBPS/", "", 8, 16},
      {"OEBPS/text.html", html, 8, 0},
      {"OEBPS/cover.png", image, 8, 0},
      {"empty.txt", "", 8, 0},
      {"pieces.txt", piece1 + piece2, 8, 0},
      {"open.txt", "tail", 8, 0},
  };
  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), std::size(expected)) << l.report;
  for (size_t i = 0; i < l.members.size(); ++i) {
    const Member& m = l.members[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.size, expected[i].bytes.size());
    EXPECT_EQ(m.crc, Crc(expected[i].bytes));
    EXPECT_EQ(m.method, expected[i].method);
    EXPECT_EQ(m.externalAttributes, expected[i].attributes);
    EXPECT_EQ(m.extraLength, 0u);
    // Stored times have two-second steps.
    const std::time_t t = MemberTime(m);
    EXPECT_GE(t, before - 2);
    EXPECT_LE(t, after);
  }
  EXPECT_EQ(EntryNames(z), (std::vector<std::string>{"mimetype", "OEBPS/", "OEBPS/text.html",
                                                     "OEBPS/cover.png", "empty.txt",
                                                     "pieces.txt", "open.txt"}));
  WORD sequence = 0;
  for (const zipentry* e = z.firstEntry; e; e = e->next) {
    EXPECT_EQ(e->sequence, ++sequence);
    EXPECT_EQ(e->flags, kZipEntryWritten);
    EXPECT_EQ(e->data, nullptr);
  }
  // EPUB readers need the stored mimetype as the very first bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(z.buffer) + 30, 28), "mimetypeapplication/epub+zip");
}

TEST_F(ZipWriter, DiskArchiveIsWrittenStraightToItsFile) {
  const std::string source = Path("source.bin");
  const std::string bytes = RandomBytes(150000, 2);
  tolva_test::WriteFile(source, bytes);
  const std::string path = Path("disk.zip");

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, path.c_str()), 0);
  EXPECT_EQ(z.buffer, nullptr);
  ASSERT_EQ(AddZipData(&z, "mimetype", "application/epub+zip", 20, 1, 1, 1), 0);
  ASSERT_EQ(AddFileToZip(s.get(), &z, "data/source.bin", source.c_str()), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  EXPECT_EQ(z.file, nullptr);
  const std::string written = tolva_test::ReadFile(path);
  // Nothing to do for an archive on disk: the file stays as the library left it.
  EXPECT_EQ(WriteZipToFile(&z, Path("other.zip").c_str()), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(path), written);

  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[0].name, "mimetype");
  EXPECT_EQ(l.members[0].method, 0);
  EXPECT_EQ(l.members[1].name, "data/source.bin");
  EXPECT_EQ(l.members[1].size, bytes.size());
  EXPECT_EQ(l.members[1].crc, Crc(bytes));
}

TEST_F(ZipWriter, AddingToAnArchiveWorksOnDisk) {
  // A fresh memory image holds nothing to add to: the library starts a new archive there.
  zipstorage memory(s.get());
  ASSERT_EQ(OpenZipWriter(&memory, kZipAddInZip, nullptr), 0);
  ASSERT_EQ(AddZipData(&memory, "only.txt", "only", 4, 1, 1, 0), 0);
  ASSERT_EQ(CloseZipWriter(&memory), 0);
  ASSERT_EQ(WriteZipToFile(&memory, Path("memory-add.zip").c_str()), NOERROR);
  EXPECT_EQ(Check(Path("memory-add.zip")).members.size(), 1u);

  const std::string path = Path("grow.zip");
  {
    zipstorage z(s.get());
    ASSERT_EQ(OpenZipWriter(&z, kZipCreate, path.c_str()), 0);
    ASSERT_EQ(AddZipData(&z, "one.txt", "one", 3, 1, 1, 0), 0);
    ASSERT_EQ(CloseZipWriter(&z), 0);
  }
  {
    zipstorage z(s.get());
    ASSERT_EQ(OpenZipWriter(&z, kZipAddInZip, path.c_str()), 0);
    ASSERT_EQ(AddZipData(&z, "two.txt", "two", 3, 1, 1, 0), 0);
    ASSERT_EQ(CloseZipWriter(&z), 0);
  }
  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[0].name, "one.txt");
  EXPECT_EQ(l.members[1].name, "two.txt");

  // Adding to a file that holds no archive fails and leaves no file open.
  tolva_test::WriteFile(Path("plain.txt"), "not a zip archive at all");
  zipstorage z(s.get());
  EXPECT_EQ(OpenZipWriter(&z, kZipAddInZip, Path("plain.txt").c_str()), -1);
  EXPECT_EQ(z.file, nullptr);
  EXPECT_EQ(OpenZipWriter(&z, kZipCreate, Path("no/such/folder.zip").c_str()), -1);
}

TEST_F(ZipWriter, MissingArgumentsAndCaseOnlyNames) {
  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  EXPECT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), -1);  // one writer at a time
  EXPECT_EQ(AddZipData(&z, nullptr, "x", 1, 1, 1, 0), kZipInternalError);
  EXPECT_EQ(AddZipData(&z, "x", nullptr, 1, 1, 1, 0), kZipInternalError);
  EXPECT_EQ(AddZipData(nullptr, "x", "x", 1, 1, 1, 0), kZipInternalError);
  EXPECT_EQ(z.firstEntry, nullptr);
  ASSERT_EQ(AddZipData(&z, "Read.me", "upper", 5, 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&z, "read.ME", "lower", 5, 1, 1, 0), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  EXPECT_EQ(EntryNames(z), std::vector<std::string>{"Read.me"});
  const std::string path = Path("case.zip");
  ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);
  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[1].name, "read.ME");
}

TEST_F(ZipWriter, FilesOfEveryLengthAroundOnePiece) {
  const std::vector<size_t> lengths = {1, kZipFilePiece - 1, kZipFilePiece, kZipFilePiece + 1,
                                       3 * kZipFilePiece + 17};
  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  std::vector<std::string> contents;
  for (size_t i = 0; i < lengths.size(); ++i) {
    contents.push_back(RandomBytes(lengths[i], unsigned(10 + i)));
    const std::string file = Path("f" + std::to_string(i));
    tolva_test::WriteFile(file, contents.back());
    ASSERT_EQ(AddFileToZip(s.get(), &z, ("f" + std::to_string(i)).c_str(), file.c_str()), 0);
  }
  tolva_test::WriteFile(Path("empty"), "");
  EXPECT_EQ(AddFileToZip(s.get(), &z, "empty", Path("empty").c_str()), -1);
  EXPECT_EQ(AddFileToZip(s.get(), &z, "missing", Path("missing").c_str()), -1);
  EXPECT_EQ(AddFileToZip(s.get(), &z, "folder", Root().c_str()), -1);
  // Relative to the folder the session holds.
  std::snprintf(s->textSlot2, sizeof s->textSlot2, "%s", Root().c_str());
  ASSERT_EQ(AddFolderFileToZip(s.get(), &z, "again", "f0"), 0);
  EXPECT_EQ(AddFileToZip(s.get(), &z, "again2", "f0"), -1);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  EXPECT_EQ(EntryNames(z).size(), lengths.size() + 1);

  const std::string path = Path("files.zip");
  ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);
  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), lengths.size() + 1);
  for (size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(l.members[i].size, lengths[i]);
    EXPECT_EQ(l.members[i].crc, Crc(contents[i]));
  }
  EXPECT_EQ(l.members.back().name, "again");
  EXPECT_EQ(l.members.back().crc, Crc(contents[0]));
}

// A system file that reports a length of a page and gives only its few bytes of text.
const char kShortFile[] = "/sys/devices/system/cpu/online";

TEST_F(ZipWriter, AFileThatGivesFewerBytesThanItsLengthLeavesNoMember) {
  std::FILE* probe = std::fopen(kShortFile, "rb");
  if (!probe) GTEST_SKIP() << kShortFile << " is not there";
  char text[64];
  const size_t gives = std::fread(text, 1, sizeof text, probe);
  std::fseek(probe, 0, SEEK_END);
  const long claims = std::ftell(probe);
  std::fclose(probe);
  if (gives == 0 || claims <= long(gives)) GTEST_SKIP() << kShortFile << " is not short";

  const std::string big = RandomBytes(3 * kZipFilePiece, 21);
  tolva_test::WriteFile(Path("big.bin"), big);
  for (const bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "on disk" : "in memory");
    const std::string path = Path(onDisk ? "short-disk.zip" : "short-memory.zip");
    zipstorage z(s.get());
    ASSERT_EQ(OpenZipWriter(&z, kZipCreate, onDisk ? path.c_str() : nullptr), 0);
    // First, between and last: the archive goes on as if the file had not been offered.
    EXPECT_EQ(AddFileToZip(s.get(), &z, "first.txt", kShortFile), -1);
    ASSERT_EQ(AddZipData(&z, "a.txt", "alpha", 5, 1, 1, 0), 0);
    EXPECT_EQ(AddFileToZip(s.get(), &z, "between.txt", kShortFile), -1);
    ASSERT_EQ(AddFileToZip(s.get(), &z, "big.bin", Path("big.bin").c_str()), 0);
    // A name already in the archive keeps its member and its entry.
    EXPECT_EQ(AddFileToZip(s.get(), &z, "A.TXT", kShortFile), -1);
    EXPECT_EQ(AddFileToZip(s.get(), &z, "last.txt", kShortFile), -1);
    ASSERT_EQ(CloseZipWriter(&z), 0);
    if (!onDisk) {
      ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);
    }
    EXPECT_EQ(EntryNames(z), (std::vector<std::string>{"a.txt", "big.bin"}));
    Listing l = Check(path);
    ASSERT_EQ(l.members.size(), 2u) << l.report;
    EXPECT_EQ(l.members[0].name, "a.txt");
    EXPECT_EQ(l.members[0].crc, Crc("alpha"));
    EXPECT_EQ(l.members[1].name, "big.bin");
    EXPECT_EQ(l.members[1].crc, Crc(big));
  }
}

// Adding to an existing archive: a file that fails midway is taken out again through a new file
// beside the archive, renamed into place (the archive's permissions kept). When that rewrite
// fails, the caller's archive stays where it is with every earlier member, and the answer is -1.
TEST_F(ZipWriter, AFailedMemberNeverCostsTheExistingArchive) {
  std::FILE* probe = std::fopen(kShortFile, "rb");
  if (!probe) GTEST_SKIP() << kShortFile << " is not there";
  std::fclose(probe);
  const std::string big = RandomBytes(2 * kZipFilePiece, 22);
  for (const bool rewriteFails : {false, true}) {
    SCOPED_TRACE(rewriteFails ? "the rewrite fails" : "the rewrite succeeds");
    const std::string folder = Path(rewriteFails ? "fails" : "works");
    ASSERT_EQ(zip_test::Shell("mkdir -p " + zip_test::Quote(folder)).status, 0);
    const std::string path = folder + "/kept.zip";
    {
      zipstorage z(s.get());
      ASSERT_EQ(OpenZipWriter(&z, kZipCreate, path.c_str()), 0);
      ASSERT_EQ(AddZipData(&z, "one.txt", "one", 3, 1, 1, 0), 0);
      ASSERT_EQ(AddZipData(&z, "big.bin", big.data(), DWORD(big.size()), 1, 1, 0), 0);
      ASSERT_EQ(CloseZipWriter(&z), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    zipstorage z(s.get());
    ASSERT_EQ(OpenZipWriter(&z, kZipAddInZip, path.c_str()), 0);
    ASSERT_EQ(AddZipData(&z, "two.txt", "two", 3, 1, 1, 0), 0);
    nrt_test::FailNextTempFiles(rewriteFails ? 1 : 0);
    const int added = AddFileToZip(s.get(), &z, "short.txt", kShortFile);
    nrt_test::FailNextTempFiles(0);
    CloseZipWriter(&z);
    Listing l = Check(path);
    std::vector<std::string> names;
    for (const Member& m : l.members) names.push_back(m.name);
    EXPECT_EQ(added, -1);
    if (rewriteFails) {
      EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "big.bin", "two.txt", "short.txt"}));
      bool logged = false;
      for (const std::string& line : nrt_test::LogLines())
        logged |= line.find("'short.txt' could not be taken out") != std::string::npos;
      EXPECT_TRUE(logged);
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "big.bin", "two.txt"}));
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    ASSERT_GE(l.members.size(), 3u);
    EXPECT_EQ(l.members[1].crc, Crc(big));
    EXPECT_EQ(zip_test::Tree(folder), std::vector<std::string>{"kept.zip"});
  }
}

TEST_F(ZipWriter, Base64TextOfAnyLengthIsAddedWhole) {
  const std::string bytes = RandomBytes(200000, 3);  // far more than one return buffer
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = unsigned(BYTE(bytes[i])) << 16 | unsigned(BYTE(bytes[i + 1])) << 8 |
                 unsigned(BYTE(bytes[i + 2]));
    for (int k = 3; k >= 0; --k) text += kAlphabet[(v >> (6 * k)) & 63];
    if (text.size() % 77 == 76) text += "\r\n";  // line breaks are skipped
  }
  ASSERT_EQ(i, bytes.size() - 2);
  unsigned v = unsigned(BYTE(bytes[i])) << 16 | unsigned(BYTE(bytes[i + 1])) << 8;
  text += kAlphabet[(v >> 18) & 63];
  text += kAlphabet[(v >> 12) & 63];
  text += kAlphabet[(v >> 6) & 63];
  text += "=";

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  ASSERT_EQ(AddBase64DataToZip(s.get(), &z, "image.bin", text.c_str(), 1, 1, 0), 0);
  ASSERT_EQ(AddBase64DataToZip(s.get(), &z, "hello.txt", "aGVsbG8=", 1, 1, 1), 0);
  ASSERT_EQ(AddBase64DataToZip(s.get(), &z, "none.txt", "", 1, 1, 0), 0);
  EXPECT_EQ(AddBase64DataToZip(s.get(), &z, "x", nullptr, 1, 1, 0), kZipInternalError);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  const std::string path = Path("b64.zip");
  ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);
  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), 3u);
  EXPECT_EQ(l.members[0].size, bytes.size());
  EXPECT_EQ(l.members[0].crc, Crc(bytes));
  EXPECT_EQ(l.members[1].crc, Crc("hello"));
  EXPECT_EQ(l.members[1].method, 0);
  EXPECT_EQ(l.members[2].size, 0u);
}

TEST_F(ZipWriter, FailedWritesAreAnswered) {
  zipstorage empty(s.get());
  EXPECT_EQ(WriteZipToFile(nullptr, Path("x.zip").c_str()), ERR_FAILURE);
  EXPECT_EQ(WriteZipToFile(&empty, Path("x.zip").c_str()), ERR_FAILURE);

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  ASSERT_EQ(AddZipData(&z, "a", "a", 1, 1, 1, 0), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  EXPECT_EQ(WriteZipToFile(&z, nullptr), ERR_FAILURE);
  EXPECT_EQ(WriteZipToFile(&z, Path("no/such/x.zip").c_str()), ERR_FAILURE);
  if (zip_test::HaveTool("test") && zip_test::Shell("test -w /dev/full").status == 0) {
    // A device that is always full: the short write is reported, the device left alone.
    EXPECT_EQ(WriteZipToFile(&z, "/dev/full"), ERR_FAILURE);
    zipstorage d(s.get());
    ASSERT_EQ(OpenZipWriter(&d, kZipCreate, "/dev/full"), 0);
    const std::string bytes = RandomBytes(300000, 4);
    int added = AddZipData(&d, "big", bytes.data(), DWORD(bytes.size()), 1, 1, 0);
    int closed = CloseZipWriter(&d);
    EXPECT_TRUE(added != 0 || closed != 0);
  }

  // An image that cannot grow: the member fails instead of being cut silently.
  zipstorage g(s.get());
  ASSERT_EQ(OpenZipWriter(&g, kZipCreate, nullptr), 0);
  const std::string bytes = RandomBytes(40000, 5);
  TolvaFreeUpExcess(s.get(), 1, 0);
  nrt_test::FailNextAllocations(1000);
  EXPECT_NE(AddZipData(&g, "big", bytes.data(), DWORD(bytes.size()), 1, 1, 1), 0);
  nrt_test::FailNextAllocations(0);
  CloseZipWriter(&g);
}

TEST_F(ZipWriter, CopiesMembersAroundContentXmlIntoANewFile) {
  zipstorage t(s.get());
  ASSERT_EQ(OpenZipWriter(&t, kZipCreate, nullptr), 0);
  ASSERT_EQ(AddZipData(&t, "mimetype", "application/x", 13, 1, 1, 1), 0);
  ASSERT_EQ(AddZipData(&t, "styles.xml", "<styles/>", 9, 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&t, "Content.XML", "<old/>", 6, 1, 1, 0), 0);
  ASSERT_EQ(AddZipData(&t, "empty", "", 0, 1, 1, 0), 0);
  const std::string large = RandomBytes(50000, 6);
  ASSERT_EQ(AddZipData(&t, "meta/large.bin", large.data(), DWORD(large.size()), 1, 1, 0), 0);
  ASSERT_EQ(CloseZipWriter(&t), 0);

  zipstorage z(s.get());
  ASSERT_EQ(SetZipBuffer(&z, t.buffer, t.size), NOERROR);
  ASSERT_EQ(OpenZipReader(&z), 0);
  EXPECT_EQ(CopyZipMembers(&z, 1), kZipInternalError);  // no writer yet
  EXPECT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), -1);  // the reader holds the image
  const std::string path = Path("copied.zip");
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, path.c_str()), 0);
  ASSERT_EQ(OpenZipReader(&z), 0);  // opening the reader again keeps the archive on disk
  ASSERT_EQ(CopyZipMembers(&z, 1), 0);
  ASSERT_EQ(AddZipData(&z, "content.xml", "<new/>", 6, 1, 1, 0), 0);
  ASSERT_EQ(CopyZipMembers(&z, 0), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  ASSERT_EQ(CloseZipReader(&z), 0);
  // Written on disk already: the loaded image must not replace it.
  ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);

  Listing l = Check(path);
  ASSERT_EQ(l.members.size(), 5u) << l.report;
  const char* names[] = {"mimetype", "styles.xml", "content.xml", "empty", "meta/large.bin"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(l.members[i].name, names[i]);
  EXPECT_EQ(l.members[2].crc, Crc("<new/>"));
  EXPECT_EQ(l.members[3].size, 0u);
  EXPECT_EQ(l.members[4].crc, Crc(large));
}

// Python's count of an archive's members and its CRC test, or what went wrong.
std::string PythonCount(const std::string& root, const std::string& path) {
  const zip_test::Run r = zip_test::Python(root + "/count.py",
                                           "import sys, zipfile\n"
                                           "z = zipfile.ZipFile(sys.argv[1])\n"
                                           "print(len(z.infolist()), z.testzip())\n",
                                           {path});
  return r.status == 0 ? r.out : "FAILED " + r.out;
}

// The members the reader finds in the archive at `path`, and its directory's error.
std::pair<size_t, int> ReaderCount(LSXLsiSession* session, const std::string& path) {
  zipstorage z(session);
  if (OpenZipFileReader(&z, path.c_str()) != 0) return {0, -1};
  const std::pair<size_t, int> found{z.directory->members.size(), z.directory->error};
  CloseZipReader(&z);
  return found;
}

// An archive of 65,535 members and more keeps its count in zip64's end record, found through
// the locator before the end record (whose 16-bit count then holds 0xFFFF, the sign to look
// there); one of fewer needs neither. unzip -t and Python's zipfile read every member, and so
// does the reader, also after members are added to such an archive and in an archive written
// without the zip64 records (as Python reads one, by the directory's size).
TEST_F(ZipWriter, SixtyFiveThousandMembersAndMoreAreCountedInZip64Records) {
  struct Case {
    unsigned members;
    bool onDisk;
  } cases[] = {{65534, true}, {65535, false}, {65536, true}};
  std::string many;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.members) + (c.onDisk ? " members on disk" : " members in memory"));
    const std::string path = Path("many-" + std::to_string(c.members) + ".zip");
    {
      zipstorage z(s.get());
      ASSERT_EQ(OpenZipWriter(&z, kZipCreate, c.onDisk ? path.c_str() : nullptr), 0);
      char name[16];
      int failed = 0;
      for (unsigned i = 0; i < c.members && !failed; ++i) {
        std::snprintf(name, sizeof name, "m%05u", i);
        failed = AddZipData(&z, name, "", 0, 1, 1, 0);
      }
      ASSERT_EQ(failed, 0);
      ASSERT_EQ(CloseZipWriter(&z), 0);
      if (!c.onDisk) {
        ASSERT_EQ(WriteZipToFile(&z, path.c_str()), NOERROR);
      }
    }
    const std::string bytes = tolva_test::ReadFile(path);
    ASSERT_GT(bytes.size(), 98u);
    const bool locator = bytes.compare(bytes.size() - 42, 4, "PK\x06\x07") == 0;
    EXPECT_EQ(locator, c.members >= 0xFFFF);
    if (locator) {
      EXPECT_EQ(bytes.compare(bytes.size() - 98, 4, "PK\x06\x06"), 0) << "no zip64 end record";
      many = path;
    }
    const zip_test::Run t = zip_test::Shell("unzip -tq " + zip_test::Quote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_TRUE(tolva_test::Has(t.out, "No errors detected")) << t.out;
    EXPECT_EQ(PythonCount(Root(), path), std::to_string(c.members) + " None\n");
    EXPECT_EQ(ReaderCount(s.get(), path), std::make_pair(size_t(c.members), 0));
  }
  ASSERT_FALSE(many.empty());
  // One member more, added to the archive of 65,536.
  {
    zipstorage z(s.get());
    ASSERT_EQ(OpenZipWriter(&z, kZipAddInZip, many.c_str()), 0);
    ASSERT_EQ(AddZipData(&z, "last.txt", "last", 4, 1, 1, 0), 0);
    ASSERT_EQ(CloseZipWriter(&z), 0);
  }
  EXPECT_EQ(PythonCount(Root(), many), "65537 None\n");
  EXPECT_EQ(ReaderCount(s.get(), many), std::make_pair(size_t(65537), 0));
  // The same archive as a writer leaves it that writes no zip64 records: the end record's
  // count says 0xFFFF, the directory's size tells where it ends.
  std::string bytes = tolva_test::ReadFile(many);
  bytes.erase(bytes.size() - 98, 76);
  tolva_test::WriteFile(Path("no-zip64.zip"), bytes);
  EXPECT_EQ(PythonCount(Root(), Path("no-zip64.zip")), "65537 None\n");
  EXPECT_EQ(ReaderCount(s.get(), Path("no-zip64.zip")), std::make_pair(size_t(65537), 0));
}

}  // namespace
