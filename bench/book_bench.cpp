// Books as whole processes (bench/process_runner.h: GNU time, processor time and peak memory),
// each beside the web archive of the same input in the same run, the road that writes the same
// pages into one file:
//
// BM_ItemBookLinks: `tolva item export-epub` of one imported page of N paragraphs, each a link
// to a page the book cannot hold (`<p>See <a href="pageI.html">page I</a></p>`), beside `tolva
// item export-mime` of it as a web archive (.mht), N = 2,000 and 8,000, the median of three
// runs each. Counters: `epub_ms` and `mht_ms` (processor time), `epub_peak_MiB`, `mht_peak_MiB`,
// `epub_vs_mht`, and at 8,000 `epub_growth` and `mht_growth`, the time over the 2,000 links'
// time: four times the links should take about four times the time (a road that goes over the
// whole page once per link takes sixteen).
//
// BM_CollectionBook: `tolva export --format epub` of 1,000 and 16,000 makedocs documents beside
// `--format mht`, one run each. Counters: `epub_peak_MiB`, `mht_peak_MiB`, the processor times,
// and at 16,000 `epub_peak_growth` and `mht_peak_growth`, the peak over the 1,000 documents'
// peak: a book written as it is made stays near 1, as the web archive does; one held in memory
// grows with the documents.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "data_folder.h"
#include "makedocs_lib.h"
#include "process_runner.h"

namespace {

namespace fs = std::filesystem;

using bench_folder::DataFolder;

const DataFolder& Data() {
  static const DataFolder f = bench_folder::MakeDataFolder("tolva-book-bench");
  return f;
}

// One run of the host in the data folder: its figures, false when it failed.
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

bool Ready(benchmark::State& state) {
  if (bench_process::Installed(bench_process::kTimeProgram) && bench_process::Installed(bench_process::TolvaProgram()))
    return true;
  state.SkipWithError("GNU time or the tolva host is missing");
  return false;
}

// The note id of the page of `links` links, imported once into links.nsf.
std::string LinksPage(int links) {
  static std::map<int, std::string> made;
  if (auto known = made.find(links); known != made.end()) return known->second;
  const DataFolder& f = Data();
  const std::string page = f.root + "/links" + std::to_string(links) + ".html";
  {
    std::ofstream out(page);
    out << "<html><head><title>Links</title></head><body>\n";
    for (int i = 0; i < links; ++i) out << "<p>See <a href=\"page" << i << ".html\">page " << i << "</a></p>\n";
    out << "</body></html>\n";
  }
  bench_process::ProcessFigures ignored;
  const std::string printed = f.root + "/imported.txt";
  if (made.empty() && !Run({"new", "links.nsf", "Links"}, &ignored)) return made[links] = "";
  if (!Run({"import-html", "links.nsf", page}, &ignored, printed)) return made[links] = "";
  std::ifstream in(printed);
  std::string note;
  in >> note;
  return made[links] = note;
}

constexpr int kFewLinks = 2000;
constexpr int kManyLinks = 8000;

struct Pair {
  double epub = 0, mht = 0;
};
std::map<int, Pair>& FewLinksTimes() {
  static std::map<int, Pair> times;
  return times;
}

void BM_ItemBookLinks(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  if (!Ready(state)) return;
  const std::string note = LinksPage(links);
  if (note.empty()) return state.SkipWithError("the page could not be imported");
  const std::string out = Data().root + "/out";
  std::vector<double> epub, mht;
  std::vector<long> epubPeak, mhtPeak;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      bench_process::ProcessFigures book, archive;
      if (!Run({"item", "export-epub", "links.nsf", note, "Body", out + ".epub"}, &book) ||
          !Run({"item", "export-mime", "links.nsf", note, "Body", out + ".mht"}, &archive))
        return state.SkipWithError("an export failed");
      epub.push_back(book.cpuSeconds * 1000);
      mht.push_back(archive.cpuSeconds * 1000);
      epubPeak.push_back(book.peakKiB);
      mhtPeak.push_back(archive.peakKiB);
    }
  }
  const Pair median{bench_process::Median(epub), bench_process::Median(mht)};
  state.counters["epub_ms"] = median.epub;
  state.counters["mht_ms"] = median.mht;
  state.counters["epub_peak_MiB"] = double(bench_process::Median(epubPeak)) / 1024;
  state.counters["mht_peak_MiB"] = double(bench_process::Median(mhtPeak)) / 1024;
  if (median.mht > 0) state.counters["epub_vs_mht"] = median.epub / median.mht;
  if (links == kFewLinks) {
    FewLinksTimes()[links] = median;
  } else if (auto few = FewLinksTimes().find(kFewLinks); few != FewLinksTimes().end() && few->second.epub > 0) {
    state.counters["epub_growth"] = median.epub / few->second.epub;
    state.counters["mht_growth"] = median.mht / few->second.mht;
  }
}
BENCHMARK(BM_ItemBookLinks)->Arg(kFewLinks)->Arg(kManyLinks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kFewDocuments = 1000;
constexpr int kManyDocuments = 16000;

std::string Documents(int count) {
  static std::map<int, std::string> made;
  if (auto known = made.find(count); known != made.end()) return known->second;
  Data();
  const std::string name = "docs" + std::to_string(count) + ".nsf";
  if (makedocs::Make(name.c_str(), count, true) != NOERROR) std::abort();
  return made[count] = name;
}

std::map<int, Pair>& FewDocumentsPeaks() {
  static std::map<int, Pair> peaks;
  return peaks;
}

void BM_CollectionBook(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  if (!Ready(state)) return;
  const std::string db = Documents(documents);
  // Pages and pictures of the archive are written beside it: a folder of its own.
  const fs::path folder = fs::path(Data().root) / ("collection-" + std::to_string(documents));
  bench_process::ProcessFigures book, archive;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    if (!Run({"export", db, "--formula", "SELECT @All", "--format", "epub", "--out", (folder / "book.epub").string()}, &book) ||
        !Run({"export", db, "--formula", "SELECT @All", "--format", "mht", "--out", (folder / "book.mht").string()}, &archive))
      return state.SkipWithError("an export failed");
    fs::remove_all(folder, ec);
  }
  const Pair peak{double(book.peakKiB) / 1024, double(archive.peakKiB) / 1024};
  state.counters["epub_ms"] = book.cpuSeconds * 1000;
  state.counters["mht_ms"] = archive.cpuSeconds * 1000;
  state.counters["epub_peak_MiB"] = peak.epub;
  state.counters["mht_peak_MiB"] = peak.mht;
  if (documents == kFewDocuments) {
    FewDocumentsPeaks()[documents] = peak;
  } else if (auto few = FewDocumentsPeaks().find(kFewDocuments); few != FewDocumentsPeaks().end() && few->second.epub > 0) {
    state.counters["epub_peak_growth"] = peak.epub / few->second.epub;
    state.counters["mht_peak_growth"] = peak.mht / few->second.mht;
  }
}
BENCHMARK(BM_CollectionBook)
    ->Arg(kFewDocuments)
    ->Arg(kManyDocuments)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
