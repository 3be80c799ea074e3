// Base64 (RFC 4648 alphabet, "=" padding): line-wrapping encoders over a byte buffer, over the
// image data of image records, and into a named session cache; the length estimates that size
// their buffers; and the decoder.
//
// Line modes (with the line-break flag on; with it off lines get no line end, and mode 3 still
// escapes):
//   0  76 characters per line, CR LF after each line
//   1  76 characters, LF (also every other value)
//   2  72 characters, LF and then a space before the next line (never after the last line,
//      and never in the cache encoders)
//   3  76 characters, CR LF, each line JSON-escaped: the line end becomes the four characters
//      \r\n and each "/" becomes \/
// A line of 76 characters holds 57 input bytes, one of 72 holds 54. The last line holds what is
// left and gets its line end like the others.
//
// Image data: after an image header record (signature 125) come, optionally, one record of
// signature 82, then image segment records (124). A segment's data starts at byte 10 of the
// record; its length is the WORD at offset 6, never more than the record holds. The image data
// ends at the first node that is not an image segment. The image routines are templates over
// the record-node type; ImageNodeTraits tells them how to read a node (by default the members
// signature, length, bytes and next; specialise it for a node type that differs).
//
// Every encoder checks its destination: a buffer that cannot take the next line answers
// ERR_NOT_FIT with the whole lines written before it (and a terminator when room remains).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/types.h"

class LSXLsiSession;

constexpr WORD kBase64LineCrLf = 0;
constexpr WORD kBase64LineLf = 1;
constexpr WORD kBase64LineLfSpace = 2;
constexpr WORD kBase64LineJson = 3;

// Signatures (normalised) of the records that carry image data.
constexpr WORD kImageSigHeader = 125;
constexpr WORD kImageSigHeader2 = 82;
constexpr WORD kImageSigSegment = 124;
constexpr DWORD kImageSegmentDataOffset = 10;
// Longest run of whole groups handed out from one segment.
constexpr DWORD kImageRunMax = 64382;

// Staging of the cache encoders: text is handed to the cache whenever this much has gathered
// in the session's return buffer, and once more at the end.
constexpr DWORD kBase64CacheStaging = 32672;

// Builds the process-wide table of character pairs (entry i * 64 + j holds alphabet[i] then
// alphabet[j]); every encoder calls it, and it builds only once.
void BuildBase64PairTable();

// The value of a base64 character 0 to 63; -2 for "="; -1 for any other character.
int Base64DecodeChar(int c);

// Decodes `textLength` characters: leading characters up to the first letter, digit, "+", "/"
// or "=" are skipped, and so are every "=" and every character outside the alphabet after it
// (blanks, line ends). Trailing bits that make no byte are dropped. *written (may be null)
// gets the bytes written. ERR_NOT_FIT when `out` (size bytes) filled before the text ended;
// ERR_BAD_ARG for a null text or output with a non-zero length.
STATUS Base64Decode(const char* text, DWORD textLength, BYTE* out, DWORD size, DWORD* written);
// Strict decoding, for bodies whose damage must not pass as data: blanks and line ends are
// skipped; any other character outside the alphabet, data after the padding, more than two
// "=" or a lone last character answer ERR_INVALID_DATA (with *out cleared). 0 with the bytes.
STATUS Base64DecodeStrict(std::string_view text, std::string* out);

// Encoded length of n bytes in 76-character lines, with one (lf) or two characters per line
// when line breaks are on.
DWORD Base64EncodedLength(DWORD n, bool lf, bool lineBreak);
// Encoded length of n bytes for a line mode: lines of 72 (mode 2) or 76, with two characters
// per line end in mode 0 and one in the others. The space of mode 2 and the escaping of mode
// 3 are not counted, so it sizes buffers for modes 0 and 1. 0 without data or bytes.
DWORD Base64EncodedLengthForMode(const void* data, DWORD n, WORD mode, bool lineBreak);

// Encodes `length` bytes to `file` when one is given, else appends the text to `out` (size
// bytes). *written (may be null) gets the characters written. ERR_BAD_ARG when there is
// neither a file nor an output buffer; ERR_NOT_FIT when the buffer is too small; ERR_FILE when
// a write to the file fell short. The session may be null.
STATUS Base64EncodeData(LSXLsiSession* session, char* out, DWORD size, const void* data,
                        DWORD length, FILE* file, WORD mode, bool lineBreak, DWORD* written);

// Encodes into the named cache of the session, in 76-character lines ended by LF (`lf`) or by
// CR LF. *written gets the characters handed to the cache. ERR_MEMORY when the cache could not
// take them; ERR_BAD_ARG without a session or cache name.
STATUS Base64EncodeToCache(LSXLsiSession* session, const void* data, DWORD length,
                           const char* cacheName, bool lf, bool lineBreak, DWORD* written);

// The receiver of the image encoder's output buffer: whenever the text gathered in the buffer
// passes half of `capacity`, it is handed to `deliver` (the renderer appends it to its output,
// translating and encoding it as its settings say, and flushes) and the buffer starts again.
struct Base64Sink {
  DWORD capacity = 0;
  STATUS (*deliver)(void* context, const char* text, DWORD length) = nullptr;
  void* context = nullptr;
};

// How the image routines read a record node.
template <class Node>
struct ImageNodeTraits {
  static WORD Signature(const Node* n) { return n ? static_cast<WORD>(n->signature) : 0; }
  static DWORD Length(const Node* n) { return static_cast<DWORD>(n->length); }
  static const BYTE* Bytes(const Node* n) { return reinterpret_cast<const BYTE*>(n->bytes); }
  static const Node* Next(const Node* n) { return n->next; }
};

namespace session_detail {

inline WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// Writes base64 lines to a file, a buffer (optionally handed to a sink) or a session cache.
class Base64LineWriter {
 public:
  // `cacheStyle`: mode 2 lines end in LF without the space.
  Base64LineWriter(WORD mode, bool lineBreak, bool cacheStyle);
  void ToFile(FILE* file) { file_ = file; }
  void ToBuffer(char* out, DWORD size, const Base64Sink* sink) {
    out_ = out;
    size_ = size;
    sink_ = sink;
  }
  void ToCache(LSXLsiSession* session, const char* name) {
    session_ = session;
    cache_ = name;
  }
  DWORD GroupSize() const { return group_; }
  // `groups` whole lines from `data`.
  STATUS WriteGroups(const BYTE* data, DWORD groups);
  // The last line: `n` bytes, fewer than a group (nothing for 0).
  STATUS WriteLast(const BYTE* data, DWORD n);
  // Flushes the file or the cache staging.
  STATUS Finish();
  DWORD written() const { return written_; }
  DWORD bufferUsed() const { return used_; }

 private:
  STATUS Emit(const char* line, DWORD n);
  STATUS Line(const BYTE* data, DWORD n);
  WORD mode_;
  bool lineBreak_;
  bool cacheStyle_;
  DWORD group_;
  bool firstLine_ = true;
  FILE* file_ = nullptr;
  char* out_ = nullptr;
  DWORD size_ = 0;
  DWORD used_ = 0;
  const Base64Sink* sink_ = nullptr;
  LSXLsiSession* session_ = nullptr;
  const char* cache_ = nullptr;
  DWORD staged_ = 0;
  DWORD written_ = 0;
  STATUS status_ = NOERROR;
};

}  // namespace session_detail

// The first image segment after an image header node (past an optional signature-82 record),
// or null when the nodes are not image data.
template <class Node>
const Node* FirstImageSegment(const Node* header) {
  using T = ImageNodeTraits<Node>;
  if (!header || T::Signature(header) != kImageSigHeader) return nullptr;
  const Node* n = T::Next(header);
  if (n && T::Signature(n) == kImageSigHeader2) n = T::Next(n);
  if (!n || T::Signature(n) != kImageSigSegment) return nullptr;
  return n;
}

// Offset just past the data of an image segment node.
template <class Node>
DWORD ImageSegmentEnd(const Node* segment) {
  using T = ImageNodeTraits<Node>;
  DWORD length = T::Length(segment);
  if (length <= kImageSegmentDataOffset) return kImageSegmentDataOffset;
  DWORD dataSize = session_detail::Le16(T::Bytes(segment) + 6);
  DWORD room = length - kImageSegmentDataOffset;
  return kImageSegmentDataOffset + (dataSize < room ? dataSize : room);
}

namespace session_detail {
// Moves the cursor past exhausted segments; node becomes null when the image data ended.
template <class Node>
void SettleImageCursor(const Node*& node, DWORD& offset) {
  using T = ImageNodeTraits<Node>;
  if (node && offset == 0) offset = kImageSegmentDataOffset;
  while (node && offset >= ImageSegmentEnd(node)) {
    node = T::Next(node);
    if (node && T::Signature(node) != kImageSigSegment) node = nullptr;
    offset = kImageSegmentDataOffset;
  }
}
}  // namespace session_detail

// Copies the next bytes of image data (from byte 10 of the segment `node` when `offset` is 0)
// into dest until 64 bytes are copied or the image data ends; the rest of dest is zero-filled.
// Node and offset are left where the next call continues (node null once the data ended).
// Answers the bytes read.
template <class Node>
DWORD ReadImageData64(const Node*& node, DWORD& offset, BYTE dest[64]) {
  using T = ImageNodeTraits<Node>;
  DWORD got = 0;
  while (got < 64) {
    session_detail::SettleImageCursor(node, offset);
    if (!node) break;
    DWORD avail = ImageSegmentEnd(node) - offset;
    DWORD take = avail < 64 - got ? avail : 64 - got;
    const BYTE* src = T::Bytes(node) + offset;
    for (DWORD i = 0; i < take; ++i) dest[got + i] = src[i];
    got += take;
    offset += take;
  }
  for (DWORD i = got; i < 64; ++i) dest[i] = 0;
  return got;
}

// The next run of image data for groups of `group` bytes: when the current segment holds at
// least one whole group, *data points into the record and the answer is the largest whole
// number of groups it holds (at most kImageRunMax bytes); otherwise one group is gathered
// across segments into `scratch` (group bytes), zero-filled where the data ended, and the
// answer is the bytes that were real. 0 when the data has ended.
template <class Node>
DWORD GetImageDataRun(DWORD group, const Node*& node, DWORD& offset, const BYTE** data,
                      BYTE* scratch) {
  using T = ImageNodeTraits<Node>;
  if (group == 0) return 0;
  session_detail::SettleImageCursor(node, offset);
  if (!node) return 0;
  DWORD avail = ImageSegmentEnd(node) - offset;
  if (avail >= group) {
    DWORD cap = kImageRunMax < avail ? kImageRunMax : avail;
    DWORD run = cap / group * group;
    *data = T::Bytes(node) + offset;
    offset += run;
    return run;
  }
  DWORD got = 0;
  while (got < group) {
    session_detail::SettleImageCursor(node, offset);
    if (!node) break;
    DWORD have = ImageSegmentEnd(node) - offset;
    DWORD take = have < group - got ? have : group - got;
    const BYTE* src = T::Bytes(node) + offset;
    for (DWORD i = 0; i < take; ++i) scratch[got + i] = src[i];
    got += take;
    offset += take;
  }
  for (DWORD i = got; i < group; ++i) scratch[i] = 0;
  *data = scratch;
  return got;
}

namespace session_detail {
template <class Node>
STATUS EncodeImage(Base64LineWriter& writer, const Node* segment) {
  const Node* node = segment;
  DWORD offset = 0;
  BYTE scratch[64];
  DWORD group = writer.GroupSize();
  for (;;) {
    const BYTE* data = nullptr;
    DWORD n = GetImageDataRun(group, node, offset, &data, scratch);
    if (n == 0) break;
    STATUS s = n >= group ? writer.WriteGroups(data, n / group) : writer.WriteLast(data, n);
    if (s) return s;
    if (n < group) break;
  }
  return NOERROR;
}
}  // namespace session_detail

// Encodes the image data after `header` to `file` when one is given, else into `out` (size
// bytes); with a sink, the buffer is handed over whenever it passes half the sink's capacity.
// *left (may be null) gets the characters left in the buffer (0 after a hand-over or with a
// file). ERR_FAILURE, with nothing written, when the nodes are not image data; ERR_BAD_ARG
// without file and buffer; ERR_NOT_FIT, ERR_FILE or the sink's status when output failed.
template <class Node>
STATUS Base64EncodeImageToFile(LSXLsiSession* session, char* out, DWORD size, const Node* header,
                               FILE* file, WORD mode, bool lineBreak, const Base64Sink* sink,
                               DWORD* left) {
  (void)session;
  if (left) *left = 0;
  const Node* segment = FirstImageSegment(header);
  if (!segment) return ERR_FAILURE;
  if (!file && (!out || size == 0)) return ERR_BAD_ARG;
  session_detail::Base64LineWriter writer(mode, lineBreak, false);
  if (file) {
    writer.ToFile(file);
  } else {
    writer.ToBuffer(out, size, sink);
  }
  STATUS s = session_detail::EncodeImage(writer, segment);
  STATUS f = writer.Finish();
  if (left) *left = file ? 0 : writer.bufferUsed();
  return s ? s : f;
}

// Encodes the image data after `header` into the named cache (mode 2 lines end in LF without
// the space). *written gets the characters handed to the cache. ERR_FAILURE when the nodes are
// not image data; ERR_BAD_ARG without a session or name; ERR_MEMORY when the cache failed.
template <class Node>
STATUS Base64EncodeImageToBuffer(LSXLsiSession* session, const char* cacheName, const Node* header,
                                 WORD mode, bool lineBreak, DWORD* written) {
  if (written) *written = 0;
  const Node* segment = FirstImageSegment(header);
  if (!segment) return ERR_FAILURE;
  if (!session || !cacheName || !*cacheName) return ERR_BAD_ARG;
  session_detail::Base64LineWriter writer(mode, lineBreak, true);
  writer.ToCache(session, cacheName);
  STATUS s = session_detail::EncodeImage(writer, segment);
  STATUS f = writer.Finish();
  if (written) *written = writer.written();
  return s ? s : f;
}
