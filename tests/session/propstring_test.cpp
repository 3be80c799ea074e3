// The property-string toolkit: name rules, quoting, limits, typed getters, the index, removal,
// whole words, comma lists and CSS tests.
#include "session/propstring.h"

#include <gtest/gtest.h>
#include <vector>
#include <set>

#include <cstring>
#include <memory>
#include <string>

#include "platform/notes.h"
#include "session/memory.h"
#include "session/session.h"
#include "support/test_env.h"

namespace {

// The value of `name` through the plain getter and through an index of the same string;
// "<none>" when not found.
std::string Plain(const std::string& props, const char* name, WORD limit = kPropertyValueMax) {
  // The extra byte is for the terminator. The 0x7f filling makes a terminator that the getter
  // failed to write show up as stray characters in the result.
  std::string buf(size_t(limit) + 1, '\x7f');
  // A result of 0 means that the name is missing. It becomes a marker here so that a missing name
  // cannot pass for an empty value.
  if (!GetPropertyValueN(props.c_str(), name, buf.data(), limit)) return "<none>";
  return buf.c_str();
}

std::string Indexed(const std::string& props, const char* name, WORD limit = kPropertyValueMax) {
  // A fresh index is built for each look-up, so no case can see names left by an earlier one.
  PropertyIndexStore<kPropertyIndexCapacity> index;
  IndexProperties(props.c_str(), index);
  std::string buf(size_t(limit) + 1, '\x7f');
  if (!GetIndexedPropertyValueN(index.names, index.lengths, index.count, name, buf.data(), limit))
    return "<none>";
  return buf.c_str();
}

// A value may open with a double quote, single quote, bar or tilde and runs to the same character,
// so the other three may stand inside it. Without its closing mark it runs to the end of the
// string. An unquoted value ends at a blank but not at a tab or newline: in "A=1\nB=2", A is
// "1\nB=2" while B is still found as 2.
TEST(PropString, ValuesFromTrickyStrings) {
  struct Case {
    std::string props;
    // The name is passed with its equals sign, in either case. A letter directly before it in the
    // string prevents a match, so XFormat= does not answer for Format=, while a hyphen, dollar
    // sign or semicolon before it does not.
    const char* name;
    std::string plain;    // through GetPropertyValueN
    std::string indexed;  // through the index
    // The most characters copied, not counting the terminator. With 3, the value 12345 becomes
    // 123, quoted or not.
    WORD limit;
  } cases[] = {
      {"Title=\"a b\" Format=HTML", "Title=", "a b", "a b", kPropertyValueMax},
      {"Title=\"a b\" Format=HTML", "format=", "HTML", "HTML", kPropertyValueMax},
      {"Title=|say \"hi\" 'x' ~y~| B=1", "Title=", "say \"hi\" 'x' ~y~", "say \"hi\" 'x' ~y~",
       kPropertyValueMax},
      {"Title=~a|b~", "Title=", "a|b", "a|b", kPropertyValueMax},
      {"Title=\"unclosed text", "Title=", "unclosed text", "unclosed text", kPropertyValueMax},
      // A name inside a quoted value: found by the plain getter after a blank, never indexed.
      {"Note=\"x Format=1\"", "Format=", "1\"", "<none>", kPropertyValueMax},
      {"Note=\"Format=1\"", "Format=", "<none>", "<none>", kPropertyValueMax},
      {"XFormat=1", "Format=", "<none>", "<none>", kPropertyValueMax},
      {"X-Format=1", "Format=", "1", "1", kPropertyValueMax},
      {"$Format=1", "Format=", "1", "1", kPropertyValueMax},
      {"a;Format=1", "Format=", "1", "1", kPropertyValueMax},
      {"|Format=1", "Format=", "<none>", "1", kPropertyValueMax},
      {"XFormat=1 Format=2", "Format=", "2", "2", kPropertyValueMax},
      {"Format= Title=x", "Format=", "", "", kPropertyValueMax},
      {"Format=", "Format=", "", "", kPropertyValueMax},
      {"Format=''", "Format=", "", "", kPropertyValueMax},
      {"A=1\nB=2", "A=", "1\nB=2", "1\nB=2", kPropertyValueMax},
      {"A=1\nB=2", "B=", "2", "2", kPropertyValueMax},
      {"A=x\tB=2", "A=", "x\tB=2", "x\tB=2", kPropertyValueMax},
      {"Size=12345", "Size=", "123", "123", 3},
      {"Size=\"12345\"", "Size=", "123", "123", 3},
      {"Size=\"12\"", "Size=", "12", "12", 3},
      {"dc:title=Hello", "dc:title=", "Hello", "<none>", kPropertyValueMax},
      {"", "A=", "<none>", "<none>", kPropertyValueMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Plain(c.props, c.name, c.limit), c.plain) << c.props << " / " << c.name;
    EXPECT_EQ(Indexed(c.props, c.name, c.limit), c.indexed) << c.props << " / " << c.name;
  }
  // The destination is untouched when the name is missing.
  char untouched[8] = "keep";
  EXPECT_EQ(GetPropertyValue("A=1", "B=", untouched), 0);
  EXPECT_STREQ(untouched, "keep");
}

TEST(PropString, LongValuesAreCutAt4095) {
  std::string big(5000, 'v');
  // The empty entry covers the unquoted value, so each way of ending a long value is cut alike.
  for (const char* quote : {"", "\"", "|", "~"}) {
    std::string props = std::string("Pre=1 Body=") + quote + big + quote + " Post=2";
    std::string value = Plain(props, "Body=");
    EXPECT_EQ(value.size(), 4095u) << quote;
    EXPECT_EQ(Indexed(props, "Body=").size(), 4095u) << quote;
    // The cut shortens only the copy. The search still gets past the 5000 characters to the name
    // behind them.
    EXPECT_EQ(Plain(props, "Post="), "2");
  }
  // A value of exactly 4095 characters is the longest that comes back whole.
  std::string exact = "Body=" + std::string(4095, 'w');
  EXPECT_EQ(Plain(exact, "Body="), std::string(4095, 'w'));
}

TEST(PropString, TypedGetters) {
  char scratch[kPropertyValueSize];
  // Yes/No.
  EXPECT_TRUE(GetPropertyYesNo("UseX=yes", "UseX=", scratch, false));
  // Only Yes and No decide. Any other word, such as true here, leaves the answer to the default in
  // the last argument, so the same string gives false and then true.
  EXPECT_FALSE(GetPropertyYesNo("UseX=true", "UseX=", scratch, false));
  EXPECT_TRUE(GetPropertyYesNo("UseX=true", "UseX=", scratch, true));
  // The scratch buffer may be null.
  EXPECT_FALSE(GetPropertyYesNo("UseX=NO", "UseX=", nullptr, true));
  // An empty value counts as no answer. The No that belongs to the next name must not be picked
  // up.
  EXPECT_TRUE(GetPropertyYesNo("UseX= Other=No", "UseX=", scratch, true));
  // The whole value has to match, so a word that merely begins with Yes falls back to the default.
  EXPECT_TRUE(GetPropertyYesNo("UseX=Yessir", "UseX=", scratch, true));
  EXPECT_FALSE(GetPropertyYesNo("UseX=Yessir", "UseX=", scratch, false));
  // Clamped numbers.
  EXPECT_EQ(GetPropertyWord("Width=-5", "Width=", scratch, 1, 100, 50), 100);
  EXPECT_EQ(GetPropertyWord("Width=0", "Width=", scratch, 1, 100, 50), 1);
  // Reading stops at the first character that is not a digit, so a unit after the number does no
  // harm.
  EXPECT_EQ(GetPropertyWord("Width=12px", "Width=", scratch, 1, 100, 50), 12);
  // Quotes are removed and a leading blank is skipped before the digits are read.
  EXPECT_EQ(GetPropertyWord("Width=' 42'", "Width=", scratch, 1, 100, 50), 42);
  EXPECT_EQ(GetPropertyWord("Other=1", "Width=", scratch, 1, 100, 500), 500);  // not clamped
  // An empty value gives the default just as a missing name does, again without clamping, so a
  // caller may use a default outside the range as a sign.
  EXPECT_EQ(GetPropertyWord("Width=", "Width=", scratch, 1, 100, 500), 500);
  // 65537 is 65536 + 1, and the wrap happens before the range is checked.
  EXPECT_EQ(GetPropertyWord("Width=65537", "Width=", scratch, 0, 65535, 9), 1);  // low 16 bits
  // Fourteen nines are cut to ten, and the low 16 bits of 9999999999 are 58367.
  EXPECT_EQ(GetPropertyWord("Width=99999999999999", "Width=", nullptr, 0, 65535, 9),
            WORD(9999999999ull & 0xFFFF));  // cut at 10 characters first
  EXPECT_EQ(GetPropertyLong("N=4000000000", "N=", scratch, 0, 0xFFFFFFFF, 7), 4000000000u);
  // In 32 bits -1 is 4294967295, so it too is clamped to the upper bound.
  EXPECT_EQ(GetPropertyLong("N=-1", "N=", scratch, 5, 1000, 7), 1000u);
  EXPECT_EQ(GetPropertyLong("N=20", "N=", scratch, 5, 1000, 7), 20u);
  // Flags.
  EXPECT_EQ(GetPropertyFlag("F=Yes", "F=", scratch, 0x10, 0x01), 0x11u);
  // No clears each bit of the mask and leaves the rest: 0x13 without 0x11 is 0x02.
  EXPECT_EQ(GetPropertyFlag("F=no", "F=", scratch, 0x11, 0x13), 0x02u);
  // A value that is neither Yes nor No returns the flags unchanged.
  EXPECT_EQ(GetPropertyFlag("F=maybe", "F=", scratch, 0x10, 0x01), 0x01u);
  EXPECT_EQ(GetPropertyFlag16("F=Yes", "F=", scratch, 0x8000, 0x0001), 0x8001);
  // Flags with words: without a no word every other value clears.
  EXPECT_EQ(GetPropertyFlagWords("M=Web", "M=", scratch, 4, 1, "web", nullptr), 5u);
  EXPECT_EQ(GetPropertyFlagWords("M=Notes", "M=", scratch, 4, 5, "web", nullptr), 1u);
  // With no word for No, even an empty value clears the bit: 5 without 4 is 1.
  EXPECT_EQ(GetPropertyFlagWords("M=", "M=", scratch, 4, 5, "web", nullptr), 1u);
  // Once a word for No is given, a value that matches neither word, empty or not, leaves the flags
  // as they were.
  EXPECT_EQ(GetPropertyFlagWords("M=", "M=", scratch, 4, 5, "web", "notes"), 5u);
  EXPECT_EQ(GetPropertyFlagWords("M=other", "M=", scratch, 4, 5, "web", "notes"), 5u);
  EXPECT_EQ(GetPropertyFlagWords("M=NOTES", "M=", scratch, 4, 5, "web", "notes"), 1u);
  // A missing name never touches the flags, whatever words are given.
  EXPECT_EQ(GetPropertyFlagWords("X=1", "M=", scratch, 4, 5, nullptr, nullptr), 5u);
  EXPECT_EQ(GetPropertyFlagWords16("M=yes", "M=", scratch, 2, 0, nullptr, nullptr), 2);
}

TEST(PropString, IndexHoldsTheFirst40Pairs) {
  std::string props;
  // This makes 41 pairs, one more than the index can hold.
  for (int i = 1; i <= 41; ++i) props += "P" + std::to_string(i) + "=v" + std::to_string(i) + " ";
  PropertyIndexStore<kPropertyIndexCapacity> store;
  // The pair that does not fit is dropped without an error. The result is the number of pairs
  // stored.
  EXPECT_EQ(IndexProperties(props.c_str(), store), 40);
  PropertyIndex index = store.view();
  char buf[kPropertyValueSize];
  EXPECT_EQ(GetIndexedPropertyValue(index, "p40=", buf), 1);
  EXPECT_STREQ(buf, "v40");
  EXPECT_EQ(GetIndexedPropertyValue(index, "P41=", buf), 0);
  EXPECT_EQ(HasIndexedProperty(index, "P41="), 0);
  // The plain getter searches the string itself, so the limit of the index does not apply to it.
  EXPECT_EQ(Plain(props, "P41="), "v41");
  // Names must match whole, equals sign included.
  EXPECT_EQ(HasIndexedProperty(index, "P4="), 1);
  EXPECT_EQ(HasIndexedProperty(index, "P4"), 0);
  EXPECT_EQ(HasIndexedProperty(index, "P="), 0);

  // Typed getters read through the index like the plain ones.
  PropertyIndexStore<8> s2;
  IndexProperties("A=Yes W=-3 L=70000 F=No T=Web", s2);
  PropertyIndex i2 = s2.view();
  EXPECT_TRUE(GetIndexedPropertyYesNo(i2, "A=", nullptr, false));
  // -3 becomes 65533 as a 16-bit value and is clamped to 10, as with the plain getter.
  EXPECT_EQ(GetIndexedPropertyWord(i2, "W=", nullptr, 1, 10, 5), 10);
  // 70000 does not fit in 16 bits, where it would wrap to 4464, so this value needs the long
  // getter.
  EXPECT_EQ(GetIndexedPropertyLong(i2, "L=", nullptr, 1, 100000, 5), 70000u);
  EXPECT_EQ(GetIndexedPropertyFlag(i2, "F=", nullptr, 1, 3), 2u);
  EXPECT_EQ(GetIndexedPropertyFlagWords(i2, "T=", nullptr, 8, 0, "web", nullptr), 8u);
  // Web does not match the yes word, and with no word for No given, the bit is cleared: 8 without
  // 8 is 0.
  EXPECT_EQ(GetIndexedPropertyFlagWords16(i2, "T=", nullptr, 8, 8, "notes", nullptr), 0);
  // A null string and a capacity of 0 both give an index of no pairs.
  EXPECT_EQ(IndexProperties(nullptr, s2.names, s2.lengths, 8), 0);
  EXPECT_EQ(IndexProperties("A=1", s2.names, s2.lengths, 0), 0);
}

// A pair with a value is taken out and the text closed up. When the value is empty or its quote
// never closes, only the name and equals sign are blanked, so the text keeps its length. Blanks
// and newlines at the end are trimmed only if something was removed: "A=1 Z=2 \n" becomes "A=1"
// without Z, but a search for a missing name leaves its string untouched.
TEST(PropString, RemoveProperty) {
  struct Case {
    const char* in;
    const char* name;
    int result;
    const char* out;
  } cases[] = {
      {"A=1 Format=HTML B=2", "Format=", 1, "A=1 B=2"},
      {"A=1 Format=\"x y\"", "Format=", 1, "A=1"},
      {"Format=HTML", "Format=", 1, ""},
      {"Format=HTML B=2", "format=", 1, "B=2"},
      {"A=1 Format= B=2", "Format=", 1, "A=1         B=2"},  // 1 + 7 + 1 blanks
      {"A=1 Format=\"open", "Format=", 1, "A=1        \"open"},
      {"A=1 \"Format=x\"", "Format=", 1, "A=1 \""},  // a quote does not hide the name here
      {"XFormat=1", "Format=", 0, "XFormat=1"},
      {"A=1 B=2 \n", "C=", 0, "A=1 B=2 \n"},
      {"A=1 Z=2 \n", "Z=", 1, "A=1"},
  };
  for (const Case& c : cases) {
    // The removal edits the characters in place, so each case needs a writable copy.
    std::string buf = c.in;
    EXPECT_EQ(RemoveProperty(buf.data(), c.name), c.result) << c.in;
    // The std::string keeps its old size after the edit, so the comparison stops at the terminator
    // instead.
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
}

TEST(PropString, WholeWordsListsAndCss) {
  const char* text = "asxml xml";
  // The match at offset 2 is inside asxml and is passed over. The word at offset 6 stands alone.
  EXPECT_EQ(FindWholeWord(text, "xml"), text + 6);
  EXPECT_EQ(FindWholeWord("I omitted", "omit"), nullptr);
  const char* omitted = "omitted";
  // At the very start of the text the same word is accepted, although letters follow it.
  EXPECT_EQ(FindWholeWord(omitted, "omit"), omitted);
  const char* prop = "X_PROPAGATE PROPAGATE";
  // An underscore counts as part of a word, so the first PROPAGATE is skipped and the one at
  // offset 12 found.
  EXPECT_EQ(FindWholeWord(prop, "propagate"), prop + 12);
  EXPECT_EQ(FindWholeWord("a.xml,", "XML"), "a.xml," + 2);
  EXPECT_EQ(FindWholeWord("", "x"), nullptr);

  EXPECT_EQ(FindNoCase("Hello World", "WORLD"), "Hello World" + 6);
  EXPECT_EQ(FindNoCase("abc", "abcd"), nullptr);
  // An empty search text finds nothing, unlike strstr, which would return the start.
  EXPECT_EQ(FindNoCase("abc", ""), nullptr);
  std::string big(70000, 'a');
  big += "needle";
  EXPECT_EQ(FindNoCase(big.c_str(), "NEEDLE"), big.c_str() + 70000);  // no 16-bit wrap

  // List and entry are both passed with their lengths. Entries are compared whole, with case, and
  // a blank after a comma belongs to the entry, so the calls that follow find no match.
  EXPECT_EQ(IsInCommaList("a,b,c", 5, "b", 1), 1);
  EXPECT_EQ(IsInCommaList("a,bc", 4, "b", 1), 0);
  EXPECT_EQ(IsInCommaList("a, b", 4, "b", 1), 0);
  EXPECT_EQ(IsInCommaList("a,B", 3, "b", 1), 0);
  EXPECT_EQ(IsInCommaList("ab", 2, "abc", 3), 0);
  char entry[kCommaEntrySize];
  // Entries are numbered from 0 and the result is the entry's length, so index 3 in a list of
  // three gives 0.
  EXPECT_EQ(GetCommaListEntry("a,bb,ccc", 8, 1, entry), 2);
  EXPECT_STREQ(entry, "bb");
  EXPECT_EQ(GetCommaListEntry("a,bb,ccc", 8, 3, entry), 0);
  std::string longEntry = "x," + std::string(150, 'y');
  // Longer entries are cut: of the 150 characters 100 are kept, and the buffer also needs room for
  // the terminator.
  EXPECT_EQ(GetCommaListEntry(longEntry.c_str(), longEntry.size(), 1, entry), 100);
  EXPECT_EQ(strlen(entry), 100u);
  // The empty entry between the two commas counts as well.
  EXPECT_EQ(CountCommaListEntries("a,b,,c", 6), 4);
  // Only the first 3 characters, "a,b", are looked at.
  EXPECT_EQ(CountCommaListEntries("a,b,,c", 3), 2);
  EXPECT_EQ(CountCommaListEntries("", 0), 0);

  // A property name must stand alone and be followed by a colon, with blanks allowed between. The
  // color inside background-color therefore does not count.
  EXPECT_EQ(HasCSSStyle("background-color: red", "color"), 0);
  EXPECT_EQ(HasCSSStyle("font-size:1px; color : red", "color"), 1);
  EXPECT_EQ(HasCSSStyle("color red", "color"), 0);
  // A rejected match does not end the search. The second color is still found.
  EXPECT_EQ(HasCSSStyle("x-color:1;color:2", "color"), 1);
}

// Fixture for the test that builds a real session. The plain PropString tests work on strings
// alone and need none.
class PropStringSession : public tolva_test::PlatformTest {};

// Names are not checked against a list, so Bogus=1 passes. Each token needs a name and an equals
// sign, quotes must close, and brackets must close with their own kind. Brackets inside a quoted
// value are ignored, as in 'a (b'. The first bad token is handed back, so the user can be shown
// the place.
TEST(PropString, CheckingAStringAUserWrote) {
  struct Case {
    const char* text;
    const char* token;  // null: sound
  } cases[] = {
      {"", nullptr},
      {"  Format=HTML   UseStyleSheet=Yes ", nullptr},
      {"Title='a (b' Text=\"x y\" Other=|z| Last=~w~", nullptr},
      {"Formula=@If(a;b;c) List=[1,2] Css={x:y} Empty=", nullptr},
      {"dc:title=x $Foo=1", nullptr},
      {"Bogus=1 ((", "(("},
      {"UseStyleSheet", "UseStyleSheet"},
      {"=x", "=x"},
      {"A=1 Title='unclosed", "Title='unclosed"},
      {"A=(1", "A=(1"},
      {"A=1) B=2", "A=1)"},
      {"A=[1)", "A=[1)"},
  };
  for (const Case& c : cases) {
    std::string token;
    const char* why = nullptr;
    EXPECT_EQ(CheckPropertyString(c.text, &token, &why), c.token ? 1028 : 0) << c.text;
    if (c.token) {
      EXPECT_EQ(token, c.token) << c.text;
      EXPECT_NE(why, nullptr);
    }
  }
  // A null text is sound, and both output pointers may be null here.
  EXPECT_EQ(CheckPropertyString(nullptr, nullptr, nullptr), 0);
  // Names come back in order and in their own spelling, including a leading dollar sign or a colon
  // inside.
  EXPECT_EQ(PropertyStringNames("A=1 Title='x y' $B= c:d=2"),
            (std::vector<std::string>{"A", "Title", "$B", "c:d"}));
}

TEST(PropString, ARecordNotesTheNamesAskedFor) {
  char value[kPropertyValueSize];
  GetPropertyValue("A=1", "Before=", value);  // before the record: not noted
  StartPropertyNameRecord();
  GetPropertyValue("A=1", "Format=", value);
  // Asking is what counts, so the name is noted even when there is no property string to search.
  GetPropertyYesNo(nullptr, "UseStyleSheet=", nullptr, false);
  PropertyIndexStore<4> index;
  // Building an index asks for nothing, so X does not appear in the record.
  IndexProperties("X=1", index);
  HasIndexedProperty(index.view(), "Indexed=");
  FindNoCase("some text", "Found=");
  FindNoCase("some text", "plain");  // no equals sign: not a name
  // The record holds names in lower case and without the equals sign, so spellings that differ
  // only in case share one entry.
  EXPECT_EQ(StopPropertyNameRecord(),
            (std::set<std::string>{"format", "usestylesheet", "indexed", "found"}));
  GetPropertyValue("A=1", "After=", value);
  EXPECT_TRUE(StopPropertyNameRecord().empty()) << "closed";
  // Kept to some names: the others asked for are not noted; a later record keeps all again.
  const std::set<std::string> only{"format", "unasked"};
  // The filter limits what is noted but adds nothing: unasked is allowed yet missing from the
  // result because nobody asked for it.
  StartPropertyNameRecord(&only);
  GetPropertyValue("A=1", "FORMAT=", value);
  GetPropertyValue("A=1", "Charset=", value);
  EXPECT_EQ(StopPropertyNameRecord(), (std::set<std::string>{"format"}));
  StartPropertyNameRecord();
  GetPropertyValue("A=1", "Charset=", value);
  EXPECT_EQ(StopPropertyNameRecord(), (std::set<std::string>{"charset"}));
}

TEST_F(PropStringSession, TrackedCopies) {
  LSXLsiSession session;
  // The copy is tracked memory of the session and belongs to the caller, who gives it back with
  // TOLVA_FREE. The line and file identify the caller of the allocation.
  char* v = AllocPropertyValue(&session, __LINE__, __FILE__, "A=1 Title='x y'", "Title=");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "x y");
  // An empty value gives null, just like a missing name, so a caller cannot tell the two apart
  // here.
  EXPECT_EQ(AllocPropertyValue(&session, __LINE__, __FILE__, "A= B=2", "A="), nullptr);
  EXPECT_EQ(TOLVA_PROPERTY_COPY(&session, "A=1", "Z="), nullptr);
  PropertyIndexStore<4> index;
  IndexProperties("A=1 B=two", index);
  char* w = AllocIndexedPropertyValue(&session, __LINE__, __FILE__, index.names, index.lengths,
                                      index.count, "B=");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w, "two");
  // Counted while both copies are held, so the two releases must lower it by exactly 2.
  DWORD inUse = TrackedBlocksInUse(&session);
  TOLVA_FREE(&session, v);
  TOLVA_FREE(&session, w);
  EXPECT_EQ(TrackedBlocksInUse(&session), inUse - 2);
}

}  // namespace
