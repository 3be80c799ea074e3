// Formulas evaluated on a note as text; text lists joined; text translated into the output
// character set; the text forms of UNIDs and replica ids and the design-note finders.
#include <cstring>
#include <string>

#include "platform/notes.h"
#include "session/design.h"
#include "session/formulatext.h"
#include "session/texts.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

// Runs formulas against a note and checks the text, the result type and any item they produce,
// then covers text list joining, character set translation, id texts and the design note finders.
// The fixture opens a session, a database and a note holding Name = "Ann" for each test, and Eval
// passes formula source through with the usual defaults. The result type lands in the shared
// member type, so it has to be read before the next Eval. The list and id tests need no database
// and stand outside the fixture.
class FormulaText : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = tolva_test::CreateDb("f.nsf");
    note = tolva_test::NewNote(db);
    // MAXWORD stands for the length of a NUL-terminated text, so no count is needed.
    NSFItemSetText(note, "Name", "Ann", MAXWORD);
  }
  void TearDown() override {
    // Closed in the reverse of the opening order: the note needs its database, and both need the
    // session that the base class ends.
    note.Close();
    db.Close();
    SessionTest::TearDown();
  }
  STATUS Eval(const char* formula, char* dest, WORD size, int rangeSep = 0,
              const char* item = nullptr, int append = 0) {
    // The formula length is passed as a WORD without the terminator, and size is the room in dest
    // with it.
    return EvaluateFormulaToText(s.get(), note, formula, static_cast<WORD>(std::strlen(formula)),
                                 0, &type, dest, size, append, 0, 0, 0, rangeSep, item);
  }
  tolva_test::Db db;
  tolva_test::Note note;
  WORD type = 0;
};

// Numbers in a list are joined by a comma and texts by a semicolon. With rangeSep set the
// separator becomes "];[", placed between entries only, with nothing at either end.
TEST_F(FormulaText, EachResultType) {
  char out[256];
  struct Case {
    const char* formula;
    int rangeSep;
    const char* text;
    WORD type;
  } cases[] = {
      {"1+1", 0, "2", TYPE_NUMBER},
      {"Name + \"!\"", 0, "Ann!", TYPE_TEXT},
      {"1:2:3", 0, "1,2,3", TYPE_NUMBER_RANGE},
      {"\"a\":\"b\"", 0, "a;b", TYPE_TEXT_LIST},
      {"\"a\":\"b\"", 1, "a];[b", TYPE_TEXT_LIST},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Eval(c.formula, out, sizeof out, c.rangeSep), 0) << c.formula;
    EXPECT_STREQ(out, c.text) << c.formula;
    EXPECT_EQ(type, c.type) << c.formula;
  }
  // A date: the item conversions' ISO text for the date format code (0 here).
  ASSERT_EQ(Eval("@Date(2024;3;5)", out, sizeof out), 0);
  EXPECT_EQ(type, TYPE_TIME);
  EXPECT_STREQ(out, "2024-03-05");
}

TEST_F(FormulaText, ItemsAppendAndRoom) {
  char out[256];
  ASSERT_EQ(Eval("1:2:3", out, sizeof out, 0, "Nums"), 0);
  std::vector<uint8_t> v = tolva_test::ItemValue(note, "Nums");
  ASSERT_GE(v.size(), 6u);
  // The item keeps the typed value and not its printed form: a type word, low byte first, then the
  // entry count, whose low byte is the 3 checked next.
  EXPECT_EQ(v[0] | (v[1] << 8), TYPE_NUMBER_RANGE);
  EXPECT_EQ(v[2], 3);
  ASSERT_EQ(Eval("\"x\"", out, sizeof out, 0, "Copy"), 0);
  char copy[8] = "";
  NSFItemGetText(note, "Copy", copy, sizeof copy);
  EXPECT_STREQ(copy, "x");
  std::strcpy(out, "start:");
  // With append set, the result goes after the text already in the buffer, and the size is still
  // that of the whole buffer.
  ASSERT_EQ(Eval("\"more\"", out, sizeof out, 0, nullptr, 1), 0);
  EXPECT_STREQ(out, "start:more");
  char small[50] = "kept";
  EXPECT_EQ(Eval("@Repeat(\"x\"; 100)", small, sizeof small), ERR_NOT_FIT);
  // A result that does not fit empties the buffer, unlike a formula that fails, which leaves it as
  // it was.
  EXPECT_STREQ(small, "");
  // Whole entries only when a list does not fit.
  char list[21];  // the list's 20 stored bytes fit; its 25 characters do not
  EXPECT_EQ(Eval("-12345678901:-12345678901", list, sizeof list), ERR_NOT_FIT);
  // Each entry prints as 12 characters. The first fits in the 20 available; the separator and the
  // second would make 25, so both are left out.
  EXPECT_STREQ(list, "-1.23457e+10");
}

TEST_F(FormulaText, FailuresAreAnswered) {
  char out[64] = "unchanged";
  EXPECT_EQ(Eval("1 +", out, sizeof out), ERR_FORMULA_SYNTAX);
  EXPECT_STREQ(out, "unchanged");
  // This formula compiles and fails only when it is evaluated, yet the buffer stays untouched just
  // as it does for the syntax error above.
  EXPECT_NE(Eval("@Error", out, sizeof out), 0);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(EvaluateFormulaToText(s.get(), 0, "1", 1, 0, nullptr, out, 64, 0, 0, 0, 0, 0, nullptr),
            ERR_BAD_ARG);
  // Neither a formula nor a computation is given, so there is nothing to evaluate.
  EXPECT_EQ(EvaluateFormulaAsText(s.get(), note, nullptr, 0, 0, nullptr, out, 64, 0, 0, 0),
            ERR_BAD_ARG);
  // A compiled formula and a computation of the caller's.
  FORMULAHANDLE h = 0;
  WORD length = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "2*3", 3, &h, &length, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
            NOERROR);
  // A handle has to be locked to get at the compiled bytes, and the pointer is good only until the
  // unlock at the end of the test.
  const char* compiled = static_cast<const char*>(OSLockObject(h));
  // The final 1 says that the bytes are already compiled; the length is the one the compiler
  // returned.
  ASSERT_EQ(EvaluateFormulaAsText(s.get(), note, compiled, length, 0, nullptr, out, 64, 0, 0, 1), 0);
  EXPECT_STREQ(out, "6");
  HCOMPUTE compute = 0;
  ASSERT_EQ(NSFComputeStart(0, compiled, length, &compute), NOERROR);
  // The running computation takes the place of the formula, which may then be null with length 0.
  ASSERT_EQ(EvaluateFormulaAsText(s.get(), note, nullptr, 0, compute, nullptr, out, 64, 0, 0, 0), 0);
  EXPECT_STREQ(out, "6");
  EXPECT_EQ(NSFComputeStop(compute), NOERROR);  // still the caller's to end
  // Unlocked and freed only after the computation has ended, since it was started from these
  // bytes.
  OSUnlockObject(h);
  OSMemFree(h);
}

TEST_F(FormulaText, TextIsTranslatedIntoTheOutputCharacterSet) {
  std::string e = LmbcsFromUtf8("é");
  // The item is stored in LMBCS, so reading it back as UTF-8 shows that a translation took place.
  NSFItemSetText(note, "Accent", e.c_str(), static_cast<WORD>(e.size()));
  s->globals->outputCharsetTable = NLS_CS_UTF8;
  char out[16];
  ASSERT_EQ(Eval("Accent", out, sizeof out), 0);
  EXPECT_STREQ(out, "é");
  // With no output character set the stored bytes come out unchanged. The setting is picked up at
  // each evaluation, so it can change between two calls in one session.
  s->globals->outputCharsetTable = 0;
  ASSERT_EQ(Eval("Accent", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), e);
}

// Builds a text list value: a count word, one length word for each entry, then the texts end to
// end without terminators. {"one", "two", "three"} takes 2 + 6 + 11 = 19 bytes.
std::vector<uint8_t> TextList(const std::vector<std::string>& entries) {
  std::vector<uint8_t> v;
  tolva_test::AddWord(v, static_cast<uint16_t>(entries.size()));
  for (const std::string& e : entries) tolva_test::AddWord(v, static_cast<uint16_t>(e.size()));
  for (const std::string& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

TEST(TextLists, JoinedWithinTheRoom) {
  char out[16];
  std::vector<uint8_t> list = TextList({"one", "two", "three"});
  bool complete = false;
  // A null separator means ";". The result is the length without the terminator: 3 + 1 + 3 + 1 + 5
  // = 13.
  EXPECT_EQ(TextListToString(list.data(), list.size(), out, nullptr, sizeof out, &complete), 13);
  EXPECT_STREQ(out, "one;two;three");
  EXPECT_TRUE(complete);
  // "one, two" is 8 characters; with ", three" it would need 16 bytes and only 12 are allowed, so
  // the last entry is dropped whole and complete turns false.
  EXPECT_EQ(TextListToString(list.data(), list.size(), out, ", ", 12, &complete), 8);
  EXPECT_STREQ(out, "one, two");
  EXPECT_FALSE(complete);
  std::vector<uint8_t> empty = TextList({});
  EXPECT_EQ(TextListToString(empty.data(), empty.size(), out, ";", sizeof out), 0);
  EXPECT_STREQ(out, "");
  // A list whose lengths claim more than it holds is read as far as it goes.
  std::vector<uint8_t> broken = TextList({"ab", "cd"});
  broken.resize(broken.size() - 1);
  // One byte of "cd" is gone while its length word still says 2, so only "ab" is joined.
  EXPECT_EQ(TextListToString(broken.data(), broken.size(), out, ";", sizeof out), 2);
}

TEST(TextLists, TranslationAndNulModes) {
  LSXLsiSession session;
  session.globals->outputCharsetTable = NLS_CS_UTF8;
  char out[32];
  // Goes in as the room and comes back as the length written, so it has to be set again before
  // each call.
  WORD size = sizeof out;
  const char text[] = {'a', 0, 'b'};
  // Mode 2 turns a NUL inside the text into a line break, while mode 3 below drops it.
  ASSERT_EQ(TranslateTextForOutput(&session, text, 3, out, &size, 2), 0);
  EXPECT_EQ(std::string(out, size), "a\r\nb");
  size = sizeof out;
  ASSERT_EQ(TranslateTextForOutput(&session, text, 3, out, &size, 3), 0);
  EXPECT_EQ(std::string(out, size), "ab");
  std::string long_text(40, 'x');
  size = 10;
  EXPECT_EQ(TranslateTextForOutput(&session, long_text.c_str(), 40, out, &size, 0), ERR_NOT_FIT);
  // One of the 10 bytes is kept back for the terminator, so 9 characters are written.
  EXPECT_EQ(size, 9);
  NLS_PINFO utf8 = nullptr;
  ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NOERROR);
  std::vector<uint8_t> list = TextList({LmbcsFromUtf8("é"), "x"});
  bool complete = false;
  EXPECT_EQ(TextListToTranslatedString(list.data(), list.size(), out, "|", sizeof out, utf8,
                                       session.globals->charsetInfo, 0, &complete),
            4);
  EXPECT_STREQ(out, "é|x");
  EXPECT_TRUE(complete);
  NLS_unload_charset(utf8);
}

TEST(UnidTexts, ParseAndPrint) {
  UNIVERSALNOTEID unid{};
  const char digits[] = "0123456789ABCDEF0123456789abcdef";
  ASSERT_EQ(ParseUNIDText(&unid, digits, 0, 0, 0), 1);
  char text[33];
  EXPECT_STREQ(UNIDText(unid, text), "0123456789ABCDEF0123456789ABCDEF");
  // The digits fill each pair from the high half down: the first eight go to File.Innards[1] and
  // the last eight to Note.Innards[0]. Both letter cases are read, and capitals are printed.
  EXPECT_EQ(unid.File.Innards[1], 0x01234567u);
  EXPECT_EQ(unid.Note.Innards[0], 0x89ABCDEFu);
  EXPECT_EQ(ParseUNIDText(&unid, "0123456789ABCDEF0123456789ABCDE", 0, 0, 0), 0);
  // Only the first 32 characters count, so a longer text passes, while the 31 digits above are
  // refused.
  EXPECT_EQ(ParseUNIDText(&unid, "0123456789ABCDEF0123456789ABCDEFXX", 0, 0, 0), 1);
  // The second flag admits "*none*", which gives the all-zero id. The first flag, used further
  // down, admits a missing value, and the third reads the text as JSON with an "@UNID" member.
  EXPECT_EQ(ParseUNIDText(&unid, "*none*", 0, 1, 0), 1);
  EXPECT_STREQ(UNIDText(unid, text), std::string(32, '0').c_str());
  EXPECT_EQ(ParseUNIDText(&unid, "", 0, 0, 0), 0);
  EXPECT_EQ(ParseUNIDText(&unid, "", 1, 0, 0), 1);
  EXPECT_EQ(ParseUNIDText(&unid, R"({"@UNID": "FEDCBA9876543210FEDCBA9876543210"})", 0, 0, 1), 1);
  EXPECT_STREQ(UNIDText(unid, text), "FEDCBA9876543210FEDCBA9876543210");
  EXPECT_EQ(ParseUNIDText(&unid, R"({"other": 1})", 0, 0, 1), 0);
  EXPECT_EQ(ParseUNIDText(&unid, R"({"other": 1})", 1, 0, 1), 1);
  // Admitting a missing value does not excuse text that is not valid JSON.
  EXPECT_EQ(ParseUNIDText(&unid, "{broken", 1, 0, 1), 0);
  EXPECT_STREQ(NoteUNIDText(0, text), std::string(32, '0').c_str());
  TIMEDATE replica{};
  ASSERT_EQ(ParseReplicaIDText(&replica, "0011223344556677", 0, 0), 1);
  EXPECT_EQ(replica.Innards[1], 0x00112233u);
  EXPECT_EQ(replica.Innards[0], 0x44556677u);
  char rtext[17];
  EXPECT_STREQ(ReplicaIDText(replica, rtext), "0011223344556677");
  // Fourteen digits are too few for the sixteen of a replica id; the next text has the right
  // length but ends in a letter that is no hex digit.
  EXPECT_EQ(ParseReplicaIDText(&replica, "00112233445566", 0, 0), 0);
  EXPECT_EQ(ParseReplicaIDText(&replica, "001122334455667G", 0, 0), 0);
  EXPECT_EQ(ParseReplicaIDText(&replica, "*NONE*", 0, 1), 1);
}

// Reuses the fixture for its open database; the note and the formula helper are not needed here.
class Finders : public FormulaText {};

TEST_F(Finders, DesignNotesByKindAndName) {
  auto design = [&](WORD noteClass, const char* title, const char* flags) {
    return tolva_test::AddTextNote(db, noteClass, {{"$TITLE", title}, {"$Flags", flags}});
  };
  // The title holds a name and an alias parted by "|". Looking up "m" has to find the alias
  // without regard to case.
  NOTEID form = design(NOTE_CLASS_FORM, "Memo|M", "");
  // Subforms and image resources are form-class notes as well, told apart by $Flags, which is why
  // FindFormNote must not return this one.
  NOTEID sub = design(NOTE_CLASS_FORM, "Part", "U");
  NOTEID image = design(NOTE_CLASS_FORM, "logo.gif", "i");
  NOTEID view = design(NOTE_CLASS_VIEW, "All", "");
  NOTEID field = design(NOTE_CLASS_FIELD, "Shared", "");
  NOTEID id = 0;
  EXPECT_EQ(FindFormNote(nullptr, db, "m", &id), 1);
  EXPECT_EQ(id, form);
  EXPECT_EQ(FindFormNote(nullptr, db, "Part", &id), 0);
  EXPECT_EQ(FindSubformNote(nullptr, db, "Part", &id), 1);
  EXPECT_EQ(id, sub);
  EXPECT_EQ(FindViewNote(nullptr, db, "All", &id), 1);
  EXPECT_EQ(id, view);
  EXPECT_EQ(FindSharedField(nullptr, db, "Shared", &id), 1);
  EXPECT_EQ(id, field);
  // The "?Open" part is no part of the title and has to be ignored in the search, yet the caller's
  // text must be whole again afterwards, so it is compared after the call.
  char name[] = "logo.gif?Open";
  DWORD w = 7, h = 9;
  EXPECT_EQ(FindImageResource(nullptr, db, name, &id, &w, &h), 1);
  EXPECT_EQ(id, image);
  EXPECT_STREQ(name, "logo.gif?Open");
  // A "!" ends the name just as "?" does, and the outputs may be null when only the existence
  // matters.
  EXPECT_EQ(FindImageResource(nullptr, db, "logo.gif!x", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(FindPageNote(nullptr, db, "Memo", nullptr), 0);
}

}  // namespace
