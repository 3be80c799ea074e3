// Rich-text values in a collection export: 1,000 documents whose Body (a paragraph and a
// table of three by three cells, about 2 KB of records) is exported as XHTML in JSON, as plain
// text in CSV, and as a MIME message in JSON, beside what the export cannot do without in the
// same run: each document's Body rendered on its own (the XHTML page, the plain text, the
// MIME message into a buffer). The ratio of the two is the exporter's own cost: the walk, the
// escaping sink and the output file. items_per_second counts documents.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "big_item.h"
#include "data_folder.h"
#include "platform/notes.h"
#include "records/le.h"
#include "session/memory.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 1000;

// A composite value (type word first): a paragraph of text, then a 3 x 3 table.
std::vector<BYTE> Body(int k) {
  std::vector<BYTE> v = {1, 0};
  auto add = [&](const std::vector<BYTE>& r) {
    v.insert(v.end(), r.begin(), r.end());
    if (r.size() & 1) v.push_back(0);
  };
  auto text = [&](const std::string& t) { add(bench::TextRun(t)); };
  add(bench::Definition(1));
  add({131, 4, 1, 0});
  text("Document " + std::to_string(k) + ": " + std::string(300, 'p') + " & <more> \"text\"");
  add({129, 2});
  std::vector<BYTE> begin(14, 0);
  begin[0] = 163;
  begin[1] = 14;
  add(begin);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      add(bench::TableCell(row, col));
      add({131, 4, 1, 0});
      text("Cell " + std::to_string(row) + "," + std::to_string(col) + " " + std::string(100, 'c'));
    }
  add({165, 2});
  add({129, 2});
  return v;
}

struct Fixture {
  std::string root;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<TolvaCollection> collection;
  DBHANDLE db = 0;
  std::vector<NOTEID> ids;

  Fixture() {
    root = bench_folder::MakeDataFolder("tolva-rtvalues-bench").root;
    session = std::make_unique<LSXLsiSession>();
    if (NSFDbCreate("values.nsf", 1, TRUE) || NSFDbOpen("values.nsf", &db)) std::abort();
    for (int k = 0; k < kDocuments; ++k) {
      NOTEHANDLE note = 0;
      if (NSFNoteCreate(db, &note)) std::abort();
      const std::string subject = "Subject " + std::to_string(k);
      NSFItemSetText(note, "Subject", subject.c_str(), 0xFFFF);
      const std::vector<BYTE> v = Body(k);
      if (NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)) ||
          NSFNoteUpdate(note, 0))
        std::abort();
      NOTEID id = 0;
      NSFNoteGetInfo(note, _NOTE_ID, &id);
      ids.push_back(id);
      NSFNoteClose(note);
    }
    collection = std::make_unique<TolvaCollection>(session.get());
    collection->AddByFormula("", "values.nsf", "SELECT @All", "");
    if (collection->status) std::abort();
  }
  ~Fixture() {
    collection.reset();
    NSFDbClose(db);
    session.reset();
    NotesTerm();
  }
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void Export(benchmark::State& state, WORD format, const char* items) {
  Fixture& f = Shared();
  const std::string path = f.root + "/out";
  for (auto _ : state) {
    const int answer = format == kExportCSV
                           ? f.collection->ExportToCSV(path.c_str(), "XHTML", items, nullptr, "", 0, nullptr)
                           : f.collection->ExportToJSON(path.c_str(), "XHTML", items, nullptr, "", 0, nullptr);
    if (answer != 1) state.SkipWithError("export failed");
  }
  state.counters["output_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

// Each Body rendered on its own, as the export renders it (no file, text returned).
void RenderEach(benchmark::State& state, const char* format, bool mime) {
  Fixture& f = Shared();
  std::vector<char> buffer(65406);
  for (auto _ : state) {
    for (NOTEID id : f.ids) {
      NOTEHANDLE note = 0;
      if (NSFNoteOpen(f.db, id, 0, &note)) state.SkipWithError("open failed");
      TolvaRTItem item(f.session.get());
      if (item.ConnectBackend(note, "Body", 0) || !item.IsConnected) state.SkipWithError("connect failed");
      if (mime) {
        DWORD length = static_cast<DWORD>(buffer.size());
        buffer[0] = 0;
        item.GenerateMIMEForRTItem(0, "Content-Type: text/html; charset=\"UTF-8\"", nullptr, "HTML", "JSON='Yes'", 0,
                                   "CharsetNum=171", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        if (item.status) state.SkipWithError("MIME failed");
      } else {
        std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
        char* text = chunk->GenerateHTML(nullptr, format, "CharsetNum=171 AddNewlines='No'", 0);
        if (!text) state.SkipWithError("rendering failed");
        else TOLVA_FREE(f.session.get(), text);
      }
      NSFNoteClose(note);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_ExportJsonXhtml(benchmark::State& state) { Export(state, kExportJSON, "Subject,Body"); }
void BM_RenderEachXhtml(benchmark::State& state) { RenderEach(state, "XHTML", false); }
void BM_ExportCsvPlain(benchmark::State& state) { Export(state, kExportCSV, "Subject,Body[Plain Text]"); }
void BM_RenderEachPlain(benchmark::State& state) { RenderEach(state, "Plain Text", false); }
void BM_ExportJsonMime(benchmark::State& state) { Export(state, kExportJSON, "Subject,Body{M}"); }
void BM_MimeEach(benchmark::State& state) { RenderEach(state, "HTML", true); }

BENCHMARK(BM_ExportJsonXhtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderEachXhtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsvPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderEachPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJsonMime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeEach)->Unit(benchmark::kMillisecond);

}  // namespace
