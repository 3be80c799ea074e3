/*
 * Carries text between a script's UTF-8 and the library's LMBCS, and writes strings and numbers as
 * JSON. Both translators return a plain copy when SameInBoth finds nothing to translate. The JSON
 * writers append to the caller's string: LMBCS is translated first, the UTF-8 is then checked and
 * repaired only if malformed, and escaping comes last.
 */
#include "json/text.h"

#include <charconv>
#include <cmath>

#include "platform/nls.h"
#include "session/escape.h"

bool SameInBoth(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80) return false;
  return true;
}

std::string LmbcsFromScript(std::string_view utf8) {
  return SameInBoth(utf8) ? std::string(utf8) : LmbcsFromUtf8(utf8);
}

std::string ScriptFromLmbcs(std::string_view lmbcs) {
  return SameInBoth(lmbcs) ? std::string(lmbcs) : Utf8FromLmbcs(lmbcs);
}

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Bytes of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  // Only the second byte's range depends on the lead byte: E0 80 80 fails against A0, which keeps
  // overlong forms out.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b == 0xE0) n = 3, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC) n = 3;
  else if (b == 0xED) n = 3, hi = 0x9F;  // no surrogates
  else if (b >= 0xEE && b <= 0xEF) n = 3;
  else if (b == 0xF0) n = 4, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) n = 4;
  else if (b == 0xF4) n = 4, hi = 0x8F;  // nothing past U+10FFFF
  else return 0;
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string WellFormedUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = SequenceLength(utf8, i);
    if (n) {
      out.append(utf8.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      // Skips a single byte, so a good character after a stray lead byte survives: C3 41 gives
      // U+FFFD, then "A".
      ++i;
    }
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  bool clean = true;
  for (size_t i = 0; i < utf8.size() && clean;) {
    const size_t n = SequenceLength(utf8, i);
    // A length of 0 leaves i where it is; the loop then ends through this flag.
    clean = n != 0;
    i += n;
  }
  AppendJsonEscaped(out, clean ? utf8 : std::string_view(WellFormedUtf8(utf8)));
  out += '"';
}

void AppendJsonLmbcsString(std::string& out, std::string_view lmbcs) {
  AppendJsonString(out, ScriptFromLmbcs(lmbcs));
}

void AppendJsonByteString(std::string& out, std::string_view bytes) {
  out += '"';
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      char escaped[kJsonEscapeMax];
      out.append(escaped, JsonEscapeByte(c, escaped));
    } else {
      // Two-byte UTF-8 for 80 to FF: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

std::string NumberText(double value) {
  char text[64];
  // The bound lies just under 2^63 (about 9.22e18), so the cast cannot overflow; 3.0 gives "3",
  // while 2.5 and 1e300 go to the floating-point form.
  const auto r = std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18
                     ? std::to_chars(text, text + sizeof text, static_cast<long long>(value))
                     : std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string JsonNumberText(double value) { return std::isfinite(value) ? NumberText(value) : "null"; }
