#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "platform/notes.h"

namespace {

struct Kind {
  const char* name;
  STATUS (*alloc)(DWORD, DWORD*);
  void* (*lock)(DWORD);
  BOOL (*unlock)(DWORD);
  STATUS (*free)(DWORD);
  STATUS (*size)(DWORD, DWORD*);
  STATUS (*realloc)(DWORD, DWORD);
};

const Kind kKinds[] = {
    {"OSMem", [](DWORD n, DWORD* h) { return OSMemAlloc(MEM_SHARE, n, h); }, OSLockObject,
     OSUnlockObject, OSMemFree, OSMemGetSize, OSMemRealloc},
    {"OSMemory", [](DWORD n, DWORD* h) { return OSMemoryAllocate(MEM_SHARE, n, h); },
     OSMemoryLock, OSMemoryUnlock, OSMemoryFree, OSMemoryGetSize, OSMemoryReallocate},
};

// Test names and failure messages show the kind by name, not as raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class MemoryKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(MemoryKinds, AllocLockReallocFree) {
  const Kind& k = GetParam();
  size_t live = nrt_test::LiveMemoryHandles();
  DWORD h = 0;
  ASSERT_EQ(k.alloc(65406, &h), NOERROR);
  ASSERT_NE(h, 0u);
  DWORD size = 0;
  EXPECT_EQ(k.size(h, &size), NOERROR);
  EXPECT_EQ(size, 65406u);

  auto* p = static_cast<unsigned char*>(k.lock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0) << "new bytes are zero";
  std::memset(p, 0xAB, 65406);
  // Locks nest, and a locked block keeps its address: growing it must be refused.
  EXPECT_EQ(k.lock(h), p);
  EXPECT_EQ(k.realloc(h, 100000), ERR_LOCKED);
  EXPECT_TRUE(k.unlock(h));
  EXPECT_TRUE(k.unlock(h));
  EXPECT_FALSE(k.unlock(h)) << "unlocking an unlocked block is reported";

  ASSERT_EQ(k.realloc(h, 200000), NOERROR);
  p = static_cast<unsigned char*>(k.lock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[65405], 0xAB) << "old bytes kept";
  EXPECT_EQ(p[65406], 0) << "grown bytes are zero";
  EXPECT_EQ(p[199999], 0);
  k.unlock(h);
  EXPECT_EQ(k.size(h, &size), NOERROR);
  EXPECT_EQ(size, 200000u);

  EXPECT_EQ(k.free(h), NOERROR);
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), live);
}

// Large blocks live in mappings of their own, small ones on the heap: a block shrunk in place
// while locked and grown again, across and within either kind of storage, keeps its bytes
// and reads zero past them (never what it held before the shrink).
TEST_P(MemoryKinds, ShrunkInPlaceThenGrownReadsZeroPastTheKeptBytes) {
  const Kind& k = GetParam();
  struct Case {
    DWORD made, kept, grown;
  };
  const Case cases[] = {{1000, 500, 40000},      {40000, 20000, 60000}, {40000, 1000, 2000},
                        {100000, 50000, 300000}, {300000, 33000, 90000}, {70000, 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.made << " -> " << c.kept << " -> " << c.grown);
    DWORD h = 0;
    ASSERT_EQ(k.alloc(c.made, &h), NOERROR);
    auto* p = static_cast<unsigned char*>(k.lock(h));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xCD, c.made);
    ASSERT_EQ(k.realloc(h, c.kept), NOERROR);  // locked: shrinks in place
    k.unlock(h);
    ASSERT_EQ(k.realloc(h, c.grown), NOERROR);
    p = static_cast<unsigned char*>(k.lock(h));
    ASSERT_NE(p, nullptr);
    DWORD wrong = 0;
    for (DWORD i = 0; i < c.grown; ++i) wrong += p[i] != (i < c.kept ? 0xCD : 0);
    EXPECT_EQ(wrong, 0u);
    k.unlock(h);
    EXPECT_EQ(k.free(h), NOERROR);
  }
}

TEST_P(MemoryKinds, StaleAndDoubleFreeAnswerStatus) {
  const Kind& k = GetParam();
  DWORD h1 = 0, h2 = 0;
  ASSERT_EQ(k.alloc(16, &h1), NOERROR);
  ASSERT_EQ(k.free(h1), NOERROR);
  EXPECT_EQ(k.free(h1), ERR_HANDLE) << "double free";
  // The slot is reused, but the old handle must not reach the new block.
  ASSERT_EQ(k.alloc(16, &h2), NOERROR);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(k.lock(h1), nullptr);
  EXPECT_FALSE(k.unlock(h1));
  EXPECT_EQ(k.free(h1), ERR_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(k.size(h1, &size), ERR_HANDLE);
  EXPECT_EQ(k.realloc(h1, 32), ERR_HANDLE);
  EXPECT_NE(k.lock(h2), nullptr) << "the live block is untouched";
  k.unlock(h2);
  EXPECT_EQ(k.free(h2), NOERROR);
  // Handles that were never issued.
  EXPECT_EQ(k.free(0), ERR_HANDLE);
  EXPECT_EQ(k.free(0xFFFFFFFF), ERR_HANDLE);
  EXPECT_EQ(k.lock(0x12345), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Platform, MemoryKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Memory, KindsDoNotMix) {
  DHANDLE h1 = 0;
  MEMHANDLE h2 = 0;
  ASSERT_EQ(OSMemAlloc(0, 8, &h1), NOERROR);
  ASSERT_EQ(OSMemoryAllocate(0, 8, &h2), NOERROR);
  EXPECT_EQ(OSMemoryFree(h1), ERR_HANDLE);
  EXPECT_EQ(OSMemFree(h2), ERR_HANDLE);
  EXPECT_EQ(OSMemoryLock(h1), nullptr);
  EXPECT_EQ(OSMemFree(h1), NOERROR);
  EXPECT_EQ(OSMemoryFree(h2), NOERROR);
}

TEST(Memory, InjectedFailureAnswersOutOfMemory) {
  DHANDLE h = 123;
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(OSMemAlloc(0, 8, &h), ERR_MEMORY);
  EXPECT_EQ(h, 0u);
  ASSERT_EQ(OSMemAlloc(0, 8, &h), NOERROR);
  EXPECT_EQ(OSMemFree(h), NOERROR);
}

}  // namespace
