// iCalendar of calendar documents: the zone rules, line folding and text escaping, the head
// and zone blocks shared across a calendar, and a whole calendar of five entries (events in
// two zones, a task, a journal) read back by python3-icalendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/calendar/ics.h"
#include "export_fixture.h"
#include "platform/database.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/elements.h"
#include "session/design.h"
#include "tolva/collection.h"
#include "support/process.h"

namespace convert_test {
namespace {

// Fixture for the calendar tests. A test fills notes through Entry or NewItem, then writes them
// either by calling GenerateICSForRTItem directly or by running the tolva command, which gets the
// database name and note ids, so changes must be saved first. The result is checked as text or
// parsed by a Python script. The session s and the database db come from ExportTest.
class Calendar : public ExportTest {
 protected:
  // A calendar document: Form, zone, start and end (UTC seconds; 0: none), subject.
  TolvaRTItem* Entry(const char* form, const char* zone, long long start, long long end,
                     const std::string& subject) {
    // The second body line holds a semicolon, a comma and a backslash, the three marks iCalendar
    // text must escape, so an entry built here puts the escaping of its description to work.
    TolvaRTItem* item = NewItem({"Agenda: " + subject, "Second line; with, marks \\ here"});
    NOTEHANDLE note = item->hNote;
    NSFItemSetText(note, "Form", form, MAXWORD);
    // A null zone leaves StartTimeZone out altogether, as for the task in FiveEntriesReadBack,
    // whose due time is then expected in UTC with a "Z".
    if (zone) NSFItemSetText(note, "StartTimeZone", zone, MAXWORD);
    if (start) {
      TIMEDATE t = TimeDateFromUnix(start, 0);
      NSFItemSetTime(note, "StartDateTime", &t);
    }
    if (end) {
      TIMEDATE t = TimeDateFromUnix(end, 0);
      NSFItemSetTime(note, "EndDateTime", &t);
    }
    // Item text is stored in LMBCS, so the UTF-8 subject is converted first; the Greek subject
    // below would not survive otherwise. Form and zone are plain ASCII here, which reads the same
    // in both.
    const std::string lmbcs = LmbcsFromUtf8(subject);
    NSFItemSetText(note, "Subject", lmbcs.c_str(), MAXWORD);
    Save(item);
    return item;
  }
};

// Z counts hours west of Greenwich, so Z=5 gives -0500; further digits in front are minutes, so
// Z=-3005 gives +0530. DL holds month, week and weekday of the start of daylight time, then of its
// end: "3 2 1 11 1 1" is the second Sunday of March to the first Sunday of November. DTSTART is
// that day in 1950, 12 March and 5 November. In the last case month 14 comes out as December and
// the closing month 0 as November.
TEST_F(Calendar, ZoneRules) {
  const struct {
    const char* zone;
    const char* standard;
    const char* daylight;
  } cases[] = {
      {"Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"},
      // The last Sunday: the last one of the month in 1950, not the first.
      {"Z=-10$DO=1$DL=10 -1 1 3 -1 1$ZN=Southern",
       "DTSTART:19500326T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3\n"
       "TZOFFSETFROM:+1100\nTZOFFSETTO:+1000\n",
       "DTSTART:19501029T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\n"
       "TZOFFSETFROM:+1000\nTZOFFSETTO:+1100\n"},
      // Minutes kept; no daylight saving: one rule with both offsets.
      {"Z=-3005$DO=0$ZN=India", "DTSTART:19500101T000000\nTZOFFSETFROM:+0530\nTZOFFSETTO:+0530\n", ""},
      // Months beyond the table are clamped; a long name is cut to 31 characters.
      {"Z=-1$DO=1$DL=14 1 1 0 1 1$ZN=A zone name longer than thirty-one characters",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n",
       "DTSTART:19501203T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=12\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"},
  };
  for (const auto& c : cases) {
    tolva_test::Note note = tolva_test::NewNote(db);
    NSFItemSetText(note, "StartTimeZone", c.zone, MAXWORD);
    timezone_ics_info* r = BuildTimeZoneRules(s.get(), db, note);
    // An ASSERT, since the lines after it read through r.
    ASSERT_NE(r, nullptr) << c.zone;
    EXPECT_STREQ(r->standardRule, c.standard) << c.zone;
    EXPECT_STREQ(r->daylightRule, c.daylight) << c.zone;
    EXPECT_LE(std::strlen(r->zoneName), 31u);
    // The lookup goes by the note and must return the very entry built from it. For the long zone
    // name this has to work although the entry keeps no more than 31 characters of it.
    EXPECT_EQ(FindTimeZoneRules(note, r), r);
    FreeTimeZoneList(s.get(), r);
  }
  tolva_test::Note none = tolva_test::NewNote(db);
  NSFItemSetText(none, "StartTimeZone", "no settings", MAXWORD);
  // A zone text without any settings gives no entry, so there is nothing to free here.
  EXPECT_EQ(BuildTimeZoneRules(s.get(), db, none), nullptr);
}

// Four notes share two zones, and Eastern turns up again after India. The list must hold two
// entries all the same, with India ahead of Eastern although the Eastern notes were added first.
TEST_F(Calendar, ZoneListOfACollection) {
  TolvaRTItem* a = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", 1700000000, 0, "a");
  TolvaRTItem* b = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", 1700000000, 0, "b");
  TolvaRTItem* c = Entry("JournalEntry", "Z=-3005$DO=0$ZN=India", 1700000000, 0, "c");
  TolvaRTItem* d = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", 1700000000, 0, "d");
  TolvaCollection collection(s.get());
  for (TolvaRTItem* i : {a, b, c, d}) ASSERT_EQ(collection.AddDocBackend(i->hNote), 1);
  FILE* f = std::fopen(Path("zones.ics").c_str(), "wb");
  timezone_ics_info* list = BuildTimeZoneList(&collection, f);
  std::fclose(f);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  EXPECT_STREQ(list->zoneName, "India");
  EXPECT_STREQ(list->next->zoneName, "Eastern");
  const std::string text = Read(Path("zones.ics"));
  // Equal first and last positions rule out a second Eastern block. The search text has a colon
  // because the zone block writes "TZID:", while a date refers to its zone with "TZID=".
  EXPECT_EQ(text.find("TZID:Eastern"), text.rfind("TZID:Eastern"));
  EXPECT_NE(text.find("TZID:India"), std::string::npos);
  // A writer given the list writes no block again.
  s->CleanUpCachedStuff("ActOnText");
  int first = 1;
  // The null file sends the entry to the "ActOnText" cache. The writer gets the finished list, so
  // it can refer to Eastern without defining it. The last argument, 1, marks the closing entry of
  // the calendar.
  d->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, &first, list, 1);
  std::string cached(s->LengthOfCachedStuff("ActOnText"), '\0');
  s->CopyFromCachedStuff(static_cast<DWORD>(cached.size()), "ActOnText", cached.data());
  EXPECT_EQ(cached.find("VTIMEZONE"), std::string::npos);
  // 1700000000 is 22:13:20 UTC on 14 November 2023. Daylight time ended on 5 November, so Eastern
  // is five hours behind: 17:13:20.
  EXPECT_NE(cached.find("DTSTART;TZID=\"Eastern\":20231114T171320"), std::string::npos) << cached;
  FreeTimeZoneList(s.get(), list);
}

TEST_F(Calendar, FoldingAndEscaping) {
  // The CR LF pair gives one "\n" escape, not two, and the lone LF gives one as well.
  EXPECT_EQ(EscapeIcsText("a;b,c\\d\r\ne\nf"), "a\\;b\\,c\\\\d\\ne\\nf");
  // Other controls are left out, a tab stays, a lone CR is a line end.
  EXPECT_EQ(EscapeIcsText(std::string("x\x01y\tz\r") + '\0' + "w\r"), "xy\tz\\nw\\n");
  std::string greek;
  // Each Ω takes two octets. After the eight of "SUMMARY:", 33 of them reach octet 74, so octet 75
  // is the first half of the 34th: a fold that counted octets alone would cut that character.
  for (int i = 0; i < 100; ++i) greek += "Ω";
  const std::string folded = FoldIcsLine("SUMMARY:" + greek);
  size_t at = 0, lines = 0;
  std::string unfolded;
  while (at < folded.size()) {
    // The last line needs its CR LF too, or the search finds nothing and the test stops. The
    // length checked next includes a continuation's leading blank but not the line end.
    const size_t end = folded.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, 75u);
    std::string line = folded.substr(at, end - at);
    // The first line has no leading blank. On later lines the blank belongs to the fold, so it is
    // removed before the pieces are joined and compared with the unfolded text.
    if (lines++) {
      ASSERT_EQ(line[0], ' ');
      line.erase(0, 1);
    }
    // Every physical line holds whole characters.
    EXPECT_EQ(LmbcsFromUtf8(line).empty(), false);
    // Octets of the form 10xxxxxx continue a UTF-8 character, so a line starting with one would
    // show that the fold had split a character.
    EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80u);
    unfolded += line;
    at = end + 2;
  }
  EXPECT_EQ(unfolded, "SUMMARY:" + greek);
}

TEST_F(Calendar, HeadAndZonesOncePerCalendar) {
  const long long t = 1718900000;  // June 2024
  TolvaRTItem* a = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", t, t + 3600, "One");
  TolvaRTItem* b = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", t + 7200, 0, "Two");
  timezone_ics_info* zones = nullptr;
  // The list grows through the head pointer, which starts as null. The second note names the same
  // zone and must add nothing, which the check of next confirms.
  AddTimeZoneOfNote(s.get(), a->hNote, &zones);
  AddTimeZoneOfNote(s.get(), b->hNote, &zones);
  ASSERT_NE(zones, nullptr);
  EXPECT_EQ(zones->next, nullptr);
  FILE* f = std::fopen(Path("two.ics").c_str(), "wb");
  int first = 1;
  // The flag first is 1 for the entry that opens the calendar, and the writer sets it to 0, so the
  // second call leaves out the head and the zone block. The last argument is 0 here and 1 for b,
  // whose call writes the single END:VCALENDAR.
  a->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, f, &first, zones, 0);
  EXPECT_EQ(first, 0);
  b->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, f, &first, zones, 1);
  // Closing the file flushes its buffer; reading it back earlier could miss the end of the text.
  std::fclose(f);
  FreeTimeZoneList(s.get(), zones);
  const std::string text = Read(Path("two.ics"));
  auto count = [&text](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("BEGIN:VCALENDAR"), 1u);
  EXPECT_EQ(count("BEGIN:VTIMEZONE"), 1u);
  EXPECT_EQ(count("END:VCALENDAR"), 1u);
  EXPECT_EQ(count("METHOD:REQUEST"), 1u);
  // 16:13:20 UTC in June is 12:13:20 in Eastern daylight time.
  EXPECT_NE(text.find("DTSTART;TZID=\"Eastern\":20240620T121320\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DTEND;TZID=\"Eastern\":20240620T131320\r\n"), std::string::npos);
  // Without a file the entry lands in the "ActOnText" cache.
  s->CleanUpCachedStuff("ActOnText");
  // Reset to 1 because the calls above cleared it; this entry is a calendar of its own and needs
  // its head again.
  first = 1;
  a->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, &first, nullptr, 1);
  EXPECT_EQ(a->status, 0);
  EXPECT_GT(s->LengthOfCachedStuff("ActOnText"), 200u);
}

TEST_F(Calendar, FiveEntriesReadBack) {
  // The directory the attendees are looked up in.
  {
    tolva_test::Db names = tolva_test::CreateDb("names.nsf");
    tolva_test::Note person = tolva_test::NewNote(names);
    NSFItemSetText(person, "Form", "Person", MAXWORD);
    // The full name has the same canonical form as the first attendee below, which is how the
    // entry can be matched to this person and shown with the InternetAddress.
    NSFItemAppendTextList(person, "FullName", "CN=Ann Lee/O=Acme", MAXWORD, TRUE);
    NSFItemSetText(person, "InternetAddress", "ann@acme.example", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(person, 0), NOERROR);
  }
  const long long t = 1700000000;  // 14 November 2023, 22:13:20 UTC
  const std::string subject = "Ωμέγα & <b>review</b>; plan, v2";
  TolvaRTItem* event = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern", t, t + 1800, subject);
  TolvaRTItem* second = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern", t + 86400, 0, "Second");
  // A Notice is written as an event too, which makes three VEVENTs with the two appointments. In
  // November the southern zone is in daylight time.
  TolvaRTItem* southern = Entry("Notice", "Z=-10$DO=1$DL=10 -1 1 3 -1 1$ZN=Southern", t, t + 60, "Third");
  TolvaRTItem* task = Entry("Task", nullptr, t, 0, "A task");
  TIMEDATE due = TimeDateFromUnix(t + 3 * 86400, 0);
  NSFItemSetTime(task->hNote, "DueDateTime", &due);
  // Entry saved the task before the due date was set, so it is saved again for the command to see
  // it. Three days after the start gives 20231117T221320Z.
  Save(task);
  // India is 5:30 ahead of UTC, so 22:13:20 on 14 November becomes 03:43:20 on the 15th, the start
  // the script expects.
  TolvaRTItem* journal = Entry("JournalEntry", "Z=-3005$DO=0$ZN=India", t, 0, "Journal");
  // The event: attendees, an attachment, a picture and a link to the second entry.
  NOTEHANDLE note = event->hNote;
  NSFItemAppendTextList(note, "RequiredAttendees", "CN=Ann Lee/O=Acme", MAXWORD, TRUE);
  NSFItemAppendTextList(note, "RequiredAttendees", "CN=Nobody Known/O=Acme", MAXWORD, TRUE);
  NSFItemSetText(note, "Location", "Room 1, east", MAXWORD);
  const std::string payload = tolva_test::RandomBytes(5000, 7);
  {
    FILE* f = std::fopen(Path("report.bin").c_str(), "wb");
    std::fwrite(payload.data(), 1, payload.size(), f);
    std::fclose(f);
    const std::vector<BYTE> gif = LinkIconGifBytes("dblink.gif");
    f = std::fopen(Path("pic.gif").c_str(), "wb");
    std::fwrite(gif.data(), 1, gif.size(), f);
    std::fclose(f);
    std::unique_ptr<TolvaRTChunk> chunk(event->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", Path("pic.gif").c_str(), nullptr), 0);
    ASSERT_EQ(chunk->AppendFileAttachment(Path("report.bin").c_str(), "report.bin", nullptr), 0);
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db, &replica);
    char replicaText[20], unid[40];
    // The high half of the replica id, Innards[1], is printed first. The 16 hex digits and the
    // closing zero fit the 20 characters.
    std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
    NoteUNIDText(second->hNote, unid);
    ASSERT_EQ(chunk->AppendLink("", 0, replicaText, "0123456789ABCDEF0123456789ABCDEF", unid, nullptr,
                                0, nullptr, 0, nullptr, 0),
              0);
  }
  Save(event);
  std::string ids;
  // The event goes first because the script takes events[0] for the one with attendees and
  // attachments. Each id brings its own leading blank, so the list can follow the quoted path
  // directly.
  for (TolvaRTItem* i : {event, second, southern, task, journal}) ids += " " + std::to_string(IdOf(i));
  ASSERT_EQ(Tolva("item export-ics x.nsf '" + Path("c.ics") + "'" + ids), 0);
  const std::string text = Read(Path("c.ics"));
  // CR LF only, no line over 75 octets.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_LE(end - at, 75u) << text.substr(at, end - at);
    // With the CR LF pairs taken as line ends, a line feed left inside a line would be a bare one.
    ASSERT_EQ(text.substr(at, end - at).find('\n'), std::string::npos);
    at = end + 2;
  }
  // The arguments are the calendar, the subject, the attached file and the picture. The picture's
  // name is generated, so it is matched by pattern, and the HTML must refer to the same names that
  // the attachments carry in X-FILENAME. Decoded attachments are compared octet by octet with the
  // files they came from.
  const std::string script = R"PY(
import base64, re, sys
import icalendar
raw = open(sys.argv[1], 'rb').read()
cal = icalendar.Calendar.from_ical(raw)
def ical(v):
    t = v.to_ical()
    return t.decode() if isinstance(t, bytes) else t
assert str(cal['VERSION']) == '2.0'
kinds = [c.name for c in cal.subcomponents]
assert kinds.count('VEVENT') == 3 and kinds.count('VTODO') == 1 and kinds.count('VJOURNAL') == 1, kinds
zones = {str(z['TZID']): z for z in cal.walk('VTIMEZONE')}
assert sorted(zones) == ['Eastern', 'India', 'Southern'], sorted(zones)
def rule(z, kind):
    r = [c for c in z.subcomponents if c.name == kind]
    return r[0] if r else None
east = zones['Eastern']
assert rule(east, 'STANDARD')['DTSTART'].dt.strftime('%Y%m%d') == '19501105'
assert rule(east, 'DAYLIGHT')['DTSTART'].dt.strftime('%Y%m%d') == '19500312'
assert ical(rule(east, 'STANDARD')['TZOFFSETTO']) == '-0500'
south = zones['Southern']
assert rule(south, 'STANDARD')['DTSTART'].dt.strftime('%Y%m%d') == '19500326'
assert rule(south, 'DAYLIGHT')['DTSTART'].dt.strftime('%Y%m%d') == '19501029'
india = zones['India']
assert rule(india, 'DAYLIGHT') is None and 'RRULE' not in rule(india, 'STANDARD')
assert ical(rule(india, 'STANDARD')['TZOFFSETFROM']) == '+0530'
for c in cal.subcomponents:
    for key in ('DTSTART', 'DTEND', 'DUE'):
        if key in c and 'TZID' in c[key].params:
            assert c[key].params['TZID'] in zones, (key, c[key].params)
events = cal.walk('VEVENT')
first = events[0]
assert str(first['SUMMARY']) == sys.argv[2], str(first['SUMMARY'])
assert str(first['LOCATION']) == 'Room 1, east'
assert ical(first['DTSTART']) == '20231114T171320', first['DTSTART'].to_ical()
attendees = [str(a) for a in (first['ATTENDEE'] if isinstance(first['ATTENDEE'], list) else [first['ATTENDEE']])]
assert 'mailto:ann@acme.example' in attendees, attendees
attach = first['ATTACH'] if isinstance(first['ATTACH'], list) else [first['ATTACH']]
names = {a.params['X-FILENAME']: a for a in attach}
payload = open(sys.argv[3], 'rb').read()
assert base64.b64decode(str(names['report.bin'])) == payload
pictures = [n for n in names if re.match(r'Body_\d+_[0-9a-f]+\.gif$', n)]
assert len(pictures) == 1, list(names)
assert base64.b64decode(str(names[pictures[0]])) == open(sys.argv[4], 'rb').read()
assert 'doclink.gif' in names and list(names).count('doclink.gif') == 1
html = str(first['X-ALT-DESC'])
sources = re.findall(r'<img src="([^"]+)"', html)
assert pictures[0] in sources and 'doclink.gif' in sources, sources
assert 'Second line; with, marks \\ here' in str(first['DESCRIPTION']), str(first['DESCRIPTION'])
task = cal.walk('VTODO')[0]
assert ical(task['DUE']) == '20231117T221320Z'
assert 'DTEND' not in task and 'TRANSP' not in task
journal = cal.walk('VJOURNAL')[0]
assert 'LOCATION' not in journal and 'TRANSP' not in journal
assert ical(journal['DTSTART']) == '20231115T034320'
for c in cal.subcomponents:
    if c.name != 'VTIMEZONE':
        assert str(c['UID']).endswith('-Tolva_Generated')
)PY";
  std::string out;
  EXPECT_TRUE(Python(script, "'" + Path("c.ics") + "' '" + subject + "' '" + Path("report.bin") +
                                 "' '" + Path("pic.gif") + "'",
                     &out))
      << out;
}

// Attendees written as mail addresses: the address between angle brackets when the entry has
// one (its display name the common name), else the entry itself.
TEST_F(Calendar, AttendeesByTheirAddresses) {
  TolvaRTItem* event = Entry("Appointment", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", 1700000000, 0, "Met");
  NOTEHANDLE note = event->hNote;
  for (const char* entry : {"Jörg <j@x.org>", "\"Lee, Ann\" <ann@x.org>", "bare@x.org"}) {
    const std::string lmbcs = LmbcsFromUtf8(entry);
    NSFItemAppendTextList(note, "RequiredAttendees", lmbcs.c_str(), MAXWORD, TRUE);
  }
  // A name without an address: the entry itself goes after "mailto:", its blank written as %20,
  // and its list makes it OPT-PARTICIPANT.
  NSFItemAppendTextList(note, "OptionalAttendees", "Ann Lee", MAXWORD, TRUE);
  Save(event);
  ASSERT_EQ(Tolva("item export-ics x.nsf '" + Path("a.ics") + "' " + std::to_string(IdOf(event))), 0);
  // The whole list is compared, so the order counts as well: required attendees as entered, then
  // the optional one.
  const std::string script = R"PY(
import sys
import icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
event = cal.walk('VEVENT')[0]
got = [(str(a), str(a.params['CN']), str(a.params['ROLE'])) for a in event['ATTENDEE']]
want = [('mailto:j@x.org', 'Jörg', 'REQ-PARTICIPANT'), ('mailto:ann@x.org', 'Lee, Ann', 'REQ-PARTICIPANT'),
        ('mailto:bare@x.org', 'bare@x.org', 'REQ-PARTICIPANT'), ('mailto:Ann%20Lee', 'Ann Lee', 'OPT-PARTICIPANT')]
assert got == want, got
)PY";
  std::string out;
  EXPECT_TRUE(Python(script, "'" + Path("a.ics") + "'", &out)) << out;
}

// Backslashes before letters (a template's "\n", a NetWare path), semicolons and commas in
// the text: written as RFC 5545 escapes them, and read back once, as the matrix's reader reads
// a calendar (icalendar 4 reads the escapes twice: "\\n" would come back a line break).
TEST_F(Calendar, BackslashesBeforeLettersReadBackAsWritten) {
  // In the C++ source "\\n" is a backslash and the letter n, not a line break, and the item holds
  // these two characters.
  TolvaRTItem* item = NewItem({"Template rendering only treats \\n, \\r\\n and \\r as line breaks.",
                               "Put it in c:\\Novell\\Apache; then a, b."});
  NSFItemSetText(item->hNote, "Form", "Appointment", MAXWORD);
  NSFItemSetText(item->hNote, "Subject", "Path c:\\Novell; a, b", MAXWORD);
  TIMEDATE t = TimeDateFromUnix(1700000000, 0);
  NSFItemSetTime(item->hNote, "StartDateTime", &t);
  Save(item);
  ASSERT_EQ(Tolva("item export-ics x.nsf '" + Path("b.ics") + "' " + std::to_string(IdOf(item))), 0);
  // Folds are undone first, since one could fall inside a searched text. The octets are then
  // checked as written, a backslash doubled and ";" as "\;", and after that the text as read back.
  const std::string script = R"PY(
import sys
sys.path.insert(0, sys.argv[2])
import check_outputs
raw = open(sys.argv[1], 'rb').read()
unfolded = raw.replace(b'\r\n ', b'')
assert b'SUMMARY:Path c:\\\\Novell\\; a\\, b\r\n' in unfolded, unfolded
assert b'treats \\\\n\\, \\\\r\\\\n and \\\\r as' in unfolded, unfolded
[entry] = check_outputs.ics_texts(raw)
assert entry['SUMMARY'] == 'Path c:\\Novell; a, b', entry['SUMMARY']
for text in (entry['DESCRIPTION'], check_outputs.html_text(entry['X-ALT-DESC'])):
    for want in ('treats \\n, \\r\\n and \\r as', 'c:\\Novell\\Apache; then a, b.'):
        assert want in text, (want, text)
)PY";
  std::string out;
  EXPECT_TRUE(Python(script, "'" + Path("b.ics") + "' '" TOLVA_FIXTURES "/../matrix'", &out)) << out;
}

// A description far longer than one piece of the rendering: every line within 75 octets and
// whole UTF-8, and unfolded and unescaped the text is the item's plain rendering (the line
// ends after its last paragraph left out).
TEST_F(Calendar, LongDescriptionsReadBackWhole) {
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 300; ++i) {
    std::string p = "Paragraph " + std::to_string(i) + ": ";
    while (p.size() < 600) p += "Grüße; Ωμέγα, \\ 😀 end ";
    paragraphs.push_back(p);
  }
  TolvaRTItem* item = NewItem(paragraphs);
  NSFItemSetText(item->hNote, "Form", "Appointment", MAXWORD);
  TIMEDATE t = TimeDateFromUnix(1700000000, 0);
  NSFItemSetTime(item->hNote, "StartDateTime", &t);
  Save(item);
  const std::string id = std::to_string(IdOf(item));
  ASSERT_EQ(Tolva("item export-ics x.nsf '" + Path("long.ics") + "' " + id), 0);
  ASSERT_EQ(Tolva("render x.nsf " + id + " --format 'Plain Text' --options Charset=UTF-8 --out '" + Path("plain.txt") + "'"), 0);
  // Decoding each physical line strictly proves that no fold cuts a character. The HTML must hold
  // all 300 paragraphs and end in ">", so it was not broken off midway.
  const std::string script = R"PY(
import re, sys
import icalendar
raw = open(sys.argv[1], 'rb').read()
for line in raw.split(b'\r\n'):
    assert len(line) <= 75, len(line)
    line.decode('utf-8', 'strict')
cal = icalendar.Calendar.from_ical(raw)
event = cal.walk('VEVENT')[0]
plain = open(sys.argv[2], encoding='utf-8', newline='').read().replace('\r\n', '\n').rstrip('\n')
got = str(event['DESCRIPTION']).replace('\r\n', '\n')
assert got == plain, (len(got), len(plain), got[:200], plain[:200])
html = str(event['X-ALT-DESC'])
assert html.count('Paragraph ') == 300 and html.rstrip().endswith('>'), html[-200:]
)PY";
  std::string out;
  EXPECT_TRUE(Python(script, "'" + Path("long.ics") + "' '" + Path("plain.txt") + "'", &out)) << out;
}

}  // namespace
}  // namespace convert_test
