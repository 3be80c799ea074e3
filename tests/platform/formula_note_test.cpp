// Formulas on stored notes: compiled formulas saved in items and reloaded, field references
// and note properties of real notes, FIELD assignments, and NSFSearch over a database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/notes.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;

std::string HandleBytes(DHANDLE h, DWORD len) {
  const char* p = static_cast<const char*>(OSLockObject(h));
  std::string out(p, len);
  OSUnlockObject(h);
  return out;
}

FORMULAHANDLE Compile(const std::string& text, const char* name = nullptr) {
  FORMULAHANDLE h = 0;
  STATUS status = 0;
  EXPECT_EQ(NSFFormulaCompile(name, name ? WORD(strlen(name)) : 0, text.data(),
                              WORD(text.size()), &h, nullptr, &status, nullptr, nullptr,
                              nullptr, nullptr),
            NOERROR)
      << text;
  return h;
}

// Compiles and starts a formula; the compiled handle is freed at once.
HCOMPUTE Start(const std::string& text) {
  FORMULAHANDLE f = Compile(text);
  HCOMPUTE c = 0;
  EXPECT_EQ(NSFComputeStart(0, OSLockObject(f), &c), NOERROR) << text;
  OSUnlockObject(f);
  OSMemFree(f);
  return c;
}

struct Evaluation {
  std::string result;  // type word + value
  BOOL matches = FALSE;
  BOOL modified = FALSE;
};

Evaluation EvaluateOn(HCOMPUTE c, NOTEHANDLE note) {
  Evaluation e;
  DHANDLE result = 0;
  DWORD len = 0;
  EXPECT_EQ(NSFComputeEvaluate(c, note, &result, &len, &e.matches, nullptr, &e.modified),
            NOERROR);
  e.result = HandleBytes(result, len);
  OSMemFree(result);
  return e;
}

// Runs a formula text on an open note; answers its value as display text.
std::string Display(NOTEHANDLE note, const std::string& text) {
  HCOMPUTE c = Start(text);
  Evaluation e = EvaluateOn(c, note);
  NSFComputeStop(c);
  const BYTE* p = reinterpret_cast<const BYTE*>(e.result.data());
  formula::Value v = formula::ValueFromItem(formula::GetWord(p), p + 2, e.result.size() - 2);
  return formula::ValueToDisplay(v);
}

NOTEID IdOf(NOTEHANDLE n) {
  NOTEID id = 0;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  return id;
}

class FormulaNote : public tolva_test::PlatformTest {
 protected:
  void SetUp() override { db_ = tolva_test::CreateDb("formulas.nsf"); }
  tolva_test::Db db_;
};

TEST_F(FormulaNote, CompiledFormulaSurvivesSaveAndReload) {
  const std::string source =
      "SELECT Form = \"Memo\" & Subject *= \"a\":\"b\";\n"
      "Subject + \"!\" + @Text(Count * 2) + \"/\" + @Text(@Elements(Tags))";
  NOTEID id = 0;
  Evaluation before;
  {
    auto n = tolva_test::NewNote(db_);
    NSFItemSetText(n, "Form", "Memo", MAXWORD);
    NSFItemSetText(n, "Subject", "b", MAXWORD);
    double count = 3;
    NSFItemSetNumber(n, "Count", &count);
    NSFItemAppendTextList(n, "Tags", "x", MAXWORD, TRUE);
    NSFItemAppendTextList(n, "Tags", "y", MAXWORD, TRUE);
    FORMULAHANDLE f = Compile(source);
    DWORD size = 0;
    OSMemGetSize(f, &size);
    ASSERT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$Formula", 8, TYPE_FORMULA, OSLockObject(f), size),
              NOERROR);
    OSUnlockObject(f);
    HCOMPUTE c = 0;
    ASSERT_EQ(NSFComputeStart(0, OSLockObject(f), &c), NOERROR);
    OSUnlockObject(f);
    OSMemFree(f);
    before = EvaluateOn(c, n);
    NSFComputeStop(c);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    id = IdOf(n);
  }
  EXPECT_TRUE(before.matches);
  EXPECT_EQ(before.result.substr(2), "b!6/2");

  db_.Close();
  db_ = tolva_test::OpenDb("formulas.nsf");
  auto n = tolva_test::OpenNote(db_, id);
  WORD type = 0;
  BLOCKID value{};
  DWORD len = 0;
  ASSERT_EQ(NSFItemInfo(n, "$Formula", 8, nullptr, &type, &value, &len), NOERROR);
  EXPECT_EQ(type, TYPE_FORMULA);
  const BYTE* stored = static_cast<const BYTE*>(OSLockBlockAddress(value)) + 2;
  HCOMPUTE c = 0;
  ASSERT_EQ(NSFComputeStart(0, stored, len - 2, &c), NOERROR);
  DHANDLE text = 0;
  WORD textLen = 0;
  ASSERT_EQ(NSFFormulaDecompile(stored, len - 2, TRUE, &text, &textLen), NOERROR);
  OSUnlockBlock(value);
  EXPECT_EQ(HandleBytes(text, textLen), source);
  OSMemFree(text);

  Evaluation after = EvaluateOn(c, n);
  NSFComputeStop(c);
  EXPECT_EQ(after.result, before.result);
  EXPECT_EQ(after.matches, before.matches);
  // A formula item read as a field gives its source.
  EXPECT_EQ(Display(n, "$Formula"), source);
}

TEST_F(FormulaNote, FieldsAndPropertiesOfAStoredNote) {
  char info[NSF_INFO_SIZE] = {};
  NSFDbInfoGet(db_, info);
  NSFDbInfoModify(info, INFOPARSE_TITLE, "Formula Tests");
  ASSERT_EQ(NSFDbInfoSet(db_, info), NOERROR);

  auto parent = tolva_test::NewNote(db_);
  NSFItemSetText(parent, "Subject", "parent", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(parent, 0), NOERROR);
  ORIGINATORID parentOid{};
  NSFNoteGetInfo(parent, _NOTE_OID, &parentOid);

  auto n = tolva_test::NewNote(db_);
  NSFItemSetText(n, "Subject", "child", MAXWORD);
  Bytes ref;
  tolva_test::AddWord(ref, TYPE_NOTEREF_LIST);
  tolva_test::AddWord(ref, 1);
  ref.insert(ref.end(), reinterpret_cast<const BYTE*>(&parentOid),
             reinterpret_cast<const BYTE*>(&parentOid) + 16);
  ASSERT_EQ(tolva_test::AppendRaw(n, "$REF", ITEM_SUMMARY, ref), NOERROR);
  Bytes nums;
  tolva_test::AddWord(nums, TYPE_NUMBER_RANGE);
  tolva_test::AddWord(nums, 2);
  tolva_test::AddWord(nums, 0);
  tolva_test::AddDouble(nums, 1.5);
  tolva_test::AddDouble(nums, 2.5);
  ASSERT_EQ(tolva_test::AppendRaw(n, "Nums", ITEM_SUMMARY, nums), NOERROR);
  TIMEDATE when{{(12 * 3600) * 100, 2460375}};  // 2024-03-05 12:00 GMT
  NSFItemSetTime(n, "When", &when);
  std::string file = folder_.Path("report.txt");
  tolva_test::WriteFile(file, "contents");
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), "report.txt", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);

  ORIGINATORID oid{};
  TIMEDATE modified{};
  NSFNoteGetInfo(n, _NOTE_OID, &oid);
  NSFNoteGetInfo(n, _NOTE_MODIFIED, &modified);
  char unid[40], noteId[16];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                unsigned(oid.Note.Innards[0]));
  std::snprintf(noteId, sizeof noteId, "NT%08X", unsigned(IdOf(n)));

  EXPECT_EQ(Display(n, "Subject + \"/\" + @Text(@Sum(Nums))"), "child/4");
  EXPECT_EQ(Display(n, "@Year(When) : @Month(When) : @Day(When)"), "2024;3;5");
  EXPECT_EQ(Display(n, "@NoteID"), noteId);
  EXPECT_EQ(Display(n, "@DocumentUniqueID"), unid);
  EXPECT_EQ(Display(n, "@Created - @Modified <= 0"), "1");
  EXPECT_EQ(Display(n, "@DbName"), ";formulas.nsf");
  EXPECT_EQ(Display(n, "@DbTitle"), "Formula Tests");
  EXPECT_EQ(Display(n, "@IsResponseDoc"), "1");
  EXPECT_EQ(Display(parent, "@IsResponseDoc"), "0");
  EXPECT_EQ(Display(n, "@Attachments"), "1");
  EXPECT_EQ(Display(n, "@AttachmentNames"), "report.txt");

  // @Created and @Modified are the note's own times.
  HCOMPUTE c = Start("@Created : @Modified");
  Evaluation e = EvaluateOn(c, n);
  NSFComputeStop(c);
  ASSERT_EQ(e.result.size(), 2u + 4u + 16u);
  EXPECT_EQ(formula::GetWord(reinterpret_cast<const BYTE*>(e.result.data())), TYPE_TIME_RANGE);
  EXPECT_EQ(std::memcmp(e.result.data() + 6, &oid.Note, 8), 0);
  EXPECT_EQ(std::memcmp(e.result.data() + 14, &modified, 8), 0);
}

TEST_F(FormulaNote, FieldAssignmentsChangeTheNoteUntilSaved) {
  auto n = tolva_test::NewNote(db_);
  NSFItemSetText(n, "Subject", "s", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  NOTEID id = IdOf(n);

  HCOMPUTE c = Start("FIELD Total := 2 * 21; @SetField(\"Labels\"; \"x\":\"y\"); Total");
  Evaluation e = EvaluateOn(c, n);
  NSFComputeStop(c);
  EXPECT_TRUE(e.modified);
  double total = 0;
  ASSERT_TRUE(NSFItemGetNumber(n, "Total", &total));
  EXPECT_EQ(total, 42);
  EXPECT_EQ(NSFItemGetTextListEntries(n, "Labels"), 2);

  // Not saved: a fresh open does not see them; saved: it does.
  EXPECT_FALSE(NSFItemIsPresent(tolva_test::OpenNote(db_, id), "Total", 5));
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  EXPECT_TRUE(NSFItemIsPresent(tolva_test::OpenNote(db_, id), "Total", 5));

  // Read-only formulas leave the note alone.
  EXPECT_EQ(Display(n, "Subject + \"!\""), "s!");
}

// ---- NSFSearch ----------------------------------------------------------------------------

struct Hit {
  NOTEID id;
  WORD noteClass;
  std::string summary;
};

STATUS Collect(void* ctx, const SEARCH_MATCH* match, const void* summary) {
  auto* hits = static_cast<std::vector<Hit>*>(ctx);
  EXPECT_TRUE(match->SERetFlags & SE_FMATCH);
  hits->push_back({match->ID, match->NoteClass,
                   std::string(static_cast<const char*>(summary), match->SummaryLength)});
  return NOERROR;
}

class FormulaSearch : public FormulaNote {
 protected:
  NOTEID Add(const char* form, std::vector<const char*> subject, WORD noteClass = 0) {
    auto n = tolva_test::NewNote(db_);
    if (noteClass) NSFNoteSetInfo(n, _NOTE_CLASS, &noteClass);
    if (form) NSFItemSetText(n, "Form", form, MAXWORD);
    for (const char* s : subject) NSFItemAppendTextList(n, "Subject", s, MAXWORD, TRUE);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    return IdOf(n);
  }
  std::vector<NOTEID> Search(const char* text, WORD classMask = NOTE_CLASS_DOCUMENT,
                             const TIMEDATE* since = nullptr, TIMEDATE* until = nullptr) {
    FORMULAHANDLE f = text ? Compile(text) : 0;
    std::vector<Hit> hits;
    EXPECT_EQ(NSFSearch(db_, f, nullptr, 0, classMask, since, Collect, &hits, until), NOERROR);
    if (f) OSMemFree(f);
    std::vector<NOTEID> ids;
    for (const Hit& h : hits) ids.push_back(h.id);
    return ids;
  }
};

TEST_F(FormulaSearch, SelectionFormulaPicksExactlyTheRightDocuments) {
  NOTEID memoA = Add("Memo", {"a"});
  Add("Memo", {"c"});
  NOTEID memoListB = Add("Memo", {"x", "b"});
  Add("Reply", {"a"});
  NOTEID memoUpper = Add("memo", {"A"});  // comparisons ignore case
  Add("Memo", {"ab"});
  Add(nullptr, {"a"});
  Add("Memo", {"a"}, NOTE_CLASS_FORM);  // not a document
  NOTEID gone = Add("Memo", {"b"});
  ASSERT_EQ(NSFNoteDelete(db_, gone, 0), NOERROR);  // leaves a deletion stub

  const char* selection = "SELECT Form = \"Memo\" & Subject *= \"a\":\"b\"";
  EXPECT_EQ(Search(selection), (std::vector<NOTEID>{memoA, memoListB, memoUpper}));
  // The library's own form of the same selection.
  EXPECT_EQ(Search((std::string(selection) + "; \"\"").c_str()),
            (std::vector<NOTEID>{memoA, memoListB, memoUpper}));
  EXPECT_EQ(Search(selection, NOTE_CLASS_FORM).size(), 1u);
  EXPECT_EQ(Search(nullptr).size(), 7u) << "no formula: every document";
  EXPECT_TRUE(Search("SELECT Form = \"None\"").empty());
  EXPECT_EQ(Search("Form = \"Reply\"").size(), 1u) << "without SELECT the value decides";
}

TEST_F(FormulaSearch, CallbackStopsTheSearchAndSinceLimitsIt) {
  Add("Memo", {"a"});
  NOTEID second = Add("Memo", {"b"});
  Add("Memo", {"c"});

  struct Stopper {
    int seen = 0;
    static STATUS Cb(void* ctx, const SEARCH_MATCH*, const void*) {
      return ++static_cast<Stopper*>(ctx)->seen == 2 ? STATUS(20032) : NOERROR;
    }
  } stopper;
  EXPECT_EQ(NSFSearch(db_, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Stopper::Cb, &stopper,
                      nullptr),
            20032);
  EXPECT_EQ(stopper.seen, 2);

  TIMEDATE until{};
  EXPECT_EQ(Search(nullptr, NOTE_CLASS_DOCUMENT, nullptr, &until).size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    auto n = tolva_test::OpenNote(db_, second);
    NSFItemSetText(n, "Subject", "changed", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  EXPECT_EQ(Search(nullptr, NOTE_CLASS_DOCUMENT, &until), (std::vector<NOTEID>{second}));
}

TEST_F(FormulaSearch, EveryKindOfFieldReadDecidesAsTheWholeNoteWould) {
  NOTEID memoA = Add("Memo", {"a"});
  NOTEID memoB = Add("Memo", {"x", "b"});
  NOTEID reply = Add("Reply", {"a"});
  NOTEID bare = Add(nullptr, {"c"});
  char byId[64];
  std::snprintf(byId, sizeof byId, "SELECT @NoteID = \"NT%08X\"", unsigned(memoB));
  struct Case {
    std::string formula;
    std::vector<NOTEID> ids;
  } cases[] = {
      {byId, {memoB}},
      {"SELECT FORM = \"memo\"", {memoA, memoB}},
      {"SELECT Subject = \"b\" | Form = \"Reply\"", {memoB, reply}},
      {"SELECT @Elements(Subject) = 2", {memoB}},
      {"SELECT !@IsAvailable(Form)", {bare}},
      {"SELECT NoSuchItem = \"\"", {memoA, memoB, reply, bare}},
      {"FIELD Mark := Form + \"!\"; SELECT Mark = \"Memo!\"", {memoA, memoB}},
      {"SELECT @IsNewDoc | @Modified < @Created | Form = \"Reply\"", {reply}},
      {"SELECT @Created <= @Now & Subject = \"c\"", {bare}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.formula.c_str()), c.ids) << c.formula;
}

// A callback that deletes or changes notes ahead of the search (through the same database
// handle) is seen by the rest of the search.
TEST_F(FormulaSearch, ACallbackMayDeleteOrChangeNotesAheadOfTheSearch) {
  for (bool remove : {true, false}) {
    NOTEID first = Add("Memo", {"a"});
    NOTEID second = Add("Memo", {"a"});
    NOTEID third = Add("Memo", {"a"});
    struct Ahead {
      DBHANDLE db;
      NOTEID victim;
      bool remove;
      std::vector<NOTEID> seen;
      static STATUS Cb(void* ctx, const SEARCH_MATCH* m, const void*) {
        auto* a = static_cast<Ahead*>(ctx);
        a->seen.push_back(m->ID);
        if (a->seen.size() > 1) return NOERROR;
        if (a->remove) return NSFNoteDelete(a->db, a->victim, UPDATE_NOSTUB);
        auto n = tolva_test::OpenNote(a->db, a->victim);
        NSFItemSetText(n, "Subject", "z", MAXWORD);
        return NSFNoteUpdate(n, 0);
      }
    } ahead{db_, remove ? second : third, remove, {}};
    FORMULAHANDLE f = Compile("SELECT Subject = \"a\"");
    ASSERT_EQ(NSFSearch(db_, f, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Ahead::Cb, &ahead,
                        nullptr),
              NOERROR);
    OSMemFree(f);
    EXPECT_EQ(ahead.seen, remove ? (std::vector<NOTEID>{first, third})
                                 : (std::vector<NOTEID>{first, second}));
    // The next round's notes are the only ones that match.
    for (NOTEID id : ahead.seen) NSFNoteDelete(db_, id, UPDATE_NOSTUB);
    if (!remove) NSFNoteDelete(db_, third, UPDATE_NOSTUB);
  }
}

TEST_F(FormulaSearch, ViewFormulaHandsColumnValuesToTheCallback) {
  NOTEID memo = Add("Memo", {"hello"});
  Add("Reply", {"other"});
  FORMULAHANDLE view = Compile("SELECT Form = \"Memo\"");
  ASSERT_EQ(NSFFormulaSummaryItem(view, "Subject", 7), NOERROR);
  FORMULAHANDLE col = Compile("@UpperCase(Subject)", "$1");
  ASSERT_EQ(NSFFormulaSummaryItem(view, "$1", 2), NOERROR);
  ASSERT_EQ(NSFFormulaMerge(col, view), NOERROR);
  OSMemFree(col);
  std::vector<Hit> hits;
  ASSERT_EQ(NSFSearch(db_, view, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &hits,
                      nullptr),
            NOERROR);
  OSMemFree(view);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, memo);
  EXPECT_EQ(hits[0].noteClass, NOTE_CLASS_DOCUMENT);
  const std::string& s = hits[0].summary;
  ASSERT_EQ(s.size(), 4u + 4u + 2 * (2u + 5u));
  const BYTE* p = reinterpret_cast<const BYTE*>(s.data());
  EXPECT_EQ(formula::GetWord(p), s.size());
  EXPECT_EQ(formula::GetWord(p + 2), 2);
  // The Subject item is a one-entry text list; the column computes a text.
  EXPECT_EQ(s.substr(8, 7), std::string("\x00\x05hello", 7));
  EXPECT_EQ(s.substr(s.size() - 7), std::string("\x00\x05HELLO", 7));
}

}  // namespace
