// Design elements created in a database: the items each kind gets, overwriting, the
// already-exists answer, URL-safe names and file resources filled from a file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "item_fixture.h"
#include "item_records.h"
#include "platform/design.h"
#include "records/le.h"
#include "session/design.h"
#include "session/messages.h"
#include "support/process.h"

namespace {

using namespace item_test;

std::string Text(NOTEHANDLE note, const char* item) {
  char buffer[256] = "";
  NSFItemGetText(note, item, buffer, sizeof buffer);
  return buffer;
}

class DesignElements : public ItemTest {
 protected:
  // Start-up installs the hook once per process; a case that changes it puts it back.
  void SetUp() override {
    ItemTest::SetUp();
    savedRemove = gItemHooks.removeStoredFormFields;
  }
  void TearDown() override {
    gItemHooks.removeStoredFormFields = savedRemove;
    ItemTest::TearDown();
  }
  decltype(gItemHooks.removeStoredFormFields) savedRemove = nullptr;
  NOTEHANDLE NoteOf(const std::unique_ptr<TolvaRTItem>& item) { return item ? item->hNote : 0; }
  std::unique_ptr<TolvaRTItem> Make(const char* kind, const char* name, const char* props = "") {
    return std::unique_ptr<TolvaRTItem>(
        session->CreateDesignElement(kind, "", "items.nsf", name, props));
  }
};

TEST_F(DesignElements, EachKindGetsItsItems) {
  struct Case {
    const char* kind;
    const char* flags;
    WORD noteClass;
    const char* body;
    bool info;
  } cases[] = {
      {"Form", "", NOTE_CLASS_FORM, "$Body", true},
      {"Subform", "CUA3", NOTE_CLASS_FORM, "$Body", true},
      {"Page", "C34WQ", NOTE_CLASS_FORM, "$Body", true},
      {"Shared Field", "", NOTE_CLASS_FIELD, "$Body", true},
      {"Image Resource", "34CiQ", NOTE_CLASS_FORM, "$ImageData", false},
      {"File Resource", "345CgQ", NOTE_CLASS_FORM, "$FileData", false},
  };
  for (const Case& c : cases) {
    std::string name = std::string("x") + c.kind + ".gif";
    auto item = Make(c.kind, name.c_str());
    ASSERT_TRUE(item) << c.kind;
    EXPECT_TRUE(item->IsConnected) << c.kind;
    EXPECT_STREQ(item->itemName, c.body);
    NOTEHANDLE note = item->hNote;
    EXPECT_EQ(Text(note, "$TITLE"), name);
    EXPECT_EQ(Text(note, "$Flags"), c.flags) << c.kind;
    WORD noteClass = 0;
    NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    EXPECT_EQ(noteClass, c.noteClass) << c.kind;
    EXPECT_EQ(NSFItemIsPresent(note, "$Info", MAXWORD) != 0, c.info) << c.kind;
    EXPECT_EQ(Text(note, "$DesignerVersion"), std::string(c.kind) == "File Resource" ? "6" : "8.5.3");
    if (c.info) {
      Bytes info = tolva_test::ItemValue(note, "$Info");
      ASSERT_EQ(info.size(), 26u);
      EXPECT_EQ(info[2], 134);
      EXPECT_EQ(ReadWordLE(info.data() + 2, 4), 0x0080);
    }
  }
  auto image = Make("Image Resource", "pic.png");
  EXPECT_EQ(Text(image->hNote, "$MimeType"), "image/png");
  EXPECT_EQ(Text(image->hNote, "$ImageNames"), "pic.png");
  EXPECT_FALSE(Make("Agent", "a"));
}

TEST_F(DesignElements, ExistingElementsAndOverwriting) {
  AddDesign(NOTE_CLASS_FORM, "Memo", "", "old body");
  gSuppressMessages = 0;
  auto kept = Make("Form", "Memo", "Overwrite=No");
  ASSERT_TRUE(kept);
  EXPECT_EQ(RecordsOf(tolva_test::ItemValues(kept->hNote, "$Body")),
            RecordsOf({tolva_test::CompositeValue(SmallBody("old body"))}));
  std::vector<std::string> messages = nrt_test::Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "QUARN: Form 'Memo' already exists.");
  // Overwriting a form removes its stored form first (the item conversions' removal, which
  // start-up installs).
  ASSERT_NE(gItemHooks.removeStoredFormFields, nullptr);
  auto fresh = Make("Form", "Memo", "Overwrite=Yes BackgroundColor=red");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(tolva_test::ItemValue(fresh->hNote, "$Body").size(), 96u);
  Bytes info = tolva_test::ItemValue(fresh->hNote, "$Info");
  EXPECT_NE(ReadWordLE(info.data() + 2, 2), 1);  // red's palette index
  EXPECT_EQ(info[2 + 16], 0xFF);                 // its red component
  // Other kinds lose only their body.
  AddDesign(NOTE_CLASS_FORM, "Home", "W", "old page");
  auto page = Make("Page", "Home", "C:/no/such/file.txt");  // no "=": overwrite
  ASSERT_TRUE(page);
  EXPECT_EQ(tolva_test::ItemValue(page->hNote, "$Body").size(), 96u);
  EXPECT_EQ(Text(page->hNote, "$Flags"), "W");
}

TEST_F(DesignElements, UrlSafeNamesAndFileResources) {
  char name[] = "images\\new logo:1.gif";
  auto image = std::unique_ptr<TolvaRTItem>(
      session->CreateImageResource("", "items.nsf", name, "URLEncode=Yes"));
  ASSERT_TRUE(image);
  EXPECT_EQ(Text(image->hNote, "$TITLE"), "images/new+logo_1.gif");
  EXPECT_STREQ(name, "images\\new logo:1.gif");

  std::string css = folder_.Path("site.css");
  tolva_test::WriteFile(css, "body { color: red }");
  auto sheet = std::unique_ptr<TolvaRTItem>(session->CreateFileResource(
      "", "items.nsf", "style.css", ("SourceFile=" + css).c_str()));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(Text(sheet->hNote, "$Flags"), "D34C=Q");
  EXPECT_FALSE(NSFItemIsPresent(sheet->hNote, "$MimeType", MAXWORD));
  // Saved: a new handle sees the data.
  NOTEID id = 0;
  ASSERT_EQ(NIFFindDesignNoteExt(db, "style.css", NOTE_CLASS_FORM, "(+g=-/*", &id, 0), NOERROR);
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  EXPECT_FALSE(tolva_test::ItemValues(stored, "$FileData").empty());
  auto html = std::unique_ptr<TolvaRTItem>(session->CreateFileResource("", "items.nsf", "a.html", ""));
  EXPECT_EQ(Text(html->hNote, "$Flags"), "345Cg>Q");
  EXPECT_EQ(Text(html->hNote, "$MimeType"), "text/html");
  EXPECT_FALSE(session->CreateForm("", "missing.nsf", "F", ""));
}

// A GIF of 5 x 3 pixels.
std::string SmallGif() {
  static const unsigned char kGif[] = {
      0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x05, 0x00, 0x03, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
      0x03, 0x00, 0x00, 0x08, 0x08, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0, 0x60, 0x40, 0x00, 0x3B};
  return std::string(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

// An image resource filled from a picture file (SourceFile=, or a property string that is a
// plain path, which also overwrites): the picture is appended and saved, the old one goes, and
// FindImageResource reads the picture's size.
TEST_F(DesignElements, ImageResourcesFilledFromAFile) {
  const std::string gif = folder_.Path("pic.gif");
  tolva_test::WriteFile(gif, SmallGif());
  auto saved = [&](const char* name) {
    NOTEID id = 0;
    EXPECT_EQ(NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "+i", &id, 0), NOERROR) << name;
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    return RecordsOf(tolva_test::ItemValues(note, "$ImageData"));
  };
  auto headers = [](const std::vector<WORD>& sigs) {
    return std::count(sigs.begin(), sigs.end(), WORD(SIG_CD_IMAGEHEADER));
  };
  auto made = std::unique_ptr<TolvaRTItem>(
      session->CreateImageResource("", "items.nsf", "logo.gif", ("SourceFile=" + gif).c_str()));
  ASSERT_TRUE(made);
  EXPECT_EQ(headers(SignaturesOf(saved("logo.gif"))), 1);
  made.reset();
  const std::vector<Rec> first = saved("logo.gif");

  // Refilled (the element kept, its picture replaced), however often: the records it had.
  for (int run = 0; run < 2; ++run)
    ASSERT_TRUE(std::unique_ptr<TolvaRTItem>(
        session->CreateImageResource("", "items.nsf", "logo.gif", ("SourceFile=" + gif).c_str())));
  EXPECT_EQ(saved("logo.gif"), first);

  // A plain path overwrites: one picture still, not two.
  auto again =
      std::unique_ptr<TolvaRTItem>(session->CreateImageResource("", "items.nsf", "logo.gif", gif.c_str()));
  ASSERT_TRUE(again);
  EXPECT_EQ(Text(again->hNote, "$TITLE"), "logo.gif");
  EXPECT_EQ(headers(SignaturesOf(saved("logo.gif"))), 1);
  again.reset();

  // Sizes of 0 take the picture's; a size already given stays.
  DWORD width = 0, height = 0;
  NOTEID id = 0;
  ASSERT_EQ(FindImageResource(session.get(), db, "logo.gif?Open", &id, &width, &height), 1);
  EXPECT_EQ(width, 5u);
  EXPECT_EQ(height, 3u);
  width = 40;
  height = 0;
  ASSERT_EQ(FindImageResource(session.get(), db, "logo.gif", nullptr, &width, &height), 1);
  EXPECT_EQ(width, 40u);
  EXPECT_EQ(height, 3u);

  // A picture that cannot be read is a failure, not an empty resource passed off as made.
  EXPECT_FALSE(session->CreateImageResource("", "items.nsf", "none.gif",
                                            ("SourceFile=" + folder_.Path("missing.gif")).c_str()));
}

// A picture that cannot be read whole (missing, a folder, empty, cut short) fails the call and
// leaves the database as it was: an existing resource keeps its picture (not an empty or a
// damaged one), a new name makes no note.
TEST_F(DesignElements, AFailedImageResourceLeavesTheDatabaseAsItWas) {
  const std::string gif = folder_.Path("pic.gif");
  tolva_test::WriteFile(gif, SmallGif());
  const std::string missing = folder_.Path("missing.gif");
  std::vector<std::string> cut;
  for (size_t size : {0, 13, 20, 30, 40}) {
    cut.push_back(folder_.Path("cut" + std::to_string(size) + ".gif"));
    tolva_test::WriteFile(cut.back(), SmallGif().substr(0, size));
  }
  const std::string folder = folder_.Path("pictures.gif");  // a folder: nothing to read
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(std::unique_ptr<TolvaRTItem>(
      session->CreateImageResource("", "items.nsf", "logo.gif", ("SourceFile=" + gif).c_str())));
  auto dump = [&] {
    std::string out;
    EXPECT_EQ(tolva_test::RunCommand("sqlite3 '" + folder_.data() + "/items.nsf' .dump", &out), 0);
    return out;
  };
  const std::string before = dump();
  ASSERT_NE(before.find("INSERT"), std::string::npos);
  struct Case {
    const char* name;
    std::string properties;
  } cases[] = {
      {"logo.gif", missing},  // a plain path overwrites
      {"logo.gif", "SourceFile=" + missing + " Overwrite=Yes"},
      {"logo.gif", "SourceFile=" + missing},
      {"logo.gif", "SourceFile=" + folder},
      {"new.gif", "SourceFile=" + missing},
      {"new.gif", folder},
      {"logo.gif", "SourceFile=" + cut[0]},
      {"logo.gif", cut[1]},
      {"logo.gif", "SourceFile=" + cut[2] + " Overwrite=Yes"},
      {"logo.gif", "SourceFile=" + cut[3]},
      {"logo.gif", "SourceFile=" + cut[4]},
      {"new.gif", "SourceFile=" + cut[0]},
      {"new.gif", "SourceFile=" + cut[3]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.properties);
    EXPECT_FALSE(std::unique_ptr<TolvaRTItem>(
        session->CreateImageResource("", "items.nsf", c.name, c.properties.c_str())));
    EXPECT_EQ(dump(), before) << "the database changed";
    DWORD width = 0, height = 0;
    EXPECT_EQ(FindImageResource(session.get(), db, "logo.gif", nullptr, &width, &height), 1);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 3u);
    EXPECT_EQ(FindImageResource(session.get(), db, "new.gif", nullptr, nullptr, nullptr), 0);
  }
}

// A file resource's file likewise: read before the element is made or emptied.
TEST_F(DesignElements, AFileResourceWhoseFileCannotBeReadLeavesTheDatabaseAsItWas) {
  const std::string css = folder_.Path("site.css");
  tolva_test::WriteFile(css, "body { color: red }");
  const std::string folder = folder_.Path("sheets.css");  // a folder: nothing to read
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(std::unique_ptr<TolvaRTItem>(
      session->CreateFileResource("", "items.nsf", "style.css", ("SourceFile=" + css).c_str())));
  auto dump = [&] {
    std::string out;
    EXPECT_EQ(tolva_test::RunCommand("sqlite3 '" + folder_.data() + "/items.nsf' .dump", &out), 0);
    return out;
  };
  const std::string before = dump();
  const std::string missing = folder_.Path("missing.css");
  struct Case {
    const char* name;
    std::string properties;
  } cases[] = {
      {"style.css", missing},  // a plain path overwrites
      {"style.css", "SourceFile=" + folder + " Overwrite=Yes"},
      {"new.css", "SourceFile=" + missing},
      {"new.css", folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.properties);
    EXPECT_FALSE(std::unique_ptr<TolvaRTItem>(
        session->CreateFileResource("", "items.nsf", c.name, c.properties.c_str())));
    EXPECT_EQ(dump(), before) << "the database changed";
  }
}

}  // namespace
