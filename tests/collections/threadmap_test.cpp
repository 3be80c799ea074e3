// A document rendered for a collection with Threadmap=: the page lists the document's thread
// (levels, links by UNID, the rendered document marked) and, with IncludeTOC=, leads with the
// table-of-contents link and writes its icon; the XHTML page stays valid.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fixture.h"
#include "platform/nls.h"
#include "session/design.h"
#include "support/cd_builder.h"
#include "support/process.h"
#include "support/view_support.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using namespace coll_test;
namespace fs = std::filesystem;

class ThreadMap : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    db = tolva_test::CreateDb("threads.nsf");
    // A, its responses A1..A6 (A1 with its own response A11), then B with B1.
    a = Doc("A", nullptr);
    const UNIVERSALNOTEID ua = UnidOf(db, a);
    for (int i = 1; i <= 6; ++i) responses.push_back(Doc("A" + std::to_string(i), &ua));
    const UNIVERSALNOTEID ua1 = UnidOf(db, responses[0]);
    a11 = Doc("A11", &ua1);
    b = Doc("B", nullptr);
    const UNIVERSALNOTEID ub = UnidOf(db, b);
    Doc("B1", &ub);
    tolva_test::MakeView(db, "Threads", "SELECT @All", {{"Subject", "", VCF_SORTED}});
    col = NewCollection();
    EXPECT_EQ(col->AddByView("", "threads.nsf", "Threads", "", ""), 10u);
    EXPECT_EQ(col->SetTitleAndCats("Subject", "", "", ""), 0);
  }
  void TearDown() override {
    db.Close();
    CollectionTest::TearDown();
  }
  // A document with a Subject and a one-line Body, a response when `parent` is given.
  NOTEID Doc(const std::string& subject, const UNIVERSALNOTEID* parent) {
    const NOTEID id = AddDoc(db, {{"Subject", subject}}, parent);
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    const tolva_test::Bytes records = tolva_test::StoredRecords(
        {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
         tolva_test::CdText("Body of " + subject)});
    EXPECT_EQ(NSFItemAppend(note, 0, "Body", MAXWORD, TYPE_COMPOSITE, records.data(),
                            DWORD(records.size())),
              NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    return id;
  }
  std::string Unid(NOTEID id) {
    char text[33];
    return UNIDText(UnidOf(db, id), text);
  }
  std::string Line(NOTEID id, const std::string& title, int level, bool marked) {
    std::string s;
    for (int i = 0; i < 3 * level; ++i) s += "&nbsp;";
    return s + "<a href=\"" + Unid(id) + ".html\">" + title + (marked ? "&nbsp;&lt;&lt;&lt;" : "") +
           "</a><br />";
  }
  // The page of document `id` rendered as XHTML for the collection.
  std::string Render(NOTEID id, const std::string& options) {
    TolvaRTItem item(s.get());
    EXPECT_EQ(item.Connect("", "threads.nsf", id, "Body", 0, nullptr), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), WORD(options.size()),
                                     col, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->Status, 0) << options;
    const std::string page = text ? text : "";
    if (tolva_test::HaveTool("xmllint")) {
      const std::string path = folder_.Path("page.xhtml");
      std::ofstream(path, std::ios::binary) << page;
      std::string out;
      EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + path + "' 2>&1", &out),
                0)
          << options << "\n" << out << "\n" << page;
    }
    return page;
  }
  // The listing between the map's span start and its end.
  static std::string Listing(const std::string& page) {
    const size_t start = page.find("sans-serif;'>");
    const size_t end = page.find("</span><hr", start);
    if (start == std::string::npos || end == std::string::npos) return "";
    return page.substr(start + 13, end - start - 13);
  }
  tolva_test::Db db;
  TolvaCollection* col = nullptr;
  NOTEID a = 0, a11 = 0, b = 0;
  std::vector<NOTEID> responses;
};

TEST_F(ThreadMap, ListsTheThreadWithTheDocumentMarked) {
  // A1 in full: the thread from A to A6, A11 one level deeper, B's thread left out.
  std::string want = Line(a, "A", 0, false) + Line(responses[0], "A1", 1, true) +
                     Line(a11, "A11", 2, false);
  for (int i = 1; i < 6; ++i) want += Line(responses[i], "A" + std::to_string(i + 1), 1, false);
  EXPECT_EQ(Listing(Render(responses[0], "Threadmap=Full IncludeTOC=No")), want);
  // Depth 3 ("2" is raised to 3): the lines around a document deep in a long thread.
  EXPECT_EQ(Listing(Render(responses[5], "Threadmap=2 IncludeTOC=No")),
            Line(responses[4], "A5", 1, false) + Line(responses[5], "A6", 1, true));
  EXPECT_EQ(Listing(Render(b, "Threadmap=2 IncludeTOC=No")), Line(b, "B", 0, true) +
            Line(IdOf(db, col->lastEntry->link.noteUnid), "B1", 1, false));
  // Off, and without a collection, there is no map.
  EXPECT_EQ(Render(a, "Threadmap=No").find("&lt;&lt;&lt;"), std::string::npos);
  TolvaRTItem item(s.get());
  ASSERT_EQ(item.Connect("", "threads.nsf", a, "Body", 0, nullptr), 0);
  std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
  const char* options = "Threadmap=Full";
  char* text = chunk->GenerateHTML(nullptr, "XHTML", options, WORD(std::strlen(options)));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).find("&lt;&lt;&lt;"), std::string::npos);
}

// Title keys made with a character set (the translating key option) are written in the
// page's character set once: not translated a second time as if they were LMBCS.
TEST_F(ThreadMap, TranslatedTitleKeysAreWrittenOnce) {
  struct Case {
    const char* keys;
    std::string title;
  } cases[] = {{"Charset=UTF-8", "Grüße Ωμέγα 漢字 😀"}, {"Charset=ISO-8859-7", "Ωμέγα αβγ"}};
  const UNIVERSALNOTEID ub = UnidOf(db, b);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    const NOTEID d = Doc(LmbcsFromUtf8(k.title), &ub);
    col = NewCollection();
    ASSERT_GT(col->AddByView("", "threads.nsf", "Threads", "", ""), 0u);
    ASSERT_EQ(col->SetTitleAndCats("Subject", "", "", k.keys), 0);
    const std::string listing = Listing(Render(d, "Charset=UTF-8 Threadmap=Full IncludeTOC=No"));
    EXPECT_NE(listing.find(Unid(d) + ".html\">" + k.title + "&nbsp;&lt;&lt;&lt;</a>"),
              std::string::npos)
        << listing;
  }
}

TEST_F(ThreadMap, TableOfContentsLinkAndIcon) {
  const std::string base = folder_.Path("out");
  fs::create_directories(base);
  const std::string page =
      Render(a, "Threadmap=Yes IncludeTOC=Yes UseXMLEntities=Yes BasePathname=" + base);
  EXPECT_NE(page.find("<a href=\"toc.html\"><img src=\"icons/tocicon.gif\" height=\"16\" "
                      "width=\"16\" alt=\"Table of Contents\" style=\"border:none;\" />Table of "
                      "Contents</a><br /><br /><a href=\"" + Unid(a) + ".html\">A&#160;&lt;&lt;&lt;</a>"),
            std::string::npos)
      << page;
  std::string icon;
  std::ifstream(fs::path(base) / "icons" / "tocicon.gif", std::ios::binary) >> icon;
  EXPECT_EQ(icon.substr(0, 4), "GIF8");
  // A collection prefix names the contents page after itself.
  EXPECT_NE(Render(a, "Threadmap=Yes CollectionPrefix=docs/ BasePathname=" + base)
                .find("<a href=\"docs.html\"><img"),
            std::string::npos);
  EXPECT_EQ(Render(a, "Threadmap=Yes IncludeTOC=No").find("Table of Contents"), std::string::npos);
}

}  // namespace
