// libFuzzer target over pictures and graphics: the size readers on fuzzed picture bytes, the
// import of a fuzzed picture or bitmap file into rich text (picture runs, the built-in bitmap
// import and its CD file), the bitmap conversion fed fuzzed records, and the graphic check and
// repair over fuzzed records. Whatever the input, what the library writes must be
// structurally sound, VerifyGraphics must leave the item as it was, and no tracked memory may
// stay in use.
//
// Input: a selector byte, then by selector % 6:
//   0  picture bytes for the size readers;
//   1  a kind byte (GIF, PNG, JPEG, BMP), then the picture file's bytes to import;
//   2  bitmap records for the conversion: WORD signature, WORD length, that many bytes, ...;
//   3  up to eight values, each a WORD length and that many bytes (type word first);
//   4  a code byte, then values as for 3: the graphic queries, setters and actions (size,
//      pixel flag, reset, storage and back, encoded value, attachment facts, icons); queries
//      must leave the item as it was, storage then inline must give the records back;
//   5  the bytes of a storage attachment to restore.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/images.h"
#include "attachments/scanner.h"
#include "attachments/storage.h"
#include "engine/graphics.h"
#include "fuzz_env.h"
#include "item_values.h"
#include "platform/assist/assist.h"
#include "platform/bitmap.h"
#include "platform/notes.h"
#include "records/context.h"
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
using tolva_fuzz::OnlyKeptForms;

// The values that hold records: a value of its type word alone holds none, and a rewrite may
// drop it where it stood (the records, which are what must come back, are the same).
std::vector<std::vector<uint8_t>> WithRecords(std::vector<std::vector<uint8_t>> values) {
  std::erase_if(values, [](const std::vector<uint8_t>& v) { return v.size() <= 2; });
  return values;
}

void ExpectSound(NOTEHANDLE note, bool inputSound, const char* what) {
  auto problems = tolva_test::CheckCompositeValues(Values(note));
  if (!OnlyKeptForms(problems) || (inputSound && !problems.empty()))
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

// Query codes: read-only passes, the item must stay as it was.
const WORD kQueries[] = {action::kGraphicHeight, action::kGraphicWidth, action::kImageInPixels,
                         action::kGraphicFormat, action::kGraphicOffset, action::kGraphicRatio,
                         action::kGraphicUnit, action::kGraphicIdentifier,
                         action::kGraphicStorageQuery, action::kGraphicMD5, action::kGraphicLen,
                         action::kGraphicExt, action::kGraphicAltText, action::kGraphicHeightPX,
                         action::kGraphicWidthPX, action::kGraphicUnitAbbrev,
                         action::kClientEventData, action::kEventDataPart,
                         action::kAttachmentTime, action::kFileSize, action::kStoredSize,
                         action::kAttachmentMD5, action::kAttachmentCompression,
                         action::kResourceName};

void Actions(Input& in) {
  const BYTE code = in.Byte();
  const std::vector<std::string> values = in.Values();
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, values, tolva_fuzz::Stored::kComposite);
  // Judged as stored (each value a composite one, whatever its own type word said).
  const bool inputSound = tolva_test::CheckCompositeValues(Values(note)).empty();
  static const char kFile[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  AttachBufferAsFile(0, note, "a.gif", kFile, sizeof kFile - 1);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk) {
        const auto before = Values(note);
        switch (code % 8) {
          case 0:
            for (WORD q : kQueries) {
              chunk->AlterRichText(q, 2621, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
              if (Values(note) != before) Fail("a graphic query changed the item");
            }
            break;
          case 1:
            chunk->AlterRichText(action::kSetGraphicWidth, 0, code, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
            chunk->AlterRichText(action::kSetImageInPixels, 0, code & 1, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
            chunk->ResetGraphicDimensions(0, nullptr);
            break;
          case 2: {
            // A rewrite that stores nothing gives the item's normal form; stored and brought
            // back inline, the item must come back to it.
            chunk->SetPropertyText("GraphicStorage", "inline", 0);
            const bool normalOk = chunk->Status == 0;
            const auto normal = Values(note);
            chunk->SetPropertyText("GraphicStorage", "storage", 0);
            const bool stored =
                chunk->Status == 0 && FindAttachmentByName(note, "Graphic", 7, nullptr, 0) == 0;
            if (chunk->Status == 0) ExpectSound(note, inputSound, "not sound after storage");
            chunk->SetPropertyText("GraphicStorage", "inline", 0);
            if (normalOk && stored && chunk->Status == 0 && WithRecords(Values(note)) != WithRecords(normal))
              Fail("storage then inline did not give the records back");
            break;
          }
          case 3:
            chunk->GetEncodedValue(0, code & 1, (code >> 3) % 3);
            if (Values(note) != before) Fail("GetEncodedValue changed the item");
            break;
          case 4:
            chunk->RefreshAttachmentIcon(code & 1, "PrefixText=x.doc SuffixText=y");
            break;
          case 5:
            chunk->RenameAttachment("renamed.txt", "HorizIcon=Yes");
            break;
          case 6:
            chunk->ConvertBitmaps("");
            break;
          default:
            chunk->AlterRichText(action::kLinkURL, kPropertyLinkURL, 0, 0, 0, "http://x/",
                                 nullptr, nullptr, nullptr);
            break;
        }
        // What an action rewrote must be sound; an item it left alone keeps its own damage.
        if (chunk->Status == 0 && Values(note) != before)
          ExpectSound(note, inputSound, "not sound after a graphic action");
      }
    }
  }
  NSFNoteClose(note);
}

// A stored graphic whose attachment holds the fuzzed bytes, brought back inline.
void Restore(const std::string& bytes) {
  std::vector<BYTE> value = {0x81, 0x02};
  auto record = [&value](std::vector<BYTE> r) {
    value.insert(value.end(), r.begin(), r.end());
    if (r.size() & 1) value.push_back(0);
  };
  std::vector<BYTE> graphic(28, 0);
  graphic[0] = 153;
  graphic[2] = 28;
  graphic[24] = 2;
  record(graphic);
  std::vector<BYTE> link(24, 0);
  link[0] = 0xC4;
  link[1] = 0xFF;
  link[2] = 31;
  link[4] = 1;
  link[6] = 1;
  link[10] = 7;
  for (char c : std::string("Graphic")) link.push_back(BYTE(c));
  record(link);
  std::vector<BYTE> placeholder(38, 0);
  placeholder[0] = 149;
  placeholder[2] = 38;
  record(placeholder);
  record({0x85, 0xFF, 10, 0, 1, 0, 0, 10, 'h', 'i'});
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(gDb, &note) != NOERROR) Fail("no note");
  NSFItemAppend(note, 0, kItem, sizeof kItem - 1, TYPE_COMPOSITE, value.data(), DWORD(value.size()));
  AttachBufferAsFile(0, note, "Graphic", bytes.data(), DWORD(bytes.size()));
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk) {
        const auto before = Values(note);
        chunk->SetPropertyText("GraphicStorage", "inline", 0);
        if (chunk->Status != 0 && Values(note) != before) Fail("a failed restore changed the item");
        if (chunk->Status == 0) ExpectSound(note, false, "not sound after a restore");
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
  switch (in.Byte() % 6) {
    case 0: SizeReaders(in.Rest()); break;
    case 1: Import(in); break;
    case 2: Conversion(in); break;
    case 3: Repair(in); break;
    case 4: Actions(in); break;
    default: Restore(in.Rest()); break;
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  return 0;
}
