// TIMEDATE and TIME: time points in the Notes format, their split into fields, and their
// conversion to and from text.
//
// TIMEDATE word 0: hundredths of a second since midnight GMT (0xFFFFFFFF: no time part).
// TIMEDATE word 1: bits 0-23 the Julian day number of the GMT date (0xFFFFFF: no date),
// bits 24-27 zone hours, bits 28-29 zone quarter hours, bit 30 set when the zone lies east
// of Greenwich, bit 31 set when daylight-saving time is observed.
#pragma once

#include <string>

#include "platform/types.h"

constexpr DWORD ALLDAY = 0xFFFFFFFF;     // word 0 of a date without a time
constexpr DWORD ANYDAY = 0x00FFFFFF;     // Julian part of a time without a date
constexpr DWORD TICKS_IN_DAY = 8640000;  // hundredths of a second in a day

// Broken-down time. `zone` is positive west of Greenwich: hours + 100 * minutes
// (5 = five hours west, -3005 = five and a half hours east). `weekday` 1 = Sunday.
// A value without a time splits with hour, minute, second and hundredth -1; one without a
// date with year, month, day and weekday -1. Joining reads hour -1 as "no time" and day -1
// as "no date". `dst` set means daylight-saving time is in effect: the clock is one hour
// ahead of `zone`.
struct TIME {
  int year;
  int month;      // 1-12
  int day;        // 1-31
  int weekday;    // 1-7, 1 = Sunday
  int hour;
  int minute;
  int second;
  int hundredth;
  int dst;        // daylight saving observed
  int zone;
  TIMEDATE GM;
};

// International settings. Defaults: M/D/Y order, "/" and ":" separators, 24-hour clock,
// 4-digit years, "." decimal and "," thousands separators; notes.ini DateOrder (MDY, DMY,
// YMD), DateSeparator, TimeSeparator and Clock24 (0/1) override them.
constexpr WORD INTL_24HOUR = 0x0008;
constexpr WORD INTL_DST = 0x0010;
constexpr WORD INTL_MDY = 0x0020;
constexpr WORD INTL_DMY = 0x0040;
constexpr WORD INTL_YMD = 0x0080;
constexpr WORD INTL_4DIGITYEAR = 0x0100;

struct INTLFORMAT {
  WORD Flags;
  char AMString[8];
  char PMString[8];
  char DateString[4];       // date separator
  char TimeString[4];       // time separator
  char DecimalString[4];
  char ThousandString[4];
  int TimeZone;             // process zone in the TIME convention (positive west)
};

// Time format. Date: 0 full, 1 month/day (+ year when not this year), 2 month/day,
// 3 year/month, 4 full with a 4-digit year. Time: 0 h:m:s, 1 h:m, 2 hour.
// Zone: 0 never, 1 when not the local zone, 2 always. Structure: 0 date, 1 time, 2 both.
struct TFMT {
  BYTE Date;
  BYTE Time;
  BYTE Zone;
  BYTE Structure;
};
constexpr BYTE TDFMT_FULL = 0, TDFMT_CPARTIAL = 1, TDFMT_PARTIAL = 2, TDFMT_DPARTIAL = 3,
               TDFMT_FULL4 = 4;
constexpr BYTE TTFMT_FULL = 0, TTFMT_PARTIAL = 1, TTFMT_HOUR = 2;
constexpr BYTE TZFMT_NEVER = 0, TZFMT_SOMETIMES = 1, TZFMT_ALWAYS = 2;
constexpr BYTE TSFMT_DATE = 0, TSFMT_TIME = 1, TSFMT_DATETIME = 2;

// Number format. Format: 0 general, 1 fixed, 2 scientific, 3 currency. Attributes: 0x01
// punctuated, 0x02 parentheses for negatives, 0x04 percent, 0x08 varying digits.
struct NFMT {
  BYTE Digits;
  BYTE Format;
  BYTE Attributes;
  BYTE Unused;
};
constexpr BYTE NFMT_GENERAL = 0, NFMT_FIXED = 1, NFMT_SCIENTIFIC = 2, NFMT_CURRENCY = 3;
constexpr BYTE NATTR_PUNCTUATED = 0x01, NATTR_PARENS = 0x02, NATTR_PERCENT = 0x04,
               NATTR_VARYING = 0x08;

void OSCurrentTIMEDATE(TIMEDATE* td);
void OSGetIntlSettings(INTLFORMAT* intl, WORD size);

// Splits t->GM into fields in the process's time zone (the TZ environment variable).
STATUS TimeGMToLocal(TIME* t);
// Splits t->GM into fields in the zone and dst given in t (0, 0 = UTC).
STATUS TimeGMToLocalZone(TIME* t);
// Joins the fields (read in the zone and dst given in t) into t->GM.
STATUS TimeLocalToGM(TIME* t);

// The process's zone (TIME convention) and daylight flag in force at a local wall-clock time
// (as TZ places it); false when that time cannot be placed.
bool ProcessZoneAtLocalTime(int year, int month, int day, int hour, int minute, int second,
                            int* zone, int* dst);

DWORD TimeExtractTicks(const TIMEDATE* td);       // word 0
DWORD TimeExtractJulianDate(const TIMEDATE* td);  // bits 0-23 of word 1
// Signed difference t1 - t2 in seconds (dates without a time count from midnight GMT).
long TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);
// Orders two time points: < 0, 0, > 0.
int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2);
// Adds the given amounts (each may be negative) in the process's local time.
STATUS TimeDateAdjust(TIMEDATE* td, int hundredths, int seconds, int minutes, int hours,
                      int days, int months, int years);

// Julian day numbers of the proleptic Gregorian calendar (2000-01-01 is 2451545). An
// invalid date, or one outside 0..0xFFFFFE, gives ANYDAY; ANYDAY splits into -1 fields.
DWORD JulianDayFromDate(int year, int month, int day);
void DateFromJulianDay(DWORD julian, int* year, int* month, int* day);

// Unix seconds and hundredths <-> TIMEDATE (GMT, zone bits 0). A date without a time counts
// from midnight GMT; a time without a date has no Unix time (ERR_INVALID_DATA).
TIMEDATE TimeDateFromUnix(long long seconds, int hundredths);
STATUS TimeDateToUnix(const TIMEDATE& td, long long* seconds, int* hundredths);

// Text of a time point. `intl` null = this process's settings, `fmt` null = date and time,
// h:m:s, no zone. A value without a time shows only its date, one without a date only its
// time. Writes at most size - 1 bytes and a NUL; ERR_NOT_FIT when cut.
STATUS ConvertTIMEDATEToText(const INTLFORMAT* intl, const TFMT* fmt, const TIMEDATE* td,
                             char* buf, WORD size, WORD* len);
// Two texts joined by " - ".
STATUS ConvertTIMEDATEPAIRToText(const INTLFORMAT* intl, const TFMT* fmt,
                                 const TIMEDATE_PAIR* pair, char* buf, WORD size, WORD* len);
// Reads the text form written above (dates, times or both, with an optional zone) and RFC 822
// dates ("Tue, 5 Mar 2024 14:07:09 -0500"); *text advances past what was read.
STATUS ConvertTextToTIMEDATE(const INTLFORMAT* intl, const TFMT* fmt, char** text, WORD len,
                             TIMEDATE* td);
STATUS ConvertFLOATToText(const INTLFORMAT* intl, const NFMT* fmt, const double* value,
                          char* buf, WORD size, WORD* len);

// Convenience for C++ callers: the text with default settings and format.
std::string TimeDateToText(const TIMEDATE& td);
