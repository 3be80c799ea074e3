// Rendering the shared 5 MB item (bench/big_item.h) as XHTML into a file through GenerateHTML's
// file form, beside the load of the same item in the same run. bytes_per_second counts the CD
// input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>

#include "big_item.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

// About 5 MB of paragraphs over 2,000 paragraph definitions given at the start, alike in
// pairs (id k and k + 1,000 share their margins, so consolidation maps half of them), each
// paragraph referring to one of them in a scattered order: the look-up of the definition in
// force for every reference.
std::vector<std::vector<BYTE>> ManyDefinitionValues(size_t* records) {
  constexpr WORD kDefinitions = 2000;
  bench::ValuePacker add(records);
  for (WORD id = 1; id <= kDefinitions; ++id) {
    std::vector<BYTE> def = bench::Definition(id);
    WriteWordLE(def.data(), 14, static_cast<WORD>(1440 + (id - 1) % (kDefinitions / 2) * 4));
    add(def);
  }
  for (unsigned i = 0; add.total() < bench::kItemBytes; ++i)
    bench::AddParagraph(add, static_cast<WORD>(i * 7919u % kDefinitions + 1), i);
  return add.Finish();
}

struct Fixture : bench::BigItemNote {
  std::unique_ptr<TolvaRTItem> item;
  explicit Fixture(std::vector<std::vector<BYTE>> (*build)(size_t*) = bench::BuildValues)
      : BigItemNote(build) {
    item = std::make_unique<TolvaRTItem>(session.get());
    if (item->ConnectBackend(note, "Body", 0) || !item->IsConnected) std::abort();
  }
  ~Fixture() { item.reset(); }
};

// The baseline: the item loaded into a record list.
void BM_LoadItem(benchmark::State& state) {
  Fixture f;
  RecordItemView view{};
  view.session = f.session.get();
  view.note = f.note;
  view.itemName = "Body";
  for (auto _ : state) {
    RecordList* list = LoadRichTextRecordsForView(view, nullptr, 0);
    if (!list) state.SkipWithError("load failed");
    FreeRecordList(f.session.get(), list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::kItemBytes));
}
BENCHMARK(BM_LoadItem)->Unit(benchmark::kMillisecond);

// The whole item rendered as XHTML into a file (the records loaded afresh each time).
void RenderTo(benchmark::State& state, const char* format, const char* options,
              std::vector<std::vector<BYTE>> (*build)(size_t*) = bench::BuildValues) {
  Fixture f(build);
  const std::string path = f.root + "/out.html";
  for (auto _ : state) {
    f.item->CacheRecords = 0;
    std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("Everything"));
    FILE* file = std::fopen(path.c_str(), "wb");
    char* text = chunk->GenerateHTML(nullptr, format, options, 0, nullptr, file, nullptr,
                                     nullptr, nullptr);
    std::fclose(file);
    if (chunk->Status) state.SkipWithError("rendering failed");
    if (text) TOLVA_FREE(f.session.get(), text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::kItemBytes));
}

void BM_RenderXHTML(benchmark::State& state) { RenderTo(state, "XHTML", "Charset=UTF-8"); }
BENCHMARK(BM_RenderXHTML)->Unit(benchmark::kMillisecond);

void BM_RenderHTMLStylesInline(benchmark::State& state) {
  RenderTo(state, "HTML", "Charset=UTF-8 MoveStylesInline=Yes");
}
BENCHMARK(BM_RenderHTMLStylesInline)->Unit(benchmark::kMillisecond);

void BM_RenderPlainText(benchmark::State& state) { RenderTo(state, "Plain Text", ""); }
BENCHMARK(BM_RenderPlainText)->Unit(benchmark::kMillisecond);

void BM_RenderXHTMLManyDefinitions(benchmark::State& state) {
  RenderTo(state, "XHTML", "Charset=UTF-8", ManyDefinitionValues);
}
BENCHMARK(BM_RenderXHTMLManyDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace
