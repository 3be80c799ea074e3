// The paragraph family: styles described and changed over the whole item and over part of it,
// hide-when formulas set and read, ids, style names and margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kRef = 131, kDef = 0xFF82, kHide = 0xFFBB;

class Paragraphs : public EngineTest {
 protected:
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  std::string Get(TolvaRTItem* item, const char* definition, const char* property) {
    char buffer[4096];
    Chunk(item, definition)->GetPropertyText(property, buffer, sizeof buffer);
    return buffer;
  }
  // Three paragraphs sharing definition 1, with the text "one", "two", "three".
  NOTEID ThreeParagraphs() {
    return AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("one"), CdParagraph(),
                    CdPabReference(1), CdText("two"), CdParagraph(), CdPabReference(1),
                    CdText("three")});
  }
  // Each reference's id checked against a definition written before it; the ids in order.
  static std::vector<WORD> ReferenceIds(const std::vector<Rec>& records) {
    std::vector<WORD> defined, out;
    for (const Rec& r : records) {
      if (r.signature == kDef) defined.push_back(ReadWordLE(r.bytes.data(), 4));
      if (r.signature == kRef) {
        const WORD id = ReadWordLE(r.bytes.data(), 2);
        EXPECT_NE(std::find(defined.begin(), defined.end(), id), defined.end()) << id;
        out.push_back(id);
      }
    }
    return out;
  }
};

TEST_F(Paragraphs, DescribeChangeDescribeIsStable) {
  NOTEID id = ThreeParagraphs();
  TolvaRTItem* item = Connect(id);
  EXPECT_EQ(Get(item, "Everything", "SimpleParagraphStyle"), "NO_FLAGS");
  auto everything = Chunk(item, "Everything");
  ASSERT_TRUE(everything->SetPropertyText("ParagraphStyle", "LeftMargin=2 Justify=Center Above=Double +KEEP_TOGETHER", 0));
  const std::string first = Get(item, "Everything", "ParagraphStyle");
  EXPECT_NE(first.find("LeftMargin=\"2.00\""), std::string::npos) << first;
  EXPECT_NE(first.find("Justify=\"CENTER\""), std::string::npos) << first;
  EXPECT_NE(first.find("KEEP_TOGETHER"), std::string::npos) << first;
  // The description given back as a change changes nothing.
  ASSERT_EQ(everything->ChangeParagraph(first.c_str(), nullptr, 0), 0);
  EXPECT_EQ(Get(item, "Everything", "ParagraphStyle"), first);
  // Over the whole item ids are kept: one definition, three references to it.
  auto records = NoteRecords(item);
  EXPECT_EQ(ReferenceIds(records), (std::vector<WORD>{1, 1, 1}));
  ExpectSound(item);
  // Read back from the database by a new item.
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  EXPECT_EQ(Get(again, "Everything", "ParagraphStyle"), first);
  EXPECT_EQ(Get(again, "Everything", "ParagraphType"), "p");
}

TEST_F(Paragraphs, ASubChunkGetsACopyAndTheOthersKeepTheirStyle) {
  NOTEID id = ThreeParagraphs();
  TolvaRTItem* item = Connect(id);
  const std::string before = Get(item, "Paragraph 1", "ParagraphStyle");
  ASSERT_EQ(Chunk(item, "Paragraph 2")->ChangeParagraph("LeftMargin=3", nullptr, 0), 0);
  EXPECT_EQ(item->Modified, 1);
  auto records = NoteRecords(item);
  auto refs = ReferenceIds(records);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0], 1);
  EXPECT_GT(refs[1], 1);
  EXPECT_EQ(refs[2], 1);
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  EXPECT_EQ(Get(again, "Paragraph 1", "ParagraphStyle"), before);
  EXPECT_EQ(Get(again, "Paragraph 3", "ParagraphStyle"), before);
  EXPECT_NE(Get(again, "Paragraph 2", "ParagraphStyle").find("LeftMargin=\"3.00\""), std::string::npos);
}

TEST_F(Paragraphs, ASubChunkInsideAParagraphRestoresTheStyleAfterIt) {
  NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("alpha beta gamma"),
                       CdParagraph(), CdText("next")});
  TolvaRTItem* item = Connect(id);
  ASSERT_EQ(Chunk(item, "Text Substr 'beta'")->ChangeParagraph("Justify=Right", nullptr, 0), 0);
  auto refs = ReferenceIds(NoteRecords(item));
  ASSERT_GE(refs.size(), 2u);
  EXPECT_GT(refs[1], 1);
  EXPECT_EQ(refs.back(), 1);  // what follows the chunk is back on its own definition
  ExpectSound(item);
}

// A column's cells restyled: each next cell sets its own reference, so nothing is restored
// before it, and the same change made again finds its style in force and changes nothing.
TEST_F(Paragraphs, ACellChangedTwiceChangesOnce) {
  auto cell = [](BYTE row, BYTE column, WORD def, const char* text) {
    std::vector<CdRecord> records = {CdTableCell(row, column), CdParagraph()};
    if (def) records.push_back(CdPabDefinition(def, 82));
    records.insert(records.end(), {CdPabReference(def ? def : 1), CdText(text)});
    return records;
  };
  std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1), CdText("before"), CdParagraph(),
                                CdTableBegin()};
  for (const auto& c : {cell(0, 0, 0, "a1"), cell(0, 1, 2, "b1"), cell(1, 0, 0, "a2"), cell(1, 1, 0, "b2")})
    body.insert(body.end(), c.begin(), c.end());
  body.insert(body.end(), {CdTableEnd(), CdParagraph(), CdPabReference(1), CdText("after")});
  for (const char* definition : {"Table 1; Column 2", "Table 1; Row 1; Column 2"}) {
    TolvaRTItem* item = Connect(AddBody(body));
    ASSERT_EQ(Chunk(item, definition)->ChangeParagraph("LeftMargin=1 Justify=Center", nullptr, 0), 0);
    ExpectSound(item);
    const auto once = NoteRecords(item);
    // The next cell's own reference follows its paragraph record: no reference before its cell.
    for (size_t i = 1; i < once.size(); ++i) {
      if (once[i].signature == CdTableCell(0, 0).signature()) {
        EXPECT_NE(once[i - 1].signature, kRef) << definition << ": a reference before cell record " << i;
      }
    }
    ASSERT_EQ(Chunk(item, definition)->ChangeParagraph("LeftMargin=1 Justify=Center", nullptr, 0), 0);
    const auto twice = NoteRecords(item);
    ASSERT_EQ(twice.size(), once.size()) << definition;
    for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(twice[i].bytes, once[i].bytes) << definition << ": record " << i;
    EXPECT_NE(Get(item, "Table 1; Row 1; Column 2", "ParagraphStyle").find("CENTER"), std::string::npos);
    EXPECT_EQ(Get(item, "Table 1; Row 1; Column 1", "ParagraphStyle").find("CENTER"), std::string::npos);
  }
}

TEST_F(Paragraphs, CriteriaChooseTheDefinitions) {
  auto numbered = CdPabDefinition(2, 82);
  numbered.SetWord(62, 0x1000);
  auto bullet = CdPabDefinition(3, 82);
  bullet.SetWord(62, 0x0400);
  TolvaRTItem* item = Connect(AddBody({numbered, CdPabReference(2), CdText("n"), CdParagraph(),
                                       bullet, CdPabReference(3), CdText("b")}));
  auto before = NoteRecords(item);
  ASSERT_EQ(Chunk(item, "Everything")->ChangeParagraph("LeftMargin=2", "NUMBERED_LIST", 0), 0);
  auto after = NoteRecords(item);
  std::map<WORD, Bytes> defsBefore, defsAfter;
  for (const Rec& r : before)
    if (r.signature == kDef) defsBefore[ReadWordLE(r.bytes.data(), 4)] = r.bytes;
  for (const Rec& r : after)
    if (r.signature == kDef) defsAfter[ReadWordLE(r.bytes.data(), 4)] = r.bytes;
  EXPECT_EQ(defsAfter[3], defsBefore[3]);  // the bullet paragraph's bytes and length
  ASSERT_GE(defsAfter[2].size(), 16u);
  EXPECT_EQ(ReadWordLE(defsAfter[2].data(), 14), 2880);
  ExpectSound(item);
}

TEST_F(Paragraphs, HideFormulasSetReadAndRemoved) {
  NOTEID id = ThreeParagraphs();
  TolvaRTItem* item = Connect(id);
  EXPECT_EQ(Get(item, "Everything", "HideFormula"), "");
  ASSERT_TRUE(Chunk(item, "Everything")->SetPropertyText("HideFormula", "Form = \"Memo\"", 0));
  auto records = NoteRecords(item);
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Rec& r) { return r.signature == kHide; }), 1);
  for (const Rec& r : records)
    if (r.signature == kDef) {
      EXPECT_TRUE(ReadWordLE(r.bytes.data(), 62) & 0x0800);
    }
  ExpectSound(item);
  ASSERT_EQ(item->Save(), 0);
  TolvaRTItem* again = Connect(id);
  const std::string formula = Get(again, "Everything", "HideFormula");
  EXPECT_NE(formula.find("Memo"), std::string::npos) << formula;

  // On the second paragraph only: the others keep the old formula and definition.
  ASSERT_TRUE(Chunk(again, "Paragraph 2")->SetPropertyText("HideFormula", "@True", 0));
  auto refs = ReferenceIds(NoteRecords(again));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0], 1);
  EXPECT_NE(refs[1], 1);
  EXPECT_EQ(refs[2], 1);
  // The formula is read from a hide-formula record inside the chunk: the second paragraph's own;
  // the third paragraph's stands before it, so that chunk answers empty.
  EXPECT_EQ(Get(again, "Paragraph 2", "HideFormula"), "@True");
  EXPECT_EQ(Get(again, "Paragraph 3", "HideFormula"), "");
  ExpectSound(again);

  // Removed over the whole item: flags cleared, no formula records, ids unchanged.
  ASSERT_TRUE(Chunk(again, "Everything")->SetPropertyText("HideFormula", "", 0));
  records = NoteRecords(again);
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Rec& r) { return r.signature == kHide; }), 0);
  for (const Rec& r : records)
    if (r.signature == kDef) {
      EXPECT_FALSE(ReadWordLE(r.bytes.data(), 62) & 0x0800);
    }
  EXPECT_EQ(ReferenceIds(records), refs);
  ExpectSound(again);
}

TEST_F(Paragraphs, IdsStyleNamesAndMargins) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(4, 82, 720, 8640), CdPabReference(4),
                                       CdText("x"), CdParagraph(), CdTableBegin(),
                                       CdTableCell(0, 0, 1, 1, 360, 2880), CdText("c"), CdTableEnd()}));
  EXPECT_EQ(Get(item, "Everything", "PABID"), "4");
  EXPECT_EQ(Get(item, "Everything", "MinLeftMargin"), "0.250");
  EXPECT_EQ(Get(item, "Everything", "MaxRightMargin"), "6.000");
  EXPECT_EQ(Get(item, "Everything", "StyleName"), "");
  TolvaRTItem* plain = Connect(AddBody({CdText("no paragraphs")}));
  EXPECT_EQ(Get(plain, "Everything", "MinLeftMargin"), "0.000");
}

}  // namespace
}  // namespace engine_test
