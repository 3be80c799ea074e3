// The collection exporter as a whole process beside sqlite3 reading the same rows: `tolva
// export DB --formula 'SELECT @All' --format csv|json --items Subject,Category,Number` against
// `sqlite3 -csv DB` selecting those three items of every document (the peer reads the rows
// and writes CSV; it neither builds a collection nor converts the texts). 5,000 and 50,000
// documents of tests/tools/makedocs, each with a Body of about 8 KB of paragraphs (a page of
// documentation), which neither export writes: an export that reads only the items it writes
// never reads those Bodies.
//
// Each iteration runs the programs once, in turn, under GNU time (bench/process_runner.h);
// the counters are the medians: cpu_ms and peak_MiB of each, the ratio of the processor
// times (tolva / sqlite3), us_per_doc, and at 50,000 per_doc_vs_small, the time per document
// over the small size's (1 is linear). `tolva collection` builds and walks the same collection
// without exporting it: the export's own memory is the difference of the two peaks, and it
// should not grow with the number of documents (the collection's entries do).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "makedocs_lib.h"
#include "data_folder.h"
#include "platform/notes.h"
#include "process_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 5;
constexpr int kSmall = 5000, kLarge = 50000;
constexpr int kBodyBytes = 8000;
constexpr const char* kFormats[] = {"csv", "json"};
constexpr const char* kPeerQuery =
    "SELECT CAST(substr(s.value, 3) AS TEXT), CAST(substr(c.value, 3) AS TEXT), "
    "hex(substr(n.value, 3)) FROM notes "
    "JOIN items s ON s.note_id = notes.note_id AND s.name = 'Subject' "
    "JOIN items c ON c.note_id = notes.note_id AND c.name = 'Category' "
    "JOIN items n ON n.note_id = notes.note_id AND n.name = 'Number' "
    "WHERE notes.class = 1 AND notes.deleted = 0";

using bench_folder::DataFolder;
using bench_process::Median;
using bench_process::TolvaProgram;

// The data folder of the run, with one database per size.
const DataFolder& Data() {
  static const DataFolder f = [] {
    DataFolder folder = bench_folder::MakeDataFolder("tolva-export-bench");
    for (int n : {kSmall, kLarge})
      if (makedocs::Make(("docs" + std::to_string(n) + ".nsf").c_str(), n, true, kBodyBytes) != NOERROR)
        std::abort();
    return folder;
  }();
  return f;
}

// The time per document of each format at the small size, for the large size's ratio.
double gSmallPerDoc[2] = {0, 0};

void BM_Export(benchmark::State& state) {
  const DataFolder& f = Data();
  const std::string db = "docs" + std::to_string(state.range(0)) + ".nsf";
  const int format = int(state.range(1));
  state.SetLabel(kFormats[format]);
  const std::string tolva = TolvaProgram();
  for (const std::string& program : {std::string(bench_process::kTimeProgram), tolva, std::string("sqlite3")})
    if (!bench_process::Installed(program)) {
      state.SkipWithError((program + " is not installed").c_str());
      return;
    }
  bench_process::ProcessOptions options;
  options.folder = f.root;
  options.environment = {"NOTES_INI=" + f.ini};
  const std::string report = f.root + "/time-report";
  std::vector<double> ours, theirs, ourPeak, theirPeak, buildPeak;
  for (auto _ : state) {
    bench_process::ProcessFigures a, b, c;
    if (bench_process::RunTimedProcess({tolva, "export", db, "--formula", "SELECT @All", "--format",
                                        kFormats[format], "--items", "Subject,Category,Number", "--out",
                                        std::string("out.") + kFormats[format]},
                                       report, &a, options) != 0 ||
        bench_process::RunTimedProcess({"sqlite3", "-csv", f.data + "/" + db, kPeerQuery}, report, &b, options) != 0 ||
        bench_process::RunTimedProcess({tolva, "collection", db, "--formula", "SELECT @All"}, report, &c,
                                       options) != 0) {
      state.SkipWithError("a command failed");
      return;
    }
    ours.push_back(a.cpuSeconds);
    theirs.push_back(b.cpuSeconds);
    ourPeak.push_back(double(a.peakKiB) / 1024.0);
    theirPeak.push_back(double(b.peakKiB) / 1024.0);
    buildPeak.push_back(double(c.peakKiB) / 1024.0);
  }
  state.counters["tolva_cpu_ms"] = Median(ours) * 1000.0;
  state.counters["sqlite3_cpu_ms"] = Median(theirs) * 1000.0;
  state.counters["cpu_ratio"] = Median(theirs) > 0 ? Median(ours) / Median(theirs) : 0;
  state.counters["tolva_peak_MiB"] = Median(ourPeak);
  state.counters["sqlite3_peak_MiB"] = Median(theirPeak);
  state.counters["collection_peak_MiB"] = Median(buildPeak);
  const double perDoc = Median(ours) * 1e6 / double(state.range(0));
  state.counters["us_per_doc"] = perDoc;
  if (state.range(0) == kSmall) gSmallPerDoc[format] = perDoc;
  else if (gSmallPerDoc[format] > 0) state.counters["per_doc_vs_small"] = perDoc / gSmallPerDoc[format];
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Export)
    ->Args({kSmall, 0})
    ->Args({kLarge, 0})
    ->Args({kSmall, 1})
    ->Args({kLarge, 1})
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
