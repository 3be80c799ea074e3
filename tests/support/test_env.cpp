/*
 * Gives each test a private folder and configuration and runs the host program against them.
 * TempDataFolder makes the folders and a notes.ini and starts the platform on it. RunHost first
 * tries the command inside this process, through gHostCommandLine, and goes to the shell when the
 * line is not plain or a run here is not possible; both ways end in a HostOutcome. A run in this
 * process borrows the working folder, the standard streams, NOTES_INI and the platform's
 * configuration, and puts them back before it returns. RunHostPausing needs a child, because it
 * waits for it to stop.
 */
#include "test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/ini.h"
#include "platform/notes.h"
#include "process.h"

namespace fs = std::filesystem;

namespace tolva_test {

namespace {

// The programs a test starts (the host above all, thousands of times in a run) skip the leak
// check at their exit: it scans every heap block and global of a sanitizer build, most of a
// short command's time. The test program itself read its options before this runs and keeps
// the check, and it runs the same host code in-process on most of its command lines.
const bool gChildrenSkipLeakCheck = [] {
  // Options already set are kept and joined with a colon: "verbosity=1" becomes
  // "verbosity=1:detect_leaks=0".
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string set = std::string(options ? options : "") + (options && *options ? ":" : "") + "detect_leaks=0";
  return setenv("ASAN_OPTIONS", set.c_str(), 1) == 0;
}();

}  // namespace

TempDataFolder::TempDataFolder() {
  std::string tmpl = (fs::temp_directory_path() / "tolva-test-XXXXXX").string();
  // mkdtemp writes the real name over the six X's in place, so they must end the string.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  data_ = root_ + "/data";
  ini_ = root_ + "/notes.ini";
  const std::string work = root_ + "/work";
  fs::create_directory(work);
  // Reading the configuration makes no data folder; the tests' own files go into one.
  fs::create_directory(data_);
  // TEMP is moved before SetIni starts the platform, and its old value, or its absence, is kept
  // for the destructor.
  if (const char* temp = std::getenv("TEMP")) savedTemp_ = temp;
  setenv("TEMP", work.c_str(), 1);
  SetIni("");
}

TempDataFolder::~TempDataFolder() {
  // The platform is ended while its folder still exists; the removal comes last and drops its
  // errors, so that a leftover file does not throw out of a destructor.
  NotesTerm();
  if (savedTemp_)
    setenv("TEMP", savedTemp_->c_str(), 1);
  else
    unsetenv("TEMP");
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempDataFolder::Path(const std::string& name) const { return root_ + "/" + name; }

void TempDataFolder::SetIni(const std::string& extraLines) {
  // Writes the whole file anew, so lines given to an earlier call are gone, and then has the
  // platform start on it.
  WriteFile(ini_, "[Notes]\nDirectory=" + data_ + "\n" + extraLines);
  NotesInit(ini_.c_str());
}

namespace {
constexpr const char* kFiller = ".filler";
}  // namespace

FullFolder::FullFolder(const std::string& path, size_t room, size_t size) : path_(path) {
  std::error_code ec;
  fs::create_directories(path_, ec);
  const std::string options = "size=" + std::to_string(size) + ",mode=0777";
  // A failed mount is not thrown: why_ holds the reason and mounted_ stays false, so the
  // destructor unmounts nothing.
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = "cannot mount a small tmpfs at " + path_ + " (" + std::strerror(errno) +
           "): the full-disk case needs root";
    return;
  }
  mounted_ = true;
  // Every block taken, then `room` bytes given back.
  const int fd = ::open((path_ + "/" + kFiller).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    why_ = std::string("cannot fill the tmpfs: ") + std::strerror(errno);
    return;
  }
  const std::string block(4096, '\0');
  off_t filled = 0;
  for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) filled += n;
  // With 65,536 bytes filled and a room of 4,096 the file is cut to 61,440. A room as large as
  // what was filled, or larger, empties it.
  if (room) ::ftruncate(fd, filled > off_t(room) ? filled - off_t(room) : 0);
  ::close(fd);
}

FullFolder::~FullFolder() {
  // The detach lets the unmount go through even while a file in the folder is still open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

std::vector<std::string> FullFolder::Names() const { return TreeNames(path_, {kFiller}); }

std::vector<std::string> TreeNames(const std::string& root, const std::vector<std::string>& skipped) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) {
      // Leaving out a folder's own name is not enough: without this the walk would still go into
      // it and list what it holds.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    names.push_back(it->is_directory() ? name + "/" : name);
  }
  // A directory walk has no fixed order; sorting lets two lists be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

// While this is null, HostRunsHere() is false and RunHost goes through the shell.
int (*gHostCommandLine)(std::vector<std::string>) = nullptr;

bool HostRunsHere() {
  const char* spawn = std::getenv("TOLVA_TEST_SPAWN");
  return gHostCommandLine && !(spawn && std::string(spawn) == "1");
}

// Splits a line as the shell would, for lines that need only words and quotes; nullopt means that
// a real shell has to read it. For example, a 'b c'"d" gives the two words a and b cd.
std::optional<std::vector<std::string>> PlainWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Tells a word that has begun from none at all, so that '' yields an empty word.
  bool in = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in) words.push_back(word);
      word.clear();
      in = false;
    } else if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      i = end;
      in = true;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        if (line[i] == '$' || line[i] == '`') return std::nullopt;
        // Inside double quotes a backslash escapes only these four characters; before others, as
        // in "a\d", it stays in the word.
        if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1])) ++i;
        word += line[i];
      }
      in = true;
    } else if (c == '\\') {
      if (++i >= line.size()) return std::nullopt;
      // A backslash before a line end joins the two lines, so neither character is kept.
      if (line[i] != '\n') word += line[i];
      in = true;
    } else if (std::strchr("|&;<>()$`*?[]{}!\n", c) || (c == '~' && !in) || (c == '#' && !in)) {
      // Operators, expansions and wildcards need the shell. ~ and # are special only where a word
      // starts, so a#b is plain.
      return std::nullopt;
    } else {
      word += c;
      in = true;
    }
  }
  if (in) words.push_back(word);
  return words;
}

namespace {

// Restores a standard stream's descriptor when it goes.
class HeldDescriptor {
 public:
  // The copy in saved_ is taken before dup2 points fd elsewhere; it is the only way back to the
  // old stream.
  HeldDescriptor(int fd, int to) : fd_(fd), saved_(::dup(fd)) { ::dup2(to, fd); }
  ~HeldDescriptor() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  // A copy would restore the stream and close saved_ a second time.
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

 private:
  int fd_, saved_;
};

}  // namespace

HostOutcome CallWithStreams(const std::function<int()>& call, bool nullInput, const std::string& outPath,
                            const std::string& errPath, bool errApart) {
  // The code stays -1 when a stream cannot be set up or the call throws.
  HostOutcome r{-1, "", ""};
  // Text buffered before the call belongs to the test's own output; unflushed, it would land in
  // the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = outPath.empty() ? std::tmpfile() : std::fopen(outPath.c_str(), "wb");
  FILE* caughtErr = errPath.empty() && errApart ? std::tmpfile() : nullptr;
  // Errors go to the named file, to a temporary file of their own, or to a duplicate of the
  // output's descriptor. The duplicate shares the file position, so both streams follow each other
  // there without overwriting.
  const int errFd = !errPath.empty() ? ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                    : caughtErr      ? ::dup(::fileno(caughtErr))
                    : out            ? ::dup(::fileno(out))
                                     : -1;
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out && errFd >= 0 && nullFd >= 0) {
    HeldDescriptor heldOut(STDOUT_FILENO, ::fileno(out)), heldErr(STDERR_FILENO, errFd);
    std::optional<HeldDescriptor> heldIn;
    if (nullInput) heldIn.emplace(STDIN_FILENO, nullFd);
    std::clearerr(stdin);
    try {
      r.code = call();
    } catch (const std::exception& e) {
      // Written while the streams are still held, so the message is caught with the command's
      // errors, and the test program lives on.
      std::fprintf(stderr, "terminate called after throwing an exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "terminate called after throwing an exception\n");
    }
    // Must come before the guards go at the end of this block, or buffered text would reach the
    // test's own streams.
    std::fflush(stdout);
    std::fflush(stderr);
    // An end of file met on the replaced input would otherwise stay set for the next reader of
    // stdin.
    std::clearerr(stdin);
    std::clearerr(stdout);
    std::clearerr(stderr);
  }
  const auto readBack = [](FILE* file, std::string* text) {
    std::rewind(file);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text->append(buffer, n);
  };
  // With an outPath the text is left in that file and r.out stays empty.
  if (out && outPath.empty()) readBack(out, &r.out);
  if (caughtErr) readBack(caughtErr, &r.err);
  if (out) std::fclose(out);
  if (caughtErr) std::fclose(caughtErr);
  if (errFd >= 0) ::close(errFd);
  if (nullFd >= 0) ::close(nullFd);
  if (!errPath.empty()) r.err = ReadFile(errPath);
  return r;
}

std::optional<HostOutcome> RunHostHere(const std::string& cwd, const std::string& ini,
                                       const std::vector<std::string>& words, bool nullInput,
                                       const std::string& outPath, const std::string& errPath) {
  // The working folder and the standard streams belong to the whole process: a test's other
  // threads start the program.
  if (!HostRunsHere() || ::gettid() != ::getpid()) return std::nullopt;
  const std::string savedIni = platform::IniFilePath();
  const char* env = std::getenv("NOTES_INI");
  // Copied into a string, since the setenv below may make the pointer from getenv invalid.
  const std::optional<std::string> savedEnv = env ? std::optional<std::string>(env) : std::nullopt;
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || ::chdir(cwd.c_str()) != 0) {
    if (here >= 0) ::close(here);
    // Nothing has been changed at this point, so the caller can still run the command another way.
    return std::nullopt;
  }
  ::setenv("NOTES_INI", ini.c_str(), 1);
  // The program starts with no configuration read: what it reads first (a database's path
  // checked before its session starts) comes from this notes.ini, not from the test's.
  NotesTerm();

  const HostOutcome r = CallWithStreams([&] { return gHostCommandLine(words); }, nullInput, outPath, errPath);
  if (::fchdir(here) != 0) std::perror("fchdir");
  ::close(here);
  if (savedEnv)
    ::setenv("NOTES_INI", savedEnv->c_str(), 1);
  else
    ::unsetenv("NOTES_INI");
  // The command started and ended its own session; the test's own goes on as it was.
  NotesInit(savedIni.empty() ? nullptr : savedIni.c_str());
  return r;
}

std::optional<HostOutcome> RunPlainLineHere(const std::string& cwd, const std::string& ini, const std::string& line,
                                            const std::string& errPath) {
  const auto words = PlainWords(line);
  if (!words) return std::nullopt;
  return RunHostHere(cwd, ini, *words, false, "", errPath);
}

namespace {

// RunHost's line in this process when it is a plain one: no prefix, words and quotes only,
// standard input from /dev/null or as it is, standard output caught or into one file.
std::optional<HostOutcome> RunHostLineHere(const TempDataFolder& folder, const std::string& args,
                                           const std::string& prefix, const std::string& after) {
  // A prefix is shell text put before the command, so such a line is left to the shell.
  if (!prefix.empty()) return std::nullopt;
  const auto words = PlainWords(args);
  if (!words) return std::nullopt;
  bool nullInput = false;
  std::string outPath;
  std::string rest = after;
  // Takes only this input redirection, 11 characters long, and only in front: " </dev/null
  // >out.txt" sets nullInput and leaves " >out.txt".
  if (rest.rfind(" </dev/null", 0) == 0) {
    nullInput = true;
    rest.erase(0, 11);
  }
  if (rest.rfind(" >", 0) == 0) {
    // An appending " >>file" leaves ">file" here, which PlainWords refuses, so it goes to the
    // shell.
    const auto target = PlainWords(rest.substr(2));
    if (!target || target->size() != 1) return std::nullopt;
    outPath = (*target)[0];
    if (!outPath.empty() && outPath[0] != '/') outPath = folder.root() + "/" + outPath;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return RunHostHere(folder.root(), folder.ini(), *words, nullInput, outPath, folder.Path("stderr.txt"));
}

}  // namespace

HostOutcome RunHost(const TempDataFolder& folder, const std::string& args, const std::string& prefix,
                    const std::string& after) {
  if (auto here = RunHostLineHere(folder, args, prefix, after)) return *here;
  const char* bin = std::getenv("TOLVA_BIN");
  const std::string err = folder.Path("stderr.txt");
  // The parentheses make RunCommand's own redirection cover the whole group, so a complaint of the
  // shell itself, such as a failed cd, ends up in r.out and not in the stderr file.
  const std::string cmd = "(cd '" + folder.root() + "' && " + prefix + " NOTES_INI='" + folder.ini() + "' '" +
                          (bin ? bin : "tolva") + "' " + args + " 2>'" + err + "'" + after + ")";
  HostOutcome r{-1, "", ""};
  const int st = RunCommand(cmd, &r.out);
  r.code = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = ReadFile(err);
  return r;
}

void DefaultSignals() {
  // Signals that are ignored stay ignored across exec, so the child would not react to them unless
  // they are reset.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
}

HostOutcome RunHostPausing(const TempDataFolder& folder, const std::string& args, const std::string& point,
                           const std::function<int(int n)>& stopped, int* signal) {
  const char* bin = std::getenv("TOLVA_BIN");
  // exec puts the host in the shell's place, so the process that waitpid watches and kill reaches
  // is the host itself.
  const std::string command = "cd '" + folder.root() + "' && TOLVA_TEST_PAUSE='" + point + "' NOTES_INI='" +
                              folder.ini() + "' exec '" + (bin ? bin : "tolva") + "' " + args +
                              " </dev/null >stdout.txt 2>stderr.txt";
  HostOutcome r{-1, "", ""};
  if (signal) *signal = 0;
  const pid_t child = ::fork();
  if (child == 0) {
    DefaultSignals();
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return r;
  int status = 0;
  for (int n = 1;; ++n) {
    // WUNTRACED makes waitpid return at a stop as well as at the end; n counts the stops from 1.
    if (::waitpid(child, &status, WUNTRACED) != child) break;
    if (!WIFSTOPPED(status)) break;
    // The signal is sent while the child is still stopped, so it is already pending when SIGCONT
    // lets it go on. An answer of 0 sends none.
    if (const int sent = stopped(n)) ::kill(child, sent);
    ::kill(child, SIGCONT);
  }
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status) && signal) *signal = WTERMSIG(status);
  r.out = ReadFile(folder.Path("stdout.txt"));
  r.err = ReadFile(folder.Path("stderr.txt"));
  return r;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string FixturePath(const std::string& relative) {
  return std::string(TOLVA_FIXTURES) + "/" + relative;
}

std::string SharedCorpus(const std::string& relative) {
  const char* shared = std::getenv("TOLVA_SHARED");
  // A TOLVA_SHARED that is set but empty counts as unset, and the path built into the program is
  // used.
  const std::string folder = std::string(shared && *shared ? shared : TOLVA_SHARED) + "/corpora/" + relative;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return folder;
  // Marks the test as failed but does not end it, so the caller goes on with an empty path.
  ADD_FAILURE() << "the shared corpus folder " << folder << " is missing (it lies beside the checkout, "
                << "or where the environment's TOLVA_SHARED names)";
  return "";
}

bool GlobMatch(const std::string& pattern, const std::string& text) {
  // star is the place of the last * and resume the text position up to which it has swallowed. On
  // a mismatch that * takes one character more and matching starts again behind it: "a*bc" on
  // "abbc" fails at the second b, resumes there and succeeds. Only * is special.
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match nothing; any other pattern character left over means that the text
  // was too short.
  return p == pattern.size();
}

}  // namespace tolva_test
