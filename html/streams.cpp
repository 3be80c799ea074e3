/*
 * Turns bytes from a file, a memory buffer or a rich-text record list into characters, and
 * characters back into encoded bytes. Reading goes through layers: ReadSourceByte picks the
 * source, ReadByte adds a byte put back, ReadRawChar decodes, and ReadHtmlChar handles tabs, line
 * ends, positions and characters put back. Writing goes from WriteEncodedChar through
 * WriteOutputChar to a file or a fixed buffer, and a buffer that fills up moves to a spill file.
 */
#include "html/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "html/options.h"
#include "html/reports.h"
#include "platform/files.h"

namespace html {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Indexed by byte minus 0x80, for 0x80 to 0x9F; zero marks a byte with no character, which
// ReadHtmlChar drops.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178};

constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4,
    0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF,
    0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020,
    0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4,
    0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202,
    0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1,
    0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3,
    0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A,
    0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC,
    0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF,
    0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Zeroing leaves the stream with no source, nothing put back and no file limit; line and column
// count from 1.
html_stream* NewStream() {
  html_stream* s = new html_stream;
  std::memset(s, 0, sizeof *s);
  s->encoding = options.char_encoding;
  s->line = 1;
  s->column = 1;
  return s;
}

bool IsParagraphRecord(const RichTextRecord* r) { return r->signature == 129; }

bool IsTextRecord(const RichTextRecord* r) {
  return ((r->signature == 0xFF85 || r->signature == 0xFFE4) && r->length != 8) ||
         r->signature == 96;
}

// Moves the rich-text source to the next paragraph or text record and sets the text span of a
// text record; answers the record reached or null.
const RichTextRecord* AdvanceRecord(html_stream* s) {
  // Cleared first, so a paragraph, an empty text or the end of the list never leaves the old span
  // readable.
  s->text_pos = s->text_end = nullptr;
  const RichTextRecord* r = s->records ? s->records->Next() : nullptr;
  while (r && !IsParagraphRecord(r) && !IsTextRecord(r)) r = s->records->Next();
  s->record = r;
  if (!r || IsParagraphRecord(r)) return r;
  const uint8_t* begin;
  const uint8_t* end;
  // Text starts 18 bytes into a record with signature 96 and 8 bytes into the others, unless side
  // text replaces it. A length of 30 thus gives 12 bytes in the first case and 22 in the second.
  if (r->signature == 96) {
    begin = r->bytes ? r->bytes + 18 : nullptr;
    end = r->bytes ? r->bytes + r->length : nullptr;
  } else if (r->side_text) {
    begin = r->side_text;
    end = r->side_text + r->side_text_length;
  } else {
    begin = r->bytes ? r->bytes + 8 : nullptr;
    end = r->bytes ? r->bytes + r->length : nullptr;
  }
  if (begin && end && begin < end) {
    s->text_pos = begin;
    s->text_end = end;
  }
  return r;
}

int ReadSourceByte(html_stream* s);

// The next byte of the source, or -1.
int ReadByte(html_stream* s) {
  if (s->has_raw_pending) {
    s->has_raw_pending = false;
    return s->raw_pending;
  }
  int b = ReadSourceByte(s);
  if (b >= 0) s->bytes_read++;
  return b;
}

int ReadSourceByte(html_stream* s) {
  if (s->file) {
    // At the limit one more byte is read just to learn whether the input goes on: with a limit of
    // 100, a 101st byte sets past_limit. A limit of 0 means none.
    if (s->file_limit && s->file_bytes >= s->file_limit) {
      if (!s->past_limit && getc_unlocked(s->file) != EOF) s->past_limit = true;
      return -1;
    }
    int c = getc_unlocked(s->file);  // one conversion per process: the FILE is not shared
    if (c == EOF) return -1;
    ++s->file_bytes;
    return c;
  }
  if (s->records) {
    // Loops because a text record can have an empty span. A paragraph record reads as one space,
    // which keeps the words on either side of it apart.
    while (!s->text_pos || s->text_pos >= s->text_end) {
      const RichTextRecord* r = AdvanceRecord(s);
      if (!r) return -1;
      if (IsParagraphRecord(r)) return ' ';
    }
    return *s->text_pos++;
  }
  if (!s->text || s->position >= s->length) return -1;
  return s->text[s->position++];
}

// There is room for one byte, so a second call before the next ReadByte would lose the first.
void UnreadByte(html_stream* s, int b) {
  s->raw_pending = b;
  s->has_raw_pending = true;
}

void CountBadCharacter(html_stream* s, int c) {
  if (s->lexer) ReportBadCharacter(s->lexer, 1, c);
}

// One UTF-8 sequence starting with lead (already read); malformed input gives U+FFFD.
int DecodeUtf8(html_stream* s, int lead) {
  if (lead < 0x80) return lead;
  int extra;
  uint32_t code, minimum;
  if (lead >= 0xC2 && lead <= 0xDF) extra = 1, code = lead & 0x1F, minimum = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, code = lead & 0x0F, minimum = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, code = lead & 0x07, minimum = 0x10000;
  else {
    // A stray continuation byte, an overlong two-byte lead, or a five- or six-byte form.
    CountBadCharacter(s, lead);
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    int b = ReadByte(s);
    // The byte that breaks a sequence may begin the next character, so it goes back: E2 82 41
    // gives U+FFFD and then the letter A.
    if (b < 0 || (b & 0xC0) != 0x80) {
      if (b >= 0) UnreadByte(s, b);
      CountBadCharacter(s, lead);
      return kReplacement;
    }
    code = (code << 6) | static_cast<uint32_t>(b & 0x3F);
  }
  // Refuses codes spelled longer than needed, such as E0 80 80, which gives 0 where three bytes
  // start at 0x800, and surrogates such as ED A0 80, which gives 0xD800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    CountBadCharacter(s, lead);
    return kReplacement;
  }
  return static_cast<int>(code);
}

}  // namespace

uint32_t Windows1252Char(int byte) {
  return byte >= 0x80 && byte <= 0x9F ? kWindows1252[byte - 0x80] : static_cast<uint32_t>(byte);
}

uint32_t MacRomanChar(int byte) {
  return byte >= 0x80 && byte <= 0xFF ? kMacRoman[byte - 0x80] : static_cast<uint32_t>(byte);
}

html_stream* OpenFileInput(FILE* file, uint64_t limit) {
  html_stream* s = NewStream();
  s->file = file;
  s->file_limit = limit;
  return s;
}

// The text is not copied and has to outlive the stream. A length of 0 asks for strlen, so such a
// text must end in NUL.
html_stream* OpenMemoryInput(const char* text, uint32_t length) {
  html_stream* s = NewStream();
  s->text = reinterpret_cast<const uint8_t*>(text);
  s->length = length ? length : (text ? static_cast<uint32_t>(std::strlen(text)) : 0);
  return s;
}

html_stream* OpenRichTextInput(RichTextCursor* records, void* argument) {
  html_stream* s = NewStream();
  s->records = records;
  s->argument = argument;
  // The stream starts on the first paragraph or text record; a paragraph it opens on gives
  // no space.
  if (records) AdvanceRecord(s);
  return s;
}

// Frees just the stream: the file, text or record cursor behind it is left to the caller.
void FreeInputStream(html_stream* stream) { delete stream; }

// Answers the bytes still to be read, or 0 when that cannot be told, as for a pipe or a record
// list. A regular file of 500 bytes standing at 100 gives 400.
uint64_t InputSizeHint(const html_stream* s) {
  if (!s) return 0;
  if (s->file) {
    struct stat st;
    const long at = std::ftell(s->file);
    if (at < 0 || ::fstat(fileno(s->file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(at)
               ? static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(at)
               : 0;
  }
  if (s->records) return 0;
  return s->text ? s->length - s->position : 0;
}

int ReadRawChar(html_stream* s) {
  int c = ReadByte(s);
  if (c < 0) return -1;
  // Follows the escape sequences to know when two-byte text is on. ESC $ B goes through states 1
  // and 2 to 5, where each byte gets its high bit, so 0x3C becomes 0xBC and is not taken for a
  // less-than sign. ESC ( B goes through 1 and 4 back to 0.
  if (s->encoding == enc_iso2022) {
    if (c == 27) {
      s->iso_state = 1;
      return c;
    }
    switch (s->iso_state) {
      case 1: s->iso_state = c == '$' ? 2 : (c == '(' ? 4 : 0); break;
      case 2: s->iso_state = c == '(' ? 3 : 5; break;
      case 3: s->iso_state = 5; break;
      case 4: s->iso_state = 0; break;
      case 5: c |= 0x80; break;
      default: break;
    }
    return c;
  }
  s->hard_space = false;
  if (s->encoding == enc_utf8) return DecodeUtf8(s, c);
  if (c == 0xFF && !s->file) {
    s->hard_space = true;
    return ' ';
  }
  return c;
}

int ReadHtmlChar(html_stream* s) {
  // Characters put back come out last in, first out, and move line and column again, since
  // UngetHtmlChar took that movement back.
  if (s->pushed) {
    int c = s->pushed_char;
    s->pushed = s->pushed_twice;
    s->pushed_char = s->pushed_under;
    s->pushed_twice = false;
    if (c == '\n') {
      s->column = 1;
      s->line++;
    } else {
      s->column++;
    }
    return c;
  }
  s->last_column = s->column;
  if (s->tabs > 0) {
    s->column++;
    s->tabs--;
    return ' ';
  }
  for (;;) {
    int c = ReadRawChar(s);
    if (c < 0) return -1;
    if (c == '\n') {
      s->column = 1;
      s->line++;
      return c;
    }
    if (c == '\t') {
      int size = options.tab_size > 0 ? options.tab_size : 1;
      // With a tab size of 8 at column 3 this leaves 5 spaces pending and returns one, so six
      // spaces lead to column 9.
      s->tabs = size - ((s->column - 1) % size) - 1;
      s->column++;
      return ' ';
    }
    if (c == '\r' && s->encoding != enc_raw) {
      // CR LF and a lone CR (old Mac text) are one line end.
      int b = ReadByte(s);
      if (b >= 0 && b != '\n') UnreadByte(s, b);
      s->column = 1;
      s->line++;
      return '\n';
    }
    if (c == 0) continue;
    if (c == 27) return c;
    if (c < 32 && s->encoding != enc_raw) continue;
    if (s->encoding == enc_raw || s->encoding == enc_iso2022) {
      s->column++;
      return c;
    }
    // Has to come before the range test below: Mac bytes 0x80 to 0x9F are ordinary letters and
    // signs, and would be counted as bad.
    if (s->encoding == enc_mac) c = static_cast<int>(MacRomanChar(c));
    // Codes 128 to 159 are control characters in Unicode; they are counted as bad and read as
    // Windows-1252. So 0x93 becomes U+201C, while 0x81 has no character and is skipped.
    if (c >= 128 && c <= 159) {
      CountBadCharacter(s, c);
      c = static_cast<int>(Windows1252Char(c));
      if (c == 0) continue;
    }
    s->column++;
    return c;
  }
}

// Matters for enc_raw, where ReadHtmlChar passes CR through. Whatever follows a lone CR is put
// back, even the -1 of an ended input.
int FoldLineEnd(int character, html_stream* s) {
  if (character != '\r') return character;
  const int next = ReadHtmlChar(s);
  if (next != '\n') UngetHtmlChar(next, s);
  return '\n';
}

// There is room for two characters; a third would push out the oldest.
void UngetHtmlChar(int character, html_stream* s) {
  if (s->pushed) {
    s->pushed_twice = true;
    s->pushed_under = s->pushed_char;
  }
  s->pushed = true;
  s->pushed_char = character;
  if (character == '\n') s->line--;
  s->column = s->last_column;
}

bool AtEndOfInput(const html_stream* s) {
  if (s->has_raw_pending) return false;
  if (s->file) return std::feof(s->file) != 0;
  if (s->records) return s->record == nullptr;
  return !s->text || s->position >= s->length;
}

// Leaves encoding and iso_state as the caller has them, and WriteEncodedChar depends on both.
html_output_stream* InitMemoryOutput(html_output_stream* stream, char* buffer, uint32_t capacity) {
  if (!stream || !buffer || capacity == 0) return nullptr;
  stream->file = nullptr;
  stream->length = 0;
  stream->buffer = buffer;
  stream->capacity = capacity;
  stream->spill_name[0] = stream->spill_path[0] = '\0';
  stream->failed = false;
  stream->spilled = false;
  return stream;
}

void InitFileOutput(html_output_stream* stream, FILE* file) {
  std::memset(stream, 0, sizeof *stream);
  stream->encoding = options.char_encoding;
  stream->file = file;
}

void WriteEncodedChar(uint32_t c, html_output_stream* out) {
  if (out->encoding == enc_utf8) {
    if (c < 0x80) {
      WriteOutputChar(static_cast<uint8_t>(c), out);
    } else if (c <= 0x7FF) {
      WriteOutputChar(static_cast<uint8_t>(0xC0 | (c >> 6)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | (c & 0x3F)), out);
    } else if (c <= 0xFFFF) {
      WriteOutputChar(static_cast<uint8_t>(0xE0 | (c >> 12)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | (c & 0x3F)), out);
    } else if (c <= 0x1FFFFF) {
      WriteOutputChar(static_cast<uint8_t>(0xF0 | (c >> 18)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | (c & 0x3F)), out);
    } else {
      WriteOutputChar(static_cast<uint8_t>(0xF8 | ((c >> 24) & 0x3)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | ((c >> 18) & 0x3F)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)), out);
      WriteOutputChar(static_cast<uint8_t>(0x80 | (c & 0x3F)), out);
    }
    return;
  }
  // Mirrors the states of ReadRawChar and takes the high bit off again in state 5, so 0xBC is
  // written as 0x3C.
  if (out->encoding == enc_iso2022) {
    if (c == 27) {
      out->iso_state = 1;
    } else {
      switch (out->iso_state) {
        case 1: out->iso_state = c == '$' ? 2 : (c == '(' ? 4 : 0); break;
        case 4: out->iso_state = 0; break;
        case 2: out->iso_state = c == '(' ? 3 : 5; break;
        case 3: out->iso_state = 5; break;
        case 5: c &= ~0x80u; break;
        default: break;
      }
    }
  }
  // Just the low byte is written, so outside UTF-8 a character above 0xFF has to be turned into a
  // reference before this call.
  WriteOutputChar(static_cast<uint8_t>(c & 0xFF), out);
}

namespace {

void PutFileByte(uint8_t byte, html_output_stream* out) {
  // A spill file is a MIME part body: its line ends are CR LF.
  // One printer writes to a stream at a time: the unlocked forms save a lock per byte.
  // A byte the file refuses (a full disk) fails the stream, so the printer reports it.
  if (out->spilled && byte == '\n' && putc_unlocked('\r', out->file) == EOF) out->failed = true;
  if (putc_unlocked(byte, out->file) == EOF) out->failed = true;
}

// Moves the full buffer into a new spill file; false when no name is free.
bool Spill(html_output_stream* out) {
  std::string folder = WorkingFolder();
  for (long i = 0; i < 2000; ++i) {
    std::string name = i == 0 ? std::string("$MIME_PART") : "$MIME_PART_" + std::to_string(i);
    std::string path = JoinPath(folder, name);
    if (path.size() >= sizeof out->spill_path) return false;
    // O_EXCL makes open fail on a name that exists, so an earlier part is never overwritten; the
    // names run from $MIME_PART to $MIME_PART_1999.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken: try the next name
      return false;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    out->file = f;
    // Set before the copy, because PutFileByte adds the CR only on a spilled stream and the
    // buffered line ends need it too.
    out->spilled = true;
    for (uint32_t k = 0; k < out->length; ++k) PutFileByte(static_cast<uint8_t>(out->buffer[k]), out);
    std::memcpy(out->spill_name, name.c_str(), name.size() + 1);
    std::memcpy(out->spill_path, path.c_str(), path.size() + 1);
    // The buffer now names the spill file (as much of it as fits).
    uint32_t n = static_cast<uint32_t>(name.size());
    if (n >= out->capacity) n = out->capacity - 1;
    std::memcpy(out->buffer, name.c_str(), n);
    out->buffer[n] = '\0';
    out->length = n;
    return true;
  }
  return false;
}

}  // namespace

void WriteOutputChar(uint8_t byte, html_output_stream* out) {
  if (out->failed) return;
  if (out->file) {
    PutFileByte(byte, out);
    return;
  }
  if (!out->buffer || out->capacity == 0) return;
  // With a capacity of 8, seven bytes stay in memory, which leaves room for a NUL that is not
  // written here. The eighth fills the buffer and is stored before Spill, so it is copied along
  // with the rest.
  if (out->length + 1 < out->capacity) {
    out->buffer[out->length++] = static_cast<char>(byte);
    return;
  }
  out->buffer[out->length++] = static_cast<char>(byte);
  if (!Spill(out)) out->failed = true;
}

}  // namespace html
