/*
 * Turns TIMEDATE values into fixed date texts and reads such texts back. Writing splits the value
 * into calendar fields, in the process's zone or in UTC, refuses years that do not fit four
 * digits, and formats into a local buffer, so the caller's buffer changes on success alone.
 * Reading tries the ISO forms first, filling a Fields record piece by piece, and hands what these
 * refuse to the platform's parser. Values without a time part carry ALLDAY in their first word and
 * are treated apart, so that no zone shifts their date.
 */
#include "convert/mail/dates.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "platform/status.h"
#include "platform/timedate.h"

namespace {

// The low 24 bits of a value's second word hold the day number; the top byte holds the
// daylight-saving and zone bits that DateAsWritten unpacks. Mask before comparing with ANYDAY, or
// the zone bits would spoil the test.
constexpr DWORD kJulianMask = 0x00FFFFFF;
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool HasTime(const TIMEDATE& td) { return td.Innards[0] != ALLDAY; }

// The local fields of a value (the process's zone); false when it has no date or cannot be
// split.
bool SplitLocal(const TIMEDATE& value, TIME* t) {
  *t = TIME{};
  t->GM = value;
  if ((value.Innards[1] & kJulianMask) == ANYDAY) return false;
  return TimeGMToLocal(t) == NOERROR;
}

bool SplitUtc(const TIMEDATE& value, TIME* t) {
  *t = TIME{};
  t->GM = value;
  t->zone = 0;
  t->dst = 0;
  if ((value.Innards[1] & kJulianMask) == ANYDAY) return false;
  return TimeGMToLocalZone(t) == NOERROR;
}

// The forms write years of four digits.
bool FourDigitYear(const TIME& t) { return t.year >= 0 && t.year <= 9999; }

// The local time's distance east of UTC, in minutes, of a zone (positive west, hours + 100 x
// minutes) and a daylight-saving flag.
int OffsetMinutes(int zone, int dst) {
  // Zone -3005 (5 hours 30 minutes east) gives 5 x 60 + 30 = 330; zone 5 with daylight saving
  // gives -300 + 60 = -240.
  const int magnitude = std::abs(zone);
  const int west = (magnitude % 100) * 60 + magnitude / 100;
  return (zone < 0 ? west : -west) + (dst ? 60 : 0);
}

// "+05:30" (with `colon`) or "+0530"; the sign is the offset's, also below one hour.
std::string OffsetText(int minutes, bool colon) {
  char text[16];
  const int m = std::abs(minutes);
  std::snprintf(text, sizeof text, colon ? "%c%02d:%02d" : "%c%02d%02d", minutes < 0 ? '-' : '+',
                m / 60 % 100, m % 60);
  return text;
}

void Put(const std::string& text, char* dest, WORD* length) {
  const size_t n = text.size() < kDateTextSize ? text.size() : kDateTextSize - 1u;
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
  if (length) *length = static_cast<WORD>(n);
}

// ---- parsing ----------------------------------------------------------------------------

bool Digits(std::string_view s, size_t at, size_t count, int* value) {
  // Tested first, so callers may ask for digits past the end of a short text; `value` is set on
  // success alone.
  if (at + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// A part the text leaves out keeps its default, so "14" as a time means 14:00:00. `hasZone` tells
// a written zone of 0 from none at all, which means local time.
struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, hundredth = 0;
  bool hasTime = false;
  bool hasZone = false;
  int zone = 0;  // positive west, hours + 100 x minutes
};

bool ParseDatePart(std::string_view d, Fields* f) {
  // The dashes have to be tested before the plain form, as "24-03-05" and "20240305" both have
  // eight characters.
  if (d.size() == 8 && d[2] == '-' && d[5] == '-') {
    if (!Digits(d, 0, 2, &f->year) || !Digits(d, 3, 2, &f->month) || !Digits(d, 6, 2, &f->day))
      return false;
    f->year += 2000;
  } else if (d.size() == 10 && d[4] == '-' && d[7] == '-') {
    if (!Digits(d, 0, 4, &f->year) || !Digits(d, 5, 2, &f->month) || !Digits(d, 8, 2, &f->day))
      return false;
  } else if (d.size() == 8) {
    if (!Digits(d, 0, 4, &f->year) || !Digits(d, 4, 2, &f->month) || !Digits(d, 6, 2, &f->day))
      return false;
  } else if (d.size() == 6) {
    if (!Digits(d, 0, 2, &f->year) || !Digits(d, 2, 2, &f->month) || !Digits(d, 4, 2, &f->day))
      return false;
    f->year += 2000;
  } else {
    return false;
  }
  return true;
}

bool ParseZone(std::string_view z, Fields* f) {
  if (z.empty()) return true;
  f->hasZone = true;
  if (z == "Z" || z == "z") {
    f->zone = 0;
    return true;
  }
  int hours = 0, minutes = 0;
  if (!Digits(z, 1, 2, &hours)) return false;
  std::string_view rest = z.substr(3);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  if (!rest.empty() && (rest.size() != 2 || !Digits(rest, 0, 2, &minutes))) return false;
  if (hours > 15 || minutes > 59) return false;
  // "-05:30" gives 5 + 100 x 30 = 3005 and "+05:30" gives -3005, since the stored zone counts west
  // as positive.
  const int magnitude = hours + 100 * minutes;
  f->zone = z[0] == '-' ? magnitude : -magnitude;
  return true;
}

bool ParseTimePart(std::string_view t, Fields* f) {
  f->hasTime = true;
  // The zone marker: the first "Z", else "-", else "+" after the hour.
  size_t marker = std::string_view::npos;
  for (const char* m : {"Zz", "-", "+"}) {
    // The search starts at 2 to pass over the hour. In "14:07:09.25-05:00" the marker is at 11,
    // the fraction's point at 8, and "14:07:09" remains for the loop below.
    marker = t.find_first_of(m, 2);
    if (marker != std::string_view::npos) break;
  }
  std::string_view clock = t.substr(0, marker);
  if (!ParseZone(marker == std::string_view::npos ? std::string_view() : t.substr(marker), f))
    return false;
  const size_t fraction = clock.find_first_of(".,");
  if (fraction != std::string_view::npos) {
    std::string_view digits = clock.substr(fraction + 1);
    if (digits.empty()) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    f->hundredth = (digits[0] - '0') * 10 + (digits.size() > 1 ? digits[1] - '0' : 0);
    clock = clock.substr(0, fraction);
  }
  if (!Digits(clock, 0, 2, &f->hour)) return false;
  size_t at = 2;
  int* next[] = {&f->minute, &f->second};
  // The colon is optional at each step, so "14:07" and "1407" read alike. The loop stops where the
  // clock ends, leaving later fields 0; characters left over after the seconds refuse the text.
  for (int* field : next) {
    if (at == clock.size()) break;
    if (clock[at] == ':') ++at;
    if (!Digits(clock, at, 2, field)) return false;
    at += 2;
  }
  return at == clock.size();
}

// Fields out of range take their defaults.
void Clamp(Fields* f) {
  if (f->month < 1 || f->month > 12) f->month = 1;
  if (f->day < 1 || f->day > 31) f->day = 1;
  if (f->hour > 23) f->hour = 0;
  if (f->minute > 59) f->minute = 0;
  if (f->second > 59) f->second = 0;
  if (f->hundredth > 99) f->hundredth = 0;
}

void ToUtc(TIMEDATE* td) {
  // The words already count in UTC; clearing the top byte changes only the zone the value is
  // expressed in, not the moment.
  td->Innards[1] &= kJulianMask;
}

// The platform's own parser over the whole text (its text form and RFC 822); a comment or
// blanks may follow what it read.
bool PlatformParse(std::string_view text, TIMEDATE* out) {
  // The parser moves `p` through the text, and the place where it stopped tells whether anything
  // but blanks or a comment follows.
  std::string copy(text);
  char* p = copy.data();
  TIMEDATE td{};
  if (ConvertTextToTIMEDATE(nullptr, nullptr, &p, static_cast<WORD>(copy.size()), &td) != NOERROR)
    return false;
  const char* end = copy.data() + copy.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && *p != '(') return false;
  *out = td;
  return true;
}

// The date the text shows for a value read with its own zone.
bool DateAsWritten(const TIMEDATE& td, TIMEDATE* out) {
  TIME t{};
  t.GM = td;
  const DWORD word1 = td.Innards[1];
  int zone = 0, dst = (word1 & 0x80000000u) ? 1 : 0;
  // Bits 24 to 27 are hours, 28 and 29 quarter hours, and bit 30 means east. Hours 5 and quarters
  // 2 give 22 quarters, so the magnitude is 5 + 100 x 30 = 3005, and the zone -3005 when east.
  const int quarters = static_cast<int>(((word1 >> 24) & 0x0F) * 4 + ((word1 >> 28) & 0x03));
  const int magnitude = quarters / 4 + 100 * ((quarters % 4) * 15);
  zone = (word1 & 0x40000000u) ? -magnitude : magnitude;
  t.zone = zone;
  t.dst = dst;
  if (TimeGMToLocalZone(&t) != NOERROR) return false;
  // `out` may be the same value as `td`, as ParseISODate passes it; everything needed from `td`
  // has been copied by now.
  out->Innards[0] = ALLDAY;
  out->Innards[1] = JulianDayFromDate(t.year, t.month, t.day);
  return out->Innards[1] != ANYDAY;
}

}  // namespace

int FormatISODate(const TIMEDATE* value, char* dest, WORD* length, WORD code) {
  if (!value || !dest || !length) return 0;
  if (code > 7 && code != 99) return 0;
  if (code == 99) {
    char text[kDateTextSize];
    if (!FormatRFC822Date(value, text)) return 0;
    Put(text, dest, length);
    return 1;
  }
  TIME t{};
  if (!SplitLocal(*value, &t) || !FourDigitYear(t)) return 0;
  const bool extended = code == 0 || code == 2 || code == 4 || code == 7;
  char text[kDateTextSize];
  // Handled before any UTC split, so a zone cannot move a date without a time to the day before or
  // after.
  if (!HasTime(*value)) {
    std::snprintf(text, sizeof text, extended ? "%04d-%02d-%02d" : "%04d%02d%02d", t.year,
                  t.month, t.day);
    Put(text, dest, length);
    return 1;
  }
  const int offset = OffsetMinutes(t.zone, t.dst);
  if (code == 4 || code == 5 || code == 7) {
    // The year is tested again, as it can differ in UTC: 20:00 on 31 December 9999, five hours
    // west, is already in the year 10000.
    if (!SplitUtc(*value, &t) || !FourDigitYear(t)) return 0;
  }
  const int y = t.year;
  switch (code) {
    case 0:
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%s", y, t.month, t.day,
                    t.hour, t.minute, t.second, t.hundredth, OffsetText(offset, true).c_str());
      break;
    case 1:
      std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d%s", y, t.month, t.day, t.hour,
                    t.minute, t.second, OffsetText(offset, false).c_str());
      break;
    case 2:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, t.month, t.day);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%04d%02d%02d", y, t.month, t.day);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", y, t.month, t.day,
                    t.hour, t.minute, t.second, t.hundredth);
      break;
    case 5:
      std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", y, t.month, t.day, t.hour,
                    t.minute, t.second);
      break;
    case 6:
      std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", y, t.month, t.day, t.hour,
                    t.minute, t.second);
      break;
    default:  // 7
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, t.month, t.day, t.hour,
                    t.minute, t.second);
      break;
  }
  Put(text, dest, length);
  return 1;
}

int FormatRFC822Date(const TIMEDATE* value, char* dest) {
  if (!value || !dest) return 0;
  TIME t{};
  if (!SplitLocal(*value, &t) || !FourDigitYear(t)) return 0;
  int offset = OffsetMinutes(t.zone, t.dst);
  if (!HasTime(*value)) {
    t.hour = 12;
    t.minute = t.second = 0;
  }
  const char* weekday = t.weekday >= 1 && t.weekday <= 7 ? kWeekdays[t.weekday - 1] : "???";
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "???";
  char text[kDateTextSize];
  std::snprintf(text, sizeof text, "%s, %2d %s %04d %02d:%02d:%02d %s", weekday, t.day, month,
                t.year, t.hour, t.minute, t.second, OffsetText(offset, false).c_str());
  std::strcpy(dest, text);
  return 1;
}

int FormatLogTime(const TIMEDATE* value, char* dest) {
  if (!value || !dest) return 0;
  TIME t{};
  if (!SplitLocal(*value, &t) || !FourDigitYear(t)) return 0;
  if (!HasTime(*value)) {
    t.hour = 12;
    t.minute = t.second = t.hundredth = 0;
  }
  char text[kDateTextSize];
  std::snprintf(text, sizeof text, "%04d %02d:%02d:%02d.%02d", t.year, t.hour, t.minute,
                t.second, t.hundredth);
  std::strcpy(dest, text);
  return 1;
}

int ParseISODate(TIMEDATE* out, const char* text, int dateOnly) {
  if (!out || !text) return 0;
  const size_t length = strnlen(text, kDateTextMaxInput + 1);
  if (length < 3 || length > kDateTextMaxInput) return 0;
  const std::string_view s(text, length);
  TIMEDATE td{};
  if (strcasecmp(text, "now") == 0 || strcasecmp(text, "today") == 0) {
    OSCurrentTIMEDATE(&td);
    if (dateOnly) {
      // The date comes from the local fields, since near midnight UTC can be on another day.
      TIME t{};
      if (!SplitLocal(td, &t)) return 0;
      td.Innards[0] = ALLDAY;
      td.Innards[1] = JulianDayFromDate(t.year, t.month, t.day);
    } else {
      ToUtc(&td);
    }
    *out = td;
    return 1;
  }
  if (length < 8) return 0;

  // Found before the search for "T", as the T of "Tue," would otherwise be taken for the separator
  // between date and time.
  const bool rfc822 = s[3] == ',';
  size_t tee = rfc822 ? std::string_view::npos : s.find_first_of("Tt");
  if (tee == std::string_view::npos && !rfc822) {
    // A blank between date and time, as databases write them.
    const size_t blank = s.find(' ');
    if (blank != std::string_view::npos && blank + 1 < s.size() && s[blank + 1] >= '0' &&
        s[blank + 1] <= '9')
      tee = blank;
  }
  Fields f;
  bool iso = !rfc822 && ParseDatePart(s.substr(0, tee), &f);
  if (iso && tee != std::string_view::npos) iso = ParseTimePart(s.substr(tee + 1), &f);
  if (iso) {
    Clamp(&f);
    // A midnight time counts as no time, and its zone is not applied: "2024-03-05T00:00:00-05:00"
    // stays 5 March. Another time gives a value with its time part even with `dateOnly`. A day the
    // calendar lacks gives ANYDAY and falls through to the platform's parser.
    if (dateOnly && (!f.hasTime || (f.hour == 0 && f.minute == 0 && f.second == 0 &&
                                    f.hundredth == 0))) {
      const DWORD julian = JulianDayFromDate(f.year, f.month, f.day);
      if (julian != ANYDAY) {
        out->Innards[0] = ALLDAY;
        out->Innards[1] = julian;
        return 1;
      }
    } else {
      TIME t{};
      t.year = f.year;
      t.month = f.month;
      t.day = f.day;
      t.hour = f.hour;
      t.minute = f.minute;
      t.second = f.second;
      t.hundredth = f.hundredth;
      bool placed = true;
      // A written offset already includes daylight saving, so `dst` is 0. Without one, the zone
      // and flag are asked for at that very date, which may be in summer while today is not.
      if (f.hasZone) {
        t.zone = f.zone;
        t.dst = 0;
      } else {
        placed = ProcessZoneAtLocalTime(t.year, t.month, t.day, t.hour, t.minute, t.second, &t.zone,
                                        &t.dst);
      }
      if (placed && TimeLocalToGM(&t) == NOERROR) {
        td = t.GM;
        ToUtc(&td);
        *out = td;
        return 1;
      }
    }
  }
  // RFC 822, and whatever the ISO forms do not cover: the platform's parser. With `dateOnly`
  // the value keeps the date the text shows.
  if (!PlatformParse(s, &td)) return 0;
  // A text of 23:30 on 5 March at -0500 is 04:30 on 6 March in UTC, yet DateAsWritten gives 5
  // March. It reads the zone bits of `td`, so ToUtc must not run before it.
  if (dateOnly && HasTime(td) && !DateAsWritten(td, &td)) return 0;
  if (!dateOnly) ToUtc(&td);
  *out = td;
  return 1;
}
