// JSON-RPC scripts beside direct chunk calls on the same small item (one paragraph of text):
// a batch of 10,000 AppendText requests (each with an id, so each is answered) against a loop
// of 10,000 TolvaRTChunk::AppendText calls, and the same for GetCount. Each iteration starts
// from the same small item; items processed are the calls, so items_per_second is calls/s.
//
// The *_ScriptShare benchmarks run the two side by side in every iteration (the direct loop,
// then the script, each from a fresh item) and report the best processor time of each as
// calls/s, and script_share, the script's rate over the direct one: on a busy machine the
// separate benchmarks drift apart between runs, the paired ones much less.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "big_item.h"
#include "platform/item.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr int kCalls = 10000;

std::vector<std::vector<BYTE>> SmallItem(size_t* records) {
  bench::ValuePacker add(records);
  add(bench::Definition(1));
  add({131, 4, 1, 0});
  add({129, 2});
  add(bench::TextRun("A small item"));
  return add.Finish();
}

// The small item, made afresh for each iteration (outside the timing).
struct Fixture {
  bench::BigItemNote note{SmallItem};
  std::vector<std::vector<BYTE>> values;
  std::unique_ptr<TolvaRTItem> item;
  std::unique_ptr<TolvaRTChunk> chunk;
  Fixture() {
    size_t records = 0;
    values = SmallItem(&records);
  }
  ~Fixture() {
    chunk.reset();
    item.reset();
  }
  void Reset() {
    chunk.reset();
    item.reset();
    NSFItemDelete(note.note, "Body", 4);
    for (const auto& v : values)
      if (NSFItemAppend(note.note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2,
                        static_cast<DWORD>(v.size() - 2)))
        std::abort();
    item = std::make_unique<TolvaRTItem>(note.session.get());
    if (item->ConnectBackend(note.note, "Body", 0) || !item->IsConnected) std::abort();
    chunk.reset(item->DefineChunk("Everything"));
  }
};

std::string Batch(const std::string& method, const std::string& params) {
  std::string script = "[";
  for (int i = 0; i < kCalls; ++i) {
    if (i) script += ",";
    script += "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params +
              ",\"id\":" + std::to_string(i) + "}";
  }
  return script + "]";
}

void RunScript(benchmark::State& state, const std::string& script) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    f.Reset();
    state.ResumeTiming();
    char* answers = f.chunk->JSONScript(script.c_str(), 0, "");
    state.PauseTiming();
    if (!answers || std::strstr(answers, "\"error\""))
      state.SkipWithError("the script failed");
    f.note.session->TolvaDeallocPtr(answers);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCalls);
}

// The direct loop: `call` 10,000 times on a fresh item; false from it is a failure.
template <typename Call>
void RunDirect(benchmark::State& state, Call call) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    f.Reset();
    state.ResumeTiming();
    for (int i = 0; i < kCalls; ++i)
      if (!call(f.chunk.get())) state.SkipWithError("failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCalls);
}

void BM_AppendTextDirect(benchmark::State& state) {
  RunDirect(state, [](TolvaRTChunk* c) { return c->AppendText("x", 1, nullptr) == 0; });
}
BENCHMARK(BM_AppendTextDirect)->Unit(benchmark::kMillisecond);

void BM_AppendTextScript(benchmark::State& state) {
  RunScript(state, Batch("AppendText", "[\"x\"]"));
}
BENCHMARK(BM_AppendTextScript)->Unit(benchmark::kMillisecond);

void BM_GetCountDirect(benchmark::State& state) {
  RunDirect(state, [](TolvaRTChunk* c) { return c->GetCount("Text") == 1; });
}
BENCHMARK(BM_GetCountDirect)->Unit(benchmark::kMillisecond);

void BM_GetCountScript(benchmark::State& state) {
  RunScript(state, Batch("GetCount", "[\"Text\"]"));
}
BENCHMARK(BM_GetCountScript)->Unit(benchmark::kMillisecond);

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

template <typename Direct>
void ScriptShare(benchmark::State& state, Direct direct, const std::string& script) {
  Fixture f;
  double bestDirect = 1e300, bestScript = 1e300;
  for (auto _ : state) {
    f.Reset();
    double start = ThreadSeconds();
    for (int i = 0; i < kCalls; ++i) direct(f.chunk.get());
    bestDirect = std::min(bestDirect, ThreadSeconds() - start);
    f.Reset();
    start = ThreadSeconds();
    char* answers = f.chunk->JSONScript(script.c_str(), 0, "");
    bestScript = std::min(bestScript, ThreadSeconds() - start);
    if (!answers || std::strstr(answers, "\"error\"")) state.SkipWithError("the script failed");
    f.note.session->TolvaDeallocPtr(answers);
  }
  state.counters["direct_calls_per_s"] = kCalls / bestDirect;
  state.counters["script_calls_per_s"] = kCalls / bestScript;
  state.counters["script_share"] = bestDirect / bestScript;
}

void BM_AppendText_ScriptShare(benchmark::State& state) {
  ScriptShare(
      state, [](TolvaRTChunk* c) { c->AppendText("x", 1, nullptr); },
      Batch("AppendText", "[\"x\"]"));
}
BENCHMARK(BM_AppendText_ScriptShare)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetCount_ScriptShare(benchmark::State& state) {
  ScriptShare(
      state, [](TolvaRTChunk* c) { c->GetCount("Text"); }, Batch("GetCount", "[\"Text\"]"));
}
BENCHMARK(BM_GetCount_ScriptShare)->Unit(benchmark::kMillisecond)->Iterations(40);

// The script's own share of a request: AppendTabs with a count of 0 calls nothing.
void BM_ZeroTabsScript(benchmark::State& state) {
  RunScript(state, Batch("AppendTabs", "[0]"));
}
BENCHMARK(BM_ZeroTabsScript)->Unit(benchmark::kMillisecond);
}  // namespace
