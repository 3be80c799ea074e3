// `tolva new`, `tolva records` and `tolva chunk`, each run as a process of its own, with the
// structural checker run on what they write.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

// Runs the record and chunk commands of the host program as separate processes on one note's Body,
// so a change shows up later only if the command that made it saved it. A test makes a note with
// `new`, cuts the note's ID from the first line printed, edits with `chunk`, has the structural
// checker read the item, then compares what another process reads back. The tests can share the
// name t.nsf because the fixture, and with it the temporary folder, is built anew for each test.
// One output string is reused throughout, so text needed later must be copied before the next
// call.
class ChunkCli : public ::testing::Test {
 protected:
  // The file has to exist before a test starts its first process, because Run names it in
  // NOTES_INI for each program it starts, the checker included.
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  // Runs a program with the folder's notes.ini; answers its exit code, output in *out.
  int Run(const std::string& program, const std::string& args, std::string* out,
          bool withStderr = true) {
    // Only the two paths are quoted here. The arguments reach the shell as written, so a test
    // quotes whatever holds a space, a semicolon or a vertical bar.
    std::string cmd = "NOTES_INI='" + folder.ini() + "' '" + program + "' " + args;
    // The redirection sits inside a subshell, so error output stays dropped even if a later
    // redirection joins the two streams. The subshell passes on the program's exit status.
    if (!withStderr) cmd = "(" + cmd + " 2>/dev/null)";
    // Tests hand the same string to one command after another, and exact comparisons must not see
    // text from an earlier one.
    out->clear();
    int st = tolva_test::RunCommand(cmd, out);
    // A process ended by a signal gives -1 here, or a code above 128 if the shell reports it.
    // Neither equals the 0, 1 or 2 that the tests expect, so a crash fails the test.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Without TOLVA_BIN the bare name is looked up on the PATH. A null `out` sends the output to a
  // local string. Pass false for `withStderr` where the output is compared exactly or the note's
  // ID is cut from it, so that a message on the error stream cannot mix in.
  int Tolva(const std::string& args, std::string* out = nullptr, bool withStderr = true) {
    std::string local;
    const char* bin = std::getenv("TOLVA_BIN");
    return Run(bin ? bin : "tolva", args, out ? out : &local, withStderr);
  }
  // Overwrites *out with the checker's own output, so anything still needed from the command
  // before must be examined first. The checker's path is fixed at build time, unlike that of the
  // host program.
  int CdCheck(const std::string& note, std::string* out) {
    return Run(CDCHECK_BIN, "t.nsf " + note + " Body", out);
  }
  tolva_test::TempDataFolder folder;
};

// The listing writes a line break as \n: a backslash of the text itself is doubled, so that a
// reader of the listing tells the two apart.
TEST_F(ChunkCli, RecordsTellABackslashFromALineBreak) {
  std::string out;
  // The shell passes on C:\new\table with single backslashes. Its \n and \t are each a backslash
  // and a letter, the very pairs a listing with escapes could confuse with a line break and a tab.
  ASSERT_EQ(Tolva("new t.nsf 'C:\\new\\table'", &out, false), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  ASSERT_EQ(Tolva("records t.nsf " + note + " Body", &out), 0) << out;
  EXPECT_NE(out.find("\tC:\\\\new\\\\table\n"), std::string::npos) << out;
}

TEST_F(ChunkCli, NewRecordsAndChunkCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Hello' 'Grüße, Welt'", &out, false), 0) << out;
  // The ID is the first line of the output. It stays text, as it is only pasted into later
  // commands.
  std::string note = out.substr(0, out.find('\n'));
  ASSERT_FALSE(note.empty());
  ASSERT_EQ(CdCheck(note, &out), 0) << out;

  ASSERT_EQ(Tolva("records t.nsf " + note + " Body", &out), 0) << out;
  EXPECT_NE(out.find("FF85 13 0A000001\tHello\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tGrüße, Welt\n"), std::string::npos) << out;
  const std::string before = out;

  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body 'Text 2' exists", &out, false), 0);
  EXPECT_EQ(out, "1\n");
  // A numbered piece that is not there is an answer, not a failure: 0 is printed and the exit code
  // stays 0.
  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body 'Text 9' exists", &out, false), 0);
  EXPECT_EQ(out, "0\n");
  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body Everything count NonBlankText", &out, false), 0);
  EXPECT_EQ(out, "2\n");
  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body 'Text 2' get Definition", &out, false), 0);
  EXPECT_EQ(out, "Text 2\n");
  // Queries leave the note alone: the records read in a new process are what they were.
  ASSERT_EQ(Tolva("records t.nsf " + note + " Body", &out), 0);
  EXPECT_EQ(out, before);

  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body 'Text 1' insert-text 'Before '", &out), 0) << out;
  // C++ turns \t into a real tab before the shell sees it. The listing must show it as a backslash
  // and a t again, which is why the check below has a doubled backslash.
  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body Everything append-text ' after\ttab' Bold", &out),
            0)
      << out;
  // The empty second argument holds the font's place, so that the third is taken as the formula.
  ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body Everything append-paragraph 'LeftMargin=2' '' "
                  "'@IsNewDoc'",
                  &out),
            0)
      << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva("records t.nsf " + note + " Body", &out), 0) << out;
  // The line ends right after the inserted word and its space, so the text stands in a record of
  // its own and was not joined to "Hello".
  EXPECT_NE(out.find("\tBefore \n"), std::string::npos) << out;
  // The font value shows Bold at work: the plain "Hello" was listed with 0A000001, this run has
  // 0A000101.
  EXPECT_NE(out.find(" 0A000101\t after\\ttab\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" FFBB "), std::string::npos) << out;
  std::string again;
  ASSERT_EQ(Tolva("records t.nsf " + note + " Body", &again), 0);
  EXPECT_EQ(again, out);

  // Failures: a non-zero status is printed and the exit code is 1.
  EXPECT_EQ(Tolva("chunk t.nsf " + note + " Body Everything alter 3000", &out), 1);
  EXPECT_NE(out.find("(status 1028 secondary 20017)\n"), std::string::npos) << out;
  EXPECT_EQ(Tolva("chunk t.nsf " + note + " Body Everything set FirstRecord 2", &out), 1);
  EXPECT_NE(out.find("Unable to set read-only property 'FirstRecord'"), std::string::npos) << out;
  // A definition without a number fails with 1, while 'Text 9' above was well formed and merely
  // absent.
  EXPECT_EQ(Tolva("chunk t.nsf " + note + " Body Table exists", &out), 1);
  // Exit code 2 marks a command line that cannot be carried out as written: an unknown command, a
  // note that is no number, or a missing argument. Code 1 is for a request that was understood and
  // then refused.
  EXPECT_EQ(Tolva("chunk t.nsf " + note + " Body Everything frobnicate", &out), 2);
  EXPECT_EQ(Tolva("chunk t.nsf x Body Everything exists", &out), 2);
  EXPECT_EQ(Tolva("chunk t.nsf " + note + " Body Everything count", &out), 2);
  ASSERT_EQ(Tolva("chunk --help", &out), 0);
  EXPECT_NE(out.find("append-paragraph STYLE [FONT [FORMULA]]"), std::string::npos) << out;
  ASSERT_EQ(Tolva("--help", &out), 0);
  EXPECT_NE(out.find("chunk DB NOTE ITEM DEFINITION COMMAND [ARG...]"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ChunkCli, TextRunCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'One cat' 'Two cats and a cat'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  // The match is not bound to whole words: "cats" becomes "dog" followed by "s".
  ASSERT_EQ(Tolva(chunk + "Everything replace-text cat dog", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "Everything highlight-text Two", &out), 0) << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  // The bar goes between runs, and a paragraph's end adds nothing more. The second paragraph comes
  // out as "Two", a space, "dog", "s and a " and "dog", because replacing and highlighting each
  // split the run they touched.
  ASSERT_EQ(Tolva(chunk + "Everything get-text '|'", &out, false), 0) << out;
  EXPECT_EQ(out, "One |dog|Two| |dog|s and a |dog\n");  // each piece a run of its own
  ASSERT_EQ(Tolva(chunk + "Everything font-in-use '+Bold'", &out, false), 0) << out;
  EXPECT_EQ(out, "1\n");
  ASSERT_EQ(Tolva(chunk + "'Text 1' change-font '+Italic'", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' remove", &out), 0) << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "Everything get-text", &out, false), 0) << out;
  EXPECT_EQ(out.find("One dog"), std::string::npos) << out;
  // The second paragraph holds "dog" too, so finding it shows that removing the first took no more
  // than that paragraph.
  EXPECT_NE(out.find("dog"), std::string::npos) << out;
  EXPECT_EQ(Tolva(chunk + "Everything highlight sometimes", &out), 2);
}

TEST_F(ChunkCli, ParagraphCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'One' 'Two'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' change-paragraph 'Above=Double Justify=Center'", &out), 0)
      << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' get SimpleParagraphStyle", &out, false), 0) << out;
  // Values come back in capitals and double quotes, however they were typed: Double is read as
  // "DOUBLE".
  EXPECT_NE(out.find("Above=\"DOUBLE\""), std::string::npos) << out;
  EXPECT_NE(out.find("Justify=\"CENTER\""), std::string::npos) << out;
  // The change must stay with the first paragraph. Altering in place a definition that both
  // paragraphs use would centre this one as well.
  ASSERT_EQ(Tolva(chunk + "'Paragraph 2' get SimpleParagraphStyle", &out, false), 0) << out;
  EXPECT_EQ(out.find("CENTER"), std::string::npos) << out;
}

TEST_F(ChunkCli, TableCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Figures'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  // The double quotes are for the shell; the single quotes inside them reach the program as part
  // of each cell's description.
  ASSERT_EQ(Tolva(chunk + "Everything append-table 2 2 'BorderStyle=SOLID' \"Text='Name'\" \"Text='Total'\"", &out), 0)
      << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' append-row 1 Apples 12", &out), 0) << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' count Row", &out, false), 0) << out;
  EXPECT_EQ(out, "3\n");
  // The table began with two rows, so the added one is row 3, and its two values fill the columns
  // from the left.
  ASSERT_EQ(Tolva(chunk + "'Table 1; Row 3' get-text '|'", &out, false), 0) << out;
  EXPECT_EQ(out, "Apples|12\n");
  // A table with no rows is refused with a status and exit code 1, not treated as a mistake in the
  // command line.
  EXPECT_EQ(Tolva(chunk + "Everything append-table 0 2", &out), 1);
  EXPECT_NE(out.find("status 20017 secondary 20017"), std::string::npos) << out;
  EXPECT_EQ(Tolva(chunk + "'Text 1' append-row 1 x", &out), 1);
  // The numbers are the row and column of one corner, then those of the opposite one. This joins
  // the upper four cells and leaves row 3 as it was.
  ASSERT_EQ(Tolva(chunk + "'Table 1' merge-cells 1 1 2 2", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' set-cell-borders Double - None -", &out), 0) << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' get-cell-border T", &out, false), 0) << out;
  EXPECT_EQ(out, "2\n");
  EXPECT_EQ(Tolva(chunk + "'Table 1' merge-cells 1 1 2 2", &out), 1);  // already merged
}

// Text appended to a merged cell shows in every format, and a cell spanning three rows keeps
// its words when a row beside it goes; the pages valid XHTML.
TEST_F(ChunkCli, MergedCellsKeepTheirWordsInEveryFormat) {
  std::string out;
  // Two rows test text added to a merged cell; three rows also test removing the row in which the
  // merged cell starts.
  for (const char* rows : {"2", "3"}) {
    ASSERT_EQ(Tolva(std::string("new t.nsf 'Figures'"), &out, false), 0) << out;
    const std::string note = out.substr(0, out.find('\n'));
    const std::string chunk = "chunk t.nsf " + note + " Body ";
    const bool three = std::string(rows) == "3";
    ASSERT_EQ(Tolva(chunk + "Everything append-table " + rows + " 2 '' Text=Aa Text=Bb", &out), 0) << out;
    // Merges the first column from top to bottom: with three rows the arguments are 1 1 3 1.
    ASSERT_EQ(Tolva(chunk + "'Table 1' merge-cells 1 1 " + rows + " 1", &out), 0) << out;
    ASSERT_EQ(Tolva(chunk + "'Table 1; Row 1; Column 1' append-text ' Yy'", &out), 0) << out;
    if (three) {
      ASSERT_EQ(Tolva(chunk + "'Table 1; Row 1' remove", &out), 0) << out;
    }
    // The last name carries its own quotes because it is pasted into the command as it stands;
    // without them the shell would split it in two.
    for (const char* format : {"XHTML", "HTML", "'Plain Text'"}) {
      const std::string page = folder.Path(std::string("m") + rows + ".out");
      ASSERT_EQ(Tolva("render t.nsf " + note + " --format " + format + " --out '" + page + "'", &out), 0) << out;
      const std::string text = tolva_test::ReadFile(page);
      EXPECT_NE(text.find(three ? "Aa" : "Aa Yy"), std::string::npos) << rows << " " << format << "\n" << text;
      if (std::string(format) == "XHTML") {
        // Validation needs XML, so only the XHTML page goes through it. With --nonet the document
        // type must be found on the machine, as nothing is fetched.
        EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + page + "' 2>&1", &out), 0) << out;
      }
    }
  }
}

TEST_F(ChunkCli, ElementAndSectionCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'First' 'Second'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  ASSERT_EQ(Tolva(chunk + "'Paragraph 2' make-section Notes Bold 'BorderStyle=Single Expanded=Yes'", &out), 0)
      << out;
  ASSERT_EQ(Tolva(chunk + "Everything append-hotspot 'Button Formula' '@Command([FileSave])' Save", &out), 0)
      << out;
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' insert-link site https://example.org/", &out), 0) << out;
  // By now the second paragraph lies inside the section made above, so this copies text out of a
  // section into the paragraph before it. The checker then sees all four edits together.
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' append-rt-chunk 'Paragraph 2'", &out), 0) << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "Everything get SectionTitle", &out, false), 0) << out;
  // The whole output is compared: one title, even though a paragraph of the section was copied
  // elsewhere.
  EXPECT_EQ(out, "Notes\n");
  EXPECT_EQ(Tolva(chunk + "Everything append-hotspot 'Popup JavaScript' 'alert(1)'", &out), 1);
  EXPECT_NE(out.find("status 1028 secondary 20017"), std::string::npos) << out;
  EXPECT_EQ(Tolva(chunk + "Everything append-html INLINE '<p>x</p>'", &out), 0) << out;
  EXPECT_EQ(CdCheck(note, &out), 0) << out;
  EXPECT_EQ(Tolva(chunk + "Everything append-html FILE missing.html", &out), 1);
  EXPECT_NE(out.find("cannot read missing.html: No such file or directory"), std::string::npos) << out;
}

TEST_F(ChunkCli, TablePropertyCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Figures'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  ASSERT_EQ(Tolva(chunk + "Everything append-table 2 2 'RowDisplay=BASIC' \"Text='a'\" \"Text='b'\"", &out), 0)
      << out;
  // Each property set in one process and read back in another.
  ASSERT_EQ(Tolva(chunk + "'Table 1' set-cell-color '#204060'", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1; Row 1' set RowLabel First", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' set TableFitToWindow 1", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' change-table 'RowDisplay=Animated RowCycleMilliseconds=250'", &out), 0)
      << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  // The colour was set on the table as a whole. Reading the last cell shows that it did not stop
  // at the first.
  ASSERT_EQ(Tolva(chunk + "'Table 1; Row 2; Column 2' get CellColor", &out, false), 0) << out;
  EXPECT_EQ(out, "#204060\n");
  ASSERT_EQ(Tolva(chunk + "'Table 1; Row 1' get RowLabel", &out, false), 0) << out;
  EXPECT_EQ(out, "First\n");
  ASSERT_EQ(Tolva(chunk + "'Table 1' get TableFitToWindow", &out, false), 0) << out;
  // The property was set with 1 and is read back as a word.
  EXPECT_EQ(out, "TRUE\n");
  // This command prints name and value with a space after them, while get-target-properties below
  // prints the bare value.
  ASSERT_EQ(Tolva(chunk + "'Table 1' get-table-properties RowCycleMilliseconds", &out, false), 0) << out;
  EXPECT_EQ(out, "RowCycleMilliseconds=250 \n");
  ASSERT_EQ(Tolva(chunk + "'Table 1' get-target-properties Table RowDisplay", &out, false), 0) << out;
  EXPECT_EQ(out, "ANIMATED\n");
  // Text that is no colour counts as a bad argument, hence 2 and not 1.
  EXPECT_EQ(Tolva(chunk + "'Table 1' set-cell-color 'no colour'", &out), 2);
}

TEST_F(ChunkCli, TargetPropertyCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Links' 'More'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' insert-link site https://example.org/", &out), 0) << out;
  // Set in one process, read back in another.
  ASSERT_EQ(Tolva(chunk + "'URLLink 1' set-target-properties URLLink 'Target=_blank Class=ext'", &out), 0)
      << out;
  ASSERT_EQ(Tolva(chunk + "'Paragraph 1' set-target-properties Paragraph 'BorderStyle=Single'", &out), 0)
      << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  // The paragraph's border was set after the link's target, so this also shows that the later edit
  // left the link's properties alone.
  ASSERT_EQ(Tolva(chunk + "'URLLink 1' get-target-properties URLLink Target", &out, false), 0) << out;
  EXPECT_EQ(out, "_blank\n");
}

TEST_F(ChunkCli, SortCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Fruit'", &out, false), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk t.nsf " + note + " Body ";
  ASSERT_EQ(Tolva(chunk + "Everything append-table 4 2 'RowDisplay=BASIC'", &out), 0) << out;
  const char* rows[][2] = {{"Name", "Count"}, {"pear", "3"}, {"apple", "10"}, {"fig", "3"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) {
      // Rows and columns are counted from 1 in a definition, from 0 in the array.
      const std::string cell = "'Table 1; Row " + std::to_string(r + 1) + "; Column " +
                               std::to_string(c + 1) + "' ";
      ASSERT_EQ(Tolva(chunk + cell + "append-text " + rows[r][c], &out), 0) << out;
    }
  // Sorts on column 2 as numbers, largest first, with the title row held in place. So 10 comes
  // before the two 3s; compared as text in reverse it would come after them. The tie is settled by
  // column 1 in rising order, fig before pear: `reverse` does not carry over to the second key.
  ASSERT_EQ(Tolva(chunk + "'Table 1' sort-by-row 2 numeric reverse title 'SecondaryCol1=1'", &out), 0)
      << out;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1' get-text '|'", &out, false), 0) << out;
  EXPECT_EQ(out, "Name|Count|apple|10|fig|3|pear|3\n");
  EXPECT_EQ(Tolva(chunk + "'Text 1' sort-by-row 1", &out), 1);
  EXPECT_NE(out.find("status 20020 secondary 20020"), std::string::npos) << out;
  // One target: nothing to sort, status 1026.
  EXPECT_EQ(Tolva(chunk + "'Paragraph 1' sort", &out, false), 1);
  // The message is on standard output, as the error stream was dropped for this call, and the exit
  // code is still 1.
  EXPECT_EQ(out, "nothing to sort\n");
}

}  // namespace
