// The words of small pages through the host, as a browser shows them: each page imported with
// `tolva import-html`, rendered as plain text, the text compared (comments between words,
// character references, the bytes of pages labelled ISO-8859-1 or US-ASCII, a select's options,
// a table's caption, a centred block, the head's title, blanks around an empty element and
// around a picture's stand-in words, the markup a textarea holds as its text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

struct PageCase {
  std::string page;  // the page's bytes
  std::string text;  // its plain text, as a browser shows it
};

class HostWords : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    const tolva_test::HostOutcome made = tolva_test::RunHost(folder_, "new w.nsf start");
    ASSERT_EQ(made.code, 0) << made.out << made.err;
  }
  // Imports `page` as a new document and answers its note id ("" when the import failed).
  std::string Import(const std::string& page) {
    tolva_test::WriteFile(folder_.Path("page.html"), page);
    const tolva_test::HostOutcome r = tolva_test::RunHost(folder_, "import-html w.nsf page.html");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r.code == 0 ? r.out.substr(0, r.out.find('\t')) : "";
  }
  // The document rendered in `format` into `file`, read back.
  std::string Render(const std::string& note, const std::string& format, const std::string& file) {
    const tolva_test::HostOutcome r =
        tolva_test::RunHost(folder_, "render w.nsf " + note + " --format \"" + format + "\" --out " + file);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return tolva_test::ReadFile(folder_.Path(file));
  }
  // Each page's plain text (the line ends around it aside: a form starts a line) against the
  // case's, and its HTML 4.01 page through onsgmls.
  void ExpectWords(const std::vector<PageCase>& cases) {
    const bool sgml = tolva_test::HaveTool("onsgmls");
    for (const PageCase& c : cases) {
      const std::string note = Import(c.page);
      if (note.empty()) continue;
      std::string text = Render(note, "Plain Text", "page.txt");
      text.erase(0, text.find_first_not_of('\n'));
      text.erase(text.find_last_not_of('\n') + 1);
      EXPECT_EQ(text, c.text) << c.page;
      if (!sgml) continue;
      Render(note, "HTML", "page4.html");
      EXPECT_EQ(tolva_test::Html4Problems(folder_.Path("page4.html")), "") << c.page;
    }
  }
};

// A comment shows nothing: the white space on both sides of it is one run of the text, and in
// preformatted text every line end stays (texinfo writes "<!-- /@w -->" before line ends).
TEST_F(HostWords, CommentsKeepTheWhiteSpaceAroundThem) {
  ExpectWords({
      {"<p>one<!-- c -->\ntwo</p>", "one two"},
      {"<p>one<!-- /@w -->\r\ntwo</p>", "one two"},
      {"<p>one<!-- c --><!-- d -->\ntwo</p>", "one two"},
      {"<p>one <!-- c --> two</p>", "one two"},
      {"<p>one <!-- c -->\ntwo</p>", "one two"},
      {"<p>one <!-- c --> <!-- d --> two</p>", "one two"},
      {"<p>one <!-- c --><b> two</b></p>", "one two"},
      {"<p><i>one </i><!-- c --> two</p>", "one two"},
      {"<pre>one<!-- c -->\ntwo</pre>", "one\ntwo"},
      {"<pre>one <!-- c --> two</pre>", "one  two"},
  });
}

// Numeric references of 128 to 159 name the characters of Windows-1252 there, in the text and
// in attribute values, as browsers read them; the five without one read U+FFFD. Pages labelled
// ISO-8859-1 or US-ASCII, by any of their names, are read as Windows-1252.
TEST_F(HostWords, Windows1252ReferencesAndLabels) {
  std::vector<PageCase> cases = {
      {"<p>wait&#133; price &#128;5 &#150; &#147;q&#148;</p>",
       "wait\u2026 price \u20ac5 \u2013 \u201cq\u201d"},
      {"<p>&#x85;&#X9f;&#0153; &#129;</p>", "\u2026\u0178\u2122 \ufffd"},
      {"<form><p><input value=\"a&#150;b\"></p></form>", "a\u2013b"},
  };
  for (const char* label : {"ISO-8859-1", "latin1", "ISO_8859-1", "iso_8859-1:1987", "l1", "cp819", "IBM819",
                            "csISOLatin1", "iso-ir-100", "US-ASCII", "ANSI_X3.4-1968", "x-cp1252"}) {
    cases.push_back({std::string("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                         label + "\"></head><body><p>x\x85y \x80 \x93q\x94 \xe9t\xe9</p></body></html>",
                     "x\u2026y \u20ac \u201cq\u201d \u00e9t\u00e9"});
  }
  ExpectWords(cases);
}

// Every name browsers know is read, by the longest name the letters begin with; the legacy
// names also without their ";", except inside an attribute's value before "=" or a letter or
// digit (a URL's "&copy=2"). The names of HTML 4 read as before.
TEST_F(HostWords, NamedReferencesOfHtml) {
  ExpectWords({
      {"<p>&RightArrow; &NotEqual; &Sum; &check; &lbrace; &star; &rbrace;</p>",
       "\u2192 \u2260 \u2211 \u2713 { \u2606 }"},
      {"<p>P &RightArrow; A</p>", "P \u2192 A"},
      {"<p>&NotEqualTilde; &fjlig; &AMP; &COPY;</p>", "\u2242\u0338 fj & \u00a9"},
      {"<p>&copy2024 &notit; &amp-x &nbsp;x &eacute;t&eacute;</p>", "\u00a92024 \u00acit; &-x  x \u00e9t\u00e9"},
      {"<p>&nosuch; &RightArrow &hellip &lang;x&rang;</p>", "&nosuch; &RightArrow \u2026 \u2329x\u232a"},
      {"<form><p><input value=\"&RightArrow;&copy;&copy=&copyx&copy&not&lt\"></p></form>",
       "\u2192\u00a9&copy=&copyx\u00a9\u00ac<"},
  });
}

// What a page shows around its blocks and controls keeps its place and its blanks: a select's
// options each on a line of their own (as a browser's text of the page lists them), a table's
// caption above the table, the words after a centred block on a line of their own, a page's
// title nowhere (also after a style sheet in the head), and one blank where an empty element
// stands between two.
TEST_F(HostWords, WordsKeepTheirPlacesAndBlanks) {
  ExpectWords({
      {"<select><option>Search Documentation</option><option>Search Changelog</option></select>",
       "Search Documentation\nSearch Changelog"},
      {"<p>before<select>\n<option>one a</option>\n<option selected>two b</option>\n</select>after</p>",
       "before\none a\ntwo b\nafter"},
      {"<table><caption>Packages that use Thing</caption><tr><td>alpha</td></tr></table><p>next</p>",
       "Packages that use Thing\n\nalpha\nnext"},
      {"<center><h2>A heading</h2></center>\nwords after", "A heading\nwords after"},
      {"<center>centred</center>after", "centred\nafter"},
      {"<html><head><style>p { color: red }</style><title>The title</title></head><body><p>x</p></body></html>", "x"},
      {"<html><head><title>The title</title></head><frameset cols=\"50%,50%\"><frame src=\"a.html\">"
       "<noframes><p>No frames</p></noframes></frameset></html>",
       "No frames"},
      {"<p>one <span></span> two</p>", "one two"},
      {"<p>one <b></b> two <i> </i> three</p>", "one two three"},
  });
}

// A textarea shows as its text whatever stands up to its end tag, markup included, as browsers
// read it; written "<textarea/>" in a page read as HTML it still opens, and without an end tag its
// text runs to the page's end.
TEST_F(HostWords, TextareaTextIsWhatStandsUpToItsEndTag) {
  ExpectWords({
      {"<form><p>Message <textarea name=\"m\"><b>bold</b> &amp; more</textarea> after</p></form>",
       "Message <b>bold</b> & more after"},
      {"<form><p>Message <textarea name=\"m\"/></p><p>Send</p></form>", "Message </p><p>Send</p></form>"},
  });
}

// A picture's words standing in its place (an SVG drawing's alt text linking the file it is kept
// as; the alt text of a picture rich text cannot hold) are words of their own, apart from the
// words on either side, as the picture's box parts them in a browser.
TEST_F(HostWords, PictureStandInsStandApart) {
  const std::string svg = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIxMCIg"
                          "aGVpZ2h0PSIxMCIvPg==";
  ExpectWords({
      {"<p>ExprArray<img src=\"" + svg + "\" alt=\"Copy item path\">next</p>", "ExprArray Copy item path next"},
      {"<p>a <img src=\"" + svg + "\" alt=\"Drawing\"> b</p>", "a Drawing b"},
      {"<p>word<img src=\"data:image/png;base64,AAAA\" alt=\"broken\">word</p>", "word broken word"},
      {"<p><a href=\"https://example.com/\">link<img src=\"" + svg + "\" alt=\"logo\"></a>after</p>",
       "link logo after"},
  });
}

}  // namespace
