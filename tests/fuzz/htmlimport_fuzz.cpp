// libFuzzer target over the HTML import: a fuzzed page with a fuzzed style sheet and options
// chosen or fuzzed, converted through the chunk's AppendHTML or InsertHTML (a text, or the HTML
// a field holds as text) into an item. Whatever the input, the item must stay structurally
// sound; an import that fails must leave it byte for byte as it was.
//
// Input: a byte of switches (1 insert instead of append, 2 the field road, 4 the item holds a
// paragraph first, high bits choose options from a list); a length byte and up to that many
// bytes of options added to the chosen ones; style sheet text up to a NUL (put into a style
// element of the page's head); the rest is the page.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "item_values.h"
#include "platform/notes.h"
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

const char* const kOptions[] = {
    "",
    "SupportRoundtrip=Yes",
    "BasePtSize=12 Size3=14 H1Fmt='Bold 24pt' H4Fmt='Italic 0pt'",
    "errors",
    "CharEncoding=latin1",
    "Charset=ISO-8859-2",
    "MarkPassthruHTML=Yes PassthruHTMLStart={{ PassthruHTMLEnd=}}",
    "clean upper omit",
    "EMMultiplier=0.5 AllowZeroSize=Yes",
    "TitleField=Subject StoreMetaData=Yes",
    "BrisalEditor=yes",
    "CharEncoding=utf8 Wrap=0",
    "ResolveDoclinks=Yes BasePathname=/base RetrieveURLImages=Yes ResolveLocalResources=Yes",
    "UseForOnClick=onmousedown LoadType=Immediate BlankAltString=- AutoAttachFiles=Yes",
};

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "htmlimport_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

std::vector<uint8_t> TextRecordValue(const std::string& text, bool paragraphFirst) {
  std::vector<uint8_t> v = {1, 0};  // composite
  if (paragraphFirst) v.insert(v.end(), {0x81, 2});
  const size_t n = std::min<size_t>(text.size(), 60000);
  const size_t length = 8 + n;
  const uint8_t header[8] = {0x85, 0xFF, uint8_t(length & 0xFF), uint8_t(length >> 8), 1, 0, 0, 10};
  v.insert(v.end(), header, header + 8);
  v.insert(v.end(), text.begin(), text.begin() + static_cast<long>(n));
  if (v.size() & 1) v.push_back(0);
  return v;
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
  const uint8_t switches = in.Byte();
  std::string options = kOptions[(switches >> 3) % std::size(kOptions)];
  const std::string extra = in.ShortText();
  if (!extra.empty()) options += " " + extra;
  const std::string css = in.TextToNul();
  std::string page = std::string(in.RestView());
  if (!css.empty()) page = "<html><head><style>" + css + "</style></head><body>" + page + "</body></html>";

  const bool field = switches & 2;
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(gDb, &note) != NOERROR) Fail("no note");
  if (field || (switches & 4)) {
    const std::vector<uint8_t> value = TextRecordValue(field ? page : std::string(), switches & 4);
    NSFItemAppend(note, 0, kItem, sizeof kItem - 1, 1, value.data() + 2, static_cast<DWORD>(value.size() - 2));
  }
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 1) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk) {
        const auto before = tolva_fuzz::ItemValues(note, kItem);
        const char* type = field ? "BodyContext" : "INLINE";
        if (switches & 1)
          chunk->InsertHTML(type, page.c_str(), options.c_str());
        else
          chunk->AppendHTML(type, page.c_str(), options.c_str());
        const auto after = tolva_fuzz::ItemValues(note, kItem);
        if (chunk->Status != 0) {
          if (after != before) Fail("a failed import changed the item", options);
        } else {
          auto problems = tolva_test::CheckCompositeValues(after);
          if (!problems.empty()) Fail("the item is not sound", options + "\n" + tolva_test::JoinProblems(problems));
          problems = tolva_test::CheckRecordStream(after);
          if (!problems.empty())
            Fail("the record stream is not sound", options + "\n" + tolva_test::JoinProblems(problems));
        }
      }
    }
  }
  NSFNoteClose(note);
  return 0;
}
