// Recipes a user ran with the host, each a few `tolva` commands on a new document: what the
// last one prints. And a page rendered into a folder of its own, with what it links to.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class RecipesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  // `tolva ARGS` with the folder's notes.ini (and `env` before it); exit code, stdout in *out.
  int Tolva(const std::string& args, std::string* out, const std::string& env = "") {
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string cmd = "(cd '" + folder.root() + "' && " + env + " NOTES_INI='" + folder.ini() +
                            "' '" + (bin ? bin : "tolva") + "' " + args + " 2>/dev/null)";
    out->clear();
    const int st = tolva_test::RunCommand(cmd, out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string NewNote(const std::string& db) {
    std::string out;
    EXPECT_EQ(Tolva("new " + db + " One", &out), 0);
    return out.substr(0, out.find('\n'));
  }
  tolva_test::TempDataFolder folder;
};

TEST_F(RecipesCli, ChunkCommandsPrintWhatTheyWrote) {
  const std::string gif = folder.Path("logo.gif");
  tolva_test::WriteFile(gif, std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                         "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01"
                                         "\x00\x00\x02\x02" "D\x01\x00;",
                                         43));
  struct Case {
    const char* name;
    std::vector<std::string> commands;  // run in order on a new note
    std::string printed;                // what the last one prints
  } cases[] = {
      {"URL of a link", {"Everything append-link site https://example.com/tolva", "'URLLink 1' get LinkURL"},
       "https://example.com/tolva\n"},
      {"alternate text of an imported picture",
       {"Everything append-graphic FILE '" + gif + "' \"AltText='Logo'\"",
        "'Graphic 1' get-target-properties Graphic AltText"},
       "Logo\n"},
      {"a cell border left out", {"Everything append-table 2 2", "'Table 1' set-cell-borders Double '' None 3",
                                  "'Table 1' get-cell-border"},
       "0,3,2,1\n"},
      {"a range end below its number", {"'Table 3-1' get Definition"}, "Table 3\n"},
      {"an occurrence past 2^31", {"'Paragraph 3000000000' exists"}, "0\n"},
      {"a range past 2^31", {"'Paragraph 1-3000000000' exists"}, "1\n"},
  };
  for (const Case& k : cases) {
    const std::string note = NewNote("t.nsf");
    std::string out;
    for (const std::string& command : k.commands)
      EXPECT_EQ(Tolva("chunk t.nsf " + note + " Body " + command, &out), 0) << k.name << ": " << command;
    EXPECT_EQ(out, k.printed) << k.name;
  }
}

// A page rendered into site/ gets its picture and its attachment beside it: every relative src
// and href resolves there, and nothing is left in the working folder.
TEST_F(RecipesCli, RenderIntoAFolderWritesWhatThePageLinksBesideIt) {
  const std::string png = folder.Path("red.png");
  tolva_test::WriteFile(png, std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
                                         "\x00\x00\x00\x04\x00\x00\x00\x03\x08\x02\x00\x00\x00\x3b\x96\x39"
                                         "\x91\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00"
                                         "\x47\x0c\x38\x39\x00\xf5\x31\x0b\xf5\x35\x7b\xfb\x82\x00\x00\x00"
                                         "\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                                         73));
  const std::string report = folder.Path("report.txt");
  tolva_test::WriteFile(report, "quarterly figures\n");
  const std::string note = NewNote("site.nsf");
  std::string out;
  ASSERT_EQ(Tolva("chunk site.nsf " + note + " Body Everything append-graphic FILE '" + png + "'", &out), 0);
  ASSERT_EQ(Tolva("chunk site.nsf " + note + " Body Everything append-file-attachment '" + report + "'", &out), 0);
  fs::create_directories(folder.Path("temp"));
  fs::create_directories(folder.Path("site"));
  const std::string env = "TEMP='" + folder.Path("temp") + "' TMP='" + folder.Path("temp") + "'";
  ASSERT_EQ(Tolva("render site.nsf " + note + " --format XHTML --out site/page.html", &out, env), 0);
  const fs::path site = fs::path(folder.root()) / "site";
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(site)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files.size(), 4u) << ::testing::PrintToString(files);  // page, picture, icon, file
  EXPECT_TRUE(fs::exists(site / "report.txt"));
  EXPECT_TRUE(fs::is_empty(folder.Path("temp")));
  // Every src and href of the page, by a real parser; the relative ones resolve in site/.
  const fs::path script = fs::path(folder.root()) / "links.py";
  std::ofstream(script) << "import html.parser, os, sys\n"
                           "class P(html.parser.HTMLParser):\n"
                           "  def handle_starttag(self, tag, attrs):\n"
                           "    for k, v in attrs:\n"
                           "      if k in ('src', 'href'): print(v)\n"
                           "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script.string() + "' '" + (site / "page.html").string() + "'", &out), 0);
  int relative = 0;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string link = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (link.find(':') != std::string::npos || link.empty() || link[0] == '/' || link[0] == '#') continue;
    ++relative;
    EXPECT_TRUE(fs::exists(site / link)) << link;
  }
  EXPECT_EQ(relative, 3) << out;  // the picture, the attachment and its icon
  if (tolva_test::HaveTool("xmllint")) {
    EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + (site / "page.html").string() + "' 2>&1", &out), 0) << out;
  }
}

// Everything in the folder but the data and working folders and notes.ini, sorted ("sub/" for
// a folder).
std::vector<std::string> Beside(const std::string& root) {
  return tolva_test::TreeNames(root, {"data", "work", "notes.ini"});
}

// A page export that fails (its picture folder's name is taken by a plain file) leaves the old
// page as it was and nothing new beside it.
TEST_F(RecipesCli, AFailedPageExportKeepsTheOldPage) {
  std::string out;
  ASSERT_EQ(Tolva("demo", &out), 0);
  tolva_test::WriteFile(folder.Path("p.html"), "precious\n");
  tolva_test::WriteFile(folder.Path("p"), "");
  EXPECT_EQ(Tolva("item export-html demo.nsf 8 Body p.html --format HTML", &out), 1);
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("p.html")), "precious\n");
  EXPECT_EQ(Beside(folder.root()), (std::vector<std::string>{"p", "p.html"}));
}

// An attachment that cannot be extracted (the document's folder is a plain file) fails the
// export and leaves the old CSV as it was; extracted, every row's file is there.
TEST_F(RecipesCli, AFailedExtractionFailsTheExport) {
  std::string out;
  const std::string note = NewNote("x.nsf");
  tolva_test::WriteFile(folder.Path("a.txt"), "aaa\n");
  tolva_test::WriteFile(folder.Path("b.txt"), "bbb\n");
  ASSERT_EQ(Tolva("attach x.nsf " + note + " a.txt", &out), 0);
  ASSERT_EQ(Tolva("attach x.nsf " + note + " b.txt", &out), 0);
  ASSERT_EQ(Tolva("item dump x.nsf " + note, &out), 0);
  const size_t at = out.find("\"@unid\":\"");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string unid = out.substr(at + 9, 32);
  fs::create_directories(folder.Path("ex"));
  tolva_test::WriteFile(folder.Path("ex/" + unid), "");
  tolva_test::WriteFile(folder.Path("ex/x.csv"), "old,csv\n");
  const std::string command = "export x.nsf --ids " + note +
                              " --format csv --options \"RepeatBy=attachments SkipExtracts=No\" --out ex/x.csv";
  EXPECT_EQ(Tolva(command, &out), 1);
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("ex/x.csv")), "old,csv\n");
  const std::vector<std::string> blocked{"a.txt", "b.txt", "ex/", "ex/" + unid, "ex/x.csv"};
  EXPECT_EQ(Beside(folder.root()), blocked);

  fs::remove(folder.Path("ex/" + unid));
  ASSERT_EQ(Tolva(command, &out), 0);
  const fs::path script = folder.Path("rows.py");
  tolva_test::WriteFile(script.string(),
                        "import csv, os, sys\n"
                        "rows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                        "names = [r[0] for r in rows[1:]]\n"
                        "assert names == [sys.argv[2] + '/a.txt', sys.argv[2] + '/b.txt', sys.argv[2] + '_Body.htm'], names\n"
                        "for n in names:\n"
                        "  assert os.path.isfile(os.path.join(os.path.dirname(sys.argv[1]), n)), n\n");
  EXPECT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script.string() + "' '" + folder.Path("ex/x.csv") + "' " + unid, &out), 0)
      << out;
}

}  // namespace
