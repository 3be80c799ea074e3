// Attachments and pictures. Two sets:
//  - whole processes side by side (start-up counts), each with its peak resident memory as GNU
//    time reports it ("peak_MiB"): `tolva attach` then `tolva extract` of a 100 MB file against
//    `cp` in and out, and `tolva encode ... 1` (base64, LF lines) of the attached 100 MB
//    against coreutils `base64`;
//  - in this process: a 10 MB JPEG imported into rich text (AppendImportFile) and written back
//    out of its records (SaveImageRecordsToFile).
// Everything lives in a temporary folder with its own notes.ini (NOTES_INI). The tolva host is
// found beside this program's build folder (../cli/tolva) or through $TOLVA_BIN.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "attachments/export.h"
#include "bench/process_runner.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t kBigBytes = 100u << 20;
constexpr char kDb[] = "bench.nsf";
// The temporary folder, removed at exit.
char gFolder[64];

struct Setup {
  std::string folder;
  std::string big;      // the 100 MB file
  std::string jpeg;     // the 10 MB JPEG
  std::string tolva;
  NOTEID note = 0;      // a document that holds the big file as "big.bin"
  bool ready = false;
};

std::string ToolPath() {
  if (const char* bin = std::getenv("TOLVA_BIN")) return bin;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "cli" / "tolva").string();
}

// Runs a shell command line in the bench's folder (bench/process_runner.h).
int RunProcess(const Setup& s, const std::string& shell, long* peakKiB) {
  bench_process::ProcessFigures figures;
  const int code = bench_process::RunTimedProcess({"sh", "-c", shell}, s.folder,
                                                  s.folder + "/time-report", &figures, false);
  *peakKiB = figures.peakKiB;
  return code;
}

const Setup& TheSetup() {
  static Setup s = [] {
    Setup s;
    char tmpl[] = "/tmp/tolva-attach-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return s;
    s.folder = tmpl;
    std::snprintf(gFolder, sizeof gFolder, "%s", tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(gFolder, ec);
    });
    fs::create_directories(s.folder + "/data");
    fs::create_directories(s.folder + "/out");
    {
      std::ofstream ini(s.folder + "/notes.ini");
      ini << "[Notes]\nDirectory=" << s.folder << "/data\n";
    }
    setenv("NOTES_INI", (s.folder + "/notes.ini").c_str(), 1);
    if (NotesInit(nullptr)) return s;
    s.tolva = ToolPath();
    // Random bytes do not compress: every byte is stored and copied.
    s.big = s.folder + "/big.bin";
    {
      std::mt19937_64 gen(7);
      std::vector<uint64_t> block(1 << 17);
      std::ofstream out(s.big, std::ios::binary);
      for (size_t done = 0; done < kBigBytes; done += block.size() * 8) {
        for (uint64_t& v : block) v = gen();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
      }
    }
    // A noisy true-colour picture compresses badly: about 10 MB of JPEG.
    s.jpeg = s.folder + "/photo.jpg";
    {
      gdImagePtr im = gdImageCreateTrueColor(3000, 2400);
      std::mt19937 gen(11);
      for (int y = 0; y < 2400; ++y)
        for (int x = 0; x < 3000; ++x) gdImageSetPixel(im, x, y, int(gen() & 0xFFFFFF));
      int size = 0;
      void* data = gdImageJpegPtr(im, &size, 97);
      std::ofstream out(s.jpeg, std::ios::binary);
      out.write(static_cast<const char*>(data), size);
      gdFree(data);
      gdImageDestroy(im);
    }
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    if (NSFDbCreate(kDb, 0, TRUE) || NSFDbOpen(kDb, &db) || NSFNoteCreate(db, &note)) return s;
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFNoteUpdate(note, 0);
    NSFNoteGetInfo(note, _NOTE_ID, &s.note);
    NSFNoteClose(note);
    NSFDbClose(db);
    long peak = 0;
    s.ready = RunProcess(s, "'" + s.tolva + "' attach " + kDb + " " + std::to_string(s.note) +
                                " big.bin held.bin",
                         &peak) == 0;
    return s;
  }();
  return s;
}

void Process(benchmark::State& state, const std::string& (*command)(const Setup&)) {
  const Setup& s = TheSetup();
  if (!s.ready) {
    state.SkipWithError("set-up failed (the tolva host, the database or /usr/bin/time)");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    long runPeak = 0;
    if (RunProcess(s, command(s), &runPeak) != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    peak = std::max(peak, runPeak);
  }
  state.counters["peak_MiB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigBytes));
}

// Each run attaches to a new document so that the database does not grow from run to run.
const std::string& AttachExtractTolva(const Setup& s) {
  static std::string c;
  c = "id=$('" + s.tolva + "' new " + kDb + " x) && '" + s.tolva + "' attach " + kDb +
      " $id big.bin && '" + s.tolva + "' extract " + kDb + " $id big.bin out";
  return c;
}
const std::string& AttachExtractCp(const Setup&) {
  static const std::string c = "cp big.bin stored.bin && cp stored.bin out/big.bin";
  return c;
}
const std::string& EncodeTolva(const Setup& s) {
  static std::string c;
  c = "'" + s.tolva + "' encode " + kDb + " " + std::to_string(s.note) + " held.bin 1";
  return c;
}
const std::string& EncodeBase64(const Setup&) {
  static const std::string c = "base64 big.bin";
  return c;
}

void BM_Process_AttachExtract100MB_tolva(benchmark::State& s) { Process(s, AttachExtractTolva); }
void BM_Process_AttachExtract100MB_cp(benchmark::State& s) { Process(s, AttachExtractCp); }
void BM_Process_Base64Lf100MB_tolva(benchmark::State& s) { Process(s, EncodeTolva); }
void BM_Process_Base64Lf100MB_base64(benchmark::State& s) { Process(s, EncodeBase64); }

BENCHMARK(BM_Process_AttachExtract100MB_tolva)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Process_AttachExtract100MB_cp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Process_Base64Lf100MB_tolva)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Process_Base64Lf100MB_base64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 10 MB JPEG into a new document's Body and back out to a file.
void BM_ImportExportJpeg10MB(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  LSXLsiSession session;
  DBHANDLE db = 0;
  if (NSFDbOpen(kDb, &db)) {
    state.SkipWithError("no database");
    return;
  }
  const std::string out = s.folder + "/out/photo.jpg";
  for (auto _ : state) {
    NOTEHANDLE note = 0;
    NSFNoteCreate(db, &note);
    static const BYTE kBody[] = {0x81, 0x02};
    NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, kBody, sizeof kBody);
    NSFNoteUpdate(note, 0);
    {
      TolvaRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) || !item.IsConnected) {
        state.SkipWithError("cannot connect");
        break;
      }
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
      if (chunk->AppendImportFile(s.jpeg.c_str(), nullptr)) {
        state.SkipWithError("import failed");
        break;
      }
      RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
      const RecordNode* n = list ? list->first : nullptr;
      while (n && n->signature != 125) n = n->next;
      STATUS st = SaveImageRecordsToFile(&session, out.c_str(), n);
      if (list) FreeRecordList(&session, list);
      if (st) {
        state.SkipWithError("export failed");
        break;
      }
    }
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(s.jpeg)));
}
BENCHMARK(BM_ImportExportJpeg10MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
