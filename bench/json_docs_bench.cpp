// Documents from JSON as whole processes, start-up counted, each with its peak resident memory
// ("peak_MiB", GNU time): `tolva json add-docs` of 10,000 objects into a fresh database, beside
//  - `tolva new` run in a loop (one document per process; 100 runs, scaled to documents/s), and
//  - sqlite3 inserting the same note and item rows in one transaction (the store's own floor).
// Each benchmark reports docs_per_second; the add-docs one also "vs_new" (its rate over the
// loop's) and "vs_sqlite" (its time over sqlite3's). Everything runs in a temporary folder with
// its own notes.ini; the tolva host is ../cli/tolva beside this program, or $TOLVA_BIN.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocs = 10000;
constexpr int kNewRuns = 100;

struct Setup {
  std::string folder, tolva;
  Setup() {
    folder = (fs::temp_directory_path() / ("tolva-json-bench-" + std::to_string(::getpid())))
                 .string();
    fs::create_directories(folder + "/data");
    std::ofstream(folder + "/notes.ini") << "Directory=" << folder << "/data\n";
    const char* bin = std::getenv("TOLVA_BIN");
    tolva = bin ? bin : (fs::canonical("/proc/self/exe").parent_path() / "../cli/tolva").string();
    std::ofstream docs(folder + "/docs.json");
    docs << "[";
    for (int n = 0; n < kDocs; ++n)
      docs << (n ? "," : "") << "{\"Form\":\"Memo\",\"Subject\":\"Doc " << n
           << "\",\"Number\":" << n << ".5}";
    docs << "]";
    // The same rows as sqlite3 statements: one note and its three items per document.
    std::ofstream sql(folder + "/rows.sql");
    sql << "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB, sequence INTEGER, class "
           "INTEGER, modified BLOB);\nCREATE TABLE items(note_id INTEGER, seq INTEGER, name TEXT, "
           "flags INTEGER, type INTEGER, value BLOB);\nBEGIN;\n";
    for (int n = 0; n < kDocs; ++n) {
      const int id = 4 * (n + 1);
      sql << "INSERT INTO notes VALUES(" << id << ", randomblob(16), 1, 1, randomblob(8));\n"
          << "INSERT INTO items VALUES(" << id << ", 0, 'Form', 4, 1280, x'0005' || "
          << "CAST('Memo' AS BLOB));\nINSERT INTO items VALUES(" << id
          << ", 1, 'Subject', 4, 1280, x'0005' || CAST('Doc " << n << "' AS BLOB));\n"
          << "INSERT INTO items VALUES(" << id << ", 2, 'Number', 4, 768, randomblob(10));\n";
    }
    sql << "COMMIT;\n";
  }
  ~Setup() { fs::remove_all(folder); }
  // A shell command in the folder; its figures.
  int Run(const std::string& shell, bench_process::ProcessFigures* figures, double* seconds) {
    const auto start = std::chrono::steady_clock::now();
    bench_process::ProcessOptions options;
    options.folder = folder;
    options.environment = {"NOTES_INI=" + folder + "/notes.ini"};
    const int code =
        bench_process::RunTimedProcess({"sh", "-c", shell}, folder + "/time.txt", figures, options);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code;
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

// The rates of the last runs, for the ratios.
double gNewRate = 0, gSqliteSeconds = 0;

void Report(benchmark::State& state, double seconds, double docs, long peakKiB) {
  state.SetIterationTime(seconds);
  state.counters["docs_per_second"] = docs / seconds;
  state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}

void BM_NewInALoop(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    bench_process::ProcessFigures f;
    double seconds = 0;
    const std::string cmd = "rm -f data/loop.nsf; i=0; while [ $i -lt " + std::to_string(kNewRuns) +
                            " ]; do '" + s.tolva + "' new loop.nsf x >/dev/null || exit 1; "
                            "i=$((i+1)); done";
    if (s.Run(cmd, &f, &seconds) != 0) state.SkipWithError("tolva new failed");
    Report(state, seconds, kNewRuns, f.peakKiB);
    gNewRate = kNewRuns / seconds;
  }
}
BENCHMARK(BM_NewInALoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Sqlite3Rows(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!bench_process::Installed("sqlite3")) {
    state.SkipWithError("sqlite3 is not installed");
    return;
  }
  for (auto _ : state) {
    bench_process::ProcessFigures f;
    double seconds = 0;
    if (s.Run("rm -f rows.db; sqlite3 rows.db < rows.sql", &f, &seconds) != 0)
      state.SkipWithError("sqlite3 failed");
    Report(state, seconds, kDocs, f.peakKiB);
    gSqliteSeconds = seconds;
  }
}
BENCHMARK(BM_Sqlite3Rows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AddDocs(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    bench_process::ProcessFigures f;
    double seconds = 0;
    const std::string cmd = "rm -f data/docs.nsf data/docs.nsf-*; '" + s.tolva +
                            "' new docs.nsf x >/dev/null && '" + s.tolva +
                            "' json add-docs docs.nsf docs.json";
    if (s.Run(cmd, &f, &seconds) != 0) state.SkipWithError("tolva json add-docs failed");
    Report(state, seconds, kDocs, f.peakKiB);
    if (gNewRate > 0) state.counters["vs_new"] = (kDocs / seconds) / gNewRate;
    if (gSqliteSeconds > 0) state.counters["vs_sqlite"] = seconds / gSqliteSeconds;
  }
}
BENCHMARK(BM_AddDocs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Documents whose Body is rich text from HTML (a paragraph with bold text and a link, and a
// list), 1,000 and 8,000 of them, beside the same documents with the HTML as a plain text
// Body (processor time of the whole processes, start-up counted): "rich_vs_plain" is the rich
// run's time over the plain one's (the HTML import's share),
// "per_doc_vs_small" at 8,000 the time per document over 1,000's (1 is linear). The HTML
// cleaner's dictionaries are built once per run, not once per document.
double gRichPerDocSmall = 0;

void WriteDocs(const std::string& path, int docs, bool rich) {
  std::ofstream out(path);
  out << "[";
  for (int n = 0; n < docs; ++n) {
    const std::string html = "<p>Document " + std::to_string(n) +
                             " has <b>bold</b> words and <a href=\\\"http://example.org/" + std::to_string(n) +
                             "\\\">a link</a>.</p><ul><li>one</li><li>two</li></ul>";
    out << (n ? "," : "") << "{\"Form\":\"Memo\",\"Subject\":\"Doc " << n << "\",\"Body\":";
    if (rich) out << "{\"type\":\"html\",\"content\":\"" << html << "\"}}";
    else out << "\"" << html << "\"}";
  }
  out << "]";
}

void BM_AddRichDocs(benchmark::State& state) {
  Setup& s = TheSetup();
  const int docs = int(state.range(0));
  const std::string rich = "rich" + std::to_string(docs) + ".json", plain = "plain" + std::to_string(docs) + ".json";
  WriteDocs(s.folder + "/" + rich, docs, true);
  WriteDocs(s.folder + "/" + plain, docs, false);
  // Processor time: on a busy machine the wall time is mostly the disk's.
  auto add = [&](const std::string& file, double* seconds, long* peak) {
    bench_process::ProcessFigures f;
    double wall = 0;
    const std::string cmd = "rm -f data/r.nsf data/r.nsf-*; '" + s.tolva + "' new r.nsf x >/dev/null && '" +
                            s.tolva + "' json add-docs r.nsf " + file + " >/dev/null";
    const int code = s.Run(cmd, &f, &wall);
    *seconds = f.cpuSeconds;
    *peak = f.peakKiB;
    return code;
  };
  std::vector<double> richTimes, plainTimes;
  long peak = 0, plainPeak = 0;
  for (auto _ : state) {
    double richSeconds = 0, plainSeconds = 0;
    if (add(rich, &richSeconds, &peak) != 0 || add(plain, &plainSeconds, &plainPeak) != 0) {
      state.SkipWithError("tolva json add-docs failed");
      return;
    }
    state.SetIterationTime(richSeconds);
    richTimes.push_back(richSeconds);
    plainTimes.push_back(plainSeconds);
  }
  const double richMedian = bench_process::Median(richTimes), plainMedian = bench_process::Median(plainTimes);
  state.counters["docs_per_second"] = docs / richMedian;
  state.counters["peak_MiB"] = double(peak) / 1024.0;
  state.counters["rich_vs_plain"] = plainMedian > 0 ? richMedian / plainMedian : 0;
  const double perDoc = richMedian * 1e6 / docs;
  state.counters["us_per_doc"] = perDoc;
  if (docs == 1000) gRichPerDocSmall = perDoc;
  else if (gRichPerDocSmall > 0) state.counters["per_doc_vs_small"] = perDoc / gRichPerDocSmall;
}
BENCHMARK(BM_AddRichDocs)->Arg(1000)->Arg(8000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
