// Test environment: every test that touches configuration, the log or databases gets a fresh
// folder of its own with a notes.ini whose Directory= points into it. The library's working
// folder (TEMP: pictures a rendering saves when it has no output path, scratch files) lies in
// it too, so a test leaves nothing behind in /tmp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva_test {

class TempDataFolder {
 public:
  TempDataFolder();
  ~TempDataFolder();
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  const std::string& root() const { return root_; }      // the test's own folder
  const std::string& data() const { return data_; }      // its data folder
  const std::string& ini() const { return ini_; }        // its notes.ini
  std::string Path(const std::string& name) const;       // root/name

  // Writes extra lines to notes.ini and re-reads the configuration.
  void SetIni(const std::string& extraLines);

 private:
  std::string root_, data_, ini_;
  std::optional<std::string> savedTemp_;  // TEMP before the folder set it
};

// A fixture that gives each test a fresh data folder.
class PlatformTest : public ::testing::Test {
 protected:
  TempDataFolder folder_;
};

// A folder on a file system of its own that is full: a tmpfs of `size` bytes (16 KiB unless
// a larger one must hold a database first) mounted at `path` (made when missing), every block
// but `room` bytes taken by a hidden filler file, so that a write
// fails with ENOSPC the way it does on a full disk. Mounting needs root (CAP_SYS_ADMIN): where
// it is refused, mounted() is false and why() says so, and the test skips with that text.
// The destructor unmounts (with everything written there).
class FullFolder {
 public:
  explicit FullFolder(const std::string& path, size_t room = 0, size_t size = 16 * 1024);
  ~FullFolder();
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // What lies in the folder besides the filler, every level down ("sub/", "sub/a.gif"), sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_, why_;
  bool mounted_ = false;
};

// The host's command line run in this process (cli/main.h), set by the test programs linked
// with the host's objects (tests/host_here.cpp); null in the others.
extern int (*gHostCommandLine)(std::vector<std::string>);
// Whether this program runs the host's command lines itself: it carries the host's objects and
// TOLVA_TEST_SPAWN=1 does not ask for the program.
bool HostRunsHere();

// What the host program answered: its exit code (-1 when it did not exit), its standard output
// and its standard error.
struct HostOutcome {
  int code;
  std::string out, err;
};
// Runs the host program (TOLVA_BIN, else `tolva` on the PATH) with `args` (shell words) in
// `folder`'s root with its notes.ini. `prefix` comes before it in the shell (environment
// settings); `after` after it (redirections; by default standard input is empty). In a test
// program that carries the host's objects (gHostCommandLine), a plain line (no prefix, words
// and quotes only, standard input empty or as it is, standard output into a file or caught)
// runs in this process instead, with the same outcome; TOLVA_TEST_SPAWN=1 starts the program
// for every line.
HostOutcome RunHost(const TempDataFolder& folder, const std::string& args, const std::string& prefix = "",
                    const std::string& after = " </dev/null");

// The host's command line `words` run in this process as the program would run in `cwd` with
// the notes.ini `ini`: standard input from /dev/null when `nullInput` (else as it is), standard
// output into `outPath` ("" to catch it in .out), standard error into `errPath` (read back into
// .err; "" sends it where standard output goes, as 2>&1 does). Nothing when the program must
// be started instead: no host's objects here, a thread other than the main one (the working
// folder and the streams are the process's), or TOLVA_TEST_SPAWN=1. The test's own session and
// working folder are as they were after it.
std::optional<HostOutcome> RunHostHere(const std::string& cwd, const std::string& ini,
                                       const std::vector<std::string>& words, bool nullInput,
                                       const std::string& outPath, const std::string& errPath);

// RunHostHere with the words of a plain shell line (PlainWords) and standard input as it is;
// nothing for a line the shell would do more with, or when the program must be started.
std::optional<HostOutcome> RunPlainLineHere(const std::string& cwd, const std::string& ini, const std::string& line,
                                            const std::string& errPath);

// `call` run with the standard streams redirected: standard input from /dev/null when
// `nullInput`, standard output into `outPath` ("" to catch it in .out), standard error into
// `errPath` (read back into .err), or, when `errPath` is "", after the output as 2>&1 does
// (caught apart into .err when `errApart`). An exception `call` lets out is reported on
// standard error as the program's end would report it; .code stays -1.
HostOutcome CallWithStreams(const std::function<int()>& call, bool nullInput, const std::string& outPath,
                            const std::string& errPath, bool errApart = false);

// The words of a shell line as the shell splits them, for the plain lines tests write: blanks
// part words, '...' is taken as it stands, "..." with \" \\ \$ \` as escapes, \x outside quotes
// is x. Nothing for a line the shell would do more with (a pipe, a redirection, a variable, a
// pattern, a command substitution, a ~ or a comment).
std::optional<std::vector<std::string>> PlainWords(const std::string& line);

// In a forked child before it starts the host: the signals a test sends (INT, TERM, HUP, PIPE)
// act as the host means them to, whatever this program inherited (a shell that runs it in the
// background ignores SIGINT, and a signal the host then never sees would leave the test
// waiting for it).
void DefaultSignals();

// Runs the host as RunHost does, with TOLVA_TEST_PAUSE=`point` (platform/interrupt.h): each
// time the host stops there, `stopped(n)` runs (n from 1; it may write files of its own) and
// answers a signal to send before the host goes on (0 for none). `signal` gets the signal that
// ended the host (0 when it exited). Nothing is timed: the host is waited for at each stop.
HostOutcome RunHostPausing(const TempDataFolder& folder, const std::string& args, const std::string& point,
                           const std::function<int(int n)>& stopped, int* signal = nullptr);

// What lies below `root`, every level down, as names relative to it ("sub/" for a folder,
// "sub/a.gif"), sorted; a name of `skipped` at the top is left out with everything in it.
std::vector<std::string> TreeNames(const std::string& root, const std::vector<std::string>& skipped = {});

// Whether `text` matches `pattern`, where '*' stands for any run of characters and everything
// else is itself (the open-fault lists of the matrices).
bool GlobMatch(const std::string& pattern, const std::string& text);

std::string ReadFile(const std::string& path);
// Whether `text` holds `part`; how many lines (newlines) `text` has.
bool Has(const std::string& text, const std::string& part);
size_t Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& bytes);
std::string FixturePath(const std::string& relative);
// The folder `relative` of the shared corpora (TOLVA_SHARED/corpora/RELATIVE; the environment's
// TOLVA_SHARED, when set, stands for the one the build found). A folder that is missing fails
// the test naming it, and answers "": a corpus not found is a broken set-up, never a pass.
std::string SharedCorpus(const std::string& relative);

}  // namespace tolva_test
