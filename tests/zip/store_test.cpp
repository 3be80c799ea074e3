// Archives and the store: attachments added as members (stored or deflated by name, removed
// on request), archives attached to notes and loaded back from them, and the image and file
// data of design resources added segment by segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/cd_builder.h"
#include "support/store_support.h"
#include "zip/attachments.h"
#include "zip/reader.h"
#include "zip/resources.h"
#include "zip/writer.h"
#include "zip_support.h"

namespace {

using tolva_test::CdRecord;
using tolva_test::RandomBytes;
using zip_test::Crc;
using zip_test::EntryData;
using zip_test::Listing;

// Counts the note's attachments by walking its $FILE items. Each step starts from the item the
// last one gave; it is passed by value, so the same variable can take the next. Any status other
// than NOERROR ends the walk, a real error as much as the end of the items.
int CountFileItems(NOTEHANDLE note) {
  int n = 0;
  BLOCKID item, value;
  WORD type;
  DWORD length;
  STATUS st = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length);
  while (st == NOERROR) {
    ++n;
    st = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length);
  }
  return n;
}

// Gives each test a fresh database, zip.nsf, on top of the base fixture. Tests write an archive in
// memory, close the writer and check it with ReadBack, so writer and reader are tested against
// each other.
class ZipStore : public zip_test::ZipTest {
 protected:
  void SetUp() override {
    ZipTest::SetUp();
    db = tolva_test::CreateDb("zip.nsf");
  }
  // Taken down in the reverse order of the set-up: the database closes while what the base fixture
  // set up is still there.
  void TearDown() override {
    db.Close();
    ZipTest::TearDown();
  }

  // Reads the memory archive back through the reader: member name to bytes, in order.
  std::vector<std::pair<std::string, std::string>> ReadBack(zipstorage& written) {
    std::vector<std::pair<std::string, std::string>> out;
    // A second zipstorage does the reading, so the written one keeps its own state and can be used
    // afterwards. The writer must be closed first, since a zip's directory is written at its end.
    zipstorage r(s.get());
    EXPECT_EQ(SetZipBuffer(&r, written.buffer, written.size), NOERROR);
    EXPECT_EQ(OpenZipReader(&r), 0);
    r.firstEntry = ListZipEntries(&r, 0);
    for (zipentry* e = r.firstEntry; e; e = e->next) {
      EXPECT_EQ(LocateAndExtractZipEntry(&r, e, 1, 0), 0) << e->name;
      out.emplace_back(e->name, EntryData(e));
    }
    CloseZipReader(&r);
    return out;
  }

  // A form-class design note titled `title` with design flags and `item` holding `values`.
  void DesignNote(const std::string& title, const std::string& flags, const std::string& item,
                  const std::vector<tolva_test::Bytes>& values) {
    tolva_test::Note note = tolva_test::NewNote(db);
    WORD cls = NOTE_CLASS_FORM;
    ASSERT_EQ(NSFNoteSetInfo(note, _NOTE_CLASS, &cls), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "$TITLE", title.c_str(), MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "$Flags", flags.c_str(), MAXWORD), NOERROR);
    // Each value becomes an item of its own under the same name, which is how a resource too large
    // for one item is laid out.
    for (const tolva_test::Bytes& v : values)
      ASSERT_EQ(tolva_test::AppendRaw(note, item, 0, v), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }

  // A segment record: 16-bit data size at 6, then the data at `offset`.
  static CdRecord Segment(WORD signature, const std::string& data, size_t offset) {
    CdRecord r(signature);
    // The size at 6 is the exact one; the word at 8 is rounded up to even, so 20001 bytes give
    // 20001 and 20002. Both are 16-bit, so a segment must stay below 65536 bytes. The record is
    // then filled up to `offset` so that the data starts there.
    r.SetWord(6, WORD(data.size()));
    r.SetWord(8, WORD(data.size() + (data.size() & 1)));
    r.SizeTo(offset);
    r.AddBytes(tolva_test::AsBytes(data));
    return r;
  }

  tolva_test::Db db;
};

TEST_F(ZipStore, AttachmentsBecomeMembersStoredOrDeflatedByName) {
  tolva_test::Note note = tolva_test::NewNote(db);
  // Random bytes stand for content that is already packed; the repeated letter is content that
  // deflates well.
  const std::string packed = RandomBytes(30000, 1), text(40000, 't');
  tolva_test::WriteFile(Path("inner.zip"), packed);
  tolva_test::WriteFile(Path("notes.txt"), text);
  tolva_test::WriteFile(Path("empty.dat"), "");
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, Path("inner.zip").c_str(), "Inner.ZIP", 0), NOERROR);
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, Path("notes.txt").c_str(), "notes.txt", 0), NOERROR);
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, Path("empty.dat").c_str(), "empty.dat", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  // With an empty or null member name the member takes the attachment name as the caller wrote it:
  // "inner.zip", though the note has "Inner.ZIP". The attachment is found in any case.
  EXPECT_EQ(AddAttachmentToZip(note, "inner.zip", "", &z, 0), NOERROR);
  // The member name decides between storing and deflating, not the attachment's: the same
  // notes.txt is stored here and deflated as plain.txt.
  EXPECT_EQ(AddAttachmentToZip(note, "NOTES.TXT", "docs/notes.txt.GZ", &z, 0), NOERROR);
  // The last argument removes the attachment once it has been added, so the next call for
  // notes.txt finds nothing.
  EXPECT_EQ(AddAttachmentToZip(note, "notes.txt", "plain.txt", &z, 1), NOERROR);
  EXPECT_EQ(AddAttachmentToZip(note, "empty.dat", nullptr, &z, 0), NOERROR);
  EXPECT_EQ(AddAttachmentToZip(note, "notes.txt", "again.txt", &z, 0), ERR_ITEM_NOT_FOUND);
  // An empty attachment name is no error and adds no member.
  EXPECT_EQ(AddAttachmentToZip(note, "", "x", &z, 0), NOERROR);
  // Fails for want of an archive, and the removal asked for must not happen either: inner.zip is
  // one of the two attachments counted next.
  EXPECT_EQ(AddAttachmentToZip(note, "inner.zip", "x", nullptr, 1), ERR_FAILURE);
  EXPECT_EQ(CountFileItems(note), 2);  // notes.txt was removed, the others stay
  ASSERT_EQ(CloseZipWriter(&z), 0);

  const auto members = ReadBack(z);
  // Seven calls, four members: the missing attachment, the empty name and the null archive add
  // none.
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].first, "inner.zip");
  EXPECT_TRUE(members[0].second == packed);
  EXPECT_EQ(members[1].first, "docs/notes.txt.GZ");
  EXPECT_EQ(members[2].first, "plain.txt");
  EXPECT_EQ(members[2].second, text);
  EXPECT_EQ(members[3].first, "empty.dat");
  EXPECT_EQ(members[3].second, "");

  // The methods are read by python's zipfile, a reader independent of the one under test. Without
  // python only this part is left out.
  if (zip_test::HaveTool("/usr/bin/python3")) {
    ASSERT_EQ(WriteZipToFile(&z, Path("attachments.zip").c_str()), NOERROR);
    Listing l = zip_test::PythonList(Root(), Path("attachments.zip"));
    ASSERT_TRUE(l.ok) << l.report;
    ASSERT_EQ(l.members.size(), 4u);
    EXPECT_EQ(l.members[0].method, 0);  // ".zip": stored
    EXPECT_EQ(l.members[1].method, 0);  // ".gz" in any case: stored
    EXPECT_EQ(l.members[2].method, 8);
    EXPECT_EQ(l.members[0].crc, Crc(packed));
  }
}

TEST_F(ZipStore, AnArchiveAttachedToANoteLoadsBackFromIt) {
  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  const std::string big = RandomBytes(2500000, 2);  // several pieces of the attach copy
  ASSERT_EQ(AddZipData(&z, "big.bin", big.data(), DWORD(big.size()), 1, 1, 1), 0);
  ASSERT_EQ(AddZipData(&z, "small.txt", "small", 5, 1, 1, 0), 0);
  ASSERT_EQ(CloseZipWriter(&z), 0);
  // A copy taken before the attaching, so the comparisons below do not depend on the buffer
  // staying as it was.
  const std::string image(reinterpret_cast<char*>(z.buffer), z.size);

  NOTEID id = 0;
  {
    tolva_test::Note note = tolva_test::NewNote(db);
    EXPECT_EQ(AttachZipToNote(nullptr, db, note, "x.zip"), ERR_FAILURE);
    EXPECT_EQ(AttachZipToNote(&z, db, note, nullptr), ERR_FAILURE);
    ASSERT_EQ(AttachZipToNote(&z, db, note, "book.zip"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // The id is read after the update, since a new note gets one only when it is saved. The note
    // is then closed by the end of the block and opened again, so what is checked comes from the
    // database.
    ASSERT_EQ(NSFNoteGetInfo(note, _NOTE_ID, &id), NOERROR);
  }
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  BLOCKID item, value;
  WORD type;
  DWORD length;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length), NOERROR);
  // The API's own extraction checks the attached bytes first, so a fault in attaching is not
  // mistaken for one in loading.
  ASSERT_EQ(NSFNoteExtractFile(note, item, Path("extracted.zip").c_str(), nullptr), NOERROR);
  EXPECT_TRUE(tolva_test::ReadFile(Path("extracted.zip")) == image);

  zipstorage loaded(s.get());
  EXPECT_EQ(LoadZipFromAttachment(nullptr, note, "book.zip"), ERR_FAILURE);
  EXPECT_EQ(LoadZipFromAttachment(&loaded, note, "missing.zip"), ERR_ITEM_NOT_FOUND);
  ASSERT_EQ(LoadZipFromAttachment(&loaded, note, "BOOK.ZIP"), NOERROR);
  // An archive loaded from a note has no file on disk, hence no path.
  EXPECT_EQ(loaded.GetPackagePath(), nullptr);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(loaded.buffer), loaded.size) == image);
  FILEOBJECT object;
  // The item's value begins with a two-byte type word and the file object follows it. It is copied
  // out because it need not be aligned there, and the block is unlocked straight after.
  std::memcpy(&object, OSLockBlock(BYTE, value) + 2, sizeof object);
  OSUnlockBlock(value);
  EXPECT_EQ(std::memcmp(&loaded.modified, &object.FileModified, sizeof(TIMEDATE)), 0);
  EXPECT_EQ(std::memcmp(&loaded.created, &object.FileCreated, sizeof(TIMEDATE)), 0);
  ASSERT_EQ(OpenZipReader(&loaded), 0);
  loaded.firstEntry = ListZipEntries(&loaded, 0);
  ASSERT_NE(loaded.firstEntry, nullptr);
  ASSERT_EQ(LocateAndExtractZipEntry(&loaded, loaded.firstEntry, 1, 0), 0);
  EXPECT_TRUE(EntryData(loaded.firstEntry) == big);
}

TEST_F(ZipStore, AReadFailureIsLoggedWithTheNotesIdentity) {
  tolva_test::Note note = tolva_test::NewNote(db);
  tolva_test::WriteFile(Path("a.txt"), "abc");
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, Path("a.txt").c_str(), "a.txt", 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  // The object goes away under the attachment.
  BLOCKID item, value;
  WORD type;
  DWORD length;
  ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length), NOERROR);
  FILEOBJECT object;
  std::memcpy(&object, OSLockBlock(BYTE, value) + 2, sizeof object);
  OSUnlockBlock(value);
  // Only the stored object is freed. The $FILE item stays, so the attachment is still found by
  // name and the failure comes in reading it.
  ASSERT_EQ(NSFDbFreeObject(db, object.Header.RRV), NOERROR);

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  nrt_test::ClearLog();
  EXPECT_NE(AddAttachmentToZip(note, "a.txt", "", &z, 1), NOERROR);
  EXPECT_EQ(CountFileItems(note), 1);  // nothing removed after a failure
  EXPECT_NE(LoadZipFromAttachment(&z, note, "a.txt"), NOERROR);
  ORIGINATORID oid;
  ASSERT_EQ(NSFNoteGetInfo(note, _NOTE_OID, &oid), NOERROR);
  char unid[33];
  // The note's universal id as 32 hex digits, high half first in each pair, and one byte for the
  // end of the string.
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  int lines = 0;
  for (const std::string& line : nrt_test::LogLines())
    if (line.find(std::string("Quarn LSX: Error reading attached file a.txt in ") + unid) == 0)
      ++lines;
  // One line from the failed add and one from the failed load; each must begin with the message,
  // not just contain it.
  EXPECT_EQ(lines, 2);
  CloseZipWriter(&z);
}

TEST_F(ZipStore, ResourceDataIsAddedSegmentBySegment) {
  // The first part has an odd length, so its record states both 20001 and 20002. Reading by the
  // rounded size would slip a stray byte in between the parts.
  const std::string part1 = RandomBytes(20001, 3), part2 = RandomBytes(30000, 4),
                    part3 = "tail";
  // The image's segments span two items, as large resources do.
  DesignNote("pic.gif|alias", "i", "$ImageData",
             {tolva_test::CompositeValue({CdRecord(125).SizeTo(24), Segment(124, part1, 10),
                                          Segment(124, part2, 10)}),
              tolva_test::CompositeValue({Segment(124, part3, 10)})});
  const std::string css = "body { color: red }";
  // The record after the segment belongs to no file data and must not end up in the member.
  DesignNote("site.css", "g", "$FileData",
             {tolva_test::CompositeValue({CdRecord(97).SizeTo(40), Segment(96, css, 18),
                                          CdRecord(129).SizeTo(6)})});
  // A header with no segment after it: there is no data to add, and the call must say so.
  DesignNote("broken.gif", "i", "$ImageData",
             {tolva_test::CompositeValue({CdRecord(125).SizeTo(24), CdRecord(129).SizeTo(6)})});
  // The segment states 500 bytes but holds three, so the stated size has to be checked against the
  // record before anything is read.
  DesignNote("liar.gif", "i", "$ImageData",
             {tolva_test::CompositeValue({CdRecord(125).SizeTo(24),
                                          Segment(124, "abc", 10).SetWord(6, 500)})});

  zipstorage z(s.get());
  ASSERT_EQ(OpenZipWriter(&z, kZipCreate, nullptr), 0);
  // The resource is found by the alias that follows the bar in its title.
  EXPECT_EQ(AddImageResourceToZip(s.get(), &z, "images/pic.gif", "", "zip.nsf", "alias"),
            NOERROR);
  EXPECT_EQ(AddFileResourceToZip(s.get(), &z, "site.css", nullptr, "zip.nsf", "site.css"),
            NOERROR);
  EXPECT_EQ(AddImageResourceToZip(s.get(), &z, "x", "", "zip.nsf", "missing.gif"), ERR_BAD_ARG);
  EXPECT_EQ(AddImageResourceToZip(s.get(), &z, "x", "", "nothere.nsf", "pic.gif"), ERR_BAD_ARG);
  EXPECT_EQ(AddImageResourceToZip(s.get(), &z, "x", "", "zip.nsf", "broken.gif"), ERR_BAD_ARG);
  EXPECT_EQ(AddImageResourceToZip(s.get(), &z, "x", "", "zip.nsf", "liar.gif"), ERR_BAD_ARG);
  // An image resource is not a file resource.
  EXPECT_EQ(AddFileResourceToZip(s.get(), &z, "x", "", "zip.nsf", "pic.gif"), ERR_BAD_ARG);
  ASSERT_EQ(CloseZipWriter(&z), 0);

  const auto members = ReadBack(z);
  // The five refused calls must leave no member behind, not even an empty one.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "images/pic.gif");
  // The three segments come out joined in order, across the border between the two items.
  EXPECT_TRUE(members[0].second == part1 + part2 + part3);
  EXPECT_EQ(members[1].first, "site.css");
  EXPECT_EQ(members[1].second, css);
}

}  // namespace
