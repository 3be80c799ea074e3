// Start-up of the tolva host, timed as whole processes: `tolva render` of a note of one
// paragraph into an XHTML file, beside `xmllint --format` of the page it wrote (a small
// program of the same kind: start, read a little, write a page). The two run in turn, A B A B,
// each under GNU time (bench/process_runner.h); the counters are the medians of each one's wall
// and processor time and peak memory, and the median of the pair-by-pair ratios tolva/xmllint,
// which holds when the machine's speed drifts between pairs.
//
// The data folder lives in a temporary folder (BENCH_STARTUP_DIR keeps it); the tolva host is
// found beside this program's build folder (../cli/tolva) or through $TOLVA_BIN.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

namespace fs = std::filesystem;
using bench_process::Installed;
using bench_process::ProcessFigures;
using bench_process::ProcessOptions;

constexpr int kPairs = 31;  // pairs of runs; medians are reported

using bench_process::TolvaProgram;

struct Setup {
  std::string folder, ini, note, page;
  bool keep = false;
  std::string problem;  // why the bench cannot run, or empty

  Setup() {
    if (const char* dir = std::getenv("BENCH_STARTUP_DIR"); dir && *dir) {
      folder = dir;
      keep = true;
      fs::create_directories(folder);
    } else {
      char name[] = "/tmp/tolva-startup-bench-XXXXXX";
      if (!::mkdtemp(name)) std::abort();
      folder = name;
    }
    ini = folder + "/notes.ini";
    std::ofstream(ini) << "Directory=" << folder << "/data\n";
    page = folder + "/page.html";
    for (const std::string& program : {std::string(bench_process::kTimeProgram), TolvaProgram(),
                                       std::string("xmllint")})
      if (!Installed(program)) problem = program + " is not installed";
    if (!problem.empty()) return;
    fs::remove(folder + "/data/one.nsf");
    const std::string out = folder + "/new.out";
    ProcessFigures figures;
    if (Run({TolvaProgram(), "new", "one.nsf", "One paragraph of plain text."}, out, &figures) != 0) {
      problem = "tolva new failed";
      return;
    }
    std::ifstream(out) >> note;
    if (Run(RenderCommand(), "", &figures) != 0 || !fs::exists(page)) problem = "tolva render failed";
  }
  ~Setup() {
    std::error_code ec;
    if (!keep) fs::remove_all(folder, ec);
  }

  std::vector<std::string> RenderCommand() const {
    return {TolvaProgram(), "render", "one.nsf", note, "--format", "XHTML", "--out", page};
  }
  std::vector<std::string> PeerCommand() const { return {"xmllint", "--format", page}; }

  int Run(const std::vector<std::string>& command, const std::string& output,
          ProcessFigures* figures) const {
    ProcessOptions options;
    options.folder = folder;
    options.output = output;
    options.environment = {"NOTES_INI=" + ini};
    return bench_process::RunTimedProcess(command, folder + "/time-report", figures, options);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

using bench_process::Median;

// One timed run: its wall seconds, and its figures.
double Timed(const Setup& s, const std::vector<std::string>& command, ProcessFigures* figures,
             bool* failed) {
  const auto started = std::chrono::steady_clock::now();
  if (s.Run(command, "", figures) != 0) *failed = true;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_Process_RenderOneParagraph_vs_xmllint(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.problem.empty()) {
    state.SkipWithError(s.problem.c_str());
    return;
  }
  std::vector<double> wallA, wallB, cpuA, cpuB, peakA, peakB, wallRatio, cpuRatio;
  bool failed = false;
  for (auto _ : state) {
    ProcessFigures a, b;
    const double wa = Timed(s, s.RenderCommand(), &a, &failed);
    const double wb = Timed(s, s.PeerCommand(), &b, &failed);
    if (failed) {
      state.SkipWithError("a command failed");
      break;
    }
    wallA.push_back(wa);
    wallB.push_back(wb);
    cpuA.push_back(a.cpuSeconds);
    cpuB.push_back(b.cpuSeconds);
    peakA.push_back(double(a.peakKiB));
    peakB.push_back(double(b.peakKiB));
    wallRatio.push_back(wa / wb);
    if (b.cpuSeconds > 0) cpuRatio.push_back(a.cpuSeconds / b.cpuSeconds);
  }
  state.counters["tolva_wall_ms"] = Median(wallA) * 1000.0;
  state.counters["xmllint_wall_ms"] = Median(wallB) * 1000.0;
  state.counters["tolva_cpu_ms"] = Median(cpuA) * 1000.0;
  state.counters["xmllint_cpu_ms"] = Median(cpuB) * 1000.0;
  state.counters["tolva_peak_MiB"] = Median(peakA) / 1024.0;
  state.counters["xmllint_peak_MiB"] = Median(peakB) / 1024.0;
  state.counters["wall_ratio"] = Median(wallRatio);
  state.counters["cpu_ratio"] = Median(cpuRatio);
}
BENCHMARK(BM_Process_RenderOneParagraph_vs_xmllint)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs)
    ->UseRealTime();

}  // namespace
