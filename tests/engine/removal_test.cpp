// Removal: Remove keeps the definitions a later paragraph uses and closes what follows;
// RemoveSections dissolves nested sections and keeps their text and other hotspots.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kText = 0xFF85, kRef = 131, kDef = 0xFF82, kBar = 0xFFAC;

std::string Texts(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records)
    if (r.signature == kText && r.bytes.size() > 8) out += "[" + std::string(r.bytes.begin() + 8, r.bytes.end()) + "]";
  return out;
}

class Removal : public EngineTest {
 protected:
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
};

TEST_F(Removal, ADefinitionUsedAfterTheChunkIsWrittenBeforeItsReference) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                       CdParagraph(), CdPabDefinition(2, 82, 2880), CdPabReference(2),
                                       CdText("b"), CdParagraph(), CdPabReference(2), CdText("c")}));
  ASSERT_EQ(Chunk(item, "Paragraph 2")->Remove(), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Texts(records), "[a][c]");
  // Every reference follows a definition of its id.
  std::vector<WORD> defined;
  for (const Rec& r : records) {
    if (r.signature == kDef) defined.push_back(ReadWordLE(r.bytes.data(), 4));
    if (r.signature == kRef) {
      const WORD id = ReadWordLE(r.bytes.data(), 2);
      EXPECT_NE(std::find(defined.begin(), defined.end(), id), defined.end()) << id;
    }
  }
  EXPECT_EQ(std::count(defined.begin(), defined.end(), 2), 1);
  ExpectSound(item);
  EXPECT_EQ(item->Modified, 1);
}

// A paragraph removed before one that names its own definition leaves no empty paragraph in
// its place (a reference written where it stood would begin one): the count drops by one,
// at the item's start too, and the paragraphs left keep their text.
TEST_F(Removal, AParagraphRemovedLeavesNoEmptyOne) {
  struct Case {
    const char* definition;
    const char* texts;
  } cases[] = {
      {"Paragraph 1", "[b][c]"},
      {"Paragraph 2", "[a][c]"},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody({CdParagraph(), CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                         CdParagraph(), CdPabDefinition(2, 82, 2880), CdPabReference(2),
                                         CdText("b"), CdParagraph(), CdPabReference(1), CdText("c")}));
    ASSERT_EQ(Chunk(item, "Everything")->GetCount("Paragraph"), 3) << c.definition;
    ASSERT_EQ(Chunk(item, c.definition)->Remove(), 0) << c.definition;
    EXPECT_EQ(Texts(NoteRecords(item)), c.texts) << c.definition;
    EXPECT_EQ(Chunk(item, "Everything")->GetCount("Paragraph"), 2) << c.definition;
    ExpectSound(item);
  }
}

TEST_F(Removal, InsideATableTheStructureStays) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("before"),
                                       CdParagraph(), CdTableBegin(), CdTableCell(0, 0), CdText("one"),
                                       CdTableCell(0, 1, 1, 1, 1440, 2880), CdText("two"), CdTableEnd(),
                                       CdParagraph(), CdText("after")}));
  ASSERT_EQ(Chunk(item, "Inside Table 1")->Remove(), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Texts(records), "[before][after]");
  auto sigs = Signatures(records);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), WORD(164)), 2);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), WORD(163)), 1);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), WORD(165)), 1);
  ExpectSound(item);
}

TEST_F(Removal, RemoveSectionsKeepsTextAndOtherHotspots) {
  auto bar = [] { return CdFixedRecord(kBar).SetText(12, "Title"); };
  TolvaRTItem* item = Connect(AddBody(
      {CdPabDefinition(1, 82), CdPabReference(1), CdHotspotBegin(12, 0, ""), bar(), CdText("outer"),
       CdParagraph(), CdHotspotBegin(12, 0, ""), bar(), CdText("inner"), CdHotspotBegin(11, 0x1000, "http://x"),
       CdText("link"), CdHotspotEnd(), CdHotspotEnd(), CdParagraph(), CdText("tail"), CdHotspotEnd(),
       CdParagraph(), CdText("end")}));
  ASSERT_EQ(Chunk(item, "Everything")->RemoveSections(), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Texts(records), "[outer][inner][link][tail][end]");
  auto sigs = Signatures(records);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), kBar), 0);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), WORD(0xFFA9)), 1);  // the link
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), WORD(170)), 1);
  ExpectSound(item);
}

}  // namespace
}  // namespace engine_test
