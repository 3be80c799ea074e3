// A document holding every kind of value survives a close and a reopen in another process
// byte for byte, with its flags and its item order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/store_support.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;

// The same dump the parent makes, for the note named by the environment.
std::string DumpNote(DBHANDLE db, NOTEID id) {
  NOTEHANDLE n = 0;
  if (NSFNoteOpen(db, id, 0, &n)) return "open failed";
  ORIGINATORID oid;
  WORD cls = 0;
  NSFNoteGetInfo(n, _NOTE_OID, &oid);
  NSFNoteGetInfo(n, _NOTE_CLASS, &cls);
  char head[128];
  std::snprintf(head, sizeof head, "class %04X unid %08X%08X%08X%08X seq %u\n", unsigned(cls),
                unsigned(oid.File.Innards[1]), unsigned(oid.File.Innards[0]),
                unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]), unsigned(oid.Sequence));
  std::string out = head + tolva_test::DumpItems(n);
  NSFNoteClose(n);
  return out;
}

// Started as a child of the round-trip test (RunSelf), this process dumps one note and ends
// before any test runs.
int ChildMain() {
  const char* db = std::getenv("TOLVA_STORE_CHILD_DB");
  if (!db) return 0;
  const char* ini = std::getenv("TOLVA_STORE_CHILD_INI");
  const char* note = std::getenv("TOLVA_STORE_CHILD_NOTE");
  const char* out = std::getenv("TOLVA_STORE_CHILD_OUT");
  if (!ini || !note || !out) _exit(2);
  NotesInit(ini);
  DBHANDLE h = 0;
  if (NSFDbOpen(db, &h)) _exit(3);
  std::string dump = DumpNote(h, NOTEID(std::strtoul(note, nullptr, 10)));
  NSFDbClose(h);
  std::ofstream(out, std::ios::binary) << dump;
  _exit(0);
}
const int kChild = ChildMain();

class StoreRoundTrip : public tolva_test::PlatformTest {};

Bytes Typed(WORD type, const Bytes& body) {
  Bytes b;
  tolva_test::AddWord(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST_F(StoreRoundTrip, EveryValueTypeSurvivesAReopenInAnotherProcess) {
  (void)kChild;
  TIMEDATE t1, t2;
  OSCurrentTIMEDATE(&t1);
  t2 = t1;
  t2.Innards[1] += 3;
  const std::string attachment = folder_.Path("notes.txt");
  tolva_test::WriteFile(attachment, std::string("attached bytes\0with a NUL", 26));

  NOTEID id = 0;
  std::string expected;
  {
    auto db = tolva_test::CreateDb("every.nsf");
    auto note = tolva_test::NewNote(db);
    ASSERT_EQ(NSFItemSetText(note, "Form", "Memo", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemSetTextSummary(note, "Plain", "not summary", MAXWORD, FALSE), NOERROR);
    // A text holding a NUL and an LMBCS multi-byte character.
    std::string lmbcs = LmbcsFromUtf8("Grüße\x01");
    lmbcs.push_back('\0');
    lmbcs += "after";
    ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "Subject", 7, TYPE_TEXT, lmbcs.data(), DWORD(lmbcs.size())), NOERROR);
    for (const char* e : {"alpha", "", "gamma"})
      ASSERT_EQ(NSFItemAppendTextList(note, "Keywords", e, MAXWORD, TRUE), NOERROR);
    double pi = 3.14159;
    ASSERT_EQ(NSFItemSetNumber(note, "Number", &pi), NOERROR);
    Bytes numbers;  // two list entries and one range
    tolva_test::AddWord(numbers, 2);
    tolva_test::AddWord(numbers, 1);
    tolva_test::AddDouble(numbers, 1.5);
    tolva_test::AddDouble(numbers, -2);
    tolva_test::AddDouble(numbers, 10);
    tolva_test::AddDouble(numbers, 20);
    ASSERT_EQ(tolva_test::AppendRaw(note, "Numbers", ITEM_SUMMARY, Typed(TYPE_NUMBER_RANGE, numbers)), NOERROR);
    ASSERT_EQ(NSFItemSetTime(note, "When", &t1), NOERROR);
    Bytes times;
    tolva_test::AddWord(times, 1);
    tolva_test::AddWord(times, 1);
    tolva_test::AddTime(times, t1);
    tolva_test::AddTime(times, t1);
    tolva_test::AddTime(times, t2);
    ASSERT_EQ(tolva_test::AppendRaw(note, "Times", ITEM_SUMMARY, Typed(TYPE_TIME_RANGE, times)), NOERROR);
    Bytes refs;
    tolva_test::AddWord(refs, 1);
    for (int i = 0; i < 16; ++i) refs.push_back(uint8_t(0xA0 + i));
    ASSERT_EQ(tolva_test::AppendRaw(note, "$REF", ITEM_SUMMARY, Typed(TYPE_NOTEREF_LIST, refs)), NOERROR);
    // Two rich-text values through the assembly calls, then a third appended as raw records.
    DHANDLE ctx = 0;
    ASSERT_EQ(CompoundTextCreate(note, "Body", &ctx), NOERROR);
    ASSERT_EQ(CompoundTextAddTextExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "first\r\nsecond", MAXDWORD, "\r\n", 0, nullptr), NOERROR);
    ASSERT_EQ(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0), NOERROR);
    ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, Bytes{1, 0, 0x81, 0x02}), NOERROR);
    // MIME part: header (version 2, flags 3, body part, 10 bytes: boundary 2, headers 3).
    Bytes mime;
    tolva_test::AddWord(mime, 2);
    tolva_test::AddDword(mime, 3);
    mime.push_back(2);
    mime.push_back(0);
    tolva_test::AddWord(mime, 10);
    tolva_test::AddWord(mime, 2);
    tolva_test::AddWord(mime, 3);
    tolva_test::AddWord(mime, 0);
    tolva_test::AddDword(mime, 0);
    for (char c : std::string("--H: body")) mime.push_back(uint8_t(c));
    mime.push_back(0);  // pad to even
    ASSERT_EQ(tolva_test::AppendRaw(note, "MIMEBody", ITEM_SIGN | ITEM_SEAL, Typed(TYPE_MIME_PART, mime)), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, attachment.c_str(), "notes.txt", 0), NOERROR);
    // Types whose layouts belong to other writers are kept as they come.
    ASSERT_EQ(tolva_test::AppendRaw(note, "$Formula", 0, Bytes{0x00, 0x06, 'F', 'M', 1, 0, 2, 3}), NOERROR);
    ASSERT_EQ(tolva_test::AppendRaw(note, "$ViewFormat", 0, Bytes{5, 0, 1, 0, 9, 9}), NOERROR);
    ASSERT_EQ(tolva_test::AppendRaw(note, "$Collation", 0, Bytes{2, 0, 6, 0, 0, 0, 0, 0x44}), NOERROR);
    ASSERT_EQ(tolva_test::AppendRaw(note, "Unknown", 0, Bytes{0x34, 0x12, 0xFF}), NOERROR);
    // Flags as the library writes them, and a repeated name after others.
    ASSERT_EQ(NSFItemAppend(note, ITEM_NAMES | ITEM_READERS | ITEM_SUMMARY, "Readers", 7, TYPE_TEXT, "CN=A", 4), NOERROR);
    ASSERT_EQ(NSFItemAppend(note, ITEM_PLACEHOLDER | ITEM_PROTECTED | ITEM_READWRITERS, "Form", 4, TYPE_TEXT, "Second", 6), NOERROR);
    WORD cls = NOTE_CLASS_DOCUMENT;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    ASSERT_NE(id, 0u);
    expected = DumpNote(db, id);
    EXPECT_NE(expected.find("$FILE 0007 0300"), std::string::npos) << expected;
  }

  const std::string out = folder_.Path("child.txt");
  int rc = tolva_test::RunSelf({"TOLVA_STORE_CHILD_DB=" + folder_.data() + "/every.nsf",
                                "TOLVA_STORE_CHILD_INI=" + folder_.ini(),
                                "TOLVA_STORE_CHILD_NOTE=" + std::to_string(id),
                                "TOLVA_STORE_CHILD_OUT=" + out});
  ASSERT_EQ(rc, 0);
  std::string got = tolva_test::ReadFile(out);
  EXPECT_EQ(got, expected);
  // Nineteen items, in the order written.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1 + 19) << got;
  EXPECT_LT(got.find("\nForm "), got.find("\nPlain ")) << got;
  EXPECT_LT(got.find("\nReaders "), got.find("\nForm 0320 ")) << got;

  // The attachment's bytes came through the reopen too.
  auto db = tolva_test::OpenDb("every.nsf");
  auto note = tolva_test::OpenNote(db, id);
  BLOCKID item;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  const std::string copy = folder_.Path("copy.txt");
  ASSERT_EQ(NSFNoteExtractFile(note, item, copy.c_str(), nullptr), NOERROR);
  EXPECT_EQ(tolva_test::ReadFile(copy), tolva_test::ReadFile(attachment));
}

}  // namespace
