// libFuzzer target over the chunk definition language: arbitrary text is parsed; a chain that
// parses prints to a text that parses again to an equal chain (every element's relation, kind,
// numbers, range ends, mode and text), which prints the same.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/definition.h"
#include "fuzz_input.h"
#include "support/chunkdef_compare.h"

namespace {

void Fail(const char* what, const std::string& a, const std::string& b = "") {
  std::fprintf(stderr, "chunkdef_fuzz: %s\n[%s]\n[%s]\n", what, a.c_str(), b.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string text = tolva_fuzz::Input(data, size).TextToNul();
  DWORD single = 0;
  chunkdef_info* chain = ParseChunkDefinition(nullptr, nullptr, text.c_str(), &single);
  if (!chain) {
    if (single) Fail("a failed parse reported a single target", text);
    return 0;
  }
  std::string printed = PrintChunkDefinition(chain);
  DWORD again = 0;
  chunkdef_info* reparsed = ParseChunkDefinition(nullptr, nullptr, printed.c_str(), &again);
  if (!reparsed) Fail("a printed definition does not parse", text, printed);
  const std::string difference = tolva_test::ChunkChainDifference(chain, reparsed);
  if (!difference.empty()) Fail(("the printed chain differs, " + difference).c_str(), text, printed);
  std::string reprinted = PrintChunkDefinition(reparsed);
  if (reprinted != printed) Fail("print, parse, print is not stable", printed, reprinted);
  if (again != single) Fail("the single-target flag changed through printing", text, printed);
  FreeChunkDefinition(reparsed);
  FreeChunkDefinition(chain);
  return 0;
}
