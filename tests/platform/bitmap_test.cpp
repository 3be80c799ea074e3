// The CD-bitmap conversion's refusals and the helper stand-in's URL readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/assist/assist.h"
#include "platform/bitmap.h"
#include "platform/status.h"
#include "support/cd_builder.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;
using tolva_test::CdRecord;

CdRecord Header(WORD w, WORD h, WORD colours, WORD bpp = 8, WORD patterns = 0) {
  return CdRecord(149, tolva_test::CdForm::Long).SizeTo(38).SetWord(22, w).SetWord(24, h).SetWord(26, bpp).SetWord(28, 1)
      .SetWord(30, 8).SetWord(32, 1).SetWord(34, colours).SetWord(36, patterns);
}

CdRecord Rows(WORD lines, WORD stride, BYTE value = 0) {
  CdRecord r(150, tolva_test::CdForm::Long);
  r.AddDword(0).AddDword(0).AddWord(lines).AddWord(WORD(lines * stride));
  for (int i = 0; i < lines * stride; ++i) r.AddByte(value);
  return r;
}

CdRecord Colours(int n) {
  CdRecord r(151, tolva_test::CdForm::Long);
  for (int i = 0; i < n * 3; ++i) r.AddByte(BYTE(i));
  return r;
}

// Feeds the records; answers the first failure, else Finish's status.
STATUS Convert(const std::vector<CdRecord>& records, std::string* gif = nullptr) {
  GRAPHICCONVERTCTX c = 0;
  STATUS s = NOERROR;
  for (const CdRecord& r : records) {
    Bytes b = r.Stored();
    if ((s = GraphicConvertFeed(&c, r.signature(), b.data(), r.length()))) break;
  }
  if (!s)
    s = GraphicConvertFinish(c, 0, 0,
                             [](void* user, const BYTE* data, DWORD n, DWORD) -> STATUS {
                               if (user) {
                                 static_cast<std::string*>(user)->assign(
                                     reinterpret_cast<const char*>(data), n);
                               }
                               return NOERROR;
                             },
                             gif);
  if (c) {
    EXPECT_EQ(GraphicConvertFree(&c), NOERROR);
  }
  EXPECT_EQ(c, 0u);
  return s;
}

TEST(BitmapConversion, TakesThe8BitPaletteFormAndRefusesTheRest) {
  std::string gif;
  ASSERT_EQ(Convert({Header(3, 2, 2), Rows(2, 4, 1), Colours(2)}, &gif), NOERROR);
  EXPECT_EQ(gif.substr(0, 6), "GIF87a");
  EXPECT_EQ(gif[6], 3);
  EXPECT_EQ(gif[8], 2);
  struct Case {
    const char* what;
    std::vector<CdRecord> records;
  } refused[] = {
      {"segment before the header", {Rows(1, 4), Header(3, 1, 2), Colours(2)}},
      {"one bit per pixel", {Header(3, 1, 2, 1), Rows(1, 4), Colours(2)}},
      {"a pattern table", {Header(3, 1, 2, 8, 6), Rows(1, 4), Colours(2)}},
      {"pattern table record", {Header(3, 1, 2), Rows(1, 4), Colours(2), CdRecord(152, tolva_test::CdForm::Long).SizeTo(12)}},
      {"compressed data size", {Header(3, 1, 2), Rows(1, 3), Colours(2)}},
      {"more rows than the height", {Header(3, 1, 2), Rows(2, 4), Colours(2)}},
      {"fewer rows than the height", {Header(3, 3, 2), Rows(2, 4), Colours(2)}},
      {"colour table too short", {Header(3, 1, 4), Rows(1, 4), Colours(2)}},
      {"no colour table", {Header(3, 1, 2), Rows(1, 4)}},
      {"index past the colours", {Header(3, 1, 2), Rows(1, 4, 5), Colours(2)}},
      {"two headers", {Header(3, 1, 2), Header(3, 1, 2), Rows(1, 4), Colours(2)}},
      {"cut segment header", {Header(3, 1, 2), CdRecord(150, tolva_test::CdForm::Long).AddDword(0), Colours(2)}},
      {"transparency past its record", {Header(3, 1, 2), Rows(1, 4), Colours(2),
                                        CdRecord(197, tolva_test::CdForm::Long).AddWord(0).AddWord(3).AddWord(1)}},
      {"unknown record", {Header(3, 1, 2), CdRecord(153).SizeTo(28)}},
      {"no pixels at all", {Header(0, 1, 2), Rows(1, 0), Colours(2)}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Convert(c.records), ERR_GRAPHIC_REJECTED);
  }
  GRAPHICCONVERTCTX unknown = 12345;
  EXPECT_EQ(GraphicConvertFree(&unknown), ERR_HANDLE);
  EXPECT_EQ(GraphicConvertFinish(54321, 0, 0, nullptr, nullptr), ERR_HANDLE);
}

class BitmapImport : public tolva_test::PlatformTest {};

// A header that claims more picture than its file can hold is refused before the decoder
// allocates the picture (found by the graphics fuzzer: a few bytes asked for gigabytes).
TEST_F(BitmapImport, SizesTheFileCannotHoldAreRefused) {
  auto bmp = [](int32_t w, int32_t h, size_t size) {
    Bytes b(size, 0);
    b[0] = 'B';
    b[1] = 'M';
    tolva_test::SetDwordAt(b, 2, DWORD(size));
    tolva_test::SetDwordAt(b, 10, 54);
    tolva_test::SetDwordAt(b, 14, 40);
    tolva_test::SetDwordAt(b, 18, DWORD(w));
    tolva_test::SetDwordAt(b, 22, DWORD(h));
    tolva_test::SetWordAt(b, 26, 1);
    tolva_test::SetWordAt(b, 28, 24);
    tolva_test::SetDwordAt(b, 30, 1);  // run-length coded
    return b;
  };
  const std::string cd = folder_.Path("out.cd");
  for (const Bytes& b : {bmp(60000, 60000, 200), bmp(-65000, 3, 100), bmp(4000, -4000, 1000),
                         bmp(0, 5, 100)}) {
    const std::string path = folder_.Path("big.bmp");
    tolva_test::WriteFile(path, std::string(b.begin(), b.end()));
    EXPECT_EQ(GraphicImportBitmapFile(path.c_str(), cd.c_str()), ERR_GRAPHIC_REJECTED);
  }
}

class Urls : public tolva_test::PlatformTest {};

TEST_F(Urls, SizesOfLocalFileAndDataPictures) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 44, 1, 200, 0, 0, 0};
  std::string path = folder_.Path("my pic.gif");
  tolva_test::WriteFile(path, std::string(gif.begin(), gif.end()));
  Bytes bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 0x20;          // width 32
  bmp[22] = 0xF0;          // height -16 (top-down)
  bmp[23] = bmp[24] = bmp[25] = 0xFF;
  std::string bmpPath = folder_.Path("b.bmp");
  tolva_test::WriteFile(bmpPath, std::string(bmp.begin(), bmp.end()));
  struct Case {
    std::string url;
    STATUS status;
    WORD w, h;
  } cases[] = {
      {path, NOERROR, 300, 200},
      {"file://" + folder_.Path("my%20pic.gif"), NOERROR, 300, 200},
      {"FILE://localhost" + folder_.Path("my%20pic.gif"), NOERROR, 300, 200},
      {"file://elsewhere/x.gif", ERR_NOT_SUPPORTED, 0, 0},
      {bmpPath, NOERROR, 32, 16},
      {"data:image/gif;base64,R0lGODlhAwAEAAAAAA==", NOERROR, 3, 4},
      {"data:,GIF89a%05%00%06%00xx", NOERROR, 5, 6},
      {"data:text/plain,hello", ERR_INVALID_DATA, 0, 0},
      {"data:nocomma", ERR_BAD_ARG, 0, 0},
      {"http://example.com/a.gif", ERR_NOT_SUPPORTED, 0, 0},
      {"https://example.com/a.gif", ERR_NOT_SUPPORTED, 0, 0},
      {folder_.Path("missing.gif"), ERR_NO_INPUT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WORD w = 9, h = 9;
    EXPECT_EQ(GetImageSizeFromURL(c.url.c_str(), &w, &h), c.status);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST_F(Urls, DataComesInBlocksAndAShortAnswerStops) {
  std::string bytes(40000, 'z');
  std::string path = folder_.Path("d.bin");
  tolva_test::WriteFile(path, bytes);
  struct Sink {
    std::string got;
    std::vector<size_t> blocks;
    size_t limit = SIZE_MAX;
  };
  auto collect = [](const void* p, size_t size, size_t count, void* ctx) -> size_t {
    auto* s = static_cast<Sink*>(ctx);
    s->blocks.push_back(size * count);
    if (s->got.size() + size * count > s->limit) return 0;
    s->got.append(static_cast<const char*>(p), size * count);
    return count;
  };
  Sink sink;
  EXPECT_EQ(GetDataFromURL(("file:" + path).c_str(), collect, &sink), NOERROR);
  EXPECT_EQ(sink.got, bytes);
  for (size_t b : sink.blocks) EXPECT_LE(b, 16384u);
  Sink short_;
  short_.limit = 20000;
  EXPECT_EQ(GetDataFromURL(path.c_str(), collect, &short_), ERR_FAILURE);
  EXPECT_EQ(short_.got.size(), 16384u);
  Sink data;
  EXPECT_EQ(GetDataFromURL("data:;base64,aGVsbG8=", collect, &data), NOERROR);
  EXPECT_EQ(data.got, "hello");
  EXPECT_EQ(GetDataFromURL("ftp://host/x", collect, &data), ERR_NOT_SUPPORTED);
}

}  // namespace
