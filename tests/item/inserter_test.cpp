// The record inserter on a prepared pass context: each action's source, paragraph ids renumbered
// past the target's (equal definitions reused), faces re-pointed, links made self-contained,
// fields written again, table rows rebuilt from column strings, and the refusals.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/context.h"
#include "item/fieldtext.h"
#include "item/inserter.h"
#include "item_fixture.h"
#include "item_records.h"
#include "support/view_support.h"
#include "records/build_image.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "records/writer.h"

namespace {

using namespace item_test;
using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdParagraph;
using tolva_test::CdText;
using tolva_test::CompositeValue;
using tolva_test::FontId;

// A definition told apart by its left margin.
CdRecord Definition(WORD id, WORD left) { return CdPabDefinition(id, 70, left, 0, left); }

// A field record named `name` (no formulas, no description).
CdRecord Field(const std::string& name) {
  CdRecord field(SIG_CD_FIELD);
  field.SizeTo(36).SetWord(30, static_cast<WORD>(name.size())).AddText(name);
  return field;
}

class Inserter : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    context.reset(new ProcessingContext{});
  }
  void TearDown() override {
    if (target && target->state && target->state->outputList) {
      FreeRecordList(session.get(), target->state->outputList);
      target->state->outputList = nullptr;
    }
    chunk = nullptr;
    target.reset();
    targetNote.Close();
    ItemTest::TearDown();
  }

  // The target: Body of a new document holding `records`, loaded, with the whole-item chunk.
  void Target(const std::vector<CdRecord>& records,
              const std::vector<std::pair<std::string, Bytes>>& more = {}) {
    std::vector<std::pair<std::string, Bytes>> items = more;
    items.push_back({"Body", CompositeValue(records)});
    targetId = AddDocument(items);
    targetNote = tolva_test::OpenNote(db, targetId);
    target = std::make_unique<TolvaRTItem>(session.get());
    ASSERT_EQ(target->ConnectBackend(targetNote, "Body", 0), 0);
    target->state->loadedList = LoadRichTextRecords(target.get(), nullptr, 0, nullptr, 0);
    chunk = target->chunk;
    Bind(context.get());
  }
  // A pass context writing into the target.
  void Bind(ProcessingContext* c) {
    c->session = session.get();
    c->writer.session = session.get();
    c->writer.item = target.get();
    c->writer.note = targetNote;
    c->writer.itemName = target->itemName;
  }

  // Runs the insertion into a fresh output list, after the records the pass wrote before
  // (`before`), and answers the records the insertion added.
  STATUS Insert(InsertRequest request, WORD base = 0, const std::vector<CdRecord>& before = {}) {
    if (!request.chunk) request.chunk = chunk;
    EXPECT_EQ(BeginOutputSegment(&context->writer), NOERROR);
    for (const CdRecord& r : before) {
      Bytes b = r.Stored();
      EXPECT_EQ(EmitRecord(b.data(), r.signature(), static_cast<WORD>(r.length()), &context->writer),
                NOERROR);
    }
    STATUS st = InsertRecordsFromSource(context.get(), base, request);
    EndOutputSegment(&context->writer);
    output.clear();
    size_t skip = before.size();
    for (RecordNode* n = target->state->outputList->first; n; n = n->next)
      if (skip == 0 || (--skip, false))
        output.push_back({n->signature, Bytes(n->bytes, n->bytes + n->length)});
    FreeRecordList(session.get(), target->state->outputList);
    target->state->outputList = nullptr;
    context->writer.segmentStart = nullptr;
    return st;
  }
  std::vector<WORD> Ids(WORD signature, size_t at) const {
    std::vector<WORD> ids;
    for (const Rec& r : output)
      if (r.signature == signature) ids.push_back(ReadWordLE(r.bytes.data(), at));
    return ids;
  }
  // A source document in the database for the actions that read the session state.
  void Lookup(const std::vector<std::pair<std::string, Bytes>>& items) {
    lookupNote = tolva_test::OpenNote(db, AddDocument(items));
    session->globals->designDatabase = db;
    session->globals->lookupNote = lookupNote;
  }

  std::unique_ptr<ProcessingContext> context;
  std::unique_ptr<TolvaRTItem> target;
  TolvaRTChunk* chunk = nullptr;
  NOTEID targetId = 0;
  tolva_test::Note targetNote;
  tolva_test::Note lookupNote;
  std::vector<Rec> output;
};

TEST_F(Inserter, DistinctDefinitionsKeepDistinctIdsAndEqualOnesAreReused) {
  // The target's highest id is 7; definitions 1 and 7 have margins 100 and 700.
  std::vector<CdRecord> mine;
  for (WORD id = 1; id <= 7; ++id) mine.push_back(Definition(id, WORD(id * 100)));
  Target(mine);
  // The source: 150 distinct definitions, then two equal to the target's 1 and 7.
  std::vector<CdRecord> body;
  for (WORD id = 1; id <= 150; ++id) {
    body.push_back(Definition(id, WORD(10000 + id)));
    body.push_back(CdPabReference(id));
    body.push_back(CdText("p"));
  }
  body.push_back(Definition(151, 100));
  body.push_back(CdPabReference(151));
  body.push_back(Definition(152, 700));
  body.push_back(CdPabReference(152));
  Lookup({{"Body", CompositeValue(body)}});

  ASSERT_EQ(Insert({.action = kActionAppendRTItem}, 7), 0);
  std::vector<WORD> definitions = Ids(SIG_CD_PABDEFINITION, 4);
  std::vector<WORD> references = Ids(SIG_CD_PABREFERENCE, 2);
  ASSERT_EQ(definitions.size(), 152u);
  for (WORD i = 0; i < 150; ++i) EXPECT_EQ(definitions[i], i + 1 + 8);
  EXPECT_EQ(definitions[150], 1);
  EXPECT_EQ(definitions[151], 7);
  EXPECT_EQ(references, definitions);
  // A body that opens with a definition gets a paragraph first.
  EXPECT_EQ(output.front().signature, SIG_CD_PARAGRAPH);
}

TEST_F(Inserter, WithoutABaseNoIdChangesAndTooHighAnIdIsRefused) {
  Target({Definition(1, 100)});
  Lookup({{"Body", CompositeValue({Definition(65000, 200), CdPabReference(65000)})}});
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}), 0);
  EXPECT_EQ(Ids(SIG_CD_PABDEFINITION, 4), std::vector<WORD>{65000});
  EXPECT_EQ(Insert({.action = kActionAppendRTItem}, 1000), ERR_NOT_FIT);
}

TEST_F(Inserter, AReferenceToAnEarlierDefinitionBringsItAlong) {
  Target({Definition(1, 100)});
  // The range starts after the definition its reference needs.
  Lookup({{"Body", CompositeValue({Definition(3, 900), CdPabReference(3), CdText("a"),
                                   CdPabReference(3), CdText("b")})}});
  TolvaRTItem source(session.get());
  ASSERT_EQ(source.ConnectBackend(lookupNote, "Body", 0), 0);
  session->globals->queryResult1 = 4;
  session->globals->queryResult2 = 5;
  ASSERT_EQ(Insert({.action = kActionAppendRTChunk, .otherChunk = source.chunk}, 1), 0);
  EXPECT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION,
                                                     SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
  EXPECT_EQ(Ids(SIG_CD_PABDEFINITION, 4), std::vector<WORD>{5});
  EXPECT_EQ(Ids(SIG_CD_PABREFERENCE, 2), std::vector<WORD>{5});
}

TEST_F(Inserter, ATextThatOpensWithAReferenceItDoesNotDefineGetsTheDefaultDefinition) {
  Target({Definition(1, 100)});
  Lookup({{"Body", CompositeValue({CdPabReference(4), CdText("x")})}});
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}, 1), 0);
  ASSERT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION,
                                                     SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
  EXPECT_EQ(ReadWordLE(output[1].bytes.data(), 14), 1440);
  EXPECT_EQ(Ids(SIG_CD_PABDEFINITION, 4), Ids(SIG_CD_PABREFERENCE, 2));
  // A text that opens with text gets no paragraph first.
  Lookup({{"Body", CompositeValue({CdText("x")})}});
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}), 0);
  EXPECT_EQ(SignaturesOf(output), std::vector<WORD>{SIG_CD_TEXT});
}

TEST_F(Inserter, ItemNameComesFromTheEnginePointerTheTextOrBody) {
  Target({CdText("t")});
  Lookup({{"Body", CompositeValue({CdText("body")})},
          {"Other", CompositeValue({CdText("other")})},
          {"Third", CompositeValue({CdText("third")})}});
  auto textOf = [&] { return std::string(output.back().bytes.begin() + 8, output.back().bytes.end()); };
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}), 0);
  EXPECT_EQ(textOf(), "body");
  ASSERT_EQ(Insert({.action = kActionAppendRTItem, .text = "Other"}), 0);
  EXPECT_EQ(textOf(), "other");
  char pointer[] = "Third";
  session->globals->enginePointer = pointer;
  ASSERT_EQ(Insert({.action = kActionAppendRTItem, .text = "Other"}), 0);
  EXPECT_EQ(textOf(), "third");
  session->globals->enginePointer = nullptr;
  ASSERT_EQ(Insert({.action = kActionLinkMatching, .text = "Other"}), 0);
  EXPECT_EQ(textOf(), "other");
}

TEST_F(Inserter, DesignBodiesAndLinksThroughFormLinks) {
  Target({CdText("t")});
  CdRecord link(SIG_CD_LINK2);
  link.AddWord(0);
  NOTEID form = AddDocument({{"$TITLE", TextValue("Memo")},
                             {"$Flags", TextValue("")},
                             {"$FormLinks", LinksValue({0xD4})},
                             {"$Body", CompositeValue({CdText("form"), link})}},
                            NOTE_CLASS_FORM);
  (void)form;
  AddDesign(NOTE_CLASS_FORM, "Part", "U", "subform");
  AddDesign(NOTE_CLASS_FORM, "Home", "W", "page");
  ASSERT_EQ(Insert({.action = kActionAppendFormBody, .text = "Memo"}), 0);
  ASSERT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_LINKEXPORT2}));
  EXPECT_EQ(output[1].bytes[4], 0xD4);
  ASSERT_EQ(Insert({.action = kActionAppendSubformBody, .text = "Part"}), 0);
  EXPECT_EQ(std::string(output.back().bytes.begin() + 8, output.back().bytes.end()), "subform");
  ASSERT_EQ(Insert({.action = kActionAppendPageBody, .text = "Home"}), 0);
  EXPECT_EQ(std::string(output.back().bytes.begin() + 8, output.back().bytes.end()), "page");
  EXPECT_NE(Insert({.action = kActionAppendPageBody, .text = "Nowhere"}), 0);
  EXPECT_NE(chunk->Status, 0);
  EXPECT_TRUE(output.empty());
  // A link whose table is missing is left out; the text goes in.
  AddDesign(NOTE_CLASS_FORM, "Bare", "", "");
  Target({CdText("t")});
  tolva_test::Note bare = tolva_test::OpenNote(db, AddDocument({{"$TITLE", TextValue("Bare2")},
                                                                 {"$Flags", TextValue("")},
                                                                 {"$Body", CompositeValue({link, CdText("after")})}},
                                                                NOTE_CLASS_FORM));
  ASSERT_EQ(Insert({.action = kActionAppendFormBody, .text = "Bare2"}), 0);
  EXPECT_EQ(SignaturesOf(output), std::vector<WORD>{SIG_CD_TEXT});
}

TEST_F(Inserter, ResourceImagesTakeTheirSizeAndWrap) {
  Target({CdText("t")});
  CdRecord graphic = tolva_test::CdFixedRecord(SIG_CD_GRAPHIC);
  CdRecord header = tolva_test::CdFixedRecord(SIG_CD_IMAGEHEADER);
  header.SetWord(8, 10).SetWord(10, 20);
  AddDocument({{"$TITLE", TextValue("logo.gif")},
               {"$Flags", TextValue("i")},
               {"$ImageData", CompositeValue({graphic, header})}},
              NOTE_CLASS_FORM);
  ASSERT_EQ(Insert({.action = kActionAppendResource,
                    .text = "logo.gif",
                    .imageProperties = "ImageWidth=64 ImageHeight=48 WrapText=wrapped"}),
            0);
  ASSERT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER}));
  EXPECT_EQ(output[0].bytes[24], 1);
  EXPECT_EQ(output[0].bytes[25] & 2, 2);
  EXPECT_EQ(ReadWordLE(output[1].bytes.data(), 8), 64);
  EXPECT_EQ(ReadWordLE(output[1].bytes.data(), 10), 48);
}

TEST_F(Inserter, FacesOfTheSourceAreRepointed) {
  Target({CdText("t")}, {{"$Fonts", FontsValue({{5, "Verdana"}})}});
  CdRecord field = Field("Price");
  field.SetDword(18, FontId(5));
  Lookup({{"$Fonts", FontsValue({{5, "Arial"}})},
          {"Body", CompositeValue({CdText("arial", FontId(5)), CdText("sans", FontId(1)), field})}});
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}), 0);
  ASSERT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_FIELD}));
  EXPECT_EQ(output[0].bytes[4], 6);
  EXPECT_EQ(output[1].bytes[4], 1);
  EXPECT_EQ(output[2].bytes[18], 6);
  EXPECT_EQ(session->globals->faceRemapCount, 0);
}

TEST_F(Inserter, AppendRowBuildsAnEmptyRowFromColumnStrings) {
  // A one-row, two-column table; the row's records are numbers 3 to 12.
  std::vector<CdRecord> table = {
      CdParagraph(), tolva_test::CdTableBegin(),
      tolva_test::CdTableCell(0, 0), CdParagraph(), CdPabReference(1), CdText("old a"),
      CdText("more"),
      tolva_test::CdTableCell(0, 1), CdParagraph(), CdPabReference(1), CdText("old b"),
      tolva_test::CdTableEnd()};
  Target(table);
  char first[] = "Text='new a' RowHeight=0.5 TabLabel='Tab' CellColor=red VertAlign=Bottom "
                 "BackgroundImage='sky.gif' CellHTMLClass='c1'";
  char second[] = "plain b";
  session->globals->tableTexts[0] = first;
  session->globals->tableTexts[1] = second;
  ASSERT_EQ(Insert({.action = kActionAppendRow, .firstRecord = 3, .lastRecord = 11}, 0,
                   {CdParagraph(), tolva_test::CdTableBegin(), tolva_test::CdTableCell(0, 0),
                    CdText("written"), tolva_test::CdTableCell(0, 1)}),
            0);
  session->globals->tableTexts[0] = session->globals->tableTexts[1] = nullptr;
  EXPECT_EQ(SignaturesOf(output),
            (std::vector<WORD>{SIG_CD_TABLECELL, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                               SIG_CD_TEXT, SIG_CD_TABLEROWHEIGHT, SIG_CD_TABLELABEL,
                               SIG_CD_TABLECELL_HREF2, SIG_CD_CELLBACKGROUNDDATA,
                               SIG_CD_TABLECELL_COLOR, SIG_CD_TABLECELL_IDNAME, SIG_CD_TEXT,
                               SIG_CD_TABLECELL,
                               SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                               SIG_CD_TEXT}));
  EXPECT_EQ(output[0].bytes[11] & 0x81, 0x81);
  EXPECT_EQ(ReadWordLE(output[4].bytes.data(), 2), 720);
  EXPECT_EQ(std::string(output[10].bytes.begin() + 8, output[10].bytes.end()), "new a");
  EXPECT_EQ(output[14].bytes.size(), 8u);  // each reference is followed by an empty run
  EXPECT_EQ(std::string(output[15].bytes.begin() + 8, output[15].bytes.end()), "plain b");
}

// A row height no WORD holds stops at the largest; NaN and negative heights are none.
TEST_F(Inserter, AppendRowHoldsHostileRowHeights) {
  for (auto [height, twips] : {std::pair<const char*, WORD>{"1e10", 0xFFFF}, {"inf", 0xFFFF},
                               {"nan", 0}, {"-3", 0}}) {
    std::vector<CdRecord> table = {CdParagraph(), tolva_test::CdTableBegin(),
                                   tolva_test::CdTableCell(0, 0), CdParagraph(), CdPabReference(1),
                                   CdText("old"), tolva_test::CdTableEnd()};
    context.reset(new ProcessingContext{});
    Target(table);
    std::string props = std::string("Text='new' RowHeight=") + height;
    session->globals->tableTexts[0] = props.data();
    ASSERT_EQ(Insert({.action = kActionAppendRow, .firstRecord = 3, .lastRecord = 6}, 0,
                     {CdParagraph(), tolva_test::CdTableBegin(), tolva_test::CdTableCell(0, 0),
                      CdText("written")}),
              0)
        << height;
    session->globals->tableTexts[0] = nullptr;
    const Rec* rowHeight = nullptr;
    for (const Rec& r : output)
      if (r.signature == SIG_CD_TABLEROWHEIGHT) rowHeight = &r;
    ASSERT_NE(rowHeight, nullptr) << height;
    EXPECT_EQ(ReadWordLE(rowHeight->bytes.data(), 2), twips) << height;
  }
}

TEST_F(Inserter, AppendRowRefusesMergedCells) {
  CdRecord merged = tolva_test::CdTableCell(0, 0);
  merged.SetByte(11, 0x08);
  Target({tolva_test::CdTableBegin(), merged, CdText("x"), tolva_test::CdTableEnd()});
  EXPECT_EQ(Insert({.action = kActionAppendRow, .firstRecord = 2, .lastRecord = 3}), ERR_FAILURE);
  EXPECT_EQ(context->writer.extendedStatus, kExtendedBadRow);
}

TEST_F(Inserter, FieldsAreWrittenAgainUniquelyNamed) {
  Target({CdText("t")}, {{"Amount", TextValue("1")}});
  CdRecord ext(SIG_CD_EXT_FIELD);
  ext.SizeTo(20);
  CdRecord idname(SIG_CD_IDNAME);
  idname.SizeTo(26);
  CdRecord begin(SIG_CD_BEGIN);
  begin.AddWord(0).AddWord(SIG_CD_FIELD);
  CdRecord end(SIG_CD_END);
  end.AddWord(0).AddWord(SIG_CD_FIELD);
  Lookup({{"Body", CompositeValue({begin, ext, Field("Amount"), idname, end, CdText("after")})}});
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}), 0);
  EXPECT_EQ(SignaturesOf(output),
            (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_EXT_FIELD, SIG_CD_FIELD, SIG_CD_IDNAME,
                               SIG_CD_END, SIG_CD_TEXT}));
  const Bytes& field = output[2].bytes;
  EXPECT_EQ(std::string(field.begin() + 36, field.begin() + 36 + ReadWordLE(field.data(), 30)),
            "Amount1");
  EXPECT_TRUE(NSFItemIsPresent(targetNote, "Amount1", MAXWORD));
  for (const ChunkFieldSlot& slot : chunk->fieldSlots) EXPECT_EQ(slot.data, nullptr);
  // Raw fields keep their names.
  ASSERT_EQ(Insert({.action = kActionAppendRTItem, .rawFields = true}), 0);
  EXPECT_EQ(std::string(output[2].bytes.begin() + 36, output[2].bytes.begin() + 42), "Amount");
}

TEST_F(Inserter, ImagesMadeInLineCopyTheResourcesRecords) {
  Target({CdText("t")});
  CdRecord graphic = tolva_test::CdFixedRecord(SIG_CD_GRAPHIC);
  CdRecord header = tolva_test::CdFixedRecord(SIG_CD_IMAGEHEADER);
  header.SetWord(8, 10).SetWord(10, 20);
  CdRecord segment = tolva_test::CdFixedRecord(SIG_CD_IMAGESEGMENT).AddZeros(6);
  AddDocument({{"$TITLE", TextValue("logo.gif")},
               {"$Flags", TextValue("i")},
               {"$ImageData", CompositeValue({graphic, header, segment})}},
              NOTE_CLASS_FORM);
  context->chunk = chunk;
  ASSERT_EQ(BeginOutputSegment(&context->writer), NOERROR);
  ASSERT_EQ(BuildImage(3, 19, "logo.gif?Open", "MakeInLine=Yes ImageWidth=40 AltText=Logo", 0,
                       context.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EndOutputSegment(&context->writer);
  std::vector<Rec> records;
  for (RecordNode* n = target->state->outputList->first; n; n = n->next)
    records.push_back({n->signature, Bytes(n->bytes, n->bytes + n->length)});
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(records[0].signature, SIG_CD_BEGIN);
  EXPECT_EQ(records[1].signature, SIG_CD_GRAPHIC);
  EXPECT_EQ(records[1].bytes[24], 1);
  EXPECT_EQ(records[2].signature, SIG_CD_IMAGEHEADER);
  EXPECT_EQ(ReadWordLE(records[2].bytes.data(), 8), 40);
  EXPECT_EQ(ReadWordLE(records[2].bytes.data(), 10), 20);
  EXPECT_EQ(records[3].signature, SIG_CD_IMAGESEGMENT);
  EXPECT_EQ(records.back().signature, SIG_CD_END);
}

TEST_F(Inserter, ADocumentsFieldsNeedTheirValuesAsText) {
  Target({CdText("t")});
  AddDocument({{"$TITLE", TextValue("Memo")},
               {"$Flags", TextValue("")},
               {"$Body", CompositeValue({CdText("before"), Field("Subject"), CdText("after")})}},
              NOTE_CLASS_FORM);
  Lookup({{"Form", TextValue("Memo")}, {"Subject", TextValue("hello")}});
  // The library's field-value service is installed from the start.
  const ItemHooks installed = gItemHooks;
  EXPECT_EQ(installed.itemValueToText, &ItemValueToText);
  EXPECT_EQ(Insert({.action = kActionAppendRenderedNote}), 0);
  EXPECT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_FIELD, SIG_CD_TEXT}));
  // Without it a document with fields cannot be rendered.
  gItemHooks.itemValueToText = nullptr;
  EXPECT_EQ(Insert({.action = kActionAppendRenderedNote}), ERR_NOT_SUPPORTED);
  static NOTEHANDLE asked = 0;
  gItemHooks.itemValueToText = [](LSXLsiSession*, ProcessingContext*, NOTEHANDLE note,
                                  RecordNode* field, RecordNode*, RecordNode*, RecordNode*,
                                  int) -> STATUS {
    asked = note;
    return field ? NOERROR : ERR_FAILURE;
  };
  EXPECT_EQ(Insert({.action = kActionAppendRenderedNote}), 0);
  gItemHooks = installed;
  EXPECT_EQ(asked, NOTEHANDLE(lookupNote));
  EXPECT_EQ(SignaturesOf(output), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_FIELD, SIG_CD_TEXT}));
}

// A form field's group with its extended-field record always present and no type word.
std::vector<CdRecord> FieldGroup(const std::string& name, WORD flags, DWORD ext1, DWORD ext2,
                                 const Bytes& choices, WORD width = 0, WORD height = 0) {
  return item_test::FieldGroup({name, 0, flags, ext1, ext2, choices, true, width, height});
}

TEST_F(Inserter, RenderedFieldsBecomeTheirControls) {
  Target({CdText("t")});
  Bytes colours = ListBytes({"Red|1", "Green|2", "Blue"});
  Bytes formulaChoices = {0, 0};
  Bytes compiled = tolva_test::CompileFormula("\"a\" : \"b\"");
  formulaChoices.insert(formulaChoices.end(), compiled.begin(), compiled.end());
  Bytes numberChoice = {0, 0};
  compiled = tolva_test::CompileFormula("7");
  numberChoice.insert(numberChoice.end(), compiled.begin(), compiled.end());
  Bytes picked = ListBytes({"1", "Blue"});
  picked.insert(picked.begin(), {0x01, 0x05});  // a text list value: shown joined by ";"
  const WORD keyword = 0x0200, multiple = 0x8000, keywordUI = 0x4000;
  const DWORD embedded = 1u << 30;
  // Renders a document whose form (a new one each time) holds `group`.
  int forms = 0;
  auto render = [&](const std::vector<CdRecord>& group) {
    const std::string form = "Form" + std::to_string(++forms);
    AddDocument({{"$TITLE", TextValue(form)},
                 {"$Flags", TextValue("")},
                 {"$Body", CompositeValue(group)}},
                NOTE_CLASS_FORM);
    Lookup({{"Form", TextValue(form)}, {"Pick", picked}, {"Letter", TextValue("b")}});
    EXPECT_EQ(Insert({.action = kActionAppendRenderedNote}), 0);
  };
  auto first = [&](WORD signature) {
    for (const Rec& r : output)
      if (r.signature == signature) return r.bytes;
    return Bytes{};
  };

  struct Case {
    const char* what;
    std::vector<CdRecord> group;
    std::vector<WORD> control;  // the records before the field's own group
  };
  const Case cases[] = {
      {"keyword list", FieldGroup("Pick", keyword, 0, 0, colours), {SIG_CD_KEYWORD}},
      {"embedded keyword list",
       FieldGroup("Pick", keyword | multiple | keywordUI, embedded | (2u << 28) | (3u << 25), 0,
                  colours, 2000, 300),
       {SIG_CD_BEGIN, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_KEYWORD, SIG_CD_PLACEHOLDER,
        SIG_CD_EMBEDDEDCTL, SIG_CD_V4HOTSPOTEND, SIG_CD_END}},
      {"formula choices", FieldGroup("Letter", keyword, 0, 0, formulaChoices), {SIG_CD_KEYWORD}},
      {"one computed choice", FieldGroup("Letter", keyword, 0, 0, numberChoice), {SIG_CD_KEYWORD}},
      {"keywords shown as check boxes get none",
       FieldGroup("Pick", keyword | multiple | keywordUI, 0, 0, colours), {}},
      {"plain field", FieldGroup("Letter", 0, 0, 0, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    render(c.group);
    std::vector<WORD> before;
    for (const Rec& r : output) {
      if (r.signature == SIG_CD_BEGIN && ReadWordLE(r.bytes.data(), 4) == SIG_CD_FIELD) break;
      before.push_back(r.signature);
    }
    EXPECT_EQ(before, c.control);
  }

  // The records themselves: the choices ticked by the document's value, the list as stored.
  render(FieldGroup("Pick", keyword, 0, 0, colours));
  Bytes k = first(SIG_CD_KEYWORD);
  ASSERT_GE(k.size(), 41u);
  EXPECT_EQ(ReadWordLE(k.data(), 2), 14 + 3 + colours.size());
  EXPECT_EQ(ReadDwordLE(k.data(), 4), FontId(1, 0, 0, 9));
  EXPECT_EQ(ReadWordLE(k.data(), 8), 3);
  EXPECT_EQ(ReadWordLE(k.data(), 10), 0);
  EXPECT_EQ(std::string(k.begin() + 12, k.begin() + 15), "101");
  EXPECT_EQ(Bytes(k.begin() + 15, k.begin() + 15 + colours.size()), colours);
  render(FieldGroup("Pick", keyword | multiple | keywordUI, embedded | (2u << 28) | (3u << 25),
                    0, colours, 2000, 300));
  EXPECT_EQ(ReadWordLE(first(SIG_CD_KEYWORD).data(), 10), 1 | 2 * 16 | 3 * 2);
  Bytes holder = first(SIG_CD_PLACEHOLDER);
  ASSERT_EQ(holder.size(), 62u);
  EXPECT_EQ(ReadWordLE(holder.data(), 10), 2000);
  EXPECT_EQ(ReadWordLE(holder.data(), 12), 360);
  render(FieldGroup("Letter", keyword, 0, 0, formulaChoices));
  k = first(SIG_CD_KEYWORD);
  ASSERT_GE(k.size(), 14u);
  EXPECT_EQ(ReadWordLE(k.data(), 2), 12 + 2 + ListBytes({"a", "b"}).size());
  EXPECT_EQ(std::string(k.begin() + 12, k.begin() + 14), "01");
  render(FieldGroup("Letter", keyword, 0, 0, numberChoice));
  k = first(SIG_CD_KEYWORD);
  ASSERT_GE(k.size(), 18u);
  EXPECT_EQ(ReadWordLE(k.data(), 2), 17 + 1);
  EXPECT_EQ(Bytes(k.begin() + 12, k.begin() + 18), (Bytes{'1', 1, 0, 1, 0, 'b'}));

  // Colour and time-zone fields become embedded controls of their own, sized by the field's.
  render(FieldGroup("Letter", 0, 0, 1u << 20, {}, 2000, 500));
  holder = first(SIG_CD_PLACEHOLDER);
  ASSERT_GE(holder.size(), 14u);
  EXPECT_EQ(ReadWordLE(holder.data(), 10), 2000);
  EXPECT_EQ(ReadWordLE(holder.data(), 12), 440);
  EXPECT_EQ(ReadWordLE(first(SIG_CD_EMBEDDEDCTL).data(), 16), 7);
  render(FieldGroup("Letter", 0, 0, 1u << 11, {}, 2000, 500));
  ASSERT_GE(first(SIG_CD_EMBEDDEDCTL).size(), 18u);
  EXPECT_EQ(ReadWordLE(first(SIG_CD_EMBEDDEDCTL).data(), 16), 6);
}

TEST_F(Inserter, InsertingAnItemIntoItselfUsesItsLoadedRecords) {
  Target({Definition(1, 100), CdPabReference(1), CdText("self")});
  RecordList* loaded = target->state->loadedList;
  session->globals->designDatabase = db;
  session->globals->lookupNote = targetNote;
  ASSERT_EQ(Insert({.action = kActionAppendRTItem}, 1), 0);
  EXPECT_EQ(target->state->loadedList, loaded);
  // Its own definition is equal to itself: reused.
  EXPECT_EQ(Ids(SIG_CD_PABDEFINITION, 4), std::vector<WORD>{1});
}

// A pass that inserts many ranges of its own item (a sort) goes on from the last range: ranges
// after it, before it (near the start or near it), at it and past the end each insert what
// they insert on a pass of their own, the records of that range.
TEST_F(Inserter, RangesOfTheItemInAnyOrderInsertWhatTheyInsertAlone) {
  std::vector<CdRecord> body;
  for (int i = 1; i <= 30; ++i)
    body.push_back(i % 5 == 1 ? CdParagraph() : CdText("r" + std::to_string(i)));
  Target(body);
  const std::pair<DWORD, DWORD> ranges[] = {{5, 7},   {9, 9},   {2, 3},   {12, 14}, {12, 13},
                                            {11, 11}, {13, 16}, {28, 40}, {35, 36}, {1, 1},
                                            {30, 30}, {29, 29}, {20, 20}, {4, 4}};
  for (auto [first, last] : ranges) {
    ASSERT_EQ(Insert({.action = kActionSort, .firstRecord = first, .lastRecord = last}), 0);
    const std::vector<Rec> inSequence = output;
    std::unique_ptr<ProcessingContext> pass = std::move(context);
    context.reset(new ProcessingContext{});
    Bind(context.get());
    ASSERT_EQ(Insert({.action = kActionSort, .firstRecord = first, .lastRecord = last}), 0);
    context = std::move(pass);
    EXPECT_EQ(inSequence, output) << first << "-" << last;
    std::vector<Rec> records;
    for (const RecordNode* n = target->state->loadedList->first; n; n = n->next)
      if (n->number >= first && n->number <= last)
        records.push_back({n->signature, Bytes(n->bytes, n->bytes + n->length)});
    EXPECT_EQ(inSequence, records) << first << "-" << last;
  }
}

TEST_F(Inserter, ActionsThatNeedAChunkRefuseWithoutOne) {
  Target({CdText("t")});
  InsertRequest request{.action = kActionAppendSubformBody, .text = "x"};
  context->writer.item = target.get();
  TolvaRTChunk* none = nullptr;
  request.chunk = none;
  EXPECT_EQ(BeginOutputSegment(&context->writer), NOERROR);
  EXPECT_EQ(InsertRecordsFromSource(context.get(), 0, request), ERR_BAD_ARG);
  EXPECT_EQ(InsertRecordsFromSource(context.get(), 0, InsertRequest{.action = 2301}), 0);
}

}  // namespace
