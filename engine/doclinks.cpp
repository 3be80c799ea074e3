// ChangeDoclinks (2362): document links of the chunk that fit the change's criteria get its
// new values, and links that name their target by an index into the note's link table come
// out carrying the target themselves (engine/links.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/families.h"
#include "engine/links.h"
#include "item/links.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Rewrites document links record by record. Record sends link records to LinkRecord and
// document-link hotspots to HotspotRecord; both take the record apart into LinkParts, leave it
// alone unless Fits agrees, let Apply put the new values in and rebuild it with the 40-byte target
// inside. Replace then hands the rebuilt bytes to the pass. Criteria and new values come from the
// one object behind CurrentDoclinkChange, which has to be filled before the pass starts and kept
// unchanged until it ends.
constexpr WORD kHotspotHead = 26;
constexpr DWORD kTargetInline = 2;
constexpr WORD kDocumentLinkKind = 2;
constexpr WORD kLevelNote = 1, kLevelView = 2, kLevelDatabase = 5;

bool IsLinkData(WORD s) {
  return s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF ||
         s == SIG_CD_TABLECELL_HREF2;
}

// Folds only A to Z, so bytes outside ASCII have to be equal. Server names and anchors are
// compared this way, popups exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; };
           return lower(x) == lower(y);
         });
}

struct LinkParts {
  // Replica in bytes 0-7, view in 8-23, note in 24-39; Fits and Apply both rely on these offsets.
  BYTE target[kNoteLinkSize];
  std::string popup, server, anchor;
  bool hasServer = false, hasAnchor = false;
};

// True when the link fits every given criterion.
bool Fits(const DoclinkChange& d, const LinkParts& l) {
  // A criterion whose match flag is off is skipped, so a change without criteria fits every link.
  // A link without a server or anchor holds empty text here and so fits an empty criterion.
  if (d.replica.match && std::memcmp(l.target, d.matchReplica, 8) != 0) return false;
  if (d.view.match && std::memcmp(l.target + 8, d.matchView, 16) != 0) return false;
  if (d.note.match && std::memcmp(l.target + 24, d.matchNote, 16) != 0) return false;
  if (d.popup.match && l.popup != d.matchPopup) return false;
  if (d.server.match && !EqualNoCase(l.server, d.matchServer)) return false;
  if (d.anchor.match && !EqualNoCase(l.anchor, d.matchAnchor)) return false;
  return true;
}

void Apply(const DoclinkChange& d, LinkParts* l) {
  if (d.replica.replace) std::memcpy(l->target, d.newReplica, 8);
  if (d.view.replace) std::memcpy(l->target + 8, d.newView, 16);
  if (d.note.replace) std::memcpy(l->target + 24, d.newNote, 16);
  if (d.popup.replace) l->popup = d.newPopup;
  if (d.server.replace) {
    l->server = d.newServer;
    l->hasServer = true;
  }
  if (d.anchor.replace) {
    l->anchor = d.newAnchor;
    l->hasAnchor = true;
  }
}

// A text of `bytes` up to its first zero byte.
std::string_view CutAtZero(std::string_view bytes) {
  size_t zero = bytes.find('\0');
  return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

// Puts the rebuilt record (its length word already set to `length`) into a tracked block, one
// zero byte added when the length is odd: the list holds records at even sizes.
STATUS Replace(RecordWork& w, ProcessingContext* c, const std::string& bytes) {
  // A rebuilt record of 65,535 bytes passes the callers' own checks but would reach 65,536 with
  // the padding byte, so it is turned away here. The length word inside an odd record stays odd;
  // only w.length counts the added byte.
  const DWORD even = static_cast<DWORD>(bytes.size() + (bytes.size() & 1));
  if (even > 0xFFFF) return 0;  // would not fit a record: left as it was
  memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, even, 1);
  if (!block || !block->data) {
    if (block) ReleaseBlock(c->session, block);
    return ERR_MEMORY;
  }
  BYTE* out = static_cast<BYTE*>(block->data);
  std::memset(out, 0, even);
  std::memcpy(out, bytes.data(), bytes.size());
  // The work item now points into the block, and w.replacement carries the block along with it, so
  // it is not released here.
  w.record = out;
  w.length = even;
  w.replacement = block;
  MarkModified(c);
  return 0;
}

bool ReadLinkTable(ProcessingContext* c, WORD index, BYTE* out) {
  return FindLinkEntry(c->note, out, index, true, true) == 0;
}

STATUS LinkRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  const BYTE* r = w.record;
  // The smaller of the stored size and the size the record claims: a wrong length word cannot lead
  // past the bytes, and a padding byte is not taken for text.
  const DWORD length = std::min<DWORD>(w.length, ReadWordLE(r, 2));
  // Four header bytes, then either the 40-byte target (4 + 40 = 44) or a two-byte table index (4 +
  // 2 = 6); the texts follow.
  const DWORD textsAt = s == SIG_CD_LINKEXPORT2 ? 44 : 6;
  if (length < textsAt) return 0;
  LinkParts l;
  if (s == SIG_CD_LINKEXPORT2) {
    std::memcpy(l.target, r + 4, kNoteLinkSize);
  } else if (!ReadLinkTable(c, ReadWordLE(r, 4), l.target)) {
    return 0;
  }
  std::string_view texts(reinterpret_cast<const char*>(r + textsAt), length - textsAt);
  l.popup = std::string(CutAtZero(texts));
  // A popup shorter than the texts was ended by a zero byte, and the server name starts right
  // after that zero.
  if (l.popup.size() < texts.size()) {
    std::string_view rest = texts.substr(l.popup.size() + 1);
    l.hasServer = true;
    l.server = std::string(CutAtZero(rest));
    // The 3 covers two zero bytes and at least one byte of anchor: popup "ab" and server "srv"
    // need 8 bytes. Without this test substr could start past the end of rest and throw.
    if (l.popup.size() + l.server.size() + 3 <= texts.size()) {
      l.hasAnchor = true;
      l.anchor = std::string(CutAtZero(rest.substr(l.server.size() + 1)));
    }
  }
  const DoclinkChange& d = CurrentDoclinkChange();
  if (!Fits(d, l)) return 0;
  Apply(d, &l);
  std::string out(4, '\0');
  out.append(reinterpret_cast<const char*>(l.target), kNoteLinkSize);
  out.append(l.popup).push_back('\0');
  out.append(l.server).push_back('\0');
  // An empty anchor is not written, so replacing the anchor with empty text drops it from the
  // record.
  if (l.hasAnchor && !l.anchor.empty()) out.append(l.anchor).push_back('\0');
  if (out.size() > 0xFFFF) return 0;
  WriteWordLE(reinterpret_cast<BYTE*>(out.data()), 0, SIG_CD_LINKEXPORT2);
  WriteWordLE(reinterpret_cast<BYTE*>(out.data()), 2, static_cast<WORD>(out.size()));
  return Replace(w, c, out);
}

STATUS HotspotRecord(RecordWork& w, ProcessingContext* c) {
  const BYTE* r = w.record;
  const DWORD length = std::min<DWORD>(w.length, ReadWordLE(r, 2));
  if (length < kHotspotHead || (ReadDwordLE(r, 4) & kTargetInline)) return 0;
  const WORD anchorLength = ReadWordLE(r, 12), serverLength = ReadWordLE(r, 14),
             popupLength = ReadWordLE(r, 16);
  // Layout read here: head, server, popup, two-byte table index, anchor. With a 5-byte server and
  // a 3-byte popup the index is at 34 and the anchor at 36; in the rebuilt record the target fills
  // 34 to 73 and the anchor starts at 74.
  const DWORD indexAt = kHotspotHead + serverLength + popupLength;
  if (indexAt + 2 + anchorLength > length) return 0;  // parts past the record: left alone
  auto text = [&](DWORD at, WORD n) {
    return std::string(CutAtZero(std::string_view(reinterpret_cast<const char*>(r + at), n)));
  };
  LinkParts l;
  l.server = text(kHotspotHead, serverLength);
  l.popup = text(kHotspotHead + serverLength, popupLength);
  l.anchor = text(indexAt + 2, anchorLength);
  if (!ReadLinkTable(c, ReadWordLE(r, indexAt), l.target)) return 0;
  const DoclinkChange& d = CurrentDoclinkChange();
  if (!Fits(d, l)) return 0;
  Apply(d, &l);
  // 66 is the 26-byte head plus the 40-byte target. The sizes are those of the texts cut at their
  // first zero, so they can be smaller than the lengths read from the head.
  const size_t total = 66 + l.server.size() + l.popup.size() + l.anchor.size();
  if (total > 0xFFFF) return 0;
  std::string out(reinterpret_cast<const char*>(r), kHotspotHead);
  out.append(l.server).append(l.popup);
  out.append(reinterpret_cast<const char*>(l.target), kNoteLinkSize);
  out.append(l.anchor);
  BYTE* head = reinterpret_cast<BYTE*>(out.data());
  WriteWordLE(head, 2, static_cast<WORD>(total));
  // The flag has to change together with the layout: it marks the target as stored in the record,
  // and the test at the top skips records that carry it.
  WriteDwordLE(head, 4, ReadDwordLE(head, 4) | kTargetInline);
  WriteWordLE(head, 12, static_cast<WORD>(l.anchor.size()));
  WriteWordLE(head, 14, static_cast<WORD>(l.server.size()));
  WriteWordLE(head, 16, static_cast<WORD>(l.popup.size()));
  // The level word has to agree with the ids now in the target. The view is handled before the
  // note so that a database link given both climbs 5 to 2 to 1; in the other order it would stop
  // at 2. A zero view sends a note or view link back to 5, and the note step then leaves it there.
  WORD level = ReadWordLE(head, 10);
  static const BYTE kZero[16] = {};
  if (d.view.replace) {
    const bool zero = std::memcmp(d.newView, kZero, 16) == 0;
    if (!zero && level == kLevelDatabase) level = kLevelView;
    if (zero && (level == kLevelNote || level == kLevelView)) level = kLevelDatabase;
  }
  if (d.note.replace) {
    const bool zero = std::memcmp(d.newNote, kZero, 16) == 0;
    if (!zero && level == kLevelView) level = kLevelNote;
    else if (zero && level == kLevelNote) level = kLevelView;
  }
  WriteWordLE(head, 10, level);
  return Replace(w, c, out);
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  if (w.length < 4) return 0;
  // In this variant, link records that already carry their target are passed over, and only links
  // that go through the table are converted.
  if (s == SIG_CD_LINKEXPORT2 && c->actionArg1 == kDoclinkFixupVariant) return 0;
  if (s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2) return LinkRecord(w, s, c);
  if (IsLinkData(s) && w.length >= kHotspotHead && ReadWordLE(w.record, 8) == kDocumentLinkKind)
    return HotspotRecord(w, c);
  if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && w.length >= 6 &&
      ReadWordLE(w.record, 4) == SIG_CD_LINK2) {
    // The bracket names the self-contained form its link now has.
    std::string copy(reinterpret_cast<const char*>(w.record), w.length);
    // The bracket keeps its size, so no tracked block is needed. The local copy ends with this
    // function and must be emitted before it returns.
    WriteWordLE(reinterpret_cast<BYTE*>(copy.data()), 4, SIG_CD_LINKEXPORT2);
    MarkModified(c);
    w.length = 0;
    return EmitRecord(reinterpret_cast<const BYTE*>(copy.data()), s,
                      static_cast<WORD>(copy.size()), &c->writer);
  }
  return 0;
}

}  // namespace

// One object for the whole process, returned by reference so that a caller can fill it. Its values
// stay until they are overwritten, so a new change must set every flag it depends on.
DoclinkChange& CurrentDoclinkChange() {
  static DoclinkChange change;
  return change;
}

// A const object at namespace scope has internal linkage by default; this declaration makes the
// table visible to other source files.
extern const ActionFamily kDoclinkFamily;
const ActionFamily kDoclinkFamily = {
    [](WORD code) { return code == kActionChangeDoclinks; }, nullptr, Record, nullptr, nullptr};
