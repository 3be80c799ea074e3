// Image runs out to files and buffers, bitmaps converted to GIF (a file, or image records), the
// .bmp import and native-image CD files, and image resources made from a graphic.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/export.h"
#include "attachments/filters.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "pictures.h"
#include "platform/bitmap.h"
#include "platform/notes.h"
#include "records/context.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

using pictures::Kind;
using pictures::NodeChain;
using tolva_test::Bytes;
using tolva_test::CdRecord;
using tolva_test::DwordAt;
using tolva_test::WordAt;

// The record states the data size and then the size rounded up to even, and an odd segment gets a
// zero byte at its end. 99 bytes are stored as 99, 100, the data and one zero; a reader has to go
// by the first number or it picks up the padding.
CdRecord Segment(const Bytes& data) {
  CdRecord r(124);
  r.AddWord(WORD(data.size())).AddWord(WORD(data.size() + (data.size() & 1))).AddBytes(data);
  if (data.size() & 1) r.AddByte(0);
  return r;
}

// The size is fixed at 10 by 10, since the tests that use this header look at byte and segment
// counts. Both counts can be 0, which is how the PNG cases pass them.
CdRecord ImageHeader(WORD type, DWORD bytes, DWORD segments) {
  return CdRecord(125).SizeTo(28).SetWord(6, type).SetWord(8, 10).SetWord(10, 10).SetDword(12, bytes).SetDword(16, segments);
}

// The bitmap records of an 8-bit picture, as a chain after a graphic header.
struct Bitmap {
  WORD w, h;
  Bytes pixels, palette;
  std::string records;
  // Colour i is (50i, 255 - 40i, 13i), which fits a byte for up to six colours; colour 4 is (200,
  // 95, 52). The pixel index depends on x and y, so shifted or swapped rows change the picture.
  // EXPECT_EQ is used because googletest's ASSERT macros return from the function and do not
  // compile in a constructor.
  Bitmap(WORD width, WORD height, WORD colours = 5) : w(width), h(height) {
    for (WORD i = 0; i < colours; ++i) {
      palette.push_back(BYTE(i * 50));
      palette.push_back(BYTE(255 - i * 40));
      palette.push_back(BYTE(i * 13));
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels.push_back(BYTE((x * 3 + y) % colours));
    EXPECT_EQ(BuildBitmapRecords(w, h, pixels.data(), palette.data(), colours, -1, &records), NOERROR);
  }
  // The pixels as RGB in hexadecimal, as PIL prints them.
  std::string Rgb() const {
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Each pixel gives six digits, high nibble first. Index 1 with the palette above is (50, 215,
    // 13) and comes out as 32d70d.
    for (BYTE p : pixels)
      for (int c = 0; c < 3; ++c) {
        BYTE v = palette[p * 3 + c];
        s += hex[v >> 4];
        s += hex[v & 15];
      }
    return s;
  }
  // With the graphic header in front, the first bitmap record is at index 1 of the chain; without
  // it, at index 0.
  void Into(NodeChain* chain, bool withGraphic = true) const {
    Bytes b;
    if (withGraphic) {
      Bytes g = CdRecord(153).SizeTo(28).SetByte(24, 1).Stored();
      b.insert(b.end(), g.begin(), g.end());
    }
    b.insert(b.end(), records.begin(), records.end());
    pictures::ParseRecords(b, chain);
  }
};

// The writer calls this for each record it puts out. The bytes are copied into the chain, so they
// outlive the call. The untyped list has to be the NodeChain that SetUp stores in redirectList.
STATUS Keep(const BYTE* record, WORD signature, WORD length, void* list) {
  static_cast<NodeChain*>(list)->Add(Bytes(record, record + length), signature, length);
  return NOERROR;
}

// What a conversion writes to the rich text is diverted by redirectAppend to Keep and collects in
// out, so no note is needed. The tests call out->Link() before they look at the chain. The context
// and its writer each need the session pointer.
class Export : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    context = std::make_unique<ProcessingContext>();
    context->session = s.get();
    context->writer.session = s.get();
    out = std::make_unique<NodeChain>();
    context->writer.redirectList = out.get();
    context->writer.redirectAppend = Keep;
  }
  std::unique_ptr<ProcessingContext> context;
  std::unique_ptr<NodeChain> out;
};

TEST_F(Export, ImageRunsToFilesAndBuffers) {
  // Two full segments and an odd one: 10,240 + 10,240 + 99 = 20,579, the count the header states.
  // The 99 bytes are stored with a padding byte that must not reach the file.
  Bytes a(10240, 'a'), b(10240, 'b'), c(99, 'c');
  NodeChain chain({tolva_test::CdText("before"), CdRecord(153).SizeTo(28),
                   ImageHeader(1, 20579, 3), Segment(a), Segment(b), Segment(c),
                   tolva_test::CdParagraph()});
  std::string path = folder_.Path("x.gif");
  // A text record before the picture ends the search.
  EXPECT_EQ(SaveImageRecordsToFile(s.get(), path.c_str(), chain.first()), ERR_BAD_ARG);
  ASSERT_EQ(SaveImageRecordsToFile(s.get(), path.c_str(), chain.at(1)), NOERROR);
  std::string bytes = tolva_test::ReadFile(path);
  EXPECT_EQ(bytes.size(), 20579u);
  EXPECT_EQ(bytes.substr(20480), std::string(99, 'c'));
  EXPECT_EQ(SaveImageRecordsToFile(s.get(), folder_.Path("no/such/dir.gif").c_str(), chain.at(1)),
            ERR_NO_INPUT);
  std::vector<BYTE> buffer(20580 + 1, 0xEE);
  // The length has to be exactly the picture's: 20,579 succeeds, while 20,580 and 100 give 0 and
  // an empty string. On success a zero follows the data, so the buffer must be one byte longer
  // than the length passed. The 0xEE fill makes that zero visible.
  EXPECT_EQ(CopyImageDataToBuffer(chain.at(2), buffer.data(), 20579), 20579u);
  EXPECT_EQ(buffer[20579], 0);
  EXPECT_EQ(CopyImageDataToBuffer(chain.at(2), buffer.data(), 20580), 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(CopyImageDataToBuffer(chain.at(2), buffer.data(), 100), 0u);

  // A PNG run (size record between), and a header whose segments are missing.
  NodeChain png({ImageHeader(3, 0, 0), CdRecord(82, tolva_test::CdForm::Byte).SizeTo(20).SetWord(2, 4),
                 Segment(c)});
  // The header states 0 bytes and 0 segments here, so those counts cannot be what ends the
  // picture; the output is still the 99 bytes without their padding.
  ASSERT_EQ(SaveImageRecordsToFile(s.get(), path.c_str(), png.first()), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(path), std::string(99, 'c'));
  NodeChain lone({ImageHeader(1, 5, 1), tolva_test::CdText("x")});
  EXPECT_EQ(SaveImageRecordsToFile(s.get(), path.c_str(), lone.first()), ERR_BAD_ARG);
}

TEST_F(Export, BitmapsBecomeGifsWithTheirPixels) {
  if (!pictures::HavePil()) GTEST_SKIP() << "the Python imaging library is missing";
  // The width is odd, so row padding taken for pixels would shift the lines and show in the pixel
  // comparison.
  Bitmap bitmap(121, 19);
  NodeChain chain;
  bitmap.Into(&chain);
  std::string path = folder_.Path("bitmap.gif");
  ASSERT_EQ(SaveImageRecordsToFile(s.get(), path.c_str(), chain.first()), NOERROR);
  EXPECT_EQ(pictures::PilSize(path), "121 19 GIF");
  EXPECT_EQ(pictures::PilPixels(path), bitmap.Rgb());

  // Into the rich text: an image header with the GIF's screen and its segments.
  ASSERT_EQ(ConvertBitmapToGIF(context.get(), chain.at(1)), NOERROR);
  out->Link();
  ASSERT_GE(out->size(), 2u);
  EXPECT_EQ(out->at(0)->signature, 125);
  EXPECT_EQ(WordAt(out->at(0)->bytes, 8), 121);
  EXPECT_EQ(WordAt(out->at(0)->bytes, 10), 19);
  std::string gif = folder_.Path("converted.gif");
  ASSERT_EQ(SaveImageRecordsToFile(s.get(), gif.c_str(), out->first()), NOERROR);
  EXPECT_EQ(pictures::PilPixels(gif), bitmap.Rgb());
  // The byte count in the written header has to agree with the data of the segments that follow
  // it.
  EXPECT_EQ(DwordAt(out->at(0)->bytes, 12), tolva_test::ReadFile(gif).size());
}

TEST_F(Export, BitmapRefusals) {
  Bitmap bitmap(8, 4);
  // A placeholder of a stored graphic is never converted.
  NodeChain stored;
  Bytes b = CdRecord(0xFFC4).SizeTo(24).SetWord(4, 1).Stored();
  b.insert(b.end(), bitmap.records.begin(), bitmap.records.end());
  pictures::ParseRecords(b, &stored);
  std::string path = folder_.Path("p.gif");
  // The bitmap behind the placeholder is whole, and the call is given the bitmap's own record. The
  // refusal therefore depends on the record before the one passed.
  EXPECT_EQ(ExportBitmapToFile(s.get(), path.c_str(), stored.at(1)), ERR_BAD_ARG);
  EXPECT_EQ(ConvertBitmapToGIF(context.get(), stored.at(1)), ERR_BAD_ARG);
  EXPECT_EQ(ConvertBitmapToGIF(context.get(), stored.at(0)), ERR_BAD_ARG);

  // A transparency table the conversion rejects: the file export goes on without it, the
  // conversion into rich text fails and shows the error.
  NodeChain damaged;
  Bytes d(bitmap.records.begin(), bitmap.records.end());
  Bytes t = CdRecord(197, tolva_test::CdForm::Long).AddWord(0).AddWord(9).Stored();  // says 9 indexes, holds none
  d.resize(d.size() - 10);  // drop the built table (10 bytes: no transparent colour)
  d.insert(d.end(), t.begin(), t.end());
  pictures::ParseRecords(d, &damaged);
  // Cutting 10 bytes relies on the built table being the last record and having that size. This
  // check stops the test if the chain no longer ends with the damaged table.
  ASSERT_EQ(damaged.at(damaged.size() - 1)->signature, 197);
  EXPECT_EQ(ExportBitmapToFile(s.get(), path.c_str(), damaged.first()), NOERROR);
  nrt_test::CaptureMessages();
  EXPECT_EQ(ConvertBitmapToGIF(context.get(), damaged.first()), ERR_GRAPHIC_REJECTED);
  ASSERT_FALSE(nrt_test::Messages().empty());
  // rfind with position 0 looks at the start of the string alone, so 0 means that the message
  // begins with the prefix.
  EXPECT_EQ(nrt_test::Messages().back().rfind("QUARN: ", 0), 0u);
  out->Link();
  EXPECT_EQ(out->size(), 0u);

  // A header without a segment converts to nothing.
  NodeChain bare({CdRecord(149, tolva_test::CdForm::Long).SizeTo(38).SetWord(22, 2).SetWord(24, 2).SetWord(26, 8)
                      .SetWord(28, 1).SetWord(30, 8).SetWord(34, 2),
                  tolva_test::CdText("after")});
  EXPECT_EQ(ConvertBitmapToGIF(context.get(), bare.first()), NOERROR);
  out->Link();
  EXPECT_EQ(out->size(), 0u);
}

TEST_F(Export, BmpImportGivesTheBitmapOfThePicture) {
  if (!pictures::HavePil()) GTEST_SKIP() << "the Python imaging library is missing";
  gdImagePtr im = pictures::PaletteImage(37, 23, 9);
  Bytes bmp = pictures::Encode(im, Kind::Bmp);
  gdImageDestroy(im);
  std::string bmpPath = folder_.Path("in.bmp");
  tolva_test::WriteFile(bmpPath, std::string(bmp.begin(), bmp.end()));
  std::string cd = folder_.Path("in.cd");
  ASSERT_EQ(GraphicImportBitmapFile(bmpPath.c_str(), cd.c_str()), NOERROR);
  std::string file = tolva_test::ReadFile(cd);
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(WordAt(reinterpret_cast<const uint8_t*>(file.data()), 0), 1);
  NodeChain chain;
  pictures::ParseRecords(Bytes(file.begin() + 2, file.end()), &chain);
  std::vector<WORD> sigs;
  // Neighbouring records of the same signature count once, so the check is on the order of the
  // kinds and holds for however many records a picture of this size needs.
  for (size_t i = 0; i < chain.size(); ++i)
    if (sigs.empty() || sigs.back() != chain.at(i)->signature) sigs.push_back(chain.at(i)->signature);
  EXPECT_EQ(sigs, (std::vector<WORD>{153, 149, 150, 151, 197}));
  std::string gif = folder_.Path("out.gif");
  ASSERT_EQ(SaveImageRecordsToFile(s.get(), gif.c_str(), chain.first()), NOERROR);
  EXPECT_EQ(pictures::PilPixels(gif), pictures::PilPixels(bmpPath));

  std::string notBmp = folder_.Path("text.bmp");
  tolva_test::WriteFile(notBmp, "BMxxxxxxxxxxxxxxxxxx");
  // The file begins with the BMP mark BM but has no usable header after it. Bad content and a
  // missing file are told apart by their status.
  EXPECT_EQ(GraphicImportBitmapFile(notBmp.c_str(), cd.c_str()), ERR_GRAPHIC_REJECTED);
  EXPECT_EQ(GraphicImportBitmapFile(folder_.Path("none.bmp").c_str(), cd.c_str()), ERR_NO_INPUT);
}

TEST_F(Export, NativeImageCdFileKeepsThePictureBytes) {
  // Random bytes are no JPEG, so the test also shows that the picture is copied without being
  // decoded. Its size of 30 by 20 comes from the bitmap in the filter's CD file.
  Bytes jpeg = tolva_test::AsBytes(tolva_test::RandomBytes(25000, 9));
  std::string picture = folder_.Path("p.jpg");
  tolva_test::WriteFile(picture, std::string(jpeg.begin(), jpeg.end()));
  Bitmap bitmap(30, 20);
  std::string filter = folder_.Path("filter.cd");
  Bytes f = {1, 0};
  Bytes g = CdRecord(153).SizeTo(28).SetByte(24, 1).Stored();
  f.insert(f.end(), g.begin(), g.end());
  f.insert(f.end(), bitmap.records.begin(), bitmap.records.end());
  tolva_test::WriteFile(filter, std::string(f.begin(), f.end()));
  std::string output = folder_.Path("CONVRTED.CD");
  ASSERT_EQ(BuildNativeImageCdFile(picture.c_str(), filter.c_str(), output.c_str(), kImageTypeJpeg),
            NOERROR);
  std::string native = tolva_test::ReadFile(output);
  // The type word, two headers of 28 bytes and three segments. 25,000 bytes split into 10,240 +
  // 10,240 + 4,520, and each segment has 10 bytes in front of its data.
  EXPECT_EQ(native.size(), 2u + 28 + 28 + (10250 + 10250 + 4530));
  NodeChain chain;
  pictures::ParseRecords(Bytes(native.begin() + 2, native.end()), &chain);
  ASSERT_EQ(chain.size(), 5u);
  // The graphic header is the filter's own with its version raised from 1 to 2; the image header
  // and segments stand in place of the bitmap records.
  EXPECT_EQ(chain.at(0)->bytes[24], 2);
  EXPECT_EQ(WordAt(chain.at(1)->bytes, 6), kImageTypeJpeg);
  EXPECT_EQ(WordAt(chain.at(1)->bytes, 8), 30);
  EXPECT_EQ(WordAt(chain.at(1)->bytes, 10), 20);
  EXPECT_EQ(DwordAt(chain.at(1)->bytes, 12), 25000u);
  EXPECT_EQ(DwordAt(chain.at(1)->bytes, 16), 3u);
  std::string back = folder_.Path("back.jpg");
  ASSERT_EQ(SaveImageRecordsToFile(s.get(), back.c_str(), chain.at(1)), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(back), std::string(jpeg.begin(), jpeg.end()));

  std::string empty = folder_.Path("empty.jpg");
  tolva_test::WriteFile(empty, "");
  EXPECT_EQ(BuildNativeImageCdFile(empty.c_str(), filter.c_str(), output.c_str(), 2), ERR_NO_INPUT);
  // The second refusal comes from the filter file: the picture's random bytes are given where a CD
  // file with a bitmap is expected.
  EXPECT_EQ(BuildNativeImageCdFile(picture.c_str(), picture.c_str(), output.c_str(), 2), ERR_BAD_ARG);
}

class Resources : public Export {
 protected:
  void SetUp() override {
    Export::SetUp();
    db = tolva_test::CreateDb("res.nsf");
  }
  tolva_test::Db db;
};

TEST_F(Resources, GraphicBecomesAResourceInValuesOfAtMost49022Bytes) {
  Bytes data = tolva_test::AsBytes(tolva_test::RandomBytes(60000, 4));
  std::vector<CdRecord> records = {CdRecord(153).SizeTo(28).SetWord(6, 40).SetWord(8, 30).SetWord(22, 1),
                                   ImageHeader(1, 60000, 6)};
  for (size_t at = 0; at < data.size(); at += 10240)
    records.push_back(Segment(Bytes(data.begin() + at, data.begin() + std::min(at + 10240, data.size()))));
  records.push_back(tolva_test::CdText("after"));
  NodeChain chain(records);
  ASSERT_EQ(CreateImageResourceNote("pic.gif", chain.first(), db, 0), NOERROR);
  NOTEID id = 0;
  ASSERT_EQ(NIFFindDesignNoteExt(db, "pic.gif", NOTE_CLASS_FORM, "+i", &id, 0), NOERROR);
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  std::vector<Bytes> values = tolva_test::ItemValues(note, "$ImageData");
  ASSERT_EQ(values.size(), 2u);
  // The first value takes both headers and four segments: 28 + 28 + 4 x 10,250 = 41,056, and a
  // fifth would make 51,306. The second has the other two: 10,250 + 8,810 = 19,060. The 2 is the
  // type word in front of each value, which is also why the offsets below begin with 2.
  EXPECT_EQ(values[0].size(), 2u + 41056);
  EXPECT_EQ(values[1].size(), 2u + 19060);
  EXPECT_EQ(WordAt(values[0].data(), 2 + 6), 0);   // display size cleared in the copy
  EXPECT_EQ(WordAt(values[0].data(), 2 + 22), 0);
  EXPECT_EQ(WordAt(chain.first()->bytes, 6), 40);  // the source keeps its own
  char text[64];
  NSFItemGetText(note, "$Flags", text, sizeof text);
  EXPECT_STREQ(text, "34CiQP");
  std::string path = folder_.Path("pic.gif");
  ASSERT_EQ(SaveImageResourceToFile(s.get(), "", "res.nsf", "pic.gif", path.c_str()), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(path), std::string(data.begin(), data.end()));
  // 60,000 bytes make 20,000 groups of three and so 80,000 characters, with nothing added for line
  // ends.
  EXPECT_EQ(GetImageResourceBase64Length(s.get(), db, "pic.gif", 1, false), 80000u);
  EXPECT_EQ(GetImageResourceBase64Length(s.get(), db, "none.gif", 1, false), 0u);
  EXPECT_EQ(SaveImageResourceToFile(s.get(), "", "res.nsf", "none.gif", path.c_str()), ERR_BAD_ARG);

  // Kept without the replace flag; replaced with it, the old note going after the new is saved.
  NodeChain small({CdRecord(153).SizeTo(28), ImageHeader(1, 3, 1), Segment({'n', 'e', 'w'})});
  // An existing resource is no error without the flag: the call returns NOERROR and leaves the old
  // note, so the status alone does not tell whether the picture was stored. The note ID does: it
  // is unchanged here and different after the call with 1.
  ASSERT_EQ(CreateImageResourceNote("pic.gif", small.first(), db, 0), NOERROR);
  NOTEID again = 0;
  ASSERT_EQ(NIFFindDesignNoteExt(db, "pic.gif", NOTE_CLASS_FORM, "+i", &again, 0), NOERROR);
  EXPECT_EQ(again, id);
  ASSERT_EQ(CreateImageResourceNote("pic.gif", small.first(), db, 1), NOERROR);
  ASSERT_EQ(NIFFindDesignNoteExt(db, "pic.gif", NOTE_CLASS_FORM, "+i", &again, 0), NOERROR);
  EXPECT_NE(again, id);
  ASSERT_EQ(SaveImageResourceToFile(s.get(), "", "res.nsf", "pic.gif", path.c_str()), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(path), "new");
  // A PNG's graphic (with its size record) is accepted; anything else is refused.
  NodeChain png({CdRecord(153).SizeTo(28), ImageHeader(3, 0, 0),
                 CdRecord(82, tolva_test::CdForm::Byte).SizeTo(20).SetWord(2, 4).SetDword(4, 2).SetDword(8, 1),
                 Segment({'p', 'n'})});
  ASSERT_EQ(CreateImageResourceNote("p.png", png.first(), db, 0), NOERROR);
  ASSERT_EQ(SaveImageResourceToFile(s.get(), "", "res.nsf", "p.png", path.c_str()), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(path), "pn");
  // The chain is entered at the image header, so the graphic header that a resource starts with is
  // missing.
  EXPECT_EQ(CreateImageResourceNote("x.gif", png.at(1), db, 0), ERR_BAD_ARG);
}

}  // namespace
