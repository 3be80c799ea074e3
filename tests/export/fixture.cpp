/*
 * Builds small Notes databases for the export tests, runs the exports on them and checks the
 * results. The item builders return a name, a type and the value's stored bytes, which MakeDb
 * appends to new notes unchanged. Collect then gathers a database's documents into the collection
 * c, and Generate and Export work on that collection, so Collect has to come first. The functions
 * at the end examine a written file with outside programs and return or hand back what those
 * print.
 */
#include "fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "session/design.h"
#include "support/process.h"

namespace export_test {

namespace fs = std::filesystem;

namespace {

// Copies the value as it lies in memory. The explicit length keeps zero bytes, which numbers and
// counts are full of.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string Word(WORD w) { return Bytes(&w, 2); }

}  // namespace

// The bytes are stored without translation, so the caller must pass LMBCS already.
Item Text(const std::string& name, const std::string& lmbcs, WORD flags) {
  return {name, TYPE_TEXT, lmbcs, flags};
}
// Stored form: the count, then every length, then the texts with no terminators, which is why
// there are two loops. {"ab", "c"} becomes the words 2, 2, 1 followed by "abc", 9 bytes in all.
Item TextList(const std::string& name, const std::vector<std::string>& entries) {
  std::string v = Word(static_cast<WORD>(entries.size()));
  for (const std::string& e : entries) v += Word(static_cast<WORD>(e.size()));
  for (const std::string& e : entries) v += e;
  return {name, TYPE_TEXT_LIST, v};
}
Item Number(const std::string& name, double value, WORD flags) {
  return {name, TYPE_NUMBER, Bytes(&value, 8), flags};
}
Item Numbers(const std::string& name, const std::vector<double>& values) {
  // A range starts with two counts, single values and then pairs; the pairs are 0 here. Two
  // numbers take 4 + 16 = 20 bytes.
  std::string v = Word(static_cast<WORD>(values.size())) + Word(0);
  for (double d : values) v += Bytes(&d, 8);
  return {name, TYPE_NUMBER_RANGE, v};
}
Item Time(const std::string& name, const TIMEDATE& value) {
  return {name, TYPE_TIME, Bytes(&value, sizeof value)};
}
Item Times(const std::string& name, const std::vector<TIMEDATE>& values) {
  std::string v = Word(static_cast<WORD>(values.size())) + Word(0);
  for (const TIMEDATE& t : values) v += Bytes(&t, sizeof t);
  return {name, TYPE_TIME_RANGE, v};
}

Item RichText(const std::string& name, const std::vector<tolva_test::CdRecord>& records) {
  const tolva_test::Bytes stored = tolva_test::StoredRecords(records);
  return {name, TYPE_COMPOSITE, std::string(stored.begin(), stored.end()), 0};
}

// Makes child a response by giving it a $REF list with one entry, the parent's universal ID. Both
// notes must already be stored. A failed ASSERT leaves only this helper, and the calling test goes
// on.
void ExportTest::MakeResponse(const std::string& path, NOTEID child, NOTEID parent) {
  tolva_test::Db db = tolva_test::OpenDb(path);
  ORIGINATORID oid{};
  ASSERT_EQ(NSFDbGetNoteInfo(db, parent, &oid, nullptr, nullptr), NOERROR);
  tolva_test::Note note = tolva_test::OpenNote(db, child);
  // The ID is the first 16 bytes of the originator ID; the sequence data after it is left out.
  // With the count word the value has 18 bytes.
  const std::string ref = Word(1) + Bytes(&oid, 16);
  ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$REF", MAXWORD, TYPE_NOTEREF_LIST, ref.data(),
                          static_cast<DWORD>(ref.size())),
            NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
}

void ExportTest::TearDown() {
  // The collection was built on the session, so it goes before the base class takes the session
  // down.
  c.reset();
  tolva_test::SessionTest::TearDown();
}

void ExportTest::MakeDb(const std::string& path, const std::vector<Doc>& docs) {
  tolva_test::Db db = tolva_test::CreateDb(path);
  for (const Doc& doc : docs) {
    tolva_test::Note note = tolva_test::NewNote(db);
    for (const Item& item : doc)
      ASSERT_EQ(NSFItemAppend(note, item.flags, item.name.c_str(), MAXWORD, item.type,
                              item.value.data(), static_cast<DWORD>(item.value.size())),
                NOERROR)
          << item.name;
    // Until this call the note exists only in memory and no later open would find it.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
}

// Drops any earlier collection, so a pointer from a previous call is dead afterwards; the fixture
// keeps ownership. The status is checked with EXPECT because ASSERT cannot be used in a function
// that returns a value.
TolvaCollection* ExportTest::Collect(const std::string& path) {
  c = std::make_unique<TolvaCollection>(s.get());
  c->AddByFormula("", path.c_str(), "SELECT @All", "");
  EXPECT_EQ(c->status, 0);
  return c.get();
}

std::string ExportTest::Generate(WORD format, const std::string& items, const std::string& options,
                                 const char* linked) {
  std::vector<char> buffer(65406, 0);
  // An empty string stands for "no list" and is passed as null, so an empty list cannot be tested
  // through this function.
  const char* list = items.empty() ? nullptr : items.c_str();
  const WORD length = static_cast<WORD>(options.size());
  switch (format) {
    case kExportCSV:
      c->GenerateCSV("XHTML", list, linked, options.c_str(), length, buffer.data(), nullptr, nullptr);
      break;
    case kExportJSON:
      c->GenerateJSON("XHTML", list, linked, options.c_str(), length, buffer.data(), nullptr, nullptr);
      break;
    case kExportXML:
      c->GenerateXML("XHTML", list, linked, options.c_str(), length, buffer.data(), nullptr, nullptr);
      break;
    default:
      // The view takes its items in another position and gets the string even when it is empty,
      // never null.
      c->GenerateHTMLView("HTML", 0, linked, items.c_str(), options.c_str(), length, buffer.data(),
                          nullptr);
  }
  // The search for the terminator stops at the buffer's end, so an unterminated result is not read
  // past it.
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// Writes below the test's own folder and returns the call's result. Other formats fall through to
// XML here, whereas in Generate they mean the HTML view.
int ExportTest::Export(WORD format, const std::string& file, const std::string& items,
                       const std::string& options) {
  const std::string path = Path(file);
  const char* list = items.empty() ? nullptr : items.c_str();
  const WORD length = static_cast<WORD>(options.size());
  switch (format) {
    case kExportCSV: return c->ExportToCSV(path.c_str(), "XHTML", list, nullptr, options.c_str(), length, nullptr);
    case kExportJSON: return c->ExportToJSON(path.c_str(), "XHTML", list, nullptr, options.c_str(), length, nullptr);
    default: return c->ExportToXML(path.c_str(), "XHTML", list, nullptr, options.c_str(), length, nullptr);
  }
}

// Lists what a test has left in its folder, directories included, except below the data and work
// folders. A position of 0 from rfind means that the name begins with that path. Sorting is needed
// because directory order is unspecified.
std::vector<std::string> ExportTest::Made() const {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder_.root())) {
    const std::string name = e.path().string();
    if (name.rfind(folder_.data(), 0) != 0 && name.rfind(folder_.Path("work"), 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string UnidText(DBHANDLE db, NOTEID id) {
  ORIGINATORID oid{};
  EXPECT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
  UNIVERSALNOTEID u;
  std::memcpy(&u, &oid, 16);
  // Room for 32 hex digits and the terminator. The returned std::string is built before this array
  // goes out of scope.
  char text[33];
  return ::UNIDText(u, text);
}

bool Python(const std::string& script, const std::string& file, std::string* output) {
  const fs::path py = fs::path(file).parent_path() / "check.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(py) << script;
  if (output) output->clear();
  // Paths are put in single quotes for the shell, so they must not contain one. Error text is
  // merged into the output, and exit code 0 counts as success.
  return tolva_test::RunCommand("/usr/bin/python3 '" + py.string() + "' '" + file + "' 2>&1", output) == 0;
}

std::string XmlProblems(const std::string& file, bool valid) {
  std::string out;
  const int rc = tolva_test::RunCommand(
      std::string("xmllint ") + (valid ? "--valid --nonet " : "") + "--noout '" + file + "' 2>&1", &out);
  // Empty means no problems, so a failure that printed nothing gets a text of its own and cannot
  // pass for success.
  return rc == 0 ? "" : out.empty() ? "xmllint failed" : out;
}

std::string Html4Problems(const std::string& file) { return tolva_test::Html4Problems(file); }

}  // namespace export_test
