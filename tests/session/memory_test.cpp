// Tracked memory: size classes, reuse of free blocks, the constant block, handle kinds and
// locking, releases of foreign or already released pointers, trimming, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/memory.h"
#include "session/session.h"
#include "support/session_test.h"

namespace {

class TrackedMemory : public tolva_test::SessionTest {
 protected:
  memblock_info* BlockOf(const void* p) {
    for (memblock_info* b = s->globals->blockList; b; b = b->next)
      if (b->data == p) return b;
    return nullptr;
  }
  std::vector<DWORD> Sizes() {
    std::vector<DWORD> out;
    for (memblock_info* b = s->globals->blockList; b; b = b->next) out.push_back(b->size);
    return out;
  }
};

TEST_F(TrackedMemory, SizeClasses) {
  struct Case {
    DWORD request, capacity;
    WORD kind;
  } cases[] = {
      {2, 32, kMemKindHandle2},         {32, 32, kMemKindHandle2},
      {33, 128, kMemKindHandle2},       {256, 256, kMemKindHandle2},
      {257, 512, kMemKindHandle2},      {4096, 4096, kMemKindHandle2},
      {4097, 6144, kMemKindHandle2},    {16384, 16384, kMemKindHandle2},
      {16385, 32768, kMemKindHandle2},  {49152, 49152, kMemKindHandle2},
      {49153, 65406, kMemKindHandle2},  {65406, 65406, kMemKindHandle2},
      {65407, 65536, kMemKindHeap},     {100000, 114688, kMemKindHeap},
  };
  TolvaFreeUpExcess(s.get(), 1, 0);  // no free block to reuse: every request gets its class
  for (const Case& c : cases) {
    void* p = AllocPtr(s.get(), 4321, "/t/memory_test.cpp", c.request, 0);
    ASSERT_NE(p, nullptr) << c.request;
    memblock_info* b = BlockOf(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, c.capacity) << c.request;
    EXPECT_EQ(b->kind, c.kind) << c.request;
    EXPECT_EQ(b->isSegment, c.capacity <= 65406 ? 1u : 0u);
    EXPECT_EQ(b->line, 4321);
    EXPECT_STREQ(b->tag, "mory_test");  // without ".cpp", the last 9 characters
    std::memset(p, 0xAB, c.capacity);  // the whole capacity is usable
  }
  // Blocks stay ordered largest first.
  std::vector<DWORD> sizes = Sizes();
  EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
}

TEST_F(TrackedMemory, SourceTags) {
  struct Case {
    const char *file, *tag;
  } cases[] = {
      {"/src/tolva/session/caches.cpp", "on/caches"},
      {"short.c", "short.c"},
      {"widgets.h", "widgets.h"},
      {"abcdefghij.h", "bcdefghij"},
      {"abcdefghijk", "cdefghijk"},
      {"ActOnText", "ActOnText"},
      {"JSONresult", "SONresult"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char tag[10];
    MakeSourceTag(c.file, tag);
    EXPECT_STREQ(tag, c.tag) << c.file;
  }
}

TEST_F(TrackedMemory, NullAndOneByteRequests) {
  EXPECT_EQ(AllocPtr(s.get(), 1, "f", 0, 0), nullptr);
  EXPECT_EQ(AllocPtr(nullptr, 1, "f", 10, 0), nullptr);
  EXPECT_EQ(AllocPtr(s.get(), 1, nullptr, 10, 0), nullptr);
  EXPECT_TRUE(nrt_test::Messages().empty());

  auto* a = static_cast<const char*>(TOLVA_ALLOC(s.get(), 1, 1));
  auto* b = static_cast<const char*>(TOLVA_ALLOC(s.get(), 1, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "one shared empty text";
  EXPECT_STREQ(a, "");
  memblock_info* c = s->globals->constantBlock;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, kMemKindConstant);
  EXPECT_STREQ(c->tag, "*CONSTANT");
  EXPECT_EQ(c->useCount, 2u);
  EXPECT_EQ(BlockOf(a), nullptr) << "the constant block is never in the list";
  TOLVA_FREE(s.get(), a);
  EXPECT_TRUE(nrt_test::LogLines().empty());
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
  EXPECT_EQ(TOLVA_STRDUP(s.get(), "", 0), a);
}

TEST_F(TrackedMemory, StringCopies) {
  char* whole = TOLVA_STRDUP(s.get(), "hello world", 0);
  EXPECT_STREQ(whole, "hello world");
  char* part = TOLVA_STRDUP(s.get(), "hello world", 5);
  EXPECT_STREQ(part, "hello");
  char* shortText = TOLVA_STRDUP(s.get(), "ab", 50);  // never reads past the text
  EXPECT_STREQ(shortText, "ab");
  EXPECT_EQ(TOLVA_STRDUP(s.get(), nullptr, 3), nullptr);
  TOLVA_FREE(s.get(), whole);
  TOLVA_FREE(s.get(), part);
  TOLVA_FREE(s.get(), shortText);
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
}

TEST_F(TrackedMemory, ReuseBySizeClass) {
  void* big = TOLVA_ALLOC(s.get(), 1000, 0);  // capacity 1,024
  TOLVA_FREE(s.get(), big);
  // 300 bytes (capacity 512) reuses only an exact fit: a new block.
  void* p300 = TOLVA_ALLOC(s.get(), 300, 0);
  EXPECT_NE(p300, big);
  EXPECT_EQ(BlockOf(p300)->size, 512u);
  // 600 and 900 (capacity 1,024) take the free 1,024-byte block.
  void* p600 = TOLVA_ALLOC(s.get(), 600, 1);
  EXPECT_EQ(p600, big);
  EXPECT_EQ(BlockOf(p600)->useCount, 2u);
  TOLVA_FREE(s.get(), p600);
  void* p900 = TOLVA_ALLOC(s.get(), 900, 0);
  EXPECT_EQ(p900, big);
  // A free block of up to twice the capacity serves a request above 512 bytes.
  void* p20k = TOLVA_ALLOC(s.get(), 20000, 0);  // capacity 32,768: the free 65,406 block
  EXPECT_EQ(BlockOf(p20k)->size, 65406u);
  EXPECT_EQ(TrackedBlockCount(s.get()), 3u);
}

TEST_F(TrackedMemory, ZeroFlagClearsReusedBlocks) {
  auto* p = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 100, 0));
  std::memset(p, 0xFF, 128);
  TOLVA_FREE(s.get(), p);
  auto* q = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 100, 1));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(q[i], 0) << i;
}

// A block released unwritten is served zero-filled without a clear, but only to its next
// holder: once held, it may have been written, and a later zero-filled request clears it.
TEST_F(TrackedMemory, UnwrittenReleaseSparesOneClearOnly) {
  // The session's spare segment block was released unwritten at start-up.
  auto* spare = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 65406, 1));
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(BlockOf(spare)->useCount, 2u);
  EXPECT_TRUE(std::all_of(spare, spare + 65406, [](unsigned char c) { return c == 0; }));
  std::memset(spare, 0xAB, 65406);
  TOLVA_FREE(s.get(), spare);
  auto* again = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 65406, 1));
  ASSERT_EQ(again, spare);
  EXPECT_TRUE(std::all_of(again, again + 65406, [](unsigned char c) { return c == 0; }));

  memblock_info* b = TOLVA_ALLOC_BLOCK(s.get(), 5000, 0);
  ASSERT_NE(b, nullptr);
  ReleaseUnwrittenBlock(s.get(), b);
  auto* p = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 5000, 0));
  ASSERT_EQ(p, b->data);
  std::memset(p, 0xFF, b->size);
  TOLVA_FREE(s.get(), p);
  auto* q = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 5000, 1));
  ASSERT_EQ(q, p);
  for (DWORD i = 0; i < b->size; ++i) ASSERT_EQ(q[i], 0) << i;
  // A later holder that writes nothing cannot vouch for what an earlier one wrote.
  std::memset(q, 0xEE, b->size);
  TOLVA_FREE(s.get(), q);
  memblock_info* second = TOLVA_ALLOC_BLOCK(s.get(), 5000, 0);
  ASSERT_EQ(second, b);
  ReleaseUnwrittenBlock(s.get(), second);
  auto* r = static_cast<unsigned char*>(TOLVA_ALLOC(s.get(), 5000, 1));
  ASSERT_EQ(r, p);
  for (DWORD i = 0; i < b->size; ++i) ASSERT_EQ(r[i], 0) << i;
}

TEST_F(TrackedMemory, SegmentPathNeverServesLessThanAsked) {
  memblock_info* b = TOLVA_ALLOC_BLOCK(s.get(), 70000, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b->size, 70000u);
  std::memset(b->data, 1, 70000);
  ReleaseBlock(s.get(), b);
  // A later large request of the same class reuses it.
  memblock_info* again = TOLVA_ALLOC_LARGE_BLOCK(s.get(), 80000, 0);
  EXPECT_EQ(again, b);
  memblock_info* small = TOLVA_ALLOC_LARGE_BLOCK(s.get(), 100, 0);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->kind, kMemKindHandle2);
}

TEST_F(TrackedMemory, OldMemoryModelUsesFirstHandleKind) {
  folder_.SetIni("BrisalOldMemoryModel=1\n");
  s = std::make_unique<LSXLsiSession>();
  EXPECT_EQ(s->globals->blockList->kind, kMemKindHandle1);
  void* p = TOLVA_ALLOC(s.get(), 5000, 0);
  memblock_info* b = BlockOf(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, kMemKindHandle1);
  DWORD size = 0;
  EXPECT_EQ(OSMemGetSize(b->handle, &size), NOERROR);
  EXPECT_EQ(size, 6144u);
  EXPECT_NE(OSMemoryGetSize(b->handle, &size), NOERROR) << "a handle of the first kind";
}

TEST_F(TrackedMemory, ReleasedHandleBlocksStayLockedUnlessAsked) {
  void* p = TOLVA_ALLOC(s.get(), 64, 0);
  memblock_info* b = BlockOf(p);
  TOLVA_FREE(s.get(), p);
  EXPECT_EQ(b->data, p) << "kept locked for the next holder";
  EXPECT_EQ(b->tag[0], 0);
  EXPECT_EQ(b->line, 0);

  folder_.SetIni("BrisalReleaseMemory=1\n");
  s = std::make_unique<LSXLsiSession>();
  EXPECT_EQ(s->globals->keepBlocksLocked, 0u);
  p = TOLVA_ALLOC(s.get(), 64, 0);
  b = BlockOf(p);
  TOLVA_FREE(s.get(), p);
  EXPECT_EQ(b->data, nullptr);
  // Only an unlocked handle may grow.
  EXPECT_EQ(OSMemoryReallocate(b->handle, 256), NOERROR);
  void* again = TOLVA_ALLOC(s.get(), 64, 0);
  EXPECT_EQ(BlockOf(again), b);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(OSMemoryReallocate(b->handle, 512), ERR_LOCKED) << "locked again when assigned";
}

TEST_F(TrackedMemory, DoubleReleaseIsReportedAndChangesNothing) {
  void* p = TOLVA_ALLOC(s.get(), 64, 0);
  memblock_info* b = BlockOf(p);
  TOLVA_FREE(s.get(), p);
  DWORD uses = b->useCount;
  nrt_test::ClearLog();
  TOLVA_FREE(s.get(), p);
  std::vector<std::string> log = nrt_test::LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("already deallocated"), std::string::npos) << log[0];
  EXPECT_TRUE(nrt_test::Messages().empty());
  EXPECT_EQ(b->useCount, uses);
  EXPECT_EQ(b->tag[0], 0);

  memblock_info* blk = TOLVA_ALLOC_BLOCK(s.get(), 300, 0);
  ReleaseBlock(s.get(), blk);
  nrt_test::ClearLog();
  ReleaseBlock(s.get(), blk);
  EXPECT_EQ(nrt_test::LogLines().size(), 1u);
  ReleaseBlock(s.get(), nullptr);
  ReleaseBlock(nullptr, blk);
  EXPECT_EQ(nrt_test::LogLines().size(), 1u);
}

TEST_F(TrackedMemory, ForeignPointersAreReportedWithNearbyBlocks) {
  TolvaFreeUpExcess(s.get(), 1, 0);  // only the block below is left to be related
  auto* p = static_cast<char*>(AllocPtr(s.get(), 77, "/x/near.cpp", 500, 0));  // 512 bytes
  nrt_test::ClearLog();
  DeallocPtr(s.get(), 12, "/y/caller.cpp", p + 10);
  std::vector<std::string> log = nrt_test::LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "At line 12 in file /y/caller.cpp, attempted to deallocate a pointer not allocated "
            "through system.");
  EXPECT_EQ(log[1], "1) Might be related to item of size 512 allocated at line 77 in file /x/near");
  EXPECT_EQ(nrt_test::Messages(),
            std::vector<std::string>{
                "Attempted to deallocate a pointer not allocated through system."});
  EXPECT_EQ(BlockOf(p)->line, 77) << "nothing is freed";

  // Up to 100 bytes beyond the end still counts as related; 101 does not.
  nrt_test::ClearLog();
  DeallocPtr(s.get(), 1, "f", p + 512 + 100);
  EXPECT_EQ(nrt_test::LogLines().size(), 2u);
  nrt_test::ClearLog();
  DeallocPtr(s.get(), 1, "f", p + 512 + 101);
  EXPECT_EQ(nrt_test::LogLines().size(), 1u);

  int local = 0;
  nrt_test::ClearLog();
  DeallocPtr(s.get(), 1, "f", &local);
  EXPECT_GE(nrt_test::LogLines().size(), 1u);
}

// Makes `count` free blocks of `size` bytes each.
void MakeFreeBlocks(LSXLsiSession* s, int count, DWORD size) {
  std::vector<void*> held;
  for (int i = 0; i < count; ++i) held.push_back(TOLVA_ALLOC(s, size, 0));
  for (void* p : held) TOLVA_FREE(s, p);
}

TEST_F(TrackedMemory, TrimmingThresholds) {
  // 1,200 free blocks of 2,048 bytes (about 2.4 MB) are all freed.
  MakeFreeBlocks(s.get(), 1200, 1700);
  EXPECT_EQ(TrackedBlockCount(s.get()), 1201u);
  TolvaFreeUpExcess(s.get(), 0, 0);
  EXPECT_EQ(TrackedBlockCount(s.get()), 0u);
  EXPECT_STREQ(s->messageArea,
               "TolvaFreeUpExcess: Total size freed=2523006 of total blocks freed=1201");

  // 1,200 free blocks of 512 bytes (about 0.7 MB with the start-up block) stay.
  s = std::make_unique<LSXLsiSession>();
  MakeFreeBlocks(s.get(), 1200, 400);
  TolvaFreeUpExcess(s.get(), 0, 0);
  EXPECT_EQ(TrackedBlockCount(s.get()), 1201u);
}

TEST_F(TrackedMemory, TrimmingKeepsBlocksInUse) {
  void* held = TOLVA_ALLOC(s.get(), 5000, 0);
  MakeFreeBlocks(s.get(), 10, 100);
  TolvaFreeUpExcess(s.get(), 1, 0);
  EXPECT_EQ(TrackedBlockCount(s.get()), 1u);
  EXPECT_NE(BlockOf(held), nullptr);
  TOLVA_FREE(s.get(), held);
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
}

TEST_F(TrackedMemory, LongFruitlessScanTrimsFirst) {
  // 120 free one-segment blocks, none of which may serve a 1,000-byte request.
  MakeFreeBlocks(s.get(), 119, 65000);  // the first reuses the start-up block
  EXPECT_EQ(TrackedBlockCount(s.get()), 119u);
  void* p = TOLVA_ALLOC(s.get(), 1000, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TrackedBlockCount(s.get()), 1u);
  EXPECT_EQ(BlockOf(p)->size, 1024u);
}

// The large path rounds up to 16,384 bytes but never past its cap: a request above the cap
// would get less than it asked for, so it is refused and reported.
TEST_F(TrackedMemory, RequestsAboveTheCapAreRefused) {
  DWORD blocks = TrackedBlockCount(s.get());
  for (DWORD size : {0xFFFFFFFFu, 4294967254u}) {
    SCOPED_TRACE(size);
    nrt_test::ClearLog();
    EXPECT_EQ(TOLVA_ALLOC(s.get(), size, 0), nullptr);
    EXPECT_EQ(TOLVA_ALLOC_LARGE_BLOCK(s.get(), size, 0), nullptr);
    EXPECT_EQ(TrackedBlockCount(s.get()), blocks);
    std::vector<std::string> log = nrt_test::LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("Memory allocation error"), std::string::npos) << log.back();
  }
  EXPECT_EQ(TrackedCapacity(4294967253u), 4294967253u) << "the cap itself is served whole";
}

TEST_F(TrackedMemory, StorageFailureIsReported) {
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(AllocPtr(s.get(), 55, "/a/b/fail.cpp", 100, 0), nullptr);
  std::vector<std::string> log = nrt_test::LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("Quarn: Unable to allocate 128 bytes of memory: ", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("Quarn: Memory allocation error at 55 in /a/b/fail.cpp: ", 0), 0u)
      << log[1];
  std::vector<std::string> shown = nrt_test::Messages();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Quarn: Memory allocation error");
  EXPECT_EQ(TrackedBlockCount(s.get()), 1u) << "no record is left behind";
  EXPECT_NE(AllocPtr(s.get(), 55, "f", 100, 0), nullptr);
}

}  // namespace
