// Edits of one item, call after call: N AppendText calls of 1,000 characters, each a new
// paragraph at the end of one open item (each call is a whole pass that writes the item back
// into its note), for N = 250, 500 and 1,000. Counters:
//   item_KB              the item's size after the last call
//   peak_growth_per_item the growth of the process's peak resident memory over the calls,
//                        divided by the final item's size (the goal: at most 2)
//   us_per_call_per_MB   the mean time of a call divided by the mean item size it passed over:
//                        flat across N when a call costs time in proportion to the item
//   code_KB              the growth of the process's file-backed resident pages over the calls:
//                        program and library code paged in by the first calls, not memory
//                        the edits hold
// Each N runs twice: cold (/0), the peak counting every page the process touches first during
// the calls, the code of the pass included (code_KB of it); and warm (/1), two calls on a
// throwaway note before the peak is reset, so the peak holds what the edits themselves hold.
// Run each in a fresh process (--benchmark_filter) for figures that do not inherit another
// run's heap.
// And, as whole processes beside each other: `tolva new` of 1,000 paragraphs of 1,000
// characters (one pass), its wall and processor time and peak memory (cpu_ms, peak_MiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "process_runner.h"
#include "bench/process_runner.h"
#include "platform/notes.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kParagraph = 1000;

// Resident and peak resident memory of this process in KiB (VmRSS, VmHWM).
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// Starts the peak (VmHWM) afresh at the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A data folder of its own, removed with the object.
struct Folder {
  std::string root;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "tolva-append-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    std::ofstream(root + "/notes.ini") << "Directory=" << root << "/data\n";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

DWORD ItemBytes(NOTEHANDLE note) {
  DWORD total = 0, length = 0;
  BLOCKID item, value;
  for (STATUS s = NSFItemInfo(note, "Body", 4, &item, nullptr, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &length))
    total += length;
  return total;
}

// One paragraph break and one paragraph of `text` appended to a new note, closed unsaved:
// the code of an append's pass paged in.
void WarmUp(DBHANDLE db, const std::string& text) {
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(db, &note)) std::abort();
  {
    auto session = std::make_unique<LSXLsiSession>();
    auto rt = std::make_unique<TolvaRTItem>(session.get());
    if (rt->ConnectBackend(note, "Body", 1)) std::abort();
    std::unique_ptr<TolvaRTChunk> chunk(rt->DefineChunk("Everything"));
    if (chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), nullptr) ||
        chunk->AppendNewLines(0, 1) ||
        chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), nullptr))
      std::abort();
  }
  NSFNoteClose(note);
}

void BM_AppendTextCalls(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  const bool warm = state.range(1) != 0;
  Folder folder;
  NotesInit((folder.root + "/notes.ini").c_str());
  const std::string text(kParagraph, 'x');
  double seconds = 0, growth = 0, item = 0, code = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    if (NSFDbCreate("append.nsf", 1, TRUE) || NSFDbOpen("append.nsf", &db) ||
        NSFNoteCreate(db, &note))
      std::abort();
    if (warm) WarmUp(db, text);
    auto session = std::make_unique<LSXLsiSession>();
    auto rt = std::make_unique<TolvaRTItem>(session.get());
    if (rt->ConnectBackend(note, "Body", 1)) std::abort();
    std::unique_ptr<TolvaRTChunk> chunk(rt->DefineChunk("Everything"));
    const long before = StatusKiB("VmRSS");
    const long codeBefore = StatusKiB("RssFile");
    ResetPeak();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      if (i > 0) chunk->AppendNewLines(0, 1);
      if (chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), nullptr)) {
        state.SkipWithError("AppendText failed");
        break;
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    item = ItemBytes(note);
    growth = double(StatusKiB("VmHWM") - before) * 1024.0;
    code = double(StatusKiB("RssFile") - codeBefore);
    chunk.reset();
    rt.reset();
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    state.ResumeTiming();
  }
  NotesTerm();
  state.counters["item_KB"] = item / 1024.0;
  state.counters["peak_growth_per_item"] = item > 0 ? growth / item : 0;
  state.counters["code_KB"] = code;
  // A call passes over the item as it stands: on average half the final item.
  state.counters["us_per_call_per_MB"] = item > 0 ? seconds * 1e6 / calls / (item / 2 / 1e6) : 0;
}
BENCHMARK(BM_AppendTextCalls)
    ->ArgsProduct({{250, 500, 1000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- Whole processes ----

using bench_process::TolvaProgram;

// `tolva new big.nsf` with 1,000 paragraphs of 1,000 characters, a new database each run.
void BM_Process_New1000Paragraphs(benchmark::State& state) {
  Folder folder;
  std::vector<std::string> command = {TolvaProgram(), "new", "big.nsf"};
  for (int i = 0; i < 1000; ++i) command.push_back(std::string(kParagraph, 'a' + i % 26));
  bench_process::ProcessOptions options;
  options.environment = {"NOTES_INI=" + folder.root + "/notes.ini"};
  double cpu = 0, wall = 0;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(folder.root + "/data", ec);
    state.ResumeTiming();
    bench_process::ProcessFigures figures;
    const auto started = std::chrono::steady_clock::now();
    if (bench_process::RunTimedProcess(command, folder.root + "/time-report", &figures, options)) {
      state.SkipWithError("tolva new failed");
      break;
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cpu = figures.cpuSeconds;
    peak = figures.peakKiB;
  }
  state.counters["wall_ms"] = wall * 1000;
  state.counters["cpu_ms"] = cpu * 1000;
  state.counters["peak_MiB"] = double(peak) / 1024.0;
}
BENCHMARK(BM_Process_New1000Paragraphs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
