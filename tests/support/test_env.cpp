#include "test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/notes.h"

namespace fs = std::filesystem;

namespace tolva_test {

TempDataFolder::TempDataFolder() {
  std::string tmpl = (fs::temp_directory_path() / "tolva-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  data_ = root_ + "/data";
  ini_ = root_ + "/notes.ini";
  const std::string work = root_ + "/work";
  fs::create_directory(work);
  if (const char* temp = std::getenv("TEMP")) savedTemp_ = temp;
  setenv("TEMP", work.c_str(), 1);
  SetIni("");
}

TempDataFolder::~TempDataFolder() {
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
  WriteFile(ini_, "[Notes]\nDirectory=" + data_ + "\n" + extraLines);
  NotesInit(ini_.c_str());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string FixturePath(const std::string& relative) {
  return std::string(TOLVA_FIXTURES) + "/" + relative;
}

}  // namespace tolva_test
