// tolva item copy / export / crc, run as a separate process on databases made here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "item/filedata.h"
#include "platform/notes.h"
#include "support/cd_builder.h"
#include "support/process.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

// Runs the tolva program's item copy, export and crc commands as child processes and checks their
// exit codes and output. Each test first builds src.nsf through the library, passes the note ID to
// a shell command, then reads the result back in this process. The database folder and its ini
// file are shared by both sides, so the child finds the same databases by name.
struct RunResult {
  int exitCode;
  std::string out;
};

class ItemCommands : public tolva_test::PlatformTest {
 protected:
  // The command's standard output (its messages go to a file of the test's own).
  RunResult Tolva(const std::string& args) {
    const char* bin = std::getenv("TOLVA_BIN");
    EXPECT_NE(bin, nullptr);
    // Messages are appended, so stderr.txt holds those of each earlier call in the test too.
    std::string cmd = "{ NOTES_INI='" + folder_.ini() + "' '" + std::string(bin ? bin : "tolva") +
                      "' " + args + " 2>>'" + folder_.Path("stderr.txt") + "'; }";
    RunResult r{-1, ""};
    int st = tolva_test::RunCommand(cmd, &r.out);
    // -1 stands for a command that could not be run or did not exit normally, so it never equals
    // an expected code.
    r.exitCode = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  // A document in src.nsf whose Body holds a few records; its note id.
  NOTEID Source() {
    tolva_test::Db db = tolva_test::CreateDb("src.nsf");
    tolva_test::Note note = tolva_test::NewNote(db);
    // The reference names paragraph definition 1, so the definition has to come before it.
    EXPECT_EQ(tolva_test::AppendRaw(note, "Body", 0,
                                    tolva_test::CompositeValue(
                                        {tolva_test::CdPabDefinition(1, 82),
                                         tolva_test::CdPabReference(1), tolva_test::CdText("copy me")})),
              NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    // Read after the update, because a new note gets its ID when it is first saved.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
};

TEST_F(ItemCommands, CopyIntoANewDocumentOfANewDatabaseAndIntoAGivenOne) {
  NOTEID id = Source();
  RunResult r = Tolva("item copy src.nsf " + std::to_string(id) + " Body dst.nsf");
  ASSERT_EQ(r.exitCode, 0) << tolva_test::ReadFile(folder_.Path("stderr.txt"));
  NOTEID made = static_cast<NOTEID>(std::stoul(r.out));
  tolva_test::Db dst = tolva_test::OpenDb("dst.nsf");
  tolva_test::Db src = tolva_test::OpenDb("src.nsf");
  {
    // The block destroys both note objects before dst is closed below.
    tolva_test::Note a = tolva_test::OpenNote(src, id), b = tolva_test::OpenNote(dst, made);
    EXPECT_EQ(tolva_test::ItemValues(b, "Body"), tolva_test::ItemValues(a, "Body"));
  }
  // Into that document again, named by its UNID.
  ORIGINATORID oid{};
  NSFDbGetNoteInfo(dst, made, &oid, nullptr, nullptr);
  char unid[33];
  // High word first within each half, eight digits apiece: 32 characters and the terminating zero
  // fill unid[33].
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                unsigned(oid.Note.Innards[0]));
  dst.Close();
  r = Tolva("item copy src.nsf " + std::to_string(id) + " Body dst.nsf " + unid);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The same ID printed again shows that the existing document was written, not a second one made.
  EXPECT_EQ(std::stoul(r.out), made);
  // An ID that is no number exits with 2, while a well-formed ID with no such note exits with 1.
  EXPECT_EQ(Tolva("item copy src.nsf x Body dst.nsf").exitCode, 2);
  EXPECT_EQ(Tolva("item copy src.nsf 999 Body dst.nsf").exitCode, 1);
}

TEST_F(ItemCommands, ExportAndChecksum) {
  NOTEID id = Source();
  std::string cd = folder_.Path("body.cd");
  RunResult r = Tolva("item export src.nsf " + std::to_string(id) + " Body " + cd);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string file = tolva_test::ReadFile(cd);
  ASSERT_GE(file.size(), 2u);
  // The length is given because the literal holds a zero byte, at which a plain conversion would
  // stop after one character.
  EXPECT_EQ(file.substr(0, 2), std::string("\x01\x00", 2));
  // Only the file name differs from the successful export above.
  EXPECT_EQ(Tolva("item export src.nsf " + std::to_string(id) + " Body " + folder_.Path("b.txt")).exitCode, 1);

  r = Tolva("item crc src.nsf " + std::to_string(id) + " Body 6 4");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  tolva_test::Db src = tolva_test::OpenDb("src.nsf");
  tolva_test::Note note = tolva_test::OpenNote(src, id);
  char digits[40];
  // The expected digits come from the library call with the same 6 and 4, so no checksum is
  // hard-coded here.
  ASSERT_EQ(ItemChecksumText(note, "Body", digits, 6, 4), 0);
  EXPECT_EQ(r.out, std::string(digits) + "\n");
  EXPECT_EQ(Tolva("item crc src.nsf " + std::to_string(id) + " Body 40 4").exitCode, 2);
}

}  // namespace
