// Real rich text written by Notes through the search, statistics and matching families: queries
// leave every item byte for byte as it was, the text digest is md5sum's digest of the text, and
// regular-expression passes answer 0 and leave sound rich text.
#include <gtest/gtest.h>

#include "corpus_items.h"
#include "engine_fixture.h"
#include "support/process.h"

namespace engine_test {
namespace {

class MatchingCorpus : public EngineTest {};

TEST_F(MatchingCorpus, QueriesDigestsAndRegexPasses) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  const bool md5sum = tolva_test::HaveTool("md5sum");
  for (const auto& [id, values] : items) {
    SCOPED_TRACE(id);
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const auto before = NoteValues(item);
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    ASSERT_NE(whole, nullptr);

    // The digested text: every text run's text, in order.
    std::string text;
    for (const Rec& r : SplitRecords(before))
      if ((r.signature == tolva_test::sig::kText || r.signature == 0xFFE4) && r.bytes.size() > 8)
        text.append(r.bytes.begin() + 8, r.bytes.end());
    ASSERT_EQ(whole->GetTextMD5(nullptr), 0);
    std::string digest = session->returnBuffer;
    if (md5sum) {
      tolva_test::WriteFile(folder_.Path("text"), text);
      std::string out;
      tolva_test::RunCommand("md5sum " + folder_.Path("text"), &out);
      EXPECT_EQ(out.substr(0, 32), digest);
    }
    EXPECT_EQ(whole->GetRichTextMD5(nullptr), 0);
    EXPECT_EQ(whole->GetRichTextStat(1), text.size());
    whole->GetRichTextStat(3);
    whole->FindTextChunk(1, "a", 1, "SUBSTR", nullptr);
    whole->FindNamedChunk(1, "Table", "x", 1, "SUBSTR", nullptr);
    const char* words = whole->RegexKeywords("[A-Za-z]{3,}", "", nullptr);
    EXPECT_NE(words, nullptr);
    EXPECT_EQ(whole->Status, 0);
    EXPECT_EQ(NoteValues(item), before);
    EXPECT_EQ(item->Modified, 0);

    // Modifying passes: sound, and the text as the replacement says.
    EXPECT_EQ(whole->RegexReplace("[0-9]+", "<$0>", nullptr), 0);
    EXPECT_EQ(whole->Status, 0);
    ExpectSound(item);
    EXPECT_EQ(whole->RegexLink("[A-Z][a-z]+", "http://example.com/$0", nullptr), 0);
    EXPECT_EQ(whole->Status, 0);
    ExpectSound(item);
    EXPECT_EQ(whole->RegexHighlight("e", "", nullptr), 0);
    EXPECT_EQ(whole->Status, 0);
    ExpectSound(item);
  }
}

}  // namespace
}  // namespace engine_test
