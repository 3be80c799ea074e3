// Archive objects and their entries: construction, package path, recording members by name
// (case-insensitive, numbered), data copies and buffers, release, and freeing everything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/notes.h"
#include "session/memory.h"
#include "zip/writer.h"
#include "zip/zipstorage.h"
#include "zip_support.h"

namespace {

using zip_test::EntryData;
using zip_test::EntryNames;

// Exercises archive objects and their entry lists directly in memory, with no reader opened.
// Archives and entries are built on the fixture's session `s`, whose count of blocks in use the
// last test compares before and after. Members go in through RecordZipEntry and are checked by
// walking the list from `firstEntry`. A stack archive cleans up when its test ends, while an entry
// from zipentry::Create belongs to no archive and needs zipentry::Destroy.
class ZipStorage : public zip_test::ZipTest {};

TEST_F(ZipStorage, FreshArchiveHoldsNothingAndIsDatedNow) {
  TIMEDATE before, after;
  OSCurrentTIMEDATE(&before);
  zipstorage z(s.get());
  OSCurrentTIMEDATE(&after);
  EXPECT_EQ(z.session, s.get());
  EXPECT_EQ(z.buffer, nullptr);
  EXPECT_EQ(z.writer, nullptr);
  EXPECT_EQ(z.reader, nullptr);
  EXPECT_EQ(z.firstEntry, nullptr);
  EXPECT_EQ(z.GetPackagePath(), nullptr);
  EXPECT_EQ(z.size, 0u);
  EXPECT_EQ(z.capacity, 0u);
  // Both times must match byte for byte, so two separate clock readings in the constructor could
  // fail here. The bounds below allow equality, since successive readings may be the same.
  EXPECT_EQ(std::memcmp(&z.created, &z.modified, sizeof z.created), 0);
  EXPECT_LE(TimeDateCompare(&before, &z.created), 0);
  EXPECT_GE(TimeDateCompare(&after, &z.created), 0);
}

TEST_F(ZipStorage, PackagePathIgnoresEmptyTextAndReplacesOtherwise) {
  zipstorage z(s.get());
  EXPECT_EQ(z.SetPackagePath(nullptr), nullptr);
  EXPECT_EQ(z.SetPackagePath(""), nullptr);
  EXPECT_EQ(z.GetPackagePath(), nullptr);
  // A writable array, so that changing it after the call shows whether the archive holds its own
  // text.
  char text[] = "/a/first.zip";
  char* kept = z.SetPackagePath(text);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept, text);  // a copy, not the caller's text
  text[1] = 'X';
  EXPECT_STREQ(z.GetPackagePath(), "/a/first.zip");
  // The null answer means that nothing was set, not that no path exists: the earlier one stays.
  EXPECT_EQ(z.SetPackagePath(""), nullptr);
  EXPECT_STREQ(z.GetPackagePath(), "/a/first.zip");
  EXPECT_STREQ(z.SetPackagePath("/b/second.zip"), "/b/second.zip");
  EXPECT_STREQ(z.GetPackagePath(), "/b/second.zip");
}

TEST_F(ZipStorage, RecordingNumbersMembersAndMergesNamesThatDifferInCase) {
  zipstorage z(s.get());
  EXPECT_EQ(RecordZipEntry(nullptr, "a", nullptr, 0), -1);
  ASSERT_EQ(RecordZipEntry(&z, "OEBPS/Text.html", nullptr, 0), 0);
  ASSERT_EQ(RecordZipEntry(&z, "mimetype", "abc", 3), 0);
  ASSERT_EQ(RecordZipEntry(&z, "oebps/TEXT.HTML", nullptr, 0), 0);
  ASSERT_EQ(RecordZipEntry(&z, "img/", nullptr, 0), 0);
  // The third call matched the first entry without regard to case, so the first spelling and place
  // remain and "img/" gets number 3, not 4.
  EXPECT_EQ(EntryNames(z), (std::vector<std::string>{"OEBPS/Text.html", "mimetype", "img/"}));
  const zipentry* e = z.firstEntry;
  EXPECT_EQ(e->sequence, 1);
  EXPECT_EQ(e->flags, kZipEntryWritten);
  EXPECT_EQ(e->previous, nullptr);
  EXPECT_EQ(e->next->sequence, 2);
  EXPECT_EQ(e->next->flags, kZipEntryHasData);
  EXPECT_EQ(EntryData(e->next), "abc");
  EXPECT_EQ(e->next->data[3], 0);  // a copy is terminated
  EXPECT_EQ(e->next->next->sequence, 3);
  EXPECT_EQ(e->next->next->previous, e->next);
}

TEST_F(ZipStorage, AnEarlierCopyIsKeptAndAWriteWithoutCopyDropsIt) {
  zipstorage z(s.get());
  ASSERT_EQ(RecordZipEntry(&z, "a.txt", "first", 5), 0);
  ASSERT_EQ(RecordZipEntry(&z, "A.TXT", "second!", 7), 0);
  EXPECT_EQ(EntryData(z.firstEntry), "first");
  EXPECT_EQ(z.firstEntry->SetData("third", 5, __LINE__, __FILE__), 0);
  EXPECT_EQ(EntryData(z.firstEntry), "first");
  // Null data marks a write without a copy, so the entry must give up "first" and carry only the
  // written flag.
  ASSERT_EQ(RecordZipEntry(&z, "a.txt", nullptr, 0), 0);
  EXPECT_EQ(z.firstEntry->data, nullptr);
  EXPECT_EQ(z.firstEntry->flags, kZipEntryWritten);
}

TEST_F(ZipStorage, GrowBufferKeepsBytesZeroFillsAndFailsWithoutChange) {
  zipentry* e = zipentry::Create(s.get(), "m");
  ASSERT_NE(e, nullptr);
  // A single byte must be a writable block of its own.
  ASSERT_EQ(e->GrowBuffer(1, __LINE__, __FILE__), 1u);
  e->data[0] = 'x';
  ASSERT_EQ(e->GrowBuffer(99, __LINE__, __FILE__), 100u);
  EXPECT_EQ(e->data[0], 'x');
  for (int i = 1; i < 100; ++i) ASSERT_EQ(e->data[i], 0) << i;
  BYTE* before = e->data;
  // 100 + 0xFFFFFFF0 is 4294967380, which would wrap to 84 in 32 bits and pass for a small
  // request.
  EXPECT_EQ(e->GrowBuffer(0xFFFFFFF0u, __LINE__, __FILE__), 0u);  // past 4 GB
  EXPECT_EQ(e->data, before);
  EXPECT_EQ(e->capacity, 100u);
  TolvaFreeUpExcess(s.get(), 1, 0);
  nrt_test::FailNextAllocations(100);
  EXPECT_EQ(e->GrowBuffer(1000, __LINE__, __FILE__), 0u);
  nrt_test::FailNextAllocations(0);
  EXPECT_EQ(e->data, before);
  EXPECT_EQ(e->capacity, 100u);
  // Set by hand so that ReleaseData has a size and a data flag to clear; the listed flag and the
  // name must survive it.
  e->size = 100;
  e->flags = kZipEntryHasData | kZipEntryListed;
  e->ReleaseData();
  EXPECT_EQ(e->data, nullptr);
  EXPECT_EQ(e->size, 0u);
  EXPECT_EQ(e->capacity, 0u);
  EXPECT_EQ(e->flags, kZipEntryListed);
  EXPECT_STREQ(e->name, "m");
  zipentry::Destroy(e);
}

TEST_F(ZipStorage, GetDataOfAMissingEntryIsNull) {
  EXPECT_EQ(zipentry::GetData(nullptr), nullptr);
}

TEST_F(ZipStorage, DeletingAnArchiveReturnsEveryBlock) {
  const DWORD inUse = TrackedBlocksInUse(s.get());
  {
    auto* z = new zipstorage(s.get());
    z->SetPackagePath("/some/package.zip");
    ASSERT_TRUE(z->NewImage(5000, true));
    for (int i = 0; i < 50; ++i) {
      std::string name = "member" + std::to_string(i);
      // Sizes run from 1 to 4901 bytes, so no member is empty and each one needs a data copy.
      std::string bytes(size_t(i * 100 + 1), 'q');
      ASSERT_EQ(RecordZipEntry(z, name.c_str(), bytes.data(), DWORD(bytes.size())), 0);
    }
    // Each entry's data is a block; the entries and names share a few.
    EXPECT_GT(TrackedBlocksInUse(s.get()), inUse + 50);
    delete z;
  }
  // Equality covers the path, the image, the entries, their names and their data together; one
  // block left behind fails it.
  EXPECT_EQ(TrackedBlocksInUse(s.get()), inUse);
}

}  // namespace
