// Fix-up (action 2828): tables without cells, stray cells and table records, unbalanced table
// ends (the default mode); text brackets across hotspots, hotspot ends without a begin, URL
// hotspots left open before a document link, check-mark list definitions (modes 12 and 13);
// keyword fields, check-box controls and check-mark lists written as text (mode 11). The
// chunk's Fixup runs it with the emitter's fix-up mode on.
#include <cstring>
#include <new>
#include <vector>

#include "engine/answers.h"
#include "engine/choicelist.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kFixupAction = 2828;
constexpr WORD kSigTableRecord = 0xFF5C;
constexpr WORD kSigTableRecord2 = 0xFFFC;
constexpr WORD kSigDoclink = 0xFF91;
constexpr WORD kSigSectionBar = 0xFFAC;
constexpr WORD kSigHotspotEnd127 = 127;
constexpr WORD kCheckmarkList = 0x0400;   // paragraph flags at 62
constexpr WORD kEmptyBox = 0x2000;        // paragraph flags at 68
constexpr WORD kTickedBox = 0x0002;

// The prefix points at a string literal, so there is nothing to free. FormsAsText sets it at a
// paragraph reference and uses it up at a later text record.
struct FixupState {
  const char* prefix = nullptr;  // a check box to write before the next text run
};

bool Serves(WORD code) { return code == kFixupAction; }

// Every mode gets the state, though only mode 11 reads it.
STATUS SetUp(ProcessingContext* c) {
  c->familyState = new (std::nothrow) FixupState();
  return c->familyState ? 0 : ERR_MEMORY;
}
// Also runs after a failed set-up, where the pointer is null and the delete does nothing.
void Release(ProcessingContext* c) {
  delete static_cast<FixupState*>(c->familyState);
  c->familyState = nullptr;
}

// The signature that a BEGIN or END record names, from the word at offset 4. Null, other records
// and records under 6 bytes give 0, so results of a node walk can be passed in unchecked.
WORD Bracketed(const RecordNode* n) {
  return n && (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) && n->length >= 6
             ? ReadWordLE(n->bytes, 4)
             : 0;
}
bool Is(const RecordNode* n, WORD s) { return n && n->signature == s; }
bool IsBeginOf(const RecordNode* n, WORD s) { return Is(n, SIG_CD_BEGIN) && Bracketed(n) == s; }
bool IsEndOf(const RecordNode* n, WORD s) { return Is(n, SIG_CD_END) && Bracketed(n) == s; }
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTextSig(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
bool IsHotspotBegin(WORD s) {
  return s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}
bool IsHotspotEndSig(WORD s) {
  return s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_HOTSPOTEND || s == kSigHotspotEnd127;
}
bool IsParagraphSig(WORD s) {
  return s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE;
}

// Only the table repairs count, once per repair and not per record removed; modes 11 to 13 call
// MarkModified instead.
void Count(ProcessingContext* c) { ++AnswerValue(c->session); }
// Only ever raises the mark, so a shorter skip cannot cut off a longer one set earlier.
void Skip(ProcessingContext* c, DWORD number) {
  if (number > c->skipThroughRecord) c->skipThroughRecord = number;
}

// The default mode: table repairs.
STATUS RepairTables(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* node = c->currentNode;
  const DWORD number = static_cast<DWORD>(c->recordNumber);
  if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_TABLEBEGIN || s == kSigTableRecord ||
      IsBeginOf(node, SIG_CD_PRETABLEBEGIN) || IsEndOf(node, SIG_CD_PRETABLEBEGIN)) {
    // Counts along with the walk so that a node found ahead can be turned into a record number.
    // With the opening at 10 and a table end two nodes later, the skip runs through 12.
    DWORD at = number;
    for (RecordNode* n = NextLiveNode(node); n; n = NextLiveNode(n)) {
      ++at;
      // A cell before any table end or paragraph means the opening is sound, so it is left to the
      // tests below.
      if (IsCell(n->signature)) break;
      if (IsTableEnd(n->signature)) {  // a table without cells
        Skip(c, at);
        w.length = 0;
        Count(c);
        return 0;
      }
      // The skip stops one short because the paragraph itself must survive: opening at 10,
      // paragraph at 12, skip through 11.
      if (IsParagraphSig(n->signature)) {  // text before any cell
        Skip(c, at - 1);
        w.length = 0;
        Count(c);
        return 0;
      }
    }
    // The other opening records are done here; a table record must still pass the placement test
    // at the end.
    if (s != kSigTableRecord) return 0;
  }
  if (IsCell(s)) {
    if (c->tableNesting == 0) {
      w.length = 0;
      Count(c);
    }
    return 0;
  }
  // Clearing the flag limits the removal to this one end; later ends are kept unless the flag is
  // set again.
  if (IsTableEnd(s) && c->tableEndUnbalanced) {
    c->tableEndUnbalanced = 0;
    w.length = 0;
    Count(c);
    return 0;
  }
  // A table record stays only inside a table and directly after a PRETABLEBEGIN. Otherwise it goes
  // together with the unbroken run of followers that belong to it: at 20 with two such followers,
  // the skip runs through 22.
  if (s == kSigTableRecord) {
    RecordNode* previous = PreviousLiveNode(node);
    if (c->tableNesting && Is(previous, SIG_CD_PRETABLEBEGIN)) return 0;
    w.length = 0;
    Count(c);
    DWORD at = number;
    for (RecordNode* n = NextLiveNode(node);
         n && (Is(n, kSigTableRecord2) || IsEndOf(n, SIG_CD_PRETABLEBEGIN)); n = NextLiveNode(n))
      Skip(c, ++at);
  }
  return 0;
}

// A hotspot end (or the end of its bracket) with no begin before it since the last cell.
bool HotspotEndWithoutBegin(RecordNode* from, bool sections) {
  bool sawEnd = false;
  for (RecordNode* n = from; n; n = PreviousLiveNode(n)) {
    WORD s = n->signature;
    if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN ||
        IsBeginOf(n, SIG_CD_V4HOTSPOTBEGIN) || IsBeginOf(n, SIG_CD_V5HOTSPOTBEGIN))
      return false;
    // The section-aware scan passes over cells and table ends. A section bar counts as the begin
    // only once another hotspot end was met on the way back; without such an end the answer is
    // false.
    if (sections) {
      if (s == kSigSectionBar && sawEnd) return false;
      if (s == SIG_CD_V4HOTSPOTEND || IsEndOf(n, SIG_CD_V4HOTSPOTEND)) sawEnd = true;
      continue;
    }
    if (s == SIG_CD_V4HOTSPOTEND || IsEndOf(n, SIG_CD_V4HOTSPOTEND) || IsCell(s) ||
        IsTableEnd(s))
      return true;
  }
  // The item's start came first: no begin either.
  return sections ? sawEnd : true;
}

// Modes 12 and 13: hotspot brackets; 13 also clears check-mark lists.
STATUS RepairHotspots(RecordWork& w, WORD s, ProcessingContext* c, bool mode13) {
  RecordNode* node = c->currentNode;
  RecordNode* next = NextLiveNode(node);
  if (mode13 && s == SIG_CD_PABDEFINITION && w.length >= 70) {
    WORD flags = ReadWordLE(w.record, 62), box = ReadWordLE(w.record, 68);
    if ((flags & kCheckmarkList) && (box & (kEmptyBox | kTickedBox))) {
      // The changed copy stands in for the record until the next call on this thread. It is
      // made on first use: a fixed buffer here would be thread-local storage every thread
      // (the process's first included) clears at its start.
      thread_local std::vector<BYTE> copy;
      copy.assign(w.record, w.record + w.length);
      // Only the list and box bits are cleared: words 0x0401 and 0x2000 become 0x0001 and 0. The
      // length test of 70 keeps the word at 68 inside the record.
      WriteWordLE(copy.data(), 62, static_cast<WORD>(flags & ~kCheckmarkList));
      WriteWordLE(copy.data(), 68, static_cast<WORD>(box & ~(kEmptyBox | kTickedBox)));
      w.record = copy.data();
      MarkModified(c);
    }
    return 0;
  }
  // First half of moving a text bracket inside a hotspot: the BEGIN that stands outside is dropped
  // here, and the next branch writes a new one after the hotspot's begin.
  if (Is(node, SIG_CD_BEGIN) && IsTextSig(Bracketed(node)) && next &&
      Is(next, SIG_CD_BEGIN) && IsHotspotBegin(Bracketed(next))) {
    w.length = 0;
    MarkModified(c);
    return 0;
  }
  // Looks for a text END before the hotspot's end, which would close a bracket opened outside.
  // Text BEGIN, hotspot BEGIN, hotspot record, text, text END thus becomes hotspot BEGIN, hotspot
  // record, text BEGIN, text, text END.
  if (IsHotspotBegin(s) && next && IsTextSig(next->signature)) {
    for (RecordNode* n = next; n; n = NextLiveNode(n)) {
      if (IsHotspotEndSig(n->signature)) break;
      if (Is(n, SIG_CD_END)) {
        if (IsTextSig(Bracketed(n))) {
          // The hotspot record is written here and its work length zeroed, because the new BEGIN
          // must follow it and the pass copies the record only after the handler returns.
          STATUS st = EmitSourceRecord(c, w.record, s, w.length);
          if (st == 0) st = EmitBeginRecord(Bracketed(n), 0, &c->writer);
          w.length = 0;
          MarkModified(c);
          return st;
        }
        break;
      }
    }
    return 0;
  }
  if (c->hotspotDepth <= 0 && (s == SIG_CD_V4HOTSPOTEND || IsEndOf(node, SIG_CD_V4HOTSPOTEND))) {
    RecordNode* from = PreviousLiveNode(node);
    // An END bracket normally follows its own hotspot end record; stepping over that record keeps
    // the scan from taking it for an earlier hotspot's end.
    if (s == SIG_CD_END) from = PreviousLiveNode(from);
    if (HotspotEndWithoutBegin(from, !mode13)) {
      w.length = 0;
      MarkModified(c);
    }
    return 0;
  }
  // Searches back to the nearest hotspot end for an open hotspot of type 11 with flag 0x1000. The
  // closing records go straight to the writer, so they land ahead of the current record.
  if (s == kSigDoclink || IsBeginOf(node, kSigDoclink)) {
    for (RecordNode* n = PreviousLiveNode(node); n; n = PreviousLiveNode(n)) {
      if (Is(n, SIG_CD_V4HOTSPOTEND) || IsEndOf(n, SIG_CD_V4HOTSPOTEND)) break;
      if (Is(n, SIG_CD_V4HOTSPOTBEGIN) && n->length >= 10 && ReadWordLE(n->bytes, 4) == 11 &&
          (ReadDwordLE(n->bytes, 6) & 0x1000)) {
        const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
        STATUS st = EmitRecord(end, SIG_CD_V4HOTSPOTEND, sizeof end, &c->writer);
        // A BEGIN right before the hotspot's begin is taken for its bracket, so an END must follow
        // the end record.
        if (st == 0 && Is(PreviousLiveNode(n), SIG_CD_BEGIN))
          st = EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, &c->writer);
        if (st) return st;
        MarkModified(c);
      }
    }
  }
  return 0;
}

// Mode 11: forms written as text.
STATUS FormsAsText(RecordWork& w, WORD s, ProcessingContext* c) {
  auto* state = static_cast<FixupState*>(c->familyState);
  RecordNode* node = c->currentNode;
  if (s == SIG_CD_PABREFERENCE && w.length >= 4) {
    WORD id = ReadWordLE(w.record, 2);
    // Walking backwards makes the nearest earlier definition with this id decide, even when it has
    // no check-mark flag.
    for (RecordNode* n = PreviousLiveNode(node); n; n = PreviousLiveNode(n)) {
      if (n->signature != SIG_CD_PABDEFINITION || n->length < 70 || ReadWordLE(n->bytes, 4) != id)
        continue;
      if (ReadWordLE(n->bytes, 62) & kCheckmarkList) {
        WORD box = ReadWordLE(n->bytes, 68);
        // The empty box wins when both bits are set.
        if (box & kEmptyBox) state->prefix = "[ ] ";
        else if (box & kTickedBox) state->prefix = "[x] ";
      }
      break;
    }
    return 0;
  }
  if (IsTextSig(s) && state->prefix && w.length >= 8) {
    // Both prefixes are 4 characters long, which the length argument relies on. The run itself
    // keeps its work length and is copied after the prefix; clearing the pointer leaves later runs
    // without one.
    STATUS st = EmitTextRecord(state->prefix, 4, w.record, &c->writer);
    state->prefix = nullptr;
    MarkModified(c);
    return st;
  }
  if (s == SIG_CD_KEYWORD) {
    w.length = 0;
    MarkModified(c);
    return FormatChoiceListText(c, nullptr, 0, 0);
  }
  if (s == SIG_CD_V4HOTSPOTBEGIN && w.length >= 6) {
    WORD type = ReadWordLE(w.record, 4);
    if (type != 28 && type != 35) return 0;
    // Each holds the latest record of its kind before the hotspot's end, so an embedded control is
    // paired with the keyword record that most recently preceded it.
    RecordNode* keyword = nullptr;
    RecordNode* text = nullptr;
    RecordNode* end = nullptr;
    STATUS st = 0;
    DWORD at = static_cast<DWORD>(c->recordNumber);
    for (RecordNode* n = NextLiveNode(node); n; n = NextLiveNode(n)) {
      ++at;
      if (n->signature == SIG_CD_HOTSPOTEND || n->signature == SIG_CD_V4HOTSPOTEND) {
        end = n;
        break;
      }
      if (n->signature == SIG_CD_KEYWORD) keyword = n;
      if (IsTextSig(n->signature)) text = n;
      if (n->signature == SIG_CD_EMBEDDEDCTL && n->length >= 18 && keyword) {
        WORD kind = ReadWordLE(n->bytes, 16);
        if (kind == 1) {
          st = FormatChoiceListText(c, keyword, 1, 0);
          w.length = 0;
        } else if (kind == 2) {
          // Bit 0 of the dword at offset 4 chooses the last argument: a value of 5 gives 2, a
          // value of 4 gives 1.
          st = FormatChoiceListText(c, keyword, 2, (ReadDwordLE(n->bytes, 4) & 1) ? 2 : 1);
          w.length = 0;
        }
        if (st) return st;
      }
    }
    // With no keyword record, the last text run found replaces the hotspot, copied with its bytes
    // unchanged.
    if (!keyword && text) {
      st = EmitSourceRecord(c, text->bytes, text->signature, text->length);
      w.length = 0;
      MarkModified(c);
    }
    // The hotspot's records go only when something took its place; else it stays whole.
    if (end && w.length == 0) Skip(c, at);
    return st;
  }
  return 0;
}

// The action's first argument selects the mode; values other than 11, 12 and 13, zero included,
// mean table repairs.
STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->actionArg1) {
    case 11: return FormsAsText(w, s, c);
    case 12: return RepairHotspots(w, s, c, false);
    case 13: return RepairHotspots(w, s, c, true);
    default: return RepairTables(w, s, c);
  }
}

}  // namespace

// The entries are matched by position with ActionFamily's members; the null is the finish hook, as
// nothing remains to be done after the loop.
extern const ActionFamily kFixupFamily = {Serves, SetUp, Record, nullptr, Release};
