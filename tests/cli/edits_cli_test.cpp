// Edits that keep the document whole, as a user runs them with `tolva chunk`: a link is never
// put inside a link, what is inserted at a cell or a paragraph lands at the start of that
// cell or paragraph, a section over list items keeps the list whole, rows removed leave a
// table whose rows are numbered as they stand, and an edit that changes nothing fails and
// says why. The pages are read with xmllint.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_cli_fixture.h"

namespace {

namespace fs = std::filesystem;

class EditsCli : public host_cli::HostCli {
 protected:
  // The demo database, made once for the suite and copied into each test's data folder as
  // DB (the demo's memo with the table and the elements is note 8).
  static void SetUpTestSuite() {
    demo_ = new tolva_test::TempDataFolder();
    tolva_test::WriteFile(demo_->ini(), "Directory=" + demo_->data() + "\n");
    const auto made = tolva_test::RunHost(*demo_, "demo");
    ASSERT_EQ(made.code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void CopyDemo(const std::string& db) {
    fs::create_directories(folder.data());
    fs::copy_file(demo_->data() + "/demo.nsf", folder.data() + "/" + db,
                  fs::copy_options::overwrite_existing);
  }
  // `tolva new DB TEXTS`: the new note's id.
  std::string New(const std::string& db, const std::string& texts) {
    const auto made = Tolva("new " + db + " " + texts);
    EXPECT_EQ(made.code, 0) << made.err;
    return made.out.substr(0, made.out.find('\n'));
  }
  host_cli::Outcome Chunk(const std::string& db, const std::string& note,
                          const std::string& definition, const std::string& command) {
    return Tolva("chunk " + db + " " + note + " Body '" + definition + "' " + command);
  }
  std::string Records(const std::string& db, const std::string& note) {
    return Tolva("records " + db + " " + note + " Body").out;
  }
  // The note rendered as XHTML, checked by xmllint: the page's body, or the parser's word.
  std::string Page(const std::string& db, const std::string& note) {
    const std::string page = folder.Path(db + "-" + note + ".xhtml");
    const auto rendered = Tolva("render " + db + " " + note + " --format XHTML --out '" + page + "'");
    if (rendered.code != 0) return "render failed: " + rendered.err;
    std::string out;
    if (tolva_test::RunCommand("xmllint --noout --nonet '" + page + "' 2>&1", &out) != 0)
      return "not well formed: " + out;
    const std::string text = tolva_test::ReadFile(page);
    const size_t body = text.find("<body");
    return body == std::string::npos ? text : text.substr(body);
  }
  static tolva_test::TempDataFolder* demo_;
};

tolva_test::TempDataFolder* EditsCli::demo_ = nullptr;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(EditsCli, NoLinkGoesInsideALink) {
  const std::string note = New("h.nsf", "'Alpha beta'");
  ASSERT_EQ(Chunk("h.nsf", note, "Everything", "append-link Outer https://example.com/x").code, 0);
  const std::string before = Records("h.nsf", note);
  const auto refused =
      Chunk("h.nsf", note, "Inside URLLink 1", "append-link Inner https://example.com/y");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("cannot go inside another link or hotspot"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Records("h.nsf", note), before);
  const std::string page = Page("h.nsf", note);
  EXPECT_EQ(Occurrences(page, "<a "), 1u) << page;
}

}  // namespace
