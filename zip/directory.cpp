#include "zip/directory.h"

#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace {

constexpr uLong kUtf8NameFlag = kZipUtf8NameFlag;
constexpr unsigned kUnicodePathField = 0x7075;
constexpr uint64_t kCentralRecord = 46;  // a directory record's fixed part
// Name and extra field lengths are 16-bit: one buffer of each size holds any of them.
constexpr size_t kFieldBuffer = 0x10000;

unsigned Get16(const char* p) {
  return unsigned(static_cast<unsigned char>(p[0])) |
         unsigned(static_cast<unsigned char>(p[1])) << 8;
}
unsigned long Get32(const char* p) {
  return static_cast<unsigned long>(Get16(p)) | static_cast<unsigned long>(Get16(p + 2)) << 16;
}

bool PlainAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || static_cast<unsigned char>(text[i]) > 0x7E)
      return false;
  return true;
}

// Hosts of the "version made by" byte whose archives hold code page 437 names: FAT, HPFS,
// NTFS and VFAT.
bool OemHost(uLong madeBy) {
  const uLong host = (madeBy >> 8) & 0xFF;
  return host == 0 || host == 6 || host == 11 || host == 14;
}

// The UTF-8 name of a Unicode path field (version 1) that belongs to this stored name.
bool UnicodePath(const char* extra, size_t extraLength, const char* stored, size_t length,
                 std::string* utf8) {
  size_t at = 0;
  while (at + 4 <= extraLength) {
    const unsigned id = Get16(extra + at);
    const size_t size = Get16(extra + at + 2);
    if (at + 4 + size > extraLength) return false;
    const char* data = extra + at + 4;
    if (id == kUnicodePathField && size >= 5 && data[0] == 1) {
      const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(stored),
                              static_cast<uInt>(length));
      if (Get32(data + 1) != crc) return false;
      utf8->assign(data + 5, size - 5);
      const size_t nul = utf8->find('\0');
      if (nul != std::string::npos) utf8->resize(nul);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

std::string Utf8FromCodePage437(const char* stored, size_t length) {
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(NLS_CS_IBMCP437, &table) != NOERROR) return std::string(stored, length);
  std::string out(length * 3, '\0');
  DWORD written = DWORD(out.size());
  if (NLS_translate(reinterpret_cast<const BYTE*>(stored), DWORD(length),
                    reinterpret_cast<BYTE*>(out.data()), &written, NLS_TARGETISUNICODE,
                    table) != NOERROR)
    written = 0;
  NLS_unload_charset(table);
  out.resize(written);
  return out;
}

bool NameBefore(const ZipDirectory* d, uint32_t a, uint32_t b) {
  return std::strcmp(d->members[a].name.c_str(), d->members[b].name.c_str()) < 0;
}
bool FoldedBefore(const ZipDirectory* d, uint32_t a, uint32_t b) {
  return strcasecmp(d->members[a].name.c_str(), d->members[b].name.c_str()) < 0;
}

}  // namespace

void DecodeZipName(const char* stored, size_t length, uLong flag, uLong madeBy,
                   const char* extra, size_t extraLength, std::string* name, std::string* path) {
  const size_t cut = strnlen(stored, length);
  if (PlainAscii(stored, cut)) {
    name->assign(stored, cut);
    *path = *name;
  } else {
    std::string utf8;
    // The Unicode path field's CRC covers the name as stored, NUL and all.
    if (flag & kUtf8NameFlag)
      utf8.assign(stored, cut);
    else if (!UnicodePath(extra, extraLength, stored, length, &utf8))
      utf8 = OemHost(madeBy) ? Utf8FromCodePage437(stored, cut) : std::string(stored, cut);
    *name = LmbcsFromUtf8(utf8);
    // The file system takes the name's own bytes, UTF-8 or not: two names that differ only in
    // bytes the text cannot show stay two files.
    *path = std::move(utf8);
  }
  if (!MadeOnUnix(madeBy))
    for (char& c : *path)
      if (c == '\\') c = '/';
}

bool IsUtf8(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    const unsigned char c = p[i];
    size_t more = 0;
    unsigned long code = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, code = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, code = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (length - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

bool MadeOnUnix(uLong madeBy) { return ((madeBy >> 8) & 0xFF) == 3; }

std::string StoredZipName(const char* name, uLong* flag) {
  const size_t length = std::strlen(name);
  *flag = 0;
  if (PlainAscii(name, length)) return std::string(name, length);
  std::string utf8 = Utf8FromLmbcs(std::string_view(name, length));
  for (unsigned char c : utf8)
    if (c >= 0x80) *flag = kUtf8NameFlag;
  return utf8;
}

bool PlausibleMemberSize(uint64_t length, uLong method, uint64_t packed, uint64_t unpacked) {
  if (packed > length) return false;
  if (method == 0) return unpacked <= packed;
  if (method == Z_DEFLATED) return unpacked <= packed * kDeflateMaxRatio;
  return true;
}

namespace {

// The sizes a zip64 field (0x0001) of the directory entry's extra field gives for those the
// entry marks 0xFFFFFFFF, in its order (uncompressed, then compressed). The zip library does
// not read them on this platform (its test compares with a 64-bit -1).
void Zip64Sizes(const char* extra, size_t length, ZipMember* m) {
  constexpr uint64_t kMarked = 0xFFFFFFFFu;
  auto get = [](const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
  };
  for (size_t at = 0; at + 4 <= length;) {
    const uint64_t id = get(extra + at, 2), size = get(extra + at + 2, 2);
    if (at + 4 + size > length) return;
    if (id == 1) {
      const char* p = extra + at + 4;
      size_t left = size_t(size);
      for (uint64_t* field : {&m->unpacked, &m->packed}) {
        if (*field != kMarked) continue;
        if (left < 8) return;
        *field = get(p, 8);
        p += 8;
        left -= 8;
      }
      return;
    }
    at += 4 + size_t(size);
  }
}

// Reads `n` bytes at `at` of the archive the reader works on: its file (`onDisk`) or the memory
// image.
bool ReadArchiveBytes(const zipstorage* archive, bool onDisk, uint64_t length, uint64_t at, void* out, size_t n) {
  if (at > length || n > length - at) return false;
  if (onDisk) return archive->file && ::pread(fileno(archive->file), out, n, off_t(at)) == ssize_t(n);
  if (!archive->buffer || length > archive->size) return false;
  std::memcpy(out, archive->buffer + at, n);
  return true;
}

uint64_t GetLittle(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Where the archive's directory ends, as an offset of its records (the start its end record or
// zip64's end record gives, plus its size); false when no end record is found. The zip library
// reads a count of 0xFFFF (zip64's too) as "not known" and walks on past the last record;
// this end says where to stop.
bool DirectoryEnd(const zipstorage* archive, bool onDisk, uint64_t length, uint64_t* end) {
  constexpr size_t kEnd = 22, kLocator = 20, kZip64End = 56;
  const size_t span = size_t(std::min<uint64_t>(length, kEnd + 0xFFFF));
  std::vector<unsigned char> tail(span);
  if (span < kEnd || !ReadArchiveBytes(archive, onDisk, length, length - span, tail.data(), span)) return false;
  for (size_t at = span - kEnd + 1; at-- > 0;) {
    const unsigned char* record = tail.data() + at;
    if (GetLittle(record, 4) != 0x06054b50) continue;
    uint64_t start = GetLittle(record + 16, 4), size = GetLittle(record + 12, 4);
    const uint64_t endAt = length - span + at;
    unsigned char locator[kLocator], zip64[kZip64End];
    if (endAt >= kLocator && ReadArchiveBytes(archive, onDisk, length, endAt - kLocator, locator, kLocator) &&
        GetLittle(locator, 4) == 0x07064b50 &&
        ReadArchiveBytes(archive, onDisk, length, GetLittle(locator + 8, 8), zip64, kZip64End) &&
        GetLittle(zip64, 4) == 0x06064b50) {
      start = GetLittle(zip64 + 48, 8);
      size = GetLittle(zip64 + 40, 8);
    }
    *end = start + size;
    return true;
  }
  return false;
}

}  // namespace

ZipDirectory* ReadZipDirectory(zipstorage* archive, uint64_t length, bool onDisk) {
  if (!archive || !archive->reader) return nullptr;
  std::unique_ptr<ZipDirectory> d(new (std::nothrow) ZipDirectory);
  std::unique_ptr<char[]> name(new (std::nothrow) char[kFieldBuffer]);
  std::unique_ptr<char[]> extra(new (std::nothrow) char[kFieldBuffer]);
  if (!d || !name || !extra) return nullptr;
  d->length = length;
  try {
    unz_global_info64 global;
    int walk = unzGetGlobalInfo64(archive->reader, &global);
    if (walk == UNZ_OK) {
      d->counted = global.number_entry;
      walk = d->counted ? unzGoToFirstFile(archive->reader) : UNZ_END_OF_LIST_OF_FILE;
    }
    // A count of 0xFFFF does not stop the library's walk: the directory's end does.
    uint64_t directoryEnd = 0;
    const bool toTheEnd = d->counted == 0xFFFF && DirectoryEnd(archive, onDisk, length, &directoryEnd);
    while (walk == UNZ_OK) {
      unz_file_info64 info;
      walk = unzGetCurrentFileInfo64(archive->reader, &info, name.get(), kFieldBuffer,
                                     extra.get(), kFieldBuffer, nullptr, 0);
      if (walk != UNZ_OK) break;
      ZipMember m;
      walk = unzGetFilePos64(archive->reader, &m.position);
      if (walk != UNZ_OK) break;
      const size_t stored = std::min<size_t>(info.size_filename, kFieldBuffer);
      DecodeZipName(name.get(), stored, info.flag, info.version, extra.get(), info.size_file_extra, &m.name,
                    &m.path);
      if (strnlen(name.get(), stored) < stored) {
        m.nulInName = true;
        m.name.clear();
        m.path.assign(name.get(), stored);
      }
      m.packed = info.compressed_size;
      m.unpacked = info.uncompressed_size;
      m.crc = info.crc;
      Zip64Sizes(extra.get(), std::min<uLong>(info.size_file_extra, kFieldBuffer), &m);
      m.method = info.compression_method;
      m.flag = info.flag;
      m.dosDate = info.dosDate;
      const uint64_t next = m.position.pos_in_zip_directory + kCentralRecord + info.size_filename +
                            info.size_file_extra + info.size_file_comment;
      d->members.push_back(std::move(m));
      walk = toTheEnd && next == directoryEnd ? UNZ_END_OF_LIST_OF_FILE : unzGoToNextFile(archive->reader);
    }
    d->error = walk == UNZ_END_OF_LIST_OF_FILE ? UNZ_OK : walk;
    // The library stops at the end record's count, except for the count that marks a larger
    // one kept elsewhere.
    if (d->error == UNZ_OK && d->counted != 0xFFFF && d->members.size() != d->counted)
      d->error = UNZ_BADZIPFILE;
    const uint32_t count = static_cast<uint32_t>(d->members.size());
    d->exact.resize(count);
    for (uint32_t i = 0; i < count; ++i) d->exact[i] = i;
    d->folded = d->exact;
    const ZipDirectory* raw = d.get();
    std::stable_sort(d->exact.begin(), d->exact.end(),
                     [raw](uint32_t a, uint32_t b) { return NameBefore(raw, a, b); });
    std::stable_sort(d->folded.begin(), d->folded.end(),
                     [raw](uint32_t a, uint32_t b) { return FoldedBefore(raw, a, b); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (d->error != UNZ_OK)
    AddInLogMessageText("Zip: the directory ends after %lu of %lu members (%d)", ERR_FAILURE,
                        static_cast<unsigned long>(d->members.size()),
                        static_cast<unsigned long>(d->counted), d->error);
  FreeZipDirectory(archive);
  archive->directory = d.release();
  return archive->directory;
}

ZipDirectory* ArchiveDirectory(zipstorage* archive) {
  if (!archive) return nullptr;
  if (!archive->directory) ReadZipDirectory(archive, archive->size, false);
  return archive->directory;
}

void FreeZipDirectory(zipstorage* archive) {
  if (!archive) return;
  delete archive->directory;
  archive->directory = nullptr;
}

const ZipMember* FindZipMember(const ZipDirectory* d, const char* name) {
  if (!d || !name) return nullptr;
  auto exact = std::lower_bound(d->exact.begin(), d->exact.end(), name,
                                [d](uint32_t m, const char* n) {
                                  return std::strcmp(d->members[m].name.c_str(), n) < 0;
                                });
  if (exact != d->exact.end() && d->members[*exact].name == name) return &d->members[*exact];
  auto folded = std::lower_bound(d->folded.begin(), d->folded.end(), name,
                                 [d](uint32_t m, const char* n) {
                                   return strcasecmp(d->members[m].name.c_str(), n) < 0;
                                 });
  if (folded != d->folded.end() && strcasecmp(d->members[*folded].name.c_str(), name) == 0)
    return &d->members[*folded];
  return nullptr;
}

int GoToZipMember(zipstorage* archive, const ZipMember& member) {
  if (!archive || !archive->reader) return UNZ_PARAMERROR;
  return unzGoToFilePos64(archive->reader, &member.position);
}
