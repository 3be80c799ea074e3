// The renderer core's look-ups over record chains: the paragraph definition in force for a
// reference (the definition index), and a table cell's neighbours for shared borders.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "platform/log.h"
#include "records/signatures.h"
#include "render/attributes.h"
#include "session/fonts.h"
#include "render/context.h"
#include "render/css.h"
#include "session/memory.h"
#include "support/cd_builder.h"
#include "support/process.h"
#include "tolva/rtchunk.h"

namespace render_core_test {
namespace {

using tolva_test::Bytes;
using tolva_test::CdRecord;

// A chain of record nodes over stored records (numbered from 1), without an item.
class Chain {
 public:
  explicit Chain(const std::vector<CdRecord>& records) {
    for (const CdRecord& r : records) {
      bytes_.push_back(r.Stored());
      auto n = std::make_unique<RecordNode>();
      n->signature = r.signature();
      n->length = r.length();
      n->number = static_cast<DWORD>(nodes_.size() + 1);
      n->bytes = bytes_.back().data();
      if (!nodes_.empty()) {
        nodes_.back()->next = n.get();
        n->previous = nodes_.back().get();
      }
      nodes_.push_back(std::move(n));
    }
  }
  RecordNode* at(size_t i) { return nodes_[i].get(); }

 private:
  std::vector<Bytes> bytes_;
  std::vector<std::unique_ptr<RecordNode>> nodes_;
};

// A cell with explicit border widths (left, right, top, bottom; 0..15).
CdRecord Cell(BYTE row, BYTE column, WORD left, WORD right, WORD top, WORD bottom,
              bool nested = false) {
  return tolva_test::CdTableCell(row, column, 1, 1, column * 1440, column * 1440 + 1440, nested)
      .SetByte(11, 0x02)
      .SetWord(12, static_cast<WORD>(left | right << 4 | top << 8 | bottom << 12));
}

}  // namespace
}  // namespace render_core_test

namespace render_core_test {
namespace {

// Walking back from a cell to its left or upper neighbour skips the cells of a table nested
// in an earlier cell; walking forward to the right or lower one did already.
TEST(NeighbourCellBorder, NestedTableCellsAreNoNeighbours) {
  for (bool nestedSignatures : {false, true}) {
    SCOPED_TRACE(nestedSignatures ? "nested-table records" : "table records");
    using tolva_test::CdTableBegin;
    using tolva_test::CdTableEnd;
    Chain chain({CdTableBegin(),                                       // 0
                 Cell(0, 0, 1, 3, 1, 2),                               // 1
                 CdTableBegin(0, nestedSignatures),                    // 2
                 Cell(0, 0, 1, 5, 1, 7, nestedSignatures),             // 3
                 Cell(0, 1, 1, 1, 1, 1, nestedSignatures),             // 4
                 CdTableEnd(nestedSignatures),                         // 5
                 Cell(0, 1, 1, 4, 1, 1),                               // 6
                 Cell(1, 0, 1, 1, 1, 1),                               // 7
                 Cell(1, 1, 1, 1, 1, 1),                               // 8
                 CdTableEnd()});                                      // 9
    struct Case {
      size_t cell;
      WORD side;
      WORD own;
      int answer;
      WORD width;
    } cases[] = {
        {6, 0x000F, 1, 0, 3},  // left of (0,1): (0,0)'s right, not the nested (0,0)'s 5
        {7, 0x0F00, 1, 0, 2},  // top of (1,0): (0,0)'s bottom, not the nested (0,0)'s 7
        {1, 0x00F0, 3, 0, 1},  // right of (0,0): (0,1)'s left, past the nested table
        {1, 0xF000, 2, 0, 1},  // bottom of (0,0): (1,0)'s top
        {6, 0x000F, 3, 1, 0},  // the same width as its own: no answer
        {1, 0x000F, 1, 1, 0},  // the first column has no left neighbour
        {3, 0x00F0, 5, 0, 1},  // inside the nested table: its own (0,1)
    };
    for (const Case& k : cases) {
      WORD width = 0;
      EXPECT_EQ(FindNeighbourCellBorder(nullptr, chain.at(k.cell), k.side, k.own, &width, false),
                k.answer)
          << "cell " << k.cell << " side " << k.side;
      if (k.answer == 0) {
        EXPECT_EQ(width, k.width) << "cell " << k.cell << " side " << k.side;
      }
    }
  }
}

class Definitions : public engine_test::EngineTest {
 protected:
  std::string Render(NOTEID id, const std::string& options, const char* format = "XHTML") {
    TolvaRTItem* item = Connect(id);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, format, options.c_str(),
                                     static_cast<WORD>(options.size()));
    EXPECT_EQ(chunk->Status, 0);
    const std::string result = text ? std::string(text) : std::string();
    if (text) TOLVA_FREE(session.get(), text);
    return result;
  }
};

// A paragraph takes the latest definition of its id before it: a redefined id changes the
// paragraphs after it only, alike definitions merged by consolidation stay apart where they
// differ, and definitions past the 2,047 the definition table holds still count.
TEST_F(Definitions, LatestDefinitionOfTheIdBeforeTheParagraph) {
  using namespace tolva_test;
  auto paragraph = [](std::vector<CdRecord>* r, WORD id, const char* text) {
    r->insert(r->end(), {CdPabReference(id), CdText(text), CdParagraph()});
  };
  // The start tag of the block holding `text`, or "" when it sits in none.
  auto blockOf = [](const std::string& html, const std::string& text) {
    const size_t at = html.find(">" + text + "<");
    if (at == std::string::npos) return std::string("(missing)");
    const size_t div = html.rfind("<div", at), end = html.rfind("</div>", at);
    if (div == std::string::npos || (end != std::string::npos && end > div)) return std::string();
    return html.substr(div, html.find('>', div) - div + 1);
  };
  std::vector<CdRecord> r = {CdPabDefinition(1)};
  paragraph(&r, 1, "first");
  r.push_back(CdPabDefinition(1).SetWord(6, 3));
  paragraph(&r, 1, "second");
  r.push_back(CdPabDefinition(2).SetWord(6, 1));
  paragraph(&r, 2, "third");
  paragraph(&r, 1, "fourth");
  const std::string small = Render(AddBody(r), "Charset=UTF-8");
  EXPECT_EQ(blockOf(small, "first"), "") << small;
  EXPECT_EQ(blockOf(small, "second"), "<div align='center'>") << small;
  EXPECT_EQ(blockOf(small, "third"), "<div align='right'>") << small;
  EXPECT_EQ(blockOf(small, "fourth"), "<div align='center'>") << small;

  // 2,100 definitions of ids 1 .. 2,100 (left, margins apart), then id 5 again, centred.
  std::vector<CdRecord> many;
  for (WORD id = 1; id <= 2100; ++id) many.push_back(CdPabDefinition(id, 70, 1440 + id));
  paragraph(&many, 2100, "last of the table");
  paragraph(&many, 5, "early");
  many.push_back(CdPabDefinition(5, 70, 1445).SetWord(6, 3));
  paragraph(&many, 5, "late");
  const std::string big = Render(AddBody(many), "Charset=UTF-8");
  EXPECT_NE(blockOf(big, "early").find("align='left'"), std::string::npos) << big;
  EXPECT_NE(blockOf(big, "late").find("align='center'"), std::string::npos) << big;
}

using CacheContext = Definitions;

// CacheContext=Yes keeps the context, options included, for the session's later renderings
// (a later call's options do not replace them, its format does); the session's end releases
// what the context holds, so nothing of it is left to the session's leak report.
TEST_F(CacheContext, KeptForTheSessionAndReleasedAtItsEnd) {
  using namespace tolva_test;
  const NOTEID id = AddBody({CdPabDefinition(1), CdPabReference(1), CdText("one"), CdParagraph(),
                             CdPabReference(1), CdText("two")});
  const std::string plain = Render(id, "Charset=UTF-8");
  const std::string ptags = Render(id, "Charset=UTF-8 UsePTags=Yes ForceParagraphs=Yes");
  ASSERT_NE(plain, ptags);
  EXPECT_EQ(Render(id, "Charset=UTF-8 UsePTags=Yes ForceParagraphs=Yes CacheContext=Yes"), ptags);
  ASSERT_NE(session->globals->renderOptions, nullptr);
  EXPECT_EQ(Render(id, "Charset=UTF-8"), ptags);
  const std::string html = Render(id, "Charset=UTF-8", "HTML");
  EXPECT_EQ(html.find("/>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p"), std::string::npos) << html;
  items.clear();
  nrt_test::ClearLog();
  session.reset();
  for (const std::string& line : nrt_test::LogLines())
    EXPECT_EQ(line.find("TolvaDeallocate all: Freeing item"), std::string::npos) << line;
}


// A file resource of the test database holding `css` under `name`.
void AddFileResource(DBHANDLE db, LSXLsiSession* session, const char* name, const std::string& css) {
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  const WORD form = NOTE_CLASS_FORM;
  NSFNoteSetInfo(note, _NOTE_CLASS, &form);
  NSFItemSetText(note, "$TITLE", name, MAXWORD);
  NSFItemSetText(note, "$Flags", "g", MAXWORD);
  {
    TolvaRTItem writer(session);
    ASSERT_EQ(writer.ConnectBackend(note, "$FileData", 1), 0);
    ASSERT_EQ(writer.CreateFileResourceRichTextItemFromBuffer("css", css.data(),
                                                              static_cast<DWORD>(css.size())),
              0);
  }
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
}

using StyleSheetOptions = Definitions;

// UseStyleSheet= reads the named file resource of the item's database into the context's style
// sheet (the parser is the HTML import's hook), ExportStylesheet= writes it out byte for byte
// and the head links it; a name without a resource is skipped.
TEST_F(StyleSheetOptions, FileResourceParsedExportedAndLinked) {
  using namespace tolva_test;
  const std::string css = "p.note { color: #336699; }\n/* odd length */ h1{margin:0}\n";
  AddFileResource(db, session.get(), "site.css", css);
  const NOTEID id = AddBody({CdPabDefinition(1), CdPabReference(1), CdText("text")});
  static std::string parsed;
  static int calls;
  parsed.clear();
  calls = 0;
  const RenderCssHooks saved = gRenderCssHooks;
  gRenderCssHooks.parseStyleSheet = [](RenderContext* c, const char* text, size_t length) {
    ++calls;
    parsed.assign(text, length);
    EXPECT_NE(RenderStyleSheet(c), nullptr);
  };
  const std::string exported = folder_.Path("site-out.css");
  std::string page = Render(id, "Charset=UTF-8 UseStyleSheet=site.css ExportStylesheet=" + exported);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(parsed, css);
  EXPECT_EQ(ReadFile(exported), css);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" type=\"text/css\" href=\"" + exported + "\" />"),
            std::string::npos)
      << page;
  // An item connected to its note alone finds the resource in the note's database too.
  {
    Note note = OpenNote(db, id);
    TolvaRTItem item(session.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    const std::string options = "UseStyleSheet=site.css";
    char* text = chunk->GenerateHTML(nullptr, "HTML", options.c_str(), WORD(options.size()));
    EXPECT_EQ(chunk->Status, 0);
    if (text) TOLVA_FREE(session.get(), text);
    EXPECT_EQ(calls, 2);
  }
  std::filesystem::remove(exported);
  Render(id, "UseStyleSheet=missing.css ExportStylesheet=" + exported);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(std::filesystem::exists(exported));
  gRenderCssHooks = saved;
}

// AutoTHFont= makes a cell whose first run is in that font a header cell.
TEST_F(StyleSheetOptions, AutoTHFontMakesHeaderCells) {
  using namespace tolva_test;
  const NOTEID id = AddBody({CdPabDefinition(1), CdTableBegin(), CdTableCell(0, 0),
                             CdPabReference(1), CdText("Name", tolva_test::FontId(1, kFontBold)),
                             CdTableCell(0, 1, 1, 1, 1440, 2880), CdPabReference(1),
                             CdText("value"), CdTableEnd(), CdParagraph()});
  auto cellOf = [](const std::string& page, const std::string& text) {
    const size_t at = page.find(text);
    const size_t th = page.rfind("<th", at), td = page.rfind("<td", at);
    if (at == std::string::npos || (th == std::string::npos && td == std::string::npos))
      return std::string("none");
    return std::string(th != std::string::npos && (td == std::string::npos || th > td) ? "th" : "td");
  };
  const std::string plain = Render(id, "Charset=UTF-8");
  EXPECT_EQ(cellOf(plain, "Name"), "td") << plain;
  const std::string bold = Render(id, "Charset=UTF-8 AutoTHFont=Bold");
  EXPECT_EQ(cellOf(bold, "Name"), "th") << bold;
  EXPECT_EQ(cellOf(bold, "value"), "td") << bold;
  const std::string italic = Render(id, "Charset=UTF-8 AutoTHFont=Italic");
  EXPECT_EQ(cellOf(italic, "Name"), "td") << italic;
}


// A sub-definition renders chunk by chunk (each chunk leaves the rendering open, the end of
// the pass finishes it): one head and one body for all of them, the chunks' text in order, a
// valid document of either type.
TEST_F(Definitions, SubDefinitionChunksMakeOneDocument) {
  using namespace tolva_test;
  const NOTEID id = AddBody({CdPabDefinition(1), CdPabDefinition(2).SetWord(6, 3),
                             CdPabReference(1), CdText("before"), CdParagraph(),
                             CdPabReference(2), CdText("centred"), CdParagraph(),
                             CdPabReference(1), CdText("third"), CdParagraph(),
                             CdPabReference(1), CdText("after")});
  for (const char* format : {"XHTML", "HTML"}) {
    SCOPED_TRACE(format);
    TolvaRTItem* item = Connect(id);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    const std::string options = "Charset=UTF-8";
    char* text = chunk->GenerateHTML("Record *", format, options.c_str(), WORD(options.size()));
    EXPECT_EQ(chunk->Status, 0);
    const std::string page = text ? text : "";
    if (text) TOLVA_FREE(session.get(), text);
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("</head>"), 1u) << page;
    EXPECT_EQ(count("<body"), 1u) << page;
    EXPECT_EQ(count("</body>"), 1u) << page;
    EXPECT_EQ(page.substr(page.size() - 14), "</body></html>") << page;
    size_t at = 0;
    for (const char* t : {">before<", ">centred<", ">third<", ">after<"}) {
      const size_t next = page.find(t, at);
      EXPECT_NE(next, std::string::npos) << t << "\n" << page;
      if (next != std::string::npos) at = next;
    }
    // The centred paragraph's rule comes from the one head although its chunk is not the
    // first.
    EXPECT_NE(page.find("<div align='center'><span style=\"font-size:10pt; font-family: "
                        "sans-serif;\">centred</span>"),
              std::string::npos)
        << page;
    const std::string path = folder_.Path(std::string("chunks.") + (*format == 'X' ? "xhtml" : "html"));
    WriteFile(path, page);
    std::string out;
    if (*format == 'X' && tolva_test::HaveTool("xmllint")) {
      EXPECT_EQ(RunCommand("xmllint --valid --nonet --noout '" + path + "' 2>&1", &out), 0) << out;
    }
  }
}

}  // namespace
}  // namespace render_core_test
