// The arguments of `tolva chunk` sub-commands: optional texts converted to LMBCS, left-out
// texts passed to the library as null, and whole numbers checked against their range.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolva_cli {

// Argument `i` (UTF-8) as LMBCS; "" when it was left out.
std::string LmbcsArg(const std::vector<std::string>& args, size_t i);

// A text for a library call that takes null for "none": null when `text` is empty.
const char* OrNull(const std::string& text);

// Argument `i` read as a leading decimal number the way atoi reads it (0 when none);
// `absent` when it was left out.
int LeadingNumberArg(const std::vector<std::string>& args, size_t i, int absent);

// `text` as a whole decimal number from `low` to `high`, nothing else in it; false otherwise.
bool WholeNumber(const std::string& text, long low, long high, long* value);

}  // namespace tolva_cli
