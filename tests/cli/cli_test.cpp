// The tolva host program, run as a separate process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_env.h"

namespace {

struct RunResult {
  int exitCode;
  std::string out;
};

RunResult RunTolva(const std::string& args, const std::string& env = "") {
  const char* bin = std::getenv("TOLVA_BIN");
  EXPECT_NE(bin, nullptr) << "TOLVA_BIN names the host program";
  std::string cmd = env + " '" + std::string(bin ? bin : "tolva") + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  RunResult r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Cli, VersionAndHelp) {
  RunResult v = RunTolva("--version");
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.rfind("tolva ", 0), 0u) << v.out;
  RunResult h = RunTolva("--help");
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_NE(h.out.find("demo"), std::string::npos);
  RunResult bad = RunTolva("--no-such-flag");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.out.find("unknown command"), std::string::npos);
}

TEST(Cli, DemoReportsThePlatformAndCreatesTheDataFolder) {
  tolva_test::TempDataFolder folder;
  std::string data = folder.Path("fresh-data");
  tolva_test::WriteFile(folder.ini(), "Directory=" + data + "\n");
  RunResult d = RunTolva("demo", "NOTES_INI='" + folder.ini() + "'");
  EXPECT_EQ(d.exitCode, 0) << d.out;
  EXPECT_NE(d.out.find("data folder:  " + data), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("UTF-8(171)=ok"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("round trip ok"), std::string::npos) << d.out;
  EXPECT_NE(tolva_test::ReadFile(data + "/tolva.log").find("tolva demo ran"), std::string::npos);
}

}  // namespace
