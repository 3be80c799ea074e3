// Hexadecimal digits, for the many small readers of hex text (percent and quoted-printable
// escapes, colours, replica ids and UNIDs).
#pragma once

#include "platform/types.h"

// 0-15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte two hex digits spell ("%41", "=3D" without their lead character), or -1 when
// either is not a digit.
inline int HexPairValue(char high, char low) {
  const int h = HexDigitValue(high), l = HexDigitValue(low);
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// The value of the 8 hex digits at `text`, the highest first (one half of a replica id or a
// UNID in text); false, *value untouched, when one of them is not a digit.
inline bool HexGroupValue(const char* text, DWORD* value) {
  DWORD v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = HexDigitValue(text[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<DWORD>(d);
  }
  *value = v;
  return true;
}
