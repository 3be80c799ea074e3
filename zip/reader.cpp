#include "zip/reader.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <zlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/memory.h"
#include "zip/directory.h"
#include "zip/streams.h"
#include "zip/writer.h"

namespace {

// A separator of a reference looked up by name ("/" and "\" alike).
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
// The separator of a member's path (ZipMember::path: a "\" that separates is "/" there
// already, one that is left is a character of the name).
bool IsPathSeparator(char c) { return c == '/'; }

std::string Slashed(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The levels of a member path as it lands below the folder: without empty and "." levels, a
// ".." taking back the level before it ("./x/../y.txt" is "y.txt"). `climbs` (may be null) is
// set when a ".." would leave the folder.
std::vector<std::string> Levels(const std::string& path, bool* climbs = nullptr) {
  std::vector<std::string> levels;
  if (climbs) *climbs = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view level(path.data() + start, end - start);
    if (level == "..") {
      if (levels.empty() && climbs) *climbs = true;
      if (!levels.empty()) levels.pop_back();
    } else if (!level.empty() && level != ".") {
      levels.emplace_back(level);
    }
    start = end + 1;
  }
  return levels;
}

// A file member (its name does not end in a separator) whose last level is empty, "." or
// "..": it names a folder, no file ("." , "a/."), so it has nowhere to be written.
bool NamesNoFile(const std::string& path) {
  if (path.empty()) return true;
  if (IsPathSeparator(path.back())) return false;
  size_t last = path.size();
  while (last > 0 && !IsPathSeparator(path[last - 1])) --last;
  const std::string_view level(path.data() + last, path.size() - last);
  return level == "." || level == "..";
}

// Seconds since the epoch of a DOS date (high 16 bits) and time (low 16 bits) read as local
// time; false when they name no time.
bool DosTimeToSeconds(DWORD dosDateTime, std::time_t* seconds) {
  const DWORD date = dosDateTime >> 16;
  const DWORD time = dosDateTime & 0xFFFF;
  std::tm local{};
  local.tm_year = int((date >> 9) & 0x7F) + 80;
  local.tm_mon = int((date >> 5) & 0x0F) - 1;
  local.tm_mday = int(date & 0x1F);
  local.tm_hour = int((time >> 11) & 0x1F);
  local.tm_min = int((time >> 5) & 0x3F);
  local.tm_sec = int(time & 0x1F) * 2;
  local.tm_isdst = -1;
  *seconds = std::mktime(&local);
  return *seconds != static_cast<std::time_t>(-1);
}

// The path of the first `count` levels below the target folder `base`.
std::string LevelPath(const std::string& base, const std::vector<std::string>& levels, size_t count) {
  std::string path = base;
  for (size_t i = 0; i < count; ++i) path += "/" + levels[i];
  return path;
}

// Folders below the target folder, opened one level at a time and never through a link: each
// level is made when missing (and noted in the thread's FileRun, so a failed extraction takes
// it away again) and opened with O_NOFOLLOW, so a link planted in the target (to a folder
// outside it) fails the open instead of being followed. The last folder opened stays open for
// the members that follow it.
class FolderWalk {
 public:
  FolderWalk(int root, const std::string& base) : root_(root), base_(base) {}
  ~FolderWalk() { Forget(); }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The descriptor of the folder the levels name (the target itself for none), valid until the
  // next call; -1 when a level cannot be made or is not a plain folder (the level and the
  // reason are recorded: RecordFileFault).
  int Open(const std::vector<std::string>& levels, size_t count) {
    std::string key;
    for (size_t i = 0; i < count; ++i) key += levels[i] + "/";
    if (fd_ >= 0 && key == key_) return fd_;
    Forget();
    int fd = root_;
    for (size_t i = 0; i < count; ++i) {
      const char* level = levels[i].c_str();
      int next = -1, error = 0;
      if (const int made = MakeFolderAt(fd, level, LevelPath(base_, levels, i + 1), 0755); made && made != EEXIST)
        error = made;
      if (!error && (next = ::openat(fd, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0)
        error = errno;
      if (fd != root_) ::close(fd);
      if (next < 0) {
        // A link or a file where the folder goes reads as "not a directory".
        failedPath_ = LevelPath(base_, levels, i + 1);
        failedError_ = error == ELOOP ? ENOTDIR : error;
        RecordFileFault(failedPath_, failedError_);
        return -1;
      }
      fd = next;
    }
    fd_ = fd;
    key_ = key;
    return fd_;
  }
  // The level the last failed Open could not make or open, and why.
  const std::string& FailedPath() const { return failedPath_; }
  int FailedError() const { return failedError_; }

 private:
  void Forget() {
    if (fd_ >= 0 && fd_ != root_) ::close(fd_);
    fd_ = -1;
  }
  int root_;
  std::string base_;
  int fd_ = -1;
  std::string key_;
  std::string failedPath_;
  int failedError_ = 0;
};

enum class Written { kDone, kNoFile, kBadMember };

// The members of one archive mostly share a few times, and every conversion to local time
// reads the time-zone rules again: the last conversion is kept.
class MemberTimes {
 public:
  bool Seconds(DWORD dosDateTime, std::time_t* seconds) {
    if (!known_ || dosDateTime != date_) {
      known_ = DosTimeToSeconds(dosDateTime, &seconds_);
      date_ = dosDateTime;
    }
    *seconds = seconds_;
    return known_;
  }

 private:
  bool known_ = false;
  DWORD date_ = 0;
  std::time_t seconds_ = 0;
};

// Writes the reader's current member into a temporary file in `folder` for `name`, in pieces
// as the inflater gives them, with the member's time, and closes it: `out` then waits for its
// Commit. kDone only once the whole member has arrived and passed its CRC; a failure leaves
// nothing behind (`out` discards its file).
// A member of 4 GiB or more: its stored bytes read raw through the library, inflated here into
// `out` in pieces, the length and CRC held to the directory's.
Written InflateZip64Member(void* reader, BYTE* piece, DWORD pieceSize, const ZipMember& member,
                           ReplacingFile& out) {
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(reader, &method, &level, 1) != UNZ_OK) return Written::kBadMember;
  Written result = method == 0 || method == Z_DEFLATED ? Written::kDone : Written::kBadMember;
  z_stream z{};
  const bool deflated = method == Z_DEFLATED;
  if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) result = Written::kBadMember;
  std::vector<BYTE> stored(result == Written::kDone ? kZipExtractPiece : 0);
  uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  int state = Z_OK;
  auto write = [&](const BYTE* bytes, size_t n) {
    crc = crc32_z(crc, bytes, n);
    total += n;
    if (out.Write(bytes, DWORD(n))) result = Written::kNoFile;
  };
  while (result == Written::kDone && state != Z_STREAM_END) {
    const int n = unzReadCurrentFile(reader, stored.data(), unsigned(stored.size()));
    if (n < 0) result = Written::kBadMember;
    if (n <= 0) break;
    if (!deflated) {
      write(stored.data(), size_t(n));
      continue;
    }
    z.next_in = stored.data();
    z.avail_in = uInt(n);
    while (result == Written::kDone && z.avail_in > 0 && state != Z_STREAM_END) {
      z.next_out = piece;
      z.avail_out = pieceSize;
      state = inflate(&z, Z_NO_FLUSH);
      if (state != Z_OK && state != Z_STREAM_END) result = Written::kBadMember;
      else write(piece, pieceSize - z.avail_out);
    }
  }
  if (deflated) inflateEnd(&z);
  unzCloseCurrentFile(reader);
  if (result == Written::kDone && ((deflated && state != Z_STREAM_END) || total != member.unpacked || crc != member.crc))
    result = Written::kBadMember;
  return result;
}

Written StageMemberFile(void* reader, int folder, const std::string& name, BYTE* piece,
                        DWORD pieceSize, const ZipMember& member, MemberTimes* times,
                        ReplacingFile& out) {
  if (out.OpenAt(folder, name)) return Written::kNoFile;
  Written result = Written::kDone;
  if (member.unpacked >= 0xFFFFFFFFu) {
    // The zip library stops such a member at its 32-bit size: its stored bytes are inflated
    // here, and their length and CRC checked against the directory's zip64 figures.
    result = InflateZip64Member(reader, piece, pieceSize, member, out);
  } else if (unzOpenCurrentFilePassword(reader, nullptr) != UNZ_OK) {
    result = Written::kBadMember;
  }
  if (result == Written::kDone && member.unpacked < 0xFFFFFFFFu) {
    uint64_t total = 0;
    for (;;) {
      const int n = unzReadCurrentFile(reader, piece, pieceSize);
      if (n < 0) result = Written::kBadMember;
      if (n <= 0) break;
      if (out.Write(piece, DWORD(n))) {
        result = Written::kNoFile;
        break;
      }
      total += uint64_t(n);
    }
    // Closing checks the CRC of a member read to its end.
    const int closed = unzCloseCurrentFile(reader);
    if (result == Written::kDone && (total != member.unpacked || closed != UNZ_OK))
      result = Written::kBadMember;
  }
  std::time_t seconds;
  if (result == Written::kDone && member.dosDate && times->Seconds(DWORD(member.dosDate), &seconds)) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::futimens(out.Descriptor(), times) != 0) result = Written::kNoFile;
  }
  // Closed now: an archive of many members must not hold a descriptor for each.
  if (result == Written::kDone && out.Close()) result = Written::kNoFile;
  if (result != Written::kDone) out.Discard();
  return result;
}

// A member written under a temporary name, waiting for every other to be whole.
struct StagedMember {
  std::vector<std::string> levels;
  ReplacingFile file;
};

// The archive's length in bytes: its file's for a reader on disk, else the memory image's.
uint64_t ArchiveLength(const zipstorage* archive) {
  return archive->directory ? archive->directory->length : archive->size;
}

// Why a member is passed over: the log's words, and the words a user is told.
struct SkipReason {
  const char* log;
  const char* words;
};
constexpr SkipReason kUnsafeName{"skipped the unsafe member", "its name leads outside the folder"};
constexpr SkipReason kLongPath{"skipped for its path's length the member",
                               "its path is too long for the folder"};
constexpr SkipReason kImplausible{"skipped for the size it claims the member",
                                  "it claims more bytes than its data can give"};
constexpr SkipReason kUnreadable{"skipped the unreadable member", "it cannot be read"};
constexpr SkipReason kDamaged{"skipped the damaged member", "its data is damaged"};
constexpr SkipReason kEncrypted{"skipped the encrypted member", "it is encrypted"};
constexpr SkipReason kNameless{"skipped the nameless member", "it has no file name"};
constexpr SkipReason kNulInName{"skipped for a NUL byte in its name the member", "its name holds a NUL byte"};
constexpr SkipReason kFolderData{"passed over the data of the folder member",
                                 "its name is a folder's, so its data is not written"};
constexpr SkipReason kLongName{"skipped for a name too long for the file system the member",
                               "its name is too long for the file system"};
constexpr SkipReason kSameName{"skipped the repeated member", "an earlier member has the same name"};
constexpr SkipReason kUnderFile{"skipped the member below a file",
                                "an earlier member is a file where its folder goes"};
constexpr SkipReason kOnFolder{"skipped the member on a folder",
                               "an earlier member makes a folder of its name"};

// The errors of a member's own path (a name the file system refuses, a file, link or folder of
// the target standing where the member goes): that member cannot be written, the others can.
// Any other error (a full disk, a read-only file system) is the target's and stops the run.
bool MemberPathError(int error) {
  return error == ENAMETOOLONG || error == ENOTDIR || error == EISDIR || error == ELOOP;
}

// Why the target cannot take a member, in words: `path` (below the folder as the caller named
// it) stands in its way, or its name is refused.
std::string TargetInTheWay(const std::string& path, int error) {
  if (error == ENAMETOOLONG) return kLongName.words;
  if (error == EISDIR) return path + " is a folder";
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return path + " is a link, not a folder";
  return path + " is not a folder";
}

// Members that the archive itself places where another goes: a second member of one path, a
// file below an earlier member's file, a file where an earlier member's folder goes; and names
// with a level longer than the file system takes (`nameMax` bytes). Each later one is passed
// over (its reason in `skipped`), so the first of them is written and none replaces another.
void ScreenClaims(const ZipDirectory& d, long nameMax, std::vector<const SkipReason*>* skipped) {
  std::unordered_map<std::string, bool> claimed;  // a path below the folder -> held by a file
  for (size_t i = 0; i < d.members.size(); ++i) {
    const ZipMember& m = d.members[i];
    if (m.name.empty() || (*skipped)[i]) continue;
    const std::vector<std::string> levels = Levels(m.path);
    if (levels.empty()) continue;
    const SkipReason* why = nullptr;
    for (const std::string& level : levels)
      if (nameMax > 0 && level.size() > size_t(nameMax)) why = &kLongName;
    const bool folder = IsPathSeparator(m.path.back());
    const size_t folders = folder ? levels.size() : levels.size() - 1;
    std::string key;
    for (size_t k = 0; k < folders && !why; ++k) {
      key += (k ? "/" : "") + levels[k];
      if (const auto it = claimed.find(key); it != claimed.end() && it->second) why = &kUnderFile;
    }
    const std::string file = folder ? std::string() : key + (key.empty() ? "" : "/") + levels.back();
    if (!why && !folder)
      if (const auto it = claimed.find(file); it != claimed.end()) why = it->second ? &kSameName : &kOnFolder;
    if (why) {
      (*skipped)[i] = why;
      continue;
    }
    key.clear();
    for (size_t k = 0; k < folders; ++k) claimed.emplace(key += (k ? "/" : "") + levels[k], false);
    if (!folder) claimed.emplace(file, true);
  }
}

// Whether a member's path stays inside the folder: not absolute, no level "..", no drive (a
// name that would be one elsewhere is refused wherever the archive was made).
bool SafeMemberPath(const ZipMember& m) {
  const std::string& s = m.path;
  if (s.empty() || s[0] == '/') return false;
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    return false;
  // Judged as it lands: "./x/../y.txt" stays inside, "x/../../y.txt" does not.
  bool climbs = false;
  Levels(s, &climbs);
  return !climbs;
}

// Screens every member before anything is written. A member that cannot be extracted safely (an
// unsafe name, a path too long for the target, a claim its data cannot give, a member the
// library cannot open) gets the reason it is passed over in `skipped` (null for the others).
// Answers why the whole archive is refused, or null: only members sharing their data (names
// laid over one member's bytes make a few kilobytes write gigabytes); `culprit` gets the member
// at fault.
const char* ScreenMembers(zipstorage* archive, const ZipDirectory& d, size_t baseLength,
                          std::vector<const SkipReason*>* skipped, const ZipMember** culprit) {
  struct Span {
    uint64_t start, end;
    const ZipMember* member;
  };
  std::vector<Span> spans;
  spans.reserve(d.members.size());
  skipped->assign(d.members.size(), nullptr);
  for (size_t i = 0; i < d.members.size(); ++i) {
    const ZipMember& m = d.members[i];
    const SkipReason*& why = (*skipped)[i];
    if (m.nulInName) {
      why = &kNulInName;
      continue;
    }
    if (m.name.empty() || m.path.empty()) {
      why = &kNameless;
      continue;
    }
    if (!SafeMemberPath(m)) why = &kUnsafeName;
    else if (NamesNoFile(m.path)) why = &kNameless;
    else if (m.flag & kZipEncryptedFlag) why = &kEncrypted;
    else if (baseLength + 1 + m.path.size() >= MAXPATH) why = &kLongPath;
    else if (!PlausibleMemberSize(d.length, m.method, m.packed, m.unpacked))
      why = &kImplausible;
    if (why || m.packed == 0) continue;
    int method = 0, level = 0;
    // Opened raw: only the local header is read, nothing is inflated.
    if (GoToZipMember(archive, m) != UNZ_OK ||
        unzOpenCurrentFile2(archive->reader, &method, &level, 1) != UNZ_OK) {
      why = &kUnreadable;
      continue;
    }
    const uint64_t start = unzGetCurrentFileZStreamPos64(archive->reader);
    unzCloseCurrentFile(archive->reader);
    spans.push_back({start, start + m.packed, &m});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) {
      *culprit = spans[i].member;
      return "refused the archive for the data shared by";
    }
  }
  return nullptr;
}

// The library's reader on the memory image (no path) or on the file at `path`. Whether the
// archive being written lives on disk stays as the writer's open left it.
void* OpenLibraryReader(zipstorage* archive, const char* path) {
  archive->streamError = 0;
  zlib_filefunc64_def table;
  FillZipStreamFunctions64(&table);
  table.opaque = archive;
  const DWORD onDisk = archive->onDisk;
  void* reader = unzOpen2_64(path, &table);
  if (path || archive->writer) archive->onDisk = onDisk;
  return reader;
}

// An archive of no member: its end record alone (with its comment, if any) at the very start.
// The zip library takes an end record at offset 0 for one not found and refuses the archive, so
// such an archive is read here: `head` holds its first 22 bytes (or fewer when it is shorter).
bool EmptyArchive(const BYTE* head, uint64_t length) {
  constexpr uint64_t kEndRecord = 22;
  if (length < kEndRecord || length > kEndRecord + 0xFFFF) return false;
  if (head[0] != 'P' || head[1] != 'K' || head[2] != 5 || head[3] != 6) return false;
  for (int i = 4; i < 20; ++i)
    if (head[i]) return false;  // disk numbers, member counts, directory size and place
  return uint64_t(head[20] | head[21] << 8) == length - kEndRecord;
}

// Installs the directory of an empty archive of `length` bytes (no reader of the library's).
bool InstallEmptyDirectory(zipstorage* archive, uint64_t length) {
  auto* d = new (std::nothrow) ZipDirectory;
  if (!d) return false;
  d->length = length;
  FreeZipDirectory(archive);
  archive->directory = d;
  return true;
}

void ReportExtraction(const char* what, const std::string& name, const char* folder) {
  AddInLogMessageText("Zip: %s '%s' below %s", ERR_FAILURE, what, name.c_str(), folder);
}

// A member passed over: logged, and told to the caller's report.
void ReportSkip(const SkipReason& why, const std::string& name, const char* folder,
                ZipExtractReport* report) {
  ReportExtraction(why.log, name, folder);
  if (report) report->skipped.push_back({name, why.words});
}

// A member the target cannot take at `path` (a level in its way, a name refused): passed over
// like the others; the fault its walk or file recorded is no stop and is taken back.
void ReportPathSkip(const std::string& path, int error, const std::string& name, const char* folder,
                    ZipExtractReport* report) {
  const std::string words = TargetInTheWay(path, error);
  AddInLogMessageText("Zip: skipped the member '%s' below %s: %s", ERR_FAILURE, name.c_str(), folder,
                      words.c_str());
  if (report) report->skipped.push_back({name, words});
  ClearFileFault();
}

}  // namespace

void FileTimeToTimeDate(long long seconds, TIMEDATE* out) {
  if (!out) return;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) {
    *out = TimeDateFromUnix(seconds, 0);
    return;
  }
  TIME fields{};
  fields.year = local.tm_year + 1900;
  fields.month = local.tm_mon + 1;
  fields.day = local.tm_mday;
  fields.weekday = local.tm_wday + 1;
  fields.hour = local.tm_hour;
  fields.minute = local.tm_min;
  fields.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  fields.hundredth = 0;
  fields.dst = local.tm_isdst > 0 ? 1 : 0;
  // The zone is the standard offset, positive west, hours + 100 * minutes.
  const long east = local.tm_gmtoff - (fields.dst ? 3600 : 0);
  const long magnitude = std::labs(east);
  const int zone = static_cast<int>(magnitude / 3600 + 100 * ((magnitude % 3600) / 60));
  fields.zone = east > 0 ? -zone : zone;
  if (TimeLocalToGM(&fields) != NOERROR) {
    *out = TimeDateFromUnix(seconds, 0);
    return;
  }
  *out = fields.GM;
}

STATUS LoadZipFile(zipstorage* archive, const char* path) {
  if (!archive || !path) return ERR_FAILURE;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return ERR_FAILURE;
  struct stat st;
  off_t length = -1;
  if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && fseeko(f, 0, SEEK_END) == 0)
    length = ftello(f);
  if (length < 0) {
    std::fclose(f);
    return ERR_FAILURE;
  }
  if (uint64_t(length) > 0xFFFFFFFEu) {
    std::fclose(f);
    return ERR_MEMORY;
  }
  if (archive->reader) CloseZipReader(archive);
  if (!archive->NewImage(DWORD(length), false)) {
    std::fclose(f);
    return ERR_MEMORY;
  }
  const size_t got = length > 0 && fseeko(f, 0, SEEK_SET) == 0
                         ? std::fread(archive->buffer, 1, size_t(length), f)
                         : 0;
  if (got != size_t(length)) {
    archive->FreeImage();
    std::fclose(f);
    return ERR_FAILURE;
  }
  struct statx times;
  if (::statx(fileno(f), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &times) != 0 ||
      !(times.stx_mask & STATX_MTIME)) {
    std::fclose(f);
    return ERR_ZIP_FILE_TIMES;
  }
  const long long born =
      (times.stx_mask & STATX_BTIME) ? times.stx_btime.tv_sec : times.stx_mtime.tv_sec;
  FileTimeToTimeDate(born, &archive->created);
  FileTimeToTimeDate(times.stx_mtime.tv_sec, &archive->modified);
  if (!archive->SetPackagePath(path)) {
    std::fclose(f);
    return ERR_MEMORY;
  }
  return std::fclose(f) == 0 ? NOERROR : ERR_FAILURE;
}

STATUS SetZipBuffer(zipstorage* archive, const void* bytes, DWORD length) {
  if (!archive || !bytes || length == 0) return ERR_FAILURE;
  if (archive->reader) CloseZipReader(archive);
  if (!archive->NewImage(length, false)) return ERR_MEMORY;
  std::memcpy(archive->buffer, bytes, length);
  return NOERROR;
}

int OpenZipReader(zipstorage* archive) {
  if (!archive) return -1;
  if (archive->reader) CloseZipReader(archive);
  archive->reader = OpenLibraryReader(archive, nullptr);
  if (!archive->reader)
    return archive->buffer && EmptyArchive(archive->buffer, archive->size) &&
                   InstallEmptyDirectory(archive, archive->size)
               ? 0
               : -1;
  if (!ReadZipDirectory(archive, archive->size, false)) {
    CloseZipReader(archive);
    return -1;
  }
  return 0;
}

int OpenZipFileReader(zipstorage* archive, const char* path) {
  if (!archive || !path) return -1;
  if (archive->reader) CloseZipReader(archive);
  // One disk stream at a time: a writer on disk holds it.
  if (archive->file) return -1;
  archive->reader = OpenLibraryReader(archive, path);
  struct stat st;
  if (!archive->reader) {
    // The library closed the file when it refused it.
    if (archive->file) ZipStreamClose(archive, archive->file);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    BYTE head[22] = {};
    const bool empty = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                       EmptyArchive(head, uint64_t(st.st_size));
    if (fd >= 0) ::close(fd);
    return empty && InstallEmptyDirectory(archive, uint64_t(st.st_size)) ? 0 : -1;
  }
  if (!archive->reader || !archive->file || ::fstat(fileno(archive->file), &st) != 0 ||
      !ReadZipDirectory(archive, uint64_t(st.st_size), true)) {
    if (archive->reader) CloseZipReader(archive);
    if (archive->file) ZipStreamClose(archive, archive->file);
    return -1;
  }
  return 0;
}

zipentry* ListZipEntries(zipstorage* archive, int) {
  if (!archive || !archive->reader || !archive->directory) return nullptr;
  std::vector<const char*> names;
  for (const ZipMember& m : archive->directory->members) {
    if (m.name.empty()) continue;
    if (m.name.size() >= kZipListNameSize) {
      AddInLogMessageText("Zip: member name of %lu bytes left out (%.40s...)", NOERROR,
                          static_cast<unsigned long>(m.name.size()), m.name.c_str());
      continue;
    }
    names.push_back(m.name.c_str());
  }
  if (names.empty()) return nullptr;
  zipentry* head = zipentry::CreateList(archive->session, names.data(), names.size());
  if (!head) {
    AddInLogMessageText("Zip: no memory to list %lu members", ERR_MEMORY,
                        static_cast<unsigned long>(names.size()));
    return nullptr;
  }
  for (zipentry* e = head; e; e = e->next) e->flags = kZipEntryListed;
  return head;
}

int CloseZipReader(zipstorage* archive) {
  if (!archive) return UNZ_PARAMERROR;
  // An empty archive has a directory and no reader of the library's.
  int result = archive->reader || !archive->directory ? unzClose(archive->reader) : UNZ_OK;
  archive->reader = nullptr;
  FreeZipDirectory(archive);
  return result;
}

zipentry* FindZipEntry(zipstorage* archive, char* path, int) {
  if (!archive || !path) return nullptr;
  char style = 0;
  for (const zipentry* e = archive->firstEntry; e && !style; e = e->next) {
    if (std::strchr(e->name, '/')) style = '/';
    else if (std::strchr(e->name, '\\')) style = '\\';
  }
  if (style) {
    const char other = style == '/' ? '\\' : '/';
    for (char* p = path; *p; ++p)
      if (*p == other) *p = style;
  }
  const char* rest = path;
  if (rest[0] == '.' && IsSeparator(rest[1])) rest += 2;
  while (rest[0] == '.' && rest[1] == '.' && IsSeparator(rest[2])) rest += 3;
  for (zipentry* e = archive->firstEntry; e; e = e->next)
    if (strcasecmp(e->name, rest) == 0) return e;
  return nullptr;
}

int ExtractCurrentZipEntry(zipstorage* archive, zipentry* entry, int replace,
                           const char* password, const char*) {
  if (!archive || !entry || !archive->reader) return kZipInternalError;
  char name[kZipExtractNameSize];
  unz_file_info info;
  int r = CurrentZipMemberName(archive->reader, name, sizeof name, &info);
  if (r < 0) return r;
  if (entry->flags & kZipEntryHasData) {
    if (!replace) return 2;
    entry->ReleaseData();
  } else if (entry->data) {
    entry->ReleaseData();
  }
  // A size the member's data cannot yield is refused before anything is read.
  if (!PlausibleMemberSize(ArchiveLength(archive), info.compression_method,
                           info.compressed_size, info.uncompressed_size))
    return UNZ_BADZIPFILE;
  if (info.uncompressed_size > 0x7FFFFFFFu) return kZipNoMemory;
  if (unzOpenCurrentFilePassword(archive->reader, password) != UNZ_OK) return kZipInternalError;
  // The buffer grows as the data arrives, never past the size the header claims: a claim is
  // not allocated (nor zero-filled) before the bytes that back it have been inflated.
  const DWORD claimed = DWORD(info.uncompressed_size);
  DWORD total = 0;
  int read = 0;
  while (total < claimed) {
    if (total == entry->capacity) {
      const DWORD room = entry->capacity ? entry->capacity : kZipExtractPiece;
      if (!entry->GrowBuffer(room < claimed - total ? room : claimed - total, __LINE__, __FILE__)) {
        read = kZipNoMemory;
        break;
      }
    }
    read = unzReadCurrentFile(archive->reader, entry->data + total, entry->capacity - total);
    if (read <= 0) break;
    total += DWORD(read);
  }
  // Closing checks the CRC of a member read to its end.
  const int closed = unzCloseCurrentFile(archive->reader);
  if (read >= 0 && total == claimed) {
    entry->size = total;
    if (closed == UNZ_OK) {
      entry->flags = static_cast<WORD>(entry->flags | kZipEntryHasData);
      return 0;
    }
    entry->ReleaseData();
    return closed;
  }
  entry->ReleaseData();
  if (read < 0) return read;
  return total == 0 ? UNZ_BADZIPFILE : int(total);
}

int LocateAndExtractZipEntry(zipstorage* archive, zipentry* entry, int, int replace) {
  if (!archive || !entry || !entry->name || !archive->reader) return 2;
  // The exact name first: two members may differ only in letter case.
  const ZipMember* member = FindZipMember(archive->directory, entry->name);
  if (!member || GoToZipMember(archive, *member) != UNZ_OK) return 2;
  return ExtractCurrentZipEntry(archive, entry, replace, nullptr, entry->name) == 0 ? 0 : 1;
}

bool IsSafeZipMemberName(const char* name) {
  if (!name || !*name) return false;
  const std::string s = Slashed(name);
  if (s[0] == '/') return false;
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    if (s.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

STATUS SetExtractedFileTimes(const char* path, DWORD dosDateTime) {
  if (!path) return ERR_BAD_ARG;
  std::time_t seconds;
  if (!DosTimeToSeconds(dosDateTime, &seconds)) return ERR_BAD_ARG;
  const TIMEDATE modified = TimeDateFromUnix(static_cast<long long>(seconds), 0);
  return OSSetFileTimes(path, &modified);
}

int ExtractAllZipEntries(zipstorage* archive, int, const char* folder, ZipExtractReport* report) {
  if (report) *report = ZipExtractReport{};
  ClearFileFault();
  if (!archive || !folder || !*folder) return 1;
  if (!archive->directory || (!archive->reader && !archive->directory->members.empty())) return 2;
  const ZipDirectory& d = *archive->directory;
  if (d.error != UNZ_OK) {
    AddInLogMessageText("Zip: nothing extracted below %s: the directory is damaged (%d)",
                        ERR_FAILURE, folder, d.error);
    if (report) report->refusal = "its directory is damaged";
    return d.error;
  }
  std::string base(folder);
  while (base.size() > 1 && IsPathSeparator(base.back())) base.pop_back();
  std::vector<const SkipReason*> skipped;
  const ZipMember* culprit = nullptr;
  if (const char* refusal = ScreenMembers(archive, d, base.size(), &skipped, &culprit)) {
    ReportExtraction(refusal, culprit->path, folder);
    if (report) report->refusal = "members share their stored data (" + culprit->path + ")";
    return 1;
  }
  // What the extraction makes (folders, new files, and the files it replaces, which are kept
  // aside until it ends) goes again when it stops; the target is the caller's own path, so
  // links on the way to it are followed.
  FileRun made;
  if (MakeFolders(base) != 0) {
    ReportExtraction("could not create the target folder for", "", folder);
    if (report) report->stopped = true;
    return 1;
  }
  const int root = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    RecordFileFault(base, errno);
    ReportExtraction("could not open the target folder for", "", folder);
    if (report) report->stopped = true;
    return 1;
  }
  ScreenClaims(d, ::fpathconf(root, _PC_NAME_MAX), &skipped);
  auto* piece = static_cast<BYTE*>(
      AllocZipBytes(archive->session, kZipExtractPiece, 0, __LINE__, __FILE__));
  int result = piece ? 0 : 1;
  // A member at fault is passed over and the rest extracted (answered 1 at the end); a target
  // that cannot take a file or folder stops the walk, and then nothing is left. Every file is
  // written under a temporary name first and takes its own only when all are whole, so the
  // target never holds part of the archive.
  bool stop = !piece;
  FolderWalk walk(root, base);
  MemberTimes times;
  std::vector<std::unique_ptr<StagedMember>> staged;
  for (size_t i = 0; i < d.members.size() && !stop; ++i) {
    const ZipMember& m = d.members[i];
    if (skipped[i]) {
      ReportSkip(*skipped[i], m.path, folder, report);
      result = 1;
      continue;
    }
    std::vector<std::string> levels = Levels(m.path);
    // A folder the walk cannot make or open: the member's own path in the way passes it over,
    // anything else stops the run.
    auto walkFailed = [&](const char* what) {
      result = 1;
      if (MemberPathError(walk.FailedError())) {
        ReportPathSkip(walk.FailedPath(), walk.FailedError(), m.path, folder, report);
        return;
      }
      ReportExtraction(what, m.path, folder);
      stop = true;
    };
    if (IsPathSeparator(m.path.back())) {
      if (walk.Open(levels, levels.size()) < 0) {
        walkFailed("could not create the folder");
      } else if (m.unpacked > 0) {
        // The folder is made; the bytes it carries belong to no file ("./" with data).
        ReportSkip(kFolderData, m.path, folder, report);
        result = 1;
      }
      continue;
    }
    if (levels.empty()) {
      ReportSkip(kNameless, m.path, folder, report);
      result = 1;
      continue;
    }
    const int parent = walk.Open(levels, levels.size() - 1);
    if (parent < 0) {
      walkFailed("could not create the folder of");
      continue;
    }
    if (GoToZipMember(archive, m) != UNZ_OK) {
      result = 2;
      stop = true;
      continue;
    }
    auto member = std::make_unique<StagedMember>();
    switch (StageMemberFile(archive->reader, parent, levels.back(), piece, kZipExtractPiece, m,
                            &times, member->file)) {
      case Written::kDone:
        member->levels = std::move(levels);
        staged.push_back(std::move(member));
        break;
      case Written::kNoFile:
        result = 1;
        // A folder where the file goes, a name the file system refuses: this member only.
        if (MemberPathError(member->file.Error())) {
          ReportPathSkip(LevelPath(base, levels, levels.size()), member->file.Error(), m.path, folder,
                         report);
          break;
        }
        // The file's own record names it inside its folder: the user knows it by its path.
        RecordFileFault(LevelPath(base, levels, levels.size()), member->file.Error());
        ReportExtraction("could not write", m.path, folder);
        stop = true;
        break;
      case Written::kBadMember:
        ReportSkip(kDamaged, m.path, folder, report);
        result = 1;
        break;
    }
  }
  // Every staged file takes its name; the folders are opened again (the walk keeps one open).
  size_t committed = 0;
  while (!stop && committed < staged.size()) {
    StagedMember& member = *staged[committed];
    const int parent = walk.Open(member.levels, member.levels.size() - 1);
    member.file.Rebind(parent);
    if (parent < 0 || member.file.Commit()) {
      const std::string path = LevelPath(base, member.levels, member.levels.size());
      if (parent >= 0) RecordFileFault(path, member.file.Error());
      ReportExtraction("could not write", path, folder);
      result = 1;
      stop = true;
      break;
    }
    ++committed;
  }
  // Stopped: the staged files that did not take their names go (`made` takes the rest). A
  // folder that cannot be opened again leaves its file's descriptor unset, never a stale one.
  for (size_t i = committed; i < staged.size(); ++i) {
    StagedMember& member = *staged[i];
    member.file.Rebind(walk.Open(member.levels, member.levels.size() - 1));
    member.file.Discard();
  }
  staged.clear();
  if (!stop) made.Keep();
  else if (report) report->stopped = true;
  TOLVA_FREE(archive->session, piece);
  ::close(root);
  return result;
}
