// Modifying passes: the 4.107-family content at a chunk's start and end, record by record,
// and the pass's refusals and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/actions.h"
#include "engine_fixture.h"
#include "platform/formula/formula.h"
#include "platform/log.h"
#include "records/consolidate.h"
#include "records/le.h"
#include "records/records.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kText = 0xFF85, kPara = 129, kRef = 131, kDef = 0xFF82;

std::string TextOf(const Rec& r) {
  return r.bytes.size() >= 8 ? std::string(r.bytes.begin() + 8, r.bytes.end()) : "";
}

class Pass : public EngineTest {
 protected:
  // A body of one paragraph definition, its reference and a text run.
  TolvaRTItem* SmallItem(const std::string& text = "Hello") {
    return Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText(text)}));
  }
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
};

TEST_F(Pass, AppendTextAtTheEndJoinsTheLastParagraph) {
  TolvaRTItem* item = SmallItem();
  auto chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendText("abc", 3, nullptr), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Signatures(records), (std::vector<WORD>{kDef, kRef, kText, kText}));
  EXPECT_EQ(TextOf(records[3]), "abc");
  EXPECT_EQ(item->Modified, 1);
  ExpectSound(item);
  // An empty text is an empty run; pass-through HTML is bracketed by its markers.
  EXPECT_EQ(chunk->AppendText("", 0, nullptr), 0);
  EXPECT_EQ(NoteRecords(item).back().bytes.size(), 8u);
  EXPECT_EQ(chunk->AppendPassthruHTML("<b>", 3, nullptr), 0);
  records = NoteRecords(item);
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[records.size() - 4].signature, 0xFFCC);
  EXPECT_EQ(TextOf(records[records.size() - 3]), "<b>");
  EXPECT_EQ(records[records.size() - 2].signature, 0xFFCD);
  // An item never ends on anything but a text run.
  EXPECT_EQ(records.back().bytes.size(), 8u);
  ExpectSound(item);
}

// A text appended where a paragraph goes on is that paragraph's: its definition and reference
// are written only where the text begins a paragraph (after a paragraph record, a definition
// or a reference).
TEST_F(Pass, AppendTextStatesTheParagraphSettingsOnlyWhereTheTextBeginsAParagraph) {
  const std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1), CdText("one"),
                                      CdRecord(153).SizeTo(28),  CdParagraph(),
                                      CdPabReference(1),         CdText("two")};
  struct Case {
    const char* definition;
    std::vector<WORD> expected;
    size_t appended;  // index of the new run
  } cases[] = {
      // Before the paragraph record that ends the chunk: the paragraph goes on.
      {"Paragraph 1", {kDef, kRef, kText, 153, kText, kPara, kRef, kText}, 4},
      // Between a run and a picture of one paragraph.
      {"Text 1", {kDef, kRef, kText, kText, 153, kPara, kRef, kText}, 3},
      // At the item's end: the last paragraph goes on.
      {"Paragraph 2", {kDef, kRef, kText, 153, kPara, kRef, kText, kText}, 7},
      // After the paragraph record: a paragraph begins, in the settings in force.
      {"Record 5", {kDef, kRef, kText, 153, kPara, kDef, kRef, kText, kRef, kText}, 7},
      // After a definition: its reference first (the definition written again, as it changed
      // since the pass last wrote one).
      {"Record 1", {kDef, kDef, kRef, kText, kRef, kText, 153, kPara, kRef, kText}, 3},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody(body));
    auto chunk = Chunk(item, c.definition);
    EXPECT_EQ(chunk->AppendText("abc", 3, nullptr), 0) << c.definition;
    auto records = NoteRecords(item);
    EXPECT_EQ(Signatures(records), c.expected) << c.definition;
    ASSERT_LT(c.appended, records.size()) << c.definition;
    EXPECT_EQ(TextOf(records[c.appended]), "abc") << c.definition;
    ExpectSound(item);
  }
}

// Appending again and again to a paragraph adds one run a call, in order, and leaves every
// other record as it was.
TEST_F(Pass, RepeatedAppendsToAParagraphAddOnlyTheirRuns) {
  TolvaRTItem* item =
      Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("one"), CdParagraph(),
                       CdPabReference(1), CdText("two")}));
  const auto before = NoteRecords(item);
  auto chunk = Chunk(item, "Paragraph 1");
  const std::vector<std::string> texts = {" a", " b", " c", " d", " e"};
  for (const std::string& t : texts)
    ASSERT_EQ(chunk->AppendText(t.c_str(), static_cast<WORD>(t.size()), nullptr), 0) << t;
  const auto after = NoteRecords(item);
  ASSERT_EQ(after.size(), before.size() + texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(after[3 + i].signature, kText);
    EXPECT_EQ(TextOf(after[3 + i]), texts[i]);
    EXPECT_EQ(std::memcmp(after[3 + i].bytes.data() + 4, before[2].bytes.data() + 4, 4), 0)
        << "the font of the run before";
  }
  for (size_t i = 0; i < before.size(); ++i) {
    const size_t j = i < 3 ? i : i + texts.size();
    EXPECT_EQ(after[j].bytes, before[i].bytes) << "record " << i + 1;
  }
  char words[64] = {};
  chunk->GetTextValue(nullptr, words, sizeof words, 1, nullptr);
  EXPECT_STREQ(words, "one a b c d e");
  ExpectSound(item);
}

TEST_F(Pass, InsertTextAtTheStartOfSeveralChunks) {
  struct Case {
    const char* definition;
    std::vector<WORD> expected;
    size_t inserted;  // index of the new run
  };
  const std::vector<CdRecord> body = {
      CdPabDefinition(1, 82), CdPabReference(1), CdText("lead"),
      CdTableBegin(),         CdTableCell(0, 0), CdText("a"),
      CdTableCell(0, 1),      CdText("b"),       CdTableCell(1, 0),
      CdText("c"),            CdTableCell(1, 1), CdText("d"),
      CdTableEnd(),           CdParagraph(),     CdHotspotBegin(12, 0, "", sig::kV4HotspotBegin),
      CdText("sec"),          CdHotspotEnd(sig::kV4HotspotEnd), CdText("tail")};
  const Case cases[] = {
      // Inside a run's paragraph: the text goes just before the run.
      {"Text 'lead'", {kDef, kRef, kText, kText}, 2},
      // At a table: the text, then a paragraph and the settings in force.
      {"Table 1", {kDef, kRef, kText, kText, kPara, kDef, kRef, 163}, 3},
      // Table 1; Row 2; Column 2 starts at its cell record: the text goes inside the cell.
      {"Table 1; Row 2; Column 2", {164, kText, kText, 165}, 1},
      // Inside a section: the first record of the content is a run.
      {"Inside Section 1", {0xFFAD, kText, kText}, 1},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody(body));
    auto chunk = Chunk(item, c.definition);
    ASSERT_EQ(chunk->InsertText("new", 3, nullptr), 0) << c.definition;
    EXPECT_EQ(chunk->AppendMode, 1u);
    auto records = NoteRecords(item);
    // Find the new run and compare the records around it.
    size_t at = 0;
    while (at < records.size() && TextOf(records[at]) != "new") ++at;
    ASSERT_LT(at, records.size()) << c.definition;
    ASSERT_GE(at, c.inserted) << c.definition;
    std::vector<WORD> window;
    for (size_t i = at - c.inserted; i < records.size() && window.size() < c.expected.size(); ++i)
      window.push_back(records[i].signature);
    EXPECT_EQ(window, c.expected) << c.definition;
    ExpectSound(item);
  }
}

TEST_F(Pass, InsertTextIntoAChunkOpenAtTheItemsEnd) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("one"),
                                       CdTableBegin(), CdTableCell(0, 0), CdText("a"),
                                       CdTableEnd(), CdText("after")}));
  auto chunk = Chunk(item, "After Table 1");
  ASSERT_EQ(chunk->InsertText("new", 3, nullptr), 0);
  auto records = NoteRecords(item);
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(TextOf(records[7]), "new");
  EXPECT_EQ(TextOf(records[8]), "after");
  ExpectSound(item);
}

// A table nested in the first one is the second table, but its end is not the first one's:
// what follows Table 1 begins after the outer end, and Table 2's after the inner one.
TEST_F(Pass, AfterATableThatHoldsATable) {
  const struct {
    const char* definition;
    const char* before;  // the text of the run the new one lands before
  } cases[] = {{"After Table 1", "after"}, {"After Table 2", "right"}};
  for (const auto& c : cases) {
    TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("one"), CdTableBegin(),
                                         CdTableCell(0, 0), CdTableBegin(0, true), CdTableCell(0, 0, 1, 1, 0, 0, true),
                                         CdText("inner"), CdTableEnd(true), CdText("right"), CdTableEnd(),
                                         CdText("after")}));
    auto chunk = Chunk(item, c.definition);
    ASSERT_EQ(chunk->InsertText("new", 3, nullptr), 0) << c.definition;
    const auto records = NoteRecords(item);
    size_t at = 0;
    while (at < records.size() && TextOf(records[at]) != "new") ++at;
    ASSERT_LT(at + 1, records.size()) << c.definition;
    EXPECT_EQ(TextOf(records[at + 1]), c.before) << c.definition;
    ExpectSound(item);
  }
}

TEST_F(Pass, NewLinesAndTabs) {
  TolvaRTItem* item = SmallItem();
  auto chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendNewLines(3, 1), 0);
  auto records = NoteRecords(item);
  ASSERT_EQ(records.size(), 7u);  // and the closing empty run
  EXPECT_EQ(records[3].bytes.size(), 11u);
  EXPECT_EQ(records[3].bytes[8], 0);
  EXPECT_EQ(records[4].signature, kPara);
  EXPECT_EQ(records[5].signature, kRef);
  EXPECT_EQ(chunk->AppendNewLines(40, 0), 0);
  EXPECT_EQ(NoteRecords(item).back().bytes.size(), 8u + 32u);
  EXPECT_EQ(chunk->AppendTabs(2), 0);
  EXPECT_EQ(TextOf(NoteRecords(item).back()), "\t\t");
  // At the item's start the run goes into the first paragraph, past its definition.
  EXPECT_EQ(chunk->InsertTabs(0), 0);
  EXPECT_EQ(NoteRecords(item)[2].bytes.size(), 8u);
  ExpectSound(item);
}

TEST_F(Pass, AppendParagraphWithAHideFormula) {
  const std::string formula = "@IsNewDoc";
  std::string compiled;
  ASSERT_EQ(formula::CompileFormula(formula, "", &compiled), 0);
  TolvaRTItem* item = SmallItem();
  auto chunk = Chunk(item, "Everything");
  EXPECT_TRUE(chunk->AppendParagraph("LeftMargin=2 Justify=Center", nullptr, formula.c_str(),
                                     static_cast<WORD>(formula.size())));
  auto records = NoteRecords(item);
  EXPECT_EQ(Signatures(records),
            (std::vector<WORD>{kDef, kRef, kText, kPara, kDef, 0xFFBB, kRef, kText}));
  const Bytes& def = records[4].bytes;
  EXPECT_EQ(WordAt(def.data(), 4), 2);  // the next id after the item's highest
  EXPECT_TRUE(WordAt(def.data(), 62) & 0x0800);
  EXPECT_EQ(WordAt(def.data(), 14), 2880);
  EXPECT_EQ(WordAt(def.data(), 6), 3);
  const Bytes& hide = records[5].bytes;
  const size_t length = compiled.size() + 14 + (compiled.size() & 1);
  EXPECT_EQ(hide.size(), length);
  EXPECT_EQ(WordAt(hide.data(), 2), length);
  EXPECT_EQ(WordAt(hide.data(), 4), 2);
  EXPECT_EQ(std::string(hide.begin() + 14, hide.begin() + 14 + compiled.size()), compiled);
  EXPECT_EQ(WordAt(records[6].bytes.data(), 2), 2);
  ExpectSound(item);
  // A formula that does not compile runs no pass.
  auto before = NoteValues(item);
  EXPECT_FALSE(chunk->AppendParagraph("", nullptr, "@(", 2));
  EXPECT_EQ(chunk->Status, 257);
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(Pass, HideRecordOfAnOddLengthFormulaIsPadded) {
  // Compiled formulas here are of even length; the pass takes any compiled bytes the method
  // leaves in the session, so an odd length is handed to it directly.
  TolvaRTItem* item = SmallItem();
  auto chunk = Chunk(item, "Everything");
  std::memcpy(session->returnBuffer, "ABCDE", 5);
  session->returnLength = 5;
  chunk->AlterRichText(action::kAppendParagraph, 0, 0, 0, 0, "", nullptr, nullptr, nullptr);
  session->returnLength = 0;
  ASSERT_EQ(chunk->Status, 0);
  auto records = NoteRecords(item);
  ASSERT_EQ(records[5].signature, 0xFFBB);
  EXPECT_EQ(records[5].bytes.size(), 20u);
  EXPECT_EQ(WordAt(records[5].bytes.data(), 2), 20);
  EXPECT_EQ(std::string(records[5].bytes.begin() + 14, records[5].bytes.end()),
            std::string("ABCDE\0", 6));
  EXPECT_TRUE(WordAt(records[4].bytes.data(), 62) & 0x0800);
  ExpectSound(item);
}

TEST_F(Pass, InsertParagraphAtTheFirstAndALaterRecord) {
  TolvaRTItem* item = SmallItem();
  auto first = Chunk(item, "Paragraph 1");
  EXPECT_TRUE(first->InsertParagraph("", nullptr, nullptr, 0));
  EXPECT_EQ(Signatures(NoteRecords(item)),
            (std::vector<WORD>{kDef, kRef, kText, kPara, kDef, kRef, kText}));
  auto later = Chunk(item, "Text 'Hello'");
  EXPECT_TRUE(later->InsertParagraph("", nullptr, nullptr, 0));
  auto records = NoteRecords(item);
  EXPECT_EQ(Signatures(records),
            (std::vector<WORD>{kDef, kRef, kText, kPara, kDef, kRef, kPara, kDef, kRef, kText,
                               kText}));
  EXPECT_EQ(WordAt(records[7].bytes.data(), 4), 3);
  ExpectSound(item);
}

TEST_F(Pass, PageBreakAndAnchor) {
  TolvaRTItem* item = SmallItem();
  auto chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendPageBreak(), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Signatures(records),
            (std::vector<WORD>{kDef, kRef, kText, kPara, kDef, kRef, kText, kPara, kText}));
  EXPECT_EQ(records[4].bytes.size(), 70u);
  EXPECT_EQ(WordAt(records[4].bytes.data(), 62), 0x0101);
  EXPECT_EQ(WordAt(records[4].bytes.data(), 4), 2);
  auto breaks = Chunk(item, "PageBreak 1");
  EXPECT_TRUE(breaks->Exists());
  EXPECT_EQ(chunk->AppendAnchor("mark1", 5), 0);
  records = NoteRecords(item);
  ASSERT_GE(records.size(), 3u);
  const Rec& anchor = records[records.size() - 2];
  EXPECT_EQ(anchor.signature, 0xFFCB);
  EXPECT_EQ(anchor.bytes.size(), 16u);
  EXPECT_EQ(WordAt(anchor.bytes.data(), 4), 5);
  EXPECT_EQ(std::string(anchor.bytes.begin() + 10, anchor.bytes.begin() + 15), "mark1");
  EXPECT_EQ(records[records.size() - 3].bytes.size(), 8u);
  EXPECT_EQ(chunk->InsertAnchor("z", 1), 0);
  records = NoteRecords(item);
  EXPECT_EQ(records[2].signature, 0xFFCB);  // in the first paragraph, past its definition
  EXPECT_EQ(records[3].signature, kText);
  // A long anchor is written at its own size.
  std::string longName(5000, 'n');
  EXPECT_EQ(chunk->AppendAnchor(longName.c_str(), static_cast<WORD>(longName.size())), 0);
  records = NoteRecords(item);
  EXPECT_EQ(records[records.size() - 2].bytes.size(), 5010u);
  ExpectSound(item);
}

TEST_F(Pass, RefusedCodesLeaveTheNoteUntouched) {
  TolvaRTItem* item = SmallItem();
  auto chunk = Chunk(item, "Everything");
  auto before = NoteValues(item);
  for (WORD code : {WORD(0), WORD(96), WORD(2300), WORD(2450), WORD(2900)}) {
    chunk->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->Status, 1028) << code;
    EXPECT_EQ(chunk->ExtendedCode, 20017) << code;
  }
  // A sub-definition that does not parse runs no pass either.
  chunk->AlterRichText(action::kAppendText, 0, 1, 0, 0, "x", nullptr, "Row", nullptr);
  EXPECT_EQ(chunk->Status, 1028);
  EXPECT_EQ(NoteValues(item), before);
  EXPECT_EQ(item->Modified, 0);
}

TEST_F(Pass, IncompleteListRefusesChangesAndStillAnswersQueries) {
  CdRecord bad = CdText("broken");
  bad.ClaimLength(static_cast<DWORD>(bad.length() + 10));
  NOTEID id = AddDamagedBody({StoredRecords({CdPabDefinition(1, 82), CdPabReference(1),
                                            CdText("kept"), bad}),
                             StoredRecords({CdParagraph(), CdText("next")})});
  TolvaRTItem* item = Connect(id);
  auto before = NoteValues(item);
  auto chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendText("x", 1, nullptr), 265);
  EXPECT_EQ(NoteValues(item), before);
  EXPECT_TRUE(chunk->Exists());
  EXPECT_EQ(chunk->Status, 0);
}

TEST_F(Pass, InvalidSignatureFailsAModifyingPassWithTwoLogLines) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                       CdRecord(80).AddWord(0), CdText("b")}));
  auto before = NoteValues(item);
  auto chunk = Chunk(item, "Everything");
  nrt_test::ClearLog();
  EXPECT_EQ(chunk->AppendText("x", 1, nullptr), 257);
  auto lines = nrt_test::LogLines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Invalid RT record type of 80");
  EXPECT_EQ(lines[1].rfind("Error in note ", 0), 0u);
  EXPECT_EQ(lines[1].size(), std::string("Error in note !").size() + 32);
  EXPECT_EQ(NoteValues(item), before);
  // Reading is not refused.
  EXPECT_TRUE(chunk->Exists());
}

// Whatever an action does, the item it leaves passes the record-stream check: a pass whose
// records would break a rule is refused with the reason (1027, secondary 20022; the method's
// own where it knows the rule) and nothing is written. An item that was already unsound is edited where the edit adds no fault, and
// refused where it adds one.
TEST_F(Pass, AnEditThatWouldLeaveTheItemUnsoundIsRefused) {
  auto begin = [](WORD type) { return CdRecord(221).AddWord(0).AddWord(type); };
  auto end = [](WORD type) { return CdRecord(222).AddWord(0).AddWord(type); };
  const std::vector<CdRecord> sound = {CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                       begin(kText), CdText("b"), end(kText), CdText("c")};
  const std::vector<CdRecord> linked = {
      CdPabDefinition(1, 82), CdPabReference(1), CdText("a"), begin(0xFFAD),
      CdHotspotBegin(11, 0, "", sig::kV4HotspotBegin), CdText("in"),
      CdHotspotEnd(sig::kV4HotspotEnd), end(0x00AE), CdText("c")};
  const auto copyLink = [](TolvaRTChunk* c) {
    std::unique_ptr<TolvaRTChunk> link(c->item->DefineChunk("Hotspot 1"));
    return c->AppendRTChunk(link.get(), 0);
  };
  // Rich text holding a link is refused by the copy itself, before the pass's check.
  static const char kLinkInLink[] =
      "Rich text item 'Body': rich text holding a link, hotspot or section cannot go inside a link "
      "or hotspot, and the chunk lies inside one; nothing was changed";
  struct Case {
    const char* name;
    std::vector<CdRecord> records;
    const char* definition;
    std::function<WORD(TolvaRTChunk*)> edit;
    const char* message;  // null: done
  } cases[] = {
      // A removal keeps the END of a bracket begun before its chunk.
      {"a bracket's END asked for", sound, "Record 5", [](TolvaRTChunk* c) { return c->Remove(); },
       nullptr},
      {"a link copied into a link", linked, "Inside Hotspot 1", copyLink, kLinkInLink},
      {"damaged, edited elsewhere", {CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                                     begin(108), CdFixedRecord(108), CdText("in a layer")},
       "Everything", [](TolvaRTChunk* c) { return c->AppendText("more", 4, nullptr); }, nullptr},
      {"damaged, made worse",
       {CdPabDefinition(1, 82), CdPabReference(1), CdText("a"), begin(0xFFAD),
        CdHotspotBegin(11, 0, "", sig::kV4HotspotBegin), CdText("in"),
        CdHotspotEnd(sig::kV4HotspotEnd), end(0x00AE), begin(108), CdFixedRecord(108),
        CdText("in a layer")},
       "Inside Hotspot 1", copyLink, kLinkInLink},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody(c.records));
    const auto before = NoteValues(item);
    auto chunk = Chunk(item, c.definition);
    nrt_test::CaptureMessages();
    const WORD st = c.edit(chunk.get());
    if (!c.message) {
      EXPECT_EQ(st, 0) << c.name;
      EXPECT_NE(NoteValues(item), before) << c.name;
      continue;
    }
    EXPECT_EQ(st, ERR_STRUCTURE) << c.name;
    EXPECT_EQ(chunk->ExtendedCode, 20022) << c.name;
    EXPECT_EQ(NoteValues(item), before) << c.name;
    const auto messages = nrt_test::Messages();
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_EQ(messages.back(), c.message) << c.name;
  }
}

TEST_F(Pass, ParagraphIdsPastTheLastFail) {
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(0xFFFF, 82), CdPabReference(0xFFFF),
                                       CdText("a")}));
  auto before = NoteValues(item);
  auto chunk = Chunk(item, "Everything");
  EXPECT_FALSE(chunk->AppendParagraph("", nullptr, nullptr, 0));
  EXPECT_EQ(chunk->Status, 1033);
  EXPECT_EQ(NoteValues(item), before);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

using namespace tolva_test;

// A rendering consolidates alike paragraph definitions in the item's loaded list; a modifying
// pass after it reads the item's own records again, so the stored ids stay the item's.
TEST_F(Pass, AModifyingPassAfterAConsolidationKeepsTheItemsIds) {
  auto def = [](WORD id, WORD tab) {
    return tolva_test::CdPabDefinition(id, 70, 1440, 0, 1440).SetWord(20, 1).SetWord(22, tab);
  };
  TolvaRTItem* item = Connect(AddBody({def(1, 1440), CdPabReference(1), CdText("a"), def(2, 720),
                                       CdPabReference(2), CdText("b")}));
  auto refs = [&] {
    std::vector<WORD> ids;
    for (const Rec& r : NoteRecords(item))
      if (r.signature == kRef) ids.push_back(ReadWordLE(r.bytes.data(), 2));
    return ids;
  };
  ASSERT_EQ(refs(), (std::vector<WORD>{1, 2}));
  if (!item->state->loadedList)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  ParagraphTables tables{};
  ASSERT_EQ(ConsolidateParagraphList(session.get(), item->state->loadedList, &tables), NOERROR);
  ASSERT_TRUE(RecordListRewrittenForRendering(item->state->loadedList));
  ReleaseParagraphTables(session.get(), &tables);

  auto chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->AppendText("c", 1, nullptr), 0);
  EXPECT_EQ(refs(), (std::vector<WORD>{1, 2}));
  EXPECT_FALSE(RecordListRewrittenForRendering(item->state->loadedList));
  ExpectSound(item);
}

}  // namespace
}  // namespace engine_test
