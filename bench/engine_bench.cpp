// Engine passes over the records bench's 5 MB item, beside that item's load and write-back in
// the same run: Exists at the item's end, LastRecord of "Text *", AppendText at the end and
// InsertText at the start. Each read-only pass walks the loaded list; each modifying pass
// copies it into a new list and writes the item back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "big_item.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

struct Fixture : bench::BigItemNote {
  std::unique_ptr<TolvaRTItem> item;

  Fixture() {
    item = std::make_unique<TolvaRTItem>(session.get());
    if (item->ConnectBackend(note, "Body", 0) || !item->IsConnected) std::abort();
  }
  ~Fixture() { item.reset(); }
  std::unique_ptr<TolvaRTChunk> Chunk(const std::string& definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition.c_str()));
    if (!chunk) std::abort();
    return chunk;
  }
  void Count(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  }
};

// The baseline: the item loaded into a record list and written back into its note.
void BM_LoadAndWriteBack(benchmark::State& state) {
  Fixture f;
  for (auto _ : state)
    if (!f.LoadAndWriteBack()) state.SkipWithError("failed");
  f.Count(state);
}
BENCHMARK(BM_LoadAndWriteBack)->Unit(benchmark::kMillisecond);

// Exists of the last text run: the whole list is walked to reach it.
void BM_ExistsAtTheEnd(benchmark::State& state) {
  Fixture f;
  auto chunk = f.Chunk("Text " + std::to_string(f.records / 4));
  for (auto _ : state)
    if (!chunk->Exists()) state.SkipWithError("not found");
  f.Count(state);
}
BENCHMARK(BM_ExistsAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_LastRecordOfEveryText(benchmark::State& state) {
  Fixture f;
  auto chunk = f.Chunk("Text *");
  for (auto _ : state)
    if (chunk->GetPropertyNumber("LastRecord") < 1) state.SkipWithError("no answer");
  f.Count(state);
}
BENCHMARK(BM_LastRecordOfEveryText)->Unit(benchmark::kMillisecond);

void BM_AppendTextAtTheEnd(benchmark::State& state) {
  Fixture f;
  auto chunk = f.Chunk("Everything");
  for (auto _ : state)
    if (chunk->AppendText("appended", 8, nullptr)) state.SkipWithError("failed");
  f.Count(state);
}
BENCHMARK(BM_AppendTextAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_InsertTextAtTheStart(benchmark::State& state) {
  Fixture f;
  auto chunk = f.Chunk("Text 1");
  for (auto _ : state)
    if (chunk->InsertText("inserted", 8, nullptr)) state.SkipWithError("failed");
  f.Count(state);
}
BENCHMARK(BM_InsertTextAtTheStart)->Unit(benchmark::kMillisecond);

// ReplaceText of a word found in one text run in 26 (each match rewritten in its own piece,
// the rest of the item copied): the run pieces settle after the first pass.
constexpr char kWord[] = "pppppppppppppppppppp";
constexpr char kReplacement[] = "PPPPPPPPPPPPPPPPPPPP";

void BM_ReplaceTextOfAWord(benchmark::State& state) {
  Fixture f;
  auto chunk = f.Chunk("Everything");
  for (auto _ : state)
    if (chunk->ReplaceTextW(kWord, 20, kReplacement, 20, nullptr)) state.SkipWithError("failed");
  f.Count(state);
}
BENCHMARK(BM_ReplaceTextOfAWord)->Unit(benchmark::kMillisecond);

// The peer: sed over the item's text (one line per run), the whole process each time.
void BM_SedOnTheItemsText(benchmark::State& state) {
  Fixture f;
  RecordItemView view{};
  view.session = f.session.get();
  view.note = f.note;
  view.itemName = "Body";
  RecordList* list = LoadRichTextRecordsForView(view, nullptr, 0);
  std::string all;
  for (RecordNode* n = list ? list->first : nullptr; n; n = n->next)
    if (n->signature == 0xFF85 && n->length > 8) {
      all.append(reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8);
      all += '\n';
    }
  FreeRecordList(f.session.get(), list);
  const std::string path = "/tmp/tolva-bench-sed.txt";
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(all.data(), 1, all.size(), file);
    std::fclose(file);
  }
  const std::string command = std::string("sed 's/") + kWord + "/" + kReplacement + "/gI' " +
                              path + " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sed failed");
  std::remove(path.c_str());
  f.Count(state);
}
BENCHMARK(BM_SedOnTheItemsText)->Unit(benchmark::kMillisecond);

}  // namespace
