// libFuzzer target over the item operations: damaged stored values through the copier, the
// scans and the checksum, the "$FileData" reader and export, the link-table look-up and the
// CD-file import; random LMBCS text and patterns through the wildcard finder and replacement;
// random text through the character-set conversions.
//
// Input: a mode byte, then the mode's data:
//   0 copy, 1 scans, 2 file data, 3 link look-up, 4 CD file: up to eight values, each a WORD
//     length and that many bytes (type word first), stored as the item's values as they stand,
//     damage included (the link look-up stores them as "$Links"); mode 4 writes the bytes
//     after the mode byte as a CD file instead;
//   5 wildcards: a flag byte (wildcards, case, accents, word boundaries, user replace), a WORD
//     pattern length, the pattern, the text;
//   6 conversions: a WORD character-set id index, a WORD destination size, a line-mode byte,
//     the text.
// Nothing may crash, read or write out of bounds, or leave tracked memory in use; answers must
// stay inside their texts and buffers.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "item/copier.h"
#include "item/filedata.h"
#include "item/links.h"
#include "item/scans.h"
#include "item/wildcard.h"
#include "platform/notes.h"
#include "records/context.h"
#include "records/records.h"
#include "records/writer.h"
#include "session/charset.h"
#include "session/memory.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;

void Fail(const char* what) {
  std::fprintf(stderr, "item_fuzz: %s\n", what);
  __builtin_trap();
}

// The values as items of `name` of a new note, damage included.
NOTEHANDLE NoteWith(const char* name, Input& in) {
  return tolva_fuzz::NoteWithValues(gDb, name, in.Values(), tolva_fuzz::Stored::kDamaged);
}

void Copy(Input& in) {
  NOTEHANDLE source = NoteWith("Body", in);
  NOTEHANDLE target = 0;
  if (NSFNoteCreate(gDb, &target) != NOERROR) Fail("no note");
  {
    TolvaRTItem from(gSession), to(gSession);
    from.ConnectBackend(source, "Body", 0);
    to.ConnectBackend(target, "Body", 1);
    if (from.hNote && to.state) {
      CopyRichTextItem(&from, &to, 0);
      if (to.state->outputList) Fail("the copy left an output list");
    }
  }
  NSFNoteClose(target);
  NSFNoteClose(source);
}

void Scans(Input& in) {
  NOTEHANDLE note = NoteWith("Body", in);
  {
    TolvaRTItem item(gSession);
    item.ConnectBackend(note, "Body", 0);
    char name[32];
    FindElementOfKinds(&item, "*", name);
    FindElementOfKinds(&item, "+", name);
    DWORD counts[25] = {};
    CountRenderingFeatures(note, nullptr, counts);
    ElementRef* list = nullptr;
    CollectEmbeddedElementNames(&item, &list, 1);
    for (ElementRef* e = list; e; e = e->next)
      if (e->text.size() > kElementNameMax) Fail("an element name passed its bound");
    FreeElementRefs(list);
    char digits[100];
    ItemChecksumText(note, "Body", digits, 31, 31);
    if (std::strlen(digits) != 93 && std::strlen(digits) != 0) Fail("checksum digits");
  }
  NSFNoteClose(note);
}

void FileData(Input& in) {
  NOTEHANDLE note = NoteWith("$FileData", in);
  std::string content;
  for (int mode = 0; mode < 4; ++mode)
    ReadItemContent(note, "$FileData", &content, mode & 1, mode < 2, mode & 1, mode & 2);
  std::string path = FuzzEnv::Get().root + "/export.bin";
  if (ExportFileResource(note, path.c_str()) != NOERROR && access(path.c_str(), F_OK) == 0)
    Fail("a failed export left its file");
  unlink(path.c_str());
  NSFNoteClose(note);
}

void Links(Input& in) {
  NOTEHANDLE note = NoteWith("$Links", in);
  BYTE link[kNoteLinkSize];
  for (WORD index : {0, 1, 2, 7, 1000, 65535}) FindLinkEntry(note, link, index, true, true);
  NSFNoteClose(note);
}

void CdFile(Input& in) {
  std::string path = FuzzEnv::Get().root + "/in.cd";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::string rest = in.Rest();
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fclose(f);
  }
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(gDb, &note) != NOERROR) Fail("no note");
  {
    TolvaRTItem item(gSession);
    item.ConnectBackend(note, "Body", 1);
    auto* context = new ProcessingContext{};
    context->session = gSession;
    context->writer.session = gSession;
    context->writer.item = &item;
    context->writer.note = note;
    context->writer.itemName = item.itemName;
    if (BeginOutputSegment(&context->writer) == NOERROR)
      InsertCDFileRecords(path.c_str(), context);
    FreeRecordList(gSession, item.state->outputList);
    item.state->outputList = nullptr;
    FreeOutputBuffers(&context->writer, 0);
    delete context;
  }
  NSFNoteClose(note);
  unlink(path.c_str());
}

void Wildcards(Input& in) {
  BYTE flags = in.Byte();
  std::string pattern = in.Take(in.Word());
  std::string text = in.Take(65535);
  WORD length = 0;
  int at = FindTextWildcard(text.data(), WORD(text.size()), pattern.data(), WORD(pattern.size()),
                            flags & 1, flags & 2, flags & 4, flags & 8, &length,
                            gSession->globals->charsetInfo);
  if (at >= 0 && (length == 0 || size_t(at) + length > text.size())) Fail("match outside the text");
  WildcardReplace r;
  r.search = pattern.data();
  r.searchLength = DWORD(pattern.size());
  r.replacement = "<>";
  r.action = (flags & 16) ? kActionUserReplaceText : 0;
  r.wildcards = flags & 1;
  r.caseSensitive = flags & 2;
  r.accentSensitive = flags & 4;
  r.wordBoundaries = flags & 8;
  r.info = gSession->globals->charsetInfo;
  if (pattern.empty()) return;
  std::string replaced = ReplaceTextWildcard(text, r);
  if (at < 0 && replaced != text) Fail("a text without a match changed");
}

void Conversions(Input& in) {
  static const WORD kSets[] = {0, 31, 32, 38, 80, 82, 160, 170, 171, 26, 27, 28, 3303, 3308,
                               64, 3358, 256, 3275, 9999};
  WORD set = kSets[in.Word() % (sizeof kSets / sizeof kSets[0])];
  WORD size = in.Word() % 300 + 1;
  BYTE lineMode = in.Byte() & 1;
  std::string text = in.Rest();
  std::vector<char> out(size + 16, '\x7f');
  WORD n = ConvertFromLMBCS(gSession, text.data(), WORD(text.size() > 65534 ? 65534 : text.size()),
                            out.data(), size, set, lineMode);
  if (n >= size || out[n] != 0 || out[size] != '\x7f') Fail("ConvertFromLMBCS out of bounds");
  n = ConvertToLMBCS(gSession, text.data(), WORD(text.size() > 65534 ? 65534 : text.size()),
                     out.data(), size, set);
  if (n >= size || out[n] != 0 || out[size] != '\x7f') Fail("ConvertToLMBCS out of bounds");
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
  switch (in.Byte() % 7) {
    case 0: Copy(in); break;
    case 1: Scans(in); break;
    case 2: FileData(in); break;
    case 3: Links(in); break;
    case 4: CdFile(in); break;
    case 5: Wildcards(in); break;
    default: Conversions(in); break;
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  return 0;
}
