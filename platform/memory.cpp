#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/status.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// ---- Blocks of fresh pages ----

size_t PageRound(size_t n) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// Under the address sanitizer a mapping is described to it: the slack past the block's end is
// poisoned (an overrun is reported as on the heap) and the mapping is a root the leak checker
// scans for pointers to heap blocks.
void DescribeMapping(void* data, size_t size, size_t mapped) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(static_cast<char*>(data) + size, mapped - size);
  __lsan_register_root_region(data, mapped);
#else
  (void)data, (void)size, (void)mapped;
#endif
}

void ForgetMapping(void* data, size_t mapped) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(data, mapped);
  __asan_unpoison_memory_region(data, mapped);
#else
  (void)data, (void)mapped;
#endif
}

void* MapZeroed(size_t size) {
  const size_t mapped = PageRound(size);
  void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  DescribeMapping(data, size, mapped);
  return data;
}

// Block `data`, made with `made` bytes, resized to `want` (both at least kFreshPagesMin); the
// bytes from `used` (at most `made`) up are zero-filled. Null when it cannot be had (the block
// stays as it was).
void* RemapZeroed(void* data, size_t made, size_t used, size_t want) {
  const size_t oldMapped = PageRound(made), newMapped = PageRound(want);
  ForgetMapping(data, oldMapped);
  // Bytes past the used size the mapping already has may hold old data (a block shrunk in
  // place); pages the mapping gains come zero-filled.
  if (want > used) std::memset(static_cast<char*>(data) + used, 0, std::min(want, oldMapped) - used);
  void* moved = newMapped == oldMapped ? data : ::mremap(data, oldMapped, newMapped, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) {
    DescribeMapping(data, made, oldMapped);
    return nullptr;
  }
  DescribeMapping(moved, want, newMapped);
  return moved;
}

// Handle = generation << kIndexBits | (slot index + 1). Generation 0 is never issued, so a
// zero handle is always invalid and a recycled slot gives a different handle.
constexpr unsigned kIndexBits = 20;
constexpr DWORD kIndexMask = (1u << kIndexBits) - 1;
constexpr DWORD kMaxGeneration = (1u << (32 - kIndexBits)) - 1;

struct Slot {
  void* data = nullptr;
  DWORD size = 0;
  DWORD made = 0;  // the size its storage was made with (AllocZeroed's)
  DWORD generation = 0;
  DWORD locks = 0;
  BYTE kind = 0;  // 0 free, 1 or 2 in use
};

struct HandleTable {
  std::mutex mu;
  std::vector<Slot> slots;
  std::vector<DWORD> free;
  size_t live = 0;
  int failNext = 0;
  int failAfter = 0;  // allocations that still succeed before failNext applies

  // True when this allocation is one a test asked to fail.
  bool InjectedFailure() {
    if (failNext <= 0) return false;
    if (failAfter > 0) {
      --failAfter;
      return false;
    }
    --failNext;
    return true;
  }
};

HandleTable& Table() {
  static HandleTable* t = new HandleTable;  // never destroyed: handles may outlive statics
  return *t;
}

constexpr BYTE kAnyKind = 0;  // either kind of handle in use

Slot* Resolve(HandleTable& t, DWORD handle, BYTE kind) {
  DWORD index = handle & kIndexMask;
  DWORD generation = handle >> kIndexBits;
  if (index == 0 || index > t.slots.size()) return nullptr;
  Slot& s = t.slots[index - 1];
  if (s.kind == 0 || (kind != kAnyKind && s.kind != kind) || s.generation != generation)
    return nullptr;
  return &s;
}

STATUS Allocate(BYTE kind, DWORD size, DWORD* handle) {
  if (!handle) return ERR_BAD_ARG;
  *handle = 0;
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  if (t.InjectedFailure()) return ERR_MEMORY;
  const DWORD made = size ? size : 1;
  void* data = platform::AllocZeroed(made);
  if (!data) return ERR_MEMORY;
  DWORD index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    if (t.slots.size() >= kIndexMask) {
      platform::FreeZeroed(data, made);
      return ERR_MEMORY;
    }
    t.slots.emplace_back();
    index = static_cast<DWORD>(t.slots.size());
  }
  Slot& s = t.slots[index - 1];
  s.generation = s.generation >= kMaxGeneration ? 1 : s.generation + 1;
  s.data = data;
  s.size = size;
  s.made = made;
  s.locks = 0;
  s.kind = kind;
  ++t.live;
  *handle = (s.generation << kIndexBits) | index;
  return NOERROR;
}

void* Lock(BYTE kind, DWORD handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  Slot* s = Resolve(t, handle, kind);
  if (!s) return nullptr;
  ++s->locks;
  return s->data;
}

BOOL Unlock(BYTE kind, DWORD handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  Slot* s = Resolve(t, handle, kind);
  if (!s || s->locks == 0) return FALSE;
  --s->locks;
  return TRUE;
}

STATUS Free(BYTE kind, DWORD handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  Slot* s = Resolve(t, handle, kind);
  if (!s) return ERR_HANDLE;
  platform::FreeZeroed(s->data, s->made);
  s->data = nullptr;
  s->size = 0;
  s->made = 0;
  s->locks = 0;
  s->kind = 0;
  t.free.push_back(handle & kIndexMask);
  --t.live;
  return NOERROR;
}

STATUS GetSize(BYTE kind, DWORD handle, DWORD* size) {
  if (!size) return ERR_BAD_ARG;
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  Slot* s = Resolve(t, handle, kind);
  if (!s) return ERR_HANDLE;
  *size = s->size;
  return NOERROR;
}

STATUS Realloc(BYTE kind, DWORD handle, DWORD newSize) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  Slot* s = Resolve(t, handle, kind);
  if (!s) return ERR_HANDLE;
  if (newSize == s->size) return NOERROR;
  if (s->locks > 0) {
    // A locked block keeps its address; shrinking in place is still possible.
    if (newSize < s->size) {
      s->size = newSize;
      return NOERROR;
    }
    return ERR_LOCKED;
  }
  if (t.InjectedFailure()) return ERR_MEMORY;
  const DWORD want = newSize ? newSize : 1;
  const bool mappedNow = s->made >= platform::kFreshPagesMin;
  const bool mappedNext = want >= platform::kFreshPagesMin;
  void* data;
  if (!mappedNow && !mappedNext) {
    data = std::realloc(s->data, want);
    if (!data) return ERR_MEMORY;
    if (newSize > s->size) std::memset(static_cast<char*>(data) + s->size, 0, newSize - s->size);
  } else if (mappedNow && mappedNext) {
    data = RemapZeroed(s->data, s->made, s->size, want);
    if (!data) return ERR_MEMORY;
  } else {
    data = platform::AllocZeroed(want);
    if (!data) return ERR_MEMORY;
    std::memcpy(data, s->data, std::min(s->size, newSize));
    platform::FreeZeroed(s->data, s->made);
  }
  s->data = data;
  s->size = newSize;
  s->made = want;
  return NOERROR;
}

}  // namespace

STATUS OSMemAlloc(WORD, DWORD size, DHANDLE* handle) { return Allocate(1, size, handle); }
void* OSLockObject(DHANDLE handle) { return Lock(1, handle); }
BOOL OSUnlockObject(DHANDLE handle) { return Unlock(1, handle); }
STATUS OSMemFree(DHANDLE handle) { return Free(1, handle); }
STATUS OSMemGetSize(DHANDLE handle, DWORD* size) { return GetSize(1, handle, size); }
STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) { return Realloc(1, handle, newSize); }

STATUS OSMemoryAllocate(DWORD, DWORD size, MEMHANDLE* handle) { return Allocate(2, size, handle); }
void* OSMemoryLock(MEMHANDLE handle) { return Lock(2, handle); }
BOOL OSMemoryUnlock(MEMHANDLE handle) { return Unlock(2, handle); }
STATUS OSMemoryFree(MEMHANDLE handle) { return Free(2, handle); }
STATUS OSMemoryGetSize(MEMHANDLE handle, DWORD* size) { return GetSize(2, handle, size); }
STATUS OSMemoryReallocate(MEMHANDLE handle, DWORD newSize) { return Realloc(2, handle, newSize); }

namespace platform {

void* AllocZeroed(size_t size) {
  return size >= kFreshPagesMin ? MapZeroed(size) : std::calloc(size ? size : 1, 1);
}

void FreeZeroed(void* data, size_t size) {
  if (!data) return;
  if (size < kFreshPagesMin) {
    std::free(data);
    return;
  }
  const size_t mapped = PageRound(size);
  ForgetMapping(data, mapped);
  ::munmap(data, mapped);
}

STATUS MemGetSizeAny(DWORD handle, DWORD* size) { return GetSize(kAnyKind, handle, size); }
void* MemLockAny(DWORD handle) { return Lock(kAnyKind, handle); }
BOOL MemUnlockAny(DWORD handle) { return Unlock(kAnyKind, handle); }
STATUS MemFreeAny(DWORD handle) { return Free(kAnyKind, handle); }
}  // namespace platform

namespace nrt_test {
size_t LiveMemoryHandles() {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  return t.live;
}
void FailNextAllocations(int count, int after) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  t.failNext = count;
  t.failAfter = count > 0 ? after : 0;
}
int PendingAllocationFailures() {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  return t.failNext;
}
}  // namespace nrt_test
