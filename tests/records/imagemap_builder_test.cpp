// Image references and image maps: the reference's records, wrapping, load types and HTML
// attributes; area coordinates of every shape; new maps, maps joined, and the action records.
#include "builders_fixture.h"

#include <cstring>

#include "records/build_imagemap.h"
#include "records/le.h"
#include "records/records.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

class ImageMapBuilder : public BuilderTest {
 protected:
  const Rec* FindOrNull(WORD signature) const {
    for (const Rec& r : captured)
      if (r.signature == signature) return &r;
    return nullptr;
  }
};

TEST_F(ImageMapBuilder, ImageReferenceRecords) {
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return ParseImageProperties(3, "logo.gif",
                                          "WrapText=WRAP_FLOAT_LEFT LoadType=deferred ImageWidth=64 "
                                          "AltText=x Caption=c ImageHTMLID='a' ImageHTMLClass='b "
                                          "BorderStyle=SOLID",
                                          c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured),
            (Sigs{0xFF85, 221, 153, 0xFFC4, 149, 0xFFCA, 0xFF76, 224, 0xFF7A, 0xFFFC, 222}));
  EXPECT_EQ(CapturedProblems(), "");
  EXPECT_EQ(FindOrNull(153)->bytes[25], 2);
  EXPECT_EQ(FindOrNull(224)->Word(2), 1);
  EXPECT_EQ(FindOrNull(0xFFC4)->Word(4), 1);
  EXPECT_EQ(FindOrNull(0xFFC4)->Word(6), 1);
  EXPECT_EQ(FindOrNull(0xFFC4)->Text(24, 8), "logo.gif");
  EXPECT_EQ(FindOrNull(149)->Word(22), 64);
  EXPECT_EQ(FindOrNull(149)->Word(24), 100);
  // The class without its closing quote is left out, the id kept.
  EXPECT_EQ(FindOrNull(0xFF7A)->Word(4), 1);
  EXPECT_EQ(FindOrNull(0xFF7A)->Word(6), 0);

  struct Case {
    const char* props;
    BYTE graphicFlags;
    WORD alignSignature;
    WORD alignValue;
    WORD loadType;
  } cases[] = {{"WrapText=WRAP_AROUND LoadType=Eager", 2, 223, 2, 2},
               {"WrapText=ALIGN_BOTTOM", 0, 223, 5, 0},
               {"WrapText=other", 0, 0, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Capture([&](ProcessingContext* ctx) { return ParseImageProperties(2, "x", c.props, ctx); }),
              NOERROR);
    EXPECT_EQ(FindOrNull(153)->bytes[25], c.graphicFlags) << c.props;
    EXPECT_EQ(FindOrNull(0xFFC4)->Word(4), 4);
    EXPECT_EQ(FindOrNull(0xFFC4)->Word(6), c.loadType);
    const Rec* align = FindOrNull(c.alignSignature ? c.alignSignature : 223);
    if (c.alignSignature) {
      ASSERT_NE(align, nullptr);
      EXPECT_EQ(align->Word(2), c.alignValue);
    } else {
      EXPECT_EQ(align, nullptr);
      EXPECT_EQ(FindOrNull(224), nullptr);
    }
  }
}

TEST_F(ImageMapBuilder, AreaCoordinates) {
  BYTE out[kAreaCoordinatesMax];
  auto dwords = [&](WORD n) {
    std::vector<long> v;
    for (WORD at = 0; at + 4 <= n; at += 4) v.push_back(static_cast<int32_t>(ReadDwordLE(out, at)));
    return v;
  };
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "poly", "0,0,10,0,10,10,0,0", out), 2 + 8 * 3);
  EXPECT_EQ(ReadWordLE(out, 0), 3);
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "poly NumPoints=4 x1=0 y1=0 x2=10 y2=0 x3=10 y3=10 x4=0 y4=0",
                                 nullptr, out),
            2 + 8 * 4);
  // No readable points: the count 0 alone.
  EXPECT_EQ(ParseAreaCoordinates(nullptr, "poly NumPoints=101", nullptr, out), 2);
  EXPECT_EQ(ParseAreaCoordinates(nullptr, "poly", "5", out), 2);
  EXPECT_EQ(ReadWordLE(out, 0), 0);
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "circle", "10,20,5", out), 16);
  EXPECT_EQ(dwords(16), (std::vector<long>{5, 25, 15, 15}));
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "rect left=10 top=10 width=0", nullptr, out), 16);
  EXPECT_EQ(dwords(16), (std::vector<long>{10, 10, 30, 20}));
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "rect right=-5 bottom=3", nullptr, out), 16);
  EXPECT_EQ(dwords(16), (std::vector<long>{-25, 0, -5, 3}));
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "rect", "1,2,30,40", out), 16);
  EXPECT_EQ(dwords(16), (std::vector<long>{1, 2, 30, 40}));
  // Overlong values are read only as far as a number goes.
  std::string longText = "rect left=" + std::string(200, '7') + " NumPoints=" + std::string(100, '1');
  ASSERT_EQ(ParseAreaCoordinates(nullptr, longText.c_str(), nullptr, out), 16);
  ASSERT_EQ(ParseAreaCoordinates(nullptr, ("poly" + longText).c_str(), nullptr, out), 2);
  ASSERT_EQ(ParseAreaCoordinates(nullptr, "rect", "junk", out), 16);
  EXPECT_EQ(dwords(16), (std::vector<long>{0, 0, 20, 20}));
}

TEST_F(ImageMapBuilder, MapsAreOpenedJoinedAndCarryTheirActions) {
  // A graphic as the record at hand: a new map opens; circle counts 2.
  tolva_test::CdRecord graphicEnd = tolva_test::CdRecord(222).AddWord(1).AddWord(153);
  Bytes end = graphicEnd.Stored();
  RecordNode node;
  node.signature = 222;
  node.length = 6;
  node.bytes = end.data();
  DWORD codeKind = 0;  // the pass's code kind, which SetImageHotspot fills
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &node;
              c->hotspotCodeKind = codeKind;
              return BuildImageMap("circle", "10,20,5", "http://x", nullptr, "_blank", 1, 1,
                                   "TabIndex=3", 0, c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured),
            (Sigs{221, 0xFFF4, 221, 0xFFF5, 0xFFF6, 0xFFF2, 222, 222}));
  EXPECT_EQ(CapturedProblems(), "");
  const Rec* map = FindOrNull(0xFFF4);
  EXPECT_EQ(map->Word(10), 1);
  EXPECT_EQ(map->Word(12), 1);
  EXPECT_EQ(map->Word(14), 2);
  EXPECT_EQ(map->Word(16), 1);
  EXPECT_EQ(FindOrNull(0xFFF5)->Word(8), 2);
  EXPECT_EQ(FindOrNull(0xFFF5)->Word(10), 3);

  // A formula area; with CommonJavaScript the client event too. A JavaScript area gets its
  // click event and blob part; LotusScript has no record: 1028.
  const char formula[] = "FORMULA!";
  std::memcpy(session->returnBuffer, formula, 8);
  session->returnLength = 8;
  codeKind = 1;
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &node;
              c->hotspotCodeKind = codeKind;
              return BuildImageMap("default", nullptr, nullptr, "area1", nullptr, 1, 1,
                                   "CommonJavaScript=Yes", 0, c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured),
            (Sigs{221, 0xFFF4, 221, 0xFFF5, 0xFF7A, 0xFFF9, 0xFF66, 222, 222}));
  EXPECT_EQ(FindOrNull(0xFFF9)->Length(), 40u);
  EXPECT_EQ(FindOrNull(0xFFF9)->Word(10), 1);
  EXPECT_EQ(FindOrNull(0xFFF5)->Length(), 30u);
  codeKind = 4;
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &node;
              c->hotspotCodeKind = codeKind;
              return BuildImageMap("rect", nullptr, nullptr, nullptr, nullptr, 1, 1, nullptr, 0, c);
            }),
            NOERROR);
  EXPECT_NE(FindOrNull(0xFFDC), nullptr);
  codeKind = 3;
  EXPECT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &node;
              c->hotspotCodeKind = codeKind;
              return BuildImageMap("rect", nullptr, nullptr, nullptr, nullptr, 1, 1, nullptr, 0, c);
            }),
            ERR_BAD_ARG);
  // No record at hand.
  EXPECT_EQ(CaptureDirect([](ProcessingContext* c) {
              return BuildImageMap("rect", nullptr, "u", nullptr, nullptr, 1, 1, nullptr, 0, c);
            }),
            ERR_BAD_ARG);
}

TEST_F(ImageMapBuilder, AnAreaJoinsTheMapThatFollows) {
  // The graphic's end, then a map with one rectangle: the map is passed again with the rectangle
  // counter raised, the new area follows, and the map's own end is left to follow.
  std::vector<tolva_test::CdRecord> records = {
      tolva_test::CdRecord(222).AddWord(1).AddWord(153),
      tolva_test::CdRecord(221).AddWord(1).AddWord(0xFFF4),
      tolva_test::CdFixedRecord(0xFFF4).SetWord(10, 1).SetWord(12, 2).SetWord(14, 1).SetWord(16, 1),
      tolva_test::CdRecord(222).AddWord(1).AddWord(0xFFF4)};
  std::vector<Bytes> stored;
  std::vector<RecordNode> nodes(records.size());
  for (size_t i = 0; i < records.size(); ++i) stored.push_back(records[i].Stored());
  for (size_t i = 0; i < records.size(); ++i) {
    nodes[i].signature = records[i].signature();
    nodes[i].length = records[i].length();
    nodes[i].bytes = stored[i].data();
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &nodes[0];
              return BuildImageMap("rect", "0,0,5,5", "u", nullptr, nullptr, 1, 1, nullptr, 0, c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFF4, 221, 0xFFF5, 0xFFF6, 222}));
  EXPECT_EQ(FindOrNull(0xFFF4)->Word(12), 3);
  // At the map's end the area simply joins.
  ASSERT_EQ(CaptureDirect([&](ProcessingContext* c) {
              c->currentNode = &nodes[3];
              return BuildImageMap("rect", "0,0,5,5", "u", nullptr, nullptr, 1, 1, nullptr, 0, c);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFF5, 0xFFF6, 222}));
}

}  // namespace
}  // namespace records_test
