// The field table: item lists (entries, brackets, markers, output names per format, keys used
// twice), item definitions of a note, the gathered item names and their typing.
#include <cstring>
#include <string>
#include <vector>

#include "export/fields.h"
#include "fixture.h"
#include "platform/notes.h"

namespace export_test {
namespace {

using namespace exporter;

// Checks how exporter turns an item list, a note's definitions or a scan of items into the rows of
// one field table. Each test starts with a new JSON table, which TearDown destroys before the base
// class ends the session it was made with. Parse replaces the main rows on each call, so a test
// can try many lists in turn; what Row returns describes the latest list only. Tests that load
// definitions or gather names write to the same rows without Parse and count on the table being
// new.
class Fields : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    table = NewFieldTable(s.get(), kExportJSON);
    ASSERT_NE(table, nullptr);
  }
  void TearDown() override {
    DestroyFieldTable(table);
    ExportTest::TearDown();
  }
  // Frees what the previous list left in the rows, then zeroes them, so no old pointer or flag can
  // pass for a result of the new list. The order matters: clearing first would lose the pointers
  // that have to be freed.
  STATUS Parse(WORD format, const char* list) {
    FreeFieldTable(table);
    table->counts[kMainRows] = 0;
    std::memset(table->rows[kMainRows], 0, sizeof table->rows[kMainRows]);
    // Reset as well, so a 1 afterwards can only come from this list.
    system = 0;
    return ParseItemList(s.get(), format, list, &table->counts[kMainRows], table->rows[kMainRows], &system);
  }
  const ExportField& Row(WORD k) { return table->rows[kMainRows][k]; }
  // Turns a null pointer into text, because building a std::string from null is undefined. Case
  // tables can then expect "(null)" where a row has no label or group.
  static std::string Str(const char* p) { return p ? p : "(null)"; }
  ExportFieldTable* table = nullptr;
  DWORD system = 0;
};

TEST_F(Fields, ItemListEntries) {
  ASSERT_EQ(Parse(kExportJSON, "Subject, Body[Everything]=Content, @Created{B}=Created, #DBName, $Readers"), 0);
  ASSERT_EQ(table->counts[kMainRows], 5);
  EXPECT_EQ(Str(Row(0).name), "Subject");
  EXPECT_EQ(Row(0).label, nullptr);
  EXPECT_EQ(Row(0).flags, DWORD(kDeclared));
  EXPECT_EQ(Str(Row(1).name), "Body");
  EXPECT_EQ(Str(Row(1).chunkDef), "Everything");
  EXPECT_EQ(Str(Row(1).label), "Content");
  // The bracket alone marks the item as rich text with its kind settled; no document has been
  // looked at yet.
  EXPECT_EQ(Row(1).flags, DWORD(kDeclared | kRichText | kKindKnown | kHasChunk));
  // A formula has no item name, so the row is named by its position counted from 1: third entry,
  // index 2, "Formula3".
  EXPECT_EQ(Str(Row(2).name), "Formula3");
  EXPECT_NE(Row(2).formula, 0u);
  EXPECT_EQ(Str(Row(2).label), "Created");
  EXPECT_EQ(Row(2).flags, DWORD(kDeclared | kBoolean));
  EXPECT_EQ(Str(Row(3).name), "#DBName");
  EXPECT_EQ(Str(Row(3).label), "$DBName");
  EXPECT_TRUE(Row(3).flags & kPseudo);
  EXPECT_EQ(system, 1u);  // a "$" item turns system items on

  // Brackets: argument, markers, property with sub-properties, a target kind as a count.
  ASSERT_EQ(Parse(kExportJSON, "Body[Table 1$Text;%Chars; $Font:xyz]=T, Body[Table#]=C, Body[x>start>y<end<]=M, "
                               "Body[%Table]=K, Body[Paragraph %Width]=W"),
            0);
  // The first entry is cut at "$" into target and property, at ";" into sub-properties and at ":"
  // into the argument. Sub-properties keep their "%" or "$", the blank before "$Font" is dropped,
  // and "xyz" ends up in argument.
  EXPECT_EQ(Str(Row(0).chunkDef), "Table 1");
  EXPECT_EQ(Str(Row(0).property), "Text");
  EXPECT_EQ(Str(Row(0).subProperties[0]), "%Chars");
  EXPECT_EQ(Str(Row(0).subProperties[1]), "$Font");
  EXPECT_EQ(Str(Row(0).argument), "xyz");
  EXPECT_TRUE(Row(0).flags & kObject);
  EXPECT_TRUE(Row(0).flags & kChunkProperty);
  // Only the main property decides this: "$Text" is not numeric although its sub-property "%Chars"
  // has a "%", while "%Width" in the last entry is.
  EXPECT_FALSE(Row(0).flags & kNumericProperty);
  EXPECT_EQ(Str(Row(1).chunkDef), "Table");
  EXPECT_EQ(Row(1).property, nullptr);  // "#" without a kind
  // Each marker stands between two equal signs: ">start>" gives the start and "<end<" the end.
  EXPECT_EQ(Str(Row(2).startMarker), "start");
  EXPECT_EQ(Str(Row(2).endMarker), "end");
  EXPECT_TRUE(Row(3).flags & kCountTargets);  // "%" with a target kind counts
  EXPECT_TRUE(Row(4).flags & kNumericProperty);
  EXPECT_EQ(Parse(kExportJSON, "Body[Table$Text;Chars]"), ERR_FAILURE);  // a sub-property needs % or $

  // Refusals, limits, formulas with quoted commas and brackets.
  EXPECT_EQ(Parse(kExportJSON, "Total=5"), ERR_FAILURE);
  EXPECT_EQ(Parse(kExportJSON, "a:b"), ERR_FAILURE);
  // An empty list is a bad argument, not a list with an error in it, hence the different code.
  EXPECT_EQ(Parse(kExportJSON, ""), ERR_BAD_ARG);
  // Three rows prove that neither the quoted comma in the first formula nor the quoted ")" in the
  // second ends an entry early.
  ASSERT_EQ(Parse(kExportCSV, "@Implode(Tags; \", \")=Joined, @Left(Subject; \")\")=L, x"), 0);
  ASSERT_EQ(table->counts[kMainRows], 3);
  EXPECT_NE(Row(0).formula, 0u);
  EXPECT_NE(Row(1).formula, 0u);
  EXPECT_EQ(Str(Row(2).name), "x");
  ASSERT_EQ(Parse(kExportCSV, "@ChunkStr(Text)+\"!\"=Txt, (bad"), 0);
  EXPECT_TRUE(Row(0).flags & kChunkFormula);
  // Unlike "Formula3" above, this row is named by the text of its formula.
  EXPECT_EQ(Str(Row(0).name), "@ChunkStr(Text)+\"!\"");
  EXPECT_EQ(Row(1).name, nullptr);  // a formula that does not compile: a row that writes nothing
  std::string many;
  for (int k = 0; k < 1200; ++k) many += "I" + std::to_string(k) + ",";
  // 1,200 entries are no error: the first 1,000 are kept and the status stays 0.
  ASSERT_EQ(Parse(kExportCSV, many.c_str()), 0);
  EXPECT_EQ(table->counts[kMainRows], 1000);
}

TEST_F(Fields, MarkersAndBounds) {
  // The larger bound ends up as the maximum, so {N10;5} means 5 to 10. Equal bounds as in {N5;5}
  // set no limits, and a second bound of 0 leaves the top open, so {N5;0} means 5 and up. A text
  // length above 65341 is cut to that value.
  struct Case {
    const char* entry;
    DWORD flags;
    double minimum, maximum;
    DWORD length;
  } cases[] = {
      {"Price{N10;5}", kNumber, 5, 10, 0},
      {"Price{N}", kNumber, 0, kNoMaximum, 0},
      {"Price{N5;5}", kNumber, kNoMinimum, kNoMaximum, 0},
      {"Price{N5;0}", kNumber, 5, kNoMaximum, 0},
      {"Body{T50}", kTrimmed, kNoMinimum, kNoMaximum, 50},
      {"Body{T99999}", kTrimmed, kNoMinimum, kNoMaximum, 65341},
      {"X{ABC}", kArray | kBoolean | kCdata, kNoMinimum, kNoMaximum, 0},
      {"X{OPR}", kObject | kStoreInNote | kValuesOnly, kNoMinimum, kNoMaximum, 0},
      {"X{HP}", kNoMimeRender, kNoMinimum, kNoMaximum, 0},  // P after H: the value is written
      {"X{abcd}", kArray | kBoolean | kCdata, kNoMinimum, kNoMaximum, 0},  // three letters read
  };
  for (const Case& k : cases) {
    ASSERT_EQ(Parse(kExportJSON, k.entry), 0) << k.entry;
    // The declared flag is masked out so that a case lists just what its marker adds; the rest
    // must match exactly, so an extra flag fails too.
    EXPECT_EQ(Row(0).flags & ~DWORD(kDeclared), k.flags) << k.entry;
    EXPECT_DOUBLE_EQ(Row(0).minimum, k.minimum) << k.entry;
    EXPECT_DOUBLE_EQ(Row(0).maximum, k.maximum) << k.entry;
    EXPECT_EQ(Row(0).length, k.length) << k.entry;
  }
}

TEST_F(Fields, OutputNamesPerFormat) {
  // The same name comes out differently per format. CSV keeps the "!" that follows the blank it
  // replaces, and joins "g/y" to "g_y"; XML and JSON split the group off, and of "g/h/name" JSON
  // keeps only the nearest group, "h". An XML name taken from the item itself is repaired by
  // replacing its first character: "1st" becomes "Mst".
  struct Case {
    WORD format;
    const char* list;
    const char* label;  // "(null)": the name serves
    const char* group;
  } cases[] = {
      {kExportXML, "xmlData", "MmlData", "(null)"},
      {kExportXML, "1st", "Mst", "(null)"},
      {kExportCSV, "x=my item!", "my_item!", "(null)"},
      {kExportJSON, "x=my item", "my_item", "(null)"},
      {kExportJSON, "x=class", "_class", "(null)"},
      {kExportJSON, "x=g/h/name", "name", "h"},
      {kExportXML, "x=g/y", "y", "g"},
      {kExportCSV, "x=g/y", "g_y", "(null)"},
      {kExportJSON, "Body[x]=table", "Table", "(null)"},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(Parse(k.format, k.list), 0) << k.list;
    EXPECT_EQ(Str(Row(0).label), k.label) << k.list;
    EXPECT_EQ(Str(Row(0).group), k.group) << k.list;
  }
  EXPECT_EQ(Parse(kExportXML, "a=1st"), ERR_FAILURE);  // "=" and a digit: no output name
  // JSON keys are unique (groups apart); the text names the key.
  EXPECT_EQ(Parse(kExportJSON, "a=x, b=X"), ERR_FAILURE);
  // Keys are compared without regard to case, and the message quotes the second entry as it was
  // written, "X".
  EXPECT_STREQ(s->textSlot2, "Identifer 'X' may not be used twice in item list.");
  EXPECT_EQ(Parse(kExportJSON, "a=g/x, b=g/y"), 0);
  // The same pair passes in XML, where elements may share a name.
  EXPECT_EQ(Parse(kExportXML, "a=x, b=X"), 0);
}

TEST_F(Fields, DefinitionsOfANote) {
  tolva_test::Db db = tolva_test::CreateDb("defs.nsf");
  tolva_test::Note note = tolva_test::NewNote(db);
  // Definitions are numbered items: prefix, number, then Name, Type or Formula. "Link1Name" has
  // another prefix and must not add to the count.
  const std::vector<std::pair<const char*, const char*>> items = {
      {"Main1Name", "Subject"},   {"Main2Name", "Total"},       {"Main2Formula", "@Sum(A; B)"},
      {"Main2Type", "Integer5;0"}, {"Main3Name", "Fixed"},      {"Main3Type", "Literal"},
      {"Main3Formula", "{\"a\":1}"}, {"Main4Name", "$$Keep"},   {"Main4Formula", "Body[Table$Text]"},
      {"Main5Name", "Where"},     {"Main5Formula", "#DBName"}, {"Main6Name", "Bad"},
      {"Main6Formula", "@Nope("}, {"Main7Name", "Flag"},        {"Main7Type", "Boolean"},
      {"Main9Name", "Unread"},    {"Link1Name", "L"}};
  for (const auto& [name, value] : items) ASSERT_EQ(NSFItemSetText(note, name, value, MAXWORD), NOERROR);
  WORD count = 0;
  ExportField* rows = table->rows[kMainRows];
  ASSERT_EQ(LoadItemDefinitions(s.get(), note, "Main", 1, 20, kExportJSON, &count, rows), 0);
  ASSERT_EQ(count, 6);  // 1-5 and 7 (the bad formula drops its definition); 8 is missing: reading stops
  // The loader reports its count in a local variable, so the table's own count is set by hand to
  // match the rows.
  table->counts[kMainRows] = count;
  EXPECT_EQ(Str(rows[0].name), "Subject");
  // Without a type the length is 65341, the same ceiling that {T99999} is cut to.
  EXPECT_EQ(rows[0].length, 65341u);
  EXPECT_NE(rows[1].formula, 0u);
  EXPECT_EQ(Str(rows[1].name), "Total");
  EXPECT_DOUBLE_EQ(rows[1].minimum, 0);
  // "Integer5;0" gives 0 to 5 here, whereas the list marker {N5;0} gives 5 and up.
  EXPECT_DOUBLE_EQ(rows[1].maximum, 5);
  EXPECT_TRUE(rows[2].flags & kLiteral);
  // A literal's formula is kept as text and not compiled.
  EXPECT_EQ(Str(rows[2].argument), "{\"a\":1}");
  // This formula is read like a list entry, so the row is named "Body" and not "$$Keep"; the "$$"
  // shows only in the store flag below.
  EXPECT_EQ(Str(rows[3].name), "Body");
  EXPECT_TRUE(rows[3].flags & kStoreInNote);
  EXPECT_EQ(Str(rows[3].property), "Text");
  EXPECT_TRUE(rows[4].flags & kPseudo);
  // Rows are filled without gaps: definition 7 lands at index 5 because 6 was dropped.
  EXPECT_EQ(Str(rows[5].name), "Flag");
  EXPECT_TRUE(rows[5].flags & kBoolean);
  EXPECT_EQ(LoadItemDefinitions(s.get(), note, "TooLongPrefix", 1, 20, kExportJSON, &count, rows), ERR_BAD_ARG);
}

TEST_F(Fields, GatheredNamesAndTheirTypes) {
  table->format = kExportXML;
  // The explicit lengths keep the zero byte inside each value; a plain literal would end there.
  const std::string text("\x05\x00x", 3), rich("\x01\x00rr", 4);
  for (const char* name : {"Subject", "body", "Body", "subject", "FromName", "From", "$Ref", "2nd Reading$"})
    ASSERT_EQ(CollectItemName(0, 0, const_cast<char*>(name), static_cast<WORD>(std::strlen(name)),
                              const_cast<char*>(text.data()), 3, table),
              0);
  ASSERT_EQ(CollectItemName(0, 0, const_cast<char*>("table"), 5, const_cast<char*>(rich.data()), 4, table), 0);
  std::vector<std::string> names;
  for (WORD k = 0; k < table->counts[kMainRows]; ++k) names.push_back(Row(k).name);
  // Nine calls leave six rows: "Body" and "subject" repeat earlier names in another case, so the
  // first spelling stays, and "$Ref" gets no row. The order ignores case, with "FromName" ahead of
  // "From".
  EXPECT_EQ(names, (std::vector<std::string>{"2nd Reading$", "body", "FromName", "From", "Subject", "table"}));
  // Gathered names are repaired differently from listed ones: the digit becomes "_", the blank "-"
  // and the "$" a ".", where the listed "1st" became "Mst".
  EXPECT_EQ(Str(Row(0).label), "_nd-Reading.");  // an element name (a digit cannot begin one)
  EXPECT_EQ(Str(Row(5).label), "Table");
  // No declared flag: the row comes from a document and not from a list.
  EXPECT_EQ(Row(5).flags, DWORD(kRichText | kKindKnown));
  // Rich text left out when not wanted; 1,000 names at most.
  table->richTextItems = 0;
  ASSERT_EQ(CollectItemName(0, 0, const_cast<char*>("Rich"), 4, const_cast<char*>(rich.data()), 4, table), 0);
  EXPECT_EQ(table->counts[kMainRows], 6);
  // Runs until the table is full, not for a fixed number of turns: six rows are there already, so
  // 994 new names are added.
  for (int k = 0; table->counts[kMainRows] < 1000; ++k) {
    const std::string n = "N" + std::to_string(k);
    CollectItemName(0, 0, const_cast<char*>(n.c_str()), static_cast<WORD>(n.size()), const_cast<char*>(text.data()), 3, table);
  }
  // A full table ignores the name but still returns 0.
  EXPECT_EQ(CollectItemName(0, 0, const_cast<char*>("Zed"), 3, const_cast<char*>(text.data()), 3, table), 0);
  EXPECT_EQ(table->counts[kMainRows], 1000);

  // Listed rows are typed by the first document that has the item.
  MakeDb("t.nsf", {{Text("A", "x")}, {Item{"Body", TYPE_COMPOSITE, std::string("\x81\x02", 2)}}});
  ASSERT_EQ(Parse(kExportJSON, "Body,A"), 0);
  tolva_test::Db db = tolva_test::OpenDb("t.nsf");
  // Relies on MakeDb's two documents getting note IDs 4 and 8 in the order they were stored.
  tolva_test::Note first = tolva_test::OpenNote(db, 4), second = tolva_test::OpenNote(db, 8);
  MarkRichTextItems(first, table);
  // The first document has no Body, so that row stays open for a later one, while A is settled as
  // not rich text.
  EXPECT_EQ(Row(0).flags & (kRichText | kKindKnown), 0u);
  EXPECT_EQ(Row(1).flags & (kRichText | kKindKnown), DWORD(kKindKnown));
  MarkRichTextItems(second, table);
  EXPECT_EQ(Row(0).flags & (kRichText | kKindKnown), DWORD(kRichText | kKindKnown));
}

}  // namespace
}  // namespace export_test
