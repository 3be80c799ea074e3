// Full-text search: the query language over a small corpus, keeping the index in step with
// the documents, result tables, restrictions, limits, and hostile query text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

// Fills a fresh database with seven small documents and one form, then checks which of them a
// query finds. SetUp opens the single search handle and writes the documents through Doc, whose
// returned note IDs become the expected answers. Most checks go through Search, which runs one
// query, turns the returned ID table into a vector and frees the table. No test has to build the
// index first, because a search brings it up to date. Corpus words are chosen to overlap, so
// changing one document's text can change the expected IDs of many queries.
class FullText : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    db_ = tolva_test::CreateDb("ft.nsf");
    ASSERT_EQ(FTOpenSearch(&search_), NOERROR);
    d1_ = Doc("Quarterly report", "The budget for the garden project was approved.");
    d2_ = Doc("Garden party", "Bring salad and drinks. The party starts at noon.");
    d3_ = Doc(U8("Café meeting"), U8("Discussed the café menu"), [](NOTEHANDLE n) {
      NSFItemAppendTextList(n, "Tags", "coffee", MAXWORD, TRUE);
      NSFItemAppendTextList(n, "Tags", "budget", MAXWORD, TRUE);
    });
    // The hyphen matters: "kick" is found as a word of "kick-off", while "kickoff" comes from the
    // subject. "budgeting" must match budg* and *ing but not the plain word budget.
    d4_ = Doc("Project kickoff", "kick-off of the new project; budgeting starts", [](NOTEHANDLE n) {
      double amount = 4200;
      NSFItemSetNumber(n, "Amount", &amount);
    });
    d5_ = Doc(U8("Résumé"), "Curriculum vitae attached");
    // With no body and its only distinctive word in a "$" item, this document turns up just for
    // queries such as NOT budget or *.
    d6_ = Doc("Other", "", [](NOTEHANDLE n) { NSFItemSetText(n, "$Hidden", "secret", MAXWORD); });
    // The only document with a Form item, which is what the view's selection formula picks out in
    // the restriction test.
    d7_ = Doc("Zebra crossing", "", [](NOTEHANDLE n) { NSFItemSetText(n, "Form", "Memo", MAXWORD); });
    // Design notes are not searched.
    tolva_test::Note form = tolva_test::NewNote(db_);
    // The form's subject is "budget", so if design notes were indexed, the query budget would
    // return one ID too many.
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    NSFItemSetText(form, "Subject", "budget", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  }
  // Runs before the fixture's members are destroyed, so the handle is closed while db_ still
  // exists. A zero handle means FTOpenSearch never succeeded.
  void TearDown() override {
    if (search_) FTCloseSearch(search_);
  }

  static std::string U8(const char* utf8) { return LmbcsFromUtf8(utf8); }

  // Saves one document and returns its note ID. The checks inside are EXPECT, not ASSERT, because
  // gtest's ASSERT macros return without a value and do not compile in a function that returns
  // one.
  NOTEID Doc(const std::string& subject, const std::string& body,
             const std::function<void(NOTEHANDLE)>& more = nullptr) {
    tolva_test::Note n = tolva_test::NewNote(db_);
    NSFItemSetText(n, "Subject", subject.c_str(), MAXWORD);
    // An empty body leaves the Body item out altogether rather than storing an empty one. The
    // compound text context has to be closed before the note is saved, since closing is what puts
    // the text into the note.
    if (!body.empty()) {
      DHANDLE ctx = 0;
      EXPECT_EQ(CompoundTextCreate(n, "Body", &ctx), NOERROR);
      EXPECT_EQ(CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, body.c_str(), MAXDWORD, nullptr),
                NOERROR);
      EXPECT_EQ(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0), NOERROR);
    }
    // The extra items go in before the update, so they are part of the saved note that gets
    // indexed.
    if (more) more(n);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    // The ID is read only after the update, because a new note gets its ID when it is first saved.
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    return id;
  }

  struct Result {
    STATUS status = 0;
    DWORD count = 0;
    std::vector<NOTEID> ids;
  };
  // A limit of 0 means no limit, and a view or refine table of 0 means no restriction. The refine
  // table stays the caller's to destroy. On failure no table comes back, so ids stays empty and
  // status tells why.
  Result Search(const std::string& query, HCOLLECTION view = 0, DWORD limit = 0, DHANDLE refine = 0) {
    Result r;
    DHANDLE table = 0;
    r.status = FTSearch(db_, &search_, view, query.c_str(), FT_SEARCH_SET_COLL, limit, refine, &r.count, &table,
                        nullptr);
    if (table) {
      NOTEID id;
      // IDScan restarts when its flag is TRUE and continues from id when FALSE, so id must keep
      // its value between rounds. IDs come out in ascending order, not by score.
      for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) r.ids.push_back(id);
      IDDestroyTable(table);
    }
    return r;
  }

  tolva_test::Db db_;
  DHANDLE search_ = 0;
  NOTEID d1_ = 0, d2_ = 0, d3_ = 0, d4_ = 0, d5_ = 0, d6_ = 0, d7_ = 0;
};

TEST_F(FullText, QueryLanguage) {
  // Precedence example: in "garden OR coffee AND menu", coffee AND menu gives d3_, and garden then
  // adds d1_ and d2_. Grouping from the left would leave d3_ alone. Wildcards must cover the whole
  // word, so b?dget does not reach "budgeting" in d4_.
  struct Case {
    std::string query;
    std::vector<NOTEID> want;
  } cases[] = {
      {"budget", {d1_, d3_}},  // rich text and text lists; "budgeting" is another word
      {"BUDGET", {d1_, d3_}},
      {"cafe", {d3_}},         // accents do not count
      {U8("résumé"), {d5_}},
      {"\"garden project\"", {d1_}},
      {"\"project garden\"", {}},
      {"garden AND party", {d2_}},
      {"garden & party", {d2_}},
      {"garden party", {d2_}},  // nothing between: AND
      {"garden OR coffee", {d1_, d2_, d3_}},
      {"garden | coffee", {d1_, d2_, d3_}},
      {"garden NOT party", {d1_}},
      {"garden and not party", {d1_}},
      {"garden & !party", {d1_}},
      {"NOT budget", {d2_, d4_, d5_, d6_, d7_}},
      {"!(budget | garden)", {d4_, d5_, d6_, d7_}},
      {"budg*", {d1_, d3_, d4_}},
      {"b?dget", {d1_, d3_}},
      {"*ing", {d2_, d3_, d4_, d7_}},  // bring, meeting, budgeting, crossing
      {"pro*ct", {d1_, d4_}},
      {"caf?", {d3_}},
      {"[Subject] CONTAINS garden", {d2_}},
      {"[subject] contains (garden OR project)", {d2_, d4_}},
      {"FIELD Subject CONTAINS project", {d4_}},
      {"[Tags] CONTAINS budget", {d3_}},
      {"[Body] CONTAINS \"the party\"", {d2_}},
      {"(garden OR kickoff) AND project", {d1_, d4_}},
      {"garden OR coffee AND menu", {d1_, d2_, d3_}},  // AND binds tighter
      {"4200", {d4_}},
      {"kick", {d4_}},
      {"secret", {}},  // "$" items are not indexed
      {"\"and\"", {d2_}},
      {"nothingmatches", {}},
      {"zzz*", {}},
      {"*", {d1_, d2_, d3_, d4_, d5_, d6_, d7_}},
      {"[Tags] CONTAINS *", {d3_}},
  };
  for (const Case& c : cases) {
    Result r = Search(c.query);
    EXPECT_EQ(r.status, NOERROR) << c.query;
    std::vector<NOTEID> want = c.want;
    // Search returns IDs in ascending order, so the expected list is sorted to match, however the
    // case wrote it.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.ids, want) << c.query;
    EXPECT_EQ(r.count, want.size()) << c.query;
  }
}

TEST_F(FullText, BadQueriesAndHostileText) {
  for (const char* q : {"", "   ", "(garden", "garden)", "\"open", "garden AND", "OR garden", "NOT",
                        "[Subject] garden", "[Subject CONTAINS garden", "FIELD CONTAINS x", "[] CONTAINS x"}) {
    // Starts at a nonzero value so that the check for 0 proves a refused query resets the count.
    // Search could not show this, as its count already starts at 0.
    DWORD count = 7;
    DHANDLE table = 0;
    EXPECT_EQ(FTSearch(db_, &search_, 0, q, FT_SEARCH_SET_COLL, 0, 0, &count, &table, nullptr), ERR_BAD_ARG) << q;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(table, 0u);
  }
  // Text that means something to SQL or to the index's own syntax is only text here.
  for (const char* q : {"col:garden", "NEAR(garden party)", "garden^2", "'; DROP TABLE notes; --", "body:*",
                        "\"x\"\" OR \"\"y\"", "-garden", "+garden"}) {
    // Only the status is checked for these; which documents they match is left open. The lines
    // after the loop confirm that the index and the notes still answer.
    Result r = Search(q);
    EXPECT_EQ(r.status, NOERROR) << q;
  }
  EXPECT_EQ(Search("garden").ids, (std::vector<NOTEID>{d1_, d2_}));
  tolva_test::Note n = tolva_test::OpenNote(db_, d1_);
  EXPECT_NE(n.get(), 0u);
}

TEST_F(FullText, ChangesAreFoundAfterReindexing) {
  // This first search builds the index, which is why the FTIndex call right after it has nothing
  // to add, update or delete.
  EXPECT_EQ(Search("zebra").ids, (std::vector<NOTEID>{d7_}));
  FT_INDEX_STATS stats{};
  ASSERT_EQ(FTIndex(db_, 0, nullptr, &stats), NOERROR);
  EXPECT_EQ(stats.DocsAdded + stats.DocsUpdated + stats.DocsDeleted, 0u);  // already up to date

  {
    tolva_test::Note n = tolva_test::OpenNote(db_, d7_);
    NSFItemSetText(n, "Subject", "Horse crossing", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  ASSERT_EQ(NSFNoteDelete(db_, d5_, 0), NOERROR);
  // Deleted without leaving a stub, unlike d5_ above, so the index has to notice a document that
  // has vanished without trace as well as one with a deletion stub.
  ASSERT_EQ(NSFNoteDelete(db_, d6_, UPDATE_NOSTUB), NOERROR);
  NOTEID d8 = Doc("Budget review", "");

  // One pass over all the changes: d8 is added, d7_ updated, d5_ and d6_ deleted.
  ASSERT_EQ(FTIndex(db_, 0, nullptr, &stats), NOERROR);
  EXPECT_EQ(stats.DocsAdded, 1u);
  EXPECT_EQ(stats.DocsUpdated, 1u);
  EXPECT_EQ(stats.DocsDeleted, 2u);
  EXPECT_GT(stats.BytesIndexed, 0u);
  EXPECT_TRUE(Search("zebra").ids.empty());
  EXPECT_EQ(Search("horse").ids, (std::vector<NOTEID>{d7_}));
  EXPECT_TRUE(Search("resume").ids.empty());
  // These expected lists are not sorted, so they rely on later documents getting higher note IDs.
  EXPECT_EQ(Search("budget").ids, (std::vector<NOTEID>{d1_, d3_, d8}));
  EXPECT_EQ(Search("NOT budget").ids, (std::vector<NOTEID>{d2_, d4_, d7_}));

  // A search catches up by itself.
  NOTEID d9 = Doc("Quokka sighting", "");
  EXPECT_EQ(Search("quokka").ids, (std::vector<NOTEID>{d9}));

  // The index lives in the file: another handle sees it; a rebuild gives the same answers.
  tolva_test::Db other = tolva_test::OpenDb("ft.nsf");
  DWORD count = 0;
  // Runs the same search handle against a second database handle, with no options and no table
  // pointer: only the count is wanted.
  ASSERT_EQ(FTSearch(other, &search_, 0, "quokka", 0, 0, 0, &count, nullptr, nullptr), NOERROR);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(FTIndex(db_, FT_INDEX_REINDEX, nullptr, &stats), NOERROR);
  // A rebuild counts every document as added: the original seven less d5_ and d6_, plus d8 and d9,
  // make 7. The form is not counted.
  EXPECT_EQ(stats.DocsAdded, 7u);
  EXPECT_EQ(Search("budget").ids, (std::vector<NOTEID>{d1_, d3_, d8}));
  ASSERT_EQ(FTDeleteIndex(db_), NOERROR);
  // With the index deleted, this search has to create it again before it can answer.
  EXPECT_EQ(Search("horse").ids, (std::vector<NOTEID>{d7_}));
}

// A mail's body (MIME part items) gives the index the words of its text parts, as a rich-text
// body does: plain, quoted-printable, base64 HTML (markup left out), UTF-16 with its mark, an
// enriched text, Korean labelled EUC-KR, the preamble of a multipart that holds no parts; not
// those of a picture, an attached file or an item kept from readers.
TEST_F(FullText, MailBodiesAreIndexed) {
  // Builds one MIME part item: the fixed header in its stored layout, then the part's own headers,
  // then its body. headersLength includes the blank line that ends the headers. Both lengths are
  // cast to WORD, so headers and body together must stay below 65536 bytes.
  auto part = [](NOTEHANDLE n, const char* item, BYTE type, const std::string& headers, const std::string& body) {
    MIME_PART header{};
    header.version = MIME_PART_VERSION;
    header.flags = headers.empty() ? 0 : MIME_PART_HAS_HEADERS;
    header.partType = type;
    header.byteCount = WORD(headers.size() + body.size());
    header.headersLength = WORD(headers.size());
    std::string value(ODSLength(_MIME_PART), '\0');
    // ODSWriteMemory moves the pointer it is given past what it wrote, so it gets a separate
    // variable. The space is sized with ODSLength because the stored form need not match the size
    // of the struct in memory.
    void* at = value.data();
    ODSWriteMemory(&at, _MIME_PART, &header, 1);
    value += headers + body;
    // Appending under a name already in use adds another item instead of replacing the first, so
    // the order of these calls is the order of the message's parts.
    EXPECT_EQ(NSFItemAppend(n, 0, item, WORD(std::strlen(item)), TYPE_MIME_PART, value.data(), DWORD(value.size())),
              NOERROR);
  };
  const NOTEID mail = Doc("Holiday mail", "", [&](NOTEHANDLE n) {
    part(n, "Body", MIME_PART_PROLOG, "Content-Type: multipart/mixed; boundary=b\r\n\r\n", "");
    // The "=" at the line end is a soft line break, so the decoded text reads "week". Indexing the
    // raw body would miss that word.
    part(n, "Body", MIME_PART_BODY, "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
         "the picture of the we=\r\nek");
    // "<p>lighthouse <b>harbour</b></p>"
    part(n, "Body", MIME_PART_BODY, "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "PHA+bGlnaHRob3VzZSA8Yj5oYXJib3VyPC9iPjwvcD4=");
    // "pelican" in UTF-16, little-endian after its mark
    part(n, "Body", MIME_PART_BODY,
         "Content-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "//5wAGUAbABpAGMAYQBuAA==");
    part(n, "Body", MIME_PART_BODY, "Content-Type: text/enriched\r\n\r\n", "<bold>walrus</bold>");
    // Korean as mail programs label it: "euc-kr" over windows-949's extended syllables
    // ("똠방각하"), as browsers read that label.
    part(n, "Body", MIME_PART_BODY, "Content-Type: text/plain; charset=euc-kr\r\n\r\n",
         "\x8c\x63\xb9\xe6\xb0\xa2\xc7\xcf");
    part(n, "Body", MIME_PART_BODY, "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "R0lGODlh");
    part(n, "Body", MIME_PART_BODY, "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\n",
         "octopus");
    part(n, "Body", MIME_PART_EPILOG, "", "");
    part(n, "$Kept", MIME_PART_BODY, "Content-Type: text/plain\r\n\r\n", "narwhal");
    // A multipart whose boundary never comes: its text is its opening item's preamble.
    part(n, "Other", MIME_PART_PROLOG, "Content-Type: multipart/mixed; boundary=never\r\n\r\n", "seahorse");
    part(n, "Other", MIME_PART_EPILOG, "", "");
  });
  // The last query shows that words from a MIME part can also be found through the name of the
  // item holding them.
  for (const char* word : {"week", "lighthouse", "harbour", "pelican", "walrus", "seahorse", "[Body] CONTAINS picture"})
    EXPECT_EQ(Search(word).ids, (std::vector<NOTEID>{mail})) << word;
  EXPECT_EQ(Search(U8("똠방각하")).ids, (std::vector<NOTEID>{mail}));
  // "bold" occurs only as enriched-text markup and "multipart" only in part headers, so finding
  // either would mean that more than the decoded text was indexed.
  for (const char* word : {"R0lGODlh", "octopus", "narwhal", "bold", "multipart"})
    EXPECT_TRUE(Search(word).ids.empty()) << word;
}

TEST_F(FullText, ResultsRestrictionsAndLimits) {
  // Taken before the first search and compared at the very end, so a table, formula or collection
  // left unfreed in between fails the test.
  const size_t liveBefore = nrt_test::LiveMemoryHandles();
  // No match: success, nothing counted, an empty table.
  DWORD count = 9;
  DHANDLE table = 0;
  ASSERT_EQ(FTSearch(db_, &search_, 0, "nothingmatches", FT_SEARCH_SET_COLL, 0, 0, &count, &table, nullptr),
            NOERROR);
  EXPECT_EQ(count, 0u);
  ASSERT_NE(table, 0u);
  EXPECT_EQ(IDEntries(table), 0u);
  IDDestroyTable(table);
  // Without the table option only the count comes back.
  table = 0;
  ASSERT_EQ(FTSearch(db_, &search_, 0, "garden", 0, 0, 0, &count, &table, nullptr), NOERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(table, 0u);

  // A limit keeps the best-scoring documents: the one holding both words.
  Result best = Search("garden OR party", 0, 1);
  EXPECT_EQ(best.ids, (std::vector<NOTEID>{d2_}));
  EXPECT_EQ(best.count, 1u);

  // A refine table keeps its ids only.
  DHANDLE refine = 0;
  // The query alone finds d1_, d2_ and d3_; the table holds d1_ and d5_, so only d1_ is in both.
  IDCreateTable(4, &refine);
  IDInsert(refine, d1_, nullptr);
  IDInsert(refine, d5_, nullptr);
  EXPECT_EQ(Search("garden OR coffee", 0, 0, refine).ids, (std::vector<NOTEID>{d1_}));
  IDDestroyTable(refine);

  // A view keeps its documents only.
  tolva_test::Note v = tolva_test::NewNote(db_);
  WORD cls = NOTE_CLASS_VIEW;
  NSFNoteSetInfo(v, _NOTE_CLASS, &cls);
  NSFItemSetText(v, "$TITLE", "Memos", MAXWORD);
  FORMULAHANDLE f = 0;
  WORD len = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "SELECT Form = \"Memo\"", MAXWORD, &f, &len, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
            NOERROR);
  // The item takes a copy of the compiled formula, so its memory can be unlocked and freed before
  // the view is saved.
  NSFItemAppend(v, ITEM_SUMMARY, "$Formula", MAXWORD, TYPE_FORMULA, OSLockObject(f), len);
  OSUnlockObject(f);
  OSMemFree(f);
  ASSERT_EQ(NSFNoteUpdate(v, 0), NOERROR);
  NOTEID viewId = 0;
  NSFNoteGetInfo(v, _NOTE_ID, &viewId);
  HCOLLECTION coll = 0;
  ASSERT_EQ(NIFOpenCollection(db_, db_, viewId, 0, &coll), NOERROR);
  // Without the view this would also find d1_ and d2_; only d7_ has the Form value the view
  // selects.
  EXPECT_EQ(Search("crossing OR garden", coll).ids, (std::vector<NOTEID>{d7_}));
  EXPECT_TRUE(Search("garden", coll).ids.empty());
  NIFCloseCollection(coll);
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), liveBefore);
}

TEST_F(FullText, SearchHandles) {
  DWORD count = 0;
  DHANDLE bogus = 0x1234;
  EXPECT_EQ(FTSearch(db_, &bogus, 0, "garden", 0, 0, 0, &count, nullptr, nullptr), ERR_HANDLE);
  EXPECT_EQ(FTSearch(0x4321, &search_, 0, "garden", 0, 0, 0, &count, nullptr, nullptr), ERR_HANDLE);
  // A missing pointer to the search handle is a bad argument, whereas a handle value that was
  // never issued is ERR_HANDLE.
  EXPECT_EQ(FTSearch(db_, nullptr, 0, "garden", 0, 0, 0, &count, nullptr, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(FTIndex(0x4321, 0, nullptr, nullptr), ERR_HANDLE);

  // A handle left open is closed with its database.
  DBHANDLE second = 0;
  ASSERT_EQ(NSFDbReopen(db_, &second), NOERROR);
  DHANDLE left = 0;
  ASSERT_EQ(FTOpenSearch(&left), NOERROR);
  // Searching through the second database handle ties left to it, so closing that handle closes
  // left too, although db_ stays open on the same file.
  ASSERT_EQ(FTSearch(second, &left, 0, "garden", 0, 0, 0, &count, nullptr, nullptr), NOERROR);
  NSFDbClose(second);
  DHANDLE next = 0;
  // Opened before left is tried again: should the new handle take over the old one's place, the
  // stale value must still be refused and must not close next.
  ASSERT_EQ(FTOpenSearch(&next), NOERROR);
  EXPECT_EQ(FTSearch(db_, &left, 0, "garden", 0, 0, 0, &count, nullptr, nullptr), ERR_HANDLE);
  EXPECT_EQ(FTCloseSearch(left), ERR_HANDLE);
  EXPECT_EQ(FTCloseSearch(next), NOERROR);
  EXPECT_EQ(FTCloseSearch(next), ERR_HANDLE);
}

}  // namespace
