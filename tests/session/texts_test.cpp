// One LMBCS character translated: the piece the output translation, the translated join, the
// line-mode conversion and the renderer's HTML escaping all stand on.
#include <gtest/gtest.h>

#include <string>

#include "platform/nls.h"
#include "session/charset.h"
#include "session/texts.h"
#include "support/session_test.h"

namespace {

class OneCharacter : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NOERROR);
    ASSERT_EQ(NLS_load_charset(NLS_CS_ASCII, &ascii), NOERROR);
  }
  void TearDown() override {
    NLS_unload_charset(utf8);
    NLS_unload_charset(ascii);
    SessionTest::TearDown();
  }
  std::string One(const std::string& lmbcs, NLS_PINFO table, size_t room = 10) {
    char out[10] = {};
    size_t n = TranslateLmbcsChar(reinterpret_cast<const BYTE*>(lmbcs.data()), lmbcs.size(),
                                  table, out, room);
    EXPECT_LE(n, room);
    return std::string(out, n);
  }
  NLS_PINFO utf8 = nullptr;
  NLS_PINFO ascii = nullptr;
};

TEST_F(OneCharacter, TranslatesOrDeclines) {
  const std::string euro = LmbcsFromUtf8("\xE2\x82\xAC");
  EXPECT_EQ(One(euro, utf8), "\xE2\x82\xAC");
  EXPECT_EQ(One("?", ascii), "?");   // a question mark is itself
  EXPECT_EQ(One(euro, ascii), "");   // the table's "?" stand-in is no translation
  EXPECT_EQ(One(euro, utf8, 2), ""); // three bytes do not go into two
  EXPECT_EQ(One(euro, nullptr), "");
  EXPECT_EQ(One("", utf8), "");
}

TEST_F(OneCharacter, CallersChooseTheStandIn) {
  const std::string euro = LmbcsFromUtf8("\xE2\x82\xAC");
  const std::string text = "a" + euro + "b\r\n";
  // Line mode writes "?" for what does not translate and drops line ends.
  char out[16];
  ASSERT_EQ(ConvertFromLMBCS(s.get(), text.data(), WORD(text.size()), out, sizeof out,
                             NLS_CS_ASCII, 1),
            3);
  EXPECT_STREQ(out, "a?b");
  // The output translation in a NUL mode keeps the character's own bytes.
  s->globals->outputCharsetTable = NLS_CS_ASCII;
  const std::string nul = euro + std::string("\0", 1);
  WORD size = sizeof out;
  ASSERT_EQ(TranslateTextForOutput(s.get(), nul.data(), WORD(nul.size()), out, &size,
                                   kNulAsBlank),
            NOERROR);
  EXPECT_EQ(std::string(out, size), euro + " ");
}

}  // namespace
