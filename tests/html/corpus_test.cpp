// Outside inputs: every file of the shared corpus of malformed HTML and XML cleans without a
// crash, a hang or runaway memory, XML output of each is well-formed, and XHTML output of
// well-behaved inputs validates against the XHTML 1.0 document type definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "html_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The shell's exit status is 0 only if the program was found and ran, so a missing xmllint answers
// false.
bool HaveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// Runs xmllint on files (one process); answers its report, empty when every file passed.
std::string Xmllint(const std::string& flags, const std::vector<std::string>& files, const std::string& dir) {
  std::string list = dir + "/files.txt";
  std::string report = dir + "/report.txt";
  // The two catalog variables let xmllint find the document type definitions on this machine,
  // which it must because --nonet forbids fetching them. With --noout it prints no document, so
  // the report holds messages alone.
  std::string cmd = "SGML_CATALOG_FILES=/etc/xml/catalog XML_CATALOG_FILES=/etc/xml/catalog xmllint --nonet --noout " + flags;
  // Each path is put in single quotes for the shell, so a path must not contain one itself.
  for (const std::string& f : files) cmd += " '" + f + "'";
  cmd += " 2>" + report;
  int rc = std::system(cmd.c_str());
  std::string text = tolva_test::ReadFile(report);
  // The exit status decides, not the text. A failure without any message still answers something
  // non-empty, so the callers' comparison with "" cannot pass by mistake, and a long report is cut
  // to 4000 characters.
  return rc == 0 ? "" : (text.empty() ? "xmllint failed" : text.substr(0, 4000));
}

// The corpus's own option files ("name: value" lines); names this cleaner does not know are
// left out.
html::OptionList CorpusOptions(const fs::path& input) {
  html::OptionList opts;
  std::string stem = input.stem().string();
  fs::path conf = input.parent_path() / (stem.substr(0, stem.find('@')) + ".conf");
  if (!fs::exists(conf)) return opts;
  std::istringstream in(tolva_test::ReadFile(conf.string()));
  for (std::string line; std::getline(in, line);) {
    // Only the first colon separates, so a value may contain more of them. Lines without one are
    // skipped.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // SetParserOption() writes into the global options, which serve here as a scratch copy to see
    // whether the pair is accepted. Starting from defaults each time keeps one line from affecting
    // the next. A known name with a refused value is left out as well.
    html::options = html::ParserOptions{};
    if (html::SetParserOption(name, value) == 0) opts.emplace_back(name, value);
  }
  // Leaves the globals at their defaults, so that nothing tried out above reaches the next
  // conversion.
  html::options = html::ParserOptions{};
  return opts;
}

TEST(Corpus, EveryFileCleansWithinBounds) {
  const std::string root = tolva_test::SharedCorpus("html-tidy-cases");
  if (root.empty()) return;
  tolva_test::TempDataFolder folder;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    if (ext == ".html" || ext == ".xhtml" || ext == ".xml" || ext == ".htm") inputs.push_back(e.path());
  }
  // Directory order is unspecified. Sorting makes the runs, and the numbers in the output names,
  // the same each time.
  std::sort(inputs.begin(), inputs.end());
  // An empty or misplaced corpus would otherwise pass with nothing checked.
  ASSERT_GT(inputs.size(), 100u);

  std::vector<std::string> xmlOutputs;
  int n = 0;
  for (const fs::path& input : inputs) {
    std::string text = tolva_test::ReadFile(input.string());
    bool xml = input.extension() == ".xml";
    html::OptionList own = CorpusOptions(input);
    // Three runs for each input: its own options, plain XML output, and nearly every clean-up at
    // once. The position matters, because the loop below keeps the output of run 1 for xmllint.
    std::vector<html::OptionList> runs = {
        own,
        {{xml ? "input-xml" : "output-xhtml", "yes"}},
        {{"clean", "yes"}, {"word-2000", "yes"}, {"char-encoding", "latin1"},
         {"passes", "drop-conditional,word-2000,collapse-emphasis,unwrap-divs,unwrap-rowgroups,strong-em,"
                    "list-to-blockquote,blockquote-to-div,trim-breaks,fix-rowspans,drop-form-controls,clean-tree"}},
    };
    for (size_t k = 0; k < runs.size(); ++k) {
      // The peak is a running maximum, so without this reset a large earlier input would count
      // against a small one.
      html::ResetParserPeak();
      html::ConversionResult r;
      std::string out = html_test::Clean(text, runs[k], &r);
      EXPECT_EQ(r.status, 0) << input << " run " << k;
      EXPECT_TRUE(r.tree_ok) << input << " run " << k;
      EXPECT_LE(html::ParserPeakBytes(), html::ParserMemoryBound(text.size())) << input << " run " << k;
      // Whatever a conversion fails to release shows up right after it, and so is reported for the
      // input that caused it if that was the first to leak.
      EXPECT_EQ(html::ParserBytesInUse(), 0u);
      // Run 1 is XML whichever option it used, since input-xml turns XML output on too. The files
      // are numbered because inputs from different folders may have the same name.
      if (k == 1) {
        std::string path = folder.Path("out" + std::to_string(n++) + ".xml");
        tolva_test::WriteFile(path, out);
        xmlOutputs.push_back(path);
      }
    }
  }
  // The skip comes after the loop so that the checks on status, tree and memory have run even on a
  // machine without xmllint.
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(Xmllint("", xmlOutputs, folder.root()), "");
}

TEST(Corpus, XhtmlOutputValidates) {
  // Unlike in the test above there is nothing to check without the tool, so the skips come first.
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint is not installed";
  if (!fs::exists("/etc/xml/catalog")) GTEST_SKIP() << "no XML catalog for the XHTML DTDs";
  tolva_test::TempDataFolder folder;
  std::vector<std::string> inputs;
  for (const char* f : {"bad-entities.html", "comments-doctype.html", "frames.html", "latin1.html", "lists.html",
                        "misnested-inline.html", "missing-head-body.html", "presentation.html", "tables.html",
                        "unclosed-inline.html", "xhtml-output.html"})
    inputs.push_back(tolva_test::ReadFile(tolva_test::FixturePath(std::string("html/") + f)));
  // Input that has no markup, or is empty, must still become a complete document with the parts
  // the document type demands.
  inputs.push_back("");
  inputs.push_back("just text");
  inputs.push_back("<p>a<b>b<i>c</b>d</i><table><td>x<tr><td>y</table><ul><li>1<li>2</ul><dl><dt>t<dd>d</dl>");
  inputs.push_back("<h1>t<div>x</div></h1><pre>a<p>b</pre><form action=\"s\"><p><input name=q></p></form><select><option>o</select>");
  inputs.push_back("<p><a name=\"top\">anchor</a> <img src=x.gif alt=x> &copy; &#x1F600;</p>");
  // Later HTML's blocks, ids and all, in a document type that has none of them.
  inputs.push_back("<header id=h><nav><a href=\"#s\">s</a></nav></header><main><section id=s><article><p>x</p>"
                   "</article><aside>y</aside></section><figure><figcaption>c</figcaption></figure></main>"
                   "<footer>f</footer>");
  std::vector<std::string> files;
  for (size_t i = 0; i < inputs.size(); ++i) {
    html::ConversionResult r;
    // XHTML 1.0 requires an alt on each img, hence the alt-text option.
    std::string out = html_test::Clean(inputs[i], {{"output-xhtml", "yes"}, {"alt-text", "image"}}, &r);
    ASSERT_EQ(r.status, 0);
    std::string path = folder.Path("valid" + std::to_string(i) + ".xhtml");
    tolva_test::WriteFile(path, out);
    files.push_back(path);
  }
  EXPECT_EQ(Xmllint("--valid", files, folder.root()), "");
}

// Large generated pages of the kinds that real manuals are made of.
std::string HighlightedSourcePage() {
  // A listing inside pre, where tabs, double spaces and line ends are all content. Each of the
  // 3000 rounds adds ten small spans, which makes 30000 inline elements under one parent.
  std::string p = "<html><head><title>Source</title></head><body><h1>Listing</h1>\n<pre class=\"code\">";
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string(i);
    p += "<span class=\"kw\">fn</span> <span class=\"id\">f" + n + "</span>(<span class=\"id\">x</span>: "
         "<span class=\"ty\">u32</span>) -&gt; <span class=\"ty\">bool</span> {\n"
         "    <span class=\"kw\">if</span> x &lt; " + n + " &amp;&amp; x != 0 { <span class=\"kw\">return</span> "
         "<span class=\"lit\">true</span>; }  <span class=\"cm\">// line " + n + "</span>\n\t<span>x</span>\n}\n\n";
  }
  return p + "</pre>\n<p>After the listing.</p></body></html>\n";
}

// Builds 400 paragraphs, each with inline elements nested 40 deep. As there are ten tags, each one
// occurs four times within its own nest, and k shifts which of them comes outermost.
std::string NestedInlinePage() {
  static const char* const kTags[] = {"b", "i", "span", "em", "strong", "code", "a", "font", "small", "sub"};
  std::string p = "<html><head><title>Nested</title></head><body>\n";
  for (int k = 0; k < 400; ++k) {
    p += "<p>";
    for (int d = 0; d < 40; ++d) {
      const char* t = kTags[(d + k) % 10];
      // Among the tags only a begins with the letter a, so the test on the first character gives
      // the href to the links alone.
      p += std::string("<") + t + (t[0] == 'a' ? " href=\"#x\"" : "") + ">w" + std::to_string(d);
      if (d % 3 == 0) p += " ";
    }
    // Counts down with the same index formula, so each end tag matches the innermost open element.
    // The text after it starts with a space only when d is a multiple of 4, which mixes word
    // breaks with none.
    for (int d = 39; d >= 0; --d) p += std::string("</") + kTags[(d + k) % 10] + ">" + (d % 4 ? "x" : " y");
    p += "</p>\n";
  }
  return p + "</body></html>\n";
}

// Builds 5000 rows that lean on omitted end tags. Text also runs across inline borders, as in
// "<i>it</i>al", where a space added at the tag would split a word.
std::string LongTablePage() {
  std::string p = "<html><head><title>Table</title></head><body><table border=1>\n<tr><th>Name<th>Value<th>Note\n";
  for (int r = 0; r < 5000; ++r) {
    std::string n = std::to_string(r);
    p += "<tr><td>row" + n + "<td align=right><b>" + n + "</b>.5<td>note&nbsp;" + n + " <i>it</i>al";
    // Rows 0, 7, 14 and so on leave the last cell and the row open, for the next tr or the end of
    // the table to close.
    p += r % 7 ? "</td></tr>\n" : "\n";
  }
  return p + "</table><p>End.</p></body></html>\n";
}

// Inputs whose visible text Python's reading and a browser's (which the cleaner follows) tell
// apart, or which an option or the format changes, with the reason.
const std::map<std::string, std::string>& VisibleTextExceptions() {
  // Keyed by file name without folder. The test looks only at whether a name is present; the
  // reasons are for the reader. An entry whose text no longer differs is not reported, so stale
  // ones have to be removed by hand.
  static const std::map<std::string, std::string> m = {
      {"case-946@1.html", "NUL bytes inside broken markup: the cleaner drops them, Python reads them as text"},
      {"case-1316307a@1.html", "text misplaced in a table is moved before the table, as browsers do"},
      {"case-1333579@1.html", "text misplaced in a table is moved before the table, as browsers do"},
      {"case-1590220b@1.html", "table content misplaced in a pre is moved out of it, as browsers do"},
      {"case-2046048@2.html", "markup of another vocabulary (caption) opens a table; the space between cells goes"},
      {"case-431898@1.html", "Python does not read a doctype's internal subset and shows its end as text"},
      {"case-433012@1.html", "references without a semicolon are decoded, as HTML 4 reads them"},
      {"case-590716@1.html", "references without a semicolon are decoded, as HTML 4 reads them"},
      {"case-433666@1.html", "a tag cut off by the end of the input is no text for a browser"},
      {"case-441508@1.html", "a tag cut off by the end of the input is no text for a browser"},
      {"case-676205@1.xhtml", "a tag cut off by the end of the input is no text for a browser"},
      {"case-438956@1.html", "\"</\" before \"<\" is kept as text; Python drops it"},
      {"case-445557@1.html", "bytes 128 to 159 in UTF-8 input are read as Windows-1252"},
      {"case-658230@1.html", "bytes 128 to 159 in UTF-8 input are read as Windows-1252"},
      {"case-647255@1.html", "UTF-16 input, which this reading (UTF-8) does not decode"},
      {"case-649812@0.html", "UTF-16 input, which this reading (UTF-8) does not decode"},
      {"case-1004008@1.xml", "text outside the root element is no XML content"},
      {"case-1510101@0.xml", "XML element content is indented: white space goes between elements that had none"},
  };
  return m;
}

// Converts each corpus file and three generated pages, then has a Python script compare the
// visible text of input and output in one go. Each difference it reports must belong to a listed
// exception.
TEST(Corpus, VisibleTextIsKept) {
  const std::string root = tolva_test::SharedCorpus("html-tidy-cases");
  if (root.empty()) return;
  // Tries the same interpreter that is run below, including the module the reading depends on.
  if (std::system("/usr/bin/python3 -c 'import html.parser' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  tolva_test::TempDataFolder folder;
  std::vector<std::pair<std::string, std::string>> pairs;  // input path, label
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    if (ext == ".html" || ext == ".xhtml" || ext == ".xml" || ext == ".htm")
      pairs.emplace_back(e.path().string(), e.path().filename().string());
  }
  // None of these names is among the exceptions, so here no change of visible text is accepted.
  const std::pair<const char*, std::string> generated[] = {
      {"highlighted-source.html", HighlightedSourcePage()},
      {"nested-inline.html", NestedInlinePage()},
      {"long-table.html", LongTablePage()},
  };
  for (const auto& [name, text] : generated) {
    std::string path = folder.Path(name);
    tolva_test::WriteFile(path, text);
    pairs.emplace_back(path, name);
  }
  std::string list;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [input, label] = pairs[i];
    html::OptionList opts;
    // Files ending in .xml are read as XML; the others go through with default options.
    if (fs::path(input).extension() == ".xml") opts.emplace_back("input-xml", "yes");
    html::ConversionResult r;
    std::string out = html_test::Clean(tolva_test::ReadFile(input), opts, &r);
    ASSERT_EQ(r.status, 0) << input;
    std::string outPath = folder.Path("text" + std::to_string(i) + ".out");
    tolva_test::WriteFile(outPath, out);
    // One line per pair, with input path, output path and label separated by tabs.
    list += input + "\t" + outPath + "\t" + label + "\n";
  }
  std::string listPath = folder.Path("pairs.txt"), report = folder.Path("report.txt");
  tolva_test::WriteFile(listPath, list);
  std::string cmd = "/usr/bin/python3 '" + std::string(TOLVA_FIXTURES) + "/../html/visible_text.py' '" + listPath + "' >'" +
                    report + "'";
  std::system(cmd.c_str());
  std::istringstream lines(tolva_test::ReadFile(report));
  for (std::string line; std::getline(lines, line);) {
    // The label is what stands before the first tab. A line without a tab is taken whole and so
    // fails unless it happens to be a listed name.
    std::string label = line.substr(0, line.find('\t'));
    EXPECT_TRUE(VisibleTextExceptions().count(label)) << "visible text changed: " << line;
  }
}

}  // namespace
