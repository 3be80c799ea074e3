// One whole conversion of HTML or XML text, as the drivers run it: dictionaries built, options
// reset to their defaults and set from Name=value pairs, input parsed, clean-up passes run, the
// doctype fitted to the output, the tree printed, everything freed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace html {

using OptionList = std::vector<std::pair<std::string, std::string>>;

struct ConversionResult {
  STATUS status = 0;        // 0; 1028 for a bad option; 263 when memory ran out
  uint32_t warnings = 0;
  uint32_t errors = 0;
  bool tree_ok = true;      // the parse tree passed its integrity check
  int ExitCode() const { return status || errors ? 2 : (warnings ? 1 : 0); }
};

// Options are the cleaner's option names, plus "passes": a comma-separated list of clean-up
// passes run in order (names as RunCleanupPass takes them). Output goes to out (may be null:
// nothing is printed).
ConversionResult ConvertHtml(std::string_view input, const OptionList& options, FILE* out);
// The same, reading the input from a file as it goes (no copy of it is kept). The warnings
// and errors the parser reports (with show-warnings=yes the warnings too) are written to
// `diagnostics` when one is given.
ConversionResult ConvertHtmlFile(FILE* input, const OptionList& options, FILE* out,
                                 FILE* diagnostics = nullptr);
// The same, answering the printed text.
ConversionResult ConvertHtmlToString(std::string_view input, const OptionList& options,
                                     std::string* output);
// Splits "Name=value" arguments into an option list; false for one without "=".
bool ParseOptionArguments(const std::vector<std::string>& args, OptionList* options);

}  // namespace html
