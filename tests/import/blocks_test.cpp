// Paragraph blocks, line breaks, headings, lists and rules through AppendHTML: which records
// are written and the paragraph definitions they carry.
#include <gtest/gtest.h>

#include <cstring>

#include "item/paragraph.h"
#include "import_fixture.h"

namespace import_test {
namespace {

// The record sequence as a compact text: P paragraph, D definition, R reference, T text (with
// its text, "\n" for a line break), H rule, B border, other signatures in hex.
std::string Shape(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records) {
    switch (r.signature) {
      case SIG_CD_PARAGRAPH: out += "P "; break;
      case SIG_CD_PABDEFINITION: out += "D "; break;
      case SIG_CD_PABREFERENCE: out += "R "; break;
      case SIG_CD_HORIZONTALRULE: out += "H "; break;
      case SIG_CD_BORDERINFO: out += "B "; break;
      case SIG_CD_TEXT:
      case SIG_CD_BIDI_TEXT: {
        std::string t(r.bytes.begin() + 8, r.bytes.end());
        for (char& c : t)
          if (c == 0) c = '/';
        out += "T" + (t.empty() ? std::string() : "(" + t + ")") + " ";
        break;
      }
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X ", unsigned(r.signature));
        out += hex;
      }
    }
  }
  if (!out.empty()) out.pop_back();
  return out;
}

_CDPABDEFEXT Definition(const Rec& r) {
  _CDPABDEFEXT d{};
  std::memcpy(&d, r.bytes.data(), std::min<size_t>(r.bytes.size(), sizeof d));
  return d;
}

// The definition a reference of the item's records names.
_CDPABDEFEXT DefinitionOf(const std::vector<Rec>& records, WORD id) {
  for (const Rec& r : records)
    if (r.signature == SIG_CD_PABDEFINITION && ReadWordLE(r.bytes.data(), 4) == id) return Definition(r);
  return _CDPABDEFEXT{};
}

// The definition in force for the run holding `text`.
_CDPABDEFEXT DefinitionFor(const std::vector<Rec>& records, const std::string& text) {
  WORD id = 0;
  for (const Rec& r : records) {
    if (r.signature == SIG_CD_PABREFERENCE) id = ReadWordLE(r.bytes.data(), 2);
    if ((r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT) &&
        std::string(r.bytes.begin() + 8, r.bytes.end()) == text)
      return DefinitionOf(records, id);
  }
  return _CDPABDEFEXT{};
}

class Blocks : public ImportTest {
 protected:
  // The records the import added after the empty item's own first definition and reference.
  std::string ImportedShape(const std::string& html, const std::string& options = "") {
    std::vector<Rec> r = Imported(html, options);
    size_t skip = 0;
    while (skip < r.size() && skip < 3 &&
           (r[skip].signature == SIG_CD_PABDEFINITION || r[skip].signature == SIG_CD_PABREFERENCE ||
            (r[skip].signature == SIG_CD_TEXT && r[skip].bytes.size() == 8)))
      ++skip;
    return Shape(std::vector<Rec>(r.begin() + skip, r.end()));
  }
  // The texts of the paragraphs a page file's import wrote (the host's road), " | " between
  // paragraphs, "/" for a line break.
  std::string ImportedParagraphs(const std::string& html) {
    tolva_test::WriteFile(folder_.Path("page.html"), html);
    TolvaRTItem* item = EmptyBody();
    EXPECT_EQ(Import(item, "FILE", folder_.Path("page.html")), 0) << html;
    ExpectStreamSound(item);
    std::string out;
    for (const Rec& r : NoteRecords(item)) {
      if (r.signature == SIG_CD_PARAGRAPH) out += " | ";
      if (r.signature != SIG_CD_TEXT || r.bytes.size() <= 8) continue;
      for (auto c = r.bytes.begin() + 8; c != r.bytes.end(); ++c) out += *c ? *c : '/';
    }
    return out;
  }
};

TEST_F(Blocks, ParagraphsAndLineBreaks) {
  struct Case {
    const char* html;
    const char* shape;
  };
  for (const Case& c : {
           // A body of text only: text runs, no paragraph of their own.
           Case{"plain text", "T(plain text)"},
           // The first paragraph of the body continues the item's; the next starts its own.
           Case{"<p>one</p><p>two</p>", "T(one) P D R T(two)"},
           Case{"<p>a<br>b</p>", "T(a) T(/) T(b)"},
           // A first block with attributes of its own restyles the paragraph it continues.
           Case{"<div class=k>a<br></div>x", "D R T(a) P D R T(x)"},
           Case{"<div class=k>a<br><p>b</p></div>", "D R T(a) P D R T(b)"},
           Case{"<div class=k>a<br>b</div>", "D R T(a) T(/) T(b)"},
           Case{"<div class=k><p>only</p></div>", "T(only)"},
           Case{"<p>a</p><pre>x\ny</pre><p>b</p>", "T(a) P D R T(x/y) P D R T(b)"},
           Case{"<p>a</p><hr><p>b</p>", "T(a) P R T H T P D R T(b)"},
           Case{"<p>a</p><dl><dt>t</dt><dd>d</dd></dl>", "T(a) P R T(/) P D R T(t) P R T(d) T(/)"},
           Case{"<h1>one</h1><h2>two</h2>text",
                "P D R T(one) P D R T(two) P R T(text)"},
       }) {
    EXPECT_EQ(ImportedShape(c.html), c.shape) << c.html;
  }
  // Once a paragraph holds more than 16,000 characters a br breaks it.
  const std::string longText(9000, 'w');
  const std::string shape = ImportedShape("<p>" + longText + "<br>" + longText + "<br>" + longText + "<br>end</p>");
  EXPECT_NE(shape.find("T(/) T(" + longText + ") P R T(" + longText + ") T(/) T(end)"), std::string::npos);
}

// A block never shares a line with what came before it: a heading, a block inside a div
// (however deep), each term and description of a definition list start a paragraph of their
// own. A block first in an empty paragraph (the page's, a cell's) still starts none.
TEST_F(Blocks, BlocksThatMeetAreParagraphsOfTheirOwn) {
  struct Case {
    const char* html;
    const char* paragraphs;
  };
  for (const Case& c : {
           Case{"<h2>Synopsis</h2><div><p>gifbuild file</p></div>", " | Synopsis | gifbuild file"},
           Case{"<p>a</p><div><p>b</p></div>", "a | b"},
           Case{"<div><p>a</p></div><div><p>b</p></div>", "a | b"},
           Case{"<p>a</p><div><div><p>b</p></div></div>", "a | b"},
           Case{"text<div><p>b</p></div>", "text | b"},
           Case{"<pre>pre</pre><div><p>b</p></div>", "pre | b"},
           Case{"<ul><li>one</li></ul><div><p>b</p></div>", " | one | b"},
           Case{"<table><tr><td>c</td></tr></table><div><p>b</p></div>", " |  | c | b"},
           Case{"<p>a</p><dl><dt>-v</dt><dd>Verbose.</dd><dt>-d</dt><dd>Dump.</dd></dl>",
                "a | / | -v | Verbose. | -d | Dump./"},
           Case{"<div><dl><dt>t</dt><dd>d</dd></dl></div>", "/ | t | d/"},
           // First in an empty paragraph: no empty paragraph before it.
           Case{"<div><p>only</p></div>", "only"},
           Case{"<table><tr><td><div><p>x</p></div><dl><dt>t</dt></dl></td></tr></table>", " |  | x | / | t/ | "},
       }) {
    EXPECT_EQ(ImportedParagraphs(c.html), c.paragraphs) << c.html;
  }
}

TEST_F(Blocks, DefinitionsFromTheBlockCss) {
  const auto records = Imported(
      "<p>first</p><p>plain</p><p style=\"text-align:center;margin-bottom:0.3in\">centred</p>"
      "<p>again</p><blockquote>quoted</blockquote>after"
      "<p style=\"page-break-after:always\">breaks</p><p>next</p>"
      "<p style=\"margin-left:0.5in;text-indent:0.5in;border:1px solid #00ff00\">bordered</p>");
  const _CDPABDEFEXT plain = DefinitionFor(records, "plain");
  EXPECT_EQ(plain.leftMargin, 1440);
  EXPECT_EQ(plain.leftMarginOffset, 1440);
  EXPECT_EQ(plain.spacingAbove, 2);
  EXPECT_EQ(plain.justification, 0);
  EXPECT_EQ(plain.rightMarginPercent, 100);
  const _CDPABDEFEXT centred = DefinitionFor(records, "centred");
  EXPECT_EQ(centred.justification, 3);
  EXPECT_EQ(centred.spacingBelow, 2);
  // An equal definition is used again, not written twice.
  EXPECT_EQ(DefinitionFor(records, "again").id, plain.id);
  size_t definitions = 0;
  for (const Rec& r : records) definitions += r.signature == SIG_CD_PABDEFINITION;
  EXPECT_LT(definitions, 9u);
  EXPECT_EQ(DefinitionFor(records, "quoted").leftMargin, 1800);
  EXPECT_EQ(DefinitionFor(records, "after").leftMargin, 1440);
  EXPECT_EQ(DefinitionFor(records, "breaks").flags & 1, 0);
  EXPECT_EQ(DefinitionFor(records, "next").flags & 1, 1);
  const _CDPABDEFEXT bordered = DefinitionFor(records, "bordered");
  EXPECT_EQ(bordered.leftMargin, 2160);
  EXPECT_EQ(bordered.firstLineLeftMargin, 2880);
  EXPECT_EQ(Only(records, SIG_CD_BORDERINFO).size(), 1u);
}

TEST_F(Blocks, TabsDirectionAndHeadings) {
  auto records = Imported("<p>a</p><p style=\"--notestabs: L1 C2.5 R4 D5\">tabs</p>", "SupportRoundtrip=Yes");
  _CDPABDEFEXT tabs = DefinitionFor(records, "tabs");
  ASSERT_EQ(tabs.tabCount, 4);
  EXPECT_EQ(tabs.tabs[0], 1440);
  EXPECT_EQ(tabs.tabs[1], 3600);
  EXPECT_EQ(tabs.tabs[2], 5760);
  EXPECT_EQ(tabs.tabTypes, 0u | 3u << 2 | 1u << 4 | 2u << 6);
  // Without SupportRoundtrip= the tabs are not read; more than twenty keep twenty.
  records = Imported("<p>a</p><p style=\"--notestabs: L1 C2\">tabs</p>");
  EXPECT_EQ(DefinitionFor(records, "tabs").tabCount, 0);
  std::string many = "--notestabs:";
  for (int i = 1; i <= 24; ++i) many += " R" + std::to_string(i * 0.1);
  records = Imported("<p>a</p><p style=\"" + many + "\">tabs</p>", "SupportRoundtrip=Yes");
  tabs = DefinitionFor(records, "tabs");
  EXPECT_EQ(tabs.tabCount, 20);
  EXPECT_EQ(tabs.tabTypes, 0x55555555u & 0xFFFFFFFFu);
  records = Imported("<p>a</p><p dir=\"rtl\">right</p>");
  EXPECT_NE(DefinitionFor(records, "right").flags2 & kPab2Rtl, 0);
  // Headings: a paragraph of their own; the text after returns to the definition in force
  // before (after a p, the item's own).
  records = Imported("<p>a</p><p>before</p><h3>title</h3>after");
  EXPECT_NE(DefinitionFor(records, "title").id, DefinitionFor(records, "before").id);
  EXPECT_NE(DefinitionFor(records, "title").id, DefinitionFor(records, "a").id);
  EXPECT_EQ(DefinitionFor(records, "after").id, DefinitionFor(records, "a").id);
}

TEST_F(Blocks, ListsByTypeAndNesting) {
  struct Case {
    const char* html;
    WORD flags;   // list bits of the item's definition (0x0400 bullets, 0x1000 numbers)
    WORD flags2;
  };
  for (const Case& c : {Case{"<ul><li>x</li></ul>", 0x0400, 0}, Case{"<ol><li>x</li></ol>", 0x1000, 0},
                        Case{"<ul><li>a<ul><li>x</li></ul></li></ul>", 0x0400, 0x0800},
                        Case{"<ul><li>a<ul><li>b<ul><li>x</li></ul></li></ul></li></ul>", 0x0400, 0x1000},
                        Case{"<ol type=\"i\"><li>x</li></ol>", 0x1000, 0x1002},
                        Case{"<ol type=\"A\"><li>x</li></ol>", 0x1000, 0x1800},
                        Case{"<ol style=\"list-style-type:upper-alpha\"><li>x</li></ol>", 0x1000, 0x1800},
                        Case{"<ul><li class=\"checked\">x</li></ul>", 0x0400, 0x0002},
                        Case{"<ul><li style=\"list-style-type:square\">x</li></ul>", 0x0400, 0x1000}}) {
    const auto records = Imported(c.html);
    const _CDPABDEFEXT d = DefinitionFor(records, "x");
    EXPECT_EQ(d.flags & 0x1400, c.flags) << c.html;
    EXPECT_EQ(d.flags2 & 0x3802, c.flags2) << c.html;
  }
  // One definition serves every item of a list; after the list the one before it returns.
  const auto records = Imported("<p>a</p><div style=\"color:red\">before<ul><li>one</li><li>two</li></ul>after</div>");
  EXPECT_EQ(DefinitionFor(records, "one").id, DefinitionFor(records, "two").id);
  EXPECT_EQ(DefinitionFor(records, "one").leftMargin, 1800);
  EXPECT_EQ(DefinitionFor(records, "after").id, DefinitionFor(records, "before").id);
}

TEST_F(Blocks, InlineMarkers) {
  // Popups from abbr and acronym titles: the text stays inside the hotspot.
  auto records = Imported("<p>a <abbr title=\"one&nbsp;two\">x</abbr> and <acronym title=\"t\" "
                          "style=\"border-left-width:1px\">y</acronym></p>");
  ASSERT_EQ(Only(records, SIG_CD_HOTSPOTBEGIN).size(), 2u);
  const Rec popup = Only(records, SIG_CD_HOTSPOTBEGIN)[0];
  EXPECT_NE(std::string(popup.bytes.begin(), popup.bytes.end()).find("one two"), std::string::npos);
  EXPECT_EQ(Only(records, SIG_CD_HOTSPOTEND).size(), 2u);
  // Tabs kept as kbd runs of class NotesTab, with SupportRoundtrip=Yes.
  const std::string tabs = "<p>a<kbd class=\"NotesTab\">1</kbd><kbd class=\"NotesTab\">2</kbd>"
                           "<kbd class=\"NotesTab\">3</kbd>b</p>";
  EXPECT_NE(Runs(Imported(tabs, "SupportRoundtrip=Yes")).find("\t\t\t"), std::string::npos);
  EXPECT_EQ(Runs(Imported(tabs)).find("\t"), std::string::npos);
  // Pass-through HTML: one begin and one end around nested runs.
  records = Imported("<p>a <span class=\"NotesPassthruHTML\">&lt;b&gt;<span class=\"NotesPassthruHTML\">"
                     "x</span>y</span> z</p>");
  EXPECT_EQ(Only(records, SIG_CD_HTMLBEGIN).size(), 1u);
  EXPECT_EQ(Only(records, SIG_CD_HTMLEND).size(), 1u);
  EXPECT_NE(Runs(records).find("<b>|x|y"), std::string::npos) << Runs(records);
  // Eleven font elements nested: the font stack holds, the text keeps the innermost size.
  std::string nested;
  for (int i = 0; i < 11; ++i) nested += "<font size=\"" + std::to_string(1 + i % 7) + "\">";
  records = Imported("<p>a " + nested + "x</p>");
  EXPECT_EQ(FontOf(records, "x") >> 24, 14u);  // size 4, the innermost
}

// The blank between two inline elements stays where it stands: in preformatted text as written
// (code listings put each word in a span of its own), elsewhere one blank, also after a span
// that ends in another element.
TEST_F(Blocks, BlanksBetweenInlineElementsStay) {
  struct Case {
    const char* html;
    const char* runs;
  };
  for (const Case& c : {
           Case{"<pre><code><span>async</span> <span>function</span> run()</code></pre>",
                "async| |function| run()"},
           Case{"<pre><span class=k>a</span>  <b>b</b> <i>c</i></pre>", "a|  |b| |c"},
           Case{"<pre><span>a</span> </pre>", "a| "},
           Case{"<p><span>a</span> <span>b</span></p>", "a |b"},
           Case{"<p><span>a<b>b</b></span> <span>c</span></p>", "a|b| |c"},
       }) {
    EXPECT_EQ(Runs(Imported(c.html)), c.runs) << c.html;
  }
}

// HTML put into a paragraph of an item that holds text: a block of the HTML starts a paragraph
// of its own, and the item's words after it go on in a paragraph of theirs; inline HTML joins
// the paragraph it is put into, as text put in does.
TEST_F(Blocks, ABlockPutIntoAParagraphIsAParagraphOfItsOwn) {
  struct Case {
    bool insert;
    const char* chunk;
    const char* html;
    const char* lines;
  };
  for (const Case& c : {
           Case{false, "Paragraph 1", "<p>gamma delta</p>", "alpha beta more|gamma delta|second"},
           Case{true, "Paragraph 1", "<h2>gamma</h2>", "|gamma|alpha beta more|second"},
           Case{true, "Paragraph 1", "<p>gamma</p>", "gamma|alpha beta more|second"},
           Case{false, "Paragraph 1", "<b>inline</b>", "alpha beta moreinline|second"},
           Case{true, "Paragraph 1", "<i>inline</i>", "inlinealpha beta more|second"},
           Case{false, "Text 1", "<ul><li>item</li></ul>", "alpha beta|item| more|second"},
           Case{true, "Text 2", "<pre>pre</pre>", "alpha beta|pre| more|second"},
           Case{true, "Paragraph 2", "<table><tr><td>cell</td></tr></table>", "alpha beta more||cell||second"},
           Case{false, "Paragraph 2", "x<p>y</p>", "alpha beta more|secondx|y"},
       }) {
    SCOPED_TRACE(std::string(c.insert ? "insert " : "append ") + c.chunk + " " + c.html);
    TolvaRTItem* item = Body({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                              tolva_test::CdText("alpha beta"), tolva_test::CdText(" more"),
                              tolva_test::CdParagraph(), tolva_test::CdText("second")});
    ASSERT_EQ(Import(item, "INLINE", c.html, "", nullptr, c.chunk, c.insert), 0);
    ExpectStreamSound(item);
    std::string lines = Render(item, "Plain Text");
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) lines.pop_back();
    for (char& ch : lines)
      if (ch == '\n') ch = '|';
    std::erase(lines, '\r');
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace import_test
