// Graphic verification and repair through the chunk's FixupGraphics and VerifyGraphics: sound
// graphics stay byte for byte, each damage is repaired into a structurally sound item whose
// pictures are the originals, VerifyGraphics changes nothing, and what cannot be repaired is
// kept as it stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "pictures.h"
#include "platform/bitmap.h"
#include "engine/corpus_items.h"

namespace engine_test {
namespace {

using pictures::Kind;
using tolva_test::CdFixedRecord;
using tolva_test::CdParagraph;
using tolva_test::CdText;

CdRecord GraphicHeader() { return CdFixedRecord(153).SetByte(24, 2); }

CdRecord ImageHeader(WORD type, WORD w, WORD h, DWORD bytes, DWORD segments) {
  return CdFixedRecord(125).SetWord(6, type).SetWord(8, w).SetWord(10, h).SetDword(12, bytes).SetDword(
      16, segments);
}

CdRecord Segment(const Bytes& data, size_t from, size_t n) {
  Bytes part(data.begin() + from, data.begin() + from + n);
  WORD size = static_cast<WORD>(n + (n & 1));
  part.resize(size, 0);
  return CdRecord(124).AddWord(static_cast<WORD>(n)).AddWord(size).AddBytes(part);
}

// The picture's segments, `piece` data bytes each.
std::vector<CdRecord> Segments(const Bytes& data, size_t piece) {
  std::vector<CdRecord> out;
  for (size_t at = 0; at < data.size(); at += piece)
    out.push_back(Segment(data, at, std::min(piece, data.size() - at)));
  return out;
}

// Data bytes per segment in the damage cases: small, so that a picture takes several.
constexpr WORD kPiece = 100;

size_t Count(const Bytes& data, size_t piece) { return (data.size() + piece - 1) / piece; }

// A whole graphic: header, image header, segments.
std::vector<CdRecord> Graphic(WORD type, const Bytes& data, WORD w, WORD h, size_t piece) {
  std::vector<CdRecord> out = {GraphicHeader(),
                               ImageHeader(type, w, h, DWORD(data.size()), DWORD(Count(data, piece)))};
  for (CdRecord& r : Segments(data, piece)) out.push_back(r);
  return out;
}
std::vector<CdRecord> GifGraphic(const Bytes& gif, WORD w, WORD h, size_t piece) {
  return Graphic(1, gif, w, h, piece);
}

template <typename... Parts>
std::vector<CdRecord> Join(const Parts&... parts) {
  std::vector<CdRecord> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

const std::vector<CdRecord> kBefore = {CdParagraph(), CdText("before")};
const std::vector<CdRecord> kAfter = {CdParagraph(), CdText("after")};

// The pictures of the stored records: per image header, its type, size, counts and the data of
// the segments that follow it.
struct Picture {
  WORD type, width, height;
  DWORD bytes, segments;
  Bytes data;
};
std::vector<Picture> PicturesOf(const std::vector<Rec>& records) {
  std::vector<Picture> out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].signature != 125) continue;
    const BYTE* r = records[i].bytes.data();
    Picture p{tolva_test::WordAt(r, 6), tolva_test::WordAt(r, 8), tolva_test::WordAt(r, 10),
              tolva_test::DwordAt(r, 12), tolva_test::DwordAt(r, 16), {}};
    for (size_t k = i + 1; k < records.size(); ++k) {
      if (records[k].signature == 82) continue;
      if (records[k].signature != 124) break;
      WORD n = tolva_test::WordAt(records[k].bytes.data(), 6);
      p.data.insert(p.data.end(), records[k].bytes.begin() + 10, records[k].bytes.begin() + 10 + n);
    }
    out.push_back(p);
  }
  return out;
}

size_t CountOf(const std::vector<Rec>& records, WORD signature) {
  return size_t(std::count_if(records.begin(), records.end(),
                              [&](const Rec& r) { return r.signature == signature; }));
}

class GraphicRepair : public EngineTest {
 protected:
  TolvaRTItem* Item(const std::vector<CdRecord>& records) {
    // Damaged values are stored past the platform's checks.
    return Connect(AddDamagedBody({tolva_test::StoredRecords(records)}));
  }
  struct Outcome {
    WORD found = 0;
    WORD status = 0;
    std::vector<std::string> lines;
    DWORD unfixable = 0;
  };
  // Runs one check on the whole item with a report text and reads its lines.
  Outcome Check(TolvaRTItem* item, bool repair, WORD level) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    EXPECT_NE(chunk, nullptr);
    std::string room(4000, ' ');
    chunk->SetEventRetString(1, room.c_str(), WORD(room.size()));
    chunk->EventRetshort1 = 0;
    Outcome o;
    o.found = repair ? chunk->FixupGraphics(level, "") : chunk->VerifyGraphics(level);
    o.status = chunk->Status;
    o.unfixable = AnswerValue2(session.get());
    for (WORD at = 0; at < chunk->EventRetshort1;) {
      std::string line(chunk->EventretString1 + at);
      o.lines.push_back(line);
      at = WORD(at + line.size() + 1);
    }
    return o;
  }
};

TEST_F(GraphicRepair, SoundGraphicsStayByteForByteAndVerifyFindsNothing) {
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  Bytes png = pictures::Make(Kind::Png, 30, 20);
  Bytes jpeg = pictures::Make(Kind::Jpeg, 64, 48);
  std::vector<CdRecord> pngGraphic = {GraphicHeader(), ImageHeader(3, 30, 20, 0, 0),
                                      CdRecord(82, tolva_test::CdForm::Byte)
                                          .AddWord(4)
                                          .AddDword(DWORD(png.size()))
                                          .AddDword(DWORD(Count(png, 500)))
                                          .AddZeros(8)};
  for (CdRecord& r : Segments(png, 500)) pngGraphic.push_back(r);
  // An 8-bit bitmap as the built-in import writes it.
  std::vector<BYTE> pixels(12 * 5), palette(3 * 4, 0x40);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(i % 4);
  std::string bitmap;
  ASSERT_EQ(BuildBitmapRecords(12, 5, pixels.data(), palette.data(), 4, -1, &bitmap), 0);
  Bytes bitmapGraphic = tolva_test::StoredRecords({GraphicHeader().SetByte(24, 1)});
  bitmapGraphic.insert(bitmapGraphic.end(), bitmap.begin(), bitmap.end());

  std::vector<CdRecord> records = Join(kBefore, GifGraphic(gif, 120, 80, kPiece), kAfter, pngGraphic,
                                       kAfter, Graphic(2, jpeg, 64, 48, 10240), kAfter);
  Bytes value = tolva_test::StoredRecords(records);
  value.insert(value.end(), bitmapGraphic.begin(), bitmapGraphic.end());
  Bytes tail = tolva_test::StoredRecords(kAfter);
  value.insert(value.end(), tail.begin(), tail.end());
  TolvaRTItem* item = Connect(AddBodyValues({value}));
  const auto before = NoteRecords(item);
  ASSERT_EQ(CountOf(before, 153), 4u);

  Outcome verify = Check(item, false, 3);
  EXPECT_EQ(verify.found, 0);
  EXPECT_EQ(verify.status, 0);
  EXPECT_TRUE(verify.lines.empty());
  Outcome fix = Check(item, true, 3);
  EXPECT_EQ(fix.found, 0);
  EXPECT_EQ(fix.status, 0);
  auto after = NoteRecords(item);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].signature, before[i].signature) << i;
    EXPECT_EQ(after[i].bytes, before[i].bytes) << i;
  }
}

// One damaged graphic between two paragraphs, repaired at report level 2.
struct Damage {
  const char* name;
  std::function<std::vector<CdRecord>(const Bytes& gif, const Bytes& second)> graphic;
  WORD defects;
  const char* line;                 // a report line of FixupGraphics holds this, or "" for none
  std::vector<size_t> picturesFrom; // expected pictures: 0 the first GIF, 1 the second
};

class Damages : public GraphicRepair, public testing::WithParamInterface<Damage> {};

TEST_P(Damages, RepairedIntoSoundRecordsWithTheOriginalPictures) {
  const Damage& d = GetParam();
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  Bytes second = pictures::Make(Kind::Gif, 33, 44);
  TolvaRTItem* item = Item(Join(kBefore, d.graphic(gif, second), kAfter));
  const auto before = NoteValues(item);

  Outcome verify = Check(item, false, 2);
  EXPECT_GE(verify.found, 1) << d.name;
  EXPECT_EQ(NoteValues(item), before) << d.name;
  EXPECT_EQ(item->Modified, 0) << d.name;

  Outcome fix = Check(item, true, 2);
  EXPECT_EQ(fix.status, 0) << d.name;
  EXPECT_EQ(fix.found, d.defects) << d.name;
  std::string lines;
  for (const std::string& l : fix.lines) lines += l + "\n";
  if (*d.line) {
    EXPECT_NE(lines.find(d.line), std::string::npos) << d.name << "\n" << lines;
  }
  ExpectSound(item);
  auto records = NoteRecords(item);
  auto pictures = PicturesOf(records);
  ASSERT_EQ(pictures.size(), d.picturesFrom.size()) << d.name;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Bytes& want = d.picturesFrom[i] ? second : gif;
    EXPECT_EQ(pictures[i].data, want) << d.name << " picture " << i;
    EXPECT_EQ(pictures[i].bytes, want.size()) << d.name;
    EXPECT_EQ(pictures[i].segments, Count(want, kPiece)) << d.name;
  }
  EXPECT_EQ(CountOf(records, 153), d.picturesFrom.size()) << d.name;
  // The text around the graphic is kept.
  EXPECT_EQ(CountOf(records, 0xFF85) - (d.picturesFrom.size() - 1), 2u) << d.name;
  // Nothing is left to repair.
  EXPECT_EQ(Check(item, false, 0).found, 0) << d.name;
}

std::vector<CdRecord> WithCounts(std::vector<CdRecord> g, DWORD bytes, DWORD segments) {
  g[1].SetDword(12, bytes).SetDword(16, segments);
  return g;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Damages,
    testing::Values(
        Damage{"FewerSegmentsThanCounted",
               [](const Bytes& g, const Bytes&) {
                 return WithCounts(GifGraphic(g, 120, 80, kPiece), DWORD(g.size() + 77),
                                   DWORD(Count(g, kPiece) + 1));
               },
               1, "", {0}},
        Damage{"MoreSegmentsThanCounted",
               [](const Bytes& g, const Bytes&) {
                 return WithCounts(GifGraphic(g, 120, 80, kPiece), 5, 1);
               },
               1, "", {0}},
        Damage{"ByteCountOnly",
               [](const Bytes& g, const Bytes&) {
                 return WithCounts(GifGraphic(g, 120, 80, kPiece), 3, DWORD(Count(g, kPiece)));
               },
               1, "", {0}},
        Damage{"SegmentsWithoutImageHeader",
               [](const Bytes& g, const Bytes&) {
                 auto r = GifGraphic(g, 120, 80, kPiece);
                 r.erase(r.begin() + 1);
                 return r;
               },
               1, "", {0}},
        Damage{"TwoGifsGluedIntoOneRun",
               [](const Bytes& g, const Bytes& s) {
                 // The header counts both pictures' segments.
                 auto r = WithCounts(GifGraphic(g, 120, 80, kPiece), DWORD(g.size() + s.size()),
                                     DWORD(Count(g, kPiece) + Count(s, kPiece)));
                 for (CdRecord& x : Segments(s, kPiece)) r.push_back(x);
                 return r;
               },
               1, "", {0, 1}},
        Damage{"InvalidSegmentLeftOut",
               [](const Bytes& g, const Bytes&) {
                 auto r = GifGraphic(g, 120, 80, kPiece);
                 // Segment size four above the data size: invalid.
                 r.push_back(CdRecord(124).AddWord(2).AddWord(6).AddZeros(6));
                 return r;
               },
               1, "", {0}}));

TEST_F(GraphicRepair, DamagedGifHeaderSegmentIsRebuiltAndClamped) {
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  // The first segment (the GIF header) is damaged; the header says 3200 x 2400.
  auto graphic = GifGraphic(gif, 3200, 2400, kPiece);
  ASSERT_GT(graphic.size(), 4u);
  graphic[2] = CdRecord(124).AddWord(kPiece - 10).AddWord(kPiece).AddZeros(kPiece);
  TolvaRTItem* item = Item(Join(kBefore, graphic, kAfter));
  Outcome fix = Check(item, true, 1);
  EXPECT_GE(fix.found, 1);
  ExpectSound(item);
  auto pictures = PicturesOf(NoteRecords(item));
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, 1600);
  EXPECT_EQ(pictures[0].height, 1200);
  ASSERT_GE(pictures[0].data.size(), 13u);
  EXPECT_EQ(std::string(pictures[0].data.begin(), pictures[0].data.begin() + 6), "GIF89a");
  EXPECT_EQ(tolva_test::WordAt(pictures[0].data.data(), 6), 1600);
  EXPECT_EQ(tolva_test::WordAt(pictures[0].data.data(), 8), 1200);
  // The rest of the picture follows the rebuilt header unchanged.
  EXPECT_TRUE(std::equal(gif.begin() + kPiece, gif.end(), pictures[0].data.begin() + 13));
}

TEST_F(GraphicRepair, VerifyReportsAtLevelTwoAndOnlyCountsAtLevelZero) {
  Bytes gif = pictures::Make(Kind::Gif, 120, 80);
  auto graphic = GifGraphic(gif, 120, 80, kPiece);
  ASSERT_EQ(Count(gif, kPiece), graphic.size() - 2);
  // The header says one segment more than there are (and so more bytes).
  graphic[1].SetDword(16, DWORD(Count(gif, kPiece) + 1)).SetDword(12, DWORD(gif.size() + 500));
  TolvaRTItem* item = Item(Join(kBefore, graphic, kAfter));
  const auto before = NoteValues(item);
  Outcome two = Check(item, false, 2);
  EXPECT_EQ(two.found, 1);
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.lines[0].rfind("0) ", 0), 0u) << two.lines[0];
  EXPECT_NE(two.lines[0].find("Scenario #6"), std::string::npos) << two.lines[0];
  EXPECT_NE(two.lines[1].find("segs in header. Scenario #1"), std::string::npos) << two.lines[1];
  Outcome zero = Check(item, false, 0);
  EXPECT_EQ(zero.found, 1);
  EXPECT_TRUE(zero.lines.empty());
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(GraphicRepair, BitmapSegmentCounts) {
  std::vector<BYTE> pixels(8 * 40), palette(3 * 2, 0x80);
  std::string bitmap;
  // 40 rows of 8: one segment per 5 rows is forced by a small segment size below.
  ASSERT_EQ(BuildBitmapRecords(8, 40, pixels.data(), palette.data(), 2, -1, &bitmap), 0);
  // Rebuild the segments five rows each: header, 8 segments, colour table.
  pictures::NodeChain parsed;
  pictures::ParseRecords(Bytes(bitmap.begin(), bitmap.end()), &parsed);
  ASSERT_GE(parsed.size(), 3u);
  auto graphicWith = [&](WORD claimed, size_t present) {
    std::vector<CdRecord> r = {GraphicHeader().SetByte(24, 1)};
    const RecordNode* header = parsed.at(0);
    CdRecord h(149);
    h.AddBytes(Bytes(header->bytes + 6, header->bytes + header->length));
    h.SetWord(32, claimed);
    r.push_back(h);
    for (size_t i = 0; i < present; ++i)
      r.push_back(CdRecord(150).AddZeros(8).AddWord(5).AddWord(40).AddZeros(40));
    r.push_back(CdRecord(151).AddBytes(Bytes(6, 0x80)));
    return r;
  };
  struct Case {
    WORD claimed;
    size_t present;
    WORD level;
    WORD countAfter;   // the bitmap header's segment count after FixupGraphics
    bool unfixable;
  };
  for (const Case& c : {Case{10, 5, 2, 5, false}, Case{10, 4, 2, 10, true}, Case{10, 4, 1, 10, false}}) {
    TolvaRTItem* item = Item(Join(kBefore, graphicWith(c.claimed, c.present), kAfter));
    Outcome fix = Check(item, true, c.level);
    EXPECT_EQ(fix.status, 0);
    EXPECT_EQ(fix.found, 1) << c.present << " at " << c.level;
    EXPECT_EQ(fix.unfixable, c.unfixable ? 1u : 0u) << c.present << " at " << c.level;
    auto records = NoteRecords(item);
    // Nothing is dropped: every segment is still there.
    EXPECT_EQ(CountOf(records, 150), c.present);
    EXPECT_EQ(CountOf(records, 153), 1u);
    for (const Rec& r : records) {
      if (r.signature == 149) {
        EXPECT_EQ(tolva_test::WordAt(r.bytes.data(), 32), c.countAfter);
      }
    }
    ExpectSound(item);
  }
}

TEST_F(GraphicRepair, WhatCannotBeRepairedIsKeptAndFragmentsGo) {
  Bytes gif = pictures::Make(Kind::Gif, 40, 30);
  // A graphic header with nothing after it, an image header without segments (given up), a
  // graphic shown through a storage link, and an image run no graphic header holds.
  std::vector<CdRecord> empty = {GraphicHeader()};
  std::vector<CdRecord> noSegments = {GraphicHeader(), ImageHeader(1, 40, 30, 500, 1)};
  std::vector<CdRecord> stored = {GraphicHeader(), CdFixedRecord(0xFFC4).SetWord(6, 1),
                                  CdFixedRecord(149)};
  std::vector<CdRecord> fragment = {ImageHeader(1, 40, 30, DWORD(gif.size()), DWORD(Count(gif, kPiece)))};
  for (CdRecord& r : Segments(gif, kPiece)) fragment.push_back(r);
  TolvaRTItem* item = Item(Join(kBefore, empty, kAfter, noSegments, kAfter, stored, kAfter,
                                fragment, kAfter));
  Outcome fix = Check(item, true, 2);
  EXPECT_EQ(fix.status, 0);
  auto records = NoteRecords(item);
  // The three graphic headers and what follows them are kept; the fragment is gone.
  EXPECT_EQ(CountOf(records, 153), 3u);
  EXPECT_EQ(CountOf(records, 125), 1u);
  EXPECT_EQ(CountOf(records, 124), 0u);
  EXPECT_EQ(CountOf(records, 0xFFC4), 1u);
  EXPECT_EQ(fix.unfixable, 1u);
  bool gaveUp = false;
  for (const std::string& l : fix.lines) gaveUp = gaveUp || l.find("scenario #1a") != std::string::npos;
  EXPECT_TRUE(gaveUp);
  // Empty header, the given-up one, the fragment.
  EXPECT_EQ(fix.found, 3);
  ExpectSound(item);
}

TEST_F(GraphicRepair, ReportLinesStopAtTheEndOfTheReportText) {
  Bytes gif = pictures::Make(Kind::Gif, 40, 30);
  auto graphic = WithCounts(GifGraphic(gif, 40, 30, 100), 1, 1);
  TolvaRTItem* item = Item(Join(kBefore, graphic, kAfter));
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  chunk->SetEventRetString(1, "0123456789", 10);
  chunk->EventRetshort1 = 0;
  EXPECT_EQ(chunk->VerifyGraphics(2), 1);
  EXPECT_LE(chunk->EventRetshort1, 10);
  EXPECT_EQ(std::string(chunk->EventretString1).rfind("0) ", 0), 0u);
  EXPECT_EQ(std::strlen(chunk->EventretString1), 9u);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// Every item of real rich text: VerifyGraphics changes nothing and FixupGraphics leaves what it
// found sound byte for byte; whatever it repairs stays structurally sound.
TEST_F(GraphicRepair, RealRichTextVerifiesWithoutChangeAndSoundItemsStayAsTheyWere) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  size_t graphics = 0;
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const auto before = NoteValues(item);
    const auto records = NoteRecords(item);
    graphics += CountOf(records, 153);
    Outcome verify = Check(item, false, 2);
    EXPECT_EQ(verify.status, 0) << id;
    EXPECT_EQ(NoteValues(item), before) << id;
    EXPECT_EQ(item->Modified, 0) << id;
    Outcome fix = Check(item, true, 2);
    EXPECT_EQ(fix.status, 0) << id;
    // FixupGraphics also mends what VerifyGraphics does not look at (an image header whose
    // type disagrees with its data); the pictures' bytes stay as they were.
    auto data = [](const std::vector<Rec>& r) {
      std::vector<Bytes> out;
      for (const Picture& p : PicturesOf(r)) out.push_back(p.data);
      return out;
    };
    EXPECT_EQ(data(NoteRecords(item)), data(records)) << id;
    EXPECT_EQ(Check(item, false, 0).found, 0) << id;
    if (fix.found == 0) {
      // Every record stays but those any rewrite normalises (large-paragraph records, a
      // repeated paragraph reference, empty text runs).
      auto kept = [](const std::vector<Rec>& r) {
        std::vector<Rec> out;
        for (const Rec& x : r)
          if (x.signature != 0xFF68 && x.signature != 131 &&
              !(x.signature == 0xFF85 && x.bytes.size() == 8))
            out.push_back(x);
        return out;
      };
      auto a = kept(NoteRecords(item)), b = kept(records);
      ASSERT_EQ(a.size(), b.size()) << id;
      for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].bytes, b[i].bytes) << id << " " << i;
    }
    ExpectSound(item);
  }
  EXPECT_GT(graphics, 0u);
}

}  // namespace
}  // namespace engine_test
