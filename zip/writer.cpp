#include "zip/writer.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/memory.h"
#include "zip/directory.h"
#include "zip/reader.h"
#include "zip/streams.h"

namespace {

// A member whose size may pass the 32-bit size fields (deflating data that does not shrink
// adds a little) is written with zip64 sizes; readers take those from 4.5 on.
constexpr uint64_t kZip64From = 0xFF000000u;
constexpr size_t kMaxMemberName = 0xFFFF;     // the name length is a 16-bit field
constexpr uLong kMadeOnNtfs = 11 << 8 | 20;   // version made by: host NTFS, format 2.0
constexpr unsigned kUnixFileMode = 0100644;    // a plain file, rw-r--r--
constexpr unsigned kUnixFolderMode = 040755;   // a folder, rwxr-xr-x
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

zip_fileinfo MemberFacts(const zipstorage* archive, const char* name) {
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
  if (archive->fileSystemNames) {
    // Unix attributes in the high half (unzip gives a file made on Unix the mode it finds
    // there, none at all for 0), the DOS folder bit in the low one.
    const size_t n = std::strlen(name);
    const bool folder = n > 0 && name[n - 1] == '/';
    zi.external_fa = folder ? uLong(kUnixFolderMode) << 16 | 16 : uLong(kUnixFileMode) << 16;
    return zi;
  }
  const uLong attributes = IsFolderName(name) ? 16 : 0;
  zi.internal_fa = attributes;
  zi.external_fa = attributes;
  return zi;
}

// The stored form of a member's name and the flag it needs: a file-system name's own bytes (the
// UTF-8 flag when they are UTF-8 outside ASCII, none for bytes of another character set, as
// zip programs on Unix store them), else the library's text as UTF-8 (StoredZipName).
std::string StoredNameOf(const zipstorage* archive, const char* name, uLong* flag) {
  if (!archive->fileSystemNames) return StoredZipName(name, flag);
  const size_t length = std::strlen(name);
  *flag = 0;
  bool ascii = true;
  for (size_t i = 0; i < length; ++i) ascii = ascii && static_cast<unsigned char>(name[i]) < 0x80;
  if (!ascii && IsUtf8(name, length)) *flag = kZipUtf8NameFlag;
  return std::string(name, length);
}

// The name an entry of the list gets: the library's text.
std::string EntryNameOf(const zipstorage* archive, const char* name) {
  return archive->fileSystemNames ? LmbcsFromUtf8(name) : std::string(name);
}

std::string Folded(const char* name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

// The archive's entry index, rebuilt when the list no longer matches it; null when memory runs
// out (the list is then walked).
ZipEntryIndex* EntryIndex(zipstorage* archive) {
  ZipEntryIndex* index = archive->entryIndex;
  if (index && index->head == archive->firstEntry && (!index->tail || !index->tail->next))
    return index;
  try {
    if (!index) index = archive->entryIndex = new ZipEntryIndex;
    index->head = archive->firstEntry;
    index->tail = nullptr;
    index->folded.clear();
    for (zipentry* e = archive->firstEntry; e; e = e->next) {
      index->folded.insert(Folded(e->name));
      index->tail = e;
    }
    return index;
  } catch (const std::bad_alloc&) {
    delete archive->entryIndex;
    archive->entryIndex = nullptr;
    return nullptr;
  }
}

// Records a member in the entry list (RecordZipEntry); `created` (may be null) gets the entry
// when one was made for it, else null. The entry of a name is the first of the list that
// matches it without regard to case; a new one goes last.
int RecordEntry(zipstorage* archive, const char* name, const void* bytes, DWORD length,
                zipentry** created) {
  if (created) *created = nullptr;
  if (!archive) return -1;
  if (!name || (length > 0 && !bytes)) return kZipInternalError;
  ZipEntryIndex* index = EntryIndex(archive);
  std::string key;
  zipentry* entry = nullptr;
  zipentry* last = nullptr;
  if (index) {
    key = Folded(name);
    last = index->tail;
    if (index->folded.count(key))
      for (zipentry* at = archive->firstEntry; at && !entry; at = at->next)
        if (strcasecmp(at->name, name) == 0) entry = at;
  } else {
    for (zipentry* at = archive->firstEntry; at && !entry; at = at->next) {
      if (strcasecmp(at->name, name) == 0) entry = at;
      last = at;
    }
  }
  if (!entry) {
    entry = CreateZipEntry(archive, name);
    if (!entry) return kZipNoMemory;
    entry->previous = last;
    entry->sequence = static_cast<WORD>(last ? last->sequence + 1 : 1);
    if (last) last->next = entry;
    else archive->firstEntry = entry;
    if (created) *created = entry;
    if (index) {
      try {
        index->folded.insert(key);
        index->head = archive->firstEntry;
        index->tail = entry;
      } catch (const std::bad_alloc&) {
        index->head = nullptr;  // rebuilt on the next call
      }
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

// Starts a member: its name as stored (UTF-8, with the UTF-8 flag when it needs one) and the
// fixed member facts. The library's code; the member is recorded only when it started
// (`created` as for RecordEntry).
int StartMember(zipstorage* archive, const char* name, int stored, zipentry** created, bool zip64 = false) {
  if (created) *created = nullptr;
  uLong flag = 0;
  const std::string storedName = StoredNameOf(archive, name, &flag);
  if (storedName.size() > kMaxMemberName) return ZIP_PARAMERROR;
  zip_fileinfo facts = MemberFacts(archive, name);
  // A UTF-8 name is marked as made on NTFS: unzip reads names from FAT as code page 437 even
  // when they carry the UTF-8 flag, names from NTFS by the flag. The attributes mean the same
  // on both. A file-system name is marked as made on Unix: readers then take its bytes as
  // they are and a "\" in it for a character, not a separator.
  const uLong madeBy = archive->fileSystemNames ? kZipMadeOnUnix : flag ? kMadeOnNtfs : 0;
  int r = zipOpenNewFileInZip4_64(archive->writer, storedName.c_str(), &facts, nullptr, 0, nullptr,
                                  0, nullptr, stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                  -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy,
                                  flag, zip64 ? 1 : 0);
  if (r != ZIP_OK) return r;
  return RecordEntry(archive, EntryNameOf(archive, name).c_str(), nullptr, 0, created);
}

uint64_t Get(const BYTE* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void Put(BYTE* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = BYTE(v & 0xFF);
}

// The bytes of a closed archive, in its memory image or in its file. A memory image is changed
// in place; a file is only read (it is rewritten into a new file, see RewriteWithout), unless
// it is opened to be written (`writable`: Append).
class ClosedArchive {
 public:
  explicit ClosedArchive(zipstorage* archive, bool writable = false) : archive_(archive) {
    if (archive->writerPath) {
      // A device or a pipe (an archive written to /dev/stdout) has no bytes to read back.
      struct stat st;
      regular_ = ::stat(archive->writerPath, &st) == 0 && S_ISREG(st.st_mode);
      fd_ = regular_ ? ::open(archive->writerPath, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC) : -1;
      if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        length_ = uint64_t(st.st_size);
        mode_ = st.st_mode & 07777;
      }
    } else if (archive->buffer) {
      length_ = archive->size;
    }
  }
  ~ClosedArchive() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedArchive(const ClosedArchive&) = delete;
  ClosedArchive& operator=(const ClosedArchive&) = delete;

  bool OnDisk() const { return archive_->writerPath != nullptr; }
  bool Regular() const { return !OnDisk() || regular_; }
  int Descriptor() const { return fd_; }
  mode_t Mode() const { return mode_; }
  uint64_t Length() const { return length_; }
  bool Read(uint64_t at, void* out, size_t n) {
    if (at > length_ || n > length_ - at) return false;
    if (!OnDisk()) {
      std::memcpy(out, archive_->buffer + at, n);
      return true;
    }
    return ::pread(fd_, out, n, off_t(at)) == ssize_t(n);
  }
  // The memory image's bytes from `at` become `bytes`, and the image ends after them.
  bool ReplaceTail(uint64_t at, const std::vector<BYTE>& bytes) {
    if (OnDisk() || at > length_ || bytes.size() > length_ - at) return false;
    std::memmove(archive_->buffer + at, bytes.data(), bytes.size());
    const uint64_t length = at + bytes.size();
    std::memset(archive_->buffer + length, 0, size_t(length_ - length));
    archive_->size = DWORD(length);
    archive_->cursor = archive_->buffer;
    length_ = length;
    return true;
  }
  bool Open() const { return OnDisk() ? fd_ >= 0 : archive_->buffer != nullptr; }
  // The bytes from `at` become `bytes`, and the archive ends after them (it may grow). A file
  // must have been opened writable; its failure is recorded (RecordFileFault).
  bool WriteTail(uint64_t at, const std::vector<BYTE>& bytes) {
    if (at > length_) return false;
    const uint64_t length = at + bytes.size();
    if (OnDisk()) {
      if (::pwrite(fd_, bytes.data(), bytes.size(), off_t(at)) != ssize_t(bytes.size()) ||
          (length < length_ && ::ftruncate(fd_, off_t(length)) != 0)) {
        RecordFileFault(archive_->writerPath, errno ? errno : EIO);
        return false;
      }
      length_ = length;
      return true;
    }
    if (length > 0xFFFFFFFFu) return false;
    if (length > archive_->capacity && !GrowZipStreamBuffer(archive_, DWORD(length - archive_->capacity)))
      return false;
    std::memcpy(archive_->buffer + at, bytes.data(), bytes.size());
    if (length < length_) std::memset(archive_->buffer + length, 0, size_t(length_ - length));
    archive_->size = DWORD(length);
    archive_->cursor = archive_->buffer;
    length_ = length;
    return true;
  }

 private:
  zipstorage* archive_;
  int fd_ = -1;
  bool regular_ = false;
  mode_t mode_ = 0644;
  uint64_t length_ = 0;
};

// Writes the archive's first `keep` bytes and then `tail` into a new file beside it, and renames
// that over the archive only when every byte is written and synced: a failure on the way leaves
// the archive file as it was.
bool RewriteWithout(ClosedArchive& a, const char* path, uint64_t keep, const std::vector<BYTE>& tail) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::string temporary;
  LeftoverGuard leftover;
  if (CreateUniqueTempFile(folder.empty() ? "." : folder, ".zip-", ".tmp", &temporary, &leftover) !=
      NOERROR)
    return false;
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  bool ok = out >= 0;
  std::vector<BYTE> piece(ok ? kZipCopyPiece * 8 : 0);
  for (uint64_t at = 0; ok && at < keep;) {
    const size_t n = size_t(std::min<uint64_t>(piece.size(), keep - at));
    ok = a.Read(at, piece.data(), n) && WriteAllBytes(out, piece.data(), n);
    at += n;
  }
  ok = ok && WriteAllBytes(out, tail.data(), tail.size()) && ::fchmod(out, a.Mode()) == 0 &&
       ::fsync(out) == 0;
  if (out >= 0 && ::close(out) != 0) ok = false;
  ok = ok && ::rename(temporary.c_str(), path) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kZip64EndSize = 56;
constexpr uint64_t kZip64Version = 45;  // made by and needed: 4.5, zip64

// The directory records from `at` up to `end` of a closed archive, counted in 64 KiB windows;
// false when a record is not where the one before says.
bool CountDirectory(ClosedArchive& a, uint64_t at, uint64_t end, uint64_t* count) {
  std::vector<BYTE> window(std::max<size_t>(kZipCopyPiece * 8, kCentralSize + 3 * 0xFFFF));
  uint64_t base = at, filled = 0;
  *count = 0;
  while (at < end) {
    if (end - at < kCentralSize) return false;
    // The window holds what it can of [base, base + filled); a record past it is read anew.
    if (at < base || at + kCentralSize > base + filled) {
      base = at;
      filled = std::min<uint64_t>(window.size(), end - at);
      if (!a.Read(base, window.data(), size_t(filled))) return false;
    }
    const BYTE* record = window.data() + (at - base);
    if (Get(record, 4) != kCentralSignature) return false;
    at += kCentralSize + Get(record + 28, 2) + Get(record + 30, 2) + Get(record + 32, 2);
    ++*count;
  }
  return at == end;
}

// The zip library writes zip64's end record and its locator only when the directory starts
// at 4 GiB or later; a count of 65,535 members or more (the end record's 16-bit count then
// holds 0xFFFF, the sign to look in zip64's record) and a directory of 4 GiB or more need them
// too, or readers stop at the 65,535th member. This adds them to an archive the library has
// just closed: the directory's records are counted, and the records go between the directory
// and the end record. True when the archive is whole (added, or none needed).
bool CompleteZip64End(zipstorage* archive) {
  ClosedArchive a(archive, true);
  if (!a.Regular()) return true;  // written where it is: nothing can be read back
  const uint64_t length = a.Length();
  if (!a.Open() || length < kEndSize) return false;
  const uint64_t endAt = length - kEndSize;
  BYTE end[kEndSize];
  if (!a.Read(endAt, end, kEndSize) || Get(end, 4) != kEndSignature || Get(end + 20, 2) != 0) return false;
  BYTE locator[kLocatorSize];
  if (endAt >= kLocatorSize && a.Read(endAt - kLocatorSize, locator, kLocatorSize) &&
      Get(locator, 4) == kZip64LocatorSignature)
    return true;  // the library wrote them
  const uint64_t directoryAt = Get(end + 16, 4);
  // The library's 16-bit count stops at 0xFFFF and its 32-bit size field wraps: the
  // directory's own bytes, which end where the end record begins, tell both.
  if (directoryAt > endAt) return false;
  const uint64_t directorySize = endAt - directoryAt;
  if (Get(end + 10, 2) < 0xFFFF && directorySize < 0xFFFFFFFFu) return true;
  uint64_t count = 0;
  if (!CountDirectory(a, directoryAt, endAt, &count)) return false;
  std::vector<BYTE> tail(kZip64EndSize + kLocatorSize + kEndSize);
  BYTE* record = tail.data();
  Put(record, kZip64EndSignature, 4);
  Put(record + 4, kZip64EndSize - 12, 8);  // the record's size after this field
  Put(record + 12, kZip64Version, 2);
  Put(record + 14, kZip64Version, 2);
  Put(record + 16, 0, 4);  // this disk, and the directory's
  Put(record + 20, 0, 4);
  Put(record + 24, count, 8);
  Put(record + 32, count, 8);
  Put(record + 40, directorySize, 8);
  Put(record + 48, directoryAt, 8);
  BYTE* pointer = record + kZip64EndSize;
  Put(pointer, kZip64LocatorSignature, 4);
  Put(pointer + 4, 0, 4);
  Put(pointer + 8, endAt, 8);  // where the zip64 record begins: where the end record was
  Put(pointer + 16, 1, 4);     // disks
  BYTE* last = pointer + kLocatorSize;
  std::memcpy(last, end, kEndSize);
  for (int field : {8, 10}) Put(last + field, std::min<uint64_t>(count, 0xFFFF), 2);
  Put(last + 12, std::min<uint64_t>(directorySize, 0xFFFFFFFFu), 4);
  return a.WriteTail(endAt, tail);
}

// Closes the library's writer, then completes the end records (CompleteZip64End). The
// library's result, or ZIP_ERRNO when the records could not be completed.
int CloseLibraryWriter(zipstorage* archive) {
  const int closed = zipClose(archive->writer, nullptr);
  archive->writer = nullptr;
  if (closed != ZIP_OK) return closed;
  if (CompleteZip64End(archive)) return ZIP_OK;
  AddInLogMessageText("Zip: the archive's count of members could not be written to its zip64 records",
                      ERR_FAILURE);
  return ZIP_ERRNO;
}

// Takes the last member out of a closed archive the library wrote (no archive comment): its
// central record goes, the rest of the directory and the end records move to where its local
// header began, and the archive ends there (a file is rewritten beside itself and renamed into
// place). False, with the archive as it was, when the archive is not as the library leaves it,
// the last member is not `storedName` or the file cannot be rewritten.
bool DropLastMember(zipstorage* archive, const std::string& storedName) {
  ClosedArchive a(archive);
  const uint64_t length = a.Length();
  if (!a.Open() || length < kEndSize) return false;
  BYTE end[kEndSize];
  if (!a.Read(length - kEndSize, end, kEndSize) || Get(end, 4) != kEndSignature ||
      Get(end + 20, 2) != 0)
    return false;
  uint64_t count = Get(end + 10, 2);
  uint64_t directorySize = Get(end + 12, 4);
  uint64_t directoryAt = Get(end + 16, 4);
  // The zip64 end record and its locator, when the library wrote them.
  BYTE locator[kLocatorSize];
  std::vector<BYTE> zip64;
  uint64_t tailAt = length - kEndSize;
  if (length >= kEndSize + kLocatorSize &&
      a.Read(length - kEndSize - kLocatorSize, locator, kLocatorSize) &&
      Get(locator, 4) == kZip64LocatorSignature) {
    const uint64_t recordAt = Get(locator + 8, 8);
    BYTE head[12];
    if (!a.Read(recordAt, head, sizeof head) || Get(head, 4) != kZip64EndSignature) return false;
    zip64.resize(size_t(12 + Get(head + 4, 8)));
    if (zip64.size() < 56 || !a.Read(recordAt, zip64.data(), zip64.size())) return false;
    count = Get(zip64.data() + 32, 8);
    directorySize = Get(zip64.data() + 40, 8);
    directoryAt = Get(zip64.data() + 48, 8);
    tailAt = recordAt;
  }
  if (count == 0 || directoryAt + directorySize != tailAt || directorySize > length) return false;
  std::vector<BYTE> directory(static_cast<size_t>(directorySize));
  if (!a.Read(directoryAt, directory.data(), directory.size())) return false;
  size_t at = 0, last = 0;
  uint64_t records = 0;
  while (at < directory.size()) {
    if (directory.size() - at < kCentralSize || Get(&directory[at], 4) != kCentralSignature)
      return false;
    last = at;
    at += kCentralSize + Get(&directory[at + 28], 2) + Get(&directory[at + 30], 2) +
          Get(&directory[at + 32], 2);
    ++records;
  }
  if (at != directory.size() || records != count) return false;
  const BYTE* record = &directory[last];
  const size_t nameLength = size_t(Get(record + 28, 2));
  if (storedName.size() != nameLength ||
      std::memcmp(record + kCentralSize, storedName.data(), nameLength) != 0)
    return false;
  const uint64_t from = Get(record + 42, 4);  // where the member's local header begins
  if (from == 0xFFFFFFFFu || from >= directoryAt) return false;

  // The new tail: the directory without its last record, then the end records rewritten.
  const uint64_t newSize = last;
  std::vector<BYTE> tail(directory.begin(), directory.begin() + long(last));
  if (!zip64.empty()) {
    Put(zip64.data() + 24, Get(zip64.data() + 24, 8) - 1, 8);
    Put(zip64.data() + 32, count - 1, 8);
    Put(zip64.data() + 40, newSize, 8);
    Put(zip64.data() + 48, from, 8);
    Put(locator + 8, from + newSize, 8);
    tail.insert(tail.end(), zip64.begin(), zip64.end());
    tail.insert(tail.end(), locator, locator + kLocatorSize);
  }
  for (int field : {8, 10})
    if (Get(end + field, 2) != 0xFFFF) Put(end + field, Get(end + field, 2) - 1, 2);
  Put(end + 12, newSize, 4);
  if (Get(end + 16, 4) != 0xFFFFFFFFu) Put(end + 16, from, 4);
  tail.insert(tail.end(), end, end + kEndSize);
  if (!a.OnDisk()) return a.ReplaceTail(from, tail);
  return RewriteWithout(a, archive->writerPath, from, tail);
}

int OpenLibraryWriter(zipstorage* archive, const char* path, int append) {
  archive->streamError = 0;
  zlib_filefunc64_def table;
  FillZipStreamFunctions64(&table);
  table.opaque = archive;
  archive->writer = zipOpen2_64(path, append, nullptr, &table);
  if (archive->writer) return 0;
  // The library does not close a file it opened when it then finds no archive in it.
  if (archive->file) ZipStreamClose(archive, archive->file);
  return -1;
}

// Gives up the member being written, so that the archive never keeps a member whose data is
// incomplete: the library can only end a member by closing it into the archive, so the member
// is closed, the archive closed, the member taken out again and the writer reopened to add to
// what remains; `created` (the entry made for the member, or null) goes with it. True when all
// of that succeeded. Otherwise the caller's archive is never removed: it stays as the close
// left it (its earlier members whole, the failed member with the bytes it got) with the entry
// list to match, and the failure is logged.
bool AbandonMember(zipstorage* archive, const char* name, zipentry* created) {
  uLong flag = 0;
  const std::string storedName = StoredNameOf(archive, name, &flag);
  zipCloseFileInZip(archive->writer);
  const int closed = CloseLibraryWriter(archive);
  const bool taken = closed == ZIP_OK && DropLastMember(archive, storedName);
  if (taken && created) {
    // The newest entry: nothing follows it, and no other entry has its name.
    if (ZipEntryIndex* index = EntryIndex(archive)) {
      index->folded.erase(Folded(created->name));
      index->tail = created->previous;
      if (!created->previous) index->head = nullptr;
    }
    if (created->previous) created->previous->next = nullptr;
    else archive->firstEntry = nullptr;
    zipentry::Destroy(created);
  }
  if (!taken) {
    AddInLogMessageText("Zip: the member '%s' could not be taken out of the archive again; the "
                        "archive keeps it with the bytes written before the failure",
                        ERR_FAILURE, name);
    return false;
  }
  if (OpenLibraryWriter(archive, archive->writerPath, APPEND_STATUS_ADDINZIP) != 0) {
    AddInLogMessageText("Zip: the member '%s' was taken out, but the archive cannot be opened "
                        "again to add to it",
                        ERR_FAILURE, name);
    return false;
  }
  return true;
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
  if (!f) {
    RecordFileFault(path, errno);  // the caller can say why the file was not added
    return -1;
  }
  off_t length = -1;
  if (fseeko(f, 0, SEEK_END) == 0) length = ftello(f);
  if (length < 0 || fseeko(f, 0, SEEK_SET) != 0) RecordFileFault(path, errno);
  if (length <= 0 || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return -1;
  }
  BYTE* piece = reinterpret_cast<BYTE*>(session->returnBuffer);
  uint64_t remaining = uint64_t(length);
  zipentry* created = nullptr;
  bool started = false;
  int result = 0;
  while (remaining > 0 && result == 0) {
    const size_t want = remaining < kZipFilePiece ? size_t(remaining) : kZipFilePiece;
    const size_t n = std::fread(piece, 1, want, f);
    // A file that gives fewer bytes than its length (shrunk, a read error, a system file
    // that reports a page).
    if (n == 0) {
      if (std::ferror(f)) RecordFileFault(path, errno);
      result = ZIP_ERRNO;
      break;
    }
    if (!started) {
      result = StartMember(archive, name, 0, &created, uint64_t(length) >= kZip64From);
      if (result != 0) break;
      started = true;
    }
    result = zipWriteInFileInZip(archive->writer, piece, unsigned(n));
    remaining -= n;
    if (result == ZIP_OK && remaining == 0) result = zipCloseFileInZip(archive->writer);
  }
  std::fclose(f);
  // A member that cannot be taken out again leaves the archive as it stands: answered -1.
  if (result != 0 && started && !AbandonMember(archive, name, created)) return -1;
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
  TOLVA_FREE(archive->session, archive->writerPath);
  archive->writerPath = nullptr;
  if (path && !(archive->writerPath = TOLVA_STRDUP(archive->session, path, 0))) return -1;
  return OpenLibraryWriter(archive, path,
                           mode == kZipAddInZip ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
}

int AddZipData(zipstorage* archive, const char* name, const void* bytes, DWORD length, int start,
               int finish, int stored) {
  if (!archive || !name || !bytes) return kZipInternalError;
  if (start) {
    int r = StartMember(archive, name, stored, nullptr);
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
  return RecordEntry(archive, name, bytes, length, nullptr);
}

int CloseZipWriter(zipstorage* archive) {
  if (!archive) return ZIP_PARAMERROR;
  if (!archive->writer) return zipClose(nullptr, nullptr);
  return CloseLibraryWriter(archive);
}

STATUS WriteZipToFile(zipstorage* archive, const char* path) {
  if (archive && archive->onDisk) return NOERROR;
  if (!archive || !archive->buffer || archive->size == 0 || !path) return ERR_FAILURE;
  return WriteFileReplacing(path, archive->buffer, archive->size) ? ERR_FAILURE : NOERROR;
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
  if (!archive || !archive->reader || !archive->writer || !archive->directory)
    return kZipInternalError;
  auto* piece = static_cast<BYTE*>(
      AllocZipBytes(archive->session, kZipCopyPiece, 0, __LINE__, __FILE__));
  if (!piece) return kZipInternalError;
  int result = 0;
  bool copying = before != 0;
  for (const ZipMember& m : archive->directory->members) {
    // Names that would not fit the listing, or that hold a NUL byte, cannot be copied under
    // their name.
    if (m.nulInName || m.name.size() >= kZipListNameSize) result = ZIP_PARAMERROR;
    if (result != 0) break;
    if (strcasecmp(m.name.c_str(), "content.xml") == 0) {
      copying = before == 0;
      continue;
    }
    if (!copying) continue;
    result = GoToZipMember(archive, m);
    if (result == UNZ_OK) result = unzOpenCurrentFilePassword(archive->reader, nullptr);
    if (result != UNZ_OK) break;
    bool first = true;
    for (;;) {
      int n = unzReadCurrentFile(archive->reader, piece, kZipCopyPiece);
      if (n <= 0) {
        result = n;
        break;
      }
      result = AddZipData(archive, m.name.c_str(), piece, DWORD(n), first, 0, 0);
      first = false;
      if (result != 0) break;
    }
    if (result == 0) result = AddZipData(archive, m.name.c_str(), piece, 0, first, 1, 0);
    // Closing the member checks its CRC.
    const int closed = unzCloseCurrentFile(archive->reader);
    if (result == 0) result = closed;
  }
  if (result == 0) result = archive->directory->error;
  TOLVA_FREE(archive->session, piece);
  return result;
}
