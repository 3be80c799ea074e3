// The item's properties by name: defaults, setting and reading back, read-only rows, formula
// items of the note.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "item/properties.h"
#include "item_fixture.h"
#include "session/colour.h"

namespace {

using item_test::ItemTest;

class ItemProperties : public ItemTest {
 protected:
  std::string Text(TolvaRTItem& item, const char* name, WORD size = 200) {
    std::string buf(size_t(size) + 1, '\x7F');
    WORD n = item.GetPropertyText(name, buf.data(), size);
    EXPECT_EQ(buf[n], '\0') << name;
    return buf.substr(0, n);
  }
};

TEST_F(ItemProperties, TableHasThirtyRowsInStoredOrder) {
  int rows = 0;
  while (kItemProperties[rows].name) ++rows;
  EXPECT_EQ(rows, 30);
  EXPECT_STREQ(kItemProperties[0].name, "ActionHotspotFont");
  EXPECT_STREQ(kItemProperties[24].name, "FieldName");
  EXPECT_STREQ(kItemProperties[29].name, "WindowTitle");
}

TEST_F(ItemProperties, DefaultsOfANewItem) {
  TolvaRTItem item(session.get());
  struct TextCase {
    const char* name;
    const char* value;
  };
  for (const TextCase& c : {TextCase{"ActionHotspotFont", "DARKGREEN +UNDERLINE"},
                            TextCase{"URLFont", "BLUE +UNDERLINE"},
                            TextCase{"HyperlinkFont", "BLUE +UNDERLINE"},
                            TextCase{"HighlightFont", "RED +BOLD"},
                            TextCase{"PermanentPenFont", "BLUE +BOLD"},
                            TextCase{"PopUpFont", "Highlight"},
                            TextCase{"ImportExportFile", "default.cd"},
                            TextCase{"ClientPreference", "Notes"}, TextCase{"NoteID", "0"},
                            TextCase{"FieldName", ""}, TextCase{"FilePath", ""},
                            TextCase{"Server", ""}, TextCase{"ContainerType", ""},
                            TextCase{"AutoSave", ""}, TextCase{"WindowTitle", ""},
                            TextCase{"NoSuchProperty", ""}})
    EXPECT_EQ(Text(item, c.name), c.value) << c.name;

  struct NumberCase {
    const char* name;
    double value;
  };
  for (const NumberCase& c :
       {NumberCase{"AutoDecrypt", 1}, NumberCase{"AutoMergeText", 0}, NumberCase{"AutoSave", 0},
        NumberCase{"CacheLinkMatching", 1}, NumberCase{"CacheRecords", 0},
        NumberCase{"DefaultTableWidth", 6}, NumberCase{"ForceToWindow", 0},
        NumberCase{"Handle", 0}, NumberCase{"ImportNativeImages", 1},
        NumberCase{"IsConnected", 0}, NumberCase{"Modified", 0}, NumberCase{"PermanentPen", 0},
        NumberCase{"SuppressMessages", 1}, NumberCase{"ContainerType", 0},
        NumberCase{"HighlightFont", 0}, NumberCase{"Unknown", 0}})
    EXPECT_EQ(item.GetPropertyNumber(c.name), c.value) << c.name;
}

TEST_F(ItemProperties, SettingNumbers) {
  TolvaRTItem item(session.get());
  EXPECT_EQ(item.SetPropertyNumber("DefaultTableWidth", 7.5), 0);
  EXPECT_EQ(item.DefaultTableWidth, 10800);
  EXPECT_EQ(item.GetPropertyNumber("DefaultTableWidth"), 7.5);

  struct Case {
    const char* name;
    double value;
    double readBack;
  };
  for (const Case& c : {Case{"cacherecords", 1, 1}, Case{"AutoSave", 2.7, 1},
                        Case{"AutoSave", 65536, 0},  // zero in the low 16 bits
                        Case{"AutoSave", -1, 1}, Case{"Modified", 0.5, 0},
                        Case{"ForceToWindow", 3, 1}, Case{"SuppressMessages", 0, 0},
                        Case{"AutoDecrypt", 0, 0}})
    EXPECT_EQ((item.SetPropertyNumber(c.name, c.value), item.GetPropertyNumber(c.name)),
              c.readBack)
        << c.name << " " << c.value;
  EXPECT_EQ(item.CacheRecords, 1);
  // The item's switch only: the process-wide flag keeps what construction copied.
  EXPECT_EQ(gSuppressMessages, 1);

  // A width no WORD holds stops at its bounds; NaN is no width.
  for (auto [value, twips] : {std::pair<double, WORD>{std::nan(""), 0}, {1e300, 0xFFFF},
                              {-HUGE_VAL, 0}, {HUGE_VAL, 0xFFFF}, {-2, 0}}) {
    item.SetPropertyNumber("DefaultTableWidth", value);
    EXPECT_EQ(item.DefaultTableWidth, twips) << value;
  }
}

TEST_F(ItemProperties, ReadOnlyRowsAreRefusedWithAMessage) {
  TolvaRTItem item(session.get());
  nrt_test::CaptureMessages();
  EXPECT_EQ(item.SetPropertyNumber("IsConnected", 1), 0);
  EXPECT_EQ(item.IsConnected, 0);
  EXPECT_EQ(item.SetPropertyText("NoteID", "91a", 0), 0);
  EXPECT_EQ(item.SetPropertyText("Unknown", "x", 0), 0);
  EXPECT_EQ(item.SetPropertyNumber("Unknown", 1), 0);
  EXPECT_EQ(nrt_test::Messages(),
            (std::vector<std::string>{"Quarn: Unable to set read-only property 'IsConnected'",
                                      "Quarn: Unable to set read-only property 'NoteID'"}));
}

TEST_F(ItemProperties, TextsOfAConnectedItem) {
  NOTEID id = AddBodyDocument("text");
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.Connect("", "items.nsf", item_test::IdText(id).c_str(), "Body", 0, nullptr), 0);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%x", unsigned(id));
  EXPECT_EQ(Text(item, "NoteID"), expected);
  EXPECT_EQ(Text(item, "FieldName"), "Body");
  EXPECT_EQ(Text(item, "FilePath"), "items.nsf");
  EXPECT_EQ(Text(item, "FieldName", 2), "Bo");  // cut to the caller's size
  EXPECT_EQ(item.GetPropertyNumber("Handle"), double(item.hNote));

  // A NoteID of 0x91A reads as three lower-case characters.
  item.noteId = 0x91A;
  EXPECT_EQ(Text(item, "NoteID"), "91a");
}

TEST_F(ItemProperties, ClientPreference) {
  TolvaRTItem item(session.get());
  struct Case {
    const char* value;
    WORD length;
    const char* readBack;
  };
  for (const Case& c : {Case{"web", 0, "Web"}, Case{"WEB", 3, "Web"}, Case{"Webs", 0, "Notes"},
                        Case{"We", 0, "Notes"}, Case{"Webster", 3, "Web"},
                        Case{"Notes", 0, "Notes"}}) {
    EXPECT_EQ(item.SetPropertyText("ClientPreference", c.value, c.length), 1);
    EXPECT_EQ(Text(item, "ClientPreference"), c.readBack) << c.value;
    EXPECT_EQ(UseNotesColorNames, std::string(c.readBack) == "Notes" ? 1 : 0);
  }
}

TEST_F(ItemProperties, PropertyStringsSetNothing) {
  TolvaRTItem item(session.get());
  EXPECT_EQ(item.SetPropertyText("AutoSave=1 URLFont=RED", nullptr, 0), 1);
  EXPECT_EQ(item.SetPropertyText("AutoSave", nullptr, 0), 0);
  EXPECT_EQ(item.AutoSave, 0);
  EXPECT_STREQ(item.URLFont, "BLUE +UNDERLINE");
}

TEST_F(ItemProperties, FormulaItemsOfTheNote) {
  NOTEID id = AddBodyDocument("text");
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  EXPECT_EQ(item.SetPropertyText("WindowTitle", "\"x\"", 0), 0);  // not connected
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);

  const char* formula = "@If(Subject = \"\"; \"Untitled\"; Subject)";
  EXPECT_EQ(item.SetPropertyText("WindowTitle", formula, 0), 1);
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(note, "$WindowTitle", MAXWORD, nullptr, &type, nullptr, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_FORMULA);
  EXPECT_EQ(Text(item, "WindowTitle", 1000), formula);
  EXPECT_EQ(Text(item, "webqueryopen"), "");

  // A text that does not compile is reported and leaves the item as it was.
  nrt_test::CaptureMessages();
  EXPECT_EQ(item.SetPropertyText("WindowTitle", "@If(", 0), 1);
  EXPECT_EQ(item.extendedStatus, 20017);
  ASSERT_EQ(nrt_test::Messages().size(), 1u);
  EXPECT_EQ(nrt_test::Messages()[0].rfind("Quarn: ", 0), 0u);
  EXPECT_EQ(Text(item, "WindowTitle", 1000), formula);

  // An empty text removes the formula item.
  EXPECT_EQ(item.SetPropertyText("WindowTitle", "", 0), 1);
  EXPECT_FALSE(NSFItemIsPresent(note, "$WindowTitle", MAXWORD));
  EXPECT_EQ(item.SetPropertyText("HTMLHeadContent", "\"<meta>\"", 0), 1);
  EXPECT_EQ(Text(item, "HTMLHeadContent"), "\"<meta>\"");
}

}  // namespace
