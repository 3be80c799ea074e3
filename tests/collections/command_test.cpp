// `tolva collection` against Python reading the same database file through sqlite3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "makedocs_lib.h"
#include "platform/notes.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

TEST(CollectionCommand, AgreesWithPythonReadingTheDatabase) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const char* bin = std::getenv("TOLVA_BIN");
  ASSERT_NE(bin, nullptr) << "TOLVA_BIN names the host program";
  tolva_test::TempDataFolder folder;
  ASSERT_EQ(makedocs::Make("walk.nsf", 60), NOERROR);
  const std::string script = tolva_test::FixturePath("collections/walk.py");
  const std::string db = folder.data() + "/walk.nsf";
  struct Case {
    std::string args, scenario;
  };
  const Case cases[] = {
      {"--formula 'SELECT Form = \"Memo\" & Number > 30'", "formula 30"},
      {"--view 'By Category'", "view"},
      {"--view 'By Category' --key Cat05", "key Cat05"},
      {"--ft charlie", "ft charlie"},
      {"--ids 0x10,4,0x2C", "ids 10,4,2C"},  // note ids 16, 4 and 44
      {"--formula 'SELECT @All' --sort 'Title=Subject Category1=Category TitleSort=desc'", "sorted"},
      {"--view 'By Category' --options LateBinding=Yes", "view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string ours, theirs;
    // The library's messages go to standard error: only the walk is compared.
    ASSERT_EQ(tolva_test::RunCommand("(NOTES_INI='" + folder.ini() + "' '" + bin +
                                         "' collection walk.nsf " + c.args + " 2>/dev/null)",
                                     &ours),
              0)
        << ours;
    ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script + "' '" + db + "' " + c.scenario, &theirs), 0)
        << theirs;
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(ours.size(), 10u);
  }
  std::string out;
  EXPECT_EQ(tolva_test::RunCommand("'" + std::string(bin) + "' collection walk.nsf --key x 2>&1", &out) >> 8, 2);
  EXPECT_NE(tolva_test::RunCommand("NOTES_INI='" + folder.ini() + "' '" + bin +
                                       "' collection missing.nsf --formula 'SELECT @All' 2>&1",
                                   &out),
            0);
}

}  // namespace
