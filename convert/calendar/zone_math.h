// The arithmetic of a calendar zone: the day a yearly rule falls on and the wall time of a
// moment in the zone (used by the iCalendar writer; not part of the library's interface).
#pragma once

#include <string>

#include "platform/types.h"
#include "tolva/rtitem.h"

struct ZoneRule {
  int month;    // 1-12
  int week;     // 1-5, or -1 the last
  int weekday;  // 1 Sunday .. 7 Saturday
};

struct Zone {
  std::string name;
  int offset = 0;        // standard time minus UTC, in minutes
  bool daylight = false; // daylight saving observed (one hour ahead)
  ZoneRule start{3, 1, 1}, end{11, 1, 1};
};

// The note's zone from its StartTimeZone item; false when it names none.
bool ReadZone(NOTEHANDLE note, Zone* zone);
// The day of the month the rule falls on in `year`.
int RuleDay(const ZoneRule& rule, int year);
// The wall time in the zone of a UTC moment (seconds since 1970), as "YYYYMMDDTHHMMSS".
std::string WallTime(const Zone& zone, long long utcSeconds);
// The VTIMEZONE block of a record, lines ended by LF.
std::string TimeZoneBlock(const timezone_ics_info& record);
