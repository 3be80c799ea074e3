// Whether every collection format of `tolva export` scales linearly: each format exports all
// the documents of tests/tools/makedocs (short documents) as a whole process, at 1,000 and at
// 16,000 documents (the document formats also with their contents pages, IncludeTOC=Yes), one
// run each under GNU time (bench/process_runner.h). Counters: the processor time per document
// (user + system) in microseconds, the peak memory, and at the
// large size `per_doc_vs_small`, the time per document over the small size's, and
// `peak_vs_small`, the peak memory over the small size's. Both are checked: a run whose time per
// document grows past 1.5 times the small size's (a quadratic road shows as a ratio near 16), or
// whose peak memory grows past twice the small size's and 32 MiB (a format that holds its output
// in memory grows with the documents), ends with an error that says so.
//
// BM_NoFormScale exports documents without a Form item (each is rendered with the database's
// default form) as pages and as a web archive at 1,000, 10,000 and 50,000 documents: the time
// per document, checked as above against the 1,000 documents' figure.
//
// BM_PeakScale sets the peak memory of csv, html-files, eml and mht side by side at 1,000,
// 10,000 and 50,000 documents (the largest only when TOLVA_BENCH_LARGE is set: it takes
// minutes), each checked as above against its 1,000 documents' figure: the web archive is
// written document by document as it is made, so its peak stays flat as the others' does.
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
constexpr int kMedium = 10000;
constexpr int kLarge50000 = 50000;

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

std::string Database(int documents, bool withForm = true) {
  static std::map<std::pair<int, bool>, std::string> made;
  auto known = made.find({documents, withForm});
  if (known != made.end()) return known->second;
  Data();
  const std::string name = std::string(withForm ? "docs" : "noform") + std::to_string(documents) + ".nsf";
  if (makedocs::Make(name.c_str(), documents, withForm) != NOERROR) std::abort();
  return made[{documents, withForm}] = name;
}

// The figures of each run at the small size (by its label), for the ratios.
struct SmallFigures {
  double perDocument = 0;  // processor microseconds per document
  double peakMiB = 0;
};
std::map<std::string, SmallFigures>& Small() {
  static std::map<std::string, SmallFigures> figures;
  return figures;
}

constexpr double kMostTimeRatio = 1.5;
constexpr double kMostPeakRatio = 2.0;
constexpr double kPeakAllowanceMiB = 32;

// The counters of one run, and the check of its growth against the run of `small` documents
// of the same label.
void Report(benchmark::State& state, const std::string& label, int documents, int small,
            const bench_process::ProcessFigures& figures) {
  const double perDocument = figures.cpuSeconds * 1e6 / documents;
  const double peak = double(figures.peakKiB) / 1024.0;
  state.counters["cpu_us_per_doc"] = perDocument;
  state.counters["peak_MiB"] = peak;
  state.SetItemsProcessed(int64_t(state.iterations()) * documents);
  if (documents == small) {
    Small()[label] = {perDocument, peak};
    return;
  }
  auto known = Small().find(label);
  if (known == Small().end() || known->second.perDocument <= 0 || known->second.peakMiB <= 0) return;
  const double timeRatio = perDocument / known->second.perDocument;
  const double peakRatio = peak / known->second.peakMiB;
  state.counters["per_doc_vs_small"] = timeRatio;
  state.counters["peak_vs_small"] = peakRatio;
  char why[256] = "";
  if (timeRatio > kMostTimeRatio)
    std::snprintf(why, sizeof why, "%s: the time per document grows: %.0f us at %d documents, %.0f us at %d",
                  label.c_str(), known->second.perDocument, small, perDocument, documents);
  else if (peak > known->second.peakMiB * kMostPeakRatio + kPeakAllowanceMiB)
    std::snprintf(why, sizeof why, "%s: the peak memory grows: %.0f MiB at %d documents, %.0f MiB at %d",
                  label.c_str(), known->second.peakMiB, small, peak, documents);
  if (*why) state.SkipWithError(why);
}

// One export as a whole process; false (and the state skipped) when it failed.
bool RunExport(benchmark::State& state, const Format& format, int documents,
               bench_process::ProcessFigures* figures, bool withForm = true) {
  const DataFolder& f = Data();
  const std::string db = Database(documents, withForm);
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
  Report(state, Label(format), documents, kSmall, figures);
}

void ScaleCases(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kFormats)); ++i)
    for (int n : {kSmall, kLarge}) b->Args({i, n});
}
BENCHMARK(BM_ExportScale)->Apply(ScaleCases)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Documents without a Form item, as pages (kFormats[4]) and as a web archive (kFormats[5]).
void BM_NoFormScale(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  const int documents = static_cast<int>(state.range(1));
  const std::string label = std::string("no Form, ") + Label(format);
  state.SetLabel(label);
  Database(documents, false);
  bench_process::ProcessFigures figures;
  for (auto _ : state)
    if (!RunExport(state, format, documents, &figures, false)) return;
  Report(state, label, documents, kSmall, figures);
}
BENCHMARK(BM_NoFormScale)
    ->ArgsProduct({{4, 5}, {kSmall, 10000, 50000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// csv (kFormats[0]), html-files (4), mht (5) and eml (6) by size, the sizes in the outer loop
// so that each format's small run comes first and the figures of one size stand together.
void BM_PeakScale(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  const int documents = static_cast<int>(state.range(1));
  const std::string label = std::string("peak, ") + Label(format);
  state.SetLabel(label);
  if (documents > kMedium && !std::getenv("TOLVA_BENCH_LARGE")) {
    state.SkipWithError("set TOLVA_BENCH_LARGE=1 to run 50,000 documents");
    return;
  }
  Database(documents);
  bench_process::ProcessFigures figures;
  for (auto _ : state)
    if (!RunExport(state, format, documents, &figures)) return;
  Report(state, label, documents, kSmall, figures);
}
void PeakCases(benchmark::internal::Benchmark* b) {
  for (int n : {kSmall, kMedium, kLarge50000})
    for (int i : {0, 4, 5, 6}) b->Args({i, n});
}
BENCHMARK(BM_PeakScale)->Apply(PeakCases)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
