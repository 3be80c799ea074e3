// Pictures made by libgd through the import and export roads, checked by outside decoders;
// embedded attachment pictures; the size readers over record chains.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/embed.h"
#include "attachments/export.h"
#include "attachments/images.h"
#include "pictures.h"
#include "platform/notes.h"
#include "records/context.h"
#include "support/cd_checker.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

using pictures::Kind;
using pictures::NodeChain;
using tolva_test::Bytes;
using tolva_test::CdRecord;
using tolva_test::DwordAt;
using tolva_test::WordAt;

// The writer calls this for each record it emits, with the chain passed as an opaque pointer. The
// bytes are copied, exactly `length` of them, so a record of odd length is kept without its pad
// byte.
STATUS Keep(const BYTE* record, WORD signature, WORD length, void* list) {
  static_cast<NodeChain*>(list)->Add(Bytes(record, record + length), signature, length);
  return NOERROR;
}

// Instead of a note, the writer of `context` fills the chain `out`, so a test can look at the
// records one by one. Positions count from 0 within what was written since the last Redirect.
class Pictures : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    context = std::make_unique<ProcessingContext>();
    context->session = s.get();
    context->writer.session = s.get();
    Redirect();
  }
  // Starts an empty chain and points the writer at it. The old chain is destroyed here, so nodes
  // and byte pointers taken from it must not be used afterwards. Both writer fields are set
  // together because Keep casts the list back to a NodeChain.
  void Redirect() {
    out = std::make_unique<NodeChain>();
    context->writer.redirectList = out.get();
    context->writer.redirectAppend = Keep;
  }
  // Links the chain as a side effect, so `out->first()` can be walked after this call.
  std::vector<WORD> Signatures() {
    out->Link();
    std::vector<WORD> sigs;
    for (size_t i = 0; i < out->size(); ++i) sigs.push_back(out->at(i)->signature);
    return sigs;
  }
  // The records in values of at most 64,382 bytes, through the structural checker.
  std::string Problems() {
    std::vector<Bytes> values;
    // Each value opens with a two-byte type word, low byte first, before its records.
    Bytes v = {1, 0};
    for (size_t i = 0; i < out->size(); ++i) {
      const RecordNode* n = out->at(i);
      // The extra 1 reserves room for a pad byte whether or not the record needs it. With 2 bytes
      // in `v`, a record of 64,379 still fits (2 + 64,379 + 1 = 64,382) and one of 64,380 opens a
      // new value. A record is never split between values.
      if (v.size() + n->length + 1 > 64382) {
        values.push_back(v);
        v = {1, 0};
      }
      v.insert(v.end(), n->bytes, n->bytes + n->length);
      // Keep stored no pad byte, so it is added here to put the next record on an even offset;
      // copying `length` + 1 bytes would read past the node's buffer.
      if (n->length & 1) v.push_back(0);
    }
    values.push_back(v);
    return tolva_test::JoinProblems(tolva_test::CheckRecordStream(values));
  }
  std::string Save(const std::string& name, const Bytes& b) {
    std::string path = folder_.Path(name);
    tolva_test::WriteFile(path, std::string(b.begin(), b.end()));
    return path;
  }
  std::unique_ptr<ProcessingContext> context;
  // The writer holds a raw pointer to this chain, so it must be replaced through Redirect and not
  // by assignment alone.
  std::unique_ptr<NodeChain> out;
};

// Every picture kind at three sizes: the image header holds the size an independent decoder
// reads, and the exported file is the source byte for byte.
TEST_F(Pictures, ImportAndExportAgreeWithAnIndependentDecoder) {
  if (!pictures::HavePil()) GTEST_SKIP() << "the Python imaging library is missing";
  struct Shape {
    int w, h;
  } shapes[] = {{1, 1}, {120, 80}, {3000, 20}};
  // `ext` builds the names of both files, `format` is the imaging library's name for the type, and
  // `magic` is a part of what `file` prints.
  struct Form {
    Kind kind;
    WORD type;
    const char* ext;
    const char* format;
    const char* magic;
  } forms[] = {{Kind::Gif, kImageTypeGif, "gif", "GIF", "GIF image data"},
               {Kind::Png, kImageTypePng, "png", "PNG", "PNG image data"},
               {Kind::Jpeg, kImageTypeJpeg, "jpg", "JPEG", "JPEG image data"}};
  for (const Form& f : forms) {
    for (const Shape& sh : shapes) {
      SCOPED_TRACE(std::string(f.ext) + " " + std::to_string(sh.w) + "x" + std::to_string(sh.h));
      Bytes source = pictures::Make(f.kind, sh.w, sh.h);
      std::string path = Save(std::string("in.") + f.ext, source);
      Redirect();
      ASSERT_EQ(ImportImageFile(path.c_str(), f.type, context.get(), 0, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
                NOERROR);
      // Add sets no neighbours. GetImageSize and SaveImageRecordsToFile get only the first node,
      // so the chain must be linked before they can reach the rest.
      out->Link();
      // With no extras there is no opening bracket, so the graphic record is at 0 and the image
      // header at 1.
      const RecordNode* header = out->at(1);
      ASSERT_EQ(header->signature, 125);
      std::string expected = std::to_string(sh.w) + " " + std::to_string(sh.h) + " " + f.format;
      EXPECT_EQ(pictures::PilSize(path), expected);
      EXPECT_EQ(std::to_string(WordAt(header->bytes, 8)) + " " +
                    std::to_string(WordAt(header->bytes, 10)) + " " + f.format,
                expected);
      WORD w = 0, h = 0;
      EXPECT_EQ(GetImageSize(out->first(), &w, &h), NOERROR);
      EXPECT_EQ(w, sh.w);
      EXPECT_EQ(h, sh.h);
      EXPECT_EQ(Problems(), "");
      std::string exported = folder_.Path(std::string("out.") + f.ext);
      ASSERT_EQ(SaveImageRecordsToFile(s.get(), exported.c_str(), out->first()), NOERROR);
      std::string bytes = tolva_test::ReadFile(exported);
      // Comparing inside EXPECT_TRUE keeps a failure from printing the picture's binary bytes.
      EXPECT_TRUE(bytes == std::string(source.begin(), source.end()));
      EXPECT_NE(pictures::FileType(exported).find(f.magic), std::string::npos)
          << pictures::FileType(exported);
      EXPECT_EQ(pictures::PilSize(exported), expected);
    }
  }
}

TEST_F(Pictures, FileImportBracketsWhenAnyExtraIsGiven) {
  Bytes gif = pictures::Make(Kind::Gif, 40, 30);
  std::string path = Save("a.gif", gif);
  // A border width alone brackets the picture and gives all four thicknesses.
  ASSERT_EQ(ImportImageFile(path.c_str(), kImageTypeGif, context.get(), 0, 0, nullptr, nullptr,
                            nullptr, nullptr, "2", nullptr),
            NOERROR);
  EXPECT_EQ(Signatures(), (std::vector<WORD>{221, 153, 125, 124, 0xFFFC, 222}));
  const RecordNode* border = out->at(4);
  // These four words are the thicknesses of the four sides, all taken from the single text "2".
  for (size_t at : {10, 12, 14, 16}) EXPECT_EQ(WordAt(border->bytes, at), 2);
  EXPECT_EQ(WordAt(border->bytes, 42), 0);
  EXPECT_EQ(Problems(), "");
  // A border property string gives the thickness instead of the width text.
  Redirect();
  ASSERT_EQ(ImportImageFile(path.c_str(), kImageTypeGif, context.get(), 20, 0, "Alt", "Right",
                            "5", "6", "9", "BorderStyle=Solid BorderThickness=3"),
            NOERROR);
  // Alternative text brings the 0xFFCA record, which moves the border record from position 4 to 5,
  // and the alignment brings 224 before the closing 222.
  EXPECT_EQ(Signatures(),
            (std::vector<WORD>{221, 153, 125, 124, 0xFFCA, 0xFFFC, 0xFF7A, 224, 222}));
  EXPECT_EQ(out->at(1)->bytes[25], 2);
  // File import puts the requested size into the image header. Only the width 20 was asked for, so
  // the height stays the picture's own 30 and is not scaled to 15.
  EXPECT_EQ(WordAt(out->at(2)->bytes, 8), 20);
  EXPECT_EQ(WordAt(out->at(2)->bytes, 10), 30);
  EXPECT_EQ(WordAt(out->at(5)->bytes, 10), 3);
  EXPECT_EQ(Problems(), "");
  // Without extras: no bracket.
  Redirect();
  ASSERT_EQ(ImportImageFile(path.c_str(), kImageTypeGif, context.get(), 0, 0, "", "", nullptr,
                            nullptr, nullptr, ""),
            NOERROR);
  EXPECT_EQ(Signatures(), (std::vector<WORD>{153, 125, 124}));
}

// A picture is whole when every block, chunk or segment its format announces is there: a cut
// anywhere (but a GIF's lone trailer, which many writers leave out) or a damaged PNG chunk is
// not, nor are bytes of another type.
TEST_F(Pictures, PicturesAreWholeOnlyToTheirEnd) {
  struct Form {
    Kind kind;
    WORD type;
  } forms[] = {{Kind::Gif, kImageTypeGif}, {Kind::Png, kImageTypePng}, {Kind::Jpeg, kImageTypeJpeg}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.type);
    const Bytes whole = pictures::Make(f.kind, 40, 30);
    EXPECT_TRUE(PictureIsWhole(whole.data(), DWORD(whole.size()), f.type));
    for (const Form& other : forms) {
      if (other.type != f.type) {
        EXPECT_FALSE(PictureIsWhole(whole.data(), DWORD(whole.size()), other.type));
      }
    }
    // The loop below tries every length from 0 up to, for a 500-byte file, 499, or 498 for a GIF.
    // The ASSERT ends the test at the first wrong answer instead of reporting hundreds.
    const size_t keep = f.kind == Kind::Gif ? 1 : 0;  // the GIF without its trailer decodes whole
    for (size_t size = 0; size + 1 + keep <= whole.size(); ++size)
      ASSERT_FALSE(PictureIsWhole(whole.data(), DWORD(size), f.type)) << size << " of " << whole.size();
    EXPECT_EQ(PictureIsWhole(whole.data(), DWORD(whole.size() - 1), f.type), f.kind == Kind::Gif);
  }
  // A PNG whose image data changed fails its checksum; one whose data is cut but checksummed
  // anew does not inflate to its end.
  Bytes png = pictures::Make(Kind::Png, 40, 30);
  // The first chunk follows the 8-byte PNG signature. A chunk is a 4-byte big-endian length, a
  // 4-byte type, the data and a 4-byte checksum, so each step is 12 plus the length: from IHDR
  // with its 13 data bytes, 8 + 25 = 33.
  size_t idat = 8;
  while (std::memcmp(png.data() + idat + 4, "IDAT", 4) != 0)
    idat += 12 + ((size_t(png[idat]) << 24) | (size_t(png[idat + 1]) << 16) | (size_t(png[idat + 2]) << 8) | png[idat + 3]);
  Bytes damaged = png;
  // The data starts 8 bytes into the chunk, and 2 more skip the zlib header, so the flipped bit
  // lies in the compressed stream while the stored checksum stays the old one.
  damaged[idat + 8 + 2] ^= 0x40;
  EXPECT_FALSE(PictureIsWhole(damaged.data(), DWORD(damaged.size()), kImageTypePng));
  // Only the low two length bytes are read, which is enough while the image data stays under
  // 65,536 bytes, as with this small picture. A much larger one would need all four.
  const size_t length = (size_t(png[idat + 2]) << 8) | png[idat + 3];
  Bytes shortData(png.begin(), png.begin() + long(idat));
  // A replacement chunk with just two data bytes, the zlib header, so inflating starts properly
  // but finds no stream behind it.
  const Bytes head = {0, 0, 0, 2, 'I', 'D', 'A', 'T', png[idat + 8], png[idat + 9]};
  shortData.insert(shortData.end(), head.begin(), head.end());
  // A PNG checksum covers the type and the data but not the length: 4 + 2 = 6 bytes, starting
  // after the length field. It is stored high byte first.
  const uLong crc = crc32(crc32(0, nullptr, 0), head.data() + 4, 6);
  for (int shift : {24, 16, 8, 0}) shortData.push_back(BYTE(crc >> shift));
  // Skips the whole old chunk, its 12 bytes of framing and its data, and keeps the chunks after
  // it.
  shortData.insert(shortData.end(), png.begin() + long(idat + 12 + length), png.end());
  EXPECT_FALSE(PictureIsWhole(shortData.data(), DWORD(shortData.size()), kImageTypePng));
}

// A file that is missing, empty, cut short or damaged is refused (the first answers 259, the
// others 3605) and writes nothing; a picture whose name says another type imports as what its
// bytes are.
TEST_F(Pictures, FileImportFailures) {
  Redirect();
  EXPECT_EQ(ImportImageFile(folder_.Path("missing.gif").c_str(), kImageTypeGif, context.get(), 0,
                            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERR_NO_INPUT);
  bool logged = false;
  for (const std::string& line : nrt_test::LogLines())
    if (line.find("Unable to open file '") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
  // Only the JPEG start marker is right; zeros stand where the next marker should be.
  Bytes jpeg(200, 0);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  const Bytes gif = pictures::Make(Kind::Gif, 40, 30), png = pictures::Make(Kind::Png, 40, 30);
  struct Refused {
    const char* name;
    Bytes bytes;
    WORD type;
  } refused[] = {{"empty.gif", {}, kImageTypeGif},
                 {"head.gif", Bytes(gif.begin(), gif.begin() + 13), kImageTypeGif},
                 {"half.gif", Bytes(gif.begin(), gif.begin() + long(gif.size() / 2)), kImageTypeGif},
                 {"half.png", Bytes(png.begin(), png.begin() + long(png.size() / 2)), kImageTypePng},
                 {"nojpeg.jpg", jpeg, kImageTypeJpeg}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ImportImageFile(Save(r.name, r.bytes).c_str(), r.type, context.get(), 0, 0, "alt",
                              nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_INVALID_DATA);
    // The chain is not renewed between rounds, so a record written by any refused file would also
    // show in the later ones.
    EXPECT_EQ(out->size(), 0u);
  }
  ASSERT_EQ(ImportImageFile(Save("named.gif", png).c_str(), kImageTypeGif, context.get(), 0, 0,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  out->Link();
  // The PNG bytes were announced as a GIF by both name and argument, yet the header's type word
  // follows the bytes.
  EXPECT_EQ(WordAt(out->at(1)->bytes, 6), kImageTypePng);
}

TEST_F(Pictures, EmbeddedAttachmentPictures) {
  tolva_test::Db db = tolva_test::CreateDb("emb.nsf");
  tolva_test::Note note = tolva_test::NewNote(db);
  Bytes gif = pictures::Make(Kind::Gif, 300, 200);
  // A start marker followed by filler, with no frame header to read a size from. Its case below
  // asks for width 64 only, and the image header then holds 64 x 100, the 100 standing in for the
  // unknown height.
  Bytes jpeg(300, 0x20);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  ASSERT_EQ(AttachBufferAsFile(db, note, "p.gif", gif.data(), DWORD(gif.size())), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "noframe.jpg", jpeg.data(), DWORD(jpeg.size())), NOERROR);
  // Embedding keeps the requested size in the graphic record and the picture's own size in the
  // image header. In `flags`, 1 goes with a requested size and 2 with a bracket, so a width plus
  // "Left" gives 3. A border width alone adds its record without a bracket, unlike in file import.
  struct Case {
    const char* name;
    WORD type;
    WORD w, h;
    const char *alt, *align, *border;
    std::vector<WORD> sigs;
    WORD displayW, displayH, sizeFlag;
    BYTE flags;
    WORD headerW, headerH;
  } cases[] = {
      {"p.gif", 1, 150, 100, nullptr, nullptr, nullptr, {153, 125, 124}, 150, 100, 1, 1, 300, 200},
      {"p.gif", 1, 0, 0, nullptr, nullptr, nullptr, {153, 125, 124}, 0, 0, 0, 0, 300, 200},
      {"noframe.jpg", 2, 64, 0, nullptr, nullptr, nullptr, {153, 125, 124}, 64, 0, 1, 1, 64, 100},
      {"p.gif", 1, 0, 0, nullptr, nullptr, "3", {153, 125, 124, 0xFFFC}, 0, 0, 0, 0, 300, 200},
      {"p.gif", 1, 10, 0, nullptr, "Left", nullptr, {221, 153, 125, 124, 224, 222}, 10, 0, 1, 3,
       300, 200},
      {"p.gif", 1, 0, 0, "text", "Left", nullptr, {221, 153, 125, 124, 0xFFCA, 224, 222}, 0, 0, 0,
       2, 300, 200},
  };
  for (const Case& c : cases) {
    Redirect();
    ASSERT_EQ(EmbedAttachedImage(db, note, c.name, c.type, context.get(), c.w, c.h, c.alt, c.align,
                                 nullptr, nullptr, c.border),
              NOERROR);
    EXPECT_EQ(Signatures(), c.sigs);
    // The opening 221 record, when present, shifts the graphic and the image header by one.
    size_t g = c.sigs[0] == 221 ? 1 : 0;
    const BYTE* graphic = out->at(g)->bytes;
    const BYTE* header = out->at(g + 1)->bytes;
    EXPECT_EQ(WordAt(graphic, 6), c.displayW);
    EXPECT_EQ(WordAt(graphic, 8), c.displayH);
    EXPECT_EQ(WordAt(graphic, 22), c.sizeFlag);
    EXPECT_EQ(graphic[25], c.flags);
    EXPECT_EQ(WordAt(header, 8), c.headerW);
    EXPECT_EQ(WordAt(header, 10), c.headerH);
    EXPECT_EQ(Problems(), "");
  }
  Redirect();
  // The name must belong to an attachment of the note; otherwise the call fails before any record
  // is written.
  EXPECT_EQ(EmbedAttachedImage(db, note, "none.gif", 1, context.get(), 0, 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            ERR_BAD_ARG);
  EXPECT_EQ(out->size(), 0u);
}

// The cases follow the order of the sources: the graphic's own size if its word at 22 is set, then
// the size in an image or bitmap header, then the picture data in the segments, and last 100 x
// 100.
TEST_F(Pictures, SizeReadersOverRecordChains) {
  auto graphic = [](WORD w, WORD h, WORD sized) {
    return CdRecord(153).SizeTo(28).SetWord(6, w).SetWord(8, h).SetWord(22, sized);
  };
  // A segment holds the data size, the size rounded up to even, and then the data with its pad
  // byte: 11 bytes are stored as 11, 12 and 12 bytes.
  auto segment = [](const Bytes& data) {
    CdRecord r(124);
    r.AddWord(WORD(data.size())).AddWord(WORD(data.size() + (data.size() & 1))).AddBytes(data);
    if (data.size() & 1) r.AddByte(0);
    return r;
  };
  // A JPEG frame header (0xFFC2) gives the height before the width, high byte first, so 80 and
  // then 120 is a picture of 120 x 80.
  Bytes sof = {0xFF, 0xD8, 0xFF, 0xC2, 0, 17, 8, 0, 80, 0, 120};
  sof.resize(40, 0);
  // The block after the start marker claims 0x7FFF = 32,767 bytes, more than this segment of
  // 10,240 and the next of 40 hold together. The frame header in the second segment is therefore
  // not reached, and 100 x 100 is expected.
  Bytes late = {0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xFF};
  late.resize(10240, 0);
  Bytes gif = pictures::Make(Kind::Gif, 33, 44);
  struct Case {
    std::vector<CdRecord> records;
    WORD w, h;
  } cases[] = {
      {{graphic(120, 80, 1), CdRecord(125).SizeTo(28).SetWord(8, 5).SetWord(10, 6)}, 120, 80},
      {{graphic(120, 80, 0), CdRecord(125).SizeTo(28).SetWord(8, 5).SetWord(10, 6)}, 5, 6},
      {{graphic(0, 0, 0), CdRecord(149).SizeTo(38).SetWord(22, 7).SetWord(24, 9)}, 7, 9},
      {{graphic(0, 0, 0), segment(sof)}, 120, 80},
      {{graphic(0, 0, 0), segment(late), segment(sof)}, 100, 100},
      {{graphic(0, 0, 0), segment(gif)}, 33, 44},
      {{tolva_test::CdText("no picture")}, 100, 100},
  };
  for (const Case& c : cases) {
    NodeChain chain(c.records);
    WORD w = 0, h = 0;
    EXPECT_EQ(GetImageSize(chain.first(), &w, &h), NOERROR);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  WORD w = 0;
  // Having no records is an error, while a chain without a picture answers NOERROR with the
  // default size. The height pointer is null here too, so this checks the two together.
  EXPECT_EQ(GetImageSize(nullptr, &w, nullptr), ERR_BAD_ARG);
}

}  // namespace
