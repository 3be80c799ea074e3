// `tolva chunk DB NOTE ITEM DEFINITION COMMAND [ARG...]`: one chunk method on one item, and the
// sub-commands of the chunk's core methods.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <strings.h>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "platform/notes.h"
#include "records/builder_support.h"
#include "session/propstring.h"

namespace tolva_cli {
namespace {

// The sub-commands in the order they registered; the by-name order of the help is made only
// when the help asks (every run registers all of them and looks up one).
std::vector<ChunkCommand>& Table() {
  static std::vector<ChunkCommand> table;
  return table;
}

// The sub-commands by name; of equal names, the last registered first.
const std::vector<ChunkCommand>& Listing() {
  static std::vector<ChunkCommand> listing;
  return SortedListing(
      Table(), &listing,
      [](const ChunkCommand& a, const ChunkCommand& b) { return std::strcmp(a.name, b.name) < 0; },
      true);
}

int RunChunk(const std::vector<std::string>& args);

// `tolva chunk --help`: the definition language, then the commands. Each example runs on the
// demo database (`tolva demo` makes it: notes 4, 8, 12 and 16).
constexpr char kChunkHelp[] = R"(Usage: tolva chunk DB NOTE ITEM DEFINITION COMMAND [ARG...]
       tolva chunk --help [COMMAND]

Runs one chunk method on the part of a rich-text item that DEFINITION names, and saves the
note when the method changed it. NOTE is a note id as tolva prints it (decimal), 0x-hexadecimal,
or a UNID of 32 hexadecimal digits. Exit codes: 0 done; 1 failed (the status is printed), or a
change that changed nothing because the chunk matches nothing; 2 wrong usage.

The definition language. A definition is one or more elements separated by ";"; case does not
matter except inside quotes. Each element after the first is looked for inside the target of the
one before it, its occurrences counted afresh in each such target: 'Table 1; Row 2; Column 1' is
the first cell of the second row of the first table, 'Paragraph 3; Text 1' the first text run
of the third paragraph. A target that holds no target of the next element's kind (a text run
holds no other run) is not narrowed by it: 'Text 1; Text 2' names no part of the first run, and
what it names follows the occurrences that begin where that run ends; name such a target with
one element ('Text 2').
  element   = [RELATION] KIND [MODE] ['TEXT'] [NUMBERS]   or   Everything
  RELATION  Contains (the default: the target itself), Inside (its content without its own
            records), Outside, Before, After, Starts With, Ends With
  KIND      Everything, Table, Row, Column, Paragraph, Text, NonBlankText, StylizedText, RawText,
            TextParagraph, ParagraphList, BulletList, NumberList, Hotspot, Button, Section, File,
            Doclink, URLLink, Hyperlink, Popup, ActionHotspot, Graphic, GraphicHotspot (or
            ImageHotspot), ImageMap, Field, RTField, Event, Layer, Layout, Subform, ComputedText,
            Anchor, PageBreak, HorizontalRule, HTML, XHTML, XML, PassthruHTML, DelimitedHTML,
            TaggedText, PreTableParagraph, PreSectionParagraph, PreRTFieldParagraph, OleObject,
            Record, Ignore. Row and Column follow a Table (or Row) element.
  MODE      how 'TEXT' is compared: none (the whole text), Starts, Ends, Substr, Id, Name, Font,
            NotFont. TEXT is quoted with ' or " or | and holds no ";" and not its own quote.
  NUMBERS   occurrences counted from 1: 2, a range 1-3, a list 1-3,5, or * for every one; none
            means 1.

Examples (on the database `tolva demo` makes in the data folder):
  tolva chunk demo.nsf 4 Body Everything get-text
  tolva chunk demo.nsf 4 Body 'Paragraph 2' get-text
  tolva chunk demo.nsf 4 Body "Text Substr 'grew'" get-text
  tolva chunk demo.nsf 4 Body Everything count Paragraph
  tolva chunk demo.nsf 8 Body 'Table 1; Row 2; Column 1' get-text
  tolva chunk demo.nsf 12 Body 'Inside Paragraph 1' append-text ' (seen)'
)";

const Command kChunk{"", "chunk", "DB NOTE ITEM DEFINITION COMMAND [ARG...]",
                     "run one chunk method (`tolva chunk --help` lists the commands)", RunChunk};
CommandRegistrar chunkCommand(kChunk);

void ChunkUsage(FILE* out) {
  std::fprintf(out, "%s", kChunkHelp);
  std::fprintf(out, "\nCommands:\n");
  for (const ChunkCommand& c : Listing())
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

// The usage arguments of a sub-command that hold option strings: checked before anything runs.
bool IsOptionArgument(const char* usage, size_t index) {
  std::string words(usage);
  size_t at = 0;
  for (size_t i = 0; i < words.size();) {
    while (i < words.size() && (words[i] == ' ' || words[i] == '[' || words[i] == ']')) ++i;
    size_t j = i;
    while (j < words.size() && words[j] != ' ' && words[j] != '[' && words[j] != ']') ++j;
    if (j == i) break;
    if (at++ == index) {
      const std::string word = words.substr(i, j - i);
      return word == "PROPS" || word == "PROPERTIES" || word == "OPTIONS";
    }
    i = j;
  }
  return false;
}

// The sub-command's usage error: the word its arguments show wrong (none of them is an
// option), and its usage line.
int CommandUsage(const ChunkCommand& command, const std::vector<std::string>& rest) {
  const std::string why = ExplainUsage(command.usage, rest, 0);
  if (why.empty())
    std::fprintf(stderr, "Usage: tolva chunk DB NOTE ITEM DEFINITION %s %s\n", command.name,
                 command.usage);
  else
    std::fprintf(stderr, "tolva: chunk %s: %s (usage: tolva chunk DB NOTE ITEM DEFINITION %s %s)\n",
                 command.name, why.c_str(), command.name, command.usage);
  SetReported();
  return kExitUsage;
}

// Why an edit that matched changed nothing, in the words of the command.
std::string UnchangedReason(const ChunkCommand& command, const std::vector<std::string>& args,
                            TolvaRTChunk* chunk) {
  const std::string name = command.name;
  const std::string first = args.empty() ? "" : args[0];
  if (name == "set" && args.size() == 2) {
    // The property as it reads now: the value asked for already, or nothing of the chunk
    // that the property sets (a document link's or a button's Text).
    static char now[kSessionReturnBufferSize];
    now[0] = 0;
    chunk->GetPropertyText(ToLmbcs(first).c_str(), now, sizeof now);
    chunk->Status = 0;
    if (strcasecmp(ToUtf8(now).c_str(), args[1].c_str()) == 0)
      return "its " + first + " is '" + args[1] + "' already";
    return "the chunk holds nothing that " + first + " sets";
  }
  if (name == "replace-text" || name == "highlight-text" || name == "regex-replace" ||
      name == "regex-highlight" || name == "regex-link" || name == "regex-popup")
    return "no text of the chunk matches '" + first + "'";
  if (name == "remove-sections") return "the chunk holds no section";
  if (name == "remove-hotspots") return "the chunk holds no hotspot";
  if (name == "remove-links") return "the chunk holds no document or URL link";
  if (name == "remove-fields") return "the chunk holds no field" + (first.empty() ? "" : " named '" + first + "'");
  if (name == "change-font" || name == "highlight")
    return "the chunk's text is in that font already" +
           (args.size() > 1 && !args[1].empty() ? " or none of it is in the font '" + args[1] + "'" : "");
  if (name == "change-paragraph") return "the chunk's paragraphs have that style already";
  if (name == "change-doclinks") return "no document link of the chunk matches";
  if (name == "set-cell-color" || name == "set-cell-borders" || name == "merge-cells" ||
      name == "split-cells")
    return "the chunk's cells are so already";
  return std::string("the chunk holds nothing that ") + command.name + " changes";
}

// One run of a sub-command on the item as stored now: kConflict when its save met another
// writer's change.
int RunOnce(const std::vector<std::string>& args, const ChunkCommand& command) {
  const std::vector<std::string> rest(args.begin() + 5, args.end());
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  std::string definition = ToLmbcs(args[3]);
  std::unique_ptr<TolvaRTChunk> chunk(opened.item->DefineChunk(definition.c_str()));
  if (!chunk)
    return Failure("not a chunk definition: '" + args[3] + "' (`tolva chunk --help` teaches the "
                   "definition language)");
  ChunkCall call{opened.item.get(), chunk.get()};
  int rc = command.run(call, rest);
  // A sub-command that said why itself (a file it cannot read, a word it does not know).
  if (rc == kExitUsage) return Reported() ? rc : CommandUsage(command, rest);
  if (rc == kExitFailure) return rc;
  const WORD status = chunk->Status;
  // A row refused by a table that already holds the most rows a table can is told in words.
  const std::string name = command.name;
  const bool rowRefused = (name == "append-row" || name == "insert-row") &&
                          status == ERR_BAD_ARG && chunk->ExtendedCode == 20017;
  if (status)
    return Failure(name + " on '" + args[3] + "' of " + ItemName(args[0], args[1], args[2]),
                   status, chunk->ExtendedCode, rowRefused ? kTableRowLimitText : "");
  if (!command.query && !opened.item->Modified && !chunk->Exists())
    return Failure(std::string(command.name) + ": the chunk '" + args[3] + "' matches nothing in "
                   "item " + args[2] + " of note " + args[1] + " in " + args[0] +
                   "; nothing changed");
  if (!command.query && !command.report && !opened.item->Modified)
    return Failure(std::string(command.name) + " on '" + args[3] + "' of " +
                   ItemName(args[0], args[1], args[2]) + " changed nothing: " +
                   UnchangedReason(command, rest, chunk.get()));
  if (opened.item->Modified) {
    ArmChangeCommit();
    if (int rc = SaveAnswer(SaveItem(opened.item.get(), 0), "saving note " + args[1] + " of " + args[0] + " failed"))
      return rc;
    SavedChange("note " + args[1] + " in " + args[0]);
  }
  return kExitSuccess;
}

int RunChunk(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    if (args.size() == 2) {
      if (const ChunkCommand* command = FindChunkCommand(args[1])) {
        std::printf("Usage: tolva chunk DB NOTE ITEM DEFINITION %s %s\n\n%s\n", command->name,
                    command->usage, command->summary);
        return kExitSuccess;
      }
    }
    ChunkUsage(stdout);
    return kExitSuccess;
  }
  if (args.size() < 5) return UsageError(kChunk);
  const ChunkCommand* command = FindChunkCommand(args[4]);
  if (!command)
    return Usage("unknown chunk command '" + args[4] + "' (`tolva chunk --help` lists them)");
  const std::vector<std::string> rest(args.begin() + 5, args.end());
  if (static_cast<int>(rest.size()) < command->minArgs ||
      static_cast<int>(rest.size()) > command->maxArgs)
    return CommandUsage(*command, rest);
  NoteRef note;
  if (!ParseNoteRef(args[1], &note)) return BadNoteRef("NOTE", args[1]);
  std::string given;
  for (size_t i = 0; i < rest.size(); ++i)
    if (IsOptionArgument(command->usage, i)) {
      if (int rc = CheckOptionString(std::string(command->name) + " " + rest[i], rest[i])) return rc;
      given += " " + rest[i];
    }
  // Each option given that the method did not read is named after a success.
  std::optional<OptionWatch> watch;
  if (!given.empty()) watch.emplace(given);
  const int rc = command->query
                     ? RunOnce(args, *command)
                     : WithConflictRetry("chunk " + std::string(command->name) + " on note " + args[1] +
                                             " of " + args[0],
                                         [&]() { return RunOnce(args, *command); });
  if (rc == kExitSuccess && watch)
    for (size_t i = 0; i < rest.size(); ++i)
      if (IsOptionArgument(command->usage, i)) watch->Report("chunk " + std::string(command->name), rest[i]);
  return rc;
}

// --- The core sub-commands ---------------------------------------------------------------------

int Exists(ChunkCall& call, const std::vector<std::string>&) {
  int exists = call.chunk->Exists();
  if (!call.chunk->Status) std::printf("%d\n", exists ? 1 : 0);
  return 0;
}

int Count(ChunkCall& call, const std::vector<std::string>& args) {
  long count = call.chunk->GetCount(ToLmbcs(args[0]).c_str());
  // A count whose passes failed (a mail that does not convert) is the frame's failure to tell.
  if (count < 0 && !call.chunk->Status)
    return Usage("count: not a target kind: '" + args[0] + "' (`tolva chunk --help` lists the kinds)");
  if (!call.chunk->Status) std::printf("%ld\n", count);
  return 0;
}

// A PROPERTY argument that names no chunk property is a usage error naming the ones there are.
int UnknownProperty(const char* command, const std::string& name) {
  std::string names;
  for (const PropertyAccessDef* row = ChunkPropertyTable(); row->name; ++row)
    names += (names.empty() ? "" : ", ") + std::string(row->name);
  return Usage(std::string(command) + ": no chunk property '" + name + "'; the properties: " + names);
}

int Get(ChunkCall& call, const std::vector<std::string>& args) {
  const PropertyAccessDef* row = FindChunkPropertyRow(ToLmbcs(args[0]).c_str(), 0);
  if (!row) return UnknownProperty("get", args[0]);
  // The chunk's text is read whole; any other property answers through the session's return
  // buffer, and one that fills it is refused rather than printed cut.
  if (strcasecmp(row->name, "Text") == 0 || strcasecmp(row->name, "UnformattedText") == 0) {
    const bool joined = strcasecmp(row->name, "UnformattedText") == 0;
    const std::string text = ChunkWholeText(call.chunk, nullptr, joined ? 1 : 0, nullptr);
    if (!call.chunk->Status) std::printf("%s\n", ToUtf8(text.c_str()).c_str());
    return 0;
  }
  static char buffer[kSessionReturnBufferSize];
  call.chunk->GetPropertyText(ToLmbcs(args[0]).c_str(), buffer, sizeof buffer);
  if (call.chunk->Status) return 0;
  if (std::strlen(buffer) + 2 >= sizeof buffer)
    return Failure("get: " + std::string(row->name) + " is longer than the " +
                   std::to_string(sizeof buffer - 2) + " bytes a property answers; not printed cut");
  std::printf("%s\n", ToUtf8(buffer).c_str());
  return 0;
}

int Set(ChunkCall& call, const std::vector<std::string>& args) {
  const PropertyAccessDef* row = FindChunkPropertyRow(ToLmbcs(args[0]).c_str(), 0);
  if (!row) return UnknownProperty("set", args[0]);
  // A matching option (CaseSensitive and the like) steers the methods run after it on the same
  // chunk; one command runs none, so setting it alone would change nothing.
  if (!row->readOnly && !row->setAction && row->enabled)
    return Failure("set: " + std::string(row->name) + " is an option of the chunk's matching "
                   "methods, not a property of its rich text: set alone it changes nothing");
  std::string value = ToLmbcs(args[1]);
  if (!call.chunk->SetPropertyText(ToLmbcs(args[0]).c_str(), value.c_str(),
                                   static_cast<WORD>(value.size())) &&
      !call.chunk->Status)
    return Failure("set: property '" + args[0] + "' not set", ERR_BAD_ARG, "");
  return 0;
}

int TextCommand(ChunkCall& call, const std::vector<std::string>& args, DWORD mode) {
  std::string text = ToLmbcs(args[0]);
  std::string font = LmbcsArg(args, 1);
  // One call carries at most 65,535 bytes of text: a longer one is no usage error, it is
  // more than the method takes.
  if (text.size() > 65535)
    return Failure(std::string(mode ? "append-text" : "insert-text") + ": TEXT is " +
                   std::to_string(text.size()) + " bytes; one call takes at most 65535 (add it " +
                   "in parts); nothing changed");
  call.chunk->AppendTextInternal(text.c_str(), static_cast<WORD>(text.size()), OrNull(font), mode,
                                 0);
  return 0;
}
int AppendText(ChunkCall& call, const std::vector<std::string>& args) {
  return TextCommand(call, args, 1);
}
int InsertText(ChunkCall& call, const std::vector<std::string>& args) {
  return TextCommand(call, args, 0);
}

int AppendParagraph(ChunkCall& call, const std::vector<std::string>& args) {
  std::string style = ToLmbcs(args[0]);
  std::string font = LmbcsArg(args, 1);
  std::string formula = LmbcsArg(args, 2);
  call.chunk->AppendParagraph(style.c_str(), OrNull(font), OrNull(formula),
                              static_cast<WORD>(formula.size()));
  return 0;
}

int Alter(ChunkCall& call, const std::vector<std::string>& args) {
  long numbers[5] = {};
  if (args.size() != 1 && args.size() < 5) return 2;
  for (size_t i = 0; i < 5 && i < args.size(); ++i)
    if (!WholeNumber(args[i], 0, LONG_MAX, &numbers[i])) return 2;
  std::string t1 = LmbcsArg(args, 5);
  std::string t2 = LmbcsArg(args, 6);
  call.chunk->AlterRichText(static_cast<WORD>(numbers[0]), static_cast<DWORD>(numbers[1]),
                            static_cast<DWORD>(numbers[2]), static_cast<DWORD>(numbers[3]),
                            static_cast<DWORD>(numbers[4]), args.size() > 5 ? t1.c_str() : nullptr,
                            args.size() > 6 ? t2.c_str() : nullptr, nullptr, nullptr);
  return 0;
}

ChunkCommandRegistrar exists({"exists", "", "print 1 when the chunk exists, else 0", 0, 0, Exists, kQuery});
ChunkCommandRegistrar count({"count", "KIND", "print how many targets of KIND the chunk holds",
                             1, 1, Count, kQuery});
ChunkCommandRegistrar get({"get", "PROPERTY", "print a chunk property", 1, 1, Get, kQuery});
ChunkCommandRegistrar set({"set", "PROPERTY VALUE", "set a chunk property", 2, 2, Set,
                           kModifies, "Text {text}", kTakesText | kTakesCell | kTakesHotspot});
ChunkCommandRegistrar appendText({"append-text", "TEXT [FONT]",
                                  "add a text run at the chunk's end", 1, 2, AppendText,
                                  kModifies, "' {text}'"});
ChunkCommandRegistrar insertText({"insert-text", "TEXT [FONT]",
                                  "add a text run at the chunk's start", 1, 2, InsertText,
                                  kModifies, "'{text} '"});
ChunkCommandRegistrar appendParagraph({"append-paragraph", "STYLE [FONT [FORMULA]]",
                                       "add a paragraph (style as a paragraph string, an "
                                       "optional hide-when formula)",
                                       1, 3, AppendParagraph, kModifies, "Justify=Center"});
ChunkCommandRegistrar alter({"alter", "CODE [N1 N2 N3 N4 [T1 [T2]]]",
                             "run one engine action on the chunk", 1, 7, Alter,
                             kModifies, "2361 0 5 0 0 ' more'", kTakesText, kReport});

}  // namespace

ChunkCommandRegistrar::ChunkCommandRegistrar(const ChunkCommand& command) {
  std::vector<ChunkCommand>& table = Table();
  if (table.empty()) table.reserve(128);
  table.push_back(command);
}

const std::vector<ChunkCommand>& ChunkCommands() { return Listing(); }

const ChunkCommand* FindChunkCommand(const std::string& name) {
  // Of equal names the last registered, as the listing shows them.
  const std::vector<ChunkCommand>& table = Table();
  for (auto c = table.rbegin(); c != table.rend(); ++c)
    if (name == c->name) return &*c;
  return nullptr;
}

std::string ToLmbcs(const std::string& utf8) { return LmbcsFromUtf8(utf8); }

namespace {

constexpr const char* kPathOptions[] = {"BasePathname=", "ImageDirectory=", "AttachmentDirectory=", "Package=",
                                        "SiteRoot="};

// Where the next path option's name starts at or after `from`, found as the library finds a
// name (without regard to case, not right after a letter, a digit or a quote), and its length;
// npos when there is none.
size_t NextPathOption(const std::string& s, size_t from, size_t* length) {
  for (size_t at = from; at < s.size(); ++at) {
    if (at > 0) {
      const unsigned char before = static_cast<unsigned char>(s[at - 1]);
      if ((before < 0x80 && std::isalnum(before)) || IsPropertyQuote(static_cast<char>(before))) continue;
    }
    for (const char* name : kPathOptions) {
      const size_t n = std::strlen(name);
      if (s.size() - at >= n && strncasecmp(s.c_str() + at, name, n) == 0) {
        *length = n;
        return at;
      }
    }
  }
  return std::string::npos;
}

}  // namespace

std::string OptionsToLmbcs(const std::string& options) {
  std::string out;
  size_t done = 0, length = 0;
  for (size_t at; (at = NextPathOption(options, done, &length)) != std::string::npos;) {
    // The value: quoted up to its closing quote, else up to the next blank.
    size_t end = at + length;
    if (end < options.size() && IsPropertyQuote(options[end])) {
      const size_t close = options.find(options[end], end + 1);
      end = close == std::string::npos ? options.size() : close + 1;
    } else {
      end = std::min(options.find(' ', end), options.size());
    }
    out += LmbcsFromUtf8(options.substr(done, at - done));
    out.append(options, at, end - at);
    done = end;
  }
  return out + LmbcsFromUtf8(options.substr(done));
}
std::string ToUtf8(const char* lmbcs) { return Utf8FromLmbcs(lmbcs ? lmbcs : ""); }

}  // namespace tolva_cli
