// The output formats' list (formats.h) and `tolva formats`, which prints it.
#include "cli/formats.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "cli/host.h"

namespace tolva_cli {

// Answers questions about the constant table kOutputFormats by walking it in order, so its row
// order is the order in usage, help and `tolva formats`. Commands must match exactly, format words
// in any case; `tolva export` goes on with the found row's spelling, so "CSV" passes its later
// tests for "csv". The table is constexpr, so other files may build their usage texts from it
// during static initialization.
const OutputFormat* FindFormat(const std::string& command, const std::string& name) {
  for (const OutputFormat& f : kOutputFormats)
    if (command == f.command && strcasecmp(name.c_str(), f.name) == 0) return &f;
  return nullptr;
}

std::string FormatNames(const std::string& command, const char* separator, bool quoted) {
  std::string names;
  for (const OutputFormat& f : kOutputFormats) {
    if (command != f.command) continue;
    if (!names.empty()) names += separator;
    const bool blank = std::string(f.name).find(' ') != std::string::npos;
    names += quoted && blank ? "\"" + std::string(f.name) + "\"" : f.name;
  }
  return names;
}

std::string FormatLines(const std::string& command) {
  // The longest name of this command alone sets the column, so the padding below cannot go
  // negative: for "export", "html-files" gives 10, and "csv" gets 10 + 2 - 3 = 9 blanks.
  size_t width = 0;
  for (const OutputFormat& f : kOutputFormats)
    if (command == f.command) width = std::max(width, std::string(f.name).size());
  std::string lines;
  for (const OutputFormat& f : kOutputFormats) {
    if (command != f.command) continue;
    const std::string name = f.name;
    lines += "  " + name + std::string(width + 2 - name.size(), ' ') + f.what + " (" + f.extension;
    if (*f.options) lines += std::string(", --options ") + f.options;
    lines += ")\n";
  }
  return lines;
}

namespace {

// Declared ahead because kFormats points to it and its body names kFormats.
int RunFormats(const std::vector<std::string>& args);

const Command kFormats{"", "formats", "",
                       "list the output formats of the writing commands: command, format, file "
                       "ending, media type and the options it needs, tab-separated",
                       RunFormats,
                       "One line per format, in the order the commands' help lists them. The\n"
                       "format is the --format word of render, item export-html and export, and\n"
                       "the OUT ending of item export-mime; item export-epub and item export-ics\n"
                       "write one format each.\n"};
CommandRegistrar formatsCommand(kFormats);

int RunFormats(const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError(kFormats);
  // A format without options still ends in a tab, so a script finds five fields on each line.
  for (const OutputFormat& f : kOutputFormats)
    std::printf("%s\t%s\t%s\t%s\t%s\n", f.command, f.name, f.extension, f.mediaType, f.options);
  return kExitSuccess;
}

}  // namespace
}  // namespace tolva_cli
