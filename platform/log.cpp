#include "platform/log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/status.h"

namespace {

constexpr size_t kRingLines = 2000;

// Lines kept while the log file may not be made yet, at most.
constexpr size_t kPendingLines = 500;

struct LogState {
  std::mutex mu;
  std::deque<std::string> ring;
  FILE* file = nullptr;
  bool triedOpen = false;
  // A database was opened or made since the configuration was read: the data folder is in
  // use, and a log file may be made there.
  bool databaseUsed = false;
  std::vector<std::string> pending;  // stamped lines waiting for the file
  OSMESSAGEROUTINE routine = nullptr;
  bool userBreak = false;
  std::vector<std::string> captured;
};

LogState& State() {
  static LogState* s = new LogState;
  return *s;
}

// Opens the log file when the rules let it be written: one that exists takes lines where the
// platform lets this process write it (MayWrite: no write bit, no line, even for root); a new
// one is made only in a data folder that exists, may be written, and holds a database this
// process used, so that a command that reads no database, or finds none, leaves no log (and
// no data folder) behind. A file made while an operation's FileRun is open is that
// operation's: it goes again when the operation fails.
void OpenFile(LogState& s) {
  if (s.file || s.triedOpen) return;
  const std::string folder = platform::DataDirectory();
  const std::string path = platform::LogFileIn(folder);
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists ? !S_ISREG(st.st_mode) || MayWrite(path) != 0 : !s.databaseUsed || MayWrite(folder) != 0) {
    // An existing log that may not be written stays so; a new one waits for a database.
    s.triedOpen = exists;
    return;
  }
  s.triedOpen = true;
  LeftoverGuard arriving;
  if (!exists && FileRun::Open()) arriving.Set(path);
  s.file = std::fopen(path.c_str(), "a");
  if (s.file && !exists) FileRun::NoteFile(path);
  if (!s.file) return;
  for (const std::string& line : s.pending) std::fputs(line.c_str(), s.file);
  s.pending.clear();
  std::fflush(s.file);
}

void WriteLine(LogState& s, const std::string& line) {
  s.ring.push_back(line);
  if (s.ring.size() > kRingLines) s.ring.pop_front();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  const std::string stamped = std::string(stamp) + " " + line + "\n";
  // A log made by an operation that failed went with it: the next line starts a file anew.
  struct stat st;
  if (s.file && ::fstat(::fileno(s.file), &st) == 0 && st.st_nlink == 0) {
    std::fclose(s.file);
    s.file = nullptr;
    s.triedOpen = false;
  }
  OpenFile(s);
  if (s.file) {
    std::fputs(stamped.c_str(), s.file);
    std::fflush(s.file);
  } else if (!s.triedOpen && s.pending.size() < kPendingLines) {
    s.pending.push_back(stamped);
  }
}

}  // namespace

void AddInLogMessageText(const char* format, STATUS status, ...) {
  if (!format) return;
  platform::EnsureInitialized();
  va_list ap;
  va_start(ap, status);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string line;
  if (n > 0) {
    line.resize(size_t(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, ap2);
    line.resize(size_t(n));
  }
  va_end(ap2);
  if (status != NOERROR) {
    line += ": ";
    line += StatusText(status);
  }
  LogState& s = State();
  std::lock_guard lock(s.mu);
  WriteLine(s, line);
}

void OSSetMessageRoutine(OSMESSAGEROUTINE routine) {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  s.routine = routine;
}

OSMESSAGEROUTINE OSGetMessageRoutine() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  return s.routine;
}

BOOL OSCheckUserBreak() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  return s.userBreak ? TRUE : FALSE;
}

namespace platform {

std::string LogFileIn(const std::string& dataFolder) { return JoinPath(dataFolder, "tolva.log"); }

void LogReopen() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.triedOpen = false;  // opened lazily in the (new) data folder
  s.databaseUsed = false;
  s.pending.clear();
}

void LogDatabaseUsed() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  if (s.databaseUsed) return;
  s.databaseUsed = true;
  if (!s.pending.empty()) OpenFile(s);
}

void LogClose() { LogReopen(); }

}  // namespace platform

namespace nrt_test {

std::vector<std::string> LogLines() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  return {s.ring.begin(), s.ring.end()};
}

void ClearLog() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  s.ring.clear();
}

void SetUserBreak(bool on) {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  s.userBreak = on;
}

namespace {
WORD Capture(WORD, const char* text, WORD) {
  LogState& s = State();
  // Called outside the state lock by the library.
  std::lock_guard lock(s.mu);
  s.captured.emplace_back(text ? text : "");
  return 0;
}
}  // namespace

void CaptureMessages() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  s.captured.clear();
  s.routine = Capture;
}

std::vector<std::string> Messages() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  return s.captured;
}

}  // namespace nrt_test
