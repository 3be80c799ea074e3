#include "zip/streams.h"

#include <sys/stat.h>

#include <cstring>

#include "session/memory.h"

namespace {

constexpr uint64_t kMaxImage = 0xFFFFFFFFu;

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

}  // namespace

void FillZipStreamFunctions(zlib_filefunc_def* table) {
  if (!table) return;
  table->zopen_file = ZipStreamOpen;
  table->zread_file = ZipStreamRead;
  table->zwrite_file = ZipStreamWrite;
  table->ztell_file = ZipStreamTell;
  table->zseek_file = ZipStreamSeek;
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
    a->fileEnd = -1;
    struct stat st;
    if (a->file && std::strcmp(fileMode, "rb") == 0 && ::fstat(fileno(a->file), &st) == 0)
      a->fileEnd = static_cast<long long>(st.st_size);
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
  if (IsFileStream(a, stream)) return std::fread(destination, 1, length, a->file);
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
  if (IsFileStream(a, stream)) return std::fwrite(source, 1, length, a->file);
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
  if (IsFileStream(a, stream)) return std::ftell(a->file);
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
      const long long from = whence == SEEK_SET ? 0 : whence == SEEK_END ? a->fileEnd
                                                                          : ftello(a->file);
      const long long target = from + step;
      if (from < 0 || target < 0 || target > a->fileEnd) return -1;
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
    a->file = nullptr;
    a->fileEnd = -1;
    return result == 0 ? 0 : -1;
  }
  a->cursor = a->buffer;
  a->streamError = 0;
  return 0;
}

int ZipStreamError(voidpf opaque, voidpf stream) {
  zipstorage* a = Archive(opaque);
  if (!a) return 1;
  if (IsFileStream(a, stream)) return std::ferror(a->file);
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
