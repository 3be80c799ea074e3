#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace fs = std::filesystem;

namespace {

struct IniState {
  bool initialized = false;
  std::string path;  // ini file in use, "" for none
  // Lower-cased name -> (name as written, value).
  std::map<std::string, std::pair<std::string, std::string>> vars;
  std::string dataDir;
};

IniState& State() {
  static IniState s;
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Splits one line into name and value; false for lines that carry no variable.
bool ParseLine(const std::string& raw, std::string& name, std::string& value) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  name = Trim(line.substr(0, eq));
  if (name.empty() || name[0] == ';' || name[0] == '#' || name[0] == '[') return false;
  value = Trim(line.substr(eq + 1));
  return true;
}

// An editor that saves UTF-8 with a byte-order mark puts it before the first name.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool DropByteOrderMark(std::string& line) {
  if (line.rfind(kByteOrderMark, 0) != 0) return false;
  line.erase(0, 3);
  return true;
}

// Read with stdio: every command starts here, and a file stream would set up the C++ locale
// machinery for these few lines.
void LoadFile(IniState& s) {
  FILE* in = std::fopen(s.path.c_str(), "rb");
  if (!in) return;  // a missing file is no error: every variable is empty
  char* buffer = nullptr;
  size_t room = 0;
  std::string line, name, value;
  bool first = true;
  for (ssize_t n; (n = ::getline(&buffer, &room, in)) >= 0; first = false) {
    line.assign(buffer, static_cast<size_t>(n));
    if (first) DropByteOrderMark(line);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (ParseLine(line, name, value)) s.vars[Lower(name)] = {name, value};
  }
  std::free(buffer);
  std::fclose(in);
}

// Rewrites the variable's line in the ini file (or appends one), keeping every other line.
STATUS WriteBack(const IniState& s, const std::string& name, const std::string& value, bool remove) {
  if (s.path.empty()) return NOERROR;
  std::vector<std::string> lines;
  bool marked = false;  // the mark is written back where it was
  {
    std::ifstream in(s.path, std::ios::binary);
    if (!in) return NOERROR;  // written back only when the file exists
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (!lines.empty()) marked = DropByteOrderMark(lines[0]);
  }
  bool done = false;
  std::string key = Lower(name);
  std::vector<std::string> out;
  for (auto& line : lines) {
    std::string n, v;
    if (ParseLine(line, n, v) && Lower(n) == key) {
      if (!done && !remove) out.push_back(name + "=" + value);
      done = true;
      continue;
    }
    out.push_back(line);
  }
  if (!done && !remove) out.push_back(name + "=" + value);
  if (marked && !out.empty()) out[0].insert(0, kByteOrderMark);
  std::string tmp = s.path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) return ERR_FILE;
    for (auto& l : out) o << l << '\n';
    if (!o) return ERR_FILE;
  }
  if (std::rename(tmp.c_str(), s.path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return ERR_FILE;
  }
  return NOERROR;
}

std::string ResolveDataDir(const IniState& s) {
  std::string dir = "./data";
  auto it = s.vars.find("directory");
  if (it != s.vars.end() && !it->second.second.empty()) dir = it->second.second;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  // Not made here: the folder comes with the first database a command makes in it, so a
  // command that reads nothing (or fails) leaves none behind.
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  fs::path abs = fs::weakly_canonical(absolute, ec);
  // A folder that cannot be resolved (a loop of links) stays the path it was given: an empty
  // one would put relative databases in the working folder.
  if (ec || abs.empty()) abs = absolute.lexically_normal();
  std::string r = abs.string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

}  // namespace

STATUS NotesInit(const char* iniPath) {
  IniState& s = State();
  s = IniState{};
  s.path = iniPath && *iniPath ? std::string(iniPath) : platform::IniFileToRead();
  if (!s.path.empty()) {
    std::error_code ec;
    fs::path abs = fs::absolute(s.path, ec);
    if (!ec) s.path = abs.string();
    LoadFile(s);
  }
  s.dataDir = ResolveDataDir(s);
  s.initialized = true;
  platform::LogReopen();
  return NOERROR;
}

void NotesTerm() {
  platform::LogClose();
  State() = IniState{};
}

namespace platform {

std::string IniFileToRead() {
  if (const char* env = std::getenv("NOTES_INI"); env && *env) return env;
  return ::access("notes.ini", R_OK) == 0 ? "notes.ini" : "";
}

void EnsureInitialized() {
  if (!State().initialized) NotesInit(nullptr);
}

std::string IniValue(const std::string& name) {
  EnsureInitialized();
  auto& vars = State().vars;
  auto it = vars.find(Lower(name));
  return it == vars.end() ? std::string() : it->second.second;
}

void SetIniValueForRun(const std::string& name, const std::string& value) {
  EnsureInitialized();
  if (value.empty())
    State().vars.erase(Lower(name));
  else
    State().vars[Lower(name)] = {name, value};
}

std::string IniFilePath() {
  EnsureInitialized();
  return State().path;
}

std::string DataDirectory() {
  EnsureInitialized();
  return State().dataDir;
}

std::string ConfiguredDataDirectory() {
  IniState s;
  s.path = IniFileToRead();
  if (!s.path.empty()) LoadFile(s);
  return ResolveDataDir(s);
}

int IniFileError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  ::close(fd);
  return error;
}

}  // namespace platform

BOOL OSGetEnvironmentString(const char* name, char* buf, WORD size) {
  if (buf && size) buf[0] = '\0';
  if (!name) return FALSE;
  std::string v = platform::IniValue(name);
  if (buf && size) CopyLmbcsText(v, buf, size);  // a value too long is cut at a character
  return v.empty() ? FALSE : TRUE;
}

long OSGetEnvironmentLong(const char* name) {
  if (!name) return 0;
  std::string v = platform::IniValue(name);
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str() || errno == ERANGE) return 0;
  return n;
}

STATUS OSSetEnvironmentVariable(const char* name, const char* value) {
  if (!name || !*name || std::strchr(name, '=') || std::strchr(name, '\n')) return ERR_BAD_ARG;
  std::string v = value ? value : "";
  if (v.find('\n') != std::string::npos || v.find('\r') != std::string::npos) return ERR_BAD_ARG;
  platform::EnsureInitialized();
  IniState& s = State();
  std::string key = Lower(name);
  bool remove = v.empty();
  if (remove)
    s.vars.erase(key);
  else
    s.vars[key] = {name, v};
  if (key == "directory") s.dataDir = ResolveDataDir(s);
  return WriteBack(s, name, v, remove);
}

void OSSetEnvironmentInt(const char* name, long value) {
  OSSetEnvironmentVariable(name, std::to_string(value).c_str());
}

WORD OSGetDataDirectory(char* buf, size_t size) {
  std::string d = platform::DataDirectory();
  if (!buf || size == 0) return 0;
  if (d.size() + 1 > size || d.size() > 0xFFFF) {
    buf[0] = '\0';
    return 0;
  }
  std::memcpy(buf, d.c_str(), d.size() + 1);
  return static_cast<WORD>(d.size());
}
