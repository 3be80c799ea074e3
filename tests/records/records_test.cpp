// Record nodes and lists: walking, linking and deleting, copies, clearing and freeing what a
// list owns, hotspot classes, stored sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "records/loader.h"
#include "records_fixture.h"
#include "session/memory.h"

namespace records_test {
namespace {

using namespace tolva_test;

class Records : public RecordsTest {};

TEST_F(Records, WalkingAndLinking) {
  RecordList list{};
  EXPECT_EQ(NextRecordNode(nullptr, nullptr), nullptr);
  EXPECT_EQ(NextRecordNode(&list, nullptr), nullptr);
  RecordNode a, b, c;
  list.first = &a;
  InsertRecordNodeAfter(&a, &c);
  InsertRecordNodeBefore(&c, &b);
  EXPECT_EQ(NextRecordNode(&list, nullptr), &a);
  EXPECT_EQ(NextRecordNode(&list, &a), &b);
  EXPECT_EQ(NextRecordNode(&list, &b), &c);
  EXPECT_EQ(NextRecordNode(&list, &c), nullptr);
  EXPECT_EQ(PreviousRecordNode(&list, &c), &b);
  EXPECT_EQ(PreviousRecordNode(&list, &a), nullptr);
  EXPECT_EQ(PreviousRecordNode(nullptr, &c), nullptr);  // even though c has one
  EXPECT_EQ(b.previous, &a);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.previous, &b);
}

TEST_F(Records, DeletingNodes) {
  RecordNode* tail = nullptr;
  Bytes p = CdParagraph().Stored();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AppendRecordCopy(p.data(), 129, 2, &tail), NOERROR);
  RecordNode* middle = tail->previous;
  RecordNode* first = middle->previous;
  EXPECT_EQ(DeleteRecordNode(nullptr, middle), tail);
  EXPECT_EQ(first->next, tail);
  EXPECT_EQ(tail->previous, first);
  EXPECT_EQ(DeleteRecordNode(nullptr, tail), nullptr);
  EXPECT_EQ(first->next, nullptr);
  // The only node of a chain: null comes back; the list's fields are the caller's to fix.
  RecordList list{};
  list.first = first;
  EXPECT_EQ(DeleteRecordNode(nullptr, first), nullptr);
  EXPECT_EQ(list.first, first);
}

TEST_F(Records, CopiesPadOddLengthsWithZero) {
  RecordNode* tail = nullptr;
  const BYTE five[5] = {0x20, 0xFF, 5, 0, 0xAB};
  ASSERT_EQ(AppendRecordCopy(five, 0xFF20, 5, &tail), NOERROR);
  EXPECT_EQ(tail->length, 5u);
  EXPECT_EQ(tail->flags, kNodeOwnsBytes);
  EXPECT_EQ(0, std::memcmp(tail->bytes, five, 5));
  EXPECT_EQ(tail->bytes[5], 0);
  RecordNode* first = tail;
  ASSERT_EQ(AppendRecordCopy(five, 0xFF20, 5, &tail), NOERROR);
  EXPECT_EQ(first->next, tail);
  DeleteRecordNode(nullptr, tail);
  DeleteRecordNode(nullptr, first);
}

TEST_F(Records, InlineNodesPointAtTheirOwnRoom) {
  RecordNode* n = NewInlineRecordNode(40);
  ASSERT_NE(n, nullptr);
  std::memset(reinterpret_cast<BYTE*>(n + 1), 0x77, 40);
  InitRecordNodeInline(n, SIG_CD_TEXT, 12, 40);
  EXPECT_EQ(n->bytes, reinterpret_cast<BYTE*>(n + 1));
  EXPECT_EQ(n->number, 1u);
  EXPECT_EQ(n->flags, 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(n->bytes[i], 0);
  InitRecordNodeInline(n, SIG_CD_TEXT, 12, 40);
  EXPECT_EQ(n->number, 2u);
  DeleteInlineRecordNode(n);
}

TEST_F(Records, ClearingAndFreeingReleaseEachBlockOnce) {
  Connect("Body");
  PutValues("Body", {CompositeValue({CdParagraph(), CdText("a")}),
                     CompositeValue({CdTableBegin(), CdTableCell(0, 0), CdTableEnd()}),
                     CompositeValue({CdText("c")})});
  DWORD before = TrackedBlocksInUse(session.get());
  RecordList* list = LoadRichTextRecords(item.handle(), nullptr, 0, nullptr, 1);
  ASSERT_NE(list, nullptr);
  // The list and three segments: a value's copy goes once its records are read.
  EXPECT_EQ(TrackedBlocksInUse(session.get()), before + 4);
  ClearRichTextRecords(session.get(), list);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->firstSegment, nullptr);
  EXPECT_EQ(list->currentSegment, nullptr);
  EXPECT_EQ(list->valueCopy, nullptr);
  EXPECT_EQ(list->readPointer, nullptr);
  EXPECT_EQ(TrackedBlocksInUse(session.get()), before + 1);
  nrt_test::ClearLog();
  FreeRichTextRecords(session.get(), list);
  FreeRecordList(session.get(), list);
  EXPECT_EQ(TrackedBlocksInUse(session.get()), before);
  EXPECT_TRUE(LogWith("deallocate").empty());
  EXPECT_EQ(ClearRichTextRecords(session.get(), nullptr), NOERROR);
}

TEST(RecordUtilities, HotspotClasses) {
  for (WORD s : {0xFFA9, 0xFFAD, 0xFF7E, 0xFF74}) {
    EXPECT_TRUE(IsHotspotBegin(s)) << s;
    EXPECT_TRUE(IsHotspotRecord(s)) << s;
    EXPECT_FALSE(IsHotspotEnd(s)) << s;
  }
  for (WORD s : {170, 174, 127}) {
    EXPECT_TRUE(IsHotspotEnd(s)) << s;
    EXPECT_TRUE(IsHotspotRecord(s)) << s;
  }
  EXPECT_FALSE(IsHotspotBegin(0xA9));  // only the word-form signatures count
  EXPECT_FALSE(IsHotspotRecord(129));
}

TEST(RecordUtilities, StoredSizeUpToARecord) {
  RecordSegment segment{};
  segment.firstRecord = 1;
  RecordNode a, b;
  a.length = 5;
  a.number = 1;
  EXPECT_EQ(SumRecordSizesBefore(nullptr, &segment, &a), 8);
  b.length = 10;
  b.number = 2;
  b.previous = &a;
  EXPECT_EQ(SumRecordSizesBefore(nullptr, &segment, &b), 18);
  segment.firstRecord = 2;  // b starts the value
  EXPECT_EQ(SumRecordSizesBefore(nullptr, &segment, &b), 12);
  EXPECT_EQ(SumRecordSizesBefore(nullptr, &segment, nullptr), 2);
}

TEST_F(Records, ItemDataType) {
  PutValues("Body", {CompositeValue({CdParagraph()})});
  NSFItemSetText(note.get(), "Subject", "hello", MAXWORD);
  EXPECT_EQ(GetItemDataType(note.get(), "Body"), TYPE_COMPOSITE);
  EXPECT_EQ(GetItemDataType(note.get(), "Subject"), TYPE_TEXT);
  EXPECT_EQ(GetItemDataType(note.get(), "Missing"), 0);
  EXPECT_EQ(GetItemDataType(0, "Body"), 0);
}

}  // namespace
}  // namespace records_test
