// Hotspot, link and label properties, read and set per record: pop-up text (5, 6), section
// titles (7, 8), attachment and object file names (12), link properties (15), anchor text
// (16, 17), the hotspot border (18, 19), action formulas (20, 21), button labels (22, 23) and
// target frames (43, 44). Queries answer from the first record that fits and end the pass; set
// codes rewrite records in place (same length) or rebuild them in a tracked block.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "item/links.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// The codes come in read and set pairs, except 12 and 15, which only read. Serves and the switch
// in Record both list them, so a new code has to go into both.
constexpr WORD kPopupRead = 5, kPopupSet = 6, kTitleRead = 7, kTitleSet = 8, kFileNames = 12,
               kLinkProperty = 15, kAnchorRead = 16, kAnchorSet = 17, kBorderRead = 18,
               kBorderSet = 19, kFormulaRead = 20, kFormulaSet = 21, kButtonRead = 22,
               kButtonSet = 23, kFrameRead = 43, kFrameSet = 44;

// Hotspot begin: type at 4, flags at 6, data length at 10, data from 12.
constexpr size_t kHotspotFixed = 12;
// The bit means "no border", so both border codes work with its inverse: set reads as FALSE, clear
// as TRUE.
constexpr DWORD kNoBorder = 0x08;
// Splits the hotspots between two pairs of codes: with this bit the data belongs to the formula
// codes, and the pop-up codes pass the record by.
constexpr DWORD kDataFormula = 0x10;
constexpr DWORD kDataUrl = 0x1000;
// When set in a bar's flags, two more bytes stand before the title, which then starts at 14
// instead of 12.
constexpr DWORD kBarTwoMore = 0x04000000;
constexpr size_t kAnchorFixed = 10;
constexpr size_t kButtonFixed = 16;
constexpr size_t kFrameFixed = 12;
// Upper limit for URL answers only. AnswerSmall lowers it further if the slot itself is smaller.
constexpr size_t kLinkAnswerMax = 4095;
constexpr size_t kNoteLinkSize = 40;
// Rebuild refuses anything larger. The limit is below 65535, so the length words written after a
// successful Rebuild fit their 16 bits.
constexpr DWORD kMaxRecord = 65404;

// Property ids of codes 12 and 15.
constexpr DWORD kOleFileName = 2326, kFileName = 2337, kOriginalFileName = 2621;
// The three ids 2322 to 2324 need the link's binary identifiers, while the others are answered
// from texts stored in the record itself.
constexpr DWORD kNoteUnid = 2322, kReplicaId = 2323, kViewUnid = 2324, kAnchorText = 2338,
                kHintServer = 2339, kPopupText = 2340, kLinkUrl = 2341;

bool Serves(WORD code) {
  switch (code) {
    case kPopupRead:
    case kPopupSet:
    case kTitleRead:
    case kTitleSet:
    case kFileNames:
    case kLinkProperty:
    case kAnchorRead:
    case kAnchorSet:
    case kBorderRead:
    case kBorderSet:
    case kFormulaRead:
    case kFormulaSet:
    case kButtonRead:
    case kButtonSet:
    case kFrameRead:
    case kFrameSet: return true;
    default: return false;
  }
}

bool IsHotspotBegin(WORD s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }

// A record too short for the field yields 0, which matches none of the types tested here, so
// callers need no length check of their own before comparing.
WORD HotspotType(const RecordWork& w) { return w.length >= 6 ? ReadWordLE(w.record, 4) : 0; }
DWORD HotspotFlags(const RecordWork& w) { return w.length >= 10 ? ReadDwordLE(w.record, 6) : 0; }
// The hotspot's data, never past the record.
std::string_view HotspotData(const RecordWork& w) {
  if (w.length < kHotspotFixed) return {};
  const size_t n = std::min<size_t>(ReadWordLE(w.record, 10), w.length - kHotspotFixed);
  return {reinterpret_cast<const char*>(w.record) + kHotspotFixed, n};
}

// A text answer into slot 1 or 3 (kSessionTextSlotSize bytes), cut at a whole character.
void AnswerSmall(ProcessingContext* c, int slot, std::string_view text,
                 size_t max = kSessionTextSlotSize - 1) {
  // A caller's limit can only shorten the answer. One byte of the slot stays reserved for the
  // terminating zero.
  max = std::min<size_t>(max, kSessionTextSlotSize - 1);
  const size_t n = text.size() > max ? LmbcsFitBytes(text, max) : text.size();
  char* out = AnswerText(c->session, slot);
  if (n) std::memcpy(out, text.data(), n);  // an empty view may hold no pointer at all
  out[n] = 0;
}

// An answer into the large buffer with its length.
void AnswerLarge(ProcessingContext* c, std::string_view bytes) {
  // The last byte of the buffer is kept for a closing zero, which returnLength doesn't count. The
  // length matters because formula data may itself contain zero bytes.
  const size_t n = std::min<size_t>(bytes.size(), kSessionReturnBufferSize - 1);
  if (n) std::memcpy(c->session->returnBuffer, bytes.data(), n);  // a button with no label gives no pointer
  c->session->returnBuffer[n] = 0;
  c->session->returnLength = static_cast<WORD>(n);
}

// A text up to its terminating zero (or the end of `bytes`).
std::string_view UpToZero(std::string_view bytes) {
  const size_t end = bytes.find('\0');
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

// The record rebuilt: `fixed` bytes of the old one, `value`, then `zeros` zero bytes and a pad
// byte when the whole is odd. The length word counts the pad only when `countPad`.
STATUS Rebuild(RecordWork& w, ProcessingContext* c, size_t fixed, std::string_view value,
               size_t zeros, bool countPad) {
  // With 12 fixed bytes, the value "Hello" and no extra zeros, body is 17 and total 18. The length
  // word then says 18 when the pad is counted and 17 when it isn't; the block holds 18 bytes
  // either way.
  const size_t body = fixed + value.size() + zeros;
  const size_t total = body + (body & 1);
  // This check and the allocation come before any change to w, so on an error the caller still has
  // the old record intact.
  if (total > kMaxRecord) return ERR_NOT_FIT;
  memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, static_cast<DWORD>(total), 1);
  if (!block || !block->data) {
    // A block can come back without data; it is still tracked and has to be released before giving
    // up.
    if (block) ReleaseBlock(c->session, block);
    return ERR_MEMORY;
  }
  BYTE* r = static_cast<BYTE*>(block->data);
  // Clearing the whole block supplies the requested zeros and the pad byte, and also fills the
  // fixed part when the old record is shorter than `fixed`.
  std::memset(r, 0, total);
  std::memcpy(r, w.record, std::min<size_t>(fixed, w.length));
  if (!value.empty()) std::memcpy(r + fixed, value.data(), value.size());
  const size_t stored = countPad ? total : body;
  WriteWordLE(r, 2, static_cast<WORD>(stored));
  // The earlier replacement may be the very memory w.record points into, so it is released only
  // after the fixed bytes and the value have been copied out. From here w.replacement refers to
  // the new block.
  if (w.replacement) ReleaseBlock(c->session, w.replacement);
  w.record = r;
  w.length = static_cast<DWORD>(stored);
  w.replacement = block;
  return 0;
}

// The same record with one DWORD changed, in a tracked copy.
STATUS CopyWithDword(RecordWork& w, ProcessingContext* c, size_t at, DWORD value) {
  // Passing the whole length as the fixed part makes a plain copy. The caller must have checked
  // that at + 4 lies within the record, since the write below doesn't.
  if (STATUS st = Rebuild(w, c, w.length, {}, 0, false)) return st;
  // Casting const away is fine here because after Rebuild the record lies in the new block and no
  // longer in the source data.
  WriteDwordLE(const_cast<BYTE*>(w.record), at, value);
  return 0;
}

// The new text ends at its first zero or after actionArg2 bytes, whichever comes first. A null
// pointer counts as empty text. The view borrows the caller's memory, so it must be used before
// that goes away.
std::string_view NewText(const ProcessingContext* c) {
  const char* t = c->actionText1 ? c->actionText1 : "";
  return {t, strnlen(t, c->actionArg2)};
}

// --- Code 12 ---------------------------------------------------------------------------------

bool FileNameAnswer(const RecordWork& w, WORD s, ProcessingContext* c) {
  const DWORD id = c->actionArg1;
  const char* r = reinterpret_cast<const char*>(w.record);
  if (s == SIG_CD_OLEBEGIN && id == kOleFileName && w.length >= 18) {
    const size_t n = std::min<size_t>(ReadWordLE(w.record, 12), w.length - 18);
    // An empty name is no answer, so the search goes on to later records.
    if (n == 0) return false;
    AnswerSmall(c, 1, {r + 18, n});
    return true;
  }
  if (id != kFileName && id != kOriginalFileName) return false;
  if (IsHotspotBegin(s) && (HotspotType(w) == 4 || HotspotType(w) == 10)) {
    const std::string_view data = HotspotData(w);
    // Returning false keeps the query open, yet the slot has been emptied. If no later record
    // fits, the answer is left as empty text.
    if (data.empty()) {
      AnswerSmall(c, 1, "");
      return false;
    }
    const std::string_view first = UpToZero(data);
    // The data may hold two names, each closed by a zero. For "a.txt", zero, "b.txt", zero, the
    // first size is 5 and 6 < 12, so the second name is the original one. With "a.txt" and its
    // zero alone, 6 < 6 fails and the first name serves for both ids.
    if (id == kOriginalFileName && first.size() + 1 < data.size())
      AnswerSmall(c, 1, UpToZero(data.substr(first.size() + 1)));
    else
      AnswerSmall(c, 1, first);
    return true;
  }
  if (s == SIG_CD_STORAGELINK && w.length >= 24) {
    // Only storage types 1 and 6 give a name here; other types, and empty names, leave the query
    // open for a later record.
    const WORD type = ReadWordLE(w.record, 4);
    const size_t n = std::min<size_t>(ReadWordLE(w.record, 10), w.length - 24);
    if ((type != 1 && type != 6) || n == 0) return false;
    AnswerSmall(c, 1, {r + 24, n});
    return true;
  }
  return false;
}

// --- Code 15 ---------------------------------------------------------------------------------

bool IsResourceReference(WORD s) {
  return s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF ||
         s == SIG_CD_TABLECELL_HREF2;
}

// Reads 4 * words bytes and writes 8 digits per word, so `words` must be even. The bytes 01 00 00
// 00 02 00 00 00 give "0000000200000001": the second word is printed first.
std::string Hex(const BYTE* p, int words) {
  std::string out;
  char part[9];
  // Each 8-byte part as two 32-bit words, the higher first.
  for (int i = 0; i < words; i += 2) {
    std::snprintf(part, sizeof part, "%08lX",
                  static_cast<unsigned long>(ReadDwordLE(p, 4 * i + 4)));
    out += part;
    std::snprintf(part, sizeof part, "%08lX", static_cast<unsigned long>(ReadDwordLE(p, 4 * i)));
    out += part;
  }
  return out;
}

// Fills `link` with the 40-byte entry for a link stored only by number, looked up in the note that
// holds the current item. Without an item or a note there is nothing to search, and the result is
// false.
bool NumberedLink(ProcessingContext* c, WORD number, BYTE* link) {
  TolvaRTItem* item = c->chunk->item;
  return item && item->hNote && FindLinkEntry(item->hNote, link, number, true, false) == 0;
}

// URLs are handled first, as they have their own record forms. For the other ids the record is
// brought to one shape, a 40-byte link plus three texts, and the switch at the end picks from it.
// False means the record doesn't fit and the query goes on.
bool LinkAnswer(const RecordWork& w, WORD s, ProcessingContext* c) {
  const DWORD id = c->actionArg1;
  const BYTE* r = w.record;
  const char* text = reinterpret_cast<const char*>(r);
  if (id == kLinkUrl) {
    if (IsHotspotBegin(s) && HotspotType(w) == 11 && (HotspotFlags(w) & kDataUrl)) {
      AnswerSmall(c, 3, UpToZero(HotspotData(w)), kLinkAnswerMax);
      return true;
    }
    // The word at 8 tells the kinds of reference apart: 1 takes this URL path, 2 the link path
    // further down.
    if (IsResourceReference(s) && w.length >= 26 && ReadWordLE(r, 8) == 1) {
      const DWORD flags = ReadDwordLE(r, 4);
      const size_t valueLength = ReadWordLE(r, 12);
      // A URL reference keeps no link number: its value follows the hints (and the note
      // link, when one is stored).
      const size_t at =
          26 + ReadWordLE(r, 14) + ReadWordLE(r, 16) + ((flags & 2) ? kNoteLinkSize : 0);
      // The stored lengths come from the record and may add up to more than it holds. Stopping
      // here also keeps w.length - at below from wrapping round.
      if (at > w.length) return false;
      const std::string_view value(text + at, std::min<size_t>(valueLength, w.length - at));
      // Flag 1 marks the value as a compiled formula; without it the value is already plain text.
      if (!(flags & 1)) {
        AnswerSmall(c, 3, UpToZero(value), kLinkAnswerMax);
        return true;
      }
      DHANDLE handle = 0;
      WORD n = 0;
      if (NSFFormulaDecompile(value.data(), static_cast<DWORD>(value.size()), FALSE, &handle, &n) !=
          0)
        return false;
      const char* decompiled = static_cast<const char*>(OSLockObject(handle));
      // The text lives in the locked handle, so it must be copied into the slot before the unlock
      // and free that follow.
      AnswerSmall(c, 3, {decompiled ? decompiled : "", decompiled ? n : 0u}, kLinkAnswerMax);
      OSUnlockObject(handle);
      OSMemFree(handle);
      return true;
    }
    return false;
  }
  const bool doclink =
      (s == SIG_CD_LINKEXPORT2 && w.length >= 44) || (s == SIG_CD_LINK && w.length >= 6);
  // Both forms are reduced to the same variables below. The resource form needs its 26 fixed bytes
  // before any of its length words can be used.
  const bool resource = IsResourceReference(s) && w.length >= 26 && ReadWordLE(r, 8) == 2;
  if (!doclink && !resource) return false;
  BYTE link[kNoteLinkSize] = {};
  std::string_view texts[3];
  if (doclink) {
    // LINKEXPORT2 carries the whole link after its 4-byte header, so its texts start at 44. LINK
    // has only a number at 4, and its texts start at 6. The number is looked up just for the ids
    // that need it, so a failed lookup can't spoil a question about a text.
    size_t at = s == SIG_CD_LINKEXPORT2 ? 4 + kNoteLinkSize : 6;
    if (s == SIG_CD_LINKEXPORT2)
      std::memcpy(link, r + 4, kNoteLinkSize);
    else if ((id == kNoteUnid || id == kViewUnid || id == kReplicaId) &&
             !NumberedLink(c, ReadWordLE(r, 4), link))
      return false;
    // Each text is followed by a zero, hence the extra step of one. When the record runs out
    // early, the remaining texts stay empty views and are answered as empty.
    for (std::string_view& t : texts) {
      if (at + 2 > w.length) break;
      t = UpToZero({text + at, w.length - at});
      at += t.size() + 1;
    }
  } else {
    const DWORD flags = ReadDwordLE(r, 4);
    const size_t server = ReadWordLE(r, 14), file = ReadWordLE(r, 16);
    size_t at = 26;
    if (at + server + file > w.length) return false;
    // The server text is stored before the file text, but the slots follow the order of the
    // doclink form, where the server is second. That lets one switch serve both.
    texts[1] = {text + at, server};
    texts[0] = {text + at + server, file};
    at += server + file;
    // Flag 2 means the 40-byte link is stored in the record; otherwise a two-byte link number
    // stands in its place. Either way `at` must move past it to reach the last text.
    if (flags & 2) {
      if (at + kNoteLinkSize > w.length) return false;
      std::memcpy(link, r + at, kNoteLinkSize);
      at += kNoteLinkSize;
    } else {
      if (at + 2 > w.length) return false;
      if ((id == kNoteUnid || id == kViewUnid || id == kReplicaId) &&
          !NumberedLink(c, ReadWordLE(r, at), link))
        return false;
      at += 2;
    }
    texts[2] = {text + at, std::min<size_t>(ReadWordLE(r, 12), w.length - at)};
  }
  switch (id) {
    // Offsets within the link: bytes 0 to 7 give the replica id, 8 to 23 the view and 24 to 39 the
    // note. The first makes 16 hex digits, the others 32 each.
    case kNoteUnid: AnswerSmall(c, 3, Hex(link + 24, 4)); break;
    case kViewUnid: AnswerSmall(c, 3, Hex(link + 8, 4)); break;
    case kReplicaId: AnswerSmall(c, 3, Hex(link, 2)); break;
    case kPopupText: AnswerSmall(c, 3, UpToZero(texts[0])); break;
    case kHintServer: AnswerSmall(c, 3, UpToZero(texts[1])); break;
    case kAnchorText: AnswerSmall(c, 3, UpToZero(texts[2])); break;
    default: return false;
  }
  return true;
}

// --- Code 44 ---------------------------------------------------------------------------------

// Does the record end the target of the chunk's first element?
bool EndsTarget(const RecordWork& w, WORD s, const ProcessingContext* c) {
  // Only the head of the definition chain is consulted. An END record counts as well when the
  // signature it stores at 4 is in the list, and zero entries in that list are skipped.
  const chunkdef_info* first = c->definitionChain;
  const ChunkTargetDef* def = first ? GetTargetDef(first->kind) : nullptr;
  if (!def) return false;
  const WORD bracketed = s == SIG_CD_END && w.length >= 6 ? ReadWordLE(w.record, 4) : 0;
  for (WORD e : def->endSignatures)
    if (e && (e == s || (bracketed && e == bracketed))) return true;
  return false;
}

// An existing target record gets the new name. If the end of the element is reached first, a
// target record is emitted at that point instead. Both paths set actionDone, so only one target is
// written per run.
STATUS SetFrame(RecordWork& w, WORD s, ProcessingContext* c) {
  const std::string_view name = NewText(c);
  if (s == SIG_CD_TARGET) {
    if (w.length < kFrameFixed) return 0;
    if (STATUS st = Rebuild(w, c, kFrameFixed, name, 0, false)) return st;
    // Rebuild sets only the record's overall length. The name's own length, copied from the old
    // record, has to be brought up to date separately.
    WriteWordLE(const_cast<BYTE*>(w.record), 4, static_cast<WORD>(name.size()));
    c->actionDone = 1;
    MarkModified(c);
    return 0;
  }
  if (!EndsTarget(w, s, c)) return 0;
  // The buffer has room for the pad byte, but the length word and the length given to EmitRecord
  // leave it out. A 5-byte name gives an 18-byte buffer and a length of 17.
  std::string frame(kFrameFixed + name.size() + (name.size() & 1), '\0');
  WriteWordLE(reinterpret_cast<BYTE*>(frame.data()), 0, SIG_CD_TARGET);
  WriteWordLE(reinterpret_cast<BYTE*>(frame.data()), 2,
              static_cast<WORD>(kFrameFixed + name.size()));
  WriteWordLE(reinterpret_cast<BYTE*>(frame.data()), 4, static_cast<WORD>(name.size()));
  std::memcpy(frame.data() + kFrameFixed, name.data(), name.size());
  if (STATUS st = EmitRecord(reinterpret_cast<const BYTE*>(frame.data()), SIG_CD_TARGET,
                             static_cast<WORD>(kFrameFixed + name.size()), &c->writer))
    return st;
  c->actionDone = 1;
  MarkModified(c);
  return 0;
}

// ERR_ITEM_NOT_FOUND returned from a query is the signal that ends the pass, even after a
// successful answer; actionDone tells whether something was found. A return of 0 lets the pass go
// on.
STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  const WORD code = c->action;
  // These four codes change every record that fits, so they never set actionDone. The other set
  // codes stop after their first match.
  const bool repeats =
      code == kPopupSet || code == kTitleSet || code == kBorderSet || code == kButtonSet;
  // A modifying pass must still run through the remaining records, so it gets 0 and they stay
  // unchanged; a query has no reason to go further.
  if (c->actionDone && !repeats) return c->modifies ? 0 : ERR_ITEM_NOT_FOUND;
  const char* text = reinterpret_cast<const char*>(w.record);
  const bool popup = IsHotspotBegin(s) && (HotspotType(w) == 1 || HotspotType(w) == 22) &&
                     !(HotspotFlags(w) & kDataFormula);
  switch (code) {
    case kPopupRead: {
      if (!popup || w.length < 13) return 0;
      std::string_view data = HotspotData(w);
      while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
      if (data.empty()) return 0;
      AnswerLarge(c, data);
      c->actionDone = 1;
      return ERR_ITEM_NOT_FOUND;
    }
    case kPopupSet: {
      if (!popup) return 0;
      const std::string_view value = NewText(c);
      // The record length counts the pad byte, so the data length at 10 is written separately with
      // the exact size; readers take the text's end from that.
      if (STATUS st = Rebuild(w, c, kHotspotFixed, value, 0, true)) return st;
      WriteWordLE(const_cast<BYTE*>(w.record), 10, static_cast<WORD>(value.size()));
      MarkModified(c);
      return 0;
    }
    case kTitleRead:
    case kTitleSet: {
      if (s != SIG_CD_BAR || w.length < 8) return 0;
      // The title has no length field and runs to its zero, which is why Rebuild is asked for one.
      // With start 12, "Plan" gives 12 + 4 + 1 = 17, padded and stored as 18.
      const size_t start = (ReadDwordLE(w.record, 4) & kBarTwoMore) ? 14 : 12;
      if (code == kTitleRead) {
        AnswerSmall(c, 1, start < w.length ? UpToZero({text + start, w.length - start}) : "");
        c->actionDone = 1;
        return ERR_ITEM_NOT_FOUND;
      }
      if (w.length < start) return 0;
      if (STATUS st = Rebuild(w, c, start, NewText(c), 1, true)) return st;
      MarkModified(c);
      return 0;
    }
    case kFileNames:
      if (!FileNameAnswer(w, s, c)) return 0;
      c->actionDone = 1;
      return ERR_ITEM_NOT_FOUND;
    case kLinkProperty:
      if (!LinkAnswer(w, s, c)) return 0;
      c->actionDone = 1;
      return ERR_ITEM_NOT_FOUND;
    case kAnchorRead:
    case kAnchorSet: {
      if (s != SIG_CD_ANCHOR || w.length < kAnchorFixed) return 0;
      c->actionDone = 1;
      if (code == kAnchorRead) {
        AnswerLarge(c, {text + kAnchorFixed,
                        std::min<size_t>(ReadWordLE(w.record, 4), w.length - kAnchorFixed)});
        return ERR_ITEM_NOT_FOUND;
      }
      // The anchor text is taken up to its zero and, unlike the texts from NewText, isn't limited
      // by actionArg2. The length at 4 excludes the closing zero that Rebuild adds.
      const char* value = c->actionText1 ? c->actionText1 : "";
      const std::string_view anchor(value, std::strlen(value));
      if (STATUS st = Rebuild(w, c, kAnchorFixed, anchor, 1, true)) return st;
      WriteWordLE(const_cast<BYTE*>(w.record), 4, static_cast<WORD>(anchor.size()));
      MarkModified(c);
      return 0;
    }
    case kBorderRead:
      // The length check matters because HotspotFlags gives 0 for a short record, which would
      // otherwise be answered as "TRUE".
      if (!IsHotspotBegin(s) || w.length < 10) return 0;
      AnswerSmall(c, 1, (HotspotFlags(w) & kNoBorder) ? "FALSE" : "TRUE");
      c->actionDone = 1;
      return ERR_ITEM_NOT_FOUND;
    case kBorderSet: {
      if (!IsHotspotBegin(s) || w.length < 10) return 0;
      const DWORD flags = HotspotFlags(w);
      const DWORD wanted = c->actionArg2 ? flags & ~kNoBorder : flags | kNoBorder;
      // A record that already has the wanted border is left as it is, so it causes neither a copy
      // nor a modified mark.
      if (wanted == flags) return 0;
      if (STATUS st = CopyWithDword(w, c, 6, wanted)) return st;
      MarkModified(c);
      return 0;
    }
    case kFormulaRead:
    case kFormulaSet: {
      if (!IsHotspotBegin(s) || !(HotspotType(w) == 3 || (HotspotFlags(w) & kDataFormula)))
        return 0;
      c->actionDone = 1;
      if (code == kFormulaRead) {
        AnswerLarge(c, HotspotData(w));
        return ERR_ITEM_NOT_FOUND;
      }
      // The new formula is taken from the session's large buffer, with its length in returnLength,
      // because it is binary and can't be passed as zero-terminated text. The same buffer carries
      // the answer for the read code.
      const std::string_view formula(
          c->session->returnBuffer,
          std::min<size_t>(c->session->returnLength, kSessionReturnBufferSize));
      if (STATUS st = Rebuild(w, c, kHotspotFixed, formula, 0, true)) return st;
      WriteWordLE(const_cast<BYTE*>(w.record), 10, static_cast<WORD>(formula.size()));
      MarkModified(c);
      return 0;
    }
    case kButtonRead:
      if (s != SIG_CD_BUTTON) return 0;
      // A label has no length field: it is whatever follows the 16 fixed bytes. A button without a
      // label still answers, with length 0.
      AnswerLarge(c, w.length > kButtonFixed
                         ? std::string_view(text + kButtonFixed, w.length - kButtonFixed)
                         : std::string_view());
      c->actionDone = 1;
      return ERR_ITEM_NOT_FOUND;
    case kButtonSet:
      if (s != SIG_CD_BUTTON || w.length < kButtonFixed) return 0;
      // The pad must stay out of the length word here, or it would be read back as part of the
      // label. A 5-byte label gives a length of 21, and 21 - 16 returns the 5 bytes.
      if (STATUS st = Rebuild(w, c, kButtonFixed, NewText(c), 0, false)) return st;
      MarkModified(c);
      return 0;
    case kFrameRead:
      if (s != SIG_CD_TARGET || w.length < kFrameFixed) return 0;
      AnswerSmall(
          c, 1,
          {text + kFrameFixed, std::min<size_t>(ReadWordLE(w.record, 4), w.length - kFrameFixed)});
      c->actionDone = 1;
      return ERR_ITEM_NOT_FOUND;
    case kFrameSet: return SetFrame(w, s, c);
    default: return 0;
  }
}

}  // namespace

// Only the code test and the per-record handler are filled in, as all the work happens record by
// record. The `extern` is needed because a const at namespace scope would otherwise be visible in
// this source file alone.
extern const ActionFamily kHotspotPropertyFamily = {Serves, nullptr, Record, nullptr, nullptr};
