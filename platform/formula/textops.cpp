#include "platform/formula/textops.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <cmath>

#include "platform/hex.h"
#include "platform/nls.h"

namespace formula {

namespace {

bool IsSimpleByte(BYTE c) { return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\r' || c == '\n'; }

bool IsSimple(std::string_view s) {
  for (char c : s)
    if (!IsSimpleByte(BYTE(c))) return false;
  return true;
}

bool IsPrintableAscii(std::string_view s) {
  for (char c : s)
    if (BYTE(c) < 0x20 || BYTE(c) >= 0x7F) return false;
  return true;
}

std::u32string ToCodePoints(std::string_view s) {
  std::u32string out;
  if (IsSimple(s)) {
    out.reserve(s.size());
    for (char c : s) out.push_back(char32_t(BYTE(c)));
    return out;
  }
  std::u16string u = Utf16FromLmbcs(s);
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
        u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

std::string FromCodePoints(const std::u32string& cps) {
  bool simple = true;
  for (char32_t c : cps)
    if (!(c < 0x80 && IsSimpleByte(BYTE(c)))) simple = false;
  if (simple) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) out.push_back(char(c));
    return out;
  }
  std::u16string u;
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      c -= 0x10000;
      u.push_back(char16_t(0xD800 + (c >> 10)));
      u.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      u.push_back(char16_t(c));
    }
  }
  return LmbcsFromUtf16(u);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

std::vector<size_t> CharStarts(std::string_view s) {
  std::vector<size_t> out;
  out.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    out.push_back(i);
    BYTE c = BYTE(s[i]);
    size_t n = IsSimpleByte(c) ? 1
                               : LmbcsCharBytes(reinterpret_cast<const BYTE*>(s.data()) + i,
                                                s.size() - i);
    i += n ? n : 1;
  }
  out.push_back(s.size());
  return out;
}

size_t CharCount(std::string_view s) {
  if (IsSimple(s)) return s.size();
  return CharStarts(s).size() - 1;
}

std::string UpperCase(std::string_view s) {
  if (IsSimple(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
  }
  std::u32string cps = ToCodePoints(s);
  for (char32_t& c : cps) c = char32_t(u_toupper(UChar32(c)));
  return FromCodePoints(cps);
}

std::string LowerCase(std::string_view s) {
  if (IsSimple(s)) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
  }
  std::u32string cps = ToCodePoints(s);
  for (char32_t& c : cps) c = char32_t(u_tolower(UChar32(c)));
  return FromCodePoints(cps);
}

std::string ProperCase(std::string_view s) {
  std::u32string cps = ToCodePoints(s);
  bool inWord = false;
  for (char32_t& c : cps) {
    bool letter = u_isalpha(UChar32(c)) || u_isdigit(UChar32(c));
    if (letter) {
      c = char32_t(inWord ? u_tolower(UChar32(c)) : u_totitle(UChar32(c)));
      inWord = true;
    } else {
      inWord = c == '\'' && inWord;  // "don't" stays one word
    }
  }
  return FromCodePoints(cps);
}

int CollateCompare(std::string_view a, std::string_view b, WORD flags) {
  if (a == b) return 0;
  return OSCompareText(a.data(), DWORD(a.size()), b.data(), DWORD(b.size()), flags);
}

bool TextEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (IsPrintableAscii(a) && IsPrintableAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
  }
  return CollateCompare(a, b, COMPARE_ACCENT_SENSITIVE) == 0;
}

int TextOrder(std::string_view a, std::string_view b) {
  if (TextEqual(a, b)) return 0;
  int c = CollateCompare(a, b, COMPARE_ACCENT_SENSITIVE);
  if (c != 0) return c < 0 ? -1 : 1;
  return a < b ? -1 : 1;
}

namespace {

char32_t Fold(char32_t c) { return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT)); }

struct PatTok {
  enum Kind { Lit, Any, Star, Set } kind = Lit;
  char32_t ch = 0;
  bool anyCase = false;  // a plain character of @Matches: case does not count
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool Matches(char32_t c) const {
    switch (kind) {
      case Lit: return c == ch || (anyCase && Fold(c) == Fold(ch));
      case Any: return true;
      case Star: return false;
      case Set: {
        bool in = false;
        for (const auto& r : ranges)
          if (c >= r.first && c <= r.second) in = true;
        return in != negate;
      }
    }
    return false;
  }
};

bool MatchTokens(const std::u32string& t, const std::vector<PatTok>& p) {
  size_t ti = 0, pi = 0, starP = std::u32string::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == PatTok::Star) {
      starP = pi++;
      starT = ti;
    } else if (pi < p.size() && p[pi].Matches(t[ti])) {
      ++ti;
      ++pi;
    } else if (starP != std::u32string::npos) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == PatTok::Star) ++pi;
  return pi == p.size();
}

}  // namespace

bool WildMatch(std::string_view text, std::string_view pattern) {
  std::u32string p = ToCodePoints(pattern);
  std::vector<PatTok> toks;
  for (size_t i = 0; i < p.size(); ++i) {
    PatTok tok;
    char32_t c = p[i];
    tok.anyCase = true;
    if (c == '\\' && i + 1 < p.size()) {
      tok.ch = p[++i];
    } else if (c == '?') {
      tok.kind = PatTok::Any;
    } else if (c == '*') {
      tok.kind = PatTok::Star;
    } else if (c == '{') {
      size_t close = p.find(U'}', i + 1);
      if (close == std::u32string::npos) {
        tok.ch = c;  // a lone "{" is plain
      } else {
        tok.kind = PatTok::Set;
        size_t j = i + 1;
        if (j < close && p[j] == '!') {
          tok.negate = true;
          ++j;
        }
        for (; j < close; ++j) {
          if (j + 2 < close && p[j + 1] == '-') {
            tok.ranges.emplace_back(p[j], p[j + 2]);
            j += 2;
          } else {
            tok.ranges.emplace_back(p[j], p[j]);
          }
        }
        i = close;
      }
    } else {
      tok.ch = c;
    }
    toks.push_back(std::move(tok));
  }
  return MatchTokens(ToCodePoints(text), toks);
}

bool LikeMatch(std::string_view text, std::string_view pattern, std::string_view escape) {
  std::u32string p = ToCodePoints(pattern);
  std::u32string esc = ToCodePoints(escape);
  std::vector<PatTok> toks;
  for (size_t i = 0; i < p.size(); ++i) {
    PatTok tok;
    char32_t c = p[i];
    if (!esc.empty() && c == esc[0] && i + 1 < p.size()) {
      tok.ch = p[++i];
    } else if (c == '%') {
      tok.kind = PatTok::Star;
    } else if (c == '_') {
      tok.kind = PatTok::Any;
    } else {
      tok.ch = c;
    }
    toks.push_back(tok);
  }
  return MatchTokens(ToCodePoints(text), toks);
}

std::string TrimBlanks(std::string_view s) {
  std::string out;
  bool pending = false;
  for (char c : s) {
    if (c == ' ') {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

bool CharFromCodePoint(double code, std::string* out) {
  if (!(code >= 1 && code <= 0x10FFFF) || code != std::floor(code)) return false;
  char32_t c = char32_t(code);
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  *out = FromCodePoints(std::u32string(1, c));
  return true;
}

namespace {

bool IsUtf8Name(const std::string& name) {
  std::string low;
  for (char c : name) low.push_back(AsciiLower(c));
  return low == "utf-8" || low == "utf8";
}

// The converter of a character set named by data. Only names made of the characters MIME
// names use are passed on, so a name never reaches the converter loader as a file path.
class Charset {
 public:
  explicit Charset(const std::string& name) {
    if (name.empty() || name.size() > 64) return;
    for (char c : name) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == ':';
      if (!ok) return;
    }
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open(name.c_str(), &e);
    if (U_FAILURE(e) && cnv_) {
      ucnv_close(cnv_);
      cnv_ = nullptr;
    }
  }
  ~Charset() {
    if (cnv_) ucnv_close(cnv_);
  }
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;

  bool ok() const { return cnv_ != nullptr; }

  // UTF-16 into the set's bytes; characters the set lacks become its substitute.
  std::string FromUtf16(const std::u16string& u) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(cnv_, nullptr, 0, u.data(), int32_t(u.size()), &e);
    if (e != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(e)) return {};
    std::string out(size_t(n), '\0');
    e = U_ZERO_ERROR;
    ucnv_fromUChars(cnv_, out.data(), n, u.data(), int32_t(u.size()), &e);
    return U_FAILURE(e) && e != U_STRING_NOT_TERMINATED_WARNING ? std::string() : out;
  }
  // The set's bytes into UTF-16; bytes that do not decode become U+FFFD.
  std::u16string ToUtf16(const std::string& bytes) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv_, nullptr, 0, bytes.data(), int32_t(bytes.size()), &e);
    if (e != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(e)) return {};
    std::u16string out(size_t(n), u'\0');
    e = U_ZERO_ERROR;
    ucnv_toUChars(cnv_, out.data(), n, bytes.data(), int32_t(bytes.size()), &e);
    return U_FAILURE(e) && e != U_STRING_NOT_TERMINATED_WARNING ? std::u16string() : out;
  }

 private:
  UConverter* cnv_ = nullptr;
};

}  // namespace

bool KnownCharset(const std::string& charset) {
  return IsUtf8Name(charset) || Charset(charset).ok();
}

std::string UrlEncode(std::string_view lmbcs, const std::string& charset) {
  std::string bytes;
  if (IsUtf8Name(charset)) {
    bytes = IsSimple(lmbcs) ? std::string(lmbcs) : Utf8FromLmbcs(lmbcs);
  } else {
    Charset set(charset);
    if (!set.ok()) return {};
    bytes = set.FromUtf16(Utf16FromLmbcs(lmbcs));
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    BYTE c = BYTE(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool UrlDecode(std::string_view text, const std::string& charset, std::string* lmbcs) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;  // "%" needs two hex digits after it
    const int byte = HexPairValue(text[i + 1], text[i + 2]);
    if (byte < 0) return false;
    bytes.push_back(char(byte));
    i += 2;
  }
  if (IsUtf8Name(charset)) {
    *lmbcs = IsSimple(bytes) ? bytes : LmbcsFromUtf8(bytes);
    return true;
  }
  Charset set(charset);
  if (!set.ok()) return false;
  *lmbcs = LmbcsFromUtf16(set.ToUtf16(bytes));
  return true;
}

}  // namespace formula
