// Sections and layers: sections in the page's script toggled in a real browser, together with
// a tabbed table's rows; what stands inside a section and what after it, as a browser builds
// the page, under every option set of the section fixtures; layers as positioned divisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "element_support.h"

namespace element_test {
namespace {

TEST_F(ElementTest, LayerIsAPositionedDivision) {
  const std::string x = Render(Fixture("layer"), "");
  EXPECT_NE(x.find("<div id=\"box\" title=\"A &quot;box&quot;\" style=\"position: absolute; top: 1.000000in; "
                   "left: 0.500000in; z-index: 3; width: 200px; height: auto; "
                   "background-color: rgb(255,250,240); \">"),
            std::string::npos)
      << x;
  EXPECT_LT(x.find("In the layer"), x.find("After the layer"));
  EXPECT_LT(x.find("In the layer"), x.find("</div>", x.find("id=\"box\"")));
  const std::string braces = Render(Fixture("layer"), "UseCurlyBracesInline=YES");
  EXPECT_NE(braces.find("style=\"{position: absolute;"), std::string::npos) << braces;
}

// Lengths a layer's records may hold that no integer holds (NaN, the infinities, magnitudes
// past 2^31, stored by other writers) are written at the nearer bound of an integer, NaN as 0:
// the style stays one a CSS parser reads.
TEST_F(ElementTest, LayerLengthsOutOfAnIntegersRangeAreWrittenAtItsBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    BYTE unit;  // 1 twips, 2 pixels, 3 percent, 4 em
    const char* written;
  };
  const std::vector<Case> cases = {{3e9, 2, "2147483647px"}, {-3e9, 2, "-2147483648px"}, {nan, 2, "0px"},
                                   {inf, 3, "2147483647%"}, {-inf, 4, "-2147483648em"},
                                   {1e300, 1, "1491308.088194in"}, {12, 2, "12px"}};
  for (const Case& k : cases) {
    std::vector<tolva_test::CdRecord> records = rtcorpus::FixtureNamed("layer").records();
    for (tolva_test::CdRecord& r : records)
      if (r.signature() == 107) {
        uint64_t bits = 0;
        std::memcpy(&bits, &k.value, sizeof bits);
        r.SetDword(22, static_cast<DWORD>(bits)).SetDword(26, static_cast<DWORD>(bits >> 32)).SetByte(30, k.unit);
      }
    const std::string page = Render(Item(records), "Charset=UTF-8");
    const size_t left = page.find("left: ");
    ASSERT_NE(left, std::string::npos) << page;
    const std::string declared = page.substr(left + 6, page.find(';', left) - left - 6);
    EXPECT_EQ(declared, k.written) << k.value;
  }
}

// The page of a section and a tabbed table, with a script that collapses the first section
// and chooses the second tab, as a browser renders it.
TEST_F(ElementTest, SectionsAndTabsToggleInTheBrowser) {
  if (!tolva_test::HaveTool("chromium")) GTEST_SKIP() << "no chromium";
  std::vector<tolva_test::CdRecord> records = rtcorpus::FixtureNamed("section-2").records();
  for (auto& r : rtcorpus::FixtureNamed("table-tabbed").records()) records.push_back(r);
  TolvaRTItem* item = Item(records);
  std::string page = RenderFile(item, "HTML", "Charset=UTF-8 UseJavaScript=Yes", Out("page.html"));
  ASSERT_NE(page.find("function expandCollapseSection"), std::string::npos) << page;
  ASSERT_NE(page.find("function switchTab"), std::string::npos) << page;
  const size_t body = page.rfind("</body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body, "<script type=\"text/javascript\">expandCollapseSection(1); switchTab(3, 1, 2);</script>");
  tolva_test::WriteFile(Out("toggled.html").string(), page);
  const fs::path profile = Out("profile");
  fs::create_directories(profile);
  std::string dom;
  tolva_test::RunCommand("chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                         "--disable-background-networking --disable-component-update --disable-sync "
                         "--user-data-dir='" + profile.string() + "' --dump-dom 'file://" +
                             Out("toggled.html").string() + "' 2>/dev/null",
                         &dom);
  const std::string script = R"PY(
import re, sys
dom = open(sys.argv[1]).read()
def style(id_):
    m = re.search(r'<[^>]*id="%s"[^>]*>' % id_, dom)
    if not m: return 'missing'
    s = re.search(r'style="([^"]*)"', m.group(0))
    return (s.group(1) if s else '').replace(' ', '')
print(style('sctn1c'), style('ttbl1row1'), style('ttbl1row2'), style('ttbl1row3'))
)PY";
  tolva_test::WriteFile(Out("dom.html").string(), dom);
  const std::string states = Python(script, Out("dom.html"));
  // The first section starts collapsed and the call shows it; only the second tab row shows.
  EXPECT_NE(page.find("id='sctn1c' style=\"display:none"), std::string::npos) << page;
  std::istringstream in(states);
  std::string section, row1, row2, row3;
  in >> section >> row1 >> row2 >> row3;
  EXPECT_EQ(section.rfind("display:block", 0), 0u) << states;
  EXPECT_EQ(row1.rfind("display:none", 0), 0u) << states;
  EXPECT_EQ(row2.rfind("display:block", 0), 0u) << states;
  EXPECT_EQ(row3.rfind("display:none", 0), 0u) << states;
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

using tolva_test::CdHotspotBegin;
using tolva_test::CdHotspotEnd;
using tolva_test::CdPabReference;
using tolva_test::CdParagraph;
using tolva_test::CdRecord;
using tolva_test::CdText;

// A section's title bar record: `flags` in its flag word, the title in the default font.
CdRecord SectionBar(const std::string& title, DWORD flags) {
  return CdRecord(0xFFAC).SizeTo(12).SetDword(4, flags).SetDword(8, tolva_test::FontId()).AddText(title).AddByte(0);
}

// A text, the sections it stands in and those it stands outside (numbered from 1 in page
// order).
struct Placed {
  std::string text;
  std::vector<int> in, out;
};

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string JsonNumbers(const std::vector<int>& numbers) {
  std::string out = "[";
  for (size_t i = 0; i < numbers.size(); ++i) out += (i ? "," : "") + std::to_string(numbers[i]);
  return out + "]";
}

// A section whose content holds a link and a section of its own, between paragraphs.
std::vector<CdRecord> LinkAndInnerSection() {
  auto bar = [](const std::string& title) { return SectionBar(title, 0x2 | (2u << 28)); };
  return {tolva_test::CdPabDefinition(1), CdPabReference(1), CdText("Opening"), CdParagraph(),
          CdHotspotBegin(12, 0, "", 0xFFAD), bar("Outer"), CdParagraph(), CdPabReference(1), CdText("One"),
          CdParagraph(), CdPabReference(1), CdHotspotBegin(11, 0x1000, "http://example.com/x", 0xFFAD),
          CdText("Linked"), CdHotspotEnd(174), CdText(" Two"), CdParagraph(),
          CdHotspotBegin(12, 0, "", 0xFFAD), bar("Inner"), CdParagraph(), CdPabReference(1), CdText("Deep"),
          CdHotspotEnd(174), CdParagraph(), CdPabReference(1), CdText("Three"), CdHotspotEnd(174), CdParagraph(),
          CdPabReference(1), CdText("Closing")};
}

// A section whose content begins with a section of its own.
std::vector<CdRecord> InnerFirst() {
  auto bar = [](const std::string& title) { return SectionBar(title, 0x2); };
  return {tolva_test::CdPabDefinition(1), CdPabReference(1), CdText("Start"), CdParagraph(),
          CdHotspotBegin(12, 0, "", 0xFFAD), bar("Outer"), CdHotspotBegin(12, 0, "", 0xFFAD), bar("Inner"),
          CdParagraph(), CdPabReference(1), CdText("Nested"), CdHotspotEnd(174), CdParagraph(), CdPabReference(1),
          CdText("Later"), CdHotspotEnd(174), CdParagraph(), CdPabReference(1), CdText("End")};
}

// A section whose paragraph shows text before the section begins (inserted at the section).
std::vector<CdRecord> TextBeforeSection() {
  return {tolva_test::CdPabDefinition(1), CdPabReference(1), CdText("Start"), CdParagraph(), CdPabReference(1),
          CdText("Front"), CdHotspotBegin(12, 0, "", 0xFFAD), SectionBar("Outer", 0x2), CdParagraph(),
          CdPabReference(1), CdText("Inside"), CdHotspotEnd(174), CdParagraph(), CdPabReference(1), CdText("End")};
}

// The plain text carries a section's title as a paragraph of its own, read past the colour
// index when the bar has one; a title hidden while the section is open stays out (plain
// text shows every section open).
TEST_F(ElementTest, PlainTextCarriesTheSectionTitleAsAParagraph) {
  struct Case {
    DWORD flags;
    bool colourIndex;
    const char* text;
  };
  for (const Case& k : {Case{0x2, false, "Start\r\nOuter\r\nInner\r\nNested\r\nLater\r\nEnd"},
                        Case{0x2 | (1u << 26), true, "Start\r\nOuter\r\nInner\r\nNested\r\nLater\r\nEnd"},
                        Case{0x2 | 0x4000, false, "Start\r\n\r\nNested\r\nLater\r\nEnd"}}) {
    std::vector<CdRecord> records = InnerFirst();
    int bars = 0;
    for (CdRecord& r : records)
      if (r.signature() == 0xFFAC) {
        CdRecord bar = CdRecord(0xFFAC).SizeTo(12).SetDword(4, k.flags).SetDword(8, tolva_test::FontId());
        if (k.colourIndex) bar.AddByte(0).AddByte(0);
        r = bar.AddText(bars++ == 0 ? "Outer" : "Inner").AddByte(0);
      }
    std::string text = Render(Item(records), "", "Plain Text");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, k.text) << std::hex << k.flags;
  }
  // Text in front of a section's begin ends its line before the title.
  std::string text = Render(Item(TextBeforeSection()), "", "Plain Text");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  EXPECT_EQ(text, "Start\r\nFront\r\nOuter\r\nInside\r\nEnd");
}

// Each paragraph of a section stands in the section's content division, each after the
// section's end outside it, as the browser builds the page: the recipe of `tolva new`,
// `tolva chunk ... make-section` and `tolva render`, the section fixtures, a section holding a
// link and a section of its own, one that begins with a section and one whose paragraph shows
// text before the section, under every option set the section fixtures are rendered with, as
// XHTML and HTML 4.01.
TEST_F(ElementTest, SectionContentStaysInTheSectionInTheBrowser) {
  if (!tolva_test::HaveTool("chromium") || !tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no chromium";
  const char* tolva = std::getenv("TOLVA_BIN");
  ASSERT_NE(tolva, nullptr);
  const std::string env = "NOTES_INI='" + folder_.ini() + "' '" + std::string(tolva) + "' ";
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand(env + "new s.nsf Alpha Beta Gamma 2>&1", &out), 0) << out;
  const std::string note = out.substr(0, out.find_first_of("\r\n"));
  ASSERT_EQ(tolva_test::RunCommand(env + "chunk s.nsf " + note + " Body 'Paragraph 2' make-section Sec 2>&1", &out), 0)
      << out;
  // The recipe's own rendering; the option sets below through the library.
  ASSERT_EQ(tolva_test::RunCommand(env + "render s.nsf " + note + " --format XHTML --out '" +
                                       Out("recipe.xhtml").string() + "' 2>&1",
                                   &out),
            0)
      << out;
  items.push_back(std::make_unique<TolvaRTItem>(session.get()));
  TolvaRTItem* recipe = items.back().get();
  ASSERT_EQ(recipe->Connect("", "s.nsf", static_cast<NOTEID>(std::stoul(note)), "Body", 0, nullptr), 0);

  std::vector<std::string> sets = {"", "MoveStylesInline=Yes", "StandardFontTags=Yes",
                                   "UsePTags=Yes ForceParagraphs=Yes", "SectionsInCSS=Yes KreoLinksSections=Yes",
                                   "CSSBorders=Yes RespectHiddenFormulas=Yes", "AutoTag=All CSSBorders=Yes",
                                   "UseJavaScript=Yes", "ImageHandling=DISK AttachmentHandling=DISK",
                                   "KreoLinksSections=No SectionsInCSS=Yes", "KreoLinksSections=No"};
  const std::vector<Placed> recipeTexts = {{"Alpha", {}, {1}}, {"Beta", {1}, {}}, {"Gamma", {}, {1}}};
  struct Document {
    std::string name;
    TolvaRTItem* item;
    std::vector<Placed> texts;
  } documents[] = {
      {"recipe", recipe, recipeTexts},
      {"section-2", Fixture("section-2"),
       {{"Before", {}, {1, 2}}, {"Inside the first", {1}, {2}}, {"Inside the second", {2}, {1}}, {"After", {}, {1, 2}}}},
      {"in-a-cell", Fixture("table-nested-wrapped"),
       {{"Before", {}, {1}}, {"outer b", {}, {1}}, {"section top", {1}, {}}, {"s10", {1}, {}}, {"section tail", {1}, {}}, {"outer c", {}, {1}}}},
      {"link-and-inner", Item(LinkAndInnerSection()),
       {{"Opening", {}, {1, 2}}, {"One", {1}, {2}}, {"Linked", {1}, {2}}, {"Two", {1}, {2}}, {"Deep", {1, 2}, {}},
        {"Three", {1}, {2}}, {"Closing", {}, {1, 2}}}},
      {"inner-first", Item(InnerFirst()),
       {{"Start", {}, {1, 2}}, {"Nested", {1, 2}, {}}, {"Later", {1}, {2}}, {"End", {}, {1, 2}}}},
      {"text-before", Item(TextBeforeSection()),
       {{"Start", {}, {1}}, {"Front", {}, {1}}, {"Inside", {1}, {}}, {"End", {}, {1}}}},
  };
  auto page = [](const fs::path& file, const std::vector<Placed>& texts) {
    std::string entry = "{\"file\":" + JsonText(file.string()) + ",\"texts\":[";
    for (size_t i = 0; i < texts.size(); ++i)
      entry += std::string(i ? "," : "") + "[" + JsonText(texts[i].text) + "," + JsonNumbers(texts[i].in) + "," +
               JsonNumbers(texts[i].out) + "]";
    return entry + "]}";
  };
  std::string cases = "[" + page(Out("recipe.xhtml"), recipeTexts);
  for (const Document& d : documents)
    for (size_t k = 0; k < sets.size(); ++k)
      for (const char* format : {"XHTML", "HTML"}) {
        const fs::path file = Out(d.name + "-" + std::to_string(k) + (*format == 'X' ? ".xhtml" : ".html"));
        RenderFile(d.item, format, "Charset=UTF-8 " + sets[k], file);
        cases += "," + page(file, d.texts);
      }
  cases += "]";
  tolva_test::WriteFile(Out("sections.json").string(), cases);
  const std::string script = std::string(TOLVA_SOURCE) + "/tests/render/section_dom.py";
  EXPECT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script + "' chromium '" + Out("dom").string() + "' '" +
                                       Out("sections.json").string() + "' 2>&1",
                                   &out),
            0)
      << out;
  // The sections holding a link and sections are valid in both document types.
  for (const std::string& set : sets) {
    EXPECT_EQ(ValidityProblems(documents[3].item, "Charset=UTF-8 " + set, "inner"), "") << set;
    EXPECT_EQ(ValidityProblems(documents[4].item, "Charset=UTF-8 " + set, "first"), "") << set;
    EXPECT_EQ(ValidityProblems(documents[5].item, "Charset=UTF-8 " + set, "front"), "") << set;
  }
}

}  // namespace
}  // namespace element_test
