// A large page of real documentation taken in and written out as XHTML, as whole processes
// (bench/process_runner.h: GNU time, processor time and peak memory), beside the peers that
// read a page and write it as XHTML, in the same run, in turn:
//   tolva:  `tolva import-html DB PAGE` into a fresh database, then `tolva render DB NOTE
//           --format XHTML` (the two processes' times added, the larger peak);
//   tidy:   `tidy -q -asxhtml -utf8 -o OUT PAGE`;
//   lxml:   /usr/bin/python3 parsing the page with lxml.html and writing it as XML.
// The page is the bodies of the HTML pages of the installed documentation (Debian's
// postgresql-doc-15, apache2-doc, cargo-doc and libsigc++-2.0-doc, whichever are there, in
// name order) joined into one of about 4 MB and one of about 16 MB; without them, or without
// tidy, the bench is skipped. The median of three runs of each.
//
// Counters: `tolva_ms`, `import_ms`, `render_ms`, `tidy_ms`, `lxml_ms` (processor time), the
// peaks (`*_peak_MiB`), `vs_tidy` and `vs_lxml` (tolva's time over the peer's; the goal is at
// most 2 against tidy), and at 16 MB `growth` and `tidy_growth`, the time over the 4 MB page's:
// 4 is linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data_folder.h"
#include "process_runner.h"

namespace {

namespace fs = std::filesystem;
using bench_folder::DataFolder;

const DataFolder& Data() {
  static const DataFolder f = bench_folder::MakeDataFolder("tolva-html-peers-bench", false);
  return f;
}

const char* const kDocFolders[] = {"/usr/share/doc/postgresql-doc-15/html", "/usr/share/doc/apache2-doc/manual",
                                   "/usr/share/doc/cargo-doc", "/usr/share/doc/libsigc++-2.0-doc"};

// What stands between the body's start tag and its end tag, or nothing.
std::string BodyOf(const std::string& page) {
  auto lower = [](std::string text) {
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  const std::string folded = lower(page);
  const size_t open = folded.find("<body");
  if (open == std::string::npos) return "";
  const size_t start = folded.find('>', open);
  const size_t end = folded.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos || end <= start) return "";
  return page.substr(start + 1, end - start - 1);
}

// The joined page of about `bytes` bytes (its path), made once; empty without enough pages.
std::string JoinedPage(size_t bytes) {
  static std::map<size_t, std::string> made;
  if (auto known = made.find(bytes); known != made.end()) return known->second;
  std::vector<fs::path> pages;
  for (const char* folder : kDocFolders) {
    std::error_code ec;
    std::vector<fs::path> here;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".html") here.push_back(it->path());
    std::sort(here.begin(), here.end());
    pages.insert(pages.end(), here.begin(), here.end());
  }
  std::string joined =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Joined pages</title></head><body>\n";
  const size_t head = joined.size();
  for (const fs::path& p : pages) {
    if (joined.size() - head >= bytes) break;
    std::ifstream in(p, std::ios::binary);
    const std::string body = BodyOf(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!body.empty()) joined += body + "\n";
  }
  if (joined.size() - head < bytes) return made[bytes] = "";
  joined += "</body></html>\n";
  const std::string path = Data().root + "/joined" + std::to_string(bytes >> 20) + ".html";
  std::ofstream(path, std::ios::binary) << joined;
  return made[bytes] = path;
}

int RunHost(const std::vector<std::string>& words, bench_process::ProcessFigures* figures,
            const std::string& output = "") {
  const DataFolder& f = Data();
  std::vector<std::string> command = {bench_process::TolvaProgram()};
  command.insert(command.end(), words.begin(), words.end());
  bench_process::ProcessOptions options;
  options.folder = f.root;
  options.output = output;
  options.environment = {"NOTES_INI=" + f.ini};
  return bench_process::RunTimedProcess(command, f.root + "/time-report", figures, options);
}

struct Figures {
  double import = 0, render = 0, tidy = 0, lxml = 0;
  long tolvaPeak = 0, tidyPeak = 0, lxmlPeak = 0;
};

constexpr char kLxmlScript[] =
    "import sys, lxml.html, lxml.etree\n"
    "tree = lxml.html.parse(sys.argv[1])\n"
    "open(sys.argv[2], 'wb').write(lxml.etree.tostring(tree, method='xml', encoding='utf-8'))\n";

// One run of each; false when one of them failed.
bool RunAll(const std::string& page, Figures* out, std::string* why) {
  const DataFolder& f = Data();
  std::error_code ec;
  fs::remove(f.data + "/peers.nsf", ec);
  bench_process::ProcessFigures made, imported, rendered, tidy, lxml;
  const std::string printed = f.root + "/imported.txt";
  if (RunHost({"new", "peers.nsf", "Peers"}, &made) != 0 || RunHost({"import-html", "peers.nsf", page}, &imported, printed) != 0)
    return *why = "the import failed", false;
  std::string note;
  std::ifstream(printed) >> note;
  if (RunHost({"render", "peers.nsf", note, "--format", "XHTML", "--out", f.root + "/tolva.xhtml"}, &rendered) != 0)
    return *why = "the rendering failed", false;
  // tidy answers 1 for warnings and 2 for errors it repaired; the page is written either way.
  if (bench_process::RunTimedProcess({"tidy", "-q", "-asxhtml", "-utf8", "-o", f.root + "/tidy.xhtml", page},
                                     f.root, f.root + "/time-report", &tidy) < 0)
    return *why = "tidy failed", false;
  const std::string script = f.root + "/lxml_xhtml.py";
  std::ofstream(script) << kLxmlScript;
  if (bench_process::RunTimedProcess({"/usr/bin/python3", script, page, f.root + "/lxml.xhtml"}, f.root,
                                     f.root + "/time-report", &lxml) != 0)
    lxml.cpuSeconds = 0;  // lxml missing: its columns stay 0
  out->import = imported.cpuSeconds * 1000;
  out->render = rendered.cpuSeconds * 1000;
  out->tidy = tidy.cpuSeconds * 1000;
  out->lxml = lxml.cpuSeconds * 1000;
  out->tolvaPeak = std::max(imported.peakKiB, rendered.peakKiB);
  out->tidyPeak = tidy.peakKiB;
  out->lxmlPeak = lxml.peakKiB;
  return true;
}

constexpr size_t kSmallPage = 4u << 20;
constexpr size_t kLargePage = 16u << 20;

std::map<size_t, std::pair<double, double>>& SmallTimes() {
  static std::map<size_t, std::pair<double, double>> times;  // tolva and tidy at the small page
  return times;
}

void BM_ImportXhtmlBesidePeers(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  if (!bench_process::Installed(bench_process::kTimeProgram) || !bench_process::Installed(bench_process::TolvaProgram()) ||
      !bench_process::Installed("tidy"))
    return state.SkipWithError("GNU time, tidy or the tolva host is missing");
  const std::string page = JoinedPage(bytes);
  if (page.empty()) return state.SkipWithError("too few documentation pages installed to join");
  std::vector<Figures> runs;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      Figures f;
      std::string why;
      if (!RunAll(page, &f, &why)) return state.SkipWithError(why.c_str());
      runs.push_back(f);
    }
  }
  auto median = [&](auto field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(double(field(f)));
    return bench_process::Median(values);
  };
  const double tolva = median([](const Figures& f) { return f.import + f.render; });
  const double tidy = median([](const Figures& f) { return f.tidy; });
  const double lxml = median([](const Figures& f) { return f.lxml; });
  state.counters["tolva_ms"] = tolva;
  state.counters["import_ms"] = median([](const Figures& f) { return f.import; });
  state.counters["render_ms"] = median([](const Figures& f) { return f.render; });
  state.counters["tidy_ms"] = tidy;
  state.counters["lxml_ms"] = lxml;
  state.counters["tolva_peak_MiB"] = median([](const Figures& f) { return f.tolvaPeak; }) / 1024;
  state.counters["tidy_peak_MiB"] = median([](const Figures& f) { return f.tidyPeak; }) / 1024;
  state.counters["lxml_peak_MiB"] = median([](const Figures& f) { return f.lxmlPeak; }) / 1024;
  if (tidy > 0) state.counters["vs_tidy"] = tolva / tidy;
  if (lxml > 0) state.counters["vs_lxml"] = tolva / lxml;
  if (bytes == kSmallPage) {
    SmallTimes()[bytes] = {tolva, tidy};
  } else if (auto small = SmallTimes().find(kSmallPage); small != SmallTimes().end() && small->second.first > 0) {
    state.counters["growth"] = tolva / small->second.first;
    if (small->second.second > 0) state.counters["tidy_growth"] = tidy / small->second.second;
  }
}
BENCHMARK(BM_ImportXhtmlBesidePeers)->Arg(kSmallPage)->Arg(kLargePage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
