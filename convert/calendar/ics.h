// iCalendar (RFC 5545) of calendar documents: the writer, the time-zone rules of the documents'
// zones, and the attachments, pictures and link icons that travel with an entry.
#pragma once

#include <cstdio>
#include <string>

#include "platform/types.h"
#include "tolva/rtitem.h"

class TolvaCollection;

// --- Time zones -------------------------------------------------------------------------------
// A note's zone is its StartTimeZone item ("Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern"): Z= the
// offset (hours west, and minutes west x 100: -3005 is five and a half hours east), DO=1 daylight
// saving observed, DL= its start and end (month, week, weekday; week -1 the last, weekday 1
// Sunday), the last setting the zone's name (cut to 31 characters).

// A new record (tracked memory) for the note's zone, or null (no StartTimeZone, no "=", no
// memory). STANDARD and DAYLIGHT texts: DTSTART (the rule's day in 1950, 02:00), RRULE,
// TZOFFSETFROM and TZOFFSETTO (signed +HHMM), each line ending with LF; a zone without daylight
// saving gets one STANDARD rule without RRULE and no DAYLIGHT text.
timezone_ics_info* BuildTimeZoneRules(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note);
// The record of `list` for the note's zone (exact name), or null. Never adds.
timezone_ics_info* FindTimeZoneRules(NOTEHANDLE note, timezone_ics_info* list);
// Frees every record of the list.
void FreeTimeZoneList(LSXLsiSession* session, timezone_ics_info* list);
// Adds the note's zone to *list (at its head) when it holds no record of that name. Answers
// the zone's record, or null.
timezone_ics_info* AddTimeZoneOfNote(LSXLsiSession* session, NOTEHANDLE note,
                                     timezone_ics_info** list);
// One record per zone of the collection's documents (a zone like the previous document's is
// passed over), each VTIMEZONE block written to `file` (LF line ends, when given) once. Null
// when no document has a zone, or when a record cannot be built (what was built is freed).
timezone_ics_info* BuildTimeZoneList(TolvaCollection* collection, FILE* file);

// --- The writer ------------------------------------------------------------------------------

// Entry kinds.
constexpr WORD kCalendarEvent = 1, kCalendarTask = 2, kCalendarJournal = 3;
// The kind of the note's Form (or the database's default form): Task/TaskNotice 2,
// Appointment/Notice 1, JournalEntry 3, else 0.
WORD CalendarEntryKind(TolvaRTItem* item);

// Writes the item's document as one entry (VEVENT, VTODO, or VJOURNAL for kinds 3 and 0):
// while *first is nonzero the VCALENDAR head first (then *first is cleared), the zone's
// VTIMEZONE block unless the shared list marks it written, the properties with DESCRIPTION
// and X-ALT-DESC rendered from the item, and with `last` END:VCALENDAR. Every line ends in
// CR LF and is folded at 75 octets between whole UTF-8 characters. Output: `file`; else the
// caller's `buffer` (`size` bytes, NUL-terminated; 1033 when it does not fit); else the
// session cache "ActOnText". With `attachments` (and a file) the note's attachments, the
// item's pictures and link icons follow as ATTACH properties. `contentId` (may be null) names
// the HTML part of a mail for DESCRIPTION's ALTREP. Answers 0 or the failing status.
STATUS WriteICalendar(TolvaRTItem* item, char* buffer, DWORD size, FILE* file, WORD kind,
                      const char* options, int* first, int attachments,
                      timezone_ics_info* zones, int last, const char* contentId);

// The item export (TolvaRTItem::GenerateICSForRTItem): the entry kind from the form, the
// records loaded, then WriteICalendar with attachments. Failures go to the item's status
// (secondary code 20014): 546 when no export name can be found, else the writer's status.
void SaveAsICSWorker(TolvaRTItem* item, const char* fileName, const char* options,
                     WORD optionsLength, int useDefaultName, void* actOnText, FILE* file,
                     int* first, timezone_ics_info* zones, int last);

// --- Content lines ---------------------------------------------------------------------------

// A TEXT value escaped: backslash, ";", "," and line ends ("\n").
std::string EscapeIcsText(const std::string& utf8);
// A content line folded: CR LF at most every 75 octets, never inside a UTF-8 character, the
// continuation starting with one blank; the line ends with CR LF.
std::string FoldIcsLine(const std::string& line);
