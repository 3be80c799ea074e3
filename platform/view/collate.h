// Collation for the view index: sort keys that order like OSCompareText (ICU root order; the
// strength from the accent and case flags), so that a view sorts once per build and compares
// keys byte by byte afterwards. Keys of different kinds order as: empty text, numbers, times,
// texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/formula/value.h"
#include "platform/types.h"

namespace platform::view {

// Sort key of one entry of a value (entry `i` of a text, number or time list); an error value
// or a missing entry keys as the empty text. `flags`: COMPARE_ACCENT_SENSITIVE,
// COMPARE_CASE_SENSITIVE.
std::string EntryKey(const formula::Value& v, size_t i, WORD flags);
// Sort key of an LMBCS text.
std::string TextKey(std::string_view lmbcs, WORD flags);

// Collation compare of two UTF-16 texts under `flags` (< 0, 0, > 0).
int CompareUtf16(std::u16string_view a, std::u16string_view b, WORD flags);
// TRUE when `text` begins with `prefix` under `flags`: some leading part of `text` compares
// equal to `prefix`.
bool BeginsWithUtf16(std::u16string_view text, std::u16string_view prefix, WORD flags);

}  // namespace platform::view
