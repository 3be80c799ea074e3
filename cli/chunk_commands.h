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
  // A modifying command's words for one call (after its name, quoted as a shell quotes them:
  // 'two words'), for the programs that run every method (the edit matrix, tests/edits). The
  // files and design they name are those `tolva demo` makes (data/samples/week.gif, the view
  // "By Category") and what the matrix adds to them (the form "Memo", the page "Cover", the
  // subform "Footer", the image resource "week.gif"). {text} stands for a text the call puts
  // in the item, {word} for a word of the chunk's own text. Null: the words are told from the
  // usage line, which works only for a usage without words or with TEXT and optional words.
  const char* sample = nullptr;
  // The chunks the method is meant for (ChunkTakes bits; 0: every chunk): where the edit matrix
  // runs it.
  unsigned takes = 0;
  // A command that changes what it finds and reports it (a repair that found nothing to
  // repair, a code run as it is): leaving the item unchanged is no failure.
  bool report = false;
};
constexpr bool kQuery = true;
constexpr bool kModifies = false;
constexpr bool kReport = true;  // ChunkCommand::report

enum ChunkTakes : unsigned {
  kTakesText = 1u << 0,        // paragraphs, list items, Before/After/Inside forms
  kTakesTable = 1u << 1,       // a whole table
  kTakesRow = 1u << 2,         // a row of a table (the first, the only one)
  kTakesColumn = 1u << 3,      // a column of a table
  kTakesCell = 1u << 4,        // one cell (the first, a merged one)
  kTakesSection = 1u << 5,     // a section
  kTakesHotspot = 1u << 6,     // a hotspot, button or link
  kTakesGraphic = 1u << 7,     // a picture
  kTakesAttachment = 1u << 8,  // a file attachment's icon
  kTakesLayer = 1u << 9,       // a layer
  kTakesTableParts = kTakesTable | kTakesRow | kTakesColumn | kTakesCell,
};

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
