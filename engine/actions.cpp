#include "engine/actions.h"

#include <algorithm>
#include <iterator>

namespace {

struct CodeRange {
  WORD first;
  WORD last;
};

constexpr CodeRange kKnownRanges[] = {{1, 95}, {2301, 2348}, {2351, 2449}, {2601, 2659},
                                      {2801, 2828}};


bool InRanges(WORD code, const CodeRange* begin, const CodeRange* end) {
  return std::any_of(begin, end, [code](const CodeRange& r) {
    return code >= r.first && code <= r.last;
  });
}

// Internal codes that modify.
// HotspotBorder set (19) rewrites the records like the other setters.
constexpr WORD kModifyingInternal[] = {4,  6,  8,  10, 17, 19, 21, 23, 25, 30, 32, 34, 40,
                                       42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88, 89};
// Method ids that do not modify.
constexpr CodeRange kReadOnlyMethods[] = {
    {2365, 2365}, {2367, 2371}, {2398, 2398}, {2400, 2403}, {2407, 2408}, {2414, 2414},
    {2418, 2421}, {2427, 2427}, {2431, 2432}, {2435, 2436}, {2444, 2444}, {2804, 2804},
    {2818, 2818}, {2823, 2823}, {2825, 2826}};

}  // namespace

bool IsKnownActionCode(WORD code) {
  return InRanges(code, std::begin(kKnownRanges), std::end(kKnownRanges));
}

bool IsRefusedActionCode(WORD code) {
  // Every family is built: a code is refused only outside the four ranges. Codes without
  // handler work make a plain pass (modifying ones rewrite the item unchanged).
  return !IsKnownActionCode(code);
}

bool ActionModifies(WORD code, DWORD arg1) {
  if ((code >= 2301 && code <= 2348) || (code >= 2601 && code <= 2659)) return false;
  if ((code >= 2351 && code <= 2449) || (code >= 2801 && code <= 2828)) {
    if (code == action::kLinkMatching && arg1 == 2804) return false;
    if (code == action::kRegexLink && arg1 == 2818) return false;
    return !InRanges(code, std::begin(kReadOnlyMethods), std::end(kReadOnlyMethods));
  }
  return std::find(std::begin(kModifyingInternal), std::end(kModifyingInternal), code) !=
         std::end(kModifyingInternal);
}
