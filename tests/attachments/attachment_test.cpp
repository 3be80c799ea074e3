// The $FILE walk and its operations, attaching (bytes, unique-name copies, cache assembly) and
// the MIME attachment list, on notes of a real database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/mimelist.h"
#include "note_attachments.h"
#include "platform/notes.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"
#include "tolva/rtitem.h"

namespace {

namespace fs = std::filesystem;
using tolva_test::Bytes;

// Test names are written in UTF-8 while the store holds LMBCS, so non-ASCII names pass through
// here. Three bytes of room per input byte, plus four, are reserved, then the string is cut to the
// length OSTranslate answers.
std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 4, '\0');
  DWORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), DWORD(utf8.size()), out.data(),
                        DWORD(out.size()));
  out.resize(n);
  return out;
}

// Gives each test its own database and one new note, which stays unsaved until something updates
// it. Tests that must see what the database holds call Reopen; the others work on the open note.
class Attachments : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = tolva_test::CreateDb("att.nsf");
    note = tolva_test::NewNote(db);
  }
  void Attach(const std::string& name, const std::string& bytes) {
    // ASSERT_EQ returns from this helper only, so a test goes on after a failed attach; the name
    // in the message tells which one it was.
    ASSERT_EQ(AttachBufferAsFile(db, note, name.c_str(), bytes.data(), DWORD(bytes.size())),
              NOERROR)
        << name;
  }
  // Saves the note and opens it again from the database.
  void Reopen() {
    // The update comes before the id is read, because a new note gets its id when it is first
    // stored.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    note.Close();
    note = tolva_test::OpenNote(db, id);
  }
  std::vector<std::string> Names() { return AttachmentNames(note); }
  // The reader hands over a malloc buffer, which is copied and then freed here. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  std::string Read(const std::string& name) {
    BYTE* bytes = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ReadAttachmentToMemory(note, name.c_str(), &bytes, &size, 0), NOERROR) << name;
    std::string out(reinterpret_cast<char*>(bytes), size);
    std::free(bytes);
    return out;
  }
  // Declared before the note, so it is destroyed after it: members go in reverse order, and the
  // note closes while its database is still open.
  tolva_test::Db db;
  tolva_test::Note note;
};

TEST_F(Attachments, BytesComeBackWholeThroughEveryReader) {
  // 70000 is more than a 16-bit length can hold (65,535), and 5u << 20 is 5,242,880 bytes. The
  // size is also passed as the second argument of RandomBytes, so that the loop after Reopen can
  // make the same bytes again instead of keeping them.
  for (size_t size : {size_t(0), size_t(1), size_t(70000), size_t(5u << 20)}) {
    std::string name = "file" + std::to_string(size) + ".bin";
    std::string bytes = tolva_test::RandomBytes(size, unsigned(size));
    Attach(name, bytes);
  }
  Reopen();
  for (size_t size : {size_t(0), size_t(1), size_t(70000), size_t(5u << 20)}) {
    SCOPED_TRACE(size);
    std::string name = "file" + std::to_string(size) + ".bin";
    std::string bytes = tolva_test::RandomBytes(size, unsigned(size));
    // The start values 99 and, further down, 7 equal none of the expected results, so a call that
    // answers NOERROR without writing its output is noticed.
    DWORD fileSize = 99;
    DWORD stored = 99;
    TIMEDATE created{}, modified{};
    ASSERT_EQ(GetAttachmentInfo(note, name.c_str(), &created, &modified, &fileSize), NOERROR);
    EXPECT_EQ(fileSize, size);
    // Innards[1] holds the date half of a TIMEDATE; nonzero means that attaching recorded a real
    // date. Creation and modification must then agree byte for byte.
    EXPECT_NE(created.Innards[1], 0u);
    EXPECT_EQ(std::memcmp(&created, &modified, sizeof created), 0);
    ASSERT_EQ(GetAttachmentSize(db, note, name.c_str(), &stored, 1), NOERROR);
    EXPECT_EQ(stored, size);
    WORD compression = 7;
    EXPECT_EQ(GetAttachmentCompression(db, note, name.c_str(), &compression), NOERROR);
    EXPECT_EQ(compression, 0);
    EXPECT_EQ(Read(name), bytes);
    // The same path serves every size, smallest first, so each detach must also replace the file
    // of the round before.
    std::string path = folder_.Path("out.bin");
    ASSERT_EQ(DetachAttachment(note, name.c_str(), path.c_str()), NOERROR);
    EXPECT_EQ(tolva_test::ReadFile(path), bytes);
  }
}

TEST_F(Attachments, HostileNamesNeverLeaveTheTargetFolder) {
  std::string target = folder_.Path("target");
  fs::create_directories(target);
  // Folder parts go with either kind of slash, control characters are dropped, and ".." leaves no
  // usable name, so "attachment" stands in. An empty expectation means that only the length limit
  // is checked, here for a name of 304 characters.
  struct Case {
    std::string stored;  // LMBCS
    std::string expected;  // file name written in the folder (UTF-8)
  } cases[] = {
      {"../../evil.txt", "evil.txt"},
      {"/etc/passwd", "passwd"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {Lmbcs("a\tb\nc\x1f.txt"), "abc.txt"},
      {"..", "attachment"},
      {std::string(300, 'n') + ".txt", ""},
      {Lmbcs("Grüße ☃.txt"), "Grüße ☃.txt"},
  };
  // The content repeats the stored name, so reading a file back shows which attachment it came
  // from.
  for (const Case& c : cases) Attach(c.stored, "x" + c.stored);
  Reopen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char path[4096];
    ASSERT_EQ(DetachAttachmentToFolder(note, c.stored.c_str(), target.c_str(), path, sizeof path),
              NOERROR);
    fs::path written(path);
    // Both sides are resolved through links and dot segments before the comparison, so a path that
    // merely begins with the folder's text does not pass.
    EXPECT_EQ(fs::weakly_canonical(written).parent_path(), fs::weakly_canonical(target));
    if (!c.expected.empty()) {
      EXPECT_EQ(written.filename().string(), c.expected);
    }
    EXPECT_LE(written.filename().string().size(), 240u);
    EXPECT_EQ(tolva_test::ReadFile(path), "x" + c.stored);
  }
  // Nothing but the folder's own files came out.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder_.root())) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), folder_.root()).string();
    // rfind with position 0 is a prefix test. The count reaches the number of cases only if no two
    // attachments were written to the same file.
    if (rel.rfind("target/", 0) == 0) ++files;
  }
  EXPECT_EQ(files, std::size(cases));
  char first[4096];
  // The first item is "../../evil.txt", whose file already exists from the loop above; the name
  // still comes out without a number added.
  ASSERT_EQ(DetachFirstAttachment(note, target.c_str(), first, sizeof first), NOERROR);
  EXPECT_EQ(fs::path(first).filename().string(), "evil.txt");
}

TEST_F(Attachments, NamesMatchWholeWithoutCase) {
  Attach("Report.PDF", "1");
  Attach("abc", "2");
  Attach("abc.txt", "3");
  Reopen();
  char stored[64];
  EXPECT_EQ(FindAttachmentByName(note, "report.pdf", 0, stored, sizeof stored), NOERROR);
  EXPECT_STREQ(stored, "Report.PDF");
  // A beginning of a stored name is not enough: "report" does not find "Report.PDF".
  EXPECT_EQ(FindAttachmentByName(note, "report", 0, stored, sizeof stored), ERR_ITEM_NOT_FOUND);
  // With 3 as the length only "abc" of the given name counts, and the stored "abc" answers, not
  // "abc.txt". Zero, as above, takes the name up to its terminator.
  EXPECT_EQ(FindAttachmentByName(note, "abc.txt", 3, stored, sizeof stored), NOERROR);
  EXPECT_STREQ(stored, "abc");
  EXPECT_EQ(FindAttachmentByName(note, nullptr, 0, stored, sizeof stored), ERR_FAILURE);

  char name[64] = "REPORT.pdf";
  EXPECT_EQ(AttachmentExists(note, name, sizeof name, 0, 0), 1);
  name[0] = '\0';
  // With the fourth argument set, the name is output: the buffer comes in empty and receives the
  // first attachment's name as stored. On a note without attachments the answer is 0 and the
  // buffer stays empty.
  EXPECT_EQ(AttachmentExists(note, name, sizeof name, 1, 0), 1);
  EXPECT_STREQ(name, "Report.PDF");
  tolva_test::Note empty = tolva_test::NewNote(db);
  name[0] = '\0';
  EXPECT_EQ(AttachmentExists(empty, name, sizeof name, 1, 0), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(Attachments, Utf8NamesAreTranslatedBeforeTheSearch) {
  Attach(Lmbcs("Grüße.txt"), "g");
  char name[64] = "grüße.txt";
  EXPECT_EQ(AttachmentExists(note, name, sizeof name, 0, 1), 1);
  // The same bytes taken as LMBCS match nothing. Since the buffer is reused, this also shows that
  // the first call did not leave the translated name in it.
  EXPECT_EQ(AttachmentExists(note, name, sizeof name, 0, 0), 0);
}

TEST_F(Attachments, RemoveTakesTheExactNameThenOnlyItsCopyForm) {
  Attach("abc.gif", "1");
  Attach("report_2.pdf", "2");
  Attach("report_x.pdf", "3");
  Attach("readme_3", "4");
  char name[64] = "a.gif";
  // "a.gif" shares its first letter and extension with "abc.gif", which must survive.
  EXPECT_EQ(RemoveAttachmentByName(note, name, sizeof name, 0), 0);  // no prefix matches
  std::snprintf(name, sizeof name, "REPORT.pdf");
  // No attachment has exactly this name, so the copy form is tried: name, underscore, number,
  // extension. "report_2.pdf" fits without regard to case; "report_x.pdf" does not, because x is
  // no number. "readme_3" below is the same form without an extension.
  EXPECT_EQ(RemoveAttachmentByName(note, name, sizeof name, 0), 1);
  std::snprintf(name, sizeof name, "readme");
  EXPECT_EQ(RemoveAttachmentByName(note, name, sizeof name, 0), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"abc.gif", "report_x.pdf"}));
  std::snprintf(name, sizeof name, "abc.gif");
  EXPECT_EQ(RemoveAttachmentByName(note, name, sizeof name, 0), 1);
  name[0] = '\0';
  // The last argument set means the first attachment, whatever its name; the buffer then tells
  // which one was removed.
  EXPECT_EQ(RemoveAttachmentByName(note, name, sizeof name, 1), 1);
  EXPECT_STREQ(name, "report_x.pdf");
  EXPECT_TRUE(Names().empty());
}

// Every search by name takes the first item of the name: the size, the times and the bytes
// then describe one file. The index finds what the searches find.
TEST_F(Attachments, TwoSameNamesAnswerTheFirstOne) {
  // The contents differ in length, 3 bytes against 5, so a size alone tells which of the two
  // answered.
  Attach("twin.txt", "one");
  Attach("TWIN.txt", "three");
  Attach("other.bin", "x");
  DWORD size = 0;
  EXPECT_EQ(GetAttachmentInfo(note, "twin.txt", nullptr, nullptr, &size), NOERROR);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(GetAttachmentInfo(note, "Twin.TXT", nullptr, nullptr, &size), NOERROR);
  EXPECT_EQ(size, 3u);
  // Even the exact spelling of the second item reads the first one: order decides, not the better
  // match.
  EXPECT_EQ(Read("TWIN.txt"), "one");
  const AttachmentIndex index(note);
  // The index keeps both twins as entries in item order; only Find settles on the first.
  ASSERT_EQ(index.entries().size(), 3u);
  EXPECT_EQ(index.entries()[1].name, "TWIN.txt");
  for (const char* name : {"twin.txt", "TWIN.txt", "tWiN.TxT"}) {
    const AttachmentIndex::Entry* found = index.Find(std::string(name));
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, "twin.txt") << name;
    EXPECT_EQ(found->object.FileSize, 3u) << name;
  }
  EXPECT_EQ(index.Find(std::string("other.bin"))->object.FileSize, 1u);
  EXPECT_EQ(index.Find(std::string("twin.tx")), nullptr);
  EXPECT_EQ(index.Find(nullptr, 0), nullptr);
  EXPECT_EQ(GetAttachmentInfo(note, "none.txt", nullptr, nullptr, &size), ERR_ITEM_NOT_FOUND);
  // Outputs may be null, so these calls work as a plain test for existence.
  EXPECT_EQ(GetAttachmentInfo(note, "twin.txt", nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(GetAttachmentSize(db, note, "twin.txt", nullptr, 0), NOERROR);
  EXPECT_EQ(GetAttachmentSize(db, note, "none.txt", &size, 0), ERR_ITEM_NOT_FOUND);
  char first[32];
  EXPECT_EQ(GetFirstAttachmentName(note, first, sizeof first), NOERROR);
  EXPECT_STREQ(first, "twin.txt");
}

TEST_F(Attachments, ReadWithDeleteRemovesTheItemAfterTheRead) {
  Attach("once.txt", "payload");
  BYTE* bytes = nullptr;
  DWORD size = 0;
  ASSERT_EQ(ReadAttachmentToMemory(note, "once.txt", &bytes, &size, 1), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "payload");
  // The buffer holds one byte more than the size says, a terminator, so text can be used as a C
  // string.
  EXPECT_EQ(bytes[size], 0);
  std::free(bytes);
  EXPECT_TRUE(Names().empty());
  // The pointer still holds the freed address here, so finding it null afterwards proves that the
  // failing call reset it.
  EXPECT_EQ(ReadAttachmentToMemory(note, "once.txt", &bytes, &size, 1), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(bytes, nullptr);
}

TEST_F(Attachments, UniqueNameCopiesCountUpAndKeepTheStoredBytes) {
  tolva_test::Note source = tolva_test::NewNote(db);
  const std::string longName = "a_very_long_file_name_of_30.txt";
  for (const char* n : {"picture.gif", "readme", "Case.TXT"})
    ASSERT_EQ(AttachBufferAsFile(db, source, n, "SRC", 3), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, source, longName.c_str(), "LONG", 4), NOERROR);
  Attach("picture.gif", "t1");
  Attach("picture_2.gif", "t2");
  Attach("case.txt", "t3");
  // The cases run in order on one note, so each copy takes a name away from the next.
  // "picture.gif" and "picture_2.gif" are there, which gives 3; "Case.TXT" collides with
  // "case.txt" although the case differs. The long name is kept while it is free, and its later
  // copies become "att2.txt" and "att3.txt".
  struct Case {
    std::string name;
    std::string chosen;
  } cases[] = {{"picture.gif", "picture_3.gif"}, {"readme", "readme"}, {"readme", "readme_2"},
               {"Case.TXT", "Case_2.TXT"},        {longName, longName}, {longName, "att2.txt"},
               {longName, "att3.txt"}};
  for (const Case& c : cases) {
    char chosen[kUniqueNameSize];
    ASSERT_EQ(AttachFileUniqueName(db, source, note, c.name.c_str(), chosen, sizeof chosen),
              NOERROR);
    EXPECT_EQ(std::string(chosen), c.chosen);
    // Starts nonzero, so the zero times below must have been written by the call.
    TIMEDATE created{1, 1};
    ASSERT_EQ(GetAttachmentInfo(note, chosen, &created, nullptr, nullptr), NOERROR);
    EXPECT_EQ(created.Innards[0] | created.Innards[1], 0u);  // copies carry no times
  }
  EXPECT_EQ(Read("att3.txt"), "LONG");
  EXPECT_EQ(Read("picture_3.gif"), "SRC");
  char chosen[kUniqueNameSize];
  EXPECT_EQ(AttachFileUniqueName(db, source, note, "missing.gif", chosen, sizeof chosen),
            ERR_BAD_ARG);
  // The target was saved with the copies.
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // Nothing in this test updates the note itself, so a copy found through a second open can only
  // have been stored by AttachFileUniqueName.
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  char name[64];
  EXPECT_EQ(FindAttachmentByName(stored, "att3.txt", 0, name, sizeof name), NOERROR);
}

TEST_F(Attachments, UniqueNameThatRunsOutRefusesInsteadOfReusingOne) {
  tolva_test::Note source = tolva_test::NewNote(db);
  ASSERT_EQ(AttachBufferAsFile(db, source, "x.t", "S", 1), NOERROR);
  Attach("x.t", "0");
  // "x.t" plus the numbers 2 to 999 makes 999 attachments and leaves no numbered name free. The
  // count afterwards shows that the refused copy added nothing.
  for (int n = 2; n <= 999; ++n) Attach("x_" + std::to_string(n) + ".t", "0");
  char chosen[kUniqueNameSize];
  EXPECT_EQ(AttachFileUniqueName(db, source, note, "x.t", chosen, sizeof chosen), ERR_BAD_ARG);
  EXPECT_EQ(Names().size(), 999u);
}

TEST_F(Attachments, CacheAssemblyJoinsDataAndReferencedFiles) {
  tolva_test::Note source = tolva_test::NewNote(db);
  std::string raw = tolva_test::RandomBytes(70000, 3);
  ASSERT_EQ(AttachBufferAsFile(db, source, "raw.bin", raw.data(), DWORD(raw.size())), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, source, "b64.bin", "Man", 3), NOERROR);
  // The first argument is the length of the text. The last one tells how an entry is used: 0 puts
  // the text itself in, 1 the bytes of the source note's attachment of that name, 2 the same in
  // base64.
  s->CopyToCachedStuff(6, "parts", "HEAD:\n", 0);
  s->CopyToCachedStuff(7, "parts", "raw.bin", 1);
  s->CopyToCachedStuff(7, "parts", "b64.bin", 2);
  s->CopyToCachedStuff(4, "parts", "TAIL", 0);
  s->CopyToCachedStuff(11, "parts", "missing.bin", 1);
  ASSERT_EQ(BuildAttachmentFromCache(s.get(), db, note, source, "joined.txt", "parts"), NOERROR);
  // The parts follow in the order they were cached. "Man" becomes "TWFu" and a CR LF, and the
  // entry for "missing.bin" adds nothing without failing the build.
  EXPECT_EQ(Read("joined.txt"), "HEAD:\n" + raw + "TWFu\r\nTAIL");
  EXPECT_EQ(BuildAttachmentFromCache(s.get(), db, note, source, "e.txt", "nothing"),
            ERR_ITEM_NOT_FOUND);
}

TEST_F(Attachments, MimeListLeavesBodiesOutAndRemovesLeftovers) {
  // "mime1.htm" and "MIME.HTM" count as bodies, "mimeA.html" does not. "data.001" is empty with a
  // number as extension and is removed, while "notes", just as empty, is listed.
  Attach("mime1.htm", "<p>");
  Attach("MIME.HTM", "<p>");
  Attach("photo.jpg", "jpeg");
  Attach("notes", "");
  Attach("data.001", "");
  Attach("mimeA.html", "x");
  Attach(std::string(300, 'L'), "long");
  MimeAttachmentNode* head = nullptr;
  ASSERT_EQ(BuildMimeAttachmentList(s.get(), note, 171, &head), NOERROR);
  std::vector<std::string> listed;
  for (MimeAttachmentNode* n = head; n; n = n->next) {
    listed.push_back(n->secondName);
    EXPECT_EQ(std::string(n->convertedSecondName), n->secondName);
    EXPECT_EQ(n->used, 0u);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"photo.jpg", "notes", "mimeA.html",
                                              std::string(255, 'L')}));
  // The list belongs to the caller. The next pointer is read before its node is deleted.
  while (head) {
    MimeAttachmentNode* next = head->next;
    delete head;
    head = next;
  }
  // Seven were attached and one removed: the two bodies are missing from the list but stay on the
  // note.
  EXPECT_EQ(Names().size(), 6u);  // data.001 was removed
  EXPECT_EQ(BuildMimeAttachmentList(s.get(), note, 171, nullptr), ERR_FAILURE);
  EXPECT_EQ(HasListableAttachments(note), 1);
  tolva_test::Note other = tolva_test::NewNote(db);
  ASSERT_EQ(BuildMimeAttachmentList(s.get(), other, 171, &head), NOERROR);
  EXPECT_EQ(head, nullptr);
  ASSERT_EQ(AttachBufferAsFile(db, other, "unchecked.gif", "x", 1), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, other, "empty.1", "", 0), NOERROR);
  // Neither attachment counts as listable. The question changes nothing, since "empty.1" is still
  // found below; it goes only when RemoveEmptyAttachments is called with 1.
  EXPECT_EQ(HasListableAttachments(other), 0);
  EXPECT_EQ(RemoveEmptyAttachments(other, 0), NOERROR);
  char n[16] = "empty.1";
  EXPECT_EQ(AttachmentExists(other, n, sizeof n, 0, 0), 1);
  EXPECT_EQ(RemoveEmptyAttachments(other, 1), NOERROR);
  EXPECT_EQ(AttachmentExists(other, n, sizeof n, 0, 0), 0);
}

}  // namespace
