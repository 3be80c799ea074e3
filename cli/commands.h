// The tolva host's command table. Each cli/*.cpp registers its commands at start-up with a
// file-scope CommandRegistrar, so areas add commands without touching main.cpp.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tolva_cli {

// Runs one command. `args` are the words after the command's own name (after the group and
// sub-command name for grouped commands). Answers the process exit code: 0 success, 1 failure,
// 2 wrong usage.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* group;    // "" for a top-level command, else e.g. "item" for `tolva item copy`
  const char* name;     // the command word
  const char* usage;    // argument synopsis, e.g. "DB NOTE ITEM FILE"
  const char* summary;  // one line for --help
  CommandFn run;
  const char* details = nullptr;  // more for `tolva COMMAND --help` (lines end in "\n")
};

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command);
};

const std::vector<Command>& Commands();

// `table` (in registration order) sorted by `less` into *listing, sorted again only when more
// entries registered since. Every run registers all commands before main and looks up one, so
// the order a listing shows is made only when a listing asks. Of equal entries the first
// registered comes first, or the last with `lastFirst`.
template <typename Entry, typename Less>
const std::vector<Entry>& SortedListing(const std::vector<Entry>& table,
                                        std::vector<Entry>* listing, Less less, bool lastFirst) {
  if (listing->size() != table.size()) {
    if (lastFirst)
      listing->assign(table.rbegin(), table.rend());
    else
      *listing = table;
    std::stable_sort(listing->begin(), listing->end(), less);
  }
  return *listing;
}

// Prints "Usage: tolva <usage line of the command>" to stderr and answers 2.
int UsageError(const Command& command);
const Command* FindCommand(const std::string& group, const std::string& name);
// Whether a command group of that name exists ("item", "zip").
bool IsGroup(const std::string& group);

// The options a usage line names ("--item NAME", "[--memo]", "--export [ITEMS]"): each one's
// name and whether it takes a value (0 no, 1 yes, 2 when the next word is not an option).
struct OptionWord {
  std::string name;
  int value;
};
std::vector<OptionWord> OptionsOfUsage(const char* usage);

// Checks the words after a command's name against the options its usage line names: a word
// that starts with "--" and names none of them is a usage error (printed; kExitUsage). A "--"
// alone ends the options: it is removed, and the words after it pass as they are (a text may
// start with dashes). Answers kExitSuccess when the words pass.
int CheckOptionWords(const Command& command, std::vector<std::string>* args);

// `tolva COMMAND --help`: usage, summary, details, what DB and NOTE are (when the command
// takes them) and the exit codes.
void PrintCommandHelp(const Command& command, FILE* out);
// `tolva GROUP --help`: the group's commands.
void PrintGroupHelp(const std::string& group, FILE* out);

}  // namespace tolva_cli
