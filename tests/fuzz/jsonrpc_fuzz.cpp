// libFuzzer target over JSON-RPC scripts: a fuzzed script run on a chunk of a sound item (a
// paragraph of text and a two-by-two table). Every answer must be strict JSON (well-formed
// UTF-8, no raw control character, parsed whole), each response carrying "jsonrpc": "2.0" and
// exactly one of "result" and "error"; the item must stay structurally sound; no tracked
// memory may stay in use.
//
// Input: a byte of switches (bit 0: the chunk "Table 1" instead of "Everything"; bit 1: the
// options StoreResults=Yes; bit 2: the session's entry on the database and note instead of
// the chunk's), then the script text (up to its first NUL).
// Built and run by scripts/fuzz; not part of the test build.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "item_values.h"
#include "json/text.h"
#include "platform/notes.h"
#include "session/memory.h"
#include "support/cd_builder.h"
#include "support/cd_checker.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
std::string gBody;
const char kItem[] = "Body";

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "jsonrpc_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

bool Response(const cJSON* r) {
  if (!cJSON_IsObject(r)) return false;
  const cJSON* version = cJSON_GetObjectItemCaseSensitive(r, "jsonrpc");
  const bool result = cJSON_GetObjectItemCaseSensitive(r, "result") != nullptr;
  const bool error = cJSON_GetObjectItemCaseSensitive(r, "error") != nullptr;
  return cJSON_IsString(version) && std::strcmp(version->valuestring, "2.0") == 0 &&
         result != error && cJSON_GetObjectItemCaseSensitive(r, "id") != nullptr;
}

void CheckAnswers(const char* answers) {
  const std::string text(answers);
  if (WellFormedUtf8(text) != text) Fail("an answer is not UTF-8", text);
  for (unsigned char c : text)
    if (c < 0x20) Fail("an answer holds a raw control character", text);
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithOpts(answers, &end, 1);
  if (!root) Fail("the answers do not parse", text);
  bool ok = cJSON_IsArray(root) ? root->child != nullptr : Response(root);
  for (const cJSON* e = cJSON_IsArray(root) ? root->child : nullptr; e && ok; e = e->next)
    ok = Response(e);
  cJSON_Delete(root);
  if (!ok) Fail("an answer is not a JSON-RPC 2.0 response", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase();
  gSession = new LSXLsiSession();
  using namespace tolva_test;
  const Bytes body = CompositeValue(
      {CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("Hello world"),
       CdParagraph(), CdTableBegin(), CdTableCell(0, 0), CdText("a"), CdTableCell(0, 1),
       CdText("b"), CdTableCell(1, 0), CdText("c"), CdTableCell(1, 1), CdText("d"),
       CdTableEnd(), CdParagraph(), CdText("The end")});
  gBody.assign(body.begin(), body.end());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 100000) return 0;
  Input in(data, size);
  const uint8_t switches = in.Byte();
  const std::string script = in.TextToNul();
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, {gBody}, tolva_fuzz::Stored::kChecked);
  const char* options = (switches & 2) ? "StoreResults=Yes" : "";
  const DWORD inUse = TrackedBlocksInUse(gSession);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) || !item.IsConnected) Fail("the item does not connect");
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk((switches & 1) ? "Table 1" : "Everything"));
    if (!chunk) Fail("the chunk is refused");
    char* answers = nullptr;
    if (switches & 4) {
      // The session's entry opens the note on its own; it is saved, so the checks read the
      // database's copy.
      NOTEID id = 0;
      NSFNoteGetInfo(note, _NOTE_ID, &id);
      NSFNoteUpdate(note, UPDATE_FORCE);
      answers = gSession->JSONScript("", "fuzz.nsf", std::to_string(id).c_str(), script.c_str(),
                                     0, options);
    } else {
      answers = chunk->JSONScript(script.c_str(), 0, options);
    }
    if (answers) {
      CheckAnswers(answers);
      gSession->TolvaDeallocPtr(answers);
    }
    chunk.reset();
    auto problems = tolva_test::CheckCompositeValues(tolva_fuzz::ItemValues(note, kItem));
    if (!problems.empty())
      Fail("the item is not sound after the script", script + "\n" + tolva_test::JoinProblems(problems));
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use", script);
  NSFNoteClose(note);
  return 0;
}
