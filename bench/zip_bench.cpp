// Zip packages: packing and unpacking about 100 MB of generated HTML pages and images, in
// memory and on disk. The files are generated once into a temporary folder (or into
// $ZIP_BENCH_DIR, which is then kept, so that other tools can be timed on the same files).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/session.h"
#include "zip/reader.h"
#include "zip/writer.h"
#include "zip/zipstorage.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 600;            // HTML pages of about 100 KB
constexpr int kImages = 160;           // images of about 250 KB
constexpr size_t kPageBytes = 100 * 1000;
constexpr size_t kImageBytes = 250 * 1000;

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
  std::vector<std::pair<std::string, std::string>> files;  // member name, path
  uint64_t bytes = 0;
  std::string archive;  // packed once, for the unpacking runs

  Corpus() {
    NotesInit();
    if (const char* dir = std::getenv("ZIP_BENCH_DIR"); dir && *dir) {
      folder = dir;
      keep = true;
    } else {
      char name[] = "/tmp/tolva-zip-bench-XXXXXX";
      if (!::mkdtemp(name)) std::abort();
      folder = name;
    }
    const std::string src = folder + "/files";
    fs::create_directories(src + "/Text");
    fs::create_directories(src + "/Images");
    std::mt19937 gen(20240601);
    auto put = [&](const std::string& member, const std::string& data) {
      const std::string path = src + "/" + member;
      std::ofstream(path, std::ios::binary) << data;
      files.emplace_back(member, path);
      bytes += data.size();
    };
    for (int i = 0; i < kPages; ++i) put("Text/page" + std::to_string(i) + ".html", MakePage(gen, i));
    for (int i = 0; i < kImages; ++i) put("Images/pic" + std::to_string(i) + ".png", MakeImage(gen));
    archive = folder + "/packed.zip";
    std::fprintf(stderr, "zip bench: %zu files, %.1f MB in %s\n", files.size(), double(bytes) / 1e6,
                 src.c_str());
  }
  ~Corpus() {
    std::error_code ec;
    if (!keep) fs::remove_all(folder, ec);
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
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
BENCHMARK(BM_PackInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
BENCHMARK(BM_PackToDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Load, open, list: what every unpacking run starts with.
bool OpenPacked(zipstorage& z) {
  if (LoadZipFile(&z, TheCorpus().archive.c_str()) != NOERROR || OpenZipReader(&z) != 0)
    return false;
  z.firstEntry = ListZipEntries(&z, 0);
  return z.firstEntry != nullptr;
}

void BM_UnpackInMemory(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  for (auto _ : state) {
    zipstorage z(session.get());
    if (!OpenPacked(z)) {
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
BENCHMARK(BM_UnpackInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UnpackToDisk(benchmark::State& state) {
  Corpus& c = TheCorpus();
  auto session = std::make_unique<LSXLsiSession>();
  const std::string out = c.folder + "/out";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    state.ResumeTiming();
    zipstorage z(session.get());
    if (!OpenPacked(z)) {
      state.SkipWithError("no packed archive (run BM_PackInMemory first)");
      break;
    }
    if (ExtractAllZipEntries(&z, 1, out.c_str()) != 0) state.SkipWithError("extraction failed");
    CloseZipReader(&z);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}
BENCHMARK(BM_UnpackToDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
