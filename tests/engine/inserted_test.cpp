// Inserted rich text: another chunk's or item's records, form/page/subform bodies and HTML at
// a chunk's start or end, the copied definitions numbered above the item's own, and the
// refusals that leave the item as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "attachments/attachcopy.h"
#include "attachments/scanner.h"
#include "engine/inserted.h"
#include "engine_fixture.h"
#include "support/process.h"
#include "records/emitter.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kText = 0xFF85, kRef = 131, kDef = 0xFF82;

std::string Texts(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records)
    if (r.signature == kText && r.bytes.size() > 8)
      out += "[" + std::string(r.bytes.begin() + 8, r.bytes.end()) + "]";
  return out;
}

std::vector<WORD> DefinitionIds(const std::vector<Rec>& records) {
  std::vector<WORD> ids;
  for (const Rec& r : records)
    if (r.signature == kDef) ids.push_back(ReadWordLE(r.bytes.data(), 4));
  return ids;
}

Bytes Typed(WORD type, const Bytes& value) {
  Bytes typed;
  AddWord(typed, type);
  typed.insert(typed.end(), value.begin(), value.end());
  return typed;
}

// Hooks a test installs in place of the HTML import.
STATUS gHookStatus = 0;
std::string gHookText;
STATUS WriteTextHook(const char* text, DWORD length, const char*, ProcessingContext* c) {
  gHookText.assign(text, length);
  if (gHookStatus) return gHookStatus;
  return EmitTextRecord("html", 4, nullptr, &c->writer);
}

class Inserted : public EngineTest {
 protected:
  void TearDown() override {
    gHtmlImportHooks = HtmlImportHooks{};
    gHookStatus = 0;
    EngineTest::TearDown();
  }
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  TolvaRTItem* Target() {
    return Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("one"),
                            CdParagraph(), CdPabDefinition(2, 82, 2880), CdPabReference(2),
                            CdText("two")}));
  }
  TolvaRTItem* Source() {
    return Connect(AddBody({CdPabDefinition(1, 82, 720), CdPabReference(1), CdText("alpha"),
                            CdParagraph(), CdPabDefinition(2, 82, 4320), CdPabReference(2),
                            CdText("beta")}));
  }
  NOTEID AddForm(const char* title, const char* flags, const char* text) {
    Note note = NewNote(db);
    WORD noteClass = NOTE_CLASS_FORM;
    EXPECT_EQ(NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass), NOERROR);
    EXPECT_EQ(AppendRaw(note, "$TITLE", 0, Typed(TYPE_TEXT, AsBytes(title))), NOERROR);
    EXPECT_EQ(AppendRaw(note, "$Flags", 0, Typed(TYPE_TEXT, AsBytes(flags))), NOERROR);
    EXPECT_EQ(AppendRaw(note, "$Body", 0, CompositeValue({CdText(text)})), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
};

TEST_F(Inserted, AnotherChunkAtTheStartAndTheEndWithNewDefinitionIds) {
  TolvaRTItem* target = Target();
  TolvaRTItem* source = Source();
  auto chunk = Chunk(target, "Paragraph 2");
  auto first = Chunk(source, "Paragraph 1");
  auto second = Chunk(source, "Paragraph 2");
  ASSERT_EQ(chunk->AppendRTChunk(second.get(), 0), 0);
  ASSERT_EQ(chunk->InsertRTChunk(first.get(), 0), 0);
  auto records = NoteRecords(target);
  EXPECT_EQ(Texts(records), "[one][alpha][two][beta]");
  // The copied definitions carry ids above the target's own.
  const std::vector<WORD> ids = DefinitionIds(records);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 1);
  EXPECT_GE(*std::max_element(ids.begin(), ids.end()), 3);
  for (const Rec& r : records)
    if (r.signature == kRef) {
      const WORD id = ReadWordLE(r.bytes.data(), 2);
      EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    }
  ExpectSound(target);
  EXPECT_EQ(chunk->AppendMode, 1u);
  // The source is untouched.
  EXPECT_EQ(Texts(NoteRecords(source)), "[alpha][beta]");

  // A source chunk that matches nothing: 546, nothing written.
  const auto before = NoteValues(target);
  auto missing = Chunk(source, "Table 3");
  EXPECT_EQ(chunk->AppendRTChunk(missing.get(), 0), 546);
  EXPECT_EQ(NoteValues(target), before);
}

TEST_F(Inserted, AnotherItemContinuesInTheDefinitionInForce) {
  TolvaRTItem* target = Target();
  TolvaRTItem* source = Connect(AddBody({CdText("plain")}));
  auto chunk = Chunk(target, "Paragraph 2");
  ASSERT_EQ(chunk->AppendRTItem(source), 0);
  auto records = NoteRecords(target);
  EXPECT_EQ(Texts(records), "[one][two][plain]");
  // The definition before "plain" has the margins of definition 2 (2,880 left).
  WORD left = 0;
  for (const Rec& r : records) {
    if (r.signature == kDef) left = ReadWordLE(r.bytes.data(), 14);
    if (r.signature == kText && r.bytes.size() > 8 && r.bytes[8] == 'p') break;
  }
  EXPECT_EQ(left, 2880);
  ExpectSound(target);

  const auto before = NoteValues(target);
  EXPECT_EQ(chunk->AppendRTItem(static_cast<TolvaRTItem*>(nullptr)), 20017);
  TolvaRTItem unconnected(session.get());
  EXPECT_EQ(chunk->AppendRTItem(&unconnected), 20017);
  EXPECT_EQ(NoteValues(target), before);
}

TEST_F(Inserted, AnItemOfAnotherDocumentByItsNoteId) {
  TolvaRTItem* target = Target();
  const NOTEID other = AddBody({CdText("remote")});
  auto chunk = Chunk(target, "Everything");
  char text[32];
  std::snprintf(text, sizeof text, "NT%08X", static_cast<unsigned>(other));
  ASSERT_EQ(chunk->AppendRTItem("", "engine.nsf", text, "Body"), 0);
  EXPECT_EQ(Texts(NoteRecords(target)), "[one][two][remote]");
  ExpectSound(target);

  // A chunk of the other document's item.
  ASSERT_EQ(chunk->AppendRTChunk("", "engine.nsf", other, "Body", "Text 1", 0), 0);
  EXPECT_EQ(Texts(NoteRecords(target)), "[one][two][remote][remote]");
  const auto before = NoteValues(target);
  EXPECT_EQ(chunk->AppendRTChunk("", "engine.nsf", other, "Body", "Table", 0), 263);
  EXPECT_NE(chunk->AppendRTChunk("", "missing.nsf", other, "Body", "Text 1", 0), 0);
  EXPECT_EQ(chunk->AppendRTItem("", "engine.nsf", "12345678901234567", "Body"), 546);
  EXPECT_EQ(chunk->AppendRTItem("", "engine.nsf", other, "Missing"), 1028);
  EXPECT_EQ(chunk->AppendRTItem("", nullptr, other, "Body"), 20017);
  EXPECT_EQ(NoteValues(target), before);
}

// The attachment an inserted file hotspot shows travels with it; when the target holds one of
// that name already (its own text goes on showing it), the carried one takes the first free
// name and the inserted hotspot names it: each hotspot opens its own file.
TEST_F(Inserted, AnAttachmentOfAnotherDocumentTravelsUnderAFreeName) {
  auto document = [&](const std::string& bytes) {
    const NOTEID id = AddBody({CdPabDefinition(1, 82), CdPabReference(1),
                               CdHotspotBegin(4, 0, std::string("notes.txt\0notes.txt", 19)),
                               CdText("notes"), CdHotspotEnd()});
    Note note = OpenNote(db, id);
    const std::string file = folder_.Path("notes.bin");
    WriteFile(file, bytes);
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", MAXWORD, file.c_str(), "notes.txt", 0), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    return id;
  };
  const NOTEID own = document("the target's notes"), other = document("the other notes");
  TolvaRTItem* target = Connect(own);
  auto chunk = Chunk(target, "Everything");
  ASSERT_EQ(chunk->AppendRTItem("", "engine.nsf", other, "Body"), 0);
  std::vector<std::string> shown;
  for (const Rec& r : NoteRecords(target)) {
    std::string name;
    if (ShownAttachmentName(r.bytes.data(), r.signature, DWORD(r.bytes.size()), &name, nullptr))
      shown.push_back(name);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"notes.txt", "notes_2.txt"}));
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"notes.txt", "the target's notes"},
                                    {"notes_2.txt", "the other notes"}}) {
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ReadAttachmentToMemory(target->hNote, name.c_str(), &data, &size, 0), 0) << name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), bytes);
    std::free(data);
  }
  ExpectSound(target);
}

TEST_F(Inserted, FormPageAndSubformBodies) {
  AddForm("Memo", "", "form text");
  AddForm("Home", "W", "page text");
  AddForm("Part", "U", "subform text");
  TolvaRTItem* target = Target();
  auto chunk = Chunk(target, "Paragraph 1");
  ASSERT_EQ(chunk->InsertFormBody("Memo"), 0);
  ASSERT_EQ(chunk->AppendPageBody("Home"), 0);
  ASSERT_EQ(chunk->AppendSubformBody("Part", 0), 0);
  EXPECT_EQ(chunk->AppendFormBody(nullptr), 0);
  EXPECT_EQ(Texts(NoteRecords(target)), "[form text][one][page text][subform text][two]");
  ExpectSound(target);
  const auto before = NoteValues(target);
  EXPECT_NE(chunk->AppendPageBody("Nowhere"), 0);
  EXPECT_EQ(NoteValues(target), before);
}

TEST_F(Inserted, HtmlThroughTheImport) {
  TolvaRTItem* target = Target();
  auto chunk = Chunk(target, "Paragraph 1");
  const auto before = NoteValues(target);
  // Nothing converts without the import: 257, 20014, the item as it was.
  gHtmlImportHooks = HtmlImportHooks{};
  EXPECT_EQ(chunk->AppendHTML("INLINE", "<p>x</p>", ""), 257);
  EXPECT_EQ(chunk->ExtendedCode, 20014);
  EXPECT_EQ(chunk->AppendHTML("NONE", "<p>x</p>", ""), 0);
  EXPECT_EQ(chunk->AppendHTML("URL", "https://example.org/", ""), 1028);
  EXPECT_EQ(chunk->AppendHTML("Bogus", "x", ""), 1028);
  EXPECT_EQ(NoteValues(target), before);
  EXPECT_EQ(target->Modified, 0);

  gHtmlImportHooks.importText = WriteTextHook;
  ASSERT_EQ(chunk->InsertHTML("inline", "<b>hi</b>", ""), 0);
  EXPECT_EQ(gHookText, "<b>hi</b>");
  EXPECT_EQ(Texts(NoteRecords(target)), "[html][one][two]");
  ExpectSound(target);

  // Tables nested too deep: the import's status, also as the secondary code.
  const auto kept = NoteValues(target);
  gHookStatus = kHtmlTablesTooDeep;
  EXPECT_EQ(chunk->AppendHTML("INLINE", "<table>", ""), kHtmlTablesTooDeep);
  EXPECT_EQ(chunk->ExtendedCode, kHtmlTablesTooDeep);
  EXPECT_EQ(NoteValues(target), kept);
}

// Inserted at a layer's first paragraph, content goes before that paragraph, inside the layer:
// after the layer's own records (its BEGIN, layer, position and size records), which no
// paragraph holds and the page does not show, a paragraph of its own opens first unless the
// content opens with one.
TEST_F(Inserted, AtALayersFirstParagraphContentOpensAParagraphInTheLayer) {
  const std::vector<CdRecord> body = {
      CdPabDefinition(1, 82), CdPabReference(1), CdText("before"), CdParagraph(), CdPabReference(1),
      CdText("holder"), CdRecord(sig::kBegin).AddWord(0).AddWord(108), CdFixedRecord(108), CdFixedRecord(107),
      CdFixedRecord(106), CdParagraph(), CdPabReference(1), CdText("layer"),
      CdRecord(sig::kEnd).AddWord(0).AddWord(108), CdParagraph(), CdPabReference(1), CdText("after")};
  gHtmlImportHooks.importText = WriteTextHook;
  struct Case {
    const char* what;
    std::function<WORD(TolvaRTChunk*, TolvaRTItem* source)> insert;
    const char* texts;
  } cases[] = {
      {"html", [](TolvaRTChunk* c, TolvaRTItem*) { return c->InsertHTML("INLINE", "<p>x</p>", ""); },
       "[html]"},
      {"a text run of another item",
       [this](TolvaRTChunk* c, TolvaRTItem* source) { return c->InsertRTChunk(Chunk(source, "Text 1").get(), 0); },
       "[alpha]"},
      {"a paragraph of another item",
       [this](TolvaRTChunk* c, TolvaRTItem* source) {
         return c->InsertRTChunk(Chunk(source, "Paragraph 2").get(), 0);
       },
       "[beta]"},
  };
  auto textOf = [this](TolvaRTItem* item, const char* definition) {
    char text[200] = "";
    Chunk(item, definition)->GetTextValue(nullptr, text, sizeof text, 1, nullptr);
    return std::string(text);
  };
  for (const Case& k : cases) {
    TolvaRTItem* target = Connect(AddBody(body));
    ASSERT_EQ(textOf(target, "Paragraph 3"), "layer") << k.what;
    ASSERT_EQ(k.insert(Chunk(target, "Paragraph 3").get(), Source()), 0) << k.what;
    const auto records = NoteRecords(target);
    EXPECT_EQ(Texts(records), "[before][holder]" + std::string(k.texts) + "[layer][after]") << k.what;
    // The layer's own records, then the paragraph that holds the content, then the layer's.
    size_t at = 0, layer = 0;
    while (at < records.size() && records[at].signature != 108) ++at;
    while (at < records.size() && (records[at].signature == 108 || records[at].signature == 107 ||
                                   records[at].signature == 106))
      ++at;
    for (size_t i = 0; i < records.size(); ++i)
      if (Texts({records[i]}) == "[layer]") layer = i;
    ASSERT_LT(at, layer) << k.what;
    EXPECT_EQ(records[at].signature, 129) << k.what;
    EXPECT_EQ(std::count_if(records.begin() + at, records.begin() + layer, [](const Rec& r) { return r.signature == 129; }),
              2) << k.what;
    const std::string inserted = std::string(k.texts).substr(1, std::string(k.texts).size() - 2);
    EXPECT_EQ(textOf(target, "Paragraph 3"), inserted) << k.what;
    EXPECT_EQ(textOf(target, "Paragraph 4"), "layer") << k.what;
    ExpectSound(target);
  }
}

TEST_F(Inserted, HtmlFromAPackageMember) {
  const std::string zip = folder_.data() + "/site.zip";
  std::string output;
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + zip +
                           "', 'w'); z.writestr('pages/a.html', '<p>from zip</p>'); z.close()\"",
                       &output),
            0)
      << output;
  gHtmlImportHooks.importText = WriteTextHook;
  TolvaRTItem* target = Target();
  auto chunk = Chunk(target, "Everything");
  const std::string options = "Package=" + zip;
  ASSERT_EQ(chunk->AppendHTML("FILE", "pages/a.html", options.c_str()), 0);
  EXPECT_EQ(gHookText, "<p>from zip</p>");
  EXPECT_EQ(Texts(NoteRecords(target)), "[one][two][html]");
  const auto before = NoteValues(target);
  EXPECT_EQ(chunk->AppendHTML("FILE", "pages/missing.html", options.c_str()), 1028);
  EXPECT_EQ(chunk->ExtendedCode, 20014);
  EXPECT_EQ(NoteValues(target), before);
}

}  // namespace
}  // namespace engine_test
