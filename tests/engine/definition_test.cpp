/*
 * Pins down how chunk definitions are parsed, printed and limited, and what the lookups of kinds
 * and properties answer. Most tests build a Parsed from a text and then inspect its chain, or
 * check that the chain is null when the text is refused. The printer is tested through the parser:
 * a printed chain is parsed again and compared with the one it came from. RoundTripFault does that
 * comparison and answers a message instead of asserting, so a test can run it over thousands of
 * generated texts and report a few faults. The lookup test at the end needs no parsing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/definition.h"
#include "engine/kinds.h"
#include "support/chunkdef_compare.h"

namespace {

// Owns the chain of one parse and frees it when it goes out of scope, so a test must not free it
// or keep a pointer into it. Refused texts leave the chain null, so FreeChunkDefinition is also
// called with null here.
struct Parsed {
  chunkdef_info* chain = nullptr;
  DWORD single = 0;
  explicit Parsed(const char* text, const chunkdef_info* parent = nullptr) {
    chain = ParseChunkDefinition(nullptr, parent, text, &single);
  }
  ~Parsed() { FreeChunkDefinition(chain); }
  // Follows the next links, so a refused text (null chain) counts as 0 elements.
  int Count() const {
    int n = 0;
    for (const chunkdef_info* e = chain; e; e = e->next) ++n;
    return n;
  }
};

TEST(ChunkDefinition, ValidTexts) {
  // The fields first and firstEnd are checked against slot 0 of numbers and rangeEnds even where
  // count is 0, so those slots must read 0 for "*" and for Everything. A null match means the
  // element must carry no match text.
  struct Case {
    const char* text;
    WORD relation, kind;
    int count, first, firstEnd;
    WORD mode;
    const char* match;
    DWORD single;
  };
  // In these rows a missing number means 1, but "Table" needs the space after it: without one it
  // is among the invalid texts. A word that is no mode, as in "Text Foo 3", is skipped. The flag
  // single is 1 only for a Contains element that names one number: "Table 2-2" has it, while
  // "Table 1-3,5", "*" and "Inside Table 1" do not. The comma in "Table 1," opens a second number,
  // so count is 2.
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
    // Holds for ";;Table 1;" too: empty elements between semicolons are skipped and add nothing to
    // the chain.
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
  // Numbers and range ends are parallel arrays: "1-3,5" gives numbers 1 and 5 with range ends 3
  // and 0, where 0 means a number without a range.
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
  // One bad element refuses the whole definition. Row and Column need a plain table before them,
  // so a section or "Inside Table 1" does not do. An element of spaces only is an error, although
  // an empty one is skipped: "Table 1;" parses and "Table 1;  " does not.
  const char* invalid[] = {"Table", "Nothing 1", "Row 1", "Inside Table 1; Row 2",
                           "Section 1; Row 2", "Table 1;  ", "   ", "Hotspot 1; Column 2",
                           "Starts With Widget 1", "  ;Table 1"};
  for (const char* text : invalid) {
    Parsed p(text);
    EXPECT_EQ(p.chain, nullptr) << text;
    EXPECT_EQ(p.single, 0u) << text;
  }
  EXPECT_EQ(Parsed("").chain, nullptr);
  // Starts at 1 to show that the parser itself clears the flag on failure; Parsed starts it at 0
  // and could not show that.
  DWORD single = 1;
  EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, nullptr, &single), nullptr);
  EXPECT_EQ(single, 0u);
  EXPECT_EQ(Parsed(";;").chain, nullptr);
  // The text is 4,096 spaces and 7 characters more, so it is refused for its length, although
  // "Table 1" alone is valid.
  Parsed tooLong(std::string(4096, ' ').append("Table 1").c_str());
  EXPECT_EQ(tooLong.chain, nullptr);
  EXPECT_EQ(tooLong.single, 0u);
  std::string many = "Table ";
  // The comma after 101 opens one more number, so the list holds 102, past the limit of 100.
  for (int i = 1; i <= 101; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(Parsed(many.c_str()).chain, nullptr);
  // The printed form is held to the same limit: "HR ;" prints as "HR 1; ", so 682 of them print
  // in 4,090 characters and 683 in 4,096, though both are far shorter as given.
  std::string rules;
  // Each element prints as 6 characters with its separator and the last one has none: 682 * 6 - 2
  // = 4090.
  for (int i = 0; i < 682; ++i) rules += "HR ;";
  Parsed fits(rules.c_str());
  ASSERT_NE(fits.chain, nullptr);
  EXPECT_EQ(PrintChunkDefinition(fits.chain).size(), 4090u);
  rules += "HR ;";
  Parsed over(rules.c_str());
  EXPECT_EQ(over.chain, nullptr);
  EXPECT_EQ(over.single, 0u);
  std::string hundred = "Table ";
  // No comma follows 100, since it would open a 101st number and the text would be refused.
  for (int i = 1; i <= 100; ++i) hundred += std::to_string(i) + (i < 100 ? "," : "");
  Parsed full(hundred.c_str());
  ASSERT_NE(full.chain, nullptr);
  EXPECT_EQ(full.chain->numberCount, 100);
}

TEST(ChunkDefinition, RowAndColumnFollowTheParentGiven) {
  Parsed table("Table 1");
  // The parent only decides whether Row is allowed. The new chain starts at the Row element, so
  // the parent stays outside it and remains owned by its own Parsed.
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
  // An unclosed quote runs to the end of the text, and the case of its letters is kept.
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
    // The forms mix single numbers, "*", a list with a range, and match texts that contain a quote
    // mark themselves, so the printer has to choose a delimiter that the text does not contain.
    for (const std::string& element :
         {name + " 2", "Inside " + name + " *", "Starts With " + name + " 1-3,7",
          "Ends With " + name + " Substring \"a'b\" 4", "After " + name + " \"x\" 1",
          "Before " + name + " ID 'q\"' 1", "Outside " + name + " NotFont \"Bold\" 2"}) {
      std::string text = parent + element;
      Parsed p(text.c_str());
      ASSERT_NE(p.chain, nullptr) << text;
      // For Row and Column the chain begins with "Table 1", so the kind under test is in the last
      // element.
      EXPECT_EQ(LastChunkElement(p.chain)->kind, k) << text;
      std::string printed = PrintChunkDefinition(p.chain);
      Parsed again(printed.c_str());
      ASSERT_NE(again.chain, nullptr) << printed;
      // Print is compared with print, not with the text given, because printing may change the
      // spelling: a text in single quotes can come back in double ones.
      EXPECT_EQ(PrintChunkDefinition(again.chain), printed) << text;
    }
  }
  // A number too long for 32 bits stays at the largest one and prints back the same.
  Parsed huge("Text 37777777777777777777,0");
  ASSERT_NE(huge.chain, nullptr);
  EXPECT_EQ(huge.chain->numbers[0], UINT32_MAX);
  EXPECT_EQ(PrintChunkDefinition(huge.chain), "Text 4294967295,0");
  Parsed rows("Table 2; Row 1,3-5; Column *");
  EXPECT_EQ(PrintChunkDefinition(rows.chain), "Table 2; Row 1,3-5; Column *");
  EXPECT_EQ(PrintChunkDefinition(nullptr), "Everything");
  Parsed whole("everything");
  EXPECT_EQ(PrintChunkDefinition(whole.chain), "Everything");
  Parsed both("Text 'say \"hi\"' 1");
  EXPECT_EQ(PrintChunkDefinition(both.chain), "Text 'say \"hi\"' 1");
}

// Parses `text`, prints the chain, parses the print and prints again: the second chain must
// equal the first field by field and the second print the first. Answers what went wrong.
std::string RoundTripFault(const std::string& text) {
  Parsed first(text.c_str());
  // The empty answer also means "no fault", so a caller that expects the text to parse must check
  // that first.
  if (!first.chain) return "";  // not a definition: nothing to print
  const std::string printed = PrintChunkDefinition(first.chain);
  Parsed again(printed.c_str());
  if (!again.chain) return "[" + text + "] printed [" + printed + "], which does not parse";
  // Comparing prints alone is not enough: a field the printer drops would be missing from both
  // prints, and they would still agree.
  std::string difference = tolva_test::ChunkChainDifference(first.chain, again.chain);
  if (!difference.empty()) return "[" + text + "] printed [" + printed + "]: " + difference;
  // The flag is an output of the parser and not part of the chain, so the chain comparison cannot
  // see it.
  if (again.single != first.single) return "[" + text + "]: the single-target flag changed";
  const std::string reprinted = PrintChunkDefinition(again.chain);
  if (reprinted != printed) return "[" + printed + "] printed again [" + reprinted + "]";
  return "";
}

TEST(ChunkDefinition, PrintedDefinitionParsesBackToTheSameChain) {
  // Texts whose print used to lose something, and their neighbours.
  struct Case {
    const char* text;
    const char* printed;
  };
  // Some rows traced: in "Text 'q' -1-3" the -1 becomes 0 and the range end 3 stays, giving "0-3".
  // In "Table 3--1" the end becomes 0, which is not above 3, so it is dropped. "Table 5 *" keeps
  // only the star. In "Text Foo2 'x'" the digit inside the unknown word already starts the
  // numbers, so the quoted text after it is lost. In "Text 'x' Substr 2" the word after the quoted
  // text stands where a number should, which reads as 0.
  const Case cases[] = {
      // A Contains element of kind Everything is not the whole item.
      {"Contains Everything 3", "Contains Everything 3"},
      {"Contains Everything 'x' 2", "Contains Everything \"x\" 2"},
      {"Contains Everything", "Contains Everything 1"},
      {"Inside Everything Substr |a| *", "Inside Everything Substring \"a\" *"},
      // The whole item ignores what follows its word.
      {"Everything 'x' 3", "Everything"},
      {"everything; Table 1", "Everything; Table 1"},
      // A range end is printed only when it lies above its number (numbers are unsigned:
      // a negative one is 0, no occurrence).
      {"Table 2-2", "Table 2"},
      {"Table 3-1", "Table 3"},
      {"Text 'q' -1-3", "Text \"q\" 0-3"},
      {"Table -1-3", "Table 1-3"},  // a leading sign is a word before the numbers
      {"Table 1, -3", "Table 1,0-3"},
      {"Table 3--1", "Table 3"},
      {"Table 5-", "Table 5"},
      {"Table 1-2-3", "Table 1-2"},
      {"Text 'q' --3", "Text \"q\" 0-3"},
      {"Text 'q' -2147483648-2147483647", "Text \"q\" 0-2147483647"},
      {"Paragraph 3000000000-4000000000", "Paragraph 3000000000-4000000000"},
      {"Table 1,,2", "Table 1,0,2"},
      {"Table 5 *", "Table *"},
      // Texts: each quote, an empty one, an unclosed one, digits inside.
      {"Text '' 1", "Text \"\" 1"},
      {"Text |a\"b'c| 1", "Text |a\"b'c| 1"},
      {"Text 'say \"hi\"' 1", "Text 'say \"hi\"' 1"},
      {"Text 'AbC", "Text \"AbC\" 1"},
      {"Text Ends ' 12 * ' 4", "Text Ends \" 12 * \" 4"},
      {"Text Foo2 'x'", "Text 2"},
      {"Text 'x' Substr 2", "Text \"x\" 0"},
      {"Start Text 'x' 1", "Starts With Text \"x\" 1"},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_NE(p.chain, nullptr) << c.text;
    EXPECT_EQ(PrintChunkDefinition(p.chain), c.printed) << c.text;
    EXPECT_EQ(RoundTripFault(c.text), "");
  }

  // Every relation form with every kind word, mode and kind of number list.
  std::vector<std::string> kinds = {"HorizontalRule", "Layout", "Ignore", "ImageHotspot"};
  // Adds the printed name of each kind, 0 included, to the extra words above. "HorizontalRule" has
  // to be listed by hand: it parses as HR, but it is not the name in the table.
  for (WORD k = 0; k < kTargetKindCount; ++k) kinds.push_back(GetTargetKindName(k, "?"));
  const char* relations[] = {"",       "Contains ", "Inside ",      "Outside ", "Before ",
                             "After ", "Start ",    "Starts With ", "End ",     "Ends With "};
  // Each non-empty mode ends in a space so that a number can follow directly. With 10 relations,
  // 11 modes and 9 number lists, each kind word is tried in 990 texts.
  const char* modes[] = {"",          "'q' ",         "Starts \"a b\" ", "Ends '' ",
                         "Substr |x'y| ", "ID 'n1' ",  "Name \"N\" ",     "Font 'Bold' ",
                         "NotFont |i| ",  "Other 'w' ", "Other "};
  const char* numbers[] = {"", "*", "1", "7", "2-2", "3-1", "1,3-5,7", "-1-3", "0,"};
  // Row and Column follow a plain table, in any relation of their own: every text parses.
  std::vector<std::string> faults;
  for (const std::string& kind : kinds) {
    const bool cell = kind == "Row" || kind == "Column";
    for (const char* relation : relations)
      for (const char* mode : modes)
        for (const char* number : numbers) {
          // The space after the kind is required, since a bare "Table" with nothing behind it is
          // refused.
          std::string text = std::string(cell ? "Table 1; " : "") + relation + kind + " " + mode +
                             number;
          // Parsing is checked first because RoundTripFault answers an empty string for a text
          // that does not parse, which would hide the failure.
          std::string fault = Parsed(text.c_str()).chain ? RoundTripFault(text)
                                                         : "[" + text + "] does not parse";
          // Keeps the first 10 faults only, so that one broken rule does not fill the log with
          // thousands of lines.
          if (!fault.empty() && faults.size() < 10) faults.push_back(fault);
        }
  }
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

TEST(ChunkKinds, Lookups) {
  // The prefix lookup needs the text only to begin with a kind's name, so "Tables" finds Table.
  // FindTargetKind wants the whole name, in any case of letters, and does not know the alias
  // "HorizontalRule".
  EXPECT_EQ(FindTargetKindPrefix("TextParagraph 1"), kKindText);
  EXPECT_EQ(FindTargetKindPrefix("Tables"), kKindTable);
  EXPECT_EQ(FindTargetKindPrefix("Nothing"), 0);
  EXPECT_EQ(FindTargetKind("hr"), kKindHr);
  EXPECT_EQ(FindTargetKind("HorizontalRule"), 0);
  // The fallback is answered only for a number without a name, so a null fallback does no harm for
  // kind 45.
  EXPECT_STREQ(GetTargetKindName(47, "fallback"), "fallback");
  EXPECT_STREQ(GetTargetKindName(45, nullptr), "PreRTFieldParagraph");
  EXPECT_EQ(FindTargetProperty(kKindTable, "tablecolor"), 7);
  // The answer for an unknown property depends on the kind: 29 for a table, 17 for a graphic, 0
  // for a paragraph. A caller therefore cannot detect an unknown name by testing for 0.
  EXPECT_EQ(FindTargetProperty(kKindTable, "Nope"), 29);
  EXPECT_EQ(FindTargetProperty(kKindGraphic, "Nope"), 17);
  EXPECT_EQ(FindTargetProperty(kKindGraphic, "caption"), 1);
  EXPECT_EQ(FindTargetProperty(kKindImageMap, "AltText"), 1);
  EXPECT_EQ(FindTargetProperty(kKindParagraph, "x"), 0);
  EXPECT_EQ(FindTargetProperty(kKindLayer, ""), 17);
  EXPECT_EQ(FindTargetProperty(kKindHr, nullptr), 12);
  EXPECT_EQ(FindTargetProperty(kKindSection, "SectionHTMLName"), 16);
  // Numbers outside the table give null, so a caller must check before reading a field; the lines
  // below read directly because their kinds exist.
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
