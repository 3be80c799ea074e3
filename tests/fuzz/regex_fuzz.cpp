// libFuzzer target over the Regex family: a fuzzed pattern and template over fuzzed records.
// RegexKeywords must leave the item byte for byte as it was; the modifying variants must leave
// it structurally sound wherever the input was; no tracked memory stays in use and no compiled
// pattern stays with the chunk.
//
// Input: a byte L, then L bytes of pattern; a byte M, then M bytes of template; a byte of
// switches (the variant in the low three bits: 0 highlight, 1 keywords, 2 link, 3 popup,
// 4 replace; 8: a Separator= and Hotspot= property string); then up to eight values, each a
// WORD length and that many bytes (type word first).
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "item_values.h"
#include "platform/notes.h"
#include "session/memory.h"
#include "support/cd_checker.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
const char kItem[] = "Body";

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "regex_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

std::vector<std::vector<uint8_t>> Values(NOTEHANDLE note) {
  return tolva_fuzz::ItemValues(note, kItem);
}
using tolva_fuzz::OnlyKeptForms;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase();
  gSession = new LSXLsiSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 100000) return 0;
  Input in(data, size);
  const std::string pattern = in.ShortText();
  const std::string replacement = in.ShortText();
  const uint8_t switches = in.Byte();
  const std::vector<std::string> values = in.Values();
  const bool inputSound = tolva_fuzz::ValuesSound(values);
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, values, tolva_fuzz::Stored::kChecked);

  const DWORD inUse = TrackedBlocksInUse(gSession);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk) {
        const char* properties = (switches & 8) ? "Separator='|' Hotspot=Popup" : nullptr;
        const auto before = Values(note);
        chunk->RegexKeywords(pattern.c_str(), replacement.c_str(), properties);
        if (Values(note) != before) Fail("RegexKeywords changed the item", pattern);
        static const WORD kVariants[] = {2817, 2818, 2819, 2820, 2821, 2821, 2819, 2817};
        const WORD variant = kVariants[switches & 7];
        const auto beforeVariant = Values(note);
        const WORD answer =
            chunk->RegexLink(pattern.c_str(), replacement.c_str(), properties, variant);
        if (chunk->state->CompiledRegex) Fail("a compiled pattern stayed with the chunk");
        if (variant == 2818 && Values(note) != beforeVariant)
          Fail("RegexKeywords changed the item", pattern);
        if (answer == 0 && chunk->Status == 0 && variant != 2818) {
          auto problems = tolva_test::CheckCompositeValues(Values(note));
          if (!OnlyKeptForms(problems) || (inputSound && !problems.empty()))
            Fail("the item is not sound after the pass",
                 pattern + "\n" + tolva_test::JoinProblems(problems));
        }
      }
    }
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  NSFNoteClose(note);
  return 0;
}
