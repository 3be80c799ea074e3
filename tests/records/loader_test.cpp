// Loading items into record lists: values and segments, record numbering, header forms and
// limits, broken values, side data, other item types, MIME items.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/notes.h"
#include "records/loader.h"
#include "records_fixture.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

using namespace tolva_test;

class Loader : public RecordsTest {};

TEST_F(Loader, MissingItemGivesEmptyCompleteList) {
  Connect("Body");
  RecordList* list = Load();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->firstSegment, nullptr);
  EXPECT_FALSE(RecordListIncomplete(list));
}

TEST_F(Loader, RefusesMissingNameAndNameStartingWithZero) {
  Connect("0Body");
  PutValues("0Body", {CompositeValue({CdParagraph()})});
  EXPECT_EQ(Load(), nullptr);
  item.view.itemName = nullptr;
  EXPECT_EQ(Load(), nullptr);
  // Without a view there is no session to load with.
  gRecordItemView = nullptr;
  EXPECT_EQ(LoadRichTextRecords(item.handle(), nullptr, 0, nullptr, 0), nullptr);
}

TEST_F(Loader, TwoValuesNumberSegmentsAndRecordsAcrossValues) {
  Connect("Body");
  PutValues("Body", {CompositeValue({CdParagraph(), CdPabReference(1), CdText("one")}),
                     CompositeValue({CdParagraph(), CdText("two")})});
  RecordList* list = Load();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Signatures(list), (std::vector<WORD>{129, 131, 0xFF85, 129, 0xFF85}));
  DWORD expected = 1;
  for (RecordNode* n = list->first; n; n = n->next) {
    EXPECT_EQ(n->number, expected++);
    // Text stays in the stored value (held by a share); every other record is copied, a
    // small one into its node's own block.
    const bool text = n->signature == 0xFF85;
    EXPECT_EQ(n->share != nullptr, text);
    if (!text) {
      EXPECT_TRUE((n->flags & kNodeOwnsBytes) || n->bytes == reinterpret_cast<BYTE*>(n + 1));
    }
    if (n->next) {
      EXPECT_EQ(n->next->previous, n);
    }
  }
  EXPECT_EQ(list->tail->number, 5u);
  RecordSegment* first = list->firstSegment;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  RecordSegment* second = first->next;
  EXPECT_EQ(first->number, 0);
  EXPECT_EQ(second->number, 1);
  EXPECT_EQ(first->firstRecord, 1u);
  EXPECT_EQ(first->lastRecord, 3u);
  EXPECT_EQ(second->firstRecord, first->lastRecord + 1);
  EXPECT_EQ(second->lastRecord, 5u);
  EXPECT_EQ(list->currentSegment, second);
  EXPECT_EQ(list->dataType, TYPE_COMPOSITE);
  // The records hold the bytes: a composite value's segment keeps its size, not a copy.
  EXPECT_EQ(first->start, nullptr);
  EXPECT_EQ(second->start, nullptr);
  EXPECT_GT(first->size, 2u);
  EXPECT_FALSE(RecordListIncomplete(list));
}

TEST_F(Loader, RecordsKeepTheirStoredBytesAndPadOddLengths) {
  Connect("Body");
  CdRecord odd = CdRecord(0xFF20).AddByte(7);  // word form, 5 bytes
  PutValues("Body", {CompositeValue({odd, CdPabDefinition(3, 70), CdPabReference(3)})});
  RecordList* list = Load();
  ASSERT_EQ(CountRecordNodes(list), 3u);
  RecordNode* n = list->first;
  EXPECT_EQ(n->length, 5u);
  Bytes stored = odd.Stored();
  EXPECT_EQ(0, std::memcmp(n->bytes, stored.data(), 5));
  EXPECT_EQ(n->bytes[5], 0);  // pad byte in the same buffer
  // A definition gets room for a whole 90-byte definition, zero behind it; a reference (one
  // per paragraph) keeps its stored size and a 0 after it.
  n = n->next;
  EXPECT_EQ(n->length, 70u);
  for (int i = 70; i < 90; ++i) EXPECT_EQ(n->bytes[i], 0);
  n = n->next;
  EXPECT_EQ(n->length, 4u);
  Bytes reference = CdPabReference(3).Stored();
  EXPECT_EQ(0, std::memcmp(n->bytes, reference.data(), 4));
  EXPECT_EQ(n->bytes[4], 0);
}

// A text record points into the stored value only where the node rules hold there: an odd
// length must be followed by a 0 pad byte inside the value; otherwise it gets a padded copy.
TEST_F(Loader, TextRecordsShareTheStoredValueOnlyWithAZeroPadByte) {
  struct Case {
    const char* name;
    std::string text;
    int pad;  // the byte after an odd record: -1 none (the record ends the value)
    bool shared;
  };
  const Case cases[] = {
      {"even length", "ab", 0, true},
      {"odd length, 0 pad", "abc", 0, true},
      {"odd length, pad not 0", "abc", 0x55, false},
      {"odd length ending the value", "abc", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSFItemDelete(note, "Body", 4);
    Connect("Body");
    Bytes value = CompositeValue({CdText(c.text)});
    const size_t length = 8 + c.text.size();
    if (length & 1) {
      ASSERT_EQ(value.size(), 2 + length + 1);
      if (c.pad < 0)
        value.pop_back();
      else
        value.back() = static_cast<BYTE>(c.pad);
    }
    PutValues("Body", {value});
    RecordList* list = Load();
    ASSERT_EQ(CountRecordNodes(list), 1u);
    RecordNode* n = list->first;
    EXPECT_EQ(n->share != nullptr, c.shared);
    if (!c.shared) {  // a copy of its own (small: in the node's block)
      EXPECT_TRUE((n->flags & kNodeOwnsBytes) || n->bytes == reinterpret_cast<BYTE*>(n + 1));
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n->bytes) + 8, c.text.size()), c.text);
    if (length & 1) {
      EXPECT_EQ(n->bytes[length], 0);
    }
  }
}

// Loaded text records keep the stored value they point into alive: the item replaced, then
// the note closed, they still read their own bytes (under ASan a freed value would show).
TEST_F(Loader, SharedTextOutlivesTheItemsReplacementAndTheNotesClose) {
  Connect("Body");
  PutValues("Body", {CompositeValue({CdParagraph(), CdText("one")}),
                     CompositeValue({CdParagraph(), CdText("three")})});
  RecordList* list = Load();
  auto texts = [&] {
    std::string out;
    for (RecordNode* n = list->first; n; n = n->next)
      if (n->signature == 0xFF85)
        out.append(reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8).append("|");
    return out;
  };
  ASSERT_EQ(texts(), "one|three|");
  ASSERT_EQ(NSFItemDelete(note, "Body", 4), NOERROR);
  ASSERT_EQ(NSFItemSetText(note, "Body", "replaced", MAXWORD), NOERROR);
  EXPECT_EQ(texts(), "one|three|");
  note.Close();
  EXPECT_EQ(texts(), "one|three|");
}

TEST_F(Loader, ThreeHeaderFormsNormaliseTheSignature) {
  Connect("Body");
  PutValues("Body", {CompositeValue({CdRecord(129, CdForm::Byte), CdRecord(129, CdForm::Long),
                                     CdRecord(0xFF85, CdForm::Word).AddDword(tolva_test::FontId())})});
  RecordList* list = Load();
  EXPECT_EQ(Signatures(list), (std::vector<WORD>{129, 129, 0xFF85}));
  EXPECT_EQ(list->first->length, 2u);
  EXPECT_EQ(list->first->next->length, 6u);
  EXPECT_EQ(list->tail->length, 8u);
}

TEST_F(Loader, CorruptLastRecordDropsRestOfValueOnly) {
  Connect("Body");
  // The last record of the first value claims 10 bytes more than remain.
  CdRecord bad = CdText("broken");
  bad.ClaimLength(static_cast<DWORD>(bad.length() + 10));
  PutDamagedValues("Body", {CompositeValue({CdParagraph(), CdText("kept"), bad}),
                            CompositeValue({CdParagraph(), CdText("next")})});
  RecordList* list = Load();
  EXPECT_EQ(Signatures(list), (std::vector<WORD>{129, 0xFF85, 129, 0xFF85}));
  auto lines = LogWith("Corrupt rich text record #2 of length 24 in NoteID=");
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(nrt_test::LogLines());
  EXPECT_TRUE(RecordListIncomplete(list));
  EXPECT_EQ(list->firstSegment->next->firstRecord, 3u);
}

TEST_F(Loader, LengthBelowItsOwnHeaderIsInvalidAndDropsRestOfValue) {
  struct Case {
    CdRecord record;
    DWORD claim;
  } cases[] = {
      {CdRecord(129), 1},                                         // byte form: 2-byte header
      {CdRecord(tolva_test::sig::kText).AddDword(tolva_test::FontId()), 2},   // word form: 4-byte header
      {CdRecord(tolva_test::sig::kText).AddDword(tolva_test::FontId()), 3},
      {CdRecord(tolva_test::sig::kGraphic).AddDword(0), 5},       // long form: 6-byte header
  };
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.claim);
    nrt_test::ClearLog();
    const std::string name = "Body" + std::to_string(++n);
    Connect(name);
    PutDamagedValues(name, {CompositeValue({CdParagraph(), c.record.ClaimLength(c.claim),
                                            CdParagraph()})});
    RecordList* list = Load();
    EXPECT_EQ(CountRecordNodes(list), 1u);
    EXPECT_EQ(LogWith("Invalid rich text record #1 of length " + std::to_string(c.claim)).size(),
              1u);
    EXPECT_TRUE(RecordListIncomplete(list));
  }
}

TEST_F(Loader, ZeroLengthHeaderInFirstValueEndsTheLoad) {
  Connect("Body");
  Bytes first = CompositeValue({CdParagraph()});
  PutWord(first, 0xFF85);
  PutWord(first, 0);  // word-form header with length 0
  PutDamagedValues("Body", {first, CompositeValue({CdParagraph()})});
  RecordList* list = Load();
  EXPECT_EQ(CountRecordNodes(list), 1u);
  EXPECT_TRUE(RecordListIncomplete(list));
  EXPECT_EQ(list->loadStatus, ERR_ITEM_NOT_FOUND);
}

TEST_F(Loader, LargeRecordsTraceAndCutAt65406) {
  folder_.SetIni("QuarnDebug=2");
  Connect("Body");
  CdRecord big = CdRecord(0xFF85).AddDword(tolva_test::FontId()).AddZeros(64900 - 8);
  ASSERT_EQ(big.length(), 64900u);
  PutValues("Body", {CompositeValue({CdParagraph(), big})});
  RecordList* list = Load();
  EXPECT_EQ(CountRecordNodes(list), 2u);
  EXPECT_EQ(list->tail->length, 64900u);
  EXPECT_FALSE(RecordListIncomplete(list));
  EXPECT_FALSE(LogWith("GSBR - Error: record_length=64900").empty());

  // 65,406 bytes cannot lie in a value: the load stops there; what came before stays.
  Connect("Huge");
  CdRecord huge = CdRecord(0xFF85).AddDword(tolva_test::FontId()).AddZeros(65406 - 8);
  PutDamagedValues("Huge", {CompositeValue({CdParagraph(), CdParagraph(), huge})});
  list = Load();
  EXPECT_EQ(CountRecordNodes(list), 2u);
  EXPECT_TRUE(RecordListIncomplete(list));
  EXPECT_EQ(list->loadStatus, ERR_RECORD_SHORT);
  EXPECT_EQ(LogWith("Truncating record of type 65413 greater than 64K in size to 64894 bytes").size(),
            1u);
}

TEST_F(Loader, StrayTrailingByteEndsCleanly) {
  Connect("Body");
  PutValues("Body", {WithStray(CompositeValue({CdParagraph(), CdText("x")}), {0x55})});
  RecordList* list = Load();
  EXPECT_EQ(CountRecordNodes(list), 2u);
  EXPECT_FALSE(RecordListIncomplete(list));
}

TEST_F(Loader, HeaderThatDoesNotFitIsNeverReadPastTheValue) {
  Connect("Body");
  // Two bytes of a word-form header and then the value ends; likewise a long-form header.
  for (Bytes tail : {Bytes{0x85, 0xFF}, Bytes{0x85, 0xFF, 0x08}, Bytes{0x99, 0x00, 0x10, 0x00}}) {
    nrt_test::ClearLog();
    NSFItemDelete(note.get(), "Body", 4);
    PutDamagedValues("Body", {WithStray(CompositeValue({CdParagraph()}), tail)});
    RecordList* list = Load();
    EXPECT_EQ(CountRecordNodes(list), 1u);
    EXPECT_TRUE(RecordListIncomplete(list));
    EXPECT_EQ(LogWith("Corrupt rich text record").size(), 1u);
  }
}

TEST_F(Loader, NestedTablesGiveCellsTheirOwnTable) {
  Connect("Body");
  std::vector<CdRecord> r = {
      CdFixedRecord(SIG_CD_PRETABLEBEGIN),
      CdTableBegin(),                          // outer
      CdTableCell(0, 0),
      CdTableBegin(0, true),                   // middle
      CdTableCell(0, 0, 1, 1, 0, 1440, true),
      CdTableBegin(0, true),                   // inner
      CdTableCell(0, 0, 1, 1, 0, 1440, true),
      CdTableCell(1, 2, 1, 1, 0, 1440, true),
      CdTableEnd(true),                        // inner end
      CdTableCell(0, 1, 1, 1, 0, 1440, true),  // middle again
      CdTableEnd(true),
      CdTableCell(0, 1),                       // outer again
      CdTableEnd(),
  };
  PutValues("Body", {CompositeValue(r)});
  RecordList* list = Load();
  std::vector<RecordNode*> n;
  for (RecordNode* x = list->first; x; x = x->next) n.push_back(x);
  ASSERT_EQ(n.size(), r.size());
  RecordNode *outer = n[1], *middle = n[3], *inner = n[5];
  EXPECT_EQ(n[2]->cellSide()->table, outer);
  EXPECT_EQ(n[2]->cellSide()->preTable, n[0]);
  EXPECT_EQ(n[4]->cellSide()->table, middle);
  EXPECT_EQ(n[4]->cellSide()->preTable, nullptr);
  EXPECT_EQ(n[6]->cellSide()->table, inner);
  EXPECT_EQ(n[7]->cellSide()->table, inner);
  EXPECT_EQ(n[9]->cellSide()->table, middle);
  EXPECT_EQ(n[11]->cellSide()->table, outer);
  // The inner table: its last cell at row 1, column 2.
  EXPECT_EQ(inner->tableSide()->rows, 2);
  EXPECT_EQ(inner->tableSide()->columns, 3);
  EXPECT_EQ(outer->tableSide()->rows, 1);
  EXPECT_EQ(outer->tableSide()->columns, 2);
}

TEST_F(Loader, TwoByThreeTableSize) {
  Connect("Body");
  std::vector<CdRecord> r = {CdTableBegin()};
  for (BYTE row = 0; row < 2; ++row)
    for (BYTE col = 0; col < 3; ++col) r.push_back(CdTableCell(row, col));
  r.push_back(CdTableEnd());
  PutValues("Body", {CompositeValue(r)});
  RecordList* list = Load();
  ASSERT_NE(list->first->tableSide(), nullptr);
  EXPECT_EQ(list->first->tableSide()->rows, 2);
  EXPECT_EQ(list->first->tableSide()->columns, 3);
}

TEST_F(Loader, TextSideDataWithCharacterReferences) {
  Connect("Body");
  // "a" then the two-byte LMBCS form of U+00E9 (group 1 prefix), then "b".
  std::string text = std::string("a") + "\x01\x82" + "b";
  PutValues("Body", {CompositeValue({CdText(text), CdText("plain")})});
  RecordList* list = Load(1);
  ASSERT_NE(list->first->textSide(), nullptr);
  EXPECT_STREQ(list->first->textSide()->text, "a&#233;b");
  EXPECT_EQ(list->first->textSide()->length, 8);
  EXPECT_TRUE(list->first->flags & kNodeOwnsSideText);
  EXPECT_EQ(list->tail->side, nullptr);  // one-byte text needs none

  Connect("Body");
  list = Load(0);
  EXPECT_EQ(list->first->side, nullptr);
}

TEST_F(Loader, GraphicPositions) {
  Connect("Body");
  CdRecord graphic = CdFixedRecord(SIG_CD_GRAPHIC);
  PutValues("Body", {CompositeValue({CdParagraph(), graphic, CdParagraph()}),
                     CompositeValue({CdParagraph(), graphic})});
  RecordList* list = Load();
  RecordNode* g1 = list->first->next;
  ASSERT_EQ(g1->signature, SIG_CD_GRAPHIC);
  // Inside its value: the offset of the byte after it.
  EXPECT_EQ(g1->graphicSide()->offset, 2u + 2u + 28u);
  EXPECT_EQ(g1->graphicSide()->valueNumber, 0);
  // Ending its value: its data starts the next value.
  RecordNode* g2 = list->tail;
  EXPECT_EQ(g2->graphicSide()->offset, 2u + 28u);
  EXPECT_EQ(g2->graphicSide()->valueNumber, 2);
}

TEST_F(Loader, TextListBecomesOneSyntheticTextRecord) {
  Connect("Names");
  ASSERT_EQ(NSFItemAppendTextList(note.get(), "Names", "alpha", MAXWORD, TRUE), NOERROR);
  ASSERT_EQ(NSFItemAppendTextList(note.get(), "Names", "beta", MAXWORD, TRUE), NOERROR);
  BYTE style[8] = {0x85, 0xFF, 8, 0, 4, 1, 2, 12};  // face 4, bold, colour 2, 12 points
  item.view.defaultTextStyle = style;
  RecordList* list = Load();
  ASSERT_EQ(CountRecordNodes(list), 1u);
  RecordNode* n = list->first;
  EXPECT_EQ(n->signature, SIG_CD_TEXT);
  EXPECT_EQ(n->length, 10u + 8u);
  EXPECT_EQ(WordAt(n->bytes, 0), 0xFF85);
  EXPECT_EQ(WordAt(n->bytes + 2, 0), 18);
  EXPECT_EQ(0, std::memcmp(n->bytes + 4, style + 4, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n->bytes + 8), 10), "alpha;beta");
  ASSERT_NE(list->firstSegment, nullptr);
  EXPECT_EQ(list->firstSegment->start, nullptr);
  EXPECT_EQ(list->firstSegment->size, 18u);
  EXPECT_EQ(list->firstSegment->next, nullptr);
}

TEST_F(Loader, MimeItemOfFourPartsGivesFourSegmentsAndNoNodes) {
  Connect("Body", 3);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(AppendRaw(note.get(), "Body", 0,
                        MimePartValue("Content-Type: text/plain\r\n\r\n",
                                      "part " + std::to_string(i))),
              NOERROR);
  RecordList* list = Load();
  EXPECT_EQ(list->first, nullptr);
  int n = 0;
  for (RecordSegment* s = list->firstSegment; s; s = s->next) {
    EXPECT_EQ(s->number, n++);
    EXPECT_EQ(WordAt(s->start, 0), TYPE_MIME_PART);
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(list->dataType, TYPE_MIME_PART);

  // The same item outside a MIME container is one synthetic text record.
  Connect("Body", 0);
  list = Load();
  EXPECT_EQ(Signatures(list), (std::vector<WORD>{SIG_CD_TEXT}));
}

TEST_F(Loader, OutOfMemoryForAValueMarksTheListIncomplete) {
  Connect("Body");
  PutValues("Body", {CompositeValue({CdParagraph(), CdText("one")})});
  RecordList* list = NewRecordList(session.get());
  lists.push_back(list);
  nrt_test::FailNextAllocations(1);
  RecordItemView view = item.view;
  ASSERT_EQ(LoadRichTextRecordsForView(view, list, 0), list);
  nrt_test::FailNextAllocations(0);
  EXPECT_TRUE(RecordListIncomplete(list));
  EXPECT_EQ(list->loadStatus, ERR_MEMORY);
}

TEST(RecordHeader, FormsLimitsAndBounds) {
  struct Case {
    Bytes bytes;
    STATUS status;
    DWORD length;
    WORD signature;
  } cases[] = {
      {{0x81, 0x02}, NOERROR, 2, 129},
      {{0x85, 0xFF, 0x0A, 0x00}, NOERROR, 10, 0xFF85},
      {{0x99, 0x00, 0x1C, 0x00, 0x00, 0x00}, NOERROR, 28, 0x99},
      {{0x85, 0xFF, 0x00, 0x00}, ERR_ITEM_NOT_FOUND, 0, 0},     // length 0
      {{0x00, 0x05}, ERR_ITEM_NOT_FOUND, 0, 0},                 // signature 0
      {{0x85, 0xFF}, ERR_INVALID_DATA, 0, 0},                   // header cut
      {{0x99, 0x00, 0x1C, 0x00}, ERR_INVALID_DATA, 0, 0},       // header cut
      {{0x85, 0xFF, 0x7E, 0xFF}, ERR_RECORD_SHORT, 64894, 0xFF85},  // 65,406
      {{0x85, 0xFF, 0x7D, 0xFF}, NOERROR, 65405, 0xFF85},
  };
  for (const Case& c : cases) {
    DWORD length = 0;
    WORD signature = 0;
    EXPECT_EQ(ReadRecordHeader(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &length,
                               &signature),
              c.status);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(signature, c.signature);
  }
}

}  // namespace
}  // namespace records_test
