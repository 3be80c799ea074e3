// Our renderer's tables and sections imported back: the rtcorpus elements rendered to XHTML
// under the options that choose their forms, then converted again, keep their kind, spans,
// labels, titles and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "import_fixture.h"
#include "rtcorpus/rtcorpus.h"

namespace import_test {
namespace {

class RoundTrip : public ImportTest {
 protected:
  TolvaRTItem* Fixture(const std::string& name) { return Body(rtcorpus::FixtureNamed(name).records()); }
};

// The kind, labels, spans and cell texts of the item's first table: "kind 4: North/South/West;
// r0c1 1x2 A1-B1; ...".
std::string TableSummary(const std::vector<Rec>& records) {
  std::string kind, labels, cells;
  int depth = 0;
  for (const Rec& r : records) {
    const auto& b = r.bytes;
    if (r.signature == SIG_CD_PRETABLEBEGIN && depth == 0 && kind.empty()) kind = "kind " + std::to_string(b[18]);
    if (r.signature == SIG_CD_TABLEBEGIN) ++depth;
    if (r.signature == SIG_CD_TABLEEND && --depth == 0) break;
    if (r.signature == SIG_CD_TABLELABEL)
      labels += (labels.empty() ? "" : "/") + std::string(reinterpret_cast<const char*>(b.data() + 4));
    if (r.signature == SIG_CD_TABLECELL && !(b[11] & 0x0C))
      cells += "; r" + std::to_string(b[2]) + "c" + std::to_string(b[3]) + " " + std::to_string(b[14]) + "x" +
               std::to_string(b[15]);
    if (r.signature == SIG_CD_TEXT && depth == 1 && b.size() > 8) cells += " " + std::string(b.begin() + 8, b.end());
  }
  return kind + ": " + labels + cells;
}

TEST_F(RoundTrip, TablesKeepKindLabelsSpansAndTexts) {
  const std::string regions =
      "; r0c0 1x1 Sales of the North & co; r1c0 1x1 Sales of the South & co; r2c0 1x1 Sales of the West & co";
  struct {
    const char* fixture;
    const char* options;
    std::string want;
  } cases[] = {
      {"table-tabbed", "", "kind 4: North/South/West" + regions},
      {"table-tabbed", "TabbedTablesInCSS=Yes", "kind 4: North/South/West" + regions},
      {"table-caption", "", "kind 8: North/South/West" + regions},
      {"table-caption", "CaptionTablesInCSS=Yes", "kind 8: North/South/West" + regions},
      {"table-click", "", "kind 1: " + regions},
      {"table-click", "OnClickTablesInCSS=Yes", "kind 1: " + regions},
      {"table-merge", "",
       "kind 0: ; r0c1 1x2 A1-B1; r0c2 1x1 C1; r1c0 1x1 A2; r1c1 1x1 B2; r2c0 1x1 A3; r2c1 1x1 B3; r2c2 2x1 C2-C3"},
  };
  for (const auto& c : cases) {
    const std::string x = Render(Body(rtcorpus::FixtureNamed(c.fixture).records()), "XHTML", c.options);
    TolvaRTItem* copy = EmptyBody();
    ASSERT_EQ(ImportHtml(copy, x), 0) << c.fixture;
    ExpectStreamSound(copy);
    EXPECT_EQ(TableSummary(NoteRecords(copy)), c.want) << c.fixture << " " << c.options << "\n" << x;
  }
}

// Only the title strip our renderer draws above each row of a tabbed table (a one-cell row
// holding a table of the house mark in a size-4 font and the tab's title, or the tab icon and
// the title) is taken for one; tables that merely look like it keep every word they show.
TEST_F(RoundTrip, OnlyOurTabStripIsATabStrip) {
  const char* mark = "<font color=\"#000000\" size=\"4\">&#x2302;</font>";
  const std::string strip = std::string("<table><tr><td><div><table><tr><td>") + mark + "Tab one&nbsp;";
  struct {
    const char* name;
    std::string html, words;
  } cases[] = {
      {"a big font in a nested table",
       "<table><tr><td><table><tr><td><font size=4>Pass it on...</font></td></tr></table></td></tr></table>"
       "<p>After</p>",
       "Pass it on... After"},
      {"a big font and more words, two rows",
       "<table><tr><td><table><tr><td><font size=\"4\">Big</font> news today</td></tr></table></td></tr>"
       "<tr><td>Row two</td></tr></table>",
       "Big news today Row two"},
      {"a big font in a table deeper in a cell",
       "<table><tr><td>Cell <table><tr><td><font size=4>Inner big</font></td></tr></table></td></tr></table>",
       "Cell Inner big"},
      {"the mark and more words than a title",
       strip + " <b>and more</b></td></tr></table></div></td></tr><tr><td>Body</td></tr></table>",
       "\xE2\x8C\x82Tab one and more Body"},
      {"the mark in a cell beside another",
       std::string("<table><tr><td>Left</td><td><table><tr><td>") + mark +
           "Home</td></tr></table></td></tr><tr><td>Body</td><td>Two</td></tr></table>",
       "Left \xE2\x8C\x82Home Body Two"},
      {"the mark's table beside words in its row",
       strip + "</td><td>Side words</td></tr></table></div></td></tr><tr><td>Body</td></tr></table>",
       "\xE2\x8C\x82Tab one Side words Body"},
      {"the tab icon and more words",
       "<table><tr><td><table><tr><td><img alt=\"TableTab\" src=\"x.gif\">Tab</td><td>Price list</td></tr>"
       "</table></td></tr><tr><td>Body</td></tr></table>",
       "[TableTab]Tab Price list Body"},
  };
  for (const auto& c : cases) {
    TolvaRTItem* item = EmptyBody();
    ASSERT_EQ(ImportHtml(item, c.html), 0) << c.name;
    ExpectStreamSound(item);
    const std::string plain = " " + Plain(item) + " ";
    std::string lost;
    for (size_t at = 0, end; at < c.words.size(); at = end + 1) {
      end = std::min(c.words.find(' ', at), c.words.size());
      const std::string word = c.words.substr(at, end - at);
      if (plain.find(" " + word + " ") == std::string::npos) lost += " " + word;
    }
    EXPECT_EQ(lost, "") << c.name << ": lost from" << plain;
  }
  // Our renderer's own tabbed table, its strip above every row, still comes back as a tabbed
  // table, its titles as its labels and no strip's word in a cell.
  const std::string regions =
      "; r0c0 1x1 Sales of the North & co; r1c0 1x1 Sales of the South & co; r2c0 1x1 Sales of the West & co";
  for (const char* format : {"XHTML", "HTML"})
    for (const char* options : {"", "ExpandAll=Yes", "UseJavaScript=Pseudo"}) {
      const std::string page = Render(Fixture("table-tabbed"), format, options);
      ASSERT_NE(page.find("&#x2302;"), std::string::npos) << format << " " << options;
      TolvaRTItem* copy = EmptyBody();
      ASSERT_EQ(ImportHtml(copy, page), 0) << format << " " << options;
      ExpectStreamSound(copy);
      EXPECT_EQ(TableSummary(NoteRecords(copy)), "kind 4: North/South/West" + regions)
          << format << " " << options << "\n" << page;
    }
}

// Sections: "[title: texts] text ..." with the texts inside each section bracketed.
std::string SectionSummary(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records) {
    const auto& b = r.bytes;
    if (r.signature == SIG_CD_BAR && b.size() > 14)
      out += " [" + std::string(reinterpret_cast<const char*>(b.data() + 14)) + ":";
    if (r.signature == 174) out += " ]";
    if (r.signature == SIG_CD_TEXT && b.size() > 8) out += " " + std::string(b.begin() + 8, b.end());
  }
  return out;
}

TEST_F(RoundTrip, SectionsKeepTitlesAndContent) {
  for (const char* options : {"", "SectionsInCSS=Yes ExpandAll=Yes"}) {
    const std::string x = Render(Body(rtcorpus::FixtureNamed("section-2").records()), "XHTML", options);
    TolvaRTItem* copy = EmptyBody();
    ASSERT_EQ(ImportHtml(copy, x), 0);
    ExpectStreamSound(copy);
    EXPECT_EQ(SectionSummary(NoteRecords(copy)),
              " Before [First <section> & more: Inside the first ] [Second: Inside the second ] After")
        << options << "\n" << x;
    EXPECT_EQ(Plain(copy), Plain(Body(rtcorpus::FixtureNamed("section-2").records())));
  }
}

// Sections of every border style our renderer draws (a heading div, a heading table, the bar
// of three texts) come back as one section each, titled as they were: "first---third---title"
// of the three-text bar too.
TEST_F(RoundTrip, SectionsOfEveryStyleKeepTheirTitles) {
  for (const char* style : {"1", "7", "8", "10"})
    for (const char* title : {"Solo", "Ann---Budget", "Ann---3 May---Budget"}) {
      TolvaRTItem* item = EmptyBody();
      ASSERT_EQ(ImportHtml(item, "<p>Intro</p><p>Inside words</p><p>After</p>"), 0);
      {
        std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Paragraph 2"));
        ASSERT_NE(chunk, nullptr);
        const std::string properties = std::string("BorderStyle='#") + style + "' Expanded=Yes";
        ASSERT_EQ(chunk->MakeSection(title, "", properties.c_str()), 0) << style;
      }
      ASSERT_EQ(item->Save(), 0);
      const std::string want = SectionSummary(NoteRecords(item));
      for (const char* format : {"XHTML", "HTML"}) {
        TolvaRTItem* copy = EmptyBody();
        ASSERT_EQ(ImportHtml(copy, Render(item, format)), 0);
        ExpectStreamSound(copy);
        EXPECT_EQ(Only(NoteRecords(copy), SIG_CD_BAR).size(), 1u) << style << " " << title << " " << format;
        EXPECT_EQ(SectionSummary(NoteRecords(copy)), want) << style << " " << title << " " << format;
        EXPECT_EQ(Plain(copy), Plain(item)) << style << " " << title << " " << format;
      }
    }
}

}  // namespace
}  // namespace import_test
