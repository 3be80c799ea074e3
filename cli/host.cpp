#include "cli/host.h"

#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "collections/viewdesign.h"
#include "export/export.h"
#include "platform/database.h"
#include "platform/files.h"
#include "session/design.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/collection.h"

namespace tolva_cli {
namespace {

bool gVerbose = false;
bool gStartupShown = false;
bool gReported = false;
std::vector<std::string> gHeld;  // the library's messages not shown yet
std::vector<std::string> gSeen;  // every message of the library, shown or not

bool AllHex(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// A line that says how far the work got ("Exporting CSV file to 'x.csv'...", "3 of 4 rendered
// to EPUB", "Opened log file ..."): shown with -v only.
bool IsProgressLine(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0) return true;
  if (line.rfind("Opened log file ", 0) == 0 || line.rfind("Re-Opened log file ", 0) == 0) return true;
  // The design copy's steps ("CwD: Step 5").
  if (line.rfind("CwD: ", 0) == 0) return true;
  // "N of M ...": a count of the work done.
  size_t at = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  if (at == 0 || line.compare(at, 4, " of ") != 0) return false;
  at += 4;
  const size_t digits = at;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  return at > digits;
}

// The library's message without the program name it starts with ("Quarn: ", "QUARN: ").
std::string WithoutProgramName(const std::string& message) {
  const std::string prefix = std::string(kProgramName) + ": ";
  return message.size() > prefix.size() && strncasecmp(message.c_str(), prefix.c_str(), prefix.size()) == 0
             ? message.substr(prefix.size())
             : message;
}

// Damaged data the library found and named in a message (a part of a mail that does not
// decode) is said in its words, without the hint about a damaged database: the database is
// sound. A database that did not open is no such message: the hint says what the file is.
bool NamesDamage(STATUS status, const std::string& message) {
  return ERR(status) == ERR_INVALID_DATA &&
         WithoutProgramName(message).rfind("Unable to open database", 0) != 0;
}

// The reason a failure's line gives: the library's message about it (without the program name
// it starts with) where the status alone is generic; the status text where it says what to do.
std::string LibraryReason(const std::string& message, STATUS status) {
  if (StatusHint(status) && !NamesDamage(status, message)) return StatusText(status);
  std::string text = WithoutProgramName(message);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
    text.pop_back();
  return text.empty() ? StatusText(status) : text;
}

// What the collection builders take for a selection formula ("SELECT " in any case, and an
// "@" or "="); any other text names a view.
bool IsSelectionFormula(const std::string& text) {
  return text.size() >= 7 && strncasecmp(text.c_str(), "SELECT ", 7) == 0 &&
         text.find_first_of("@=") != std::string::npos;
}

}  // namespace

bool Verbose() { return gVerbose; }
void SetVerbose(bool verbose) {
  gVerbose = verbose;
  if (!verbose || gStartupShown) return;
  gStartupShown = true;
  char line[128];
  FormatStartupLine(line, sizeof line);
  HoldMessage(line);
}
bool StartupShown() { return gStartupShown; }

const char* StatusHint(STATUS status) {
  switch (ERR(status)) {
    case ERR_DB_NOT_FOUND:
      return "check the path (a relative path starts in the data folder, notes.ini Directory=)";
    case ERR_NOTE_NOT_FOUND:
      return "`tolva collection DB --formula 'SELECT @All'` lists the documents' note ids";
    case ERR_ITEM_NOT_FOUND:
      return "check the item's name";
    case ERR_READONLY:
      return "the database or its folder is read-only: copy it to a folder you may write, or "
             "make it writable";
    case ERR_CONFLICT:
      return "another program changed the note meanwhile: run the command again";
    case ERR_BUSY:
      return "another program holds the database: try again when it is done";
    case ERR_INVALID_DATA:
      return "the file is not a database of this library, or it is damaged";
    case ERR_FORMULA_SYNTAX:
    case ERR_FORMULA_UNKNOWN:
      return "check the formula";
    case ERR_SERVER:
      return "only databases on this computer can be opened";
    default:
      return nullptr;
  }
}

std::string ShownPath(const std::string& path) {
  bool plain = true;
  for (unsigned char c : path) plain = plain && c >= 0x20 && c != 0x7F;
  if (plain) return path;
  std::string quoted = "$'";
  for (unsigned char c : path) {
    switch (c) {
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '\\': quoted += "\\\\"; break;
      case '\'': quoted += "\\'"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          quoted += hex;
        } else {
          quoted += char(c);
        }
    }
  }
  return quoted + "'";
}

namespace {

// A failure's line as printed: one line, whatever the names in it hold (a line break would
// make two failures of one for a program that reads the lines).
std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c < 0x20 && c != '\t') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      line += hex;
    } else {
      line += char(c);
    }
  }
  return line;
}

int StatusFailure(const std::string& what, STATUS status, bool withSecondary, WORD secondary,
                  const char* hint) {
  // A write that failed on the way says which file and why, whatever status the operation
  // answered for it (a full disk reads as "not found" or "out of memory" in some callers).
  const FileFault fault = LastFileFault();
  if (fault.error && !fault.path.empty()) {
    if (!gHeld.empty()) gHeld.pop_back();
    return FileFailure(fault.path, fault.error);
  }
  // So is a failed write to standard output (the library answers it as a failed operation).
  if (std::ferror(stdout)) {
    if (!gHeld.empty()) gHeld.pop_back();
    return StandardOutputFailure();
  }
  const bool hinted = hint != nullptr;
  if (!hint) hint = StatusHint(status);
  std::string reason = StatusText(status);
  // Progress lines say how far the work got, not why it stopped.
  while (!gHeld.empty() && IsProgressLine(gHeld.back())) gHeld.pop_back();
  if (!gHeld.empty()) {
    reason = LibraryReason(gHeld.back(), status);
    if (NamesDamage(status, gHeld.back()) && !hinted) hint = nullptr;
    gHeld.pop_back();
  }
  // A database looked for in a data folder that cannot hold one: the folder is what to mend.
  if (ERR(status) == ERR_DB_NOT_FOUND || ERR(status) == ERR_FILE)
    if (const std::string folder = platform::MissingDataFolder(); !folder.empty()) reason = folder;
  char code[48];
  // The number as the status word holds it: the library's codes from 16,384 up (20017) are
  // whole numbers.
  if (withSecondary)
    std::snprintf(code, sizeof code, "status %u secondary %u", unsigned(status), unsigned(secondary));
  else
    std::snprintf(code, sizeof code, "status %u", unsigned(status));
  std::fprintf(stderr, "tolva: %s: %s (%s)%s%s\n", OneLine(what).c_str(), OneLine(reason).c_str(), code,
               hint && *hint ? "; " : "", hint ? hint : "");
  gReported = true;
  return kExitFailure;
}

}  // namespace

int Failure(const std::string& what, STATUS status, const char* hint) {
  return StatusFailure(what, status, false, 0, hint);
}

int Failure(const std::string& what, STATUS status, WORD secondary, const char* hint) {
  return StatusFailure(what, status, true, secondary, hint);
}

int Failure(const std::string& what) {
  std::fprintf(stderr, "tolva: %s\n", OneLine(what).c_str());
  gReported = true;
  return kExitFailure;
}

int LibraryFailure(const std::string& what) {
  std::string reason;
  while (!gHeld.empty() && IsProgressLine(gHeld.back())) gHeld.pop_back();
  if (!gHeld.empty()) {
    reason = LibraryReason(gHeld.back(), ERR_FAILURE);
    gHeld.pop_back();
  }
  return Failure(reason.empty() ? what : what + ": " + reason);
}

int Usage(const std::string& what) {
  std::fprintf(stderr, "tolva: %s\n", OneLine(what).c_str());
  gReported = true;
  return kExitUsage;
}

bool Reported() { return gReported; }
void SetReported() { gReported = true; }

// ---- The library's messages ----

void HoldMessage(const std::string& utf8) {
  gSeen.push_back(utf8);
  if (gVerbose) {
    std::fprintf(stderr, "%s\n", utf8.c_str());
    return;
  }
  gHeld.push_back(utf8);
}

bool MessageSeen(const std::string& prefix) {
  for (const std::string& text : gSeen)
    if (text.rfind(prefix, 0) == 0) return true;
  return false;
}

void ReleaseMessages(int rc) {
  if (rc == kExitSuccess) {
    for (const std::string& text : gHeld)
      if (!IsProgressLine(text)) std::fprintf(stderr, "%s\n", text.c_str());
  } else if (!gReported) {
    for (const std::string& text : gHeld) std::fprintf(stderr, "%s\n", text.c_str());
  }
  gHeld.clear();
}

namespace {

// Flushes standard output: 0 when everything went out, else the system's reason. The flush
// that fails tells it; for bytes a flush before lost (the stream's error flag is set and
// nothing is left to write) the reason the failed write left in errno is kept.
int StandardOutputError() {
  const int before = errno;
  errno = 0;
  if (std::fflush(stdout) != 0) return errno ? errno : EIO;
  if (!std::ferror(stdout)) return 0;
  return before ? before : EIO;
}

}  // namespace

namespace {

std::string gSaved;  // what the command saved, for a line about its failed output

int OutputFailure(int error) {
  const std::string why = std::string("cannot write standard output: ") + std::strerror(error ? error : EIO);
  if (gSaved.empty()) return Failure(why);
  return Failure("saved " + gSaved + "; only its output failed: " + why);
}

}  // namespace

void SavedChange(const std::string& what) {
  gSaved = what;
  // Saved: a signal from here on no longer ends the command before it says so.
  KeepRunningOnSignals();
  TestPausePoint("saved");
}

namespace {

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

}  // namespace

int EndAfterSignal(int rc) {
  const int signal = NotedSignal();
  if (!signal) return rc;
  if (gSaved.empty()) {
    // Nothing the command saved is named: it ends by the signal, as it would have.
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    return rc;
  }
  std::fprintf(stderr, "tolva: saved %s; then %s came: the change stands (running the command again would make it twice)\n",
               gSaved.c_str(), SignalName(signal));
  return rc;
}

namespace {

// The files this command reads (NoteInput), which no output of it may be.
struct Input {
  std::string what;
  dev_t device;
  ino_t inode;
};
std::vector<Input> gInputs;
std::string gLogPath;  // the host's log, which no output may take the place of

}  // namespace

void BeginCommand() {
  gInputs.clear();
  gLogPath.clear();
  gVerbose = false;
  gStartupShown = false;
  gReported = false;
  gHeld.clear();
  gSeen.clear();
  gSaved.clear();
  ResetSignalsAfterChange();
}

// ---- Progress on a terminal ----

namespace {

struct ProgressLine {
  std::string what;
  std::chrono::steady_clock::time_point start, last;
  std::chrono::milliseconds after{2000};
  size_t shown = 0;  // characters of the line on the terminal now
};
ProgressLine* gProgressLine = nullptr;

void ShowProgress(unsigned long done, unsigned long total) {
  ProgressLine* p = gProgressLine;
  if (!p) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - p->start < p->after) return;
  // A few times a second is enough for an eye, and costs a terminal nothing.
  if (p->shown && done < total && now - p->last < std::chrono::milliseconds(100)) return;
  p->last = now;
  std::string line = p->what + ": " + std::to_string(done) + " of " + std::to_string(total) + " documents";
  const size_t length = line.size();
  // Blanks over what a longer line before left (no terminal control needed).
  if (length < p->shown) line.append(p->shown - length, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  p->shown = length;
  SetTerminalLineOnSignal(length);  // what a signal that ends the run erases
}

}  // namespace

TerminalProgress::TerminalProgress(const std::string& what) {
  if (gVerbose || gProgressLine || !::isatty(STDERR_FILENO)) return;
  auto* p = new ProgressLine;
  p->what = OneLine(what);
  p->start = std::chrono::steady_clock::now();
  if (const char* after = std::getenv("TOLVA_TEST_PROGRESS_AFTER_MS"); after && *after)
    p->after = std::chrono::milliseconds(std::strtol(after, nullptr, 10));
  gProgressLine = p;
  owner_ = true;
  SetExportProgress(ShowProgress);
}

TerminalProgress::~TerminalProgress() {
  ProgressLine* p = gProgressLine;
  if (!owner_ || !p) return;
  SetExportProgress(nullptr);
  gProgressLine = nullptr;
  SetTerminalLineOnSignal(0);
  if (p->shown) {
    std::fprintf(stderr, "\r%s\r", std::string(p->shown, ' ').c_str());
    std::fflush(stderr);
  }
  delete p;
}

int StandardOutputFailure() { return OutputFailure(StandardOutputError()); }

int FinishStandardOutput(int rc) {
  const int error = StandardOutputError();
  if (!error || (rc != kExitSuccess && gReported)) return rc;
  return OutputFailure(error);
}

// ---- Note ids ----

bool ParseNoteRef(const std::string& text, NoteRef* ref) {
  *ref = NoteRef{};
  ref->text = text;
  if (text.size() == 32 && AllHex(text, 0))
    return ref->byUnid = ParseUNIDText(&ref->unid, text.c_str(), 0, 0, 0) == 1;
  unsigned long long value = 0;
  size_t digits = 0;
  if ((text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) && AllHex(text, 2)) {
    digits = text.size() - 2;
    value = std::strtoull(text.c_str() + 2, nullptr, 16);
    if (digits > 8) return false;
  } else if ((text.rfind("NT", 0) == 0 || text.rfind("nt", 0) == 0) && AllHex(text, 2)) {
    digits = text.size() - 2;
    value = std::strtoull(text.c_str() + 2, nullptr, 16);
    if (digits > 8) return false;
  } else {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
  }
  if (value == 0 || value > 0xFFFFFFFFull) return false;
  ref->id = static_cast<NOTEID>(value);
  return true;
}

int BadNoteRef(const std::string& what, const std::string& text) {
  return Usage(what + " is a note id (decimal as tolva prints it, or 0x-hexadecimal) or a UNID "
                      "of 32 hexadecimal digits: '" + text + "'");
}

STATUS FindNote(DBHANDLE db, const NoteRef& ref, NOTEID* id) {
  *id = 0;
  if (ref.byUnid) return NSFDbGetNoteInfoByUNID(db, &ref.unid, id, nullptr, nullptr, nullptr);
  STATUS st = NSFDbGetNoteInfo(db, ref.id, nullptr, nullptr, nullptr);
  if (!st) *id = ref.id;
  return st;
}

std::string NoteName(const NoteRef& ref) { return "note " + ref.text; }

std::string DatabasePath(const std::string& word) {
  // No conversion: the platform opens a path by the bytes it is given, and a conversion into
  // the library's text would change every byte past ASCII (and could not show Latin-1 at all).
  return word;
}

int CheckDatabaseArgument(const std::string& path) {
  std::string file;
  struct stat st {};
  if (path.empty() || platform::DatabaseFile(DatabasePath(path).c_str(), &file) != NOERROR ||
      ::stat(file.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kExitSuccess;
  return Failure("cannot open database " + path + ": " + std::strerror(EISDIR) +
                 " (a database is a file)");
}

void NoteDatabaseInput(const std::string& path) {
  std::string file;
  if (!path.empty() && platform::DatabaseFile(DatabasePath(path).c_str(), &file) == NOERROR)
    NoteInput("the database " + path, file);
}

int CheckItemName(const std::string& what, const std::string& name) {
  constexpr size_t kLongest = 256;  // bytes of an item name the library keeps
  if (name.empty()) return Usage(what + " is empty: an item has a name");
  const size_t bytes = ToLmbcs(name).size();
  if (bytes <= kLongest) return kExitSuccess;
  size_t cut = 24;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return Usage(what + " '" + name.substr(0, cut) + "...' is " + std::to_string(bytes) +
               " bytes long; an item name holds at most " + std::to_string(kLongest));
}

// ---- Option strings ----

int CheckOptionString(const std::string& what, const std::string& options) {
  std::string token;
  const char* why = "";
  const std::string lmbcs = LmbcsFromUtf8(options);
  if (CheckPropertyString(lmbcs.c_str(), &token, &why) == NOERROR) return kExitSuccess;
  return Failure(what + ": malformed token '" + Utf8FromLmbcs(token) + "' (" + why + ")",
                 ERR_BAD_ARG, "options are blank-separated Name=value pairs; quote a value "
                              "that holds blanks: Name='a value'");
}

namespace {

// The names of an option string the user gave (UTF-8), folded as look-ups record them.
std::set<std::string> FoldedNames(const std::string& options) {
  std::set<std::string> names;
  for (std::string name : PropertyStringNames(LmbcsFromUtf8(options).c_str())) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(std::move(name));
  }
  return names;
}

}  // namespace

// A rendering asks for a few hundred option names; only the user's are worth keeping.
OptionWatch::OptionWatch(const std::string& given) {
  const std::set<std::string> names = FoldedNames(given);
  StartPropertyNameRecord(&names);
}

OptionWatch::~OptionWatch() {
  if (open_) StopPropertyNameRecord();
}

void OptionWatch::Report(const std::string& what, const std::string& options) {
  if (open_) {
    asked_ = StopPropertyNameRecord();
    open_ = false;
  }
  const std::string lmbcs = LmbcsFromUtf8(options);
  for (std::string name : PropertyStringNames(lmbcs.c_str())) {
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!asked_.count(folded))
      std::fprintf(stderr, "tolva: %s: '%s' is not an option this command reads; ignored\n",
                   what.c_str(), Utf8FromLmbcs(name).c_str());
  }
}

// ---- Collections ----

std::string StreamedExportOptions(const std::string& options) {
  char given[16] = "";
  const bool named = GetPropertyValueN(options.c_str(), "OutputToEvent=", given, sizeof given - 1) != 0;
  const bool pieces = named && std::strtoul(given, nullptr, 10) > 0;
  return std::string("OutputToEvent=") + (pieces ? given : "Yes") + " " + options;
}

namespace {
size_t gStandardOutputBytes = 0;
}  // namespace

WORD WriteToStandardOutput(TolvaCollection*, const char* text, WORD length) {
  gStandardOutputBytes += std::fwrite(text, 1, length, stdout);
  return 0;
}

size_t StandardOutputBytes() { return gStandardOutputBytes; }

int CutExportFailure(const std::string& what, const TolvaCollection& collection) {
  return Failure(what + ": the output stopped at the exporter's block limit after " +
                     std::to_string(collection.EntriesProcessed) + " of " + std::to_string(collection.Count) +
                     " documents; the rest was not written",
                 ERR_NOT_FIT, collection.error, "");
}

int UnreadableNote(const std::string& db, const std::string& note, STATUS status) {
  char code[24];
  std::snprintf(code, sizeof code, "status %u", unsigned(status));
  return Failure("note " + note + " of " + db + " cannot be read: " + StatusText(status) + " (" + code + ")");
}

void AppendIdList(const std::string& value, std::vector<std::string>* ids) {
  size_t from = 0;
  for (size_t comma; (comma = value.find(',', from)) != std::string::npos; from = comma + 1)
    if (comma > from) ids->push_back(value.substr(from, comma - from));
  if (from < value.size()) ids->push_back(value.substr(from));
}

int CheckCollectionSource(const std::string& dbArg, const std::string& db,
                          const std::string* formula, const std::string* view,
                          const std::vector<std::string>* ids, std::vector<std::string>* addDocIds,
                          DBHANDLE* opened) {
  DBHANDLE handle = 0;
  if (STATUS s = NSFDbOpen(db.c_str(), &handle)) return Failure("cannot open database " + dbArg, s);
  int rc = 0;
  // The builders take a text that is no selection formula for the name of a view: one that
  // names none would answer an empty collection, so it fails here.
  NOTEID viewNamed = 0;
  // An empty formula selects every document (the builders read it as "SELECT @All").
  if (formula && formula->empty()) formula = nullptr;
  const bool selection = formula && IsSelectionFormula(*formula);
  const bool namesView = formula && !selection &&
                         FindCollectionView(handle, formula->c_str(), &viewNamed) == NOERROR;
  if (formula && !namesView) {
    const std::string text = Utf8FromLmbcs(*formula);
    FORMULAHANDLE compiled = 0;
    WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS compile = 0;
    const bool select = formula->size() >= 6 && strncasecmp(formula->c_str(), "SELECT", 6) == 0;
    if (!select) {
      rc = Failure("'" + text + "' is no selection formula and names no view of " + dbArg +
                   "; a selection formula begins with SELECT: --formula 'SELECT @All'");
    } else if (formula->size() > 6 && !std::isspace(static_cast<unsigned char>((*formula)[6]))) {
      rc = Failure("'" + text + "' is taken for the name of a view, and " + dbArg +
                   " has none: a selection formula begins with SELECT and a blank ('SELECT @All')");
    } else if (NSFFormulaCompile(nullptr, 0, formula->c_str(), WORD(formula->size()), &compiled,
                                 &length, &compile, &line, &column, &offset,
                                 &errorLength) != NOERROR) {
      rc = Failure("the formula does not compile (line " + std::to_string(line) + ", column " +
                       std::to_string(column) + "): " + text,
                   compile ? compile : ERR_FORMULA_SYNTAX);
    } else if (!selection) {
      rc = Failure("'" + text + "' holds no @function and no '=', so it is taken for the name of "
                   "a view, and " + dbArg + " has none; a selection formula begins with SELECT and "
                   "tests with @ or =");
    }
    if (compiled) OSMemFree(compiled);
  } else if (view) {
    NOTEID found = 0;
    if (STATUS s = FindCollectionView(handle, view->c_str(), &found))
      rc = Failure("no view '" + Utf8FromLmbcs(*view) + "' in " + dbArg, s,
                   "name a view by its title, an alias or its UNID");
  } else if (ids) {
    for (const std::string& text : *ids) {
      NoteRef ref;
      NOTEID id = 0;
      if (!ParseNoteRef(text, &ref)) {
        rc = BadNoteRef("each --ids entry", text);
        break;
      }
      if (STATUS s = FindNote(handle, ref, &id)) {
        rc = Failure(NoteName(ref) + " is not in " + dbArg, s);
        break;
      }
      // AddDoc reads hexadecimal note ids.
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", unsigned(id));
      addDocIds->push_back(ref.byUnid ? text : hex);
    }
  }
  if (opened && rc == 0)
    *opened = handle;
  else
    NSFDbClose(handle);
  return rc;
}

// ---- Edits of notes ----

HeldOutput::HeldOutput() {
  std::fflush(stdout);
  held_ = OpenScratchFile();
  saved_ = held_ ? ::dup(STDOUT_FILENO) : -1;
  if (saved_ < 0 || ::dup2(::fileno(held_), STDOUT_FILENO) < 0) {
    // Nothing can be held back: the output goes out as it comes.
    if (saved_ >= 0) ::close(saved_);
    if (held_) std::fclose(held_);
    saved_ = -1;
    held_ = nullptr;
  }
}

HeldOutput::~HeldOutput() { Restore(true); }
void HeldOutput::Keep() { Restore(true); }
void HeldOutput::Drop() { Restore(false); }

void HeldOutput::Restore(bool keep) {
  if (!held_) return;
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  if (keep) {
    std::rewind(held_);
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, held_)) > 0;)
      std::fwrite(buffer, 1, n, stdout);
    std::fflush(stdout);
  }
  std::fclose(held_);
  held_ = nullptr;
  saved_ = -1;
}

int WithConflictRetry(const std::string& what, const std::function<int()>& attempt) {
  for (int run = 0; run < 2; ++run) {
    HeldOutput output;
    const int rc = attempt();
    if (rc != kConflict) return rc;
    output.Drop();
  }
  return Failure(what + ": the note changed twice while this command ran; nothing was saved",
                 ERR_CONFLICT);
}

int SaveAnswer(STATUS saved, const std::string& what) {
  if (saved == ERR_CONFLICT) return kConflict;
  if (saved) return Failure(what, saved);
  return kExitSuccess;
}

// ---- Output files ----

int FileFailure(const std::string& path, int error) {
  return Failure("cannot write " + ShownPath(path) + ": " + std::strerror(error ? error : EIO) +
                 " (nothing written; an existing file is left as it was)");
}

RecordingStream::RecordingStream(int fd) : fd_(fd) {
  cookie_io_functions_t io{};
  io.write = &RecordingStream::Write;
  if (fd_ >= 0) stream_ = ::fopencookie(this, "w", io);
}

RecordingStream::~RecordingStream() { Finish(); }

ssize_t RecordingStream::Write(void* cookie, const char* data, size_t size) {
  auto* self = static_cast<RecordingStream*>(cookie);
  if (!WriteAllBytes(self->fd_, data, size)) {
    if (!self->error_) self->error_ = errno ? errno : EIO;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int RecordingStream::Finish() {
  if (!stream_) return fd_ < 0 ? EBADF : error_;
  const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_);
  std::fclose(stream_);
  stream_ = nullptr;
  if (failed && !error_) error_ = EIO;
  return error_;
}

int CheckInputFile(const std::string& path) {
  if (path == "-") return kExitSuccess;
  struct stat st {};
  int error = 0;
  if (path.empty())
    error = ENOENT;
  else if (::stat(path.c_str(), &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (::access(path.c_str(), R_OK) != 0)
    error = errno;
  if (!error) {
    NoteInput("the input file " + path, path);
    return kExitSuccess;
  }
  return Failure("cannot read " + (path.empty() ? std::string("''") : ShownPath(path)) + ": " +
                 std::strerror(error));
}

namespace {

// The first folder above or at `folder` that exists as something else than a folder ("" when
// none does).
std::string FileInTheWay(const std::string& folder) {
  namespace fs = std::filesystem;
  fs::path walked;
  for (const fs::path& part : fs::path(folder)) {
    walked /= part;
    struct stat st {};
    if (::stat(walked.c_str(), &st) != 0) return "";
    if (!S_ISDIR(st.st_mode)) return walked.string();
  }
  return "";
}

}  // namespace

int OutputPlace::MakeFolders(const std::string& folder, const std::string& target) {
  // Each level made is noted in the place's run, so a failure takes it away again.
  int error = ::MakeFolders(folder);
  // The folder must take a file: the system must let this process write it (a read-only file
  // system, a folder of another user's), and the platform's rule must too (a folder without
  // any write bit is read-only on purpose, also for root).
  if (!error) error = MayWrite(folder);
  if (!error && ::access(folder.c_str(), X_OK) != 0) error = errno;
  if (!error) return kExitSuccess;
  std::string reason = std::strerror(error);
  if (error == ENOTDIR) {
    const std::string file = FileInTheWay(folder);
    if (!file.empty()) reason += " (" + file + " is a file)";
  } else if (folder != target && folder != ".") {
    reason += " (folder " + folder + ")";
  }
  return Failure("cannot write " + ShownPath(target) + ": " + reason);
}

void NoteInput(const std::string& what, const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  gInputs.push_back({what, st.st_dev, st.st_ino});
}

namespace {

// What a database's side file is to it, by its name's ending.
std::string SideFileRole(const std::string& path) {
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, "-wal") == 0) return "write-ahead log";
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, "-shm") == 0) return "write-ahead log's index";
  return "rollback journal";
}

}  // namespace

void NoteHostLog(const std::string& path) {
  gLogPath = path;
  NoteInput("the host's log " + path, path);
}

namespace {

// The same place, by the names: a file that does not exist yet has no inode to compare.
bool SamePlace(const std::string& a, const std::string& b) {
  std::error_code ec, ec2;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec2), ec2);
  return !ec && !ec2 && pa == pb;
}

}  // namespace

int OutputIsInput(const std::string& path) {
  if (path.empty()) return kExitSuccess;
  // The log the host appends to once the command uses a database: replaced, the user's file
  // would take the log's next lines, or the log the user's bytes.
  if (!gLogPath.empty() && SamePlace(ResolveOutputTarget(path).path, gLogPath))
    return Failure("cannot write " + ShownPath(path) + ": it is the host's log " + ShownPath(gLogPath) +
                   ", which this command writes its log lines to; nothing was written, name another output");
  // A database's journal is the database's, whether or not the command reads it: replaced,
  // the database loses its latest changes or takes the new bytes for its own.
  const std::string target = ResolveOutputTarget(path).path;
  if (const std::string database = DatabaseOfSideFile(target); !database.empty())
    return Failure("cannot write " + ShownPath(path) + ": that name is the " + SideFileRole(target) + " of the database " +
                   database + " (a database's -wal, -shm and -journal files are part of it); nothing was "
                   "written, name another output");
  struct stat st {};
  if (gInputs.empty() || ::stat(path.c_str(), &st) != 0) return kExitSuccess;
  for (const Input& in : gInputs)
    if (in.device == st.st_dev && in.inode == st.st_ino)
      return Failure("cannot write " + ShownPath(path) + ": it is " + in.what +
                     ", which this command reads (the same file); nothing was written, name "
                     "another output");
  return kExitSuccess;
}

namespace {

// ENAMETOOLONG when a name in `path` is longer than its folder takes, else 0.
int NameTooLong(const std::string& path) {
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  for (const std::filesystem::path& part : std::filesystem::path(path))
    if (part.native().size() > NAME_MAX) return ENAMETOOLONG;
  return 0;
}

}  // namespace

int OutputPlace::File(const std::string& path) {
  if (path.empty() || path.back() == '/')
    return Failure("cannot write '" + path + "': the name of a file is missing");
  if (int error = NameTooLong(path)) return Failure("cannot write " + ShownPath(path) + ": " + std::strerror(error));
  if (int rc = OutputIsInput(path)) return rc;
  // A link is written through: its file (or the place it names) is the output.
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.error) return Failure("cannot write " + ShownPath(path) + ": " + std::strerror(target.error));
  // A device, a pipe or an open descriptor (/dev/stdout) is written where it is: its folder
  // takes no file.
  if (target.inPlace) return kExitSuccess;
  struct stat st {};
  if (::stat(target.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Failure("cannot write " + ShownPath(path) + ": " + std::strerror(EISDIR));
  std::string folder = std::filesystem::path(target.path).parent_path().string();
  return MakeFolders(folder.empty() ? "." : folder, path);
}

int OutputPlace::Folder(const std::string& path) {
  if (path.empty()) return Failure("cannot write '': the name of a folder is missing");
  if (int error = NameTooLong(path)) return Failure("cannot write " + ShownPath(path) + ": " + std::strerror(error));
  if (int rc = MakeFolders(path, path)) return rc;
  // Where a test stands in for another program writing into the folder meanwhile.
  TestPausePoint("output-folder");
  return kExitSuccess;
}

bool IsDevice(const std::string& path) { return ResolveOutputTarget(path).inPlace; }

std::string WrittenPath(const std::string& path) {
  const OutputTarget target = ResolveOutputTarget(path);
  return target.inPlace || target.error ? path : target.path;
}

ScratchFolder::ScratchFolder() {
  // The folder is in the table of leftovers, whole, before it exists: a signal takes it away
  // with what it holds however soon it comes.
  if (CreateScratchFolder("tolva-side-", &path_, &leftover_) != NOERROR) path_.clear();
}

ScratchFolder::~ScratchFolder() { RemoveScratchFolder(path_, &leftover_); }

int OpenOrCreateDatabase(const std::string& arg, const std::string& path, OutputPlace* place, DBHANDLE* db) {
  *db = 0;
  STATUS st = NSFDbOpen(path.c_str(), db);
  if (st != ERR_DB_NOT_FOUND) return st ? Failure("cannot open database " + arg, st) : kExitSuccess;
  std::string file;
  if ((st = platform::DatabaseFile(path.c_str(), &file))) return Failure("cannot create database " + arg, st);
  if (int rc = place->File(file)) return rc;
  if ((st = NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE))) return Failure("cannot create database " + arg, st);
  if ((st = NSFDbOpen(path.c_str(), db))) return Failure("cannot open database " + arg, st);
  return kExitSuccess;
}

}  // namespace tolva_cli
