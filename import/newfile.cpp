// New files made exclusively under names of their own. See newfile.h.
#include "import/newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/files.h"

namespace {

// Tries enough names for any folder a user fills by hand; past that the folder is full of
// one name and the call fails rather than search for ever.
constexpr int kNameTries = 10000;

thread_local NewFileJournal* tJournal = nullptr;

// Whether the file open at `fd` holds exactly `data`.
bool SameBytes(int fd, std::string_view data) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_size) != data.size())
    return false;
  char buffer[65536];
  size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 && at == data.size();
    if (at + size_t(n) > data.size() || std::memcmp(buffer, data.data() + at, size_t(n)) != 0)
      return false;
    at += size_t(n);
  }
}

}  // namespace

NewFileJournal::NewFileJournal() : outer_(tJournal) { tJournal = this; }

NewFileJournal::~NewFileJournal() {
  tJournal = outer_;
  if (outer_) outer_->paths_.insert(outer_->paths_.end(), paths_.begin(), paths_.end());
}

void NewFileJournal::RemoveAll() {
  for (const std::string& path : paths_) ::unlink(path.c_str());
  paths_.clear();
}

int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen) {
  std::set<std::string> taken;
  for (int i = 0; i < kNameTries; ++i) {
    const std::string candidate = UnusedName(name, &taken);
    const std::string path = JoinPath(folder, candidate);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *chosen = candidate;
      if (tJournal) tJournal->Note(path);
      return fd;
    }
    if (errno != EEXIST) {
      RecordFileFault(path, errno);
      return -1;
    }
  }
  RecordFileFault(JoinPath(folder, name), EEXIST);
  errno = EEXIST;
  return -1;
}

std::string ExistingCopyIn(const std::string& folder, const std::string& name,
                           const std::function<bool(int fd)>& same) {
  std::set<std::string> taken;
  for (int i = 0; i < kNameTries; ++i) {
    const std::string candidate = UnusedName(name, &taken);
    const std::string path = JoinPath(folder, candidate);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::string();  // the first free name
    if (!S_ISREG(st.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool found = same(fd);
    ::close(fd);
    if (found) return candidate;
  }
  return std::string();
}

bool FinishNewFile(int fd, const std::string& folder, const std::string& chosen, bool ok) {
  const std::string path = JoinPath(folder, chosen);
  if (::close(fd) != 0 && ok) {
    RecordFileFault(path, errno);
    ok = false;
  }
  // A file cut short is not left behind.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool WriteNewFileIn(const std::string& folder, const std::string& name, std::string_view data,
                    std::string* chosen) {
  const std::string existing =
      ExistingCopyIn(folder, name, [data](int fd) { return SameBytes(fd, data); });
  if (!existing.empty()) {
    *chosen = existing;
    return true;
  }
  const int fd = CreateNewFileIn(folder, name, chosen);
  if (fd < 0) return false;
  const bool ok = WriteAllBytes(fd, data.data(), data.size());
  if (!ok) RecordFileFault(JoinPath(folder, *chosen), errno);
  return FinishNewFile(fd, folder, *chosen, ok);
}
