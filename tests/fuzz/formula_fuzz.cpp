// libFuzzer target over formulas: the compiler on arbitrary text, the decompiler and the
// evaluator on what compiles (on no note, on a note of a temporary database and on items in
// memory), and the compiled-form decoder on arbitrary and on damaged compiled bytes.
//
// The first byte picks the mode:
//   0, 1  the rest is formula text;
//   2     the rest is taken as compiled bytes (the length-checked entry points);
//   3     the rest is formula text, a NUL, then pairs (offset WORD, xor BYTE) that damage the
//         compiled form before it is decoded again.
// With 0x04 in modes 0, 1 and 3 the compiled formula becomes a computed column of a view
// formula (a selection and an item column besides), which is then run or damaged.
// Nothing may crash, leak a memory handle or give back other text than was compiled.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_env.h"
#include "platform/formula/evaluator.h"
#include "platform/formula/formula.h"
#include "platform/formula/program.h"
#include "platform/notes.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;

void Fail(const char* what) {
  std::fprintf(stderr, "formula_fuzz: %s\n", what);
  __builtin_trap();
}

// A small note in memory (never saved) with items of the common types.
NOTEHANDLE SmallNote() {
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(gDb, &note) != NOERROR) return 0;
  NSFItemSetText(note, "Subject", "Hello world", MAXWORD);
  double n = 42.5;
  NSFItemSetNumber(note, "Count", &n);
  TIMEDATE td{};
  td.Innards[0] = 3600 * 100;
  td.Innards[1] = 0x00258000u | 2460000u;
  NSFItemSetTime(note, "When", &td);
  NSFItemAppendTextList(note, "Tags", "alpha", 5, TRUE);
  NSFItemAppendTextList(note, "Tags", "beta", 4, TRUE);
  return note;
}

void Evaluate(HCOMPUTE h, NOTEHANDLE note) {
  DHANDLE result = 0;
  DWORD len = 0;
  BOOL matches = FALSE, shouldDelete = FALSE, modified = FALSE;
  STATUS s = NSFComputeEvaluate(h, note, &result, &len, &matches, &shouldDelete, &modified);
  if (s == NOERROR && result) {
    // The result must be a value the item layer can read whole.
    const void* p = OSLockObject(result);
    if (!p || len < 2) Fail("result handle without a value");
    char text[256];
    WORD textLen = 0;
    ItemValueConvertToText(p, len, ',', text, sizeof text, &textLen);
    OSUnlockObject(result);
  }
  if (result) OSMemFree(result);
}

// Runs a started computation every way there is.
void RunAll(HCOMPUTE h) {
  Evaluate(h, 0);
  NOTEHANDLE note = SmallNote();
  if (note) {
    Evaluate(h, note);
    NSFNoteClose(note);
  }
  formula::MemoryFieldSource fields;
  fields.AppendText("Subject", "memory");
  fields.AppendNumber("Count", 7);
  fields.AppendTextList("Tags", {"x", "y", "z"});
  formula::EvalResult r;
  formula::ComputeRun(h, &fields, &r);
  std::string summary;
  formula::ComputeSummaryBuffer(h, &fields, &summary);
  std::vector<std::pair<std::string, formula::Value>> columns;
  formula::ComputeColumns(h, &fields, &columns);
}

void FromCompiled(const std::string& bytes) {
  DHANDLE text = 0;
  WORD textLen = 0;
  if (NSFFormulaDecompile(bytes.data(), static_cast<DWORD>(bytes.size()), FALSE, &text,
                          &textLen) == NOERROR) {
    const char* p = static_cast<const char*>(OSLockObject(text));
    if (!p || p[textLen] != '\0') Fail("decompiled text without its NUL");
    OSUnlockObject(text);
  }
  if (text) OSMemFree(text);
  HCOMPUTE h = 0;
  if (NSFComputeStart(0, bytes.data(), static_cast<DWORD>(bytes.size()), &h) == NOERROR) {
    RunAll(h);
    NSFComputeStop(h);
  }
}

// A view formula: a selection, a column showing an item, and the compiled formula `column`
// merged as a computed column. False when the composition is refused.
bool Compose(FORMULAHANDLE column, std::string* out) {
  static const char kSelect[] = "SELECT @All";
  FORMULAHANDLE view = 0;
  if (NSFFormulaCompile(nullptr, 0, kSelect, sizeof kSelect - 1, &view, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr) != NOERROR)
    Fail("selection does not compile");
  bool ok = NSFFormulaSummaryItem(view, "Subject", 7) == NOERROR &&
            NSFFormulaSummaryItem(view, "$2", 2) == NOERROR &&
            NSFFormulaMerge(column, view) == NOERROR;
  WORD size = 0;
  if (ok && NSFFormulaGetSize(view, &size) == NOERROR) {
    DWORD held = 0;
    OSMemGetSize(view, &held);
    if (size > held) Fail("composed size past its block");
    const char* p = static_cast<const char*>(OSLockObject(view));
    out->assign(p, size);
    OSUnlockObject(view);
  } else {
    ok = false;
  }
  OSMemFree(view);
  return ok;
}

void FromText(const std::string& source, const std::string& damage, bool compose) {
  FORMULAHANDLE f = 0;
  WORD flen = 0;
  STATUS cs = 0;
  WORD line = 0, column = 0, offset = 0, errLen = 0;
  STATUS s = NSFFormulaCompile(nullptr, 0, source.data(), static_cast<WORD>(source.size()), &f,
                               &flen, &cs, &line, &column, &offset, &errLen);
  if (s != NOERROR) {
    if (f) Fail("failed compile handed out a handle");
    if (offset > source.size() || size_t(offset) + errLen > source.size() + 1)
      Fail("error position outside the text");
    return;
  }
  const BYTE* compiled = static_cast<const BYTE*>(OSLockObject(f));
  std::string bytes(reinterpret_cast<const char*>(compiled), flen);
  OSUnlockObject(f);

  // Decompiling gives back exactly what was compiled, through both forms.
  DHANDLE text = 0;
  WORD textLen = 0;
  if (NSFFormulaDecompile(bytes.data(), FALSE, &text, &textLen) != NOERROR)
    Fail("compiled formula does not decompile");
  const char* p = static_cast<const char*>(OSLockObject(text));
  if (std::string(p, textLen) != source) Fail("decompiled text differs from the source");
  OSUnlockObject(text);
  OSMemFree(text);

  if (compose) {
    // The formula as the second column of a view formula; the composed bytes go on from here.
    std::string composed;
    if (Compose(f, &composed)) bytes = composed;
  }

  if (damage.empty()) {
    HCOMPUTE h = 0;
    if (NSFComputeStart(0, bytes.data(), &h) != NOERROR) Fail("compiled formula does not start");
    RunAll(h);
    NSFComputeStop(h);
  } else {
    Input d(reinterpret_cast<const uint8_t*>(damage.data()), damage.size());
    while (d.left() >= 3) {
      size_t at = d.Word();
      uint8_t x = d.Byte();
      if (!bytes.empty()) bytes[at % bytes.size()] ^= static_cast<char>(x);
    }
    FromCompiled(bytes);
  }
  OSMemFree(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase();
  // Lower budgets keep each run short under the sanitizers; the bounds themselves are what is
  // exercised.
  nrt_test::SetFormulaStepBudget(20000);
  nrt_test::SetFormulaWorkBudget(4000000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const size_t handlesBefore = nrt_test::LiveMemoryHandles();
  Input in(data, size);
  const uint8_t mode = in.Byte();
  switch (mode & 3) {
    case 0:
    case 1:
      FromText(in.Rest(), "", mode & 4);
      break;
    case 2:
      FromCompiled(in.Rest());
      break;
    default: {
      bool ended = false;
      std::string text = in.TextToNul(&ended);
      if (!ended) return 0;
      FromText(text, in.Rest(), mode & 4);
      break;
    }
  }
  if (nrt_test::LiveMemoryHandles() != handlesBefore) Fail("memory handle left behind");
  return 0;
}
