// LMBCS text turned into a named character set and back, through the platform's character-set
// tables. Both are forgiving: when the set has no table, the text is copied as it is.
//
// Lengths are bytes; a source length of 0xFFFF means "up to the terminating NUL". The
// destination is always terminated within its size, and every cut, the copy's included, ends
// on a whole character. The answer is the length written.
#pragma once

#include <string>

#include "platform/types.h"
#include "tolva/session.h"

constexpr WORD kToTheNul = 0xFFFF;

// Into character set `charset`. With `lineMode` the text is translated character by
// character and carriage returns, line feeds and NULs are dropped; without it trailing NULs
// of the source are left out.
WORD ConvertFromLMBCS(LSXLsiSession* session, const char* source, WORD length, char* dest,
                      WORD size, WORD charset, int lineMode);
// From character set `charset` into LMBCS.
WORD ConvertToLMBCS(LSXLsiSession* session, const char* source, WORD length, char* dest,
                    WORD size, WORD charset);

// The LMBCS text of a key stored in `charset` (a collection's title and category keys keep the
// set they were made in, EntrySortKey's titleKeyCharset): 0 and the LMBCS sets pass the key
// unchanged, another set is translated back; a set that cannot be loaded passes the key as it
// is.
std::string KeyLmbcs(const char* key, WORD charset);
