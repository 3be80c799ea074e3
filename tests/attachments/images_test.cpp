// Picture records from bytes in memory, GIF sizes, the filter look-up and image resources as
// base64 text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/filters.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "platform/notes.h"
#include "records/context.h"
#include "session/base64.h"
#include "session/memory.h"
#include "support/cd_builder.h"
#include "support/cd_checker.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "tolva/session.h"

namespace {

using tolva_test::Bytes;
using tolva_test::DwordAt;
using tolva_test::WordAt;

// One record as the writer handed it over: the signature on its own, and the whole record with its
// header, so offsets such as 2 for the length or 6 for the first field count from the record's
// start.
struct Passed {
  WORD signature;
  Bytes bytes;
};

// Has the signature of the writer's redirectAppend hook. The list argument is the untyped
// redirectList pointer, so it must point to a vector of Passed, as SetUp arranges. The bytes are
// copied, so nothing here depends on how long the caller's buffer lives.
STATUS Keep(const BYTE* record, WORD signature, WORD length, void* list) {
  static_cast<std::vector<Passed>*>(list)->push_back({signature, Bytes(record, record + length)});
  return NOERROR;
}

class ImageRecords : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    // With redirectList and redirectAppend set, the records land in passed, where a test can look
    // at them one by one. A test that calls the writer more than once has to clear passed itself.
    writer = std::make_unique<WriterContext>();
    writer->redirectList = &passed;
    writer->redirectAppend = Keep;
  }
  std::vector<WORD> Signatures() const {
    std::vector<WORD> s;
    for (const Passed& p : passed) s.push_back(p.signature);
    return s;
  }
  // Every passed record laid into one value, for the checker.
  std::string Problems() const {
    // The value starts with the two bytes 1, 0 and then takes the records back to back. No padding
    // is added here, so a record of odd length must already bring its pad byte or the next one
    // would start at an odd offset. An empty result means the checker had nothing to report.
    Bytes v = {1, 0};
    for (const Passed& p : passed) v.insert(v.end(), p.bytes.begin(), p.bytes.end());
    return tolva_test::JoinProblems(tolva_test::CheckRecordStream({v}));
  }
  std::unique_ptr<WriterContext> writer;
  std::vector<Passed> passed;
};

// Fills in only the signature and the logical screen, low byte first: a width of 300 is stored as
// 0x2C, 0x01. The rest is 0x55 filler, enough for reading the size but not a picture that decodes.
// The size must be at least 10, because bytes 6 to 9 are written without a check.
Bytes Gif(WORD width, WORD height, size_t size) {
  Bytes b(size, 0x55);
  std::memcpy(b.data(), "GIF89a", 6);
  b[6] = static_cast<BYTE>(width);
  b[7] = static_cast<BYTE>(width >> 8);
  b[8] = static_cast<BYTE>(height);
  b[9] = static_cast<BYTE>(height >> 8);
  return b;
}

TEST_F(ImageRecords, SegmentsSplitAtTenKilobytesWithEvenSegmentSizes) {
  struct Case {
    size_t bytes;
    // The expected data bytes of each segment. 25000 gives 10240 + 10240 + 4520, and 10241 leaves
    // a last segment of a single byte, which is the odd case.
    std::vector<WORD> dataSizes;
  } cases[] = {{10240, {10240}}, {10241, {10240, 1}}, {25000, {10240, 10240, 4520}}};
  for (const Case& c : cases) {
    passed.clear();
    Bytes gif = Gif(300, 200, c.bytes);
    ASSERT_EQ(AppendImageRecords(gif.data(), DWORD(gif.size()), kImageTypeGif, writer.get(), 0, 0,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              NOERROR);
    // Two records come before the segments: 153, then the image header 125.
    ASSERT_EQ(passed.size(), 2 + c.dataSizes.size());
    EXPECT_EQ(passed[0].signature, 153);
    EXPECT_EQ(passed[0].bytes[24], 2);
    const Bytes& header = passed[1].bytes;
    EXPECT_EQ(WordAt(header.data(), 6), kImageTypeGif);
    EXPECT_EQ(WordAt(header.data(), 8), 300);
    EXPECT_EQ(WordAt(header.data(), 10), 200);
    EXPECT_EQ(DwordAt(header.data(), 12), c.bytes);
    EXPECT_EQ(DwordAt(header.data(), 16), c.dataSizes.size());
    Bytes joined;
    for (size_t i = 0; i < c.dataSizes.size(); ++i) {
      const Bytes& s = passed[2 + i].bytes;
      WORD data = c.dataSizes[i];
      EXPECT_EQ(WordAt(s.data(), 6), data);
      // Word 6 holds the true byte count and word 8 the count rounded up to even. The one-byte
      // segment has 1 and 2 there, and a record length of 10 + 2 = 12.
      EXPECT_EQ(WordAt(s.data(), 8), data + (data & 1));
      EXPECT_EQ(DwordAt(s.data(), 2), 10u + data + (data & 1));
      // Only the true count is taken, so a pad byte stays out and the joined segments must equal
      // the input exactly.
      joined.insert(joined.end(), s.begin() + 10, s.begin() + 10 + data);
    }
    EXPECT_EQ(joined, gif);
    EXPECT_EQ(Problems(), "");
  }
}

TEST_F(ImageRecords, PngCarriesItsCountsInTheSizeRecord) {
  Bytes png(25000, 0);
  // The 8-byte signature, the chunk length 13, the name IHDR, then width and height with the high
  // byte first: 0, 0, 1, 44 is 256 + 44 = 300. The zeros after these 24 bytes are not a valid
  // picture, but the records need no more than this.
  const BYTE magic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                        0, 0, 1, 44, 0, 0, 0, 200};
  std::memcpy(png.data(), magic, sizeof magic);
  ASSERT_EQ(AppendImageRecords(png.data(), DWORD(png.size()), kImageTypePng, writer.get(), 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            NOERROR);
  EXPECT_EQ(Signatures(), (std::vector<WORD>{153, 125, 82, 124, 124, 124}));
  EXPECT_EQ(WordAt(passed[1].bytes.data(), 8), 300);
  EXPECT_EQ(WordAt(passed[1].bytes.data(), 10), 200);
  // For a PNG the header's byte count stays 0. The total of 25000 and the 3 segments are in record
  // 82, which stands between the header and the first segment.
  EXPECT_EQ(DwordAt(passed[1].bytes.data(), 12), 0u);
  EXPECT_EQ(DwordAt(passed[2].bytes.data(), 4), 25000u);
  EXPECT_EQ(DwordAt(passed[2].bytes.data(), 8), 3u);
}

TEST_F(ImageRecords, ExtrasAlignmentAndFailures) {
  Bytes gif = Gif(10, 20, 40);
  // A float word brackets the picture and floats it; the spacing text pads to even.
  ASSERT_EQ(AppendImageRecords(gif.data(), 40, kImageTypeGif, writer.get(), 0, 7, "alt", "Right",
                               "5", nullptr, "2", 0),
            NOERROR);
  EXPECT_EQ(Signatures(),
            (std::vector<WORD>{221, 153, 125, 124, 0xFFCA, 0xFFFC, 0xFF7A, 224, 222}));
  EXPECT_EQ(passed[1].bytes[25], 2);
  // The width was passed as 0 and comes from the GIF, which says 10. The height was passed as 7
  // and replaces the GIF's own 20.
  EXPECT_EQ(WordAt(passed[2].bytes.data(), 8), 10);
  EXPECT_EQ(WordAt(passed[2].bytes.data(), 10), 7);
  EXPECT_EQ(WordAt(passed[5].bytes.data(), 10), 2);
  EXPECT_EQ(WordAt(passed[5].bytes.data(), 42), 1);
  const Bytes& spacing = passed[6].bytes;
  // The fixed part is 26 bytes and the text 11, its closing space included, which makes 37. The
  // length word keeps 37, while 38 bytes are passed on because of the pad.
  EXPECT_EQ(WordAt(spacing.data(), 2), 37);
  EXPECT_EQ(spacing.size(), 38u);
  EXPECT_EQ(std::string(spacing.begin() + 26, spacing.begin() + 37), "hspace='5' ");
  EXPECT_EQ(WordAt(passed[7].bytes.data(), 2), 2);
  EXPECT_EQ(Problems(), "");

  // With the no-bracket flag the alignment record stays; "absmiddle" aligns vertically.
  passed.clear();
  ASSERT_EQ(AppendImageRecords(gif.data(), 40, kImageTypeGif, writer.get(), 0, 0, nullptr,
                               "absmiddle", nullptr, nullptr, nullptr, 1),
            NOERROR);
  EXPECT_EQ(Signatures(), (std::vector<WORD>{153, 125, 124, 223}));
  EXPECT_EQ(WordAt(passed[3].bytes.data(), 2), 1);

  // Pictures whose size cannot be read answer 257 before anything is written: a GIF too short
  // for its screen, a JPEG without a frame header, a PNG without its signature or IHDR.
  Bytes jpeg(64, 0);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  Bytes png(64, 0);
  // The signature is right and the size fields would read as 1 by 1, so only the chunk name IDAT
  // in place of IHDR makes this one unreadable.
  Bytes badIhdr = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'D', 'A', 'T',
                   0, 0, 0, 1, 0, 0, 0, 1};
  struct Unreadable {
    const Bytes* bytes;
    DWORD length;
    WORD type;
  } unreadable[] = {{&gif, 9, kImageTypeGif},
                    {&jpeg, 64, kImageTypeJpeg},
                    {&png, 64, kImageTypePng},
                    {&badIhdr, DWORD(badIhdr.size()), kImageTypePng},
                    {&gif, 40, 7}};
  // The 9-byte GIF ends one byte before its height does, and the last row has good bytes but a
  // type, 7, that is not a known picture type. The alternate text and alignment are passed too, to
  // show that their records are not written either.
  for (const Unreadable& u : unreadable) {
    passed.clear();
    EXPECT_EQ(AppendImageRecords(u.bytes->data(), u.length, u.type, writer.get(), 0, 0, "alt",
                                 "left", nullptr, nullptr, nullptr, 0),
              ERR_FAILURE);
    EXPECT_TRUE(passed.empty());
  }
}

TEST_F(ImageRecords, JpegScanSkipsSegmentsAndAdvancesPastShortLengths) {
  // SOI, an APP0 segment of 16, a segment whose length says 0 (counts as 2), then the frame.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
  jpeg.resize(jpeg.size() + 14, 0x11);
  // The segment at offset 20 has length 0. Counted as 2, it leads to the frame marker at 24; taken
  // as 0, the scan would stop on the length bytes at 22. The frame gives the height first, 0x0050
  // = 80, then the width, 0x0078 = 120.
  for (BYTE b : {0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x50, 0x00, 0x78})
    jpeg.push_back(b);
  jpeg.resize(jpeg.size() + 20, 0);
  WORD w = 0, h = 0;
  ASSERT_TRUE(ReadPictureSize(jpeg.data(), DWORD(jpeg.size()), kImageTypeJpeg, &w, &h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  // A frame header that lies past the data's end is never read.
  EXPECT_FALSE(ReadPictureSize(jpeg.data(), 30, kImageTypeJpeg, &w, &h));
}

TEST(GifSize, ReadsTheLogicalScreenAndDefaultsToAHundred) {
  WORD w = 0;
  // The height starts at 5 to show that data without a GIF signature still answers NOERROR, sets
  // the width to 100 and leaves the height alone.
  WORD h = 5;
  Bytes gif = Gif(300, 200, 16);
  EXPECT_EQ(GetGIFSize(gif.data(), 16, &w, &h), NOERROR);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  w = 0;
  h = 5;
  Bytes other(16, 0);
  EXPECT_EQ(GetGIFSize(other.data(), 16, &w, &h), NOERROR);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 5);
  w = h = 0;
  EXPECT_EQ(GetGIFSize(gif.data(), 9, &w, &h), NOERROR);  // too short to hold the screen
  EXPECT_EQ(w, 100);
  EXPECT_EQ(GetGIFSize(gif.data(), 16, nullptr, &h), ERR_BAD_ARG);
}

TEST(ConversionFilter, ListsAreSearchedInOrderAndTheBitmapImportIsBuiltIn) {
  tolva_test::TempDataFolder folder;
  folder.SetIni(
      "EDITIMP1=Broken,.JPG\n"
      "EDITIMP2=JPEG Image,0,_IJPEG,,.JPG,.JPEG,\n"
      "EDITIMP3=Better JPEG,0,_IJPEG2,Entry,.JPG,\n"
      "EDITIMP4=No ends,0,_INOEND,.PNG\n"
      "EDITEXP1=Text,0,_XTEXT,TextOut,.TXT,\n");
  // The import flag picks the EDITIMP or the EDITEXP list, so out.txt is found for export only.
  // With byName the name is compared with an entry's first field, otherwise its extension with the
  // listed ones, ignoring case.
  struct Case {
    const char* name;
    int import;
    int byName;
    int found;
    const char* module;
    const char* entry;
  } cases[] = {
      {"photo.jpg", 1, 0, 1, "_IJPEG", ""},          // the first match wins
      {"PHOTO.JPEG", 1, 0, 1, "_IJPEG", ""},
      {"Better JPEG", 1, 1, 1, "_IJPEG2", "Entry"},  // by name
      {"picture.png", 1, 0, 0, "", ""},              // the third and fourth fields are not ended
      {"noextension", 1, 0, 0, "", ""},
      {"out.txt", 0, 0, 1, "_XTEXT", "TextOut"},
      {"out.txt", 1, 0, 0, "", ""},
      {"scan.BMP", 1, 0, 1, kBuiltInBitmapFilter, ""},
      {"scan.bmp", 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buffers start filled, so the rows that find nothing also prove that they are emptied.
    char module[kFilterFieldSize] = "x";
    char entry[kFilterFieldSize] = "y";
    EXPECT_EQ(FindConversionFilter(nullptr, c.name, module, entry, c.import, c.byName), c.found);
    EXPECT_STREQ(module, c.module);
    EXPECT_STREQ(entry, c.entry);
  }
}

// Each test gets a database with one saved form note titled logo.gif, whose $ImageData item holds
// a 100-byte GIF. The bytes stay in picture for comparison.
class ImageResources : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    db = tolva_test::CreateDb("res.nsf");
    tolva_test::Note note = tolva_test::NewNote(db);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    NSFItemSetText(note, "$TITLE", "logo.gif", MAXWORD);
    NSFItemSetText(note, "$Flags", "34CiQP", MAXWORD);
    picture = Gif(4, 4, 100);
    // The header's total of 100 and count of 1 match the single segment. Its two size words are
    // equal because 100 is even.
    std::vector<tolva_test::CdRecord> records = {
        tolva_test::CdFixedRecord(153).SetByte(24, 2),
        tolva_test::CdFixedRecord(125).SetWord(6, 1).SetDword(12, 100).SetDword(16, 1),
        tolva_test::CdRecord(124).AddWord(100).AddWord(100).AddBytes(picture)};
    EXPECT_EQ(tolva_test::AppendRaw(note, "$ImageData", 0, tolva_test::CompositeValue(records)),
              NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  LSXLsiSession session;
  tolva_test::Db db;
  Bytes picture;
};

TEST_F(ImageResources, EncodesThePictureAfterThePrefix) {
  DWORD length = 0;
  // Starts at 5 so that the 0 expected below must have been written by the call.
  int large = 5;
  char* text = EncodeImageResourceBase64(&session, db, "logo.gif", nullptr, &length, &large,
                                         "CUSTOM,", 1, false);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(large, 0);
  // The text belongs to the caller and is released through the same session, so it is copied
  // before the free.
  std::string s = text;
  TOLVA_FREE(&session, text);
  ASSERT_EQ(s.rfind("CUSTOM,", 0), 0u);
  // The reported length leaves out the 7 characters of the prefix.
  EXPECT_EQ(length, s.size() - 7);
  Bytes decoded(200);
  DWORD n = 0;
  ASSERT_EQ(Base64Decode(s.c_str() + 7, DWORD(s.size() - 7), decoded.data(), 200, &n), NOERROR);
  decoded.resize(n);
  EXPECT_EQ(decoded, picture);

  EXPECT_EQ(EncodeImageResourceBase64(&session, db, "missing.gif", nullptr, &length, nullptr,
                                      "CUSTOM,", 1, false),
            nullptr);
  // The length still held the first call's value, so a failed look-up has to reset it.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(EncodeImageResourceBase64(&session, db, "", nullptr, nullptr, nullptr, nullptr, 1, false),
            nullptr);
}

}  // namespace
