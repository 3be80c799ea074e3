// JSON and XML escaping: the escaped forms, the limits of the in-place and buffer forms (never
// cutting inside an escape), the file form, and real parsers reading what comes out.
#include "session/escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/status.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

using tolva_test::HaveTool;
using tolva_test::RunCommand;

std::string Json(const std::string& s) {
  std::string out;
  AppendJsonEscaped(out, s);
  return out;
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Random texts mixing every control character, quotes, slashes, XML specials and UTF-8.
std::vector<std::string> TrickyTexts() {
  std::vector<std::string> texts = {"C:\\Program Files/x",      "\"quoted\"",  "tab\there",
                                    "line\nfeed\r\n",           "a<b>&c'd\"e", "\x01\x02\x1f\x7f",
                                    "caf\xc3\xa9 \xe2\x82\xac", "\b\f"};
  std::mt19937 rng(42);
  const std::string pool = "ab/\\\"'<>&\t\n\r\x01\x08\x0b\x0c\x1b\x1f \xc3\xa9";
  for (int i = 0; i < 50; ++i) {
    std::string t;
    size_t n = rng() % 40;
    for (size_t k = 0; k < n; ++k) t += pool[rng() % pool.size()];
    // Keep the UTF-8 pair whole so that the parsers read valid UTF-8.
    std::string clean;
    for (size_t k = 0; k < t.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(t[k]);
      if (c == 0xc3) {
        clean += "\xc3\xa9";
      } else if (c != 0xa9) {
        clean += t[k];
      }
    }
    texts.push_back(clean);
  }
  return texts;
}

TEST(Escape, JsonForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\dir/file", "C:\\\\dir\\/file"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
      {std::string("\x01\x1f\x00", 2), "\\u0001\\u001f"},
      {"\x7f\xe9", "\x7f\xe9"},  // DEL and high bytes pass unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.in), c.out) << c.in;
}

TEST(Escape, XmlForms) {
  char buf[128] = "<a href=\"x\">Tom & 'Jerry'</a>\t\xe9";
  EXPECT_EQ(EscapeXmlToBuffer(buf, sizeof buf), NOERROR);
  EXPECT_STREQ(buf, "&lt;a href=&quot;x&quot;&gt;Tom &amp; &apos;Jerry&apos;&lt;/a&gt;\t\xe9");
  // Control characters that XML 1.0 forbids are dropped; tab, LF and CR stay.
  char ctl[32] =
      "a\x01"
      "b\x0b\x0c"
      "c\t\n\rd";
  EXPECT_EQ(EscapeXmlToBuffer(ctl, sizeof ctl), NOERROR);
  EXPECT_STREQ(ctl, "abc\t\n\rd");
}

TEST(Escape, InPlaceLimitKeepsWholeEscapes) {
  char quotes[400];
  memset(quotes, '"', 100);
  quotes[100] = 0;
  EXPECT_EQ(EscapeJsonInPlace(quotes, sizeof quotes), NOERROR);
  EXPECT_EQ(strlen(quotes), 158u);  // 79 escaped quotes: an 80th would pass 159
  std::string want;
  for (int i = 0; i < 79; ++i) want += "\\\"";
  EXPECT_EQ(std::string(quotes), want);

  // A control character whose \u00XX form would pass the limit ends the text before it.
  char ctl[400];
  memset(ctl, 'x', 155);
  ctl[155] = '\x01';
  ctl[156] = 0;
  EXPECT_EQ(EscapeJsonInPlace(ctl, sizeof ctl), NOERROR);
  EXPECT_EQ(std::string(ctl), std::string(155, 'x'));

  // A buffer smaller than the escaped form: 1033, whole escapes only, terminated.
  char small[7] = "a/b/c";
  EXPECT_EQ(EscapeJsonInPlace(small, sizeof small), ERR_NOT_FIT);
  EXPECT_STREQ(small, "a\\/b\\/");
  char fits[16] = "a/b";
  EXPECT_EQ(EscapeJsonInPlace(fits, sizeof fits), NOERROR);
  EXPECT_STREQ(fits, "a\\/b");
  EXPECT_EQ(EscapeJsonInPlace(nullptr, 10), NOERROR);
}

TEST(Escape, BufferFormsCutBeforeAnEscapeThatDoesNotFit) {
  char letters[10];
  memcpy(letters, "abcdefghij", 10);  // not even terminated inside its buffer
  EXPECT_EQ(EscapeJsonToBuffer(letters, sizeof letters), ERR_NOT_FIT);
  EXPECT_STREQ(letters, "abcdefghi");

  char quote[8] = "ab\"\"cd";
  EXPECT_EQ(EscapeJsonToBuffer(quote, sizeof quote), ERR_NOT_FIT);
  EXPECT_STREQ(quote, "ab\\\"\\\"c");
  char ctl[8] = "abc\x01";
  EXPECT_EQ(EscapeJsonToBuffer(ctl, sizeof ctl), ERR_NOT_FIT);
  EXPECT_STREQ(ctl, "abc");  // \u0001 needs six characters and only four remain

  char lt[7] = "<abcd";
  EXPECT_EQ(EscapeXmlToBuffer(lt, sizeof lt), ERR_NOT_FIT);
  EXPECT_STREQ(lt, "&lt;ab");
  char amp[7] = "ab&";
  EXPECT_EQ(EscapeXmlToBuffer(amp, sizeof amp), ERR_NOT_FIT);
  EXPECT_STREQ(amp, "ab");

  char ok[32] = "tab\t\xe9";
  EXPECT_EQ(EscapeJsonToBuffer(ok, sizeof ok), NOERROR);
  EXPECT_STREQ(ok, "tab\\t\xe9");
  EXPECT_EQ(EscapeJsonToBuffer(ok, 0), NOERROR);
}

TEST(Escape, ToFileWritesEverythingInPieces) {
  tolva_test::TempDataFolder folder;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a/\"\n\x02"[i % 5];
  std::string path = folder.Path("escaped.txt");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(EscapeJsonToFile(text.c_str(), f), NOERROR);
  EXPECT_EQ(EscapeJsonToFile(nullptr, f), NOERROR);
  fclose(f);
  EXPECT_EQ(tolva_test::ReadFile(path), Json(text));
}

TEST(Escape, ToFileAnswersAFullDisk) {
  FILE* f = fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(EscapeJsonToFile("a short \"text\"", f), ERR_FAILURE);
  fclose(f);
}

TEST(Escape, StrictJsonParserReadsTheOriginalBack) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 not installed";
  tolva_test::TempDataFolder folder;
  std::string doc = "[", hex;
  for (const std::string& t : TrickyTexts()) {
    // Every escaper gives the same text when nothing is cut.
    std::vector<char> buf(t.size() * 6 + 1);
    memcpy(buf.data(), t.c_str(), t.size() + 1);
    ASSERT_EQ(EscapeJsonToBuffer(buf.data(), buf.size()), NOERROR);
    EXPECT_EQ(std::string(buf.data()), Json(t));
    doc += (doc.size() > 1 ? ",\"" : "\"") + Json(t) + "\"";
    hex += Hex(t) + "\n";
  }
  doc += "]";
  tolva_test::WriteFile(folder.Path("doc.json"), doc);
  tolva_test::WriteFile(folder.Path("hex.txt"), hex);
  std::string script =
      "import json,sys\n"
      "data=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'),strict=True)\n"
      "want=[bytes.fromhex(l).decode('utf-8') for l in "
      "open(sys.argv[2]).read().split('\\n')[:-1]]\n"
      "sys.exit(0 if data==want else 1)\n";
  tolva_test::WriteFile(folder.Path("check.py"), script);
  std::string out;
  EXPECT_EQ(RunCommand("/usr/bin/python3 " + folder.Path("check.py") + " " + folder.Path("doc.json") + " " +
                           folder.Path("hex.txt"),
                       &out),
            0)
      << out;
}

TEST(Escape, XmlParserReadsTheOriginalBack) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) not installed";
  tolva_test::TempDataFolder folder;
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>";
  std::vector<std::string> expected;
  for (const std::string& t : TrickyTexts()) {
    std::vector<char> buf(t.size() * 6 + 1);
    memcpy(buf.data(), t.c_str(), t.size() + 1);
    ASSERT_EQ(EscapeXmlToBuffer(buf.data(), buf.size()), NOERROR);
    doc += "<e a=\"" + std::string(buf.data()) + "\">" + buf.data() + "</e>\n";
  }
  doc += "</r>\n";
  tolva_test::WriteFile(folder.Path("doc.xml"), doc);
  std::string out;
  EXPECT_EQ(RunCommand("xmllint --noout " + folder.Path("doc.xml"), &out), 0) << out;
  // The text of an element reads back as the original without the dropped characters
  // (xmllint may end its answer with a line feed).
  auto query = [&](const std::string& xpath) {
    std::string answer;
    EXPECT_EQ(RunCommand("xmllint --xpath '" + xpath + "' " + folder.Path("doc.xml"), &answer), 0);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  };
  EXPECT_EQ(query("string(/r/e[5])"), "a<b>&c'd\"e");
  EXPECT_EQ(query("string(/r/e[6]/@a)"), "\x7f");
  EXPECT_EQ(query("string(/r/e[7])"), "caf\xc3\xa9 \xe2\x82\xac");
}

}  // namespace
