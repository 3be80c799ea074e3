// The exports of one item over the shared 5 MB item (bench/big_item.h), beside its plain XHTML
// rendering in the same run: the HTML export into a file (ExportToHTML), the EPUB book
// (ExportToEPub) and the calendar entry (GenerateICSForRTItem, the item rendered twice for the
// descriptions). bytes_per_second counts the CD input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "big_item.h"
#include "platform/item.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

struct Fixture : bench::BigItemNote {
  std::unique_ptr<TolvaRTItem> item;
  Fixture() : BigItemNote(bench::BuildValues) {
    NSFItemSetText(note, "Form", "Appointment", 0xFFFF);
    NSFItemSetText(note, "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", 0xFFFF);
    NSFItemSetText(note, "Subject", "Bench", 0xFFFF);
    item = std::make_unique<TolvaRTItem>(session.get());
    if (item->ConnectBackend(note, "Body", 0) || !item->IsConnected) std::abort();
  }
  ~Fixture() { item.reset(); }
  void Fresh() {
    item->CacheRecords = 0;
    if (item->state && item->state->loadedList) item->Commit();
  }
};

void Done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::kItemBytes));
}

// The baseline: GenerateHTML's file form, as the renderer's own bench runs it.
void BM_RenderXHTML(benchmark::State& state) {
  Fixture f;
  const std::string path = f.root + "/out.html";
  for (auto _ : state) {
    f.Fresh();
    std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("Everything"));
    FILE* file = std::fopen(path.c_str(), "wb");
    char* text = chunk->GenerateHTML(nullptr, "XHTML", "Charset=UTF-8", 0, nullptr, file, nullptr,
                                     nullptr, nullptr);
    std::fclose(file);
    if (chunk->Status) state.SkipWithError("rendering failed");
    if (text) TOLVA_FREE(f.session.get(), text);
  }
  Done(state);
}
BENCHMARK(BM_RenderXHTML)->Unit(benchmark::kMillisecond);

void BM_ExportXHTMLFile(benchmark::State& state) {
  Fixture f;
  const std::string path = f.root + "/export.xhtml";
  for (auto _ : state) {
    f.Fresh();
    f.item->ExportToHTML(path.c_str(), "XHTML", "Charset=UTF-8", 0, nullptr);
    if (f.item->status) state.SkipWithError("export failed");
  }
  Done(state);
}
BENCHMARK(BM_ExportXHTMLFile)->Unit(benchmark::kMillisecond);

void BM_ExportEPub(benchmark::State& state) {
  Fixture f;
  const std::string path = f.root + "/book.epub";
  for (auto _ : state) {
    f.Fresh();
    f.item->ExportToEPub(path.c_str(), nullptr, nullptr, 0, nullptr);
    if (f.item->status) state.SkipWithError("export failed");
  }
  Done(state);
}
BENCHMARK(BM_ExportEPub)->Unit(benchmark::kMillisecond);

void BM_ExportCalendar(benchmark::State& state) {
  Fixture f;
  const std::string path = f.root + "/cal.ics";
  for (auto _ : state) {
    f.Fresh();
    FILE* file = std::fopen(path.c_str(), "wb");
    int first = 1;
    f.item->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, file, &first,
                                 nullptr, 1);
    std::fclose(file);
    if (f.item->status) state.SkipWithError("export failed");
  }
  // The entry's size shows both descriptions were written.
  std::error_code error;
  state.counters["ics_bytes"] = static_cast<double>(std::filesystem::file_size(path, error));
  Done(state);
}
BENCHMARK(BM_ExportCalendar)->Unit(benchmark::kMillisecond);

}  // namespace
