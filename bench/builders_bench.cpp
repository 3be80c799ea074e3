// Element builders: a table of 64 columns and 255 rows built by BuildTable, beside emitting the
// same records through EmitRecord alone (the builder's own share is the difference), and the
// paragraph consolidation of 2,000 definitions and 20,000 references.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data_folder.h"
#include "platform/notes.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/consolidate.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/writer.h"
#include "session/session.h"
#include "tolva/rtitem.h"

namespace {

namespace fs = std::filesystem;

constexpr WORD kColumns = 64;
constexpr WORD kRows = 255;

// One note and one session serve a whole benchmark; passes differ just in the output list and
// writer that Pass sets up anew.
struct Fixture {
  std::string root;
  std::unique_ptr<LSXLsiSession> session;
  TolvaRTItem* item = nullptr;

  Fixture() {
    root = bench_folder::MakeDataFolder("tolva-bench").root;
    session = std::make_unique<LSXLsiSession>();
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    NOTEID id = 0;
    // The note is written before its id is read, because the item below reopens it by that id once
    // this handle is closed.
    if (NSFDbCreate("bench.nsf", 1, TRUE) || NSFDbOpen("bench.nsf", &db) || NSFNoteCreate(db, &note) ||
        NSFNoteUpdate(note, 0))
      std::abort();
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);
    item = new TolvaRTItem(session.get());
    if (item->Connect("", "bench.nsf", id, "Body", 1, nullptr)) std::abort();
    // The column set-up is kept by the session, so this one call serves each later BuildTable
    // pass. The count has to match the kColumns given there.
    SetTableColumns(session.get(), kColumns, 360);
  }
  ~Fixture() {
    // The item was built on the session's raw pointer, so it goes first, then the session, and the
    // Notes runtime last.
    delete item;
    session.reset();
    NotesTerm();
  }
  // A pass's context writing into a fresh output list of the item.
  std::unique_ptr<ProcessingContext> Pass() {
    // The list of the pass before is dropped here, not in EndPass, so a caller can still read it
    // and memory does not grow from pass to pass.
    FreeRecordList(session.get(), item->state->outputList);
    item->state->outputList = nullptr;
    auto c = std::make_unique<ProcessingContext>();
    c->session = session.get();
    c->writer.session = session.get();
    c->writer.item = item;
    c->writer.note = item->hNote;
    c->writer.itemName = item->itemName;
    if (BeginOutputSegment(&c->writer)) std::abort();
    // This is a global outside the context; without the reset a pass would start from the last
    // record of the one before.
    LastEmittedSignature = 0;
    return c;
  }
  void EndPass(ProcessingContext* c) { FreeOutputBuffers(&c->writer, 0); }
};

// Pass and EndPass are timed here and in BM_EmitSameRecords alike, so their cost cancels out when
// the two are compared.
void BM_BuildTable(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto c = f.Pass();
    if (BuildTable(kColumns, kRows, c.get())) state.SkipWithError("build failed");
    f.EndPass(c.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColumns * kRows);
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond);

void BM_EmitSameRecords(benchmark::State& state) {
  Fixture f;
  std::vector<std::pair<WORD, std::vector<BYTE>>> records;
  {
    auto c = f.Pass();
    if (BuildTable(kColumns, kRows, c.get())) std::abort();
    // The records are copied out because the next Pass frees the list they live in.
    for (const RecordNode* n = f.item->state->outputList->first; n; n = n->next)
      records.push_back({n->signature, std::vector<BYTE>(n->bytes, n->bytes + n->length)});
    f.EndPass(c.get());
  }
  for (auto _ : state) {
    auto c = f.Pass();
    for (const auto& [signature, bytes] : records)
      if (EmitRecord(bytes.data(), signature, static_cast<WORD>(bytes.size()), &c->writer))
        state.SkipWithError("emit failed");
    f.EndPass(c.get());
  }
  // Counts cells, 64 * 255 = 16,320 a pass, and not records, so the rate compares directly with
  // BM_BuildTable.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColumns * kRows);
  state.counters["records"] = static_cast<double>(records.size());
}
BENCHMARK(BM_EmitSameRecords)->Unit(benchmark::kMillisecond);

// 2,000 definitions in 50 groups of alike ones (each group differs in its left margin) and
// 20,000 references, ten after each definition.
RecordList* ConsolidationList(LSXLsiSession* session) {
  RecordList* list = NewRecordList(session);
  RecordNode* tail = nullptr;
  for (WORD i = 1; i <= 2000; ++i) {
    BYTE def[70] = {};
    WriteWordLE(def, 0, SIG_CD_PABDEFINITION);
    WriteWordLE(def, 2, 70);
    WriteWordLE(def, 4, i);
    // Ids 1, 51, 101 and so on share the margin 1460, and id 50 gets 1440: 50 groups of 40
    // definitions each.
    WriteWordLE(def, 14, static_cast<WORD>(1440 + (i % 50) * 20));
    WriteWordLE(def, 18, static_cast<WORD>(1440 + (i % 50) * 20));
    AppendRecordCopy(def, SIG_CD_PABDEFINITION, sizeof def, &tail);
    if (!list->first) list->first = tail;
    for (int k = 0; k < 10; ++k) {
      BYTE ref[4] = {131, 4};
      WriteWordLE(ref, 2, i);
      AppendRecordCopy(ref, SIG_CD_PABREFERENCE, sizeof ref, &tail);
    }
  }
  // Appending moves just the local tail, so the list learns its end here.
  list->tail = tail;
  return list;
}

void BM_ConsolidateParagraphs(benchmark::State& state) {
  Fixture f;
  // The tables outlive the iterations and are released once, after mapCount has been read.
  ParagraphTables tables;
  for (auto _ : state) {
    // Each iteration gets a fresh list, built and freed with the clock stopped, so the time is
    // that of consolidation alone.
    state.PauseTiming();
    RecordList* list = ConsolidationList(f.session.get());
    state.ResumeTiming();
    if (ConsolidateParagraphList(f.session.get(), list, &tables)) state.SkipWithError("failed");
    state.PauseTiming();
    FreeRecordList(f.session.get(), list);
    state.ResumeTiming();
  }
  state.counters["pairs"] = tables.mapCount;
  ReleaseParagraphTables(f.session.get(), &tables);
}
BENCHMARK(BM_ConsolidateParagraphs)->Unit(benchmark::kMillisecond);

}  // namespace
