// The sub-commands of `tolva chunk DB NOTE ITEM DEFINITION COMMAND [ARG...]`: one per chunk
// method. Each cli/*.cpp that adds chunk methods registers its sub-commands with a file-scope
// ChunkCommandRegistrar, so later areas add them without touching cli/chunk.cpp.
//
// The frame (cli/chunk.cpp) opens the item and defines the chunk, runs the sub-command, then
// prints "status S secondary E" to stderr and exits 1 when the chunk's Status is not 0, and
// saves the note (unforced) only when the item's Modified flag is set. A save that meets
// another writer's change runs the whole sub-command once more on the note as it is now (its
// first output dropped), so a sub-command must do its work again from the start when run
// again. Texts cross as UTF-8; the helpers below convert.
#pragma once

#include <string>
#include <vector>

#include "cli/chunk_args.h"
#include "cli/host.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {

struct ChunkCall {
  TolvaRTItem* item;
  TolvaRTChunk* chunk;
};

// Runs one sub-command with its arguments (the words after its name). Answers 0, or 2 for
// wrong usage (the frame prints the usage line); the chunk's Status decides failure.
using ChunkCommandFn = int (*)(ChunkCall& call, const std::vector<std::string>& args);

struct ChunkCommand {
  const char* name;     // lower case, hyphens: "append-text"
  const char* usage;    // "TEXT [FONT]"
  const char* summary;  // one line for --help
  int minArgs;
  int maxArgs;
  ChunkCommandFn run;
  // A query only reads: a chunk that matches nothing is an empty answer, not a failure.
  // Any other command that leaves the item unchanged fails and says why: because the chunk
  // matches nothing, or because it holds nothing the command changes.
  bool query = false;
  // A command that changes what it finds and reports it (a repair that found nothing to
  // repair, a code run as it is): leaving the item unchanged is no failure.
  bool report = false;
};
constexpr bool kQuery = true;
constexpr bool kReport = true;  // ChunkCommand::report, after `false` for query

struct ChunkCommandRegistrar {
  explicit ChunkCommandRegistrar(const ChunkCommand& command);
};

const std::vector<ChunkCommand>& ChunkCommands();

// A method's own answer (non-zero: refused) becomes the chunk's Status when the method left
// Status at 0, so that the frame reports it; answers 0.
int ReportAnswer(ChunkCall& call, WORD answer);
const ChunkCommand* FindChunkCommand(const std::string& name);

// LMBCS output as UTF-8 (ToLmbcs, the other way, is in cli/host.h).
std::string ToUtf8(const char* lmbcs);

}  // namespace tolva_cli
