// The rules every tolva command keeps, and the pieces the commands share to keep them.
//
// Exit codes: kExitSuccess (0) when the command did what it was asked; kExitFailure (1) when
// it could not (one line on standard error names what failed: the database, note, item or
// file, the status text and number, and what to do where that is known); kExitUsage (2) for
// wrong usage: an unknown command or option, a missing or malformed argument. A command that
// lists things and finds none succeeds with empty output; a command that writes and changes
// nothing because nothing matched fails.
//
// Note ids: NOTE arguments and --ids entries take the decimal note ids every command prints,
// 0x-hexadecimal ids, "NT"-hexadecimal ids, and UNIDs of 32 hexadecimal digits; an id that
// names no note fails with the id in the message.
//
// Saving: edit commands update notes unforced, so that another writer's change is never lost
// without a word; WithConflictRetry runs such an edit once more on a conflict and fails when
// it conflicts again.
#pragma once

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/notes.h"

class TolvaCollection;

namespace tolva_cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// -v on the command line: the session's start-up line is shown as well as logged, once, as
// soon as -v is read (a command that starts no session shows it too).
bool Verbose();
void SetVerbose(bool verbose);
// Whether this command line showed the start-up line already (a session's own is then kept
// quiet).
bool StartupShown();

// Forgets what an earlier command line of this process left (-v, the messages held and seen,
// the failure line printed, the change saved, the files it read): run before each one
// (cli/main.h).
void BeginCommand();

// What to do about a status, where that is known (null otherwise).
const char* StatusHint(STATUS status);

// A path as a message names it: as it is, or, when it holds a line break or another control
// character, quoted the way a shell reads it back ($'a\nb.txt'), so that the message stays one
// line and the path can be given again. Every failure line is one line whatever it names: a
// control character that reaches one unquoted is shown escaped (\n).
std::string ShownPath(const std::string& path);

// Prints "tolva: WHAT: <status text> (status N)[; <hint>]" on standard error and answers
// kExitFailure. `hint` null takes StatusHint's; "" gives none. The library's last message
// (see HoldMessage) takes the place of the status text when it says more.
int Failure(const std::string& what, STATUS status, const char* hint = nullptr);
// The same with the library's secondary code: "(status N secondary E)".
int Failure(const std::string& what, STATUS status, WORD secondary, const char* hint);
// Prints "tolva: WHAT" and answers kExitFailure (for failures without a status).
int Failure(const std::string& what);
// Prints "tolva: WHAT: <the library's last message>" (WHAT alone when it left none) and
// answers kExitFailure: for an operation that answers only yes or no.
int LibraryFailure(const std::string& what);
// Prints "tolva: WHAT" and answers kExitUsage.
int Usage(const std::string& what);
// True once Failure or Usage printed the command's line; SetReported for a line printed
// otherwise (a usage line).
bool Reported();
void SetReported();

// ---- The library's messages ----

// The library's messages (UTF-8) are held while a command runs; with -v they are shown as
// they come. A failure's line takes the last one when the status alone says less (the
// library names the part, element or file there); the rest stay behind -v.
void HoldMessage(const std::string& utf8);
// Whether the library said a message starting with `prefix` while the command ran: for an
// answer it gives only as a message ("CwD: Step 13 - Aborting since no overwrite").
bool MessageSeen(const std::string& prefix);
// Once the command answered `rc`: what is still held goes to standard error when the
// command succeeded (warnings; progress lines such as "Exporting CSV file to 'x.csv'..."
// show with -v only) or failed without a line of its own; dropped otherwise.
void ReleaseMessages(int rc);

// ---- Standard output ----

// Prints "tolva: cannot write standard output: <the system's reason>" and answers
// kExitFailure: for a command that finds its output failed while it runs.
int StandardOutputFailure();
// What a command saved before it printed ("note 32 in demo.nsf"): when its output then fails,
// the line says that this was saved and only the output failed, so that no one runs the
// command again for a change made already.
// Naming it also ends what a signal would do: from here on the command is not ended by one
// (platform/interrupt.h KeepRunningOnSignals), so that it finishes and says what it saved
// (TOLVA_TEST_PAUSE=saved stops the host there).
void SavedChange(const std::string& what);
// Once the command answered `rc`: when a signal came after its change was saved, the line
// "tolva: saved WHAT; then SIGINT came: ..." and `rc` (the command's own exit code: the signal
// no longer ends it); when it came after a commit but nothing saved is named, the process
// ends by the signal. Answers `rc`.
int EndAfterSignal(int rc);
// Flushes standard output once the command answered `rc` and checks that all of it went out:
// a failed write ("No space left on device") fails the command that succeeded with the line
// above. Answers the exit code.
int FinishStandardOutput(int rc);

// ---- Note ids ----

struct NoteRef {
  std::string text;  // as the user wrote it
  bool byUnid = false;
  NOTEID id = 0;
  UNIVERSALNOTEID unid{};
};

// Reads a note id or a UNID; false for anything else (nothing printed).
bool ParseNoteRef(const std::string& text, NoteRef* ref);
// The usage error for a NOTE argument that is neither (answers kExitUsage).
int BadNoteRef(const std::string& what, const std::string& text);
// The id of the note `ref` names in `db`; ERR_NOTE_NOT_FOUND when none (or a deleted one)
// has it.
STATUS FindNote(DBHANDLE db, const NoteRef& ref, NOTEID* id);
// "note 28" for a note id, "note UNID" for a UNID, as the user gave it.
std::string NoteName(const NoteRef& ref);

// The database path a DB or TARGET-DB word names, as the platform and the library take it: the
// word's own bytes, a folder's name in UTF-8 or in another character set (Latin-1) alike, the
// way the system names the file (relative to the data folder unless it starts with "/"). Every
// command turns its database words into paths here and nowhere else, so that a database one
// command opens every command opens.
std::string DatabasePath(const std::string& word);

// A DB argument that names a folder fails before the library runs ("tolva: cannot open
// database PATH: Is a directory"; the library would take it for a folder to search). Answers
// kExitSuccess, or kExitFailure after the message.
int CheckDatabaseArgument(const std::string& path);

// Notes the database a DB argument names as an input of the command (NoteInput): main does so
// for the DB word before the command runs.
void NoteDatabaseInput(const std::string& path);

// An ITEM argument (UTF-8) the library can take: not empty, at most 256 bytes as LMBCS.
// Answers kExitSuccess, or the usage error naming `what` ("ITEM", "--item") and the name.
int CheckItemName(const std::string& what, const std::string& name);

// ---- Option strings ----

// A user's UTF-8 text (a name, an option string) in the library's character set.
std::string ToLmbcs(const std::string& utf8);
// An option string (UTF-8) in the library's character set, but for the values of the options
// that name a file or folder the library opens or makes by the value's bytes (BasePathname=,
// ImageDirectory=, AttachmentDirectory=, Package=, SiteRoot=): those keep their own bytes, as the
// system names the place, a folder's name in UTF-8 or in Latin-1 alike.
std::string OptionsToLmbcs(const std::string& options);

// Checks an option string (UTF-8) a user gave for `what` ("--options", "PROPS"): a malformed
// one prints which token and why, and answers kExitFailure with status 1028 in the message;
// a sound one answers kExitSuccess.
int CheckOptionString(const std::string& what, const std::string& options);

// Records the option names operations ask for while it lives; Report names, on standard
// error, each name of `options` that nothing read (it was ignored).
class OptionWatch {
 public:
  // `given`: the options the user gave (UTF-8); only their names are watched.
  explicit OptionWatch(const std::string& given);
  ~OptionWatch();
  void Report(const std::string& what, const std::string& options);
  OptionWatch(const OptionWatch&) = delete;
  OptionWatch& operator=(const OptionWatch&) = delete;

 private:
  bool open_ = true;
  std::set<std::string> asked_;
};

// ---- Collections ----

// What the collection builders cannot report (they answer only a count), checked before a
// build from `db` (LMBCS; `dbArg` as the user wrote it): the formula compiles, the view
// exists, every --ids entry (ParseNoteRef) names a note; give the one the command builds by,
// the others null. `addDocIds` gets each id in the form AddDoc takes. Answers 0, or the exit
// code after the message. With `opened`, a check that passes hands over the database handle
// it opened (the caller closes it) so that the build needs no second open.
int CheckCollectionSource(const std::string& dbArg, const std::string& db,
                          const std::string* formula, const std::string* view,
                          const std::vector<std::string>* ids, std::vector<std::string>* addDocIds,
                          DBHANDLE* opened = nullptr);
// The entries of an --ids value ("ID,ID,..."), appended to `ids`; empty entries are skipped.
void AppendIdList(const std::string& value, std::vector<std::string>* ids);

// The options (LMBCS) of a collection export whose text goes to standard output: the exporter
// hands its text on as it goes (OutputToEvent=), so no document is cut at its output block;
// set first, where the option index (the first 40 names) always reads it. A piece size the
// user gave stays in force; OutputToEvent=No cannot (nothing would reach the output).
std::string StreamedExportOptions(const std::string& options);
// The ActOnText of such an export: the text to standard output, counted in the total below.
WORD WriteToStandardOutput(TolvaCollection* collection, const char* text, WORD length);
// The bytes WriteToStandardOutput wrote in this process.
size_t StandardOutputBytes();
// The secondary code of an export that stopped at its output block's limit.
constexpr WORD kBlockLimitReached = 20035;
// The line of an export whose text the exporter cut at its output block (secondary code
// kBlockLimitReached): what was written and that the rest is missing.
int CutExportFailure(const std::string& what, const TolvaCollection& collection);
// The line of a command that met a document it cannot read (`note`: its id or UNID as
// tolva prints it) in the database `db` (as the user named it): the reason is the status's
// own, whatever the library said before.
int UnreadableNote(const std::string& db, const std::string& note, STATUS status);

// ---- Edits of notes ----

// Standard output held back while an edit may still be run again: Keep writes what was
// printed to the real standard output, Drop forgets it; the destructor keeps.
class HeldOutput {
 public:
  HeldOutput();
  ~HeldOutput();
  void Keep();
  void Drop();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

 private:
  void Restore(bool keep);
  int saved_ = -1;
  FILE* held_ = nullptr;
};

// Answer of an edit attempt that met a conflict (never an exit code).
constexpr int kConflict = -1;

// Runs `attempt` (which opens, changes and saves the note unforced) with its output held; an
// attempt that answers kConflict runs once more from the start (the note as it is now), and a
// second conflict fails naming `what` ("...: the note changed twice while this command ran;
// nothing was saved"). Answers the attempt's exit code. Every command that edits a stored
// note runs its edit so.
int WithConflictRetry(const std::string& what, const std::function<int()>& attempt);
// An edit attempt's answer to the status of its unforced save: kConflict when another writer
// changed the note since the attempt read it (WithConflictRetry runs the attempt again, and
// fails on a second conflict), kExitSuccess when it was saved, else the failure naming `what`
// ("saving note 4 of demo.nsf").
int SaveAnswer(STATUS saved, const std::string& what);

// ---- Input and output files ----

// The message for a file that could not be written (errno of the failure), kExitFailure:
// "tolva: cannot write PATH: <the system's reason> (...)". A command's failure with a status
// (Failure above) is told so too when a write failed on the way: the platform's record of the
// last file-system failure (LastFileFault, cleared before the command runs) names the file,
// the one the user gave or a file written beside it.
int FileFailure(const std::string& path, int error);

// A stdio stream over a descriptor (a ReplacingFile's) that keeps the reason of its first
// failed write: the library's writers see only that a write failed, and the stream's own
// error flag keeps no reason. The descriptor stays open.
//
//   RecordingStream stream(file.Descriptor());
//   ... library writes to stream.Stream() ...
//   if (int error = stream.Finish()) return FileFailure(path, error);
class RecordingStream {
 public:
  explicit RecordingStream(int fd);
  ~RecordingStream();
  RecordingStream(const RecordingStream&) = delete;
  RecordingStream& operator=(const RecordingStream&) = delete;
  // Null when no stream could be made.
  FILE* Stream() const { return stream_; }
  // Flushes and closes the stream: 0 when every byte went out, else the errno of the first
  // failed write (EIO when none was seen).
  int Finish();

 private:
  static ssize_t Write(void* cookie, const char* data, size_t size);
  int fd_;
  int error_ = 0;
  FILE* stream_ = nullptr;
};

// Checks, before the library runs, that `path` names a file the command can read: it exists,
// is no folder, and may be read. Answers kExitSuccess, or prints "tolva: cannot read PATH:
// <the system's reason>" and answers kExitFailure. "-" (standard input) passes; a pipe or a
// device is not opened (a writer on the other end must not see a reader come and go).
int CheckInputFile(const std::string& path);

// The files a command reads: its database (the DB word, noted by main before the command
// runs) and every file CheckInputFile passed. `what` names it for a message ("the database
// demo.nsf", "the input file page.html"). An output that is one of them, whatever path names
// it (a link, another spelling, a second hard link: the same device and inode), is refused
// before anything is written (OutputPlace::File, OutputIsInput).
void NoteInput(const std::string& what, const std::string& path);
// Notes the host's log (tolva.log in the data folder, whether or not it exists yet), which
// no output may be: main does so for every command.
void NoteHostLog(const std::string& path);
// Prints "tolva: cannot write PATH: it is WHAT, which this command reads ..." and answers
// kExitFailure when `path` is the same file as a noted input, or names a side file of a
// database (its -wal, -shm or -journal: DatabaseOfSideFile), which is the database's own;
// else kExitSuccess.
int OutputIsInput(const std::string& path);

// Where a command writes, made ready before the library runs. The rule of every command that
// writes files: the missing folders above the output are made. A path that cannot take the
// output fails here with the system's reason ("Permission denied", "Not a directory", "Is a
// directory"), before anything is changed; a folder the platform holds read-only (no write
// bit at all, platform/files.h MayWrite) is refused the same way, even for root. So is an
// output that is one of the command's inputs (OutputIsInput). A path whose last name is a
// symbolic link stands for the file the link names (the link stays), whose folder is the one
// made. The place holds a FileRun from its start: everything the command makes while it lives
// (the folders made here, the files its writers bring into being, the files they replace) is
// noted as it is made, and unless the command succeeded exactly that goes again (the replaced
// files come back); a file another program puts beside them meanwhile stays. A signal that
// ends the process takes it away the same way (platform/interrupt.h).
//
//   OutputPlace place;
//   if (int rc = place.File(out)) return rc;
//   ...
//   return place.Done(rc);
// How far a long export got, on a terminal: while one lives, an export that runs past two
// seconds shows "WHAT: N of M documents" on one line of standard error, rewritten in place as
// it goes and erased when the object goes (before the command's own lines). Nothing at all
// when standard error is not a terminal (scripts and logs see no change) or with -v (the
// library's own progress lines show then). TOLVA_TEST_PROGRESS_AFTER_MS sets the two seconds.
class TerminalProgress {
 public:
  explicit TerminalProgress(const std::string& what);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

 private:
  bool owner_ = false;  // this one shows the line (one at a time)
};

class OutputPlace {
 public:
  OutputPlace() = default;
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;

  // A file to be written at `path`: no folder stands there, it is none of the command's
  // inputs, and its folder is made when missing and may take a file. kExitSuccess, or
  // kExitFailure after the message.
  int File(const std::string& path);
  // A folder the command writes files into, made when missing, that may take a file (also
  // the folder beside a file where the command writes the file's pictures).
  int Folder(const std::string& path);
  // The command succeeded: what it made stays.
  void Keep() { run_.Keep(); }
  // Keeps what was made when `rc` is kExitSuccess; answers `rc`.
  int Done(int rc) {
    if (rc == kExitSuccess) Keep();
    return rc;
  }
  // For a command that may find nothing to write: when `rc` is kExitSuccess, what it wrote
  // stays and so do the folders made that hold something, while a folder made that is still
  // empty goes (as on a failure). Answers `rc`.
  int DoneDroppingEmpty(int rc) {
    if (rc == kExitSuccess) {
      run_.RemoveEmptyFolders();
      Keep();
    }
    return rc;
  }

 private:
  int MakeFolders(const std::string& folder, const std::string& target);
  FileRun run_;
};

// Whether `path` (through links) is a device, a pipe or an open descriptor (/dev/stdout):
// written where it is, with no folder of its own for files beside it.
bool IsDevice(const std::string& path);
// The file an output path names once its links are followed (platform/files.h
// ResolveOutputTarget): what the library is given to write, so that a page's pictures go
// beside the page itself, not beside a link to it. A device's path stays as given.
std::string WrittenPath(const std::string& path);

// A folder of the library's temporary folder, removed with everything in it: where the files a
// page writes beside itself go when the page goes to a device (/dev/null, /dev/stdout), which
// has nowhere to keep them. path() is "" when none could be made.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  LeftoverGuard leftover_;
};

// Opens the database `path` names (LMBCS; `arg` as the user wrote it), making it when it is
// missing, and the folders above it as an OutputPlace does (`place` removes the database it
// made and those folders again unless the command succeeds). A file that is there but no database is not replaced. Answers
// kExitSuccess, or kExitFailure after the message.
int OpenOrCreateDatabase(const std::string& arg, const std::string& path, OutputPlace* place, DBHANDLE* db);

}  // namespace tolva_cli
