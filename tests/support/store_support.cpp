/*
 * Wraps the store's C interface for tests: handles in movable guards, status codes as test
 * expectations, item values as byte vectors. The functions that create or open something report a
 * failed call with EXPECT and still return their guard, so the test goes on. ItemValues gives
 * values with the type word first, the form that AppendRaw takes back. RunSelf stands apart and
 * starts the test program again as a child.
 */
#include "store_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace tolva_test {

// Closes the handle held so far, then takes the other's and zeroes it there, so one guard owns a
// handle. Without the self check, Close would drop the very handle to be kept.
Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = o.h_;
    o.h_ = 0;
  }
  return *this;
}
Db::~Db() { Close(); }
void Db::Close() {
  // Zero means no handle, so a second Close, or the destructor after one, does nothing.
  if (h_) NSFDbClose(h_);
  h_ = 0;
}

Note& Note::operator=(Note&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = o.h_;
    o.h_ = 0;
  }
  return *this;
}
Note::~Note() { Close(); }
void Note::Close() {
  if (h_) NSFNoteClose(h_);
  h_ = 0;
}

Db CreateDb(const std::string& path) {
  STATUS s = NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE);
  EXPECT_EQ(s, NOERROR) << "create " << path << ": " << StatusText(s);
  return OpenDb(path);
}

Db OpenDb(const std::string& path) {
  Db db;
  STATUS s = NSFDbOpen(path.c_str(), db.out());
  EXPECT_EQ(s, NOERROR) << "open " << path << ": " << StatusText(s);
  return db;
}

Note NewNote(DBHANDLE db) {
  Note n;
  STATUS s = NSFNoteCreate(db, n.out());
  EXPECT_EQ(s, NOERROR) << StatusText(s);
  return n;
}

Note OpenNote(DBHANDLE db, NOTEID id) {
  Note n;
  STATUS s = NSFNoteOpen(db, id, 0, n.out());
  EXPECT_EQ(s, NOERROR) << "note " << id << ": " << StatusText(s);
  return n;
}

NOTEID AddTextNote(DBHANDLE db, WORD noteClass,
                   const std::vector<std::pair<std::string, std::string>>& texts) {
  Note n = NewNote(db);
  EXPECT_EQ(NSFNoteSetInfo(n, _NOTE_CLASS, &noteClass), NOERROR);
  for (const auto& [name, text] : texts)
    EXPECT_EQ(NSFItemSetText(n, name.c_str(), text.c_str(), MAXWORD), NOERROR) << name;
  STATUS s = NSFNoteUpdate(n, 0);
  EXPECT_EQ(s, NOERROR) << StatusText(s);
  NOTEID id = 0;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  return id;
}

std::vector<Bytes> ItemValues(NOTEHANDLE note, const std::string& name) {
  std::vector<Bytes> r;
  BLOCKID item, value;
  DWORD len = 0;
  STATUS s = NSFItemInfo(note, name.c_str(), WORD(name.size()), &item, nullptr, &value, &len);
  while (s == NOERROR) {
    // The pointer holds only while the block is locked, so the bytes are copied out before the
    // unlock.
    const BYTE* p = OSLockBlock(BYTE, value);
    r.emplace_back(p, p + len);
    OSUnlockBlock(value);
    // The item just found is both where the search goes on from and where the next one is put.
    s = NSFItemInfoNext(note, item, name.c_str(), WORD(name.size()), &item, nullptr, &value, &len);
  }
  return r;
}

Bytes ItemValue(NOTEHANDLE note, const std::string& name) {
  auto all = ItemValues(note, name);
  return all.empty() ? Bytes() : all.front();
}

std::string DumpItems(NOTEHANDLE note) {
  std::string out;
  // A lambda without captures can serve as the C callback, so the string travels through ctx.
  NSFItemScan(note, [](WORD, WORD flags, char* name, WORD nameLen, void* value, DWORD len, void* ctx) -> STATUS {
    auto* o = static_cast<std::string*>(ctx);
    char head[32];
    o->append(name, nameLen);
    std::snprintf(head, sizeof head, " %04X ", unsigned(flags));
    *o += head;
    const BYTE* p = static_cast<const BYTE*>(value);
    for (DWORD i = 0; i < len; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", p[i]);
      *o += hex;
    }
    *o += '\n';
    return NOERROR;
  }, &out);
  return out;
}

STATUS AppendRaw(NOTEHANDLE note, const std::string& name, WORD flags, const Bytes& v) {
  if (v.size() < 2) return ERR_BAD_ARG;
  // The bytes 01 00 give type 1; the append then gets the rest, two bytes fewer.
  WORD type = WORD(v[0] | (v[1] << 8));
  return NSFItemAppend(note, flags, name.c_str(), WORD(name.size()), type, v.data() + 2, DWORD(v.size() - 2));
}

void AddWord(Bytes& b, uint16_t w) {
  b.push_back(uint8_t(w));
  b.push_back(uint8_t(w >> 8));
}
void AddDword(Bytes& b, uint32_t d) {
  AddWord(b, uint16_t(d));
  AddWord(b, uint16_t(d >> 16));
}
void AddDouble(Bytes& b, double d) {
  // Copies the double in the machine's own byte order, which is little-endian only on a
  // little-endian machine.
  uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  b.insert(b.end(), raw, raw + 8);
}
void AddTime(Bytes& b, const TIMEDATE& t) {
  AddDword(b, t.Innards[0]);
  AddDword(b, t.Innards[1]);
}

int RunSelf(const std::vector<std::string>& env) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  for (const auto& v : env) vars.push_back(v);
  // The pointers lead into the strings of vars, so vars must not grow from here on.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The child only needs to start: its static initialiser does the work and exits.
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid = fork();
  if (pid < 0) return -1;
  // Everything was built before the fork. _exit ends a failed child without running the exit
  // handlers or flushing the buffers it shares with the parent.
  if (pid == 0) {
    execve(exe, argv, envp.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tolva_test
