// Item operations over the 5 MB item of big_item.h, each beside the item's own load and
// write-back in the same run:
//  - the copier: the whole item copied into a note of another database (faces merged, every
//    record emitted again, the target written);
//  - the record inserter: the whole item brought into a pass's output (AppendRTItem, paragraph
//    ids renumbered past 7), on a prepared pass context as the engine hands it over;
// and the wildcard replacement over 1 MB of text beside `sed`:
//  - in this process, line by line (as sed reads) and in blocks of 60 KB (text-run sized);
//  - whole processes side by side (start-up counts), each with its peak resident memory as GNU
//    time reports it ("peak_MiB"): this program started again as a filter (ITEM_BENCH_REPLACE
//    names the input; the output goes to stdout, line by line) against
//    `sed -e 's/b[^n]*n/<>/g'`, which makes the same replacements: with one-character tails and
//    lower-case text, "b*n" matches b, the fewest characters, then n. A peer (or /usr/bin/time)
//    that is not installed is reported as skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "big_item.h"
#include "bench/process_runner.h"
#include "records/context.h"
#include "item/copier.h"
#include "item/inserter.h"
#include "item/wildcard.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"
#include "session/session.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"


namespace fs = std::filesystem;

namespace {

constexpr char kSearch[] = "b*n";
constexpr char kReplacement[] = "<>";
constexpr char kSedScript[] = "s/b[^n]*n/<>/g";

WildcardReplace Request() {
  WildcardReplace r;
  r.search = kSearch;
  r.replacement = kReplacement;
  r.wildcards = 1;
  r.caseSensitive = 1;
  r.accentSensitive = 1;
  return r;
}

// The filter mode: run before the benchmarks are set up, so the process does only this.
[[maybe_unused]] const bool gFilter = [] {
  const char* input = std::getenv("ITEM_BENCH_REPLACE");
  if (!input || !*input) return false;
  std::ifstream in(input, std::ios::binary);
  if (!in) std::_Exit(1);
  const WildcardReplace request = Request();
  std::string line, out;
  std::ios::sync_with_stdio(false);
  while (std::getline(in, line)) {
    out = ReplaceTextWildcard(line, request);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  std::_Exit(std::ferror(stdout) ? 1 : 0);
}();

// ---- The 5 MB item ----

struct ItemFixture : bench::BigItemNote {
  DBHANDLE targetDb = 0;
  NOTEHANDLE targetNote = 0;
  std::unique_ptr<TolvaRTItem> source;
  std::unique_ptr<TolvaRTItem> target;  // Body of the target note

  ItemFixture() {
    if (NSFDbCreate("target.nsf", 1, TRUE) || NSFDbOpen("target.nsf", &targetDb) ||
        NSFNoteCreate(targetDb, &targetNote))
      std::abort();
    // The target's Body: one paragraph, replaced by each copy.
    const BYTE paragraph[] = {129, 2};
    if (NSFItemAppend(targetNote, 0, "Body", 4, TYPE_COMPOSITE, paragraph, sizeof paragraph))
      std::abort();
    source = std::make_unique<TolvaRTItem>(session.get());
    target = std::make_unique<TolvaRTItem>(session.get());
    if (source->ConnectBackend(note, "Body", 0) || !source->IsConnected ||
        target->ConnectBackend(targetNote, "Body", 0) || !target->IsConnected)
      std::abort();
  }
  ~ItemFixture() {
    target.reset();
    source.reset();
    NSFNoteClose(targetNote);
    NSFDbClose(targetDb);
  }
  void Count(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::kItemBytes));
  }
};

// The baseline: the item loaded into a record list and written back into its note.
void BM_LoadAndWriteBack(benchmark::State& state) {
  ItemFixture f;
  for (auto _ : state)
    if (!f.LoadAndWriteBack()) state.SkipWithError("failed");
  f.Count(state);
}
BENCHMARK(BM_LoadAndWriteBack)->Unit(benchmark::kMillisecond);

// The whole item copied over the target's Body in another database, which is written.
void BM_CopyBetweenDatabases(benchmark::State& state) {
  ItemFixture f;
  TolvaRTItem& target = *f.target;
  for (auto _ : state)
    if (CopyRichTextItem(f.source.get(), &target, 0) != NOERROR) state.SkipWithError("failed");
  // The copy holds every record of the item.
  RecordList* list =
      LoadRichTextRecordsForView(bench::BodyView(f.session.get(), f.targetNote), nullptr, 0);
  size_t copied = 0;
  for (RecordNode* n = list ? list->first : nullptr; n; n = n->next) ++copied;
  FreeRecordList(f.session.get(), list);
  if (copied != f.records) state.SkipWithError("records missing from the copy");
  f.Count(state);
}
BENCHMARK(BM_CopyBetweenDatabases)->Unit(benchmark::kMillisecond);

// The whole item inserted into a pass's output after a target whose highest paragraph id is
// 7; the output list is dropped after each run (writing it is the write-back's cost).
void BM_InsertItemIntoAPass(benchmark::State& state) {
  ItemFixture f;
  TolvaRTItem& target = *f.target;
  auto context = std::make_unique<ProcessingContext>();
  context->session = f.session.get();
  context->writer.session = f.session.get();
  context->writer.item = &target;
  context->writer.note = f.targetNote;
  context->writer.itemName = target.itemName;
  f.session->globals->designDatabase = f.db;
  f.session->globals->lookupNote = f.note;
  InsertRequest request;
  request.action = kActionAppendRTItem;
  request.chunk = target.chunk;
  request.text = "Body";
  for (auto _ : state) {
    if (BeginOutputSegment(&context->writer) != NOERROR ||
        InsertRecordsFromSource(context.get(), 7, request) != NOERROR)
      state.SkipWithError("failed");
    EndOutputSegment(&context->writer);
    FreeRecordList(f.session.get(), target.state->outputList);
    target.state->outputList = nullptr;
    context->writer.segmentStart = nullptr;
  }
  f.session->globals->designDatabase = 0;
  f.session->globals->lookupNote = 0;
  f.Count(state);
}
BENCHMARK(BM_InsertItemIntoAPass)->Unit(benchmark::kMillisecond);

// ---- Wildcard replacement over 1 MB ----

constexpr size_t kTextBytes = 1024 * 1024;

// Lower-case words in lines of about 70 bytes; "b" and "n" are common enough that most lines
// hold several matches.
struct TextCorpus {
  std::string folder;
  std::string path;
  std::string text;
  std::vector<std::string> lines;
  std::vector<std::string> blocks;

  TextCorpus() {
    char name[] = "/tmp/tolva-item-bench-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    folder = name;
    path = folder + "/text.txt";
    static const char* const kWords[] = {"abandon", "bin",    "note",   "banner", "cabin",
                                         "item",    "record", "bacon",  "text",   "robin",
                                         "button",  "font",   "border", "index",  "table"};
    std::mt19937 gen(20240613);
    std::uniform_int_distribution<int> word(0, int(std::size(kWords)) - 1);
    std::string line;
    while (text.size() < kTextBytes) {
      line += kWords[word(gen)];
      if (line.size() < 70) {
        line += ' ';
        continue;
      }
      text += line + '\n';
      lines.push_back(line);
      line.clear();
    }
    std::ofstream(path, std::ios::binary) << text;
    for (size_t at = 0; at < text.size();) {
      size_t end = std::min(text.size(), at + 60 * 1024);
      if (end < text.size()) end = text.rfind('\n', end) + 1;
      blocks.push_back(text.substr(at, end - at));
      at = end;
    }
  }
  ~TextCorpus() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

TextCorpus& Text() {
  static TextCorpus corpus;
  return corpus;
}

// Line by line (as sed reads), or in blocks of 60 KB (text-run sized).
void BM_ReplaceWildcard(benchmark::State& state,
                        const std::vector<std::string> TextCorpus::*pieces) {
  TextCorpus& c = Text();
  const WildcardReplace request = Request();
  size_t out = 0;
  for (auto _ : state) {
    out = 0;
    for (const std::string& piece : c.*pieces) out += ReplaceTextWildcard(piece, request).size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
  state.counters["out_bytes"] = double(out);
}
BENCHMARK_CAPTURE(BM_ReplaceWildcard, Lines, &TextCorpus::lines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplaceWildcard, Blocks, &TextCorpus::blocks)->Unit(benchmark::kMillisecond);

// ---- Whole processes ----

using bench_process::Installed;
using bench_process::kTimeProgram;

// Runs the command under GNU time (bench/process_runner.h), its output into `output`, its
// error output shown, with `env` added to the environment. The exit code (-1 when it did not
// run or end normally); *peakKiB the peak resident memory.
int RunProcess(const std::vector<std::string>& command, const std::string& env,
               const std::string& output, long* peakKiB) {
  bench_process::ProcessOptions options;
  options.output = output;
  options.quiet = false;
  if (!env.empty()) options.environment.push_back(env);
  bench_process::ProcessFigures figures;
  const int code =
      bench_process::RunTimedProcess(command, Text().folder + "/time-report", &figures, options);
  *peakKiB = figures.peakKiB;
  return code;
}

std::string Self() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

void RunFilter(benchmark::State& state, const std::vector<std::string>& command,
               const std::string& env, const std::string& output) {
  TextCorpus& c = Text();
  for (const std::string& program : {std::string(kTimeProgram), command[0]})
    if (!Installed(program)) {
      state.SkipWithError((program + " is not installed").c_str());
      return;
    }
  long peak = 0;
  for (auto _ : state) {
    long runPeak = 0;
    if (RunProcess(command, env, output, &runPeak) != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    peak = std::max(peak, runPeak);
  }
  state.counters["peak_MiB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

void BM_Process_Replace1MB_tolva(benchmark::State& state) {
  TextCorpus& c = Text();
  RunFilter(state, {Self()}, "ITEM_BENCH_REPLACE=" + c.path, c.folder + "/by-tolva.txt");
}
void BM_Process_Replace1MB_sed(benchmark::State& state) {
  TextCorpus& c = Text();
  RunFilter(state, {"sed", "-e", kSedScript, c.path}, "", c.folder + "/by-sed.txt");
  // Both filters made the same text, or the comparison means nothing.
  std::ifstream a(c.folder + "/by-tolva.txt", std::ios::binary);
  std::ifstream b(c.folder + "/by-sed.txt", std::ios::binary);
  const std::string ours{std::istreambuf_iterator<char>(a), {}};
  const std::string theirs{std::istreambuf_iterator<char>(b), {}};
  if (!ours.empty() && ours != theirs) state.SkipWithError("sed and the library differ");
}
BENCHMARK(BM_Process_Replace1MB_tolva)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Process_Replace1MB_sed)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
