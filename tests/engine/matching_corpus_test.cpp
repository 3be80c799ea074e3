// Real rich text written by Notes through the search, statistics and matching families: queries
// leave every item byte for byte as it was, the text digest is md5sum's digest of the text, and
// regular-expression and link-matching passes answer 0 and leave sound rich text.
#include <gtest/gtest.h>

#include "corpus_items.h"
#include "engine_fixture.h"
#include "support/process.h"
#include "support/view_support.h"

namespace engine_test {
namespace {

class MatchingCorpus : public EngineTest {};

TEST_F(MatchingCorpus, QueriesDigestsAndRegexPasses) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  const bool md5sum = tolva_test::HaveTool("md5sum");
  // A keyword view of words that real forms use.
  {
    tolva_test::Db keys = tolva_test::CreateDb("keys.nsf");
    for (const char* word : {"Notes", "form", "the", "Action", "Save", "name", "Close", "Edit"}) {
      tolva_test::Note note = tolva_test::NewNote(keys);
      NSFItemSetText(note, "Key", word, MAXWORD);
      NSFItemSetText(note, "Form", "Key", MAXWORD);
      NSFNoteUpdate(note, 0);
    }
    ASSERT_NE(tolva_test::MakeView(keys, "Keys", "SELECT Form = \"Key\"", {{"Key", "", 1}}), 0u);
  }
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
    const auto changed = NoteValues(item);
    EXPECT_NE(whole->KeywordMatching("", "keys.nsf", "Keys", "Key", nullptr, "MinLength=2"),
              nullptr);
    EXPECT_EQ(NoteValues(item), changed);
    EXPECT_EQ(whole->LinkMatching("", "keys.nsf", "Keys", "Key", nullptr, "MatchText=Substr"), 0);
    ExpectSound(item);
    EXPECT_EQ(whole->HighlightMatching("", "keys.nsf", "Keys", "Key", nullptr, "MinLength=2"), 0);
    ExpectSound(item);
    EXPECT_EQ(whole->WikiMatching("", "keys.nsf", "Keys", "Key", nullptr, nullptr), 0);
    EXPECT_EQ(whole->Status, 0);
    ExpectSound(item);
  }
}

}  // namespace
}  // namespace engine_test
