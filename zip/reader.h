// The zip reader: loads an archive into a `zipstorage`'s memory image (from a file, from
// memory, or from a note's attachment: zip/attachments.h) or reads it straight from its file,
// opens the zip library's reader on it, lists its members as entries, finds the entry a
// relative reference stands for, and extracts member data into entries or onto disk.
//
// Calling order: construct, LoadZipFile (or SetZipBuffer), OpenZipReader, ListZipEntries
// (stored by the caller as the archive's first entry); then FindZipEntry and
// LocateAndExtractZipEntry as often as needed, reading zipentry data and size and releasing
// the data when done; at the end CloseZipReader and delete the archive. To unpack a file
// without holding it in memory: OpenZipFileReader, ExtractAllZipEntries, CloseZipReader.
//
// Opening the reader reads the archive's directory once into an index (zip/directory.h):
// members are then located by name in log n steps, and member names are the library's text
// (LMBCS), decoded from UTF-8 or code page 437 as the archive marks them.
//
// Extraction is checked end to end: a member is only marked as holding data when every byte
// promised was read and its CRC matched; otherwise its buffer is released and the failure is
// answered. A member's buffer grows as its data arrives, never past the size its header
// claims, and a claim its stored data cannot give (more than its bytes when stored, more than
// kDeflateMaxRatio times them when deflated) is refused before anything is read.
// ExtractAllZipEntries writes nothing outside its target folder and never through a link.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "zip/zipstorage.h"

// Name buffers of listing and extraction.
constexpr DWORD kZipListNameSize = 256;
constexpr DWORD kZipExtractNameSize = 2048;
// Pieces in which members are inflated onto disk, and the first growth of an entry's buffer.
constexpr DWORD kZipExtractPiece = 65536;

// Statuses of LoadZipFile (platform/status.h words) and its own.
constexpr STATUS ERR_ZIP_FILE_TIMES = 269;  // the file's times cannot be read

// Reads the whole file into a new memory image (an open reader is closed first), sets created
// and modified from the file's birth (else modification) and modification times, and the
// package path to `path`. 0; 257 (null argument, the file cannot be opened or read whole, or
// its close fails); 263 (no memory, or a file of 4 GB or more); 269 (times not readable: the
// image is then loaded but the path is not set). An empty file loads as no image.
STATUS LoadZipFile(zipstorage* archive, const char* path);

// Replaces the memory image by a copy of `length` bytes (an open reader is closed first).
// 0; 257 for a null archive, null bytes or zero length; 263 when the copy cannot be had.
STATUS SetZipBuffer(zipstorage* archive, const void* bytes, DWORD length);

// Opens the library's reader on the memory image (re-opening one already open) and reads its
// directory. 0, or -1 when there is no image, it holds no zip archive, or the directory cannot
// be held in memory. An archive of no member (its end record alone) opens with an empty
// directory and no library reader. A directory that ends before the count its end record gives still opens
// (what could be read is listed); ExtractAllZipEntries then refuses the archive.
int OpenZipReader(zipstorage* archive);

// The same on the file at `path`, read through the library as it needs it (no memory image):
// the archive's file stays open until CloseZipReader. -1 also while a writer holds a disk file
// of this archive.
int OpenZipFileReader(zipstorage* archive, const char* path);

// A new list of entries for every member with a non-empty name, in directory order, each with
// flags kZipEntryListed and sequence 0; null when there are none. Names of 256 bytes or more
// are left out and logged. The caller stores the head as firstEntry. The entries share one
// tracked block (zipentry::pool).
zipentry* ListZipEntries(zipstorage* archive, int unused);

// Closes the library's reader (and the archive's file, for a reader on disk), frees the
// directory and clears the field; answers the library's result.
int CloseZipReader(zipstorage* archive);

// The entry a relative reference names. The archive's separator style (from the first entry
// whose name holds a separator; "/" wins within a name) is applied to `path` in place; then one
// leading "./" and every leading "../" are dropped and names compared without regard to case.
// Null when nothing matches.
zipentry* FindZipEntry(zipstorage* archive, char* path, int unused);

// Extracts the entry's member: 0 extracted; 1 extraction failed, or the entry already held
// data and `replace` is clear; 2 null archive or entry, no reader, or no such member. The
// member is found in the directory by its exact name first, then without regard to case.
int LocateAndExtractZipEntry(zipstorage* archive, zipentry* entry, int unused, int replace);

// Extracts the reader's current member into the entry: 0; 2 when the entry holds data and
// `replace` is clear; -104 when the member cannot be opened; -4 when its buffer cannot be had;
// otherwise a short read's count, or the library's negative code (-103 for a member that gives
// no bytes although it has some or whose header claims more bytes than its stored data can
// give, -105 for a CRC mismatch). The buffer starts at kZipExtractPiece bytes (or the claimed
// size when smaller) and doubles as the data fills it. `memberName` is not used.
int ExtractCurrentZipEntry(zipstorage* archive, zipentry* entry, int replace,
                           const char* password, const char* memberName);

// What one ExtractAllZipEntries run did beside its answer, for a caller that tells its user.
struct ZipSkippedMember {
  std::string path;    // the member's name as a path below the folder (UTF-8)
  std::string reason;  // why it was passed over, in words ("its name leads outside the folder")
};
struct ZipExtractReport {
  std::vector<ZipSkippedMember> skipped;  // members passed over while the rest were extracted
  std::string refusal;  // why nothing was extracted from the archive, when it was refused
  bool stopped = false;  // a target could not be written: the folder was left as it was
};

// Extracts every member of the reader's directory with a non-empty name below `folder`, each
// at its path (ZipMember::path, zip/directory.h: "/" separated; a "\" separates too in an
// archive made elsewhere than on Unix), which is created when missing: folders for
// members whose names end in a separator, files (with their parent folders and the member's
// modification time) for the others. Each file is inflated in pieces into a temporary file
// beside its target, and the files are renamed into place once all are whole, so no member is
// held in memory and the folder never holds part of a member; entries are not touched
// (`replace` is not used). Every level below the folder is made or opened without following a
// link, so a link planted in the target cannot lead a member outside it.
// A member at fault (an unsafe name: absolute, carrying a drive, climbing with ".."; a path too
// long for the target; a level of its name longer than the file system takes; encrypted data;
// a claim more than its data can give; a member that cannot be opened or whose data fails its
// check) is passed over, the others are extracted, and the answer is 1. So is a member that
// cannot be written where its name puts it: the same path as an earlier member's, a file below
// an earlier member's file, a file where an earlier member's folder goes (the first of them is
// written), or a link, file or folder of the target standing where it goes.
// The whole archive is refused (1, nothing written) only when two members share stored bytes
// (a zip bomb of names laid over one member's data): what is written is then bounded by
// kDeflateMaxRatio times the archive's length.
// 0; 1 for a null archive or folder, a refusal, a member passed over, or a folder or file that
// cannot be made; 2 without a reader or when a member cannot be made current; the library's
// negative code when the directory could not be read whole (nothing is written then). A stop (a
// folder or file the target cannot take for a reason of its own, such as a full disk; a member
// that cannot be made current) leaves the folder as it was: no member, no folder made, no file
// replaced, and the failing path with its reason recorded (RecordFileFault); a run that does
// not stop leaves no fault recorded. `report`, when given, receives each member passed
// over, a refusal's reason, and whether the run stopped.
int ExtractAllZipEntries(zipstorage* archive, int replace, const char* folder,
                         ZipExtractReport* report = nullptr);

// True when a member name stays inside the folder it is extracted to.
bool IsSafeZipMemberName(const char* name);

// Sets a file's modification time from a DOS date (high 16 bits) and time (low 16 bits) read
// as local time. Answers the platform status (0 when set).
STATUS SetExtractedFileTimes(const char* path, DWORD dosDateTime);

// A calendar time as a TIMEDATE through the local broken-down time, with the machine's zone
// and daylight-saving flag.
void FileTimeToTimeDate(long long seconds, TIMEDATE* out);
