#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/status.h"

namespace {

constexpr size_t kRingLines = 2000;

struct LogState {
  std::mutex mu;
  std::deque<std::string> ring;
  FILE* file = nullptr;
  bool triedOpen = false;
  OSMESSAGEROUTINE routine = nullptr;
  bool userBreak = false;
  std::vector<std::string> captured;
};

LogState& State() {
  static LogState* s = new LogState;
  return *s;
}

void WriteLine(LogState& s, const std::string& line) {
  s.ring.push_back(line);
  if (s.ring.size() > kRingLines) s.ring.pop_front();
  if (!s.file && !s.triedOpen) {
    s.triedOpen = true;
    std::string path = JoinPath(platform::DataDirectory(), "tolva.log");
    s.file = std::fopen(path.c_str(), "a");
  }
  if (s.file) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(s.file, "%s %s\n", stamp, line.c_str());
    std::fflush(s.file);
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

void LogReopen() {
  LogState& s = State();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.triedOpen = false;  // opened lazily in the (new) data folder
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
