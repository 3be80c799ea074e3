// Mail addresses and names: both modes of FormatMailAddress (quoted "<", ">" and commas, bare
// addresses, limits), abbreviated and common names, the bounded HTML escape, and the name
// reduced for an address's local part.
#include "convert/mail/addresses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Result {
  int answer;
  std::string text;
};

Result Format(const std::string& in, const char* display, int nameMode) {
  char text[kMailTextSize] = "";
  std::strncpy(text, in.c_str(), sizeof text - 1);
  const int answer = FormatMailAddress(text, display, nameMode);
  return {answer, text};
}

TEST(MailAddresses, AddressMode) {
  const struct {
    const char* in;
    const char* display;
    int answer;
    const char* out;
  } cases[] = {
      {"Ann Lee <ann@acme.example>", nullptr, 1, "ann@acme.example"},
      {"Ann Lee <ann@acme.example>", "Ann Lee", 1, "\"Ann Lee\" <ann@acme.example>"},
      {"<ann@acme.example>", "", 1, "ann@acme.example"},
      // No "." after the "@": no display name.
      {"Ann <ann@localhost>", "Ann", 1, "ann@localhost"},
      // A bare address is left as it is.
      {"ann@acme.example", "Ann", 0, "ann@acme.example"},
      // Quoted "<", ">" and commas do not count.
      {"\"Lee, Ann <sales>\" <ann@acme.example>", nullptr, 1, "ann@acme.example"},
      {"\"a > b\" <ann@acme.example>", nullptr, 1, "ann@acme.example"},
      // The display name's quotes and backslashes are escaped.
      {"x <ann@acme.example>", "Ann \"The\" Lee", 1, "\"Ann \\\"The\\\" Lee\" <ann@acme.example>"},
      {"", "Ann", 0, ""},
      // ">" before any "<": no address.
      {"a > b < c", nullptr, 0, "a > b < c"},
  };
  for (const auto& c : cases) {
    const Result r = Format(c.in, c.display, 0);
    EXPECT_EQ(r.answer, c.answer) << c.in;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
  // Too long a result leaves the display name out; 256 characters are refused.
  const std::string longName(240, 'n');
  EXPECT_EQ(Format("x <ann@acme.example>", longName.c_str(), 0).text, "ann@acme.example");
  char big[300];
  std::memset(big, 'a', 256);
  big[256] = 0;
  EXPECT_EQ(FormatMailAddress(big, nullptr, 0), 0);
  EXPECT_EQ(FormatMailAddress(nullptr, nullptr, 0), 0);
}

TEST(MailAddresses, NameMode) {
  const struct {
    const char* in;
    int answer;
    const char* out;
  } cases[] = {
      {"\"Lee, Ann\" <ann@acme.example>", 1, "Lee, Ann"},
      {"Lee, Ann; Sales <ann@acme.example>", 1, "Lee, Ann  Sales"},
      {"Ann; Sales <ann@acme.example>", 1, "Ann; Sales"},
      {"  Ann Lee   <ann@acme.example>", 1, "Ann Lee"},
      {"ann@acme.example", 1, "ann"},
      {"@acme.example", 1, "@acme.example"},
      {"<ann@acme.example>", 1, "<ann@acme.example>"},
      {"\"a <b> c\" <ann@acme.example>", 1, "a <b> c"},
      {"\"Ann \\\"The\\\" Lee\" <ann@acme.example>", 1, "Ann \"The\" Lee"},
      {"\"  \" <ann@acme.example>", 0, "\"  \" <ann@acme.example>"},
  };
  for (const auto& c : cases) {
    const Result r = Format(c.in, nullptr, 1);
    EXPECT_EQ(r.answer, c.answer) << c.in;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
}

TEST(MailAddresses, AbbreviatedAndCommonNames) {
  char name[kMailTextSize] = "CN=Ann Lee/OU=Sales/O=Acme";
  char out[kMailTextSize];
  EXPECT_EQ(AbbreviateName(name, out, sizeof out), std::strlen("Ann Lee/Sales/Acme"));
  EXPECT_STREQ(out, "Ann Lee/Sales/Acme");
  EXPECT_EQ(AbbreviateToCommonName(name, nullptr, sizeof name), 7);
  EXPECT_STREQ(name, "Ann Lee");
  char flat[kMailTextSize] = "Sales Team";
  EXPECT_EQ(AbbreviateName(flat, nullptr, sizeof flat), 10);
  EXPECT_STREQ(flat, "Sales Team");
  char small[6];
  char canonical[] = "CN=Ann Lee/O=Acme";
  EXPECT_EQ(AbbreviateName(canonical, small, sizeof small), 5);
  EXPECT_STREQ(small, "Ann L");
  EXPECT_EQ(AbbreviateName(nullptr, out, sizeof out), 0);
  EXPECT_EQ(AbbreviateName(canonical, out, 0), 0);
}

TEST(MailAddresses, EscapeAndSanitize) {
  char text[64] = "a<b>c \"q\" & d";
  EXPECT_STREQ(EscapeHTMLBasic(text, sizeof text), "a&lt;b&gt;c &quot;q&quot; & d");
  // Bounded: an escape that does not fit ends the text before it.
  char tight[12] = "ab<cd";
  EXPECT_STREQ(EscapeHTMLBasic(tight, 9), "ab&lt;cd");
  char cut[12] = "ab<cd";
  EXPECT_STREQ(EscapeHTMLBasic(cut, 8), "ab&lt;c");
  char tighter[12] = "ab<cd";
  EXPECT_STREQ(EscapeHTMLBasic(tighter, 6), "ab");
  char again[32] = "&lt;";
  EXPECT_STREQ(EscapeHTMLBasic(again, sizeof again), "&lt;");

  char name[kMailTextSize] = "Sales Team (EU)!";
  EXPECT_STREQ(SanitizeMailName(name), "Sales_Team_EU");
  char mixed[kMailTextSize] = "R&D-North_2 \x82t\xe9";
  EXPECT_STREQ(SanitizeMailName(mixed), "RD-North_2_t");
}

}  // namespace
