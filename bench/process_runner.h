// Whole processes timed for the benches that compare the library's command with a peer's: the
// command runs under GNU time, which forks it from a small process of its own (a child's peak
// memory counts the memory of the process it was forked from, so a bench holding large files
// in memory cannot fork it directly), its output dropped or written to a file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench_process {

constexpr char kTimeProgram[] = "/usr/bin/time";

// What GNU time reports of one process.
struct ProcessFigures {
  double cpuSeconds = 0;  // user + system
  long peakKiB = -1;      // peak resident memory
};

// Whether `program` (a path, or a name looked up on PATH) can be run.
inline bool Installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Where a timed command runs and what it sees.
struct ProcessOptions {
  std::string folder;                    // its working folder; empty: this process's
  std::string output;                    // file for its standard output; empty: /dev/null
  bool quiet = true;                     // its error output to /dev/null
  std::vector<std::string> environment;  // entries put before the inherited ones
  bool inherit = true;                   // false: `environment` is all it gets
};

// Runs `command` under GNU time; `report` is the file time writes its figures to. The
// command's exit code (-1 when it did not run or end normally), and its figures.
inline int RunTimedProcess(const std::vector<std::string>& command, const std::string& report,
                           ProcessFigures* figures, const ProcessOptions& options) {
  std::vector<std::string> args = {kTimeProgram, "-f", "%U %S %M", "-o", report};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  if (options.inherit)
    for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!options.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kTimeProgram, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  std::ifstream in(report);
  std::string line;
  // A failing command makes time write a line of its own before the figures.
  while (std::getline(in, line)) {
    double user = 0, system = 0;
    long peak = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %ld", &user, &system, &peak) == 3) {
      figures->cpuSeconds = user + system;
      figures->peakKiB = peak;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command in `folder`, its output dropped (and with `quiet` its error output).
inline int RunTimedProcess(const std::vector<std::string>& command, const std::string& folder,
                           const std::string& report, ProcessFigures* figures,
                           bool quiet = true) {
  ProcessOptions options;
  options.folder = folder;
  options.quiet = quiet;
  return RunTimedProcess(command, report, figures, options);
}

// The host built beside the bench (TOLVA_BIN names another).
inline std::string TolvaProgram() {
  if (const char* bin = std::getenv("TOLVA_BIN"); bin && *bin) return bin;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "cli" / "tolva").string();
}

// The median of the runs' figures (0 with none).
template <typename T>
T Median(std::vector<T> values) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench_process
