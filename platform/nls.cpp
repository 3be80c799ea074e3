#include "platform/nls.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/ondemand.h"
#include "platform/status.h"

// A loaded character set: its id and the ICU converter that serves it (null: none here).
struct NLS_INFO {
  WORD id;
  const char* icu;
};

namespace {

// Converter names that several ids share are one object each, so that the converter cache
// can key on the pointer.
constexpr char kLmbcs[] = "LMBCS-1";
constexpr char kUtf8[] = "UTF-8";
constexpr char kUtf16[] = "UTF-16LE";
constexpr char kUtf7[] = "UTF-7";
constexpr char kEucJp[] = "EUC-JP";
constexpr char kIso88598[] = "ISO-8859-8";

// Every character-set id the library names, with its ICU converter. ICU keeps no separate
// table for the visual and logical forms of Hebrew: both are the same byte mapping. Ids with
// no converter load as ERR_NO_CHARSET and callers copy the text unchanged.
NLS_INFO kCharsets[] = {
    {0, nullptr},  // "no translation": callers skip the load
    {171, kUtf8},
    {170, kUtf7},
    {160, kUtf16},
    {31, "US-ASCII"},
    {32, "ISO-8859-1"},
    {33, "ISO-8859-2"},
    {34, "ISO-8859-3"},
    {35, "ISO-8859-4"},
    {36, "ISO-8859-5"},
    {37, "ISO-8859-6"},
    {38, "ISO-8859-7"},
    {39, kIso88598},
    {40, "ISO-8859-9"},
    {3311, "ISO-8859-10"},
    {3356, "ISO-8859-8-I"},
    {3357, kIso88598},  // visual Hebrew
    {80, "cp1250"},
    {81, "cp1251"},
    {82, "cp1252"},
    {85, "cp1255"},
    {3310, "cp1258"},
    {144, "windows-874"},
    {23, kEucJp},
    {3301, kEucJp},
    {3302, "EUC-TW"},
    // EUC-KR as browsers read it (the WHATWG Encoding Standard's "euc-kr"): windows-949, which
    // adds the 8,822 Hangul syllables KS X 1001 lacks ("똠" among them); a text of KS X 1001
    // alone is the same bytes in both.
    {NLS_CS_EUCKR, "windows-949-2000"},
    {3304, "GB2312"},
    {26, "Big5"},
    {27, "GB18030"},
    {28, "windows-932"},  // Shift-JIS with the usual vendor extensions
    {3276, "ISO-2022-JP"},
    {3308, "KOI8-R"},
    {64, "ibm-37"},  // EBCDIC
    {3072, "ibm-856"},
    {3306, "ibm-921"},
    {3307, "ibm-922"},
    {3309, "ibm-720"},
    {NLS_CS_IBMCP437, "ibm-437"},
    // ISO-8859-15 (Latin-9: the euro sign, Œ, Ÿ), which mail and web pages name often; the
    // platform's own id, as no Notes table names this set.
    {3915, "ISO-8859-15"},
    // ISO-2022-KR (RFC 1557: KS X 1001 shifted in and out of ASCII), the platform's own id.
    {NLS_CS_ISO2022KR, "ISO-2022-KR"},
    {NLS_CS_IBM866, "ibm-866"},
    {NLS_CS_ISO885913, "ISO-8859-13"},
    {NLS_CS_ISO885914, "ISO-8859-14"},
    {NLS_CS_KOI8U, "KOI8-U"},
    {NLS_CS_MACINTOSH, "macintosh"},
    {NLS_CS_MACCYRILLIC, "x-mac-cyrillic"},
    {NLS_CS_CP1253, "cp1253"},
    {NLS_CS_CP1254, "cp1254"},
    {NLS_CS_CP1256, "cp1256"},
    {NLS_CS_CP1257, "cp1257"},
    {NLS_CS_BIG5HKSCS, "Big5-HKSCS"},
    {NLS_CS_UTF16BE, "UTF-16BE"},
    {3358, "ISCII,version=0"},
    {256, kLmbcs},
    {257, kLmbcs},
    {258, kLmbcs},
    {25, nullptr},    // TCA
    {2816, nullptr},  // T61
    {2817, nullptr},  // T50
    {2832, nullptr},  // ASN1
    {3275, nullptr},  // EACC
    {3277, nullptr},  // JIS
    {3278, nullptr},  // CCCII
    {3299, nullptr},  // BASE64
    {3300, nullptr},  // JIS2
    {3305, nullptr},  // IA5JIS
    {3312, nullptr},  // JP1TEXT
    {3313, nullptr},  // VIQR, VISCII, TCVN3 ...
    {3314, nullptr},
    {3315, nullptr},
    {3316, nullptr},
    {3338, nullptr},
};

NLS_INFO* FindCharset(WORD id) {
  for (NLS_INFO& c : kCharsets)
    if (c.id == id) return &c;
  return nullptr;
}

bool IsUnicodeForm(const char* icu) { return icu == kUtf8 || icu == kUtf16 || icu == kUtf7; }

// Opened converters, one per name and thread. Unmapped characters come out as "?" in the
// target set (U+FFFD in the Unicode forms, where only a lone surrogate can be unmapped).
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() {
    for (auto& [name, cnv] : open_) ucnv_close(cnv);
  }

  UConverter* Get(const char* name) {
    for (auto& [n, cnv] : open_)
      if (n == name) return cnv;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &e);
    if (U_FAILURE(e) || !cnv) return nullptr;
    const UChar sub = IsUnicodeForm(name) ? 0xFFFD : u'?';
    e = U_ZERO_ERROR;
    ucnv_setSubstString(cnv, &sub, 1, &e);
    open_.emplace_back(name, cnv);
    return cnv;
  }

 private:
  std::vector<std::pair<const char*, UConverter*>> open_;
};

UConverter* Converter(const char* name) {
  thread_local ConverterCache cache;
  return cache.Get(name);
}

// Replacements for undecodable input, handed to the callback as its context.
const UChar kQuestionMark = u'?';
const UChar kReplacementChar = 0xFFFD;

void U_CALLCONV ReplaceUndecodable(const void* context, UConverterToUnicodeArgs* args,
                                   const char*, int32_t, UConverterCallbackReason reason,
                                   UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, static_cast<const UChar*>(context), 1, 0, err);
}

void SetToUnicodeReplacement(UConverter* cnv, const UChar* replacement) {
  UErrorCode e = U_ZERO_ERROR;
  if (replacement)
    ucnv_setToUCallBack(cnv, ReplaceUndecodable, replacement, nullptr, nullptr, &e);
  else
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
}

// ICU takes at most 2^31 source bytes and 2^30 target units per call; larger texts go
// through in steps of this size.
constexpr size_t kStep = size_t{1} << 28;

// Decodes `len` bytes into UTF-16; undecodable bytes become `replacement`. With `offsets`,
// records for each unit the index of the source character that produced it (-1: the
// character that produced the unit before).
bool Decode(UConverter* cnv, const char* in, size_t len, const UChar* replacement,
            std::u16string& out, std::vector<int32_t>* offsets = nullptr) {
  out.clear();
  if (offsets) offsets->clear();
  if (len == 0) return true;
  ucnv_resetToUnicode(cnv);
  SetToUnicodeReplacement(cnv, replacement);
  // Most sets give at most one unit per byte; the odd one grows the buffer.
  out.resize(len + 8);
  if (offsets) offsets->resize(out.size());
  size_t used = 0;
  const char* s = in;
  const char* const end = in + len;
  for (;;) {
    const char* limit = static_cast<size_t>(end - s) > kStep ? s + kStep : end;
    const bool flush = limit == end;
    UChar* t = out.data() + used;
    UChar* tlimit = out.data() + std::min(out.size(), used + kStep);
    const char* chunkStart = s;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &t, tlimit, &s, limit, offsets ? offsets->data() + used : nullptr, flush,
                   &e);
    const size_t produced = static_cast<size_t>(t - out.data());
    if (offsets) {
      const int32_t base = static_cast<int32_t>(chunkStart - in);
      for (size_t i = used; i < produced; ++i)
        if ((*offsets)[i] >= 0) (*offsets)[i] += base;
    }
    used = produced;
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      if (tlimit == out.data() + out.size()) {
        out.resize(out.size() * 2);
        if (offsets) offsets->resize(out.size());
      }
      continue;
    }
    if (U_FAILURE(e)) return false;
    if (flush) break;
  }
  out.resize(used);
  if (offsets) offsets->resize(used);
  return true;
}

// Encodes `n` UTF-16 units; unmapped characters become the converter's "?".
bool Encode(UConverter* cnv, const UChar* in, size_t n, std::string& out) {
  out.clear();
  if (n == 0) return true;
  ucnv_resetFromUnicode(cnv);
  out.resize(n + n / 2 + 16);
  size_t used = 0;
  const UChar* s = in;
  const UChar* const end = in + n;
  for (;;) {
    const UChar* limit = static_cast<size_t>(end - s) > kStep ? s + kStep : end;
    const bool flush = limit == end;
    char* t = out.data() + used;
    char* tlimit = out.data() + std::min(out.size(), used + kStep);
    UErrorCode e = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &t, tlimit, &s, limit, nullptr, flush, &e);
    used = static_cast<size_t>(t - out.data());
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      if (tlimit == out.data() + out.size()) out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(e)) return false;
    if (flush) break;
  }
  out.resize(used);
  return true;
}

// One side of a translation.
struct End {
  const char* icu;
  bool unicode;  // a Unicode form: undecodable input shows as U+FFFD rather than "?"
};
constexpr End kLmbcsEnd{kLmbcs, false};
constexpr End kUtf8End{kUtf8, true};
constexpr End kUtf16End{kUtf16, true};

End TableEnd(const NLS_INFO* info) {
  if (!info) return kLmbcsEnd;
  return {info->icu, IsUnicodeForm(info->icu)};
}

// A text length of MAXWORD means "up to the NUL". The scan never goes past MAXWORD bytes, so
// a text that really is that long is read no further than the length it was given with.
size_t TextLength(const char* text, DWORD len, size_t unit) {
  if (len != MAXWORD) return len;
  if (unit == 1) return strnlen(text, MAXWORD);
  for (size_t i = 0; i + 1 < MAXWORD; i += 2)
    if (text[i] == 0 && text[i + 1] == 0) return i;
  return MAXWORD;
}

// Translates `len` bytes from `src` to `dst` and keeps the whole characters that fit in `cap`
// bytes. ERR_NOT_FIT when something was left out.
STATUS Translate(End src, End dst, const char* in, size_t len, size_t cap, std::string& out) {
  out.clear();
  if (!src.icu || !dst.icu) return ERR_NO_CHARSET;
  if (src.icu == kLmbcs && dst.icu == kLmbcs) {
    const size_t n = LmbcsFitBytes(std::string_view(in, len), cap);
    out.assign(in, n);
    return n < len ? ERR_NOT_FIT : NOERROR;
  }
  UConverter* from = Converter(src.icu);
  UConverter* to = Converter(dst.icu);
  if (!from || !to) return ERR_NO_CHARSET;
  std::u16string units;
  if (!Decode(from, in, len, dst.unicode ? &kReplacementChar : &kQuestionMark, units))
    return ERR_FAILURE;
  if (!Encode(to, units.data(), units.size(), out)) return ERR_FAILURE;
  if (out.size() <= cap) return NOERROR;

  // Too long: find the longest run of whole characters whose translation fits. Translating
  // the prefix itself (rather than cutting the bytes) keeps stateful sets well formed.
  std::vector<size_t> cuts;  // code-point boundaries in `units`
  for (size_t i = 0; i <= units.size(); ++i)
    if (i == 0 || i == units.size() || !(U16_IS_TRAIL(units[i]) && U16_IS_LEAD(units[i - 1])))
      cuts.push_back(i);
  // Invariant: the first `lo` characters fit, the first `hi` do not. Every character takes
  // at least one byte, so more than `cap` characters never fit.
  const size_t whole = cuts.size() - 1;
  size_t lo = 0, hi = cap < whole ? cap + 1 : whole;
  std::string best, probe;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (!Encode(to, units.data(), cuts[mid], probe)) return ERR_FAILURE;
    if (probe.size() <= cap) {
      lo = mid;
      best.swap(probe);
    } else {
      hi = mid;
    }
  }
  out = std::move(best);
  return ERR_NOT_FIT;
}

// The code point at `p`, reading no byte past the character (nor past a NUL that cuts it
// short); -1 when the bytes do not form a character.
UChar32 CharAt(const BYTE* p, const NLS_INFO* info) {
  const End set = TableEnd(info);
  if (!set.icu) return -1;
  if (set.icu == kLmbcs && p[0] >= 0x20 && p[0] < 0x80) return p[0];
  UConverter* cnv = Converter(set.icu);
  if (!cnv) return -1;
  UChar units[8];
  UChar* t = units;
  ucnv_resetToUnicode(cnv);
  SetToUnicodeReplacement(cnv, nullptr);
  if (set.icu == kLmbcs) {
    const char* s = reinterpret_cast<const char*>(p);
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &t, units + 8, &s, s + LmbcsCharBytes(p, SIZE_MAX), nullptr, true, &e);
    if (U_FAILURE(e)) return -1;
  } else {
    // Feed one byte at a time until the converter hands out a whole code point.
    const bool utf16 = set.icu == kUtf16;
    for (size_t i = 0; i < 16; ++i) {
      if (!utf16 && i > 0 && p[i] == 0) return -1;  // a NUL ends a broken character
      const char* s = reinterpret_cast<const char*>(p + i);
      UErrorCode e = U_ZERO_ERROR;
      ucnv_toUnicode(cnv, &t, units + 8, &s, s + 1, nullptr, false, &e);
      if (U_FAILURE(e)) return -1;
      if (t == units || (U16_IS_LEAD(units[0]) && t - units < 2)) continue;
      break;
    }
  }
  if (t == units) return -1;
  if (!U16_IS_SURROGATE(units[0])) return units[0];
  if (t - units >= 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1]))
    return U16_GET_SUPPLEMENTARY(units[0], units[1]);
  return -1;
}

template <typename Test>
int ClassTest(const BYTE* p, NLS_PINFO info, Test test) {
  if (!p) return 1;
  UChar32 c = CharAt(p, info);
  return c >= 0 && test(c) ? 0 : 1;
}

// Where each character of `len` bytes in a non-LMBCS set starts (the first at 0).
bool CharStarts(UConverter* cnv, const char* text, size_t len, std::vector<size_t>& starts) {
  std::u16string units;
  std::vector<int32_t> offsets;
  starts.clear();
  if (!Decode(cnv, text, len, &kQuestionMark, units, &offsets)) return false;
  int32_t last = -1;
  for (int32_t off : offsets) {
    if (off < 0 || off == last) continue;  // a later unit of the same character
    starts.push_back(starts.empty() ? 0 : static_cast<size_t>(off));
    last = off;
  }
  return true;
}

// Collators by compare flags, one per thread, opened on first use.
class CollatorCache {
 public:
  CollatorCache() = default;
  CollatorCache(const CollatorCache&) = delete;
  CollatorCache& operator=(const CollatorCache&) = delete;
  ~CollatorCache() {
    for (UCollator* c : open_)
      if (c) ucol_close(c);
  }

  UCollator* Get(WORD flags) {
    const size_t i = flags & (COMPARE_ACCENT_SENSITIVE | COMPARE_CASE_SENSITIVE);
    if (open_[i]) return open_[i];
    UErrorCode e = U_ZERO_ERROR;
    UCollator* c = ucol_open("", &e);  // root order
    if (U_FAILURE(e) || !c) return nullptr;
    // Accents are the secondary level; case alone (without accents) is the case level
    // over primary strength; both together are the tertiary level.
    static constexpr UCollationStrength kStrength[] = {UCOL_PRIMARY, UCOL_SECONDARY, UCOL_PRIMARY,
                                                       UCOL_TERTIARY};
    ucol_setAttribute(c, UCOL_STRENGTH, kStrength[i], &e);
    ucol_setAttribute(c, UCOL_CASE_LEVEL, i == COMPARE_CASE_SENSITIVE ? UCOL_ON : UCOL_OFF, &e);
    ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &e);
    if (U_FAILURE(e)) {
      ucol_close(c);
      return nullptr;
    }
    open_[i] = c;
    return c;
  }

 private:
  std::array<UCollator*, 4> open_{};
};

std::string TranslateAll(End src, End dst, const char* in, size_t len) {
  std::string out;
  if (Translate(src, dst, in, len, SIZE_MAX, out) != NOERROR) out.clear();
  return out;
}

}  // namespace

NLS_PINFO OSGetLMBCSCLS() {
  static NLS_INFO* const lmbcs = FindCharset(NLS_CS_LMBCS);
  return lmbcs;
}

STATUS NLS_load_charset(WORD csid, NLS_PINFO* info) {
  if (!info) return ERR_BAD_ARG;
  *info = nullptr;
  NLS_INFO* c = FindCharset(csid);
  if (!c || !c->icu || !Converter(c->icu)) return ERR_NO_CHARSET;
  *info = c;
  return NOERROR;
}

// Tables are static; unloading has nothing to free.
STATUS NLS_unload_charset(NLS_PINFO) { return NOERROR; }

WORD NLS_charset_id(NLS_PINFO info) { return info ? info->id : NLS_CS_LMBCS; }

STATUS NLS_translate(const BYTE* in, DWORD inLen, BYTE* out, DWORD* outLen, WORD flags,
                     NLS_PINFO info) {
  if (!outLen) return ERR_BAD_ARG;
  const size_t cap = out ? *outLen : SIZE_MAX;
  *outLen = 0;
  if (!in && inLen) return ERR_BAD_ARG;

  const bool srcLmbcs = flags & NLS_SOURCEISLMBCS;
  const bool srcUnicode = flags & NLS_SOURCEISUNICODE;
  const int targets = !!(flags & NLS_TARGETISLMBCS) + !!(flags & NLS_TARGETISUNICODE) +
                      !!(flags & NLS_TARGETISPLATFORM);
  if ((srcLmbcs && srcUnicode) || targets > 1) return ERR_BAD_ARG;
  const End table = TableEnd(info);
  const End src = srcLmbcs ? kLmbcsEnd : srcUnicode ? kUtf16End : table;
  // Unicode targets come out as UTF-8: every caller asking for one feeds a UTF-8 reader.
  const End dst = (flags & NLS_TARGETISLMBCS)      ? kLmbcsEnd
                  : (flags & NLS_TARGETISUNICODE)  ? kUtf8End
                  : (flags & NLS_TARGETISPLATFORM) ? table
                  : srcLmbcs                       ? table
                                                   : kLmbcsEnd;

  const char* text = reinterpret_cast<const char*>(in);
  size_t len = in ? TextLength(text, inLen, src.icu == kUtf16 ? 2 : 1) : 0;
  // Unicode to LMBCS also serves one code point handed as four little-endian bytes. Such a
  // code point above U+FFFF cannot be told from two UTF-16 units and is refused.
  if (srcUnicode && dst.icu == kLmbcs && len == 4 && in[3] == 0 && in[2] <= 0x10) {
    if (in[2] != 0) return ERR_INVALID_DATA;
    len = 2;
  }

  try {
    std::string result;
    STATUS s = Translate(src, dst, text, len, cap, result);
    if (s != NOERROR && s != ERR_NOT_FIT) return s;
    if (result.size() > MAXDWORD) return ERR_MEMORY;
    if (out) std::memmove(out, result.data(), result.size());
    *outLen = static_cast<DWORD>(result.size());
    return s;
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
}

DWORD OSTranslate(WORD mode, const char* in, DWORD len, char* out, DWORD size) {
  if (!in || !out || size == 0) return 0;
  End src, dst;
  switch (mode) {
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
      src = kUtf8End;
      dst = kLmbcsEnd;
      break;
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
      src = kLmbcsEnd;
      dst = kUtf8End;
      break;
    case OS_TRANSLATE_UNICODE_TO_LMBCS:
      src = kUtf16End;
      dst = kLmbcsEnd;
      break;
    case OS_TRANSLATE_LMBCS_TO_UNICODE:
      src = kLmbcsEnd;
      dst = kUtf16End;
      break;
    default:
      return 0;
  }
  try {
    std::string result;  // a copy, so that `in` and `out` may be the same buffer
    const size_t n = TextLength(in, len, src.icu == kUtf16 ? 2 : 1);
    STATUS s = Translate(src, dst, in, n, size, result);
    if (s != NOERROR && s != ERR_NOT_FIT) return 0;
    std::memmove(out, result.data(), result.size());
    return static_cast<DWORD>(result.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

STATUS NLS_string_chars(const BYTE* text, DWORD len, DWORD* chars, NLS_PINFO info) {
  if (!chars) return ERR_BAD_ARG;
  *chars = 0;
  if (!text) return len ? ERR_BAD_ARG : NOERROR;
  const End set = TableEnd(info);
  if (!set.icu) return ERR_NO_CHARSET;
  const size_t n = TextLength(reinterpret_cast<const char*>(text), len, set.icu == kUtf16 ? 2 : 1);
  if (set.icu == kLmbcs) {
    DWORD count = 0;
    for (size_t i = 0; i < n; ++count) i += LmbcsCharBytes(text + i, n - i);
    *chars = count;
    return NOERROR;
  }
  UConverter* cnv = Converter(set.icu);
  if (!cnv) return ERR_NO_CHARSET;
  try {
    std::vector<size_t> starts;
    if (!CharStarts(cnv, reinterpret_cast<const char*>(text), n, starts)) return ERR_FAILURE;
    *chars = static_cast<DWORD>(starts.size());
    return NOERROR;
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
}

STATUS NLS_string_bytes(const BYTE* text, DWORD n, DWORD* bytes, NLS_PINFO info) {
  if (!bytes) return ERR_BAD_ARG;
  *bytes = 0;
  if (!text) return ERR_BAD_ARG;
  const End set = TableEnd(info);
  if (!set.icu) return ERR_NO_CHARSET;
  const bool toNul = n == MAXWORD || n == MAXDWORD;
  if (set.icu == kLmbcs) {
    // The character walk stops at the NUL by itself: no trail byte is ever 0.
    size_t pos = 0;
    for (DWORD count = 0; toNul || count < n; ++count) {
      if (text[pos] == 0) {
        if (toNul) ++pos;
        break;
      }
      pos += LmbcsCharBytes(text + pos, SIZE_MAX);
    }
    *bytes = static_cast<DWORD>(pos);
    return NOERROR;
  }
  UConverter* cnv = Converter(set.icu);
  if (!cnv) return ERR_NO_CHARSET;
  const size_t unit = set.icu == kUtf16 ? 2 : 1;
  // The text has no length: read a growing window that never passes the NUL, until the
  // wanted characters lie well inside it.
  constexpr size_t kMargin = 16;  // longer than any character of these sets
  const char* s = reinterpret_cast<const char*>(text);
  size_t window = toNul ? 256 : std::min<size_t>(size_t{n} * 4 + 64, 1u << 20);
  size_t scanned = 0;  // bytes known to hold no NUL
  bool sawNul = false;
  try {
    std::vector<size_t> starts;
    for (;;) {
      while (!sawNul && scanned + unit <= window) {
        bool nul = unit == 1 ? s[scanned] == 0 : s[scanned] == 0 && s[scanned + 1] == 0;
        if (nul)
          sawNul = true;
        else
          scanned += unit;
      }
      if (toNul && sawNul) {
        *bytes = static_cast<DWORD>(scanned + unit);
        return NOERROR;
      }
      if (!toNul) {
        if (!CharStarts(cnv, s, scanned, starts)) return ERR_FAILURE;
        if (starts.size() > n && (sawNul || starts[n] + kMargin <= scanned)) {
          *bytes = static_cast<DWORD>(starts[n]);
          return NOERROR;
        }
        if (sawNul) {
          *bytes = static_cast<DWORD>(scanned);
          return NOERROR;
        }
      }
      if (window > MAXDWORD / 4) return ERR_FAILURE;
      window *= 4;
    }
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
}

int NLS_isalpha(const BYTE* p, NLS_PINFO info) {
  return ClassTest(p, info, [](UChar32 c) { return u_isalpha(c); });
}
int NLS_isalnum(const BYTE* p, NLS_PINFO info) {
  return ClassTest(p, info, [](UChar32 c) { return u_isalnum(c); });
}
int NLS_isspace(const BYTE* p, NLS_PINFO info) {
  return ClassTest(p, info, [](UChar32 c) { return u_isspace(c); });
}
int NLS_iscntrl(const BYTE* p, NLS_PINFO info) {
  return ClassTest(p, info, [](UChar32 c) { return u_iscntrl(c); });
}
int NLS_isdigit(const BYTE* p, NLS_PINFO info) {
  return ClassTest(p, info, [](UChar32 c) { return u_isdigit(c); });
}
// Punctuation as C has it in ASCII: punctuation and symbols ("$", "+", "^" are symbols).
int NLS_ispunct(const BYTE* p, NLS_PINFO info) {
  return ClassTest(p, info,
                   [](UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; });
}

namespace platform {
UCollator* CollatorForFlags(WORD flags) {
  thread_local CollatorCache collators;
  return collators.Get(flags);
}
}  // namespace platform

int OSCompareText(const char* t1, DWORD l1, const char* t2, DWORD l2, WORD flags) {
  try {
    std::u16string a, b;
    UConverter* cnv = Converter(kLmbcs);
    if (!cnv) return 0;
    if (t1 && !Decode(cnv, t1, TextLength(t1, l1, 1), &kReplacementChar, a)) return 0;
    if (t2 && !Decode(cnv, t2, TextLength(t2, l2, 1), &kReplacementChar, b)) return 0;
    const int32_t la = static_cast<int32_t>(std::min<size_t>(a.size(), INT32_MAX));
    const int32_t lb = static_cast<int32_t>(std::min<size_t>(b.size(), INT32_MAX));
    if (UCollator* c = platform::CollatorForFlags(flags))
      return ucol_strcoll(c, a.data(), la, b.data(), lb);
    return a.compare(b);  // no collator: code-unit order rather than no order at all
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

namespace {

// Printable ASCII with tab, CR and LF is the same text in UTF-8 and in LMBCS (whose other
// bytes below 0x20 are group bytes): such a text needs no converter, so a run that only meets
// such texts never loads the character-set library.
bool SameInUtf8AndLmbcs(std::string_view text) {
  for (const char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\r' && b != '\n')) return false;
  }
  return true;
}

}  // namespace

std::string LmbcsFromUtf8(std::string_view utf8) {
  if (SameInUtf8AndLmbcs(utf8)) return std::string(utf8);
  return TranslateAll(kUtf8End, kLmbcsEnd, utf8.data(), utf8.size());
}

namespace {

// The labels of the WHATWG Encoding Standard's table (lower case), each with the set browsers
// read text so labelled in. Held in the row, not pointed to, so the table needs no relocation.
struct WebLabel {
  char label[20];
  WORD id;
};

constexpr WebLabel kWebLabels[] = {
    {"unicode-1-1-utf-8", NLS_CS_UTF8}, {"unicode11utf8", NLS_CS_UTF8}, {"unicode20utf8", NLS_CS_UTF8},
    {"utf-8", NLS_CS_UTF8}, {"utf8", NLS_CS_UTF8}, {"x-unicode20utf8", NLS_CS_UTF8},
    {"866", NLS_CS_IBM866}, {"cp866", NLS_CS_IBM866}, {"csibm866", NLS_CS_IBM866}, {"ibm866", NLS_CS_IBM866},
    {"csisolatin2", 33}, {"iso-8859-2", 33}, {"iso-ir-101", 33}, {"iso8859-2", 33}, {"iso88592", 33},
    {"iso_8859-2", 33}, {"iso_8859-2:1987", 33}, {"l2", 33}, {"latin2", 33},
    {"csisolatin3", 34}, {"iso-8859-3", 34}, {"iso-ir-109", 34}, {"iso8859-3", 34}, {"iso88593", 34},
    {"iso_8859-3", 34}, {"iso_8859-3:1988", 34}, {"l3", 34}, {"latin3", 34},
    {"csisolatin4", 35}, {"iso-8859-4", 35}, {"iso-ir-110", 35}, {"iso8859-4", 35}, {"iso88594", 35},
    {"iso_8859-4", 35}, {"iso_8859-4:1988", 35}, {"l4", 35}, {"latin4", 35},
    {"csisolatincyrillic", 36}, {"cyrillic", 36}, {"iso-8859-5", 36}, {"iso-ir-144", 36}, {"iso8859-5", 36},
    {"iso88595", 36}, {"iso_8859-5", 36}, {"iso_8859-5:1988", 36},
    {"arabic", 37}, {"asmo-708", 37}, {"csiso88596e", 37}, {"csiso88596i", 37}, {"csisolatinarabic", 37},
    {"ecma-114", 37}, {"iso-8859-6", 37}, {"iso-8859-6-e", 37}, {"iso-8859-6-i", 37}, {"iso-ir-127", 37},
    {"iso8859-6", 37}, {"iso88596", 37}, {"iso_8859-6", 37}, {"iso_8859-6:1987", 37},
    {"csisolatingreek", 38}, {"ecma-118", 38}, {"elot_928", 38}, {"greek", 38}, {"greek8", 38},
    {"iso-8859-7", 38}, {"iso-ir-126", 38}, {"iso8859-7", 38}, {"iso88597", 38}, {"iso_8859-7", 38},
    {"iso_8859-7:1987", 38}, {"sun_eu_greek", 38},
    {"csiso88598e", 39}, {"csisolatinhebrew", 39}, {"hebrew", 39}, {"iso-8859-8", 39}, {"iso-8859-8-e", 39},
    {"iso-ir-138", 39}, {"iso8859-8", 39}, {"iso88598", 39}, {"iso_8859-8", 39}, {"iso_8859-8:1988", 39},
    {"visual", 39},
    {"csiso88598i", 3356}, {"iso-8859-8-i", 3356}, {"logical", 3356},
    {"csisolatin6", 3311}, {"iso-8859-10", 3311}, {"iso-ir-157", 3311}, {"iso8859-10", 3311},
    {"iso885910", 3311}, {"l6", 3311}, {"latin6", 3311},
    {"iso-8859-13", NLS_CS_ISO885913}, {"iso8859-13", NLS_CS_ISO885913}, {"iso885913", NLS_CS_ISO885913},
    {"iso-8859-14", NLS_CS_ISO885914}, {"iso8859-14", NLS_CS_ISO885914}, {"iso885914", NLS_CS_ISO885914},
    {"csisolatin9", 3915}, {"iso-8859-15", 3915}, {"iso8859-15", 3915}, {"iso885915", 3915},
    {"iso_8859-15", 3915}, {"l9", 3915},
    {"cskoi8r", NLS_CS_KOI8}, {"koi", NLS_CS_KOI8}, {"koi8", NLS_CS_KOI8}, {"koi8-r", NLS_CS_KOI8},
    {"koi8_r", NLS_CS_KOI8},
    {"koi8-ru", NLS_CS_KOI8U}, {"koi8-u", NLS_CS_KOI8U},
    {"csmacintosh", NLS_CS_MACINTOSH}, {"mac", NLS_CS_MACINTOSH}, {"macintosh", NLS_CS_MACINTOSH},
    {"x-mac-roman", NLS_CS_MACINTOSH},
    {"x-mac-cyrillic", NLS_CS_MACCYRILLIC}, {"x-mac-ukrainian", NLS_CS_MACCYRILLIC},
    {"dos-874", 144}, {"iso-8859-11", 144}, {"iso8859-11", 144}, {"iso885911", 144}, {"tis-620", 144},
    {"windows-874", 144},
    {"cp1250", NLS_CS_CP1250}, {"windows-1250", NLS_CS_CP1250}, {"x-cp1250", NLS_CS_CP1250},
    {"cp1251", NLS_CS_CP1251}, {"windows-1251", NLS_CS_CP1251}, {"x-cp1251", NLS_CS_CP1251},
    {"ansi_x3.4-1968", NLS_CS_CP1252}, {"ascii", NLS_CS_CP1252}, {"cp1252", NLS_CS_CP1252},
    {"cp819", NLS_CS_CP1252}, {"csisolatin1", NLS_CS_CP1252}, {"ibm819", NLS_CS_CP1252},
    {"iso-8859-1", NLS_CS_CP1252}, {"iso-ir-100", NLS_CS_CP1252}, {"iso8859-1", NLS_CS_CP1252},
    {"iso88591", NLS_CS_CP1252}, {"iso_8859-1", NLS_CS_CP1252}, {"iso_8859-1:1987", NLS_CS_CP1252},
    {"l1", NLS_CS_CP1252}, {"latin1", NLS_CS_CP1252}, {"us-ascii", NLS_CS_CP1252},
    {"windows-1252", NLS_CS_CP1252}, {"x-cp1252", NLS_CS_CP1252},
    {"cp1253", NLS_CS_CP1253}, {"windows-1253", NLS_CS_CP1253}, {"x-cp1253", NLS_CS_CP1253},
    {"cp1254", NLS_CS_CP1254}, {"csisolatin5", NLS_CS_CP1254}, {"iso-8859-9", NLS_CS_CP1254},
    {"iso-ir-148", NLS_CS_CP1254}, {"iso8859-9", NLS_CS_CP1254}, {"iso88599", NLS_CS_CP1254},
    {"iso_8859-9", NLS_CS_CP1254}, {"iso_8859-9:1989", NLS_CS_CP1254}, {"l5", NLS_CS_CP1254},
    {"latin5", NLS_CS_CP1254}, {"windows-1254", NLS_CS_CP1254}, {"x-cp1254", NLS_CS_CP1254},
    {"cp1255", 85}, {"windows-1255", 85}, {"x-cp1255", 85},
    {"cp1256", NLS_CS_CP1256}, {"windows-1256", NLS_CS_CP1256}, {"x-cp1256", NLS_CS_CP1256},
    {"cp1257", NLS_CS_CP1257}, {"windows-1257", NLS_CS_CP1257}, {"x-cp1257", NLS_CS_CP1257},
    {"cp1258", 3310}, {"windows-1258", 3310}, {"x-cp1258", 3310},
    // GBK as browsers read it: the GB18030 decoder.
    {"chinese", NLS_CS_GB18030}, {"csgb2312", NLS_CS_GB18030}, {"csiso58gb231280", NLS_CS_GB18030},
    {"gb2312", NLS_CS_GB18030}, {"gb_2312", NLS_CS_GB18030}, {"gb_2312-80", NLS_CS_GB18030},
    {"gbk", NLS_CS_GB18030}, {"iso-ir-58", NLS_CS_GB18030}, {"x-gbk", NLS_CS_GB18030},
    {"gb18030", NLS_CS_GB18030},
    {"big5", NLS_CS_BIG5HKSCS}, {"big5-hkscs", NLS_CS_BIG5HKSCS}, {"cn-big5", NLS_CS_BIG5HKSCS},
    {"csbig5", NLS_CS_BIG5HKSCS}, {"x-x-big5", NLS_CS_BIG5HKSCS},
    {"cseucpkdfmtjapanese", 3301}, {"euc-jp", 3301}, {"x-euc-jp", 3301},
    {"csiso2022jp", 3276}, {"iso-2022-jp", 3276},
    {"csshiftjis", NLS_CS_SJIS}, {"ms932", NLS_CS_SJIS}, {"ms_kanji", NLS_CS_SJIS},
    {"shift-jis", NLS_CS_SJIS}, {"shift_jis", NLS_CS_SJIS}, {"sjis", NLS_CS_SJIS},
    {"windows-31j", NLS_CS_SJIS}, {"x-sjis", NLS_CS_SJIS},
    {"cseuckr", NLS_CS_EUCKR}, {"csksc56011987", NLS_CS_EUCKR}, {"euc-kr", NLS_CS_EUCKR},
    {"iso-ir-149", NLS_CS_EUCKR}, {"korean", NLS_CS_EUCKR}, {"ks_c_5601-1987", NLS_CS_EUCKR},
    {"ks_c_5601-1989", NLS_CS_EUCKR}, {"ksc5601", NLS_CS_EUCKR}, {"ksc_5601", NLS_CS_EUCKR},
    {"windows-949", NLS_CS_EUCKR},
    // The Standard reads these as one U+FFFD (its "replacement"); mail programs send Korean in
    // it, which the library reads as written.
    {"csiso2022kr", NLS_CS_ISO2022KR}, {"iso-2022-kr", NLS_CS_ISO2022KR},
    {"unicodefffe", NLS_CS_UTF16BE}, {"utf-16be", NLS_CS_UTF16BE},
    {"csunicode", NLS_CS_UNICODE}, {"iso-10646-ucs-2", NLS_CS_UNICODE}, {"ucs-2", NLS_CS_UNICODE},
    {"unicode", NLS_CS_UNICODE}, {"unicodefeff", NLS_CS_UNICODE}, {"utf-16", NLS_CS_UNICODE},
    {"utf-16le", NLS_CS_UNICODE},
};

bool IsAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

WORD WebLabelCharsetId(std::string_view label) {
  while (!label.empty() && IsAsciiBlank(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsAsciiBlank(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() >= sizeof kWebLabels[0].label) return 0;
  char lower[sizeof kWebLabels[0].label] = {};
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const WebLabel& w : kWebLabels)
    if (std::strcmp(w.label, lower) == 0) return w.id;
  return 0;
}

const char* CharsetConverterName(WORD id) {
  const NLS_INFO* c = FindCharset(id);
  return c ? c->icu : nullptr;
}

namespace {

// The UTF-8 sequence at `p[i]` (of `n` bytes): its length when it is well formed (*whole set),
// else the length of its maximal subpart, the longest start of a valid sequence (one for a
// byte that starts none), which a reader replaces by one U+FFFD.
size_t Utf8SequenceAt(const unsigned char* p, size_t n, size_t i, bool* whole) {
  const unsigned char c = p[i];
  *whole = c < 0x80;
  if (*whole) return 1;
  size_t extra = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k <= extra && i + k < n; ++k) {
    const unsigned char b = p[i + k];
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
  }
  *whole = k == extra + 1;
  return k;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  bool whole = true;
  for (size_t i = 0; i < bytes.size() && whole;) i += Utf8SequenceAt(p, bytes.size(), i, &whole);
  return whole;
}

std::string Utf8WithReplacements(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    bool whole = false;
    const size_t k = Utf8SequenceAt(p, bytes.size(), i, &whole);
    if (whole) {
      out.append(bytes.data() + i, k);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

std::string Utf8Prefix(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return std::string(utf8);
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  return std::string(utf8.substr(0, n));
}

std::string Utf8FromLmbcs(std::string_view lmbcs) {
  if (SameInUtf8AndLmbcs(lmbcs)) return std::string(lmbcs);
  return TranslateAll(kLmbcsEnd, kUtf8End, lmbcs.data(), lmbcs.size());
}

std::u16string Utf16FromLmbcs(std::string_view lmbcs) {
  std::u16string out;
  UConverter* cnv = Converter(kLmbcs);
  if (!cnv || !Decode(cnv, lmbcs.data(), lmbcs.size(), &kReplacementChar, out)) out.clear();
  return out;
}

std::string LmbcsFromUtf16(std::u16string_view utf16) {
  return TranslateAll(kUtf16End, kLmbcsEnd, reinterpret_cast<const char*>(utf16.data()),
                      utf16.size() * sizeof(char16_t));
}

// LMBCS in brief: 0x20-0x7F are ASCII and 0x80-0xFF single bytes of group 0x01; below 0x20 a
// byte either stands alone (NUL, HT, LF, CR, 0x19) or announces a group: 0x01-0x08 and 0x0B
// single-byte sets (one more byte), 0x0F a control (one more byte), 0x10-0x13 double-byte
// sets (two more bytes, the first a repeated group byte for their single-byte characters),
// 0x14 a UTF-16 unit (two more bytes, never 0). Other bytes announce nothing and are one
// broken character each.
namespace {

// Bytes of the character a first byte announces (a surrogate pair counts as two).
size_t LmbcsAnnounced(BYTE b) {
  switch (b) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x08: case 0x0B:
    case 0x0F:
      return 2;
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

bool LmbcsCharIsWhole(const BYTE* p, size_t n) { return p && n > 0 && n >= LmbcsAnnounced(p[0]); }

size_t LmbcsCharBytes(const BYTE* p, size_t avail) {
  if (!p || avail == 0) return 0;
  const BYTE b = p[0];
  const size_t need = LmbcsAnnounced(b);
  if (need == 1) return 1;
  // A trail byte is never 0: a NUL ends a broken character and stays a character of its own.
  size_t got = 1;
  while (got < need && got < avail && p[got] != 0) ++got;
  if (got < need || b != 0x14) return got;
  // In group 0x14 a character above U+FFFF is a surrogate pair: two units, six bytes.
  auto unit = [](const BYTE* q) -> unsigned {
    return q[0] == 0xF6 ? q[1] << 8 : (q[0] << 8) | q[1];  // 0xF6 stands in for a 0 low byte
  };
  if (U16_IS_LEAD(unit(p + 1)) && avail >= 6 && p[3] == 0x14 && p[4] != 0 && p[5] != 0 &&
      U16_IS_TRAIL(unit(p + 4)))
    return 6;
  return 3;
}

size_t LmbcsFitBytes(std::string_view text, size_t cap) {
  if (text.size() <= cap) return text.size();
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  size_t n = 0;
  while (n < text.size()) {
    const size_t k = LmbcsCharBytes(p + n, text.size() - n);
    if (k == 0 || k > cap - n) break;
    n += k;
  }
  return n;
}

STATUS CopyLmbcsText(std::string_view text, char* out, size_t size, size_t* written) {
  if (written) *written = 0;
  if (!out || size == 0) return ERR_BAD_ARG;
  const size_t n = LmbcsFitBytes(text, size - 1);
  if (n) std::memcpy(out, text.data(), n);
  out[n] = '\0';
  if (written) *written = n;
  return n < text.size() ? ERR_NOT_FIT : NOERROR;
}

// ICU on demand (see platform/ondemand.h).
//
// Loading ICU costs a process about 15-20 ms of relocations and 3-4 MB before main, though
// many runs (a conversion without a character set, `tolva --version`) never translate a
// character. So the build does not link ICU: every ICU function the library calls anywhere is
// forwarded here, under ICU's versioned name, and ICU is opened by the first call. A call to an
// ICU function missing from this list still links, against ICU itself, which brings the load
// at start-up back: the test NlsIcu.NotLoadedAtStartUp reports it; add the function here.

#define TOLVA_ICU_COMMON "libicuuc.so." U_ICU_VERSION_SHORT
#define TOLVA_ICU_I18N "libicui18n.so." U_ICU_VERSION_SHORT

TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UConverter*, ucnv_open, (const char* name, UErrorCode* err), (name, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_close, (UConverter * cnv), (cnv))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_setSubstString,
                        (UConverter * cnv, const UChar* s, int32_t length, UErrorCode* err), (cnv, s, length, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_setToUCallBack,
                        (UConverter * cnv, UConverterToUCallback action, const void* context,
                         UConverterToUCallback* oldAction, const void** oldContext, UErrorCode* err),
                        (cnv, action, context, oldAction, oldContext, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, UCNV_TO_U_CALLBACK_STOP,
                        (const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                         UConverterCallbackReason reason, UErrorCode* err),
                        (context, args, units, length, reason, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_cbToUWriteUChars,
                        (UConverterToUnicodeArgs * args, const UChar* source, int32_t length, int32_t offsetIndex,
                         UErrorCode* err),
                        (args, source, length, offsetIndex, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_resetToUnicode, (UConverter * cnv), (cnv))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_resetFromUnicode, (UConverter * cnv), (cnv))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_toUnicode,
                        (UConverter * cnv, UChar** target, const UChar* targetLimit, const char** source,
                         const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* err),
                        (cnv, target, targetLimit, source, sourceLimit, offsets, flush, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, void, ucnv_fromUnicode,
                        (UConverter * cnv, char** target, const char* targetLimit, const UChar** source,
                         const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* err),
                        (cnv, target, targetLimit, source, sourceLimit, offsets, flush, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, int32_t, ucnv_fromUChars,
                        (UConverter * cnv, char* dest, int32_t capacity, const UChar* src, int32_t length,
                         UErrorCode* err),
                        (cnv, dest, capacity, src, length, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, int32_t, ucnv_toUChars,
                        (UConverter * cnv, UChar* dest, int32_t capacity, const char* src, int32_t length,
                         UErrorCode* err),
                        (cnv, dest, capacity, src, length, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UBool, u_isalpha, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UBool, u_isalnum, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UBool, u_isspace, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UBool, u_iscntrl, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UBool, u_isdigit, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, int8_t, u_charType, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UChar32, u_tolower, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UChar32, u_toupper, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UChar32, u_totitle, (UChar32 c), (c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UChar32, u_foldCase, (UChar32 c, uint32_t options), (c, options))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, UChar*, u_strFromUTF8WithSub,
                        (UChar * dest, int32_t capacity, int32_t* destLength, const char* src, int32_t length,
                         UChar32 sub, int32_t* substitutions, UErrorCode* err),
                        (dest, capacity, destLength, src, length, sub, substitutions, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, char*, u_strToUTF8WithSub,
                        (char* dest, int32_t capacity, int32_t* destLength, const UChar* src, int32_t length,
                         UChar32 sub, int32_t* substitutions, UErrorCode* err),
                        (dest, capacity, destLength, src, length, sub, substitutions, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, const UNormalizer2*, unorm2_getNFDInstance, (UErrorCode * err), (err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_COMMON, int32_t, unorm2_getDecomposition,
                        (const UNormalizer2* norm, UChar32 c, UChar* out, int32_t capacity, UErrorCode* err),
                        (norm, c, out, capacity, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_I18N, UCollator*, ucol_open, (const char* locale, UErrorCode* err), (locale, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_I18N, void, ucol_close, (UCollator * coll), (coll))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_I18N, void, ucol_setAttribute,
                        (UCollator * coll, UColAttribute attr, UColAttributeValue value, UErrorCode* err),
                        (coll, attr, value, err))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_I18N, UCollationResult, ucol_strcoll,
                        (const UCollator* coll, const UChar* a, int32_t la, const UChar* b, int32_t lb),
                        (coll, a, la, b, lb))
TOLVA_FORWARD_ON_DEMAND(TOLVA_ICU_I18N, int32_t, ucol_getSortKey,
                        (const UCollator* coll, const UChar* source, int32_t length, uint8_t* result,
                         int32_t capacity),
                        (coll, source, length, result, capacity))
