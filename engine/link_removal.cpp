// RemoveHotspots (2389) and RemoveLinks (2390): hotspots and links leave the chunk, the text
// they held stays with its font (engine/links.h). A record may decide for later nodes: those
// get kNodeDropOnArrival and are dropped when they arrive.
#include "engine/families.h"
#include "engine/links.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"

namespace {

// The link values are compared with the WORD at offset 4 of a hotspot begin, the flag with the
// DWORD at offset 6.
constexpr WORD kUrlLink = 11, kDocumentLink = 32;
constexpr DWORD kKeptUrlFlag = 0x1000;

// The signature a BEGIN or END brackets. Null, other records and records under 6 bytes give 0, so
// callers need no check of their own.
WORD Bracketed(const RecordNode* n) {
  return n && (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) && n->length >= 6
             ? ReadWordLE(n->bytes, 4)
             : 0;
}
bool IsBegin(const RecordNode* n) { return n && n->signature == SIG_CD_BEGIN; }
bool IsEnd(const RecordNode* n) { return n && n->signature == SIG_CD_END; }
bool IsDoclink(WORD s) { return s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2; }
bool IsLinkData(WORD s) {
  return s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF ||
         s == SIG_CD_TABLECELL_HREF2;
}
bool IsBracketedPart(WORD s) {
  return s == SIG_CD_TARGET || s == SIG_CD_IDNAME || s == SIG_CD_TABLECELL_IDNAME;
}
// A record under 10 bytes gives 0, a kind Removable treats as one to keep.
WORD LinkKind(const RecordNode* n) { return n->length >= 10 ? ReadWordLE(n->bytes, 8) : 0; }

void Mark(RecordNode* n) { n->flags |= kNodeDropOnArrival; }
bool Marked(const RecordNode* n) { return n && (n->flags & kNodeDropOnArrival); }

// Marks the nodes from `from` through the next END; the END, or null when there is none.
RecordNode* MarkThroughEnd(RecordNode* from) {
  // The first END stops the walk whatever it brackets; nesting is not counted.
  for (RecordNode* n = from; n; n = NextLiveNode(n)) {
    Mark(n);
    if (IsEnd(n)) return n;
  }
  return nullptr;
}

// Judges each record as it arrives; a length of 0 drops it. Text matches no branch, so it stays
// unless its node was marked earlier.
STATUS RemoveHotspotsRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* current = c->currentNode;
  bool drop = false;
  if (Marked(current) || IsHotspotRecord(s) || s == SIG_CD_BAR || s == SIG_CD_BUTTON ||
      IsDoclink(s)) {
    drop = true;
  } else if (IsLinkData(s) && w.length >= 10) {
    const WORD kind = ReadWordLE(w.record, 8);
    drop = kind == 1 || kind == 2 || kind == 5;
  } else if (s == SIG_CD_BEGIN && current) {
    const WORD named = Bracketed(current);
    if (IsHotspotBegin(named)) {
      drop = true;
    } else if (named == SIG_CD_BAR || IsDoclink(named)) {
      drop = true;
      // The contents go with the BEGIN: marked here, they are dropped by the first test above when
      // their turn comes.
      MarkThroughEnd(NextLiveNode(current));
    }
  } else if (s == SIG_CD_END && current) {
    const WORD named = Bracketed(current);
    drop = IsHotspotRecord(named) || IsDoclink(named);
  } else if (IsBracketedPart(s)) {
    // These records do not say what they belong to, so the nearest BEGIN before them decides.
    const RecordNode* n = PreviousLiveNode(current);
    while (n && !IsBegin(n)) n = PreviousLiveNode(n);
    const WORD named = Bracketed(n);
    drop = n && (IsHotspotBegin(named) || IsDoclink(named));
  }
  if (drop) w.length = 0;
  return 0;
}

// RemoveLinks' verdict on the hotspot that starts at `from`: removable unless its begin or its
// link data says it is kept.
bool Removable(const RecordNode* from, bool keepUrls) {
  // Reads ahead to the first hotspot end and changes nothing. With keepUrls, type 11 with flags
  // 0x1000 is kept; with flags 0 it is removable unless link data of kind 1 follows.
  for (const RecordNode* n = from; n; n = NextLiveNode(n)) {
    const WORD s = n->signature;
    if (IsHotspotBegin(s)) {
      const WORD type = n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
      const DWORD flags = n->length >= 10 ? ReadDwordLE(n->bytes, 6) : 0;
      if ((type == kUrlLink && keepUrls && (flags & kKeptUrlFlag)) ||
          (type != kUrlLink && type != kDocumentLink))
        return false;
    } else if (IsLinkData(s)) {
      const WORD kind = LinkKind(n);
      if ((kind == 1 && keepUrls) || (kind != 1 && kind != 2)) return false;
    } else if (IsHotspotEnd(s)) {
      break;
    }
  }
  return true;
}

// Decides a whole hotspot at its first record, which is either the hotspot begin or the BEGIN
// around it. Later structure records are marked, text nodes are passed over, and the start itself
// is dropped only once the closing record is found.
STATUS RemoveLinksStart(RecordWork& w, WORD s, RecordNode* current, bool keepUrls) {
  RecordNode* begin = current;
  while (begin && !IsHotspotBegin(begin->signature)) begin = NextLiveNode(begin);
  if (!begin) return 0;
  const bool removable = Removable(current, keepUrls);
  if (begin != current)
    for (RecordNode* n = NextLiveNode(current); n && n != begin; n = NextLiveNode(n)) Mark(n);
  if (!removable) return 0;
  // A bare hotspot begin is closed by its hotspot end; one inside a BEGIN runs on to the END that
  // brackets a hotspot record.
  const bool atBegin = IsHotspotBegin(s);
  for (RecordNode* n = NextLiveNode(current); n; n = NextLiveNode(n)) {
    const WORD ns = n->signature;
    if (IsHotspotEnd(ns)) {
      Mark(n);
      if (atBegin) {
        w.length = 0;
        return 0;
      }
    } else if (IsBegin(n) && IsDoclink(Bracketed(n))) {
      // A nested document link goes whole; the scan resumes after its END.
      n = MarkThroughEnd(n);
      // Without an END the start record stays, though the nodes already marked still go.
      if (!n) return 0;
    } else if (IsBegin(n)) {
      while (n && !IsEnd(n)) n = NextLiveNode(n);
      // Any other bracketed group is stepped over unmarked, so its records stay.
      if (!n) return 0;
    } else if (IsEnd(n) && IsHotspotRecord(Bracketed(n))) {
      Mark(n);
      w.length = 0;
      return 0;
    } else if (IsHotspotBegin(ns) || IsBracketedPart(ns) || IsLinkData(ns) || IsDoclink(ns)) {
      Mark(n);
    }
  }
  return 0;  // no end: the start stays, what was marked goes
}

STATUS RemoveLinksRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* current = c->currentNode;
  if (!current) return 0;
  // Must come first: a marked record was settled at an earlier one and must not start a scan of
  // its own.
  if (Marked(current)) {
    w.length = 0;
    return 0;
  }
  if (IsHotspotBegin(s) || (s == SIG_CD_BEGIN && IsHotspotBegin(Bracketed(current))))
    return RemoveLinksStart(w, s, current, c->actionArg1 != 0);
  if (IsDoclink(s)) {
    w.length = 0;
  } else if (s == SIG_CD_BEGIN && IsDoclink(Bracketed(current))) {
    // The BEGIN is dropped only when its END exists.
    if (RecordNode* end = MarkThroughEnd(NextLiveNode(current))) {
      Mark(end);
      w.length = 0;
    }
  }
  return 0;
}

}  // namespace

extern const ActionFamily kLinkRemovalFamily;
const ActionFamily kLinkRemovalFamily = {
    [](WORD code) { return code == kActionRemoveHotspots || code == kActionRemoveLinks; },
    nullptr,
    [](RecordWork& w, WORD s, ProcessingContext* c) {
      // The code test above admits just two actions, so anything but RemoveHotspots is
      // RemoveLinks.
      return c->action == kActionRemoveHotspots ? RemoveHotspotsRecord(w, s, c)
                                                : RemoveLinksRecord(w, s, c);
    },
    nullptr, nullptr};
