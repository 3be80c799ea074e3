/*
 * Turns values into byte strings whose plain byte order is the view's sort order. A leading tag
 * separates the kinds, and an order-preserving form of the value follows it. The compare and
 * prefix functions work on UTF-16 text directly, with the collator that the same flags select for
 * the keys.
 */
#include "platform/view/collate.h"

#include <unicode/ucol.h>

#include <cstring>
#include <vector>

#include "platform/nls.h"

namespace platform::view {

namespace {

constexpr char kTagEmpty = 0x00;
constexpr char kTagNumber = 0x10;
constexpr char kTagTime = 0x20;
constexpr char kTagText = 0x30;

int32_t Len32(size_t n) { return int32_t(std::min<size_t>(n, INT32_MAX)); }

void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(char((v >> (8 * i)) & 0xFF));
}

std::string Utf16Key(std::u16string_view u, WORD flags) {
  std::string key(1, kTagText);
  UCollator* c = platform::CollatorForFlags(flags);
  if (!c) {  // no collator: code-unit order rather than no order at all
    for (char16_t ch : u) PutBigEndian(&key, ch, 2);
    return key;
  }
  std::vector<uint8_t> buf(u.size() * 4 + 16);
  // ICU returns the length the key needs even when the buffer is too small, so a second call with
  // that exact size completes it.
  int32_t n = ucol_getSortKey(c, u.data(), Len32(u.size()), buf.data(), Len32(buf.size()));
  if (n > int32_t(buf.size())) {
    buf.resize(size_t(n));
    n = ucol_getSortKey(c, u.data(), Len32(u.size()), buf.data(), Len32(buf.size()));
  }
  if (n > 0) key.append(reinterpret_cast<const char*>(buf.data()), size_t(n));
  return key;
}

}  // namespace

std::string TextKey(std::string_view lmbcs, WORD flags) {
  if (lmbcs.empty()) return std::string(1, kTagEmpty);
  return Utf16Key(Utf16FromLmbcs(lmbcs), flags);
}

std::string EntryKey(const formula::Value& v, size_t i, WORD flags) {
  using formula::Kind;
  if (v.kind == Kind::Number && i < v.numbers.size()) {
    uint64_t bits;
    double d = v.numbers[i];
    if (d == 0) d = 0;  // -0 and 0 key alike
    std::memcpy(&bits, &d, sizeof bits);
    // Makes unsigned byte order match numeric order: positives get the sign bit set, negatives are
    // inverted whole. 1.0 goes from 3FF0... to BFF0..., and -1.0 from BFF0... to 400F..., which
    // sorts below it.
    bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
    std::string key(1, kTagNumber);
    PutBigEndian(&key, bits, 8);
    return key;
  }
  if (v.kind == Kind::Time && i < v.times.size()) {
    const TIMEDATE& t = v.times[i];
    std::string key(1, kTagTime);
    // The day goes before the time because it weighs more; the mask drops the zone and
    // daylight-saving bits, so they do not affect the order.
    PutBigEndian(&key, t.Innards[1] & 0xFFFFFF, 3);
    PutBigEndian(&key, t.Innards[0], 4);
    return key;
  }
  if (v.kind == Kind::Text && i < v.texts.size()) return TextKey(v.texts[i], flags);
  return std::string(1, kTagEmpty);
}

int CompareUtf16(std::u16string_view a, std::u16string_view b, WORD flags) {
  UCollator* c = platform::CollatorForFlags(flags);
  if (!c) return a.compare(b);
  return ucol_strcoll(c, a.data(), Len32(a.size()), b.data(), Len32(b.size()));
}

bool BeginsWithUtf16(std::u16string_view text, std::u16string_view prefix, WORD flags) {
  if (prefix.empty()) return true;
  // A collation-equal leading part may be a little shorter or longer than the prefix
  // (expansions, contractions, ignorable characters): try the lengths around it.
  size_t lo = prefix.size() > 2 ? prefix.size() - 2 : 1;
  // A prefix of 5 units is tried against leading parts of 3 to 7 units; a text shorter than the
  // lower bound gets no try and does not match.
  size_t hi = std::min(text.size(), prefix.size() + 2);
  for (size_t n = lo; n <= hi; ++n)
    if (CompareUtf16(text.substr(0, n), prefix, flags) == 0) return true;
  return false;
}

}  // namespace platform::view
