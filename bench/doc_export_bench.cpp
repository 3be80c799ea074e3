// The document exporters against the one-item exports they are built on, on the same 1,000
// documents of tests/tools/makedocs: the collection as one EPUB book, as HTML pages and as mail
// files (ExportToEPub, ExportToHTML, ExportToMailArchive of the collection) beside each
// document's Body exported alone (TolvaRTItem::ExportToEPub, ExportToHTML, ExportToMIME to
// .eml), all in this process. Counters: documents/s of each, and for the collection runs the
// ratio to the one-item runs of their kind (at least 0.5 is the aim: walking, naming and
// packaging cost no more than the renderings themselves).
#include <benchmark/benchmark.h>

#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "makedocs_lib.h"
#include "platform/database.h"
#include "platform/note.h"
#include "data_folder.h"
#include "platform/notes.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 1000;

using bench_folder::DataFolder;

const DataFolder& Data() {
  static const DataFolder f = [] {
    DataFolder folder = bench_folder::MakeDataFolder("tolva-docexport-bench");
    if (makedocs::Make("docs.nsf", kDocuments) != NOERROR) std::abort();
    return folder;
  }();
  return f;
}

// Documents per second of the last run of each kind, for the ratios.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

enum Kind { kEpub, kHtml, kMime };
const char* const kNames[] = {"epub", "html", "mime"};

void Report(benchmark::State& state, const std::string& key, double seconds, int documents) {
  const double rate = seconds > 0 ? documents / seconds : 0;
  Rates()[key] = rate;
  state.counters["docs_per_s"] = rate;
  const std::string other = key.rfind("item_", 0) == 0 ? "collection_" + key.substr(5) : "item_" + key.substr(11);
  if (key.rfind("collection_", 0) == 0 && Rates().count(other) && Rates()[other] > 0)
    state.counters["vs_one_item"] = rate / Rates()[other];
}

void BM_OneItemExports(benchmark::State& state) {
  const DataFolder& f = Data();
  const Kind kind = static_cast<Kind>(state.range(0));
  const fs::path out = fs::path(f.root) / ("item_" + std::string(kNames[kind]));
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    LSXLsiSession session;
    DBHANDLE db = 0;
    if (NSFDbOpen("docs.nsf", &db) != NOERROR) std::abort();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kDocuments; ++i) {
      NOTEHANDLE note = 0;
      if (NSFNoteOpen(db, static_cast<NOTEID>(4 * i), 0, &note) != NOERROR) continue;
      TolvaRTItem item(&session);
      item.ConnectBackend(note, "Body", 0);
      const std::string name = (out / std::to_string(i)).string();
      if (kind == kEpub) item.ExportToEPub((name + ".epub").c_str(), nullptr, nullptr, 0, nullptr);
      else if (kind == kHtml) item.ExportToHTML((name + ".html").c_str(), "HTML", nullptr, 0, nullptr);
      else item.ExportToMIME((name + ".eml").c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
      item.CleanupTraces();
      NSFNoteClose(note);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    NSFDbClose(db);
    if (std::distance(fs::directory_iterator(out), fs::directory_iterator()) != kDocuments)
      state.SkipWithError("a document was not written");
    state.SetIterationTime(seconds);
    Report(state, std::string("item_") + kNames[kind], seconds, kDocuments);
  }
}

void BM_CollectionExports(benchmark::State& state) {
  const DataFolder& f = Data();
  const Kind kind = static_cast<Kind>(state.range(0));
  const fs::path out = fs::path(f.root) / ("collection_" + std::string(kNames[kind]));
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    LSXLsiSession session;
    TolvaCollection c(&session);
    c.AddByFormula("", "docs.nsf", "SELECT @All", "");
    const auto start = std::chrono::steady_clock::now();
    int answer = 0;
    if (kind == kEpub)
      answer = c.ExportToEPub((out / "book.epub").c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr);
    else if (kind == kHtml)
      answer = c.ExportToHTML((out / "x.html").c_str(), "HTML", "", 0);
    else
      answer = c.ExportToMailArchive((out / "x.eml").c_str(), nullptr, "HTML", "", 0, "", 0, nullptr, nullptr,
                                     nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Pages and mail files: one file per document (and the book's one file).
    const long files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
    if (answer != 1 || files != (kind == kEpub ? 1 : kDocuments)) state.SkipWithError("the export failed");
    state.SetIterationTime(seconds);
    Report(state, std::string("collection_") + kNames[kind], seconds, kDocuments);
  }
}

}  // namespace

// One-item runs first, so the collection runs can report their ratio.
BENCHMARK(BM_OneItemExports)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionExports)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
