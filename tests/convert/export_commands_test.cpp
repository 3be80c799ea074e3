// The item export commands as a user runs them: a document made with `tolva new`, exported as
// XHTML, HTML (with and without the memo header), an EPUB book and a calendar, each checked by
// its format's parser; the in-note conversion saved; usage and failure exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "export_fixture.h"

namespace convert_test {
namespace {

class ExportCommands : public ExportTest {
 protected:
  std::string NewDocument() {
    std::string out;
    EXPECT_EQ(Tolva("new e.nsf 'Chapter one & <b>not bold</b>' 'Ωμέγα — second paragraph'", &out), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const size_t lf = out.rfind('\n');
    return lf == std::string::npos ? out : out.substr(lf + 1);
  }
};

TEST_F(ExportCommands, HelpListsThem) {
  std::string help;
  ASSERT_EQ(Tolva("--help", &help), 0);
  for (const char* c : {"item export-html DB", "item convert-html DB", "item export-epub DB",
                        "item export-ics DB"})
    EXPECT_NE(help.find(c), std::string::npos) << c;
}

TEST_F(ExportCommands, PagesBookAndCalendar) {
  const std::string id = NewDocument();
  ASSERT_FALSE(id.empty());
  const std::string pages[][3] = {{"p.xhtml", "XHTML", ""},
                                  {"p.html", "HTML", ""},
                                  {"m.xhtml", "XHTML", "--memo"},
                                  {"m.html", "HTML", "--memo"}};
  for (const auto& p : pages) {
    ASSERT_EQ(Tolva("item export-html e.nsf " + id + " Body '" + Path(p[0]) + "' --format " + p[1] + " " + p[2]), 0) << p[0];
    EXPECT_EQ(p[1] == std::string("XHTML") ? XhtmlProblems(Path(p[0])) : Html4Problems(Path(p[0])), "") << p[0];
  }
  EXPECT_NE(Read(Path("m.html")).find("memoReadTable"), std::string::npos);
  ASSERT_EQ(Tolva("item export-epub e.nsf " + id + " Body '" + Path("b.epub") + "'"), 0);
  EXPECT_EQ(EpubProblems(Path("b.epub")), "");
  ASSERT_EQ(Tolva("item export-ics e.nsf '" + Path("c.ics") + "' " + id), 0);
  std::string out;
  EXPECT_TRUE(Python(R"PY(
import sys, icalendar
raw = open(sys.argv[1], 'rb').read()
lines = raw.split(b'\r\n')
assert lines[-1] == b'' and all(b'\n' not in l and b'\r' not in l and len(l) <= 75 for l in lines), lines
cal = icalendar.Calendar.from_ical(raw)
assert str(cal['VERSION']) == '2.0'
j = cal.walk('VJOURNAL')[0]
assert 'Chapter one & <b>not bold</b>' in str(j['DESCRIPTION'])
)PY",
                     "'" + Path("c.ics") + "'", &out))
      << out;
}

TEST_F(ExportCommands, ConvertInNoteAndExitCodes) {
  const std::string id = NewDocument();
  // The rendering as text items, saved: the note read again holds them.
  ASSERT_EQ(Tolva("item convert-html e.nsf " + id + " Body --field HtmlText --text --format XHTML"), 0);
  std::string out;
  ASSERT_EQ(Tolva("item mime-text e.nsf " + id + " HtmlText", &out), 0);
  EXPECT_NE(out.find("<html"), std::string::npos) << out;
  // Onto its own item without Overwrite=Yes: refused with the status, the item unchanged.
  EXPECT_EQ(Tolva("item convert-html e.nsf " + id + " Body"), 1);
  ASSERT_EQ(Tolva("item convert-html e.nsf " + id + " Body --options Overwrite=Yes"), 0);
  EXPECT_EQ(Tolva("item export-html e.nsf " + id + " Body x.html"), 2);
  EXPECT_EQ(Tolva("item export-html e.nsf " + id + " Body x.txt --format 'Plain Text' --memo"), 2);
  // A missing folder is made; a file standing where the folder should be fails the export.
  EXPECT_EQ(Tolva("item export-epub e.nsf " + id + " Body '" + Path("no/dir/b.epub") + "'"), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("no/dir/b.epub")));
  std::ofstream(Path("blocker")) << "x";
  EXPECT_EQ(Tolva("item export-epub e.nsf " + id + " Body '" + Path("blocker/b.epub") + "'"), 1);
  EXPECT_FALSE(std::filesystem::exists(Path("blocker/b.epub")));
  EXPECT_EQ(Tolva("item export-ics e.nsf '" + Path("c.ics") + "'"), 2);
}

}  // namespace
}  // namespace convert_test
