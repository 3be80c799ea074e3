/*
 * Manages the memory of an archive object and its entries: the archive's image, its paths, the
 * entry records with their names and data, and the final teardown. An entry comes from one of
 * three places: an allocation of its own, one block shared by a whole listing, or a slice of the
 * archive's current entry block. Its pool pointer records which, and destruction uses that to free
 * either the entry alone or the shared block once its count reaches zero. Entries therefore have
 * to go through Destroy or DeleteZipEntries, not a plain delete. Replacement buffers are allocated
 * before the old ones are given up, so a failed allocation leaves the previous state intact.
 */
#include "zip/zipstorage.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstring>
#include <new>

#include "platform/timedate.h"
#include "session/memory.h"
#include "session/session.h"
#include "zip/directory.h"
#include "zip/reader.h"
#include "zip/streams.h"

namespace {

// The session reaches its package through these when it is torn down.
STATUS CloseZipPackageReader(zipstorage* package) {
  return static_cast<STATUS>(CloseZipReader(package));
}

void DestroyZipPackage(zipstorage* package) { delete package; }

}  // namespace

void InstallZipHooks() {
  gSessionHooks.closeZipReader = CloseZipPackageReader;
  gSessionHooks.destroyZipPackage = DestroyZipPackage;
}

namespace {

// The head of a block shared by the entries of one listing: the entries follow it, then their
// names.
struct EntryPool {
  // In a block used by CreateZipEntry the count also includes one hold for the archive itself, so
  // it is one above the number of living entries while the archive still carves from the block.
  size_t live;  // entries not yet destroyed
};
// Rounds up to the next multiple of the entry alignment: with an alignment of 8, 13 becomes 20 / 8
// * 8 = 16, and 16 stays 16.
constexpr size_t AlignedToEntry(size_t n) {
  return (n + alignof(zipentry) - 1) / alignof(zipentry) * alignof(zipentry);
}
constexpr size_t kPoolHead = AlignedToEntry(sizeof(EntryPool));
// The writer's shared blocks: one segment's worth.
constexpr DWORD kEntryBlock = 65024;

// Gives up the archive's hold on its current entry block (freed when no entry lives in it).
void ReleaseEntryBlock(zipstorage* archive) {
  auto* pool = static_cast<EntryPool*>(archive->entryBlock);
  // Entries still living in the block keep it allocated; the last Destroy frees it then.
  if (pool && --pool->live == 0) TOLVA_FREE(archive->session, pool);
  archive->entryBlock = nullptr;
  archive->entryBlockUsed = 0;
}

}  // namespace

void ReleaseGrownBlock(LSXLsiSession* session, void* block, DWORD size) {
  TOLVA_FREE(session, block);
  // Without the trim, growing an image to n bytes holds about 3n. The session's own measure
  // (without force) keeps a lone large free block whatever its size, so every free block goes.
  if (block && size >= kZipTrimAfter) TolvaFreeUpExcess(session, 1, 0);
}

// Null also answers a zero size, so a caller for whom empty is valid must test for that first, as
// NewImage does.
void* AllocZipBytes(LSXLsiSession* session, DWORD size, int zero, DWORD line, const char* file) {
  if (!session || size == 0) return nullptr;
  // A one-byte request would be answered with the read-only constant block.
  return AllocPtr(session, line, file, size < 2 ? 2 : size, zero);
}

// ---- zipentry ----------------------------------------------------------------------------

zipentry::zipentry(LSXLsiSession* owner, const char* memberName)
    : session(owner),
      name(memberName ? TOLVA_STRDUP(owner, memberName, 0) : nullptr),
      size(0),
      capacity(0),
      sequence(0),
      flags(0),
      data(nullptr),
      next(nullptr),
      previous(nullptr),
      pool(nullptr) {}

zipentry::~zipentry() {
  // A pooled name lies inside the shared block and goes with it; only a separately duplicated name
  // is freed here.
  if (!pool) TOLVA_FREE(session, name);
  name = nullptr;
  if (data) ReleaseData();
}

zipentry* zipentry::Create(LSXLsiSession* owner, const char* memberName) {
  if (!owner || !memberName) return nullptr;
  void* block = AllocZipBytes(owner, sizeof(zipentry), 1, __LINE__, __FILE__);
  if (!block) return nullptr;
  auto* entry = new (block) zipentry(owner, memberName);
  if (!entry->name) {
    Destroy(entry);
    return nullptr;
  }
  return entry;
}

// Builds a linked list in a single allocation: head, entry array, then the names packed end to
// end. No name may be null. The sum is kept in 64 bits so that an oversized listing is refused
// instead of wrapping to a small block.
zipentry* zipentry::CreateList(LSXLsiSession* owner, const char* const* names, size_t count) {
  if (!owner || !names || count == 0) return nullptr;
  uint64_t bytes = kPoolHead + uint64_t(count) * sizeof(zipentry);
  for (size_t i = 0; i < count; ++i) bytes += std::strlen(names[i]) + 1;
  if (bytes > 0xFFFF0000u) return nullptr;
  auto* block = static_cast<BYTE*>(AllocZipBytes(owner, DWORD(bytes), 0, __LINE__, __FILE__));
  if (!block) return nullptr;
  auto* pool = new (block) EntryPool{count};
  auto* entries = reinterpret_cast<zipentry*>(block + kPoolHead);
  char* text = reinterpret_cast<char*>(entries + count);
  for (size_t i = 0; i < count; ++i) {
    zipentry* e = new (entries + i) zipentry(owner, nullptr);
    const size_t length = std::strlen(names[i]) + 1;
    std::memcpy(text, names[i], length);
    e->name = text;
    text += length;
    e->pool = pool;
    if (i > 0) {
      e->previous = entries + i - 1;
      entries[i - 1].next = e;
    }
  }
  return entries;
}

zipentry* CreateZipEntry(zipstorage* archive, const char* name) {
  if (!archive || !name) return nullptr;
  const size_t length = std::strlen(name) + 1;
  // Entry and name share one slice, padded so the next entry is aligned. If an entry took 80 bytes
  // with alignment 8, "a.txt" would need 80 + 6 = 86, rounded to 88.
  const size_t need = AlignedToEntry(sizeof(zipentry) + length);
  // A name too long even for an empty block gets its own allocation.
  if (kPoolHead + need > kEntryBlock) return zipentry::Create(archive->session, name);
  if (!archive->entryBlock || archive->entryBlockUsed + need > kEntryBlock) {
    void* block = AllocZipBytes(archive->session, kEntryBlock, 0, __LINE__, __FILE__);
    if (!block) return nullptr;
    ReleaseEntryBlock(archive);
    // Without this hold, destroying every entry in the block would free it while the archive still
    // points at it.
    archive->entryBlock = new (block) EntryPool{1};  // the archive's own hold
    archive->entryBlockUsed = kPoolHead;
  }
  auto* pool = static_cast<EntryPool*>(archive->entryBlock);
  BYTE* at = static_cast<BYTE*>(archive->entryBlock) + archive->entryBlockUsed;
  archive->entryBlockUsed += DWORD(need);
  ++pool->live;
  auto* entry = new (at) zipentry(archive->session, nullptr);
  char* text = reinterpret_cast<char*>(entry + 1);
  std::memcpy(text, name, length);
  entry->name = text;
  entry->pool = pool;
  return entry;
}

void zipentry::Destroy(zipentry* entry) {
  if (!entry) return;
  // Owner and pool are read before the destructor runs, because the entry's fields can't be used
  // afterwards.
  LSXLsiSession* owner = entry->session;
  auto* pool = static_cast<EntryPool*>(entry->pool);
  entry->~zipentry();
  if (!pool) {
    TOLVA_FREE(owner, entry);
  } else if (--pool->live == 0) {
    TOLVA_FREE(owner, pool);
  }
}

// Answers 1 when the bytes were copied, 0 when refused or out of memory; existing data is not
// replaced. The length 0xFFFFFFFF is refused because adding the NUL would wrap the size to 0.
// Capacity and flags are left to the caller.
int zipentry::SetData(const void* bytes, DWORD length, DWORD line, const char* file) {
  if (data || !bytes || length == 0xFFFFFFFFu) return 0;
  auto* block = static_cast<BYTE*>(AllocZipBytes(session, length + 1, 0, line, file));
  if (!block) return 0;
  std::memcpy(block, bytes, length);
  block[length] = 0;
  data = block;
  size = length;
  return 1;
}

// Enlarges by `extra` over the capacity, not the size: capacity 100 and extra 50 give 150, with
// the added bytes zero. Answers the new capacity, or 0 with the old buffer untouched.
DWORD zipentry::GrowBuffer(DWORD extra, DWORD line, const char* file) {
  const uint64_t wanted = uint64_t(capacity) + extra;
  if (extra == 0 || wanted > 0xFFFFFFFFu) return 0;
  auto* block = static_cast<BYTE*>(AllocZipBytes(session, DWORD(wanted), 1, line, file));
  if (!block) return 0;
  if (data) {
    // Data set by SetData has no capacity of its own: its size (and the NUL) is what it holds.
    DWORD keep = capacity ? capacity : size;
    // Data from SetData counts as capacity 0, so 100 bytes with extra 40 get a 40-byte block;
    // copying all 100 would overrun it.
    if (keep > wanted) keep = DWORD(wanted);
    std::memcpy(block, data, keep);
    ReleaseGrownBlock(session, data, keep);
  }
  data = block;
  capacity = DWORD(wanted);
  return capacity;
}

int zipentry::ReadCurrentFile(void* reader) {
  if (!reader) return UNZ_PARAMERROR;
  if (size == 0) return 0;
  // The buffer must already hold `size` bytes, and the total must fit the int result.
  if (!data || capacity < size || size > 0x7FFFFFFFu) return kZipInternalError;
  // One call normally fills the whole member; the loop only guards against a short answer.
  DWORD total = 0;
  while (total < size) {
    int n = unzReadCurrentFile(reader, data + total, size - total);
    if (n < 0) return n;
    // Zero means the member ended early; the caller sees a total below `size`.
    if (n == 0) break;
    total += DWORD(n);
  }
  return int(total);
}

void zipentry::ReleaseData() {
  TOLVA_FREE(session, data);
  data = nullptr;
  size = 0;
  capacity = 0;
  flags = static_cast<WORD>(flags & ~kZipEntryHasData);
}

void DeleteZipEntries(zipentry* head) {
  while (head) {
    // The link is read first because Destroy may free the memory holding it.
    zipentry* after = head->next;
    zipentry::Destroy(head);
    head = after;
  }
}

// ---- zipstorage --------------------------------------------------------------------------

zipstorage::zipstorage(LSXLsiSession* owner)
    : session(owner),
      buffer(nullptr),
      cursor(nullptr),
      writer(nullptr),
      reader(nullptr),
      size(0),
      capacity(0),
      streamError(0),
      file(nullptr),
      onDisk(0),
      created{},
      modified{},
      packagePath(nullptr),
      firstEntry(nullptr),
      memoryMode(0),
      directory(nullptr),
      entryBlock(nullptr),
      entryBlockUsed(0),
      entryIndex(nullptr),
      fileEnd(-1),
      writerPath(nullptr),
      windows(nullptr),
      fileSystemNames(0) {
  OSCurrentTIMEDATE(&created);
  modified = created;
}

zipstorage::~zipstorage() {
  if (reader) {
    unzClose(reader);
    reader = nullptr;
  }
  FreeZipDirectory(this);
  if (writer) {
    // Closing can still write the central directory, so the stream and image are released only
    // afterwards. The result is lost here; a caller who needs it closes the writer beforehand.
    zipClose(writer, nullptr);
    writer = nullptr;
  }
  if (file) {
    ZipStreamClose(this, file);
    file = nullptr;
  }
  FreeImage();
  TOLVA_FREE(session, packagePath);
  packagePath = nullptr;
  TOLVA_FREE(session, writerPath);
  writerPath = nullptr;
  DeleteZipEntries(firstEntry);
  firstEntry = nullptr;
  ReleaseEntryBlock(this);
  delete entryIndex;
  entryIndex = nullptr;
}

char* zipstorage::SetPackagePath(const char* path) {
  if (!path || !*path) return nullptr;
  // Copying before freeing also allows `path` to be the current packagePath.
  char* copy = TOLVA_STRDUP(session, path, 0);
  if (!copy) return nullptr;
  TOLVA_FREE(session, packagePath);
  packagePath = copy;
  return packagePath;
}

void zipstorage::FreeImage() {
  TOLVA_FREE(session, buffer);
  buffer = nullptr;
  cursor = nullptr;
  size = 0;
  capacity = 0;
}

// Replaces the image without carrying over its contents. Length 0 succeeds with a null buffer;
// otherwise size starts at the full length.
bool zipstorage::NewImage(DWORD length, bool zero) {
  BYTE* block = nullptr;
  if (length > 0) {
    block = static_cast<BYTE*>(AllocZipBytes(session, length, zero ? 1 : 0, __LINE__, __FILE__));
    if (!block) return false;
  }
  FreeImage();
  buffer = block;
  cursor = block;
  size = length;
  capacity = length;
  return true;
}
