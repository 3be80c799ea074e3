// Cases found by running the host as a user would and by real rich text written by Notes:
// each builds the item of its recipe and checks what a user of the library expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/note_attachments.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

class Recipes : public EngineTest {};

// A stored Body that is only its type word is an empty item: appends write into it.
TEST_F(Recipes, AppendsWriteIntoABodyOfOnlyTheTypeWord) {
  struct Case {
    const char* name;
    WORD signature;  // a record the append must have written
    std::function<WORD(TolvaRTChunk*)> append;
  } cases[] = {
      {"text", sig::kText, [](TolvaRTChunk* c) { return c->AppendText("hello", 5, nullptr); }},
      {"table", sig::kTableBegin,
       [](TolvaRTChunk* c) { return c->AppendTable(2, 2, 0, "", nullptr, 0); }},
      {"paragraph", sig::kParagraph,
       [](TolvaRTChunk* c) { c->AppendParagraph("", "", "", 0); return c->Status; }},
  };
  for (const Case& k : cases) {
    TolvaRTItem* item = Connect(AddBodyValues({Bytes{}}));
    {
      auto chunk = Chunk(item, "Everything");
      EXPECT_TRUE(chunk->Exists()) << k.name;
      EXPECT_EQ(k.append(chunk.get()), 0) << k.name;
    }
    std::vector<WORD> s = Signatures(NoteRecords(item));
    EXPECT_NE(std::find(s.begin(), s.end(), k.signature), s.end())
        << k.name << " " << ::testing::PrintToString(s);
    ExpectSound(item);
  }
}


// Large paragraphs (0xFF68: a version word, then the flags, bit 0 begin, bit 1 end): the
// paragraph records inside the bracket continue the paragraph that holds its begin.
TEST_F(Recipes, ParagraphsCountThroughALargeParagraph) {
  auto large = [](WORD flags) { return CdRecord(0xFF68).AddWord(1).AddWord(flags).AddZeros(8); };
  TolvaRTItem* item = Connect(AddBody({CdParagraph(), CdPabDefinition(1), CdPabReference(1),
                                       CdText("a"), CdParagraph(), CdPabReference(1), CdText("b"),
                                       large(1), CdParagraph(), CdPabReference(1), CdText("c"),
                                       large(2), CdParagraph(), CdPabReference(1), CdText("d")}));
  auto all = Chunk(item, "Everything");
  EXPECT_EQ(all->GetCount("Paragraph"), 3);
  char text[64];
  for (auto [definition, expected] : {std::pair{"Paragraph 2", "bc"}, {"Paragraph 3", "d"}}) {
    auto chunk = Chunk(item, definition);
    chunk->GetTextValue(nullptr, text, sizeof text, 1, nullptr);
    EXPECT_STREQ(text, expected) << definition;
  }
}

// Occurrence numbers are unsigned 32-bit: numbers past 2^31 are ordinary numbers.
TEST_F(Recipes, OccurrenceNumbersPastTwoToTheThirtyFirst) {
  TolvaRTItem* item = Connect(AddBody({CdParagraph(), CdPabDefinition(1), CdPabReference(1),
                                       CdText("a"), CdParagraph(), CdPabReference(1), CdText("b")}));
  EXPECT_FALSE(Chunk(item, "Paragraph 3000000000")->Exists());
  auto range = Chunk(item, "Paragraph 2-3000000000");
  EXPECT_TRUE(range->Exists());
  char text[16];
  range->GetTextValue(nullptr, text, sizeof text, 1, nullptr);
  EXPECT_STREQ(text, "b");
  auto last = Chunk(item, "Paragraph 4294967295");
  EXPECT_FALSE(last->GetNextTarget());  // stays at the largest number, no wrap to 0
  EXPECT_STREQ(last->Definition, "Paragraph 4294967295");
}

// The sort pass's removing variant (2397) and the merge's pre-pass (35) run.
TEST_F(Recipes, SortRemoveAndMergePrepassRun) {
  TolvaRTItem* item = Connect(AddBody({CdParagraph(), CdPabDefinition(1), CdPabReference(1),
                                       CdText("keep"), CdParagraph(), CdPabReference(1),
                                       CdText("drop"), CdParagraph(), CdPabReference(1),
                                       CdText("end")}));
  auto second = Chunk(item, "Paragraph 2");
  second->AlterRichText(action::kSortRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(second->Status, 0);
  char text[64];
  Chunk(item, "Everything")->GetTextValue(nullptr, text, sizeof text, 1, nullptr);
  EXPECT_STREQ(text, "keepend");

  ExpectSound(item);

  TolvaRTItem* table = Connect(AddBody({CdPabDefinition(1), CdPabReference(1), CdTableBegin(),
                                        CdTableCell(0, 0, 1, 1, 100, 1500), CdText("x"),
                                        CdTableCell(0, 1, 1, 1, 1500, 2900), CdText("y"),
                                        CdTableEnd()}));
  auto chunk = Chunk(table, "Table 1");
  const auto before = NoteValues(table);
  chunk->AlterRichText(action::kMergeCellsPrepass, 1, 2, 1, 2, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(chunk->Status, 1028);
  EXPECT_EQ(AnswerValue(session.get()), 1500u);
  EXPECT_EQ(AnswerValue2(session.get()), 2900u);
  EXPECT_EQ(NoteValues(table), before);
  EXPECT_TRUE(chunk->MergeCells(1, 1, 1, 2));
}

// Remove, however it is started, takes the attachments only the removed records showed.
TEST_F(Recipes, RemovePassTakesTheAttachmentsOnlyItsRecordsShowed) {
  auto data = [](const std::string& name) { return name + std::string(1, '\0') + name; };
  NOTEID id = AddBody({CdParagraph(), CdPabDefinition(1), CdPabReference(1),
                       CdHotspotBegin(4, 0, data("ONE.TXT")), CdText("one"), CdHotspotEnd(),
                       CdParagraph(), CdPabReference(1), CdHotspotBegin(2, 0, "button"),
                       CdHotspotEnd(), CdHotspotBegin(4, 0, data("two.txt")), CdHotspotEnd()});
  {
    Note note = OpenNote(db, id);
    for (const char* name : {"one.txt", "two.txt", "loose.txt"})
      ASSERT_EQ(AttachBufferAsFile(db, note, name, name, 7), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  TolvaRTItem* item = Connect(id);
  auto first = Chunk(item, "Paragraph 1");
  first->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(first->Status, 0);
  EXPECT_EQ(AttachmentNames(item->hNote), (std::vector<std::string>{"two.txt", "loose.txt"}));
  // A button before the file hotspot does not keep the file's attachment.
  EXPECT_EQ(Chunk(item, "Everything")->Remove(), 0);
  EXPECT_EQ(AttachmentNames(item->hNote), (std::vector<std::string>{"loose.txt"}));
}

// Out-of-range table arguments answer their own status (20017, 20016, 20020), which Status and
// ExtendedCode hold too; nothing is written.
TEST_F(Recipes, TableArgumentErrorsAnswerTheirOwnStatus) {
  TolvaRTItem* item = Connect(AddBody({CdParagraph(), CdPabDefinition(1), CdPabReference(1),
                                       CdText("a")}));
  const auto before = NoteValues(item);
  struct Case {
    const char* name;
    const char* definition;
    std::function<WORD(TolvaRTChunk*)> call;
    WORD secondary;
  } cases[] = {
      {"AppendTable rows", "Everything",
       [](TolvaRTChunk* c) { return c->AppendTable(0, 2, 0, "", nullptr, 0); }, 20017},
      {"InsertTable columns", "Everything",
       [](TolvaRTChunk* c) { return c->InsertTable(1, 65, 0, "", nullptr, 0); }, 20017},
      {"AppendRow", "Paragraph 1",
       [](TolvaRTChunk* c) { return c->AppendRow(1, 0, nullptr, 0); }, 20016},
      {"SortByRow", "Paragraph 1",
       [](TolvaRTChunk* c) { return c->SortByRow(1, 0, 0, 0, ""); }, 20020},
  };
  for (const Case& k : cases) {
    auto chunk = Chunk(item, k.definition);
    EXPECT_EQ(k.call(chunk.get()), k.secondary) << k.name;
    EXPECT_EQ(chunk->Status, k.secondary) << k.name;
    EXPECT_EQ(chunk->ExtendedCode, k.secondary) << k.name;
  }
  EXPECT_EQ(NoteValues(item), before);
}

}  // namespace
}  // namespace engine_test
