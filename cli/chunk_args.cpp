/*
 * Turns a sub-command's words into values for library calls and records a refused call in the
 * chunk's Status.
 */
#include "cli/chunk_args.h"

#include <cstdlib>

#include "cli/chunk_commands.h"

namespace tolva_cli {

std::string LmbcsArg(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? ToLmbcs(args[i]) : std::string();
}

// The pointer borrows from `text`, so the caller's string must outlive the library call.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

int LeadingNumberArg(const std::vector<std::string>& args, size_t i, int absent) {
  return i < args.size() ? std::atoi(args[i].c_str()) : absent;
}

int ReportAnswer(ChunkCall& call, WORD answer) {
  if (answer && !call.chunk->Status) call.chunk->Status = answer;
  return 0;
}

bool WholeNumber(const std::string& text, long low, long high, long* value) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test, since strtol reads it as 0 with `*end` at the terminator; '12x'
  // stops at 'x' and leaves `*value` untouched.
  if (text.empty() || *end || n < low || n > high) return false;
  *value = n;
  return true;
}

}  // namespace tolva_cli
