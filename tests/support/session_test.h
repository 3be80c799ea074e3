// A fixture for tests that need a session: a fresh data folder, and a session whose start-up
// message is captured and dropped, so a test sees only the messages and log lines it causes.
// Header only: the suites that include it link the session library themselves.
#pragma once

#include <memory>

#include "platform/notes.h"
#include "session/messages.h"
#include "session/session.h"
#include "support/test_env.h"

namespace tolva_test {

class SessionTest : public PlatformTest {
 protected:
  void SetUp() override {
    nrt_test::CaptureMessages();
    s = std::make_unique<LSXLsiSession>();
    nrt_test::CaptureMessages();
    nrt_test::ClearLog();
  }
  void TearDown() override {
    s.reset();
    gSuppressMessages = 0;
    gTraceLevel = 0;
    nrt_test::FailNextAllocations(0);
    OSSetMessageRoutine(nullptr);
  }

  std::unique_ptr<LSXLsiSession> s;
};

}  // namespace tolva_test
