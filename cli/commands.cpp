#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/host.h"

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

namespace {

// Whether the usage line holds `word` as a word of its own ("DB", "NOTE"): words are split at
// anything but letters, digits and hyphens, so "TARGET-DB" is not "DB" but "new|NOTE" holds
// "NOTE".
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

bool UsageHasWord(const char* usage, const char* word) {
  const std::string text(usage);
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !IsWordChar(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    if (text.compare(at, end - at, word) == 0 && std::strlen(word) == end - at) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::vector<OptionWord> OptionsOfUsage(const char* usage) {
  std::vector<OptionWord> options;
  const std::string text(usage ? usage : "");
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) {
    size_t end = at + 2;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    if (end == at + 2 || (at > 0 && IsWordChar(text[at - 1]))) {
      at = end;
      continue;
    }
    size_t next = end;
    while (next < text.size() && text[next] == ' ') ++next;
    // "--item NAME": a value; "--export [ITEMS]": a value when one follows; "[--memo]",
    // "--save]", "... | --methods": none.
    int value = 0;
    if (next > end && next < text.size()) {
      const char c = text[next];
      if (c == '[' && text.compare(next, 3, "[--") != 0)
        value = 2;
      else if (!std::strchr("[]|()", c) && text.compare(next, 2, "--") != 0)
        value = 1;
    }
    options.push_back({text.substr(at, end - at), value});
    at = end;
  }
  return options;
}

int CheckOptionWords(const Command& command, std::vector<std::string>* args) {
  const std::vector<OptionWord> known = OptionsOfUsage(command.usage);
  const std::string name = std::string(command.group) + (*command.group ? " " : "") + command.name;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& word = (*args)[i];
    if (word == "--") {
      args->erase(args->begin() + static_cast<long>(i));
      return kExitSuccess;
    }
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) continue;
    const OptionWord* option = nullptr;
    for (const OptionWord& o : known)
      if (o.name == word) option = &o;
    if (!option)
      return Usage(name + ": unknown option '" + word + "' (`tolva " + name +
                   " --help` shows the options; put -- before a text that starts with dashes)");
    if (option->value == 1 ||
        (option->value == 2 && i + 1 < args->size() && (*args)[i + 1].compare(0, 2, "--") != 0))
      ++i;
  }
  return kExitSuccess;
}

void PrintCommandHelp(const Command& command, FILE* out) {
  std::fprintf(out, "Usage: tolva %s%s%s %s\n\n%s\n", command.group, *command.group ? " " : "",
               command.name, command.usage, command.summary);
  if (command.details) std::fprintf(out, "\n%s", command.details);
  std::fprintf(out, "\n");
  if (UsageHasWord(command.usage, "DB"))
    std::fprintf(out, "DB is a database path (relative to the data folder unless absolute).\n");
  if (UsageHasWord(command.usage, "NOTE"))
    std::fprintf(out, "NOTE is a note id as tolva prints it (decimal), a 0x-hexadecimal note id, "
                      "or a UNID of 32\nhexadecimal digits.\n");
  std::fprintf(out,
               "Exit codes: 0 done, 1 failed (one line says what and why), 2 wrong usage. -v "
               "shows the\nsession's start-up line and the library's messages as they come.\n");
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
  SetReported();
  return kExitUsage;
}

}  // namespace tolva_cli
