// The import through the host: a page with a link and a picture beside it imported with
// tolva import-html, rendered as XHTML (valid for xmllint), the URL and the picture read back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/test_env.h"
#include "tools/rtcorpus/rtcorpus.h"

namespace {

class HostPage : public tolva_test::PlatformTest {
 protected:
  int Tolva(const std::string& args, std::string* out) {
    const char* bin = std::getenv("TOLVA_BIN");
    out->clear();
    const int st = tolva_test::RunCommand(
        "(cd '" + folder_.data() + "' && NOTES_INI='" + folder_.ini() + "' '" + (bin ? bin : "tolva") + "' " + args +
            " 2>&1)",
        out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(HostPage, LinkAndPictureComeBack) {
  if (!tolva_test::HaveTool("xmllint")) GTEST_SKIP() << "xmllint missing";
  const tolva_test::Bytes& gif = rtcorpus::TinyGif();
  tolva_test::WriteFile(folder_.data() + "/dot.gif", std::string(gif.begin(), gif.end()));
  tolva_test::WriteFile(folder_.data() + "/e.html",
                        "<html><body><ul><li>one</li><li>two</li></ul>"
                        "<p><a href=\"https://example.com/x?y=1&amp;z=2\">link text</a></p>"
                        "<p><img src=\"dot.gif\" alt=\"dot\"></p></body></html>");
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf start", &out), 0) << out;
  ASSERT_EQ(Tolva("import-html h.nsf e.html", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(Tolva("render h.nsf " + note + " --format XHTML --out e.xhtml", &out), 0) << out;
  std::string check;
  EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + folder_.data() + "/e.xhtml' 2>&1", &check), 0)
      << check;
  const std::string xhtml = tolva_test::ReadFile(folder_.data() + "/e.xhtml");
  EXPECT_NE(xhtml.find("href=\"https://example.com/x?y=1&amp;z=2\""), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("link text"), std::string::npos);
  EXPECT_NE(xhtml.find("one"), std::string::npos);
  ASSERT_EQ(Tolva("chunk h.nsf " + note + " Body \"Graphic 1\" export-graphic out.gif", &out), 0) << out;
  EXPECT_EQ(tolva_test::ReadFile(folder_.data() + "/out.gif"), std::string(gif.begin(), gif.end()));
}

// A page file's form controls come through the host: their values are in the rendered XHTML.
TEST_F(HostPage, FormControlsOfAPageFile) {
  if (!tolva_test::HaveTool("xmllint")) GTEST_SKIP() << "xmllint missing";
  tolva_test::WriteFile(folder_.data() + "/f.html",
                        "<html><body><form><p>Name <input value=\"typed\"> note <textarea>two\nlines</textarea>"
                        "</p></form></body></html>");
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf start", &out), 0) << out;
  ASSERT_EQ(Tolva("import-html h.nsf f.html", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(Tolva("render h.nsf " + note + " --format XHTML --out f.xhtml", &out), 0) << out;
  std::string check;
  EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + folder_.data() + "/f.xhtml' 2>&1", &check), 0)
      << check;
  // The body's text as an XML parser reads it.
  EXPECT_EQ(tolva_test::RunCommand("xmllint --nonet --loaddtd --xpath 'string(/*[local-name()=\"html\"]/*[local-name()=\"body\"])' '" +
                                       folder_.data() + "/f.xhtml' 2>&1",
                                   &check),
            0)
      << check;
  EXPECT_NE(check.find("Name"), std::string::npos) << check;
  EXPECT_NE(check.find("typed"), std::string::npos) << check;
  EXPECT_NE(check.find("two"), std::string::npos) << check;
}

// A page whose links lead to its own anchors (a named anchor holding a heading's words, a
// heading's id, a name with a blank) becomes a book epubcheck accepts, the words kept.
TEST_F(HostPage, LinksToThePagesAnchorsMakeAValidBook) {
  if (!tolva_test::HaveTool("java") || !tolva_test::HaveTool("unzip")) GTEST_SKIP() << "java or unzip missing";
  tolva_test::WriteFile(folder_.data() + "/a.html",
                        "<html><head><title>Anchors</title></head><body>"
                        "<p><a href=\"#d\">To the target</a> and <a href=\"#sec\">to the section</a></p>"
                        "<h2><a name=\"d\">Target words</a></h2><p>Filler</p>"
                        "<h3 id=\"sec\">Section heading</h3>"
                        "<p><a name=\"Part two\">Second part</a> <a href=\"#Part%20two\">again</a></p></body></html>");
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf start", &out), 0) << out;
  ASSERT_EQ(Tolva("import-html h.nsf a.html", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(Tolva("item export-epub h.nsf " + note + " Body a.epub", &out), 0) << out;
  std::string check;
  const int rc = tolva_test::RunCommand(
      "java -jar /usr/share/java/epubcheck.jar '" + folder_.data() + "/a.epub' 2>&1", &check);
  EXPECT_EQ(rc, 0) << check;
  EXPECT_NE(check.find("No errors or warnings detected"), std::string::npos) << check;
  // The page's text, its lines joined.
  ASSERT_EQ(tolva_test::RunCommand("unzip -p '" + folder_.data() + "/a.epub' '*.html' | tr -d '\\r\\n'", &out), 0);
  EXPECT_NE(out.find("Target words"), std::string::npos) << out;
}

}  // namespace
