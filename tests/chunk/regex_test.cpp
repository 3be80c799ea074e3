// The Regex family through the chunk: matches found as pcre2grep finds them, templates,
// highlighting, links, popups, keyword lists, and what stays text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/fixture_item.h"
#include "engine/regex.h"
#include "support/process.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// Fixture for the tests below; they use the chunk, item and helpers of WholeChunkTest and add
// message capture, which BadPatternsAndRunawayMatching relies on to read the text of a refusal.
class Regex : public WholeChunkTest {
 protected:
  void SetUp() override {
    WholeChunkTest::SetUp();
    nrt_test::CaptureMessages();
  }
};

// Each match's offset and length as pcre2grep reports them.
std::vector<std::pair<size_t, size_t>> GrepMatches(const std::string& folder,
                                                   const std::string& pattern,
                                                   const std::string& subject) {
  WriteFile(folder + "/subject.txt", subject + "\n");
  // The pattern goes through a file, so quotes, backslashes and dollar signs in it never meet the
  // shell. The subject is a single line, so offsets into the file are also offsets into the
  // subject.
  WriteFile(folder + "/pattern.txt", pattern + "\n");
  std::string output;
  RunCommand("pcre2grep --file-offsets -f " + folder + "/pattern.txt " + folder + "/subject.txt",
             &output);
  std::vector<std::pair<size_t, size_t>> out;
  size_t at = 0;
  // Reads lines of the form offset,length. For "[0-9]+" on "call 42 now 7 and 1234" they are 5,2
  // then 12,1 then 18,4. A last line without a newline is still read, since substr stops at the
  // end of the output.
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    std::string line = output.substr(at, end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({std::stoul(line.substr(0, comma)), std::stoul(line.substr(comma + 1))});
  }
  return out;
}

TEST_F(Regex, MatchesAreThoseOfPcre2grep) {
  // Without the tool GrepMatches would return an empty list, and the comparison would fail instead
  // of being skipped.
  if (!HaveTool("pcre2grep")) GTEST_SKIP() << "pcre2grep (pcre2-utils) is not installed";
  struct Case {
    std::string pattern;
    std::string subject;
  } cases[] = {
      {"[0-9]+", "call 42 now 7 and 1234"},
      {"x*", "abc"},
      {"(a+)(b+)", "aabb ab b"},
      {"\\bcat\\b", "concatenate cat cat"},
      {"(?<=@)\\w+", "mail me@host and you@there"},
      {"z{2,}", "y" + std::string(85, 'z') + " zz"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "xabcdefghijklx"},
      {"[[:upper:]][a-z]*", "Alpha beta Gamma DELTA"},
      {".", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    auto matches = GrepMatches(folder_.data(), c.pattern, c.subject);
    std::string expectedKeywords, expectedText;
    size_t start = 0;
    for (auto [offset, length] : matches) {
      // Empty matches, such as those of "x*" on "abc", and matches above the length limit count as
      // no match. Because start does not move for them, their text is copied unchanged with the
      // next stretch.
      if (length < 1 || length > kLongestRegexMatch) continue;
      std::string m = c.subject.substr(offset, length);
      expectedKeywords += (expectedKeywords.empty() ? "" : ",") + m;
      // Text between matches is kept and the match is wrapped as the template "<$0>" does.
      // "(a+)(b+)" on "aabb ab b" gives "<aabb> <ab> b", with keywords "aabb,ab".
      expectedText += c.subject.substr(start, offset - start) + "<" + m + ">";
      start = offset + length;
    }
    expectedText += c.subject.substr(start);

    Text(c.subject);
    const char* keywords = chunk->RegexKeywords(c.pattern.c_str(), "", nullptr);
    ASSERT_NE(keywords, nullptr);
    EXPECT_EQ(std::string(keywords), expectedKeywords);
    // The compiled pattern must not outlive the call, as the chunk is used again for the replace
    // below.
    EXPECT_EQ(chunk->state->CompiledRegex, nullptr);
    EXPECT_EQ(AllText(), c.subject);  // collecting writes nothing

    EXPECT_EQ(chunk->RegexReplace(c.pattern.c_str(), "<$0>", nullptr), 0);
    EXPECT_EQ(chunk->Status, 0);
    EXPECT_EQ(AllText(), expectedText);
    ExpectSound(item);
  }
}

TEST_F(Regex, Templates) {
  struct Case {
    const char* pattern;
    const char* subject;
    // A reference to a group the pattern lacks stays as text, so "$3" with two groups remains
    // "$3". The highest usable number is 10: with twelve groups, "$10" gives "j" while "$11" and
    // "$12" stay as written.
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"[0-9]+", "call 42 now", "#$0", "call #42 now"},
      {"(a+)(b+)", "aabb", "$2-$1", "bb-aa"},
      {"(a+)(b+)", "aabb", "$3", "$3"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10|$1x", "j|ax"},
      {"(a)(b)(c)(d)(e)", "abcde", "$05", "e5"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$10$11$12", "j$11$12"},
      {"b+", "abba", "$x", "abba"},        // "$" and a letter: the match, the letter taken
      {"b+", "abba", "end$", "aend$a"},    // "$" at the end stays
      {"b+", "abba", "\\$0", "a\\$0a"},    // after a backslash it stays, backslash too
      {"b+", "abba", "", "abba"},          // empty template: the whole match
      {"b", "abba", "$-1", "a$-1$-1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.replacement);
    Text(c.subject);
    EXPECT_EQ(chunk->RegexReplace(c.pattern, c.replacement, nullptr), 0);
    EXPECT_EQ(AllText(), c.expected);
    ExpectSound(item);
  }
}

TEST_F(Regex, HighlightLinkPopupAndKeywordOptions) {
  Text("see 42 and 7");
  ASSERT_EQ(chunk->RegexHighlight("[0-9]+", "", nullptr), 0);
  auto records = NoteRecords(item);
  int bold = 0;
  // The font id starts at byte 4 of a text record and the text at byte 8. The lowest bit of byte 5
  // is the bold one, and the size check passes over runs with no text.
  for (const Rec& r : records)
    if (r.signature == sig::kText && r.bytes.size() > 8 && (r.bytes[5] & 1)) {
      ++bold;
      EXPECT_TRUE(std::string(r.bytes.begin() + 8, r.bytes.end()) == "42" ||
                  std::string(r.bytes.begin() + 8, r.bytes.end()) == "7");
    }
  // Exactly two bold runs means the text around the matches kept its plain font.
  EXPECT_EQ(bold, 2);
  EXPECT_EQ(AllText(), "see 42 and 7");
  ExpectSound(item);

  Text("ticket 1234 open");
  ASSERT_EQ(chunk->RegexLink("[0-9]+", "http://tracker.example/$0", nullptr), 0);
  EXPECT_EQ(chunk->Status, 0);
  ExpectSound(item);
  // The target is looked for in the raw bytes because it is stored outside the visible text, which
  // must stay unchanged.
  EXPECT_NE(AllBytes().find("http://tracker.example/1234"), std::string::npos);
  EXPECT_EQ(AllText(), "ticket 1234 open");

  Text("ticket 1234 open");
  ASSERT_EQ(chunk->RegexPopup("[0-9]+", "number $0", nullptr), 0);
  ExpectSound(item);
  EXPECT_NE(AllBytes().find("number 1234"), std::string::npos);

  Text("a1 b22 c333");
  // The template uses group 1, so the leading letter is dropped from each keyword, and the option
  // replaces the default comma.
  const char* list = chunk->RegexKeywords("[a-z]([0-9]+)", "<$1>", "Separator=';'");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "<1>;<22>;<333>");
  list = chunk->RegexKeywords("q", "", nullptr);
  // No match gives an empty string; null would mean something else to a caller.
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "");
}

TEST_F(Regex, BadPatternsAndRunawayMatching) {
  Text("some (text)");
  std::vector<Bytes> before = NoteValues(item);
  nrt_test::CaptureMessages();
  EXPECT_EQ(chunk->RegexReplace("(", "x", nullptr), ERR_FAILURE);
  auto messages = nrt_test::Messages();
  ASSERT_FALSE(messages.empty());
  // Offset 1 is the end of the one-character pattern, where the closing parenthesis is found
  // missing.
  EXPECT_NE(messages.back().find("Error in regex at offset 1: "), std::string::npos)
      << messages.back();
  EXPECT_EQ(NoteValues(item), before);
  EXPECT_EQ(chunk->state->CompiledRegex, nullptr);

  // An empty pattern and an options formula that does not parse have return codes of their own,
  // distinct from the ERR_FAILURE of a pattern that does not compile.
  EXPECT_EQ(chunk->RegexReplace("", "x", nullptr), 20017);
  EXPECT_EQ(chunk->RegexReplace("x", "x", "@If("), 20014);

  // Catastrophic backtracking: the pass fails, the item stays as it was.
  Text(std::string(40, 'a') + "!");
  before = NoteValues(item);
  // The call itself returns 0 and the failure shows only in Status, so both have to be checked.
  // Forty letters can be split among the repeated group in 2^39 ways, and the final "!" makes each
  // of them fail.
  EXPECT_EQ(chunk->RegexReplace("(a+)+$", "x", nullptr), 0);
  EXPECT_EQ(chunk->Status, ERR_FAILURE);
  EXPECT_EQ(NoteValues(item), before);
}

TEST_F(Regex, BracketedRunsKeepTheirBracket) {
  auto bracket = [](WORD s) { return Bracket(s, 0xFF85); };
  CdRecord colour(210);
  colour.AddWord(1).AddByte(255).AddByte(0).AddByte(0).AddByte(0);
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), bracket(sig::kBegin), colour,
        CdText("red 42 text"), bracket(sig::kEnd), bracket(sig::kBegin), colour,
        CdText("no digits"), bracket(sig::kEnd)});
  // The match cuts the first run into "red ", "#42" and " text".
  ASSERT_EQ(chunk->RegexReplace("[0-9]+", "#$0", nullptr), 0);
  EXPECT_EQ(AllText(), "red #42 textno digits");
  ExpectSound(item);
  // Every piece keeps its colour: three pieces and the untouched run, each in a bracket.
  int begins = 0, colours = 0;
  for (const Rec& r : NoteRecords(item)) {
    begins += r.signature == sig::kBegin;
    colours += r.signature == 210;
  }
  // There were two brackets and two colours before the call. Pieces sharing one bracket, or a
  // colour left on the first piece only, would keep a count at two.
  EXPECT_EQ(begins, 4);
  EXPECT_EQ(colours, 4);
}

}  // namespace
}  // namespace engine_test
