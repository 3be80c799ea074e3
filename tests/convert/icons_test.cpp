// Attachment icons: the caption font by option, notes.ini and script, the point size's bounds,
// and the 52 built-in pictures (GIFs of at most 39 x 39, looked up by extension).
#include "convert/icons.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/nls.h"
#include "session/base64.h"
#include "support/test_env.h"

namespace {

// Checks which caption font and point size GetIconFont picks, and that the built-in table holds
// well-formed GIFs which GetIconForExtension finds by file name. The fixture's Font helper turns a
// UTF-8 caption into LMBCS, makes the call and hands back answer, font and points together.
// Settings reach the call through the options string or through the ini text set on folder_. The
// icon test needs no fixture: it splits each table entry at its comma and passes the base64 to
// DecodeGif.
class IconFont : public tolva_test::PlatformTest {
 protected:
  struct Choice {
    int answer;
    std::string font;
    WORD points;
  };
  // The buffer starts as "unchanged", so a result that still reads so shows that the call chose no
  // font. A null caption is passed on as null, not as an empty string.
  Choice Font(const char* captionUtf8, const char* options, int useSettings) {
    char font[kIconFontSize] = "unchanged";
    WORD points = 0;
    const std::string caption = captionUtf8 ? LmbcsFromUtf8(captionUtf8) : std::string();
    const int answer =
        GetIconFont(nullptr, captionUtf8 ? caption.c_str() : nullptr, options, useSettings, font, &points);
    return {answer, font, points};
  }
};

TEST_F(IconFont, ByOptionSettingAndScript) {
  EXPECT_EQ(Font("report.pdf", nullptr, 1).font, "c:\\windows\\fonts\\arialuni.ttf");
  EXPECT_EQ(Font("report.pdf", nullptr, 1).points, 12);
  // With settings off, a plain ASCII caption has nothing to choose a font by.
  EXPECT_EQ(Font("report.pdf", nullptr, 0).font, "unchanged");
  const struct {
    const char* caption;
    const char* font;
  } scripts[] = {
      {"報告書 report.pdf", "c:\\windows\\fonts\\meiryo.ttc"},
      {"a 日本 한국.pdf", "c:\\windows\\fonts\\meiryo.ttc"},  // the first multi-byte character decides
      {"보고서.pdf", "c:\\windows\\fonts\\batang.ttc"},
      {"รายงาน.pdf", "c:\\windows\\fonts\\angsa.ttf"},
      {"Ωμέγα.pdf", "c:\\windows\\fonts\\arialuni.ttf"},
      {"Grüße.pdf", "unchanged"},  // single bytes in LMBCS: no script of its own
  };
  for (const auto& s : scripts) EXPECT_EQ(Font(s.caption, nullptr, 0).font, s.font) << s.caption;
  // Captions already in LMBCS: a traditional and a simplified Chinese character by group.
  for (const auto& [caption, font] :
       {std::pair{"\x12\xA4\x40.pdf", "c:\\windows\\fonts\\msjh.ttf"},
        {"\x13\xB0\xA1.pdf", "c:\\windows\\fonts\\msyh.ttf"}}) {
    // Called directly because Font would convert these bytes as if they were UTF-8.
    char out[kIconFontSize] = "";
    WORD points = 0;
    ASSERT_EQ(GetIconFont(nullptr, caption, nullptr, 0, out, &points), 1);
    EXPECT_STREQ(out, font);
  }
  EXPECT_EQ(Font("日本.pdf", "IconFont='my font.ttf' IconPtSize=20", 1).font, "my font.ttf");
  EXPECT_EQ(Font("日本.pdf", "IconFont='my font.ttf' IconPtSize=20", 1).points, 20);
  // The same option is ignored once useSettings is 0, and the script decides again.
  EXPECT_EQ(Font("日本.pdf", "IconFont='my font.ttf'", 0).font, "c:\\windows\\fonts\\meiryo.ttc");
  // An 80-character name comes back as its first 63 characters, and 100 points as the upper bound,
  // 72.
  folder_.SetIni("QuarnIconFont=" + std::string(80, 'f') + "\nQuarnIconPtSize=100\n");
  const Choice fromIni = Font("x.pdf", nullptr, 1);
  EXPECT_EQ(fromIni.font, std::string(63, 'f'));
  EXPECT_EQ(fromIni.points, 72);
  // 5 is raised to 8, 0 gives the default 12, and -3 ends at the upper bound, not the lower; both
  // bounds themselves are kept.
  for (const auto& [size, points] : {std::pair{"5", 8}, {"0", 12}, {"-3", 72}, {"8", 8}, {"72", 72}}) {
    folder_.SetIni(std::string("QuarnIconPtSize=") + size + "\n");
    EXPECT_EQ(Font("x.pdf", nullptr, 1).points, points) << size;
  }
  WORD points = 0;
  EXPECT_EQ(GetIconFont(nullptr, "x", nullptr, 1, nullptr, &points), 0);
  char font[kIconFontSize];
  EXPECT_EQ(GetIconFont(nullptr, "x", nullptr, 1, font, nullptr), 0);
}

struct Gif {
  bool ok = false;
  int width = 0, height = 0;
};

Gif DecodeGif(const char* base64) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // large enough.
  std::string bytes(std::strlen(base64), '\0');
  DWORD n = 0;
  Gif g;
  // The GIF signature and screen descriptor take 13 bytes; with fewer, the size fields below can't
  // be relied on.
  if (Base64Decode(base64, static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()), &n) != NOERROR || n < 13)
    return g;
  // Without this cut, back() below would see the buffer's zero padding instead of the last decoded
  // byte.
  bytes.resize(n);
  g.ok = bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0;
  // Sizes are little-endian; the casts keep bytes of 0x80 and above from turning negative.
  g.width = static_cast<unsigned char>(bytes[6]) | (static_cast<unsigned char>(bytes[7]) << 8);
  g.height = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  g.ok = g.ok && bytes.back() == ';';  // the trailer
  return g;
}

TEST(IconTable, FiftyTwoGifsByExtension) {
  const char* keys[] = {"DEFAULT", "AVI",  "BAT",  "BMP",  "C",    "CPP",   "CSS",  "DOC",  "DOCM",
                        "DOCX",    "DOTM", "DOTX", "GIF",  "H",    "HTM",   "HTML", "HPP",  "ICS",
                        "INI",     "JPEG", "JPG",  "JS",   "LIC",  "MAK",   "MHT",  "MPEG", "MPG",
                        "NDL",     "ODP",  "ODS",  "ODT",  "OTP",  "OTS",   "PDF",  "PNG",  "POTM",
                        "POTX",    "PPS",  "PPSM", "PPSX", "PPT",  "PPTM",  "PPTX", "TIF",  "TIFF",
                        "TXT",     "WMF",  "XHTML", "XLS", "XLSX", "XML",   "ZIP"};
  static_assert(sizeof keys / sizeof keys[0] == kIconTableSlots);
  for (size_t i = 0; i < kIconTableSlots; ++i) {
    const std::string entry = kIconTable[i];
    ASSERT_EQ(entry.substr(0, entry.find(',')), keys[i]);
    const Gif g = DecodeGif(entry.c_str() + entry.find(',') + 1);
    EXPECT_TRUE(g.ok) << keys[i];
    EXPECT_LE(g.width, 39) << keys[i];
    EXPECT_LE(g.height, 39) << keys[i];
    if (i == 0) {
      // One number checks both sides: 28 wide and 32 high give 28 * 100 + 32 = 2832.
      EXPECT_EQ(g.width * 100 + g.height, 2832);
    }
  }
  const char* defaultIcon = std::strchr(kIconTable[0], ',') + 1;
  // Slot 33 is PDF, counting from 0 in the keys list checked above.
  const char* pdf = std::strchr(kIconTable[33], ',') + 1;
  // EXPECT_EQ compares pointers here, so the answer must point into the table entry itself, just
  // past its comma.
  EXPECT_EQ(GetIconForExtension("report.PDF"), pdf);
  EXPECT_EQ(GetIconForExtension("a.b.pdf"), pdf);
  EXPECT_EQ(GetIconForExtension("README"), defaultIcon);
  EXPECT_EQ(GetIconForExtension("x.abcdefghijk"), defaultIcon);  // 11 characters
  EXPECT_EQ(GetIconForExtension("x.unknown"), defaultIcon);
  EXPECT_EQ(GetIconForExtension("x."), defaultIcon);
  EXPECT_EQ(GetIconForExtension(nullptr), defaultIcon);
  EXPECT_EQ(GetIconForExtension("x.default"), defaultIcon);
  // Related extensions share a picture; "H" does not answer "HTM".
  EXPECT_STREQ(GetIconForExtension("a.jpeg"), GetIconForExtension("b.JPG"));
  // These are separate table entries, so the text is compared, not the address.
  EXPECT_STREQ(GetIconForExtension("a.docx"), GetIconForExtension("b.dotm"));
  EXPECT_STRNE(GetIconForExtension("a.h"), GetIconForExtension("a.htm"));
  std::set<std::string> pictures;
  // The set folds equal pictures into one, so its size counts distinct images.
  for (const char* entry : kIconTable) pictures.insert(std::strchr(entry, ',') + 1);
  EXPECT_GE(pictures.size(), 20u);
}

}  // namespace
