// Attachments, pictures and graphics on the command line: the chunk's graphic and import
// methods.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/chunk_commands.h"

namespace tolva_cli {
namespace {

// Room the report lines of a graphic check get.
constexpr WORD kReportRoom = 16000;

bool ParseLevel(const std::string& text, WORD* level) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || value < 0 || value > 0xFFFF) return false;
  *level = static_cast<WORD>(value);
  return true;
}

// Runs a graphic check with a report text, prints its report lines and then the counter.
int GraphicCheck(ChunkCall& call, const std::vector<std::string>& args, bool repair) {
  WORD level = 0;
  if (!ParseLevel(args[0], &level)) return 2;
  TolvaRTChunk* chunk = call.chunk;
  const std::string room(kReportRoom, ' ');
  chunk->SetEventRetString(1, room.c_str(), kReportRoom);
  chunk->EventRetshort1 = 0;
  std::string properties = args.size() > 1 ? ToLmbcs(args[1]) : "";
  WORD found = repair ? chunk->FixupGraphics(level, properties.c_str())
                      : chunk->VerifyGraphics(level);
  const char* report = chunk->EventretString1;
  for (WORD at = 0; report && at < chunk->EventRetshort1;) {
    std::string line(report + at);
    std::printf("%s\n", ToUtf8(line.c_str()).c_str());
    at = static_cast<WORD>(at + line.size() + 1);
  }
  if (!chunk->Status) std::printf("%u\n", unsigned(found));
  return 0;
}

int FixupGraphics(ChunkCall& call, const std::vector<std::string>& args) {
  return GraphicCheck(call, args, true);
}
int VerifyGraphics(ChunkCall& call, const std::vector<std::string>& args) {
  return GraphicCheck(call, args, false);
}

int ImportFile(ChunkCall& call, const std::vector<std::string>& args) {
  std::string filter = args.size() > 1 ? ToLmbcs(args[1]) : "";
  call.chunk->AppendImportFile(args[0].c_str(), filter.empty() ? nullptr : filter.c_str());
  return 0;
}

ChunkCommandRegistrar importFile({"import-file", "PATH [FILTER]",
                                  "bring a picture, text, CD or bitmap file in at the chunk's "
                                  "end (FILTER: a filter name such as \"Tolva.txt "
                                  "LineLength=80\")",
                                  1, 2, ImportFile});
ChunkCommandRegistrar fixupGraphics({"fixup-graphics", "LEVEL [PROPERTIES]",
                                     "repair the chunk's graphics; print the report lines and "
                                     "the defects found",
                                     1, 2, FixupGraphics});
ChunkCommandRegistrar verifyGraphics({"verify-graphics", "LEVEL",
                                      "check the chunk's graphics without changing them; print "
                                      "the report lines and the defects found",
                                      1, 1, VerifyGraphics});

}  // namespace
}  // namespace tolva_cli
