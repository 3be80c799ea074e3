#include "zip/reader.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "zip/streams.h"
#include "zip/writer.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Slashed(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Creates `path` and every missing level from `from` on (the part before it must exist).
bool MakeFolders(const std::string& path, size_t from) {
  for (size_t i = from; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (i == 0) continue;
    std::string level = path.substr(0, i);
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Writes the bytes to a temporary file beside `target` and renames it into place.
bool WriteWholeFile(const std::string& target, const BYTE* data, DWORD size) {
  const size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     ".zipx-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;
  for (DWORD done = 0; ok && done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += DWORD(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Deflate writes at least two bits for a match of at most 258 bytes, so no stream inflates to
// more than 1,032 times its own length.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Whether the member's stored data, which must lie inside the image, can give the size its
// header claims: a stored member holds exactly its bytes, a deflated one at most the ratio
// above (an encrypted member's 12-byte header only makes it smaller). Other methods are left
// to the library, which refuses what it cannot decode before anything is allocated.
bool PlausibleMemberSize(const zipstorage* archive, const unz_file_info& info) {
  const uint64_t packed = info.compressed_size;
  if (packed > archive->size) return false;
  if (info.compression_method == 0) return info.uncompressed_size <= packed;
  if (info.compression_method == Z_DEFLATED)
    return info.uncompressed_size <= packed * kDeflateMaxRatio;
  return true;
}

void ReportExtraction(const char* what, const char* name, const char* folder) {
  AddInLogMessageText("Zip: %s '%s' below %s", ERR_FAILURE, what, name, folder);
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
  archive->streamError = 0;
  zlib_filefunc_def table;
  FillZipStreamFunctions(&table);
  table.opaque = archive;
  // The reader always works on the memory image; whether the archive being written lives on
  // disk stays as the writer's open left it.
  const DWORD onDisk = archive->onDisk;
  archive->reader = unzOpen2(nullptr, &table);
  if (archive->writer) archive->onDisk = onDisk;
  return archive->reader ? 0 : -1;
}

zipentry* ListZipEntries(zipstorage* archive, int) {
  if (!archive || !archive->reader) return nullptr;
  unz_global_info global;
  if (unzGetGlobalInfo(archive->reader, &global) != UNZ_OK || global.number_entry == 0)
    return nullptr;
  zipentry* head = nullptr;
  zipentry* last = nullptr;
  int walk = unzGoToFirstFile(archive->reader);
  while (walk == UNZ_OK) {
    char name[kZipListNameSize];
    unz_file_info info;
    int r = CurrentZipMemberName(archive->reader, name, sizeof name, &info);
    if (r == kZipNameTooLong) {
      AddInLogMessageText("Zip: member name of %lu bytes left out (%.40s...)", NOERROR,
                          static_cast<unsigned long>(info.size_filename), name);
    } else if (r != UNZ_OK) {
      break;
    } else if (name[0]) {
      zipentry* entry = zipentry::Create(archive->session, name);
      if (!entry) {
        AddInLogMessageText("Zip: listing stopped at '%s'", ERR_MEMORY, name);
        break;
      }
      entry->flags = kZipEntryListed;
      entry->previous = last;
      if (last) last->next = entry;
      else head = entry;
      last = entry;
    }
    walk = unzGoToNextFile(archive->reader);
  }
  return head;
}

int CloseZipReader(zipstorage* archive) {
  if (!archive) return UNZ_PARAMERROR;
  int result = unzClose(archive->reader);
  archive->reader = nullptr;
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
  // The buffer is sized from the member's header before a byte is read, so a size its data
  // cannot yield is refused first: a few hundred bytes of archive must not be able to ask for
  // gigabytes.
  if (!PlausibleMemberSize(archive, info)) return UNZ_BADZIPFILE;
  // Opened before the buffer is made, so that a method the library cannot decode costs nothing.
  if (unzOpenCurrentFilePassword(archive->reader, password) != UNZ_OK) return kZipInternalError;
  if (info.uncompressed_size > 0) {
    if (info.uncompressed_size > 0x7FFFFFFFu ||
        !entry->GrowBuffer(DWORD(info.uncompressed_size), __LINE__, __FILE__)) {
      unzCloseCurrentFile(archive->reader);
      return kZipNoMemory;
    }
    entry->size = DWORD(info.uncompressed_size);
  }
  const int read = entry->ReadCurrentFile(archive->reader);
  const bool whole = read >= 0 && DWORD(read) == entry->size;
  // Closing checks the CRC of a member read to its end.
  const int closed = unzCloseCurrentFile(archive->reader);
  if (whole && closed == UNZ_OK) {
    entry->flags = static_cast<WORD>(entry->flags | kZipEntryHasData);
    return 0;
  }
  entry->ReleaseData();
  if (whole) return closed;
  if (read == 0) return UNZ_BADZIPFILE;
  return read;
}

int LocateAndExtractZipEntry(zipstorage* archive, zipentry* entry, int, int replace) {
  if (!archive || !entry || !entry->name || !archive->reader) return 2;
  // The exact name first: two members may differ only in letter case.
  if (unzLocateFile(archive->reader, entry->name, 1) != UNZ_OK &&
      unzLocateFile(archive->reader, entry->name, 2) != UNZ_OK)
    return 2;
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
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return ERR_BAD_ARG;
  const TIMEDATE modified = TimeDateFromUnix(static_cast<long long>(seconds), 0);
  return OSSetFileTimes(path, &modified);
}

int ExtractAllZipEntries(zipstorage* archive, int replace, const char* folder) {
  if (!archive || !folder || !*folder) return 1;
  for (const zipentry* e = archive->firstEntry; e; e = e->next) {
    if (!IsSafeZipMemberName(e->name)) {
      ReportExtraction("refused the archive for its member", e->name, folder);
      return 1;
    }
  }
  std::string base(folder);
  while (base.size() > 1 && IsSeparator(base.back())) base.pop_back();
  for (zipentry* e = archive->firstEntry; e; e = e->next) {
    if (LocateAndExtractZipEntry(archive, e, 1, replace) == 2) return 2;
    if (!(e->flags & kZipEntryHasData)) {
      ReportExtraction("could not extract", e->name, folder);
      return 1;
    }
    unz_file_info info;
    if (unzGetCurrentFileInfo(archive->reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      info.dosDate = 0;
    const std::string target = JoinPath(base, Slashed(e->name));
    if (target.size() >= MAXPATH) {
      ReportExtraction("path too long for", e->name, folder);
      return 1;
    }
    const size_t below = base.size() + 1;
    if (e->size == 0 && IsSeparator(e->name[std::strlen(e->name) - 1])) {
      if (!MakeFolders(target, below)) {
        ReportExtraction("could not create the folder", e->name, folder);
        return 1;
      }
      continue;
    }
    const size_t slash = target.rfind('/');
    if (slash != std::string::npos && slash >= below && !MakeFolders(target.substr(0, slash), below)) {
      ReportExtraction("could not create the folder of", e->name, folder);
      return 1;
    }
    if (!WriteWholeFile(target, e->data, e->size)) {
      ReportExtraction("could not write", e->name, folder);
      return 1;
    }
    if (info.dosDate && SetExtractedFileTimes(target.c_str(), DWORD(info.dosDate)) != NOERROR) {
      ReportExtraction("could not set the time of", e->name, folder);
      return 1;
    }
  }
  return 0;
}
