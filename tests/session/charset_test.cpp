// Character-set conversion to and from LMBCS: random text of each set's repertoire against
// Python's codecs, line mode, cuts at whole characters, and the unchanged copy of the sets
// without a table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nls.h"
#include "session/charset.h"
#include "support/process.h"
#include "support/session_test.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Sets where ICU's table and Python's codec disagree on some characters; every other set must
// agree on every character of the sample. What differs is listed in the issue note.
// (Big5, Shift-JIS with its vendor extensions, EUC-KR and EUC-JP: a few characters map to other
// bytes, or other characters come back.)
const std::set<WORD> kKnownDifferences = {26, 28, 3303, 23};

class Charsets : public tolva_test::SessionTest {};

TEST_F(Charsets, RandomTextAgreesWithPythonsCodecs) {
  const char* script = R"PY(
import random, sys
sets = {31:'ascii',32:'latin-1',33:'iso8859-2',34:'iso8859-3',35:'iso8859-4',36:'iso8859-5',
        37:'iso8859-6',38:'iso8859-7',40:'iso8859-9',3311:'iso8859-10',80:'cp1250',81:'cp1251',
        82:'cp1252',85:'cp1255',3310:'cp1258',144:'cp874',3308:'koi8_r',64:'cp037',
        171:'utf-8',160:'utf-16-le',26:'big5',27:'gb18030',28:'cp932',3303:'euc_kr',
        3304:'gb2312',23:'euc_jp'}
rng = random.Random(13)
for cs, codec in sets.items():
    chars = []
    for c in range(0x20, 0x10000):
        if 0xD800 <= c < 0xF900 or c == 0x7F:
            continue
        try:
            b = chr(c).encode(codec)
            if b.decode(codec) == chr(c):
                chars.append(chr(c))
        except Exception:
            pass
    text = ''.join(rng.choice(chars) for _ in range(400))
    print(cs, text.encode('utf-8').hex(), text.encode(codec).hex())
)PY";
  std::string path = folder_.Path("sets.py");
  tolva_test::WriteFile(path, script);
  std::string lines;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 " + path, &lines), 0) << lines;
  std::istringstream in(lines);
  WORD cs = 0;
  std::string utf8Hex, encodedHex;
  size_t sets = 0;
  std::vector<char> buffer(65535);
  while (in >> cs >> utf8Hex >> encodedHex) {
    ++sets;
    std::string text = FromHex(utf8Hex), encoded = FromHex(encodedHex);
    std::string lmbcs = LmbcsFromUtf8(text);
    WORD n = ConvertFromLMBCS(s.get(), lmbcs.data(), static_cast<WORD>(lmbcs.size()),
                              buffer.data(), static_cast<WORD>(buffer.size()), cs, 0);
    std::string out(buffer.data(), n);
    WORD back = ConvertToLMBCS(s.get(), encoded.data(), static_cast<WORD>(encoded.size()),
                               buffer.data(), static_cast<WORD>(buffer.size()), cs);
    std::string returned = Utf8FromLmbcs(std::string(buffer.data(), back));
    if (kKnownDifferences.count(cs)) {
      // Most characters agree even here.
      EXPECT_GT(returned.size(), text.size() / 2) << cs;
      continue;
    }
    EXPECT_EQ(out, encoded) << "to set " << cs;
    EXPECT_EQ(returned, text) << "from set " << cs;
  }
  EXPECT_EQ(sets, 26u);
}

TEST_F(Charsets, LineModeCutsAndCopies) {
  char out[64];
  std::string text = LmbcsFromUtf8(std::string_view("a\r\nb\0c é", 10));
  WORD n = ConvertFromLMBCS(s.get(), text.data(), static_cast<WORD>(text.size()), out,
                            sizeof out, NLS_CS_UTF8, 1);
  EXPECT_EQ(std::string(out, n), "abc é");
  // Without line mode trailing NULs are left out.
  std::string trailing("ab\0\0", 4);
  n = ConvertFromLMBCS(s.get(), trailing.data(), 4, out, sizeof out, NLS_CS_UTF8, 0);
  EXPECT_EQ(n, 2);
  // 0xFFFF: up to the NUL.
  n = ConvertFromLMBCS(s.get(), "xyz", kToTheNul, out, sizeof out, NLS_CS_ISO88591, 0);
  EXPECT_EQ(std::string(out, n), "xyz");
  // A cut never ends inside a character: "é" takes two bytes in UTF-8.
  std::string accents = LmbcsFromUtf8("éééé");
  n = ConvertFromLMBCS(s.get(), accents.data(), static_cast<WORD>(accents.size()), out, 6,
                       NLS_CS_UTF8, 0);
  EXPECT_EQ(std::string(out, n), "éé");
  std::string utf8 = "éééé";
  n = ConvertToLMBCS(s.get(), utf8.data(), static_cast<WORD>(utf8.size()), out, 4, NLS_CS_UTF8);
  EXPECT_EQ(Utf8FromLmbcs(std::string(out, n)), "ééé");  // one byte each in LMBCS
  // A set without a table: the text as it is, cut at a whole character.
  std::string multi = LmbcsFromUtf8("ab本");
  n = ConvertFromLMBCS(s.get(), multi.data(), static_cast<WORD>(multi.size()), out, 5, 3275, 0);
  EXPECT_EQ(std::string(out, n), "ab");
  EXPECT_EQ(out[n], 0);
  n = ConvertToLMBCS(s.get(), "", 0, out, sizeof out, NLS_CS_UTF8);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out[0], 0);
  // UTF-16 up to its two-byte NUL.
  const char wide[] = {'h', 0, 'i', 0, 0, 0};
  n = ConvertToLMBCS(s.get(), wide, kToTheNul, out, sizeof out, NLS_CS_UNICODE);
  EXPECT_EQ(std::string(out, n), "hi");
}

}  // namespace
