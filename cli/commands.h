// The tolva host's command table. Each cli/*.cpp registers its commands at start-up with a
// file-scope CommandRegistrar, so areas add commands without touching main.cpp.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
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

// The usage error of a command: "tolva NAME: WHY (usage: tolva NAME USAGE)" on standard error,
// where WHY names the word refused ("unexpected argument 'x'", "missing ITEM", "MODE is
// empty"); answers 2. Without `why` it is told from the words the command was given where
// their count or an empty one shows it, else the usage line alone is printed.
int UsageError(const Command& command);
int UsageError(const Command& command, const std::string& why);
// Why `args` do not fit `usage` (positional words and the options it names), "" when their
// count and emptiness do not show it. Words from `optionsEnd` on are never options.
std::string ExplainUsage(const char* usage, const std::vector<std::string>& args,
                         size_t optionsEnd = static_cast<size_t>(-1));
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
// that starts with "--" and names none of them is a usage error (printed; kExitUsage), as is
// an option without its value or with an empty one (--options, --sort, --prefix and --key
// may be empty). A "--" alone ends the options: it is removed, and the words after it pass
// as they are (a text may start with dashes); right after an option that takes a value it
// ends the options too, and the value is the word after it ("--out -- --o.html"). "-v" (and
// "--verbose") among the options is taken out and shows the library's messages as before
// the command's name. Options may stand anywhere among the positional words: the words that
// pass are put in the order every command reads, the positional words first and then the
// options with their values (words after "--" stay after them). Answers kExitSuccess when the
// words pass.
int CheckOptionWords(const Command& command, std::vector<std::string>* args);

// Whether args[i] is an option word: it starts with "--" and, in the words CheckOptionWords
// checked, stands before a "--" that ended the options. A command's parser asks this (or
// OptionIs) so that no text after "--" is taken for an option.
bool IsOptionWord(const std::vector<std::string>& args, size_t i);
bool OptionIs(const std::vector<std::string>& args, size_t i, const char* name);

// The arguments that stand for DB and TARGET-DB in the command's usage line, checked with
// CheckDatabaseArgument before the command runs (a folder is no database; an empty one is a
// usage error), and those for ITEM and --item with CheckItemName. Answers kExitSuccess, or
// the exit code after the message.
int CheckArgumentWords(const Command& command, const std::vector<std::string>& args);

// The option strings among a command's words (CheckOptionWords checked them): the values of
// --options and --sort, and the words its usage line names PROPS, PROPERTIES or OPTIONS; each
// with the word that names it ("--options", "PROPS"). main watches what the command reads of
// them and names, after a success, each option nothing read.
std::vector<std::pair<std::string, std::string>> OptionStrings(const Command& command,
                                                               const std::vector<std::string>& args);

// `tolva COMMAND --help`: usage, summary, details, what DB and NOTE are (when the command
// takes them) and the exit codes.
void PrintCommandHelp(const Command& command, FILE* out);
// `tolva GROUP --help`: the group's commands.
void PrintGroupHelp(const std::string& group, FILE* out);

}  // namespace tolva_cli
