// Built elements at a chunk (hotspots, links, fields, resources, graphics, layers, file
// attachments) and MakeSection: where they land, what their records hold, and the refusals
// that leave the item as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "attachments/scanner.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// The 0xFFxx signatures belong to records with a four-byte header (signature word, length word),
// while kRef and kColour have a two-byte header. That is why the tests below read a definition's
// id at offset 4 but a reference's id at offset 2.
constexpr WORD kText = 0xFF85, kRef = 131, kDef = 0xFF82, kPara = 129, kBar = 0xFFAC;
constexpr WORD kBegin = 221, kEnd = 222, kV4Hotspot = 0xFFAD, kHotspot = 0xFFA9, kColour = 210;

// Puts each run's characters in brackets, so one string shows both the order and the split of the
// runs: "[one][two]". The first 8 bytes of a text record are its header and font, so a record of
// exactly 8 bytes is an empty run and adds nothing here. Tests that care about empty runs must
// look at the signatures instead.
std::string Texts(const std::vector<Rec>& records) {
  std::string out;
  for (const Rec& r : records)
    if (r.signature == kText && r.bytes.size() > 8)
      out += "[" + std::string(r.bytes.begin() + 8, r.bytes.end()) + "]";
  return out;
}

// The cast to int lets the result be compared with plain int literals in EXPECT_EQ without a
// signed/unsigned mismatch.
int Count(const std::vector<Rec>& records, WORD signature) {
  return static_cast<int>(std::count_if(records.begin(), records.end(),
                                        [&](const Rec& r) { return r.signature == signature; }));
}

// The result points into the caller's vector, so that vector must be a named variable that
// outlives the pointer and is not reassigned meanwhile. It is null when no record has the
// signature, hence the ASSERT_NE after the calls.
const Rec* First(const std::vector<Rec>& records, WORD signature) {
  for (const Rec& r : records)
    if (r.signature == signature) return &r;
  return nullptr;
}

// Returns records.size() when nothing matches, so ASSERT_LT(index, records.size()) is the test for
// "found" and has to come before the index is used.
size_t IndexOf(const std::vector<Rec>& records, WORD signature, size_t from = 0) {
  for (size_t i = from; i < records.size(); ++i)
    if (records[i].signature == signature) return i;
  return records.size();
}

// Adds the shared body, an owning way to define chunks and a combined soundness check to the
// engine fixture. The tests edit through a chunk, then read the records back from the note rather
// than from the chunk.
class Elements : public EngineTest {
 protected:
  // DefineChunk hands back a raw pointer that the unique_ptr takes over. The check is an EXPECT
  // because gtest's ASSERT macros return without a value and so cannot stand in a function that
  // returns one.
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // Three paragraphs with two paragraph definitions: "one" and "three" refer to id 1, "two" to id
  // 2. The item opens with a definition, not a paragraph record, so only two paragraph records
  // separate three paragraphs. Tests rely on this: 3 is the next free id, and "Paragraph 1" has no
  // paragraph record of its own.
  TolvaRTItem* ThreeParagraphs() {
    return Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("one"),
                            CdParagraph(), CdPabDefinition(2, 82, 2880), CdPabReference(2),
                            CdText("two"), CdParagraph(), CdPabReference(1), CdText("three")}));
  }
  // Combines the fixture's own check with a walk over the raw record stream, so an edit that
  // yields the expected texts but breaks the stream's structure still fails. The problems found
  // are printed with the failure.
  void ExpectStreamSound(TolvaRTItem* item) {
    ExpectSound(item);
    auto problems = CheckRecordStream(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
  }
};

TEST_F(Elements, ButtonWithLotusScriptGetsItsClickProgram) {
  TolvaRTItem* item = ThreeParagraphs();
  auto whole = Chunk(item, "Everything");
  ASSERT_EQ(whole->AppendHotspot("Button LotusScript", "MsgBox 1", 0, "", "Press", 0), 0);
  auto records = NoteRecords(item);
  const Rec* begin = First(records, kHotspot);
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(ReadWordLE(begin->bytes.data(), 4), 3);  // a button
  // The hotspot's data starts at offset 12: four bytes of header, the type word at 4, the flags at
  // 6 as a double word, then one more word.
  const std::string data(begin->bytes.begin() + 12, begin->bytes.end());
  // Bare statements are wrapped in a Sub Click, and a matching forward declaration is written as
  // well; both must be there.
  EXPECT_NE(data.find("Declare Sub Click(Source As Button)\n"), std::string::npos);
  EXPECT_NE(data.find("Sub Click(Source As Button)\nMsgBox 1\nEnd Sub"), std::string::npos);
  const Rec* button = First(records, 0xFFAB);
  ASSERT_NE(button, nullptr);
  // The label is not in the hotspot record but in the button record, 0xFFAB.
  EXPECT_NE(std::string(button->bytes.begin(), button->bytes.end()).find("Press"),
            std::string::npos);
  ExpectStreamSound(item);

  // Code with its own Sub Click is not wrapped again.
  TolvaRTItem* second = ThreeParagraphs();
  // The kind is in capitals and the code's "sub click" in lower case, so this also checks that
  // neither comparison depends on case.
  ASSERT_EQ(Chunk(second, "Everything")
                ->AppendHotspot("BUTTON LOTUSSCRIPT", "sub click(Source As Button)\nEnd Sub", 0, "",
                                "b", 0),
            0);
  // Kept in a variable because First returns a pointer into it; a temporary would be gone before
  // the pointer is used.
  const auto secondRecords = NoteRecords(second);
  const Rec* other = First(secondRecords, kHotspot);
  ASSERT_NE(other, nullptr);
  const std::string code(other->bytes.begin() + 12, other->bytes.end());
  EXPECT_EQ(code.find("Sub Click(Source As Button)\nsub click"), std::string::npos);
  // The given code must follow the generated text directly, with no Sub line between the "12" that
  // ends that text and the code's first word.
  EXPECT_NE(code.find("12\nsub click(Source As Button)\nEnd Sub"), std::string::npos);
}

TEST_F(Elements, ActionHotspotWithAFormulaAtTheStartAndTheEnd) {
  TolvaRTItem* item = ThreeParagraphs();
  auto chunk = Chunk(item, "Paragraph 2");
  // One chunk is used for both ends of paragraph 2: the insert must land before "two" and the
  // append after it, and the append must still find the end after the insert has moved the records
  // along.
  ASSERT_EQ(chunk->InsertHotspot("Action Formula", "@Command([FileSave])", 0, "", "Save", 0), 0);
  ASSERT_EQ(chunk->AppendHotspot("Action Formula", "1+1", 0, "", "", 0), 0);
  auto records = NoteRecords(item);
  // The second hotspot was given an empty text, so it shows the default "Action Hotspot". "Save"
  // stands after "one" because it belongs to the start of paragraph 2, not to the end of paragraph
  // 1.
  EXPECT_EQ(Texts(records), "[one][Save][two][Action Hotspot][three]");
  for (const Rec& r : records)
    if (r.signature == kV4Hotspot) {
      EXPECT_EQ(ReadWordLE(r.bytes.data(), 4), 2);
      EXPECT_TRUE(ReadDwordLE(r.bytes.data(), 6) & 0x10);  // the data is a formula
    }
  EXPECT_EQ(Count(records, kV4Hotspot), 2);
  ExpectStreamSound(item);
  // Read after an insert followed by an append, so it reflects the later of the two calls.
  EXPECT_EQ(chunk->AppendMode, 1u);
}

TEST_F(Elements, HotspotRefusalsLeaveTheItemAlone) {
  TolvaRTItem* item = ThreeParagraphs();
  const auto before = NoteValues(item);
  auto whole = Chunk(item, "Everything");
  struct Case {
    const char* kinds;
    const char* code;
    WORD extended;
  };
  // An unknown kind ("Nothing") is refused with no extended code, whereas kinds that are known but
  // cannot be built this way, and a formula that does not compile, give 20017.
  for (const Case& c : {Case{"Popup JavaScript", "alert(1)", 20017}, Case{"Nothing", "x", 0},
                        Case{"Subform", "Header", 20017}, Case{"FileUpload", "", 20017},
                        Case{"Action Formula", "@If(", 20017}}) {
    // The cases share one chunk, so the code is cleared first; otherwise a 20017 left by one case
    // could pass for the result of the next, and the case that expects 0 could fail.
    whole->ExtendedCode = 0;
    EXPECT_EQ(whole->AppendHotspot(c.kinds, c.code, 0, "", "t", 0), 1028) << c.kinds;
    EXPECT_EQ(whole->ExtendedCode, c.extended) << c.kinds;
  }
  // Compares the stored values as a whole, so even a stray record or a changed byte would show.
  // Modified must stay 0 too, since a refused edit gives no reason to save.
  EXPECT_EQ(NoteValues(item), before);
  EXPECT_EQ(item->Modified, 0);
}

TEST_F(Elements, LinksToAUrlAndToADocument) {
  TolvaRTItem* item = ThreeParagraphs();
  auto chunk = Chunk(item, "Paragraph 1");
  ASSERT_EQ(chunk->AppendLink("site", 0, "https://example.org/a", nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0),
            0);
  // A URL link must leave all six of the chunk's event strings null.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(chunk->EventRetString(i), nullptr);
  // The argument that held a URL above now holds a sixteen-digit replica id, followed by two
  // 32-digit ids, which makes this a document link.
  ASSERT_EQ(chunk->AppendLink("doc", 0, "0123456789ABCDEF", "00112233445566778899AABBCCDDEEFF",
                              "FFEEDDCCBBAA99887766554433221100", "see", 0, "*NONE*", 0, nullptr,
                              0),
            0);
  auto records = NoteRecords(item);
  // Both links are appended to paragraph 1 through the same chunk, and the second comes after the
  // first, so the chunk's end takes in what was appended.
  EXPECT_EQ(Texts(records), "[one][site][doc][two][three]");
  const Rec* url = First(records, 0xFFF6);  // the link's resource reference holds the URL
  ASSERT_NE(url, nullptr);
  EXPECT_NE(std::string(url->bytes.begin(), url->bytes.end()).find("https://example.org/a"),
            std::string::npos);
  const Rec* link = First(records, 0xFF92);
  ASSERT_NE(link, nullptr);
  // The sixteen digits split into 01234567 and 89ABCDEF. The second half is stored first and
  // little-endian, so the byte right after the four-byte header is 0xEF.
  EXPECT_EQ(link->bytes[4 + 0], 0xEF);  // the replica id's low word first: 0x89ABCDEF
  ExpectStreamSound(item);

  // No target: 1028 and nothing written.
  const auto before = NoteValues(item);
  EXPECT_EQ(chunk->AppendLink("x", 0, "", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 1028);
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(Elements, FileAttachmentNamesAreMadeUnique) {
  const std::string text = folder_.data() + "/notes.txt";
  const std::string bare = folder_.data() + "/README";
  WriteFile(text, "some text");
  WriteFile(bare, "read me");
  TolvaRTItem* item = ThreeParagraphs();
  auto whole = Chunk(item, "Everything");
  // A display name names the attachment; a name the note holds gets the next free Att<n>.
  ASSERT_EQ(whole->AppendFileAttachment(text.c_str(), nullptr, ""), 0);
  // The name is taken now, so this one becomes Att0.txt: the extension is kept and the number
  // starts at 0.
  ASSERT_EQ(whole->AppendFileAttachment(text.c_str(), nullptr, ""), 0);
  ASSERT_EQ(whole->AppendFileAttachment(text.c_str(), "shown.txt", "HorizIcon=yes"), 0);
  // AlreadyAttached makes a hotspot that refers to the attachment the note already holds, so
  // notes.txt appears a second time among the names and no Att name is used up.
  ASSERT_EQ(whole->AppendFileAttachment(text.c_str(), nullptr, "AlreadyAttached=yes"), 0);
  // Both notes.txt and Att0.txt are taken by now, so the next free name is Att1.txt.
  ASSERT_EQ(whole->AppendFileAttachment(text.c_str(), nullptr, ""), 0);
  ASSERT_EQ(whole->AppendFileAttachment(bare.c_str(), nullptr, ""), 0);
  // README has no extension, so its replacement has none either. Att0 differs from Att0.txt, so
  // the number starts at 0 again.
  ASSERT_EQ(whole->AppendFileAttachment(bare.c_str(), nullptr, ""), 0);
  std::vector<std::string> names;
  // Attachment hotspots come under either signature with type 4 or 10. The file name is the
  // zero-terminated text at offset 12, which is why it can be read as a C string.
  for (const Rec& r : NoteRecords(item))
    if ((r.signature == kV4Hotspot || r.signature == kHotspot) &&
        (ReadWordLE(r.bytes.data(), 4) == 4 || ReadWordLE(r.bytes.data(), 4) == 10))
      names.emplace_back(reinterpret_cast<const char*>(r.bytes.data() + 12));
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "Att0.txt", "shown.txt", "notes.txt",
                                             "Att1.txt", "README", "Att0"}));
  // Seven appends leave six attachments, as the AlreadyAttached one stored nothing new. This
  // checks that each name in the hotspots can be found in the note itself.
  for (const char* name : {"notes.txt", "Att0.txt", "shown.txt", "Att1.txt", "README", "Att0"}) {
    char stored[256];
    EXPECT_EQ(FindAttachmentByName(item->hNote, name, 0, stored, sizeof stored), NOERROR) << name;
  }
  ExpectStreamSound(item);
}

// A graphic attached twice takes a free name the second time; a file that is not a whole
// picture is refused before anything is attached.
TEST_F(Elements, AGraphicAttachedTwiceTakesAFreeName) {
  const std::string picture = folder_.data() + "/logo.gif";
  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would end at the first of them.
  const std::string gif("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x21\xF9\x04\x01\x00\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x01\x44\x00\x3B", 42);
  WriteFile(picture, gif);
  TolvaRTItem* item = ThreeParagraphs();
  auto whole = Chunk(item, "Everything");
  const std::string cut = folder_.data() + "/cut.gif";
  // Keeps 20 of the 42 bytes: the file starts like a picture but breaks off, so looking at its
  // beginning alone would not be enough to refuse it.
  WriteFile(cut, gif.substr(0, 20));
  EXPECT_EQ(whole->AppendGraphic("FILE", cut.c_str(), "Attach=yes"), ERR_INVALID_DATA);
  // The refusal has to come before the file is attached, or the note would keep an attachment that
  // no graphic refers to.
  EXPECT_EQ(AttachmentNames(item->hNote), std::vector<std::string>{});
  ASSERT_EQ(whole->AppendGraphic("FILE", picture.c_str(), "Attach=yes"), 0);
  // Kind and option value are written in another case here, and the call must work the same; the
  // file then gets the name Att0.gif.
  ASSERT_EQ(whole->AppendGraphic("file", picture.c_str(), "Attach=Yes"), 0);
  for (const char* name : {"logo.gif", "Att0.gif"}) {
    char stored[256];
    EXPECT_EQ(FindAttachmentByName(item->hNote, name, 0, stored, sizeof stored), NOERROR) << name;
  }
  ExpectStreamSound(item);
}

TEST_F(Elements, FieldsResourcesGraphicsAndLayers) {
  TolvaRTItem* item = ThreeParagraphs();
  auto whole = Chunk(item, "Everything");
  ASSERT_EQ(whole->AppendField("Subject", "Text", "Editable", "\"hello\"", 0, nullptr, 0, nullptr,
                               0, "Bold", nullptr, 0, "the subject", ""),
            0);
  auto records = NoteRecords(item);
  const Rec* field = First(records, 0xFF8A);
  ASSERT_NE(field, nullptr);
  EXPECT_NE(std::string(field->bytes.begin(), field->bytes.end()).find("Subject"), std::string::npos);
  ASSERT_EQ(whole->AppendGraphic("URL", "https://example.org/p.gif", "ImageWidth=20 ImageHeight=10"), 0);
  ASSERT_EQ(whole->AppendLayer("10px", "", "", "", 1, "", "Justify=Center", nullptr, 0), 0);
  // NoteRecords gives a snapshot, so it is read again after the edits. The assignment replaces the
  // vector that field points into, so field must not be used from here on.
  records = NoteRecords(item);
  EXPECT_GE(Count(records, 0xFFC4), 1);  // the graphic's storage link
  EXPECT_GE(Count(records, 108), 1);  // the layer's records
  ExpectStreamSound(item);

  const auto before = NoteValues(item);
  // From here on the calls are refusals; they share one snapshot, and the comparison at the end
  // covers them all together.
  EXPECT_EQ(whole->AppendResource("FILE", "a.gif", "", 0), 1028);
  EXPECT_EQ(whole->AppendGraphic("BUFFER", "x", ""), 1028);
  EXPECT_EQ(whole->AppendGraphic("ATTACHMENT", "x", ""), 1028);
  // The blank makes the difference: "10px" was accepted above, "10 px" is not. AppendLayer returns
  // 20017 itself, whereas the refused hotspots return 1028 and give 20017 only in ExtendedCode.
  EXPECT_EQ(whole->AppendLayer("10 px", "", "", "", 1, "", "", nullptr, 0), 20017);
  EXPECT_EQ(whole->ExtendedCode, 20017);
  EXPECT_EQ(whole->AppendLayer("", "", "", "5;5", 1, "", "", nullptr, 0), 20017);
  EXPECT_EQ(NoteValues(item), before);
}

// At an item that opens with text an inserted element opens a paragraph first; at one that
// opens with its paragraph's definition it goes into that paragraph, past the definition.
TEST_F(Elements, InsertedAtTheItemsStartAnElementOpensAParagraph) {
  // No definition or reference here: the item's first record is a text run, so there is nothing
  // for the new element to go behind.
  TolvaRTItem* item = Connect(AddBody({CdText("one"), CdParagraph(), CdText("two")}));
  ASSERT_EQ(Chunk(item, "Paragraph 1")->InsertGraphic("URL", "https://example.org/p.gif", ""), 0);
  auto records = NoteRecords(item);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].signature, kPara);
  EXPECT_EQ(records[1].signature, kText);
  // Eight bytes are a header and font without characters: an empty run follows the new paragraph
  // record, ahead of the picture.
  EXPECT_EQ(records[1].bytes.size(), 8u);
  ExpectStreamSound(item);

  item = ThreeParagraphs();
  ASSERT_EQ(Chunk(item, "Paragraph 1")->InsertGraphic("URL", "https://example.org/p.gif", ""), 0);
  records = NoteRecords(item);
  ASSERT_GE(records.size(), 3u);
  // The definition and its reference must stay in front; a picture put before them would stand
  // outside the paragraph they describe.
  EXPECT_EQ(Signatures({records.begin(), records.begin() + 2}), (std::vector<WORD>{kDef, kRef}));
  EXPECT_LT(IndexOf(records, 153), IndexOf(records, kPara)) << "the picture is in paragraph 1";
  EXPECT_EQ(Texts(records), "[one][two][three]");
  ExpectStreamSound(item);
}

TEST_F(Elements, MakeSectionWrapsTheChunk) {
  TolvaRTItem* item = ThreeParagraphs();
  auto chunk = Chunk(item, "Paragraph 2");
  ASSERT_EQ(chunk->MakeSection("Title", "Bold 12pt", nullptr), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Texts(records), "[one][two][three]");
  const size_t bar = IndexOf(records, kBar);
  ASSERT_LT(bar, records.size());
  const Rec& section = records[bar];
  // The fixed part takes 14 bytes, then come the 5 characters and a closing zero: 14 + 5 + 1 = 20.
  // The same 14 is the offset at which the title is read below.
  EXPECT_EQ(ReadWordLE(section.bytes.data(), 2), 20);  // 15 + the title's 5 characters
  const DWORD flags = ReadDwordLE(section.bytes.data(), 4);
  EXPECT_EQ(flags, 0x04000000u | (1u << 28));
  // The title's font is the four bytes at offset 8: its second byte holds the attributes, bold
  // being bit 0, and its fourth the point size.
  EXPECT_EQ(section.bytes[8 + 1] & 0x01, 0x01);  // bold
  EXPECT_EQ(section.bytes[8 + 3], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(section.bytes.data() + 14)), "Title");
  EXPECT_EQ(records[bar + 1].signature, kColour);
  EXPECT_EQ(ReadWordLE(records[bar + 1].bytes.data(), 2) & 1, 1);
  EXPECT_EQ(records[bar + 2].signature, kEnd);  // no style record for style 1
  // Before the hotspot: a paragraph, the title definition under a new id, its reference and an
  // empty run; after the bar's end: an empty run and the paragraph of the content, which
  // brings its own definition and reference.
  const size_t titleDef = bar - 6;
  // Counted back from the bar: the definition at -6, its reference at -5, the empty run at -4,
  // BEGIN at -3 and the hotspot at -2.
  ASSERT_EQ(records[titleDef].signature, kDef);
  // Ids 1 and 2 are in use in this item, so the title's definition gets 3. Reusing either would
  // change paragraphs outside the section.
  EXPECT_EQ(ReadWordLE(records[titleDef].bytes.data(), 4), 3);
  EXPECT_EQ(records[titleDef - 1].signature, kPara);
  EXPECT_EQ(records[titleDef + 1].signature, kRef);
  EXPECT_EQ(ReadWordLE(records[titleDef + 1].bytes.data(), 2), 3);
  EXPECT_EQ(records[titleDef + 3].signature, kBegin);
  EXPECT_EQ(records[bar + 3].signature, kText);
  EXPECT_EQ(records[bar + 4].signature, kPara);
  ASSERT_EQ(records[bar + 5].signature, kDef);
  EXPECT_EQ(ReadWordLE(records[bar + 5].bytes.data(), 4), 2);
  ASSERT_EQ(records[bar + 6].signature, kRef);
  EXPECT_EQ(ReadWordLE(records[bar + 6].bytes.data(), 2), 2);
  // Left-justified and a quarter inch left of the definition in force.
  // The definition in force where "Paragraph 2" begins (its paragraph record) is the first.
  EXPECT_EQ(ReadWordLE(records[titleDef].bytes.data(), 14), 1440 - 360);
  // The section ends after "two", before the paragraph of "three".
  const size_t end = IndexOf(records, 174);
  ASSERT_LT(end, records.size());
  // Only "two" lies between the bar and the hotspot's end record (174), so neither neighbour was
  // drawn into the section.
  EXPECT_EQ(Texts({records.begin() + bar, records.begin() + end}), "[two]");
  EXPECT_EQ(records[end + 1].signature, kEnd);
  EXPECT_EQ(records[end + 2].signature, kPara);
  EXPECT_EQ(records[end + 3].signature, kRef);
  EXPECT_EQ(ReadWordLE(records[end + 3].bytes.data(), 2), 1);
  // No empty paragraph comes with the section: the title's, the content's and that of "three".
  EXPECT_EQ(Count(records, kPara), 3);
  ExpectStreamSound(item);

  // The item's first paragraph has no paragraph record: its definition and reference follow
  // the content's paragraph record at once (a reference between would split the paragraph).
  TolvaRTItem* first = ThreeParagraphs();
  ASSERT_EQ(Chunk(first, "Paragraph 1")->MakeSection("First", nullptr, nullptr), 0);
  records = NoteRecords(first);
  const size_t firstBar = IndexOf(records, kBar);
  // The slice below runs up to, but not including, firstBar + 8, so firstBar + 7 is the last
  // record that must exist.
  ASSERT_LT(firstBar + 7, records.size());
  EXPECT_EQ(Signatures({records.begin() + firstBar + 2, records.begin() + firstBar + 8}),
            (std::vector<WORD>{kEnd, kText, kPara, kDef, kRef, kText}));
  EXPECT_EQ(Texts({records.begin() + firstBar, records.begin() + IndexOf(records, 174)}), "[one]");
  ExpectStreamSound(first);
}

// In a table a section stays inside the cell it is made on: after the cell record, ended
// before the next cell or the table's end, with no paragraph of its own after it there. A
// chunk of more than one cell (a row, the table's inside) is refused, the item left as it was.
// A hotspot holds no other: links, hotspots and made links that would land inside a link are
// refused and leave the item as it was; beside the link they are written.
TEST_F(Elements, NoLinkOrHotspotGoesInsideALink) {
  // Builds a new item for each case, with the link "Outer" appended after "three", so an edit that
  // succeeds cannot affect the next case.
  auto linked = [&]() {
    TolvaRTItem* item = ThreeParagraphs();
    EXPECT_EQ(Chunk(item, "Everything")
                  ->AppendLink("Outer", 0, "https://example.com/x", nullptr, nullptr, nullptr, 0,
                               nullptr, 0, nullptr, 0),
              0);
    return item;
  };
  using Edit = WORD (*)(TolvaRTChunk*);
  // The edits are lambdas without captures, so they convert to the plain function pointer Edit. A
  // refusal is only a part of the expected message, so it may be shorter than the whole text.
  struct Case {
    const char* definition;
    Edit edit;
    const char* refusal;  // null: done, beside the link
  } cases[] = {
      {"Inside URLLink 1",
       [](TolvaRTChunk* c) {
         return c->AppendLink("Inner", 0, "https://example.com/y", nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0);
       },
       "a link or hotspot cannot go inside another link or hotspot, and the chunk lies inside "
       "one"},
      {"Inside URLLink 1",
       [](TolvaRTChunk* c) {
         return c->InsertLink("Inner", 0, "https://example.com/y", nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0);
       },
       "a link or hotspot cannot go inside another link or hotspot"},
      {"Inside URLLink 1",
       [](TolvaRTChunk* c) { return c->AppendHotspot("Popup Text", "shown", 0, "", "", 0); },
       "a link or hotspot cannot go inside another link or hotspot"},
      {"Inside URLLink 1",
       [](TolvaRTChunk* c) {
         return c->MakeLink("https://example.com/z", nullptr, nullptr, nullptr, 0, nullptr, 0,
                            nullptr, 0);
       },
       "a link cannot"},
      {"Everything",
       [](TolvaRTChunk* c) {
         // Here the chunk is not inside a link but contains one; a link made around it would nest
         // them the other way round, which is refused as well.
         return c->MakeLink("https://example.com/z", nullptr, nullptr, nullptr, 0, nullptr, 0,
                            nullptr, 0);
       },
       "a link cannot hold a link, hotspot or section, and the chunk holds one"},
      {"Inside URLLink 1", [](TolvaRTChunk* c) { return c->MakeSection("S", nullptr, nullptr); },
       "a section cannot go inside a link or hotspot, and the chunk lies inside one"},
      {"URLLink 1",
       [](TolvaRTChunk* c) {
         // "URLLink 1" is the link with its brackets, unlike "Inside URLLink 1", so its end and
         // its start both lie outside the link and adding there is allowed.
         return c->AppendLink("After", 0, "https://example.com/y", nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0);
       },
       nullptr},
      {"URLLink 1",
       [](TolvaRTChunk* c) {
         return c->InsertLink("Before", 0, "https://example.com/y", nullptr, nullptr, nullptr,
                              0, nullptr, 0, nullptr, 0);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = linked();
    const auto before = NoteValues(item);
    auto chunk = Chunk(item, c.definition);
    // Starts just before the edit, so that the last message read below is the edit's own and not
    // one from building the item or defining the chunk.
    nrt_test::CaptureMessages();
    const WORD st = c.edit(chunk.get());
    if (!c.refusal) {
      EXPECT_EQ(st, 0) << c.definition;
      // The outer link and the new one: exactly two hotspots, so the edit really wrote its link.
      EXPECT_EQ(Count(NoteRecords(item), kV4Hotspot), 2) << c.definition;
      ExpectStreamSound(item);
      continue;
    }
    EXPECT_EQ(chunk->Status, ERR_STRUCTURE) << c.definition << " " << c.refusal;
    EXPECT_EQ(chunk->ExtendedCode, 20022) << c.definition;
    EXPECT_EQ(NoteValues(item), before) << c.definition;
    const auto messages = nrt_test::Messages();
    ASSERT_FALSE(messages.empty()) << c.definition;
    EXPECT_NE(messages.back().find(c.refusal), std::string::npos) << messages.back();
  }
}

TEST_F(Elements, SectionsInTablesStayInTheirCell) {
  // Cell records count rows and columns from 0, chunk definitions from 1: cell(1, 0, "T3") is "Row
  // 2; Column 1".
  auto cell = [](BYTE row, BYTE column, const char* text) {
    return std::vector<CdRecord>{CdTableCell(row, column), CdParagraph(), CdPabReference(1),
                                 CdText(text)};
  };
  std::vector<CdRecord> body = {CdPabDefinition(1, 82), CdPabReference(1), CdText("A1"),
                                CdParagraph(), CdText("B2"), CdParagraph(), CdTableBegin()};
  for (const auto& c : {cell(0, 0, "T1"), cell(0, 1, "T2"), cell(1, 0, "T3"), cell(1, 1, "T4")})
    body.insert(body.end(), c.begin(), c.end());
  body.insert(body.end(), {CdTableEnd(), CdParagraph(), CdText("C3")});
  struct Case {
    const char* definition;
    const char* inside;  // the texts inside the section; null: refused
    WORD after;          // the record after the section's END
  } cases[] = {
      {"Table 1; Row 1; Column 1", "[T1]", SIG_CD_TABLECELL},
      {"Table 1; Row 2; Column 2", "[T4]", SIG_CD_TABLEEND},
      {"Table 1; Row 2; Column 1; Paragraph 1", "[T3]", SIG_CD_TABLECELL},
      {"Table 1; Row 1", nullptr, 0},
      {"Inside Table 1", nullptr, 0},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody(body));
    const auto before = NoteValues(item);
    auto chunk = Chunk(item, c.definition);
    nrt_test::CaptureMessages();
    const WORD st = chunk->MakeSection("S", nullptr, nullptr);
    auto records = NoteRecords(item);
    if (!c.inside) {
      EXPECT_EQ(st, ERR_STRUCTURE) << c.definition;
      EXPECT_EQ(chunk->ExtendedCode, 20022) << c.definition;
      EXPECT_EQ(NoteValues(item), before) << c.definition;
      const auto messages = nrt_test::Messages();
      ASSERT_FALSE(messages.empty()) << c.definition;
      EXPECT_NE(messages.back().find("a section cannot hold more than one table cell"),
                std::string::npos)
          << messages.back();
      continue;
    }
    ASSERT_EQ(st, 0) << c.definition;
    // The same texts in the same order: the title is held in the bar record, not in a text run, so
    // it does not show up here.
    EXPECT_EQ(Texts(records), "[A1][B2][T1][T2][T3][T4][C3]") << c.definition;
    const size_t hotspot = IndexOf(records, kV4Hotspot);
    const size_t end = IndexOf(records, 174);
    ASSERT_LT(end + 2, records.size()) << c.definition;
    // The section's opening follows a cell record: a paragraph, the title's definition...
    size_t opening = hotspot;
    while (opening > 0 && records[opening - 1].signature != SIG_CD_TABLECELL) --opening;
    // The slice starts right after the nearest cell record before the hotspot, so these five
    // records being all of it proves that the section opens inside its cell with nothing before
    // it.
    EXPECT_EQ(Signatures({records.begin() + opening, records.begin() + hotspot}),
              (std::vector<WORD>{kPara, kDef, kRef, kText, kBegin}))
        << c.definition;
    EXPECT_EQ(Texts({records.begin() + hotspot, records.begin() + end}), c.inside) << c.definition;
    EXPECT_EQ(records[end + 1].signature, kEnd) << c.definition;
    EXPECT_EQ(records[end + 2].signature, c.after) << c.definition;
    ExpectStreamSound(item);
    // The cell removed: its section goes with it, the rest stays.
    if (std::string(c.definition).find("Paragraph") != std::string::npos) continue;
    // The definition is resolved again on the changed item. The case that names a paragraph is
    // skipped because it would remove only that paragraph, not the cell.
    ASSERT_EQ(Chunk(item, c.definition)->Remove(), 0) << c.definition;
    EXPECT_EQ(IndexOf(NoteRecords(item), kV4Hotspot), NoteRecords(item).size()) << c.definition;
    EXPECT_NE(Texts(NoteRecords(item)).find("[C3]"), std::string::npos) << c.definition;
    ExpectStreamSound(item);
  }
}

// A paragraph's section keeps out of the brackets of the elements around it: the paragraph
// before a table ends where the table's pre-table bracket begins (the table keeps its name
// record), and a paragraph in a layer ends before the layer's END.
TEST_F(Elements, SectionsKeepOutOfTableAndLayerBrackets) {
  // BEGIN and END records carry a version word and then the signature of the element they enclose;
  // the two must agree for a pair to match.
  auto begin = [](WORD type, WORD version = 0) {
    return CdRecord(kBegin).AddWord(version).AddWord(type);
  };
  auto end = [](WORD type, WORD version = 0) {
    return CdRecord(kEnd).AddWord(version).AddWord(type);
  };
  // Paragraph 2 has no text, just the pre-table bracket and the table's start. Paragraph 3 is in
  // the cell, paragraph 4 is "B2" with the layer's opening, and paragraph 5 is "L1" inside the
  // layer.
  const std::vector<CdRecord> body = {
      CdPabDefinition(1, 82), CdPabReference(1), CdText("A1"), CdParagraph(),
      begin(0xFFFB, 1), CdFixedRecord(0xFFFB), CdFixedRecord(0xFF7A), end(0xFFFB, 1),
      CdTableBegin(), CdTableCell(0, 0), CdParagraph(), CdText("T1"), CdTableEnd(),
      CdParagraph(), CdText("B2"), begin(108), CdFixedRecord(108), CdParagraph(),
      CdPabReference(1), CdText("L1"), end(108), CdText("after the layer")};
  struct Case {
    const char* definition;
    const char* inside;
    WORD afterEnd;  // the record after the section's END and what closes the paragraph
  } cases[] = {
      {"Paragraph 2", "", kBegin},
      {"Paragraph 5", "[L1]", kEnd},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = Connect(AddBody(body));
    ASSERT_EQ(Chunk(item, c.definition)->MakeSection("S", nullptr, nullptr), 0) << c.definition;
    auto records = NoteRecords(item);
    EXPECT_EQ(Texts(records), "[A1][T1][B2][L1][after the layer]") << c.definition;
    const size_t hotspot = IndexOf(records, kV4Hotspot);
    const size_t close = IndexOf(records, 174);
    ASSERT_LT(close + 1, records.size()) << c.definition;
    EXPECT_EQ(Texts({records.begin() + hotspot, records.begin() + close}), c.inside)
        << c.definition;
    // Steps over the hotspot's end record and its END, then over any paragraph records and
    // references that close the paragraph. What comes next must be the table bracket's BEGIN or
    // the layer's END; anything else means that the section crossed a bracket.
    size_t next = close + 2;
    while (next < records.size() &&
           (records[next].signature == kPara || records[next].signature == kRef))
      ++next;
    ASSERT_LT(next, records.size());
    EXPECT_EQ(records[next].signature, c.afterEnd) << c.definition;
    ExpectStreamSound(item);
  }
}

TEST_F(Elements, SectionOptionsAndBorderStyles) {
  struct Case {
    const char* options;
    DWORD flags;
    int style;  // -1: no style record
  };
  // The border's number sits from bit 28 up: #1 gives 1, Double 3, twotone 5. TAB, #9 and
  // PostReply all put 7 there, and a separate style record tells them apart with 1, 2 and 0x13.
  for (const Case& c :
       {Case{"BorderStyle=PostReply Expanded=Yes", 0x04000000u | (7u << 28) | 0x8012, 0x13},
        Case{"BorderStyle=#9", 0x04000000u | (7u << 28) | 0x0002, 2},
        Case{"BorderStyle=#1 ExpandReading=Auto-Collapse", 0x04000000u | (1u << 28) | 0x8102, -1},
        Case{"BorderStyle=Double BorderInvisible=yes BorderColor=red", 0x04000000u | (3u << 28) | 0x1000, -1},
        Case{"BorderStyle=twotone TitleHiddenExpanded=Yes", 0x04000000u | (5u << 28) | 0x4000, -1},
        Case{"BorderStyle=TAB", 0x04000000u | (7u << 28), 1}}) {
    TolvaRTItem* item = ThreeParagraphs();
    ASSERT_EQ(Chunk(item, "Paragraph 3")->MakeSection("S", nullptr, c.options), 0) << c.options;
    auto records = NoteRecords(item);
    const size_t bar = IndexOf(records, kBar);
    ASSERT_LT(bar, records.size());
    EXPECT_EQ(ReadDwordLE(records[bar].bytes.data(), 4), c.flags) << c.options;
    if (c.style < 0) {
      // Without a style record, END follows the colour record directly, so the same position tells
      // the two forms apart.
      EXPECT_EQ(records[bar + 2].signature, kEnd) << c.options;
    } else {
      ASSERT_EQ(records[bar + 2].signature, 98) << c.options;
      EXPECT_EQ(ReadDwordLE(records[bar + 2].bytes.data(), 10), DWORD(c.style)) << c.options;
    }
    ExpectStreamSound(item);
  }
  // A bare colour is the border's: red in the colour record.
  TolvaRTItem* item = ThreeParagraphs();
  ASSERT_EQ(Chunk(item, "Paragraph 1")->MakeSection("", "", "red"), 0);
  auto records = NoteRecords(item);
  const size_t bar = IndexOf(records, kBar);
  ASSERT_LT(bar + 1, records.size());
  // An empty title is replaced by a default one, so the bar still has a text to show.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[bar].bytes.data() + 14)),
            "Untitled section");
  // The colour record has two bytes of header and a flags word, so its red part is at offset 4.
  EXPECT_EQ(records[bar + 1].bytes[4], 0xFF);
  ExpectStreamSound(item);
}

}  // namespace
}  // namespace engine_test
