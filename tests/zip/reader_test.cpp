// The reader: archives made by the zip command read back byte for byte and extracted with
// their times; references resolved against the entry list; repeated extraction; damaged and
// hostile archives answered with a status and nothing half-written or outside the target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zip/reader.h"
#include "zip/writer.h"
#include "zip_support.h"

namespace fs = std::filesystem;

namespace {

using zip_test::EntryData;
using zip_test::EntryNames;
using tolva_test::RandomBytes;
using zip_test::Quote;

// Writes an archive with python's zipfile: members given as name, content pairs, names exactly
// as given (nothing is cleaned), all dated 2020-01-02 03:04:06.
constexpr const char kMakeScript[] = R"(import sys, zipfile
method = zipfile.ZIP_STORED if sys.argv[2] == "stored" else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[1], "w") as z:
    args = sys.argv[3:]
    for i in range(0, len(args), 2):
        z.writestr(zipfile.ZipInfo(args[i], (2020, 1, 2, 3, 4, 6)), args[i + 1], compress_type=method)
)";

// Every test here needs python3 and zip to make its archives, so the tool check sits in the set-up
// and the test bodies run both without asking again. Archives lie under Path() and are read
// through a zipstorage made on the fixture's session, usually in the order load, open, list,
// extract.
class ZipReader : public zip_test::ZipTest {
 protected:
  // The base fixture is set up first. GTEST_SKIP in a set-up keeps the test body from running at
  // all, so a machine without the tools reports skipped tests and not failures.
  void SetUp() override {
    ZipTest::SetUp();
    if (!zip_test::HaveTool("/usr/bin/python3") || !zip_test::HaveTool("zip"))
      GTEST_SKIP() << "/usr/bin/python3 and zip are needed (scripts/setup installs them)";
  }

  // `pairs` must hold an even number of strings: the script steps through them by two, and a name
  // without content would raise an error in python. Such a failure is only recorded, because
  // ASSERT cannot leave a function that returns a value; the path comes back even when no archive
  // was made.
  std::string Make(const std::string& name, const std::vector<std::string>& pairs,
                   bool stored = false) {
    std::vector<std::string> args = {Path(name), stored ? "stored" : "deflated"};
    args.insert(args.end(), pairs.begin(), pairs.end());
    zip_test::Run r = zip_test::Python(Path("make.py"), kMakeScript, args);
    EXPECT_EQ(r.status, 0) << r.out;
    return Path(name);
  }

  // Loads, opens and lists an archive file into `z`.
  void Open(zipstorage& z, const std::string& path) {
    // An ASSERT that fails here leaves only this function; the test goes on with whatever list `z`
    // has, perhaps none. The list must be hung on z.firstEntry by hand, since Entry() and the
    // tests' own loops start there.
    ASSERT_EQ(LoadZipFile(&z, path.c_str()), NOERROR);
    ASSERT_EQ(OpenZipReader(&z), 0);
    z.firstEntry = ListZipEntries(&z, 0);
  }

  // Exact, case-sensitive match that answers the first entry of that name, or null. Tests that may
  // miss check the result before using it.
  zipentry* Entry(zipstorage& z, const std::string& name) {
    for (zipentry* e = z.firstEntry; e; e = e->next)
      if (name == e->name) return e;
    return nullptr;
  }
};

TEST_F(ZipReader, ZipCommandArchivesReadBackByteForByte) {
  const std::string src = Path("src");
  fs::create_directories(src + "/img");
  fs::create_directories(src + "/deep/a/b");
  std::string html = "<html>";
  for (int i = 0; i < 3000; ++i) html += "<p>paragraph " + std::to_string(i) + "</p>\n";
  // The set mixes text that repeats and deflates well, random bytes that hardly shrink, an empty
  // member, a nested path and a name with spaces.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", html},
      {"img/pic.bin", RandomBytes(300000, 7)},
      {"empty.txt", ""},
      {"deep/a/b/c.txt", "deep"},
      {"name with spaces.txt", "spaced"},
  };
  for (const auto& [name, bytes] : files) tolva_test::WriteFile(src + "/" + name, bytes);

  // Level 6 deflates and level 0 stores, so both ways a member's bytes can lie in the archive go
  // through the same checks.
  for (const char* level : {"-6", "-0"}) {
    SCOPED_TRACE(level);
    const std::string archive = Path(std::string("cmd") + level + ".zip");
    // zip runs inside the source folder so that member names are relative to it, as the names in
    // `files` are. With -r it also writes members for the folders, which is why "img/" is looked
    // for further down.
    zip_test::Run r = zip_test::Shell("cd " + Quote(src) + " && zip -q -r " + level + " " +
                                      Quote(archive) + " . 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    zipstorage z(s.get());
    Open(z, archive);
    EXPECT_STREQ(z.GetPackagePath(), archive.c_str());
    struct stat st;
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The archive's modified time comes from the file on disk. Only whole seconds are compared;
    // the hundredths are fetched because the call gives them too.
    long long seconds = 0;
    int hundredths = 0;
    ASSERT_EQ(TimeDateToUnix(z.modified, &seconds, &hundredths), NOERROR);
    EXPECT_EQ(seconds, static_cast<long long>(st.st_mtime));

    for (const auto& [name, bytes] : files) {
      zipentry* e = Entry(z, name);
      ASSERT_NE(e, nullptr) << name;
      // Listing reads names but no contents: the entry has just the listed flag until an
      // extraction adds the data flag.
      EXPECT_EQ(e->flags, kZipEntryListed);
      EXPECT_EQ(e->sequence, 0);
      ASSERT_EQ(LocateAndExtractZipEntry(&z, e, 1, 0), 0) << name;
      EXPECT_EQ(e->flags, kZipEntryListed | kZipEntryHasData);
      EXPECT_EQ(e->size, bytes.size());
      EXPECT_TRUE(EntryData(e) == bytes) << name;
      // An empty member has the data flag and size 0 but a null pointer. Code that asks whether a
      // member was extracted must therefore look at the flag, not at the pointer.
      if (bytes.empty()) {
        EXPECT_EQ(e->data, nullptr);
      }
    }
    ASSERT_NE(Entry(z, "img/"), nullptr);

    const std::string out = Path(std::string("out") + level);
    fs::create_directories(out);
    // The target ends in a slash here, while other tests pass it without one; both forms must give
    // the same paths.
    ASSERT_EQ(ExtractAllZipEntries(&z, 0, (out + "/").c_str()), 0);
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(tolva_test::ReadFile(out + "/" + name) == bytes) << name;
      struct stat made, original;
      ASSERT_EQ(::stat((out + "/" + name).c_str(), &made), 0);
      ASSERT_EQ(::stat((src + "/" + name).c_str(), &original), 0);
      // Member times have two-second steps.
      EXPECT_LE(std::abs(static_cast<long>(made.st_mtime - original.st_mtime)), 2) << name;
    }
    EXPECT_TRUE(fs::is_directory(out + "/img"));
    EXPECT_EQ(CloseZipReader(&z), 0);
  }
}

TEST_F(ZipReader, ReferencesFollowTheArchivesSeparatorsAndDropLeadingSteps) {
  zipstorage z(s.get());
  Open(z, Make("refs.zip", {"OEBPS/Images/Pic.png", "p", "OEBPS/Styles/main.css", "c",
                            "top.txt", "t"}));
  // The table pins three rules. Backslashes in the request turn into the archive's slashes,
  // leading steps are passed over for the search but stay in the text, and case does not matter.
  // So "..\..\oebps\images\pic.PNG" finds "OEBPS/Images/Pic.png" and is left as
  // "../../oebps/images/pic.PNG". "./../top.txt" is found, yet "././top.txt" is not.
  struct Case {
    const char* request;
    const char* found;      // null: nothing
    const char* rewritten;  // the caller's text afterwards
  } cases[] = {
      {"..\\..\\oebps\\images\\pic.PNG", "OEBPS/Images/Pic.png", "../../oebps/images/pic.PNG"},
      {"Images/Pic.png", nullptr, "Images/Pic.png"},  // one folder short: no tail match
      {"./../top.txt", "top.txt", "./../top.txt"},
      {"././top.txt", nullptr, "././top.txt"},
      {".\\OEBPS\\Styles\\main.css", "OEBPS/Styles/main.css", "./OEBPS/Styles/main.css"},
      {"missing.txt", nullptr, "missing.txt"},
  };
  for (const Case& c : cases) {
    // The search rewrites separators in the caller's own text, so it needs a writable copy; the
    // literal in the table could not be passed.
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.request);
    zipentry* e = FindZipEntry(&z, text, 1);
    if (c.found) {
      ASSERT_NE(e, nullptr) << c.request;
      EXPECT_STREQ(e->name, c.found);
    } else {
      EXPECT_EQ(e, nullptr) << c.request;
    }
    EXPECT_STREQ(text, c.rewritten);
  }

  // No separators in the archive: the request keeps its own.
  zipstorage flat(s.get());
  Open(flat, Make("flat.zip", {"a.txt", "a"}));
  char text[] = "..\\a.txt";
  ASSERT_NE(FindZipEntry(&flat, text, 1), nullptr);
  EXPECT_STREQ(text, "..\\a.txt");
  EXPECT_EQ(FindZipEntry(nullptr, text, 1), nullptr);
}

TEST_F(ZipReader, ExtractingAgainNeedsReplaceOrARelease) {
  zipstorage z(s.get());
  Open(z, Make("twice.zip", {"a.txt", "alpha", "zero.txt", ""}));
  zipentry* a = Entry(z, "a.txt");
  ASSERT_EQ(LocateAndExtractZipEntry(&z, a, 1, 0), 0);
  // Kept to show that the refused second extraction leaves the first buffer where it was. After a
  // replacing extraction the pointer is not compared, since a new buffer may get any address.
  BYTE* first = a->data;
  EXPECT_EQ(LocateAndExtractZipEntry(&z, a, 1, 0), 1);  // already held, no replace
  EXPECT_EQ(a->data, first);
  EXPECT_EQ(EntryData(a), "alpha");
  ASSERT_EQ(LocateAndExtractZipEntry(&z, a, 1, 1), 0);
  EXPECT_EQ(EntryData(a), "alpha");
  // Releasing drops the data flag and keeps the listed one, so the entry stays in the list and can
  // be extracted again without asking for a replace.
  a->ReleaseData();
  EXPECT_EQ(a->flags, kZipEntryListed);
  ASSERT_EQ(LocateAndExtractZipEntry(&z, a, 1, 0), 0);
  EXPECT_EQ(EntryData(a), "alpha");

  zipentry* zero = Entry(z, "zero.txt");
  ASSERT_EQ(LocateAndExtractZipEntry(&z, zero, 1, 0), 0);
  EXPECT_EQ(zero->flags, kZipEntryListed | kZipEntryHasData);
  EXPECT_EQ(zero->data, nullptr);
  EXPECT_EQ(zero->size, 0u);

  // This entry is never linked into z's list, so the test destroys it itself. A name the archive
  // does not hold, a null entry and a null archive all answer 2, apart from the 1 that means the
  // data is already held.
  zipentry* stranger = zipentry::Create(s.get(), "not/there.txt");
  EXPECT_EQ(LocateAndExtractZipEntry(&z, stranger, 1, 0), 2);
  EXPECT_EQ(LocateAndExtractZipEntry(&z, nullptr, 1, 0), 2);
  EXPECT_EQ(LocateAndExtractZipEntry(nullptr, stranger, 1, 0), 2);
  zipentry::Destroy(stranger);
}

TEST_F(ZipReader, MembersThatDifferOnlyInCaseKeepTheirOwnBytes) {
  zipstorage z(s.get());
  Open(z, Make("case.zip", {"Note.txt", "upper", "note.txt", "lower"}));
  ASSERT_EQ(EntryNames(z), (std::vector<std::string>{"Note.txt", "note.txt"}));
  for (zipentry* e = z.firstEntry; e; e = e->next) ASSERT_EQ(LocateAndExtractZipEntry(&z, e, 1, 0), 0);
  // The exact name must win. A search that ignored case from the start would stop at the first
  // member both times and give "upper" twice.
  EXPECT_EQ(EntryData(z.firstEntry), "upper");
  EXPECT_EQ(EntryData(z.firstEntry->next), "lower");
  // Any case still finds a member when no exact name exists.
  zipentry* other = zipentry::Create(s.get(), "NOTE.TXT");
  // Only success is checked, not which of the two members was taken, because either one matches
  // "NOTE.TXT" when case is ignored.
  EXPECT_EQ(LocateAndExtractZipEntry(&z, other, 1, 0), 0);
  zipentry::Destroy(other);
}

TEST_F(ZipReader, ListingSkipsEmptyAndOverlongNames) {
  const std::string longName(300, 'n');
  zipstorage z(s.get());
  Open(z, Make("names.zip", {"", "nameless", longName, "long", "ok.txt", "fine"}));
  // Leaving a member out does not end the listing: "ok.txt" comes after both bad names and is
  // still there.
  EXPECT_EQ(EntryNames(z), std::vector<std::string>{"ok.txt"});
  bool logged = false;
  // The whole log is searched, because other lines may stand before or after the one wanted.
  for (const std::string& line : nrt_test::LogLines())
    logged |= line.find("member name of 300 bytes left out") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(ListZipEntries(nullptr, 0), nullptr);
}

TEST_F(ZipReader, LoadingAnswersItsStatuses) {
  zipstorage z(s.get());
  EXPECT_EQ(LoadZipFile(nullptr, "x"), ERR_FAILURE);
  EXPECT_EQ(LoadZipFile(&z, nullptr), ERR_FAILURE);
  EXPECT_EQ(LoadZipFile(&z, Path("missing.zip").c_str()), ERR_FAILURE);
  EXPECT_EQ(LoadZipFile(&z, Root().c_str()), ERR_FAILURE);  // a folder cannot be read whole
  // None of the failed loads above may leave a path behind, or the archive would name a file it
  // does not hold.
  EXPECT_EQ(z.GetPackagePath(), nullptr);
  EXPECT_EQ(OpenZipReader(&z), -1);  // no image

  // Loading does not look at the contents: nine bytes of plain text load with NOERROR, and only
  // the open finds that they are no archive. The listing then answers null because no reader is
  // open.
  tolva_test::WriteFile(Path("plain.txt"), "just text");
  ASSERT_EQ(LoadZipFile(&z, Path("plain.txt").c_str()), NOERROR);
  EXPECT_EQ(z.size, 9u);
  EXPECT_EQ(OpenZipReader(&z), -1);
  EXPECT_EQ(ListZipEntries(&z, 0), nullptr);

  tolva_test::WriteFile(Path("empty.zip"), "");
  ASSERT_EQ(LoadZipFile(&z, Path("empty.zip").c_str()), NOERROR);
  // An empty file counts as loaded but leaves no buffer. The nine bytes from the load before must
  // be gone too, since the same `z` is used again.
  EXPECT_EQ(z.buffer, nullptr);
  EXPECT_EQ(OpenZipReader(&z), -1);

  EXPECT_EQ(SetZipBuffer(nullptr, "x", 1), ERR_FAILURE);
  EXPECT_EQ(SetZipBuffer(&z, nullptr, 1), ERR_FAILURE);
  // A length of zero is refused here, unlike the empty file above, which loads.
  EXPECT_EQ(SetZipBuffer(&z, "x", 0), ERR_FAILURE);
  const std::string bytes = tolva_test::ReadFile(Make("mem.zip", {"m.txt", "memory"}));
  // The same `z` has been through several failed loads and opens by now; a good image must still
  // work in it.
  ASSERT_EQ(SetZipBuffer(&z, bytes.data(), DWORD(bytes.size())), NOERROR);
  ASSERT_EQ(OpenZipReader(&z), 0);
  z.firstEntry = ListZipEntries(&z, 0);
  ASSERT_EQ(LocateAndExtractZipEntry(&z, z.firstEntry, 1, 0), 0);
  EXPECT_EQ(EntryData(z.firstEntry), "memory");
}

TEST_F(ZipReader, DamagedArchivesAnswerAStatusAndLeaveNoPartialFiles) {
  const std::string payload(5000, 'p');
  // The members are stored, not deflated, so the payload stands in the archive as it is and its
  // place can be found by a plain search.
  const std::string good =
      tolva_test::ReadFile(Make("good.zip", {"data.txt", payload, "other.txt", "other"}, true));
  ASSERT_FALSE(good.empty());
  const size_t data = good.find(payload);
  // The first match is the directory record of data.txt, the first member. The signatures are
  // given with their length, four bytes each.
  const size_t central = good.find(std::string("PK\x01\x02", 4));
  const size_t end = good.find(std::string("PK\x05\x06", 4));
  ASSERT_NE(data, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  ASSERT_NE(end, std::string::npos);

  std::string badCrc = good;
  // One byte of the data changes while all sizes stay right, so nothing but the checksum can tell.
  badCrc[data + 100] = 'X';
  std::string farHeader = good;  // the first member's local header lies past the end
  // Offset 42 of a directory record holds the place of the member's local header, low byte first.
  // The bytes give 0x70000000, or 1879048192, far beyond an archive of a few thousand bytes.
  std::memcpy(&farHeader[central + 42], "\x00\x00\x00\x70", 4);
  std::string badDirectory = good;  // the directory's offset points into the data
  // Offset 16 of the end record holds the start of the directory; it becomes 16. Listing still
  // works, because minizip finds the directory by its size and takes the difference for bytes in
  // front of the archive. The same shift then moves the place where it looks for local headers, so
  // extraction fails.
  std::memcpy(&badDirectory[end + 16], "\x10\x00\x00\x00", 4);
  std::string badSignature = good;
  // This changes the last of the four signature bytes, so the first directory record is not
  // recognised and the listing has nothing to start from.
  badSignature[central + 3] = 9;

  // Where each damage is caught: the open, the listing, or the member's extraction.
  enum Caught { kOpen, kListing, kExtraction };
  // Cutting 30 bytes takes the whole 22-byte end record and 8 bytes of the directory before it.
  // Without an end record the open itself must fail.
  struct Case {
    const char* what;
    std::string bytes;
    Caught caught;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 30), kOpen},
      {"truncated in the data", good.substr(0, data + 200), kOpen},
      {"bad CRC", badCrc, kExtraction},
      {"local header past the end", farHeader, kExtraction},
      {"bad directory offset", badDirectory, kExtraction},
      {"bad directory signature", badSignature, kListing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipstorage z(s.get());
    ASSERT_EQ(SetZipBuffer(&z, c.bytes.data(), DWORD(c.bytes.size())), NOERROR);
    const int opened = OpenZipReader(&z);
    EXPECT_EQ(opened, c.caught == kOpen ? -1 : 0);
    if (opened != 0) continue;
    z.firstEntry = ListZipEntries(&z, 0);
    // Both sides are true or false together: the list is empty for the listing case and for no
    // other that gets this far.
    EXPECT_EQ(z.firstEntry == nullptr, c.caught == kListing);
    if (!z.firstEntry) continue;
    zipentry* first = z.firstEntry;
    ASSERT_STREQ(first->name, "data.txt");
    // A failed extraction must leave the entry as it was listed, with no data flag and no buffer,
    // so that a caller cannot take half a member for a whole one.
    EXPECT_EQ(LocateAndExtractZipEntry(&z, first, 1, 0), 1);
    EXPECT_EQ(first->flags & kZipEntryHasData, 0);
    EXPECT_EQ(first->data, nullptr);
    const std::string out = Path(std::string("out-") + c.what);
    fs::create_directories(out);
    // The answer is 1 even when other.txt came out well. The loop below also accepts an empty
    // folder, which is what remains when no member can be read.
    EXPECT_EQ(ExtractAllZipEntries(&z, 0, out.c_str()), 1);
    // The damaged member leaves no file; the sound one beside it, when it can be read, is whole.
    for (const std::string& name : zip_test::Tree(out)) {
      EXPECT_EQ(name, "other.txt");
      EXPECT_EQ(tolva_test::ReadFile(out + "/other.txt"), "other");
    }
  }
}

TEST_F(ZipReader, UnsafeNamesArePassedOverAndTheRestExtracted) {
  // Two dots are refused only as a whole step of the path, so "a..b/c.." passes and
  // "dir/../../evil" does not. A backslash counts as a separator here, a drive letter is refused
  // with or without a slash after it, and so is an empty name.
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.txt", true},         {"dir/sub/a.txt", true}, {"./a.txt", true},
      {"a..b/c..", true},      {"dir/", true},          {"../evil.txt", false},
      {"dir/../../evil", false}, {"..", false},         {"/etc/evil", false},
      {"\\evil", false},       {"C:/evil", false},      {"c:evil", false},
      {"dir\\..\\..\\evil", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeZipMemberName(c.name), c.safe) << c.name;

  for (const char* hostile : {"../evil.txt", "/tmp/evil.txt", "sub/../../evil.txt", "C:/evil.txt"}) {
    SCOPED_TRACE(hostile);
    zipstorage z(s.get());
    // The hostile member stands between two good ones, so sub/after.txt shows that the walk goes
    // on past it.
    Open(z, Make("slip.zip", {"good.txt", "good", hostile, "evil", "sub/after.txt", "after"}));
    // The target lies one folder deep so that a step upwards would land in target/, where the tree
    // comparison sees it.
    const std::string out = Path("target/inner");
    fs::create_directories(out);
    // The log is emptied for each name, so that the line found below comes from this extraction.
    nrt_test::ClearLog();
    // The answer is 1 although all the good members were written: a skipped member still counts
    // against the run.
    EXPECT_EQ(ExtractAllZipEntries(&z, 0, out.c_str()), 1);
    EXPECT_EQ(zip_test::Tree(Path("target")),
              (std::vector<std::string>{"inner/", "inner/good.txt", "inner/sub/", "inner/sub/after.txt"}));
    EXPECT_EQ(tolva_test::ReadFile(out + "/sub/after.txt"), "after");
    bool logged = false;
    for (const std::string& line : nrt_test::LogLines())
      logged |= line.find("skipped the unsafe member '" + std::string(hostile) + "'") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(fs::exists(Path("target/evil.txt")));
    EXPECT_FALSE(fs::exists(Path("evil.txt")));
    // The tree is compared as a whole, so files left from this pass would spoil the next.
    fs::remove_all(Path("target"));
  }
}

TEST_F(ZipReader, ExtractAllMakesFoldersReplacesFilesAndStopsOnWhatItCannotMake) {
  zipstorage z(s.get());
  // "docs/" is a folder member of its own, while x/ and x/y/ are only implied by x/y/z.txt and
  // have to be made from its name.
  Open(z, Make("tree.zip", {"docs/", "", "docs/a.txt", "A", "x/y/z.txt", "Z", "win\\path.txt", "W"}));
  const std::string out = Path("tree");
  fs::create_directories(out);
  tolva_test::WriteFile(out + "/docs.old", "keep");
  ASSERT_EQ(ExtractAllZipEntries(&z, 0, out.c_str()), 0);
  // The archive was made on Unix (python's zipfile here): a "\" is a character of the name, as
  // unzip and python take it there.
  EXPECT_EQ(zip_test::Tree(out), (std::vector<std::string>{"docs.old", "docs/", "docs/a.txt",
                                                        "win\\path.txt", "x/", "x/y/",
                                                        "x/y/z.txt"}));
  // In an archive made on DOS or Windows it separates folders.
  {
    zipstorage dos(s.get());
    tolva_test::WriteFile(Path("dos.zip"), zip_test::BuildZip({zip_test::StoredMember("win\\path.txt", "W")}));
    Open(dos, Path("dos.zip"));
    // This folder is not made beforehand; the extraction has to create its target.
    const std::string dosOut = Path("dos");
    ASSERT_EQ(ExtractAllZipEntries(&dos, 0, dosOut.c_str()), 0);
    EXPECT_EQ(zip_test::Tree(dosOut), (std::vector<std::string>{"win/", "win/path.txt"}));
    CloseZipReader(&dos);
  }
  EXPECT_EQ(tolva_test::ReadFile(out + "/x/y/z.txt"), "Z");
  struct stat st;
  ASSERT_EQ(::stat((out + "/docs/a.txt").c_str(), &st), 0);
  // The time the script gives each member, as local time, since zip times carry no zone. tm_year
  // counts from 1900, so 120 is 2020, and tm_mon from 0. The match can be exact because 6 seconds
  // is a multiple of the two-second step.
  std::tm t{};
  t.tm_year = 120;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 6;
  t.tm_isdst = -1;
  EXPECT_EQ(st.st_mtime, std::mktime(&t));
  // A second run replaces the files in place.
  tolva_test::WriteFile(out + "/docs/a.txt", "changed on disk");
  ASSERT_EQ(ExtractAllZipEntries(&z, 1, out.c_str()), 0);
  // The old content was longer than the new one, so a file written over without being cut short
  // would still show its tail.
  EXPECT_EQ(tolva_test::ReadFile(out + "/docs/a.txt"), "A");
  // A file standing where a folder must go stops the walk.
  const std::string blocked = Path("blocked");
  fs::create_directories(blocked);
  // The member x/y/z.txt needs a folder named x, and this file has taken the name.
  tolva_test::WriteFile(blocked + "/x", "a file, not a folder");
  EXPECT_EQ(ExtractAllZipEntries(&z, 0, blocked.c_str()), 1);
  // So does a target folder that cannot be made.
  EXPECT_EQ(ExtractAllZipEntries(&z, 0, (blocked + "/x/folder").c_str()), 1);
  EXPECT_EQ(ExtractAllZipEntries(&z, 0, nullptr), 1);
}

}  // namespace
