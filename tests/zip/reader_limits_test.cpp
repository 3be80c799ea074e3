// The reader against archives whose member headers claim more than their data holds: the
// buffer a member is read into is sized from its header, so a claim its stored data cannot
// yield must be refused before anything is allocated, while real, highly compressed members
// still read back whole.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <string>

#include "session/memory.h"
#include "zip/reader.h"
#include "zip_support.h"

namespace {

using zip_test::Deflate;

// One member whose local and central headers both claim `claimed` uncompressed bytes.
std::string OneMember(const std::string& name, int method, const std::string& stored,
                      unsigned long crc, unsigned long claimed) {
  zip_test::RawMember m;
  m.name = name;
  m.method = method;
  m.data = stored;
  m.crc = crc;
  m.size = claimed;
  return zip_test::BuildZip({m});
}

class ZipReaderLimits : public zip_test::ZipTest {
 protected:
  // Loads the archive, lists it and extracts its only member; answers the extraction's code.
  // *blocksMade (may be null) gets the tracked blocks the extraction itself added.
  int ExtractOnly(zipstorage& z, const std::string& archive, int* blocksMade = nullptr) {
    EXPECT_EQ(SetZipBuffer(&z, archive.data(), DWORD(archive.size())), NOERROR);
    EXPECT_EQ(OpenZipReader(&z), 0);
    z.firstEntry = ListZipEntries(&z, 0);
    if (!z.firstEntry) return 999;
    EXPECT_EQ(unzLocateFile(z.reader, z.firstEntry->name, 1), UNZ_OK);
    const DWORD before = TrackedBlockCount(s.get());
    const int r = ExtractCurrentZipEntry(&z, z.firstEntry, 1, nullptr, nullptr);
    if (blocksMade) *blocksMade = int(TrackedBlockCount(s.get()) - before);
    return r;
  }
};

TEST_F(ZipReaderLimits, ClaimsTheStoredDataCannotGiveAreRefusedBeforeAllocating) {
  const std::string text = "ten bytes!";
  const unsigned long crc = zip_test::Crc(text);
  const std::string packed = Deflate(text);
  struct Case {
    const char* what;
    int method;
    std::string stored;
    unsigned long claimed;
  } cases[] = {
      {"stored, 1.5 GB claimed", 0, text, 1500000000ul},
      {"stored, one byte more than held", 0, text, text.size() + 1},
      {"deflated, 1.5 GB claimed", Z_DEFLATED, packed, 1500000000ul},
      {"deflated, past the ratio", Z_DEFLATED, packed, packed.size() * 1032 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipstorage z(s.get());
    int blocksMade = -1;
    EXPECT_EQ(ExtractOnly(z, OneMember("m.txt", c.method, c.stored, crc, c.claimed), &blocksMade),
              UNZ_BADZIPFILE);
    ASSERT_NE(z.firstEntry, nullptr);
    EXPECT_EQ(z.firstEntry->flags & kZipEntryHasData, 0);
    EXPECT_EQ(z.firstEntry->data, nullptr);
    // No buffer was made for the claim.
    EXPECT_EQ(blocksMade, 0);
    CloseZipReader(&z);
  }
}

TEST_F(ZipReaderLimits, HighlyCompressedMembersStillReadBackWhole) {
  // A megabyte of zeros deflates close to the format's limit.
  const std::string zeros(1 << 20, '\0');
  const std::string packed = Deflate(zeros);
  ASSERT_GT(zeros.size() / packed.size(), 900u);
  zipstorage z(s.get());
  ASSERT_EQ(ExtractOnly(z, OneMember("zeros.bin", Z_DEFLATED, packed, zip_test::Crc(zeros),
                                     zeros.size())),
            0);
  EXPECT_TRUE(zip_test::EntryData(z.firstEntry) == zeros);
  // The buffer grew as the data came; the blocks it outgrew are gone.
  EXPECT_EQ(TrackedBlockCount(s.get()), TrackedBlocksInUse(s.get()));

  const std::string text = "stored bytes";
  zipstorage y(s.get());
  ASSERT_EQ(ExtractOnly(y, OneMember("s.txt", 0, text, zip_test::Crc(text), text.size())), 0);
  EXPECT_EQ(zip_test::EntryData(y.firstEntry), text);
  CloseZipReader(&z);
  CloseZipReader(&y);
}

}  // namespace
