#include "session/charset.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/nls.h"
#include "platform/status.h"
#include "session/texts.h"

namespace {

constexpr WORD kFromLmbcs = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;  // 0x90
constexpr WORD kToLmbcs = NLS_TARGETISLMBCS;                           // 0x08

// The source text; "up to the NUL" finds a two-byte NUL in UTF-16.
std::string_view Source(const char* source, WORD length, WORD charset = 0) {
  if (!source) return {};
  if (length != kToTheNul) return std::string_view(source, length);
  if (charset != NLS_CS_UNICODE) return std::string_view(source, std::strlen(source));
  size_t n = 0;
  while (n + 1 < kToTheNul && (source[n] || source[n + 1])) n += 2;
  return std::string_view(source, n);
}

// The source copied unchanged, cut at a whole character to leave room for the terminator.
WORD Copy(std::string_view source, char* dest, WORD size) {
  size_t n = LmbcsFitBytes(source, size - 1u);
  std::memcpy(dest, source.data(), n);
  dest[n] = 0;
  return static_cast<WORD>(n);
}

WORD Translate(std::string_view source, char* dest, WORD size, WORD flags, NLS_PINFO table) {
  DWORD written = size - 1u;
  STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(source.data()),
                            static_cast<DWORD>(source.size()), reinterpret_cast<BYTE*>(dest),
                            &written, flags, table);
  if (st && st != ERR_NOT_FIT) written = 0;
  dest[written] = 0;
  return static_cast<WORD>(written);
}

}  // namespace

WORD ConvertFromLMBCS(LSXLsiSession*, const char* source, WORD length, char* dest, WORD size,
                      WORD charset, int lineMode) {
  if (!dest || size == 0) return 0;
  std::string_view text = Source(source, length);
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(charset, &table) != NOERROR) return Copy(text, dest, size);
  WORD used = 0;
  if (!lineMode) {
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    used = Translate(text, dest, size, kFromLmbcs, table);
  } else {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    size_t left = text.size();
    while (left) {
      size_t n = LmbcsCharBytes(p, left);
      if (n == 0) break;
      if (!(n == 1 && (*p == '\n' || *p == '\r' || *p == 0))) {
        char one[10];
        size_t written = TranslateLmbcsChar(p, n, table, one, sizeof one);
        if (written == 0) {
          one[0] = '?';
          written = 1;
        }
        if (used + written > size - 1u) break;
        std::memcpy(dest + used, one, written);
        used = static_cast<WORD>(used + written);
      }
      p += n;
      left -= n;
    }
    dest[used] = 0;
  }
  NLS_unload_charset(table);
  return used;
}

WORD ConvertToLMBCS(LSXLsiSession*, const char* source, WORD length, char* dest, WORD size,
                    WORD charset) {
  if (!dest || size == 0) return 0;
  std::string_view text = Source(source, length, charset);
  NLS_PINFO table = nullptr;
  if (text.empty() || NLS_load_charset(charset, &table) != NOERROR)
    return Copy(text, dest, size);
  WORD used = Translate(text, dest, size, kToLmbcs, table);
  NLS_unload_charset(table);
  return used;
}

std::string KeyLmbcs(const char* key, WORD charset) {
  if (!key) return std::string();
  const std::string text(key);
  if (text.empty() || charset == 0 || (charset >= NLS_CS_LMBCS && charset <= NLS_CS_LMBCS + 2))
    return text;
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(charset, &table) != NOERROR || !table) return text;
  const BYTE* in = reinterpret_cast<const BYTE*>(text.data());
  const DWORD inLength = static_cast<DWORD>(text.size());
  std::string out;
  DWORD need = 0;
  if (NLS_translate(in, inLength, nullptr, &need, NLS_TARGETISLMBCS, table) == NOERROR && need) {
    out.resize(need);
    DWORD got = need;
    if (NLS_translate(in, inLength, reinterpret_cast<BYTE*>(out.data()), &got, NLS_TARGETISLMBCS,
                      table) == NOERROR)
      out.resize(got);
    else
      out.clear();
  }
  NLS_unload_charset(table);
  return out.empty() ? text : out;
}
