// Whether every collection format of `tolva export` scales linearly: each format exports all
// the documents of tests/tools/makedocs (short documents) as a whole process, at 1,000 and at
// 16,000 documents (the document formats also with their contents pages, IncludeTOC=Yes), one
// run each under GNU time (bench/process_runner.h). Counters: the processor time per document
// (user + system) in microseconds, the peak memory, and at the
// large size `per_doc_vs_small`, the time per document over the small size's (the aim: at
// most 1.5; a quadratic road shows as a ratio near 16).
//
// The 40,000-document web archive runs only when TOLVA_BENCH_ARCHIVE_40000 is set (it takes
// minutes): BM_WebArchive40000 reports its processor time and peak memory. The format holds
// the archive's one HTML part in memory while it is written, so its peak grows with the
// documents, linearly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "makedocs_lib.h"
#include "data_folder.h"
#include "platform/notes.h"
#include "process_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSmall = 1000;
constexpr int kLarge = 16000;
constexpr int kArchive = 40000;

struct Format {
  const char* name;
  const char* extension;
  const char* options = nullptr;  // --options, and the label's suffix
  const char* label = nullptr;
};
// The documents' formats also with their contents pages, which list every document.
const Format kFormats[] = {{"csv", "csv"},
                           {"json", "json"},
                           {"xml", "xml"},
                           {"rss", "xml"},
                           {"html-files", "html"},
                           {"mht", "mht"},
                           {"eml", "eml"},
                           {"epub", "epub"},
                           {"html-files", "html", "IncludeTOC=Yes", "html-files+contents"},
                           {"mht", "mht", "IncludeTOC=Yes", "mht+contents"},
                           {"eml", "eml", "IncludeTOC=Yes", "eml+contents"},
                           {"epub", "epub", "IncludeTOC=Yes", "epub+contents"}};
const char* Label(const Format& f) { return f.label ? f.label : f.name; }

using bench_folder::DataFolder;

// The data folder, with one database per size made on first use.
const DataFolder& Data() {
  static const DataFolder f = bench_folder::MakeDataFolder("tolva-scale-bench");
  return f;
}

std::string Database(int documents) {
  static std::map<int, std::string> made;
  auto known = made.find(documents);
  if (known != made.end()) return known->second;
  Data();
  const std::string name = "docs" + std::to_string(documents) + ".nsf";
  if (makedocs::Make(name.c_str(), documents) != NOERROR) std::abort();
  return made[documents] = name;
}

// Processor milliseconds per document of each format at the small size, for the ratio.
std::map<std::string, double>& SmallPerDocument() {
  static std::map<std::string, double> figures;
  return figures;
}

// One export as a whole process; false (and the state skipped) when it failed.
bool RunExport(benchmark::State& state, const Format& format, int documents,
               bench_process::ProcessFigures* figures) {
  const DataFolder& f = Data();
  const std::string db = Database(documents);
  const std::string tolva = bench_process::TolvaProgram();
  if (!bench_process::Installed(bench_process::kTimeProgram) || !bench_process::Installed(tolva)) {
    state.SkipWithError("GNU time or the tolva host is missing");
    return false;
  }
  // Pages and mails are written beside the file: each run has a folder of its own.
  const fs::path out = fs::path(f.root) / (std::string("out-") + Label(format) + "-" + std::to_string(documents));
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  bench_process::ProcessOptions options;
  options.folder = f.root;
  options.environment = {"NOTES_INI=" + f.ini};
  std::vector<std::string> command = {tolva,         "export",    db,    "--formula",
                                      "SELECT @All", "--format", format.name, "--out",
                                      (out / (std::string("export.") + format.extension)).string()};
  if (format.options) command.insert(command.end(), {"--options", format.options});
  const int rc = bench_process::RunTimedProcess(command, f.root + "/time-report", figures, options);
  fs::remove_all(out, ec);
  if (rc != 0) {
    state.SkipWithError((std::string("tolva export --format ") + Label(format) + " failed").c_str());
    return false;
  }
  return true;
}

void BM_ExportScale(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  const int documents = static_cast<int>(state.range(1));
  state.SetLabel(Label(format));
  Database(documents);  // made before the timed run
  bench_process::ProcessFigures figures;
  for (auto _ : state)
    if (!RunExport(state, format, documents, &figures)) return;
  const double perDocument = figures.cpuSeconds * 1e6 / documents;
  state.counters["cpu_us_per_doc"] = perDocument;
  state.counters["peak_MiB"] = double(figures.peakKiB) / 1024.0;
  if (documents == kSmall) SmallPerDocument()[Label(format)] = perDocument;
  auto small = SmallPerDocument().find(Label(format));
  if (documents != kSmall && small != SmallPerDocument().end() && small->second > 0)
    state.counters["per_doc_vs_small"] = perDocument / small->second;
  state.SetItemsProcessed(int64_t(state.iterations()) * documents);
}

void ScaleCases(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kFormats)); ++i)
    for (int n : {kSmall, kLarge}) b->Args({i, n});
}
BENCHMARK(BM_ExportScale)->Apply(ScaleCases)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WebArchive40000(benchmark::State& state) {
  if (!std::getenv("TOLVA_BENCH_ARCHIVE_40000")) {
    state.SkipWithError("set TOLVA_BENCH_ARCHIVE_40000=1 to run the 40,000-document web archive");
    return;
  }
  Database(kArchive);
  bench_process::ProcessFigures figures;
  for (auto _ : state)
    if (!RunExport(state, kFormats[5], kArchive, &figures)) return;
  state.counters["cpu_us_per_doc"] = figures.cpuSeconds * 1e6 / kArchive;
  state.counters["peak_MiB"] = double(figures.peakKiB) / 1024.0;
  state.SetItemsProcessed(int64_t(state.iterations()) * kArchive);
}
BENCHMARK(BM_WebArchive40000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
