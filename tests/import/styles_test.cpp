// Text styling through AppendHTML: the font id of each styled run (face, attributes, colour
// index, size) and the colour records beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "import/css.h"
#include "import/queries.h"
#include "import_fixture.h"
#include "page.h"
#include "render/css.h"
#include "support/test_env.h"

namespace import_test {
namespace {

class Styles : public ImportTest {
 protected:
  // The records of `html` imported into an empty Body.
  std::vector<Rec> Imported(const std::string& html, const std::string& options = "") {
    TolvaRTItem* item = EmptyBody();
    EXPECT_EQ(ImportHtml(item, html, options), 0) << html;
    ExpectStreamSound(item);
    last = item;
    return NoteRecords(item);
  }
  // The colour record (210) that follows the run holding `text` inside its bracket, or empty.
  static std::vector<BYTE> ColourOf(const std::vector<Rec>& records, const std::string& text) {
    for (size_t i = 1; i + 2 < records.size(); ++i) {
      const Rec& r = records[i];
      if (r.signature != SIG_CD_TEXT && r.signature != SIG_CD_BIDI_TEXT) continue;
      if (std::string(r.bytes.begin() + 8, r.bytes.end()) != text) continue;
      if (records[i - 1].signature == SIG_CD_BEGIN && records[i + 1].signature == SIG_CD_COLOR &&
          records[i + 2].signature == SIG_CD_END && ReadWordLE(records[i - 1].bytes.data(), 4) == r.signature)
        return records[i + 1].bytes;
    }
    return {};
  }
  TolvaRTItem* last = nullptr;
};

struct FontCase {
  const char* html;
  DWORD font;
};

TEST_F(Styles, ElementsAndCssGiveTheFontId) {
  const DWORD plain = Font(1, 0, 0, 10);
  const FontCase cases[] = {
      {"<p>a <b>x</b></p>", Font(1, 0x01, 0, 10)},
      {"<p>a <strong>x</strong></p>", Font(1, 0x01, 0, 10)},
      {"<p>a <i>x</i></p>", Font(1, 0x02, 0, 10)},
      {"<p>a <em>x</em></p>", Font(1, 0x02, 0, 10)},
      {"<p>a <var>x</var></p>", Font(0, 0x02, 0, 10)},
      {"<p>a <u>x</u></p>", Font(1, 0x04, 0, 10)},
      {"<p>a <s>x</s></p>", Font(1, 0x08, 0, 10)},
      {"<p>a <strike>x</strike></p>", Font(1, 0x08, 0, 10)},
      {"<p>a <sup>x</sup></p>", Font(1, 0x10, 0, 10)},
      {"<p>a <sub>x</sub></p>", Font(1, 0x20, 0, 10)},
      {"<p>a <b><i><u>x</u></i></b></p>", Font(1, 0x07, 0, 10)},
      {"<p>a <span style=\"text-decoration:underline line-through\">x</span></p>", Font(1, 0x0C, 0, 10)},
      {"<p>a <u><span style=\"text-decoration:none\">x</span></u></p>", plain},
      {"<p>a <font face=\"Courier\">x</font></p>", Font(4, 0, 0, 10)},
      {"<p>a <font face=\"Roman\">x</font></p>", Font(0, 0, 0, 10)},
      {"<p>a <font size=\"5\">x</font></p>", Font(1, 0, 0, 18)},
      {"<p>a <font size=\"+1\">x</font></p>", Font(1, 0, 0, 12)},
      {"<p>a <font size=\"-1\">x</font></p>", Font(1, 0, 0, 8)},
      {"<p>a <font size=\"+9\">x</font></p>", Font(1, 0, 0, 32)},
      {"<p>a <span style=\"font-weight:700\">x</span></p>", Font(1, 0x01, 0, 10)},
      {"<p>a <span style=\"font-weight:600\">x</span></p>", Font(1, 0x01, 0, 10)},
      {"<p>a <span style=\"font-weight:bolder\">x</span></p>", Font(1, 0x01, 0, 10)},
      {"<p>a <span style=\"font-weight:400\">x</span></p>", plain},
      {"<p>a <b><span style=\"font-weight:lighter\">x</span></b></p>", plain},
      {"<p>a <span style=\"font-style:italic\">x</span></p>", Font(1, 0x02, 0, 10)},
      {"<p>a <tt>x</tt></p>", Font(4, 0, 0, 10)},
      {"<p>a <code>x</code></p>", Font(4, 0, 0, 10)},
      {"<pre>x</pre>", Font(4, 0, 0, 10)},
      {"<p>a <span style=\"font-family:monospace\">x</span></p>", Font(4, 0, 0, 10)},
      {"<p>a <span style=\"font-family:'Default Serif'\">x</span></p>", Font(0, 0, 0, 10)},
      {"<p>a <span style=\"font-size:16px\">x</span></p>", Font(1, 0, 0, 12)},
      {"<p>a <span style=\"font-size:13px\">x</span></p>", Font(1, 0, 0, 10)},
      {"<p>a <span style=\"font-size:12pt\">x</span></p>", Font(1, 0, 0, 12)},
      {"<p>a <span style=\"font-size:2pc\">x</span></p>", Font(1, 0, 0, 24)},
      {"<p>a <span style=\"font-size:1.5em\">x</span></p>", Font(1, 0, 0, 15)},
      {"<p>a <span style=\"font-size:150%\">x</span></p>", Font(1, 0, 0, 15)},
      {"<p>a <span style=\"font-size:large\">x</span></p>", Font(1, 0, 0, 14)},
      {"<p>a <span style=\"font-size:x-small\">x</span></p>", Font(1, 0, 0, 9)},
      {"<p>a <span style=\"font-size:xx-large\">x</span></p>", Font(1, 0, 0, 24)},
      {"<h1>x</h1>", Font(1, 0x01, 0, 20)},
      {"<h2>x</h2>", Font(1, 0x01, 0, 16)},
      {"<h3>x</h3>", Font(1, 0x01, 0, 12)},
      {"<h4>x</h4>", Font(1, 0x01, 0, 10)},
      {"<h5>x</h5>", Font(1, 0x01, 0, 9)},
      {"<h6>x</h6>", Font(1, 0x01, 0, 7)},
      {"<html><head><style>p {color:red}</style></head><body><h1>x</h1></body></html>", Font(1, 0x01, 0, 20)},
      {"<html><head><style>h2 {font-size:8pt}</style></head><body><h2>x</h2></body></html>", Font(1, 0x01, 0, 8)},
      {"<h3 style=\"font-size:30px\">x</h3>", Font(1, 0x01, 0, 23)},
      // An h2 inside a font element with size +1: the size attribute starts from the base size.
      {"<p>a <font size=\"+1\"><span>x</span></font></p>", Font(1, 0, 0, 12)},
      {"<p>a <span style=\"color:red\">x</span></p>", Font(1, 0, 2, 10)},
      {"<p>a <font color=\"red\">x</font></p>", Font(1, 0, 2, 10)},
      {"<p style=\"color:red\">a <span>x</span></p>", Font(1, 0, 2, 10)},
  };
  for (const FontCase& c : cases) {
    const auto records = Imported(c.html);
    EXPECT_EQ(FontOf(records, "x"), c.font) << c.html << " runs " << Runs(records);
  }
}

TEST_F(Styles, FontShorthandAndNamedFaces) {
  auto records = Imported("<p style=\"font: italic bold 12pt 'Courier New', serif\">x</p>");
  const BYTE courierNew = last->DefineFont("Courier New");
  EXPECT_EQ(FontOf(records, "x"), Font(courierNew, 0x03, 0, 12)) << Runs(records);
  EXPECT_GT(courierNew, 4);
  // A face named twice, in other letter case, is defined once; the blank between the two runs
  // goes with the first.
  records = Imported("<p>a <font face=\"Georgia, serif\">x</font> <font face=\"georgia\">y</font></p>");
  const BYTE georgia = last->DefineFont("Georgia");
  EXPECT_EQ(FontOf(records, "x "), Font(georgia, 0, 0, 10)) << Runs(records);
  EXPECT_EQ(FontOf(records, "y"), Font(georgia, 0, 0, 10));
  // More faces than the import's table keeps are still defined and used.
  std::string html = "<p>";
  for (int i = 0; i < 12; ++i) html += "<font face=\"Face" + std::to_string(i) + "\">f" + std::to_string(i) + "</font> ";
  records = Imported(html + "</p>");
  EXPECT_EQ(FontOf(records, "f11") & 0xFF, last->DefineFont("Face11"));
  EXPECT_NE(FontOf(records, "f11") & 0xFF, FontOf(records, "f10") & 0xFF);
}

TEST_F(Styles, ColoursAndHighlightsAreColourRecords) {
  auto records = Imported("<p>a <span style=\"color:#123456\">x</span></p>");
  std::vector<BYTE> colour = ColourOf(records, "x");
  ASSERT_EQ(colour.size(), 8u) << Runs(records);
  EXPECT_EQ(ReadWordLE(colour.data(), 2) & 1, 1);
  EXPECT_EQ(colour[4], 0x12);
  EXPECT_EQ(colour[5], 0x34);
  EXPECT_EQ(colour[6], 0x56);
  // Right to left text brackets its own signature.
  records = Imported("<p dir=\"rtl\">a <span style=\"color:rgb(1,2,3)\">x</span></p>");
  EXPECT_EQ(Only(records, SIG_CD_BIDI_TEXT).size(), 2u);
  colour = ColourOf(records, "x");
  ASSERT_EQ(colour.size(), 8u);
  EXPECT_EQ(colour[4], 1);
  struct Highlight {
    const char* value;
    WORD flag;
  };
  for (const Highlight h : {Highlight{"yellow", 0x8000}, Highlight{"#FFE0E6", 0x4000},
                            Highlight{"rgb(224, 255, 255)", 0x2000}}) {
    records = Imported(std::string("<p>a <span style=\"background-color:") + h.value + "\">x</span></p>");
    colour = ColourOf(records, "x");
    ASSERT_EQ(colour.size(), 8u) << h.value;
    EXPECT_EQ(ReadWordLE(colour.data(), 2), h.flag) << h.value;
  }
  // A background that is no highlight colour, or one on the cell itself, adds nothing.
  records = Imported("<p>a <span style=\"background-color:#010203\">x</span></p>");
  EXPECT_TRUE(ColourOf(records, "x").empty());
  records = Imported("<table><tr><td style=\"background-color:yellow\">x</td></tr></table>");
  EXPECT_TRUE(ColourOf(records, "x").empty());
}

// A coloured run with no text (the blank inside an anchor that a sheet colours as a link) writes
// no colour bracket: one around its empty record would be left holding no text, and every text
// edit of the paragraph refuses a bracket it has no text to rewrite in.
TEST_F(Styles, AnEmptyColouredRunWritesNoEmptyBracket) {
  const auto records = Imported("<style>A {color:red;}</style>\n<div class=\"nav\"><a id=\"top\">\n"
                                "<div><a href=\"#skip\">Skip navigation links</a></div>\n");
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    if (records[i].signature != SIG_CD_BEGIN || ReadWordLE(records[i].bytes.data(), 4) != SIG_CD_TEXT) continue;
    size_t end = i + 1;
    bool text = false;
    for (; end < records.size() && records[end].signature != SIG_CD_END; ++end)
      text = text || records[end].signature == SIG_CD_TEXT;
    EXPECT_TRUE(text) << "the text bracket at record " << i << " holds no text: " << Runs(records);
  }
  std::unique_ptr<TolvaRTChunk> chunk(last->DefineChunk("Paragraph 1"));
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(chunk->SetPropertyText("Text", "new", 3));
  EXPECT_EQ(chunk->Status, 0);
}

TEST_F(Styles, RulesOfTheStyleSheetByPriority) {
  const std::string sheet =
      "<html><head><style type=\"text/css\">#a {color:#ff0000} .b {color:#00ff00} p {color:#0000ff} "
      "div p {font-size:20pt} .big {font-size:18pt}</style></head><body>";
  struct Rule {
    const char* body;
    BYTE red, green, blue, size;
  };
  for (const Rule& r : {Rule{"<p id=\"a\" class=\"b\">x</p>", 0xFF, 0, 0, 10},
                        Rule{"<p class=\"b\">x</p>", 0, 0xFF, 0, 10},
                        Rule{"<p class=\"c b\">x</p>", 0, 0xFF, 0, 10},
                        Rule{"<p class=\"bb\">x</p>", 0, 0, 0xFF, 10},
                        Rule{"<div><span><p>x</p></span></div>", 0, 0, 0xFF, 20},
                        Rule{"<p class=\"big\">x</p>", 0, 0, 0xFF, 18}}) {
    const auto records = Imported(sheet + r.body + "</body></html>");
    const std::vector<BYTE> colour = ColourOf(records, "x");
    ASSERT_EQ(colour.size(), 8u) << r.body << Runs(records);
    EXPECT_EQ(colour[4], r.red) << r.body;
    EXPECT_EQ(colour[5], r.green) << r.body;
    EXPECT_EQ(colour[6], r.blue) << r.body;
    EXPECT_EQ(FontOf(records, "x") >> 24, r.size) << r.body;
  }
  // A style element of another type is text, not rules.
  const auto records = Imported("<p>a</p><style type=\"text/javascript\">p {color:red}</style><p>x</p>");
  EXPECT_TRUE(ColourOf(records, "x").empty());
}

// A style sheet kept as a file resource of the database: the import reads it with
// UseStyleSheet=, and so does a rendering, into its own rule store.
TEST_F(Styles, UseStyleSheetFromAFileResource) {
  const std::string css = folder_.Path("site.css");
  tolva_test::WriteFile(css, ".note { color: #336699 } h1 {margin:0}");
  ASSERT_TRUE(std::unique_ptr<TolvaRTItem>(
      session->CreateFileResource("", "engine.nsf", "site.css", ("SourceFile=" + css).c_str())));
  auto records = Imported("<p>a <span class=note>x</span></p>", "UseStyleSheet=site.css");
  const std::vector<BYTE> colour = ColourOf(records, "x");
  ASSERT_EQ(colour.size(), 8u) << Runs(records);
  EXPECT_EQ(colour[4], 0x33);
  EXPECT_EQ(colour[6], 0x99);
  // A missing resource is passed over.
  records = Imported("<p>a <span class=note>x</span></p>", "UseStyleSheet=missing.css");
  EXPECT_TRUE(ColourOf(records, "x").empty());

  static std::string filed;
  const RenderCssHooks installed = gRenderCssHooks;
  gRenderCssHooks.parseStyleSheet = [](RenderContext* c, const char* text, size_t length) {
    RenderParseStyleSheet(c, text, length);
    const css_stylesheet* sheet = RenderStyleSheet(c);
    filed = std::to_string(sheet->classRules.size()) + " " + std::to_string(sheet->elementRules.size());
    if (!sheet->classRules.empty()) filed += " " + RuleClassKey(sheet->classRules.front());
  };
  filed.clear();
  Render(last, "HTML", "UseStyleSheet=site.css");
  gRenderCssHooks = installed;
  EXPECT_EQ(filed, "1 1 note");
}

// Linked sheets are read beside the page (its folder, or its folder in a package) and nowhere
// else: a path that leaves the folder or names the network answers 259 and is not read; the
// page imports without its rules, as a page whose sheet is missing.
TEST_F(Styles, LinkedStyleSheetsBesideThePage) {
  std::filesystem::create_directories(folder_.Path("site/css"));
  tolva_test::WriteFile(folder_.Path("site/css/a.css"), "/* a */ .note {\n color: #336699 }");
  tolva_test::WriteFile(folder_.Path("outside.css"), ".note { color: #336699 }");
  const auto link = [](const std::string& href, const char* rel = "stylesheet") {
    return std::string("<link rel=") + rel + " href=\"" + href + "\">";
  };
  struct Case {
    std::string link;
    WORD status;
  };
  const Case cases[] = {{link("css/a.css"), 0},
                        {link("./css/../css/a.css"), 0},
                        {link("../outside.css"), 259},
                        {link(folder_.Path("outside.css")), 259},
                        {link("http://example.org/a.css"), 259},
                        {link("file:///etc/passwd"), 259},
                        {link("css/none.css"), 259},
                        {"<link rel=stylesheet>", 259},
                        {link("../outside.css", "icon"), 0}};
  for (const Case& c : cases) {
    Page page(c.link + "<p id=x>x</p>");
    page.im.page_folder = folder_.Path("site");
    const html::html_node* element = FindElementByName(page.im.document, "link", nullptr, nullptr, nullptr);
    ASSERT_NE(element, nullptr) << c.link;
    EXPECT_EQ(LoadLinkedStyleSheet(nullptr, &page.im, element, 2), c.status) << c.link;
  }
  // Through the file road: the sheet beside the page styles it; one outside is left out, but for
  // a site root that holds it (SiteRoot=: ".." climbs to it, "/" starts at it); a sheet a
  // browser does not apply on a screen (disabled, another medium) is not applied.
  const std::string path = folder_.Path("site/page.html");
  const struct {
    std::string link;
    std::string options;
    bool styled;
  } files[] = {{link("css/a.css"), "", true},
               {link("../outside.css"), "", false},
               {link("../outside.css"), "SiteRoot=" + folder_.root(), true},
               {link("/outside.css"), "SiteRoot=" + folder_.root(), true},
               {link("../../outside.css"), "SiteRoot=" + folder_.root(), false},
               {"<link rel=stylesheet href=css/a.css disabled>", "", false},
               {"<link rel=stylesheet href=css/a.css media=print>", "", false},
               {"<link rel=stylesheet href=css/a.css media=\"not screen\">", "", false},
               {"<link rel=stylesheet href=css/a.css media=\"print, Screen and (min-width: 1px)\">", "", true},
               {"<link rel=stylesheet href=css/a.css media=\"only all\">", "", true},
               {"<link rel=stylesheet href=css/a.css media=\"(min-width: 1px)\">", "", true}};
  for (const auto& f : files) {
    tolva_test::WriteFile(path, "<html><head>" + f.link +
                                    "</head><body><p>a <span class=note>x</span></p></body></html>");
    TolvaRTItem* item = EmptyBody();
    ASSERT_EQ(Import(item, "FILE", path, f.options), 0) << f.link;
    EXPECT_EQ(ColourOf(NoteRecords(item), "x").size(), f.styled ? 8u : 0u) << f.link << " " << f.options;
  }
  // In a package the sheet is the member beside the page's member.
  tolva_test::WriteFile(path, "<html><head>" + link("css/a.css") +
                                  "</head><body><p>a <span class=note>x</span></p></body></html>");
  const std::string zip = folder_.Path("site.zip");
  std::string output;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + zip + "', 'w'); z.write('" +
                                       path + "', 'pages/page.html'); z.write('" + folder_.Path("site/css/a.css") +
                                       "', 'pages/css/a.css'); z.close()\"",
                                   &output),
            0)
      << output;
  TolvaRTItem* packaged = EmptyBody();
  ASSERT_EQ(Import(packaged, "FILE", "pages/page.html", "Package=" + zip), 0);
  EXPECT_EQ(ColourOf(NoteRecords(packaged), "x").size(), 8u);
}

}  // namespace
}  // namespace import_test
