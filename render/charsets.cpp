/*
 * Turns LMBCS text, UNID lists and local paths into the text that pages and URLs carry. The
 * translation entry points settle null input and the destination's size, then leave the work to
 * the session's text services. HTML escaping walks its input one LMBCS character at a time, makes
 * a small piece of each (entity name, UTF-8 bytes or numeric reference) and appends it through
 * Sink, which the UNID list uses too. Numeric references start from UTF-8 bytes, so one decoder
 * serves both them and the test for C1 controls.
 */
#include "render/charsets.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "html/entities.h"
#include "platform/status.h"
#include "session/design.h"
#include "session/texts.h"

namespace {

// Low byte first, read bytewise, so the list needs no alignment.
WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// Output into a fixed buffer that always stays terminated: a piece that does not fit is left
// out whole and ends the output.
class Sink {
 public:
  // `used` lets output continue behind text already in the buffer; the terminator is set at once,
  // so the buffer is a valid string even if nothing is ever put.
  Sink(char* dest, size_t size, size_t used = 0) : dest_(dest), size_(size), used_(used) {
    if (dest_ && size_) dest_[used_ < size_ ? used_ : size_ - 1] = 0;
  }
  bool Put(const void* bytes, size_t n) {
    // The subtraction keeps one byte for the terminator. `full_` stays set after the first
    // refusal, so a shorter later piece cannot slip in behind a gap.
    if (full_ || !dest_ || size_ == 0 || n > size_ - 1 - used_) {
      full_ = true;
      return false;
    }
    std::memcpy(dest_ + used_, bytes, n);
    used_ += n;
    dest_[used_] = 0;
    return true;
  }
  bool Put(std::string_view s) { return Put(s.data(), s.size()); }
  size_t used() const { return used_; }
  bool full() const { return full_; }
  char* end() const { return dest_ + used_; }

 private:
  char* dest_;
  size_t size_;
  size_t used_;
  bool full_ = false;
};

}  // namespace

WORD TranslateToOutputCharset(LSXLsiSession* session, const char* text, WORD length, char* dest,
                              WORD* size, WORD nulMode) {
  // `size` carries the capacity in and the written length out; `room` plays both parts here, so a
  // caller that reuses the variable must set the capacity again before each call.
  WORD room = size ? *size : WORD(kSessionReturnBufferSize);
  if (!dest || room == 0) {
    if (size) *size = 0;
    return 0;
  }
  if (!text) {
    dest[0] = 0;
    room = 0;
  } else {
    // A text that did not fit whole is cut at a character: the length says what went in.
    TranslateTextForOutput(session, text, length, dest, &room, nulMode);
  }
  if (size) *size = room;
  return room;
}

WORD TranslateTextToCharset(LSXLsiSession* session, const char* text, WORD length, char* dest,
                            WORD* size) {
  return TranslateToOutputCharset(session, text, length, dest, size, kNulWhole);
}

WORD JoinTranslatedTextList(const void* list, size_t listLength, char* dest,
                            const char* separator, WORD destSize, NLS_PINFO table,
                            NLS_PINFO measure) {
  return TextListToTranslatedString(list, static_cast<DWORD>(listLength), dest, separator,
                                    destSize, table, measure, kNulWhole);
}

size_t FormatUNIDList(const void* list, size_t listLength, char* dest, size_t destSize,
                      const char* separator) {
  if (!dest || destSize == 0) return 0;
  dest[0] = 0;
  const BYTE* p = static_cast<const BYTE*>(list);
  if (!p || listLength < 2) return 0;
  const char* sep = separator ? separator : ",";
  const size_t sepLength = std::strlen(sep);
  size_t count = Word(p);
  // A count larger than the bytes can hold is cut to the whole UNIDs present: 40 bytes leave 38
  // after the count word, so at most 2 entries are read.
  if (count > (listLength - 2) / 16) count = (listLength - 2) / 16;
  Sink sink(dest, destSize);
  for (size_t i = 0; i < count; ++i) {
    UNIVERSALNOTEID u;
    std::memcpy(&u, p + 2 + 16 * i, 16);
    char text[33];
    UNIDText(u, text);
    // Separator and UNID are tested together, so the text never ends in a separator. With "," two
    // UNIDs take 65 characters: a `destSize` of 66 holds both, 65 only the first.
    if (32 + (i ? sepLength : 0) > destSize - 1 - sink.used()) break;
    if (i) sink.Put(sep, sepLength);
    sink.Put(text, 32);
  }
  return sink.used();
}

DWORD DecodeUTF8Char(const BYTE* bytes, size_t available) {
  // The bytes are summed with their UTF-8 marker bits still in them; the offset for the sequence's
  // length takes those bits out in one subtraction. For C3 A9: (0xC3 << 6) + 0xA9 = 0x3169, less
  // 0x3080 gives 0xE9.
  static constexpr DWORD kOffsets[4] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u};
  if (!bytes || available == 0) return 0;
  const BYTE lead = bytes[0];
  size_t trailing = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : 4;
  // `trailing` excludes the lead byte, so equality already means that the last byte is missing.
  if (trailing > 3 || trailing >= available) return 0;
  DWORD code = 0;
  for (size_t i = 0; i <= trailing; ++i) {
    if (i) code <<= 6;
    code += bytes[i];
  }
  return code - kOffsets[trailing];
}

char* AppendNumericEntity(const BYTE* bytes, size_t length, char* dest, const char* end) {
  if (!dest || !end || dest >= end) return dest;
  const DWORD code = DecodeUTF8Char(bytes, length);
  // DEL and the C1 controls are no characters of an HTML page: no reference is written.
  if (code >= 0x7F && code <= 0x9F) return dest;
  char text[16];
  // A failed decode answers 0 and therefore ends up as "?" as well.
  int n = code > 31 ? std::snprintf(text, sizeof text, "&#%lu;", static_cast<unsigned long>(code))
                    : std::snprintf(text, sizeof text, "?");
  // A reference may fill the space exactly up to `end`; then no terminator follows, and the caller
  // has to go by the returned pointer.
  if (n <= 0 || static_cast<size_t>(n) > static_cast<size_t>(end - dest)) return dest;
  std::memcpy(dest, text, static_cast<size_t>(n));
  if (dest + n < end) dest[n] = 0;
  return dest + n;
}

char* AppendHTMLEscapedText(LSXLsiSession* session, WORD charsetId, const char* text,
                            size_t length, char* dest, size_t destSize, bool dropLineEnds,
                            bool blanksAsNbsp, bool raw) {
  if (!dest || destSize == 0) return dest;
  // The search stops at the last byte, so a buffer without a terminator counts as full and gets
  // one there.
  const size_t start = strnlen(dest, destSize - 1);
  Sink sink(dest, destSize, start);
  if (!text) return sink.end();
  NLS_PINFO utf8 = nullptr;
  NLS_load_charset(NLS_CS_UTF8, &utf8);
  NLS_PINFO info = session && session->globals && session->globals->charsetInfo
                       ? session->globals->charsetInfo
                       : OSGetLMBCSCLS();
  const bool utf8Output = charsetId == NLS_CS_UTF8;
  const BYTE* in = reinterpret_cast<const BYTE*>(text);
  std::string piece;
  char one[16];
  char numeric[16];
  for (size_t i = 0; i < length && !sink.full();) {
    size_t n = LmbcsCharBytes(in + i, length - i);
    // At least one byte is consumed per round, or the loop would never end.
    if (n == 0) n = 1;
    const BYTE c = in[i];
    if (n > 1 || c >= 0x80) {
      // Names are looked up only for output other than UTF-8, and come before the numeric
      // reference, which is tried when there is no name.
      const char* name = utf8Output ? nullptr
                                    : html::EntityForLmbcs(info, in + i, n, nullptr, 0);
      if (name) {
        piece = "&";
        piece += name;
        piece += ';';
      } else if (size_t got = TranslateLmbcsChar(in + i, n, utf8, one, sizeof one)) {
        if (utf8Output) {
          // The C1 controls are no characters of an HTML page (HTML 4.01 calls them non-SGML),
          // written as they stand no more than as references.
          const DWORD code = DecodeUTF8Char(reinterpret_cast<const BYTE*>(one), got);
          if (code >= 0x80 && code <= 0x9F) piece.clear();
          else piece.assign(one, got);
        } else {
          // `numeric` has room for the longest reference: ten digits with "&#" and ";" make 13
          // characters. For DEL or a C1 control the returned end equals the start, so the piece is
          // empty and the character vanishes.
          char* e = AppendNumericEntity(reinterpret_cast<const BYTE*>(one), got, numeric,
                                        numeric + sizeof numeric);
          piece.assign(numeric, static_cast<size_t>(e - numeric));
        }
      } else {
        // No Unicode form: the character's own bytes, when they are all there (a cut one's
        // group byte would take the text after it).
        if (LmbcsCharIsWhole(in + i, n)) piece.assign(text + i, n);
        else piece = kLmbcsReplacement;
      }
      sink.Put(piece);
    } else if (raw) {
      // Raw mode reaches only single ASCII bytes; the branch above still converts the other
      // characters, so markup passes through while its accented text is encoded.
      sink.Put(&c, 1);
    } else {
      switch (c) {
        case '\t': sink.Put(" "); break;
        case ' ': sink.Put(blanksAsNbsp ? "&#160;" : " "); break;
        case '"': sink.Put("&quot;"); break;
        case '&': sink.Put("&amp;"); break;
        case '<': sink.Put("&lt;"); break;
        case '>': sink.Put("&gt;"); break;
        case '\r':
        case '\n':
          if (!dropLineEnds) sink.Put(&c, 1);
          break;
        default: sink.Put(&c, 1); break;
      }
    }
    i += n;
  }
  if (utf8) NLS_unload_charset(utf8);
  return sink.end();
}

size_t PathToFileURL(char* path, size_t pathSize) {
  if (!path || pathSize == 0) return 0;
  // The work is done on a copy, so `path` stays as it was until the result is known to fit.
  std::string p(path, strnlen(path, pathSize - 1));
  if (p.empty()) return 0;
  if (p.size() > 1 && p[1] == ':') p = "file:///" + p;
  if (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() > pathSize - 1) return strnlen(path, pathSize - 1);
  std::memcpy(path, p.data(), p.size());
  path[p.size()] = 0;
  return p.size();
}

