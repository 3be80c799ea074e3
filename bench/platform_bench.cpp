// Throughput of the platform calls every layer above leans on: memory handles and LMBCS
// translation, and the free name a file beside a page takes among files of its name.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "data_folder.h"
#include "platform/files.h"
#include "platform/notes.h"

static void BM_MemoryHandleCycle(benchmark::State& state) {
  for (auto _ : state) {
    DHANDLE h = 0;
    OSMemAlloc(MEM_SHARE, 65406, &h);
    benchmark::DoNotOptimize(OSLockObject(h));
    OSUnlockObject(h);
    OSMemFree(h);
  }
}
BENCHMARK(BM_MemoryHandleCycle);

static std::string SampleUtf8(size_t bytes) {
  const std::string piece = "Plain ASCII text, Grüße aus Köln, Ωμέγα, Привет, 漢字かな. ";
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

static void BM_Utf8ToLmbcs(benchmark::State& state) {
  std::string text = SampleUtf8(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LmbcsFromUtf8(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8ToLmbcs)->Arg(1 << 10)->Arg(1 << 16);

static void BM_LmbcsToUtf8(benchmark::State& state) {
  std::string lmbcs = LmbcsFromUtf8(SampleUtf8(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Utf8FromLmbcs(lmbcs));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lmbcs.size()));
}
BENCHMARK(BM_LmbcsToUtf8)->Arg(1 << 10)->Arg(1 << 16);

static void BM_LmbcsCharWalk(benchmark::State& state) {
  std::string lmbcs = LmbcsFromUtf8(SampleUtf8(1 << 16));
  const BYTE* p = reinterpret_cast<const BYTE*>(lmbcs.data());
  for (auto _ : state) {
    size_t chars = 0;
    for (size_t i = 0; i < lmbcs.size(); ++chars) i += LmbcsCharBytes(p + i, lmbcs.size() - i);
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lmbcs.size()));
}
BENCHMARK(BM_LmbcsCharWalk);

static void BM_CompareText(benchmark::State& state) {
  std::string a = LmbcsFromUtf8("Résumé of the quarterly report"), b = LmbcsFromUtf8("resume of the Quarterly Report");
  for (auto _ : state)
    benchmark::DoNotOptimize(OSCompareText(a.data(), DWORD(a.size()), b.data(), DWORD(b.size()), 0));
}
BENCHMARK(BM_CompareText);

// A picture written beside a page into a folder where `range` files have its name and its
// numbered names already (other bytes): one listing finds the free name, so time_per_name (the
// time per taken name) stays flat as the folder grows.
static void BM_FreeNameAmongTaken(benchmark::State& state) {
  const bench_folder::DataFolder f = bench_folder::MakeDataFolder("tolva-free-names");
  const std::string dir = f.root + "/page";
  std::filesystem::create_directory(dir);
  for (long n = 1; n <= state.range(0); ++n) {
    const int fd = ::open((dir + "/" + NumberedName("Body_0_9c.gif", static_cast<unsigned long>(n))).c_str(),
                          O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
    ::close(fd);
  }
  const std::string picture = "GIF89a a picture of its own";
  std::string placed;
  for (auto _ : state) {
    if (WriteFileKeepingOthers(dir + "/Body_0_9c.gif", picture.data(), picture.size(), &placed)) std::abort();
    ::unlink(placed.c_str());
  }
  state.counters["time_per_name"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FreeNameAmongTaken)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
