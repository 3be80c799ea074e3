// Linked into the test programs with the host's own objects, so that RunHost runs a plain
// command line in the test's process (tests/support/test_env.h) rather than starting `tolva`.
#include "cli/main.h"
#include "support/test_env.h"

namespace {
const bool kInstalled = (tolva_test::gHostCommandLine = &tolva_cli::RunCommandLine, true);
}  // namespace
