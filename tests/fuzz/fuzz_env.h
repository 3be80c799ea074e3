// Shared set-up of the libFuzzer targets (not the HTML one): a data folder of the target's own
// in the temporary folder with a notes.ini pointing into it, removed when the process ends, and
// a message routine that drops every message so that nothing gathers over millions of runs.
// Header only; each target includes it once. It brings the input reader (fuzz_input.h) along.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "platform/notes.h"

namespace tolva_fuzz {

inline WORD DropMessage(WORD, const char*, WORD) { return 0; }

struct FuzzEnv {
  std::string root;
  std::string data;

  // Never destroyed: the exit handler below still needs the path.
  static FuzzEnv& Get() {
    static FuzzEnv* env = new FuzzEnv;
    return *env;
  }

  // Removes the folder at exit; libFuzzer ends normal runs through exit().
  static void Remove() {
    std::error_code ec;
    std::filesystem::remove_all(Get().root, ec);
  }

 private:
  FuzzEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    data = root + "/data";
    std::filesystem::create_directories(data);
    const std::string ini = root + "/notes.ini";
    {
      std::ofstream out(ini, std::ios::binary | std::ios::trunc);
      out << "[Notes]\nDirectory=" << data << "\n";
    }
    if (NotesInit(ini.c_str()) != NOERROR) std::abort();
    OSSetMessageRoutine(DropMessage);
    std::atexit(Remove);
  }
};

// A database of the data folder, created and opened; the process ends when either fails.
inline DBHANDLE CreateFuzzDatabase(const char* name = "fuzz.nsf") {
  DBHANDLE db = 0;
  if (NSFDbCreate(name, 0, TRUE) != NOERROR || NSFDbOpen(name, &db) != NOERROR) std::abort();
  return db;
}

}  // namespace tolva_fuzz
