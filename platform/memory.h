// Memory handles. Two kinds of handle (the classic OSMem* calls and the OSMemory* calls) come
// from one handle table whose entries carry a generation count, so a stale handle, a double
// free or a handle of the other kind answers ERR_HANDLE instead of touching memory. Locks
// nest; a locked block never moves. New bytes are zero-filled.
#pragma once

#include "platform/types.h"

// The flags word of the allocators is accepted and ignored (callers pass 0x8000).
constexpr WORD MEM_SHARE = 0x8000;

// Kind 1.
STATUS OSMemAlloc(WORD flags, DWORD size, DHANDLE* handle);
void* OSLockObject(DHANDLE handle);    // null for a bad handle
BOOL OSUnlockObject(DHANDLE handle);   // FALSE for a bad or unlocked handle
STATUS OSMemFree(DHANDLE handle);
STATUS OSMemGetSize(DHANDLE handle, DWORD* size);
STATUS OSMemRealloc(DHANDLE handle, DWORD newSize);  // ERR_LOCKED while locked

// Kind 2.
STATUS OSMemoryAllocate(DWORD flags, DWORD size, MEMHANDLE* handle);
void* OSMemoryLock(MEMHANDLE handle);
BOOL OSMemoryUnlock(MEMHANDLE handle);
STATUS OSMemoryFree(MEMHANDLE handle);
STATUS OSMemoryGetSize(MEMHANDLE handle, DWORD* size);
STATUS OSMemoryReallocate(MEMHANDLE handle, DWORD newSize);

namespace platform {
// Handles of either kind, for the calls that accept both: ERR_HANDLE, null or FALSE for a
// handle of neither kind.
STATUS MemGetSizeAny(DWORD handle, DWORD* size);
void* MemLockAny(DWORD handle);
BOOL MemUnlockAny(DWORD handle);
STATUS MemFreeAny(DWORD handle);
}  // namespace platform

namespace platform {
// Zero-filled storage for a large block its user may fill only in part (a work area, a state
// block). From kFreshPagesMin bytes up it is a private mapping of its own, whose pages the
// system supplies zero-filled when first written: unlike heap memory, which the allocator
// clears whole, a short run touches only the pages it uses. Smaller blocks come from calloc.
// FreeZeroed takes the size the block was made with.
constexpr size_t kFreshPagesMin = 32 * 1024;
void* AllocZeroed(size_t size);
void FreeZeroed(void* data, size_t size);
}  // namespace platform

namespace nrt_test {
// Number of live handles of both kinds (for leak checks in tests).
size_t LiveMemoryHandles();
// Makes `count` allocations fail with ERR_MEMORY once the next `after` have succeeded (count 0
// turns it off), so a test can walk a fault through every allocation of an operation.
void FailNextAllocations(int count, int after = 0);
// The injected failures that have not happened yet.
int PendingAllocationFailures();
}  // namespace nrt_test
