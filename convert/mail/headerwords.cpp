#include "convert/mail/headerwords.h"

#include <strings.h>

#include <string>
#include <vector>

#include "convert/mail/mimeitems.h"
#include "platform/hex.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/charset.h"

namespace {

// Bytes of an encoded word's text at most: 36 bytes make 48 base64 characters, and with
// "=?UTF-8?B?" and "?=" the word is 60 characters long, short of the 75 a word may have, so
// that the first one fits on its header's line ("Subject: " and the word in 76 characters).
constexpr size_t kWordBytes = 36;

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A control character other than the tab, which a header line holds as a blank.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Text a header line holds as it stands: printable ASCII, blanks and tabs.
bool IsPlainHeaderText(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || IsControl(c)) return false;
  return true;
}

// The longest run of characters between blanks: a folded header line breaks only at a blank,
// so a word longer than a line (78 characters, the blank that folds it included) cannot be
// folded.
constexpr size_t kLongestFoldableWord = 77;
bool HasUnfoldableWord(std::string_view s) {
  size_t run = 0;
  for (char c : s) {
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    if (run > kLongestFoldableWord) return true;
  }
  return false;
}

// CR, LF and NUL as blanks.
std::string BlankLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Bytes of a character set into LMBCS; false when the platform cannot translate the set.
bool BytesToLmbcs(std::string_view bytes, WORD charset, std::string* out) {
  if (charset == NLS_CS_UTF8) {
    *out += LmbcsFromUtf8(bytes);
    return true;
  }
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(charset, &table) != NOERROR) return false;
  std::string buffer(bytes.size() * 4 + 16, '\0');
  DWORD written = static_cast<DWORD>(buffer.size());
  const STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size()),
                                  reinterpret_cast<BYTE*>(buffer.data()), &written,
                                  NLS_TARGETISLMBCS, table);
  NLS_unload_charset(table);
  if (st && st != ERR_NOT_FIT) return false;
  out->append(buffer.data(), written);
  return true;
}

// Plain header bytes: UTF-8 when they are, else windows-1252, as an unlabelled body is read.
void PlainToLmbcs(std::string_view bytes, std::string* out) {
  if (IsAscii(bytes)) {
    *out += bytes;
  } else if (IsValidUtf8(bytes)) {
    *out += LmbcsFromUtf8(bytes);
  } else if (!BytesToLmbcs(bytes, NLS_CS_CP1252, out)) {
    *out += bytes;
  }
}

// An encoded word at `at`: its end (after "?=") and its text in LMBCS; false when there is
// none or its character set cannot be translated.
bool DecodeWord(std::string_view s, size_t at, size_t* end, std::string* text) {
  if (s.compare(at, 2, "=?") != 0) return false;
  const size_t q1 = s.find('?', at + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  const char encoding = s[q1 + 1];
  const size_t close = s.find("?=", q1 + 3);
  if (close == std::string_view::npos) return false;
  std::string_view charset = s.substr(at + 2, q1 - at - 2);
  const std::string_view payload = s.substr(q1 + 3, close - q1 - 3);
  for (char c : charset)
    if (c == ' ' || c == '\t') return false;
  for (char c : payload)
    if (c == ' ' || c == '\t') return false;
  charset = charset.substr(0, charset.find('*'));  // an RFC 2231 language suffix
  std::string bytes;
  if (encoding == 'B' || encoding == 'b') {
    bytes.resize(payload.size());
    DWORD written = 0;
    if (Base64Decode(payload.data(), static_cast<DWORD>(payload.size()),
                     reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                     &written) != NOERROR)
      return false;
    bytes.resize(written);
  } else if (encoding == 'Q' || encoding == 'q') {
    for (size_t i = 0; i < payload.size(); ++i) {
      const char c = payload[i];
      if (c == '_') {
        bytes += ' ';
      } else if (int b; c == '=' && i + 2 < payload.size() &&
                        (b = HexPairValue(payload[i + 1], payload[i + 2])) >= 0) {
        bytes += static_cast<char>(b);
        i += 2;
      } else {
        bytes += c;
      }
    }
  } else {
    return false;
  }
  // Read as a body under the same label is (a set nobody knows, or US-ASCII over 8-bit bytes,
  // as UTF-8 when valid, else windows-1252), so a subject and the text it heads agree.
  std::string utf8;
  PartTextToUtf8(charset, bytes, &utf8);
  *text += LmbcsFromUtf8(utf8);
  *end = close + 2;
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) { return IsWellFormedUtf8(bytes); }

namespace {

// The encoded words of the whole text.
std::string EncodedWords(std::string_view utf8) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t n = 0;
    while (at + n < utf8.size()) {
      size_t step = Utf8Length(static_cast<unsigned char>(utf8[at + n]));
      if (step == 0) step = 1;
      if (n + step > kWordBytes) break;
      n += step;
    }
    if (n == 0) n = 1;
    if (n > utf8.size() - at) n = utf8.size() - at;
    char encoded[128] = "";
    DWORD written = 0;
    Base64EncodeData(nullptr, encoded, sizeof encoded, utf8.data() + at, static_cast<DWORD>(n),
                     nullptr, 0, false, &written);
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?";
    out.append(encoded, written);
    out += "?=";
    at += n;
  }
  return out;
}

}  // namespace

std::string CleanHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : BlankLineBreaks(text))
    if (!IsControl(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string EncodeHeaderWords(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return EncodedWords(utf8);
}

std::string HeaderValueFromLmbcs(std::string_view lmbcs) {
  return EncodeHeaderWords(CleanHeaderText(Utf8FromLmbcs(lmbcs)));
}

std::string TextHeaderValueFromLmbcs(std::string_view lmbcs) {
  // Control characters travel inside the encoded words, and come back from them.
  const std::string utf8 = BlankLineBreaks(Utf8FromLmbcs(lmbcs));
  if (IsPlainHeaderText(utf8) && !HasUnfoldableWord(utf8)) return utf8;
  return EncodedWords(utf8);
}

std::string HeaderEntryFromLmbcs(std::string_view lmbcs) {
  const std::string utf8 = CleanHeaderText(Utf8FromLmbcs(lmbcs));
  if (IsAscii(utf8)) return utf8;
  // The address in angle brackets after the display name.
  size_t angle = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\\' && quoted) {
      ++i;
    } else if (utf8[i] == '"') {
      quoted = !quoted;
    } else if (utf8[i] == '<' && !quoted) {
      angle = i;
      break;
    }
  }
  if (angle == std::string::npos || angle == 0) return EncodeHeaderWords(utf8);
  std::string name;
  for (size_t i = 0; i < angle; ++i) {
    if (utf8[i] == '"') continue;
    if (utf8[i] == '\\' && i + 1 < angle) ++i;
    name += utf8[i];
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  size_t lead = 0;
  while (lead < name.size() && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
  name.erase(0, lead);
  std::string address = utf8.substr(angle);
  if (!IsAscii(address)) return EncodeHeaderWords(utf8);
  if (name.empty()) return address;
  if (IsAscii(name)) {
    std::string quotedName = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quotedName += '\\';
      quotedName += c;
    }
    return quotedName + "\" " + address;
  }
  return EncodeHeaderWords(name) + " " + address;
}

std::string HeaderValueToLmbcs(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') s += c;
  std::string out;
  size_t plainStart = 0;
  size_t lastWordEnd = std::string::npos;
  for (size_t i = 0; i < s.size();) {
    size_t end = 0;
    std::string decoded;
    if (s[i] == '=' && DecodeWord(s, i, &end, &decoded)) {
      std::string_view between(s.data() + plainStart, i - plainStart);
      const bool onlyBlanks = between.find_first_not_of(" \t") == std::string_view::npos;
      if (!(lastWordEnd == plainStart && onlyBlanks)) PlainToLmbcs(between, &out);
      out += decoded;
      i = plainStart = lastWordEnd = end;
    } else {
      ++i;
    }
  }
  PlainToLmbcs(std::string_view(s.data() + plainStart, s.size() - plainStart), &out);
  return out;
}

namespace {

bool WordStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

size_t WordFindNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return i;
  return std::string_view::npos;
}

std::string_view WordTrim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

// The value of the first header `name` (unfolded: continuation lines joined), "" when absent.
std::string MimeHeaderField(std::string_view headers, std::string_view name) {
  size_t line = 0;
  while (line < headers.size()) {
    size_t end = headers.find('\n', line);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view text = headers.substr(line, end - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > name.size() && text[name.size()] == ':' && WordStartsNoCase(text, name)) {
      std::string value(text.substr(name.size() + 1));
      // Continuation lines start with a blank.
      size_t next = end + 1;
      while (next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
        size_t e = headers.find('\n', next);
        if (e == std::string_view::npos) e = headers.size();
        std::string_view more = headers.substr(next, e - next);
        if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
        value += " ";
        value += WordTrim(more);
        next = e + 1;
      }
      return std::string(WordTrim(value));
    }
    line = end + 1;
  }
  return {};
}

// A parameter of a structured header value ("charset", "name", "filename"): quoted or not;
// "" when absent. An RFC 2231 "name*=charset''%xx" form is decoded when `extended` asks.
std::string MimeHeaderParameter(std::string_view value, std::string_view name) {
  size_t at = 0;
  while ((at = WordFindNoCase(value, name, at)) != std::string_view::npos) {
    const bool boundary = at == 0 || value[at - 1] == ';' || value[at - 1] == ' ' || value[at - 1] == '\t';
    size_t p = at + name.size();
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    if (!boundary || p >= value.size() || value[p] != '=') {
      at += name.size();
      continue;
    }
    ++p;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    if (p < value.size() && value[p] == '"') {
      std::string out;
      for (++p; p < value.size() && value[p] != '"'; ++p) {
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        out += value[p];
      }
      return out;
    }
    size_t end = p;
    while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t') ++end;
    return std::string(value.substr(p, end - p));
  }
  return {};
}

// RFC 2231: charset'language'percent-encoded text, into UTF-8.
std::string Rfc2231Value(std::string_view value) {
  const size_t first = value.find('\'');
  const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::string(value);
  const std::string charset(value.substr(0, first));
  std::string bytes;
  for (size_t i = second + 1; i < value.size(); ++i) {
    if (int b; value[i] == '%' && i + 2 < value.size() &&
               (b = HexPairValue(value[i + 1], value[i + 2])) >= 0) {
      bytes += static_cast<char>(b);
      i += 2;
    } else {
      bytes += value[i];
    }
  }
  // Through the encoded-word reader, which knows every character set the platform does.
  std::string b64;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<BYTE>(bytes[i]) << 16) | (static_cast<BYTE>(bytes[i + 1]) << 8) |
                       static_cast<BYTE>(bytes[i + 2]);
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += kAlphabet[(n >> 6) & 63];
    b64 += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<BYTE>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<BYTE>(bytes[i + 1]) << 8;
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += '=';
  }
  if (charset.empty()) return bytes;
  return Utf8FromLmbcs(HeaderValueToLmbcs("=?" + charset + "?B?" + b64 + "?="));
}


namespace {

// Parameter `name` of a header value in RFC 2231's form, as mail readers (Python's email among
// them) read it: "name*=charset'language'text" in one piece, or numbered pieces "name*0",
// "name*1*"... joined in order, a piece marked "*" percent-encoded and the first of them naming
// the character set. UTF-8 into *out; false when the value has no such parameter.
bool ExtendedParameter(std::string_view value, const std::string& name, std::string* out) {
  const std::string whole = MimeHeaderParameter(value, name + "*");
  if (!whole.empty()) {
    *out = Rfc2231Value(whole);
    return !out->empty();
  }
  std::string charset, bytes;
  bool encoded = false;
  for (int i = 0; i < 1000; ++i) {
    const std::string stem = name + "*" + std::to_string(i);
    std::string piece = MimeHeaderParameter(value, stem + "*");
    const bool marked = !piece.empty();
    if (!marked) piece = MimeHeaderParameter(value, stem);
    if (piece.empty()) break;
    std::string_view text = piece;
    if (marked && i == 0) {
      const size_t first = text.find('\'');
      const size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
      if (second != std::string_view::npos) {
        charset = std::string(text.substr(0, first));
        text.remove_prefix(second + 1);
      }
    }
    encoded = encoded || marked;
    if (!marked) {
      bytes += text;
      continue;
    }
    for (size_t k = 0; k < text.size(); ++k) {
      if (int b; text[k] == '%' && k + 2 < text.size() && (b = HexPairValue(text[k + 1], text[k + 2])) >= 0) {
        bytes += static_cast<char>(b);
        k += 2;
      } else {
        bytes += text[k];
      }
    }
  }
  if (bytes.empty()) return false;
  if (!encoded || charset.empty()) {
    *out = IsValidUtf8(bytes) ? bytes : Utf8FromLmbcs(HeaderValueToLmbcs(bytes));
    return true;
  }
  // Through the one reader of charset'language'text, the bytes percent-encoded again.
  std::string again = charset + "''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    again += {'%', kHex[b >> 4], kHex[b & 15]};
  }
  *out = Rfc2231Value(again);
  return !out->empty();
}

}  // namespace

std::string MimePartFileName(std::string_view headers) {
  // As mail readers take a file's name: Content-Disposition's filename (RFC 2231 first, also
  // in numbered pieces, then the plain parameter), else Content-Type's name the same way.
  const std::string disposition = MimeHeaderField(headers, "Content-Disposition");
  std::string extended;
  if (ExtendedParameter(disposition, "filename", &extended)) return extended;
  std::string name = MimeHeaderParameter(disposition, "filename");
  if (name.empty()) {
    const std::string type = MimeHeaderField(headers, "Content-Type");
    if (ExtendedParameter(type, "name", &extended)) return extended;
    name = MimeHeaderParameter(type, "name");
  }
  if (name.empty()) return {};
  // RFC 2047 words, decoded in their character set.
  if (name.find("=?") != std::string::npos) return Utf8FromLmbcs(HeaderValueToLmbcs(name));
  return IsValidUtf8(name) ? name : Utf8FromLmbcs(HeaderValueToLmbcs(name));
}
