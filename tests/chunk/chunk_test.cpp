/*
 * Exercises a chunk, an object that names part of an item by a definition such as "Table 1; Row 2"
 * and then answers questions about that part. Each test runs on the item SetUp connects, takes
 * chunks from it by definition, and checks the definition text again after zooming, stepping,
 * counting or a failed call, because these operations either rewrite it or must leave it alone.
 * Results come back on several paths: return values, the chunk's Status, the item's own status
 * word and its stored records. The later tests cover event callbacks, the link between an item and
 * its own chunk, and the default settings of a comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/definition.h"
#include "engine/engine_fixture.h"
#include "engine/fixture_item.h"
#include "platform/log.h"

namespace engine_test {
namespace {

using namespace tolva_test;

class Chunk : public EngineTest {
 protected:
  // The base SetUp runs first. The item pointer is set anew for each test, since gtest builds a
  // fresh fixture object every time, so records changed by one test do not reach the next.
  void SetUp() override {
    EngineTest::SetUp();
    item = Connect(AddBody(Records(FixtureRecords())));
  }
  // DefineChunk hands back a raw pointer that the caller must delete, so it goes straight into a
  // unique_ptr. The expectation prints the definition text, which tells a failing call apart from
  // the others in a test that defines several chunks.
  std::unique_ptr<TolvaRTChunk> Define(const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // The property is read into a local buffer and returned as a string copy, so two results can be
  // compared without sharing storage. The terminator takes one of the 512 bytes, leaving room for
  // 511 characters.
  std::string Text(TolvaRTChunk* chunk, const char* property) {
    char buffer[512];
    chunk->GetPropertyText(property, buffer, sizeof buffer);
    return buffer;
  }
  TolvaRTItem* item = nullptr;
};

TEST_F(Chunk, NewChunkDefaults) {
  // Built by the constructor instead of Define, so no definition has been parsed and the values
  // below are the bare defaults.
  TolvaRTChunk chunk(session.get(), item);
  EXPECT_EQ(chunk.AccentSensitive, 1);
  // One sum covers five switches that must start at 0; AccentSensitive, checked above, is the one
  // that starts at 1.
  EXPECT_EQ(chunk.CaseSensitive + chunk.RegularExpression + chunk.SearchWordBoundaries +
                chunk.SetImpliedProperties + chunk.TextWildcards,
            0);
  EXPECT_EQ(chunk.AppendMode, 1u);
  EXPECT_EQ(chunk.Status, 0);
  EXPECT_EQ(chunk.Definition, nullptr);
  EXPECT_EQ(chunk.state->tag, kChunkStateTag);
  char text[64];
  // A null definition is spelled out as "Everything", even though the Definition field itself
  // stays null.
  chunk.CalculateDefinition(nullptr, text, sizeof text);
  EXPECT_STREQ(text, "Everything");
  // A chunk without a chain covers the whole item.
  EXPECT_TRUE(chunk.Exists());
  // Record numbers count from 1, so a chunk over the whole item starts at 1, not 0.
  EXPECT_EQ(chunk.GetPropertyNumber("FirstRecord"), 1);
}

TEST_F(Chunk, DefiningZoomingAndSubChunks) {
  auto chunk = Define("Table 1");
  EXPECT_STREQ(chunk->Definition, "Table 1");
  // A refused call returns null and must leave the chunk it was made on unchanged, which the next
  // line checks.
  EXPECT_EQ(chunk->DefineChunk(nullptr, "Row"), nullptr);
  EXPECT_STREQ(chunk->Definition, "Table 1");
  EXPECT_TRUE(chunk->ZoomIn("Row 2"));
  EXPECT_STREQ(chunk->Definition, "Table 1; Row 2");
  EXPECT_EQ(chunk->LastTargetKind, 5);
  EXPECT_TRUE(chunk->ZoomIn("Column 2"));
  // UnzoomedDefinition keeps the text from before the first zoom, not the previous step. After
  // zooming to Row 2 and then Column 2 it is still "Table 1", so a single ZoomOut undoes both.
  EXPECT_STREQ(chunk->UnzoomedDefinition, "Table 1");
  EXPECT_FALSE(chunk->ZoomIn("Widget 2"));
  EXPECT_STREQ(chunk->Definition, "Table 1; Row 2; Column 2");
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->Definition, "Table 1");
  EXPECT_EQ(chunk->UnzoomedDefinition, nullptr);
  // With no zoom left to undo, a further ZoomOut changes nothing.
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->Definition, "Table 1");

  // Unlike ZoomIn, this leaves the parent's definition alone and returns a new chunk, owned by the
  // caller, whose definition is the parent's with the new part appended.
  std::unique_ptr<TolvaRTChunk> sub(chunk->DefineSubChunk("Row 2"));
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->Definition, "Table 1; Row 2");
  EXPECT_STREQ(chunk->Definition, "Table 1");
  EXPECT_EQ(chunk->DefineSubChunk("Nope 1"), nullptr);
  EXPECT_TRUE(sub->Exists());
}

TEST_F(Chunk, SteppingAndCounting) {
  auto chunk = Define("Table 2");
  // The fixture holds three tables. From Table 2 the first step finds Table 3 and returns true;
  // the next returns false, yet the definition has still moved on to "Table 4". A caller's loop
  // must go by the return value, not the text.
  EXPECT_TRUE(chunk->GetNextTarget());
  EXPECT_STREQ(chunk->Definition, "Table 3");
  EXPECT_FALSE(chunk->GetNextTarget());
  EXPECT_STREQ(chunk->Definition, "Table 4");
  auto first = Define("Table 1");
  // Stepping back from the first table behaves alike: false, with the number moved down to 0.
  EXPECT_FALSE(first->GetPreviousTarget());
  EXPECT_STREQ(first->Definition, "Table 0");
  auto last = Define("Table 1");
  EXPECT_TRUE(last->GetLastTarget());
  EXPECT_STREQ(last->Definition, "Table 3");
  auto range = Define("Table 2-4");
  // Both ends of a range move by one, so 2-4 becomes 3-5 and the range keeps its width.
  range->GetNextTarget();
  EXPECT_STREQ(range->Definition, "Table 3-5");
  auto none = Define("OleObject 1");
  // With no such target in the item, the last one is number 0, so the definition shows 0 and the
  // call returns false.
  EXPECT_FALSE(none->GetLastTarget());
  EXPECT_STREQ(none->Definition, "OleObject 0");
  auto all = Define("Table *");
  // A definition with * has no single number to advance, so there is no next target.
  EXPECT_FALSE(all->GetNextTarget());
  auto table = Define("Table 1");
  EXPECT_EQ(table->GetCount("Row"), 3);
  // An unknown keyword gives -1, while a known keyword with no matches gives 0, so callers can
  // tell a bad question from an empty answer.
  EXPECT_EQ(table->GetCount("Widget"), -1);
  EXPECT_EQ(table->GetCount("OleObject"), 0);
  EXPECT_STREQ(table->Definition, "Table 1");
}

// A missing target is no error, not even one an earlier operation left in the item's status
// word; a query that fails is a failure, not the end of the targets.
TEST_F(Chunk, FailedQueriesAreNotMissingTargets) {
  {
    auto none = Define("OleObject 1");
    // Plants a stale failure in the item. Exists must clear it and report a plain "no": false,
    // with both status words at 0.
    item->status = ERR_FAILURE;
    EXPECT_FALSE(none->Exists());
    EXPECT_EQ(none->Status, 0);
    EXPECT_EQ(item->status, 0);
  }

  // A disconnected item lets its whole-item chunk go: that chunk's queries have nothing to
  // read and fail.
  TolvaRTChunk* whole = item->chunk ? item->chunk : (item->chunk = item->DefineChunk("Everything"));
  ASSERT_NE(whole, nullptr);
  item->CleanupTraces();
  ASSERT_EQ(whole->item, nullptr);
  // Zooming works on the definition text alone, so it succeeds although the chunk no longer has an
  // item to read.
  ASSERT_TRUE(whole->ZoomIn("Table 1"));
  EXPECT_FALSE(whole->Exists());
  EXPECT_NE(whole->Status, 0);
  // The same -1 as for an unknown keyword; here the non-zero Status marks it as a failed query.
  EXPECT_EQ(whole->GetCount("Row"), -1);
  EXPECT_NE(whole->Status, 0);
  EXPECT_STREQ(whole->Definition, "Table 1");
  EXPECT_FALSE(whole->GetLastTarget());
  EXPECT_NE(whole->Status, 0);
  // A failed query must not renumber the definition. Compare the missing OleObject in the stepping
  // test, where the query worked, found nothing and the number became 0.
  EXPECT_STREQ(whole->Definition, "Table 1");
}

TEST_F(Chunk, PropertiesAnsweredByTheChunk) {
  auto chunk = Define("Table 1");
  chunk->ZoomIn("Row 1");
  EXPECT_EQ(Text(chunk.get(), "Definition"), "Table 1; Row 1");
  EXPECT_EQ(Text(chunk.get(), "UnzoomedDefinition"), "Table 1");
  EXPECT_EQ(Text(chunk.get(), "TargetType"), "Row");
  EXPECT_EQ(Text(chunk.get(), "TargetNth"), "0");
  EXPECT_EQ(chunk->GetPropertyNumber("Exists"), 1);
  // Property names are matched without regard to case.
  EXPECT_EQ(chunk->GetPropertyNumber("accentsensitive"), 1);
  EXPECT_TRUE(chunk->SetPropertyNumber("CaseSensitive", 1));
  EXPECT_EQ(chunk->CaseSensitive, 1);
  // A host's number that no integer holds (a script's 1e300, a NaN) is held, not converted
  // out of range.
  EXPECT_TRUE(chunk->SetPropertyNumber("CaseSensitive", std::nan("")));
  // NaN is stored as 0. The switch was 1 just before, so the 0 shows that the call really wrote a
  // value.
  EXPECT_EQ(chunk->CaseSensitive, 0);
  EXPECT_TRUE(chunk->SetPropertyNumber("CaseSensitive", 1e300));
  EXPECT_TRUE(chunk->SetPropertyNumber("CaseSensitive", 1));
  EXPECT_TRUE(chunk->SetPropertyText("TextWildcards", "1", 0));
  EXPECT_EQ(chunk->TextWildcards, 1);
  // With a null value the first argument is split at its equals sign into name and value.
  EXPECT_TRUE(chunk->SetPropertyText("SetImpliedProperties=1", nullptr, 0));
  EXPECT_EQ(chunk->SetImpliedProperties, 1);
  // Reading an unknown name gives 0 or an empty text; it is setting one that is refused, as a
  // later test checks.
  EXPECT_EQ(chunk->GetPropertyNumber("Unknown"), 0);
  EXPECT_EQ(Text(chunk.get(), "Unknown"), "");
  auto inside = Define("Inside Table 1");
  EXPECT_EQ(Text(inside.get(), "TargetType"), "");
}

TEST_F(Chunk, PropertiesAnsweredByPasses) {
  auto fixture = FixtureRecords();
  auto cell = Define("Table 1; Row 2; Column 2");
  // Expected numbers are looked up by label in the same fixture records SetUp stores, so adding a
  // record to the fixture shifts both sides together.
  EXPECT_EQ(cell->GetPropertyNumber("FirstRecord"), NumberOf(fixture, "c11"));
  EXPECT_EQ(cell->GetPropertyNumber("LastRecord"), NumberOf(fixture, "t2end"));
  EXPECT_EQ(cell->GetPropertyNumber("RecordType"), 164);
  EXPECT_EQ(cell->GetPropertyNumber("TargetColumn"), 2);
  EXPECT_EQ(cell->GetPropertyNumber("TargetRow"), 2);
  EXPECT_EQ(Text(cell.get(), "TargetRow"), "2");
  EXPECT_EQ(cell->GetPropertyNumber("CellIsMerged"), 0);
  // Read as text, a yes/no property gives TRUE or FALSE where its number is 1 or 0, while a count
  // such as TargetRow gives its digits.
  EXPECT_EQ(Text(cell.get(), "CellIsMerged"), "FALSE");
  EXPECT_EQ(cell->GetPropertyNumber("ContainsSomething"), 1);
  auto section = Define("Inside Section 1");
  EXPECT_EQ(section->GetPropertyNumber("InsideHotspot"), 1);
  auto plain = Define("Text 1");
  EXPECT_EQ(plain->GetPropertyNumber("ComplexText"), 0);
  EXPECT_EQ(plain->GetPropertyNumber("InsideHotspot"), 0);
  auto bold = Define("Text 3");
  EXPECT_EQ(bold->GetPropertyNumber("ComplexText"), 1);
  auto html = Define("Text '<b>x</b>'");
  EXPECT_EQ(html->GetPropertyNumber("PassthruHTML"), 1);
  EXPECT_EQ(Text(html.get(), "PassthruHTML"), "TRUE");
  EXPECT_EQ(plain->GetPropertyNumber("PassthruHTML"), 0);
  EXPECT_EQ(Text(plain.get(), "Text"), "Intro text");
  // A graphic property of a chunk that holds no graphic is answered, not refused.
  EXPECT_EQ(Text(plain.get(), "GraphicFormat"), "Undetermined");
  EXPECT_EQ(plain->Status, 0);
}

TEST_F(Chunk, EveryPropertyRowReadsAndRefusesAsItShould) {
  const char* rows[] = {
      "AccentSensitive", "ActionFormula", "AnchorText", "AttachmentMD5", "ButtonText", "Bytes",
      "BytesOfText", "CaseSensitive", "CellBorderColor", "CellBorderStyle", "CellColor",
      "CellIsMerged", "Chars", "ComplexText", "ContainsSomething", "ContainsText", "Definition",
      "Exists", "FileName", "FileSize", "FirstRecord", "Font", "FontColor", "FontFace",
      "ForbiddenContent", "GraphicAltText", "GraphicExt", "GraphicFormat", "GraphicHeight",
      "GraphicHeightPX", "GraphicLen", "GraphicMD5", "GraphicOffset", "GraphicRatio",
      "GraphicStorage", "GraphicUnit", "GraphicUnitAbbrev", "GraphicWidth", "GraphicWidthPX",
      "HideFormula", "HotspotBorder", "ImageInPixels", "InsideHotspot", "LanguageTag",
      "LastRecord", "LinkAnchorText", "LinkHintServer", "LinkNoteUniversalID", "LinkPopupText",
      "LinkReplicaID", "LinkURL", "LinkViewUniversalID", "ListType", "MaxRightMargin",
      "MinLeftMargin", "OLEFileName", "OnlyAttachments", "OriginalFileName", "PABID",
      "ParagraphStyle", "ParagraphType", "PassthruHTML", "PointSize", "PopupText", "RecordType",
      "RegularExpression", "ResourceName", "RichTextLen", "RichTextMD5", "RowCycleMilliseconds",
      "RowLabel", "SearchWordBoundaries", "SectionTitle", "SetImpliedProperties",
      "SimpleParagraphStyle", "StyleName", "SubformName", "TableBodyColor", "TableBorderEffects",
      "TableColor", "TableColorStyle", "TableFit", "TableFitToWindow", "TableType",
      "TargetColumn", "TargetFrame", "TargetNth", "TargetRow", "TargetType", "Text",
      "TextAttributes", "TextDirection", "TextLen", "TextMD5", "TextWildcards",
      "UnformattedText", "UnzoomedDefinition", "Words"};
  // Guards the list itself: a name dropped or added by accident shows up here before the loop
  // runs.
  ASSERT_EQ(std::size(rows), 98u);
  auto chunk = Define("Text 1");
  // Snapshot of the note's values, compared after the loop and again after the refused sets, since
  // neither may change the note.
  const auto before = NoteValues(item);
  for (const char* row : rows) {
    char buffer[64];
    // Filling the buffer with x makes a missing or misplaced terminator visible, because the
    // length measured below would then differ from the returned one.
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 8 leaves 7 characters and the terminator, so longer values must be cut and the
    // returned length must count what was written, not the full value.
    WORD n = chunk->GetPropertyText(row, buffer, 8);
    EXPECT_LE(n, 7) << row;
    EXPECT_EQ(std::strlen(buffer), n) << row;
    EXPECT_EQ(chunk->Status == 0 || chunk->Status == 1028, true) << row;
  }
  EXPECT_EQ(NoteValues(item), before);
  // Capture starts just before the two refused sets, so exactly two messages are expected, in call
  // order.
  nrt_test::CaptureMessages();
  EXPECT_FALSE(chunk->SetPropertyText("FirstRecord", "3", 0));
  EXPECT_FALSE(chunk->SetPropertyNumber("ImageInPixels", 1));
  auto messages = nrt_test::Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Quarn: Unable to set read-only property 'FirstRecord'");
  EXPECT_EQ(messages[1], "Quarn: No handler enabled to set property 'ImageInPixels'");
  // The Name=value form honours the same rows.
  EXPECT_FALSE(chunk->SetPropertyText("FirstRecord=3", nullptr, 0));
  EXPECT_FALSE(chunk->SetPropertyText("Nothing here", nullptr, 0));
  EXPECT_FALSE(chunk->SetPropertyText("Unknown", "1", 0));
  // An action formula that does not compile sets nothing.
  EXPECT_FALSE(chunk->SetPropertyText("ActionFormula", "@(", 0));
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(Chunk, FilteredPropertyText) {
  auto chunk = Define("Text 2");
  char buffer[256];
  // The pattern picks "2" out of "Text 2", and the return value is the length of the filtered
  // text, 1.
  EXPECT_EQ(chunk->GetPropertyText("Definition", buffer, sizeof buffer, "\\d+", nullptr), 1);
  EXPECT_STREQ(buffer, "2");
  EXPECT_STREQ(chunk->Definition, "Text 2");
  auto all = Define("Table *");
  // Occurrences past the last read 0, which the pattern leaves out.
  all->GetPropertyText("FirstRecord", buffer, sizeof buffer, "[1-9][0-9]*", ",");
  auto fixture = FixtureRecords();
  // The separator follows every match, the last one included, so the expected list ends in a
  // comma.
  std::string expected = std::to_string(NumberOf(fixture, "t1")) + "," +
                         std::to_string(NumberOf(fixture, "t2")) + "," +
                         std::to_string(NumberOf(fixture, "t3")) + ",";
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_STREQ(all->Definition, "Table *");
  // Reading through a * definition visits the tables one by one. Afterwards the chain must hold no
  // number again, or the next read would cover one table instead of all.
  EXPECT_EQ(all->state->DefinitionChain->numberCount, 0);
  // A pattern that does not compile reads the plain text.
  EXPECT_EQ(chunk->GetPropertyText("Definition", buffer, sizeof buffer, "(", nullptr), 6);
  // The full text "Text 2" comes back, 6 characters, and no half-built pattern may stay behind in
  // the chunk's state.
  EXPECT_EQ(chunk->state->CompiledRegex, nullptr);
}

TEST_F(Chunk, PassthruHtmlMarkingSetAndTidied) {
  auto chunk = Define("Text 'Intro text'");
  EXPECT_TRUE(chunk->SetPropertyNumber("PassthruHTML", 1));
  EXPECT_EQ(chunk->GetPropertyNumber("PassthruHTML"), 1);
  ExpectSound(item);
  auto records = NoteRecords(item);
  // Indexes count from 0 here: the opening marker is the third record and the closing one the
  // fifth, with one record between them.
  EXPECT_EQ(records[2].signature, 0xFFCC);
  EXPECT_EQ(records[4].signature, 0xFFCD);
  // Switching off takes away the markers inside the chunk: here the whole item's.
  auto whole = Define("Everything");
  EXPECT_TRUE(whole->SetPropertyText("PassthruHTML", "0", 0));
  // The first chunk was defined before the markers went away, yet it must see the item as it is
  // now.
  EXPECT_EQ(chunk->GetPropertyNumber("PassthruHTML"), 0);
  for (const Rec& r : NoteRecords(item)) EXPECT_NE(r.signature, 0xFFCC);
  ExpectSound(item);
}

TEST_F(Chunk, EventTextsAndCallbacks) {
  TolvaRTChunk chunk(session.get(), item);
  // The length argument decides, not the terminator: 3 of the 6 characters are kept.
  chunk.SetEventRetString(2, "abcdef", 3);
  EXPECT_STREQ(chunk.EventretString2, "abc");
  // Number 7 has no string to set, and the call reports that as 4 in EventRetshort1. The 5 planted
  // first proves that the call wrote it.
  chunk.EventRetshort1 = 5;
  chunk.SetEventRetString(7, "x", 1);
  EXPECT_EQ(chunk.EventRetshort1, 4);
  chunk.CleanupEventRetString(2);
  EXPECT_EQ(chunk.EventretString2, nullptr);
  // The handlers are plain function pointers, so their lambdas cannot capture; static variables
  // carry the results out.
  static std::string seen;
  static UNIVERSALNOTEID note{};
  chunk.SetActOnText([](TolvaRTChunk*, const char* text, WORD length) -> WORD {
    seen.assign(text, length);
    return 0;
  });
  chunk.RaiseActOnText("hello", 5);
  EXPECT_EQ(seen, "hello");
  // Raised before any handler is set, which must simply do nothing.
  chunk.RaiseQueryLinkData(nullptr, 0, 1, "0123456789ABCDEF", "", "", nullptr, nullptr, nullptr);
  chunk.state->QueryLinkData = [](TolvaRTChunk*, WORD, const char*, WORD, const TIMEDATE* r,
                                  const UNIVERSALNOTEID*, const UNIVERSALNOTEID* n, const char*,
                                  WORD, const char*, WORD, const char*, WORD) -> WORD {
    note = *n;
    seen = std::to_string(r->Innards[1]);
    return 0;
  };
  chunk.RaiseQueryLinkData(nullptr, 0, 1, "00000010000000FF", "",
                           "0123456789ABCDEF0123456789ABCDE", nullptr, nullptr, nullptr);
  // The first eight of the sixteen hex digits, 00000010, land in Innards[1], and hex 10 is 16.
  EXPECT_EQ(seen, "16");
  // This note ID has 31 digits, one short of 32. It must reach the handler as zeros, not as a
  // partly read ID.
  EXPECT_EQ(note.File.Innards[0] | note.File.Innards[1] | note.Note.Innards[0], 0u);
  chunk.RaiseQueryLinkData(nullptr, 0, 1, "", "", "0123456789ABCDEF0123456789ABCDEF", nullptr,
                           nullptr, nullptr);
  // With all 32 digits present the ID is read; Note.Innards[0] takes the last eight, 89ABCDEF.
  EXPECT_EQ(note.Note.Innards[0], 0x89ABCDEFu);
  EXPECT_EQ(chunk.RaiseReplaceHTMLScripting("a", "b", "c", "d", "e"), 0);
}

TEST_F(Chunk, DeletingTheItemsOwnChunkClearsItsPointer) {
  TolvaRTChunk* whole = item->chunk;
  if (!whole) whole = item->chunk = item->DefineChunk("Everything");
  ASSERT_NE(whole, nullptr);
  auto other = Define("Table 1");
  // Deleting a different chunk of the same item must leave the item's own pointer alone.
  other.reset();
  EXPECT_EQ(item->chunk, whole);
  // The destructor has to clear item->chunk, otherwise the item would keep pointing at freed
  // memory.
  delete whole;
  EXPECT_EQ(item->chunk, nullptr);
}

TEST_F(Chunk, ComparisonSettings) {
  size_t itemsBefore = 0;
  for (TolvaRTItem* i = session->itemList; i; i = i->nextItem) ++itemsBefore;
  {
    TolvaRTComparison comparison(session.get());
    EXPECT_EQ(comparison.Limit, 999);
    EXPECT_STREQ(comparison.DeletedMarker, "(-)");
    EXPECT_STREQ(comparison.InsertedMarker, "(+)");
    EXPECT_STREQ(comparison.DeletedFont, "RED +STRIKETHROUGH");
    EXPECT_STREQ(comparison.InsertedFont, "BLUE");
    // The control form of the marker has a byte of value 2 after the bracket; the escape ends at
    // the minus sign, which is no hex digit.
    EXPECT_STREQ(comparison.DeletedMarkerControl, "(\x02-)");
    EXPECT_STREQ(comparison.RowsIncreased, "** The number of rows has increased **");
    EXPECT_EQ(comparison.options[3], 1);
    EXPECT_EQ(comparison.flag, 1u);
  }
  size_t itemsAfter = 0;
  for (TolvaRTItem* i = session->itemList; i; i = i->nextItem) ++itemsAfter;
  // The comparison went out of scope before this count, so the three items it added stay on the
  // session's list after it is gone.
  EXPECT_EQ(itemsAfter, itemsBefore + 3);
}

}  // namespace
}  // namespace engine_test
