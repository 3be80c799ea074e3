// libFuzzer target over wiki matching: a fuzzed text run (written at the end of fuzzed
// records) resolved against a view of page titles. A call that answers 0 with Status 0 must
// leave the item structurally sound wherever the input was; no tracked memory stays in use.
//
// Input: a byte of switches (1: Tag=Wiki, 2: WikiDelimiters=[[]], 4: OneWayOnly=yes,
// 8: ResolveTags=no, 16: a second call after the first); a length-led text; then up to eight
// values, each a WORD length and that many bytes (type word first).
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "fuzz_input.h"
#include "item_values.h"
#include "platform/notes.h"
#include "session/memory.h"
#include "support/cd_checker.h"
#include "support/view_support.h"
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
  std::fprintf(stderr, "wiki_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

std::vector<std::vector<uint8_t>> Values(NOTEHANDLE note) {
  return tolva_fuzz::ItemValues(note, kItem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase("fuzz.nsf");
  for (const char* title : {"Home", "x", "Wiki", "a b"}) {
    NOTEHANDLE page = 0;
    if (NSFNoteCreate(gDb, &page) != NOERROR) std::abort();
    NSFItemSetText(page, "Subject", title, MAXWORD);
    NSFItemSetText(page, "Form", "Page", MAXWORD);
    NSFNoteUpdate(page, 0);
    NSFNoteClose(page);
  }
  if (!tolva_test::MakeView(gDb, "Pages", "SELECT Form = \"Page\"", {{"Subject", "", 1}}))
    std::abort();
  gSession = new LSXLsiSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 100000) return 0;
  Input in(data, size);
  const uint8_t switches = in.Byte();
  const std::string text = in.ShortText();
  const std::vector<std::string> values = in.Values();
  const bool inputSound = tolva_fuzz::ValuesSound(values);
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, values, tolva_fuzz::Stored::kChecked);
  std::string properties;
  if (switches & 1) properties += "Tag=Wiki ";
  if (switches & 2) properties += "WikiDelimiters=[[]] ";
  if (switches & 4) properties += "OneWayOnly=yes ";
  if (switches & 8) properties += "ResolveTags=no ";

  const DWORD inUse = TrackedBlocksInUse(gSession);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk && !text.empty())
        chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), nullptr);
      const bool sound = inputSound && (!chunk || chunk->Status == 0);
      for (int call = 0; chunk && call < ((switches & 16) ? 2 : 1); ++call) {
        const WORD answer = chunk->WikiMatching("", "fuzz.nsf", "Pages", "Subject", nullptr,
                                                properties.c_str());
        if (answer != 0 || chunk->Status != 0) break;
        auto problems = tolva_test::CheckCompositeValues(Values(note));
        if (!tolva_fuzz::OnlyKeptForms(problems) || (sound && !problems.empty()))
          Fail("the item is not sound after wiki matching",
               text + "\n" + tolva_test::JoinProblems(problems));
      }
    }
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  NSFNoteClose(note);
  return 0;
}
