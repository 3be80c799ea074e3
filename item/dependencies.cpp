// TolvaRTItem::CopyWithDependencies and FindDependencies: a design element copied into another
// database with what it depends on (the elements its XML source names, the style sheets of the
// source database's theme), every step reported so a failed copy can be followed.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "item/filedata.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr STATUS ERR_SAME_DATABASE = 1283;
constexpr WORD kIconNote = NOTE_CLASS_DEFAULT | NOTE_CLASS_ICON;

// One progress line: shown and logged.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is cut at 255 characters. It reaches the log as an argument of "%s", so a percent sign
// inside a name is not read as a conversion there.
void Report(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  ShowUserMessage(line);
  AddInLogMessageText("%s", NOERROR, line);
}
// A line that is only logged, with a status.
void Log(STATUS status, const char* format, const char* name = "") {
  char line[256];
  std::snprintf(line, sizeof line, format, name);
  AddInLogMessageText("%s", status, line);
}
// A line that is only shown.
void Show(const char* format, const char* name = "", int length = -1) {
  // With a `length` of 0 or more the format must use "%.*s", which takes the length before the
  // name; otherwise it takes the name alone, or ignores it when it has no conversion.
  char line[256];
  if (length >= 0) std::snprintf(line, sizeof line, format, length, name);
  else std::snprintf(line, sizeof line, format, name);
  ShowUserMessage(line);
}

// The first failing step's status is the answer.
struct Outcome {
  STATUS status = 0;
  // Later failures are dropped but later steps still run: answers of 0, 5 and 7 in that order
  // leave 5.
  void Step(STATUS st) {
    if (st && !status) status = st;
  }
};

// Where copies go: the destination with its identity, or none (FindDependencies).
struct Destination {
  // A zero handle turns a copying walk into a reporting one: StyleSheets then only tells whether
  // each sheet exists, and WalkXml passes null identities.
  DBHANDLE db = 0;
  DBREPLICAINFO replica{};
  TIMEDATE id{};
  bool overwrite = false;
};

// Goes through the theme's "$CSSFILES" list and looks up each name in the source first. A missing
// sheet is shown and skipped without counting as a failure; only a failed deletion or copy reaches
// `outcome`, and the loop then carries on with the next name.
void StyleSheets(LSXLsiSession* session, DBHANDLE source, const DBREPLICAINFO& sourceReplica,
                 NOTEHANDLE theme, const Destination& to, Outcome* outcome) {
  const WORD count = NSFItemGetTextListEntries(theme, "$CSSFILES");
  for (WORD i = 0; i < count; ++i) {
    char name[65] = "";
    NSFItemGetTextListEntry(theme, "$CSSFILES", i, name, sizeof name);
    NOTEID sourceId = 0;
    if (!FindStyleSheet(session, source, name, &sourceId)) {
      Show("%s stylesheet does not exist", name);
      continue;
    }
    if (!to.db) {
      Show("%s stylesheet exists", name);
      continue;
    }
    const char* message = "Style sheet '%s' exists - not overwritten.";
    NOTEID destinationId = 0;
    if (to.overwrite && FindStyleSheet(session, to.db, name, &destinationId)) {
      // The old sheet goes before the new one is copied, so the two never stand side by side under
      // one name. When the deletion fails, the copy is not tried.
      if (STATUS st = NSFNoteDelete(to.db, destinationId, 1)) {
        outcome->Step(st);
        message = "Attempt to overwrite style sheet '%s' - deletion failed.";
      } else if (STATUS st2 = NSFDbCopyNote(source, &sourceReplica.ID, sourceId, to.db, &to.id,
                                            &to.replica.ID, 0, nullptr)) {
        outcome->Step(st2);
        message = "Attempt to overwrite style sheet '%s' - copy failed.";
      } else {
        message = "Successfully overwrote style sheet '%s'.";
      }
    }
    Log(NOERROR, message, name);
    Show(message, name);
  }
}

// The theme of the source database ("$DBTheme" of its icon note) and its style sheets.
void Theme(LSXLsiSession* session, DBHANDLE source, const DBREPLICAINFO& sourceReplica,
           const Destination& to, Outcome* outcome, char* themeName, size_t themeSize) {
  // Reads the theme name from the icon note, finds the theme note by that name or by the name with
  // ".theme" added, and hands it to StyleSheets. A theme that cannot be found is shown but is no
  // failure; a note that cannot be opened is one.
  NOTEID iconId = 0;
  NOTEHANDLE icon = 0;
  // A database without an icon note has no theme: nothing to report, nothing failed.
  if (NSFDbGetSpecialNoteID(source, kIconNote, &iconId) != NOERROR) return;
  if (STATUS st = NSFNoteOpen(source, iconId, 0, &icon)) {
    outcome->Step(st);
    return;
  }
  // The read is limited to 65 bytes, so that the suffix still fits: 64 characters, 6 for ".theme"
  // and the terminator make 71 of the 72. Raising the limit means enlarging the buffer too.
  char name[72] = "";
  NSFItemGetText(icon, "$DBTheme", name, 65);
  NSFNoteClose(icon);
  // Handed out before the search, so the caller gets the name as stored, without an added suffix,
  // even when no theme note is found.
  if (themeName) std::snprintf(themeName, themeSize, "%s", name);
  NOTEID themeId = 0;
  const char* found = nullptr;
  if (FindThemeNote(session, source, name, &themeId)) {
    // `found` is a format that Show fills in below; the number in it tells which of the two
    // searches succeeded.
    found = "Theme(1) for database ='%s' exists";
  } else if (std::strchr(name, '.')) {
    Show("Theme for database ='%s' does not exist", name);
    return;
  } else {
    // Keeps the length from before the suffix for the message. For "blue" it is 4: the search uses
    // "blue.theme", and a failure shows "blue" again.
    const size_t plain = std::strlen(name);
    std::strcat(name, ".theme");
    if (!FindThemeNote(session, source, name, &themeId)) {
      Show("Theme for database ='%.*s' does not exist", name, static_cast<int>(plain));
      return;
    }
    found = "Theme(2) for database ='%s' exists";
  }
  Show(found, name);
  NOTEHANDLE theme = 0;
  if (STATUS open = NSFNoteOpen(source, themeId, 0, &theme)) {
    outcome->Step(open);
    Show("Unable to determine CSS files");
    return;
  }
  StyleSheets(session, source, sourceReplica, theme, to, outcome);
  NSFNoteClose(theme);
}

// The element's XML source walked for what it refers to.
STATUS WalkXml(LSXLsiSession* session, DBHANDLE source, const DBREPLICAINFO& sourceReplica,
               const Destination& to, const std::string& xml, const char* properties) {
  // The walk itself is done by a hook. Without one, an element that has XML gives
  // ERR_NOT_SUPPORTED, which the callers record before they go on to the theme.
  if (!gItemHooks.processXmlBuffer) return ERR_NOT_SUPPORTED;
  // The overwrite choice in `to` is not passed on; the hook gets only the raw property text.
  return gItemHooks.processXmlBuffer(session, source, to.db, &sourceReplica,
                                     to.db ? &to.id : nullptr, to.db ? &to.replica : nullptr,
                                     xml.data(), static_cast<DWORD>(xml.size()),
                                     properties ? properties : "");
}

}  // namespace

// Works in two stages. Until the main element is copied, a failing step ends the call with its own
// status; from the copy on, failures are collected in `outcome`, the remaining steps still run and
// the first failure is answered. Once the destination is open, every way out must close it.
WORD TolvaRTItem::CopyWithDependencies(const char* server, const char* filePath,
                                       const char* elementName, const char* properties) {
  Report("CwD: Entering with '%s'", elementName ? elementName : "");
  Report("CwD: Step 1");
  Report("CwD: Step 2");
  if (!state || !state->designBody || !hNote || !filePath || !*filePath) return ERR_FAILURE;
  char scratch[kPropertyValueSize];
  Report("CwD: Step 3");
  Destination to;
  to.overwrite = GetPropertyYesNo(properties, "Overwrite=", scratch, false);
  Report("CwD: Step 4 - properties=%s", properties ? properties : "");
  DBREPLICAINFO sourceReplica{};
  NSFDbReplicaInfoGet(hDb, &sourceReplica);
  STATUS st = OpenDatabaseByName(session, server, filePath, &to.db);
  Report("CwD: Step 5");
  if (st) {
    AddInLogMessageText("QUARN: CopyWithDependencies unable to open destination database", st);
    return st;
  }
  Report("CwD: Step 6");
  NSFDbReplicaInfoGet(to.db, &to.replica);
  NSFDbIDGet(to.db, &to.id);
  Report("CwD: Step 7");
  // Replicas share one replica ID, so this comparison catches a replica in another file as well as
  // the source database itself.
  if (std::memcmp(&sourceReplica.ID, &to.replica.ID, sizeof sourceReplica.ID) == 0) {
    AddInLogMessageText("QUARN: CopyWithDependencies source and target databases must not be same or replicas",
                        NOERROR);
    NSFDbClose(to.db);
    return ERR_SAME_DATABASE;
  }
  Report("CwD: Step 8");
  char name[64] = "";
  if (elementName && *elementName) {
    std::snprintf(name, sizeof name, "%s", elementName);
  } else {
    // Without a name from the caller, the first "$TITLE" entry counts up to its first comma:
    // "Logo,small" gives "Logo".
    NSFItemGetTextListEntry(hNote, "$TITLE", 0, name, sizeof name);
    if (char* comma = std::strchr(name, ',')) *comma = 0;
  }
  // With no name from either place the call ends with 0 and nothing is copied.
  if (!name[0]) {
    NSFDbClose(to.db);
    return 0;
  }
  Report("CwD: Step 9 formname='%s'", name);
  NOTEID existing = 0;
  const bool found =
      state->imageData && FindImageResource(session, to.db, name, &existing, nullptr, nullptr);
  Report("CwD: Step 10 - found=%s", found ? "True" : "False");
  if (found) {
    // This ends the whole call, so the elements the XML names and the style sheets are left alone
    // too.
    if (!to.overwrite) {
      Report("CwD: Step 13 - Aborting since no overwrite");
      Log(NOERROR, "Design element '%s' was found, but not overwritten.", name);
      NSFDbClose(to.db);
      return 0;
    }
    Report("CwD: Step 11 - About to delete existing design element");
    // A failed deletion returns before the copy, so the new element is not added beside the old
    // one.
    if (STATUS del = NSFNoteDelete(to.db, existing, 1)) {
      Log(del, "Attempt to delete design element '%s' failed.", name);
      NSFDbClose(to.db);
      return del;
    }
    Report("CwD: Step 12 - Deleted existing design element");
  }
  Outcome outcome;
  Report("CwD: Step 14 - Ready to copy main design element");
  outcome.Step(NSFDbCopyNote(hDb, &sourceReplica.ID, noteId, to.db, &to.id, &to.replica.ID, 0,
                             nullptr));
  Report("CwD: Step 15 - Ready to retrieve XSP");
  std::string xml;
  outcome.Step(ReadItemContent(hNote, "$FileData", &xml, false, true, false, false));
  Report("CwD: Step 16 - Retrieved XSP with total length of %ld", static_cast<long>(xml.size()));
  // Empty content, also after a failed read, skips the walk; the theme is still handled.
  if (!xml.empty()) outcome.Step(WalkXml(session, hDb, sourceReplica, to, xml, properties));
  Theme(session, hDb, sourceReplica, to, &outcome, nullptr, 0);
  NSFDbClose(to.db);
  return outcome.status;
}

// Runs the same XML walk and theme search as the copy, but with an empty Destination, so no
// database is opened and the style sheets are only reported. The stored theme name is left in the
// session's return buffer.
WORD TolvaRTItem::FindDependencies(const char* properties) {
  if (!hNote || !hDb) return ERR_FAILURE;
  Outcome outcome;
  DBREPLICAINFO sourceReplica{};
  NSFDbReplicaInfoGet(hDb, &sourceReplica);
  std::string xml;
  outcome.Step(ReadItemContent(hNote, "$FileData", &xml, false, true, false, false));
  if (!xml.empty())
    outcome.Step(WalkXml(session, hDb, sourceReplica, Destination{}, xml, properties));
  Theme(session, hDb, sourceReplica, Destination{}, &outcome, session->returnBuffer,
        kSessionReturnBufferSize);
  // The length is counted from the buffer, so it must be set after Theme has written the name.
  session->returnLength = static_cast<WORD>(std::strlen(session->returnBuffer));
  return outcome.status;
}
