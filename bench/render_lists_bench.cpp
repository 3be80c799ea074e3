// Rendering a long page of lists: 4k to 64k blocks, each a paragraph and a list of two items,
// imported once from HTML into a document's Body (so every list refers back to the paragraph
// definition the first one stored at the top of the item), then rendered as XHTML and as HTML
// into a file. Every list opened reads its indent from what stands before it in the item:
// `ns_per_block` (time per block) should stay flat from 4k to 64k blocks; a look-up that
// walks back through the item makes it grow with the page. Plain text is the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/notes.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;

// A data folder of the bench's own, its database, and one document for each page size.
struct Setup {
  std::string folder;
  DBHANDLE db = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::map<int64_t, NOTEHANDLE> notes;

  Setup() {
    folder = (fs::temp_directory_path() / "tolva-render-lists-bench").string();
    fs::remove_all(folder);
    fs::create_directories(folder + "/data");
    std::ofstream(folder + "/notes.ini") << "Directory=" << folder << "/data\n";
    if (NotesInit((folder + "/notes.ini").c_str()) != NOERROR ||
        NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR || NSFDbOpen("bench.nsf", &db) != NOERROR)
      std::abort();
    session = std::make_unique<LSXLsiSession>();
  }

  // The document of `blocks` blocks, imported on first use.
  NOTEHANDLE Note(int64_t blocks) {
    NOTEHANDLE& note = notes[blocks];
    if (note) return note;
    std::string page = "<html><body>";
    for (int64_t i = 0; i < blocks; ++i)
      page += "<p>Paragraph " + std::to_string(i) + " of the page.</p><ul><li>first item</li><li>second item</li></ul>";
    page += "</body></html>";
    if (NSFNoteCreate(db, &note) != NOERROR) std::abort();
    TolvaRTItem item(session.get());
    item.ConnectBackend(note, "Body", 1);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    if (chunk->AppendHTML("INLINE", page.c_str(), "") != 0) std::abort();
    return note;
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

void RenderLists(benchmark::State& state, const char* format) {
  Setup& s = TheSetup();
  const int64_t blocks = state.range(0);
  NOTEHANDLE note = s.Note(blocks);
  const std::string path = s.folder + "/out.html";
  for (auto _ : state) {
    TolvaRTItem item(s.session.get());
    item.ConnectBackend(note, "Body", 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    FILE* file = std::fopen(path.c_str(), "wb");
    char* text = chunk->GenerateHTML(nullptr, format, "Charset=UTF-8", 0, nullptr, file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (chunk->Status) state.SkipWithError("rendering failed");
    if (text) TOLVA_FREE(s.session.get(), text);
  }
  state.counters["ns_per_block"] = benchmark::Counter(
      static_cast<double>(blocks) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * blocks);
}

void BM_RenderListsXHTML(benchmark::State& state) { RenderLists(state, "XHTML"); }
BENCHMARK(BM_RenderListsXHTML)->RangeMultiplier(2)->Range(4096, 65536)->Unit(benchmark::kMillisecond);

void BM_RenderListsHTML(benchmark::State& state) { RenderLists(state, "HTML"); }
BENCHMARK(BM_RenderListsHTML)->RangeMultiplier(2)->Range(4096, 65536)->Unit(benchmark::kMillisecond);

void BM_RenderListsPlainText(benchmark::State& state) { RenderLists(state, "Plain Text"); }
BENCHMARK(BM_RenderListsPlainText)->RangeMultiplier(2)->Range(4096, 65536)->Unit(benchmark::kMillisecond);

}  // namespace
