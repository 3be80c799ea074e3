// The test helpers for rich text: the record builder's stored bytes, value packing, and the
// structural checker against every broken form the builder can make.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/cd_builder.h"
#include "support/cd_checker.h"

using namespace tolva_test;

namespace {

// Pins the rich-text test helpers against each other. The builder tests compare stored bytes,
// field offsets and refusals with hand-written values, using the spaced hex text made here. The
// packing test then feeds built records into values and has the checker confirm each one. The last
// two tests turn to the checker itself, first with well-formed values and then with values
// deliberately damaged through the builder's overrides, so a builder that refused to write a wrong
// length or pad would leave the checker untested.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t c : b) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(CdBuilder, StoredBytes) {
  // A stored length counts header and data but not the pad: for "abc" it is 4 header + 4 font + 3
  // text = 11, written 0B 00, and a twelfth byte follows to make the record even.
  struct Case {
    const char* name;
    CdRecord record;
    // Words are low byte first. In the hotspot record, 03 00 counts "hi" plus its ending zero, so
    // the length is 4 + 2 + 4 + 2 + 3 = 15 (0F) and the final 00 is the pad.
    const char* want;
  } cases[] = {
      {"paragraph", CdParagraph(), "81 02"},
      {"paragraph reference", CdPabReference(0x1234), "83 04 34 12"},
      {"text, odd length padded", CdText("abc", FontId(4, 1, 2, 12)),
       "85 FF 0B 00 04 01 02 0C 61 62 63 00"},
      {"long form", CdRecord(sig::kGraphic).AddWord(0xBEEF), "99 00 08 00 00 00 EF BE"},
      {"forced long form", CdRecord(sig::kParagraph, CdForm::Long), "81 00 06 00 00 00"},
      {"table end", CdTableEnd(), "A5 06 00 00 00 00"},
      {"hotspot end", CdHotspotEnd(sig::kV4HotspotEnd), "AE 02"},
      {"hotspot begin", CdHotspotBegin(1, 0x40, "hi"),
       "A9 FF 0F 00 01 00 40 00 00 00 03 00 68 69 00 00"},
      {"claimed length", CdText("").ClaimLength(40), "85 FF 28 00 01 00 00 0A"},
      {"non-zero pad", CdParagraph().AddByte(9).PadWith(0xEE), "81 03 09 EE"},
      {"no pad", CdParagraph().AddByte(9).WithoutPad(), "81 03 09"},
      {"fields at offsets", CdRecord(0xFF00 | 0x10).SetWord(6, 0x0102).SetByte(9, 7),
       "10 FF 0A 00 00 00 02 01 00 07"},
  };
  for (auto& c : cases) EXPECT_EQ(Hex(c.record.Stored()), c.want) << c.name;

  Bytes td;
  PutTimeDate(td, TIMEDATE{{0x01020304, 0x0A0B0C0D}});
  EXPECT_EQ(Hex(td), "04 03 02 01 0D 0C 0B 0A");
}

TEST(CdBuilder, CommonRecordsFollowTheirLayouts) {
  CdRecord pab = CdPabDefinition(3, 90, 720, 360, 1080);
  Bytes p = pab.Stored();
  // WordAt gets only a bare pointer, so the size must hold before the reads below, which go as far
  // as offset 80.
  ASSERT_EQ(p.size(), 90u);
  EXPECT_EQ(WordAt(p.data(), 0), 0xFF82);
  EXPECT_EQ(WordAt(p.data(), 2), 90);
  EXPECT_EQ(WordAt(p.data(), 4), 3);
  EXPECT_EQ(WordAt(p.data(), 14), 720);
  EXPECT_EQ(WordAt(p.data(), 16), 360);
  EXPECT_EQ(WordAt(p.data(), 18), 1080);
  // The 720 from offset 14 is repeated here, beyond the default length of 70, so only a longer
  // definition such as this one of 90 bytes has room for it.
  EXPECT_EQ(WordAt(p.data(), 70), 720);
  EXPECT_EQ(WordAt(p.data(), 80), 100);
  EXPECT_EQ(CdPabDefinition(1).length(), 70u);
  EXPECT_THROW(CdPabDefinition(1, 68), std::invalid_argument);

  // Argument order is not stored order: the sixth argument, 2000, lands at offset 6, while the
  // third, 3, lands at offset 14.
  Bytes cell = CdTableCell(2, 5, 3, 1, 100, 2000).Stored();
  ASSERT_EQ(cell.size(), 18u);
  EXPECT_EQ(cell[0], 164);
  EXPECT_EQ(cell[1], 18);
  EXPECT_EQ(cell[2], 2);
  EXPECT_EQ(cell[3], 5);
  EXPECT_EQ(WordAt(cell.data(), 6), 2000);
  EXPECT_EQ(cell[14], 3);
  EXPECT_EQ(CdTableBegin(0, true).Stored().size(), 14u);
  EXPECT_EQ(CdTableBegin(0, true).Stored()[0], 207);

  // Fixed sizes from the layout table, with the header form each record takes.
  EXPECT_EQ(CdFixedSize(sig::kText), 8u);
  EXPECT_EQ(CdFixedSize(sig::kTableCell), 18u);
  EXPECT_EQ(CdFixedSize(0xFFE3), 140u);
  EXPECT_EQ(CdFixedSize(0xFF87), 0u) << "metafile has no fixed size";
  EXPECT_EQ(CdFixedRecord(sig::kGraphic).form(), CdForm::Long);
  EXPECT_EQ(CdFixedRecord(125).length(), 28u);
  EXPECT_EQ(CdFixedRecord(sig::kTableBegin).form(), CdForm::Byte);

  // Impossible headers are refused rather than written wrong.
  EXPECT_THROW(CdRecord(0x1234), std::invalid_argument);
  // The signature's high byte must agree with the form: FF goes with a word length, 00 with a byte
  // or long one. Byte and long may still be swapped by force, which the broken-form cases below
  // depend on.
  EXPECT_THROW(CdRecord(0xFF85, CdForm::Byte), std::invalid_argument);
  EXPECT_THROW(CdRecord(0x85, CdForm::Word), std::invalid_argument);
  // A length byte of 255 would be FF, the same second byte that marks a word-length header (85
  // FF), so 254 is the longest byte form.
  EXPECT_THROW(CdParagraph().SizeTo(255).Stored(), std::length_error);
  EXPECT_NO_THROW(CdParagraph().SizeTo(254).Stored());
  // Offset 1 is inside the two-byte header, which field setters may not touch.
  EXPECT_THROW(CdParagraph().SetWord(1, 0), std::out_of_range);
}

TEST(CdBuilder, PackingKeepsRecordsWholeAndValuesBounded) {
  // The size given is the whole record, header included, so one big(30000) makes a value of 30002
  // with its type word.
  auto big = [](size_t n) { return CdRecord(0xFFDC).SizeTo(n); };
  struct Case {
    const char* name;
    std::vector<CdRecord> records;
    // A value closes before the record that would take it past this size, but a first record goes
    // in even when it alone exceeds it, as the 60,000-byte one does.
    size_t closeAt;
    // Pads count: 2 + 65001 + 1 = 65004, and 403 + 1 more would make 65408, over 65406, so a
    // second value of 406 starts. Without the pads both would have seemed to fit exactly.
    std::vector<size_t> sizes;  // value sizes, type word included
  } cases[] = {
      {"30,000 + 30,000 + 2 at the writer's limit", {big(30000), big(30000), CdParagraph()},
       kWriterCloseAt, {30002, 30004}},
      {"30,000 + 30,000 + 2 in full values", {big(30000), big(30000), CdParagraph()},
       kMaxValueSize, {60004}},
      {"a 60,000-byte first record stands alone", {big(60000), CdParagraph(), CdPabReference(1)},
       kWriterCloseAt, {60002, 8}},
      {"40,000 + 30,000 never pass 65,406", {big(40000), big(30000)}, kMaxValueSize,
       {40002, 30002}},
      {"a value filled to the last byte", {big(65000), big(404)}, kMaxValueSize, {65406}},
      {"odd lengths count their pad byte", {big(65001), big(403)}, kMaxValueSize, {65004, 406}},
      {"no records, no value", {}, kMaxValueSize, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> values = PackValues(c.records, c.closeAt);
    std::vector<size_t> sizes;
    for (const Bytes& v : values) sizes.push_back(v.size());
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(JoinProblems(CheckCompositeValues(values)), "");
  }
  // A record is never split: 2 + 65405 + 1 pad is 65408, which no value can hold.
  EXPECT_THROW(PackValues({big(65405)}), std::length_error);
}

TEST(CdChecker, AcceptsWellFormedValues) {
  // The mix covers byte, word and long headers, and ends on an odd length so that the last pad is
  // also the value's last byte.
  std::vector<CdRecord> records = {
      CdPabDefinition(1, 82),
      CdParagraph(),
      CdPabReference(1),
      CdText("odd"),
      CdTableBegin(),
      CdTableCell(0, 0),
      CdText("in a cell"),
      CdTableEnd(),
      CdHotspotBegin(11, 0x1008, "http://example.org/"),
      CdText("link"),
      CdHotspotEnd(),
      CdFixedRecord(sig::kGraphic),
      CdRecord(0xFFDC).SizeTo(1001),
  };
  EXPECT_EQ(JoinProblems(CheckCompositeValue(CompositeValue(records))), "");
  // A type word with no records after it is a valid value.
  EXPECT_EQ(JoinProblems(CheckCompositeValue(CompositeValue({}))), "");
  Bytes file = CdFileBytes(records);
  EXPECT_EQ(JoinProblems(CheckCompositeValue(file)), "") << "a CD file is laid out alike";
}

TEST(CdChecker, FindsEveryBrokenForm) {
  // Offsets expected below come from this layout: type word at 0, paragraph at 2, text at 4 with
  // length 4 + 4 + 5 = 13 and a pad, 18 bytes in all. Cutting 3 leaves 15, short of the text's end
  // at 17.
  const Bytes good = CompositeValue({CdParagraph(), CdText("hello")});
  struct Case {
    const char* name;
    Bytes value;
    const char* want;  // part of the one problem expected
  } cases[] = {
      {"type word", CompositeValue({CdParagraph()}, 0x0500), "type word is 1280, not 1"},
      {"no type word", Bytes{0x01}, "no type word"},
      {"cut record", CutValue(good, 3), "record 2 (0xFF85) at offset 4: length 13 runs past"},
      {"length claims too much", CompositeValue({CdText("hello").ClaimLength(20)}),
       "length 20 runs past the end of the value (14 bytes left)"},
      {"length shorter than header", CompositeValue({CdParagraph().ClaimLength(1)}),
       "length 1 is shorter than its 2-byte header"},
      {"word length shorter than header", CompositeValue({CdText("").ClaimLength(2)}),
       "length 2 is shorter than its 4-byte header"},
      {"long header cut", WithStray(good, {0x99, 0x00, 0x1C}),
       "record 3 (153) at offset 18: long-length header of 6 bytes cut short"},
      {"stray byte", WithStray(good, {0x00}), "1 stray byte after the last record, at offset 18"},
      {"missing pad", CompositeValue({CdParagraph(), CdText("abc").WithoutPad()}),
       "odd length 11 without its pad byte"},
      {"non-zero pad", CompositeValue({CdText("abc").PadWith(0x41), CdParagraph()}),
       "pad byte after odd length 11 is 0x41, not 0"},
      {"signature 0", CompositeValue({CdRecord(0).AddWord(1)}),
       "record 1 (0) at offset 2: signature 0"},
      {"byte record in long form", CompositeValue({CdRecord(sig::kParagraph, CdForm::Long)}),
       "long-length header on a record that takes a byte-length one"},
      {"long record in byte form",
       CompositeValue({CdRecord(sig::kGraphic, CdForm::Byte).SizeTo(28)}),
       "byte-length header on a record that takes a long-length one"},
      {"oversize value",
       CompositeValue({CdRecord(0xFFDC).SizeTo(40000), CdRecord(0xFFDC).SizeTo(30000)}),
       "value is 70002 bytes, more than 65406"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> problems = CheckCompositeValue(c.value);
    // One fault must give one report, with no follow-on problems; stopping here also keeps
    // problems[0] valid.
    ASSERT_EQ(problems.size(), 1u) << JoinProblems(problems);
    EXPECT_NE(problems[0].find(c.want), std::string::npos) << problems[0];
  }

  // Over the values of an item, problems name their value.
  std::vector<std::string> problems =
      CheckCompositeValues({good, CutValue(good, 1), CompositeValue({}), WithStray(good, {7})});
  // Values are numbered from 1, and the sound first and third add no problem but still count.
  ASSERT_EQ(problems.size(), 2u) << JoinProblems(problems);
  EXPECT_EQ(problems[0].rfind("value 2: record 2", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("value 4: 1 stray byte", 0), 0u) << problems[1];
}

}  // namespace
