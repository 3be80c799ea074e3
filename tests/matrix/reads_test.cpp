// The roads that only read (chunk queries, renderings, the item exports, every export format)
// over the demo database and mails that carry a file, lack their boundary or the words of their
// HTML alternative: run once each on a copy of the database that may not be written, then
// several times each beside one another, eight programs at a time, on the database itself.
// Every run succeeds, every run of a road writes what the others wrote, and neither database
// changes by a byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAtOnce = 8;
constexpr int kRunsBeside = 2;  // runs of each road on the writable database, all roads mixed

const char kHead[] = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";

// The mails the roads read, by key: their words must reach every output.
const std::map<std::string, std::string>& Mails() {
  static const std::map<std::string, std::string> mails = {
      {"attached", std::string(kHead) +
                       "Subject: With a file\r\nContent-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n"
                       "--mx\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nReads attached mail words.\r\n"
                       "--mx\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
                       "\r\nAAECAwQFBgcICQoLDA0ODw==\r\n--mx--\r\n"},
      {"noboundary", std::string(kHead) + "Subject: No boundary\r\nContent-Type: multipart/mixed\r\n\r\n"
                                          "Reads boundless mail words.\r\n"},
      {"emptyhtml", std::string(kHead) +
                        "Subject: Empty HTML\r\nContent-Type: multipart/alternative; boundary=\"al\"\r\n\r\n"
                        "--al\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nReads plain alternative words.\r\n"
                        "--al\r\nContent-Type: text/html; charset=utf-8\r\n\r\n\r\n--al--\r\n"},
  };
  return mails;
}

// `word` as one shell word.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ReadRoads : public ::testing::Test {
 protected:
  void SetUp() override { tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n"); }

  // The host started as a program of its own (the runs race as programs do) with the notes.ini
  // `ini`: its exit code; standard output into `out`, standard error into `err`.
  int Start(const std::string& ini, const std::string& args, const std::string& out, const std::string& err) {
    const char* bin = std::getenv("TOLVA_BIN");
    return tolva_test::RunCommand("(cd " + Quote(folder.root()) + " && NOTES_INI=" + Quote(ini) + " " +
                                  Quote(bin ? bin : "tolva") + " " + args + " >" + Quote(out) + " 2>" + Quote(err) +
                                  " </dev/null)");
  }

  tolva_test::TempDataFolder folder;
};

// One run of a road: the notes.ini that names its data folder, and the folder its outputs go to.
struct ReadRun {
  size_t road;
  std::string ini, folder;
  int status = -1;
};

TEST_F(ReadRoads, LeaveTheDatabaseAsItWasAndAgreeHoweverManyRunAtOnce) {
  tolva_test::HostOutcome r = tolva_test::RunHost(folder, "demo");
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::string> note;
  for (const auto& [key, text] : Mails()) {
    tolva_test::WriteFile(folder.Path(key + ".eml"), text);
    r = tolva_test::RunHost(folder, "item import-mail demo.nsf new " + key + ".eml");
    ASSERT_EQ(r.code, 0) << key << ": " << r.err;
    note[key] = r.out.substr(0, r.out.find('\n'));
  }
  const std::string a = note["attached"], n = note["noboundary"], e = note["emptyhtml"];
  // {out} is the run's own folder.
  const std::vector<std::string> roads = {
      "chunk demo.nsf " + a + " Body Everything count Paragraph",
      "chunk demo.nsf " + a + " Body 'Paragraph 1' get-text",
      "chunk demo.nsf " + n + " Body Everything get-text",
      "render demo.nsf " + a + " --format XHTML --out {out}/page.xhtml",
      "render demo.nsf " + n + " --format 'Plain Text' --out {out}/page.txt",
      "item export-html demo.nsf " + e + " Body {out}/page.html --format HTML --memo",
      "item export-mime demo.nsf " + a + " Body {out}/mail.eml",
      "item export-mime demo.nsf " + e + " Body {out}/page.mht",
      "item generate-mime demo.nsf " + a + " Body",
      "item mime-parts demo.nsf " + a + " Body --out {out}/parts.eml",
      "item export-epub demo.nsf " + a + " Body {out}/book.epub",
      "item dump demo.nsf " + a + " --export",
      "collection demo.nsf --formula 'SELECT @All'",
      "export demo.nsf --formula 'SELECT @All' --format csv --items Subject,Body --out {out}/x.csv",
      "export demo.nsf --formula 'SELECT @All' --format json --items Subject,Body",
      "export demo.nsf --formula 'SELECT @All' --format xml --items Subject,Body --out {out}/x.xml",
      "export demo.nsf --formula 'SELECT @All' --format html --items Subject,Body",
      "export demo.nsf --formula 'SELECT @All' --format eml --out {out}/m/x.eml",
      "export demo.nsf --formula 'SELECT @All' --format mht --out {out}/x.mht",
      "export demo.nsf --formula 'SELECT @All' --format html-files --out {out}/h/x.html",
      "export demo.nsf --formula 'SELECT @All' --format epub --out {out}/x.epub",
  };

  // A copy of the data folder whose database may not be written (no write bit counts even for
  // root), under the same name (pages name their database), and the databases' bytes.
  const std::string data = folder.Path("data/demo.nsf"), copy = folder.Path("readonly/demo.nsf");
  const std::string readOnlyIni = folder.Path("readonly.ini");
  fs::copy(folder.Path("data"), folder.Path("readonly"), fs::copy_options::recursive);
  ASSERT_EQ(::chmod(copy.c_str(), 0444), 0);
  tolva_test::WriteFile(readOnlyIni, "Directory=" + folder.Path("readonly") + "\n");
  const std::string stored = tolva_test::ReadFile(data), storedCopy = tolva_test::ReadFile(copy);

  // Each road once on the copy, then kRunsBeside times on the database, one road's runs apart
  // in the queue so that different roads meet.
  std::vector<ReadRun> runs;
  for (size_t i = 0; i < roads.size(); ++i) runs.push_back({i, readOnlyIni, "runs/ro/" + std::to_string(i)});
  for (int k = 0; k < kRunsBeside; ++k)
    for (size_t i = 0; i < roads.size(); ++i)
      runs.push_back({i, folder.ini(), "runs/" + std::to_string(k) + "/" + std::to_string(i)});
  auto start = [&](ReadRun& run) {
    fs::create_directories(folder.Path(run.folder));
    std::string words = roads[run.road];
    for (size_t at; (at = words.find("{out}")) != std::string::npos;) words.replace(at, 5, Quote(run.folder));
    run.status = Start(run.ini, words, folder.Path(run.folder + ".out"), folder.Path(run.folder + ".err"));
  };
  auto all = [&](size_t from, size_t to) {
    std::atomic<size_t> next{from};
    std::vector<std::thread> workers;
    for (int t = 0; t < kAtOnce; ++t)
      workers.emplace_back([&] {
        for (size_t j; (j = next++) < to;) start(runs[j]);
      });
    for (std::thread& w : workers) w.join();
  };
  all(0, roads.size());
  all(roads.size(), runs.size());

  EXPECT_TRUE(tolva_test::ReadFile(data) == stored) << "a read changed the database";
  EXPECT_TRUE(tolva_test::ReadFile(copy) == storedCopy) << "a read changed the read-only copy";
  for (const ReadRun& run : runs)
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << roads[run.road] << " (" << run.folder << "): " << tolva_test::ReadFile(folder.Path(run.folder + ".err"));

  // Every run of a road wrote what its run on the copy wrote, its standard output too: a zip's
  // members by content (a zip stamps them with the time), and what names the moment or the run
  // set aside (times, the ids of notes an export makes for itself, the output's own path).
  std::string report;
  const std::string script = R"(
import os, re, sys, zipfile
runs = sys.argv[1]
VARY = [(re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"), b"TIME"),
        (re.compile(rb"\w{3}, \d\d?\s+\w{3}\s+\d{4}\s+\d\d:\d\d:\d\d\s+[+-]\d{4}"), b"DATE"),
        (re.compile(rb"[0-9A-F]{16}"), b"ID")]
def settled(data, top):
    data = data.replace(top.encode(), b"RUN")
    for pattern, word in VARY:
        data = pattern.sub(word, data)
    return data
def tree(top):
    files = {}
    for d, _, names in os.walk(top):
        for name in names:
            path = os.path.join(d, name)
            rel = os.path.relpath(path, top)
            if zipfile.is_zipfile(path):
                with zipfile.ZipFile(path) as z:
                    for m in z.namelist():
                        files[rel + "!" + m] = settled(z.read(m), top)
            else:
                files[rel] = settled(open(path, "rb").read(), top)
    files["standard output"] = settled(open(top + ".out", "rb").read(), top)
    return files
ro = os.path.join(runs, "ro")
for road in sorted((r for r in os.listdir(ro) if os.path.isdir(os.path.join(ro, r))), key=int):
    first = tree(os.path.join(runs, "ro", road))
    for k in sorted(os.listdir(runs)):
        if k == "ro":
            continue
        other = tree(os.path.join(runs, k, road))
        for name in sorted(set(first) | set(other)):
            if first.get(name) != other.get(name):
                print("road %s, run %s: %s differs from the read-only run" % (road, k, name))
                break
)";
  tolva_test::WriteFile(folder.Path("compare.py"), script);
  EXPECT_EQ(tolva_test::RunCommand("cd " + Quote(folder.root()) + " && /usr/bin/python3 compare.py runs", &report), 0);
  EXPECT_EQ(report, "");
}

}  // namespace
