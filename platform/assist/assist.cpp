/*
 * Draws a file icon with a caption as a GIF through libgd, and reads the size or the raw bytes of
 * a picture named by a local path, a "file:" URL or a "data:" URL. For drawing, the supplied
 * picture is decoded or a page is drawn instead, the caption becomes single-byte text, the canvas
 * is sized from both, and the encoded GIF is copied out if it fits. The two URL calls share one
 * resolver, which yields either a path to open or bytes already decoded. No state is kept between
 * calls.
 */
#include "platform/assist/assist.h"

#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "platform/transfer.h"

namespace {

constexpr int kPageWidth = 26;
constexpr int kPageHeight = 32;
constexpr int kFold = 7;
constexpr size_t kCaptionMax = 255;

// The picture of a "CUSTOM," / "GIF," / "JPEG," text, or null.
gdImagePtr DecodeCustom(const char* custom) {
  // The word before the comma is not looked at; the decoded bytes choose the decoder. A non-null
  // result belongs to the caller, who must destroy it.
  if (!custom) return nullptr;
  const char* comma = std::strchr(custom, ',');
  if (!comma) return nullptr;
  std::string bytes = DecodeBase64Lenient(comma + 1);
  if (bytes.size() < 8 || bytes.size() > 0x7FFFFFFF) return nullptr;
  int n = static_cast<int>(bytes.size());
  void* data = bytes.data();
  if (std::memcmp(data, "GIF", 3) == 0) return gdImageCreateFromGifPtr(n, data);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0) return gdImageCreateFromPngPtr(n, data);
  if (b[0] == 0xFF && b[1] == 0xD8) return gdImageCreateFromJpegPtr(n, data);
  return nullptr;
}

bool ValidUtf8(const char* s) {
  // Checks the byte structure, not the code point values. The terminating zero fails the
  // continuation test, so a sequence cut short ends the walk there: C3 A9 passes, while a lone E9
  // at the end returns false.
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    int extra = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2
                : (*p & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return false;
    ++p;
    for (int i = 0; i < extra; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

// The caption in the fonts' 8-bit set: code points up to 0xFF stand for themselves, others
// become "?". LMBCS text goes through UTF-8 first.
std::string FontText(const char* caption) {
  std::string utf8;
  if (ValidUtf8(caption)) {
    utf8 = caption;
  } else {
    size_t n = std::strlen(caption);
    std::vector<char> buf(n * 4 + 4);
    DWORD got = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, caption, static_cast<DWORD>(n),
                            buf.data(), static_cast<DWORD>(buf.size()));
    utf8.assign(buf.data(), got);
  }
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.c_str());
  while (*p && out.size() < kCaptionMax) {
    unsigned cp = *p;
    int extra = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : 3;
    // Strips the length bits of the lead byte: for C3 A9 the mask is 0x3F >> 1 = 0x1F, which
    // leaves 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9, kept as it is. E2 82 AC becomes
    // 0x20AC and is drawn as "?".
    if (extra) cp &= (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra && *p; ++i, ++p) cp = (cp << 6) | (*p & 0x3F);
    out += cp >= 0x20 && cp <= 0xFF && cp != 0x7F ? static_cast<char>(cp) : '?';
  }
  return out;
}

// gd's built-in fonts are fixed bitmaps, so a point size can only choose among five of them, and
// sizes above 16 all look the same. They are static data that the caller must not free.
gdFontPtr FontForSize(int points) {
  if (points <= 8) return gdFontGetTiny();
  if (points <= 10) return gdFontGetSmall();
  if (points <= 13) return gdFontGetMediumBold();
  if (points <= 16) return gdFontGetLarge();
  return gdFontGetGiant();
}

// Caption background: red, green, blue and whether it is transparent.
struct Rgba {
  int r = 255, g = 255, b = 255;
  bool transparent = false;
};

Rgba ParseCss(const char* colour) {
  Rgba c;
  if (!colour) return c;
  while (*colour == ' ') ++colour;
  if (*colour == '#' && std::strlen(colour) >= 7) {
    unsigned v = static_cast<unsigned>(std::strtoul(colour + 1, nullptr, 16));
    c.r = (v >> 16) & 0xFF;
    c.g = (v >> 8) & 0xFF;
    c.b = v & 0xFF;
    return c;
  }
  const char* open = std::strchr(colour, '(');
  if (!open) return c;
  // Parts that are absent keep these values: "rgb(10, 20)" leaves blue at 255 and alpha at 1.
  double v[4] = {255, 255, 255, 1};
  const char* p = open + 1;
  for (int i = 0; i < 4 && *p; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(p, &end);
    if (end == p) break;
    p = end;
    while (*p == ' ' || *p == ',') ++p;
  }
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x); };
  c.r = clamp(v[0]);
  c.g = clamp(v[1]);
  c.b = clamp(v[2]);
  // A GIF pixel is either fully transparent or opaque, so an alpha of 0.5 counts as opaque.
  c.transparent = v[3] <= 0;
  return c;
}

// The page icon: a white sheet with a folded corner and the extension's letters on it.
gdImagePtr DrawPage(const char* ext) {
  gdImagePtr im = gdImageCreate(kPageWidth, kPageHeight);
  if (!im) return nullptr;
  // In a palette image the first colour allocated fills the canvas, so this one must come first;
  // made transparent below, it leaves the area outside the cut corner see-through.
  int back = gdImageColorAllocate(im, 255, 255, 255);
  int line = gdImageColorAllocate(im, 64, 64, 64);
  int fold = gdImageColorAllocate(im, 200, 200, 200);
  int text = gdImageColorAllocate(im, 0, 0, 160);
  gdImageColorTransparent(im, back);
  gdPoint sheet[5] = {{0, 0}, {kPageWidth - 1 - kFold, 0}, {kPageWidth - 1, kFold},
                      {kPageWidth - 1, kPageHeight - 1}, {0, kPageHeight - 1}};
  gdImageFilledPolygon(im, sheet, 5, gdImageColorAllocate(im, 250, 250, 250));
  gdImagePolygon(im, sheet, 5, line);
  gdPoint corner[3] = {{kPageWidth - 1 - kFold, 0}, {kPageWidth - 1 - kFold, kFold},
                       {kPageWidth - 1, kFold}};
  gdImageFilledPolygon(im, corner, 3, fold);
  gdImagePolygon(im, corner, 3, line);
  if (ext && *ext) {
    std::string letters;
    for (const char* p = *ext == '.' ? ext + 1 : ext; *p && letters.size() < 4; ++p)
      letters += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    gdFontPtr f = gdFontGetTiny();
    int w = static_cast<int>(letters.size()) * f->w;
    // The tiny font is 5 pixels wide, so three letters take 15 and start at (26 - 15) / 2 = 5.
    int x = w < kPageWidth ? (kPageWidth - w) / 2 : 1;
    gdImageString(im, f, x, kPageHeight / 2,
                  reinterpret_cast<unsigned char*>(letters.data()), text);
  }
  return im;
}

}  // namespace

STATUS AnnotateGifToBuffer(const char* custom, const char* caption, BYTE* out, DWORD* size,
                           int layout, int pointSize, const char* ext, const char* colour,
                           const char* /*font*/, WORD* width, WORD* height) {
  if (!out || !size || *size == 0) return ERR_BAD_ARG;
  // The capacity is saved before *size is cleared, so a failure from here on reports a size of 0.
  DWORD capacity = *size;
  *size = 0;
  gdImagePtr icon = DecodeCustom(custom);
  if (!icon) icon = DrawPage(ext);
  if (!icon) return ERR_MEMORY;

  std::string text = FontText(caption ? caption : "");
  gdFontPtr f = FontForSize(pointSize);
  int textW = static_cast<int>(text.size()) * f->w;
  int textH = text.empty() ? 0 : f->h;
  int iconW = gdImageSX(icon);
  int iconH = gdImageSY(icon);
  // Layout 0 puts the caption beside the icon with a 4-pixel gap, other values put it below with
  // 2. A 26 by 32 page with five letters of the 6 by 13 small font gives 60 by 32 beside and 30 by
  // 47 below; an empty caption adds no gap.
  int w = layout == 0 ? iconW + (textW ? textW + 4 : 0) : (iconW > textW ? iconW : textW);
  int h = layout == 0 ? (iconH > textH ? iconH : textH) : iconH + (textH ? textH + 2 : 0);
  if (w > 0xFFFF || h > 0xFFFF) {
    gdImageDestroy(icon);
    return ERR_NOT_FIT;
  }
  gdImagePtr im = gdImageCreate(w, h);
  if (!im) {
    gdImageDestroy(icon);
    return ERR_MEMORY;
  }
  Rgba bg = ParseCss(colour);
  // Allocated first, so it fills the canvas. A null colour makes this white transparent, unlike an
  // explicit opaque white.
  int back = gdImageColorAllocate(im, bg.r, bg.g, bg.b);
  if (!colour || bg.transparent) gdImageColorTransparent(im, back);
  // The ink gets its palette entry before the copy, since a picture with many colours can use up
  // the 256 a palette image holds.
  int ink = gdImageColorAllocate(im, 0, 0, 0);
  int iconX = layout == 0 ? 0 : (w - iconW) / 2;
  int iconY = layout == 0 ? (h - iconH) / 2 : 0;
  // gdImageCopy skips the icon's transparent pixels, so the caption background shows through them.
  gdImageCopy(im, icon, iconX, iconY, 0, 0, iconW, iconH);
  gdImageDestroy(icon);
  if (!text.empty()) {
    int x = layout == 0 ? iconW + 4 : (w - textW) / 2;
    int y = layout == 0 ? (h - textH) / 2 : iconH + 2;
    gdImageString(im, f, x, y, reinterpret_cast<unsigned char*>(text.data()), ink);
  }
  int bytes = 0;
  void* gif = gdImageGifPtr(im, &bytes);
  gdImageDestroy(im);
  if (!gif) return ERR_MEMORY;
  STATUS st = NOERROR;
  if (bytes <= 0 || static_cast<DWORD>(bytes) > capacity) {
    st = ERR_NOT_FIT;
  } else {
    std::memcpy(out, gif, static_cast<size_t>(bytes));
    *size = static_cast<DWORD>(bytes);
    if (width) *width = static_cast<WORD>(w);
    if (height) *height = static_cast<WORD>(h);
  }
  gdFree(gif);
  return st;
}

namespace {

constexpr DWORD kUrlBlock = 16384;
// Bytes read from a file to find a picture's size.
constexpr size_t kSizeProbe = 16u << 20;

WORD Be16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD Be32(const BYTE* p) {
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}
DWORD Le32(const BYTE* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

// C4, C8 and CC lie in the same range but are not frame headers, so they hold no picture size to
// read.
bool IsFrameMarker(BYTE m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
         (m >= 0xCD && m <= 0xCF);
}

bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
  return true;
}

// What a URL names: a file (path) or bytes in the URL itself. 3603 for other schemes, 1028
// for a data: URL without its comma.
STATUS ResolveUrl(const char* url, std::string* path, std::vector<BYTE>* data, bool* inline_) {
  *inline_ = false;
  if (!url || !*url) return ERR_BAD_ARG;
  size_t letters = 0;
  while (std::isalpha(static_cast<unsigned char>(url[letters])) ||
         (letters && (std::isdigit(static_cast<unsigned char>(url[letters])) ||
                      url[letters] == '+' || url[letters] == '-' || url[letters] == '.')))
    ++letters;
  // At least two characters are required, so a drive-like "C:" start is taken as a path; so is
  // "dir/a:b", where the scan stops at the slash.
  bool scheme = letters >= 2 && url[letters] == ':';
  if (!scheme) {
    *path = url;
    return NOERROR;
  }
  if (StartsNoCase(url, "data:")) {
    const char* comma = std::strchr(url + 5, ',');
    if (!comma) return ERR_BAD_ARG;
    std::string head(url + 5, comma);
    // The marker counts only at the end of the part before the comma, as in "image/png;base64";
    // otherwise the data is percent-decoded.
    bool base64 = head.size() >= 7 && StartsNoCase(head.c_str() + head.size() - 7, ";base64");
    if (base64) {
      const std::string bytes = DecodeBase64Lenient(comma + 1);
      data->assign(bytes.begin(), bytes.end());
    } else {
      std::string text = PercentDecoded(comma + 1);
      data->assign(text.begin(), text.end());
    }
    *inline_ = true;
    return NOERROR;
  }
  if (StartsNoCase(url, "file:")) {
    std::string rest = url + 5;
    if (rest.rfind("//", 0) == 0) {
      size_t slash = rest.find('/', 2);
      std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
      if (!host.empty() && !(host.size() == 9 && StartsNoCase(host.c_str(), "localhost")))
        return ERR_NOT_SUPPORTED;
      rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    // The query and fragment are cut before decoding, so an escaped %23 stays in the file name as
    // "#".
    size_t query = rest.find_first_of("?#");
    if (query != std::string::npos) rest.resize(query);
    *path = PercentDecoded(rest);
    return NOERROR;
  }
  return ERR_NOT_SUPPORTED;
}

}  // namespace

WORD PictureKindOf(const BYTE* data, DWORD length) {
  static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!data) return 0;
  if (length >= 4 && std::memcmp(data, "GIF8", 4) == 0) return kPictureGif;
  if (length >= 3 && data[0] == 0xFF && data[1] == 0xD8) return kPictureJpeg;
  if (length >= 8 && std::memcmp(data, kPng, 8) == 0) return kPicturePng;
  if (length >= 2 && data[0] == 'B' && data[1] == 'M') return kPictureBmp;
  return 0;
}

bool PictureSizeOf(const BYTE* data, DWORD length, WORD kind, WORD* width, WORD* height) {
  // The outputs are written just before returning true, so a false answer leaves them as they
  // were.
  if (!data || !width || !height) return false;
  switch (kind) {
    case kPictureGif:
      if (length < 10) return false;
      *width = static_cast<WORD>(data[6] | (data[7] << 8));
      *height = static_cast<WORD>(data[8] | (data[9] << 8));
      return true;
    case kPictureJpeg: {
      // Also keeps the unsigned `length - 10` below from wrapping. That loop bound in turn leaves
      // room for the size fields, which reach up to pos + 7.
      if (length < 12) return false;
      DWORD pos = 2;
      while (pos < length - 10) {
        if (data[pos] != 0xFF) {
          ++pos;
          continue;
        }
        while (pos < length - 10 && data[pos] == 0xFF) ++pos;
        BYTE marker = data[pos];
        if (IsFrameMarker(marker)) {
          *height = Be16(data + pos + 4);
          *width = Be16(data + pos + 6);
          return true;
        }
        DWORD segment = Be16(data + pos + 1);
        // The segment length counts its own two bytes, and 1 more steps over the marker: with the
        // marker at 3 and a length of 16 the next one is sought at 20.
        pos += (segment < 2 ? 2 : segment) + 1;
      }
      return false;
    }
    case kPicturePng:
      if (length < 24 || PictureKindOf(data, length) != kPicturePng) return false;
      *width = static_cast<WORD>(Be32(data + 16));
      *height = static_cast<WORD>(Be32(data + 20));
      return true;
    case kPictureBmp: {
      if (length < 26) return false;
      // The header's own size tells the layouts apart: 12 is the old core header with 16-bit
      // sizes, 40 or more has signed 32-bit ones.
      DWORD info = Le32(data + 14);
      if (info == 12) {
        *width = static_cast<WORD>(data[18] | (data[19] << 8));
        *height = static_cast<WORD>(data[20] | (data[21] << 8));
        return true;
      }
      if (info < 40) return false;
      int32_t w = static_cast<int32_t>(Le32(data + 18));
      // A negative height marks rows stored top down. Negating in 64 bits also copes with the
      // lowest 32-bit value.
      int32_t h = static_cast<int32_t>(Le32(data + 22));
      *width = static_cast<WORD>(w < 0 ? -int64_t(w) : w);
      *height = static_cast<WORD>(h < 0 ? -int64_t(h) : h);
      return true;
    }
    default:
      return false;
  }
}

STATUS GetImageSizeFromURL(const char* url, WORD* width, WORD* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  std::string path;
  std::vector<BYTE> bytes;
  bool inlineData = false;
  STATUS s = ResolveUrl(url, &path, &bytes, &inlineData);
  if (s) return s;
  if (!inlineData) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return ERR_NO_INPUT;
    bytes.resize(kSizeProbe);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  DWORD n = static_cast<DWORD>(bytes.size());
  WORD w = 0;
  WORD h = 0;
  if (!PictureSizeOf(bytes.data(), n, PictureKindOf(bytes.data(), n), &w, &h))
    return ERR_INVALID_DATA;
  if (width) *width = w;
  if (height) *height = h;
  return NOERROR;
}

STATUS GetDataFromURL(const char* url, URLDATAPROC callback, void* context) {
  if (!callback) return ERR_BAD_ARG;
  std::string path;
  std::vector<BYTE> bytes;
  bool inlineData = false;
  STATUS s = ResolveUrl(url, &path, &bytes, &inlineData);
  if (s) return s;
  if (inlineData) {
    for (size_t at = 0; at < bytes.size(); at += kUrlBlock) {
      size_t n = bytes.size() - at < kUrlBlock ? bytes.size() - at : kUrlBlock;
      if (callback(bytes.data() + at, 1, n, context) < n) return ERR_FAILURE;
    }
    return NOERROR;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ERR_NO_INPUT;
  BYTE block[kUrlBlock];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    if (callback(block, 1, n, context) < n) {
      s = ERR_FAILURE;
      break;
    }
  }
  // fread returns 0 at the end and on an error alike, so ferror decides; a callback failure keeps
  // its own code.
  if (!s && std::ferror(f)) s = ERR_NO_INPUT;
  std::fclose(f);
  return s;
}
