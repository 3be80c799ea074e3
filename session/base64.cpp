/*
 * Converts bytes to base64 text and back. Encoding runs through a line writer that is pointed at
 * one destination, fed whole lines, then a shorter last line, and finally finished. Each line is
 * put together on the stack and passed on as a unit. The writer keeps its first failure, and later
 * writes answer it without output. The encoders share one pair table that must be built before a
 * unit is encoded; the decoders read a separate table made at compile time.
 */
#include "session/base64.h"

#include <cstring>

#include "session/escape.h"
#include "tolva/session.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entry i * 64 + j: alphabet[i], alphabet[j]; 12 input bits give two characters at once.
char gPairs[4096][2];
// Set only after the table is filled. Until then gPairs holds zero bytes, which EncodeUnits would
// copy out as text.
bool gPairsBuilt = false;

// Encodes whole 3-byte units of `n` bytes (n a multiple of 3) into `out`; answers the
// characters written.
DWORD EncodeUnits(const BYTE* in, DWORD n, char* out) {
  char* o = out;
  for (DWORD i = 0; i + 3 <= n; i += 3) {
    // Bytes 4D 61 6E give v = 0x4D616E. The upper 12 bits, 0x4D6 = 19 * 64 + 22, select "TW"; the
    // lower 12, 0x16E = 5 * 64 + 46, select "Fu".
    DWORD v = (static_cast<DWORD>(in[i]) << 16) | (static_cast<DWORD>(in[i + 1]) << 8) | in[i + 2];
    const char* hi = gPairs[v >> 12];
    const char* lo = gPairs[v & 0xFFF];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
    o += 4;
  }
  return static_cast<DWORD>(o - out);
}

// Encodes n bytes (fewer than a line's group) with padding.
DWORD EncodeTail(const BYTE* in, DWORD n, char* out) {
  DWORD whole = n / 3 * 3;
  DWORD k = EncodeUnits(in, whole, out);
  DWORD rest = n - whole;
  // One byte fills two characters, the second padded with zero bits: 4D becomes "TQ==". Two bytes
  // fill three: 4D 61 becomes "TWE=".
  if (rest == 1) {
    DWORD v = static_cast<DWORD>(in[whole]) << 16;
    out[k++] = kAlphabet[(v >> 18) & 63];
    out[k++] = kAlphabet[(v >> 12) & 63];
    out[k++] = '=';
    out[k++] = '=';
  } else if (rest == 2) {
    DWORD v = (static_cast<DWORD>(in[whole]) << 16) | (static_cast<DWORD>(in[whole + 1]) << 8);
    out[k++] = kAlphabet[(v >> 18) & 63];
    out[k++] = kAlphabet[(v >> 12) & 63];
    out[k++] = kAlphabet[(v >> 6) & 63];
    out[k++] = '=';
  }
  return k;
}

// Rounds up to whole units, so 4 bytes need 8 characters. The 64-bit type keeps both n + 2 and the
// product from wrapping for a DWORD length near its maximum.
uint64_t EncodedChars(uint64_t n) { return (n + 2) / 3 * 4; }

// A length beyond 32 bits answers MAXDWORD instead of wrapping to a small number.
DWORD ClampDword(uint64_t v) { return v > MAXDWORD ? MAXDWORD : static_cast<DWORD>(v); }

}  // namespace

void BuildBase64PairTable() {
  if (gPairsBuilt) return;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      gPairs[i * 64 + j][0] = kAlphabet[i];
      gPairs[i * 64 + j][1] = kAlphabet[j];
    }
  }
  gPairsBuilt = true;
}

namespace {

constexpr int DecodeValue(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -2;
  return -1;
}

// The values are signed because -1 and -2 mark characters that carry no data.
struct DecodeTable {
  signed char value[256];
  constexpr DecodeTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = static_cast<signed char>(DecodeValue(c));
  }
};
constexpr DecodeTable kDecode;

}  // namespace

// The range test keeps a negative or oversized value from indexing outside the table.
int Base64DecodeChar(int c) { return c >= 0 && c < 256 ? kDecode.value[c] : -1; }

STATUS Base64Decode(const char* text, DWORD textLength, BYTE* out, DWORD size, DWORD* written) {
  if (written) *written = 0;
  if (textLength == 0) return NOERROR;
  if (!text || !out) return ERR_BAD_ARG;
  DWORD i = 0;
  while (i < textLength && kDecode.value[static_cast<unsigned char>(text[i])] == -1) ++i;
  DWORD bits = 0;
  int count = 0;
  DWORD n = 0;
  STATUS status = NOERROR;
  for (; i < textLength; ++i) {
    int v = kDecode.value[static_cast<unsigned char>(text[i])];
    if (v < 0) continue;
    // Fewer than 8 bits are pending between characters, so 24 bits are ample. After "TW", bits is
    // 1238 and count 12; shifting right by 4 gives 0x4D and leaves 4 bits pending.
    bits = ((bits << 6) | static_cast<DWORD>(v)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Tested only when another byte is due, so text that fills `out` exactly still succeeds.
      if (n >= size) {
        status = ERR_NOT_FIT;
        break;
      }
      out[n++] = static_cast<BYTE>(bits >> count);
    }
  }
  if (written) *written = n;
  return status;
}

STATUS Base64DecodeStrict(std::string_view text, std::string* out) {
  if (!out) return ERR_BAD_ARG;
  // Emptied before `text` is read, so `text` must not view the storage of *out.
  out->clear();
  std::string clean;
  clean.reserve(text.size());
  size_t pad = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (Base64DecodeChar(static_cast<unsigned char>(c)) < 0 || pad) return ERR_INVALID_DATA;
    clean += c;
  }
  // A remainder of 1 leaves only 6 bits, too few for a byte. Remainders of 2 and 3 pass even
  // without padding: "TQ" decodes like "TQ==".
  if (clean.size() % 4 == 1 || pad > 2) return ERR_INVALID_DATA;
  // An upper bound that Base64Decode cannot overrun: 6 characters reserve 6 bytes and yield 4. The
  // string is cut to the real length afterwards.
  out->assign(clean.size() / 4 * 3 + 3, '\0');
  DWORD written = 0;
  if (!clean.empty() &&
      Base64Decode(clean.data(), static_cast<DWORD>(clean.size()), reinterpret_cast<BYTE*>(out->data()),
                   static_cast<DWORD>(out->size()), &written) != NOERROR) {
    out->clear();
    return ERR_INVALID_DATA;
  }
  out->resize(written);
  return NOERROR;
}

DWORD Base64EncodedLength(DWORD n, bool lf, bool lineBreak) {
  uint64_t chars = EncodedChars(n);
  // A partial line counts as a line: 58 bytes make 80 characters on 2 lines, 84 with CR LF. No
  // terminator is included.
  if (lineBreak) chars += (chars + 75) / 76 * (lf ? 1 : 2);
  return ClampDword(chars);
}

DWORD Base64EncodedLengthForMode(const void* data, DWORD n, WORD mode, bool lineBreak) {
  if (!data || n == 0) return 0;
  uint64_t chars = EncodedChars(n);
  if (lineBreak) {
    uint64_t line = mode == kBase64LineLfSpace ? 72 : 76;
    chars += (chars + line - 1) / line * (mode == kBase64LineCrLf ? 2 : 1);
  }
  return ClampDword(chars);
}

namespace session_detail {

Base64LineWriter::Base64LineWriter(WORD mode, bool lineBreak, bool cacheStyle)
    : mode_(mode), lineBreak_(lineBreak), cacheStyle_(cacheStyle) {
  BuildBase64PairTable();
  // Both sizes are multiples of 3, so padding can occur only in the last line: 54 / 3 * 4 = 72 and
  // 57 / 3 * 4 = 76.
  group_ = mode == kBase64LineLfSpace ? 54 : 57;
}

// Takes a whole line or reports an error; a file has precedence over a cache, and a cache over a
// buffer.
STATUS Base64LineWriter::Emit(const char* line, DWORD n) {
  if (file_) {
    if (fwrite(line, 1, n, file_) != n) return ERR_FILE;
    written_ += n;
    return NOERROR;
  }
  if (session_) {
    char* stage = session_->returnBuffer;
    if (staged_ + n >= kSessionReturnBufferSize) return ERR_NOT_FIT;  // lines are short
    memcpy(stage + staged_, line, n);
    staged_ += n;
    if (staged_ >= kBase64CacheStaging) {
      DWORD put = session_->CopyToCachedStuff(staged_, cache_, stage, 0);
      // Counts what the cache accepted, not what was staged, so written() stays accurate after a
      // short copy.
      written_ += put;
      bool whole = put == staged_;
      staged_ = 0;
      if (!whole) return ERR_MEMORY;
    }
    return NOERROR;
  }
  if (!out_) return ERR_BAD_ARG;
  if (n > size_ - used_) return ERR_NOT_FIT;
  memcpy(out_ + used_, line, n);
  used_ += n;
  written_ += n;
  // A buffer filled to its last byte gets no terminator; the length then comes from the counts.
  if (used_ < size_) out_[used_] = '\0';
  // Checked after the line is stored, so the buffer must hold half the capacity plus one more
  // line. With capacity 1000 and 78-character lines, the seventh line (546) triggers the
  // hand-over.
  if (sink_ && sink_->deliver && used_ > sink_->capacity / 2) {
    STATUS s = sink_->deliver(sink_->context, out_, used_);
    used_ = 0;
    out_[0] = '\0';
    if (s) return s;
  }
  return NOERROR;
}

STATUS Base64LineWriter::Line(const BYTE* data, DWORD n) {
  // A line: the mode-2 space that separates it from the previous line, at most 76
  // characters, the line end; in mode 3 every character escaped (at most 2 each).
  char raw[96];
  DWORD k = 0;
  bool json = mode_ == kBase64LineJson;
  // The space is written ahead of a later line because only then is it known that another line
  // follows.
  if (mode_ == kBase64LineLfSpace && lineBreak_ && !cacheStyle_ && !firstLine_) raw[k++] = ' ';
  firstLine_ = false;
  // A full group needs no padding and skips the tail handling.
  k += n == group_ ? EncodeUnits(data, n, raw + k) : EncodeTail(data, n, raw + k);
  if (lineBreak_) {
    if (mode_ == kBase64LineCrLf || json) raw[k++] = '\r';
    raw[k++] = '\n';
  }
  if (!json) return Emit(raw, k);
  char escaped[sizeof raw * 2];
  DWORD e = 0;
  for (DWORD i = 0; i < k; ++i) {
    e += static_cast<DWORD>(JsonEscapeByte(static_cast<unsigned char>(raw[i]), escaped + e));
  }
  return Emit(escaped, e);
}

STATUS Base64LineWriter::WriteGroups(const BYTE* data, DWORD groups) {
  if (status_) return status_;
  for (DWORD g = 0; g < groups; ++g) {
    status_ = Line(data + static_cast<size_t>(g) * group_, group_);
    if (status_) return status_;
  }
  return NOERROR;
}

STATUS Base64LineWriter::WriteLast(const BYTE* data, DWORD n) {
  // Input that is an exact multiple of the group leaves n at 0 and adds no empty line.
  if (status_ || n == 0) return status_;
  status_ = Line(data, n);
  return status_;
}

// Also runs after a failed write: lines already staged still go to the cache, while the first
// error remains the answer. The file is flushed but stays open for the caller.
STATUS Base64LineWriter::Finish() {
  STATUS s = status_;
  if (file_) {
    if (fflush(file_) != 0 && !s) s = ERR_FILE;
  } else if (session_) {
    if (staged_) {
      DWORD put = session_->CopyToCachedStuff(staged_, cache_, session_->returnBuffer, 0);
      written_ += put;
      if (put != staged_ && !s) s = ERR_MEMORY;
      staged_ = 0;
    }
    // The staging area is the session's own return buffer, so it is emptied to keep leftover
    // base64 from standing as a return value.
    session_->returnBuffer[0] = '\0';
    session_->returnLength = 0;
  }
  status_ = s;
  return s;
}

}  // namespace session_detail

namespace {

// Encodes `length` bytes through a writer set up for its destination, and finishes it.
STATUS EncodeAll(session_detail::Base64LineWriter& writer, const void* data, DWORD length,
                 DWORD* written) {
  const BYTE* in = static_cast<const BYTE*>(data);
  DWORD group = writer.GroupSize();
  DWORD groups = length / group;
  STATUS s = writer.WriteGroups(in, groups);
  // With groups of 57, 120 bytes give two full lines and a last line of 6 bytes, or 8 characters.
  if (!s) s = writer.WriteLast(in + static_cast<size_t>(groups) * group, length - groups * group);
  STATUS f = writer.Finish();
  // Read after Finish, which adds the last staged text to the count.
  if (written) *written = writer.written();
  return s ? s : f;
}

}  // namespace

STATUS Base64EncodeData(LSXLsiSession* session, char* out, DWORD size, const void* data,
                        DWORD length, FILE* file, WORD mode, bool lineBreak, DWORD* written) {
  (void)session;
  if (written) *written = 0;
  if (!file && (!out || size == 0)) return ERR_BAD_ARG;
  if (length && !data) return ERR_BAD_ARG;
  // Empty input writes no line, so this terminator makes the result an empty string.
  if (!file) out[0] = '\0';
  session_detail::Base64LineWriter writer(mode, lineBreak, false);
  if (file) {
    writer.ToFile(file);
  } else {
    writer.ToBuffer(out, size, nullptr);
  }
  return EncodeAll(writer, data, length, written);
}

// Staging overwrites the session's return buffer, so `data` must not lie in it. The writer keeps
// the cache name by pointer, which must stay valid until the call ends.
STATUS Base64EncodeToCache(LSXLsiSession* session, const void* data, DWORD length,
                           const char* cacheName, bool lf, bool lineBreak, DWORD* written) {
  if (written) *written = 0;
  if (!session || !cacheName || !*cacheName) return ERR_BAD_ARG;
  if (length && !data) return ERR_BAD_ARG;
  session_detail::Base64LineWriter writer(lf ? kBase64LineLf : kBase64LineCrLf, lineBreak, true);
  writer.ToCache(session, cacheName);
  return EncodeAll(writer, data, length, written);
}
