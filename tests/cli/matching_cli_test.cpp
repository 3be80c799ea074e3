// The search, digest and regular-expression chunk commands, each run as its own process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

// Drives the tool through a shell, one process per command, so a step sees the work of earlier
// steps only through the database on disk. The tests therefore depend on the order of their
// commands: each edit acts on the body the last one left.
class MatchingCli : public ::testing::Test {
 protected:
  // Databases are named without a path in the tests; the Directory entry has to be in place before
  // the first run for them to resolve inside the temporary folder.
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  // Runs tolva; its output (with standard error unless `quiet`) in *out.
  int Tolva(const std::string& args, std::string* out, bool quiet = false) {
    const char* bin = std::getenv("TOLVA_BIN");
    // The arguments go to the shell as they stand, so callers quote blanks, `$` and brackets
    // themselves. Without TOLVA_BIN the shell looks for `tolva` on the PATH.
    std::string cmd = "(NOTES_INI='" + folder.ini() + "' '" + (bin ? bin : "tolva") + "' " + args +
                      (quiet ? " 2>/dev/null)" : " 2>&1)");
    // Tests reuse one string for many runs; clearing it keeps a check from matching the text of an
    // earlier command.
    out->clear();
    int st = tolva_test::RunCommand(cmd, out);
    // A run that did not exit normally gives -1, which satisfies neither the 0 nor the 1 that the
    // tests expect.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // GoogleTest builds a new fixture for each test, so both tests can create their own t.nsf.
  tolva_test::TempDataFolder folder;
};

TEST_F(MatchingCli, SearchDigestAndRegexCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'Ticket 42 and 7' 'more 1234'", &out, true), 0) << out;
  std::string note = out.substr(0, out.find('\n'));
  std::string at = "chunk t.nsf " + note + " Body ";

  // The number printed names the chunk found and is put into the 'Text N' selection below; 0
  // stands for no match.
  ASSERT_EQ(Tolva(at + "Everything find-text-chunk STARTS more", &out, true), 0) << out;
  std::string number = out.substr(0, out.find('\n'));
  ASSERT_NE(number, "0");
  ASSERT_EQ(Tolva(at + "'Text " + number + "' find-text-chunk EXACT 'more 1234'", &out, true), 0);
  EXPECT_EQ(out, number + "\n");
  ASSERT_EQ(Tolva(at + "Everything find-text-chunk EXACT nothing", &out, true), 0) << out;
  EXPECT_EQ(out, "0\n");
  ASSERT_EQ(Tolva(at + "Everything rich-text-stat 3", &out, true), 0) << out;
  EXPECT_EQ(out, "6\n");

  ASSERT_EQ(Tolva(at + "Everything get-text-md5", &out, true), 0) << out;
  std::string digest = out;
  // The digest is taken over the two paragraphs run together with nothing between them, hence
  // "7more". It has to be read before regex-replace changes the text.
  tolva_test::WriteFile(folder.Path("text"), "Ticket 42 and 7more 1234");
  std::string sum;
  if (tolva_test::HaveTool("md5sum")) {
    tolva_test::RunCommand("md5sum " + folder.Path("text"), &sum);
    EXPECT_EQ(sum.substr(0, 32) + "\n", digest);
  }

  // Single quotes keep the shell from expanding $0, the whole match. The matches 42, 7 and 1234
  // each get a "#" and are joined by the separator.
  ASSERT_EQ(Tolva(at + "Everything regex-keywords '[0-9]+' '#$0' \"Separator=';'\"", &out, true), 0)
      << out;
  EXPECT_EQ(out, "#42;#7;#1234\n");
  ASSERT_EQ(Tolva(at + "Everything regex-replace '[0-9]+' '<$0>'", &out), 0) << out;
  ASSERT_EQ(Tolva("records t.nsf " + note + " Body", &out, true), 0) << out;
  EXPECT_NE(out.find("\t<42>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t<1234>\n"), std::string::npos) << out;
  ASSERT_EQ(Tolva(at + "Everything regex-link 'Ticket' 'http://x.example/'", &out), 0) << out;
  std::string check;
  const std::string cdcheck = CDCHECK_BIN;
  EXPECT_EQ(tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' " + cdcheck + " t.nsf " +
                                       note + " Body",
                                   &check),
            0)
      << check;

  // Link matching with keys from a key formula over a selection of the same database ("Ticket"
  // is a link already, and no link goes inside a link: the key is another word).
  ASSERT_EQ(Tolva(at + "Everything keyword-matching 'SELECT @All' '\"more\"'", &out, true), 0)
      << out;
  // The key formula is a constant, so the key is "more" whatever the selected notes hold.
  EXPECT_EQ(out, "more\n");
  ASSERT_EQ(Tolva(at + "Everything highlight-matching 'SELECT @All' '\"more\"'", &out), 0) << out;
  EXPECT_EQ(tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' " + cdcheck + " t.nsf " +
                                       note + " Body",
                                   &check),
            0)
      << check;

  ASSERT_EQ(Tolva(at + "Everything fixup 0", &out, true), 0) << out;
  EXPECT_EQ(out, "0\n");

  // The lone "(" is a group never closed, and offset 1 is the end of that pattern. An exit status
  // holds only 8 bits, so 257 can be seen only in the message.
  EXPECT_EQ(Tolva(at + "Everything regex-replace '(' x", &out), 1);
  EXPECT_NE(out.find("Error in regex at offset 1"), std::string::npos) << out;
  EXPECT_NE(out.find("status 257"), std::string::npos) << out;
}

TEST_F(MatchingCli, LinkCommands) {
  std::string out;
  ASSERT_EQ(Tolva("new t.nsf 'See the report' 'second line'", &out, true), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  const std::string at = "chunk t.nsf " + note + " Body ";
  const std::string cdcheck = CDCHECK_BIN;
  // Runs the checker over the body as it is on disk; called after the edits, it ties a malformed
  // record to the step just before it.
  auto sound = [&] {
    std::string check;
    EXPECT_EQ(tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' " + cdcheck + " t.nsf " +
                                         note + " Body",
                                     &check),
              0)
        << check;
  };
  // Reads into its own string, leaving the last command's output in `out` untouched.
  auto records = [&] {
    std::string text;
    EXPECT_EQ(Tolva("records t.nsf " + note + " Body", &text, true), 0);
    return text;
  };
  ASSERT_EQ(Tolva(at + "Everything make-link 0123456789ABCDEF 00112233445566778899AABBCCDDEEFF "
                       "FFEEDDCCBBAA99887766554433221100 Report",
                  &out),
            0)
      << out;
  sound();
  EXPECT_NE(records().find(" FF92 "), std::string::npos);
  // The replica ID is the one the link was just made with, so the filter has a link to match.
  ASSERT_EQ(Tolva(at + "Everything change-doclinks ServerHint=Hub/Org "
                       "MatchReplicaID=0123456789ABCDEF",
                  &out),
            0)
      << out;
  sound();
  ASSERT_EQ(Tolva(at + "Everything fixup 10", &out, true), 0) << out;
  EXPECT_EQ(out, "0\n");
  ASSERT_EQ(Tolva(at + "Everything remove-links 0", &out), 0) << out;
  // The record that make-link added, looked for above by the same mark, must be gone.
  EXPECT_EQ(records().find(" FF92 "), std::string::npos);
  sound();
  ASSERT_EQ(Tolva(at + "Everything make-link http://x.example/", &out), 0) << out;
  sound();
  ASSERT_EQ(Tolva(at + "Everything set-image-hotspot JavaScript 'alert(1)' 'rect left=0 top=0 "
                       "width=9 height=9'",
                  &out),
            0)
      << out;
  sound();
  // Takes out what the URL link and the image hotspot steps added, so those have to come first.
  ASSERT_EQ(Tolva(at + "Everything remove-hotspots", &out), 0) << out;
  sound();
  // No field matches: an edit that changes nothing fails and says why.
  EXPECT_EQ(Tolva(at + "Everything remove-fields 'Sub*'", &out), 1) << out;
  EXPECT_NE(out.find("holds no field named 'Sub*'"), std::string::npos) << out;
  // A database without the view: the failure reaches the status.
  EXPECT_EQ(Tolva(at + "Everything wiki-matching Pages Subject", &out), 1) << out;
  // Both commands before this failed; the body must still be well formed after them.
  sound();
  ASSERT_EQ(Tolva(at + "Everything expand-pabdefs", &out), 0) << out;
  EXPECT_NE(records().find(" FF82 90"), std::string::npos);
  // The text holds no field to switch: nothing changes, and that is a failure with its reason.
  EXPECT_EQ(Tolva(at + "Everything switch-to-html-editor 1", &out), 1) << out;
  EXPECT_NE(out.find("holds nothing that switch-to-html-editor changes"), std::string::npos) << out;
  EXPECT_EQ(Tolva(at + "Everything switch-from-mime ''", &out), 1);
  EXPECT_EQ(Tolva(at + "Everything set-image-hotspot Basic x", &out), 1);
  // `out` holds the last run alone, so this status belongs to set-image-hotspot and not to
  // switch-from-mime.
  EXPECT_NE(out.find("status 257"), std::string::npos) << out;
}

}  // namespace
