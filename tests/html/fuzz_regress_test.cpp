// Inputs the fuzz target once failed on (tests/fixtures/html/fuzz), replayed with the same
// option mapping: each must clean without a sanitizer report, stay within the memory bound,
// leave no memory behind, and give well-formed output where XML was asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "../fuzz/html_fuzz_options.h"
#include "html_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

TEST(FuzzFindings, ReplayCleanly) {
  tolva_test::TempDataFolder folder;
  const bool xmllint = std::system("xmllint --version >/dev/null 2>&1") == 0;
  fs::path dir = tolva_test::FixturePath("html/fuzz");
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string bytes = tolva_test::ReadFile(e.path().string());
    if (bytes.empty()) continue;
    const uint8_t flags = static_cast<uint8_t>(bytes[0]);
    html::ResetParserPeak();
    html::ConversionResult r;
    std::string out = html_test::Clean(std::string_view(bytes).substr(1), html_fuzz::OptionsFor(flags), &r);
    EXPECT_TRUE(r.status == 0 || r.status == 263) << e.path();
    EXPECT_TRUE(r.tree_ok) << e.path();
    EXPECT_EQ(html::ParserBytesInUse(), 0u) << e.path();
    EXPECT_LE(html::ParserPeakBytes(), html::ParserMemoryBound(bytes.size())) << e.path();
    const int encoding = flags & 7;
    if (xmllint && (flags & 0x18) && (encoding == 0 || encoding == 2 || encoding >= 6)) {
      std::string path = folder.Path("out.xml");
      tolva_test::WriteFile(path, out);
      EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str()), 0)
          << e.path() << "\n" << out;
    }
    ++n;
  }
  EXPECT_GT(n, 0);
}
