// Services over the store: databases, design notes and notes by UNID with their messages, the
// default form's title, number lists, directory paths, files, MIME types, reserved words.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/design.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/notes.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/session.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

class NotesAccess : public tolva_test::SessionTest {
 protected:
  // The base class goes first, as the session and its folder come from there. A failed ASSERT here
  // skips the test body, but TearDown still runs.
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(NSFDbCreate("app.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbOpen("app.nsf", &db), NOERROR);
  }
  void TearDown() override {
    // db is still 0 when SetUp failed before opening it, so only an opened database is closed, and
    // that before the base class ends the session.
    if (db) NSFDbClose(db);
    SessionTest::TearDown();
  }

  NOTEID AddNote(WORD noteClass, const std::vector<std::pair<std::string, std::string>>& texts) {
    return tolva_test::AddTextNote(db, noteClass, texts);
  }
  std::string Text(NOTEHANDLE note, const char* item) {
    // Holds up to 255 characters and the terminator, enough for the short texts these tests store.
    char buf[256];
    NSFItemGetText(note, item, buf, sizeof buf);
    return buf;
  }

  DBHANDLE db = 0;
};

// An empty or null path is refused before anything is opened, with one message for each call; a
// null or empty server means the local machine.
TEST_F(NotesAccess, OpenDatabaseByName) {
  DBHANDLE h = 0;
  EXPECT_EQ(OpenDatabaseByName(s.get(), nullptr, "", &h), ERR_BAD_ARG);
  EXPECT_EQ(OpenDatabaseByName(s.get(), nullptr, nullptr, &h), ERR_BAD_ARG);
  EXPECT_EQ(nrt_test::Messages(), (std::vector<std::string>{"QUARN: Invalid database name",
                                                            "QUARN: Invalid database name"}));

  ASSERT_EQ(OpenDatabaseByName(s.get(), nullptr, "app.nsf", &h), NOERROR);
  EXPECT_NE(h, 0u);
  NSFDbClose(h);
  ASSERT_EQ(OpenDatabaseByName(s.get(), "", "app.nsf", &h), NOERROR);
  NSFDbClose(h);
  // A server name beginning with a blank is ignored: the path opens locally.
  ASSERT_EQ(OpenDatabaseByName(s.get(), " Remote/Acme", "app.nsf", &h), NOERROR);
  NSFDbClose(h);

  // Starts the message record afresh, so the list checked below holds only what the failed open
  // reports.
  nrt_test::CaptureMessages();
  EXPECT_EQ(OpenDatabaseByName(s.get(), nullptr, "missing.nsf", &h), ERR_DB_NOT_FOUND);
  // h still held the value of a handle closed above, so the zero shows that a failed open clears
  // the output.
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(nrt_test::Messages(), std::vector<std::string>{"QUARN: Unable to open database."});
  // The user sees a general message, while the text of the exact status is left in the session's
  // startupLine.
  EXPECT_STREQ(s->startupLine, StatusText(ERR_DB_NOT_FOUND));
  EXPECT_EQ(OpenDatabaseByName(s.get(), "Remote/Acme", "app.nsf", &h), ERR_SERVER);
}

TEST_F(NotesAccess, NotesByUnid) {
  NOTEID id = AddNote(NOTE_CLASS_DOCUMENT, {{"Subject", "hello"}});
  ORIGINATORID oid{};
  ASSERT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
  // A UNID is the File and Note halves of the originator id; the sequence part, which changes as a
  // note is edited, is left out.
  UNID unid{oid.File, oid.Note};

  NOTEHANDLE note = 0;
  ASSERT_EQ(OpenNoteByUnid(s.get(), db, &unid, &note, 0, 1, nullptr), NOERROR);
  EXPECT_EQ(Text(note, "Subject"), "hello");
  NSFNoteClose(note);

  DBHANDLE db2 = 0;
  // This call hands out two handles, and CloseNoteAndDatabase gives both back.
  ASSERT_EQ(OpenDatabaseAndNoteByUnid(s.get(), nullptr, "app.nsf", &unid, &db2, &note, 0, 0,
                                      nullptr),
            NOERROR);
  EXPECT_EQ(Text(note, "Subject"), "hello");
  EXPECT_EQ(CloseNoteAndDatabase(db2, note), NOERROR);

  UNID wrong = unid;
  // Flipping bits with a nonzero mask always yields a different value, so this UNID cannot be that
  // of the note just added.
  wrong.Note.Innards[0] ^= 0x5A5A;
  nrt_test::CaptureMessages();
  STATUS st = OpenDatabaseAndNoteByUnid(s.get(), nullptr, "app.nsf", &wrong, &db2, &note, 0, 0,
                                        nullptr);
  EXPECT_EQ(st, ERR_NOTE_NOT_FOUND);
  // db2 and note held old handle values from the successful open, so the zeros prove that both are
  // reset on failure and the caller has nothing to close.
  EXPECT_EQ(db2, 0u);
  EXPECT_EQ(note, 0u);
  EXPECT_EQ(nrt_test::Messages(),
            std::vector<std::string>{"QUARN: Unable to find note using Universal ID."});
}

TEST_F(NotesAccess, DesignNoteOpenedAsIs) {
  // The title holds a name and, after the bar, an alias. The search for "m" below finds it through
  // the alias and without regard to case.
  NOTEID form = AddNote(NOTE_CLASS_FORM, {{"$TITLE", "Main|M"}, {"$Flags", ""}});
  AddNote(NOTE_CLASS_FIELD, {{"$TITLE", "Shared"}, {"$Flags", ""}});
  NOTEHANDLE note = 0;
  ASSERT_EQ(FindAndOpenDesignNote(s.get(), db, 0, "m", "", nullptr, &note, 0, 0, nullptr),
            NOERROR);
  NOTEID got = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &got);
  // The id is that of the stored form: with no copy name the note itself is opened, not a
  // duplicate.
  EXPECT_EQ(got, form);
  NSFNoteClose(note);
  // The pattern "*" looks among shared fields.
  ASSERT_EQ(FindAndOpenDesignNote(s.get(), db, 0, "Shared", "*", "", &note, 0, 0, nullptr),
            NOERROR);
  NSFNoteClose(note);
  // Without a name the given note id is opened, with the extended open when flags are given.
  ASSERT_EQ(FindAndOpenDesignNote(s.get(), db, form, nullptr, nullptr, nullptr, &note,
                                  OPEN_RAW_MIME, 0, nullptr),
            NOERROR);
  NSFNoteClose(note);
  EXPECT_TRUE(nrt_test::Messages().empty());

  // The database holds only the two notes added above, so id 4000 does not exist. This path
  // reports twice: first what was tried, then the text of the status.
  EXPECT_EQ(FindAndOpenDesignNote(s.get(), db, 4000, nullptr, nullptr, nullptr, &note, 0, 0,
                                  nullptr),
            ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(nrt_test::Messages(),
            (std::vector<std::string>{"QUARN: Unable to find note using NoteID.",
                                      StatusText(ERR_NOTE_NOT_FOUND)}));
}

TEST_F(NotesAccess, MissingDesignElementAndTheSuppressSwitch) {
  // Starts at 1 so that the zero checked below must have been written by the failing call.
  NOTEHANDLE note = 1;
  DBHANDLE h = 0;
  EXPECT_EQ(OpenDatabaseAndDesignNote(s.get(), nullptr, "app.nsf", 0, "Nope", "", nullptr, &h,
                                      &note, 0, 0, nullptr),
            ERR_NOT_FOUND);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(note, 0u);
  EXPECT_EQ(nrt_test::Messages(),
            std::vector<std::string>{"QUARN: Unable to find design element 'Nope'."});
  // The switch silences only the message; the status still reaches the caller as ERR_NOT_FOUND.
  gSuppressMessages = 1;
  nrt_test::CaptureMessages();
  EXPECT_EQ(FindAndOpenDesignNote(s.get(), db, 0, "Nope", "", nullptr, &note, 0, 0, nullptr),
            ERR_NOT_FOUND);
  EXPECT_TRUE(nrt_test::Messages().empty());
}

// The wanted title "Copy" belongs to the source and "Copy1" to another form, so numbers are tried
// upward until "Copy2" is free. The new title goes into $$ScriptName as well.
TEST_F(NotesAccess, DesignCopyTakesTheFirstFreeTitle) {
  NOTEID src = AddNote(NOTE_CLASS_FORM, {{"$TITLE", "Copy"}, {"$Flags", "wCn3"}});
  AddNote(NOTE_CLASS_FORM, {{"$TITLE", "Copy1"}, {"$Flags", ""}});
  ORIGINATORID srcOid{};
  NSFDbGetNoteInfo(db, src, &srcOid, nullptr, nullptr);

  NOTEHANDLE copy = 0;
  ASSERT_EQ(FindAndOpenDesignNote(s.get(), db, 0, "Copy", "", "Copy", &copy, 0, 0, nullptr),
            NOERROR);
  EXPECT_EQ(Text(copy, "$TITLE"), "Copy2");
  EXPECT_EQ(Text(copy, "$$ScriptName"), "Copy2");
  // Worked through: "wCn3" loses w and n and becomes "C3", then n is added at the end, giving
  // "C3n". No current properties are set by this test.
  EXPECT_EQ(Text(copy, "$Flags"), "C3n") << "w and n removed, n appended";
  NOTEID id = 1;
  ORIGINATORID oid{};
  NSFNoteGetInfo(copy, _NOTE_ID, &id);
  NSFNoteGetInfo(copy, _NOTE_OID, &oid);
  // id began as 1, so 0 was really reported: the copy exists only in memory and gets its place in
  // the database with the update below.
  EXPECT_EQ(id, 0u);
  // Compares the 8 bytes of the File half; sharing them with the source would make the copy look
  // like the same note.
  EXPECT_NE(std::memcmp(&oid.File, &srcOid.File, 8), 0) << "a new originator id";
  ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
  NSFNoteClose(copy);
  NOTEID found = 0;
  EXPECT_EQ(NIFFindDesignNote(db, "Copy2", NOTE_CLASS_FORM, &found), NOERROR);
  EXPECT_NE(found, src);
  EXPECT_EQ(NIFFindDesignNote(db, "Copy", NOTE_CLASS_FORM, &found), NOERROR);
  EXPECT_EQ(found, src) << "the source is unchanged";
}

// When a flag is due, w and n are first stripped from "wnC", leaving "C", and then one is added.
// DesignToHTML=no or HideFromWeb=Yes adds n, even beside HideFromNotes=Yes; HideFromNotes=Yes
// without either of them adds w. The word yes counts in lower case too.
TEST_F(NotesAccess, DesignCopyForTheWeb) {
  AddNote(NOTE_CLASS_FORM, {{"$TITLE", "Page"}, {"$Flags", "wnC"}});
  struct Case {
    const char* props;
    const char* flags;
  } cases[] = {
      {"DesignToHTML=Yes HideFromNotes=Yes", "Cw"},
      {"DesignToHTML=Yes HideFromWeb=Yes HideFromNotes=Yes", "Cn"},
      {"DesignToHTML=yes", "wnC"},  // neither: the flags are not touched
      {"DesignToHTML=no HideFromNotes=Yes", "Cn"},
  };
  std::string longName(80, 'L');
  for (const Case& c : cases) {
    // currentProperties points to writable characters and does not own them, so each pass makes
    // its own string, which lives until the copy has been made.
    std::string props = c.props;
    s->globals->currentProperties = props.data();
    NOTEHANDLE copy = 0;
    ASSERT_EQ(FindAndOpenDesignNote(s.get(), db, 0, "Page", nullptr, longName.c_str(), &copy, 0,
                                    0, nullptr),
              NOERROR);
    EXPECT_EQ(Text(copy, "$Flags"), c.flags) << c.props;
    std::string title = Text(copy, "$TITLE");
    EXPECT_EQ(title, std::string(63, 'L')) << "cut to 63 characters";
    NSFNoteClose(copy);
  }
  // The last props string ended with the loop, so the session must not keep a pointer into it.
  s->globals->currentProperties = nullptr;
}

TEST_F(NotesAccess, DefaultFormTitle) {
  // Starts as "x" so that the empty text checked below shows that a failed search clears the
  // title.
  char title[64] = "x";
  EXPECT_EQ(GetDefaultFormTitle(0, title), ERR_FAILURE);
  EXPECT_NE(GetDefaultFormTitle(db, title), NOERROR) << "no form yet";
  EXPECT_STREQ(title, "");
  AddNote(NOTE_CLASS_FORM, {{"$TITLE", "Memo,Extra"}});
  EXPECT_EQ(GetDefaultFormTitle(db, title), NOERROR);
  // Only the part before the comma comes back: "Memo,Extra" gives "Memo".
  EXPECT_STREQ(title, "Memo");
  EXPECT_EQ(GetDefaultFormTitleByPath(s.get(), nullptr, "", title), ERR_FAILURE);
  char* viaSession = s->GetDefaultForm(nullptr, "app.nsf");
  // The text lies in the session's own buffer, so the caller has nothing to free; failure is told
  // by a null pointer instead of a status.
  ASSERT_EQ(viaSession, s->returnBuffer);
  EXPECT_STREQ(viaSession, "Memo");
  EXPECT_EQ(s->GetDefaultForm(nullptr, "missing.nsf"), nullptr);
}

// Adds one open, unsaved note to the database of the base fixture and reads or writes its number
// list "Ids" byte by byte, so that the stored layout is checked along with the numbers.
class NumberLists : public NotesAccess {
 protected:
  void SetUp() override {
    NotesAccess::SetUp();
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  }
  void TearDown() override {
    // The note belongs to db, so it is closed before the base class closes the database.
    NSFNoteClose(note);
    NotesAccess::TearDown();
  }
  // Reads the list back from its stored form: a type word, a count word, a word for the number of
  // ranges, then the doubles. With 2 numbers that is 6 + 16 = 22 bytes. A missing item gives an
  // empty vector.
  std::vector<double> Values(WORD* flags = nullptr) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD len = 0;
    if (NSFItemInfo(note, "Ids", MAXWORD, &item, &type, &value, &len) != NOERROR) return {};
    EXPECT_EQ(type, TYPE_NUMBER_RANGE);
    if (flags) NSFItemQuery(note, item, nullptr, 0, nullptr, flags, nullptr, nullptr, nullptr);
    const BYTE* v = OSLockBlock(BYTE, value);
    // ranges starts at 1, so the check for 0 passes only if the word was really read.
    WORD count = 0, ranges = 1;
    // Copied with memcpy since the address inside the block need not be aligned for the type;
    // offset 2 skips the type word.
    std::memcpy(&count, v + 2, 2);
    std::memcpy(&ranges, v + 4, 2);
    EXPECT_EQ(ranges, 0);
    EXPECT_EQ(len, 6u + 8u * count);
    std::vector<double> out(count);
    // An empty vector may have a null data pointer, which must not be given to memcpy.
    if (count) std::memcpy(out.data(), v + 6, 8 * size_t(count));
    OSUnlockBlock(value);
    return out;
  }
  // Stores the numbers 0 to count - 1 directly, without AppendNumberToItem. The buffer has 4 bytes
  // ahead of the doubles, not 6, because NSFItemAppend takes the type as an argument of its own.
  void SetList(WORD count) {
    std::vector<BYTE> value(4 + 8 * size_t(count));
    std::memcpy(value.data(), &count, 2);
    for (WORD i = 0; i < count; ++i) {
      double d = i;
      std::memcpy(value.data() + 4 + 8 * i, &d, 8);
    }
    // Appending does not replace an item of the same name, so the old one goes first; otherwise
    // the note would hold two "Ids" lists.
    NSFItemDelete(note, "Ids", MAXWORD);
    ASSERT_EQ(NSFItemAppend(note, 0, "Ids", MAXWORD, TYPE_NUMBER_RANGE, value.data(),
                            DWORD(value.size())),
              NOERROR);
  }
  NOTEHANDLE note = 0;
};

// The first number creates the item. A number already present is skipped with NOERROR when the
// last argument is 0 and added again when it is 1.
TEST_F(NumberLists, AppendsAndDuplicates) {
  EXPECT_EQ(AppendNumberToItem(s.get(), 0, "Ids", 1, 0), ERR_NULL_NOTE);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, nullptr, 1, 0), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 3, 0), NOERROR);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 7, 0), NOERROR);
  EXPECT_EQ(Values(), (std::vector<double>{3, 7}));
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 7, 0), NOERROR);
  EXPECT_EQ(Values(), (std::vector<double>{3, 7}));
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 7, 1), NOERROR);
  WORD flags = 0;
  EXPECT_EQ(Values(&flags), (std::vector<double>{3, 7, 7}));
  EXPECT_EQ(flags & ITEM_SUMMARY, ITEM_SUMMARY);
  // Zero blocks in use means that the calls above, the refused ones included, gave back whatever
  // tracked memory they took.
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
}

// A single number becomes the first entry of a new list, so 1.5 and 2 are both kept; an item of
// another type, such as text, is replaced and its content lost.
TEST_F(NumberLists, SingleNumbersAndOtherTypes) {
  double one = 1.5;
  ASSERT_EQ(NSFItemSetNumber(note, "Ids", &one), NOERROR);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 2, 0), NOERROR);
  EXPECT_EQ(Values(), (std::vector<double>{1.5, 2}));
  ASSERT_EQ(NSFItemSetText(note, "Ids", "text", MAXWORD), NOERROR);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 9, 0), NOERROR);
  EXPECT_EQ(Values(), std::vector<double>{9});
}

TEST_F(NumberLists, SummaryFlagAndFullList) {
  WORD flags = 0;
  // SetList stores with no flags, so a summary flag seen afterwards was set by the append. The
  // list holds 0 to 4085, which makes 99999 a new number.
  SetList(4086);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 99999, 0), NOERROR);  // 4,087: 32,700 bytes
  EXPECT_EQ(Values(&flags).size(), 4087u);
  EXPECT_EQ(flags & ITEM_SUMMARY, ITEM_SUMMARY);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 99998, 0), NOERROR);  // 4,088: 32,708 bytes
  EXPECT_EQ(Values(&flags).size(), 4088u);
  EXPECT_EQ(flags & ITEM_SUMMARY, 0);

  // One below the limit: the next append makes 8,167 numbers, the most a list takes, and the one
  // after that is refused.
  SetList(8166);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 99999, 0), NOERROR);
  EXPECT_EQ(Values().size(), 8167u);
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 99998, 0), ERR_NUMBER_LIST_FULL);
  EXPECT_EQ(Values().size(), 8167u) << "left as it was";
  // 5 is already in the full list. The search for duplicates therefore has to come before the test
  // for a full list, or this call would fail.
  EXPECT_EQ(AppendNumberToItem(s.get(), note, "Ids", 5, 0), NOERROR) << "a duplicate is no error";
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
}

// Answers false for a missing path as well as for a plain file, so one check covers both.
bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(NotesAccess, CreateDirectoryPath) {
  std::string root = folder_.root();
  EXPECT_EQ(CreateDirectoryPath(root.c_str()), 1);
  // This level exists beforehand, so the next call must pass over it and create only b and c.
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0700), 0);
  EXPECT_EQ(CreateDirectoryPath((root + "/a/b/c").c_str()), 1);
  EXPECT_TRUE(IsDir(root + "/a/b"));
  EXPECT_TRUE(IsDir(root + "/a/b/c"));
  // The backslash separates levels too.
  EXPECT_EQ(CreateDirectoryPath((root + "\\x\\y").c_str()), 1);
  EXPECT_TRUE(IsDir(root + "/x/y"));
  // On this platform a backslash is legal in a file name, so this makes sure that no directory
  // with that very name was made.
  EXPECT_FALSE(IsDir(root + "\\x"));

  nrt_test::ClearLog();
  // A name of 300 characters makes the path exceed the length allowed; it is refused as a whole,
  // and the log line quotes all of it.
  std::string tooLong = root + "/" + std::string(300, 'd') + "/e";
  EXPECT_EQ(CreateDirectoryPath(tooLong.c_str()), 0);
  EXPECT_EQ(nrt_test::LogLines(),
            std::vector<std::string>{"Failed to create directory '" + tooLong +
                                     "' as it exceeded length allowed"});

  // A level that is a file cannot become a directory.
  tolva_test::WriteFile(root + "/file", "x");
  nrt_test::ClearLog();
  EXPECT_EQ(CreateDirectoryPath((root + "/file/sub/deeper").c_str()), 0);
  std::vector<std::string> log = nrt_test::LogLines();
  // One line, not three: the walk stops at the first level that fails and names "/file" rather
  // than the levels below it.
  ASSERT_EQ(log.size(), 1u);
  // rfind with position 0 tests whether the line begins with this text; the error code after it is
  // left open.
  EXPECT_EQ(log[0].rfind("Failed to create directory '" + root + "/file' with error code ", 0), 0u)
      << log[0];
  EXPECT_EQ(CreateDirectoryPath((root + "/file").c_str()), 0);
  EXPECT_EQ(CreateDirectoryPath(""), 0);
}

TEST_F(NotesAccess, WriteBufferToFile) {
  std::string path = folder_.Path("buf.bin");
  // The old content is longer than the new, so a write that failed to cut the file would leave a
  // tail behind.
  tolva_test::WriteFile(path, "previous longer content");
  // The zero byte in the middle shows that the given length decides what is written, not the end
  // of a C string.
  EXPECT_EQ(WriteBufferToFile(path.c_str(), "a\0b", 3), 0);
  EXPECT_EQ(tolva_test::ReadFile(path), std::string("a\0b", 3));
  // Missing directories are not created on the way; the call reports 0xFFFF.
  EXPECT_EQ(WriteBufferToFile((folder_.root() + "/no/such/dir/x").c_str(), "a", 1), 0xFFFF);
  // A write that does not reach the file is no success (a device that is always full).
  if (access("/dev/full", W_OK) == 0) {
    // The device is not present on every system, so the check runs only where it can be written
    // to.
    EXPECT_EQ(WriteBufferToFile("/dev/full", "abc", 3), 0xFFFF);
  }
}

// The text after the last dot decides, in any case, so "a.b.HTML" is text/html. Without a dot the
// whole name is looked up: "cdf" is found, "noext" is not. Unknown and empty extensions get
// application/octet-stream.
TEST(MimeTypes, ByExtension) {
  struct Case {
    const char *name, *type;
  } cases[] = {
      {"report.PDF", "application/pdf"},
      {"archive.", "application/octet-stream"},
      {"cdf", "application/x-cdf"},
      {"x.cdf", "application/x-cdf"},
      {"a.b.HTML", "text/html"},
      {"page.htm", "text/html"},
      {"pic.jpe", "image/jpeg"},
      {"pic.jpeg", "image/jpeg"},
      {"pic.jpg", "image/jpeg"},
      {"s.css", "text/css"},
      {"g.gif", "image/gif"},
      {"code.js", "application/x-javascript"},
      {"m.mht", "message/rfc822"},
      {"m.mhtml", "message/rfc822"},
      {"p.png", "image/png"},
      {"v.svg", "image/svg+xml"},
      {"t.tif", "image/tiff"},
      {"t.tiff", "image/tiff"},
      {"r.txt", "text/plain"},
      {"z.zip", "application/zip"},
      {"setup.exe", "application/octet-stream"},
      {"first.acx", "application/internet-property-stream"},
      {"last.z", "application/x-compress"},
      {"noext", "application/octet-stream"},
      {"x.zzz", "application/octet-stream"},
      {"x.aaa", "application/octet-stream"},
      {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"x.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"x.odt", "application/vnd.oasis.opendocument.text"},
      {"x.mp3", "audio/mpeg"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GetMimeContentType(c.name), c.type) << c.name;
  // A null name is accepted and answered like an unknown extension.
  EXPECT_STREQ(GetMimeContentType(nullptr), "application/octet-stream");
}

TEST(MimeTypes, EveryListedExtensionIsFound) {
  // Every extension of the table is reached by the sorted walk (octet-stream ones aside).
  const char* extensions[] = {
      "acx", "ai", "aif", "aifc", "aiff", "asf", "asr", "asx", "au", "avi", "axs", "bas",
      "bcpio", "bin", "bmp", "c", "cat", "cdf", "cer", "class", "clp", "cmx", "cod", "cpio",
      "crd", "crl", "crt", "csh", "css", "dcr", "der", "dir", "dll", "dms", "doc", "docm",
      "docx", "dot", "dotm", "dotx", "dvi", "dxr", "eps", "etx", "evy", "exe", "fif", "flr",
      "gif", "gtar", "gz", "h", "hdf", "hlp", "hqx", "hta", "htc", "htm", "html", "htt", "ico",
      "ief", "iii", "ins", "isp", "jfif", "jpe", "jpeg", "jpg", "js", "latex", "lha", "lsf",
      "lsx", "lzh", "m13", "m14", "m3u", "man", "mdb", "me", "mht", "mhtml", "mid", "mny",
      "mov", "movie", "mp2", "mp3", "mpa", "mpe", "mpeg", "mpg", "mpp", "mpv2", "ms", "msg",
      "mvb", "nc", "nws", "oda", "odb", "odc", "odf", "odg", "odi", "odm", "odp", "ods", "odt",
      "otg", "oth", "otp", "ots", "ott", "oxt", "p10", "p12", "p7b", "p7c", "p7m", "p7r",
      "p7s", "pbm", "pdf", "pfx", "pgm", "pko", "pma", "pmc", "pml", "pmr", "pmw", "png",
      "pnm", "pot", "potm", "potx", "ppam", "ppm", "pps", "ppsm", "ppsx", "ppt", "pptm",
      "pptx", "prf", "ps", "pub", "qt", "ra", "ram", "ras", "rgb", "rmi", "roff", "rtf", "rtx",
      "scd", "sct", "setpay", "setreg", "sh", "shar", "sit", "snd", "spc", "spl", "src", "sst",
      "stl", "stm", "sv4cpio", "sv4crc", "svg", "swf", "t", "tar", "tcl", "tex", "texi",
      "texinfo", "tgz", "tif", "tiff", "tr", "trm", "tsv", "txt", "uls", "ustar", "vcf",
      "vrml", "wav", "wcm", "wdb", "wks", "wmf", "wps", "wri", "wrl", "wrz", "xaf", "xbm",
      "xla", "xlam", "xlc", "xlm", "xls", "xlsb", "xlsm", "xlsx", "xlt", "xltm", "xltx", "xlw",
      "xof", "xpm", "xwd", "z", "zip",
  };
  // Guards the list itself: an entry lost or added by an edit shows up here and not as a silent
  // gap in coverage.
  EXPECT_EQ(sizeof extensions / sizeof extensions[0], 221u);
  for (const char* ext : extensions) {
    std::string upper = std::string("file.") + ext;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const char* type = GetMimeContentType(upper.c_str());
    // This type is also the answer for an unknown extension, so any other type proves that the
    // entry was found. The six extensions named below really have this type, and for them the test
    // cannot tell a hit from a miss.
    bool octet = std::strcmp(type, "application/octet-stream") == 0;
    bool expectOctet = false;
    for (const char* o : {"bin", "class", "dms", "exe", "lha", "lzh"})
      expectOctet |= std::strcmp(o, ext) == 0;
    EXPECT_EQ(octet, expectOctet) << ext;
  }
}

// The name is negative: 0 means reserved, 1 means free to use. Whole words are compared, so "in"
// is reserved and "inn" is not.
TEST(ScriptReservedWords, ExactCase) {
  for (const char* w : {"class", "Infinity", "NaN", "yield", "abstract", "typeof", "in"})
    EXPECT_EQ(IsNotScriptReservedWord(w), 0) << w;
  for (const char* w : {"Class", "infinity", "nan", "myVar", "", "zzz", "inn", "A"})
    EXPECT_EQ(IsNotScriptReservedWord(w), 1) << w;
  // Null answers 0, as a reserved word does, while the empty string above answers 1; a caller must
  // not treat the two alike.
  EXPECT_EQ(IsNotScriptReservedWord(nullptr), 0);
}

}  // namespace
