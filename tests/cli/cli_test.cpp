// The tolva host program, run as a separate process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace {

// Starts the host program through the shell and judges it by its exit code and printed text,
// chiefly for `demo`, which builds a sample database. The tests of `demo` write a notes.ini that
// names a data folder and pass its path in the environment, so each works in a temporary folder of
// its own. Where `demo` is run twice, the first run must create or append and the second must find
// that work and add nothing, which also shows that the first run saved it.
struct RunResult {
  int exitCode;
  std::string out;
};

// `env` is a shell assignment put before the command, so it holds for that one process and leaves
// the test's own environment alone. Error output is joined to the rest, so messages can be looked
// for in `out`.
RunResult RunTolva(const std::string& args, const std::string& env = "") {
  const char* bin = std::getenv("TOLVA_BIN");
  // This cannot be an ASSERT, which returns without a value and so needs a void function. The run
  // goes on with the name on the PATH, but the test has failed.
  EXPECT_NE(bin, nullptr) << "TOLVA_BIN names the host program";
  std::string cmd = env + " '" + std::string(bin ? bin : "tolva") + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  // The -1 stands if the pipe cannot be opened, and no test expects that code.
  RunResult r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Closed only after reading to the end: closing earlier could kill a program that is still
  // writing, and its exit code would be lost. pclose also waits for the process and hands back its
  // status.
  int st = pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Cli, VersionAndHelp) {
  RunResult v = RunTolva("--version");
  EXPECT_EQ(v.exitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(v.out.rfind("tolva ", 0), 0u) << v.out;
  RunResult h = RunTolva("--help");
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_NE(h.out.find("demo"), std::string::npos);
  RunResult bad = RunTolva("--no-such-flag");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.out.find("unknown command"), std::string::npos);
}

TEST(Cli, DemoReportsThePlatformAndCreatesTheDataFolder) {
  tolva_test::TempDataFolder folder;
  std::string data = folder.Path("fresh-data");
  // The folder is only named here, not made: `demo` has to create it, and the log read at the end
  // shows that it did.
  tolva_test::WriteFile(folder.ini(), "Directory=" + data + "\n");
  RunResult d = RunTolva("demo", "NOTES_INI='" + folder.ini() + "'");
  EXPECT_EQ(d.exitCode, 0) << d.out;
  EXPECT_NE(d.out.find("data folder:  " + data), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("UTF-8(171)=ok"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("round trip ok"), std::string::npos) << d.out;
  EXPECT_NE(tolva_test::ReadFile(data + "/tolva.log").find("tolva demo ran"), std::string::npos);
}

TEST(Cli, DemoCreatesTheDemoDatabaseOnceAndReadsItBack) {
  tolva_test::TempDataFolder folder;
  std::string data = folder.Path("data-demo");
  tolva_test::WriteFile(folder.ini(), "Directory=" + data + "\n");
  const std::string env = "NOTES_INI='" + folder.ini() + "'";
  RunResult first = RunTolva("demo", env);
  ASSERT_EQ(first.exitCode, 0) << first.out;
  EXPECT_NE(first.out.find("database:     " + data + "/demo.nsf (created)"), std::string::npos) << first.out;
  // One line per document, subjects in UTF-8, every Body in two values.
  EXPECT_NE(first.out.find("  note 4: \"Quarterly report\" | numbers 120.5;98;143.25 | date 03/31/2024 | Body 2 values"),
            std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\"Grüße aus Köln\""), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Ωμέγα, Привет, 漢字"), std::string::npos) << first.out;
  // The paragraphs of a body are printed on one line with a slash between them.
  EXPECT_NE(first.out.find("Tag the release. / Announce it. / Archive the logs."), std::string::npos) << first.out;
  size_t lines = 0;
  // Counts the document lines by their indent and the word "note". Each search starts one
  // character past the last hit, or it would find the same one again.
  for (size_t at = first.out.find("  note "); at != std::string::npos; at = first.out.find("  note ", at + 1)) ++lines;
  EXPECT_EQ(lines, 4u);

  RunResult second = RunTolva("demo", env);
  ASSERT_EQ(second.exitCode, 0) << second.out;
  EXPECT_NE(second.out.find("demo.nsf (already present)"), std::string::npos) << second.out;
  // Cuts off what comes before the first document, since that part rightly differs: "(created)" on
  // the first run, "(already present)" on the second. If the second run lacked the line, substr
  // would throw and the test would fail.
  auto notes = [](const std::string& out) { return out.substr(out.find("  note 4:")); };
  EXPECT_EQ(notes(second.out), notes(first.out));

  // A file in the way that is no database is reported and left as it is.
  std::string other = folder.Path("data-other");
  // `env` holds the path of notes.ini, not its content, so rewriting the file is enough to move
  // the next run to another data folder.
  tolva_test::WriteFile(folder.ini(), "Directory=" + other + "\n");
  std::filesystem::create_directories(other);
  tolva_test::WriteFile(other + "/demo.nsf", "not a database");
  RunResult bad = RunTolva("demo", env);
  EXPECT_EQ(bad.exitCode, 1) << bad.out;
  EXPECT_NE(bad.out.find("Invalid stored data"), std::string::npos) << bad.out;
  EXPECT_EQ(tolva_test::ReadFile(other + "/demo.nsf"), "not a database");
}

TEST(Cli, DemoAppendsAParagraphThroughTheItemOnce) {
  tolva_test::TempDataFolder folder;
  std::string data = folder.Path("data-item");
  tolva_test::WriteFile(folder.ini(), "Directory=" + data + "\n");
  const std::string env = "NOTES_INI='" + folder.ini() + "'";
  RunResult first = RunTolva("demo", env);
  ASSERT_EQ(first.exitCode, 0) << first.out;
  EXPECT_NE(first.out.find("item:         Body of note 16 connected"), std::string::npos) << first.out;
  // Only the start of the list is compared here; the count of 14 covers the rest.
  EXPECT_NE(first.out.find("item:         before  14 records: 81 FF82 83 FF85 "), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("appended \"Appended through a chunk.\" at the end of the chunk "
                           "Everything, saved"),
            std::string::npos)
      << first.out;
  // A paragraph with a definition of its own, an empty run, then the text.
  EXPECT_NE(first.out.find("item:         after   19 records: 81 FF82 83 FF85 81 FF82 83 FF85 81 83 "
                           "FF85 81 83 FF85 81 FF82 83 FF85 FF85\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("Archive the logs. / Appended through a chunk."),
            std::string::npos)
      << first.out;

  // A second run finds the paragraph and leaves the body as it is.
  RunResult second = RunTolva("demo", env);
  ASSERT_EQ(second.exitCode, 0) << second.out;
  // The count before the second run's check is already 19, so the paragraph was read from the
  // saved database.
  EXPECT_NE(second.out.find("item:         before  19 records"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("the paragraph is there already: nothing appended"), std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("item:         after   19 records"), std::string::npos) << second.out;
}

TEST(Cli, DemoBuildsEveryKindOfElementOnce) {
  tolva_test::TempDataFolder folder;
  std::string data = folder.Path("data-elements");
  tolva_test::WriteFile(folder.ini(), "Directory=" + data + "\n");
  const std::string env = "NOTES_INI='" + folder.ini() + "'";
  RunResult first = RunTolva("demo", env);
  ASSERT_EQ(first.exitCode, 0) << first.out;
  EXPECT_NE(first.out.find("elements:     table, layer, URL link, doclink, popup, button, field, "
                           "attachment and image map appended to the Body of note 8, saved"),
            std::string::npos)
      << first.out;
  // Two lines begin with "elements:". The search starts inside the first, which reports the work,
  // and so lands on the second, which lists the record signatures. If the report is missing, the
  // result is npos and the next check stops the test.
  size_t at = first.out.find("elements:     ", first.out.find("image map appended"));
  ASSERT_NE(at, std::string::npos) << first.out;
  std::string signatures = first.out.substr(at, first.out.find('\n', at) - at);
  // Table, layer, hotspots, field, picture and map records all stand in the Body.
  for (const char* s : {" FFFB ", " A3 ", " A4 ", " A5 ", " 6C ", " 6B ", " FF7E ", " FF92 ", " FFA9 ",
                        " FFAB ", " FF8A ", " FFF9 ", " FFDC ", " 7D ", " 7C ", " FFC4 ", " FFF4 ", " FFF5 "})
    EXPECT_NE(signatures.find(s), std::string::npos) << s << signatures;
  EXPECT_NE(first.out.find("Region"), std::string::npos) << first.out;

  RunResult second = RunTolva("demo", env);
  ASSERT_EQ(second.exitCode, 0) << second.out;
  EXPECT_NE(second.out.find("the table is there already: nothing appended"), std::string::npos) << second.out;
  // The same list with a line break straight after it: the second run added no records and changed
  // none of their order.
  EXPECT_NE(second.out.find(signatures + "\n"), std::string::npos) << second.out;
}

}  // namespace
