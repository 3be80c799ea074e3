// Messages for the user, the trace level that notes.ini sets, trace lines and the
// suppress-messages switch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/messages.h"
#include "session/session.h"
#include "support/session_test.h"

namespace {

using Messages = tolva_test::SessionTest;

// The rows fit one rule: a value up to 4 stands as it is, a larger one keeps only its low two
// bits, so 7 gives 3, 5 gives 1 and 12 gives 0. Text that is no number gives 0, and the key is
// matched without regard to case.
TEST_F(Messages, TraceLevelFromIni) {
  struct Case {
    const char* ini;
    WORD level;
  } cases[] = {
      {"", 0}, {"QuarnDebug=3\n", 3}, {"QuarnDebug=7\n", 3}, {"QuarnDebug=4\n", 4},
      {"QuarnDebug=12\n", 0}, {"QuarnDebug=5\n", 1}, {"QuarnDebug=x\n", 0},
      {"quarndebug=2\n", 2},
  };
  for (const Case& c : cases) {
    folder_.SetIni(c.ini);
    EXPECT_EQ(GetDebugLevel(s.get()), c.level) << c.ini;
    // Refreshing both returns the level and stores it in gTraceLevel, which the next check reads.
    EXPECT_EQ(RefreshTraceLevel(s.get()), c.level);
    EXPECT_EQ(gTraceLevel, c.level);
  }
}

// The key is the program name plus "Debug". Names with blanks or odd characters fall back to
// QuarnDebug, and names beginning with KreoLinks in any case use KREODebug. KreoLink is one letter
// short of that prefix, and its own key is absent, so it gets 0.
TEST_F(Messages, TraceKeyFollowsTheProgramName) {
  folder_.SetIni("QuarnDebug=1\nKREODebug=2\nToolDebug=3\n");
  struct Case {
    const char* program;
    WORD level;
  } cases[] = {
      {"Quarn", 1},        {"?????", 1},          {"Two words", 1}, {"a@b", 1},
      {"KreoLinks", 2},    {"kreolinksPlus", 2},  {"KreoLink", 0},  {"Tool", 3},
  };
  for (const Case& c : cases) {
    std::snprintf(s->programName, sizeof s->programName, "%s", c.program);
    EXPECT_EQ(GetDebugLevel(s.get()), c.level) << c.program;
  }
  EXPECT_EQ(GetDebugLevel(nullptr), 1);
}

TEST_F(Messages, ShowUserMessageUsesTheHostRoutine) {
  // Static, because a lambda passed as a plain function pointer cannot capture a local; cleared
  // since it outlives one run of the test.
  static std::vector<std::string> seen;
  seen.clear();
  OSSetMessageRoutine([](WORD kind, const char* text, WORD style) -> WORD {
    seen.push_back(std::to_string(kind) + "|" + text + "|" + std::to_string(style));
    return 42;
  });
  EXPECT_EQ(ShowUserMessage("hello"), 42);
  EXPECT_EQ(seen, std::vector<std::string>{"3|hello|6"});

  OSSetMessageRoutine(nullptr);
  EXPECT_EQ(ShowUserMessage("dropped"), 0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Messages, FormattedMessagesAndTheSuppressSwitch) {
  ShowUserMessageF(s.get(), "%s: Unable to set read-only property '%s'", s->programName, "X");
  EXPECT_STREQ(s->messageArea, "Quarn: Unable to set read-only property 'X'");
  ShowUserMessageF(nullptr, "no session %d", 5);
  // The switch is global, not per session, so it is turned off again before the call that must
  // show its text.
  gSuppressMessages = 1;
  EXPECT_EQ(ShowUnlessSuppressedF(s.get(), "QUARN: Unable to find design element '%s'.", "F"), 0);
  gSuppressMessages = 0;
  ShowUnlessSuppressedF(s.get(), "QUARN: Unable to find design element '%s'.", "G");
  EXPECT_EQ(nrt_test::Messages(),
            (std::vector<std::string>{"Quarn: Unable to set read-only property 'X'",
                                      "no session 5",
                                      "QUARN: Unable to find design element 'G'."}));
  // A long text is cut to the message area, never written past it.
  std::string longText(10000, 'a');
  ShowUserMessageF(s.get(), "%s", longText.c_str());
  EXPECT_EQ(std::strlen(s->messageArea), sizeof s->messageArea - 1);
}

TEST_F(Messages, TraceLinesAreGatedByTheLevel) {
  // A line is written when its level is not above gTraceLevel, so at 2 the level 3 line is
  // dropped.
  gTraceLevel = 2;
  TraceLine(3, "hidden %d", 1);
  TraceLine(2, "shown %d", 2);
  TraceLine(0, "always");
  EXPECT_EQ(nrt_test::LogLines(), (std::vector<std::string>{"shown 2", "always"}));
  EXPECT_TRUE(nrt_test::Messages().empty());
}

}  // namespace
