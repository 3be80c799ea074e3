// Loading a 5 MB rich-text item into a record list and writing it back into its note, and the
// record-stream check every save runs: over the loaded list of that item, and over the stored
// values of an item of tables (nine cells each) and pictures, where every record opens,
// closes or sits inside an element.
#include <benchmark/benchmark.h>

#include "big_item.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/stream_check.h"
#include "records/writer.h"

namespace {

using bench::kItemBytes;

// The view borrows the session and the note from the base, which is built before this
// constructor's body runs, so it is valid only while the fixture lives.
struct Fixture : bench::BigItemNote {
  RecordItemView view{};
  Fixture() {
    view.session = session.get();
    view.note = note;
    view.itemName = "Body";
  }
};

// Load, count and free all fall inside the timed loop, so the figure is the cost of a list's whole
// life.
void BM_LoadItem(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    RecordList* list = LoadRichTextRecordsForView(f.view, nullptr, 0);
    // Comparing the count with the fixture's own number makes a load that stops early show as an
    // error instead of a fast time.
    if (!list || CountRecordNodes(list) != f.records) state.SkipWithError("load failed");
    FreeRecordList(f.session.get(), list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.records));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kItemBytes));
}
BENCHMARK(BM_LoadItem)->Unit(benchmark::kMillisecond);

// The list is loaded once, ahead of the loop, so only the write is timed. Every pass writes the
// same list through the view it was loaded with.
void BM_WriteItemBack(benchmark::State& state) {
  Fixture f;
  RecordList* list = LoadRichTextRecordsForView(f.view, nullptr, 0);
  for (auto _ : state) {
    if (WriteRecordsToNote(list, &f.view) != NOERROR) state.SkipWithError("write failed");
  }
  // The list is freed through the fixture's session, so this has to come before `f` goes out of
  // scope.
  FreeRecordList(f.session.get(), list);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.records));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kItemBytes));
}
BENCHMARK(BM_WriteItemBack)->Unit(benchmark::kMillisecond);

// From the second pass on, the load reads what the previous pass wrote, so this times a true round
// trip.
void BM_LoadAndWriteBack(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    RecordList* list = LoadRichTextRecordsForView(f.view, nullptr, 0);
    // The `||` stops at a null list, so a failed load never reaches the writer.
    if (!list || WriteRecordsToNote(list, &f.view) != NOERROR) state.SkipWithError("failed");
    FreeRecordList(f.session.get(), list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.records));
}
BENCHMARK(BM_LoadAndWriteBack)->Unit(benchmark::kMillisecond);

void BM_StreamCheckList(benchmark::State& state) {
  Fixture f;
  RecordList* list = LoadRichTextRecordsForView(f.view, nullptr, 0);
  for (auto _ : state) {
    // An empty answer means the check found nothing to report; anything else marks the run as
    // failed.
    if (!CheckRecordList(list).empty()) state.SkipWithError("the item is not sound");
  }
  FreeRecordList(f.session.get(), list);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.records));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kItemBytes));
}
BENCHMARK(BM_StreamCheckList)->Unit(benchmark::kMillisecond);

// This needs no fixture: the check reads the values straight from memory, without a note or a
// session.
void BM_StreamCheckTables(benchmark::State& state) {
  size_t records = 0;
  const std::vector<std::vector<BYTE>> values = bench::TableAndImageValues(&records);
  // Two parallel arrays, entry i of each describing value i. The pointers lead into `values`,
  // which must stay unchanged until the loop ends.
  std::vector<const BYTE*> starts;
  std::vector<DWORD> sizes;
  for (const auto& v : values) {
    starts.push_back(v.data());
    sizes.push_back(static_cast<DWORD>(v.size()));
  }
  for (auto _ : state) {
    if (!CheckCompositeRecords(starts.data(), sizes.data(), values.size()).empty())
      state.SkipWithError("the item is not sound");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kItemBytes));
}
BENCHMARK(BM_StreamCheckTables)->Unit(benchmark::kMillisecond);

}  // namespace
