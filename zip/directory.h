// The directory of an archive open for reading, read once when the reader opens: every
// member's name (as the library's text and as a file-system path), the library's position of
// its record (so a member is made current in one step, never by a walk from the first), its
// sizes, method, flags and time. Two sorted orders of the members find a name exactly or
// without regard to case, so finding n members costs n log n.
//
// Names: with the UTF-8 flag (general-purpose bit 11) the stored bytes are UTF-8; without it, a
// Unicode path field (0x7075) whose CRC matches the stored name gives the UTF-8 form; failing
// that, an archive made on a DOS or Windows file system (hosts 0, 6, 11 and 14) holds code page
// 437, and one made anywhere else holds that system's own text, taken as UTF-8 as this system's
// is. A name holding a NUL byte is marked (`nulInName`): such a member is never written.
//
// The directory belongs to the archive object (`zipstorage::directory`); CloseZipReader and
// the archive's deletion free it.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zip/zipstorage.h"

// General-purpose flag bit 0: the member's data is encrypted (no password is ever given here).
constexpr uLong kZipEncryptedFlag = 0x1;
// General-purpose flag bit 11: the member's name is UTF-8.
constexpr uLong kZipUtf8NameFlag = 0x800;
// The "version made by" of members written on this system: host Unix, format 3.0.
constexpr uLong kZipMadeOnUnix = 3 << 8 | 30;

struct ZipMember {
  std::string name;  // LMBCS, as entries carry it
  std::string path;  // the file-system path: UTF-8, or the stored bytes of a name that is not
                     // UTF-8; "/" alone separates (see DecodeZipName)
  unz64_file_pos position;
  uint64_t packed;    // stored bytes
  uint64_t unpacked;  // bytes the headers promise
  uLong method;
  uLong flag;
  uLong dosDate;
  uLong crc;
  // The stored name holds a NUL byte: no file may take the name (cut there, it would name
  // another). `path` then holds the whole name, NUL and all, for the reports; `name` is empty,
  // so that no look-up finds the member by what comes before the NUL.
  bool nulInName = false;
};

struct ZipDirectory {
  std::vector<ZipMember> members;  // directory order
  std::vector<uint32_t> exact;     // member numbers ordered by name, byte for byte
  std::vector<uint32_t> folded;    // ordered by name without regard to case
  uint64_t counted = 0;            // members the end record counts
  uint64_t length = 0;             // bytes of the archive
  int error = 0;  // 0, or the library's code where reading stopped short of the count
};

// Reads the directory of the archive's reader (`length`: the archive's bytes; `onDisk`: the
// reader works on the archive's file, else on its memory image) and installs it as the
// archive's directory, replacing an earlier one. Null (and nothing installed) when there is
// no reader or memory runs out; a directory that stops short is installed with its error. A
// count of 0xFFFF in the end record (the sign that zip64's record holds it, or the most a
// writer without zip64 could write) is read up to the directory's end, as Python's zipfile
// reads it.
ZipDirectory* ReadZipDirectory(zipstorage* archive, uint64_t length, bool onDisk);
// The archive's directory, read now when the reader has none yet (from the memory image).
ZipDirectory* ArchiveDirectory(zipstorage* archive);
void FreeZipDirectory(zipstorage* archive);

// The first member (in directory order) of exactly that name, else the first of that name
// without regard to case; null when none.
const ZipMember* FindZipMember(const ZipDirectory* directory, const char* name);
// Makes the member the reader's current one; the library's code.
int GoToZipMember(zipstorage* archive, const ZipMember& member);

// The text (LMBCS) and file-system path of a stored name, by the rules above. The path is the
// name's UTF-8 form; a name without the UTF-8 flag whose bytes are not UTF-8 (a Unix file name
// in another character set) keeps its bytes, so that it reaches the file system as it was
// packed (its text shows the replacement). In an archive made anywhere but on Unix a "\"
// separates folders as "/" does and becomes "/" in the path; on Unix it is a character of the
// name, as it was on the file system the archive was made from.
void DecodeZipName(const char* stored, size_t length, uLong flag, uLong madeBy,
                   const char* extra, size_t extraLength, std::string* name, std::string* path);
// The stored form of a member name given as LMBCS: its UTF-8 bytes, with the general-purpose
// flag they need (the UTF-8 bit when a byte is outside ASCII, else 0).
std::string StoredZipName(const char* name, uLong* flag);
// Whether the bytes are well-formed UTF-8.
bool IsUtf8(const char* text, size_t length);
// Whether the host of a "version made by" is Unix.
bool MadeOnUnix(uLong madeBy);

// Whether the member's stored data can give the size its headers claim: it must lie inside an
// archive of `length` bytes; a stored member holds exactly its bytes, a deflated one at most
// kDeflateMaxRatio times its stored bytes. Other methods are left to the library, which refuses
// what it cannot decode before anything is read.
constexpr uint64_t kDeflateMaxRatio = 1032;
bool PlausibleMemberSize(uint64_t length, uLong method, uint64_t packed, uint64_t unpacked);
