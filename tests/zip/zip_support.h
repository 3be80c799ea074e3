// Shared pieces of the zip tests: a session per test, running the outside checkers (python3's
// zipfile, unzip, zip) and reading what they report, and member checksums.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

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
  std::string command = "python3 " + Quote(scriptPath);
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
    print("M\t%s\t%d\t%08x\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d" % ((i.filename, i.file_size, i.CRC,
          i.compress_type) + tuple(i.date_time) + (i.external_attr, len(i.extra))))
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
    if (f.size() != 13) continue;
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

}  // namespace zip_test
