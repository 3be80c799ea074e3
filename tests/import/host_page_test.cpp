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

// The words a page shows after the start tag that holds `id="ID"` (the next 40 characters of
// text, tags left out); "" when no tag holds that id.
std::string WordsAfterId(const std::string& html, const std::string& id) {
  size_t at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  std::string words;
  bool inTag = true;
  for (; at < html.size() && words.size() < 40; ++at) {
    if (html[at] == '<') inTag = true;
    else if (html[at] == '>') inTag = false;
    else if (!inTag) words += html[at];
  }
  return words;
}

// The ids a page's links name come back in its HTML 4.01 rendering, one element each, which
// the DTD accepts: a table row's and a row group's id (an anchor in the row's first cell), an
// id a link names by its escapes ("#%3Cinit%3E()", as javadoc writes), ids that differ in case
// only (one name to the DTD: the later one renamed, its link following it), a name given twice
// (its link leads to the first) and an id that starts with a digit. A link to an id the page
// lacks leads nowhere, as in the page: its fragment stays as the page wrote it (what a URI may
// not hold escaped), no id made up that a reader would look for in vain.
TEST_F(HostPage, EveryLinkOfAnHtml401PageLeadsToOneIdOfItsOwn) {
  if (!tolva_test::HaveTool("onsgmls")) GTEST_SKIP() << "onsgmls missing";
  struct Case {
    const char* href;
    const char* words;  // what the page shows at the link's target
  };
  const Case kCases[] = {{"#cap-j", "group start"},   {"#cap-k", "k row"},         {"#grp", "group start"},
                         {"#%3Cinit%3E()", "ctor"},   {"#def_head", "lower head"}, {"#def_HEAD", "upper HEAD"},
                         {"#dup", "first dup"},       {"#4abc", "digit first"}};
  std::string links;
  for (const Case& k : kCases) links += std::string("<a href=\"") + k.href + "\">to " + k.words + "</a> ";
  const std::pair<const char*, const char*> kDead[] = {{"#//", "#//"}, {"#no such", "#no%20such"},
                                                       {"#gone%20too", "#gone%20too"}, {"#x{1}", "#x%7B1%7D"}};
  for (const auto& [href, written] : kDead) links += std::string("<a href=\"") + href + "\">dead</a> ";
  tolva_test::WriteFile(folder_.data() + "/ids.html",
                        "<html><body><p>" + links + "</p>"
                        "<table><tbody id=\"grp\"><tr id=\"cap-j\"><td>group start</td><td>beside</td></tr>"
                        "<tr id=\"cap-k\"><td>k row</td></tr></tbody></table>"
                        "<h3 id=\"&lt;init&gt;()\">ctor</h3>"
                        "<p id=\"def_HEAD\">upper HEAD</p><p id=\"def_head\">lower head</p>"
                        "<p><a name=\"dup\">first dup</a> then <a name=\"dup\">second dup</a></p>"
                        "<p id=\"4abc\">digit first</p></body></html>");
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf start", &out), 0) << out;
  ASSERT_EQ(Tolva("import-html h.nsf ids.html", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(Tolva("render h.nsf " + note + " --format HTML --out ids-out.html", &out), 0) << out;
  const std::string page = folder_.data() + "/ids-out.html";
  EXPECT_EQ(tolva_test::Html4Problems(page), "");
  const std::string html = tolva_test::ReadFile(page);
  size_t at = 0;
  for (const Case& k : kCases) {
    at = html.find("href=\"#", at);
    ASSERT_NE(at, std::string::npos) << k.href << "\n" << html;
    at += 7;
    const std::string id = html.substr(at, html.find('"', at) - at);
    const size_t first = html.find("id=\"" + id + "\"");
    EXPECT_NE(first, std::string::npos) << k.href << " written as #" << id;
    EXPECT_EQ(html.find("id=\"" + id + "\"", first + 1), std::string::npos) << id << " twice";
    EXPECT_EQ(WordsAfterId(html, id).rfind(k.words, 0), 0u)
        << k.href << " leads to '" << WordsAfterId(html, id) << "'";
  }
  for (const auto& [href, written] : kDead) {
    at = html.find("href=\"#", at);
    ASSERT_NE(at, std::string::npos) << href << "\n" << html;
    at += 6;
    EXPECT_EQ(html.substr(at, html.find('"', at) - at), written) << href;
  }
}

// A picture a page shows, written into its HTML 4.01 rendering as a data: URL (DataImages=Yes),
// comes whole in one closed attribute literal however long it is: an HTML parser reads back
// the picture's very bytes. Past 65,534 characters the DTD's LITLEN refuses the value, which
// is all onsgmls finds (for a value ending in "=" it calls the literal unclosed instead).
TEST_F(HostPage, ALongDataPictureStandsWholeInAClosedLiteral) {
  if (!tolva_test::HaveTool("onsgmls")) GTEST_SKIP() << "onsgmls missing";
  // A PNG of noise (it does not compress), sized so that its base64 form ends in "=".
  const std::string make =
      "import random, struct, zlib\n"
      "random.seed(7)\n"
      "def chunk(kind, data):\n"
      "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
      "w, h = 160, 120\n"
      "rows = b''.join(b'\\0' + bytes(random.randrange(256) for _ in range(w * 3)) for _ in range(h))\n"
      "pad = b''\n"
      "while True:\n"
      "    png = (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +\n"
      "           chunk(b'IDAT', zlib.compress(rows)) + chunk(b'tEXt', b'c\\0' + pad) + chunk(b'IEND', b''))\n"
      "    if len(png) % 3: break\n"
      "    pad += b'x'\n"
      "open('noise.png', 'wb').write(png)\n";
  tolva_test::WriteFile(folder_.data() + "/make.py", make);
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder_.data() + "' && /usr/bin/python3 make.py 2>&1", &out), 0) << out;
  tolva_test::WriteFile(folder_.data() + "/pic.html",
                        "<html><body><p>Before</p><p><img src=\"noise.png\" alt=\"noise\"></p><p>After</p></body></html>");
  ASSERT_EQ(Tolva("new h.nsf start", &out), 0) << out;
  ASSERT_EQ(Tolva("import-html h.nsf pic.html", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(Tolva("render h.nsf " + note + " --format HTML --options DataImages=Yes --out pic-out.html", &out), 0)
      << out;
  const std::string read =
      "import base64, html.parser, sys\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        src = dict(attrs).get('src', '')\n"
      "        if tag == 'img' and src.startswith('data:image/png;base64,'):\n"
      "            data = src[len('data:image/png;base64,'):]\n"
      "            print(len(data) > 65534, data.endswith('='), base64.b64decode(data) == open('noise.png', 'rb').read())\n"
      "P().feed(open('pic-out.html', encoding='utf-8').read())\n";
  tolva_test::WriteFile(folder_.data() + "/read.py", read);
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder_.data() + "' && /usr/bin/python3 read.py 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "True True True\n");
  std::string problems = tolva_test::Html4Problems(folder_.data() + "/pic-out.html"), others;
  for (size_t at = 0; at < problems.size();) {
    const size_t end = problems.find('\n', at);
    const std::string line = problems.substr(at, end - at);
    if (line.find("LITLEN") == std::string::npos && line.find("ATTSPLEN") == std::string::npos &&
        line.find("TAGLEN") == std::string::npos && line.find("literal is missing closing delimiter") == std::string::npos)
      others += line + "\n";
    at = end == std::string::npos ? problems.size() : end + 1;
  }
  EXPECT_NE(problems, "") << "a value past LITLEN";
  EXPECT_EQ(others, "");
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
