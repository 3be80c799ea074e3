// Rich-text assembly.
#include <gtest/gtest.h>

#include <cstring>

#include "support/cd_checker.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;

// One composite record, copied out of the enumeration so that tests can index and compare records
// after the callback has returned.
struct Rec {
  WORD sig;
  std::string text;  // text records only
  FONTID font = 0;
};

// Flattens the records of several item values into one list, in value order, so a paragraph that
// runs from one value into the next reads as consecutive entries. The callback captures nothing
// and reaches the list through its context pointer.
std::vector<Rec> Records(const std::vector<Bytes>& values) {
  std::vector<Rec> out;
  for (const Bytes& v : values) {
    EnumCompositeValue(v.data(), DWORD(v.size()), [](const BYTE* r, WORD sig, DWORD len, void* ctx) -> STATUS {
      Rec rec{sig, "", 0};
      // The length counts the whole record: four bytes of signature and length, four of font, then
      // the text. "one" gives length 11, so 11 - 8 = 3 characters are copied.
      if (sig == 0xFF85) {
        std::memcpy(&rec.font, r + 4, 4);
        rec.text.assign(reinterpret_cast<const char*>(r) + 8, len - 8);
      }
      static_cast<std::vector<Rec>*>(ctx)->push_back(rec);
      return NOERROR;
    }, &out);
  }
  return out;
}

class StoreCompound : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    db_ = tolva_test::CreateDb("rich.nsf");
    note_ = tolva_test::NewNote(db_);
  }
  // Members are destroyed in reverse order, so the note goes before the database it was created
  // in.
  tolva_test::Db db_;
  tolva_test::Note note_;
};

TEST_F(StoreCompound, TextAndParagraphsMakeSoundRecords) {
  const FONTID bold = MakeFontId(FONT_FACE_SWISS, ISBOLD, 2, 12);
  DHANDLE ctx = 0;
  ASSERT_EQ(CompoundTextCreate(note_, "Body", &ctx), NOERROR);
  // The delimiter splits this text into two paragraphs, "one" and "two".
  ASSERT_EQ(CompoundTextAddTextExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "one\r\ntwo", MAXDWORD, "\r\n", 0, nullptr), NOERROR);
  // The same-as-previous style continues the open paragraph: " bold" adds a text record after
  // "two" but no new 0x81.
  ASSERT_EQ(CompoundTextAddTextExt(ctx, STYLE_ID_SAMEASPREV, bold, " bold", 5, "\r\n", 0, nullptr), NOERROR);
  ASSERT_EQ(CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "odd", 3, nullptr), NOERROR);
  // No style 42 was defined in this context. The signature list below also shows that the refused
  // call left no record behind.
  EXPECT_EQ(CompoundTextAddTextExt(ctx, 42, DEFAULT_FONT_ID, "x", 1, nullptr, 0, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(CompoundTextAddRenderedNote(ctx, note_, 0, 0), ERR_NOT_SUPPORTED);
  ASSERT_EQ(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0), NOERROR);
  EXPECT_EQ(CompoundTextDiscard(ctx), ERR_HANDLE) << "closing frees the context";

  auto values = tolva_test::ItemValues(note_, "Body");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(tolva_test::JoinProblems(tolva_test::CheckCompositeValues(values)), "");
  auto recs = Records(values);
  std::vector<WORD> sigs;
  for (const auto& r : recs) sigs.push_back(r.sig);
  // The definition follows the first paragraph record, as Notes writes it.
  const std::vector<WORD> expected = {0x81, 0xFF82, 0x83, 0xFF85, // "one"
                                      0x81, 0x83, 0xFF85, 0xFF85, // "two", " bold"
                                      0x81, 0x83, 0xFF85};        // "odd"
  EXPECT_EQ(sigs, expected);
  // Indexes follow the expected list: "one" is record 3, "two" 6, " bold" 7 and "odd" 10.
  EXPECT_EQ(recs[6].text, "two");
  EXPECT_EQ(recs[7].text, " bold");
  EXPECT_EQ(recs[7].font, bold);
  EXPECT_EQ(recs[10].text, "odd");
  // The definition (after the two-byte paragraph record): id 1, margins 1,440, first tab 720.
  const Bytes& v = values[0];
  // Reads a little-endian word relative to the definition, which starts at byte 4, after the
  // value's two-byte type and the two-byte 0x81 record. For word(14), bytes 18 and 19 are A0 05,
  // giving 1,440.
  auto word = [&](size_t at) { return WORD(v[4 + at] | (v[5 + at] << 8)); };
  EXPECT_EQ(word(0), 0xFF82);
  EXPECT_EQ(word(2), 70);
  EXPECT_EQ(word(4), 1);
  EXPECT_EQ(word(14), 1440);
  EXPECT_EQ(word(18), 1440);
  EXPECT_EQ(word(22), 720);
  char text[64];
  NSFItemConvertToText(note_, "Body", text, sizeof text, ';');
  EXPECT_STREQ(text, "one\ntwo bold\nodd");
}

TEST_F(StoreCompound, LongTextSpreadsOverValuesAtParagraphs) {
  DHANDLE ctx = 0;
  ASSERT_EQ(CompoundTextCreate(note_, "Body", &ctx), NOERROR);
  std::string all;
  // Length and fill letter change with i, so a lost, repeated or reordered paragraph changes the
  // joined text.
  for (int i = 0; i < 90; ++i) {
    std::string para = "Paragraph " + std::to_string(i) + " " + std::string(1000 + i, char('a' + i % 26));
    ASSERT_EQ(CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, para.data(), DWORD(para.size()), nullptr), NOERROR);
    all += (i ? "\n" : "") + para;
  }
  std::string huge(70000, 'h');  // one paragraph larger than a value
  ASSERT_EQ(CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, huge.data(), DWORD(huge.size()), nullptr), NOERROR);
  all += "\n" + huge;
  ASSERT_EQ(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0), NOERROR);
  auto values = tolva_test::ItemValues(note_, "Body");
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(tolva_test::JoinProblems(tolva_test::CheckCompositeValues(values)), "");
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    EXPECT_LE(values[i].size(), MAXONESEGSIZE);
    // Every value but the one the huge paragraph overflows into starts a paragraph.
    if (i > 0 && values[i].size() > 4 && Records({values[i]}).front().sig != 0xFF85) {
      // The size condition keeps front() off a value without records, and values that open with a
      // text record are skipped because they continue a paragraph.
      EXPECT_EQ(Records({values[i]}).front().sig, 0x81) << "value " << i;
    }
  }
  std::string joined;
  int paragraphs = 0;
  for (const auto& r : Records(values)) {
    // The counter advances only on 0x81 and yields 0 the first time, so newlines fall between
    // paragraphs and never before the first, just as in the expected text.
    if (r.sig == 0x81 && paragraphs++) joined += "\n";
    joined += r.text;
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of over 165,000
  // characters.
  EXPECT_TRUE(joined == all);
  // Saved and read back: the values are as written.
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  NOTEID id;
  NSFNoteGetInfo(note_, _NOTE_ID, &id);
  auto again = tolva_test::OpenNote(db_, id);
  EXPECT_TRUE(tolva_test::ItemValues(again, "Body") == values);
}

TEST_F(StoreCompound, DiscardAndFreeStandingContexts) {
  DHANDLE ctx = 0;
  ASSERT_EQ(CompoundTextCreate(note_, "Body", &ctx), NOERROR);
  CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "gone", 4, nullptr);
  ASSERT_EQ(CompoundTextDiscard(ctx), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(note_, "Body", 4));
  EXPECT_EQ(CompoundTextCreate(0x2FFFFFFF, "Body", &ctx), ERR_HANDLE);

  // An empty context still makes a sound item of one paragraph.
  ASSERT_EQ(CompoundTextCreate(note_, "Empty", &ctx), NOERROR);
  ASSERT_EQ(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0), NOERROR);
  auto empty = tolva_test::ItemValues(note_, "Empty");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(tolva_test::JoinProblems(tolva_test::CheckCompositeValues(empty)), "");

  // Without a note, the records come back in a memory handle.
  ASSERT_EQ(CompoundTextCreate(0, nullptr, &ctx), NOERROR);
  CompoundTextAddTextExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "loose", 5, nullptr, 0, nullptr);
  DHANDLE buf = 0;
  DWORD len = 0;
  ASSERT_EQ(CompoundTextClose(ctx, &buf, &len, nullptr, 0), NOERROR);
  // The buffer holds bare records, so the two type bytes of an item value are put in front before
  // the checker and Records read it.
  Bytes v = {1, 0};
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
  // The bytes must be copied before the unlock and free below, after which p is no longer valid.
  // The test frees the handle that closing returned.
  v.insert(v.end(), p, p + len);
  OSUnlockObject(buf);
  OSMemFree(buf);
  EXPECT_EQ(tolva_test::JoinProblems(tolva_test::CheckCompositeValue(v)), "");
  EXPECT_EQ(Records({v}).back().text, "loose");
}

}  // namespace
