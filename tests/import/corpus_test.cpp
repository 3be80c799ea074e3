// The import over the shared corpora: every real rich-text item rendered to XHTML and imported
// back keeps its words (folded plain text), and every malformed page of the HTML corpus
// imports without a crash into a sound item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "engine/corpus_items.h"
#include "import_fixture.h"

namespace import_test {
namespace {

namespace fs = std::filesystem;

class ImportCorpus : public ImportTest {};

TEST_F(ImportCorpus, RealRichTextRoundTrip) {
  const auto corpus = engine_test::CorpusItems();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  size_t equal = 0, total = 0, tablesEqual = 0, withTables = 0;
  std::string unequal, tablesUnequal;
  // The tables of an item (nested ones too): the table begin records. Every table comes back
  // as a table; the renderer also draws some other elements (radio-button groups, embedded
  // elements) as tables, which come back as tables too.
  auto tables = [](TolvaRTItem* item) {
    size_t n = 0;
    for (const Rec& r : NoteRecords(item))
      n += r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN;
    return n;
  };
  for (const auto& [id, values] : corpus) {
    TolvaRTItem* original = Connect(AddBodyValues(values));
    const std::string xhtml = Render(original, "XHTML");
    const std::string expected = Plain(original);
    TolvaRTItem* copy = EmptyBody();
    EXPECT_EQ(ImportHtml(copy, xhtml), 0) << id;
    ExpectSound(copy);
    // A picture written beside the page is not read back (the page comes from a string): it
    // stays a reference with the alt text the renderer gave it, which the plain rendering shows
    // in brackets. That text names the picture; it is no word of the item's.
    const std::string got =
        Folded(std::regex_replace(Plain(copy), std::regex("\\[Inline [A-Za-z]+ (data )?image\\]"), " "));
    if (const size_t want = tables(original)) {
      ++withTables;
      if (tables(copy) >= want) ++tablesEqual;
      else tablesUnequal += id + "(" + std::to_string(want) + "/" + std::to_string(tables(copy)) + ") ";
    }
    ++total;
    if (got == expected) ++equal;
    else {
      unequal += id + " ";
      if (std::getenv("TOLVA_SHOW_DIFF"))
        std::printf("== %s\n-- want: %s\n-- got:  %s\n-- xhtml: %s\n", id.c_str(), expected.c_str(),
                    got.c_str(), std::getenv("TOLVA_SHOW_DIFF")[0] == '2' ? xhtml.c_str() : "");
    }
    this->items.clear();
  }
  const double ratio = total ? double(equal) / double(total) : 0;
  RecordProperty("equal", std::to_string(equal) + "/" + std::to_string(total));
  std::printf("round trip: %zu of %zu items equal (%.1f %%); others: %s\n", equal, total, ratio * 100,
              unequal.c_str());
  EXPECT_GE(ratio, 0.9);
  std::printf("tables: %zu of %zu items with tables keep every table; others: %s\n", tablesEqual, withTables,
              tablesUnequal.c_str());
  EXPECT_GE(tablesEqual, withTables * 9 / 10);
}

// Every page of the malformed-HTML corpus, through the file road: no crash, an answer of the
// import's, and a sound item whatever the page holds.
TEST_F(ImportCorpus, MalformedPagesImportSoundly) {
  const std::string dir = tolva_test::SharedCorpus("html-tidy-cases");
  if (dir.empty()) return;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".html" || ext == ".xhtml" || ext == ".xml" || ext == ".htm") inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GT(inputs.size(), 200u);
  size_t converted = 0;
  for (const fs::path& input : inputs) {
    TolvaRTItem* item = EmptyBody();
    WORD secondary = 0;
    const WORD st = Import(item, "FILE", input.string(), "", &secondary);
    EXPECT_TRUE(st == 0 || st == 257 || st == 14409) << input << ": " << st;
    if (st == 0) ++converted;
    auto problems = tolva_test::CheckRecordStream(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << input << "\n" << tolva_test::JoinProblems(problems);
    items.clear();
  }
  std::printf("malformed pages: %zu of %zu converted, the rest refused by the cleaner\n", converted,
              inputs.size());
}

}  // namespace
}  // namespace import_test
