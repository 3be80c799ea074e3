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

namespace {

// The words of the command that runs and where its options end (set by CheckOptionWords).
const Command* gCommand = nullptr;
const std::vector<std::string>* gWords = nullptr;
size_t gOptionsEnd = static_cast<size_t>(-1);

// Options whose value is an option string or a text that may be empty (none given), and the
// selection formula, empty for every document.
bool MayBeEmpty(const std::string& option) {
  return option == "--options" || option == "--sort" || option == "--prefix" || option == "--key" ||
         option == "--formula";
}

// "-x": a word of one dash and more, which no command takes for a text before "--". "-"
// (standard input) and negative numbers ("-2", "-0.5in") are values.
bool IsShortOptionWord(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
         !std::isdigit(static_cast<unsigned char>(word[1])) && word[1] != '.';
}

std::string CommandName(const Command& command) {
  return std::string(command.group) + (*command.group ? " " : "") + command.name;
}

// The words before `split` with the options (the spans of `options`: an option and its
// value) after the positional words, each kind in its order: the commands read their
// positional words from the front, so an option given first is read as it is given last.
// The words from `split` on (after "--") keep their place.
void PutOptionsLast(std::vector<std::string>* args, const std::vector<std::pair<size_t, size_t>>& options,
                    size_t split) {
  if (options.empty()) return;
  std::vector<std::string> positional, moved;
  size_t next = 0;
  for (const auto& [at, length] : options) {
    for (; next < at; ++next) positional.push_back(std::move((*args)[next]));
    for (size_t k = 0; k < length; ++k) moved.push_back(std::move((*args)[next++]));
  }
  for (; next < split && next < args->size(); ++next) positional.push_back(std::move((*args)[next]));
  positional.insert(positional.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  std::move(positional.begin(), positional.end(), args->begin());
}

}  // namespace

int CheckOptionWords(const Command& command, std::vector<std::string>* args) {
  const std::vector<OptionWord> known = OptionsOfUsage(command.usage);
  const std::string name = CommandName(command);
  gCommand = &command;
  gWords = args;
  gOptionsEnd = static_cast<size_t>(-1);
  std::vector<std::pair<size_t, size_t>> spans;  // each option given: where, and its words
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& word = (*args)[i];
    if (word == "--") {
      args->erase(args->begin() + static_cast<long>(i));
      gOptionsEnd = i;
      PutOptionsLast(args, spans, i);
      return kExitSuccess;
    }
    // -v after the command's name as before it.
    if (word == "-v" || word == "--verbose") {
      SetVerbose(true);
      args->erase(args->begin() + static_cast<long>(i--));
      continue;
    }
    if (IsShortOptionWord(word))
      return Usage(name + ": unknown option '" + word + "' (`tolva " + name +
                   " --help` shows the options; put -- before a text that starts with a dash)");
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) continue;
    const OptionWord* option = nullptr;
    for (const OptionWord& o : known)
      if (o.name == word) option = &o;
    if (!option)
      return Usage(name + ": unknown option '" + word + "' (`tolva " + name +
                   " --help` shows the options; put -- before a text that starts with dashes)");
    if (option->value == 1) {
      if (i + 1 < args->size() && (*args)[i + 1] == "--") {
        // "--out -- --o.html": the options end, and the value is the word after them.
        args->erase(args->begin() + static_cast<long>(i + 1));
        gOptionsEnd = i + 1;
      }
      if (i + 1 >= args->size())
        return Usage(name + ": " + word + " needs a value (`tolva " + name + " --help` shows it)");
      if ((*args)[i + 1].empty() && !MayBeEmpty(word))
        return Usage(name + ": " + word + " needs a value; an empty one was given");
      spans.emplace_back(i, 2);
      if (gOptionsEnd == i + 1) {
        // The option and its value end the words that are moved: the value stays where the
        // options end.
        PutOptionsLast(args, spans, i + 2);
        return kExitSuccess;
      }
      ++i;
    } else if (option->value == 2 && i + 1 < args->size() && (*args)[i + 1].compare(0, 2, "--") != 0) {
      spans.emplace_back(i, 2);
      ++i;
    } else {
      spans.emplace_back(i, 1);
    }
  }
  PutOptionsLast(args, spans, args->size());
  return kExitSuccess;
}

bool IsOptionWord(const std::vector<std::string>& args, size_t i) {
  if (i >= args.size()) return false;
  if (&args == gWords && i >= gOptionsEnd) return false;
  return args[i].size() > 2 && args[i].compare(0, 2, "--") == 0;
}

bool OptionIs(const std::vector<std::string>& args, size_t i, const char* name) {
  return IsOptionWord(args, i) && args[i] == name;
}

namespace {

// The positional words of a usage line: those that must be given, those that may follow
// ("[NOTE]"), and whether the last repeats ("NOTE...", "[ARG...]"). `plain` is false where
// positional words stand in alternatives ("A | B") and no count can be told.
struct UsageShape {
  std::vector<std::string> required, optional;
  bool variadic = false;
  bool plain = true;
};

UsageShape ShapeOfUsage(const char* usage) {
  UsageShape shape;
  const std::vector<OptionWord> options = OptionsOfUsage(usage);
  const std::string text(usage ? usage : "");
  int bracket = 0, paren = 0;
  bool value = false;        // the next word is an option's value
  int skipBracket = -1;      // "--export [ITEMS]": the bracket at this depth is the value
  bool bar = false;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == ' ') {
      ++at;
    } else if (c == '[') {
      if (value) {
        skipBracket = bracket;
        value = false;
      }
      ++bracket;
      ++at;
    } else if (c == ']') {
      --bracket;
      if (skipBracket == bracket) skipBracket = -1;
      ++at;
    } else if (c == '(' || c == ')') {
      paren += c == '(' ? 1 : -1;
      ++at;
    } else if (c == '|' && (at + 1 >= text.size() || text[at + 1] == ' ')) {
      if (bracket == 0 && paren == 0) bar = true;
      ++at;
    } else {
      size_t end = at;
      while (end < text.size() && text[end] != ' ' && text[end] != '[' && text[end] != ']' &&
             text[end] != '(' && text[end] != ')') {
        if (text[end] == '"') {
          const size_t close = text.find('"', end + 1);
          end = close == std::string::npos ? text.size() : close + 1;
        } else {
          ++end;
        }
      }
      std::string word = text.substr(at, end - at);
      at = end;
      if (skipBracket >= 0) continue;
      if (word.compare(0, 2, "--") == 0) {
        value = false;
        for (const OptionWord& o : options)
          if (o.name == word) value = o.value != 0;
        continue;
      }
      if (value) {
        value = false;
        continue;
      }
      if (paren > 0) {
        shape.plain = false;
        continue;
      }
      if (word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0) {
        shape.variadic = true;
        word.resize(word.size() - 3);
      }
      (bracket > 0 ? shape.optional : shape.required).push_back(word);
    }
  }
  if (bar && !(shape.required.empty() && shape.optional.empty())) shape.plain = false;
  return shape;
}

// The alternatives of a usage line ("DB FILE [--save] | --methods"), split at a bar that
// stands alone outside brackets and parentheses.
std::vector<std::string> Alternatives(const char* usage) {
  std::vector<std::string> alternatives(1);
  int depth = 0;
  const std::string text(usage ? usage : "");
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    depth += (c == '[' || c == '(') ? 1 : (c == ']' || c == ')') ? -1 : 0;
    if (c == '|' && depth == 0 && (at == 0 || text[at - 1] == ' ') &&
        (at + 1 == text.size() || text[at + 1] == ' ')) {
      alternatives.emplace_back();
      continue;
    }
    alternatives.back() += c;
  }
  return alternatives;
}

// The shape of the alternative `args` take: the first whose options include every option
// word given (the first when none does).
UsageShape ShapeFor(const char* usage, const std::vector<std::string>& args, size_t optionsEnd) {
  const std::vector<std::string> alternatives = Alternatives(usage);
  for (const std::string& alternative : alternatives) {
    const std::vector<OptionWord> options = OptionsOfUsage(alternative.c_str());
    bool fits = true;
    for (size_t i = 0; i < args.size() && i < optionsEnd && fits; ++i) {
      if (args[i].size() < 3 || args[i].compare(0, 2, "--") != 0) continue;
      fits = std::any_of(options.begin(), options.end(),
                         [&](const OptionWord& o) { return o.name == args[i]; });
    }
    if (fits) return ShapeOfUsage(alternative.c_str());
  }
  return ShapeOfUsage(alternatives.front().c_str());
}

// Words whose empty value means something: an option string (none), a text (an empty
// paragraph), the words a chunk method reads itself.
bool MayBeEmptyWord(const std::string& word) {
  return word == "PROPS" || word == "PROPERTIES" || word == "OPTIONS" || word == "TEXT" || word == "ARG";
}

// The usage word of positional word k.
std::string WordAt(const UsageShape& shape, size_t k) {
  if (k < shape.required.size()) return shape.required[k];
  if (k - shape.required.size() < shape.optional.size()) return shape.optional[k - shape.required.size()];
  return !shape.optional.empty() ? shape.optional.back() : shape.required.back();
}

// Why positional words of that count and emptiness do not fit the shape ("" when they do):
// one too many, one missing, or an empty one where empty means nothing (an optional word
// left empty to reach a later one holds its place).
std::string CountAndEmptiness(const UsageShape& shape, const std::vector<std::string>& positional) {
  const size_t most = shape.required.size() + shape.optional.size();
  if (!shape.variadic && positional.size() > most)
    return "unexpected argument '" + positional[most] + "'";
  if (positional.size() < shape.required.size()) return "missing " + shape.required[positional.size()];
  for (size_t k = 0; k < positional.size(); ++k) {
    if (!positional[k].empty()) continue;
    const std::string word = WordAt(shape, k);
    const bool placeHolder = k >= shape.required.size() && k + 1 < positional.size();
    if (!MayBeEmptyWord(word) && !placeHolder) return word + " is empty";
  }
  return "";
}

}  // namespace

namespace {

// The words of `args` that are no options nor their values; "" when an option is unknown or
// lacks its value (that word in *problem).
std::vector<std::string> PositionalWords(const char* usage, const std::vector<std::string>& args,
                                         size_t optionsEnd, std::string* problem) {
  const std::vector<OptionWord> options = OptionsOfUsage(usage);
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (i < optionsEnd && word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const OptionWord* option = nullptr;
      for (const OptionWord& o : options)
        if (o.name == word) option = &o;
      if (!option) {
        *problem = "unknown option '" + word + "'";
        return positional;
      }
      if (option->value == 1) {
        if (i + 1 >= args.size()) {
          *problem = word + " needs a value";
          return positional;
        }
        ++i;
      } else if (option->value == 2 && i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
        ++i;
      }
      continue;
    }
    positional.push_back(word);
  }
  return positional;
}

}  // namespace

int CheckArgumentWords(const Command& command, const std::vector<std::string>& args) {
  const size_t end = &args == gWords ? gOptionsEnd : static_cast<size_t>(-1);
  // An item named by --item.
  for (size_t i = 0; i + 1 < args.size() && i < end; ++i)
    if (args[i] == "--item")
      if (int rc = CheckItemName(CommandName(command) + ": --item", args[i + 1])) return rc;
  const UsageShape shape = ShapeFor(command.usage, args, end);
  if (!shape.plain) {
    // Alternatives hold options only where a database is named ("DB (--formula F | ...)").
    if (shape.required.empty() || shape.required[0] != "DB") return kExitSuccess;
  }
  std::string problem;
  const std::vector<std::string> positional = PositionalWords(command.usage, args, end, &problem);
  if (shape.plain && problem.empty()) {
    const std::string why = CountAndEmptiness(shape, positional);
    if (!why.empty()) return UsageError(command, why);
  }
  std::vector<std::string> words = shape.required;
  words.insert(words.end(), shape.optional.begin(), shape.optional.end());
  for (size_t k = 0; k < words.size() && k < positional.size(); ++k) {
    if (words[k] == "ITEM") {
      if (int rc = CheckItemName(CommandName(command) + ": ITEM", positional[k])) return rc;
    } else if (words[k] == "DB" || words[k] == "TARGET-DB") {
      if (positional[k].empty()) return UsageError(command, words[k] + " is empty");
      if (int rc = CheckDatabaseArgument(positional[k])) return rc;
      // The database a command reads is never one of its outputs.
      if (words[k] == "DB") NoteDatabaseInput(positional[k]);
    }
  }
  return kExitSuccess;
}

std::vector<std::pair<std::string, std::string>> OptionStrings(const Command& command,
                                                               const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> strings;
  const size_t end = &args == gWords ? gOptionsEnd : static_cast<size_t>(-1);
  for (size_t i = 0; i + 1 < args.size() && i < end; ++i)
    if (args[i] == "--options" || args[i] == "--sort") {
      strings.emplace_back(args[i], args[i + 1]);
      ++i;
    }
  const UsageShape shape = ShapeFor(command.usage, args, end);
  std::string problem;
  const std::vector<std::string> positional = PositionalWords(command.usage, args, end, &problem);
  for (size_t k = 0; shape.plain && k < positional.size(); ++k) {
    const std::string word = WordAt(shape, k);
    if (word == "PROPS" || word == "PROPERTIES" || word == "OPTIONS") strings.emplace_back(word, positional[k]);
  }
  return strings;
}

std::string ExplainUsage(const char* usage, const std::vector<std::string>& args,
                         size_t optionsEnd) {
  const UsageShape shape = ShapeFor(usage, args, optionsEnd);
  if (!shape.plain) return "";
  std::string problem;
  const std::vector<std::string> positional = PositionalWords(usage, args, optionsEnd, &problem);
  if (!problem.empty()) return problem;
  return CountAndEmptiness(shape, positional);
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

int UsageError(const Command& command, const std::string& given) {
  const std::string name = CommandName(command);
  // A caller without a reason of its own gets the one the words show (the table holds a copy
  // of the command the caller names).
  std::string why = given;
  if (why.empty() && gCommand && gWords && name == CommandName(*gCommand))
    why = ExplainUsage(command.usage, *gWords, gOptionsEnd);
  if (why.empty()) {
    std::fprintf(stderr, "Usage: tolva %s %s\n", name.c_str(), command.usage);
  } else if (std::strlen(command.usage) <= 60) {
    std::fprintf(stderr, "tolva: %s: %s (usage: tolva %s%s%s)\n", name.c_str(), why.c_str(),
                 name.c_str(), *command.usage ? " " : "", command.usage);
  } else {
    std::fprintf(stderr, "tolva: %s: %s (`tolva %s --help` shows the usage)\n", name.c_str(),
                 why.c_str(), name.c_str());
  }
  SetReported();
  return kExitUsage;
}

int UsageError(const Command& command) { return UsageError(command, std::string()); }

}  // namespace tolva_cli
