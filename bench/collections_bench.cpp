// Collections over 10,000 generated documents (tests/tools/makedocs): building a collection and
// walking it with FetchNext, from a formula, a view and a late-bound view entry, beside the
// platform's bare formula search and view read of the same documents in the same run. Like
// with like: every run opens the database by its path, as the collection builders do.
//
//   BM_BareSearch / BM_BuildAndWalk/0     SELECT Form = "Memo" (5,000 documents)
//   BM_BareViewRead / BM_BuildAndWalk/1   the view "By Category" (10,000 documents)
//   BM_BuildAndWalk/2                     the same view as one late-bound view entry
// items_per_second counts the documents of the collection (or of the bare read).
//
// And as whole processes beside each other (start-up counts; medians of the runs' processor
// time "cpu_ms", peak resident memory "peak_MiB" and wall time "wall_ms", as GNU time reports
// them): `tolva collection bench.nsf --formula 'SELECT Form = "Memo"'` against `sqlite3`
// selecting the same rows (note id and UNID of the undeleted documents whose Form item is the
// text Memo) from the same file. Both print one line per document.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "bench/process_runner.h"
#include "makedocs_lib.h"
#include "data_folder.h"
#include "platform/notes.h"
#include "tolva/collection.h"
#include "tolva/session.h"

namespace {

constexpr int kDocuments = 10000;
constexpr const char* kFormula = "SELECT Form = \"Memo\"";

void Check(STATUS s) {
  if (s != NOERROR) std::abort();
}

struct Fixture {
  DBHANDLE db = 0;
  NOTEID view = 0;
  LSXLsiSession* session = nullptr;
  std::string root;  // the bench's folder: notes.ini and data/
};

// One database and one session for the whole run.
const Fixture& Data() {
  static const Fixture f = [] {
    const std::string root = bench_folder::MakeDataFolder("tolva-bench").root;
    Check(makedocs::Make("bench.nsf", kDocuments));
    Fixture fx;
    fx.root = root;
    Check(NSFDbOpen("bench.nsf", &fx.db));
    Check(NIFFindDesignNote(fx.db, "By Category", NOTE_CLASS_VIEW, &fx.view));
    fx.session = new LSXLsiSession;
    return fx;
  }();
  return f;
}

STATUS CountMatch(void* ctx, const SEARCH_MATCH*, const void*) {
  ++*static_cast<long*>(ctx);
  return NOERROR;
}

void BM_BareSearch(benchmark::State& state) {
  Data();
  FORMULAHANDLE h = 0;
  WORD len = 0;
  Check(NSFFormulaCompile(nullptr, 0, kFormula, MAXWORD, &h, &len, nullptr, nullptr, nullptr,
                          nullptr, nullptr));
  long found = 0;
  for (auto _ : state) {
    found = 0;
    DBHANDLE db = 0;
    Check(NSFDbOpen("bench.nsf", &db));
    Check(NSFSearch(db, h, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountMatch, &found, nullptr));
    NSFDbClose(db);
  }
  OSMemFree(h);
  state.SetItemsProcessed(state.iterations() * found);
}
BENCHMARK(BM_BareSearch)->Unit(benchmark::kMillisecond);

void BM_BareViewRead(benchmark::State& state) {
  Data();
  long rows = 0;
  for (auto _ : state) {
    DBHANDLE db = 0;
    Check(NSFDbOpen("bench.nsf", &db));
    NOTEID viewId = 0;
    Check(NIFFindDesignNoteExt(db, "By Category", NOTE_CLASS_VIEW, "-G40n^", &viewId, 0));
    HCOLLECTION view = 0;
    Check(NIFOpenCollection(db, db, viewId, 0, &view));
    COLLECTIONPOSITION pos{};
    pos.Tumbler[0] = 1;
    rows = 0;
    WORD signal = 0;
    bool first = true;
    do {
      DHANDLE buffer = 0;
      DWORD returned = 0;
      Check(NIFReadEntries(view, &pos, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT, first ? 0 : 1,
                           NAVIGATE_NEXT, MAXDWORD, 0x86, &buffer, nullptr, nullptr, &returned,
                           &signal));
      first = false;
      if (buffer) OSMemFree(buffer);
      rows += returned;
    } while (signal & SIGNAL_MORE_TO_DO);
    NIFCloseCollection(view);
    NSFDbClose(db);
  }
  state.SetItemsProcessed(state.iterations() * (rows - 13));  // less the 13 category rows
}
BENCHMARK(BM_BareViewRead)->Unit(benchmark::kMillisecond);

void BM_BuildAndWalk(benchmark::State& state) {
  const Fixture& f = Data();
  long documents = 0;
  for (auto _ : state) {
    TolvaCollection c(f.session);
    switch (state.range(0)) {
      case 0: c.AddByFormula("", "bench.nsf", kFormula, ""); break;
      case 1: c.AddByView("", "bench.nsf", "By Category", "", ""); break;
      default: c.AddByView("", "bench.nsf", "By Category", "", "LateBinding=Yes"); break;
    }
    documents = 0;
    for (tolva_collection* e = c.firstEntry ? c.firstEntry->FetchNext(1, 1) : nullptr; e;
         e = e->FetchNext(0, 1))
      if (e->link.noteUnid.File.Innards[0]) ++documents;
    benchmark::DoNotOptimize(documents);
  }
  state.SetItemsProcessed(state.iterations() * documents);
}
BENCHMARK(BM_BuildAndWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ---- Whole processes ----

using bench_process::TolvaProgram;

using bench_process::Median;

void RunProcesses(benchmark::State& state, const std::vector<std::string>& command) {
  const Fixture& f = Data();
  for (const std::string& program : {std::string(bench_process::kTimeProgram), command[0]})
    if (!bench_process::Installed(program)) {
      state.SkipWithError((program + " is not installed").c_str());
      return;
    }
  bench_process::ProcessOptions options;
  options.folder = f.root + "/data";
  options.output = f.root + "/process-output.txt";
  options.environment = {"NOTES_INI=" + f.root + "/notes.ini"};
  std::vector<double> cpu, wall;
  std::vector<long> peak;
  long lines = 0;
  for (auto _ : state) {
    bench_process::ProcessFigures figures;
    const auto started = std::chrono::steady_clock::now();
    if (bench_process::RunTimedProcess(command, f.root + "/time-report", &figures, options)) {
      state.SkipWithError("the command failed");
      return;
    }
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    cpu.push_back(figures.cpuSeconds);
    peak.push_back(figures.peakKiB);
  }
  std::ifstream out(options.output);
  for (std::string line; std::getline(out, line);) ++lines;
  state.counters["wall_ms"] = Median(wall) * 1000;
  state.counters["cpu_ms"] = Median(cpu) * 1000;
  state.counters["peak_MiB"] = double(Median(peak)) / 1024;
  state.counters["lines"] = double(lines);
}

void BM_Process_CollectionByFormula_tolva(benchmark::State& state) {
  RunProcesses(state, {TolvaProgram(), "collection", "bench.nsf", "--formula", kFormula});
}
void BM_Process_SameRows_sqlite3(benchmark::State& state) {
  // The Form item's value as stored: the text type word (0x0500, little-endian), then "Memo".
  RunProcesses(state, {"sqlite3", "bench.nsf",
                       "SELECT n.note_id, hex(n.unid) FROM notes n JOIN items i ON "
                       "i.note_id = n.note_id WHERE n.deleted = 0 AND (n.class & 1) AND "
                       "i.name = 'Form' COLLATE NOCASE AND i.value = x'00054D656D6F' "
                       "ORDER BY n.note_id"});
}
BENCHMARK(BM_Process_CollectionByFormula_tolva)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Process_SameRows_sqlite3)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
