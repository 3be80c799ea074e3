// libFuzzer target over the element builders and describers: random property strings, texts
// and numbers into every builder (the records go into a capture list through the writer's
// redirect and are checked by the structural checker), the describers over random records,
// and ParseAreaCoordinates over random shape and coordinate texts.
//
// Input: a selector byte, a WORD number, then up to four texts, each a WORD length and that
// many bytes (property string, text, second text, third text); the rest is one record for the
// describers. A builder may refuse its input; whatever it wrote must keep every length inside
// its record, and the builders that close what they open must leave a sound stream.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fuzz_env.h"
#include "item/build_attachment.h"
#include "platform/notes.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/build_hotspot.h"
#include "records/build_image.h"
#include "records/build_imagemap.h"
#include "records/build_layer.h"
#include "records/build_link.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/describe.h"
#include "records/records.h"
#include "session/session.h"
#include "support/cd_checker.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

LSXLsiSession* gSession = nullptr;
TolvaRTItem* gItem = nullptr;
TolvaRTChunk* gChunk = nullptr;
std::string gFile;
// The record at hand of an image map: the end of a graphic.
BYTE gGraphicEnd[6] = {222, 6, 1, 0, 153, 0};
RecordNode gAtHand;

struct Passed {
  WORD signature;
  std::vector<BYTE> bytes;
};

STATUS Keep(const BYTE* record, WORD signature, WORD length, void* list) {
  static_cast<std::vector<Passed>*>(list)->push_back({signature, std::vector<BYTE>(record, record + length)});
  return NOERROR;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "builders_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

void SetEvents(WORD count, const std::vector<std::string>& texts) {
  for (int i = 1; i <= 6; ++i) gChunk->CleanupEventRetString(i);
  for (size_t i = 0; i < texts.size() && i < 6; ++i) {
    gChunk->eventRetStrings[i] = new char[texts[i].size() + 1];
    std::memcpy(gChunk->eventRetStrings[i], texts[i].c_str(), texts[i].size() + 1);
  }
  gChunk->EventRetshort1 = count;
}

// The captured records as values of at most one segment each, and the checker's verdict.
void Check(const std::vector<Passed>& records, bool whole, int selector) {
  std::vector<std::vector<uint8_t>> values(1, std::vector<uint8_t>{1, 0});
  for (const Passed& p : records) {
    if (values.back().size() + p.bytes.size() + 1 > 65406) values.push_back({1, 0});
    values.back().insert(values.back().end(), p.bytes.begin(), p.bytes.end());
    if (p.bytes.size() & 1) values.back().push_back(0);
  }
  for (const std::string& problem : tolva_test::CheckRecordStream(values)) {
    // Record rules (prefixed by the value) and sizes hold whatever a builder was given.
    bool sizes = problem.rfind("value ", 0) == 0 ||
                 problem.find("lengths describe") != std::string::npos ||
                 problem.find("shorter than its fixed") != std::string::npos;
    if (whole || sizes) Fail("unsound records", std::to_string(selector) + ": " + problem);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv& env = FuzzEnv::Get();
  if (NSFDbCreate("fuzz.nsf", 0, TRUE) != NOERROR) std::abort();
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  NOTEID id = 0;
  if (NSFDbOpen("fuzz.nsf", &db) || NSFNoteCreate(db, &note) || NSFNoteUpdate(note, 0)) std::abort();
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  NSFDbClose(db);
  gSession = new LSXLsiSession();
  gItem = new TolvaRTItem(gSession);
  if (gItem->Connect("", "fuzz.nsf", id, "Body", 1, nullptr)) std::abort();
  gChunk = gItem->chunk ? gItem->chunk : gItem->DefineChunk("Everything");
  if (!gChunk || AllocateFieldBuffers(gChunk)) std::abort();
  gFile = env.data + "/file.txt";
  std::FILE* f = std::fopen(gFile.c_str(), "wb");
  std::fputs("attached", f);
  std::fclose(f);
  SetTableColumns(gSession, 64, 720);
  gAtHand.signature = 222;
  gAtHand.length = 6;
  gAtHand.bytes = gGraphicEnd;
  gBuilderHooks.importRecordAtHand = [](const WriterContext*) -> RecordNode* { return &gAtHand; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 20000) return 0;
  Input in(data, size);
  const uint8_t selector = in.Byte();
  const uint16_t number = in.Word();
  std::string texts[4];
  for (std::string& t : texts) t = in.Take(in.Word()).c_str();  // texts end at a zero byte
  std::string record = in.Rest();

  auto context = std::make_unique<ProcessingContext>();
  std::vector<Passed> passed;
  context->session = gSession;
  context->chunk = gChunk;
  context->note = gItem->hNote;
  context->writer.session = gSession;
  context->writer.item = gItem;
  context->writer.note = gItem->hNote;
  context->writer.redirectList = &passed;
  context->writer.redirectAppend = Keep;
  // A builder writes inside an item, in the paragraph a pass stands in: as a pass starts, the
  // current definition is the plain one, id 1, and the item holds it before what is built (a
  // table ends by referring to it again).
  WritePlainPabdef(context->writer.currentPabDefinition, 70, 1, 0x0100);
  const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 1, 0};
  std::memcpy(context->writer.currentPabReference, reference, sizeof reference);
  passed.push_back({SIG_CD_PABDEFINITION, std::vector<BYTE>(context->writer.currentPabDefinition,
                                                            context->writer.currentPabDefinition + 70)});
  context->properties = texts[0].c_str();
  const char* props = texts[0].c_str();
  std::memcpy(gSession->returnBuffer, texts[3].data(), texts[3].size());
  gSession->returnLength = static_cast<WORD>(texts[3].size());
  context->hotspotCodeKind = number % 5;
  bool unfinished = texts[0].find("Unfinished") != std::string::npos;
  bool whole = false;
  STATUS st = NOERROR;
  switch (selector % 14) {
    case 0:
      gSession->globals->tableTexts[0] = texts[1].data();
      gSession->globals->tableTexts[1] = texts[2].data();
      TableFitToWindow = number & 1;
      st = BuildTable(static_cast<WORD>(number % 4 + 1), static_cast<WORD>((number >> 2) % 3 + 1), context.get());
      gSession->globals->tableTexts[0] = gSession->globals->tableTexts[1] = nullptr;
      whole = true;
      break;
    case 1: st = BuildLayer(number, context.get(), props, texts[1].c_str()); whole = true; break;
    case 2:
      st = BuildImage(3, 19, texts[1].c_str(), props, number & 1, context.get(), number, number >> 3,
                      texts[2].c_str(), texts[3].c_str(), nullptr, nullptr, texts[2].c_str());
      whole = !(number & 1) && texts[0].find("MakeInLine") == std::string::npos;
      break;
    case 3: st = BuildURLLinkHotspot(texts[1].c_str(), 0, texts[2].c_str(), 0, context.get(), number & 1); whole = true; break;
    case 4: st = BuildPopupHotspot(texts[1].c_str(), texts[2].c_str(), props, context.get()); whole = true; break;
    case 5:
      SetEvents(number % 5, {texts[1], texts[2], texts[3], texts[0]});
      st = BuildDoclinkHotspot(texts[1].c_str(), 0, context.get(), 0);
      whole = gChunk->EventRetshort1 != 1;
      break;
    case 6:
      SetEvents(0, {});
      st = BuildHypertextLink(texts[1].c_str(), texts[2].c_str(), number, props, context.get());
      whole = true;
      break;
    case 7: {
      static const WORD kKinds[] = {1, 2, 3, 14, 22, 24, 35, 5};
      static const DWORD kFlags[] = {0, 0x10, 0x40010, 0x100, 0x200000, 4, 0xC, 8};
      st = BuildHotspot(kKinds[number & 7], kFlags[(number >> 3) & 7], texts[1].c_str(), 0, props, 0, context.get());
      whole = !unfinished;
      break;
    }
    case 8:
      st = BuildField(1, gItem, texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), nullptr, 0, nullptr, 0,
                      nullptr, 0, nullptr, texts[2].c_str(), 0, texts[1].c_str(), props, nullptr, gChunk);
      if (!st) {
        SetEvents(number % 7, {texts[3], "Javascript:" + texts[2], "LotusScript:Exiting:" + texts[1]});
        st = BuildFieldEvents(nullptr, number & 1 ? texts[1].c_str() : nullptr, 1, "Modify", context.get());
        whole = true;
      }
      break;
    case 9:
      st = BuildAttachmentHotspot(gFile.c_str(), texts[1].c_str(), texts[2].c_str(), number & 1,
                                  ("AlreadyAttached=Yes " + texts[0]).c_str(), context.get());
      whole = true;
      break;
    case 10: st = ParseImageProperties(number, texts[1].c_str(), props, context.get()); whole = true; break;
    case 11:
      st = BuildImageMap(texts[1].c_str(), texts[2].c_str(), number & 1 ? texts[3].c_str() : nullptr,
                         texts[0].c_str(), texts[3].c_str(), 1, number & 2, props, 0, context.get());
      break;
    case 12: {
      BYTE out[kAreaCoordinatesMax];
      WORD n = ParseAreaCoordinates(gSession, texts[1].c_str(), texts[2].c_str(), out);
      if (n > kAreaCoordinatesMax) Fail("coordinates past their room", std::to_string(n));
      break;
    }
    default: {
      // Describers over one random record, whole and as the node before a second one.
      std::vector<BYTE> r(record.begin(), record.end());
      RecordNode second, first;
      std::vector<BYTE> tail(r.begin() + static_cast<long>(r.size() / 2), r.end());
      first.signature = number;
      first.length = static_cast<DWORD>(r.size() / 2);
      first.bytes = r.data();
      first.next = &second;
      second.signature = 210;
      second.length = static_cast<DWORD>(tail.size());
      second.bytes = tail.data();
      std::string out;
      DWORD done[32] = {};
      for (WORD index = 0; index <= kTablePropertiesAll; ++index) {
        DescribeLayerPosition(r.data(), first.length, &out, index, nullptr);
        DescribeTableDisplay(r.data(), first.length, &out, index, done, index & 1);
        DescribeTableTabs(r.data(), first.length, &out, index, nullptr, index & 1);
        DescribeTableStyle(r.data(), first.length, &out, index, nullptr, index & 1);
        DescribeRowCycle(r.data(), first.length, &out, index, nullptr, 0);
        DescribeAltText(r.data(), first.length, &out, index, nullptr);
        DescribeCaption(r.data(), first.length, &out, index, nullptr);
        DescribeHRProperties(&first, &out, index % 13, nullptr);
        DescribeImageMap(&first, &out, index, nullptr);
        DescribeMapArea(&first, &out, index, nullptr);
      }
      BYTE hr[16] = {};
      ParseHRProperties(gSession, 0xFFC9, hr, props, number & 1);
      BYTE colour[14] = {};
      ParseHRProperties(gSession, 210, colour, props, 1);
      break;
    }
  }
  if (!st) Check(passed, whole, selector % 14);
  else Check(passed, false, selector % 14);
  return 0;
}
