// The Regex family: one regular expression's matches in the chunk's text runs highlighted,
// collected, linked, made popups or replaced (one engine pass of action 2819).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "chunk/chunk.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/regex.h"
#include "engine/textmatch.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/messages.h"
#include "session/texts.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kExtendedBadPattern = 20017;
constexpr WORD kExtendedBadFormula = 20014;

const char* VariantName(WORD variant) {
  switch (variant) {
    case kRegexKeywords: return "RegexKeywords";
    case kRegexLinkVariant: return "RegexLink";
    case kRegexPopup: return "RegexPopup";
    case kRegexReplace: return "RegexReplace";
    default: return "RegexHighlight";
  }
}

// Only the first character decides, so a formula with a leading space is taken as a plain property
// list.
bool IsFormulaText(const char* text) {
  return text && (*text == '"' || *text == '@' || *text == '(');
}

}  // namespace

// Works in a fixed order: check the arguments, compile, run the pass, then tidy and commit where
// they apply. A nonzero return means that no pass was run; a pass that fails still returns 0 and
// leaves its error in Status.
WORD TolvaRTChunk::RegexLink(const char* pattern, const char* replacement, const char* properties,
                             WORD variant) {
  if (variant < kRegexHighlight || variant > kRegexReplace) variant = kRegexHighlight;
  const char* method = VariantName(variant);
  if (!session || !session->globals || !item || !state) return ERR_FAILURE;
  LSXLsiSession* s = session;
  std::unique_ptr<char[]> keywords;
  if (variant == kRegexKeywords) {
    // The trailing () zero-fills the list, so a pass that collects nothing leaves an empty string
    // for the strlen below.
    keywords.reset(new (std::nothrow) char[kKeywordListSize]());
    if (!keywords) return ERR_MEMORY;
  }
  if (!pattern || !*pattern) {
    ShowUserMessageF(s, "%s: %s method passed an invalid regular expression.", s->programName,
                     method);
    return kExtendedBadPattern;
  }
  CallProperties call(s);
  if (properties && *properties) {
    if (IsFormulaText(properties)) {
      // A properties formula is checked here; this family computes nothing per match.
      std::string compiled;
      formula::CompileError error;
      STATUS st = formula::CompileFormula(properties, "", &compiled, &error);
      if (st) {
        ShowUserMessage("QUARN: Regex properties formula failed to compile.");
        Status = st;
        s->globals->linkMatchTime = 0;
        return kExtendedBadFormula;
      }
    } else {
      call.Set(properties);
    }
  }

  // The old pointer dangles after this free until one of the two outcomes below replaces it: null
  // when compiling fails, the new code when it succeeds.
  if (state->CompiledRegex) pcre2_code_free(static_cast<pcre2_code*>(state->CompiledRegex));
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // No option bits are given, so matching is by byte and case-sensitive unless the pattern itself
  // says otherwise, for example with (?i).
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   0, &errorCode, &errorOffset, nullptr);
  if (!code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(errorCode, text, sizeof text);
    ShowUserMessageF(s, "Error in regex at offset %d: %s\n", static_cast<int>(errorOffset),
                     reinterpret_cast<const char*>(text));
    state->CompiledRegex = nullptr;
    return ERR_FAILURE;
  }
  state->CompiledRegex = code;
  Status = 0;
  // Merging is held off during the pass. The saved value is needed twice afterwards: to restore
  // the setting and to decide whether the tidy pass runs.
  WORD savedMerge = item->AutoMergeText;
  item->AutoMergeText = 0;
  WORD savedCache = item->CacheRecords;
  // The template, cut at a whole character to the small buffer.
  CopyLmbcsText(replacement ? replacement : "", AnswerText(s, 3), kSessionTextSlotSize);
  AlterRichText(action::kRegexLink, variant, 0, 0, 0, pattern, keywords.get(), nullptr, nullptr);
  // The code lives for one pass only, and the pointer is cleared so that the next call does not
  // free it again.
  pcre2_code_free(code);
  state->CompiledRegex = nullptr;

  item->AutoMergeText = savedMerge;
  // AlterRichText resets Status on entry, so the status of the regex pass is kept across the tidy
  // pass and put back below. If it was 0, an error from the tidy pass remains.
  WORD passStatus = Status;
  if (variant != kRegexKeywords && savedMerge)
    AlterRichText(action::kPassthruTidy, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  item->CacheRecords = savedCache;
  // Commits only when record caching was off before the call and the item is modified; with
  // caching on, committing is left to the caller.
  if (variant != kRegexKeywords && savedCache == 0 && item->Modified) item->Commit();
  if (passStatus) Status = passStatus;

  if (variant == kRegexKeywords) {
    WORD size = static_cast<WORD>(kSessionReturnBufferSize);
    TranslateTextForOutput(s, keywords.get(), static_cast<WORD>(std::strlen(keywords.get())),
                           s->returnBuffer, &size, 0);
    s->returnLength = size;
  }
  return 0;
}

WORD TolvaRTChunk::RegexHighlight(const char* pattern, const char* replacement,
                                  const char* properties) {
  return RegexLink(pattern, replacement, properties, kRegexHighlight);
}
WORD TolvaRTChunk::RegexLink(const char* pattern, const char* replacement,
                             const char* properties) {
  return RegexLink(pattern, replacement, properties, kRegexLinkVariant);
}
WORD TolvaRTChunk::RegexPopup(const char* pattern, const char* replacement,
                              const char* properties) {
  return RegexLink(pattern, replacement, properties, kRegexPopup);
}
WORD TolvaRTChunk::RegexReplace(const char* pattern, const char* replacement,
                                const char* properties) {
  return RegexLink(pattern, replacement, properties, kRegexReplace);
}
// Null stands for any nonzero code from RegexLink. On 0 the session is known to be present, since
// RegexLink rejects a missing one, so its buffer can be returned without another check.
const char* TolvaRTChunk::RegexKeywords(const char* pattern, const char* replacement,
                                        const char* properties) {
  if (RegexLink(pattern, replacement, properties, kRegexKeywords)) return nullptr;
  return session->returnBuffer;
}
