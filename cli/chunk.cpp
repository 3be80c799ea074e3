// `tolva chunk DB NOTE ITEM DEFINITION COMMAND [ARG...]`: one chunk method on one item, and the
// sub-commands of the chunk's core methods.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/item_access.h"
#include "platform/notes.h"

namespace tolva_cli {
namespace {

std::vector<ChunkCommand>& Table() {
  static std::vector<ChunkCommand> table;
  return table;
}

int RunChunk(const std::vector<std::string>& args);

const Command kChunk{"", "chunk", "DB NOTE ITEM DEFINITION COMMAND [ARG...]",
                     "run one chunk method (`tolva chunk --help` lists the commands)", RunChunk};
CommandRegistrar chunkCommand(kChunk);

void ChunkUsage(FILE* out) {
  std::fprintf(out, "Usage: tolva chunk DB NOTE ITEM DEFINITION COMMAND [ARG...]\n"
                    "NOTE: a decimal note id or a UNID of 32 hexadecimal digits\n\n");
  for (const ChunkCommand& c : Table())
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

int RunChunk(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    ChunkUsage(stdout);
    return 0;
  }
  if (args.size() < 5) return UsageError(kChunk);
  const ChunkCommand* command = FindChunkCommand(args[4]);
  if (!command) {
    std::fprintf(stderr, "tolva: unknown chunk command '%s'\n", args[4].c_str());
    ChunkUsage(stderr);
    return 2;
  }
  const std::vector<std::string> rest(args.begin() + 5, args.end());
  if (static_cast<int>(rest.size()) < command->minArgs ||
      static_cast<int>(rest.size()) > command->maxArgs) {
    std::fprintf(stderr, "Usage: tolva chunk DB NOTE ITEM DEFINITION %s %s\n", command->name,
                 command->usage);
    return 2;
  }
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  std::string definition = ToLmbcs(args[3]);
  std::unique_ptr<TolvaRTChunk> chunk(opened.item->DefineChunk(definition.c_str()));
  if (!chunk) {
    std::fprintf(stderr, "tolva: not a chunk definition: %s\n", args[3].c_str());
    return 1;
  }
  ChunkCall call{opened.item.get(), chunk.get()};
  int rc = command->run(call, rest);
  if (rc == 2) {
    std::fprintf(stderr, "Usage: tolva chunk DB NOTE ITEM DEFINITION %s %s\n", command->name,
                 command->usage);
    return 2;
  }
  const WORD status = chunk->Status;
  if (status) {
    std::fprintf(stderr, "status %u secondary %u\n", unsigned(status), unsigned(chunk->ExtendedCode));
    return 1;
  }
  if (opened.item->Modified) {
    if (WORD saved = opened.item->Save()) {
      std::fprintf(stderr, "tolva: saving the note failed: %s\n", StatusText(saved));
      return 1;
    }
  }
  return 0;
}

// --- The core sub-commands ---------------------------------------------------------------------

int Exists(ChunkCall& call, const std::vector<std::string>&) {
  int exists = call.chunk->Exists();
  if (!call.chunk->Status) std::printf("%d\n", exists ? 1 : 0);
  return 0;
}

int Count(ChunkCall& call, const std::vector<std::string>& args) {
  long count = call.chunk->GetCount(ToLmbcs(args[0]).c_str());
  if (count < 0) {
    std::fprintf(stderr, "tolva: not a target kind: %s\n", args[0].c_str());
    return 2;
  }
  if (!call.chunk->Status) std::printf("%ld\n", count);
  return 0;
}

int Get(ChunkCall& call, const std::vector<std::string>& args) {
  static char buffer[kSessionReturnBufferSize];
  call.chunk->GetPropertyText(ToLmbcs(args[0]).c_str(), buffer, sizeof buffer);
  if (!call.chunk->Status) std::printf("%s\n", ToUtf8(buffer).c_str());
  return 0;
}

int Set(ChunkCall& call, const std::vector<std::string>& args) {
  std::string value = ToLmbcs(args[1]);
  if (!call.chunk->SetPropertyText(ToLmbcs(args[0]).c_str(), value.c_str(),
                                   static_cast<WORD>(value.size())) &&
      !call.chunk->Status) {
    std::fprintf(stderr, "tolva: property not set: %s\n", args[0].c_str());
    call.chunk->Status = 1028;
  }
  return 0;
}

int TextCommand(ChunkCall& call, const std::vector<std::string>& args, DWORD mode) {
  std::string text = ToLmbcs(args[0]);
  std::string font = LmbcsArg(args, 1);
  if (text.size() > 65535) return 2;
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

ChunkCommandRegistrar exists({"exists", "", "print 1 when the chunk exists, else 0", 0, 0, Exists});
ChunkCommandRegistrar count({"count", "KIND", "print how many targets of KIND the chunk holds",
                             1, 1, Count});
ChunkCommandRegistrar get({"get", "PROPERTY", "print a chunk property", 1, 1, Get});
ChunkCommandRegistrar set({"set", "PROPERTY VALUE", "set a chunk property", 2, 2, Set});
ChunkCommandRegistrar appendText({"append-text", "TEXT [FONT]",
                                  "add a text run at the chunk's end", 1, 2, AppendText});
ChunkCommandRegistrar insertText({"insert-text", "TEXT [FONT]",
                                  "add a text run at the chunk's start", 1, 2, InsertText});
ChunkCommandRegistrar appendParagraph({"append-paragraph", "STYLE [FONT [FORMULA]]",
                                       "add a paragraph (style as a paragraph string, an "
                                       "optional hide-when formula)",
                                       1, 3, AppendParagraph});
ChunkCommandRegistrar alter({"alter", "CODE [N1 N2 N3 N4 [T1 [T2]]]",
                             "run one engine action on the chunk", 1, 7, Alter});

}  // namespace

ChunkCommandRegistrar::ChunkCommandRegistrar(const ChunkCommand& command) {
  std::vector<ChunkCommand>& table = Table();
  auto at = table.begin();
  while (at != table.end() && std::strcmp(at->name, command.name) < 0) ++at;
  table.insert(at, command);
}

const std::vector<ChunkCommand>& ChunkCommands() { return Table(); }

const ChunkCommand* FindChunkCommand(const std::string& name) {
  for (const ChunkCommand& c : Table())
    if (name == c.name) return &c;
  return nullptr;
}

std::string ToLmbcs(const std::string& utf8) { return LmbcsFromUtf8(utf8); }
std::string ToUtf8(const char* lmbcs) { return Utf8FromLmbcs(lmbcs ? lmbcs : ""); }

}  // namespace tolva_cli
