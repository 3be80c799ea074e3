// New files made exclusively under names of their own. See newfile.h.
#include "import/newfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/files.h"

namespace {

// Tries enough names for any folder a user fills by hand; past that the folder is full of
// one name and the call fails rather than search for ever.
constexpr int kNameTries = 10000;

}  // namespace

int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen) {
  std::set<std::string> taken;
  for (int i = 0; i < kNameTries; ++i) {
    const std::string candidate = UnusedName(name, &taken);
    const std::string path = JoinPath(folder, candidate);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *chosen = candidate;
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
  const int fd = CreateNewFileIn(folder, name, chosen);
  if (fd < 0) return false;
  const bool ok = WriteAllBytes(fd, data.data(), data.size());
  if (!ok) RecordFileFault(JoinPath(folder, *chosen), errno);
  return FinishNewFile(fd, folder, *chosen, ok);
}
