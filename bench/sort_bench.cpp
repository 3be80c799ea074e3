// SortByRow of a table of 2,000 rows (two columns: a key and a text) beside a plain modifying
// pass over the same item (AppendText at its end) in the same run, and the peer: `sort` over
// the rows' keys as a whole process. Items processed are the item's records per call (a sort
// is two passes: the key pass and the sort pass).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "big_item.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr int kRows = 2000;

// The key of row `row`: a number in a shuffled order.
std::string Key(int row) { return "key " + std::to_string((row * 7919) % 10007); }

// A paragraph, then the table: each row a cell with its key and a cell with some text.
std::vector<std::vector<BYTE>> TableValues(size_t* records) {
  bench::ValuePacker add(records);
  auto text = [&](const std::string& t) { add(bench::TextRun(t)); };
  add(bench::Definition(1));
  add({131, 4, 1, 0});
  text("sorted table");
  std::vector<BYTE> begin(14, 0);
  begin[0] = 163;
  begin[1] = 14;
  add(begin);
  for (int row = 0; row < kRows; ++row) {
    for (BYTE column = 0; column < 2; ++column) {
      std::vector<BYTE> cell(18, 0);
      cell[0] = 164;
      cell[1] = 18;
      cell[2] = static_cast<BYTE>(row & 0xFF);
      cell[3] = column;
      WriteWordLE(cell.data(), 6, 1440);
      cell[14] = cell[15] = 1;
      add(cell);
      add({129, 2});
      add({131, 4, 1, 0});
      text(column == 0 ? Key(row) : "the row's text, " + std::to_string(row));
    }
  }
  add({165, 6, 0, 0, 0, 0});
  add({129, 2});
  add({131, 4, 1, 0});
  text("after");
  return add.Finish();
}

struct Fixture {
  bench::BigItemNote note{TableValues};
  std::unique_ptr<TolvaRTItem> item;
  Fixture() {
    item = std::make_unique<TolvaRTItem>(note.session.get());
    if (item->ConnectBackend(note.note, "Body", 0) || !item->IsConnected) std::abort();
  }
  ~Fixture() { item.reset(); }
  void Count(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * note.records));
  }
};

void BM_SortByRowOf2000Rows(benchmark::State& state) {
  Fixture f;
  std::unique_ptr<TolvaRTChunk> table(f.item->DefineChunk("Table 1"));
  int reverse = 0;
  for (auto _ : state) {
    if (table->SortByRow(1, 0, 0, reverse, nullptr)) state.SkipWithError("failed");
    reverse = !reverse;  // every call reorders every row
  }
  f.Count(state);
}
BENCHMARK(BM_SortByRowOf2000Rows)->Unit(benchmark::kMillisecond);

// The same table sorted by its two columns in turn: the keys of one column are in no order in
// the other, so every call writes the rows in a scattered order, not a reversed one.
void BM_SortByRowOf2000RowsColumnsInTurn(benchmark::State& state) {
  Fixture f;
  std::unique_ptr<TolvaRTChunk> table(f.item->DefineChunk("Table 1"));
  WORD column = 1;
  for (auto _ : state) {
    if (table->SortByRow(column, 0, 0, 0, nullptr)) state.SkipWithError("failed");
    column = column == 1 ? 2 : 1;
  }
  f.Count(state);
}
BENCHMARK(BM_SortByRowOf2000RowsColumnsInTurn)->Unit(benchmark::kMillisecond);

// The plain modifying pass over the same item.
void BM_AppendTextToTheTableItem(benchmark::State& state) {
  Fixture f;
  std::unique_ptr<TolvaRTChunk> everything(f.item->DefineChunk("Everything"));
  for (auto _ : state)
    if (everything->AppendText("x", 1, nullptr)) state.SkipWithError("failed");
  f.Count(state);
}
BENCHMARK(BM_AppendTextToTheTableItem)->Unit(benchmark::kMillisecond);

// The peer: sort(1) over the rows' keys, the whole process each time.
void BM_SortProcessOnTheKeys(benchmark::State& state) {
  Fixture f;
  const std::string path = "/tmp/tolva-bench-sort-keys.txt";
  std::string keys;
  for (int row = 0; row < kRows; ++row) keys += Key(row) + "\n";
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(keys.data(), 1, keys.size(), file);
    std::fclose(file);
  }
  const std::string command = "sort " + path + " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sort failed");
  std::remove(path.c_str());
  f.Count(state);
}
BENCHMARK(BM_SortProcessOnTheKeys)->Unit(benchmark::kMillisecond);

}  // namespace
