// Helpers for tests that check output with outside programs (parsers, checksums, encoders)
// and that need reproducible random data.
#pragma once

#include <cstddef>
#include <string>

namespace tolva_test {

// Runs `command` through the shell; its standard output and error go to *output (may be
// null). Answers the shell's exit status as pclose gives it (0 = success), -1 when it could
// not start.
int RunCommand(const std::string& command, std::string* output = nullptr);
// True when the shell finds `tool`.
bool HaveTool(const std::string& tool);
// The logical screen of the GIF file at `path` as giftext reports it, "W x H"; empty when the
// tool is missing, its whole output when it reports no screen.
std::string GiftextScreen(const std::string& path);
// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF, no sequence cut short).
bool IsValidUtf8(const std::string& text);
// onsgmls over an HTML 4.01 Transitional page (the local W3C DTDs, through a catalog written
// beside the file): "" when it accepts the file, else its report.
std::string Html4Problems(const std::string& file);
// `n` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t n, unsigned seed);

}  // namespace tolva_test
