#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tolva_cli {
namespace {

// The commands in the order they registered (link order). Every run registers all of them
// before main and looks up one, so the order --help shows is made only when a listing asks.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

// The commands grouped by group, then by name, whatever the link order (of equal pairs, the
// first registered first).
const std::vector<Command>& Listing() {
  static std::vector<Command> listing;
  return SortedListing(
      Table(), &listing,
      [](const Command& a, const Command& b) {
        const int g = std::strcmp(a.group, b.group);
        return g < 0 || (g == 0 && std::strcmp(a.name, b.name) < 0);
      },
      false);
}

}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) {
  std::vector<Command>& table = Table();
  if (table.empty()) table.reserve(192);
  table.push_back(command);
}

const std::vector<Command>& Commands() { return Listing(); }

const Command* FindCommand(const std::string& group, const std::string& name) {
  // Of equal pairs the first registered, as the listing shows them.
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
  for (const Command& c : Listing())
    if (group == c.group) std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

int UsageError(const Command& command) {
  std::fprintf(stderr, "Usage: tolva %s%s%s %s\n", command.group, *command.group ? " " : "",
               command.name, command.usage);
  return 2;
}

}  // namespace tolva_cli
