/*
 * Splits a typed item value into a list of entries and writes such a list back as bytes. Parsing
 * checks the lengths stated in the value against its real length before it allocates the entries,
 * which point into the caller's bytes and do not copy them. Single texts, numbers and times are
 * recorded under their list types, and WrittenType turns lists of one back into single values when
 * writing. The size calculation and the writer both rely on WrittenType and must stay in step.
 * FreeItemValue releases the entries and, on request, the value itself.
 */
#include "json/itemvalue.h"

#include <cstring>

#include "platform/item.h"
#include "platform/status.h"
#include "records/le.h"
#include "session/memory.h"

namespace {

constexpr DWORD kNumberBytes = 8;
constexpr DWORD kPairBytes = 16;

WORD At(const BYTE* p, DWORD offset) { return ReadWordLE(p, offset); }

STATUS AllocEntries(LSXLsiSession* session, WORD count, ItemValue* out) {
  out->entries = nullptr;
  // An empty list is valid and has no entry array, so count has to be checked before entries is
  // read.
  if (count == 0) return NOERROR;
  out->entries = static_cast<ItemValueEntry*>(
      TOLVA_ALLOC(session, static_cast<DWORD>(count * sizeof(ItemValueEntry)), 1));
  return out->entries ? NOERROR : kErrItemValueMemory;
}

// List (8-byte) entries then pair (16-byte) entries of a number or time range.
STATUS ParseRange(LSXLsiSession* session, const BYTE* value, DWORD length, ItemValue* out) {
  if (length < 6) return ERR_INVALID_DATA;
  const WORD list = At(value, 2), pairs = At(value, 4);
  // The sum is made in 64 bits so that large counts cannot wrap it. Two list entries and one pair
  // need 6 + 16 + 16 = 38 bytes. The counts must also fit together in the WORD that holds the
  // total.
  if (6ull + kNumberBytes * list + kPairBytes * pairs > length || list + pairs > MAXWORD)
    return ERR_INVALID_DATA;
  out->count = static_cast<WORD>(list + pairs);
  if (STATUS st = AllocEntries(session, out->count, out)) return st;
  const BYTE* p = value + 6;
  // The entry length is what later tells a list element (8) from a pair (16); SerializeItemValue
  // counts and sorts by it.
  for (WORD i = 0; i < list; ++i, p += kNumberBytes) out->entries[i] = {p, kNumberBytes};
  for (WORD i = 0; i < pairs; ++i, p += kPairBytes) out->entries[list + i] = {p, kPairBytes};
  return NOERROR;
}

}  // namespace

STATUS ParseItemValue(LSXLsiSession* session, const BYTE* value, DWORD length, ItemValue* out) {
  if (!out) return ERR_BAD_ARG;
  *out = ItemValue{};
  if (!value || length < 2) return ERR_INVALID_DATA;
  const WORD type = At(value, 0);
  const DWORD rest = length - 2;
  STATUS st = NOERROR;
  switch (type) {
    case TYPE_TEXT:
    case TYPE_NUMBER:
    case TYPE_TIME: {
      if (type != TYPE_TEXT && rest < kNumberBytes) return ERR_INVALID_DATA;
      // An entry's length is a WORD, so a longer text could not be described.
      if (rest > MAXWORD) return ERR_INVALID_DATA;
      out->count = 1;
      if ((st = AllocEntries(session, 1, out))) return st;
      out->entries[0] = {value + 2, static_cast<WORD>(type == TYPE_TEXT ? rest : kNumberBytes)};
      break;
    }
    case TYPE_TEXT_LIST: {
      if (rest < 2) return ERR_INVALID_DATA;
      const WORD n = At(value, 2);
      // The texts start after the count and the table of lengths. For "ab" and "c" that is 4 + 2 *
      // 2 = 8, the lengths add up to 3, and the value must have at least 11 bytes; the entries
      // then stand at 8 and 10.
      uint64_t at = 4ull + 2ull * n;
      if (at > length) return ERR_INVALID_DATA;
      uint64_t total = 0;
      for (WORD i = 0; i < n; ++i) total += At(value, 4 + 2u * i);
      if (at + total > length) return ERR_INVALID_DATA;
      out->count = n;
      if ((st = AllocEntries(session, n, out))) return st;
      for (WORD i = 0; i < n; ++i) {
        const WORD len = At(value, 4 + 2u * i);
        out->entries[i] = {value + at, len};
        at += len;
      }
      break;
    }
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE:
      if ((st = ParseRange(session, value, length, out))) return st;
      break;
    case TYPE_NOTEREF_LIST: {
      if (rest < 2) return ERR_INVALID_DATA;
      const WORD n = At(value, 2);
      if (4ull + kPairBytes * n > length) return ERR_INVALID_DATA;
      out->count = n;
      if ((st = AllocEntries(session, n, out))) return st;
      for (WORD i = 0; i < n; ++i) out->entries[i] = {value + 4 + kPairBytes * i, kPairBytes};
      break;
    }
    default:
      return kErrItemValueType;
  }
  out->size = length;
  out->type = type;
  if (type == TYPE_TEXT) {
    out->type = TYPE_TEXT_LIST;
    out->size += 2;
  } else if (type == TYPE_NUMBER || type == TYPE_TIME) {
    out->type = type == TYPE_NUMBER ? TYPE_NUMBER_RANGE : TYPE_TIME_RANGE;
    // A list form has two counts of 2 bytes each that the single value lacks: a number of 10 bytes
    // becomes 14 as a range.
    out->size += 4;
  }
  // Set only on success, so after a failed parse the structure does not refer to the caller's
  // bytes through value.
  out->value = value;
  return NOERROR;
}

namespace {

// The type the value is written as: a list of one entry becomes a single value.
WORD WrittenType(const ItemValue* v) {
  // A text list without entries is also written as a text, an empty one.
  if (v->type == TYPE_TEXT_LIST && v->count < 2) return TYPE_TEXT;
  // The count is tested before entries[0] is read, and a lone pair stays a range because a single
  // value has room for only 8 bytes.
  if ((v->type == TYPE_NUMBER_RANGE || v->type == TYPE_TIME_RANGE) && v->count == 1 &&
      v->entries[0].length == kNumberBytes)
    return v->type == TYPE_NUMBER_RANGE ? TYPE_NUMBER : TYPE_TIME;
  return v->type;
}

DWORD EntryBytes(const ItemValue* v) {
  DWORD n = 0;
  for (WORD i = 0; i < v->count; ++i) n += v->entries[i].length;
  return n;
}

}  // namespace

// Gives the number of bytes SerializeItemValue will write, and callers need it because that
// function gets no size for dest. The texts "ab" and "c" need 4 + 4 + 3 = 11. A change to a header
// there must be repeated here.
DWORD SerializedItemValueSize(const ItemValue* v) {
  if (!v) return 0;
  switch (WrittenType(v)) {
    case TYPE_TEXT_LIST: return 4 + 2u * v->count + EntryBytes(v);
    case TYPE_NOTEREF_LIST: return 4 + EntryBytes(v);
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: return 6 + EntryBytes(v);
    default: return 2 + EntryBytes(v);
  }
}

STATUS SerializeItemValue(const ItemValue* v, BYTE* dest, DWORD* written) {
  if (written) *written = 0;
  if (!v || !dest) return ERR_BAD_ARG;
  const WORD type = WrittenType(v);
  BYTE* p = dest;
  WriteWordLE(p, 0, type);
  p += 2;
  if (type == TYPE_TEXT_LIST) {
    WriteWordLE(p, 0, v->count);
    p += 2;
    for (WORD i = 0; i < v->count; ++i, p += 2) WriteWordLE(p, 0, v->entries[i].length);
  } else if (type == TYPE_NOTEREF_LIST) {
    WriteWordLE(p, 0, v->count);
    p += 2;
  } else if (type == TYPE_NUMBER_RANGE || type == TYPE_TIME_RANGE) {
    // The entries may be mixed, so the pairs are counted by length first; both counts stand in the
    // header before any data.
    WORD pairs = 0;
    for (WORD i = 0; i < v->count; ++i) pairs += v->entries[i].length == kPairBytes;
    WriteWordLE(p, 0, static_cast<WORD>(v->count - pairs));
    WriteWordLE(p, 2, pairs);
    p += 4;
    // List elements first, then the pairs, whatever order the entries stand in.
    for (int pass = 0; pass < 2; ++pass)
      for (WORD i = 0; i < v->count; ++i)
        if ((v->entries[i].length == kPairBytes) == (pass == 1)) {
          std::memcpy(p, v->entries[i].data, v->entries[i].length);
          p += v->entries[i].length;
        }
    if (written) *written = static_cast<DWORD>(p - dest);
    return NOERROR;
  }
  for (WORD i = 0; i < v->count; ++i) {
    // Empty entries are skipped because their data pointer may be null, which memcpy does not
    // allow even for zero bytes.
    if (v->entries[i].length) std::memcpy(p, v->entries[i].data, v->entries[i].length);
    p += v->entries[i].length;
  }
  if (written) *written = static_cast<DWORD>(p - dest);
  return NOERROR;
}

STATUS MakeTextItemValue(LSXLsiSession* session, const char* text, WORD length, ItemValue* out) {
  if (!out) return ERR_BAD_ARG;
  *out = ItemValue{};
  if (STATUS st = AllocEntries(session, 1, out)) return st;
  out->type = TYPE_TEXT;
  out->size = length;
  out->count = 1;
  // The text is not copied and has no type word before it, so it must outlive the item value.
  out->value = reinterpret_cast<const BYTE*>(text);
  out->entries[0] = {out->value, length};
  return NOERROR;
}

STATUS MakeNumberItemValue(LSXLsiSession* session, const double* number, ItemValue* out) {
  if (!out || !number) return ERR_BAD_ARG;
  *out = ItemValue{};
  if (STATUS st = AllocEntries(session, 1, out)) return st;
  out->type = TYPE_NUMBER_RANGE;
  out->size = 2 + 4 + kNumberBytes;
  out->count = 1;
  // Points at the caller's double, which has to stay in place as long as the item value is used.
  // Releasing the value through FreeItemValue is right only if the number came from the session's
  // memory.
  out->value = reinterpret_cast<const BYTE*>(number);
  out->entries[0] = {out->value, kNumberBytes};
  return NOERROR;
}

void FreeItemValue(LSXLsiSession* session, ItemValue* value, int releaseValue, int clear) {
  if (!value) return;
  // The entries belong to the structure and are freed in each case, while the bytes they pointed
  // to go only with releaseValue. Without clear, count and type keep their old values although
  // entries is null, so the entries must not be walked afterwards.
  if (value->entries) TOLVA_FREE(session, value->entries);
  value->entries = nullptr;
  if (releaseValue && value->value) TOLVA_FREE(session, value->value);
  if (releaseValue) value->value = nullptr;
  if (clear) *value = ItemValue{};
}
