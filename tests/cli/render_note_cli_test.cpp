// tolva item render-note, copy-with-dependencies and find-dependencies, each run as its own
// process over a database the test builds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/notes.h"
#include "support/cd_builder.h"
#include "support/process.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;
using tolva_test::CdRecord;

// Builds two databases in-process, then runs the host as separate processes that render a document
// through its form into another note, copy that form to the second database and report what it
// depends on. The fixture's helper stores the notes and returns their IDs, which become command
// arguments. Later steps read what earlier ones stored, so their order matters.
class RenderNoteCli : public tolva_test::PlatformTest {
 protected:
  // Standard error is discarded, so *out holds standard output alone. A process ended by a signal
  // gives -1, which matches none of the exit codes expected here (0, 1 and 2).
  int Tolva(const std::string& args, std::string* out) {
    const char* bin = std::getenv("TOLVA_BIN");
    std::string cmd = "(NOTES_INI='" + folder_.ini() + "' '" + (bin ? bin : "tolva") + "' " +
                      args + " 2>/dev/null)";
    out->clear();
    int st = tolva_test::RunCommand(cmd, out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  static NOTEID Add(DBHANDLE db, WORD noteClass,
                    const std::vector<std::pair<const char*, std::string>>& texts,
                    const std::vector<CdRecord>& body, const char* bodyName) {
    tolva_test::Note note = tolva_test::NewNote(db);
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    // MAXWORD makes the call take the length from the terminating null.
    for (const auto& [name, text] : texts) NSFItemSetText(note, name, text.c_str(), MAXWORD);
    // An empty body adds no item at all, so bodyName is then unused.
    if (!body.empty()) tolva_test::AppendRaw(note, bodyName, 0, tolva_test::CompositeValue(body));
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // A new note gets its ID when it is first stored, so the ID is read after the update.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
};

TEST_F(RenderNoteCli, RenderCopyAndReport) {
  NOTEID doc = 0, target = 0;
  {
    // The inner block ends both database objects before any host process runs.
    tolva_test::Db db = tolva_test::CreateDb("r.nsf");
    tolva_test::Db other = tolva_test::CreateDb("d.nsf");
    CdRecord begin(0xDD), end(0xDE), field(0xFF8A);
    begin.AddWord(0).AddWord(0xFF8A);
    end.AddWord(0).AddWord(0xFF8A);
    // The 7 is the length of "Subject", the name appended after the 36 fixed bytes; a different
    // name needs a matching number.
    field.SizeTo(36).SetWord(6, TYPE_TEXT).SetWord(30, 7).AddText("Subject");
    Add(db, NOTE_CLASS_FORM, {{"$TITLE", "Memo"}, {"$Flags", ""}},
               {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                tolva_test::CdText("Subject: "), begin, field, end},
               "$Body");
    doc = Add(db, NOTE_CLASS_DOCUMENT, {{"Form", "Memo"}, {"Subject", "Hello there"}}, {}, "");
    // The target names a form that is never created, and its old text shows whether rendering
    // replaces the body.
    target = Add(db, NOTE_CLASS_DOCUMENT, {{"Form", "Scratch"}},
                 {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                  tolva_test::CdText("old")},
                 "Body");
  }
  std::string out;
  const std::string t = std::to_string(target), d = std::to_string(doc);
  // Success is quiet: no status number on standard output.
  ASSERT_EQ(Tolva("item render-note r.nsf " + t + " Body " + d, &out), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(Tolva("records r.nsf " + t + " Body", &out), 0) << out;
  EXPECT_NE(out.find("\tHello there\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\told\n"), std::string::npos) << out;
  std::string check;
  EXPECT_EQ(tolva_test::RunCommand("NOTES_INI='" + folder_.ini() + "' " + std::string(CDCHECK_BIN) +
                                       " r.nsf " + t + " Body",
                                   &check),
            0)
      << check;
  // A form that does not exist, and wrong usage.
  EXPECT_EQ(Tolva("item render-note r.nsf " + t + " Body " + d + " Nowhere", &out), 1);
  // Exit code 2 marks wrong usage, here a missing document argument; 1 marks a well-formed command
  // that failed.
  EXPECT_EQ(Tolva("item render-note r.nsf " + t + " Body", &out), 2);

  ASSERT_EQ(Tolva("item copy-with-dependencies r.nsf form Memo d.nsf", &out), 0) << out;
  EXPECT_EQ(out, "");
  // Source and destination are the same database, which is refused as a failure, not as wrong
  // usage.
  EXPECT_EQ(Tolva("item copy-with-dependencies r.nsf form Memo r.nsf", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Tolva("item copy-with-dependencies r.nsf sheet Memo d.nsf", &out), 2);
  ASSERT_EQ(Tolva("item find-dependencies r.nsf form Memo", &out), 0) << out;
  EXPECT_EQ(out, "theme: \n");
  {
    // Reopening the destination here checks what the other process stored, not just its exit code.
    tolva_test::Db other = tolva_test::OpenDb("d.nsf");
    NOTEID copied = 0;
    EXPECT_EQ(NIFFindDesignNote(other, "Memo", NOTE_CLASS_FORM, &copied), NOERROR);
  }
}

}  // namespace
