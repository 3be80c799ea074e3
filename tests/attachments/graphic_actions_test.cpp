// The graphic family through the chunk: property queries and setters, ExportGraphic,
// ResetGraphicDimensions, GraphicStorage (storage and back), GetEncodedValue, and the
// attachment actions (sizes, digest, compression, names, URL rewrite, icons).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/storage.h"
#include "engine/corpus_items.h"
#include "engine/engine_fixture.h"
#include "note_attachments.h"
#include "engine/graphics.h"
#include "pictures.h"
#include "session/base64.h"
#include "session/md5.h"

namespace engine_test {
namespace {

using pictures::Kind;
using tolva_test::CdHotspotBegin;
using tolva_test::CdHotspotEnd;
using tolva_test::CdParagraph;
using tolva_test::CdText;
using tolva_test::DwordAt;
using tolva_test::WordAt;

// Size is at 6 and 8, the resize flag at 22, the version at 24 and the flags at 25; the tests read
// the same offsets back. Bit 0 of the flags says that the size is in pixels, otherwise it is in
// twips.
CdRecord Graphic(WORD width = 0, WORD height = 0, bool resized = false, BYTE flags = 0,
                 BYTE version = 2) {
  CdRecord r(153);
  r.SizeTo(28).SetWord(6, width).SetWord(8, height).SetWord(22, resized ? 1 : 0);
  r.SetByte(24, version).SetByte(25, flags);
  return r;
}
CdRecord ImageHeader(WORD type, WORD w, WORD h, DWORD bytes, DWORD segments) {
  return CdRecord(125).SizeTo(28).SetWord(6, type).SetWord(8, w).SetWord(10, h).SetDword(12, bytes).SetDword(16, segments);
}
CdRecord Segment(const Bytes& data) {
  CdRecord r(124);
  r.AddWord(WORD(data.size())).AddWord(WORD(data.size() + (data.size() & 1))).AddBytes(data);
  if (data.size() & 1) r.AddByte(0);
  return r;
}
// A shared-image reference (0xFF71, named element of class 19) naming `name`.
CdRecord SharedImage(const std::string& name, bool formula) {
  // The first DWORD alone tells a formula from a plain name; the text after the fixed part has the
  // same form in both.
  CdRecord r(0xFF71);
  r.AddDword(formula ? 1 : 0).AddWord(3).AddWord(19).AddWord(WORD(name.size())).AddWord(0).AddWord(0);
  r.AddZeros(8).AddZeros(8).AddText(name);
  return r;
}
// The records of a picture: graphic header, image header, segments of at most 10,240 bytes.
std::vector<CdRecord> PictureRecords(const Bytes& data, WORD type, WORD w, WORD h) {
  std::vector<CdRecord> out{Graphic()};
  // Adding 10,239 before dividing rounds up: 10,240 bytes need one segment, 10,241 need two, and
  // no bytes need none, in step with the loop below. The graphic header stays first, because a
  // test replaces element 0 with a header of its own.
  DWORD segments = DWORD((data.size() + 10239) / 10240);
  out.push_back(ImageHeader(type, w, h, DWORD(data.size()), segments));
  for (size_t at = 0; at < data.size(); at += 10240)
    out.push_back(Segment(Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 10240))));
  return out;
}

// The zero is built as a string of length 1, since appending the literal "\0" would append
// nothing. The hotspot data holds two names with a zero between them; renaming changes the second.
std::string FileData(const std::string& name) { return name + std::string(1, '\0') + name; }

// Item builds a note from records and connects it; Text runs a query over a chunk of it and Set a
// setter. Both define a new chunk, so they see the item as the last change left it. The status
// member belongs to Text; Set returns its own status and leaves the member alone.
class GraphicActions : public EngineTest {
 protected:
  TolvaRTItem* Item(std::vector<CdRecord> records) {
    // The paragraph in front puts the graphic header at index 1 of the note's records, and the
    // records behind the picture show whether a rewrite damages what follows it.
    records.insert(records.begin(), CdParagraph());
    records.push_back(CdParagraph());
    records.push_back(CdText("after"));
    std::vector<Bytes> values = tolva_test::PackValues(records);
    // PackValues' values begin with their type word; AddBodyValues adds it.
    for (Bytes& v : values) v.erase(v.begin(), v.begin() + 2);
    return Connect(AddBodyValues(values));
  }
  // A query pass's text answer (slot 1 or 3).
  std::string Text(TolvaRTItem* item, WORD code, int slot, DWORD arg1 = 0,
                   const char* definition = "Everything") {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    // The answers live in the session and outlast the chunk. Without clearing them, a query that
    // answers nothing would seem to give the answer of the one before; with it, no answer reads as
    // "" and 0.
    AnswerText(session.get(), slot)[0] = 0;
    AnswerValue(session.get()) = 0;
    chunk->AlterRichText(code, arg1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    status = chunk->Status;
    return AnswerText(session.get(), slot);
  }
  WORD Set(TolvaRTItem* item, WORD code, DWORD value, const char* text = nullptr) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    chunk->AlterRichText(code, 0, value, 0, 0, text, nullptr, nullptr, nullptr);
    return chunk->Status;
  }
  std::vector<std::string> Attachments(TolvaRTItem* item) { return AttachmentNames(item->hNote); }
  // The result points into the vector passed, or is null if no record has the signature. The
  // vector has to be kept in a variable for as long as the pointer is used.
  const Rec* First(const std::vector<Rec>& records, WORD signature) {
    for (const Rec& r : records)
      if (r.signature == signature) return &r;
    return nullptr;
  }
  WORD status = 0;
};

TEST_F(GraphicActions, QueriesAnswerFromTheFirstGraphic) {
  // The two pictures differ in format, size and ratio, so an answer taken from the second would
  // show: 120 / 80 is 1.5, while 30 / 10 is 3.
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  Bytes png = pictures::Make(Kind::Png, 30, 10);
  std::vector<CdRecord> records = PictureRecords(gif, 1, 120, 80);
  std::vector<CdRecord> second = PictureRecords(png, 3, 30, 10);
  records.insert(records.end(), second.begin(), second.end());
  TolvaRTItem* item = Item(records);
  struct Case {
    WORD code;
    int slot;
    const char* answer;
  };
  for (const Case& c : {Case{action::kGraphicRatio, 3, "1.5000"}, Case{action::kGraphicUnit, 3, "pixels"},
                        Case{action::kGraphicUnitAbbrev, 3, "px"}, Case{action::kGraphicExt, 1, "gif"},
                        Case{action::kGraphicFormat, 1, "GIF"}, Case{action::kGraphicWidthPX, 3, "120"},
                        Case{action::kGraphicHeightPX, 3, "80"}, Case{action::kImageInPixels, 1, "FALSE"},
                        Case{action::kGraphicStorageQuery, 1, "Inline"}, Case{action::kGraphicAltText, 3, ""}}) {
    EXPECT_EQ(Text(item, c.code, c.slot), c.answer) << c.code;
    EXPECT_EQ(status, 0) << c.code;
  }
  char digest[kMd5HexSize];
  Md5DigestHex(gif.data(), gif.size(), digest, sizeof digest);
  EXPECT_EQ(Text(item, action::kGraphicMD5, 1), digest);
  // GraphicLen sums every picture of the chunk.
  Text(item, action::kGraphicLen, 1);
  // The length is answered as a number and not as text, so the string returned by Text is ignored
  // and the value slot is read.
  EXPECT_EQ(AnswerValue(session.get()), gif.size() + png.size());
  // The position of the first graphic's picture records: value 0, after the paragraph record
  // and the 28-byte graphic header.
  EXPECT_EQ(Text(item, action::kGraphicOffset, 1), "0.20");
  std::string id = Text(item, action::kGraphicIdentifier, 1);
  EXPECT_EQ(id.substr(0, 11), "_1_00000000");
  // The identifier has 31 characters. The last 16 start at index 15 and are the note's time from
  // its originator ID in hexadecimal, Innards[1] before Innards[0], which ties the identifier to
  // this one note.
  EXPECT_EQ(id.size(), 3u + 6 + 6 + 16);
  EXPECT_EQ(id.substr(15), [this] {
    ORIGINATORID oid{};
    NSFNoteGetInfo(items.back()->hNote, _NOTE_OID, &oid);
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
    return std::string(text);
  }());
  // No graphic: Undetermined.
  TolvaRTItem* plain = Item({CdText("no picture")});
  EXPECT_EQ(Text(plain, action::kGraphicFormat, 1), "Undetermined");
  EXPECT_EQ(Text(plain, action::kGraphicStorageQuery, 1), "");
  ExpectSound(item);
}

TEST_F(GraphicActions, AHeaderClaimingMoreThanItsSegmentsHoldIsNotDigested) {
  // Found by the fuzzer: 4 GB of missing bytes were digested as zeros.
  TolvaRTItem* item = Item({Graphic(), ImageHeader(1, 1, 1, 0xFFFFFFF0u, 1), Segment(Bytes(40, 1))});
  // The header claims 0xFFFFFFF0 bytes, but the one segment holds 40. The digest has to be
  // withheld with status 257, not taken over what is there.
  EXPECT_EQ(Text(item, action::kGraphicMD5, 1), "");
  EXPECT_EQ(status, 257);
}

TEST_F(GraphicActions, DisplaySizeIsSetReadAndCleared) {
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  TolvaRTItem* item = Item(PictureRecords(gif, 1, 120, 80));
  ASSERT_EQ(Set(item, action::kSetGraphicWidth, 1800), 0);
  ASSERT_EQ(Set(item, action::kSetGraphicHeight, 2160), 0);
  // The setters take twips, 1,440 to the inch and 15 to the pixel. 1,800 is 1.250 inches or 120
  // pixels wide, and 2,160 is 1.500 inches high.
  EXPECT_EQ(Text(item, action::kGraphicWidthPX, 3), "120");
  EXPECT_EQ(Text(item, action::kGraphicWidth, 3), "1.250");
  EXPECT_EQ(Text(item, action::kGraphicHeight, 3), "1.500");
  EXPECT_EQ(Text(item, action::kGraphicUnit, 3), "inches");
  std::vector<Rec> records = NoteRecords(item);
  const BYTE* h = First(records, 153)->bytes.data();
  EXPECT_EQ(WordAt(h, 22), 1);
  EXPECT_EQ(h[24], 2);
  // Switching the unit changes the flag and leaves the number: the stored 1,800 was read as 1.250
  // inches and is now read as 1,800 pixels.
  ASSERT_EQ(Set(item, action::kSetImageInPixels, 1), 0);
  EXPECT_EQ(Text(item, action::kImageInPixels, 1), "TRUE");
  EXPECT_EQ(Text(item, action::kGraphicWidth, 3), "1800");
  // 0 clears the resize flag: the picture shows at its natural size again.
  ASSERT_EQ(Set(item, action::kSetGraphicWidth, 0), 0);
  // NoteRecords gives a copy of the records at the time of the call. They are fetched again after
  // the setter, and h with them, since the assignment makes the old pointer invalid.
  records = NoteRecords(item);
  h = First(records, 153)->bytes.data();
  EXPECT_EQ(WordAt(h, 22), 0);
  EXPECT_EQ(Text(item, action::kGraphicWidthPX, 3), "120");
  ExpectSound(item);
}

TEST_F(GraphicActions, ResetDimensionsKeepsTheProportionOfOneSetDimension) {
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  // The first four fields go into the graphic header, the last two are the size expected after the
  // reset. 2,880 twips / 15 = 192 pixels, 192 / 120 = 1.6 and 80 x 1.6 = 128. A height of 40
  // halves 120 to 60. With both dimensions set, or neither, the natural 120 by 80 comes back. For
  // 60,000 the factor is 750, and 120 x 750 = 90,000 is cut to 65,535.
  struct Case {
    WORD w, h;
    BYTE flags, version;
    WORD wantW, wantH;
  };
  // 2,880 twips wide in version 1: 192 pixels, so the ratio is 1.6.
  // 40 pixels high on a picture 80 high: half size; 60,000 high: the width stops at 65,535
  // (found by the graphics fuzzer: the scaled width overflowed its WORD).
  for (const Case& c : {Case{2880, 0, 0, 1, 192, 128}, Case{0, 40, 1, 2, 60, 40},
                        Case{500, 500, 0, 2, 120, 80}, Case{0, 0, 0, 2, 120, 80},
                        Case{0, 60000, 1, 2, 65535, 60000}}) {
    std::vector<CdRecord> records = PictureRecords(gif, 1, 120, 80);
    records[0] = Graphic(c.w, c.h, true, c.flags, c.version);
    TolvaRTItem* item = Item(records);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->ResetGraphicDimensions(0, nullptr), 0);
    const std::vector<Rec> after = NoteRecords(item);
    const BYTE* h = First(after, 153)->bytes.data();
    EXPECT_EQ(WordAt(h, 6), c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(WordAt(h, 8), c.wantH) << c.w << "x" << c.h;
    // Whatever unit and version the header had, it ends as version 2 with a size in pixels and the
    // resize flag set.
    EXPECT_EQ(WordAt(h, 22), 1);
    EXPECT_EQ(h[24], 2);
    EXPECT_EQ(h[25] & 1, 1);
  }
}

TEST_F(GraphicActions, SharedImageResourcesAreNamedNotDigested) {
  for (bool formula : {false, true}) {
    TolvaRTItem* item = Item({Graphic(), ImageHeader(2, 0, 0, 0, 0), SharedImage("logo", formula)});
    EXPECT_EQ(Text(item, action::kGraphicStorageQuery, 1),
              formula ? "Image Resource (formula)" : "Image Resource");
    EXPECT_EQ(Text(item, action::kGraphicFormat, 1),
              formula ? "JPEG Image Resource (formula)" : "JPEG Image Resource");
    // A plain name serves as both offset and identifier of the picture, as the note holds no image
    // data to point to. With a formula there is no digest either.
    if (formula) {
      EXPECT_EQ(Text(item, action::kGraphicMD5, 1), "");
    } else {
      EXPECT_EQ(Text(item, action::kGraphicOffset, 1), "logo");
      EXPECT_EQ(Text(item, action::kGraphicIdentifier, 1), "logo");
    }
  }
}

TEST_F(GraphicActions, ExportGraphicWritesTheSourceBytes) {
  Bytes jpeg = pictures::Make(Kind::Jpeg, 40, 30);
  TolvaRTItem* item = Item(PictureRecords(jpeg, 2, 40, 30));
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  std::string base = folder_.Path("picture");
  const char* written = chunk->ExportGraphic(base.c_str(), nullptr);
  ASSERT_NE(written, nullptr);
  // The path had no extension, so one was added from the image type in the header, 2 for JPEG.
  EXPECT_EQ(std::string(written), base + ".jpg");
  std::string bytes = tolva_test::ReadFile(base + ".jpg");
  EXPECT_EQ(bytes, std::string(jpeg.begin(), jpeg.end()));
  // A path naming a picture file is used as it stands.
  std::string named = folder_.Path("Named.PNG");
  // The JPEG data goes to the path as given: neither the extension nor its capitals are changed to
  // match the format.
  written = chunk->ExportGraphic(named.c_str(), nullptr);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(std::string(written), named);
  EXPECT_EQ(chunk->ExportGraphic(nullptr, nullptr), nullptr);
  EXPECT_EQ(chunk->Status, 1028);
}

TEST_F(GraphicActions, StorageAndBackGiveTheSameRecords) {
  // 100 segments of 10,240 bytes: six a stored segment (the first with the two headers).
  Bytes data(100 * 10240);
  // i * 7 alone repeats after 256 bytes, and 10,240 is a multiple of 256, so the segments would be
  // alike. The slow i / 251 moves the pattern on, and segments put back in the wrong order show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i * 7 + i / 251);
  std::vector<CdRecord> records = PictureRecords(data, 1, 300, 200);
  TolvaRTItem* item = Item(records);
  const std::vector<Rec> before = NoteRecords(item);
  std::string digest = Text(item, action::kGraphicMD5, 1);

  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  std::vector<Rec> stored = NoteRecords(item);
  std::vector<WORD> sigs = Signatures(stored);
  // The image header and its 100 segments have left the note. In their place stand the 0xFFC4
  // record and a bitmap header as placeholder, while the graphic header and the records around the
  // picture stay.
  EXPECT_EQ(sigs, (std::vector<WORD>{129, 153, 0xFFC4, 149, 129, 0xFF85}));
  EXPECT_EQ(Attachments(item), (std::vector<std::string>{"Graphic"}));
  EXPECT_EQ(Text(item, action::kGraphicStorageQuery, 1), "Storage Link Attachment");
  EXPECT_EQ(Text(item, action::kGraphicMD5, 1), digest);
  // The placeholder has the picture's size.
  const BYTE* placeholder = First(stored, 149)->bytes.data();
  EXPECT_EQ(WordAt(placeholder, 22), 300);
  EXPECT_EQ(WordAt(placeholder, 24), 200);
  BYTE* bytes = nullptr;
  DWORD size = 0;
  ASSERT_EQ(ReadAttachmentToMemory(item->hNote, "Graphic", &bytes, &size, 0), 0);
  WORD count = WordAt(bytes, 0);
  // The attachment starts with a count and one size word for each stored segment. 100 segments at
  // six each make 16 full ones and a last one of four. Each size includes a type word; the first
  // is 2 + 28 + 28 + 61,500 = 61,558. A seventh segment would take it past the 65,535 a size word
  // can hold.
  EXPECT_EQ(count, 17);
  EXPECT_EQ(WordAt(bytes, 2), 2 + 28 + 28 + 6 * 10250);
  for (WORD i = 1; i < count - 1; ++i) EXPECT_EQ(WordAt(bytes, 2 + 2 * i), 2 + 6 * 10250) << i;
  EXPECT_EQ(WordAt(bytes, 2 + 2 * (count - 1)), 2 + 4 * 10250);
  // ReadAttachmentToMemory hands the buffer over to the caller, who releases it with free.
  std::free(bytes);
  ExpectSound(item);

  // Storing a stored graphic changes nothing; "inline" brings the records back as they were.
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  EXPECT_EQ(Attachments(item).size(), 1u);
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "inline", 0), 1);
  std::vector<Rec> after = NoteRecords(item);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].bytes, before[i].bytes) << i;
  EXPECT_TRUE(Attachments(item).empty());
}

TEST_F(GraphicActions, ConvertBitmapsRestoresStoredGraphicsWithS) {
  Bytes gif = pictures::Make(Kind::Gif, 20, 10);
  TolvaRTItem* item = Item(PictureRecords(gif, 1, 20, 10));
  // The item's values are compared here, not the records alone, so the split of the records over
  // the values has to come back as well.
  const std::vector<Bytes> before = NoteValues(item);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  ASSERT_EQ(Attachments(item).size(), 1u);
  chunk->ConvertBitmaps("B");  // bitmaps only: the stored graphic stays stored
  EXPECT_EQ(Attachments(item).size(), 1u);
  chunk->ConvertBitmaps("S");
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(NoteValues(item), before);
  EXPECT_TRUE(Attachments(item).empty());
}

TEST_F(GraphicActions, StorageAttachmentsThatDoNotParseAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The numbers have the low byte first. 0xE9, 0x03 is a count of 1001. The third case announces a
  // segment of 50 bytes with 2 present. In the fourth the segment of 6 bytes is there, but after
  // its type word a record claims a length of 40 where 4 bytes are left.
  for (const Case& c : {Case{"count 0", Bytes{0, 0}}, Case{"count 1001", Bytes{0xE9, 0x03}},
                        Case{"size past the end", Bytes{1, 0, 50, 0, 1, 0}},
                        Case{"record past its segment", Bytes{1, 0, 6, 0, 1, 0, 0x85, 0xFF, 40, 0}}}) {
    auto writer = std::make_unique<WriterContext>();
    EXPECT_EQ(RestoreGraphicStorage(c.bytes.data(), DWORD(c.bytes.size()), writer.get()), 257) << c.what;
  }
}

TEST_F(GraphicActions, EncodedValueOfThePictureDecodesToItsBytes) {
  Bytes gif = pictures::Make(Kind::Gif, 50, 40);
  TolvaRTItem* item = Item(PictureRecords(gif, 1, 50, 40));
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  for (WORD encoding : {0, 1}) {
    const char* text = chunk->GetEncodedValue(0, 0, encoding);
    ASSERT_NE(text, nullptr);
    // The length comes from the session's returnLength. For encoding 2 this is essential: the raw
    // picture can contain zero bytes, and a string read up to the first one would be cut short.
    std::string s(text, session->returnLength);
    EXPECT_EQ(s.find('\n') != std::string::npos, encoding == 1);
    Bytes decoded(gif.size() + 8);
    DWORD n = 0;
    ASSERT_EQ(Base64Decode(s.c_str(), DWORD(s.size()), decoded.data(), DWORD(decoded.size()), &n), 0);
    decoded.resize(n);
    EXPECT_EQ(decoded, gif);
  }
  const char* raw = chunk->GetEncodedValue(0, 0, 2);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Bytes(raw, raw + session->returnLength), gif);
  EXPECT_EQ(chunk->GetEncodedValue(100, 0, 0), nullptr);
  EXPECT_EQ(chunk->GetEncodedValue(200, 0, 0), nullptr);  // the answer would not fit
}

TEST_F(GraphicActions, AttachmentFactsSumAndName) {
  TolvaRTItem* item = Item({CdHotspotBegin(4, 0, FileData("a.txt")), CdText("a"), CdHotspotEnd(),
                            CdHotspotBegin(4, 0, FileData("b.txt")), CdText("b"), CdHotspotEnd(),
                            CdHotspotBegin(14, 0, "Sub form"), CdHotspotEnd()});
  std::string a(1000, 'a'), b(2500, 'b');
  ASSERT_EQ(AttachBufferAsFile(db, item->hNote, "a.txt", a.data(), DWORD(a.size())), 0);
  ASSERT_EQ(AttachBufferAsFile(db, item->hNote, "b.txt", b.data(), DWORD(b.size())), 0);
  EXPECT_EQ(Text(item, action::kFileSize, 3, 2629), "3500");
  // Both sums are 1,000 + 2,500. The stored size equals the file size because neither attachment
  // is compressed, as the answer "None" for the second one confirms.
  EXPECT_EQ(Text(item, action::kStoredSize, 3), "3500");
  char digest[kMd5HexSize];
  Md5DigestHex(a.data(), a.size(), digest, sizeof digest);
  EXPECT_EQ(Text(item, action::kAttachmentMD5, 1, 2649), digest);
  EXPECT_EQ(Text(item, action::kAttachmentCompression, 1), "Unknown");  // the last hotspot: a subform
  // Each hotspot overwrites the compression answer, so over the whole item the subform, coming
  // last, decides. A chunk of the second hotspot alone gives the answer for b.txt.
  EXPECT_EQ(Text(item, action::kAttachmentCompression, 1, 0, "Hotspot 2"), "None");
  // The argument selects the kind of hotspot whose name is wanted: 2656 gives the first
  // attachment's name, 2657 passes over both attachments and gives the subform's.
  EXPECT_EQ(Text(item, action::kResourceName, 1, 2656), "a.txt");
  EXPECT_EQ(Text(item, action::kResourceName, 1, 2657), "Sub form");
  Text(item, action::kAttachmentTime, 1, 2628);
  TIMEDATE t = AnswerTime(session.get());
  EXPECT_TRUE(t.Innards[0] || t.Innards[1]);
  TolvaRTItem* none = Item({CdText("none")});
  EXPECT_EQ(Text(none, action::kFileSize, 3), "");
}

// A hotspot whose attachment is gone ends the pass with the lookup's status; what the hotspots
// before it answered stays.
TEST_F(GraphicActions, MissingAttachmentEndsTheSumWithItsStatus) {
  TolvaRTItem* item = Item({CdHotspotBegin(4, 0, FileData("a.txt")), CdText("a"), CdHotspotEnd(),
                            CdHotspotBegin(4, 0, FileData("gone.txt")), CdText("g"), CdHotspotEnd(),
                            CdHotspotBegin(4, 0, FileData("a.txt")), CdText("a"), CdHotspotEnd()});
  std::string a(1000, 'a');
  ASSERT_EQ(AttachBufferAsFile(db, item->hNote, "a.txt", a.data(), DWORD(a.size())), 0);
  struct Case {
    WORD code;
    int slot;
    const char* answer;
  };
  // The third hotspot names a.txt again and its attachment exists, so a pass that went on would
  // answer 2000. The answer of 1000 shows that it stopped at the second, and the status says why.
  for (const Case& c : {Case{action::kFileSize, 3, "1000"}, Case{action::kStoredSize, 3, "1000"},
                        Case{action::kAttachmentCompression, 1, "Unknown"}}) {
    EXPECT_EQ(Text(item, c.code, c.slot), c.answer) << c.code;
    EXPECT_EQ(status, ERR_ITEM_NOT_FOUND) << c.code;
  }
}

TEST_F(GraphicActions, LinkURLRewritesURLHotspotsOnly) {
  // The three hotspots have the same type, 11; the flag 0x1000 is what marks the data as a URL.
  // The middle one lacks it and keeps its text. The new address is longer than the ones it
  // replaces, so the records have to grow.
  TolvaRTItem* item = Item({CdHotspotBegin(11, 0x1000, "http://old.example/"), CdText("one"),
                            CdHotspotEnd(), CdHotspotBegin(11, 0, "keep me"), CdText("two"),
                            CdHotspotEnd(), CdHotspotBegin(11, 0x1000, "http://x/"), CdHotspotEnd()});
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  chunk->AlterRichText(action::kLinkURL, kPropertyLinkURL, 0, 0, 0, "https://new.example/a", nullptr,
                       nullptr, nullptr);
  ASSERT_EQ(chunk->Status, 0);
  std::vector<std::string> data;
  for (const Rec& r : NoteRecords(item))
    if (r.signature == 0xFFA9) data.emplace_back(reinterpret_cast<const char*>(r.bytes.data() + 12));
  EXPECT_EQ(data, (std::vector<std::string>{"https://new.example/a", "keep me", "https://new.example/a"}));
  ExpectSound(item);
}

TEST_F(GraphicActions, AttachmentIconsAreDrawnAgainAtTheirSize) {
  if (!pictures::HavePil()) GTEST_SKIP() << "no imaging library";
  Bytes icon = pictures::Make(Kind::Gif, 32, 32);
  std::vector<CdRecord> records{CdHotspotBegin(4, 0, FileData("report.pdf"))};
  std::vector<CdRecord> picture = PictureRecords(icon, 1, 32, 32);
  records.insert(records.end(), picture.begin(), picture.end());
  records.push_back(CdHotspotEnd());
  for (bool rename : {false, true}) {
    TolvaRTItem* item = Item(records);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    std::string longName(200, 'n');
    ASSERT_EQ(rename ? chunk->RenameAttachment(longName.c_str(), "HorizIcon=Yes")
                     : chunk->RefreshAttachmentIcon(1, "SuffixText=v2"),
              0);
    std::vector<Rec> after = NoteRecords(item);
    const Rec* header = First(after, 125);
    ASSERT_NE(header, nullptr);
    Bytes gif;
    for (const Rec& r : after)
      if (r.signature == 124) {
        // The word at 6 is the real data length and the data starts at 10. Taking the rest of the
        // record instead would put the padding byte of an odd segment into the GIF.
        WORD n = WordAt(r.bytes.data(), 6);
        gif.insert(gif.end(), r.bytes.begin() + 10, r.bytes.begin() + 10 + n);
      }
    EXPECT_NE(gif, icon);
    std::string path = folder_.Path(rename ? "renamed.gif" : "refreshed.gif");
    tolva_test::WriteFile(path, std::string(gif.begin(), gif.end()));
    // The icon is drawn anew, so its size can differ from 32 by 32; the image header has to state
    // the size of the GIF actually stored.
    EXPECT_EQ(pictures::PilSize(path), std::to_string(WordAt(header->bytes.data(), 8)) + " " +
                                           std::to_string(WordAt(header->bytes.data(), 10)) + " GIF");
    if (rename) {
      const Rec* hotspot = First(after, 0xFFA9);
      const char* p = reinterpret_cast<const char*>(hotspot->bytes.data() + 12);
      // The first name, by which the attachment is found on the note, stays. "report.pdf" and its
      // zero take 11 bytes, so the second name starts at p + 11; of the 200 characters given, 130
      // are kept.
      EXPECT_STREQ(p, "report.pdf");
      EXPECT_EQ(std::string(p + 11), std::string(130, 'n'));
    }
    ExpectSound(item);
  }
}

// Every item of real rich text: the graphic queries answer without changing it; stored as CD
// storage and brought back inline, its records are what they were.
TEST_F(GraphicActions, RealRichTextQueriesAndStorageRoundTrip) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  const WORD queries[] = {action::kGraphicHeight, action::kGraphicWidth, action::kImageInPixels,
                          action::kGraphicFormat, action::kGraphicOffset, action::kGraphicRatio,
                          action::kGraphicUnit, action::kGraphicIdentifier,
                          action::kGraphicStorageQuery, action::kGraphicMD5, action::kGraphicLen,
                          action::kGraphicExt, action::kGraphicAltText, action::kGraphicHeightPX,
                          action::kGraphicWidthPX, action::kFileSize, action::kAttachmentMD5,
                          action::kAttachmentCompression, action::kResourceName};
  size_t stored = 0;
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const auto before = NoteValues(item);
    for (WORD q : queries) {
      Text(item, q, 1);
      // The queries run through AlterRichText like the setters, so a query that rewrote the item
      // would go unnoticed without this comparison after each one.
      EXPECT_EQ(NoteValues(item), before) << id << " " << q;
    }
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    const std::vector<Rec> records = NoteRecords(item);
    chunk->SetPropertyText("GraphicStorage", "storage", 0);
    ASSERT_EQ(chunk->Status, 0) << id;
    ExpectSound(item);
    if (!Attachments(item).empty()) ++stored;
    chunk->SetPropertyText("GraphicStorage", "inline", 0);
    ASSERT_EQ(chunk->Status, 0) << id;
    EXPECT_TRUE(Attachments(item).empty()) << id;
    // Every record stays but those any rewrite normalises.
    auto kept = [](const std::vector<Rec>& r) {
      // Left out on both sides are the signatures 0xFF68 and 131 and text records of 8 bytes,
      // which consist of header and font and have no characters. The other records must be the
      // same bytes in the same order.
      std::vector<Bytes> out;
      for (const Rec& x : r)
        if (x.signature != 0xFF68 && x.signature != 131 &&
            !(x.signature == 0xFF85 && x.bytes.size() == 8))
          out.push_back(x.bytes);
      return out;
    };
    EXPECT_EQ(kept(NoteRecords(item)), kept(records)) << id;
  }
  // An item without a graphic passes the round trip without storing anything. This makes sure that
  // at least one item really went through an attachment.
  EXPECT_GT(stored, 0u);
}

}  // namespace
}  // namespace engine_test
