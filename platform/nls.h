// Character sets, through ICU. Text inside the library is LMBCS (ICU's "LMBCS-1"); every other
// set is reached through these calls. Character sets are named by their Notes ids; one table
// in nls.cpp maps each id to its ICU converter. ICU itself is opened by the first call that
// needs it (see the end of nls.cpp), not when the process starts.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// Character-set ids in use.
constexpr WORD NLS_CS_DEFAULT = 0;    // no translation (callers skip the load)
constexpr WORD NLS_CS_ASCII = 31;
constexpr WORD NLS_CS_ISO88591 = 32;
constexpr WORD NLS_CS_ISO88597 = 38;
constexpr WORD NLS_CS_CP1250 = 80;
constexpr WORD NLS_CS_CP1251 = 81;
constexpr WORD NLS_CS_CP1252 = 82;
constexpr WORD NLS_CS_UNICODE = 160;  // UCS-2 / UTF-16LE
constexpr WORD NLS_CS_UTF7 = 170;
constexpr WORD NLS_CS_UTF8 = 171;
constexpr WORD NLS_CS_LMBCS = 256;    // 256-258: LMBCS itself (identity)
constexpr WORD NLS_CS_SJIS = 28;
constexpr WORD NLS_CS_BIG5 = 26;
constexpr WORD NLS_CS_GB18030 = 27;
constexpr WORD NLS_CS_KOI8 = 3308;
// IBM code page 437, the set zip archives assume for member names they do not mark as UTF-8.
// The platform's own id: no Notes table names this set.
constexpr WORD NLS_CS_IBMCP437 = 3437;
// Korean: the Notes id of EUC-KR, read and written as windows-949 (the Unified Hangul Code, a
// superset of EUC-KR that browsers and mail programs read for every EUC-KR label), and the
// platform's own id of ISO-2022-KR (RFC 1557 mail), which no Notes table tells from EUC-KR.
constexpr WORD NLS_CS_EUCKR = 3303;
constexpr WORD NLS_CS_ISO2022KR = 3922;
// Further sets web pages and mails are written in, which no Notes table names: the platform's
// own ids.
constexpr WORD NLS_CS_IBM866 = 3866;
constexpr WORD NLS_CS_ISO885913 = 3913;
constexpr WORD NLS_CS_ISO885914 = 3914;
constexpr WORD NLS_CS_KOI8U = 3921;
constexpr WORD NLS_CS_MACINTOSH = 3923;
constexpr WORD NLS_CS_MACCYRILLIC = 3924;
constexpr WORD NLS_CS_CP1253 = 3925;
constexpr WORD NLS_CS_CP1254 = 3926;
constexpr WORD NLS_CS_CP1256 = 3927;
constexpr WORD NLS_CS_CP1257 = 3928;
constexpr WORD NLS_CS_BIG5HKSCS = 3929;
constexpr WORD NLS_CS_UTF16BE = 3930;

// Translation flags of NLS_translate.
constexpr WORD NLS_TARGETISLMBCS = 0x08;    // source: the table's set
constexpr WORD NLS_SOURCEISLMBCS = 0x10;
constexpr WORD NLS_TARGETISUNICODE = 0x20;
constexpr WORD NLS_SOURCEISUNICODE = 0x40;  // UTF-16LE
constexpr WORD NLS_TARGETISPLATFORM = 0x80; // the table's set

// Modes of OSTranslate.
constexpr WORD OS_TRANSLATE_NATIVE_TO_LMBCS = 0;  // UTF-8 -> LMBCS
constexpr WORD OS_TRANSLATE_LMBCS_TO_NATIVE = 1;  // LMBCS -> UTF-8
constexpr WORD OS_TRANSLATE_UNICODE_TO_LMBCS = 2; // UTF-16LE -> LMBCS
constexpr WORD OS_TRANSLATE_LMBCS_TO_UNICODE = 3; // LMBCS -> UTF-16LE

// Flags of OSCompareText.
constexpr WORD COMPARE_ACCENT_SENSITIVE = 0x0001;
constexpr WORD COMPARE_CASE_SENSITIVE = 0x0002;

// A loaded character-set table.
struct NLS_INFO;
using NLS_PINFO = NLS_INFO*;

// The LMBCS table itself (never unloaded).
NLS_PINFO OSGetLMBCSCLS();

// ERR_NO_CHARSET when the id has no converter; callers then copy text unchanged.
STATUS NLS_load_charset(WORD csid, NLS_PINFO* info);
STATUS NLS_unload_charset(NLS_PINFO info);
WORD NLS_charset_id(NLS_PINFO info);

// Translates `inLen` bytes. *outLen: in = capacity of `out`, out = bytes written. Whole
// characters only: ERR_NOT_FIT when something did not fit (what fitted is written).
// `out` null measures: *outLen = bytes needed. Unmapped characters become "?"; so do bytes
// that do not decode, which come out as U+FFFD when the target is Unicode. Unicode targets
// (0x20) are UTF-8. With 0x48, four bytes that read as one little-endian code point translate
// as that code point; above U+FFFF they answer ERR_INVALID_DATA. Conflicting flags (two
// sources or two targets) answer ERR_BAD_ARG. Text lengths of MAXWORD here and below mean "up
// to the NUL" (never read past MAXWORD bytes).
STATUS NLS_translate(const BYTE* in, DWORD inLen, BYTE* out, DWORD* outLen, WORD flags,
                     NLS_PINFO info);

// LMBCS <-> UTF-8 / UTF-16LE by mode; a NUL translates to a NUL; `in == out` is allowed.
// Answers the bytes written (at most size, whole characters; no terminator added).
DWORD OSTranslate(WORD mode, const char* in, DWORD len, char* out, DWORD size);

// Characters in `len` bytes of a text in the table's set (LMBCS when info is null).
STATUS NLS_string_chars(const BYTE* text, DWORD len, DWORD* chars, NLS_PINFO info);
// Bytes of the first `n` characters; n = MAXWORD counts to the NUL, terminator included.
// The text must end in a NUL: fewer than `n` characters before it answer the bytes up to it.
STATUS NLS_string_bytes(const BYTE* text, DWORD n, DWORD* bytes, NLS_PINFO info);

// Class tests on the character at `p` (LMBCS when info is null): 0 when the character IS in
// the class, else 1 (bytes that form no character are in no class). Punctuation includes
// symbols, as C's ispunct does for ASCII.
int NLS_isalpha(const BYTE* p, NLS_PINFO info);
int NLS_isalnum(const BYTE* p, NLS_PINFO info);
int NLS_isspace(const BYTE* p, NLS_PINFO info);
int NLS_iscntrl(const BYTE* p, NLS_PINFO info);
int NLS_isdigit(const BYTE* p, NLS_PINFO info);
int NLS_ispunct(const BYTE* p, NLS_PINFO info);

// Collation compare of two LMBCS texts: < 0, 0, > 0. Without flags only base letters count;
// COMPARE_ACCENT_SENSITIVE adds accents, COMPARE_CASE_SENSITIVE adds case.
int OSCompareText(const char* t1, DWORD l1, const char* t2, DWORD l2, WORD flags);

struct UCollator;
namespace platform {
// The ICU collator OSCompareText uses for these flags (opened once per thread and kept), so
// that sort keys built elsewhere order exactly as OSCompareText compares; null when ICU fails.
UCollator* CollatorForFlags(WORD flags);
}  // namespace platform

// The set a label of the WHATWG Encoding Standard's table names, as browsers read text so
// labelled (a page's meta or XML declaration, a mail part's charset=, an encoded word): the
// label is matched whole, without regard to ASCII case or the blanks around it. ISO-8859-1 and
// US-ASCII read as windows-1252, ISO-8859-9 as windows-1254, ISO-8859-11 as windows-874,
// EUC-KR as windows-949, Big5 as Big5-HKSCS, GBK as GB18030, as browsers read them; the
// Standard's "replacement" labels ISO-2022-KR and csISO2022KR read as ISO-2022-KR itself.
// 0 for any other name, and for the labels of sets ICU has no converter for (ISO-8859-16,
// x-user-defined, HZ-GB-2312 and ISO-2022-CN, which browsers read as one U+FFFD).
WORD WebLabelCharsetId(std::string_view label);
// The ICU converter name of the set `id` (null when it has none here).
const char* CharsetConverterName(WORD id);
// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF; nothing cut short at the end).
bool IsWellFormedUtf8(std::string_view bytes);
// UTF-8 bytes with each ill-formed sequence read as U+FFFD, one for each maximal subpart (as
// browsers and the WHATWG Encoding Standard's decoder read them); valid text stays as it is.
std::string Utf8WithReplacements(std::string_view bytes);

// C++ conveniences over the same converters.
std::string LmbcsFromUtf8(std::string_view utf8);
std::string Utf8FromLmbcs(std::string_view lmbcs);
std::u16string Utf16FromLmbcs(std::string_view lmbcs);
std::string LmbcsFromUtf16(std::u16string_view utf16);
// The longest start of a UTF-8 text of at most `maxBytes` bytes that ends between characters.
std::string Utf8Prefix(std::string_view utf8, size_t maxBytes);
// Bytes of the LMBCS character at `p` (1 at least, never more than `avail`; 0 when `avail` is
// 0). A NUL inside a character ends it short; a surrogate pair in group 0x14 is one character.
// Reads no byte past a NUL, so `avail` may be SIZE_MAX for a NUL-terminated text.
size_t LmbcsCharBytes(const BYTE* p, size_t avail);
// True when the `n` bytes at `p` are the whole character their first byte announces; false for
// one cut short (by a NUL or the end of its text). Copied into other text, a cut character's
// group byte would take the bytes after it as its own.
bool LmbcsCharIsWhole(const BYTE* p, size_t n);
// U+FFFD in LMBCS, what a character that cannot be read stands for.
inline constexpr char kLmbcsReplacement[] = "\x14\xFF\xFD";
// Bytes of the longest run of whole LMBCS characters at the start of `text` that fits in
// `cap` bytes (all of `text` when it fits).
size_t LmbcsFitBytes(std::string_view text, size_t cap);
// Copies `text` into out[size], terminator included. A text that does not fit is cut after
// the last whole character that does and answers ERR_NOT_FIT; ERR_BAD_ARG (nothing written)
// when `out` is null or `size` is 0. *written (may be null) gets the bytes copied, the
// terminator not counted.
STATUS CopyLmbcsText(std::string_view text, char* out, size_t size, size_t* written = nullptr);
