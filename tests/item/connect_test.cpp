// Connecting an item: by NoteID and UNID texts, by a note handle, by another item's note, to
// MIME items and to design elements; what each does with missing and non-rich-text items.
#include <cstring>
#include <string>

#include "item/rtitem.h"
#include "item_fixture.h"
#include "records/loader.h"
#include "records/records.h"

namespace {

using item_test::IdText;
using item_test::ItemTest;
using tolva_test::Bytes;

// A test stores a document in the fixture's db, connects a TolvaRTItem to it and then checks two
// separate answers: the returned status, and IsConnected, which can be 0 although the status is 0.
// LoadedText then reads the content back through the record loader, so a connect that succeeds
// without usable content is caught as well. ItemDesign below builds on this class.
class ItemConnect : public ItemTest {
 protected:
  // Builds the 32-digit text of a note's UNID from its originator ID: the File half first, then
  // the Note half, the higher dword leading in both.
  std::string UnidText(NOTEID id) {
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[40];
    // Four groups of eight digits and the terminator take 33 of the 40 bytes. The casts make the
    // arguments match %X whatever integer type the dwords have.
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                  unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                  unsigned(oid.Note.Innards[0]));
    return text;
  }
  // Every connected item holds its whole-item chunk, attached to it.
  static void ExpectWholeItemChunk(const TolvaRTItem& item, const std::string& what) {
    // ASSERT leaves only this helper, not the calling test, but it keeps the two lines below from
    // reading through a null chunk.
    ASSERT_NE(item.chunk, nullptr) << what;
    EXPECT_EQ(item.chunk->item, &item) << what;
    EXPECT_STREQ(item.chunk->Definition, "Everything") << what;
  }
  // The text of the item's records, as the loader sees them.
  std::string LoadedText(TolvaRTItem& item) {
    // Called with null and zero for the remaining arguments, the loader gives the records of the
    // whole item.
    RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
    std::string text;
    // A text record is an 8-byte header, font ID included, followed by its characters. A record of
    // length 13 adds 5 characters, and one of length 8 is an empty run and adds nothing. A null
    // list gives an empty string.
    for (RecordNode* n = list ? list->first : nullptr; n; n = n->next)
      if (n->signature == SIG_CD_TEXT && n->length > 8)
        text.append(reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8);
    // The characters were copied into text by now, so the list can go before the return.
    FreeRecordList(item.session, list);
    return text;
  }
};

TEST_F(ItemConnect, NoteIdAndUnidTexts) {
  NOTEID id = AddBodyDocument("hello");
  // For NoteID 8FA the middle forms read 000008FA, NT000008FA, NT00000000000008FA and N-8FA; the
  // last entry is the 32-digit UNID. All have to lead to the same note.
  const std::string forms[] = {IdText(id), IdText(id, "%08X"), IdText(id, "NT%08X"),
                               IdText(id, "NT%016X"), IdText(id, "N-%X"), UnidText(id)};
  for (const std::string& form : forms) {
    // A new item for every form, so that a connection left from the previous form cannot make a
    // failing one look good.
    TolvaRTItem item(session.get());
    ASSERT_EQ(item.Connect("", "items.nsf", form.c_str(), "Body", 0, nullptr), 0) << form;
    EXPECT_EQ(item.IsConnected, 1) << form;
    EXPECT_EQ(item.noteId, id) << form;
    // The item opened this note by itself, so it owns the handle. An item connected through
    // another one has borrowed set to 1.
    EXPECT_EQ(item.state->borrowed, 0u);
    EXPECT_EQ(LoadedText(item), "hello") << form;
    ExpectWholeItemChunk(item, form);
  }
  TolvaRTItem item(session.get());
  // Twenty characters are more than the longest NoteID form above, 18 with its NT prefix, and
  // fewer than the 32 of a UNID, so the text is refused before the item takes over any argument.
  EXPECT_EQ(item.Connect("", "items.nsf", "01234567890123456789", "Body", 0, nullptr), 546);
  EXPECT_EQ(item.itemName, nullptr);  // nothing changed
  // The cast selects the UNID overload; a bare nullptr would fit the text overload as well and not
  // compile.
  EXPECT_EQ(item.Connect("", "items.nsf", (const UNIVERSALNOTEID*)nullptr, "Body", 0, nullptr),
            1028);
}

// One item goes through all the failures and then a good connect, so the last lines also show that
// no earlier error sticks to it.
TEST_F(ItemConnect, WrongIdentifiersAndArguments) {
  NOTEID id = AddBodyDocument("hello");
  TolvaRTItem item(session.get());
  // Capturing starts before the failing connect, so that the first message held is the one this
  // connect reports.
  nrt_test::CaptureMessages();
  // FFFC is well-formed hex, so the text is accepted and it is the opening of the note that fails.
  // The same code has to arrive both as the return value and in status.
  EXPECT_EQ(item.Connect("", "items.nsf", "FFFC", "Body", 0, nullptr), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(item.IsConnected, 0);
  EXPECT_EQ(item.status, ERR_NOTE_NOT_FOUND);
  ASSERT_FALSE(nrt_test::Messages().empty());
  EXPECT_EQ(nrt_test::Messages()[0], "QUARN: Unable to find note using NoteID.");

  std::string unid = UnidText(id);
  // Changes one digit and keeps the text valid hex: 0 becomes 1, any other digit becomes 0.
  // Position 20 lies in the third group, so the File half still matches and the Note half alone
  // makes the lookup fail.
  unid[20] = unid[20] == '0' ? '1' : '0';
  EXPECT_EQ(item.Connect("", "items.nsf", unid.c_str(), "Body", 0, nullptr), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(item.Connect("", "missing.nsf", IdText(id).c_str(), "Body", 0, nullptr),
            ERR_DB_NOT_FOUND);

  // Empty and over-long item names set the secondary code and fail with 257.
  EXPECT_EQ(item.Connect("", "items.nsf", IdText(id).c_str(), "", 0, nullptr), 257);
  EXPECT_EQ(item.extendedStatus, 20012);
  EXPECT_EQ(item.IsConnected, 0);
  // 257 characters is a length the connect refuses. The answer is the same 257 as for the empty
  // name above.
  std::string longName(257, 'n');
  EXPECT_EQ(item.Connect("", "items.nsf", IdText(id).c_str(), longName.c_str(), 0, nullptr), 257);
  EXPECT_EQ(item.ConnectBackend(0, "", 0), 257);
  EXPECT_EQ(item.extendedStatus, 20012);
  // A good connect afterwards starts clean.
  EXPECT_EQ(item.Connect("", "items.nsf", IdText(id).c_str(), "Body", 0, nullptr), 0);
  EXPECT_EQ(item.extendedStatus, 0);
}

// Without the create flag a missing item is no error: the status is 0 and IsConnected stays 0.
// Callers therefore have to test IsConnected and not rely on the status.
TEST_F(ItemConnect, MissingItem) {
  NOTEID id = AddBodyDocument("hello");
  TolvaRTItem item(session.get());
  EXPECT_EQ(item.Connect("", "items.nsf", IdText(id).c_str(), "Other", 0, nullptr), 0);
  EXPECT_EQ(item.IsConnected, 0);

  tolva_test::Note note = tolva_test::OpenNote(db, id);
  EXPECT_EQ(item.ConnectBackend(note, "Other", 0), 0);
  EXPECT_EQ(item.IsConnected, 0);
  EXPECT_EQ(item.chunk, nullptr);

  // With the create flag a blank item is made.
  EXPECT_EQ(item.ConnectBackend(note, "Other", 1), 0);
  EXPECT_EQ(item.IsConnected, 1);
  ASSERT_NE(item.chunk, nullptr);
  // A blank item's value is 96 bytes long; other tests use this size to recognise one.
  EXPECT_EQ(tolva_test::ItemValue(note, "Other").size(), 96u);

  TolvaRTItem created(session.get());
  EXPECT_EQ(created.Connect("", "items.nsf", IdText(id).c_str(), "Third", 1, nullptr), 0);
  EXPECT_EQ(created.IsConnected, 1);
  // The check goes through the item's own handle, because the item was created in the note that
  // Connect opened, not in the copy held in note above.
  EXPECT_TRUE(NSFItemIsPresent(created.hNote, "Third", 5));
}

// A create request that runs out of memory must return the error. Status 0 with IsConnected 0
// would look like the harmless missing item of the test above.
TEST_F(ItemConnect, ABlankItemThatCannotBeMadeIsAnswered) {
  NOTEID id = AddBodyDocument("hello");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  nrt_test::FailNextAllocations(1);  // the blank item's block
  EXPECT_EQ(item.ConnectBackend(note, "Other", 1), ERR_MEMORY);
  EXPECT_EQ(item.IsConnected, 0);
  // The failure leaves no half-made item behind in the note.
  EXPECT_FALSE(NSFItemIsPresent(note, "Other", 5));

  TolvaRTItem byId(session.get());
  // The same through the form that opens the database and the note itself; the error has to pass
  // up through that longer path too.
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(byId.Connect("", "items.nsf", IdText(id).c_str(), "Other", 1, nullptr), ERR_MEMORY);
  EXPECT_EQ(byId.IsConnected, 0);
  // Cancels any failure still armed, so that it cannot hit an allocation of a later test.
  nrt_test::FailNextAllocations(0);
}

TEST_F(ItemConnect, NonRichTextItemsBecomeRichText) {
  Bytes list;
  // A text list holds its type, the entry count 2, the entry lengths 5 and 4, and then the
  // characters without separators. "firstnext" is therefore split by the lengths, and the
  // conversion joins the entries with a comma.
  tolva_test::AddWord(list, TYPE_TEXT_LIST);
  tolva_test::AddWord(list, 2);
  tolva_test::AddWord(list, 5);
  tolva_test::AddWord(list, 4);
  for (char c : std::string("firstnext")) list.push_back(BYTE(c));
  Bytes number;
  tolva_test::AddWord(number, TYPE_NUMBER);
  tolva_test::AddDouble(number, 2.5);
  NOTEID id = AddDocument({{"Tags", list}, {"Price", number}, {"Subject", TextValue("plain")}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);

  struct Case {
    const char* name;
    const char* text;
  };
  for (const Case& c : {Case{"Tags", "first,next"}, Case{"Price", "2.5"}}) {
    TolvaRTItem item(session.get());
    ASSERT_EQ(item.ConnectBackend(note, c.name, 0), 0) << c.name;
    EXPECT_EQ(item.IsConnected, 1);
    // The converted value has to replace the old one. Two values under this name would mean that
    // the rich text was added beside the original.
    std::vector<Bytes> values = tolva_test::ItemValues(note, c.name);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(tolva_test::WordAt(values[0].data(), 0), TYPE_COMPOSITE);
    EXPECT_TRUE(tolva_test::CheckCompositeValue(values[0]).empty())
        << tolva_test::JoinProblems(tolva_test::CheckCompositeValue(values[0]));
    EXPECT_EQ(LoadedText(item), c.text);
  }

  // The text forms do not classify: the item is taken as it is, and reads as one text run.
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.Connect("", "items.nsf", IdText(id).c_str(), "Subject", 0, nullptr), 0);
  EXPECT_EQ(item.IsConnected, 1);
  EXPECT_EQ(LoadedText(item), "plain");
}

// A fault walked through every allocation of the conversion: each run either connects with
// the converted text or answers the failure with the old item untouched, never an empty body
// passed off as success.
TEST_F(ItemConnect, AFailedConversionKeepsTheOldItem) {
  NOTEID id = AddDocument({{"Subject", TextValue("converted text")}});
  std::string before;
  {
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    // The reference dump comes from a separate open before any conversion. Every run opens the
    // note anew and the test saves nothing, so all the runs start from this state.
    before = tolva_test::DumpItems(note);
  }
  int failures = 0;
  // after is the number of allocations let through before one fails: 0 fails the first, 1 the
  // second. If a connect needs 12 allocations, runs 0 to 11 each meet the failure, and run 12 ends
  // with it still pending, which stops the loop.
  for (int after = 0;; ++after) {
    SCOPED_TRACE("allocation " + std::to_string(after + 1) + " fails");
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    // A fresh session each time, so the allocations do not depend on earlier runs.
    LSXLsiSession fresh;
    WORD st = 0;
    {
      TolvaRTItem item(&fresh);
      nrt_test::FailNextAllocations(1, after);
      st = item.ConnectBackend(note, "Subject", 0);
      // Has to be read before the next line clears the pending count. The clearing in turn comes
      // before the checks, since they allocate memory themselves and would otherwise use up the
      // failure.
      bool fired = nrt_test::PendingAllocationFailures() == 0;
      nrt_test::FailNextAllocations(0);
      // Success is allowed even when an allocation failed, as long as the text came through
      // complete.
      if (st == 0) {
        EXPECT_EQ(item.IsConnected, 1);
        EXPECT_EQ(LoadedText(item), "converted text");
        std::vector<Bytes> values = tolva_test::ItemValues(note, "Subject");
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(tolva_test::CheckCompositeValue(values[0]).empty());
      } else {
        ++failures;
        EXPECT_EQ(item.IsConnected, 0);
        EXPECT_EQ(item.status, st);
        EXPECT_EQ(tolva_test::DumpItems(note), before);
      }
      // Stands after the checks, so the final run, in which no allocation fails, is verified like
      // the others.
      if (!fired) break;
    }
    // Keeps the loop from running without end if the armed failure were used up in every run.
    ASSERT_LT(after, 500);
  }
  // Without one run that failed, the branch that compares the dumps would never have been tried.
  EXPECT_GT(failures, 0);
}

Bytes FontsWithOneFace() {
  Bytes b = {1, 0, 0x8B, 0xFF, 40, 0, 1, 0, 5, 0};
  std::string name = "Georgia";
  // The name fills a fixed 32-byte field padded with zeros, so the value is 10 + 32 = 42 bytes.
  // This single extra face is why the MIME item below counts 9 faces and the one that reads no
  // table 8.
  name.resize(32, '\0');
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST_F(ItemConnect, MimeItems) {
  Bytes part;
  tolva_test::AddWord(part, TYPE_MIME_PART);
  for (int i = 0; i < 20; ++i) part.push_back(0);  // part header: a body of 6 bytes
  // Offset 8 of the part header, after the 2-byte type word, is the low byte of the body length:
  // the 6 bytes of "hello" and its line feed.
  part[2 + 8] = 6;
  for (char c : std::string("hello\n")) part.push_back(BYTE(c));
  NOTEID id = AddDocument({{"Body", part}, {"Subject", TextValue("s")},
                           {"$Fonts", FontsWithOneFace()}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  nrt_test::CaptureMessages();

  // Without the MIME conversion a MIME body cannot become rich text: the connect fails.
  const auto convert = gItemHooks.convertFromMime;
  // The hook is global. It is put back straight after the one connect that has to do without it,
  // because the rich-text connect at the end of this test needs the conversion, and so may later
  // tests.
  gItemHooks.convertFromMime = nullptr;
  TolvaRTItem item(session.get());
  EXPECT_EQ(item.ConnectBackend(note, "Body", 0), ERR_FAILURE);
  gItemHooks.convertFromMime = convert;
  EXPECT_EQ(item.IsConnected, 0);
  EXPECT_EQ(item.extendedStatus, 20026);
  ASSERT_EQ(nrt_test::Messages().size(), 1u);
  // rfind with position 0 tests for a prefix. The number is the item's type word, 25 for
  // TYPE_MIME_PART, and the text goes on with the note's UNID.
  EXPECT_EQ(nrt_test::Messages()[0].rfind("Cannot connect to item of type 25 in note ", 0), 0u);
  EXPECT_NE(nrt_test::Messages()[0].find(UnidText(id) + ".  Not rich text!"), std::string::npos);

  TolvaRTItem mime(session.get());
  EXPECT_EQ(mime.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
  EXPECT_EQ(mime.IsConnected, 1);
  EXPECT_EQ(mime.GetContainerType(), 3);
  EXPECT_EQ(mime.GetPropertyNumber("ContainerType"), 3);
  EXPECT_EQ(mime.state->faceCount, 9);

  nrt_test::CaptureMessages();
  // The same object was connected to Body a moment ago. A refused item ends that connection too,
  // so IsConnected drops to 0.
  EXPECT_EQ(mime.ConnectMimeBackend(note, "Subject", 0, nullptr), ERR_FAILURE);
  EXPECT_EQ(mime.IsConnected, 0);
  EXPECT_EQ(mime.extendedStatus, 20026);
  EXPECT_EQ(nrt_test::Messages(),
            (std::vector<std::string>{"Cannot connect to item of type 1280.  Not MIME!"}));

  // Through another item, mode 3 keeps a MIME container and reads no face table.
  TolvaRTItem inner(session.get());
  // mime has just failed on Subject and is unconnected, yet it still serves as the way to its
  // note. This call's result is read from the item's fields, here IsConnected and, after the
  // refused mode 7 below, status.
  inner.ConnectBackendInternalExt(&mime, "Body", 3);
  EXPECT_EQ(inner.IsConnected, 1);
  EXPECT_EQ(inner.GetContainerType(), 3);
  EXPECT_EQ(inner.state->faceCount, 8);
  EXPECT_EQ(inner.state->borrowed, 1u);
  inner.ConnectBackendInternalExt(&mime, "Body", 7);
  EXPECT_EQ(inner.status, 257);
  // As rich text (mode 0) through the MIME item, the body connects too: a part without headers
  // is the plain text it defaults to, which the conversion reads.
  TolvaRTItem plain(session.get());
  plain.ConnectBackendInternal(&mime, "Body");
  EXPECT_EQ(plain.IsConnected, 1);
}

TEST_F(ItemConnect, AnotherItemsNote) {
  NOTEID id = AddBodyDocument("shared");
  TolvaRTItem owner(session.get());
  ASSERT_EQ(owner.Connect("", "items.nsf", IdText(id).c_str(), "Body", 0, nullptr), 0);
  TolvaRTItem other(session.get());
  // The second item shares the first one's note handle and takes over its note ID and file path,
  // but gets a whole-item chunk of its own that points back to itself.
  other.ConnectBackendInternal(&owner, "Body");
  EXPECT_EQ(other.IsConnected, 1);
  EXPECT_EQ(other.hNote, owner.hNote);
  EXPECT_EQ(other.noteId, id);
  EXPECT_STREQ(other.filePath, "items.nsf");
  ASSERT_NE(other.chunk, nullptr);
  EXPECT_EQ(other.chunk->item, &other);

  TolvaRTItem lonely(session.get());
  TolvaRTItem empty(session.get());
  // An item that never had a note cannot lend one: the answer is 259 in status, and nothing is
  // connected.
  lonely.ConnectBackendInternal(&empty, "Body");
  EXPECT_EQ(lonely.status, 259);
  EXPECT_EQ(lonely.IsConnected, 0);

  // An item reattached to its own note under another name keeps owning it.
  owner.ConnectBackendInternal(&owner, "Subject");
  EXPECT_EQ(owner.state->borrowed, 0u);
  EXPECT_STREQ(owner.itemName, "Subject");
  EXPECT_EQ(owner.IsConnected, 1);
  EXPECT_EQ(LoadedText(owner), "a subject");
}

TEST_F(ItemConnect, ReconnectingClosesWhatThePreviousConnectionHeld) {
  NOTEID a = AddBodyDocument("first");
  NOTEID b = AddBodyDocument("second");
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.Connect("", "items.nsf", IdText(a).c_str(), "Body", 0, nullptr), 0);
  // Both handles are saved first, because the second connect overwrites the fields and the old
  // handles are probed afterwards.
  NOTEHANDLE firstNote = item.hNote;
  DBHANDLE firstDb = item.hDb;
  // Leaves a loaded list in the state, which the next connect has to drop: its records belong to
  // the first note.
  item.state->loadedList = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  ASSERT_EQ(item.Connect("", "items.nsf", IdText(b).c_str(), "Body", 0, nullptr), 0);
  EXPECT_NE(item.hNote, firstNote);
  EXPECT_EQ(item.state->loadedList, nullptr);
  NOTEID probe = 0;
  // Asking the old handle for information must give ERR_HANDLE, which shows that the note was
  // really closed and not merely forgotten. The database handle is probed in the same way below.
  EXPECT_EQ(NSFNoteGetInfo(firstNote, _NOTE_ID, &probe), ERR_HANDLE);
  char path[MAXPATH];
  EXPECT_NE(NSFDbPathGet(firstDb, path, nullptr), NOERROR);
  EXPECT_EQ(LoadedText(item), "second");
  // The one whole-item chunk follows the item to its new note, and works there.
  ExpectWholeItemChunk(item, "connected again");
  // Appending through the old chunk object proves that it works on the new note, not just that its
  // pointers look right.
  ASSERT_EQ(item.chunk->AppendText(" more", 5, nullptr), 0);
  EXPECT_EQ(LoadedText(item), "second more");
  item.ReconnectBackendInternal();
  ExpectWholeItemChunk(item, "reconnected");

  TolvaRTItem created(session.get());
  ASSERT_EQ(created.Create("", "items.nsf", a, "Fresh", 1, nullptr), 0);
  ExpectWholeItemChunk(created, "created");
}

class ItemDesign : public ItemConnect {
 protected:
  // The base setup runs first, since the design notes go into the database it makes. Six of the
  // seven share the form class and differ in their flags, and Home exists both as a page and as a
  // field, so neither name nor class alone is enough to find the right one.
  void SetUp() override {
    ItemConnect::SetUp();
    form = AddDesign(NOTE_CLASS_FORM, "Main|main", "", "form body");
    subform = AddDesign(NOTE_CLASS_FORM, "Address", "CUA3", "subform body");
    page = AddDesign(NOTE_CLASS_FORM, "Home", "C34WQ", "page body");
    field = AddDesign(NOTE_CLASS_FIELD, "Home", "", "");
    xpage = AddDesign(NOTE_CLASS_FORM, "home.xsp", "gK", "");
    upper = AddDesign(NOTE_CLASS_FORM, "Other.XSP", "gK", "");
    image = AddDesign(NOTE_CLASS_FORM, "logo.gif", "34CiQ", "");
  }
  NOTEID form = 0, subform = 0, page = 0, field = 0, xpage = 0, upper = 0, image = 0;
};

TEST_F(ItemDesign, EachConnectorFindsItsKindOnly) {
  struct Case {
    const char* what;
    // This pointer type also picks the overload: ConnectFormBody exists with six arguments too,
    // and the table takes the form with four texts.
    WORD (TolvaRTItem::*connect)(const char*, const char*, const char*, const char*);
    const char* name;
    NOTEID* expected;  // null: not found
  };
  const Case cases[] = {
      {"form", &TolvaRTItem::ConnectForm, "main", &form},
      {"form body", &TolvaRTItem::ConnectFormBody, "Main", &form},
      {"form, not a subform", &TolvaRTItem::ConnectForm, "Address", nullptr},
      {"subform", &TolvaRTItem::ConnectSubform, "Address", &subform},
      {"subform, not a form", &TolvaRTItem::ConnectSubformBody, "Main", nullptr},
      {"page", &TolvaRTItem::ConnectPage, "Home", &page},
      {"page, not a form", &TolvaRTItem::ConnectPageBody, "Main", nullptr},
      {"shared field", &TolvaRTItem::ConnectSharedField, "Home", &field},
      {"shared field, not a form", &TolvaRTItem::ConnectSharedField, "Main", nullptr},
      {"xpage", &TolvaRTItem::ConnectXPage, "home", &xpage},
      {"xpage as named", &TolvaRTItem::ConnectXPage, "Other.XSP", &upper},
      {"custom control, not an xpage", &TolvaRTItem::ConnectCustomControl, "home", nullptr},
      {"image resource", &TolvaRTItem::ConnectImageResource, "logo.gif", &image},
  };
  for (const Case& c : cases) {
    TolvaRTItem item(session.get());
    // The table covers names and kinds together: "main" finds the form by the part after the bar
    // in its title, "home" finds home.xsp with the suffix added, and "Other.XSP" is found as
    // written.
    WORD st = (item.*c.connect)("", "items.nsf", c.name, "");
    if (c.expected) {
      EXPECT_EQ(st, 0) << c.what;
      EXPECT_EQ(item.noteId, *c.expected) << c.what;
      EXPECT_EQ(item.IsConnected, 1) << c.what;
      EXPECT_EQ(item.state->designBody, 1u) << c.what;
      ExpectWholeItemChunk(item, c.what);
    } else {
      // A design element that is not found is an error, unlike a missing item in a plain connect,
      // which answers 0.
      EXPECT_NE(st, 0) << c.what;
      EXPECT_EQ(item.IsConnected, 0) << c.what;
    }
  }
}

TEST_F(ItemDesign, BodiesAndFlags) {
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectForm("", "items.nsf", "Main", ""), 0);
  EXPECT_STREQ(item.itemName, "$Body");
  EXPECT_EQ(LoadedText(item), "form body");

  // A design element without the item gets a blank one.
  TolvaRTItem shared(session.get());
  ASSERT_EQ(shared.ConnectSharedField("", "items.nsf", "Home", ""), 0);
  EXPECT_EQ(tolva_test::ItemValue(shared.hNote, "$Body").size(), 96u);

  TolvaRTItem picture(session.get());
  ASSERT_EQ(picture.ConnectImageResource("", "items.nsf", "logo.gif", ""), 0);
  EXPECT_STREQ(picture.itemName, "$ImageData");
  EXPECT_EQ(picture.state->imageData, 1);

  // The last argument, the item name, is empty. This form answers 1028 where Connect answers 257,
  // with the same secondary code 20012.
  EXPECT_EQ(item.ConnectFormBody("", "items.nsf", "Main", "", "-U-W", ""), 1028);
  EXPECT_EQ(item.extendedStatus, 20012);

  // In the database the item already holds.
  TolvaRTItem inDb(session.get());
  ASSERT_EQ(inDb.ConnectForm("", "items.nsf", "Main", ""), 0);
  DBHANDLE held = inDb.hDb;
  // Database handle 0 means the one the item holds already, so hDb must not change while the note
  // moves from the form to the subform.
  ASSERT_EQ(inDb.ConnectFormBodyInDB(0, "Address", "", "+U", "$Body"), 0);
  EXPECT_EQ(inDb.hDb, held);
  EXPECT_EQ(inDb.noteId, subform);
  EXPECT_EQ(LoadedText(inDb), "subform body");
  ExpectWholeItemChunk(inDb, "in the database held");

  // A body that cannot be made is answered by both general forms, and the item stays
  // unconnected (the shared field has no $Body of its own).
  TolvaRTItem failed(session.get());
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(failed.ConnectSharedField("", "items.nsf", "Home", ""), ERR_MEMORY);
  EXPECT_EQ(failed.IsConnected, 0);
  // A good connect between the two failures shows that the item can still be used, and gives it
  // the database that handle 0 refers to in the next call.
  ASSERT_EQ(failed.ConnectForm("", "items.nsf", "Main", ""), 0);
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(failed.ConnectFormBodyInDB(0, "Home", "", "*", "$Body"), ERR_MEMORY);
  EXPECT_EQ(failed.IsConnected, 0);
  nrt_test::FailNextAllocations(0);
}

}  // namespace
