// Character-set names and ids: the table's order, the retry without "-", "_" and blanks, the
// Windows fallbacks, the further spellings, and the names the renderer's Charset= reaches.
#include <gtest/gtest.h>

#include <string>

#include "session/charset.h"
#include "support/session_test.h"

namespace {

TEST(CharsetNames, NamesToIds) {
  const struct {
    const char* name;
    WORD id;
  } cases[] = {
      {"utf-8", 171},        {"UTF8", 171},          {"ISO-8859-1", 32},      {"latin1", 32},
      {"L1", 32},            {"us-ascii", 31},       {"BASE64", 3299},        {"ks_c_5601-1987", 3303},
      {"GB2312", 27},        {"ISO88597", 38},       {"IBMCP813", 38},        {"windows-1255", 85},
      {"ISO-2022-JP", 3276}, {"ISO88598i", 3356},    {"ISCII", 3358},         {"TCVN3", 3338},
      // Retried without "-", "_" and blanks.
      {"ISO-8859-2", 33},    {"iso_8859_7", 38},     {"ISO 8859-9", 40},      {"ISO-8859-8-I", 3356},
      {"ISO-8859-10", 3311}, {"KS C 5601", 3303},
      // Further spellings after the 60 rows.
      {"Shift_JIS", 28},     {"EUC-JP", 3301},       {"euc-tw", 3302},        {"UTF-16", 160},
      {"KOI8-R", 3308},      {"windows-874", 144},   {"TIS-620", 144},        {"windows-1258", 3310},
      // The Windows fallbacks, in order.
      {"Windows-1252", 82},  {"cp1252", 82},         {"x-cp1251", 81},        {"windows-1250", 80},
      {"1250-1252", 82},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetIdFromName(c.name, 7), c.id) << c.name;
  // The default: unknown names, names of three characters, nothing.
  for (const char* name : {"XHTML", "125", "koi9", ""}) EXPECT_EQ(CharsetIdFromName(name, 7), 7) << name;
  EXPECT_EQ(CharsetIdFromName(nullptr, 9), 9);
}

TEST(CharsetNames, IdsToNames) {
  const struct {
    WORD id;
    const char* name;
  } cases[] = {{171, "UTF-8"},   {32, "ISO-8859-1"}, {38, "ISO88597"},  {160, "UNICODE"},
               {256, "LMBCS10"}, {3299, "BASE64"},   {28, "NECESJIS"},  {3338, "VISCII3"},
               {82, "ANSI"},     {3310, "IBMCP1258"}};
  for (const auto& c : cases) EXPECT_STREQ(CharsetNameFromId(c.id, "none"), c.name) << c.id;
  EXPECT_STREQ(CharsetNameFromId(9999, "none"), "none");
  EXPECT_STREQ(CharsetNameFromId(0, "none"), "none");
}

class CharsetPlaceholder : public tolva_test::SessionTest {};

TEST_F(CharsetPlaceholder, ShowsItsMessage) {
  EXPECT_EQ(ActOnIterTextPlaceholder(), 0);
  const auto messages = nrt_test::Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Inside ActOnIterText");
}

}  // namespace
