#include "platform/idtable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "platform/status.h"

// Layout of the memory block (kind-1 handle):
//   Header
//   DWORD dir[cap]       page slots in ascending key order (the first `pages` are used)
//   Page  slots[cap]     each: DWORD n, NOTEID ids[kPageIds] (ascending)
// Used slots are always 0 .. pages-1: removing a page moves the last slot into its place.
// A full page splits in two, so an insert moves at most one page and one directory.

namespace {

constexpr DWORD kMagic = 0x42544449;  // "IDTB"
constexpr DWORD kPageIds = 256;

struct Header {
  DWORD magic;
  DWORD count;
  DWORD pages;
  DWORD cap;
  DWORD scanStarted;
  NOTEID scanLast;
  DWORD spare[2];
};
static_assert(sizeof(Header) == 32);

struct Page {
  DWORD n;
  NOTEID ids[kPageIds];
};

constexpr size_t BlockSize(DWORD cap) { return sizeof(Header) + size_t(cap) * (4 + sizeof(Page)); }

// A locked view of a table; unlocks when it goes.
class View {
 public:
  explicit View(DHANDLE h) : h_(h) { Lock(); }
  ~View() {
    if (base_) OSUnlockObject(h_);
  }
  bool ok() const { return base_ != nullptr; }
  Header& hdr() const { return *reinterpret_cast<Header*>(base_); }
  DWORD* dir() const { return reinterpret_cast<DWORD*>(base_ + sizeof(Header)); }
  Page& slot(DWORD s) const {
    return reinterpret_cast<Page*>(base_ + sizeof(Header) + size_t(hdr().cap) * 4)[s];
  }
  Page& page(DWORD i) const { return slot(dir()[i]); }

  // Doubles the capacity; the block moves, so every pointer taken before is stale.
  STATUS Grow() {
    const DWORD oldCap = hdr().cap, pages = hdr().pages;
    const DWORD newCap = std::max<DWORD>(4, oldCap * 2);
    // The block's size is a DWORD: a table that would pass it cannot grow.
    if (oldCap > 0x7FFFFFFF || BlockSize(newCap) > MAXDWORD) return ERR_MEMORY;
    OSUnlockObject(h_);
    base_ = nullptr;
    STATUS s = OSMemRealloc(h_, DWORD(BlockSize(newCap)));
    Lock();
    if (s) return s;
    if (!ok()) return ERR_HANDLE;
    BYTE* oldPages = base_ + sizeof(Header) + size_t(oldCap) * 4;
    BYTE* newPages = base_ + sizeof(Header) + size_t(newCap) * 4;
    std::memmove(newPages, oldPages, size_t(pages) * sizeof(Page));
    hdr().cap = newCap;
    return NOERROR;
  }

  // Index of the page that holds or would hold `id` (pages > 0).
  DWORD FindPage(NOTEID id) const {
    DWORD lo = 0, hi = hdr().pages;  // last page whose first id <= id
    while (hi - lo > 1) {
      DWORD mid = (lo + hi) / 2;
      if (page(mid).ids[0] <= id)
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  void Lock() {
    DWORD size = 0;
    if (OSMemGetSize(h_, &size) || size < sizeof(Header)) return;
    base_ = static_cast<BYTE*>(OSLockObject(h_));
    if (base_ && (hdr().magic != kMagic || size < BlockSize(hdr().cap))) {
      OSUnlockObject(h_);
      base_ = nullptr;
    }
  }
  DHANDLE h_;
  BYTE* base_ = nullptr;
};

}  // namespace

STATUS IDCreateTable(DWORD, DHANDLE* table) {
  if (!table) return ERR_BAD_ARG;
  if (STATUS s = OSMemAlloc(MEM_SHARE, DWORD(BlockSize(0)), table)) return s;
  auto* h = static_cast<Header*>(OSLockObject(*table));
  std::memset(h, 0, sizeof *h);
  h->magic = kMagic;
  OSUnlockObject(*table);
  return NOERROR;
}

STATUS IDDestroyTable(DHANDLE table) {
  {
    View v(table);
    if (!v.ok()) return ERR_HANDLE;
    v.hdr().magic = 0;
  }
  return OSMemFree(table);
}

STATUS IDInsert(DHANDLE table, NOTEID id, BOOL* inserted) {
  if (inserted) *inserted = FALSE;
  View v(table);
  if (!v.ok()) return ERR_HANDLE;
  if (v.hdr().pages == 0) {
    if (v.hdr().cap == 0)
      if (STATUS s = v.Grow()) return s;
    v.dir()[0] = 0;
    v.slot(0).n = 1;
    v.slot(0).ids[0] = id;
    v.hdr().pages = 1;
    v.hdr().count = 1;
    if (inserted) *inserted = TRUE;
    return NOERROR;
  }
  DWORD pi = v.FindPage(id);
  {
    Page& p = v.page(pi);
    NOTEID* at = std::lower_bound(p.ids, p.ids + p.n, id);
    if (at != p.ids + p.n && *at == id) return NOERROR;
  }
  if (v.page(pi).n == kPageIds) {
    // Split: the upper half moves to a new slot placed after this page.
    if (v.hdr().pages == v.hdr().cap)
      if (STATUS s = v.Grow()) return s;
    const DWORD fresh = v.hdr().pages;
    Page& full = v.page(pi);
    Page& upper = v.slot(fresh);
    const DWORD keep = kPageIds / 2;
    upper.n = kPageIds - keep;
    std::memcpy(upper.ids, full.ids + keep, upper.n * sizeof(NOTEID));
    full.n = keep;
    DWORD* dir = v.dir();
    std::memmove(dir + pi + 2, dir + pi + 1, (v.hdr().pages - pi - 1) * sizeof(DWORD));
    dir[pi + 1] = fresh;
    ++v.hdr().pages;
    if (id >= v.page(pi + 1).ids[0]) ++pi;
  }
  Page& p = v.page(pi);
  NOTEID* at = std::lower_bound(p.ids, p.ids + p.n, id);
  std::memmove(at + 1, at, size_t(p.ids + p.n - at) * sizeof(NOTEID));
  *at = id;
  ++p.n;
  ++v.hdr().count;
  if (inserted) *inserted = TRUE;
  return NOERROR;
}

STATUS IDDelete(DHANDLE table, NOTEID id, BOOL* deleted) {
  if (deleted) *deleted = FALSE;
  View v(table);
  if (!v.ok()) return ERR_HANDLE;
  if (v.hdr().pages == 0) return NOERROR;
  DWORD pi = v.FindPage(id);
  Page& p = v.page(pi);
  NOTEID* at = std::lower_bound(p.ids, p.ids + p.n, id);
  if (at == p.ids + p.n || *at != id) return NOERROR;
  std::memmove(at, at + 1, size_t(p.ids + p.n - at - 1) * sizeof(NOTEID));
  --p.n;
  --v.hdr().count;
  if (deleted) *deleted = TRUE;
  if (p.n > 0) return NOERROR;
  // The page is empty: drop it from the directory and fill its slot with the last slot.
  DWORD* dir = v.dir();
  const DWORD freed = dir[pi];
  const DWORD last = v.hdr().pages - 1;
  std::memmove(dir + pi, dir + pi + 1, (v.hdr().pages - pi - 1) * sizeof(DWORD));
  --v.hdr().pages;
  if (freed != last) {
    std::memcpy(&v.slot(freed), &v.slot(last), sizeof(Page));
    for (DWORD i = 0; i < v.hdr().pages; ++i)
      if (dir[i] == last) dir[i] = freed;
  }
  return NOERROR;
}

STATUS IDDeleteAll(DHANDLE table) {
  View v(table);
  if (!v.ok()) return ERR_HANDLE;
  v.hdr().pages = 0;
  v.hdr().count = 0;
  return NOERROR;
}

BOOL IDIsPresent(DHANDLE table, NOTEID id) {
  View v(table);
  if (!v.ok() || v.hdr().pages == 0) return FALSE;
  const Page& p = v.page(v.FindPage(id));
  return std::binary_search(p.ids, p.ids + p.n, id) ? TRUE : FALSE;
}

DWORD IDEntries(DHANDLE table) {
  View v(table);
  return v.ok() ? v.hdr().count : 0;
}

BOOL IDScan(DHANDLE table, BOOL first, NOTEID* id) {
  View v(table);
  if (!v.ok() || !id) return FALSE;
  Header& h = v.hdr();
  if (h.pages == 0) return FALSE;
  // The first id after the last one answered (or the smallest on a first call).
  DWORD pi = 0, pos = 0;
  if (!first && !h.scanStarted) return FALSE;
  if (!first) {
    pi = v.FindPage(h.scanLast);
    const Page& p = v.page(pi);
    pos = DWORD(std::upper_bound(p.ids, p.ids + p.n, h.scanLast) - p.ids);
    if (pos == p.n) {
      if (pi + 1 == h.pages) return FALSE;
      ++pi;
      pos = 0;
    }
  }
  *id = v.page(pi).ids[pos];
  h.scanStarted = 1;
  h.scanLast = *id;
  return TRUE;
}

STATUS IDEnumerate(DHANDLE table, IDENUMERATEPROC callback, void* ctx) {
  if (!callback) return ERR_BAD_ARG;
  std::vector<NOTEID> ids;
  {
    View v(table);
    if (!v.ok()) return ERR_HANDLE;
    ids.reserve(v.hdr().count);
    for (DWORD i = 0; i < v.hdr().pages; ++i) {
      const Page& p = v.page(i);
      ids.insert(ids.end(), p.ids, p.ids + p.n);
    }
  }
  // The table is unlocked here: the callback may change it.
  for (NOTEID id : ids)
    if (STATUS s = callback(ctx, id)) return s;
  return NOERROR;
}

STATUS IDTableCopy(DHANDLE table, DHANDLE* copy) {
  if (!copy) return ERR_BAD_ARG;
  *copy = 0;
  View v(table);
  if (!v.ok()) return ERR_HANDLE;
  const size_t size = BlockSize(v.hdr().cap);
  if (STATUS s = OSMemAlloc(MEM_SHARE, DWORD(size), copy)) return s;
  void* p = OSLockObject(*copy);
  std::memcpy(p, &v.hdr(), size);
  static_cast<Header*>(p)->scanStarted = 0;
  OSUnlockObject(*copy);
  return NOERROR;
}
