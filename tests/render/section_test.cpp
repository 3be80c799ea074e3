// Sections and layers: sections in the page's script toggled in a real browser, together with
// a tabbed table's rows; layers as positioned divisions.
#include <gtest/gtest.h>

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
