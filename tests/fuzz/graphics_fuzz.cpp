// libFuzzer target over pictures and graphics: the size readers on fuzzed picture bytes, the
// import of a fuzzed picture or bitmap file into rich text (picture runs, the built-in bitmap
// import and its CD file), the bitmap conversion fed fuzzed records, and the graphic check and
// repair over fuzzed records. Whatever the input, what the library writes must be
// structurally sound, VerifyGraphics must leave the item as it was, and no tracked memory may
// stay in use.
//
// Input: a selector byte, then by selector % 4:
//   0  picture bytes for the size readers;
//   1  a kind byte (GIF, PNG, JPEG, BMP), then the picture file's bytes to import;
//   2  bitmap records for the conversion: WORD signature, WORD length, that many bytes, ...;
//   3  up to eight values, each a WORD length and that many bytes (type word first).
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/images.h"
#include "fuzz_env.h"
#include "item_values.h"
#include "platform/assist/assist.h"
#include "platform/bitmap.h"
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
  std::fprintf(stderr, "graphics_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

std::vector<std::vector<uint8_t>> Values(NOTEHANDLE note) {
  return tolva_fuzz::ItemValues(note, kItem);
}
using tolva_fuzz::OnlyHeaderForms;

void ExpectSound(NOTEHANDLE note, bool inputSound, const char* what) {
  auto problems = tolva_test::CheckCompositeValues(Values(note));
  if (!OnlyHeaderForms(problems) || (inputSound && !problems.empty()))
    Fail(what, tolva_test::JoinProblems(problems));
}

void SizeReaders(const std::string& bytes) {
  const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD n = DWORD(bytes.size());
  WORD w = 0, h = 0;
  for (WORD type = 1; type <= 3; ++type) ReadPictureSize(p, n, type, &w, &h);
  for (WORD kind = 1; kind <= 4; ++kind) PictureSizeOf(p, n, kind, &w, &h);
  GetGIFSize(p, n, &w, &h);
  SniffPictureType(p, n);
  PictureKindOf(p, n);
}

STATUS Collect(void* user, const BYTE* data, DWORD length, DWORD) {
  static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), length);
  return 0;
}

void Conversion(Input& in) {
  GRAPHICCONVERTCTX context = 0;
  while (in.left() >= 4) {
    WORD signature = in.Word();
    std::string record = in.Take(in.Word());
    if (GraphicConvertFeed(&context, signature, reinterpret_cast<const BYTE*>(record.data()),
                           DWORD(record.size())))
      break;
  }
  std::string gif;
  if (context && GraphicConvertFinish(context, 0, 0, Collect, &gif) == 0) {
    WORD w = 0, h = 0;
    if (!PictureSizeOf(reinterpret_cast<const BYTE*>(gif.data()), DWORD(gif.size()), kPictureGif,
                       &w, &h))
      Fail("the conversion wrote no readable GIF");
  }
  if (context) GraphicConvertFree(&context);
}

// A note whose Body holds a paragraph and a text run.
NOTEHANDLE PlainNote() {
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(gDb, &note) != NOERROR) Fail("no note");
  static const BYTE kValue[] = {0x01, 0x00, 0x81, 0x02, 0x85, 0xff, 0x0a, 0x00,
                                0x01, 0x00, 0x00, 0x0a, 0x68, 0x69};
  NSFItemAppend(note, 0, kItem, sizeof kItem - 1, TYPE_COMPOSITE, kValue + 2, sizeof kValue - 2);
  return note;
}

void Import(Input& in) {
  static const char* const kNames[] = {"in.gif", "in.png", "in.jpg", "in.bmp"};
  const char* name = kNames[in.Byte() % 4];
  std::string bytes = in.Rest();
  std::string path = FuzzEnv::Get().root + "/" + name;
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot write the picture file");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  NOTEHANDLE note = PlainNote();
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk && chunk->AppendImportFile(path.c_str(), nullptr) == 0)
        ExpectSound(note, true, "the item is not sound after an import");
    }
  }
  NSFNoteClose(note);
}

void Repair(Input& in) {
  const std::vector<std::string> values = in.Values();
  const bool inputSound = tolva_fuzz::ValuesSound(values);
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, values, tolva_fuzz::Stored::kComposite);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk) {
        std::string room(300, ' ');
        chunk->SetEventRetString(1, room.c_str(), WORD(room.size()));
        chunk->EventRetshort1 = 0;
        const auto before = Values(note);
        chunk->VerifyGraphics(2);
        if (Values(note) != before) Fail("VerifyGraphics changed the item");
        if (chunk->EventRetshort1 > room.size()) Fail("report lines past the report text");
        chunk->EventRetshort1 = 0;
        chunk->FixupGraphics(2, "");
        if (chunk->Status == 0) ExpectSound(note, inputSound, "the item is not sound after repair");
      }
    }
  }
  NSFNoteClose(note);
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
  const DWORD inUse = TrackedBlocksInUse(gSession);
  switch (in.Byte() % 4) {
    case 0: SizeReaders(in.Rest()); break;
    case 1: Import(in); break;
    case 2: Conversion(in); break;
    default: Repair(in); break;
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  return 0;
}
