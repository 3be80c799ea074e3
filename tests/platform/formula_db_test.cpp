// @DbColumn and @DbLookup over the views of databases in the data folder: sorted and
// categorized views, keys by text and number, fields read from the documents, the failures
// that must come back as error values, and where a formula may not look views up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/formula/note_source.h"
#include "platform/notes.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "support/view_support.h"

namespace {

using formula::Kind;
using formula::Value;
using tolva_test::AddWord;
using tolva_test::Bytes;

// ---- Views stored the way the library stores them ----

using tolva_test::MakeView;

FORMULAHANDLE CompileHandle(const std::string& text) {
  FORMULAHANDLE h = 0;
  WORD len = 0;
  EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.c_str(), WORD(text.size()), &h, &len, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
            NOERROR)
      << text;
  return h;
}

// ---- Documents ----

struct Person {
  const char* name;
  const char* dept;
  const char* team;
  double age;
  const char* tag;  // "#7" stores the number 7, null stores nothing
};

const Person kPeople[] = {
    {"Dee", "Dev", "East", 35, "y"},
    {"bob", "Sales", "West", 41, "x"},
    {"Ann", "Sales", "East", 30, "#7"},
    {"Cid", "Dev", "East", 25, nullptr},
};

NOTEID AddPerson(DBHANDLE db, const Person& p) {
  tolva_test::Note n = tolva_test::NewNote(db);
  NSFItemSetText(n, "Form", "Person", MAXWORD);
  NSFItemSetText(n, "Name", p.name, MAXWORD);
  NSFItemSetText(n, "Dept", p.dept, MAXWORD);
  NSFItemSetText(n, "Team", p.team, MAXWORD);
  NSFItemSetNumber(n, "Age", &p.age);
  if (p.tag && p.tag[0] == '#') {
    double d = std::atof(p.tag + 1);
    NSFItemSetNumber(n, "Tag", &d);
  } else if (p.tag) {
    NSFItemSetText(n, "Tag", p.tag, MAXWORD);
  }
  EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  return id;
}

// A text list of `count` empty entries: many list entries in few bytes.
void AddBig(DBHANDLE db, const char* key, WORD count) {
  tolva_test::Note n = tolva_test::NewNote(db);
  NSFItemSetText(n, "Form", "Big", MAXWORD);
  NSFItemSetText(n, "K", key, MAXWORD);
  Bytes list;
  AddWord(list, count);
  for (WORD i = 0; i < count; ++i) AddWord(list, 0);
  ASSERT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "L", MAXWORD, TYPE_TEXT_LIST, list.data(),
                          DWORD(list.size())),
            NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
}

std::string UnidText(DBHANDLE db, NOTEID id) {
  ORIGINATORID oid{};
  EXPECT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                unsigned(oid.Note.Innards[0]));
  return buf;
}

Value Evaluate(const std::string& source, formula::FieldSource* fields) {
  std::string compiled;
  EXPECT_EQ(formula::CompileFormula(source, "", &compiled), NOERROR) << source;
  HCOMPUTE h = 0;
  EXPECT_EQ(NSFComputeStart(0, compiled.data(), DWORD(compiled.size()), &h), NOERROR);
  formula::EvalResult r;
  EXPECT_EQ(formula::ComputeRun(h, fields, &r), NOERROR);
  NSFComputeStop(h);
  return r.value;
}

struct Case {
  std::string source;
  Kind kind;
  std::string display;  // the value's entries joined by ";"; an error's status as a number
};

class FormulaDb : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    db_ = tolva_test::CreateDb("lookup.nsf");
    for (const Person& p : kPeople) ids_.push_back(AddPerson(db_, p));
    const char* person = "SELECT Form = \"Person\"";
    MakeView(db_, "People|ByName", person, {{"Name", "", VCF_SORTED}, {"Age"}, {"Tag"}});
    MakeView(db_, "ByDept", person, {{"Dept", "", VCF_SORTED | VCF_CATEGORIZED}, {"Name", "", VCF_SORTED}});
    MakeView(db_, "(Teams)", person,
             {{"Dept", "", VCF_SORTED | VCF_CATEGORIZED},
              {"Team", "", VCF_SORTED | VCF_CATEGORIZED},
              {"Name", "", VCF_SORTED}});
    MakeView(db_, "ByAge", person, {{"Age", "", VCF_SORTED}, {"Label", "Name + \"!\"", 0}});
    MakeView(db_, "Unsorted", person, {{"Name"}});
    // A view whose own column looks views up: building its index must not look up again.
    MakeView(db_, "Loopy", person, {{"Name", "", VCF_SORTED}, {"Echo", "@DbColumn(\"\"; \"\"; \"People\"; 1)", 0}});

    tolva_test::Note home = tolva_test::NewNote(db_);
    NSFItemSetText(home, "Form", "Memo", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(home, 0), NOERROR);
    NSFNoteGetInfo(home, _NOTE_ID, &home_);

    tolva_test::Db other = tolva_test::CreateDb("other/second.nsf");
    AddPerson(other, {"Zoe", "Ops", "North", 50, "z"});
    MakeView(other, "People", person, {{"Name", "", VCF_SORTED}});
    DBREPLICAINFO info{};
    ASSERT_EQ(NSFDbReplicaInfoGet(other, &info), NOERROR);
    char rid[24];
    std::snprintf(rid, sizeof rid, "%08X:%08X", unsigned(info.ID.Innards[1]),
                  unsigned(info.ID.Innards[0]));
    otherReplica_ = rid;
  }

  // Runs `source` on the stored memo of lookup.nsf.
  Value OnHome(const std::string& source) {
    tolva_test::Note note = tolva_test::OpenNote(db_, home_);
    formula::NoteFieldSource fields(note);
    return Evaluate(source, &fields);
  }

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Value v = OnHome(c.source);
      EXPECT_EQ(v.kind, c.kind) << c.source << " gave " << formula::ValueToDisplay(v);
      std::string shown = v.IsError() ? std::to_string(v.error) : formula::ValueToDisplay(v);
      EXPECT_EQ(shown, c.display) << c.source;
    }
  }

  tolva_test::Db db_;
  std::vector<NOTEID> ids_;
  NOTEID home_ = 0;
  std::string otherReplica_;
};

TEST_F(FormulaDb, ReadsColumnsAndLooksUpKeys) {
  Check({
      // Sorted view, by title and by alias; class and cache words.
      {R"x(@DbColumn(""; ""; "People"; 1))x", Kind::Text, "Ann;bob;Cid;Dee"},
      {R"x(@DbColumn("Notes" : "NoCache"; "" : ""; "byname"; 2))x", Kind::Number, "30;41;25;35"},
      // Mixed data types (a number, texts, a missing item) keep every row as text.
      {R"x(@DbColumn("" : "ReCache"; ""; "People"; 3))x", Kind::Text, "7;x;;y"},
      // Categorized: a category column gives its categories, at its own level.
      {R"x(@DbColumn(""; ""; "ByDept"; 1))x", Kind::Text, "Dev;Sales"},
      {R"x(@DbColumn(""; ""; "ByDept"; 2))x", Kind::Text, "Cid;Dee;Ann;bob"},
      {R"x(@DbColumn(""; ""; "(Teams)"; 1))x", Kind::Text, "Dev;Sales"},
      {R"x(@DbColumn(""; ""; "(Teams)"; 2))x", Kind::Text, "East;East;West"},
      {R"x(@DbColumn(""; ""; "(Teams)"; 3))x", Kind::Text, "Cid;Dee;Ann;bob"},
      // A column formula's value; another database by path and by replica id.
      {R"x(@DbColumn(""; ""; "ByAge"; 2))x", Kind::Text, "Cid!;Ann!;Dee!;bob!"},
      {R"x(@DbColumn(""; "" : "other/second.nsf"; "People"; 1))x", Kind::Text, "Zoe"},
      {R"x(@DbColumn(""; "other\\second.nsf"; "People"; 1))x", Kind::Text, "Zoe"},
      {"@DbColumn(\"\"; \"" + otherReplica_ + "\"; \"People\"; 1)", Kind::Text, "Zoe"},
      // Look-ups: by column number and by field; case does not count; categories skipped.
      {R"x(@DbLookup(""; ""; "People"; "BOB"; 2))x", Kind::Number, "41"},
      {R"x(@DbLookup(""; ""; "ByDept"; "sales"; "Name"))x", Kind::Text, "Ann;bob"},
      {R"x(@DbLookup(""; ""; "ByDept"; "Dev"; 2))x", Kind::Text, "Cid;Dee"},
      {R"x(@DbLookup(""; ""; "(Teams)"; "Sales"; "Age"))x", Kind::Number, "30;41"},
      {R"x(@DbLookup(""; ""; "People"; "Ann"; "Missing"))x", Kind::Text, ""},
      // Number keys compare by value.
      {R"x(@DbLookup(""; ""; "ByAge"; 41; 2))x", Kind::Text, "bob!"},
      {R"x(@DbLookup(""; ""; "ByAge"; 82 / 2; "Name"))x", Kind::Text, "bob"},
      // Keywords.
      {R"x(@DbLookup(""; ""; "People"; "Zed"; 2; [FailSilent]))x", Kind::Text, ""},
      {R"x(@DbLookup(""; ""; "People"; "d"; 1; [PartialMatch] : [FailSilent]))x", Kind::Text, "Dee"},
      {R"x(@DbLookup(""; ""; "People"; "ann"; 1; "[ReturnDocumentUniqueID]"))x", Kind::Text,
       UnidText(db_, ids_[2])},
      // Results work with the rest of the language.
      {R"x(@Elements(@DbColumn(""; ""; "People"; 1)))x", Kind::Number, "4"},
      {R"x(@Sum(@DbLookup(""; ""; "ByDept"; "Dev"; "Age")))x", Kind::Number, "60"},
  });
}

TEST_F(FormulaDb, FailuresAreErrorValues) {
  Check({
      {R"x(@DbLookup(""; ""; "People"; "Zed"; 2))x", Kind::Error, "1028"},
      {R"x(@DbLookup(""; ""; "People"; "Zed"; 2; [PartialMatch]))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; ""; "No such view"; 1))x", Kind::Error, "1028"},
      {R"x(@DbLookup(""; ""; "No such view"; "Ann"; 1; [FailSilent]))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; "missing.nsf"; "People"; 1))x", Kind::Error, "3601"},
      {R"x(@DbColumn(""; "Far/Acme" : "lookup.nsf"; "People"; 1))x", Kind::Error, "3604"},
      {R"x(@DbLookup(""; "Far/Acme" : ""; "People"; "Ann"; 1))x", Kind::Error, "3604"},
      {R"x(@DbColumn(""; "00000000:00000001"; "People"; 1))x", Kind::Error, "3601"},
      // Paths from a formula stay inside the data folder.
      {R"x(@DbColumn(""; "../lookup.nsf"; "People"; 1))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; "other/../../x.nsf"; "People"; 1))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; "/etc/passwd"; "People"; 1))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; "\\tmp\\x.nsf"; "People"; 1))x", Kind::Error, "1028"},
      // Bad arguments.
      {R"x(@DbColumn("ODBC"; ""; "People"; 1))x", Kind::Error, "3603"},
      {R"x(@DbColumn("" : "Sometimes"; ""; "People"; 1))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; ""; "People"; 4))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; ""; "People"; 0))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; ""; "People"; "Name"))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; ""; ""; 1))x", Kind::Error, "1028"},
      {R"x(@DbColumn(""; "a" : "b" : "c"; "People"; 1))x", Kind::Error, "1028"},
      {R"x(@DbLookup(""; ""; "People"; "Ann"; 1; [Nonsense]))x", Kind::Error, "1028"},
      {R"x(@DbLookup(""; ""; "People"; "Ann"; ""))x", Kind::Error, "1028"},
      // A view without a sorted column has nothing to look a key up in.
      {R"x(@DbLookup(""; ""; "Unsorted"; "Ann"; 1))x", Kind::Error, "257"},
      // An error argument wins.
      {R"x(@DbColumn(""; ""; "People"; @Error))x", Kind::Error, "257"},
  });
  Value v = OnHome(R"x(@DbLookup(""; ""; "People"; "Zed"; 2))x");
  EXPECT_EQ(v.message, "Entry not found in index");
  // Argument counts are checked when compiling.
  std::string compiled;
  EXPECT_EQ(formula::CompileFormula(R"x(@DbColumn(""; ""; "People"))x", "", &compiled), ERR_FORMULA_SYNTAX);
  EXPECT_EQ(formula::CompileFormula(R"x(@DbLookup(""; ""; "V"; "k"))x", "", &compiled), ERR_FORMULA_SYNTAX);
}

TEST_F(FormulaDb, WhereTheFormulaRuns) {
  // No note: "" names no database, a path still opens one.
  EXPECT_EQ(Evaluate(R"x(@DbColumn(""; ""; "People"; 1))x", nullptr).error, ERR_DB_NOT_FOUND);
  EXPECT_EQ(formula::ValueToDisplay(Evaluate(R"x(@DbColumn(""; "lookup.nsf"; "People"; 1))x", nullptr)),
            "Ann;bob;Cid;Dee");

  // "" is the database of the note, wherever that database lies.
  {
    tolva_test::Db other = tolva_test::OpenDb("other/second.nsf");
    tolva_test::Note memo = tolva_test::NewNote(other);
    formula::NoteFieldSource fields(memo);
    EXPECT_EQ(formula::ValueToDisplay(Evaluate(R"x(@DbColumn(""; ""; "People"; 1))x", &fields)), "Zoe");
  }

  // A note held in memory may not look views up: view indexes evaluate on such copies.
  formula::MemoryFieldSource memory;
  memory.props().dbPath = "lookup.nsf";
  EXPECT_EQ(Evaluate(R"x(@DbColumn(""; "lookup.nsf"; "People"; 1))x", &memory).error, ERR_NOT_SUPPORTED);

  // So a view whose column looks views up builds, with those values empty, and reading it
  // from a look-up works.
  Value loopy = OnHome(R"x(@DbColumn(""; ""; "Loopy"; 2))x");
  ASSERT_EQ(loopy.kind, Kind::Text) << formula::ValueToDisplay(loopy);
  EXPECT_EQ(loopy.texts, std::vector<std::string>(4, ""));
  EXPECT_EQ(formula::ValueToDisplay(OnHome(R"x(@DbColumn(""; ""; "Loopy"; 1))x")), "Ann;bob;Cid;Dee");

  // The public evaluation call on a stored note looks up too.
  FORMULAHANDLE f = CompileHandle(R"x(@DbLookup(""; ""; "People"; "Cid"; "Dept"))x");
  HCOMPUTE h = 0;
  ASSERT_EQ(NSFComputeStart(0, OSLockObject(f), &h), NOERROR);
  OSUnlockObject(f);
  OSMemFree(f);
  tolva_test::Note note = tolva_test::OpenNote(db_, home_);
  DHANDLE result = 0;
  DWORD len = 0;
  ASSERT_EQ(NSFComputeEvaluate(h, note, &result, &len, nullptr, nullptr, nullptr), NOERROR);
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(result));
  ASSERT_EQ(len, 5u);
  EXPECT_EQ(formula::GetWord(p), TYPE_TEXT);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 2), 3), "Dev");
  OSUnlockObject(result);
  OSMemFree(result);
  NSFComputeStop(h);
}

TEST_F(FormulaDb, ListsKeepTheEvaluatorsBounds) {
  // Rows of some 50 KB each come back over several reads; past 65,535 entries the result is
  // an error value.
  AddBig(db_, "a", 25000);
  AddBig(db_, "a", 25000);
  AddBig(db_, "b", 25000);
  MakeView(db_, "Big", "SELECT Form = \"Big\"", {{"K", "", VCF_SORTED}, {"L"}});
  Value two = OnHome(R"x(@DbLookup(""; ""; "Big"; "a"; 2))x");
  ASSERT_EQ(two.kind, Kind::Text);
  EXPECT_EQ(two.texts.size(), 50000u);
  EXPECT_EQ(OnHome(R"x(@DbLookup(""; ""; "Big"; "a"; "L"))x").texts.size(), 50000u);
  EXPECT_EQ(OnHome(R"x(@DbColumn(""; ""; "Big"; 2))x").error, ERR_NOT_FIT);
  EXPECT_EQ(OnHome(R"x(@DbColumn(""; ""; "Big"; 1))x").texts, (std::vector<std::string>{"a", "a", "b"}));
}

}  // namespace
