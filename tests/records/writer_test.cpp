// Writing record lists back: packing into values, odd lengths, oversize records, the
// replacement of an item's values and its rollback, incomplete lists, MIME items, and output
// segments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/notes.h"
#include "records/emitter.h"
#include "records/loader.h"
#include "records/writer.h"
#include "session/memory.h"
#include "records_fixture.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

using namespace tolva_test;

class Writer : public RecordsTest {
 protected:
  // A list of copies of `records`, for the note's "Body".
  RecordList* ListOf(const std::vector<CdRecord>& records) {
    RecordList* list = NewRecordList(session.get());
    lists.push_back(list);
    list->note = note.get();
    list->itemName = "Body";
    RecordNode* tail = nullptr;
    DWORD number = 0;
    for (const CdRecord& r : records) {
      Bytes b = r.Stored();
      EXPECT_EQ(AppendRecordCopy(b.data(), r.signature(), r.length(), &tail), NOERROR);
      tail->number = ++number;
      if (!list->first) list->first = tail;
    }
    list->tail = tail;
    return list;
  }
  std::vector<Bytes> Body() { return ItemValues(note.get(), "Body"); }
};

CdRecord Filler(DWORD length) {
  return CdRecord(0xFF85).AddDword(tolva_test::FontId()).AddZeros(length - 8);
}

TEST_F(Writer, NullAndEmptyLists) {
  EXPECT_EQ(WriteRecordsToItem(nullptr, item.handle()), NOERROR);
  PutValues("Body", {CompositeValue({CdParagraph()})});
  EXPECT_EQ(WriteRecordsToNote(ListOf({}), nullptr), NOERROR);
  EXPECT_TRUE(Body().empty());
}

TEST_F(Writer, SplitsValuesWithoutSplittingRecords) {
  struct Case {
    const char* name;
    std::vector<DWORD> lengths;
    std::vector<size_t> valueSizes;
  } cases[] = {
      // 30,000 + 30,000 passes the close mark: the first record goes alone.
      {"two halves", {30000, 30000, 2}, {2 + 30000, 2 + 30000 + 2}},
      // A first record too big for the mark still fills a value of its own.
      {"big first", {60000, 100, 2}, {2 + 60000, 2 + 100 + 2}},
      // A final lone 2-byte record is written too.
      {"lone tail", {48000, 2000, 2}, {2 + 48000, 2 + 2000 + 2}},
      {"largest record", {65404, 2}, {65406, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CdRecord> records;
    for (DWORD l : c.lengths) records.push_back(l == 2 ? CdParagraph() : Filler(l));
    ASSERT_EQ(WriteRecordsToNote(ListOf(records), nullptr), NOERROR);
    std::vector<Bytes> values = Body();
    ASSERT_EQ(values.size(), c.valueSizes.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].size(), c.valueSizes[i]);
    EXPECT_EQ(values, PackValues(records, kWriterCloseAt));
    EXPECT_EQ(JoinProblems(CheckCompositeValues(values)), "");
  }
}

TEST_F(Writer, OddLengthIsPaddedButKeepsItsLengthField) {
  CdRecord odd = CdRecord(0xFF20).AddByte(9);  // 5 bytes
  ASSERT_EQ(odd.length(), 5u);
  ASSERT_EQ(WriteRecordsToNote(ListOf({odd, CdParagraph()}), nullptr), NOERROR);
  std::vector<Bytes> values = Body();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].size(), 2u + 6u + 2u);
  EXPECT_EQ(WordAt(values[0].data(), 2 + 2), 5);  // length field
  EXPECT_EQ(values[0][2 + 5], 0);                  // pad byte
  EXPECT_EQ(JoinProblems(CheckCompositeValues(values)), "");
}

TEST_F(Writer, RecordTooLongForAnyValueIsRefusedBeforeAnythingChanges) {
  PutValues("Body", {CompositeValue({CdText("old")})});
  Bytes before = ItemValue(note.get(), "Body");
  RecordList* list = ListOf({CdParagraph(), Filler(65404)});
  // Grow the last node past what a value can hold.
  RecordNode* last = list->tail;
  BYTE* bigger = static_cast<BYTE*>(std::calloc(1, 65406));
  std::memcpy(bigger, last->bytes, last->length);
  std::free(last->bytes);
  last->bytes = bigger;
  last->length = 65405;
  EXPECT_EQ(WriteRecordsToNote(list, nullptr), ERR_NOT_FIT);
  EXPECT_EQ(Body(), std::vector<Bytes>{before});
}

TEST_F(Writer, IncompleteListIsNotWritten) {
  Bytes good = CompositeValue({CdParagraph(), CdText("kept")});
  CdRecord bad = CdText("lost");
  bad.ClaimLength(40);
  PutDamagedValues("Body", {good, CompositeValue({CdParagraph(), bad}), good});
  Connect("Body");
  std::vector<Bytes> before = Body();
  RecordList* list = Load();
  ASSERT_TRUE(RecordListIncomplete(list));
  EXPECT_EQ(WriteRecordsToItem(list, item.handle()), ERR_RECORD_SHORT);
  EXPECT_EQ(Body(), before);
}

TEST_F(Writer, LoadAndWriteBackGivesTheSameValues) {
  std::vector<CdRecord> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(CdPabDefinition(static_cast<WORD>(i % 7 + 1), 82));
    records.push_back(CdPabReference(static_cast<WORD>(i % 7 + 1)));
    records.push_back(CdText(std::string(static_cast<size_t>(i % 301), 'x')));  // odd and even
  }
  std::vector<Bytes> values = PackValues(records, kWriterCloseAt);
  ASSERT_GT(values.size(), 1u);
  PutValues("Body", values);
  Connect("Body");
  RecordList* list = Load();
  ASSERT_FALSE(RecordListIncomplete(list));
  ASSERT_EQ(WriteRecordsToItem(list, item.handle()), NOERROR);
  EXPECT_EQ(Body(), values);

  // And it survives the note's update and a fresh open.
  ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
  note.Close();
  note = OpenNote(db, id);
  EXPECT_EQ(ItemValues(note.get(), "Body"), values);
}

// The note's items in order: name and flags.
struct ItemRow {
  std::string name;
  WORD flags;
};
std::vector<ItemRow> NoteItems(NOTEHANDLE note) {
  std::vector<ItemRow> rows;
  NSFItemScan(
      note,
      [](WORD, WORD flags, char* name, WORD length, void*, DWORD, void* ctx) -> STATUS {
        static_cast<std::vector<ItemRow>*>(ctx)->push_back({std::string(name, length), flags});
        return NOERROR;
      },
      &rows);
  return rows;
}

// The item ids of the values of "Body", in order.
std::vector<BLOCKID> BodyIds(NOTEHANDLE note) {
  std::vector<BLOCKID> ids;
  BLOCKID item{};
  for (STATUS s = NSFItemInfo(note, "Body", 4, &item, nullptr, nullptr, nullptr); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, nullptr, nullptr))
    ids.push_back(item);
  return ids;
}

// A write that changes only the end of a long item keeps the leading values that come out the
// same, when the item's values end the note and carry no flags; the note then reads exactly as
// if every value had been appended again. Otherwise every value is written anew after the
// note's other items, as before. A stored value is the same only with every byte the same,
// the pad byte after a record of odd length included.
TEST_F(Writer, LeadingValuesThatComeOutTheSameStayWhenTheItemEndsTheNote) {
  const std::vector<CdRecord> old = {Filler(30000), Filler(29999), Filler(30000), CdText("a")};
  std::vector<CdRecord> changed = old;
  changed.back() = CdText("changed");
  const std::vector<Bytes> expected = PackValues(changed, kWriterCloseAt);
  ASSERT_EQ(expected.size(), 3u);
  struct Case {
    const char* name;
    bool otherItemAfter;
    WORD firstFlags;
    bool padNotZero;  // the stored pad byte after the odd record of value 2 is not 0
    size_t keptIds;   // leading Body values that keep their item
  } cases[] = {
      {"item ends the note", false, 0, false, 2},
      {"another item after it", true, 0, false, 0},
      {"first value has flags", false, ITEM_SUMMARY, false, 0},
      {"stored pad byte not 0", false, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSFItemDelete(note.get(), "Body", 4);
    NSFItemDelete(note.get(), "After", 5);
    std::vector<Bytes> values = PackValues(old, kWriterCloseAt);
    if (c.padNotZero) values[1].back() = 0xFF;
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(AppendRaw(note.get(), "Body", i == 0 ? c.firstFlags : 0, values[i]), NOERROR);
    if (c.otherItemAfter) {
      ASSERT_EQ(NSFItemSetText(note.get(), "After", "x", 1), NOERROR);
    }
    const std::vector<BLOCKID> before = BodyIds(note.get());

    ASSERT_EQ(WriteRecordsToNote(ListOf(changed), nullptr), NOERROR);
    EXPECT_EQ(Body(), expected);
    std::vector<std::string> names;
    for (const ItemRow& r : NoteItems(note.get())) {
      names.push_back(r.name);
      if (r.name == "Body") {
        EXPECT_EQ(r.flags, 0) << "a value written by the writer has no flags";
      }
    }
    // The other items first, then the item's values, as appending them all again would give.
    std::vector<std::string> order;
    if (c.otherItemAfter) order.push_back("After");
    order.insert(order.end(), 3, "Body");
    ASSERT_GE(names.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - long(order.size()), names.end()), order);
    size_t kept = 0;
    for (const BLOCKID& id : BodyIds(note.get()))
      for (const BLOCKID& b : before)
        if (b.pool == id.pool && b.block == id.block) ++kept;
    EXPECT_EQ(kept, c.keptIds);
  }
}

std::string gPrinted;

STATUS TestPrinter(LSXLsiSession*, RecordList*, BYTE* out, DWORD capacity, MimeBodyPrint* r) {
  if (gPrinted.size() > capacity) return ERR_NOT_FIT;
  std::memcpy(out, gPrinted.data(), gPrinted.size());
  r->written = static_cast<DWORD>(gPrinted.size());
  return NOERROR;
}

TEST_F(Writer, MimePartsAreWrittenBackAndOnlyHtmlIsPrintedAnew) {
  std::vector<Bytes> parts = {
      MimePartValue("Content-Type: text/plain\r\n\r\n", "hello"),
      MimePartValue("Content-Type: TEXT/HTML; charset=utf-8\r\n\r\n", "<p>old</p>"),
      MimePartValue("Content-Type: image/png\r\n\r\n", std::string("\x89PNG\0\1", 6)),
  };
  for (const Bytes& p : parts) ASSERT_EQ(AppendRaw(note.get(), "Body", 0, p), NOERROR);
  Connect("Body", 3);
  RecordList* list = Load();
  ASSERT_EQ(CountRecordNodes(list), 0u);

  // No printer or no parse tree: every part goes back byte for byte.
  ASSERT_EQ(WriteRecordsToItem(list, item.handle()), NOERROR);
  EXPECT_EQ(Body(), parts);

  gMimeBodyPrinter = TestPrinter;
  gPrinted = "<p>new body</p>";
  int tree = 0;
  list->mimeBodyNodes = &tree;
  ASSERT_EQ(WriteRecordsToItem(list, item.handle()), NOERROR);
  gMimeBodyPrinter = nullptr;
  list->mimeBodyNodes = nullptr;
  std::vector<Bytes> values = Body();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], parts[0]);
  EXPECT_EQ(values[2], parts[2]);
  std::string html(values[1].begin(), values[1].end());
  EXPECT_NE(html.find("Content-Type: TEXT/HTML"), std::string::npos);
  EXPECT_NE(html.find("<p>new body</p>"), std::string::npos);
  EXPECT_EQ(html.find("<p>old</p>"), std::string::npos);
  std::string headers = "Content-Type: TEXT/HTML; charset=utf-8\r\n\r\n";
  EXPECT_EQ(WordAt(values[1].data(), 2 + 8), 5 + headers.size() + gPrinted.size());
  EXPECT_EQ(values[1].size() % 2, 0u);
}

std::string gSpillPath;

STATUS SpillingPrinter(LSXLsiSession*, RecordList*, BYTE*, DWORD, MimeBodyPrint* r) {
  WriteFile(gSpillPath, "<p>spilled</p>");
  r->written = 0;
  r->spilled = 1;
  std::snprintf(r->spillPath, sizeof r->spillPath, "%s", gSpillPath.c_str());
  std::snprintf(r->spillName, sizeof r->spillName, "body.html");
  return NOERROR;
}

TEST_F(Writer, ASpilledBodyThatCannotBeAttachedLeavesNoFileBehind) {
  Bytes part = MimePartValue("Content-Type: text/html\r\n\r\n", "<p>x</p>");
  ASSERT_EQ(AppendRaw(note.get(), "Body", 0, part), NOERROR);
  Connect("Body", 3);
  RecordList* list = Load();
  gSpillPath = folder_.Path("spill.html");
  gMimeBodyPrinter = SpillingPrinter;
  int tree = 0;
  list->mimeBodyNodes = &tree;
  list->note = 0x2FFFFFFF;  // names no note: attaching the spilled body fails
  EXPECT_EQ(WriteRecordsToItem(list, item.handle()), ERR_HANDLE);
  gMimeBodyPrinter = nullptr;
  list->mimeBodyNodes = nullptr;
  list->note = note.get();
  EXPECT_NE(access(gSpillPath.c_str(), F_OK), 0) << "the spill file was left behind";
}

TEST_F(Writer, FailedAppendPutsTheOldValuesBackAndIsReported) {
  std::vector<Bytes> old = {MimePartValue("Content-Type: text/plain\r\n\r\n", "old one"),
                            MimePartValue("Content-Type: text/plain\r\n\r\n", "old two")};
  for (const Bytes& p : old) ASSERT_EQ(AppendRaw(note.get(), "Body", 0, p), NOERROR);
  Connect("Body", 3);
  RecordList* list = Load();
  // A third part whose header claims more header bytes than it holds: the store refuses it.
  Bytes broken = MimePartValue("X: y\r\n", "", 400);
  BYTE* data = static_cast<BYTE*>(TOLVA_ALLOC(session.get(), broken.size(), 0));
  std::memcpy(data, broken.data(), broken.size());
  // Give the segment to the list the way the loader does (tracked memory).
  auto* tracked =
      static_cast<RecordSegment*>(TOLVA_ALLOC(session.get(), sizeof(RecordSegment), 1));
  tracked->start = tracked->buffer = data;
  tracked->size = static_cast<DWORD>(broken.size());
  list->currentSegment->next = tracked;
  list->currentSegment = tracked;

  STATUS status = WriteRecordsToItem(list, item.handle());
  EXPECT_NE(status, NOERROR);
  EXPECT_EQ(Body(), old);
  EXPECT_FALSE(nrt_test::Messages().empty());
  EXPECT_FALSE(LogWith("failed; the item keeps its old values").empty());
}

TEST_F(Writer, OutputSegmentsChainAndNumber) {
  Connect("Body");
  auto w = NewWriter();
  ASSERT_EQ(BeginOutputSegment(w.get()), NOERROR);
  RecordList* out = item.output;
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->underConstruction, 1u);
  EXPECT_EQ(out->note, note.get());
  EXPECT_STREQ(out->itemName, "Body");
  EXPECT_EQ(w->capacity, kOutputSegmentSize);
  EXPECT_EQ(w->segmentStart, out->firstSegment->start);
  EXPECT_EQ(out->firstSegment->firstRecord, 1u);
  EXPECT_EQ(out->firstSegment->size, kOutputSegmentSize);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(EmitTextRecord("abc", 3, nullptr, w.get()), NOERROR);
  w->writePosition += 10;
  ASSERT_EQ(EndOutputSegment(w.get()), NOERROR);
  EXPECT_EQ(out->firstSegment->size, 10u);
  EXPECT_EQ(out->firstSegment->lastRecord, 3u);
  ASSERT_EQ(BeginOutputSegment(w.get()), NOERROR);
  RecordSegment* second = out->firstSegment->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->number, 1);
  EXPECT_EQ(second->firstRecord, 4u);
  EXPECT_EQ(out->currentSegment, second);

  // Without a target item there is nothing to open.
  w->item = nullptr;
  EXPECT_EQ(BeginOutputSegment(w.get()), ERR_FAILURE);
}

TEST_F(Writer, FreeOutputBuffersReleasesHandles) {
  auto w = NewWriter();
  size_t before = nrt_test::LiveMemoryHandles();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(OSMemAlloc(0, 64, &w->handles[w->handleCount++].handle), NOERROR);
  ASSERT_EQ(OSMemAlloc(0, 64, &w->outputBlock), NOERROR);
  ASSERT_NE(OSLockObject(w->outputBlock), nullptr);
  EXPECT_EQ(FreeOutputBuffers(w.get(), 0), NOERROR);
  EXPECT_EQ(w->handleCount, 0);
  EXPECT_EQ(w->outputBlock, 0u);
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), before);
}

}  // namespace
}  // namespace records_test
