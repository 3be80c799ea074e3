// A button's label as a reader shows it: a button made with `append-hotspot Button` (its record
// names no label font) and the demo's "Press me", on every road that writes a page, laid out
// by headless Chromium, which must give each label a size a reader sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host_cli_fixture.h"

namespace {

using host_cli::Outcome;

class ButtonsCli : public host_cli::HostCli {
 protected:
  int Run(const std::string& command, std::string* out) {
    return tolva_test::RunCommand("cd '" + folder.root() + "' && " + command + " 2>&1", out);
  }
};

// One page holds each road's page in a frame; its script finds the label's text in each and
// writes the font size and the height the browser gave it, one line per page.
constexpr const char* kHarness = R"HTML(<html><body><pre id="out"></pre>FRAMES
<script>
window.addEventListener('load', function () {
  var out = [];
  document.querySelectorAll('iframe').forEach(function (f) {
    var d = f.contentDocument, w = f.contentWindow, label = f.getAttribute('data-label');
    var walker = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT), found = 'missing 0';
    while (walker.nextNode()) {
      var t = walker.currentNode;
      if (t.nodeValue.replace(/\s+/g, ' ').indexOf(label) < 0) continue;
      var r = d.createRange();
      r.selectNodeContents(t);
      found = parseFloat(w.getComputedStyle(t.parentElement).fontSize) + ' ' + Math.round(r.getBoundingClientRect().height);
    }
    out.push(f.getAttribute('src') + ' ' + found);
  });
  document.getElementById('out').textContent = out.join('\n');
});
</script></body></html>)HTML";

TEST_F(ButtonsCli, ALabelShowsOnEveryRoad) {
  if (!tolva_test::HaveTool("/usr/bin/chromium") || !tolva_test::HaveTool("unzip")) GTEST_SKIP() << "no chromium";
  ASSERT_EQ(Tolva("demo").code, 0);
  Outcome r = Tolva("new b.nsf Before");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = r.out.substr(0, r.out.find('\n'));
  r = Tolva("chunk b.nsf " + note + " Body Everything append-hotspot Button 'x := 1' 'Click me'");
  ASSERT_EQ(r.code, 0) << r.err;
  // Each road's page and the label it must show.
  const std::vector<std::pair<std::string, std::string>> roads = {
      {"render b.nsf " + note + " --format HTML --out p/b.html", "p/b.html"},
      {"render b.nsf " + note + " --format XHTML --out p/b.xhtml", "p/b.xhtml"},
      {"item export-html b.nsf " + note + " Body p/m.xhtml --format XHTML --memo", "p/m.xhtml"},
      {"item export-epub b.nsf " + note + " Body p/b.epub", "p/b.epub"},
      {"export b.nsf --ids " + note + " --format epub --out p/all.epub", "p/all.epub"},
      {"render demo.nsf 8 --format HTML --out p/d.html", "p/d.html"},
  };
  std::string frames, out;
  for (const auto& [command, file] : roads) {
    r = Tolva(command);
    ASSERT_EQ(r.code, 0) << command << "\n" << r.err;
    std::string page = file.substr(2);
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".epub") == 0) {
      // The book's chapter, as its reader opens it: an XHTML page.
      page = "book-" + page.substr(0, page.size() - 5) + ".xhtml";
      ASSERT_EQ(Run("unzip -p " + file + " $(unzip -Z1 " + file +
                        " | grep -v -e titlepage -e nav.xhtml -e toc | grep 'html$') > p/" + page,
                    &out),
                0)
          << out;
    }
    frames += "<iframe src=\"" + page + "\" data-label=\"" + (file == "p/d.html" ? "Press me" : "Click me") +
              "\"></iframe>";
  }
  std::string harness = kHarness;
  harness.replace(harness.find("FRAMES"), 6, frames);
  tolva_test::WriteFile(folder.Path("p/harness.html"), harness);
  ASSERT_EQ(Run("/usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run "
                "--disable-background-networking --disable-component-update --disable-sync "
                "--allow-file-access-from-files --user-data-dir='" + folder.Path("profile") +
                    "' --dump-dom 'file://" + folder.Path("p/harness.html") + "' 2>/dev/null",
                &out),
            0);
  const size_t start = out.find("<pre id=\"out\">"), end = out.find("</pre>");
  ASSERT_NE(start, std::string::npos) << out;
  std::istringstream lines(out.substr(start + 14, end - start - 14));
  std::string page, size, height;
  int seen = 0;
  while (lines >> page >> size >> height) {
    ++seen;
    // At least the size of small print, and laid out as high.
    EXPECT_GE(std::atof(size.c_str()), 9.0) << page << " " << size;
    EXPECT_GE(std::atoi(height.c_str()), 9) << page << " " << height;
  }
  EXPECT_EQ(seen, static_cast<int>(roads.size())) << out.substr(start, end - start);
}

// Plain text has no button to draw: the label stands in the text, on each road that writes
// plain text, the HTML view table among them (its cells are the items' plain text).
TEST_F(ButtonsCli, PlainTextShowsTheLabel) {
  ASSERT_EQ(Tolva("demo").code, 0);
  // The demo's note 8 holds "Press me"; note 4 gets a button with no label font.
  Outcome r = Tolva("chunk demo.nsf 4 Body Everything append-hotspot Button 'x := 1' 'Click me'");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const auto& [note, label] : {std::pair{"4", "[Click me]"}, std::pair{"8", "[Press me]"}}) {
    for (const std::string& command :
         {"render demo.nsf " + std::string(note) + " --format 'Plain Text' --out out.txt",
          "item export-html demo.nsf " + std::string(note) + " Body out.txt --format 'Plain Text'"}) {
      r = Tolva(command);
      ASSERT_EQ(r.code, 0) << command << "\n" << r.err;
      const std::string text = tolva_test::ReadFile(folder.Path("out.txt"));
      EXPECT_TRUE(tolva_test::Has(text, label)) << command << "\n" << text;
    }
  }
  r = Tolva("export demo.nsf --ids 4,8 --format html --items Subject,Body --out view.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string view = tolva_test::ReadFile(folder.Path("view.html"));
  EXPECT_TRUE(tolva_test::Has(view, "[Click me]")) << view;
  EXPECT_TRUE(tolva_test::Has(view, "[Press me]")) << view;
}

}  // namespace
