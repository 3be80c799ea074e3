// Links made of a chunk and around found text, image hotspots, document links changed,
// hotspots and links removed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/corpus_items.h"
#include "engine/fixture_item.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kHref = 0xFFF6, kLink2 = 0xFF91, kLinkExport2 = 0xFF92, kMap = 0xFFF4,
               kArea = 0xFFF5, kColor = 210, kEvent = 0xFFF9;
const char kReplica[] = "0123456789ABCDEF";
const char kView[] = "00112233445566778899AABBCCDDEEFF";
const char kNote[] = "FFEEDDCCBBAA99887766554433221100";

// The stored bytes of a note link written by the library for the three texts above.
Bytes StoredNoteLink(bool view = true, bool note = true) {
  Bytes b;
  AddDword(b, 0x89ABCDEF);
  AddDword(b, 0x01234567);
  const DWORD v[4] = {0x44556677, 0x00112233, 0xCCDDEEFF, 0x8899AABB};
  const DWORD n[4] = {0xBBAA9988, 0xFFEEDDCC, 0x33221100, 0x77665544};
  for (DWORD d : v) AddDword(b, view ? d : 0);
  for (DWORD d : n) AddDword(b, note ? d : 0);
  return b;
}
Bytes OtherNoteLink() {
  Bytes b(40, 0);
  b[0] = 0x11;
  b[30] = 0x22;
  return b;
}

CdRecord LinkExport(const Bytes& target, const std::string& texts) {
  CdRecord r(kLinkExport2);
  r.AddBytes(target).AddText(texts);
  return r;
}
CdRecord LinkByIndex(WORD index, const std::string& texts) {
  return CdRecord(kLink2).AddWord(index).AddText(texts);
}
// A document-link hotspot's data record with the target by index (flags 0) or inline (2).
CdRecord Href(WORD level, const std::string& server, const std::string& popup, WORD index,
              const std::string& anchor, DWORD flags = 0) {
  CdRecord r(kHref);
  r.AddDword(flags).AddWord(2).AddWord(level);
  r.AddWord(static_cast<WORD>(anchor.size())).AddWord(static_cast<WORD>(server.size()));
  r.AddWord(static_cast<WORD>(popup.size())).SizeTo(26);
  r.AddText(server).AddText(popup);
  if (flags & 2)
    r.AddBytes(OtherNoteLink());
  else
    r.AddWord(index);
  r.AddText(anchor);
  return r;
}

std::string Texts(const Rec& r, size_t from) {
  return std::string(r.bytes.begin() + from, r.bytes.end());
}

class Links : public WholeChunkTest {
 protected:
  // A document whose Body holds the records and whose "$Links" table holds the entries.
  void BodyWithLinks(const std::vector<CdRecord>& records, const std::vector<Bytes>& links) {
    Note note = NewNote(db);
    Bytes body;
    AddWord(body, TYPE_COMPOSITE);
    Bytes stored = StoredRecords(records);
    body.insert(body.end(), stored.begin(), stored.end());
    ASSERT_EQ(AppendRaw(note, "Body", 0, body), NOERROR);
    Bytes table;
    AddWord(table, 7);
    AddWord(table, static_cast<WORD>(links.size()));
    for (const Bytes& l : links) table.insert(table.end(), l.begin(), l.end());
    ASSERT_EQ(AppendRaw(note, "$Links", 0, table), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    item = Connect(id);
    chunk.reset(item->DefineChunk("Everything"));
  }
  void ExpectStream() {
    auto problems = CheckRecordStream(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
  }
  std::vector<Rec> Of(WORD signature) {
    std::vector<Rec> out;
    for (const Rec& r : NoteRecords(item))
      if (r.signature == signature) out.push_back(r);
    return out;
  }
  // Every change argument empty but those given.
  WORD Change(const char* newServer, const char* matchReplica, const char* newNote = nullptr,
              const char* matchPopup = nullptr, const char* matchServer = nullptr,
              const char* newView = nullptr) {
    return chunk->ChangeDoclinks(nullptr, newView, newNote, nullptr, 0, newServer, matchReplica,
                                 nullptr, nullptr, matchPopup, 0, matchServer, nullptr, 0,
                                 nullptr, 0);
  }
};

TEST_F(Links, MakeLinkWrapsTheChunk) {
  const DWORD red = FontId(1, 0, 2, 10);
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("first"),
        CdParagraph(), CdRecord(kColor).AddWord(1).AddDword(0xFF00FF),
        Bracket(sig::kBegin, sig::kText), CdRecord(kColor).AddWord(1).AddDword(0xFF),
        CdText("second", red), Bracket(sig::kEnd, sig::kText),
        CdRecord(kColor).AddWord(1).AddDword(0xFF00)});
  EXPECT_EQ(chunk->MakeLink(kReplica, kView, kNote, "Go there", 0, "Srv/Org", 0, nullptr, 0), 0);
  EXPECT_EQ(chunk->Status, 0);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(chunk->EventRetString(n), nullptr);
  EXPECT_EQ(chunk->EventRetshort1, 3);
  EXPECT_EQ(AllText(), "firstsecond");
  // The link opens before the chunk and ends after it; brackets and later colours are gone.
  auto records = NoteRecords(item);
  size_t begin = 0, end = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].signature == sig::kV4HotspotBegin && !begin) begin = i;
    if (records[i].signature == sig::kV4HotspotEnd) end = i;
    if (records[i].signature == sig::kBegin || records[i].signature == sig::kEnd) {
      EXPECT_NE(WordAt(records[i].bytes.data(), 4), sig::kText);
    }
  }
  ASSERT_GT(end, begin);
  EXPECT_EQ(Count(kColor), 1);
  auto exports = Of(kLinkExport2);
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(Bytes(exports[0].bytes.begin() + 4, exports[0].bytes.begin() + 44), StoredNoteLink());
  EXPECT_EQ(Texts(exports[0], 44), std::string("Go there\0Srv/Org\0", 17));
  ExpectStream();

  // A URL: the first text holds a colon.
  Text("site");
  EXPECT_EQ(chunk->MakeLink("http://example.com/", nullptr, nullptr, nullptr, 0, nullptr, 0,
                            nullptr, 0),
            0);
  EXPECT_EQ(chunk->EventRetshort1, 4);
  ASSERT_EQ(Of(kHref).size(), 1u);
  EXPECT_NE(AllBytes().find("http://example.com/"), std::string::npos);
  EXPECT_EQ(AllText(), "site");
  ExpectStream();

  // No target: refused, nothing written.
  Text("plain");
  const std::string before = AllBytes();
  EXPECT_EQ(chunk->MakeLink("", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 1028);
  EXPECT_EQ(AllBytes(), before);
  // A replica id that is not 16 digits: the builder refuses, the item stays.
  EXPECT_EQ(chunk->MakeLink("12345", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 257);
  EXPECT_EQ(AllBytes(), before);
}

TEST_F(Links, LinkByDataLinksEachOccurrence) {
  const DWORD bold = FontId(1, 1, 0, 12);
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        CdText("Mr Smith and Mrs Smith", bold), CdParagraph(), CdText("nobody here")});
  const char* const texts[3] = {kReplica, kView, kNote};
  for (WORD n = 1; n <= 3; ++n)
    chunk->SetEventRetString(n, texts[n - 1], static_cast<WORD>(std::strlen(texts[n - 1])));
  chunk->EventRetshort1 = 3;
  chunk->AlterRichText(2385, 0, 5, 0, 0, nullptr, "Smith", nullptr, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(Of(kLinkExport2).size(), 2u);
  EXPECT_EQ(Count(sig::kV4HotspotEnd), 2);
  auto runs = Runs();
  ASSERT_GE(runs.size(), 5u);
  EXPECT_EQ(AllText(), "Mr Smith and Mrs Smithnobody here");
  // The pieces keep the run's font.
  for (const Rec& r : Of(sig::kText)) {
    if (Texts(r, 8) == "Mr " || Texts(r, 8) == " and Mrs ") {
      EXPECT_EQ(DwordAt(r.bytes.data(), 4), bold);
    }
  }
  ExpectStream();
}

TEST_F(Links, SetImageHotspotKinds) {
  auto graphic = [] {
    return std::vector<CdRecord>{Bracket(sig::kBegin, 153), CdRecord(153).SizeTo(40),
                                 CdRecord(125).SizeTo(28), CdRecord(124).AddDword(4).AddText("GIF8"),
                                 Bracket(sig::kEnd, 153)};
  };
  auto body = [&](bool withGraphic) {
    std::vector<CdRecord> r = {CdPabDefinition(1, 82), CdPabReference(1), CdParagraph()};
    if (withGraphic)
      for (auto& g : graphic()) r.push_back(g);
    r.push_back(CdText("after"));
    Body(r);
  };
  // A formula area right after the graphic, in a new map.
  body(true);
  EXPECT_EQ(chunk->SetImageHotspot("Formula", "@Prompt([Ok]; \"a\"; \"b\")", 0, "",
                                   "rect left=1 top=2 width=30 height=40", 0),
            0);
  auto records = NoteRecords(item);
  size_t graphicEnd = 0;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].signature == sig::kEnd && WordAt(records[i].bytes.data(), 4) == 153)
      graphicEnd = i;
  ASSERT_GT(graphicEnd, 0u);
  ASSERT_LT(graphicEnd + 2, records.size());
  EXPECT_EQ(WordAt(records[graphicEnd + 1].bytes.data(), 4), kMap);
  EXPECT_EQ(Count(kArea), 1);
  EXPECT_EQ(Count(kEvent), 1);
  ExpectStream();

  // A second (JavaScript) area goes into that map, at its end.
  EXPECT_EQ(chunk->SetImageHotspot("javascript", "alert(1)", 0, "", "circle", 0), 0);
  EXPECT_EQ(Count(kArea), 2);
  EXPECT_EQ(Count(kMap), 1);
  int mapBegins = 0;
  for (const Rec& r : NoteRecords(item))
    mapBegins += r.signature == sig::kBegin && WordAt(r.bytes.data(), 4) == kMap;
  EXPECT_EQ(mapBegins, 1);
  EXPECT_NE(AllBytes().find("alert(1)"), std::string::npos);
  ExpectStream();

  // No graphic: the area comes at the chunk's end.
  body(false);
  EXPECT_EQ(chunk->SetImageHotspot("JavaScript", "go()", 0, "", "", 0), 0);
  EXPECT_EQ(Count(kArea), 1);
  {
    auto all = NoteRecords(item);
    size_t text = 0, area = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].signature == sig::kText && Texts(all[i], 8) == "after") text = i;
      if (all[i].signature == kArea) area = i;
    }
    EXPECT_GT(area, text);
    ExpectStream();
  }

  // LotusScript has no area of its own; unknown kinds and bad formulas are refused; nothing
  // written.
  body(true);
  const std::string before = AllBytes();
  EXPECT_EQ(chunk->SetImageHotspot("LotusScript", "Print 1", 0, "", "", 0), 1028);
  EXPECT_EQ(chunk->SetImageHotspot("Basic", "x", 0, "", "", 0), 257);
  EXPECT_EQ(chunk->SetImageHotspot("Formula", "@If(", 0, "", "", 0), 20017);
  EXPECT_EQ(AllBytes(), before);
}

TEST_F(Links, ChangeDoclinksCarriesTargetsInline) {
  BodyWithLinks({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                 Bracket(sig::kBegin, kLink2), LinkByIndex(1, std::string("Popup\0srv\0", 10)),
                 Bracket(sig::kEnd, kLink2),
                 LinkExport(OtherNoteLink(), std::string("Other\0\0", 7)),
                 Bracket(sig::kBegin, sig::kV4HotspotBegin),
                 CdHotspotBegin(32, 0, "", sig::kV4HotspotBegin), Href(1, "", "See", 0, ""),
                 CdText("linked"), CdHotspotEnd(sig::kV4HotspotEnd),
                 Bracket(sig::kEnd, sig::kV4HotspotEnd),
                 Href(1, "", "inline", 0, "", 2)},
                {OtherNoteLink(), StoredNoteLink()});
  const std::string inlineHref = Texts(NoteRecords(item).back(), 0);
  // No argument given: every index becomes its target.
  EXPECT_EQ(Change(nullptr, nullptr), 0);
  EXPECT_EQ(Count(kLink2), 0);
  auto exports = Of(kLinkExport2);
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(Bytes(exports[0].bytes.begin() + 4, exports[0].bytes.begin() + 44), StoredNoteLink());
  EXPECT_EQ(Texts(exports[0], 44), std::string("Popup\0srv\0", 10));
  for (const Rec& r : NoteRecords(item)) {
    if (r.signature == sig::kBegin || r.signature == sig::kEnd) {
      EXPECT_NE(WordAt(r.bytes.data(), 4), kLink2);
    }
  }
  auto hrefs = Of(kHref);
  ASSERT_EQ(hrefs.size(), 2u);
  EXPECT_EQ(DwordAt(hrefs[0].bytes.data(), 4) & 2, 2u);
  EXPECT_EQ(WordAt(hrefs[0].bytes.data(), 2), 66 + 3);  // odd: the record is padded
  EXPECT_EQ(Bytes(hrefs[0].bytes.begin() + 29, hrefs[0].bytes.begin() + 69), OtherNoteLink());
  EXPECT_EQ(Texts(hrefs[1], 0), inlineHref);  // already inline: untouched
  ExpectStream();

  // Criteria: the replica id (only the first link's), the comment with case, the server hint
  // without.
  EXPECT_EQ(Change("NewServer", kReplica), 0);
  exports = Of(kLinkExport2);
  EXPECT_EQ(Texts(exports[0], 44), std::string("Popup\0NewServer\0", 16));
  EXPECT_EQ(Texts(exports[1], 44), std::string("Other\0\0", 7));
  EXPECT_EQ(Change("x", nullptr, nullptr, "popup"), 0);
  EXPECT_EQ(Texts(Of(kLinkExport2)[0], 44), std::string("Popup\0NewServer\0", 16));
  EXPECT_EQ(Change("*NONE*", nullptr, nullptr, "Popup", "newserver"), 0);
  EXPECT_EQ(Texts(Of(kLinkExport2)[0], 44), std::string("Popup\0 \0", 8));
  // A replica match of zeros changes no link here.
  const std::string before = AllBytes();
  EXPECT_EQ(Change("zero", "*NONE*"), 0);
  EXPECT_EQ(AllBytes(), before);
  ExpectStream();
}

TEST_F(Links, ChangeDoclinksLevelsAndFixup) {
  // A note-level hotspot link whose note UNID becomes zeros turns view level; a database-level
  // one that gets a view turns view level.
  BodyWithLinks({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                 Href(1, "s", "", 0, ""), Href(5, "s", "", 0, "")},
                {StoredNoteLink()});
  EXPECT_EQ(Change(nullptr, nullptr, "*NONE*"), 0);
  auto hrefs = Of(kHref);
  ASSERT_EQ(hrefs.size(), 2u);
  EXPECT_EQ(WordAt(hrefs[0].bytes.data(), 10), 2);
  EXPECT_EQ(WordAt(hrefs[1].bytes.data(), 10), 5);
  EXPECT_EQ(Bytes(hrefs[0].bytes.begin() + 27 + 24, hrefs[0].bytes.begin() + 27 + 40), Bytes(16, 0));

  BodyWithLinks({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                 Href(5, "", "", 0, "")}, {StoredNoteLink()});
  EXPECT_EQ(Change(nullptr, nullptr, nullptr, nullptr, nullptr, kView), 0);
  EXPECT_EQ(WordAt(Of(kHref)[0].bytes.data(), 10), 2);

  // Fix-up mode 10 runs the last change again and leaves self-contained links alone.
  BodyWithLinks({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                 LinkByIndex(0, std::string("a\0\0", 3)),
                 LinkExport(OtherNoteLink(), std::string("b\0\0", 3))},
                {StoredNoteLink()});
  Change("fixed", nullptr);
  Body({CdPabDefinition(1, 82)});  // the change stays after its pass
  BodyWithLinks({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                 LinkByIndex(0, std::string("a\0\0", 3)),
                 LinkExport(OtherNoteLink(), std::string("b\0\0", 3))},
                {StoredNoteLink()});
  EXPECT_EQ(chunk->Fixup(10, nullptr), 0);
  EXPECT_EQ(chunk->Status, 0);
  auto exports = Of(kLinkExport2);
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(Texts(exports[0], 44), std::string("a\0fixed\0", 8));
  EXPECT_EQ(Texts(exports[1], 44), std::string("b\0\0", 3));
  // An index the table does not hold leaves its record as it was.
  BodyWithLinks({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                 LinkByIndex(9, std::string("a\0\0", 3))},
                {StoredNoteLink()});
  EXPECT_EQ(Change(nullptr, nullptr), 0);
  EXPECT_EQ(Count(kLink2), 1);
}

TEST_F(Links, RemoveHotspotsAndLinks) {
  auto body = [&] {
    Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
          // A document link hotspot, a URL link kept by its flag, a plain URL link, a popup,
          // a button, a doclink alone in its bracket.
          Bracket(sig::kBegin, sig::kV4HotspotBegin), CdHotspotBegin(32, 0, "", sig::kV4HotspotBegin),
          Href(1, "", "", 0, "", 2), CdText("doc", FontId(1, 0, 3, 10)), CdHotspotEnd(sig::kV4HotspotEnd),
          Bracket(sig::kEnd, sig::kV4HotspotEnd),
          Bracket(sig::kBegin, sig::kV4HotspotBegin), CdHotspotBegin(11, 0x1000, "", sig::kV4HotspotBegin),
          CdText("kept url"), CdHotspotEnd(sig::kV4HotspotEnd), Bracket(sig::kEnd, sig::kV4HotspotEnd),
          Bracket(sig::kBegin, sig::kV4HotspotBegin), CdHotspotBegin(11, 0, "", sig::kV4HotspotBegin),
          CdText("url"), CdHotspotEnd(sig::kV4HotspotEnd), Bracket(sig::kEnd, sig::kV4HotspotEnd),
          CdHotspotBegin(1, 0, "pop"), CdText("popup"), CdHotspotEnd(),
          CdHotspotBegin(3, 0, ""), CdText("button"), CdHotspotEnd(),
          Bracket(sig::kBegin, kLinkExport2), LinkExport(OtherNoteLink(), std::string("x\0\0", 3)),
          Bracket(sig::kEnd, kLinkExport2), CdText("end")});
  };
  const std::string text = "dockept urlurlpopupbuttonend";
  body();
  EXPECT_EQ(chunk->RemoveLinks(0), 0);
  EXPECT_EQ(AllText(), text);
  // The popup and the button stay, both links go, the doclink with its bracket.
  EXPECT_EQ(Count(sig::kV4HotspotBegin), 0);
  EXPECT_EQ(Count(sig::kHotspotBegin), 2);
  EXPECT_EQ(Count(kHref) + Count(kLinkExport2), 0);
  for (const Rec& r : Of(sig::kText))
    if (Texts(r, 8) == "doc") { EXPECT_EQ(DwordAt(r.bytes.data(), 4), FontId(1, 0, 3, 10)); }
  ExpectStream();

  body();
  EXPECT_EQ(chunk->RemoveLinks(1), 0);
  EXPECT_EQ(Count(sig::kV4HotspotBegin), 1);  // the flagged URL link
  EXPECT_EQ(Count(sig::kHotspotBegin), 2);
  ExpectStream();

  body();
  EXPECT_EQ(chunk->RemoveHotspots(), 0);
  EXPECT_EQ(AllText(), text);
  EXPECT_EQ(Count(sig::kV4HotspotBegin) + Count(sig::kHotspotBegin) + Count(sig::kHotspotEnd) +
                Count(sig::kV4HotspotEnd) + Count(kHref) + Count(kLinkExport2),
            0);
  for (const Rec& r : NoteRecords(item))
    if (r.signature == sig::kBegin || r.signature == sig::kEnd) ADD_FAILURE() << "bracket left";
  ExpectStream();

  // A hotspot whose end is missing: its start stays, its marked records go.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        CdHotspotBegin(32, 0, "", sig::kHotspotBegin), Href(1, "", "", 0, "", 2), CdText("open")});
  EXPECT_EQ(chunk->RemoveLinks(0), 0);
  EXPECT_EQ(Count(sig::kHotspotBegin), 1);
  EXPECT_EQ(Count(kHref), 0);
  EXPECT_EQ(AllText(), "open");
}

// Every real item: removals and doclink changes give Status 0 and sound records.
TEST_F(Links, CorpusItems) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  gSuppressMessages = 1;
  for (const auto& [id, values] : items) {
    SCOPED_TRACE(id);
    for (int step = 0; step < 3; ++step) {
      item = Connect(AddBodyValues(values));
      chunk.reset(item->DefineChunk("Everything"));
      if (step == 0) chunk->RemoveHotspots();
      if (step == 1) chunk->RemoveLinks(0);
      if (step == 2) chunk->Fixup(10, nullptr);
      EXPECT_EQ(chunk->Status, 0) << step;
      ExpectSound(item);
    }
  }
}

}  // namespace
}  // namespace engine_test
