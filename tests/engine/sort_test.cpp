// Sort and SortByRow: the four orders, stable both ways, pinned title rows, secondary
// columns, the case flag, and the cases that change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kCell = 164, kTextSig = 0xFF85;

class Sorting : public EngineTest {
 protected:
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // Paragraphs each of a key run and a tag run ("b" + "1"): the item's text as "key:tag ...".
  TolvaRTItem* Paragraphs(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<CdRecord> records = {CdPabDefinition(1, 82), CdPabReference(1)};
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i) records.push_back(CdParagraph());
      records.push_back(CdText(rows[i].first));
      records.push_back(CdText(rows[i].second, FontId(1, 1)));
    }
    return Connect(AddBody(records));
  }
  static std::string Texts(TolvaRTItem* item) {
    std::string out;
    for (const Rec& r : NoteRecords(item)) {
      if (r.signature == 129 && !out.empty()) out += ' ';
      if (r.signature == kTextSig && r.bytes.size() > 8) {
        if (!out.empty() && out.back() != ' ') out += ':';
        out.append(r.bytes.begin() + 8, r.bytes.end());
      }
    }
    return out;
  }
  // A table of cells built from rows of texts ("a|b" per row), after a paragraph "x".
  TolvaRTItem* Table(const std::vector<std::string>& rows) {
    std::vector<CdRecord> records = {CdPabDefinition(1, 82), CdPabReference(1), CdText("x"),
                                     CdTableBegin()};
    for (size_t r = 0; r < rows.size(); ++r) {
      size_t at = 0;
      for (BYTE c = 0; at <= rows[r].size(); ++c) {
        size_t bar = rows[r].find('|', at);
        if (bar == std::string::npos) bar = rows[r].size();
        records.push_back(CdTableCell(static_cast<BYTE>(r), c, 1, 1, 1440 * c, 1440 * (c + 1)));
        records.push_back(CdParagraph());
        records.push_back(CdPabReference(1));
        records.push_back(CdText(rows[r].substr(at, bar - at)));
        at = bar + 1;
      }
    }
    records.push_back(CdTableEnd());
    records.push_back(CdParagraph());
    records.push_back(CdText("y"));
    return Connect(AddBody(records));
  }
  // The table's rows as texts "a|b", joined by blanks.
  static std::string Rows(TolvaRTItem* item) {
    std::string out;
    bool inTable = false;
    for (const Rec& r : NoteRecords(item)) {
      if (r.signature == 163) inTable = true;
      if (r.signature == 165) inTable = false;
      if (!inTable) continue;
      if (r.signature == kCell) out += r.bytes[3] == 0 ? (out.empty() ? "" : " ") : "|";
      if (r.signature == kTextSig) out.append(r.bytes.begin() + 8, r.bytes.end());
    }
    return out;
  }
};

TEST_F(Sorting, TextAndNumericOrdersAreStable) {
  TolvaRTItem* item = Paragraphs({{"b", "1"}, {"a", "2"}, {"b", "3"}});
  auto all = Chunk(item, "Paragraph *");
  ASSERT_EQ(all->Sort("TEXT", 0, 0), 0);
  EXPECT_EQ(Texts(item), "a:2 b:1 b:3");
  ExpectSound(item);
  ASSERT_EQ(all->Sort(nullptr, 0, 1), 0);  // the kind follows the chunk: text
  EXPECT_EQ(Texts(item), "b:1 b:3 a:2");
  ExpectSound(item);

  TolvaRTItem* numbers = Paragraphs({{"10", "a"}, {"9", "b"}, {"x", "c"}, {"100", "d"}});
  auto paragraphs = Chunk(numbers, "Paragraph *");
  ASSERT_EQ(paragraphs->Sort("TEXT", 1, 0), 0);
  EXPECT_EQ(Texts(numbers), "x:c 9:b 10:a 100:d");  // x reads as 0
  ASSERT_EQ(paragraphs->Sort("TEXT", 1, 1), 0);
  EXPECT_EQ(Texts(numbers), "100:d 10:a 9:b x:c");
  ASSERT_EQ(paragraphs->Sort("TEXT", 0, 0), 0);
  EXPECT_EQ(Texts(numbers), "10:a 100:d 9:b x:c");  // by collation
  ExpectSound(numbers);
}

TEST_F(Sorting, CaseFlagAndNothingToSort) {
  TolvaRTItem* item = Paragraphs({{"B", "1"}, {"b", "2"}, {"a", "3"}});
  auto all = Chunk(item, "Paragraph *");
  ASSERT_EQ(all->Sort("TEXT", 0, 0), 0);
  EXPECT_EQ(Texts(item), "a:3 B:1 b:2");  // B and b equal: their order kept
  all->CaseSensitive = 1;
  ASSERT_EQ(all->Sort("TEXT", 0, 0), 0);
  EXPECT_EQ(Texts(item), "a:3 b:2 B:1");  // case now decides between them: lower case first

  // One target, or targets without keys: 1026 and the item as it was.
  const auto before = NoteValues(item);
  EXPECT_EQ(Chunk(item, "Paragraph 1")->Sort("TEXT", 0, 0), 1026);
  EXPECT_EQ(Chunk(item, "Paragraph *")->Sort("BUTTON", 0, 0), 1026);
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(Sorting, SortByRowWithTitleRowsAndSecondaryColumns) {
  TolvaRTItem* item = Table({"Name|Total", "pear|3", "apple|10", "fig|3"});
  auto table = Chunk(item, "Table 1");
  ASSERT_EQ(table->SortByRow(1, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(Rows(item), "Name|Total apple|10 fig|3 pear|3");
  ExpectSound(item);
  // Numeric by the second column: equal totals keep their order.
  ASSERT_EQ(table->SortByRow(2, 1, 1, 0, ""), 0);
  EXPECT_EQ(Rows(item), "Name|Total fig|3 pear|3 apple|10");
  // A secondary column sorted first: by total, then by name descending within equal totals.
  ASSERT_EQ(table->SortByRow(2, 1, 1, 0, "SecondaryCol1=1 SecondaryReverse1=Yes"), 0);
  EXPECT_EQ(Rows(item), "Name|Total pear|3 fig|3 apple|10");
  // No title row: every row takes part.
  ASSERT_EQ(table->SortByRow(1, 1, 0, 1, "TitleRows=0"), 0);
  EXPECT_EQ(Rows(item), "pear|3 Name|Total fig|3 apple|10");
  ExpectSound(item);

  // Two title rows stay on top in their order.
  TolvaRTItem* titled = Table({"T1|x", "T2|y", "c|1", "b|2", "a|3"});
  ASSERT_EQ(Chunk(titled, "Table 1")->SortByRow(1, 1, 0, 0, "TitleRows=2"), 0);
  EXPECT_EQ(Rows(titled), "T1|x T2|y a|3 b|2 c|1");
  // A row whose key cell is empty takes its first text.
  TolvaRTItem* gaps = Table({"h|h", "|z", "c|a"});
  ASSERT_EQ(Chunk(gaps, "Table 1")->SortByRow(1, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(Rows(gaps), "h|h c|a |z");
  ExpectSound(gaps);

  // A chunk that is no table: 20020, nothing changed; one row: 0, nothing changed.
  const auto before = NoteValues(item);
  auto text = Chunk(item, "Text 1");
  EXPECT_EQ(text->SortByRow(1, 0, 0, 0, nullptr), 20020);
  EXPECT_EQ(text->ExtendedCode, 20020);
  EXPECT_EQ(NoteValues(item), before);
  TolvaRTItem* single = Table({"only|row"});
  const auto one = NoteValues(single);
  EXPECT_EQ(Chunk(single, "Table 1")->SortByRow(1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(NoteValues(single), one);
}

}  // namespace
}  // namespace engine_test
