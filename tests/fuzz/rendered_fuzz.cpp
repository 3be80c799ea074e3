// libFuzzer target over documents rendered through fuzzed forms, then rendered back into the
// item as design: RenderNoteBackend (the form given by handle) or AppendRenderedNote (the form
// found by name, after a small body of the item's own), with FormulaTrue= choices, then
// GenerateHTML with DesignToHTML= Yes (records replaced), another value (records kept and
// flagged) or No (nothing written back). The form's body may name the stored subform "S",
// which holds a field and itself. Whenever the form and the document's rich text were sound,
// the item must be sound after each step; no tracked memory stays in use.
//
// Input: a byte of switches (bit 0: AppendRenderedNote; bits 1-2: the FormulaTrue= choice;
// bits 3-4: the design rendering: none, Yes, Keep, No); three texts, each a length byte and
// that many bytes (the document's Subject, Colours and Shade); then up to nine values, each a
// WORD length and that many bytes (type word first): the first is the document's rich-text
// item Rich, the others the form's $Body.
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
#include "support/cd_builder.h"
#include "support/cd_checker.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;
using tolva_test::CdRecord;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
const char kItem[] = "Body";
const char kForm[] = "F";

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "rendered_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

void SetText(NOTEHANDLE note, const char* name, const std::string& text) {
  NSFItemAppend(note, ITEM_SUMMARY, name, static_cast<WORD>(std::strlen(name)), TYPE_TEXT,
                text.data(), static_cast<DWORD>(text.size()));
}

NOTEID SaveDesign(NOTEHANDLE note, const char* title, const char* flags) {
  WORD noteClass = NOTE_CLASS_FORM;
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  NSFItemSetText(note, "$TITLE", title, MAXWORD);
  NSFItemSetText(note, "$Flags", flags, MAXWORD);
  if (NSFNoteUpdate(note, 0) != NOERROR) Fail("a design note could not be saved");
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  return id;
}

// The subform S: text, the field Subject, an element naming S itself, text.
void StoreSubform() {
  CdRecord begin(tolva_test::sig::kBegin), end(tolva_test::sig::kEnd);
  begin.AddWord(0).AddWord(0xFF8A);
  end.AddWord(0).AddWord(0xFF8A);
  CdRecord field(0xFF8A);
  field.SizeTo(36).SetWord(6, TYPE_TEXT).SetDword(18, tolva_test::FontId());
  field.SetWord(30, 7).AddText("Subject");
  CdRecord sBegin(tolva_test::sig::kBegin), sEnd(tolva_test::sig::kEnd);
  sBegin.AddWord(0).AddWord(tolva_test::sig::kV4HotspotBegin);
  sEnd.AddWord(0).AddWord(tolva_test::sig::kV4HotspotEnd);
  const std::vector<CdRecord> body = {
      tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("sub "),
      begin, field, end, sBegin,
      tolva_test::CdHotspotBegin(14, 8, "S", tolva_test::sig::kV4HotspotBegin),
      tolva_test::CdHotspotEnd(tolva_test::sig::kV4HotspotEnd), sEnd,
      tolva_test::CdText(" end")};
  const tolva_test::Bytes value = tolva_test::CompositeValue(body);
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(
      gDb, "$Body", {std::string(value.begin(), value.end())}, tolva_fuzz::Stored::kChecked);
  SaveDesign(note, "S", "U");
  NSFNoteClose(note);
}

std::vector<std::vector<uint8_t>> Values(NOTEHANDLE note) {
  return tolva_fuzz::ItemValues(note, kItem);
}

void ExpectSound(NOTEHANDLE note, bool inputSound, const char* step) {
  const auto problems = tolva_test::CheckCompositeValues(Values(note));
  if (!tolva_fuzz::OnlyKeptForms(problems) || (inputSound && !problems.empty()))
    Fail(step, tolva_test::JoinProblems(problems));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase();
  gSession = new LSXLsiSession();
  StoreSubform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 100000) return 0;
  Input in(data, size);
  const uint8_t switches = in.Byte();
  const std::string subject = in.ShortText(), colours = in.ShortText(), shade = in.ShortText();
  std::vector<std::string> values = in.Values(9);
  std::vector<std::string> rich;
  if (!values.empty()) {
    rich.push_back(values.front());
    values.erase(values.begin());
  }
  const bool inputSound = tolva_fuzz::ValuesSound(values) && tolva_fuzz::ValuesSound(rich);

  static const char* const kFormulaTrue[] = {"", "FormulaTrue=all", "FormulaTrue='edit,new'",
                                             "FormulaTrue=none"};
  static const char* const kDesign[] = {nullptr, "DesignToHTML=Yes", "DesignToHTML=Keep",
                                        "DesignToHTML=No"};
  const bool append = switches & 1;
  const char* properties = kFormulaTrue[(switches >> 1) & 3];
  const char* design = kDesign[(switches >> 3) & 3];

  NOTEHANDLE form =
      tolva_fuzz::NoteWithValues(gDb, "$Body", values, tolva_fuzz::Stored::kChecked);
  const NOTEID formId = SaveDesign(form, kForm, "");
  NOTEHANDLE document = tolva_fuzz::NoteWithValues(gDb, "Rich", rich, tolva_fuzz::Stored::kChecked);
  SetText(document, "Form", kForm);
  SetText(document, "Subject", subject);
  SetText(document, "Colours", colours);
  SetText(document, "Shade", shade);
  static const char kOwn[] = "\x01\x00\x81\x02\x85\xff\x0a\x00\x01\x00\x00\x0ahi";
  const std::string own(kOwn, sizeof kOwn - 1);
  NOTEHANDLE target = tolva_fuzz::NoteWithValues(gDb, kItem, append ? std::vector<std::string>{own}
                                                                    : std::vector<std::string>{},
                                                 tolva_fuzz::Stored::kChecked);

  const DWORD inUse = TrackedBlocksInUse(gSession);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(target, kItem, 1) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      if (append) {
        if (item.chunk) item.chunk->AppendRenderedNote(document, kForm, nullptr);
      } else {
        item.RenderNoteBackend(document, form, properties);
      }
      ExpectSound(target, inputSound, "the item is not sound after the rendering");
      std::unique_ptr<TolvaRTChunk> chunk(design ? item.DefineChunk("Everything") : nullptr);
      if (chunk) {
        const WORD length = static_cast<WORD>(std::strlen(design));
        if (char* text = chunk->GenerateHTML(nullptr, "XHTML", design, length)) {
          if (!std::memchr(text, 0, 65406)) Fail("the returned text is not terminated");
          TOLVA_FREE(gSession, text);
        }
        ExpectSound(target, inputSound, "the item is not sound after the design rendering");
      }
    }
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  NSFNoteClose(target);
  NSFNoteClose(document);
  NSFNoteClose(form);
  NSFNoteDelete(gDb, formId, 0);
  return 0;
}
