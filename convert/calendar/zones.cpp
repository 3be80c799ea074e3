// Time-zone rules of calendar documents: a zone's VTIMEZONE rules from its StartTimeZone
// settings, the list of zones one calendar file shares, and the wall time of a moment in a zone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/calendar/ics.h"
#include "convert/calendar/zone_math.h"
#include "platform/item.h"
#include "platform/note.h"
#include "session/memory.h"
#include "session/session.h"
#include "tolva/collection.h"

namespace {

constexpr WORD kZoneTextMax = 200;

// Yields an empty string for a null note. The buffer starts out empty, so it also stays empty when
// the item call writes nothing.
std::string ZoneText(NOTEHANDLE note) {
  char text[kZoneTextMax + 1] = "";
  if (!note) return {};
  NSFItemGetText(note, "StartTimeZone", text, sizeof text);
  return text;
}

// The name after the last "=", cut to what a record holds; quotes and controls, which a TZID
// parameter cannot carry, dropped. Empty when the text holds no "=".
std::string NameOf(const std::string& text) {
  // The name is whatever follows the last "=", so the zone name has to be the final setting of the
  // text.
  const size_t eq = text.rfind('=');
  if (eq == std::string::npos) return {};
  std::string name;
  for (char ch : text.substr(eq + 1))
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != '"' && ch != '$' && ch != '\x7f') name += ch;
  // The cut comes after the dropping of characters, and both building and searching go through
  // here, so an overlong name still matches its own record.
  if (name.size() > 31) name.resize(31);
  return name;
}

// The value of one setting ("Z", "DO", "DL") of the text.
bool Setting(const std::string& text, const char* key, std::string* value) {
  // The "=" belongs to the key and is compared only at the start of a "$"-separated part, so "Z"
  // matches "Z=5" but neither "ZX=25" nor "ZN=Eastern".
  const std::string k = std::string(key) + "=";
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('$', at);
    const std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.compare(0, k.size(), k) == 0) {
      *value = part.substr(k.size());
      return true;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

const char* DayCode(int weekday) {
  static const char* const kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  return weekday >= 1 && weekday <= 7 ? kCodes[weekday - 1] : "SU";
}

// Takes minutes east of UTC. The sign is written separately because the hour part of, say, -30 is
// 0 and would lose it: -300 gives "-0500", 330 gives "+0530".
std::string Offset(int minutes) {
  char text[16];
  const int a = minutes < 0 ? -minutes : minutes;
  std::snprintf(text, sizeof text, "%c%02d%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
  return text;
}

// Builds the text of one yearly change; from and to are the offsets in minutes before and after
// it. For month 3, week 2, weekday 1 in 1950 the first of March is a Wednesday, so the second
// Sunday gives DTSTART:19500312T020000 with BYDAY=2SU and BYMONTH=3.
std::string Rule(const ZoneRule& rule, int year, int from, int to) {
  char line[160];
  const int day = RuleDay(rule, year);
  std::string t;
  std::snprintf(line, sizeof line, "DTSTART:%04d%02d%02dT020000\n", year, rule.month, day);
  t += line;
  std::snprintf(line, sizeof line, "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=%d%s;BYMONTH=%d\n",
                rule.week, DayCode(rule.weekday), rule.month);
  t += line;
  t += "TZOFFSETFROM:" + Offset(from) + "\nTZOFFSETTO:" + Offset(to) + "\n";
  return t;
}

}  // namespace

bool ReadZone(NOTEHANDLE note, Zone* zone) {
  const std::string text = ZoneText(note);
  zone->name = NameOf(text);
  // A zone without a name counts as no zone, whatever other settings are present; the remaining
  // fields are then left untouched.
  if (zone->name.empty()) return false;
  std::string v;
  zone->offset = 0;
  if (Setting(text, "Z", &v) && !v.empty()) {
    const long z = std::strtol(v.c_str(), nullptr, 10);
    const long a = z < 0 ? -z : z;
    // The last two digits are hours and those above them minutes. The setting counts west as
    // positive while Zone counts east, hence the sign change: 5 becomes -300, and -3005 becomes 5
    // * 60 + 30 = 330.
    const long west = (a % 100) * 60 + (a / 100);
    zone->offset = static_cast<int>(z < 0 ? west : -west);
  }
  zone->daylight = Setting(text, "DO", &v) && !v.empty() && v[0] == '1';
  // Numbers that are absent or unreadable stay 0, which the clamps below turn into defaults.
  // Without DL the period runs from the first Sunday of March to the first Sunday of November.
  int n[6] = {0, 0, 0, 0, 0, 0};
  if (Setting(text, "DL", &v)) {
    const char* p = v.c_str();
    for (int i = 0; i < 6 && *p; ++i) {
      char* end = nullptr;
      const long x = std::strtol(p, &end, 10);
      if (end == p) break;
      n[i] = static_cast<int>(x);
      p = end;
    }
  }
  // The clamps keep months within 1 to 12, weeks at -1 or 1 to 5 and weekdays within 1 to 7, the
  // ranges the date arithmetic and the RRULE text count on.
  auto clampMonth = [](int m, int dflt) { return m == 0 ? dflt : m < 1 ? 1 : m > 12 ? 12 : m; };
  auto clampWeek = [](int w) { return w < 0 ? -1 : w == 0 ? 1 : w > 5 ? 5 : w; };
  auto clampDay = [](int d) { return d >= 1 && d <= 7 ? d : 1; };
  zone->start = {clampMonth(n[0], 3), clampWeek(n[1]), clampDay(n[2])};
  zone->end = {clampMonth(n[3], 11), clampWeek(n[4]), clampDay(n[5])};
  return true;
}

timezone_ics_info* BuildTimeZoneRules(LSXLsiSession* session, DBHANDLE, NOTEHANDLE note) {
  Zone zone;
  if (!session || !ReadZone(note, &zone)) return nullptr;
  auto* r = static_cast<timezone_ics_info*>(TOLVA_ALLOC(session, sizeof(timezone_ics_info), 1));
  if (!r) return nullptr;
  std::snprintf(r->zoneName, sizeof r->zoneName, "%s", zone.name.c_str());
  std::string standard, daylight;
  if (zone.daylight) {
    // Standard time begins where daylight saving ends, so this rule uses zone.end and moves the
    // clock back. With offset -300 it goes from -0400 to -0500, and the daylight rule does the
    // reverse.
    standard = Rule(zone.end, 1950, zone.offset + 60, zone.offset);
    daylight = Rule(zone.start, 1950, zone.offset, zone.offset + 60);
  } else {
    // Nothing ever changes in such a zone, so both offsets are equal and the daylight text stays
    // empty, which makes TimeZoneBlock leave out that part.
    standard = "DTSTART:19500101T000000\nTZOFFSETFROM:" + Offset(zone.offset) + "\nTZOFFSETTO:" +
               Offset(zone.offset) + "\n";
  }
  std::snprintf(r->standardRule, sizeof r->standardRule, "%s", standard.c_str());
  std::snprintf(r->daylightRule, sizeof r->daylightRule, "%s", daylight.c_str());
  return r;
}

timezone_ics_info* FindTimeZoneRules(NOTEHANDLE note, timezone_ics_info* list) {
  if (!list) return nullptr;
  const std::string name = NameOf(ZoneText(note));
  if (name.empty()) return nullptr;
  for (timezone_ics_info* r = list; r; r = r->next)
    if (name == r->zoneName) return r;
  return nullptr;
}

void FreeTimeZoneList(LSXLsiSession* session, timezone_ics_info* list) {
  while (list) {
    // The link is read before the record is freed, since the record cannot be touched afterwards.
    timezone_ics_info* next = list->next;
    list->next = nullptr;
    TOLVA_FREE(session, list);
    list = next;
  }
}

timezone_ics_info* AddTimeZoneOfNote(LSXLsiSession* session, NOTEHANDLE note,
                                     timezone_ics_info** list) {
  if (!list) return nullptr;
  if (timezone_ics_info* r = FindTimeZoneRules(note, *list)) return r;
  timezone_ics_info* r = BuildTimeZoneRules(session, 0, note);
  if (!r) return nullptr;
  // The new record goes in front, so the caller's head pointer changes and the list now owns the
  // record. On failure above, the list is left as it was.
  r->next = *list;
  *list = r;
  return r;
}

std::string TimeZoneBlock(const timezone_ics_info& r) {
  std::string t = std::string("BEGIN:VTIMEZONE\nTZID:") + r.zoneName + "\n";
  if (r.standardRule[0]) t += std::string("BEGIN:STANDARD\n") + r.standardRule + "END:STANDARD\n";
  if (r.daylightRule[0]) t += std::string("BEGIN:DAYLIGHT\n") + r.daylightRule + "END:DAYLIGHT\n";
  t += "END:VTIMEZONE\n";
  return t;
}

namespace {

// Days from 1970-01-01 to a date, negative before it. Years are counted from March so that a leap
// day comes last, which puts January and February in the year before. An era is 400 years or
// 146097 days; 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. Months count from March as 0, so 10 and 11 are January and
// February and belong to the next calendar year.
void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// Subtracts the first of this month from the first of the next; December needs January of the
// following year.
int DaysInMonth(int y, int m) {
  return static_cast<int>(DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) -
                          DaysFromCivil(y, m, 1));
}

}  // namespace

int RuleDay(const ZoneRule& rule, int year) {
  // Weekday of the first: 1970-01-01 was a Thursday (5 in 1 = Sunday counting).
  const long long first = DaysFromCivil(year, rule.month, 1);
  // The remainder is negative for dates before 1970, such as the 1950 rule dates, so 7 is added
  // before the shift to Thursday.
  const int weekdayOfFirst = static_cast<int>(((first % 7) + 7 + 4) % 7) + 1;
  int day = 1 + ((rule.weekday - weekdayOfFirst) % 7 + 7) % 7;
  // A fifth week the month lacks falls back to the last one: in March 1950 the Sundays start on
  // the 5th, so week 5 gives 33 and then 26, the same day as week -1.
  if (rule.week > 0) {
    day += (rule.week - 1) * 7;
    while (day > DaysInMonth(year, rule.month)) day -= 7;
  } else {
    while (day + 7 <= DaysInMonth(year, rule.month)) day += 7;
  }
  return day;
}

std::string WallTime(const Zone& zone, long long utc) {
  // Standard time first; the daylight hour is added only once the moment is known to lie inside
  // the period, so both limits below are expressed in standard time.
  long long local = utc + zone.offset * 60LL;
  if (zone.daylight) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(local >= 0 ? local / 86400 : (local - 86399) / 86400, &y, &m, &d);
    // Both changes happen at 02:00 wall time: the start in standard time, the end in
    // daylight time (01:00 standard).
    const long long start = DaysFromCivil(y, zone.start.month, RuleDay(zone.start, y)) * 86400 + 7200;
    const long long end = DaysFromCivil(y, zone.end.month, RuleDay(zone.end, y)) * 86400 + 3600;
    // When the start falls later in the year than the end, as in southern zones, the period wraps
    // around New Year and covers both ends of the year.
    const bool inside = start < end ? (local >= start && local < end) : (local >= start || local < end);
    if (inside) local += 3600;
  }
  // The day is worked out again because the added hour can pass midnight. Division rounds down for
  // negative values: -1 is day -1 with 86399 seconds, or 23:59:59.
  const long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const long long secs = local - days * 86400;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", y, m, d, static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return text;
}

timezone_ics_info* BuildTimeZoneList(TolvaCollection* collection, FILE* file) {
  if (!collection || !collection->session) return nullptr;
  LSXLsiSession* session = collection->session;
  timezone_ics_info* list = nullptr;
  std::string previous;
  for (tolva_collection* e = collection->firstEntry; e; e = e->next) {
    // Documents whose database or note cannot be opened are passed over without ending the walk.
    if (!collection->GetAvailableDatabase(&e->link.replicaId, 1) ||
        !collection->handles[collection->currentSlot])
      continue;
    NOTEHANDLE note = 0;
    if (NSFNoteOpenByUNID(collection->handles[collection->currentSlot], &e->link.noteUnid, 0, &note))
      continue;
    const std::string name = NameOf(ZoneText(note));
    if (!name.empty() && name != previous) {
      timezone_ics_info* r = FindTimeZoneRules(note, list);
      if (!r) {
        r = BuildTimeZoneRules(session, 0, note);
        if (!r) {
          // A failed build gives up the whole list and closes the open note, but blocks already
          // written stay in the file.
          FreeTimeZoneList(session, list);
          NSFNoteClose(note);
          return nullptr;
        }
        r->next = list;
        list = r;
      }
      // The mark is set only when a block is really written, so without a file the records stay
      // unmarked for a later writer sharing the list.
      if (file && !r->written) {
        const std::string block = TimeZoneBlock(*r);
        std::fwrite(block.data(), 1, block.size(), file);
        r->written = 1;
      }
    }
    previous = name;
    NSFNoteClose(note);
  }
  return list;
}
