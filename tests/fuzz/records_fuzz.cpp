// libFuzzer target over the record layer: arbitrary bytes as composite values through the
// record walk and through the loader (from the values of a note held in memory), then the
// loaded list written back and the written values checked by the structural checker.
//
// Input: one flag byte (0x01 side text with character references, 0x02 the item is a MIME
// container, 0x04 the emitter's loader option), then up to eight values, each a WORD length
// and that many bytes (type word first). Values are stored in the note as they stand, damage
// included, as a damaged database would hand them over.
// Nothing may crash or leak; a loaded list must be a consistent chain; and what is written
// back must be sound by the record rules wherever the input was.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "item_values.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"
#include "session/memory.h"
#include "session/session.h"
#include "support/cd_checker.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
const char kItem[] = "Body";

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "records_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

struct Walk {
  const BYTE* begin;
  const BYTE* end;
};

STATUS CheckRecord(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* w = static_cast<Walk*>(ctx);
  if (record < w->begin || record + 2 > w->end) Fail("walk handed out a record outside the value");
  if (length > DWORD(w->end - record)) Fail("walk handed out a record longer than the value");
  if (signature == 0) Fail("walk handed out signature 0");
  return NOERROR;
}

// Problems other than header forms: the loader takes records in whatever header form they
// were stored, and the writer keeps them, so only the input can be blamed for those.
std::vector<std::string> Structural(const std::vector<std::string>& problems) {
  std::vector<std::string> out;
  for (const std::string& p : problems)
    if (p.find("header on a record that takes") == std::string::npos) out.push_back(p);
  return out;
}

void CheckChain(const RecordList* list) {
  if (list->first && list->first->previous) Fail("first node has a previous node");
  DWORD count = 0;
  for (const RecordNode* n = list->first; n; n = n->next) {
    if (n->next && n->next->previous != n) Fail("chain links disagree");
    if (n->length && !n->bytes) Fail("node without bytes");
    if (++count > 1000000) Fail("chain does not end");
  }
}

// The values of the item after the write, type word first.
std::vector<std::vector<uint8_t>> ItemValues(NOTEHANDLE note) {
  return tolva_fuzz::ItemValues(note, kItem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase();
  gSession = new LSXLsiSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 200000) return 0;
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::vector<std::string> values = in.Values();

  // The walk over each value on its own.
  bool inputSound = true;
  for (const std::string& v : values) {
    const BYTE* p = reinterpret_cast<const BYTE*>(v.data());
    if (v.size() >= 2) {
      Walk w{p + 2, p + v.size()};
      EnumCompositeBuffer(p + 2, DWORD(v.size() - 2), CheckRecord, &w);
      Walk whole{p, p + v.size()};
      EnumCompositeValue(p, DWORD(v.size()), CheckRecord, &whole);
    }
    if (!tolva_test::CheckCompositeValue(p, v.size()).empty()) inputSound = false;
  }

  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, values, tolva_fuzz::Stored::kDamaged);

  const DWORD inUse = TrackedBlocksInUse(gSession);
  RecordList* loaded = nullptr;
  RecordList* output = nullptr;
  DWORD textAppend = 0;
  WORD autoMerge = 1;
  RecordItemView view{};
  view.session = gSession;
  view.note = note;
  view.itemName = kItem;
  view.containerType = (flags & 2) ? 3 : 0;
  view.loaderOption = (flags & 4) ? 1 : 0;
  view.loadedList = &loaded;
  view.outputList = &output;
  view.textAppend = &textAppend;
  view.autoMergeText = &autoMerge;

  RecordList* list = LoadRichTextRecordsForView(view, nullptr, flags & 1);
  if (!list) Fail("no list");
  CheckChain(list);

  if (!RecordListIncomplete(list)) {
    PackedValues packed;
    if (PackCompositeValues(list, &packed) == NOERROR) {
      for (DWORD i = 0; i < packed.count; ++i) {
        auto problems = tolva_test::CheckCompositeValue(packed.values[i], packed.sizes[i]);
        if (!Structural(problems).empty() || (inputSound && !problems.empty()))
          Fail("packed value is not sound", tolva_test::JoinProblems(problems));
      }
      FreePackedValues(&packed);
    }
    if (view.containerType == 0) {
      STATUS w = WriteRecordsToNote(list, &view);
      if (w == NOERROR) {
        auto written = ItemValues(note);
        for (const auto& v : written) {
          if (v.size() >= 2 && (v[0] | (v[1] << 8)) != TYPE_COMPOSITE) continue;
          auto problems = tolva_test::CheckCompositeValue(v);
          if (!Structural(problems).empty() || (inputSound && !problems.empty()))
            Fail("written value is not sound", tolva_test::JoinProblems(problems));
        }
      }
    }
  } else if (WriteRecordsToNote(list, &view) != ERR_RECORD_SHORT) {
    Fail("an incomplete list was written");
  }

  FreeRecordList(gSession, list);
  FreeRecordList(gSession, loaded);
  FreeRecordList(gSession, output);
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  NSFNoteClose(note);
  return 0;
}
