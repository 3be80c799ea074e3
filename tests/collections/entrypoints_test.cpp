// The export and generate entry points: extension checks, the hand-over to the exporters
// (through test hooks), the answers while no exporter is installed, the one-document readers,
// the HTML view's column formula, the attachment exports and the rendering survey.
#include <cstring>
#include <string>
#include <vector>

#include "attachments/note_attachments.h"
#include "collections/viewdesign.h"
#include "support/cd_builder.h"
#include "fixture.h"
#include "session/design.h"
#include "session/session.h"

namespace {

using namespace coll_test;

// What the test exporters were handed.
struct Call {
  std::string kind, path, format, itemList, linked, options;
  WORD exportFormat = 0;
  int toFile = 0;
  bool hasOutput = false;
  bool hasUnid = false;
  UNIVERSALNOTEID unid{};
  WORD mode = 0;
};
std::vector<Call> gCalls;

std::string Text(const char* s) { return s ? s : "(null)"; }

void FakeIter(TolvaCollection* c, const char* path, const char* format, const char* itemList,
              const char* linked, WORD exportFormat, const char* options, WORD, char* output,
              int toFile, const UNIVERSALNOTEID* unid, QueryLinkDataCallback, ActOnTextCallback) {
  Call call{"iter", Text(path), Text(format), Text(itemList), Text(linked), Text(options),
            exportFormat, toFile, output != nullptr, unid != nullptr};
  if (unid) call.unid = *unid;
  gCalls.push_back(call);
  if (output) std::strcpy(output, unid ? "{\"one\":1}" : "[]");
  if (options && std::strstr(options, "Fail=Yes")) c->status = 1033;
}

void FakeEPub(TolvaCollection*, const char* path, const char* format, const char* options, WORD,
              QueryLinkDataCallback, TolvaRTItem*, TolvaRTItem*) {
  gCalls.push_back({"epub", Text(path), Text(format), "", "", Text(options)});
}

void FakeMime(TolvaCollection*, const char* path, WORD mode, const char*, const char* format,
              const char*, WORD, const char* options, WORD, char* output, DWORD* outputLength,
              int toFile, ActOnTextCallback, QueryLinkDataCallback, TolvaRTItem*, TolvaRTItem*) {
  Call call{"mime", Text(path), Text(format), "", "", Text(options), 0, toFile, output != nullptr};
  call.mode = mode;
  gCalls.push_back(call);
  if (output && outputLength && *outputLength >= 6) {
    std::strcpy(output, "hello");
    *outputLength = 5;
  }
}

std::vector<std::string> gAttached;
STATUS FakeAttach(DBHANDLE, NOTEHANDLE, const char* name, const void* bytes, DWORD length) {
  gAttached.push_back(std::string(name) + "=" + std::string(static_cast<const char*>(bytes), length));
  return NOERROR;
}

class EntryPoints : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    // Read after the session is up: the first session of the process installs the hook.
    savedCount = gSessionHooks.countRenderingFeatures;
    MakeDocs("docs.nsf", 6);
    db = tolva_test::OpenDb("docs.nsf");
    col = NewCollection();
    ASSERT_EQ(col->AddByFormula("", "docs.nsf", "", ""), 6u);
    gCalls.clear();
    gAttached.clear();
    TakeMessages();
  }
  void TearDown() override {
    gCollectionHooks = CollectionHooks{};
    gSessionHooks.countRenderingFeatures = savedCount;
    db.Close();
    CollectionTest::TearDown();
  }
  void InstallFakes() {
    gCollectionHooks.saveAsIter = FakeIter;
    gCollectionHooks.saveAsEPub = FakeEPub;
    gCollectionHooks.saveAsMIME = FakeMime;
    gCollectionHooks.attachBufferAsFile = FakeAttach;
  }
  tolva_test::Db db;
  TolvaCollection* col = nullptr;
  STATUS (*savedCount)(NOTEHANDLE, const char*, DWORD*) = nullptr;
};

TEST_F(EntryPoints, ExtensionChecks) {
  InstallFakes();
  struct Case {
    int (*run)(TolvaCollection*, const char*);
    const char* path;
    bool accepted;
  };
  auto csv = [](TolvaCollection* c, const char* p) { return c->ExportToCSV(p, "A", "", nullptr); };
  auto json = [](TolvaCollection* c, const char* p) { return c->ExportToJSON(p, "A", "", 0, nullptr); };
  auto xml = [](TolvaCollection* c, const char* p) { return c->ExportToXML(p, "A", "", 0, nullptr); };
  auto epub = [](TolvaCollection* c, const char* p) { return c->ExportToEPub(p, "", 0); };
  auto html = [](TolvaCollection* c, const char* p) { return c->ExportToHTML(p, "HTML", "", 0); };
  auto web = [](TolvaCollection* c, const char* p) {
    return c->ExportToWebArchive(p, nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
  };
  auto mail = [](TolvaCollection* c, const char* p) {
    return c->ExportToMailArchive(p, nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
  };
  auto view = [](TolvaCollection* c, const char* p) {
    return c->ExportToHTMLView(p, "HTML", 0, "", "A", "", 0);
  };
  auto asView = [](TolvaCollection* c, const char* p) { return c->ExportAsView(p, "V", "HTML", "", "", 0); };
  const Case cases[] = {
      {csv, "out.JSON", false},        {csv, "out.txt", true},         {csv, "out", true},
      {json, "out.csv", false},        {json, "out.json", true},       {xml, "x.json", false},
      {xml, "x.xml", true},            {epub, "book.html", false},     {epub, "book.xhtml", true},
      {html, "page.epub", false},      {html, "page.xml", true},       {web, "a.eml", false},
      {web, "a.mht", true},            {mail, "a.mht", false},         {mail, "a.eml", true},
      {view, "v.csv", false},          {view, "v.html", true},         {asView, "v.xml", false},
      {csv, "c:\\data.old\\export", true}, {mail, "c:\\data.old\\export", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    gCalls.clear();
    col->status = ERR_FAILURE;  // a stale status from an earlier call
    EXPECT_EQ(k.run(col, k.path), k.accepted ? 1 : 0);
    EXPECT_EQ(gCalls.size(), k.accepted ? 1u : 0u);
    EXPECT_EQ(col->status, k.accepted ? 0 : ERR_BAD_ARG);
    EXPECT_EQ(col->error, k.accepted ? 0 : 20017);
  }
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "QUARN: Invalid extension '.JSON' for CSV file. Should be '.csv' or '.txt'");
  // The call as the exporter sees it.
  gCalls.clear();
  EXPECT_EQ(col->ExportToCSV("out.csv", "Subject,Form", "Sep=;", "Linked"), 1);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].format, "XHTML");
  EXPECT_EQ(gCalls[0].exportFormat, kExportCSV);
  EXPECT_EQ(gCalls[0].toFile, 1);
  EXPECT_EQ(gCalls[0].linked, "Linked");
  EXPECT_FALSE(gCalls[0].hasOutput);
  // The exporter's failure reaches the answer.
  EXPECT_EQ(col->ExportToJSON("out.json", "Subject", "Fail=Yes", 0, nullptr), 0);
  EXPECT_EQ(col->status, 1033);
}

TEST_F(EntryPoints, WithoutExportersEverythingSaysNotSupported) {
  gCollectionHooks = CollectionHooks{};
  EXPECT_EQ(col->ExportToCSV("out.csv", "Subject", "", nullptr), 0);
  EXPECT_EQ(col->status, ERR_NOT_SUPPORTED);
  EXPECT_EQ(col->ExportToEPub("b.epub", "", 0), 0);
  EXPECT_EQ(col->status, ERR_NOT_SUPPORTED);
  EXPECT_EQ(col->ExportToWebArchive("a.mht", nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr),
            0);
  char* out = col->GenerateJSON("Subject", "", 0, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(col->status, ERR_NOT_SUPPORTED);
  delete[] out;
  EXPECT_EQ(col->GetFirstDoc("Subject", "", 0), nullptr);
  EXPECT_EQ(col->status, ERR_NOT_SUPPORTED);
  char buffer[16] = "x";
  DWORD length = sizeof buffer;
  col->GenerateHTML("HTML", "", 0, buffer, &length, nullptr, nullptr, nullptr);
  EXPECT_EQ(col->status, ERR_NOT_SUPPORTED);
  EXPECT_EQ(length, 0u);
  // Nothing to do with an exporter: the extension check alone.
  EXPECT_EQ(col->ExportAsView("v.html", "V", "HTML", "", "", 0), 1);
}

TEST_F(EntryPoints, GenerateFormsAndOneDocumentReaders) {
  InstallFakes();
  char* out = col->GenerateCSV("Subject", "", 0, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "[]");
  delete[] out;
  char buffer[64];
  col->GenerateXML("HTML", "Subject", nullptr, "", 0, buffer, nullptr, nullptr);
  EXPECT_EQ(gCalls.back().exportFormat, kExportXML);
  EXPECT_EQ(gCalls.back().toFile, 0);
  TolvaCollection empty(s.get());
  out = empty.GenerateJSON("Subject", "", 0, nullptr);
  ASSERT_NE(out, nullptr);  // an empty collection still gets its buffer
  delete[] out;

  // One-document readers: the document's UNID goes to the exporter, a copy comes back.
  char unid[33];
  UNIDText(UnidOf(db, 12), unid);
  gCalls.clear();
  char* doc = col->GetDocByUNID(unid, "Subject", "Opt=1", 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc, "{\"one\":1}");
  delete[] doc;
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_TRUE(gCalls[0].hasUnid);
  EXPECT_EQ(IdOf(db, gCalls[0].unid), 12u);
  EXPECT_EQ(gCalls[0].format, "HTML");
  EXPECT_EQ(gCalls[0].exportFormat, kExportJSON);
  const std::string json = std::string("{\"@unid\":\"") + unid + "\"}";
  doc = col->GetNextDoc(json.c_str(), "Subject", "", 0);
  ASSERT_NE(doc, nullptr);
  delete[] doc;
  EXPECT_EQ(IdOf(db, gCalls.back().unid), 16u);
  UNIDText(UnidOf(db, 24), unid);
  EXPECT_EQ(col->GetNextDoc(unid, "Subject", "", 0), nullptr);  // the last entry
  EXPECT_EQ(col->GetDocByUNID("0123456789ABCDEF0123456789ABCDEF", "Subject", "", 0), nullptr);
  EXPECT_EQ(col->GetDocByUNID("not a unid", "Subject", "", 0), nullptr);
  doc = col->GetFirstDoc("Subject", "", 0);
  ASSERT_NE(doc, nullptr);
  delete[] doc;
  EXPECT_EQ(IdOf(db, gCalls.back().unid), 4u);
  EXPECT_EQ(empty.GetFirstDoc("Subject", "", 0), nullptr);
}

TEST_F(EntryPoints, HtmlViewColumnsFromTheView) {
  InstallFakes();
  EXPECT_EQ(col->ExportToHTMLView("v.html", "HTML", 0, "By Category", "", "", 0), 1);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].itemList, "Category=Category,Subject=Subject");
  EXPECT_EQ(gCalls[0].linked, "By Category");
  EXPECT_EQ(gCalls[0].exportFormat, kExportHTMLView);
  col->ExportToHTMLView("v.html", "HTML", db, "By Category", "", "RestrictToCategory=Cat01", 0);
  EXPECT_EQ(gCalls.back().itemList, "Subject=Subject");
  col->ExportToHTMLView("v.html", "HTML", db, "By Category", "Given", "", 0);
  EXPECT_EQ(gCalls.back().itemList, "Given");
  char buffer[64];
  col->GenerateHTMLView("HTML", 0, "By Category", "", "", 0, buffer, nullptr);
  EXPECT_EQ(gCalls.back().itemList, "Category=Category,Subject=Subject");
  EXPECT_EQ(gCalls.back().path, "(null)");
  // No database at all: nothing is exported.
  TolvaCollection none(s.get());
  EXPECT_EQ(none.ExportToHTMLView("v.html", "HTML", 0, "By Category", "", "", 0), 0);
  EXPECT_EQ(none.error, 20017);
}

TEST_F(EntryPoints, AttachmentExports) {
  InstallFakes();
  tolva_test::Note note = tolva_test::OpenNote(db, 8);
  const std::string good = "AttachDBHandle=" + std::to_string(db.get()) +
                           " AttachNoteHandle=" + std::to_string(note.get());
  EXPECT_EQ(col->ExportToHTMLAttachment("page.html", "HTML", good.c_str(), 0, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(gAttached, (std::vector<std::string>{"page.html=hello"}));
  EXPECT_EQ(gCalls.back().mode, kMimeExportHTML);
  EXPECT_EQ(gCalls.back().toFile, 1);
  EXPECT_EQ(col->ExportToWebArchiveAttachment("a.mht", nullptr, "HTML", nullptr, 0, good.c_str(), 0,
                                              nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(gCalls.back().mode, kMimeExportWebArchive);
  EXPECT_EQ(gCalls.back().toFile, 0);
  // Numbers that are no handles of this process are refused; without both nothing happens.
  gAttached.clear();
  EXPECT_EQ(col->ExportToHTMLAttachment("page.html", "HTML",
                                        "AttachDBHandle=12345 AttachNoteHandle=67890", 0, nullptr,
                                        nullptr, nullptr),
            0);
  EXPECT_EQ(col->status, ERR_BAD_ARG);
  EXPECT_EQ(col->ExportToHTMLAttachment("page.html", "HTML", "AttachDBHandle=1", 0, nullptr,
                                        nullptr, nullptr),
            0);
  EXPECT_EQ(col->status, 0);
  EXPECT_TRUE(gAttached.empty());
  EXPECT_EQ(col->ExportToHTMLAttachment("page.csv", "HTML", good.c_str(), 0, nullptr, nullptr, nullptr),
            0);
}

// Counts kind 0 (doclinks) twice and kind 4 (a stored form) once per Memo, honouring the
// filter as the item operations do.
STATUS FakeCount(NOTEHANDLE note, const char* filter, DWORD counts[25]) {
  char form[16] = {};
  NSFItemGetText(note, "Form", form, sizeof form);
  DWORD mine[25] = {};
  mine[0] = 2;
  if (std::strcmp(form, "Memo") == 0) mine[4] = 1;
  for (int k = 0; k < 25; ++k)
    if (!(filter && filter[k] == 'N')) counts[k] += mine[k];
  return NOERROR;
}

TEST_F(EntryPoints, RenderingSurvey) {
  gSessionHooks.countRenderingFeatures = FakeCount;
  DWORD doclinks = 10, stored = 0;
  DWORD* counters[25] = {};
  counters[0] = &doclinks;
  counters[4] = &stored;
  EXPECT_EQ(col->RenderingImproved("", counters), 6u);
  EXPECT_EQ(doclinks, 16u);  // one per document, on top of what the counter held
  EXPECT_EQ(stored, 3u);
  DWORD array[25] = {};
  DWORD with = 0, examined = 0;
  EXPECT_EQ(col->RenderingImproved(nullptr, array, 0, &with, &examined), 1);
  EXPECT_EQ(array[0], 12u);  // the documents' own counts
  EXPECT_EQ(examined, 6u);
  stored = 0;
  EXPECT_EQ(col->RenderingImproved("Filter=NNNNN", counters), 0u);  // no kind left to count
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(doclinks, 16u);
  TolvaCollection empty(s.get());
  EXPECT_EQ(empty.RenderingImproved(nullptr, array, 0, &with, &examined), 0);
}

// The item operations' own counts: documents with one and with two doclinks in their body.
TEST_F(EntryPoints, RenderingSurveyCountsDoclinks) {
  ASSERT_NE(gSessionHooks.countRenderingFeatures, nullptr);
  tolva_test::Db two = tolva_test::CreateDb("links.nsf");
  auto withLinks = [&](int links) {
    std::vector<tolva_test::CdRecord> records = {tolva_test::CdParagraph(), tolva_test::CdText("see")};
    for (int i = 0; i < links; ++i) records.push_back(tolva_test::CdFixedRecord(0xFF91));
    const NOTEID id = AddDoc(two, {{"Form", "Memo"}});
    tolva_test::Note n = tolva_test::OpenNote(two, id);
    EXPECT_EQ(tolva_test::AppendRaw(n, "Body", 0, tolva_test::CompositeValue(records)), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  };
  withLinks(1);
  withLinks(2);
  const NOTEID gone = AddDoc(two, {{"Form", "Memo"}});
  TolvaCollection c(s.get());
  ASSERT_EQ(c.AddByFormula("", "links.nsf", "", ""), 3u);
  // A document deleted after the collection was built is passed over, unreported.
  ASSERT_EQ(NSFNoteDelete(two, gone, 0), NOERROR);
  TakeMessages();
  DWORD doclinks = 0;
  DWORD* counters[25] = {};
  counters[0] = &doclinks;
  EXPECT_EQ(c.RenderingImproved("", counters), 2u);
  EXPECT_EQ(doclinks, 2u);  // one per document
  DWORD array[25] = {};
  DWORD with = 0, examined = 0;
  EXPECT_EQ(c.RenderingImproved(nullptr, array, 0, &with, &examined), 1);
  EXPECT_EQ(array[0], 3u);  // the documents' doclinks, summed
  EXPECT_EQ(examined, 2u);
  doclinks = 0;
  EXPECT_EQ(c.RenderingImproved("Filter=N", counters), 0u);
  EXPECT_EQ(doclinks, 0u);
  EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace

namespace {

// Outside tests nobody puts in an attach hook: the library's own attaches the export's output
// to the note the options name.
TEST_F(EntryPoints, AttachmentExportsAttachThroughTheLibrary) {
  gCollectionHooks.saveAsMIME = FakeMime;
  InstallCollectionHooks();
  ASSERT_NE(gCollectionHooks.attachBufferAsFile, nullptr);
  tolva_test::Note note = tolva_test::OpenNote(db, 8);
  const std::string options = "AttachDBHandle=" + std::to_string(db.get()) +
                              " AttachNoteHandle=" + std::to_string(note.get());
  EXPECT_EQ(col->ExportToHTMLAttachment("page.html", "HTML", options.c_str(), 0, nullptr, nullptr,
                                        nullptr),
            1);
  EXPECT_EQ(AttachmentNames(note.get()), (std::vector<std::string>{"page.html"}));
}

}  // namespace
