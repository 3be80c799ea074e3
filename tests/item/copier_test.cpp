// The item copier and the exported create and copy methods: records copied one for one (real
// rich text too), faces re-pointed after a font-table merge, note links made self-contained,
// attachments carried along and released, and failures that leave the target as it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/attachcopy.h"
#include "item/append.h"
#include "item/build_attachment.h"
#include "item/copier.h"
#include "item/recordfont.h"
#include "item/rtitem.h"
#include "item_fixture.h"
#include "item_records.h"
#include "platform/unsupported.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/build_hotspot.h"
#include "records/build_link.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/session.h"

namespace {

using namespace item_test;
using tolva_test::CdFixedRecord;
using tolva_test::CdHotspotBegin;
using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdText;
using tolva_test::CompositeValue;
using tolva_test::FontId;

// One record of every signature that carries a font, with face `face`.
std::vector<CdRecord> FontCarryingRecords(BYTE face) {
  // Fifteen signatures. The count matters, because the test on face numbering expects exactly
  // fifteen records to change.
  const WORD signatures[] = {SIG_CD_TEXT,        SIG_CD_KEYWORD,    SIG_CD_TEXTEFFECT,
                             SIG_CD_BIDI_TEXT,   SIG_CD_CAPTION,    SIG_CD_BAR,
                             SIG_CD_EMBEDDEDVIEW, SIG_CD_LAYOUTTEXT, SIG_CD_LAYOUTFIELD,
                             SIG_CD_BUTTON,      SIG_CD_PLACEHOLDER, SIG_CD_FIELD,
                             SIG_CD_HEADER,      SIG_CD_STYLENAME,  SIG_CD_TABLEDATAEXTENSION};
  std::vector<CdRecord> records;
  for (WORD sig : signatures) {
    size_t offset = 0;
    // The offset comes from the function the copier's tests rely on for finding faces, and a
    // signature it does not know fails here rather than passing unnoticed.
    EXPECT_TRUE(RecordFontIdOffset(sig, &offset));
    CdRecord r(sig);
    r.SetDword(offset, FontId(face, 1, 2, 12));
    // Bytes behind the font ID, so that a copy which loses or shifts the rest of a record shows up
    // in the comparison.
    r.AddText("tail");
    records.push_back(r);
  }
  return records;
}

// Surrounds the records that use the given face with runs in faces 1 and 6. After a font-table
// merge these two must keep their numbers, so a remap that touches too much is caught as well.
std::vector<CdRecord> RichBody(BYTE face) {
  std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1),
                                CdText("plain", FontId(1))};
  for (const CdRecord& r : FontCarryingRecords(face)) body.push_back(r);
  body.push_back(CdText("second face", FontId(6)));
  return body;
}

// Adds a second database to the fixture, so that copies cross from db to other. Tests usually
// store a source with AddDocument, connect to it with Item, copy, and compare record lists: Stored
// shows what was saved, while ItemValues on an open note also shows changes not saved yet.
class Copier : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    other = tolva_test::CreateDb("target.nsf");
  }
  // The second database is closed before the base class takes down what it set up.
  void TearDown() override {
    other.Close();
    ItemTest::TearDown();
  }

  // Stores the values exactly as given, without the item code under test, and returns the ID of
  // the saved note.
  NOTEID AddTo(DBHANDLE database, const std::vector<std::pair<std::string, Bytes>>& items) {
    tolva_test::Note note = tolva_test::NewNote(database);
    for (const auto& [name, value] : items)
      EXPECT_EQ(tolva_test::AppendRaw(note, name, 0, value), NOERROR);
    // The update has to come before the ID is read, because a new note gets its NoteID when it is
    // first saved.
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  // Opens the note anew, so changes made through another handle and not saved are not seen here. A
  // missing item gives an empty list.
  std::vector<Rec> Stored(DBHANDLE database, NOTEID id, const std::string& name = "Body") {
    tolva_test::Note note = tolva_test::OpenNote(database, id);
    return RecordsOf(tolva_test::ItemValues(note, name));
  }
  // An item object connected to `name` of an open note.
  std::unique_ptr<TolvaRTItem> Item(NOTEHANDLE note, const char* name = "Body") {
    // Owned by a unique_ptr, so a test can write Item(source)->CopyBackend(...) and have the item
    // live exactly until that statement ends.
    auto item = std::make_unique<TolvaRTItem>(session.get());
    item->ConnectBackend(note, name, 0);
    // A failed connect is recorded, but the object is returned all the same, so callers need no
    // null check.
    EXPECT_TRUE(item->IsConnected);
    return item;
  }
  std::string TempFile(const std::string& name, const std::string& bytes) {
    std::string path = folder_.Path(name);
    tolva_test::WriteFile(path, bytes);
    return path;
  }

  tolva_test::Db other;
};

TEST_F(Copier, RealRichTextCopiesRecordForRecord) {
  auto corpus = CorpusItems();
  // Guards against a corpus that is missing or cut short, with which the loop would pass without
  // testing much.
  ASSERT_GT(corpus.size(), 90u);
  for (const auto& [id, values] : corpus) {
    tolva_test::Note source = tolva_test::NewNote(db);
    for (const Bytes& v : values) ASSERT_EQ(tolva_test::AppendRaw(source, "Body", 0, v), NOERROR);
    tolva_test::Note target = tolva_test::NewNote(other);
    auto item = Item(source);
    ASSERT_EQ(item->CopyBackend(target, "Body", 1), 0) << id;
    std::vector<Bytes> copied = tolva_test::ItemValues(target, "Body");
    // Compares records and not raw values, since a copy may divide the same records among its
    // values differently; two source values can become one.
    EXPECT_EQ(RecordsOf(copied), RecordsOf(values)) << id;
    EXPECT_EQ(tolva_test::JoinProblems(tolva_test::CheckCompositeValues(copied)), "") << id;
  }
}

// Both notes have the same face numbers, so no record may change at all. The three forms are a
// push into an open note, a pull from an open note, and a copy to a target named by database and
// NoteID.
TEST_F(Copier, AgreeingFontTablesCopyByteForByteInEveryForm) {
  Bytes fonts = FontsValue({{5, "Arial"}, {6, "Courier New"}});
  NOTEID sourceId = AddDocument({{"$Fonts", fonts}, {"Body", CompositeValue(RichBody(5))}});
  std::vector<Rec> expected = Stored(db, sourceId);

  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    // The target starts with an old Body, so the forms have to replace content and not merely add
    // an item.
    NOTEID targetId = AddTo(other, {{"$Fonts", fonts}, {"Body", CompositeValue({CdText("old")})}});
    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    if (form == 0) {
      tolva_test::Note target = tolva_test::OpenNote(other, targetId);
      EXPECT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
      EXPECT_EQ(NSFNoteUpdate(target, 0), NOERROR);
    } else if (form == 1) {
      tolva_test::Note target = tolva_test::OpenNote(other, targetId);
      EXPECT_EQ(Item(target)->CopyFromBackend(source, "Body"), 0);
      EXPECT_EQ(NSFNoteUpdate(target, 0), NOERROR);
    } else {
      // No update follows here: CopyItem opens the target itself, and Stored below finds the
      // result only if the copy was saved.
      EXPECT_EQ(Item(source)->CopyItem("", "target.nsf", IdText(targetId).c_str(), "Body", 1), 0);
    }
    EXPECT_EQ(Stored(other, targetId), expected);
  }
}

// The elements of a document as the builders write them: a table, a URL link, a button, a
// field with an event, a file-attachment hotspot, and a text run in the note's face 5.
STATUS BuildElements(ProcessingContext* c, void* argument) {
  const std::string& attachment = *static_cast<const std::string*>(argument);
  TolvaRTChunk* chunk = c->chunk;
  // The column setup lives in the session, not in the call. It is reset right after BuildTable
  // even if that failed, so that it does not carry over to a later table. From there on each step
  // runs only while st is 0, and the first error is what the function returns.
  SetTableColumns(c->session, 2, 1800);
  STATUS st = BuildTable(2, 1, c);
  SetTableColumns(c->session, 0, 0);
  if (!st) st = BuildURLLinkHotspot("site", 0, "https://example.com/", 0, c, 0);
  if (!st) {
    // A button runs the code the caller leaves in the return buffer.
    FORMULAHANDLE h = 0;
    WORD length = 0;
    st = NSFFormulaCompile(nullptr, 0, "1", 1, &h, &length, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    if (!st) {
      // The compiled code is copied out before its handle is unlocked and freed.
      std::memcpy(c->session->returnBuffer, OSLockObject(h), length);
      c->session->returnLength = length;
      OSUnlockObject(h);
      OSMemFree(h);
      st = BuildHotspot(kHotspotButton, kRunFormula, "Press", 0, "ButtonWidth=1", 0, c);
      // Clears the length once the hotspot is built, so that the steps after it do not find old
      // code in the return buffer.
      c->session->returnLength = 0;
    }
  }
  // The buffers are freed below whether or not the field and its event could be built, but not
  // when this allocation itself failed.
  if (!st) st = AllocateFieldBuffers(chunk);
  if (!st) {
    st = BuildField(1, BuilderItem(c), "Amount", "Number", "Editable", nullptr, 0, nullptr, 0,
                    nullptr, 0, nullptr, nullptr, 0, "An amount", "NumberFormat=General", nullptr,
                    chunk);
    if (!st) st = BuildFieldEvents(nullptr, "", 1, "Add", c);
    FreeFieldBuffers(chunk);
  }
  if (!st) st = BuildAttachmentHotspot(attachment.c_str(), "notes.txt", nullptr, 1, "", c);
  // The fifth byte is the face, 5. It stands at offset 4 of the record, and it is the byte a
  // font-table merge rewrites. The text count passed below is the 8 characters of "in Arial".
  BYTE header[8] = {0x85, 0xFF, 8, 0, 5, 0, 0, 10};
  if (!st) st = EmitTextRecord("in Arial", 8, header, &c->writer);
  return st;
}

TEST_F(Copier, ABuilderMadeItemCopiesInEveryForm) {
  Bytes fonts = FontsValue({{5, "Arial"}, {6, "Courier New"}});
  NOTEID sourceId = AddDocument({{"$Fonts", fonts}, {"Body", CompositeValue(SmallBody("start"))}});
  // The explicit length keeps the zero byte inside the data: 8 + 1 + 5 = 14. Built from the bare
  // literal, the string would stop after "attached" and could not show whether binary content
  // survives.
  std::string attachment = TempFile("notes.txt", std::string("attached\0bytes", 14));
  {
    // The block ends the item's life after Save, and the source is then read back from the
    // database.
    auto item = std::make_unique<TolvaRTItem>(session.get());
    ASSERT_EQ(item->Connect("", "items.nsf", sourceId, "Body", 0, nullptr), 0);
    item->chunk = item->DefineChunk("Everything");  // the field builder's slots
    ASSERT_EQ(AppendWithContext(item.get(), nullptr, BuildElements, &attachment), 0);
    ASSERT_EQ(item->Save(), 0);
  }
  std::vector<Rec> expected = Stored(db, sourceId);
  // Makes sure the builders really produced their records, since comparing two nearly empty lists
  // would prove little.
  ASSERT_GT(expected.size(), 20u);
  std::string stored;
  {
    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    bool found = false;
    for (const Bytes& v : tolva_test::ItemValues(source, "$FILE")) {
      // In a $FILE value the name starts at byte 38 and the word at byte 8 gives its length. The
      // name is read from the note, as the attachment need not be stored under the file's own
      // name.
      std::string name(reinterpret_cast<const char*>(v.data()) + 38, ReadWordLE(v.data(), 8));
      stored = AttachmentBytes(source, name, &found);
      ASSERT_TRUE(found);
    }
    ASSERT_EQ(stored, std::string("attached\0bytes", 14));
  }

  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    // The second round gives the target Verdana as face 5, which forces a remap. So each of the
    // three forms is tried with and without one, on builder-made records.
    for (bool sameFaces : {true, false}) {
      Bytes targetFonts = sameFaces ? fonts : FontsValue({{5, "Verdana"}, {6, "Courier New"}});
      NOTEID targetId = AddTo(other, {{"$Fonts", targetFonts}, {"Body", CompositeValue({CdText("old")})}});
      tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
      if (form == 0) {
        tolva_test::Note target = tolva_test::OpenNote(other, targetId);
        ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
        ASSERT_EQ(NSFNoteUpdate(target, 0), NOERROR);
      } else if (form == 1) {
        tolva_test::Note target = tolva_test::OpenNote(other, targetId);
        ASSERT_EQ(Item(target)->CopyFromBackend(source, "Body"), 0);
        ASSERT_EQ(NSFNoteUpdate(target, 0), NOERROR);
      } else {
        ASSERT_EQ(Item(source)->CopyItem("", "target.nsf", IdText(targetId).c_str(), "Body", 1), 0);
      }
      std::vector<Rec> copied = Stored(other, targetId);
      ASSERT_EQ(copied.size(), expected.size());
      for (size_t i = 0; i < copied.size(); ++i) {
        Rec want = expected[i];
        size_t offset = 0;
        // The expected list is adjusted by the same rule the copy has to follow: a record with
        // face 5 changes, one with face 6 does not. The size test comes before the byte is read,
        // because a record may be too short to hold the font ID.
        if (!sameFaces && RecordFontIdOffset(want.signature, &offset) &&
            offset < want.bytes.size() && want.bytes[offset] == 5)
          want.bytes[offset] = 7;  // Arial joins the other table as face 7
        EXPECT_EQ(copied[i], want) << "record " << i;
      }
      tolva_test::Note target = tolva_test::OpenNote(other, targetId);
      bool found = false;
      std::string copiedBytes;
      for (const Bytes& v : tolva_test::ItemValues(target, "$FILE")) {
        std::string name(reinterpret_cast<const char*>(v.data()) + 38, ReadWordLE(v.data(), 8));
        copiedBytes = AttachmentBytes(target, name, &found);
      }
      EXPECT_TRUE(found);
      // The stored bytes are compared as well, since matching records alone would not show that
      // the file itself came along.
      EXPECT_EQ(copiedBytes, stored);
    }
  }
}

TEST_F(Copier, AnotherFaceNumberingChangesOnlyFaceIds) {
  NOTEID sourceId = AddDocument({{"$Fonts", FontsValue({{5, "Arial"}, {6, "Courier New"}})},
                                 {"Body", CompositeValue(RichBody(5))}});
  NOTEID targetId = AddTo(other, {{"$Fonts", FontsValue({{5, "Verdana"}, {6, "Courier New"}})}});
  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  tolva_test::Note target = tolva_test::OpenNote(other, targetId);
  // The target has no Body yet, so the overwrite flag can stay 0.
  ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 0), 0);

  // Arial joins the target's table as face 7; Courier New keeps 6 there.
  std::vector<Rec> copied = RecordsOf(tolva_test::ItemValues(target, "Body"));
  std::vector<Rec> original = Stored(db, sourceId);
  ASSERT_EQ(copied.size(), original.size());
  size_t remapped = 0;
  for (size_t i = 0; i < copied.size(); ++i) {
    Rec expected = original[i];
    size_t offset = 0;
    // Works out the expected record from the source: 5 becomes 7 at the font offset, and every
    // other byte stays.
    if (RecordFontIdOffset(expected.signature, &offset) && expected.bytes[offset] == 5) {
      expected.bytes[offset] = 7;
      ++remapped;
    }
    EXPECT_EQ(copied[i], expected) << "record " << i;
  }
  // One for each record of FontCarryingRecords. The plain run with face 1 and the run with face 6
  // are not counted.
  EXPECT_EQ(remapped, 15u);
  std::vector<Rec> fonts = RecordsOf(tolva_test::ItemValues(target, "$Fonts"));
  ASSERT_EQ(fonts.size(), 1u);
  // The word at offset 4 is the number of faces in the table: Verdana, Courier New and the added
  // Arial.
  EXPECT_EQ(ReadWordLE(fonts[0].bytes.data(), 4), 3);
  // The remap list is kept in the session. Left filled, it would change faces in the next copy
  // made with the same session.
  EXPECT_EQ(session->globals->faceRemapCount, 0);
}

TEST_F(Copier, NoteLinksBecomeSelfContainedWithTheirAnchors) {
  // The word is an index into the note's $Links table: 1 means the second entry, marked B2. In
  // another note the same index would mean a different link or none, which is why the copy has to
  // carry the link itself.
  CdRecord link2(SIG_CD_LINK2);
  link2.AddWord(1).AddText("see");
  CdRecord href(SIG_CD_HREF);
  // The words 4, 3 and 6 are the lengths of "sec1", "srv" and "db.nsf", which follow the 26-byte
  // fixed part. The word 0 between file name and anchor is the $Links index, here the entry marked
  // A1.
  href.AddDword(0).AddWord(2).AddWord(0).AddWord(4).AddWord(3).AddWord(6).AddZeros(8);
  href.AddText("srv").AddText("db.nsf").AddWord(0).AddText("sec1");
  // Index 5 lies outside the table of two links, so there is nothing this record could be made
  // self-contained with.
  CdRecord beyond(SIG_CD_LINK2);
  beyond.AddWord(5);
  NOTEID sourceId = AddDocument(
      {{"$Links", LinksValue({0xA1, 0xB2})},
       {"Body", CompositeValue({CdPabDefinition(1, 82), CdPabReference(1), link2, href,
                                beyond, CdText("end")})}});
  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  tolva_test::Note target = tolva_test::NewNote(other);
  auto item = Item(source);
  // Has to stand after Item and before the copy; otherwise the report checked at the end would be
  // suppressed.
  gSuppressMessages = 0;  // items suppress messages from their construction on
  ASSERT_EQ(item->CopyBackend(target, "Body", 1), 0);

  std::vector<Rec> copied = RecordsOf(tolva_test::ItemValues(target, "Body"));
  // Five records remain of six: the link with index 1 changed its type, the href kept its own, and
  // the one beyond the table is gone.
  ASSERT_EQ(SignaturesOf(copied),
            (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_LINKEXPORT2,
                               SIG_CD_HREF, SIG_CD_TEXT}));
  const Bytes& exported = copied[2].bytes;
  // 4 bytes of header, 40 of NOTELINK and 3 of "see" make 47. The length word must give this odd
  // size, without counting any padding.
  ASSERT_EQ(exported.size(), 47u);  // odd: header, NOTELINK, comment
  EXPECT_EQ(ReadWordLE(exported.data(), 2), 47);
  // The first byte after the header is the mark of the second $Links entry, so the index was
  // resolved and not merely copied.
  EXPECT_EQ(exported[4], 0xB2);
  EXPECT_EQ(std::string(exported.begin() + 44, exported.end()), "see");
  const Bytes& inlined = copied[3].bytes;
  // The 2-byte index gave way to the 40-byte link: the source had 26 + 9 + 2 + 4 = 41 bytes, the
  // copy has 79. Server, file name and anchor keep their order around it.
  ASSERT_EQ(inlined.size(), 26u + 9 + 40 + 4);
  // This dword was 0 in the source; the value 2 marks the record as carrying its link inline.
  EXPECT_EQ(ReadDwordLE(inlined.data(), 4), 2u);
  EXPECT_EQ(std::string(inlined.begin() + 26, inlined.begin() + 35), "srvdb.nsf");
  EXPECT_EQ(inlined[35], 0xA1);
  EXPECT_EQ(std::string(inlined.end() - 4, inlined.end()), "sec1");
  // The link beyond the table was left out and reported.
  bool reported = false;
  // Looks for the report among all messages, so others before or after it do no harm.
  for (const std::string& m : nrt_test::Messages())
    reported = reported || m.find("Inaccessible $Links") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(Copier, AttachmentsTravelAndTheOldOnesGo) {
  // A working folder of the test's own, to see that nothing is left in it.
  std::string work = folder_.Path("work");
  std::filesystem::create_directories(work);
  // The setting has to be written before ResolveWorkingFolder is called, because that call is what
  // makes the new folder take effect.
  folder_.SetIni("$QuarnTempDirectory=" + work);
  ResolveWorkingFolder();
  // The hotspot says Report.TXT while the file is attached as report.txt, so the attachment has to
  // be found without regard to case.
  NOTEID sourceId = AddDocument({{"Body", CompositeValue({CdPabDefinition(1, 82),
                                                          CdPabReference(1),
                                                          CdHotspotBegin(4, 0, "Report.TXT"),
                                                          CdText("report"),
                                                          tolva_test::CdHotspotEnd()})}});
  {
    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    ASSERT_EQ(NSFNoteAttachFile(source, "$FILE", MAXWORD,
                                TempFile("r.bin", std::string("report\0bytes", 12)).c_str(),
                                "report.txt", 0),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
  }
  // The target's old Body shows old.txt (after a button, which shows nothing) and shared.txt;
  // another item shows shared.txt too.
  tolva_test::Note target = tolva_test::NewNote(other);
  // Replacing Body ends the use of both files it shows. Only old.txt may be removed with it,
  // because Other still needs shared.txt.
  ASSERT_EQ(tolva_test::AppendRaw(target, "Body", 0,
                                  CompositeValue({CdHotspotBegin(2, 0, "button"),
                                                  tolva_test::CdHotspotEnd(),
                                                  CdHotspotBegin(4, 0, "old.txt"),
                                                  CdHotspotBegin(10, 0, "shared.txt")})),
            NOERROR);
  ASSERT_EQ(tolva_test::AppendRaw(target, "Other", 0,
                                  CompositeValue({CdHotspotBegin(4, 0, "shared.txt")})),
            NOERROR);
  for (const char* name : {"old.txt", "shared.txt"})
    ASSERT_EQ(NSFNoteAttachFile(target, "$FILE", MAXWORD, TempFile(name, name).c_str(), name, 0),
              NOERROR);

  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  // The result is two attachments: report.txt carried in and shared.txt kept.
  ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
  bool found = false;
  EXPECT_EQ(AttachmentBytes(target, "report.txt", &found), std::string("report\0bytes", 12));
  EXPECT_TRUE(found);
  // Called for found alone; the bytes do not matter for a file that should be gone.
  AttachmentBytes(target, "old.txt", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(AttachmentBytes(target, "shared.txt", &found), "shared.txt");
  EXPECT_EQ(AttachmentCount(target), 2);

  // Copying again over the same text replaces report.txt rather than adding a second one.
  ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
  // The second copy meets the report.txt of the first. Since the Body being replaced is the one
  // thing that shows it, the name is free again and no report_2.txt appears.
  EXPECT_EQ(AttachmentCount(target), 2);
  EXPECT_EQ(AttachmentBytes(target, "report.txt", &found), std::string("report\0bytes", 12));
  // Nothing is left behind in the working folder.
  EXPECT_EQ(std::string(gWorkingFolder), work + "/");
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

// A storage link of kind 1 keeps a graphic's picture (or its records stored whole) in an
// attachment of the note: the copy carries it as it carries a file hotspot's, and a copy over
// that text replaces it. A link of kind 4 names a URL and carries nothing.
TEST_F(Copier, PicturesKeptInAttachmentsTravelWithTheirGraphics) {
  // The kind is the word at offset 4, the name's length the word at offset 10, and the name
  // follows the 24-byte fixed part.
  const auto link = [](WORD kind, const std::string& name) {
    CdRecord r(SIG_CD_STORAGELINK);
    r.SetWord(4, kind).SetWord(10, static_cast<WORD>(name.size())).SizeTo(24).AddText(name);
    return r;
  };
  // A graphic is written as three records, with the storage link between the graphic record and
  // the bitmap header.
  const auto graphic = [&](WORD kind, const std::string& name) {
    return std::vector<CdRecord>{CdRecord(SIG_CD_GRAPHIC).SizeTo(28), link(kind, name),
                                 CdRecord(SIG_CD_BITMAPHEADER).SizeTo(38)};
  };
  std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1)};
  for (const auto& [kind, name] : std::vector<std::pair<WORD, std::string>>{
           {1, "logo.gif"}, {1, "Graphic0"}, {4, "https://example.com/x.gif"}})
    for (const CdRecord& r : graphic(kind, name)) body.push_back(r);
  NOTEID sourceId = AddDocument({{"Body", CompositeValue(body)}});
  {
    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    // The two files differ in host type: logo.gif is attached with 0, Graphic0 with
    // HOST_CDSTORAGE. The last check of this test compares these values in the copy.
    ASSERT_EQ(NSFNoteAttachFile(source, "$FILE", MAXWORD, TempFile("l.gif", "GIF89a-logo").c_str(),
                                "logo.gif", 0),
              NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(source, "$FILE", MAXWORD, TempFile("g.bin", "stored").c_str(),
                                "Graphic0", HOST_CDSTORAGE),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
  }
  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  tolva_test::Note target = tolva_test::NewNote(other);
  // The second run copies over the result of the first. The count must stay at 2 and the records
  // must still show the original names, so the old files were replaced and not renamed around.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
    EXPECT_EQ(RecordsOf(tolva_test::ItemValues(target, "Body")), Stored(db, sourceId));
    bool found = false;
    EXPECT_EQ(AttachmentBytes(target, "logo.gif", &found), "GIF89a-logo");
    EXPECT_EQ(AttachmentBytes(target, "Graphic0", &found), "stored");
    EXPECT_EQ(AttachmentCount(target), 2);
  }
  // The stored graphic keeps its host type, which tells readers what its bytes are.
  std::vector<Bytes> files = tolva_test::ItemValues(target, "$FILE");
  std::vector<WORD> hosts;
  // The word at offset 10 holds the host type together with other bits, which the mask removes.
  for (const Bytes& f : files) hosts.push_back(ReadWordLE(f.data(), 10) & HOST_MASK);
  EXPECT_EQ(hosts, (std::vector<WORD>{0, HOST_CDSTORAGE}));
}

TEST_F(Copier, OleObjectsTravelAsStored) {
  const std::string name = "EXT1234";
  CdRecord ole(SIG_CD_OLEBEGIN);
  // The record names its storage attachment: the length is the word at offset 12 and the name
  // follows the 18-byte fixed part. The info record has its length at offset 4 and its name after
  // 48 bytes.
  ole.SetWord(12, static_cast<WORD>(name.size())).SizeTo(18).AddText(name);
  CdRecord info(SIG_CD_OLEOBJINFO);
  info.SetWord(4, static_cast<WORD>(name.size())).SizeTo(48).AddText(name);
  NOTEID sourceId = AddDocument({{"Body", CompositeValue({ole, CdRecord(SIG_CD_OLEEND)})},
                                 {"$OLEOBJINFO", CompositeValue({info})}});
  {
    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    ASSERT_EQ(NSFNoteAttachFile(source, "$FILE", MAXWORD, TempFile("o.bin", "storage").c_str(),
                                name.c_str(), HOST_CDSTORAGE),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
  }
  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  tolva_test::Note target = tolva_test::NewNote(other);
  // Just Body is asked for, yet the object also needs its storage attachment and its entry in
  // $OLEOBJINFO, so the copy has to bring both.
  ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
  bool found = false;
  EXPECT_EQ(AttachmentBytes(target, name, &found), "storage");
  EXPECT_EQ(tolva_test::ItemValue(target, "$OLEOBJINFO"), tolva_test::ItemValue(source, "$OLEOBJINFO"));
}

// An attachment the target holds already under the name a copied record shows, and which the
// copy does not replace (another item shows it), stays as it is: the carried one takes the first
// free name (stem_2.ext; att2.ext for a name of 24 characters or more; a name without an
// extension gets _2), and the copied record names it, whatever kind of record shows it.
TEST_F(Copier, AClashingAttachmentTravelsUnderAFreeNameAndTheRecordFollows) {
  const auto storageLink = [](const std::string& name) {
    return CdRecord(SIG_CD_STORAGELINK).SetWord(4, 1).SetWord(10, WORD(name.size())).SizeTo(24).AddText(name);
  };
  const auto oleBegin = [](const std::string& name) {
    return CdRecord(SIG_CD_OLEBEGIN).SetWord(12, WORD(name.size())).SizeTo(18).AddText(name);
  };
  const auto oleInfo = [](const std::string& name) {
    return CdRecord(SIG_CD_OLEOBJINFO).SetWord(4, WORD(name.size())).SizeTo(48).AddText(name).AddText("description");
  };
  // ole marks the case that also needs a $OLEOBJINFO item in both notes, as the free name has to
  // be entered there too.
  struct Case {
    const char* kind;
    std::string name, carriedAs;
    CdRecord record;
    bool ole;
  } cases[] = {
      {"file hotspot", "notes.txt", "notes_2.txt", CdHotspotBegin(4, 0, std::string("notes.txt\0notes.txt", 19)), false},
      {"long name", "a_very_long_file_name_of_30.txt", "att2.txt",
       CdHotspotBegin(10, 0, "a_very_long_file_name_of_30.txt"), false},
      {"picture kept in an attachment", "Graphic0", "Graphic0_2", storageLink("Graphic0"), false},
      {"OLE object", "EXT1234", "EXT1234_2", oleBegin("EXT1234"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::pair<std::string, Bytes>> sourceItems = {{"Body", CompositeValue({c.record})}};
    if (c.ole) sourceItems.push_back({"$OLEOBJINFO", CompositeValue({oleInfo(c.name)})});
    NOTEID sourceId = AddDocument(sourceItems);
    {
      tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
      ASSERT_EQ(NSFNoteAttachFile(source, "$FILE", MAXWORD, TempFile("s.bin", "source bytes").c_str(),
                                  c.name.c_str(), 0),
                NOERROR);
      ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
    }
    // The target's other item shows an attachment of that name.
    tolva_test::Note target = tolva_test::NewNote(other);
    // Because Other shows the same name, the copy into Body may neither replace nor remove the
    // target's file. That is what forces the second name.
    ASSERT_EQ(tolva_test::AppendRaw(target, "Other", 0, CompositeValue({c.record})), NOERROR);
    if (c.ole) {
      ASSERT_EQ(tolva_test::AppendRaw(target, "$OLEOBJINFO", 0, CompositeValue({oleInfo(c.name)})), NOERROR);
    }
    ASSERT_EQ(NSFNoteAttachFile(target, "$FILE", MAXWORD, TempFile("t.bin", "target bytes").c_str(),
                                c.name.c_str(), 0),
              NOERROR);
    // Kept for comparison, since the rename must change the copied record and not the one already
    // in the target.
    const std::vector<Bytes> otherItem = tolva_test::ItemValues(target, "Other");

    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
    bool found = false;
    // The different contents tell the two files apart: the old name still gives the target's
    // bytes, the new name the source's.
    EXPECT_EQ(AttachmentBytes(target, c.name, &found), "target bytes");
    EXPECT_EQ(AttachmentBytes(target, c.carriedAs, &found), "source bytes");
    EXPECT_EQ(AttachmentCount(target), 2);
    EXPECT_EQ(tolva_test::ItemValues(target, "Other"), otherItem);
    const std::vector<Rec> copied = RecordsOf(tolva_test::ItemValues(target, "Body"));
    ASSERT_EQ(copied.size(), 1u);
    std::string shown;
    // Asks the record itself which attachment it shows, so the same check fits hotspots, storage
    // links and OLE records.
    ASSERT_TRUE(ShownAttachmentName(copied[0].bytes.data(), copied[0].signature,
                                    DWORD(copied[0].bytes.size()), &shown, nullptr));
    EXPECT_EQ(shown, c.carriedAs);
    // The record is the source's with the name alone changed, its counts with it.
    Bytes expected = c.record.Stored();
    // Stored may include a pad byte behind a record of odd length; cutting to length() leaves the
    // bytes that belong to the record.
    expected.resize(c.record.length());
    // Finds the first occurrence. The file hotspot holds notes.txt twice, separated by a zero, and
    // only the first is replaced; the second stays as it was.
    const size_t at = std::search(expected.begin(), expected.end(), c.name.begin(), c.name.end()) - expected.begin();
    expected.erase(expected.begin() + at, expected.begin() + at + c.name.size());
    expected.insert(expected.begin() + at, c.carriedAs.begin(), c.carriedAs.end());
    // From notes.txt to notes_2.txt this is 11 - 9 = 2. For the long name it is 8 - 31 = -23,
    // which wraps to 65513 in a WORD; the additions below wrap as well and so subtract 23.
    const WORD grown = WORD(c.carriedAs.size() - c.name.size());
    // The count that covers the name is at offset 12 in an OLE begin record, and at offset 10 in
    // hotspots and storage links.
    const size_t field = c.record.signature() == SIG_CD_OLEBEGIN ? 12 : 10;
    // Two counts change together, the record length at offset 2 and the count for the name. With
    // one of them left alone, a reader would lose its place in the record.
    WriteWordLE(expected.data(), 2, WORD(ReadWordLE(expected.data(), 2) + grown));
    WriteWordLE(expected.data(), field, WORD(ReadWordLE(expected.data(), field) + grown));
    EXPECT_EQ(copied[0].bytes, expected);
    if (c.ole) {
      // The target's description stays; the carried object's names the new storage.
      const std::vector<Bytes> infos = tolva_test::ItemValues(target, "$OLEOBJINFO");
      // The carried description becomes a second value after the target's own, which must not be
      // merged or rewritten.
      ASSERT_EQ(infos.size(), 2u);
      EXPECT_EQ(infos[0], CompositeValue({oleInfo(c.name)}));
      EXPECT_EQ(infos[1], CompositeValue({oleInfo(c.carriedAs)}));
    }
  }
}

TEST_F(Copier, AFailedAttachChangesNothing) {
  NOTEID sourceId = AddDocument({{"Body", CompositeValue({CdHotspotBegin(4, 0, "a.txt"),
                                                          CdHotspotBegin(4, 0, "b.txt")})}});
  {
    tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
    // a.txt can be carried and b.txt cannot, in this order, so the failure comes when one file may
    // already have been attached.
    for (const char* name : {"a.txt", "b.txt"})
      ASSERT_EQ(NSFNoteAttachFile(source, "$FILE", MAXWORD, TempFile(name, name).c_str(), name, 0),
                NOERROR);
    ASSERT_EQ(NSFNoteUpdate(source, 0), NOERROR);
    // b.txt loses its stored bytes.
    Bytes b = tolva_test::ItemValues(source, "$FILE")[1];
    // The dword at offset 4 of the $FILE value identifies the stored object. Freeing the object
    // leaves the item in place with nothing behind it, so the name is found but reading the file
    // fails.
    ASSERT_EQ(NSFDbFreeObject(db, ReadDwordLE(b.data(), 4)), NOERROR);
  }
  NOTEID targetId = AddTo(other, {{"Body", CompositeValue({CdText("kept")})}});
  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  tolva_test::Note target = tolva_test::OpenNote(other, targetId);
  Bytes before = tolva_test::ItemValue(target, "Body");
  EXPECT_NE(Item(source)->CopyBackend(target, "Body", 1), 0);
  EXPECT_EQ(tolva_test::ItemValues(target, "Body"), std::vector<Bytes>{before});
  // Zero means that a.txt is not left in the target either: the copy is taken back as a whole.
  EXPECT_EQ(AttachmentCount(target), 0);
}

TEST_F(Copier, AMissingAttachmentIsLoggedAndTheCopyGoesOn) {
  NOTEID sourceId = AddDocument({{"Body", CompositeValue({CdHotspotBegin(4, 0, "ghost.txt"),
                                                          CdText("after")})}});
  // The source shows ghost.txt but has no such attachment. Unlike one that exists and cannot be
  // read, this does not stop the copy; the record goes over unchanged and the log names the file.
  tolva_test::Note source = tolva_test::OpenNote(db, sourceId);
  tolva_test::Note target = tolva_test::NewNote(other);
  ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
  EXPECT_EQ(RecordsOf(tolva_test::ItemValues(target, "Body")), Stored(db, sourceId));
  bool logged = false;
  for (const std::string& line : nrt_test::LogLines())
    logged = logged || line.find("ghost.txt") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(Copier, WithinOneNoteNoAttachmentMovesButLinksAreInlined) {
  CdRecord link2(SIG_CD_LINK2);
  link2.AddWord(0);
  NOTEID id = AddDocument({{"$Links", LinksValue({0xC3})},
                           {"Body", CompositeValue({CdHotspotBegin(4, 0, "a.txt"), link2})}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", MAXWORD, TempFile("a.txt", "a").c_str(), "a.txt", 0),
            NOERROR);
  auto item = Item(note);
  ASSERT_EQ(item->CopyBackend(note, "Copy", 1), 0);
  EXPECT_EQ(AttachmentCount(note), 1);
  // The hotspot keeps its form and its name, because the file is already in this note. The link is
  // turned into a self-contained one even though $Links is at hand here as well.
  EXPECT_EQ(SignaturesOf(RecordsOf(tolva_test::ItemValues(note, "Copy"))),
            (std::vector<WORD>{SIG_CD_HOTSPOTBEGIN, SIG_CD_LINKEXPORT2}));
  // Replacing the copy with other text keeps a.txt: Body still shows it.
  ASSERT_EQ(tolva_test::AppendRaw(note, "Plain", 0, CompositeValue({CdText("x")})), NOERROR);
  // Overwriting Copy removes a record that shows a.txt, so the copier has to look at the note's
  // other items before it lets the attachment go.
  ASSERT_EQ(Item(note, "Plain")->CopyBackend(note, "Copy", 1), 0);
  EXPECT_EQ(AttachmentCount(note), 1);
}

TEST_F(Copier, ASourceValueThatIsNotCompositeLeavesTheTargetAlone) {
  Bytes text;
  tolva_test::AddWord(text, TYPE_TEXT);
  text.push_back('x');
  tolva_test::Note source = tolva_test::NewNote(db);
  ASSERT_EQ(tolva_test::AppendRaw(source, "Body", 0, CompositeValue({CdText("a")})), NOERROR);
  // The connect succeeds on the composite first value; the text value behind it is met only while
  // copying. By then the first value has been read, and nothing of it may reach the target.
  ASSERT_EQ(tolva_test::AppendRaw(source, "Body", 0, text), NOERROR);
  NOTEID targetId = AddTo(other, {{"Body", CompositeValue({CdText("kept")})}});
  tolva_test::Note target = tolva_test::OpenNote(other, targetId);
  Bytes before = tolva_test::ItemValue(target, "Body");
  auto item = Item(source);
  EXPECT_EQ(item->CopyBackend(target, "Body", 1), ERR_FAILURE);
  // The returned ERR_FAILURE is general, and the secondary code tells the reason.
  EXPECT_EQ(item->extendedStatus, kExtendedNotComposite);
  EXPECT_EQ(tolva_test::ItemValues(target, "Body"), std::vector<Bytes>{before});
}

// A copy may carry what was wrong with its source, never more: one whose records would break a
// rule the source keeps is refused (1027) and the target stays as it was; a damaged source
// copies as it is. So does a caller's record list added to an item.
TEST_F(Copier, ACopyIsNeverLessSoundThanItsSource) {
  auto begin = [](WORD type) { return CdRecord(SIG_CD_BEGIN).AddWord(0).AddWord(type); };
  auto end = [](WORD type) { return CdRecord(SIG_CD_END).AddWord(0).AddWord(type); };
  // Passes every record on except the ENDs, which it drops while reporting success, so no error
  // arises until the finished copy is checked. It captures nothing and can thus serve as a plain
  // function pointer; the copy's state arrives through ctx.
  const CdRecordCallback dropEnds = [](const BYTE* r, WORD s, DWORD n, void* ctx) -> STATUS {
    return s == SIG_CD_END ? NOERROR
                           : EmitWithMergedFace(r, s, n, &static_cast<CopyContext*>(ctx)->writer);
  };
  // Both sources open a layer. The first never closes it, so its copy may stay open too and the
  // status is 0. The second closes it, so a copy without the END breaks a rule its source kept.
  struct Case {
    const char* name;
    std::vector<CdRecord> source;
    CdRecordCallback callback;
    STATUS status;
  } cases[] = {
      {"a damaged source copied as it is",
       {CdText("a"), begin(SIG_CD_LAYER), CdFixedRecord(SIG_CD_LAYER), CdText("b")}, nullptr, 0},
      {"a copy that leaves the ENDs out",
       {CdText("a"), begin(SIG_CD_LAYER), CdFixedRecord(SIG_CD_LAYER), CdText("b"),
        end(SIG_CD_LAYER)},
       dropEnds, ERR_STRUCTURE},
  };
  for (const Case& c : cases) {
    tolva_test::Note source = tolva_test::NewNote(db);
    ASSERT_EQ(tolva_test::AppendRaw(source, "Body", 0, CompositeValue(c.source)), NOERROR);
    tolva_test::Note target = tolva_test::NewNote(other);
    ASSERT_EQ(tolva_test::AppendRaw(target, "Body", 0, CompositeValue({CdText("kept")})), NOERROR);
    const std::vector<Bytes> before = tolva_test::ItemValues(target, "Body");
    auto from = Item(source);
    auto to = Item(target);
    // Calls the copy pass directly, because this is where a callback can be put in to change the
    // records on their way.
    EXPECT_EQ(RunCopyPass(from.get(), to.get(), 0, c.callback, nullptr, nullptr), c.status)
        << c.name;
    if (c.status) {
      EXPECT_EQ(tolva_test::ItemValues(target, "Body"), before) << c.name;
    } else {
      EXPECT_EQ(RecordsOf(tolva_test::ItemValues(target, "Body")),
                RecordsOf(tolva_test::ItemValues(source, "Body")))
          << c.name;
    }
  }
  // Records a caller appends to an item: a BEGIN left open is refused, nothing written.
  tolva_test::Note note = tolva_test::NewNote(db);
  ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, CompositeValue({CdText("kept")})), NOERROR);
  const std::vector<Bytes> before = tolva_test::ItemValues(note, "Body");
  auto item = Item(note);
  // The item's own records were in order before, so the BEGIN without an END would be a new fault
  // and the whole addition is refused.
  EXPECT_EQ(AppendRecordsToItem(item.get(),
                                [](WriterContext* writer, void*) {
                                  return EmitBeginRecord(SIG_CD_LAYER, 0, writer);
                                },
                                nullptr),
            ERR_STRUCTURE);
  EXPECT_EQ(tolva_test::ItemValues(note, "Body"), before);
}

TEST_F(Copier, ValuesOfOneNameCopyAsOneStream) {
  tolva_test::Note source = tolva_test::NewNote(db);
  ASSERT_EQ(tolva_test::AppendRaw(source, "Body", 0, CompositeValue({CdText("one")})), NOERROR);
  ASSERT_EQ(tolva_test::AppendRaw(source, "Body", 0, CompositeValue({CdText("two")})), NOERROR);
  tolva_test::Note target = tolva_test::NewNote(other);
  ASSERT_EQ(Item(source)->CopyBackend(target, "Body", 1), 0);
  std::vector<Bytes> values = tolva_test::ItemValues(target, "Body");
  // Two values go in and one comes out, with the records of "one" before those of "two".
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(RecordsOf(values), RecordsOf(tolva_test::ItemValues(source, "Body")));
}

TEST_F(Copier, CopyBackendCreatesKeepsAndSaves) {
  NOTEID id = AddDocument({{"Body", CompositeValue(SmallBody("source"))},
                           {"Kept", CompositeValue(SmallBody("kept"))}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  auto item = Item(note);
  // An existing item without OverwriteFlag stays as it is.
  EXPECT_EQ(item->CopyBackend(note, "Kept", 0), 0);
  EXPECT_EQ(RecordsOf(tolva_test::ItemValues(note, "Kept")),
            RecordsOf({CompositeValue(SmallBody("kept"))}));
  // A missing one is made; with AutoSave on this item's own note is saved.
  item->AutoSave = 1;
  EXPECT_EQ(item->CopyBackend(note, "Made", 0), 0);
  // Stored opens the note again, so the new item is found only if AutoSave really wrote the note.
  EXPECT_EQ(Stored(db, id, "Made"), Stored(db, id, "Body"));
  // Into another note nothing is saved.
  NOTEID otherId = AddTo(other, {{"Subject", TextValue("s")}});
  tolva_test::Note target = tolva_test::OpenNote(other, otherId);
  // AutoSave is still on here. It covers the note the item belongs to; for another note the caller
  // has to do the update.
  EXPECT_EQ(item->CopyBackend(target, "Body", 0), 0);
  EXPECT_TRUE(Stored(other, otherId).empty());
  EXPECT_EQ(item->CopyBackend(0, "Body", 0), ERR_BAD_ARG);
  EXPECT_EQ(item->CopyBackend(target, "", 0), ERR_BAD_ARG);
}

TEST_F(Copier, CopyFromATextItemTakesItsText) {
  NOTEID id = AddDocument({{"Body", CompositeValue(SmallBody("mine"))},
                           {"Subject", TextValue("the subject")}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  auto item = Item(note);
  // Source and target are in one note: the text of Subject replaces the rich text of Body, to
  // which the item is connected.
  ASSERT_EQ(item->CopyFromBackend(note, "Subject"), 0);
  std::vector<Rec> records = RecordsOf(tolva_test::ItemValues(note, "Body"));
  bool hasText = false;
  for (const Rec& r : records)
    hasText = hasText || (r.signature == SIG_CD_TEXT &&
                          std::string(r.bytes.begin() + 8, r.bytes.end()) == "the subject");
  EXPECT_TRUE(hasText);
  TolvaRTItem unconnected(session.get());
  // This item is connected to Body, so the failure on the next line comes from the missing source
  // item.
  unconnected.ConnectBackend(note, "Body", 0);
  EXPECT_EQ(unconnected.CopyFromBackend(note, "Missing"), ERR_FAILURE);
}

TEST_F(Copier, CopyItemChecksItsArgumentsAndCopiesIntoItsOwnNote) {
  NOTEID id = AddBodyDocument("body");
  auto item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->Connect("", "items.nsf", IdText(id).c_str(), "Body", 0, nullptr), 0);
  // An empty database name is refused with a general status, and the secondary code says that a
  // text argument was bad.
  EXPECT_EQ(item->CopyItem("", "", IdText(id).c_str(), "Copy", 1), ERR_FAILURE);
  EXPECT_EQ(item->extendedStatus, kExtendedBadText);
  // 21 characters are too many for a NoteID text and too few for the 32 of a UNID.
  EXPECT_EQ(item->CopyItem("", "items.nsf", "123456789012345678901", "Copy", 1),
            ERR_ITEM_NOT_FOUND);
  // The cast picks the UNID overload, as a bare nullptr would also fit the text form.
  EXPECT_EQ(item->CopyItem("", "items.nsf", static_cast<const UNIVERSALNOTEID*>(nullptr),
                           "Copy", 1),
            ERR_BAD_ARG);
  // The target is the item's own note, reached by database name and ID. The copy has to be saved
  // there and still leave the item connected.
  ASSERT_EQ(item->CopyItem("", "items.nsf", IdText(id).c_str(), "Copy", 1), 0);
  EXPECT_EQ(Stored(db, id, "Copy"), Stored(db, id, "Body"));
  EXPECT_TRUE(item->IsConnected);
}

TEST_F(Copier, CreateMakesABlankItemWhenMissingOrOverwritten) {
  NOTEID id = AddBodyDocument("existing");
  auto keep = std::make_unique<TolvaRTItem>(session.get());
  // With the overwrite flag 0 an existing item is simply connected and its records stay.
  ASSERT_EQ(keep->Create("", "items.nsf", IdText(id).c_str(), "Body", 0), 0);
  EXPECT_TRUE(keep->IsConnected);
  EXPECT_EQ(RecordsOf(tolva_test::ItemValues(keep->hNote, "Body")),
            RecordsOf({CompositeValue(SmallBody("existing"))}));
  auto overwrite = std::make_unique<TolvaRTItem>(session.get());
  // With the flag 1 the existing text gives way to a blank value of 96 bytes, the same size as for
  // an item newly made. The result is read through the item's own note handle.
  ASSERT_EQ(overwrite->Create("", "items.nsf", id, "Body", 1, nullptr), 0);
  Bytes blank = tolva_test::ItemValue(overwrite->hNote, "Body");
  EXPECT_EQ(blank.size(), 96u);
  auto made = std::make_unique<TolvaRTItem>(session.get());
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  // A missing item is made even with the flag 0, and the item comes back connected and with a
  // chunk, ready for use.
  ASSERT_EQ(made->CreateBackend(note, "New", 0), 0);
  EXPECT_TRUE(made->IsConnected);
  EXPECT_NE(made->chunk, nullptr);
  EXPECT_EQ(tolva_test::ItemValue(note, "New").size(), 96u);
}

}  // namespace
