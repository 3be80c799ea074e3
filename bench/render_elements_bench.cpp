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
#include "platform/note.h"
#include "records/le.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Tables of three by three cells with a line of text each, and a small GIF after each table.
std::vector<std::vector<BYTE>> TableAndImageValues(size_t* records) {
  static const BYTE kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  std::vector<std::vector<BYTE>> values;
  std::vector<BYTE> value;
  size_t total = 0;
  *records = 0;
  auto add = [&](const std::vector<BYTE>& r) {
    const size_t padded = (r.size() + 1) & ~size_t{1};
    if (value.size() > 2 && value.size() + padded > kValueCloseAt) {
      values.push_back(std::move(value));
      value.clear();
    }
    if (value.empty()) value = {1, 0};
    value.insert(value.end(), r.begin(), r.end());
    if (r.size() & 1) value.push_back(0);
    total += padded;
    ++*records;
  };
  auto longRecord = [](BYTE signature, size_t length) {
    std::vector<BYTE> r(length, 0);
    r[0] = signature;
    WriteDwordLE(r.data(), 2, static_cast<DWORD>(length));
    return r;
  };
  std::vector<BYTE> def(70, 0);
  WriteWordLE(def.data(), 0, 0xFF82);
  WriteWordLE(def.data(), 2, 70);
  WriteWordLE(def.data(), 4, 1);
  add(def);
  for (unsigned t = 0; total < bench::kItemBytes; ++t) {
    std::vector<BYTE> begin(14, 0);
    begin[0] = 163;
    begin[1] = 14;
    add(begin);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        std::vector<BYTE> cell(18, 0);
        cell[0] = 164;
        cell[1] = 18;
        cell[2] = static_cast<BYTE>(row);
        cell[3] = static_cast<BYTE>(col);
        WriteWordLE(cell.data(), 4, static_cast<WORD>(col * 1440));
        WriteWordLE(cell.data(), 6, static_cast<WORD>(col * 1440 + 1440));
        cell[10] = 0x55;
        add(cell);
        add({131, 4, 1, 0});
        std::vector<BYTE> text(8 + 40 + (t + row + col) % 60, static_cast<BYTE>('a' + (t + col) % 26));
        WriteWordLE(text.data(), 0, 0xFF85);
        WriteWordLE(text.data(), 2, static_cast<WORD>(text.size()));
        WriteDwordLE(text.data(), 4, 0x0A000001);
        add(text);
      }
    add({165, 2});
    add({129, 2});
    add({131, 4, 1, 0});
    add(longRecord(153, 28));
    std::vector<BYTE> header = longRecord(125, 24);
    WriteWordLE(header.data(), 6, 1);
    WriteWordLE(header.data(), 8, 1);
    WriteWordLE(header.data(), 10, 1);
    WriteDwordLE(header.data(), 12, sizeof kGif);
    add(header);
    std::vector<BYTE> segment = longRecord(124, 10 + sizeof kGif);
    WriteWordLE(segment.data(), 6, sizeof kGif);
    WriteWordLE(segment.data(), 8, sizeof kGif);
    std::copy(kGif, kGif + sizeof kGif, segment.begin() + 10);
    add(segment);
    add({129, 2});
  }
  if (!value.empty()) values.push_back(std::move(value));
  return values;
}

// A data folder with a database holding one document per item kind; a session.
struct Fixture {
  std::string root;
  std::unique_ptr<LSXLsiSession> session;
  NOTEID paragraphs = 0, elements = 0;
  size_t paragraphBytes = 0, elementBytes = 0;

  Fixture() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tolva-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    std::ofstream(root + "/notes.ini") << "[Notes]\nDirectory=" << root << "/data\n";
    NotesInit((root + "/notes.ini").c_str());
    session = std::make_unique<LSXLsiSession>();
    DBHANDLE db = 0;
    if (NSFDbCreate("bench.nsf", 1, TRUE) || NSFDbOpen("bench.nsf", &db)) std::abort();
    size_t records = 0;
    paragraphs = Store(db, bench::BuildValues(&records), &paragraphBytes);
    elements = Store(db, TableAndImageValues(&records), &elementBytes);
    NSFDbClose(db);
  }
  static NOTEID Store(DBHANDLE db, const std::vector<std::vector<BYTE>>& values, size_t* bytes) {
    NOTEHANDLE note = 0;
    if (NSFNoteCreate(db, &note)) std::abort();
    *bytes = 0;
    for (const auto& v : values) {
      if (NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)))
        std::abort();
      *bytes += v.size() - 2;
    }
    if (NSFNoteUpdate(note, 0)) std::abort();
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }
  ~Fixture() {
    session.reset();
    NotesTerm();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Render(benchmark::State& state, bool elements) {
  Fixture& f = Shared();
  TolvaRTItem item(f.session.get());
  if (item.Connect("", "bench.nsf", elements ? f.elements : f.paragraphs, "Body", 0, nullptr)) std::abort();
  const std::string out = f.root + "/out.xhtml";
  const std::string options = "Charset=UTF-8 DataImages=Yes";
  size_t written = 0;
  for (auto _ : state) {
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    FILE* file = std::fopen(out.c_str(), "wb");
    chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()), nullptr, file,
                        nullptr, nullptr, nullptr);
    std::fclose(file);
    if (chunk->Status) state.SkipWithError("rendering failed");
    written = std::filesystem::file_size(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(elements ? f.elementBytes : f.paragraphBytes));
  state.counters["output_MB"] = static_cast<double>(written) / (1024.0 * 1024.0);
}

void BM_RenderParagraphItemToFile(benchmark::State& state) { Render(state, false); }
void BM_RenderTableImageItemToFile(benchmark::State& state) { Render(state, true); }

}  // namespace

BENCHMARK(BM_RenderParagraphItemToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderTableImageItemToFile)->Unit(benchmark::kMillisecond);
