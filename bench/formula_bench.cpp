// Formula search: a selection formula over a database of 10,000 documents, and the parts of
// its cost (compiling, evaluating on an in-memory note).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data_folder.h"
#include "platform/formula/formula.h"
#include "platform/notes.h"

namespace {

// The same selection is timed in three ways: as a search over a stored database, as compilation
// alone, and as evaluation of an already compiled formula on one in-memory note. Only the search
// uses the shared corpus, which counts the expected matches while it is built so that the result
// can be checked.
constexpr int kDocuments = 10000;
const char* const kSelection = "SELECT Form = \"Memo\" & Subject *= \"a\":\"b\"";

// A data folder of its own with one database of kDocuments documents, built once.
class Corpus {
 public:
  // The library may call a benchmark function several times to settle the iteration count; the
  // function-local static keeps the documents from being rebuilt each time.
  static Corpus& Get() {
    static Corpus c;
    return c;
  }
  DBHANDLE db() const { return db_; }
  int expected() const { return expected_; }

 private:
  Corpus() {
    root_ = bench_folder::MakeDataFolder("tolva-formula-bench").root;
    NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, TRUE);
    NSFDbOpen("bench.nsf", &db_);
    const char* forms[] = {"Memo", "Reply", "Memo", "Task"};
    const char* subjects[] = {"a", "b", "c", "A", "report", "b"};
    for (int i = 0; i < kDocuments; ++i) {
      NOTEHANDLE n = 0;
      NSFNoteCreate(db_, &n);
      const char* form = forms[i % 4];
      const char* subject = subjects[i % 6];
      NSFItemSetText(n, "Form", form, MAXWORD);
      NSFItemSetText(n, "Subject", subject, MAXWORD);
      std::string body = "Body text of document " + std::to_string(i);
      NSFItemSetText(n, "Body", body.c_str(), MAXWORD);
      double number = i;
      NSFItemSetNumber(n, "Number", &number);
      NSFNoteUpdate(n, 0);
      NSFNoteClose(n);
      bool memo = i % 4 == 0 || i % 4 == 2;
      bool ab = subject[0] == 'a' || subject[0] == 'A' || subject[0] == 'b';
      // Memo falls on even i, and among those only i % 6 == 0 has a one-letter a or b subject, so
      // 10,000 documents give 1,667.
      if (memo && ab && subject[1] == '\0') ++expected_;
    }
  }
  // The database is closed while the runtime is still up.
  ~Corpus() {
    NSFDbClose(db_);
    NotesTerm();
  }
  std::string root_;
  DBHANDLE db_ = 0;
  int expected_ = 0;
};

// ctx is the caller's int counter, and NOERROR lets the search go on.
STATUS Count(void* ctx, const SEARCH_MATCH*, const void*) {
  ++*static_cast<int*>(ctx);
  return NOERROR;
}

void BM_SearchSelection10k(benchmark::State& state) {
  Corpus& corpus = Corpus::Get();
  FORMULAHANDLE f = 0;
  NSFFormulaCompile(nullptr, 0, kSelection, MAXWORD, &f, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
  int matches = 0;
  for (auto _ : state) {
    // Resetting here leaves the count of the last pass alone for the check after the loop.
    matches = 0;
    NSFSearch(corpus.db(), f, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Count, &matches, nullptr);
  }
  OSMemFree(f);
  // A wrong count turns the run into an error, so a fast but incorrect search reports no time.
  if (matches != corpus.expected()) state.SkipWithError("wrong number of matches");
  state.counters["matches"] = matches;
  state.counters["docs/s"] =
      benchmark::Counter(double(kDocuments) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchSelection10k)->Unit(benchmark::kMillisecond);

void BM_CompileSelection(benchmark::State& state) {
  for (auto _ : state) {
    // A new string each pass keeps its allocation within the measured cost.
    std::string compiled;
    benchmark::DoNotOptimize(formula::CompileFormula(kSelection, "", &compiled));
  }
}
BENCHMARK(BM_CompileSelection);

void BM_EvaluateInMemory(benchmark::State& state) {
  std::string compiled;
  formula::CompileFormula(kSelection, "", &compiled);
  HCOMPUTE h = 0;
  NSFComputeStart(0, compiled.data(), DWORD(compiled.size()), &h);
  formula::MemoryFieldSource note;
  note.AppendText("Form", "Memo");
  // With Memo and "b" both conditions hold, through the second entry of the subject list.
  note.AppendText("Subject", "b");
  for (auto _ : state) {
    formula::EvalResult r;
    formula::ComputeRun(h, &note, &r);
    benchmark::DoNotOptimize(r.matches);
  }
  NSFComputeStop(h);
}
BENCHMARK(BM_EvaluateInMemory);

}  // namespace
