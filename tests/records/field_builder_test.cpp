// Field records and their emission: type, kind and key tables, choices, delimiters, native
// controls; unique names, "$Fields", the script item and JavaScript events.
#include "builders_fixture.h"

#include <cstring>

#include "platform/item.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/le.h"
#include "support/store_support.h"
#include "tolva/rtchunk.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

// Builds a field definition into the buffers of item->chunk and checks it by reading values at
// fixed offsets. Field calls BuildField and leaves the result in those buffers, where the first
// two tests inspect it. The later tests connect the item to a note and run BuildFieldEvents under
// Capture, which turns the buffered field into the records held in captured. Their order is
// Connect, Field, then Events where scripts are wanted, then BuildFieldEvents.
class FieldBuilder : public BuilderTest {
 protected:
  // The base set-up comes first because the allocation already needs item->chunk. If the
  // allocation fails, googletest skips the test body but still runs TearDown.
  void SetUp() override {
    BuilderTest::SetUp();
    ASSERT_EQ(AllocateFieldBuffers(item->chunk), NOERROR);
  }
  void TearDown() override {
    // After a failed SetUp the item or its chunk may be missing. This cleanup works through both,
    // so it has to come before BuilderTest::TearDown.
    if (item && item->chunk) {
      FreeFieldBuffers(item->chunk);
      for (int i = 1; i <= 6; ++i) item->chunk->CleanupEventRetString(i);
      item->chunk->EventRetshort1 = 0;
    }
    BuilderTest::TearDown();
  }
  // Lengths are passed beside the texts and are taken only from non-null pointers, since strlen on
  // null is undefined; an omitted formula or choice list goes in as null with length 0.
  STATUS Field(const char* name, const char* type, const char* kind, const char* props,
               const char* choices = nullptr, const char* defaultFormula = nullptr) {
    return BuildField(1, item, name, type, kind, defaultFormula,
                      defaultFormula ? WORD(std::strlen(defaultFormula)) : 0, nullptr, 0, nullptr, 0,
                      nullptr, choices, choices ? WORD(std::strlen(choices)) : 0, "help", props,
                      nullptr, item->chunk);
  }
  // Points into memory the chunk owns, which FreeFieldBuffers releases in TearDown. There is no
  // bounds check, so an offset must lie within what BuildField wrote.
  const BYTE* Buffer(int i) const { return static_cast<const BYTE*>(item->chunk->fieldSlots[i].data); }
  WORD FieldWord(size_t at) const { return ReadWordLE(Buffer(0), at); }
  DWORD ExtFlags1() const { return ReadDwordLE(Buffer(1), 4); }
  DWORD ExtFlags2() const { return ReadDwordLE(Buffer(1), 8); }
  void Events(std::vector<const char*> events) {
    SetEventStrings(item->chunk, static_cast<WORD>(events.size()), events);
  }
};

TEST_F(FieldBuilder, TypesKindsAndDelimiters) {
  // Multiple=Yes raises a Number from 0x300 to 0x301 and fills the delimiter word, whereas
  // RichText ignores it and Checkbox gets 0x501 without it. With Multiple=No, the delimiters asked
  // for are dropped and the word stays 0. Naming a display delimiter changes more than one digit:
  // 0x3005 becomes 0x2003. The flags combine by OR, so Password gives 0x2080 | 0x8A | 0xC000 |
  // 0x400 = 0xE48A. An empty type still succeeds, with data type 0.
  struct Case {
    const char* type;
    const char* kind;
    const char* props;
    WORD dataType;
    WORD flags;
    WORD delimiters;
  } cases[] = {
      {"Checkbox", nullptr, nullptr, 0x501, 0x428A, 0},
      {"Number", "Computed", "Multiple=Yes", 0x301, 0x108, 0x3006},
      {"Number", "Editable", "Multiple=Yes InputDelimiters=SPACE", 0x301, 0x8A, 0x3005},
      {"Number", "Editable", "Multiple=Yes InputDelimiters=SPACE DisplayDelimiter=COMMA", 0x301, 0x8A, 0x2003},
      {"Number", "Editable", "Multiple=No InputDelimiters=SPACE", 0x300, 0x8A, 0},
      {"Text", "Editable", nullptr, 0x500, 0x8A, 0},
      {"Names", "Computed for display", nullptr, 0x500, 0x184 & 0xFFF5, 0},
      {"Authors", "Computed when composed", nullptr, 0x500, 0x85 & 0xFEF5, 0},
      {"Readers", "Editable", nullptr, 0x500, 0x94 | 0x8A, 0},
      {"RichText", "Editable", "Multiple=Yes", 1, 0x8A, 0},
      {"Radio", "Editable", nullptr, 0x500, 0x8280 | 0x8A, 0},
      {"Combobox", "Editable", nullptr, 0x500, 0xC280 | 0x8A, 0},
      {"Password", "Editable", "ChoicesNotInList=YES RestrictToEditor=YES", 0x500, 0x2080 | 0x8A | 0xC000 | 0x400, 0},
      {"Date/Time", "Editable", "Multiple=Yes", 0x401, 0x8A, 0x3006},
      {"Formula", "Editable", nullptr, 0x600, 0x8A, 0},
      {"", "Editable", nullptr, 0, 0x8A, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.props ? c.props : ""));
    ASSERT_EQ(Field("F", c.type, c.kind, c.props), NOERROR);
    EXPECT_EQ(FieldWord(6), c.dataType);
    EXPECT_EQ(FieldWord(4), c.flags);
    EXPECT_EQ(FieldWord(8), c.delimiters);
  }
  ASSERT_EQ(Field("F", "Listbox", nullptr, "OSStyle=Native RefreshFields=YES DefaultField=YES"), NOERROR);
  // The mask also covers a bit that must be clear: 0x80160000 under 0xC0160000 means 0x40000000 is
  // not set.
  EXPECT_EQ(ExtFlags1() & 0xC0160000u, 0x80160000u);
  EXPECT_EQ(ReadDwordLE(Buffer(3), 4), 0x80000002u);
  EXPECT_EQ(ExtFlags2() & 0x80u, 0x80u);
}

TEST_F(FieldBuilder, ChoicesWidthsAndFormats) {
  ASSERT_EQ(Field("Colour", "Keyword", nullptr, nullptr, "Red,Green,Blue"), NOERROR);
  // A text list of three choices takes 2 bytes for the count, 3 * 2 for the lengths and 3 + 5 + 4
  // = 12 for the characters, 20 in all. The characters have no separators or terminators.
  EXPECT_EQ(FieldWord(34), 20);
  // The list follows the 36 fixed bytes and two variable parts, whose lengths stand at 30 and 32;
  // the first of these is the field name.
  size_t at = 36 + FieldWord(30) + FieldWord(32);
  Bytes list(Buffer(0) + at, Buffer(0) + at + 20);
  EXPECT_EQ(list, (Bytes{3, 0, 3, 0, 5, 0, 4, 0, 'R', 'e', 'd', 'G', 'r', 'e', 'e', 'n', 'B', 'l', 'u', 'e'}));
  EXPECT_EQ((ExtFlags1() >> 25) & 7, 2u);
  // An empty entry after a choice ends the list, so "One,,Two" loses "Two" and counts 1. A leading
  // empty entry is kept, so ",One" counts 2.
  struct Choices {
    const char* text;
    WORD entries;
  } lists[] = {{"One,,Two", 1}, {"One,", 1}, {",One", 2}};
  for (const Choices& c : lists) {
    ASSERT_EQ(Field("K", "Keyword", nullptr, "KeywordBorder=None", c.text), NOERROR);
    size_t values = 36 + FieldWord(30) + FieldWord(32);
    EXPECT_EQ(ReadWordLE(Buffer(0), values), c.entries) << c.text;
    EXPECT_EQ(ExtFlags1() & 0x30000000u, 0x20000000u);
  }
  ASSERT_EQ(Field("K", "Keyword", nullptr, "ChoiceStyle=FORMULA NumberKeywordColumns=3", "\"a\":\"b\""), NOERROR);
  EXPECT_GT(FieldWord(34), 2);
  // Three columns are stored as 2 in bits 25 to 27, the same value the "Colour" field above has
  // without any column property.
  EXPECT_EQ((ExtFlags1() >> 25) & 7, 2u);
  EXPECT_NE(Field("K", "Keyword", nullptr, "ChoiceStyle=FORMULA", "@Nonsense("), NOERROR);

  // An inch is 1440 units, so 2in gives 2880. A bare number is read by size: 3 means inches (3 *
  // 1440 = 4320) but 20 means percent, unless Unit=PERCENT makes 3 a percentage too. Percentages
  // leave the width at 1440 and set flag 0x20, even when the number is unusable.
  struct Width {
    const char* props;
    WORD width;
    WORD percentage;
    WORD flags;
  } widths[] = {{"Width=50%", 1440, 50, 0x20},
                {"Width=2in", 2880, 100, 0},
                {"Width=20", 1440, 20, 0x20},
                {"Width=3", 4320, 100, 0},
                {"Width=3 Unit=PERCENT", 1440, 3, 0x20},
                // Percentages no WORD holds: NaN and negatives are none (100), huge ones stop.
                {"Width=1e10%", 1440, 0xFFFF, 0x20},
                {"Width=nan%", 1440, 100, 0x20},
                {"Width=-5%", 1440, 100, 0x20},
                {"Width=nanin", 1440, 100, 0}};
  for (const Width& w : widths) {
    std::string props = std::string("OSStyle=Native ") + w.props;
    ASSERT_EQ(Field("W", "Text", nullptr, props.c_str()), NOERROR);
    EXPECT_EQ(ReadWordLE(Buffer(3), 10), w.width) << w.props;
    EXPECT_EQ(ReadWordLE(Buffer(3), 22), w.percentage) << w.props;
    EXPECT_EQ(ReadWordLE(Buffer(3), 8), w.flags) << w.props;
  }
  ASSERT_EQ(Field("N", "Number", nullptr, "NumberAttribs=Percent,Punctuated NumberFormat=Currency CurrencySymFollows=Yes"),
            NOERROR);
  EXPECT_EQ(Buffer(0)[12], 1);
  EXPECT_EQ(Buffer(0)[11], 3);
  EXPECT_EQ(Buffer(2)[28], 1);
  EXPECT_EQ(Buffer(2)[30], 1);
  ASSERT_EQ(Field("D", "Date", nullptr, "DTMonthFormat=MMM DTYearFormat=YYYY DateFormat=yyMMDD TimeFormat=hhmmss"),
            NOERROR);
  EXPECT_EQ(Buffer(2)[58], 3);
  EXPECT_EQ(Buffer(2)[57], 2);
  EXPECT_EQ(Buffer(2)[47], 1);
  EXPECT_EQ(Buffer(0)[14], 1);
  EXPECT_EQ(Buffer(0)[15], 0);
  EXPECT_EQ(ReadDwordLE(Buffer(2), 35), 840u);
  // A default formula that does not compile ends the builder with its status.
  EXPECT_NE(Field("X", "Text", nullptr, nullptr, nullptr, "@If("), NOERROR);
  // The single quotes let the property value contain the double quotes of a formula string. Sizes
  // are checked only as lower bounds, so the exact compiled length may vary.
  ASSERT_EQ(Field("X", "Text", nullptr, "ComputedHTML='\"<b>\"'", nullptr, "\"a\""), NOERROR);
  EXPECT_GT(FieldWord(22), 0);
  EXPECT_EQ(ExtFlags2() & 2u, 2u);
  EXPECT_GT(ReadWordLE(Buffer(1), 2), 24);
}

TEST_F(FieldBuilder, EmittedWithUniqueNamesScriptsAndEvents) {
  {
    // The names must be stored, and this note object gone, before Connect opens the same noteId;
    // they are the clashes the builder has to avoid.
    tolva_test::Note note = tolva_test::OpenNote(db, noteId);
    NSFItemSetText(note, "Amount", "1", MAXWORD);
    NSFItemSetText(note, "Amount1", "1", MAXWORD);
    NSFItemSetText(note, "Line2", "1", MAXWORD);
    NSFNoteUpdate(note, 0);
  }
  ASSERT_EQ(item->Connect("", kDbName, noteId, "Body", 0, nullptr), 0);
  // Amount and Amount1 are taken, so Add moves on to Amount2. Copy turns the taken Line2 into
  // Line2_1, with an underscore before the number. Raw and Modify keep the name even though it
  // exists.
  struct Case {
    const char* name;
    const char* mode;
    const char* stored;
  } cases[] = {{"Amount", "Add", "Amount2"}, {"Line2", "Copy", "Line2_1"},
               {"Line2", "Raw", "Line2"}, {"Fresh", "Add", "Fresh"}, {"Amount", "Modify", "Amount"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(Field(c.name, "Text", nullptr, "FieldHTMLID=f1"), NOERROR);
    ASSERT_EQ(Capture([&](ProcessingContext* ctx) { return BuildFieldEvents(nullptr, nullptr, 1, c.mode, ctx); }),
              NOERROR);
    // A third argument of 1 puts 221 and 222 around the field and 0xFF85 after it; the calls below
    // that pass 0 lack all three. 0xFF7A comes from FieldHTMLID.
    EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFFE, 0xFFB0, 0xFF8A, 0xFF7A, 222, 0xFF85}));
    const Rec& field = captured[3];
    EXPECT_EQ(field.Text(36, field.Word(30)), c.stored);
    EXPECT_EQ(CapturedProblems(), "");
  }
  std::vector<std::string> fields;
  for (WORD i = 0; i < NSFItemGetTextListEntries(item->hNote, "$Fields"); ++i) {
    char entry[80];
    WORD n = NSFItemGetTextListEntry(item->hNote, "$Fields", i, entry, sizeof entry);
    fields.emplace_back(entry, n);
  }
  // The list grows over the loop in case order and holds the names as stored. Modify adds no
  // entry, so "Amount" is absent.
  EXPECT_EQ(fields, (std::vector<std::string>{"Amount2", "Line2_1", "Line2", "Fresh"}));

  // Events: an Exiting script alone still declares Entering; JavaScript click with its code.
  ASSERT_EQ(Field("Scripted", "Text", nullptr, nullptr), NOERROR);
  Events({"LotusScript:Exiting:Print 1", "Javascript:OnClick:alert(1)"});
  ASSERT_EQ(Capture([](ProcessingContext* ctx) { return BuildFieldEvents(nullptr, nullptr, 0, "Add", ctx); }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{0xFFFE, 0xFFB0, 0xFF8A, 0xFFF9, 0xFFDC}));
  EXPECT_EQ(captured[3].Word(8), 1);
  // The code length is 9, one more than the 8 characters of alert(1), and the following record
  // rounds it up to the even 10.
  EXPECT_EQ(captured[3].Dword(12), 9u);
  EXPECT_EQ(captured[4].Word(6), 10);
  EXPECT_EQ(captured[4].Word(8), 16000);
  char script[2048];
  WORD n = NSFItemGetText(item->hNote, "$$Scripted", script, sizeof script);
  std::string s(script, n);
  EXPECT_NE(s.find("Declare Sub Entering(Source As Field)"), std::string::npos);
  // Entering is declared but not bound, because only Exiting has code; the next check finds the
  // binding for Exiting.
  EXPECT_EQ(s.find("On Event Entering"), std::string::npos);
  EXPECT_NE(s.find("  On Event Exiting From Source Call Exiting\nEnd Sub\n\n"
                   "'++LotusScript Development Environment:2:2:Exiting:1:12\n"
                   "Sub Exiting(Source As Field)\nPrint 1\nEnd Sub"),
            std::string::npos);
  EXPECT_NE(s.back(), '\n');

  // An unknown event name: no event records, no HTML attributes, status 257.
  ASSERT_EQ(Field("Hover", "Text", nullptr, "FieldHTMLID=x"), NOERROR);
  Events({"Javascript:OnHover:x()", "Javascript:OnClick:"});
  EXPECT_EQ(Capture([](ProcessingContext* ctx) { return BuildFieldEvents(nullptr, nullptr, 0, "Add", ctx); }),
            ERR_FAILURE);
  // The three records written before the event name was rejected stay in the output, so a caller
  // that gets the error has to deal with a partial field.
  EXPECT_EQ(SignaturesOf(captured), (Sigs{0xFFFE, 0xFFB0, 0xFF8A}));
}

// With Full and Full1 to Full9999 taken, the search for a free number gives up. Not even the
// opening 221 is captured, so the name has to be settled before the first record is written.
TEST_F(FieldBuilder, EveryNameTakenWritesNoField) {
  {
    tolva_test::Note note = tolva_test::OpenNote(db, noteId);
    NSFItemSetText(note, "Full", "1", MAXWORD);
    for (int i = 1; i <= 9999; ++i) {
      std::string name = "Full" + std::to_string(i);
      NSFItemSetText(note, name.c_str(), "1", MAXWORD);
    }
    NSFNoteUpdate(note, 0);
  }
  ASSERT_EQ(item->Connect("", kDbName, noteId, "Body", 0, nullptr), 0);
  // BuildField succeeds here: the clash is reported only by BuildFieldEvents.
  ASSERT_EQ(Field("Full", "Text", nullptr, nullptr), NOERROR);
  EXPECT_EQ(Capture([](ProcessingContext* ctx) { return BuildFieldEvents(nullptr, nullptr, 1, "Add", ctx); }),
            ERR_FAILURE);
  EXPECT_TRUE(captured.empty());
}

}  // namespace
}  // namespace records_test
