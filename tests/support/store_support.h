// Helpers for tests of the platform's store: databases in the test's data folder, handles
// that close themselves, item values as bytes, and a readable dump of a note.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/notes.h"

namespace tolva_test {

// A database handle closed when the guard goes.
class Db {
 public:
  Db() = default;
  explicit Db(DBHANDLE h) : h_(h) {}
  Db(Db&& o) noexcept : h_(o.h_) { o.h_ = 0; }
  Db& operator=(Db&& o) noexcept;
  ~Db();
  DBHANDLE get() const { return h_; }
  operator DBHANDLE() const { return h_; }
  DBHANDLE* out() { return &h_; }
  void Close();

 private:
  DBHANDLE h_ = 0;
};

// A note handle closed when the guard goes.
class Note {
 public:
  Note() = default;
  explicit Note(NOTEHANDLE h) : h_(h) {}
  Note(Note&& o) noexcept : h_(o.h_) { o.h_ = 0; }
  Note& operator=(Note&& o) noexcept;
  ~Note();
  NOTEHANDLE get() const { return h_; }
  operator NOTEHANDLE() const { return h_; }
  NOTEHANDLE* out() { return &h_; }
  void Close();

 private:
  NOTEHANDLE h_ = 0;
};

// Creates `path` (relative to the data folder) and opens it; fails the test on error.
Db CreateDb(const std::string& path);
Db OpenDb(const std::string& path);
Note NewNote(DBHANDLE db);
Note OpenNote(DBHANDLE db, NOTEID id);
// A new note of class `noteClass` with text items (name, text) in order, saved; its note id.
NOTEID AddTextNote(DBHANDLE db, WORD noteClass,
                   const std::vector<std::pair<std::string, std::string>>& texts);

using Bytes = std::vector<uint8_t>;
// Every value of the item name, type word first, in item order.
std::vector<Bytes> ItemValues(NOTEHANDLE note, const std::string& name);
// The first value ({} when absent).
Bytes ItemValue(NOTEHANDLE note, const std::string& name);
// One line per item: name, flags (hex), value (hex, type word first).
std::string DumpItems(NOTEHANDLE note);
// Appends a value given with its type word.
STATUS AppendRaw(NOTEHANDLE note, const std::string& name, WORD flags, const Bytes& valueWithType);

// Little-endian builders.
void AddWord(Bytes& b, uint16_t w);
void AddDword(Bytes& b, uint32_t d);
void AddDouble(Bytes& b, double d);
void AddTime(Bytes& b, const TIMEDATE& t);

// Runs this test program again as a child with extra environment (NAME=value pairs); answers
// its exit code. The child sees the variables in its static initialisers.
int RunSelf(const std::vector<std::string>& env);

}  // namespace tolva_test
