#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tolva_cli {
namespace {

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) {
  std::vector<Command>& table = Table();
  // Keep --help stable: grouped by group, then by name, whatever the link order.
  auto at = std::find_if(table.begin(), table.end(), [&](const Command& c) {
    int g = std::strcmp(c.group, command.group);
    return g > 0 || (g == 0 && std::strcmp(c.name, command.name) > 0);
  });
  table.insert(at, command);
}

const std::vector<Command>& Commands() { return Table(); }

const Command* FindCommand(const std::string& group, const std::string& name) {
  for (const Command& c : Table())
    if (group == c.group && name == c.name) return &c;
  return nullptr;
}

bool IsGroup(const std::string& group) {
  if (group.empty()) return false;
  for (const Command& c : Table())
    if (group == c.group) return true;
  return false;
}

void PrintCommandHelp(const Command& command, FILE* out) {
  std::fprintf(out, "Usage: tolva %s%s%s %s\n\n%s\n", command.group, *command.group ? " " : "",
               command.name, command.usage, command.summary);
  if (command.details) std::fprintf(out, "\n%s", command.details);
  std::fprintf(out,
               "\nDB is a database path (relative to the data folder unless absolute). NOTE is a "
               "note id as\ntolva prints it (decimal), a 0x-hexadecimal note id, or a UNID of 32 "
               "hexadecimal digits.\nExit codes: 0 done, 1 failed (the message says what and "
               "why), 2 wrong usage. -v shows\nthe session's start-up line.\n");
}

void PrintGroupHelp(const std::string& group, FILE* out) {
  std::fprintf(out, "Usage: tolva %s COMMAND [ARG...]   (tolva %s COMMAND --help for one)\n\n",
               group.c_str(), group.c_str());
  for (const Command& c : Table())
    if (group == c.group) std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

int UsageError(const Command& command) {
  std::fprintf(stderr, "Usage: tolva %s%s%s %s\n", command.group, *command.group ? " " : "",
               command.name, command.usage);
  return 2;
}

}  // namespace tolva_cli
