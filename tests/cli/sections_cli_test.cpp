// Sections a user makes with `tolva chunk ... make-section` on the paragraphs of a new document,
// one after another: every paragraph keeps its text on one side of each section's edges, the
// sections nest or follow each other in the records, the browser shows each paragraph inside
// or outside each section's division as its records place it, and no empty paragraph comes
// with a section. A section whose chunk would cross another is refused. In a table a section
// stays inside the cell it is made on, and one around a row is refused; on the paragraph before
// a table or in a layer it keeps out of the table's and the layer's brackets.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

// Reads a page with Python's HTML parser and prints, for each text given, how many line
// breaks (<br>) stand between it and the start of the innermost section content division
// ("sctn<n>c") it lies in, or the end of the last section division closed before it.
constexpr char kBreaksBefore[] = R"PY(
import html.parser, sys
class Walk(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.breaks, self.found = [], 0, {}
    def handle_starttag(self, tag, attrs):
        if tag == "br":
            self.breaks += 1
            return
        ident = dict(attrs).get("id") or ""
        if ident.startswith("sctn") and ident.endswith("c"):
            self.breaks = 0
        self.stack.append((tag, ident))
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag != "br":
            self.stack.pop()
    def handle_endtag(self, tag):
        while self.stack:
            t, ident = self.stack.pop()
            if ident.startswith("sctn") and ident[4:].isdigit():
                self.breaks = 0
            if t == tag:
                break
    def handle_data(self, data):
        if data.strip() in sys.argv[2:] and data.strip() not in self.found:
            self.found[data.strip()] = self.breaks
w = Walk()
w.feed(open(sys.argv[1], encoding="utf-8").read())
print(" ".join("%s=%s" % (t, w.found.get(t, "missing")) for t in sys.argv[2:]))
)PY";

class SectionsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  // `tolva ARGS` with the folder's notes.ini: exit code, standard output in *out, standard
  // error in *err (when given).
  int Tolva(const std::string& args, std::string* out, std::string* err = nullptr) {
    const std::string errFile = folder.Path("stderr.txt");
    if (const auto r = tolva_test::RunPlainLineHere(".", folder.ini(), args, errFile)) {
      *out = r->out;
      if (err) *err = r->err;
      return r->code;
    }
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string cmd = "(NOTES_INI='" + folder.ini() + "' '" + (bin ? bin : "tolva") + "' " + args +
                            " 2>'" + errFile + "')";
    out->clear();
    const int st = tolva_test::RunCommand(cmd, out);
    if (err) *err = tolva_test::ReadFile(errFile);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int Chunk(const std::string& definition, const std::string& command, std::string* out,
            std::string* err = nullptr) {
    return Tolva("chunk v.nsf " + note + " Body '" + definition + "' " + command, out, err);
  }
  // Chromium draws each page of `pagesJson` (tests/render/section_dom.py's list: a page, the
  // sections each text lies in and those it follows); the script answers 0 when all hold.
  void ExpectSectionDom(const std::string& pagesJson) {
    std::string out;
    tolva_test::WriteFile(folder.Path("pages.json"), pagesJson);
    const std::string sectionDom = std::string(TOLVA_FIXTURES) + "/../render/section_dom.py";
    EXPECT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + sectionDom + "' chromium '" + folder.Path("dom") + "' '" +
                                         folder.Path("pages.json") + "' 2>&1",
                                     &out),
              0)
        << out;
  }
  // The texts of "Paragraph 1" to the last one.
  std::vector<std::string> Paragraphs() {
    std::string out;
    EXPECT_EQ(Chunk("Everything", "count Paragraph", &out), 0);
    const int count = std::atoi(out.c_str());
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) {
      EXPECT_EQ(Chunk("Paragraph " + std::to_string(i), "get-text", &out), 0) << i;
      texts.push_back(out.substr(0, out.find('\n')));
    }
    return texts;
  }
  // The definition of the paragraph whose text is `text` among `texts` (a walk).
  static std::string ParagraphOf(const std::vector<std::string>& texts, const std::string& text) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == text) return "Paragraph " + std::to_string(i + 1);
    ADD_FAILURE() << "no paragraph holds " << text;
    return "Paragraph 0";
  }
  // From `tolva records`: the sections around each text run, numbered in the order they begin,
  // each 0xFFAD hotspot begin paired with the next 174 end at its level as the page pairs them.
  // A fault (an end without a begin, a section left open) goes into *fault.
  std::map<std::string, std::vector<int>> Placement(std::string* fault) {
    std::string dump;
    EXPECT_EQ(Tolva("records v.nsf " + note + " Body", &dump), 0);
    std::map<std::string, std::vector<int>> placed;
    std::vector<int> open;
    int begun = 0;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string number, signature;
      fields >> number >> signature;
      if (signature == "FFAD") {
        open.push_back(++begun);
      } else if (signature == "AE") {
        if (open.empty()) *fault += "an end without a begin at record " + number + "\n";
        else open.pop_back();
      } else if (signature == "FF85" && line.find('\t') != std::string::npos) {
        const std::string text = line.substr(line.find('\t') + 1);
        if (!text.empty()) placed[text] = open;
      }
    }
    if (!open.empty()) *fault += "a section left open\n";
    return placed;
  }
  tolva_test::TempDataFolder folder;
  std::string note;
};

TEST_F(SectionsCli, SectionsMadeOnParagraphsNestOrFollowAndKeepEachParagraphWhole) {
  std::string out, err;
  ASSERT_EQ(Tolva("new v.nsf A1 B2 C3 D4 E5", &out), 0);
  note = out.substr(0, out.find('\n'));
  using Texts = std::vector<std::string>;
  using Places = std::map<std::string, std::vector<int>>;

  // One section on the second paragraph: its title paragraph (empty) comes before B2's, and
  // every paragraph after it is its own again.
  ASSERT_EQ(Chunk("Paragraph 2", "make-section S1", &out, &err), 0) << err;
  Texts texts = Paragraphs();
  EXPECT_EQ(texts, (Texts{"A1", "", "B2", "C3", "D4", "E5"}));
  std::string fault;
  EXPECT_EQ(Placement(&fault), (Places{{"A1", {}}, {"B2", {1}}, {"C3", {}}, {"D4", {}}, {"E5", {}}}));
  EXPECT_EQ(fault, "");

  // A second section on the paragraph after the first follows it; a third on the paragraph in
  // the first nests in it. Their order in the page: S1, S3 (inside S1), S2.
  ASSERT_EQ(Chunk(ParagraphOf(texts, "C3"), "make-section S2", &out, &err), 0) << err;
  ASSERT_EQ(Chunk(ParagraphOf(Paragraphs(), "B2"), "make-section S3", &out, &err), 0) << err;
  // The empty paragraphs: the titles of S1 and S3, the one S3's end opens for what follows it
  // inside S1 (nothing), and the title of S2.
  texts = Paragraphs();
  EXPECT_EQ(texts, (Texts{"A1", "", "", "B2", "", "", "C3", "D4", "E5"}));
  fault.clear();
  const Places placed{{"A1", {}}, {"B2", {1, 2}}, {"C3", {3}}, {"D4", {}}, {"E5", {}}};
  EXPECT_EQ(Placement(&fault), placed);
  EXPECT_EQ(fault, "");
  ASSERT_EQ(tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' '" CDCHECK_BIN "' v.nsf " + note + " Body 2>&1",
                                   &out),
            0)
      << out;

  // A chunk that begins inside a section and ends outside it (or the other way round) would
  // cross its edge: refused, the item left as it was.
  std::string before;
  ASSERT_EQ(Tolva("records v.nsf " + note + " Body", &before), 0);
  for (const std::string& definition : {"After " + ParagraphOf(texts, "B2"), "Before " + ParagraphOf(texts, "C3")}) {
    EXPECT_EQ(Chunk(definition, "make-section X", &out, &err), 1) << definition;
    EXPECT_NE(err.find("status 1027 secondary 20022"), std::string::npos) << err;
  }
  std::string after;
  ASSERT_EQ(Tolva("records v.nsf " + note + " Body", &after), 0);
  EXPECT_EQ(after, before);

  // The page: each text inside the divisions of the sections its records lie in and outside
  // the others, as the browser builds the page (sections numbered in page order), in both
  // document types; no line break opens a section's content, and none stands between a section
  // and the paragraph after it (the section's division ends the line; a break there showed as
  // an empty line).
  std::string pages = "[";
  for (const char* format : {"XHTML", "HTML"}) {
    const std::string page = folder.Path(std::string("page.") + (*format == 'X' ? "xhtml" : "html"));
    ASSERT_EQ(Tolva("render v.nsf " + note + " --format " + format + " --out '" + page + "'", &out, &err), 0)
        << err;
    const std::string script = folder.Path("breaks.py");
    tolva_test::WriteFile(script, kBreaksBefore);
    if (tolva_test::HaveTool("/usr/bin/python3")) {
      ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script + "' '" + page + "' B2 C3 D4", &out), 0) << out;
      EXPECT_EQ(out, "B2=0 C3=0 D4=0\n") << format;
    }
    pages += std::string(*format == 'X' ? "" : ",") + "{\"file\":\"" + page +
             "\",\"texts\":[[\"A1\",[],[1,2,3]],[\"B2\",[1,2],[3]],[\"C3\",[3],[1,2]],"
             "[\"D4\",[],[1,2,3]],[\"E5\",[],[1,2,3]]],\"after\":[[\"D4\",3]]}";
  }
  if (!tolva_test::HaveTool("chromium") || !tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no chromium";
  ExpectSectionDom(pages + "]");
}

TEST_F(SectionsCli, SectionsInTablesStayInTheirCell) {
  std::string out, err;
  ASSERT_EQ(Tolva("new v.nsf A1 B2 C3", &out), 0);
  note = out.substr(0, out.find('\n'));
  ASSERT_EQ(Chunk("Paragraph 2", "append-table 2 2 '' Text=T1 Text=T2", &out, &err), 0) << err;
  auto cdcheck = [&](std::string* problems) {
    return tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' '" CDCHECK_BIN "' v.nsf " + note +
                                      " Body 2>&1",
                                  problems);
  };

  // Around a row: the section would hold cells. Refused with the reason, nothing changed.
  std::string before, after;
  ASSERT_EQ(Tolva("records v.nsf " + note + " Body", &before), 0);
  EXPECT_EQ(Chunk("Table 1; Row 2", "make-section S2", &out, &err), 1);
  EXPECT_NE(err.find("a section cannot hold more than one table cell"), std::string::npos) << err;
  EXPECT_NE(err.find("status 1027 secondary 20022"), std::string::npos) << err;
  ASSERT_EQ(Tolva("records v.nsf " + note + " Body", &after), 0);
  EXPECT_EQ(after, before);

  // On a cell: inside the cell, the item sound, the first T1 in the section and in its cell.
  ASSERT_EQ(Chunk("Table 1; Row 1; Column 1", "make-section S1", &out, &err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(cdcheck(&out), 0) << out;
  const std::string page = folder.Path("table.html");
  ASSERT_EQ(Tolva("render v.nsf " + note + " --format XHTML --out '" + page + "'", &out, &err), 0)
      << err;

  // The cell removed: the cell goes with its section; the text after the table stays.
  ASSERT_EQ(Chunk("Table 1; Row 1; Column 1", "remove", &out, &err), 0) << err;
  EXPECT_EQ(cdcheck(&out), 0) << out;
  ASSERT_EQ(Chunk("Everything", "get-text", &out, &err), 0) << err;
  EXPECT_NE(out.find("C3"), std::string::npos) << out;
  ASSERT_EQ(Tolva("records v.nsf " + note + " Body", &after), 0);
  EXPECT_EQ(after.find(" FFAD "), std::string::npos) << after;

  if (!tolva_test::HaveTool("chromium") || !tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no chromium";
  ExpectSectionDom("[{\"file\":\"" + page +
                   "\",\"texts\":[[\"T1\",[1],[]],[\"T2\",[],[1]],[\"C3\",[],[1]]],"
                   "\"in_cell\":[\"T1\",\"T2\"]}]");
}

// The demo's memo with the table and the layer: a section on the paragraph that holds the table
// ends before the table's bracket (the table keeps its name), one on the paragraph in the layer
// ends inside the layer.
TEST_F(SectionsCli, SectionsKeepOutOfTheBracketsOfTablesAndLayers) {
  std::string out, err;
  ASSERT_EQ(Tolva("demo", &out, &err), 0) << err;
  std::vector<std::string> memos;
  for (size_t at = out.find("  note "); at != std::string::npos; at = out.find("  note ", at + 1))
    memos.push_back(out.substr(at + 7, out.find(':', at) - at - 7));
  ASSERT_GE(memos.size(), 2u) << out;
  note = memos[1];
  auto memo = [&](const std::string& definition, const std::string& command) {
    return Tolva("chunk demo.nsf " + note + " Body '" + definition + "' " + command, &out, &err);
  };
  ASSERT_EQ(memo("Table 1", "get-table-properties TableHTMLName"), 0) << err;
  const std::string name = out;
  ASSERT_NE(name.find("TableHTMLName='"), std::string::npos) << name;
  for (const char* paragraph : {"Paragraph 11", "Paragraph 3"}) {  // the later one first
    ASSERT_EQ(memo(paragraph, "make-section S"), 0) << paragraph << ": " << err;
    EXPECT_EQ(tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' '" CDCHECK_BIN "' demo.nsf " + note +
                                         " Body 2>&1",
                                     &out),
              0)
        << paragraph << ": " << out;
    ASSERT_EQ(memo("Table 1", "get-table-properties TableHTMLName"), 0) << err;
    EXPECT_EQ(out, name) << paragraph;
  }
  // The second section lies in the layer: its end comes before the layer's END.
  ASSERT_EQ(Tolva("records demo.nsf " + note + " Body", &out), 0);
  const size_t layer = out.find(" 6C ");
  const size_t section = out.find(" FFAD 12", layer);
  const size_t end = out.find(" AE ", section);
  ASSERT_NE(end, std::string::npos) << out;
  // Between the layer's begin and the section's end no END closes a bracket begun before both.
  std::istringstream lines(out.substr(layer, end - layer));
  int depth = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" DD ") != std::string::npos) ++depth;
    if (line.find(" DE ") != std::string::npos) --depth;
    EXPECT_GE(depth, 0) << line;
  }
}

}  // namespace
