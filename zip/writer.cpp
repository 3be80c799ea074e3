#include "zip/writer.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/memory.h"
#include "zip/streams.h"

namespace {

constexpr uint64_t kMaxMember = 0xFFFFFFFEu;  // members stay below the 32-bit size field
constexpr size_t kMaxMemberName = 0xFFFF;     // the name length is a 16-bit field
// Base64 characters decoded per piece: a multiple of four, so pieces decode independently,
// and small enough that a piece's bytes fit the session's return buffer.
constexpr DWORD kBase64PieceChars = 65340;
static_assert(kBase64PieceChars % 4 == 0);
static_assert(kBase64PieceChars / 4 * 3 <= kSessionReturnBufferSize);
static_assert(kZipFilePiece < kSessionReturnBufferSize);

bool IsFolderName(const char* name) {
  size_t n = std::strlen(name);
  return n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
}

zip_fileinfo MemberFacts(const char* name) {
  zip_fileinfo zi;
  std::memset(&zi, 0, sizeof zi);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  zi.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  zi.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  zi.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  zi.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  zi.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);    // 0 to 11
  zi.tmz_date.tm_year = static_cast<uInt>(local.tm_year);  // years since 1900
  zi.dosDate = 0;  // the library builds the stored date from the fields above
  const uLong attributes = IsFolderName(name) ? 16 : 0;
  zi.internal_fa = attributes;
  zi.external_fa = attributes;
  return zi;
}

// Removes what a failed write left at `path`, when that is a regular file.
void RemovePartialFile(const char* path) {
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
}

int AddFileCommon(LSXLsiSession* session, zipstorage* archive, const char* name,
                  const char* path, bool belowFolder) {
  if (!session || !archive || !name || !path) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (!f && belowFolder) {
    char joined[kSessionTextSlotSize];
    if (JoinPath(joined, sizeof joined, session->textSlot2, path) == NOERROR)
      f = std::fopen(joined, "rb");
  }
  if (!f) return -1;
  off_t length = -1;
  if (fseeko(f, 0, SEEK_END) == 0) length = ftello(f);
  if (length <= 0 || uint64_t(length) > kMaxMember || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return -1;
  }
  BYTE* piece = reinterpret_cast<BYTE*>(session->returnBuffer);
  uint64_t remaining = uint64_t(length);
  bool first = true;
  int result = 0;
  while (remaining > 0) {
    const size_t want = remaining < kZipFilePiece ? size_t(remaining) : kZipFilePiece;
    const size_t n = std::fread(piece, 1, want, f);
    if (n == 0) break;
    result = AddZipData(archive, name, piece, DWORD(n), first, n >= remaining, 0);
    first = false;
    remaining -= n;
    if (result != 0) break;
  }
  if (result == 0 && remaining > 0) {
    // The file gave fewer bytes than its length: close the member and report it.
    if (!first) AddZipData(archive, name, piece, 0, 0, 1, 0);
    result = ZIP_ERRNO;
  }
  std::fclose(f);
  return result;
}

}  // namespace

int OpenZipWriter(zipstorage* archive, int mode, const char* path) {
  if (!archive || archive->writer) return -1;
  if (!path) {
    // The reader works on the memory image: a memory writer would take it away.
    if (archive->reader) return -1;
    if (!archive->NewImage(kZipStartBuffer, true)) return -1;
    archive->size = 0;
  } else if (!archive->reader) {
    archive->FreeImage();
  }
  archive->streamError = 0;
  zlib_filefunc_def table;
  FillZipStreamFunctions(&table);
  table.opaque = archive;
  archive->writer =
      zipOpen2(path, mode == kZipAddInZip ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE,
               nullptr, &table);
  if (!archive->writer) {
    // The library does not close a file it opened when it then finds no archive in it.
    if (archive->file) {
      std::fclose(archive->file);
      archive->file = nullptr;
    }
    return -1;
  }
  return 0;
}

int AddZipData(zipstorage* archive, const char* name, const void* bytes, DWORD length, int start,
               int finish, int stored) {
  if (!archive || !name || !bytes) return kZipInternalError;
  if (start) {
    if (std::strlen(name) > kMaxMemberName) return ZIP_PARAMERROR;
    zip_fileinfo facts = MemberFacts(name);
    int r = zipOpenNewFileInZip(archive->writer, name, &facts, nullptr, 0, nullptr, 0, nullptr,
                                stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (r != ZIP_OK) return r;
    r = RecordZipEntry(archive, name, nullptr, 0);
    if (r != 0) return r;
  }
  if (length > 0) {
    int r = zipWriteInFileInZip(archive->writer, bytes, length);
    if (r < 0) return r;
  }
  if (finish) {
    int r = zipCloseFileInZip(archive->writer);
    if (r != ZIP_OK) return r;
  }
  return 0;
}

int RecordZipEntry(zipstorage* archive, const char* name, const void* bytes, DWORD length) {
  if (!archive) return -1;
  if (!name || (length > 0 && !bytes)) return kZipInternalError;
  zipentry* entry = nullptr;
  if (!archive->firstEntry) {
    entry = zipentry::Create(archive->session, name);
    if (!entry) return kZipNoMemory;
    entry->sequence = 1;
    archive->firstEntry = entry;
  } else {
    zipentry* at = archive->firstEntry;
    while (at->next && strcasecmp(at->name, name) != 0) at = at->next;
    if (strcasecmp(at->name, name) == 0) {
      entry = at;
    } else {
      entry = zipentry::Create(archive->session, name);
      if (!entry) return kZipNoMemory;
      entry->previous = at;
      entry->sequence = static_cast<WORD>(at->sequence + 1);
      at->next = entry;
    }
  }
  if (length > 0) {
    if (!entry->data && !entry->SetData(bytes, length, __LINE__, __FILE__)) return kZipNoMemory;
    entry->flags = static_cast<WORD>((entry->flags & ~(kZipEntryListed | kZipEntryWritten)) |
                                     kZipEntryHasData);
  } else {
    // A member written anew without a copy: an older copy would no longer match it.
    if (entry->data) entry->ReleaseData();
    entry->flags = static_cast<WORD>((entry->flags & ~(kZipEntryListed | kZipEntryHasData)) |
                                     kZipEntryWritten);
  }
  return 0;
}

int CloseZipWriter(zipstorage* archive) {
  if (!archive) return ZIP_PARAMERROR;
  int result = zipClose(archive->writer, nullptr);
  archive->writer = nullptr;
  return result;
}

STATUS WriteZipToFile(zipstorage* archive, const char* path) {
  if (archive && archive->onDisk) return NOERROR;
  if (!archive || !archive->buffer || archive->size == 0 || !path) return ERR_FAILURE;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return ERR_FAILURE;
  const size_t written = std::fwrite(archive->buffer, 1, archive->size, f);
  const int closed = std::fclose(f);
  if (written != archive->size || closed != 0) {
    RemovePartialFile(path);
    return ERR_FAILURE;
  }
  return NOERROR;
}

int AddFileToZip(LSXLsiSession* session, zipstorage* archive, const char* name,
                 const char* path) {
  return AddFileCommon(session, archive, name, path, false);
}

int AddFolderFileToZip(LSXLsiSession* session, zipstorage* archive, const char* name,
                       const char* path) {
  return AddFileCommon(session, archive, name, path, true);
}

int AddBase64DataToZip(LSXLsiSession* session, zipstorage* archive, const char* name,
                       const char* text, int start, int finish, int stored) {
  if (!session || !archive || !name || !text) return kZipInternalError;
  const size_t total = std::strlen(text);
  if (total > 0xFFFFFFFFu) return ZIP_PARAMERROR;
  BYTE* out = reinterpret_cast<BYTE*>(session->returnBuffer);
  size_t at = 0;
  bool first = true;
  do {
    size_t end = at;
    DWORD characters = 0;
    while (end < total && characters < kBase64PieceChars) {
      if (Base64DecodeChar(static_cast<unsigned char>(text[end])) >= 0) ++characters;
      ++end;
    }
    DWORD decoded = 0;
    if (Base64Decode(text + at, DWORD(end - at), out, DWORD(kSessionReturnBufferSize), &decoded))
      return kZipInternalError;
    const bool last = end >= total;
    int r = AddZipData(archive, name, out, decoded, start && first, finish && last, stored);
    if (r != 0) return r;
    first = false;
    at = end;
  } while (at < total);
  return 0;
}

int CurrentZipMemberName(void* reader, char* name, DWORD size, void* info) {
  if (!reader || !name || size < 2 || !info) return kZipInternalError;
  auto* fileInfo = static_cast<unz_file_info*>(info);
  // The library terminates the name only when it is shorter than the buffer it is given.
  int r = unzGetCurrentFileInfo(reader, fileInfo, name, size - 1, nullptr, 0, nullptr, 0);
  name[size - 1] = 0;
  if (r != UNZ_OK) return r;
  if (fileInfo->size_filename > size - 1) return kZipNameTooLong;
  return UNZ_OK;
}

int CopyZipMembers(zipstorage* archive, int before) {
  if (!archive || !archive->reader || !archive->writer) return kZipInternalError;
  auto* piece = static_cast<BYTE*>(
      AllocZipBytes(archive->session, kZipCopyPiece, 0, __LINE__, __FILE__));
  if (!piece) return kZipInternalError;
  unz_global_info global;
  int walk = unzGetGlobalInfo(archive->reader, &global);
  int result = 0;
  bool copying = before != 0;
  if (walk == UNZ_OK && global.number_entry > 0) walk = unzGoToFirstFile(archive->reader);
  else if (walk == UNZ_OK) walk = UNZ_END_OF_LIST_OF_FILE;
  while (walk == UNZ_OK && result == 0) {
    char name[256];
    unz_file_info info;
    result = CurrentZipMemberName(archive->reader, name, sizeof name, &info);
    if (result == kZipNameTooLong) result = ZIP_PARAMERROR;  // cannot be copied under its name
    if (result != 0) break;
    if (strcasecmp(name, "content.xml") == 0) {
      copying = before == 0;
    } else if (copying) {
      result = unzOpenCurrentFilePassword(archive->reader, nullptr);
      if (result != UNZ_OK) break;
      bool first = true;
      for (;;) {
        int n = unzReadCurrentFile(archive->reader, piece, kZipCopyPiece);
        if (n <= 0) {
          result = n;
          break;
        }
        result = AddZipData(archive, name, piece, DWORD(n), first, 0, 0);
        first = false;
        if (result != 0) break;
      }
      if (result == 0) result = AddZipData(archive, name, piece, 0, first, 1, 0);
      // Closing the member checks its CRC.
      const int closed = unzCloseCurrentFile(archive->reader);
      if (result == 0) result = closed;
      if (result != 0) break;
    }
    walk = unzGoToNextFile(archive->reader);
  }
  if (result == 0 && walk != UNZ_END_OF_LIST_OF_FILE) result = walk;
  TOLVA_FREE(archive->session, piece);
  return result;
}
