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

// Character-set names and the platform's character-set ids, through one table: 60 rows in a
// fixed order (an id may stand in several rows; the first row with an id names it), then a
// few further spellings met in mail and web pages ("Shift_JIS", "EUC-JP", "UTF-16", ...).
//
// CharsetIdFromName: a null or empty name gives `defaultId`. Names compare without regard to
// case, first exactly, then once more with "-", "_" and blanks left out on both sides
// ("ISO-8859-2" finds "ISO88592"). A name of more than 3 characters that no row holds and that
// contains "1252", "1251" or "1250" gives 82, 81 or 80 (tested in that order); any other name
// gives `defaultId`.
WORD CharsetIdFromName(const char* name, WORD defaultId);
// The set a reader of mail and web pages reads text labelled `name` in (a part's charset=, an
// encoded word's, a page's meta), as browsers and mail programs read it (the WHATWG Encoding
// Standard's labels): a label of the Standard's table as `WebLabelCharsetId` reads it (the one
// table of labels pages, mails and the full-text index read alike: ISO-8859-1 and US-ASCII as
// windows-1252, whose bytes 0x80-0x9F are the quotes, dashes and euro sign the sender saw,
// never C1 controls; EUC-KR as windows-949; Big5 as Big5-HKSCS); another spelling of
// ISO-2022-KR (which the name table answers as EUC-KR) as ISO-2022-KR; any other name as
// CharsetIdFromName answers it, ISO-8859-1 and US-ASCII again as windows-1252. The name table
// itself stays as it is: it also names the sets output is written in and the sets stored keys
// were made in.
WORD ReadingCharsetId(const char* name, WORD defaultId);
// The first name of the first row with `id`; `defaultName` for id 0 or an id no row holds.
const char* CharsetNameFromId(WORD id, const char* defaultName);
// A text callback of the iteration's shape that shows "Inside ActOnIterText" through the
// session's message routine and answers 0. Nothing in the library calls it.
int ActOnIterTextPlaceholder();

// The LMBCS text of a key stored in `charset` (a collection's title and category keys keep the
// set they were made in, EntrySortKey's titleKeyCharset): 0 and the LMBCS sets pass the key
// unchanged, another set is translated back; a set that cannot be loaded passes the key as it
// is.
std::string KeyLmbcs(const char* key, WORD charset);
