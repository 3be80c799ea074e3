// libFuzzer target over the renderer: fuzzed records in a note's item rendered as HTML 4.01,
// XHTML or plain text with fuzzed options; the item must stay byte for byte as it was, the
// returned text must end inside its block, and no tracked memory may stay in use.
//
// Input: a byte of switches (low 2 bits the format, 4 a fixed option set from the list below
// chosen by the next byte, else a byte L and L bytes of option text); then up to eight values,
// each a WORD length and that many bytes (type word first).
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
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
const char kItem[] = "Body";

const char* const kFormats[] = {"HTML", "XHTML", "Plain Text", "XHTML"};
const char* const kOptionSets[] = {
    "",
    "MoveStylesInline=Yes",
    "StandardFontTags=Yes",
    "UsePTags=Yes ForceParagraphs=Yes",
    "SectionsInCSS=Yes KreoLinksSections=Yes",
    "CSSBorders=Yes RespectHiddenFormulas=Yes",
    "MakeURLHotspots=Yes Charset=ISO-8859-2",
    "Generation=Fragment AjaxID=main",
    "ContentTransferEncoding=quoted-printable MaxLineLength=60",
    "ContentTransferEncoding=base64",
    "KreoLinks=Yes",
    "MarkDelimitedHTML=Yes SkipPassthru=Yes",
    "AddNewlines=CRLF PreserveSpaces=Yes",
    "ImageAttachmentsAtBottom=Yes UseXMLEntities=Yes",
};

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "render_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

std::vector<std::vector<uint8_t>> Values(NOTEHANDLE note) {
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
  if (size == 0 || size > 100000) return 0;
  Input in(data, size);
  const uint8_t switches = in.Byte();
  const char* format = kFormats[switches & 3];
  // Chunk by chunk (mode 1, then mode 2 at the end of the pass) or the whole item at once.
  static const char* const kSubDefinitions[] = {nullptr, "Record *", "Paragraph *",
                                                "Table 1; Row *"};
  const char* subDefinition = kSubDefinitions[(switches >> 3) & 3];
  std::string options;
  if (switches & 4) options = kOptionSets[in.Byte() % std::size(kOptionSets)];
  else options = in.Take(in.Byte());
  options = tolva_fuzz::UpToNul(options);
  NOTEHANDLE note =
      tolva_fuzz::NoteWithValues(gDb, kItem, in.Values(), tolva_fuzz::Stored::kComposite);
  const DWORD inUse = TrackedBlocksInUse(gSession);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk) {
        const auto before = Values(note);
        char* text = chunk->GenerateHTML(subDefinition, format, options.c_str(),
                                         static_cast<WORD>(options.size()));
        if (text) {
          if (!std::memchr(text, 0, 65406)) Fail("the returned text is not terminated");
          TOLVA_FREE(gSession, text);
        }
        // DesignToHTML= (other than No) renders the item back into itself: it may change.
        const bool writesBack = FindNoCase(options.c_str(), "DesignToHTML=") != nullptr;
        if (!writesBack && Values(note) != before) Fail("a rendering changed the item", options);
      }
    }
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use", options);
  NSFNoteClose(note);
  return 0;
}
