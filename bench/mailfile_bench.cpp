// The mail reader against the length of its address lists: a short mail whose To: holds 8,000
// and 64,000 addresses (ten a line, as mailers fold them) read into a fresh note
// (BM_ImportMailAddresses; the note is made outside the timing). The list is put together once,
// so the time per address (time_per_address, in seconds) should stay flat as the list grows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "convert/mailfile.h"
#include "data_folder.h"
#include "platform/item.h"
#include "platform/notes.h"
#include "tolva/session.h"

namespace {

struct Setup {
  DBHANDLE db = 0;
  std::unique_ptr<LSXLsiSession> session;
  Setup() {
    bench_folder::MakeDataFolder("tolva-mailfile-bench");
    if (NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR || NSFDbOpen("bench.nsf", &db) != NOERROR)
      std::abort();
    session = std::make_unique<LSXLsiSession>();
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

std::string MailTo(int addresses) {
  std::string mail = "To: ";
  for (int i = 1; i <= addresses; ++i)
    mail += (i > 1 ? (i % 10 == 1 ? ",\r\n " : ", ") : "") + std::string("person") + std::to_string(i) +
            "@example.org";
  return mail + "\r\nFrom: a@example.org\r\nSubject: many\r\n\r\nwords\r\n";
}

void BM_ImportMailAddresses(benchmark::State& state) {
  Setup& s = TheSetup();
  const int addresses = int(state.range(0));
  const std::string mail = MailTo(addresses);
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = 0;
    NSFNoteCreate(s.db, &note);
    state.ResumeTiming();
    if (ImportMailText(s.session.get(), note, mail) != NOERROR) state.SkipWithError("mail not imported");
    state.PauseTiming();
    if (NSFItemGetTextListEntries(note, "SendTo") != addresses) state.SkipWithError("addresses lost");
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * addresses);
  state.counters["time_per_address"] = benchmark::Counter(
      double(addresses), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportMailAddresses)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
