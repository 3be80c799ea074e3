// The zip writer: builds an archive in a `zipstorage` through the zip library, on the archive's
// memory image or straight into a disk file, and records every member it starts in the
// archive's entry list.
//
// Calling order: construct the archive, OpenZipWriter, any number of members (AddZipData with
// start set, more AddZipData calls, the last with finish set; or one Add...ToZip call),
// CloseZipWriter (always, also after a failed member: it releases the library's state), then
// WriteZipToFile for a memory archive or AttachZipToNote (zip/attachments.h), then delete.
//
// Every member is dated with the local time at its start, carries the attributes 16 when its
// name ends in "/" or "\" (a folder) and 0 otherwise, has no extra field or comment, and is
// deflated at the default level unless the caller asks for storing. Member names are given
// as the library's text (LMBCS) and stored as UTF-8; a name outside ASCII gets the UTF-8 flag
// (general-purpose bit 11), so other zip programs read it unchanged. With the archive's
// `fileSystemNames` set, names are this system's file names instead (any bytes, "/" ending a
// folder): stored as they are, marked as made on Unix with Unix modes (0644, folders 0755), and
// flagged UTF-8 only where the bytes are UTF-8 outside ASCII; the entries get their text.
//
// Results: the int operations answer 0 or the zip library's code (negative: -104 for a missing
// argument, -4 when a buffer cannot be had; -1 as documented per call). Failures are never
// folded into success: a failing piece, a short read of a file and a short write of the image
// are all answered.
#pragma once

#include "tolva/session.h"
#include "platform/types.h"
#include "zip/zipstorage.h"

// Open modes of OpenZipWriter.
constexpr int kZipCreate = 0;
constexpr int kZipAddInZip = 2;

// Start capacity of a memory image opened for writing.
constexpr DWORD kZipStartBuffer = 0x4000;
// Pieces in which files are read (into the session's return buffer) and members copied.
constexpr DWORD kZipFilePiece = 65341;
constexpr DWORD kZipCopyPiece = 8192;

// Opens the library's writer. Without a path the archive gets a fresh zero-filled memory image
// of kZipStartBuffer bytes (refused while a reader works on the current image); with a path the
// library writes that file (kZipAddInZip: adds to the existing archive there), and the archive
// keeps the path (writerPath). 0, or -1 when the image cannot be had, a writer is already open,
// or the library cannot open the archive.
int OpenZipWriter(zipstorage* archive, int mode, const char* path);

// Starts (start), writes to, and closes (finish) one member. A zero length with a non-null
// pointer is allowed. 0; -104 for a null archive, name or bytes pointer; else the first failing
// library call's code (a member that failed to start is not recorded).
int AddZipData(zipstorage* archive, const char* name, const void* bytes, DWORD length, int start,
               int finish, int stored);

// Records a member in the entry list: an entry whose name matches without regard to case is
// reused (keeping its name and sequence number), else a new one is appended with the next
// sequence number. With bytes (length > 0) the entry keeps a copy of them (an earlier copy
// stays) and gets the data flag; without, it gets the written flag and loses any copy.
// 0; -1 for a null archive; -104 for a null name; -4 when memory runs out.
int RecordZipEntry(zipstorage* archive, const char* name, const void* bytes, DWORD length);

// Closes the writer (the library closes an open member first and writes the central
// directory); answers the library's result. The writer field is cleared.
int CloseZipWriter(zipstorage* archive);

// Writes the memory image to `path` (replacing a file there). An archive written to disk
// answers 0 at once. 257 for a missing archive, image or path, an unopenable file, a short
// write or a failing close (a partly written regular file is removed).
STATUS WriteZipToFile(zipstorage* archive, const char* path);

// Adds the file at `path` as one deflated member, read in kZipFilePiece pieces through the
// session's return buffer and streamed into the archive (nothing of the file is held beyond one
// piece). -1 when the file cannot be opened, is empty or does not fit a zip member (4 GB); else
// 0 or the first failing piece's code (-1 when the file gave fewer bytes than its length). A
// member that fails after it started is taken out of the archive again (with the entry made for
// it) and the writer goes on after the members before it; should that fail, the archive is
// dropped (memory image freed, disk file removed) and the writer stays closed.
int AddFileToZip(LSXLsiSession* session, zipstorage* archive, const char* name,
                 const char* path);
// The same, except that a path that does not open is tried once more below the folder held in
// the session's textSlot2 (joined with one "/"; -1 when the join does not fit 4,096 bytes).
int AddFolderFileToZip(LSXLsiSession* session, zipstorage* archive, const char* name,
                       const char* path);

// Decodes base64 text and adds the bytes with the caller's flags (start applies to the first
// piece, finish to the last). The text is decoded in pieces through the session's return
// buffer, so data of any length is added whole. Result of AddZipData; -104 for a missing
// argument.
int AddBase64DataToZip(LSXLsiSession* session, zipstorage* archive, const char* name,
                       const char* text, int start, int finish, int stored);

// Copies the members of the archive's reader (a loaded memory image) into its writer (which
// must then write a disk file), in directory order, each deflated anew under its name. A member named
// "content.xml" (any case) is never copied: with `before` set the members ahead of it are
// copied, with `before` clear those after it. 0; -104 when the piece buffer cannot be had or
// the reader or writer is missing; else the first failing member's code (copying stops there),
// or the reader's code when its directory could not be read whole.
int CopyZipMembers(zipstorage* archive, int before);

// The member name of the reader's current member into `name` (`size` bytes, terminated) and
// its information into `info` (an unz_file_info). UNZ_OK (0); kZipNameTooLong when the name
// does not fit (`name` then holds its first size - 1 bytes); the library's negative code; -104
// for a missing argument.
constexpr int kZipNameTooLong = 1;
int CurrentZipMemberName(void* reader, char* name, DWORD size, void* info);
