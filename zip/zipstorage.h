// Zip archive objects: one `zipstorage` per archive the library builds or reads, holding the
// archive's bytes (a growable memory image, or a disk file while the zip library works on a
// path), the zip library's writer and reader on them, and a list of `zipentry` records, one per
// member the writer recorded or the reader listed.
//
// Memory: the image, the package path, every entry record, entry name and entry data are
// tracked blocks of the archive's session (session/memory.h). The entries of one listing share
// one block with their names (`zipentry::pool`), which goes when the last of them is destroyed;
// the writer's entries share blocks alike (CreateZipEntry): thousands of members cost a few
// blocks, not thousands. The archive object itself
// is made with `new` by whoever needs it and deleted by that owner; the session's loaded
// package is deleted by the package rule (zip/package.h) or by the session's teardown. The
// reader's directory index (zip/directory.h) is a plain heap object the archive owns.
//
// Entry flags: kZipEntryListed (made by ListZipEntries), kZipEntryHasData (data holds the
// member's bytes; a zero-length member has the flag and no buffer), kZipEntryWritten (the
// writer wrote the member without keeping its bytes). "Holds data" always means the flag:
// ReleaseData clears it, so a released entry can be extracted again.
//
// Data set by SetData is followed by one NUL that size does not count; data filled by an
// extraction is exactly size bytes. Readers use size, never a terminator.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_set>

#include "tolva/session.h"
#include "platform/types.h"

constexpr WORD kZipEntryListed = 1;
constexpr WORD kZipEntryHasData = 2;
constexpr WORD kZipEntryWritten = 8;

// Codes of the zip library that the program's own zip calls also answer.
constexpr int kZipInternalError = -104;  // internal error, or a missing argument
constexpr int kZipNoMemory = -4;         // a buffer could not be had (the compressor's own code)

struct ZipDirectory;

// Installs the session's hooks for its loaded package (closing the reader, destroying the
// object at the session's teardown). Called once by the library's start-up.
void InstallZipHooks();

struct zipentry {
  LSXLsiSession* session;
  char* name;         // member name inside the archive; never changed
  DWORD size;         // data bytes that belong to the member
  DWORD capacity;     // allocated length of data when GrowBuffer made it
  WORD sequence;      // 1, 2, ... in the order the writer first recorded members; 0 when listed
  WORD flags;         // kZipEntry* bits
  BYTE* data;
  zipentry* next;
  zipentry* previous;
  void* pool;         // the block shared by the entries of one listing (name included), or null

  zipentry(LSXLsiSession* owner, const char* memberName);
  ~zipentry();
  zipentry(const zipentry&) = delete;
  zipentry& operator=(const zipentry&) = delete;

  // An unlinked entry in a tracked block of the session (null when memory runs out or the name
  // cannot be copied), and its destruction.
  static zipentry* Create(LSXLsiSession* owner, const char* memberName);
  // `count` linked entries (next and previous set, flags and sequence 0) for the names, all in
  // one tracked block: the head, or null when memory runs out.
  static zipentry* CreateList(LSXLsiSession* owner, const char* const* names, size_t count);
  static void Destroy(zipentry* entry);

  // Copies `length` bytes and a NUL when the entry holds no data yet; otherwise changes
  // nothing. 1 when the bytes were taken, 0 otherwise (no data yet, or no memory).
  int SetData(const void* bytes, DWORD length, DWORD line, const char* file);
  // A zero-filled buffer of capacity + extra bytes replacing data (the old bytes copied into
  // it). Answers the new capacity, or 0 when nothing changed (no memory, or the sum overflows).
  DWORD GrowBuffer(DWORD extra, DWORD line, const char* file);
  // Reads up to size bytes of the reader's current member into data: the bytes read, or the
  // zip library's negative code.
  int ReadCurrentFile(void* reader);
  BYTE* GetData() const { return data; }
  // The data of an entry that may be null (the result of a failed search).
  static BYTE* GetData(const zipentry* entry) { return entry ? entry->data : nullptr; }
  // Frees the data; data, size and capacity become 0 and the data flag is cleared. The name,
  // the other flags and the links stay.
  void ReleaseData();
};

// The writer's view of the archive's entry list, so that recording a member needs no walk: the
// head and tail as last seen and every name folded (A-Z to a-z, as the comparison without
// regard to case folds). The writer rebuilds it from the list when the head or the tail no
// longer match it (entries leave the list only with the archive).
struct ZipEntryIndex {
  zipentry* head = nullptr;
  zipentry* tail = nullptr;
  std::unordered_set<std::string> folded;
};

struct ZipReadWindows;  // zip/streams.cpp

struct zipstorage {
  LSXLsiSession* session;
  BYTE* buffer;        // memory image; null when there is none
  BYTE* cursor;        // memory stream position inside buffer
  void* writer;        // the zip library's writer, or null
  void* reader;        // the zip library's reader, or null
  DWORD size;          // logical length of the memory image
  DWORD capacity;      // allocated length of buffer
  DWORD streamError;   // memory stream error indicator (the memory stream reports none)
  FILE* file;          // disk file the library works on by path, or null
  DWORD onDisk;        // 1 while the library's last open named a path
  TIMEDATE created;    // construction time, or the loaded file's creation time
  TIMEDATE modified;   // construction time, or the loaded file's modification time
  char* packagePath;   // path the archive was loaded from, or null
  zipentry* firstEntry;
  DWORD memoryMode;    // mode bits of the last memory-stream open; without the write bit the
                       // image never grows (a reader cannot be made to allocate by the archive)
  ZipDirectory* directory;  // the reader's directory index (zip/directory.h), or null
  void* entryBlock;    // the shared block the writer's entries are carved from, or null
  DWORD entryBlockUsed;  // bytes of entryBlock handed out
  ZipEntryIndex* entryIndex;  // the writer's index of the entry list, or null
  long long fileEnd;   // length of the disk file while it is open for reading only, else -1
  char* writerPath;    // the disk file the writer last opened by path, or null
  ZipReadWindows* windows;  // how a disk file open for reading only is read, or null
  // 1 when the writer is given member names as this system's file names (bytes of any kind,
  // "/" separating folders) rather than as the library's text: zip/writer.h.
  DWORD fileSystemNames;

  explicit zipstorage(LSXLsiSession* owner);
  // Frees the image, the package path and every entry. A writer, reader or disk file still
  // open is closed first so that nothing of the zip library outlives the object.
  ~zipstorage();
  zipstorage(const zipstorage&) = delete;
  zipstorage& operator=(const zipstorage&) = delete;

  char* GetPackagePath() const { return packagePath; }
  // Null or empty text: nothing changes, answers null. Else replaces the path by a tracked
  // copy and answers it (null when the copy cannot be had; the old path then stays).
  char* SetPackagePath(const char* path);

  // Frees the memory image; buffer, cursor, size and capacity become null and 0.
  void FreeImage();
  // Replaces the memory image by an uninitialised tracked block of `length` bytes (size and
  // capacity = length, cursor at the start). Answers false (image unchanged) when memory runs
  // out. A length of 0 leaves no image.
  bool NewImage(DWORD length, bool zero);
};

// An unlinked entry for the writer (flags and sequence 0), carved with its name from the
// archive's current shared block, a new one when it is full: an archive of thousands of
// members costs a few blocks, not thousands. Null when memory runs out.
zipentry* CreateZipEntry(zipstorage* archive, const char* name);

// Deletes every entry of a list from `head` along next.
void DeleteZipEntries(zipentry* head);

// Releases a buffer that was replaced by a larger one (`size`: its length). From
// kZipTrimAfter bytes on, the session's free blocks are given back too (TolvaFreeUpExcess with
// force): the session keeps released blocks for reuse, and a growing buffer never fits the
// smaller ones it leaves behind.
constexpr DWORD kZipTrimAfter = 65536;
void ReleaseGrownBlock(LSXLsiSession* session, void* block, DWORD size);

// Tracked bytes for zip buffers: never the shared one-byte constant block, so a one-byte
// request gets a writable block too.
void* AllocZipBytes(LSXLsiSession* session, DWORD size, int zero, DWORD line, const char* file);
