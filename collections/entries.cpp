// Collection entries: construction, the cursor, the UNID index and the view reader.
#include "collections/entries.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "collections/viewdesign.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/view/design_reader.h"
#include "platform/view/view.h"

namespace {

COLLECTIONPOSITION* Position(BYTE position[132]) {
  return reinterpret_cast<COLLECTIONPOSITION*>(position);
}

WORD Word(const char* p) {
  return static_cast<WORD>(static_cast<BYTE>(p[0]) | (static_cast<BYTE>(p[1]) << 8));
}

bool ZeroLead(const UNIVERSALNOTEID& u) { return u.File.Innards[0] == 0; }
bool AllZero(const UNIVERSALNOTEID& u) {
  static const UNIVERSALNOTEID zero{};
  return std::memcmp(&u, &zero, sizeof u) == 0;
}

// Appends the entry to its owner's list and index and counts its rows.
void Link(tolva_collection* e) {
  TolvaCollection* c = e->owner;
  if (c->lastEntry) c->lastEntry->next = e;
  else c->firstEntry = e;
  c->lastEntry = e;
  c->Count += e->rowCount;
  if (c->index) c->index->Add(e);
}

}  // namespace

size_t UnidHash::operator()(const UNIVERSALNOTEID& u) const {
  uint64_t a, b;
  std::memcpy(&a, &u, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&u) + 8, 8);
  // Both halves mixed so that every bit reaches the low bits the table masks.
  uint64_t x = a ^ (b * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

bool UnidEqual::operator()(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) const {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void CollectionIndex::Add(tolva_collection* e) {
  if (e->flags & kEntryView) {
    views.push_back(e);
    return;
  }
  if (!(e->flags & kEntryDocument)) return;
  if (2 * (used + 1) > docs.size()) {
    std::vector<Slot> old;
    old.swap(docs);
    docs.resize(old.empty() ? 64 : old.size() * 2);
    const size_t mask = docs.size() - 1;
    for (const Slot& s : old) {
      if (!s.count) continue;
      size_t i = UnidHash()(s.entry->link.noteUnid) & mask;
      while (docs[i].count) i = (i + 1) & mask;
      docs[i] = s;
    }
  }
  const size_t mask = docs.size() - 1;
  const UNIVERSALNOTEID& unid = e->link.noteUnid;
  const size_t hash = UnidHash()(unid);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  size_t i = hash & mask;
  while (docs[i].count &&
         !(docs[i].tag == tag && UnidEqual()(docs[i].entry->link.noteUnid, unid)))
    i = (i + 1) & mask;
  Slot& slot = docs[i];
  if (!slot.count++) {
    slot.entry = e;
    slot.tag = tag;
    ++used;
  }
}

const CollectionIndex::Slot* CollectionIndex::Find(const UNIVERSALNOTEID& unid) const {
  if (docs.empty()) return nullptr;
  const size_t mask = docs.size() - 1;
  const size_t hash = UnidHash()(unid);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t i = hash & mask; docs[i].count; i = (i + 1) & mask)
    if (docs[i].tag == tag && UnidEqual()(docs[i].entry->link.noteUnid, unid)) return &docs[i];
  return nullptr;
}

void CollectionIndex::Clear() {
  docs.clear();
  used = 0;
  views.clear();
}

void FirstRowPosition(BYTE position[132]) {
  std::memset(position, 0, 132);
  Position(position)->Tumbler[0] = 1;
}

STATUS ReadViewRows(HCOLLECTION view, BYTE position[132], WORD skipNav, DWORD skipCount,
                    WORD returnNav, DWORD returnCount, DWORD mask, std::string* rows,
                    DWORD* returned, WORD* signal) {
  DHANDLE h = 0;
  WORD length = 0;
  DWORD got = 0;
  WORD sig = 0;
  rows->clear();
  STATUS s = NIFReadEntries(view, Position(position), skipNav, skipCount, returnNav, returnCount,
                            mask, &h, &length, nullptr, &got, &sig);
  if (h) {
    if (const void* p = OSLockObject(h)) {
      rows->assign(static_cast<const char*>(p), length);
      OSUnlockObject(h);
    }
    OSMemFree(h);
  }
  if (returned) *returned = s == NOERROR ? got : 0;
  if (signal) *signal = sig;
  return s;
}

// --- entries ---------------------------------------------------------------------------------

tolva_collection::tolva_collection(TolvaCollection* o, const EntryNoteLink* l, int withSortKey)
    : record(nullptr), flags(0), link{}, rowCount(0), indentLevel(0), next(nullptr), owner(o) {
  if (!l || !o) return;
  flags = kEntryDocument;
  if (withSortKey) {
    if (auto* key = new (std::nothrow) EntrySortKey{}) {
      record = key;
      flags |= kEntryHasSortKey;
    }
  }
  link = *l;
  rowCount = 1;
  Link(this);
}

tolva_collection::tolva_collection(TolvaCollection* o, HCOLLECTION view, const EntryNoteLink* l,
                                   const char* form)
    : record(nullptr), flags(0), link{}, rowCount(0), indentLevel(0), next(nullptr), owner(o) {
  if (!view || !o) return;
  auto* st = new (std::nothrow) ViewNavigationState{};
  if (!st) return;
  flags = kEntryView;
  record = st;
  st->view = view;
  if (form && *form) {
    std::strncpy(st->form, form, sizeof st->form - 1);
  }
  st->blockCount = o->MaxToAdd;  // the row limit
  // Count the rows that stand for documents: category rows (note id bit 0x80000000) are read
  // but not counted.
  FirstRowPosition(st->position);
  DWORD count = 0;
  std::string rows;
  bool firstRead = true;
  for (;;) {
    DWORD got = 0;
    WORD signal = 0;
    STATUS s = ReadViewRows(view, st->position, firstRead ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                            firstRead ? 0 : 1, NAVIGATE_NEXT, MAXDWORD, READ_MASK_NOTEID, &rows,
                            &got, &signal);
    firstRead = false;
    if (s != NOERROR || got == 0) break;
    for (DWORD i = 0; i < got && i * 4 + 4 <= rows.size(); ++i) {
      NOTEID id;
      std::memcpy(&id, rows.data() + i * 4, 4);
      if (!(id & NOTEID_CATEGORY)) ++count;
    }
    if (count >= o->MaxToAdd) {
      count = o->MaxToAdd;
      break;
    }
    if (!(signal & SIGNAL_MORE_TO_DO)) break;
  }
  FirstRowPosition(st->position);
  if (l) link = *l;
  rowCount = count;
  Link(this);
}

tolva_collection::~tolva_collection() {
  if (flags & kEntryView) {
    if (auto* st = static_cast<ViewNavigationState*>(record)) {
      if (st->view) NIFCloseCollection(st->view);
      delete st;
    }
  } else if (flags & kEntryHasSortKey) {
    delete static_cast<EntrySortKey*>(record);
  }
  record = nullptr;
  flags = 0;
  rowCount = 0;
}

int tolva_collection::EnsureSortKey() {
  if (!(flags & kEntryDocument)) return 0;
  if (flags & kEntryHasSortKey) return 1;
  auto* key = new (std::nothrow) EntrySortKey{};
  if (!key) return 0;
  record = key;
  flags |= kEntryHasSortKey;
  return 1;
}

tolva_collection* tolva_collection::FetchNext(int first, int single) {
  if (!(flags & kEntryView)) {
    if (first) return this;
    // A view entry that follows starts again at its first row, as on every walk.
    if (next && (next->flags & kEntryView)) return next->FetchNext(1, single);
    return next;
  }
  ViewNavigationState* st = ViewState();
  bool exhausted = !st || !st->view;
  bool once = true;
  while (!exhausted && (once || !single)) {
    once = false;
    std::memset(&link.noteUnid, 0, 4);
    if (first) {
      st->blockIndex = 0;
      FirstRowPosition(st->position);
    } else if (st->blockCount && st->blockIndex >= st->blockCount) {
      exhausted = true;
      break;
    }
    std::string row;
    DWORD got = 0;
    STATUS s = ReadViewRows(st->view, st->position, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                            first ? 0 : 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID, &row, &got,
                            nullptr);
    first = 0;
    if (s != NOERROR || got == 0 || row.size() < sizeof(UNIVERSALNOTEID)) {
      exhausted = true;
      break;
    }
    std::memcpy(&link.noteUnid, row.data(), sizeof link.noteUnid);
    // The row limit counts documents: a category row (all-zero UNID) does not use it up.
    if (!AllZero(link.noteUnid)) ++st->blockIndex;
    if (!ZeroLead(link.noteUnid)) break;
  }
  if (!exhausted) return this;
  return next ? next->FetchNext(1, single) : nullptr;
}

// --- look-ups --------------------------------------------------------------------------------

namespace {

// The first entry (in list order) whose note UNID is `unid` and which `also` accepts. The
// index answers alone when one document entry carries the UNID and no view entry stands on
// it; duplicates and view rows are settled by a walk of the list.
template <typename Also>
tolva_collection* FindFirst(TolvaCollection* c, const UNIVERSALNOTEID& unid, Also also) {
  auto match = [&](tolva_collection* e) { return UnidEqual()(e->link.noteUnid, unid) && also(e); };
  bool walk = !c->index;
  tolva_collection* only = nullptr;
  if (c->index) {
    const CollectionIndex::Slot* slot = c->index->Find(unid);
    const uint32_t count = slot ? slot->count : 0;
    walk = count > 1;
    if (count == 1) only = slot->entry;
    for (tolva_collection* v : c->index->views) walk = walk || match(v);
  }
  if (!walk) return only && also(only) ? only : nullptr;
  for (tolva_collection* e = c->firstEntry; e; e = e->next)
    if (match(e)) return e;
  return nullptr;
}

}  // namespace

tolva_collection* TolvaCollection::ExistsInCollection(const UNIVERSALNOTEID* unid) {
  if (!unid) return nullptr;
  return FindFirst(this, *unid, [](tolva_collection*) { return true; });
}

tolva_collection* FindEntryInDatabase(TolvaCollection* c, const EntryNoteLink& link) {
  return FindFirst(c, link.noteUnid, [&](tolva_collection* e) {
    return std::memcmp(&e->link.replicaId, &link.replicaId, sizeof link.replicaId) == 0;
  });
}

tolva_collection* TolvaCollection::ExistsInCollectionOrView(const UNIVERSALNOTEID* unid) {
  if (tolva_collection* e = ExistsInCollection(unid)) return e;
  if (unid && firstEntry && (firstEntry->flags & kEntryView)) {
    firstEntry->link.noteUnid = *unid;
    return firstEntry;
  }
  return nullptr;
}

// --- view reader -----------------------------------------------------------------------------

namespace {

constexpr DWORD kBlockRows = 30;
constexpr DWORD kKeyMask =
    READ_MASK_NOTEUNID | READ_MASK_NOTECLASS | READ_MASK_INDENTLEVELS | READ_MASK_SUMMARYVALUES;

// The value of column `column` in a summary buffer at `p` (`avail` bytes): its type and data.
// False when the buffer is cut short or has no such column.
bool SummaryValue(const char* p, size_t avail, WORD column, WORD* type, std::string_view* data,
                  size_t* total) {
  if (avail < 4) return false;
  const size_t length = Word(p);
  const size_t count = Word(p + 2);
  if (length < 4 + 2 * count || length > avail) return false;
  *total = length;
  size_t at = 4 + 2 * count;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = Word(p + 4 + 2 * i);
    if (n > length - at) return false;
    if (i == column) {
      if (n < 2) return false;
      *type = Word(p + at);
      *data = std::string_view(p + at + 2, n - 2);
      return true;
    }
    at += n;
  }
  return false;
}

// Whether a row's value of the first sorted column equals the key under the view's collation.
bool ValueMatchesKey(WORD type, std::string_view value, const char* key, WORD flags) {
  const size_t keyLength = std::strlen(key);
  auto equal = [&](std::string_view t) {
    return OSCompareText(t.data(), static_cast<DWORD>(t.size()), key,
                         static_cast<DWORD>(keyLength), flags) == 0;
  };
  switch (type) {
    case TYPE_TEXT:
      return equal(value);
    case TYPE_TEXT_LIST: {
      if (value.size() < 2) return false;
      const size_t count = Word(value.data());
      size_t at = 2 + 2 * count;
      if (at > value.size()) return false;
      for (size_t i = 0; i < count; ++i) {
        const size_t n = Word(value.data() + 2 + 2 * i);
        if (n > value.size() - at) return false;
        if (equal(value.substr(at, n))) return true;
        at += n;
      }
      return false;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      const size_t at = type == TYPE_NUMBER ? 0 : 4;
      if (value.size() < at + 8) return false;
      double d;
      std::memcpy(&d, value.data() + at, 8);
      char* end = nullptr;
      const double k = std::strtod(key, &end);
      return end != key && k == d;
    }
    default:
      // Other kinds (times) are judged by the view's own key look-up that made the range.
      return true;
  }
}

// Reads rows until a block of UNIDs holds at least one document or the view (or the key's
// range) is exhausted. False at the end or on a read error (`*failure` gets its status).
bool FillBlock(ViewNavigationState* st, STATUS* failure = nullptr) {
  std::memset(st->block, 0, sizeof st->block);
  st->blockIndex = 0;
  st->blockCount = 0;
  const bool keyed = st->key[0] != 0;
  std::string rows;
  while (st->blockCount == 0) {
    DWORD want = kBlockRows;
    if (keyed) {
      if (st->rangeLeft == 0) return false;
      if (want > st->rangeLeft) want = st->rangeLeft;
    }
    const bool cont = st->readStarted != 0;
    DWORD got = 0;
    STATUS s = ReadViewRows(st->view, st->position, cont ? NAVIGATE_NEXT : NAVIGATE_CURRENT,
                            cont ? 1 : 0, NAVIGATE_NEXT, want,
                            keyed ? kKeyMask : READ_MASK_NOTEUNID, &rows, &got, nullptr);
    st->readStarted = 1;
    if (failure) *failure = s;
    if (s != NOERROR || got == 0) return false;
    if (keyed) st->rangeLeft -= got < st->rangeLeft ? got : st->rangeLeft;
    size_t at = 0;
    for (DWORD i = 0; i < got; ++i) {
      UNIVERSALNOTEID unid;
      if (rows.size() - at < sizeof unid) return false;
      std::memcpy(&unid, rows.data() + at, sizeof unid);
      at += sizeof unid;
      bool keep = unid.Note.Innards[0] != 0 && unid.Note.Innards[1] != 0;
      if (keyed) {
        if (rows.size() - at < 4) return false;
        const WORD noteClass = Word(rows.data() + at);
        const WORD indent = Word(rows.data() + at + 2);
        at += 4;
        WORD type = 0;
        std::string_view value;
        size_t total = 0;
        if (!SummaryValue(rows.data() + at, rows.size() - at, st->keyColumn, &type, &value,
                          &total)) {
          if (rows.size() - at < 2) return false;
          total = Word(rows.data() + at);
          if (total < 4 || total > rows.size() - at) return false;
          keep = false;
        } else {
          keep = keep && (noteClass & NOTE_CLASS_DOCUMENT) && indent == 0 &&
                 ValueMatchesKey(type, value, st->key, st->keyCompareFlags);
        }
        at += total;
      }
      if (keep) st->block[st->blockCount++] = unid;
    }
  }
  return true;
}

}  // namespace

WORD OpenViewEntries(LSXLsiSession* session, ViewNavigationState* state, DBHANDLE database,
                     const char* viewName, const char* key, DWORD limit) {
  (void)session;
  if (!state || !database || !viewName || !*viewName) return ERR_FAILURE;
  NOTEID viewId = 0;
  if (STATUS s = FindCollectionView(database, viewName, &viewId)) return s;
  state->viewNoteId = viewId;
  state->limit = limit;
  HCOLLECTION view = 0;
  if (STATUS s = NIFOpenCollection(database, database, viewId, 0, &view)) return s;
  state->view = view;
  FirstRowPosition(state->position);
  state->readStarted = 0;
  state->key[0] = 0;
  if (key && *key) {
    DWORD count = 0;
    STATUS s = NIFFindByKey(view, key, MAXWORD, 0, Position(state->position), &count);
    if (s != NOERROR || count == 0) {
      NIFCloseCollection(view);
      state->view = 0;
      return s ? s : ERR_NOT_FOUND;
    }
    std::strncpy(state->key, key, sizeof state->key - 1);
    state->key[sizeof state->key - 1] = 0;
    state->rangeLeft = count;
    if (count < state->limit) state->limit = count;
    // The column holding the first sorted value and its compare flags.
    platform::view::ViewDesign design;
    if (platform::view::ReadViewDesign(database, viewId, &design) == NOERROR &&
        !design.collation.empty()) {
      state->keyCompareFlags = design.collation[0].compareFlags;
      for (size_t i = 0; i < design.columns.size(); ++i)
        if (strcasecmp(design.columns[i].itemName.c_str(),
                       design.collation[0].itemName.c_str()) == 0) {
          state->keyColumn = static_cast<WORD>(i);
          break;
        }
    }
    // A failed first read leaves an empty block: the reader then hands out nothing.
    FillBlock(state);
    return NOERROR;
  }
  STATUS failure = NOERROR;
  FillBlock(state, &failure);
  return failure;
}

tolva_collection* ReadNextViewEntries(LSXLsiSession* session, ViewNavigationState* state,
                                      TolvaCollection* collection) {
  (void)session;
  if (!state || !collection || state->blockCount == 0 || state->handedOut >= collection->Count)
    return nullptr;
  while (state->handedOut < state->limit) {
    if (state->blockIndex >= state->blockCount && !FillBlock(state)) return nullptr;
    const UNIVERSALNOTEID& unid = state->block[state->blockIndex++];
    if (unid.Note.Innards[0] == 0) continue;
    if (tolva_collection* e = collection->ExistsInCollectionOrView(&unid)) {
      ++state->handedOut;
      return e;
    }
  }
  return nullptr;
}

WORD CloseViewEntries(ViewNavigationState* state) {
  if (!state) return NOERROR;
  if (state->view) NIFCloseCollection(state->view);
  state->view = 0;
  state->limit = state->blockCount = state->blockIndex = state->handedOut = 0;
  state->signal = 0;
  state->rangeLeft = 0;
  state->readStarted = 0;
  return NOERROR;
}
