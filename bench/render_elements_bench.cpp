// The element handlers over a 5 MB item of tables and images rendered to a file, beside the
// same rendering of the 5 MB item of plain paragraphs (the renderer core's own work): MB of
// rich text per second, and the output written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "big_item.h"
#include "data_folder.h"
#include "platform/note.h"
#include "records/le.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// A data folder with a database holding one document per item kind; a session.
struct Fixture {
  std::string root;
  std::unique_ptr<LSXLsiSession> session;
  // Both documents live in bench.nsf; Render picks one by its id.
  NOTEID paragraphs = 0, elements = 0;
  // Bytes of records stored, without the two leading bytes of each value.
  size_t paragraphBytes = 0, elementBytes = 0;

  // The database handle is needed only for storing and is closed here; Render connects by file
  // name and note id instead.
  Fixture() {
    root = bench_folder::MakeDataFolder("tolva-bench").root;
    session = std::make_unique<LSXLsiSession>();
    DBHANDLE db = 0;
    if (NSFDbCreate("bench.nsf", 1, TRUE) || NSFDbOpen("bench.nsf", &db)) std::abort();
    size_t records = 0;
    paragraphs = Store(db, bench::BuildValues(&records), &paragraphBytes);
    elements = Store(db, bench::TableAndImageValues(&records), &elementBytes);
    NSFDbClose(db);
  }
  // Stores the values as Body items of one new note, in their order, and returns its id. `bytes`
  // is reset first and then summed, so it covers this note alone.
  static NOTEID Store(DBHANDLE db, const std::vector<std::vector<BYTE>>& values, size_t* bytes) {
    NOTEHANDLE note = 0;
    if (NSFNoteCreate(db, &note)) std::abort();
    *bytes = 0;
    for (const auto& v : values) {
      // The type is passed as an argument, so the value's first two bytes are skipped: a value of
      // 1,000 bytes is appended, and counted, as 998.
      if (NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)))
        std::abort();
      *bytes += v.size() - 2;
    }
    if (NSFNoteUpdate(note, 0)) std::abort();
    // The id is read after the update because a new note receives its id when it is first saved.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }
  ~Fixture() {
    // Members are destroyed only after this body, so without the explicit reset the session would
    // outlive NotesTerm.
    session.reset();
    NotesTerm();
  }
};

// Built on the first call and shared by both benchmarks, so the two documents are stored once,
// outside the timed loops.
Fixture& Shared() {
  static Fixture f;
  return f;
}

// The item is connected once before the loop; each pass defines a new chunk on it and renders that
// to the file.
void Render(benchmark::State& state, bool elements) {
  Fixture& f = Shared();
  TolvaRTItem item(f.session.get());
  if (item.Connect("", "bench.nsf", elements ? f.elements : f.paragraphs, "Body", 0, nullptr)) std::abort();
  const std::string out = f.root + "/out.xhtml";
  const std::string options = "Charset=UTF-8 DataImages=Yes";
  size_t written = 0;
  for (auto _ : state) {
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    // Opening with "wb" empties the file, so it holds one rendering however many passes run.
    FILE* file = std::fopen(out.c_str(), "wb");
    chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()), nullptr, file,
                        nullptr, nullptr, nullptr);
    std::fclose(file);
    if (chunk->Status) state.SkipWithError("rendering failed");
    // The size is taken after fclose has flushed the buffered output; the last pass's value is the
    // one reported.
    written = std::filesystem::file_size(out);
  }
  // Throughput counts the rich text read, not the XHTML written, which keeps the two items
  // comparable though their output differs in size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(elements ? f.elementBytes : f.paragraphBytes));
  state.counters["output_MB"] = static_cast<double>(written) / (1024.0 * 1024.0);
}

void BM_RenderParagraphItemToFile(benchmark::State& state) { Render(state, false); }
void BM_RenderTableImageItemToFile(benchmark::State& state) { Render(state, true); }

}  // namespace

BENCHMARK(BM_RenderParagraphItemToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderTableImageItemToFile)->Unit(benchmark::kMillisecond);
