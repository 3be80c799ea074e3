// The text-run family: the chunk's text read and set, its font described, font changes,
// highlighting and replacement over plain, bold, colour-bracketed and text-effect runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/text_runs.h"
#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kText = 0xFF85, kBegin = 221, kEnd = 222, kColour = 210, kEffect = 0xFFC3;
constexpr DWORD kPlain = 0x0A000001;  // face 1, plain, colour 0, 10 points
const DWORD kBold = tolva_test::FontId(1, 1, 0, 10);

CdRecord Begin(WORD bracketed = kText) { return CdRecord(kBegin).AddWord(0).AddWord(bracketed); }
CdRecord End(WORD bracketed = kText) { return CdRecord(kEnd).AddWord(0).AddWord(bracketed); }
// A colour record: RGB flag, red, green, blue.
CdRecord Colour(BYTE r, BYTE g, BYTE b) {
  return CdRecord(kColour).AddWord(1).AddByte(r).AddByte(g).AddByte(b).AddByte(0);
}
CdRecord Effect(DWORD font) { return CdRecord(kEffect).AddDword(font); }

std::string TextOf(const Rec& r) {
  return r.bytes.size() >= 8 ? std::string(r.bytes.begin() + 8, r.bytes.end()) : "";
}
DWORD FontOf(const Rec& r) { return ReadDwordLE(r.bytes.data(), 4); }

// The records after the paragraph definition and reference every body starts with, with the
// closing empty run a pass leaves dropped.
std::vector<Rec> Content(const std::vector<Rec>& all) {
  std::vector<Rec> out(all.begin() + 2, all.end());
  if (!out.empty() && out.back().signature == kText && out.back().bytes.size() == 8 &&
      out.size() > 1)
    out.pop_back();
  return out;
}

class TextRuns : public EngineTest {
 protected:
  TolvaRTItem* Body(std::vector<CdRecord> content) {
    content.insert(content.begin(), {CdPabDefinition(1, 82), CdPabReference(1)});
    return Connect(AddBody(content));
  }
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition = "Everything") {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  std::string Property(TolvaRTChunk* chunk, const char* name) {
    char buffer[4096] = "";
    chunk->GetPropertyText(name, buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(TextRuns, TextOfTheChunkReadAndJoined) {
  TolvaRTItem* item = Body({CdText("ab"), CdText(""), CdText("cd", kBold), CdParagraph(), CdText("ef")});
  auto chunk = Chunk(item);
  EXPECT_EQ(Property(chunk.get(), "Text"), "ab");
  EXPECT_EQ(Property(chunk.get(), "UnformattedText"), "abcdef");
  char buffer[64] = "";
  chunk->GetTextValue(nullptr, buffer, sizeof buffer, 1, " ");
  EXPECT_STREQ(buffer, "ab cd ef");
  EXPECT_EQ(Property(chunk.get(), "ContainsText"), "1");
  auto empty = Connect(AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("")}));
  EXPECT_EQ(Property(Chunk(empty).get(), "ContainsText"), "0");
  // Joined text stops at 65,340 bytes: the run that crosses is cut, later runs are left.
  std::string big(40000, 'x');
  TolvaRTItem* large = Body({CdText(big), CdParagraph(), CdText(big), CdParagraph(), CdText("z")});
  std::string all(70000, 0);
  EXPECT_EQ(Chunk(large)->GetTextValue(nullptr, all.data(), static_cast<DWORD>(all.size()), 1,
                                       nullptr),
            65340u);
  EXPECT_EQ(std::strlen(all.c_str()), 65340u);
}

// A line break (a zero byte) is text like any other: every query answers the whole text, the
// break as a line feed. A run split into records of one font at a break (an imported <br>) is
// one run: the first run reads on past the break, a separator goes only between runs.
TEST_F(TextRuns, ALineBreakIsTextInEveryQuery) {
  const std::string br(1, '\0');
  const struct {
    const char* shape;
    std::vector<CdRecord> runs;
    const char *text, *unformatted, *joined;
  } cases[] = {
      {"a break inside a run", {CdText("Line one" + br + "line two"), CdParagraph(), CdText("Third")},
       "Line one\nline two", "Line one\nline twoThird", "Line one\nline two|Third"},
      {"a break in a record of its own",
       {CdText("Line one"), CdText(br), CdText("line two"), CdParagraph(), CdText("Third")},
       "Line one\nline two", "Line one\nline twoThird", "Line one\nline two|Third"},
      {"a break ending a run", {CdText("Line one" + br), CdText("line two"), CdText(" more")},
       "Line one\nline two", "Line one\nline two more", "Line one\nline two| more"},
      {"another font after the break", {CdText("Line one"), CdText(br), CdText("bold two", kBold)},
       "Line one\n", "Line one\nbold two", "Line one\n|bold two"},
      {"runs of one font without a break", {CdText("ab"), CdText("cd")}, "ab", "abcd", "ab|cd"},
      {"a paragraph after the break", {CdText("Line one" + br), CdParagraph(), CdText("two")}, "Line one\n",
       "Line one\ntwo", "Line one\n|two"},
  };
  for (const auto& c : cases) {
    auto chunk = Chunk(Body(c.runs));
    EXPECT_EQ(Property(chunk.get(), "Text"), c.text) << c.shape;
    EXPECT_EQ(Property(chunk.get(), "UnformattedText"), c.unformatted) << c.shape;
    char buffer[256] = "";
    const DWORD n = chunk->GetTextValue(nullptr, buffer, sizeof buffer, 1, "|");
    EXPECT_EQ(std::string(buffer, n), c.joined) << c.shape;
  }
}

TEST_F(TextRuns, SettingTheTextKeepsOneRunInTheFirstFont) {
  TolvaRTItem* item = Body({CdText("", kBold), CdText("one", kBold), CdText("two"), CdParagraph(),
                            CdText("three")});
  auto chunk = Chunk(item);
  ASSERT_TRUE(chunk->SetPropertyText("Text", "new", 3));
  auto records = Content(NoteRecords(item));
  ASSERT_EQ(Signatures(records), (std::vector<WORD>{kText, kText, 129}));
  EXPECT_EQ(TextOf(records[0]), "");
  EXPECT_EQ(TextOf(records[1]), "new");
  EXPECT_EQ(FontOf(records[1]), kBold);
  ExpectSound(item);

  // A font that names a colour brackets the run with its colour record.
  TolvaRTItem* red = Body({CdText("old")});
  auto c2 = Chunk(red);
  EXPECT_EQ(c2->SetTextValue("Text 1", const_cast<char*>("fresh"), 5, "#ff0000"), 0);
  records = Content(NoteRecords(red));
  ASSERT_EQ(Signatures(records), (std::vector<WORD>{kBegin, kText, kColour, kEnd}));
  EXPECT_EQ(TextOf(records[1]), "fresh");
  EXPECT_EQ(records[2].bytes[4], 0xFF);
  ExpectSound(red);

  // Read back from the stored note by a new item.
  ASSERT_EQ(red->Save(), 0);
  TolvaRTItem* again = Connect(red->noteId);
  EXPECT_EQ(Property(Chunk(again).get(), "Text"), "fresh");
}

// A computed text shows what its formula gives, not the text it stores: Text sets nothing there
// (the pass changes nothing), while a popup's words, which show, are set.
TEST_F(TextRuns, TextSetsNoComputedText) {
  const DWORD kFormulaText = 0x10, kComputed = 0x40000;
  auto hotspot = [](DWORD flags, const char* data, const char* text) {
    return std::vector<CdRecord>{Begin(0xFFAD), CdHotspotBegin(1, flags, data), CdText(text), CdHotspotEnd(170),
                                 End(0xAE)};
  };
  auto body = [&](DWORD flags, const char* data, const char* text) {
    std::vector<CdRecord> content = {CdText("before ")};
    for (const CdRecord& r : hotspot(flags, data, text)) content.push_back(r);
    content.push_back(CdText(" after"));
    return Body(content);
  };
  TolvaRTItem* computed = body(kFormulaText | kComputed, "UniqueID", "");
  const auto was = NoteRecords(computed);
  auto c = Chunk(computed, "Hotspot 1");
  ASSERT_TRUE(c->Exists());
  c->SetPropertyText("Text", "new", 3);
  EXPECT_EQ(computed->Modified, 0);
  const auto now = NoteRecords(computed);
  ASSERT_EQ(now.size(), was.size());
  for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].bytes, was[i].bytes) << "record " << i;

  TolvaRTItem* popup = body(0, "the popup's words", "shown");
  ASSERT_TRUE(Chunk(popup, "Hotspot 1")->SetPropertyText("Text", "new", 3));
  EXPECT_EQ(popup->Modified, 1);
  EXPECT_EQ(Property(Chunk(popup, "Hotspot 1").get(), "Text"), "new");
  ExpectSound(popup);
}

TEST_F(TextRuns, FontDescriptions) {
  TolvaRTItem* item = Body({Begin(), Colour(0xFF, 0, 0), CdText("red bold", tolva_test::FontId(1, 1, 0, 12)), End(),
                            CdText("plain")});
  auto chunk = Chunk(item);
  EXPECT_EQ(Property(chunk.get(), "PointSize"), "12pt");
  EXPECT_EQ(chunk->GetPropertyNumber("PointSize"), 12);
  const std::string font = Property(chunk.get(), "Font");
  EXPECT_NE(font.find("Bold"), std::string::npos) << font;
  EXPECT_NE(font.back(), ' ');
  EXPECT_FALSE(Property(chunk.get(), "FontColor").empty());
  auto second = Chunk(item, "Text 2");
  EXPECT_EQ(Property(second.get(), "TextAttributes"), "Plain");
}

TEST_F(TextRuns, ChangeFontMatchesAndRewritesRuns) {
  const std::vector<CdRecord> body = {CdText("plain"), CdText("bold", kBold), CdParagraph(),
                                      CdText("more")};
  // No font to match: every run.
  TolvaRTItem* item = Body(body);
  ASSERT_EQ(Chunk(item)->ChangeFont("+Italic", nullptr, 0), 0);
  for (const Rec& r : Content(NoteRecords(item)))
    if (r.signature == kText && r.bytes.size() > 8) {
      EXPECT_TRUE(r.bytes[5] & 2) << TextOf(r);
    }
  ExpectSound(item);

  // A match font: other runs stay byte for byte.
  TolvaRTItem* matched = Body(body);
  auto before = Content(NoteRecords(matched));
  ASSERT_EQ(Chunk(matched)->ChangeFont("+Italic", "+Bold", 0), 0);
  auto after = Content(NoteRecords(matched));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].bytes, before[0].bytes);
  EXPECT_EQ(after[1].bytes[5], 1 | 2);
  EXPECT_EQ(after[3].bytes, before[3].bytes);

  // A colour on a lone run brackets it; a colourless font drops an old bracket.
  TolvaRTItem* lone = Body({CdText("abc")});
  ASSERT_EQ(Chunk(lone)->ChangeFont("#00ff00", nullptr, 0), 0);
  auto records = Content(NoteRecords(lone));
  ASSERT_EQ(Signatures(records), (std::vector<WORD>{kBegin, kText, kColour, kEnd}));
  EXPECT_EQ(records[2].bytes[5], 0xFF);  // green
  ExpectSound(lone);

  // FontInUse answers for the first matching run.
  auto chunk = Chunk(item);
  EXPECT_TRUE(chunk->FontInUse("+Italic"));
  EXPECT_FALSE(chunk->FontInUse("+Underline"));
  EXPECT_FALSE(chunk->FontInUse(nullptr));
}

TEST_F(TextRuns, HighlightTextSplitsRunsAndKeepsTheirFormatting) {
  TolvaRTItem* item = Body({CdText("abcb")});
  ASSERT_EQ(Chunk(item)->HighlightText("b", 0), 0);
  auto records = Content(NoteRecords(item));
  std::vector<std::string> texts;
  std::vector<bool> highlighted;
  for (const Rec& r : records)
    if (r.signature == kText) {
      texts.push_back(TextOf(r));
      highlighted.push_back(r.bytes[5] & 1);  // RED +BOLD
    }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "b"}));
  EXPECT_EQ(highlighted, (std::vector<bool>{false, true, false, true}));
  const std::vector<WORD> sigs = Signatures(records);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), kColour), 2);
  ExpectSound(item);

  // Highlight gives the whole chunk the item's highlight font; no wildcards without * or ?.
  TolvaRTItem* whole = Body({CdText("x?y")});
  auto chunk = Chunk(whole);
  chunk->TextWildcards = 1;
  ASSERT_EQ(chunk->HighlightText("?", 0), 0);
  records = Content(NoteRecords(whole));
  texts.clear();
  for (const Rec& r : records)
    if (r.signature == kText) texts.push_back(TextOf(r));
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "?", "y"}));
}

TEST_F(TextRuns, ReplaceTextKeepsEveryPiecesFormatting) {
  const DWORD effectFont = tolva_test::FontId(1, 0x80, 0, 10);
  TolvaRTItem* item = Body({CdText("a cat"), CdText("no match", kBold), CdParagraph(),
                            Begin(), Colour(0, 0, 0xFF), CdText("cat blue", kBold), End(),
                            Effect(tolva_test::FontId(1, 0x81, 0, 10)), CdText("shadow cat", effectFont)});
  auto before = Content(NoteRecords(item));
  ASSERT_EQ(Chunk(item)->ReplaceTextW("cat", 0, "dog", 0, "NONTEXT"), 0);  // text runs whatever the scope
  auto after = Content(NoteRecords(item));
  std::string all;
  for (const Rec& r : after)
    if (r.signature == kText) all += "[" + TextOf(r) + "]";
  EXPECT_EQ(all, "[a ][dog][no match][dog][ blue][shadow ][dog]");
  // The unmatched run is byte-identical.
  EXPECT_EQ(after[2].bytes, before[1].bytes);
  // The bracketed pieces keep their colour records and fonts; the effect pieces their effect.
  std::vector<WORD> sigs = Signatures(after);
  EXPECT_EQ(std::vector<WORD>(sigs.begin() + 4, sigs.begin() + 12),
            (std::vector<WORD>{kBegin, kText, kColour, kEnd, kBegin, kText, kColour, kEnd}));
  for (const Rec& r : after)
    if (r.signature == kColour) {
      EXPECT_EQ(r.bytes[6], 0xFF);
    }
  EXPECT_EQ(FontOf(after[5]), kBold);
  int effects = 0;
  for (const Rec& r : after) effects += r.signature == kEffect;
  EXPECT_EQ(effects, 2);
  ExpectSound(item);
  EXPECT_EQ(item->Modified, 1);

  // Nothing found: the item is left as it was.
  TolvaRTItem* same = Body({CdText("nothing here")});
  auto stored = NoteValues(same);
  ASSERT_EQ(Chunk(same)->ReplaceTextW("cat", 0, "dog", 0, nullptr), 0);
  EXPECT_EQ(Content(SplitRecords(NoteValues(same))).size(), 1u);
  EXPECT_EQ(TextOf(Content(SplitRecords(NoteValues(same)))[0]), "nothing here");
  EXPECT_EQ(Chunk(same)->ReplaceTextW(nullptr, 0, "x", 0, nullptr), 20017);
}

TEST_F(TextRuns, ReplaceScopesReachLabelsFormulasAndUrls) {
  EXPECT_EQ(ReplaceScopeFromFilter(nullptr), 1u);
  EXPECT_EQ(ReplaceScopeFromFilter("NONTEXT"), 2u);
  EXPECT_EQ(ReplaceScopeFromFilter("EVERYTHING"), 31u);
  EXPECT_EQ(ReplaceScopeFromFilter("TEXT,URL"), 17u);

  // A URL hotspot only with URL in scope; a growing odd length is padded, flag bit 16 cleared.
  const DWORD urlFlags = 0x1000 | 0x10000;
  auto body = [&] {
    return Body({CdHotspotBegin(11, urlFlags, "http://a.example/cat"), CdText("link"),
                 CdHotspotEnd()});
  };
  TolvaRTItem* item = body();
  ASSERT_EQ(Chunk(item)->ReplaceTextW("cat", 0, "dog", 0, "NONTEXT"), 0);
  auto hotspot = Content(NoteRecords(item))[0];
  EXPECT_NE(std::string(hotspot.bytes.begin(), hotspot.bytes.end()).find("cat"), std::string::npos);
  TolvaRTItem* url = body();
  ASSERT_EQ(Chunk(url)->ReplaceTextW("cat", 0, "kitten", 0, "URL"), 0);
  hotspot = Content(NoteRecords(url))[0];
  const std::string data(hotspot.bytes.begin() + 12, hotspot.bytes.end());
  EXPECT_EQ(data.substr(0, ReadWordLE(hotspot.bytes.data(), 10)), std::string("http://a.example/kitten\0", 24));
  EXPECT_EQ(hotspot.bytes.size() % 2, 0u);
  EXPECT_EQ(ReadDwordLE(hotspot.bytes.data(), 6) & 0x10000, 0u);
  ExpectSound(url);
  // Same length: in place, flags kept.
  TolvaRTItem* inPlace = body();
  ASSERT_EQ(Chunk(inPlace)->ReplaceTextW("cat", 0, "dog", 0, "URL"), 0);
  hotspot = Content(NoteRecords(inPlace))[0];
  EXPECT_EQ(ReadDwordLE(hotspot.bytes.data(), 6), urlFlags);
}

// The host's variants: UserReplaceText gives each match as many bytes of the replacement as
// the match has, in the font the host leaves in the second event text; UserActOnText only
// finds, and leaves the chunk's last match for the host.
TEST_F(TextRuns, TheHostsReplaceAndActOnTextPasses) {
  constexpr WORD kUserActOnText = 2398, kUserReplaceText = 2399;
  TolvaRTItem* item = Body({CdText("a cat sat"), CdParagraph(), CdText("no cot here")});
  auto chunk = Chunk(item);
  chunk->TextWildcards = 1;
  chunk->SetEventRetString(2, "Bold", 4);
  chunk->EventRetShort2 = 1;  // cleared by the pass's set-up
  chunk->AlterRichText(kUserReplaceText, 0, 0, 1, 0, "dogs", "c?t", nullptr, nullptr);
  ASSERT_EQ(chunk->Status, 0);
  std::string all;
  for (const Rec& r : Content(NoteRecords(item)))
    if (r.signature == kText && r.bytes.size() > 8)
      all += ((r.bytes[5] & 1) ? "[*" : "[") + TextOf(r) + "]";
  EXPECT_EQ(all, "[a ][*dog][ sat][no ][*dog][ here]");
  EXPECT_EQ(std::string(AnswerText(session.get(), 1)), "cot");  // the last match found
  ExpectSound(item);

  // Finding only: two matches in one run and one in a later run leave the third; nothing is
  // written.
  TolvaRTItem* found = Body({CdText("cat and cut"), CdParagraph(), CdText("then cot")});
  auto before = NoteValues(found);
  auto finder = Chunk(found);
  finder->TextWildcards = 1;
  finder->EventRetShort2 = 1;
  finder->AlterRichText(kUserActOnText, 0, 0, 0, 0, nullptr, "c?t", nullptr, nullptr);
  EXPECT_EQ(std::string(AnswerText(session.get(), 1)), "cot");
  EXPECT_EQ(NoteValues(found), before);
  EXPECT_EQ(found->Modified, 0);
  // A search of nothing finds nothing.
  AnswerText(session.get(), 1)[0] = 0;
  finder->AlterRichText(kUserActOnText, 0, 0, 0, 0, nullptr, "", nullptr, nullptr);
  EXPECT_EQ(std::string(AnswerText(session.get(), 1)), "");
}

// A bracket for text that holds no text record, or one never closed, is no run the text actions
// can rewrite: the pass fails with 257 and the item keeps every byte.
TEST_F(TextRuns, ABracketWithoutTextRefusesThePass) {
  const std::vector<std::vector<CdRecord>> bodies = {
      {CdText("before"), Begin(), Colour(0xFF, 0, 0), End(), CdParagraph(), CdText("after")},
      {CdText("before"), CdParagraph(), Begin(), Colour(0xFF, 0, 0), CdText("open")},
  };
  for (size_t i = 0; i < bodies.size(); ++i) {
    TolvaRTItem* item = Body(bodies[i]);
    const auto stored = NoteValues(item);
    EXPECT_EQ(Chunk(item)->ChangeFont("+Bold", nullptr, 0), 257) << i;
    EXPECT_EQ(Chunk(item)->ReplaceTextW("e", 0, "E", 0, nullptr), 257) << i;
    EXPECT_EQ(Chunk(item)->HighlightText("e", 0), 257) << i;
    EXPECT_EQ(NoteValues(item), stored) << i;
  }
}

// A text record too short for its font id is no run: copied as it is, never read past.
TEST_F(TextRuns, AShortTextRecordIsLeftAlone) {
  const NOTEID id = AddDamagedBody({StoredRecords({CdPabDefinition(1, 82), CdPabReference(1),
                                                   CdRecord(kText).AddWord(0x0101), CdText("ok")})});
  TolvaRTItem* item = Connect(id);
  auto chunk = Chunk(item);
  EXPECT_EQ(Property(chunk.get(), "PointSize"), "10pt");
  EXPECT_EQ(chunk->ChangeFont("+Bold", nullptr, 0), 0);
  EXPECT_EQ(chunk->HighlightText("o", 0), 0);
}

}  // namespace
}  // namespace engine_test
