// Splits text records around the matches of the chunk's compiled pattern and acts on a match by
// the variant in actionArg1. SetUp puts the match buffers and limits in familyState and prepares
// the font. Record then searches the text, has ExpandRegexReplacement fill the template, leaves
// the result in the session's return buffer and passes it to ActOnMatch, which writes a piece,
// builds a hotspot or collects a keyword. Release frees what SetUp made, but not the compiled
// pattern, which stays with the chunk state.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "engine/regex.h"

#include <pcre2.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/textmatch.h"
#include "item/fonts.h"
#include "platform/status.h"
#include "records/build_link.h"
#include "records/emitter.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/fontid.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Same number as kRegexLinkVariant, but this one is compared with the action code, not with
// actionArg1.
constexpr WORD kRegexAction = 2819;
// Bounds on one match attempt: a pattern that backtracks without end fails the pass.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;
// ExpandRegexReplacement steps over one or two digits by testing n > 9, so a limit of three digits
// would need that step changed too.
constexpr int kHighestReference = 10;

struct RegexState {
  pcre2_match_data* match = nullptr;
  pcre2_match_context* limits = nullptr;
};

bool Serves(WORD code) { return code == kRegexAction; }

RegexState* State(ProcessingContext* c) { return static_cast<RegexState*>(c->familyState); }

STATUS SetUp(ProcessingContext* c) {
  auto* code = static_cast<pcre2_code*>(c->chunk->state->CompiledRegex);
  if (!code) return ERR_BAD_ARG;
  auto* state = new (std::nothrow) RegexState();
  if (!state) return ERR_MEMORY;
  // Stored before its members are created, so that Release can find and free a half-built state;
  // it tests each pointer for null.
  c->familyState = state;
  state->match = pcre2_match_data_create_from_pattern(code, nullptr);
  state->limits = pcre2_match_context_create(nullptr);
  if (!state->match || !state->limits) return ERR_MEMORY;
  pcre2_set_match_limit(state->limits, kMatchLimit);
  pcre2_set_depth_limit(state->limits, kDepthLimit);
  if (c->modifies) {
    TolvaRTItem* item = c->chunk->item;
    const char* font = c->actionArg1 == kRegexLinkVariant
                           ? (item->HyperlinkFont && *item->HyperlinkFont ? item->HyperlinkFont
                                                                          : "BLUE +UNDERLINE")
                           : (item->HighlightFont && *item->HighlightFont ? item->HighlightFont
                                                                          : "RED +BOLD");
    ItemFaceLookup faces(item);
    c->font->spec = FontSpec{};
    c->font->mask = FontSpecMask{};
    // If the font text does not parse, `given` is not set here, and ActOnMatch then writes a
    // highlight without applying the font change.
    if (ParseFontSpec(font, nullptr, &faces, &c->font->spec, nullptr, &c->font->mask, nullptr) ==
        0)
      c->font->given = 1;
  }
  return 0;
}

void Release(ProcessingContext* c) {
  if (RegexState* state = State(c)) {
    if (state->match) pcre2_match_data_free(state->match);
    if (state->limits) pcre2_match_context_free(state->limits);
    delete state;
  }
  c->familyState = nullptr;
}

STATUS ActOnMatch(ProcessingContext* c, const BYTE* record, std::string_view matched,
                  const std::string& expansion) {
  switch (c->actionArg1) {
    case kRegexKeywords:
      AppendToKeywordList(c, expansion);
      return 0;
    case kRegexHighlight: {
      // The input record is const, so the font is changed in a copy of its 8-byte header; the font
      // id is bytes 4 to 7.
      BYTE header[8];
      std::memcpy(header, record, sizeof header);
      FontId font = FontIdFromBytes(header + 4);
      if (c->font->given) ApplyFontChange(&font, nullptr, nullptr, c->font->spec, c->font->mask);
      FontIdToBytes(font, header + 4);
      return EmitPiece(c, header, expansion);
    }
    case kRegexReplace:
      MarkModified(c);
      return EmitPiece(c, record, expansion);
    default: {  // links and popups
      char option[kSessionTextSlotSize];
      std::string_view kind = c->actionArg1 == kRegexPopup
                                  ? std::string_view("POPUP")
                                  : CallOption(c, "Hotspot=", option);
      const char* options = c->session->globals->currentProperties;
      // A string_view has no terminating null, which the popup builder's c_str() argument needs,
      // hence the copy.
      std::string visible(matched);
      // No Hotspot= option, or "URL" in either case, gives a URL link. "POPUP" gives a popup, and
      // so does a longer word such as "URLS", through the size test.
      if ((!kind.empty() && strncasecmp(kind.data(), "URL", 3) != 0) || kind.size() > 3)
        return BuildPopupHotspot(visible.c_str(), expansion.c_str(), options, c);
      return BuildURLLinkHotspot(visible.data(), static_cast<WORD>(visible.size()),
                                 expansion.data(), static_cast<WORD>(expansion.size()), c, 0);
    }
  }
}

// Whether the variant makes a hotspot of each match: those leave the text of a link or hotspot
// alone, as a hotspot holds no other; a replacement, a highlight or a keyword is made there too.
bool MakesHotspots(const ProcessingContext* c) {
  return c->actionArg1 == kRegexLinkVariant || c->actionArg1 == kRegexPopup;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s != SIG_CD_TEXT || w.length <= 8 || IsMarkedRecord(c) ||
      (MakesHotspots(c) && OutputInsideLink(c)))
    return PassUnmatchedRecord(w, s, c);
  RegexState* state = State(c);
  auto* code = static_cast<pcre2_code*>(c->chunk->state->CompiledRegex);
  const BYTE* record = w.record;
  std::string_view text(reinterpret_cast<const char*>(record + 8), w.length - 8);
  LSXLsiSession* session = c->session;
  // This is the replacement template, not the regular expression, which is `code`.
  const char* pattern = AnswerText(session, 3);
  // `position` is where the next search begins; `start` is the first byte not yet written. They
  // part when a match is skipped.
  size_t position = 0, start = 0;
  bool used = false;
  STATUS status = 0;
  while (position < text.size()) {
    // The whole text is passed with an offset, not a substring, so lookbehind still sees the bytes
    // before `position` and ^ does not match afresh after each match.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), position,
                         0, state->match, state->limits);
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT)
      return ERR_FAILURE;
    if (rc <= 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state->match);
    size_t begin = ovector[0], end = ovector[1];
    if (end < begin) break;  // \K games: give up on this record
    // Stepping past the end keeps an empty match from being found forever: one at 5 resumes at 6.
    // `start` stays put, so the skipped text goes out with the next unmatched piece.
    if (end - begin < 1 || end - begin > kLongestRegexMatch) {
      position = end + 1;
      continue;
    }
    std::string_view matched = text.substr(begin, end - begin);
    // The limit leaves one byte of the return buffer for the null written below.
    std::string expansion = ExpandRegexReplacement(text, ovector, rc, pattern,
                                                   kSessionReturnBufferSize - 1);
    std::memcpy(session->returnBuffer, expansion.data(), expansion.size());
    session->returnBuffer[expansion.size()] = 0;
    session->returnLength = static_cast<WORD>(expansion.size());
    // For "see abc now" with a match at 4 to 7, "see " is written here, then the match's result,
    // and " now" after the loop.
    if (start < begin && (status = EmitPiece(c, record, text.substr(start, begin - start))) != 0)
      return status;
    start = end;
    used = true;
    status = WriteMarked(c, [&] { return ActOnMatch(c, record, matched, expansion); });
    if (status) return status;
    NoteChange(c);
    position = start = end;
  }
  // Nothing has been written at this point, so the record can still pass whole.
  if (!used) return PassUnchangedText(w, s, c);
  if (start < text.size()) {
    NoteChange(c);
    status = EmitPiece(c, record, text.substr(start));
  }
  // The pieces written above stand in for the record; a zero length drops the original, which
  // would otherwise repeat the text.
  if (c->modifies) w.length = 0;
  if (c->queuedRun && c->queuedRun->signature == SIG_CD_TEXTEFFECT) c->queuedRun = nullptr;
  return status;
}

}  // namespace

std::string ExpandRegexReplacement(std::string_view subject, const size_t* offsets, int count,
                                   std::string_view pattern, size_t limit) {
  auto group = [&](int n) -> std::string_view {
    size_t b = offsets[2 * n], e = offsets[2 * n + 1];
    // A group that took no part gives empty text. With (a)|(b) matching "b", count is 3 and "$1"
    // vanishes; matching "a", count is 2 and "$2" stays as typed.
    if (b == PCRE2_UNSET || e < b || e > subject.size()) return {};
    return subject.substr(b, e - b);
  };
  std::string out;
  if (pattern.empty()) {
    out.assign(group(0));
  } else {
    for (size_t i = 0; i < pattern.size(); ++i) {
      char ch = pattern[i];
      if (ch == '$' && i + 1 < pattern.size() && !(i > 0 && pattern[i - 1] == '\\')) {
        // The number after it as atoi reads it: blanks and a sign, then digits.
        size_t j = i + 1;
        while (j < pattern.size() && (pattern[j] == ' ' || pattern[j] == '\t')) ++j;
        bool negative = false;
        if (j < pattern.size() && (pattern[j] == '+' || pattern[j] == '-'))
          negative = pattern[j++] == '-';
        long n = 0;
        // The bound on n stops the reading after four significant digits, so a long number cannot
        // overflow. "$12" is read as 12 and stays text, not as group 1 followed by "2".
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && n < 1000)
          n = n * 10 + (pattern[j++] - '0');
        if (negative) n = -n;
        if (n >= 0 && n <= kHighestReference && n < count) {
          out.append(group(static_cast<int>(n)));
          // The loop's own ++i passes the "$", so this adds just the digits: 1 for "$3", 2 for
          // "$10".
          i += n > 9 ? 2 : 1;
          if (out.size() > limit) break;
          continue;
        }
      }
      out.push_back(ch);
      if (out.size() > limit) break;
    }
  }
  // One append can overshoot the limit by a whole group, so the loop's early exit alone does not
  // keep the promised size.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Without extern a const at namespace scope would be local to this source. The null is the finish
// step: Record leaves no work for the end of the pass.
extern const ActionFamily kRegexFamily = {Serves, SetUp, Record, nullptr, Release};
