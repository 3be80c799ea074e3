/*
 * Rewrites mail addresses and names held in plain character buffers: it takes the address or the
 * display name out of a mail text, shortens hierarchical names, and escapes or reduces a text.
 * FormatMailAddress copies its input and hands the copy to one of two modes, so the text can be
 * overwritten while the copy is still being read. Results go back through Store, which knows no
 * buffer size, so the length has to be settled before the call. The two abbreviation routines
 * share one body and write to a second buffer when given one.
 */
#include "convert/mail/addresses.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/names.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The index of the double quote that closes the quoted text opened at `open`, or the text's
// length when it stays open. A backslash takes the character after it along.
size_t ClosingQuote(std::string_view s, size_t open) {
  // For the quoted text "a\"b" opened at 0, j runs 1, 2, 4, 5 and stops at the last quote. A
  // backslash at the very end steps by one, so the result never passes the text's length.
  size_t j = open + 1;
  while (j < s.size() && s[j] != '"') j += s[j] == '\\' && j + 1 < s.size() ? 2 : 1;
  return j;
}

// The first "<" outside quoted text, or npos.
size_t FirstAngle(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"')
      i = ClosingQuote(s, i);
    else if (s[i] == '<')
      return i;
  }
  return std::string_view::npos;
}

void Store(char* text, std::string_view value) {
  std::memmove(text, value.data(), value.size());
  text[value.size()] = 0;
}

int AddressMode(char* text, std::string_view copy, const char* displayName) {
  size_t start = std::string_view::npos, end = copy.size();
  // A later "<" replaces an earlier one and the first ">" ends the scan; when none follows, the
  // address runs to the end of the text. A ">" before any "<" leaves `start` unset, and the text
  // stays as it was.
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] == '"') {
      i = ClosingQuote(copy, i);
    } else if (copy[i] == '<') {
      start = i + 1;
    } else if (copy[i] == '>') {
      end = i;
      break;
    }
  }
  if (start == std::string_view::npos || start > end) return 0;
  const std::string address(Trim(copy.substr(start, end - start)));
  std::string name;
  for (const char* p = displayName; p && *p; ++p) {
    if (*p == '"' || *p == '\\') name += '\\';
    name += *p;
  }
  const size_t at = address.find('@');
  const bool dotAfterAt = at != std::string::npos && address.find('.', at) != std::string::npos;
  // The 6 counts two quotes, a blank, two angle brackets and the terminator. The name is measured
  // with its added backslashes; when the whole does not fit, the address alone is stored.
  if (!name.empty() && dotAfterAt && address.size() + name.size() + 6 < kMailTextSize)
    Store(text, "\"" + name + "\" <" + address + ">");
  else
    Store(text, address);
  return 1;
}

int NameMode(char* text, std::string_view copy) {
  const size_t angle = FirstAngle(copy);
  if (angle == std::string_view::npos) {
    const size_t at = copy.find('@');
    Store(text, at == std::string_view::npos || at == 0 ? copy : copy.substr(0, at));
    return 1;
  }
  std::string_view part = angle == 0 ? copy : copy.substr(0, angle);
  std::string name;
  const size_t open = part.find('"');
  if (open != std::string_view::npos) {
    // An unclosed quote takes the rest of the part.
    const size_t close = ClosingQuote(part, open);
    for (size_t i = open + 1; i < close; ++i) {
      if (part[i] == '\\' && i + 1 < close) ++i;
      name += part[i];
    }
  } else {
    name = part;
  }
  if (name.find(',') != std::string::npos)
    for (char& c : name)
      if (c == ';') c = ' ';
  const std::string_view trimmed = Trim(name);
  if (trimmed.empty()) return 0;
  Store(text, trimmed);
  return 1;
}

WORD Abbreviate(char* name, char* out, WORD outSize, bool commonOnly) {
  if (!name || outSize == 0) return 0;
  char work[MAXUSERNAME];
  WORD length = 0;
  const STATUS st = DNAbbreviate(0, nullptr, name, work, sizeof work, &length);
  if (st && st != ERR_NOT_FIT) return 0;
  std::string_view result(work, std::strlen(work));
  if (commonOnly) result = result.substr(0, result.find('/'));
  const size_t n = LmbcsFitBytes(result, outSize - 1u);
  char* dest = out ? out : name;
  std::memmove(dest, result.data(), n);
  dest[n] = 0;
  return static_cast<WORD>(n);
}

}  // namespace

int FormatMailAddress(char* text, const char* displayName, int nameMode) {
  if (!text || !*text) return 0;
  const size_t length = strnlen(text, kMailTextSize);
  if (length >= kMailTextSize) return 0;
  const std::string copy(text, length);
  return nameMode ? NameMode(text, copy) : AddressMode(text, copy, displayName);
}

WORD AbbreviateName(char* name, char* out, WORD outSize) {
  return Abbreviate(name, out, outSize, false);
}

WORD AbbreviateToCommonName(char* name, char* out, WORD outSize) {
  return Abbreviate(name, out, outSize, true);
}

char* EscapeHTMLBasic(char* text, size_t size) {
  if (!text || size == 0) return text;
  const size_t length = strnlen(text, size - 1);
  std::string out;
  for (size_t i = 0; i < length;) {
    // Only one-byte characters are compared, so a byte inside a longer character is not mistaken
    // for a bracket or quote. A count of 0 ends the loop, which could not move on otherwise.
    size_t n = LmbcsCharBytes(reinterpret_cast<const BYTE*>(text + i), length - i);
    if (n == 0) break;
    const char* piece = nullptr;
    if (n == 1) piece = text[i] == '<' ? "&lt;" : text[i] == '>' ? "&gt;" : text[i] == '"' ? "&quot;" : nullptr;
    const std::string_view add = piece ? std::string_view(piece) : std::string_view(text + i, n);
    // With `size` 6 five bytes fit: "ab<" needs 2 + 4, so the text ends as "ab".
    if (out.size() + add.size() > size - 1) break;
    out += add;
    i += n;
  }
  Store(text, out);
  return text;
}

char* SanitizeMailName(char* text) {
  if (!text) return text;
  std::string out;
  for (size_t i = 0; i < kMailTextSize && text[i]; ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      out += c;
    else if (c == ' ')
      out += '_';
  }
  Store(text, out);
  return text;
}
