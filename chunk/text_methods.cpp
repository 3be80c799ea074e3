// The chunk methods of the text-run, paragraph and removal families: each is one engine pass.
#include <cstring>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/removal.h"
#include "engine/text_runs.h"
#include "platform/status.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

// Each method here hands one action code and its arguments to AlterRichText, which does the work
// on the chunk's rich text. Status is cleared just before the pass, so what the methods return is
// the result of that pass and not of an earlier call. FontInUse differs: it reads its answer from
// a session text slot and returns a truth value. Null arguments are turned away before Status is
// touched.
WORD TolvaRTChunk::ChangeFont(const char* fontSpecs, const char* matchFontSpecs,
                              int includeNonText) {
  // A null specification counts as nothing to do: the result is 0, and Status keeps whatever the
  // previous call left there.
  if (!fontSpecs) return 0;
  Status = 0;
  AlterRichText(action::kChangeFont, includeNonText ? 1 : 0, 0, 0, 0, fontSpecs, matchFontSpecs,
                nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::ChangeParagraph(const char* paragraphSpecs, const char* matchParagraphSpecs,
                                   int forceSetFlag) {
  if (!paragraphSpecs) return 0;
  Status = 0;
  AlterRichText(action::kChangeParagraph, static_cast<DWORD>(forceSetFlag), 0, 0, 0,
                paragraphSpecs, matchParagraphSpecs, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::Highlight(int includeNonText) {
  Status = 0;
  AlterRichText(action::kHighlight, includeNonText ? 1 : 0, 0, 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  return Status;
}

WORD TolvaRTChunk::HighlightText(const char* text, WORD length) {
  if (!text) return 20017;
  const size_t own = std::strlen(text);
  // Zero or an overlong length means the whole string: for "((*))", 0 or 9 becomes 5, while 3
  // searches for "((*" alone.
  if (length == 0 || length > own) length = static_cast<WORD>(own);
  Status = 0;
  AlterRichText(action::kHighlightText, 0, length, 0, 0, nullptr, text, nullptr, nullptr);
  return Status;
}

int TolvaRTChunk::FontInUse(const char* fontSpecs) {
  if (!fontSpecs || !session) return 0;
  // The slot is seeded with "0", so a pass that writes no answer reads as not in use.
  std::strcpy(AnswerText(session, 1), "0");
  Status = 0;
  AlterRichText(action::kFontInUse, 0, 0, 0, 0, fontSpecs, nullptr, nullptr, nullptr);
  return std::strcmp(AnswerText(session, 1), "1") == 0;
}

WORD TolvaRTChunk::ReplaceTextW(const char* target, WORD targetLength, const char* replaceWith,
                                WORD replaceLength, const char* includeFilter) {
  if (!target || !replaceWith) return 20017;
  Status = 0;
  // The replacement and its length go ahead of the target and its length, the reverse of this
  // method's own parameter order.
  AlterRichText(action::kReplaceText, replaceLength, targetLength,
                ReplaceScopeFromFilter(includeFilter), 0, replaceWith, target, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::Remove() {
  if (session) {
    // Both answers are zeroed so that values from an earlier call cannot pass for this removal's;
    // without a session the pass still runs.
    AnswerValue(session) = 0;
    AnswerValue2(session) = 0;
  }
  Status = 0;
  // The pass takes the attachments only the removed records showed with them.
  AlterRichText(action::kRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::RemoveSections() {
  Status = 0;
  AlterRichText(action::kRemoveSections, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}
