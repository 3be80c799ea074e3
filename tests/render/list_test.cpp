// Lists: paragraphs of bulleted and numbered definitions written as ul, ol and li, nested by
// their first-line margins, valid in both document types whatever order the margins come in.
#include <gtest/gtest.h>

#include "element_support.h"

namespace element_test {
namespace {

using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdParagraph;
using tolva_test::CdRecord;
using tolva_test::CdText;

// A paragraph of the page: its kind ('N' numbered, 'B' bulleted, 'P' plain), its first-line
// margin in twips and its words.
struct Para {
  char kind;
  WORD margin;
  const char* words;
};

// One definition per kind and margin, then the paragraphs in order.
std::vector<CdRecord> ListRecords(const std::vector<Para>& paras) {
  std::vector<CdRecord> defs, body;
  std::vector<std::pair<char, WORD>> known;
  for (const Para& p : paras) {
    WORD id = 0;
    for (size_t i = 0; i < known.size(); ++i)
      if (known[i] == std::pair{p.kind, p.margin}) id = static_cast<WORD>(i + 1);
    if (!id) {
      known.emplace_back(p.kind, p.margin);
      id = static_cast<WORD>(known.size());
      CdRecord d = CdPabDefinition(id, 70, p.margin, 0, p.margin);
      if (p.kind != 'P') d.SetWord(62, p.kind == 'N' ? 0x1000 : 0x0400);
      defs.push_back(d);
    }
    if (!body.empty()) body.push_back(CdParagraph());
    body.push_back(CdPabReference(id));
    body.push_back(CdText(p.words));
  }
  defs.insert(defs.end(), body.begin(), body.end());
  return defs;
}

// An item less indented than every list still open (a list's item whose nested list was left
// open, its own list closed by a plain paragraph between) ends those lists and opens one of its
// own: never an li inside an li, nor an end tag for an item not open. Its words stay in place.
TEST_F(ElementTest, AnItemLessIndentedThanEveryOpenListOpensAListOfItsOwn) {
  const std::vector<std::vector<Para>> cases = {
      {{'N', 360, "Outer one"}, {'P', 360, "Said between"}, {'N', 720, "Inner one"},
       {'N', 720, "Inner two"}, {'N', 360, "Outer two"}, {'P', 0, "The end"}},
      {{'B', 720, "Deep bullet"}, {'N', 360, "Shallow number"}, {'P', 0, "The end"}},
      {{'N', 720, "Deep number"}, {'B', 360, "Shallow bullet"}, {'P', 0, "The end"}},
      {{'N', 1080, "Deepest"}, {'N', 720, "Deeper"}, {'N', 360, "Shallow"}},
      {{'N', 720, "First level"}, {'N', 1080, "Second level"}, {'N', 360, "Outside both"},
       {'N', 720, "Back in"}},
      {{'B', 720, "First level"}, {'B', 1080, "Second level"}, {'N', 360, "Outside both"}},
  };
  int n = 0;
  for (const std::vector<Para>& paras : cases) {
    TolvaRTItem* item = Item(ListRecords(paras));
    const std::string tag = "shallow-" + std::to_string(n++);
    for (const std::string& options : OptionSets()) {
      EXPECT_EQ(ValidityProblems(item, options, tag), "") << tag;
      const std::string page = Render(item, options);
      size_t at = 0;
      for (const Para& p : paras) {
        const size_t found = page.find(p.words, at);
        EXPECT_NE(found, std::string::npos) << tag << " [" << options << "]: " << p.words << "\n" << page;
        if (found != std::string::npos) at = found;
      }
    }
  }
}

}  // namespace
}  // namespace element_test
