// The MIME export of a note with many attachments, at two sizes: the .eml export to a file
// and the conversion in place (part items in the note, not saved). Each attachment is a part
// of its own, so the time per attachment (`time_per_attachment`, in seconds) should not grow
// with their number: a look-up per attachment that walks every item of the note would make
// it grow with the note.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/data_folder.h"
#include "convert/mime/export.h"
#include "platform/attach.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/note.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

// One saved document with a paragraph in Body and `count` small attachments.
struct ManyFiles {
  bench_folder::DataFolder folder = bench_folder::MakeDataFolder("tolva-mime-files");
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  DBHANDLE db = 0;
  NOTEID id = 0;

  explicit ManyFiles(int count) {
    const std::string file = folder.root + "/file.txt";
    std::ofstream(file) << "A small attached file.\n";
    NOTEHANDLE note = 0;
    if (NSFDbCreate("files.nsf", 1, TRUE) || NSFDbOpen("files.nsf", &db) || NSFNoteCreate(db, &note))
      std::abort();
    NSFItemSetText(note, "Subject", "Many files", 0xFFFF);
    TolvaRTItem body(session.get());
    if (body.ConnectBackend(note, "Body", 1) || !body.IsConnected) std::abort();
    std::unique_ptr<TolvaRTChunk> chunk(body.DefineChunk("Everything"));
    if (!chunk || chunk->AppendText("The files of the month.", 0, nullptr)) std::abort();
    body.Commit();
    char name[32];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "file%05d.txt", i);
      if (NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), name, 0)) std::abort();
    }
    if (NSFNoteUpdate(note, 0) || NSFNoteGetInfo(note, _NOTE_ID, &id)) std::abort();
    NSFNoteClose(note);
  }
  ~ManyFiles() {
    NSFDbClose(db);
    session.reset();
  }
};

void Count(benchmark::State& state, int files) {
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["time_per_attachment"] =
      benchmark::Counter(double(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// `tolva item export-mime DB NOTE Body out.eml`: every file a base64 part of the mail.
void BM_ExportEmlOfManyFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  ManyFiles f(files);
  const std::string path = f.folder.root + "/out.eml";
  NOTEHANDLE note = 0;
  if (NSFNoteOpen(f.db, f.id, 0, &note)) std::abort();
  for (auto _ : state) {
    TolvaRTItem item(f.session.get());
    if (item.ConnectBackend(note, "Body", 0) || !item.IsConnected) std::abort();
    item.ExportToMIME(path.c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
    if (item.status) state.SkipWithError("export failed");
  }
  NSFNoteClose(note);
  Count(state, files);
}
BENCHMARK(BM_ExportEmlOfManyFiles)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// `tolva item convert-mime DB NOTE Body`: the item replaced by part items naming each file;
// the note is opened afresh for every call and closed unsaved (outside the timing).
void BM_ConvertInPlaceOfManyFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  ManyFiles f(files);
  const char options[] = "Overwrite=Yes";
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = 0;
    if (NSFNoteOpen(f.db, f.id, 0, &note)) std::abort();
    auto item = std::make_unique<TolvaRTItem>(f.session.get());
    if (item->ConnectBackend(note, "Body", 0) || !item->IsConnected) std::abort();
    state.ResumeTiming();
    item->ConvertToMIME("Body", nullptr, kDefaultTextPartHeader, "HTML", options, 0, nullptr, 0, nullptr);
    state.PauseTiming();
    if (item->status) state.SkipWithError("conversion failed");
    item.reset();
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  Count(state, files);
}
BENCHMARK(BM_ConvertInPlaceOfManyFiles)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
