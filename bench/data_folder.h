// A bench's own data folder in the temporary directory: notes.ini naming its data/ folder as
// the data directory, the platform started on it, and everything removed when the process
// ends (a bench that is stopped early leaves it behind, under the name it was given).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/notes.h"

namespace bench_folder {

struct DataFolder {
  std::string root;  // the folder
  std::string ini;   // root/notes.ini
  std::string data;  // root/data, the data directory
};

// Makes `<temp>/<prefix>-XXXXXX` with its notes.ini; with `start` the platform is started on
// it (NotesInit), which a bench that only runs the host as a separate process leaves out.
inline DataFolder MakeDataFolder(const std::string& prefix, bool start = true) {
  static std::vector<std::string> made;
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  DataFolder f{tmpl, tmpl + "/notes.ini", tmpl + "/data"};
  std::ofstream(f.ini) << "Directory=" << f.data << "\n";
  // Reading the configuration makes no data folder; the bench's files go into one.
  std::filesystem::create_directory(f.data);
  if (made.empty())
    std::atexit([] {
      std::error_code ec;
      for (const std::string& root : made) std::filesystem::remove_all(root, ec);
    });
  made.push_back(tmpl);
  if (start && NotesInit(f.ini.c_str()) != NOERROR) std::abort();
  return f;
}

}  // namespace bench_folder
