// Design elements copied into another database with their dependencies: the element itself,
// the style sheets of the source's theme (replaced only with Overwrite=Yes), an image
// resource kept or replaced, the refusals (not a design element, no path, a replica), every
// step reported; and the report alone (FindDependencies).
#include <algorithm>
#include <string>
#include <vector>

#include "item_fixture.h"
#include "platform/database.h"
#include "platform/log.h"
#include "records/signatures.h"
#include "session/design.h"

namespace {

using namespace item_test;

class Dependencies : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    dest = tolva_test::CreateDb("dest.nsf");
  }
  void TearDown() override {
    item.reset();
    element.Close();
    dest.Close();
    ItemTest::TearDown();
  }
  static Bytes List(const std::vector<std::string>& entries) {
    Bytes b;
    tolva_test::AddWord(b, TYPE_TEXT_LIST);
    tolva_test::AddWord(b, static_cast<WORD>(entries.size()));
    for (const std::string& e : entries) tolva_test::AddWord(b, static_cast<WORD>(e.size()));
    for (const std::string& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
  }
  // A style sheet named `name` in `database`, its Version item telling copies apart.
  static void StyleSheet(DBHANDLE database, const std::string& name, const std::string& version) {
    tolva_test::Note note = tolva_test::NewNote(database);
    WORD noteClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    NSFItemSetText(note, "$TITLE", name.c_str(), MAXWORD);
    NSFItemSetText(note, "$Flags", "=", MAXWORD);
    NSFItemSetText(note, "Version", version.c_str(), MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  static std::string Version(DBHANDLE database, const char* name) {
    NOTEID id = 0;
    if (!FindStyleSheet(nullptr, database, name, &id)) return "none";
    tolva_test::Note note = tolva_test::OpenNote(database, id);
    char text[32] = "";
    NSFItemGetText(note, "Version", text, sizeof text);
    return text;
  }
  // The source's theme: the icon note names "Blue", the theme note is "Blue.theme" with two
  // style sheets, one of them in the source.
  void Theme() {
    AddDocument({{"$DBTheme", TextValue("Blue")}}, NOTE_CLASS_ICON | NOTE_CLASS_DEFAULT);
    AddDocument({{"$TITLE", TextValue("Blue.theme")},
                 {"$Flags", TextValue("~Cg")},
                 {"$CSSFILES", List({"main.css", "missing.css"})}},
                NOTE_CLASS_FORM);
    StyleSheet(db, "main.css", "new");
  }
  // An item on a design element of the source, through its connector.
  TolvaRTItem* On(WORD (TolvaRTItem::*connect)(const char*, const char*, const char*, const char*),
                  const char* name) {
    item = std::make_unique<TolvaRTItem>(session.get());
    EXPECT_EQ((item.get()->*connect)("", "items.nsf", name, nullptr), 0);
    return item.get();
  }
  static bool Said(const std::string& line) {
    auto m = nrt_test::Messages();
    return std::find(m.begin(), m.end(), line) != m.end();
  }

  tolva_test::Db dest;
  tolva_test::Note element;
  std::unique_ptr<TolvaRTItem> item;
};

TEST_F(Dependencies, TheElementAndTheThemesStyleSheetsReachTheOtherDatabase) {
  Theme();
  StyleSheet(dest, "main.css", "old");
  AddDesign(NOTE_CLASS_FORM, "Memo", "", "form body");
  TolvaRTItem* form = On(&TolvaRTItem::ConnectForm, "Memo");

  // Without Overwrite= the destination's style sheet stays.
  EXPECT_EQ(form->CopyWithDependencies("", "dest.nsf", "", ""), 0);
  EXPECT_TRUE(FindFormNote(nullptr, dest, "Memo", nullptr));
  EXPECT_EQ(Version(dest, "main.css"), "old");
  for (const char* line :
       {"CwD: Entering with ''", "CwD: Step 4 - properties=", "CwD: Step 9 formname='Memo'",
        "CwD: Step 10 - found=False", "CwD: Step 14 - Ready to copy main design element",
        "CwD: Step 16 - Retrieved XSP with total length of 0",
        "Theme(2) for database ='Blue.theme' exists",
        "Style sheet 'main.css' exists - not overwritten.",
        "missing.css stylesheet does not exist"})
    EXPECT_TRUE(Said(line)) << line;

  // With it the style sheet the destination also holds is replaced.
  nrt_test::CaptureMessages();
  EXPECT_EQ(form->CopyWithDependencies("", "dest.nsf", "Memo", "Overwrite=Yes"), 0);
  EXPECT_EQ(Version(dest, "main.css"), "new");
  EXPECT_TRUE(Said("Successfully overwrote style sheet 'main.css'."));
  EXPECT_TRUE(Said("CwD: Entering with 'Memo'"));

  // The report alone: the theme's name in the return buffer.
  nrt_test::CaptureMessages();
  EXPECT_EQ(form->FindDependencies(""), 0);
  EXPECT_STREQ(session->returnBuffer, "Blue");
  EXPECT_TRUE(Said("main.css stylesheet exists"));
  EXPECT_TRUE(Said("missing.css stylesheet does not exist"));
}

TEST_F(Dependencies, ImageResourcesAreReplacedOnlyWhenAsked) {
  AddDocument({{"$TITLE", TextValue("logo.gif")},
                                    {"$Flags", TextValue("i")},
                                    {"$ImageData", tolva_test::CompositeValue(SmallBody("new"))}},
                                   NOTE_CLASS_FORM);
  // The destination's own logo.gif.
  {
    tolva_test::Note note = tolva_test::NewNote(dest);
    WORD noteClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    NSFItemSetText(note, "$TITLE", "logo.gif", MAXWORD);
    NSFItemSetText(note, "$Flags", "i", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  NOTEID before = 0;
  ASSERT_TRUE(FindImageResource(nullptr, dest, "logo.gif", &before, nullptr, nullptr));
  TolvaRTItem* resource = On(&TolvaRTItem::ConnectImageResource, "logo.gif");
  EXPECT_EQ(resource->CopyWithDependencies("", "dest.nsf", "", "Overwrite=No"), 0);
  NOTEID after = 0;
  ASSERT_TRUE(FindImageResource(nullptr, dest, "logo.gif", &after, nullptr, nullptr));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Said("CwD: Step 13 - Aborting since no overwrite"));
  EXPECT_EQ(resource->CopyWithDependencies("", "dest.nsf", "", "Overwrite=Yes"), 0);
  ASSERT_TRUE(FindImageResource(nullptr, dest, "logo.gif", &after, nullptr, nullptr));
  EXPECT_NE(after, before);
  EXPECT_TRUE(Said("CwD: Step 12 - Deleted existing design element"));
}

TEST_F(Dependencies, Refusals) {
  // Not on a design element, and no path.
  element = tolva_test::OpenNote(db, AddBodyDocument("text"));
  TolvaRTItem body(session.get());
  ASSERT_EQ(body.ConnectBackend(element, "Body", 0), 0);
  EXPECT_EQ(body.CopyWithDependencies("", "dest.nsf", "", ""), ERR_FAILURE);
  AddDesign(NOTE_CLASS_FORM, "Memo", "", "form body");
  TolvaRTItem* form = On(&TolvaRTItem::ConnectForm, "Memo");
  EXPECT_EQ(form->CopyWithDependencies("", "", "", ""), ERR_FAILURE);
  // A replica of the source: nothing copied.
  DBREPLICAINFO info{};
  ASSERT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
  ASSERT_EQ(NSFDbReplicaInfoSet(dest, &info), NOERROR);
  EXPECT_EQ(form->CopyWithDependencies("", "dest.nsf", "", ""), 1283);
  EXPECT_FALSE(FindFormNote(nullptr, dest, "Memo", nullptr));
  // A destination that does not open.
  EXPECT_NE(form->CopyWithDependencies("", "no/such/place.nsf", "", ""), 0);
}

TEST_F(Dependencies, AnXmlSourceIsCopiedThenWalked) {
  // An element with an XML source: copied, then its XML walked (the HTML import's walker,
  // installed with the library's hooks): nothing it names, nothing more to copy.
  const std::string xml = "<xp:view/>";
  tolva_test::CdRecord header = tolva_test::CdFixedRecord(SIG_CD_FILEHEADER);
  header.SetDword(8, static_cast<DWORD>(xml.size()));
  tolva_test::CdRecord segment = tolva_test::CdFixedRecord(SIG_CD_FILESEGMENT);
  segment.SetWord(6, static_cast<WORD>(xml.size())).SetWord(8, static_cast<WORD>(xml.size()));
  segment.AddText(xml);
  const Bytes file = tolva_test::CompositeValue({header, segment});
  AddDocument({{"$TITLE", TextValue("home.xsp")},
                                   {"$Flags", TextValue("gK")},
                                   {"$Body", tolva_test::CompositeValue(SmallBody("x"))},
                                   {"$FileData", file}},
                                  NOTE_CLASS_FORM);
  TolvaRTItem* page = On(&TolvaRTItem::ConnectXPage, "home.xsp");
  EXPECT_EQ(page->CopyWithDependencies("", "dest.nsf", "", ""), 0);
  EXPECT_TRUE(Said("CwD: Step 16 - Retrieved XSP with total length of 10"));
  NOTEID copied = 0;
  EXPECT_EQ(NIFFindDesignNote(dest, "home.xsp", NOTE_CLASS_FORM, &copied), NOERROR);
}

}  // namespace
