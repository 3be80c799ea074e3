/*
 * Finds paragraph definitions that a rendering can treat as one and points the references of the
 * later ones at the first. One walk forward gathers the ids in hide records, a walk backward keeps
 * the definitions that a later reference uses, and the pairwise test in Alike then fills a map
 * from id to id, by which the list is rewritten in place. The caller's ParagraphTables carries the
 * result and the undo notes, so RestoreParagraphIds has to run before the tables are released or
 * another consolidation starts, as both drop those notes.
 */
#include "records/consolidate.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/status.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr DWORD kArrayBlock = 65406;
constexpr WORD kDefaultMargin = 1440;

// First flag word (62), second flag word (68).
constexpr WORD kPaginateBefore = 0x0001;
constexpr WORD kHideIf = 0x0800;
constexpr WORD kListBits = 0x1400;
constexpr WORD kHideBits = 0xEA70;
constexpr WORD kLmOffset = 0x0004;
constexpr WORD kLmPercent = 0x0008;
constexpr WORD kLmfOffset = 0x0010;
constexpr WORD kLmfPercent = 0x0020;
constexpr WORD kRmOffset = 0x0040;
constexpr WORD kRmPercent = 0x0080;
constexpr WORD kDefaultLeft = 0x0100;
constexpr WORD kDefaultFirst = 0x0200;
constexpr WORD kListStyleBits = 0x3802;

// A set of paragraph definition ids. Items number their definitions from 1 up, so the set
// grows to the largest id it holds rather than taking a bit for each of the 65,536 at once.
class IdSet {
 public:
  void set(WORD id) {
    // Growing to id + 1 makes the id itself a valid index; an id past the end simply reads as
    // absent in operator[], so lookups need no check.
    if (id >= bits_.size()) bits_.resize(size_t(id) + 1);
    bits_[id] = true;
  }
  bool operator[](WORD id) const { return id < bits_.size() && bits_[id]; }

 private:
  std::vector<bool> bits_;
};

// A view of a record's bytes, which it borrows from the list node. The accessors check no bounds:
// flags2 reads up to byte 70, which is why shorter definitions are never collected.
struct Definition {
  const BYTE* r;
  DWORD length;
  WORD id() const { return ReadWordLE(r, 4); }
  WORD word(size_t at) const { return ReadWordLE(r, at); }
  WORD flags() const { return word(62); }
  WORD flags2() const { return word(68); }
};

bool DefaultValue(WORD v) { return v == 0 || v == kDefaultMargin; }

// The margin test of rules 8 and 9 (and of rule 11's offsets): equal, or different only where
// one side takes the default and the other stands at 0 or one inch.
bool MarginsDiffer(WORD a, WORD b, bool aDefault, bool bDefault) {
  if (a == b) return false;
  // The side with the default bit may hold any number; only the other side's value counts. With
  // a's bit set, a = 720 and b = 0 pass as equal, while b = 700 differs.
  return !((aDefault && DefaultValue(b)) || (bDefault && DefaultValue(a)));
}

// Rule 11 for one margin: offsets at `offsetAt`, percents at `percentAt`.
bool ExtensionDiffers(const Definition& a, const Definition& b, WORD offsetBit, WORD percentBit,
                      WORD defaultBit, size_t offsetAt, size_t percentAt) {
  // The flags of a choose the comparison, so the arguments are not interchangeable: with neither
  // bit set in a, the margin counts as equal whatever b holds.
  WORD af = a.flags2(), bf = b.flags2();
  bool aDefault = af & defaultBit, bDefault = bf & defaultBit;
  WORD aOffset = a.word(offsetAt), bOffset = b.word(offsetAt);
  WORD aPercent = a.word(percentAt), bPercent = b.word(percentAt);
  if (af & offsetBit) {
    if ((bf & offsetBit) && aOffset != bOffset)
      return MarginsDiffer(aOffset, bOffset, aDefault, bDefault);
    // An offset and a percent are not compared by number. An offset of 1440 in a against 20
    // percent in b differs, unless b has its default bit set.
    return (bf & percentBit) && (aDefault || DefaultValue(aOffset)) && bPercent != 0 && !bDefault;
  }
  if (af & percentBit) {
    if ((bf & percentBit) && aPercent != bPercent)
      return !((aDefault && bPercent == 0) || (bDefault && aPercent == 0));
    return (bf & offsetBit) && (aDefault || aPercent == 0) && !DefaultValue(bOffset) && !bDefault;
  }
  return false;
}

// Candidate `a` (later in the array) and definition `b`.
bool Alike(const Definition& a, const Definition& b, const IdSet& hidden, bool respectHidden) {
  WORD aFlags = a.flags(), bFlags = b.flags();
  // Two list definitions never merge, even when identical. Rule 7 refuses a pair where just one
  // has list bits or where those bits differ, so a definition with list bits keeps its own id.
  if ((aFlags & kListBits) && (bFlags & kListBits)) return false;               // 1
  if (a.length != b.length) return false;                                       // 2
  if (a.word(6) != b.word(6)) return false;                                     // 3
  WORD tabs = a.word(20);
  // The bytes from 22 to 61 are not compared anywhere in this function, so definitions that differ
  // only there still merge.
  if (tabs != b.word(20) || (tabs && ReadDwordLE(a.r, 64) != ReadDwordLE(b.r, 64)))
    return false;                                                               // 4
  for (size_t at : {8, 10, 12})
    if (a.word(at) != b.word(at)) return false;                                 // 5
  // This holds whether or not respectHidden is set. It also means that an id named by a hide
  // record maps only to itself.
  if ((aFlags | bFlags) & kHideIf || hidden[a.id()] || hidden[b.id()]) return false;  // 6
  WORD aFlags2 = a.flags2(), bFlags2 = b.flags2();
  // Other flag differences are let through here, such as the default-margin bits, which the margin
  // rules below weigh themselves.
  if ((aFlags != bFlags || aFlags2 != bFlags2) &&
      ((aFlags & kListBits) != (bFlags & kListBits) ||
       (aFlags2 & kListStyleBits) != (bFlags2 & kListStyleBits) ||
       (respectHidden && (aFlags & kHideBits) != (bFlags & kHideBits))))
    return false;                                                               // 7
  if (MarginsDiffer(a.word(14), b.word(14), aFlags2 & kDefaultLeft, bFlags2 & kDefaultLeft))
    return false;                                                               // 8
  if (MarginsDiffer(a.word(18), b.word(18), aFlags2 & kDefaultFirst, bFlags2 & kDefaultFirst))
    return false;                                                               // 9
  if (a.word(16) != b.word(16)) return false;                                   // 10
  // The last word read below is at 80 and ends at byte 82. Rule 2 made the lengths equal, so this
  // one check covers b too.
  if (a.length > 70 && a.length >= 82) {                                        // 11
    if (ExtensionDiffers(a, b, kLmOffset, kLmPercent, kDefaultLeft, 70, 72)) return false;
    if (ExtensionDiffers(a, b, kLmfOffset, kLmfPercent, kDefaultFirst, 74, 76)) return false;
    if (aFlags2 & kRmOffset) {
      if (a.word(78) != b.word(78)) return false;
    } else if (aFlags2 & kRmPercent) {
      WORD ap = a.word(80), bp = b.word(80);
      // Percents outside 1 to 99 count as the same: 0 against 100 passes, 0 against 50 does not.
      if (ap != bp && ((ap >= 1 && ap <= 99) || (bp >= 1 && bp <= 99))) return false;
    }
  }
  if ((aFlags & kPaginateBefore) != (bFlags & kPaginateBefore)) return false;   // 12
  return true;
}

// Id field offsets of the records whose references are rewritten.
int ReferenceOffsets(WORD signature, size_t at[2], DWORD length) {
  int n = 0;
  auto add = [&](size_t offset) {
    // A field that would run past the record is left out, so a SIG_CD_PABFORMREF of 5 bytes yields
    // only offset 2. No signature adds more than the two entries that at can hold.
    if (offset + 2 <= length) at[n++] = offset;
  };
  switch (signature) {
    case SIG_CD_PABREFERENCE: add(2); break;
    case SIG_CD_PABHIDE: add(4); break;
    case SIG_CD_PABFORMREF: add(2); add(4); break;
    case SIG_CD_STYLENAME: add(6); break;
    default: break;
  }
  return n;
}

}  // namespace

void ReleaseParagraphTables(LSXLsiSession* session, ParagraphTables* t) {
  if (!t) return;
  if (t->block) ReleaseBlock(session, t->block);
  t->block = nullptr;
  // The array lies inside the block just released, so it is only forgotten, not freed by itself.
  t->paragraphs = nullptr;
  t->paragraphCount = 0;
  if (t->mapKeys) TOLVA_FREE(session, t->mapKeys);
  if (t->mapValues) TOLVA_FREE(session, t->mapValues);
  t->mapKeys = t->mapValues = nullptr;
  t->mapCount = 0;
  t->hideIds.clear();
  t->rewritten.clear();
  t->rewrittenList = nullptr;
}

void RestoreParagraphIds(ParagraphTables* t) {
  if (!t) return;
  // Undone newest first, so a field noted more than once would end with its oldest value. The
  // nodes and their bytes must still exist.
  for (auto it = t->rewritten.rbegin(); it != t->rewritten.rend(); ++it)
    WriteWordLE(it->node->bytes, it->offset, it->id);
  if (t->rewrittenList) t->rewrittenList->rewrittenForRendering = 0;
  t->rewritten.clear();
  t->rewrittenList = nullptr;
}

int FindNamedStyleParagraph(const ParagraphTables* t, WORD id, WORD* position) {
  if (!t) return 0;
  for (size_t i = 0; i < t->hideIds.size(); ++i)
    if (t->hideIds[i] == id) {
      // With a repeated id the first position is given; when nothing matches, *position is left
      // untouched.
      if (position) *position = static_cast<WORD>(i);
      return 1;
    }
  return 0;
}

STATUS ConsolidateParagraphs(ProcessingContext* context, ParagraphTables* tables) {
  if (!context || !tables) return ERR_BAD_ARG;
  TolvaRTItem* item = context->chunk && context->chunk->item ? context->chunk->item
                                                             : BuilderItem(context);
  // A missing item or state gives a null list, which the consolidation takes as an empty one and
  // answers with NOERROR.
  RecordList* list = item && item->state ? item->state->loadedList : nullptr;
  return ConsolidateParagraphList(BuilderSession(context), list, tables);
}

STATUS ConsolidateParagraphList(LSXLsiSession* session, RecordList* list, ParagraphTables* t) {
  if (!t) return ERR_BAD_ARG;
  ReleaseParagraphTables(session, t);
  // With 8-byte pointers the block would hold 8175 entries, so the limit of 2048 decides. It also
  // keeps the counts and map indexes within a WORD.
  const size_t capacity = std::min<size_t>(kArrayBlock / sizeof(RecordNode*), kParagraphArrayMax);

  auto hidden = std::make_unique<IdSet>();
  auto referencedLater = std::make_unique<IdSet>();
  auto collected = std::make_unique<IdSet>();
  RecordNode* last = nullptr;
  for (RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
    last = n;
    if (n->signature == SIG_CD_PABHIDE && n->bytes && n->length >= 6) {
      WORD id = ReadWordLE(n->bytes, 4);
      t->hideIds.push_back(id);
      hidden->set(id);
    }
  }
  // Walking backwards tells, at each definition, whether a later reference uses its id.
  std::vector<RecordNode*> used;
  // Only SIG_CD_PABREFERENCE makes a definition used; one whose references all stand before it is
  // not collected.
  for (RecordNode* n = last; n; n = n->previous) {
    if (!n->bytes) continue;
    if (n->signature == SIG_CD_PABREFERENCE && n->length >= 4)
      referencedLater->set(ReadWordLE(n->bytes, 2));
    else if (n->signature == SIG_CD_PABDEFINITION && n->length >= 70 &&
             (*referencedLater)[ReadWordLE(n->bytes, 4)])
      used.push_back(n);
  }
  // In list order: the first used definition of each id.
  std::vector<RecordNode*> first;
  for (auto it = used.rbegin(); it != used.rend() && first.size() < capacity; ++it) {
    WORD id = ReadWordLE((*it)->bytes, 4);
    // For definition 5, another definition 5 and then a reference to 5, both definitions are in
    // used, and only the first is kept. Ids in the array are therefore unique.
    if ((*collected)[id]) continue;
    collected->set(id);
    first.push_back(*it);
  }
  const WORD count = static_cast<WORD>(first.size());
  if (count < 2) {
    t->hideIds.clear();
    return NOERROR;  // nothing to merge: no array is needed
  }
  memblock_info* block = TOLVA_ALLOC_LARGE_BLOCK(session, kArrayBlock, 1);
  if (!block || !block->data) {
    if (block) ReleaseBlock(session, block);
    TolvaFreeUpExcess(session, 1, 4096);
    block = TOLVA_ALLOC_BLOCK(session, kArrayBlock, 1);
    if (!block || !block->data) {
      if (block) ReleaseBlock(session, block);
      t->hideIds.clear();
      return ERR_MEMORY;
    }
  }
  auto* array = static_cast<RecordNode**>(block->data);
  std::copy(first.begin(), first.end(), array);
  // The block goes into the tables before the map is allocated, so that the release on failure
  // below frees it as well.
  t->block = block;
  t->paragraphs = array;
  t->paragraphCount = count;
  // Two bytes for each WORD id. One entry per definition is enough, because an id enters the map
  // as a key only once.
  t->mapKeys = static_cast<WORD*>(TOLVA_ALLOC(session, count * 2u, 1));
  t->mapValues = static_cast<WORD*>(TOLVA_ALLOC(session, count * 2u, 1));
  if (!t->mapKeys || !t->mapValues) {
    ReleaseParagraphTables(session, t);
    return ERR_MEMORY;
  }

  std::vector<Definition> defs;
  defs.reserve(count);
  for (WORD i = 0; i < count; ++i) defs.push_back({array[i]->bytes, array[i]->length});
  auto inMap = std::make_unique<IdSet>();  // ids present as key or value
  auto isKey = std::make_unique<IdSet>();
  auto add = [&](WORD key, WORD value) {
    t->mapKeys[t->mapCount] = key;
    t->mapValues[t->mapCount] = value;
    ++t->mapCount;
    inMap->set(key);
    inMap->set(value);
    isKey->set(key);
  };
  const size_t n = count;
  // Every definition below m is already in the map, so both loops can jump ahead to it.
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i < m) i = m;
    if (i >= n) break;
    WORD idI = defs[i].id();
    if (!(*inMap)[idI]) {
      // A definition not yet mapped becomes the one others merge into. Its identity pair means a
      // target always maps to itself, so one lookup resolves any id.
      add(idI, idI);
      if (i >= m) m = i + 1;
    }
    // For ids 3, 5, 8, 9 where 8 is like 3, the pairs come out as 3 to 3, 8 to 3, 5 to 5 and 9 to
    // 9. The test is always against definition i, since likeness does not carry over: left margins
    // 0 and 1440 each match one with the default bit, but not each other.
    for (size_t k = i + 1; t->mapCount < capacity; ++k) {
      if (k < m) k = m;
      if (k >= n) break;
      WORD idK = defs[k].id();
      if ((*inMap)[idK]) {
        if (k == m) m = k + 1;
      } else if (idK == idI) {
      } else if (Alike(defs[k], defs[i], *hidden, t->respectHiddenFormulas != 0)) {
        if (t->mapCount < n) {
          add(idK, idI);
          if (k == m) m = k + 1;
        }
        while (m < n && (*isKey)[defs[m].id()]) ++m;
      }
    }
    m = std::max(m, i);
  }
  t->hideIds.clear();
  if (t->mapCount == 0) return NOERROR;

  // The first pair of each key decides; identity pairs change nothing.
  const WORD largestKey = *std::max_element(t->mapKeys, t->mapKeys + t->mapCount);
  std::vector<WORD> target(size_t(largestKey) + 1);
  auto mapped = std::make_unique<IdSet>();
  for (WORD p = 0; p < t->mapCount; ++p)
    if (!(*mapped)[t->mapKeys[p]]) {
      mapped->set(t->mapKeys[p]);
      target[t->mapKeys[p]] = t->mapValues[p];
    }
  bool changed = false;
  for (RecordNode* node = list->first; node; node = node->next) {
    if (!node->bytes) continue;
    size_t at[2];
    int fields = ReferenceOffsets(node->signature, at, node->length);
    for (int f = 0; f < fields; ++f) {
      WORD id = ReadWordLE(node->bytes, at[f]);
      // The mapped test must come first: it keeps ids above the largest key from indexing past
      // target.
      if ((*mapped)[id] && target[id] != id) {
        // The old id is noted before it is overwritten. Definition records are not touched and
        // keep their own ids.
        t->rewritten.push_back({node, static_cast<WORD>(at[f]), id});
        WriteWordLE(node->bytes, at[f], target[id]);
        changed = true;
      }
    }
  }
  // A map of identity pairs alone changes no record, and the list then stays unmarked.
  if (changed) {
    list->rewrittenForRendering = 1;
    t->rewrittenList = list;
  }
  return NOERROR;
}
