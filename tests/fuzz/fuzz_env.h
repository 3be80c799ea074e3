// Shared set-up of the libFuzzer targets (not the HTML one): a data folder of the target's own
// in the temporary folder with a notes.ini pointing into it, removed when the process ends, and
// a message routine that drops every message so that nothing gathers over millions of runs.
// Header only; each target includes it once.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// Reads little-endian input a piece at a time; past the end everything reads as 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  size_t left() const { return left_; }
  const uint8_t* data() const { return p_; }
  uint8_t Byte() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  uint16_t Word() {
    uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  // Up to n bytes.
  std::string Take(size_t n) {
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }
  std::string Rest() { return Take(left_); }

 private:
  const uint8_t* p_;
  size_t left_;
};

}  // namespace tolva_fuzz
