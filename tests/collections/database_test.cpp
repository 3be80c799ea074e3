// The database and document objects through their exported classes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "collections/document.h"
#include "fixture.h"
#include "support/cd_builder.h"
#include "support/view_support.h"
#include "tolva/database.h"
#include "tolva/document.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using namespace coll_test;

class Objects : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    MakeDocs("docs.nsf", 6);
    {
      tolva_test::Db db = tolva_test::OpenDb("docs.nsf");
      char info[NSF_INFO_SIZE] = {};
      NSFDbInfoGet(db, info);
      NSFDbInfoModify(info, INFOPARSE_TITLE, "Generated Documents");
      NSFDbInfoSet(db, info);
      NOTEHANDLE form = 0;
      NSFNoteCreate(db, &form);
      WORD cls = NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT;
      NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
      NSFItemSetText(form, "$TITLE", "Memo, the main form|Memo", MAXWORD);
      NSFNoteUpdate(form, 0);
      NSFNoteClose(form);
      MakeFolder(db, "Saved");
      NOTEHANDLE agent = 0;
      NSFNoteCreate(db, &agent);
      cls = NOTE_CLASS_FILTER;
      NSFNoteSetInfo(agent, _NOTE_CLASS, &cls);
      NSFItemSetText(agent, "$TITLE", "Mark", MAXWORD);
      NSFNoteUpdate(agent, 0);
      NSFNoteClose(agent);
    }
    TakeMessages();
  }
  static void MakeFolder(DBHANDLE db, const char* name) {
    tolva_test::MakeView(db, name, "SELECT @False", {{"Subject", "", VCF_SORTED}}, "F");
  }
  std::string Text(TolvaDatabase& d, const char* name, WORD size = 200) {
    std::vector<char> b(size + 1, 'z');
    WORD n = d.GetPropertyText(name, b.data(), size);
    EXPECT_EQ(b[n], 0);
    return std::string(b.data(), n);
  }
};

TEST_F(Objects, DatabaseProperties) {
  TolvaDatabase d(s.get(), "Somewhere/Acme", "docs.nsf");
  ASSERT_EQ(d.status, 0);  // the path alone is opened
  EXPECT_EQ(Text(d, "title"), "Generated Documents");
  EXPECT_EQ(Text(d, "Title", 5), "Gene");  // the size counts the terminator
  EXPECT_EQ(Text(d, "Server"), "Somewhere/Acme");
  EXPECT_EQ(Text(d, "FilePath"), "docs.nsf");
  EXPECT_EQ(Text(d, "DefaultForm"), "Memo");
  EXPECT_EQ(Text(d, "DefaultView"), "");
  EXPECT_EQ(Text(d, "Unknown"), "");
  EXPECT_EQ(d.GetPropertyNumber("Title"), 0.0);
  EXPECT_EQ(d.SetPropertyNumber("Title", 1), 0);
  EXPECT_EQ(d.SetPropertyText("Title", "New", 0), 0);
  EXPECT_EQ(d.SetPropertyText("Title=New", nullptr, 0), 1);
  EXPECT_EQ(d.SetPropertyText("Title", nullptr, 0), 0);
  EXPECT_EQ(d.SetPropertyText("Other", "x", 0), 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Quarn: Unable to set read-only property 'Title'"}));
  EXPECT_EQ(Text(d, "Title"), "Generated Documents");

  TolvaDatabase none(s.get(), nullptr, nullptr);
  EXPECT_EQ(none.status, ERR_FAILURE);
  EXPECT_EQ(none.UpdateWithJSON("", "[]", ""), ERR_BAD_ARG);  // no path to open
  EXPECT_EQ(Text(none, "Title"), "");
  gSuppressMessages = 1;
  TolvaDatabase missing(s.get(), nullptr, "missing.nsf");
  EXPECT_EQ(missing.status, ERR_DB_NOT_FOUND);
}

TEST_F(Objects, JsonSourcesAndCalculations) {
  TolvaDatabase d(s.get(), nullptr, "docs.nsf");
  // Without the JSON builders nothing is built, and the status word says why.
  gCollectionHooks.addDocsFromJSON = nullptr;
  gCollectionHooks.updateDocsFromJSON = nullptr;
  gCollectionHooks.createViewFromJSON = nullptr;
  EXPECT_EQ(d.AddDocsWithJSON("", "[{\"a\":1}]", ""), 0u);
  EXPECT_EQ(d.status, ERR_NOT_SUPPORTED);
  d.status = 7;
  EXPECT_EQ(d.AddDocsWithJSON("Bogus", "[]", ""), 0u);
  EXPECT_EQ(d.status, 7);  // a refused type leaves it alone
  EXPECT_EQ(d.AddDocsWithJSON("URL", "http://x", ""), 0u);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.AddViewWithJSON("V", "", "{not json", ""), 0);
  EXPECT_EQ(d.AddViewWithJSON("V", "inline", "{\"a\":1}", ""), 0);
  EXPECT_EQ(d.status, ERR_NOT_SUPPORTED);
  EXPECT_EQ(d.UpdateWithJSON("Bogus", "[]", ""), ERR_BAD_ARG);
  EXPECT_EQ(d.UpdateWithJSON("NONE", "[]", ""), 0);

  // The builders' statuses and counts reach the host.
  gCollectionHooks.addDocsFromJSON = [](LSXLsiSession*, DBHANDLE, WORD kind, const char*,
                                        const char* key, const char*, DWORD* count, int*) -> STATUS {
    *count = kind == 3 && key && std::strcmp(key, "K1") == 0 ? 4 : 1;
    return 1033;
  };
  gCollectionHooks.updateDocsFromJSON = [](LSXLsiSession*, DBHANDLE, WORD, const char*,
                                           const char*, const char*, int*) -> STATUS { return 546; };
  EXPECT_EQ(d.AddDocsWithJSON("INLINE-whatever", "[]", "Key=K1"), 4u);
  EXPECT_EQ(d.status, 1033);
  EXPECT_EQ(d.UpdateWithJSON("FILE", "[]", ""), 546);
  gCollectionHooks = CollectionHooks{};

  // CalculateFromJSON.
  double sum, avg, max, min;
  const char* four = "[{\"V\":1},{\"v\":\"2.5\"},{\"v\":\"abc\"},{\"w\":9}]";
  EXPECT_EQ(d.CalculateFromJSON("", four, "v", &sum, &avg, &max, &min, ""), 3u);
  EXPECT_DOUBLE_EQ(sum, 3.5);
  EXPECT_DOUBLE_EQ(avg, 3.5 / 3);
  EXPECT_DOUBLE_EQ(max, 2.5);
  EXPECT_DOUBLE_EQ(min, 0);
  EXPECT_EQ(d.CalculateFromJSON("", four, "v", &sum, &avg, &max, &min, "SkipInvalid=Yes"), 1u);
  EXPECT_DOUBLE_EQ(sum, 1);
  EXPECT_DOUBLE_EQ(min, 1);
  // Maximum and minimum start at the first value used.
  EXPECT_EQ(d.CalculateFromJSON(nullptr, "[{\"v\":4},{\"v\":7}]", "v", &sum, nullptr, &max, &min, ""), 2u);
  EXPECT_DOUBLE_EQ(min, 4);
  EXPECT_DOUBLE_EQ(max, 7);
  EXPECT_EQ(d.CalculateFromJSON("", "[{\"v\":-3},{\"v\":-7}]", "v", nullptr, nullptr, &max, nullptr, ""), 2u);
  EXPECT_DOUBLE_EQ(max, -3);
  EXPECT_EQ(d.CalculateFromJSON("", "{\"v\":5}", "v", &sum, nullptr, nullptr, nullptr, ""), 1u);
  // Values come from a root array only when its first element is an object; without an item
  // name each element is the value (objects are no numbers).
  for (const char* source : {"[1, 2, 3]", "[\"1\", {\"v\":2}]", "[]", "7", "\"7\""})
    for (const char* name : {"", "v"}) {
      sum = 99;
      EXPECT_EQ(d.CalculateFromJSON("", source, name, &sum, nullptr, nullptr, nullptr, ""), 0u) << source << name;
      EXPECT_DOUBLE_EQ(sum, 0) << source;
    }
  EXPECT_EQ(d.CalculateFromJSON("", "[{\"a\":1},{\"b\":2}, 5]", "", &sum, nullptr, nullptr, nullptr, ""), 3u);
  EXPECT_DOUBLE_EQ(sum, 5);
  // A text counts by the decimal number it begins with, else as 0: no words, no hexadecimal.
  struct Text {
    const char* text;
    double value;
  };
  for (const Text& t : {Text{"nan", 0}, Text{"inf", 0}, Text{"-Infinity", 0}, Text{"0x10", 0}, Text{"x1", 0},
                        Text{".", 0}, Text{"-", 0}, Text{"e5", 0}, Text{"12abc", 12}, Text{" -2.5e1x", -25},
                        Text{"+.5", 0.5}, Text{"3.", 3}, Text{"4e", 4}, Text{"4e+", 4}, Text{"1E2", 100},
                        Text{"0x", 0}, Text{"007", 7}}) {
    const std::string source = std::string("[{\"v\":\"") + t.text + "\"}]";
    EXPECT_EQ(d.CalculateFromJSON("", source.c_str(), "v", &sum, nullptr, nullptr, nullptr, ""), 1u) << t.text;
    EXPECT_DOUBLE_EQ(sum, t.value) << t.text;
  }
  EXPECT_EQ(d.CalculateFromJSON("Bogus", "[]", "", &sum, nullptr, nullptr, nullptr, ""), ERR_BAD_ARG);
  EXPECT_EQ(d.CalculateFromJSON("", "not json", "", &sum, nullptr, nullptr, nullptr, ""), 0u);
}

TEST_F(Objects, CurrentDocumentAndNotes) {
  TolvaDatabase d(s.get(), nullptr, "docs.nsf");
  const UNIVERSALNOTEID first = UnidOf(d.database, 4), second = UnidOf(d.database, 8);
  EXPECT_EQ(d.OpenNote(&first), 0);
  TolvaDocument* doc = d.document;
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(d.OpenNote(&second), 0);
  EXPECT_EQ(d.document, doc);  // one current document, now on the second note
  NOTEID id = 0;
  NSFNoteGetInfo(d.CurrentNoteHandle(), _NOTE_ID, &id);
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(std::memcmp(&doc->unid, &first, 16), 0);  // the UNID given at construction stays
  UNIVERSALNOTEID none{};
  EXPECT_NE(d.OpenNote(&none), 0);
  EXPECT_EQ(d.CloseNote(), 0);
  EXPECT_EQ(d.CurrentNoteHandle(), 0u);

  // A document made from a note handle keeps its UNID and owns the handle.
  NOTEHANDLE h = 0;
  ASSERT_EQ(NSFNoteOpen(d.database, 12, 0, &h), NOERROR);
  auto* byNote = new TolvaDocument(s.get(), &d, h);
  EXPECT_EQ(byNote->status, 0);
  byNote->CloseNote();
  EXPECT_EQ(byNote->note, 0u);
  EXPECT_EQ(byNote->OpenNote(), 0);
  NSFNoteGetInfo(byNote->note, _NOTE_ID, &id);
  EXPECT_EQ(id, 12u);
  const NOTEHANDLE reopened = byNote->note;
  delete byNote;
  WORD cls = 0;
  EXPECT_EQ(NSFNoteGetInfo(reopened, _NOTE_CLASS, &cls), ERR_HANDLE);
  EXPECT_EQ(NSFNoteGetInfo(h, _NOTE_CLASS, &cls), ERR_HANDLE);

  TolvaDocument orphan(s.get(), nullptr, &first);
  EXPECT_EQ(orphan.status, ERR_FAILURE);
  char text[8] = "x";
  EXPECT_EQ(orphan.GetPropertyText("Authors", text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  TakeMessages();
  EXPECT_EQ(orphan.SetPropertyText("Readers", "CN=x", 0), 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Quarn: Unable to set read-only property 'Readers'"}));
}

TEST_F(Objects, FoldersSeenThroughACollection) {
  TolvaDatabase d(s.get(), nullptr, "docs.nsf");
  const UNIVERSALNOTEID u = UnidOf(d.database, 8);
  ASSERT_EQ(d.OpenNote(&u), 0);
  TolvaDocument* doc = d.document;
  EXPECT_EQ(doc->AddToFolder("Saved"), 0);
  EXPECT_EQ(doc->AddToFolder("Saved"), 0);  // twice is no error
  EXPECT_EQ(doc->AddToFolder("Nowhere"), ERR_BAD_ARG);
  EXPECT_EQ(doc->AddToFolder(""), ERR_BAD_ARG);
  EXPECT_EQ(doc->AddToFolder("By Category"), ERR_NOT_FOUND);  // a view, not a folder
  {
    TolvaCollection col(s.get());
    EXPECT_EQ(col.AddByView("", "docs.nsf", "Saved", "", ""), 1u);
    EXPECT_EQ(WalkIds(&col, d.database), (std::vector<NOTEID>{8}));
  }
  EXPECT_EQ(doc->RemoveFromFolder("Saved"), 0);
  TolvaCollection after(s.get());
  EXPECT_EQ(after.AddByView("", "docs.nsf", "Saved", "", ""), 0u);
}

TEST_F(Objects, AgentsDoNotRunHere) {
  TolvaDatabase d(s.get(), nullptr, "docs.nsf");
  const UNIVERSALNOTEID u = UnidOf(d.database, 8);
  ASSERT_EQ(d.OpenNote(&u), 0);
  TolvaDocument* doc = d.document;
  EXPECT_EQ(doc->RunAgent("", ""), ERR_BAD_ARG);
  EXPECT_EQ(doc->RunAgent("Nobody", ""), ERR_NOT_FOUND);
  NSFItemSetText(doc->note, "SaveOptions", "0", MAXWORD);
  EXPECT_EQ(doc->RunAgent("Mark", "QuerySave=YES"), ERR_NOT_SUPPORTED);
  EXPECT_FALSE(NSFItemIsPresent(doc->note, "SaveOptions", MAXWORD));
  NSFItemSetText(doc->note, "SaveOptions", "1", MAXWORD);
  EXPECT_EQ(doc->RunAgent("Mark", "QuerySave=yes"), ERR_NOT_SUPPORTED);
  EXPECT_TRUE(NSFItemIsPresent(doc->note, "SaveOptions", MAXWORD));

  // The output copy: line ends as "<br>", within the session's buffer.
  CopyAgentOutput(s.get(), "one\ntwo\r\n", 9);
  EXPECT_STREQ(s->returnBuffer, "one<br>two\r<br>");
  EXPECT_EQ(s->returnLength, 15);
  std::string lines(65210, '\n');
  CopyAgentOutput(s.get(), lines.data(), DWORD(lines.size()));
  EXPECT_EQ(s->returnLength, 65340);  // 16,335 whole "<br>"s fit
  EXPECT_EQ(std::strlen(s->returnBuffer), 65340u);
}

// The text of a document's Body, through the formula language.
std::string BodyText(DBHANDLE db, NOTEID id) {
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  FORMULAHANDLE f = 0;
  WORD len = 0;
  EXPECT_EQ(NSFFormulaCompile(nullptr, 0, "@Text(Body)", MAXWORD, &f, &len, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            NOERROR);
  HCOMPUTE compute = 0;
  EXPECT_EQ(NSFComputeStart(0, OSLockObject(f), len, &compute), NOERROR);
  OSUnlockObject(f);
  OSMemFree(f);
  DHANDLE result = 0;
  DWORD resultLen = 0;
  EXPECT_EQ(NSFComputeEvaluate(compute, note, &result, &resultLen, nullptr, nullptr, nullptr),
            NOERROR);
  std::string body;
  if (result && resultLen >= 2) {
    const char* p = static_cast<const char*>(OSLockObject(result));
    body.assign(p + 2, resultLen - 2);
    OSUnlockObject(result);
    OSMemFree(result);
  }
  NSFComputeStop(compute);
  return body;
}

TEST_F(Objects, ItemsAndChunksSavedAndReadBack) {
  NOTEID twoParagraphs = 0;
  {
    TolvaDatabase d(s.get(), nullptr, "docs.nsf");
    const UNIVERSALNOTEID u = UnidOf(d.database, 8);
    ASSERT_EQ(d.OpenNote(&u), 0);
    TolvaDocument* doc = d.document;
    EXPECT_EQ(doc->ConnectRTItem("Body", 0), 0);
    TolvaRTItem* item = doc->item;
    TolvaRTChunk* chunk = doc->chunk;
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(doc->ConnectRTItem("BODY", 0), 0);  // the same item: nothing changes
    EXPECT_EQ(doc->item, item);
    EXPECT_EQ(doc->chunk, chunk);
    EXPECT_EQ(chunk->AppendText(" Appended here.", 15, nullptr), 0);
    EXPECT_EQ(doc->item->Save(), 0);
    EXPECT_EQ(doc->ConnectRTItem("", 0), 0);  // disconnects
    EXPECT_EQ(doc->item, nullptr);
    EXPECT_NE(doc->ConnectRTItem("Missing", 0), 0);
    EXPECT_EQ(doc->item, nullptr);

    // DefineRTChunk connects "Body" when no item is, and reuses the item's own chunk.
    const UNIVERSALNOTEID u2 = UnidOf(d.database, 12);
    ASSERT_EQ(d.OpenNote(&u2), 0);
    doc = d.document;
    EXPECT_EQ(doc->DefineRTChunk(""), 0);
    ASSERT_NE(doc->item, nullptr);
    EXPECT_EQ(doc->chunk, doc->item->chunk);
    TolvaRTChunk* own = doc->chunk;
    EXPECT_EQ(doc->DefineRTChunk("everything"), 0);
    EXPECT_EQ(doc->chunk, own);

    // Real definitions, on a body in the order Notes writes it (paragraph, definition,
    // reference, text): the second paragraph is appended to at its end.
    {
      using namespace tolva_test;
      twoParagraphs = AddDoc(d.database, {{"Form", "Memo"}});
      Note n = OpenNote(d.database, twoParagraphs);
      const std::vector<CdRecord> records = {CdParagraph(),     CdPabDefinition(1),
                                             CdPabReference(1), CdText("First paragraph."),
                                             CdParagraph(),     CdPabReference(1),
                                             CdText("Second paragraph.")};
      ASSERT_EQ(AppendRaw(n, "Body", 0, CompositeValue(records)), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    }
    // Moving the document to another note lets the item of the old one go.
    ASSERT_NE(doc->item, nullptr);
    const UNIVERSALNOTEID u3 = UnidOf(d.database, twoParagraphs);
    ASSERT_EQ(d.OpenNote(&u3), 0);
    ASSERT_EQ(d.document, doc);
    EXPECT_EQ(doc->item, nullptr);
    EXPECT_EQ(doc->chunk, nullptr);
    EXPECT_EQ(doc->DefineRTChunk("Paragraph 2"), 0);
    ASSERT_NE(doc->chunk, nullptr);
    EXPECT_NE(doc->chunk, doc->item->chunk);
    EXPECT_STREQ(doc->chunk->Definition, "Paragraph 2");
    EXPECT_EQ(doc->chunk->AppendText(" Appended.", 10, nullptr), 0);
    // Defining the next chunk lets the previous one go (the sanitizer build sees a leak
    // otherwise).
    EXPECT_EQ(doc->DefineRTChunk("Paragraph 1; Text Substr 'First' 1"), 0);
    ASSERT_NE(doc->chunk, nullptr);
    EXPECT_EQ(doc->chunk->Exists(), 1);
    EXPECT_EQ(doc->DefineRTChunk("Paragraph 1; Text Substr 'Second' 1"), 0);
    EXPECT_EQ(doc->chunk->Exists(), 0);
    // A definition that does not parse defines nothing and says so.
    EXPECT_EQ(doc->DefineRTChunk("Paragraph 2; Nonsense 7"), ERR_BAD_ARG);
    EXPECT_EQ(doc->chunk, nullptr);
    EXPECT_EQ(doc->DefineRTChunk(""), 0);
    EXPECT_EQ(doc->chunk, doc->item->chunk);
    EXPECT_EQ(doc->item->Save(), 0);
  }
  // A new session reads what was saved.
  s.reset();
  s = std::make_unique<LSXLsiSession>();
  tolva_test::Db db = tolva_test::OpenDb("docs.nsf");
  const std::string body = BodyText(db, 8);
  EXPECT_NE(body.find("Generated body of record 2."), std::string::npos) << body;
  EXPECT_NE(body.find("Appended here."), std::string::npos) << body;
  const std::string two = BodyText(db, twoParagraphs);
  EXPECT_NE(two.find("First paragraph."), std::string::npos) << two;
  EXPECT_NE(two.find("Second paragraph. Appended."), std::string::npos) << two;
  EXPECT_EQ(two.find("First paragraph. Appended."), std::string::npos) << two;
}

}  // namespace
