// Counting the targets of a kind and stepping to the last one over items of N elements
// (N = 1,000, 4,000, 16,000): GetCount of URLLink on the whole item, GetLastTarget from
// "URLLink 1", and the script's GetCount (a JSON-RPC request) of paragraphs, sections and
// pictures. Each call should cost about one pass over the item: `time_per_element` should not
// grow with N (at 4N at most about 5 times the time at N).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "big_item.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using Values = std::vector<std::vector<BYTE>>;

// The element count of the item the next note is made of (BigItemNote takes a plain builder).
int gElements = 0;

std::vector<BYTE> Record(std::initializer_list<BYTE> bytes) { return bytes; }

// A URL link: hotspot begin of type 11 with its URL, the link's text, the hotspot end.
std::vector<BYTE> UrlLinkBegin() {
  static const char kUrl[] = "http://x.example/";
  std::vector<BYTE> r(12 + sizeof kUrl, 0);
  WriteWordLE(r.data(), 0, 0xFFA9);
  WriteWordLE(r.data(), 2, static_cast<WORD>(r.size()));
  WriteWordLE(r.data(), 4, 11);
  WriteDwordLE(r.data(), 6, 0x1000);
  WriteWordLE(r.data(), 10, sizeof kUrl);
  std::memcpy(r.data() + 12, kUrl, sizeof kUrl);
  return r;
}

Values Links(size_t* records) {
  bench::ValuePacker add(records);
  add(bench::Definition(1));
  add(Record({131, 4, 1, 0}));
  for (int i = 0; i < gElements; ++i) {
    add(bench::TextRun("see "));
    add(UrlLinkBegin());
    add(bench::TextRun("link " + std::to_string(i)));
    add(Record({170, 2}));
    if (i % 10 == 9) add(Record({129, 2}));
  }
  return add.Finish();
}

Values Paragraphs(size_t* records) {
  bench::ValuePacker add(records);
  add(bench::Definition(1));
  for (int i = 0; i < gElements; ++i) {
    if (i) add(Record({129, 2}));
    add(Record({131, 4, 1, 0}));
    add(bench::TextRun("paragraph " + std::to_string(i)));
  }
  return add.Finish();
}

// Collapsible sections: a paragraph each, a section hotspot (0xFFAD of type 12) with a line.
Values Sections(size_t* records) {
  bench::ValuePacker add(records);
  add(bench::Definition(1));
  add(Record({131, 4, 1, 0}));
  std::vector<BYTE> begin(12, 0);
  WriteWordLE(begin.data(), 0, 0xFFAD);
  WriteWordLE(begin.data(), 2, 12);
  WriteWordLE(begin.data(), 4, 12);
  for (int i = 0; i < gElements; ++i) {
    add(Record({129, 2}));
    add(begin);
    add(bench::TextRun("section " + std::to_string(i)));
    add(Record({174, 2}));
  }
  add(Record({129, 2}));
  return add.Finish();
}

// Small GIF pictures, one a paragraph.
Values Pictures(size_t* records) {
  bench::ValuePacker add(records);
  add(bench::Definition(1));
  add(Record({131, 4, 1, 0}));
  for (int i = 0; i < gElements; ++i) {
    bench::AddPicture(add);
    add(Record({129, 2}));
  }
  return add.Finish();
}

// A note of `elements` elements made by `build`, connected.
struct CountFixture {
  std::unique_ptr<bench::BigItemNote> note;
  std::unique_ptr<TolvaRTItem> item;
  CountFixture(Values (*build)(size_t*), int elements) {
    gElements = elements;
    note = std::make_unique<bench::BigItemNote>(build);
    item = std::make_unique<TolvaRTItem>(note->session.get());
    if (item->ConnectBackend(note->note, "Body", 0) || !item->IsConnected) std::abort();
  }
  ~CountFixture() {
    item.reset();
    note.reset();
  }
};

void Report(benchmark::State& state, int elements) {
  state.counters["elements"] = elements;
  state.counters["time_per_element"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * elements,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CountURLLinks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CountFixture f(Links, n);
  std::unique_ptr<TolvaRTChunk> whole(f.item->DefineChunk("Everything"));
  for (auto _ : state)
    if (whole->GetCount("URLLink") != n) state.SkipWithError("wrong count");
  Report(state, n);
}
BENCHMARK(BM_CountURLLinks)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_LastURLLink(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CountFixture f(Links, n);
  const std::string last = "URLLink " + std::to_string(n);
  for (auto _ : state) {
    std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("URLLink 1"));
    if (!chunk->GetLastTarget() || last != chunk->Definition) state.SkipWithError("wrong target");
  }
  Report(state, n);
}
BENCHMARK(BM_LastURLLink)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The script's GetCount of `kind` over an item of N elements made by `build` (N of them).
void ScriptCount(benchmark::State& state, Values (*build)(size_t*), const char* kind) {
  const int n = static_cast<int>(state.range(0));
  CountFixture f(build, n);
  std::unique_ptr<TolvaRTChunk> whole(f.item->DefineChunk("Everything"));
  const std::string script = std::string("{\"jsonrpc\":\"2.0\",\"method\":\"GetCount\",\"params\":[\"") +
                             kind + "\"],\"id\":1}";
  const std::string answer = "\"result\": " + std::to_string(n) + ",";
  for (auto _ : state) {
    char* answers = whole->JSONScript(script.c_str(), 0, "");
    if (!answers || !std::strstr(answers, answer.c_str())) state.SkipWithError("wrong count");
    f.note->session->TolvaDeallocPtr(answers);
  }
  Report(state, n);
}

void BM_ScriptCountParagraphs(benchmark::State& state) {
  ScriptCount(state, Paragraphs, "Paragraph");
}
BENCHMARK(BM_ScriptCountParagraphs)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ScriptCountSections(benchmark::State& state) {
  ScriptCount(state, Sections, "Section");
}
BENCHMARK(BM_ScriptCountSections)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ScriptCountPictures(benchmark::State& state) {
  ScriptCount(state, Pictures, "Graphic");
}
BENCHMARK(BM_ScriptCountPictures)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
