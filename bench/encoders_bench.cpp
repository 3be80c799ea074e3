// Throughput of the encoders and digests that exports push every image and attachment
// through: base64 in its line modes, MD5, and the decoder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "session/base64.h"
#include "session/md5.h"

// Pseudo-random bytes are made once per benchmark and pushed repeatedly through one encoder,
// decoder or digest. Inputs and output buffers are set up before the timed loop, so only the calls
// and their small locals are measured. All three rates count raw input bytes, which keeps encoding
// and decoding comparable.
static std::string Sample(size_t bytes) {
  std::string s(bytes, '\0');
  unsigned x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of a generator that wraps at a power of two
    // repeat with short periods.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

static void BM_Base64Encode(benchmark::State& state) {
  std::string data = Sample(size_t(state.range(0)));
  WORD mode = WORD(state.range(1));
  // Base64 makes 4 characters of every 3 bytes, so 1,048,576 bytes become 1,398,104 characters,
  // which leaves about 699,000 for line breaks.
  std::vector<char> out(data.size() * 2 + 64);
  for (auto _ : state) {
    DWORD written = 0;
    Base64EncodeData(nullptr, out.data(), DWORD(out.size()), data.data(), DWORD(data.size()),
                     nullptr, mode, true, &written);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Base64Encode)->Args({1 << 20, kBase64LineCrLf})->Args({1 << 20, kBase64LineJson});

static void BM_Base64Decode(benchmark::State& state) {
  std::string data = Sample(size_t(state.range(0)));
  std::vector<char> text(data.size() * 2);
  DWORD length = 0;
  Base64EncodeData(nullptr, text.data(), DWORD(text.size()), data.data(), DWORD(data.size()),
                   nullptr, kBase64LineCrLf, true, &length);
  std::vector<BYTE> out(data.size());
  for (auto _ : state) {
    DWORD written = 0;
    // Only length characters of text were written; the rest of the buffer is padding.
    Base64Decode(text.data(), length, out.data(), DWORD(out.size()), &written);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 20);

static void BM_Md5(benchmark::State& state) {
  std::string data = Sample(size_t(state.range(0)));
  char hex[kMd5HexSize];
  for (auto _ : state) {
    Md5DigestHex(data.data(), data.size(), hex, sizeof hex);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 20);
