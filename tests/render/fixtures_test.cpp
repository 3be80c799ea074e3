// The renderer's fixture documents (tests/tools/rtcorpus) under every option set of the checks,
// as XHTML and HTML 4.01, each output checked by the parser of its document type; then the
// visible text of the documents flagged "t" through headless Chromium (check_rtcorpus.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/engine_fixture.h"
#include "session/memory.h"
#include "support/process.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

// Each set is appended to "Charset=UTF-8 ". Its index goes into the output file's name, so a
// parser report about "spans-2.xhtml" points to StandardFontTags=Yes; reordering the sets changes
// what those numbers mean.
const char* const kOptionSets[] = {"",
                                   "MoveStylesInline=Yes",
                                   "StandardFontTags=Yes",
                                   "UsePTags=Yes ForceParagraphs=Yes",
                                   "SectionsInCSS=Yes KreoLinksSections=Yes",
                                   "CSSBorders=Yes RespectHiddenFormulas=Yes"};

struct Doc {
  NOTEID id;
  std::string name, flags;
};

// A test calls MakeFixtures before Open, because Open connects to the rtcorpus.nsf that
// MakeFixtures has the corpus tool write under this test's own NOTES_INI.
class Fixtures : public engine_test::EngineTest {
 protected:
  std::vector<Doc> MakeFixtures() {
    std::string out;
    // RTCORPUS_BIN is joined to its neighbours as adjacent literals, so the build must define it
    // as a quoted string.
    const std::string cmd = "NOTES_INI='" + folder_.ini() + "' '" RTCORPUS_BIN "' rtcorpus.nsf";
    EXPECT_EQ(tolva_test::RunCommand(cmd, &out), 0) << out;
    std::vector<Doc> docs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      // The first and the last tab split the line, and a line with fewer than two tabs is passed
      // over. For "2306\tspans\tt", a is 4 and b is 10, giving id 2306, name "spans" and flags
      // "t". The text before the first tab must start with a decimal number, since std::stoul
      // throws otherwise.
      const size_t a = line.find('\t'), b = line.rfind('\t');
      if (a == std::string::npos || a == b) continue;
      docs.push_back({static_cast<NOTEID>(std::stoul(line.substr(0, a))), line.substr(a + 1, b - a - 1),
                      line.substr(b + 1)});
    }
    return docs;
  }
  // The items list owns the returned item, so callers must not delete it. Growing the list moves
  // only the owning pointers, and items opened earlier stay where they are.
  TolvaRTItem* Open(NOTEID id) {
    items.push_back(std::make_unique<TolvaRTItem>(session.get()));
    TolvaRTItem* item = items.back().get();
    EXPECT_EQ(item->Connect("", "rtcorpus.nsf", id, "Body", 0, nullptr), 0);
    return item;
  }
};

TEST_F(Fixtures, EveryOptionSetGivesValidXhtmlAndHtml) {
  const std::vector<Doc> docs = MakeFixtures();
  // MakeFixtures only records a failure and returns what it could parse. This stops the test
  // there, so that a short listing cannot pass with little or nothing rendered.
  ASSERT_GT(docs.size(), 20u);
  const fs::path dir = fs::path(folder_.root()) / "out";
  fs::create_directories(dir);
  std::string xhtml, html;
  for (const Doc& d : docs) {
    TolvaRTItem* item = Open(d.id);
    for (size_t k = 0; k < std::size(kOptionSets); ++k) {
      const std::string options = std::string("Charset=UTF-8 ") + kOptionSets[k];
      for (const char* format : {"XHTML", "HTML"}) {
        const fs::path path = dir / (d.name + "-" + std::to_string(k) + (*format == 'X' ? ".xhtml" : ".html"));
        std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        chunk->GenerateHTML(nullptr, format, options.c_str(), static_cast<WORD>(options.size()),
                            nullptr, f, nullptr, nullptr, nullptr);
        // Closing flushes the page to disk; the parsers open these files by path further down.
        std::fclose(f);
        EXPECT_EQ(chunk->Status, 0) << d.name << " " << format << " [" << options << "]";
        (*format == 'X' ? xhtml : html) += " '" + path.string() + "'";
      }
    }
  }
  std::string out;
  // All pages go to one xmllint run, and --nonet makes it resolve the DTDs locally. Without the
  // tool, the status checks above are still made.
  if (tolva_test::HaveTool("xmllint")) {
    EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout" + xhtml + " 2>&1", &out), 0)
        << out;
  }
  const std::string dtd = "/usr/share/xml/w3c-sgml-lib/schema/dtd";
  if (tolva_test::HaveTool("onsgmls") && fs::exists(dtd)) {
    const fs::path catalog = dir / "html4.cat";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the catalog before onsgmls reads it.
    std::ofstream(catalog) << "SGMLDECL \"" << dtd << "/sgml.dcl\"\n"
                           << "PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"" << dtd
                           << "/REC-html401-19991224/loose.dtd\"\n";
    out.clear();
    // The echo after || succeeds even when onsgmls rejects a page, so the loop's exit code does
    // not tell whether the pages are valid. The echo adds the file's name to the parser's report.
    EXPECT_EQ(tolva_test::RunCommand("for f in" + html +
                                         "; do SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 onsgmls -s "
                                         "-wnet -c '" + catalog.string() +
                                         "' \"$f\" 2>&1 || echo \"in $f\"; done",
                                     &out),
              0);
    // This is the real verdict: with -s onsgmls prints only its messages, so one line of output
    // means a problem.
    EXPECT_EQ(out, "");
  }
}

// Symbol-font runs are written as the characters their glyphs show (every byte of the run,
// letters too); text-property spans carry their language, a property the note does not name
// or a name that is no language tag leaves the span without one.
TEST_F(Fixtures, SymbolRunsAndLanguageSpans) {
  std::map<std::string, std::string> pages;
  for (const Doc& d : MakeFixtures()) {
    if (d.name != "symbols" && d.name != "spans") continue;
    std::unique_ptr<TolvaRTChunk> chunk(Open(d.id)->DefineChunk("Everything"));
    const std::string options = "Charset=UTF-8 ReplaceWingdings=Yes";
    char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), WORD(options.size()));
    EXPECT_EQ(chunk->Status, 0) << d.name;
    pages[d.name] = text ? text : "";
    // The page was copied into the map above, so the returned buffer can be released here.
    if (text) TOLVA_FREE(session.get(), text);
  }
  // If a document was not listed, operator[] gives an empty page and the checks below fail without
  // a crash.
  const std::string& symbols = pages["symbols"];
  EXPECT_NE(symbols.find("Courier New,monospace;\">&alpha;&beta;&gamma;&Omega;&nbsp;&rarr;&nbsp;&ge;</span>"),
            std::string::npos)
      << symbols;
  // XHTML has no named entities for these two characters, so they are expected as hexadecimal
  // references.
  EXPECT_NE(symbols.find(">&#x263A;&nbsp;&#x2B58;</span>"), std::string::npos) << symbols;
  // The same letters a, b and g outside the Symbol font must stay letters, which shows that the
  // replacement ends with its run.
  EXPECT_NE(symbols.find("plain again: abg</span>"), std::string::npos) << symbols;
  const std::string& spans = pages["spans"];
  EXPECT_NE(spans.find("<span lang=\"de-de\" style=\"font-size:12pt; font-family: sans-serif;\">Gr&uuml;&szlig; Gott</span>"),
            std::string::npos)
      << spans;
  EXPECT_NE(spans.find("<span lang=\"fr\" style=\"font-size:12pt; font-family: sans-serif;\">bonjour</span>"),
            std::string::npos)
      << spans;
  // Matching from "<span style" leaves no room for a lang attribute in front of the style.
  EXPECT_NE(spans.find("<span style=\"font-size:12pt; font-family: sans-serif;\">unnamed</span>"),
            std::string::npos)
      << spans;
  EXPECT_NE(spans.find("<span style=\"font-size:12pt; font-family: sans-serif;\">hostile name</span>"),
            std::string::npos)
      << spans;
}

// The demo database's documents rendered by `tolva render` (GenerateHTML's file form) are
// valid XHTML.
TEST_F(Fixtures, DemoBodiesThroughTolvaRenderAreValidXhtml) {
  const char* tolva = std::getenv("TOLVA_BIN");
  // This comes before the skip, so an unset TOLVA_BIN fails even where xmllint is absent.
  ASSERT_NE(tolva, nullptr);
  if (!tolva_test::HaveTool("xmllint")) GTEST_SKIP() << "no xmllint";
  const std::string env = "NOTES_INI='" + folder_.ini() + "' ";
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand(env + "'" + tolva + "' demo 2>&1", &out), 0) << out;
  std::vector<std::string> ids;
  // The marker is 7 characters long and the id runs up to the next colon: in "  note 8FA: x" the
  // id starts at 7, the colon is at 10, and the 3 characters "8FA" are taken.
  for (size_t at = out.find("  note "); at != std::string::npos; at = out.find("  note ", at + 1))
    ids.push_back(out.substr(at + 7, out.find(':', at) - at - 7));
  ASSERT_EQ(ids.size(), 4u) << out;
  std::string files;
  for (const std::string& id : ids) {
    const std::string path = folder_.Path("demo-" + id + ".xhtml");
    std::string report;
    EXPECT_EQ(tolva_test::RunCommand(env + "'" + tolva + "' render demo.nsf " + id +
                                         " --format XHTML --out '" + path + "' 2>&1",
                                     &report),
              0)
        << report;
    // A nearly empty page could still be valid XHTML, hence the minimum size. If no file was
    // written, file_size throws and ends the test.
    EXPECT_GT(fs::file_size(path), 400u) << id;
    files += " '" + path + "'";
  }
  EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout" + files + " 2>&1", &out), 0)
      << out;
}

// The doclink document of the fixture database links to the target document that database
// holds: rendered into a file, to the target's own file, "<UNID>.html".
TEST_F(Fixtures, DoclinkLinksToTheTargetsFile) {
  NOTEID doclink = 0, target = 0;
  for (const Doc& d : MakeFixtures()) {
    if (d.name == "doclink") doclink = d.id;
    if (d.name == "target") target = d.id;
  }
  // Zero still means that the listing had no such document.
  ASSERT_TRUE(doclink && target);
  ORIGINATORID oid{};
  ASSERT_EQ(NSFNoteGetInfo(Open(target)->hNote, _NOTE_OID, &oid), NOERROR);
  char unid[40];
  // In each half the second DWORD is written first: Innards of {0x1, 0xAB} give
  // "000000AB00000001". The 32 digits and the terminator fit the buffer.
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  const fs::path path = fs::path(folder_.root()) / "doclink.xhtml";
  std::unique_ptr<TolvaRTChunk> chunk(Open(doclink)->DefineChunk("Everything"));
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // 13 is the length of "Charset=UTF-8" and must change with it.
  chunk->GenerateHTML(nullptr, "XHTML", "Charset=UTF-8", 13, nullptr, f, nullptr, nullptr, nullptr);
  std::fclose(f);
  EXPECT_EQ(chunk->Status, 0);
  std::ifstream in(path);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The UNID must follow the quote directly, so a folder in front would fail; text after ".html"
  // is accepted.
  EXPECT_NE(page.find(std::string("href=\"") + unid + ".html"), std::string::npos) << unid << "\n" << page;
}

// The visible text of the "t" documents in a browser equals their plain text.
TEST_F(Fixtures, VisibleTextInABrowserEqualsThePlainText) {
  if (!tolva_test::HaveTool("chromium") || !tolva_test::HaveTool("/usr/bin/python3"))
    GTEST_SKIP() << "no chromium";
  const char* tolva = std::getenv("TOLVA_BIN");
  ASSERT_NE(tolva, nullptr);
  std::string out;
  const std::string script = std::string(TOLVA_SOURCE) + "/tests/render/check_rtcorpus.py";
  // The script gets the corpus tool, the tolva binary and a work folder. Its exit code decides the
  // test, and its output serves only as the failure message.
  EXPECT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script + "' '" RTCORPUS_BIN "' '" + tolva +
                                       "' '" + folder_.root() + "/visible' 2>&1",
                                   &out),
            0)
      << out;
}

}  // namespace
}  // namespace render_test
