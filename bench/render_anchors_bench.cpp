// A page of many anchors on every road that writes it, as whole processes (bench/
// process_runner.h: GNU time, processor time and peak memory): N paragraphs, each with an id
// and a link to another paragraph's id (`<p id="sI">... <a href="#sJ">`), imported once, then
// `tolva render` as XHTML, HTML and plain text, `tolva item export-epub` and `tolva item
// export-mime` as a web archive (.mht), N = 2,000 and 8,000, the median of three runs each.
// Every anchor and every link names an id the rendering settles for the whole page: a road
// that goes over the page for each of them grows with the square of N.
//
// Counters: `cpu_ms` and `peak_MiB`, and at 8,000 `growth`, the time over the 2,000 anchors'
// time on the same road: 4 is linear (plain text, which writes no id, is the baseline).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "data_folder.h"
#include "process_runner.h"

namespace {

using bench_folder::DataFolder;

const DataFolder& Data() {
  static const DataFolder f = bench_folder::MakeDataFolder("tolva-anchors-bench", false);
  return f;
}

bool Run(const std::vector<std::string>& words, bench_process::ProcessFigures* figures,
         const std::string& output = "") {
  const DataFolder& f = Data();
  std::vector<std::string> command = {bench_process::TolvaProgram()};
  command.insert(command.end(), words.begin(), words.end());
  bench_process::ProcessOptions options;
  options.folder = f.root;
  options.output = output;
  options.environment = {"NOTES_INI=" + f.ini};
  return bench_process::RunTimedProcess(command, f.root + "/time-report", figures, options) == 0;
}

// The note id of the page of `anchors` anchors, imported once into anchors.nsf.
std::string AnchorsPage(int anchors) {
  static std::map<int, std::string> made;
  if (auto known = made.find(anchors); known != made.end()) return known->second;
  const DataFolder& f = Data();
  const std::string page = f.root + "/anchors" + std::to_string(anchors) + ".html";
  {
    std::ofstream out(page);
    out << "<html><head><title>Anchors</title></head><body>\n";
    for (int i = 0; i < anchors; ++i) {
      const int to = int((i * 7LL) % anchors);
      out << "<p id=\"s" << i << "\">Paragraph " << i << ", see <a href=\"#s" << to << "\">paragraph " << to
          << "</a>.</p>\n";
    }
    out << "</body></html>\n";
  }
  bench_process::ProcessFigures ignored;
  const std::string printed = f.root + "/imported.txt";
  if (made.empty() && !Run({"new", "anchors.nsf", "Anchors"}, &ignored)) return made[anchors] = "";
  if (!Run({"import-html", "anchors.nsf", page}, &ignored, printed)) return made[anchors] = "";
  std::ifstream in(printed);
  std::string note;
  in >> note;
  return made[anchors] = note;
}

constexpr int kFewAnchors = 2000;
constexpr int kManyAnchors = 8000;

const char* const kRoads[] = {"XHTML", "HTML", "Plain Text", "epub", "mht"};

std::vector<std::string> RoadCommand(int road, const std::string& note) {
  const std::string out = Data().root + "/out";
  switch (road) {
    case 3: return {"item", "export-epub", "anchors.nsf", note, "Body", out + ".epub"};
    case 4: return {"item", "export-mime", "anchors.nsf", note, "Body", out + ".mht"};
    default: return {"render", "anchors.nsf", note, "--format", kRoads[road], "--out", out + ".page"};
  }
}

std::map<int, double>& FewAnchorsTimes() {
  static std::map<int, double> times;  // by road
  return times;
}

void BM_AnchorsRoad(benchmark::State& state) {
  const int road = int(state.range(0));
  const int anchors = int(state.range(1));
  state.SetLabel(kRoads[road]);
  if (!bench_process::Installed(bench_process::kTimeProgram) || !bench_process::Installed(bench_process::TolvaProgram()))
    return state.SkipWithError("GNU time or the tolva host is missing");
  const std::string note = AnchorsPage(anchors);
  if (note.empty()) return state.SkipWithError("the page could not be imported");
  std::vector<double> cpu;
  std::vector<long> peak;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      bench_process::ProcessFigures figures;
      if (!Run(RoadCommand(road, note), &figures)) return state.SkipWithError("the road failed");
      cpu.push_back(figures.cpuSeconds * 1000);
      peak.push_back(figures.peakKiB);
    }
  }
  const double median = bench_process::Median(cpu);
  state.counters["cpu_ms"] = median;
  state.counters["peak_MiB"] = double(bench_process::Median(peak)) / 1024;
  if (anchors == kFewAnchors) {
    FewAnchorsTimes()[road] = median;
  } else if (auto few = FewAnchorsTimes().find(road); few != FewAnchorsTimes().end() && few->second > 0) {
    state.counters["growth"] = median / few->second;
  }
}
BENCHMARK(BM_AnchorsRoad)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kFewAnchors, kManyAnchors}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
