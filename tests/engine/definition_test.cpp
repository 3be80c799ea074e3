#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/definition.h"
#include "engine/kinds.h"

namespace {

struct Parsed {
  chunkdef_info* chain = nullptr;
  DWORD single = 0;
  explicit Parsed(const char* text, const chunkdef_info* parent = nullptr) {
    chain = ParseChunkDefinition(nullptr, parent, text, &single);
  }
  ~Parsed() { FreeChunkDefinition(chain); }
  int Count() const {
    int n = 0;
    for (const chunkdef_info* e = chain; e; e = e->next) ++n;
    return n;
  }
};

TEST(ChunkDefinition, ValidTexts) {
  struct Case {
    const char* text;
    WORD relation, kind;
    int count, first, firstEnd;
    WORD mode;
    const char* match;
    DWORD single;
  };
  const Case cases[] = {
      {"Everything", kRelationEverything, kKindEverything, 0, 0, 0, kMatchNone, nullptr, 0},
      {"eVeRyThInG", kRelationEverything, kKindEverything, 0, 0, 0, kMatchNone, nullptr, 0},
      {"Table ", kRelationContains, kKindTable, 1, 1, 0, kMatchNone, nullptr, 1},
      {"Table 1", kRelationContains, kKindTable, 1, 1, 0, kMatchNone, nullptr, 1},
      {"Tables 2", kRelationContains, kKindTable, 1, 2, 0, kMatchNone, nullptr, 1},
      {"Text 'Hello World' 2", kRelationContains, kKindText, 1, 2, 0, kMatchText, "Hello World", 1},
      {"Text Substr 'abc' *", kRelationContains, kKindText, 0, 0, 0, kMatchSubstring, "abc", 0},
      {"Text Foo 3", kRelationContains, kKindText, 1, 3, 0, kMatchNone, nullptr, 1},
      {"Text Starts \"Ab\"", kRelationContains, kKindText, 1, 1, 0, kMatchStarts, "Ab", 1},
      {"Text Ends |x| 1", kRelationContains, kKindText, 1, 1, 0, kMatchEnds, "x", 1},
      {"Section ID 'n1' 1", kRelationContains, kKindSection, 1, 1, 0, kMatchId, "n1", 1},
      {"Table Name 't' 1", kRelationContains, kKindTable, 1, 1, 0, kMatchName, "t", 1},
      {"Text Font 'Bold' *", kRelationContains, kKindText, 0, 0, 0, kMatchFont, "Bold", 0},
      {"Text NotFont 'Bold' *", kRelationContains, kKindText, 0, 0, 0, kMatchNotFont, "Bold", 0},
      {"GraphicHotspot 1", kRelationContains, kKindGraphicHotspot, 1, 1, 0, kMatchNone, nullptr, 1},
      {"ImageHotspot 1", kRelationContains, kKindGraphicHotspot, 1, 1, 0, kMatchNone, nullptr, 1},
      {"Graphic 1", kRelationContains, kKindGraphic, 1, 1, 0, kMatchNone, nullptr, 1},
      {"Starts With Text 'x' 1", kRelationStartsWith, kKindText, 1, 1, 0, kMatchText, "x", 0},
      {"Start Text 'x' 1", kRelationStartsWith, kKindText, 1, 1, 0, kMatchText, "x", 0},
      {"Ends With Table 1", kRelationEndsWith, kKindTable, 1, 1, 0, kMatchNone, nullptr, 0},
      {"End Table 1", kRelationEndsWith, kKindTable, 1, 1, 0, kMatchNone, nullptr, 0},
      {"Inside Table 1", kRelationInside, kKindTable, 1, 1, 0, kMatchNone, nullptr, 0},
      {"Outside Text 1", kRelationOutside, kKindText, 1, 1, 0, kMatchNone, nullptr, 0},
      {"Before Table 1", kRelationBefore, kKindTable, 1, 1, 0, kMatchNone, nullptr, 0},
      {"After Table 1", kRelationAfter, kKindTable, 1, 1, 0, kMatchNone, nullptr, 0},
      {"Contains Table 1", kRelationContains, kKindTable, 1, 1, 0, kMatchNone, nullptr, 1},
      {"Table 1-3,5", kRelationContains, kKindTable, 2, 1, 3, kMatchNone, nullptr, 0},
      {"Table 2-2", kRelationContains, kKindTable, 1, 2, 2, kMatchNone, nullptr, 1},
      {"Table 1,", kRelationContains, kKindTable, 2, 1, 0, kMatchNone, nullptr, 0},
      {"HR 1", kRelationContains, kKindHr, 1, 1, 0, kMatchNone, nullptr, 1},
      {"HorizontalRule 1", kRelationContains, kKindHr, 1, 1, 0, kMatchNone, nullptr, 1},
      {";;Table 1;", kRelationContains, kKindTable, 1, 1, 0, kMatchNone, nullptr, 1},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_NE(p.chain, nullptr) << c.text;
    EXPECT_EQ(p.Count(), 1) << c.text;
    EXPECT_EQ(p.chain->relation, c.relation) << c.text;
    EXPECT_EQ(p.chain->kind, c.kind) << c.text;
    EXPECT_EQ(p.chain->numberCount, c.count) << c.text;
    EXPECT_EQ(p.chain->numbers[0], c.first) << c.text;
    EXPECT_EQ(p.chain->rangeEnds[0], c.firstEnd) << c.text;
    EXPECT_EQ(p.chain->matchMode, c.mode) << c.text;
    if (c.match) {
      ASSERT_NE(p.chain->matchText, nullptr) << c.text;
      EXPECT_STREQ(p.chain->matchText, c.match) << c.text;
      EXPECT_EQ(p.chain->hasMatchText, 1u) << c.text;
    } else {
      EXPECT_EQ(p.chain->matchText, nullptr) << c.text;
    }
    EXPECT_EQ(p.single, c.single) << c.text;
  }
  Parsed range("Table 1-3,5");
  EXPECT_EQ(range.chain->numbers[1], 5);
  EXPECT_EQ(range.chain->rangeEnds[1], 0);
  Parsed rows("Table 2; Row 3; Column 1");
  ASSERT_EQ(rows.Count(), 3);
  EXPECT_EQ(rows.chain->next->kind, kKindRow);
  EXPECT_EQ(rows.chain->next->next->kind, kKindColumn);
  EXPECT_EQ(rows.single, 1u);
}

TEST(ChunkDefinition, InvalidTexts) {
  const char* invalid[] = {"Table", "Nothing 1", "Row 1", "Inside Table 1; Row 2",
                           "Section 1; Row 2", "Table 1;  ", "   ", "Hotspot 1; Column 2",
                           "Starts With Widget 1", "  ;Table 1"};
  for (const char* text : invalid) {
    Parsed p(text);
    EXPECT_EQ(p.chain, nullptr) << text;
    EXPECT_EQ(p.single, 0u) << text;
  }
  EXPECT_EQ(Parsed("").chain, nullptr);
  EXPECT_EQ(Parsed(";;").chain, nullptr);
  EXPECT_EQ(Parsed(std::string(4096, ' ').append("Table 1").c_str()).chain, nullptr);
  std::string many = "Table ";
  for (int i = 1; i <= 101; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(Parsed(many.c_str()).chain, nullptr);
  std::string hundred = "Table ";
  for (int i = 1; i <= 100; ++i) hundred += std::to_string(i) + (i < 100 ? "," : "");
  Parsed full(hundred.c_str());
  ASSERT_NE(full.chain, nullptr);
  EXPECT_EQ(full.chain->numberCount, 100);
}

TEST(ChunkDefinition, RowAndColumnFollowTheParentGiven) {
  Parsed table("Table 1");
  Parsed row("Row 2", table.chain);
  ASSERT_NE(row.chain, nullptr);
  EXPECT_EQ(row.chain->kind, kKindRow);
  Parsed inside("Inside Table 1");
  EXPECT_EQ(Parsed("Row 2", inside.chain).chain, nullptr);
}

TEST(ChunkDefinition, QuotedTextKeepsItsCaseAndStopsAtASemicolon) {
  Parsed p("Text 'AbC;def' 2");
  // The element is cut at the semicolon; the rest " def' 2" is an element of its own and fails.
  EXPECT_EQ(p.chain, nullptr);
  Parsed q("Text 'AbC");
  ASSERT_NE(q.chain, nullptr);
  EXPECT_STREQ(q.chain->matchText, "AbC");
}

TEST(ChunkDefinition, PrintParsePrintIsStableForEveryKind) {
  for (WORD k = 1; k < kTargetKindCount; ++k) {
    std::string name = GetTargetKindName(k, "?");
    // Row and Column follow a plain table element, in any relation of their own.
    const bool cell = k == kKindRow || k == kKindColumn;
    std::string parent = cell ? "Table 1; " : "";
    for (const std::string& element :
         {name + " 2", "Inside " + name + " *", "Starts With " + name + " 1-3,7",
          "Ends With " + name + " Substring \"a'b\" 4", "After " + name + " \"x\" 1",
          "Before " + name + " ID 'q\"' 1", "Outside " + name + " NotFont \"Bold\" 2"}) {
      std::string text = parent + element;
      Parsed p(text.c_str());
      ASSERT_NE(p.chain, nullptr) << text;
      EXPECT_EQ(LastChunkElement(p.chain)->kind, k) << text;
      std::string printed = PrintChunkDefinition(p.chain);
      Parsed again(printed.c_str());
      ASSERT_NE(again.chain, nullptr) << printed;
      EXPECT_EQ(PrintChunkDefinition(again.chain), printed) << text;
    }
  }
  // A number too long for 32 bits stays at the largest one and prints back the same.
  Parsed huge("Text 37777777777777777777,0");
  ASSERT_NE(huge.chain, nullptr);
  EXPECT_EQ(huge.chain->numbers[0], INT32_MAX);
  EXPECT_EQ(PrintChunkDefinition(huge.chain), "Text 2147483647,0");
  Parsed rows("Table 2; Row 1,3-5; Column *");
  EXPECT_EQ(PrintChunkDefinition(rows.chain), "Table 2; Row 1,3-5; Column *");
  EXPECT_EQ(PrintChunkDefinition(nullptr), "Everything");
  Parsed whole("everything");
  EXPECT_EQ(PrintChunkDefinition(whole.chain), "Everything");
  Parsed both("Text 'say \"hi\"' 1");
  EXPECT_EQ(PrintChunkDefinition(both.chain), "Text 'say \"hi\"' 1");
}

TEST(ChunkKinds, Lookups) {
  EXPECT_EQ(FindTargetKindPrefix("TextParagraph 1"), kKindText);
  EXPECT_EQ(FindTargetKindPrefix("Tables"), kKindTable);
  EXPECT_EQ(FindTargetKindPrefix("Nothing"), 0);
  EXPECT_EQ(FindTargetKind("hr"), kKindHr);
  EXPECT_EQ(FindTargetKind("HorizontalRule"), 0);
  EXPECT_STREQ(GetTargetKindName(47, "fallback"), "fallback");
  EXPECT_STREQ(GetTargetKindName(45, nullptr), "PreRTFieldParagraph");
  EXPECT_EQ(FindTargetProperty(kKindTable, "tablecolor"), 7);
  EXPECT_EQ(FindTargetProperty(kKindTable, "Nope"), 29);
  EXPECT_EQ(FindTargetProperty(kKindGraphic, "Nope"), 17);
  EXPECT_EQ(FindTargetProperty(kKindGraphic, "caption"), 1);
  EXPECT_EQ(FindTargetProperty(kKindImageMap, "AltText"), 1);
  EXPECT_EQ(FindTargetProperty(kKindParagraph, "x"), 0);
  EXPECT_EQ(FindTargetProperty(kKindLayer, ""), 17);
  EXPECT_EQ(FindTargetProperty(kKindHr, nullptr), 12);
  EXPECT_EQ(FindTargetProperty(kKindSection, "SectionHTMLName"), 16);
  EXPECT_EQ(GetTargetDef(0), nullptr);
  EXPECT_EQ(GetTargetDef(47), nullptr);
  EXPECT_EQ(GetTargetDef(kKindColumn)->ordinalOffset, 3);
  EXPECT_EQ(GetTargetDef(kKindRow)->ordinalOffset, 2);
  EXPECT_TRUE(GetTargetDef(kKindText)->singleRecord);
  EXPECT_FALSE(GetTargetDef(kKindStylizedText)->singleRecord);
  EXPECT_EQ(GetTargetDef(kKindSection)->memberSignatures[4], 0xFFAC);
  EXPECT_EQ(GetTargetDef(kKindPreRtFieldParagraph)->memberSignatures[7], 207);
  EXPECT_EQ(GetTargetDef(kKindPreTableParagraph)->memberSignatures[7], 207);
}

}  // namespace
