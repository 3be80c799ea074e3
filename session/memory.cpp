/*
 * Hands out memory blocks on behalf of a session and keeps released ones for reuse. One-byte
 * requests share a constant block; others search the session's block list, ordered largest first,
 * before new storage is made: memory handles up to one segment, zero-filled heap pages above. A
 * block with an empty tag is free, otherwise the tag names the source file of its holder.
 * Releasing only clears that tag, while TolvaFreeUpExcess and DeallocateAll give storage back. The
 * list belongs to the session's globals and is changed without a mutex, so calls for one session
 * must not overlap.
 */
#include "session/memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "session/messages.h"

namespace {

// The largest size served by a memory handle. It also divides the two searches: AllocBlock skips
// bigger blocks, and AllocLargeBlock deals only with those.
constexpr DWORD kSegmentMax = 65406;
// Rounded capacities are clamped to this value so that they fit a DWORD; AllocLargeBlock refuses
// requests above it.
constexpr DWORD kLargeMax = 4294967253u;

// Trimming thresholds: free blocks are given back once more than this many, or this many
// bytes, have accumulated.
constexpr int64_t kTrimLargeBytes = 1962180;
constexpr int64_t kTrimFreeCount = 1500;
constexpr int64_t kTrimFreeBytes = 3270300;

// The text behind the constant block: one shared, read-only empty string.
const char kSharedEmptyText[1] = {0};

bool IsFree(const memblock_info* b) { return b->tag[0] == 0; }

// The sum is formed in 64 bits, because n + unit - 1 could wrap a DWORD near the top of the range.
// For example, 300 in units of 512 gives 512.
DWORD RoundUp(DWORD n, DWORD unit) {
  uint64_t r = (uint64_t(n) + unit - 1) / unit * unit;
  return r > kLargeMax ? kLargeMax : static_cast<DWORD>(r);
}

DWORD SegmentCapacity(DWORD n) { return n > kSegmentMax ? kSegmentMax : TrackedCapacity(n); }

DWORD LargeCapacity(DWORD n) { return RoundUp(n, 16384); }

sessionglobals_info* Globals(const LSXLsiSession* s) { return s ? s->globals : nullptr; }

void ReportAllocationError(DWORD line, const char* file) {
  AddInLogMessageText("Quarn: Memory allocation error at %d in %s", ERR_MEMORY,
                      static_cast<int>(line), file);
  ShowUserMessage("Quarn: Memory allocation error");
}

// Links a new block before the first block whose size is at most `n`, which keeps the list
// ordered largest first and puts the newest block ahead of blocks of equal size.
void LinkBlock(sessionglobals_info* g, memblock_info* block, DWORD n) {
  // `link` addresses the pointer to be changed, so insertion at the head needs no case of its own.
  // With sizes 512, 256 and 128, a new 256 goes in front of the old one.
  memblock_info** link = &g->blockList;
  while (*link && (*link)->size > n) link = &(*link)->next;
  // A block already standing at this place is left alone; linking it again would make it its own
  // successor.
  if (*link == block) return;
  block->next = *link;
  *link = block;
}

// Non-null `data` on a handle block means the handle is locked, so it is unlocked before being
// freed. The constant block's text is static and falls to the default case, which frees nothing.
void FreeBlockStorage(memblock_info* b) {
  switch (b->kind) {
    case kMemKindHandle1:
      if (b->handle) {
        if (b->data) OSUnlockObject(b->handle);
        OSMemFree(b->handle);
      }
      break;
    case kMemKindHandle2:
      if (b->handle) {
        if (b->data) OSMemoryUnlock(b->handle);
        OSMemoryFree(b->handle);
      }
      break;
    case kMemKindHeap:
      platform::FreeZeroed(b->data, b->size);
      break;
    default:
      break;
  }
  b->data = nullptr;
  b->handle = 0;
}

// Does not touch the list: the caller must have unlinked the block, or the list keeps a dangling
// pointer.
void DestroyBlock(memblock_info* b) {
  FreeBlockStorage(b);
  delete b;
}

// The record starts with an empty tag, thus free, and outside the list. The storage routines link
// it and AssignBlock gives it a holder.
memblock_info* NewBlockRecord(LSXLsiSession* session, DWORD n) {
  auto* b = new (std::nothrow) memblock_info{};
  if (!b) return nullptr;
  b->useCount = 0;
  b->line = 0;
  b->kind = kMemKindHeap;
  b->tag[0] = 0;
  b->data = nullptr;
  b->session = session;
  // Kept even: an odd n is raised by one.
  b->size = n + (n & 1);
  return b;
}

// Storage for a new segment block: a memory handle of the kind the session asks for.
bool AllocBlockStorage(memblock_info* b, LSXLsiSession* session, DWORD n) {
  sessionglobals_info* g = session->globals;
  b->isSegment = 1;
  STATUS st;
  DWORD handle = 0;
  // The two handle families have their own lock, unlock and free calls. `kind` records which one
  // made the handle, so a later change of the session's setting does not affect existing blocks.
  if (g->oldMemoryModel == 1) {
    b->kind = kMemKindHandle1;
    st = OSMemAlloc(MEM_SHARE, b->size, &handle);
  } else {
    b->kind = kMemKindHandle2;
    st = OSMemoryAllocate(MEM_SHARE, b->size, &handle);
  }
  b->pristine = 1;
  // A zero handle counts as failure even with a good status and is logged as ERR_MEMORY. The
  // record stays unlinked, so the caller can simply delete it.
  if (st != NOERROR || handle == 0) {
    b->handle = 0;
    b->size = 0;
    AddInLogMessageText(b->kind == kMemKindHandle1 ? "%s: Unable to allocate %lu bytes of memory."
                                                   : "%s: Unable to allocate %lu bytes of memory",
                        st ? st : ERR_MEMORY, session->programName, static_cast<unsigned long>(n));
    ShowUserMessage("Quarn: Memory allocation error");
    return false;
  }
  b->handle = handle;
  // Linked only once storage exists. `data` stays null until AssignBlock locks the handle.
  LinkBlock(g, b, n);
  return true;
}

// Storage for a new block above one segment: fresh zero-filled pages, touched only as used.
bool AllocLargeBlockStorage(memblock_info* b, LSXLsiSession* session, DWORD n) {
  if (n <= kSegmentMax) return AllocBlockStorage(b, session, n);
  b->isSegment = 0;
  b->kind = kMemKindHeap;
  b->data = platform::AllocZeroed(b->size);
  b->pristine = 1;
  if (!b->data) {
    b->size = 0;
    AddInLogMessageText("%s: Unable to successfully allocate %lu bytes of memory", ERR_MEMORY,
                        session->programName, static_cast<unsigned long>(n));
    ShowUserMessage("Quarn: Memory allocation error");
    return false;
  }
  LinkBlock(session->globals, b, n);
  return true;
}

void* AssignBlock(memblock_info* b, LSXLsiSession* session, DWORD line, const char* file,
                  int zero) {
  b->session = session;
  b->line = static_cast<WORD>(line);
  MakeSourceTag(file, b->tag);
  if (b->tag[0] == 0) {
    // An empty tag marks a free block: a caller without a usable file name still holds it.
    std::memcpy(b->tag, "?", 2);
  }
  ++b->useCount;
  // A handle block is locked only when it has no pointer yet. One that was kept locked while free
  // is reused as it is, without a second lock.
  if (b->kind == kMemKindHandle1 || b->kind == kMemKindHandle2) {
    if (!b->handle) {
      b->data = nullptr;
    } else if (!b->data) {
      b->data = b->kind == kMemKindHandle1 ? OSLockObject(b->handle) : OSMemoryLock(b->handle);
    }
  }
  // Storage nobody has written since the allocator made it is still zero-filled (memory handles
  // and heap storage alike): clearing it again would only touch pages a short run never uses.
  if (zero && b->data && !b->pristine) std::memset(b->data, 0, b->size);
  b->pristine = 0;  // the new holder may write
  return b->data;
}

// Clearing the tag is what frees the block; it stays in the list with its storage. Heap blocks
// keep their pointer, while handle blocks are unlocked unless the session keeps them locked.
void UnassignBlock(memblock_info* b, LSXLsiSession* session) {
  b->session = session;
  b->line = 0;
  b->tag[0] = 0;
  sessionglobals_info* g = Globals(session);
  if (g && g->keepBlocksLocked == 0 && b->data &&
      (b->kind == kMemKindHandle1 || b->kind == kMemKindHandle2)) {
    if (b->kind == kMemKindHandle1)
      OSUnlockObject(b->handle);
    else
      OSMemoryUnlock(b->handle);
    // Null records the unlocked state. A stale pointer here would make AssignBlock skip the lock
    // and FreeBlockStorage unlock twice.
    b->data = nullptr;
  }
}

// Made on first use and held outside the block list, so the searches, trimming and block counts
// never meet it. Each request raises its use count, and releases do not lower it.
memblock_info* ConstantBlock(LSXLsiSession* session) {
  sessionglobals_info* g = session->globals;
  if (!g->constantBlock) {
    auto* b = new (std::nothrow) memblock_info{};
    if (!b) return nullptr;
    b->size = 1;
    b->kind = kMemKindConstant;
    std::memcpy(b->tag, "*CONSTANT", 10);
    // The cast only satisfies the field's type. The text is shared and read-only, so holders must
    // not write to it.
    b->data = const_cast<char*>(kSharedEmptyText);
    b->session = session;
    b->isSegment = 1;
    g->constantBlock = b;
  }
  ++g->constantBlock->useCount;
  return g->constantBlock;
}

// Assigns a just-made block; a block that yields no data pointer is released again so that it
// does not stay in use for nobody.
memblock_info* AssignNew(memblock_info* b, LSXLsiSession* session, DWORD line,
                         const char* file, int zero) {
  // On failure the block returns to the free state but stays in the list, where a later request
  // may try it again.
  if (!AssignBlock(b, session, line, file, zero)) {
    UnassignBlock(b, session);
    return nullptr;
  }
  return b;
}

// A new block of capacity n (a memory handle up to one segment, heap memory above) assigned
// to the caller; null, reported, when it cannot be had.
memblock_info* NewAssignedBlock(LSXLsiSession* session, DWORD n, DWORD line, const char* file,
                                int zero) {
  memblock_info* b = NewBlockRecord(session, n);
  if (!b || !AllocLargeBlockStorage(b, session, n)) {
    // Storage routines link a record only on success, so deleting it here leaves nothing in the
    // list. Deleting a null record is harmless.
    delete b;
    ReportAllocationError(line, file);
    return nullptr;
  }
  return AssignNew(b, session, line, file, zero);
}

bool Owns(const sessionglobals_info* g, const memblock_info* block) {
  for (const memblock_info* b = g->blockList; b; b = b->next)
    if (b == block) return true;
  return false;
}

}  // namespace

// Maps sizes to a few classes so that a released block matches later requests exactly: 33 gives
// 128, 300 gives 512, 5000 gives 6144, 20000 gives 32768, 50000 gives 65406 and 70000 gives 81920.
DWORD TrackedCapacity(DWORD n) {
  if (n <= 32) return 32;
  if (n <= 256) return RoundUp(n, 128);
  if (n <= 4096) return RoundUp(n, 512);
  if (n <= 16384) return RoundUp(n, 2048);
  if (n <= 49152) return RoundUp(n, 16384);
  if (n <= kSegmentMax) return kSegmentMax;
  return LargeCapacity(n);
}

// Keeps the last nine characters, which with the NUL fill the tag. For longer names a three-letter
// or one-letter extension is dropped first: "session/memory.cpp" becomes "on/memory". Names of up
// to nine characters keep their extension.
void MakeSourceTag(const char* file, char tag[10]) {
  tag[0] = 0;
  if (!file) return;
  size_t n = std::strlen(file);
  if (n > 9) {
    if (file[n - 4] == '.')
      n -= 4;
    else if (file[n - 2] == '.')
      n -= 2;
  }
  const char* start = n > 9 ? file + (n - 9) : file;
  size_t len = n > 9 ? 9 : n;
  std::memcpy(tag, start, len);
  tag[len] = 0;
}

memblock_info* AllocBlock(LSXLsiSession* session, DWORD line, const char* file, DWORD size,
                          int zero) {
  sessionglobals_info* g = Globals(session);
  if (!g || !file || size == 0) return nullptr;
  // The shared block serves any one-byte request, whatever `zero` says, since its single byte is
  // 0.
  if (size == 1) return ConstantBlock(session);
  // The segment path never hands out less than was asked: larger requests take the heap.
  if (size > kSegmentMax) return AllocLargeBlock(session, line, file, size, zero);
  DWORD n = SegmentCapacity(size);

  memblock_info* exact = nullptr;
  memblock_info* candidate = nullptr;
  int probes = 0;
  for (memblock_info* b = g->blockList; b; b = b->next) {
    if (b->next == b) b->next = nullptr;
    // Sizes fall along the list, so no later block can be large enough.
    if (b->size < n) break;
    if (!IsFree(b)) continue;
    if (b->size > kSegmentMax) continue;
    ++probes;
    if (b->size == n) {
      exact = b;
      break;
    }
    // Requests up to 512 bytes accept an exact fit only. Larger ones accept a block of about twice
    // the size, four times after 200 probes and eight times after 1000. For 4096, a free 8192
    // qualifies at once, 16384 only after 200 probes. Later candidates replace earlier ones, so
    // the smallest acceptable block wins.
    if (n > 512) {
      if (b->size / 2 <= n || (probes > 200 && b->size / 4 <= n) ||
          (probes > 1000 && b->size / 8 <= n))
        candidate = b;
    }
  }
  if (memblock_info* take = exact ? exact : candidate)
    return AssignNew(take, session, line, file, zero);

  // More than 100 free blocks were passed without a fit, so all free blocks are given back, which
  // shortens later searches. This comes before the new block is made, as a block not yet assigned
  // would count as free.
  if (probes > 100 && n >= 128) TolvaFreeUpExcess(session, 1, 0);
  return NewAssignedBlock(session, n, line, file, zero);
}

memblock_info* AllocLargeBlock(LSXLsiSession* session, DWORD line, const char* file,
                               DWORD size, int zero) {
  // AllocBlock forwards only sizes above this bound and this method only sizes up to it, so the
  // two cannot call each other endlessly.
  if (size <= kSegmentMax) return AllocBlock(session, line, file, size, zero);
  sessionglobals_info* g = Globals(session);
  if (!g || !file) return nullptr;
  if (size > kLargeMax) {
    // The capacity cannot pass the cap: such a block would be smaller than asked for.
    ReportAllocationError(line, file);
    return nullptr;
  }
  DWORD n = LargeCapacity(size);

  memblock_info* exact = nullptr;
  memblock_info* candidate = nullptr;
  for (memblock_info* b = g->blockList; b; b = b->next) {
    if (b->next == b) b->next = nullptr;
    if (b->size < n) break;
    if (!IsFree(b)) continue;
    if (b->size == n) {
      exact = b;
      break;
    }
    // Accepts up to about twice the need. No check against the segment size is needed, because n
    // is at least 65536 and smaller blocks have ended the loop.
    if (b->size / 2 <= n) candidate = b;
  }
  if (memblock_info* take = exact ? exact : candidate)
    return AssignNew(take, session, line, file, zero);
  return NewAssignedBlock(session, n, line, file, zero);
}

// The caller gets only the data pointer; DeallocPtr later finds the record by comparing that
// pointer.
void* AllocPtr(LSXLsiSession* session, DWORD line, const char* file, DWORD size, int zero) {
  memblock_info* b = AllocLargeBlock(session, line, file, size, zero);
  return b ? b->data : nullptr;
}

char* AllocStringCopy(LSXLsiSession* session, DWORD line, const char* file, const char* text,
                      DWORD length) {
  if (!text) return nullptr;
  // A length of 0 means the whole text; otherwise it is an upper bound, and the copy ends at an
  // earlier NUL. "abc" with length 10 asks for 11 bytes but copies 3.
  size_t have = length == 0 ? std::strlen(text) : strnlen(text, length);
  if (length == 0) {
    if (have >= kLargeMax) return nullptr;
    length = static_cast<DWORD>(have);
  }
  // Together with the same bound on the measured length, this keeps length + 1 from wrapping to 0.
  if (length >= kLargeMax) return nullptr;
  // A block of length + 1 bytes; the shared empty text when that is one byte.
  auto* p = static_cast<char*>(AllocPtr(session, line, file, length + 1, 0));
  // A length of 0 yields the shared read-only text, already terminated, so this must return before
  // the writes below.
  if (!p || length == 0) return p;
  std::memcpy(p, text, have);
  p[have] = 0;
  return p;
}

void DeallocPtr(LSXLsiSession* session, DWORD line, const char* file, const void* pointer) {
  sessionglobals_info* g = Globals(session);
  if (!pointer || pointer == kSharedEmptyText || !g) return;
  // Both reports below print the file with %s, so a null name is replaced first.
  if (!file) file = "";
  for (memblock_info* b = g->blockList; b; b = b->next) {
    // Only a pointer to the start of a block matches; one into its middle ends in the report
    // below.
    if (b->data != pointer) continue;
    // A second release is recognised only while the free block still has its pointer, as heap
    // blocks and kept-locked handles do. An unlocked handle block has none, so its old pointer is
    // reported as not allocated.
    if (IsFree(b)) {
      // Released twice: the block is already free and may be handed out again; releasing
      // it now could take it from its next holder.
      AddInLogMessageText(
          "At line %d in file %s, attempted to deallocate a pointer that was already "
          "deallocated (size %lu).",
          NOERROR, static_cast<int>(line), file, static_cast<unsigned long>(b->size));
      return;
    }
    UnassignBlock(b, session);
    return;
  }
  AddInLogMessageText(
      "At line %d in file %s, attempted to deallocate a pointer not allocated through system.",
      NOERROR, static_cast<int>(line), file);
  ShowUserMessage("Attempted to deallocate a pointer not allocated through system.");
  auto p = reinterpret_cast<uintptr_t>(pointer);
  int number = 0;
  for (memblock_info* b = g->blockList; b; b = b->next) {
    if (!b->data) continue;
    auto start = reinterpret_cast<uintptr_t>(b->data);
    // Looks for blocks that the pointer falls inside or overshoots by up to 100 bytes. A block of
    // 32 bytes at address 1000 is named for pointers 1001 to 1132.
    if (start < p && start + b->size + 100 >= p) {
      std::snprintf(session->messageArea, sizeof session->messageArea,
                    "%d) Might be related to item of size %ld allocated at line %d in file %s",
                    ++number, static_cast<long>(b->size), static_cast<int>(b->line), b->tag);
      AddInLogMessageText("%s", NOERROR, session->messageArea);
    }
  }
}

void ReleaseBlock(LSXLsiSession* session, memblock_info* block) {
  sessionglobals_info* g = Globals(session);
  // The constant block is shared by its holders, so releasing it does nothing.
  if (!g || !block || block->kind == kMemKindConstant) return;
  if (!Owns(g, block)) {
    AddInLogMessageText("Attempted to release a block not allocated through system.", NOERROR);
    return;
  }
  if (IsFree(block)) {
    AddInLogMessageText("Attempted to release a block of size %lu that was already released.",
                        NOERROR, static_cast<unsigned long>(block->size));
    return;
  }
  UnassignBlock(block, session);
}

// The caller vouches that it wrote nothing. The block is then marked pristine again, and the next
// zeroed request can skip the memset.
void ReleaseUnwrittenBlock(LSXLsiSession* session, memblock_info* block) {
  ReleaseBlock(session, block);
  // Only a first holder leaves the storage as the allocator made it: an earlier one may have
  // written to it.
  if (block && block->kind != kMemKindConstant && IsFree(block) && block->useCount == 1)
    block->pristine = 1;
}

// With `force`, every free block is given back and the thresholds are not consulted. Otherwise the
// free blocks are counted first and little or nothing may happen. Blocks in use are never touched.
void TolvaFreeUpExcess(LSXLsiSession* session, int force, DWORD minimumSize) {
  sessionglobals_info* g = Globals(session);
  if (!g) return;
  int64_t freeCount = 0, freeBytes = 0, largeTotal = 0;
  if (!force) {
    for (memblock_info* b = g->blockList; b; b = b->next) {
      if (!IsFree(b)) continue;
      ++freeCount;
      freeBytes += b->size;
      if (minimumSize > 0 && b->size >= minimumSize) largeTotal += b->size;
      // Counting stops once a threshold is passed, so the totals, also in the messages, may cover
      // only the front of the list.
      if (largeTotal > kTrimLargeBytes || freeCount > kTrimFreeCount ||
          freeBytes > kTrimFreeBytes)
        break;
    }
    if (minimumSize > 0 && largeTotal > kTrimLargeBytes) {
      std::snprintf(session->messageArea, sizeof session->messageArea,
                    "TolvaFreeUpExcess: Before size cutoff, Total size free=%ld and total "
                    "blocks free=%ld",
                    static_cast<long>(freeBytes), static_cast<long>(freeCount));
      // This first pass starts at the large end of the list and stops as the running totals fall
      // under the thresholds, so small free blocks can survive it.
      memblock_info** link = &g->blockList;
      while (*link) {
        memblock_info* b = *link;
        if (!IsFree(b)) {
          link = &b->next;
          continue;
        }
        if (freeCount > 0) --freeCount;
        if (freeBytes > 0) freeBytes -= b->size;
        if (b->size >= minimumSize) largeTotal -= b->size;
        if (largeTotal < kTrimLargeBytes ||
            (freeCount < kTrimFreeCount && freeBytes < kTrimFreeBytes))
          break;
        *link = b->next;
        DestroyBlock(b);
      }
      std::snprintf(session->messageArea, sizeof session->messageArea,
                    "TolvaFreeUpExcess: After size cutoff, Total size free=%ld and total "
                    "blocks free=%ld",
                    static_cast<long>(freeBytes), static_cast<long>(freeCount));
    }
    // With no size cutoff, 1000 free blocks of 1,000,000 bytes together stay as they are; 1600
    // free blocks fall through, and the sweep below then removes all free ones, not just the
    // excess.
    if (freeCount <= kTrimFreeCount && freeBytes <= kTrimLargeBytes) return;
  }
  long freedBytes = 0, freedBlocks = 0;
  memblock_info** link = &g->blockList;
  // `link` moves only past blocks that stay. After a removal it already addresses the successor,
  // which must be read before the record is deleted.
  while (*link) {
    memblock_info* b = *link;
    if (!IsFree(b)) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    freedBytes += static_cast<long>(b->size);
    ++freedBlocks;
    DestroyBlock(b);
  }
  // This summary is only left in the session's message area; it is not written to the log here.
  std::snprintf(session->messageArea, sizeof session->messageArea,
                "TolvaFreeUpExcess: Total size freed=%ld of total blocks freed=%ld", freedBytes,
                freedBlocks);
}

// Frees blocks in use as well, so every pointer handed out for the session becomes invalid. The
// globals are left with an empty list.
void DeallocateAll(LSXLsiSession* session) {
  sessionglobals_info* g = Globals(session);
  if (!g) return;
  if (g->constantBlock) {
    // Only the record is deleted; its text is static storage.
    delete g->constantBlock;
    g->constantBlock = nullptr;
  }
  long totalSize = 0, totalUsage = 0, totalBlocks = 0, maxUsage = 0, maxUsageSize = 0;
  bool haveMax = false;
  while (memblock_info* b = g->blockList) {
    g->blockList = b->next;
    if (!haveMax || static_cast<long>(b->useCount) > maxUsage) {
      haveMax = true;
      maxUsage = static_cast<long>(b->useCount);
      maxUsageSize = static_cast<long>(b->size);
    }
    // A block still tagged was never released; its last holder's file and line are logged before
    // it goes.
    if (!IsFree(b)) {
      std::snprintf(session->messageArea, sizeof session->messageArea,
                    "TolvaDeallocate all: Freeing item of size %ld allocated at line %d in file "
                    "%s",
                    static_cast<long>(b->size), static_cast<int>(b->line), b->tag);
      AddInLogMessageText("%s", NOERROR, session->messageArea);
    }
    totalSize += static_cast<long>(b->size);
    totalUsage += static_cast<long>(b->useCount);
    ++totalBlocks;
    DestroyBlock(b);
  }
  std::snprintf(session->messageArea, sizeof session->messageArea,
                "TolvaDeallocate all: Total_size=%ld Total_usage=%ld (max=%ld with %ld bytes), "
                "total_blocks=%ld, average=%4.2f",
                totalSize, totalUsage, maxUsage, maxUsageSize, totalBlocks,
                totalBlocks ? double(totalUsage) / double(totalBlocks) : 0.0);
}

// Counts free and held blocks alike, but not the constant block, which is not in the list.
DWORD TrackedBlockCount(const LSXLsiSession* session) {
  const sessionglobals_info* g = Globals(session);
  DWORD n = 0;
  if (g)
    for (const memblock_info* b = g->blockList; b; b = b->next) ++n;
  return n;
}

// A walk over the whole list at each call; holders of the constant block do not show up in the
// result.
DWORD TrackedBlocksInUse(const LSXLsiSession* session) {
  const sessionglobals_info* g = Globals(session);
  DWORD n = 0;
  if (g)
    for (const memblock_info* b = g->blockList; b; b = b->next)
      if (!IsFree(b)) ++n;
  return n;
}
