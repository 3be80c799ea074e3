// N AppendText calls in one JSON-RPC script on "Paragraph 1" of a note of two paragraphs
// (N = 1,000, 4,000, 16,000), each request answered, the note saved at the end. Counters:
// `records_per_append`, what each call added to the item (its records after the script less
// those before, over N: one text run is what an append adds), and `time_per_append`, which
// should not grow much with N (at 4N at most about 5 times the time at N).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "big_item.h"
#include "records/loader.h"
#include "records/records.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

std::vector<std::vector<BYTE>> TwoParagraphs(size_t* records) {
  bench::ValuePacker add(records);
  add(bench::Definition(1));
  add({131, 4, 1, 0});
  add(bench::TextRun("Paragraph one"));
  add({129, 2});
  add(bench::TextRun("Second"));
  return add.Finish();
}

size_t ItemRecords(bench::BigItemNote& note) {
  RecordList* list = LoadRichTextRecordsForView(bench::BodyView(note.session.get(), note.note),
                                                nullptr, 0);
  size_t n = 0;
  for (const RecordNode* node = list ? list->first : nullptr; node; node = node->next) ++n;
  FreeRecordList(note.session.get(), list);
  return n;
}

void BM_ScriptAppendText(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string script = "[";
  for (int i = 0; i < n; ++i) {
    if (i) script += ",";
    script += "{\"jsonrpc\":\"2.0\",\"method\":\"AppendText\",\"params\":[\" x" +
              std::to_string(i) + "\"],\"id\":" + std::to_string(i) + "}";
  }
  script += "]";
  double added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto note = std::make_unique<bench::BigItemNote>(TwoParagraphs);
    const size_t before = ItemRecords(*note);
    auto item = std::make_unique<TolvaRTItem>(note->session.get());
    if (item->ConnectBackend(note->note, "Body", 0) || !item->IsConnected) std::abort();
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Paragraph 1"));
    state.ResumeTiming();
    char* answers = chunk->JSONScript(script.c_str(), 1, "");
    state.PauseTiming();
    if (!answers || std::strstr(answers, "\"error\"")) state.SkipWithError("the script failed");
    note->session->TolvaDeallocPtr(answers);
    chunk.reset();
    item.reset();
    added = static_cast<double>(ItemRecords(*note) - before);
    note.reset();
    state.ResumeTiming();
  }
  state.counters["records_per_append"] = added / n;
  state.counters["time_per_append"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptAppendText)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
