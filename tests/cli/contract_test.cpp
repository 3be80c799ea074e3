// One contract for every command: each command `tolva --help` lists (read from the host, so a
// new command joins the table and must be given a row here) is run with the ways a user gets a
// call wrong, and each answer is held to the host's rules: the exit code (0 done, 1 failed, 2
// wrong usage), exactly one line on standard error naming the path or word and the reason,
// nothing on standard error after a success without -v, and after a failure the folder, its
// databases and /dev as they were.
//
// A row is a call that succeeds on the demo database; the cases are made from it and from the
// command's usage line. What a case expects is read from the row's own run where the rule
// depends on it: a call that changed a database must be refused on a read-only one, a call
// that printed must fail when its output cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using tolva_test::Has;
using tolva_test::Lines;

// What the session's start-up line says after the banner: `-v` shows it once.
constexpr const char* kStartupNotice = ", rich-text services for Notes databases";

// ---- Running the host ----

struct Outcome {
  int code = -1;
  int signal = 0;  // the signal that ended it (code -1)
  std::string out, err;
};

// Where a cell's standard output goes: captured, to a path, or to a pipe nobody reads.
constexpr const char* kClosedPipe = "<closed pipe>";

// Runs the host with `args` in `cwd` (its notes.ini there), standard input empty, standard
// output to `stdoutPath` ("" to capture it in `scratch`.out; kClosedPipe: the write end of a
// pipe whose read end is closed, SIGPIPE at its default as a shell leaves it). No shell: each
// cell costs one process.
// `more` adds environment settings; with `pauseSignal`, each time the host stops itself at a
// pause point (TOLVA_TEST_PAUSE among `more`) it gets that signal, then goes on.
Outcome Spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& scratch,
              const std::string& stdoutPath = "", const std::vector<std::string>& more = {}, int pauseSignal = 0) {
  const char* bin = std::getenv("TOLVA_BIN");
  const std::string program = bin ? bin : "tolva";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NOTES_INI=", 10) != 0) env.emplace_back(*e);
  env.push_back("NOTES_INI=" + cwd + "/notes.ini");
  env.insert(env.end(), more.begin(), more.end());
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  words.insert(words.begin(), program);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const bool closedPipe = stdoutPath == kClosedPipe;
  const std::string outFile = stdoutPath.empty() ? scratch + ".out" : stdoutPath;
  const std::string errFile = scratch + ".err";
  int pipeEnds[2] = {-1, -1};
  if (closedPipe) {
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return Outcome{};
    close(pipeEnds[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (closedPipe)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The signals the host handles start at their defaults whatever this program inherited: a
  // host started from a shell that ignores SIGINT (a background job) keeps it ignored, and a
  // Ctrl-C case would test nothing.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  Outcome r;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) {
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, pauseSignal ? WUNTRACED : 0) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (!WIFSTOPPED(status)) break;
      kill(pid, pauseSignal);
      kill(pid, SIGCONT);
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (closedPipe) close(pipeEnds[1]);
  if (stdoutPath.empty()) r.out = tolva_test::ReadFile(outFile);
  r.err = tolva_test::ReadFile(errFile);
  fs::remove(scratch + ".out");
  fs::remove(errFile);
  return r;
}

// Runs the host's command line as Spawn does, in this process where the test program carries
// the host (tests/support/test_env.h): the same exit code, output and files at a fraction of a
// sanitized process's start. A closed pipe needs a process of its own, as does the row's own
// call, so that every row still goes through the program itself once.
Outcome Host(const std::vector<std::string>& args, const std::string& cwd, const std::string& scratch,
             const std::string& stdoutPath = "") {
  if (stdoutPath != kClosedPipe)
    if (auto here = tolva_test::RunHostHere(cwd, cwd + "/notes.ini", args, true, stdoutPath, scratch + ".err")) {
      fs::remove(scratch + ".err");
      return Outcome{here->code, 0, here->out, here->err};
    }
  return Spawn(args, cwd, scratch, stdoutPath);
}

// ---- The usage line, read as a user reads it ----

struct Positional {
  std::string word;  // "DB", "NOTE...", "new|NOTE"
  bool optional = false;
};
struct Option {
  std::string name;   // "--out"
  std::string value;  // its placeholder ("FILE"); "" for a flag
  bool optionalValue = false;
};
struct Usage {
  std::vector<Positional> positional;
  std::vector<Option> options;
};

Usage ReadUsage(const std::string& text) {
  struct Token {
    std::string text;
    int depth;         // brackets around it
    bool inParens;     // inside "( ... )": options that stand for one another
    bool afterClose;   // a "]" stands between it and the token before
  };
  std::vector<Token> tokens;
  int depth = 0, parens = 0;
  bool closed = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '[' || c == ']' || c == '(' || c == ')') {
      depth += c == '[' ? 1 : c == ']' ? -1 : 0;
      parens += c == '(' ? 1 : c == ')' ? -1 : 0;
      closed = closed || c == ']';
      ++i;
    } else {
      std::string word;
      while (i < text.size() && !std::strchr(" []()", text[i])) {
        if (text[i] == '"') {
          const size_t close = text.find('"', i + 1);
          const size_t end = close == std::string::npos ? text.size() : close + 1;
          word += text.substr(i, end - i);
          i = end;
        } else {
          word += text[i++];
        }
      }
      tokens.push_back({word, depth, parens > 0, closed});
      closed = false;
    }
  }
  Usage usage;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.text == "|") continue;
    if (t.text.rfind("--", 0) == 0) {
      Option option{t.text, "", false};
      if (i + 1 < tokens.size() && !tokens[i + 1].afterClose && tokens[i + 1].text != "|" &&
          tokens[i + 1].text.rfind("--", 0) != 0) {
        option.value = tokens[i + 1].text;
        option.optionalValue = tokens[i + 1].depth > t.depth;
        ++i;
      }
      bool known = false;
      for (const Option& o : usage.options) known = known || o.name == option.name;
      if (!known) usage.options.push_back(option);
    } else if (!t.inParens) {
      usage.positional.push_back({t.text, t.depth > 0});
    }
  }
  return usage;
}

bool Variadic(const std::string& word) { return word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0; }
std::string Bare(const std::string& word) { return Variadic(word) ? word.substr(0, word.size() - 3) : word; }
bool IsDbWord(const std::string& word) { return word == "DB" || word == "TARGET-DB"; }
bool IsNoteWord(const std::string& word) {
  const std::string bare = Bare(word);
  if (bare == "DOC") return true;
  std::stringstream parts(bare);
  for (std::string part; std::getline(parts, part, '|');)
    if (part == "NOTE") return true;
  return false;
}
// Words that hold an option string (empty: none) or stand in front of a later optional word.
bool IsOptionString(const std::string& word) {
  return word == "PROPS" || word == "PROPERTIES" || word == "OPTIONS";
}
// Options whose empty value means none (or, for --formula, every document).
bool MayBeEmpty(const Option& option) {
  static const std::set<std::string> names = {"--options", "--sort", "--prefix", "--key", "--formula"};
  return names.count(option.name) > 0 || option.optionalValue;
}

// Every command `tolva --help` lists with its usage line: "  [GROUP ]NAME USAGE" heads a
// two-line entry; the built-in entries ("demo", "--version") hold their text on the same line.
std::map<std::string, std::string> ListedCommands(const std::string& help) {
  std::map<std::string, std::string> commands;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  ", 0) != 0 || line.rfind("   ", 0) == 0) continue;
    std::string rest = line.substr(2);
    const size_t space = rest.find(' ');
    const std::string first = rest.substr(0, space);
    if (first.empty() || first[0] == '-') continue;
    if (space == std::string::npos || rest.compare(space, 2, "  ") == 0) {
      commands[first] = "";  // a built-in command without arguments
      continue;
    }
    rest = rest.substr(space + 1);
    const size_t next = rest.find(' ');
    const std::string second = rest.substr(0, next);
    if (!second.empty() && std::islower(static_cast<unsigned char>(second[0])) &&
        second.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos) {
      commands[first + " " + second] = next == std::string::npos ? "" : rest.substr(next + 1);
    } else {
      commands[first] = rest;
    }
  }
  return commands;
}

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// An output whose bytes tell the time, as two runs of a call compare it: a zip archive by its
// members' names and sizes as its central directory lists them (a deflated member that holds a
// time may take a byte more or less), any other file by its size. An archive cut short has no
// directory to list: its size stands for it.
std::string UnsteadyShape(const std::string& bytes) {
  auto word = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<size_t>(v);
  };
  const std::string size = "size " + std::to_string(bytes.size());
  const size_t end = bytes.size() >= 22 ? bytes.rfind(std::string("PK\x05\x06", 4)) : std::string::npos;
  if (end == std::string::npos || end + 22 > bytes.size()) return size;
  std::string shape;
  size_t at = word(end + 16, 4);
  for (size_t n = word(end + 10, 2); n > 0; --n) {
    if (at + 46 > bytes.size() || bytes.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) return size;
    const size_t name = word(at + 28, 2), extra = word(at + 30, 2), comment = word(at + 32, 2);
    if (at + 46 + name > bytes.size()) return size;
    shape += bytes.substr(at + 46, name) + " " + std::to_string(word(at + 24, 4)) + "\n";
    at += 46 + name + extra + comment;
  }
  return shape;
}

// ---- Folders compared ----

// Every file (with a digest of its bytes) and folder below `root`; the log is left out (every
// command writes it).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (name == "data/tolva.log" || name == "tolva.log") continue;
    if (it->is_directory() && !it->is_symlink())
      tree[name + "/"] = "";
    else
      tree[name] = std::to_string(std::hash<std::string>{}(tolva_test::ReadFile(it->path().string())));
  }
  return tree;
}

std::string TreeDifference(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
  std::string said;
  for (const auto& [name, digest] : after) {
    auto was = before.find(name);
    if (was == before.end())
      said += " left " + name + ";";
    else if (was->second != digest)
      said += " changed " + name + ";";
  }
  for (const auto& [name, digest] : before)
    if (!after.count(name)) said += " removed " + name + ";";
  return said;
}

// The regular files and folders at the top of /dev (a command's stray side files land there).
std::set<std::string> DevEntries() {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev", ec)) {
    const fs::file_status st = e.symlink_status();
    if (fs::is_regular_file(st) || fs::is_directory(st)) names.insert(e.path().string());
  }
  return names;
}

// ---- The table ----

struct ExtraCase {
  std::string label;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> says;  // on standard error (the code is not 0)
};

struct Row {
  std::string command{};            // as `tolva --help` lists it
  std::vector<std::string> args{};  // a call that succeeds; {memo} {rich} {cal} {mail}: note ids
  std::set<std::string> creates{};  // the database words a missing database of which it makes
  std::map<std::string, std::string> notApplicable{};  // case -> why it does not apply
  std::vector<ExtraCase> extra{};
  bool fullDataFolder = false;    // the full file system holds its data folder
  bool steadyOutput = true;       // two runs print the same
  // What standard output holds after a success: every line matches one of these (ECMAScript,
  // the whole line, its CR LF end taken off). Empty: the command prints nothing.
  std::vector<std::string> prints{};
  // The output files whose bytes differ from run to run (a time stored in them): two runs are
  // compared by their shape (UnsteadyShape: a zip archive's members and their sizes).
  std::set<std::string> unsteadyFiles{};
  // What -v shows besides the start-up line (the library's messages the call gives).
  std::vector<std::string> verboseSays{};
};

// The rows: one call per command that succeeds on the demo database (and the files the fixture
// adds beside it). The cases come from these calls and the usage lines.
std::vector<Row> Table() {
  const std::string all = "SELECT @All";
  return {
      {.command = "demo",
       .notApplicable = {{"-- before a dashed value", "demo takes no words"}},
       .extra = {{"-- alone", {"--"}, 0, {}}, {"a word after --", {"--", "--x"}, 2, {"'--x'"}}},
       .fullDataFolder = true,
       .steadyOutput = false,  // it prints the time and the case's folder
       .prints = {R"((notes\.ini|data folder|working dir|temp folder|charsets|LMBCS|time|database|item|elements|samples|calendar|mail|names): .*)",
                  R"(  note [0-9]+: ".*)"}},
      {.command = "formats",
       .notApplicable = {{"no arguments", "formats takes no words: that is its call"},
                         {"-- before a dashed value", "formats takes no words"}},
       .prints = {R"([a-z -]+\t[A-Za-z -]+\t\.[a-z]+\t[a-z0-9+/.-]+\t.*)"}},
      {.command = "attach", .args = {"demo.nsf", "{memo}", "data/samples/sample.json", "stored.json"},
       .prints = {R"((--)?stored(_[0-9]+)?\.json)"}},
      {.command = "attachments", .args = {"demo.nsf", "{rich}"},
       .prints = {R"([^\t]+\t[0-9]+)"}},
      {.command = "chunk",
       .args = {"demo.nsf", "{memo}", "Body", "Paragraph 2", "append-text", " more"},
       .notApplicable = {{"empty ARG...", "the chunk command's own words (`tolva chunk --help COMMAND`)"}}},
      {.command = "collection", .args = {"demo.nsf", "--formula", all},
       .prints = {R"([0-9]+\t[0-9A-F]{32}\t.*)", R"(count=[0-9]+)"}},
      {.command = "date", .args = {"--parse", "2024-03-05T10:11:12+01:00"},
       .prints = {R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)"}},
      {.command = "encode", .args = {"demo.nsf", "{rich}", "notes.txt", "0"},
       .prints = {R"([A-Za-z0-9+/=]+\r?)"}},
      {.command = "export",
       .args = {"demo.nsf", "--formula", all, "--format", "csv", "--items", "Subject,Numbers", "--out", "x.csv"},
       .verboseSays = {"Exporting CSV file to 'x.csv'"}},
      // The collection's book, written to its file as it is made.
      {.command = "export",
       .args = {"demo.nsf", "--formula", all, "--format", "epub", "--out", "book.epub"},
       .unsteadyFiles = {"book.epub"}},  // its members carry the time they were written
      {.command = "extract", .args = {"demo.nsf", "{rich}", "notes.txt", "out"},
       .prints = {R"((--)?out/notes\.txt)"}},
      {.command = "import-html", .args = {"demo.nsf", "data/samples/in.html"},
       .prints = {R"([0-9]+\t[0-9A-F]{32})"}},
      {.command = "new",
       .args = {"demo.nsf", "First", "Second"},
       .creates = {"DB"},
       .notApplicable = {{"empty TEXT...", "an empty TEXT is an empty paragraph"}},
       .prints = {R"([0-9]+)"}},
      {.command = "records", .args = {"demo.nsf", "{memo}", "Body"},
       .prints = {R"([0-9]+ [0-9A-F]+ [0-9]+( [0-9A-F]{8}\t.*)?)"}},
      {.command = "render", .args = {"demo.nsf", "{rich}", "--format", "XHTML", "--out", "page.html"}},
      {.command = "script",
       .args = {"demo.nsf", "data/samples/script.json", "--note", "{rich}", "--item", "Body", "--chunk", "Table 1"},
       .prints = {R"(\[\{"jsonrpc": ?"2\.0".*\}\])"}},
      {.command = "item append-fields-with-json", .args = {"demo.nsf", "{memo}", "Body", "data/fields.json"}},
      {.command = "item cid-to-disk", .args = {"demo.nsf", "{mail}", "pictures"},
       .prints = {R"([0-9]+)"}},
      {.command = "item convert-html", .args = {"demo.nsf", "{memo}", "Body", "--field", "Page"}},
      {.command = "item convert-mime", .args = {"demo.nsf", "{memo}", "Body"}},
      {.command = "item copy", .args = {"demo.nsf", "{memo}", "Body", "copy.nsf"}, .creates = {"TARGET-DB"},
       .prints = {R"([0-9]+)"}},
      {.command = "item copy-with-dependencies", .args = {"demo.nsf", "image", "week.gif", "other.nsf"},
       .verboseSays = {"CwD: Step 1"}},
      {.command = "item crc", .args = {"demo.nsf", "{memo}", "Body", "4", "4"},
       .prints = {R"([0-9]+)"}},
      {.command = "item create-design", .args = {"demo.nsf", "image", "pic.gif", "data/samples/week.gif"},
       .prints = {R"([0-9]+)"}},
      {.command = "item dump", .args = {"demo.nsf", "{memo}"},
       .prints = {R"(\{"@unid":"[0-9A-F]{32}",.*\})"}},
      {.command = "item export",
       .args = {"demo.nsf", "{memo}", "Body", "body.cd"},
       .notApplicable = {{"output file /dev/full", "the name of a rich-text export ends in .cd"},
                         {"output file /dev/null", "the name of a rich-text export ends in .cd"}}},
      {.command = "item export-epub", .args = {"demo.nsf", "{memo}", "Body", "book.epub"},
       .unsteadyFiles = {"book.epub"}},  // its members carry the time they were written
      {.command = "item export-html", .args = {"demo.nsf", "{rich}", "Body", "page.xhtml", "--format", "XHTML", "--memo"}},
      {.command = "item export-ics", .args = {"demo.nsf", "cal.ics", "{cal}"}},
      {.command = "item export-mime", .args = {"demo.nsf", "{memo}", "Body", "out.eml"}},
      {.command = "item find-dependencies", .args = {"demo.nsf", "image", "week.gif"},
       .prints = {R"(theme: .*)"}},
      {.command = "item from-html", .args = {"demo.nsf", "{memo}", "Subject"}},
      {.command = "item from-mime", .args = {"demo.nsf", "{mail}", "Body"}},
      {.command = "item generate-mime", .args = {"demo.nsf", "{memo}", "Body"},
       .prints = {R"(.*\r)"}},
      {.command = "item import-mail", .args = {"demo.nsf", "new", "data/samples/in.eml"},
       .prints = {R"([0-9]+)"}},
      {.command = "item mime-parts", .args = {"demo.nsf", "{mail}", "Body", "--out", "mail.eml"}},
      {.command = "item mime-text", .args = {"demo.nsf", "{memo}", "Subject"},
       .prints = {R"(Quarterly report)"}},
      {.command = "item render-note", .args = {"demo.nsf", "{memo}", "Body", "{rich}"}},
      {.command = "item unstore-form", .args = {"demo.nsf", "{memo}"}},
      {.command = "json add-docs", .args = {"demo.nsf", "data/samples/docs.json"},
       .prints = {R"([0-9]+)"}},
      {.command = "json add-view", .args = {"demo.nsf", "data/samples/sample.json", "--name", "People"},
       .prints = {R"((--)?People)"}},
      {.command = "json update", .args = {"demo.nsf", "data/samples/update.json"}},
      {.command = "mail expand", .args = {"names.nsf", "Sales Team"},
       .prints = {R"(To: [^,]+(,[^,]+)*)"}},
      {.command = "zip list", .args = {"pack.zip"},
       .prints = {R"( *[0-9]+  [^ ].*)"}},
      {.command = "zip pack", .args = {"out.zip", "data/samples"},
       .unsteadyFiles = {"out.zip"}},  // its members carry the times of the files packed
      {.command = "zip unpack", .args = {"pack.zip", "unpacked"}},
  };
}

// ---- The cases ----

// One row's command, its usage and the fixture's ids, and what its cases found.
class RowRun {
 public:
  RowRun(const Row& row, const Usage& usage, const std::string& cells, const std::string& full,
         const std::string& fixture, const std::map<std::string, std::string>& ids)
      : row_(row), usage_(usage), cells_(cells), full_(full), fixture_(fixture) {
    command_ = Words(row.command);
    for (const std::string& pattern : row.prints) prints_.emplace_back(pattern);
    for (std::string arg : row.args) {
      for (const auto& [key, id] : ids)
        if (arg == key) arg = id;
      args_.push_back(arg);
    }
  }

  void Run();
  const std::vector<std::string>& failures() const { return failures_; }
  size_t cells() const { return count_; }

 private:
  // One case's folder, a copy of the fixture, removed with it.
  struct Cell {
    std::string dir;
    std::map<std::string, std::string> before;
    Outcome r;
    Cell() = default;
    Cell(Cell&& other) noexcept : dir(std::move(other.dir)), before(std::move(other.before)), r(std::move(other.r)) {
      other.dir.clear();
    }
    ~Cell() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  };
  enum class Kind { kFile, kFolder, kDatabase };
  struct Output {
    size_t at;  // index in args_
    Kind kind;
  };
  // The positional words of the call, each with its usage word (the last repeats).
  struct Placed {
    size_t at;  // index in args_
    std::string word;
    bool optional;
  };

  Cell Start(const std::string& label);
  Outcome Call(Cell& cell, std::vector<std::string> args, const std::string& stdoutPath = "");
  void Fail(const std::string& label, const std::string& what) {
    failures_.push_back(row_.command + " | " + label + ": " + what);
  }
  bool Skipped(const std::string& label) const { return row_.notApplicable.count(label) > 0; }
  // Exit code `code`, one line on standard error holding each of `says`; after a failure the
  // cell as it was. Answers whether it held.
  bool Expect(const std::string& label, Cell& cell, int code, const std::vector<std::string>& says);
  // A success like the row's own: exit 0, nothing on standard error, the same output.
  void ExpectLikeBase(const std::string& label, Cell& cell);
  std::vector<Placed> Positionals() const;
  // Output as two runs compare it: the case's folder and the UNIDs (new each run) masked;
  // nothing of a row whose output tells the time.
  std::string Steady(const std::string& out, const std::string& dir) const {
    if (!row_.steadyOutput) return "";
    std::string text = out;
    for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<case>");
    std::string masked;
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j - i == 32) {
        masked += "<unid>";
        i = j;
      } else {
        masked.append(text, i, std::max(j - i, size_t(1)));
        i = std::max(j, i + 1);
      }
    }
    return masked;
  }
  std::vector<std::string> WithWord(size_t at, const std::string& value) const {
    std::vector<std::string> args = args_;
    args[at] = value;
    return args;
  }
  bool HasOption(const std::string& name, size_t* at) const {
    for (size_t i = 0; i + 1 < args_.size(); ++i)
      if (args_[i] == name) {
        *at = i + 1;
        return true;
      }
    return false;
  }

  void BaseCase();
  void UsageCases();
  void EmptyCases();
  void DashCase();
  void VerboseCases();
  void DatabaseCases();
  void NoteCases();
  void ReadOnlyCase();
  void OutputCases();
  void ExistingFileCases();
  void ClosedPipeCase();
  void OptionsFirstCase();
  void ExtraCases();
  void ReplacedThenFailedCases();
  // The output files the existing-file cases try (each with its label), those not skipped.
  std::vector<std::pair<size_t, std::string>> ExistingOutputs() const;

  // The first line (without its LF) of `out` that none of the row's patterns documents ("" when none).
  std::string UndocumentedLine(const std::string& out) const;
  // Each output file the call wrote in `cell` is the row's own output, whole.
  void ExpectBaseFiles(const std::string& label, const Cell& cell);
  // A call like the row's that fails before it writes (a missing note, database or input) and
  // what its line names; false when the call names nothing that can be missing.
  bool FailingVariant(size_t output, std::vector<std::string>* args, std::string* names) const;

  const Row& row_;
  const Usage& usage_;
  std::string cells_, full_, fixture_;
  std::vector<std::string> command_, args_;
  std::vector<std::string> failures_;
  size_t count_ = 0;
  // What the row's own call did.
  Outcome base_;
  std::set<std::string> edited_;           // the databases it made or changed
  bool changed_ = false;                   // it made or changed a database or a file
  std::vector<Output> outputs_;            // its words that name what it made
  std::map<std::string, std::string> baseTree_;
  std::string baseDir_;
  std::map<size_t, std::string> baseFiles_;  // the bytes of each output file, by its word
  std::vector<std::regex> prints_;
};

RowRun::Cell RowRun::Start(const std::string& label) {
  Cell cell;
  std::string name;
  for (char c : row_.command + "-" + label)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  cell.dir = cells_ + "/" + name + "-" + std::to_string(count_++);
  fs::copy(fixture_, cell.dir, fs::copy_options::recursive);
  cell.before = Tree(cell.dir);
  return cell;
}

Outcome RowRun::Call(Cell& cell, std::vector<std::string> args, const std::string& stdoutPath) {
  args.insert(args.begin(), command_.begin(), command_.end());
  cell.r = Host(args, cell.dir, cell.dir + ".std", stdoutPath);
  return cell.r;
}

bool RowRun::Expect(const std::string& label, Cell& cell, int code, const std::vector<std::string>& says) {
  const Outcome& r = cell.r;
  std::string wrong;
  if (r.signal)
    wrong += std::string(" ended by signal ") + strsignal(r.signal) + " (not exit " + std::to_string(code) + ");";
  else if (r.code != code)
    wrong += " exit " + std::to_string(r.code) + " (not " + std::to_string(code) + ");";
  if (code != 0) {
    if (Lines(r.err) != 1 || r.err.back() != '\n') wrong += " not one line on standard error;";
    for (const std::string& part : says)
      if (!Has(r.err, part)) wrong += " the line does not say \"" + part + "\";";
    const std::string changed = TreeDifference(cell.before, Tree(cell.dir));
    if (!changed.empty()) wrong += changed;
  } else if (!r.err.empty()) {
    wrong += " standard error not empty;";
  }
  if (code == 0 && r.code == 0) {
    const std::string line = UndocumentedLine(r.out);
    if (!line.empty()) wrong += " standard output holds a line the command does not document: \"" + line + "\";";
  }
  if (wrong.empty()) return true;
  Fail(label, wrong.substr(1) + (r.err.empty() ? "" : " stderr: " + r.err.substr(0, 600)));
  return false;
}

void RowRun::ExpectLikeBase(const std::string& label, Cell& cell) {
  if (!Expect(label, cell, 0, {})) return;
  if (Steady(cell.r.out, cell.dir) != Steady(base_.out, baseDir_))
    Fail(label, "standard output differs from the call's own: " + cell.r.out.substr(0, 300));
}

std::vector<RowRun::Placed> RowRun::Positionals() const {
  std::vector<Placed> placed;
  size_t k = 0;
  for (size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    bool isOption = false;
    for (const Option& o : usage_.options)
      if (a == o.name) {
        isOption = true;
        if (!o.value.empty()) ++i;
      }
    if (isOption) continue;
    if (usage_.positional.empty()) break;
    const Positional& p = usage_.positional[std::min(k, usage_.positional.size() - 1)];
    placed.push_back({i, p.word, p.optional});
    ++k;
  }
  return placed;
}

// The row's own call: it succeeds quietly. What it changed and wrote sets what later cases
// expect.
void RowRun::BaseCase() {
  Cell cell = Start("base");
  std::vector<std::string> args = command_;
  args.insert(args.end(), args_.begin(), args_.end());
  cell.r = Spawn(args, cell.dir, cell.dir + ".std");
  base_ = cell.r;
  baseDir_ = cell.dir;
  if (!Expect("the call itself", cell, 0, {})) return;
  baseTree_ = Tree(cell.dir);
  changed_ = baseTree_ != cell.before;
  for (const auto& [name, digest] : baseTree_) {
    auto was = cell.before.find(name);
    if ((was == cell.before.end() || was->second != digest) && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".nsf") == 0)
      edited_.insert(name);
  }
  // The words that name a file or folder the call made (in the working folder or, for a
  // database, the data folder).
  auto made = [&](const std::string& name) { return !cell.before.count(name) && baseTree_.count(name); };
  for (size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    if (a.empty() || a.find('/') != std::string::npos) continue;
    if (made(a)) {
      outputs_.push_back({i, Kind::kFile});
      baseFiles_[i] = tolva_test::ReadFile(cell.dir + "/" + a);
    } else if (made(a + "/")) {
      outputs_.push_back({i, Kind::kFolder});
    } else if (made("data/" + a)) {
      outputs_.push_back({i, Kind::kDatabase});
    }
  }
}

std::string RowRun::UndocumentedLine(const std::string& out) const {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    bool documented = false;
    for (const std::regex& pattern : prints_) documented = documented || std::regex_match(line, pattern);
    if (!documented) return line.empty() ? "(an empty line)" : line.substr(0, 200);
  }
  return "";
}

void RowRun::ExpectBaseFiles(const std::string& label, const Cell& cell) {
  for (const auto& [at, bytes] : baseFiles_) {
    const std::string name = args_[at];
    const std::string now = tolva_test::ReadFile(cell.dir + "/" + name);
    if (row_.unsteadyFiles.count(name) ? UnsteadyShape(now) != UnsteadyShape(bytes)
                                        : Steady(now, cell.dir) != Steady(bytes, baseDir_))
      Fail(label, name + " is not the call's output whole: " + std::to_string(now.size()) + " bytes, not " +
                      std::to_string(bytes.size()) + "; it begins \"" + now.substr(0, 80) + "\"");
  }
}

void RowRun::UsageCases() {
  const bool hasRequired = !usage_.positional.empty() && !usage_.positional[0].optional;
  if (!command_.empty() && row_.command != "demo" && !row_.notApplicable.count("no arguments")) {
    Cell cell = Start("none");
    Call(cell, {});
    std::vector<std::string> says = {row_.command};
    if (hasRequired) says.push_back("missing " + Bare(usage_.positional[0].word));
    Expect("no arguments", cell, 2, says);
  }
  {
    Cell cell = Start("bogus");
    std::vector<std::string> args = args_;
    args.push_back("--bogus");
    Call(cell, args);
    Expect("unknown --option", cell, 2, {"unknown option '--bogus'"});
  }
  {
    Cell cell = Start("x");
    std::vector<std::string> args = args_;
    args.push_back("-x");
    Call(cell, args);
    Expect("unknown -x", cell, 2, {"unknown option '-x'"});
  }
  // One word too many: the optional words filled first.
  const std::vector<Placed> placed = Positionals();
  if (!usage_.positional.empty() && Variadic(usage_.positional.back().word)) return;
  std::vector<std::string> args = args_;
  size_t insertAt = placed.empty() ? args.size() : placed.back().at + 1;
  for (size_t k = placed.size(); k < usage_.positional.size(); ++k)
    args.insert(args.begin() + static_cast<long>(insertAt++), "x");
  args.insert(args.begin() + static_cast<long>(insertAt), "extra");
  Cell cell = Start("extra");
  Call(cell, args);
  Expect("one argument too many", cell, 2, {"unexpected argument 'extra'"});
}

void RowRun::EmptyCases() {
  const std::vector<Placed> placed = Positionals();
  for (size_t k = 0; k < placed.size(); ++k) {
    const Placed& p = placed[k];
    const std::string label = "empty " + p.word;
    if (Skipped(label)) continue;
    Cell cell = Start("empty" + std::to_string(k));
    Call(cell, WithWord(p.at, ""));
    // An option string may be empty (none), and so may an optional word that holds the place
    // of a later one.
    const bool placeHolder = p.optional && (IsOptionString(p.word) || k + 1 < placed.size());
    if (placeHolder)
      ExpectLikeBase(label, cell);
    else
      Expect(label, cell, 2, {Bare(p.word), "empty"});
  }
  for (const Option& o : usage_.options) {
    if (o.value.empty()) continue;
    const std::string label = "empty " + o.name;
    if (Skipped(label)) continue;
    size_t at = 0;
    std::vector<std::string> args = args_;
    const bool given = HasOption(o.name, &at);
    if (given) {
      args[at] = "";
    } else {
      args.push_back(o.name);
      args.push_back("");
    }
    Cell cell = Start("empty" + o.name);
    Call(cell, args);
    if (!MayBeEmpty(o)) {
      Expect(label, cell, 2, {o.name, "empty"});
    } else if (given) {
      ExpectLikeBase(label, cell);
    } else if (cell.r.code == 2 && Has(cell.r.err, "empty")) {
      Fail(label, "an empty value is refused: " + cell.r.err);
    }
  }
}

// "--" ends the options: the last value of the call, preceded by "--" and starting with
// dashes, is taken as a value (what it names may not exist: then the line names it).
void RowRun::DashCase() {
  const std::string label = "-- before a dashed value";
  if (Skipped(label)) return;
  size_t at = args_.size();
  while (at > 0 && args_[at - 1].rfind("--", 0) == 0) --at;
  if (at == 0) return Fail(label, "the call has no value to try");
  --at;
  // The value goes last, after its option where it is one: "--" ends the options there.
  std::vector<std::string> args = args_;
  const std::string dashed = "--" + args[at];
  const bool optionValue = at > 0 && args[at - 1].rfind("--", 0) == 0;
  const size_t from = optionValue ? at - 1 : at;
  std::vector<std::string> moved(args.begin() + static_cast<long>(from), args.begin() + static_cast<long>(at) + 1);
  args.erase(args.begin() + static_cast<long>(from), args.begin() + static_cast<long>(at) + 1);
  moved.back() = "--";
  moved.push_back(dashed);
  args.insert(args.end(), moved.begin(), moved.end());
  Cell cell = Start("dashes");
  Call(cell, args);
  const Outcome& r = cell.r;
  if (r.code == 0) {
    // A warning about the value itself (a name nothing holds) is one line that names it.
    if (!r.err.empty() && (Lines(r.err) != 1 || !Has(r.err, dashed) || Has(r.err, "unknown option")))
      Fail(label, "standard error after a success: " + r.err);
    const std::string line = UndocumentedLine(r.out);
    if (!line.empty()) Fail(label, "standard output holds a line the command does not document: \"" + line + "\"");
    return;
  }
  std::string wrong;
  if (Has(r.err, "unknown option")) wrong += " taken for an option;";
  if (Lines(r.err) != 1) wrong += " not one line on standard error;";
  if (!Has(r.err, dashed)) wrong += " the line does not name " + dashed + ";";
  if (!wrong.empty()) Fail(label, wrong.substr(1) + " stderr: " + r.err.substr(0, 600));
}

// -v before and after the command's name: the same answer, with the start-up line once and
// the library's messages (the start-up line among them) on standard error.
void RowRun::VerboseCases() {
  if (base_.code != 0) return;
  std::string errs[2];
  for (int after = 0; after < 2; ++after) {
    const std::string label = after ? "-v after" : "-v before";
    Cell cell = Start(after ? "vafter" : "vbefore");
    std::vector<std::string> args = args_;
    if (after) {
      args.push_back("-v");
      Call(cell, args);
    } else {
      args.insert(args.begin(), command_.begin(), command_.end());
      args.insert(args.begin(), "-v");
      cell.r = Spawn(args, cell.dir, cell.dir + ".std");
    }
    const Outcome& r = cell.r;
    errs[after] = r.err;
    std::string wrong;
    if (r.code != 0) wrong += " exit " + std::to_string(r.code) + ";";
    if (Steady(r.out, cell.dir) != Steady(base_.out, baseDir_)) wrong += " standard output differs;";
    const std::string line = UndocumentedLine(r.out);
    if (!line.empty()) wrong += " standard output holds a line the command does not document: \"" + line + "\";";
    // The start-up line (the session's banner and what the library is) shows once.
    size_t seen = 0;
    std::istringstream lines(r.err);
    for (std::string text; std::getline(lines, text);) seen += Has(text, kStartupNotice) ? 1 : 0;
    if (seen == 0) wrong += " no start-up line;";
    for (const std::string& says : row_.verboseSays)
      if (!Has(r.err, says)) wrong += " the library's message \"" + says + "\" does not show;";
    if (seen > 1) wrong += " the start-up line " + std::to_string(seen) + " times;";
    if (!wrong.empty()) Fail(label, wrong.substr(1) + " stderr: " + r.err.substr(0, 600));
  }
  if (errs[0] != errs[1]) Fail("-v after", "standard error differs from -v before");
}

// Each output file of the call there already with bytes of its own: a success replaces it with
// the call's output, whole; a failure leaves it byte for byte.
std::vector<std::pair<size_t, std::string>> RowRun::ExistingOutputs() const {
  std::vector<std::pair<size_t, std::string>> files;
  for (const Output& o : outputs_)
    if (o.kind == Kind::kFile && !Skipped("existing output file (" + args_[o.at] + ")"))
      files.emplace_back(o.at, "existing output file (" + args_[o.at] + ")");
  return files;
}

void RowRun::ExistingFileCases() {
  if (base_.code != 0) return;
  const std::string known = "an earlier file's bytes, which only a success replaces\n";
  for (const auto& [at, label] : ExistingOutputs()) {
    const std::string path = "/" + args_[at];
    {
      Cell cell = Start("existing");
      tolva_test::WriteFile(cell.dir + path, known);
      cell.before = Tree(cell.dir);
      Call(cell, args_);
      if (Expect(label, cell, 0, {})) ExpectBaseFiles(label, cell);
    }
    std::vector<std::string> args;
    std::string names;
    if (!FailingVariant(at, &args, &names)) {
      Fail(label, "the call names nothing that can be missing, for a failure");
      continue;
    }
    Cell cell = Start("existingfailed");
    tolva_test::WriteFile(cell.dir + path, known);
    cell.before = Tree(cell.dir);
    Call(cell, args);
    Expect(label + " after a failure", cell, 1, {names});
  }
}

bool RowRun::FailingVariant(size_t output, std::vector<std::string>* args, std::string* names) const {
  const std::vector<Placed> placed = Positionals();
  for (const Placed& p : placed)
    if (IsNoteWord(p.word) && p.at != output) {
      *args = WithWord(p.at, *names = "99999");
      return true;
    }
  for (const Placed& p : placed)
    if (IsDbWord(p.word) && !row_.creates.count(p.word) && p.at != output) {
      *args = WithWord(p.at, *names = "missing.nsf");
      return true;
    }
  for (const Placed& p : placed)
    if (p.at != output && fs::exists(fixture_ + "/" + args_[p.at])) {
      *args = WithWord(p.at, *names = args_[p.at] + "-missing");
      return true;
    }
  return false;
}

// Standard output to a pipe whose reader has gone: a command that prints fails as on any
// write that failed, and leaves no side file of a database it had open (it was not killed on
// the way); one that prints nothing never notices.
void RowRun::ClosedPipeCase() {
  const std::string label = "standard output to a closed pipe";
  if (base_.code != 0 || Skipped(label)) return;
  Cell cell = Start("closedpipe");
  Call(cell, args_, kClosedPipe);
  if (base_.out.empty()) return ExpectLikeBase(label, cell);
  if (!changed_) {
    Expect(label, cell, 1, {"cannot write standard output: Broken pipe"});
    return;
  }
  // What was saved or written stays, and the line says so; nothing the row's own call did
  // not leave is left.
  const Outcome& r = cell.r;
  std::string wrong;
  if (r.signal)
    wrong += std::string(" ended by signal ") + strsignal(r.signal) + ";";
  else if (r.code != 1)
    wrong += " exit " + std::to_string(r.code) + ";";
  if (Lines(r.err) != 1) wrong += " not one line on standard error;";
  if (!Has(r.err, "cannot write standard output: Broken pipe") || !Has(r.err, "saved"))
    wrong += " the line does not say what was saved;";
  for (const auto& [name, digest] : Tree(cell.dir))
    if (!baseTree_.count(name)) wrong += " left " + name + ";";
  if (!wrong.empty()) Fail(label, wrong.substr(1) + " stderr: " + r.err.substr(0, 600));
}

// The options (with their values) in front of the positional words: the same answer.
void RowRun::OptionsFirstCase() {
  const std::string label = "options before the positionals";
  if (base_.code != 0 || Skipped(label)) return;
  std::vector<std::string> options, words;
  for (size_t i = 0; i < args_.size(); ++i) {
    const Option* option = nullptr;
    for (const Option& o : usage_.options)
      if (args_[i] == o.name) option = &o;
    if (!option) {
      words.push_back(args_[i]);
      continue;
    }
    options.push_back(args_[i]);
    if (!option->value.empty() && i + 1 < args_.size()) options.push_back(args_[++i]);
  }
  if (options.empty() || words.empty() || args_.front() == options.front()) return;
  std::vector<std::string> args = options;
  args.insert(args.end(), words.begin(), words.end());
  Cell cell = Start("optionsfirst");
  Call(cell, args);
  ExpectLikeBase(label, cell);
  if (cell.r.code == 0) ExpectBaseFiles(label, cell);
}

void RowRun::DatabaseCases() {
  const std::vector<Placed> placed = Positionals();
  for (const Placed& p : placed) {
    if (!IsDbWord(p.word)) continue;
    const bool creates = row_.creates.count(p.word) > 0;
    {
      const std::string label = "missing " + p.word;
      Cell cell = Start("missing" + p.word);
      Call(cell, WithWord(p.at, "missing.nsf"));
      if (creates) {
        if (Expect(label, cell, 0, {}) && !fs::is_regular_file(cell.dir + "/data/missing.nsf"))
          Fail(label, "the database was not made");
      } else {
        Expect(label, cell, 1, {"missing.nsf", "not found"});
      }
    }
    struct Bad {
      const char* label;
      const char* name;
      const char* says;
    } bad[] = {{"is a folder", "folder.nsf", "Is a directory"},
               {"is garbage", "garbage.nsf", "not a database"},
               {"is an empty file", "empty.nsf", "not a database"}};
    for (const Bad& b : bad) {
      Cell cell = Start(std::string(b.name));
      Call(cell, WithWord(p.at, b.name));
      Expect(p.word + " " + b.label, cell, 1, {b.name, b.says});
    }
    // The database in a folder whose name holds a letter past ASCII, in UTF-8 and in Latin-1
    // bytes: the call answers as it does in the data folder itself (a database it makes is
    // made there).
    if (base_.code != 0) continue;
    for (const char* folder : {"ordn\xC3\xA9r", "\xE9t\xE9"}) {
      const std::string label = p.word + " in the folder " + folder;
      Cell cell = Start(label);
      const std::string named = std::string(folder) + "/" + args_[p.at];
      fs::create_directories(cell.dir + "/data/" + folder);
      if (fs::exists(cell.dir + "/data/" + args_[p.at]))
        fs::rename(cell.dir + "/data/" + args_[p.at], cell.dir + "/data/" + named);
      Call(cell, WithWord(p.at, named));
      if (Expect(label, cell, 0, {}) && creates && !fs::is_regular_file(cell.dir + "/data/" + named))
        Fail(label, "the database was not made there");
    }
  }
}

void RowRun::NoteCases() {
  for (const Placed& p : Positionals()) {
    if (!IsNoteWord(p.word)) continue;
    Cell cell = Start("note" + p.word);
    Call(cell, WithWord(p.at, "99999"));
    Expect("missing " + p.word, cell, 1, {"99999", "not found"});
  }
  for (const Option& o : usage_.options) {
    size_t at = 0;
    if (!IsNoteWord(o.value) || !HasOption(o.name, &at)) continue;
    Cell cell = Start("note" + o.name);
    Call(cell, WithWord(at, "99999"));
    Expect("missing " + o.name + " " + o.value, cell, 1, {"99999", "not found"});
  }
}

// A read-only database: a call that changed it is refused and changes nothing; one that only
// read it answers as before.
void RowRun::ReadOnlyCase() {
  const std::vector<Placed> placed = Positionals();
  for (const Placed& p : placed) {
    if (p.word != "DB") continue;
    Cell cell = Start("readonly");
    const std::string file = cell.dir + "/data/" + args_[p.at];
    if (!fs::is_regular_file(file)) return;
    chmod(file.c_str(), 0444);
    cell.before = Tree(cell.dir);
    Call(cell, args_);
    if (edited_.count("data/" + args_[p.at]))
      Expect("read-only DB", cell, 1, {args_[p.at], "read-only"});
    else
      ExpectLikeBase("read-only DB", cell);
    return;
  }
}

// Output that cannot be written: standard output to /dev/full; each file or folder the call
// writes on a full file system, or (a file) to /dev/full and /dev/null.
void RowRun::OutputCases() {
  {
    Cell cell = Start("devfull");
    Call(cell, args_, "/dev/full");
    if (base_.out.empty()) {
      ExpectLikeBase("standard output /dev/full", cell);
    } else if (!changed_) {
      Expect("standard output /dev/full", cell, 1, {"cannot write standard output", "No space left on device"});
    } else {
      // What was saved or written stays, and the line says so: a retry would do it twice.
      const Outcome& r = cell.r;
      std::string wrong;
      if (r.code != 1) wrong += " exit " + std::to_string(r.code) + ";";
      if (Lines(r.err) != 1) wrong += " not one line on standard error;";
      if (!Has(r.err, "No space left on device") || !Has(r.err, "saved")) wrong += " the line does not say what was saved;";
      if (!wrong.empty()) Fail("standard output /dev/full", wrong.substr(1) + " stderr: " + r.err.substr(0, 600));
    }
  }
  std::set<size_t> words;
  for (const Output& o : outputs_) words.insert(o.at);
  for (const Placed& p : Positionals())
    if (row_.creates.count(p.word)) words.insert(p.at);
  for (size_t at : words) {
    const std::string label = "full file system (" + args_[at] + ")";
    if (full_.empty() || Skipped(label)) continue;
    Cell cell = Start("full");
    const std::string place = full_ + "/" + fs::path(cell.dir).filename().string();
    fs::create_directory(place);
    const std::string target = place + "/sub/" + args_[at];
    Call(cell, WithWord(at, target));
    Expect(label, cell, 1, {"cannot write " + place, "No space left on device"});
    std::error_code ec;
    if (!fs::is_empty(place, ec)) Fail(label, "left behind in the full folder: " + TreeDifference({}, Tree(place)));
    fs::remove_all(place, ec);
  }
  for (const Output& o : outputs_) {
    if (o.kind != Kind::kFile) continue;
    const size_t at = o.at;
    for (const char* device : {"/dev/full", "/dev/null"}) {
      const std::string label = std::string("output file ") + device;
      if (Skipped(label)) continue;
      Cell cell = Start(device + 5);
      Call(cell, WithWord(at, device));
      if (std::strcmp(device, "/dev/null") == 0)
        Expect(label, cell, 0, {});
      else
        Expect(label, cell, 1, {"cannot write /dev/full", "No space left on device"});
    }
  }
}

// The demo's data folder on a full file system: it fails naming the file and the reason.
void RowRun::ExtraCases() {
  for (const ExtraCase& e : row_.extra) {
    Cell cell = Start(e.label);
    Call(cell, e.args);
    Expect(e.label, cell, e.code, e.says);
  }
  if (row_.fullDataFolder && !full_.empty()) {
    const std::string label = "full file system (data folder)";
    Cell cell = Start("fulldata");
    const std::string place = full_ + "/" + fs::path(cell.dir).filename().string();
    fs::create_directories(place + "/data");
    tolva_test::WriteFile(cell.dir + "/notes.ini", "Directory=" + place + "/data\n");
    cell.before = Tree(cell.dir);
    Call(cell, args_);
    Expect(label, cell, 1, {"cannot write " + place, "No space left on device"});
    std::error_code ec;
    const std::map<std::string, std::string> left = Tree(place + "/data");
    if (!left.empty()) Fail(label, "left behind in the full folder: " + TreeDifference({}, left));
    fs::remove_all(place, ec);
  }
}

// Each output file there already, and the command made to fail once its new file has taken
// the old one's place (the disk full after the write: the platform's test fault), or stopped
// by Ctrl-C just before the rename: the old file is back, byte for byte, and nothing else is
// left.
void RowRun::ReplacedThenFailedCases() {
  if (base_.code != 0) return;
  const std::string known = "an earlier file's bytes, which only a success replaces\n";
  std::vector<std::string> args = command_;
  args.insert(args.end(), args_.begin(), args_.end());
  for (const auto& [at, label] : ExistingOutputs()) {
    {
      Cell cell = Start("fullafter");
      tolva_test::WriteFile(cell.dir + "/" + args_[at], known);
      cell.before = Tree(cell.dir);
      // In this process the fault is read from its environment, as the program would read it.
      const bool here = tolva_test::HostRunsHere();
      if (here) setenv("TOLVA_TEST_FAULT", "full-after-rename", 1);
      cell.r = here ? Host(args, cell.dir, cell.dir + ".std")
                    : Spawn(args, cell.dir, cell.dir + ".std", "", {"TOLVA_TEST_FAULT=full-after-rename"});
      if (here) unsetenv("TOLVA_TEST_FAULT");
      Expect(label + " when the disk fills after the write", cell, 1, {"No space left on device"});
    }
    Cell cell = Start("interrupted");
    tolva_test::WriteFile(cell.dir + "/" + args_[at], known);
    cell.before = Tree(cell.dir);
    cell.r = Spawn(args, cell.dir, cell.dir + ".std", "", {"TOLVA_TEST_PAUSE=rename"}, SIGINT);
    // A database open when the signal came keeps its journal and its index, as after any
    // crash: they are the database's (its next open reads them), not the command's leftovers.
    std::map<std::string, std::string> after = Tree(cell.dir);
    for (auto it = after.begin(); it != after.end();) {
      const std::string& name = it->first;
      const bool journal = name.size() > 4 && (name.compare(name.size() - 4, 4, "-wal") == 0 ||
                                               name.compare(name.size() - 4, 4, "-shm") == 0);
      it = journal && cell.before.count(name.substr(0, name.size() - 4)) ? after.erase(it) : std::next(it);
    }
    const std::string changed = TreeDifference(cell.before, after);
    if (cell.r.signal != SIGINT || !changed.empty())
      Fail(label + " interrupted before the rename",
           (cell.r.signal == SIGINT ? std::string() : "not ended by SIGINT (exit " + std::to_string(cell.r.code) + ");") +
               changed);
  }
}

void RowRun::Run() {
  BaseCase();
  UsageCases();
  EmptyCases();
  DashCase();
  VerboseCases();
  DatabaseCases();
  NoteCases();
  ReadOnlyCase();
  OutputCases();
  ExistingFileCases();
  ClosedPipeCase();
  OptionsFirstCase();
  ExtraCases();
  ReplacedThenFailedCases();
}

// ---- The test ----

class Contract : public ::testing::Test {
 protected:
  tolva_test::TempDataFolder folder;
};

TEST_F(Contract, EveryCommandKeepsTheHostsRules) {
  const auto started = std::chrono::steady_clock::now();
  // The fixture, made once and copied for every case: the demo database, an image resource, a
  // form, a second database, a zip package, and the databases that are not: a folder, a
  // garbage file, an empty file.
  const std::string fixture = folder.Path("fixture");
  fs::create_directories(fixture);
  tolva_test::WriteFile(fixture + "/notes.ini", "Directory=data\n");
  const std::string scratch = folder.Path("setup");
  const Outcome demo = Spawn({"demo"}, fixture, scratch);
  ASSERT_EQ(demo.code, 0) << demo.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"item", "create-design", "demo.nsf", "image", "week.gif", "data/samples/week.gif"},
        std::vector<std::string>{"item", "create-design", "demo.nsf", "form", "Memo"},
        std::vector<std::string>{"new", "other.nsf", "Other"},
        std::vector<std::string>{"zip", "pack", "pack.zip", "data/samples"}}) {
    const Outcome r = Spawn(args, fixture, scratch);
    ASSERT_EQ(r.code, 0) << args[1] << "\n" << r.err;
  }
  fs::create_directories(fixture + "/data/folder.nsf");
  tolva_test::WriteFile(fixture + "/data/garbage.nsf", tolva_test::RandomBytes(4096, 66));
  tolva_test::WriteFile(fixture + "/data/empty.nsf", "");
  tolva_test::WriteFile(fixture + "/data/fields.json", R"(["Subject", {"FieldName": "Categories", "Text": "Kind"}])");
  // The notes the demo made: the memos (the first two printed), the calendar entry, the mail.
  std::map<std::string, std::string> ids;
  std::istringstream lines(demo.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t note = line.find("note ");
    if (note == std::string::npos) continue;
    const std::string id = line.substr(note + 5, line.find_first_not_of("0123456789", note + 5) - note - 5);
    if (line.rfind("calendar:", 0) == 0) ids["{cal}"] = id;
    if (line.rfind("mail:", 0) == 0) ids["{mail}"] = id;
    if (line.rfind("  note ", 0) == 0) ids.insert({ids.count("{memo}") ? "{rich}" : "{memo}", id});
  }
  ASSERT_EQ(ids.size(), 4u) << demo.out;

  const Outcome help = Spawn({"--help"}, fixture, scratch);
  ASSERT_EQ(help.code, 0);
  const std::map<std::string, std::string> listed = ListedCommands(help.out);
  const std::vector<Row> table = Table();
  std::map<std::string, Usage> usages;
  for (const auto& [command, usage] : listed) usages[command] = ReadUsage(usage);
  for (const auto& [command, usage] : listed) {
    bool found = false;
    for (const Row& row : table) found = found || row.command == command;
    EXPECT_TRUE(found) << "`tolva --help` lists " << command << ": give it a row in the table";
  }
  for (const Row& row : table)
    EXPECT_TRUE(listed.count(row.command)) << "the table has a row for " << row.command << ", which the host does not list";

  // A full file system where the host may mount one.
  tolva_test::FullFolder full(folder.Path("full"));
  if (!full.mounted()) std::printf("the full file system cases are skipped: %s\n", full.why().c_str());
  const std::string cells = folder.Path("cells");
  fs::create_directories(cells);
  const std::set<std::string> devBefore = DevEntries();

  // TOLVA_CONTRACT_ROWS=new,attach runs those rows alone (while a command is mended).
  std::set<std::string> only;
  if (const char* rows = std::getenv("TOLVA_CONTRACT_ROWS")) {
    std::stringstream names(rows);
    for (std::string name; std::getline(names, name, ',');) only.insert(name);
  }
  std::vector<std::unique_ptr<RowRun>> runs;
  for (const Row& row : table)
    if (listed.count(row.command) && (only.empty() || only.count(row.command)))
      runs.push_back(std::make_unique<RowRun>(row, usages[row.command], cells, full.mounted() ? full.path() : "",
                                              fixture, ids));
  // Rows whose cells run in this process go one after the other on the main thread (the
  // working folder and the standard streams are the process's); started programs in parallel.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = tolva_test::HostRunsHere() ? 0 : std::max(2u, std::thread::hardware_concurrency());
  if (!threads)
    for (auto& run : runs) run->Run();
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < runs.size();) runs[i]->Run();
    });
  for (std::thread& w : workers) w.join();

  size_t count = 0;
  for (const auto& run : runs) {
    count += run->cells();
    for (const std::string& failure : run->failures()) ADD_FAILURE() << failure;
  }
  const std::set<std::string> devAfter = DevEntries();
  for (const std::string& name : devAfter)
    if (!devBefore.count(name)) {
      ADD_FAILURE() << "a command left " << name << " in /dev";
      std::error_code ec;
      fs::remove_all(name, ec);
    }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu = double(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                     double(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double here = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                      double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  std::printf("%zu commands, %zu cases in %.1f s (wall), %.1f s CPU in host processes, %.1f s in this one, %s\n",
              runs.size(), count, wall, cpu, here,
              threads ? (std::to_string(threads) + " threads").c_str() : "cells in this process");
}

}  // namespace
