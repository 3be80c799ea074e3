// The MIME export of one item over a 5 MB item of tables and pictures (bench/big_item.h),
// beside what it cannot do without in the same run: the item's HTML rendering plus the base64
// of every picture. The mail is measured with and without its plain-text part (the host's
// commands write both). bytes_per_second counts the CD input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "big_item.h"
#include "convert/mime/export.h"
#include "platform/item.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/base64.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

struct Fixture : bench::BigItemNote {
  std::unique_ptr<TolvaRTItem> item;
  Fixture() : BigItemNote(bench::TableAndImageValues) {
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

// The baseline: the HTML rendering into a file (MIME mode, as the mail's page), then every
// picture's data as base64 lines.
void BM_RenderPlusPictureBase64(benchmark::State& state) {
  Fixture f;
  const std::string path = f.root + "/out.html";
  std::string text(1 << 20, '\0');
  for (auto _ : state) {
    f.Fresh();
    std::unique_ptr<TolvaRTChunk> chunk(f.item->DefineChunk("Everything"));
    // The page as the mail's HTML part is rendered: MIME mode, pictures named by cid:.
    FILE* file = std::fopen(path.c_str(), "wb");
    char spill[64] = "";
    DWORD length = 0;
    DWORD icons[4] = {};
    DWORD fifth = 0;
    chunk->GenerateHTMLToMime(0, 1, "HTML", "Charset=UTF-8", 0, nullptr, &length, 2, spill, file, path.c_str(),
                              nullptr, nullptr, nullptr, icons, &fifth, nullptr, nullptr, 0);
    std::fclose(file);
    if (chunk->Status) state.SkipWithError("rendering failed");
    const RecordList* list = f.item->state ? f.item->state->loadedList : nullptr;
    size_t pictures = 0;
    for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
      if (n->signature != SIG_CD_IMAGEHEADER) continue;
      DWORD left = 0;
      Base64EncodeImageToFile(f.session.get(), text.data(), static_cast<DWORD>(text.size()), n, nullptr,
                              kBase64LineLf, true, nullptr, &left);
      ++pictures;
    }
    if (!pictures) state.SkipWithError("no pictures");
  }
  Done(state);
}
BENCHMARK(BM_RenderPlusPictureBase64)->Unit(benchmark::kMillisecond);

void Export(benchmark::State& state, const char* textHeader) {
  Fixture f;
  const std::string path = f.root + "/out.eml";
  for (auto _ : state) {
    f.Fresh();
    f.item->ExportToMIME(path.c_str(), nullptr, textHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
    if (f.item->status) state.SkipWithError("export failed");
  }
  Done(state);
}
void BM_ExportEmlHtmlAndPictures(benchmark::State& state) { Export(state, nullptr); }
void BM_ExportEmlWithPlainText(benchmark::State& state) { Export(state, kDefaultTextPartHeader); }
BENCHMARK(BM_ExportEmlHtmlAndPictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportEmlWithPlainText)->Unit(benchmark::kMillisecond);

}  // namespace
