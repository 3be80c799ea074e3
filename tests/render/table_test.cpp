// The table element: merged cells, row groups, data tables, widths, borders, colours, and
// tabbed, caption and click tables; every element fixture valid in both document types.
#include <gtest/gtest.h>

#include <sstream>

#include "element_support.h"
#include "engine/corpus_items.h"
#include "render/el_table.h"

namespace element_test {
namespace {

using tolva_test::CdRecord;

TEST_F(ElementTest, EveryElementFixtureIsValidUnderEveryOptionSet) {
  if (!HaveXmllint() && !HaveOnsgmls()) GTEST_SKIP() << "no parser";
  for (const rtcorpus::Fixture& f : rtcorpus::Fixtures()) {
    if (f.flags.find('e') == std::string::npos) continue;
    TolvaRTItem* item = Fixture(f.name);
    int n = 0;
    for (const std::string& options : OptionSets())
      EXPECT_EQ(ValidityProblems(item, options, f.name + std::to_string(n++)), "") << f.name;
  }
}

// The first table of an XHTML page as its DOM has it: per row, each cell's text (its pieces
// joined by blanks), column span, row span and width; then the column group's widths.
const char kTableDom[] = R"(
import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/1999/xhtml}'
t = ET.parse(sys.argv[1]).getroot().find('.//' + ns + 'table')
for tr in t.iter(ns + 'tr'):
    cells = [c for c in tr if c.tag in (ns + 'td', ns + 'th')]
    print('|'.join('%s:%s:%s:%s' % (' '.join(' '.join(c.itertext()).split()), c.get('colspan', '1'),
                                    c.get('rowspan', '1'), c.get('width', '')) for c in cells))
print(','.join(c.get('style') for c in t.iter(ns + 'col')))
)";

// The merged table read back as a DOM: rows, spans and column widths.
TEST_F(ElementTest, MergedTableInTheDom) {
  TolvaRTItem* item = Fixture("table-merge");
  const fs::path file = Out("merge.xhtml");
  RenderFile(item, "XHTML", "Charset=UTF-8", file);
  const std::string dom = Python(kTableDom, file);
  EXPECT_EQ(dom,
            "A1-B1:2:1:191|C1:1:1:95\n"
            "A2:1:1:95|B2:1:1:95|C2-C3:1:2:95\n"
            "A3:1:1:95|B3:1:1:95\n"
            "width:96px;,width:96px;,width:96px;\n");
}

// A merged cell shows the text of every cell of its area, the origin's first (an edit appends
// to the cell it names, the origin); an area an edit left broken (a row removed beside it: its
// origin or its span cell gone) is written cell by cell, and no cell's text is lost. Each
// table's rows as the DOM has them, checked with the HTML parser of both document types; plain
// text reads the same words in the same order (a span cell is stored after the cells of its
// first row beside it, but read at its place).
TEST_F(ElementTest, MergedCellsKeepEveryWord) {
  using tolva_test::CdParagraph;
  using tolva_test::CdPabReference;
  using tolva_test::CdText;
  struct Place {
    int row, col;
    BYTE flags, rowSpan, colSpan;
    std::vector<std::string> runs;
  };
  auto table = [](const std::vector<Place>& places) {
    std::vector<CdRecord> r = {tolva_test::CdPabDefinition(1), CdPabReference(1), CdText("Before"), CdParagraph()};
    r.push_back(tolva_test::CdTableBegin());
    for (const Place& p : places) {
      r.push_back(rtcorpus::Cell(p.row, p.col, static_cast<WORD>(p.col * 1440), static_cast<WORD>(p.col * 1440 + 1440),
                                 p.flags, p.rowSpan, p.colSpan));
      r.push_back(CdParagraph());
      r.push_back(CdPabReference(1));
      for (const std::string& run : p.runs) r.push_back(CdText(run));
    }
    r.push_back(tolva_test::CdTableEnd());
    return r;
  };
  const struct {
    const char* name;
    std::vector<Place> places;
    const char* rows;  // the rows of kTableDom (its last line, the column widths, aside)
  } cases[] = {
      // Three rows merged in the first column, text in the origin (two runs), the covered cell
      // and the span cell.
      {"three", {{0, 0, 0x08, 1, 1, {"Top", " Yy"}}, {0, 1, 0, 1, 1, {"B1"}}, {1, 0, 0x08, 1, 1, {"Mid"}},
                 {1, 1, 0, 1, 1, {"B2"}}, {2, 0, 0, 3, 1, {"Low"}}, {2, 1, 0, 1, 1, {"B3"}}},
       "Top Yy Mid Low:1:3:95|B1:1:1:95\nB2:1:1:95\nB3:1:1:95\n"},
      // Merged across two columns: the covered origin's text and the span cell's.
      {"columns", {{0, 0, 0x04, 1, 1, {"Left"}}, {0, 1, 0, 1, 2, {"Right"}}, {1, 0, 0, 1, 1, {"A2"}},
                   {1, 1, 0, 1, 1, {"B2"}}},
       "Left Right:2:1:191\nA2:1:1:95|B2:1:1:95\n"},
      // The first row removed: the span cell's origin is gone.
      {"no-origin", {{1, 0, 0x08, 1, 1, {"Mid"}}, {1, 1, 0, 1, 1, {"B2"}}, {2, 0, 0, 3, 1, {"Low"}},
                     {2, 1, 0, 1, 1, {"B3"}}},
       "Mid:1:1:95|B2:1:1:95\nLow:1:1:95|B3:1:1:95\n"},
      // The last row removed: the covered cells' span cell is gone.
      {"no-span", {{0, 0, 0x08, 1, 1, {"Top"}}, {0, 1, 0, 1, 1, {"B1"}}, {1, 0, 0x08, 1, 1, {"Mid"}},
                   {1, 1, 0, 1, 1, {"B2"}}},
       "Top:1:1:95|B1:1:1:95\nMid:1:1:95|B2:1:1:95\n"},
  };
  for (const auto& c : cases) {
    TolvaRTItem* item = Item(table(c.places));
    const fs::path file = Out(std::string(c.name) + ".xhtml");
    RenderFile(item, "XHTML", "Charset=UTF-8", file);
    const std::string dom = Python(kTableDom, file);
    EXPECT_EQ(dom.substr(0, dom.rfind('\n', dom.size() - 2) + 1), c.rows) << c.name << "\n" << tolva_test::ReadFile(file.string());
    EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", c.name), "") << c.name;
    std::string wanted = "Before";
    std::istringstream rows(c.rows);
    for (std::string row; std::getline(rows, row);) {
      std::istringstream cells(row);
      for (std::string cell; std::getline(cells, cell, '|');) wanted += " " + cell.substr(0, cell.find(':'));
    }
    std::istringstream plain(Render(item, "Charset=UTF-8", "Plain Text"));
    std::string read;
    for (std::string word; plain >> word;) read += (read.empty() ? "" : " ") + word;
    EXPECT_EQ(read, wanted) << c.name;
  }
}

TEST_F(ElementTest, RowCoveredFromAboveIsNotWrittenAndSpansShrink) {
  const std::string x = Render(Fixture("table-covered-row"), "");
  EXPECT_EQ(Count(x, "<tr"), 2u) << x;
  EXPECT_EQ(x.find("<tr></tr>"), std::string::npos);
  EXPECT_EQ(x.find("rowspan"), std::string::npos) << x;
  EXPECT_LT(x.find("tall left"), x.find("last left"));
  // The table fits the window: its width is relative.
  EXPECT_NE(x.find("width:100%;"), std::string::npos) << x;
}

TEST_F(ElementTest, DataTableCaptionGroupsAndBorderClasses) {
  const std::string x = Render(Fixture("table-groups"), "CSSBorders=Yes MoveStylesInline=No");
  // The caption is text, escaped; the directives are not attributes.
  EXPECT_NE(x.find("<caption>Q1 &lt;sales&gt; &amp; more</caption>"), std::string::npos) << x;
  EXPECT_EQ(x.find("QuarnDataTable"), std::string::npos);
  EXPECT_EQ(x.find("Caption="), std::string::npos);
  EXPECT_NE(x.find("summary=\"quarter\""), std::string::npos) << x;
  // Mode 1: the first row's cells are headers with ids, the others name them.
  EXPECT_NE(x.find("<th width=\"133\" id=\"c1\""), std::string::npos) << x;
  EXPECT_NE(x.find("headers=\"c2\""), std::string::npos) << x;
  // A foot after body rows stays in the body: no tfoot.
  EXPECT_EQ(x.find("<tfoot>"), std::string::npos) << x;
  // Borders 1 top, 2 right, 1 bottom, 0 left.
  EXPECT_NE(x.find("class=\"brdr1210\""), std::string::npos) << x;
  EXPECT_NE(x.find("td.brdr1210"), std::string::npos) << x;
  const std::string inline_ = Render(Fixture("table-groups"), "CSSBorders=Yes MoveStylesInline=Yes");
  EXPECT_EQ(inline_.find("class=\"brdr"), std::string::npos) << inline_;
  EXPECT_NE(inline_.find("border-right: 2px solid black"), std::string::npos) << inline_;
}

TEST_F(ElementTest, TabbedTableWithTabList) {
  TolvaRTItem* item = Fixture("table-tabbed");
  const std::string x = Render(item, "TabbedTablesInCSS=Yes");
  for (const char* part : {"<li id=\"tab1\"><a href=\"#ttbl1\" id='t1link1' onclick=\"switchTab(3, 1, 1)\"",
                           "onclick=\"switchTab(3, 1, 2)\"", "id=\"ttbl1row1\" style=\"display:block;",
                           "id=\"ttbl1row2\" style=\"display:none;", "id=\"ttbl1row3\" style=\"display:none;",
                           "title=\"North\"", "function switchTab"})
    EXPECT_NE(x.find(part), std::string::npos) << part << "\n" << x;
  EXPECT_NE(x.find("color:#000000;background:#f7f7f7\">North"), std::string::npos) << x;
  const std::string all = Render(item, "TabbedTablesInCSS=Yes ExpandAll=Yes");
  EXPECT_EQ(Count(all, "style=\"display:block;"), 3u) << all;
  const std::string pseudo = Render(item, "UseJavaScript=Pseudo");
  EXPECT_NE(pseudo.find("class=\"switchTab_3_1_2\""), std::string::npos) << pseudo;
  EXPECT_NE(pseudo.find("class=\"RTTabTR\""), std::string::npos) << pseudo;
  // Header rows in the mail-friendly form: the label's width, the blank label.
  const std::string kreo = Render(item, "KreoLinksTabs=Yes");
  EXPECT_NE(kreo.find("width:16%;"), std::string::npos) << kreo;
}

TEST_F(ElementTest, CaptionAndClickTables) {
  const std::string off = Render(Fixture("table-caption"), "");
  EXPECT_NE(off.find("class=\"RTCapTbl\" id=\"ctbl1\""), std::string::npos) << off;
  EXPECT_EQ(Count(off, "class=\"RTCapTblH\""), 3u);
  EXPECT_EQ(Count(off, "display:block;"), 3u);
  const std::string on = Render(Fixture("table-caption"), "CaptionTablesInCSS=Yes");
  EXPECT_NE(on.find("onclick=\"switchCaption(3,1,2)\""), std::string::npos) << on;
  EXPECT_EQ(Count(on, "display:block;"), 1u) << on;
  const std::string click = Render(Fixture("table-click"), "OnClickTablesInCSS=Yes");
  EXPECT_NE(click.find("onclick=\"clickTblForward(3,1,3)\" id=\"ktbl1row3\" style=\"display:none;"),
            std::string::npos)
      << click;
}

TEST_F(ElementTest, CellColours) {
  const std::string x = Render(Fixture("table-colours"), "CSS3=gradient");
  // Palette index 2, a colour record, alternating rows (second colour on odd rows).
  EXPECT_NE(x.find("bgcolor=\"#ff0000\""), std::string::npos) << x;
  EXPECT_NE(x.find("bgcolor=\"#102030\""), std::string::npos) << x;
  EXPECT_NE(x.find("bgcolor=\"#332211\""), std::string::npos) << x;
  // A gradient from white to dark blue behind black text falls back to white.
  EXPECT_NE(x.find("background:linear-gradient(to bottom, rgb(255,255,255), rgb(0,0,128)); "
                   "background-color:rgb(255,255,255);"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("bgcolor=\"#ffffff\""), std::string::npos) << x;
  EXPECT_NE(x.find("nested"), std::string::npos);
}

TEST(TableColours, ContrastAndFormat) {
  EXPECT_DOUBLE_EQ(ContrastRatio(0, 0, 0, 255, 255, 255), 256.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(9, 9, 9, 9, 9, 9), 1.0);
  const BYTE grey[6] = {0x08, 0, 1, 2, 3, 0};
  EXPECT_EQ(FormatRGB(grey, false, 0), "rgb(240,240,240)");
  const BYTE fallback[6] = {0x04, 0, 1, 2, 3, 0};
  EXPECT_EQ(FormatRGB(fallback, true, 0x0000FF), "rgba(255,0,0,0)");
}

// Edge cases of the table start: widths, borders without CSS, styles with quotes, hidden
// tables, nested tables with AutoTag.
TEST_F(ElementTest, TableStartCases) {
  using namespace tolva_test;
  using rtcorpus::Cell;
  auto table = [](WORD flags, std::vector<CdRecord> extra = {}) {
    std::vector<CdRecord> r = {CdPabDefinition(1), CdPabReference(1)};
    for (auto& e : extra) r.push_back(e);
    r.push_back(CdTableBegin(flags));
    r.push_back(Cell(0, 0, 0, 1440, 0, 1, 1, 0x10));  // top border 1
    r.push_back(CdPabReference(1));
    r.push_back(CdText("a"));
    r.push_back(Cell(0, 1, 1440, 2880));
    r.push_back(CdPabReference(1));
    r.push_back(CdText("b"));
    r.push_back(CdTableEnd());
    return r;
  };
  const std::string fixed = Render(Item(table(0)), "CSSBorders=No");
  EXPECT_NE(fixed.find("width:192px;"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find(" border=\"1\""), std::string::npos) << fixed;
  const std::string fit = Render(Item(table(0x0001)), "StandardFontTags=Yes");
  EXPECT_NE(fit.find(" width=\"100%\""), std::string::npos) << fit;
  const std::string hidden = Render(Item(table(0x0001)), "HideFullPercent=Yes");
  EXPECT_EQ(hidden.find("100%"), std::string::npos) << hidden;
  // A style holding a quote stays inside its attribute.
  const std::string quoted = Render(
      Item(table(0, {rtcorpus::Attributes(0xFF7A, "", "", "font-family:'Arial'", "", "")})), "");
  EXPECT_NE(quoted.find("style=\"font-family:&#39;Arial&#39;;"), std::string::npos) << quoted;
  // Nested tables with AutoTag: tbl1 outside, n2tbl2 inside.
  std::vector<CdRecord> nested = {CdPabDefinition(1), CdPabReference(1), CdTableBegin(),
                                  Cell(0, 0, 0, 2880), CdPabReference(1), CdText("out"),
                                  CdTableBegin(0, true),
                                  CdRecord(208).SizeTo(18).SetWord(6, 1440), CdPabReference(1),
                                  CdText("in"), CdTableEnd(true), CdTableEnd()};
  const std::string tagged = Render(Item(nested), "AutoTag=All");
  EXPECT_NE(tagged.find("<table id=\"tbl1\""), std::string::npos) << tagged;
  EXPECT_NE(tagged.find("<table id=\"n2tbl2\""), std::string::npos) << tagged;
  EXPECT_NE(tagged.find("id=\"n2tbl2_r1_c1\""), std::string::npos) << tagged;
  EXPECT_LT(tagged.find("in"), tagged.rfind("</table>"));
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

using namespace tolva_test;

// A table whose paragraphs are all hidden from this output writes nothing; a chunk that starts
// inside a table is wrapped in a table of its own with EncapsulateTable=.
TEST_F(ElementTest, HiddenAndEncapsulatedTables) {
  std::vector<CdRecord> r = {CdPabDefinition(1), CdPabDefinition(2).SetWord(62, 0x0010), CdPabReference(1),
                             CdText("Before")};
  r.push_back(CdTableBegin());
  r.push_back(CdTableCell(0, 0));
  r.push_back(CdPabReference(2));
  r.push_back(CdText("hidden cell"));
  r.push_back(CdTableEnd());
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("After"));
  TolvaRTItem* item = Item(r);
  const std::string hidden = Render(item, "RespectHiddenFormulas=Yes");
  EXPECT_EQ(hidden.find("<table"), std::string::npos) << hidden;
  EXPECT_EQ(hidden.find("hidden cell"), std::string::npos) << hidden;
  EXPECT_NE(hidden.find("After"), std::string::npos);
  const std::string shown = Render(item, "RespectHiddenFormulas=No");
  EXPECT_NE(shown.find("<table"), std::string::npos) << shown;
  EXPECT_NE(shown.find("hidden cell"), std::string::npos) << shown;

  TolvaRTItem* merged = Fixture("table-merge");
  auto row = [&](const std::string& options, const fs::path& file) {
    std::unique_ptr<TolvaRTChunk> chunk(merged->DefineChunk("Table 1; Row 2"));
    EXPECT_NE(chunk, nullptr);
    FILE* f = std::fopen(file.c_str(), "wb");
    chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()), nullptr, f, nullptr,
                        nullptr, nullptr);
    std::fclose(f);
    EXPECT_EQ(chunk->Status, 0) << options;
    return tolva_test::ReadFile(file.string());
  };
  const std::string wrapped = row("Charset=UTF-8 EncapsulateTable=Yes", Out("wrapped.xhtml"));
  EXPECT_NE(wrapped.find("<table"), std::string::npos) << wrapped;
  EXPECT_NE(wrapped.find("A2"), std::string::npos) << wrapped;
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(Out("wrapped.xhtml")), "");
  }
  EXPECT_NE(wrapped.find("<tr><td "), std::string::npos) << wrapped;
  EXPECT_LT(wrapped.find("</table>"), wrapped.find("</body>")) << wrapped;
  const std::string bare = row("Charset=UTF-8 EncapsulateTable=No", Out("bare.xhtml"));
  EXPECT_EQ(bare.find("<table"), std::string::npos) << bare;
  EXPECT_NE(bare.find("A2"), std::string::npos) << bare;
}

// The paragraph before a table: a division that holds text ends before the table; a table that
// is the first thing of its paragraph stays in its division; an aligned table gets its wrapper.
TEST_F(ElementTest, ParagraphBeforeATable) {
  auto table = [](WORD flags) {
    return std::vector<CdRecord>{CdTableBegin(flags), CdTableCell(0, 0), CdPabReference(1), CdText("cell"), CdTableEnd()};
  };
  std::vector<CdRecord> r = {CdPabDefinition(1), CdPabDefinition(3).SetWord(6, 3), CdPabReference(1), CdText("x"),
                             CdParagraph(), CdPabReference(3), CdText("Centred")};
  for (const CdRecord& t : table(0)) r.push_back(t);
  const std::string after = Render(Item(r), "");
  const size_t text = after.find("Centred"), end = after.find("</div>", text), start = after.find("<table", text);
  ASSERT_NE(start, std::string::npos) << after;
  EXPECT_LT(end, start) << after;

  std::vector<CdRecord> first = {CdPabDefinition(1), CdPabDefinition(3).SetWord(6, 3), CdPabReference(1),
                                 CdText("x"), CdParagraph(), CdPabReference(3)};
  for (const CdRecord& t : table(0x1000)) first.push_back(t);
  const fs::path file = Out("first.xhtml");
  const std::string inside = RenderFile(Item(first), "XHTML", "Charset=UTF-8", file);
  EXPECT_NE(inside.find("<div align='center'><table"), std::string::npos) << inside;
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(file), "");
  }
}

// --- Chunks that begin or end inside a table ---------------------------------------------------

// The body of an XHTML page as text: every table as {rows separated by "/", cells by "|"}, with
// the tables inside its cells; text outside the tables as it stands. Then each top-level
// table's start tag.
const char* const kTableDump = R"(
import re, sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/1999/xhtml}'
def text(e):
    out = e.text or ''
    for k in e:
        if k.tag == ns + 'table':
            out += ' ' + table(k) + ' '
        elif k.tag != ns + 'caption':
            out += text(k)
        out += k.tail or ''
    return out
def table(t):
    rows = [r for r in t.iter(ns + 'tr') if nearest(r) is t]
    return '{' + '/'.join('|'.join(' '.join(text(c).split()) for c in r if c.tag in (ns + 'td', ns + 'th'))
                          for r in rows) + '}'
parents = {}
def nearest(e):
    while e is not None and e.tag != ns + 'table':
        e = parents.get(e)
    return e
root = ET.parse(sys.argv[1]).getroot()
for p in root.iter():
    for k in p:
        parents[k] = p
body = root.find(ns + 'body')
print(' '.join(text(body).split()))
page = open(sys.argv[1], encoding='utf-8').read()
for tag in re.findall(r'<table[^>]*>', page):
    print(tag)
)";

class TableChunks : public ElementTest {
 protected:
  // The chunk `definition` (with `sub` as the sub-definition: one pass, a chunk after another)
  // of the fixture's item as XHTML and HTML 4.01 files; the parsers' problems into *problems.
  std::string Chunk(TolvaRTItem* item, const std::string& definition, const char* sub, const std::string& tag,
                    std::string* problems, const std::string& options = "Charset=UTF-8") {
    std::string xhtml;
    for (const char* format : {"XHTML", "HTML"}) {
      const fs::path file = Out(tag + (*format == 'X' ? ".xhtml" : ".html"));
      std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition.c_str()));
      EXPECT_NE(chunk, nullptr) << definition;
      if (!chunk) return "";
      FILE* f = std::fopen(file.c_str(), "wb");
      chunk->GenerateHTML(sub, format, options.c_str(), static_cast<WORD>(options.size()), nullptr, f,
                          nullptr, nullptr, nullptr);
      std::fclose(f);
      EXPECT_EQ(chunk->Status, 0) << definition;
      const std::string p = *format == 'X' ? (HaveXmllint() ? XhtmlProblems(file) : "")
                                           : (HaveOnsgmls() ? Html4Problems(file, WriteHtml4Catalog(folder_.root())) : "");
      if (!p.empty()) *problems += definition + " " + format + ": " + p + "\n" + tolva_test::ReadFile(file.string());
      if (*format == 'X') xhtml = Python(kTableDump, file);
    }
    return xhtml;
  }
};

// A chunk that begins inside a table gets the table (as the whole table starts), the row and
// the cell it begins in; one that ends inside closes them; the chunks of one pass go on inside
// the same table. Only the chunk's cells and text appear.
TEST_F(TableChunks, ChunksInsideTablesGetTheirTableRowAndCell) {
  if (!HaveXmllint()) GTEST_SKIP() << "no xmllint";
  struct Case {
    const char* fixture;
    const char* definition;
    const char* sub;
    const char* body;  // the dump's first line
  };
  const Case cases[] = {
      {"table-groups", "Table 1; Row 2", nullptr, "{r1c0|r1c1}"},
      {"table-groups", "Table 1; Row 1; Column 2", nullptr, "{r0c1}"},
      {"table-groups", "Table 1; Row 3", nullptr, "{r2c0|r2c1}"},
      {"table-groups", "Table 1", "Row *", "{r0c0|r0c1/r1c0|r1c1/r2c0|r2c1}"},
      {"table-groups", "Table 1; Row *", nullptr, "{r0c0|r0c1/r1c0|r1c1/r2c0|r2c1}"},
      {"table-colours", "Table 1; Row 2", nullptr, "{gradient|alternating {nested}}"},
      {"table-colours", "Everything", "Record *", "{palette|colour record/gradient|alternating {nested}}"},
      {"table-colours", "Table 1", "Row *", "{palette|colour record/gradient|alternating {nested}}"},
      {"table-colours", "Paragraph 5", nullptr, "{alternating}"},
      {"table-colours", "Table 2", nullptr, "{nested}"},
      // Tables inside a section and a link inside the cells.
      {"table-nested-wrapped", "Table 2", nullptr, "{s00|s01/s10|s11}"},
      {"table-nested-wrapped", "Table 2; Row 2", nullptr, "{{s10|s11}}"},
      {"table-nested-wrapped", "Table 3; Row 2", nullptr, "{{h1}}"},
      {"table-nested-wrapped", "Record 22-34", nullptr, "{{s00|s01/s10|s11} section tail}"},
      {"table-nested-wrapped", "Record 19-40", nullptr, "{s00|s01/s10|s11} {section tail/outer clink top}"},
      {"table-nested-wrapped", "Everything", "Record *",
       "Before {outer a|outer b\u25BCWrappedsection top {s00|s01/s10|s11} section tail/outer clink top {h0/h1} link tail|outer d} After"},
      {"table-merge", "Table 1; Row 3", nullptr, "{A3|B3|C2-C3}"},
      {"table-merge", "Record 21-45", nullptr, "{B2|/A3|B3|C2-C3} After the table"},
      {"table-merge", "Everything", "Record *", "Before the table {|A1-B1|C1/A2|B2|/A3|B3|C2-C3} After the table"},
  };
  std::string problems;
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fixture) + " " + k.definition + (k.sub ? std::string(" / ") + k.sub : ""));
    TolvaRTItem* item = Fixture(k.fixture);
    const std::string tag = "chunk" + std::to_string(n++);
    const std::string dump = Chunk(item, k.definition, k.sub, tag, &problems);
    const size_t line = dump.find('\n');
    EXPECT_EQ(dump.substr(0, line), k.body) << tolva_test::ReadFile(Out(tag + ".xhtml").string());
    // Each table starts as it does when the whole item renders: attributes, widths, borders.
    const std::string whole = Chunk(item, "Everything", nullptr, tag + "-whole", &problems);
    for (size_t at = line; at != std::string::npos && at + 1 < dump.size(); at = dump.find('\n', at + 1)) {
      const std::string start = dump.substr(at + 1, dump.find('\n', at + 1) - at - 1);
      EXPECT_NE(whole.find(start), std::string::npos) << start << "\n" << whole;
    }
  }
  EXPECT_EQ(problems, "");
}

// Every table of the real rich text, rendered row by row in one pass and as its second row
// alone, is valid in both document types.
TEST_F(TableChunks, EveryCorpusTableRowByRowIsValid) {
  const auto items = engine_test::CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  if (!HaveXmllint() && !HaveOnsgmls()) GTEST_SKIP() << "no parser";
  std::string problems;
  int tables = 0;
  for (const auto& [id, values] : items) {
    int count = 0;
    bool passthru = false;
    for (const auto& r : engine_test::SplitRecords(values)) {
      count += r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN;
      // Pass-through HTML is the author's and reaches the output as written.
      passthru = passthru || r.signature == 0xFFCC;
    }
    if (!count || passthru) continue;
    TolvaRTItem* item = Connect(AddBodyValues(values));
    for (int k = 1; k <= count; ++k, ++tables) {
      const std::string table = "Table " + std::to_string(k);
      Chunk(item, table, "Row *", id + "-" + std::to_string(k), &problems);
      Chunk(item, table + "; Row 2", nullptr, id + "-" + std::to_string(k) + "-r2", &problems);
    }
  }
  EXPECT_GT(tables, 0);
  EXPECT_EQ(problems, "");
}

// Every record range of the merged and the nested fixtures, rendered chunk by chunk in one
// pass: valid XHTML, and every table's grid whole (no row wider than the table, no span past
// the last row), whichever chunk edge cuts a merged area or a table inside a wrapper.
TEST_F(TableChunks, EveryRecordRangeKeepsTheGridWhole) {
  if (!HaveXmllint()) GTEST_SKIP() << "no xmllint";
  const fs::path folder = Out("ranges");
  fs::create_directories(folder);
  std::string list;
  for (const char* name : {"table-merge", "table-nested-wrapped"}) {
    TolvaRTItem* item = Fixture(name);
    std::unique_ptr<TolvaRTChunk> all(item->DefineChunk("Everything"));
    ASSERT_NE(all, nullptr);
    const int records = static_cast<int>(all->GetCount("Record"));
    ASSERT_GT(records, 30) << name;
    for (int a = 1; a <= records; ++a)
      for (int b = a; b <= records; ++b) {
        const std::string definition = "Record " + std::to_string(a) + "-" + std::to_string(b);
        const fs::path file = folder / (std::string(name) + "-" + std::to_string(a) + "-" + std::to_string(b) + ".xhtml");
        std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition.c_str()));
        ASSERT_NE(chunk, nullptr) << definition;
        FILE* f = std::fopen(file.c_str(), "wb");
        chunk->GenerateHTML(nullptr, "XHTML", "Charset=UTF-8", 13, nullptr, f, nullptr, nullptr, nullptr);
        std::fclose(f);
        ASSERT_EQ(chunk->Status, 0) << name << " " << definition;
        list += file.string() + "\n";
      }
  }
  tolva_test::WriteFile((folder / "list").string(), list);
  std::string out;
  EXPECT_EQ(tolva_test::RunCommand("cd '" + folder.string() + "' && xargs -d '\\n' xmllint --valid --nonet --noout < list 2>&1 | head -c 4000", &out), 0);
  EXPECT_EQ(out, "");
  const std::string grids = Python(R"(
import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/1999/xhtml}'
for f in open(sys.argv[1]).read().split():
    for t in ET.parse(f).getroot().iter(ns + 'table'):
        columns = len(t.findall(ns + 'colgroup/' + ns + 'col'))
        rows = t.findall(ns + 'tr') + [tr for g in ('thead', 'tbody', 'tfoot') for tr in t.findall(ns + g + '/' + ns + 'tr')]
        taken = set()
        for r, tr in enumerate(rows):
            c = 0
            for td in [x for x in tr if x.tag in (ns + 'td', ns + 'th')]:
                while (r, c) in taken: c += 1
                for i in range(int(td.get('rowspan', '1'))):
                    for j in range(int(td.get('colspan', '1'))): taken.add((r + i, c + j))
                c += int(td.get('colspan', '1'))
        if any(c >= columns for _, c in taken) or any(r >= len(rows) for r, _ in taken):
            print(f.split('/')[-1])
)", folder / "list");
  EXPECT_EQ(grids, "");
}

}  // namespace
}  // namespace element_test
