// Tag, attribute and entity dictionaries, symbol-font tables, options and the text utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "html/attributes.h"
#include "html/entities.h"
#include "platform/status.h"
#include "html_test_util.h"
#include "support/digest.h"

using namespace html;
using html_test::Parsed;

namespace {

// Gives each test freshly built dictionaries and default options, and frees the dictionaries
// afterwards. Tests that free them midway can therefore not disturb the next one.
class Dictionaries : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHtmlParser(1);
    InitHtmlParser(0);
    // The options are global and tests elsewhere in the program change them, so they are set back
    // here explicitly.
    options = ParserOptions{};
  }
  void TearDown() override { FreeHtmlParser(); }
};

TEST_F(Dictionaries, TagEntries) {
  const tag_def* button = LookupTag("button");
  ASSERT_NE(button, nullptr);
  // A set of bits, here 0x10, 0x08 and 0x04, one for each version that has the tag.
  EXPECT_EQ(button->versions, 0x1cu);
  EXPECT_EQ(button->model, 0x10011u);
  EXPECT_EQ(button->parser, ParseInlineElement);
  // The lookup compares case as it stands, so a caller has to fold names to lower case first. The
  // same goes for IsKnownHTMLTag() below.
  EXPECT_EQ(LookupTag("P"), nullptr);
  EXPECT_EQ(LookupTag("p"), tag_p);
  EXPECT_EQ(LookupTag("ilayer")->model, 0x10u);
  EXPECT_EQ(IsKnownHTMLTag("v:imagedata"), 1);
  EXPECT_EQ(IsKnownHTMLTag("Table"), 0);
  EXPECT_EQ(HashTagName("a"), static_cast<uint32_t>('a') % kTagBuckets);
}

TEST_F(Dictionaries, KnownTagTestWorksWithoutTheDictionary) {
  // With the dictionary gone LookupTag() finds nothing, while IsKnownHTMLTag() must still answer,
  // so it may not be built on that lookup.
  FreeHtmlParser();
  EXPECT_EQ(LookupTag("p"), nullptr);
  EXPECT_EQ(IsKnownHTMLTag("table"), 1);
  InitHtmlParser(1);
}

TEST_F(Dictionaries, XmlInputGivesEveryElementTheGenericTag) {
  html_node* n = NewNode();
  n->type = node_start;
  n->element = DuplicateString("foo");
  // In HTML mode an unknown name is refused and the tag stays null. The same node is then accepted
  // once input_xml is on, with the one shared entry that stands for any XML element.
  EXPECT_FALSE(AssignNodeTag(n));
  EXPECT_EQ(n->tag, nullptr);
  options.input_xml = true;
  EXPECT_TRUE(AssignNodeTag(n));
  EXPECT_EQ(n->tag, xml_generic_tag);
  EXPECT_EQ(xml_generic_tag->model, static_cast<uint32_t>(model_block));
  FreeNode(n);
}

TEST_F(Dictionaries, LowestVersion) {
  html_lexer* lexer = NewLexer(nullptr);
  lexer->versions = 0x1c;
  // 0x1c is 0x10 + 0x08 + 0x04, of which the lowest bit is 4.
  EXPECT_EQ(LowestHtmlVersion(lexer), 4u);
  lexer->versions = 0x1c0;
  // 0x1c0 consists of 0x100, 0x80 and 0x40 only. Those bits do not count as a version here, so the
  // answer is 0. They are what a declared tag such as o:p carries.
  EXPECT_EQ(LowestHtmlVersion(lexer), 0u);
  FreeLexer(lexer);
}

TEST_F(Dictionaries, DeclaredTagsAreRunTimeEntries) {
  options.word_2000 = true;
  // Setting the flag declares nothing by itself; o:p enters the dictionary in this call.
  AdjustParserOptions();
  const tag_def* op = LookupTag("o:p");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->versions, 0x1c0u);
  EXPECT_EQ(op->model, 0x140010u);
  // A kept pointer stays valid after the dictionary is freed and rebuilt.
  FreeHtmlParser();
  InitHtmlParser(1);
  EXPECT_EQ(LookupTag("o:p"), nullptr) << "declared per conversion";
  EXPECT_STREQ(op->name, "o:p");
}

TEST_F(Dictionaries, AttributeEntries) {
  EXPECT_TRUE(IsUrlAttribute("href"));
  EXPECT_TRUE(IsScriptAttribute("onclick"));
  // Attribute names are matched by case as well.
  EXPECT_FALSE(IsUrlAttribute("HREF"));
  EXPECT_TRUE(LookupAttribute("alt")->nowrap);
  EXPECT_FALSE(LookupAttribute("src")->nowrap);
  EXPECT_EQ(LookupAttribute("xml:lang")->versions, 0x20u);
  EXPECT_EQ(LookupAttribute("nosuch"), nullptr);
}

// What each element of HTML 4.01 Transitional takes, needing no parser: a name the dictionary
// knows is no licence on every element, and an element the DTD does not know answers by name.
TEST(Html401Attributes, ByElementWithNoParserSetUp) {
  // In HTML 4.01 br takes class, id, style and title but not lang, and marginwidth belongs to
  // frames, although the dictionary knows both names. For section, which that version lacks, the
  // name alone decides: class passes and data-x does not.
  const struct {
    const char* element;
    const char* attribute;
    bool known;
  } cases[] = {
      {"body", "marginwidth", false}, {"iframe", "marginwidth", true}, {"body", "bgcolor", true},
      {"body", "leftmargin", false},  {"a", "data-target", false},    {"a", "onfocus", true},
      {"a", "class", true},           {"label", "for", true},         {"td", "nowrap", true},
      {"div", "nowrap", false},       {"br", "clear", true},          {"br", "lang", false},
      {"html", "lang", true},         {"meta", "id", false},          {"input", "placeholder", false},
      {"section", "class", true},     {"section", "data-x", false},   {"img", "alt", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsHtml401ElementAttribute(c.element, c.attribute), c.known) << c.element << " " << c.attribute;
  // Shows that the answers above needed no dictionaries and built none. It also relies on earlier
  // tests having freed theirs.
  EXPECT_FALSE(ParserInitialized());
}

TEST_F(Dictionaries, EntityCodesAndNames) {
  // References are given without their semicolon. Names are matched by case, so &Nbsp is unknown,
  // while the x of a hexadecimal number may be either. A number too large to hold stops at
  // 0x110000, one past the last Unicode code point, and does not wrap round to some valid
  // character.
  struct Case {
    const char* text;
    uint32_t code;
  } cases[] = {{"&#x41", 65}, {"&#65", 65}, {"&#X41", 65}, {"&nbsp", 32}, {"&Nbsp", 0},
               {"&eacute", 233}, {"&#", 0}, {"&#99999999999999", 0x110000}, {"&euro", 8364}};
  for (const Case& c : cases) EXPECT_EQ(GetEntityCode(c.text), c.code) << c.text;
  EXPECT_STREQ(GetEntityName(233), "eacute");
  EXPECT_STREQ(GetEntityName(32), "nbsp");
  // The table lists nbsp under 32, the plain space, so 160 has no name of its own.
  EXPECT_EQ(GetEntityName(160), nullptr);
  EXPECT_EQ(GetEntityName(0x1F600), nullptr);
}

TEST_F(Dictionaries, EntityForNativeCharacters) {
  char out[16];
  const uint8_t eacute[] = {0x82};
  // Two answers in one call: the entity's name is returned, and the numeric form is written to
  // out.
  EXPECT_STREQ(EntityForLmbcs(nullptr, eacute, 1, out, sizeof out), "eacute");
  EXPECT_STREQ(out, "#233");
  const uint8_t alpha[] = {0x02, 0xa4};
  EXPECT_STREQ(EntityForLmbcs(nullptr, alpha, 2, out, sizeof out), "Alpha");
  EXPECT_STREQ(out, "#913");
  const uint8_t bullet[] = {0x07};  // matched as the second byte of a group-1 pair
  EXPECT_STREQ(EntityForLmbcs(nullptr, bullet, 1, out, sizeof out), "bull");
  const uint8_t plain[] = {'a'};
  EXPECT_EQ(EntityForLmbcs(nullptr, plain, 1, out, sizeof out), nullptr);
  // With no entity for the character, out is emptied and does not keep the text of the call
  // before.
  EXPECT_STREQ(out, "");
  // A small out buffer is never overrun.
  char tiny[3];
  EXPECT_STREQ(EntityForLmbcs(nullptr, alpha, 2, tiny, sizeof tiny), "Alpha");
  // Three bytes hold "#9" and the terminator, cut from "#913". The returned name is complete
  // because it does not come from that buffer.
  EXPECT_STREQ(tiny, "#9");
}

TEST_F(Dictionaries, SymbolFontCharacters) {
  // The last argument allows a name in the answer; without it the same character is given by
  // number. Where there is no name, as for 0x27 below, the number comes back either way.
  EXPECT_STREQ(EntityForSymbolChar(0x70, 5, true), "pi");
  EXPECT_STREQ(EntityForSymbolChar(0x70, 5, false), "#960");
  EXPECT_STREQ(EntityForSymbolChar(0x27, 5, true), "#8717");
  EXPECT_STREQ(EntityForSymbolChar(0xfe, 5, true), "#9133");
  EXPECT_STREQ(EntityForSymbolChar(0x21, 1, true), "#x1F589");
  EXPECT_STREQ(EntityForSymbolChar(0xfe, 1, false), "#x1F5F9");
  EXPECT_EQ(EntityForSymbolChar(0x78, 1, false), nullptr);
  EXPECT_STREQ(EntityForSymbolChar(0x52, 2, false), "#x2611");
  EXPECT_STREQ(EntityForSymbolChar(0xf0, 3, false), "#x1F897");
  EXPECT_STREQ(EntityForSymbolChar(0xf0, 4, false), "#x1F897") << "Webdings shares table 3";
  for (int font = 1; font <= 5; ++font) {
    EXPECT_STREQ(EntityForSymbolChar(' ', font, true), "nbsp");
    // A space is mapped only when names are allowed; otherwise null leaves it to the caller, as
    // for any unmapped character.
    EXPECT_EQ(EntityForSymbolChar(' ', font, false), nullptr);
  }
  // Font numbers outside 1 to 5 have no table and answer null.
  EXPECT_EQ(EntityForSymbolChar(0x41, 6, true), nullptr);
}

// Every mapping the entity and symbol-font tables give, as one digest taken when the tables
// were first laid out: a change of their layout must answer exactly as before.
TEST_F(Dictionaries, EveryTableMappingAnswersAsBefore) {
  tolva_test::Digest digest;
  // Many of the lookups below answer null, so Mix() has to accept that as a value like any other.
  auto mix = [&](const char* text) { digest.Mix(text); };
  char out[16];
  const entity_def* rows = EntityRows();
  for (size_t i = 0; i < kEntityCount; ++i) {
    const entity_def& e = rows[i];
    mix(e.name);
    mix(std::to_string(e.code).c_str());
    mix(std::to_string(LookupEntity(e.name)).c_str());
    // Looks the code up again rather than mixing e.name twice, which also pins down the name that
    // is given when several share a code.
    mix(GetEntityName(e.code));
  }
  for (int a = 0; a < 256; ++a) {
    const uint8_t one[] = {static_cast<uint8_t>(a)};
    mix(EntityForLmbcs(nullptr, one, 1, out, sizeof out));
    mix(out);
    // Second bytes are tried only after lead bytes 1 to 0x1f, which makes 31 * 256 = 7936 pairs.
    // Any other first byte is looked up alone.
    for (int b = 0; b < 256 && a > 0 && a < 0x20; ++b) {
      const uint8_t two[] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      mix(EntityForLmbcs(nullptr, two, 2, out, sizeof out));
    }
  }
  // The lead byte 0x14 announces a 16-bit Unicode value, here 0x20ac, the euro sign. The loops
  // above reach no three-byte characters.
  const uint8_t euro[] = {0x14, 0x20, 0xac};
  mix(EntityForLmbcs(nullptr, euro, 3, out, sizeof out));
  // Fonts 0 and 6 lie just outside the valid range and are included so that their answers are
  // fixed too.
  for (int font = 0; font <= 6; ++font)
    for (int c = 0; c < 256; ++c) {
      mix(EntityForSymbolChar(c, font, true));
      mix(EntityForSymbolChar(c, font, false));
    }
  // A mismatch says that some mapping changed but not which one; the tests above with single
  // characters help to find it. A new value belongs here only when a mapping was meant to change.
  EXPECT_EQ(digest.value(), 13810533802737812413ull);
}

TEST(Options, PerRunResetAndAdjustment) {
  InitHtmlParser(1);
  InitHtmlParser(1);  // built once
  EXPECT_TRUE(ParserInitialized());
  InitHtmlParser(0);
  options.output_xhtml = true;
  options.char_encoding = enc_raw;
  options.wrap = 0;
  // Resolves options that depend on each other: XHTML output implies XML output, and a wrap of 0
  // becomes the largest int, a width no line reaches.
  AdjustParserOptions();
  EXPECT_TRUE(options.output_xml);
  EXPECT_EQ(options.wrap, 0x7fffffff);
  FreeHtmlParser();
  EXPECT_FALSE(ParserInitialized());

  InitHtmlParser(1);
  InitHtmlParser(0);
  // The settings of the first half must not survive into a new run, whether set directly or
  // derived by the adjustment.
  EXPECT_FALSE(options.output_xhtml);
  EXPECT_FALSE(options.output_xml);
  EXPECT_EQ(options.char_encoding, enc_utf8);
  EXPECT_EQ(options.wrap, 68);

  options.input_xml = true;
  options.quote_ampersand = false;
  options.hide_endtags = true;
  // XML input overrules the two settings made just before, because XML needs its ampersands
  // escaped and its end tags written.
  AdjustParserOptions();
  EXPECT_TRUE(options.output_xml);
  EXPECT_TRUE(options.assume_xml_procins);
  EXPECT_TRUE(options.quote_ampersand);
  EXPECT_FALSE(options.hide_endtags);
  FreeHtmlParser();
  options = ParserOptions{};
}

TEST(Options, SetByName) {
  options = ParserOptions{};
  EXPECT_EQ(SetParserOption("char-encoding", "ISO-8859-1"), 0);
  EXPECT_EQ(options.char_encoding, enc_latin1);
  EXPECT_EQ(SetParserOption("indent", "auto"), 0);
  EXPECT_TRUE(options.smart_indent);
  // The option is stated positively but stored inverted, so "no" sets no_markup to true.
  EXPECT_EQ(SetParserOption("markup", "no"), 0);
  EXPECT_TRUE(options.no_markup);
  EXPECT_EQ(SetParserOption("doctype", "\"-//X//DTD Y//EN\""), 0);
  EXPECT_EQ(options.doctype_mode, doctype_user);
  // The same status is returned for a known name with an unusable value and for an unknown name,
  // so a caller cannot tell the two apart by it.
  EXPECT_EQ(SetParserOption("wrap", "-3"), 1028);
  EXPECT_EQ(SetParserOption("no-such-option", "yes"), 1028);
  EXPECT_EQ(SetParserOption("char-encoding", "ebcdic"), 1028);
  options = ParserOptions{};
}

TEST(CharacterClasses, AsciiOnly) {
  // 0xC9 is a capital letter in Latin-1 and has to come back unchanged: only A to Z are folded,
  // whatever the locale.
  EXPECT_EQ(ToLowerChar(0xC9), 0xC9);
  EXPECT_EQ(ToLowerChar('Q'), 'q');
  EXPECT_EQ(ToUpperChar('q'), 'Q');
  EXPECT_FALSE(IsWhiteChar(0xA0));
  EXPECT_TRUE(IsWhiteChar('\f'));
  EXPECT_TRUE(IsNameChar(':'));
  EXPECT_FALSE(IsLetterChar(0xE9));
  // FoldCharCase() reads the global option, since names in XML are case-sensitive and those in
  // HTML are not.
  options.input_xml = true;
  EXPECT_EQ(FoldCharCase('A', false), 'A');
  options.input_xml = false;
  EXPECT_EQ(FoldCharCase('A', false), 'a');
}

TEST(TextUtilities, FixedSemantics) {
  InitHtmlParser(0);
  char* s = DuplicateSpan("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  MemFree(s);
  // A length beyond the end stops at the terminator, while a negative one, below, gives null and
  // not an empty string.
  s = DuplicateSpan("abcdef", 10);
  EXPECT_STREQ(s, "abcdef");
  MemFree(s);
  EXPECT_EQ(DuplicateSpan("abcdef", -1), nullptr);
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  EXPECT_EQ(CompareStringsNoCase("Body", "body"), 0);
  EXPECT_NE(CompareStrings("Body", "body"), 0);
  // The result is exactly -1, 0 or 1, not just some value of the right sign.
  EXPECT_EQ(CompareStrings("b", "a"), 1);
  EXPECT_EQ(CompareStrings("a", "b"), -1);
  // Only the first five characters, "html" and the space, take part.
  EXPECT_EQ(CompareStringsN("html PUBLIC", "html SYSTEM", 5), 0);
  EXPECT_EQ(CompareStringsN("ab", "ab", 10), 0);
  EXPECT_EQ(CompareStringsN("x", "y", 0), 0);
  EXPECT_EQ(ContainsNoCase("text/JavaScript", "script"), 1);
  EXPECT_EQ(ContainsNoCase("text/css", "script"), 0);
  char buf[8] = "xxxxxxx";
  CopyStringN(buf, "ab", 4);  // reads no further than the source's end
  // Four bytes are written, the two letters and two zeros as padding, and the three after them
  // keep their x.
  EXPECT_EQ(std::memcmp(buf, "ab\0\0xxx", 7), 0);
}

// A run of conversions inside KeepDictionaries builds the dictionaries once; a conversion
// that declared a tag (word-2000 declares o:p) leaves none of it to the next one.
TEST(KeepDictionaries, OneBuildForARunAndNothingDeclaredCarriedOver) {
  const std::string page = "<p>a<o:p>b</o:p></p>";
  std::string alone, word;
  // The two reference results come from conversions outside any KeepDictionaries, each of which
  // builds and releases its own dictionaries.
  ASSERT_EQ(ConvertHtmlToString(page, {}, &alone).status, NOERROR);
  ASSERT_EQ(ConvertHtmlToString(page, {{"word-2000", "yes"}}, &word).status, NOERROR);
  ASSERT_NE(alone, word) << "word-2000 must change how o:p reads";
  EXPECT_FALSE(ParserInitialized());
  {
    // The block exists for its end: the last conversion inside leaves dictionaries standing again,
    // and only the destructor of keep releases them before the final check.
    KeepDictionaries keep;
    std::string first, second, declared, after;
    ASSERT_EQ(ConvertHtmlToString(page, {}, &first).status, NOERROR);
    EXPECT_TRUE(ParserInitialized()) << "kept for the next conversion of the run";
    ASSERT_EQ(ConvertHtmlToString(page, {}, &second).status, NOERROR);
    ASSERT_EQ(ConvertHtmlToString(page, {{"word-2000", "yes"}}, &declared).status, NOERROR);
    EXPECT_FALSE(ParserInitialized()) << "a declared tag has them built afresh";
    // The conversion that matters most: it follows one that declared o:p and must still read the
    // page as if that had never happened.
    ASSERT_EQ(ConvertHtmlToString(page, {}, &after).status, NOERROR);
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
    EXPECT_EQ(declared, word);
    EXPECT_EQ(after, alone);
  }
  EXPECT_FALSE(ParserInitialized()) << "the scope's end releases them";
}

}  // namespace
