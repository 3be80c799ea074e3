/*
 * Writes GIF, JPEG and PNG pictures as runs of rich text records, tests whether picture bytes are
 * complete, and reads a picture's size back from stored records. AppendImageRecords,
 * ImportImageFile and EmitEmbeddedPicture turn their arguments into a PictureRun, and EmitRun
 * fixes the order and layout of what is written. A picture file goes through ReadPictureFile
 * first, which corrects the type from the bytes and refuses an incomplete picture before anything
 * is emitted. A PictureRun only borrows the picture bytes and texts, so they must stay alive until
 * EmitRun returns.
 */
#include "attachments/images.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/assist/assist.h"
#include "platform/log.h"
#include "platform/status.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/messages.h"
#include "session/propstring.h"

namespace {

constexpr size_t kGraphicSize = 28;
constexpr size_t kImageHeaderSize = 28;
constexpr size_t kBorderSize = 58;
constexpr WORD kGraphicVersion = 2;
constexpr BYTE kFlagPixels = 0x01;
constexpr BYTE kFlagFloat = 0x02;

bool IsFloatWord(const char* word) {
  return word && (EqualsNoCase(word, "left") || EqualsNoCase(word, "right"));
}

bool Given(const char* text) { return text && *text; }

// Horizontal (224) or vertical (223) alignment record for the word; false for none.
bool AlignmentRecord(const char* word, BYTE record[4]) {
  if (!Given(word)) return false;
  WORD value = 0;
  BYTE signature = 0;
  // Float words are tested first and must match whole, while the vertical words match inside
  // longer ones: "absbottom" gives value 5 and the record bytes 223, 4, 5, 0. When a text holds
  // several, the first test that matches wins, so "top" beats "middle".
  if (IsFloatWord(word)) {
    signature = static_cast<BYTE>(SIG_CD_FLOATPOSITION);
    value = EqualsNoCase(word, "left") ? 1 : 2;
  } else if (FindNoCase(word, "top")) {
    signature = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
    value = 2;
  } else if (FindNoCase(word, "middle")) {
    signature = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
    value = 1;
  } else if (FindNoCase(word, "bottom")) {
    signature = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
    value = 5;
  } else {
    return false;
  }
  record[0] = signature;
  record[1] = 4;
  WriteWordLE(record, 2, value);
  return true;
}

// Stamps the signature and the record's whole size, the six bytes of these two fields included.
// The record must therefore have its final size before the call, and a caller's own fields start
// at offset 6.
STATUS EmitLongRecord(RecordBytes& r, WORD signature, WriterContext* writer) {
  r.SetWord(0, signature);
  r.SetDword(2, static_cast<DWORD>(r.size()));
  return EmitPadded(r, signature, writer);
}

// Everything a picture run is made of.
struct PictureRun {
  const BYTE* data = nullptr;
  DWORD length = 0;
  WORD type = 0;
  WORD width = 0;             // image header
  WORD height = 0;
  WORD displayWidth = 0;      // graphic header
  WORD displayHeight = 0;
  WORD sizeFlag = 0;
  BYTE flags = 0;
  bool bracket = false;
  bool pngRecord = false;     // PNG counts in a size record
  const char* altText = nullptr;
  const char* alignment = nullptr;
  const char* hspace = nullptr;
  const char* vspace = nullptr;
  bool border = false;
  const char* borderWidth = nullptr;
  const char* borderProperties = nullptr;
  WORD borderColorFlag = 0;
};

// Returns at the first status that is not NOERROR, so a failed run may be partly written. The
// text, border, spacing and alignment records come before EmitGraphicEnd so that a bracketed run
// encloses them.
STATUS EmitRun(const PictureRun& p, WriterContext* writer) {
  STATUS st = NOERROR;
  if (p.bracket && (st = EmitGraphicBegin(writer))) return st;

  RecordBytes graphic(kGraphicSize);
  graphic.SetWord(6, p.displayWidth);
  graphic.SetWord(8, p.displayHeight);
  graphic.SetWord(22, p.sizeFlag);
  graphic.SetByte(24, kGraphicVersion);
  graphic.SetByte(25, p.flags);
  if ((st = EmitLongRecord(graphic, SIG_CD_GRAPHIC, writer))) return st;

  // Rounds up, so a partial last segment counts: 25,000 bytes give (25,000 + 10,239) / 10,240 = 3
  // segments, of 10,240, 10,240 and 4,520 bytes. Length 0 gives 0, and the segment loop then
  // writes none.
  DWORD segments = (p.length + kImageSegmentData - 1) / kImageSegmentData;
  RecordBytes header(kImageHeaderSize);
  header.SetWord(6, p.type);
  header.SetWord(8, p.width);
  header.SetWord(10, p.height);
  if (!p.pngRecord) {
    header.SetDword(12, p.length);
    header.SetDword(16, segments);
  }
  if ((st = EmitLongRecord(header, SIG_CD_IMAGEHEADER, writer))) return st;
  if (p.pngRecord) {
    BYTE sizes[20] = {82, 20};
    WriteWordLE(sizes, 2, 4);
    WriteDwordLE(sizes, 4, p.length);
    WriteDwordLE(sizes, 8, segments);
    if ((st = EmitRecord(sizes, 82, sizeof sizes, writer))) return st;
  }

  RecordBytes segment(10 + kImageSegmentData);
  for (DWORD offset = 0; offset < p.length; offset += kImageSegmentData) {
    // Only the last segment can be odd, since kImageSegmentData is even. A remainder of 4,521
    // bytes is stored with data size 4,521 and segment size 4,522, the extra byte set to 0, and
    // the record's length becomes 4,532.
    DWORD n = p.length - offset < kImageSegmentData ? p.length - offset : kImageSegmentData;
    DWORD even = n + (n & 1);
    segment.Resize(10 + even);
    segment.SetWord(6, static_cast<WORD>(n));
    segment.SetWord(8, static_cast<WORD>(even));
    segment.SetBytes(10, p.data + offset, n);
    if (even != n) segment.SetByte(10 + n, 0);
    if ((st = EmitLongRecord(segment, SIG_CD_IMAGESEGMENT, writer))) return st;
  }

  if (Given(p.altText) && (st = EmitAltTextRecord(p.altText, writer))) return st;
  if (p.border) {
    RecordBytes b(kBorderSize);
    // strtoul stops at the first character that is not a digit, so "2px" gives 2 and a text
    // without leading digits gives 0.
    WORD thickness =
        Given(p.borderWidth) ? static_cast<WORD>(std::strtoul(p.borderWidth, nullptr, 10)) : 0;
    b.SetWord(0, SIG_CD_BORDERINFO);
    b.SetWord(2, kBorderSize);
    b.SetWord(8, 1);
    for (size_t at : {10, 12, 14, 16}) b.SetWord(at, thickness);
    b.SetWord(42, p.borderColorFlag);
    // Applied after the plain thickness is in place, so that thicknesses from the property string
    // replace it.
    if (Given(p.borderProperties))
      ParseBorderProperties(writer->session, SIG_CD_BORDERINFO, b.data(), p.borderProperties, 1);
    if ((st = EmitWordRecord(b, SIG_CD_BORDERINFO, writer))) return st;
  }
  if (Given(p.hspace) || Given(p.vspace)) {
    // The values go in as they were given. With hspace 5 and vspace 3 the text is "hspace='5'
    // vspace='3'", 21 bytes; with hspace alone its closing space stays, so the count is 11.
    std::string text;
    if (Given(p.hspace)) text += "hspace='" + std::string(p.hspace) + "' ";
    if (Given(p.vspace)) text += "vspace='" + std::string(p.vspace) + "'";
    RecordBytes spacing(26);
    spacing.SetWord(12, static_cast<WORD>(text.size()));
    spacing.Append(text);
    if ((st = EmitWordRecord(spacing, SIG_CD_IDNAME, writer))) return st;
  }
  BYTE align[4];
  if (AlignmentRecord(p.alignment, align) && (st = EmitRecord(align, align[0], 4, writer)))
    return st;
  if (p.bracket) st = EmitGraphicEnd(writer);
  return st;
}

// The picture's size for a run: its own, replaced by the caller's where given; false when its
// header cannot be read (a PNG also needs its IHDR chunk).
bool RunSize(const BYTE* data, DWORD length, WORD type, WORD width, WORD height, PictureRun* p) {
  // A caller's width and height replace the picture's own one at a time: 200 and 0 on a 50 by 40
  // picture give 200 by 40. The result goes to the image header; the display sizes are not set
  // here. On failure *p is left untouched.
  WORD w = kDefaultPictureSize;
  WORD h = kDefaultPictureSize;
  if (!ReadPictureSize(data, length, type, &w, &h)) return false;
  if (type == kImageTypePng && std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  p->data = data;
  p->length = length;
  p->type = type;
  p->width = width ? width : w;
  p->height = height ? height : h;
  p->pngRecord = type == kImageTypePng;
  return true;
}

DWORD ReadDwordBE(const BYTE* p) {
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}

// A GIF whose blocks are all there: the header, the colour tables its flags announce, and
// every extension and image with each of its data sub-blocks, up to the trailer (or to the end
// of the bytes right after a whole block: many writers leave the trailer out). At least one
// image.
bool GifWhole(const BYTE* d, DWORD n) {
  if (n < 13 || std::memcmp(d, "GIF8", 4) != 0 || (d[4] != '7' && d[4] != '9') || d[5] != 'a')
    return false;
  // A table has 2^(k+1) entries of three bytes, k being the low three flag bits: 0x80 gives 6
  // bytes and 0x87 gives 768. Without the high bit there is no table.
  auto colourTable = [](BYTE flags) { return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0u; };
  // Held in 64 bits so that a jump past the end cannot wrap round; the next comparison with n
  // catches it.
  uint64_t at = 13 + uint64_t(colourTable(d[10]));
  // Data sub-blocks up to their zero terminator; false when the bytes end first.
  auto subBlocks = [&]() {
    while (at < n) {
      const BYTE size = d[at++];
      if (size == 0) return true;
      at += size;
    }
    return false;
  };
  bool image = false;
  while (at < n) {
    const BYTE block = d[at++];
    if (block == 0x3B) return image;
    if (block == 0x21) {
      if (at++ >= n || !subBlocks()) return false;
    } else if (block == 0x2C) {
      if (at + 9 > n) return false;
      at += 9 + uint64_t(colourTable(d[at + 8]));
      if (at >= n) return false;
      const BYTE codeSize = d[at++];
      if (codeSize < 2 || codeSize > 8 || !subBlocks()) return false;
      image = true;
    } else {
      return false;
    }
  }
  return image && at == n;
}

// A PNG whose chunks are all there with their checksums, from IHDR to IEND, and whose image
// data inflates to its end.
bool PngWhole(const BYTE* d, DWORD n) {
  static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n < 8 || std::memcmp(d, kSignature, 8) != 0) return false;
  z_stream z{};
  // From here on each exit passes through inflateEnd, which is why the chunk loop breaks instead
  // of returning. A break before IEND leaves whole false.
  if (inflateInit(&z) != Z_OK) return false;
  BYTE scratch[4096];
  int inflated = Z_OK;
  bool header = false;
  bool whole = false;
  for (uint64_t at = 8; at + 12 <= n;) {
    const DWORD size = ReadDwordBE(d + at);
    const BYTE* type = d + at + 4;
    if (size > 0x7FFFFFFFu || at + 12 + size > n) break;
    // The checksum covers the type and the data but not the length field, hence size + 4. The
    // bounds test above must come first, because this reads the whole chunk.
    if (crc32(crc32(0, nullptr, 0), type, size + 4) != ReadDwordBE(type + 4 + size)) break;
    if (!header && (std::memcmp(type, "IHDR", 4) != 0 || size != 13)) break;
    header = true;
    // The IDAT chunks together form one zlib stream, so z carries its state from one to the next.
    // The output is thrown away, since only reaching the stream's end matters.
    if (std::memcmp(type, "IDAT", 4) == 0 && inflated == Z_OK) {
      z.next_in = const_cast<BYTE*>(type + 4);
      z.avail_in = size;
      while (inflated == Z_OK && z.avail_in) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        inflated = inflate(&z, Z_NO_FLUSH);
        if (inflated == Z_BUF_ERROR && z.avail_out == 0) inflated = Z_OK;
      }
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      whole = true;
      break;
    }
    at += 12 + uint64_t(size);
  }
  // Image data that ends early, or is damaged, leaves the stream short of its end.
  while (whole && inflated == Z_OK) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    inflated = inflate(&z, Z_NO_FLUSH);
    if (inflated == Z_OK && z.avail_out == sizeof scratch) break;
  }
  inflateEnd(&z);
  return whole && inflated == Z_STREAM_END;
}

// A JPEG with a frame header and every marker segment its length announces, its scans running
// to the end-of-image marker.
bool JpegWhole(const BYTE* d, DWORD n) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  bool frame = false;
  uint64_t at = 2;
  while (at + 2 <= n) {
    if (d[at] != 0xFF) return false;
    const BYTE marker = d[at + 1];
    at += 2;
    if (marker == 0xFF) {  // fill byte
      // Steps back one byte so that the second 0xFF is read again as a possible marker start: FF
      // FF D9 is taken as one fill byte, then FF D9.
      --at;
      continue;
    }
    if (marker == 0xD9) return frame;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (at + 2 > n) return false;
    const DWORD length = (DWORD(d[at]) << 8) | d[at + 1];
    // The length counts its own two bytes: FF E0 00 10 gives 16, and adding 16 to the offset of
    // the length lands on the next marker.
    if (length < 2 || at + length > n) return false;
    if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      frame = true;
    at += length;
    // Only a start of scan is followed by data outside a segment. The outer loop then carries on
    // from the marker that ended the data, so pictures with several scans are followed through
    // each one.
    if (marker != 0xDA) continue;
    // Entropy-coded data: up to the next marker that is neither a stuffed zero nor a restart.
    while (at + 1 < n &&
           !(d[at] == 0xFF && d[at + 1] != 0 && !(d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7)))
      ++at;
    if (at + 1 >= n) return false;
  }
  return false;
}

}  // namespace

bool ReadPictureSize(const BYTE* data, DWORD length, WORD type, WORD* width, WORD* height) {
  if (type != kImageTypeGif && type != kImageTypeJpeg && type != kImageTypePng) return false;
  return PictureSizeOf(data, length, type, width, height);
}

bool PictureIsWhole(const BYTE* data, DWORD length, WORD type) {
  if (!data) return false;
  switch (type) {
    case kImageTypeGif: return GifWhole(data, length);
    case kImageTypeJpeg: return JpegWhole(data, length);
    case kImageTypePng: return PngWhole(data, length);
    default: return false;
  }
}

bool PictureHeadersAreWhole(const BYTE* d, DWORD n, WORD type) {
  if (!d) return false;
  switch (type) {
    case kImageTypeGif: {
      // The logical screen, then blocks up to the first image's descriptor.
      if (n < 13 || std::memcmp(d, "GIF8", 4) != 0 || (d[4] != '7' && d[4] != '9') || d[5] != 'a') return false;
      uint64_t at = 13 + (d[10] & 0x80 ? 3u << ((d[10] & 7) + 1) : 0u);
      while (at < n) {
        const BYTE block = d[at++];
        if (block == 0x2C) return at + 9 <= n;
        if (block != 0x21 || at++ >= n) return false;
        // Starting size at 1 only lets the loop begin; each pass reads the real size and the step
        // then adds it. A size of 0 adds nothing and ends the loop with `at` on the next block.
        for (BYTE size = 1; size != 0; at += size) {
          if (at >= n) return false;
          size = d[at++];
        }
      }
      return false;
    }
    case kImageTypePng: {
      static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
      // 33 bytes are the signature (8) and an IHDR chunk of length (4), type (4), data (13) and
      // checksum (4). The checksum must be there but is not compared.
      return n >= 33 && std::memcmp(d, kSignature, 8) == 0 && ReadDwordBE(d + 8) == 13 &&
             std::memcmp(d + 12, "IHDR", 4) == 0;
    }
    case kImageTypeJpeg: {
      if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
      bool frame = false;
      uint64_t at = 2;
      while (at + 2 <= n) {
        if (d[at] != 0xFF) return false;
        const BYTE marker = d[at + 1];
        at += 2;
        if (marker == 0xFF) {  // fill byte
          --at;
          continue;
        }
        // Tested before a length is read: the scan marker itself is enough, given an earlier frame
        // header. An end-of-image marker before it means there is no scan to show.
        if (marker == 0xDA) return frame;
        if (marker == 0xD9) return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (at + 2 > n) return false;
        const DWORD length = (DWORD(d[at]) << 8) | d[at + 1];
        if (length < 2 || at + length > n) return false;
        if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = true;
        at += length;
      }
      return false;
    }
    default: return false;
  }
}

WORD SniffPictureType(const BYTE* data, DWORD length) {
  // The kind is returned unconverted, so the values of PictureKindOf must agree with the
  // kImageType constants. A bitmap answers 0 because it is not one of those three types.
  WORD kind = PictureKindOf(data, length);
  return kind == kPictureBmp ? 0 : kind;
}

STATUS EmitGraphicBegin(WriterContext* writer) {
  return EmitBeginRecord(SIG_CD_GRAPHIC, 1, writer);
}

STATUS EmitGraphicEnd(WriterContext* writer) { return EmitEndRecord(SIG_CD_GRAPHIC, 1, writer); }

STATUS EmitAltTextRecord(const char* text, WriterContext* writer) {
  size_t n = text ? std::strlen(text) : 0;
  // Leaves room for the 12 fixed bytes, so that the whole record stays within 0xFFFF: 65,523 bytes
  // of text still fit. A null text gives a text length of 0.
  if (n > 0xFFFF - 12) return ERR_NOT_FIT;
  RecordBytes alt(12);
  alt.SetWord(4, static_cast<WORD>(n));
  alt.Append(text, n);
  return EmitWordRecord(alt, SIG_CD_ALTTEXT, writer);
}

STATUS GetGIFSize(const BYTE* data, DWORD length, WORD* width, WORD* height) {
  if (!width || !height) return ERR_BAD_ARG;
  if (*width == 0) *width = kDefaultPictureSize;
  if (*height == 0) *height = kDefaultPictureSize;
  // Ten bytes reach the end of the height at offset 8. Other data still answers NOERROR, so the
  // status does not tell a caller whether a size was read.
  if (data && length >= 10 && std::memcmp(data, "GIF", 3) == 0) {
    *width = ReadWordLE(data, 6);
    *height = ReadWordLE(data, 8);
  }
  return NOERROR;
}

STATUS AppendImageRecords(const BYTE* data, DWORD length, WORD type, WriterContext* writer,
                          WORD width, WORD height, const char* altText, const char* alignment,
                          const char* hspace, const char* vspace, const char* border,
                          int noBracket) {
  if (!writer || (!data && length)) return ERR_BAD_ARG;
  PictureRun p;
  if (!RunSize(data, length, type, width, height, &p)) return ERR_FAILURE;
  p.flags = IsFloatWord(alignment) ? kFlagFloat : 0;
  // Only an alignment word brackets the run here; in ImportImageFile and EmitEmbeddedPicture
  // alternative text or spacing does so too.
  p.bracket = Given(alignment) && !noBracket;
  p.altText = altText;
  p.alignment = alignment;
  p.hspace = hspace;
  p.vspace = vspace;
  p.border = Given(border);
  p.borderWidth = border;
  p.borderColorFlag = 1;
  return EmitRun(p, writer);
}

STATUS ReadPictureFile(const char* path, std::vector<BYTE>* bytes, WORD* type) {
  if (!path || !bytes || !type) return ERR_BAD_ARG;
  bytes->clear();
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    AddInLogMessageText("Unable to open file '%s'", ERR_NO_INPUT, path);
    return ERR_NO_INPUT;
  }
  bool whole = std::fseek(f, 0, SEEK_END) == 0;
  long size = whole ? std::ftell(f) : -1;
  // An empty file skips the read with `whole` still true, and is refused by PictureIsWhole further
  // down.
  if (size > 0 && size <= 0x7FFFFFFF) {
    bytes->resize(size_t(size));
    whole = std::fseek(f, 0, SEEK_SET) == 0 &&
            std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  std::fclose(f);
  if (!whole || size < 0) return ERR_FAILURE;
  // An empty or cut file is no picture: the caller asked for one, so it is refused, not
  // stored as a picture no reader can show.
  const DWORD length = DWORD(bytes->size());
  // The bytes say what the picture is when its name says otherwise.
  if (const WORD sniffed = SniffPictureType(bytes->data(), length)) *type = sniffed;
  // Uses the corrected type, so a PNG named as a GIF is judged as a PNG. After a failure here
  // *bytes still holds the file's contents, so callers must go by the status.
  if (!PictureIsWhole(bytes->data(), length, *type)) {
    AddInLogMessageText("The picture in '%s' is empty, cut short or damaged", ERR_INVALID_DATA, path);
    ShowUnlessSuppressedF(nullptr, "QUARN: The picture in '%s' is empty, cut short or damaged", path);
    return ERR_INVALID_DATA;
  }
  return NOERROR;
}

STATUS ImportImageFile(const char* path, WORD type, ProcessingContext* context, WORD width,
                       WORD height, const char* altText, const char* alignment,
                       const char* hspace, const char* vspace, const char* border,
                       const char* borderProperties) {
  if (!context || !path) return ERR_BAD_ARG;
  std::vector<BYTE> bytes;
  // The local copy of type comes back corrected, so the size reader and the image header use what
  // the bytes show.
  if (STATUS st = ReadPictureFile(path, &bytes, &type)) return st;
  const DWORD length = DWORD(bytes.size());
  PictureRun p;
  if (!RunSize(bytes.data(), length, type, width, height, &p)) return ERR_FAILURE;
  p.flags = IsFloatWord(alignment) ? kFlagFloat : 0;
  p.bracket = Given(altText) || Given(alignment) || Given(hspace) || Given(vspace) ||
              Given(border) || Given(borderProperties);
  p.altText = altText;
  p.alignment = alignment;
  p.hspace = hspace;
  p.vspace = vspace;
  p.border = Given(border) || Given(borderProperties);
  p.borderWidth = border;
  p.borderProperties = borderProperties;
  p.borderColorFlag = 0;
  return EmitRun(p, &context->writer);
}

STATUS EmitEmbeddedPicture(const BYTE* data, DWORD length, WORD type, WriterContext* writer,
                           WORD width, WORD height, const char* altText, const char* alignment,
                           const char* hspace, const char* vspace, const char* border) {
  if (!writer || (!data && length)) return ERR_BAD_ARG;
  PictureRun p;
  p.data = data;
  p.length = length;
  p.type = type;
  WORD w = 0;
  WORD h = 0;
  // Only GIF and JPEG are asked for their own size. A PNG, or a picture whose size cannot be read,
  // takes the given size or 100 and is still written.
  if ((type == kImageTypeGif || type == kImageTypeJpeg) &&
      ReadPictureSize(data, length, type, &w, &h)) {
    p.width = w;
    p.height = h;
  } else {
    p.width = width ? width : kDefaultPictureSize;
    p.height = height ? height : kDefaultPictureSize;
  }
  // One given side is enough. A 640 by 480 JPEG with width 320 and height 0 gets 640 and 480 in
  // the image header, 320 and 0 in the graphic header, size flag 1 and flags 0x01, or 0x03 when it
  // also floats.
  bool sized = width || height;
  p.displayWidth = width;
  p.displayHeight = height;
  p.sizeFlag = sized ? 1 : 0;
  p.flags = static_cast<BYTE>((sized ? kFlagPixels : 0) | (IsFloatWord(alignment) ? kFlagFloat : 0));
  p.bracket = Given(altText) || Given(alignment) || Given(hspace) || Given(vspace);
  p.altText = altText;
  p.alignment = alignment;
  p.hspace = hspace;
  p.vspace = vspace;
  // An empty text still gives a border here, of thickness 0, where AppendImageRecords writes none.
  p.border = border != nullptr;
  p.borderWidth = border;
  p.borderColorFlag = 1;
  return EmitRun(p, writer);
}

STATUS GetImageSize(const RecordNode* node, WORD* width, WORD* height) {
  if (!width || !height) return ERR_BAD_ARG;
  if (*width == 0) *width = kDefaultPictureSize;
  if (*height == 0) *height = kDefaultPictureSize;
  bool gotWidth = false;
  bool gotHeight = false;
  WORD imageType = 0;
  bool scanned = false;
  // Each side keeps the first non-zero value found, so the two can come from different records,
  // and a 0 leaves the side open for a later one.
  auto take = [&](WORD w, WORD h) {
    if (w && !gotWidth) {
      *width = w;
      gotWidth = true;
    }
    if (h && !gotHeight) {
      *height = h;
      gotHeight = true;
    }
  };
  for (const RecordNode* n = node; n && !(gotWidth && gotHeight); n = n->next) {
    const BYTE* r = n->bytes;
    DWORD len = n->length;
    if (!r) continue;
    switch (n->signature) {
      case SIG_CD_GRAPHIC:
        if (len >= 24 && ReadWordLE(r, 22)) take(ReadWordLE(r, 6), ReadWordLE(r, 8));
        break;
      case SIG_CD_IMAGEHEADER:
        if (len >= 12) {
          take(ReadWordLE(r, 8), ReadWordLE(r, 10));
          imageType = ReadWordLE(r, 6);
        }
        break;
      case SIG_CD_BITMAPHEADER:
        if (len >= 26) take(ReadWordLE(r, 22), ReadWordLE(r, 24));
        break;
      case SIG_CD_IMAGESEGMENT: {
        // Data is examined only while no image header has given a type, and only in the first
        // segment that holds data, since a picture's header stands at its start.
        if (imageType || scanned || len <= 10) break;
        scanned = true;
        const BYTE* d = r + 10;
        DWORD dataSize = ReadWordLE(r, 6);
        // Cuts the stored data size to the bytes that follow the 10-byte segment header, so the
        // readers below stay inside the record.
        if (dataSize > len - 10) dataSize = len - 10;
        WORD w = 0;
        WORD h = 0;
        if (dataSize >= 3 && std::memcmp(d, "GIF", 3) == 0) {
          imageType = kImageTypeGif;
          if (ReadPictureSize(d, dataSize, kImageTypeGif, &w, &h)) take(w, h);
        } else if (dataSize >= 2 && d[0] == 'B' && d[1] == 'M') {
          imageType = 4;
        } else if (PictureSizeOf(d, dataSize, kPictureJpeg, &w, &h)) {
          take(w, h);
        }
        break;
      }
      default:
        break;
    }
  }
  return NOERROR;
}
