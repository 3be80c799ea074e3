// The HTML import on the pages of html_pages.h (about 1.2 MB and 9 MB): in this process, the
// page converted through AppendHTML into a new document's Body (BM_ImportHTML) beside the
// cleaner alone parsing and cleaning it (BM_CleanOnly); and as whole processes, `tolva
// import-html` (a new document saved) beside the cleaner's own program `htmlclean` and
// Debian's `tidy`, each run seven times under GNU time: the medians of processor time and peak
// memory are the counters cpu_ms and peak_MiB. The import's goal is at most 1.5 times tidy's
// processor time. The tolva program is found beside this program's build folder
// (../cli/tolva) or through $TOLVA_BIN, htmlclean in ../tests/tools or through $HTMLCLEAN_BIN.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "html/convert.h"
#include "html_pages.h"
#include "platform/notes.h"
#include "process_runner.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;

// A data folder of the bench's own with a notes.ini, the two pages written into it, and a
// database for the documents.
struct Setup {
  std::string folder, ini, small, large;
  DBHANDLE db = 0;
  std::unique_ptr<LSXLsiSession> session;
  Setup() {
    folder = (fs::temp_directory_path() / "tolva-import-bench").string();
    fs::remove_all(folder);
    fs::create_directories(folder + "/data");
    ini = folder + "/notes.ini";
    std::ofstream(ini) << "Directory=" << folder << "/data\n";
    small = folder + "/page.html";
    large = folder + "/large.html";
    std::ofstream(small, std::ios::binary) << bench_pages::Page();
    std::ofstream(large, std::ios::binary) << bench_pages::LargePage();
    if (NotesInit(ini.c_str()) != NOERROR || NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR ||
        NSFDbOpen("bench.nsf", &db) != NOERROR)
      std::abort();
    session = std::make_unique<LSXLsiSession>();
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

const std::string& PageOf(const benchmark::State& state) {
  return state.range(0) ? bench_pages::LargePage() : bench_pages::Page();
}

void BM_ImportHTML(benchmark::State& state) {
  Setup& s = TheSetup();
  const std::string& page = PageOf(state);
  for (auto _ : state) {
    NOTEHANDLE note = 0;
    NSFNoteCreate(s.db, &note);
    {
      TolvaRTItem item(s.session.get());
      item.ConnectBackend(note, "Body", 1);
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk->AppendHTML("INLINE", page.c_str(), "") != 0) state.SkipWithError("the import failed");
    }
    NSFNoteClose(note);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_ImportHTML)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CleanOnly(benchmark::State& state) {
  const std::string& page = PageOf(state);
  for (auto _ : state) {
    html::ConversionResult r = html::ConvertHtml(page, {}, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_CleanOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Whole processes ----

fs::path Here() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}
std::string Program(const char* variable, const fs::path& relative) {
  if (const char* bin = std::getenv(variable); bin && *bin) return bin;
  return (Here().parent_path() / relative).string();
}

using bench_process::Median;

// Runs the command seven times; `highest` is the highest exit code that counts as success (the
// cleaners answer 1 for warnings and 2 for errors they repaired).
void Process(benchmark::State& state, std::vector<std::string> command, int highest) {
  Setup& s = TheSetup();
  for (const std::string& program : {std::string(bench_process::kTimeProgram), command[0]})
    if (!bench_process::Installed(program)) {
      state.SkipWithError((program + " is not installed").c_str());
      return;
    }
  const std::string& page = state.range(0) ? s.large : s.small;
  for (std::string& a : command)
    if (a == "PAGE") a = page;
  bench_process::ProcessOptions options;
  options.folder = s.folder;
  options.environment = {"NOTES_INI=" + s.ini};
  std::vector<double> cpu, peak;
  for (auto _ : state) {
    bench_process::ProcessFigures figures;
    const int rc = bench_process::RunTimedProcess(command, s.folder + "/time-report", &figures, options);
    if (rc < 0 || rc > highest) {
      state.SkipWithError("the command failed");
      return;
    }
    cpu.push_back(figures.cpuSeconds * 1000);
    peak.push_back(double(figures.peakKiB) / 1024);
  }
  state.counters["cpu_ms"] = Median(cpu);
  state.counters["peak_MiB"] = Median(peak);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(page)));
}

void BM_Process_ImportHtml_tolva(benchmark::State& state) {
  Process(state, {Program("TOLVA_BIN", "cli/tolva"), "import-html", "bench.nsf", "PAGE"}, 0);
}
void BM_Process_Clean_htmlclean(benchmark::State& state) {
  Process(state, {Program("HTMLCLEAN_BIN", "tests/tools/htmlclean"), "PAGE", "/dev/null"}, 2);
}
void BM_Process_Clean_tidy(benchmark::State& state) {
  Process(state, {"tidy", "-quiet", "-output", "/dev/null", "PAGE"}, 2);
}
void WholeProcess(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Process_ImportHtml_tolva)->Apply(WholeProcess);
BENCHMARK(BM_Process_Clean_htmlclean)->Apply(WholeProcess);
BENCHMARK(BM_Process_Clean_tidy)->Apply(WholeProcess);

}  // namespace
