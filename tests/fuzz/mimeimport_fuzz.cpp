// libFuzzer target over the MIME import: a fuzzed mail read into native MIME part items, or
// fuzzed part items stored directly (headers and bodies as they come, damage included), then
// converted into rich text (from-mime) and written to disk (cid-to-disk); and the text
// decoders on their own. Nothing may crash or leak; a failed conversion must leave the note's
// items as they were; nothing may be written outside the conversion's folder.
//
// Input: a mode byte (0 a mail text, 1 part items, 2 a text body for the decoders), an options
// byte (options from a list, the conversions to run, the decoder's switches), then the rest:
// the mail, or part items as values (a WORD length and that many bytes: a type byte, then
// headers up to a NUL, then the body), or the body.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/mail/mimeitems.h"
#include "convert/mailfile.h"
#include "fuzz_env.h"
#include "import/mimeimport.h"
#include "platform/notes.h"
#include "startup/startup.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;
using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
std::string gOutside;  // the folder that holds the conversion's folder and nothing else

const char* const kOptions[] = {
    "",
    "AllowRemoteImages=No",
    "CSID=82",
    "charset=ISO-8859-1 TitleField=Subject",
    "CharEncoding=latin1",
    "SupportRoundtrip=Yes AutoAttachFiles=Yes",
};

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "mimeimport_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

// Every item of the note, name and value, in order.
std::vector<std::string> NoteItems(NOTEHANDLE note) {
  std::vector<std::string> out;
  NSFItemScan(
      note,
      [](WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD length, void* ctx) -> STATUS {
        auto* v = static_cast<std::vector<std::string>*>(ctx);
        v->push_back(std::string(name, nameLength) + char(flags) +
                     std::string(static_cast<const char*>(value), length));
        return 0;
      },
      &out);
  return out;
}

void CheckNothingOutside() {
  for (const auto& e : fs::directory_iterator(gOutside))
    if (e.path().filename() != "folder") Fail("a file outside the folder", e.path().string());
}

void Convert(NOTEHANDLE note, uint8_t options) {
  const std::string props = kOptions[(options >> 2) % std::size(kOptions)];
  if (options & 1) {
    const auto before = NoteItems(note);
    TolvaRTItem item(gSession);
    if (item.ConnectMimeBackend(note, "Body", 0, nullptr) == 0 && item.IsConnected) {
      const STATUS st = item.ConvertFromMIMEBackend(note, "Body", props.c_str(), 0, nullptr, 0);
      if (st != 0 && NoteItems(note) != before) Fail("a failed conversion changed the note", props);
    }
  }
  if (options & 2) {
    const auto before = NoteItems(note);
    TolvaRTItem item(gSession);
    if (item.ConnectMimeBackend(note, "Body", 0, nullptr) == 0 && item.IsConnected) {
      int converted = 0;
      const STATUS st = item.ConvertCIDToDisk((gOutside + "/folder").c_str(), &converted);
      if (st != 0 && NoteItems(note) != before) Fail("a failed cid conversion changed the note");
      CheckNothingOutside();
    }
    std::error_code ec;
    fs::remove_all(gOutside + "/folder", ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  InstallLibraryHooks();
  gDb = tolva_fuzz::CreateFuzzDatabase("mime.nsf");
  gSession = new LSXLsiSession();
  gOutside = FuzzEnv::Get().root + "/out";
  fs::create_directories(gOutside);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300000) return 0;
  Input in(data, size);
  const uint8_t mode = in.Byte();
  const uint8_t options = in.Byte();
  if (mode % 3 == 2) {
    MimeTextDecode how;
    how.encoding = static_cast<MimeEncoding>(options & 3);
    how.plain = options & 4;
    how.charsetFlags = options & 8;
    std::string out;
    DecodeMimeTextBody(in.RestView(), how, &out);
    return 0;
  }
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(gDb, &note) != NOERROR) Fail("no note");
  if (mode % 3 == 0) {
    const std::string mail(in.RestView());
    if (ImportMailText(gSession, note, mail) == NOERROR) Convert(note, options);
  } else {
    for (const std::string& v : in.Values(12)) {
      if (v.empty()) continue;
      const BYTE type = static_cast<BYTE>(v[0] % 4);
      const size_t nul = v.find('\0', 1);
      const std::string headers = nul == std::string::npos ? v.substr(1) : v.substr(1, nul - 1);
      const std::string body = nul == std::string::npos ? std::string() : v.substr(nul + 1);
      AppendMimePartItem(note, "Body", type, "", headers, body, (v[0] & 4) ? MIME_PART_BODY_IN_DBOBJECT : 0);
    }
    Convert(note, options);
  }
  NSFNoteClose(note);
  return 0;
}
