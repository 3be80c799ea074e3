/*
 * Builds the notes and files the export tests work on and runs the outside programs that judge the
 * results. Items made here stay in the fixture together with their notes and share its session and
 * database, so set-up and teardown run in opposite orders. The checkers turn a program's exit code
 * and output into a string that is empty only on acceptance, which lets a test compare with "" and
 * print the report on failure.
 */
#include "export_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "attachments/resources.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"

namespace convert_test {

void ExportTest::SetUp() {
  SessionTest::SetUp();
  db = tolva_test::CreateDb("x.nsf");
}

// Items go first because each is connected to a note handle, then the notes, then the database
// that holds them; the base class ends the session last.
void ExportTest::TearDown() {
  items.clear();
  notes.clear();
  db = tolva_test::Db();
  SessionTest::TearDown();
}

// The returned pointer stays good until TearDown: the vector owns the item through a unique_ptr,
// so later calls may grow the vector without moving the item.
TolvaRTItem* ExportTest::NewItem(const std::vector<std::string>& paragraphs, const char* name) {
  notes.push_back(tolva_test::NewNote(db));
  NOTEHANDLE note = notes.back();
  auto item = std::make_unique<TolvaRTItem>(s.get());
  EXPECT_EQ(item->CreateBackend(note, name, 1), 0);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  bool firstParagraph = true;
  for (const std::string& p : paragraphs) {
    if (!firstParagraph) chunk->AppendNewLines(1, 1);
    const std::string lmbcs = LmbcsFromUtf8(p);
    chunk->AppendText(lmbcs.c_str(), static_cast<WORD>(lmbcs.size()), nullptr);
    firstParagraph = false;
  }
  // The chunk was defined on the item, so it is released before Save commits that item.
  chunk.reset();
  Save(item.get());
  items.push_back(std::move(item));
  return items.back().get();
}

// The note goes to the caller and is not kept in `notes`. Each value becomes a Body item of its
// own, in the order given.
tolva_test::Note ExportTest::CorpusNote(const std::string& id, const std::vector<tolva_test::Bytes>& values) {
  tolva_test::Note note = tolva_test::NewNote(db);
  for (const tolva_test::Bytes& v : values) {
    // The type word TYPE_COMPOSITE (1, little-endian) ahead of the value's bytes.
    tolva_test::Bytes withType(v.size() + 2, 0);
    withType[0] = 1;
    std::copy(v.begin(), v.end(), withType.begin() + 2);
    EXPECT_EQ(tolva_test::AppendRaw(note, "Body", 0, withType), NOERROR) << id;
  }
  NSFItemSetText(note, "Subject", id.c_str(), MAXWORD);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR) << id;
  return note;
}

NOTEID ExportTest::IdOf(const TolvaRTItem* item) const {
  NOTEID id = 0;
  NSFNoteGetInfo(item->hNote, _NOTE_ID, &id);
  return id;
}

void ExportTest::Save(TolvaRTItem* item) const {
  item->Commit();
  ASSERT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
}

void ExportTest::AddImageResource(DBHANDLE target, const std::string& name, const std::string& gif) {
  TolvaRTItem* holder = NewItem({"holder"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(holder->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", gif.c_str(), nullptr), 0);
  }
  Save(holder);
  RecordList* list = LoadRichTextRecords(holder, nullptr, 0, nullptr, 0);
  ASSERT_NE(list, nullptr);
  const RecordNode* graphic = list->first;
  while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
  ASSERT_NE(graphic, nullptr);
  // The status is kept rather than asserted at once: `graphic` points into the list, which must
  // outlive this call, and a failing ASSERT would return before the list is freed.
  const STATUS made = CreateImageResourceNote(name.c_str(), graphic, target, 1);
  FreeRecordList(s.get(), list);
  ASSERT_EQ(made, NOERROR);
}

std::string ExportTest::Read(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ExportTest::XhtmlProblems(const std::string& file) const {
  std::string out;
  const int rc = tolva_test::RunCommand("xmllint --valid --nonet --noout '" + file + "' 2>&1", &out);
  return rc == 0 ? "" : out.empty() ? "xmllint failed" : out;
}

std::string ExportTest::Html4Problems(const std::string& file) const {
  return tolva_test::Html4Problems(file);
}

std::string ExportTest::EpubProblems(const std::string& file) const {
  std::string out;
  const int rc =
      tolva_test::RunCommand("java -jar /usr/share/java/epubcheck.jar '" + file + "' 2>&1", &out);
  // Exit code 0 alone is not enough; without the phrase the output is returned as the report.
  if (rc == 0 && out.find("No errors or warnings detected") != std::string::npos) return "";
  return out.empty() ? "epubcheck failed" : out;
}

bool ExportTest::Python(const std::string& script, const std::string& args, std::string* out) const {
  const std::string path = folder_.Path("check.py");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(path) << script;
  return tolva_test::RunCommand("/usr/bin/python3 '" + path + "' " + args + " 2>&1", out) == 0;
}

int ExportTest::Tolva(const std::string& args, std::string* out) const {
  const char* bin = std::getenv("TOLVA_BIN");
  std::string text;
  const int st = tolva_test::RunCommand("{ TZ=UTC0 NOTES_INI='" + folder_.ini() + "' '" +
                                            std::string(bin ? bin : "tolva") + "' " + args +
                                            " 2>/dev/null; }",
                                        &text);
  if (out) *out = text;
  // A command that could not be run or did not exit normally gives -1, which no real exit code (0
  // to 255) can equal.
  return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace convert_test
