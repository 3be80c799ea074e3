// The text-run family: reading and setting a chunk's text (9, 10), describing its font (13),
// font changes and highlighting (ChangeFont 2363, Highlight 2372, HighlightText 2373,
// FontInUse 2368), and text replacement (ReplaceText 2392, UserReplaceText 2399,
// UserActOnText 2398, ContainsText 2305).
//
// A text run is a text record with the records that give it a text effect and an RGB colour:
// a lone text record (an effect record may precede it), or a bracket BEGIN(0xFF85) ... END
// holding one or more text records, their colour record and effect record. Every rewriting
// action goes through ReplaceTextInChain, which collects the whole run from the record in
// hand, rewrites it and marks its records as dealt with (skipThroughRecord).
#pragma once

#include <string>

#include "engine/engine.h"
#include "platform/types.h"
#include "records/context.h"

class TolvaRTItem;

namespace action {
constexpr WORD kTextQuery = 9;
constexpr WORD kTextSet = 10;
constexpr WORD kFontQuery = 13;
constexpr WORD kContainsText = 2305;
constexpr WORD kChangeFont = 2363;
constexpr WORD kFontInUse = 2368;
constexpr WORD kHighlight = 2372;
constexpr WORD kHighlightText = 2373;
constexpr WORD kReplaceText = 2392;
constexpr WORD kUserActOnText = 2398;
constexpr WORD kUserReplaceText = 2399;
}  // namespace action

// The bits of ReplaceText's scope word.
namespace replace_scope {
constexpr DWORD kText = 1;
constexpr DWORD kNonText = 2;
constexpr DWORD kFormula = 4;
constexpr DWORD kHideWhen = 8;
constexpr DWORD kUrl = 0x10;
constexpr DWORD kEverything = 31;
}  // namespace replace_scope

// Whether the code is one of this family's.
bool IsTextRunAction(WORD code);
// Set-up before the record loop: the change and match fonts (context->fontSpecs[0] / [1]),
// the wildcard switch. A FontInUse without a font text answers 1028.
STATUS PrepareTextRunAction(ProcessingContext* context, TolvaRTItem* item);
// The per-record handler of every code of the family.
STATUS HandleTextRunRecord(RecordWork& work, WORD signature, ProcessingContext* context);

// Collects the text run that starts at context->currentNode and does the pass's action on
// it; the run's records are then skipped by the applier. Answers 0 (also when the records
// at hand make no run: they are then left to the applier), or a writer's failure.
STATUS ReplaceTextInChain(const BYTE* record, WORD signature, DWORD length,
                          ProcessingContext* context);

// A text query (code 9) whose whole answer is wanted, past the 65,340 bytes the session's
// return buffer answers: while a scope is open on this thread, the query gathers its text
// into `text` (cleared first) with no limit and leaves the return buffer empty.
class WholeTextScope {
 public:
  explicit WholeTextScope(std::string* text);
  ~WholeTextScope();
  WholeTextScope(const WholeTextScope&) = delete;
  WholeTextScope& operator=(const WholeTextScope&) = delete;

 private:
  std::string* saved_;
};

// The scope word from ReplaceText's filter text: 1 when none; else 31 for "EVERYTHING" plus
// 2 "NONTEXT", 4 "FORMULA", 8 "HIDEWHEN", 16 "URL", and 1 for "TEXT" not preceded by "N".
DWORD ReplaceScopeFromFilter(const char* filter);
