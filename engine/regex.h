// Regular-expression matching in the text of a chunk (action 2819): each match of the
// chunk's compiled pattern is highlighted, collected, linked, made a popup or replaced by the
// expansion of a template.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

// Variants (the first number of action 2819).
constexpr WORD kRegexHighlight = 2817;
constexpr WORD kRegexKeywords = 2818;
constexpr WORD kRegexLinkVariant = 2819;
constexpr WORD kRegexPopup = 2820;
constexpr WORD kRegexReplace = 2821;

// Longest match acted on; longer ones stay text.
constexpr size_t kLongestRegexMatch = 80;

// The template with "$n" replaced by the text of group n of the match (n from 0 to 10, and
// below `count`, the number of pairs the match set); a "$" after a backslash, at the end, or
// with a number out of range stays as it is. An empty template gives the whole match.
// `offsets` holds `count` pairs of start and end offsets into `subject`. The result is at most
// `limit` bytes.
std::string ExpandRegexReplacement(std::string_view subject, const size_t* offsets, int count,
                                   std::string_view pattern, size_t limit);
