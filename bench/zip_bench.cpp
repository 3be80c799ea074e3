// Zip packages. Two sets:
//  - in this process: packing and unpacking a folder of about 50 MB of generated HTML pages and
//    images, in memory and on disk, and listing, finding by name and extracting an archive of
//    20,000 small members;
//  - whole processes side by side (start-up counts), as GNU time reports them: the median of
//    the runs' processor time, user and system ("cpu_ms"), and of their peak resident memory
//    ("peak_MiB"), beside the median wall time ("wall_ms"): `tolva zip unpack` against
//    `unzip` on the 20,000 members and on an archive of 5,000, `tolva zip pack` against `zip -q -r -6` on the 50 MB
//    folder, and `tolva zip unpack` against `unzip -q` on the archive `zip` made of it. A peer
//    (or /usr/bin/time) that is not installed is reported as skipped. Medians, because the
//    machine may be shared.
// The files are generated once into a temporary folder (or into $ZIP_BENCH_DIR, which is then
// kept, so that other tools can be timed on the same files). The tolva host is found beside
// this program's build folder (../cli/tolva) or through $TOLVA_BIN.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "process_runner.h"
#include "bench/process_runner.h"
#include "platform/notes.h"
#include "session/session.h"
#include "zip/reader.h"
#include "zip/writer.h"
#include "zip/zipstorage.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 300;            // HTML pages of about 100 KB
constexpr int kImages = 80;            // images of about 250 KB
constexpr size_t kPageBytes = 100 * 1000;
constexpr size_t kImageBytes = 250 * 1000;
constexpr int kManyMembers = 20000;    // small members of the many-member archive
constexpr int kSmallMembers = 5000;    // small members of the archive unpacked beside unzip

std::string MakePage(std::mt19937& gen, int number) {
  static const char* const kWords[] = {
      "the",     "archive", "member",  "paragraph", "section", "table",   "image",   "style",
      "render",  "note",    "item",    "document",  "export",  "chapter", "reader",  "writer",
      "content", "record",  "font",    "colour",    "border",  "cell",    "heading", "link",
      "view",    "column",  "summary", "attach",    "folder",  "session", "value",   "text"};
  std::string page = "<!DOCTYPE html>\n<html><head><title>Page " + std::to_string(number) +
                     "</title><link rel=\"stylesheet\" href=\"../Styles/book.css\"/></head>\n"
                     "<body>\n";
  std::uniform_int_distribution<int> word(0, int(std::size(kWords)) - 1);
  std::uniform_int_distribution<int> length(20, 120);
  while (page.size() < kPageBytes) {
    page += "<p class=\"body-text\" id=\"p" + std::to_string(page.size()) + "\">";
    for (int w = length(gen); w > 0; --w) {
      page += kWords[word(gen)];
      page += ' ';
    }
    page += "<img src=\"../Images/pic" + std::to_string(gen() % kImages) + ".png\"/></p>\n";
  }
  return page + "</body></html>\n";
}

// Mostly incompressible bytes (as compressed image data is), with some flat runs.
std::string MakeImage(std::mt19937& gen) {
  std::string image(kImageBytes, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(gen() & 0xFF);
  for (size_t at = 0; at + 4096 < image.size(); at += 32768)
    std::fill(image.begin() + long(at), image.begin() + long(at + 4096), '\0');
  return image;
}

struct Corpus {
  std::string folder;
  bool keep = false;
  std::string source;  // the folder of pages and images
  std::vector<std::pair<std::string, std::string>> files;  // member name, path
  uint64_t bytes = 0;
  std::string archive;  // packed by the library once, for the in-process unpacking runs
  std::string many;     // the archive of kManyMembers small members
  std::string small;    // the archive of kSmallMembers small members

  Corpus() {
    if (const char* dir = std::getenv("ZIP_BENCH_DIR"); dir && *dir) {
      folder = dir;
      keep = true;
    } else {
      char name[] = "/tmp/tolva-zip-bench-XXXXXX";
      if (!::mkdtemp(name)) std::abort();
      folder = name;
    }
    // The library's data folder (and the tolva processes' log) stays inside the bench folder.
    const std::string ini = folder + "/notes.ini";
    std::ofstream(ini) << "Directory=" << folder << "/data\n";
    ::setenv("NOTES_INI", ini.c_str(), 1);
    NotesInit(ini.c_str());
    source = folder + "/files";
    fs::create_directories(source + "/Text");
    fs::create_directories(source + "/Images");
    std::mt19937 gen(20240601);
    auto put = [&](const std::string& member, const std::string& data) {
      const std::string path = source + "/" + member;
      std::ofstream(path, std::ios::binary) << data;
      files.emplace_back(member, path);
      bytes += data.size();
    };
    for (int i = 0; i < kPages; ++i) put("Text/page" + std::to_string(i) + ".html", MakePage(gen, i));
    for (int i = 0; i < kImages; ++i) put("Images/pic" + std::to_string(i) + ".png", MakeImage(gen));
    archive = folder + "/packed.zip";
    many = folder + "/many.zip";
    small = folder + "/small.zip";
    MakeMembers(many, kManyMembers);
    MakeMembers(small, kSmallMembers);
    std::fprintf(stderr, "zip bench: %zu files, %.1f MB in %s; %d members in %s\n", files.size(),
                 double(bytes) / 1e6, source.c_str(), kManyMembers, many.c_str());
  }
  ~Corpus() {
    std::error_code ec;
    if (!keep) fs::remove_all(folder, ec);
  }

  // An archive of `count` small members, written with the zip library directly (this is the
  // reading benches' input, not a measure of the writer): folders of 500 text members.
  static void MakeMembers(const std::string& path, int count) {
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) std::abort();
    for (int i = 0; i < count; ++i) {
      const std::string name = "d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".txt";
      std::string text;
      for (int k = 0; k < 10; ++k) text += "member " + std::to_string(i) + " ";
      zip_fileinfo info{};
      if (zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION) != ZIP_OK ||
          zipWriteInFileInZip(z, text.data(), unsigned(text.size())) != ZIP_OK ||
          zipCloseFileInZip(z) != ZIP_OK)
        std::abort();
    }
    if (zipClose(z, nullptr) != ZIP_OK) std::abort();
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void Fresh(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// ---- In this process ----

void InProcessBench(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

// Packs every file into `z` (opened by the caller); false on any failure.
bool PackAll(LSXLsiSession* session, zipstorage& z) {
  for (const auto& [member, path] : TheCorpus().files)
    if (AddFileToZip(session, &z, member.c_str(), path.c_str()) != 0) return false;
  return CloseZipWriter(&z) == 0;
}

void BM_PackInMemory(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  DWORD packed = 0;
  for (auto _ : state) {
    zipstorage z(session.get());
    if (OpenZipWriter(&z, kZipCreate, nullptr) != 0 || !PackAll(session.get(), z)) {
      state.SkipWithError("packing failed");
      break;
    }
    packed = z.size;
    if (WriteZipToFile(&z, c.archive.c_str()) != NOERROR) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
  state.counters["ratio"] = packed ? double(packed) / double(c.bytes) : 0;
}
BENCHMARK(BM_PackInMemory)->Apply(InProcessBench);

void BM_PackToDisk(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  const std::string path = c.folder + "/disk.zip";
  for (auto _ : state) {
    zipstorage z(session.get());
    if (OpenZipWriter(&z, kZipCreate, path.c_str()) != 0 || !PackAll(session.get(), z)) {
      state.SkipWithError("packing failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}
BENCHMARK(BM_PackToDisk)->Apply(InProcessBench);

// Load, open, list: what every in-memory unpacking run starts with.
bool OpenLoaded(zipstorage& z, const std::string& path) {
  if (LoadZipFile(&z, path.c_str()) != NOERROR || OpenZipReader(&z) != 0) return false;
  z.firstEntry = ListZipEntries(&z, 0);
  return z.firstEntry != nullptr;
}

void BM_UnpackInMemory(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  for (auto _ : state) {
    zipstorage z(session.get());
    if (!OpenLoaded(z, c.archive)) {
      state.SkipWithError("no packed archive (run BM_PackInMemory first)");
      break;
    }
    for (zipentry* e = z.firstEntry; e; e = e->next) {
      if (LocateAndExtractZipEntry(&z, e, 1, 1) != 0) state.SkipWithError("extraction failed");
      benchmark::DoNotOptimize(e->data);
      e->ReleaseData();
    }
    CloseZipReader(&z);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}
BENCHMARK(BM_UnpackInMemory)->Apply(InProcessBench);

// Extracts the archive file below `out` (made afresh for each run) through the disk reader.
void ExtractToDisk(benchmark::State& state, const std::string& archive, const std::string& out) {
  auto session = std::make_unique<LSXLsiSession>();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(out);
    state.ResumeTiming();
    zipstorage z(session.get());
    if (OpenZipFileReader(&z, archive.c_str()) != 0 ||
        ExtractAllZipEntries(&z, 1, out.c_str()) != 0) {
      state.SkipWithError(("could not extract " + archive).c_str());
      break;
    }
    CloseZipReader(&z);
  }
}

void BM_UnpackToDisk(benchmark::State& state) {
  Corpus& c = TheCorpus();
  ExtractToDisk(state, c.archive, c.folder + "/out");  // packed by BM_PackInMemory
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}
BENCHMARK(BM_UnpackToDisk)->Apply(InProcessBench);

// Open and list the many-member archive, then extract every entry into memory by name.
void BM_ListAndLocateMany(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  for (auto _ : state) {
    zipstorage z(session.get());
    if (!OpenLoaded(z, c.many)) {
      state.SkipWithError("many-member archive not readable");
      break;
    }
    int members = 0;
    for (zipentry* e = z.firstEntry; e; e = e->next, ++members) {
      if (LocateAndExtractZipEntry(&z, e, 1, 1) != 0) state.SkipWithError("extraction failed");
      e->ReleaseData();
    }
    if (members != kManyMembers) state.SkipWithError("members missing");
    CloseZipReader(&z);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kManyMembers);
}
BENCHMARK(BM_ListAndLocateMany)->Apply(InProcessBench);

// Every member of the many-member archive found by name as a reference of an imported page
// would be: FindZipEntry over the listed entries.
void BM_FindEveryMemberMany(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  zipstorage z(session.get());
  if (!OpenLoaded(z, c.many)) {
    state.SkipWithError("many-member archive not readable");
    return;
  }
  std::vector<std::string> names;
  for (const zipentry* e = z.firstEntry; e; e = e->next) names.push_back(e->name);
  for (auto _ : state) {
    for (std::string& name : names)
      if (!FindZipEntry(&z, name.data(), 0)) state.SkipWithError("member not found");
  }
  CloseZipReader(&z);
  state.SetItemsProcessed(int64_t(state.iterations()) * kManyMembers);
}
BENCHMARK(BM_FindEveryMemberMany)->Apply(InProcessBench);

void BM_ExtractAllMany(benchmark::State& state) {
  Corpus& c = TheCorpus();
  ExtractToDisk(state, c.many, c.folder + "/many-out");
  state.SetItemsProcessed(int64_t(state.iterations()) * kManyMembers);
}
BENCHMARK(BM_ExtractAllMany)->Apply(InProcessBench);

// ---- Whole processes ----

using bench_process::TolvaProgram;

constexpr int kProcessRuns = 7;  // runs of each whole process; their medians are reported

using bench_process::Installed;
using bench_process::kTimeProgram;
using bench_process::ProcessFigures;

// Runs the program with its output dropped, in `folder` (bench/process_runner.h).
int RunProcess(const std::vector<std::string>& command, const std::string& folder,
               ProcessFigures* figures) {
  return bench_process::RunTimedProcess(command, folder, TheCorpus().folder + "/time-report",
                                        figures);
}

using bench_process::Median;

// One command, timed as a whole process; `out` (when not empty) is removed before each run.
void RunCommand(benchmark::State& state, const std::vector<std::string>& args,
                const std::string& out, uint64_t bytes) {
  Corpus& c = TheCorpus();
  for (const std::string& program : {std::string(kTimeProgram), args[0]}) {
    if (!Installed(program)) {
      state.SkipWithError((program + " is not installed").c_str());
      return;
    }
  }
  std::vector<double> cpu, wall;
  std::vector<long> peak;
  for (auto _ : state) {
    state.PauseTiming();
    if (!out.empty()) Fresh(out);
    state.ResumeTiming();
    ProcessFigures run;
    const auto started = std::chrono::steady_clock::now();
    if (RunProcess(args, c.folder, &run) != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    wall.push_back(took.count());
    cpu.push_back(run.cpuSeconds);
    peak.push_back(run.peakKiB);
  }
  state.counters["wall_ms"] = Median(wall) * 1000.0;
  state.counters["cpu_ms"] = Median(cpu) * 1000.0;
  state.counters["peak_MiB"] = double(Median(peak)) / 1024.0;
  if (bytes) state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The archive the zip program makes of the folder: the one both unpackers read.
const std::string& ZipMadeArchive() {
  static const std::string path = [] {
    Corpus& c = TheCorpus();
    const std::string archive = c.folder + "/by-zip.zip";
    std::error_code ec;
    fs::remove(archive, ec);
    ProcessFigures figures;
    if (Installed("zip") &&
        RunProcess({"zip", "-q", "-r", "-6", archive, "."}, c.source, &figures) != 0)
      std::fprintf(stderr, "zip bench: zip could not pack %s\n", c.source.c_str());
    return archive;
  }();
  return path;
}

void BM_Process_ExtractMany_tolva(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string out = c.folder + "/many-process-out";
  RunCommand(state, {TolvaProgram(), "zip", "unpack", c.many, out}, out, 0);
}
void BM_Process_ExtractMany_unzip(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string out = c.folder + "/many-process-out";
  RunCommand(state, {"unzip", "-q", "-o", c.many, "-d", out}, out, 0);
}
void BM_Process_Extract5000_tolva(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string out = c.folder + "/small-process-out";
  RunCommand(state, {TolvaProgram(), "zip", "unpack", c.small, out}, out, 0);
}
void BM_Process_Extract5000_unzip(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string out = c.folder + "/small-process-out";
  RunCommand(state, {"unzip", "-q", "-o", c.small, "-d", out}, out, 0);
}
void BM_Process_Pack50MB_tolva(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string packed = c.folder + "/process-pack.zip";
  RunCommand(state, {TolvaProgram(), "zip", "pack", packed, c.source}, packed, c.bytes);
}
void BM_Process_Pack50MB_zip(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string packed = c.folder + "/process-pack.zip";
  RunCommand(state, {"zip", "-q", "-r", "-6", packed, "files"}, packed, c.bytes);
}
void BM_Process_Unpack50MB_tolva(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string out = c.folder + "/process-unpack";
  RunCommand(state, {TolvaProgram(), "zip", "unpack", ZipMadeArchive(), out}, out, c.bytes);
}
void BM_Process_Unpack50MB_unzip(benchmark::State& state) {
  Corpus& c = TheCorpus();
  const std::string out = c.folder + "/process-unpack";
  RunCommand(state, {"unzip", "-q", "-o", ZipMadeArchive(), "-d", out}, out, c.bytes);
}

void ProcessBench(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(kProcessRuns)->UseRealTime();
}
BENCHMARK(BM_Process_ExtractMany_tolva)->Apply(ProcessBench);
BENCHMARK(BM_Process_ExtractMany_unzip)->Apply(ProcessBench);
BENCHMARK(BM_Process_Extract5000_tolva)->Apply(ProcessBench);
BENCHMARK(BM_Process_Extract5000_unzip)->Apply(ProcessBench);
BENCHMARK(BM_Process_Pack50MB_tolva)->Apply(ProcessBench);
BENCHMARK(BM_Process_Pack50MB_zip)->Apply(ProcessBench);
BENCHMARK(BM_Process_Unpack50MB_tolva)->Apply(ProcessBench);
BENCHMARK(BM_Process_Unpack50MB_unzip)->Apply(ProcessBench);

}  // namespace
