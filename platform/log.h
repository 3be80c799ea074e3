// The log sink and the host's message routine.
//
// Log lines go to `tolva.log` in the data folder (each prefixed with the local time) and to an
// in-memory ring of the most recent lines that tests read through nrt_test::LogLines(). The
// file is never made in a folder that does not exist, nor before this process used a database
// (lines wait in memory until it does), nor where the platform's rule forbids writing
// (MayWrite); one made while an operation's FileRun is open goes again when it fails.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// printf-style line; a non-zero `status` appends ": " and the status text.
void AddInLogMessageText(const char* format, STATUS status, ...)
    __attribute__((format(printf, 1, 3)));

// The host's message routine: kind (3 = message for the user), text, style.
using OSMESSAGEROUTINE = WORD (*)(WORD kind, const char* text, WORD style);
void OSSetMessageRoutine(OSMESSAGEROUTINE routine);
OSMESSAGEROUTINE OSGetMessageRoutine();

// Non-zero when the host asked to break off the current work.
BOOL OSCheckUserBreak();

namespace platform {
void LogReopen();  // called by NotesInit: the sink follows the data folder
void LogClose();
// Called by the store when a database opens or is made: from then on the log file may be made
// in the data folder (lines logged before wait in memory until then).
void LogDatabaseUsed();
// The log file's path in a data folder (tolva.log there), whether or not it exists yet.
std::string LogFileIn(const std::string& dataFolder);
}  // namespace platform

namespace nrt_test {
std::vector<std::string> LogLines();  // oldest first, without the time prefix
void ClearLog();
void SetUserBreak(bool on);
// A message routine that collects every message, and what it collected.
void CaptureMessages();
std::vector<std::string> Messages();
}  // namespace nrt_test
