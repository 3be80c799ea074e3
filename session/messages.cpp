/*
 * Formats messages and passes them to the host's routine or to the platform log. The two
 * printf-style show functions meet in VShowF, which formats the text and then calls
 * ShowUserMessage. TraceLine only compares with gTraceLevel, so a new setting takes effect after
 * RefreshTraceLevel has run. The set of warnings already shown hangs on the session's globals:
 * ShowWarningOnce makes it on first use and ForgetShownWarnings frees it.
 */
#include "session/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>

#include "platform/ini.h"
#include "platform/log.h"
#include "platform/status.h"

WORD gTraceLevel = 0;
WORD gSuppressMessages = 0;

namespace {

// Kind and style of a message for the user, as the host's routine expects them.
constexpr WORD kMessageKindUser = 3;
constexpr WORD kMessageStyle = 6;

// A session's messageArea is overwritten by each call, so no argument may point into it: source
// and target of the formatting would overlap.
WORD VShowF(LSXLsiSession* session, const char* format, va_list ap) {
  char local[1024];
  char* buf = session ? session->messageArea : local;
  size_t size = session ? sizeof session->messageArea : sizeof local;
  std::vsnprintf(buf, size, format, ap);
  return ShowUserMessage(buf);
}

}  // namespace

WORD ShowUserMessage(const char* text) {
  OSMESSAGEROUTINE routine = OSGetMessageRoutine();
  if (!routine || !text) return 0;
  return routine(kMessageKindUser, text, kMessageStyle);
}

WORD GetDebugLevel(const LSXLsiSession* session) {
  // sizeof does not evaluate its operand, so a null session does no harm here; the 8 extra bytes
  // have room for "Debug" and the NUL.
  char key[sizeof session->programName + 8];
  const char* name = session ? session->programName : nullptr;
  if (!name || std::strpbrk(name, " @?")) {
    std::snprintf(key, sizeof key, "QuarnDebug");
  } else if (std::strlen(name) >= 9 && strncasecmp(name, "KreoLinks", 9) == 0) {
    std::snprintf(key, sizeof key, "KREODebug");
  } else {
    // The program name is at most 31 characters, so the key always fits.
    std::snprintf(key, sizeof key, "%.*sDebug", static_cast<int>(sizeof session->programName - 1),
                  name);
  }
  long level = OSGetEnvironmentLong(key);
  // 4 itself is kept, 5 becomes 1 and 8 becomes 0.
  if (level > 4) level %= 4;
  if (level < 0) level = 0;
  return static_cast<WORD>(level);
}

WORD RefreshTraceLevel(const LSXLsiSession* session) {
  gTraceLevel = GetDebugLevel(session);
  return gTraceLevel;
}

void TraceLine(WORD minimumLevel, const char* format, ...) {
  if (gTraceLevel < minimumLevel || !format) return;
  char line[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  AddInLogMessageText("%s", NOERROR, line);
}

WORD ShowUserMessageF(LSXLsiSession* session, const char* format, ...) {
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  WORD r = VShowF(session, format, ap);
  va_end(ap);
  return r;
}

WORD ShowUnlessSuppressedF(LSXLsiSession* session, const char* format, ...) {
  if (!format || gSuppressMessages) return 0;
  va_list ap;
  va_start(ap, format);
  WORD r = VShowF(session, format, ap);
  va_end(ap);
  return r;
}

bool ShowWarningOnce(LSXLsiSession* session, const std::string& text) {
  sessionglobals_info* g = session ? session->globals : nullptr;
  if (g) {
    if (!g->shownWarnings) g->shownWarnings = new std::set<std::string>();
    // insert answers second == false for a text already in the set. Without globals nothing is
    // remembered, and the warning shows each time.
    if (!static_cast<std::set<std::string>*>(g->shownWarnings)->insert(text).second) return false;
  }
  ShowUserMessage(text.c_str());
  AddInLogMessageText("%s", NOERROR, text.c_str());
  return true;
}

void ForgetShownWarnings(LSXLsiSession* session) {
  sessionglobals_info* g = session ? session->globals : nullptr;
  if (!g || !g->shownWarnings) return;
  delete static_cast<std::set<std::string>*>(g->shownWarnings);
  g->shownWarnings = nullptr;
}
