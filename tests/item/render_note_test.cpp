// A document rendered through its form (RenderNoteBackend, AppendRenderedNote): every kind of
// field becomes what the document holds (text, keyword lists with the choices ticked,
// controls), rich-text fields take the document's rich text, the page colour and link tables
// travel; the result, read again in a new process, renders as valid XHTML, also after it was
// rendered into itself as pass-through HTML. A form's subforms are placed into its body first,
// nested ones too, each at most once inside itself.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "item/render_note.h"
#include "item_fixture.h"
#include "item_records.h"
#include "records/le.h"
#include "records/signatures.h"
#include "support/process.h"
#include "support/view_support.h"

namespace {

using namespace item_test;
using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdParagraph;
using tolva_test::CdText;
using tolva_test::CompositeValue;

// Started as a child (RunSelf): a new session connects to the rendered item named by the
// environment and renders it as XHTML into the file named there: plainly, with
// DesignToHTML=No, and after it was rendered into itself (DesignToHTML=Yes).
int ChildMain() {
  const char* ini = std::getenv("TOLVA_RENDER_NOTE_INI");
  if (!ini) return 0;
  const char* note = std::getenv("TOLVA_RENDER_NOTE_ID");
  const char* out = std::getenv("TOLVA_RENDER_NOTE_OUT");
  if (!note || !out) _exit(2);
  NotesInit(ini);
  {
    LSXLsiSession session;
    TolvaRTItem item(&session);
    if (item.Connect("", "items.nsf", note, "Body", 0, nullptr) != 0 || !item.IsConnected) _exit(3);
    auto render = [&](const std::string& options, const std::string& file) {
      TolvaRTChunk* chunk = item.DefineChunk("Everything");
      if (!chunk) _exit(4);
      FILE* f = std::fopen(file.c_str(), "wb");
      chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), WORD(options.size()), nullptr, f,
                          nullptr, nullptr, nullptr);
      std::fclose(f);
      const WORD status = chunk->Status;
      delete chunk;
      return status;
    };
    if (render("Charset=UTF-8", std::string(out) + ".plain.xhtml")) _exit(5);
    if (render("Charset=UTF-8 DesignToHTML=No", std::string(out) + ".no.xhtml")) _exit(6);
    // Rendered into itself as XHTML pass-through, then rendered again.
    if (render("Charset=UTF-8 DesignToHTML=Yes Generation=Fragment", std::string(out) + ".back"))
      _exit(7);
    if (render("Charset=UTF-8", std::string(out) + ".design.xhtml")) _exit(8);
  }
  NotesTerm();
  _exit(0);
}
// The child renders once the program runs, not while it is being initialised: the renderer's
// HTML cleaner has state of its own that is made with the library's other globals.
struct ChildStart : ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override { ChildMain(); }
};
const bool kChild = (::testing::UnitTest::GetInstance()->listeners().Append(new ChildStart), true);

constexpr WORD kKeyword = 0x0200, kRadio = 0x8000, kCheckBox = 0x4000;
constexpr DWORD kColourField = 1u << 20, kTimeZoneField = 1u << 11;

FieldSpec Spec(const std::string& name, WORD type = TYPE_TEXT, WORD flags = 0, DWORD ext1 = 0,
               DWORD ext2 = 0, const Bytes& choices = {}, bool ext = false) {
  return {name, type, flags, ext1, ext2, choices, ext, 0, 0};
}

// The texts of a record list's HTML-attribute markers: "class name" per marker.
std::vector<std::string> Markers(const std::vector<Rec>& records) {
  std::vector<std::string> out;
  for (const Rec& r : records) {
    if (r.signature != SIG_CD_IDNAME || r.bytes.size() < 26) continue;
    const BYTE* b = r.bytes.data();
    const WORD classLength = ReadWordLE(b, 6), nameLength = ReadWordLE(b, 14);
    size_t at = 26 + ReadWordLE(b, 4);
    std::string cls(b + at, b + at + classLength);
    at += classLength + ReadWordLE(b, 8) + ReadWordLE(b, 10) + ReadWordLE(b, 12);
    out.push_back(cls + " " + std::string(b + at, b + at + nameLength));
  }
  return out;
}
std::string Texts(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records)
    if (r.signature == SIG_CD_TEXT) out.append(r.bytes.begin() + 8, r.bytes.end()).append("|");
  return out;
}
std::vector<Rec> OfSignature(const std::vector<Rec>& records, WORD signature) {
  std::vector<Rec> out;
  for (const Rec& r : records)
    if (r.signature == signature) out.push_back(r);
  return out;
}

// "" when xmllint accepts the file, else its report.
std::string XmllintValid(const std::string& file) {
  std::string out;
  int rc = tolva_test::RunCommand("xmllint --valid --nonet --noout '" + file + "' 2>&1", &out);
  return rc == 0 ? "" : out.empty() ? "xmllint failed" : out;
}

class RenderNote : public ItemTest {
 protected:
  void TearDown() override {
    item.reset();
    scratch.Close();
    ItemTest::TearDown();
  }
  NOTEID AddForm(const std::string& title, const std::vector<CdRecord>& body,
                 std::vector<std::pair<std::string, Bytes>> more = {}) {
    more.insert(more.begin(), {{"$TITLE", TextValue(title)}, {"$Flags", TextValue("")},
                               {"$Body", CompositeValue(body)}});
    return AddDocument(more, NOTE_CLASS_FORM);
  }
  // The item the rendering fills: Body of a scratch document.
  TolvaRTItem* Target() {
    scratchId = AddDocument({{"Subject", TextValue("scratch")}});
    scratch = tolva_test::OpenNote(db, scratchId);
    item = std::make_unique<TolvaRTItem>(session.get());
    EXPECT_EQ(item->ConnectBackend(scratch, "Body", 1), 0);
    return item.get();
  }
  std::vector<Rec> Body() { return RecordsOf(tolva_test::ItemValues(scratch, "Body")); }
  void ExpectSound() {
    auto problems = tolva_test::CheckCompositeValues(tolva_test::ItemValues(scratch, "Body"));
    EXPECT_TRUE(problems.empty()) << tolva_test::JoinProblems(problems);
  }

  NOTEID scratchId = 0;
  tolva_test::Note scratch;
  std::unique_ptr<TolvaRTItem> item;
};

Bytes NumberValue(double d) {
  Bytes b;
  tolva_test::AddWord(b, TYPE_NUMBER);
  tolva_test::AddDouble(b, d);
  return b;
}
Bytes ListValue(const std::vector<std::string>& entries) {
  Bytes b;
  tolva_test::AddWord(b, TYPE_TEXT_LIST);
  Bytes l = ListBytes(entries);
  b.insert(b.end(), l.begin(), l.end());
  return b;
}

TEST_F(RenderNote, EveryKindOfFieldBecomesTheDocumentsValueAndRendersAsValidXhtml) {
  (void)kChild;
  std::vector<CdRecord> body = {CdPabDefinition(1), CdPabReference(1), CdText("Subject: ")};
  const std::vector<FieldSpec> fields = {
      Spec("Subject"),
      Spec("Count", TYPE_NUMBER),
      Spec("When", TYPE_TIME),
      Spec("Tags", TYPE_TEXT_LIST),
      Spec("Colours", TYPE_TEXT_LIST, kKeyword | kCheckBox, 0, 0,
           ListBytes({"Red|1", "Green|2", "Blue"}), true),
      Spec("Size", TYPE_TEXT, kKeyword | kRadio, 0, 0, ListBytes({" Small ", "Large"}), true),
      Spec("Shade", TYPE_TEXT, 0, 0, kColourField),
      Spec("Zone", TYPE_TEXT, 0, 0, kTimeZoneField),
      Spec("First", TYPE_COMPOSITE),
      Spec("Second", TYPE_COMPOSITE),
  };
  for (const FieldSpec& f : fields) {
    for (const CdRecord& r : FieldGroup(f)) body.push_back(r);
    body.push_back(CdParagraph());
    body.push_back(CdText(" "));
  }
  // The form's link table travels with the rendering.
  AddForm("Order|Order", body, {{"$FormLinks", ListValue({"form link"})}});
  TIMEDATE when{};
  Bytes time;
  tolva_test::AddWord(time, TYPE_TIME);
  tolva_test::AddTime(time, when);
  const NOTEID docId = AddDocument({{"Form", TextValue("Order")},
                                    {"Subject", TextValue("Hello")},
                                    {"Count", NumberValue(42)},
                                    {"When", time},
                                    {"Tags", ListValue({"a", "b"})},
                                    {"Colours", TextValue("1,Blue")},
                                    {"Size", TextValue("Small")},
                                    {"Shade", TextValue("#FF0000")},
                                    {"Zone", TextValue("Z=5$DO=0")},
                                    {"First", CompositeValue(SmallBody("first body"))},
                                    {"Second", CompositeValue(SmallBody("second body"))},
                                    {"$Links", ListValue({"doc link"})}});
  tolva_test::Note doc = tolva_test::OpenNote(db, docId);
  TolvaRTItem* target = Target();
  ASSERT_EQ(target->RenderNoteBackend(doc, "", ""), 0);
  EXPECT_EQ(target->extendedStatus, 0);

  const std::vector<Rec> records = Body();
  ExpectSound();
  EXPECT_TRUE(OfSignature(records, SIG_CD_FIELD).empty());
  EXPECT_EQ(Markers(records),
            (std::vector<std::string>{"vuzode-field Subject", "vuzode-field Count",
                                      "vuzode-field When", "vuzode-field Tags",
                                      "vuzode-field Colours", "vuzode-field Size",
                                      "vuzode-field Shade", "vuzode-field Zone"}));
  const std::string texts = Texts(records);
  EXPECT_NE(texts.find("Subject: |Hello|"), std::string::npos) << texts;
  EXPECT_NE(texts.find("|42|"), std::string::npos) << texts;
  EXPECT_NE(texts.find("first body"), std::string::npos) << texts;
  EXPECT_NE(texts.find("second body"), std::string::npos) << texts;
  // Keyword lists: check boxes with Red and Blue ticked; radio buttons, the trimmed " Small ".
  const std::vector<Rec> keywords = OfSignature(records, SIG_CD_KEYWORD);
  ASSERT_EQ(keywords.size(), 2u);
  EXPECT_EQ(std::string(keywords[0].bytes.begin() + 12, keywords[0].bytes.begin() + 15), "101");
  EXPECT_EQ(ReadWordLE(keywords[0].bytes.data(), 10) & 1, 0);
  EXPECT_EQ(std::string(keywords[1].bytes.begin() + 12, keywords[1].bytes.begin() + 14), "10");
  EXPECT_EQ(ReadWordLE(keywords[1].bytes.data(), 10) & 1, 1);
  // Colour and time-zone controls: two embedded controls of their own.
  EXPECT_EQ(OfSignature(records, SIG_CD_EMBEDDEDCTL).size(), 2u);
  // The link tables: the document's and the form's.
  EXPECT_EQ(tolva_test::ItemValues(scratch, "$Links").size(), 1u);
  EXPECT_EQ(tolva_test::ItemValues(scratch, "$FormLinks").size(), 1u);

  // Saved, read again by a new process, rendered: valid XHTML every way.
  ASSERT_EQ(target->Save(), 0);
  item.reset();
  scratch.Close();
  doc.Close();
  const std::string out = folder_.Path("render");
  ASSERT_EQ(tolva_test::RunSelf({"TOLVA_RENDER_NOTE_INI=" + folder_.ini(),
                                 "TOLVA_RENDER_NOTE_ID=" + IdText(scratchId),
                                 "TOLVA_RENDER_NOTE_OUT=" + out}),
            0);
  const std::string plain = tolva_test::ReadFile(out + ".plain.xhtml");
  EXPECT_NE(plain.find("Hello"), std::string::npos) << plain;
  EXPECT_NE(plain.find("second body"), std::string::npos) << plain;
  EXPECT_EQ(tolva_test::ReadFile(out + ".no.xhtml"), plain);
  const std::string design = tolva_test::ReadFile(out + ".design.xhtml");
  EXPECT_NE(design.find("Hello"), std::string::npos) << design;
  if (tolva_test::HaveTool("xmllint")) {
    EXPECT_EQ(XmllintValid(out + ".plain.xhtml"), "");
    EXPECT_EQ(XmllintValid(out + ".design.xhtml"), "") << design << "\n---\n" << tolva_test::ReadFile(out + ".back");
  }
}

// FormulaTrue= reaches the value formula of a computed field the document lacks: with "edit",
// @IsDocBeingEdited is true there.
TEST_F(RenderNote, FormulaTrueReachesComputedFieldFormulas) {
  const Bytes formula =
      tolva_test::CompileFormula("@If(@IsDocBeingEdited; \"editing\"; \"reading\")");
  CdRecord begin(SIG_CD_BEGIN), end(SIG_CD_END), field(SIG_CD_FIELD);
  begin.AddWord(0).AddWord(SIG_CD_FIELD);
  end.AddWord(0).AddWord(SIG_CD_FIELD);
  field.SizeTo(36).SetWord(4, 0x0100).SetWord(6, TYPE_TEXT).SetDword(18, tolva_test::FontId(1, 0, 0, 9));
  field.SetWord(22, WORD(formula.size())).SetWord(30, 5).AddBytes(formula).AddText("State");
  AddForm("Status", {CdPabDefinition(1), CdPabReference(1), CdText("State: "), begin, field, end});
  for (const auto& [options, shown] : {std::pair<const char*, const char*>{"FormulaTrue=edit", "editing"},
                                       {"", "reading"}}) {
    SCOPED_TRACE(options);
    const NOTEID docId = AddDocument({{"Form", TextValue("Status")}});
    tolva_test::Note doc = tolva_test::OpenNote(db, docId);
    TolvaRTItem* target = Target();
    ASSERT_EQ(target->RenderNoteBackend(doc, "", options), 0);
    const std::string texts = Texts(Body());
    EXPECT_NE(texts.find(std::string("|") + shown + "|"), std::string::npos) << texts;
    item.reset();
    scratch.Close();
  }
}

TEST_F(RenderNote, FormulaTrueFlags) {
  const struct {
    const char* options;
    DWORD flags;
  } cases[] = {{"", 0},
               {"FormulaTrue=all", 0xFF},
               {"FormulaTrue=none", 1},
               {"FormulaTrue=edit,new", 0x43},
               {"FormulaTrue=OnLoad+Computed", 0x0D},
               {"FormulaTrue='mail save this'", 0xB1}};
  for (const auto& c : cases) EXPECT_EQ(FormulaTrueFlags(c.options), c.flags) << c.options;
}

TEST_F(RenderNote, FormsFoundOrNotAndWhatStaysAsItWas) {
  // The default form renders a document without a Form item; a rich-text field the document
  // lacks stays as the form's field; a note that has $Links gets no link tables.
  std::vector<CdRecord> body = {CdPabDefinition(1), CdPabReference(1)};
  for (const CdRecord& r : FieldGroup(Spec("Missing", TYPE_COMPOSITE))) body.push_back(r);
  for (const CdRecord& r : FieldGroup(Spec("Subject"))) body.push_back(r);
  const NOTEID formId = AddForm("Memo", body, {{"$FormLinks", ListValue({"x"})}});
  {
    // The database's default form.
    tolva_test::Note form = tolva_test::OpenNote(db, formId);
    WORD noteClass = NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT;
    ASSERT_EQ(NSFNoteSetInfo(form, _NOTE_CLASS, &noteClass), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  }
  // "Missing" holds text in the document, not rich text: the form's field stays.
  tolva_test::Note doc = tolva_test::OpenNote(
      db, AddDocument({{"Subject", TextValue("Hi")}, {"Missing", TextValue("plain")}}));
  TolvaRTItem* target = Target();
  ASSERT_EQ(NSFItemAppend(scratch, 0, "$Links", 6, TYPE_TEXT, "own", 3), NOERROR);
  ASSERT_EQ(target->RenderNoteBackend(doc, "", ""), 0);
  const std::vector<Rec> records = Body();
  EXPECT_EQ(OfSignature(records, SIG_CD_FIELD).size(), 1u);  // "Missing" stays
  EXPECT_EQ(Markers(records), std::vector<std::string>{"vuzode-field Subject"});
  EXPECT_FALSE(NSFItemIsPresent(scratch, "$FormLinks", 10));
  ExpectSound();

  // A form named that exists nowhere, and no document at all.
  EXPECT_EQ(target->RenderNoteBackend(doc, "Nowhere", ""), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(target->RenderNoteBackend(NOTEHANDLE(0), "Memo", ""), ERR_BAD_ARG);
  EXPECT_EQ(target->RenderNoteBackend(NOTEHANDLE(0), NOTEHANDLE(0), ""), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(target->extendedStatus, 20014);
}

TEST_F(RenderNote, NativeRenderingIsNotAvailableAndLeavesABlankItem) {
  std::vector<CdRecord> body = {CdPabDefinition(1), CdPabReference(1), CdText("form text")};
  AddForm("Memo", body);
  tolva_test::Note doc = tolva_test::OpenNote(db, AddDocument({{"Form", TextValue("Memo")}}));
  TolvaRTItem* target = Target();
  EXPECT_EQ(target->RenderNoteBackend(doc, "", "NativeRender=Yes"), ERR_NOT_SUPPORTED);
  EXPECT_EQ(target->extendedStatus, kExtendedNativeRender);
  EXPECT_EQ(Texts(Body()), "|");  // the blank item's one empty run
  ExpectSound();
}

TEST_F(RenderNote, AppendRenderedNoteAppendsTheFormAndRendersItsFields) {
  std::vector<CdRecord> body = {CdPabDefinition(1), CdPabReference(1), CdText("Subject: ")};
  for (const CdRecord& r : FieldGroup(Spec("Subject"))) body.push_back(r);
  AddForm("Memo", body);
  tolva_test::Note doc = tolva_test::OpenNote(
      db, AddDocument({{"Form", TextValue("Memo")}, {"Subject", TextValue("Rendered")}}));
  const NOTEID id = AddDocument({{"Body", CompositeValue(SmallBody("before"))}});
  scratch = tolva_test::OpenNote(db, id);
  item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->ConnectBackend(scratch, "Body", 0), 0);
  EXPECT_EQ(item->chunk->AppendRenderedNote(doc, "", nullptr), 0);
  const std::vector<Rec> records = Body();
  EXPECT_TRUE(OfSignature(records, SIG_CD_FIELD).empty());
  const std::string texts = Texts(records);
  EXPECT_NE(texts.find("before|"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Subject: |Rendered|"), std::string::npos) << texts;
  EXPECT_EQ(Markers(records), std::vector<std::string>{"vuzode-field Subject"});
  ExpectSound();
}

// ConvertInPlaceToHTML: the item becomes one pass-through stretch of its own fragment.
TEST_F(RenderNote, ConvertInPlaceToHtmlWritesAFragmentBack) {
  const NOTEID id = AddDocument({{"Body", CompositeValue(SmallBody("a < b"))}});
  scratch = tolva_test::OpenNote(db, id);
  item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->ConnectBackend(scratch, "Body", 0), 0);
  item->chunk->ConvertInPlaceToHTML(nullptr);
  EXPECT_EQ(item->chunk->Status, 0);
  const std::vector<Rec> records = Body();
  ASSERT_EQ(OfSignature(records, SIG_CD_HTMLBEGIN).size(), 1u);
  ASSERT_EQ(OfSignature(records, SIG_CD_HTMLEND).size(), 1u);
  const std::string html = Texts(records);
  EXPECT_NE(html.find("a &lt; b"), std::string::npos) << html;
  EXPECT_EQ(html.find("html"), std::string::npos) << html;  // a fragment: no html element
  ExpectSound();
}

// Keyword link matching over the whole item: the item's own LinkMatching.
TEST_F(RenderNote, ItemLinkMatchingLinksEveryKey) {
  std::vector<std::string> unids;
  {
    tolva_test::Db keys = tolva_test::CreateDb("keys.nsf");
    for (const char* word : {"apple", "banana"}) {
      tolva_test::Note note = tolva_test::NewNote(keys);
      NSFItemSetText(note, "Key", word, MAXWORD);
      NSFItemSetText(note, "Form", "Fruit", MAXWORD);
      NSFNoteUpdate(note, 0);
      ORIGINATORID oid{};
      NSFNoteGetInfo(note, _NOTE_OID, &oid);
      unids.emplace_back(reinterpret_cast<const char*>(&oid), 16);
    }
    ASSERT_NE(tolva_test::MakeView(keys, "Fruits", "SELECT Form = \"Fruit\"", {{"Key", "", 1}}),
              0u);
  }
  const NOTEID id = AddDocument({{"Body", CompositeValue(SmallBody("an apple and a banana"))}});
  scratch = tolva_test::OpenNote(db, id);
  item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->ConnectBackend(scratch, "Body", 0), 0);
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "Fruits", "Key", "", ""), 0);
  EXPECT_EQ(item->status, 0);
  std::string all;
  for (const Rec& r : Body()) all.append(r.bytes.begin(), r.bytes.end());
  for (const std::string& unid : unids) EXPECT_NE(all.find(unid), std::string::npos);
  ExpectSound();
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "", "Key", "", ""), 20017);
}

// --- Subforms placed into a form's body ------------------------------------------------------

// A subform element as a form stores it: a begin bracketing the hotspot, a hotspot of type 14
// naming the subform (or holding a compiled formula that computes the name), the hotspot end,
// an end bracketing the hotspot end.
std::vector<CdRecord> SubformElement(const Bytes& data, bool formula) {
  CdRecord begin(SIG_CD_BEGIN), end(SIG_CD_END);
  begin.AddWord(0).AddWord(tolva_test::sig::kV4HotspotBegin);
  end.AddWord(0).AddWord(tolva_test::sig::kV4HotspotEnd);
  CdRecord hotspot(tolva_test::sig::kV4HotspotBegin);
  hotspot.SetWord(4, 14).SetDword(6, formula ? 0x18 : 0x08).SetWord(10, WORD(data.size()));
  hotspot.AddBytes(data);
  return {begin, hotspot, tolva_test::CdHotspotEnd(tolva_test::sig::kV4HotspotEnd), end};
}
std::vector<CdRecord> Subform(const std::string& name) {
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  return SubformElement(data, false);
}
std::vector<CdRecord> ComputedSubform(const char* source) {
  FORMULAHANDLE f = 0;
  WORD length = 0;
  EXPECT_EQ(NSFFormulaCompile(nullptr, 0, source, MAXWORD, &f, &length, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
            NOERROR);
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(f));
  Bytes data(p, p + length);
  OSUnlockObject(f);
  OSMemFree(f);
  return SubformElement(data, true);
}
// Records in order: a text run for each string, the records of each record list.
struct Part {
  Part(const char* text) : records{CdText(text)} {}
  Part(std::vector<CdRecord> r) : records(std::move(r)) {}
  std::vector<CdRecord> records;
};
std::vector<CdRecord> FormBody(std::initializer_list<Part> parts) {
  std::vector<CdRecord> body = {CdPabDefinition(1), CdPabReference(1)};
  for (const Part& p : parts) body.insert(body.end(), p.records.begin(), p.records.end());
  return body;
}
size_t SubformHotspots(const std::vector<Rec>& records) {
  size_t n = 0;
  for (const Rec& r : records)
    if (r.signature == tolva_test::sig::kV4HotspotBegin && ReadWordLE(r.bytes.data(), 4) == 14) ++n;
  return n;
}

// The same element closed by an end that names the hotspot's begin, with or without the hotspot
// end record before it.
std::vector<CdRecord> SubformClosedByItsBegin(const std::string& name, bool hotspotEnd) {
  std::vector<CdRecord> element = Subform(name);
  element.back() = CdRecord(SIG_CD_END);
  element.back().AddWord(0).AddWord(tolva_test::sig::kV4HotspotBegin);
  if (!hotspotEnd) element.erase(element.begin() + 2);
  return element;
}
class Flatten : public RenderNote {
 protected:
  // Subforms: Outer (text, the field Detail, the subform Inner, text), Inner (text), Loop
  // (holding itself and Back) and Back, alias bk (holding Loop and, by its alias, itself). The form Main holds text, Outer, text,
  // a computed subform (the document's Pick), a subform that does not exist, Loop and text;
  // its first text is in a face of its own font table.
  void SetUp() override {
    RenderNote::SetUp();
    AddSubform("Inner", FormBody({"inner text"}));
    AddSubform("Outer", FormBody({"outer start", FieldGroup(Spec("Detail")), Subform("Inner"), "outer end"}));
    AddSubform("Loop", FormBody({"loop", Subform("loop"), Subform("Back")}));
    AddSubform("Back|bk", FormBody({"back", Subform("Loop"), Subform("bk")}));
    const std::vector<CdRecord> start = {CdText("form start", tolva_test::FontId(5))};
    mainId = AddForm("Main", FormBody({start, Subform("Outer"), "middle",
                                   ComputedSubform("Pick"), Subform("Missing"), "form end",
                                   Subform("Loop"), "tail"}),
                     {{"$Fonts", FontsValue({{5, "Garamond"}})}});
  }
  void AddSubform(const std::string& title, const std::vector<CdRecord>& body) {
    AddDocument({{"$TITLE", TextValue(title)}, {"$Flags", TextValue("U")},
                 {"$Body", CompositeValue(body)}},
                NOTE_CLASS_FORM);
  }
  NOTEID mainId = 0;
};

TEST_F(Flatten, SubformsArePlacedInOrderOnceEachAndTheResultIsSoundWhenReadAgain) {
  tolva_test::Note doc = tolva_test::OpenNote(db, AddDocument({{"Pick", TextValue("Inner")}}));
  {
    tolva_test::Note form = tolva_test::OpenNote(db, mainId);
    TolvaRTItem body(session.get());
    ASSERT_EQ(body.ConnectBackend(form, "$Body", 0), 0);
    EXPECT_EQ(body.FlattenForm(doc), 0);
    EXPECT_EQ(body.subformSourceNote, NOTEHANDLE(form));
    ASSERT_EQ(body.Save(), 0);
  }
  // Read again from the database.
  tolva_test::Note form = tolva_test::OpenNote(db, mainId);
  const std::vector<Bytes> values = tolva_test::ItemValues(form, "$Body");
  const std::vector<Rec> records = RecordsOf(values);
  // Outer with Inner inside it; the computed subform is the one the document picks; the
  // missing subform leaves nothing; Loop and Back each placed once, their inner references
  // to a subform already open around them dropped.
  EXPECT_EQ(Texts(records),
            "form start|outer start|inner text|outer end|middle|inner text|form end|loop|back|"
            "tail|");
  EXPECT_EQ(SubformHotspots(records), 0u);
  EXPECT_EQ(OfSignature(records, SIG_CD_FIELD).size(), 1u);
  auto problems = tolva_test::CheckCompositeValues(values);
  EXPECT_TRUE(problems.empty()) << tolva_test::JoinProblems(problems);
}

// A subform element whose bracket ends with an end naming the hotspot's begin ends there: the
// rest of the form stays.
TEST_F(Flatten, ASubformClosedByAnEndNamingItsBeginEndsThere) {
  for (const bool hotspotEnd : {false, true}) {
    SCOPED_TRACE(hotspotEnd ? "with a hotspot end" : "without a hotspot end");
    const NOTEID id = AddForm(hotspotEnd ? "Odd2" : "Odd1",
                              FormBody({"before", SubformClosedByItsBegin("Inner", hotspotEnd),
                                        "after", SubformClosedByItsBegin("Inner", hotspotEnd),
                                        "last"}));
    tolva_test::Note doc = tolva_test::OpenNote(db, AddDocument({{"Subject", TextValue("x")}}));
    tolva_test::Note form = tolva_test::OpenNote(db, id);
    TolvaRTItem body(session.get());
    ASSERT_EQ(body.ConnectBackend(form, "$Body", 0), 0);
    EXPECT_EQ(body.FlattenForm(doc), 0);
    body.Commit();
    const std::vector<Bytes> values = tolva_test::ItemValues(form, "$Body");
    const std::vector<Rec> records = RecordsOf(values);
    EXPECT_EQ(Texts(records), "before|inner text|after|inner text|last|");
    EXPECT_EQ(SubformHotspots(records), 0u);
    auto problems = tolva_test::CheckCompositeValues(values);
    EXPECT_TRUE(problems.empty()) << tolva_test::JoinProblems(problems);
  }
}

TEST_F(Flatten, ComputedSubformWithoutAnAnswerIsDroppedAndTheRenderingShowsTheSubformsField) {
  // No Pick: the computed subform names nothing. Detail, a field of the subform Outer, shows
  // the document's value.
  tolva_test::Note doc = tolva_test::OpenNote(
      db, AddDocument({{"Form", TextValue("Main")}, {"Detail", TextValue("the detail")}}));
  TolvaRTItem* target = Target();
  ASSERT_EQ(target->RenderNoteBackend(doc, "", ""), 0);
  const std::vector<Rec> records = Body();
  EXPECT_EQ(Texts(records),
            "form start|outer start|the detail|inner text|outer end|middle|form end|loop|back|"
            "tail|");
  EXPECT_EQ(Markers(records), std::vector<std::string>{"vuzode-field Detail"});
  EXPECT_EQ(SubformHotspots(records), 0u);
  EXPECT_TRUE(OfSignature(records, SIG_CD_FIELD).empty());
  ExpectSound();
  // The form in the database keeps its subform elements.
  EXPECT_EQ(SubformHotspots(RecordsOf(SavedValues(mainId, "$Body"))), 4u);
}

TEST_F(Flatten, AFormHeldByTheCallerServesEachDocumentWithItsOwnSubforms) {
  tolva_test::Note form = tolva_test::OpenNote(db, mainId);
  const std::string picked[] = {"Inner", "Back"};
  const std::string expected[] = {"middle|inner text|form end|", "middle|back|loop|form end|"};
  for (int i = 0; i < 2; ++i) {
    tolva_test::Note doc = tolva_test::OpenNote(db, AddDocument({{"Pick", TextValue(picked[i])}}));
    TolvaRTItem* target = Target();
    ASSERT_EQ(target->RenderNoteBackend(doc, NOTEHANDLE(form), ""), 0);
    const std::string texts = Texts(Body());
    EXPECT_NE(texts.find(expected[i]), std::string::npos) << texts;
    ExpectSound();
    // The form's own face came along with its body.
    const auto fonts = tolva_test::ItemValues(scratch, "$Fonts");
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_NE(tolva_test::AsString(fonts[0]).find("Garamond"), std::string::npos);
    item.reset();
    scratch.Close();
  }
  EXPECT_EQ(SubformHotspots(RecordsOf(tolva_test::ItemValues(form, "$Body"))), 4u);
}

}  // namespace
