#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>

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

std::string UnusedName(const std::string& name, std::set<std::string>* taken) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string chosen = name;
  for (int n = 2; taken->count(chosen); ++n) chosen = stem + "-" + std::to_string(n) + ext;
  taken->insert(chosen);
  return chosen;
}

std::string WorkingFolder() {
  std::string dir = platform::IniValue("$QuarnTempDirectory");
  if (dir.empty())
    if (const char* t = std::getenv("TEMP"); t && *t) dir = t;
  if (dir.empty())
    if (const char* t = std::getenv("TMP"); t && *t) dir = t;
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
                            std::string_view suffix, std::string* path) {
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
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      *path = p;
      return NOERROR;
    }
    if (errno != EEXIST) return ERR_FILE;
  }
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

// The temporary name: hidden, unique among this process's files and unlikely to meet another
// process's (the pid), short enough for any folder.
std::string TemporaryName() {
  static unsigned counter = 0;
  char name[64];
  std::snprintf(name, sizeof name, ".tolva-%ld-%u.part", static_cast<long>(::getpid()), ++counter);
  return name;
}

}  // namespace

ReplacingFile::~ReplacingFile() { Discard(); }

STATUS ReplacingFile::Open(std::string_view target) { return OpenAt(AT_FDCWD, target); }

STATUS ReplacingFile::OpenAt(int folder, std::string_view name) {
  Discard();
  error_ = 0;
  failed_ = false;
  new_ = false;
  if (name.empty() || name.back() == '/') return ERR_BAD_ARG;
  folder_ = folder;
  target_ = std::string(name);
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  // Permission bits of a file being replaced; 0666 (less the umask) for a new one.
  struct stat st;
  const bool exists = ::fstatat(folder_, target_.c_str(), &st, 0) == 0;
  const bool replacing = exists && S_ISREG(st.st_mode);
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = EISDIR;
    RecordFileFault(target_, error_);
    return ERR_FILE;
  }
  if (exists && !replacing) {
    // A device or a pipe (/dev/stdout, a named pipe) is written where it is: renaming a file
    // over it would put a plain file in its place.
    fd_ = ::openat(folder_, target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      RecordFileFault(target_, error_);
      return ERR_FILE;
    }
    inPlace_ = true;
    return NOERROR;
  }
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temp_ = dir + TemporaryName();
    fd_ = ::openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    temp_.clear();
    RecordFileFault(target_, error_);
    return ERR_FILE;
  }
  if (replacing) ::fchmod(fd_, st.st_mode & 07777);
  new_ = !exists;
  return NOERROR;
}

STATUS ReplacingFile::CreateAt(int folder, std::string_view name) {
  Discard();
  error_ = 0;
  failed_ = false;
  if (name.empty() || name.back() == '/') return ERR_BAD_ARG;
  const std::string target(name);
  fd_ = ::openat(folder, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0666);
  if (fd_ < 0) {
    if (errno == EEXIST) return OpenAt(folder, name);
    error_ = errno;
    RecordFileFault(target, error_);
    return ERR_FILE;
  }
  folder_ = folder;
  target_ = target;
  created_ = true;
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
  if (created_) {
    created_ = false;
    if (!failed_) {
      FileRun::NoteFile(PathAt(folder_, target_));
      return NOERROR;
    }
    ::unlinkat(folder_, target_.c_str(), 0);
    return ERR_FILE;
  }
  if (!failed_ && ::renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0) Fail();
  if (failed_) {
    ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    return ERR_FILE;
  }
  temp_.clear();
  if (new_) FileRun::NoteFile(PathAt(folder_, target_));
  return NOERROR;
}

void ReplacingFile::Discard() {
  if (stream_) std::fclose(stream_);
  else if (fd_ >= 0) ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  inPlace_ = false;
  closed_ = false;
  if (created_) ::unlinkat(folder_, target_.c_str(), 0);
  created_ = false;
  if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
}

STATUS WriteFileReplacing(std::string_view path, const void* data, size_t size) {
  ReplacingFile file;
  if (STATUS s = file.Open(path)) return s;
  if (STATUS s = file.Write(data, size)) return s;
  return file.Commit();
}

// ---- The files and folders of one operation ----

namespace {

thread_local FileRun* tInnermostRun = nullptr;

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileRun::FileRun() : outer_(tInnermostRun) { tInnermostRun = this; }

FileRun::~FileRun() {
  if (keepWhenClear_ && !*keepWhenClear_) kept_ = true;
  if (kept_ && outer_) {
    outer_->made_.insert(outer_->made_.end(), made_.begin(), made_.end());
    made_.clear();
  } else if (!kept_) {
    Undo();
  }
  // Runs end in the reverse order of their start; one that does not is a caller's fault, and
  // the thread's chain still must not point at a run that is gone.
  if (tInnermostRun == this) tInnermostRun = outer_;
}

void FileRun::Undo() {
  const int saved = errno;
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (it->path.empty()) continue;
    if (it->folder) ::rmdir(it->path.c_str());  // only when empty: anything else in it stays
    else ::unlink(it->path.c_str());
  }
  made_.clear();
  errno = saved;
}

void FileRun::NoteFile(std::string_view path) {
  if (tInnermostRun && !path.empty()) tInnermostRun->made_.push_back({std::string(path), false});
}

void FileRun::NoteFolder(std::string_view path) {
  if (tInnermostRun && !path.empty()) tInnermostRun->made_.push_back({std::string(path), true});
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
    if (::mkdir(level.c_str(), 0777) == 0) {
      FileRun::NoteFolder(level);
      continue;
    }
    const int error = errno;
    if (error == EEXIST && IsFolder(level)) continue;
    // A level that exists but is no folder, or one that cannot be made.
    const int reason = error == EEXIST ? ENOTDIR : error;
    RecordFileFault(level, reason);
    return reason;
  }
  return 0;
}
