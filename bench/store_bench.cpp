// The store: writing 10,000 small documents (one update each) beside a plain SQLite loop that
// writes the same rows (one transaction per document, WAL, synchronous=NORMAL), and reading
// them back; a long text list read entry by entry.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data_folder.h"
#include "platform/notes.h"

namespace {

// Measures what the library's note calls cost beside bare SQLite for the same 10,000 documents.
// WriteDocuments creates a file and stores five items per note with one update each, while
// WriteRowsPlain lets the library create the file and then inserts matching rows itself, so the
// gap between them is the work done above the database. The read benchmark opens stored notes by
// ID, and the last one walks a text list held in an open note. All share one folder, which
// DataFolder makes on its first call, so each benchmark calls it before it touches a database.
constexpr int kDocuments = 10000;

// A data folder of its own for the whole run.
const std::string& DataFolder() {
  static const std::string folder = bench_folder::MakeDataFolder("tolva-bench").root;
  return folder;
}

// Creating the file is part of what the write benchmark times, as it is for WriteRowsPlain.
// BM_ReadSmallDocuments opens the notes by number and so depends on this loop storing them in
// order, into a new file, with IDs 4, 8, 12 and so on.
void WriteDocuments(const char* path) {
  NSFDbCreate(path, DBCLASS_NOTEFILE, TRUE);
  DBHANDLE db = 0;
  if (NSFDbOpen(path, &db)) std::abort();
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  for (int i = 0; i < kDocuments; ++i) {
    NOTEHANDLE n = 0;
    NSFNoteCreate(db, &n);
    std::string subject = "Document number " + std::to_string(i);
    double number = i * 1.5;
    NSFItemSetText(n, "Form", "Memo", MAXWORD);
    NSFItemSetText(n, "Subject", subject.c_str(), MAXWORD);
    NSFItemSetNumber(n, "Amount", &number);
    NSFItemSetTime(n, "Due", &now);
    NSFItemAppendTextList(n, "Tags", "alpha", MAXWORD, TRUE);
    NSFItemAppendTextList(n, "Tags", "beta", MAXWORD, TRUE);
    if (NSFNoteUpdate(n, 0)) std::abort();
    NSFNoteClose(n);
  }
  NSFDbClose(db);
}

void BM_WriteSmallDocuments(benchmark::State& state) {
  DataFolder();
  for (auto _ : state) WriteDocuments("bench-write.nsf");
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_WriteSmallDocuments)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The peer: the same rows through SQLite alone ----

using Bytes = std::vector<unsigned char>;

void Put(Bytes& b, const void* p, size_t n) {
  const auto* c = static_cast<const unsigned char*>(p);
  b.insert(b.end(), c, c + n);
}
// Writes the word in the machine's own byte order. WriteRowsPlain reads the type back low byte
// first, so the two agree on a little-endian machine.
void PutWord(Bytes& b, WORD w) { Put(b, &w, sizeof w); }

Bytes TextValue(const std::string& t) {
  Bytes b;
  PutWord(b, TYPE_TEXT);
  Put(b, t.data(), t.size());
  return b;
}

// Any other result ends the process. A statement stepped to its end answers SQLITE_DONE, not
// SQLITE_OK, so those calls pass it as `want`.
void Check(int rc, int want = SQLITE_OK) {
  if (rc != want) std::abort();
}

// One document per transaction: its note row and its five item rows, with the same indexes
// (the file is made by NSFDbCreate), prepared statements and WAL with synchronous=NORMAL.
void WriteRowsPlain(const char* name) {
  NSFDbCreate(name, DBCLASS_NOTEFILE, TRUE);
  const std::string path = DataFolder() + "/data/" + name;
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  // The journal mode is kept in the file, but synchronous belongs to this connection and has to be
  // set each time one is opened.
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr));
  sqlite3_stmt *begin, *commit, *note, *item;
  Check(sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr));
  Check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr));
  // ?1 fills both the ID and the change number and ?3 all four time columns, so three bound values
  // cover the row.
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO notes(note_id, unid, sequence, sequence_time, class, flags, "
                           "created, modified, added, change) VALUES (?1, ?2, 1, ?3, 1, 0, ?3, ?3, ?3, ?1)",
                           -1, &note, nullptr));
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO items(note_id, seq, name, flags, type, value) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &item, nullptr));
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  Bytes due;
  PutWord(due, TYPE_TIME);
  Put(due, &now, sizeof now);
  // A text list is its type, the number of entries, the length of each, then the characters with
  // nothing between them: lengths 5 and 4 cut the 9 bytes into alpha and beta.
  Bytes tags;
  PutWord(tags, TYPE_TEXT_LIST);
  PutWord(tags, 2);
  PutWord(tags, 5);
  PutWord(tags, 4);
  Put(tags, "alphabeta", 9);
  for (int i = 0; i < kDocuments; ++i) {
    // IDs run 4, 8, 12 up to 40,000, the same steps BM_ReadSmallDocuments takes.
    const int64_t id = 4 * (i + 1);
    unsigned char unid[16];
    std::memcpy(unid, &i, sizeof i);
    std::memcpy(unid + 8, &now, sizeof now);
    double number = i * 1.5;
    Bytes amount;
    PutWord(amount, TYPE_NUMBER);
    Put(amount, &number, sizeof number);
    const Bytes values[] = {TextValue("Memo"), TextValue("Document number " + std::to_string(i)),
                            amount, due, tags};
    const char* names[] = {"Form", "Subject", "Amount", "Due", "Tags"};
    Check(sqlite3_step(begin), SQLITE_DONE);
    // A statement that was stepped and not reset refuses new bindings, so each one is reset right
    // after its step.
    sqlite3_reset(begin);
    sqlite3_bind_int64(note, 1, id);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so `unid`, `now` and the item
    // values must stay in place and unchanged until the step is done.
    sqlite3_bind_blob(note, 2, unid, sizeof unid, SQLITE_STATIC);
    sqlite3_bind_blob(note, 3, &now, sizeof now, SQLITE_STATIC);
    Check(sqlite3_step(note), SQLITE_DONE);
    sqlite3_reset(note);
    for (int k = 0; k < 5; ++k) {
      sqlite3_bind_int64(item, 1, id);
      sqlite3_bind_int(item, 2, k);
      sqlite3_bind_text(item, 3, names[k], -1, SQLITE_STATIC);
      sqlite3_bind_int(item, 4, ITEM_SUMMARY);
      // The type column repeats the word at the head of the value: bytes 00 05 give 0 | 5 << 8 =
      // 0x0500.
      sqlite3_bind_int(item, 5, values[k][0] | values[k][1] << 8);
      sqlite3_bind_blob(item, 6, values[k].data(), int(values[k].size()), SQLITE_STATIC);
      Check(sqlite3_step(item), SQLITE_DONE);
      sqlite3_reset(item);
    }
    Check(sqlite3_step(commit), SQLITE_DONE);
    sqlite3_reset(commit);
  }
  // sqlite3_close answers SQLITE_BUSY while a prepared statement is left, and Check would then
  // abort, so all four are finalized first.
  for (sqlite3_stmt* s : {begin, commit, note, item}) sqlite3_finalize(s);
  Check(sqlite3_close(db));
}

void BM_WriteSmallDocumentsPlainSqlite(benchmark::State& state) {
  DataFolder();
  for (auto _ : state) WriteRowsPlain("bench-plain.nsf");
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_WriteSmallDocumentsPlainSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSmallDocuments(benchmark::State& state) {
  DataFolder();
  // Lets later calls in the same process reuse the file. The first call writes it before the timed
  // loop starts.
  static bool written = false;
  if (!written) {
    WriteDocuments("bench-read.nsf");
    written = true;
  }
  DBHANDLE db = 0;
  if (NSFDbOpen("bench-read.nsf", &db)) std::abort();
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDocuments; ++i) {
      NOTEHANDLE n = 0;
      if (NSFNoteOpen(db, NOTEID(4 * (i + 1)), 0, &n)) std::abort();
      char subject[64];
      bytes += NSFItemGetText(n, "Subject", subject, sizeof subject);
      double amount = 0;
      NSFItemGetNumber(n, "Amount", &amount);
      TIMEDATE due;
      NSFItemGetTime(n, "Due", &due);
      bytes += NSFItemGetTextListEntries(n, "Tags");
      NSFNoteClose(n);
    }
  }
  benchmark::DoNotOptimize(bytes);
  NSFDbClose(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}
BENCHMARK(BM_ReadSmallDocuments)->Unit(benchmark::kMillisecond)->Iterations(5);

// A list of 2,000 addresses read entry by entry, as a mail head's expansion walks SendTo: each
// entry found where it lies, the list never copied whole.
void BM_TextListEntryByEntry(benchmark::State& state) {
  // The note is never updated into the file: the list is built in the open note before the loop,
  // and only the lookups are timed.
  DataFolder();
  NSFDbCreate("bench-list.nsf", DBCLASS_NOTEFILE, TRUE);
  DBHANDLE db = 0;
  if (NSFDbOpen("bench-list.nsf", &db)) std::abort();
  NOTEHANDLE n = 0;
  NSFNoteCreate(db, &n);
  constexpr WORD kEntries = 2000;
  for (WORD i = 0; i < kEntries; ++i) {
    const std::string address = "person" + std::to_string(i) + "@example.com";
    NSFItemAppendTextList(n, "SendTo", address.c_str(), MAXWORD, TRUE);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    char entry[256];
    // A lookup that walked the list from its start would step over 0 + 1 + ... + 1999 = 1,999,000
    // entries in one pass, so such a change would show clearly in the time per entry.
    for (WORD i = 0; i < kEntries; ++i) bytes += NSFItemGetTextListEntry(n, "SendTo", i, entry, sizeof entry);
  }
  benchmark::DoNotOptimize(bytes);
  NSFNoteClose(n);
  NSFDbClose(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_TextListEntryByEntry)->Unit(benchmark::kMillisecond);

}  // namespace
