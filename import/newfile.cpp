// New files made exclusively under names of their own. See newfile.h.
#include "import/newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/files.h"
#include "platform/heldnames.h"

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

// FNV-1a over the bytes: tells files of one size apart before any is read twice.
uint64_t HashStep(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}
constexpr uint64_t kHashStart = 14695981039346656037ull;

uint64_t BytesHash(std::string_view data) { return HashStep(kHashStart, data); }

// The hash of a regular file's bytes (never through a link); false when it cannot be read.
bool FileHash(const std::string& path, uint64_t* hash) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t h = kHashStart;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    h = HashStep(h, std::string_view(buffer, size_t(n)));
  }
  ::close(fd);
  *hash = h;
  return ok;
}

}  // namespace

int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen) {
  return NewFileFolder(folder).Create(name, chosen);
}

std::string ExistingCopyIn(const std::string& folder, const std::string& name, long long size,
                           const std::function<bool(int fd)>& same) {
  return NewFileFolder(folder).ExistingCopy(name, size, same);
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
  return NewFileFolder(folder).Write(name, data, chosen);
}

bool NewFileFolder::List() {
  if (listed_) return true;
  names_.clear();
  if (!ListFolderNames(AT_FDCWD, folder_, &names_)) return false;
  // The name of a page the command is about to write here is no free name.
  names_.merge(HeldOutputNamesIn(folder_));
  listed_ = true;
  return true;
}

NewFileFolder::Chain& NewFileFolder::Walk(const std::string& name) {
  Chain& chain = chains_[name];
  for (;;) {
    const std::string candidate = NumberedName(name, chain.walked + 1);
    if (!names_.count(candidate)) return chain;
    ++chain.walked;
    struct stat st {};
    const std::string path = JoinPath(folder_, candidate);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    chain.unhashed[st.st_size].push_back(chain.files.size());
    chain.files.push_back(Known{candidate, static_cast<long long>(st.st_size)});
  }
}

int NewFileFolder::Create(const std::string& name, std::string* chosen) {
  // The folder is made with its first file, so that a run with nothing to write leaves none.
  if (!IsFolder(folder_)) {
    if (const int error = MakeFolders(folder_)) {
      errno = error;
      return -1;
    }
    listed_ = false;
  }
  // A folder without any write bit takes no file, also from root.
  if (const int error = MayWrite(folder_)) {
    RecordFileFault(JoinPath(folder_, name), error);
    errno = error;
    return -1;
  }
  // One listing gives every free name: the numbers run on from the names the folder holds,
  // however many, and a name another program takes meanwhile sends the file to the next.
  if (!List()) {
    RecordFileFault(folder_, errno);
    return -1;
  }
  for (unsigned long n = Walk(name).walked + 1;; ++n) {
    const std::string candidate = NumberedName(name, n);
    if (names_.count(candidate)) continue;
    const std::string path = JoinPath(folder_, candidate);
    // A database's side file belongs to the database.
    if (!DatabaseOfSideFile(path).empty()) continue;
    // In the table of leftovers before it exists, in the run once it does.
    LeftoverGuard arriving;
    if (FileRun::Open()) arriving.Set(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *chosen = candidate;
      names_.insert(candidate);
      FileRun::NoteFile(path);
      return fd;
    }
    if (errno != EEXIST) {
      RecordFileFault(path, errno);
      return -1;
    }
    names_.insert(candidate);
  }
}

std::string NewFileFolder::ExistingCopy(const std::string& name, long long size,
                                        const std::function<bool(int fd)>& same) {
  if (!List()) return std::string();
  // The names before the first free one; only a regular file of the size is opened.
  const Chain& chain = Walk(name);
  for (const Known& k : chain.files) {
    if (size >= 0 && k.size != size) continue;
    const int fd = ::open(JoinPath(folder_, k.name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool found = same(fd);
    ::close(fd);
    if (found) return k.name;
  }
  return std::string();
}

bool NewFileFolder::Write(const std::string& name, std::string_view data, std::string* chosen) {
  const uint64_t hash = BytesHash(data);
  if (List()) {
    // The files of the name and size are each hashed once (this run's own files by the hash
    // they were written with); only one whose hash matches is read again, to be sure.
    Chain& chain = Walk(name);
    const long long size = static_cast<long long>(data.size());
    if (const auto pending = chain.unhashed.find(size); pending != chain.unhashed.end()) {
      for (size_t index : pending->second) {
        const Known& k = chain.files[index];
        uint64_t h = 0;
        if (const auto own = written_.find(k.name); own != written_.end()) h = own->second;
        else if (!FileHash(JoinPath(folder_, k.name), &h)) continue;
        chain.byHash.emplace(h, index);
      }
      chain.unhashed.erase(pending);
    }
    for (auto [at, end] = chain.byHash.equal_range(hash); at != end; ++at) {
      const Known& k = chain.files[at->second];
      if (k.size != size) continue;
      const int fd = ::open(JoinPath(folder_, k.name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      const bool found = SameBytes(fd, data);
      ::close(fd);
      if (found) {
        *chosen = k.name;
        return true;
      }
    }
  }
  const int fd = Create(name, chosen);
  if (fd < 0) return false;
  const bool ok = WriteAllBytes(fd, data.data(), data.size());
  if (!ok) RecordFileFault(JoinPath(folder_, *chosen), errno);
  if (!FinishNewFile(fd, folder_, *chosen, ok)) {
    names_.erase(*chosen);
    return false;
  }
  written_[*chosen] = hash;
  return true;
}
