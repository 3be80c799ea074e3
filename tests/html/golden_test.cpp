// Golden files: malformed inputs in tests/fixtures/html, each cleaned with the options of its
// .opts file (Name=value lines) and compared with its .expected output and .counts
// ("warnings=N errors=M"). TOLVA_UPDATE_GOLDENS=1 rewrites the expected files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "html_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) { return tolva_test::ReadFile(p.string()); }

html::OptionList OptionsOf(const fs::path& input) {
  html::OptionList opts;
  fs::path o = input;
  o.replace_extension(".opts");
  if (!fs::exists(o)) return opts;
  std::istringstream in(Read(o));
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) opts.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return opts;
}

std::vector<fs::path> Inputs() {
  std::vector<fs::path> r;
  for (const auto& e : fs::directory_iterator(tolva_test::FixturePath("html")))
    if (e.path().extension() == ".html" || e.path().extension() == ".xml") r.push_back(e.path());
  std::sort(r.begin(), r.end());
  return r;
}

std::string Counts(const html::ConversionResult& r) {
  return "warnings=" + std::to_string(r.warnings) + " errors=" + std::to_string(r.errors) + "\n";
}

TEST(Golden, RepairedDocumentsMatch) {
  const bool update = std::getenv("TOLVA_UPDATE_GOLDENS") != nullptr;
  std::vector<fs::path> inputs = Inputs();
  ASSERT_GE(inputs.size(), 12u);
  for (const fs::path& input : inputs) {
    html::ConversionResult r;
    std::string out = html_test::Clean(Read(input), OptionsOf(input), &r);
    EXPECT_EQ(r.status, 0) << input;
    EXPECT_TRUE(r.tree_ok) << input;
    fs::path expected = input, counts = input;
    expected.replace_extension(".expected");
    counts.replace_extension(".counts");
    if (update) {
      tolva_test::WriteFile(expected.string(), out);
      tolva_test::WriteFile(counts.string(), Counts(r));
      continue;
    }
    EXPECT_EQ(out, Read(expected)) << input;
    EXPECT_EQ(Counts(r), Read(counts)) << input;
  }
}

#ifdef HTMLCLEAN_BIN
TEST(Golden, DriverExitStatus) {
  tolva_test::TempDataFolder folder;
  std::string out = folder.Path("out.html");
  auto run = [&](const std::string& args) {
    int rc = std::system((std::string(HTMLCLEAN_BIN) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  std::string clean = folder.Path("clean.html");
  tolva_test::WriteFile(clean,
                        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><head><title>t</title>"
                        "</head><body><p>x</p></body></html>");
  EXPECT_EQ(run(clean + " " + out), 0);
  EXPECT_EQ(run(tolva_test::FixturePath("html/lists.html") + " " + out), 1);
  EXPECT_EQ(run("input-xml=yes " + tolva_test::FixturePath("html/xml-input.xml") + " " + out), 2);
  EXPECT_EQ(tolva_test::ReadFile(out), Read(tolva_test::FixturePath("html/xml-input.expected")));
  EXPECT_EQ(run("no-such-option=1 " + clean + " " + out), 3);
  EXPECT_EQ(run(folder.Path("missing.html") + " " + out), 3);
}

TEST(Golden, DriverWritesItsOutputOnlyWhenWhole) {
  tolva_test::TempDataFolder folder;
  auto run = [&](const std::string& args) {
    int rc = std::system((std::string(HTMLCLEAN_BIN) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  // Cleaned in place: the page's words are still there (it is read before it is replaced).
  const std::string page = folder.Path("p.html");
  tolva_test::WriteFile(page, "<html><head><title>t</title></head><body><p>Keep these words"
                              "</p></body></html>");
  EXPECT_LE(run(page + " " + page), 1);
  EXPECT_NE(tolva_test::ReadFile(page).find("Keep these words"), std::string::npos);
  // A refused option writes nothing: no output file, and an existing one as it was.
  const std::string out = folder.Path("o.html");
  EXPECT_EQ(run("--no-such-option=1 " + page + " " + out), 3);
  EXPECT_FALSE(std::filesystem::exists(out));
  tolva_test::WriteFile(out, "old");
  EXPECT_EQ(run("no-such-option=1 " + page + " " + out), 3);
  EXPECT_EQ(tolva_test::ReadFile(out), "old");
  for (const auto& e : std::filesystem::directory_iterator(folder.root()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}
#endif

}  // namespace
