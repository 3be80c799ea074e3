// The file functions the zip library runs on: memory reads, writes, growth, seeks and closes;
// disk opens by mode; read-only memory streams that never grow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/memory.h"
#include "zip/streams.h"
#include "zip_support.h"

namespace {

class ZipStreams : public zip_test::ZipTest {
 protected:
  // A writable memory stream over a zero-filled image of `capacity` bytes and size 0.
  voidpf OpenMemory(zipstorage& z, DWORD capacity, int mode = 11) {
    EXPECT_TRUE(z.NewImage(capacity, true));
    z.size = 0;
    return ZipStreamOpen(&z, nullptr, mode);
  }
  static DWORD Offset(const zipstorage& z) { return DWORD(z.cursor - z.buffer); }
};

TEST_F(ZipStreams, TableNamesTheSevenFunctions) {
  zlib_filefunc64_def t;
  std::memset(&t, 0xAB, sizeof t);
  FillZipStreamFunctions64(&t);
  EXPECT_EQ(t.zread_file, ZipStreamRead);
  EXPECT_EQ(t.zwrite_file, ZipStreamWrite);
  EXPECT_EQ(t.zclose_file, ZipStreamClose);
  EXPECT_EQ(t.zerror_file, ZipStreamError);
  EXPECT_EQ(t.opaque, nullptr);
  // The 64-bit slots reach the same stream: opened, told and sought.
  zipstorage z(s.get());
  ASSERT_TRUE(z.NewImage(64, true));
  z.size = 0;
  voidpf h = t.zopen64_file(&z, nullptr, 11);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZipStreamWrite(&z, h, "0123456789", 10), 10u);
  EXPECT_EQ(t.ztell64_file(&z, h), 10u);
  EXPECT_EQ(t.zseek64_file(&z, h, 4, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(t.ztell64_file(&z, h), 4u);
  EXPECT_EQ(t.zseek64_file(&z, h, ZPOS64_T(-2), ZLIB_FILEFUNC_SEEK_CUR), 0) << "a step back";
  EXPECT_EQ(t.ztell64_file(&z, h), 2u);
}

TEST_F(ZipStreams, MemoryReadsAreAllOrNothing) {
  zipstorage z(s.get());
  voidpf h = OpenMemory(z, 64);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZipStreamWrite(&z, h, "0123456789", 10), 10u);
  ASSERT_EQ(ZipStreamSeek(&z, h, 4, ZLIB_FILEFUNC_SEEK_SET), 0);
  char out[16] = {};
  EXPECT_EQ(ZipStreamRead(&z, h, out, 7), 0u);  // one byte more than is left
  EXPECT_EQ(Offset(z), 4u);
  EXPECT_EQ(ZipStreamRead(&z, h, out, 6), 6u);  // exactly what is left
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_EQ(Offset(z), z.size);
  EXPECT_EQ(ZipStreamTell(&z, h), 10);
  EXPECT_EQ(ZipStreamClose(&z, h), 0);
  EXPECT_EQ(ZipStreamRead(&z, h, out, 2), 2u);  // a closed stream starts again at 0
  EXPECT_EQ(std::string(out, 2), "01");
  EXPECT_EQ(ZipStreamError(&z, h), 0);
}

TEST_F(ZipStreams, WritesGrowByHalfOrByTheWholeNeed) {
  struct Case {
    DWORD cursor, length, capacity, size;
  } cases[] = {
      {16384, 1, 24576, 16385},      // shortfall under half the capacity: grow by half
      {0, 40000, 56384, 40000},      // otherwise by the whole length needed
      {16000, 384, 16384, 16384},    // fits: no growth
  };
  for (const Case& c : cases) {
    zipstorage z(s.get());
    voidpf h = OpenMemory(z, 16384);
    z.size = c.cursor;
    ASSERT_EQ(ZipStreamSeek(&z, h, c.cursor, ZLIB_FILEFUNC_SEEK_SET), 0);
    std::vector<char> bytes(c.length, 'w');
    EXPECT_EQ(ZipStreamWrite(&z, h, bytes.data(), c.length), c.length);
    EXPECT_EQ(z.capacity, c.capacity) << c.cursor << "+" << c.length;
    EXPECT_EQ(z.size, c.size) << c.cursor << "+" << c.length;
    EXPECT_EQ(z.buffer[c.cursor + c.length - 1], 'w');
  }
}

TEST_F(ZipStreams, AGrowingImageLeavesNoOldBlocksBehind) {
  // Each growth replaces the image by a larger block; the smaller ones left behind can never
  // serve the image again and would otherwise stay with the session (about twice the image).
  zipstorage z(s.get());
  voidpf h = OpenMemory(z, 16384);
  const std::string piece = tolva_test::RandomBytes(65536, 41);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(ZipStreamWrite(&z, h, piece.data(), 65536), 65536u);
  EXPECT_EQ(z.size, 64u * 65536u);
  EXPECT_EQ(TrackedBlockCount(s.get()), TrackedBlocksInUse(s.get()));
  ASSERT_EQ(ZipStreamSeek(&z, h, 63u * 65536u, ZLIB_FILEFUNC_SEEK_SET), 0);
  char out[8];
  ASSERT_EQ(ZipStreamRead(&z, h, out, 8), 8u);
  EXPECT_EQ(std::string(out, 8), piece.substr(0, 8));
}

TEST_F(ZipStreams, SeeksPastTheEndOfAWritableImage) {
  zipstorage z(s.get());
  voidpf h = OpenMemory(z, 16384);
  ASSERT_EQ(ZipStreamWrite(&z, h, "abc", 3), 3u);
  // Within the capacity but past the size: the size stays until something is written there.
  ASSERT_EQ(ZipStreamSeek(&z, h, 100, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(z.size, 3u);
  ASSERT_EQ(ZipStreamWrite(&z, h, "Z", 1), 1u);
  EXPECT_EQ(z.size, 101u);
  for (int i = 3; i < 100; ++i) ASSERT_EQ(z.buffer[i], 0) << i;
  // Past the capacity: grows by at least 1,024 and the size follows the seek.
  ASSERT_EQ(ZipStreamSeek(&z, h, 16384 + 10, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(z.capacity, 16384u + 1024u);
  EXPECT_EQ(z.size, 16394u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(z.buffer), 3), "abc");
  // From the end and from the current position (a step back arrives as a wrapped word).
  ASSERT_EQ(ZipStreamSeek(&z, h, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ZipStreamTell(&z, h), 16394);
  ASSERT_EQ(ZipStreamSeek(&z, h, uLong(0) - 16394, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(ZipStreamTell(&z, h), 0);
  ASSERT_EQ(ZipStreamSeek(&z, h, 2, ZLIB_FILEFUNC_SEEK_CUR), 0);
  char c = 0;
  ASSERT_EQ(ZipStreamRead(&z, h, &c, 1), 1u);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(ZipStreamSeek(&z, h, 0, 7), -1);
}

TEST_F(ZipStreams, AReadOnlyStreamNeverGrows) {
  zipstorage z(s.get());
  ASSERT_TRUE(z.NewImage(10, false));
  std::memcpy(z.buffer, "0123456789", 10);
  voidpf h = ZipStreamOpen(&z, nullptr, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_EQ(h, z.buffer);
  EXPECT_EQ(z.onDisk, 0u);
  EXPECT_EQ(ZipStreamSeek(&z, h, 10, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(ZipStreamSeek(&z, h, 11, ZLIB_FILEFUNC_SEEK_SET), -1);
  EXPECT_EQ(ZipStreamSeek(&z, h, 0xFFFFFFF0u, ZLIB_FILEFUNC_SEEK_SET), -1);
  EXPECT_EQ(ZipStreamSeek(&z, h, 1, ZLIB_FILEFUNC_SEEK_END), -1);
  EXPECT_EQ(ZipStreamWrite(&z, h, "x", 1), 0u);
  EXPECT_EQ(z.capacity, 10u);
  EXPECT_EQ(z.size, 10u);
}

TEST_F(ZipStreams, AGrowthThatCannotBeHadWritesNothing) {
  zipstorage z(s.get());
  voidpf h = OpenMemory(z, 16384);
  ASSERT_EQ(ZipStreamSeek(&z, h, 16380, ZLIB_FILEFUNC_SEEK_SET), 0);
  TolvaFreeUpExcess(s.get(), 1, 0);
  nrt_test::FailNextAllocations(100);
  EXPECT_EQ(ZipStreamWrite(&z, h, "0123456789", 10), 0u);
  nrt_test::FailNextAllocations(0);
  EXPECT_EQ(z.capacity, 16384u);
  EXPECT_EQ(z.size, 0u);
  EXPECT_EQ(GrowZipStreamBuffer(nullptr, 10), nullptr);
  EXPECT_EQ(GrowZipStreamBuffer(&z, 0xFFFFFFFFu), nullptr);
}

TEST_F(ZipStreams, NoImageMeansNoMemoryStream) {
  zipstorage z(s.get());
  EXPECT_EQ(ZipStreamOpen(&z, nullptr, 5), nullptr);
}

TEST_F(ZipStreams, DiskOpensFollowTheModeBits) {
  const std::string path = Path("disk.bin");
  zipstorage z(s.get());
  // Write only, neither existing nor create: nothing is opened, yet the archive is on disk.
  EXPECT_EQ(ZipStreamOpen(&z, path.c_str(), ZLIB_FILEFUNC_MODE_WRITE), nullptr);
  EXPECT_EQ(z.onDisk, 1u);
  EXPECT_EQ(ZipStreamOpen(&z, path.c_str(), 5), nullptr);  // "rb" of a missing file

  voidpf h = ZipStreamOpen(&z, path.c_str(), 11);  // "wb"
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h, static_cast<voidpf>(z.file));
  EXPECT_EQ(ZipStreamOpen(&z, path.c_str(), 11), nullptr);  // one disk stream at a time
  EXPECT_EQ(GrowZipStreamBuffer(&z, 10), nullptr);          // not while a file is open
  EXPECT_EQ(ZipStreamWrite(&z, h, "hello", 5), 5u);
  EXPECT_EQ(ZipStreamTell(&z, h), 5);
  EXPECT_EQ(ZipStreamSeek(&z, h, 1, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(ZipStreamWrite(&z, h, "E", 1), 1u);
  EXPECT_EQ(ZipStreamSeek(&z, h, 0, 9), -1);
  EXPECT_EQ(ZipStreamClose(&z, h), 0);
  EXPECT_EQ(z.file, nullptr);
  EXPECT_EQ(tolva_test::ReadFile(path), "hEllo");

  h = ZipStreamOpen(&z, path.c_str(), 7);  // "r+b"
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZipStreamSeek(&z, h, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ZipStreamWrite(&z, h, "!", 1), 1u);
  char out[8] = {};
  ASSERT_EQ(ZipStreamSeek(&z, h, 0, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(ZipStreamRead(&z, h, out, 8), 6u);
  EXPECT_EQ(std::string(out, 6), "hEllo!");
  EXPECT_EQ(ZipStreamError(&z, h), 0);
  EXPECT_EQ(ZipStreamClose(&z, h), 0);

  // Read only, a file seeks no further than its end, as a read-only image does: the memory
  // and the disk reader take an archive's offsets alike.
  h = ZipStreamOpen(&z, path.c_str(), 5);  // "rb"
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZipStreamSeek(&z, h, 6, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(ZipStreamSeek(&z, h, 7, ZLIB_FILEFUNC_SEEK_SET), -1);
  EXPECT_EQ(ZipStreamSeek(&z, h, 1, ZLIB_FILEFUNC_SEEK_END), -1);
  ASSERT_EQ(ZipStreamSeek(&z, h, uLong(-2L), ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ZipStreamSeek(&z, h, 3, ZLIB_FILEFUNC_SEEK_CUR), -1);
  EXPECT_EQ(ZipStreamSeek(&z, h, uLong(-5L), ZLIB_FILEFUNC_SEEK_CUR), -1);
  EXPECT_EQ(ZipStreamSeek(&z, h, uLong(-4L), ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(ZipStreamTell(&z, h), 0);
  EXPECT_EQ(ZipStreamClose(&z, h), 0);
}

}  // namespace
