// File-system helpers: building paths, making names that come from data safe, and the
// working folder with its unique temporary files.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt.h"
#include "platform/types.h"

// `dir` and `name` joined by exactly one "/"; "\" in either counts as a separator and
// becomes "/". An empty `dir` gives `name`; an empty `name` gives `dir`.
std::string JoinPath(std::string_view dir, std::string_view name);
// The same into a caller's buffer: ERR_NOT_FIT (and an empty text) when it does not fit.
STATUS JoinPath(char* out, size_t size, const char* dir, const char* name);

// A name that comes from data (attachment, MIME part, zip member, HTML), reduced to a safe
// base name: the part after the last "/" or "\" and any drive prefix, without control
// characters or the characters : * ? " < > |, never "", "." or "..", at most 240 bytes cut
// at a UTF-8 character boundary. `fallback` replaces a name with nothing left.
std::string SafeBaseName(std::string_view name, std::string_view fallback = "file");

// `text` with every "%XX" (two hex digits) turned into its byte; anything else as it stands.
std::string PercentDecoded(std::string_view text);
// A relative path (file and folder names, "/" between them) as a URL that reaches those very
// bytes: blanks, controls, bytes past ASCII, the characters a URL reads otherwise
// (" # % < > ? \ ^ ` { | }) and those markup reads (& ') as %XX, so it stands in an attribute
// as it is. PercentDecoded gives the path back.
std::string PercentEncodedPath(std::string_view path);

// `link` (a relative URL or a path whose last name is `from`, as it stands or as
// PercentEncodedPath writes it) with that name changed to `to`: for a file that took another
// name than the one its link was made for. A link that ends in neither form keeps its text
// up to its last name and takes `to` there.
std::string LinkWithName(std::string_view link, std::string_view from, std::string_view to);

// `name` when `taken` does not hold it yet, else "stem-2.ext", "stem-3.ext", ... (the first
// free one); the answer is added to `taken`. For files of one message or book that share a name.
std::string UnusedName(const std::string& name, std::set<std::string>* taken);

// The n-th name a file called `name` may take in a folder: `name` itself for n 1, then
// "stem-2.ext", "stem-3.ext", ... (the extension is what follows the last "." but a leading
// one). A name longer than a folder takes (255 bytes) has its stem cut at a character to fit,
// so every number gives a name the file system can hold.
std::string NumberedName(const std::string& name, unsigned long n);

// The names a folder holds ("." and ".." left out), read in one listing: what a writer looking
// for a free name consults instead of asking for each candidate. `folder` is an open folder,
// or AT_FDCWD with `path` naming it. False (errno set) when the folder cannot be read.
bool ListFolderNames(int folder, const std::string& path, std::set<std::string>* names);

// Where a write to `path` goes. Its last name, when it is a symbolic link, is followed (and
// every link it leads to) to the name it comes to: an output is written to what the link
// names, and the link stays a link. A path that comes to a device, a pipe, a socket or an open
// descriptor (/dev/stdout, /proc/self/fd/1, /dev/fd/3) is written in place, never replaced by a
// rename: `inPlace`, with `descriptor` the process's own descriptor it names (-1 otherwise).
// `error` is ELOOP for links that never end, else 0.
struct OutputTarget {
  std::string path;
  bool inPlace = false;
  int descriptor = -1;
  int error = 0;
};
OutputTarget ResolveOutputTarget(std::string_view path);

// The database whose side file `path` would be ("" for none): a name ending in "-wal",
// "-shm" or "-journal" beside a database of the name before it (a regular file that is an
// SQLite file, or still empty). Such a file is part of the database (its write-ahead log, the
// log's index, its rollback journal): no output and no new database takes its name.
std::string DatabaseOfSideFile(std::string_view path);

// The working folder, where every temporary and scratch file of the library goes: notes.ini
// $QuarnTempDirectory, else TEMP, else TMP (the settings made for this program), else TMPDIR
// (the system's, as every Linux program takes it), else "/tmp/"; with "\" turned into "/" and
// ending in exactly one "/".
std::string WorkingFolder();

// Creates a new, empty file exclusively (mode 0600) in `folder` (the working folder when
// empty) named prefix + random part + suffix, and answers its path in `path`. The file is
// the caller's to delete. With `leftover`, the guard holds the file in the table of leftovers
// (platform/interrupt.h) from before it exists: a signal that ends the process removes it.
STATUS CreateUniqueTempFile(std::string_view folder, std::string_view prefix,
                            std::string_view suffix, std::string* path,
                            LeftoverGuard* leftover = nullptr);

// The same in the working folder, with the path in a caller's buffer.
STATUS OSCreateTempFile(const char* prefix, char* path, WORD size);

// Makes a new private folder (mode 0700) in the working folder named prefix + a random part,
// and answers its path. The guard holds it in the table of leftovers (platform/interrupt.h)
// from before it exists, as a whole tree: a signal that ends the process removes it with
// everything in it. Removing it otherwise is the caller's (RemoveScratchFolder).
STATUS CreateScratchFolder(std::string_view prefix, std::string* path, LeftoverGuard* leftover);
// Removes a scratch folder with everything in it (links are removed, never followed) and lets
// its guard go.
void RemoveScratchFolder(const std::string& path, LeftoverGuard* leftover);

// A scratch file without a name in the working folder, open for reading and writing ("w+b"):
// it goes when it is closed, or when the process ends however it ends. Null, with errno set,
// when none can be made.
std::FILE* OpenScratchFile();

// The name of the kernel's file system that the open descriptor `fd` (O_PATH will do) lies on
// ("proc", "sys", "debug", "trace", "security", "cgroup", "config", "efivar", "bpf",
// "pstore"), or null for any other: such files are the kernel's interfaces, not data, and
// reading one may take what it gives (/proc/kmsg) or stop on it.
const char* KernelFileSystem(int fd);

// Sets the modification time of a file (Linux keeps no creation time).
STATUS OSSetFileTimes(const char* path, const struct TIMEDATE* modified);

// Writes all of `size` bytes to the descriptor, going on after a short write and after a
// signal cuts one off. False on failure, with errno saying why (EIO for a write that took
// nothing).
bool WriteAllBytes(int fd, const void* data, size_t size);

// A file that replaces its target only when it is whole. It is written under a hidden
// temporary name in the target's folder (".tolva-<pid>-<n>.part", so the rename never crosses
// a file system) and renamed over the target by Commit; Discard, a failed Commit or the
// destructor removes the temporary file and leaves an existing target as it was. A new file
// gets the mode any program's file gets (0666 less the umask); a replaced one keeps its
// target's permission bits. Open follows a symbolic link at the path to the file it names
// (ResolveOutputTarget: that file is replaced, the link stays); OpenAt takes the name as it
// stands (a link there is replaced, not followed). A target that is a folder fails at Open;
// one that is a device, a pipe or an open descriptor (/dev/stdout, a named pipe,
// /proc/self/fd/1) cannot be replaced and is written directly, as any program writes it. A
// folder the platform holds read-only (MayWrite) is refused at Open with EACCES; a side file
// of a database (DatabaseOfSideFile) is refused at Commit with EBUSY (CommitKeepingOthers
// takes it for a name taken). Nothing is synced to disk: a whole file or none is the
// promise, not durability across a power cut. A committed file that did not exist before is
// noted in the thread's innermost FileRun (below), which removes it again when its operation
// fails; a file it replaced is kept under a hidden second name (a hard link) while the run
// lasts, so that the run's failure puts it back. The temporary file is in the table of
// leftovers (platform/interrupt.h) while it exists: a process ended by a signal removes it.
//
//   ReplacingFile out;
//   if (STATUS s = out.Open("page.html")) ...;     // or OpenAt(folderFd, "name")
//   std::fputs(text, out.Stream());                  // or write(out.Descriptor(), ...)
//   if (STATUS s = out.Commit()) ...;                // ERR_FILE: out.Error() has errno
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file beside `target` (a path) or beside `name` inside the open
  // folder `folder`. ERR_BAD_ARG for an empty name or one ending in "/"; ERR_FILE when the
  // folder cannot take a file (Error() says why).
  STATUS Open(std::string_view target);
  STATUS OpenAt(int folder, std::string_view name);

  int Descriptor() const { return fd_; }
  // A stdio stream over the descriptor, made on the first call (null when it cannot be). A
  // write of the stream that fails keeps its errno for Error() and the recorded fault, however
  // many calls come between it and the Close that reports it.
  FILE* Stream();
  // The temporary file's path (for a writer that opens files by name itself).
  const std::string& TemporaryPath() const { return temp_; }
  // For a writer that keeps many closed files waiting for Commit and cannot keep their folders
  // open: the descriptor given to OpenAt was closed, and `folder` is that folder opened again,
  // for Commit or Discard.
  void Rebind(int folder) { folder_ = folder; }
  // Writes all of `size` bytes (ERR_FILE on a short or failed write).
  STATUS Write(const void* data, size_t size);
  // Flushes and closes the file, which then waits for Commit (a writer of several files
  // closes each as it goes and renames them all at the end). NOERROR, or ERR_FILE when a
  // write or the close failed (Commit then fails too).
  STATUS Close();
  // Closes (when still open) and renames the temporary file over the target. NOERROR, or
  // ERR_FILE (temporary file removed, target untouched) when any write, the close or the
  // rename failed. A second call answers ERR_FILE.
  STATUS Commit();
  // Commit for a file written into a folder that holds other files besides this
  // operation's (a page's pictures and attached files beside it): the file takes the target's
  // name when nothing has it or the file there is one the thread's open FileRuns made or
  // replaced (this command's own); a file there that holds the very same bytes stands for it
  // (the temporary file goes); any other file there is left alone, and the file takes the
  // first free "stem-2.ext", "stem-3.ext", ... (UnusedName), or the first of them that holds
  // its bytes already. `placed` gets the path used: the target as given to Open, its last name
  // changed when another was taken. A device or a pipe is written where it is, as by Commit.
  STATUS CommitKeepingOthers(std::string* placed);
  // Removes the temporary file (no effect after Commit).
  void Discard();
  // errno of the first failure, 0 without one.
  int Error() const { return error_; }

 private:
  friend struct ReplacingFileStream;
  STATUS Fail();
  STATUS Refuse(int error);
  // Opens a device, a pipe or a descriptor's file to be written where it is.
  STATUS OpenInPlace(const OutputTarget& target);
  // The temporary file renamed to `name` (in the target's folder) unless something has that
  // name: NOERROR, EEXIST in *taken, or ERR_FILE.
  STATUS PlaceWithoutReplacing(const std::string& name, bool* taken);
  int folder_ = -1;     // AT_FDCWD for a path target, else the caller's folder descriptor
  std::string target_;  // the name written: the path a link led Open to, or the name inside `folder_`
  std::string named_;   // the target as the caller named it, for the record of a failure
  std::string temp_;    // the temporary file: a path, or a name inside `folder_`
  int fd_ = -1;
  FILE* stream_ = nullptr;
  int error_ = 0;
  bool failed_ = false;
  bool inPlace_ = false;  // the target is a device or a pipe, written directly
  bool closed_ = false;   // closed, waiting for Commit
  bool new_ = false;      // nothing had the target's name at Open: noted in the FileRun
  bool replacing_ = false;  // a plain file had the target's name at Open
  LeftoverGuard pending_;   // the temporary file until Commit or Discard
};

// The last file-system failure of this thread: the path as its writer named it and the errno.
// A writer records it where the failure happens (ReplacingFile does so for every failure of
// its own), so a caller that receives only a status word (ERR_FILE, or an older code a
// method's contract keeps) can still say which file failed and why. A new record replaces
// the old one; a caller clears it before an operation whose failure it will explain.
struct FileFault {
  std::string path;  // "" when none was recorded
  int error = 0;     // errno; 0 when none was recorded
};
void RecordFileFault(std::string_view path, int error);
FileFault LastFileFault();
void ClearFileFault();

// The files and folders one operation makes for its caller, so that a failed operation leaves
// none of them behind. An operation that writes files (a page with its pictures, an export
// with its side folder) opens a FileRun on its stack; while it is the thread's innermost run,
// every file a ReplacingFile brings into being (a target that did not exist before) and every
// folder MakeFolders creates is noted in it. Keep() says the operation succeeded: at the end
// of its life the run hands what it noted to the enclosing run, so that a failure further out
// still removes it, or, as the outermost run, leaves it on disk. A run that is not kept removes
// what it noted when it ends (or at Undo), newest first: the files, then the folders that are
// empty by then (a folder holding anything else stays). A file a ReplacingFile replaced while
// a run was open is noted with the hard link that keeps the file it replaced: a run that is
// not kept puts that file back under its name, the outermost kept run removes the link. (A
// file system without hard links keeps no copy: the new file stays.) Everything a run notes is
// in the table of leftovers until the outermost run is kept, so that a process ended by a
// signal takes it away as a failed run would. Runs end in the reverse order of their start.
//
//   FileRun files;
//   ... write the page, make its picture folder, write the pictures ...
//   if (every write succeeded) files.Keep();
class FileRun {
 public:
  FileRun();
  ~FileRun();
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  void Keep() { kept_ = true; }
  // Keeps the run at its end when the status word there is 0: for an operation with many
  // ways out that reports its failure in a status it owns.
  void KeepWhenClear(const WORD* status) { keepWhenClear_ = status; }
  // Removes what the run noted so far (also of a run that was kept).
  void Undo();
  // Removes the folders the run made that are empty now, newest first, and forgets them: for
  // an operation that succeeded without writing anything into a folder made for it.
  void RemoveEmptyFolders();
  // Whether the run noted anything.
  bool Empty() const { return made_.empty(); }

  // Called by the writers: `path` (a file, or a folder) was made by the innermost run's
  // operation. Nothing happens outside a run.
  static void NoteFile(std::string_view path);
  static void NoteFolder(std::string_view path);
  // `path` was replaced; `backup` is a hard link to the file it replaced.
  static void NoteReplaced(std::string_view path, std::string_view backup);
  // Whether a run of this thread is open, and whether one holds `path` already (as a new or a
  // replaced file): a file replaced again keeps its first backup.
  static bool Open();
  static bool Holds(const std::string& path);

 private:
  // What the run made is held once, as its entries in the table of leftovers: each entry's
  // text (its kind, the path and the backup of a replaced file) is the one copy of its path,
  // which the thread's held paths point to as well. A deque, so that an export of many files
  // never holds its list twice while it grows, or while it goes to the run around it.
  static void Note(std::string_view path, Leftover kind, std::string_view backup);
  // Takes the entries out of the table and the held paths (the run is done with them).
  void Release();
  std::deque<LeftoverGuard> made_;
  FileRun* outer_;
  const WORD* keepWhenClear_ = nullptr;
  bool kept_ = false;
};

// Whether `path` is a folder (a link to one counts).
bool IsFolder(const std::string& path);

// Whether this process may write at `path` (a file or a folder) by the platform's rule: the
// system lets it, and the mode grants writing to somebody. A file or folder with every write
// bit cleared is read-only on purpose, even for a user the system lets write anything (root):
// a database there opens for reading, and nothing is created there. 0 when it may, else the
// errno that says why not (EACCES for the mode's refusal).
int MayWrite(const std::string& path);

// Makes the folder `path` and every missing folder above it ("\" counts as "/"), each noted in
// the innermost FileRun (and the table of leftovers) before it is made, so that a signal the
// moment after finds it there. A level is made only inside a folder the platform lets this
// process write (MayWrite: a folder without any write bit takes no new folder, even from
// root). 0 when the folder exists afterwards, else the errno of the failure, which is recorded
// with the failing level (RecordFileFault).
int MakeFolders(std::string_view path);

// Makes the folder `name` inside the open folder `folder` as MakeFolders makes a level: noted
// first as `path` (its path for the FileRun), made only where MayWrite allows. 0 when it was
// made, EEXIST when something has the name already (nothing noted), else the errno.
int MakeFolderAt(int folder, const std::string& name, const std::string& path, mode_t mode = 0777);

// `size` bytes written as the whole content of `path` through a ReplacingFile.
STATUS WriteFileReplacing(std::string_view path, const void* data, size_t size);
// The same through CommitKeepingOthers: `placed` gets the path written (or the file that holds
// these bytes already).
STATUS WriteFileKeepingOthers(std::string_view path, const void* data, size_t size, std::string* placed);

namespace nrt_test {
// Makes the next `count` calls of CreateUniqueTempFile fail with ERR_FILE, as a full or
// read-only folder would; 0 turns it off.
void FailNextTempFiles(int count);
}  // namespace nrt_test

// For tests of what a failure after the write leaves: when the environment variable
// TOLVA_TEST_FAULT is "full-after-rename", a ReplacingFile that replaced a file within a
// FileRun fails its Commit as a full disk would (ENOSPC) once the new file has its name, so
// the run must put the old file back. TOLVA_TEST_PAUSE=rename (TestPausePoint) stops each
// Commit before its rename.
