#include "import/paths.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/files.h"

namespace {

// The names of a "/"-separated path, "." and empty names left out.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    at = end + 1;
  }
  return names;
}

// Folds ".." into `names` (false when one climbs above the first).
bool Fold(const std::vector<std::string>& names, std::vector<std::string>* out) {
  for (const std::string& n : names) {
    if (n != "..") {
      out->push_back(n);
    } else if (out->empty()) {
      return false;
    } else {
      out->pop_back();
    }
  }
  return true;
}

}  // namespace

bool RelativeReference(const std::string& reference, std::string* out) {
  std::string r = reference;
  const size_t cut = r.find_first_of("?#");
  if (cut != std::string::npos) r.erase(cut);
  for (char& c : r)
    if (c == '\\') c = '/';
  // Leading blanks are not part of a path.
  while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.erase(0, 1);
  while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
  if (r.empty() || r.front() == '/') return false;
  // A scheme or a drive letter: letters (and +.-) followed by ":" before any "/".
  const size_t colon = r.find(':');
  const size_t slash = r.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return false;
  std::vector<std::string> parts;
  if (!Fold(Names(r), &parts) || parts.empty()) return false;
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
  *out = joined;
  return true;
}

std::string JoinRelative(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  if (folder.back() == '/' || folder.back() == '\\') return folder + relative;
  return folder + "/" + relative;
}

std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& n : names) path += "/" + n;
  return path.empty() ? "/" : path;
}

// The path made absolute (from the working folder) and folded by its text alone, as a browser
// reads a file URL; ".." at the top stays there.
std::string Absolute(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {};
    full = std::string(cwd) + "/" + full;
  }
  std::vector<std::string> folded;
  for (const std::string& n : Names(full)) {
    if (n != "..") folded.push_back(n);
    else if (!folded.empty()) folded.pop_back();
  }
  return Joined(folded);
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// Whether `path` is `folder` or lies below it (both absolute and folded).
bool Within(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The names of `path` below `folder` (Within holds).
std::vector<std::string> Below(const std::string& path, const std::string& folder) {
  return Names(folder == "/" ? path : path.substr(folder.size()));
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

// Reads the regular file at the real path `real`, which lies below the real folder `top`: each
// folder on the way is opened without following a link, so a name that became a link since
// realpath looked is refused rather than followed out of `top`.
PageFileRead ReadBeneath(const std::string& top, const std::string& real, std::vector<BYTE>* bytes,
                         std::string* kind) {
  const std::vector<std::string> names = Below(real, top);
  if (names.empty()) return PageFileRead::kNotRegular;
  int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  for (size_t i = 0; folder >= 0 && i + 1 < names.size(); ++i) {
    const int next = ::openat(folder, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    folder = next >= 0 && ::fstat(next, &st) == 0 && S_ISDIR(st.st_mode) ? next : -1;
    if (folder < 0 && next >= 0) ::close(next);
  }
  if (folder < 0) return PageFileRead::kMissing;
  PageFileRead answer = PageFileRead::kMissing;
  struct stat named {};
  // The kernel's files (/proc, /sys) pass as regular ones, but are its interfaces, not data:
  // one is never opened for reading (reading /proc/kmsg takes what it gives). The folder tells
  // before the open; the file opened tells again (a mount on the name itself).
  std::string kernel;
  auto onKernelFiles = [&](int fd) {
    const char* system = KernelFileSystem(fd);
    if (system) kernel = std::string("in the kernel's ") + system + " file system";
    return system != nullptr;
  };
  if (onKernelFiles(folder)) {
    if (kind) *kind = kernel;
    answer = PageFileRead::kNotRegular;
  } else if (::fstatat(folder, names.back().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(named.st_mode)) {
      if (kind) *kind = KindOf(named.st_mode);
      answer = PageFileRead::kNotRegular;
    } else {
      // Not blocking: should a pipe have taken the name since, the open does not wait for a
      // writer, and fstat sees it.
      const int fd = ::openat(folder, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 && ::fstat(fd, &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_ino != named.st_ino || st.st_dev != named.st_dev) {
          if (kind) *kind = KindOf(st.st_mode);
          answer = PageFileRead::kNotRegular;
        } else if (onKernelFiles(fd)) {
          if (kind) *kind = kernel;
          answer = PageFileRead::kNotRegular;
        } else if (st.st_size > kPageFileLimit) {
          answer = PageFileRead::kTooLarge;
        } else {
          bytes->clear();
          bytes->reserve(static_cast<size_t>(st.st_size));
          BYTE buffer[16384];
          ssize_t n = 0;
          while (bytes->size() <= size_t(kPageFileLimit) &&
                 ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) bytes->insert(bytes->end(), buffer, buffer + n);
          if (n == 0 && bytes->size() <= size_t(kPageFileLimit)) answer = PageFileRead::kRead;
        }
      }
      if (fd >= 0) ::close(fd);
    }
  }
  ::close(folder);
  return answer;
}

}  // namespace

bool ReferencePath(const std::string& reference, std::string* path, bool* fileUrl) {
  std::string r = reference;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!r.empty() && blank(r.front())) r.erase(0, 1);
  while (!r.empty() && blank(r.back())) r.pop_back();
  *fileUrl = r.size() >= 5 && strncasecmp(r.c_str(), "file:", 5) == 0;
  if (*fileUrl) {
    r.erase(0, 5);
    if (r.compare(0, 2, "//") == 0) {
      // file://HOST/path: only this machine's ("" or localhost).
      const size_t slash = r.find('/', 2);
      const std::string host = r.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
      if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return false;
      r = slash == std::string::npos ? std::string() : r.substr(slash);
    }
  }
  const size_t cut = r.find_first_of("?#");
  if (cut != std::string::npos) r.erase(cut);
  std::string decoded = PercentDecoded(r);
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return false;
  for (char& c : decoded)
    if (c == '\\') c = '/';
  if (decoded[0] != '/') {
    // A scheme or a drive letter: a ":" before any "/".
    const size_t colon = decoded.find(':');
    if (colon != std::string::npos && colon < decoded.find('/')) return false;
  }
  *path = decoded;
  return true;
}

bool PackageReference(const std::string& reference, std::string* relative) {
  std::string path;
  bool fileUrl = false;
  return ReferencePath(reference, &path, &fileUrl) && !fileUrl && RelativeReference(path, relative);
}

PageFiles PageFilesFor(const std::string& folder, const std::string& root, std::string* refused) {
  PageFiles files;
  if (folder.empty()) return files;
  files.base = files.top = Absolute(folder);
  const std::string realBase = RealPath(files.base);
  if (files.base.empty() || realBase.empty()) return {};
  files.real = realBase;
  if (root.empty()) return files;
  const std::string top = Absolute(root), realTop = RealPath(root);
  if (top.empty() || realTop.empty() || !IsFolder(realTop)) {
    if (refused) *refused = "it is no folder";
  } else if (!Within(realBase, realTop)) {
    if (refused) *refused = "it does not hold the page";
  } else {
    // References are read from the page's folder as it was named when the root was named the
    // same way; else both as the system finds them.
    if (!Within(files.base, top)) files.base = realBase;
    files.top = Within(files.base, top) ? top : realTop;
    files.real = realTop;
    files.site = true;
  }
  return files;
}

namespace {

// The file at `candidate` (absolute, folded): its links resolved, it must still lie inside the
// limit.
PageFileRead ReadCandidate(const PageFiles& files, const std::string& candidate, std::vector<BYTE>* bytes,
                           std::string* kind) {
  const std::string real = RealPath(candidate);
  if (real.empty()) return PageFileRead::kMissing;
  if (!Within(real, files.real) || real == files.real) return PageFileRead::kNotLocal;
  return ReadBeneath(files.real, real, bytes, kind);
}

// An absolute path read when it lies inside the limit, as named or as the system finds it.
PageFileRead ReadAbsolute(const PageFiles& files, const std::string& path, std::vector<BYTE>* bytes,
                          std::string* kind) {
  const std::string candidate = Absolute(path);
  if (!Within(candidate, files.top) && !Within(candidate, files.real)) return PageFileRead::kNotLocal;
  return ReadCandidate(files, candidate, bytes, kind);
}

}  // namespace

PageFileRead ReadPageFile(const PageFiles& files, const std::string& reference, std::vector<BYTE>* bytes,
                          std::string* kind) {
  std::string path;
  bool fileUrl = false;
  if (files.real.empty() || !ReferencePath(reference, &path, &fileUrl)) return PageFileRead::kNotLocal;
  // An absolute path counts only inside the limit; a "file:" URL is one.
  if (path[0] == '/' && (fileUrl || !files.site)) return ReadAbsolute(files, path, bytes, kind);
  // A relative path starts at the page's folder, a "/x" of a site at its root; ".." never climbs
  // above the limit.
  std::vector<std::string> names = path[0] == '/' ? std::vector<std::string>() : Below(files.base, files.top);
  for (std::string& n : Names(path)) names.push_back(std::move(n));
  std::vector<std::string> folded;
  if (!Fold(names, &folded) || folded.empty()) return PageFileRead::kNotLocal;
  const PageFileRead read = ReadCandidate(files, (files.top == "/" ? "" : files.top) + Joined(folded), bytes, kind);
  // A "/x" that names nothing at the root may be the page's absolute path inside it.
  if (path[0] == '/' && (read == PageFileRead::kMissing || read == PageFileRead::kNotLocal))
    return ReadAbsolute(files, path, bytes, kind);
  return read;
}
