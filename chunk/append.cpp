// Append and Insert methods of the text family: each is one engine pass with the Append
// method's code; AppendMode tells the engine which end of the chunk takes the content.
#include <cstring>
#include <string>

#include "chunk/chunk.h"
#include "engine/actions.h"
#include "engine/append_run.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Runs `body` with AppendMode set to `mode`; AppendMode is 1 again afterwards.
template <typename Body>
void WithMode(TolvaRTChunk* chunk, DWORD mode, Body body) {
  // The mode is put back to the fixed value 1, not to what was there before, so code running after
  // a nested call inside `body` would find mode 1.
  chunk->AppendMode = mode;
  body();
  chunk->AppendMode = 1;
}

}  // namespace

// Appending and inserting, of plain text and of passthru HTML, share this one body. `mode` 1
// writes at the end and 0 at the start, while `passthru` is handed to the engine as a flag and
// also turns the tidying pass off.
WORD TolvaRTChunk::AppendTextInternal(const char* text, WORD length, const char* fontSpec,
                                      DWORD mode, int passthru) {
  if (!text) text = "";
  // Length 0 means "measure the text", so a caller whose text has no terminating zero must give
  // its length. Null text with length 0 stays at 0, and the pass still runs.
  if (length == 0) length = static_cast<WORD>(std::strlen(text));
  Status = 0;
  WithMode(this, mode, [&] {
    AlterRichText(action::kAppendText, 0, length, passthru ? 1 : 0, 0, text, fontSpec, nullptr,
                  nullptr);
  });
  // A pass that left an empty run inside a text bracket is tidied by a second pass.
  if (item && item->state && item->state->textAppend) {
    // When this second pass runs, the Status returned is the one it leaves.
    if (!passthru && length && Status == 0)
      AlterRichText(action::kPassthruTidy, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The mark is cleared even when the tidying was skipped, so that a later append does not act
    // on an old one.
    item->state->textAppend = 0;
  }
  return Status;
}

bool AppendTextsInOnePass(TolvaRTChunk* chunk, const char* const* texts, const WORD* lengths,
                          size_t count) {
  TolvaRTItem* item = chunk ? chunk->item : nullptr;
  // Everything that can rule out the single pass is tested before anything is written, so the
  // caller can still fall back to separate calls. The test of `count` also protects `texts[0]` and
  // `count - 1` below, which would wrap around at 0.
  if (!count || !item || !item->state || !chunk->state || item->PermanentPen ||
      !AppendedTextExtendsChunk(chunk->state->DefinitionChain))
    return false;
  // Lengths go to the engine as given here, with no measuring, so a text of length 0 is refused
  // along with a null one.
  for (size_t i = 0; i < count; ++i)
    if (!texts[i] || !lengths[i]) return false;
  chunk->Status = 0;
  {
    // The pass itself carries the first text and this object announces the rest: of three texts,
    // `texts[0]` is an argument below and two are held here. The inner block ends its life before
    // the tidying pass, which must not see them.
    const MoreAppendedTexts more(chunk, texts + 1, lengths + 1, count - 1);
    WithMode(chunk, 1, [&] {
      chunk->AlterRichText(action::kAppendText, 0, lengths[0], 0, 0, texts[0], nullptr, nullptr,
                           nullptr);
    });
  }
  // Kept before the tidying pass, which may change Status: the answer tells whether the texts were
  // written, not how the tidying went.
  const bool written = chunk->Status == 0;
  // An empty run left inside a text bracket is tidied by a second pass, as AppendText does.
  if (item->state->textAppend) {
    item->state->textAppend = 0;
    if (written)
      chunk->AlterRichText(action::kPassthruTidy, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  }
  return written;
}

WORD TolvaRTChunk::AppendText(const char* text, WORD length, const char* fontSpec) {
  return AppendTextInternal(text, length, fontSpec, 1, 0);
}
WORD TolvaRTChunk::InsertText(const char* text, WORD length, const char* fontSpec) {
  return AppendTextInternal(text, length, fontSpec, 0, 0);
}
WORD TolvaRTChunk::AppendPassthruHTML(const char* text, WORD length, const char* fontSpec) {
  return AppendTextInternal(text, length, fontSpec, 1, 1);
}
WORD TolvaRTChunk::InsertPassthruHTML(const char* text, WORD length, const char* fontSpec) {
  return AppendTextInternal(text, length, fontSpec, 0, 1);
}

WORD TolvaRTChunk::AppendTabs(WORD count) {
  Status = 0;
  AlterRichText(action::kAppendTabs, count, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}
WORD TolvaRTChunk::InsertTabs(WORD count) {
  Status = 0;
  // AppendTabs leaves AppendMode alone, so the 0 set here is still in force when its pass runs.
  WithMode(this, 0, [&] { AppendTabs(count); });
  return Status;
}

WORD TolvaRTChunk::AppendNewLinesInternal(WORD count, int paragraph, DWORD mode) {
  Status = 0;
  WithMode(this, mode, [&] {
    AlterRichText(action::kAppendNewLines, count, paragraph ? 1 : 0, 0, 0, nullptr, nullptr,
                  nullptr, nullptr);
  });
  return Status;
}
WORD TolvaRTChunk::AppendNewLines(WORD count, int paragraph) {
  return AppendNewLinesInternal(count, paragraph, 1);
}
WORD TolvaRTChunk::InsertNewLines(WORD count, int paragraph) {
  return AppendNewLinesInternal(count, paragraph, 0);
}

WORD TolvaRTChunk::AppendPageBreakInternal(DWORD mode) {
  Status = 0;
  WithMode(this, mode, [&] {
    AlterRichText(action::kAppendPageBreak, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  });
  return Status;
}
WORD TolvaRTChunk::AppendPageBreak() { return AppendPageBreakInternal(1); }
WORD TolvaRTChunk::InsertPageBreak() { return AppendPageBreakInternal(0); }

WORD TolvaRTChunk::AppendAnchor(const char* name, WORD length) {
  if (!name) name = "";
  if (length == 0) length = static_cast<WORD>(std::strlen(name));
  Status = 0;
  AlterRichText(action::kAppendAnchor, 0, length, 0, 0, name, nullptr, nullptr, nullptr);
  return Status;
}
WORD TolvaRTChunk::InsertAnchor(const char* name, WORD length) {
  Status = 0;
  WithMode(this, 0, [&] { AppendAnchor(name, length); });
  return Status;
}

// Answers 1 for success and 0 for failure, unlike the neighbouring methods, which return Status.
// The engine call has no argument for the hide formula, so its compiled form is left in the
// session's return buffer for the length of the pass.
int TolvaRTChunk::AppendParagraphInternal(const char* style, const char* fontSpec,
                                          const char* hideFormula, WORD formulaLength,
                                          DWORD mode) {
  if (!session) return 0;
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  Status = 0;
  AppendMode = mode;
  // A formula with length 0 counts as no formula; it is not measured as the texts above are.
  if (hideFormula && formulaLength) {
    FORMULAHANDLE handle = 0;
    WORD compiledLength = 0;
    STATUS compileStatus = 0;
    if (NSFFormulaCompile(nullptr, 0, hideFormula, formulaLength, &handle, &compiledLength,
                          &compileStatus, nullptr, nullptr, nullptr, nullptr) != 0) {
      Status = ERR_FAILURE;
    } else {
      const void* compiled = OSLockObject(handle);
      // A compiled formula that fills the buffer exactly still fits, because `returnLength` gives
      // its size and no terminating zero is added.
      if (compiled && compiledLength <= kSessionReturnBufferSize) {
        std::memcpy(session->returnBuffer, compiled, compiledLength);
        session->returnLength = compiledLength;
      } else {
        Status = ERR_NOT_FIT;
      }
      OSUnlockObject(handle);
      OSMemFree(handle);
    }
  }
  // A formula that failed to compile or did not fit leaves Status set, and then no paragraph is
  // written at all.
  if (Status == 0)
    AlterRichText(action::kAppendParagraph, 0, 0, 0, 0, style ? style : "", fontSpec, nullptr,
                  nullptr);
  // Emptied on success and failure alike, so the formula's bytes are not left behind as if they
  // were a returned text.
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  AppendMode = 1;
  return Status == 0;
}
int TolvaRTChunk::AppendParagraph(const char* style, const char* fontSpec,
                                  const char* hideFormula, WORD formulaLength) {
  return AppendParagraphInternal(style, fontSpec, hideFormula, formulaLength, 1);
}
int TolvaRTChunk::InsertParagraph(const char* style, const char* fontSpec,
                                  const char* hideFormula, WORD formulaLength) {
  return AppendParagraphInternal(style, fontSpec, hideFormula, formulaLength, 0);
}
