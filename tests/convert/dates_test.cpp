// Date and time texts: every format code in zones east and west, with and without daylight
// saving, the signed offsets, values without a time, and the reader's forms, refusals and
// round trips.
#include "convert/mail/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/status.h"
#include "platform/timedate.h"
#include "support/test_env.h"

namespace {

// POSIX zone rules, so no zone database is needed.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// A POSIX zone string gives what must be added to local time to reach UTC, so its sign is the
// reverse of the ISO offset. "IST-5:30" is five and a half hours east and is written +05:30.
constexpr const char* kIndia = "IST-5:30";
// West of Greenwich by 3:30 in winter. The rule names no summer offset, so POSIX puts summer one
// hour ahead, which gives -02:30.
constexpr const char* kNewfoundland = "NST3:30NDT,M3.2.0,M11.1.0";
// The summer rule starts in September and ends in April, across the turn of the year, so January
// is the summer case here and July the winter one.
constexpr const char* kAuckland = "NZST-12NZDT,M9.5.0,M4.1.0/3";
constexpr const char* kHalfHourWest = "HHW0:30";

// TZ belongs to the whole process, so a zone chosen by one test would leak into the tests after
// it. The fixture notes the setting before each test and puts it back afterwards, while Zone
// switches it in between.
class Dates : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied because the pointer from getenv may no longer hold after setenv. A null
    // result must not reach std::string, hence the empty text in its place.
    saved_ = tz ? tz : "";
    // An unset TZ and an empty one are different settings, so the flag records which it was and
    // TearDown can unset the variable again.
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps the zone it last read. Without this call the restored variable would not
    // take effect for localtime and its relatives.
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

// Builds a value in UTC: hundredths of a second since midnight in the first word, the Julian day
// in the second, whose top byte stays zero. 19:07:09.25 is 68829 seconds, so the first word is
// 6882925.
TIMEDATE Gmt(int y, int mo, int d, int h, int mi, int s, int hs = 0) {
  TIMEDATE td{};
  td.Innards[0] = static_cast<DWORD>(((h * 60 + mi) * 60 + s) * 100 + hs);
  td.Innards[1] = JulianDayFromDate(y, mo, d);
  return td;
}

// ALLDAY in the first word marks a value that has a date but no time. Nothing is shifted by a zone
// here, so the day comes out as given.
TIMEDATE DateOnly(int y, int mo, int d) { return TIMEDATE{{ALLDAY, JulianDayFromDate(y, mo, d)}}; }

// Returns the text, or "refused:" followed by whatever the buffer holds. As the buffer starts as
// "untouched", the result "refused:untouched" proves that a refusal wrote nothing. On success the
// reported length must equal the text's own length, without the terminator.
std::string Iso(const TIMEDATE& td, WORD code) {
  char text[kDateTextSize] = "untouched";
  WORD length = 0;
  if (!FormatISODate(&td, text, &length, code)) return std::string("refused:") + text;
  EXPECT_EQ(length, std::strlen(text));
  return text;
}

TEST_F(Dates, EveryCodeInAZoneWestOfGreenwich) {
  Zone(kNewYork);
  const TIMEDATE winter = Gmt(2024, 3, 5, 19, 7, 9, 25);  // 14:07:09.25 EST
  const struct {
    WORD code;
    const char* text;
  } cases[] = {
      {0, "2024-03-05T14:07:09.25-05:00"}, {1, "20240305T140709-0500"},
      {2, "2024-03-05"},                   {3, "20240305"},
      {4, "2024-03-05T19:07:09.25Z"},      {5, "20240305T190709Z"},
      {6, "20240305T140709"},              {7, "2024-03-05T19:07:09Z"},
      {99, "Tue,  5 Mar 2024 14:07:09 -0500"},
  };
  // Codes 4, 5 and 7 stay in UTC at 19:07, while 0, 1, 6 and 99 show local time, five hours
  // earlier. Only 0 and 4 keep the hundredths, which the round-trip test relies on.
  for (const auto& c : cases) EXPECT_EQ(Iso(winter, c.code), c.text) << c.code;
  // Daylight saving adds its hour to the offset.
  EXPECT_EQ(Iso(Gmt(2024, 7, 15, 18, 0, 0), 0), "2024-07-15T14:00:00.00-04:00");
  EXPECT_EQ(Iso(Gmt(2024, 7, 15, 18, 0, 0), 99), "Mon, 15 Jul 2024 14:00:00 -0400");
  // A code outside the table writes nothing.
  EXPECT_EQ(Iso(winter, 8), "refused:untouched");
  // 8 and 98 are the neighbours of the valid codes 7 and 99, so both edges of the gap are tried.
  EXPECT_EQ(Iso(winter, 98), "refused:untouched");
  WORD length = 0;
  char text[kDateTextSize];
  EXPECT_EQ(FormatISODate(nullptr, text, &length, 0), 0);
  EXPECT_EQ(FormatISODate(&winter, text, nullptr, 0), 0);
  // A time without a date cannot be written in these forms.
  const TIMEDATE timeOnly{{100, ANYDAY}};
  // The first word, 100, is a valid time one second after midnight, so the refusal comes from
  // ANYDAY alone.
  EXPECT_EQ(FormatISODate(&timeOnly, text, &length, 0), 0);
}

// Half hours, zones whose summer hour changes the offset, and an offset of less than one hour. In
// the last case 12:00 UTC is 11:30 local and the hour part is 0, so the minus sign cannot come
// from the hour number and must be written separately.
TEST_F(Dates, OffsetsInSignedMinutes) {
  const struct {
    const char* tz;
    TIMEDATE value;
    const char* code0;
    const char* code1;
  } cases[] = {
      {kIndia, Gmt(2024, 3, 5, 8, 0, 0), "2024-03-05T13:30:00.00+05:30", "20240305T133000+0530"},
      {kNewfoundland, Gmt(2024, 1, 10, 12, 0, 0), "2024-01-10T08:30:00.00-03:30",
       "20240110T083000-0330"},
      {kNewfoundland, Gmt(2024, 7, 10, 12, 0, 0), "2024-07-10T09:30:00.00-02:30",
       "20240710T093000-0230"},
      // Half an hour west keeps its sign.
      {kHalfHourWest, Gmt(2024, 3, 5, 12, 0, 0), "2024-03-05T11:30:00.00-00:30",
       "20240305T113000-0030"},
      // Twelve hours east in summer: the true offset.
      {kAuckland, Gmt(2024, 1, 10, 0, 0, 0), "2024-01-10T13:00:00.00+13:00", "20240110T130000+1300"},
      {kAuckland, Gmt(2024, 7, 10, 0, 0, 0), "2024-07-10T12:00:00.00+12:00", "20240710T120000+1200"},
      {"UTC0", Gmt(2024, 3, 5, 12, 0, 0), "2024-03-05T12:00:00.00+00:00", "20240305T120000+0000"},
  };
  for (const auto& c : cases) {
    // The zone must be switched before formatting, since the offset comes from the current TZ and
    // not from the value.
    Zone(c.tz);
    EXPECT_EQ(Iso(c.value, 0), c.code0) << c.tz;
    EXPECT_EQ(Iso(c.value, 1), c.code1) << c.tz;
  }
  Zone(kHalfHourWest);
  EXPECT_EQ(Iso(Gmt(2024, 3, 5, 12, 0, 0), 99), "Tue,  5 Mar 2024 11:30:00 -0030");
}

TEST_F(Dates, AValueWithoutATimeGivesItsDate) {
  Zone(kIndia);
  const TIMEDATE date = DateOnly(2024, 3, 5);
  // With no time to show, these codes shrink to the date with hyphens and the next group to the
  // date without them. No offset or Z follows.
  for (WORD code : {0, 2, 4, 7}) EXPECT_EQ(Iso(date, code), "2024-03-05") << code;
  for (WORD code : {1, 3, 5, 6}) EXPECT_EQ(Iso(date, code), "20240305") << code;
  // The mail form cannot leave the time out, so noon stands in for it, with the local offset. The
  // log form does the same.
  EXPECT_EQ(Iso(date, 99), "Tue,  5 Mar 2024 12:00:00 +0530");
  char log[kDateTextSize];
  ASSERT_EQ(FormatLogTime(&date, log), 1);
  EXPECT_STREQ(log, "2024 12:00:00.00");
  // 08:07:09.04 UTC plus 5:30 is 13:37:09.04. The hundredth of 4 also checks that the fraction is
  // padded to two digits.
  const TIMEDATE t = Gmt(2024, 3, 5, 8, 7, 9, 4);
  ASSERT_EQ(FormatLogTime(&t, log), 1);
  EXPECT_STREQ(log, "2024 13:37:09.04");
}

// The value a text gives, as UTC with hundredths (or its date), "refused" when refused.
std::string Parsed(const char* text, int dateOnly = 0) {
  // These start values are markers: a refused text must leave the first word at 1.
  TIMEDATE td{{1, 2}};
  if (!ParseISODate(&td, text, dateOnly)) {
    EXPECT_EQ(td.Innards[0], 1u) << "a refused text leaves the output";
    return "refused";
  }
  // The top byte of the date word holds zone and daylight-saving bits. Zero there means the reader
  // has already converted to UTC.
  EXPECT_EQ(td.Innards[1] & 0xFF000000u, 0u) << text << ": expressed in UTC";
  // Code 4 prints UTC with hundredths, but only the date when the value has no time, so the
  // expected text also tells a date-only result from midnight.
  return Iso(td, 4);
}

TEST_F(Dates, TheReadersForms) {
  Zone(kNewYork);
  const struct {
    const char* text;
    int dateOnly;
    const char* utc;
  } cases[] = {
      {"2024-03-05T10:11:12+01:00", 0, "2024-03-05T09:11:12.00Z"},
      {"2024-03-05T10:11:12+0100", 0, "2024-03-05T09:11:12.00Z"},
      {"2024-03-05T10:11:12+01", 0, "2024-03-05T09:11:12.00Z"},
      {"2024-03-05T10:11:12-05:30", 0, "2024-03-05T15:41:12.00Z"},
      {"2024-03-05T10:11-00:30", 0, "2024-03-05T10:41:00.00Z"},
      {"20240305T101112Z", 0, "2024-03-05T10:11:12.00Z"},
      {"20240305T1011Z", 0, "2024-03-05T10:11:00.00Z"},
      {"2024-03-05T10Z", 0, "2024-03-05T10:00:00.00Z"},
      {"240305T101112Z", 0, "2024-03-05T10:11:12.00Z"},
      {"24-03-15T10:00Z", 0, "2024-03-15T10:00:00.00Z"},
      {"2024-03-05T10:11:12.5Z", 0, "2024-03-05T10:11:12.50Z"},
      {"2024-03-05T10:11:12,25Z", 0, "2024-03-05T10:11:12.25Z"},
      {"2024-03-05T10:11:12.123456Z", 0, "2024-03-05T10:11:12.12Z"},
      {"2024-03-05t10:11:12z", 0, "2024-03-05T10:11:12.00Z"},
      {"2024-03-05 10:11:12Z", 0, "2024-03-05T10:11:12.00Z"},
      // Out of range: defaults.
      {"2024-13-05T10:00Z", 0, "2024-01-05T10:00:00.00Z"},
      {"2024-03-00T25:61:61Z", 0, "2024-03-01T00:00:00.00Z"},
      // No zone: local time (EST here).
      {"2024-03-05T10:00:00", 0, "2024-03-05T15:00:00.00Z"},
      {"2024-03-05", 0, "2024-03-05T05:00:00.00Z"},
      // RFC 822, also with a comment after it.
      {"Tue, 5 Mar 2024 14:07:09 -0500", 0, "2024-03-05T19:07:09.00Z"},
      {"Tue, 05 Mar 2024 14:07:09 +0000 (UTC)", 0, "2024-03-05T14:07:09.00Z"},
      // Date only.
      {"2024-03-05", 1, "2024-03-05"},
      {"2024-03-05T00:00:00+05:00", 1, "2024-03-05"},
      {"2024-03-05T10:00Z", 1, "2024-03-05T10:00:00.00Z"},
      {"Tue, 5 Mar 2024 23:30:00 -0500", 1, "2024-03-05"},
      // Refused.
      {"ab", 0, "refused"},
      {"2024-3", 0, "refused"},
      {"garbage text", 0, "refused"},
      {"2024-03-05T1x:00Z", 0, "refused"},
      {"2024-03-05T10:00+5", 0, "refused"},
      {"Tue, 31 Feb 2024 10:00:00 +0000", 0, "refused"},
      {"2024-02-30T10:00Z", 0, "refused"},
  };
  // With dateOnly set, the day is taken as written: 23:30 -0500 on 5 March is already 6 March in
  // UTC, yet 5 March is expected. The text ending in T10:00Z keeps its time even so. Day 00 falls
  // back to 1, but 30 February is refused, because 30 is a possible day number and only the month
  // rules it out.
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.text, c.dateOnly), c.utc) << c.text;
  EXPECT_EQ(Parsed(std::string(70, '2').c_str()), "refused");
  TIMEDATE td{};
  EXPECT_EQ(ParseISODate(&td, nullptr, 0), 0);
  EXPECT_EQ(ParseISODate(nullptr, "2024-03-05", 0), 0);
}

TEST_F(Dates, NowAndToday) {
  Zone(kIndia);
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  for (const char* text : {"now", "NOW", "Today"}) {
    TIMEDATE td{};
    ASSERT_EQ(ParseISODate(&td, text, 0), 1) << text;
    // The clock is read once before the loop and again by each parse, so a few seconds of delay
    // are allowed in either direction.
    EXPECT_LE(std::labs(TimeDateDifference(&td, &now)), 5) << text;
  }
  TIMEDATE today{};
  ASSERT_EQ(ParseISODate(&today, "today", 1), 1);
  EXPECT_EQ(today.Innards[0], ALLDAY);
  TIME local{};
  local.GM = now;
  ASSERT_EQ(TimeGMToLocal(&local), NOERROR);
  // The day must be the local one. In India the local date is already the next day from 18:30 UTC
  // on, so the clock value is converted before the days are compared.
  EXPECT_EQ(today.Innards[1], JulianDayFromDate(local.year, local.month, local.day));
}

// What the formatter writes, the reader must read back as the same moment, in each zone. Codes 2,
// 3 and 6 are left out because they drop the time or the zone. The text 2024-11-03T01:30:00
// happens twice in New York; whichever reading the first parse takes, the written offset or Z then
// fixes it.
TEST_F(Dates, ParseFormatParseIsStable) {
  const char* texts[] = {"2024-03-05T10:11:12.34+01:00", "1999-12-31T23:59:59Z",
                         "2024-07-15T06:30:00-04:00",    "20240229T120000+0530",
                         "Tue, 5 Mar 2024 14:07:09 -0500", "2024-11-03T01:30:00"};
  for (const char* tz : {kNewYork, kIndia, kHalfHourWest, kAuckland}) {
    Zone(tz);
    for (const char* text : texts) {
      TIMEDATE first{}, second{};
      ASSERT_EQ(ParseISODate(&first, text, 0), 1) << text;
      for (WORD code : {0, 1, 4, 5, 7, 99}) {
        char written[kDateTextSize];
        WORD length = 0;
        ASSERT_EQ(FormatISODate(&first, written, &length, code), 1);
        ASSERT_EQ(ParseISODate(&second, written, 0), 1) << written;
        const long apart = TimeDateDifference(&first, &second);
        // Codes 0 and 4 keep the hundredths, so both words must match exactly. The others cut
        // 12.34 seconds to 12, which a difference in whole seconds still counts as 0.
        if (code == 0 || code == 4) {
          EXPECT_EQ(first.Innards[0], second.Innards[0]) << tz << " " << text << " " << written;
          EXPECT_EQ(first.Innards[1], second.Innards[1]) << tz << " " << text << " " << written;
        } else {
          EXPECT_EQ(apart, 0) << tz << " " << text << " " << written;  // seconds only
        }
      }
    }
  }
}

}  // namespace
