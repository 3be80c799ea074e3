// TIMEDATE arithmetic, the split into TIME fields, and text conversions of time points and
// numbers. Calendar arithmetic is our own (proleptic Gregorian, any year the 24-bit Julian day
// reaches); only the process's time zone comes from the C library (TZ via localtime_r/mktime).
#include "platform/timedate.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/ini.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace {

constexpr long long kUnixEpochJulian = 2440588;  // 1970-01-01
constexpr long long kSecondsPerDay = 86400;
constexpr long long kTicksPerDay = TICKS_IN_DAY;

constexpr DWORD kZoneHoursMask = 0x0F000000;
constexpr DWORD kZoneQuartersMask = 0x30000000;
constexpr DWORD kZoneEastBit = 0x40000000;
constexpr DWORD kZoneDstBit = 0x80000000;
constexpr DWORD kZoneBits = kZoneHoursMask | kZoneQuartersMask | kZoneEastBit | kZoneDstBit;

long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (any year, negative ones included).
long long DaysFromCivil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = FloorDiv(y, 400);
  const long long yoe = y - era * 400;
  const long long mp = (m + 9) % 12;
  const long long doy = (153 * mp + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, long long* y, int* m, int* d) {
  z += 719468;
  const long long era = FloorDiv(z, 146097);
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(long long y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 1 = Sunday. 1970-01-01 was a Thursday.
int WeekdayFromDays(long long z) { return static_cast<int>(FloorMod(z + 4, 7)) + 1; }

bool JulianInRange(long long jul) { return jul >= 0 && jul < static_cast<long long>(ANYDAY); }

// --- zones -------------------------------------------------------------------------------

// A zone in the TIME convention: positive west, magnitude hours + 100 * minutes. Valid when
// the minutes are below 60 and the offset, in quarter hours, fits the four hour bits.
bool ZoneValid(int zone) {
  const int mag = std::abs(zone);
  const int hours = mag % 100, minutes = mag / 100;
  if (minutes > 59) return false;
  return (hours * 60 + minutes + 7) / 15 <= 63;
}

// Offset east of Greenwich in seconds of a zone and daylight-saving flag.
long OffsetEast(int zone, int dst) {
  const int mag = std::abs(zone);
  const long west = (mag % 100) * 3600L + (mag / 100) * 60L;
  return (zone < 0 ? west : -west) + (dst ? 3600L : 0L);
}

// The zone (TIME convention) of an offset east in seconds, rounded to whole minutes.
int ZoneFromOffset(long east) {
  const long minutes = (std::labs(east) + 30) / 60;
  const int mag = static_cast<int>(minutes / 60 + 100 * (minutes % 60));
  return east > 0 ? -mag : mag;
}

DWORD PackZone(int zone, int dst) {
  const int mag = std::abs(zone);
  const int quarters = ((mag % 100) * 60 + mag / 100 + 7) / 15;
  DWORD bits = (static_cast<DWORD>(quarters / 4) << 24) & kZoneHoursMask;
  bits |= (static_cast<DWORD>(quarters % 4) << 28) & kZoneQuartersMask;
  if (zone < 0) bits |= kZoneEastBit;
  if (dst) bits |= kZoneDstBit;
  return bits;
}

void UnpackZone(DWORD word1, int* zone, int* dst) {
  const int hours = static_cast<int>((word1 & kZoneHoursMask) >> 24);
  const int quarters = static_cast<int>((word1 & kZoneQuartersMask) >> 28);
  const int mag = hours + 100 * (quarters * 15);
  *zone = (word1 & kZoneEastBit) ? -mag : mag;
  *dst = (word1 & kZoneDstBit) ? 1 : 0;
}

// --- the process's time zone -------------------------------------------------------------

// localtime_r and mktime need not re-read TZ, and tests and hosts change it; but tzset reads
// the zone file's status on every call, so it is called again only when TZ changed.
void RefreshZone() {
  static bool done = false;
  static std::string last;
  const char* tz = std::getenv("TZ");
  const std::string now = tz ? std::string("=") + tz : std::string();
  if (done && now == last) return;
  tzset();
  last = now;
  done = true;
}

bool LocalSplit(long long secs, struct tm* out) {
  RefreshZone();
  const time_t t = static_cast<time_t>(secs);
  return localtime_r(&t, out) != nullptr;
}

// Local wall-clock fields to Unix seconds; the offset and daylight flag in effect come back.
bool LocalJoin(long long y, int mo, int d, int h, int mi, int s, long long* secs, long* gmtoff,
               int* isdst) {
  if (y - 1900 < -2000000000LL || y - 1900 > 2000000000LL) return false;
  struct tm tm {};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  tm.tm_wday = -1;  // mktime's answer -1 is also a valid time; this tells failure apart
  const time_t r = mktime(&tm);
  if (tm.tm_wday == -1) return false;
  *secs = r;
  if (gmtoff) *gmtoff = tm.tm_gmtoff;
  if (isdst) *isdst = tm.tm_isdst > 0 ? 1 : 0;
  return true;
}

// The process zone (standard offset, TIME convention) and daylight flag at `secs`.
void ProcessZoneAt(long long secs, long* gmtoff, int* zone, int* dst) {
  struct tm tm {};
  long off = 0;
  int isdst = 0;
  if (LocalSplit(secs, &tm)) {
    off = tm.tm_gmtoff;
    isdst = tm.tm_isdst > 0 ? 1 : 0;
  }
  if (gmtoff) *gmtoff = off;
  if (zone) *zone = ZoneFromOffset(off - (isdst ? 3600 : 0));
  if (dst) *dst = isdst;
}

long long NowSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// --- TIMEDATE pieces ---------------------------------------------------------------------

DWORD Ticks(const TIMEDATE& td) { return td.Innards[0]; }
DWORD Julian(const TIMEDATE& td) { return td.Innards[1] & ANYDAY; }
bool HasTime(const TIMEDATE& td) { return Ticks(td) != ALLDAY; }
bool HasDate(const TIMEDATE& td) { return Julian(td) != ANYDAY; }
bool Wellformed(const TIMEDATE& td) {
  return (!HasTime(td) || Ticks(td) < TICKS_IN_DAY) && (HasTime(td) || HasDate(td));
}

// Hundredths since the Unix epoch of a value with date and time.
long long TotalHundredths(const TIMEDATE& td) {
  return (static_cast<long long>(Julian(td)) - kUnixEpochJulian) * kTicksPerDay + Ticks(td);
}

// A value from hundredths since the Unix epoch; false when the date leaves the 24-bit range.
bool FromTotalHundredths(long long total, DWORD zoneBits, TIMEDATE* out) {
  const long long jul = FloorDiv(total, kTicksPerDay) + kUnixEpochJulian;
  if (!JulianInRange(jul)) return false;
  out->Innards[0] = static_cast<DWORD>(FloorMod(total, kTicksPerDay));
  out->Innards[1] = static_cast<DWORD>(jul) | (zoneBits & kZoneBits);
  return true;
}

// Splits `td` into `t`'s fields with the time shifted by `offset` seconds east. Dates without
// a time are not shifted; their time fields are -1. Times without a date get -1 date fields.
void SplitWithOffset(const TIMEDATE& td, long offset, TIME* t) {
  t->hour = t->minute = t->second = t->hundredth = -1;
  t->year = t->month = t->day = t->weekday = -1;
  if (!HasTime(td)) {
    const long long days = static_cast<long long>(Julian(td)) - kUnixEpochJulian;
    long long y = 0;
    CivilFromDays(days, &y, &t->month, &t->day);
    t->year = static_cast<int>(y);
    t->weekday = WeekdayFromDays(days);
    return;
  }
  long long local;
  if (HasDate(td)) {
    local = TotalHundredths(td) + offset * 100LL;
    const long long days = FloorDiv(local, kTicksPerDay);
    long long y = 0;
    CivilFromDays(days, &y, &t->month, &t->day);
    t->year = static_cast<int>(y);
    t->weekday = WeekdayFromDays(days);
  } else {
    local = static_cast<long long>(Ticks(td)) + offset * 100LL;
  }
  const long long inDay = FloorMod(local, kTicksPerDay);
  t->hour = static_cast<int>(inDay / 360000);
  t->minute = static_cast<int>(inDay / 6000 % 60);
  t->second = static_cast<int>(inDay / 100 % 60);
  t->hundredth = static_cast<int>(inDay % 100);
}

// --- international settings --------------------------------------------------------------

std::string Bounded(const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); }

void SetText(char* dst, size_t cap, const std::string& s) {
  const size_t n = std::min(s.size(), cap - 1);
  std::memcpy(dst, s.data(), n);
  std::memset(dst + n, 0, cap - n);
}

INTLFORMAT ProcessIntl() {
  INTLFORMAT intl{};
  std::string order = platform::IniValue("DateOrder");
  for (char& c : order) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  WORD orderFlag = INTL_MDY;
  if (order == "DMY") orderFlag = INTL_DMY;
  if (order == "YMD") orderFlag = INTL_YMD;
  const std::string clock = platform::IniValue("Clock24");
  const bool clock24 = clock.empty() || std::atol(clock.c_str()) != 0;
  // The zone's standard offset and whether it observes daylight saving: compare mid-winter
  // and mid-summer of this year.
  struct tm now {};
  const long long year = LocalSplit(NowSeconds(), &now) ? now.tm_year + 1900LL : 1970;
  long standard = now.tm_gmtoff;
  bool observesDst = false;
  for (int month : {1, 7}) {
    long long secs = 0;
    long gmtoff = 0;
    int isdst = 0;
    if (!LocalJoin(year, month, 1, 12, 0, 0, &secs, &gmtoff, &isdst)) continue;
    if (isdst)
      observesDst = true;
    else
      standard = gmtoff;
  }
  intl.Flags = static_cast<WORD>(orderFlag | INTL_4DIGITYEAR | (clock24 ? INTL_24HOUR : 0) |
                                 (observesDst ? INTL_DST : 0));
  SetText(intl.AMString, sizeof intl.AMString, "AM");
  SetText(intl.PMString, sizeof intl.PMString, "PM");
  std::string dateSep = platform::IniValue("DateSeparator");
  std::string timeSep = platform::IniValue("TimeSeparator");
  SetText(intl.DateString, sizeof intl.DateString, dateSep.empty() ? "/" : dateSep);
  SetText(intl.TimeString, sizeof intl.TimeString, timeSep.empty() ? ":" : timeSep);
  SetText(intl.DecimalString, sizeof intl.DecimalString, ".");
  SetText(intl.ThousandString, sizeof intl.ThousandString, ",");
  intl.TimeZone = ZoneFromOffset(standard);
  return intl;
}

enum class Order { MDY, DMY, YMD };

// The settings the converters use, read from a caller's INTLFORMAT without trusting its texts
// to be terminated.
struct Intl {
  Order order = Order::MDY;
  bool clock24 = true;
  bool year4 = true;
  std::string am, pm, dateSep, timeSep, decimal, thousand;
};

Intl ResolveIntl(const INTLFORMAT* given) {
  INTLFORMAT process;
  if (!given) {
    process = ProcessIntl();
    given = &process;
  }
  Intl r;
  if (given->Flags & INTL_DMY) r.order = Order::DMY;
  if (given->Flags & INTL_YMD) r.order = Order::YMD;
  if (given->Flags & INTL_MDY) r.order = Order::MDY;
  r.clock24 = (given->Flags & INTL_24HOUR) != 0;
  r.year4 = (given->Flags & INTL_4DIGITYEAR) != 0;
  r.am = Bounded(given->AMString, sizeof given->AMString);
  r.pm = Bounded(given->PMString, sizeof given->PMString);
  r.dateSep = Bounded(given->DateString, sizeof given->DateString);
  r.timeSep = Bounded(given->TimeString, sizeof given->TimeString);
  r.decimal = Bounded(given->DecimalString, sizeof given->DecimalString);
  r.thousand = Bounded(given->ThousandString, sizeof given->ThousandString);
  if (r.am.empty()) r.am = "AM";
  if (r.pm.empty()) r.pm = "PM";
  if (r.dateSep.empty()) r.dateSep = "/";
  if (r.timeSep.empty()) r.timeSep = ":";
  if (r.decimal.empty()) r.decimal = ".";
  return r;
}

// Copies `s` into the caller's buffer: at most size - 1 bytes, cut at a whole character (the
// AM/PM and separator texts may be any LMBCS), and a NUL.
STATUS CopyOut(const std::string& s, char* buf, WORD size, WORD* len) {
  if (len) *len = 0;
  if (!buf) return ERR_BAD_ARG;
  if (size == 0) return ERR_NOT_FIT;
  size_t n = 0;
  const STATUS st = CopyLmbcsText(s, buf, size, &n);
  if (len) *len = static_cast<WORD>(n);
  return st;
}

// --- time point to text ------------------------------------------------------------------

std::string Num(long long v, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*lld", width, v);
  return b;
}

std::string DateText(const Intl& in, BYTE fmtDate, long long y, int m, int d, long long thisYear) {
  const bool year4 = fmtDate == TDFMT_FULL4 || in.year4;
  const std::string ys = year4 ? Num(y, 4) : Num(FloorMod(y, 100), 2);
  const std::string ms = Num(m, 2), ds = Num(d, 2), sep = in.dateSep;
  auto monthDay = [&] { return in.order == Order::DMY ? ds + sep + ms : ms + sep + ds; };
  switch (fmtDate) {
    case TDFMT_CPARTIAL:
      if (y == thisYear) return monthDay();
      break;
    case TDFMT_PARTIAL:
      return monthDay();
    case TDFMT_DPARTIAL:
      return in.order == Order::YMD ? ys + sep + ms : ms + sep + ys;
    default:
      break;
  }
  switch (in.order) {
    case Order::DMY: return ds + sep + ms + sep + ys;
    case Order::YMD: return ys + sep + ms + sep + ds;
    case Order::MDY: break;
  }
  return ms + sep + ds + sep + ys;
}

std::string TimeText(const Intl& in, BYTE fmtTime, int h, int mi, int s) {
  int shown = h;
  if (!in.clock24) shown = h % 12 == 0 ? 12 : h % 12;
  std::string r = Num(shown, 2);
  if (fmtTime != TTFMT_HOUR) r += in.timeSep + Num(mi, 2);
  if (fmtTime == TTFMT_FULL) r += in.timeSep + Num(s, 2);
  if (!in.clock24) r += " " + (h < 12 ? in.am : in.pm);
  return r;
}

// "GMT" for a zero offset, else "+hh:mm" / "-hh:mm" (east positive).
std::string ZoneText(long east) {
  if (east == 0) return "GMT";
  const long minutes = (std::labs(east) + 30) / 60;
  return std::string(east > 0 ? "+" : "-") + Num(minutes / 60, 2) + ":" + Num(minutes % 60, 2);
}

// STATUS and text of one time point; see ConvertTIMEDATEToText.
STATUS FormatTimeDate(const Intl& in, const TFMT& f, const TIMEDATE& td, std::string* out) {
  out->clear();
  if (!HasTime(td) && !HasDate(td)) return NOERROR;  // nothing to show
  if (!Wellformed(td)) return ERR_INVALID_DATA;
  bool showDate = f.Structure != TSFMT_TIME;
  bool showTime = f.Structure != TSFMT_DATE;
  if (!HasDate(td)) {
    showDate = false;
    showTime = true;
  }
  if (!HasTime(td)) {
    showTime = false;
    showDate = true;
  }

  TIME t{};
  bool showZone = false;
  long shownOffset = 0;
  if (HasTime(td)) {
    long processOffset = 0;
    const long long at = HasDate(td) ? FloorDiv(TotalHundredths(td), 100) : NowSeconds();
    ProcessZoneAt(at, &processOffset, nullptr, nullptr);
    int zone = 0, dst = 0;
    UnpackZone(td.Innards[1], &zone, &dst);
    const long valueOffset = OffsetEast(zone, dst);
    // A zone shown means the time is shown in the value's own zone; otherwise it is local.
    showZone = showTime && (f.Zone == TZFMT_ALWAYS ||
                            (f.Zone == TZFMT_SOMETIMES && valueOffset != processOffset));
    shownOffset = showZone ? valueOffset : processOffset;
  }
  SplitWithOffset(td, shownOffset, &t);

  std::string text;
  if (showDate) {
    long long thisYear = t.year;
    if (f.Date == TDFMT_CPARTIAL) {
      struct tm now {};
      if (LocalSplit(NowSeconds(), &now)) thisYear = now.tm_year + 1900LL;
    }
    text = DateText(in, f.Date, t.year, t.month, t.day, thisYear);
  }
  if (showTime) {
    if (!text.empty()) text += ' ';
    text += TimeText(in, f.Time, t.hour, t.minute, t.second);
    if (showZone) text += ' ' + ZoneText(shownOffset);
  }
  *out = std::move(text);
  return NOERROR;
}

TFMT DefaultTfmt() { return TFMT{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME}; }

// --- text to time point ------------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Scanner {
  const char* p;
  const char* end;

  bool AtEnd() const { return p >= end; }
  char Peek(size_t ahead = 0) const {
    return static_cast<size_t>(end - p) > ahead ? p[ahead] : '\0';
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(*p)) ++p;
  }
  // 1 to maxDigits digits; false (nothing read) when none or more follow.
  bool Number(int maxDigits, int* value, int* count = nullptr) {
    const char* q = p;
    int v = 0, n = 0;
    while (q < end && IsDigit(*q) && n < maxDigits) v = v * 10 + (*q++ - '0'), ++n;
    if (n == 0 || (q < end && IsDigit(*q))) return false;
    p = q;
    *value = v;
    if (count) *count = n;
    return true;
  }
  bool Literal(const std::string& s) {
    if (s.empty() || static_cast<size_t>(end - p) < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(p[i])) !=
          std::tolower(static_cast<unsigned char>(s[i])))
        return false;
    p += s.size();
    return true;
  }
  // A run of letters, not consumed.
  std::string PeekWord() const {
    const char* q = p;
    while (q < end && IsAlpha(*q)) ++q;
    std::string w(p, q);
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  }
};

struct Parsed {
  bool hasDate = false, hasTime = false, hasZone = false;
  long long year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredth = 0;
  int zone = 0, dst = 0;
};

int MonthFromName(const std::string& w) {
  static const char* kNames[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                   "MAY",     "JUNE",     "JULY",      "AUGUST",
                                   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  if (w.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(kNames[i], w.c_str(), w.size()) == 0 &&
        (w.size() == 3 || w.size() == std::strlen(kNames[i]) || (i == 8 && w == "SEPT")))
      return i + 1;
  return 0;
}

bool IsDayName(const std::string& w) {
  static const char* kNames[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                  "THURSDAY", "FRIDAY", "SATURDAY"};
  if (w.size() < 3) return false;
  for (const char* n : kNames)
    if (std::strncmp(n, w.c_str(), w.size()) == 0 && (w.size() == 3 || w.size() == std::strlen(n)))
      return true;
  return false;
}

// One- and two-digit years: 00-49 are 20xx, 50-99 19xx; three digits count from 1900.
long long ExpandYear(int value, int digits) {
  if (digits <= 2) return value < 50 ? 2000 + value : 1900 + value;
  if (digits == 3) return 1900 + value;
  return value;
}

// "+hh:mm", "+hhmm", "+hh" after a sign; the zone in the TIME convention.
bool NumericZone(Scanner& sc, int* zone) {
  Scanner s = sc;
  const char sign = s.Peek();
  if (sign != '+' && sign != '-') return false;
  ++s.p;
  int hh = 0, mm = 0, n = 0;
  if (!s.Number(4, &hh, &n)) return false;
  if (n == 4) {
    mm = hh % 100;
    hh /= 100;
  } else if (n == 2) {
    if (s.Peek() == ':' && IsDigit(s.Peek(1))) {
      ++s.p;
      int c = 0;
      if (!s.Number(2, &mm, &c) || c != 2) return false;
    }
  } else {
    return false;
  }
  if (mm > 59 || hh > 23) return false;
  const int mag = hh + 100 * mm;
  *zone = sign == '+' ? -mag : mag;
  sc = s;
  return true;
}

// A zone after a time: numeric, "Z", UT/UTC/GMT (optionally with a numeric offset), or a
// North American zone name. Blanks before it are allowed; nothing is consumed on failure.
bool ParseZone(Scanner& sc, Parsed* r) {
  Scanner s = sc;
  s.SkipBlanks();
  int zone = 0, dst = 0;
  if (NumericZone(s, &zone)) {
    // fall through to accept
  } else {
    const std::string w = s.PeekWord();
    static const struct {
      const char* name;
      int zone, dst;
    } kNames[] = {{"Z", 0, 0},   {"UT", 0, 0},  {"UTC", 0, 0}, {"GMT", 0, 0},
                  {"EST", 5, 0}, {"EDT", 5, 1}, {"CST", 6, 0}, {"CDT", 6, 1},
                  {"MST", 7, 0}, {"MDT", 7, 1}, {"PST", 8, 0}, {"PDT", 8, 1}};
    bool found = false;
    for (const auto& n : kNames)
      if (w == n.name) zone = n.zone, dst = n.dst, found = true;
    if (!found) return false;
    s.p += w.size();
    if (zone == 0 && w != "Z") {
      int extra = 0;
      if (NumericZone(s, &extra)) zone = extra;
    }
  }
  if (!ZoneValid(zone)) return false;
  r->hasZone = true;
  r->zone = zone;
  r->dst = dst;
  sc = s;
  return true;
}

bool TimeSeparator(Scanner& s, const Intl& in) {
  if (s.Literal(in.timeSep)) return true;
  if (s.Peek() != ':') return false;
  ++s.p;
  return true;
}

// hh[:mm[:ss[.ff]]] [AM|PM]. A lone hour needs AM/PM or a format that shows hours only.
bool ParseTime(Scanner& sc, const Intl& in, const TFMT* fmt, Parsed* r) {
  Scanner s = sc;
  int h = 0, mi = 0, se = 0, hs = 0, parts = 1;
  if (!s.Number(2, &h)) return false;
  {
    Scanner t = s;
    if (TimeSeparator(t, in) && t.Number(2, &mi)) {
      s = t;
      parts = 2;
      Scanner u = s;
      if (TimeSeparator(u, in) && u.Number(2, &se)) {
        s = u;
        parts = 3;
        const char c = s.Peek();
        if ((c == '.' || c == ',') && IsDigit(s.Peek(1))) {
          ++s.p;
          int digits = 0;
          while (!s.AtEnd() && IsDigit(*s.p)) {
            if (digits < 2) hs = hs * 10 + (*s.p - '0');
            ++digits;
            ++s.p;
          }
          if (digits == 1) hs *= 10;
        }
      }
    }
  }
  // AM/PM, with or without blanks before it.
  int half = 0;  // 1 AM, 2 PM
  {
    Scanner t = s;
    t.SkipBlanks();
    for (int which = 1; which <= 2 && half == 0; ++which) {
      const std::string& local = which == 1 ? in.am : in.pm;
      const char* fixed = which == 1 ? "AM" : "PM";
      Scanner u = t;
      if ((u.Literal(local) || u.Literal(fixed)) && !IsAlnum(u.Peek())) {
        half = which;
        t = u;
      }
    }
    if (half) s = t;
  }
  if (parts == 1 && half == 0 && !(fmt && fmt->Time == TTFMT_HOUR)) return false;
  if (half) {
    if (h < 1 || h > 12) return false;
    h = h % 12 + (half == 2 ? 12 : 0);
  }
  if (h > 23 || mi > 59 || se > 59) return false;
  r->hasTime = true;
  r->hour = h;
  r->minute = mi;
  r->second = se;
  r->hundredth = hs;
  sc = s;
  return true;
}

bool DateSeparator(Scanner& s, const Intl& in) {
  if (s.Literal(in.dateSep)) return true;
  const char c = s.Peek();
  if (c != '/' && c != '-' && c != '.') return false;
  ++s.p;
  return true;
}

long long CurrentLocalYear() {
  struct tm now {};
  return LocalSplit(NowSeconds(), &now) ? now.tm_year + 1900LL : 1970;
}

// Our own date form: two or three numbers in the settings' order. A part of three or four
// digits is the year wherever it stands first (ISO 8601 dates read this way).
bool ParseDate(Scanner& sc, const Intl& in, const TFMT* fmt, Parsed* r) {
  Scanner s = sc;
  int v[3] = {0, 0, 0}, n[3] = {0, 0, 0}, parts = 1;
  if (!s.Number(4, &v[0], &n[0])) return false;
  for (int i = 1; i < 3; ++i) {
    Scanner t = s;
    if (!DateSeparator(t, in) || !t.Number(4, &v[i], &n[i])) break;
    s = t;
    parts = i + 1;
  }
  if (parts < 2) return false;
  long long y = 0;
  int m = 0, d = 0;
  if (parts == 3) {
    Order order = in.order;
    if (n[0] >= 3) order = Order::YMD;
    int yi = 2, mi = 0, di = 1;
    if (order == Order::DMY) yi = 2, mi = 1, di = 0;
    if (order == Order::YMD) yi = 0, mi = 1, di = 2;
    if (n[mi] > 2 || n[di] > 2) return false;
    y = ExpandYear(v[yi], n[yi]);
    m = v[mi];
    d = v[di];
  } else {
    const bool yearMonth = (fmt && fmt->Date == TDFMT_DPARTIAL) || n[0] >= 3 || n[1] >= 3;
    if (yearMonth) {
      const int yi = n[0] >= 3 ? 0 : n[1] >= 3 ? 1 : (in.order == Order::YMD ? 0 : 1);
      if (n[1 - yi] > 2) return false;
      y = ExpandYear(v[yi], n[yi]);
      m = v[1 - yi];
      d = 1;
    } else {
      const int mi = in.order == Order::DMY ? 1 : 0;
      m = v[mi];
      d = v[1 - mi];
      y = CurrentLocalYear();
    }
  }
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  r->hasDate = true;
  r->year = y;
  r->month = m;
  r->day = d;
  sc = s;
  return true;
}

// RFC 822: [day-name[,]] day month-name year [hh:mm[:ss]] [zone] [(comment)].
bool ParseRfc822(Scanner& sc, const Intl& in, Parsed* r) {
  Scanner s = sc;
  std::string w = s.PeekWord();
  if (!w.empty()) {
    if (!IsDayName(w)) return false;
    s.p += w.size();
    s.SkipBlanks();
    if (s.Peek() == ',') ++s.p;
    s.SkipBlanks();
  }
  int day = 0, year = 0, yearDigits = 0;
  if (!s.Number(2, &day)) return false;
  s.SkipBlanks();
  if (s.Peek() == '-') ++s.p;  // "05-Mar-2024" is seen in the wild
  w = s.PeekWord();
  const int month = MonthFromName(w);
  if (month == 0) return false;
  s.p += w.size();
  if (s.Peek() == '-') ++s.p;
  s.SkipBlanks();
  if (!s.Number(4, &year, &yearDigits) || yearDigits < 2) return false;
  const long long y = ExpandYear(year, yearDigits);
  if (y < 1 || day < 1 || day > DaysInMonth(y, month)) return false;
  r->hasDate = true;
  r->year = y;
  r->month = month;
  r->day = day;
  Scanner t = s;
  t.SkipBlanks();
  Intl colon = in;
  colon.timeSep = ":";
  if (IsDigit(t.Peek()) && ParseTime(t, colon, nullptr, r)) {
    s = t;
    ParseZone(s, r);
    Scanner c = s;
    c.SkipBlanks();
    if (c.Peek() == '(') {
      const char* close = static_cast<const char*>(std::memchr(c.p, ')', c.end - c.p));
      if (close) s.p = close + 1;
    }
  }
  sc = s;
  return true;
}

// Our own form (date, time or both, with an optional zone) and ISO 8601.
bool ParseOwn(Scanner& sc, const Intl& in, const TFMT* fmt, Parsed* r) {
  Scanner s = sc;
  // A number followed by the time separator starts a time, unless that separator is also the
  // date separator (then dates win and a time needs a date before it or a time-only format).
  Scanner probe = s;
  int first = 0;
  if (!probe.Number(4, &first)) return false;
  Scanner sep = probe;
  const bool timeSep = TimeSeparator(sep, in);
  Scanner dsep = probe;
  const bool dateSep = DateSeparator(dsep, in);
  const bool timeFirst =
      (timeSep && !(dateSep && in.dateSep == in.timeSep)) || (fmt && fmt->Structure == TSFMT_TIME);
  if (timeFirst && ParseTime(s, in, fmt, r)) {
    ParseZone(s, r);
    sc = s;
    return true;
  }
  if (!ParseDate(s, in, fmt, r)) {
    if (!ParseTime(s, in, fmt, r)) return false;
    ParseZone(s, r);
    sc = s;
    return true;
  }
  Scanner t = s;
  if (t.Peek() == 'T' || t.Peek() == 't')
    ++t.p;
  else
    t.SkipBlanks();
  if (t.p != s.p && IsDigit(t.Peek()) && ParseTime(t, in, fmt, r)) {
    s = t;
    ParseZone(s, r);
  }
  sc = s;
  return true;
}

STATUS Assemble(const Parsed& r, TIMEDATE* td) {
  if (!r.hasTime) {
    const long long jul = DaysFromCivil(r.year, r.month, r.day) + kUnixEpochJulian;
    if (!JulianInRange(jul)) return ERR_INVALID_DATA;
    td->Innards[0] = ALLDAY;
    td->Innards[1] = static_cast<DWORD>(jul);
    return NOERROR;
  }
  const long long inDay = r.hour * 360000LL + r.minute * 6000LL + r.second * 100LL + r.hundredth;
  int zone = r.zone, dst = r.dst;
  long offset = 0;
  long long localDays = 0;
  if (r.hasDate) localDays = DaysFromCivil(r.year, r.month, r.day);
  if (r.hasZone) {
    offset = OffsetEast(zone, dst);
  } else if (r.hasDate) {
    long long secs = 0;
    long gmtoff = 0;
    int isdst = 0;
    if (!LocalJoin(r.year, r.month, r.day, r.hour, r.minute, r.second, &secs, &gmtoff, &isdst))
      return ERR_INVALID_DATA;
    // mktime moves a wall time inside a daylight-saving gap; take its answer as it stands.
    offset = static_cast<long>(localDays * kSecondsPerDay + r.hour * 3600LL + r.minute * 60LL +
                               r.second - secs);
    dst = isdst;
    zone = ZoneFromOffset(gmtoff - (isdst ? 3600 : 0));
  } else {
    ProcessZoneAt(NowSeconds(), &offset, &zone, &dst);
  }
  if (!r.hasDate) {
    td->Innards[0] = static_cast<DWORD>(FloorMod(inDay - offset * 100LL, kTicksPerDay));
    td->Innards[1] = ANYDAY | PackZone(zone, dst);
    return NOERROR;
  }
  const long long total = localDays * kTicksPerDay + inDay - offset * 100LL;
  return FromTotalHundredths(total, PackZone(zone, dst), td) ? NOERROR : ERR_INVALID_DATA;
}

// --- numbers to text ---------------------------------------------------------------------

std::string Punctuate(const std::string& digits, const std::string& sep) {
  if (sep.empty() || digits.size() <= 3) return digits;
  std::string r;
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  r = digits.substr(0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) r += sep + digits.substr(i, 3);
  return r;
}

// Joins an integer part and a fraction with the settings' separators.
std::string Lay(const std::string& intPart, const std::string& frac, const Intl& in,
                bool punctuated) {
  std::string r = punctuated ? Punctuate(intPart, in.thousand) : intPart;
  if (!frac.empty()) r += in.decimal + frac;
  return r;
}

// Splits "123.4500" into its parts.
void SplitFixed(const std::string& s, std::string* intPart, std::string* frac) {
  const size_t dot = s.find('.');
  *intPart = s.substr(0, dot);
  *frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

std::string Printf(const char* format, int digits, double v) {
  const int n = std::snprintf(nullptr, 0, format, digits, v);
  std::string s(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(s.data(), s.size(), format, digits, v);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

// "E+05" from a printf exponent text such as "e+05" or "e-123".
std::string Exponent(int e) {
  char b[16];
  std::snprintf(b, sizeof b, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  return b;
}

// The shortest text that reads back as `v` (v >= 0, finite): plain digits for exponents
// -5 to 14, else d.dddE+xx.
std::string General(double v, const Intl& in, bool punctuated) {
  if (v == 0) return "0";
  char b[64];
  const auto res = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific);
  std::string sci(b, res.ptr);
  const size_t e = sci.find('e');
  const int exp10 = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (IsDigit(sci[i])) digits += sci[i];
  if (exp10 < -5 || exp10 >= 15) {
    std::string r = digits.substr(0, 1);
    if (digits.size() > 1) r += in.decimal + digits.substr(1);
    return r + Exponent(exp10);
  }
  std::string intPart, frac;
  if (exp10 >= 0) {
    const size_t intLen = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= intLen) {
      intPart = digits + std::string(intLen - digits.size(), '0');
    } else {
      intPart = digits.substr(0, intLen);
      frac = digits.substr(intLen);
    }
  } else {
    intPart = "0";
    frac = std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
  }
  return Lay(intPart, frac, in, punctuated);
}

}  // namespace

// --- public calls ------------------------------------------------------------------------

void OSCurrentTIMEDATE(TIMEDATE* td) {
  if (!td) return;
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  *td = TimeDateFromUnix(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10000000L));
  int zone = 0, dst = 0;
  ProcessZoneAt(ts.tv_sec, nullptr, &zone, &dst);
  if (ZoneValid(zone)) td->Innards[1] |= PackZone(zone, dst);
}

void OSGetIntlSettings(INTLFORMAT* intl, WORD size) {
  if (!intl) return;
  const INTLFORMAT full = ProcessIntl();
  std::memcpy(intl, &full, std::min(static_cast<size_t>(size), sizeof full));
}

STATUS TimeGMToLocal(TIME* t) {
  if (!t) return ERR_BAD_ARG;
  if (!Wellformed(t->GM)) return ERR_INVALID_DATA;
  long long at = NowSeconds();
  if (HasDate(t->GM) && HasTime(t->GM)) {
    at = FloorDiv(TotalHundredths(t->GM), 100);
  } else if (HasDate(t->GM)) {
    // A date alone is not shifted; its zone is the one in force at that day's noon.
    long long y = 0;
    int m = 0, d = 0;
    CivilFromDays(static_cast<long long>(Julian(t->GM)) - kUnixEpochJulian, &y, &m, &d);
    long long secs = 0;
    if (LocalJoin(y, m, d, 12, 0, 0, &secs, nullptr, nullptr)) at = secs;
  }
  long offset = 0;
  ProcessZoneAt(at, &offset, &t->zone, &t->dst);
  SplitWithOffset(t->GM, offset, t);
  return NOERROR;
}

STATUS TimeGMToLocalZone(TIME* t) {
  if (!t) return ERR_BAD_ARG;
  if (!Wellformed(t->GM) || !ZoneValid(t->zone)) return ERR_INVALID_DATA;
  SplitWithOffset(t->GM, OffsetEast(t->zone, t->dst), t);
  return NOERROR;
}

STATUS TimeLocalToGM(TIME* t) {
  if (!t) return ERR_BAD_ARG;
  const bool noDate = t->day == -1;
  const bool noTime = t->hour == -1;
  if ((noDate && noTime) || !ZoneValid(t->zone)) return ERR_INVALID_DATA;
  if (!noDate && (t->month < 1 || t->month > 12 || t->day < 1 ||
                  t->day > DaysInMonth(t->year, t->month)))
    return ERR_INVALID_DATA;
  if (!noTime && (t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 ||
                  t->second < 0 || t->second > 59 || t->hundredth < 0 || t->hundredth > 99))
    return ERR_INVALID_DATA;
  const DWORD zoneBits = PackZone(t->zone, t->dst);
  const long offset = OffsetEast(t->zone, t->dst);
  TIMEDATE gm{};
  if (noTime) {
    const long long days = DaysFromCivil(t->year, t->month, t->day);
    if (!JulianInRange(days + kUnixEpochJulian)) return ERR_INVALID_DATA;
    gm.Innards[0] = ALLDAY;
    gm.Innards[1] = static_cast<DWORD>(days + kUnixEpochJulian) | zoneBits;
    t->weekday = WeekdayFromDays(days);
  } else {
    const long long inDay =
        t->hour * 360000LL + t->minute * 6000LL + t->second * 100LL + t->hundredth;
    if (noDate) {
      gm.Innards[0] = static_cast<DWORD>(FloorMod(inDay - offset * 100LL, kTicksPerDay));
      gm.Innards[1] = ANYDAY | zoneBits;
    } else {
      const long long days = DaysFromCivil(t->year, t->month, t->day);
      if (!FromTotalHundredths(days * kTicksPerDay + inDay - offset * 100LL, zoneBits, &gm))
        return ERR_INVALID_DATA;
      t->weekday = WeekdayFromDays(days);
    }
  }
  t->GM = gm;
  return NOERROR;
}

bool ProcessZoneAtLocalTime(int year, int month, int day, int hour, int minute, int second,
                            int* zone, int* dst) {
  RefreshZone();
  long long secs = 0;
  long gmtoff = 0;
  int isdst = 0;
  if (!LocalJoin(year, month, day, hour, minute, second, &secs, &gmtoff, &isdst)) return false;
  if (zone) *zone = ZoneFromOffset(gmtoff - (isdst ? 3600 : 0));
  if (dst) *dst = isdst;
  return true;
}

DWORD TimeExtractTicks(const TIMEDATE* td) { return td ? td->Innards[0] : ALLDAY; }

DWORD TimeExtractJulianDate(const TIMEDATE* td) { return td ? Julian(*td) : ANYDAY; }

long TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2) {
  if (!t1 || !t2) return 0;
  // A missing date counts as the other value's date, a missing time as midnight GMT.
  auto day = [](const TIMEDATE& a, const TIMEDATE& b) -> long long {
    if (HasDate(a)) return Julian(a);
    return HasDate(b) ? Julian(b) : 0;
  };
  auto ticks = [](const TIMEDATE& a) -> long long { return HasTime(a) ? Ticks(a) : 0; };
  const long long d = (day(*t1, *t2) - day(*t2, *t1)) * kTicksPerDay + ticks(*t1) - ticks(*t2);
  return static_cast<long>(d / 100);
}

int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2) {
  if (!t1 || !t2) return t1 ? 1 : (t2 ? -1 : 0);
  // Zone bits do not take part. Values without a date sort first; on one day a date without a
  // time sorts before every time of that day.
  auto key = [](const TIMEDATE& a) {
    return std::pair<long long, long long>(HasDate(a) ? Julian(a) : -1LL,
                                           HasTime(a) ? Ticks(a) : -1LL);
  };
  const auto a = key(*t1), b = key(*t2);
  return a < b ? -1 : (b < a ? 1 : 0);
}

STATUS TimeDateAdjust(TIMEDATE* td, int hundredths, int seconds, int minutes, int hours,
                      int days, int months, int years) {
  if (!td) return ERR_BAD_ARG;
  if (!Wellformed(*td)) return ERR_INVALID_DATA;
  const long long duration =
      hundredths + 100LL * seconds + 6000LL * minutes + 360000LL * hours;

  // Years and months move the calendar date; the day clamps to the end of the month.
  auto moveDate = [&](long long* y, int* m, int* d) {
    const long long monthIndex = *y * 12 + (*m - 1) + 12LL * years + months;
    *y = FloorDiv(monthIndex, 12);
    *m = static_cast<int>(FloorMod(monthIndex, 12)) + 1;
    *d = std::min(*d, DaysInMonth(*y, *m));
    CivilFromDays(DaysFromCivil(*y, *m, *d) + days, y, m, d);
  };

  if (!HasDate(*td)) {  // a time of day: wraps around midnight, date parts ignored
    td->Innards[0] =
        static_cast<DWORD>(FloorMod(static_cast<long long>(Ticks(*td)) + duration, kTicksPerDay));
    return NOERROR;
  }
  if (!HasTime(*td)) {  // a date: time amounts do not apply
    long long y = 0;
    int m = 0, d = 0;
    CivilFromDays(static_cast<long long>(Julian(*td)) - kUnixEpochJulian, &y, &m, &d);
    moveDate(&y, &m, &d);
    const long long jul = DaysFromCivil(y, m, d) + kUnixEpochJulian;
    if (!JulianInRange(jul)) return ERR_INVALID_DATA;
    td->Innards[1] = static_cast<DWORD>(jul) | (td->Innards[1] & kZoneBits);
    return NOERROR;
  }
  long long total = TotalHundredths(*td);
  if (days || months || years) {
    // Calendar amounts keep the local wall-clock time across daylight-saving changes.
    struct tm tm {};
    if (!LocalSplit(FloorDiv(total, 100), &tm)) return ERR_INVALID_DATA;
    long long y = tm.tm_year + 1900LL;
    int m = tm.tm_mon + 1, d = tm.tm_mday;
    moveDate(&y, &m, &d);
    if (!JulianInRange(DaysFromCivil(y, m, d) + kUnixEpochJulian)) return ERR_INVALID_DATA;
    long long secs = 0;
    if (!LocalJoin(y, m, d, tm.tm_hour, tm.tm_min, tm.tm_sec, &secs, nullptr, nullptr))
      return ERR_INVALID_DATA;
    total = secs * 100 + FloorMod(total, 100);
  }
  TIMEDATE out{};
  if (!FromTotalHundredths(total + duration, td->Innards[1], &out)) return ERR_INVALID_DATA;
  *td = out;
  return NOERROR;
}

DWORD JulianDayFromDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return ANYDAY;
  const long long jul = DaysFromCivil(year, month, day) + kUnixEpochJulian;
  return JulianInRange(jul) ? static_cast<DWORD>(jul) : ANYDAY;
}

void DateFromJulianDay(DWORD julian, int* year, int* month, int* day) {
  int y = -1, m = -1, d = -1;
  julian &= ANYDAY;
  if (julian != ANYDAY) {
    long long yy = 0;
    CivilFromDays(static_cast<long long>(julian) - kUnixEpochJulian, &yy, &m, &d);
    y = static_cast<int>(yy);
  }
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
}

TIMEDATE TimeDateFromUnix(long long seconds, int hundredths) {
  TIMEDATE td{{ALLDAY, ANYDAY}};
  constexpr long long kLimit = 1000000000000000LL;  // far beyond the 24-bit Julian range
  if (seconds > kLimit || seconds < -kLimit) return td;
  TIMEDATE out{};
  if (FromTotalHundredths(seconds * 100 + hundredths, 0, &out)) td = out;
  return td;
}

STATUS TimeDateToUnix(const TIMEDATE& td, long long* seconds, int* hundredths) {
  if (!seconds) return ERR_BAD_ARG;
  if (!HasDate(td) || !Wellformed(td)) return ERR_INVALID_DATA;
  const long long total =
      (static_cast<long long>(Julian(td)) - kUnixEpochJulian) * kTicksPerDay +
      (HasTime(td) ? Ticks(td) : 0);
  *seconds = FloorDiv(total, 100);
  if (hundredths) *hundredths = static_cast<int>(FloorMod(total, 100));
  return NOERROR;
}

STATUS ConvertTIMEDATEToText(const INTLFORMAT* intl, const TFMT* fmt, const TIMEDATE* td,
                             char* buf, WORD size, WORD* len) {
  if (len) *len = 0;
  if (!td || !buf) return ERR_BAD_ARG;
  if (size) buf[0] = '\0';
  std::string text;
  const STATUS s = FormatTimeDate(ResolveIntl(intl), fmt ? *fmt : DefaultTfmt(), *td, &text);
  if (s) return s;
  return CopyOut(text, buf, size, len);
}

STATUS ConvertTIMEDATEPAIRToText(const INTLFORMAT* intl, const TFMT* fmt,
                                 const TIMEDATE_PAIR* pair, char* buf, WORD size, WORD* len) {
  if (len) *len = 0;
  if (!pair || !buf) return ERR_BAD_ARG;
  if (size) buf[0] = '\0';
  const Intl in = ResolveIntl(intl);
  const TFMT f = fmt ? *fmt : DefaultTfmt();
  std::string lower, upper;
  if (STATUS s = FormatTimeDate(in, f, pair->Lower, &lower)) return s;
  if (STATUS s = FormatTimeDate(in, f, pair->Upper, &upper)) return s;
  return CopyOut(lower + " - " + upper, buf, size, len);
}

STATUS ConvertTextToTIMEDATE(const INTLFORMAT* intl, const TFMT* fmt, char** text, WORD len,
                             TIMEDATE* td) {
  if (!text || !*text || !td) return ERR_BAD_ARG;
  const Intl in = ResolveIntl(intl);
  Scanner sc{*text, *text + strnlen(*text, len)};
  sc.SkipBlanks();
  if (sc.AtEnd()) return ERR_INVALID_DATA;
  Parsed r;
  bool ok = false;
  if (IsAlpha(sc.Peek())) {
    ok = ParseRfc822(sc, in, &r);
  } else {
    // "5 Mar 2024 ...": a day number, blanks and a month name.
    Scanner probe = sc;
    int n = 0;
    probe.Number(2, &n);
    probe.SkipBlanks();
    if (probe.Peek() == '-') ++probe.p;
    if (probe.p != sc.p && IsAlpha(probe.Peek()) && MonthFromName(probe.PeekWord()) != 0)
      ok = ParseRfc822(sc, in, &r);
    else
      ok = ParseOwn(sc, in, fmt, &r);
  }
  // What follows must not look like more of the value: a word or number (a bad time, an
  // unknown zone name) or a signed number (a bad zone offset) makes the whole text invalid
  // rather than silently dropped. Punctuation, such as a list separator or " - ", may follow.
  // A separator glued to the value and followed by a digit ("03/05/20245") is a part that
  // failed to read, not the end of the value.
  auto isSeparator = [&](char c) {
    return c == '/' || c == '-' || c == '.' || c == ':' ||
           (!in.dateSep.empty() && c == in.dateSep[0]) ||
           (!in.timeSep.empty() && c == in.timeSep[0]);
  };
  Scanner rest = sc;
  rest.SkipBlanks();
  const char next = rest.Peek();
  if (!ok || IsAlnum(next) || ((next == '+' || next == '-') && IsDigit(rest.Peek(1))) ||
      (isSeparator(sc.Peek()) && IsDigit(sc.Peek(1))))
    return ERR_INVALID_DATA;
  TIMEDATE out{};
  if (STATUS s = Assemble(r, &out)) return s;
  *td = out;
  *text = const_cast<char*>(sc.p);
  return NOERROR;
}

STATUS ConvertFLOATToText(const INTLFORMAT* intl, const NFMT* fmt, const double* value,
                          char* buf, WORD size, WORD* len) {
  if (len) *len = 0;
  if (!value || !buf) return ERR_BAD_ARG;
  if (size) buf[0] = '\0';
  if (!std::isfinite(*value)) return ERR_INVALID_DATA;
  const Intl in = ResolveIntl(intl);
  const NFMT f = fmt ? *fmt : NFMT{0, NFMT_GENERAL, 0, 0};
  const bool percent = (f.Attributes & NATTR_PERCENT) != 0;
  const bool punctuated = (f.Attributes & NATTR_PUNCTUATED) != 0;
  double v = *value * (percent ? 100.0 : 1.0);
  if (!std::isfinite(v)) return ERR_INVALID_DATA;
  const bool negative = std::signbit(v);
  v = std::fabs(v);
  const int digits = std::min<int>(f.Digits, 15);

  std::string body;
  switch (f.Format) {
    case NFMT_FIXED:
    case NFMT_CURRENCY: {
      std::string intPart, frac;
      SplitFixed(Printf("%.*f", digits, v), &intPart, &frac);
      if (f.Attributes & NATTR_VARYING) {
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
      }
      body = Lay(intPart, frac, in, punctuated);
      if (f.Format == NFMT_CURRENCY) body = "$" + body;
      break;
    }
    case NFMT_SCIENTIFIC: {
      const std::string s = Printf("%.*e", digits, v);
      const size_t e = s.find('e');
      std::string intPart, frac;
      SplitFixed(s.substr(0, e), &intPart, &frac);
      body = Lay(intPart, frac, in, false) + Exponent(std::atoi(s.c_str() + e + 1));
      break;
    }
    default:
      body = General(v, in, punctuated);
      break;
  }
  // A value that rounds to zero shows no sign (the exponent's digits do not count).
  const bool allZero =
      body.substr(0, body.find('E')).find_first_of("123456789") == std::string::npos;
  if (percent) body += "%";
  if (negative && !allZero) body = (f.Attributes & NATTR_PARENS) ? "(" + body + ")" : "-" + body;
  return CopyOut(body, buf, size, len);
}

std::string TimeDateToText(const TIMEDATE& td) {
  char buf[128];
  WORD len = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, sizeof buf, &len) != NOERROR) return {};
  return std::string(buf, len);
}
