// `tolva chunk` sub-commands of the structure families: change-paragraph.
#include <string>
#include <vector>

#include "cli/chunk_commands.h"

namespace tolva_cli {
namespace {

int ChangeParagraph(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string change = ToLmbcs(args[0]);
  const std::string match = args.size() > 1 ? ToLmbcs(args[1]) : "";
  call.chunk->ChangeParagraph(change.c_str(), match.empty() ? nullptr : match.c_str(), 0);
  return 0;
}

ChunkCommandRegistrar changeParagraph({"change-paragraph", "SPECS [MATCH]",
                                       "restyle the chunk's paragraphs (those matching MATCH) by "
                                       "the paragraph string SPECS",
                                       1, 2, ChangeParagraph});

}  // namespace
}  // namespace tolva_cli
