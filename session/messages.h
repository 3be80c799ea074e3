// Messages for the user and trace lines for the log.
//
// User messages go through ShowUserMessage, which hands the text to the host's message
// routine (platform OSGetMessageRoutine) as (3, text, 6) and drops it when the host installed
// none. Trace and diagnostic lines go to the platform log (AddInLogMessageText), gated by the
// trace level that notes.ini sets for the program ("QuarnDebug" for the program "Quarn").
//
// Process-wide state kept here (one copy per process, shared by every session, no lock):
//   gTraceLevel        0..4; routines that trace refresh it with RefreshTraceLevel when
//                      they start and compare it with their thresholds.
//   gSuppressMessages  while nonzero, the routines that test it skip ShowUserMessage.
#pragma once

#include <string>

#include "tolva/session.h"
#include "platform/types.h"

extern WORD gTraceLevel;
extern WORD gSuppressMessages;

// Shows `text` through the host's message routine; answers the routine's result, or 0 when
// the host offers none.
WORD ShowUserMessage(const char* text);

// The trace level notes.ini sets for the session's program (a null session is allowed):
// the variable "<program>Debug", "QuarnDebug" for a null session or a program name holding a
// blank, "@" or "?", "KREODebug" for names beginning "KreoLinks". Values above 4 are taken
// modulo 4.
WORD GetDebugLevel(const LSXLsiSession* session);
// Stores GetDebugLevel(session) in gTraceLevel and answers it.
WORD RefreshTraceLevel(const LSXLsiSession* session);

// Writes a trace line (printf-style, status 0) when gTraceLevel is at least `minimumLevel`.
void TraceLine(WORD minimumLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into the session's messageArea (cut to its size) and shows it; answers the host
// routine's result. Without a session the text is formatted into a local buffer.
WORD ShowUserMessageF(LSXLsiSession* session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same, skipped while gSuppressMessages is set (answers 0 then).
WORD ShowUnlessSuppressedF(LSXLsiSession* session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A warning about one object of one document that a command carries without it (a picture it
// cannot convert, a file the document no longer holds): shown and logged once per session,
// whatever gSuppressMessages says, since a command may render the document several times
// (the page, its plain text, a mail's parts). `text` names the document and the object; the
// same text again shows nothing. Answers whether it was shown now.
bool ShowWarningOnce(LSXLsiSession* session, const std::string& text);
// Forgets the warnings shown (the session's teardown).
void ForgetShownWarnings(LSXLsiSession* session);
