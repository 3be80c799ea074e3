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

// A paragraph removed leaves no empty paragraph in its place: not before one that names its
// own definition (a reference written where it stood would begin one), at the item's start
// too, nor at the item's end (the item ends with what came before it, a table's end too).
// The count drops by one and the paragraphs left keep their text; a chunk that held every
// paragraph leaves one, empty, as an emptied item does.
TEST_F(Removal, AParagraphRemovedLeavesNoEmptyOne) {
  const std::vector<CdRecord> three = {CdParagraph(), CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                       CdParagraph(), CdPabDefinition(2, 82, 2880), CdPabReference(2),
                                       CdText("b"), CdParagraph(), CdPabReference(1), CdText("c")};
  const std::vector<CdRecord> afterTable = {CdPabDefinition(1, 82), CdPabReference(1), CdText("a"), CdParagraph(),
                                            CdTableBegin(), CdTableCell(0, 0), CdText("cell"), CdTableEnd(),
                                            CdParagraph(), CdPabReference(1), CdText("b")};
  const std::vector<CdRecord> one = {CdPabDefinition(1, 82), CdPabReference(1), CdText("a")};
  struct Case {
    const char* bodyName;
    const std::vector<CdRecord>* body;
    const char* definition;
    int before, after;
    const char* texts;
  } cases[] = {
      {"three", &three, "Paragraph 1", 3, 2, "[b][c]"},
      {"three", &three, "Paragraph 2", 3, 2, "[a][c]"},
      {"three", &three, "Paragraph 3", 3, 2, "[a][b]"},
      {"three", &three, "Paragraph 2-3", 3, 1, "[a]"},
      {"after a table", &afterTable, "Paragraph 3", 3, 2, "[a][cell]"},
      {"one", &one, "Paragraph 1", 1, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.definition) + " of " + c.bodyName;
    TolvaRTItem* item = Connect(AddBody(*c.body));
    ASSERT_EQ(Chunk(item, "Everything")->GetCount("Paragraph"), c.before) << what;
    ASSERT_EQ(Chunk(item, c.definition)->Remove(), 0) << what;
    EXPECT_EQ(Texts(NoteRecords(item)), c.texts) << what;
    EXPECT_EQ(Chunk(item, "Everything")->GetCount("Paragraph"), c.after) << what;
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
