// The Matching family through the chunk: a keyword view's keys found in plain, bold and
// colour-bracketed runs; the word rules and their variants; links that reach the right note;
// keyword lists; the hourly key cache on an injected clock; the lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/fixture_item.h"
#include "engine/linkmatch.h"
#include "platform/log.h"
#include "support/view_support.h"

namespace engine_test {
namespace {

using namespace tolva_test;

int64_t gNow = 0;
int gPauses = 0;

class Matching : public WholeChunkTest {
 protected:
  void SetUp() override {
    WholeChunkTest::SetUp();
    savedClock = gLinkMatchClock;
    gLinkMatchClock = {[] { return gNow; }, [](int) { ++gPauses; }};
    gNow = 1700000000;  // the 14th of November 2023, 22:13 GMT
    gPauses = 0;
    Db keys = CreateDb("keys.nsf");
    auto doc = [&](const std::vector<std::string>& values) {
      Note note = NewNote(keys);
      Bytes v;
      AddWord(v, TYPE_TEXT_LIST);
      AddWord(v, static_cast<WORD>(values.size()));
      for (const auto& e : values) AddWord(v, static_cast<WORD>(e.size()));
      for (const auto& e : values) v.insert(v.end(), e.begin(), e.end());
      EXPECT_EQ(AppendRaw(note, "Key", 0, v), NOERROR);
      Bytes form;
      AddWord(form, TYPE_TEXT);
      for (char ch : std::string("Fruit")) form.push_back(static_cast<uint8_t>(ch));
      EXPECT_EQ(AppendRaw(note, "Form", 0, form), NOERROR);
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NOTEID id = 0;
      NSFNoteGetInfo(note, _NOTE_ID, &id);
      return id;
    };
    apple = doc({"apple"});
    banana = doc({"banana"});
    cat = doc({"cat"});
    photo = doc({"photo", "graph"});  // two categories: listed twice in the view
    doc({std::string(100, 'x')});
    doc({"ab"});  // shorter than the minimum
    ASSERT_NE(MakeView(keys, "Keywords", "SELECT Form = \"Fruit\"",
                       {{"Key", "", VCF_SORTED | VCF_CATEGORIZED}}),
              0u);
  }
  void TearDown() override {
    gLinkMatchClock = savedClock;
    WholeChunkTest::TearDown();
  }
  // Three-letter keys need a minimum of 2 (a value must be longer than the minimum).
  static std::string WithMinimum(const char* properties) {
    return std::string("MinLength=2 ") + (properties ? properties : "");
  }
  const char* Keywords(const char* properties = nullptr) {
    return chunk->KeywordMatching("", "keys.nsf", "Keywords", "Key", nullptr,
                                  WithMinimum(properties).c_str());
  }
  WORD Variant(WORD variant, const char* properties = nullptr, const char* result = nullptr) {
    return chunk->LinkMatching("", "keys.nsf", "Keywords", "Key", result,
                               WithMinimum(properties).c_str(), variant);
  }

  LinkMatchClock savedClock{};
  NOTEID apple = 0, banana = 0, cat = 0, photo = 0;
};

TEST_F(Matching, KeywordsByTheWordRules) {
  struct Case {
    std::string text;
    const char* properties;
    const char* expected;
  } cases[] = {
      {"banana apple", nullptr, "apple"},  // keywords: one pass, and apple comes first
      {"concatenate then cat", nullptr, ""},  // a failed candidate ends cat's search here
      {"the cat sat", nullptr, "cat"},
      {"photographs here", "MatchText=Starts ReplaceExtra=Yes", "photographs"},
      {"photographs here", "MatchText=Starts", "photo"},
      {"a photograph", "MatchText=Ends ReplaceExtra=Yes", "photograph"},
      {"a photograph", "MatchText=Ends", "graph"},
      {"concatenate", "MatchText=Substr", "cat"},
      {"Apple and APPLE", "Separator=';'", "Apple"},  // one match per key for keywords
      {"ab and abc", nullptr, ""},
      {std::string(100, 'x'), nullptr, ""},  // the long key is its first 80 x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + (c.properties ? c.properties : ""));
    Text(c.text);
    const char* list = Keywords(c.properties);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, c.expected);
    EXPECT_EQ(chunk->Status, 0);
  }
  // The 100-character value gives an 80-character key, matched as a substring.
  Text("y" + std::string(80, 'x') + "y");
  EXPECT_STREQ(Keywords("MatchText=Substr"), std::string(80, 'x').c_str());
}

TEST_F(Matching, LinksReachTheirDocuments) {
  // The later key first: the first pass links apple, the second banana.
  Text("banana apple");
  ASSERT_EQ(Variant(kLinkMatchingVariant), 0);
  ExpectSound(item);
  EXPECT_EQ(AllText(), "banana apple");
  // Each link carries the UNID of its document.
  Db keys = OpenDb("keys.nsf");
  std::string all = AllBytes();
  for (NOTEID id : {apple, banana}) {
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(keys, id, &oid, nullptr, nullptr), NOERROR);
    std::string unid(reinterpret_cast<const char*>(&oid), 16);
    EXPECT_NE(all.find(unid), std::string::npos) << id;
  }
  ORIGINATORID other{};
  ASSERT_EQ(NSFDbGetNoteInfo(keys, cat, &other, nullptr, nullptr), NOERROR);
  EXPECT_EQ(all.find(std::string(reinterpret_cast<const char*>(&other), 16)), std::string::npos);

  // Bold and colour-bracketed runs: the links keep the text; the bracket goes around each
  // piece; an unmatched bracketed run keeps its bracket and colour.
  CdRecord colour(210);
  colour.AddWord(1).AddByte(255).AddByte(0).AddByte(0).AddByte(0);
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        CdText("bold cat here", FontId(1, 1)), Bracket(sig::kBegin, 0xFF85), colour,
        CdText("a red apple", FontId(1, 0, 2)), Bracket(sig::kEnd, 0xFF85),
        Bracket(sig::kBegin, 0xFF85), colour, CdText("no keys"), Bracket(sig::kEnd, 0xFF85)});
  ASSERT_EQ(Variant(kLinkMatchingVariant), 0);
  ExpectSound(item);
  EXPECT_EQ(AllText(), "bold cat herea red appleno keys");
  EXPECT_EQ(Count(210), 2);  // around "a red " and "no keys"; the link has its own font
}

TEST_F(Matching, VariantsWriteTheirContent) {
  Text("one apple two");
  ASSERT_EQ(Variant(kHighlightMatching), 0);
  ExpectSound(item);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"one ", "apple", " two"}));
  int bold = 0;
  for (const Rec& r : NoteRecords(item))
    if (r.signature == sig::kText && r.bytes.size() > 8 && (r.bytes[5] & 1)) ++bold;
  EXPECT_EQ(bold, 1);

  // A result formula computed on the key's document.
  Text("one apple two");
  ASSERT_EQ(Variant(kReplaceMatching, nullptr, "\"[\" + Key + \"]\""), 0);
  EXPECT_EQ(AllText(), "one [apple] two");
  Text("one apple two");
  ASSERT_EQ(Variant(kAppendMatching, nullptr, "\" (\" + Form + \")\""), 0);
  EXPECT_EQ(AllText(), "one apple (Fruit) two");
  Text("one apple two");
  ASSERT_EQ(Variant(kInsertMatching, nullptr, "\"[\" + Key + \"] \""), 0);
  EXPECT_EQ(AllText(), "one [apple] apple two");
  ExpectSound(item);

  // The rich text of an item of the key's document, through the record inserter: its text
  // with its own font, around or in place of the match.
  {
    const DWORD italic = FontId(1, 2, 0, 10);
    Db keys = OpenDb("keys.nsf");
    Note note = OpenNote(keys, apple);
    Bytes value;
    AddWord(value, TYPE_COMPOSITE);
    Bytes records = StoredRecords({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
                                   CdText("(fruit)", italic)});
    value.insert(value.end(), records.begin(), records.end());
    ASSERT_EQ(AppendRaw(note, "Snippet", 0, value), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  struct ItemCase {
    WORD variant;
    const char* expected;
  } itemCases[] = {{kReplaceMatching, "one (fruit) two"},
                   {kAppendMatching, "one apple(fruit) two"},
                   {kInsertMatching, "one (fruit)apple two"}};
  for (const ItemCase& ic : itemCases) {
    SCOPED_TRACE(ic.variant);
    Text("one apple two");
    ASSERT_EQ(Variant(ic.variant, nullptr, "Snippet"), 0);
    EXPECT_EQ(chunk->Status, 0);
    std::string text;
    bool italicSeen = false;
    for (const Rec& r : NoteRecords(item))
      if (r.signature == sig::kText && r.bytes.size() > 8) {
        text.append(r.bytes.begin() + 8, r.bytes.end());
        italicSeen |= DwordAt(r.bytes.data(), 4) == FontId(1, 2, 0, 10);
      }
    EXPECT_EQ(text, ic.expected);
    EXPECT_TRUE(italicSeen);
    ExpectSound(item);
  }

  // URL links and popups from the result formula.
  Text("an apple");
  ASSERT_EQ(Variant(kLinkMatchingVariant, nullptr, "\"http://fruit.example/\" + Key"), 0);
  ExpectSound(item);
  EXPECT_NE(AllBytes().find("http://fruit.example/apple"), std::string::npos);
  Text("an apple");
  ASSERT_EQ(Variant(kPopupMatching, nullptr, "\"a fruit\""), 0);
  ExpectSound(item);
  EXPECT_NE(AllBytes().find("a fruit"), std::string::npos);

  // SingleMatch: one link per key.
  Text("cat cat cat");
  ASSERT_EQ(Variant(kHighlightMatching, "SingleMatch=Yes"), 0);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"cat", " cat cat"}));
}

// A result that names an item: the rich text of that item of the key's document.
TEST_F(Matching, ContentFromTheKeysRichText) {
  {
    Db keys = OpenDb("keys.nsf");
    Note note = OpenNote(keys, apple);
    ASSERT_EQ(AppendRaw(note, "Note", 0,
                        CompositeValue({CdPabDefinition(1, 82), CdPabReference(1), CdText("ripe")})),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  for (const WORD variant : {kAppendMatching, kInsertMatching, kReplaceMatching}) {
    SCOPED_TRACE(variant);
    Text("one apple two");
    ASSERT_EQ(Variant(variant, nullptr, "Note"), 0);
    ExpectSound(item);
    const std::string all = AllText();
    EXPECT_NE(all.find("ripe"), std::string::npos) << all;
    EXPECT_EQ(all.find("apple") != std::string::npos, variant != kReplaceMatching) << all;
    if (variant == kAppendMatching) {
      EXPECT_LT(all.find("apple"), all.find("ripe")) << all;
    }
    if (variant == kInsertMatching) {
      EXPECT_GT(all.find("apple"), all.find("ripe")) << all;
    }
  }
}

TEST_F(Matching, KeysAreCachedForTheHourAndLocked) {
  Text("apple");
  ASSERT_STREQ(Keywords(), "apple");
  ASSERT_NE(session->globals->linkMatchEntry, nullptr);
  EXPECT_EQ(session->globals->linkMatchTime, gNow);
  linkmatch_info* first = session->globals->linkMatchEntry;
  // A new key document: the cached keys do not know it within the hour...
  {
    Db keys = OpenDb("keys.nsf");
    Note note = NewNote(keys);
    Bytes v;
    AddWord(v, TYPE_TEXT);
    for (char ch : std::string("kiwi")) v.push_back(static_cast<uint8_t>(ch));
    AppendRaw(note, "Key", 0, v);
    Bytes form;
    AddWord(form, TYPE_TEXT);
    for (char ch : std::string("Fruit")) form.push_back(static_cast<uint8_t>(ch));
    AppendRaw(note, "Form", 0, form);
    NSFNoteUpdate(note, 0);
  }
  Text("apple kiwi");
  gNow += 60;
  EXPECT_STREQ(Keywords(), "apple");
  EXPECT_EQ(session->globals->linkMatchEntry, nullptr);  // a reused entry is let go
  (void)first;
  // ... the next call builds them again.
  EXPECT_STREQ(Keywords(), "apple,kiwi");
  // An hour later they are built again as well.
  gNow += 3600;
  EXPECT_STREQ(Keywords(), "apple,kiwi");
  EXPECT_EQ(session->globals->linkMatchTime, gNow);

  // Another call holding the keys: 100 pauses, then 527, and KeywordMatching gives null.
  session->globals->linkMatchLock = 1;
  gPauses = 0;
  nrt_test::ClearLog();
  EXPECT_EQ(Keywords(), nullptr);
  EXPECT_EQ(chunk->Status, ERR_LOCK_TIMEOUT);
  EXPECT_EQ(gPauses, 100);
  bool logged = false;
  for (const std::string& line : nrt_test::LogLines())
    logged |= line.find("Time limit exceeded on LinkMatching lock.") != std::string::npos;
  EXPECT_TRUE(logged);
  session->globals->linkMatchLock = 0;

  // A failing call leaves no entry and no lock.
  EXPECT_EQ(chunk->LinkMatching("", "missing.nsf", "Keywords", "Key", nullptr, nullptr), 
            chunk->Status);
  EXPECT_NE(chunk->Status, 0);
  EXPECT_EQ(session->globals->linkMatchEntry, nullptr);
  EXPECT_EQ(session->globals->linkMatchLock, 0);
  EXPECT_EQ(chunk->LinkMatching("", "", "Keywords", "Key", nullptr, nullptr), 20017);
  EXPECT_EQ(chunk->LinkMatching("", "keys.nsf", "Keywords", "@If(", nullptr, nullptr), 20017);
  EXPECT_EQ(chunk->LinkMatching("", "keys.nsf", "Keywords", "Key", "@If(", nullptr), 20014);
  EXPECT_EQ(session->globals->linkMatchLock, 0);

  // MinLength: 0 gives 1, above 132 gives 3 (the first of two values counts).
  Text("ab cat");
  auto keywords = [&](const char* properties) {
    return std::string(chunk->KeywordMatching("", "keys.nsf", "Keywords", "Key", nullptr,
                                              properties));
  };
  EXPECT_EQ(keywords("MinLength=0"), "ab,cat");
  EXPECT_EQ(keywords("MinLength=133"), "");  // other keys: the cached ones do not serve
  EXPECT_EQ(keywords("MinLength=2"), "cat");
}

}  // namespace
}  // namespace engine_test
