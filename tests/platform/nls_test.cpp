#include "platform/nls.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/status.h"
#include "support/test_env.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.c_str()); }

NLS_PINFO Load(WORD id) {
  NLS_PINFO info = nullptr;
  EXPECT_EQ(NLS_load_charset(id, &info), NOERROR) << "charset " << id;
  return info;
}

// Translates all of `in` with an output buffer of `cap` bytes.
std::string Translate(const std::string& in, WORD flags, NLS_PINFO info, DWORD cap,
                      STATUS* status = nullptr) {
  std::string out(cap, '\0');
  DWORD len = cap;
  STATUS s = NLS_translate(Bytes(in), static_cast<DWORD>(in.size()),
                           reinterpret_cast<BYTE*>(out.data()), &len, flags, info);
  if (status) *status = s;
  EXPECT_LE(len, cap);
  out.resize(len);
  return out;
}

int Sign(int v) { return (v > 0) - (v < 0); }

const char kMixed[] =
    "Ångström naïve café ß, Ελληνικά, Русский, עברית, 中文, 日本語, 한국어, ｱｲｳ, €, 😀𝄞";

TEST(NlsLmbcs, MixedScriptsSurviveTheRoundTrip) {
  const std::string utf8 = kMixed;
  const std::string lmbcs = LmbcsFromUtf8(utf8);
  ASSERT_FALSE(lmbcs.empty());
  EXPECT_EQ(Utf8FromLmbcs(lmbcs), utf8);
  EXPECT_EQ(LmbcsFromUtf16(Utf16FromLmbcs(lmbcs)), lmbcs);

  // The same through OSTranslate, both ways and through UTF-16, with a NUL kept as a NUL.
  const std::string withNul = utf8 + std::string(1, '\0') + "x";
  std::vector<char> l(withNul.size() * 4), u(withNul.size() * 4), back(withNul.size() * 4);
  const DWORD cap = static_cast<DWORD>(l.size());
  DWORD ln = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, withNul.data(),
                         static_cast<DWORD>(withNul.size()), l.data(), cap);
  EXPECT_EQ(std::string(l.data(), ln), lmbcs + std::string(1, '\0') + "x");
  DWORD un = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, l.data(), ln, u.data(), cap);
  DWORD bn = OSTranslate(OS_TRANSLATE_UNICODE_TO_LMBCS, u.data(), un, back.data(), cap);
  EXPECT_EQ(std::string(back.data(), bn), std::string(l.data(), ln));
  DWORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, back.data(), bn, u.data(), cap);
  EXPECT_EQ(std::string(u.data(), n), withNul);
}

TEST(NlsLmbcs, BytesMatchTheConverterFixtures) {
  const std::string utf8 = tolva_test::ReadFile(tolva_test::FixturePath("lmbcs/chars.utf8"));
  const std::string lmbcs = tolva_test::ReadFile(tolva_test::FixturePath("lmbcs/chars.lmbcs"));
  ASSERT_FALSE(utf8.empty());
  ASSERT_FALSE(lmbcs.empty());
  const auto u = Lines(utf8), l = Lines(lmbcs);
  ASSERT_EQ(u.size(), l.size());
  for (size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ(Hex(LmbcsFromUtf8(u[i])), Hex(l[i])) << "line " << i + 1 << ": " << u[i];
    EXPECT_EQ(Utf8FromLmbcs(l[i]), u[i]) << "line " << i + 1;
  }
  EXPECT_EQ(LmbcsFromUtf8(utf8), lmbcs);
}

// LmbcsCharBytes must agree with the converter on where every character ends.
TEST(NlsLmbcs, CharBytesAgreesWithTheConverter) {
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> owner(ucnv_open("LMBCS-1", &e), ucnv_close);
  UConverter* cnv = owner.get();
  ASSERT_TRUE(U_SUCCESS(e));
  std::vector<UChar32> sample;
  for (UChar32 c = 1; c < 0x600; ++c) sample.push_back(c);
  for (UChar32 c = 0x600; c < 0x30000; c += 7) sample.push_back(c);
  for (UChar32 c : {0xE01, 0x3042, 0x30A2, 0x4E2D, 0xAC00, 0xFF71, 0xFF9F, 0xFFFD, 0xF600,
                    0xF6A0, 0x10000, 0x1D11E, 0x1F600, 0x10FFFD})
    sample.push_back(c);

  std::string all;
  std::vector<size_t> lengths;
  for (UChar32 c : sample) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    UChar u[2];
    int32_t un = 0;
    U16_APPEND_UNSAFE(u, un, c);
    char buf[16];
    e = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(cnv, buf, sizeof buf, u, un, &e);
    ASSERT_TRUE(U_SUCCESS(e)) << std::hex << c;
    const BYTE* b = reinterpret_cast<const BYTE*>(buf);
    ASSERT_EQ(LmbcsCharBytes(b, n), static_cast<size_t>(n)) << "U+" << std::hex << c << ": "
                                                            << Hex(std::string(buf, n));
    // Cut short, the character never claims more than what is there.
    for (int32_t avail = 1; avail < n; ++avail) {
      size_t k = LmbcsCharBytes(b, avail);
      ASSERT_TRUE(k >= 1 && k <= static_cast<size_t>(avail)) << std::hex << c << " " << avail;
    }
    all.append(buf, n);
    lengths.push_back(n);
  }

  // Walking the whole text finds the same boundaries, and counting agrees.
  size_t pos = 0, i = 0;
  while (pos < all.size()) {
    ASSERT_LT(i, lengths.size());
    size_t k = LmbcsCharBytes(Bytes(all) + pos, all.size() - pos);
    ASSERT_EQ(k, lengths[i]) << "character " << i;
    pos += k;
    ++i;
  }
  EXPECT_EQ(i, lengths.size());
  DWORD chars = 0;
  EXPECT_EQ(NLS_string_chars(Bytes(all), static_cast<DWORD>(all.size()), &chars, nullptr),
            NOERROR);
  EXPECT_EQ(chars, lengths.size());
}

TEST(NlsLmbcs, CharBytesOnBrokenInput) {
  struct Case {
    std::string bytes;
    size_t avail;
    size_t expected;
    bool whole;  // the bytes found are all that the first byte announces
  } cases[] = {
      {"\x10\x00", 3, 1, false},             // NUL inside a double-byte character ends it
      {std::string("\x14\x41\x00", 3), 3, 2, false},
      {"\x07", 1, 1, true},                 // announces no group
      {"\x1f", 1, 1, true},
      {"\x0f", 1, 1, false},                // control group cut short
      {"\x14\xd8\x3d\x14\x41", 5, 3, true}, // lead surrogate without its trail: one unit
      {"\x14\xd8\x3d\x14\xf6\xde", 5, 3, true},  // a pair cut short: its first unit
      {"\x10\x92\x86", 2, 2, false},
      {"A", 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LmbcsCharBytes(Bytes(c.bytes), c.avail), c.expected) << Hex(c.bytes);
    EXPECT_EQ(LmbcsCharIsWhole(Bytes(c.bytes), c.expected), c.whole) << Hex(c.bytes);
  }
  EXPECT_EQ(LmbcsCharBytes(Bytes("\x14\xd8\x3d\x14\xf6\xde"), SIZE_MAX), 6u);
}

TEST(NlsLmbcs, CopiesAreCutAtAWholeCharacter) {
  const std::string text = std::string("ab\x10\x92\x86") + "c";  // a double-byte character
  struct Case {
    size_t size;
    STATUS status;
    std::string copied;
  } cases[] = {
      {7, NOERROR, text},           // fits with its terminator
      {6, ERR_NOT_FIT, text.substr(0, 5)},
      {5, ERR_NOT_FIT, "ab"},       // the character does not fit whole: it is left out
      {3, ERR_NOT_FIT, "ab"},
      {1, ERR_NOT_FIT, ""},
  };
  for (const auto& c : cases) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    size_t written = 99;
    EXPECT_EQ(CopyLmbcsText(text, out, c.size, &written), c.status) << c.size;
    EXPECT_EQ(std::string(out), c.copied) << c.size;
    EXPECT_EQ(written, c.copied.size());
    EXPECT_EQ(out[c.size], 'x') << "wrote past the buffer";
    EXPECT_EQ(LmbcsFitBytes(text, c.size - 1), c.copied.size());
  }
  char out[4] = "xyz";
  EXPECT_EQ(CopyLmbcsText(text, out, 0), ERR_BAD_ARG);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(CopyLmbcsText(text, nullptr, 4), ERR_BAD_ARG);
}

TEST(NlsCharsets, EveryIdLoadsOrAnswersNoCharset) {
  const WORD withConverter[] = {171, 170, 160, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 3311,
                                3356, 3357, 80, 81, 82, 85, 3310, 144, 23, 3301, 3302, 3303,
                                3304, 26, 27, 28, 3276, 3308, 64, 3072, 3306, 3307, 3309, 3358,
                                256, 257, 258};
  for (WORD id : withConverter) {
    NLS_PINFO info = nullptr;
    ASSERT_EQ(NLS_load_charset(id, &info), NOERROR) << id;
    EXPECT_EQ(NLS_charset_id(info), id);
    // Plain ASCII letters come through every set (EBCDIC included) and back.
    const std::string lmbcs = "Abc";
    std::string there = Translate(lmbcs, 0x90, info, 64);
    EXPECT_EQ(Translate(there, NLS_TARGETISLMBCS, info, 64), lmbcs) << id;
    EXPECT_EQ(NLS_unload_charset(info), NOERROR);
  }
  const WORD without[] = {0, 25, 2816, 2817, 2832, 3275, 3277, 3278, 3299, 3300, 3305, 3312,
                          3313, 3314, 3315, 3316, 3338, 1, 9999};
  for (WORD id : without) {
    NLS_PINFO info = OSGetLMBCSCLS();
    EXPECT_EQ(NLS_load_charset(id, &info), ERR_NO_CHARSET) << id;
    EXPECT_EQ(info, nullptr);
  }
  EXPECT_EQ(NLS_charset_id(OSGetLMBCSCLS()), NLS_CS_LMBCS);
}

TEST(NlsTranslate, ToAndFromOtherSets) {
  struct Case {
    WORD id;
    const char* utf8;
    std::string bytes;  // the text in that set
  } cases[] = {
      {NLS_CS_ISO88591, "café", "caf\xe9"},
      {NLS_CS_CP1252, "€‘x’", "\x80\x91x\x92"},
      {NLS_CS_SJIS, "日本ｱ", "\x93\xfa\x96\x7b\xb1"},
      {NLS_CS_UNICODE, "é😀", std::string("\xe9\x00\x3d\xd8\x00\xde", 6)},
      {NLS_CS_KOI8, "Жж", "\xf6\xd6"},
      {NLS_CS_ISO88597, "Ωα", "\xd9\xe1"},
      {NLS_CS_UTF8, "Ж😀", "Ж😀"},
  };
  for (const auto& c : cases) {
    NLS_PINFO info = Load(c.id);
    const std::string lmbcs = LmbcsFromUtf8(c.utf8);
    EXPECT_EQ(Hex(Translate(lmbcs, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, info, 64)),
              Hex(c.bytes))
        << c.id;
    EXPECT_EQ(Hex(Translate(c.bytes, NLS_TARGETISLMBCS, info, 64)), Hex(lmbcs)) << c.id;
    // Unicode targets are UTF-8 whatever the table.
    EXPECT_EQ(Translate(lmbcs, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, info, 64), c.utf8);
  }

  // Unmapped characters become "?"; undecodable bytes become "?" or, for Unicode, U+FFFD.
  NLS_PINFO latin1 = Load(NLS_CS_ISO88591);
  EXPECT_EQ(Translate(LmbcsFromUtf8("a中b"), 0x90, latin1, 64), "a?b");
  NLS_PINFO utf8 = Load(NLS_CS_UTF8);
  EXPECT_EQ(Translate("a\xff\xc3", NLS_TARGETISLMBCS, utf8, 64), "a??");
  EXPECT_EQ(Translate("a\x07" "b\x10\x81", 0x90, utf8, 64), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  NLS_PINFO sjis = Load(NLS_CS_SJIS);
  EXPECT_EQ(Translate(LmbcsFromUtf8("aéb"), 0x90, sjis, 64), "a?b");

  // Conflicting flags.
  STATUS s;
  Translate("a", NLS_SOURCEISLMBCS | NLS_SOURCEISUNICODE | NLS_TARGETISPLATFORM, utf8, 8, &s);
  EXPECT_EQ(s, ERR_BAD_ARG);
  Translate("a", NLS_TARGETISLMBCS | NLS_TARGETISUNICODE, utf8, 8, &s);
  EXPECT_EQ(s, ERR_BAD_ARG);
}

TEST(NlsTranslate, WholeCharactersWhenTheOutputDoesNotFit) {
  struct Case {
    WORD id;
    WORD flags;
    const char* utf8;  // the source, given as UTF-8 and turned into the source set
    bool sourceIsLmbcs;
    DWORD cap;
    const char* fitted;  // what must come out, as UTF-8
  } cases[] = {
      {NLS_CS_UTF8, 0x90, "a中b", true, 3, "a"},         // 中 needs three UTF-8 bytes
      {NLS_CS_UTF8, 0x90, "a中b", true, 4, "a中"},
      {NLS_CS_UTF8, 0x90, "a😀", true, 4, "a"},
      {NLS_CS_UTF8, NLS_TARGETISLMBCS, "a中b", false, 3, "a"},  // 中 is three LMBCS bytes
      {NLS_CS_UTF8, NLS_TARGETISLMBCS, "é😀", false, 6, "é"},   // 😀 is six LMBCS bytes
      {NLS_CS_UNICODE, 0x90, "a😀", true, 5, "a"},        // a surrogate pair stays whole
      {NLS_CS_LMBCS, 0x90, "ab中", true, 4, "ab"},        // identity copy, cut whole
      {NLS_CS_SJIS, 0x90, "日本", true, 3, "日"},
  };
  for (const auto& c : cases) {
    NLS_PINFO info = Load(c.id);
    NLS_PINFO utf8 = Load(NLS_CS_UTF8);
    std::string source = c.sourceIsLmbcs ? LmbcsFromUtf8(c.utf8) : c.utf8;
    STATUS s;
    std::string out = Translate(source, c.flags, info, c.cap, &s);
    EXPECT_EQ(s, ERR_NOT_FIT) << c.utf8 << " cap " << c.cap;
    // Read back what came out: it must be exactly the whole characters that fit.
    std::string lmbcs = (c.flags & NLS_TARGETISLMBCS) ? out : Translate(out, 0x08, info, 64);
    EXPECT_EQ(Translate(lmbcs, 0x90, utf8, 64), c.fitted) << c.utf8 << " cap " << c.cap;

    // Measuring answers the full length, and that length is enough.
    DWORD need = 0;
    ASSERT_EQ(NLS_translate(Bytes(source), static_cast<DWORD>(source.size()), nullptr, &need,
                            c.flags, info),
              NOERROR);
    std::string full = Translate(source, c.flags, info, need, &s);
    EXPECT_EQ(s, NOERROR);
    EXPECT_EQ(full.size(), need);
  }

  // A stateful set cut short is still well formed: it reads back without a broken character.
  NLS_PINFO jis = Load(3276);
  std::string lmbcs = LmbcsFromUtf8("日本語abc");
  for (DWORD cap = 1; cap < 20; ++cap) {
    STATUS s;
    std::string out = Translate(lmbcs, 0x90, jis, cap, &s);
    std::string back = Translate(out, NLS_TARGETISLMBCS, jis, 64);
    EXPECT_EQ(back.find('?'), std::string::npos) << "cap " << cap;
    EXPECT_EQ(lmbcs.compare(0, back.size(), back), 0) << "cap " << cap;
  }
}

TEST(NlsTranslate, OneCodePointInFourBytes) {
  // Unicode to LMBCS with one code point as four little-endian bytes.
  auto translate = [](uint32_t cp, STATUS* s) {
    BYTE in[4] = {BYTE(cp), BYTE(cp >> 8), BYTE(cp >> 16), BYTE(cp >> 24)};
    BYTE out[6];
    DWORD len = sizeof out;
    *s = NLS_translate(in, 4, out, &len, NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
  };
  STATUS s;
  EXPECT_EQ(translate(0xE9, &s), LmbcsFromUtf8("é"));
  EXPECT_EQ(s, NOERROR);
  EXPECT_EQ(translate(0x4E2D, &s), LmbcsFromUtf8("中"));
  EXPECT_EQ(s, NOERROR);
  translate(0x1F600, &s);
  EXPECT_EQ(s, ERR_INVALID_DATA);
  // Two UTF-16 units are still two characters.
  EXPECT_EQ(translate(0x00620061, &s), "ab");
  EXPECT_EQ(s, NOERROR);
}

TEST(NlsTranslate, OSTranslateInPlaceAndCutShort) {
  char buf[32] = "Grüße";  // UTF-8, translated in place
  DWORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, buf, 7, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), LmbcsFromUtf8("Grüße"));
  n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, buf, n, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "Grüße");

  // "ü" is two UTF-8 bytes: a size of 3 keeps "Gr" only.
  std::string lmbcs = LmbcsFromUtf8("Grüße");
  char out[8];
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(),
                        static_cast<DWORD>(lmbcs.size()), out, 3),
            2u);
  // UTF-16 output keeps surrogate pairs whole.
  std::string emoji = LmbcsFromUtf8("a😀");
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, emoji.data(),
                        static_cast<DWORD>(emoji.size()), out, 5),
            2u);
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, emoji.data(),
                        static_cast<DWORD>(emoji.size()), out, 6),
            6u);
  // MAXWORD: up to the NUL.
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "abc", MAXWORD, out, sizeof out), 3u);
  EXPECT_EQ(OSTranslate(9, "abc", 3, out, sizeof out), 0u);
}

TEST(NlsMeasure, CharsAndBytes) {
  // LMBCS: a (1) é (1) 中 (3) 😀 (6) b (1).
  const std::string lmbcs = LmbcsFromUtf8("aé中😀b");
  ASSERT_EQ(lmbcs.size(), 12u);
  DWORD chars = 0;
  EXPECT_EQ(NLS_string_chars(Bytes(lmbcs), 12, &chars, nullptr), NOERROR);
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(NLS_string_chars(Bytes(lmbcs), MAXWORD, &chars, nullptr), NOERROR);
  EXPECT_EQ(chars, 5u);

  struct Case {
    DWORD n;
    DWORD bytes;
  } lmbcsCases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 11}, {5, 12}, {9, 12}, {MAXWORD, 13}};
  for (const auto& c : lmbcsCases) {
    DWORD bytes = 0;
    EXPECT_EQ(NLS_string_bytes(Bytes(lmbcs), c.n, &bytes, nullptr), NOERROR);
    EXPECT_EQ(bytes, c.bytes) << "n " << c.n;
  }

  // Other sets measure in their own terms.
  struct SetCase {
    WORD id;
    std::string text;  // NUL-terminated in the set
    DWORD chars;
    DWORD firstTwo;   // bytes of the first two characters
    DWORD toNul;      // bytes to the NUL, terminator included
  } sets[] = {
      {NLS_CS_SJIS, "\x93\xfa" "a\xb1\x96\x7b", 4, 3, 7},
      {NLS_CS_UTF8, "中😀b", 3, 7, 9},
      {NLS_CS_UNICODE, std::string("\x3d\xd8\x00\xde" "a\0b\0\0\0", 10), 3, 6, 10},
      {NLS_CS_ISO88591, "caf\xe9", 4, 2, 5},
  };
  for (const auto& c : sets) {
    NLS_PINFO info = Load(c.id);
    const DWORD len = c.toNul - (c.id == NLS_CS_UNICODE ? 2 : 1);
    EXPECT_EQ(NLS_string_chars(Bytes(c.text), len, &chars, info), NOERROR);
    EXPECT_EQ(chars, c.chars) << c.id;
    DWORD bytes = 0;
    EXPECT_EQ(NLS_string_bytes(Bytes(c.text), 2, &bytes, info), NOERROR);
    EXPECT_EQ(bytes, c.firstTwo) << c.id;
    EXPECT_EQ(NLS_string_bytes(Bytes(c.text), MAXWORD, &bytes, info), NOERROR);
    EXPECT_EQ(bytes, c.toNul) << c.id;
  }

  // A long text: measuring the first character does not depend on the rest.
  NLS_PINFO sjis = Load(NLS_CS_SJIS);
  std::string longText(100000, 'a');
  longText[0] = '\x93';
  longText[1] = '\xfa';
  DWORD bytes = 0;
  EXPECT_EQ(NLS_string_bytes(Bytes(longText), 1, &bytes, sjis), NOERROR);
  EXPECT_EQ(bytes, 2u);
}

TEST(NlsClasses, ZeroMeansInTheClass) {
  struct Case {
    const char* utf8;
    int alpha, alnum, space, cntrl, digit, punct;  // 0: in the class
  } cases[] = {
      {"a", 0, 0, 1, 1, 1, 1},  {"Z", 0, 0, 1, 1, 1, 1},  {"é", 0, 0, 1, 1, 1, 1},
      {"Ж", 0, 0, 1, 1, 1, 1},  {"中", 0, 0, 1, 1, 1, 1}, {"5", 1, 0, 1, 1, 0, 1},
      {" ", 1, 1, 0, 1, 1, 1},  {"\t", 1, 1, 0, 0, 1, 1}, {"\x01", 1, 1, 1, 0, 1, 1},
      {"!", 1, 1, 1, 1, 1, 0},  {"$", 1, 1, 1, 1, 1, 0},  {"€", 1, 1, 1, 1, 1, 0},
      {"😀", 1, 1, 1, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const std::string lmbcs = LmbcsFromUtf8(c.utf8);
    const BYTE* p = Bytes(lmbcs);
    EXPECT_EQ(NLS_isalpha(p, nullptr), c.alpha) << c.utf8;
    EXPECT_EQ(NLS_isalnum(p, nullptr), c.alnum) << c.utf8;
    EXPECT_EQ(NLS_isspace(p, nullptr), c.space) << c.utf8;
    EXPECT_EQ(NLS_iscntrl(p, nullptr), c.cntrl) << c.utf8;
    EXPECT_EQ(NLS_isdigit(p, nullptr), c.digit) << c.utf8;
    EXPECT_EQ(NLS_ispunct(p, nullptr), c.punct) << c.utf8;
  }
  // In another set, and on bytes that form no character.
  NLS_PINFO latin1 = Load(NLS_CS_ISO88591);
  EXPECT_EQ(NLS_isalpha(Bytes("\xe9"), latin1), 0);
  NLS_PINFO sjis = Load(NLS_CS_SJIS);
  EXPECT_EQ(NLS_isalpha(Bytes("\x93\xfa"), sjis), 0);
  EXPECT_EQ(NLS_isalpha(Bytes("\x93"), sjis), 1);  // lead byte, then the NUL
  EXPECT_EQ(NLS_ispunct(Bytes("\x07"), nullptr), 1);
  EXPECT_EQ(NLS_iscntrl(Bytes("\x10"), nullptr), 1);
}

TEST(NlsCompare, StrengthFollowsTheFlags) {
  struct Case {
    const char* a;
    const char* b;
    int none, accent, casing, both;  // expected sign per flags 0, 1, 2, 3
  } cases[] = {
      {"resume", "résumé", 0, -1, 0, -1},
      {"a", "A", 0, 0, -1, -1},
      {"Résumé", "resume", 0, 1, 1, 1},
      {"apple", "Banana", -1, -1, -1, -1},
      {"Zebra", "apple", 1, 1, 1, 1},
      {"côte", "cote", 0, 1, 0, 1},
      {"", "a", -1, -1, -1, -1},
      {"same", "same", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string a = LmbcsFromUtf8(c.a), b = LmbcsFromUtf8(c.b);
    const int expected[] = {c.none, c.accent, c.casing, c.both};
    for (WORD flags = 0; flags < 4; ++flags) {
      int r = OSCompareText(a.data(), static_cast<DWORD>(a.size()), b.data(),
                            static_cast<DWORD>(b.size()), flags);
      EXPECT_EQ(Sign(r), expected[flags]) << c.a << " vs " << c.b << " flags " << flags;
      EXPECT_EQ(Sign(OSCompareText(b.data(), static_cast<DWORD>(b.size()), a.data(),
                                   static_cast<DWORD>(a.size()), flags)),
                -expected[flags]);
    }
  }
  EXPECT_EQ(OSCompareText("abc", MAXWORD, "abc\0zzz", 3, 0), 0);
}

// Arbitrary bytes never crash a call or make it read past its input (the sanitizer build
// checks the reads).
TEST(NlsRobustness, ArbitraryBytes) {
  std::mt19937 rng(20240611);
  NLS_PINFO sets[] = {nullptr, Load(NLS_CS_UTF8), Load(NLS_CS_SJIS), Load(NLS_CS_UNICODE),
                      Load(3276), Load(NLS_CS_GB18030)};
  // Bytes below 0x20 are group bytes in LMBCS: draw them often.
  std::uniform_int_distribution<int> len(0, 24), any(0, 255), low(0, 0x1F), pick(0, 3);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int i = len(rng); i > 0; --i) text += static_cast<char>(pick(rng) ? any(rng) : low(rng));
    const DWORD n = static_cast<DWORD>(text.size());
    std::vector<BYTE> heap(text.begin(), text.end());  // exact size: over-reads show
    const BYTE* p = heap.data();
    for (size_t i = 0; i < heap.size();) {
      size_t k = LmbcsCharBytes(p + i, heap.size() - i);
      ASSERT_GE(k, 1u);
      ASSERT_LE(k, heap.size() - i);
      i += k;
    }
    Utf8FromLmbcs(text);
    Utf16FromLmbcs(text);
    LmbcsFromUtf8(text);
    OSCompareText(text.data(), n, "abc", 3, static_cast<WORD>(round & 3));
    for (NLS_PINFO info : sets) {
      DWORD chars, bytes, outLen = 8;
      BYTE out[8];
      NLS_string_chars(p, n, &chars, info);
      NLS_translate(p, n, out, &outLen, 0x90, info);
      outLen = 8;
      NLS_translate(p, n, out, &outLen, NLS_TARGETISLMBCS, info);
      // Calls that take a NUL-terminated text get one.
      const std::string z = text + std::string(4, '\0');
      NLS_string_bytes(Bytes(z), 3, &bytes, info);
      NLS_string_bytes(Bytes(z), MAXWORD, &bytes, info);
      for (size_t i = 0; i < text.size(); ++i) {
        NLS_isalpha(Bytes(z) + i, info);
        NLS_ispunct(Bytes(z) + i, info);
      }
    }
  }
}

}  // namespace

namespace {

// ICU comes in with the first translation, not with the process: a run that translates
// nothing (here `tolva --version`) never opens it, and the first call of a process works.
// libgd (with the image libraries behind it) and cJSON are opened on demand the same way.
TEST(NlsIcu, NotLoadedAtStartUp) {
  const char* bin = std::getenv("TOLVA_BIN");
  ASSERT_NE(bin, nullptr);
  // LD_DEBUG=files has the loader name every library it opens.
  const std::string cmd = "LD_DEBUG=files '" + std::string(bin) + "' --version 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string log;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) log.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  ASSERT_NE(log.find("libc.so"), std::string::npos) << "the loader listed nothing:\n" << log;
  EXPECT_EQ(log.find("libicu"), std::string::npos)
      << "an ICU call is linked directly; forward it in platform/nls.cpp:\n" << log;
  EXPECT_EQ(log.find("libgd"), std::string::npos)
      << "a libgd call is linked directly; forward it in platform/ondemand_gd.cpp:\n" << log;
  EXPECT_EQ(log.find("libcjson"), std::string::npos)
      << "a cJSON call is linked directly; forward it in platform/ondemand_cjson.cpp:\n" << log;
}

TEST(NlsIcu, ConvertersAndCollatorsWorkWhenFirstUsed) {
  EXPECT_EQ(Utf8FromLmbcs(LmbcsFromUtf8("Grüße, 東京")), "Grüße, 東京");
  EXPECT_LT(OSCompareText("a", 1, "B", 1, 0), 0);
  EXPECT_EQ(NLS_isalpha(Bytes("x"), nullptr), 0);
}

}  // namespace
