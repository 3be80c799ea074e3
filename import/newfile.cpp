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

// The names `folder` holds, read once; false (the failure recorded) when it cannot be listed.
bool Listed(const std::string& folder, std::set<std::string>* names) {
  if (ListFolderNames(AT_FDCWD, folder, names)) return true;
  RecordFileFault(folder, errno);
  return false;
}

}  // namespace

int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen) {
  // The folder is made with its first file, so that a run with nothing to write leaves none.
  if (!IsFolder(folder))
    if (const int error = MakeFolders(folder)) {
      errno = error;
      return -1;
    }
  // A folder without any write bit takes no file, also from root.
  if (const int error = MayWrite(folder)) {
    RecordFileFault(JoinPath(folder, name), error);
    errno = error;
    return -1;
  }
  // One listing gives every free name: the numbers run on from the names the folder holds,
  // however many, and a name another program takes meanwhile sends the file to the next.
  std::set<std::string> names;
  if (!Listed(folder, &names)) return -1;
  for (unsigned long n = 1;; ++n) {
    const std::string candidate = NumberedName(name, n);
    if (names.count(candidate)) continue;
    const std::string path = JoinPath(folder, candidate);
    // A database's side file belongs to the database.
    if (!DatabaseOfSideFile(path).empty()) continue;
    // In the table of leftovers before it exists, in the run once it does.
    LeftoverGuard arriving;
    if (FileRun::Open()) arriving.Set(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *chosen = candidate;
      FileRun::NoteFile(path);
      return fd;
    }
    if (errno != EEXIST) {
      RecordFileFault(path, errno);
      return -1;
    }
  }
}

std::string ExistingCopyIn(const std::string& folder, const std::string& name, long long size,
                           const std::function<bool(int fd)>& same) {
  std::set<std::string> names;
  if (!ListFolderNames(AT_FDCWD, folder, &names)) return std::string();
  // The names before the first free one; only a regular file of the size is opened.
  for (unsigned long n = 1;; ++n) {
    const std::string candidate = NumberedName(name, n);
    if (!names.count(candidate)) return std::string();
    const std::string path = JoinPath(folder, candidate);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (size >= 0 && st.st_size != size)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool found = same(fd);
    ::close(fd);
    if (found) return candidate;
  }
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
  const std::string existing = ExistingCopyIn(folder, name, static_cast<long long>(data.size()),
                                              [data](int fd) { return SameBytes(fd, data); });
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
