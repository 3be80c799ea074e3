// The store: writing 10,000 small documents (one update each) and reading them back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/notes.h"

namespace {

constexpr int kDocuments = 10000;

// A data folder of its own for the whole run.
const std::string& DataFolder() {
  static const std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::ofstream(tmpl + "/notes.ini") << "Directory=" << tmpl << "/data\n";
    NotesInit((tmpl + "/notes.ini").c_str());
    static std::string toRemove = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(toRemove, ec);
    });
    return tmpl;
  }();
  return folder;
}

void WriteDocuments(const char* path) {
  NSFDbCreate(path, DBCLASS_NOTEFILE, TRUE);
  DBHANDLE db = 0;
  if (NSFDbOpen(path, &db)) std::abort();
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  for (int i = 0; i < kDocuments; ++i) {
    NOTEHANDLE n = 0;
    NSFNoteCreate(db, &n);
    std::string subject = "Document number " + std::to_string(i);
    double number = i * 1.5;
    NSFItemSetText(n, "Form", "Memo", MAXWORD);
    NSFItemSetText(n, "Subject", subject.c_str(), MAXWORD);
    NSFItemSetNumber(n, "Amount", &number);
    NSFItemSetTime(n, "Due", &now);
    NSFItemAppendTextList(n, "Tags", "alpha", MAXWORD, TRUE);
    NSFItemAppendTextList(n, "Tags", "beta", MAXWORD, TRUE);
    if (NSFNoteUpdate(n, 0)) std::abort();
    NSFNoteClose(n);
  }
  NSFDbClose(db);
}

void BM_WriteSmallDocuments(benchmark::State& state) {
  DataFolder();
  for (auto _ : state) WriteDocuments("bench-write.nsf");
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_WriteSmallDocuments)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSmallDocuments(benchmark::State& state) {
  DataFolder();
  static bool written = false;
  if (!written) {
    WriteDocuments("bench-read.nsf");
    written = true;
  }
  DBHANDLE db = 0;
  if (NSFDbOpen("bench-read.nsf", &db)) std::abort();
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDocuments; ++i) {
      NOTEHANDLE n = 0;
      if (NSFNoteOpen(db, NOTEID(4 * (i + 1)), 0, &n)) std::abort();
      char subject[64];
      bytes += NSFItemGetText(n, "Subject", subject, sizeof subject);
      double amount = 0;
      NSFItemGetNumber(n, "Amount", &amount);
      TIMEDATE due;
      NSFItemGetTime(n, "Due", &due);
      bytes += NSFItemGetTextListEntries(n, "Tags");
      NSFNoteClose(n);
    }
  }
  benchmark::DoNotOptimize(bytes);
  NSFDbClose(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_ReadSmallDocuments)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
