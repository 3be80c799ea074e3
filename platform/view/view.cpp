/*
 * Serves open view collections through handles. Opening one reopens both databases, takes a
 * snapshot from the index and stores the result in a slot table; reads and key searches then work
 * on that snapshot until NIFUpdateCollection swaps in a newer one. Callers address rows by
 * tumbler, which Locate turns into an index in the flat row order and PositionOf turns back. The
 * slot table and the snapshots are reached under the store's mutex, which the entry points take
 * themselves.
 */
#include "platform/view/view.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/database.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/view/collate.h"
#include "platform/view/index.h"

namespace platform::view {

namespace {

// Owns both database handles. A handle still 0 was not opened, so a collection abandoned halfway
// through NIFOpenCollection closes just what it got.
struct Collection {
  DBHANDLE viewDb = 0, dataDb = 0;  // our own handles on the two databases
  NOTEID viewId = 0;
  std::shared_ptr<const Snapshot> snapshot;
  ~Collection() {
    if (viewDb) NSFDbClose(viewDb);
    if (dataDb) NSFDbClose(dataDb);
  }
};

// Collection handles: generation (5 bits) << 11 | slot (1-2047).
constexpr size_t kSlots = 0x7FF;

// `gen` outlives the collection: it stays while the slot is empty, so that the next user of the
// slot gets a different handle.
struct Slot {
  std::unique_ptr<Collection> c;
  BYTE gen = 0;
};

// Allocated once and not destroyed, so no collection closes its databases during static
// destruction at process exit.
std::vector<Slot>& Slots() {
  static auto* s = new std::vector<Slot>;
  return *s;
}

// Takes the first free slot, or returns 0 when all 2047 are in use; `c` is then destroyed and its
// databases closed. The first collection in the first slot gets 1 << 11 | 1 = 0x0801, and the next
// one in that slot 0x1001.
HCOLLECTION AddCollection(std::unique_ptr<Collection> c) {
  auto& slots = Slots();
  size_t i = 0;
  while (i < slots.size() && slots[i].c) ++i;
  if (i == slots.size()) {
    if (slots.size() >= kSlots) return 0;
    slots.emplace_back();
  }
  Slot& s = slots[i];
  // Runs 1 to 31 and back to 1, which keeps it within the handle's five bits.
  s.gen = BYTE(s.gen % 31 + 1);
  s.c = std::move(c);
  return HCOLLECTION((s.gen << 11) | (i + 1));
}

// Returns null for slot 0, a slot beyond the table, an empty slot or a generation that has moved
// on: after a reuse of slot 1, 0x0801 no longer matches 0x1001.
Collection* Resolve(HCOLLECTION h) {
  auto& slots = Slots();
  size_t i = h & kSlots;
  if (i == 0 || i > slots.size()) return nullptr;
  Slot& s = slots[i - 1];
  return s.c && s.gen == (h >> 11) ? s.c.get() : nullptr;
}

// ---- Positions ----

constexpr int64_t kBeforeFirst = -1;

// The row a position names: kBeforeFirst, a row index, or rows.size() past the end.
bool Locate(const Snapshot& s, const COLLECTIONPOSITION& pos, int64_t* out) {
  if (pos.Level >= MAXTUMBLERLEVELS) return false;
  if (pos.Tumbler[0] == 0) {
    *out = kBeforeFirst;
    return true;
  }
  // Descends one level per tumbler, each a 1-based child number: {2, 1} with Level 1 is the first
  // child of the second top-level row.
  uint32_t node = s.Top();
  for (WORD l = 0; l <= pos.Level; ++l) {
    DWORD t = pos.Tumbler[l];
    if (t == 0) break;  // before the first child: the parent itself
    // Past the last child, the position is the row just after the parent's whole subtree, or the
    // end of the view at top level.
    if (t > s.ChildCount(node)) {
      *out = node == s.Top() ? int64_t(s.rows.size()) : int64_t(s.rows[node].end);
      return true;
    }
    node = s.Child(node, t - 1);
  }
  *out = node;
  return true;
}

// The inverse of Locate: climbs from the row to the top, writing each ordinal at its level. It
// clears the whole structure, MinLevel included, so a caller that needs the bound sets it again
// afterwards.
void PositionOf(const Snapshot& s, int64_t index, COLLECTIONPOSITION* pos) {
  std::memset(pos, 0, sizeof *pos);
  if (index < 0) return;  // before the first row: tumbler 0
  if (index >= int64_t(s.rows.size())) {
    // With three top-level rows this gives tumbler 4, which Locate reads back as past the end.
    pos->Tumbler[0] = s.ChildCount(s.Top()) + 1;
    return;
  }
  const Row* r = &s.rows[size_t(index)];
  pos->Level = r->level;
  for (;;) {
    pos->Tumbler[r->level] = r->ordinal;
    if (r->parent == kNoRow) break;
    r = &s.rows[r->parent];
  }
}

const std::string& SummaryOf(const Snapshot& s, const Row& r) {
  return r.doc == kNoRow ? s.categorySummaries[r.summary] : s.docs[r.doc]->summary;
}

constexpr DWORD kKnownMask = READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_NOTECLASS |
                             READ_MASK_INDENTLEVELS | READ_MASK_SUMMARYVALUES;

// Must agree with AppendEntry field by field, since NIFReadEntries checks the buffer limit with
// this size before it appends.
size_t EntrySize(const Snapshot& s, const Row& r, DWORD mask) {
  size_t n = 0;
  if (mask & READ_MASK_NOTEID) n += 4;
  if (mask & READ_MASK_NOTEUNID) n += sizeof(UNID);
  if (mask & READ_MASK_NOTECLASS) n += 2;
  if (mask & READ_MASK_INDENTLEVELS) n += 2;
  if (mask & READ_MASK_SUMMARYVALUES) n += SummaryOf(s, r).size();
  return n;
}

void PutWord(std::string* out, WORD w) {
  out->push_back(char(w & 0xFF));
  out->push_back(char(w >> 8));
}

// Fields go out in this fixed order, integers low byte first. Category rows get a zero UNID and
// class 0 instead of leaving them out, so the layout depends on the mask alone.
void AppendEntry(const Snapshot& s, const Row& r, DWORD mask, std::string* out) {
  if (mask & READ_MASK_NOTEID) {
    DWORD id = r.noteId;
    for (int i = 0; i < 4; ++i) out->push_back(char((id >> (8 * i)) & 0xFF));
  }
  if (mask & READ_MASK_NOTEUNID) {
    UNID unid{};
    if (r.doc != kNoRow) unid = s.docs[r.doc]->unid;
    out->append(reinterpret_cast<const char*>(&unid), sizeof unid);
  }
  if (mask & READ_MASK_NOTECLASS) PutWord(out, r.doc == kNoRow ? 0 : s.docs[r.doc]->noteClass);
  if (mask & READ_MASK_INDENTLEVELS) PutWord(out, r.indent);
  if (mask & READ_MASK_SUMMARYVALUES) out->append(SummaryOf(s, r));
}

// The whole text must be a number, apart from spaces around it: " 12 " gives 12, while "12a" and
// blank text fail.
bool ParseNumber(std::string_view text, double* out) {
  std::string t(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  size_t start = t.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  char* end = nullptr;
  *out = std::strtod(t.c_str() + start, &end);
  return end && *end == '\0' && end != t.c_str() + start;
}

}  // namespace

STATUS CollectionNoteIds(HCOLLECTION hColl, std::vector<NOTEID>* ids) {
  std::lock_guard lock(store::Mutex());
  if (!ids) return ERR_BAD_ARG;
  ids->clear();
  Collection* c = Resolve(hColl);
  if (!c) return ERR_HANDLE;
  const Snapshot& s = *c->snapshot;
  // A document can stand in several rows, under different categories. Marking by document index
  // gives each id once, and leaves out documents without a row.
  std::vector<bool> seen(s.docs.size(), false);
  for (const Row& r : s.rows)
    if (r.doc != kNoRow) seen[r.doc] = true;
  for (size_t i = 0; i < s.docs.size(); ++i)
    if (seen[i]) ids->push_back(s.docs[i]->id);  // docs are in note-id order
  return NOERROR;
}

}  // namespace platform::view

using namespace platform::view;
namespace store = platform::store;

STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, WORD flags,
                         HCOLLECTION* hColl) {
  std::lock_guard lock(store::Mutex());
  if (!hColl) return ERR_BAD_ARG;
  *hColl = 0;
  if (!store::ResolveDb(viewDb) || !store::ResolveDb(dataDb)) return ERR_HANDLE;
  auto c = std::make_unique<Collection>();
  c->viewId = viewId;
  // From here on an early return destroys `c`, which closes whatever was reopened.
  if (STATUS s = NSFDbReopen(viewDb, &c->viewDb)) return s;
  if (STATUS s = NSFDbReopen(dataDb, &c->dataDb)) return s;
  if (STATUS s = CurrentSnapshot(c->viewDb, c->dataDb, viewId, (flags & OPEN_REBUILD_INDEX) != 0,
                                 &c->snapshot))
    return s;
  HCOLLECTION h = AddCollection(std::move(c));
  if (!h) return ERR_MEMORY;  // every collection slot is taken
  *hColl = h;
  return NOERROR;
}

STATUS NIFUpdateCollection(HCOLLECTION hColl) {
  std::lock_guard lock(store::Mutex());
  Collection* c = Resolve(hColl);
  if (!c) return ERR_HANDLE;
  // Fetched into a local first, so a failure leaves the collection on its old snapshot. Positions
  // are ordinals, so after an update the same position may name another row.
  std::shared_ptr<const Snapshot> snap;
  if (STATUS s = CurrentSnapshot(c->viewDb, c->dataDb, c->viewId, false, &snap)) return s;
  c->snapshot = std::move(snap);
  return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION hColl) {
  std::lock_guard lock(store::Mutex());
  if (!Resolve(hColl)) return ERR_HANDLE;
  // Destroying the collection closes its database handles. The slot itself stays, with its
  // generation, for reuse.
  Slots()[(hColl & kSlots) - 1].c.reset();
  return NOERROR;
}

// Skips from `pos`, then gathers entries, then writes back to `pos` where the read stopped.
// Outputs are zeroed before the arguments are checked, and each except `pos` may be null. With
// NAVIGATE_CURRENT as `skipNav`, `skipCount` is ignored.
STATUS NIFReadEntries(HCOLLECTION hColl, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skipCount,
                      WORD returnNav, DWORD returnCount, DWORD mask, DHANDLE* hBuffer,
                      WORD* bufferLen, DWORD* skipped, DWORD* returned, WORD* signal) {
  if (hBuffer) *hBuffer = 0;
  if (bufferLen) *bufferLen = 0;
  if (skipped) *skipped = 0;
  if (returned) *returned = 0;
  if (signal) *signal = 0;
  auto knownNav = [](WORD n) {
    return n == NAVIGATE_CURRENT || n == NAVIGATE_NEXT || n == NAVIGATE_DESCENDANTS;
  };
  if (!pos || !knownNav(skipNav) || !knownNav(returnNav) || (mask & ~kKnownMask)) return ERR_BAD_ARG;

  std::lock_guard lock(store::Mutex());
  Collection* c = Resolve(hColl);
  if (!c) return ERR_HANDLE;
  std::shared_ptr<const Snapshot> keep = c->snapshot;
  const Snapshot& s = *keep;
  const int64_t end = int64_t(s.rows.size());

  int64_t anchor;
  if (!Locate(s, *pos, &anchor)) return ERR_BAD_ARG;
  // Descendant reads keep to the rows under the entry they start from; a read continued from
  // the last row of such a read keeps its bound.
  int minLevel;
  // From a row of level 1 the bound is 2. Before the first row it is 0, which admits every row;
  // past the end it is 256, which no BYTE level reaches.
  if (pos->MinLevel != 0)
    minLevel = pos->MinLevel;
  else if (anchor == kBeforeFirst)
    minLevel = 0;
  else if (anchor >= end)
    minLevel = 256;
  else
    minLevel = s.rows[size_t(anchor)].level + 1;
  // Tests the level alone. That is enough because rows are in flat order and the loops stop at the
  // first row above the bound, which is where the subtree ends.
  auto under = [&](int64_t i) { return i >= 0 && i < end && s.rows[size_t(i)].level >= minLevel; };

  int64_t cur = anchor;
  DWORD steps = 0;
  bool exhausted = false;
  if (skipNav != NAVIGATE_CURRENT) {
    for (DWORD i = 0; i < skipCount; ++i) {
      // The step from before the first row lands on row 0 and counts as one.
      int64_t next = cur < 0 ? 0 : cur + 1;
      if (cur >= end || next >= end) {
        cur = end;
        exhausted = true;
        break;
      }
      if (skipNav == NAVIGATE_DESCENDANTS && !under(next)) {
        // `cur` stays on the last row reached under the entry, and nothing is returned.
        exhausted = true;
        break;
      }
      cur = next;
      ++steps;
    }
  }

  std::string buf;
  DWORD count = 0;
  int64_t last = kBeforeFirst;
  bool full = false;
  int64_t i = cur < 0 ? 0 : cur;
  // This also carries a continued read past the last row it returned. Before the first row
  // `anchor` is -1 and `i` is 0, so row 0 is not lost.
  if (returnNav == NAVIGATE_DESCENDANTS && i == anchor) ++i;  // the entry itself is not under it
  if (!exhausted) {
    while (count < returnCount && i < end) {
      if (returnNav == NAVIGATE_DESCENDANTS && !under(i)) break;
      const Row& r = s.rows[size_t(i)];
      size_t size = EntrySize(s, r, mask);
      // The entry that does not fit is left for the next call, and SIGNAL_MORE_TO_DO reports it.
      if (buf.size() + size > NIF_READ_LIMIT) {
        full = true;
        break;
      }
      AppendEntry(s, r, mask, &buf);
      last = i;
      ++count;
      ++i;
    }
  }

  int64_t now;
  // After rows 3 to 5, NAVIGATE_CURRENT leaves the position on row 6, ready to read on without a
  // skip. The other two leave it on row 5, so a NAVIGATE_NEXT read goes on by skipping one.
  if (returnNav == NAVIGATE_CURRENT)
    now = count ? last + 1 : cur;
  else
    now = count ? last : cur;
  PositionOf(s, now, pos);
  // Without this, a read continued from a deeper row would take its bound from that row and miss
  // the rest of the subtree. 0 and 256 set no bound to carry.
  if (returnNav == NAVIGATE_DESCENDANTS && minLevel > 0 && minLevel < 256)
    pos->MinLevel = BYTE(minLevel);

  // The block passes to the caller, who frees it. With no entries, an empty mask or no `hBuffer`
  // there is no block, but the counts are still reported.
  if (count && hBuffer && mask) {
    DHANDLE h = 0;
    if (STATUS st = OSMemAlloc(MEM_SHARE, DWORD(buf.size()), &h)) return st;
    void* p = OSLockObject(h);
    if (!p) {
      OSMemFree(h);
      return ERR_MEMORY;
    }
    std::memcpy(p, buf.data(), buf.size());
    OSUnlockObject(h);
    *hBuffer = h;
    // The cast needs NIF_READ_LIMIT to stay within a WORD.
    if (bufferLen) *bufferLen = WORD(buf.size());
  }
  if (skipped) *skipped = steps;
  if (returned) *returned = count;
  if (signal && full) *signal = SIGNAL_MORE_TO_DO;
  return NOERROR;
}

STATUS NIFFindByKey(HCOLLECTION hColl, const char* key, WORD keyLen, WORD flags,
                    COLLECTIONPOSITION* pos, DWORD* count) {
  if (count) *count = 0;
  if (!key) return ERR_BAD_ARG;
  std::lock_guard lock(store::Mutex());
  Collection* c = Resolve(hColl);
  if (!c) return ERR_HANDLE;
  std::shared_ptr<const Snapshot> keep = c->snapshot;
  const Snapshot& s = *keep;
  // Without a collation there is no first key to search by, and `keys[0]` below relies on one.
  if (!s.sorted) return ERR_FAILURE;
  // MAXWORD as the length means the key ends at its null byte.
  std::string_view k(key, keyLen == MAXWORD ? std::strlen(key) : keyLen);
  WORD cmp = s.firstKeyFlags;
  // The flag can only loosen the view's own comparison; leaving it out does not make a case-blind
  // view case-sensitive.
  if (flags & FIND_CASE_INSENSITIVE) cmp &= WORD(~COMPARE_CASE_SENSITIVE);
  const std::u16string ku = Utf16FromLmbcs(k);
  double kn = 0;
  const bool keyIsNumber = ParseNumber(k, &kn);

  int64_t first = -1, lastMatch = -1;
  // Walks every row in order, passing over categories and responses. `keyEntry` picks the value
  // under which a multi-value document stands in this row.
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const Row& r = s.rows[i];
    if (!r.main) continue;
    const KeyEntry& e = s.docs[r.doc]->keys[0][r.keyEntry];
    bool match;
    // Numbers match by value only, even with FIND_PARTIAL: the key "1" does not find 12, but
    // "12.0" does.
    if (e.isNumber)
      match = keyIsNumber && e.number == kn;
    else if (flags & FIND_PARTIAL)
      match = BeginsWithUtf16(e.text, ku, cmp);
    else
      match = CompareUtf16(e.text, ku, cmp) == 0;
    if (!match) continue;
    if (first < 0) first = int64_t(i);
    lastMatch = int64_t(i);
  }
  if (first < 0) return ERR_NOT_FOUND;
  if (pos) PositionOf(s, first, pos);
  // Counts all rows from the first match to the end of the last match's subtree, responses and any
  // rows between included. Matches at rows 4 and 7, with row 7 ending at 9, give 5.
  if (count) *count = DWORD(s.rows[size_t(lastMatch)].end - uint32_t(first));
  return NOERROR;
}

STATUS NIFFindByName(HCOLLECTION hColl, const char* name, WORD flags, COLLECTIONPOSITION* pos,
                     DWORD* count) {
  if (!name) return ERR_BAD_ARG;
  size_t n = std::strlen(name);
  // A length of MAXWORD would be taken for the null-terminated marker, and a longer one would not
  // fit the WORD.
  if (n >= MAXWORD) return ERR_BAD_ARG;
  return NIFFindByKey(hColl, name, WORD(n), flags, pos, count);
}

namespace nrt_test {
// The counter is a plain integer, so it is read under the mutex that callers of CurrentSnapshot
// hold.
size_t ViewIndexBuilds() {
  std::lock_guard lock(store::Mutex());
  return gIndexBuilds;
}
size_t ViewDocumentsEvaluated() {
  std::lock_guard lock(store::Mutex());
  return gDocumentsEvaluated;
}
}  // namespace nrt_test
