// Named and text chunk search; text statistics and digests of a chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine_fixture.h"
#include "engine/fixture_item.h"
#include "support/process.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// An ID/name record: ID length at 4, the ID text at 26.
CdRecord IdName(const std::string& id) {
  // SizeTo pads the fixed part to 26 bytes before AddText appends, so the ID text begins at 26.
  // The word at 4 must agree with that text's length: 5 for "first".
  CdRecord r(0xFF7A);
  r.SetWord(4, static_cast<WORD>(id.size())).SizeTo(26).AddText(id);
  return r;
}
// Gives the eight records of a one-cell table. The id is what FindNamedChunk compares; text is the
// cell's only run, which the last check of NamedTables looks up as "two".
std::vector<CdRecord> NamedTable(const std::string& id, const std::string& text) {
  // As Notes writes them: the table's name in the bracket before the table.
  return {Bracket(sig::kBegin, 0xFFFB), CdFixedRecord(0xFFFB), IdName(id),
          Bracket(sig::kEnd, 0xFFFB), CdTableBegin(), CdTableCell(0, 0), CdText(text),
          CdTableEnd()};
}
// Belongs inside a 0xFF85 bracket, ahead of the run it colours. With (255, 0, 0) that run answers
// to the font rule "Red" in TextRunsByTextAndFont.
CdRecord Colour(BYTE red, BYTE green, BYTE blue) {
  CdRecord r(210);
  r.AddWord(1).AddByte(red).AddByte(green).AddByte(blue).AddByte(0);
  return r;
}

class Search : public EngineTest {
 protected:
  // Points item at a newly stored body, so a test defines its chunks again after each call.
  void Body(const std::vector<CdRecord>& records) { item = Connect(AddBody(records)); }
  // The fixture owns the chunk: the returned pointer stays good until TearDown, even when later
  // definitions make the vector grow. A definition that yields no chunk fails the test and is
  // named in the message.
  TolvaRTChunk* Define(const char* definition) {
    chunks.emplace_back(item->DefineChunk(definition));
    EXPECT_NE(chunks.back(), nullptr) << definition;
    return chunks.back().get();
  }
  TolvaRTItem* item = nullptr;
  std::vector<std::unique_ptr<TolvaRTChunk>> chunks;
  // The chunks were defined on item, so they go before the base class takes down its state. Left
  // to the member's own destruction they would outlive EngineTest::TearDown.
  void TearDown() override {
    chunks.clear();
    EngineTest::TearDown();
  }
};

TEST_F(Search, NamedTables) {
  std::vector<CdRecord> body = {CdParagraph(), CdText("before")};
  for (auto [id, text] : {std::pair{"first", "one"}, {"second", "two"}, {"third", "three"}})
    for (CdRecord& r : NamedTable(id, text)) body.push_back(r);
  Body(body);
  TolvaRTChunk* all = Define("Everything");
  struct Case {
    const char* kind;
    const char* name;
    const char* rules;
    // The table's number within the chunk, counted from 1, or 0 when none matches. A rule the
    // search does not know compares nothing, so "nonsense" gives the first table, 1. The kind may
    // be "Table" or "Tables" in either case, but not the shortened "Tab".
    DWORD expected;
  } cases[] = {
      {"Table", "second", "EXACT", 2}, {"table", "SECOND", "exact", 2},
      {"Table", "sec", "EXACT", 0},    {"Table", "sec", "STARTS", 2},
      {"Table", "ird", "ENDS", 3},     {"Table", "con", "SUBSTR", 2},
      {"Table", "xyz", "SUBSTR", 0},   {"Table", "anything", "nonsense", 1},
      {"Section", "second", "EXACT", 0}, {"Tables", "second", "ENTIRE", 2},
      {"Tab", "second", "EXACT", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(all->FindNamedChunk(1, c.kind, c.name, static_cast<WORD>(std::strlen(c.name)),
                                  c.rules, nullptr),
              c.expected)
        << c.kind << " " << c.name << " " << c.rules;

  // After the first table the second is found; after the third nothing is; inside the first
  // only the first.
  EXPECT_EQ(Define("Table 1")->FindNamedChunk(0, "Table", "second", 6, "EXACT", nullptr), 2u);
  // With 0 as first argument the search starts behind the chunk and does not wrap round: "second"
  // exists, but only before Table 3.
  EXPECT_EQ(Define("Table 3")->FindNamedChunk(0, "Table", "second", 6, "EXACT", nullptr), 0u);
  // With 1 the search stays inside the chunk, so the second table is out of reach from Table 1,
  // although the same call with 0 finds it.
  EXPECT_EQ(Define("Table 1")->FindNamedChunk(1, "Table", "second", 6, "EXACT", nullptr), 0u);
  EXPECT_EQ(Define("Table 1")->FindNamedChunk(1, "Table", "first", 5, "EXACT", nullptr), 1u);
  // A definition naming two places is refused.
  TolvaRTChunk* two = Define("Table 1,2");
  EXPECT_EQ(two->FindNamedChunk(1, "Table", "first", 5, "EXACT", nullptr), 0u);
  // The 0 returned above looks the same as a name that was not found; only this code tells a
  // refused definition from a failed search.
  EXPECT_EQ(two->ExtendedCode, 20017);
  // One occurrence per element passes.
  EXPECT_EQ(Define("Table 2; Row 1")->FindTextChunk(1, "two", 3, "EXACT", nullptr), 3u);
}

TEST_F(Search, TextRunsByTextAndFont) {
  // The runs are numbered 1 "xab", 2 "ab cd", 3 the bracketed "red run", 4 the plain "red run" and
  // 5 "zz". The numbers expected below are these.
  Body({CdParagraph(), CdText("xab"), CdText("ab cd"), Bracket(sig::kBegin, 0xFF85),
        Colour(255, 0, 0), CdText("red run", FontId(1, 0, 2)), Bracket(sig::kEnd, 0xFF85),
        CdText("red run", FontId(1, 0, 2)),
        CdText("zz", FontId(1, 1))});
  TolvaRTChunk* all = Define("Everything");
  // Run 1 contains "ab" but does not start with it, so the answer is 2; for ENDS the same run is
  // the first match.
  EXPECT_EQ(all->FindTextChunk(1, "ab", 2, "STARTS", nullptr), 2u);
  EXPECT_EQ(all->FindTextChunk(1, "ab", 2, "ENDS", nullptr), 1u);
  EXPECT_EQ(all->FindTextChunk(1, "ab cd", 5, "EXACT", nullptr), 2u);
  // No text comparison: the first run in range whose font matches.
  EXPECT_EQ(all->FindTextChunk(1, "q", 1, "whatever", nullptr), 1u);
  // Text and rule are both empty, so the font alone decides, and run 5 is the only one built with
  // that attribute.
  EXPECT_EQ(all->FindTextChunk(1, "", 0, "", "+Bold"), 5u);
  // The bracketed run counts once with its bracket and is red; the same text outside is not.
  EXPECT_EQ(all->FindTextChunk(1, "red", 3, "STARTS", "Red"), 3u);
  EXPECT_EQ(all->FindTextChunk(1, "red", 3, "STARTS", nullptr), 3u);
  EXPECT_EQ(Define("Text 3")->FindTextChunk(0, "red", 3, "STARTS", nullptr), 4u);
  // Run 4 has the same font id as run 3 but no colour record of its own, so the search behind run
  // 3 finds no red run.
  EXPECT_EQ(Define("Text 3")->FindTextChunk(0, "red", 3, "STARTS", "Red"), 0u);
  // Case switches of the chunk apply.
  all->CaseSensitive = 1;
  // Without the switch case is ignored, as "SECOND" shows in NamedTables; with it "AB" no longer
  // matches run 2.
  EXPECT_EQ(all->FindTextChunk(1, "AB", 2, "STARTS", nullptr), 0u);
}

TEST_F(Search, StatisticsAndDigests) {
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("Hello world"),
        CdText(" again"), CdText("Hel"), CdText("lo"), CdText("\x10\x8a\xbft\x10\x8a\xbf")});
  TolvaRTChunk* all = Define("Everything");
  // Statistic 1 counts bytes: the last run is two three-byte sequences around a "t", which makes
  // 7, and the sum is 29.
  EXPECT_EQ(all->GetRichTextStat(1), 11u + 6 + 3 + 2 + 7);
  // Here each three-byte sequence counts as one character, so the last run adds 3 and the sum is
  // 25.
  EXPECT_EQ(all->GetRichTextStat(2), 11u + 6 + 3 + 2 + 3);
  // The end of a run ends a word: "Hel" and "lo" count as two although they stand side by side. By
  // run the words are 2, 1, 1, 1 and 1, together 6.
  EXPECT_EQ(all->GetRichTextStat(3), 3u + 2 + 1);
  EXPECT_EQ(all->GetRichTextStat(4), 0u);
  EXPECT_EQ(all->GetPropertyNumber("Words"), 6);
  // TextLen agrees with the byte count, 29, not with the 25 characters.
  EXPECT_EQ(all->GetPropertyNumber("TextLen"), 29);

  // The text digest is the digest of the text bytes in order.
  std::string text = "Hello world again" "Hel" "lo" "\x10\x8a\xbft\x10\x8a\xbf";
  ASSERT_EQ(all->GetTextMD5(nullptr), 0);
  // Copied at once, because the next digest call writes its result to the same buffer.
  std::string digest(session->returnBuffer);
  WriteFile(folder_.data() + std::string("/text.bin"), text);
  // An independent check of the digest, left out where the tool is not installed. The tool prints
  // the 32 hex digits first and the file name after them, hence the substr.
  if (HaveTool("md5sum")) {
    std::string output;
    EXPECT_EQ(RunCommand("md5sum " + folder_.data() + "/text.bin", &output), 0);
    EXPECT_EQ(output.substr(0, 32), digest);
  }
  char buffer[64];
  all->GetPropertyText("TextMD5", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), digest);
  // Nothing to digest: the digest of no bytes.
  Body({CdParagraph()});
  // A body without any text run is no failure: the call still returns 0 and leaves a digest.
  ASSERT_EQ(Define("Everything")->GetTextMD5(nullptr), 0);
  EXPECT_STREQ(session->returnBuffer, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Search, RichTextDigestIgnoresParagraphNumbering) {
  // The same id goes into the definition and the reference, so the paragraph stays tied to its
  // definition whatever number is used.
  auto digest = [&](WORD id, WORD left) {
    Body({CdPabDefinition(id, 82, left), CdPabReference(id), CdParagraph(), CdText("same")});
    EXPECT_EQ(Define("Everything")->GetRichTextMD5(nullptr), 0);
    return std::string(session->returnBuffer);
  };
  // a and b differ only in the paragraph number; c also has another left value, 720 instead of
  // 1440, and must still give the same digest.
  std::string a = digest(1, 1440), b = digest(7, 1440), c = digest(3, 720);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("other")});
  EXPECT_EQ(Define("Everything")->GetRichTextMD5(nullptr), 0);
  // Guards the equalities above: a digest that ignored the text as well would pass them all.
  EXPECT_NE(std::string(session->returnBuffer), a);
}

TEST_F(Search, DirectionAndOnlyAttachments) {
  CdRecord rtl(0xFFE4);
  rtl.AddDword(FontId()).AddText("abc");
  Body({CdParagraph(), CdText(""), rtl, CdText("ltr")});
  TolvaRTChunk* all = Define("Everything");
  char buffer[16];
  all->GetPropertyText("TextDirection", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ltr");  // the empty run comes first
  EXPECT_EQ(all->GetPropertyNumber("OnlyAttachments"), 1);
  Body({CdParagraph(), rtl, CdText("ltr")});
  // Now the 0xFFE4 run comes first, and it decides the direction although an ordinary run follows
  // it.
  Define("Everything")->GetPropertyText("TextDirection", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "rtl");
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("")});
  EXPECT_EQ(Define("Everything")->GetPropertyNumber("OnlyAttachments"), 0);
}

}  // namespace
}  // namespace engine_test
