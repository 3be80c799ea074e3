// Tracked memory and named caches: the costs every other part of the library pays.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/memory.h"
#include "session/session.h"

namespace {

std::unique_ptr<LSXLsiSession> NewSession() {
  NotesInit();
  return std::make_unique<LSXLsiSession>();
}

// Allocate and release one buffer: after the first round every request is served from the
// free block of its size class.
void BM_AllocReleaseReuse(benchmark::State& state) {
  auto s = NewSession();
  DWORD size = static_cast<DWORD>(state.range(0));
  for (auto _ : state) {
    void* p = TOLVA_ALLOC(s.get(), size, 0);
    benchmark::DoNotOptimize(p);
    TOLVA_FREE(s.get(), p);
  }
}
BENCHMARK(BM_AllocReleaseReuse)->Arg(100)->Arg(5000)->Arg(65406)->Arg(200000);

// Many blocks held at once: releases search the block list.
void BM_AllocManyThenRelease(benchmark::State& state) {
  auto s = NewSession();
  int count = static_cast<int>(state.range(0));
  std::vector<void*> held(static_cast<size_t>(count));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) held[size_t(i)] = TOLVA_ALLOC(s.get(), 64 + (i % 7) * 300, 0);
    for (void* p : held) TOLVA_FREE(s.get(), p);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AllocManyThenRelease)->Arg(100)->Arg(1000);

// Appending generated text to a cache in small pieces, then reading it back.
void BM_CacheAppend(benchmark::State& state) {
  auto s = NewSession();
  std::string piece(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i)
      s->CopyToCachedStuff(DWORD(piece.size()), "ActOnText", piece.data(), 0);
    benchmark::DoNotOptimize(s->LengthOfCachedStuff("ActOnText"));
    s->CleanUpCachedStuff("ActOnText");
  }
  state.SetBytesProcessed(state.iterations() * 1000 * state.range(0));
}
BENCHMARK(BM_CacheAppend)->Arg(80)->Arg(4000);

}  // namespace
