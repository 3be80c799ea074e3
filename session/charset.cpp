/*
 * Converts text between LMBCS and other character sets, and maps character-set names to ids and
 * back. A conversion loads the NLS table for an id, translates through it and unloads it before
 * returning; when no table can be loaded, the text is passed on untranslated. Name lookups walk
 * one constant table in which row order decides, first by the spelling as given and then with
 * separators ignored. ReadingCharsetId puts the web's labels ahead of that table. No state is kept
 * between calls.
 */
#include "session/charset.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/nls.h"
#include "platform/status.h"
#include "session/messages.h"
#include "session/texts.h"

namespace {

constexpr WORD kFromLmbcs = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;  // 0x90
constexpr WORD kToLmbcs = NLS_TARGETISLMBCS;                           // 0x08

// The source text; "up to the NUL" finds a two-byte NUL in UTF-16.
std::string_view Source(const char* source, WORD length, WORD charset = 0) {
  // A null source becomes an empty view, so callers need no check of their own.
  if (!source) return {};
  if (length != kToTheNul) return std::string_view(source, length);
  if (charset != NLS_CS_UNICODE) return std::string_view(source, std::strlen(source));
  // UTF-16 text is scanned in pairs because ASCII letters have a zero half: "A" is 41 00, followed
  // by the terminator 00 00. The scan ends with n = 2, where strlen would have answered 1.
  size_t n = 0;
  while (n + 1 < kToTheNul && (source[n] || source[n + 1])) n += 2;
  return std::string_view(source, n);
}

// The source copied unchanged, cut at a whole character to leave room for the terminator.
WORD Copy(std::string_view source, char* dest, WORD size) {
  // Needs a size of at least 1, as size - 1u would wrap round for 0. Both converters return before
  // calling this with an empty buffer.
  size_t n = LmbcsFitBytes(source, size - 1u);
  std::memcpy(dest, source.data(), n);
  dest[n] = 0;
  return static_cast<WORD>(n);
}

// Translates and terminates, under the same rule that size is at least 1. `written` passes in the
// room without the terminator and comes back as the bytes produced.
WORD Translate(std::string_view source, char* dest, WORD size, WORD flags, NLS_PINFO table) {
  DWORD written = size - 1u;
  STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(source.data()),
                            static_cast<DWORD>(source.size()), reinterpret_cast<BYTE*>(dest),
                            &written, flags, table);
  // Output that did not fit keeps the part that did. Any other error gives an empty string.
  if (st && st != ERR_NOT_FIT) written = 0;
  dest[written] = 0;
  return static_cast<WORD>(written);
}

}  // namespace

// Answers the bytes written, not counting the terminator. With lineMode set, the text is
// translated one character at a time and its line ends and NULs are dropped: "ab\r\ncd" comes out
// as "abcd" with result 4.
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
      // A length of 0 would never reduce `left`, so it has to end the loop.
      if (n == 0) break;
      // The length test confines this to single-byte characters; a longer one that begins with
      // such a value is still translated.
      if (!(n == 1 && (*p == '\n' || *p == '\r' || *p == 0))) {
        char one[10];
        size_t written = TranslateLmbcsChar(p, n, table, one, sizeof one);
        // A character the target set cannot express still leaves a visible "?".
        if (written == 0) {
          one[0] = '?';
          written = 1;
        }
        // Stops before a character that would be split. With size 4 there is room for 3 bytes, so
        // after 2 used bytes a 2-byte character is left out and the result is 2.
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

// The charset goes to Source as well, so that UTF-16 input is measured to its two-byte NUL.
WORD ConvertToLMBCS(LSXLsiSession*, const char* source, WORD length, char* dest, WORD size,
                    WORD charset) {
  if (!dest || size == 0) return 0;
  std::string_view text = Source(source, length, charset);
  NLS_PINFO table = nullptr;
  // For empty text the table is never loaded, so there is nothing to unload on this path; the copy
  // just writes the terminator.
  if (text.empty() || NLS_load_charset(charset, &table) != NOERROR)
    return Copy(text, dest, size);
  WORD used = Translate(text, dest, size, kToLmbcs, table);
  NLS_unload_charset(table);
  return used;
}

// ---------------------------------------------------------------------------------------------
// Character-set names.

namespace {

// The names are held in the row (an empty one ends it), not pointed to: the loader then writes
// no relocation into the table at start-up.
struct CharsetRow {
  // A name may have at most 14 characters plus its NUL, which "KS_C_5601-1987" uses up. A row with
  // all eight names has no empty one to end it, so loops over names must also stop at the array's
  // bound.
  WORD id;
  char names[8][15];
};

// The order matters: the first row that holds a name answers it, and the first row with an id
// names it. The rows after the 60th are further spellings; every id they give has a row above.
constexpr CharsetRow kCharsetRows[] = {
    {171, {"UTF-8", "UTF8"}},
    {32, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "VEZ819",
          "ISOLatin1"}},
    {31, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "VEZ367"}},
    {170, {"UTF-7", "UTF7"}},
    {3299, {"BASE64"}},
    {3303, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR", "KS_C_5601-1987", "KS_C_5601"}},
    {23, {"EUC"}},
    {25, {"TCA"}},
    {26, {"BIG5"}},
    {27, {"GBK", "GB", "GB2312", "GB18030"}},
    {28, {"NECESJIS"}},
    {33, {"ISO88592"}},
    {34, {"ISO88593"}},
    {35, {"ISO88594"}},
    {36, {"ISO88595"}},
    {37, {"ISO88596"}},
    {38, {"ISO88597"}},
    {38, {"IBMCP813"}},
    {39, {"ISO88598"}},
    {40, {"iso-8859-9", "ISO88599"}},
    {64, {"IBMCP37"}},
    {82, {"ANSI"}},
    {144, {"THAI"}},
    {160, {"UNICODE"}},
    {160, {"ISO10646"}},
    {256, {"LMBCS10"}},
    {257, {"LMBCS11"}},
    {258, {"LMBCS12"}},
    {256, {"LMBCS"}},
    {2816, {"T61"}},
    {2817, {"T50"}},
    {2832, {"ASN1"}},
    {3072, {"IBMCP856"}},
    {3275, {"EACC"}},
    {3276, {"ISO-2022-JP", "ISO2022JP"}},
    {3277, {"JIS"}},
    {3278, {"CCCII"}},
    {3299, {"BASE64"}},
    {3300, {"JIS2"}},
    {3301, {"EUCJ"}},
    {3302, {"EUCT"}},
    {3304, {"EUCC"}},
    {3305, {"IA5JIS"}},
    {3306, {"IBMCP921"}},
    {3307, {"IBMCP922"}},
    {3308, {"KOI8"}},
    {85, {"windows-1255"}},
    {3309, {"IBMCP720"}},
    {3310, {"IBMCP1258"}},
    {3311, {"ISO885910"}},
    {3312, {"JP1TEXT"}},
    {3313, {"VIQRI"}},
    {3314, {"VISCII"}},
    {3315, {"VISCII1"}},
    {3316, {"VISCII2"}},
    {3338, {"VISCII3"}},
    {3338, {"TCVN3"}},
    {3356, {"ISO88598i"}},
    {3357, {"ISO88598e"}},
    {3358, {"ISCII"}},
    // Further spellings.
    {160, {"UTF-16", "UTF-16LE", "UCS-2"}},
    {33, {"latin2"}},
    {3310, {"windows-1258"}},
    {144, {"windows-874", "TIS-620"}},
    {3301, {"EUC-JP"}},
    {3302, {"EUC-TW"}},
    {3304, {"EUC-CN"}},
    {28, {"Shift_JIS", "SJIS", "Windows-31J"}},
    {3308, {"KOI8-R"}},
    // The platform's own id for ISO-8859-15 (platform/nls.cpp).
    {3915, {"ISO-8859-15", "ISO885915", "latin9", "latin-9", "l9", "ISO_8859-15"}},
};

bool IsFoldedOut(char c) { return c == '-' || c == '_' || c == ' '; }

// Equal without regard to ASCII case; with `folded` the characters "-", "_" and blank are
// skipped on both sides.
bool NamesEqual(const char* a, const char* b, bool folded) {
  // Folded, "ISO_8859-1" equals "iso88591". Separators are skipped before the end test, so
  // trailing ones do not matter either, and both names must end together.
  for (;;) {
    if (folded) {
      while (IsFoldedOut(*a)) ++a;
      while (IsFoldedOut(*b)) ++b;
    }
    if (!*a || !*b) return !*a && !*b;
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    ++a;
    ++b;
  }
}

// Writes *id only on a match, so a failed first pass leaves it untouched for the next.
bool FindCharsetRow(const char* name, bool folded, WORD* id) {
  for (const CharsetRow& row : kCharsetRows)
    for (const char* candidate : row.names) {
      if (!*candidate) break;
      if (NamesEqual(candidate, name, folded)) {
        *id = row.id;
        return true;
      }
    }
  return false;
}

}  // namespace

// The unfolded pass covers the whole table first, so an exact spelling in a late row wins over a
// folded match in an earlier one. "utf 8" is found only by the second pass, as 171. Names in
// neither may still contain a Windows code page number: "x-cp1252" gives NLS_CS_CP1252.
WORD CharsetIdFromName(const char* name, WORD defaultId) {
  if (!name || !*name) return defaultId;
  WORD id = 0;
  if (FindCharsetRow(name, false, &id) || FindCharsetRow(name, true, &id)) return id;
  if (std::strlen(name) > 3) {
    if (std::strstr(name, "1252")) return NLS_CS_CP1252;
    if (std::strstr(name, "1251")) return NLS_CS_CP1251;
    if (std::strstr(name, "1250")) return NLS_CS_CP1250;
  }
  return defaultId;
}

// Chooses the set for decoding incoming text, and the order of the steps matters.
WORD ReadingCharsetId(const char* name, WORD defaultId) {
  if (!name || !*name) return defaultId;
  if (const WORD web = WebLabelCharsetId(name)) return web;
  // This has to come before the table lookup, whose EUC-KR row also lists ISO-2022-KR and would
  // answer 3303.
  for (const char* kr : {"ISO-2022-KR", "csISO2022KR"})
    if (NamesEqual(kr, name, true)) return NLS_CS_ISO2022KR;
  // No row has id 0, so 0 can stand for "not found" here.
  const WORD id = CharsetIdFromName(name, 0);
  if (id == 0) return defaultId;
  // Windows-1252 agrees with both sets on printable characters and also assigns characters in the
  // range 0x80 to 0x9F, so text labelled too narrowly still reads.
  return id == NLS_CS_ISO88591 || id == NLS_CS_ASCII ? NLS_CS_CP1252 : id;
}

// The first row with the id supplies the name: 256 gives "LMBCS10", not the "LMBCS" of a later
// row. The pointer leads into the constant table or is defaultName itself, so the caller must not
// free it.
const char* CharsetNameFromId(WORD id, const char* defaultName) {
  if (id == 0) return defaultName;
  for (const CharsetRow& row : kCharsetRows)
    if (row.id == id) return row.names[0];
  return defaultName;
}

int ActOnIterTextPlaceholder() {
  ShowUserMessage("Inside ActOnIterText");
  return 0;
}

// Brings a key into LMBCS and falls back to the key as given. Empty keys, charset 0 and the three
// ids from NLS_CS_LMBCS up need no translation.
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
  // The first call, without a destination, obtains the size needed; the second fills the string,
  // which is then cut to the bytes really written.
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
  // An empty result marks a failed translation, so a non-empty key never turns into an empty one.
  return out.empty() ? text : out;
}
