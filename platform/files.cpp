#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <new>
#include <unordered_set>

#include "platform/heldnames.h"
#include "platform/hex.h"
#include "platform/ini.h"
#include "platform/status.h"
#include "platform/timedate.h"

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string d(dir), n(name);
  std::replace(d.begin(), d.end(), '\\', '/');
  std::replace(n.begin(), n.end(), '\\', '/');
  if (d.empty()) return n;
  if (n.empty()) return d;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  size_t skip = 0;
  while (skip < n.size() && n[skip] == '/') ++skip;
  if (d == "/") return d + n.substr(skip);
  return d + "/" + n.substr(skip);
}

STATUS JoinPath(char* out, size_t size, const char* dir, const char* name) {
  if (!out || size == 0) return ERR_BAD_ARG;
  std::string r = JoinPath(dir ? dir : "", name ? name : "");
  if (r.size() + 1 > size) {
    out[0] = '\0';
    return ERR_NOT_FIT;
  }
  std::memcpy(out, r.c_str(), r.size() + 1);
  return NOERROR;
}

std::string SafeBaseName(std::string_view name, std::string_view fallback) {
  size_t cut = name.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // A drive prefix ("C:") left by a Windows path.
  if (base.size() >= 2 && base[1] == ':' && std::isalpha(static_cast<unsigned char>(base[0])))
    base.remove_prefix(2);
  std::string r;
  r.reserve(base.size());
  for (char c : base) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (std::strchr(":*?\"<>|", c)) {
      r += '_';
      continue;
    }
    r += c;
  }
  // Blanks and dots at the ends make names that are hard to handle or hidden traps.
  while (!r.empty() && (r.back() == ' ' || r.back() == '.')) r.pop_back();
  size_t lead = 0;
  while (lead < r.size() && r[lead] == ' ') ++lead;
  r.erase(0, lead);
  constexpr size_t kMax = 240;
  if (r.size() > kMax) {
    size_t n = kMax;
    while (n > 0 && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80) --n;
    r.resize(n);
  }
  if (r.empty() || r == "." || r == "..") return fallback.empty() ? "file" : std::string(fallback);
  return r;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int byte;
    if (text[i] == '%' && i + 2 < text.size() &&
        (byte = HexPairValue(text[i + 1], text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string PercentEncodedPath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char ch : path) {
    if (ch <= 0x20 || ch >= 0x7F || std::strchr("\"#%&'<>?\\^`{|}", ch)) {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

std::string LinkWithName(std::string_view link, std::string_view from, std::string_view to) {
  auto endsWith = [&](std::string_view tail) {
    return !tail.empty() && link.size() >= tail.size() && link.substr(link.size() - tail.size()) == tail;
  };
  std::string out(link);
  if (endsWith(from)) return out.replace(out.size() - from.size(), from.size(), to);
  const std::string encoded = PercentEncodedPath(from);
  if (endsWith(encoded)) return out.replace(out.size() - encoded.size(), encoded.size(), PercentEncodedPath(to));
  const size_t slash = out.find_last_of("/\\");
  return out.substr(0, slash == std::string::npos ? 0 : slash + 1) + PercentEncodedPath(to);
}

std::string UnusedName(const std::string& name, std::set<std::string>* taken) {
  std::string chosen = name;
  for (unsigned long n = 2; taken->count(chosen); ++n) chosen = NumberedName(name, n);
  taken->insert(chosen);
  return chosen;
}

namespace {

// The longest name a folder takes (NAME_MAX on Linux file systems).
constexpr size_t kLongestName = 255;

// `text` cut to at most `size` bytes, never inside a UTF-8 character.
std::string CutAtCharacter(const std::string& text, size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

}  // namespace

std::string NumberedName(const std::string& name, unsigned long n) {
  if (n <= 1) return name;
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  std::string stem = hasExtension ? name.substr(0, dot) : name;
  std::string tail = "-" + std::to_string(n);
  // The number and the extension stay; the stem gives way. An extension that leaves no room
  // is cut too, from its end.
  std::string ext = hasExtension ? CutAtCharacter(name.substr(dot), kLongestName / 2) : std::string();
  tail += ext;
  return CutAtCharacter(stem, kLongestName - tail.size()) + tail;
}

bool ListFolderNames(int folder, const std::string& path, std::set<std::string>* names) {
  const int fd = ::openat(folder, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace(name);
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

namespace {

// Whether `folder` (a path the system resolved) is a process's table of descriptors,
// /proc/PID/fd or /proc/PID/task/TID/fd; `own` says whether the process is this one.
bool IsDescriptorTable(const std::string& folder, bool* own) {
  std::vector<std::string> parts;
  for (size_t at = 1; at <= folder.size();) {
    const size_t slash = std::min(folder.find('/', at), folder.size());
    parts.push_back(folder.substr(at, slash - at));
    at = slash + 1;
  }
  const bool table = parts.size() >= 3 && parts[0] == "proc" && parts.back() == "fd" &&
                     (parts.size() == 3 || (parts.size() == 5 && parts[2] == "task"));
  if (table) *own = parts[1] == std::to_string(::getpid());
  return table;
}

}  // namespace

OutputTarget ResolveOutputTarget(std::string_view given) {
  OutputTarget t;
  t.path = std::string(given);
  // As many links as the system itself follows in one path before it says ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(t.path.c_str(), &st) != 0) return t;  // a new file, or one the open will refuse
    if (!S_ISLNK(st.st_mode)) {
      t.inPlace = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
      return t;
    }
    const size_t slash = t.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : t.path.substr(0, slash);
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) return t;
    // /proc/self/fd/1, /dev/fd/1 (/dev/stdout leads there): the link names an open file, which
    // may be a pipe, a terminal or a file another program reads as it grows.
    bool own = false;
    if (IsDescriptorTable(real, &own)) {
      t.inPlace = true;
      const std::string number = t.path.substr(slash + 1);
      if (own && !number.empty() && number.find_first_not_of("0123456789") == std::string::npos &&
          number.size() < 10)
        t.descriptor = std::stoi(number);
      return t;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(t.path.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) return t;
    link.resize(size_t(n));
    // A relative link is read from the folder that holds it.
    t.path = link[0] == '/' ? link : (std::strcmp(real, "/") == 0 ? "/" : std::string(real) + "/") + link;
  }
  t.error = ELOOP;
  return t;
}

namespace {

// The length of the side file's ending `name` has ("-wal", "-shm", "-journal"), else 0.
size_t SideFileEnding(std::string_view name) {
  for (const std::string_view ending : {"-wal", "-shm", "-journal"})
    if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending) return ending.size();
  return 0;
}

}  // namespace

std::string DatabaseOfSideFile(std::string_view path) {
  if (const size_t ending = SideFileEnding(path)) {
    const std::string database(path.substr(0, path.size() - ending));
    if (database.back() == '/') return std::string();
    struct stat st;
    if (::stat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    if (st.st_size == 0) return database;  // a database whose first page is still to come
    static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
    char head[sizeof kHeader] = {};
    const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    if (fd >= 0) ::close(fd);
    return read && std::memcmp(head, kHeader, sizeof head) == 0 ? database : std::string();
  }
  return std::string();
}

std::string WorkingFolder() {
  std::string dir = platform::IniValue("$QuarnTempDirectory");
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"})
    if (dir.empty())
      if (const char* t = std::getenv(variable); t && *t) dir = t;
  if (dir.empty()) dir = "/tmp/";
  std::replace(dir.begin(), dir.end(), '\\', '/');
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/";
}

namespace {
int gFailTempFiles = 0;  // nrt_test::FailNextTempFiles
}  // namespace

namespace nrt_test {
void FailNextTempFiles(int count) { gFailTempFiles = count > 0 ? count : 0; }
}  // namespace nrt_test

STATUS CreateUniqueTempFile(std::string_view folder, std::string_view prefix,
                            std::string_view suffix, std::string* path, LeftoverGuard* leftover) {
  if (!path) return ERR_BAD_ARG;
  path->clear();
  if (gFailTempFiles > 0) {
    --gFailTempFiles;
    return ERR_FILE;
  }
  std::string dir = folder.empty() ? WorkingFolder() : std::string(folder);
  std::string pre = prefix.empty() ? std::string("tmp") : SafeBaseName(prefix, "tmp");
  std::string suf(suffix);
  if (suf.find('/') != std::string::npos || suf.find('\\') != std::string::npos) return ERR_BAD_ARG;
  static std::mt19937_64 rng{std::random_device{}()};
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pre;
    for (int i = 0; i < 8; ++i) name += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    name += suf;
    std::string p = JoinPath(dir, name);
    if (leftover) leftover->Set(p);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      *path = p;
      return NOERROR;
    }
    if (errno != EEXIST) break;
  }
  if (leftover) leftover->Forget();
  return ERR_FILE;
}

STATUS OSCreateTempFile(const char* prefix, char* path, WORD size) {
  if (!path || size == 0) return ERR_BAD_ARG;
  path[0] = '\0';
  std::string p;
  STATUS st = CreateUniqueTempFile("", prefix ? prefix : "", "", &p);
  if (st) return st;
  if (p.size() + 1 > size) {
    ::unlink(p.c_str());
    return ERR_NOT_FIT;
  }
  std::memcpy(path, p.c_str(), p.size() + 1);
  return NOERROR;
}

STATUS CreateScratchFolder(std::string_view prefix, std::string* path, LeftoverGuard* leftover) {
  if (!path || !leftover) return ERR_BAD_ARG;
  path->clear();
  const std::string dir = WorkingFolder();
  const std::string pre = prefix.empty() ? std::string("tmp") : SafeBaseName(prefix, "tmp");
  static std::mt19937_64 rng{std::random_device{}()};
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pre;
    for (int i = 0; i < 6; ++i) name += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    const std::string p = JoinPath(dir, name);
    // Noted before it exists: a signal between the two leaves nothing either way.
    leftover->Set(p, Leftover::kTree);
    if (::mkdir(p.c_str(), 0700) == 0) {
      *path = p;
      return NOERROR;
    }
    if (errno != EEXIST) {
      RecordFileFault(p, errno);
      break;
    }
  }
  leftover->Forget();
  return ERR_FILE;
}

void RemoveScratchFolder(const std::string& path, LeftoverGuard* leftover) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
  if (leftover) leftover->Forget();
}

std::FILE* OpenScratchFile() {
  const std::string dir = WorkingFolder();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, its name gone at once.
    std::string path;
    LeftoverGuard guard;
    if (CreateUniqueTempFile(dir, ".tolva-scratch-", "", &path, &guard) != NOERROR) return nullptr;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
  }
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

const char* KernelFileSystem(int fd) {
  // The file systems' magic numbers (statfs(2)), not every one in every system's headers.
  static constexpr struct {
    unsigned long magic;
    const char* name;
  } kKernel[] = {{0x9fa0, "proc"},      {0x62656572, "sys"},      {0x64626720, "debug"},
                 {0x74726163, "trace"}, {0x73636673, "security"}, {0x27e0eb, "cgroup"},
                 {0x63677270, "cgroup"}, {0x62656570, "config"},  {0xde5e81e4, "efivar"},
                 {0xcafe4a11, "bpf"},   {0x6165676c, "pstore"}};
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return nullptr;
  for (const auto& k : kKernel)
    if (static_cast<unsigned long>(fs.f_type) == k.magic) return k.name;
  return nullptr;
}

STATUS OSSetFileTimes(const char* path, const TIMEDATE* modified) {
  if (!path || !modified) return ERR_BAD_ARG;
  long long secs = 0;
  int hundredths = 0;
  if (TimeDateToUnix(*modified, &secs, &hundredths)) return ERR_BAD_ARG;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(secs);
  ts[0].tv_nsec = ts[1].tv_nsec = hundredths * 10000000L;
  if (::utimensat(AT_FDCWD, path, ts, 0) != 0) return ERR_FILE;
  return NOERROR;
}

// ---- Replacing a file only when it is whole ----

namespace {

thread_local FileFault tLastFault;

}  // namespace

void RecordFileFault(std::string_view path, int error) {
  tLastFault.path = std::string(path);
  tLastFault.error = error ? error : EIO;
}

FileFault LastFileFault() { return tLastFault; }

void ClearFileFault() { tLastFault = FileFault{}; }

namespace {

// The path of `name` inside the open folder `folder`, for a note in a FileRun: the name
// itself for the working folder or an absolute name, else the folder's path as the system
// knows it.
std::string PathAt(int folder, const std::string& name) {
  if (folder == AT_FDCWD || (!name.empty() && name[0] == '/')) return name;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  std::string dir(4096, '\0');
  const ssize_t n = ::readlink(link, dir.data(), dir.size());
  if (n <= 0 || size_t(n) >= dir.size()) return std::string();
  dir.resize(size_t(n));
  return JoinPath(dir, name);
}

// A temporary name: hidden, unique among this process's files and unlikely to meet another
// process's (the pid), short enough for any folder. ".part" for a file being written, ".keep"
// for the link that keeps a replaced file while its run lasts.
std::string TemporaryName(const char* suffix = ".part") {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, ".tolva-%ld-%u%s", static_cast<long>(::getpid()), ++counter,
                suffix);
  return name;
}

}  // namespace

ReplacingFile::~ReplacingFile() { Discard(); }

STATUS ReplacingFile::Open(std::string_view target) {
  const OutputTarget resolved = ResolveOutputTarget(target);
  STATUS s = ERR_FILE;
  if (resolved.error) {
    Discard();
    error_ = resolved.error;
  } else {
    s = OpenAt(AT_FDCWD, resolved.path);
  }
  // A failure names the file as the caller did, whatever a link led to.
  named_ = std::string(target);
  if (s == ERR_FILE) RecordFileFault(named_, error_);
  return s;
}

STATUS ReplacingFile::Refuse(int error) {
  error_ = error;
  RecordFileFault(named_, error_);
  return ERR_FILE;
}

namespace {

// 0 when the folder `dir` inside the open folder `folder` ("" for that folder itself) may take
// a new entry by the platform's rule (MayWrite), else the errno that says why not.
int MayWriteAt(int folder, const std::string& dir) {
  const char* path = dir.empty() ? "." : dir.c_str();
  if (::faccessat(folder, path, W_OK, 0) != 0) return errno;
  struct stat st;
  if (::fstatat(folder, path, &st, 0) != 0) return errno;
  return st.st_mode & 0222 ? 0 : EACCES;
}

// The folder part of `name` ("dir/" kept with its slash, "" for a bare name).
std::string FolderPart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

STATUS ReplacingFile::OpenInPlace(const OutputTarget& target) {
  // The process's own descriptor is written through a copy of it, at its offset and with its
  // flags (a file opened for appending stays so); any other is opened where it is.
  fd_ = target.descriptor >= 0 ? ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0)
                               : ::openat(folder_, target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return Refuse(errno);
  inPlace_ = true;
  return NOERROR;
}

STATUS ReplacingFile::OpenAt(int folder, std::string_view name) {
  Discard();
  error_ = 0;
  failed_ = false;
  new_ = false;
  replacing_ = false;
  if (name.empty() || name.back() == '/') return ERR_BAD_ARG;
  folder_ = folder;
  target_ = std::string(name);
  named_ = target_;
  const std::string dir = FolderPart(target_);
  // A link here that leads to a device, a pipe or an open descriptor is written through: a
  // rename would put a plain file in the place of /dev/stdout. Any other link is the name.
  struct stat st;
  if (::fstatat(folder_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    const OutputTarget through = ResolveOutputTarget(PathAt(folder_, target_));
    if (through.inPlace) return OpenInPlace(through);
  }
  // Permission bits of a file being replaced; 0666 (less the umask) for a new one.
  const bool exists = ::fstatat(folder_, target_.c_str(), &st, 0) == 0;
  const bool replacing = exists && S_ISREG(st.st_mode);
  if (exists && S_ISDIR(st.st_mode)) return Refuse(EISDIR);
  if (exists && !replacing) {
    // A device or a pipe (/dev/null, a named pipe) is written where it is.
    OutputTarget device;
    device.path = target_;
    return OpenInPlace(device);
  }
  // A folder without any write bit is read-only, also for root.
  if (const int error = MayWriteAt(folder_, dir)) return Refuse(error);
  int error = 0;
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temp_ = dir + TemporaryName();
    // In the table of leftovers before it exists: a signal the moment after it is made finds
    // it there.
    pending_.Set(folder_ == AT_FDCWD ? temp_ : PathAt(folder_, temp_));
    fd_ = ::openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    error = errno;
    if (fd_ < 0 && error != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    pending_.Forget();
    return Refuse(error);
  }
  if (replacing) ::fchmod(fd_, st.st_mode & 07777);
  new_ = !exists;
  replacing_ = replacing;
  return NOERROR;
}

bool WriteAllBytes(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    size -= size_t(w);
  }
  return true;
}

// The stream of a ReplacingFile: stdio's buffering over the file's descriptor, with the errno
// of a failed write kept in the file (a stream's error flag alone does not say why).
struct ReplacingFileStream {
  static ssize_t Write(void* cookie, const char* data, size_t size) {
    auto* f = static_cast<ReplacingFile*>(cookie);
    if (!WriteAllBytes(f->fd_, data, size)) {
      // Recorded now: a writer that gives up on the file discards it without a Close.
      f->Fail();
      return 0;  // stdio's sign of a failed write
    }
    return ssize_t(size);
  }
  static int Seek(void* cookie, off64_t* offset, int whence) {
    const off64_t at = ::lseek64(static_cast<ReplacingFile*>(cookie)->fd_, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
  }
  static int Close(void* cookie) { return ::close(static_cast<ReplacingFile*>(cookie)->fd_); }
};

FILE* ReplacingFile::Stream() {
  if (!stream_ && fd_ >= 0) {
    cookie_io_functions_t io{};
    io.write = ReplacingFileStream::Write;
    io.seek = ReplacingFileStream::Seek;
    io.close = ReplacingFileStream::Close;
    stream_ = ::fopencookie(this, "wb", io);
    if (!stream_ && !error_) error_ = errno;
  }
  return stream_;
}

STATUS ReplacingFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return ERR_FILE;
  if (stream_) {
    if (size && std::fwrite(data, 1, size, stream_) != size) return Fail();
    return NOERROR;
  }
  return WriteAllBytes(fd_, data, size) ? NOERROR : Fail();
}

STATUS ReplacingFile::Fail() {
  if (!error_) error_ = errno ? errno : EIO;
  if (!failed_) RecordFileFault(target_, error_);
  failed_ = true;
  return ERR_FILE;
}

STATUS ReplacingFile::Close() {
  if (fd_ < 0) {
    if (closed_) return failed_ ? ERR_FILE : NOERROR;
    if (!error_) error_ = EBADF;
    return ERR_FILE;
  }
  if (stream_) {
    // A full disk may show only when the buffered bytes go out.
    if (std::ferror(stream_) || std::fflush(stream_) != 0) Fail();
    if (std::fclose(stream_) != 0) Fail();
    stream_ = nullptr;
  } else if (::close(fd_) != 0) {
    Fail();
  }
  fd_ = -1;
  closed_ = true;
  return failed_ ? ERR_FILE : NOERROR;
}

STATUS ReplacingFile::Commit() {
  if (fd_ < 0 && !closed_) {
    if (!error_) error_ = EBADF;
    return ERR_FILE;
  }
  Close();
  closed_ = false;
  if (inPlace_) {
    inPlace_ = false;
    return failed_ ? ERR_FILE : NOERROR;
  }
  // Within a run, the file being replaced is kept under a second name until the run ends, and
  // a new one is in the table of leftovers before it takes its name.
  std::string backup, targetPath, backupPath;
  LeftoverGuard restoring, arriving;
  if (!failed_ && FileRun::Open()) targetPath = PathAt(folder_, target_);
  if (new_) arriving.Set(targetPath);
  if (!failed_ && replacing_ && !targetPath.empty()) {
    if (!FileRun::Holds(targetPath)) {
      const std::string dir = target_.substr(0, target_.rfind('/') + 1);
      for (int attempt = 0; attempt < 100 && backup.empty(); ++attempt) {
        backup = dir + TemporaryName(".keep");
        backupPath = PathAt(folder_, backup);
        // In the table before the link exists: a signal between the link and the rename
        // finds the two names on one file and only removes the link.
        restoring.Set(targetPath, Leftover::kReplaced, backupPath);
        if (::linkat(folder_, target_.c_str(), folder_, backup.c_str(), 0) == 0) break;
        const bool taken = errno == EEXIST;
        restoring.Forget();
        backup.clear();
        if (!taken) break;  // no hard links here, or the target went: nothing to keep
      }
    }
  }
  // A database's journal, log or index is the database's own: replaced, the database would
  // lose it (or read a stranger's bytes as its changes). Asked at the last moment, so that a
  // database that appeared meanwhile counts too.
  if (!failed_ && SideFileEnding(target_) && !DatabaseOfSideFile(PathAt(folder_, target_)).empty()) {
    errno = EBUSY;
    Fail();
  }
  // Where a test interrupts a command with its file whole but not yet in place.
  if (!failed_) TestPausePoint("rename");
  if (!failed_ && ::renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0) Fail();
  if (failed_) {
    if (!backup.empty()) ::unlinkat(folder_, backup.c_str(), 0);
    ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    pending_.Forget();
    return ERR_FILE;
  }
  if (!backup.empty()) FileRun::NoteReplaced(targetPath, backupPath);
  if (new_) FileRun::NoteFile(targetPath);
  temp_.clear();
  pending_.Forget();
  // A test's full disk after the write: the run, which holds the old file, must bring it back.
  if (!backup.empty() && TestFaultPoint("full-after-rename")) {
    errno = ENOSPC;
    return Fail();
  }
  return NOERROR;
}

namespace {

// Whether the regular files `a` and `b` inside the open folder `folder` hold the same bytes
// (neither is followed when it is a link).
bool SameBytesAt(int folder, const std::string& a, const std::string& b) {
  const int fa = ::openat(folder, a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int fb = fa < 0 ? -1 : ::openat(folder, b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat sa, sb;
  bool same = fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
              S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  static thread_local std::vector<char> bufferA(1 << 16), bufferB(1 << 16);
  for (off_t left = same ? sa.st_size : 0; same && left > 0;) {
    const size_t want = size_t(std::min<off_t>(left, off_t(bufferA.size())));
    const ssize_t na = ::pread(fa, bufferA.data(), want, sa.st_size - left);
    const ssize_t nb = ::pread(fb, bufferB.data(), want, sa.st_size - left);
    same = na > 0 && na == nb && std::memcmp(bufferA.data(), bufferB.data(), size_t(na)) == 0;
    left -= na > 0 ? na : left;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

}  // namespace

STATUS ReplacingFile::PlaceWithoutReplacing(const std::string& name, bool* taken) {
  *taken = false;
  if (::renameat2(folder_, temp_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) return NOERROR;
  if (errno == EEXIST) {
    *taken = true;
    return NOERROR;
  }
  if (errno != EINVAL && errno != ENOSYS) return Fail();
  // A file system without the no-replace rename: a hard link fails on a taken name too.
  if (::linkat(folder_, temp_.c_str(), folder_, name.c_str(), 0) != 0) {
    if (errno == EEXIST) {
      *taken = true;
      return NOERROR;
    }
    return Fail();
  }
  ::unlinkat(folder_, temp_.c_str(), 0);
  return NOERROR;
}

STATUS ReplacingFile::CommitKeepingOthers(std::string* placed) {
  if (placed) *placed = target_;
  if (fd_ < 0 && !closed_) return Commit();  // nothing open: Commit says so
  if (inPlace_) return Commit();
  Close();
  if (failed_) return Commit();  // takes the temporary file away and answers the failure
  const bool run = FileRun::Open();
  // This command's own file is replaced as Commit replaces it.
  if (run && FileRun::Holds(PathAt(folder_, target_))) return Commit();
  const std::string dir = FolderPart(target_);
  const std::string base = target_.substr(dir.size());
  // The folder is read once: a name is free when the listing does not hold it, and only the
  // names taken before the first free one are looked at (for a file holding these bytes), so
  // a folder of thousands of files of this name costs one pass, not one per candidate.
  std::set<std::string> names;
  struct stat mine;
  if (!ListFolderNames(folder_, dir, &names) || ::fstatat(folder_, temp_.c_str(), &mine, 0) != 0) {
    Fail();
    Discard();
    return ERR_FILE;
  }
  for (unsigned long n = 1;; ++n) {
    const std::string name = NumberedName(base, n);
    const std::string candidate = dir + name;
    struct stat st;
    if (names.count(name)) {
      if (::fstatat(folder_, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_size == mine.st_size && SameBytesAt(folder_, temp_, candidate)) {
        Discard();
        if (placed) *placed = candidate;
        return NOERROR;
      }
      continue;
    }
    // A database's side file counts as taken: a file of that name is the database's.
    if (SideFileEnding(name) && !DatabaseOfSideFile(PathAt(folder_, candidate)).empty()) continue;
    // In the table of leftovers before it has its name, as Commit's new file is.
    const std::string path = run ? PathAt(folder_, candidate) : std::string();
    LeftoverGuard arriving(path);
    bool busy = false;
    if (PlaceWithoutReplacing(candidate, &busy)) {
      Discard();  // the failure is recorded
      return ERR_FILE;
    }
    if (busy) continue;  // another program took the name meanwhile
    FileRun::NoteFile(path);
    temp_.clear();
    pending_.Forget();
    closed_ = false;
    if (placed) *placed = candidate;
    return NOERROR;
  }
}

void ReplacingFile::Discard() {
  if (stream_) std::fclose(stream_);
  else if (fd_ >= 0) ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  inPlace_ = false;
  closed_ = false;
  if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
  pending_.Forget();
}

STATUS WriteFileReplacing(std::string_view path, const void* data, size_t size) {
  ReplacingFile file;
  if (STATUS s = file.Open(path)) return s;
  if (STATUS s = file.Write(data, size)) return s;
  return file.Commit();
}

STATUS WriteFileKeepingOthers(std::string_view path, const void* data, size_t size, std::string* placed) {
  ReplacingFile file;
  if (placed) *placed = std::string(path);
  // The name as it stands: a link there is somebody's file, which the file keeps clear of.
  if (STATUS s = file.OpenAt(AT_FDCWD, path)) return s;
  if (STATUS s = file.Write(data, size)) return s;
  return file.CommitKeepingOthers(placed);
}

// ---- The files and folders of one operation ----

namespace {

thread_local FileRun* tInnermostRun = nullptr;

// The files the open runs of this thread hold (new or replaced): the path of each run entry
// that names one, pointing into that entry's text in the table of leftovers. A path two
// entries name is there twice; each entry takes out its own when its run is done with it.
struct PathHash {
  size_t operator()(const char* path) const noexcept { return std::hash<std::string_view>()(path); }
};
struct PathEqual {
  bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) == 0; }
};
thread_local std::unordered_multiset<const char*, PathHash, PathEqual> tHeld;

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileRun::FileRun() : outer_(tInnermostRun) { tInnermostRun = this; }

FileRun::~FileRun() {
  if (keepWhenClear_ && !*keepWhenClear_) kept_ = true;
  if (kept_ && outer_) {
    // Each entry leaves this run as it joins the outer one, so the two never hold the list
    // twice; the entries (and the held paths that point into them) stay as they are.
    while (!made_.empty()) {
      outer_->made_.push_back(std::move(made_.front()));
      made_.pop_front();
    }
  } else if (kept_) {
    // Done: the replaced files' copies are not needed any more.
    const int saved = errno;
    for (const LeftoverGuard& m : made_)
      if (m.Kind() == Leftover::kReplaced) ::unlink(m.Backup());
    errno = saved;
    Release();
  } else {
    Undo();
  }
  // Runs end in the reverse order of their start; one that does not is a caller's fault, and
  // the thread's chain still must not point at a run that is gone.
  if (tInnermostRun == this) tInnermostRun = outer_;
}

void FileRun::Undo() {
  const int saved = errno;
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    switch (it->Kind()) {
      case Leftover::kFolder:
        ::rmdir(it->Path());  // only when empty: anything else in it stays
        break;
      case Leftover::kFile:
        ::unlink(it->Path());
        break;
      case Leftover::kReplaced:
        // A copy that cannot be put back stays under its hidden name rather than be lost.
        ::rename(it->Backup(), it->Path());
        break;
      case Leftover::kTree:
        // A scratch folder is its owner's (RemoveScratchFolder), never a run's output.
        break;
    }
  }
  Release();
  errno = saved;
}

void FileRun::RemoveEmptyFolders() {
  const int saved = errno;
  for (size_t i = made_.size(); i-- > 0;) {
    if (made_[i].Kind() != Leftover::kFolder || ::rmdir(made_[i].Path()) != 0) continue;
    made_.erase(made_.begin() + static_cast<std::ptrdiff_t>(i));  // the guard forgets the entry
  }
  errno = saved;
}

void FileRun::Release() {
  for (LeftoverGuard& m : made_) {
    if (m.Kind() != Leftover::kFolder) {
      // This entry's own path, not another entry's of the same name.
      auto [held, end] = tHeld.equal_range(m.Path());
      while (held != end && *held != m.Path()) ++held;
      if (held != end) tHeld.erase(held);
    }
    m.Forget();
  }
  made_.clear();
}

void FileRun::Note(std::string_view path, Leftover kind, std::string_view backup) {
  if (!tInnermostRun || path.empty()) return;
  LeftoverGuard entry(path, kind, backup);
  // Without its entry the run could neither take the file away nor find it held.
  if (!entry.Active()) throw std::bad_alloc();
  tInnermostRun->made_.push_back(std::move(entry));
  if (kind != Leftover::kFolder) tHeld.insert(tInnermostRun->made_.back().Path());
}

void FileRun::NoteFile(std::string_view path) { Note(path, Leftover::kFile, {}); }

void FileRun::NoteFolder(std::string_view path) { Note(path, Leftover::kFolder, {}); }

void FileRun::NoteReplaced(std::string_view path, std::string_view backup) {
  Note(path, Leftover::kReplaced, backup);
}

bool FileRun::Open() { return tInnermostRun != nullptr; }

bool FileRun::Holds(const std::string& path) { return tHeld.count(path.c_str()) != 0; }

int MayWrite(const std::string& path) { return MayWriteAt(AT_FDCWD, path); }

int MakeFolderAt(int folder, const std::string& name, const std::string& path, mode_t mode) {
  // The folder it goes in must take it by the platform's rule: root may write anywhere, but a
  // folder without any write bit is read-only on purpose.
  const size_t slash = name.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : slash == 0 ? "/" : name.substr(0, slash);
  if (const int error = MayWriteAt(folder, parent)) return error;
  // In the table of leftovers before it exists, and in the run from the moment it does.
  LeftoverGuard arriving;
  if (FileRun::Open()) arriving.Set(path, Leftover::kFolder);
  if (::mkdirat(folder, name.c_str(), mode) != 0) return errno;
  // Where a test interrupts a command the moment a folder of its exists.
  TestPausePoint("folder-made");
  FileRun::NoteFolder(path);
  return 0;
}

int MakeFolders(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return 0;
  if (IsFolder(p)) return 0;
  // Each level from the top: the first missing one and every one below it are made here.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && (p[i] != '/' || p[i - 1] == '/')) continue;
    const std::string level = p.substr(0, i);
    if (IsFolder(level)) continue;
    const int error = MakeFolderAt(AT_FDCWD, level, level);
    if (!error || (error == EEXIST && IsFolder(level))) continue;
    // A level that exists but is no folder, or one that cannot be made.
    const int reason = error == EEXIST ? ENOTDIR : error;
    RecordFileFault(level, reason);
    return reason;
  }
  return 0;
}

// ---- names held for outputs about to be written (platform/heldnames.h) ----

namespace {

// The folder as one spelling: absolute, without "." and ".." steps nor a closing "/".
std::string HeldFolderKey(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(folder.empty() ? std::string(".") : folder, ec);
  if (ec) p = folder;
  std::string key = p.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Held names by folder; a name may be held twice (an output written twice in one command).
thread_local std::multimap<std::string, std::string> tHeldOutputNames;

}  // namespace

HeldOutputName::HeldOutputName(std::string_view path) {
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.inPlace || target.error || target.path.empty()) return;
  const std::filesystem::path p(target.path);
  name_ = p.filename().string();
  if (name_.empty()) return;
  folder_ = HeldFolderKey(p.parent_path().string());
  tHeldOutputNames.emplace(folder_, name_);
}

HeldOutputName::~HeldOutputName() {
  if (name_.empty()) return;
  for (auto [at, end] = tHeldOutputNames.equal_range(folder_); at != end; ++at) {
    if (at->second == name_) {
      tHeldOutputNames.erase(at);
      return;
    }
  }
}

std::set<std::string> HeldOutputNamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (tHeldOutputNames.empty()) return names;
  for (auto [at, end] = tHeldOutputNames.equal_range(HeldFolderKey(folder)); at != end; ++at) names.insert(at->second);
  return names;
}
