// Tracked memory: every buffer of the library comes from its session's manager and goes back
// to it, tagged with the caller's source file and line so that leaks, double releases and
// foreign pointers can be reported by place.
//
// Released blocks stay in the session's block list as free blocks and are handed out again to
// later requests of a fitting size. Requests are rounded to size classes:
//   1 byte             the shared constant block (a read-only empty text)
//   2 .. 32            32
//   33 .. 256          multiple of 128
//   257 .. 4,096       multiple of 512
//   4,097 .. 16,384    multiple of 2,048
//   16,385 .. 49,152   multiple of 16,384
//   49,153 .. 65,406   65,406
//   above 65,406       multiple of 16,384 (large path only), from the heap, capped at
//                      4,294,967,253; a larger request is refused (null, reported)
// Blocks of up to one segment (65,406 bytes) are platform memory handles: of the first kind
// when notes.ini BrisalOldMemoryModel > 0, else of the second kind. With BrisalReleaseMemory
// > 0 a released handle block is unlocked (else it stays locked for cheap reuse).
//
// Callers normally use the macros, which pass __LINE__ and __FILE__:
//   char* p = static_cast<char*>(TOLVA_ALLOC(session, n, 1));
//   TOLVA_FREE(session, p);
#pragma once

#include "tolva/session.h"
#include "platform/types.h"

// Kinds of memblock_info::kind.
constexpr WORD kMemKindHandle1 = 1;
constexpr WORD kMemKindHandle2 = 2;
constexpr WORD kMemKindHeap = 3;
constexpr WORD kMemKindConstant = 4;

// The size class (capacity) of a request of n bytes on the large path (n >= 2).
DWORD TrackedCapacity(DWORD n);

// The source tag kept for a caller's file name (at most 9 characters), into tag[10].
void MakeSourceTag(const char* file, char tag[10]);

// A block through the large path; its data pointer, or null. `zero` fills the capacity.
void* AllocPtr(LSXLsiSession* session, DWORD line, const char* file, DWORD size, int zero);
// Releases the block whose data pointer is `pointer`. A null pointer or the constant block's
// text does nothing; a pointer the manager does not own is reported in the log and left alone.
void DeallocPtr(LSXLsiSession* session, DWORD line, const char* file, const void* pointer);
// A tracked copy of the first `length` characters of `text` (0: the whole text) and a NUL.
char* AllocStringCopy(LSXLsiSession* session, DWORD line, const char* file, const char* text,
                      DWORD length);

// The block records themselves: the segment path (never more than 65,406 bytes) and the large
// path (sizes of at most 65,406 go to the segment path).
memblock_info* AllocBlock(LSXLsiSession* session, DWORD line, const char* file, DWORD size,
                          int zero);
memblock_info* AllocLargeBlock(LSXLsiSession* session, DWORD line, const char* file,
                               DWORD size, int zero);
void ReleaseBlock(LSXLsiSession* session, memblock_info* block);
// Releases a block its holder never wrote to: when that holder was its first, a later
// zero-filled request served by it needs no clearing (the storage is as the allocator made it).
void ReleaseUnwrittenBlock(LSXLsiSession* session, memblock_info* block);

// Frees free blocks when too many have accumulated (all of them with `force`).
void TolvaFreeUpExcess(LSXLsiSession* session, int force, DWORD minimumSize);
// Frees every block, logging those still in use; the session's teardown calls it.
void DeallocateAll(LSXLsiSession* session);

// Counts for tests and diagnostics: blocks in the list, and of those the ones in use.
DWORD TrackedBlockCount(const LSXLsiSession* session);
DWORD TrackedBlocksInUse(const LSXLsiSession* session);

#define TOLVA_ALLOC(session, size, zero) \
  AllocPtr((session), static_cast<DWORD>(__LINE__), __FILE__, (size), (zero))
#define TOLVA_FREE(session, pointer) \
  DeallocPtr((session), static_cast<DWORD>(__LINE__), __FILE__, (pointer))
#define TOLVA_STRDUP(session, text, length) \
  AllocStringCopy((session), static_cast<DWORD>(__LINE__), __FILE__, (text), (length))
#define TOLVA_ALLOC_BLOCK(session, size, zero) \
  AllocBlock((session), static_cast<DWORD>(__LINE__), __FILE__, (size), (zero))
#define TOLVA_ALLOC_LARGE_BLOCK(session, size, zero) \
  AllocLargeBlock((session), static_cast<DWORD>(__LINE__), __FILE__, (size), (zero))
