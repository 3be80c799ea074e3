#include "zip/streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/files.h"
#include "session/memory.h"

// A disk file open for reading only is read with pread through two windows of its bytes. The
// zip library jumps back and forth between the central directory and each member's local
// header; a stdio stream drops its buffer and seeks at every jump (several system calls a
// member), while two windows keep both places: the directory in one, the members in the other.
struct ZipReadWindows {
  static constexpr size_t kSize = 65536;
  struct Window {
    long long start = -1;  // file offset of bytes[0]; -1 while empty
    size_t length = 0;
    uint64_t used = 0;     // when last read from (least recently used is refilled)
    std::unique_ptr<BYTE[]> bytes;
  };
  long long position = 0;
  uint64_t clock = 0;
  bool failed = false;
  Window windows[2];
};

namespace {

constexpr uint64_t kMaxImage = 0xFFFFFFFFu;

// Reads `length` bytes at the stream's position through the windows (pieces of a window's size
// or more straight into `destination`); answers the bytes read, fewer at the end of the file
// or on an error (recorded for ZipStreamError).
uLong WindowRead(ZipReadWindows* w, int fd, BYTE* destination, uLong length) {
  uLong done = 0;
  while (done < length) {
    const long long at = w->position;
    ZipReadWindows::Window* hit = nullptr;
    for (auto& win : w->windows)
      if (win.start >= 0 && at >= win.start && at < win.start + (long long)win.length) hit = &win;
    if (!hit && length - done >= ZipReadWindows::kSize) {
      const ssize_t n = ::pread(fd, destination + done, length - done, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        w->failed = n < 0;
        break;
      }
      done += uLong(n);
      w->position += n;
      continue;
    }
    if (!hit) {
      hit = w->windows[0].used <= w->windows[1].used ? &w->windows[0] : &w->windows[1];
      if (!hit->bytes) hit->bytes.reset(new (std::nothrow) BYTE[ZipReadWindows::kSize]);
      if (!hit->bytes) {
        w->failed = true;
        break;
      }
      ssize_t n;
      do n = ::pread(fd, hit->bytes.get(), ZipReadWindows::kSize, at);
      while (n < 0 && errno == EINTR);
      hit->start = n > 0 ? at : -1;
      hit->length = n > 0 ? size_t(n) : 0;
      if (n <= 0) {
        w->failed = n < 0;
        break;
      }
    }
    hit->used = ++w->clock;
    const size_t offset = size_t(at - hit->start);
    const size_t take = std::min<size_t>(hit->length - offset, length - done);
    std::memcpy(destination + done, hit->bytes.get() + offset, take);
    done += take;
    w->position += (long long)take;
  }
  return done;
}

zipstorage* Archive(voidpf opaque) { return static_cast<zipstorage*>(opaque); }

// The stream is the disk file when the library hands back the archive's open file.
bool IsFileStream(const zipstorage* a, voidpf stream) {
  return a->file && stream == static_cast<voidpf>(a->file);
}

DWORD CursorOffset(const zipstorage* a) {
  return a->buffer && a->cursor ? static_cast<DWORD>(a->cursor - a->buffer) : 0;
}

bool MemoryWritable(const zipstorage* a) {
  return (a->memoryMode & ZLIB_FILEFUNC_MODE_WRITE) != 0;
}

// Moves the memory cursor to `target`, growing the image for a writable stream. For a target
// past the capacity the image grows by at least kZipSeekGrowth and the logical size becomes the
// target; a target within the capacity leaves the size alone.
long MemorySeekTo(zipstorage* a, uint64_t target) {
  if (target > kMaxImage || !a->buffer) return -1;
  if (!MemoryWritable(a)) {
    if (target > a->size) return -1;
  } else if (target > a->capacity) {
    uint64_t grow = target - a->capacity;
    if (grow < kZipSeekGrowth) grow = kZipSeekGrowth;
    if (grow > kMaxImage || !GrowZipStreamBuffer(a, static_cast<DWORD>(grow))) return -1;
    a->size = static_cast<DWORD>(target);
  }
  a->cursor = a->buffer + target;
  a->streamError = 0;
  return 0;
}

voidpf Open64(voidpf opaque, const void* fileName, int mode) {
  return ZipStreamOpen(opaque, static_cast<const char*>(fileName), mode);
}
ZPOS64_T Tell64(voidpf opaque, voidpf stream) {
  const long at = ZipStreamTell(opaque, stream);
  return at < 0 ? ZPOS64_T(-1) : ZPOS64_T(at);
}
long Seek64(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  return ZipStreamSeek(opaque, stream, uLong(offset), origin);
}

}  // namespace

void FillZipStreamFunctions64(zlib_filefunc64_def* table) {
  if (!table) return;
  table->zopen64_file = Open64;
  table->zread_file = ZipStreamRead;
  table->zwrite_file = ZipStreamWrite;
  table->ztell64_file = Tell64;
  table->zseek64_file = Seek64;
  table->zclose_file = ZipStreamClose;
  table->zerror_file = ZipStreamError;
  table->opaque = nullptr;
}

voidpf ZipStreamOpen(voidpf opaque, const char* fileName, int mode) {
  zipstorage* a = Archive(opaque);
  if (!a) return nullptr;
  if (fileName) {
    const char* fileMode = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
      fileMode = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
      fileMode = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
      fileMode = "wb";
    a->onDisk = 1;
    // One disk stream at a time: a second open by path would lose the first file.
    if (!fileMode || a->file) return nullptr;
    a->file = std::fopen(fileName, fileMode);
    if (!a->file) RecordFileFault(fileName, errno);
    a->fileEnd = -1;
    struct stat st;
    if (a->file && std::strcmp(fileMode, "rb") == 0 && ::fstat(fileno(a->file), &st) == 0) {
      a->fileEnd = static_cast<long long>(st.st_size);
      a->windows = new (std::nothrow) ZipReadWindows;  // without: read through stdio
    }
    return a->file;
  }
  a->onDisk = 0;
  a->memoryMode = static_cast<DWORD>(mode);
  if (a->buffer) a->cursor = a->buffer;
  return a->buffer;
}

uLong ZipStreamRead(voidpf opaque, voidpf stream, void* destination, uLong length) {
  zipstorage* a = Archive(opaque);
  if (!a || !destination) return 0;
  if (IsFileStream(a, stream)) {
    if (a->windows)
      return WindowRead(a->windows, fileno(a->file), static_cast<BYTE*>(destination), length);
    return std::fread(destination, 1, length, a->file);
  }
  if (!a->buffer) return 0;
  const DWORD offset = CursorOffset(a);
  if (offset > a->size || length > uLong(a->size - offset)) return 0;
  std::memcpy(destination, a->cursor, length);
  a->cursor += length;
  return length;
}

uLong ZipStreamWrite(voidpf opaque, voidpf stream, const void* source, uLong length) {
  zipstorage* a = Archive(opaque);
  if (!a || !source) return 0;
  if (IsFileStream(a, stream)) {
    const size_t written = std::fwrite(source, 1, length, a->file);
    // A short write (a full disk) is recorded with the file's path, for a caller that gets
    // only the zip library's error code.
    if (written != length) RecordFileFault(a->writerPath ? a->writerPath : "", errno);
    return written;
  }
  if (!a->buffer || !MemoryWritable(a)) return 0;
  const DWORD offset = CursorOffset(a);
  const uint64_t needed = uint64_t(offset) + length;
  if (needed > kMaxImage) return 0;
  if (needed > a->capacity) {
    const uint64_t shortfall = needed - a->capacity;
    const uint64_t half = a->capacity / 2;
    uint64_t grow = shortfall < half ? half : needed;
    if (uint64_t(a->capacity) + grow > kMaxImage) grow = shortfall;
    // A growth that cannot be had writes nothing: the library sees the short write.
    if (!GrowZipStreamBuffer(a, static_cast<DWORD>(grow))) return 0;
  }
  std::memcpy(a->cursor, source, length);
  a->cursor += length;
  if (CursorOffset(a) > a->size) a->size = CursorOffset(a);
  return length;
}

long ZipStreamTell(voidpf opaque, voidpf stream) {
  zipstorage* a = Archive(opaque);
  if (!a) return -1;
  if (IsFileStream(a, stream)) return a->windows ? long(a->windows->position) : std::ftell(a->file);
  return static_cast<long>(CursorOffset(a));
}

long ZipStreamSeek(voidpf opaque, voidpf stream, uLong offset, int origin) {
  zipstorage* a = Archive(opaque);
  if (!a) return -1;
  if (IsFileStream(a, stream)) {
    int whence;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
      case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
      case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
      default: return -1;
    }
    // A relative offset arrives as an unsigned word: a step back has wrapped round.
    const long step = static_cast<long>(offset);
    if (a->fileEnd >= 0) {
      // A file read only never seeks past its end, as a read-only memory image does not, so
      // the two readers take an archive's offsets alike.
      const long long here = a->windows ? a->windows->position : ftello(a->file);
      const long long from = whence == SEEK_SET ? 0 : whence == SEEK_END ? a->fileEnd : here;
      const long long target = from + step;
      if (from < 0 || target < 0 || target > a->fileEnd) return -1;
      if (a->windows) {
        a->windows->position = target;
        return 0;
      }
    }
    return std::fseek(a->file, step, whence) == 0 ? 0 : -1;
  }
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      return MemorySeekTo(a, offset);
    case ZLIB_FILEFUNC_SEEK_END:
      return MemorySeekTo(a, uint64_t(a->size) + offset);
    case ZLIB_FILEFUNC_SEEK_CUR:
      // The library skips extra fields this way; unsigned arithmetic takes a step back too.
      return MemorySeekTo(a, static_cast<uint64_t>(CursorOffset(a) + uint64_t(offset)));
    default:
      return -1;
  }
}

int ZipStreamClose(voidpf opaque, voidpf stream) {
  zipstorage* a = Archive(opaque);
  if (!a) return 0;
  if (IsFileStream(a, stream)) {
    // A failing close (buffered bytes that never reached the disk) is the library's error too.
    int result = std::fclose(a->file);
    if (result != 0 && a->writerPath) RecordFileFault(a->writerPath, errno);
    a->file = nullptr;
    a->fileEnd = -1;
    delete a->windows;
    a->windows = nullptr;
    return result == 0 ? 0 : -1;
  }
  a->cursor = a->buffer;
  a->streamError = 0;
  return 0;
}

int ZipStreamError(voidpf opaque, voidpf stream) {
  zipstorage* a = Archive(opaque);
  if (!a) return 1;
  if (IsFileStream(a, stream))
    return a->windows && a->windows->failed ? 1 : std::ferror(a->file);
  return static_cast<int>(a->streamError);
}

zipstorage* GrowZipStreamBuffer(zipstorage* archive, DWORD extra) {
  if (!archive || archive->file) return nullptr;
  const uint64_t wanted = uint64_t(archive->capacity) + extra;
  if (wanted > kMaxImage || wanted == 0) return nullptr;
  auto* block = static_cast<BYTE*>(
      AllocZipBytes(archive->session, static_cast<DWORD>(wanted), 0, __LINE__, "ioapi"));
  if (!block) return nullptr;
  const DWORD offset = CursorOffset(archive);
  const DWORD keep = archive->size < wanted ? archive->size : static_cast<DWORD>(wanted);
  if (archive->buffer && keep) std::memcpy(block, archive->buffer, keep);
  std::memset(block + keep, 0, static_cast<size_t>(wanted - keep));
  ReleaseGrownBlock(archive->session, archive->buffer, archive->capacity);
  archive->buffer = block;
  archive->cursor = block + offset;
  archive->capacity = static_cast<DWORD>(wanted);
  return archive;
}
