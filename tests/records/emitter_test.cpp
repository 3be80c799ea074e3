// The record emitter: structure rules and FixupMode, drops, paragraph ids and queued
// definitions, table bookkeeping, segment roll-over, redirect, verbatim, the small emitters and
// the replay of queued text attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/notes.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/writer.h"
#include "records_fixture.h"
#include "session/memory.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

using namespace tolva_test;

// Each test drives a writer context over a connected Body item and reads the records it left in
// item.output. Reset starts a new pass within a test, so the writer state of one case does not
// reach the next.
class Emitter : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    Connect("Body");
    Reset();
  }
  // A new pass: fresh writer and output list.
  void Reset() {
    FreeRecordList(session.get(), item.output);
    // Nulled so that the next record starts a new list and the freed one is not reached again.
    item.output = nullptr;
    w = NewWriter();
    // A global, so a new writer does not reset it.
    LastEmittedSignature = 0;
    // Starts the messages over, as the rule test compares the whole list and not just its last
    // entry.
    nrt_test::CaptureMessages();
  }
  STATUS Emit(const CdRecord& r) {
    Bytes b = r.Stored();
    return EmitRecord(b.data(), r.signature(), static_cast<WORD>(r.length()), w.get());
  }
  void EmitAll(const std::vector<CdRecord>& records) {
    // An ASSERT leaves only this helper: the remaining records are not emitted, but the calling
    // test goes on.
    for (const CdRecord& r : records) ASSERT_EQ(Emit(r), NOERROR) << r.signature();
  }
  std::vector<WORD> Out() const { return Signatures(item.output); }
  RecordNode* Node(size_t i) const {
    RecordNode* n = item.output ? item.output->first : nullptr;
    while (n && i--) n = n->next;
    return n;
  }
  // The output list packed as the writer would store it, checked structurally.
  std::string Problems() {
    PackedValues packed;
    EXPECT_EQ(PackCompositeValues(item.output, &packed), NOERROR);
    std::vector<Bytes> values;
    for (DWORD i = 0; i < packed.count; ++i)
      values.emplace_back(packed.values[i], packed.values[i] + packed.sizes[i]);
    FreePackedValues(&packed);
    return JoinProblems(CheckCompositeValues(values));
  }

  std::unique_ptr<WriterContext> w;
};

// Types 4 and 10 both count as file hotspots for the nesting rule; the signature chooses the plain
// or the V4 form.
CdRecord FileHotspot(WORD type, WORD signature = sig::kHotspotBegin) {
  return CdHotspotBegin(type, 0, "file.txt", signature);
}

// Gives every text node of a loaded list a copy of its own, as a list an earlier pass built
// holds them.
void OwnTextCopies(RecordList* list) {
  for (RecordNode* n = list->first; n; n = n->next) {
    if (!n->share) continue;
    auto* bytes = static_cast<BYTE*>(std::calloc(1, n->length + 1));
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, n->bytes, n->length);
    n->bytes = bytes;
    n->flags |= kNodeOwnsBytes;
    // Dropped last: until the copy is made, the share keeps the old bytes alive.
    n->share.reset();
  }
}

// A text record copied unchanged from the list a pass reads shares that node's bytes; a
// record of another kind, or one that does not come from the named node, is copied. The
// sharing ends with the pass: kept, the new list owns the bytes; dropped, the source keeps
// them (the sanitizer build sees any double free or leak).
TEST_F(Emitter, UnchangedTextFromTheSourceNodeSharesItsBytesUntilThePassEnds) {
  PutValues("Body", {CompositeValue({CdParagraph(), CdText("shared"), CdText("second")})});
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    Reset();
    RecordList* source = Load();
    ASSERT_NE(source, nullptr);
    OwnTextCopies(source);
    RecordNode* paragraph = source->first;
    RecordNode* text = paragraph->next;
    RecordNode* second = text->next;
    for (RecordNode* n : {paragraph, text, second}) {
      // Sharing needs the writer to know the node the bytes belong to, so it is named before each
      // record.
      w->sourceNode = n;
      ASSERT_EQ(EmitRecord(n->bytes, n->signature, static_cast<WORD>(n->length), w.get()),
                NOERROR);
    }
    // Emitted again: already lent, so copied.
    w->sourceNode = text;
    ASSERT_EQ(EmitRecord(text->bytes, text->signature, static_cast<WORD>(text->length), w.get()),
              NOERROR);
    w->sourceNode = nullptr;
    ASSERT_EQ(Out(), (std::vector<WORD>{129, 0xFF85, 0xFF85, 0xFF85}));
    EXPECT_NE(Node(0)->bytes, paragraph->bytes);  // not text: copied
    EXPECT_EQ(Node(1)->bytes, text->bytes);
    EXPECT_EQ(Node(2)->bytes, second->bytes);
    EXPECT_NE(Node(3)->bytes, text->bytes);
    // While the pass runs, the source node is marked lent; the new node is marked borrowed and
    // does not own the bytes, so only one side would release them.
    EXPECT_TRUE(text->flags & kNodeLent);
    EXPECT_TRUE(Node(1)->flags & kNodeBorrowed);
    EXPECT_FALSE(Node(1)->flags & kNodeOwnsBytes);
    // A borrower dropped before the end: its lender keeps the bytes.
    DeleteRecordNode(session.get(), Node(2));

    // Settling clears both marks and leaves one owner: with keep the bytes pass to Node(1) and
    // text loses them, without it text stays the owner. The node second has lost its borrower, so
    // it owns its bytes either way.
    SettleSharedRecordBytes(source, item.output, keep);
    EXPECT_FALSE(text->flags & (kNodeLent | kNodeBorrowed));
    EXPECT_EQ(bool(text->flags & kNodeOwnsBytes), !keep);
    EXPECT_TRUE(second->flags & kNodeOwnsBytes);
    EXPECT_EQ(bool(Node(1)->flags & kNodeOwnsBytes), keep);
    EXPECT_EQ(Problems(), "");
    if (keep) {
      // The source goes first, as a pass that keeps its list frees the one it read.
      lists.erase(std::find(lists.begin(), lists.end(), source));
      // The fixture's lists must not keep a list that is freed by hand, so source is taken off
      // before this call.
      FreeRecordList(session.get(), source);
      // The text follows 8 bytes: signature word, length word and a 4-byte font id.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(Node(1)->bytes) + 8, 6), "shared");
    } else {
      FreeRecordList(session.get(), item.output);
      item.output = nullptr;
    }
  }
}

// Text a load left in the stored value is shared with the new list through a share of that
// value: nothing to settle, and the new list reads it after the source list and the note's
// item are gone (under ASan a freed value would show).
TEST_F(Emitter, UnchangedStoredTextIsSharedThroughTheValue) {
  PutValues("Body", {CompositeValue({CdParagraph(), CdText("stored")})});
  RecordList* source = Load();
  ASSERT_NE(source, nullptr);
  RecordNode* text = source->first->next;
  ASSERT_TRUE(text->share);
  for (RecordNode* n = source->first; n; n = n->next) {
    w->sourceNode = n;
    ASSERT_EQ(EmitRecord(n->bytes, n->signature, static_cast<WORD>(n->length), w.get()),
              NOERROR);
  }
  w->sourceNode = nullptr;
  ASSERT_EQ(Out(), (std::vector<WORD>{129, 0xFF85}));
  EXPECT_EQ(Node(1)->bytes, text->bytes);
  // Both nodes hold the same shared pointer, so the value lives until the last of them goes and no
  // lending marks are needed.
  EXPECT_EQ(Node(1)->share.get(), text->share.get());
  EXPECT_FALSE(Node(1)->flags & (kNodeOwnsBytes | kNodeBorrowed));
  EXPECT_FALSE(text->flags & kNodeLent);
  SettleSharedRecordBytes(source, item.output, true);
  lists.erase(std::find(lists.begin(), lists.end(), source));
  FreeRecordList(session.get(), source);
  // With the source list and the item gone, the share in Node(1) is what keeps the bytes read
  // next.
  ASSERT_EQ(NSFItemDelete(note, "Body", 4), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Node(1)->bytes) + 8, 6), "stored");
}

TEST_F(Emitter, EachStructureRuleRefusesAndFixupModeLetsItPass) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
  // Four words of 8 hex digits give 32 characters and a NUL. The casts match %lX, which needs
  // unsigned long where the words are of another type.
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  // The records in before must be accepted; broken is the one the rule refuses. Messages are
  // compared whole, so spelling, case and double spaces count.
  struct Case {
    const char* name;
    std::vector<CdRecord> before;
    CdRecord broken;
    std::string message;
  } cases[] = {
      {"cell outside table", {CdParagraph()}, CdTableCell(0, 0),
       std::string("Quarn: Table cell outside of table. UNID ") + unid + ".  Operation failed!"},
      {"table without cell", {CdParagraph(), CdTableBegin()}, CdTableEnd(),
       "QUARN: Table must contain at least one cell. Operation failed!"},
      {"end outside table", {CdParagraph()}, CdTableEnd(),
       "QUARN: Table end outside of table.  Operation failed!"},
      {"file hotspot in file hotspot", {FileHotspot(4)}, FileHotspot(10),
       "QUARN: Non-nestable file hotspot.  Operation failed!"},
      {"V4 file hotspot in V4 file hotspot",
       {FileHotspot(4, sig::kV4HotspotBegin)},
       FileHotspot(10, sig::kV4HotspotBegin),
       "QUARN: Non-nestable file hotspot.  Operation failed!"},
      {"layout in table", {CdParagraph(), CdTableBegin(), CdTableCell(0, 0)},
       CdFixedRecord(SIG_CD_LAYOUT),
       "QUARN: Layout region cannot be inside table.  Operation failed!"},
      {"text before first cell", {CdParagraph(), CdTableBegin()}, CdText("x"),
       "QUARN: Invalid table format.  Operation failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    EmitAll(c.before);
    size_t nodes = Out().size();
    EXPECT_EQ(Emit(c.broken), ERR_STRUCTURE);
    EXPECT_EQ(w->extendedStatus, kExtendedStructure);
    EXPECT_EQ(nrt_test::Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(Out().size(), nodes);

    Reset();
    // The same records once more: with this global set, the broken one is accepted and leaves
    // neither status nor message. It goes back to 0 after each case, or the next one would be let
    // through.
    FixupMode = 1;
    EmitAll(c.before);
    EXPECT_EQ(Emit(c.broken), NOERROR);
    EXPECT_EQ(Out().back(), c.broken.signature());
    EXPECT_EQ(w->extendedStatus, 0);
    EXPECT_TRUE(nrt_test::Messages().empty());
    FixupMode = 0;
  }
  EXPECT_FALSE(LogWith("Table cell outside of table").empty());
}

TEST_F(Emitter, AcceptedNestingOfHotspotsAndTables) {
  // A V4 file hotspot inside a plain one is fine, and an end clears both.
  EmitAll({FileHotspot(4), FileHotspot(4, sig::kV4HotspotBegin), CdHotspotEnd(),
           FileHotspot(4)});
  // Plain and V4 hotspots are tracked apart, so the second is accepted inside the first. The last
  // FileHotspot passes only because the end cleared the plain one, and it leaves the flag at 1.
  EXPECT_EQ(w->fileHotspotOpen, 1u);
  EmitAll({CdParagraph(), CdTableBegin(), CdTableCell(0, 0), CdText("a"), CdTableCell(0, 1),
           CdTableEnd(), CdParagraph()});
  EXPECT_EQ(w->tableDepth, 0u);
  EXPECT_EQ(w->afterTable, 0u);
  EXPECT_EQ(Problems(), "");
}

TEST_F(Emitter, EmptyTextRunsAndTextState) {
  CdRecord empty = CdText("");
  EmitAll({empty, empty, CdParagraph(), empty});
  // Four records give three: the second empty run follows a text and is dropped, the last follows
  // a paragraph and stays.
  EXPECT_EQ(Out(), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_TEXT}));
  // textState is 1 after an empty run outside a bracket, 3 after the bracket's end and 2 after a
  // run with text.
  EXPECT_EQ(w->textState, 1);
  EXPECT_EQ(item.textAppend, 0u);
  // Inside a text bracket an empty run raises the item's text-append flag.
  ASSERT_EQ(EmitBeginRecord(SIG_CD_TEXT, 0, w.get()), NOERROR);
  EXPECT_EQ(w->textBracketOpen, 1u);
  ASSERT_EQ(Emit(CdParagraph()), NOERROR);
  ASSERT_EQ(Emit(empty), NOERROR);
  EXPECT_EQ(item.textAppend, 1u);
  ASSERT_EQ(EmitEndRecord(SIG_CD_TEXT, 0, w.get()), NOERROR);
  EXPECT_EQ(w->textState, 3);
  EXPECT_EQ(w->textBracketOpen, 0u);
  ASSERT_EQ(EmitTextRecord("abc", 3, nullptr, w.get()), NOERROR);
  EXPECT_EQ(w->textState, 2);
  EXPECT_EQ(item.autoMergeText, 0);
  EXPECT_EQ(LastEmittedSignature, SIG_CD_TEXT);
}

TEST_F(Emitter, ConsecutiveReferencesCollapseIntoTheLast) {
  EmitAll({CdPabReference(3), CdPabReference(5)});
  ASSERT_EQ(Out(), (std::vector<WORD>{SIG_CD_PABREFERENCE}));
  EXPECT_EQ(ReadWordLE(Node(0)->bytes, 2), 5);
}

TEST_F(Emitter, ParagraphIdsOfDefinitionsAndReferences) {
  // Definitions without an id take the next one; references take the counter.
  EmitAll({CdPabDefinition(0), CdParagraph(), CdPabReference(0)});
  // The definition given id 0 is stored with id 1, and the reference given 0 then takes that 1
  // from the counter.
  EXPECT_EQ(ReadWordLE(Node(0)->bytes, 4), 1);
  EXPECT_EQ(ReadWordLE(Node(2)->bytes, 2), 1);
  // A pending id wins over the record's own.
  w->pendingPabId = 9;
  EmitAll({CdParagraph(), CdPabReference(4)});
  // The pending 9 replaces the record's 4 and is used up: it is back at 0 afterwards.
  EXPECT_EQ(ReadWordLE(Node(4)->bytes, 2), 9);
  EXPECT_EQ(w->pendingPabId, 0);
}

TEST_F(Emitter, QueuedDefinitionGoesInBeforeItsFirstReference) {
  sessionglobals_info* g = session->globals;
  // Puts a definition at the end of the session's queue. The queue keeps the block; the test frees
  // none.
  auto queue = [&](WORD id) {
    auto* block = static_cast<BYTE*>(TOLVA_ALLOC(session.get(), kPabImageSize, 1));
    Bytes def = CdPabDefinition(id, 90).Stored();
    std::memcpy(block, def.data(), def.size());
    g->queuedRecords[g->queuedCount++] = block;
  };
  queue(7);
  queue(8);
  ASSERT_EQ(BeginOutputSegment(w.get()), NOERROR);
  BYTE* start = w->writePosition;
  EmitAll({CdParagraph(), CdPabReference(7)});
  EXPECT_EQ(Out(), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE}));
  EXPECT_EQ(ReadWordLE(Node(1)->bytes, 4), 7);
  EXPECT_EQ(w->writePosition - start, 90);  // also written into the output segment
  // Only the definition that was referred to left the queue, and the one behind it moved to the
  // front.
  ASSERT_EQ(g->queuedCount, 1u);
  EXPECT_EQ(ReadWordLE(g->queuedRecords[0], 4), 8);
  // A definition of id 8 makes the queued one unnecessary.
  EmitAll({CdPabDefinition(8)});
  EXPECT_EQ(g->queuedCount, 0u);
  EXPECT_EQ(Problems(), "");
}

TEST_F(Emitter, TableBeginGetsAParagraphUnlessOneStandsBeforeIt) {
  struct Case {
    const char* name;
    CdRecord before;
    bool added;
  } cases[] = {
      {"paragraph", CdParagraph(), false},
      {"end", CdRecord(SIG_CD_END).AddWord(0).AddWord(SIG_CD_TEXT), false},
      {"pre-table", CdFixedRecord(SIG_CD_PRETABLEBEGIN), false},
      {"text", CdText("x"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    EmitAll({c.before, CdTableBegin()});
    // Text just before a table is the one case here that needs a paragraph put between; the other
    // three can stand in front of a table themselves.
    std::vector<WORD> expected = {c.before.signature()};
    if (c.added) expected.push_back(SIG_CD_PARAGRAPH);
    expected.push_back(SIG_CD_TABLEBEGIN);
    EXPECT_EQ(Out(), expected);
  }
}

TEST_F(Emitter, TablesNestNineDeepAtMost) {
  EmitAll({CdParagraph()});
  // The tenth table is accepted too but not counted, so the depth stays at 9. The last begin and
  // cell arguments mark all but the outermost as nested.
  for (int i = 0; i < 10; ++i) EmitAll({CdTableBegin(0, i > 0), CdTableCell(0, 0, 1, 1, 0, 1440, i > 0)});
  EXPECT_EQ(w->tableDepth, 9u);
  // Nine ends bring the depth to 0, and a tenth is refused as outside any table though ten were
  // begun.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Emit(CdTableEnd(true)), NOERROR) << i;
  EXPECT_EQ(w->tableDepth, 0u);
  EXPECT_EQ(Emit(CdTableEnd()), ERR_STRUCTURE);
  EXPECT_EQ(nrt_test::Messages().back(), "QUARN: Table end outside of table.  Operation failed!");
}

TEST_F(Emitter, CellRowsAreRenumbered) {
  EmitAll({CdParagraph(), CdTableBegin(), CdTableCell(5, 0), CdTableCell(5, 1), CdTableCell(7, 0),
           CdTableEnd()});
  // Byte 2 is the row. The number grows by one when the row given changes, so 5, 5, 7 becomes 0,
  // 0, 1 without a gap.
  EXPECT_EQ(Node(2)->bytes[2], 0);
  EXPECT_EQ(Node(3)->bytes[2], 0);
  EXPECT_EQ(Node(4)->bytes[2], 1);
  EXPECT_EQ(Problems(), "");
}

TEST_F(Emitter, DefinitionsInsideCellsAreClampedToTheCell) {
  CdRecord table = CdTableBegin();
  table.SetWord(8, 100);  // inter-cell space
  EmitAll({CdParagraph(), table, CdTableCell(0, 0, 1, 1, 1440, 5760),
           CdPabDefinition(0, 70, 0, 8000, 0)});
  RecordNode* def = Node(3);
  ASSERT_EQ(def->signature, SIG_CD_PABDEFINITION);
  // The cell runs from 1440 to 5760, and the space of 100 comes off both sides: 0 is raised to
  // 1440 + 100 = 1540, and 8000 is lowered to 5760 - 100 = 5660.
  EXPECT_EQ(ReadWordLE(def->bytes, 14), 1540);  // left
  EXPECT_EQ(ReadWordLE(def->bytes, 18), 1540);  // first line
  EXPECT_EQ(ReadWordLE(def->bytes, 16), 5660);  // right, lowered to the cell
  EXPECT_EQ(ReadWordLE(def->bytes, 62) & 0x184, 0x184);
  // The first row's definition becomes the column's.
  EXPECT_EQ(ReadWordLE(w->levels[1].columns[0], 14), 1540);
  EXPECT_EQ(ReadWordLE(w->levels[1].columns[0], 16), 5660);
  // With force-margins the margins are made equal to the cell's.
  w->levels[1].forceMargins = 1;
  // Left 3000 and right 2000 both lie between 1540 and 5660, so clamping alone would not move
  // them; it is the force that does.
  EmitAll({CdPabDefinition(0, 70, 3000, 2000, 3000)});
  EXPECT_EQ(ReadWordLE(Node(4)->bytes, 14), 1540);
  EXPECT_EQ(ReadWordLE(Node(4)->bytes, 16), 5660);
  // At the table's end the column table is cleared.
  EmitAll({CdTableEnd()});
  // Cleared so that a later table at the same level starts without these margins.
  EXPECT_EQ(ReadWordLE(w->levels[1].columns[0], 14), 0);
}

TEST_F(Emitter, VerbatimSkipsBookkeepingAndRules) {
  w->verbatim = 1;
  // Outside verbatim, a paragraph would be put before this table begin, the definition would get
  // id 1 and row 3 would become 0.
  EmitAll({CdText("x"), CdTableBegin(), CdPabDefinition(0), CdTableCell(3, 0)});
  EXPECT_EQ(Out(), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_TABLEBEGIN, SIG_CD_PABDEFINITION,
                                      SIG_CD_TABLECELL}));
  EXPECT_EQ(ReadWordLE(Node(2)->bytes, 4), 0);
  EXPECT_EQ(Node(3)->bytes[2], 3);
}

TEST_F(Emitter, VerbatimDropsAndCollapsesNothing) {
  w->verbatim = 1;
  EmitAll({CdText(""), CdText(""), CdPabReference(1), CdPabReference(2)});
  EXPECT_EQ(Out(), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_PABREFERENCE,
                                      SIG_CD_PABREFERENCE}));
  EXPECT_EQ(ReadWordLE(Node(2)->bytes, 2), 1);
}

TEST_F(Emitter, RedirectTakesEveryRecord) {
  struct Sink {
    std::vector<WORD> signatures;
  } sink;
  w->redirectList = &sink;
  w->redirectAppend = [](const BYTE*, WORD signature, WORD, void* list) -> STATUS {
    static_cast<Sink*>(list)->signatures.push_back(signature);
    return NOERROR;
  };
  // A cell outside a table would be refused on the normal path; here it passes without a message,
  // so the redirect is taken before the structure rules, and no output list is made.
  EXPECT_EQ(Emit(CdTableCell(0, 0)), NOERROR);
  EXPECT_EQ(sink.signatures, std::vector<WORD>{SIG_CD_TABLECELL});
  EXPECT_EQ(item.output, nullptr);
  EXPECT_TRUE(nrt_test::Messages().empty());
}

TEST_F(Emitter, SegmentRollsOverBeforeItFills) {
  // The two lengths stand on either side of the limit: 47998 stays in the first segment, 47999
  // opens a second one.
  for (DWORD length : {47998u, 47999u}) {
    SCOPED_TRACE(length);
    Reset();
    ASSERT_EQ(BeginOutputSegment(w.get()), NOERROR);
    ASSERT_EQ(Emit(CdRecord(0xFF85).AddDword(tolva_test::FontId()).AddZeros(length - 8)), NOERROR);
    RecordSegment* first = item.output->firstSegment;
    if (length == 47998) {
      EXPECT_EQ(first->next, nullptr);
    } else {
      ASSERT_NE(first->next, nullptr);
      EXPECT_EQ(first->size, 0u);
      EXPECT_EQ(first->next->number, 1);
    }
  }
}

TEST_F(Emitter, DropsAndRefusals) {
  // The loader option drops large paragraphs.
  EmitAll({CdFixedRecord(SIG_CD_LARGE_PARAGRAPH)});
  EXPECT_TRUE(Out().empty());
  // An image resource's data item takes no paragraphs or text.
  item.view.imageData = 1;
  // Dropped records still return NOERROR, so EmitAll passes; of the five only the paragraph is
  // kept.
  EmitAll({CdPabDefinition(1), CdPabReference(1), CdText("x"),
           CdRecord(SIG_CD_BEGIN).AddWord(0).AddWord(SIG_CD_TEXT), CdParagraph()});
  EXPECT_EQ(Out(), std::vector<WORD>{SIG_CD_PARAGRAPH});
  // Back to an ordinary item, so that the errors below come from the arguments.
  item.view.imageData = 0;

  BYTE two[2] = {0x81, 2};
  EXPECT_EQ(EmitRecord(nullptr, 129, 2, w.get()), ERR_BAD_ARG);
  std::vector<BYTE> huge(65406, 0);
  WriteWordLE(huge.data(), 0, 0xFF85);
  WriteWordLE(huge.data(), 2, 65405);
  EXPECT_EQ(EmitRecord(huge.data(), SIG_CD_TEXT, 65405, w.get()), ERR_NOT_FIT);
  std::vector<char> text(kEmitterMaxText + 1, 'x');
  EXPECT_EQ(EmitTextRecord(text.data(), kEmitterMaxText + 1, nullptr, w.get()), ERR_NOT_FIT);
  w->item = nullptr;
  EXPECT_EQ(EmitRecord(two, 129, 2, w.get()), ERR_FAILURE);
}

TEST_F(Emitter, MarkOnReferenceMarksEveryNode) {
  EmitAll({CdParagraph(), CdText("a")});
  // The mark is set when a reference arrives and falls on the nodes already in the list, not on
  // the reference itself.
  w->markOnReference = 1;
  EmitAll({CdPabReference(1)});
  EXPECT_TRUE(Node(0)->flags & kNodeMarked);
  EXPECT_TRUE(Node(1)->flags & kNodeMarked);
  EXPECT_FALSE(Node(2)->flags & kNodeMarked);
}

TEST_F(Emitter, SmallEmittersBuildTheirRecords) {
  ASSERT_EQ(EmitBeginRecord(SIG_CD_TEXT, 3, w.get()), NOERROR);
  ASSERT_EQ(EmitEndRecord(SIG_CD_TEXT, 3, w.get()), NOERROR);
  // The colour is stored lowest byte first, 0x332211 as 11 22 33 00, and the argument 4 ends up as
  // the word 5 at offset 2.
  ASSERT_EQ(EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), 0x332211, 4, w.get()), NOERROR);
  ASSERT_EQ(EmitDataFlagsRecord(87, 3, 2555771, w.get()), NOERROR);
  std::string label(200, 'L');
  ASSERT_EQ(EmitTableLabel(5, label.data(), static_cast<WORD>(label.size()), w.get()), NOERROR);
  auto ctx = std::make_unique<ProcessingContext>();
  // The context holds its writer by value, so the state is copied in and, after the call, back to
  // w; otherwise w would not know of what was emitted.
  ctx->writer = *w;
  ASSERT_EQ(EmitHotspotEnd(ctx.get(), SIG_CD_V4HOTSPOTEND, 0), NOERROR);
  *w = ctx->writer;

  auto bytes = [&](size_t i) {
    RecordNode* n = Node(i);
    return Bytes(n->bytes, n->bytes + n->length);
  };
  EXPECT_EQ(bytes(0), (Bytes{221, 6, 3, 0, 0x85, 0xFF}));
  EXPECT_EQ(bytes(1), (Bytes{222, 6, 3, 0, 0x85, 0xFF}));
  EXPECT_EQ(bytes(2), (Bytes{210, 8, 5, 0, 0x11, 0x22, 0x33, 0}));
  Bytes flags = bytes(3);
  ASSERT_EQ(flags.size(), 18u);
  EXPECT_EQ(flags[0], 87);
  EXPECT_EQ(WordAt(flags.data(), 2), 2);
  EXPECT_EQ(WordAt(flags.data(), 4), 131);
  EXPECT_EQ(DwordAt(flags.data(), 6), 0u);
  EXPECT_EQ(DwordAt(flags.data(), 10), 3u);
  EXPECT_EQ(DwordAt(flags.data(), 14), 2555771u);
  Bytes tl = bytes(4);
  ASSERT_EQ(tl.size(), 140u);
  EXPECT_EQ(WordAt(tl.data(), 0), SIG_CD_TABLELABEL);
  // The 200 characters are cut to 127 and a NUL, which fill 128 bytes from offset 4; the string
  // read here ends at 127 only if that NUL is there.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tl.data() + 4)), std::string(127, 'L'));
  EXPECT_EQ(WordAt(tl.data(), 138), 5);
  EXPECT_EQ(bytes(5), (Bytes{174, 2}));
  EXPECT_EQ(bytes(6), (Bytes{222, 6, 0, 0, 174, 0}));
  EXPECT_EQ(Problems(), "");
}

TEST_F(Emitter, QueuedTextAttributesAreReplayedAroundNewText) {
  // Source: a text bracket holding an effect and a run.
  RecordList* source = NewRecordList(session.get());
  lists.push_back(source);
  RecordNode* tail = nullptr;
  for (const CdRecord& r : {CdRecord(SIG_CD_BEGIN).AddWord(0).AddWord(SIG_CD_TEXT),
                            CdRecord(SIG_CD_COLOR).AddWord(1).AddDword(0xFF),
                            CdText("old"),
                            CdRecord(SIG_CD_END).AddWord(0).AddWord(SIG_CD_TEXT),
                            CdParagraph()}) {
    Bytes b = r.Stored();
    ASSERT_EQ(AppendRecordCopy(b.data(), r.signature(), r.length(), &tail), NOERROR);
    if (!source->first) source->first = tail;
  }
  auto ctx = std::make_unique<ProcessingContext>();
  ctx->writer = *w;
  ctx->queuedRun = source->first;
  // The queued bracket is replayed from its begin to its end with the old run's text replaced; the
  // paragraph after the end is left alone.
  ASSERT_EQ(EmitTextWithQueuedRecords("new", 3, nullptr, ctx.get()), NOERROR);
  EXPECT_EQ(Out(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_COLOR, SIG_CD_TEXT, SIG_CD_END}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Node(2)->bytes) + 8, 3), "new");

  FreeRecordList(session.get(), item.output);
  item.output = nullptr;
  // A fresh writer and output but the same context: queuedRun still points at the bracket, and
  // flushing it gives the old text unchanged.
  ctx->writer = *NewWriter();
  ASSERT_EQ(FlushQueuedRecords(ctx.get()), NOERROR);
  EXPECT_EQ(Out(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_COLOR, SIG_CD_TEXT, SIG_CD_END}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Node(2)->bytes) + 8, 3), "old");
}

}  // namespace
}  // namespace records_test
