// Date and time texts: a TIMEDATE written in the fixed forms of mail headers, calendars,
// exports and logs (ISO 8601 extended or basic, local or UTC, with or without an offset; the
// RFC 822 form; the log form), and ISO 8601 and RFC 822 texts read back.
//
// Format codes of FormatISODate (collection exports hand their DateFormatCode option on
// unchanged, so the numbers are part of the library's interface):
//   0  2024-03-05T14:07:09.25-05:00   local, hundredths, offset
//   1  20240305T140709-0500           local, basic form, offset
//   2  2024-03-05                     local date
//   3  20240305                       local date, basic form
//   4  2024-03-05T19:07:09.25Z        UTC, hundredths
//   5  20240305T190709Z               UTC, basic form
//   6  20240305T140709                local, basic form, no offset
//   7  2024-03-05T19:07:09Z           UTC
//   99 Tue,  5 Mar 2024 14:07:09 -0500 (FormatRFC822Date)
// Local means the process's time zone (TZ). The offset is the local time's distance from UTC
// in signed minutes, daylight saving included: half an hour west prints -00:30, and a zone 12
// hours east in summer prints +13:00. A value without a time part gives its date alone
// ("2024-03-05" for codes 0, 2, 4 and 7, "20240305" for 1, 3, 5 and 6, no suffix).
#pragma once

#include "platform/types.h"

// Room a caller gives FormatISODate and the other writers (terminator included).
constexpr WORD kDateTextSize = 40;
// Longest text ParseISODate reads.
constexpr size_t kDateTextMaxInput = 64;

// Writes the value in the form of `code` to `dest` (kDateTextSize bytes) and its length to
// *length. Answers 1; 0, leaving `dest` as it was, for a missing value, destination or length,
// a code not listed above, a value the platform cannot split (one without a date included), or
// one whose year (local or UTC, as the code writes it) is outside 0 to 9999.
int FormatISODate(const TIMEDATE* value, char* dest, WORD* length, WORD code);

// "Tue,  5 Mar 2024 14:07:09 -0500": weekday, day padded with a blank, month, year, local time
// and offset; a value without a time part is written at 12:00:00. Answers 1, or 0 when the
// value cannot be split or its year is outside 0 to 9999.
int FormatRFC822Date(const TIMEDATE* value, char* dest);

// "2024 14:07:09.25": the year (not the whole date), then the local time with hundredths; a
// value without a time part gives 12:00:00.00. Answers 1, or 0 when the value cannot be split.
int FormatLogTime(const TIMEDATE* value, char* dest);

// Reads an ISO 8601 or RFC 822 text into `out`. Accepted:
//   "now", "today" (any case): the current time;
//   RFC 822 ("Tue, 5 Mar 2024 14:07:09 -0500", its fourth character a comma; a comment after
//   it is ignored);
//   a date "2024-03-05", "24-03-05" (2000 + the year), "20240305", or "240305" with a time
//   after "T": "14", "14:07", "1407", "14:07:09", "140709", each with an optional fraction
//   after "." or "," (".5" is 50 hundredths, digits after the second are ignored) and an
//   optional zone "Z", "+05", "-0500", "-05:00"; without a zone the time is local.
// Out-of-range fields become defaults (month and day 1, hour, minute, second and hundredth
// 0); a date the calendar does not have, and any other text, is handed to the platform's date
// parser. The value is expressed in UTC (zone bits 0). With `dateOnly`, a text without a time,
// or with the time 00:00:00, gives a value without a time part (the date as written).
// Answers 1, or 0 when the text was refused (then `out` is unchanged).
int ParseISODate(TIMEDATE* out, const char* text, int dateOnly);
