// Matching over the 5 MB item of bench/big_item.h, beside the core's modifying pass in the same
// run (AppendText at the end: load, copy, write-back):
//  - one link-matching pass (HighlightMatching's variant) with 10,000 keys, whole words and
//    Starts, none of which occur in the item's text (the scan's own cost), and the build of the
//    10,000 keys from their view;
//  - RegexReplace of "[0-9]+" over a 5 MB item of words and numbers, as whole processes side
//    by side: `tolva chunk ... regex-replace` against `pcre2grep -o` on the same text, each
//    with its peak resident memory as GNU time reports it ("peak_MiB").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "process_runner.h"
#include "big_item.h"
#include "bench/process_runner.h"
#include "engine/linkmatch.h"
#include "data_folder.h"
#include "platform/notes.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"


namespace {

namespace fs = std::filesystem;

// The big item with a database of 10,000 key documents and a view of them.
struct Fixture : bench::BigItemNote {
  std::unique_ptr<TolvaRTItem> item;
  Fixture() {
    item = std::make_unique<TolvaRTItem>(session.get());
    if (item->ConnectBackend(note, "Body", 0) || !item->IsConnected) std::abort();
    item->CacheRecords = 0;
    DBHANDLE keys = 0;
    if (NSFDbCreate("keys.nsf", 1, TRUE) || NSFDbOpen("keys.nsf", &keys)) std::abort();
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
      // Words of 5 to 9 letters with a "q" after the first: none occurs in the item.
      std::string key(1, static_cast<char>('a' + i % 26));
      key += 'q';
      for (int n = 3 + static_cast<int>(random() % 5); n > 0; --n)
        key += static_cast<char>('a' + random() % 26);
      NOTEHANDLE doc = 0;
      NSFNoteCreate(keys, &doc);
      NSFItemSetText(doc, "Key", key.c_str(), MAXWORD);
      NSFItemSetText(doc, "Form", "Key", MAXWORD);
      NSFNoteUpdate(doc, 0);
      NSFNoteClose(doc);
    }
    NSFDbClose(keys);
  }
  ~Fixture() { item.reset(); }
};

void BM_CoreModifyingPass(benchmark::State& state) {
  Fixture f;
  std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("Everything"));
  for (auto _ : state)
    if (chunk->AppendText("appended", 8, nullptr)) state.SkipWithError("failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.records));
}
BENCHMARK(BM_CoreModifyingPass)->Unit(benchmark::kMillisecond);

// One pass of action 2386 with the keys built once (the call's own set-up left out).
void MatchingPass(benchmark::State& state, const char* properties) {
  Fixture f;
  std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("Everything"));
  // Build and cache the keys through the method (a SELECT formula: no view note is needed).
  if (!chunk->KeywordMatching("", "keys.nsf", "SELECT Form = \"Key\"", "Key", nullptr,
                              properties))
    state.SkipWithError("keys not built");
  linkmatch_info* entry = f.session->globals->linkMatchEntry;
  if (!entry || entry->keys.size() != 10000) {
    state.SkipWithError("not 10,000 keys");
    return;
  }
  entry->singleMatch = 0;
  std::string options = properties;
  f.session->globals->currentProperties = options.data();
  for (auto _ : state) {
    std::fill(entry->used.begin(), entry->used.end(), 0);
    chunk->AlterRichText(2386, kHighlightMatching, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (chunk->Status) state.SkipWithError("the pass failed");
  }
  f.session->globals->currentProperties = nullptr;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.records));
}
void BM_Matching10000KeysWholeWords(benchmark::State& state) { MatchingPass(state, "MinLength=3"); }
BENCHMARK(BM_Matching10000KeysWholeWords)->Unit(benchmark::kMillisecond);
void BM_Matching10000KeysStarts(benchmark::State& state) {
  MatchingPass(state, "MinLength=3 MatchText=Starts");
}
BENCHMARK(BM_Matching10000KeysStarts)->Unit(benchmark::kMillisecond);

void BM_Build10000Keys(benchmark::State& state) {
  Fixture f;
  std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("Everything"));
  f.item->CacheLinkMatching = 0;  // every call builds the keys
  for (auto _ : state)
    if (!chunk->KeywordMatching("", "keys.nsf", "SELECT Form = \"Key\"", "Key", nullptr, nullptr))
      state.SkipWithError("failed");
}
BENCHMARK(BM_Build10000Keys)->Unit(benchmark::kMillisecond);

// ---- Whole processes: tolva's RegexReplace beside pcre2grep ----

using bench_process::TolvaProgram;

using bench_process::Installed;

// A folder with notes.ini, a database whose note 4's Body is 5 MB of words and numbers in
// text runs of at most 400 bytes, and the same text in text.txt (one line per run).
struct Words {
  std::string folder, ini, text;
  NOTEID note = 0;
  Words() {
    const bench_folder::DataFolder made = bench_folder::MakeDataFolder("tolva-match");
    folder = made.root;
    ini = made.ini;
    text = folder + "/text.txt";
    std::mt19937 random(11);
    std::ofstream lines(text);
    std::vector<std::string> runs;
    size_t total = 0;
    while (total < bench::kItemBytes) {
      std::string run;
      while (run.size() < 300) {
        if (random() % 3 == 0) run += std::to_string(random() % 100000);
        else for (int n = 2 + static_cast<int>(random() % 7); n > 0; --n) run += char('a' + random() % 26);
        run += ' ';
      }
      lines << run << '\n';
      total += run.size();
      runs.push_back(std::move(run));
    }
    DBHANDLE db = 0;
    NOTEHANDLE n = 0;
    if (NSFDbCreate("words.nsf", 1, TRUE) || NSFDbOpen("words.nsf", &db) || NSFNoteCreate(db, &n))
      std::abort();
    std::vector<BYTE> value = {1, 0};
    auto flush = [&] {
      if (value.size() > 2)
        NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                      static_cast<DWORD>(value.size() - 2));
      value = {1, 0};
    };
    for (const std::string& run : runs) {
      if (value.size() + run.size() + 12 > 40000) flush();
      value.insert(value.end(), {129, 2});
      size_t length = 8 + run.size();
      value.insert(value.end(), {0x85, 0xFF, BYTE(length & 0xFF), BYTE(length >> 8), 1, 0, 0, 10});
      value.insert(value.end(), run.begin(), run.end());
      if (length & 1) value.push_back(0);
    }
    flush();
    NSFNoteUpdate(n, 0);
    NSFNoteGetInfo(n, _NOTE_ID, &note);
    NSFNoteClose(n);
    NSFDbClose(db);
    NotesTerm();
  }
};

Words& TheWords() {
  static Words words;
  return words;
}

// Runs one command under GNU time (bench/process_runner.h) with only the notes.ini and a
// PATH in its environment, its output dropped; answers its exit code and peak resident KiB.
int RunProcess(const std::vector<std::string>& args, const std::string& ini, long* peakKiB) {
  bench_process::ProcessOptions options;
  options.environment = {"NOTES_INI=" + ini, "PATH=/usr/bin:/bin"};
  options.inherit = false;
  bench_process::ProcessFigures figures;
  const int code =
      bench_process::RunTimedProcess(args, TheWords().folder + "/time.out", &figures, options);
  *peakKiB = figures.peakKiB;
  return code;
}

void Process(benchmark::State& state, const std::vector<std::string>& args) {
  Words& w = TheWords();
  for (const std::string& program : {std::string(bench_process::kTimeProgram), args[0]})
    if (!Installed(program)) {
      state.SkipWithError((program + " is not installed").c_str());
      return;
    }
  long peak = 0;
  for (auto _ : state) {
    long runPeak = 0;
    int rc = RunProcess(args, w.ini, &runPeak);
    if (rc != 0 && !(args[0] == "pcre2grep" && rc == 1)) {
      state.SkipWithError("the command failed");
      break;
    }
    peak = std::max(peak, runPeak);
  }
  state.counters["peak_MiB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bench::kItemBytes));
}

void BM_Process_RegexReplace_tolva(benchmark::State& state) {
  Words& w = TheWords();
  // A replacement that gives the digits back: the item stays the same from run to run.
  Process(state, {TolvaProgram(), "chunk", "words.nsf", std::to_string(w.note), "Body",
                  "Everything", "regex-replace", "[0-9]+", "$0"});
}
BENCHMARK(BM_Process_RegexReplace_tolva)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Process_RegexMatch_pcre2grep(benchmark::State& state) {
  Process(state, {"pcre2grep", "-o", "[0-9]+", TheWords().text});
}
BENCHMARK(BM_Process_RegexMatch_pcre2grep)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
