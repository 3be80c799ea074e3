/*
 * Turns CD bitmap records into a GIF, and a .bmp file into such records, with libgd doing the
 * encoding and decoding. Fed records collect in a state kept in a table under a numeric id;
 * finishing checks that the picture is complete, draws it and passes the GIF on, and the state
 * stays until it is freed. One mutex guards the table, the id counter and the states. The header
 * must be fed before the scanlines, while the colour table may come before or after it. The import
 * shares no state with this: it decodes, reduces to a palette, builds the records in memory and
 * writes them in one go.
 */
#include "platform/bitmap.h"

#include <gd.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"

namespace {

constexpr WORD kSigBitmapHeader = 149;
constexpr WORD kSigBitmapSegment = 150;
constexpr WORD kSigColorTable = 151;
constexpr WORD kSigPatternTable = 152;
constexpr WORD kSigTransparency = 197;
constexpr WORD kSigGraphic = 153;
constexpr DWORD kHeaderSize = 38;
constexpr DWORD kSegmentHeader = 18;
constexpr DWORD kSegmentData = 10240;
constexpr DWORD kMaxPixels = 64u << 20;
constexpr DWORD kMaxFile = 64u << 20;
// Even and below 65,536, so a single padded row still fits the WORD data size of a segment.
constexpr DWORD kMaxWidth = 65000;

WORD Word(const BYTE* p, DWORD at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }
void PutWord(std::string& s, WORD v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void PutDword(std::string& s, DWORD v) {
  PutWord(s, static_cast<WORD>(v & 0xFFFF));
  PutWord(s, static_cast<WORD>(v >> 16));
}
// The header of a record with a DWORD length.
void PutLongHeader(std::string& s, WORD signature, DWORD length) {
  // The signatures used here are below 256, so the stored high byte is 0, which marks the form
  // with a DWORD length. That length counts these six header bytes too.
  PutWord(s, signature);
  PutDword(s, length);
}

struct ConvertState {
  bool haveHeader = false;
  WORD width = 0;
  WORD height = 0;
  WORD colours = 0;
  std::vector<BYTE> pixels;  // rows fed so far, `width` bytes each
  DWORD rows = 0;
  std::vector<BYTE> palette;
  bool havePalette = false;
  int transparent = -1;
};

std::mutex& TableMutex() {
  static std::mutex m;
  return m;
}
std::map<DWORD, std::unique_ptr<ConvertState>>& Table() {
  static std::map<DWORD, std::unique_ptr<ConvertState>> t;
  return t;
}
// Read and changed under TableMutex. 0 means "no context yet" to callers, so it is never given out
// as an id.
DWORD gNextContext = 1;

STATUS FeedHeader(ConvertState& c, const BYTE* r, DWORD length) {
  // A second header is refused because rows already collected were cut to the first one's width.
  if (c.haveHeader || length < kHeaderSize) return ERR_GRAPHIC_REJECTED;
  WORD width = Word(r, 22);
  WORD height = Word(r, 24);
  WORD colours = Word(r, 34);
  // The cast keeps the product unsigned: 65535 x 65535 is 4,294,836,225, which still fits a DWORD.
  if (Word(r, 26) != 8 || Word(r, 28) != 1 || Word(r, 30) != 8 || Word(r, 36) != 0 ||
      colours == 0 || colours > 256 || width == 0 || height == 0 ||
      DWORD(width) * height > kMaxPixels)
    return ERR_GRAPHIC_REJECTED;
  // A colour table fed earlier may hold more colours than the header names, but not fewer.
  // FeedColours makes the same check for the other order.
  if (c.havePalette && c.palette.size() / 3 < colours) return ERR_GRAPHIC_REJECTED;
  c.haveHeader = true;
  c.width = width;
  c.height = height;
  c.colours = colours;
  return NOERROR;
}

STATUS FeedSegment(ConvertState& c, const BYTE* r, DWORD length) {
  if (!c.haveHeader || length < kSegmentHeader) return ERR_GRAPHIC_REJECTED;
  DWORD lines = Word(r, 14);
  DWORD size = Word(r, 16);
  DWORD stride = c.width + (c.width & 1u);
  // The size must match exactly: at width 5 the stride is 6, so 3 lines need size 18 and a record
  // of at least 36 bytes. The row test keeps `pixels` within width x height.
  if (kSegmentHeader + size > length || size != lines * stride || c.rows + lines > c.height)
    return ERR_GRAPHIC_REJECTED;
  try {
    // Room for the whole picture is taken at the first segment, so the inserts below never
    // reallocate. If memory fails here, no row has been added and `rows` still agrees with
    // `pixels`.
    c.pixels.reserve(size_t(c.width) * c.height);
    for (DWORD y = 0; y < lines; ++y) {
      const BYTE* row = r + kSegmentHeader + y * stride;
      // The pad byte of an odd width is dropped, so row y starts at y * width.
      c.pixels.insert(c.pixels.end(), row, row + c.width);
    }
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
  c.rows += lines;
  return NOERROR;
}

STATUS FeedColours(ConvertState& c, const BYTE* r, DWORD length) {
  if (c.havePalette || length < 6 || (length - 6) % 3 != 0 || length - 6 > 768)
    return ERR_GRAPHIC_REJECTED;
  if (c.haveHeader && (length - 6) / 3 < c.colours) return ERR_GRAPHIC_REJECTED;
  c.palette.assign(r + 6, r + length);
  c.havePalette = true;
  return NOERROR;
}

STATUS FeedTransparency(ConvertState& c, const BYTE* r, DWORD length) {
  if (length < 10) return ERR_GRAPHIC_REJECTED;
  DWORD count = Word(r, 8);
  if (10 + 2 * count > length) return ERR_GRAPHIC_REJECTED;
  // A count of 0 leaves an index from an earlier record in place. The index is not held against
  // the colour count here, as the header may not have come yet; GraphicConvertFinish does that.
  if (count) {
    WORD index = Word(r, 10);
    if (index > 255) return ERR_GRAPHIC_REJECTED;
    c.transparent = index;
  }
  return NOERROR;
}

struct GifBytes {
  void* data = nullptr;
  // gdImageGifPtr allocates the bytes, so gdFree must release them. This runs as Finish returns,
  // so a callback that needs the GIF later must copy it.
  ~GifBytes() {
    if (data) gdFree(data);
  }
};

}  // namespace

STATUS GraphicConvertFeed(GRAPHICCONVERTCTX* context, WORD signature, const BYTE* record,
                          DWORD length) {
  if (!context || !record) return ERR_BAD_ARG;
  // Held for the whole feed, so that no other thread can free the state while the record is being
  // added to it.
  std::lock_guard lock(TableMutex());
  auto& table = Table();
  ConvertState* c = nullptr;
  if (*context == 0) {
    auto fresh = std::make_unique<ConvertState>();
    DWORD id = gNextContext++;
    if (gNextContext == 0) gNextContext = 1;
    c = fresh.get();
    // The context exists from here on even if its first record is then refused, so the caller has
    // to free it in that case too.
    table[id] = std::move(fresh);
    *context = id;
  } else {
    auto it = table.find(*context);
    if (it == table.end()) return ERR_HANDLE;
    c = it->second.get();
  }
  switch (signature) {
    case kSigBitmapHeader: return FeedHeader(*c, record, length);
    case kSigBitmapSegment: return FeedSegment(*c, record, length);
    case kSigColorTable: return FeedColours(*c, record, length);
    case kSigTransparency: return FeedTransparency(*c, record, length);
    case kSigPatternTable:
    default: return ERR_GRAPHIC_REJECTED;
  }
}

STATUS GraphicConvertFinish(GRAPHICCONVERTCTX context, DWORD, DWORD, GRAPHICCONVERTPROC callback,
                            void* user) {
  GifBytes gif;
  int size = 0;
  {
    // The lock ends with this block, before the callback runs. The mutex is not recursive, so a
    // callback that feeds or frees a context would otherwise deadlock.
    std::lock_guard lock(TableMutex());
    auto it = Table().find(context);
    if (it == Table().end()) return ERR_HANDLE;
    const ConvertState& c = *it->second;
    if (!c.haveHeader || !c.havePalette || c.rows != c.height) return ERR_GRAPHIC_REJECTED;
    // Pixels are checked only now, because the colour table and the segments can arrive in either
    // order.
    for (BYTE p : c.pixels)
      if (p >= c.colours) return ERR_GRAPHIC_REJECTED;
    gdImagePtr im = gdImageCreate(c.width, c.height);
    if (!im) return ERR_MEMORY;
    // A new palette image hands out indexes 0, 1, 2 and so on, even for equal colours, so the fed
    // indexes can be copied unchanged.
    for (WORD i = 0; i < c.colours; ++i)
      gdImageColorAllocate(im, c.palette[i * 3], c.palette[i * 3 + 1], c.palette[i * 3 + 2]);
    for (DWORD y = 0; y < c.height; ++y)
      for (DWORD x = 0; x < c.width; ++x)
        im->pixels[y][x] = c.pixels[size_t(y) * c.width + x];
    if (c.transparent >= 0 && c.transparent < c.colours) gdImageColorTransparent(im, c.transparent);
    gif.data = gdImageGifPtr(im, &size);
    gdImageDestroy(im);
  }
  if (!gif.data || size <= 0) return ERR_MEMORY;
  return callback ? callback(user, static_cast<const BYTE*>(gif.data), DWORD(size), 0) : NOERROR;
}

STATUS GraphicConvertFree(GRAPHICCONVERTCTX* context) {
  if (!context) return ERR_BAD_ARG;
  std::lock_guard lock(TableMutex());
  // An id of 0 is never in the table, so freeing an unused or already freed context answers
  // ERR_HANDLE.
  STATUS s = Table().erase(*context) ? NOERROR : ERR_HANDLE;
  *context = 0;
  return s;
}

STATUS BuildBitmapRecords(WORD width, WORD height, const BYTE* pixels, const BYTE* palette,
                          WORD colours, int transparent, std::string* records) {
  // Refused arguments leave `records` as it was. Pixel values are not compared with `colours`.
  if (!records || !pixels || !palette || width == 0 || height == 0 || colours == 0 ||
      colours > 256 || width > kMaxWidth)
    return ERR_BAD_ARG;
  DWORD stride = width + (width & 1u);
  // Width 101 gives stride 102 and 100 lines per segment, so 250 rows make segments of 100, 100
  // and 50. A stride above 10,240 divides to 0 and gets one line per segment.
  DWORD linesPerSegment = kSegmentData / stride ? kSegmentData / stride : 1;
  DWORD segments = (height + linesPerSegment - 1) / linesPerSegment;
  if (segments > 0xFFFF) return ERR_NOT_FIT;
  std::string& s = *records;
  s.clear();
  PutLongHeader(s, kSigBitmapHeader, kHeaderSize);
  PutWord(s, 0);  // display width
  PutWord(s, 0);  // display height
  PutWord(s, 0);  // crop
  PutWord(s, 0);
  PutWord(s, 1);  // uses its colour table
  PutWord(s, 0);
  // Ends the 16 bytes after the record header, so the width lands at offset 22, where FeedHeader
  // reads it.
  PutDword(s, 0);
  PutWord(s, width);
  PutWord(s, height);
  PutWord(s, 8);
  PutWord(s, 1);
  PutWord(s, 8);
  PutWord(s, static_cast<WORD>(segments));
  PutWord(s, colours);
  PutWord(s, 0);
  for (DWORD y = 0; y < height; y += linesPerSegment) {
    DWORD lines = height - y < linesPerSegment ? height - y : linesPerSegment;
    DWORD size = lines * stride;
    PutLongHeader(s, kSigBitmapSegment, kSegmentHeader + size);
    PutDword(s, 0);
    PutDword(s, 0);
    PutWord(s, static_cast<WORD>(lines));
    PutWord(s, static_cast<WORD>(size));
    for (DWORD l = 0; l < lines; ++l) {
      s.append(reinterpret_cast<const char*>(pixels) + size_t(y + l) * width, width);
      if (width & 1u) s.push_back('\0');
    }
  }
  DWORD tableLength = 6 + 3u * colours;
  PutLongHeader(s, kSigColorTable, tableLength);
  s.append(reinterpret_cast<const char*>(palette), size_t(colours) * 3);
  // The pad is left out of the record's length: 255 colours give 771, and counting the pad would
  // fail FeedColours' multiple-of-3 test.
  if (tableLength & 1u) s.push_back('\0');
  bool hasTransparent = transparent >= 0 && transparent < colours;
  PutLongHeader(s, kSigTransparency, hasTransparent ? 12 : 10);
  PutWord(s, 0);
  PutWord(s, hasTransparent ? 1 : 0);
  if (hasTransparent) PutWord(s, static_cast<WORD>(transparent));
  return NOERROR;
}

namespace {

// Pixels one byte of a .bmp file can stand for at most (run-length runs of 255 in 2 bytes).
constexpr uint64_t kPixelsPerFileByte = 128;

// The size the info header claims must be one the file can hold: the decoder allocates the
// whole picture before it reads a pixel, so a header of a few bytes could ask for gigabytes.
bool PlausibleBmpSize(const std::vector<BYTE>& b) {
  // The furthest field read below, the height at 22, ends at byte 25.
  if (b.size() < 26) return false;
  auto dword = [&](size_t at) {
    return DWORD(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (DWORD(b[at + 3]) << 24));
  };
  uint64_t width, height;
  if (dword(14) == 12) {  // the old core header: 16-bit sizes
    width = WORD(b[18] | (b[19] << 8));
    height = WORD(b[20] | (b[21] << 8));
  } else {
    int32_t w = int32_t(dword(18));
    int32_t h = int32_t(dword(22));
    // Heights can be negative for pictures stored top row first. Widening before negating keeps
    // the lowest 32-bit value from overflowing.
    width = uint64_t(w < 0 ? -int64_t(w) : int64_t(w));
    height = uint64_t(h < 0 ? -int64_t(h) : int64_t(h));
  }
  uint64_t pixels = width * height;
  // A file of 1,000 bytes may claim 128,000 pixels at most: 400 x 320 passes, 400 x 321 does not.
  return width > 0 && height > 0 && width <= kMaxWidth && height <= 0xFFFF &&
         pixels <= kMaxPixels && pixels <= kPixelsPerFileByte * b.size();
}

}  // namespace

STATUS GraphicImportBitmapFile(const char* bmpPath, const char* cdPath) {
  if (!bmpPath || !cdPath) return ERR_BAD_ARG;
  std::vector<BYTE> bytes;
  {
    FILE* f = std::fopen(bmpPath, "rb");
    if (!f) return ERR_NO_INPUT;
    BYTE block[65536];
    size_t n;
    // Reading stops at most one block past kMaxFile, which is enough for the size test below to
    // refuse the file.
    while ((n = std::fread(block, 1, sizeof block, f)) > 0 && bytes.size() <= kMaxFile)
      bytes.insert(bytes.end(), block, block + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return ERR_NO_INPUT;
  }
  if (bytes.size() < 2 || bytes.size() > kMaxFile || bytes[0] != 'B' || bytes[1] != 'M')
    return ERR_GRAPHIC_REJECTED;
  if (!PlausibleBmpSize(bytes)) return ERR_GRAPHIC_REJECTED;
  gdImagePtr im = gdImageCreateFromBmpPtr(int(bytes.size()), bytes.data());
  if (!im) return ERR_GRAPHIC_REJECTED;
  // Converts in place without dithering, so from here on the image has a palette whichever way it
  // was stored.
  if (gdImageTrueColor(im) && !gdImageTrueColorToPalette(im, 0, 256)) {
    gdImageDestroy(im);
    return ERR_MEMORY;
  }
  int width = gdImageSX(im);
  int height = gdImageSY(im);
  int colours = gdImageColorsTotal(im);
  // Tests the decoded sizes, not the claimed ones, so the WORD casts in the BuildBitmapRecords
  // call lose nothing.
  if (width <= 0 || height <= 0 || DWORD(width) > kMaxWidth || height > 0xFFFF || colours <= 0 ||
      colours > 256 || DWORD(width) * DWORD(height) > kMaxPixels) {
    gdImageDestroy(im);
    return ERR_GRAPHIC_REJECTED;
  }
  std::vector<BYTE> palette(size_t(colours) * 3);
  for (int i = 0; i < colours; ++i) {
    palette[size_t(i) * 3] = BYTE(gdImageRed(im, i));
    palette[size_t(i) * 3 + 1] = BYTE(gdImageGreen(im, i));
    palette[size_t(i) * 3 + 2] = BYTE(gdImageBlue(im, i));
  }
  std::vector<BYTE> pixels(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[size_t(y) * width + x] = BYTE(gdImagePalettePixel(im, x, y));
  int transparent = gdImageGetTransparent(im);
  gdImageDestroy(im);

  std::string file;
  PutWord(file, 1);
  PutLongHeader(file, kSigGraphic, 28);
  // Six header bytes and these 18 put the version at offset 24; three more zeros complete the 28.
  file.append(18, '\0');
  file.push_back(1);  // version (offset 24)
  file.append(3, '\0');
  std::string records;
  STATUS s = BuildBitmapRecords(WORD(width), WORD(height), pixels.data(), palette.data(),
                                WORD(colours), transparent, &records);
  // The caller's own arguments were checked at the top, so a bad argument here means the picture
  // cannot be used.
  if (s) return s == ERR_BAD_ARG ? ERR_GRAPHIC_REJECTED : s;
  file += records;
  return WriteFileReplacing(cdPath, file.data(), file.size());
}
