#include "convert/mail/headerwords.h"

#include <string>
#include <vector>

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

// Plain header bytes: UTF-8 when they are, else ISO-8859-1.
void PlainToLmbcs(std::string_view bytes, std::string* out) {
  if (IsAscii(bytes)) {
    *out += bytes;
  } else if (IsValidUtf8(bytes)) {
    *out += LmbcsFromUtf8(bytes);
  } else if (!BytesToLmbcs(bytes, NLS_CS_ISO88591, out)) {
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
  const std::string name(charset);
  const WORD id = CharsetIdFromName(name.c_str(), 0);
  std::string decoded;
  if (id == 0 || !BytesToLmbcs(bytes, id, &decoded)) return false;
  *text += decoded;
  *end = close + 2;
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const size_t n = Utf8Length(lead);
    if (n == 0 || i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    if (n == 2 && lead < 0xC2) return false;
    i += n;
  }
  return true;
}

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
