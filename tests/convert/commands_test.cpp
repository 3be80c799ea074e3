// The host's conversion commands: `tolva --help` lists them, and `tolva date` reads and writes
// date texts with its exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace {

// Runs the tolva program as a child process, with the test folder's ini file and a chosen time
// zone in its environment, and checks its exit code and standard output.
class ConvertCommands : public tolva_test::PlatformTest {
 protected:
  struct Run {
    int exitCode;
    std::string out;
  };
  Run Tolva(const std::string& args, const char* tz = "UTC0") {
    // TOLVA_BIN names the program to run; without it the shell looks for "tolva" on its path.
    const char* bin = std::getenv("TOLVA_BIN");
    Run r{-1, ""};
    // The arguments are pasted in unquoted, so a case with blanks brings its own quotes. Error
    // output is dropped and never reaches r.out.
    const int st = tolva_test::RunCommand("{ TZ='" + std::string(tz) + "' NOTES_INI='" + folder_.ini() +
                                              "' '" + std::string(bin ? bin : "tolva") + "' " + args +
                                              " 2>/dev/null; }",
                                          &r.out);
    // A child that did not exit normally, for instance one ended by a signal, counts as -1, which
    // matches no expected code.
    r.exitCode = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
};

TEST_F(ConvertCommands, HelpListsThem) {
  const Run help = Tolva("--help");
  ASSERT_EQ(help.exitCode, 0);
  for (const char* command : {"item import-mail DB", "item mime-parts DB", "item mime-text DB",
                              "item unstore-form DB", "mail expand DB", "date --parse"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

// Exit code 1 means a text that is no date, including 30 February; 2 means wrong usage. POSIX zone
// texts count westward, so "IST-5:30" lies east: 14:07:09 -0500 is 19:07:09 UTC and 00:37:09 the
// next day there.
TEST_F(ConvertCommands, Date) {
  const struct {
    const char* args;
    const char* tz;
    int exitCode;
    const char* out;
  } cases[] = {
      {"--parse 2024-03-05T10:11:12+01:00", "UTC0", 0, "2024-03-05T09:11:12Z\n"},
      {"--parse '2024-03-05T10:11:12+01:00' --format 0", "EST5EDT,M3.2.0,M11.1.0", 0,
       "2024-03-05T04:11:12.00-05:00\n"},
      {"--parse 'Tue, 5 Mar 2024 14:07:09 -0500'", "UTC0", 0, "2024-03-05T19:07:09Z\n"},
      {"--parse 'Tue, 5 Mar 2024 14:07:09 -0500' --format 99", "IST-5:30", 0,
       "Wed,  6 Mar 2024 00:37:09 +0530\n"},
      {"--parse 2024-03-05 --date-only", "UTC0", 0, "2024-03-05\n"},
      {"--parse 2024-03-05T23:30:00-05:00 --date-only --format 5", "UTC0", 0, "20240306T043000Z\n"},
      {"--parse 'not a date'", "UTC0", 1, ""},
      {"--parse 2024-02-30", "UTC0", 1, ""},
      {"", "UTC0", 2, ""},
      {"--format 8", "UTC0", 2, ""},
      {"--parse", "UTC0", 2, ""},
      {"--date-only --format 7", "UTC0", 2, ""},
      {"--parse x --bogus", "UTC0", 2, ""},
  };
  for (const auto& c : cases) {
    const Run r = Tolva(std::string("date ") + c.args, c.tz);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  // Without --parse the current time is written, so the test can check its shape but not its
  // value.
  const Run now = Tolva("date --format 0");
  EXPECT_EQ(now.exitCode, 0);
  EXPECT_TRUE(std::regex_match(now.out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d\d\+00:00\n)")))
      << now.out;
}

}  // namespace
