// Colour values and names: parsing every colour form under both vocabularies, printing indexes
// and colour records, and print -> parse round trips over the whole palette.
#include "session/colour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "support/test_env.h"

namespace {

constexpr DWORD Rgb(DWORD r, DWORD g, DWORD b) { return r | (g << 8) | (b << 16); }

// Sets the vocabulary for one test and restores the default afterwards.
class Colour : public ::testing::Test {
 protected:
  void TearDown() override { UseNotesColorNames = 1; }
};

TEST_F(Colour, ParseTable) {
  struct Case {
    const char* text;
    int notesVocabulary;
    STATUS result;
    WORD index;
    DWORD value;
    WORD flags;  // 0xFFFF: flags untouched
  } cases[] = {
      {"Red", 1, NOERROR, 2, Rgb(255, 0, 0), 0xFFFF},
      {"red", 1, NOERROR, 2, Rgb(255, 0, 0), 0xFFFF},
      {"RED", 0, NOERROR, 2, Rgb(255, 0, 0), 0xFFFF},
      {"#ff0000", 1, NOERROR, 2, Rgb(255, 0, 0), 1},
      {"#f00", 1, NOERROR, 2, Rgb(255, 0, 0), 1},
      {"ff0000", 1, NOERROR, 2, Rgb(255, 0, 0), 1},
      {"#123456", 1, NOERROR, 0, Rgb(0x12, 0x34, 0x56), 1},
      {"#ceefff", 1, NOERROR, 17, Rgb(0xce, 0xef, 0xff), 1},
      {"abc", 1, NOERROR, 0, Rgb(0xaa, 0xbb, 0xcc), 1},
      {"Green", 1, NOERROR, 3, Rgb(0, 255, 0), 0xFFFF},
      {"Green", 0, NOERROR, 9, Rgb(0, 128, 0), 0xFFFF},
      {"Lime", 1, NOERROR, 3, Rgb(0, 255, 0), 0xFFFF},
      {"Lime", 0, NOERROR, 3, Rgb(0, 255, 0), 0xFFFF},
      {"DarkGreen", 1, NOERROR, 9, Rgb(0, 128, 0), 0xFFFF},
      {"DarkGreen", 0, NOERROR, 9, Rgb(0, 128, 0), 0xFFFF},
      {"Orange", 1, NOERROR, 0, Rgb(0xff, 0xa5, 0), 0xFFFF},
      {"Purple", 1, NOERROR, 11, Rgb(128, 0, 128), 0xFFFF},
      {"MediumPurple", 1, NOERROR, 0, Rgb(0x93, 0x70, 0xdb), 0xFFFF},   // the CSS value
      {"palevioletred", 1, NOERROR, 0, Rgb(0xdb, 0x70, 0x93), 0xFFFF},  // the CSS value
      {"LightGreen", 1, NOERROR, 0, Rgb(0x90, 0xee, 0x90), 0xFFFF},
      {"Redwood", 1, ERR_BAD_ARG, 0, 0, 0xFFFF},
      {"COLOR17", 1, ERR_BAD_ARG, 0, 0, 0xFFFF},
      {"Bold COLOR17", 1, NOERROR, 17, Rgb(0xce, 0xef, 0xff), 0xFFFF},
      {"Bold COLOR300", 1, NOERROR, 300, 0, 0xFFFF},
      {"Light Grey", 1, NOERROR, 14, Rgb(128, 128, 128), 0xFFFF},
      {"light-gray text", 1, NOERROR, 14, Rgb(128, 128, 128), 0xFFFF},
      {"silver", 1, NOERROR, 15, Rgb(192, 192, 192), 0xFFFF},
      {"WindowText", 1, NOERROR, 7, Rgb(0, 255, 255), 0xFFFF},  // keeps the index passed in
      {"transparent", 1, NOERROR, 0, 0, 4},
      {"RGB(10,20,30)", 1, NOERROR, 0, Rgb(10, 20, 30), 1},
      {"rgb( 255, 0, 0 )", 1, NOERROR, 2, Rgb(255, 0, 0), 1},
      {"RGBA(255,0,0,0.05)", 1, NOERROR, 0, 0, 5},
      {"RGBA(255,0,0,50%)", 1, NOERROR, 2, Rgb(255, 0, 0), 1},
      {"RGB(240,240,240)", 1, NOERROR, 0, Rgb(240, 240, 240), 9},
      {"with rgb(1,2,3) inside", 1, NOERROR, 0, Rgb(1, 2, 3), 1},
      {"", 1, NOERROR, 0, 0, 0xFFFF},
      {"no colour here", 1, ERR_BAD_ARG, 0, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    UseNotesColorNames = c.notesVocabulary;
    WORD index = 7;  // what WINDOWTEXT keeps
    DWORD value = 12345;
    WORD flags = 0xFFFF;
    EXPECT_EQ(ParseColor(c.text, &index, &value, &flags), c.result) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(flags, c.flags) << c.text;
  }
  UseNotesColorNames = 1;
  EXPECT_EQ(ParseColorSpec("#00ff00", nullptr), Rgb(0, 255, 0));
  EXPECT_EQ(ParseColorSpec("Orange", nullptr), Rgb(0xff, 0xa5, 0));
  EXPECT_EQ(ParseColorSpec("nonsense", nullptr), 0u);
}

TEST_F(Colour, PrintThenParseRoundTrips) {
  char text[kColorTextSize];
  for (int vocabulary : {1, 0}) {
    UseNotesColorNames = vocabulary;
    for (WORD i = 0; i < kColorPaletteSize; ++i) {
      for (WORD mode : {kColorTextName, kColorTextRgb, kColorTextHex}) {
        ASSERT_EQ(ColorIndexToText(i, text, sizeof text, mode), NOERROR);
        WORD index = 0;
        DWORD value = 0;
        ASSERT_EQ(ParseColor(text, &index, &value, nullptr), NOERROR) << text;
        EXPECT_EQ(value, ColorPalette[i]) << i << " " << text;
        // Names give their index back; numeric forms the first palette entry of that colour.
        WORD want = (mode == kColorTextName && i < 16) ? i : PaletteIndexOf(ColorPalette[i]);
        EXPECT_EQ(index, want) << i << " " << text;
      }
    }
  }
}

TEST_F(Colour, IndexAndRecordTexts) {
  char t[kColorTextSize];
  struct Case {
    WORD index;
    WORD mode;
    int vocabulary;
    const char* text;
  } cases[] = {
      {17, kColorTextHex, 1, "#ceefff"},  {17, kColorTextRgb, 1, "rgb(206,239,255)"},
      {17, kColorTextName, 1, "#ceefff"}, {300, kColorTextName, 1, "#000000"},
      {300, 7, 1, "rgb(0,0,0)"},          {15, kColorTextHex, 1, "#C0C0C0"},
      {3, kColorTextName, 1, "Green"},    {3, kColorTextName, 0, "Lime"},
      {9, kColorTextName, 0, "Green"},    {12, kColorTextName, 1, "DarkYellow"},
  };
  for (const Case& c : cases) {
    UseNotesColorNames = c.vocabulary;
    EXPECT_EQ(ColorIndexToText(c.index, t, sizeof t, c.mode), NOERROR);
    EXPECT_STREQ(t, c.text) << c.index << "/" << c.mode;
  }
  UseNotesColorNames = 1;
  EXPECT_EQ(ColorIndexToText(1, t, 6, kColorTextHex), ERR_NOT_FIT);
  EXPECT_STREQ(t, "");

  const BYTE red[8] = {0xD2, 8, 1, 0, 255, 0, 0, 0};
  const BYTE nearRed[8] = {0xD2, 8, 1, 0, 250, 0, 0, 0};
  const BYTE notRgb[8] = {0xD2, 8, 0, 0, 250, 0, 0, 0};
  const BYTE gradient[14] = {0xD2, 14, 0x11, 0, 1, 2, 3, 0, 1, 0, 7, 8, 9, 0};
  struct RecordCase {
    WORD index;
    const BYTE* record;
    WORD mode;
    const char* text;
  } records[] = {
      {2, red, kColorTextName, "Red"},
      {2, nearRed, kColorTextName, "rgb(250,0,0)"},
      {2, notRgb, kColorTextName, "Red"},
      {4, red, kColorTextName, "rgb(255,0,0)"},
      {40, nullptr, kColorTextName, "COLOR40"},
      {0, gradient, kColorTextName, "rgb(1,2,3) GRADIENT7,8,9"},
      {2, nearRed, kColorTextHex, "#ff0000"},
      {2, nearRed, kColorTextRgb, "rgb(250,0,0)"},
      {2, notRgb, kColorTextRgb, "rgb(255,0,0)"},
      {40, nullptr, kColorTextRgb, "rgb(0,0,0)"},
  };
  for (const RecordCase& c : records) {
    EXPECT_EQ(ColorRecordToText(c.index, c.record, t, sizeof t, c.mode), NOERROR);
    EXPECT_STREQ(t, c.text);
  }
}

TEST_F(Colour, WordFinders) {
  EXPECT_TRUE(IsHexString("09afAF", 0));
  EXPECT_TRUE(IsHexString("", 0));
  EXPECT_FALSE(IsHexString("12g4", 0));
  EXPECT_TRUE(IsHexString("12g4", 2));
  EXPECT_FALSE(IsHexString("12", 3));
  const char* t = "DarkBlue blue";
  EXPECT_EQ(FindDelimitedWord(t, "BLUE"), nullptr);  // only the first occurrence is examined
  EXPECT_EQ(FindDelimitedWord("x-blue-y", "BLUE"), "x-blue-y" + 2);
  EXPECT_EQ(FindDelimitedWord("COLOR17", "COLOR"), "COLOR17");
  EXPECT_EQ(FindWordStart("ITALICS", "italic"), "ITALICS");
  EXPECT_EQ(FindWordStart("xITALIC", "italic"), nullptr);
}

class ColourStore : public tolva_test::PlatformTest {
 protected:
  // A note whose $Info holds a document record with the given page colours.
  NOTEHANDLE NoteWithInfo(WORD paper, WORD paperExt, NotesColorValue value) {
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    BYTE rec[24] = {134, 24};
    rec[2] = BYTE(paper);
    rec[3] = BYTE(paper >> 8);
    rec[12] = BYTE(paperExt);
    rec[13] = BYTE(paperExt >> 8);
    memcpy(rec + 14, &value, sizeof value);
    EXPECT_EQ(NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, rec, sizeof rec), NOERROR);
    notes_.push_back(note);
    return note;
  }
  void SetUp() override {
    ASSERT_EQ(NSFDbCreate("colour.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbOpen("colour.nsf", &db_), NOERROR);
  }
  void TearDown() override {
    for (NOTEHANDLE n : notes_) NSFNoteClose(n);
    NSFDbClose(db_);
  }
  DBHANDLE db_ = 0;
  std::vector<NOTEHANDLE> notes_;
};

TEST_F(ColourStore, PageColourOfInfo) {
  struct Case {
    WORD paper, paperExt;
    NotesColorValue value;
    const char* text;
    WORD index;
    WORD flags;
  } cases[] = {
      {2, 300, {0, 0, 0, 0, 0}, "#ff0000", 2, kColorFlagNone},
      {2, 17, {0, 0, 0, 0, 0}, "#ceefff", 17, kColorFlagNone},
      {300, 300, {0, 0, 0, 0, 0}, "#ffffff", 1, kColorFlagNone},
      {4, 4, {kColorFlagRgb, 0x12, 0x34, 0x56, 0}, "#123456", 4, kColorFlagRgb},
      {4, 4, {0, 0x12, 0x34, 0x56, 0}, "#123456", 4, kColorFlagNone},
  };
  for (const Case& c : cases) {
    NOTEHANDLE note = NoteWithInfo(c.paper, c.paperExt, c.value);
    char text[16];
    EXPECT_EQ(GetBackgroundColorText(note, text, sizeof text), NOERROR);
    EXPECT_STREQ(text, c.text);
    WORD index = 0;
    NotesColorValue color{};
    EXPECT_EQ(GetInfoColors(note, &index, &color), NOERROR);
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(color.flags, c.flags) << c.text;
    if (c.flags == kColorFlagRgb) {
      EXPECT_EQ(color.red, 0x12);
    }
  }
  NOTEHANDLE bare = 0;
  ASSERT_EQ(NSFNoteCreate(db_, &bare), NOERROR);
  notes_.push_back(bare);
  char text[16];
  EXPECT_EQ(GetBackgroundColorText(bare, text, sizeof text), NOERROR);
  EXPECT_STREQ(text, "#ffffff");
  WORD index = 0;
  NotesColorValue color{};
  EXPECT_EQ(GetInfoColors(bare, &index, &color), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(color.flags, kColorFlagNone);
  EXPECT_EQ(GetInfoColors(0, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(GetBackgroundColorText(bare, text, 7), ERR_NOT_FIT);
}

}  // namespace
