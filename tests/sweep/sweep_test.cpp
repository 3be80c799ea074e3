// One batch of the sweep: real inputs (pages of documentation packages, mails of mail
// libraries' test data and of the mail generator, real rich-text bodies) put into one
// database, then through every road the output matrix knows, each output opened by the
// matrix's readers (check_outputs.py, through check_sweep.py, which adds the accounting of each
// input's own words). The batch writes its faults and its road runs for the report; it fails
// only when it could not run (the report holds the faults to the open-faults list).
//
// TOLVA_SWEEP_INPUTS: the batch's inputs, one a line
// "key<TAB>kind<TAB>source<TAB>path<TAB>flags<TAB>name<TAB>root" (kind page, mail or richtext; flags:
// "html" for a mail with an HTML part, "box" for a mail box (a document per message; "html:K" when its
// message K, from 2, has an HTML part), "chain" for an input whose document also takes a chain of
// edits, "share=K/N" for one that takes one in N of the roads that read one document, "wide" for
// one of the whole run's wide draw, which takes the plain-text render alone; root: a
// page's site root, its package's documentation folder, which the import reads its pictures
// inside, SiteRoot=);
// TOLVA_SWEEP_RESULT: the JSON file the batch writes; TOLVA_SWEEP_THREADS: how many commands
// and readers run at once; TOLVA_SWEEP_EDITS: the edit matrix's program, which runs the chains
// (Edits.SweepChains) on a copy of the database; TOLVA_SWEEP_KEEP: a folder that keeps the
// batch's files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "matrix/roads.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace matrix;

struct Input {
  std::string key, kind, source, path, flags, root;
};

std::vector<Input> ReadInputs(const std::string& file) {
  std::vector<Input> inputs;
  for (const std::string& line : Split(tolva_test::ReadFile(file))) {
    std::vector<std::string> f = Split(line, '\t');
    if (f.size() < 4) continue;
    f.resize(7);
    inputs.push_back({f[0], f[1], f[2], f[3], f[4], f[6]});
  }
  return inputs;
}

// Whether the input's flags (words between blanks) hold `flag`.
bool HasFlag(const std::string& flags, const std::string& flag) {
  for (const std::string& f : Split(flags, ' '))
    if (f == flag) return true;
  return false;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class Sweep : public ::testing::Test, public Roads {
 protected:
  // An input flagged "share=K/N" takes one in N of the roads that read one document at a time:
  // the road that comes i-th in the plan is its when i + K is a multiple of N. Inputs of one
  // kind and source have every K in turn, so every such road still meets every source. The
  // collection roads take every input.
  void KeepShares(const std::vector<Input>& inputs) {
    std::map<std::string, std::pair<int, int>> shareOf;
    for (const Input& in : inputs) {
      int k = 0, n = 0;
      if (const size_t at = in.flags.find("share="); at != std::string::npos &&
                                                    std::sscanf(in.flags.c_str() + at, "share=%d/%d", &k, &n) == 2 && n > 1)
        shareOf[in.key] = {k, n};
    }
    // An input of the wide draw (flagged "wide") takes the plain-text render alone, and no road
    // of many documents.
    std::set<std::string> wide;
    for (const Input& in : inputs)
      if (HasFlag(in.flags, "wide")) wide.insert(in.key);
    // A batch of the wide draw alone runs nothing else (the demo's own views' roads neither).
    const bool allWide = !wide.empty() && wide.size() == inputs.size();
    std::erase_if(runs, [&](const RoadRun& run) {
      const bool plainText = run.documents.size() == 1 && run.command == "render" && run.format == "Plain Text" &&
                             run.options.empty();
      return !plainText && (allWide || std::any_of(run.documents.begin(), run.documents.end(),
                                                   [&](const std::string& key) { return wide.count(key) > 0; }));
    });
    if (shareOf.empty()) return;
    std::map<std::string, int> place;  // each one-document road's place in the plan
    std::erase_if(runs, [&](const RoadRun& run) {
      if (run.documents.size() != 1 || run.command == "export" || run.command == "item export-ics") return false;
      // A mail box's message (KEY~mK) takes the share of its box.
      const std::string& key = run.documents[0];
      const size_t message = key.rfind("~m");
      auto share = shareOf.find(message != std::string::npos && key.find_first_not_of("0123456789", message + 2) ==
                                                                   std::string::npos
                                    ? key.substr(0, message)
                                    : key);
      if (share == shareOf.end()) return false;
      const int i = place.emplace(run.command + "|" + run.format + "|" + run.options, static_cast<int>(place.size()))
                        .first->second;
      return (i + share->second.first) % share->second.second != 0;
    });
  }
};

TEST_F(Sweep, Batch) {
  const std::string list = Env("TOLVA_SWEEP_INPUTS"), result = Env("TOLVA_SWEEP_RESULT");
  if (list.empty() || result.empty()) GTEST_SKIP() << "no batch: scripts/sweep runs the sweep";
  if (const std::string t = Env("TOLVA_SWEEP_THREADS"); !t.empty()) threads = std::max(1, std::atoi(t.c_str()));
  const std::vector<Input> inputs = ReadInputs(list);
  ASSERT_FALSE(inputs.empty()) << list;
  const auto started = std::chrono::steady_clock::now();

  // The demo database: the views the collection roads select by, beside the inputs.
  tolva_test::HostOutcome r = Tolva("demo");
  ASSERT_EQ(r.code, 0) << r.err;
  // An input the host refuses to take in is a fault of its own; it takes no road.
  std::string refused;
  std::vector<std::string> imports;  // key, command, seconds, peak KiB
  for (const Input& in : inputs) {
    Document d{.key = in.key, .title = {}, .page = in.kind == "page" ? in.path : ""};
    std::string words;
    if (in.kind == "page") {
      words = "import-html demo.nsf " + Quote(in.path);
      if (!in.root.empty()) words += " --options " + Quote("SiteRoot='" + in.root + "'");
    } else if (in.kind == "mail") {
      words = "item import-mail demo.nsf new " + Quote(in.path);
      d.mime = true;
      d.htmlPart = HasFlag(in.flags, "html");
    } else {
      words = "new demo.nsf " + Quote("Sweep rich text " + in.key + ".");
    }
    fs::create_directories(folder.Path("imports"));
    const std::string out = folder.Path("imports/" + std::to_string(imports.size()) + ".out"),
                      err = folder.Path("imports/" + std::to_string(imports.size()) + ".err");
    Took took = Parallel(words, err, out);
    std::string said = tolva_test::ReadFile(err);
    const std::string printed = tolva_test::ReadFile(out);
    if (took.code == 0 && in.kind == "richtext") {
      d.note = std::to_string(std::atoi(printed.c_str()));
      const Took step = Parallel("chunk demo.nsf " + d.note + " Body Everything import-file " + Quote(in.path), err);
      took.code = step.code, took.seconds += step.seconds, took.peakKib = std::max(took.peakKib, step.peakKib);
      said += tolva_test::ReadFile(err);
    }
    imports.push_back(Json(in.key) + "," + Json(words.substr(0, words.find(" demo.nsf"))) + "," +
                      std::to_string(took.seconds) + "," + std::to_string(took.peakKib) + "," +
                      std::to_string(took.code));
    // A file that is no mail (no header field first) is refused, naming why; taking it in is the
    // fault.
    if (in.flags.find("noheaders") != std::string::npos) {
      if (took.code == 0 || said.find("has no mail headers") == std::string::npos)
        refused += (refused.empty() ? "" : ",") +
                   Json(in.key + " | " + words.substr(0, words.find(" demo.nsf")) +
                        " | host: a file with no mail header was not refused as no mail: exit code " +
                        std::to_string(took.code) + ": " + said.substr(0, 400));
      continue;
    }
    if (took.code != 0) {
      refused += (refused.empty() ? "" : ",") +
                 Json(in.key + " | " + words.substr(0, words.find(" demo.nsf")) + " | host: exit code " +
                      std::to_string(took.code) + ": " + said.substr(0, 400));
      continue;
    }
    if (in.kind == "page") d.note = printed.substr(0, printed.find('\t'));
    d.warnings = said;
    d.wordsOnly = HasFlag(in.flags, "wide");
    if (in.kind != "mail") {
      docs.push_back(d);
      continue;
    }
    // A mail's note id is the last line printed; a mail box gives a document per message, their
    // ids one a line: the first message keeps the input's key, message K (from 2) is KEY~mK,
    // each held to its own message's words (check_sweep.py).
    std::vector<std::string> ids;
    for (const std::string& line : Split(printed))
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
    if (ids.empty()) ids.push_back("0");
    if (!HasFlag(in.flags, "box")) ids = {ids.back()};
    for (size_t k = 0; k < ids.size(); ++k) {
      Document m = d;
      m.note = ids[k];
      if (k > 0) {
        m.key = in.key + "~m" + std::to_string(k + 1);
        m.htmlPart = HasFlag(in.flags, "html:" + std::to_string(k + 1));
      }
      docs.push_back(m);
    }
  }
  // Each document's UNID and title as the collection lists them.
  r = Tolva("collection demo.nsf --formula 'SELECT @All'");
  ASSERT_EQ(r.code, 0) << r.err;
  for (Document& d : docs)
    for (const std::string& line : Split(r.out))
      if (line.substr(0, line.find('\t')) == d.note) d.unid = line.substr(line.find('\t') + 1, 32);
  tolva_test::WriteFile(folder.Path("view.json"), "{\"Subject\":\"x\"}");
  r = Tolva("json add-view demo.nsf view.json --name Docs");
  ASSERT_EQ(r.code, 0) << r.err;

  if (!docs.empty()) {
    ASSERT_NO_FATAL_FAILURE(PlanRoads());
    KeepShares(inputs);
    RunRoads();
  }
  const double roadsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The chains of edits, on a copy of the database the roads read.
  std::string chains;
  if (const std::string edits = Env("TOLVA_SWEEP_EDITS"); !edits.empty()) {
    std::string listed;
    for (const Document& d : docs)
      for (const Input& in : inputs)
        if (in.key == d.key && in.flags.find("chain") != std::string::npos) listed += d.key + "\t" + d.note + "\n";
    if (!listed.empty()) {
      // The data folder as the demo left it (the edits' sample words name its pictures), without
      // the roads' own copies of the database.
      chains = folder.Path("chains");
      fs::create_directories(chains + "/data");
      for (const auto& e : fs::directory_iterator(folder.Path("data")))
        if (e.path().filename() != "roads" && e.path().filename() != "tolva.log")
          fs::copy(e.path(), chains + "/data/" + e.path().filename().string(), fs::copy_options::recursive);
      tolva_test::WriteFile(chains + "/documents.tsv", listed);
      std::string out;
      const int code = tolva_test::RunCommand("cd " + Quote(chains) + " && TOLVA_EDITS_SWEEP=" + Quote(chains) + " " +
                                                  Quote(edits) + " --gtest_filter=Edits.SweepChains 2>&1",
                                              &out);
      EXPECT_EQ(code, 0) << out;
    }
  }
  const double chainsSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - roadsSeconds;
  std::string manifest = Manifest();
  // The inputs beside the documents: where each came from, for the accounting of its words.
  std::string sources;
  for (const Input& in : inputs)
    sources += (sources.empty() ? "" : ",\n") + std::string("{\"key\":") + Json(in.key) + ",\"kind\":" +
               Json(in.kind) + ",\"source\":" + Json(in.source) + ",\"path\":" + Json(in.path) +
               ",\"root\":" + Json(in.root) + "}";
  manifest.insert(manifest.rfind('}'), ",\n\"inputs\":[" + sources + "],\n\"refused\":[" + refused +
                                           "],\n\"imports\":[" + [&] {
                                             std::string j;
                                             for (const std::string& i : imports) j += (j.empty() ? "[" : ",[") + i + "]";
                                             return j;
                                           }() + "],\n\"roads_seconds\":" + std::to_string(roadsSeconds) +
                                           ",\n\"chains\":" + Json(chains) +
                                           ",\"chains_seconds\":" + std::to_string(chainsSeconds));
  tolva_test::WriteFile(folder.Path("manifest.json"), manifest);
  std::string report;
  const int rc = tolva_test::RunCommand("cd " + Quote(folder.root()) + " && /usr/bin/python3 " +
                                            Quote(std::string(TOLVA_SWEEP) + "/check_sweep.py") +
                                            " manifest.json " + Quote(result) + " 2>&1",
                                        &report);
  std::cout << report;
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "the checker ended with " << rc;
  if (const std::string keep = Env("TOLVA_SWEEP_KEEP"); !keep.empty()) {
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::copy(folder.root(), keep, fs::copy_options::recursive, ec);
  }
}

}  // namespace
