// What an interrupted run leaves behind: nothing. The temporary files this process writes,
// and the files and folders of operations that have not succeeded yet, are listed in one
// table while they exist; a process ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE removes them
// in its signal handler (files a pending operation replaced are put back) and then ends by
// the signal's default action, so its exit status still tells the signal.
//
// The handler is async-signal-safe: it reads the table without locks or allocation and calls
// only getpid(2), unlink(2), rename(2), rmdir(2), open(2), openat(2), getdents64(2),
// unlinkat(2), close(2), sigaction(2) and raise(3). The table's
// writers lock each other out and publish an entry whole, with one atomic store.
#pragma once

#include <signal.h>

#include <string_view>

// What a SIGPIPE the kernel raises for a write to a pipe or socket whose reader went away
// does to the process.
enum class ClosedPipe {
  kEnds,           // ends it, as any other of the signals does
  kFailsTheWrite,  // nothing: the write answers EPIPE, and the caller reports it as it would
                   // a full disk. A SIGPIPE another process sends (kill -PIPE) still ends it.
};

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE (for a program's main). A
// signal the process inherited as ignored (nohup, a background job) stays ignored. Other
// signals, and a kill the process cannot catch (SIGKILL), still leave what they leave. Where
// the handler returns (a signal noted, the kernel's SIGPIPE), the call it interrupted goes on
// (SA_RESTART): a write waiting on a full pipe is not cut short by it.
//
// With kFailsTheWrite, the kernel's SIGPIPE is told from a sent one by its sender: Linux
// gives the kernel's the code of kill(2) (SI_USER) with this process's own id as the
// sender. So a process that sends SIGPIPE to itself with kill(2) is taken to have written
// to a closed pipe; raise(3) and sigqueue(3) still end it.
void RemoveLeftoversOnSignals(ClosedPipe closedPipe = ClosedPipe::kEnds);

// The columns of a line the program keeps on the terminal of its standard error now (a
// progress line it rewrites), 0 for none: a signal that ends the process erases it first
// ("\r", blanks, "\r"), as the program does when it ends by itself.
void SetTerminalLineOnSignal(size_t columns);

// What the handler does with an entry.
enum class Leftover : char {
  kFile = 'f',      // unlink the path
  kFolder = 'd',    // rmdir the path (only when empty, after every file)
  kReplaced = 'r',  // rename the backup over the path (the file it replaced comes back)
  kTree = 't',      // remove the folder with everything in it, links removed, never followed
                    // (a private scratch folder of the process)
};

// One entry of the table while the guard lives; the guard removes nothing itself (its owner
// does that, or keeps the file). A relative path is read against the working directory the
// process has when the signal comes (the library never changes it). The entry's text stays as
// it was made while the guard holds it: its owner reads the path there (Path, Kind, Backup)
// rather than keep a copy of its own.
//
//   LeftoverGuard guard(temporaryPath);
//   ... write the file, rename it into place or unlink it ...
class LeftoverGuard {
 public:
  LeftoverGuard() = default;
  explicit LeftoverGuard(std::string_view path, Leftover kind = Leftover::kFile,
                         std::string_view backup = {});
  ~LeftoverGuard() { Forget(); }
  LeftoverGuard(LeftoverGuard&& other) noexcept : slot_(other.slot_), entry_(other.entry_) {
    other.slot_ = -1;
    other.entry_ = nullptr;
  }
  LeftoverGuard& operator=(LeftoverGuard&& other) noexcept;
  LeftoverGuard(const LeftoverGuard&) = delete;
  LeftoverGuard& operator=(const LeftoverGuard&) = delete;

  // Replaces the entry (an empty path: none; none either when memory for it is lacking).
  void Set(std::string_view path, Leftover kind = Leftover::kFile, std::string_view backup = {});
  // Takes the entry out of the table.
  void Forget();
  bool Active() const { return slot_ >= 0; }

  // The entry's path and backup ("" for none, and without an entry) and its kind.
  const char* Path() const { return entry_ ? entry_ + 1 : ""; }
  const char* Backup() const;
  Leftover Kind() const { return entry_ ? static_cast<Leftover>(entry_[0]) : Leftover::kFile; }

 private:
  long slot_ = -1;
  const char* entry_ = nullptr;  // the table's text of the entry while the slot is held
};

// A change, once made, is told, never hidden: a process ended by a signal right after it saved
// what it was run for would leave a caller that retries to make the change twice.
//
// ArmChangeCommit(): the database changes this process commits from now on are the command's.
// Each such commit runs with the handled signals held (SignalsHeld); once one succeeded, the
// handler stops ending the process (KeepRunningOnSignals), and the command goes on to its end,
// where it tells what it saved and that a signal came (NotedSignal). A change made another way
// (an output kept) calls KeepRunningOnSignals itself, under SignalsHeld.
void ArmChangeCommit();
bool ChangeCommitArmed();
// From now on a signal of the handler's is noted, not acted on: nothing is removed (what the
// command made is what it saved) and the process goes on.
void KeepRunningOnSignals();
// The first signal that came once the process kept running (0: none).
int NotedSignal();
// Back to a signal ending the process, nothing armed or noted: a new command in this process.
void ResetSignalsAfterChange();

// Holds the handler's signals (blocked) while it lives; one that comes meanwhile is delivered
// once it ends, by the rule then in force.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
  bool held_ = false;
};

// A place where a test may stop the process: when the environment variable TOLVA_TEST_PAUSE
// names `point`, the process stops itself there (SIGSTOP), so that a test that waits for the
// stop can act at a known moment (write a file of its own, send a signal) and let it go on
// (SIGCONT). Without the variable it does nothing.
void TestPausePoint(std::string_view point);

// A fault a test asks for: true where the environment variable TOLVA_TEST_FAULT names `point`,
// so that the code there fails as the system would make it fail (a full disk). Without the
// variable it is false.
bool TestFaultPoint(std::string_view point);

namespace nrt_test {
// How many entries the table holds now.
long LeftoverCount();
}  // namespace nrt_test
