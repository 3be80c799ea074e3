// Stored-form removal through every door (the function, TolvaRTItem::UnstoreForm, the design
// overwrite, `tolva item unstore-form`), and the hooks start-up fills: formula date texts and
// collection sort keys in the ISO forms.
#include "convert/storedform.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/formulatext.h"
#include "session/session.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"

namespace {

// Each test starts with its own database and an unsaved note in it. The base SetUp has to run
// first, since it prepares the session the helpers and `s` depend on.
class StoredForm : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = tolva_test::CreateDb("sf.nsf");
    note = tolva_test::NewNote(db);
  }
  // MAXWORD as the length tells the Notes API to take the string up to its terminator. The default
  // value serves the many items of which only the presence is checked.
  void Text(const char* name, const char* value = "x") { NSFItemSetText(note, name, value, MAXWORD); }
  // One call per entry: the first creates the list item, the later ones extend it.
  void List(const char* name, std::vector<const char*> entries) {
    for (const char* e : entries) NSFItemAppendTextList(note, name, e, MAXWORD, TRUE);
  }
  // The names come in the order of the scan, so the expected lists follow the order in which
  // StoreAForm adds the items. The lambda captures nothing because the API wants a plain function
  // pointer; the vector travels through ctx. A name arrives with its length and is copied by it,
  // not by a terminator.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    NSFItemScan(note, [](WORD, WORD, char* name, WORD length, void*, DWORD, void* ctx) -> STATUS {
      static_cast<std::vector<std::string>*>(ctx)->emplace_back(name, length);
      return NOERROR;
    }, &names);
    return names;
  }
  // A document that carries its form: items of the form and of three stored subforms.
  void StoreAForm() {
    Text("Form", "Memo");
    // These two lists decide which fields RemoveFields takes: Subject and Body from the first,
    // First, Second and Third from the second. "Other" is in neither and must survive every run.
    List("$Fields", {"Subject", "Body"});
    List("$Fields_StoredSubform1", {"First", "Second", "Third"});
    for (const char* f : {"Subject", "Body", "First", "Second", "Third", "Other"}) Text(f);
    // Goes with the field Second, not with the stored form: it stays while the fields stay and
    // leaves when they are removed.
    Text("$Second_O");
    for (const char* n : {"$Body", "$Body_StoredSubform1", "$Body_StoredSubform2", "$Body_StoredForm",
                          "$StoredFormCRC", "$Info", "$Info_StoredForm", "$Info_StoredSubform1",
                          "$Comment_StoredForm", "$Comment_StoredSubform1", "$DesignerVersion_StoredForm",
                          "$HTMLCode_StoredSubform1", "$$ScriptName_StoredForm", "$Flags", "$TITLE",
                          "$$FormScript", "$Script", "$$Script_O", "$$FormAction", "$ACTIONS",
                          "$V5ACTIONS", "$$ScriptName"})
      Text(n);
    // After a gap in the numbers, nothing more is removed.
    Text("$Body_StoredSubform4");
  }
  // Declared ahead of note because members are destroyed in reverse order, so the note is released
  // before the database it belongs to.
  tolva_test::Db db;
  tolva_test::Note note;
};

TEST_F(StoredForm, TheStoredItemsGoAndTheFieldsOnlyWhenAsked) {
  StoreAForm();
  EXPECT_EQ(RemoveStoredFormFields(s.get(), note, "", 0), NOERROR);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Form", "$Fields_StoredSubform1", "Subject", "Body",
                                               "First", "Second", "Third", "Other", "$Second_O",
                                               "$Body_StoredSubform4"}));
  // Absent items are no failure: a second run answers 0 too.
  EXPECT_EQ(RemoveStoredFormFields(s.get(), note, "", 0), NOERROR);
}

TEST_F(StoredForm, RemoveFieldsAndTheMailFields) {
  StoreAForm();
  EXPECT_EQ(RemoveStoredFormFields(s.get(), note, "RemoveFields=Yes Form=Other", 0), NOERROR);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Form", "$Fields_StoredSubform1", "Other",
                                               "$Body_StoredSubform4"}));
  char form[32];
  NSFItemGetText(note, "Form", form, sizeof form);
  EXPECT_STREQ(form, "Memo");  // a Form item stays

  tolva_test::Note other = tolva_test::NewNote(db);
  // This note has no Form item, unlike the one above, so the Form option gets to set it.
  NSFItemAppendTextList(other, "$Fields", "Subject", MAXWORD, TRUE);
  NSFItemAppendTextList(other, "$Fields", "Custom", MAXWORD, TRUE);
  NSFItemSetText(other, "Subject", "s", MAXWORD);
  NSFItemSetText(other, "Custom", "c", MAXWORD);
  // The last argument is what spares Subject: with 0 above it was removed, with 1 it stays while
  // Custom, listed beside it, goes. Quoted values and a lower-case yes are accepted as well.
  EXPECT_EQ(RemoveStoredFormFields(s.get(), other, "RemoveFields='yes' Form='Reply'", 1), NOERROR);
  EXPECT_TRUE(NSFItemIsPresent(other, "Subject", MAXWORD));  // a mail field stays
  EXPECT_FALSE(NSFItemIsPresent(other, "Custom", MAXWORD));
  NSFItemGetText(other, "Form", form, sizeof form);
  EXPECT_STREQ(form, "Reply");
  EXPECT_EQ(RemoveStoredFormFields(s.get(), 0, "", 0), ERR_NO_INPUT);
}

TEST_F(StoredForm, TheItemsDoorAndTheDesignOverwrite) {
  StoreAForm();
  TolvaRTItem item(s.get());
  ASSERT_EQ(item.ConnectBackend(note, "Rich", 1), 0);
  ASSERT_TRUE(item.IsConnected);
  ASSERT_EQ(item.UnstoreForm("RemoveFields=No"), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(item.hNote, "$TITLE", MAXWORD));
  EXPECT_TRUE(NSFItemIsPresent(item.hNote, "First", MAXWORD));

  // A form design note is overwritten: its stored items go, the new design comes in.
  tolva_test::Note form = tolva_test::NewNote(db);
  // NSFNoteSetInfo reads the value through a pointer, so the constant needs a variable of the
  // exact width.
  const WORD formClass = NOTE_CLASS_FORM;
  NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
  NSFItemSetText(form, "$TITLE", "Memo", MAXWORD);
  NSFItemSetText(form, "$Flags", "", MAXWORD);
  // Plain text on purpose: the type check at the end can then tell the new rich-text body from
  // this one.
  NSFItemSetText(form, "$Body", "old", MAXWORD);
  // CreateForm is given the database by name and not this handle, so the form must be saved to be
  // found.
  ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  std::unique_ptr<TolvaRTItem> made(s->CreateForm("", "sf.nsf", "Memo", "Overwrite=Yes"));
  ASSERT_TRUE(made);
  std::vector<uint8_t> body = tolva_test::ItemValue(made->hNote, "$Body");
  ASSERT_GE(body.size(), 2u);
  // The value begins with its data type as a word, low byte first; a surviving "old" would show
  // the text type here.
  EXPECT_EQ(body[0] | (body[1] << 8), TYPE_COMPOSITE);
}

TEST_F(StoredForm, FormulaDateTextsAndSortKeysAreIso) {
  char out[64];
  WORD type = 0;
  const char* formula = "@Date(2024;3;5)";
  ASSERT_EQ(EvaluateFormulaToText(s.get(), note, formula, static_cast<WORD>(std::strlen(formula)), 0,
                                  &type, out, sizeof out, 0, 3, 0, 0, 0, nullptr),
            NOERROR);
  EXPECT_STREQ(out, "20240305");
  // The first number is hundredths of a second since midnight GMT: 10:11:12 is 36672 seconds, so
  // 3667200. The second is the Julian day.
  TIMEDATE at{{(10 * 3600 + 11 * 60 + 12) * 100, JulianDayFromDate(2024, 3, 5)}};
  NSFItemSetTime(note, "At", &at);
  const char* moment = "At";
  // Pins the zone, so the expected hour does not depend on the machine that runs the test.
  setenv("TZ", "UTC0", 1);
  ASSERT_EQ(EvaluateFormulaToText(s.get(), note, moment, static_cast<WORD>(std::strlen(moment)), 0,
                                  &type, out, sizeof out, 0, 7, 0, 0, 0, nullptr),
            NOERROR);
  EXPECT_STREQ(out, "2024-03-05T10:11:12Z");

  // Saved out of order, so the ascending keys below can only come from the sort and not from the
  // order of creation.
  for (int day : {7, 3, 5}) {
    tolva_test::Note doc = tolva_test::NewNote(db);
    // ALLDAY in the time part makes this a date without a time.
    TIMEDATE when{{ALLDAY, JulianDayFromDate(2024, 3, day)}};
    NSFItemSetTime(doc, "When", &when);
    ASSERT_EQ(NSFNoteUpdate(doc, 0), NOERROR);
  }
  TolvaCollection collection(s.get());
  ASSERT_EQ(collection.AddByFormula("", "sf.nsf", "SELECT @IsAvailable(When)", ""), 3u);
  ASSERT_EQ(collection.SortCollection("@Date(When)", nullptr, nullptr, "ISODate=2"), 1);
  std::vector<std::string> titles;
  for (tolva_collection* e = collection.firstEntry; e; e = e->next)
    titles.push_back(e->SortKey()->titleKey);
  EXPECT_EQ(titles, (std::vector<std::string>{"2024-03-03", "2024-03-05", "2024-03-07"}));
  unsetenv("TZ");
}

TEST_F(StoredForm, TheCommand) {
  StoreAForm();
  // The command runs in a process of its own and sees only what has been saved.
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  const char* bin = std::getenv("TOLVA_BIN");
  auto run = [&](const std::string& args) {
    const int st = tolva_test::RunCommand("{ NOTES_INI='" + folder_.ini() + "' '" +
                                          std::string(bin ? bin : "tolva") + "' " + args +
                                          " 2>/dev/null; }");
    // A command that could not be run or was ended by a signal gives -1, which matches none of the
    // expected exit codes.
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  ASSERT_EQ(run("item unstore-form sf.nsf " + std::to_string(id) + " 'RemoveFields=Yes'"), 0);
  // Opened afresh, because the handle in `note` still holds the items as they were before the
  // command changed the database.
  tolva_test::Note saved = tolva_test::OpenNote(db, id);
  EXPECT_FALSE(NSFItemIsPresent(saved, "$Body", MAXWORD));
  EXPECT_FALSE(NSFItemIsPresent(saved, "First", MAXWORD));
  EXPECT_TRUE(NSFItemIsPresent(saved, "Other", MAXWORD));
  // A note id that does not exist is a failure, 1; leaving the id out is a usage error, 2.
  EXPECT_EQ(run("item unstore-form sf.nsf 999996"), 1);
  EXPECT_EQ(run("item unstore-form sf.nsf"), 2);
}

}  // namespace
