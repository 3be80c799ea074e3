// The tolva host's command table. Each cli/*.cpp registers its commands at start-up with a
// file-scope CommandRegistrar, so areas add commands without touching main.cpp.
#pragma once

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

// Prints "Usage: tolva <usage line of the command>" to stderr and answers 2.
int UsageError(const Command& command);
const Command* FindCommand(const std::string& group, const std::string& name);
// Whether a command group of that name exists ("item", "zip").
bool IsGroup(const std::string& group);

// `tolva COMMAND --help`: usage, summary, details, and the rules of NOTE ids and exit codes.
void PrintCommandHelp(const Command& command, FILE* out);
// `tolva GROUP --help`: the group's commands.
void PrintGroupHelp(const std::string& group, FILE* out);

}  // namespace tolva_cli
