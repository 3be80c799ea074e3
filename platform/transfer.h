// Lenient readers of the two transfer encodings of mail and data: URLs (base64 and
// quoted-printable). They take what they can from damaged text, as mail readers do: a
// full-text index, a picture in a data: URL and a mail's text all want the bytes, not a refusal.
#pragma once

#include <string>
#include <string_view>

#include "platform/hex.h"

// 0-63 for a base64 digit; -1 for any other character.
inline int Base64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of base64 text. Characters outside the alphabet (line ends, blanks) are skipped;
// "=" ends a group, so text that joins two encoded pieces reads as both, each from its own
// first bit, and a group cut short gives the whole bytes it holds.
inline std::string DecodeBase64Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') {
      bits = 0;
      held = 0;
      continue;
    }
    const int d = Base64DigitValue(c);
    if (d < 0) continue;
    bits = (bits << 6 | static_cast<unsigned>(d)) & 0xFFFFu;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// The bytes of quoted-printable text: "=XX" is the byte, "=" at a line's end joins the lines
// (LF or CRLF), and an "=" that starts neither stays as it stands.
inline std::string DecodeQuotedPrintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
    } else if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (int b; i + 2 < s.size() && (b = HexPairValue(s[i + 1], s[i + 2])) >= 0) {
      out += static_cast<char>(b);
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}
