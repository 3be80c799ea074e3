// The labels of mail and web text as their readers take them: the set each label is read in
// (ISO-8859-1 and US-ASCII as windows-1252, EUC-KR as windows-949, ISO-2022-KR as itself),
// Korean of both forms through those sets, and a part's parameters written without the junk
// after a value that no reader takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "platform/nls.h"
#include "session/charset.h"

namespace {

TEST(MailLabels, ReadInTheSetBrowsersReadThem) {
  const struct {
    const char* label;
    WORD id;
  } cases[] = {
      {"iso-8859-1", NLS_CS_CP1252},   {"Latin1", NLS_CS_CP1252},         {"US-ASCII", NLS_CS_CP1252},
      {"windows-1252", NLS_CS_CP1252}, {"euc-kr", NLS_CS_EUCKR},          {"ks_c_5601-1987", NLS_CS_EUCKR},
      {"ISO-2022-KR", NLS_CS_ISO2022KR}, {"iso2022kr", NLS_CS_ISO2022KR}, {"csISO2022KR", NLS_CS_ISO2022KR},
      {"utf-8", NLS_CS_UTF8},          {"iso-8859-2", 33},                {"x-unknown", 7},
      {"", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadingCharsetId(c.label, 7), c.id) << c.label;
  // The name table answers as it always did: it also names the sets output is written in.
  EXPECT_EQ(CharsetIdFromName("ISO-2022-KR", 7), NLS_CS_EUCKR);
  EXPECT_EQ(CharsetIdFromName("iso-8859-1", 7), NLS_CS_ISO88591);
}

TEST(MailLabels, KoreanOfBothFormsReads) {
  const struct {
    const char* label;
    std::string bytes;
    const char* text;
  } cases[] = {
      // Extended syllables (windows-949), then KS X 1001 ones (EUC-KR proper).
      {"euc-kr", "\x8c\x63\xb9\xe6\xb0\xa2\xc7\xcf", "똠방각하"},
      {"ks_c_5601-1987", "\xc7\xd1\xb1\xb9", "한국"},
      // RFC 1557: the designation once, then KS X 1001 shifted out and in.
      {"iso-2022-kr", "\x1b$)C\x0eGQ19\x0f ok \x0e>n\x0f", "한국 ok 어"},
      {"iso-2022-kr", "\x0eGQ19\x0f", "한국"},
  };
  for (const auto& c : cases) {
    std::string utf8;
    EXPECT_EQ(PartTextToUtf8(c.label, c.bytes, &utf8), TextReading::kAsLabelled) << c.label;
    EXPECT_EQ(utf8, c.text) << c.label;
    // The same bytes in an encoded word of a header read alike.
    std::string word = "=?" + std::string(c.label) + "?q?";
    for (unsigned char b : c.bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", b);
      word += hex;
    }
    EXPECT_EQ(Utf8FromLmbcs(HeaderValueToLmbcs(word + "?=")), c.text) << c.label;
  }
}

TEST(MailLabels, JunkAfterAValueIsLeftOut) {
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"text/plain; charset=\"UTF-8\"\\r\\n", "text/plain; charset=\"UTF-8\""},
      {"text/plain; charset=\"iso-8859-2\"junk; format=flowed", "text/plain; charset=\"iso-8859-2\"; format=flowed"},
      {"text/plain; charset=koi8-r junk", "text/plain; charset=\"koi8-r\""},
      {"attachment; filename=\"a.txt\"x", "attachment; filename=\"a.txt\""},
      // Values their readers take as they stand come back as they are.
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"text/plain; charset=\"utf-8\"", "text/plain; charset=\"utf-8\""},
      {"attachment; filename=\"a;b \\\"c\\\".txt\"", "attachment; filename=\"a;b \\\"c\\\".txt\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanParameters(c.value), c.written) << c.value;
}

// Bytes that are no UTF-8 under a UTF-8 label read as U+FFFD, one for each maximal subpart of
// an ill-formed sequence (as browsers and mail readers decode them), in a body and in an
// encoded word alike; valid text around them stays.
TEST(MailLabels, InvalidUtf8ReadsAsReplacementCharacters) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"before \xa8\xae\x9d after \xd7\xa7 end", "before \uFFFD\uFFFD\uFFFD after \u05E7 end"},
      {"a\xe2\x82 b", "a\uFFFD b"},                  // a sequence cut short: one
      {"\xf0\x80\x80", "\uFFFD\uFFFD\uFFFD"},      // overlong: each byte
      {"\xed\xa0\x80!", "\uFFFD\uFFFD\uFFFD!"},    // a surrogate: each byte
      {"\xc0\xaf \xf4\x90\x80\x80", "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98", "\uFFFD"},                  // cut at the end
      {"caf\xe9", "caf\uFFFD"},
  };
  for (const auto& c : cases) {
    for (const char* label : {"utf-8", "UTF8", "unicode-1-1-utf-8"}) {
      std::string utf8;
      EXPECT_NE(PartTextToUtf8(label, c.bytes, &utf8), TextReading::kAsLabelled) << label;
      EXPECT_EQ(utf8, c.text) << label;
    }
    std::string word = "=?utf-8?q?";
    for (unsigned char b : c.bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", b);
      word += hex;
    }
    EXPECT_EQ(Utf8FromLmbcs(HeaderValueToLmbcs(word + "?=")), c.text);
  }
  // Valid UTF-8 is read as labelled.
  std::string utf8;
  EXPECT_EQ(PartTextToUtf8("utf-8", "\xd7\xa7", &utf8), TextReading::kAsLabelled);
  EXPECT_EQ(utf8, "\u05E7");
}

}  // namespace
