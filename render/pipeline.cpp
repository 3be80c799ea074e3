#include "render/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/notes.h"
#include "render/context.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/passes.h"
#include "render/text.h"
#include "session/base64.h"
#include "session/session.h"
#include "tolva/collection.h"
#include "zip/writer.h"

namespace {

constexpr size_t kCsvFieldLimit = 32666;
constexpr WORD kCsvCutCode = 20034;

bool IsLmbcsOutput(WORD charset) { return charset == 0 || (charset >= 256 && charset <= 258); }

// The part of the buffer a pipeline run works on: what was written since the last run. Text
// kept in the buffer by an earlier run (no target took it) is already translated and encoded.
std::string_view Pending(const RenderContext* c) {
  const size_t from = std::min(c->passStart, c->outUsed);
  return std::string_view(c->out + from, c->outUsed - from);
}

// Replaces the pending text; 263 when it does not fit the capacity.
STATUS Replace(RenderContext* c, const std::string& text) {
  const size_t from = std::min(c->passStart, c->outUsed);
  if (from + text.size() + 1 > c->capacity) return ERR_MEMORY;
  std::memmove(c->out + from, text.data(), text.size());
  // Clearing the whole capacity would cost a full segment per piece: the text is terminated
  // and the bytes after it are not read.
  c->out[from + text.size()] = 0;
  c->outUsed = from + text.size();
  return NOERROR;
}

// After a delivery: the buffer starts again.
void Clear(RenderContext* c) {
  c->out[0] = 0;
  c->outUsed = 0;
  c->passStart = 0;
  c->wrapHeld = 0;
  ++c->flushCount;
}

// Byte length of the character at p in the buffer's current character set.
size_t CharBytes(const RenderContext* c, const BYTE* p, size_t left) {
  if (left == 0) return 0;
  if (IsLmbcsOutput(c->outputCharset)) {
    size_t n = LmbcsCharBytes(p, left);
    return n == 0 || n > 5 ? 1 : n;
  }
  if (c->outputCharset == NLS_CS_UTF8) {
    const BYTE b = p[0];
    size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
    return n > left ? left : n;
  }
  return 1;
}

bool AsciiOnly(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
  }
  return true;
}

// The ISO-8859 sets (and ASCII), whose bytes 0x80-0x9F are the C1 controls.
bool C1InHighBytes(WORD charset) {
  return (charset >= NLS_CS_ASCII && charset <= 40) || charset == 3311 ||
         charset == 3356;
}

// Control characters have no place in the output: the C0 controls but tab, CR and LF, DEL and
// the C1 controls (HTML 4.01 names them non-SGML characters), in the output's own encoding.
void DropControls(std::string& text, WORD charset) {
  const bool utf8 = charset == NLS_CS_UTF8, high = C1InHighBytes(charset);
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F || (high && b >= 0x80 && b <= 0x9F))
      continue;
    if (utf8 && b == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    text[out++] = text[i];
  }
  text.resize(out);
}

bool ToFile(const RenderContext* c) { return c->outputFile || c->tempFile; }

// CR LF pairs collapsed to LF.
std::string CollapseCrLf(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out += in[i];
  }
  return out;
}

// --- Encoders --------------------------------------------------------------------------------

std::string QuotedPrintable(RenderContext* c, std::string_view t) {
  std::string o;
  o.reserve(t.size() * 2);
  const bool file = ToFile(c);
  const bool callerFile = c->outputFile != nullptr;
  const BYTE* p = reinterpret_cast<const BYTE*>(t.data());
  char hex[8];
  for (size_t i = 0; i < t.size();) {
    const size_t n = CharBytes(c, p + i, t.size() - i);
    if (n > 1) {
      for (size_t k = 0; k < n; ++k) {
        std::snprintf(hex, sizeof hex, "=%02X", p[i + k]);
        o += hex;
        o += '\0';
      }
      i += n;
      continue;
    }
    const BYTE b = p[i];
    if (b == '\t') {
      o.append(c->tabWidth ? c->tabWidth : 1, ' ');
    } else if (b == 'F' && t.size() - i >= 5 && t.compare(i, 5, "From ") == 0) {
      o += "=46rom";
      i += 4;
      continue;
    } else if ((b >= '!' && b <= '<') || (b >= '>' && b <= '~') || b == ' ') {
      o += static_cast<char>(b);
    } else if (b == 0) {
      o += file ? "\n" : "\r\n";
    } else if (b == '\r' || b == '\n') {
      if (callerFile) {
        if (b == '\n') o += '\n';
      } else {
        o += "\r\n";
        if (b == '\r' && i + 1 < t.size() && p[i + 1] == '\n') ++i;
      }
    } else if (b == '=' && i + 1 < t.size() && (p[i + 1] == '\r' || p[i + 1] == '\n')) {
      o += '=';
    } else {
      std::snprintf(hex, sizeof hex, "=%02X", b);
      o += hex;
    }
    ++i;
  }
  return o;
}

void OpenValue(RenderContext* c, std::string& o) {
  if (HasFlag(c, rflag::kValueNotOpened)) {
    o += '"';
    SetFlag(c, rflag::kValueNotOpened, false);
  }
}

std::string FormulaString(RenderContext* c, std::string_view t) {
  std::string o;
  OpenValue(c, o);
  for (char ch : t) {
    if (ch == '"') o += '\\';
    o += ch;
  }
  return o;
}

// A CSV field: quotes doubled. With the size limit, the value (all of its pieces together)
// is cut at kCsvFieldLimit bytes between whole characters, never between the two quotes of a
// doubled one; once the collection holds the cut code, later text adds nothing but the
// opening quote, so the value still ends as a closed field.
std::string CsvField(RenderContext* c, std::string_view t) {
  std::string o;
  if (HasFlag(c, rflag::kValueNotOpened)) c->csvValueBytes = 0;
  OpenValue(c, o);
  const bool limit = HasFlag(c, rflag::kCSVFieldSizeLimit);
  if (limit && c->collection->error == kCsvCutCode) return o;
  const size_t room = kCsvFieldLimit > c->csvValueBytes ? kCsvFieldLimit - c->csvValueBytes : 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(t.data());
  for (size_t i = 0; i < t.size();) {
    const size_t n = CharBytes(c, p + i, t.size() - i);
    const size_t grows = t[i] == '"' ? 2 : n;
    if (limit && o.size() + grows > room) {
      c->collection->error = kCsvCutCode;
      break;
    }
    if (t[i] == '"') o += '"';
    o.append(t.substr(i, n));
    i += n;
  }
  c->csvValueBytes += o.size();
  return o;
}

std::string JsonString(RenderContext* c, std::string_view t) {
  std::string o;
  if (c->collection) OpenValue(c, o);
  for (size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    switch (ch) {
      case '\b': o += "\\b"; break;
      case '\t': o += "\\t"; break;
      case '\n': o += "\\n"; break;
      case '\f': o += "\\f"; break;
      case '\r': o += "\\r"; break;
      case '"':
        if (i > 0) o += '\\';
        o += ch;
        break;
      case '/':
      case '\\':
        o += '\\';
        o += ch;
        break;
      default:
        // Other control characters are not valid inside a JSON string.
        if (static_cast<unsigned char>(ch) < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned char>(ch));
          o += u;
        } else {
          o += ch;
        }
    }
  }
  return o;
}

// The column runs on from the piece before: a value handed out in pieces folds as one.
std::string ICalendarText(RenderContext* c, std::string_view t) {
  std::string o;
  int column = c->icsColumn;
  if (HasFlag(c, rflag::kValueNotOpened)) {
    column = IsPlainText(c) ? 13 : 30;
    SetFlag(c, rflag::kValueNotOpened, false);
  }
  const bool plain = IsPlainText(c);
  const BYTE* p = reinterpret_cast<const BYTE*>(t.data());
  for (size_t i = 0; i < t.size();) {
    const size_t n = CharBytes(c, p + i, t.size() - i);
    const BYTE b = p[i];
    if ((column > 71 && b != ':') || (column > 70 && b >= 8 && b <= 13)) {
      o += "\r\n ";
      column = 1;
    }
    // The column counts octets: a folded line stays within 75 octets whatever the set.
    if (n > 1) {
      o.append(t.substr(i, n));
      column += static_cast<int>(n);
      i += n;
      continue;
    }
    switch (b) {
      case '\b': o += "\\b"; column += 2; break;
      case '\t': o += "\\t"; column += 2; break;
      case '\n': o += "\\n"; column += 2; break;
      case '\f': o += "\\f"; column += 2; break;
      case '\r':
        if (!c->outputFile) {
          o += "\\r";
          column += 2;
        }
        break;
      case ',':
      case ';':
      case '\\':
        if (plain) {
          o += '\\';
          ++column;
        }
        o += static_cast<char>(b);
        ++column;
        break;
      case ':':
        o += "\r\n :";
        column = 2;
        break;
      default:
        o += static_cast<char>(b);
        ++column;
    }
    ++i;
  }
  c->icsColumn = column;
  return o;
}

// --- Targets -----------------------------------------------------------------------------------

bool WriteAll(FILE* f, std::string_view text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

void RaiseActOnText(RenderContext* c, std::string_view text) {
  if (!c->raiseActOnText) return;
  while (!text.empty()) {
    const size_t n = std::min<size_t>(text.size(), 65535);
    c->raiseActOnText(c, text.data(), static_cast<WORD>(n));
    text.remove_prefix(n);
  }
}

bool ActOnTextTakes(const RenderContext* c, int final) {
  if (!HasFlag(c, rflag::kOutputToEvent) || !c->raiseActOnText) return false;
  return !(final && !HasFlag(c, rflag::kOutputAllToEvent));
}

// The temporary file a MIME rendering writes its pieces to.
void OpenTemporaryFile(RenderContext* c) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const long t = static_cast<long>((now.Innards[0] & 0xFFFFFFFFu) % 10000);
    std::snprintf(c->tempFileName, sizeof c->tempFileName, "MP%d_%d_%ld.htm", c->fileTag,
                  c->tempFileCounter + attempt, t);
    std::snprintf(c->tempFilePath, sizeof c->tempFilePath, "%s%s", gWorkingFolder,
                  c->tempFileName);
    // Made exclusively: a file of that name (anyone's) is never truncated or followed.
    c->tempFile = std::fopen(c->tempFilePath, "wx");
    if (c->tempFile) {
      ++c->tempFileCounter;
      return;
    }
  }
}

// Delivers `text` to the first target; false when there is none (the text is kept).
STATUS Deliver(RenderContext* c, std::string_view text, int final, bool* delivered) {
  *delivered = true;
  if (c->zipArchive) {
    int rc = AddZipData(c->zipArchive, c->zipMemberName, text.data(),
                        static_cast<DWORD>(text.size()), c->zipFirstWrite ? 1 : 0, 0, 0);
    c->zipFirstWrite = 0;
    return rc < 0 ? ERR_FILE : NOERROR;
  }
  if (c->outputFile || c->tempFile) {
    FILE* f = c->outputFile ? c->outputFile : c->tempFile;
    const bool keep = c->outputFile && HasFlag(c, rflag::kQuotedPrintable);
    if (WriteAll(f, keep ? std::string(text) : CollapseCrLf(text))) return NOERROR;
    // The caller's file records its own failure; the spill file is the rendering's.
    if (!c->outputFile) RecordFileFault(c->tempFilePath, errno);
    return ERR_FILE;
  }
  if (!ActOnTextTakes(c, final)) {
    *delivered = false;
    return NOERROR;
  }
  RaiseActOnText(c, text);
  return NOERROR;
}

// --- Wrapping ----------------------------------------------------------------------------------

struct Wrapper {
  std::string_view t;
  size_t L;
  bool qp;
  bool file;
  bool mime;
  // What the context asks of the line ends: AddNewlines=CRLF, AddNewlines=Yes or NL, and a
  // temporary file that is not the caller's (its CR LF pairs are written as LF).
  bool addCrLf = false;
  bool addNl = false;
  bool tempFile = false;
  // Marks that carry from piece to piece: inside a tag (set by "<", cleared by ">"), inside a
  // closing tag ("/" right after "<"; cleared by ">" and a blank), inside a comment, and the
  // quote of an attribute value or a declaration's literal the text is in (hard line ends
  // only: a line end inside it would change the value, so nothing in it is a break point).
  struct Marks {
    bool insideTag = false;
    bool closingTag = false;
    bool comment = false;
    char quote = 0;
  } marks{};
  long lastBlank = -1;

  // The marks as the context keeps them between deliveries, and back.
  DWORD Packed() const {
    return (marks.insideTag ? 1u : 0u) | (marks.closingTag ? 2u : 0u) | (marks.comment ? 4u : 0u) |
           (static_cast<DWORD>(static_cast<unsigned char>(marks.quote)) << 8);
  }
  void Unpack(DWORD packed) {
    marks.insideTag = packed & 1;
    marks.closingTag = packed & 2;
    marks.comment = packed & 4;
    marks.quote = static_cast<char>((packed >> 8) & 0xFF);
  }

  std::string LineEnd() const { return file ? "\n" : "\r\n"; }
  bool At(size_t j, char ch) const { return j < t.size() && t[j] == ch; }
  bool StartsAt(size_t j, std::string_view s) const {
    return j + s.size() <= t.size() && t.compare(j, s.size(), s) == 0;
  }

  // The marks after the character at j.
  void Step(Marks& m, size_t j) const {
    const char ch = t[j];
    if (m.quote) {
      if (ch == m.quote) m.quote = 0;
      return;
    }
    switch (ch) {
      case '"':
      case '\'':
        if (!qp && m.insideTag && !m.comment && j > 0 && (t[j - 1] == '=' || t[j - 1] == ' '))
          m.quote = ch;
        break;
      case ' ':
        m.closingTag = false;
        break;
      case '/':
        if (j > 0 && t[j - 1] == '<') m.closingTag = true;
        break;
      case '<':
        m.insideTag = true;
        m.comment = StartsAt(j + 1, "!--");
        break;
      case '>':
        m.insideTag = false;
        m.closingTag = false;
        m.comment = false;
        break;
      default:
        break;
    }
  }

  // Wraps the text. With `held`, the run stops before a piece whose scan would reach the end
  // of the text (where a piece ends depends on what follows it, up to the scan's reach): the
  // rest, at most `holdLimit` bytes, is left for a later run with the text after it, and
  // *held answers its length (0 when everything was wrapped).
  std::string Run(size_t* held = nullptr, size_t holdLimit = 0) {
    std::string result;
    size_t P = 0;
    const size_t len = t.size();
    const size_t reach = std::min(2 * L, L + 1000) + 1;
    while (P < len) {
      if (held && len - P <= reach && len - P <= holdLimit) {
        *held = len - P;
        break;
      }
      size_t B = 0, A = 0;
      bool forced = false;
      size_t j = P;
      // The scan looks past the cut; the next piece starts with the marks of the cut.
      const Marks atStart = marks;
      const size_t start = P;
      for (;; ++j) {
        if (j - P >= 2 * L || j - P >= L + 1000 || j >= len || (B >= P && B != 0 && B - P + 1 >= L))
          break;
        const char ch = t[j];
        const bool fits = (B == 0 || j - P + 1 <= L) && j - P + 1 < L + 1000 && j > P;
        if (!marks.quote) switch (ch) {
          case '\0':
            if (qp && fits) B = j;
            break;
          case '\n':
            A = j;
            B = j;
            if (j > 0) forced = L < 100 || j - P > 3;
            break;
          case ' ':
            lastBlank = static_cast<long>(j);
            if (marks.insideTag) {
              // Between attributes a line end is as good as the blank; a quoted-printable
              // line keeps its blank and breaks softly elsewhere.
              if (!qp && fits) B = j - 1;
              break;
            }
            if (fits) B = j - 1;
            if (!(A != 0 && j - P + 1 > L) && j > P && j - P + 1 < L + 1000 &&
                (t[j - 1] == '>' || At(j + 1, '<')))
              A = j;
            break;
          case ';':
            // Only a soft (quoted-printable) break may follow a ";": a line end would put a
            // blank into a word, a URL or an attribute value.
            if (fits && qp) B = j;
            break;
          // Beside a tag a hard line end would be text: between two inline elements
          // ("abc</span><span>def") it puts a blank into the word. Only a soft
          // (quoted-printable) break may fall there; a hard one falls at a blank.
          case '<':
            if (fits && qp) B = j - 1;
            break;
          case '>': {
            if (!qp) break;
            const bool conds = j - P + 1 < L + 1000 && j > P;
            if (marks.closingTag) {
              if ((A == 0 || j - P + 1 <= L) && conds) A = j;
            } else if (j + 3 < len && t[j + 1] == '<' && t[j + 2] != '/' && !StartsAt(j + 2, "br") &&
                       (A == 0 || j - P + 1 <= L) && conds) {
              A = j;
            }
            if ((B == 0 || j - P + 1 <= L) && conds &&
                ((B == 0 && j - P + 1 > L + 100) || j + 3 >= len || !StartsAt(j + 1, "<br")))
              B = j;
            break;
          }
          default:
            break;
        }
        Step(marks, j);
        if (forced || (B != 0 && j - P + 1 >= L)) break;
      }
      if (j + 1 >= len) B = j;
      std::string piece;
      size_t n;
      const bool haveBlank = lastBlank >= static_cast<long>(P);
      if (B != 0 || (haveBlank && L < len - P)) {
        const long b = lastBlank;
        const long sP = static_cast<long>(P), sA = static_cast<long>(A), sB = static_cast<long>(B);
        const long half = static_cast<long>(L / 2);
        long m;
        bool noBreak = false;  // the piece ends where no break point is
        if (forced && B != 0 && sB - sP + 1 <= static_cast<long>(L)) {
          m = sB - sP + 1;
        } else if (!haveBlank || b - sP + 1 < half) {
          if (sA < sB && sA - sP + 1 < half) m = sB - sP + 1;
          else if (A != 0 && (sB >= sA || sA - sP + 1 <= static_cast<long>(L))) m = sA - sP + 1;
          else if (sB > sP) m = sB - sP + 1;
          else {
            m = L < 2 ? 70 : static_cast<long>(L) - 1;
            noBreak = true;
          }
        } else {
          m = b - sP;
        }
        if (qp) {
          if (m > static_cast<long>(L) - 1) {
            m = static_cast<long>(L) - 1;
          } else if (m > 64 && m < half) {
            if (haveBlank && b - sP > 6 && b - sP + 1 < static_cast<long>(L)) m = b - sP;
            else if (P + L < len && L > 69) m = static_cast<long>(L) - 1;
          }
        } else if (mime && m > 64 && m < half && haveBlank && b - sP > 6 &&
                   b - sP + 1 < static_cast<long>(L)) {
          // A MIME line ends hard: it may be cut at a break point only (a cut anywhere else
          // would split a word, a CSS property or an attribute value), even when that makes
          // the line longer than asked. The part's transfer encoding keeps any line short.
          m = b - sP;
        }
        if (m <= 0) m = static_cast<long>(L) - 1;
        if (m <= 0) m = 1;
        n = std::min<size_t>(static_cast<size_t>(m), len - P);
        if (!noBreak) n = BeforeReference(P, n);
        lastBlank = -1;
        if (noBreak && !qp) {
          // Without a break point a line end would split a word or an attribute value (a
          // URL): the run goes on on the same line. Quoted-printable lines break softly.
          piece = CopyPiece(P, n, forced);
          P += n;
        } else {
          size_t keep = n;
          while (keep > 0 && keep >= L / 2 && t[P + keep - 1] == ' ') --keep;
          piece = CopyPiece(P, keep, forced);
          P += n;
          EndPiece(piece, P, forced);
        }
      } else {
        n = std::min<size_t>(L, len - P);
        if (addCrLf || addNl) n = BeforeReference(P, n);
        if (qp) {
          for (size_t back = 1; back <= 3 && back <= n; ++back)
            if (t[P + n - back] == '=') {
              n = n > back ? n - back : n;
              break;
            }
        }
        piece.assign(t.substr(P, n));
        P += n;
        if (qp && (piece.empty() || piece.back() != '\n')) {
          if (P < len) piece += '=';
          piece += LineEnd();
        }
        // A run without a break point (a long URL or id in its attribute, a long word) goes on
        // on the same line: a hard line end here would land inside it.
        if (qp) AddNewlineEndings(piece, forced);
      }
      marks = atStart;
      for (size_t k = start; k < P; ++k) Step(marks, k);
      result += piece;
    }
    return result;
  }

  // The length of a piece from P cut after n characters, shortened so that the cut does not
  // fall inside a character reference (a line end there breaks it).
  size_t BeforeReference(size_t P, size_t n) const {
    if (qp || P + n >= t.size()) return n;
    for (size_t k = 1; k <= 10 && k < n; ++k) {
      const char ch = t[P + n - k];
      if (ch == ';' || ch == ' ' || ch == '<' || ch == '>' || ch == '\n' || ch == '\r') break;
      if (ch == '&') return n - k;
    }
    return n;
  }

  std::string CopyPiece(size_t P, size_t n, bool forced) {
    std::string piece;
    for (size_t k = 0; k < n; ++k) {
      const char ch = t[P + k];
      if (ch == '\0') {
        const bool last = k + 1 == n;
        if (qp) {
          if (last) piece += "=" + LineEnd();
          else if (forced || piece.empty()) piece += ch;
          continue;
        }
        if (tempFile && last) piece += '\n';
        continue;
      }
      if (tempFile && !qp && ch == '\r' && k + 1 < n && t[P + k + 1] == '\n') continue;
      piece += ch;
    }
    return piece;
  }

  void EndPiece(std::string& piece, size_t P, bool forced) {
    const size_t len = t.size();
    if (qp) {
      if (!piece.empty() && piece.back() == ' ') {
        piece.pop_back();
        piece += "=20=";
        if (!(P >= len || t[P] == '\r' || t[P] == '\n')) piece += LineEnd();
      } else if (!piece.empty() && piece.back() != '=' && piece.back() != '\n' && piece.size() > 1 &&
                 P < len && t[P] != '\r') {
        piece += "=" + LineEnd();
      }
    } else if (!addCrLf && !addNl && !forced) {
      piece += LineEnd();
    }
    AddNewlineEndings(piece, forced);
  }

  // AddNewlines=CRLF ends a piece with the line end, AddNewlines=Yes or NL with LF.
  void AddNewlineEndings(std::string& piece, bool forced) {
    if (forced) return;
    if (addCrLf) piece += LineEnd();
    else if (addNl) piece += '\n';
  }
};

}  // namespace

STATUS TranslateOutputBuffer(RenderContext* c) {
  if (!c || !c->out || IsLmbcsOutput(c->outputCharset)) return NOERROR;
  const std::string_view pending = Pending(c);
  if (pending.empty() || AsciiOnly(pending.data(), pending.size())) return NOERROR;
  std::string result;
  // The output set's table, loaded by the first text that needs it (also after a rendering that
  // stopped early released its tables: its last piece is translated all the same).
  if (!c->outputTable) NLS_load_charset(c->outputCharset, &c->outputTable);
  NLS_PINFO table = c->outputTable;
  bool translated = false;
  if (table) {
    DWORD need = 0;
    const BYTE* in = reinterpret_cast<const BYTE*>(pending.data());
    const DWORD inLen = static_cast<DWORD>(pending.size());
    const WORD mode = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;
    if (NLS_translate(in, inLen, nullptr, &need, mode, table) == NOERROR) {
      result.resize(need);
      DWORD got = need;
      translated = NLS_translate(in, inLen, reinterpret_cast<BYTE*>(result.data()), &got, mode,
                                 table) == NOERROR;
      result.resize(translated ? got : 0);
    }
  }
  if (!translated) {
    // Untranslated LMBCS never reaches the page: its ASCII stays, every other character is a '?'.
    result.clear();
    const BYTE* p = reinterpret_cast<const BYTE*>(pending.data());
    for (size_t i = 0; i < pending.size();) {
      size_t n = LmbcsCharBytes(p + i, pending.size() - i);
      if (n == 0) n = 1;
      result += n == 1 && p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
      i += n;
    }
  }
  DropControls(result, c->outputCharset);
  const size_t from = std::min(c->passStart, c->outUsed);
  if (from + result.size() + 1 > c->capacity) {
    // No room for all of it: what fits, up to the end of a whole character, and the failure.
    size_t keep = c->capacity > from + 1 ? c->capacity - from - 1 : 0;
    if (keep < result.size()) {
      if (c->outputCharset == NLS_CS_UTF8) {
        while (keep > 0 && (static_cast<unsigned char>(result[keep]) & 0xC0) == 0x80) --keep;
      } else {
        // Blank, line end and '>' are never part of a character of more than one byte.
        while (keep > 0 && !std::strchr(" \n>", result[keep - 1])) --keep;
      }
      result.resize(keep);
    }
    Replace(c, result);
    return ERR_MEMORY;
  }
  return Replace(c, result);
}

STATUS EncodeOutputBuffer(RenderContext* c) {
  if (!c || !c->out) return NOERROR;
  const std::string_view t = Pending(c);
  if (HasFlag(c, rflag::kBase64)) {
    FILE* f = c->tempFile ? c->tempFile : c->outputFile;
    if (c->mimeMode && f) {
      Base64EncodeData(c->session, nullptr, 0, t.data(), static_cast<DWORD>(t.size()), f, 1, true,
                       nullptr);
      return Replace(c, std::string());  // the text went to the file
    }
    std::string o(Base64EncodedLength(static_cast<DWORD>(t.size()), false, false) + 8, '\0');
    DWORD written = 0;
    o[0] = 0;
    if (Base64EncodeData(c->session, o.data(), static_cast<DWORD>(o.size()), t.data(),
                         static_cast<DWORD>(t.size()), nullptr, 0, false, &written) != NOERROR)
      return ERR_MEMORY;
    o.resize(written);
    return Replace(c, o);
  }
  if (HasFlag(c, rflag::kQuotedPrintable)) return Replace(c, QuotedPrintable(c, t));
  if (HasFlag(c, rflag::kFormulaLanguage)) return Replace(c, FormulaString(c, t));
  if (HasFlag(c, rflag::kCSV) && c->collection) return Replace(c, CsvField(c, t));
  if (HasFlag(c, rflag::kJSON)) return Replace(c, JsonString(c, t));
  if (HasFlag(c, rflag::kICS) && !HasFlag(c, rflag::kICSUnencoded)) return Replace(c, ICalendarText(c, t));
  return NOERROR;
}

STATUS FlushOutputBuffer(RenderContext* c, int final) {
  if (!c || !c->out) return NOERROR;
  // 1. Base64 already went to the file.
  if (HasFlag(c, rflag::kBase64) && c->mimeMode && (c->tempFile || c->outputFile)) {
    if (c->passStart == 0) Clear(c);
    return NOERROR;
  }
  // 3. Back into rich text.
  if (c->writeBackMode && c->outUsed > 0 && c->processing) {
    STATUS s = WriteBackRenderedText(c, c->out, c->outUsed);
    if (s) return s;
    Clear(c);
    return NOERROR;
  }
  // 4. Closing the value. A value opened by an earlier piece closes even when this last
  // piece is empty (plain text that ended at a flush, or a field already cut).
  if (final) {
    const bool csv = HasFlag(c, rflag::kCSV) && c->collection;
    if (csv || HasFlag(c, rflag::kFormulaLanguage)) {
      if (!(HasFlag(c, rflag::kValueNotOpened) && c->outUsed == 0)) {
        if (c->outUsed + 2 > c->capacity) return ERR_MEMORY;
        c->out[c->outUsed++] = '"';
        c->out[c->outUsed] = 0;
      }
    } else if (HasFlag(c, rflag::kICS) && (c->outUsed > 0 || !IsPlainText(c))) {
      while (c->outUsed > 0 && c->out[c->outUsed - 1] == 0) --c->outUsed;
    }
  }
  // 5. The temporary file of a MIME rendering.
  if (c->mimeMode && !(c->collection && c->raiseActOnText) && !c->tempFile && !final &&
      !c->outputFile && !HasFlag(c, rflag::kRenderBegin))
    OpenTemporaryFile(c);

  if (c->lineLength == 0) {
    const std::string_view t = Pending(c);
    // 6. No wrapping.
    bool delivered = false;
    STATUS s = Deliver(c, t, final, &delivered);
    if (delivered) Clear(c);
    else c->passStart = c->outUsed;
    return s;
  }
  // 7. Wrapping, of the text an earlier delivery held back too. The end of what is written so
  // far is no break point: a line end there would land inside a tag name, an attribute value
  // or a word. A delivery in the middle of the rendering that a target takes hands on the
  // lines that are settled and holds the rest back at the buffer's start (at most a quarter
  // of it, so the writes after it find room), to be wrapped with the text that follows.
  // A quoted-printable line keeps room for its soft break within the line length.
  const bool qp = HasFlag(c, rflag::kQuotedPrintable);
  const size_t pieceStart = std::min(c->passStart, c->outUsed);
  const size_t from = pieceStart - std::min(c->wrapHeld, pieceStart);
  const std::string_view t(c->out + from, c->outUsed - from);
  Wrapper w{t, qp && c->lineLength > 1 ? static_cast<size_t>(c->lineLength - 1) : c->lineLength, qp,
            c->outputFile || c->tempFile, c->mimeMode != 0};
  w.addCrLf = HasFlag(c, rflag::kAddNewlinesCRLF);
  w.addNl = HasFlag(c, rflag::kAddNewlinesNL);
  w.tempFile = c->tempFile && !c->outputFile;
  if (from < pieceStart) w.Unpack(c->wrapMarks);
  const bool taken = c->zipArchive || c->outputFile || c->tempFile || ActOnTextTakes(c, final);
  size_t held = 0;
  std::string result = w.Run(c->delivering == kDeliveringPiece && !final && taken ? &held : nullptr, c->capacity / 4);
  bool delivered = held && result.empty();  // no line settled yet: all of it waits
  STATUS s = delivered ? NOERROR : Deliver(c, result, final, &delivered);
  if (delivered) {
    const std::string rest(t.substr(t.size() - held));
    Clear(c);
    if (!rest.empty()) {
      std::memcpy(c->out, rest.data(), rest.size());
      c->out[rest.size()] = 0;
      c->outUsed = c->passStart = c->wrapHeld = rest.size();
      c->wrapMarks = w.Packed();
    }
    return s;
  }
  // Kept for the caller: the wrapped text in place of what the run read, held text included.
  if (held) result.append(t.substr(t.size() - held));
  c->passStart = from;
  c->wrapHeld = 0;
  s = Replace(c, result);
  if (!s) c->passStart = c->outUsed;
  return s;
}

RenderCarry* LentCarry(const RenderContext* c) {
  if (!c || !c->session || !c->session->globals || !c->item) return nullptr;
  auto* carry = static_cast<RenderCarry*>(c->session->globals->renderCarry);
  return carry && carry->item == c->item ? carry : nullptr;
}

void TakeCarry(RenderContext* c) {
  RenderCarry* carry = LentCarry(c);
  if (!carry) return;
  c->tableCount = carry->tables;
  c->sectionCounter = carry->sections;
  c->attachmentCounter = carry->attachments;
  Heap(c)->anchorIds = std::move(carry->elementIds);
  carry->elementIds.clear();
}

void GiveBackCarry(RenderContext* c) {
  RenderCarry* carry = LentCarry(c);
  if (!carry) return;
  carry->tables = c->tableCount;
  carry->sections = c->sectionCounter;
  carry->attachments = c->attachmentCounter;
  if (c->heap) carry->elementIds = std::move(Heap(c)->anchorIds);
}

DWORD NamingNumber(const RenderContext* c, DWORD recordNumber) {
  const RenderCarry* carry = LentCarry(c);
  return carry ? carry->recordBase + recordNumber : recordNumber;
}

std::string MimeLineWrapper::Add(std::string_view text) {
  held_.append(text);
  Wrapper w{held_, lineLength_, false, true, true};
  w.Unpack(marks_);
  size_t held = 0;
  std::string lines = w.Run(&held, held_.size());
  held_.erase(0, held_.size() - held);
  marks_ = w.Packed();
  return lines;
}

std::string MimeLineWrapper::Finish() {
  Wrapper w{held_, lineLength_, false, true, true};
  w.Unpack(marks_);
  std::string lines = w.Run();
  held_.clear();
  marks_ = 0;
  return lines;
}

STATUS RunOutputPipeline(RenderContext* c, int final) {
  STATUS s = TranslateOutputBuffer(c);
  if (s) return s;
  if (HasTransferEncoding(c)) {
    s = EncodeOutputBuffer(c);
    if (s) return s;
  }
  return FlushOutputBuffer(c, final);
}
