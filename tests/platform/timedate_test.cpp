// Time points: Julian days and ticks, the split into fields with zones and daylight saving,
// text in both directions (our own form, RFC 822, ISO 8601), adjustment, and number text.
#include "platform/timedate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/status.h"
#include "support/test_env.h"

namespace {

// In a POSIX zone string the number counts hours west of Greenwich, so EST is 5, the same sign
// that TIME.zone uses. Daylight time runs from the second Sunday of March to the first Sunday of
// November and changes at 02:00 local time, the POSIX default.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";  // POSIX rule: no tzdata needed
// East of Greenwich is negative in POSIX, so this is +05:30 in everyday notation.
constexpr const char* kIndia = "IST-5:30";

// A value from GMT fields (hundredths included).
TIMEDATE Gmt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hs = 0) {
  TIMEDATE td{};
  // The first word counts hundredths of a second since midnight GMT. 14:07:09.50 gives ((14 * 60 +
  // 7) * 60 + 9) * 100 + 50 = 5082950.
  td.Innards[0] = static_cast<DWORD>(((h * 60 + mi) * 60 + s) * 100 + hs);
  // An invalid date comes back as ANYDAY, which would turn the value into a time without a date,
  // so callers must pass real dates.
  td.Innards[1] = JulianDayFromDate(y, mo, d);
  return td;
}

// ALLDAY in the tick word marks a missing time, just as ANYDAY in the day word marks a missing
// date.
TIMEDATE DateOnly(int y, int mo, int d) { return TIMEDATE{{ALLDAY, JulianDayFromDate(y, mo, d)}}; }

// Builds settings by hand, so a test depends neither on the ini file nor on the process zone for
// its separators, order and clock. Members not set here stay zero.
INTLFORMAT Intl(WORD order, bool clock24, const char* dateSep = "/", const char* timeSep = ":",
                bool year4 = true) {
  INTLFORMAT in{};
  // A missing flag has a meaning too: without INTL_24HOUR the text gets AM or PM, and without
  // INTL_4DIGITYEAR the year has two digits.
  in.Flags = static_cast<WORD>(order | (clock24 ? INTL_24HOUR : 0) | (year4 ? INTL_4DIGITYEAR : 0));
  std::strcpy(in.AMString, "AM");
  std::strcpy(in.PMString, "PM");
  std::strncpy(in.DateString, dateSep, 3);
  std::strncpy(in.TimeString, timeSep, 3);
  std::strcpy(in.DecimalString, ".");
  std::strcpy(in.ThousandString, ",");
  return in;
}

// Null settings and a null format select the defaults. The checks are EXPECT and not ASSERT
// because a gtest ASSERT returns without a value and so can't be used in a function that returns
// one.
std::string ToText(const TIMEDATE& td, const INTLFORMAT* in = nullptr, const TFMT* f = nullptr) {
  char buf[80];
  WORD len = 0;
  const STATUS s = ConvertTIMEDATEToText(in, f, &td, buf, sizeof buf, &len);
  EXPECT_EQ(s, NOERROR);
  // The reported length leaves out the terminating NUL.
  EXPECT_EQ(len, std::strlen(buf));
  return buf;
}

// Parses `text`; on success `consumed` receives how far the text pointer moved.
STATUS Parse(const std::string& text, TIMEDATE* td, size_t* consumed = nullptr,
             const INTLFORMAT* in = nullptr, const TFMT* f = nullptr) {
  // The converter takes a pointer to a writable char pointer and advances it, so it works on a
  // copy, and the distance moved is measured from the start of that copy.
  std::string copy = text;
  char* p = copy.data();
  // MAXWORD is far beyond the length of these texts, so the NUL is what ends them here. The
  // explicit bound is tested in TextPointerAndLengthBound.
  const STATUS s = ConvertTextToTIMEDATE(in, f, &p, MAXWORD, td);
  if (consumed) *consumed = static_cast<size_t>(p - copy.data());
  if (s != NOERROR) {
    // A caller can try another parser at the same place after a failure, because the pointer must
    // still be at the start. Every refused text that goes through this helper is checked for that.
    EXPECT_EQ(p, copy.data()) << "text pointer moved on failure: " << text;
  }
  return s;
}

// For values that are known to convert. A failure is recorded by the EXPECT and 0 is returned, so
// the caller's own comparison still runs.
long long Unix(const TIMEDATE& td) {
  long long secs = 0;
  EXPECT_EQ(TimeDateToUnix(td, &secs, nullptr), NOERROR);
  return secs;
}

// Fixture for tests that depend on the process time zone. TZ belongs to the whole process, so
// SetUp remembers it and switches to New York, a test may switch again with UseZone, and TearDown
// puts the first value back for the tests that follow.
class TimeTest : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    // getenv returns null for an unset variable, and saved_ then stays empty. That keeps "not set"
    // apart from "set to an empty string", which TearDown has to restore differently.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    UseZone(kNewYork);
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own copy of the zone rules, so restoring the variable without tzset
    // could leave the test's zone in force.
    tzset();
  }
  // Replaces the zone for the rest of the test. Both steps are needed: setenv changes the
  // variable, and tzset makes the C library read it.
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// --- Julian days, ticks, Unix time -------------------------------------------------------

TEST(TimeDateCalendar, JulianDaysOfKnownDates) {
  // The calendar is Gregorian throughout, also before 1582, and years are counted astronomically
  // with a year 0. So Julian day 0 is 24 November of year -4713. The weekday follows from the day
  // number as (julian + 1) % 7 + 1: day 0 gives 2, a Monday, and 2440588 gives 5, a Thursday.
  struct Case {
    int y, m, d;
    DWORD julian;
    int weekday;  // 1 = Sunday
  } cases[] = {
      {1970, 1, 1, 2440588, 5},  {2000, 1, 1, 2451545, 7},  {2024, 2, 29, 2460370, 5},
      {1900, 3, 1, 2415080, 5},  {1582, 10, 15, 2299161, 6}, {1000, 1, 1, 2086303, 4},
      {1, 1, 1, 1721426, 2},     {9999, 12, 31, 5373484, 6}, {-4713, 11, 24, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(JulianDayFromDate(c.y, c.m, c.d), c.julian);
    int y = 0, m = 0, d = 0;
    // The same row is used in the other direction, so the two functions are checked against fixed
    // numbers and not just against each other.
    DateFromJulianDay(c.julian, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    // The weekday comes out of a split of that date.
    TIME t{};
    // With ALLDAY there is no time that a zone could push into a neighbouring day, so the weekday
    // belongs to exactly this day number.
    t.GM = TIMEDATE{{ALLDAY, c.julian}};
    ASSERT_EQ(TimeGMToLocalZone(&t), NOERROR);
    EXPECT_EQ(t.weekday, c.weekday);
  }
}

TEST(TimeDateCalendar, InvalidDatesHaveNoJulianDay) {
  // ANYDAY doubles as the error result, so a caller must compare with it before using the number
  // as a day.
  EXPECT_EQ(JulianDayFromDate(2023, 2, 29), ANYDAY);
  EXPECT_EQ(JulianDayFromDate(2024, 2, 30), ANYDAY);
  EXPECT_EQ(JulianDayFromDate(1900, 2, 29), ANYDAY);  // not a leap year
  EXPECT_EQ(JulianDayFromDate(2024, 13, 1), ANYDAY);
  EXPECT_EQ(JulianDayFromDate(2024, 0, 1), ANYDAY);
  EXPECT_EQ(JulianDayFromDate(-4713, 11, 23), ANYDAY);  // day before Julian day 0
  int y = 0, m = 0, d = 0;
  // The reverse direction answers with -1 in the three fields, the same mark that a split TIME
  // uses for a missing date.
  DateFromJulianDay(ANYDAY, &y, &m, &d);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(m, -1);
  EXPECT_EQ(d, -1);
}

TEST(TimeDateCalendar, UnixTimeAndTicks) {
  // Seconds before 1970 must round down to the earlier day, not towards zero: -1 is tick 8639900
  // of day 2440587. For 1900, day 2415080 starts at -2203891200, and the 18000 seconds left over
  // are 05:00, or 1800000 ticks.
  struct Case {
    long long secs;
    int hundredths;
    DWORD ticks, julian;
  } cases[] = {
      {0, 0, 0, 2440588},
      {946684800, 0, 0, 2451545},
      {1709647629, 50, 5082950, 2460375},  // 2024-03-05 14:07:09.50
      {-1, 0, 8639900, 2440587},           // 1969-12-31 23:59:59
      {-2203873200LL, 0, 1800000, 2415080},  // 1900-03-01 05:00:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    const TIMEDATE td = TimeDateFromUnix(c.secs, c.hundredths);
    EXPECT_EQ(TimeExtractTicks(&td), c.ticks);
    EXPECT_EQ(TimeExtractJulianDate(&td), c.julian);
    EXPECT_EQ(td.Innards[1], c.julian);  // no zone bits
    long long secs = 0;
    // Starts at -1 so that an expected 0 shows the call really wrote the hundredths.
    int hs = -1;
    ASSERT_EQ(TimeDateToUnix(td, &secs, &hs), NOERROR);
    EXPECT_EQ(secs, c.secs);
    EXPECT_EQ(hs, c.hundredths);
  }
  // A date alone is midnight GMT; a time alone or a bad tick count has no Unix time.
  EXPECT_EQ(Unix(DateOnly(2000, 1, 1)), 946684800);
  long long secs = 0;
  EXPECT_EQ(TimeDateToUnix(TIMEDATE{{100, ANYDAY}}, &secs, nullptr), ERR_INVALID_DATA);
  // Valid ticks run from 0 to TICKS_IN_DAY - 1, so this is the first value past the end of the
  // day.
  EXPECT_EQ(TimeDateToUnix(TIMEDATE{{TICKS_IN_DAY, 2451545}}, &secs, nullptr), ERR_INVALID_DATA);
}

TEST(TimeDateCalendar, DifferenceAndOrder) {
  const TIMEDATE a = Gmt(2024, 3, 5, 14, 7, 9, 50);
  const TIMEDATE b = Gmt(2024, 3, 4, 23, 0, 0);
  // The exact distance is 15:07:09.50, and the half second is dropped, which leaves 54429. With
  // the arguments swapped the result is -54429 and not -54430, so the cut goes towards zero.
  EXPECT_EQ(TimeDateDifference(&a, &b), 15 * 3600 + 7 * 60 + 9);
  EXPECT_EQ(TimeDateDifference(&b, &a), -(15 * 3600 + 7 * 60 + 9));
  const TIMEDATE day = DateOnly(2024, 3, 5);
  // In a difference, a date without a time counts as its midnight GMT.
  EXPECT_EQ(TimeDateDifference(&a, &day), 14 * 3600 + 7 * 60 + 9);
  EXPECT_EQ(TimeDateDifference(&day, &b), 3600);

  // Zone bits do not change the instant.
  TIMEDATE aZoned = a;
  // 0x45 in the top byte means five hours east. The value is already GMT, so these bits tell how
  // to show it and must be masked off before days are compared.
  aZoned.Innards[1] |= 0x45000000;
  EXPECT_EQ(TimeDateCompare(&a, &aZoned), 0);
  EXPECT_LT(TimeDateCompare(&b, &a), 0);
  EXPECT_GT(TimeDateCompare(&a, &b), 0);
  // A date sorts before every time of its day, and after the day before.
  EXPECT_LT(TimeDateCompare(&day, &a), 0);
  const TIMEDATE midnight = Gmt(2024, 3, 5);
  // Ordering is finer than the difference here: a plain date counts as midnight when subtracting,
  // yet sorts ahead of a real midnight. Zero difference therefore doesn't imply equal order.
  EXPECT_LT(TimeDateCompare(&day, &midnight), 0);
  EXPECT_GT(TimeDateCompare(&day, &b), 0);
  const TIMEDATE timeOnly{{100, ANYDAY}};
  EXPECT_LT(TimeDateCompare(&timeOnly, &b), 0);
}

// --- split and join ----------------------------------------------------------------------

TEST_F(TimeTest, SplitInGivenZonesHalfHourAndDaylight) {
  // A zone is positive to the west. Whole hours stand as they are, and with minutes the value is
  // minutes * 100 + hours, so 30 minutes and 5 hours east is -3005. Local time is GMT minus the
  // zone, plus an hour if dst is 1: with zone 5 and dst 1, 14:07 becomes 10:07.
  struct Case {
    int zone, dst;
    int year, month, day, hour, minute;
  } cases[] = {
      {0, 0, 2024, 3, 5, 14, 7},
      {-3005, 0, 2024, 3, 5, 19, 37},  // India, five and a half hours east
      {3003, 0, 2024, 3, 5, 10, 37},   // three and a half hours west
      {5, 0, 2024, 3, 5, 9, 7},
      {5, 1, 2024, 3, 5, 10, 7},       // daylight time: an hour ahead of the zone
      {-4515, 0, 2024, 3, 6, 5, 52},   // +15:45 crosses midnight
      {10, 0, 2024, 3, 5, 4, 7},
  };
  const TIMEDATE gm = Gmt(2024, 3, 5, 14, 7, 9, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    TIME t{};
    t.GM = gm;
    t.zone = c.zone;
    t.dst = c.dst;
    // TimeGMToLocalZone takes zone and dst from the struct, so they must be filled in before the
    // call. The process zone, New York here, plays no part.
    ASSERT_EQ(TimeGMToLocalZone(&t), NOERROR);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, 9);
    EXPECT_EQ(t.hundredth, 25);
    // Joining the fields gives the instant back, with the zone in the zone bits.
    t.GM = TIMEDATE{};
    // GM was cleared just before, so the instant must come from the fields, the zone and dst
    // alone.
    ASSERT_EQ(TimeLocalToGM(&t), NOERROR);
    EXPECT_EQ(t.GM.Innards[0], gm.Innards[0]);
    EXPECT_EQ(t.GM.Innards[1] & ANYDAY, gm.Innards[1]);
    // The zone bits read back the same zone.
    const DWORD bits = t.GM.Innards[1];
    // Bits 24 to 27 hold the hours and bits 28 and 29 the quarter hours. For -3005 the top byte is
    // 0x65: 5 hours and 2 quarters, so 5 + 100 * 15 * 2 = 3005. Bit 30 marks east and gives the
    // minus sign, and bit 31 marks daylight time.
    const int mag =
        static_cast<int>((bits >> 24) & 0xF) + 100 * 15 * static_cast<int>((bits >> 28) & 3);
    EXPECT_EQ((bits & 0x40000000u) ? -mag : mag, c.zone);
    EXPECT_EQ((bits & 0x80000000u) ? 1 : 0, c.dst);
  }
}

TEST_F(TimeTest, IndiaZoneBitsAndProcessZone) {
  TIME t{};
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 19, t.minute = 37, t.second = 9;
  t.zone = -3005;
  ASSERT_EQ(TimeLocalToGM(&t), NOERROR);
  EXPECT_EQ(t.GM.Innards[0], Gmt(2024, 3, 5, 14, 7, 9).Innards[0]);
  // Spelled out bit by bit: the day, 5 hours, two quarter hours, and the east flag. Together the
  // top byte is 0x65.
  EXPECT_EQ(t.GM.Innards[1], 2460375u | 0x05000000u | 0x20000000u | 0x40000000u);
  // The join fills in the weekday as well; it was 0 in the fresh struct.
  EXPECT_EQ(t.weekday, 3);  // Tuesday

  UseZone(kIndia);
  TIME p{};
  p.GM = Gmt(2024, 3, 5, 14, 7, 9);
  // Unlike TimeGMToLocalZone, this call ignores what the struct holds for zone and dst and writes
  // both from the process zone.
  ASSERT_EQ(TimeGMToLocal(&p), NOERROR);
  EXPECT_EQ(p.zone, -3005);
  EXPECT_EQ(p.dst, 0);
  EXPECT_EQ(p.hour, 19);
  EXPECT_EQ(p.minute, 37);
}

TEST_F(TimeTest, ProcessZoneFollowsDaylightSaving) {
  // The changes fall at 07:00 GMT on 10 March and 06:00 GMT on 3 November, so the rows sit on both
  // sides of each. Local 02:00 to 02:59 doesn't exist on the first day, and 01:30 occurs twice on
  // the second.
  struct Case {
    TIMEDATE gm;
    int hour, dst;
  } cases[] = {
      {Gmt(2024, 1, 15, 12), 7, 0},
      {Gmt(2024, 7, 15, 12), 8, 1},
      {Gmt(2024, 3, 10, 6, 59), 1, 0},   // a minute before the change
      {Gmt(2024, 3, 10, 7), 3, 1},       // 02:00 EST becomes 03:00 EDT
      {Gmt(2024, 11, 3, 5, 30), 1, 1},   // 01:30 EDT
      {Gmt(2024, 11, 3, 6, 30), 1, 0},   // 01:30 EST, an hour later
  };
  for (const Case& c : cases) {
    TIME t{};
    t.GM = c.gm;
    ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
    EXPECT_EQ(t.hour, c.hour);
    // The zone stays 5 in summer; the extra hour is carried by dst alone.
    EXPECT_EQ(t.zone, 5);
    EXPECT_EQ(t.dst, c.dst);
    // The fields join back to the same instant, also in the repeated hour.
    TIME u = t;
    // The copy keeps dst, which is all that separates the two 01:30 readings: with dst 1 they join
    // to 05:30 GMT, with dst 0 to 06:30.
    u.GM = TIMEDATE{};
    ASSERT_EQ(TimeLocalToGM(&u), NOERROR);
    EXPECT_EQ(u.GM.Innards[0], c.gm.Innards[0]);
    EXPECT_EQ(u.GM.Innards[1] & ANYDAY, c.gm.Innards[1]);
    EXPECT_EQ((u.GM.Innards[1] & 0x80000000u) != 0, c.dst == 1);
  }
}

TEST_F(TimeTest, DateOnlyAndTimeOnlySurviveSplitAndJoin) {
  TIME t{};
  t.GM = DateOnly(2024, 2, 29);
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);  // a date is not shifted by the zone
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  // -1 marks a missing part. 0 wouldn't do, since it is a valid hour and minute.
  EXPECT_EQ(t.hour, -1);
  EXPECT_EQ(t.minute, -1);
  ASSERT_EQ(TimeLocalToGM(&t), NOERROR);
  EXPECT_EQ(t.GM.Innards[0], ALLDAY);
  EXPECT_EQ(t.GM.Innards[1] & ANYDAY, JulianDayFromDate(2024, 2, 29));

  TIME u{};
  // A time without a date is shifted by the zone, unlike a date without a time: 03:30 plus 5:30
  // gives 09:00, and the join takes it back to 03:30.
  u.GM = TIMEDATE{{Gmt(2000, 1, 1, 3, 30).Innards[0], ANYDAY}};
  u.zone = -3005;
  ASSERT_EQ(TimeGMToLocalZone(&u), NOERROR);
  EXPECT_EQ(u.year, -1);
  EXPECT_EQ(u.day, -1);
  EXPECT_EQ(u.hour, 9);
  EXPECT_EQ(u.minute, 0);
  ASSERT_EQ(TimeLocalToGM(&u), NOERROR);
  // An hour has 360000 ticks and a minute 6000.
  EXPECT_EQ(u.GM.Innards[0], 3u * 360000 + 30 * 6000);
  EXPECT_EQ(u.GM.Innards[1] & ANYDAY, ANYDAY);
}

TEST_F(TimeTest, BadFieldsAndValuesAreRefused) {
  // Returns just the status of a join. Hundredths and dst stay 0, so the one bad argument in a
  // call is what makes it fail.
  auto join = [](int y, int mo, int d, int h, int mi, int s, int zone) {
    TIME t{};
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.zone = zone;
    return TimeLocalToGM(&t);
  };
  EXPECT_EQ(join(2024, 13, 1, 0, 0, 0, 0), ERR_INVALID_DATA);
  EXPECT_EQ(join(2023, 2, 29, 0, 0, 0, 0), ERR_INVALID_DATA);
  EXPECT_EQ(join(2024, 3, 5, 24, 0, 0, 0), ERR_INVALID_DATA);
  EXPECT_EQ(join(2024, 3, 5, 12, 60, 0, 0), ERR_INVALID_DATA);
  EXPECT_EQ(join(2024, 3, 5, 12, 0, 0, 6005), ERR_INVALID_DATA);  // 60 minutes
  EXPECT_EQ(join(2024, 3, 5, 12, 0, 0, 20), ERR_INVALID_DATA);    // beyond the zone bits
  EXPECT_EQ(join(-1, -1, -1, -1, -1, -1, 0), ERR_INVALID_DATA);   // neither date nor time

  TIME t{};
  t.GM = TIMEDATE{{TICKS_IN_DAY, 2451545}};
  EXPECT_EQ(TimeGMToLocal(&t), ERR_INVALID_DATA);
  // Both marks together leave neither a date nor a time, so there is nothing to split.
  t.GM = TIMEDATE{{ALLDAY, ANYDAY}};
  EXPECT_EQ(TimeGMToLocalZone(&t), ERR_INVALID_DATA);
}

// --- text --------------------------------------------------------------------------------

TEST_F(TimeTest, DefaultTextRoundTrips) {
  // Instants appear in local time, so 04:59:59 GMT on 1 January still belongs to 31 December.
  // Plain dates are not shifted. A local midnight shows 00:00:00, while a date without a time
  // shows no time at all, and that difference must survive reading back.
  struct Case {
    TIMEDATE td;
    const char* text;
  } cases[] = {
      {Gmt(2024, 3, 5, 19, 7, 9), "03/05/2024 14:07:09"},
      {Gmt(2024, 7, 4, 16), "07/04/2024 12:00:00"},     // daylight time
      {Gmt(2024, 1, 1, 4, 59, 59), "12/31/2023 23:59:59"},
      {Gmt(1900, 3, 1, 5), "03/01/1900 00:00:00"},
      {Gmt(2024, 2, 29, 5), "02/29/2024 00:00:00"},
      {DateOnly(2024, 2, 29), "02/29/2024"},
      {DateOnly(1500, 6, 15), "06/15/1500"},
      {DateOnly(1, 1, 1), "01/01/0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TimeDateToText(c.td), c.text);
    TIMEDATE back{};
    size_t consumed = 0;
    ASSERT_EQ(Parse(c.text, &back, &consumed), NOERROR);
    EXPECT_EQ(consumed, std::strlen(c.text));
    EXPECT_EQ(back.Innards[0], c.td.Innards[0]);
    // Text without a zone is read as local and gets zone bits, which the expected value lacks, so
    // the day bits alone are compared.
    EXPECT_EQ(back.Innards[1] & ANYDAY, c.td.Innards[1] & ANYDAY);
  }
  // A time without a date is local too, and reads back the same.
  TIMEDATE t{};
  // The test pins the text and not the ticks of the GMT value.
  ASSERT_EQ(Parse("14:07:09", &t), NOERROR);
  EXPECT_EQ(TimeExtractJulianDate(&t), ANYDAY);
  EXPECT_EQ(TimeDateToText(t), "14:07:09");
}

TEST_F(TimeTest, FormatsAndSettingsRoundTrip) {
  const INTLFORMAT mdy = Intl(INTL_MDY, true), mdy12 = Intl(INTL_MDY, false);
  const INTLFORMAT dmy = Intl(INTL_DMY, true, "-", "."), ymd = Intl(INTL_YMD, true, ".");
  const INTLFORMAT mdy2 = Intl(INTL_MDY, true, "/", ":", false);
  const TIMEDATE pm = Gmt(2024, 3, 5, 19, 7, 9);  // 14:07:09 EST
  const TIMEDATE am = Gmt(2024, 3, 5, 5, 0, 5);   // 00:00:05 EST
  TIMEDATE india = pm;
  // This is the same instant as pm, now marked +05:30, so any difference in the text comes from
  // the zone bits.
  india.Innards[1] |= 0x05000000u | 0x20000000u | 0x40000000u;
  TIMEDATE local = pm;
  local.Innards[1] |= 0x05000000u;  // the process zone, EST
  struct Case {
    const INTLFORMAT* in;
    // As the rows show, the first number picks the date parts (2 month and day, 3 month and year,
    // 4 a four-digit year whatever the settings say). The second picks the time parts (0 to
    // seconds, 1 to minutes, 2 hours). The third shows the zone never (0), when it differs from
    // the local one (1) or in all cases (2). The fourth selects date (0), time (1) or both (2).
    TFMT f;
    TIMEDATE td;
    const char* text;
    // False where the format leaves something out, such as the date or the seconds. Those rows
    // must still parse without error.
    bool sameInstant;  // the text reads back to the same instant
  } cases[] = {
      {&mdy, {0, 0, 0, 2}, pm, "03/05/2024 14:07:09", true},
      {&mdy12, {0, 0, 0, 2}, pm, "03/05/2024 02:07:09 PM", true},
      {&mdy12, {0, 0, 0, 2}, am, "03/05/2024 12:00:05 AM", true},
      {&mdy12, {0, 2, 0, 1}, pm, "02 PM", false},
      {&dmy, {0, 1, 0, 2}, pm, "05-03-2024 14.07", false},
      {&ymd, {0, 0, 0, 2}, pm, "2024.03.05 14:07:09", true},
      {&mdy2, {0, 0, 0, 2}, pm, "03/05/24 14:07:09", true},
      {&mdy2, {4, 0, 0, 2}, pm, "03/05/2024 14:07:09", true},
      {&mdy, {2, 0, 0, 0}, pm, "03/05", false},
      {&dmy, {2, 0, 0, 0}, pm, "05-03", false},
      {&mdy, {3, 0, 0, 0}, pm, "03/2024", false},
      {&ymd, {3, 0, 0, 0}, pm, "2024.03", false},
      {&mdy, {1, 0, 0, 0}, DateOnly(1999, 12, 31), "12/31/1999", true},
      {&mdy, {0, 0, 0, 1}, pm, "14:07:09", false},
      {&mdy, {0, 2, 0, 1}, pm, "14", false},
      {&mdy, {0, 0, 0, 1}, DateOnly(2024, 3, 5), "03/05/2024", true},  // no time: the date
      {&mdy, {0, 0, 2, 2}, india, "03/06/2024 00:37:09 +05:30", true},
      {&mdy, {0, 0, 2, 2}, pm, "03/05/2024 19:07:09 GMT", true},
      {&mdy, {0, 0, 1, 2}, india, "03/06/2024 00:37:09 +05:30", true},
      {&mdy, {0, 0, 1, 2}, local, "03/05/2024 14:07:09", true},
      {&mdy, {0, 0, 2, 2}, local, "03/05/2024 14:07:09 -05:00", true},
      {&mdy, {0, 0, 0, 2}, india, "03/05/2024 14:07:09", true},  // never: local time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToText(c.td, c.in, &c.f), c.text);
    TIMEDATE back{};
    ASSERT_EQ(Parse(c.text, &back, nullptr, c.in, &c.f), NOERROR);
    if (c.sameInstant) {
      EXPECT_EQ(back.Innards[0], c.td.Innards[0]);
      EXPECT_EQ(back.Innards[1] & ANYDAY, c.td.Innards[1] & ANYDAY);
      // Writing the parsed value again also checks the zone bits where the format shows a zone,
      // since the comparisons above mask them off.
      EXPECT_EQ(ToText(back, c.in, &c.f), c.text);
    }
  }
  // Partial texts read back to what they show.
  TIMEDATE back{};
  const TFMT yearMonth{3, 0, 0, 0};
  ASSERT_EQ(Parse("03/2024", &back, nullptr, &mdy, &yearMonth), NOERROR);
  // A missing day is read as the first of the month, and the result has no time.
  EXPECT_EQ(TimeDateToText(back), "03/01/2024");
  const TFMT hourOnly{0, 2, 0, 1};
  ASSERT_EQ(Parse("02 PM", &back, nullptr, &mdy12, &hourOnly), NOERROR);
  EXPECT_EQ(ToText(back, &mdy, &hourOnly), "14");
}

TEST_F(TimeTest, NotesIniSettings) {
  // The ini is replaced in the middle of the test, and the next conversion must follow it, so
  // settings can't be fixed at the first use.
  folder_.SetIni("DateOrder=dmy\nDateSeparator=.\nTimeSeparator=.\nClock24=0\n");
  INTLFORMAT in{};
  OSGetIntlSettings(&in, sizeof in);
  // Masking with all three orders and the clock flag lets one comparison prove that DMY is set and
  // the others are clear.
  EXPECT_EQ(in.Flags & (INTL_DMY | INTL_MDY | INTL_YMD | INTL_24HOUR), INTL_DMY);
  // This must hold on whatever day the test runs, so the flag says that the zone has daylight
  // time, not that it applies now.
  EXPECT_TRUE(in.Flags & INTL_DST);
  EXPECT_EQ(in.TimeZone, 5);
  EXPECT_STREQ(in.DateString, ".");
  const TIMEDATE td = Gmt(2024, 3, 5, 19, 7, 9);
  EXPECT_EQ(TimeDateToText(td), "05.03.2024 02.07.09 PM");
  TIMEDATE back{};
  ASSERT_EQ(Parse("05.03.2024 02.07.09 PM", &back), NOERROR);
  EXPECT_EQ(TimeDateCompare(&back, &td), 0);

  // The separators are no longer named, so they must fall back to "/" and ":" and not keep the
  // dots from before. The order is accepted in capitals here and in small letters above.
  folder_.SetIni("DateOrder=YMD\nClock24=1\n");
  EXPECT_EQ(TimeDateToText(td), "2024/03/05 14:07:09");
  UseZone(kIndia);
  OSGetIntlSettings(&in, sizeof in);
  EXPECT_EQ(in.TimeZone, -3005);
  EXPECT_FALSE(in.Flags & INTL_DST);
}

TEST_F(TimeTest, Rfc822AndIsoTexts) {
  // The zone bits record the zone as it was written. EDT is zone 5 plus the daylight bit, 0x85, so
  // 15:07:09 EDT is 19:07:09 GMT. A numeric offset doesn't set the daylight bit: -0500 gives 0x05.
  // East adds 0x40, so +01:00 is 0x41. Missing seconds count as 0, which is why the 19:07 row ends
  // in 620 and not 629.
  struct Case {
    const char* text;
    long long unix;
    int hundredths;
    DWORD zoneBits;
  } cases[] = {
      {"Tue, 5 Mar 2024 14:07:09 -0500", 1709665629, 0, 0x05000000},
      {"Tue,  5 Mar 2024 14:07:09 -0500", 1709665629, 0, 0x05000000},
      {"5 Mar 2024 19:07:09 +0000", 1709665629, 0, 0},
      {"Tue, 05 Mar 24 19:07 GMT", 1709665620, 0, 0},
      {"Tue, 5 Mar 2024 19:07:09 UT", 1709665629, 0, 0},
      {"Tue, 5 Mar 2024 19:07:09 Z", 1709665629, 0, 0},
      {"Tue, 5 Mar 2024 15:07:09 EDT", 1709665629, 0, 0x85000000},
      {"Tue, 5 Mar 2024 14:07:09 EST", 1709665629, 0, 0x05000000},
      {"Tue, 5 Mar 2024 13:07:09 CST", 1709665629, 0, 0x06000000},
      {"Tue, 5 Mar 2024 14:07:09 CDT", 1709665629, 0, 0x86000000},
      {"Tue, 5 Mar 2024 12:07:09 MST", 1709665629, 0, 0x07000000},
      {"Tue, 5 Mar 2024 13:07:09 MDT", 1709665629, 0, 0x87000000},
      {"Tue, 5 Mar 2024 11:07:09 PST", 1709665629, 0, 0x08000000},
      {"Tue, 5 Mar 2024 12:07:09 PDT", 1709665629, 0, 0x88000000},
      {"Wed, 6 Mar 2024 00:37:09 +0530", 1709665629, 0, 0x65000000},
      {"Tue, 5 Mar 2024 14:07:09 -0500 (EST)", 1709665629, 0, 0x05000000},
      {"Tuesday, 5 March 2024 14:07:09 -0500", 1709665629, 0, 0x05000000},
      {"tue, 5 mar 2024 14:07:09 -0500", 1709665629, 0, 0x05000000},
      {"05-Mar-2024 14:07:09 -0500", 1709665629, 0, 0x05000000},
      {"Fri, 31 Dec 99 23:59:59 +0000", 946684799, 0, 0},
      {"Sun, 1 Jan 50 00:00:00 GMT", -631152000, 0, 0},      // two-digit years: 50 is 1950
      {"Fri, 31 Dec 49 23:59:59 GMT", 2524607999, 0, 0},     // and 49 is 2049
      {"Tue, 5 Mar 2024 14:07:09", 1709665629, 0, 0x05000000},  // no zone: local
      {"2024-03-05T19:07:09Z", 1709665629, 0, 0},
      {"2024-03-05T20:07:09+01:00", 1709665629, 0, 0x41000000},
      {"2024-03-05T14:07:09.25-05:00", 1709665629, 25, 0x05000000},
      {"2024-03-05 14:07:09", 1709665629, 0, 0x05000000},
      {"03/05/2024 19:07:09 GMT", 1709665629, 0, 0},
      {"03/06/2024 00:37:09 +05:30", 1709665629, 0, 0x65000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TIMEDATE td{};
    size_t consumed = 0;
    ASSERT_EQ(Parse(c.text, &td, &consumed), NOERROR);
    // The whole text must be used up, including a trailing comment such as "(EST)".
    EXPECT_EQ(consumed, std::strlen(c.text));
    long long secs = 0;
    int hs = 0;
    ASSERT_EQ(TimeDateToUnix(td, &secs, &hs), NOERROR);
    EXPECT_EQ(secs, c.unix);
    EXPECT_EQ(hs, c.hundredths);
    EXPECT_EQ(td.Innards[1] & 0xFF000000u, c.zoneBits);
  }
  // A date without a time stays one.
  TIMEDATE td{};
  ASSERT_EQ(Parse("5 Mar 2024", &td), NOERROR);
  EXPECT_EQ(td.Innards[0], ALLDAY);
  EXPECT_EQ(TimeExtractJulianDate(&td), 2460375u);
}

TEST_F(TimeTest, TextPointerAndLengthBound) {
  TIMEDATE td{};
  size_t consumed = 0;
  ASSERT_EQ(Parse("  Tue, 5 Mar 2024 14:07:09 -0500; next", &td, &consumed), NOERROR);
  // Leading blanks count as consumed, while the semicolon is left for the caller. A letter
  // directly after the date is a different matter: BadTextIsRefused expects "03/05/2024x" to fail.
  EXPECT_EQ(consumed, std::strlen("  Tue, 5 Mar 2024 14:07:09 -0500"));
  ASSERT_EQ(Parse("03/05/2024 - 03/06/2024", &td, &consumed), NOERROR);
  // The dash after a blank must not be taken for the sign of a zone, and the pointer stops before
  // the blank.
  EXPECT_EQ(consumed, 10u);

  // Never read past `len`: the text is not terminated and the time beyond is ignored.
  char raw[19];
  // sizeof raw is 19, exactly the characters of the text, so the NUL of the literal is not copied.
  std::memcpy(raw, "03/05/2024 14:07:09", sizeof raw);
  char* p = raw;
  // Ten characters end right behind the date, so the result is a date without a time, although a
  // time follows in memory.
  ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p, 10, &td), NOERROR);
  EXPECT_EQ(p, raw + 10);
  EXPECT_EQ(td.Innards[0], ALLDAY);
  p = raw;
  ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p, sizeof raw, &td), NOERROR);
  EXPECT_EQ(p, raw + sizeof raw);
  EXPECT_EQ(TimeDateToText(td), "03/05/2024 14:07:09");

  // Every cut of these texts, in a heap block of exactly that size (no NUL): the parser stays
  // inside it (the address sanitizer reports any read beyond) and never moves past the end.
  const char* texts[] = {"Tuesday, 5 Mar 2024 14:07:09 -0500 (EST)", "2024-03-05T14:07:09.25+05:30",
                         "03/05/2024 02:07:09 PM GMT+01:00", "12:00 am"};
  for (const char* full : texts) {
    for (size_t n = 0; n <= std::strlen(full); ++n) {
      // For the empty cut one byte is still allocated, while the length passed to the converter
      // remains 0.
      std::unique_ptr<char[]> block(new char[n ? n : 1]);
      std::memcpy(block.get(), full, n);
      char* q = block.get();
      const STATUS s = ConvertTextToTIMEDATE(nullptr, nullptr, &q, static_cast<WORD>(n), &td);
      // Either result is right, depending on the cut: "2024-03-05" is a complete date, but
      // "2024-03-05T" promises a time and fails.
      EXPECT_TRUE(s == NOERROR || s == ERR_INVALID_DATA) << full << " cut at " << n;
      EXPECT_LE(q, block.get() + n);
    }
  }
}

TEST_F(TimeTest, BadTextIsRefused) {
  // Besides values out of range, the list has texts that stop too early ("Tue, 5 Mar"), extra
  // characters glued to a valid text ("03/05/20245"), and hours that don't exist on a 12-hour
  // clock ("13:00 PM", "0:30 AM").
  const char* bad[] = {
      "", "   ", "abc", "13/05/2024", "02/30/2024", "02/29/2023", "25:00", "14:61:00",
      "14:07:60", "Tue, 32 Mar 2024 14:07:09 -0500", "Foo, 5 Mar 2024", "Tue, 5 Foo 2024",
      "Tue, 5 Mar", "03/05/2024x", "03/05/2024 25:00:00", "2024-03-05T14:07:09Zjunk",
      "14:07:09 +2500", "14:07:09 XYZ", "13:00 PM", "0:30 AM", "12345/1/1", "03/05/20245",
      "2024-03-05T", "/05/2024", "Tue,", "1/2/3/4x",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The 7s are a marker: if the parser stored partial results before it found the error, they
    // would be gone.
    TIMEDATE td{{7, 7}};
    EXPECT_EQ(Parse(text, &td), ERR_INVALID_DATA);
    EXPECT_EQ(td.Innards[0], 7u);  // untouched
  }
  char* none = nullptr;
  TIMEDATE td{};
  // A null text is a mistake of the caller and gets its own code, apart from ERR_INVALID_DATA for
  // text that can't be read.
  EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &none, 5, &td), ERR_BAD_ARG);
}

TEST_F(TimeTest, PairText) {
  TIMEDATE_PAIR pair{Gmt(2024, 3, 5, 19, 7, 9), Gmt(2024, 3, 6, 19, 7, 9)};
  char buf[163];
  WORD len = 0;
  ASSERT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &len), NOERROR);
  EXPECT_STREQ(buf, "03/05/2024 14:07:09 - 03/06/2024 14:07:09");
  EXPECT_EQ(len, std::strlen(buf));
  // The first half of the text reads back and stops at " - ".
  TIMEDATE first{};
  size_t consumed = 0;
  ASSERT_EQ(Parse(buf, &first, &consumed), NOERROR);
  // Ten characters of date, a blank and eight of time. The range dash ends the first value, so a
  // pair can be read half by half.
  EXPECT_EQ(consumed, 19u);
  EXPECT_EQ(TimeDateCompare(&first, &pair.Lower), 0);
}

TEST_F(TimeTest, BuffersAreBounded) {
  const TIMEDATE td = Gmt(2024, 3, 5, 19, 7, 9);
  char buf[8];
  // The filler makes a write past the given size visible.
  std::memset(buf, 'x', sizeof buf);
  WORD len = 99;
  // Size 5 leaves room for four characters and the NUL. The text is cut, still terminated, and len
  // reports what was written, not what would have been needed.
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, 5, &len), ERR_NOT_FIT);
  EXPECT_STREQ(buf, "03/0");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(buf[5], 'x');
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, 0, &len), ERR_NOT_FIT);
  // The '0' is left from the call before, since with size 0 there isn't even room for a NUL.
  EXPECT_EQ(buf[0], '0');  // nothing written with size 0
  // Exactly fitting: 19 characters and the NUL.
  char exact[20];
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, exact, sizeof exact, &len), NOERROR);
  EXPECT_EQ(len, 19);
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, exact, 19, &len), ERR_NOT_FIT);

  // A cut never splits a character: here AM and PM are one double-byte LMBCS character each.
  INTLFORMAT wide = Intl(INTL_MDY, false);
  std::strcpy(wide.AMString, "\x10\x92\x86");
  std::strcpy(wide.PMString, "\x10\x92\x86");
  const std::string full = ToText(td, &wide);
  ASSERT_EQ(full.substr(full.size() - 3), "\x10\x92\x86");
  char cut[80];
  // The full text has 23 bytes, so size 23 leaves room for 22 and the NUL. That would keep two of
  // the last character's three bytes, so the whole character goes and 20 bytes remain.
  EXPECT_EQ(ConvertTIMEDATEToText(&wide, nullptr, &td, cut, WORD(full.size()), &len), ERR_NOT_FIT);
  EXPECT_EQ(std::string(cut), full.substr(0, full.size() - 3));
  EXPECT_EQ(len, full.size() - 3);

  TIMEDATE_PAIR pair{td, td};
  EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, exact, sizeof exact, &len),
            ERR_NOT_FIT);
  // The pair needs 41 characters, and the cut keeps the first 19.
  EXPECT_EQ(len, 19);
  const double d = 1234567.25;
  EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, &d, buf, sizeof buf, &len), ERR_NOT_FIT);
  // The cut text looks like a complete number, so a caller must check the status before using it.
  EXPECT_STREQ(buf, "1234567");

  const TIMEDATE broken{{TICKS_IN_DAY + 1, 2451545}};
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &broken, exact, sizeof exact, &len),
            ERR_INVALID_DATA);
  // This wrapper has no status to return, so a failure shows as an empty string.
  EXPECT_EQ(TimeDateToText(broken), "");
}

// --- adjustment and the clock ------------------------------------------------------------

TEST_F(TimeTest, AdjustInLocalTime) {
  // The amounts stand in the order of the TimeDateAdjust arguments, from hundredths to years.
  // Months and years keep the day but cut it to the month's length: 31 January plus one month is
  // 29 February in 2024 and 28 February in 2023. Days, months and years keep the local clock time,
  // while hours are real time, so over the March change one day gives 12:00 but 24 hours give
  // 13:00. A date alone ignores the hours.
  struct Case {
    TIMEDATE from;
    int hs, s, mi, h, d, mo, y;
    const char* expect;
  } cases[] = {
      {Gmt(2024, 1, 31, 17), 0, 0, 0, 0, 0, 1, 0, "02/29/2024 12:00:00"},
      {Gmt(2023, 1, 31, 17), 0, 0, 0, 0, 0, 1, 0, "02/28/2023 12:00:00"},
      {Gmt(2024, 3, 31, 16), 0, 0, 0, 0, 0, -1, 0, "02/29/2024 12:00:00"},  // EDT to EST
      {Gmt(2024, 2, 29, 17), 0, 0, 0, 0, 0, 0, 1, "02/28/2025 12:00:00"},
      {Gmt(2024, 1, 31, 17), 0, 0, 0, 0, 0, 13, 0, "02/28/2025 12:00:00"},
      {Gmt(2024, 3, 9, 17), 0, 0, 0, 0, 1, 0, 0, "03/10/2024 12:00:00"},   // over the change
      {Gmt(2024, 3, 9, 17), 0, 0, 0, 24, 0, 0, 0, "03/10/2024 13:00:00"},  // 24 real hours
      {Gmt(2024, 3, 5, 19, 7, 9), 150, 51, 52, -1, 0, 0, 0, "03/05/2024 14:00:01"},
      {Gmt(2024, 3, 1, 17), 0, 0, 0, 0, -1, 0, 0, "02/29/2024 12:00:00"},
      {DateOnly(2024, 1, 31), 0, 0, 0, 5, 1, 1, 0, "03/01/2024"},
      {DateOnly(2024, 12, 31), 0, 0, 0, 0, 0, 0, -24, "12/31/2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    // The adjustment works in place, so the row's value is copied first.
    TIMEDATE td = c.from;
    ASSERT_EQ(TimeDateAdjust(&td, c.hs, c.s, c.mi, c.h, c.d, c.mo, c.y), NOERROR);
    EXPECT_EQ(TimeDateToText(td), c.expect);
  }
  // A time of day wraps around midnight.
  TIMEDATE t{{Gmt(2000, 1, 1, 23).Innards[0], ANYDAY}};
  ASSERT_EQ(TimeDateAdjust(&t, 0, 0, 0, 2, 5, 0, 0), NOERROR);
  // 23:00 plus two hours is 01:00, and the five days have no effect because there is no date to
  // move.
  EXPECT_EQ(t.Innards[0], 1u * 360000);
  EXPECT_EQ(t.Innards[1], ANYDAY);
  // Leaving the 24-bit day range fails and leaves the value alone.
  TIMEDATE early = DateOnly(-4713, 11, 24);
  EXPECT_EQ(TimeDateAdjust(&early, 0, 0, 0, 0, -1, 0, 0), ERR_INVALID_DATA);
  EXPECT_EQ(early.Innards[1], 0u);
  TIMEDATE far = Gmt(2024, 3, 5, 12);
  // The extreme int values check that the range test doesn't itself overflow. The lowest one is
  // written as -2147483647 - 1 because 2147483648 doesn't fit an int.
  EXPECT_EQ(TimeDateAdjust(&far, 0, 0, 0, 0, 0, 0, 2147483647), ERR_INVALID_DATA);
  EXPECT_EQ(TimeDateAdjust(&far, 0, 0, 0, 0, 0, -2147483647 - 1, 0), ERR_INVALID_DATA);
  const TIMEDATE unchanged = Gmt(2024, 3, 5, 12);
  EXPECT_EQ(TimeDateCompare(&far, &unchanged), 0);
}

TEST_F(TimeTest, CurrentTimeFromTheClock) {
  UseZone(kIndia);
  TIMEDATE now{};
  // Reading the system clock before and after gives the limits for the result, so the test needs
  // no fixed date and no tolerance.
  const long long before = std::time(nullptr);
  OSCurrentTIMEDATE(&now);
  const long long after = std::time(nullptr);
  ASSERT_LT(TimeExtractTicks(&now), TICKS_IN_DAY);
  long long secs = 0;
  ASSERT_EQ(TimeDateToUnix(now, &secs, nullptr), NOERROR);
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_EQ(now.Innards[1] & 0xFF000000u, 0x65000000u);  // +05:30 in the zone bits
}

// --- numbers -----------------------------------------------------------------------------

TEST_F(TimeTest, NumberFormats) {
  // Swaps the roles of comma and point, which shows that both marks come from the settings. The
  // date order and clock flags don't matter for numbers.
  INTLFORMAT comma = Intl(INTL_DMY, true);
  std::strcpy(comma.DecimalString, ",");
  std::strcpy(comma.ThousandString, ".");
  struct Case {
    double v;
    // As the rows show, the numbers are the digits, the format (0 general, 1 fixed, 2 scientific,
    // 3 currency) and the attributes, where 1 turns on thousands marks. General ignores the
    // digits, so 1234567.5 with 2 stays "1,234,567.5". With NATTR_VARYING the digits are a
    // maximum, and 1.5 with 4 stays "1.5".
    NFMT f;
    const INTLFORMAT* in;
    // Rounding comes before grouping and sign: 999.999 becomes "1,000.00", and -0.001 becomes
    // "0.00" without a minus. Percent multiplies by 100 first, so 0.256 gives "25.6%". The general
    // format switches to an exponent at 1E+15, while 0.00001 is still written out.
    const char* text;
  } cases[] = {
      {0.25, {0, 0, 0, 0}, nullptr, "0.25"},
      {2, {0, 0, 0, 0}, nullptr, "2"},
      {-2, {0, 0, 0, 0}, nullptr, "-2"},
      {0, {0, 0, 0, 0}, nullptr, "0"},
      {-0.0, {0, 0, 0, 0}, nullptr, "0"},
      {100, {0, 0, 0, 0}, nullptr, "100"},
      {1e20, {0, 0, 0, 0}, nullptr, "1E+20"},
      {1.5e-7, {0, 0, 0, 0}, nullptr, "1.5E-07"},
      {0.00001, {0, 0, 0, 0}, nullptr, "0.00001"},
      {123456789012345.0, {0, 0, 0, 0}, nullptr, "123456789012345"},
      {1e15, {0, 0, 0, 0}, nullptr, "1E+15"},
      {0.1 + 0.2, {0, 0, 0, 0}, nullptr, "0.30000000000000004"},
      {1234567.5, {2, 0, 1, 0}, nullptr, "1,234,567.5"},
      {1234567.5, {0, 0, 0, 0}, &comma, "1234567,5"},
      {3.14159, {2, 1, 0, 0}, nullptr, "3.14"},
      {2.6, {0, 1, 0, 0}, nullptr, "3"},
      {1234.5, {3, 1, 1, 0}, &comma, "1.234,500"},
      {1.5, {4, 1, NATTR_VARYING, 0}, nullptr, "1.5"},
      {-0.001, {2, 1, 0, 0}, nullptr, "0.00"},
      {12345, {2, 2, 0, 0}, nullptr, "1.23E+04"},
      {0.000123, {0, 2, 0, 0}, nullptr, "1E-04"},
      {1234.5, {2, 3, 1, 0}, nullptr, "$1,234.50"},
      {-1234.5, {2, 3, NATTR_PUNCTUATED | NATTR_PARENS, 0}, nullptr, "($1,234.50)"},
      {-1.5, {0, 0, NATTR_PARENS, 0}, nullptr, "(1.5)"},
      {0.256, {1, 1, NATTR_PERCENT, 0}, nullptr, "25.6%"},
      {0.25, {0, 0, NATTR_PERCENT, 0}, nullptr, "25%"},
      {999.999, {2, 1, 1, 0}, nullptr, "1,000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[64];
    WORD len = 0;
    ASSERT_EQ(ConvertFLOATToText(c.in, &c.f, &c.v, buf, sizeof buf, &len), NOERROR);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(len, std::strlen(buf));
  }
  const double nan = std::nan(""), inf = HUGE_VAL;
  char buf[32];
  // The length pointer may be null when the caller doesn't need it.
  EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, &nan, buf, sizeof buf, nullptr), ERR_INVALID_DATA);
  EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, &inf, buf, sizeof buf, nullptr), ERR_INVALID_DATA);
}

TEST_F(TimeTest, GeneralNumberTextReadsBack) {
  // Includes the largest double, the smallest one above zero, and fractions without a finite
  // binary or decimal form, where lost digits would show first.
  const double values[] = {1.0 / 3, 2.0 / 3 * 1e-300, 6.02214076e23, 4.9e-324, 1.7976931348623157e308,
                           123.456, -98765.4321, 1e-5, 9.999999999999999e14, 0.1};
  for (double v : values) {
    char buf[64];
    ASSERT_EQ(ConvertFLOATToText(nullptr, nullptr, &v, buf, sizeof buf, nullptr), NOERROR);
    // The comparison is exact on purpose. A double can need 17 significant digits to read back
    // unchanged: with 15, 0.30000000000000004 would turn into 0.3.
    EXPECT_EQ(std::strtod(buf, nullptr), v) << buf;
  }
}

}  // namespace
