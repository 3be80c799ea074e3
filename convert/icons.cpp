/*
 * Decides how an attachment's icon looks: the font and point size of its caption, and the embedded
 * picture for its file type. The font comes from settings when the caller allows them, otherwise
 * from a walk through the caption's LMBCS characters; the picture comes from a scan of kIconTable.
 * No state is kept between calls. Pictures are pointers into the constant table, so a caller must
 * not free them.
 */
#include "convert/icons.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ini.h"
#include "platform/nls.h"
#include "session/propstring.h"

namespace {

constexpr const char kUnicodeFont[] = "c:\\windows\\fonts\\arialuni.ttf";
constexpr size_t kExtensionMax = 10;

// The font file for a caption's first character outside ASCII, by its LMBCS group; null
// when there is none or its group has no font of its own.
const char* FontForCaption(const char* caption) {
  const BYTE* p = reinterpret_cast<const BYTE*>(caption);
  size_t left = std::strlen(caption);
  // Steps by whole characters, because a trail byte taken for a lead byte could pick the wrong
  // group. The first multi-byte character decides: "ab" followed by one led by 0x10 gives
  // meiryo.ttc, whatever comes later. A size of 0 must end the walk, since `p` would never
  // advance.
  while (left) {
    const size_t n = LmbcsCharBytes(p, left);
    if (n == 0) return nullptr;
    if (n > 1) {
      switch (p[0]) {
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x05:
          return kUnicodeFont;
        case 0x0B:
          return "c:\\windows\\fonts\\angsa.ttf";
        case 0x10:
          return "c:\\windows\\fonts\\meiryo.ttc";
        case 0x11:
          return "c:\\windows\\fonts\\batang.ttc";
        case 0x12:
          return "c:\\windows\\fonts\\msjh.ttf";
        case 0x13:
          return "c:\\windows\\fonts\\msyh.ttf";
        default:
          return nullptr;
      }
    }
    p += n;
    left -= n;
  }
  return nullptr;
}

// Writes up to 63 bytes and a terminator, so `out` must have room for kIconFontSize bytes.
void CopyFont(const char* font, char* out) {
  const std::string_view f(font, strnlen(font, kIconFontSize - 1));
  const size_t n = LmbcsFitBytes(f, kIconFontSize - 1);
  std::memcpy(out, f.data(), n);
  out[n] = 0;
}

}  // namespace

int GetIconFont(LSXLsiSession*, const char* caption, const char* options, int useSettings,
                char* fontPath, WORD* pointSize) {
  if (!fontPath || !pointSize) return 0;
  char value[kPropertyValueSize];
  bool chosen = false;
  if (useSettings) {
    if (options && GetPropertyValue(options, "IconFont=", value) && *value) {
      CopyFont(value, fontPath);
      chosen = true;
    } else if (OSGetEnvironmentString("QuarnIconFont", value, kIconFontSize)) {
      CopyFont(value, fontPath);
      chosen = true;
    }
  }
  if (!chosen && caption) {
    const char* font = FontForCaption(caption);
    if (font)
      CopyFont(font, fontPath);
    else if (useSettings)
      CopyFont(kUnicodeFont, fontPath);
  }
  if (useSettings) {
    char size[kPropertyValueSize] = "";
    bool given = options && GetPropertyValue(options, "IconPtSize=", size) && *size;
    if (!given) given = OSGetEnvironmentString("QuarnIconPtSize", size, 4);
    long points = given ? std::strtol(size, nullptr, 10) : kIconPointSizeDefault;
    // strtol answers 0 for text that is no number, so 0 has to become 12 before the lower limit
    // could turn it into 8.
    if (points == 0) points = kIconPointSizeDefault;
    if (points < 0 || points > 72) points = 72;
    if (points < 8) points = 8;
    *pointSize = static_cast<WORD>(points);
  }
  return 1;
}

const char* GetIconForExtension(const char* fileName) {
  const char* defaultIcon = std::strchr(kIconTable[0], ',') + 1;
  if (!fileName) return defaultIcon;
  const char* dot = std::strrchr(fileName, '.');
  if (!dot || std::strlen(dot + 1) > kExtensionMax || !dot[1]) return defaultIcon;
  const size_t n = std::strlen(dot + 1);
  for (size_t i = 1; i < kIconTableSlots && kIconTable[i] && *kIconTable[i]; ++i) {
    // The comma test demands the whole key: "jp" agrees with the start of a key "JPEG" but finds
    // "E" at position 2, so the scan goes on.
    if (strncasecmp(kIconTable[i], dot + 1, n) == 0 && kIconTable[i][n] == ',')
      return kIconTable[i] + n + 1;
  }
  return defaultIcon;
}
