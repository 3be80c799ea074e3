/*
 * Reads, changes and converts the named, typed items of a note, and edits text lists held in plain
 * memory blocks. A value is a byte string that opens with a little-endian type word;
 * ItemValueCheck tests that its inner lengths fit before the text, number and time readers decode
 * it. Item calls take the store's mutex, resolve the note handle, find the item by name or block,
 * then read, append, replace or retire it. Some call one another with the mutex held, so it must
 * be one a thread can take again. A change to the item vector has to be told to ItemPlaces, which
 * maps ids to positions.
 */
#include "platform/item.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/attach.h"
#include "platform/cd.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/timedate.h"

namespace store = platform::store;
using store::Item;
using store::ItemPlaces;
using store::Note;

namespace {

// Built byte by byte, low byte first, so `p` needs no alignment: the bytes 34 12 read as 0x1234.
// The caller must know that two bytes are there.
WORD GetW(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
DWORD GetDW(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
void PutW(std::vector<BYTE>& v, WORD w) {
  v.push_back(BYTE(w));
  v.push_back(BYTE(w >> 8));
}

// The type word, then the data: filled once, without zeroing first what is copied over.
std::vector<BYTE> MakeValue(WORD type, const void* data, size_t len) {
  std::vector<BYTE> v;
  v.reserve(len + 2);
  v.push_back(BYTE(type));
  v.push_back(BYTE(type >> 8));
  // With `len` 0 the value is the type word alone, and `data` may be null.
  if (len) v.insert(v.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + len);
  return v;
}

// Length of a caller's text: MAXWORD = up to the NUL.
size_t TextLen(const char* text, WORD len) {
  // A null text has length 0 whatever `len` says, so MAXWORD with a null pointer never reaches
  // strlen.
  if (!text) return 0;
  return len == MAXWORD ? std::strlen(text) : len;
}

// Copies `s` into buf of `size` bytes (terminator included), cut at a whole LMBCS character.
// Answers the bytes copied; *cut is set when something was left out.
WORD CopyOut(const std::string& s, char* buf, WORD size, bool* cut = nullptr) {
  size_t n = 0;
  STATUS st = CopyLmbcsText(s, buf, size, &n);
  // ERR_BAD_ARG counts as a cut only when there was text to lose; an empty text with no room for
  // it is not reported as cut.
  if (cut) *cut = st == ERR_NOT_FIT || (st == ERR_BAD_ARG && !s.empty());
  return WORD(n);
}

// Finds the shortest text that reads back as the same double by raising the precision until strtod
// agrees: 2.5 gives "2" at one digit, which differs, then "2.5". Seventeen digits are enough for a
// finite double, so the loop's last try holds. NaN is answered before the loop because it never
// compares equal to itself.
std::string FormatNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  char buf[40];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

// A time that cannot be converted becomes an empty text rather than an error, so it still takes
// its place among the entries of a range.
std::string FormatTime(const TIMEDATE& td) {
  char buf[96];
  WORD len = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, sizeof buf, &len)) return "";
  return std::string(buf, len);
}

std::string FormatTimePair(const TIMEDATE_PAIR& p) {
  char buf[200];
  WORD len = 0;
  if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &p, buf, sizeof buf, &len)) return "";
  return std::string(buf, len);
}

// Writes 16 bytes as 32 hex digits, in two halves of 8 bytes with the high DWORD of each half
// first. A first half of 01 00 00 00 02 00 00 00 becomes "0000000200000001".
std::string UnidText(const BYTE* p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", unsigned(GetDW(p + 4)), unsigned(GetDW(p)),
                unsigned(GetDW(p + 12)), unsigned(GetDW(p + 8)));
  return buf;
}

// For ItemValueCheck, which walks the records of a composite value just for the status of the
// walk.
STATUS NoopRecord(const BYTE*, WORD, DWORD, void*) { return NOERROR; }

// Copies the bytes out instead of casting the pointer, because values lie at offsets that need not
// suit the alignment of T. T must be a type that may be copied bytewise.
template <class T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The entries of a number or time range value (after its type word): the single entries (8
// bytes each, through `one`) and then the pairs (16 bytes each, through `pair`).
template <class Single, class One, class Pair>
void RangeEntries(const BYTE* p, One one, Pair pair, std::vector<std::string>* out) {
  // The two counts are used unchecked, so ItemValueCheck must have passed. With 2 singles and 1
  // pair the singles start at p + 4 and p + 12, the pair at p + 20, and the data ends at p + 36.
  const WORD singles = GetW(p), pairs = GetW(p + 2);
  const BYTE* q = p + 4;
  for (WORD i = 0; i < singles; ++i, q += 8) out->push_back(one(Load<Single>(q)));
  for (WORD i = 0; i < pairs; ++i, q += 16) out->push_back(pair(q));
}

// Entries of a value as texts (the conversion shared by every text reader).
STATUS ValueEntries(const BYTE* v, DWORD len, std::vector<std::string>* out) {
  // Everything below relies on this check: the counts and lengths read from the value are known to
  // stay inside `len`, and `len - 2` cannot wrap because a length under 2 is refused. Nothing is
  // added to `out` when it fails.
  if (STATUS s = ItemValueCheck(v, len)) return s;
  const WORD type = GetW(v);
  const BYTE* p = v + 2;
  const DWORD n = len - 2;
  switch (type) {
    case TYPE_TEXT:
      out->emplace_back(reinterpret_cast<const char*>(p), n);
      break;
    case TYPE_TEXT_LIST: {
      WORD count = GetW(p);
      // The texts follow the count and the whole table of lengths. For "ab" and "c" the count
      // takes 2 bytes and the lengths 4, so the texts start at p + 6 and `text` then advances by 2
      // and by 1.
      const BYTE* text = p + 2 + 2 * count;
      for (WORD i = 0; i < count; ++i) {
        WORD l = GetW(p + 2 + 2 * i);
        out->emplace_back(reinterpret_cast<const char*>(text), l);
        text += l;
      }
      break;
    }
    case TYPE_NUMBER:
      out->push_back(FormatNumber(Load<double>(p)));
      break;
    case TYPE_NUMBER_RANGE:
      RangeEntries<double>(p, FormatNumber, [](const BYTE* q) {
        return FormatNumber(Load<double>(q)) + " - " + FormatNumber(Load<double>(q + 8));
      }, out);
      break;
    case TYPE_TIME:
      out->push_back(FormatTime(Load<TIMEDATE>(p)));
      break;
    case TYPE_TIME_RANGE:
      RangeEntries<TIMEDATE>(p, FormatTime, [](const BYTE* q) {
        return FormatTimePair(Load<TIMEDATE_PAIR>(q));
      }, out);
      break;
    case TYPE_NOTEREF_LIST: {
      WORD count = GetW(p);
      for (WORD i = 0; i < count; ++i) out->push_back(UnidText(p + 2 + 16 * i));
      break;
    }
    case TYPE_OBJECT: {
      WORD nameLen = GetW(p + 6);
      // The one entry is the object's name, stored right behind the FILEOBJECT with its length at
      // offset 6; the object's contents are not read.
      out->emplace_back(reinterpret_cast<const char*>(p + sizeof(FILEOBJECT)), nameLen);
      break;
    }
    case TYPE_COMPOSITE: {
      // The text of the text records, paragraphs on lines of their own.
      struct Ctx {
        std::string text;
        int paragraphs = 0;
      } ctx;
      // The callback is a plain function pointer and can capture nothing, so the text and the
      // paragraph count travel through the context pointer.
      EnumCompositeBuffer(p, n, [](const BYTE* rec, WORD sig, DWORD rlen, void* c) -> STATUS {
        auto* x = static_cast<Ctx*>(c);
        if (sig == 0x0081) {  // paragraph
          // The line break goes before a paragraph, not after it, and the first gets none, so the
          // text neither starts nor ends with a break made for the paragraph records alone at the
          // start.
          if (x->paragraphs++ > 0) x->text += '\n';
        } else if (sig == 0xFF85 && rlen > 8) {  // text: 4-byte header, font id, text
          x->text.append(reinterpret_cast<const char*>(rec + 8), rlen - 8);
        }
        return NOERROR;
      }, &ctx);
      out->push_back(std::move(ctx.text));
      break;
    }
    case TYPE_MIME_PART: {
      WORD bytes = GetW(p + 8), bl = GetW(p + 10), hl = GetW(p + 12);
      // The stored size covers two leading parts of `bl` and `hl` bytes, and what remains is the
      // body. With bytes 100, bl 30 and hl 20 the body is 50 bytes at offset 20 + 50 = 70. A size
      // smaller than the two parts gives an empty body instead of wrapping.
      DWORD body = bytes > bl + hl ? DWORD(bytes - bl - hl) : 0;
      DWORD at = 20 + bl + hl;
      // ItemValueCheck does not compare the stored size with the value's length, so the body is
      // clipped here: with the body of 50 at offset 70 and n = 100, 30 bytes are taken.
      if (at + body > n) body = at < n ? n - at : 0;
      out->emplace_back(reinterpret_cast<const char*>(p + at), body);
      break;
    }
    case TYPE_RFC822_TEXT: {
      if (n >= 14) {
        WORD native = GetW(p + 6);
        // The stored length is not tested by ItemValueCheck either, so it is limited to the bytes
        // that follow the 14-byte header.
        out->emplace_back(reinterpret_cast<const char*>(p + 14), std::min<DWORD>(native, n - 14));
      }
      break;
    }
    default:
      break;  // formulas, view formats, collations, errors: no text
  }
  return NOERROR;
}

// Empty entries keep their separators, so the positions can still be told apart: "a", "" and "b"
// with ';' give "a;;b".
std::string Join(const std::vector<std::string>& entries, char sep) {
  std::string r;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) r += sep;
    r += entries[i];
  }
  return r;
}

Note* NoteOf(NOTEHANDLE h) { return store::ResolveNote(h); }

// Replaces an item's value: the item keeps its place, name and flags but becomes a new item
// (new blocks: the old item's blocks answer "not found" from now on), and the old value is
// freed at once.
Item* ReplaceValue(Note& n, Item* old, std::vector<BYTE> value, WORD flags) {
  // Finding the id is not enough, since another note may have an item with the same id; the
  // pointer at that place must be `old` itself. Null answers mean the item is not in this note.
  const size_t i = old ? n.places.Find(n.items, old->id) : ItemPlaces::kNone;
  if (i == ItemPlaces::kNone || n.items[i].get() != old) return nullptr;
  auto fresh = std::make_unique<Item>();
  fresh->id = n.nextItemId++;
  fresh->name = old->name;
  fresh->flags = flags;
  fresh->value = std::move(value);
  // The object the old value refers to is noted as a candidate before the value goes; once the
  // item is freed its id could not be read any more.
  if (DWORD obj = store::ObjectIdOf(old->value)) n.objectCandidates.insert(obj);
  // Kept in a local because the assignment on the next step destroys `old`. The places are told
  // afterwards, with the old id and the new one.
  const DWORD oldId = old->id;
  n.items[i] = std::move(fresh);
  n.places.Replaced(oldId, n.items[i]->id);
  return n.items[i].get();
}

// Replaces every item of the name by one value at the place of the first.
STATUS SetSingle(Note& n, std::string_view name, WORD flags, std::vector<BYTE> value) {
  if (name.empty()) return ERR_BAD_ARG;
  // The first item stays in place while the later ones of the name are retired. `first` remains
  // valid through this: erasing from the vector moves the owning pointers, not the items they own.
  Item* first = store::FindItem(n, name);
  if (!first) return store::AppendItem(n, flags, name, std::move(value)) ? NOERROR : ERR_MEMORY;
  while (Item* next = store::FindItem(n, name, first)) store::RetireItem(n, next);
  return ReplaceValue(n, first, std::move(value), flags) ? NOERROR : ERR_MEMORY;
}

// Takes the number of a value that holds one: a number, the first entry of a range, or a text that
// is a number as a whole. `*d` is written only when the answer is TRUE.
BOOL FirstNumber(const Item& it, double* d) {
  const BYTE* v = it.value.data();
  DWORD len = DWORD(it.value.size());
  if (ItemValueCheck(v, len)) return FALSE;
  switch (it.Type()) {
    case TYPE_NUMBER:
      std::memcpy(d, v + 2, 8);
      return TRUE;
    case TYPE_NUMBER_RANGE: {
      WORD lc = GetW(v + 2), rc = GetW(v + 4);
      if (lc + rc == 0) return FALSE;
      // Offset 6 is behind the type word and the two counts. It holds the first single entry or,
      // when there are none, the lower end of the first pair, so both cases read the same 8 bytes.
      std::memcpy(d, v + 6, 8);
      return TRUE;
    }
    case TYPE_TEXT: {
      std::string t(reinterpret_cast<const char*>(v + 2), len - 2);
      char* end = nullptr;
      const char* b = t.c_str();
      while (*b == ' ') ++b;
      if (!*b) return FALSE;
      // strtod takes the longest number it can, and what follows may only be spaces: " 12 " gives
      // 12, while "12a" leaves `end` on the 'a' and is refused. It also accepts forms such as
      // "nan" and "inf", so the result need not be finite.
      double x = std::strtod(b, &end);
      while (end && *end == ' ') ++end;
      if (!end || *end) return FALSE;
      *d = x;
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// ---- Shared helpers ----

namespace platform::store {

// Letter case is folded for ASCII alone; bytes from 0x80 up must match exactly, because one of
// them may be just a part of a character. Names of different byte lengths are never equal.
bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x == y) continue;
    if (x < 0x80 && y < 0x80 && std::tolower(x) == std::tolower(y)) continue;
    return false;
  }
  return true;
}

bool TextEqualsNoCase(std::string_view a, std::string_view b) {
  if (NameEquals(a, b)) return true;
  bool ascii = true;
  for (unsigned char c : a) ascii = ascii && c < 0x80;
  for (unsigned char c : b) ascii = ascii && c < 0x80;
  // For two ASCII texts NameEquals has already given the final answer. The slower comparison is
  // needed only when a character outside ASCII is present, where upper and lower case may even
  // differ in byte length.
  if (ascii) return false;
  return OSCompareText(a.data(), DWORD(a.size()), b.data(), DWORD(b.size()),
                       COMPARE_ACCENT_SENSITIVE) == 0;
}

// A length of 0 means "up to the NUL", as MAXWORD does, not an empty name. A null name gives a
// view whose data pointer is null, and FindItem takes that as "any item", so callers that need a
// name must refuse null themselves.
std::string_view NameView(const char* name, WORD len) {
  if (!name) return {};
  if (len == 0 || len == MAXWORD) return std::string_view(name);
  return std::string_view(name, len);
}

// Answers the first match behind `after`, or from the start when it is null. An `after` that is no
// longer in this note ends the search with null. Only a view with null data matches any item; an
// empty name with a pointer matches just items whose name is empty.
Item* FindItem(Note& n, std::string_view name, const Item* after) {
  size_t i = 0;
  if (after) {
    i = n.places.Find(n.items, after->id);
    if (i == ItemPlaces::kNone || n.items[i].get() != after) return nullptr;
    ++i;
  }
  for (; i < n.items.size(); ++i)
    if (name.data() == nullptr || NameEquals(n.items[i]->name, name)) return n.items[i].get();
  return nullptr;
}

Value::Value(std::vector<BYTE> bytes) : share_(new SharedBytes) {
  share_.get()->bytes = std::move(bytes);
}

// Copies before writing: when another holder shares the bytes, this value moves to a block of its
// own and the others keep theirs unchanged. The acquire load pairs with the release in
// ValueShare::reset, so a count of 1 also means that former holders are done reading. Pointers
// into the bytes taken earlier may belong to the old block afterwards.
BYTE* Value::MutableData() {
  if (!share_) return nullptr;
  if (share_.get()->refs.load(std::memory_order_acquire) > 1) *this = Value(share_.get()->bytes);
  return share_.get()->bytes.data();
}

Item* AppendItem(Note& n, WORD flags, std::string_view name, Value value) {
  // Ids only grow, so a note that has used up this range takes no more items, even after
  // deletions. The callers here report the null as ERR_MEMORY.
  if (n.nextItemId >= (1u << 30)) return nullptr;
  auto it = std::make_unique<Item>();
  it->id = n.nextItemId++;
  it->name = std::string(name);
  it->flags = flags;
  it->value = std::move(value);
  n.items.push_back(std::move(it));
  // Must follow the push_back: Appended compares its own count plus one with the vector's size and
  // reads the new id from the last item.
  n.places.Appended(n.items);
  return n.items.back().get();
}

void RetireItem(Note& n, Item* it) {
  // An item that is null, already gone or owned by another note is ignored.
  const size_t i = it ? n.places.Find(n.items, it->id) : ItemPlaces::kNone;
  if (i == ItemPlaces::kNone || n.items[i].get() != it) return;
  if (DWORD obj = ObjectIdOf(it->value)) n.objectCandidates.insert(obj);
  // The erase destroys the item, so its id is copied first for the call to Removed; the object
  // reference above is noted beforehand for the same reason.
  const DWORD id = it->id;
  n.items.erase(n.items.begin() + long(i));  // its value is freed now
  n.places.Removed(id);
}

// ---- ItemPlaces ----

size_t ItemPlaces::Find(const std::vector<std::unique_ptr<Item>>& items, DWORD id) {
  // Small notes are searched linearly. From kPlacesFrom items on, the index is built when first
  // needed, or again when its count of live coordinates (given out minus removed) no longer
  // matches the vector. The place it gives is checked against the id there, so a stale index costs
  // a walk and a rebuild but never yields the wrong item.
  if (items.size() >= kPlacesFrom) {
    if (!built_ || next_ - removedCount_ != items.size()) Build(items);
    const size_t at = Position(id);
    if (at < items.size() && items[at]->id == id) return at;
  } else if (built_) {
    Reset();  // a small note is walked; its places are let go
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]->id != id) continue;
    if (items.size() >= kPlacesFrom) Build(items);  // the places were wrong
    return i;
  }
  return kNone;
}

void ItemPlaces::Appended(const std::vector<std::unique_ptr<Item>>& items) {
  if (!built_) return;
  // The index must be behind by exactly the one new item. Otherwise it is dropped, and the next
  // Find builds it again.
  if (items.empty() || next_ - removedCount_ + 1 != items.size()) return Reset();
  // The new node of the tree covers the coordinates (k - lowbit(k), k], k = next_ + 1; the
  // new coordinate itself is not removed.
  const size_t k = next_ + 1;
  // `removed_` is a binary indexed tree counted from 1, and k & (~k + 1) is the lowest set bit of
  // k. With next_ = 5, k is 6 and its lowest bit is 2, so the node covers positions 5 and 6 of the
  // tree; its value is RemovedBefore(5) - RemovedBefore(4). Its size stays next_ + 1.
  removed_.push_back(static_cast<uint32_t>(RemovedBefore(next_) - RemovedBefore(k - (k & (~k + 1)))));
  coordinates_[items.back()->id] = next_++;
}

// A removed item's coordinate is not given out again, and the others keep theirs, so nothing has
// to be renumbered; the tree just counts the gap.
void ItemPlaces::Removed(DWORD id) {
  if (!built_) return;
  const auto found = coordinates_.find(id);
  if (found == coordinates_.end()) return Reset();
  // Adds the gap to each node that covers the coordinate. With 8 items, removing coordinate 2
  // raises nodes 3, 4 and 8. An item at coordinate 5 then sums nodes 5 and 4, finds one gap before
  // it and stands at position 4.
  for (size_t k = found->second + 1; k < removed_.size(); k += k & (~k + 1)) ++removed_[k];
  coordinates_.erase(found);
  ++removedCount_;
  // Once most coordinates are gone, the note is placed afresh when next needed.
  if (removedCount_ > kPlacesFrom && removedCount_ > next_ - removedCount_) Reset();
}

// The new item takes over the coordinate of the old one. Its position does not change, so the tree
// of removed counts stays as it is.
void ItemPlaces::Replaced(DWORD oldId, DWORD newId) {
  if (!built_) return;
  const auto found = coordinates_.find(oldId);
  if (found == coordinates_.end()) return Reset();
  const size_t coordinate = found->second;
  coordinates_.erase(found);
  coordinates_[newId] = coordinate;
}

// Dropping the index is allowed at any moment: Find builds it again for a large note and does
// without it for a small one.
void ItemPlaces::Reset() {
  built_ = false;
  coordinates_.clear();
  removed_.clear();
  next_ = removedCount_ = 0;
}

// Numbers the items afresh by their present positions, with no gaps. The tree gets one slot more
// than there are items because slot 0 is unused.
void ItemPlaces::Build(const std::vector<std::unique_ptr<Item>>& items) {
  coordinates_.clear();
  coordinates_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) coordinates_[items[i]->id] = i;
  removed_.assign(items.size() + 1, 0);
  next_ = items.size();
  removedCount_ = 0;
  built_ = true;
}

// Counts the removed coordinates below `coordinate`, not including it. Each step takes off the
// lowest set bit, so 6 reads nodes 6 and 4 and then stops.
size_t ItemPlaces::RemovedBefore(size_t coordinate) const {
  size_t sum = 0;
  for (size_t k = coordinate; k > 0; k -= k & (~k + 1)) sum += removed_[k];
  return sum;
}

// The position in the vector is the coordinate less the gaps before it: coordinate 5 with 2
// removed below it is position 3. Find still checks the result against the vector.
size_t ItemPlaces::Position(DWORD id) const {
  const auto found = coordinates_.find(id);
  if (found == coordinates_.end()) return kNone;
  return found->second - RemovedBefore(found->second);
}

// Other types, a value too short for a type word and a text list whose lengths do not fit all give
// an empty list; the status is not needed because ValueEntries adds nothing before its check has
// passed.
std::vector<std::string> TextEntries(std::string_view value) {
  std::vector<std::string> r;
  const BYTE* v = reinterpret_cast<const BYTE*>(value.data());
  if (value.size() < 2) return r;
  const WORD type = GetW(v);
  if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) return r;
  ValueEntries(v, DWORD(std::min<size_t>(value.size(), MAXDWORD)), &r);
  return r;
}

// Answers 0 for a value that is not an object or is too short to hold a FILEOBJECT, so callers can
// treat 0 as "no object". The id lies at offset 4, which is offset 2 of the FILEOBJECT behind the
// type word.
DWORD ObjectIdOf(const Value& value) {
  if (value.size() < 2 + sizeof(FILEOBJECT)) return 0;
  if (GetW(value.data()) != TYPE_OBJECT) return 0;
  return GetDW(value.data() + 4);
}

std::set<DWORD> ObjectRefs(const Note& n) {
  std::set<DWORD> r;
  for (const auto& it : n.items)
    if (DWORD id = ObjectIdOf(it->value)) r.insert(id);
  return r;
}

}  // namespace platform::store

// ---- Values ----

STATUS ItemValueCheck(const void* value, DWORD len) {
  // Tests that the counts and lengths inside a value stay within its bytes. The sums are done in
  // 64 bits so that they cannot wrap. Bytes beyond what a layout needs are accepted.
  if (!value || len < 2) return ERR_INVALID_DATA;
  const BYTE* v = static_cast<const BYTE*>(value);
  const BYTE* p = v + 2;
  const uint64_t n = len - 2;
  switch (GetW(v)) {
    case TYPE_TEXT_LIST: {
      if (n < 2) return ERR_INVALID_DATA;
      uint64_t count = GetW(p), need = 2 + 2 * count;
      // The table of lengths must fit before a length is read from it; the texts are added after
      // that. For "ab" and "c" the need is 6 for count and table and then 9 with the texts, so n
      // must be at least 9.
      if (need > n) return ERR_INVALID_DATA;
      for (uint64_t i = 0; i < count; ++i) need += GetW(p + 2 + 2 * i);
      return need <= n ? NOERROR : ERR_INVALID_DATA;
    }
    case TYPE_NUMBER:
    case TYPE_TIME:
      return n >= 8 ? NOERROR : ERR_INVALID_DATA;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      if (n < 4) return ERR_INVALID_DATA;
      // The two counts take 4 bytes, a single entry 8 and a pair 16: 2 singles and 1 pair need 4 +
      // 16 + 16 = 36.
      uint64_t need = 4 + 8ull * GetW(p) + 16ull * GetW(p + 2);
      return need <= n ? NOERROR : ERR_INVALID_DATA;
    }
    case TYPE_NOTEREF_LIST:
      if (n < 2) return ERR_INVALID_DATA;
      return 2 + 16ull * GetW(p) <= n ? NOERROR : ERR_INVALID_DATA;
    case TYPE_OBJECT:
      if (n < sizeof(FILEOBJECT)) return ERR_INVALID_DATA;
      return sizeof(FILEOBJECT) + uint64_t(GetW(p + 6)) <= n ? NOERROR : ERR_INVALID_DATA;
    case TYPE_MIME_PART:
      if (n < 20) return ERR_INVALID_DATA;
      // Covers the 20-byte header and the two parts behind it. The stored total size is not tested
      // here, and ValueEntries clips the body to what is there.
      return 20ull + GetW(p + 10) + GetW(p + 12) <= n ? NOERROR : ERR_INVALID_DATA;
    case TYPE_RFC822_TEXT:
      return n >= 14 ? NOERROR : ERR_INVALID_DATA;
    case TYPE_ERROR:
      return n >= 2 ? NOERROR : ERR_INVALID_DATA;
    case TYPE_COMPOSITE:
      // This walk is given the whole value with its type word, unlike EnumCompositeBuffer in
      // ValueEntries, which gets the records alone.
      return EnumCompositeValue(v, len, NoopRecord, nullptr);
    default:
      return NOERROR;  // text and types whose layout belongs to their writers
  }
}

STATUS ItemValueConvertToText(const void* value, DWORD valueLen, char separator, char* buf,
                              WORD size, WORD* len) {
  // The outputs are cleared first, so a value that fails its check leaves an empty text and length
  // 0. With ERR_NOT_FIT the part that did fit is in the buffer, and `len` counts it.
  if (len) *len = 0;
  if (buf && size) buf[0] = '\0';
  std::vector<std::string> entries;
  if (STATUS s = ValueEntries(static_cast<const BYTE*>(value), valueLen, &entries)) return s;
  bool cut = false;
  WORD n = CopyOut(Join(entries, separator), buf, size, &cut);
  if (len) *len = n;
  return cut ? ERR_NOT_FIT : NOERROR;
}

// ---- Blocks ----

void* OSLockBlockAddress(BLOCKID bid) {
  std::lock_guard lock(store::Mutex());
  // The tag bit tells a block of a note from an offset into a memory pool. For a note's block the
  // lowest bit chooses between the value and the name. The mutex is let go on return, so such an
  // address lasts only while the item keeps that value.
  if (bid.block & store::kBlockTag) {
    Item* it = store::ResolveItem(bid);
    if (!it) return nullptr;
    // Callers read through the address; writers go through the item calls.
    if (bid.block & 1) return const_cast<BYTE*>(it->value.data());
    return it->name.data();
  }
  DWORD size = 0;
  if (platform::MemGetSizeAny(bid.pool, &size) != NOERROR || bid.block > size) return nullptr;
  // This lock stays in force after the call and is ended by OSUnlockBlock.
  auto* p = static_cast<BYTE*>(platform::MemLockAny(bid.pool));
  return p ? p + bid.block : nullptr;
}

ValueShare OSShareValueBlock(BLOCKID bid, const BYTE** bytes, DWORD* length) {
  std::lock_guard lock(store::Mutex());
  if (!(bid.block & store::kBlockTag) || !(bid.block & 1)) return nullptr;
  Item* it = store::ResolveItem(bid);
  if (!it) return nullptr;
  // The share is taken under the mutex and holds the bytes by itself: they stay alive when the
  // item is replaced or deleted afterwards, and MutableData copies rather than change shared
  // bytes. On a null answer `bytes` and `length` are left as they were.
  ValueShare share = it->value.Share();
  if (!share) return nullptr;
  if (bytes) *bytes = share.get()->bytes.data();
  if (length) *length = DWORD(share.get()->bytes.size());
  return share;
}

ValueShare::ValueShare(const ValueShare& other) noexcept : bytes_(other.bytes_) {
  // A relaxed increment is enough, because `other` already holds a reference that keeps the block
  // alive.
  if (bytes_) bytes_->refs.fetch_add(1, std::memory_order_relaxed);
}

ValueShare& ValueShare::operator=(const ValueShare& other) noexcept {
  if (other.bytes_) other.bytes_->refs.fetch_add(1, std::memory_order_relaxed);
  reset();
  bytes_ = other.bytes_;
  return *this;
}

// Takes over the other's reference without touching the count. The test for self-move is needed
// since reset() would otherwise drop the reference about to be taken.
ValueShare& ValueShare::operator=(ValueShare&& other) noexcept {
  if (this != &other) {
    reset();
    bytes_ = other.bytes_;
    other.bytes_ = nullptr;
  }
  return *this;
}

void ValueShare::reset() noexcept {
  // fetch_sub answers the count before the decrement, so 1 means this was the last holder. The
  // acquire and release order makes what the other holders did visible before the delete.
  if (bytes_ && bytes_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete bytes_;
  bytes_ = nullptr;
}

void OSUnlockBlock(BLOCKID bid) {
  if (bid.block & store::kBlockTag) return;  // note blocks need no unlock
  platform::MemUnlockAny(bid.pool);
}

// ---- Item calls ----

namespace {

void FillInfo(NOTEHANDLE h, const Item& it, BLOCKID* item, WORD* type, BLOCKID* value,
              DWORD* valueLen) {
  // Null output pointers are skipped, so callers ask for just what they want. The length includes
  // the type word.
  if (item) *item = store::ItemBlock(h, it);
  if (type) *type = it.Type();
  if (value) *value = store::ValueBlock(h, it);
  if (valueLen) *valueLen = DWORD(it.value.size());
}

void ClearInfo(BLOCKID* item, WORD* type, BLOCKID* value, DWORD* valueLen) {
  if (item) *item = NULLBLOCKID;
  if (type) *type = 0;
  if (value) *value = NULLBLOCKID;
  if (valueLen) *valueLen = 0;
}

}  // namespace

STATUS NSFItemInfo(NOTEHANDLE note, const char* name, WORD nameLen, BLOCKID* item, WORD* type,
                   BLOCKID* value, DWORD* valueLen) {
  std::lock_guard lock(store::Mutex());
  // Clears the outputs before the first test, so an error never leaves old block ids with the
  // caller.
  ClearInfo(item, type, value, valueLen);
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  // A null name would match any item in FindItem, so it is refused here.
  if (!name) return ERR_BAD_ARG;
  Item* it = store::FindItem(*n, store::NameView(name, nameLen));
  if (!it) return ERR_ITEM_NOT_FOUND;
  FillInfo(note, *it, item, type, value, valueLen);
  return NOERROR;
}

STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID prevItem, const char* name, WORD nameLen,
                       BLOCKID* item, WORD* type, BLOCKID* value, DWORD* valueLen) {
  std::lock_guard lock(store::Mutex());
  ClearInfo(item, type, value, valueLen);
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  Note* owner = nullptr;
  Item* prev = store::ResolveItem(prevItem, &owner);
  // The previous item must still exist and belong to this very note; a block of another open note
  // would otherwise start the search from a foreign item.
  if (!prev || owner != n) return ERR_ITEM_NOT_FOUND;
  // Without a name the view has null data, which makes FindItem step through the items one by one
  // whatever their names.
  std::string_view nm = name ? store::NameView(name, nameLen) : std::string_view();
  Item* it = store::FindItem(*n, nm, prev);
  if (!it) return ERR_ITEM_NOT_FOUND;
  FillInfo(note, *it, item, type, value, valueLen);
  return NOERROR;
}

STATUS NSFItemQuery(NOTEHANDLE note, BLOCKID item, char* nameBuf, WORD size, WORD* nameLen,
                    WORD* flags, WORD* type, BLOCKID* value, DWORD* valueLen) {
  std::lock_guard lock(store::Mutex());
  if (nameBuf && size) nameBuf[0] = '\0';
  if (nameLen) *nameLen = 0;
  if (flags) *flags = 0;
  ClearInfo(nullptr, type, value, valueLen);
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  Note* owner = nullptr;
  Item* it = store::ResolveItem(item, &owner);
  if (!it || owner != n) return ERR_ITEM_NOT_FOUND;
  // This is the full length of the name, even when the buffer is too small for it. The other
  // outputs are filled before the copy too, so they hold good when the copy reports that the name
  // did not fit.
  if (nameLen) *nameLen = WORD(std::min<size_t>(it->name.size(), MAXWORD));
  if (flags) *flags = it->flags;
  FillInfo(note, *it, nullptr, type, value, valueLen);
  if (nameBuf && size) return CopyLmbcsText(it->name, nameBuf, size);
  return NOERROR;
}

BOOL NSFItemIsPresent(NOTEHANDLE note, const char* name, WORD nameLen) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n || !name) return FALSE;
  return store::FindItem(*n, store::NameView(name, nameLen)) ? TRUE : FALSE;
}

STATUS NSFItemScan(NOTEHANDLE note, ITEMSCANPROC callback, void* ctx) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  if (!callback) return ERR_BAD_ARG;
  // The callback may change the note: walk a snapshot of item ids (ids are never reused in a
  // note) and skip items gone meanwhile.
  std::vector<DWORD> snapshot;
  snapshot.reserve(n->items.size());
  for (auto& it : n->items) snapshot.push_back(it->id);
  size_t hint = 0;
  for (DWORD id : snapshot) {
    // Resolved again for each item, because the callback may have closed the note and the earlier
    // pointer would then dangle.
    n = NoteOf(note);
    if (!n) return ERR_HANDLE;  // closed by the callback
    Item* it = nullptr;
    // The search begins just behind the last hit and wraps around. In a note that does not change,
    // each item is found at the first probe; an item that is gone costs one full lap. Items the
    // callback appends are not in the snapshot, and one it replaces has a new id, so neither is
    // visited.
    for (size_t k = 0; k < n->items.size() && !it; ++k) {
      size_t idx = (hint + k) % n->items.size();
      if (n->items[idx]->id == id) {
        it = n->items[idx].get();
        hint = idx + 1;
      }
    }
    if (!it) continue;
    // The callback gets the whole value with its type word. Any status but zero ends the scan and
    // becomes its answer.
    if (STATUS s = callback(0, it->flags, it->name.data(), WORD(std::min<size_t>(it->name.size(), MAXWORD)),
                            const_cast<BYTE*>(it->value.data()), DWORD(it->value.size()), ctx))
      return s;
  }
  return NOERROR;
}

STATUS NSFItemAppend(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen, WORD type,
                     const void* value, DWORD valueLen) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  std::string_view nm = store::NameView(name, nameLen);
  if (nm.empty() || (valueLen && !value)) return ERR_BAD_ARG;
  std::vector<BYTE> v = MakeValue(type, value, valueLen);
  // Tested before the append, so a malformed value leaves the note unchanged.
  if (STATUS s = ItemValueCheck(v.data(), DWORD(v.size()))) return s;
  return store::AppendItem(*n, flags, nm, std::move(v)) ? NOERROR : ERR_MEMORY;
}

STATUS NSFItemAppendFilled(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen,
                           DWORD valueLen, ItemValueFill fill, void* context) {
  std::string_view nm = store::NameView(name, nameLen);
  // Here the length includes the type word, which `fill` has to write itself, hence the minimum of
  // 2.
  if (nm.empty() || valueLen < 2 || !fill) return ERR_BAD_ARG;
  {
    std::lock_guard lock(store::Mutex());
    // An early test that spares the work for a bad handle. It does not replace the one after
    // `fill`, since the note may be closed while the mutex is free.
    if (!NoteOf(note)) return ERR_HANDLE;
  }
  std::vector<BYTE> v;
  try {
    v.resize(valueLen);
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
  // The caller's code runs outside the store's lock, as any caller's does.
  if (STATUS s = fill(v.data(), valueLen, context)) return s;
  std::lock_guard lock(store::Mutex());
  // The note is looked up afresh instead of keeping a pointer across the unlocked stretch. `nm`
  // still points at the caller's name, which therefore must not change while `fill` runs.
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  if (STATUS s = ItemValueCheck(v.data(), valueLen)) return s;
  return store::AppendItem(*n, flags, nm, std::move(v)) ? NOERROR : ERR_MEMORY;
}

STATUS NSFItemAppendObject(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen,
                           BLOCKID value, DWORD valueLen, BOOL dealloc) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  std::string_view nm = store::NameView(name, nameLen);
  // The value must lie in a memory pool, not in a note's block, and include its type word.
  if (nm.empty() || valueLen < 2 || (value.block & store::kBlockTag)) return ERR_BAD_ARG;
  DWORD size = 0;
  if (platform::MemGetSizeAny(value.pool, &size) != NOERROR) return ERR_HANDLE;
  // Summed in 64 bits, as an offset near the top of a DWORD plus the length could wrap and seem to
  // fit.
  if (uint64_t(value.block) + valueLen > size) return ERR_BAD_ARG;
  const BYTE* p = static_cast<const BYTE*>(platform::MemLockAny(value.pool));
  if (!p) return ERR_HANDLE;
  std::vector<BYTE> v(p + value.block, p + value.block + valueLen);
  platform::MemUnlockAny(value.pool);
  if (STATUS s = ItemValueCheck(v.data(), DWORD(v.size()))) return s;
  if (!store::AppendItem(*n, flags, nm, std::move(v))) return ERR_MEMORY;
  // Freed only once the item exists. On each error before this the memory still belongs to the
  // caller.
  if (dealloc) platform::MemFreeAny(value.pool);
  return NOERROR;
}

STATUS NSFItemAppendByBLOCKID(NOTEHANDLE note, WORD flags, const char* name, WORD nameLen,
                              BLOCKID value, DWORD valueLen, BLOCKID* item) {
  std::lock_guard lock(store::Mutex());
  if (item) *item = NULLBLOCKID;
  if (STATUS s = NSFItemAppendObject(note, flags, name, nameLen, value, valueLen, TRUE)) return s;
  // The mutex has been held since before the append, so the last item is the one just made. On
  // success the caller's memory block is freed as well, since the call above asks for it.
  if (item) *item = store::ItemBlock(note, *NoteOf(note)->items.back());
  return NOERROR;
}

STATUS NSFItemDelete(NOTEHANDLE note, const char* name, WORD nameLen) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  if (!name) return ERR_BAD_ARG;
  std::string_view nm = store::NameView(name, nameLen);
  // Every value of the name in one pass.
  bool any = false;
  // Objects are noted in a pass of their own before the erase, because the values are freed by it.
  for (const auto& it : n->items) {
    if (!store::NameEquals(it->name, nm)) continue;
    if (DWORD obj = store::ObjectIdOf(it->value)) n->objectCandidates.insert(obj);
    any = true;
  }
  if (!any) return ERR_ITEM_NOT_FOUND;
  std::erase_if(n->items, [&](const std::unique_ptr<Item>& it) { return store::NameEquals(it->name, nm); });
  // Many items may have gone at once, so the index is dropped as a whole rather than told of each
  // one; the next Find builds it if the note is large.
  n->places.Reset();
  return NOERROR;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE note, BLOCKID item) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  Note* owner = nullptr;
  Item* it = store::ResolveItem(item, &owner);
  if (!it || owner != n) return ERR_ITEM_NOT_FOUND;
  store::RetireItem(*n, it);
  return NOERROR;
}

STATUS NSFItemCopy(NOTEHANDLE note, BLOCKID item) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  // The owner is not asked for, since the source may be an item of another note. The copy gets a
  // new id and goes to the end.
  Item* it = store::ResolveItem(item);
  if (!it) return ERR_ITEM_NOT_FOUND;
  Item copy = *it;  // the source may be this very note: copy before appending
  return store::AppendItem(*n, copy.flags, copy.name, std::move(copy.value)) ? NOERROR : ERR_MEMORY;
}

STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char* name, const char* text, WORD len,
                             BOOL summary) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  // A null text is accepted with length 0 or MAXWORD and sets an empty text. The flags come from
  // `summary` alone; those of an item already there are not kept.
  if (!name || (!text && len && len != MAXWORD)) return ERR_BAD_ARG;
  return SetSingle(*n, name, summary ? ITEM_SUMMARY : 0, MakeValue(TYPE_TEXT, text, TextLen(text, len)));
}

STATUS NSFItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD len) {
  return NSFItemSetTextSummary(note, name, text, len, TRUE);
}

STATUS NSFItemSetNumber(NOTEHANDLE note, const char* name, const double* value) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  if (!name || !value) return ERR_BAD_ARG;
  return SetSingle(*n, name, ITEM_SUMMARY, MakeValue(TYPE_NUMBER, value, 8));
}

STATUS NSFItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* td) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  if (!name || !td) return ERR_BAD_ARG;
  return SetSingle(*n, name, ITEM_SUMMARY, MakeValue(TYPE_TIME, td, 8));
}

WORD NSFItemGetText(NOTEHANDLE note, const char* name, char* buf, WORD size) {
  std::lock_guard lock(store::Mutex());
  if (buf && size) buf[0] = '\0';
  Note* n = NoteOf(note);
  if (!n || !name) return 0;
  Item* it = store::FindItem(*n, name);
  if (!it) return 0;
  std::vector<std::string> entries;
  // A result of 0 can mean a missing item, a malformed value or an empty text; the caller cannot
  // tell them apart.
  if (ValueEntries(it->value.data(), DWORD(it->value.size()), &entries)) return 0;
  return CopyOut(Join(entries, it->Type() == TYPE_TEXT_LIST ? '\0' : ';'), buf, size);
}

BOOL NSFItemGetNumber(NOTEHANDLE note, const char* name, double* value) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n || !name || !value) return FALSE;
  Item* it = store::FindItem(*n, name);
  return it ? FirstNumber(*it, value) : FALSE;
}

long NSFItemGetLong(NOTEHANDLE note, const char* name, long defaultValue) {
  double d;
  if (!NSFItemGetNumber(note, name, &d)) return defaultValue;
  // NaN can come from a stored number or from a text such as "nan", and has no whole number to
  // stand for it.
  if (std::isnan(d)) return defaultValue;
  // Converting a double outside the range of long is undefined, so values near the 64-bit limit of
  // about 9.223e18 are clamped just below it. Others are cut toward zero: -2.7 gives -2.
  if (d >= 9.2e18) return LONG_MAX;
  if (d <= -9.2e18) return LONG_MIN;
  return long(d);
}

BOOL NSFItemGetTime(NOTEHANDLE note, const char* name, TIMEDATE* td) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n || !name || !td) return FALSE;
  Item* it = store::FindItem(*n, name);
  if (!it || ItemValueCheck(it->value.data(), DWORD(it->value.size()))) return FALSE;
  const BYTE* v = it->value.data();
  if (it->Type() == TYPE_TIME) {
    std::memcpy(td, v + 2, 8);
    return TRUE;
  }
  if (it->Type() == TYPE_TIME_RANGE && GetW(v + 2) + GetW(v + 4) > 0) {
    // As in FirstNumber, offset 6 holds the first single time or, without one, the start of the
    // first pair. The counts are tested above because an empty range has nothing there.
    std::memcpy(td, v + 6, 8);
    return TRUE;
  }
  return FALSE;
}

WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char* name) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n || !name) return 0;
  Item* it = store::FindItem(*n, name);
  if (!it || ItemValueCheck(it->value.data(), DWORD(it->value.size()))) return 0;
  // A plain text counts as a list of one entry, even when it is empty, which matches index 0 in
  // NSFItemGetTextListEntry.
  if (it->Type() == TYPE_TEXT) return 1;
  if (it->Type() == TYPE_TEXT_LIST) return GetW(it->value.data() + 2);
  return 0;
}

WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char* name, WORD index, char* buf,
                             WORD size) {
  std::lock_guard lock(store::Mutex());
  if (buf && size) buf[0] = '\0';
  Note* n = NoteOf(note);
  if (!n || !name) return 0;
  Item* it = store::FindItem(*n, name);
  if (!it || (it->Type() != TYPE_TEXT && it->Type() != TYPE_TEXT_LIST)) return 0;
  const BYTE* v = it->value.data();
  const DWORD len = DWORD(it->value.size());
  if (ItemValueCheck(v, len)) return 0;
  if (it->Type() == TYPE_TEXT)
    return index == 0 ? CopyOut(std::string(reinterpret_cast<const char*>(v + 2), len - 2), buf, size) : 0;
  // The entry itself, found by the lengths before it: a caller walking a long list entry by
  // entry must not copy the whole list each time.
  const WORD count = GetW(v + 2);
  if (index >= count) return 0;
  // Offset 4 is behind the type word and the count. With 3 entries the texts start at v + 10, and
  // for index 2 the lengths of entries 0 and 1 are added.
  const BYTE* text = v + 4 + 2 * count;
  for (WORD i = 0; i < index; ++i) text += GetW(v + 4 + 2 * i);
  return CopyOut(std::string(reinterpret_cast<const char*>(text), GetW(v + 4 + 2 * index)), buf, size);
}

STATUS NSFItemAppendTextList(NOTEHANDLE note, const char* name, const char* text, WORD len,
                             BOOL allowDuplicates) {
  std::lock_guard lock(store::Mutex());
  Note* n = NoteOf(note);
  if (!n) return ERR_HANDLE;
  if (!name || !*name || (!text && len && len != MAXWORD)) return ERR_BAD_ARG;
  std::string entry(text ? text : "", TextLen(text, len));
  Item* it = store::FindItem(*n, name);
  std::vector<std::string> entries;
  WORD flags = ITEM_SUMMARY;
  if (it) {
    if (it->Type() != TYPE_TEXT && it->Type() != TYPE_TEXT_LIST) return ERR_INVALID_DATA;
    // A plain text comes back as one entry, so appending to it turns the item into a list with the
    // old text first.
    if (STATUS s = ValueEntries(it->value.data(), DWORD(it->value.size()), &entries)) return s;
    // An existing item keeps its flags; only a new one gets ITEM_SUMMARY. Duplicates are compared
    // byte for byte, so a difference in letter case makes a new entry, while an exact one leaves
    // the note as it is and still succeeds.
    flags = it->flags;
    if (!allowDuplicates)
      for (const auto& e : entries)
        if (e == entry) return NOERROR;
  }
  entries.push_back(entry);
  // Type word, count and one length per entry, then the texts: "ab" with "c" added takes 2 + 2 + 4
  // + 3 = 11 bytes. The number of entries has to fit the WORD that stores it.
  size_t total = 2 + 2 + 2 * entries.size();
  for (const auto& e : entries) total += e.size();
  if (entries.size() > MAXWORD || total > 0xFFFFFFFEu) return ERR_NOT_FIT;
  std::vector<BYTE> v;
  v.reserve(total);
  PutW(v, TYPE_TEXT_LIST);
  PutW(v, WORD(entries.size()));
  for (const auto& e : entries) PutW(v, WORD(e.size()));
  for (const auto& e : entries) v.insert(v.end(), e.begin(), e.end());
  if (!it) return store::AppendItem(*n, flags, name, std::move(v)) ? NOERROR : ERR_MEMORY;
  // Only the first item of the name is changed. It becomes a new item in the same place, so block
  // ids taken before no longer find it.
  return ReplaceValue(*n, it, std::move(v), flags) ? NOERROR : ERR_MEMORY;
}

WORD NSFItemConvertToText(NOTEHANDLE note, const char* name, char* buf, WORD size,
                          char separator) {
  std::lock_guard lock(store::Mutex());
  if (buf && size) buf[0] = '\0';
  Note* n = NoteOf(note);
  if (!n || !name) return 0;
  Item* it = store::FindItem(*n, name);
  if (!it) return 0;
  WORD len = 0;
  // The status is dropped on purpose of the signature: a text that was cut answers the length that
  // fitted, and a malformed value answers 0.
  ItemValueConvertToText(it->value.data(), DWORD(it->value.size()), separator, buf, size, &len);
  return len;
}

// ---- Text lists in memory ----

namespace {

// Size of the list at `p` (header, lengths and texts), or 0 when it passes `avail` bytes.
size_t ListBytes(const BYTE* p, size_t avail, bool prefix) {
  // 0 is free to mean "does not fit", since even an empty list takes 2 bytes. The table of lengths
  // is tested before it is read, as in ItemValueCheck. Without the prefix, "ab" and "c" measure 2
  // + 4 + 3 = 9.
  size_t at = prefix ? 2 : 0;
  if (avail < at + 2) return 0;
  size_t count = GetW(p + at);
  size_t need = at + 2 + 2 * count;
  if (need > avail) return 0;
  for (size_t i = 0; i < count; ++i) need += GetW(p + at + 2 + 2 * i);
  return need <= avail ? need : 0;
}

}  // namespace

STATUS ListAllocate(WORD count, WORD textSize, BOOL prefixType, DHANDLE* handle, void** list,
                    WORD* size) {
  if (handle) *handle = 0;
  if (list) *list = nullptr;
  if (size) *size = 0;
  if (!handle) return ERR_BAD_ARG;
  (void)textSize;  // entries start empty; texts arrive through ListAddEntry
  // The optional type word, the count and one length per entry: 3 entries with the prefix take 2 +
  // 2 + 6 = 10 bytes.
  DWORD bytes = (prefixType ? 2 : 0) + 2 + 2 * DWORD(count);
  if (bytes > MAXONESEGSIZE) return ERR_NOT_FIT;
  if (STATUS s = OSMemAlloc(MEM_SHARE, bytes, handle)) return s;
  auto* p = static_cast<BYTE*>(OSLockObject(*handle));
  size_t at = 0;
  if (prefixType) {
    p[0] = BYTE(TYPE_TEXT_LIST);
    p[1] = BYTE(TYPE_TEXT_LIST >> 8);
    at = 2;
  }
  p[at] = BYTE(count);
  p[at + 1] = BYTE(count >> 8);
  // When the caller asks for the address, the block stays locked and the caller has to unlock it;
  // otherwise it is unlocked here.
  if (list) {
    *list = p;
  } else {
    OSUnlockObject(*handle);
  }
  if (size) *size = WORD(bytes);
  return NOERROR;
}

STATUS ListAddEntry(DHANDLE handle, BOOL prefixType, WORD* size, WORD index, const char* text,
                    WORD len) {
  if (!text && len) return ERR_BAD_ARG;
  DWORD blockSize = 0;
  if (STATUS s = OSMemGetSize(handle, &blockSize)) return s;
  auto* p = static_cast<BYTE*>(OSLockObject(handle));
  if (!p) return ERR_HANDLE;
  // The list is measured by its own lengths, not by the block, which may be larger. Spare room in
  // the block is used before it is grown.
  size_t used = ListBytes(p, blockSize, prefixType);
  const size_t at = prefixType ? 2 : 0;
  const size_t count = used ? GetW(p + at) : 0;
  // Unlocked before a possible realloc, which may move the block; for that reason the address is
  // taken anew afterwards and the old `p` must not be used.
  OSUnlockObject(handle);
  if (!used) return ERR_INVALID_DATA;
  // An index equal to the count appends at the end. A full count is refused because one more would
  // not fit its WORD.
  if (index > count || count >= MAXWORD) return ERR_BAD_ARG;
  size_t newSize = used + 2 + len;
  if (newSize > MAXONESEGSIZE) return ERR_NOT_FIT;
  if (newSize > blockSize)
    if (STATUS s = OSMemRealloc(handle, DWORD(newSize))) return s;
  p = static_cast<BYTE*>(OSLockObject(handle));
  // Offsets: the length slot of `index` and the text position of `index`.
  size_t lenSlot = at + 2 + 2 * index;
  size_t textPos = at + 2 + 2 * count;
  for (size_t i = 0; i < index; ++i) textPos += GetW(p + at + 2 + 2 * i);
  // Texts from `index` on move by 2 + len; lengths from `index` on move by 2.
  std::memmove(p + textPos + 2 + len, p + textPos, used - textPos);
  // The tail must have moved first, as this move writes 2 bytes past textPos. Inserting "xyz" at
  // index 1 of "ab", "c" without a prefix: lenSlot is 4 and textPos 8, so "c" goes from 8 to 13,
  // bytes 4 to 7 (the length of "c" and the text "ab") go to 6, the new length lands at 4 and
  // "xyz" at 10. The list grows from 9 to 14 bytes.
  std::memmove(p + lenSlot + 2, p + lenSlot, textPos - lenSlot);
  p[lenSlot] = BYTE(len);
  p[lenSlot + 1] = BYTE(len >> 8);
  if (len) std::memcpy(p + textPos + 2, text, len);
  WORD c = WORD(count + 1);
  p[at] = BYTE(c);
  p[at + 1] = BYTE(c >> 8);
  OSUnlockObject(handle);
  if (size) *size = WORD(newSize);
  return NOERROR;
}

// Reads the count without knowing the size of the memory, so `list` must point at a complete
// header and `prefixType` must say truly whether a type word precedes it.
WORD ListGetNumEntries(const void* list, BOOL prefixType) {
  if (!list) return 0;
  return GetW(static_cast<const BYTE*>(list) + (prefixType ? 2 : 0));
}

STATUS ListGetText(const void* list, BOOL prefixType, WORD index, char** text, WORD* len) {
  if (text) *text = nullptr;
  if (len) *len = 0;
  if (!list) return ERR_BAD_ARG;
  const BYTE* p = static_cast<const BYTE*>(list);
  const size_t at = prefixType ? 2 : 0;
  WORD count = GetW(p + at);
  if (index >= count) return ERR_BAD_ARG;
  size_t pos = at + 2 + 2 * size_t(count);
  for (WORD i = 0; i < index; ++i) pos += GetW(p + at + 2 + 2 * i);
  // Points into the list itself: the text has no NUL of its own, so `len` is needed, and the
  // pointer is good only while the list stays locked and unchanged. The lengths before it are
  // added up unchecked, so the list must be well formed.
  if (text) *text = const_cast<char*>(reinterpret_cast<const char*>(p + pos));
  if (len) *len = GetW(p + at + 2 + 2 * index);
  return NOERROR;
}
