// Views and full text over 10,000 documents: building and reading a categorized view, reading
// a kept one, full-text queries and indexing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data_folder.h"
#include "platform/notes.h"

namespace {

// Times views and full-text search on one generated database. Data builds it on first use, with
// 10,000 documents, 1,000 responses and the view note that MakeView assembles field by field, and
// the benchmarks take the open handle and the view's ID from there before their timed loops.
// ReadAll pages through a collection for the two benchmarks that read the view. The database is
// shared and BM_UpdateViewAfterOneChange writes to it, so what a benchmark sees can depend on
// which ones ran before it.
constexpr int kDocuments = 10000;
// The generator picks with next() % 16, so the list has to keep 16 words or that number must
// change with it. The queries at the end also rely on words from here.
const char* const kWords[] = {"garden", "budget", "report", "meeting", "project", "invoice", "travel",
                              "contract", "review", "planning", "quarter", "summary", "customer",
                              "delivery", "schedule", "payment"};

void Check(STATUS s) {
  if (s != NOERROR) std::abort();
}

// Low byte first whatever the machine: 0x001A becomes 1A 00.
void Put(std::string* b, WORD w) {
  b->push_back(char(w & 0xFF));
  b->push_back(char(w >> 8));
}

// A view note as the library stores one: Category categorized, Subject sorted, Number shown.
NOTEID MakeView(DBHANDLE db) {
  struct Col {
    const char* item;
    WORD flags;
  } cols[] = {{"Category", VCF_SORTED | VCF_CATEGORIZED}, {"Subject", VCF_SORTED}, {"Number", 0}};
  NOTEHANDLE n = 0;
  Check(NSFNoteCreate(db, &n));
  WORD cls = NOTE_CLASS_VIEW;
  // The class is set before the update so that the note is stored as a view and not as a document.
  NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
  NSFItemSetText(n, "$TITLE", "By Category", MAXWORD);
  FORMULAHANDLE sel = 0;
  WORD len = 0;
  Check(NSFFormulaCompile(nullptr, 0, "SELECT @All", MAXWORD, &sel, &len, nullptr, nullptr, nullptr, nullptr,
                          nullptr));
  // Adds each column's item to the compiled selection formula. This makes the formula longer, so
  // its size is read only afterwards.
  for (const Col& c : cols) Check(NSFFormulaSummaryItem(sel, c.item, MAXWORD));
  WORD size = 0;
  Check(NSFFormulaGetSize(sel, &size));
  Check(NSFItemAppend(n, ITEM_SUMMARY, "$Formula", MAXWORD, TYPE_FORMULA, OSLockObject(sel), size));
  OSUnlockObject(sel);
  OSMemFree(sel);

  // The table header is 10 bytes: version, a zero byte and four words, the first of them the
  // number of columns, which must match `cols`.
  std::string vf = {char(VIEW_FORMAT_VERSION), 0};
  Put(&vf, 3);
  Put(&vf, 0);
  Put(&vf, 0x001A);
  Put(&vf, 0);
  for (const Col& c : cols) {
    std::string rec(32, '\0');
    // Seven words fill the first 14 of the record's 32 bytes and the rest stay zero. The third is
    // the length of the item name; the zero lengths after it mean that no title, formula or
    // constant follows for the column.
    WORD fields[] = {VIEW_COLUMN_FORMAT_SIGNATURE, c.flags, WORD(std::strlen(c.item)), 0, 0, 0, 64};
    std::memcpy(rec.data(), fields, sizeof fields);
    vf += rec;
  }
  // The names are packed in column order with no separator, so only the lengths in the records
  // above (8, 7 and 6) tell where one ends.
  for (const Col& c : cols) vf += c.item;
  vf += std::string(38, '\0');
  vf += std::string(3 * 24, '\0');
  Check(NSFItemAppend(n, ITEM_SUMMARY, "$ViewFormat", MAXWORD, TYPE_VIEW_FORMAT, vf.data(), DWORD(vf.size())));

  std::string co;
  // The total length in bytes: a 6-byte header, two descriptors of 7 bytes and the 15 characters
  // of the two names, 35 in all.
  Put(&co, WORD(6 + 2 * 7 + 15));
  Put(&co, 2);
  co.push_back(0);
  co.push_back(char(COLLATION_SIGNATURE));
  // Each descriptor ends in the offset and length of its name within the text that follows: 0 and
  // 8 for Category, 8 and 7 for Subject. Renaming an item means changing these, the text and the
  // total together.
  const BYTE desc[] = {COLLATE_STANDARD, COLLATE_DESCRIPTOR_SIGNATURE, COLLATE_TYPE_CATEGORY, 0, 0, 8, 0,
                       COLLATE_STANDARD, COLLATE_DESCRIPTOR_SIGNATURE, COLLATE_TYPE_KEY,      8, 0, 7, 0};
  co.append(reinterpret_cast<const char*>(desc), sizeof desc);
  co += "CategorySubject";
  Check(NSFItemAppend(n, ITEM_SUMMARY, "$Collation", MAXWORD, TYPE_COLLATION, co.data(), DWORD(co.size())));
  Check(NSFNoteUpdate(n, 0));
  NOTEID id = 0;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  NSFNoteClose(n);
  return id;
}

struct Fixture {
  DBHANDLE db = 0;
  NOTEID view = 0;
};

// One database for the whole run: 10,000 documents (every tenth with a response) and the view.
const Fixture& Data() {
  // The handle in the fixture stays open for the rest of the run, so the benchmarks must not close
  // it.
  static const Fixture f = [] {
    bench_folder::MakeDataFolder("tolva-bench");
    Fixture fx;
    Check(NSFDbCreate("views.nsf", DBCLASS_NOTEFILE, TRUE));
    Check(NSFDbOpen("views.nsf", &fx.db));
    // A fixed seed, so that runs work on the same text and can be compared.
    unsigned seed = 12345;
    auto next = [&] {  // the high bits of a linear congruential generator
      seed = seed * 1103515245u + 12345u;
      // The lowest four bits of `seed` repeat every 16 calls, and next() % 16 on them would pick
      // words in a fixed cycle. The shift drops them.
      return seed >> 8;
    };
    for (int i = 0; i < kDocuments; ++i) {
      NOTEHANDLE n = 0;
      Check(NSFNoteCreate(fx.db, &n));
      std::string cat = std::string("Category ") + kWords[next() % 16];
      std::string subject = std::string(kWords[next() % 16]) + " " + std::to_string(next() % 100000);
      std::string body;
      // Common words, and rarer ones ("tok" and a number below 5,000) that pick out a few
      // documents each.
      for (int w = 0; w < 40; ++w) {
        // Ten of the 40 words are rare ones (w = 3, 7, ... 39). Over all documents that is 100,000
        // draws from 5,000, about 20 for each.
        body += w % 4 == 3 ? "tok" + std::to_string(next() % 5000) : std::string(kWords[next() % 16]);
        body += w % 10 == 9 ? ". " : " ";
      }
      double number = i;
      NSFItemSetText(n, "Category", cat.c_str(), MAXWORD);
      NSFItemSetText(n, "Subject", subject.c_str(), MAXWORD);
      NSFItemSetNumber(n, "Number", &number);
      DHANDLE ctx = 0;
      Check(CompoundTextCreate(n, "Body", &ctx));
      Check(CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, body.c_str(), MAXDWORD, nullptr));
      // Closing the context puts the rich text into the note, so it comes before the update.
      Check(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0));
      Check(NSFNoteUpdate(n, 0));
      if (i % 10 == 0) {
        ORIGINATORID oid{};
        // Read after the parent's update, so the response refers to the ID the parent was stored
        // with. The reference list is a count of 1 and then the UNID, which is the head of the
        // originator ID.
        NSFNoteGetInfo(n, _NOTE_OID, &oid);
        NOTEHANDLE r = 0;
        Check(NSFNoteCreate(fx.db, &r));
        NSFItemSetText(r, "Subject", ("re: " + subject).c_str(), MAXWORD);
        std::string ref;
        Put(&ref, 1);
        ref.append(reinterpret_cast<const char*>(&oid), sizeof(UNID));
        Check(NSFItemAppend(r, ITEM_SUMMARY, "$REF", MAXWORD, TYPE_NOTEREF_LIST, ref.data(), DWORD(ref.size())));
        Check(NSFNoteUpdate(r, 0));
        NSFNoteClose(r);
      }
      NSFNoteClose(n);
    }
    fx.view = MakeView(fx.db);
    return fx;
  }();
  return f;
}

// Reads every row in pages of 30 with the fields the library asks for; answers the rows read.
size_t ReadAll(HCOLLECTION h) {
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  size_t rows = 0;
  for (bool first = true;; first = false) {
    DHANDLE buf = 0;
    DWORD returned = 0;
    // The first page starts on the row at `pos` and skips nothing. The call moves `pos` to the
    // last row read, so later pages skip 1; without that, each would repeat the last row of the
    // page before.
    Check(NIFReadEntries(h, &pos, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, 30,
                         READ_MASK_NOTEUNID | READ_MASK_NOTECLASS | READ_MASK_INDENTLEVELS | READ_MASK_SUMMARYVALUES,
                         &buf, nullptr, nullptr, &returned, nullptr));
    if (buf) OSMemFree(buf);
    if (!returned) break;
    rows += returned;
  }
  return rows;
}

void BM_OpenAndReadViewFromScratch(benchmark::State& state) {
  const Fixture& f = Data();
  size_t rows = 0;
  for (auto _ : state) {
    HCOLLECTION h = 0;
    Check(NIFOpenCollection(f.db, f.db, f.view, OPEN_REBUILD_INDEX, &h));
    rows = ReadAll(h);
    NIFCloseCollection(h);
  }
  state.counters["rows"] = double(rows);
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_OpenAndReadViewFromScratch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpenAndReadKeptView(benchmark::State& state) {
  const Fixture& f = Data();
  HCOLLECTION warm = 0;
  // Opened and closed once before the loop so that the index exists and its building is not timed.
  Check(NIFOpenCollection(f.db, f.db, f.view, 0, &warm));
  NIFCloseCollection(warm);
  for (auto _ : state) {
    HCOLLECTION h = 0;
    Check(NIFOpenCollection(f.db, f.db, f.view, 0, &h));
    benchmark::DoNotOptimize(ReadAll(h));
    NIFCloseCollection(h);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_OpenAndReadKeptView)->Unit(benchmark::kMillisecond);

void BM_UpdateViewAfterOneChange(benchmark::State& state) {
  const Fixture& f = Data();
  HCOLLECTION h = 0;
  Check(NIFOpenCollection(f.db, f.db, f.view, 0, &h));
  // The first document stored in the file. The same one is changed in each round.
  NOTEID id = 4;
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE n = 0;
    Check(NSFNoteOpen(f.db, id, 0, &n));
    NSFItemSetText(n, "Subject", ("changed " + std::to_string(state.iterations())).c_str(), MAXWORD);
    Check(NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
    // Changing and storing the document is left out of the time; only bringing the open collection
    // up to date is measured.
    state.ResumeTiming();
    Check(NIFUpdateCollection(h));
  }
  NIFCloseCollection(h);
}
BENCHMARK(BM_UpdateViewAfterOneChange)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FullTextIndexFromScratch(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) Check(FTIndex(f.db, FT_INDEX_REINDEX, nullptr, nullptr));
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_FullTextIndexFromScratch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullTextQuery(benchmark::State& state, const char* query) {
  const Fixture& f = Data();
  // Brings the index up to date outside the timed loop, so the query can run alone or after
  // documents have changed.
  Check(FTIndex(f.db, 0, nullptr, nullptr));
  DHANDLE search = 0;
  Check(FTOpenSearch(&search));
  DWORD count = 0;
  for (auto _ : state) {
    DHANDLE table = 0;
    Check(FTSearch(f.db, &search, 0, query, FT_SEARCH_SET_COLL, 0, 0, &count, &table, nullptr));
    IDDestroyTable(table);
  }
  FTCloseSearch(search);
  state.counters["found"] = double(count);
}
BENCHMARK_CAPTURE(BM_FullTextQuery, common_word, "invoice")->Unit(benchmark::kMillisecond);
// Each rare word is drawn about 20 times, so this finds around 40 documents, where "invoice" is in
// roughly 86 percent of the bodies (1 - (15/16)^30).
BENCHMARK_CAPTURE(BM_FullTextQuery, rare_words, "tok123 OR tok4567")->Unit(benchmark::kMillisecond);
// tok1* covers 1, 10-19, 100-199 and 1000-1999, which is 1,111 of the 5,000 numbers, so the NOT
// part rules out about nine documents in ten.
BENCHMARK_CAPTURE(BM_FullTextQuery, phrase_and_not, "\"garden budget\" AND NOT tok1*")->Unit(benchmark::kMillisecond);
// Among the 16 words, pay* fits only payment and *ivery only delivery.
BENCHMARK_CAPTURE(BM_FullTextQuery, wildcard_field, "[Subject] CONTAINS pay* OR *ivery")->Unit(benchmark::kMillisecond);

}  // namespace
