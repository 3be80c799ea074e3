// Counting (GetCount) and stepping to the last target (GetLastTarget) answer what a query pass
// per occurrence answers: the reference below asks Exists of each occurrence in turn, on a
// chunk of its own with the same chain, over the fixture of every kind and the corpus of real
// rich text, in several scopes and with lists and ranges of numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "corpus_items.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/kinds.h"
#include "engine_fixture.h"
#include "fixture_item.h"

namespace engine_test {
namespace {

// The steps of the chunk's numbers, one by one (the last element's numbers rise or fall by 1,
// 0 and the largest number stay, range ends stay).
void Step(chunkdef_info* e, int by) {
  for (int i = 0; i < e->numberCount && i < kChunkNumbers; ++i) {
    if ((by < 0 && e->numbers[i] == 0) || (by > 0 && e->numbers[i] == UINT32_MAX)) continue;
    e->numbers[i] = by > 0 ? e->numbers[i] + 1 : e->numbers[i] - 1;
  }
}

// The count by one Exists pass per occurrence, plus one: "Kind 1", "Kind 2", ... below the
// scope's chain until one is missing.
long CountByPasses(TolvaRTItem* item, const char* scope, const std::string& kind) {
  std::unique_ptr<TolvaRTChunk> probe(item->DefineChunk((std::string(scope) + "; " + kind + " 1").c_str()));
  if (!probe) return -1;
  chunkdef_info* e = LastChunkElement(probe->state->DefinitionChain);
  long result = 0;
  while (probe->Exists()) {
    result = e->numbers[0];
    Step(e, 1);
  }
  return probe->Status ? -1 : result;
}

struct Stepped {
  int found;
  std::string definition;
  DWORD answer;  // the first answer slot the last pass left
};

// The last target by one Exists pass per step: up while a target exists, then down until one
// does or the first number reaches 0.
Stepped LastTargetByPasses(TolvaRTItem* item, const char* definition) {
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
  chunkdef_info* e = LastChunkElement(chunk->state->DefinitionChain);
  do Step(e, 1);
  while (chunk->Exists());
  int found = 0;
  for (;;) {
    Step(e, -1);
    if (e->numbers[0] == 0) break;
    if (chunk->Exists()) {
      found = 1;
      break;
    }
  }
  return {found, PrintChunkDefinition(chunk->state->DefinitionChain),
          AnswerValue(item->session)};
}

class Counting : public EngineTest {
 protected:
  // Every kind counted in the scope agrees with the count by passes (Row and Column only
  // below a table or row).
  void ExpectCountsAsByPasses(TolvaRTItem* item, const char* scopeDefinition, const std::string& id) {
    std::unique_ptr<TolvaRTChunk> scope(item->DefineChunk(scopeDefinition));
    ASSERT_NE(scope, nullptr) << scopeDefinition;
    const bool tabular = scope->LastTargetKind == kKindTable || scope->LastTargetKind == kKindRow;
    for (WORD k = 1; k < kTargetKindCount; ++k) {
      if ((k == kKindRow || k == kKindColumn) && !tabular) continue;
      const std::string kind = GetTargetKindName(k, "");
      const long expected = CountByPasses(item, scopeDefinition, kind);
      EXPECT_EQ(scope->GetCount(kind.c_str()), expected) << id << ": " << scopeDefinition << " / " << kind;
      EXPECT_EQ(scope->Status, 0) << id << ": " << scopeDefinition << " / " << kind;
      EXPECT_STREQ(scope->Definition, PrintChunkDefinition(scope->state->DefinitionChain).c_str());
    }
  }
  void ExpectLastTargetAsByPasses(TolvaRTItem* item, const char* definition, const std::string& id) {
    const Stepped expected = LastTargetByPasses(item, definition);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    ASSERT_NE(chunk, nullptr) << definition;
    AnswerValue(session.get()) = 12345;
    EXPECT_EQ(chunk->GetLastTarget(), expected.found) << id << ": " << definition;
    EXPECT_EQ(chunk->Definition, expected.definition) << id << ": " << definition;
    EXPECT_EQ(AnswerValue(session.get()), expected.answer) << id << ": " << definition;
    EXPECT_EQ(chunk->Status, 0) << id << ": " << definition;
  }
};

TEST_F(Counting, EveryKindInEveryScopeOfTheFixture) {
  TolvaRTItem* item = Connect(AddBody(Records(FixtureRecords())));
  const auto before = NoteValues(item);
  for (const char* scope : {"Everything", "Table 1", "Table 2", "Table 1; Row 2", "Section 1",
                            "Paragraph 2", "Paragraph 3", "Text Substr 'a' *", "Table 9"})
    ExpectCountsAsByPasses(item, scope, "fixture");
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(Counting, LastTargetsOfTheFixture) {
  TolvaRTItem* item = Connect(AddBody(Records(FixtureRecords())));
  // Every kind from its first occurrence, and numbers in lists and ranges, found or not.
  for (WORD k = 1; k < kTargetKindCount; ++k) {
    std::string definition = std::string(GetTargetKindName(k, "")) + " 1";
    if (k == kKindRow || k == kKindColumn) definition = "Table 1; " + definition;
    ExpectLastTargetAsByPasses(item, definition.c_str(), "fixture");
  }
  for (const char* definition :
       {"Text 3", "Text 40", "Text 2-4", "Text 30-40", "Text 1,5", "Text 7,2-3", "Text 25,2",
        "Paragraph 3-5,1", "Table 2", "Table 1; Row 1-2", "Table 1; Row 2; Column 1",
        "Section 1; Text 1", "Text Substr 'e' 1", "Text Font 'Bold' 1", "Graphic 2"})
    ExpectLastTargetAsByPasses(item, definition, "fixture");
}

TEST_F(Counting, EveryKindAndLastTargetOfRealRichText) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    ExpectCountsAsByPasses(item, "Everything", id);
    for (const char* definition : {"Paragraph 1", "Text 2", "Table 1; Row 1", "Table 1; Column 2",
                                   "Graphic 1", "Section 1; Paragraph 1", "URLLink 1"})
      ExpectLastTargetAsByPasses(item, definition, id);
  }
}

// Relations that find a chunk whether or not their target exists ("Outside Table 7" is the
// whole item when there are three tables) stop at the kind's last target: stepping on would
// find a chunk at every number, for ever.
TEST_F(Counting, RelationsThatFindAChunkWithoutTheirTargetStopAtTheLastOne) {
  TolvaRTItem* item = Connect(AddBody(Records(FixtureRecords())));
  std::unique_ptr<TolvaRTChunk> whole(Chunk(item, "Everything"));
  const long tables = whole->GetCount("Table");
  const long paragraphs = whole->GetCount("Paragraph");
  ASSERT_EQ(tables, 3);
  EXPECT_EQ(whole->GetCount("Outside Table"), tables);
  EXPECT_EQ(whole->GetCount("Before Table"), tables);
  EXPECT_EQ(whole->GetCount("Ends With Paragraph"), paragraphs);
  EXPECT_EQ(whole->GetCount("Outside Anchor"), 1);
  EXPECT_EQ(whole->GetCount("Outside OleObject"), 0);
  // "Before Paragraph 1" is nothing: the count stops at once.
  EXPECT_EQ(whole->GetCount("Before Paragraph"), 0);
  EXPECT_EQ(whole->Status, 0);
  struct Case {
    const char* definition;
    int found;
    const char* last;
  } cases[] = {{"Outside Table 1", 1, "Outside Table 3"},
               {"Before Table 2", 1, "Before Table 3"},
               {"Outside OleObject 1", 0, "Outside OleObject 0"}};
  for (const Case& c : cases) {
    std::unique_ptr<TolvaRTChunk> chunk(Chunk(item, c.definition));
    EXPECT_EQ(chunk->GetLastTarget(), c.found) << c.definition;
    EXPECT_STREQ(chunk->Definition, c.last) << c.definition;
  }
}

}  // namespace
}  // namespace engine_test
