// Shared pieces of the zip tests: a session per test, running the outside checkers (python3's
// zipfile, unzip, zip) and reading what they report, member checksums, archives built byte by
// byte (for damage no zip program writes), and the process's peak memory.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/session.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/test_env.h"
#include "zip/zipstorage.h"

namespace zip_test {

using tolva_test::HaveTool;

// A shell command's status (0 = success) and what it printed.
struct Run {
  int status = -1;
  std::string out;
};

inline Run Shell(const std::string& command) {
  Run r;
  r.status = tolva_test::RunCommand(command, &r.out);
  return r;
}

// The CRC-32 a zip member of these bytes carries.
inline unsigned long Crc(const std::string& bytes) {
  return crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
               uInt(bytes.size()));
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs a python3 script (written to `scriptPath`) with arguments.
inline Run Python(const std::string& scriptPath, const std::string& script,
                  const std::vector<std::string>& args) {
  tolva_test::WriteFile(scriptPath, script);
  std::string command = "/usr/bin/python3 " + Quote(scriptPath);
  for (const std::string& a : args) command += " " + Quote(a);
  return Shell(command + " 2>&1");
}

// One member as python3's zipfile reads it.
struct Member {
  std::string name;
  unsigned long size = 0;
  unsigned long crc = 0;
  int method = -1;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned long externalAttributes = 0;
  size_t extraLength = 0;
  unsigned long flagBits = 0;
};

struct Listing {
  bool ok = false;           // the archive opened and every member passed the CRC test
  std::string report;        // what python said
  std::vector<Member> members;
};

constexpr const char kListScript[] = R"(import sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip()
except Exception as e:
    print("ERROR", type(e).__name__, e)
    sys.exit(1)
print("TEST", "ok" if bad is None else "bad:" + bad)
for i in z.infolist():
    print("M\t%s\t%d\t%08x\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d" % ((i.filename, i.file_size, i.CRC,
          i.compress_type) + tuple(i.date_time) + (i.external_attr, len(i.extra), i.flag_bits)))
)";

inline Listing PythonList(const std::string& root, const std::string& zipPath) {
  Listing l;
  Run r = Python(root + "/list.py", kListScript, {zipPath});
  l.report = r.out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "TEST ok") l.ok = r.status == 0;
    if (line.rfind("M\t", 0) != 0) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() != 14) continue;
    Member m;
    m.name = f[1];
    m.size = std::stoul(f[2]);
    m.crc = std::stoul(f[3], nullptr, 16);
    m.method = std::stoi(f[4]);
    m.year = std::stoi(f[5]);
    m.month = std::stoi(f[6]);
    m.day = std::stoi(f[7]);
    m.hour = std::stoi(f[8]);
    m.minute = std::stoi(f[9]);
    m.second = std::stoi(f[10]);
    m.externalAttributes = std::stoul(f[11]);
    m.extraLength = std::stoul(f[12]);
    m.flagBits = std::stoul(f[13]);
    l.members.push_back(m);
  }
  return l;
}

// A session on a fresh data folder, with messages captured, and paths inside that folder.
class ZipTest : public tolva_test::SessionTest {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  std::string Root() const { return folder_.root(); }
};

inline std::string EntryData(const zipentry* e) {
  if (!e || !e->data) return {};
  return std::string(reinterpret_cast<const char*>(e->data), e->size);
}

inline std::vector<std::string> EntryNames(const zipstorage& z) {
  std::vector<std::string> names;
  for (const zipentry* e = z.firstEntry; e; e = e->next) names.push_back(e->name);
  return names;
}

// Everything below `folder`, sorted: folders end in "/", links in "@" (never followed).
inline std::vector<std::string> Tree(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    // Lexically: a link names itself, not the folder it leads to.
    std::string name = it->path().lexically_relative(folder).generic_string();
    if (fs::is_symlink(st)) name += "@";
    else if (fs::is_directory(st)) name += "/";
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Raw deflate, as zip members hold it.
inline std::string Deflate(const std::string& bytes) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, uLong(bytes.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = uInt(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// One member of an archive built byte by byte: its local header and data, and its central
// record (which may point at another member's local header instead of its own).
struct RawMember {
  std::string name;            // the bytes stored, in both headers
  int method = 0;              // 0 stored, 8 deflated
  std::string data;            // the bytes stored (deflated already for method 8)
  unsigned long crc = 0;
  unsigned long size = 0;      // the uncompressed size both headers claim
  unsigned flag = 0;           // general-purpose bits
  unsigned madeBy = 20;        // version made by: host 0 (FAT) in the high byte
  std::string centralExtra;    // extra field of the central record
  int localOf = -1;            // >= 0: the central record points at that member's header
};

// A stored member whose headers tell the truth about `bytes`.
inline RawMember StoredMember(const std::string& name, const std::string& bytes) {
  RawMember m;
  m.name = name;
  m.data = bytes;
  m.crc = Crc(bytes);
  m.size = static_cast<unsigned long>(bytes.size());
  return m;
}

inline void Put16(std::string& b, unsigned v) {
  b += char(v & 0xFF);
  b += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, unsigned long v) {
  Put16(b, unsigned(v & 0xFFFF));
  Put16(b, unsigned((v >> 16) & 0xFFFF));
}

// The fields a local header and a central record share, from the version needed to extract to
// the extra field's length: those of the member whose data the header describes.
inline void PutMemberFields(std::string& z, const RawMember& data, size_t nameLength,
                            size_t extraLength) {
  Put16(z, 20);
  Put16(z, data.flag);
  Put16(z, unsigned(data.method));
  Put16(z, 0);     // time
  Put16(z, 0x21);  // date: 1 January 1980
  Put32(z, data.crc);
  Put32(z, static_cast<unsigned long>(data.data.size()));
  Put32(z, data.size);
  Put16(z, unsigned(nameLength));
  Put16(z, unsigned(extraLength));
}

// The archive: local headers and data in order, then the central directory and its end record.
// `endCount` (when >= 0) replaces the member count of the end record.
inline std::string BuildZip(const std::vector<RawMember>& members, long endCount = -1) {
  std::string z;
  std::vector<unsigned long> local;
  for (const RawMember& m : members) {
    local.push_back(static_cast<unsigned long>(z.size()));
    Put32(z, 0x04034b50);
    PutMemberFields(z, m, m.name.size(), 0);
    z += m.name;
    z += m.data;
  }
  const size_t central = z.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const RawMember& m = members[i];
    const RawMember& at = m.localOf >= 0 ? members[size_t(m.localOf)] : m;
    Put32(z, 0x02014b50);
    Put16(z, m.madeBy);
    PutMemberFields(z, at, m.name.size(), m.centralExtra.size());
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0);
    Put32(z, local[m.localOf >= 0 ? size_t(m.localOf) : i]);
    z += m.name;
    z += m.centralExtra;
  }
  const size_t centralSize = z.size() - central;
  const unsigned count = endCount >= 0 ? unsigned(endCount) : unsigned(members.size());
  Put32(z, 0x06054b50);
  Put16(z, 0);
  Put16(z, 0);
  Put16(z, count);
  Put16(z, count);
  Put32(z, static_cast<unsigned long>(centralSize));
  Put32(z, static_cast<unsigned long>(central));
  Put16(z, 0);
  return z;
}

// The process's peak resident memory in KiB since the last ResetPeakMemory (or its start);
// -1 when the system does not say.
inline long PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
// Starts a new peak at the current resident size; false when the system cannot.
inline bool ResetPeakMemory() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace zip_test
