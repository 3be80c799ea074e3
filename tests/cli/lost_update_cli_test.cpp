// No edit loses another writer's change. Every command that edits a stored note is run with a
// second writer that changes the note between the command's read and its save (the platform's
// TOLVA_TEST_SECOND_WRITER seam, no timing): once, and the command runs again on the note as it
// is now, so the note ends with both changes; twice, and the command fails saying so, with
// nothing of its own saved and the other writer's change kept.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

struct HostRun {
  int code = -1;
  std::string out, err;
};

// The host in `dir` (its notes.ini there) with shell words `args`, after the settings `env`.
HostRun Host(const std::string& dir, const std::string& args, const std::string& env = "") {
  const char* bin = std::getenv("TOLVA_BIN");
  const std::string err = dir + "/stderr.txt";
  HostRun r;
  const int st = tolva_test::RunCommand("(cd '" + dir + "' && " + env + " NOTES_INI='" + dir + "/notes.ini' '" +
                                            (bin ? bin : "tolva") + "' " + args + " 2>'" + err + "' </dev/null)",
                                        &r.out);
  r.code = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = tolva_test::ReadFile(err);
  return r;
}

// A note as `item dump` shows it, without the second writer's mark `mark` ("" for none) and the
// times it holds of the commands' runs.
std::string Dump(const std::string& dir, const std::string& note, const std::string& mark, bool* marked) {
  const HostRun r = Host(dir, "item dump demo.nsf " + note);
  if (r.code != 0) return "dump failed: " + r.err;
  std::string text = r.out;
  const std::string member = ",\"SecondWriter\":\"" + mark + "\"";
  const size_t at = mark.empty() ? std::string::npos : text.find(member);
  *marked = at != std::string::npos;
  if (*marked) text.erase(at, member.size());
  // An attachment's time is the time it was attached, a MIME conversion's track the time it ran.
  return std::regex_replace(text, std::regex("\"(modified|\\$MIMETrack)\":\"[^\"]*\""), "\"$1\":\"\"");
}

struct Row {
  std::string command;  // the host's words, with {memo}, {rich}, {mail}, {image} for the fixture's notes
  std::string note;     // the note the command edits
};

// Every command that edits a stored note, with a call that succeeds on the fixture.
const std::vector<Row> kRows = {
    {"chunk demo.nsf {memo} Body 'Paragraph 2' append-text ' more'", "{memo}"},
    {"import-html demo.nsf data/samples/in.html --note {memo}", "{memo}"},
    {"attach demo.nsf {memo} data/samples/sample.json stored.json", "{memo}"},
    {"script demo.nsf data/samples/script.json --note {rich} --item Body --chunk 'Table 1' --save", "{rich}"},
    {"json update demo.nsf data/samples/update.json --note {memo}", "{memo}"},
    {"item append-fields-with-json demo.nsf {memo} Body data/fields.json", "{memo}"},
    {"item cid-to-disk demo.nsf {mail} pictures", "{mail}"},
    {"item convert-html demo.nsf {memo} Body --field Page", "{memo}"},
    {"item convert-mime demo.nsf {memo} Body", "{memo}"},
    {"item copy demo.nsf {memo} Body demo.nsf {rich}", "{rich}"},
    {"item create-design demo.nsf image week.gif data/samples/week.gif", "{image}"},
    {"item from-html demo.nsf {memo} Subject", "{memo}"},
    {"item from-mime demo.nsf {mail} Body", "{mail}"},
    {"item import-mail demo.nsf {memo} data/samples/in.eml", "{memo}"},
    {"item render-note demo.nsf {memo} Body {rich}", "{memo}"},
    {"item unstore-form demo.nsf {memo}", "{memo}"},
};

std::string WithIds(std::string text, const std::map<std::string, std::string>& ids) {
  for (const auto& [key, id] : ids)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), id);
  return text;
}

class LostUpdate : public ::testing::Test {
 protected:
  tolva_test::TempDataFolder folder;
};

TEST_F(LostUpdate, EveryEditRunsAgainOnAChangedNoteAndFailsOnTheSecondChange) {
  // The fixture, made once and copied for each run: the demo database, an image resource,
  // a form for the documents' rendering, a JSON field list.
  const std::string fixture = folder.Path("fixture");
  fs::create_directories(fixture);
  tolva_test::WriteFile(fixture + "/notes.ini", "Directory=data\n");
  const HostRun demo = Host(fixture, "demo");
  ASSERT_EQ(demo.code, 0) << demo.err;
  const HostRun image = Host(fixture, "item create-design demo.nsf image week.gif data/samples/week.gif");
  ASSERT_EQ(image.code, 0) << image.err;
  const HostRun form = Host(fixture, "item create-design demo.nsf form Memo");
  ASSERT_EQ(form.code, 0) << form.err;
  tolva_test::WriteFile(fixture + "/data/fields.json", R"(["Subject", {"FieldName": "Categories", "Text": "Kind"}])");
  std::map<std::string, std::string> ids{{"{image}", image.out.substr(0, image.out.find('\n'))}};
  std::istringstream lines(demo.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t note = line.find("note ");
    if (note == std::string::npos) continue;
    const std::string id = line.substr(note + 5, line.find_first_not_of("0123456789", note + 5) - note - 5);
    if (line.rfind("mail:", 0) == 0) ids["{mail}"] = id;
    if (line.rfind("  note ", 0) == 0) ids.insert({ids.count("{memo}") ? "{rich}" : "{memo}", id});
  }
  ASSERT_EQ(ids.size(), 4u) << demo.out;

  // The notes as the fixture holds them.
  std::map<std::string, std::string> before;
  for (const Row& row : kRows) {
    const std::string note = WithIds(row.note, ids);
    bool marked = false;
    if (!before.count(note)) before[note] = Dump(fixture, note, "", &marked);
  }

  std::mutex mutex;
  std::vector<std::string> failures;
  std::atomic<size_t> next{0}, cells{0};
  auto cell = [&]() {
    const std::string dir = folder.Path("cell" + std::to_string(cells++));
    fs::copy(fixture, dir, fs::copy_options::recursive);
    return dir;
  };
  auto runRow = [&](const Row& row) {
    const std::string command = WithIds(row.command, ids), note = WithIds(row.note, ids);
    std::vector<std::string> found;
    bool marked = false;
    // Alone: what the command makes of the note.
    const std::string alone = cell();
    const HostRun plain = Host(alone, command);
    if (plain.code != 0) found.push_back("alone: exit " + std::to_string(plain.code) + ": " + plain.err);
    const std::string expected = Dump(alone, note, "", &marked);
    // One change meanwhile: the command runs again and both changes stay.
    const std::string once = cell();
    const HostRun r1 = Host(once, command, "TOLVA_TEST_SECOND_WRITER=1");
    if (r1.code != 0 || !r1.err.empty())
      found.push_back("one change meanwhile: exit " + std::to_string(r1.code) + ": " + r1.err);
    const std::string after1 = Dump(once, note, "1", &marked);
    if (!marked) found.push_back("one change meanwhile: the other writer's change is lost");
    if (after1 != expected) found.push_back("one change meanwhile: the note differs from the command's own result");
    // Two changes meanwhile: the command fails and saves nothing.
    const std::string twice = cell();
    const HostRun r2 = Host(twice, command, "TOLVA_TEST_SECOND_WRITER=2");
    if (r2.code != 1 || tolva_test::Lines(r2.err) != 1 || !tolva_test::Has(r2.err, "changed"))
      found.push_back("two changes meanwhile: exit " + std::to_string(r2.code) + ": " + r2.err);
    const std::string after2 = Dump(twice, note, "2", &marked);
    if (!marked) found.push_back("two changes meanwhile: the other writer's change is lost");
    if (after2 != before.at(note)) found.push_back("two changes meanwhile: the command saved a change");
    std::lock_guard lock(mutex);
    for (const std::string& f : found) failures.push_back(command + ": " + f);
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < kRows.size();) runRow(kRows[i]);
    });
  for (std::thread& w : workers) w.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
