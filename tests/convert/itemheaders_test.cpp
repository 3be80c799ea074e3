// A note's items as header lines: "X_" items as their own headers, others as X-Notes-Item with
// their names, the excluded names, the types that travel, flags, lists, the 200-byte cut, and
// values that could break a header line (a value too long to fold goes as encoded words).
#include "convert/itemheaders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/notes.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

class ItemHeaders : public tolva_test::PlatformTest {
 protected:
  std::string Export(NOTEHANDLE note) {
    const std::string path = folder_.Path("headers.txt");
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(ExportItemsAsHeaders(note, f), NOERROR);
    std::fclose(f);
    return tolva_test::ReadFile(path);
  }
};

TEST_F(ItemHeaders, TheLinesOfANote) {
  tolva_test::Db db = tolva_test::CreateDb("h.nsf");
  tolva_test::Note note = tolva_test::NewNote(db);
  NSFItemAppend(note, 0, "X_Mailer", MAXWORD, TYPE_TEXT, "Agent 1", 7);
  NSFItemAppend(note, 0, "Subject", MAXWORD, TYPE_TEXT, "skipped", 7);
  NSFItemAppend(note, 0, "subject", MAXWORD, TYPE_TEXT, "skipped too", 11);
  NSFItemAppend(note, 0, "Form", MAXWORD, TYPE_TEXT, "Memo", 4);
  NSFItemAppend(note, ITEM_SUMMARY | ITEM_READWRITERS, "Owner", MAXWORD, TYPE_TEXT, "Ann", 3);
  NSFItemAppend(note, ITEM_PROTECTED, "X_Trace_Id", MAXWORD, TYPE_TEXT, "7", 1);
  for (const char* e : {"a", "b", "c"}) NSFItemAppendTextList(note, "Tags", e, MAXWORD, TRUE);
  double n = 2.5;
  NSFItemAppend(note, 0, "Amount", MAXWORD, TYPE_NUMBER, &n, 8);
  NSFItemAppend(note, 0, "Body", MAXWORD, TYPE_COMPOSITE, "\x81\x02", 2);
  NSFItemAppend(note, 0, "Lines", MAXWORD, TYPE_TEXT, "one\r\ntwo\0three", 14);
  NSFItemAppend(note, 0, "Greek", MAXWORD, TYPE_TEXT, LmbcsFromUtf8("Ωμέγα").c_str(),
                static_cast<DWORD>(LmbcsFromUtf8("Ωμέγα").size()));
  const std::string longText(300, 'x');
  NSFItemAppend(note, 0, "X_Long", MAXWORD, TYPE_TEXT, longText.data(), 300);
  NSFItemAppend(note, 0, "X_Odd:Name Here", MAXWORD, TYPE_TEXT, "v", 1);
  // The 200 bytes kept, in words of 36 ("eHh4" is "xxx").
  std::string longWords;
  for (int word = 0; word < 6; ++word) {
    longWords += word ? " =?UTF-8?B?" : "=?UTF-8?B?";
    for (int i = 0; i < (word < 5 ? 12 : 6); ++i) longWords += "eHh4";
    longWords += word < 5 ? "?=" : "eHg=?=";
  }
  EXPECT_EQ(Export(note),
            "X-Mailer: Agent 1\n"
            "X-Notes-Item: Memo;\n name=Form\n"
            "X-Notes-Item: Ann;\n flags=32; name=Owner\n"
            "X-Trace-Id: 7;\n flags=512\n"
            "X-Notes-Item: a,b,c;\n name=Tags\n"
            "X-Notes-Item: 2.5;\n name=Amount\n"
            "X-Notes-Item: one  two three;\n name=Lines\n"
            "X-Notes-Item: =?UTF-8?B?zqnOvM6tzrPOsQ==?=;\n name=Greek\n"
            "X-Long: " + longWords + "\n"
            "X-Odd-Name-Here: v\n");
  // An item of a type that does not travel, or one of the headers' own names, writes nothing.
  FILE* f = std::fopen(folder_.Path("one.txt").c_str(), "wb");
  const BYTE composite[] = {1, 0, 0x81, 2};
  EXPECT_EQ(WriteItemHeader("Body", TYPE_COMPOSITE, 0, composite, 4, f), NOERROR);
  const BYTE text[] = {0, 5, 'x'};
  EXPECT_EQ(WriteItemHeader("BlindCopyTo", TYPE_TEXT, 0, text, 3, f), NOERROR);
  EXPECT_EQ(WriteItemHeader("Received_SPF", TYPE_TEXT, 0, text, 3, f), NOERROR);
  std::fclose(f);
  EXPECT_EQ(tolva_test::ReadFile(folder_.Path("one.txt")), "");
}

}  // namespace
