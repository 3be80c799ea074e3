// File-attachment hotspots: the attached bytes, the drawn and built-in icons (read back by a GIF
// reader at the size their image header gives), the caption sizes, a custom icon from an image
// resource, and the failures.
#include "builders_fixture.h"

#include <gd.h>

#include <algorithm>
#include <cstring>

#include "item/build_attachment.h"
#include "platform/assist/assist.h"
#include "platform/attach.h"
#include "platform/log.h"
#include "support/process.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

class AttachmentBuilder : public BuilderTest {
 protected:
  std::string WriteSample(const std::string& name, const std::string& bytes) {
    std::string path = folder_.Path(name);
    tolva_test::WriteFile(path, bytes);
    return path;
  }
  // The picture of the first image header in `records`, and the header's size.
  static Bytes Picture(const std::vector<Rec>& records, WORD* width, WORD* height) {
    Bytes gif;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].signature != 125) continue;
      *width = records[i].Word(8);
      *height = records[i].Word(10);
      for (size_t k = i + 1; k < records.size() && records[k].signature == 124; ++k) {
        WORD n = records[k].Word(6);
        gif.insert(gif.end(), records[k].bytes.begin() + 10, records[k].bytes.begin() + 10 + n);
      }
      break;
    }
    return gif;
  }
  // An image resource of the test's database holding `gif`.
  void AddImageResource(const std::string& name, const Bytes& gif) {
    tolva_test::Note note = tolva_test::NewNote(db);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    NSFItemSetText(note, "$TITLE", name.c_str(), MAXWORD);
    NSFItemSetText(note, "$Flags", "34CiQP", MAXWORD);
    std::vector<tolva_test::CdRecord> records = {
        tolva_test::CdFixedRecord(153).SetByte(24, 2),
        tolva_test::CdFixedRecord(125).SetWord(6, 1).SetDword(12, DWORD(gif.size()))};
    for (size_t at = 0; at < gif.size(); at += 10240) {
      size_t n = std::min<size_t>(10240, gif.size() - at);
      Bytes part(gif.begin() + at, gif.begin() + at + n);
      if (n & 1) part.push_back(0);
      records.push_back(tolva_test::CdRecord(124).AddWord(WORD(n)).AddWord(WORD(part.size())).AddBytes(part));
    }
    for (const Bytes& v : tolva_test::PackValues(records, tolva_test::kWriterCloseAt))
      EXPECT_EQ(tolva_test::AppendRaw(note, "$ImageData", 0, v), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  // A GIF of random pixels: too large for any icon when big enough.
  static Bytes NoiseGif(int side) {
    gdImagePtr im = gdImageCreate(side, side);
    for (int i = 0; i < 256; ++i) gdImageColorAllocate(im, i, (i * 7) & 255, (i * 13) & 255);
    unsigned seed = 1;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        seed = seed * 1103515245u + 12345u;
        gdImageSetPixel(im, x, y, static_cast<int>((seed >> 16) & 255));
      }
    int n = 0;
    void* bytes = gdImageGifPtr(im, &n);
    Bytes gif(static_cast<BYTE*>(bytes), static_cast<BYTE*>(bytes) + n);
    gdFree(bytes);
    gdImageDestroy(im);
    return gif;
  }
  // giftext's logical screen of the picture: "W x H" (empty without the tool).
  std::string Screen(const Bytes& gif) {
    return tolva_test::GiftextScreen(WriteSample("icon.gif", std::string(gif.begin(), gif.end())));
  }
};

TEST_F(AttachmentBuilder, AttachesTheFileAndDrawsItsIcon) {
  std::string content = tolva_test::RandomBytes(5000, 7);
  std::string path = WriteSample("report.pdf", content);
  ASSERT_EQ(Run([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(path.c_str(), "report.pdf", nullptr, 1, "UseText=' (PDF)'", c);
            }),
            NOERROR);
  ExpectSoundAndReloads();
  Sigs added = AddedSignatures();
  EXPECT_EQ(added.front(), 221);
  EXPECT_EQ(added[1], 0xFFA9);
  EXPECT_EQ(added[2], 153);
  EXPECT_EQ(added.back(), 222);
  std::vector<Rec> records = Added();
  EXPECT_EQ(records[1].Text(12, 22), std::string("report.pdf\0report.pdf", 21) + '\0');
  EXPECT_EQ(records[records.size() - 3].Text(8, 6), " (PDF)");
  // $FILE holds the file's bytes.
  BLOCKID file{};
  ASSERT_EQ(NSFItemInfo(item->hNote, "$FILE", 5, &file, nullptr, nullptr, nullptr), NOERROR);
  std::string extracted = folder_.Path("out.pdf");
  ASSERT_EQ(NSFNoteExtractFile(item->hNote, file, extracted.c_str(), nullptr), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(extracted), content);
  WORD w = 0, h = 0;
  Bytes gif = Picture(records, &w, &h);
  ASSERT_FALSE(gif.empty());
  if (tolva_test::HaveTool("giftext")) {
    EXPECT_EQ(Screen(gif), std::to_string(w) + " x " + std::to_string(h));
  }
}

TEST_F(AttachmentBuilder, BuiltInIconWhenDrawingFailsAndIconSizes) {
  std::string path = WriteSample("a.txt", "text");
  // A custom picture from an image resource sets the icon's size.
  Bytes small = NoiseGif(40);
  AddImageResource("custom/fileicon/txt.gif", small);
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(path.c_str(), "a.txt", "x.txt", 1, "AlreadyAttached=Yes", c);
            }),
            NOERROR);
  WORD w = 0, h = 0;
  Picture(captured, &w, &h);
  EXPECT_GE(w, 40);
  EXPECT_GT(h, 40);
  // A custom picture too large for the icon buffer makes the drawing fail: the built-in
  // picture and " - " with the name stand in.
  AddImageResource("huge.gif", NoiseGif(400));
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(path.c_str(), "a.txt", "x.txt", 0,
                                            "AlreadyAttached=Yes FileIcon=huge.gif", c);
            }),
            NOERROR);
  EXPECT_EQ(CapturedProblems(), "");
  Bytes gif = Picture(captured, &w, &h);
  EXPECT_EQ(gif, Bytes(kBuiltInFileIcon, kBuiltInFileIcon + kBuiltInFileIconSize));
  EXPECT_EQ(w, 23);
  EXPECT_EQ(h, 32);
  bool dash = false;
  for (const Rec& r : captured)
    if (r.signature == 0xFF85 && r.Text(8, r.Length() - 8) == " - x.txt") dash = true;
  EXPECT_TRUE(dash);

  // The built-in picture itself: 23 x 32, its records carrying its real size.
  Bytes builtIn(kBuiltInFileIcon, kBuiltInFileIcon + kBuiltInFileIconSize);
  if (tolva_test::HaveTool("giftext")) {
    EXPECT_EQ(Screen(builtIn), "23 x 32");
  }
}

TEST_F(AttachmentBuilder, CaptionSizeFollowsIconPtSize) {
  std::string path = WriteSample("b.txt", "x");
  auto height = [&](const char* props) {
    EXPECT_EQ(Capture([&](ProcessingContext* c) {
                return BuildAttachmentHotspot(path.c_str(), "b.txt", "name.txt", 1, props, c);
              }),
              NOERROR);
    WORD w = 0, h = 0;
    Picture(captured, &w, &h);
    return h;
  };
  WORD small = height("AlreadyAttached=Yes IconPtSize=5");
  WORD eight = height("AlreadyAttached=Yes IconPtSize=8");
  WORD dflt = height("AlreadyAttached=Yes IconPtSize=0");
  WORD twelve = height("AlreadyAttached=Yes IconPtSize=12");
  WORD big = height("AlreadyAttached=Yes IconPtSize=100");
  WORD max = height("AlreadyAttached=Yes IconPtSize=72");
  EXPECT_EQ(small, eight);
  EXPECT_EQ(dflt, twelve);
  EXPECT_EQ(big, max);
  EXPECT_LT(eight, twelve);
}

TEST_F(AttachmentBuilder, UseGraphicImportsThePictureThroughItsFilter) {
  std::string path = WriteSample("b.txt", "x");
  // An 8-bit BMP goes through the built-in bitmap import: its CD file's records are the icon.
  gdImagePtr im = gdImageCreate(6, 4);
  for (int i = 0; i < 4; ++i) gdImageColorAllocate(im, i * 60, 255 - i * 60, 30);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) gdImageSetPixel(im, x, y, (x + y) % 4);
  int size = 0;
  void* bmp = gdImageBmpPtr(im, &size, 0);
  std::string picture = WriteSample("pic.bmp", std::string(static_cast<char*>(bmp), size_t(size)));
  gdFree(bmp);
  gdImageDestroy(im);
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(path.c_str(), "b.txt", nullptr, 1,
                                            ("AlreadyAttached=Yes UseGraphic=" + picture).c_str(), c);
            }),
            NOERROR);
  Sigs sigs = SignaturesOf(captured);
  ASSERT_GE(sigs.size(), 6u);
  EXPECT_EQ(Sigs(sigs.begin(), sigs.begin() + 3), (Sigs{221, 0xFFA9, 153}));
  EXPECT_NE(std::find(sigs.begin(), sigs.end(), 149), sigs.end());  // the bitmap header
  EXPECT_EQ(Sigs(sigs.end() - 2, sigs.end()), (Sigs{170, 222}));
  EXPECT_EQ(CapturedProblems(), "");
  // A picture that cannot be converted stops the hotspot where it stands.
  ASSERT_NE(Capture([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(path.c_str(), "b.txt", nullptr, 1,
                                            "AlreadyAttached=Yes UseGraphic=/nonexistent/pic.bmp", c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFA9}));
  // No filter for the extension: no icon.
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(path.c_str(), "b.txt", nullptr, 1,
                                            "AlreadyAttached=Yes UseGraphic=/x/pic.xyz", c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFA9, 170, 222}));
}

TEST_F(AttachmentBuilder, AMissingFileStopsBeforeAnyRecord) {
  nrt_test::ClearLog();
  std::string missing = folder_.Path("missing.bin");
  EXPECT_NE(Capture([&](ProcessingContext* c) {
              return BuildAttachmentHotspot(missing.c_str(), "missing.bin", nullptr, 1, nullptr, c);
            }),
            NOERROR);
  EXPECT_TRUE(captured.empty());
  bool logged = false;
  for (const std::string& line : nrt_test::LogLines())
    if (line.find("Failed to attach '" + missing + "'") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace records_test
